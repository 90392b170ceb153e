// Exported XML Schema calls: compiling a schema from text or a file, its compile message and
// declaration count, releasing it, the lexical check of one built-in datatype, validating a
// document with the messages of the last run, and the content and simple-type checks.
#include "morvane.h"
#include "validate/schema_loader.h"
#include "validate/xsd/builtin.h"
#include "validate/xsd/schema.h"
#include "validate/xsd/validation.h"

using namespace morvane;

extern "C" {

// Compiles from memory with no base directory. morvane_xsd_compile_with_loader below passes "." or
// the directory of a location instead.
MORVANE_API MorvaneXsd* morvane_xsd_compile(const char* text, size_t length, int32_t* status) {
    return validate::xsd_compile_text(text, length, nullptr, status);
}

MORVANE_API MorvaneXsd* morvane_xsd_compile_file(const char* path, int32_t* status) {
    return validate::xsd_compile_file(path, status);
}

MORVANE_API MorvaneXsd* morvane_xsd_compile_with_loader(const char* text, size_t length,
                                                       const char* location,
                                                       XIncludeLoader loader, void* user,
                                                       int32_t* status) {
    // The loader and its user pointer sit in a local that the scope object is given, so the loader
    // applies to the compile calls made inside this function and ends with it.
    const validate::SchemaLoader l{loader, user};
    validate::SchemaLoaderScope scope(&l);
    // Without text the location itself is compiled as a file, so a NULL text goes straight to
    // xsd_compile_file with whatever location was given.
    if (!text) return validate::xsd_compile_file(location, status);
    // The base directory is heap-owned on both paths and is freed right after compiling. An empty
    // location counts as none and gives ".".
    char* directory = location && *location ? validate::xsd_base_directory(location)
                                            : heap_strdup(".");
    // A failed allocation of the directory is reported as status -1 with no schema.
    if (!directory) {
        if (status) *status = -1;
        return nullptr;
    }
    MorvaneXsd* schema = validate::xsd_compile_text(text, length, directory, status);
    heap_free(directory);
    return schema;
}

MORVANE_API void morvane_xsd_free(MorvaneXsd* schema) {
    validate::xsd_free(schema);
}

MORVANE_API const char* morvane_xsd_error(MorvaneXsd* schema) {
    return schema ? schema->compile_message : nullptr;
}

MORVANE_API size_t morvane_xsd_declaration_count(MorvaneXsd* schema) {
    return schema ? static_cast<size_t>(schema->declaration_count) : 0;
}

MORVANE_API int morvane_xsd_builtin_valid(const char* type_name, const char* text) {
    return validate::xsd_builtin_valid(type_name, text);
}

// Validates into a new message list and only then frees the list of the previous run, so the error
// count and error texts describe the latest completed call. A NULL argument or a failed list
// allocation returns -1 and leaves the earlier messages in place.
MORVANE_API int32_t morvane_xsd_validate(MorvaneXsd* schema, MorvaneDocument* doc) {
    if (!schema || !doc) return -1;
    validate::XsdMessageList* list = validate::xsd_message_list_new(schema);
    if (!list) return -1;
    const int32_t result = validate::xsd_validate_document(list, doc);
    validate::xsd_message_list_free(schema->last_messages);
    schema->last_messages = list;
    return result;
}

MORVANE_API size_t morvane_xsd_error_count(MorvaneXsd* schema) {
    // Zero when no run has stored a message list yet.
    return schema && schema->last_messages ? static_cast<size_t>(schema->last_messages->count) : 0;
}

// The stored list is passed on as it is, including when no run has stored one, so the index is
// judged by xsd_message_at alone.
MORVANE_API const char* morvane_xsd_error_at(MorvaneXsd* schema, size_t index) {
    return schema ? validate::xsd_message_at(schema->last_messages, index) : nullptr;
}

MORVANE_API int32_t morvane_xsd_content_valid(MorvaneXsd* schema, const char* element_name,
                                              const char** child_names,
                                              const char** child_namespaces, size_t count) {
    return validate::xsd_content_valid(schema, element_name, child_names, child_namespaces, count);
}

MORVANE_API int32_t morvane_xsd_simple_valid(MorvaneXsd* schema, const char* type_name,
                                             const char* text) {
    return validate::xsd_simple_valid(schema, type_name, text);
}

} // extern "C"

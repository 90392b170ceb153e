// Exported XML Schema calls: compiling a schema from text or a file, its compile message and
// declaration count, releasing it, and the lexical check of one built-in datatype.
#include "morvane.h"
#include "validate/xsd/builtin.h"
#include "validate/xsd/schema.h"

using namespace morvane;

extern "C" {

MORVANE_API MorvaneXsd* morvane_xsd_compile(const char* text, size_t length, int32_t* status) {
    return validate::xsd_compile_text(text, length, nullptr, status);
}

MORVANE_API MorvaneXsd* morvane_xsd_compile_file(const char* path, int32_t* status) {
    return validate::xsd_compile_file(path, status);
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
    return validate::xsd_check_builtin(type_name, text);
}

} // extern "C"

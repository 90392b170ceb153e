// The compile of a schema: parse the schema document, run the correctness checks, the include
// check and the global-name check, build the components (loading included and imported
// documents) and complete them. A compile gives a complete schema, a schema with one message
// that says why it was refused, or, when memory runs out anywhere, nothing at all.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dom/document.h"
#include "validate/schema_loader.h"
#include "validate/xsd/identity.h"
#include "validate/xsd/schema.h"
#include "validate/xsd/validation.h"
#include "xpath_functions/documents/documents.h"

namespace morvane::validate {

namespace {

// Messages are capped at 511 characters; `xsd_set_message` sizes its stack buffer as this limit
// plus one for the terminator.
constexpr std::size_t kMessageLimit = 511;

// Frees the parsed document on every return from `compile_document`, early or not. It lives only
// for the length of one compile, and a failed parse leaves `doc` null, so nothing is freed then.
struct DocumentGuard {
    MorvaneDocument* doc;
    ~DocumentGuard() {
        if (doc) document_free(doc);
    }
};

// The steps up to the build; false when one of them refused the schema (message set) or
// memory ran out.
bool run_checks(MorvaneXsd* schema, MorvaneElement* root) noexcept {
    // The steps run in a fixed order and the first nonzero result stops the rest. A refusal is
    // expected to leave its message on the schema, and a memory failure to set `out_of_memory`.
    if (xsd_check_declarations(schema, root, 0) != 0) return false;
    if (xsd_check_derivations(schema, root) != 0) return false;
    if (xsd_check_names(schema, root) != 0) return false;
    // The unique-particle check runs once for each top-level element child, against the schema's
    // own target namespace, and stops at the first child it refuses.
    for (MorvaneElement* c = tree_first_element_child(root); c; c = tree_next_element_sibling(c))
        if (xsd_check_upa(schema, c, schema->target_namespace, 0) != 0) return false;
    // A schema whose target namespace is the XSI namespace is refused here. Neither the build nor
    // the include check runs for it.
    if (schema->target_namespace && std::strcmp(schema->target_namespace, kXsiNamespace) == 0) {
        xsd_set_message(schema, kMessageLimit, "scc-no-xsi: the target namespace must not be '%s'",
                        kXsiNamespace);
        return false;
    }
    // Includes are checked last, against the base directory, so a refusal there comes only after
    // every check on this document has passed.
    return xsd_check_includes(schema, root, schema->target_namespace, schema->base_directory, 0) ==
           0;
}

// Each stage after the build runs only when the one before left neither a message nor
// `out_of_memory` set. Later stages therefore see only components that finished the earlier stages
// without a refusal.
void compile_document(MorvaneXsd* schema, const char* text, std::size_t length) noexcept {
    int status = 0;
    DocumentGuard doc{morvane_parse_string(text, length, &status)};
    if (!doc.doc) {
        // The parser reports -1 for a memory failure; any other failure is reported to the caller
        // as a document that is not well-formed.
        if (status == -1)
            schema->out_of_memory = true;
        else
            xsd_set_message(schema, kMessageLimit, "schema document is not well-formed XML");
        return;
    }
    MorvaneElement* root = xsd_document_root(doc.doc);
    if (!root) {
        xsd_set_message(schema, kMessageLimit, "schema document has no root element");
        return;
    }
    if (const char* tns = xsd_attribute(root, "targetNamespace")) {
        schema->target_namespace = xsd_copy(schema, tns);
        // `xsd_copy` already set `out_of_memory` when this copy is null, so returning is enough:
        // `compile` sees the flag and discards the schema.
        if (!schema->target_namespace) return;
    }
    const char* version = xsd_attribute(root, "version");
    // Only the exact text "1.1" turns on the 1.1 features, such as open content. A missing version
    // or any other value, "1.10" included, keeps 1.0 behaviour.
    schema->version_11 = version && std::strcmp(version, "1.1") == 0;
    // The target namespace and version are read before this test, but a document whose root fails
    // it is refused before any check or build runs.
    if (xsd_local_name(root) != "schema" || !xsd_is_schema_or_none(root)) {
        xsd_set_message(schema, kMessageLimit, "root element is not xs:schema");
        return;
    }
    if (!run_checks(schema, root)) return;
    xsd_build_components(schema, root);
    if (schema->out_of_memory || schema->compile_message) return;
    xsd_finish_components(schema);
    if (schema->out_of_memory || schema->compile_message) return;
    xsd_resolve_identity_refers(schema);
    if (schema->out_of_memory || schema->compile_message) return;
    xsd_prepare_validation(schema);
    if (schema->out_of_memory || schema->compile_message) return;
    xsd_check_facet_values(schema);
}

// The result has three outcomes. Memory failure anywhere gives null and status -1. A refusal gives
// a schema holding only its message, with status -2. Success leaves status at the 0 the public
// callers set.
MorvaneXsd* compile(const char* text, std::size_t length, const char* base_directory,
                    const char* main_path, int32_t* status) noexcept {
    MorvaneXsd* schema = heap_new<MorvaneXsd>();
    if (!schema) {
        *status = -1;
        return nullptr;
    }
    // A failed copy here only sets `out_of_memory`; the test before `compile_document` catches it.
    if (base_directory) schema->base_directory = xsd_copy(schema, base_directory);
    // the schema document itself counts as loaded: an include of it builds nothing twice
    if (main_path) {
        char normal[4096];
        // The path is normalised into a 4096-byte stack buffer before it is recorded, so that
        // later comparisons against the loaded list see one spelling of each path.
        xsd_normalize_path(main_path, normal, sizeof normal);
        xsd_strings_add(schema, &schema->loaded, normal);
    }
    if (!schema->out_of_memory) compile_document(schema, text, length);
    if (schema->out_of_memory) {
        xsd_free(schema);
        *status = -1;
        return nullptr;
    }
    if (schema->compile_message) {
        // a refused schema validates nothing: no half-built component stays behind
        xsd_free_components(schema);
        *status = -2;
    }
    return schema;
}

} // namespace

// On allocation failure this sets `out_of_memory` and returns null. Callers can copy many fields
// and test the flag once afterwards.
char* xsd_copy(MorvaneXsd* schema, std::string_view text) noexcept {
    char* copy = heap_strdup(text);
    if (!copy) schema->out_of_memory = true;
    return copy;
}

char* xsd_copy(MorvaneXsd* schema, const char* text) noexcept {
    // A null source gives null without touching the flag, so copying an absent attribute is not
    // taken as a memory failure.
    return text ? xsd_copy(schema, std::string_view(text)) : nullptr;
}

bool xsd_strings_add(MorvaneXsd* schema, XsdStrings* list, std::string_view text) noexcept {
    if (list->count == list->capacity) {
        // Capacity starts at 8 and doubles when full: 8, 16, 32. A failed growth leaves the list
        // as it was.
        const uint32_t capacity = list->capacity ? list->capacity * 2 : 8;
        auto* items = static_cast<char**>(heap_alloc(sizeof(char*) * capacity));
        if (!items) {
            schema->out_of_memory = true;
            return false;
        }
        if (list->count) std::memcpy(items, list->items, sizeof(char*) * list->count);
        heap_free(list->items);
        list->items = items;
        list->capacity = capacity;
    }
    char* copy = xsd_copy(schema, text);
    // If the string copy fails after a growth, the larger array is kept but `count` is unchanged.
    if (!copy) return false;
    list->items[list->count++] = copy;
    return true;
}

void xsd_strings_free(XsdStrings* list) noexcept {
    // Frees each string and then the array; the list is then reset to empty, so it can be reused
    // or freed again.
    for (uint32_t i = 0; i < list->count; ++i) heap_free(list->items[i]);
    heap_free(list->items);
    *list = XsdStrings{};
}

void xsd_set_message(MorvaneXsd* schema, std::size_t limit, const char* format, ...) noexcept {
    char buffer[kMessageLimit + 1];
    // Messages are truncated to `min(limit, 511)` characters. For example, a limit of 600 still
    // gives at most 511. `vsnprintf` is passed `limit + 1` bytes to leave room for the terminator.
    if (limit > kMessageLimit) limit = kMessageLimit;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, limit + 1, format, args);
    va_end(args);
    // A new message replaces the previous one, so only the last refusal is kept. If its copy
    // fails, the message becomes null and `out_of_memory` is set.
    heap_free(schema->compile_message);
    schema->compile_message = xsd_copy(schema, buffer);
}

// The result is a heap buffer with a NUL added after the `*length` bytes. `*no_memory` separates a
// memory failure from a missing or unreadable file, both of which return null.
char* xsd_read_file(const char* path, std::size_t* length, bool* no_memory) noexcept {
    *length = 0;
    *no_memory = false;
    // the caller's loader answers first; when it answers, no file is opened
    char* given = nullptr;
    uint64_t given_length = 0;
    switch (schema_loader_ask(path, &given, &given_length)) {
    case LoaderAnswer::missing:
        return nullptr;
    case LoaderAnswer::data: {
        // The loader's bytes are copied into a buffer of our own with room for the terminator. The
        // loader's buffer is released with `std::free`, so it must come from the C allocator.
        auto* buffer = static_cast<char*>(heap_alloc(static_cast<std::size_t>(given_length) + 1));
        if (buffer) {
            std::memcpy(buffer, given, static_cast<std::size_t>(given_length));
            buffer[given_length] = '\0';
            *length = static_cast<std::size_t>(given_length);
        } else {
            *no_memory = true;
        }
        std::free(given);
        return buffer;
    }
    case LoaderAnswer::declined:
        break;
    }
    String bytes;
    const xpath::FileRead read = xpath::read_regular_file(path, &bytes);
    // Only a memory failure sets the flag; any other read failure returns null with `*no_memory`
    // left false.
    if (read == xpath::FileRead::no_memory) *no_memory = true;
    if (read != xpath::FileRead::ok) return nullptr;
    auto* buffer = static_cast<char*>(heap_alloc(bytes.size() + 1));
    if (!buffer) {
        *no_memory = true;
        return nullptr;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    *length = bytes.size();
    return buffer;
}

char* xsd_base_directory(const char* path) noexcept {
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    // The last separator of either kind wins. For example, "a/b\\c.xsd" gives "a/b", "schema.xsd"
    // gives ".", and "/s.xsd" gives "/". Every result is a fresh heap copy, and null means memory
    // ran out.
    const char* last = !slash              ? backslash
                       : !backslash        ? slash
                       : slash > backslash ? slash
                                           : backslash;
    if (!last) return heap_strdup(".");
    if (last == path) return heap_strdup("/");
    return heap_strdup(std::string_view(path, static_cast<std::size_t>(last - path)));
}

// `status` may be null. Null or empty text is refused with -2 and no schema. No main path is
// passed, so no document counts as already loaded.
MorvaneXsd* xsd_compile_text(const char* text, std::size_t length, const char* base_directory,
                             int32_t* status) noexcept {
    int32_t ignored = 0;
    if (!status) status = &ignored;
    *status = 0;
    if (!text || length == 0) {
        *status = -2;
        return nullptr;
    }
    return compile(text, length, base_directory, nullptr, status);
}

MorvaneXsd* xsd_compile_file(const char* path, int32_t* status) noexcept {
    int32_t ignored = 0;
    if (!status) status = &ignored;
    *status = 0;
    if (!path || !path[0]) {
        *status = -2;
        return nullptr;
    }
    std::size_t length = 0;
    bool no_memory = false;
    char* text = xsd_read_file(path, &length, &no_memory);
    // An empty file is refused in the same way as a missing one (-2) unless reading ran out of
    // memory (-1).
    if (!text || length == 0) {
        heap_free(text);
        *status = no_memory ? -1 : -2;
        return nullptr;
    }
    char* directory = xsd_base_directory(path);
    MorvaneXsd* schema = nullptr;
    // A failed directory copy reports a memory failure before any compile starts.
    if (!directory)
        *status = -1;
    else
        schema = compile(text, length, directory, path, status);
    // The directory and the text are freed here in every case; `compile` keeps its own copy of the
    // directory.
    heap_free(directory);
    heap_free(text);
    return schema;
}

void xsd_free(MorvaneXsd* schema) noexcept {
    // A null schema is accepted. The components go first, through the same call `compile` uses on
    // a refusal; that call resets their list heads, so freeing a refused schema does not free them
    // twice.
    if (!schema) return;
    xsd_free_components(schema);
    xsd_message_list_free(schema->last_messages);
    heap_free(schema->target_namespace);
    heap_free(schema->base_directory);
    heap_free(schema->compile_message);
    xsd_strings_free(&schema->loaded);
    heap_delete(schema);
}

} // namespace morvane::validate

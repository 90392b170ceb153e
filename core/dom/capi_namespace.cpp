// Exported namespace calls: namespace URIs and prefixes of elements and attributes, the
// declarations of an element, and changes of declarations and of an element's namespace.
#include "core/dom/document.h"
#include "core/dom/namespaces.h"
#include "core/dom/node_build.h"
#include "core/runtime/capi_edge.h"

using namespace morvane;

namespace {

// The reason a failed declaration change gives; NULL: the status's own text.
const char* binding_reason(Status st) noexcept {
    // not_found from a declaration change means no declaration matched the prefix.
    return st == Status::not_found ? "no such namespace binding" : nullptr;
}

} // namespace

extern "C" {

MORVANE_API const char* morvane_element_namespace(MorvaneElement* element) {
    MorvaneElement* e = as_element(element);
    // A non-element records a bad handle and answers NULL.
    if (!e) edge_bad_handle(element, __func__, "element");
    return e ? element_namespace_uri(e) : nullptr;
}

MORVANE_API void morvane_element_expanded_name(MorvaneElement* element, const char** local_name,
                                               const char** prefix, const char** uri) {
    // Each out pointer is optional. A bad handle sets every given out pointer to NULL and records
    // no error.
    MorvaneElement* e = as_element(element);
    if (local_name) *local_name = e ? e->name : nullptr;
    if (prefix) *prefix = e ? element_prefix(e) : nullptr;
    if (uri) *uri = e ? element_namespace_uri(e) : nullptr;
}

MORVANE_API const char* morvane_element_prefix(MorvaneElement* element) {
    MorvaneElement* e = as_element(element);
    // Records no error; a bad handle answers NULL.
    return e ? element_prefix(e) : nullptr;
}

MORVANE_API const char* morvane_namespace_prefix(const char* ns) {
    (void)ns; // a namespace handle is its URI and carries no prefix
    // Answers NULL for every input.
    return nullptr;
}

MORVANE_API const char* morvane_element_namespace_for_prefix(MorvaneElement* element,
                                                             const char* prefix) {
    MorvaneElement* e = as_element(element);
    if (!e) {
        edge_bad_handle(element, __func__, "element");
        return nullptr;
    }
    // A NULL prefix is passed as an empty view to namespace_lookup, which resolves it in scope at
    // `e`.
    return namespace_lookup(e, prefix ? std::string_view(prefix) : std::string_view());
}

MORVANE_API const char* morvane_attribute_prefix(MorvaneAttribute* attribute) {
    // A NULL attribute answers NULL.
    return attribute ? attribute_prefix(attribute) : nullptr;
}

MORVANE_API const char* morvane_attribute_namespace_uri(MorvaneAttribute* attribute) {
    return attribute ? attribute_namespace_uri(attribute) : nullptr;
}

MORVANE_API size_t morvane_element_namespace_count(MorvaneElement* element) {
    MorvaneElement* e = as_element(element);
    // Counts only the declarations held by this element; a bad handle gives 0.
    return e ? element_namespace_decl_count(e) : 0;
}

MORVANE_API const char* morvane_element_namespace_decl_prefix(MorvaneElement* element,
                                                              uint64_t position) {
    MorvaneElement* e = as_element(element);
    NamespaceDeclView d;
    // `d` is read only when element_namespace_decl_at succeeds. A position past the end, or a bad
    // handle, gives NULL.
    return e && element_namespace_decl_at(e, position, &d) ? d.prefix : nullptr;
}

MORVANE_API const char* morvane_element_namespace_decl_uri(MorvaneElement* element,
                                                           uint64_t position) {
    MorvaneElement* e = as_element(element);
    NamespaceDeclView d;
    return e && element_namespace_decl_at(e, position, &d) ? d.uri : nullptr;
}

MORVANE_API int morvane_element_add_namespace_definition(MorvaneElement* element,
                                                         const char* prefix, const char* uri) {
    // The prefix may be NULL and is passed through, so this call with a NULL prefix does the same
    // as morvane_element_set_default_namespace.
    if (!element || !uri)
        return edge_status(Status::null_argument, __func__, "NULL element or URI");
    MorvaneElement* e = as_element(element);
    if (!e) return edge_bad_handle(element, __func__, "element");
    const Status st = element_add_namespace_definition(e, prefix, uri);
    return edge_status(st, __func__, binding_reason(st));
}

MORVANE_API int morvane_element_set_default_namespace(MorvaneElement* element, const char* uri) {
    if (!element || !uri)
        return edge_status(Status::null_argument, __func__, "NULL element or URI");
    MorvaneElement* e = as_element(element);
    if (!e) return edge_bad_handle(element, __func__, "element");
    // A NULL prefix marks the default namespace declaration.
    const Status st = element_add_namespace_definition(e, nullptr, uri);
    return edge_status(st, __func__, binding_reason(st));
}

MORVANE_API int morvane_element_remove_namespace_definition(MorvaneElement* element,
                                                            const char* prefix) {
    if (!element) return edge_status(Status::null_argument, __func__, "NULL element");
    MorvaneElement* e = as_element(element);
    // A non-element handle reports not_found, unlike the add calls, which report a bad handle.
    if (!e) return edge_status(Status::not_found, __func__, "the handle is not an element");
    const Status st = element_remove_namespace_definition(e, prefix);
    return edge_status(st, __func__, binding_reason(st));
}

MORVANE_API int morvane_element_set_namespace(MorvaneElement* element, const char* uri) {
    if (!element) return edge_status(Status::null_argument, __func__, "NULL element");
    MorvaneElement* e = as_element(element);
    if (!e) return edge_bad_handle(element, __func__, "element");
    // `uri` is passed to element_set_namespace unchecked and may be NULL.
    const Status st = element_set_namespace(e, uri);
    return edge_status(st, __func__, binding_reason(st));
}

} // extern "C"

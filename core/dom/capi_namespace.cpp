// Exported namespace calls: namespace URIs and prefixes of elements and attributes, the
// declarations of an element, and changes of declarations and of an element's namespace.
#include "core/dom/document.h"
#include "core/dom/namespaces.h"
#include "core/dom/node_build.h"
#include "core/runtime/thread_state.h"

using namespace morvane;

namespace {

int report(Status st, const char* what) noexcept {
    switch (st) {
    case Status::ok:
        break;
    case Status::no_memory:
        set_last_errorf("%s: out of memory", what);
        break;
    case Status::not_found:
        set_last_errorf("%s: no such namespace binding", what);
        break;
    default:
        set_last_errorf("%s: invalid argument", what);
        break;
    }
    return to_code(st);
}

} // namespace

extern "C" {

MORVANE_API const char* morvane_element_namespace(MorvaneElement* element) {
    MorvaneElement* e = as_element(element);
    return e ? element_namespace_uri(e) : nullptr;
}

MORVANE_API void morvane_element_expanded_name(MorvaneElement* element, const char** local_name,
                                               const char** prefix, const char** uri) {
    MorvaneElement* e = as_element(element);
    if (local_name) *local_name = e ? e->name : nullptr;
    if (prefix) *prefix = e ? e->prefix : nullptr;
    if (uri) *uri = e ? element_namespace_uri(e) : nullptr;
}

MORVANE_API const char* morvane_element_prefix(MorvaneElement* element) {
    MorvaneElement* e = as_element(element);
    return e ? e->prefix : nullptr;
}

MORVANE_API const char* morvane_namespace_prefix(const char* ns) {
    (void)ns; // a namespace handle is its URI and carries no prefix
    return nullptr;
}

MORVANE_API const char* morvane_element_namespace_for_prefix(MorvaneElement* element,
                                                             const char* prefix) {
    MorvaneElement* e = as_element(element);
    if (!e) return nullptr;
    return namespace_lookup(e, prefix ? std::string_view(prefix) : std::string_view());
}

MORVANE_API const char* morvane_attribute_prefix(MorvaneAttribute* attribute) {
    return attribute ? attribute_prefix(attribute) : nullptr;
}

MORVANE_API const char* morvane_attribute_namespace_uri(MorvaneAttribute* attribute) {
    return attribute ? attribute_namespace_uri(attribute) : nullptr;
}

MORVANE_API size_t morvane_element_namespace_count(MorvaneElement* element) {
    MorvaneElement* e = as_element(element);
    return e ? element_namespace_decl_count(e) : 0;
}

MORVANE_API const char* morvane_element_namespace_decl_prefix(MorvaneElement* element,
                                                              uint64_t position) {
    MorvaneElement* e = as_element(element);
    NamespaceDeclView d;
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
    if (!element || !uri) return report(Status::null_argument, "add_namespace_definition");
    MorvaneElement* e = as_element(element);
    if (!e) return report(Status::invalid_argument, "add_namespace_definition");
    return report(element_add_namespace_definition(e, prefix, uri), "add_namespace_definition");
}

MORVANE_API int morvane_element_set_default_namespace(MorvaneElement* element, const char* uri) {
    return morvane_element_add_namespace_definition(element, nullptr, uri);
}

MORVANE_API int morvane_element_remove_namespace_definition(MorvaneElement* element,
                                                            const char* prefix) {
    if (!element) return report(Status::null_argument, "remove_namespace_definition");
    MorvaneElement* e = as_element(element);
    if (!e) return report(Status::not_found, "remove_namespace_definition");
    return report(element_remove_namespace_definition(e, prefix), "remove_namespace_definition");
}

MORVANE_API int morvane_element_set_namespace(MorvaneElement* element, const char* uri) {
    if (!element) return report(Status::null_argument, "set_namespace");
    MorvaneElement* e = as_element(element);
    if (!e) return report(Status::invalid_argument, "set_namespace");
    return report(element_set_namespace(e, uri), "set_namespace");
}

} // extern "C"

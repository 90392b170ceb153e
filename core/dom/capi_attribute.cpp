// Exported attribute calls: lookup by name and by namespace, typed getters and setters,
// removal.
#include <cstring>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/runtime/capi_edge.h"

using namespace morvane;

namespace {

// Common path of the string getters. A bad handle or a NULL name records the reason and answers
// NULL. An absent attribute also answers NULL but records nothing, so the caller tells the two
// apart only through the recorded error. The lookup resolves a prefix in scope, so "p:a" can find
// an attribute written as "q:a" when both prefixes are bound to the same URI.
const char* value_of(MorvaneElement* element, const char* name, const char* call) noexcept {
    MorvaneElement* e = as_element(element);
    if (!e) {
        edge_bad_handle(element, call, "element");
        return nullptr;
    }
    if (!name) {
        edge_status(Status::null_argument, call, "NULL name");
        return nullptr;
    }
    MorvaneAttribute* a = element_lookup_attribute(e, name);
    // attribute_read_value decodes pending references on the first read and gives "" for an empty
    // value, so a present but empty attribute answers "" rather than NULL.
    return a ? attribute_read_value(a) : nullptr;
}

// The typed getters treat an absent and an empty value alike.
std::string_view typed_text(MorvaneElement* element, const char* name, bool* present,
                            const char* call) noexcept {
    const char* v = value_of(element, name, call);
    *present = v && v[0];
    // An empty view when nothing is present, so the converters never see text that has no value
    // behind it.
    return *present ? std::string_view(v) : std::string_view();
}

// Shared tail of every setter. The explicit length lets the typed setters pass their formatted
// buffers without a terminator scan. Only invalid_argument gets a reason of its own; every other
// status is reported with its own text.
int set_value(MorvaneElement* element, const char* name, const char* value, std::size_t length,
              const char* call) noexcept {
    MorvaneElement* e = as_element(element);
    if (!e) return edge_bad_handle(element, call, "element");
    if (!name) return edge_status(Status::null_argument, call, "NULL name");
    Status st = element_set_attribute(e, name, value, length);
    return edge_status(st, call, st == Status::invalid_argument ? "empty attribute name" : nullptr);
}

} // namespace

extern "C" {

// Answers NULL for an absent attribute, a bad handle or a NULL name, and "" for an attribute that
// is present but empty.
MORVANE_API const char* morvane_element_attribute(MorvaneElement* element, const char* name) {
    return value_of(element, name, __func__);
}

MORVANE_API const char* morvane_element_attribute_ns(MorvaneElement* element, const char* uri,
                                                     const char* local_name) {
    MorvaneElement* e = as_element(element);
    if (!e) {
        edge_bad_handle(element, __func__, "element");
        return nullptr;
    }
    if (!local_name) {
        edge_status(Status::null_argument, __func__, "NULL local name");
        return nullptr;
    }
    MorvaneAttribute* a =
        element_find_attribute_ns(e, uri ? std::string_view(uri) : std::string_view(), local_name);
    return a ? attribute_read_value(a) : nullptr;
}

MORVANE_API int morvane_element_has_attribute(MorvaneElement* element, const char* name) {
    MorvaneElement* e = as_element(element);
    // No error is recorded here: a bad handle or a NULL name simply answers 0, the same as an
    // absent attribute.
    return e && name && element_lookup_attribute(e, name) ? 1 : 0;
}

MORVANE_API int morvane_element_has_attribute_ns(MorvaneElement* element, const char* uri,
                                                 const char* local_name) {
    MorvaneElement* e = as_element(element);
    // Silent like morvane_element_has_attribute: a bad handle or a NULL local name gives 0, and a
    // NULL `uri` asks for an unprefixed attribute.
    if (!e || !local_name) return 0;
    return element_find_attribute_ns(e, uri ? std::string_view(uri) : std::string_view(),
                                     local_name)
               ? 1
               : 0;
}

MORVANE_API int32_t morvane_element_attribute_int(MorvaneElement* element, const char* name,
                                                  int32_t default_value) {
    bool present;
    std::string_view t = typed_text(element, name, &present, __func__);
    // " 42 " gives 42, because surrounding blanks are allowed. "abc" with default 5 gives 5.
    // "99999999999" saturates to INT32_MAX.
    return present ? attribute_text_to_int(t, default_value) : default_value;
}

MORVANE_API uint32_t morvane_element_attribute_uint(MorvaneElement* element, const char* name,
                                                    uint32_t default_value) {
    bool present;
    std::string_view t = typed_text(element, name, &present, __func__);
    // A leading '-' negates modulo 2^32, so "-1" gives 4294967295 rather than the default.
    return present ? attribute_text_to_uint(t, default_value) : default_value;
}

MORVANE_API double morvane_element_attribute_double(MorvaneElement* element, const char* name,
                                                    double default_value) {
    bool present;
    std::string_view t = typed_text(element, name, &present, __func__);
    return present ? attribute_text_to_double(t, default_value) : default_value;
}

MORVANE_API float morvane_element_attribute_float(MorvaneElement* element, const char* name,
                                                  float default_value) {
    bool present;
    std::string_view t = typed_text(element, name, &present, __func__);
    // Parsed as text by attribute_text_to_float, so an empty or unparsable value falls back to
    // `default_value`.
    return present ? attribute_text_to_float(t, default_value) : default_value;
}

MORVANE_API int morvane_element_attribute_bool(MorvaneElement* element, const char* name,
                                               int default_value) {
    bool present;
    std::string_view t = typed_text(element, name, &present, __func__);
    // "Yes" or "ON" give 1, because case is ignored. Text such as "maybe" or "2" gives
    // `default_value`.
    return present ? attribute_text_to_bool(t, default_value) : default_value;
}

MORVANE_API const char* morvane_element_attribute_string(MorvaneElement* element, const char* name,
                                                         const char* default_value) {
    const char* v = value_of(element, name, __func__);
    // Unlike the typed getters, an empty value is returned as "". `default_value` is used only
    // when the lookup answers NULL.
    return v ? v : default_value;
}

MORVANE_API int morvane_element_set_attribute(MorvaneElement* element, const char* name,
                                              const char* value) {
    // A NULL value is passed with length 0, and element_set_attribute then stores an empty value.
    return set_value(element, name, value, value ? std::strlen(value) : 0, __func__);
}

MORVANE_API int morvane_element_set_attribute_int(MorvaneElement* element, const char* name,
                                                  int32_t value) {
    char buf[16];
    // Decimal text such as "-17", with its length passed on so set_value needs no strlen.
    std::size_t n = format_int32(value, buf);
    return set_value(element, name, buf, n, __func__);
}

MORVANE_API int morvane_element_set_attribute_uint(MorvaneElement* element, const char* name,
                                                   uint32_t value) {
    char buf[16];
    std::size_t n = format_uint32(value, buf);
    return set_value(element, name, buf, n, __func__);
}

MORVANE_API int morvane_element_set_attribute_double(MorvaneElement* element, const char* name,
                                                     double value) {
    char buf[32];
    // "%.17g" keeps enough digits to read the same double back; for example 0.1 is stored as
    // "0.10000000000000001".
    std::size_t n = format_double_17g(value, buf);
    return set_value(element, name, buf, n, __func__);
}

MORVANE_API int morvane_element_set_attribute_float(MorvaneElement* element, const char* name,
                                                    float value) {
    char buf[32];
    // The float is widened and written with "%g", which keeps 6 significant digits. 3.14159265f is
    // stored as "3.14159", so reading it back need not give the same float.
    std::size_t n = format_float_g(value, buf);
    return set_value(element, name, buf, n, __func__);
}

MORVANE_API int morvane_element_set_attribute_bool(MorvaneElement* element, const char* name,
                                                   int value) {
    // Any nonzero value stores "true". The lengths passed are the text lengths without the
    // terminator.
    return value ? set_value(element, name, "true", 4, __func__)
                 : set_value(element, name, "false", 5, __func__);
}

MORVANE_API int morvane_element_remove_attribute(MorvaneElement* element, const char* name) {
    // NULL is checked before the handle kind. A NULL element therefore reports null_argument,
    // while a non-element handle reports not_found rather than going through edge_bad_handle as
    // the getters do.
    if (!element || !name)
        return edge_status(Status::null_argument, __func__, "NULL element or name");
    MorvaneElement* e = as_element(element);
    if (!e) return edge_status(Status::not_found, __func__, "the handle is not an element");
    const Status st = element_remove_attribute(e, name);
    // Only the first attribute with exactly this full name is removed; when there is none the call
    // reports not_found with "no such attribute".
    return edge_status(st, __func__, st == Status::not_found ? "no such attribute" : nullptr);
}

MORVANE_API int morvane_element_remove_all_attributes(MorvaneElement* element) {
    if (!element) return edge_status(Status::null_argument, __func__, "NULL element");
    // A handle that is not an element is ignored without any error, and the call still answers
    // MORVANE_OK.
    if (MorvaneElement* e = as_element(element)) element_remove_all_attributes(e);
    return MORVANE_OK;
}

} // extern "C"

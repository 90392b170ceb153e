// XSD 1.1 tests over the instance: xs:alternative chooses an element's type, xs:assert constrains
// the elements of a complex type, and the assertion facet constrains the values of a simple type
// through $value. Every test is an XQuery expression, run with the element as context node; a
// result counts as true by its effective boolean value, a failed run as false.
#include <cstring>
#include <new>

#include "core/dom/document.h"
#include "validate/xsd/validation.h"
#include "xpath/values/convert.h"
#include "xpath/values/result.h"
#include "xquery/eval/run.h"

namespace morvane::validate {

namespace {

// Steps followed from a simple type to the built-in type its chain ends in.
constexpr int32_t kMaxBaseSteps = 32;

// Built-in types whose values are passed to a facet as numbers.
constexpr const char* kNumericTypes[] = {
    "xs:integer",
    "xs:decimal",
    "xs:double",
    "xs:float",
    "xs:int",
    "xs:long",
    "xs:short",
    "xs:byte",
    "xs:nonNegativeInteger",
    "xs:positiveInteger",
    "xs:negativeInteger",
    "xs:nonPositiveInteger",
    "xs:unsignedLong",
    "xs:unsignedInt",
    "xs:unsignedShort",
    "xs:unsignedByte",
};

// Appends `text` as a string literal of the query ("'" doubled, "&" as a reference).
void append_literal(String& out, const char* text) {
    out.push_back('\'');
    for (const char* p = text; *p; ++p) {
        if (*p == '\'')
            out.append("''");
        else if (*p == '&')
            out.append("&amp;");
        else
            out.push_back(*p);
    }
    out.push_back('\'');
}

// The prefixes in scope where a test is written, as namespace declarations of its query, so
// that "p:name" in the test means what it means in the schema (the nearest declaration wins; an
// unprefixed name stays in no namespace).
String namespace_prolog(MorvaneElement* written) {
    String out;
    Vector<const char*> seen;
    for (MorvaneElement* e = written; e; e = e->parent) {
        for (const NamespaceDecl& d : element_namespace_decls(e)) {
            if (!d.prefix || !d.prefix[0] || !d.uri || std::strcmp(d.prefix, "xml") == 0 ||
                std::strcmp(d.prefix, "xmlns") == 0)
                continue;
            bool known = false;
            for (const char* p : seen) known = known || std::strcmp(p, d.prefix) == 0;
            if (known) continue;
            seen.push_back(d.prefix);
            out.append("declare namespace ").append(d.prefix).append(" = ");
            append_literal(out, d.uri);
            out.append("; ");
        }
    }
    return out;
}

// A test compiled with the prefixes in scope at `written`; NULL when it does not compile.
MorvaneXquery* compile_test(MorvaneElement* written, const char* test) {
    String text = namespace_prolog(written);
    text.append(test);
    return morvane_xquery_parse(text.data(), text.size());
}

// Whether `query` holds on `element`, given external variables; a run that yields nothing is
// false.
bool holds(const MorvaneXquery* query, MorvaneDocument* document, MorvaneElement* element,
           const char* const* names, const char* const* values, uint64_t count) noexcept {
    if (!query || !document) return false;
    // a test that fails leaves its reason in the document; validation changes nothing there
    char saved[sizeof document->last_error];
    std::memcpy(saved, document->last_error, sizeof saved);
    xpath::Result* r = xquery::xquery_run(query, document, element, names, values, count);
    std::memcpy(document->last_error, saved, sizeof saved);
    const bool truth = xpath::xpath_result_to_boolean(r) != 0;
    xpath::xpath_result_free(r);
    return truth;
}

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The built-in type the base chain of `type` ends in, or NULL.
const char* builtin_root(MorvaneXsd* schema, const XsdSimpleType* type) noexcept {
    for (int32_t i = 0; type && i < kMaxBaseSteps; ++i) {
        const char* base = type->base;
        if (!base) return nullptr;
        if (std::strncmp(base, "xs:", 3) == 0) return base;
        type = xsd_find_simple_type(schema, base);
    }
    return nullptr;
}

bool numeric(const char* root) noexcept {
    if (!root) return false;
    for (const char* n : kNumericTypes)
        if (std::strcmp(n, root) == 0) return true;
    return false;
}

// Whether `v` is one signed number (digits with at most one ".", an optional exponent), so that
// it reads as a single literal and never as an expression of several parts.
bool number_literal(std::string_view v) noexcept {
    std::size_t i = 0;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < v.size(); ++i) {
        if (v[i] >= '0' && v[i] <= '9')
            ++digits;
        else if (v[i] == '.' && !point)
            point = true;
        else
            break;
    }
    if (digits == 0) return false;
    if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
        if (i == start) return false;
    }
    return i == v.size();
}

// Built-ins whose values are strings to a query (the string types, the lists, and the types no
// constructor makes); $value of these is a string literal.
constexpr const char* kStringValued[] = {
    "xs:string",   "xs:normalizedString", "xs:token",    "xs:language",    "xs:Name",
    "xs:NCName",   "xs:NMTOKEN",          "xs:ID",       "xs:IDREF",       "xs:ENTITY",
    "xs:NMTOKENS", "xs:IDREFS",           "xs:ENTITIES", "xs:NOTATION",    "xs:anySimpleType",
    "xs:anyAtomicType", "xs:anyType",
};

bool string_valued(const char* root) noexcept {
    if (!root) return true;
    for (const char* n : kStringValued)
        if (std::strcmp(n, root) == 0) return true;
    return false;
}

// The expression text that stands for `value` in a facet run: a number as it is written for the
// numeric built-ins (INF and NaN through a constructor); a constructor call of the built-in on
// the value for the other typed built-ins (xs:date('2024-01-01'), xs:dayTimeDuration('PT1H')),
// so that $value compares as a date, a duration, a boolean; otherwise a string literal. Literals
// have every "'" doubled and every "&" written as a reference, since the query reads references
// inside literals. The whole value is passed. A value its constructor refuses fails the test.
String value_expression(const char* root, const char* value) {
    String out;
    if (!numeric(root) && !string_valued(root)) {
        out.append(root).append("(");
        append_literal(out, value);
        out.append(")");
        return out;
    }
    if (numeric(root)) {
        std::string_view v(value);
        while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
        while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
        if (number_literal(v)) {
            out.assign(v);
            return out;
        }
        if (v == "INF" || v == "-INF" || v == "NaN") {
            out.append(root).append("('").append(v).append("')");
            return out;
        }
    }
    append_literal(out, value);
    return out;
}

// The facet of one type: compiled on first use, then run with $value. A facet whose test does
// not compile fails every value.
bool facet_holds(MorvaneXsd* schema, XsdSimpleType* type, const char* value,
                 MorvaneDocument* document, MorvaneElement* element) {
    if (!type->assertion_tried) {
        type->assertion_tried = 1;
        String text = type->assertion_namespaces ? String(type->assertion_namespaces) : String();
        text.append("declare variable $value external; ").append(type->assertion);
        type->assertion_query = morvane_xquery_parse(text.data(), text.size());
    }
    if (!type->assertion_query) return false;
    const String v = value_expression(builtin_root(schema, type), value);
    const char* names[] = {"value"};
    const char* values[] = {v.c_str()};
    return holds(type->assertion_query, document, element, names, values, 1);
}

} // namespace

void xsd_build_alternatives(MorvaneXsd* schema, MorvaneElement* element,
                            XsdElementDecl* decl) noexcept {
    if (!schema->version_11) return;
    XsdTypeAlternative** tail = &decl->alternatives;
    while (*tail) tail = &(*tail)->next;
    for (MorvaneElement* c = tree_first_element_child(element); c && !schema->out_of_memory;
         c = tree_next_element_sibling(c)) {
        if (xsd_local_name(c) != "alternative") continue;
        const char* test = xsd_attribute(c, "test");
        const char* type = xsd_attribute(c, "type");
        // an alternative without test is the default one, and one without type names nothing
        if (!test || !type) continue;
        auto* a = heap_new<XsdTypeAlternative>();
        if (!a) {
            schema->out_of_memory = true;
            return;
        }
        a->test = xsd_copy(schema, test);
        a->type = xsd_copy(schema, type);
        try {
            a->query = compile_test(c, test);
        } catch (const std::bad_alloc&) {
            schema->out_of_memory = true;
        }
        *tail = a;
        tail = &a->next;
    }
}

void xsd_build_assertions(MorvaneXsd* schema, MorvaneElement* e, XsdComplexType* type) noexcept {
    if (!schema->version_11 || !e || !type) return;
    XsdAssertion** tail = &type->assertions;
    while (*tail) tail = &(*tail)->next;
    for (MorvaneElement* c = tree_first_element_child(e); c && !schema->out_of_memory;
         c = tree_next_element_sibling(c)) {
        if (xsd_local_name(c) != "assert") continue;
        const char* test = xsd_attribute(c, "test");
        if (!test || !*test) continue;
        auto* a = heap_new<XsdAssertion>();
        if (!a) {
            schema->out_of_memory = true;
            return;
        }
        a->test = xsd_copy(schema, test);
        try {
            a->query = compile_test(c, test);
        } catch (const std::bad_alloc&) {
            schema->out_of_memory = true;
        }
        *tail = a;
        tail = &a->next;
    }
}

void xsd_free_alternatives(XsdTypeAlternative* a) noexcept {
    while (a) {
        XsdTypeAlternative* next = a->next;
        heap_free(a->test);
        heap_free(a->type);
        morvane_xquery_free(a->query);
        heap_delete(a);
        a = next;
    }
}

void xsd_free_assertions(XsdAssertion* a) noexcept {
    while (a) {
        XsdAssertion* next = a->next;
        heap_free(a->test);
        morvane_xquery_free(a->query);
        heap_delete(a);
        a = next;
    }
}

void xsd_free_assertion_query(XsdSimpleType* t) noexcept {
    morvane_xquery_free(t->assertion_query);
    t->assertion_query = nullptr;
    heap_free(t->assertion_namespaces);
    t->assertion_namespaces = nullptr;
}

char* xsd_namespace_prolog(MorvaneXsd* schema, MorvaneElement* written) noexcept {
    try {
        return xsd_copy(schema, std::string_view(namespace_prolog(written)));
    } catch (const std::bad_alloc&) {
        schema->out_of_memory = true;
        return nullptr;
    }
}

const char* xsd_choose_alternative(const XsdElementDecl* decl, MorvaneDocument* document,
                                   MorvaneElement* element) noexcept {
    if (!document) return nullptr;
    for (const XsdTypeAlternative* a = decl->alternatives; a; a = a->next)
        if (a->query && holds(a->query, document, element, nullptr, nullptr, 0)) return a->type;
    return nullptr;
}

void xsd_check_assertions(XsdMessageList* list, const XsdComplexType* type,
                          MorvaneElement* element) noexcept {
    if (!type->assertions) return;
    String name;
    try {
        name.assign(xsd_local_name(element));
    } catch (const std::bad_alloc&) {
        list->dropped = true;
        return;
    }
    for (const XsdAssertion* a = type->assertions; a; a = a->next) {
        if (a->query && holds(a->query, list->document, element, nullptr, nullptr, 0)) continue;
        xsd_report_plain(list, "assertion", name.empty() ? "?" : name.c_str(),
                         a->test ? a->test : "(invalid)");
    }
}

int32_t xsd_check_assertion_facets(MorvaneXsd* schema, XsdSimpleType* type, const char* value,
                                   MorvaneDocument* document, MorvaneElement* element) noexcept {
    if (!schema->version_11 || !document || !element || !value) return 1;
    try {
        // the facets of the types this one restricts hold for its values too
        for (int32_t i = 0; type && i < kMaxBaseSteps; ++i) {
            if (type->assertion && !facet_holds(schema, type, value, document, element)) return 0;
            if (!type->base || std::strncmp(type->base, "xs:", 3) == 0) break;
            type = xsd_find_simple_type(schema, type->base);
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

} // namespace morvane::validate

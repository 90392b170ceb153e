// HTML and XHTML output tables: the element classes that drive void elements, raw text and
// line breaks, the XHTML empty elements, and the Content-Type meta element of XHTML heads.
#include <cstring>

#include "core/dom/document.h"
#include "core/text/entities.h"
#include "core/output/serializer.h"

namespace morvane {

namespace {

// A row of the element table: a name in lowercase and the flag byte that html_element_flags
// returns for it unchanged.
struct HtmlRow {
    const char* name;
    uint8_t flags;
};

// Sorted by name in byte order (looked up by bisection).
constexpr HtmlRow kHtmlElements[] = {
    {"a", 2},        {"abbr", 2},      {"acronym", 2},    {"address", 4},  {"applet", 2},
    {"area", 5},     {"b", 2},         {"base", 5},       {"basefont", 3}, {"bdo", 2},
    {"bgsound", 5},  {"big", 2},       {"blockquote", 4}, {"body", 4},     {"br", 3},
    {"button", 2},   {"caption", 4},   {"center", 4},     {"cite", 2},     {"code", 2},
    {"col", 5},      {"colgroup", 4},  {"dd", 4},         {"del", 2},      {"dfn", 2},
    {"dir", 4},      {"div", 4},       {"dl", 4},         {"dt", 4},       {"em", 2},
    {"embed", 3},    {"fieldset", 4},  {"font", 2},       {"form", 4},     {"frame", 5},
    {"frameset", 4}, {"h1", 4},        {"h2", 4},         {"h3", 4},       {"h4", 4},
    {"h5", 4},       {"h6", 4},        {"head", 4},       {"hr", 5},       {"html", 4},
    {"i", 2},        {"iframe", 10},   {"img", 3},        {"input", 3},    {"ins", 2},
    {"isindex", 5},  {"kbd", 2},       {"keygen", 5},     {"label", 2},    {"legend", 4},
    {"li", 4},       {"link", 5},      {"map", 2},        {"menu", 4},     {"meta", 5},
    {"noembed", 12}, {"noframes", 12}, {"noscript", 4},   {"object", 2},   {"ol", 4},
    {"optgroup", 4}, {"option", 4},    {"p", 4},          {"param", 5},    {"plaintext", 12},
    {"pre", 4},      {"q", 2},         {"s", 2},          {"samp", 2},     {"script", 10},
    {"select", 2},   {"small", 2},     {"source", 5},     {"span", 2},     {"strike", 2},
    {"strong", 2},   {"style", 12},    {"sub", 2},        {"sup", 2},      {"table", 4},
    {"tbody", 4},    {"td", 4},        {"textarea", 2},   {"tfoot", 4},    {"th", 4},
    {"thead", 4},    {"title", 4},     {"tr", 4},         {"track", 5},    {"tt", 2},
    {"u", 2},        {"ul", 4},        {"var", 2},        {"wbr", 5},      {"xmp", 10},
};
// Fixes the row count, so adding or removing a row without updating this count fails to compile.
static_assert(sizeof(kHtmlElements) / sizeof(kHtmlElements[0]) == 100);

// Bisection needs the rows in byte order; checked when the table is compiled.
constexpr bool rows_sorted() {
    for (std::size_t i = 1; i < sizeof(kHtmlElements) / sizeof(kHtmlElements[0]); ++i) {
        const char* a = kHtmlElements[i - 1].name;
        const char* b = kHtmlElements[i].name;
        while (*a && *a == *b) ++a, ++b;
        // Compares the first differing bytes as unsigned, the same order strcmp uses in the
        // lookup. Using ">=" also rejects duplicate names, because two equal names both reach
        // their terminators. For example, "h6" comes before "head" because '6' is below 'e'.
        if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b)) return false;
    }
    return true;
}
static_assert(rows_sorted());

// Searched linearly and case-sensitively by xhtml_empty_element. The element table, by contrast,
// is searched after the name is lowercased.
constexpr const char* kXhtmlEmpty[] = {"area", "base",  "basefont", "br",   "col",  "frame", "hr",
                                       "img",  "input", "isindex",  "link", "meta", "param"};

// Folds only ASCII A-Z to lowercase. It returns true only when both strings end at the same byte,
// so "content-type" matches "Content-Type" but "Content" does not.
bool equal_ignore_ascii_case(const char* a, const char* b) noexcept {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

} // namespace

uint8_t html_element_flags(const MorvaneElement* e) noexcept {
    // Prefixed elements, null names and unknown names all give 0, so callers cannot tell them
    // apart.
    if (!e || (element_has_prefix(e)) || !e->name) return 0;
    std::size_t n = std::strlen(e->name);
    // The lowercase buffer holds at most 15 bytes plus the terminator. The longest name in the
    // table, "blockquote", has 10 bytes, so no longer name can match.
    if (n == 0 || n > 15) return 0;
    char lower[16];
    for (std::size_t i = 0; i < n; ++i) {
        char c = e->name[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    lower[n] = 0;
    // Bisection over the half-open range [lo, hi), which is valid because rows_sorted holds. For
    // example, "br" probes "isindex", "dir", "blockquote", "code" and "caption", then finds index
    // 14 and returns 3.
    std::size_t lo = 0, hi = sizeof(kHtmlElements) / sizeof(kHtmlElements[0]);
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        int c = std::strcmp(lower, kHtmlElements[mid].name);
        if (c == 0) return kHtmlElements[mid].flags;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return 0;
}

bool xhtml_empty_element(const char* name) noexcept {
    if (!name) return false;
    for (const char* n : kXhtmlEmpty)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

// Returns 1, meaning a Content-Type meta should be written, unless a direct child named exactly
// "meta" (case-sensitive) has a charset attribute or an http-equiv of Content-Type. A node that is
// neither an element nor a document also gives 1.
int head_lacks_content_type_meta(const MorvaneNode* node) noexcept {
    const MorvaneNode* child = nullptr;
    if (const MorvaneElement* e = as_element(node))
        child = e->first_child;
    else if (node && node->kind == NodeKind::document)
        child = node_doc(node) ? node_doc(node)->first_top : nullptr;
    else
        return 1;
    for (; child; child = child->next) {
        const MorvaneElement* m = as_element(child);
        if (!m || !m->name || std::strcmp(m->name, "meta") != 0) continue;
        for (MorvaneAttribute* a = m->first_attribute; a; a = a->next) {
            // a charset attribute declares the encoding as well: a second declaration would
            // contradict or repeat it
            if (a->name && std::strcmp(a->name, "charset") == 0) return 0;
            if (!a->name || std::strcmp(a->name, "http-equiv") != 0) continue;
            if (a->attr_flags & kAttrRawRefs) attribute_decode_raw_value(a);
            // Only the attribute value is compared case-insensitively; attribute names must match
            // exactly.
            if (a->value && equal_ignore_ascii_case(a->value, "Content-Type")) return 0;
        }
    }
    return 1;
}

// Emits a self-closing meta element naming b->encoding, or UTF-8 when no encoding is set. The
// encoding is written without escaping.
void write_content_type_meta(OutputBuffer* b) noexcept {
    output_put(b, "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=");
    output_put(b, b->encoding ? b->encoding : "UTF-8");
    output_put(b, "\" />");
}

// True only for a block-flagged element whose next sibling exists and is not text, and whose
// parent is absent, has an empty or null name, or is not matched by html_p_name.
bool html_block_rule(const MorvaneElement* e, uint8_t flags) noexcept {
    if (!(flags & kHtmlBlock)) return false;
    if (!e->next || e->next->kind == NodeKind::text) return false;
    const MorvaneElement* p = e->parent;
    return !p || !p->name || !p->name[0] || !html_p_name(p->name);
}

namespace {
// True when the first child is not text and has a following sibling, so the element has at least
// two children.
bool block_with_structured_content(const MorvaneElement* e, uint8_t flags) noexcept {
    return (flags & kHtmlBlock) && !html_p_name(e->name) && e->first_child &&
           e->first_child->kind != NodeKind::text && e->first_child->next;
}
} // namespace

// Requires exactly one child, and that child must be an element. For example, in
// <div><span><b/></span></div>, the span has an element child, so the div is a nested block.
bool html_nested_block(const MorvaneElement* e, uint8_t flags) noexcept {
    if (!(flags & kHtmlBlock) || html_p_name(e->name)) return false;
    if (!e->first_child || e->first_child->next) return false;
    const MorvaneElement* c = as_element(e->first_child);
    if (!c) return false;
    return block_with_structured_content(c, html_element_flags(c)) ||
           tree_first_element_child(c) != nullptr;
}

} // namespace morvane

// XPointer for XInclude: shorthand (bare name) pointers, element(), xmlns() and xpointer().
// IDs are looked up directly with the ID rule of id(); only xpointer() bodies, and bare names
// written as expressions, are evaluated as XPath.
#include <cstring>

#include "core/dom/node.h"
#include "validate/xinclude/xinclude.h"
#include "xpath/functions/id_lookup.h"

namespace morvane::validate {

namespace {

bool part_blank(char c) noexcept {
    return c == ' ' || c == '\t';
}

// NCName by bytes: ASCII name characters without ':', and every byte from 128 up.
bool is_ncname(std::string_view s) noexcept {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool start =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
        const bool more = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!(start || (i > 0 && more))) return false;
    }
    return true;
}

MorvaneElement* by_id(MorvaneDocument* doc, std::string_view id) noexcept {
    if (!is_ncname(id)) return nullptr; // no ID can hold it: nothing is looked up
    return xpath::element_with_id(doc, id);
}

// Functions that read a resource or the environment: a pointer is written by whoever wrote the
// including document, so its XPath gets none of them, whatever loader the caller set.
char* refuse_outside(const char**, int, void*) {
    return nullptr; // fails the call, and with it the pointer part
}
constexpr const char* kOutsideFunctions[] = {
    "doc",           "doc-available",           "unparsed-text",        "unparsed-text-lines",
    "unparsed-text-available", "json-doc",      "collection",           "uri-collection",
    "environment-variable",    "available-environment-variables",
};

bool fence_document(MorvaneDocument* doc) noexcept {
    for (const char* name : kOutsideFunctions)
        if (morvane_xpath_register_function(doc, name, refuse_outside, nullptr) != 0) return false;
    return true;
}

// The nodes of an XPath result that can be included: elements, texts, comments and processing
// instructions; a document node stands for its top-level nodes. Attributes and atomic values
// are left out. False when the result holds none of them.
bool collect_nodes(MorvaneDocument* doc, const String& expression,
                   const MorvaneXpathNsSet* namespaces, Vector<MorvaneNode*>* out) {
    MorvaneXpathResult* r =
        morvane_xpath_eval_ns(doc, morvane_document_node(doc), expression.c_str(), namespaces);
    if (!r) return false;
    struct Release {
        MorvaneXpathResult* r;
        ~Release() { morvane_xpath_result_free(r); }
    } release{r};
    if (morvane_xpath_result_type(r) != 0) return false;
    const std::size_t before = out->size();
    const std::size_t n = morvane_xpath_result_count(r);
    for (std::size_t i = 0; i < n; ++i) {
        MorvaneNode* node = morvane_xpath_result_get_node(r, i);
        if (!node) continue;
        switch (node->kind) {
        case NodeKind::element:
        case NodeKind::text:
        case NodeKind::cdata:
        case NodeKind::comment:
        case NodeKind::pi:
            out->push_back(node);
            break;
        case NodeKind::document:
            for (MorvaneNode* c = morvane_document_first_child(doc); c; c = c->next)
                if (c->kind == NodeKind::element || c->kind == NodeKind::comment ||
                    c->kind == NodeKind::pi)
                    out->push_back(c);
            break;
        default:
            break;
        }
    }
    return out->size() > before;
}

bool is_digits(std::string_view s) noexcept {
    if (s.empty() || s[0] == '0') return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// element() body syntax: an NCName, an NCName followed by /n steps, or /n steps (n from 1).
bool element_body_well_formed(std::string_view b) noexcept {
    const std::size_t slash = b.find('/');
    if (slash == std::string_view::npos) return is_ncname(b);
    if (slash > 0 && !is_ncname(b.substr(0, slash))) return false;
    std::string_view rest = b.substr(slash);
    if (rest.size() < 2) return false;
    while (!rest.empty()) {
        if (rest[0] != '/') return false;
        rest.remove_prefix(1);
        const std::size_t next = rest.find('/');
        if (!is_digits(rest.substr(0, next))) return false;
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
    }
    return true;
}

struct NsSetGuard {
    MorvaneXpathNsSet* set = nullptr;
    ~NsSetGuard() { morvane_xpath_ns_set_free(set); }
};

} // namespace

int xpointer_split(const char* text, XPointerPart parts[kMaxXPointerParts]) noexcept {
    if (!text || !*text) return 0;
    const std::string_view t(text);
    int count = 0;
    std::size_t i = 0;
    for (;;) {
        while (i < t.size() && part_blank(t[i])) ++i;
        if (i >= t.size()) break;
        const std::size_t name_at = i;
        while (i < t.size() && !part_blank(t[i]) && t[i] != '(') ++i;
        if (i == name_at) return -1; // "(" where a name should begin
        XPointerPart part{text + name_at, i - name_at, nullptr, 0, false};
        if (i < t.size() && t[i] == '(') {
            const std::size_t body_at = ++i;
            int depth = 1;
            for (; i < t.size(); ++i) {
                if (t[i] == '(') ++depth;
                if (t[i] == ')' && --depth == 0) break;
            }
            if (depth != 0) return -1;
            part.body = text + body_at;
            part.body_length = i - body_at;
            part.has_body = true;
            ++i; // ")"
        }
        if (count < kMaxXPointerParts) parts[count] = part;
        ++count;
    }
    return count;
}

MorvaneElement* xpointer_element_scheme(MorvaneDocument* doc, const char* body,
                                        std::size_t length) noexcept {
    if (!doc || !body) return nullptr;
    const std::string_view b(body, length);
    const std::size_t slash = b.find('/');
    if (slash == std::string_view::npos) return by_id(doc, b);
    MorvaneElement* current = nullptr;
    std::size_t i = slash;
    if (slash > 0) {
        current = by_id(doc, b.substr(0, slash));
    } else {
        // "/1" is the root element; any other first step selects nothing
        if (!b.starts_with("/1") || (b.size() > 2 && b[2] != '/')) return nullptr;
        current = morvane_document_root(doc);
        i = 2;
    }
    while (current && i < b.size()) {
        if (b[i] != '/') return nullptr;
        ++i;
        uint64_t n = 0;
        const std::size_t digits = i;
        while (i < b.size() && b[i] >= '0' && b[i] <= '9') {
            if (n > UINT32_MAX) return nullptr;
            n = n * 10 + static_cast<uint64_t>(b[i] - '0');
            ++i;
        }
        if (i == digits || n == 0) return nullptr;
        MorvaneElement* child = tree_first_element_child(current);
        while (child && --n > 0) child = tree_next_element_sibling(child);
        current = child;
    }
    return current;
}

PointerOutcome xpointer_select(MorvaneDocument* doc, const char* text, bool expressions,
                               Vector<MorvaneNode*>* out) noexcept {
    if (!doc || !text) return PointerOutcome::nothing;
    XPointerPart parts[kMaxXPointerParts];
    const int found = xpointer_split(text, parts);
    if (found < 0) return PointerOutcome::bad;
    if (found == 0) return PointerOutcome::nothing;
    const int count = found < kMaxXPointerParts ? found : kMaxXPointerParts;
    // every part must be well formed, also those after the one that selects
    for (int k = 0; k < count; ++k) {
        const XPointerPart& p = parts[k];
        const std::string_view name(p.name, p.name_length);
        if (!p.has_body) continue;
        const std::string_view body(p.body, p.body_length);
        if (name == "element" && !element_body_well_formed(body)) return PointerOutcome::bad;
        if (name == "xmlns" && body.find('=') == std::string_view::npos)
            return PointerOutcome::bad;
    }
    try {
        NsSetGuard namespaces;
        bool fenced = false;
        auto evaluate = [&](const String& expression) {
            if (!expressions) return false;
            if (!fenced && !(fenced = fence_document(doc))) return false;
            return collect_nodes(doc, expression, namespaces.set, out);
        };
        for (int k = 0; k < count; ++k) {
            const XPointerPart& p = parts[k];
            const std::string_view name(p.name, p.name_length);
            if (!p.has_body) {
                if (name.find_first_of(" \"'()*./:=@[]") == std::string_view::npos) {
                    if (MorvaneElement* e = by_id(doc, name)) {
                        out->push_back(e);
                        return PointerOutcome::found;
                    }
                } else if (evaluate(String(name))) {
                    return PointerOutcome::found;
                }
                continue;
            }
            std::string_view body(p.body, p.body_length);
            if (name == "xmlns") {
                while (!body.empty() && part_blank(body.front())) body.remove_prefix(1);
                while (!body.empty() && part_blank(body.back())) body.remove_suffix(1);
                const std::size_t eq = body.find('=');
                if (eq == 0) continue;
                if (!namespaces.set) namespaces.set = morvane_xpath_ns_set_new();
                if (!namespaces.set) return PointerOutcome::nothing;
                // an empty URI binds nothing (there is no default namespace either)
                morvane_xpath_ns_set_add(namespaces.set, String(body.substr(0, eq)).c_str(),
                                         String(body.substr(eq + 1)).c_str());
            } else if (name == "xpointer") {
                if (evaluate(String(body))) return PointerOutcome::found;
            } else if (name == "element") {
                if (MorvaneElement* e = xpointer_element_scheme(doc, body.data(), body.size())) {
                    out->push_back(e);
                    return PointerOutcome::found;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        out->clear();
    }
    return PointerOutcome::nothing;
}

MorvaneElement* xpointer_resolve(MorvaneDocument* doc, const char* text) noexcept {
    try {
        Vector<MorvaneNode*> nodes;
        if (xpointer_select(doc, text, true, &nodes) != PointerOutcome::found) return nullptr;
        for (MorvaneNode* n : nodes)
            if (n->kind == NodeKind::element) return static_cast<MorvaneElement*>(n);
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

} // namespace morvane::validate

// Context questions of the tree rules that stand in for insertion modes: the template contents
// step (HTML: "in template"), the foster-parenting test, the select and template stack queries
// and the tests that recognise content still belonging to the head.
#include "parse/html/tree_state.h"

namespace morvane::html {

// Updates the template_mode of the innermost open entry (p.open must not be empty) for a start tag
// inside template contents, and returns a step code. Names are compared exactly, so they must be
// lowercase. In mode 0 the first table tag sets the mode: a section name sets 1, tr 2, td or th 3,
// col 4. Example: tr then td in a fresh template: tr sets 2 and returns 0, then td sets 3 and
// returns 2.
int template_step(HtmlParser& p, std::string_view name) noexcept {
    // template, frame and frameset give fixed codes and leave the mode unchanged.
    if (name == "template") return 5;
    if (name == "frame" || name == "frameset") return 1;
    enum Kind { other, tr, cell, col, section };
    Kind kind = other;
    if (name == "tr")
        kind = tr;
    else if (name == "td" || name == "th")
        kind = cell;
    else if (name == "col")
        kind = col;
    else if (name == "caption" || name == "colgroup" || name == "tbody" || name == "thead" ||
             name == "tfoot")
        kind = section;
    uint8_t& m = p.open.back().template_mode;
    if (kind != other) {
        switch (m) {
        case 0:
            m = kind == section ? 1 : kind == col ? 4 : kind == tr ? 2 : 3;
            return 0;
        case 1:
            if (kind == tr) {
                m = 2;
                return 3;
            }
            if (kind == cell) {
                m = 3;
                return 4;
            }
            if (kind == col) m = 4;
            return 0;
        case 2:
            if (kind == cell) {
                m = 3;
                return 2;
            }
            if (kind == section) return 1;
            if (kind == col) m = 4;
            return 0;
        case 3: return kind == cell ? 0 : 1;
        case 4: return kind == col ? 0 : 1;
        default: return 1;
        }
    }
    // A name from the head-content list keeps mode 0; any other name fixes the mode at 5.
    if (m == 0 && name != "base" && name != "basefont" && name != "bgsound" && name != "link" &&
        name != "meta" && name != "noframes" && name != "script" && name != "style" &&
        name != "title")
        m = 5;
    return m == 4 ? 1 : 5;
}

// Text needs fostering only when it holds something other than white space. Elements of the
// table-context set never need it, nor does an input while p.input_hidden is set, nor does any
// other node kind.
bool needs_foster_parenting(const HtmlParser& p, const MorvaneNode* node) noexcept {
    if (node->kind == NodeKind::text) {
        auto* t = static_cast<const TextNode*>(node);
        return !text_is_space({text_content(t), t->length}, false);
    }
    if (node->kind != NodeKind::element) return false;
    const uint8_t id = element_lookup(name_of(static_cast<const MorvaneElement*>(node)));
    if (kTableContextSet.has(id)) return false;
    return !(id == kInput && p.input_hidden);
}

bool is_table_section_name(const MorvaneNode* node) noexcept {
    const MorvaneElement* e = as_element(node);
    if (!e) return false;
    const std::string_view n = name_of(e);
    return ascii_ieq(n, "table") || ascii_ieq(n, "tbody") || ascii_ieq(n, "thead") ||
           ascii_ieq(n, "tfoot") || ascii_ieq(n, "tr");
}

bool select_open(const HtmlParser& p) noexcept { return p.has_open_id(kSelect); }

// Searches from the innermost entry, so nested templates give the deepest one. The namespace check
// skips templates of other namespaces.
std::ptrdiff_t template_index(const HtmlParser& p) noexcept {
    for (std::size_t i = p.open.size(); i-- > 0;)
        if (p.open[i].id == kTemplate && p.open[i].ns == kNsHtml) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// True when every document-level node could still belong to the head: head element names (html
// included), white-space text, comments, CDATA, PIs and entity references. An empty level gives
// true, and a node of any other kind ends the check with true at once.
bool top_chain_is_head_content(const HtmlParser& p) noexcept {
    static constexpr std::string_view kHeadNames[] = {"title",    "meta",   "link",  "base",
                                                      "basefont", "bgsound", "script", "style",
                                                      "noscript", "noframes", "template", "html"};
    for (const MorvaneNode* n = p.top->first_child; n; n = n->next) {
        switch (n->kind) {
        case NodeKind::element: {
            bool head = false;
            for (std::string_view h : kHeadNames)
                head = head || ascii_ieq(name_of(static_cast<const MorvaneElement*>(n)), h);
            if (!head) return false;
            break;
        }
        case NodeKind::text: {
            auto* t = static_cast<const TextNode*>(n);
            if (!text_is_space({text_content(t), t->length}, false)) return false;
            break;
        }
        case NodeKind::comment:
        case NodeKind::cdata:
        case NodeKind::pi:
        case NodeKind::entity_ref: break;
        default: return true;
        }
    }
    return true;
}

bool in_head_noscript(const HtmlParser& p) noexcept {
    // Every entry below the innermost noscript must be html, and no body tag may have been seen.
    if (!p.html5 || p.body_tag_seen || p.open.empty() || p.open.back().id != kNoscript) return false;
    for (std::size_t i = 0; i + 1 < p.open.size(); ++i)
        if (p.open[i].id != kHtml) return false;
    return top_chain_is_head_content(p);
}

} // namespace morvane::html

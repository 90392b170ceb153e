// Inserting nodes and elements for the HTML parser: the white-space rules of the insertion
// modes before and after the body, in frameset, template and column-group contexts, foster
// parenting out of tables, element creation and cloning, and the stack queries.
#include "parse/html/tree_state.h"

#include <cstring>

#include "core/dom/namespaces.h"
#include "core/dom/node_build.h"
#include "parse/html/charrefs.h"

namespace morvane::html {

// Walks from the current node down, so the topmost entry for the element wins; -1 when it is not
// on the stack. The cost is linear in stack depth.
std::ptrdiff_t HtmlParser::open_index(const MorvaneElement* e) const noexcept {
    for (std::size_t i = open.size(); i-- > 0;)
        if (open[i].element == e) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// Constant time: reads the per-ID count that push, pop, insert_at and erase_at keep for HTML
// entries, so foreign entries never count here.
bool HtmlParser::has_open_id(uint8_t id) const noexcept { return open_by_id[id] != 0; }

// An empty string counts as white space because the loop never runs. Form feed counts only when
// with_ff is set.
bool text_is_space(std::string_view s, bool with_ff) noexcept {
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (!(is_insert_space(b) || (with_ff && b == '\f'))) return false;
    }
    return true;
}

// A node that already has a parent is unlinked first, so the same call serves both fresh nodes and
// nodes being moved.
void append_to(MorvaneElement* parent, MorvaneNode* node) noexcept {
    if (node->parent) tree_unlink_child(node);
    tree_append_child(parent, node);
}

namespace {

// The node must be a text node. The view's length comes from the node's stored length.
std::string_view text_of(const MorvaneNode* n) noexcept {
    auto* t = static_cast<const TextNode*>(n);
    return {text_content(t), t->length};
}

// Keeps the first `length` bytes of a text node's run (the bytes stay NUL-terminated).
void text_truncate(HtmlParser& p, MorvaneNode* n, std::size_t length) noexcept {
    auto* t = static_cast<TextNode*>(n);
    // Equal length needs no copy. If the arena copy fails, the node keeps its full content.
    if (length == t->length) return;
    if (char* copy = p.arena->copy(text_content(t), length))
        text_set_content(t, copy, length); // shorter than before
}

// Advances the start pointer without copying, so count must not exceed the length: "  ab" with
// count 2 becomes "ab" with length 2.
void text_skip_prefix(MorvaneNode* n, std::size_t count) noexcept {
    auto* t = static_cast<TextNode*>(n);
    text_set_content(t, text_content(t) + count, t->length - count);
}

// Counts leading TAB, LF, CR and SPACE only: " \t x" gives 2 (form feed stops the count). The
// result equals the size when the whole string is white space.
std::size_t leading_space(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size() && is_insert_space(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

// Links `node` right after `ref` among ref's siblings.
void link_after(MorvaneNode* ref, MorvaneNode* node) noexcept {
    // ref must have a parent. With no next sibling the node goes to the end of that parent.
    MorvaneElement* parent = ref->parent;
    if (node->parent) tree_unlink_child(node);
    if (ref->next)
        tree_insert_before(parent, node, ref->next);
    else
        tree_append_child(parent, node);
}

void link_before(MorvaneElement* parent, MorvaneNode* ref, MorvaneNode* node) noexcept {
    if (node->parent) tree_unlink_child(node);
    if (ref->parent == parent)
        tree_insert_before(parent, node, ref);
    else
        tree_append_child(parent, node); // the reference moved away: append instead
}

// HTML: "appropriate place for inserting a node" with foster parenting enabled.
void foster_parent(HtmlParser& p, MorvaneNode* node) noexcept {
    // Looks for the topmost HTML table by name. If the table has a parent, the node goes right
    // before it; if it is detached, the node goes to the entry below it, or to the document-level
    // chain when the table is the bottom entry.
    for (std::size_t k = p.open.size(); k-- > 0;) {
        const OpenEntry& entry = p.open[k];
        if (entry.ns != kNsHtml || !ascii_ieq(name_of(entry.element), "table")) continue;
        MorvaneElement* table = entry.element;
        if (table->parent) {
            link_before(table->parent, table, node);
        } else {
            append_to(k > 0 ? p.open[k - 1].element : p.top, node);
        }
        return;
    }
    // No table on the stack: after the lowest open table part and its table-part siblings,
    // closing that part and everything above it.
    for (std::size_t k = 0; k < p.open.size(); ++k) {
        const OpenEntry& entry = p.open[k];
        // Searches from the bottom, so the lowest table part is chosen.
        if (entry.ns != kNsHtml || !is_table_section_id(entry.id)) continue;
        MorvaneNode* after = entry.element;
        // A detached part ends the search, and the node falls back to the current node.
        if (!after->parent) break;
        while (after->next && is_table_section_name(after->next)) after = after->next;
        link_after(after, node);
        // Pops the part and everything above it: with stack html, body, tbody, tr and k = 2, the
        // stack becomes html, body.
        p.set_open_count(k);
        return;
    }
    append_to(p.current(), node);
}

} // namespace

void insert_node(HtmlParser& p, MorvaneNode* node) {
    const bool text = node->kind == NodeKind::text;
    // Only HTML-mode text passes these rules. The loop repeats only after a colgroup is popped, so
    // the rest of the text is judged against the new current node.
    if (p.html5 && text) {
        for (;;) {
            std::string_view s = text_of(node);
            // in frameset: only white space survives
            if ((p.current_is_html(kFrameset)) || (p.after_frameset && p.open.empty())) {
                // Keeps only the white-space bytes: "a b\n" becomes " \n" with kept = 2. Filtering
                // happens in an arena copy, and the result is NUL-terminated.
                if (!text_is_space(s, false)) {
                    auto* t = static_cast<TextNode*>(node);
                    std::size_t kept = 0;
                    char* copy = p.arena->copy(s);
                    if (!copy) return;
                    for (char c : s)
                        if (is_insert_space(static_cast<unsigned char>(c))) copy[kept++] = c;
                    copy[kept] = '\0';
                    text_set_content(t, copy, kept);
                    // Text with no white space at all disappears, and the node is never linked.
                    if (kept == 0) return;
                    s = text_of(node);
                }
            }
            // Records that non-space text came after the body or html end. The text is still
            // inserted below.
            if ((p.after_body || p.after_html) && !text_is_space(s, false)) p.content_after_body = true;
            // before head: leading white space is dropped
            if (!p.head_seen && !p.head_closed && !p.body_started && !p.frameset_mode &&
                !p.after_body && !p.after_html &&
                ((p.open.empty() && !p.top->first_child) ||
                 (p.open.size() == 1 && p.open[0].id == kHtml && !p.open[0].element->first_child))) {
                // If the text is all white space, the node is dropped; otherwise only its leading
                // white space is cut.
                std::size_t lead = leading_space(s);
                if (lead == s.size()) return;
                text_skip_prefix(node, lead);
                s = text_of(node);
            }
            // Before any content, white-space-only text is dropped. The first non-space text marks
            // content as started.
            if (!p.content_started) {
                if (text_is_space(s, false)) return;
                p.content_started = true;
            }
            // Non-space text directly in a template entry whose template_mode is 4 is dropped.
            if (p.current_is_html(kTemplate) && p.open.back().template_mode == 4 &&
                !text_is_space(s, false))
                return;
            // Non-space text closes a noscript in head before it is placed.
            if (!text_is_space(s, false) && in_head_noscript(p)) p.pop();
            if (p.current_is_html(kColgroup) && !text_is_space(s, false)) {
                // HTML: "in column group", anything else: the colgroup closes first
                std::size_t lead = leading_space(s);
                // Splits the text: "  x" with lead 2 leaves "  " in the colgroup as the original
                // node, and "x" in a new node that runs the rules again after the pop.
                if (lead > 0) {
                    MorvaneNode* rest = text_node_wrap(p.document, s.data() + lead, s.size() - lead);
                    if (!rest) return;
                    text_truncate(p, node, lead);
                    append_to(p.current(), node);
                    node = rest;
                }
                p.pop();
                continue; // the rules run again for the rest
            }
            // text that is not white space is body content: a later p end tag with no p
            // open makes an empty p, a head end tag no longer closes the head
            if (!p.body_started && !p.after_body && !p.after_html && !text_is_space(s, false))
                p.body_started = true;
            break;
        }
    }
    if (p.open.empty()) {
        append_to(p.top, node);
        return;
    }
    // Foster parenting applies only when the current node is a table part, or a form directly
    // above an HTML table entry.
    if (p.html5 && needs_foster_parenting(p, node)) {
        const OpenEntry& cur = p.open.back();
        const bool table_part = cur.ns == kNsHtml && is_table_section_id(cur.id);
        const bool form_in_table = cur.ns == kNsHtml && cur.id == kForm && p.open.size() >= 2 &&
                                   p.open[p.open.size() - 2].id == kTable &&
                                   p.open[p.open.size() - 2].ns == kNsHtml;
        if (table_part || form_in_table) {
            foster_parent(p, node);
            return;
        }
    }
    // Otherwise the node goes to the current node.
    append_to(p.current(), node);
}

const char* element_name(HtmlParser& p, std::string_view lower, uint8_t id) noexcept {
    if (id < kElementCount) {
        // Names with a table row are interned once and cached. A failed intern leaves the cache
        // slot NULL, so the next call retries.
        if (!p.names[id]) p.names[id] = p.arena->intern(lower.data(), lower.size());
        return p.names[id];
    }
    // Names without a row are interned on every call.
    return p.arena->intern(lower.data(), lower.size());
}

MorvaneElement* insert_element(HtmlParser& p, std::string_view lower_name, uint8_t id) {
    const char* name = element_name(p, lower_name, id);
    if (!name) return nullptr;
    MorvaneElement* e = element_new_stored(p.document, 0, name,
                                           static_cast<uint32_t>(lower_name.size()),
                                           element_name_hash(name, lower_name.size()));
    if (!e) return nullptr;
    // Setting this before insertion keeps later white-space text from being dropped, and sends
    // later bogus comments through insert_node.
    p.content_started = true;
    insert_node(p, e);
    // insert_node runs before push, so the check sees the stack as it was. The first element
    // placed on an empty stack becomes root.
    if (p.open.empty() && !p.root) p.root = e;
    p.push({e, kNsHtml, id, 0});
    return e;
}

MorvaneElement* insert_html_element(HtmlParser& p) {
    const char* name = element_name(p, "html", kHtml);
    if (!name) return nullptr;
    // Neither pushed nor marking content as started, unlike insert_element.
    MorvaneElement* e = element_new_stored(p.document, 0, name, 4, element_name_hash(name, 4));
    if (!e) return nullptr;
    insert_node(p, e);
    if (p.open.empty() && !p.root) p.root = e;
    return e;
}

bool append_attribute(HtmlParser& p, MorvaneElement* e, std::string_view name,
                      std::string_view value) noexcept {
    const char* stored = name.data();
    const std::size_t colon = name.find(':');
    // A colon at position 0 does not count as a prefix.
    const bool prefixed = colon != std::string_view::npos && colon > 0;
    if (prefixed) {
        const char* prefix = p.arena->copy(name.substr(0, colon));
        // "xlink:href" copies "xlink" as the prefix. Either allocation failing returns false, and
        // no attribute is added.
        stored = prefix ? element_name_block(*p.arena, prefix, name.data(), name.size()) : nullptr;
        if (!stored) return false;
    }
    MorvaneAttribute* a =
        attribute_new_stored(p.document, stored, static_cast<uint32_t>(name.size()), prefixed,
                             value.data(), value.size());
    if (!a) return false;
    element_append_attribute(e, a);
    return true;
}

MorvaneElement* clone_element(HtmlParser& p, const MorvaneElement* e) noexcept {
    const auto prefixed = static_cast<uint8_t>(e->element_flags & kElementPrefixed);
    // The clone reuses the source's name pointer, length and hash, and carries over the prefixed
    // flag.
    MorvaneElement* c =
        element_new_stored(p.document, prefixed, e->name, e->name_length, e->name_hash);
    if (!c) return nullptr;
    if ((e->element_flags & kElementOwnNamespace) &&
        !element_set_own_namespace(c, e->extension->namespace_uri_cache))
        return nullptr;
    for (const MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        MorvaneAttribute* copy =
            attribute_new_stored(p.document, a->name, a->name_length, attribute_ns(a) != nullptr,
                                 a->value, a->value_length);
        // Any failure returns NULL, and the partly built clone is not handed back.
        if (!copy) return nullptr;
        element_append_attribute(c, copy);
    }
    return c;
}

MorvaneNode* new_text(HtmlParser& p, const char* bytes, std::size_t length) noexcept {
    return text_node_new(p.document, bytes, length);
}

void insert_bogus_comment(HtmlParser& p, const char* bytes, std::size_t length) {
    std::size_t n = 0;
    // NUL bytes are replaced while copying. input_has_cr is passed along, so line ends are folded
    // here too.
    const char* text = copy_replace_nul(*p.arena, bytes, length, p.input_has_cr, &n);
    // Failed allocations drop the comment silently.
    if (!text) return;
    TextLeafNode* c = comment_node_new(p.document, text, n);
    if (!c) return;
    // In HTML mode before any content, the comment goes to the early chain, skipping the insertion
    // rules.
    if (p.html5 && !p.content_started)
        append_to(p.early, c);
    else
        insert_node(p, c);
}

} // namespace morvane::html

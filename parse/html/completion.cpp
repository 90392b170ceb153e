// Document completion: the one-pass rules insert head content and body content where the
// current node is and only mark where the head began and ended and where the body began; at
// the end of the input this pass builds the standard shape (HTML: the "before head" to "after
// after body" insertion modes) and the driver's assembly makes the document's top-level list.
#include "parse/html/completion.h"

#include "core/dom/node_build.h"
#include "parse/html/charrefs.h"
#include "parse/html/tag_rules.h"

namespace morvane::html {

namespace {

bool is_comment_or_pi(const MorvaneNode* n) noexcept {
    return n->kind == NodeKind::comment || n->kind == NodeKind::pi;
}

bool element_named(const MorvaneNode* n, std::string_view lower) noexcept {
    const MorvaneElement* e = as_element(n);
    return e && ascii_ieq(name_of(e), lower);
}

bool is_head_content(const HtmlParser& p, const MorvaneNode* n) noexcept {
    const MorvaneElement* e = as_element(n);
    if (!e) return false;
    const std::string_view name = name_of(e);
    for (std::string_view h : {"title", "meta", "link", "base"})
        if (ascii_ieq(name, h)) return true;
    if (!p.html5) return false;
    for (std::string_view h : {"basefont", "bgsound", "script", "style", "noframes", "noscript",
                               "template"})
        if (ascii_ieq(name, h)) return true;
    return false;
}

std::string_view text_view(const MorvaneNode* n) noexcept {
    auto* t = static_cast<const TextNode*>(n);
    return {text_content(t), t->length};
}

MorvaneElement* new_element(HtmlParser& p, std::string_view name, uint8_t id) noexcept {
    const char* stored = element_name(p, name, id);
    if (!stored) return nullptr;
    return element_new_stored(p.document, 0, stored, static_cast<uint32_t>(name.size()),
                              element_name_hash(stored, name.size()));
}

} // namespace

// Reads attributes from q up to `end` or the first '>' outside a quoted value, appending them to
// `into`. Names are lowercased, and the first occurrence of a name wins, even over entries `into`
// already held: `A=1 a=2` gives one attribute a=1. A name without '=' gets an empty value. A
// quoted value that is never closed runs to `end`.
void collect_attributes(HtmlParser& p, const char* q, const char* end,
                        Vector<CollectedAttribute>& into) {
    HashSet<std::string_view> names;
    for (const CollectedAttribute& a : into) names.insert(a.name);
    while (q < end && *q != '>') {
        if (is_space(static_cast<unsigned char>(*q)) || *q == '/') {
            ++q;
            continue;
        }
        const char* name = q;
        while (q < end && is_attribute_name_byte(static_cast<unsigned char>(*q))) ++q;
        // A byte that cannot start a name is skipped on its own, so the loop always moves forward.
        if (q == name) {
            ++q;
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(q - name);
        while (q < end && is_space(static_cast<unsigned char>(*q))) ++q;
        const char* value = q;
        const char* value_end = q;
        if (q < end && *q == '=') {
            ++q;
            while (q < end && is_space(static_cast<unsigned char>(*q))) ++q;
            if (q < end && (*q == '"' || *q == '\'')) {
                const char quote = *q++;
                value = q;
                while (q < end && *q != quote) ++q;
                value_end = q;
                if (q < end) ++q;
            } else {
                value = q;
                while (q < end && !is_space(static_cast<unsigned char>(*q)) && *q != '>') ++q;
                value_end = q;
            }
        }
        // The lowercased name is copied to the arena because both the set and the collected entry
        // keep a view of it. If the arena fails, only this attribute is dropped.
        char* lower = static_cast<char*>(p.arena->alloc(n + 1));
        if (!lower) continue;
        for (std::size_t i = 0; i < n; ++i) lower[i] = ascii_lower(name[i]);
        lower[n] = '\0';
        if (names.count({lower, n})) continue;
        std::size_t length = 0;
        // Values use the attribute rule (in_attribute true). Line ends fold only when
        // p.input_has_cr is set.
        char* decoded =
            decode_charrefs(*p.arena, value, value_end, true, p.html5, p.input_has_cr, &length);
        if (!decoded) continue;
        // The name is recorded only after its value decoded, so a failed decode does not block a
        // later attribute of the same name.
        names.insert({lower, n});
        into.push_back({{lower, n}, {decoded, length}});
    }
}

// Attributes the element already has win. Each name added from `attrs` also enters the set, so the
// first of two equal collected names wins.
void merge_attributes(HtmlParser& p, MorvaneElement* e, const Vector<CollectedAttribute>& attrs) {
    if (attrs.empty()) return;
    HashSet<std::string_view> present;
    for (const MorvaneAttribute* a = e->first_attribute; a; a = a->next)
        present.insert({a->name, a->name_length});
    for (const CollectedAttribute& a : attrs)
        if (present.insert(a.name).second) append_attribute(p, e, a.name, a.value);
}

// Works on a snapshot of the html element's children and sorts them into runs that are reattached
// in a fixed order. The parser's marks (head_mark, head_closed_mark, body_mark,
// after_body_comment) are nodes of this list, so the scan compares each child against them to
// learn where the head opened and shut and where the body began.
void complete_document(HtmlParser& p, MorvaneElement* html) {
    Vector<MorvaneNode*> chain;
    for (MorvaneNode* n = html->first_child; n; n = n->next) chain.push_back(n);

    // A head start seen with no mark node counts as open from the first child. A head close with
    // no mark node counts as shut from the first child.
    bool head_open = p.head_seen && !p.head_mark;
    bool head_shut = p.head_closed && !p.head_closed_mark;
    Vector<MorvaneNode*> leading, head_run, between_text, between_comments, tail_moves;
    Vector<std::pair<MorvaneNode*, MorvaneNode*>> splits; // (text kept in the head, its rest)
    MorvaneElement* head = nullptr;
    // Each slot the scan takes is set to null, so the body is just the non-null slots from
    // body_start on.
    std::size_t body_start = chain.size();

    // A body mark that is set but holds no node means the body began before the first child, so no
    // child can be head content.
    if (!(p.body_mark_set && !p.body_mark)) {
        std::size_t i = 0;
        for (; i < chain.size(); ++i) {
            MorvaneNode* n = chain[i];
            // (Comments after the html end tag already went to the tail chain when they were
            // placed; those under html stay where they are.)
            if (is_comment_or_pi(n)) {
                if (!p.html5) break;
                if (head_shut) {
                    between_comments.push_back(n);
                } else if (head_run.empty() && !head_open) {
                    leading.push_back(n);
                    if (n == p.head_mark) head_open = true;
                } else {
                    head_run.push_back(n);
                }
                if (n == p.head_closed_mark) head_shut = true;
                chain[i] = nullptr;
                continue;
            }
            if (n->kind == NodeKind::text) {
                std::string_view s = text_view(n);
                // Text can stay in the head only when the head already holds content and is not
                // shut.
                if (p.html5 && !head_run.empty() && !head_shut) {
                    if (text_is_space(s, true)) {
                        head_run.push_back(n);
                        chain[i] = nullptr;
                        continue;
                    }
                    // Example: "\n  Hi" has lead 3. The node keeps "\n  " in the head, and a new
                    // node "Hi" takes its slot.
                    std::size_t lead = 0;
                    while (lead < s.size() && is_space(static_cast<unsigned char>(s[lead]))) ++lead;
                    if (lead > 0) {
                        // the white space stays in the head, the rest starts the body
                        MorvaneNode* rest = text_node_wrap_bytes(p.document, s.data() + lead, s.size() - lead);
                        char* prefix = p.arena->copy(s.data(), lead);
                        if (rest && prefix) {
                            // a part of the text: it fits
                            text_set_content(static_cast<TextNode*>(n), prefix, lead);
                            head_run.push_back(n);
                            splits.emplace_back(n, rest);
                            chain[i] = rest; // handled next, in this slot
                            // Stepping back makes the loop see the rest in this same slot. Having
                            // no leading space, the rest ends the scan and starts the body.
                            --i;
                            continue;
                        }
                        // If either allocation fails, the node stays whole and starts the body.
                        break;
                    }
                }
                // Once the head is shut, white space met before the html end tag is placed between
                // head and body.
                if (p.html5 && head_shut && !p.after_html && text_is_space(s, true)) {
                    between_text.push_back(n);
                    chain[i] = nullptr;
                    continue;
                }
                break;
            }
            if (n->kind == NodeKind::element && !(head_shut && p.after_html)) {
                if (element_named(n, "head")) {
                    head = static_cast<MorvaneElement*>(n);
                    chain[i] = nullptr;
                    // A head element the parser saw closed is only taken out of the chain. The
                    // scan goes on with head_shut set.
                    if (p.head_closed) {
                        head_shut = true;
                        continue;
                    }
                    // An unclosed head element ends the scan, and the body starts after its slot.
                    ++i;
                    break;
                }
                if (is_head_content(p, n)) {
                    head_run.push_back(n);
                    chain[i] = nullptr;
                    if (n == p.head_closed_mark) head_shut = true;
                    // When the body-mark node directly follows head content, it stays with the
                    // head run, and the body starts after it.
                    if (i + 1 < chain.size() && chain[i + 1] == p.body_mark && p.body_mark) {
                        head_run.push_back(chain[i + 1]);
                        chain[i + 1] = nullptr;
                        i += 2;
                        break;
                    }
                    continue;
                }
            }
            break;
        }
        body_start = i;
    } else {
        body_start = 0;
    }

    // the body part: what the scan left, in order
    Vector<MorvaneNode*> body;
    for (std::size_t i = body_start; i < chain.size(); ++i)
        if (chain[i]) body.push_back(chain[i]);
    // Nothing has been unlinked yet, so returning here leaves every collected run in its written
    // place.
    for (MorvaneNode* n : body)
        if (element_named(n, "body")) {
            // an explicit body element: the children stay as written (a split text node's
            // rest goes back right after it); only the comments after the html end tag leave
            for (auto [kept, rest] : splits) {
                // The rest was created detached, so it goes right after its kept node, or last if
                // the kept node is the last child.
                if (kept->next)
                    tree_insert_before(html, rest, kept->next);
                else
                    tree_append_child(html, rest);
            }
            for (MorvaneNode* c : tail_moves) append_to(p.tail, c);
            return;
        }

    Vector<MorvaneNode*> trailing;
    // Under the HTML standard's rules and outside frameset mode, comments right after a closed
    // head move between head and body. Comments that end the body move after it when the body was
    // ended with nothing after it.
    if (p.html5 && !p.frameset_mode) {
        if (p.head_closed) {
            std::size_t k = 0;
            while (k < body.size() && is_comment_or_pi(body[k])) between_comments.push_back(body[k++]);
            body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(k));
        }
        if (p.after_body && !p.content_after_body) {
            std::size_t k = body.size();
            while (k > 0 && is_comment_or_pi(body[k - 1])) --k;
            bool marked = false;
            // If the recorded after_body_comment is in that final run of comments, the whole run
            // stays inside the body.
            for (std::size_t j = k; j < body.size(); ++j) marked = marked || body[j] == p.after_body_comment;
            if (!marked) {
                trailing.assign(body.begin() + static_cast<std::ptrdiff_t>(k), body.end());
                body.resize(k);
            }
        }
    }
    // A head is made when head content exists with no head element. Under the HTML rules outside
    // frameset mode it is also made when the head was closed, which gives an empty head.
    if (!head && (!head_run.empty() || (p.html5 && !p.frameset_mode && p.head_closed)))
        head = new_element(p, "head", kHead);

    // rebuild the html element's children
    while (MorvaneNode* c = html->first_child) tree_unlink_child(c);
    for (MorvaneNode* c : tail_moves) append_to(p.tail, c);
    for (MorvaneNode* c : leading) append_to(html, c);
    if (head) {
        for (MorvaneNode* c : head_run) append_to(head, c);
        append_to(html, head);
    } else {
        for (MorvaneNode* c : head_run) append_to(html, c);
    }
    for (MorvaneNode* c : between_text) append_to(html, c);
    for (MorvaneNode* c : between_comments) append_to(html, c);
    // frameset_at stays body.size() unless frameset mode finds a frameset element in the body; the
    // first one found is used.
    std::size_t frameset_at = body.size();
    if (p.frameset_mode)
        for (std::size_t j = 0; j < body.size() && frameset_at == body.size(); ++j)
            if (element_named(body[j], "frameset")) frameset_at = j;
    if (frameset_at < body.size()) {
        // HTML: an accepted frameset replaces the body, so what the body held before it goes
        for (std::size_t j = frameset_at; j < body.size(); ++j) append_to(html, body[j]);
    } else {
        // Without an accepted frameset, the body part is wrapped in a new frameset (in frameset
        // mode) or a new body. If that element cannot be made, the nodes go straight under html.
        MorvaneElement* b = p.frameset_mode ? new_element(p, "frameset", kFrameset)
                                            : new_element(p, "body", kBody);
        if (b) {
            for (MorvaneNode* c : body) append_to(b, c);
            append_to(html, b);
        } else {
            for (MorvaneNode* c : body) append_to(html, c);
        }
    }
    for (MorvaneNode* c : trailing) append_to(html, c);
}

// Finds or makes the root html element and gathers stray document-level content into it. It then
// completes the head and body, merges the collected attributes and builds the document's top-level
// list.
Status assemble_document(HtmlParser& p) {
    MorvaneElement* html = nullptr;
    for (MorvaneNode* n = p.top->first_child; n && !html; n = n->next)
        if (element_named(n, "html")) html = static_cast<MorvaneElement*>(n);
    if (html) {
        p.root = html;
        // One root: other content of the document level moves into it, in order.
        bool before = true;
        // Nodes found before the html element are each inserted before its original first child,
        // which keeps their order ahead of its content. If html has no children they are appended.
        // Comments and PIs stay at the document level.
        MorvaneNode* first_inside = html->first_child;
        for (MorvaneNode* n = p.top->first_child; n;) {
            MorvaneNode* next = n->next;
            if (n == html) {
                before = false;
            } else if (!is_comment_or_pi(n)) {
                tree_unlink_child(n);
                if (before && first_inside)
                    tree_insert_before(html, n, first_inside);
                else
                    tree_append_child(html, n);
            }
            n = next;
        }
        if (p.html5 && html->first_child) complete_document(p, html);
    } else {
        // With no html element, every document-level node, comments included, moves into a newly
        // inserted html element, and completion runs in both modes.
        p.set_open_count(0);
        // The children are listed before unlinking because unlinking breaks the sibling links a
        // direct walk would follow.
        Vector<MorvaneNode*> chain;
        for (MorvaneNode* n = p.top->first_child; n; n = n->next) chain.push_back(n);
        for (MorvaneNode* n : chain) tree_unlink_child(n);
        p.root = nullptr;
        html = insert_html_element(p);
        if (!html) return Status::no_memory;
        for (MorvaneNode* n : chain) tree_append_child(html, n);
        complete_document(p, html);
    }
    MorvaneElement* root = p.root;
    // Under the HTML rules, a root named html ends up with a head and a body or frameset. A
    // missing body goes last, and a missing head goes before the first element child.
    if (p.html5 && ascii_ieq(name_of(root), "html")) {
        bool has_body = false, has_head = false;
        MorvaneNode* first_element = nullptr;
        for (MorvaneNode* n = root->first_child; n; n = n->next) {
            if (n->kind != NodeKind::element) continue;
            if (!first_element) first_element = n;
            has_body = has_body || element_named(n, "body") || element_named(n, "frameset");
            has_head = has_head || element_named(n, "head");
        }
        if (!has_body) {
            if (MorvaneElement* b = p.frameset_mode ? new_element(p, "frameset", kFrameset)
                                                    : new_element(p, "body", kBody)) {
                tree_append_child(root, b);
                // an html element with no element child: the head goes before the new body
                if (!first_element) first_element = b;
            }
        }
        if (!has_head) {
            if (MorvaneElement* h = new_element(p, "head", kHead)) {
                // Example: children [comment, body] become [comment, head, body]. With no element
                // child and no body made, the head is appended.
                if (first_element)
                    tree_insert_before(root, h, first_element);
                else
                    tree_append_child(root, h);
            }
        }
        // Attributes are merged after the implied elements exist, so a head or body made here also
        // gets its collected set, as does every head and every body or frameset child.
        merge_attributes(p, root, p.html_attrs);
        for (MorvaneNode* n = root->first_child; n; n = n->next) {
            if (element_named(n, "head"))
                merge_attributes(p, static_cast<MorvaneElement*>(n), p.head_attrs);
            else if (element_named(n, "body") || element_named(n, "frameset"))
                merge_attributes(p, static_cast<MorvaneElement*>(n), p.body_attrs);
        }
    }

    // The top-level list: early comments, the document level (comments, PIs, root), the
    // comments after the html end tag.
    MorvaneDocument* doc = p.document;
    // Each node is unlinked before top_append, and the loop rereads first_child, so every holder
    // ends empty.
    for (MorvaneElement* holder : {p.early, p.top, p.tail}) {
        while (MorvaneNode* n = holder->first_child) {
            tree_unlink_child(n);
            top_append(doc, n);
        }
    }
    doc->root = root;
    return Status::ok;
}

} // namespace morvane::html

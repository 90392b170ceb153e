// White space stripping of the source before a transformation: the xsl:strip-space and
// xsl:preserve-space rules decide per element (a name beats "prefix:*", which beats "*"; among
// equals the later declaration wins), xml:space="preserve" keeps an element's white space, and
// the white-space-only text children of stripped elements are taken out of the tree, in the
// source and in every document loaded during the run.
#include <cstring>
#include <string_view>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/namespaces.h"
#include "core/dom/navigation.h"
#include "core/dom/node_build.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

namespace {

// One rule with its prefix resolved. Priorities as for patterns: a name 0, "prefix:*" -0.25,
// "*" -0.5, here 2, 1 and 0.
struct SpaceRule {
    std::string_view local; // empty for "*" and "prefix:*"
    const char* uri;        // NULL: no namespace
    int rank;
    bool preserve;
};

bool blank_only(std::string_view text) noexcept {
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

bool same_uri(const char* a, const char* b) noexcept {
    if (!a || !*a) return !b || !*b;
    return b && std::strcmp(a, b) == 0;
}

// `uri` is the namespace the name's prefix has where the rule is declared ("" for none).
SpaceRule resolve_rule(const char* name, const char* uri, bool preserve) noexcept {
    SpaceRule rule{{}, nullptr, 0, preserve};
    const std::string_view text(name ? name : "");
    if (text == "*") return rule;
    const std::size_t colon = text.find(':');
    std::string_view local = text;
    if (colon != std::string_view::npos) {
        local = text.substr(colon + 1);
        rule.uri = uri;
    }
    if (local == "*") {
        rule.rank = 1;
    } else {
        rule.rank = 2;
        rule.local = local;
    }
    return rule;
}

bool rule_matches(const SpaceRule& rule, MorvaneElement* e) noexcept {
    if (rule.rank == 0) return true;
    if (rule.rank == 2 && std::string_view(e->name, e->name_length) != rule.local) return false;
    return same_uri(rule.uri, element_namespace_uri(e));
}

// True when the rules say strip for the element (no matching rule: preserve).
bool rules_strip(const Vector<SpaceRule>& rules, MorvaneElement* e) noexcept {
    int best_rank = -1;
    bool preserve = true;
    for (const SpaceRule& rule : rules) {
        if (rule.rank < best_rank || !rule_matches(rule, e)) continue;
        best_rank = rule.rank; // equal rank: the later declaration wins
        preserve = rule.preserve;
    }
    return !preserve;
}

// xml:space on the element or its nearest ancestor that has one: "preserve" keeps the white
// space, "default" (or none) lets the rules strip it.
bool space_preserved(MorvaneElement* e) noexcept {
    for (; e; e = e->parent) {
        MorvaneAttribute* a = element_find_attribute(e, "xml:space");
        if (!a) continue;
        const char* v = attribute_read_value(a);
        if (std::strcmp(v, "preserve") == 0) return true;
        if (std::strcmp(v, "default") == 0) return false;
    }
    return false;
}

// Takes the white-space-only text children out; how many it took.
uint64_t strip_children(MorvaneElement* e) noexcept {
    uint64_t removed = 0;
    for (MorvaneNode* c = e->first_child; c;) {
        MorvaneNode* next = c->next;
        if (c->kind == NodeKind::text && blank_only(text_node_bytes(c))) {
            tree_unlink_child(c); // its record stays in the document's arena
            ++removed;
        }
        c = next;
    }
    return removed;
}

} // namespace

MorvaneNode* next_element_in_order(MorvaneNode* node) noexcept {
    if (!node) return nullptr;
    if (MorvaneElement* e = as_element(node))
        if (MorvaneElement* child = tree_first_element_child(e)) return child;
    for (MorvaneNode* at = node; at; at = static_cast<MorvaneElement*>(at->parent)) {
        if (MorvaneElement* sibling = tree_next_element_sibling(at)) return sibling;
    }
    return nullptr;
}

void strip_space_document(XsltRun* run, MorvaneDocument* doc) noexcept {
    if (!run || !doc || !run->stylesheet || !run->stylesheet->strip_space_list) return;
    const Stylesheet* s = run->stylesheet;
    Vector<SpaceRule> rules;
    try {
        rules.reserve(s->space_rule_names.count);
        for (uint64_t i = 0; i < s->space_rule_names.count; ++i)
            rules.push_back(resolve_rule(s->space_rule_names.items[i], s->space_rule_uris.items[i],
                                         s->space_rule_preserve[i] != 0));
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory reading the white space rules");
        return;
    }
    uint64_t removed = 0;
    for (MorvaneNode* n = reinterpret_cast<MorvaneNode*>(morvane_document_root(doc)); n;
         n = next_element_in_order(n)) {
        auto* e = static_cast<MorvaneElement*>(n);
        if (!e->first_child || !rules_strip(rules, e) || space_preserved(e)) continue;
        removed += strip_children(e);
    }
    if (removed) document_mark_changed(doc);
}

void strip_space_pass(XsltRun* run) noexcept {
    if (run) strip_space_document(run, run->source);
}

} // namespace morvane::xslt

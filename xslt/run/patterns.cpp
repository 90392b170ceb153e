// Match patterns at run time: the pattern "/", the root-element shortcut, the fast steps that
// decide most matches with name tests, and the XPath fallback that evaluates the pattern from
// the node and each ancestor. Pattern predicates see no variables unless the caller passes an
// evaluation callback that supplies them.
#include <cstring>
#include <string_view>

#include "core/dom/document.h"
#include "xpath/api/compiled.h"
#include "xpath/api/evaluate.h"
#include "xpath/eval/axes.h"
#include "xpath/eval/context.h"
#include "xpath/eval/order.h"
#include "xpath/values/convert.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

namespace {

thread_local uint64_t t_fallback_evaluations = 0;

using xpath::AttributePseudoNode;
using xpath::item_kind;

// An element name test as the engine's name test does it: an unprefixed name is that local name
// in no namespace.
bool element_name_passes(const void* node, const char* name) noexcept {
    xpath::XpathAstNode test{};
    test.kind = xpath::AstKind::name_test;
    test.string = const_cast<char*>(name);
    return xpath::xpath_node_test(nullptr, node, &test);
}

MorvaneXpathResult* evaluate(const MorvaneXpathCompiled* expr, MorvaneDocument* doc,
                             MorvaneNode* node, const MorvaneXpathNsSet* namespaces) noexcept {
    return xpath::xpath_eval_compiled_full(expr, doc, node, namespaces, nullptr, 1, 1);
}

// The parent a step chain climbs to: an element's or leaf's parent element, an attribute's
// owner; NULL at the top of a tree and for other nodes.
const void* step_parent(const void* node) noexcept {
    switch (item_kind(node)) {
    case NodeKind::attribute:
        return static_cast<const AttributePseudoNode*>(node)->owner;
    case NodeKind::element:
    case NodeKind::text:
    case NodeKind::comment:
    case NodeKind::cdata:
    case NodeKind::pi:
    case NodeKind::entity_ref:
        return static_cast<const MorvaneNode*>(node)->parent;
    default:
        return nullptr;
    }
}

// The document whose root and document node the pattern is read against.
MorvaneDocument* working_document(const void* node, MorvaneDocument* doc) noexcept {
    switch (item_kind(node)) {
    case NodeKind::attribute: {
        const MorvaneElement* owner = static_cast<const AttributePseudoNode*>(node)->owner;
        return owner && owner->doc ? owner->doc : doc;
    }
    case NodeKind::namespace_: {
        const MorvaneElement* owner = static_cast<const xpath::NamespacePseudoNode*>(node)->owner;
        return owner && owner->doc ? owner->doc : doc;
    }
    case NodeKind::item:
        return doc;
    default:
        break;
    }
    MorvaneDocument* own = node_doc(static_cast<const MorvaneNode*>(node));
    return own ? own : doc;
}

bool is_root_pattern(const MatchPattern* p) noexcept {
    if (!p->compiled || !p->compiled->text) return false;
    std::string_view t(p->compiled->text, p->compiled->length);
    while (!t.empty() &&
           (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n'))
        t.remove_prefix(1);
    while (!t.empty() &&
           (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
        t.remove_suffix(1);
    return t == "/";
}

bool set_contains(const MorvaneXpathResult* r, const void* node) noexcept {
    if (!r || r->type != xpath::ResultType::nodeset || !r->nodes) return false;
    for (uint64_t i = 0; i < r->nodes->count; ++i) {
        const void* item = r->nodes->items[i];
        if (!xpath::is_item_pointer(item)) continue;
        if (xpath::xpath_same_node(item, node)) return true;
    }
    return false;
}

// The pattern evaluated from the node, each ancestor, then the document node of the node's own
// tree (`work`); evaluations use `doc`, whose function table holds the caller's functions.
bool fallback_matches(const MatchPattern* p, const void* node, MorvaneDocument* doc,
                      MorvaneDocument* work, const MorvaneXpathNsSet* namespaces,
                      PatternEvalFn eval, XsltRun* run) noexcept {
    if (!p->compiled) return false;
    MorvaneNode* doc_node = xpath::xpath_document_node(work);
    auto try_at = [&](const void* at) {
        ++t_fallback_evaluations;
        auto* context = static_cast<MorvaneNode*>(const_cast<void*>(at));
        MorvaneXpathResult* r = eval ? eval(run, p->compiled, doc, context)
                                     : evaluate(p->compiled, doc, context, namespaces);
        const bool found = set_contains(r, node);
        xpath::xpath_result_free(r);
        return found;
    };
    const void* last = nullptr;
    for (const void* at = node; at; at = xpath::xpath_parent_of(at)) {
        if (try_at(at)) return true;
        last = at;
    }
    return doc_node && last != doc_node && try_at(doc_node);
}

} // namespace

uint64_t pattern_fallback_evaluations() noexcept {
    return t_fallback_evaluations;
}

int pattern_step_matches(const PatternStep* step, const void* node) noexcept {
    if (!step || !node) return 0;
    const NodeKind kind = item_kind(node);
    if (step->is_attribute) {
        if (kind != NodeKind::attribute) return 0;
        if (!step->name) return 1;
        const auto* a = static_cast<const AttributePseudoNode*>(node);
        // an unprefixed name is that name in no namespace
        return a->name && !a->namespace_uri && std::strcmp(a->name, step->name) == 0;
    }
    // child-axis steps: attributes, namespaces and the document node are never children
    if (kind == NodeKind::attribute || kind == NodeKind::namespace_ || kind == NodeKind::item ||
        kind == NodeKind::document)
        return 0;
    switch (step->kind) {
    case StepKind::name:
        if (kind != NodeKind::element) return 0;
        return !step->name || element_name_passes(node, step->name);
    case StepKind::node:
        return 1;
    case StepKind::text:
        return kind == NodeKind::text || kind == NodeKind::cdata;
    case StepKind::comment:
        return kind == NodeKind::comment;
    case StepKind::pi:
        return kind == NodeKind::pi;
    }
    return 0;
}

int pattern_match_steps(const MatchPattern* pattern, const void* node, MorvaneDocument* doc,
                        const MorvaneXpathNsSet* namespaces, PatternEvalFn eval,
                        XsltRun* run) noexcept {
    if (!pattern || !pattern->steps_usable || pattern->step_count <= 0 || !node) return -1;
    const int32_t last = pattern->step_count - 1;
    const PatternStep& tail = pattern->steps[last];
    if (!pattern_step_matches(&tail, node)) return 0;
    if (tail.predicate) {
        auto* at = static_cast<MorvaneNode*>(const_cast<void*>(node));
        MorvaneXpathResult* r = eval ? eval(run, tail.predicate, doc, at)
                                     : evaluate(tail.predicate, doc, at, namespaces);
        if (!r) return 0;
        if (r->type == xpath::ResultType::number) {
            xpath::xpath_result_free(r);
            return -1; // a position cannot be decided from one node
        }
        const int holds = xpath::xpath_result_to_boolean(r);
        xpath::xpath_result_free(r);
        if (!holds) return 0;
    }
    const void* at = node;
    for (int32_t i = last - 1; i >= 0; --i) {
        const void* parent = step_parent(at);
        if (!parent || item_kind(parent) == NodeKind::document) return -1;
        if (!pattern_step_matches(&pattern->steps[i], parent)) return 0;
        at = parent;
    }
    if (!pattern->absolute) return 1;
    // absolute: the first step's node must be a child of the document node
    if (item_kind(at) == NodeKind::attribute || item_kind(at) == NodeKind::namespace_) return 0;
    const auto* n = static_cast<const MorvaneNode*>(at);
    if (n->parent) return 0;
    MorvaneDocument* own = node_doc(n);
    return (n->state & kNodeTopLevel) || (own && own->root == n) ? 1 : 0;
}

int pattern_alternative_matches(const MatchPattern* p, const void* node, MorvaneDocument* doc,
                                const MorvaneXpathNsSet* namespaces, PatternEvalFn eval,
                                XsltRun* run) noexcept {
    if (!p || !node || !doc) return 0;
    // the node's own tree answers "/" and the root; the predicates are evaluated on the
    // caller's document, whose table has the run's functions and the caller's registrations
    MorvaneDocument* work = working_document(node, doc);
    const bool is_document = item_kind(node) == NodeKind::document;
    if (is_root_pattern(p)) return is_document ? 1 : 0;
    if (is_document) return 0;
    if (p->has_simple_name && work->root == node) {
        if (std::strcmp(p->simple_name, "*") == 0) return 1;
        // the shortcut's answer is final only when it says yes: "r" may match in other ways
        // only through the same name, so a no is a no as well
        return element_name_passes(node, p->simple_name) ? 1 : 0;
    }
    const int fast = pattern_match_steps(p, node, doc, namespaces, eval, run);
    if (fast >= 0) return fast;
    return fallback_matches(p, node, doc, work, namespaces, eval, run) ? 1 : 0;
}

int pattern_matches(const MatchPattern* first, const void* node, MorvaneDocument* doc,
                    const MorvaneXpathNsSet* namespaces, PatternEvalFn eval,
                    XsltRun* run) noexcept {
    if (!first || !node || !doc) return 0;
    for (const MatchPattern* p = first; p; p = p->next)
        if (pattern_alternative_matches(p, node, doc, namespaces, eval, run)) return 1;
    return 0;
}

} // namespace morvane::xslt

// Axes and node tests over the document tree. Walks follow the sibling links and the parent
// links; the document node is the parent of the top-level nodes, except above an element made
// by an element constructor, which has no parent.
#include "xpath/eval/axes.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/element_index.h"
#include "core/dom/namespaces.h"

namespace morvane::xpath {

namespace {

// The namespace URI fixed for the "xml" prefix; axis_namespaces adds a node for it when no
// declaration of that prefix was met on the way up.
constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// A NULL C string never compares equal, not even to an empty view.
bool same_text(const char* a, std::string_view b) noexcept {
    return a && std::string_view(a) == b;
}

// Kinds linked into the sibling and parent chains. Attribute, namespace, document, doctype and
// item records sit outside them, so the sibling, following and preceding walks treat those apart.
bool is_tree_node(const void* node) noexcept {
    switch (item_kind(node)) {
    case NodeKind::element:
    case NodeKind::text:
    case NodeKind::comment:
    case NodeKind::cdata:
    case NodeKind::pi:
    case NodeKind::entity_ref: return true;
    default: return false;
    }
}

// Kind tests are told apart by the keyword in test->string. "node" passes every kind, "text" also
// takes CDATA sections, and any keyword not listed here fails. For example,
// processing-instruction('x') passes only a PI whose target is exactly "x".
bool kind_test_passes(const void* node, const XpathAstNode* test) noexcept {
    if (!test->string) return false;
    const std::string_view k(test->string);
    const NodeKind kind = item_kind(node);
    if (k == "node") return true;
    if (k == "text") return kind == NodeKind::text || kind == NodeKind::cdata;
    if (k == "comment") return kind == NodeKind::comment;
    if (k == "processing-instruction") {
        if (kind != NodeKind::pi) return false;
        // no literal: any target; a literal, even an empty one, names the one target
        if (!test->local) return true;
        const char* target = static_cast<const PiNode*>(node)->target;
        return target && std::strcmp(target, test->local) == 0;
    }
    return false;
}

// The namespace of an element against a prefix of a test: a bound prefix compares URIs, an
// unbound one the element's own prefix text.
bool element_prefix_matches(XpathContext* ctx, MorvaneElement* e, const char* prefix) noexcept {
    // A prefix bound in the context compares namespace URIs, so with p bound to U, p:* passes any
    // element in U whatever prefix it was written with.
    if (const char* uri = xpath_resolve_prefix(ctx, prefix)) {
        const char* own = element_namespace_uri(e);
        return own && std::strcmp(own, uri) == 0;
    }
    // An unbound prefix falls back to the element's own prefix text, so only an element literally
    // written p:... passes.
    return element_prefix(e) && std::strcmp(element_prefix(e), prefix) == 0;
}

// The document node's children start at the recorded top-level chain; a document without one falls
// back to its root element alone.
MorvaneNode* top_first(const MorvaneDocument* doc) noexcept {
    return doc->first_top ? doc->first_top : doc->root;
}

// Pre-order successor over the whole document, without entering `n`'s children when
// `skip_children`.
const MorvaneNode* doc_next(const MorvaneNode* n, bool skip_children) noexcept {
    // Only elements have children to enter. After that the successor is the next sibling of the
    // node, or of its nearest ancestor that has one; the result is NULL past the last node of the
    // document.
    if (!skip_children && n->kind == NodeKind::element) {
        if (const MorvaneNode* c = static_cast<const MorvaneElement*>(n)->first_child) return c;
    }
    while (n) {
        if (n->next) return n->next;
        n = n->parent;
    }
    return nullptr;
}

// Collects a walk's nodes into `out`. `ok` turns false on a failed append or a failed predicate,
// and every later add is then ignored, so walks check more() to stop early.
struct Sink {
    NodeSet* out;
    bool ok = true;
    XpathContext* ctx = nullptr;
    StepFilter* filter = nullptr;
    uint64_t limit = 0; // stop after this many nodes; 0: no limit
    // Whether the walk goes on: nothing failed and the limit is not reached.
    bool more() const noexcept { return ok && (limit == 0 || out->count < limit); }
    // With a filter, each candidate becomes the context node with position = size = 1 before the
    // step's predicates run, so a positional predicate sees 1 here. The limit in more() counts
    // only the nodes that passed. A negative answer marks the filter failed and stops the walk.
    void add(const void* n) noexcept {
        if (!ok) return;
        if (filter) {
            ctx->node = const_cast<void*>(n);
            ctx->position = ctx->size = 1;
            for (uint64_t i = 0; i < filter->count; ++i) {
                const int holds = xpath_predicate_holds(ctx, filter->predicates[i]);
                if (holds < 0) {
                    filter->failed = true;
                    ok = false;
                    return;
                }
                if (!holds) return;
            }
        }
        if (!nodeset_append(out, const_cast<void*>(n))) ok = false;
    }
};

// Reverses items[from, count) in place. For example, with count 5 and from 2, items 2 and 4 swap
// and item 3 stays. A `from` at or past the last index changes nothing.
void reverse_from(NodeSet* set, uint64_t from) noexcept {
    if (set->count < 2) return;
    for (uint64_t i = from, j = set->count - 1; i < j; ++i, --j) {
        void* t = set->items[i];
        set->items[i] = set->items[j];
        set->items[j] = t;
    }
}

// Name and wildcard tests on an attribute's qualified name.
bool attribute_test_passes(XpathContext* ctx, MorvaneAttribute* a,
                           const XpathAstNode* test) noexcept {
    // A NULL test passes every attribute. A kind test passes only node(). An unprefixed wildcard
    // passes all; a prefixed one compares URIs when the prefix is bound, else the text before the
    // colon. A prefixed name test first tries the URI plus local part, then falls back to the
    // whole qualified name. For example, with p bound to U, "p:id" passes "q:id" in U; with p
    // unbound, only an attribute named "p:id" passes.
    if (!test) return true;
    const std::string_view name(a->name ? a->name : "");
    const std::size_t colon = name.find(':');
    if (test->kind == AstKind::kind_test) return same_text(test->string, "node");
    if (test->kind == AstKind::wildcard) {
        if (!test->prefix) return true;
        const std::string_view p(test->prefix);
        if (const char* uri = xpath_resolve_prefix(ctx, p)) {
            const char* own = attribute_namespace_uri(a);
            return own && std::strcmp(own, uri) == 0;
        }
        return colon != std::string_view::npos && name.substr(0, colon) == p;
    }
    if (test->kind != AstKind::name_test || !test->string) return false;
    if (test->prefix && colon != std::string_view::npos) {
        if (const char* uri = xpath_resolve_prefix(ctx, test->prefix)) {
            const char* own = attribute_namespace_uri(a);
            if (own && std::strcmp(own, uri) == 0 && test->local &&
                name.substr(colon + 1) == test->local)
                return true;
        }
    }
    return name == test->string;
}

// A name test compares against the declared prefix, so the default namespace node (NULL prefix)
// passes only a wildcard or node().
bool namespace_test_passes(const char* prefix, const XpathAstNode* test) noexcept {
    if (!test || test->kind == AstKind::wildcard) return true;
    if (test->kind == AstKind::kind_test) return same_text(test->string, "node");
    return test->kind == AstKind::name_test && prefix && same_text(test->string, prefix);
}

} // namespace

namespace {

// The document whose element index could not be had inside the current request scope. While it
// stays marked, xpath_usable_element_index answers NULL for it at once instead of asking again.
// Only the latest such document is remembered.
thread_local const MorvaneDocument* t_walking = nullptr;
// Nesting depth of live IndexRequestScope objects on this thread.
thread_local uint32_t t_scopes = 0; // the marker is only kept inside a scope

} // namespace

// A scope starts with no document marked, and its destructor restores the enclosing scope's mark.
// Nested evaluations therefore neither see nor disturb the outer evaluation's mark.
IndexRequestScope::IndexRequestScope() noexcept : saved_(t_walking) {
    t_walking = nullptr;
    ++t_scopes;
}

IndexRequestScope::~IndexRequestScope() {
    --t_scopes;
    t_walking = saved_;
}

const MorvaneDocument* xpath_walking_document() noexcept {
    return t_walking;
}

// Outside any scope, a missing index marks nothing and each call asks element_index_obtain again.
const ElementIndex* xpath_usable_element_index(MorvaneDocument* doc) noexcept {
    if (!doc || doc == t_walking) return nullptr;
    const ElementIndex* index = element_index_obtain(doc);
    if (!index && t_scopes) t_walking = doc;
    return index;
}

// The context's namespace set comes first, and an empty URI there counts as unbound. Besides that,
// only the prefix "xmlns" resolves: to the default namespace declared nearest to the context node.
// An empty prefix always gives NULL.
const char* xpath_resolve_prefix(XpathContext* ctx, std::string_view prefix) noexcept {
    if (!ctx || prefix.empty()) return nullptr;
    if (ctx->namespaces) {
        const char* uri = ns_set_lookup(ctx->namespaces, prefix);
        if (uri && *uri) return uri;
    }
    if (prefix != "xmlns" || !ctx->node) return nullptr;
    auto* n = static_cast<MorvaneNode*>(ctx->node);
    MorvaneElement* e = nullptr;
    // Picks the element whose declarations are in scope: the node itself, the document's root
    // element, the owner of an attribute or namespace node, or the parent of any other tree node.
    // Items have none.
    switch (item_kind(n)) {
    case NodeKind::element: e = static_cast<MorvaneElement*>(n); break;
    case NodeKind::document: e = node_doc(n) ? node_doc(n)->root : nullptr; break;
    case NodeKind::attribute: e = static_cast<AttributePseudoNode*>(ctx->node)->owner; break;
    case NodeKind::namespace_: e = static_cast<NamespacePseudoNode*>(ctx->node)->owner; break;
    case NodeKind::item: return nullptr;
    default: e = n->parent; break;
    }
    // Walks from that element up to the top. The first non-empty default declaration found wins;
    // declarations with an empty URI are passed over.
    for (; e; e = e->parent) {
        const std::size_t count = element_namespace_decl_count(e);
        for (std::size_t i = 0; i < count; ++i) {
            NamespaceDeclView d{};
            if (element_namespace_decl_at(e, i, &d) && !d.prefix && d.uri && *d.uri) return d.uri;
        }
    }
    return nullptr;
}

// A NULL node or test passes. Nodes other than elements can pass only kind tests. Name tests
// compare the element's name with test->local when set, else with test->string.
bool xpath_node_test(XpathContext* ctx, const void* node, const XpathAstNode* test) noexcept {
    if (!node || !test) return true;
    if (test->kind == AstKind::kind_test) return kind_test_passes(node, test);
    if (item_kind(node) != NodeKind::element) return false;
    auto* e = static_cast<MorvaneElement*>(const_cast<void*>(node));
    if (test->kind == AstKind::wildcard)
        return !test->prefix || element_prefix_matches(ctx, e, test->prefix);
    if (test->kind != AstKind::name_test || !test->string || !e->name) return false;
    const char* local = test->local ? test->local : test->string;
    if (std::strcmp(e->name, local) != 0) return false;
    if (test->prefix) return element_prefix_matches(ctx, e, test->prefix);
    // unprefixed names mean no namespace, or the default element namespace when one is set
    if (!e->doc || !e->doc->has_namespace_decls) return true;
    const char* own = element_namespace_uri(e);
    const char* dflt = ctx ? ctx->default_element_namespace : nullptr;
    // With a default element namespace in the context, an unprefixed test passes only elements in
    // that namespace; otherwise it passes only elements in no namespace.
    if (dflt && *dflt) return own && std::strcmp(own, dflt) == 0;
    return !own || !*own;
}

// Chooses a mode from the test wherever the test alone decides: all, none, text, comment, any
// element (unprefixed wildcard), or one element name with its length stored. Prefixed wildcards
// and processing-instruction tests leave mode_ as it was.
NodeMatcher::NodeMatcher(const XpathAstNode* test) noexcept : test_(test) {
    if (!test) {
        mode_ = Mode::all;
        return;
    }
    switch (test->kind) {
    case AstKind::kind_test:
        if (!test->string) mode_ = Mode::none;
        else if (std::strcmp(test->string, "node") == 0) mode_ = Mode::all;
        else if (std::strcmp(test->string, "text") == 0) mode_ = Mode::text;
        else if (std::strcmp(test->string, "comment") == 0) mode_ = Mode::comment;
        break; // processing instructions: the full test
    case AstKind::wildcard:
        if (!test->prefix) mode_ = Mode::elements;
        break;
    case AstKind::name_test:
        if (!test->string) {
            mode_ = Mode::none;
            break;
        }
        local_ = test->local ? test->local : test->string;
        length_ = static_cast<uint32_t>(std::strlen(local_));
        unprefixed_ = !test->prefix;
        mode_ = Mode::element_name;
        break;
    default: mode_ = Mode::none; break;
    }
}

// Attribute and namespace nodes answer with their owner element. Items, documents and doctypes
// have no parent. A tree node's parent link wins. Without one, a top-level node or the root
// element has the document node as parent, except a root that stands alone, which has none.
void* xpath_parent_of(const void* node) noexcept {
    if (!node) return nullptr;
    switch (item_kind(node)) {
    case NodeKind::attribute: return static_cast<const AttributePseudoNode*>(node)->owner;
    case NodeKind::namespace_: return static_cast<const NamespacePseudoNode*>(node)->owner;
    case NodeKind::item:
    case NodeKind::document:
    case NodeKind::doctype: return nullptr;
    default: break;
    }
    const auto* n = static_cast<const MorvaneNode*>(node);
    if (n->parent) return n->parent;
    MorvaneDocument* doc = node_doc(n);
    if (!doc || (doc->root_stands_alone && n == doc->root)) return nullptr;
    if ((n->state & kNodeTopLevel) || n == doc->root) return xpath_document_node(doc);
    return nullptr;
}

// An empty name or value is passed on as NULL.
AttributePseudoNode* attribute_pseudo_node_new(MorvaneAttribute* a, MorvaneElement* owner) noexcept {
    const char* value = attribute_read_value(a);
    return attribute_pseudo_new(a->name && *a->name ? a->name : nullptr,
                                value && *value ? value : nullptr, attribute_namespace_uri(a),
                                owner, a);
}

namespace {

// The positions [first, last] of the element index that lie below `root` (and `root` itself when
// `include_self`). false when the index cannot answer: none yet, a node outside the root's
// subtree, or a document with another top-level element.
bool index_range(const MorvaneNode* root, bool include_self, const ElementIndex** out,
                 uint64_t* first, uint64_t* last) noexcept {
    // Only the document node and elements can be answered from the index. A document with a
    // top-level element other than its root cannot, because the index covers only the root's tree.
    MorvaneDocument* doc = node_doc(root);
    if (!doc || !doc->root) return false;
    if (root->kind == NodeKind::document) {
        for (const MorvaneNode* t = top_first(doc); t; t = t->next)
            if (t->kind == NodeKind::element && t != doc->root) return false;
    } else if (root->kind != NodeKind::element) {
        return false;
    }
    const ElementIndex* index = xpath_usable_element_index(doc);
    if (!index) return false;
    // For the document node the range is the whole order list. With 5 elements it is [0, 4]. With
    // none it is first 1 and last 0, which the lower_bound and <= last loop in add_positions reads
    // as empty.
    if (root->kind == NodeKind::document) {
        *first = 0;
        *last = element_index_order(index).size(); // an empty range when there is no element
        if (*last)
            --*last;
        else
            *first = 1;
    } else {
        // For an element at position k, its subtree is [k, element_index_subtree_end(k)]. For
        // example, an element at 3 ending at 7 gives descendants [4, 7], or [3, 7] when the
        // element itself is included.
        uint64_t k = 0;
        if (!element_index_position(index, static_cast<const MorvaneElement*>(root), &k))
            return false;
        *first = include_self ? k : k + 1;
        *last = element_index_subtree_end(index, k);
    }
    *out = index;
    return true;
}

// True when every element the index lists under the test's local name passes the name test:
// an unprefixed name in a document without namespace declarations.
bool local_name_decides(const MorvaneDocument* doc, const XpathAstNode* test) noexcept {
    // An unprefixed name test only compares local names when the document declares no namespaces,
    // so the index's list for that name already holds exactly the passing elements and no
    // per-element test is needed.
    return test->kind == AstKind::name_test && !test->prefix && !doc->has_namespace_decls;
}

// The elements at the given ascending positions (of the test's local name) that lie in
// [first, last] and pass the test.
void add_positions(XpathContext* ctx, const MorvaneDocument* doc, const ElementIndex* index,
                   std::span<const uint64_t> hits, uint64_t first, uint64_t last,
                   const XpathAstNode* test, Sink& sink) noexcept {
    // `hits` is ascending. lower_bound skips to the first position at or after `first`, and the
    // loop stops past `last` or when the sink is full or failed.
    const std::span<MorvaneElement* const> order = element_index_order(index);
    const bool test_passed = local_name_decides(doc, test);
    for (auto it = std::lower_bound(hits.begin(), hits.end(), first);
         it != hits.end() && *it <= last && sink.more(); ++it) {
        MorvaneElement* e = order[*it];
        if (test_passed || xpath_node_test(ctx, e, test)) sink.add(e);
    }
}

// Name tests below a node answered from the document's element index: the elements of the
// tested local name inside the subtree, each then given the full test (its namespace). false
// when the index cannot answer; `out` is then unchanged.
bool indexed_descendants(XpathContext* ctx, const MorvaneNode* root, Sink& sink,
                         const XpathAstNode* test, std::string_view local,
                         bool include_self) noexcept {
    // Elements only: the name list of the index holds no text or other nodes, which suits a name
    // test.
    const ElementIndex* index = nullptr;
    uint64_t first = 0, last = 0;
    if (!index_range(root, include_self, &index, &first, &last)) return false;
    add_positions(ctx, node_doc(root), index, element_index_by_name(index, local), first, last, test,
                  sink);
    return true;
}

} // namespace

// Nodes a search that stops early walks before it asks the element index.
constexpr uint32_t kShortWalk = 64;

bool axis_descendants(XpathContext* ctx, const MorvaneNode* root, NodeSet* out,
                      const XpathAstNode* test, bool include_self, StepFilter* filter,
                      uint64_t limit) noexcept {
    // The sink carries the step filter, so predicates run as nodes are found and the limit counts
    // only survivors.
    Sink sink{out, true, ctx, filter, limit};
    const NodeMatcher match(test);
    // A search that stops early (at a position, or at whether anything is there) in a small
    // subtree is answered by walking it: the index would first search for the subtree's place.
    if (limit && !filter && root->kind == NodeKind::element) {
        // Walks at most kShortWalk nodes after the root. For example, with limit 1 and no match
        // among the first 64 nodes of a large subtree, the walk gives up, `out` is cut back to
        // `start`, and the search begins again through the index.
        const uint64_t start = out->count;
        if (include_self && match.passes(ctx, root)) sink.add(root);
        uint32_t budget = kShortWalk;
        const MorvaneNode* n = tree_next_in_subtree(root, root);
        for (; n && sink.more() && budget; n = tree_next_in_subtree(n, root), --budget)
            if (match.passes(ctx, n)) sink.add(n);
        if (!sink.ok) return false;
        // Done when the subtree was walked to its end or the limit was reached within the budget.
        if (!n || !sink.more()) return true;
        out->count = start; // a large subtree: start again below
    }
    // Only name tests use the index. When it cannot answer, the search falls through to a full
    // walk.
    if (test && test->kind == AstKind::name_test && test->string) {
        const std::string_view local(test->local ? test->local : test->string);
        if (indexed_descendants(ctx, root, sink, test, local, include_self)) return sink.ok;
    }
    // The root comes first, which keeps the results in document order.
    if (include_self && match.passes(ctx, root)) sink.add(root);
    return match.with_test([&](auto passes) {
        // The document node has no child links of its own, so each top-level node and its subtree
        // are walked in turn, each walk bounded to that top-level node.
        if (root->kind == NodeKind::document) {
            for (const MorvaneNode* t = top_first(node_doc(root)); t && sink.more(); t = t->next)
                for (const MorvaneNode* n = t; n && sink.more(); n = tree_next_in_subtree(n, t))
                    if (passes(ctx, n)) sink.add(n);
            return sink.ok;
        }
        // Text, comment and other leaf nodes have no descendants.
        if (root->kind != NodeKind::element) return sink.ok;
        for (const MorvaneNode* n = tree_next_in_subtree(root, root); n && sink.more();
             n = tree_next_in_subtree(n, root))
            if (passes(ctx, n)) sink.add(n);
        return sink.ok;
    });
}

// Returns 1 when the index answered, 0 when it cannot (the caller must walk instead), and -1 on
// failure. Answering needs a name test, a non-empty input made only of elements of one document,
// and a usable index. An element of the tested name is selected once when an input lies in its
// subtree, and results come in index order.
int axis_ancestors_of_elements(XpathContext* ctx, const NodeSet* input, bool include_self,
                               const XpathAstNode* test, NodeSet* out) noexcept {
    if (!test || test->kind != AstKind::name_test || !test->string || input->count == 0) return 0;
    MorvaneDocument* doc = nullptr;
    for (uint64_t i = 0; i < input->count; ++i) {
        const void* n = input->items[i];
        if (item_kind(n) != NodeKind::element) return 0;
        const MorvaneDocument* d = node_doc(static_cast<const MorvaneNode*>(n));
        if (!d || (doc && d != doc)) return 0;
        doc = const_cast<MorvaneDocument*>(d);
    }
    const ElementIndex* index = xpath_usable_element_index(doc);
    if (!index) return 0;
    try {
        // The inputs' positions. Inputs usually come in document order and share one name
        // ("//keyword/ancestor::x"): the next one is then found a few entries further on in
        // the index's list of that name, without a search over every element.
        Vector<uint64_t> at;
        at.reserve(input->count);
        bool ascending = true;
        const auto* first = static_cast<const MorvaneElement*>(input->items[0]);
        const std::string_view shared(first->name ? first->name : "", first->name_length);
        const std::span<const uint64_t> named = element_index_by_name(index, shared);
        const std::span<MorvaneElement* const> order = element_index_order(index);
        uint64_t cursor = 0; // into `named`
        for (uint64_t i = 0; i < input->count; ++i) {
            const auto* e = static_cast<const MorvaneElement*>(input->items[i]);
            uint64_t k = 0;
            bool found = false;
            // Looks at most 32 entries ahead of the cursor in the shared name's list. On a miss,
            // the position comes from a full lookup, and the cursor is moved just past that
            // position when the element carries the shared name.
            for (uint64_t c = cursor; c < named.size() && c < cursor + 32; ++c) {
                if (order[named[c]] == e) {
                    k = named[c];
                    cursor = c + 1;
                    found = true;
                    break;
                }
            }
            if (!found) {
                if (!element_index_position(index, e, &k)) return 0;
                const auto it = std::lower_bound(named.begin(), named.end(), k);
                if (it != named.end() && *it == k)
                    cursor = static_cast<uint64_t>(it - named.begin()) + 1;
            }
            // lower_bound below needs `at` sorted, so the list is sorted only when an input came
            // out of order.
            if (!at.empty() && k < at.back()) ascending = false;
            at.push_back(k);
        }
        if (!ascending) std::sort(at.begin(), at.end());
        // an element of the tested name is selected when an input lies inside its subtree
        const bool test_passed = local_name_decides(doc, test);
        Sink sink{out};
        for (uint64_t j : element_index_by_name(index, test->local ? test->local : test->string)) {
            // For example, inputs at 10 and 40 select an x at 5 whose subtree ends at 12, but not
            // an x at 20 ending at 30. With include_self, an input that is itself an x selects
            // itself.
            const uint64_t lo = include_self ? j : j + 1;
            const auto it = std::lower_bound(at.begin(), at.end(), lo);
            if (it == at.end() || *it > element_index_subtree_end(index, j)) continue;
            if (test_passed || xpath_node_test(ctx, order[j], test)) sink.add(order[j]);
            if (!sink.ok) return -1;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Document order after the node, leaving out its descendants. For an attribute or namespace node
// the walk starts at its owner without skipping, so the owner's content counts as following. A
// detached start or any other kind gives nothing.
bool axis_following(XpathContext* ctx, const void* node, NodeSet* out, const XpathAstNode* test,
                    uint64_t limit) noexcept {
    Sink sink{out};
    sink.limit = limit;
    const MorvaneNode* start;
    bool skip = true;
    if (is_tree_node(node)) {
        start = static_cast<const MorvaneNode*>(node);
    } else if (item_kind(node) == NodeKind::attribute || item_kind(node) == NodeKind::namespace_) {
        start = static_cast<const MorvaneNode*>(xpath_parent_of(node)); // its owner's content follows it
        skip = false;
    } else {
        return true;
    }
    if (!start) return true;
    const NodeMatcher match(test);
    for (const MorvaneNode* n = doc_next(start, skip); n && sink.more(); n = doc_next(n, false))
        if (match.passes(ctx, n)) sink.add(n);
    return sink.ok;
}

// Walks in reverse document order: from the previous sibling down to its deepest last descendant,
// else up to the parent. Parents that are ancestors of the start are skipped, as the axis excludes
// them. For example, in <a><b/><c/></a> starting at c, the walk adds b, then reaches a, which is
// skipped. The walk ends when a top-level node has no previous sibling.
bool axis_preceding(XpathContext* ctx, const void* node, NodeSet* out, const XpathAstNode* test,
                    uint64_t limit) noexcept {
    Sink sink{out};
    sink.limit = limit;
    const MorvaneNode* cur;
    if (is_tree_node(node))
        cur = static_cast<const MorvaneNode*>(node);
    else if (item_kind(node) == NodeKind::attribute || item_kind(node) == NodeKind::namespace_)
        cur = static_cast<const MorvaneNode*>(xpath_parent_of(node));
    else
        return true;
    if (!cur) return true;
    // reverse document order; the ancestors met on the way are skipped
    const NodeMatcher match(test);
    const MorvaneNode* next_ancestor = cur->parent;
    while (sink.more()) {
        if (const MorvaneNode* before = node_prev(cur)) {
            cur = before;
            while (const MorvaneElement* e = as_element(cur)) {
                const MorvaneNode* last = element_last_child(e);
                if (!last) break;
                cur = last;
            }
        } else {
            cur = cur->parent;
            if (!cur) break;
            if (cur == next_ancestor) {
                next_ancestor = cur->parent;
                continue;
            }
        }
        if (match.passes(ctx, cur)) sink.add(cur);
    }
    return sink.ok;
}

bool axis_attributes(XpathContext* ctx, MorvaneElement* e, NodeSet* out,
                     const XpathAstNode* test) noexcept {
    // The walk stops after attribute_count records even if the chain goes on, and skips records
    // that are not items or have no name.
    uint32_t left = e->attribute_count;
    for (MorvaneAttribute* a = e->first_attribute; a && left; a = a->next, --left) {
        if (!is_item_pointer(a) || !a->name) continue;
        // namespace declarations are not attributes (XPath 1.0 section 5.3)
        if (is_xmlns_attribute_name(a->name)) continue;
        if (!attribute_test_passes(ctx, a, test)) continue;
        // Each passing attribute gets a new pseudo node. The set owns it once appended; on a
        // failed append it is freed here. After a false return, pseudo nodes already in `out` are
        // left for the owner of the set to free.
        AttributePseudoNode* p = attribute_pseudo_node_new(a, e);
        if (!p) return false;
        if (!nodeset_append(out, p)) {
            xpath_record_free(p);
            return false;
        }
    }
    return true;
}

bool axis_namespaces(MorvaneElement* e, NodeSet* out, const XpathAstNode* test) noexcept {
    // Prefixes already met, nearest element first; NULL stands for the default namespace. Only the
    // first declaration of each prefix makes a node, so inner declarations hide outer ones.
    Vector<const char*> seen;
    bool xml_seen = false;
    const uint64_t first = out->count;
    try {
        for (MorvaneElement* at = e; at; at = at->parent) {
            const std::size_t count = element_namespace_decl_count(at);
            for (std::size_t i = 0; i < count; ++i) {
                NamespaceDeclView d{};
                if (!element_namespace_decl_at(at, i, &d) || !d.uri) continue;
                bool dup = false;
                for (const char* s : seen)
                    if ((!s && !d.prefix) || (s && d.prefix && std::strcmp(s, d.prefix) == 0)) dup = true;
                if (dup) continue;
                seen.push_back(d.prefix);
                if (d.prefix && std::strcmp(d.prefix, "xml") == 0) xml_seen = true;
                // an undeclared default namespace leaves no node
                if (!d.prefix && !*d.uri) continue;
                if (!namespace_test_passes(d.prefix, test)) continue;
                // Every node's owner is `e`, the element asked about, not the ancestor that
                // declared it.
                NamespacePseudoNode* p = namespace_pseudo_new(d.prefix, d.uri, e);
                if (!p) return false;
                if (!nodeset_append(out, p)) {
                    xpath_record_free(p);
                    return false;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!xml_seen && namespace_test_passes("xml", test)) {
        NamespacePseudoNode* p = namespace_pseudo_new("xml", kXmlNamespace, e);
        if (!p) return false;
        if (!nodeset_append(out, p)) {
            xpath_record_free(p);
            return false;
        }
    }
    // Collection ran from inner to outer, with xml last, so the set's new part is reversed. For
    // example, <a xmlns:p="P"><b xmlns:q="Q"/></a> from b collects q, p, xml and returns xml, p,
    // q.
    reverse_from(out, first);
    return true;
}

// Returns a new set, empty for a NULL node. On failure it frees the partial set and returns NULL.
NodeSet* xpath_axis_eval(XpathContext* ctx, void* node, Axis axis, const XpathAstNode* test,
                         uint64_t limit) noexcept {
    NodeSet* out = nodeset_new();
    if (!out) return nullptr;
    if (!node) return out;
    Sink sink{out};
    sink.limit = limit;
    const NodeKind kind = item_kind(node);
    const NodeMatcher match(test);
    switch (axis) {
    case Axis::self:
        if (match.passes(ctx, node)) sink.add(node);
        break;
    case Axis::child: {
        MorvaneNode* c = nullptr;
        // Only elements and the document node have children.
        if (kind == NodeKind::element)
            c = static_cast<MorvaneElement*>(node)->first_child;
        else if (kind == NodeKind::document)
            c = top_first(node_doc(static_cast<MorvaneNode*>(node)));
        match.with_test([&](auto passes) {
            for (; c && sink.more(); c = c->next)
                if (passes(ctx, c)) sink.add(c);
            return true;
        });
        break;
    }
    case Axis::descendant:
    case Axis::descendant_or_self:
        if (kind == NodeKind::element || kind == NodeKind::document) {
            sink.ok = axis_descendants(ctx, static_cast<MorvaneNode*>(node), out, test,
                                       axis == Axis::descendant_or_self, nullptr, limit);
        } else if (axis == Axis::descendant_or_self && match.passes(ctx, node)) {
            sink.add(node);
        }
        break;
    case Axis::parent:
        if (void* p = xpath_parent_of(node); p && match.passes(ctx, p)) sink.add(p);
        break;
    case Axis::ancestor:
    case Axis::ancestor_or_self:
        if (axis == Axis::ancestor_or_self && match.passes(ctx, node)) sink.add(node);
        // Ancestors come nearest first, in reverse document order, up to and including the
        // document node when one is reached.
        for (void* p = xpath_parent_of(node); p && sink.more(); p = xpath_parent_of(p))
            if (match.passes(ctx, p)) sink.add(p);
        break;
    case Axis::following_sibling:
    case Axis::preceding_sibling:
        if (is_tree_node(node)) {
            auto* n = static_cast<MorvaneNode*>(node);
            // a detached node has no siblings
            if (!n->parent && !xpath_parent_of(n)) break;
            const bool fwd = axis == Axis::following_sibling;
            for (MorvaneNode* s = fwd ? n->next : node_prev(n); s && sink.more();
                 s = fwd ? s->next : node_prev(s))
                if (match.passes(ctx, s)) sink.add(s);
        }
        break;
    case Axis::following:
        sink.ok = axis_following(ctx, node, out, test, limit);
        break;
    case Axis::preceding:
        sink.ok = axis_preceding(ctx, node, out, test, limit);
        break;
    case Axis::attribute:
        if (kind == NodeKind::element) {
            // Set before the walk, so nodeset_free below also frees the pseudo nodes made before a
            // failure.
            out->owns_attributes = 1;
            sink.ok = axis_attributes(ctx, static_cast<MorvaneElement*>(node), out, test);
        }
        break;
    case Axis::namespace_:
        if (kind == NodeKind::element) {
            out->owns_namespaces = 1;
            sink.ok = axis_namespaces(static_cast<MorvaneElement*>(node), out, test);
        }
        break;
    }
    // Any road that failed, whether an append, a predicate or an allocation, discards the whole
    // answer.
    if (!sink.ok) {
        nodeset_free(out);
        return nullptr;
    }
    return out;
}

} // namespace morvane::xpath

// The thirteen axes (XPath 1.0 section 2.2) and node tests. Every axis walks iteratively, so
// the depth of the tree never reaches the stack. Results are in axis order: reverse axes
// (ancestor, ancestor-or-self, preceding, preceding-sibling) run nearest first.
#pragma once

#include <cstring>
#include <string_view>

#include "core/dom/document.h"
#include "xpath/eval/context.h"

namespace morvane {
class ElementIndex;
}

namespace morvane::xpath {

// The nodes on `axis` from `node` (any node-set item) that pass `test` (NULL passes all), as
// a new set; attribute and namespace records are made here and the set owns them. NULL only
// when memory runs out. A `limit` above 0 stops the walk once that many nodes are in the set
// (the first ones in axis order), so that a positional step need not build the whole axis.
NodeSet* xpath_axis_eval(XpathContext* ctx, void* node, Axis axis, const XpathAstNode* test,
                         uint64_t limit = 0) noexcept;

// Predicates that a descendant walk applies as it collects, so that a large selection is never
// held whole: a node is kept when every predicate holds at it. Only for predicates that cannot
// see positions (each is evaluated with position and size 1); the walk leaves the context's
// node, position and size changed. `failed` tells that one failed (message in the context).
struct StepFilter {
    XpathAstNode* const* predicates;
    uint64_t count;
    bool failed;
};

// The single axes, appending to `out`; false when memory ran out (or a filter failed).
// A `limit` above 0 stops the walk once the set holds that many nodes.
[[nodiscard]] bool axis_descendants(XpathContext* ctx, const MorvaneNode* root, NodeSet* out,
                                    const XpathAstNode* test, bool include_self,
                                    StepFilter* filter = nullptr, uint64_t limit = 0) noexcept;
// The ancestors (and the inputs themselves when `include_self`) of a set of elements that pass
// a name test, once each and in document order, read from the document's element index: an
// element of the tested name is selected when an input lies inside its subtree. 1 when
// answered, 0 when the index cannot answer (other items, several documents, no index yet;
// nothing appended), -1 when memory ran out.
[[nodiscard]] int axis_ancestors_of_elements(XpathContext* ctx, const NodeSet* input,
                                             bool include_self, const XpathAstNode* test,
                                             NodeSet* out) noexcept;
[[nodiscard]] bool axis_following(XpathContext* ctx, const void* node, NodeSet* out,
                                  const XpathAstNode* test, uint64_t limit = 0) noexcept;
[[nodiscard]] bool axis_preceding(XpathContext* ctx, const void* node, NodeSet* out,
                                  const XpathAstNode* test, uint64_t limit = 0) noexcept;
[[nodiscard]] bool axis_attributes(XpathContext* ctx, MorvaneElement* e, NodeSet* out,
                                   const XpathAstNode* test) noexcept;
[[nodiscard]] bool axis_namespaces(MorvaneElement* e, NodeSet* out,
                                   const XpathAstNode* test) noexcept;

// A pseudo-node standing for one attribute of `owner`; NULL without memory.
AttributePseudoNode* attribute_pseudo_node_new(MorvaneAttribute* a, MorvaneElement* owner) noexcept;

// The parent of any item: an element's or leaf's parent element, the document node for
// top-level nodes, the owner of an attribute or namespace node; NULL for the document node,
// detached nodes, an element made by an element constructor and atomic items.
void* xpath_parent_of(const void* node) noexcept;

// The element index an evaluation may read for `doc`, or NULL: walk the tree. One evaluation
// makes one request per document: once a request found no index (the document's first
// evaluation), the rest of that evaluation walks too, in both evaluators, so a document evaluated
// once never pays for building one. The marker lives for an IndexRequestScope.
const ElementIndex* xpath_usable_element_index(MorvaneDocument* doc) noexcept;
// The document whose request found no index in the current evaluation on this thread, or NULL.
const MorvaneDocument* xpath_walking_document() noexcept;
// One evaluation's span for the marker above; nested scopes (a callback evaluating another
// expression) start afresh and give the enclosing one's marker back.
class IndexRequestScope {
public:
    IndexRequestScope() noexcept;
    ~IndexRequestScope();
    IndexRequestScope(const IndexRequestScope&) = delete;
    IndexRequestScope& operator=(const IndexRequestScope&) = delete;

private:
    const MorvaneDocument* saved_;
};

// Whether a node passes a node test whose principal node kind is element; NULL test passes.
bool xpath_node_test(XpathContext* ctx, const void* node, const XpathAstNode* test) noexcept;

// A node test read once for a walk over many nodes: what it selects (a kind, elements, elements
// of a local name with that name's length) is taken from the test up front, so most nodes are
// decided by their kind and name length without reading the test again. Gives the same answer
// as xpath_node_test.
class NodeMatcher {
public:
    explicit NodeMatcher(const XpathAstNode* test) noexcept;
    bool passes(XpathContext* ctx, const void* node) const noexcept {
        const NodeKind kind = item_kind(node);
        switch (mode_) {
        case Mode::all: return true;
        case Mode::text: return kind == NodeKind::text || kind == NodeKind::cdata;
        case Mode::comment: return kind == NodeKind::comment;
        case Mode::elements: return kind == NodeKind::element;
        case Mode::element_name:
            return kind == NodeKind::element &&
                   element_passes(ctx, static_cast<const MorvaneElement*>(node));
        case Mode::none: return false;
        case Mode::other: break;
        }
        return xpath_node_test(ctx, node, test_);
    }
    // Calls fn(test) with a callable test(ctx, node) that gives passes(ctx, node), made for this
    // test's kind, so that a walk over many nodes is compiled once per kind; returns what fn does.
    template <class Fn> decltype(auto) with_test(Fn&& fn) const {
        switch (mode_) {
        case Mode::element_name:
            return fn([this](XpathContext* ctx, const void* n) {
                return item_kind(n) == NodeKind::element &&
                       element_passes(ctx, static_cast<const MorvaneElement*>(n));
            });
        case Mode::elements:
            return fn([](XpathContext*, const void* n) { return item_kind(n) == NodeKind::element; });
        case Mode::text:
            return fn([](XpathContext*, const void* n) {
                const NodeKind k = item_kind(n);
                return k == NodeKind::text || k == NodeKind::cdata;
            });
        default:
            return fn([this](XpathContext* ctx, const void* n) { return passes(ctx, n); });
        }
    }
    // Whether only elements can pass.
    bool elements_only() const noexcept {
        return mode_ == Mode::elements || mode_ == Mode::element_name || mode_ == Mode::none;
    }
    // The local name an element must have (empty when any passes, or for other tests).
    std::string_view local() const noexcept {
        return mode_ == Mode::element_name ? std::string_view(local_, length_) : std::string_view();
    }

private:
    enum class Mode : uint8_t { all, text, comment, elements, element_name, none, other };
    bool element_passes(XpathContext* ctx, const MorvaneElement* e) const noexcept {
        if (e->name_length != length_ || !e->name || std::memcmp(e->name, local_, length_) != 0)
            return false;
        // an unprefixed name outside every namespace decides alone
        if (unprefixed_ && e->doc && !e->doc->has_namespace_decls) return true;
        return xpath_node_test(ctx, e, test_);
    }
    const XpathAstNode* test_;
    const char* local_ = nullptr;
    uint32_t length_ = 0;
    Mode mode_ = Mode::other;
    bool unprefixed_ = false;
};

// The URI bound to a prefix: the context's namespace set, else for "xmlns" the default
// namespace in scope at the context node; NULL when none.
const char* xpath_resolve_prefix(XpathContext* ctx, std::string_view prefix) noexcept;

} // namespace morvane::xpath

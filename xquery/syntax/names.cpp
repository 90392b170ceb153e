// Name tests of a compiled expression against the namespaces in scope where they stand: the
// declarations of the enclosing direct elements (nearest first), then the prolog's, then the
// predeclared prefixes. A prefix bound by an element to another namespace than the prolog's is
// renamed to a prefix of the query's own, bound for the run; an undeclared one refuses the query.
#include <cstdio>

#include "core/runtime/thread_state.h"
#include "xquery/syntax/query.h"

namespace morvane::xquery {

namespace {

using xpath::AstKind;
using xpath::Axis;
using xpath::Op;

struct ScopeBinding {
    std::string_view prefix; // empty: the default element namespace
    std::string_view uri;
};

bool predeclared(std::string_view prefix) noexcept {
    static constexpr std::string_view kPrefixes[] = {"xml", "xs",  "xsi",   "fn", "local",
                                                     "math", "map", "array", "err"};
    for (std::string_view p : kPrefixes)
        if (p == prefix) return true;
    return false;
}

class NameResolver {
public:
    explicit NameResolver(MorvaneXquery& root) noexcept : root_(root) {}

    // false with the reason as the thread's last error. Recurses once per level of the tree,
    // which the XPath parser bounds.
    bool walk(XpathAstNode* n) {
        if (!n) return true;
        const size_t mark = scope_.size();
        if (is_op(n, Op::element)) declarations_of(n);
        bool ok = true;
        if (n->kind == AstKind::step && n->count > 0)
            ok = test(n->children[0], n->axis != Axis::attribute && n->axis != Axis::namespace_);
        for (uint64_t i = 0; i < n->count && ok; ++i) ok = walk(n->children[i]);
        scope_.resize(mark);
        return ok;
    }

private:
    MorvaneXquery& root_;
    Vector<ScopeBinding> scope_;

    // The xmlns attributes the rewriter wrote at the head of an element constructor.
    void declarations_of(const XpathAstNode* element) {
        for (uint64_t i = 0; i < element->count; ++i) {
            const XpathAstNode* c = element->children[i];
            if (is_op(c, Op::sequence)) {
                for (uint64_t k = 0; k < c->count; ++k) declaration(c->children[k]);
            } else {
                declaration(c);
            }
        }
    }
    void declaration(const XpathAstNode* a) {
        if (!is_op(a, Op::attribute) || !a->string || a->count != 1 || !a->children[0] ||
            a->children[0]->kind != AstKind::string)
            return;
        const std::string_view name(a->string);
        if (name != "xmlns" && name.substr(0, 6) != "xmlns:") return;
        const char* uri = a->children[0]->string ? a->children[0]->string : "";
        scope_.push_back({name.size() > 5 ? name.substr(6) : std::string_view{}, uri});
    }

    const char* prolog_uri(std::string_view prefix) const noexcept {
        for (const PrologDecl& d : root_.prolog) {
            if (prefix.empty() && d.kind == DeclKind::default_element_namespace)
                return d.uri ? d.uri.text : "";
            if (!prefix.empty() && d.kind == DeclKind::namespace_decl && d.name &&
                prefix == d.name.text)
                return d.uri ? d.uri.text : "";
        }
        return nullptr;
    }
    const ScopeBinding* in_scope(std::string_view prefix) const noexcept {
        for (size_t i = scope_.size(); i-- > 0;)
            if (scope_[i].prefix == prefix) return &scope_[i];
        return nullptr;
    }

    // The query's own prefix for `uri`, made on first use.
    const char* own_prefix(std::string_view uri) {
        for (const auto& [prefix, bound] : root_.element_namespaces)
            if (uri == bound.text) return prefix.text;
        Name prefix, bound;
        char made[40];
        std::snprintf(made, sizeof made, "xq-element-ns-%zu", root_.element_namespaces.size());
        prefix.text = heap_strdup(made);
        bound.text = heap_strdup(uri);
        if (!prefix.text || !bound.text) throw std::bad_alloc();
        root_.element_namespaces.emplace_back(std::move(prefix), std::move(bound));
        return root_.element_namespaces.back().first.text;
    }
    void rename(XpathAstNode* t, std::string_view uri) {
        char* copy = heap_strdup(own_prefix(uri));
        if (!copy) throw std::bad_alloc();
        heap_free(t->prefix);
        t->prefix = copy;
    }

    bool test(XpathAstNode* t, bool element_axis) {
        if (!t || (t->kind != AstKind::name_test && t->kind != AstKind::wildcard)) return true;
        if (!t->prefix) {
            // XQuery 3.1 section 3.9.1.2: an element's default namespace reaches the unprefixed
            // element names inside it
            if (!element_axis || t->kind != AstKind::name_test) return true;
            const ScopeBinding* b = in_scope({});
            if (!b || b->uri.empty()) return true;
            const char* prolog = prolog_uri({});
            if (prolog && b->uri == prolog) return true;
            rename(t, b->uri);
            return true;
        }
        const std::string_view prefix(t->prefix);
        if (const ScopeBinding* b = in_scope(prefix)) {
            const char* prolog = prolog_uri(prefix);
            if (!prolog || b->uri != prolog) rename(t, b->uri);
            return true;
        }
        if (prolog_uri(prefix) || predeclared(prefix)) return true;
        set_last_errorf("XPST0081: the prefix '%s' of the name test %s is not declared", t->prefix,
                        t->string ? t->string : t->prefix);
        return false;
    }
};

} // namespace

bool xquery_resolve_name_tests(XpathAstNode* tree, MorvaneXquery& root) {
    NameResolver resolver(root);
    return resolver.walk(tree);
}

} // namespace morvane::xquery

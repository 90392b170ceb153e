// The core node functions: local-name, namespace-uri and name (XPath 1.0 section 4.1), id
// with its tree search, and lang (section 4.3).
#include <cstring>
#include <new>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/namespaces.h"
#include "parse/dtd/dtd.h"
#include "xpath/eval/axes.h"
#include "xpath/functions/core_functions.h"
#include "xpath/functions/core_support.h"
#include "xpath/functions/id_lookup.h"
#include "xpath/values/convert.h"

namespace morvane::xpath {

namespace {

// Copies the text into a new string result, since name texts are borrowed from nodes. When the
// copy fails, the function's out-of-memory message is recorded.
Result* text_result(XpathContext* ctx, std::string_view text, const char* function) noexcept {
    Result* r = xpath_result_string_copy(text);
    return r ? r : core_out_of_memory(ctx, function);
}

// Keeps what follows the last colon, so "a:b" gives "b", and a name without a colon is returned
// whole.
std::string_view after_colon(std::string_view name) noexcept {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view or_empty(const char* s) noexcept {
    return s ? std::string_view(s) : std::string_view();
}

enum class NamePart { local, qualified, uri };

// The answer of one name function for one node (borrowed text).
std::string_view name_of(const void* node, NamePart part) noexcept {
    // Returned views point into the node's own strings. A NULL node, a pointer that is not an
    // item, or a kind without a name (text, comment, document) gives the empty text.
    if (!node || !is_item_pointer(node)) return {};
    switch (item_kind(node)) {
    case NodeKind::element: {
        auto* e = static_cast<MorvaneElement*>(const_cast<void*>(node));
        if (part == NamePart::uri) return or_empty(element_namespace_uri(e));
        if (part == NamePart::local) return after_colon(or_empty(e->name));
        return or_empty(e->name); // the prefixed form is joined by the caller
    }
    case NodeKind::attribute: {
        const auto* a = static_cast<const AttributePseudoNode*>(node);
        if (part == NamePart::uri) return or_empty(a->namespace_uri);
        if (part == NamePart::local) return after_colon(or_empty(a->name));
        return or_empty(a->name);
    }
    case NodeKind::namespace_: {
        // the expanded-name of a namespace node is its prefix, in no namespace
        if (part == NamePart::uri) return {};
        return or_empty(static_cast<const NamespacePseudoNode*>(node)->prefix);
    }
    case NodeKind::pi: {
        // A processing instruction's name is its target, with no namespace.
        if (part == NamePart::uri) return {};
        const auto* p = static_cast<const PiNode*>(node);
        return part == NamePart::local ? after_colon(or_empty(p->target)) : or_empty(p->target);
    }
    default:
        return {};
    }
}

Result* name_function(XpathContext* ctx, XpathAstNode* const* args, uint64_t n, NamePart part,
                      const char* function) noexcept {
    // With no argument the context node is used. With one argument, only the first item of the
    // evaluated value counts, and an empty value gives the empty string.
    if (n > 1) return xpath_fail(ctx, "%s() requires 0 or 1 argument", function);
    Result* arg = nullptr;
    const void* node = ctx->node;
    if (n == 1) {
        arg = core_eval_arg(ctx, args[0]);
        if (!arg) return nullptr;
        node = core_item_count(arg) ? arg->nodes->items[0] : nullptr;
    }
    // The guard keeps the argument's node-set alive until the name has been copied into the
    // result, because `name` borrows text from a node that set may hold.
    ResultGuard held(arg);
    const std::string_view name = name_of(node, part);
    if (part == NamePart::qualified && node && is_item_pointer(node) &&
        item_kind(node) == NodeKind::element) {
        const auto* e = static_cast<const MorvaneElement*>(node);
        // For a prefixed element, the qualified name is built as prefix, colon, then the element's
        // stored name. For prefix "h" and name "p", that is 4 bytes, "h:p" and the terminator.
        if (element_has_prefix(e)) {
            const std::string_view prefix(element_prefix(e));
            char* joined = static_cast<char*>(heap_alloc(prefix.size() + name.size() + 2));
            if (!joined) return core_out_of_memory(ctx, function);
            std::memcpy(joined, prefix.data(), prefix.size());
            joined[prefix.size()] = ':';
            std::memcpy(joined + prefix.size() + 1, name.data(), name.size());
            joined[prefix.size() + 1 + name.size()] = '\0';
            Result* r = xpath_result_string_owned(joined);
            return r ? r : core_out_of_memory(ctx, function);
        }
    }
    return text_result(ctx, name, function);
}

// ---- id ---------------------------------------------------------------------------------------

bool id_space(char c) noexcept {
    // The four XML whitespace characters that separate ID tokens.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct ViewHash {
    std::size_t operator()(std::string_view s) const noexcept {
        // 64-bit FNV-1a over the view's bytes. The set holds views into the texts fn_id owns, so
        // those texts must outlive the set.
        std::size_t h = 14695981039346656037ull;
        for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return h;
    }
};
using TokenSet = HashSet<std::string_view, ViewHash>;

// Next element after `e` in pre-order within the subtree of `root`, elements only.
MorvaneElement* next_element(const MorvaneElement* e, const MorvaneElement* root) noexcept {
    // A first child comes first. Otherwise the walk climbs from e toward root and takes the first
    // next sibling found. Stopping at root keeps the walk inside the subtree, and root itself
    // yields no sibling, so the walk ends there.
    if (MorvaneElement* c = tree_first_element_child(e)) return c;
    for (const MorvaneNode* n = e; n && n != root; n = n->parent)
        if (MorvaneElement* s = tree_next_element_sibling(n)) return s;
    return nullptr;
}

// Whether the attribute `name` of element `e` is an ID: "id" and "xml:id" always are, any
// other attribute when the document's DTD declares it with the type ID.
bool is_id_attribute(const MorvaneDocument* doc, const MorvaneElement* e, std::string_view name,
                     String* scratch) {
    // Any other name is checked against the DTD, looked up by the element's qualified name. For a
    // prefixed element, that name is built in scratch, which the caller reuses across calls.
    if (name == "id" || name == "xml:id") return true;
    if (!doc || !doc->dtd) return false;
    std::string_view element(e->name ? e->name : "");
    if (element_has_prefix(e)) {
        scratch->assign(element_prefix(e));
        scratch->push_back(':');
        scratch->append(element);
        element = std::string_view(*scratch);
    }
    const dtd::AttributeDecl* d = dtd::dtd_find_attribute_decl(doc->dtd, element, name);
    return d && d->type && std::strcmp(d->type, "ID") == 0;
}

// The document whose IDs id() searches: the context node's.
MorvaneDocument* id_document(const XpathContext* ctx) noexcept {
    return xpath_item_document(ctx, ctx->node);
}

// Appends to `out`, in document order and once each, every element of the subtree of `root`
// that carries an ID attribute whose value is one of `tokens`. false when memory ran out.
bool id_collect_elements(MorvaneDocument* doc, MorvaneElement* root, const TokenSet& tokens,
                         NodeSet* out) noexcept {
    try {
        String scratch;
        for (MorvaneElement* e = root; e; e = next_element(e, root)) {
            // The attribute count bounds the walk as well as the NULL link. Attributes with no
            // name are skipped.
            uint32_t left = e->attribute_count;
            for (MorvaneAttribute* a = e->first_attribute; a && left; a = a->next, --left) {
                if (!a->name || !*a->name) continue;
                // The cheap token lookup comes before the DTD check, so the check runs only for
                // attributes whose value is one of the wanted tokens.
                if (!tokens.count(std::string_view(attribute_read_value(a)))) continue;
                if (!is_id_attribute(doc, e, a->name, &scratch)) continue;
                if (!nodeset_append(out, e)) return false;
                // Leaving after the first matching ID attribute adds the element only once. The
                // pre-order walk keeps the elements in document order.
                break; // listed once
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace

MorvaneElement* element_with_id(MorvaneDocument* doc, std::string_view value) noexcept {
    // Returns the first element in document order that has an ID attribute with exactly this
    // value. An empty value, a missing document or root, or running out of memory all give NULL.
    if (!doc || !doc->root || value.empty()) return nullptr;
    try {
        String scratch;
        for (MorvaneElement* e = doc->root; e; e = next_element(e, doc->root)) {
            uint32_t left = e->attribute_count;
            for (MorvaneAttribute* a = e->first_attribute; a && left; a = a->next, --left) {
                if (!a->name || !*a->name) continue;
                if (std::string_view(attribute_read_value(a)) != value) continue;
                if (is_id_attribute(doc, e, a->name, &scratch)) return e;
            }
        }
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

Result* fn_local_name(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return name_function(ctx, args, n, NamePart::local, "local-name");
}

Result* fn_namespace_uri(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return name_function(ctx, args, n, NamePart::uri, "namespace-uri");
}

Result* fn_name(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return name_function(ctx, args, n, NamePart::qualified, "name");
}

Result* fn_id(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n != 1) return xpath_fail(ctx, "id() requires exactly 1 argument");
    ResultGuard arg(core_eval_arg(ctx, args[0]));
    if (!arg) return nullptr;
    // every node of a node-set gives its tokens (XPath 1.0 section 4.1)
    Vector<char*> texts;
    // Frees every copied text on each return path, including those inside the try block.
    struct Release {
        Vector<char*>& v;
        ~Release() {
            for (char* t : v) heap_free(t);
        }
    } release{texts};
    NodeSet* found = nullptr;
    try {
        // Each node of a node-set gives its string value. Any other value is converted once to a
        // string.
        if (arg->type == ResultType::nodeset) {
            const uint64_t count = core_item_count(arg.get());
            texts.reserve(count);
            for (uint64_t i = 0; i < count; ++i) {
                char* t = xpath_node_string_value(arg->nodes->items[i]);
                if (!t) return core_out_of_memory(ctx, "id");
                texts.push_back(t);
            }
        } else {
            texts.reserve(1);
            char* t = xpath_result_to_string(arg.get());
            if (!t) return core_out_of_memory(ctx, "id");
            texts.push_back(t);
        }
        TokenSet tokens;
        for (const char* t : texts) {
            const std::string_view s(t);
            // Splits on runs of whitespace: "  a b a" gives the tokens "a" and "b", and the set
            // drops the repeat. Leading and trailing whitespace yields no empty token.
            for (std::size_t i = 0; i < s.size();) {
                while (i < s.size() && id_space(s[i])) ++i;
                std::size_t j = i;
                while (j < s.size() && !id_space(s[j])) ++j;
                if (j > i) tokens.insert(s.substr(i, j - i));
                i = j;
            }
        }
        // With no tokens, no document, or no root, the result is an empty node-set rather than a
        // failure.
        found = nodeset_new();
        if (!found) return core_out_of_memory(ctx, "id");
        MorvaneDocument* doc = id_document(ctx);
        // one walk of the tree for all tokens: the matches come in document order
        if (!tokens.empty() && doc && doc->root &&
            !id_collect_elements(doc, doc->root, tokens, found)) {
            nodeset_free(found);
            return core_out_of_memory(ctx, "id");
        }
    } catch (const std::bad_alloc&) {
        nodeset_free(found);
        return core_out_of_memory(ctx, "id");
    }
    Result* r = xpath_result_nodeset(found); // takes the set, also when it fails
    return r ? r : core_out_of_memory(ctx, "id");
}

Result* fn_lang(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n != 1)
        return xpath_fail(ctx, "lang() requires exactly 1 argument, got %zu",
                          static_cast<std::size_t>(n));
    ArgText wanted;
    if (!core_arg_view(ctx, args[0], "lang", &wanted)) return nullptr;
    // XPath 1.0 section 4.3: the xml:lang of the context node or of its nearest ancestor that
    // has one decides, even when it is empty; an unprefixed lang attribute counts as well
    const char* language = nullptr;
    // Self and then each ancestor, through xpath_parent_of. Nodes that are not elements are passed
    // over. The first element with an xml:lang or lang attribute decides the language, even when
    // its value is empty, and a NULL value counts as empty.
    for (const void* node = ctx->node; node && !language; node = xpath_parent_of(node)) {
        if (!is_item_pointer(node) || item_kind(node) != NodeKind::element) continue;
        const auto* e = static_cast<const MorvaneElement*>(node);
        uint32_t left = e->attribute_count;
        for (MorvaneAttribute* a = e->first_attribute; a && left; a = a->next, --left) {
            if (!a->name) continue;
            const std::string_view name(a->name);
            if (name != "xml:lang" && name != "lang") continue;
            language = attribute_read_value(a);
            if (!language) language = "";
            break;
        }
    }
    bool yes = false;
    if (language) {
        const std::string_view w = wanted.view(), l(language);
        // Matches when the wanted text equals the language, or a leading part of it that ends just
        // before a hyphen, ignoring ASCII case. "en" matches "EN" and "en-US" but not "eng". An
        // empty wanted text matches only an empty language or one that starts with a hyphen.
        if (w.size() <= l.size() && (w.size() == l.size() || l[w.size()] == '-')) {
            yes = true;
            for (std::size_t i = 0; i < w.size() && yes; ++i)
                yes = ascii_lower(w[i]) == ascii_lower(l[i]);
        }
    }
    Result* r = xpath_result_boolean(yes);
    return r ? r : core_out_of_memory(ctx, "lang");
}

} // namespace morvane::xpath

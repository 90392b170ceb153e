// QName functions over lexical QName texts.
#include "xpath_functions/qnames/qname_functions.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/dom/node.h"
#include "core/output/output_check.h"
#include "xpath/eval/sets.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"
#include "xpath_functions/sequence/arguments.h"

namespace morvane::xpath {

namespace {

// Allocation failures in the QName functions report through here, and the callers return the
// failed result directly.
Result* out_of_memory(XpathContext* ctx) noexcept {
    return xpath_fail(ctx, "Out of memory in a QName function");
}

// The text of an argument (an empty sequence gives ""); NULL with the message on failure.
char* argument_text(XpathContext* ctx, XpathAstNode* const* args, uint64_t index) noexcept {
    // The returned text is released by the caller, which wraps it in a TextGuard.
    ResultGuard r{evaluate_argument(ctx, args, index)};
    if (!r.r) return nullptr;
    char* text = result_value_text(r.r);
    // Allocation failure records its message and returns NULL, just as a failed evaluation does,
    // so callers need only one NULL check.
    if (!text) out_of_memory(ctx);
    return text;
}

Result* string_result(XpathContext* ctx, std::string_view text) noexcept {
    Result* r = xpath_result_string_copy(text);
    return r ? r : out_of_memory(ctx);
}

// One prefix and the namespace URI it stands for when nothing in the context binds it.
struct BuiltinPrefix {
    std::string_view prefix;
    const char* uri;
};
// These prefixes are consulted last by prefix_uri, so a binding in the context for any of them
// takes precedence.
constexpr BuiltinPrefix kBuiltinPrefixes[] = {
    {"fn", "http://www.w3.org/2005/xpath-functions"},
    {"xml", "http://www.w3.org/XML/1998/namespace"},
    {"xs", "http://www.w3.org/2001/XMLSchema"},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
    {"math", "http://www.w3.org/2005/xpath-functions/math"},
    {"map", "http://www.w3.org/2005/xpath-functions/map"},
    {"array", "http://www.w3.org/2005/xpath-functions/array"},
    {"err", "http://www.w3.org/2005/xqt-errors"},
};

// The URI of a prefix: the context's bindings (the caller's set, then the expression's own
// declarations), then the built-in prefixes; NULL when none binds it.
const char* prefix_uri(const XpathContext* ctx, std::string_view prefix) noexcept {
    // The caller's namespace set is optional; when present it is asked first.
    if (ctx->namespaces)
        if (const char* uri = ns_set_lookup(ctx->namespaces, prefix)) return uri;
    // Prolog pairs without a prefix are skipped. A pair with a NULL URI still answers with "", so
    // the prefix counts as bound.
    for (const PrologNamespacePair& p : ctx->prolog_namespaces)
        if (p.prefix && prefix == p.prefix) return p.uri ? p.uri : "";
    for (const BuiltinPrefix& b : kBuiltinPrefixes)
        if (b.prefix == prefix) return b.uri;
    // Callers decide what an unbound prefix means: qname_namespace returns "", while
    // qname_from_lexical fails with FONS0004.
    return nullptr;
}

enum class QNamePart { local, prefix, uri };

// The namespace URI of a QName argument: the one its item carries, else its prefix's binding
// in the expression's context ("" when unbound or without a prefix).
Result* qname_namespace(XpathContext* ctx, XpathAstNode* const* args) noexcept {
    // Only the first item of a nonempty sequence is looked at. A typed item that carries a QName
    // URI answers directly; anything else falls through to the lexical route below.
    ResultGuard r{evaluate_argument(ctx, args, 0)};
    if (!r.r) return nullptr;
    if (r.r->type == ResultType::nodeset && r.r->nodes && r.r->nodes->count) {
        const void* it = r.r->nodes->items[0];
        std::string_view uri;
        if (is_item_pointer(it) && item_kind(it) == NodeKind::item &&
            qname_item_uri(item_typed_text(static_cast<const ItemNode*>(it)), &uri))
            return string_result(ctx, uri);
    }
    TextGuard text{result_value_text(r.r)};
    if (!text) return out_of_memory(ctx);
    const std::string_view q = text.view();
    // The prefix is the text before the first colon. For example, "xs:integer" resolves the prefix
    // xs through prefix_uri, while "local" has no prefix and gives "".
    const std::size_t colon = q.find(':');
    const char* uri =
        colon == std::string_view::npos ? nullptr : prefix_uri(ctx, q.substr(0, colon));
    return string_result(ctx, uri ? uri : "");
}

Result* qname_part(XpathContext* ctx, XpathAstNode* const* args, QNamePart part) noexcept {
    // The URI is handled on its own because it needs the item itself, not only its text.
    if (part == QNamePart::uri) return qname_namespace(ctx, args);
    char* text = argument_text(ctx, args, 0);
    if (!text) return nullptr;
    TextGuard guard{text};
    const std::string_view q(text);
    // The text is split at its first colon. "a:b" gives local part "b" and prefix "a"; "b" gives
    // local part "b" and an empty prefix.
    const std::size_t colon = q.find(':');
    switch (part) {
    case QNamePart::local:
        return string_result(ctx, colon == std::string_view::npos ? q : q.substr(colon + 1));
    case QNamePart::prefix:
        return string_result(ctx, colon == std::string_view::npos ? std::string_view()
                                                                  : q.substr(0, colon));
    case QNamePart::uri: break;
    }
    return nullptr; // answered above
}

// The name of a node or a reference to one: elements and attributes by their qualified name,
// processing instructions by their target; "" for every other item.
Result* node_name_of(XpathContext* ctx, const void* it) noexcept {
    // Values that are not item pointers have no name and give "".
    if (!is_item_pointer(it)) return string_result(ctx, "");
    if (item_kind(it) == NodeKind::item) {
        const std::string_view t = item_typed_text(static_cast<const ItemNode*>(it));
        // A typed item names a node only when its letter is 'P'; it is decoded to that node and
        // named as the node. Any other typed item gives "".
        MorvaneNode* node = typed_letter(t) == 'P' ? node_reference_decode(t) : nullptr;
        if (!node) return string_result(ctx, "");
        it = node;
    }
    switch (item_kind(it)) {
    case NodeKind::element: {
        auto* e = static_cast<MorvaneElement*>(const_cast<void*>(it));
        const char* prefix = morvane_element_prefix(e);
        const char* local = morvane_element_name(e);
        if (!prefix || !*prefix) return string_result(ctx, local);
        char* q = nullptr;
        // The buffer holds prefix, colon, local name and terminator, so it has pl + ll + 2 bytes.
        // For example, "x" and "root" need 7 bytes for "x:root".
        const std::size_t pl = std::strlen(prefix), ll = std::strlen(local);
        q = static_cast<char*>(heap_alloc(pl + ll + 2));
        if (!q) return out_of_memory(ctx);
        std::memcpy(q, prefix, pl);
        q[pl] = ':';
        // Copying ll + 1 bytes brings the local name's terminator along, which ends the combined
        // string.
        std::memcpy(q + pl + 1, local, ll + 1);
        Result* r = xpath_result_string_owned(q);
        return r ? r : out_of_memory(ctx);
    }
    case NodeKind::attribute: {
        const auto* a = static_cast<const AttributePseudoNode*>(it);
        // The attribute's stored name is returned as it stands, with no prefix added here.
        return string_result(ctx, a->name ? a->name : "");
    }
    case NodeKind::pi: {
        const char* target =
            morvane_pi_node_get_target(static_cast<MorvaneNode*>(const_cast<void*>(it)));
        return string_result(ctx, target ? target : "");
    }
    // Text, comments, documents and other node kinds give "".
    default: return string_result(ctx, "");
    }
}

} // namespace

// The item text is a leading control byte, the QName letter, the lexical form, a \x01 separator,
// and then the URI. This is the layout that qname_item_uri reads back in qname_namespace.
Result* qname_result(std::string_view lexical, std::string_view uri) noexcept {
    Result* r = sequence_result_new();
    if (!r) return nullptr;
    ItemNode* item = nullptr;
    try {
        String text("\x03");
        text.push_back(kQNameLetter);
        text.append(lexical);
        text.push_back('\x01');
        text.append(uri);
        item = xpath_item_new_typed(text.data(), text.size());
    } catch (const std::bad_alloc&) {
        item = nullptr;
    }
    // If either the item or the append fails, the sequence is freed and NULL is returned; the
    // caller reports out of memory.
    if (!item || !nodeset_append_owned(r->nodes, item)) {
        xpath_result_free(r);
        return nullptr;
    }
    return r;
}

Result* qname_from_lexical(XpathContext* ctx, std::string_view lexical,
                           const char* uri) noexcept {
    // The view need not be NUL-terminated, so messages print it with %.*s, capped at 120 bytes.
    const int shown = static_cast<int>(lexical.size() < 120 ? lexical.size() : 120);
    // Empty text, or text that check_name rejects as a QName, fails with FORG0001. The code is
    // stored in the context before the failure is raised.
    if (lexical.empty() || check_name(lexical, NameRule::qname, 0).kind != OutputFaultKind::none) {
        std::snprintf(ctx->error_code, sizeof ctx->error_code, "FORG0001");
        return xpath_fail(ctx, "FORG0001: xs:QName: '%.*s' is not a lexical QName", shown,
                          lexical.data());
    }
    // A non-NULL uri, even "", is used as it is and skips prefix resolution entirely.
    if (!uri) {
        const std::size_t colon = lexical.find(':');
        if (colon == std::string_view::npos) {
            // no prefix: the default element namespace, when the evaluation has one
            uri = ctx->default_element_namespace ? ctx->default_element_namespace : "";
        } else if (!(uri = prefix_uri(ctx, lexical.substr(0, colon)))) {
            std::snprintf(ctx->error_code, sizeof ctx->error_code, "FONS0004");
            return xpath_fail(ctx,
                              "FONS0004: xs:QName: no namespace is bound to the prefix of '%.*s'",
                              shown, lexical.data());
        }
    }
    Result* r = qname_result(lexical, uri);
    return r ? r : out_of_memory(ctx);
}

// The URI comes from argument 0 and the lexical form from argument 1, evaluated in that order. The
// lexical form is not checked here, and its prefix is not looked up.
Result* fn_qname(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    char* uri = argument_text(ctx, args, 0);
    if (!uri) return nullptr;
    TextGuard uri_guard{uri};
    char* lexical = argument_text(ctx, args, 1);
    if (!lexical) return nullptr;
    TextGuard lexical_guard{lexical};
    Result* r = qname_result(lexical, uri);
    return r ? r : out_of_memory(ctx);
}

Result* fn_local_name_from_qname(XpathContext* ctx, XpathAstNode* const* args,
                                 uint64_t) noexcept {
    return qname_part(ctx, args, QNamePart::local);
}

Result* fn_prefix_from_qname(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return qname_part(ctx, args, QNamePart::prefix);
}

Result* fn_namespace_uri_from_qname(XpathContext* ctx, XpathAstNode* const* args,
                                    uint64_t) noexcept {
    return qname_part(ctx, args, QNamePart::uri);
}

Result* fn_node_name(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    ResultGuard arg{evaluate_argument(ctx, args, 0)};
    if (!arg.r) return nullptr;
    // A non-sequence or empty argument gives "", and only the first item of a longer sequence is
    // named.
    if (arg.r->type != ResultType::nodeset || !arg.r->nodes || arg.r->nodes->count == 0)
        return string_result(ctx, "");
    return node_name_of(ctx, arg.r->nodes->items[0]);
}

} // namespace morvane::xpath

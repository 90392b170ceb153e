// Argument reading and the character walk shared by the core function callbacks.
#include "xpath/functions/core_support.h"

#include <cstdio>
#include <cstring>

#include "core/dom/attributes.h"
#include "core/dom/namespaces.h"
#include "core/dom/navigation.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"

namespace morvane::xpath {

Result* core_out_of_memory(XpathContext* ctx, const char* function) noexcept {
    return xpath_fail(ctx, "Out of memory in %s()", function);
}

Result* core_eval_arg(XpathContext* ctx, const XpathAstNode* node) noexcept {
    if (!node) return xpath_fail(ctx, "NULL AST node");
    return xpath_eval_node(ctx, node);
}

char* core_arg_text(XpathContext* ctx, const XpathAstNode* node, const char* function) noexcept {
    Result* r = core_eval_arg(ctx, node);
    if (!r) return nullptr;
    // Only the first item is checked: a node set that starts with a map, array or function item
    // has no string value, so the call fails here instead of reaching xpath_argument_string. Later
    // items are not examined.
    if (r->type == ResultType::nodeset && r->nodes && r->nodes->count &&
        is_function_like_item(r->nodes->items[0])) {
        // no string value: string() says so with its own code, the others atomize
        xpath_result_free(r);
        const bool string_fn = function && std::strcmp(function, "string") == 0;
        // The error code goes into the context before the message is set. string() gets FOTY0014;
        // any other name, and a null name, gets FOTY0013.
        std::snprintf(ctx->error_code, sizeof ctx->error_code, string_fn ? "FOTY0014" : "FOTY0013");
        xpath_fail(ctx, "%s() of a map, array or function item", function ? function : "");
        // The return value of xpath_fail is dropped here. Callers see only NULL and read the
        // message from the context.
        return nullptr;
    }
    char* text = xpath_argument_string(r);
    xpath_result_free(r);
    // A NULL text from the conversion is taken as lack of memory. The message is set and NULL is
    // still returned.
    if (!text) core_out_of_memory(ctx, function);
    return text;
}

namespace {

// The value of `@name` at an element context node, when the argument is exactly that step with
// an unprefixed name: 1 found (an absent attribute reads as ""), 0 the shape does not apply.
int attribute_step_view(const XpathContext* ctx, const XpathAstNode* node,
                        std::string_view* out) noexcept {
    // Only an `@name` written as a single step qualifies, and only while the context node is an
    // element item. Anything else returns 0, so the caller evaluates the argument in full.
    if (node->kind != AstKind::step || node->axis != Axis::attribute || node->count != 1 ||
        !ctx->node || !is_item_pointer(ctx->node) || item_kind(ctx->node) != NodeKind::element)
        return 0;
    const XpathAstNode* test = node->children[0];
    // The loop below compares raw name bytes, so a name with a prefix, a colon or the xmlns form
    // is left to full evaluation.
    if (test->kind != AstKind::name_test || test->prefix || !test->string ||
        std::strchr(test->string, ':') || is_xmlns_attribute_name(test->string))
        return 0;
    const auto* e = static_cast<const MorvaneElement*>(ctx->node);
    *out = {};
    // The walk stops at attribute_count or at a null link, whichever comes first, and the first
    // matching name wins.
    uint32_t left = e->attribute_count;
    for (MorvaneAttribute* a = e->first_attribute; a && left; a = a->next, --left) {
        if (a->name && std::strcmp(a->name, test->string) == 0) {
            *out = attribute_read_value(a);
            break;
        }
    }
    // This returns 1 even when no attribute matched, with out left empty, so an absent attribute
    // is borrowed as "" with no evaluation.
    return 1;
}

// The string-value of a node when it is stored whole; false when it has to be assembled.
bool stored_string_value(const void* node, std::string_view* out) noexcept {
    // A missing or non-item context counts as stored, and its value is the empty text.
    if (!node || !is_item_pointer(node)) {
        *out = {};
        return true;
    }
    switch (item_kind(node)) {
    case NodeKind::text:
        *out = text_node_bytes(static_cast<const MorvaneNode*>(node));
        return true;
    case NodeKind::comment:
    case NodeKind::cdata: {
        const auto* l = static_cast<const TextLeafNode*>(node);
        *out = l->text ? std::string_view(l->text, l->length) : std::string_view();
        return true;
    }
    case NodeKind::attribute: {
        const char* v = static_cast<const AttributePseudoNode*>(node)->value;
        *out = v ? std::string_view(v) : std::string_view();
        return true;
    }
    case NodeKind::element: {
        const char* t = node_text_in_place(static_cast<const MorvaneNode*>(node));
        // NULL means the element's text is not held in one place, so the caller has to assemble
        // it.
        if (!t) return false;
        *out = t;
        return true;
    }
    // Documents and all other kinds take the assembling path.
    default:
        return false;
    }
}

// This matches `self::node()`, the step that `.` stands for, so such an argument can use the
// context node's own value.
bool is_self_node_step(const XpathAstNode* node) noexcept {
    return node->kind == AstKind::step && node->axis == Axis::self && node->count == 1 &&
           node->children[0]->kind == AstKind::kind_test && node->children[0]->string &&
           std::strcmp(node->children[0]->string, "node") == 0;
}

} // namespace

bool core_context_view(XpathContext* ctx, const char* function, ArgText* out) noexcept {
    std::string_view v;
    // A value stored whole is borrowed without a copy. Otherwise the assembled string-value is
    // owned by out until the callback returns.
    if (stored_string_value(ctx->node, &v)) {
        out->borrow(v);
        return true;
    }
    char* text = core_context_text(ctx, function);
    if (!text) return false;
    out->own(text);
    return true;
}

bool core_arg_view(XpathContext* ctx, const XpathAstNode* node, const char* function,
                   ArgText* out) noexcept {
    if (!node) {
        xpath_fail(ctx, "NULL AST node");
        return false;
    }
    std::string_view v;
    // The cheapest shapes are tried first: a string literal borrows the AST's own bytes, then
    // `@name`, then `.`. Only after those is the argument evaluated and converted.
    if (node->kind == AstKind::string) {
        out->borrow(node->string ? std::string_view(node->string) : std::string_view());
        return true;
    }
    if (attribute_step_view(ctx, node, &v)) {
        out->borrow(v);
        return true;
    }
    if (is_self_node_step(node)) return core_context_view(ctx, function, out);
    char* text = core_arg_text(ctx, node, function);
    if (!text) return false;
    out->own(text);
    return true;
}

bool core_arg_number(XpathContext* ctx, const XpathAstNode* node, double* out) noexcept {
    if (node && node->kind == AstKind::number) {
        *out = node->number;
        return true;
    }
    std::string_view v;
    // String literals and `@name` are parsed straight from their text. A literal with a null
    // string falls to v, which is empty here.
    if (node && (node->kind == AstKind::string || attribute_step_view(ctx, node, &v))) {
        *out = xpath_parse_number(node->kind == AstKind::string && node->string ? node->string : v);
        return true;
    }
    // A null node reaches this point and fails inside core_eval_arg with "NULL AST node".
    Result* r = core_eval_arg(ctx, node);
    if (!r) return false;
    *out = xpath_argument_number(r);
    xpath_result_free(r);
    return true;
}

char* core_context_text(XpathContext* ctx, const char* function) noexcept {
    char* text = xpath_node_string_value(ctx->node);
    if (!text) core_out_of_memory(ctx, function);
    return text;
}

namespace {

// Each character as utf8_char_length reads it, one at a time.
std::size_t count_each(const char* p, std::size_t length) noexcept {
    std::size_t count = 0;
    // Each step moves at least one byte, because utf8_char_length falls back to 1 when a sequence
    // would pass the end. For example, E2 82 with length 2 counts as two characters.
    for (std::size_t i = 0; i < length; ++count) i += utf8_char_length(p + i, length - i);
    return count;
}

} // namespace

void Utf8Counter::add(std::string_view piece) noexcept {
    const char* p = piece.data();
    const std::size_t size = piece.size();
    std::size_t i = 0;
    // This first completes a character split across pieces. Its lead byte was counted already, so
    // the bytes taken here, whatever they are, only fill tail_ until pending_ reaches 0.
    for (; pending_ && i < size; ++i, --pending_) tail_[tail_length_++] = p[i];
    // The piece ran out before the character ended, so the character stays pending for the next
    // piece.
    if (pending_) return;
    tail_length_ = 0;
    while (i < size) {
        // eight ASCII bytes at a time
        while (i + 8 <= size) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            // A byte with its top bit set ends the fast path, and the walk goes on one character
            // at a time from i.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
            count_ += 8;
        }
        if (i >= size) break;
        const std::size_t left = size - i;
        // With 4 as the byte budget, the full lead-byte length always comes back, so a sequence
        // cut by the end of the piece is still seen. For example, E2 82 at the end gives n 3 and
        // left 2.
        const std::size_t n = utf8_char_length(p + i, 4);
        ++count_;
        if (n <= left) {
            i += n;
            continue;
        }
        // the character goes on in the next piece, or runs past the end (see finish)
        std::memcpy(tail_, p + i, left);
        tail_length_ = left;
        pending_ = n - left;
        break;
    }
}

// Pieces give the same count as the joined text would. A trailing E2 82 is counted once in add,
// then replaced by count_each's 2, matching utf8_char_count on the whole text.
std::size_t Utf8Counter::finish() noexcept {
    // a character that ran past the end counts as its bytes one by one
    if (pending_) return count_ - 1 + count_each(tail_, tail_length_);
    return count_;
}

std::size_t utf8_char_count(std::string_view text) noexcept {
    Utf8Counter counter;
    counter.add(text);
    return counter.finish();
}

bool core_context_length(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                         std::size_t* out) noexcept {
    // Only no argument or a single `.` qualifies. A null argument node or any other expression
    // answers false, leaving the caller to evaluate it.
    if (n > 1 || (n == 1 && (!args[0] || !is_self_node_step(args[0])))) return false;
    const void* node = ctx->node;
    if (!node || !is_item_pointer(node)) return false;
    const NodeKind kind = item_kind(node);
    // Other node kinds answer false, as do missing and non-item contexts.
    if (kind != NodeKind::element && kind != NodeKind::document) return false;
    Utf8Counter counter;
    // The text is counted as node_text_pieces hands it over, piece by piece, without ever being
    // joined into one string.
    node_text_pieces(
        static_cast<const MorvaneNode*>(node),
        [](void* user, std::string_view s) { static_cast<Utf8Counter*>(user)->add(s); }, &counter);
    *out = counter.finish();
    return true;
}

} // namespace morvane::xpath

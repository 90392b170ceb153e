// Syntax tree nodes: making, linking and releasing them, axis names, and the decoding of
// string literals.
#include "xpath/syntax/ast.h"
#include "xpath/syntax/function_bodies.h"

#include <cstring>

#include "core/runtime/heap.h"

namespace morvane::xpath {

namespace {

// The position of each name is its Axis code, from ancestor (0) to self (12), so
// axis_code_from_name and axis_name convert by index and both depend on this order matching the
// enum.
const char* const kAxisNames[13] = {
    "ancestor",  "ancestor-or-self",  "attribute", "child",  "descendant", "descendant-or-self",
    "following", "following-sibling", "namespace", "parent", "preceding",  "preceding-sibling",
    "self"};

// Built from the same operator list as the Op enum, so each operator's code is its index here;
// kOpCount has to match the number of entries in that list.
const char* const kOpNames[kOpCount] = {
#define MORVANE_XPATH_OP_NAME(id, code, name, meaning) name,
    MORVANE_XPATH_OPS(MORVANE_XPATH_OP_NAME)
#undef MORVANE_XPATH_OP_NAME
};

// Clearing the pointers matters: xpath_ast_free then reuses `prefix` as a parent link, and a stale
// pointer would be freed twice.
void free_strings(XpathAstNode* n) noexcept {
    heap_free(n->string);
    heap_free(n->prefix);
    heap_free(n->local);
    n->string = n->prefix = n->local = nullptr;
}

// Appends the UTF-8 form of a code point (below 0x110000) at `out`; returns the bytes written.
std::size_t put_utf8(char* out, uint32_t cp) noexcept {
    // Keeps only the low byte of a value already masked into the byte's range.
    auto b = [](uint32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
    if (cp < 0x80) {
        out[0] = b(cp);
        return 1;
    }
    // Example: U+00E9 (233) is below 0x800, so it is written as 0xC0|(233>>6)=0xC3 followed by
    // 0x80|(233&0x3F)=0xA9.
    if (cp < 0x800) {
        out[0] = b(0xC0 | (cp >> 6));
        out[1] = b(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = b(0xE0 | (cp >> 12));
        out[1] = b(0x80 | ((cp >> 6) & 0x3F));
        out[2] = b(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = b(0xF0 | (cp >> 18));
    out[1] = b(0x80 | ((cp >> 12) & 0x3F));
    out[2] = b(0x80 | ((cp >> 6) & 0x3F));
    out[3] = b(0x80 | (cp & 0x3F));
    return 4;
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "&#N;" or "&#xH;" at s[0] (s[0] == '&', s[1] == '#'): the bytes it spans and its code point,
// or 0 when it is not a reference of an allowed character within 12 bytes.
std::size_t char_reference(std::string_view s, uint32_t* cp) noexcept {
    // Skips the "&#" that the caller has already checked.
    std::size_t i = 2;
    const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex) ++i;
    const std::size_t digits_start = i;
    uint32_t v = 0;
    // Example: "&#65;" reads the digits 6 and 5, giving v=65 and stopping at ';' with i=4, so 5
    // bytes are consumed. Digits that run past byte 12 without a ';' fail.
    while (i < s.size() && i < 12 && s[i] != ';') {
        int d = hex ? hex_value(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0) return 0;
        v = v * (hex ? 16u : 10u) + static_cast<uint32_t>(d);
        if (v > 0x110001) v = 0x110001; // held there: no overflow, still out of range
        ++i;
    }
    // Fails when the ';' is missing, the input ends early, or there are no digits, as in "&#;" or
    // "&#x;".
    if (i >= s.size() || s[i] != ';' || i == digits_start) return 0;
    // Below 32, only tab, line feed and carriage return are accepted; surrogate code points are
    // rejected just below.
    if (!(v == 9 || v == 10 || v == 13 || v >= 32)) return 0;
    if (v >= 0x110000 || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return i + 1;
}

} // namespace

const char* op_name(uint32_t code) noexcept {
    return code < kOpCount ? kOpNames[code] : "?";
}

XpathAstNode* xpath_ast_new(AstKind kind) noexcept {
    auto* n = static_cast<XpathAstNode*>(heap_alloc(sizeof(XpathAstNode)));
    if (!n) return nullptr;
    std::memset(n, 0, sizeof *n);
    n->kind = kind;
    n->axis = Axis::child;
    // A new node is a leaf, so its height is 1 until children are appended.
    n->height = 1;
    return n;
}

XpathAstNode* xpath_ast_op(Op op) noexcept {
    XpathAstNode* n = xpath_ast_new(AstKind::op);
    // The operator code is stored as a double, and ast_op casts it back, so every code must be
    // exactly representable.
    if (n) n->number = static_cast<double>(static_cast<uint32_t>(op));
    return n;
}

bool xpath_ast_append(XpathAstNode* parent, XpathAstNode* child) noexcept {
    // An absent child is not an error, which lets xpath_ast_binary pass through a missing operand.
    if (!child) return true;
    if (parent->count == parent->capacity) {
        // The capacity grows 4, 8, 16 and so on; the old array is copied into the new one and then
        // freed.
        uint64_t grown = parent->capacity ? parent->capacity * 2 : 4;
        auto** c = static_cast<XpathAstNode**>(heap_alloc(grown * sizeof(XpathAstNode*)));
        if (!c) {
            // The parent has taken ownership of the child, so on failure the child is released
            // here and the caller must not free it again.
            xpath_ast_free(child);
            return false;
        }
        if (parent->count) std::memcpy(c, parent->children, parent->count * sizeof *c);
        heap_free(parent->children);
        parent->children = c;
        parent->capacity = grown;
    }
    parent->children[parent->count++] = child;
    if (child->height + 1 > parent->height) parent->height = child->height + 1;
    return true;
}

XpathAstNode* xpath_ast_binary(Op op, XpathAstNode* left, XpathAstNode* right) noexcept {
    XpathAstNode* n = xpath_ast_op(op);
    if (!n) {
        xpath_ast_free(left);
        xpath_ast_free(right);
        return nullptr;
    }
    // If this fails, append has already released `left`; `right` is not yet owned by anything and
    // is freed here.
    if (!xpath_ast_append(n, left)) {
        xpath_ast_free(right);
        xpath_ast_free(n);
        return nullptr;
    }
    // If this fails, append has released `right`, and freeing `n` also frees `left`, which it
    // already holds.
    if (!xpath_ast_append(n, right)) {
        xpath_ast_free(n);
        return nullptr;
    }
    return n;
}

void xpath_ast_free(XpathAstNode* node) noexcept {
    // Depth-first without recursion or memory: a node's strings are released when the walk
    // enters it, and its `prefix` field then holds the link back to its parent.
    // An inline function that a call is running stays, with everything under it, for the
    // table of bodies to free after that call; its items now read as gone.
    if (!node || (is_op(node, Op::inline_function) && function_body_forget(node))) return;
    free_strings(node);
    XpathAstNode* n = node;
    for (;;) {
        if (n->count > 0) {
            // Children are taken from the end and the count is decremented, so when a child's walk
            // finishes and control returns to this node, the next child is reached and an emptied
            // node is freed.
            XpathAstNode* c = n->children[--n->count];
            if (!c || (is_op(c, Op::inline_function) && function_body_forget(c))) continue;
            free_strings(c);
            // The child's strings are already freed, so its `prefix` can hold the link back up to
            // the node being freed.
            c->prefix = reinterpret_cast<char*>(n);
            n = c;
            continue;
        }
        // The root's prefix is not a link: free_strings set it to null and it was never
        // overwritten, so this node is recognised by identity instead.
        XpathAstNode* parent = n == node ? nullptr : reinterpret_cast<XpathAstNode*>(n->prefix);
        heap_free(n->children);
        heap_free(n);
        if (!parent) return;
        n = parent;
    }
}

void xpath_ast_refresh_height(XpathAstNode* node) noexcept {
    uint32_t h = 1;
    for (uint64_t i = 0; i < node->count; ++i)
        if (node->children[i] && node->children[i]->height + 1 > h)
            h = node->children[i]->height + 1;
    node->height = h;
}

char* xpath_strdup(std::string_view s) noexcept {
    auto* c = static_cast<char*>(heap_alloc(s.size() + 1));
    if (!c) return nullptr;
    // Skips the copy for an empty view, whose data pointer may be null.
    if (!s.empty()) std::memcpy(c, s.data(), s.size());
    c[s.size()] = '\0';
    return c;
}

bool xpath_set_text(char*& field, std::string_view s) noexcept {
    char* c = xpath_strdup(s);
    if (!c) return false;
    // The old text is freed only once the copy has succeeded, so a failure leaves the field
    // unchanged.
    heap_free(field);
    field = c;
    return true;
}

Axis axis_code_from_name(const char* name) noexcept {
    if (!name) return Axis::child;
    for (uint32_t i = 0; i < 13; ++i)
        if (std::strcmp(name, kAxisNames[i]) == 0) return static_cast<Axis>(i);
    return Axis::child;
}

const char* axis_name(Axis axis) noexcept {
    auto i = static_cast<uint32_t>(axis);
    // A code outside the table is named "child", matching the default that axis_code_from_name
    // returns.
    return i < 13 ? kAxisNames[i] : "child";
}

char* xpath_unescape_string(std::string_view body, char quote) noexcept {
    // decoding only shortens the text, so the body's size is room enough
    auto* out = static_cast<char*>(heap_alloc(body.size() + 1));
    if (!out) return nullptr;
    std::size_t o = 0;
    for (std::size_t i = 0; i < body.size();) {
        const char c = body[i];
        // A doubled quote becomes a single one; a lone quote is copied as it stands.
        if (c == quote && i + 1 < body.size() && body[i + 1] == quote) {
            out[o++] = quote;
            i += 2;
            continue;
        }
        if (c == '&') {
            std::string_view rest = body.substr(i);
            uint32_t cp = 0;
            if (rest.size() > 1 && rest[1] == '#') {
                if (std::size_t n = char_reference(rest, &cp)) {
                    // Example: "&#xE9;" takes 6 bytes and becomes the 2-byte UTF-8 form, so the
                    // output stays shorter than the input.
                    o += put_utf8(out + o, cp);
                    i += n;
                    continue;
                }
            } else {
                static const struct {
                    std::string_view ref;
                    char ch;
                } kEntities[] = {{"&amp;", '&'},
                                 {"&lt;", '<'},
                                 {"&gt;", '>'},
                                 {"&quot;", '"'},
                                 {"&apos;", '\''}};
                bool matched = false;
                for (const auto& e : kEntities) {
                    // substr clamps to the remaining length, so a short tail such as "&am" simply
                    // fails to match.
                    if (rest.substr(0, e.ref.size()) == e.ref) {
                        out[o++] = e.ch;
                        i += e.ref.size();
                        matched = true;
                        break;
                    }
                }
                if (matched) continue;
            }
        }
        // A bare '&' or an invalid reference is copied one byte at a time, so "&#;" comes out
        // unchanged.
        out[o++] = c;
        ++i;
    }
    out[o] = '\0';
    return out;
}

} // namespace morvane::xpath

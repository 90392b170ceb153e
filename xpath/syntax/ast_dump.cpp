// The syntax-tree listing: the one view of a tree that tests compare.
#include "xpath/syntax/ast_dump.h"

#include <charconv>
#include <cstring>

namespace morvane::xpath {

namespace {

// Maps each kind to the label that starts its listing line; a value outside the listed
// enumerators, such as one read from a damaged node, prints as "kind?" instead of leaving the line
// without a label.
const char* kind_name(AstKind k) noexcept {
    switch (k) {
    case AstKind::filter_path:
        return "filter-path";
    case AstKind::absolute_path:
        return "absolute-path";
    case AstKind::relative_path:
        return "relative-path";
    case AstKind::step:
        return "step";
    case AstKind::filter:
        return "filter";
    case AstKind::function_call:
        return "call";
    case AstKind::number:
        return "number";
    case AstKind::string:
        return "string";
    case AstKind::variable:
        return "variable";
    case AstKind::op:
        return "op";
    case AstKind::name_test:
        return "name-test";
    case AstKind::kind_test:
        return "kind-test";
    case AstKind::wildcard:
        return "wildcard";
    case AstKind::bound_value:
        return "bound-value";
    }
    return "kind?";
}

// Writes the string between double quotes, turning bytes below 0x20, 0x7F, the quote and the
// backslash into \xNN with uppercase hex digits: a tab becomes \x09. Bytes from 0x80 up pass
// through unchanged, so UTF-8 text stays readable.
void quoted(String& out, const char* s) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '"';
    for (; *s; ++s) {
        auto c = static_cast<unsigned char>(*s);
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// Without a format argument, to_chars writes the shortest text that reads back as the same double:
// 0.5 prints as "0.5" and 3 as "3". Any double's shortest form fits in the 32-byte buffer.
void number(String& out, double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void line(String& out, const XpathAstNode* n, uint32_t depth) {
    out.append(2 * static_cast<std::size_t>(depth), ' ');
    out += kind_name(n->kind);
    // An op node keeps its operator code in the number field, so the code is printed and then cast
    // back to an integer to look up its name: code 5 gives "op 5 " followed by op_name(5).
    if (n->kind == AstKind::op) {
        out += ' ';
        number(out, n->number);
        out += ' ';
        out += op_name(static_cast<uint32_t>(n->number));
    } else if (n->kind == AstKind::number) {
        out += ' ';
        number(out, n->number);
    }
    if (n->kind == AstKind::step) {
        out += ' ';
        out += n->string ? n->string : "(none)";
        // The axis code is added only when the name is missing or does not round-trip both ways. A
        // step whose string is "child" and whose axis is child's code prints just "step child".
        if (!n->string || axis_code_from_name(n->string) != n->axis ||
            std::strcmp(n->string, axis_name(n->axis)) != 0) {
            out += " axis=";
            number(out, static_cast<uint32_t>(n->axis));
        }
    } else if (n->string) {
        out += ' ';
        quoted(out, n->string);
    }
    if (n->prefix) {
        out += " prefix=";
        quoted(out, n->prefix);
    }
    if (n->local) {
        out += " local=";
        quoted(out, n->local);
    }
    out += '\n';
}

// Preorder walk: each node's line comes first, then its children one level deeper. A null child
// prints "(null)" in its place, so a missing child shows up instead of being skipped.
void dump(String& out, const XpathAstNode* n, uint32_t depth) {
    // recursion follows the tree's height, which the parser bounds
    if (!n) {
        out.append(2 * static_cast<std::size_t>(depth), ' ');
        out += "(null)\n";
        return;
    }
    line(out, n, depth);
    for (uint64_t i = 0; i < n->count; ++i) dump(out, n->children[i], depth + 1);
}

} // namespace

// A null root gives the one-line listing "(null)".
String xpath_ast_dump(const XpathAstNode* root) {
    String out;
    dump(out, root, 0);
    return out;
}

} // namespace morvane::xpath

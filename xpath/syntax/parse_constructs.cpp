// The XPath 2.0-3.1 forms beyond operators and paths: if, for, let, some/every, switch,
// typeswitch, try/catch, inline functions, named function references, maps, arrays and the
// computed node constructors. Each builds one operator node whose string carries names or
// clause lists in the formats of ast.h (bytes 0x01 and 0x02 separate entries).
#include <cstdio>

#include "core/runtime/heap.h"
#include "xpath/syntax/parser_internal.h"

namespace morvane::xpath {

using namespace detail;

namespace {

// Requires the keyword `word` and consumes it; else the plain message.
bool require_word(XpathParser* p, std::string_view word, const char* message) noexcept {
    // word_at only tests the current token, so nothing is consumed on a mismatch. The message goes
    // through plain, which keeps the first message stored, so an earlier and more specific error
    // is not overwritten.
    if (word_at(p, word)) {
        advance(p);
        return true;
    }
    plain(p, "%s", message);
    return false;
}

// A variable name (NCNAME or QNAME) after "$"; the "$" must be current. NULL names a failure.
bool variable_name(XpathParser* p, std::string_view* name, const char* no_dollar,
                   const char* no_name) noexcept {
    // A null no_dollar fails without a message. xpath_parse_for passes null because it is reached
    // only when "$" follows "for", and its loop checks for "$" itself after each comma.
    if (kind_at(p) != Tok::dollar) {
        if (no_dollar) plain(p, "%s", no_dollar);
        return false;
    }
    advance(p);
    // Both NCNAME and QNAME tokens pass is_name, so a prefixed variable such as "$p:x" yields the
    // whole "p:x" as the name.
    if (!is_name(kind_at(p))) {
        plain(p, "%s", no_name);
        return false;
    }
    *name = text_of(cur(p));
    advance(p);
    return true;
}

// ExprSingle items separated by "," into `parent` until `close`; `trailing_comma` accepts a
// comma right before the closing token. The closing token is consumed.
bool items_until(XpathParser* p, XpathAstNode* parent, Tok close, bool trailing_comma) noexcept {
    // An immediately closing token gives a parent with no children: "[]" is an empty square array
    // and "element e {}" an element with no content.
    if (kind_at(p) == close) {
        advance(p);
        return true;
    }
    for (;;) {
        // Each item is parsed at full ExprSingle level through xpath_parse_range_cast, so nesting
        // is counted by its guard.
        if (!add_required(p, parent, xpath_parse_range_cast(p))) return false;
        if (kind_at(p) != Tok::comma) break;
        advance(p);
        // The closing token is seen here only when trailing_comma is true. "[1, 2,]" ends the
        // loop. With false, the comma is followed by another item parse, which meets the close and
        // fails.
        if (trailing_comma && kind_at(p) == close) break;
    }
    // A missing close sets no message here; any message comes from the item parsers.
    if (kind_at(p) != close) return false;
    advance(p);
    return true;
}

// The pending bindings of a for expression: binding nodes (op 17, string set, in-expression
// as first child), in order.
struct ForBindings {
    // Owned array of binding nodes; a slot is set to null once its node has been linked into
    // another node.
    XpathAstNode** nodes = nullptr;
    // Number of slots filled, from 0.
    uint64_t count = 0;
    // Allocated slots. It starts at 0 and then grows to 4, 8, 16 and so on.
    uint64_t capacity = 0;
};

// Appends n and takes ownership of it. If growing fails, n is freed here so the caller never keeps
// it, while earlier entries stay in b for xpath_free_for_bindings.
bool push_binding(XpathParser* p, ForBindings& b, XpathAstNode* n) noexcept {
    if (b.count == b.capacity) {
        uint64_t grown = b.capacity ? b.capacity * 2 : 4;
        auto** a = static_cast<XpathAstNode**>(heap_alloc(grown * sizeof(XpathAstNode*)));
        if (!a) {
            xpath_ast_free(n);
            no_memory(p);
            return false;
        }
        // Old entries are copied into the new array before the old one is released, because
        // heap_alloc gives no reallocation.
        for (uint64_t i = 0; i < b.count; ++i) a[i] = b.nodes[i];
        heap_free(b.nodes);
        b.nodes = a;
        b.capacity = grown;
    }
    b.nodes[b.count++] = n;
    return true;
}

// Releases the pending binding lists of a for expression (after a failure, or once they are
// linked into the tree, when only the list itself remains).
void xpath_free_for_bindings(ForBindings& b) noexcept {
    // Slots already linked into the tree and nulled are passed to xpath_ast_free as null, which it
    // accepts (wrap also depends on that).
    for (uint64_t i = 0; i < b.count; ++i) xpath_ast_free(b.nodes[i]);
    heap_free(b.nodes);
    // Resetting b leaves an empty list, so a later release frees nothing twice.
    b = ForBindings{};
}

} // namespace

// xpath_parse_primary calls this only when "(" follows "if", so both tokens are skipped without
// checks. The children are condition, then-branch and else-branch, in that order.
XpathAstNode* xpath_parse_if(XpathParser* p) noexcept {
    advance(p); // if
    advance(p); // (
    XpathAstNode* n = make_op(p, Op::if_);
    if (!n) return nullptr;
    if (!add_required(p, n, xpath_parse_range_cast(p)) ||
        !expect(p, Tok::rparen, "Expected ')' after if condition") ||
        !require_word(p, "then", "Expected 'then' in if expression") ||
        !add_required(p, n, xpath_parse_range_cast(p)) ||
        !require_word(p, "else", "Expected 'else' in if expression") ||
        !add_required(p, n, xpath_parse_range_cast(p))) {
        xpath_ast_free(n);
        return nullptr;
    }
    return n;
}

// Each binding becomes an op node carrying Op::for_ in number. Its string is "var" or
// "var\x01pos", and its first child is the in-expression. Bindings nest so that each is the body
// of the one before it: for $x in A, $y in B return R gives for"x"[A, for"y"[B, R]]. The last
// binding also carries the order keys.
XpathAstNode* xpath_parse_for(XpathParser* p) noexcept {
    advance(p); // for
    ForBindings b;
    XpathAstNode* body = nullptr;
    XpathAstNode* last = nullptr;
    for (;;) {
        std::string_view name, position;
        if (!variable_name(p, &name, nullptr, "Expected variable name in for")) goto fail;
        TextBuffer var;
        if (!var.append(name)) {
            no_memory(p);
            goto fail;
        }
        // "at $pos" adds the position variable after a 0x01 byte, so "for $i at $n in S" stores
        // "i\x01n".
        if (word_at(p, "at")) {
            advance(p);
            // The "$" is checked here so that a missing one gets its own message, because
            // variable_name is given no no_dollar message.
            if (kind_at(p) != Tok::dollar) {
                plain(p, "Expected '$' position variable after at");
                goto fail;
            }
            if (!variable_name(p, &position, nullptr, "Expected position variable name")) goto fail;
            if (!var.append('\x01') || !var.append(position)) {
                no_memory(p);
                goto fail;
            }
        }
        if (!require_word(p, "in", "Expected 'in' in for expression")) goto fail;
        XpathAstNode* binding = make_with(p, AstKind::op, var.view());
        // The op kind is stored in number. If make_with fails, the null binding reaches wrap,
        // which frees the in-expression that was already parsed and returns null.
        if (binding) binding->number = static_cast<double>(static_cast<uint32_t>(Op::for_));
        binding = wrap(p, binding, xpath_parse_range_cast(p));
        if (!binding || !push_binding(p, b, binding)) goto fail;
        if (kind_at(p) != Tok::comma) break;
        advance(p);
        // A comma must start another binding; "for $x in A, return R" fails here.
        if (kind_at(p) != Tok::dollar) {
            plain(p, "Expected '$' variable after ',' in for");
            goto fail;
        }
    }
    {
        XpathAstNode* where = nullptr;
        if (word_at(p, "where")) {
            advance(p);
            where = xpath_parse_range_cast(p);
            if (!where) goto fail;
        }
        // b.count is at least 1, because each pass of the loop either pushes a binding or jumps to
        // fail.
        last = b.nodes[b.count - 1];
        // order keys are parsed before the body but stored after it: collect them first
        XpathAstNode* keys = make_op(p, Op::sequence);
        if (!keys) {
            xpath_ast_free(where);
            goto fail;
        }
        bool ok = true;
        // "order by" or "stable order by"; the two-token lookahead keeps a lone "stable" from
        // being consumed.
        if (word_at(p, "order") || (word_at(p, "stable") && word_at(p, "order", 1))) {
            if (word_at(p, "stable")) advance(p);
            advance(p);
            ok = require_word(p, "by", "Expected 'by' after 'order'");
            while (ok) {
                XpathAstNode* key = xpath_parse_range_cast(p);
                if (!key) {
                    ok = false;
                    break;
                }
                // Flag bit 1 means descending and bit 2 means empty least. For example,
                // "descending empty least" gives 3, "empty greatest" gives 0 and a plain key gives
                // 0.
                int flags = 0;
                if (word_at(p, "ascending")) {
                    advance(p);
                } else if (word_at(p, "descending")) {
                    advance(p);
                    flags |= 1;
                }
                if (word_at(p, "empty") && (word_at(p, "least", 1) || word_at(p, "greatest", 1))) {
                    if (word_at(p, "least", 1)) flags |= 2;
                    advance(p);
                    advance(p);
                }
                // A collation string is consumed but not stored in the tree.
                if (word_at(p, "collation") && kind_at(p, 1) == Tok::string) {
                    advance(p);
                    advance(p);
                }
                // Each key is followed by a number node that holds its flags. If make fails, the
                // null flag node is rejected when it is added.
                XpathAstNode* flag_node = make(p, AstKind::number);
                if (flag_node) flag_node->number = flags;
                if (!add(p, keys, key)) {
                    xpath_ast_free(flag_node);
                    ok = false;
                    break;
                }
                if (!add_required(p, keys, flag_node)) {
                    ok = false;
                    break;
                }
                if (kind_at(p) != Tok::comma) break;
                advance(p);
            }
        }
        if (ok) ok = require_word(p, "return", "Expected 'return' in for expression");
        // ret is parsed only when every clause before it succeeded, so a failure leaves the tokens
        // where the error was seen.
        XpathAstNode* ret = ok ? xpath_parse_range_cast(p) : nullptr;
        if (!ret) {
            xpath_ast_free(where);
            xpath_ast_free(keys);
            goto fail;
        }
        if (where) {
            // with a where clause the body is if (where) then return else ()
            body = wrap(p, make_op(p, Op::if_), where);
            if (body)
                body = wrap(p, body, ret);
            else
                xpath_ast_free(ret);
            if (body) body = wrap(p, body, make_op(p, Op::sequence));
            if (!body) {
                xpath_ast_free(keys);
                goto fail;
            }
        } else {
            body = ret;
        }
        // the last binding: in-expression, body, then (key, flags) pairs
        bool linked = add(p, last, body);
        body = nullptr;
        for (uint64_t i = 0; linked && i < keys->count; ++i) {
            XpathAstNode* k = keys->children[i];
            // Each key is taken out of keys and its slot nulled before linking, so freeing keys
            // afterwards frees only the empty sequence node.
            keys->children[i] = nullptr;
            linked = add(p, last, k);
        }
        xpath_ast_free(keys);
        if (!linked) goto fail;
        // each earlier binding takes the later one as its body
        for (uint64_t i = b.count - 1; i > 0; --i) {
            XpathAstNode* inner = b.nodes[i];
            b.nodes[i] = nullptr;
            if (!add(p, b.nodes[i - 1], inner)) goto fail;
        }
        XpathAstNode* result = b.nodes[0];
        // Slot 0 is nulled so that releasing the list keeps the outermost binding, which is the
        // result.
        b.nodes[0] = nullptr;
        xpath_free_for_bindings(b);
        return result;
    }
fail:
    xpath_free_for_bindings(b);
    return nullptr;
}

// A single let node. Its string holds the variable names joined by spaces, and its children are
// the bound values in order, then the return expression. For example, let $a := 1, $b := 2 return
// $a gives string "a b" and children [1, 2, $a].
XpathAstNode* xpath_parse_let(XpathParser* p) noexcept {
    advance(p); // let
    XpathAstNode* n = make_op(p, Op::let);
    if (!n) return nullptr;
    TextBuffer names;
    for (;;) {
        std::string_view name;
        if (!variable_name(p, &name, "Expected '$' variable in let binding",
                           "Expected variable name in let"))
            goto fail;
        // The space goes only between names, so the text never starts or ends with a space.
        if ((names.size && !names.append(' ')) || !names.append(name)) {
            no_memory(p);
            goto fail;
        }
        if (!expect(p, Tok::assign, "Expected ':=' in let binding")) goto fail;
        if (!add_required(p, n, xpath_parse_range_cast(p))) goto fail;
        if (kind_at(p) != Tok::comma) break;
        advance(p);
    }
    if (!require_word(p, "return", "Expected 'return' in let expression") ||
        !add_required(p, n, xpath_parse_range_cast(p)) || !set_text(p, n->string, names.view()))
        goto fail;
    return n;
fail:
    xpath_ast_free(n);
    return nullptr;
}

// The keyword picks Op::some or Op::every. The children are one binding per variable, then the
// satisfies test. For example, some $x in A, $y in B satisfies T gives some[bind"x"[A],
// bind"y"[B], T].
XpathAstNode* xpath_parse_quantified(XpathParser* p) noexcept {
    const bool some = word_at(p, "some");
    advance(p);
    XpathAstNode* n = make_op(p, some ? Op::some : Op::every);
    if (!n) return nullptr;
    for (;;) {
        std::string_view name;
        if (!variable_name(p, &name, "Expected '$' variable in quantified expression",
                           "Expected variable name in quantified expression") ||
            !require_word(p, "in", "Expected 'in' in quantified expression"))
            goto fail;
        XpathAstNode* binding = make_with(p, AstKind::op, name);
        if (binding)
            binding->number = static_cast<double>(static_cast<uint32_t>(Op::quantified_binding));
        binding = wrap(p, binding, xpath_parse_range_cast(p));
        if (!add_required(p, n, binding)) goto fail;
        if (kind_at(p) != Tok::comma) break;
        advance(p);
    }
    if (!require_word(p, "satisfies", "Expected 'satisfies' in quantified expression") ||
        !add_required(p, n, xpath_parse_range_cast(p)))
        goto fail;
    return n;
fail:
    xpath_ast_free(n);
    return nullptr;
}

// The children are the operand, then pairs of (case value, return expression), and last the
// default's expression. The string "__switch_default" is set only once a default has been parsed.
// For example, switch ($k) case 1 case 2 return "a" default return "b" gives switch[$k, seq[1, 2],
// "a", "b"].
XpathAstNode* xpath_parse_switch(XpathParser* p) noexcept {
    advance(p); // switch
    if (!expect(p, Tok::lparen, "Expected '(' after switch")) return nullptr;
    XpathAstNode* n = make_op(p, Op::switch_);
    if (!n) return nullptr;
    if (!add_required(p, n, xpath_parse_range_cast(p)) ||
        !expect(p, Tok::rparen, "Expected ')' after switch operand"))
        goto fail;
    for (;;) {
        if (word_at(p, "case")) {
            advance(p);
            XpathAstNode* value = xpath_parse_range_cast(p);
            if (!value) goto fail;
            // A second "case" before "return" means the clause lists several values.
            if (word_at(p, "case")) {
                // several values of one clause are grouped in a sequence node
                XpathAstNode* group = wrap(p, make_op(p, Op::sequence), value);
                while (group && word_at(p, "case")) {
                    advance(p);
                    XpathAstNode* more = xpath_parse_range_cast(p);
                    // On failure the group is freed and set to null, which ends the loop. The null
                    // value then fails the add that follows.
                    if (!more || !add(p, group, more)) {
                        xpath_ast_free(group);
                        group = nullptr;
                    }
                }
                value = group;
            }
            if (!add_required(p, n, value) ||
                !require_word(p, "return", "Expected 'return' after switch case") ||
                !add_required(p, n, xpath_parse_range_cast(p)))
                goto fail;
        } else if (word_at(p, "default")) {
            advance(p);
            if (!require_word(p, "return", "Expected 'return' after switch default") ||
                !add_required(p, n, xpath_parse_range_cast(p)) ||
                !set_text(p, n->string, "__switch_default"))
                goto fail;
            // The finished switch goes to xpath_parse_postfix, so whatever follows it is handled
            // as it would be after a primary.
            return xpath_parse_postfix(p, n);
        } else {
            plain(p, "Expected 'case' or 'default' in switch");
            goto fail;
        }
    }
fail:
    xpath_ast_free(n);
    return nullptr;
}

// The children are the operand, one return expression per case, then the default's. The string
// lists the cases, separated by 0x01, each as "var\x02type" or as "type" alone. After them comes
// an empty entry and the default's variable. For example, case $i as xs:integer return A case
// xs:string | xs:double return B default $d return C gives
// "i\x02xs:integer\x01xs:string|xs:double\x01\x01d".
XpathAstNode* xpath_parse_typeswitch(XpathParser* p) noexcept {
    advance(p); // typeswitch
    advance(p); // (
    XpathAstNode* n = make_op(p, Op::typeswitch);
    if (!n) return nullptr;
    TextBuffer clauses;
    uint64_t entries = 0;
    if (!add_required(p, n, xpath_parse_range_cast(p)) || kind_at(p) != Tok::rparen) goto fail;
    advance(p);
    for (;;) {
        if (word_at(p, "case")) {
            advance(p);
            TextBuffer entry;
            if (kind_at(p) == Tok::dollar) {
                advance(p);
                // Only an NCNAME shorter than 96 bytes is accepted as a case variable; a prefixed
                // name fails the parse.
                if (kind_at(p) != Tok::ncname || cur(p).length >= 96) goto fail;
                if (!entry.append(text_of(cur(p))) || !entry.append('\x02')) goto oom;
                advance(p);
                if (!word_at(p, "as")) goto fail;
                advance(p);
            }
            // the type, or several joined by "|" (any of them matches)
            for (;;) {
                // xpath_parse_sequence_type returns a heap string, which is copied into the entry
                // and then freed whether or not the copy succeeds.
                char* type = xpath_parse_sequence_type(p);
                if (!type) goto fail;
                const bool kept = entry.append(type);
                heap_free(type);
                if (!kept) goto oom;
                if (kind_at(p) != Tok::pipe) break;
                if (!entry.append('|')) goto oom;
                advance(p);
            }
            // The post-increment puts the 0x01 separator only before the second and later entries.
            if ((entries++ && !clauses.append('\x01')) || !clauses.append(entry.view())) goto oom;
            if (!word_at(p, "return")) goto fail;
            advance(p);
            if (!add_required(p, n, xpath_parse_range_cast(p))) goto fail;
        } else if (word_at(p, "default")) {
            advance(p);
            // the default's own variable follows the entries after an empty one
            std::string_view variable;
            if (kind_at(p) == Tok::dollar) {
                advance(p);
                if (kind_at(p) != Tok::ncname || cur(p).length >= 96) goto fail;
                variable = text_of(cur(p));
                advance(p);
            }
            if (!word_at(p, "return")) goto fail;
            advance(p);
            if (!add_required(p, n, xpath_parse_range_cast(p))) goto fail;
            // With no case entries, the string is only the default's variable, or nothing at all.
            if (entries && !clauses.append("\x01\x01")) goto oom;
            if (!variable.empty() && !clauses.append(variable)) goto oom;
            if (!set_text(p, n->string, clauses.view())) goto fail;
            return xpath_parse_postfix(p, n);
        } else {
            goto fail;
        }
    }
// oom falls through into fail, so a memory failure also frees the partly built node.
oom:
    no_memory(p);
fail:
    xpath_ast_free(n);
    return nullptr;
}

// The children are the try body, then one handler per catch. The string lists the catch tests
// separated by 0x01, each one "*", "name", "prefix:*" or "prefix:name". For example, catch
// err:FOER0000 {…} catch * {…} gives "err:FOER0000\x01*".
XpathAstNode* xpath_parse_try(XpathParser* p) noexcept {
    advance(p); // try
    advance(p); // {
    XpathAstNode* n = make_op(p, Op::try_);
    if (!n) return nullptr;
    TextBuffer tests;
    uint64_t catches = 0;
    if (!add_required(p, n, xpath_parse_range_cast(p)) || kind_at(p) != Tok::rbrace) goto fail;
    advance(p);
    while (word_at(p, "catch")) {
        advance(p);
        // The separator is added before writing the second and later tests.
        if (catches++ && !tests.append('\x01')) goto oom;
        if (kind_at(p) == Tok::star) {
            if (!tests.append('*')) goto oom;
            advance(p);
        } else if (is_name(kind_at(p)) && cur(p).length < 128) {
            if (!tests.append(text_of(cur(p)))) goto oom;
            // in "err:*" the lexer takes the colon with the name: a star follows directly
            const bool colon_taken = cur(p).text[cur(p).length] == ':';
            advance(p);
            if (colon_taken && kind_at(p) == Tok::star) {
                if (!tests.append(":*")) goto oom;
                advance(p);
            } else if (kind_at(p) == Tok::colon) {
                advance(p);
                if (kind_at(p) == Tok::star) {
                    if (!tests.append(":*")) goto oom;
                } else if (is_name(kind_at(p))) {
                    if (!tests.append(':') || !tests.append(text_of(cur(p)))) goto oom;
                } else {
                    goto fail;
                }
                advance(p);
            }
        } else {
            goto fail;
        }
        if (kind_at(p) != Tok::lbrace) goto fail;
        advance(p);
        if (!add_required(p, n, xpath_parse_range_cast(p)) || kind_at(p) != Tok::rbrace) goto fail;
        advance(p);
    }
    // A try without any catch clause is rejected.
    if (catches == 0) goto fail;
    if (!set_text(p, n->string, tests.view())) goto fail;
    return xpath_parse_postfix(p, n);
oom:
    no_memory(p);
fail:
    xpath_ast_free(n);
    return nullptr;
}

// The parameter names are stored in the string separated by 0x01, and the body is the only child.
// Types on parameters and on the result are parsed only to check them and to move past them. For
// example, function($a, $b as xs:int) as item() { $a } gives "a\x01b" with child $a.
XpathAstNode* xpath_parse_inline_function(XpathParser* p) noexcept {
    advance(p); // function
    advance(p); // (
    TextBuffer params;
    uint64_t count = 0;
    if (kind_at(p) != Tok::rparen) {
        for (;;) {
            // Both "$" and the name are checked before anything is consumed.
            if (kind_at(p) != Tok::dollar || !is_name(kind_at(p, 1))) return nullptr;
            advance(p);
            // no_memory returns nullptr_t, which converts to the function's return type.
            if ((count++ && !params.append('\x01')) || !params.append(text_of(cur(p))))
                return no_memory(p);
            advance(p);
            if (word_at(p, "as")) {
                advance(p);
                char* type = xpath_parse_sequence_type(p); // read and not kept
                if (!type) return nullptr;
                heap_free(type);
            }
            if (kind_at(p) != Tok::comma) break;
            advance(p);
        }
        if (kind_at(p) != Tok::rparen) return nullptr;
    }
    advance(p);
    if (word_at(p, "as")) {
        advance(p);
        char* type = xpath_parse_sequence_type(p);
        if (!type) return nullptr;
        heap_free(type);
    }
    if (kind_at(p) != Tok::lbrace) return nullptr;
    advance(p);
    // The node is created only after the whole header has parsed, so header failures have nothing
    // to free.
    XpathAstNode* n = make_op(p, Op::inline_function);
    if (n && !set_text(p, n->string, params.view())) {
        xpath_ast_free(n);
        n = nullptr;
    }
    if (!n || !add_required(p, n, xpath_parse_range_cast(p)) || kind_at(p) != Tok::rbrace) {
        xpath_ast_free(n);
        return nullptr;
    }
    advance(p);
    return xpath_parse_postfix(p, n);
}

// xpath_parse_path_expr calls this when "#" follows a name, so the tokens are name, "#", arity.
// The node is an op with Op::function_ref in number and "name#arity" as text. For example,
// fn:concat#3 gives "fn:concat#3".
XpathAstNode* xpath_parse_function_ref(XpathParser* p) noexcept {
    const XpathToken& name = cur(p);
    const XpathToken& arity = ahead(p, 2);
    // Everything is checked before any token is consumed: the arity must be a number token and the
    // name shorter than 128 bytes.
    if (arity.kind != Tok::number || name.length >= 128) return nullptr;
    TextBuffer text;
    if (!text.append(text_of(name)) || !text.append('#') || !text.append(text_of(arity)))
        return no_memory(p);
    XpathAstNode* n = make_with(p, AstKind::op, text.view());
    if (!n) return nullptr;
    n->number = static_cast<double>(static_cast<uint32_t>(Op::function_ref));
    advance(p);
    // The three advances consume the name, "#" and the arity, in that order.
    advance(p);
    advance(p);
    return xpath_parse_postfix(p, n);
}

// The children alternate key and value. For example, map{"a": 1, "b": 2} gives [a, 1, b, 2], so
// the child count is always even.
XpathAstNode* xpath_parse_map(XpathParser* p) noexcept {
    advance(p); // map
    advance(p); // {
    XpathAstNode* n = make_op(p, Op::map_constructor);
    if (!n) return nullptr;
    while (kind_at(p) != Tok::rbrace) {
        if (!add_required(p, n, xpath_parse_range_cast(p)) || kind_at(p) != Tok::colon) goto fail;
        advance(p);
        if (!add_required(p, n, xpath_parse_range_cast(p))) goto fail;
        if (kind_at(p) != Tok::comma) break;
        // After the comma, the loop condition stops at "}"; otherwise the next key is parsed.
        advance(p); // a comma before the closing brace is accepted
    }
    if (kind_at(p) != Tok::rbrace) goto fail;
    advance(p);
    n = xpath_parse_postfix(p, n);
    // The map is handed to xpath_parse_postfix and then to xpath_parse_path_tail, which is what
    // xpath_parse_path_expr does with a primary, because that caller returns this result directly.
    return n ? xpath_parse_path_tail(p, n) : nullptr;
fail:
    xpath_ast_free(n);
    return nullptr;
}

XpathAstNode* xpath_parse_square_array(XpathParser* p) noexcept {
    advance(p); // [
    XpathAstNode* n = make_op(p, Op::square_array);
    if (!n) return nullptr;
    // A trailing comma is accepted, so "[1, 2,]" has two members.
    if (!items_until(p, n, Tok::rbracket, true)) {
        xpath_ast_free(n);
        return nullptr;
    }
    return xpath_parse_postfix(p, n);
}

// This is reached through xpath_parse_primary, whose caller applies the postfix and path tail, so
// the bare node is returned here. The content must not end with a comma.
XpathAstNode* xpath_parse_curly_array(XpathParser* p) noexcept {
    advance(p); // array
    advance(p); // {
    XpathAstNode* n = make_op(p, Op::curly_array);
    if (!n) return nullptr;
    if (kind_at(p) != Tok::rbrace) {
        for (;;) {
            if (!add_required(p, n, xpath_parse_range_cast(p))) goto fail;
            if (kind_at(p) != Tok::comma) break;
            advance(p);
        }
        if (kind_at(p) != Tok::rbrace) {
            plain(p, "Expected '}' after array content");
            goto fail;
        }
    }
    advance(p);
    return n;
fail:
    xpath_ast_free(n);
    return nullptr;
}

// Decides without consuming anything. element and attribute need a name-like token and then "{".
// document, text and comment need "{" right after the word. processing-instruction needs a name
// and then "{". For example, "element foo {" is true, but "element {" and "text()" are false.
bool xpath_constructor_follows(const XpathParser* p) noexcept {
    const XpathToken& t = cur(p);
    if (t.kind != Tok::ncname) return false;
    const Tok next = kind_at(p, 1);
    if (is_word(t, "element") || is_word(t, "attribute")) {
        const XpathToken& name = ahead(p, 1);
        // Besides name tokens, any token whose text starts with an ASCII letter counts, so a word
        // that the lexer reads as a keyword can still name an element.
        const bool name_like = is_name(name.kind) ||
                               (name.length > 0 && ((name.text[0] >= 'a' && name.text[0] <= 'z') ||
                                                    (name.text[0] >= 'A' && name.text[0] <= 'Z')));
        return name_like && kind_at(p, 2) == Tok::lbrace;
    }
    if (is_word(t, "document") || is_word(t, "text") || is_word(t, "comment"))
        return next == Tok::lbrace;
    if (is_word(t, "processing-instruction")) return is_name(next) && kind_at(p, 2) == Tok::lbrace;
    return false;
}

// element, attribute and document take a list of content items separated by commas as children.
// The first two store their name as text, and the name must be shorter than 128 bytes. text,
// comment and processing-instruction take exactly one content child.
XpathAstNode* xpath_parse_constructor(XpathParser* p) noexcept {
    const XpathToken& t = cur(p);
    if (is_word(t, "element") || is_word(t, "attribute") || is_word(t, "document")) {
        const bool document = is_word(t, "document");
        XpathAstNode* n = make_op(p, document                ? Op::document
                                     : is_word(t, "element") ? Op::element
                                                             : Op::attribute);
        if (!n) return nullptr;
        advance(p);
        if (!document) {
            if (cur(p).length >= 128 || !set_text(p, n->string, text_of(cur(p)))) {
                xpath_ast_free(n);
                return nullptr;
            }
            advance(p);
        }
        // The "{" is guaranteed by xpath_constructor_follows, which the caller checked.
        advance(p); // {
        if (!items_until(p, n, Tok::rbrace, false)) {
            xpath_ast_free(n);
            return nullptr;
        }
        n = xpath_parse_postfix(p, n);
        // Only a document constructor goes on to xpath_parse_path_tail.
        return n && document ? xpath_parse_path_tail(p, n) : n;
    }
    // text, comment and processing-instruction: one content expression, or () for "{ }"
    const bool pi = is_word(t, "processing-instruction");
    XpathAstNode* n = make_op(p, pi ? Op::pi : is_word(t, "text") ? Op::text : Op::comment);
    if (!n) return nullptr;
    advance(p);
    if (pi) {
        if (cur(p).length >= 128 || !set_text(p, n->string, text_of(cur(p)))) {
            xpath_ast_free(n);
            return nullptr;
        }
        advance(p);
    }
    advance(p); // {
    XpathAstNode* content =
        kind_at(p) == Tok::rbrace ? make_op(p, Op::sequence) : xpath_parse_range_cast(p);
    if (!add_required(p, n, content) || kind_at(p) != Tok::rbrace) {
        xpath_ast_free(n);
        return nullptr;
    }
    advance(p);
    return xpath_parse_postfix(p, n);
}

} // namespace morvane::xpath

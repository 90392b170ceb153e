// Location paths: absolute and relative paths, steps with their axes, node tests and
// predicates; the path that follows a primary expression, and the postfix forms (predicates,
// dynamic calls, lookups) after a primary.
#include <cstdio>
#include <cstring>

#include "xpath/syntax/parser_internal.h"

namespace morvane::xpath {

using namespace detail;

namespace {

// Reads "[" ExprSingle "]" predicates into `step` while they follow.
bool predicates(XpathParser* p, XpathAstNode* step) noexcept {
    while (kind_at(p) == Tok::lbracket) {
        advance(p);
        if (!add_required(p, step, xpath_parse_range_cast(p))) return false;
        if (!expect(p, Tok::rbracket, "Expected ']' to end predicate")) return false;
    }
    return true;
}

// A name followed by "(" after "/": a function call used as a path step.
bool call_step_follows(const XpathParser* p) noexcept {
    return is_name(kind_at(p)) && kind_at(p, 1) == Tok::lparen &&
           !element_or_attribute_test_follows(p);
}

// The call with what follows it like any primary: predicates, dynamic calls and lookups
// (`//count(a)[1]` filters each call's result).
XpathAstNode* call_step(XpathParser* p) noexcept {
    std::string_view name = text_of(cur(p));
    advance(p);
    XpathAstNode* call = xpath_parse_call(p, name.data(), name.size());
    return call ? xpath_parse_postfix(p, call) : nullptr;
}

// A relative path of steps joined by "/" and "//", optionally led by descendant-or-self::node().
// After a function-call step the path goes on in a new relative path, joined by operator 20;
// only the first call step of a path is recognised.
XpathAstNode* relative_path(XpathParser* p, bool leading_dos) noexcept {
    XpathAstNode* path = make(p, AstKind::relative_path);
    if (!path) return nullptr;
    if (leading_dos && !add_required(p, path, make_dos_step(p))) goto fail_path;
    if (!add_required(p, path, xpath_parse_step(p))) goto fail_path;
    while (kind_at(p) == Tok::slash || kind_at(p) == Tok::double_slash) {
        const bool dos = kind_at(p) == Tok::double_slash;
        advance(p);
        if (call_step_follows(p)) {
            if (dos && !add_required(p, path, make_dos_step(p))) goto fail_path;
            XpathAstNode* call = call_step(p);
            if (!call) goto fail_path;
            XpathAstNode* result = binary(p, Op::map, path, call);
            if (!result) return nullptr;
            if (kind_at(p) != Tok::slash && kind_at(p) != Tok::double_slash) return result;
            const bool dos2 = kind_at(p) == Tok::double_slash;
            advance(p);
            XpathAstNode* rest = make(p, AstKind::relative_path);
            if (!rest) {
                xpath_ast_free(result);
                return nullptr;
            }
            bool ok = (!dos2 || add_required(p, rest, make_dos_step(p))) &&
                      add_required(p, rest, xpath_parse_step(p));
            while (ok && (kind_at(p) == Tok::slash || kind_at(p) == Tok::double_slash)) {
                const bool d = kind_at(p) == Tok::double_slash;
                advance(p);
                ok = (!d || add_required(p, rest, make_dos_step(p))) &&
                     add_required(p, rest, xpath_parse_step(p));
            }
            if (!ok) {
                xpath_ast_free(rest);
                xpath_ast_free(result);
                return nullptr;
            }
            return binary(p, Op::map, result, rest);
        }
        if (dos && !add_required(p, path, make_dos_step(p))) goto fail_path;
        if (!add_required(p, path, xpath_parse_step(p))) goto fail_path;
    }
    return path;
fail_path:
    xpath_ast_free(path);
    return nullptr;
}

// Puts `abs` (an absolute path holding `lead` steps) at the head of what a relative path
// returned: the relative path itself becomes its child, or, for an operator tree, the steps of
// its innermost path move into `abs`, which takes that path's place.
XpathAstNode* attach_to_absolute(XpathParser* p, XpathAstNode* abs, XpathAstNode* rel) noexcept {
    if (rel->kind != AstKind::op) {
        if (!add(p, abs, rel)) {
            xpath_ast_free(abs);
            return nullptr;
        }
        return abs;
    }
    XpathAstNode* holder = rel;
    while (holder->children[0]->kind == AstKind::op) holder = holder->children[0];
    XpathAstNode* inner = holder->children[0];
    for (uint64_t i = 0; i < inner->count; ++i) {
        if (!add(p, abs, inner->children[i])) {
            // the steps not yet moved stay with `inner`; the one that failed went with `abs`
            std::memmove(inner->children, inner->children + i + 1,
                         (inner->count - i - 1) * sizeof(XpathAstNode*));
            inner->count -= i + 1;
            xpath_ast_free(abs);
            xpath_ast_free(rel);
            return nullptr;
        }
    }
    inner->count = 0;
    xpath_ast_free(inner);
    holder->children[0] = abs;
    // the operator chain above is at most two levels (path, call, rest)
    xpath_ast_refresh_height(holder);
    if (holder != rel) xpath_ast_refresh_height(rel);
    if (!height_ok(p, rel)) {
        xpath_ast_free(rel);
        return nullptr;
    }
    return rel;
}

// "/ instance of T", "/ treat as T", "/ cast as T", "/ castable as T": the two words cannot
// continue a path, so the root stands alone before them.
bool lone_slash_before_type_operator(const XpathParser* p) noexcept {
    return (word_at(p, "instance") && word_at(p, "of", 1)) ||
           ((word_at(p, "treat") || word_at(p, "cast") || word_at(p, "castable")) &&
            word_at(p, "as", 1));
}

// "element(" or "attribute(" then "*", a name or nothing, then ")": on an axis whose nodes are
// of that kind, the same test as the wildcard or the name. A test that would select nothing
// on its axis (`self::attribute()`, `@element()`) and tests with a type name no untyped node
// has are refused.
XpathAstNode* element_or_attribute_test(XpathParser* p, Axis axis) noexcept {
    const XpathToken& t = cur(p);
    const bool attribute = word_at(p, "attribute");
    const bool fits = attribute ? axis == Axis::attribute
                                : axis != Axis::attribute && axis != Axis::namespace_;
    if (!fits) {
        plain(p, "%s() test on the %s axis is not supported at line %u, column %d",
              attribute ? "attribute" : "element", axis_name(axis), t.line, t.column);
        return nullptr;
    }
    advance(p); // the word
    advance(p); // "("
    XpathAstNode* test = nullptr;
    if (kind_at(p) == Tok::rparen) {
        test = make(p, AstKind::wildcard);
    } else if (is_name_test_token(kind_at(p))) {
        test = xpath_parse_node_test(p, axis);
    } else {
        plain(p, "Expected a name, '*' or ')' in %s() at line %u, column %d",
              attribute ? "attribute" : "element", cur(p).line, cur(p).column);
        return nullptr;
    }
    if (!test) return nullptr;
    if (kind_at(p) == Tok::comma) {
        // nodes of a tree no schema typed carry xs:untyped (elements) or xs:untypedAtomic
        // (attributes): a type they have adds nothing to the test, any other is refused
        advance(p);
        const std::string_view type = kind_at(p) == Tok::qname ? text_of(cur(p)) : "";
        const bool untyped = attribute ? type == "xs:untypedAtomic" || type == "xs:anyAtomicType" ||
                                             type == "xs:anySimpleType"
                                       : type == "xs:untyped" || type == "xs:anyType";
        if (!untyped) {
            plain(p, "Type names other than the untyped ones in %s() tests are not supported "
                     "at line %u, column %d",
                  attribute ? "attribute" : "element", cur(p).line, cur(p).column);
            xpath_ast_free(test);
            return nullptr;
        }
        advance(p);
        if (!attribute && kind_at(p) == Tok::question) advance(p); // nillable
    }
    if (!expect(p, Tok::rparen, attribute ? "Expected ')' to end attribute()"
                                          : "Expected ')' to end element()")) {
        xpath_ast_free(test);
        return nullptr;
    }
    return test;
}

} // namespace

XpathAstNode* xpath_parse_relative_path(XpathParser* p) noexcept {
    return relative_path(p, false);
}

XpathAstNode* xpath_parse_location_path(XpathParser* p) noexcept {
    const Tok k = kind_at(p);
    if (k == Tok::slash) {
        advance(p);
        XpathAstNode* abs = make(p, AstKind::absolute_path);
        if (!abs) return nullptr;
        // "/" alone: the root, also before an operator (/ = 1 compares the root with 1)
        if (!starts_step(kind_at(p)) || lone_slash_before_type_operator(p)) return abs;
        XpathAstNode* rel = xpath_parse_relative_path(p);
        if (!rel) {
            xpath_ast_free(abs);
            return nullptr;
        }
        return attach_to_absolute(p, abs, rel);
    }
    if (k == Tok::double_slash) {
        advance(p);
        XpathAstNode* abs = make(p, AstKind::absolute_path);
        if (!abs) return nullptr;
        if (kind_at(p) == Tok::star && kind_at(p, 1) != Tok::lbracket) {
            // //* alone: one descendant-or-self step with a wildcard
            advance(p);
            XpathAstNode* step = make_with(p, AstKind::step, "descendant-or-self");
            if (step) step->axis = Axis::descendant_or_self;
            if (!add_required(p, abs, step) || !add_required(p, step, make(p, AstKind::wildcard))) {
                xpath_ast_free(abs);
                return nullptr;
            }
            xpath_ast_refresh_height(abs);
            if (!height_ok(p, abs)) {
                xpath_ast_free(abs);
                return nullptr;
            }
            return xpath_parse_path_tail(p, abs);
        }
        if (!add_required(p, abs, make_dos_step(p))) {
            xpath_ast_free(abs);
            return nullptr;
        }
        if (call_step_follows(p)) {
            // //f(...): the call runs once per node of the document, each its context item
            XpathAstNode* call = call_step(p);
            if (!call) {
                xpath_ast_free(abs);
                return nullptr;
            }
            XpathAstNode* result = binary(p, Op::map, abs, call);
            return result ? xpath_parse_path_tail(p, result) : nullptr;
        }
        XpathAstNode* rel = xpath_parse_relative_path(p);
        if (!rel) {
            xpath_ast_free(abs);
            return nullptr;
        }
        return attach_to_absolute(p, abs, rel);
    }
    XpathAstNode* rel = xpath_parse_relative_path(p);
    if (rel && rel->kind == AstKind::relative_path && rel->count == 1) {
        // a lone step stands for itself
        XpathAstNode* step = rel->children[0];
        rel->count = 0;
        xpath_ast_free(rel);
        return step;
    }
    return rel;
}

XpathAstNode* xpath_parse_step(XpathParser* p) noexcept {
    const Tok k = kind_at(p);
    if (k == Tok::dot || k == Tok::double_dot) {
        // . and .. take no predicates here
        const bool self = k == Tok::dot;
        XpathAstNode* step = make_with(p, AstKind::step, self ? "self" : "parent");
        if (!step) return nullptr;
        step->axis = self ? Axis::self : Axis::parent;
        if (!add_required(p, step, make_with(p, AstKind::kind_test, "node"))) {
            xpath_ast_free(step);
            return nullptr;
        }
        advance(p);
        return step;
    }
    Axis axis = Axis::child;
    if (element_or_attribute_test_follows(p) && word_at(p, "attribute")) {
        axis = Axis::attribute; // attribute() without an axis reads the attribute axis
    } else if (k == Tok::at) {
        axis = Axis::attribute;
        advance(p);
    } else if (is_axis_token(k)) {
        axis = static_cast<Axis>(static_cast<uint32_t>(k) - static_cast<uint32_t>(Tok::ancestor));
        advance(p);
        if (!expect(p, Tok::double_colon, "Expected '::' after axis name")) return nullptr;
    }
    XpathAstNode* step = make_with(p, AstKind::step, axis_name(axis));
    if (!step) return nullptr;
    step->axis = axis;
    if (!add_required(p, step, xpath_parse_node_test(p, axis)) || !predicates(p, step)) {
        xpath_ast_free(step);
        return nullptr;
    }
    return step;
}

XpathAstNode* xpath_parse_node_test(XpathParser* p, Axis axis) noexcept {
    const XpathToken& t = cur(p);
    if (element_or_attribute_test_follows(p)) return element_or_attribute_test(p, axis);
    if (is_kind_test_token(t.kind)) {
        XpathAstNode* test = make_with(p, AstKind::kind_test, text_of(t));
        if (!test) return nullptr;
        advance(p);
        if (!expect(p, Tok::lparen, "Expected '(' after node type")) goto fail;
        if (kind_at(p) == Tok::string) {
            // the target literal, without its quotes and without decoding
            std::string_view s = text_of(cur(p));
            if (!set_text(p, test->local, s.substr(1, s.size() - 2))) goto fail;
            advance(p);
        }
        if (!expect(p, Tok::rparen, "Expected ')' after node type")) goto fail;
        return test;
    fail:
        xpath_ast_free(test);
        return nullptr;
    }
    if (t.kind == Tok::ncname && kind_at(p, 1) == Tok::star) {
        // p:* : the lexer took the colon after the name without a token
        const char* c = t.text + t.length;
        const char* end = p->lexer.end;
        if (c < end && *c == ':') {
            ++c;
            while (c < end && (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == '\v' ||
                               *c == '\f'))
                ++c;
            if (c < end && *c == '*') {
                XpathAstNode* w = make_with(p, AstKind::wildcard, "*");
                if (!w || !set_text(p, w->prefix, text_of(t))) {
                    xpath_ast_free(w);
                    return nullptr;
                }
                advance(p);
                advance(p);
                return w;
            }
        }
    }
    switch (t.kind) {
    case Tok::star: {
        XpathAstNode* w = make(p, AstKind::wildcard);
        if (w) advance(p);
        return w;
    }
    case Tok::ncname:
    case Tok::qname:
    case Tok::kw_and:
    case Tok::kw_or:
    case Tok::kw_div:
    case Tok::kw_mod: {
        std::string_view name = text_of(t);
        XpathAstNode* test = make_with(p, AstKind::name_test, name);
        if (!test) return nullptr;
        std::size_t colon = t.kind == Tok::qname ? name.find(':') : std::string_view::npos;
        bool ok = colon == std::string_view::npos
                      ? set_text(p, test->local, name)
                      : set_text(p, test->prefix, name.substr(0, colon)) &&
                            set_text(p, test->local, name.substr(colon + 1));
        if (!ok) {
            xpath_ast_free(test);
            return nullptr;
        }
        advance(p);
        return test;
    }
    default:
        break;
    }
    plain(p, "Expected node test at line %u, column %d", t.line, t.column);
    return nullptr;
}

XpathAstNode* xpath_parse_path_tail(XpathParser* p, XpathAstNode* head) noexcept {
    Tok k = kind_at(p);
    if (k != Tok::slash && k != Tok::double_slash) return head;
    advance(p);
    if (k == Tok::slash && call_step_follows(p)) {
        XpathAstNode* call = call_step(p);
        if (!call) {
            xpath_ast_free(head);
            return nullptr;
        }
        XpathAstNode* result = binary(p, Op::map, head, call);
        if (!result) return nullptr;
        k = kind_at(p);
        if (k != Tok::slash && k != Tok::double_slash) return result;
        advance(p);
        XpathAstNode* rest = relative_path(p, k == Tok::double_slash);
        if (!rest) {
            xpath_ast_free(result);
            return nullptr;
        }
        return binary(p, Op::map, result, rest);
    }
    XpathAstNode* fp = make(p, AstKind::filter_path);
    if (!fp) {
        xpath_ast_free(head);
        return nullptr;
    }
    if (!add(p, fp, head) || (k == Tok::double_slash && !add_required(p, fp, make_dos_step(p))) ||
        !add_required(p, fp, xpath_parse_relative_path(p))) {
        xpath_ast_free(fp);
        return nullptr;
    }
    return fp;
}

XpathAstNode* xpath_parse_postfix(XpathParser* p, XpathAstNode* base) noexcept {
    for (;;) {
        const Tok k = kind_at(p);
        if (k == Tok::lbracket) {
            advance(p);
            XpathAstNode* predicate = xpath_parse_range_cast(p);
            if (!predicate) break;
            base = binary(p, Op::map, base, predicate); // kind fixed below
            if (!base) return nullptr;
            base->kind = AstKind::filter;
            base->number = 0;
            if (!expect(p, Tok::rbracket, "Expected ']' to end predicate")) break;
        } else if (k == Tok::lparen) {
            // a dynamic call; a missing ")" fails without a message of its own
            XpathAstNode* call = make_op(p, Op::dynamic_call);
            if (!call || !add(p, call, base)) {
                if (!call) xpath_ast_free(base);
                xpath_ast_free(call);
                return nullptr;
            }
            base = call;
            advance(p);
            if (kind_at(p) != Tok::rparen) {
                bool ok = true;
                for (;;) {
                    if (!add_required(p, call, xpath_parse_range_cast(p))) {
                        ok = false;
                        break;
                    }
                    if (kind_at(p) != Tok::comma) break;
                    advance(p);
                }
                if (!ok) break;
            }
            if (kind_at(p) != Tok::rparen) break;
            advance(p);
        } else if (k == Tok::question) {
            const Tok key = kind_at(p, 1);
            if (!is_name(key) && key != Tok::number) break; // "?*" and "?(...)" are refused
            advance(p);
            XpathAstNode* lookup = make_op(p, Op::lookup);
            if (lookup && !set_text(p, lookup->string, text_of(cur(p)))) {
                xpath_ast_free(lookup);
                lookup = nullptr;
            }
            base = wrap(p, lookup, base);
            if (!base) return nullptr;
            advance(p);
        } else {
            return base;
        }
    }
    xpath_ast_free(base);
    return nullptr;
}

} // namespace morvane::xpath

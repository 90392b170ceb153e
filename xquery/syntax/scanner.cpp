// The query scanner: white space, comments, words, variable references, string literals and the
// extent of one embedded expression, decided by bracket depth, literals and clause keywords.
// Direct constructors and enclosed expressions are skipped whole.
#include <array>

#include "xquery/syntax/query.h"

namespace morvane::xquery {

bool xq_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool xq_letter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool xq_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}
bool xq_name_char(char c) noexcept {
    return xq_letter(c) || xq_digit(c) || c == '-' || c == '.' || c == ':' || c == '_';
}
bool xq_name_start(char c) noexcept {
    return xq_letter(c) || c == '_' || c == ':';
}

static bool word_char(char c) noexcept {
    return xq_letter(c) || xq_digit(c) || c == '_' || c == '-' || c == '.';
}

bool xquery_is_clause_keyword(std::string_view word) noexcept {
    static constexpr std::array<std::string_view, 18> kWords = {
        "for",     "let",    "where",     "order",      "group",     "by",
        "return",  "stable", "ascending", "descending", "collation", "tumbling",
        "sliding", "window", "start",     "end",        "when",      "at"};
    for (std::string_view w : kWords)
        if (w == word) return true;
    return false;
}

const char* xquery_skip_comment(const char* p, const char* end) noexcept {
    int depth = 0;
    while (p < end) {
        if (p + 1 < end && p[0] == '(' && p[1] == ':') {
            ++depth;
            p += 2;
        } else if (p + 1 < end && p[0] == ':' && p[1] == ')') {
            p += 2;
            if (--depth == 0) return p;
        } else {
            ++p;
        }
    }
    return end;
}

void xquery_skip_space_and_comments(Cursor& c) noexcept {
    for (;;) {
        while (c.pos < c.end && xq_space(*c.pos)) ++c.pos;
        if (c.pos + 1 < c.end && c.pos[0] == '(' && c.pos[1] == ':')
            c.pos = xquery_skip_comment(c.pos, c.end);
        else
            return;
    }
}

std::string_view xquery_peek_word(const Cursor& c) noexcept {
    if (c.pos >= c.end || !(xq_letter(*c.pos) || *c.pos == '_')) return {};
    const char* p = c.pos + 1;
    while (p < c.end && word_char(*p)) ++p;
    return {c.pos, static_cast<size_t>(p - c.pos)};
}

bool xquery_accept_word(Cursor& c, std::string_view word) noexcept {
    Cursor probe = c;
    xquery_skip_space_and_comments(probe);
    if (xquery_peek_word(probe) != word) return false;
    c.pos = probe.pos + word.size();
    return true;
}

// A variable name: name characters, a ":" only between the prefix and a local name (so the
// name of "$x:=1" is "x").
static const char* variable_end(const char* p, const char* end) noexcept {
    while (p < end && xq_name_char(*p)) {
        if (*p == ':' && !(p + 1 < end && (xq_letter(p[1]) || p[1] == '_'))) break;
        ++p;
    }
    return p;
}

Name xquery_read_variable_name(Cursor& c) {
    Cursor probe = c;
    xquery_skip_space_and_comments(probe);
    if (probe.pos >= probe.end || *probe.pos != '$') return {};
    const char* start = probe.pos + 1;
    const char* stop = variable_end(start, probe.end);
    if (stop == start) return {};
    Name name;
    name.text = heap_strdup({start, static_cast<size_t>(stop - start)});
    if (!name.text) throw std::bad_alloc();
    c.pos = stop;
    return name;
}

const char* xquery_skip_string(const char* p, const char* end) noexcept {
    const char quote = *p++;
    while (p < end) {
        if (*p == quote) {
            if (p + 1 < end && p[1] == quote) {
                p += 2;
                continue;
            }
            return p + 1;
        }
        ++p;
    }
    return end;
}

// A word stands as a name, never a keyword, right after these bytes (a step, an attribute, a
// variable, the local part of a prefixed name or an axis).
static bool names_follow(const char* start, const char* p) noexcept {
    while (p > start && xq_space(p[-1])) --p;
    if (p == start) return false;
    const char b = p[-1];
    return b == '/' || b == '@' || b == '$' || b == ':';
}

// "empty" followed by "least" or "greatest": the empty order of an order by key.
static bool empty_order(std::string_view word, const char* p, const char* end) noexcept {
    if (word != "empty") return false;
    Cursor c{p, end};
    xquery_skip_space_and_comments(c);
    const std::string_view next = xquery_peek_word(c);
    return next == "least" || next == "greatest";
}

// "for" or "let" opening a FLWOR expression: a variable follows ("for" may also open a window).
static bool opens_flwor(std::string_view word, const char* p, const char* end) noexcept {
    if (word != "for" && word != "let") return false;
    Cursor c{p, end};
    xquery_skip_space_and_comments(c);
    if (c.pos < c.end && *c.pos == '$') return true;
    const std::string_view next = xquery_peek_word(c);
    return word == "for" && (next == "sliding" || next == "tumbling");
}

void xquery_scan_expression_end(Cursor& c, bool stop_at_comma, bool allow_nested_flwor) noexcept {
    const char* p = c.pos;
    const char* end = c.end;
    uint64_t depth = 0;
    bool operand = false; // an operand ends just before: a word there is an operator or a clause
    uint64_t nested = 0;  // FLWOR expressions opened inside, waiting for their "return"
    uint64_t cases = 0;   // switch or typeswitch cases waiting for their "return"
    uint64_t switches = 0;
    while (p < end) {
        const char b = *p;
        if (b == '"' || b == '\'') {
            p = xquery_skip_string(p, end);
            operand = true;
        } else if (b == '`') {
            ++p;
            while (p < end && *p != '`') ++p;
            if (p < end) ++p;
            operand = true;
        } else if (b == '(' && p + 1 < end && p[1] == ':') {
            p = xquery_skip_comment(p, end);
        } else if (b == '(' || b == '[' || b == '{') {
            ++depth;
            ++p;
            operand = false;
        } else if (b == ')' || b == ']' || b == '}') {
            if (depth == 0) break;
            --depth;
            ++p;
            operand = true;
        } else if (b == '$') {
            // a variable reference is one name, whatever it spells
            p = variable_end(p + 1, end);
            operand = true;
        } else if (b == '<' && p + 1 < end && xq_name_start(p[1]) &&
                   xquery_constructor_position(c.pos, p)) {
            const char* after = xquery_skip_direct_element(p, end);
            p = after ? after : p + 1;
            operand = true;
        } else if (depth > 0) {
            ++p;
        } else if (b == ',' && stop_at_comma && nested == 0 && cases == 0) {
            break;
        } else if (xq_letter(b) || b == '_') {
            const char* w = p;
            while (p < end && word_char(*p)) ++p;
            std::string_view word(w, static_cast<size_t>(p - w));
            // a word followed by ":" or "::" is a prefix or an axis; after "/ @ $ :" it is a name
            const bool name = names_follow(c.pos, w) || (w > c.pos && w[-1] == ':') ||
                              (p < end && *p == ':' && !(p + 1 < end && p[1] == '='));
            if (name) {
                operand = true;
                continue;
            }
            if ((word == "switch" || word == "typeswitch") && !operand) {
                Cursor probe{p, end};
                xquery_skip_space_and_comments(probe);
                if (probe.pos < end && *probe.pos == '(') ++switches;
            } else if ((word == "case" || word == "default") && switches > 0) {
                cases = 1;
            }
            const bool keyword = xquery_is_clause_keyword(word) || empty_order(word, p, end);
            if (keyword) {
                if (allow_nested_flwor && !operand && opens_flwor(word, p, end)) {
                    ++nested;
                } else if (word == "return" && cases > 0) {
                    cases = 0;
                } else if (word == "return" && nested > 0) {
                    --nested;
                } else if (nested == 0) {
                    p = w;
                    break;
                }
            }
            // a word is an operand unless it is an operator ("div", "return", ...)
            operand = !xquery_constructor_position(c.pos, p);
        } else {
            // a number ends an operand, other punctuation expects one
            if (!xq_space(b)) operand = xq_digit(b) || (b == '.' && p > c.pos && xq_digit(p[-1]));
            ++p;
        }
    }
    c.pos = p;
}

} // namespace morvane::xquery

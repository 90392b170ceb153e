// Queries written as one direct element whose only content is an enclosed FLWOR expression with
// grouping or ordering: the element is taken off before the parse and its name kept, so the
// FLWOR runs as the query's own clauses and its result is wrapped again after the run.
#include "xquery/syntax/query.h"

namespace morvane::xquery {

namespace {

const char* skip_space(const char* p, const char* end) noexcept {
    while (p < end && xq_space(*p)) ++p;
    return p;
}

bool word_at(const char* p, const char* end, std::string_view word) noexcept {
    return static_cast<size_t>(end - p) >= word.size() && std::string_view(p, word.size()) == word;
}

// `word` stands at p as a whole word: followed by white space or the end.
bool keyword_at(const char* p, const char* end, std::string_view word) noexcept {
    if (!word_at(p, end, word)) return false;
    p += word.size();
    return p == end || xq_space(*p);
}

// A prolog piece: "xquery" or "declare" and white space, up to and including the next ";"
// outside string literals, comments and direct elements. NULL when p holds none.
const char* prolog_piece_end(const char* p, const char* end) noexcept {
    if (!keyword_at(p, end, "xquery") && !keyword_at(p, end, "declare")) return nullptr;
    const char* start = p;
    while (p < end) {
        if (*p == '"' || *p == '\'') {
            p = xquery_skip_string(p, end);
        } else if (*p == '<' && p + 1 < end && xq_name_start(p[1]) &&
                   xquery_constructor_position(start, p)) {
            // a direct element is skipped whole: a ";" in its content ends nothing
            const char* after = xquery_skip_direct_element(p, end);
            p = after ? after : p + 1;
        } else if (*p == '(' && p + 1 < end && p[1] == ':') {
            p = xquery_skip_comment(p, end);
        } else if (*p == ';') {
            return p + 1;
        } else {
            ++p;
        }
    }
    return nullptr;
}

// The first "return" of the enclosed text at bracket depth 0 (string literals, comments and
// direct elements skipped), or NULL.
const char* find_return(const char* p, const char* end) noexcept {
    const char* start = p;
    uint64_t depth = 0;
    while (p < end) {
        const char b = *p;
        if (b == '"' || b == '\'') {
            const char* q = xquery_skip_string(p, end);
            if (q == end && (q - p < 2 || q[-1] != b)) return nullptr;
            p = q;
        } else if (b == '(' && p + 1 < end && p[1] == ':') {
            p = xquery_skip_comment(p, end);
        } else if (b == '<' && p + 1 < end && xq_name_start(p[1]) &&
                   xquery_constructor_position(start, p)) {
            p = xquery_skip_direct_element(p, end);
            if (!p) return nullptr;
        } else if (b == '(' || b == '[' || b == '{') {
            ++depth;
            ++p;
        } else if (b == ')' || b == ']' || b == '}') {
            if (depth > 0) --depth;
            ++p;
        } else if (depth == 0 && keyword_at(p, end, "return") &&
                   (p == start || !(xq_letter(p[-1]) || xq_digit(p[-1])))) {
            return p;
        } else {
            ++p;
        }
    }
    return nullptr;
}

// "group" or "order" as a word at the start of the text or after white space.
bool groups_or_orders(const char* p, const char* end) noexcept {
    for (const char* s = p; s < end; ++s) {
        if (s != p && !xq_space(s[-1])) continue;
        if (keyword_at(s, end, "group") || keyword_at(s, end, "order")) return true;
    }
    return false;
}

} // namespace

bool xquery_unwrap_wrapped_flwor(const char* text, uint64_t length, String* unwrapped,
                                 Name* element_name) {
    const char* end = text + length;
    Cursor c{text, end};
    xquery_skip_space_and_comments(c);
    while (const char* piece = prolog_piece_end(c.pos, end)) {
        c.pos = piece;
        xquery_skip_space_and_comments(c);
    }
    const char* p = c.pos;
    const char* lt = p;
    if (p >= end || *p != '<' || p + 1 >= end || !xq_name_start(p[1])) return false;
    const char* name = ++p;
    while (p < end && !xq_space(*p) && *p != '>') ++p;
    const std::string_view tag(name, static_cast<size_t>(p - name));
    if (p >= end || *p != '>') return false; // attributes, or nothing more
    p = skip_space(p + 1, end);
    if (p >= end || *p != '{') return false;
    const char* open = p;
    const char* close = xquery_skip_enclosed_expression(open, end);
    if (!close) return false;
    p = skip_space(close + 1, end);
    if (!word_at(p, end, "</") || !word_at(p + 2, end, tag) ||
        !word_at(p + 2 + tag.size(), end, ">"))
        return false;
    if (skip_space(p + 3 + tag.size(), end) != end) return false;

    const char* body = skip_space(open + 1, close);
    if (!keyword_at(body, close, "for") && !keyword_at(body, close, "let")) return false;
    if (!groups_or_orders(body, close)) return false;
    const char* ret = find_return(body, close);
    if (!ret) return false;

    String out(text, static_cast<size_t>(lt - text));
    out.append(body, static_cast<size_t>(ret - body));
    out.append(" return ");
    out.append(ret + 6, static_cast<size_t>(close - (ret + 6)));
    Name copy;
    copy.text = heap_strdup(tag);
    if (!copy.text) throw std::bad_alloc();
    *unwrapped = std::move(out);
    *element_name = std::move(copy);
    return true;
}

} // namespace morvane::xquery

/*
 * Turns a failure message into something that can be compared with a case's allowed error codes.
 * error_code_in looks for an eight-character code at the start, after "err:" or after any ": ".
 * When there is none, reason_category names the message from a fixed wording table, so outcome
 * text never echoes the message itself. allowed_errors gathers the codes of a result's error
 * elements outside any not. judge_error needs a found code to be in that list, and accepts a bare
 * category only loosely, through category_may_be.
 */
#include "support/error_codes.h"

#include <algorithm>
#include <cctype>

#include "support/catalog.h"

namespace morvane_test {

namespace {

// Matches four ASCII capitals followed by four digits, as in "XTDE3400"; "XTDE34001" is rejected
// because its ninth character is alphanumeric.
bool is_code_at(std::string_view m, std::size_t at) {
    // In a 10-character message a code can start no later than index 2.
    if (at + 8 > m.size()) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (m[at + i] < 'A' || m[at + i] > 'Z') return false;
    for (std::size_t i = 4; i < 8; ++i)
        if (m[at + i] < '0' || m[at + i] > '9') return false;
    // the code is a word of its own
    return at + 8 == m.size() || !std::isalnum(static_cast<unsigned char>(m[at + 8]));
}

// Every word in kRules is lower case, so matching against this copy ignores the message's case.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The message without the name of the call that failed ("morvane_xslt_parse: ").
std::string_view without_caller(std::string_view m) {
    // Strips repeated caller prefixes, so "morvane_a: morvane_b: bad" becomes "bad"; a prefix with
    // no ": " after it ends the loop and stays.
    while (m.starts_with("morvane_")) {
        const std::size_t colon = m.find(": ");
        if (colon == std::string_view::npos) break;
        m.remove_prefix(colon + 2);
    }
    return m;
}

// The function name after "unknown function" in a message: up to a blank, a parenthesis, a
// quote or a comma.
std::string function_name_after(std::string_view m, std::size_t at) {
    // Skips separators after the phrase, so both "unknown function: 'f'" and "unknown function f("
    // give f.
    while (at < m.size() && (m[at] == ':' || m[at] == ' ' || m[at] == '\'' || m[at] == '"'))
        ++at;
    std::size_t end = at;
    // The name may be empty when nothing usable follows the phrase.
    while (end < m.size() && !std::isspace(static_cast<unsigned char>(m[end])) &&
           m[end] != '(' && m[end] != '\'' && m[end] != '"' && m[end] != ',' && m[end] != '#')
        ++end;
    return std::string(m.substr(at, end - at));
}

// Categories by wording, tried in order; the first whose words the message holds names it.
struct CategoryRule {
    const char* category;
    std::vector<std::string_view> words;
};

// Order decides overlaps: "is not a valid" makes a message an invalid value before syntax's "not a
// valid" is tried, and "too many" makes it a limit first.
const CategoryRule kRules[] = {
    {"no regular-expression engine",
     {"no regular-expression engine", "no regular expression", "no regex engine",
      "has no regular"}},
    {"undefined variable",
     {"undefined variable", "unbound variable", "unbound external variable", "undeclared variable",
      "variable not declared", "unknown variable", "no variable set"}},
    {"undefined prefix", {"undefined namespace prefix", "unbound prefix", "undeclared prefix"}},
    {"cannot open",
     {"cannot open", "cannot read", "cannot load", "cannot write", "no such file", "not found at",
      "cannot be read", "no default collection"}},
    {"limit", {"limit", "too deep", "too many", "too large", "nesting", "nested more than"}},
    {"invalid value", {"is not a valid", "invalid value", "cannot be cast", "cannot cast"}},
    {"syntax",
     {"syntax", "invalid character", "invalid expression", "unexpected", "expected", "malformed",
      "parse error", "unterminated", "not a valid"}},
};

} // namespace

std::string error_code_in(std::string_view message) {
    if (is_code_at(message, 0)) return std::string(message.substr(0, 8));
    for (std::size_t at = message.find("err:"); at != std::string_view::npos;
         at = message.find("err:", at + 1))
        if (is_code_at(message, at + 4)) return std::string(message.substr(at + 4, 8));
    // after a lead-in that names the call or the position: "morvane_xslt_parse: XTSE0010: ...",
    // "transformation failed: XTDE3400: ...", "... at line 1, column 27: XQST0049: ..."
    for (std::size_t at = message.find(": "); at != std::string_view::npos;
         at = message.find(": ", at + 1))
        if (is_code_at(message, at + 2)) return std::string(message.substr(at + 2, 8));
    // An empty result makes seen_in and judge_error fall back to the wording category.
    return {};
}

std::string reason_category(std::string_view message) {
    const std::string_view m = without_caller(message);
    // A message that is empty or only whitespace once the caller prefix is removed counts as "no
    // message".
    if (m.find_first_not_of(" \t\r\n") == std::string_view::npos) return "no message";
    const std::string l = lower(m);
    // Checked before the table so that the category can carry the function's name.
    if (const std::size_t at = l.find("unknown function"); at != std::string::npos) {
        // The index found in the lowered copy is used on the original; this works because lower
        // keeps every character in place, and the name keeps its case.
        const std::string name = function_name_after(m, at + 16);
        return name.empty() ? "unknown function" : "unknown function " + name;
    }
    // The first rule with any word contained in the message names it; no match gives "other".
    for (const CategoryRule& rule : kRules)
        for (std::string_view w : rule.words)
            if (l.find(w) != std::string::npos) return rule.category;
    return "other";
}

std::string seen_in(std::string_view message) {
    std::string code = error_code_in(message);
    return code.empty() ? reason_category(message) : code;
}

bool is_static_code(std::string_view code) {
    return code.starts_with("XPST") || code.starts_with("XQST") || code.starts_with("XTSE");
}

namespace {

void collect_errors(MorvaneElement* e, std::vector<std::string>* out) {
    const std::string_view name = local(e);
    // Errors under a not are ones the case forbids, so that whole subtree is skipped.
    if (name == "not") return;
    if (name == "error") {
        std::string code = attribute(e, "code");
        // "err:XPST0017" keeps only "XPST0017", the form error_code_in returns.
        if (const std::size_t colon = code.find(':'); colon != std::string::npos)
            code.erase(0, colon + 1);
        if (code.empty()) code = "*";
        // Duplicates are dropped, and first-seen order is kept for the printed expected list.
        if (std::find(out->begin(), out->end(), code) == out->end()) out->push_back(code);
        return;
    }
    for (MorvaneElement* c = morvane::tree_first_element_child(e); c;
         c = morvane::tree_next_element_sibling(c))
        collect_errors(c, out);
}

// The codes a category without a code could stand for: a message about an unknown function is
// the expected error where XPST0017 is allowed, and so on.
bool category_may_be(std::string_view category, std::string_view code) {
    // Without usable wording, a message cannot rule out any code.
    if (category == "no message" || category == "other") return true;
    if (category == "syntax") return is_static_code(code);
    if (category.starts_with("unknown function"))
        return code == "XPST0017" || code == "XTDE1425" || code == "XTSE0010";
    if (category == "invalid value")
        return code.starts_with("FORG") || code.starts_with("FOCA") || code.starts_with("FODT") ||
               code == "XPTY0004" || code == "FOCH0001" || code == "XTDE0030";
    if (category == "undefined prefix")
        return code == "XPST0081" || code == "XTSE0280" || code == "XQST0081";
    if (category == "undefined variable")
        return code == "XPST0008" || code == "XTSE0280" || code == "XPDY0002" ||
               code == "XQST0054" || code == "XPDY0050";
    if (category == "cannot open")
        return code.starts_with("FODC") || code.starts_with("FOUT") || code == "XTSE0165" ||
               code == "XTDE1170" || code == "XQST0059" || code == "XTSE0090";
    return false; // a missing engine or a limit is never the error a case asks for
}

std::string joined(const std::vector<std::string>& codes) {
    std::string out;
    for (const std::string& c : codes) out += (out.empty() ? "" : " ") + c;
    return out;
}

} // namespace

// The walk starts at the children, so the result element's own name is never tested against not.
std::vector<std::string> allowed_errors(MorvaneElement* result) {
    std::vector<std::string> out;
    for (MorvaneElement* c = morvane::tree_first_element_child(result); c;
         c = morvane::tree_next_element_sibling(c))
        collect_errors(c, &out);
    return out;
}

std::string judge_error(const std::vector<std::string>& allowed, std::string_view message) {
    const std::string code = error_code_in(message);
    // A "*" anywhere in allowed accepts every failure.
    const bool any = std::find(allowed.begin(), allowed.end(), "*") != allowed.end();
    // A code that was found decides alone; the category is not consulted.
    if (!code.empty()) {
        if (any || std::find(allowed.begin(), allowed.end(), code) != allowed.end())
            return "error as expected (" + code + ")";
        // With allowed {XPST0017, XPST0008} and the message "XTDE3400: x", this gives "wrong error
        // (expected XPST0017 XPST0008; XTDE3400)".
        return "wrong error (expected " + joined(allowed) + "; " + code + ")";
    }
    const std::string category = reason_category(message);
    if (any) return "error as expected (*; " + category + ")";
    bool may_be = false;
    // "unknown function f" with allowed {XPST0017} gives "error, code not checked (expected
    // XPST0017; unknown function f)", which is_expected_error does not count as expected.
    for (const std::string& a : allowed) may_be = may_be || category_may_be(category, a);
    return std::string(may_be ? "error, code not checked" : "wrong error") + " (expected " +
           joined(allowed) + "; " + category + ")";
}

} // namespace morvane_test

// libFuzzer target: the core string functions over arbitrary texts, checked against identities
// that hold for every pair of texts (translate with the same text on both sides changes nothing,
// a found part splits its text back into the whole, ASCII folding agrees with the
// case-insensitive collation ...), and the node functions over the first text parsed as a
// document. Input: up to three texts separated by 0x01. The sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "morvane.h"

namespace {

const char* const kIdentities[] = {
    "translate($a, $b, $b) = $a",
    "not(contains(normalize-space($a), '  '))",
    "contains($a, $b) = ($b = '' or starts-with($a, $b) or substring-before($a, $b) != '')",
    "not(contains($a, $b)) or $b = '' or concat(substring-before($a, $b), $b, "
    "substring-after($a, $b)) = $a",
    "contains(upper-case($a), upper-case($b)) = contains($a, $b, "
    "'http://www.w3.org/2005/xpath-functions/collation/html-ascii-case-insensitive')",
    "string-length(substring($a, number($c), 3)) <= 3",
    "concat(substring($a, 1, 2), substring($a, 3)) = $a",
    "lower-case(upper-case($a)) = lower-case($a)",
};

// Identities that count characters, so they hold only for well-formed UTF-8: in malformed text
// a byte search can match inside a character, and removing bytes can regroup the bytes after
// them into more characters.
const char* const kWellFormedIdentities[] = {
    "string-length(normalize-space($a)) <= string-length($a)",
    "string-length(translate($a, $b, '')) <= string-length($a)",
    "starts-with($a, $b) = (substring($a, 1, string-length($b)) = $b)",
    ("ends-with($a, $b) = (string-length($b) <= string-length($a) and "
     "substring($a, string-length($a) - string-length($b) + 1) = $b)"),
};

bool well_formed_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80                 ? 1
                   : b >= 0xC2 && b <= 0xDF ? 2
                   : b >= 0xE0 && b <= 0xEF ? 3
                   : b >= 0xF0 && b <= 0xF4 ? 4
                                            : 0;
        if (!n || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Evaluated on the first text as a document: only a result or a message may come back.
const char* const kOnDocument[] = {
    "deep-equal(/, /)",       "deep-equal(//*, //*)",
    "count(id($b))",          "lang($b)",
    "sum(//text())",          "name((//*)[last()])",
    "local-name((//@*)[1])",  "namespace-uri((//*)[last()])",
    "deep-equal(/*, //*[1])",
};

bool holds(MorvaneDocument* d, const char* expr, MorvaneXpathVariableSet* vars) {
    MorvaneXpathResult* r = morvane_xpath_eval_with_vars(d, expr, vars);
    const bool ok = r && morvane_xpath_result_type(r) == 1 && morvane_xpath_result_boolean(r);
    morvane_xpath_result_free(r);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string parts[3];
    int at = 0;
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\x01' && at < 2)
            ++at;
        else if (c != '\0')
            parts[at] += c;
    }
    static MorvaneDocument* plain = morvane_parse_string("<r/>", 4, nullptr);
    MorvaneXpathVariableSet* vars = morvane_xpath_variable_set_new();
    if (!plain || !vars) __builtin_trap();
    if (morvane_xpath_variable_set_string(vars, "a", parts[0].c_str()) != 0 ||
        morvane_xpath_variable_set_string(vars, "b", parts[1].c_str()) != 0 ||
        morvane_xpath_variable_set_string(vars, "c", parts[2].c_str()) != 0)
        __builtin_trap();
    for (const char* expr : kIdentities)
        if (!holds(plain, expr, vars)) __builtin_trap();
    if (well_formed_utf8(parts[0]) && well_formed_utf8(parts[1]))
        for (const char* expr : kWellFormedIdentities)
            if (!holds(plain, expr, vars)) __builtin_trap();
    if (MorvaneDocument* d = morvane_parse_string(parts[0].data(), parts[0].size(), nullptr)) {
        for (const char* expr : kOnDocument)
            morvane_xpath_result_free(morvane_xpath_eval_with_vars(d, expr, vars));
        morvane_document_free(d);
    }
    morvane_xpath_variable_set_free(vars);
    return 0;
}

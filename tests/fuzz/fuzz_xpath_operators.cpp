// libFuzzer target: arbitrary expression texts evaluated over a small document with variables,
// where only a result or a message may come back and the caller's variables must read the same
// afterwards (range variables, catch variables and quantifiers bind names that clash with them);
// then identities of the sequence, binding and type operators over two arbitrary texts. Input:
// an expression, then up to two texts, separated by 0x01. The sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "morvane.h"

namespace {

const char kDoc[] = "<r xmlns:p='urn:p'><a id='1' p:b='2'>x<!--c--></a><b><a id='2'>y</a>"
                    "<?pi d?></b></r>";

// Each must hold for every pair of texts $a and $b.
const char* const kIdentities[] = {
    "count(($a, $b, $a)) = 3",
    "deep-equal(($a, $b) ! string(.), ($a, $b))",
    "count(for $x in ($b, $a) order by $x descending return $x) = 2",
    "every $x in ($a, $b) satisfies $x = ($a, $b)",
    "(let $s := $a return $s || $b) = concat($a, $b)",
    "try { ($a cast as xs:double) instance of xs:double } catch err:FORG0001 { true() }",
    ("($a castable as xs:integer) = (try { $a cast as xs:integer, true() } catch * { false() })"
     " or not($a castable as xs:integer)"),
    "(switch ($a) case $b return $a = $b default return $a != $b)",
    "count(//a intersect (//a, //b)) = 2 and count(//a except //a) = 0",
    "typeswitch ($a) case xs:string return true() default return false()",
    // constructed nodes give their data back as it was, never as markup; two atomic values in
    // a row are joined by one space
    "string(element e {$a, $b}) = $a || ' ' || $b and count((element e {$a})/*) = 0",
    "string((element e {attribute x {$a}})/@x) = $a",
    "string(comment {$a}) = '<!--' || $a || '-->'",
    "(element e {$a, comment {$b}})/comment() = $b",
    // a caller's text is a string through lookups and sequence functions, and never a function
    "[$a]?1 instance of xs:string and [$a]?1 = $a and reverse($a) instance of xs:string",
    "map{'k': $a}?k = $a and deep-equal(array{$a}, [$a])",
    "try { ($a(1), false()) } catch err:XPTY0004 { true() }",
};

// Every input gets a budget of allocations: a range of two billion members or a loop over one
// runs out of it and fails with a message instead of running for minutes.
constexpr int64_t kAllocationBudget = 400000;
int64_t g_budget = kAllocationBudget;

void* budget_alloc(size_t n) {
    if (g_budget <= 0) return nullptr;
    --g_budget;
    return std::malloc(n);
}

void budget_free(void* p) {
    std::free(p);
}

std::string read_string(MorvaneXpathResult* r) {
    char* s = morvane_xpath_result_string(r);
    std::string out = s ? s : "";
    morvane_free_string(s);
    return out;
}

bool holds(MorvaneDocument* doc, const char* expr, MorvaneXpathVariableSet* vars) {
    MorvaneXpathResult* r = morvane_xpath_eval_with_vars(doc, expr, vars);
    if (!r) return true; // a message: memory or a limit, nothing to check
    const bool ok = morvane_xpath_result_boolean(r) != 0;
    morvane_xpath_result_free(r);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    std::string parts[3];
    int k = 0;
    for (char c : in) {
        if (c == '\x01' && k < 2) ++k;
        // every byte but NUL reaches the texts: the engine's own marker bytes included, which
        // must leave them strings
        else if (c)
            parts[k] += c;
    }
    static const bool hooked = [] {
        morvane_set_memory_management_functions(budget_alloc, budget_free);
        return true;
    }();
    (void)hooked;
    g_budget = kAllocationBudget;
    MorvaneDocument* doc = morvane_parse_string(kDoc, sizeof kDoc - 1, nullptr);
    MorvaneXpathVariableSet* vars = morvane_xpath_variable_set_new();
    if (!doc || !vars) abort();
    morvane_xpath_variable_set_string(vars, "a", parts[1].c_str());
    morvane_xpath_variable_set_string(vars, "b", parts[2].c_str());
    morvane_xpath_variable_set_number(vars, "x", 7);
    morvane_xpath_variable_set_string(vars, "err:code", "outer");

    if (!parts[0].empty()) {
        MorvaneXpathResult* r = morvane_xpath_eval_with_vars(doc, parts[0].c_str(), vars);
        if (r) {
            read_string(r);
            const size_t n = morvane_xpath_result_count(r);
            for (size_t i = 0; i < n; ++i) morvane_xpath_result_node_value(r, i);
            morvane_xpath_result_free(r);
        }
        // the caller's variables come back as they were
        g_budget = kAllocationBudget;
        MorvaneXpathResult* v =
            morvane_xpath_eval_with_vars(doc, "$a || '|' || $x || $err:code", vars);
        if (!v || read_string(v) != parts[1] + "|7outer") abort();
        morvane_xpath_result_free(v);
    }
    for (const char* expr : kIdentities) {
        g_budget = kAllocationBudget;
        if (!holds(doc, expr, vars)) abort();
    }

    morvane_xpath_variable_set_free(vars);
    morvane_document_free(doc);
    return 0;
}

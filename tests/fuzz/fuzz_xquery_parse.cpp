// libFuzzer target: morvane_xquery_parse over arbitrary text. A query that compiles gives a
// dump, and compiling the same text again gives the same dump; a refused query leaves nothing
// behind. Deep nesting of constructors and enclosed expressions must be refused, never
// overflow the stack. The sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <string>

#include "morvane.h"
#include "xpath/cache/expression_cache.h"
#include "xquery/syntax/query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    MorvaneXquery* first = morvane_xquery_parse(text.data(), text.size());
    if (first) {
        MorvaneXquery* second = morvane_xquery_parse(text.data(), text.size());
        if (!second ||
            morvane::xquery::xquery_dump(*first) != morvane::xquery::xquery_dump(*second))
            __builtin_trap();
        morvane_xquery_free(second);
    }
    morvane_xquery_free(first);
    morvane::xpath::expr_cache_drop_unused();
    return 0;
}

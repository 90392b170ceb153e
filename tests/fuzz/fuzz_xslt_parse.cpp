// libFuzzer target: morvane_xslt_parse over arbitrary text. A stylesheet that compiles gives a
// dump, and compiling the same text again gives the same dump; everything is released. Module
// hrefs are file paths, so inputs naming device and process folders are passed over (a FIFO
// would block the run). The sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/runtime/heap.h"
#include "morvane.h"
#include "xpath/cache/expression_cache.h"
#include "xslt/api/xslt_handle.h"
#include "xslt/compile/stylesheet.h"

namespace {

std::string dump_of(MorvaneXslt* x) {
    char* d = morvane::xslt::stylesheet_dump(x->stylesheet);
    if (!d) __builtin_trap();
    std::string out = d;
    morvane::heap_free(d);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* folder : {"/dev", "/proc", "/sys"})
        if (text.find(folder) != std::string::npos) return 0;
    MorvaneXslt* first = morvane_xslt_parse(text.data(), text.size());
    if (first) {
        MorvaneXslt* second = morvane_xslt_parse(text.data(), text.size());
        if (!second || dump_of(first) != dump_of(second)) __builtin_trap();
        morvane_xslt_free(second);
    }
    morvane_xslt_free(first);
    morvane::xpath::expr_cache_drop_unused();
    return 0;
}

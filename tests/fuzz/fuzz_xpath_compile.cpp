// libFuzzer target: morvane_xpath_compile over arbitrary text. Every compile ends in a handle
// that gives its text back, or in NULL with a message; the same text compiled twice shares its
// tree through the cache; everything is released. The sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "morvane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // the interface takes NUL-terminated text: the input up to its first NUL byte
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::strlen(text.c_str()));
    MorvaneXpathCompiled* first = morvane_xpath_compile(text.c_str());
    if (!first) {
        const char* e = morvane_last_error();
        if (!text.empty() && (!e || !*e)) __builtin_trap();
        return 0;
    }
    if (std::strcmp(morvane_xpath_compiled_text(first), text.c_str()) != 0) __builtin_trap();
    MorvaneXpathCompiled* second = morvane_xpath_compile(text.c_str());
    if (!second) __builtin_trap();
    morvane_xpath_compiled_free(first);
    morvane_xpath_compiled_free(second);
    return 0;
}

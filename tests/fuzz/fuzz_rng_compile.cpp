// libFuzzer target: RELAX NG schemas. The input is a schema text, a NUL byte, and an instance
// text. A schema is compiled (from text, so include and externalRef stop at "no base URI");
// a refusal always leaves a message; a compiled one validates the instance twice with the same
// verdict (the second run reads the memo tables the first filled), and a valid verdict leaves
// no message. The sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "morvane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string schema = input.substr(0, nul);
    const std::string instance =
        nul == std::string::npos ? std::string("<a/>") : input.substr(nul + 1);
    int status = 0;
    MorvaneRng* rng = morvane_rng_parse(schema.data(), schema.size(), &status);
    if (!rng) {
        if (status == 0) __builtin_trap();
        const char* msg = morvane_last_error();
        if (status == -2 && (!msg || !msg[0])) __builtin_trap();
        return 0;
    }
    MorvaneDocument* doc = morvane_parse_string(instance.data(), instance.size(), &status);
    if (doc) {
        const int first = morvane_rng_validate(rng, doc);
        if (first == 1 && morvane_rng_error(rng)) __builtin_trap();
        const int second = morvane_rng_validate(rng, doc);
        if (first != second) __builtin_trap();
        morvane_document_free(doc);
    }
    morvane_rng_free(rng);
    return 0;
}

// libFuzzer target: stylesheet runs. The input is a stylesheet and a source document separated
// by the first NUL byte (without one, the source is a small fixed document). A stylesheet that
// compiles is applied twice through morvane_xslt_apply and twice through
// morvane_xslt_apply_string: each call must give the same result both times (the same text, or
// a refusal both times with the same message), since a compiled stylesheet keeps no state
// between runs. Inputs that would reach files are passed over (see fuzz_bounds.h), and so are
// inputs naming modules under any prefix. The sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_bounds.h"
#include "morvane.h"
#include "xpath/cache/expression_cache.h"

namespace {

const char kSource[] = "<r xmlns:p='urn:p'><a n='2'>x<b>1</b></a><a n='1'><!--c--><?pi d?>"
                       "<b>2</b><p:b>3</p:b></a><c/></r>";

struct Outcome {
    bool made = false;
    std::string text; // the result, or the refusal's message
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.made == b.made && a.text == b.text;
}

std::string last_error() {
    const char* m = morvane_last_error();
    return m ? m : "";
}

Outcome apply_document(MorvaneXslt* xslt, MorvaneDocument* source) {
    MorvaneDocument* result = morvane_xslt_apply(xslt, source);
    if (!result) return {false, last_error()};
    char* text = morvane_document_serialize(result, nullptr);
    Outcome out{true, text ? text : "(not written)"};
    morvane_free_string(text);
    morvane_document_free(result);
    return out;
}

Outcome apply_text(MorvaneXslt* xslt, MorvaneDocument* source) {
    char* text = morvane_xslt_apply_string(xslt, source);
    if (!text) return {false, last_error()};
    Outcome out{true, text};
    morvane_free_string(text);
    return out;
}

void expect_same(const char* call, const Outcome& first, const Outcome& second) {
    if (first == second || fuzz_bounds::g_refused) return;
    std::fprintf(stderr, "%s gave two results:\n--- first (%s):\n%s\n--- second (%s):\n%s\n", call,
                 first.made ? "made" : "refused", first.text.c_str(),
                 second.made ? "made" : "refused", second.text.c_str());
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (fuzz_bounds::reaches_files(input, {"import", "include"})) return 0;
    const size_t nul = input.find('\0');
    const std::string_view stylesheet = input.substr(0, nul);
    const std::string_view source =
        nul == std::string_view::npos ? std::string_view(kSource) : input.substr(nul + 1);
    const bool compare = !fuzz_bounds::varies_between_runs(input);

    fuzz_bounds::start_input();
    MorvaneXslt* xslt = morvane_xslt_parse(stylesheet.data(), stylesheet.size());
    MorvaneDocument* doc =
        xslt ? morvane_parse_string(source.data(), source.size(), nullptr) : nullptr;
    if (doc) {
        const Outcome first = apply_document(xslt, doc);
        const Outcome first_text = apply_text(xslt, doc);
        const Outcome second = apply_document(xslt, doc);
        const Outcome second_text = apply_text(xslt, doc);
        if (compare) {
            expect_same("morvane_xslt_apply", first, second);
            expect_same("morvane_xslt_apply_string", first_text, second_text);
        }
    }
    morvane_document_free(doc);
    morvane_xslt_free(xslt);
    morvane::xpath::expr_cache_drop_unused();
    return 0;
}

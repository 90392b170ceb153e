// libFuzzer target: Schematron schemas and validation. The input is a schema and an instance
// separated by the first NUL byte (without one, the instance is a small fixed document). A
// schema that compiles validates the instance into an SVRL report, which is written out; a
// second validation gives the same text, and morvane_schematron_valid says 1 exactly when the
// report holds no failed assert. A refused schema leaves a status and a message. Inputs that
// would reach files are passed over (see fuzz_bounds.h). The sanitizers catch the rest.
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

const char kInstance[] = "<order id='o1' xmlns:x='urn:x'><item sku='a1' qty='2'>pen</item>"
                         "<item sku='b2' qty='0'/><item qty='3'>ink</item><x:total>7</x:total>"
                         "<note/></order>";

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
    __builtin_trap();
}

std::string report_text(MorvaneDocument* report) {
    char* text = morvane_document_serialize(report, nullptr);
    std::string out = text ? text : "(not written)";
    morvane_free_string(text);
    return out;
}

bool holds_failed_assert(MorvaneDocument* report) {
    MorvaneXpathResult* r =
        morvane_xpath_eval(report, nullptr, "count(/*/*[local-name() = 'failed-assert']) > 0");
    const bool yes = morvane_xpath_result_boolean(r) != 0;
    morvane_xpath_result_free(r);
    return yes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (fuzz_bounds::reaches_files(input)) return 0;
    const size_t nul = input.find('\0');
    const std::string_view schema_text = input.substr(0, nul);
    const std::string_view instance =
        nul == std::string_view::npos ? std::string_view(kInstance) : input.substr(nul + 1);

    fuzz_bounds::start_input();
    int status = 99;
    MorvaneSchematron* schema =
        morvane_schematron_parse(schema_text.data(), schema_text.size(), &status);
    if (!schema) {
        const char* m = morvane_last_error();
        if (status != -2 || !m || !*m)
            fail("a refused schema leaves status -2 and a message", m ? m : "");
    } else {
        if (status != 0) fail("a compiled schema leaves status 0", std::to_string(status));
        MorvaneDocument* doc = morvane_parse_string(instance.data(), instance.size(), nullptr);
        if (doc) {
            MorvaneDocument* first = morvane_schematron_validate(schema, doc);
            MorvaneDocument* second = morvane_schematron_validate(schema, doc);
            const int valid = morvane_schematron_valid(schema, doc);
            if (first && second && !fuzz_bounds::g_refused) {
                const std::string a = report_text(first);
                const std::string b = report_text(second);
                if (a != b && !fuzz_bounds::varies_between_runs(input))
                    fail("two validations differ", a + "\n---\n" + b);
                if (valid != (holds_failed_assert(first) ? 0 : 1))
                    fail("morvane_schematron_valid disagrees with the report", a);
            } else if (!fuzz_bounds::g_refused) {
                fail("a validation without a report, memory to spare", "");
            }
            morvane_document_free(first);
            morvane_document_free(second);
            morvane_document_free(doc);
        }
    }
    morvane_schematron_free(schema);
    morvane::xpath::expr_cache_drop_unused();
    return 0;
}

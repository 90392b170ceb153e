// libFuzzer target: query runs. The input is a query; one that compiles runs twice over a small
// fixed document, and both runs must give the same result: the same items, kinds, names and
// values (elements written out), or a failure both times with the same message, since a query
// keeps no state between runs. Inputs that would reach files are passed over (see
// fuzz_bounds.h). The sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_bounds.h"
#include "morvane.h"
#include "xpath/cache/expression_cache.h"

namespace {

const char kDoc[] =
    "<lib xmlns:x='urn:x'><book id='b1' year='1999'><title>Alpha</title><price>12.5</price>"
    "<author>Ann</author><author>Bo</author></book><book id='b2' year='2005'><title>Beta</title>"
    "<price>7</price><author>Ann</author><x:note>n<!--c--><?p q?></x:note></book>"
    "<shelf ref='b2 b1'/>text</lib>";

std::string describe(MorvaneDocument* doc, MorvaneXpathResult* r) {
    if (!r) {
        const char* m = morvane_document_last_error(doc);
        return std::string("failed: ") + (m ? m : "");
    }
    std::string out = "type " + std::to_string(morvane_xpath_result_type(r)) + ", " +
                      std::to_string(morvane_xpath_result_count(r)) + " items: ";
    char* s = morvane_xpath_result_string(r);
    out += s ? s : "(no string)";
    morvane_free_string(s);
    const size_t n = morvane_xpath_result_count(r);
    for (size_t i = 0; i < n; ++i) {
        out += "\n" + std::to_string(morvane_xpath_result_node_kind(r, i)) + " ";
        const char* name = morvane_xpath_result_node_name(r, i);
        const char* value = morvane_xpath_result_node_value(r, i);
        out += std::string(name ? name : "-") + " " + (value ? value : "-");
        if (MorvaneElement* e = morvane_xpath_result_get(r, i)) {
            char* text = morvane_element_serialize(e, nullptr);
            out += std::string(" ") + (text ? text : "(not written)");
            morvane_free_string(text);
        }
    }
    morvane_xpath_result_free(r);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (fuzz_bounds::reaches_files(input)) return 0;
    fuzz_bounds::start_input();
    MorvaneXquery* query = morvane_xquery_parse(input.data(), input.size());
    if (query) {
        MorvaneDocument* doc = morvane_parse_string(kDoc, sizeof kDoc - 1, nullptr);
        if (!doc) __builtin_trap();
        const std::string first = describe(doc, morvane_xquery_eval(query, doc, nullptr));
        const std::string second = describe(doc, morvane_xquery_eval(query, doc, nullptr));
        if (first != second && !fuzz_bounds::g_refused &&
            !fuzz_bounds::varies_between_runs(input)) {
            std::fprintf(stderr, "two runs differ:\n--- first:\n%s\n--- second:\n%s\n",
                         first.c_str(), second.c_str());
            __builtin_trap();
        }
        morvane_document_free(doc);
    }
    morvane_xquery_free(query);
    morvane::xpath::expr_cache_drop_unused();
    return 0;
}

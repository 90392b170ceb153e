// JSON where the case files cannot reach: json-doc over files on disk.
#include <string>

#include <gtest/gtest.h>

#include "core/dom/document.h"
#include "function_test_support.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "xpath/cache/expression_cache.h"

namespace {

class JsonFiles : public fn_test::FileTest {
protected:
    JsonFiles() : FileTest("json") {}
    // The result as one text, or "error: message".
    std::string eval(const std::string& expression) {
        MorvaneXpathResult* r = morvane_xpath_eval(doc_, nullptr, expression.c_str());
        if (!r) {
            const char* m = morvane_document_last_error(doc_);
            return std::string("error: ") + (m ? m : "");
        }
        char* s = morvane_xpath_result_string(r);
        std::string out = s ? s : "(null)";
        morvane_free_string(s);
        morvane_xpath_result_free(r);
        return out;
    }
};

TEST_F(JsonFiles, JsonDocReadsTheWholeFile) {
    static const struct {
        const char* bytes;
        const char* query; // applied to json-doc($path) as "$d"
        const char* expected;
    } kCases[] = {
        {"{\"a\": [1, {\"b\": \"x\"}]}\n", "map:get(map:get(map:get($d, 'a'), '2'), 'b')", "x"},
        {" \r\n\t\"caf\\u00e9\" ", "$d", "caf\xc3\xa9"},
        {"true", "string($d)", "true"},
        {"[1,", "$d", "error: json-doc(): invalid JSON"},
        // bytes after a NUL are still part of the file: the value does not end the text
        {"", "$d", "error: json-doc(): invalid JSON"}, // the file gets "[1]", NUL, "[2]"
    };
    int i = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.query);
        const std::string name = std::to_string(i++) + ".json";
        const std::string path = i == 5 ? file(name, std::string("[1]\0[2]", 7))
                                        : file(name, c.bytes);
        EXPECT_EQ(eval("for $d in json-doc('" + path + "') return " + c.query), c.expected);
    }
    EXPECT_EQ(eval("try { json-doc('" + file("bad.json", "{") + "') } catch * { $err:code }"),
              "FOJS0001");
    EXPECT_EQ(eval("try { json-doc('" + (dir_ / "none").string() +
                   "') } catch * { $err:code }"),
              "FODC0002");
}

// Nested map elements: a bounded depth reads back whole; a hostile chain fails at once instead
// of copying its map texts level by level.
TEST_F(JsonFiles, XmlToJsonDepth) {
    for (const int depth : {100, 10000}) {
        SCOPED_TRACE(depth);
        std::string xml = "<m>";
        for (int i = 0; i < depth; ++i) xml += "<map key=\"k\">";
        xml += "<number key=\"n\">1</number>";
        for (int i = 0; i < depth; ++i) xml += "</map>";
        xml += "</m>";
        morvane_document_free(doc_);
        int status = 0;
        const int saved = morvane_get_max_depth();
        morvane_set_max_depth(depth + 10);
        doc_ = morvane_parse_string(xml.data(), xml.size(), &status);
        morvane_set_max_depth(saved);
        ASSERT_NE(doc_, nullptr);
        const std::string got = eval("count(xml-to-json(/m))");
        EXPECT_EQ(got, depth == 100 ? "1" : "error: xml-to-json(): maps nested too deep");
    }
}

} // namespace

namespace {

class JsonMemory : public fn_test::ContextTest {};

// Every allocation of each call fails in turn: the call fails cleanly, nothing leaks.
TEST_F(JsonMemory, ExhaustedMemoryFailsTheCall) {
    open("<r/>");
    // the least each walk must reach: the argument text, the stack and map texts, the result
    static const struct {
        const char* text;
        int64_t least;
    } kCases[] = {
        {"parse-json('{\"a\": [1, {\"b\": \"x\\u00e9\"}], \"c\": null}')", 4},
        {"serialize(parse-json('{\"a\": [1, true]}'), parse-json('{\"method\": \"json\"}'))", 6},
        {"serialize((parse-xml('<a>x</a>'), 1, 2))", 4},
        {"json-to-xml('{\"a\": {\"b\": [1, \"&lt;\"]}}')", 6},
        {"xml-to-json(json-to-xml('{\"a\": {\"b\": 1}}'))", 8},
        {"random-number-generator('seed')", 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_GE(walk_kept_documents(c.text), c.least);
    }
}

} // namespace

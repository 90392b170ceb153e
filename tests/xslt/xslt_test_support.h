// Shared by the XSLT tests: a fixture that keeps the expression cache out of the leak check, and
// helpers that compile a stylesheet text and read the compiler's dump of it.
#pragma once

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/runtime/heap.h"
#include "morvane.h"
#include "xpath/cache/expression_cache.h"
#include "xslt/api/xslt_handle.h"
#include "xslt/compile/stylesheet.h"

namespace xslt_test {

inline constexpr const char kXsl[] = "http://www.w3.org/1999/XSL/Transform";

// A stylesheet element around `body` (top-level declarations).
inline std::string sheet(const std::string& body, const std::string& attrs = "version=\"1.0\"") {
    return "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" " + attrs + ">" +
           body + "</xsl:stylesheet>";
}

// Owns a compiled handle.
struct Compiled {
    MorvaneXslt* handle = nullptr;
    explicit Compiled(const std::string& text)
        : handle(morvane_xslt_parse(text.data(), text.size())) {}
    ~Compiled() { morvane_xslt_free(handle); }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    const morvane::xslt::Stylesheet* get() const { return handle ? handle->stylesheet : nullptr; }
    std::string dump() const {
        char* d = morvane::xslt::stylesheet_dump(get());
        std::string out = d ? d : "(none)";
        morvane::heap_free(d);
        return out;
    }
};

// Every top-level node of a document serialized in order (the document serializer writes the
// root and the comments and PIs around it, not a second top-level element).
inline std::string serialize_top_level(MorvaneDocument* doc) {
    std::string out;
    for (MorvaneNode* n = morvane_document_first_child(doc); n; n = morvane_node_next_sibling(n)) {
        if (morvane_node_get_type(n) != 0) continue;
        char* text = morvane_element_serialize(reinterpret_cast<MorvaneElement*>(n), nullptr);
        out += text ? text : "(unserializable)";
        morvane_free_string(text);
    }
    return out;
}

// The serialized result of applying a stylesheet text to a source text, without declaration;
// "(null)" when the stylesheet does not compile, the source does not parse or the apply fails.
inline std::string apply_text(const std::string& stylesheet, const std::string& source,
                              const MorvaneXsltParam* params = nullptr, size_t count = 0,
                              bool every_top_level_element = false) {
    Compiled c(stylesheet);
    MorvaneDocument* doc = morvane_parse_string(source.data(), source.size(), nullptr);
    std::string out = "(null)";
    if (c.handle && doc) {
        MorvaneDocument* result = params || count
                                      ? morvane_xslt_apply_params(c.handle, doc, params, count)
                                      : morvane_xslt_apply(c.handle, doc);
        if (result && every_top_level_element) {
            out = serialize_top_level(result);
            morvane_document_free(result);
        } else if (result) {
            char* text = morvane_document_serialize(result, nullptr);
            out = text ? text : "(unserializable)";
            morvane_free_string(text);
            morvane_document_free(result);
        }
    }
    morvane_document_free(doc);
    return out;
}

// The text of applying a stylesheet text to a source text through morvane_xslt_apply_string
// (morvane_xslt_apply_string_params when parameters are given); "(null)" when the stylesheet does
// not compile, the source does not parse or the call gives NULL.
inline std::string apply_string(const std::string& stylesheet, const std::string& source,
                                const MorvaneXsltParam* params = nullptr, size_t count = 0) {
    Compiled c(stylesheet);
    MorvaneDocument* doc = morvane_parse_string(source.data(), source.size(), nullptr);
    std::string out = "(null)";
    if (c.handle && doc) {
        char* text = params || count
                         ? morvane_xslt_apply_string_params(c.handle, doc, params, count)
                         : morvane_xslt_apply_string(c.handle, doc);
        if (text) out = text;
        morvane_free_string(text);
    }
    morvane_document_free(doc);
    return out;
}

// The text a rule for "/" with this body writes with the text output method. The declarations
// come first, so they may begin with xsl:import.
inline std::string text_of(const std::string& body, const std::string& source,
                           const std::string& declarations = "",
                           const std::string& attrs = "version=\"1.0\"") {
    return apply_string(sheet(declarations + "<xsl:output method='text'/>" +
                                  "<xsl:template match='/'>" + body + "</xsl:template>",
                              attrs),
                        source);
}

// A stylesheet whose one rule for "/" has this body.
inline std::string root_rule(const std::string& body, const std::string& declarations = "",
                             const std::string& attrs = "version=\"1.0\"") {
    return sheet(declarations + "<xsl:template match=\"/\">" + body + "</xsl:template>", attrs);
}

// Parsed expression trees stay in the process-wide cache after their handles are gone; drop the
// unused ones around each test so that the leak check sees what a test itself holds.
class XsltTest : public testing::Test {
protected:
    void SetUp() override { morvane::xpath::expr_cache_drop_unused(); }
    void TearDown() override {
        morvane::xpath::expr_cache_drop_unused();
        morvane_thread_cleanup();
    }
};

// The lines of `text` that contain `needle`.
inline std::string lines_with(const std::string& text, const std::string& needle) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(needle) != std::string::npos) out += line + "\n";
        start = end + 1;
    }
    return out;
}

// The dump without the in-scope namespace sets (" ns=[...]"), which most tests do not look at.
inline std::string without_namespace_sets(const std::string& dump) {
    std::string out = dump;
    for (std::size_t at; (at = out.find(" ns=[")) != std::string::npos;)
        out.erase(at, out.find(']', at) - at + 1);
    return out;
}

// The instructions of the first template rule, one per line, indented by depth (two spaces a
// level, the body itself at 0), without namespace sets; "(none)" when the stylesheet is refused.
inline std::string template_body(const std::string& body,
                                 const std::string& attrs = "version=\"1.0\"") {
    Compiled c(sheet("<xsl:template match=\"/\">" + body + "</xsl:template>", attrs));
    if (!c.get()) return "(none)";
    const std::string dump = without_namespace_sets(c.dump());
    std::string out;
    bool inside = false;
    std::size_t start = 0;
    while (start < dump.size()) {
        std::size_t end = dump.find('\n', start);
        if (end == std::string::npos) end = dump.size();
        const std::string line = dump.substr(start, end - start);
        start = end + 1;
        if (line.rfind("template ", 0) == 0) {
            if (inside) break;
            inside = true;
            continue;
        }
        if (!inside) continue;
        if (line.rfind("  ", 0) != 0) break;
        if (line.rfind("  pattern ", 0) == 0 || line.rfind("    step ", 0) == 0) continue;
        out += line.substr(2) + "\n";
    }
    return out;
}

} // namespace xslt_test

// Stylesheet compilation: a generated stylesheet of 10,000 template rules over 2,000 element
// names, half of them with an attribute test, compiled from an already parsed document, against
// libxslt's xsltParseStylesheetDoc in the same run. Parsing is outside the timing for both, and
// so is releasing (libxslt's stylesheet owns and frees its document; ours does not). The rule
// count each side compiled is reported, so the peers are seen to take the same stylesheet.
//
// Transformation: XMark f0.1 with every element in a for-each sorted by name() and by
// string-length(.) descending, one literal element with attribute value templates written per
// element; then the same with three local variables and 1,000 global variables declared. The
// source is parsed and the stylesheet compiled outside the timing, and the result is released
// outside it; the number of elements each side wrote is reported and must agree.
//
// Text: the source parsed, transformed and written as text per iteration (libxslt:
// xmlReadMemory, xsltApplyStylesheet, xsltSaveResultToString), for the sort stylesheet and for
// one literal element per XMark element, each direct where eligible and in tree mode; the bytes
// of text each side wrote are reported.
//
// Node identifiers: one literal element per XMark f0.1 element with its generate-id() as an
// attribute value template, the transformation alone (source parsed and stylesheet compiled
// before, result released after); the number of elements written is reported.
//
// Identity transform: XMark f0.1 copied by one rule (match="@*|node()", xsl:copy,
// apply-templates), timed as the transformation alone and end to end (source text to result
// text); the length of the result text each side wrote is reported.
//
// Keys and grouping: XMark f0.1 items grouped by location (Muenchian keys, and for us also
// xsl:for-each-group), each group's items sorted by quantity and name, and incategory elements
// grouped by @category and sorted by count; every closed auction and every bidder joined to its
// people and item through key() on @id; and every element grouped by name() through a key. The
// transformation alone is timed; the length of the serialized result is reported for each side.
#include <cstddef>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "core/dom/document.h"
#include "morvane.h"
#include "bench_inputs.h"
#include "steady_heap.h"
#include "xpath/cache/expression_cache.h"
#include "xslt/compile/stylesheet.h"

#ifdef MORVANE_BENCH_LIBXSLT
#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#endif

namespace {

constexpr int kRules = 10000;
constexpr int kNames = 2000;

// Rule i matches element e<i mod 2000>; every even rule tests an attribute value, and every
// rule writes a small body with a literal element, a value-of and an apply-templates.
std::string stylesheet_text() {
    std::string s = "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                    "version=\"1.0\">\n";
    s.reserve(static_cast<std::size_t>(kRules) * 160);
    for (int i = 0; i < kRules; ++i) {
        const std::string name = "e" + std::to_string(i % kNames);
        s += "<xsl:template match=\"" + name;
        if (i % 2 == 0) s += "[@k='v" + std::to_string(i) + "']";
        s += "\"><out n=\"" + std::to_string(i) +
             "\"><xsl:value-of select=\"@k\"/>"
             "<xsl:apply-templates select=\"*\"/></out></xsl:template>\n";
    }
    s += "</xsl:stylesheet>";
    return s;
}

const std::string& text() {
    static const std::string t = stylesheet_text();
    return t;
}

void morvane_compile(benchmark::State& state) {
    MorvaneDocument* doc = morvane_parse_string(text().data(), text().size(), nullptr);
    if (!doc) {
        state.SkipWithError("the stylesheet does not parse");
        return;
    }
    uint64_t rules = 0;
    for (auto _ : state) {
        morvane::xslt::Stylesheet* s = morvane::xslt::stylesheet_compile(doc, doc->root);
        state.PauseTiming();
        if (!s) {
            state.SkipWithError("the stylesheet does not compile");
            break;
        }
        rules = s->template_count;
        morvane::xslt::stylesheet_free(s);
        state.ResumeTiming();
    }
    state.counters["rules"] = static_cast<double>(rules);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
    morvane_document_free(doc);
    morvane::xpath::expr_cache_drop_unused();
}
BENCHMARK(morvane_compile)->Unit(benchmark::kMillisecond);


// The for-each of every element, sorted on two keys; `globals` global variables and, when
// `locals`, three local variables read by the attribute value templates.
std::string transform_text(int globals, bool locals) {
    std::string s = "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                    "version=\"1.0\">\n";
    for (int i = 0; i < globals; ++i)
        s += "<xsl:variable name=\"g" + std::to_string(i) + "\" select=\"" + std::to_string(i) +
             "\"/>\n";
    s += "<xsl:template match=\"/\"><out><xsl:for-each select=\"//*\">"
         "<xsl:sort select=\"name()\"/>"
         "<xsl:sort select=\"string-length(.)\" data-type=\"number\" order=\"descending\"/>";
    if (locals)
        s += "<xsl:variable name=\"n\" select=\"name()\"/>"
             "<xsl:variable name=\"l\" select=\"string-length(.)\"/>"
             "<xsl:variable name=\"c\" select=\"count(@*)\"/>"
             "<e n=\"{$n}\" l=\"{$l}\" c=\"{$c}\"/>";
    else
        s += "<e n=\"{name()}\" l=\"{string-length(.)}\"/>";
    s += "</xsl:for-each></out></xsl:template>\n</xsl:stylesheet>";
    return s;
}

const std::string& transform_sheet(int which) {
    static const std::string plain = transform_text(0, false);
    static const std::string with_variables = transform_text(1000, true);
    return which == 0 ? plain : with_variables;
}

void morvane_transform(benchmark::State& state) {
    const std::string& xmark = bench_xmark();
    const std::string& sheet = transform_sheet(static_cast<int>(state.range(0)));
    MorvaneDocument* source = morvane_parse_string(xmark.data(), xmark.size(), nullptr);
    MorvaneXslt* xslt = morvane_xslt_parse(sheet.data(), sheet.size());
    if (!source || !xslt) {
        state.SkipWithError(!source ? "XMark f0.1 is missing or does not parse"
                                    : "the stylesheet does not compile");
    } else {
        size_t written = 0;
        for (auto _ : state) {
            MorvaneDocument* result = morvane_xslt_apply(xslt, source);
            state.PauseTiming();
            if (!result) {
                state.SkipWithError("the transformation failed");
                state.ResumeTiming();
                break;
            }
            MorvaneElement* root = morvane_document_root(result);
            written = root ? static_cast<size_t>(morvane_element_child_count(root)) : 0;
            morvane_document_free(result);
            state.ResumeTiming();
        }
        state.counters["written"] = static_cast<double>(written);
    }
    morvane_xslt_free(xslt);
    morvane_document_free(source);
    morvane::xpath::expr_cache_drop_unused();
}
BENCHMARK(morvane_transform)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The text path end to end: the source parsed, transformed and written as text, per iteration.
// Stylesheets: the sort above, and one literal element per XMark element; each in the direct
// mode it is eligible for and in tree mode, forced by a cdata-section-elements naming no
// element of the result (it changes no byte of the output).
std::string text_sheet(int which) {
    const std::string tree_only = which % 2 ? "<xsl:output cdata-section-elements=\"none\"/>" : "";
    if (which / 2 == 0) {
        std::string s = transform_text(0, false);
        return s.insert(s.find('\n') + 1, tree_only);
    }
    return "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\">" +
           tree_only +
           "<xsl:template match=\"/\"><out><xsl:for-each select=\"//*\"><e n=\"{name()}\"/>"
           "</xsl:for-each></out></xsl:template></xsl:stylesheet>";
}

void morvane_text(benchmark::State& state) {
    const std::string& xmark = bench_xmark();
    const std::string sheet = text_sheet(static_cast<int>(state.range(0)));
    MorvaneXslt* xslt = morvane_xslt_parse(sheet.data(), sheet.size());
    if (!xslt || xmark.empty()) {
        state.SkipWithError(!xslt ? "the stylesheet does not compile"
                                  : "XMark f0.1 is missing");
    } else {
        size_t bytes = 0;
        for (auto _ : state) {
            MorvaneDocument* source = morvane_parse_string(xmark.data(), xmark.size(), nullptr);
            char* text = source ? morvane_xslt_apply_string(xslt, source) : nullptr;
            if (!text) {
                morvane_document_free(source);
                state.SkipWithError("the transformation failed");
                break;
            }
            bytes = std::strlen(text);
            morvane_free_string(text);
            morvane_document_free(source);
        }
        state.counters["text_bytes"] = static_cast<double>(bytes);
        state.SetLabel(state.range(0) % 2 ? "tree mode" : "direct where eligible");
    }
    morvane_xslt_free(xslt);
    morvane::xpath::expr_cache_drop_unused();
}
BENCHMARK(morvane_text)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The identity transform: every attribute and node copied by one rule with xsl:copy.
constexpr const char kIdentity[] =
    "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\">"
    "<xsl:template match=\"@*|node()\"><xsl:copy><xsl:apply-templates select=\"@*|node()\"/>"
    "</xsl:copy></xsl:template></xsl:stylesheet>";

// Arg 0: the transformation alone (source parsed and stylesheet compiled before, result
// released after, outside the timing); arg 1: end to end, from the source text to the result
// text (parse, transform, serialize, release). The length of the result text is reported.
void morvane_identity(benchmark::State& state) {
    const std::string& xmark = bench_xmark();
    MorvaneXslt* xslt = morvane_xslt_parse(kIdentity, sizeof kIdentity - 1);
    MorvaneDocument* source = morvane_parse_string(xmark.data(), xmark.size(), nullptr);
    const bool end_to_end = state.range(0) == 1;
    if (!source || !xslt) {
        state.SkipWithError(!source ? "XMark f0.1 is missing or does not parse"
                                    : "the stylesheet does not compile");
    } else {
        size_t length = 0;
        for (auto _ : state) {
            MorvaneDocument* doc = source;
            if (end_to_end) doc = morvane_parse_string(xmark.data(), xmark.size(), nullptr);
            MorvaneDocument* result = doc ? morvane_xslt_apply(xslt, doc) : nullptr;
            if (!result) {
                state.SkipWithError("the transformation failed");
                if (doc != source) morvane_document_free(doc);
                break;
            }
            if (end_to_end) {
                char* text = morvane_document_serialize(result, nullptr);
                length = text ? std::strlen(text) : 0;
                morvane_free_string(text);
                morvane_document_free(result);
                morvane_document_free(doc);
            } else {
                state.PauseTiming();
                if (!length) { // the first result is measured; the others only released
                    char* text = morvane_document_serialize(result, nullptr);
                    length = text ? std::strlen(text) : 0;
                    morvane_free_string(text);
                }
                morvane_document_free(result);
                state.ResumeTiming();
            }
        }
        state.counters["result_bytes"] = static_cast<double>(length);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xmark.size()));
    }
    morvane_xslt_free(xslt);
    morvane_document_free(source);
    morvane::xpath::expr_cache_drop_unused();
}
BENCHMARK(morvane_identity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// generate-id() of every element.
constexpr const char kGenerateId[] =
    "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\">"
    "<xsl:template match=\"/\"><out><xsl:for-each select=\"//*\"><e id=\"{generate-id()}\"/>"
    "</xsl:for-each></out></xsl:template></xsl:stylesheet>";

void morvane_generate_id(benchmark::State& state) {
    const std::string& xmark = bench_xmark();
    MorvaneXslt* xslt = morvane_xslt_parse(kGenerateId, sizeof kGenerateId - 1);
    MorvaneDocument* source = morvane_parse_string(xmark.data(), xmark.size(), nullptr);
    if (!source || !xslt) {
        state.SkipWithError(!source ? "XMark f0.1 is missing or does not parse"
                                    : "the stylesheet does not compile");
    } else {
        size_t written = 0;
        for (auto _ : state) {
            MorvaneDocument* result = morvane_xslt_apply(xslt, source);
            state.PauseTiming();
            if (!result) {
                state.SkipWithError("the transformation failed");
                state.ResumeTiming();
                break;
            }
            MorvaneElement* root = morvane_document_root(result);
            written = root ? static_cast<size_t>(morvane_element_child_count(root)) : 0;
            morvane_document_free(result);
            state.ResumeTiming();
        }
        state.counters["written"] = static_cast<double>(written);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xmark.size()));
    }
    morvane_xslt_free(xslt);
    morvane_document_free(source);
    morvane::xpath::expr_cache_drop_unused();
}
BENCHMARK(morvane_generate_id)->Unit(benchmark::kMillisecond);

#ifdef MORVANE_BENCH_LIBXSLT
void libxslt_generate_id(benchmark::State& state) {
    const std::string& xmark = bench_xmark();
    xmlDocPtr sheet_doc = xmlReadMemory(kGenerateId, static_cast<int>(sizeof kGenerateId - 1),
                                        "generate-id.xsl", nullptr, 0);
    xsltStylesheetPtr xslt = sheet_doc ? xsltParseStylesheetDoc(sheet_doc) : nullptr;
    xmlDocPtr source = xmlReadMemory(xmark.data(), static_cast<int>(xmark.size()), "xmark.xml",
                                     nullptr, XML_PARSE_HUGE);
    if (!source || !xslt) {
        state.SkipWithError(!source ? "XMark f0.1 is missing or does not parse"
                                    : "the stylesheet does not compile");
        if (!xslt) xmlFreeDoc(sheet_doc);
    } else {
        size_t written = 0;
        for (auto _ : state) {
            xmlDocPtr result = xsltApplyStylesheet(xslt, source, nullptr);
            state.PauseTiming();
            if (!result) {
                state.SkipWithError("the transformation failed");
                state.ResumeTiming();
                break;
            }
            xmlNodePtr root = xmlDocGetRootElement(result);
            written = root ? static_cast<size_t>(xmlChildElementCount(root)) : 0;
            xmlFreeDoc(result);
            state.ResumeTiming();
        }
        state.counters["written"] = static_cast<double>(written);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xmark.size()));
    }
    if (xslt) xsltFreeStylesheet(xslt);
    xmlFreeDoc(source);
}
BENCHMARK(libxslt_generate_id)->Unit(benchmark::kMillisecond);

void libxslt_identity(benchmark::State& state) {
    const std::string& xmark = bench_xmark();
    xmlDocPtr sheet_doc = xmlReadMemory(kIdentity, static_cast<int>(sizeof kIdentity - 1),
                                        "identity.xsl", nullptr, 0);
    xsltStylesheetPtr xslt = sheet_doc ? xsltParseStylesheetDoc(sheet_doc) : nullptr;
    xmlDocPtr source = xmlReadMemory(xmark.data(), static_cast<int>(xmark.size()), "xmark.xml",
                                     nullptr, XML_PARSE_HUGE);
    const bool end_to_end = state.range(0) == 1;
    if (!source || !xslt) {
        state.SkipWithError(!source ? "XMark f0.1 is missing or does not parse"
                                    : "the stylesheet does not compile");
        if (!xslt) xmlFreeDoc(sheet_doc);
    } else {
        int length = 0;
        for (auto _ : state) {
            xmlDocPtr doc = source;
            if (end_to_end)
                doc = xmlReadMemory(xmark.data(), static_cast<int>(xmark.size()), "xmark.xml",
                                    nullptr, XML_PARSE_HUGE);
            xmlDocPtr result = doc ? xsltApplyStylesheet(xslt, doc, nullptr) : nullptr;
            if (!result) {
                state.SkipWithError("the transformation failed");
                if (doc != source) xmlFreeDoc(doc);
                break;
            }
            if (!end_to_end) state.PauseTiming();
            if (end_to_end || !length) {
                xmlChar* text = nullptr;
                xsltSaveResultToString(&text, &length, result, xslt);
                xmlFree(text);
            }
            xmlFreeDoc(result);
            if (end_to_end)
                xmlFreeDoc(doc);
            else
                state.ResumeTiming();
        }
        state.counters["result_bytes"] = length;
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xmark.size()));
    }
    if (xslt) xsltFreeStylesheet(xslt);
    xmlFreeDoc(source);
}
BENCHMARK(libxslt_identity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void libxslt_compile(benchmark::State& state) {
    xmlDocPtr parsed =
        xmlReadMemory(text().data(), static_cast<int>(text().size()), "bench.xsl", nullptr, 0);
    if (!parsed) {
        state.SkipWithError("the stylesheet does not parse");
        return;
    }
    int rules = 0;
    for (auto _ : state) {
        state.PauseTiming();
        xmlDocPtr copy = xmlCopyDoc(parsed, 1); // the stylesheet takes the document it is given
        state.ResumeTiming();
        xsltStylesheetPtr s = xsltParseStylesheetDoc(copy);
        state.PauseTiming();
        if (!s) {
            xmlFreeDoc(copy);
            state.SkipWithError("the stylesheet does not compile");
            break;
        }
        rules = 0;
        for (xsltTemplatePtr t = s->templates; t; t = t->next) ++rules;
        xsltFreeStylesheet(s);
        state.ResumeTiming();
    }
    state.counters["rules"] = rules;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
    xmlFreeDoc(parsed);
}
BENCHMARK(libxslt_compile)->Unit(benchmark::kMillisecond);
void libxslt_transform(benchmark::State& state) {
    const std::string& xmark = bench_xmark();
    const std::string& sheet = transform_sheet(static_cast<int>(state.range(0)));
    xmlDocPtr source = xmlReadMemory(xmark.data(), static_cast<int>(xmark.size()), "xmark.xml",
                                     nullptr, XML_PARSE_HUGE);
    xmlDocPtr sheet_doc =
        xmlReadMemory(sheet.data(), static_cast<int>(sheet.size()), "bench.xsl", nullptr, 0);
    xsltStylesheetPtr xslt = sheet_doc ? xsltParseStylesheetDoc(sheet_doc) : nullptr;
    if (!source || !xslt) {
        state.SkipWithError(!source ? "XMark f0.1 is missing or does not parse"
                                    : "the stylesheet does not compile");
        if (!xslt) xmlFreeDoc(sheet_doc);
    } else {
        unsigned long written = 0;
        for (auto _ : state) {
            xmlDocPtr result = xsltApplyStylesheet(xslt, source, nullptr);
            state.PauseTiming();
            if (!result) {
                state.SkipWithError("the transformation failed");
                state.ResumeTiming();
                break;
            }
            xmlNodePtr root = xmlDocGetRootElement(result);
            written = root ? xmlChildElementCount(root) : 0;
            xmlFreeDoc(result);
            state.ResumeTiming();
        }
        state.counters["written"] = static_cast<double>(written);
    }
    if (xslt) xsltFreeStylesheet(xslt);
    xmlFreeDoc(source);
}
BENCHMARK(libxslt_transform)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
void libxslt_text(benchmark::State& state) {
    const std::string& xmark = bench_xmark();
    const std::string sheet = text_sheet(static_cast<int>(state.range(0)));
    xmlDocPtr sheet_doc =
        xmlReadMemory(sheet.data(), static_cast<int>(sheet.size()), "bench.xsl", nullptr, 0);
    xsltStylesheetPtr xslt = sheet_doc ? xsltParseStylesheetDoc(sheet_doc) : nullptr;
    if (!xslt || xmark.empty()) {
        state.SkipWithError(!xslt ? "the stylesheet does not compile" : "XMark f0.1 is missing");
        if (!xslt) xmlFreeDoc(sheet_doc);
    } else {
        int bytes = 0;
        for (auto _ : state) {
            xmlDocPtr source = xmlReadMemory(xmark.data(), static_cast<int>(xmark.size()),
                                             "xmark.xml", nullptr, XML_PARSE_HUGE);
            xmlDocPtr result = source ? xsltApplyStylesheet(xslt, source, nullptr) : nullptr;
            xmlChar* text = nullptr;
            if (!result || xsltSaveResultToString(&text, &bytes, result, xslt) != 0) {
                if (result) xmlFreeDoc(result);
                if (source) xmlFreeDoc(source);
                state.SkipWithError("the transformation failed");
                break;
            }
            xmlFree(text);
            xmlFreeDoc(result);
            xmlFreeDoc(source);
        }
        state.counters["text_bytes"] = bytes;
    }
    if (xslt) xsltFreeStylesheet(xslt);
}
BENCHMARK(libxslt_text)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

// The stylesheets of the key and grouping benchmarks, by argument: 0 grouping and sorting with
// Muenchian keys, 1 the same with xsl:for-each-group, 2 the key join, 3 grouping by name().
constexpr const char* kLookupSheets[] = {
    "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\">"
    "<xsl:key name=\"loc\" match=\"item\" use=\"location\"/>"
    "<xsl:key name=\"cat\" match=\"incategory\" use=\"@category\"/>"
    "<xsl:template match=\"/\"><out>"
    "<xsl:for-each select=\"//item[generate-id() = generate-id(key('loc', location)[1])]\">"
    "<xsl:sort select=\"location\"/><loc name=\"{location}\">"
    "<xsl:for-each select=\"key('loc', location)\"><xsl:sort select=\"quantity\" "
    "data-type=\"number\"/><xsl:sort select=\"name\"/><i n=\"{name}\" q=\"{quantity}\"/>"
    "</xsl:for-each></loc></xsl:for-each>"
    "<xsl:for-each select=\"//incategory[generate-id() = "
    "generate-id(key('cat', @category)[1])]\">"
    "<xsl:sort select=\"count(key('cat', @category))\" data-type=\"number\"/>"
    "<xsl:sort select=\"@category\"/>"
    "<c id=\"{@category}\" n=\"{count(key('cat', @category))}\"/></xsl:for-each>"
    "</out></xsl:template></xsl:stylesheet>",

    "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"2.0\">"
    "<xsl:template match=\"/\"><out>"
    "<xsl:for-each-group select=\"//item\" group-by=\"location\">"
    "<xsl:sort select=\"current-grouping-key()\"/><loc name=\"{current-grouping-key()}\">"
    "<xsl:for-each select=\"current-group()\"><xsl:sort select=\"quantity\" "
    "data-type=\"number\"/><xsl:sort select=\"name\"/><i n=\"{name}\" q=\"{quantity}\"/>"
    "</xsl:for-each></loc></xsl:for-each-group>"
    "<xsl:for-each-group select=\"//incategory\" group-by=\"@category\">"
    "<xsl:sort select=\"count(current-group())\" data-type=\"number\"/>"
    "<xsl:sort select=\"current-grouping-key()\"/>"
    "<c id=\"{current-grouping-key()}\" n=\"{count(current-group())}\"/>"
    "</xsl:for-each-group></out></xsl:template></xsl:stylesheet>",

    "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\">"
    "<xsl:key name=\"person\" match=\"person\" use=\"@id\"/>"
    "<xsl:key name=\"item\" match=\"item\" use=\"@id\"/>"
    "<xsl:template match=\"/\"><out>"
    "<xsl:for-each select=\"//closed_auction\"><a buyer=\"{key('person', buyer/@person)/name}\" "
    "seller=\"{key('person', seller/@person)/name}\" item=\"{key('item', itemref/@item)/name}\"/>"
    "</xsl:for-each>"
    "<xsl:for-each select=\"//bidder\"><b p=\"{key('person', personref/@person)/name}\"/>"
    "</xsl:for-each></out></xsl:template></xsl:stylesheet>",

    "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\">"
    "<xsl:key name=\"n\" match=\"*\" use=\"name()\"/>"
    "<xsl:template match=\"/\"><out>"
    "<xsl:for-each select=\"//*[generate-id() = generate-id(key('n', name())[1])]\">"
    "<e n=\"{name()}\" c=\"{count(key('n', name()))}\"/></xsl:for-each>"
    "</out></xsl:template></xsl:stylesheet>",
};

void morvane_lookup(benchmark::State& state) {
    const std::string& xmark = bench_xmark();
    const char* sheet = kLookupSheets[state.range(0)];
    MorvaneXslt* xslt = morvane_xslt_parse(sheet, std::strlen(sheet));
    MorvaneDocument* source = morvane_parse_string(xmark.data(), xmark.size(), nullptr);
    if (!source || !xslt) {
        state.SkipWithError(!source ? "XMark f0.1 is missing or does not parse"
                                    : "the stylesheet does not compile");
    } else {
        size_t length = 0;
        for (auto _ : state) {
            MorvaneDocument* result = morvane_xslt_apply(xslt, source);
            state.PauseTiming();
            if (!result) {
                state.SkipWithError("the transformation failed");
                state.ResumeTiming();
                break;
            }
            char* text = morvane_document_serialize(result, nullptr);
            length = text ? std::strlen(text) : 0;
            morvane_free_string(text);
            morvane_document_free(result);
            state.ResumeTiming();
        }
        state.counters["result_bytes"] = static_cast<double>(length);
    }
    morvane_xslt_free(xslt);
    morvane_document_free(source);
    morvane::xpath::expr_cache_drop_unused();
}
BENCHMARK(morvane_lookup)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

#ifdef MORVANE_BENCH_LIBXSLT
void libxslt_lookup(benchmark::State& state) {
    const std::string& xmark = bench_xmark();
    const char* sheet = kLookupSheets[state.range(0)];
    xmlDocPtr sheet_doc =
        xmlReadMemory(sheet, static_cast<int>(std::strlen(sheet)), "lookup.xsl", nullptr, 0);
    xsltStylesheetPtr xslt = sheet_doc ? xsltParseStylesheetDoc(sheet_doc) : nullptr;
    xmlDocPtr source = xmlReadMemory(xmark.data(), static_cast<int>(xmark.size()), "xmark.xml",
                                     nullptr, XML_PARSE_HUGE);
    if (!source || !xslt) {
        state.SkipWithError(!source ? "XMark f0.1 is missing or does not parse"
                                    : "the stylesheet does not compile");
        if (!xslt) xmlFreeDoc(sheet_doc);
    } else {
        int length = 0;
        for (auto _ : state) {
            xmlDocPtr result = xsltApplyStylesheet(xslt, source, nullptr);
            state.PauseTiming();
            if (!result) {
                state.SkipWithError("the transformation failed");
                state.ResumeTiming();
                break;
            }
            xmlChar* text = nullptr;
            xsltSaveResultToString(&text, &length, result, xslt);
            xmlFree(text);
            xmlFreeDoc(result);
            state.ResumeTiming();
        }
        state.counters["result_bytes"] = length;
    }
    if (xslt) xsltFreeStylesheet(xslt);
    xmlFreeDoc(source);
}
// libxslt has no xsl:for-each-group (argument 1)
BENCHMARK(libxslt_lookup)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
#endif

} // namespace

MORVANE_STEADY_BENCHMARK_MAIN();

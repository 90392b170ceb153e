// DTD validation and XInclude against libxml2 in the same binary. Validation: a generated
// document of about 50 MB with an internal subset (content models, IDs, IDREFs, enumerations,
// NMTOKENs), parsed once per engine and validated each iteration. XInclude: a book of 1,000
// chapters, each an include of its own file, parsed and processed each iteration. A wide choice:
// `(e0|...|e1999)*` over 100,000 children, where each child picks one of 2,000 alternatives.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "morvane.h"
#include "steady_heap.h"

#ifdef MORVANE_BENCH_LIBXML2
#include <libxml/parser.h>
#include <libxml/valid.h>
#include <libxml/xinclude.h>
#endif

namespace {

// Built once per process and shared by both engines, so each one validates the same bytes.
const std::string& dtd_document() {
    static const std::string text = [] {
        // A fixed seed makes the document identical on every run.
        std::mt19937 rng(53);
        std::string s =
            "<?xml version='1.0'?>\n<!DOCTYPE catalog [\n"
            "<!ELEMENT catalog (item*)>\n"
            "<!ELEMENT item (name, price, tags?, (note | ref)*)>\n"
            "<!ATTLIST item id ID #REQUIRED kind (book|disc|toy) 'book' code NMTOKEN #IMPLIED>\n"
            "<!ELEMENT name (#PCDATA)>\n<!ELEMENT price (#PCDATA)>\n"
            "<!ELEMENT tags (#PCDATA | tag)*>\n<!ELEMENT tag EMPTY>\n"
            "<!ATTLIST tag v CDATA #REQUIRED>\n<!ELEMENT note (#PCDATA)>\n"
            "<!ELEMENT ref EMPTY>\n<!ATTLIST ref to IDREF #REQUIRED>\n]>\n<catalog>\n";
        static const char* const kKinds[] = {"book", "disc", "toy"};
        // Items are appended until the text reaches 50 << 20 = 52,428,800 bytes. The last item may
        // go past that, and the closing tag comes after it.
        for (int i = 0; s.size() < (50u << 20); ++i) {
            // ids run i0, i1, ... in order, so each is unique as type ID requires. kind is always
            // one of the three enumerated values, and code takes forms such as c-4821.
            s += "<item id='i" + std::to_string(i) + "' kind='" + kKinds[rng() % 3] +
                 "' code='c-" + std::to_string(rng() % 100000) + "'><name>Item number " +
                 std::to_string(i) + "</name><price>" + std::to_string(rng() % 1000) + ".99</price>";
            // About half the items get a tags element that mixes text with empty tag elements, as
            // (#PCDATA | tag)* allows.
            if (rng() % 2)
                s += "<tags>t <tag v='a'/> u <tag v='b'/></tags>";
            // Zero to two note or ref children follow, in any mix, matching (note | ref)*.
            for (unsigned k = rng() % 3; k > 0; --k)
                s += (rng() % 2) ? "<note>a short note on the item</note>"
                                 : "<ref to='i" + std::to_string(i > 0 ? rng() % i : 0) + "'/>";
            s += "</item>\n";
        }
        s += "</catalog>\n";
        return s;
    }();
    return text;
}

void morvane_dtd_validation(benchmark::State& state) {
    const std::string& text = dtd_document();
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
    if (!doc) {
        state.SkipWithError("the document does not parse");
        return;
    }
    // The DTD is taken once from the parsed document, and every iteration validates against it
    // without reparsing.
    MorvaneDtd* dtd = morvane_document_get_dtd(doc);
    for (auto _ : state) {
        MorvaneDtdError error{};
        // Only a return of 1 counts as valid. Anything else stops the benchmark with the error
        // text, which is then freed.
        if (morvane_dtd_validate(doc, dtd, &error) != 1) {
            state.SkipWithError(error.message ? error.message : "invalid");
            morvane_dtd_error_free(&error);
            break;
        }
    }
    // Bytes are the source size, although only validation is timed, not parsing.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    morvane_document_free(doc);
}
BENCHMARK(morvane_dtd_validation)->Unit(benchmark::kMillisecond);

const std::string& wide_choice_document() {
    static const std::string text = [] {
        std::string s = "<!DOCTYPE r [<!ELEMENT r (";
        // Builds e0|e1|...|e1999: the first name has no bar, and every later one is prefixed with
        // "|e".
        for (int i = 0; i < 2000; ++i) s += (i ? "|e" : "e") + std::to_string(i);
        s += ")*>";
        // Every alternative is declared EMPTY, so a child such as <e7/> is valid.
        for (int i = 0; i < 2000; ++i) s += "<!ELEMENT e" + std::to_string(i) + " EMPTY>";
        s += "]>\n<r>";
        std::mt19937 rng(61);
        // Names are drawn at random from the 2,000 alternatives, so the validator meets each of
        // them many times.
        for (int i = 0; i < 100000; ++i) s += "<e" + std::to_string(rng() % 2000) + "/>";
        s += "</r>\n";
        return s;
    }();
    return text;
}

void morvane_dtd_wide_choice(benchmark::State& state) {
    const std::string& text = wide_choice_document();
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(text.data(), text.size(), &status);
    if (!doc) {
        state.SkipWithError("the document does not parse");
        return;
    }
    MorvaneDtd* dtd = morvane_document_get_dtd(doc);
    for (auto _ : state) {
        MorvaneDtdError error{};
        if (morvane_dtd_validate(doc, dtd, &error) != 1) {
            state.SkipWithError(error.message ? error.message : "invalid");
            morvane_dtd_error_free(&error);
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    morvane_document_free(doc);
}
BENCHMARK(morvane_dtd_wide_choice)->Unit(benchmark::kMillisecond);

// A folder holding the book and its chapters, made once and removed at exit.
struct Book {
    std::string dir, main_text, main_path;
    Book() {
        char name[] = "/tmp/morvane_bench_book_XXXXXX";
        // mkdtemp fills in the XXXXXX with a unique suffix and creates the folder. The chapters
        // and the book are written into it.
        dir = mkdtemp(name);
        main_text = "<?xml version='1.0'?>\n<book xmlns:xi='http://www.w3.org/2001/XInclude'>\n";
        for (int i = 0; i < 1000; ++i) {
            const std::string chapter = "ch" + std::to_string(i) + ".xml";
            // The ofstream is a temporary that is closed at the end of the statement, so each
            // chapter file is complete before anything reads it.
            std::ofstream(dir + "/" + chapter)
                << "<?xml version='1.0'?>\n<chapter n='" << i << "'><title>Chapter " << i
                << "</title><para>Some text of the chapter, long enough to be a paragraph.</para>"
                   "<para>And a second one.</para></chapter>\n";
            // The href is relative, so it resolves against main_path, the base both engines are
            // given.
            main_text += "<xi:include href='" + chapter + "'/>\n";
        }
        main_text += "</book>\n";
        main_path = dir + "/book.xml";
        std::ofstream(main_path) << main_text;
    }
    // Runs at static destruction and removes the folder with every chapter and the book.
    ~Book() { std::filesystem::remove_all(dir); }
};

const Book& book() {
    // The folder is made on the first call only, which happens before any timed loop.
    static const Book b;
    return b;
}

void morvane_xinclude_book(benchmark::State& state) {
    const Book& b = book();
    for (auto _ : state) {
        int status = 0;
        MorvaneDocument* doc = morvane_parse_string(b.main_text.data(), b.main_text.size(), &status);
        // Parsing and inclusion are both timed on every iteration. A failed document is freed
        // before the loop ends.
        if (!doc || morvane_xinclude_process(doc, b.main_path.c_str()) != 0) {
            state.SkipWithError("processing failed");
            morvane_document_free(doc);
            break;
        }
        morvane_document_free(doc);
    }
    // A fixed count per iteration, equal to the 1,000 chapters written above.
    state.counters["includes"] = 1000;
}
BENCHMARK(morvane_xinclude_book)->Unit(benchmark::kMillisecond);

#ifdef MORVANE_BENCH_LIBXML2
void libxml2_dtd_validation(benchmark::State& state) {
    const std::string& text = dtd_document();
    // XML_PARSE_HUGE lifts libxml2's built-in size limits, so the 50 MB text can be read.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr,
                                  XML_PARSE_HUGE);
    // The internal subset is required too, because validation runs against doc->intSubset.
    if (!doc || !doc->intSubset) {
        state.SkipWithError("the document does not parse");
        xmlFreeDoc(doc);
        return;
    }
    for (auto _ : state) {
        // A fresh context is made and freed on every pass, so its cost is part of each measured
        // iteration.
        xmlValidCtxtPtr ctxt = xmlNewValidCtxt();
        const int ok = xmlValidateDtd(ctxt, doc, doc->intSubset);
        xmlFreeValidCtxt(ctxt);
        if (ok != 1) {
            state.SkipWithError("invalid");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    xmlFreeDoc(doc);
}
BENCHMARK(libxml2_dtd_validation)->Unit(benchmark::kMillisecond);

void libxml2_dtd_wide_choice(benchmark::State& state) {
    const std::string& text = wide_choice_document();
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "wide.xml", nullptr,
                                  XML_PARSE_HUGE);
    if (!doc || !doc->intSubset) {
        state.SkipWithError("the document does not parse");
        xmlFreeDoc(doc);
        return;
    }
    for (auto _ : state) {
        xmlValidCtxtPtr ctxt = xmlNewValidCtxt();
        const int ok = xmlValidateDtd(ctxt, doc, doc->intSubset);
        xmlFreeValidCtxt(ctxt);
        if (ok != 1) {
            state.SkipWithError("invalid");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    xmlFreeDoc(doc);
}
BENCHMARK(libxml2_dtd_wide_choice)->Unit(benchmark::kMillisecond);

void libxml2_xinclude_book(benchmark::State& state) {
    const Book& b = book();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(b.main_text.data(), static_cast<int>(b.main_text.size()),
                                      b.main_path.c_str(), nullptr, XML_PARSE_NONET);
        // NONET keeps loading to local files, and NOXINCNODE keeps XInclude marker nodes out of
        // the result. A negative return means failure.
        if (!doc || xmlXIncludeProcessFlags(doc, XML_PARSE_NONET | XML_PARSE_NOXINCNODE) < 0) {
            state.SkipWithError("processing failed");
            xmlFreeDoc(doc);
            break;
        }
        xmlFreeDoc(doc);
    }
    state.counters["includes"] = 1000;
}
BENCHMARK(libxml2_xinclude_book)->Unit(benchmark::kMillisecond);
#endif

} // namespace

MORVANE_STEADY_BENCHMARK_MAIN();

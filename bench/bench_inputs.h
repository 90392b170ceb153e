// Benchmark inputs read from the shared benchmark folder, unpacked once per process.
#pragma once

#include <cstdio>
#include <random>
#include <string>

// XMark f0.1 (11.7 MB), as published; empty when the file or gzip is missing.
inline const std::string& bench_xmark() {
    static const std::string text = [] {
        std::string out;
        FILE* p = popen("gzip -dc '" MORVANE_BENCH_DATA "/xmark-f0.1.xml.gz' 2>/dev/null", "r");
        if (!p) return out;
        char buf[1 << 16];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
    }();
    return text;
}

// Generated inputs, the same in every process: bench_parse runs them in one process,
// parse_driver writes them to files for bench/parse_compare.sh.

// Records with attributes, as exported from a database (~50 MB).
inline std::string bench_records() {
    std::mt19937 rng(42);
    std::string s = "<?xml version=\"1.0\"?>\n<records>\n";
    static const char* const kCities[] = {"Lisbon", "Oslo", "Kyoto", "Quito", "Accra", "Perth"};
    for (int i = 0; s.size() < 50u * 1024 * 1024; ++i) {
        s += "  <record id=\"" + std::to_string(i) + "\" city=\"" + kCities[rng() % 6] +
             "\" score=\"" + std::to_string(rng() % 100000) + "\" active=\"" +
             (rng() % 2 ? "true" : "false") + "\">\n";
        s += "    <name first=\"N" + std::to_string(rng() % 1000) + "\" last=\"L" +
             std::to_string(rng() % 5000) + "\"/>\n";
        s += "    <amount currency=\"EUR\">" + std::to_string(rng() % 100000) + "." +
             std::to_string(rng() % 100) + "</amount>\n";
        s += "    <note>item &amp; notes " + std::to_string(i) + "</note>\n  </record>\n";
    }
    return s + "</records>\n";
}

// Long paragraphs of text (~20 MB).
inline std::string bench_text() {
    std::mt19937 rng(7);
    static const char* const kWords[] = {"lorem", "ipsum",       "dolor",      "sit",
                                         "amet",  "consectetur", "adipiscing", "elit",
                                         "sed",   "do",          "eiusmod",    "tempor"};
    std::string s = "<book>\n";
    for (int c = 0; s.size() < 20u * 1024 * 1024; ++c) {
        s += "<chapter n=\"" + std::to_string(c) + "\"><title>Chapter " + std::to_string(c) +
             "</title>\n";
        for (int p = 0; p < 20; ++p) {
            s += "<p>";
            for (int w = 0; w < 120; ++w) {
                s += kWords[rng() % 12];
                s += (w % 17 == 16) ? ". " : " ";
            }
            s += "<em>emphasis</em> and more text.</p>\n";
        }
        s += "</chapter>\n";
    }
    return s + "</book>\n";
}

// Namespaced, nested documents (~20 MB): several prefixes declared at many levels.
inline std::string bench_namespaced() {
    std::string s = "<a:root xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns=\"urn:default\">\n";
    for (int i = 0; s.size() < 20u * 1024 * 1024; ++i) {
        s += "<b:group xmlns:c=\"urn:c:" + std::to_string(i % 50) + "\" b:id=\"g" +
             std::to_string(i) + "\">";
        for (int d = 0; d < 12; ++d)
            s += "<c:level a:depth=\"" + std::to_string(d) + "\" xmlns:d=\"urn:d\">";
        s += "<d:leaf c:k=\"v\">value</d:leaf>";
        for (int d = 0; d < 12; ++d) s += "</c:level>";
        s += "<item>plain</item></b:group>\n";
    }
    return s + "</a:root>\n";
}

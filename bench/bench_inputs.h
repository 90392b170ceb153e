// Benchmark inputs read from the shared benchmark folder, unpacked once per process.
#pragma once

#include <cstdio>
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

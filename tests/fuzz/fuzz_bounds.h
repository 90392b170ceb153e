// Bounds shared by the fuzz targets that run stylesheets, queries, schemas and inclusions: the
// library's memory comes from hooks that count the bytes held and refuse a block past 256 MiB,
// so that runaway construction fails as a memory error instead of exhausting the machine; and
// inputs that name a way out to the file system are passed over, since nothing may be read or
// written while fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "morvane.h"

namespace fuzz_bounds {

inline constexpr std::size_t kMemoryLimit = std::size_t{256} << 20;
// Each block carries its size in front of it; 16 bytes keep the caller's block aligned as
// malloc's is.
inline constexpr std::size_t kHeader = 16;

inline std::size_t g_held = 0;
// Set when a block was refused: the run then failed for want of memory, and an oracle that
// compares two runs has nothing to compare.
inline bool g_refused = false;

inline void* counted_alloc(std::size_t n) {
    if (n > kMemoryLimit - kHeader || g_held + n + kHeader > kMemoryLimit) {
        g_refused = true;
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (!block) {
        g_refused = true;
        return nullptr;
    }
    *reinterpret_cast<std::size_t*>(block) = n + kHeader;
    g_held += n + kHeader;
    return block + kHeader;
}

inline void counted_free(void* p) {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    g_held -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

// Installs the counting hooks on the first call (the hooks must not change while the thread
// holds library memory) and clears the refusal mark.
inline void start_input() {
    static const bool installed = [] {
        morvane_set_memory_management_functions(counted_alloc, counted_free);
        return true;
    }();
    (void)installed;
    g_refused = false;
}

// True when the text names something that reads or writes files: secondary results, the
// document-loading functions, modules, or the device and process folders (a FIFO there would
// block the run). White space is left out of the search, so that "doc (" counts as "doc(".
// `also` names further words for one target.
inline bool reaches_files(std::string_view text,
                          std::initializer_list<std::string_view> also = {}) {
    std::string squeezed;
    squeezed.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') squeezed += c;
    for (std::string_view word :
         {"result-document", "document(", "doc(", "doc-available", "unparsed-text", "collection(",
          "xsl:import", "xsl:include", "/dev", "/proc", "/sys"})
        if (squeezed.find(word) != std::string::npos) return true;
    for (std::string_view word : also)
        if (squeezed.find(word) != std::string::npos) return true;
    return false;
}

// True when two runs over the same input may rightly differ: the clock, and identifiers of
// nodes made during a run.
inline bool varies_between_runs(std::string_view text) {
    for (std::string_view word : {"current-date", "current-time", "generate-id", "random"})
        if (text.find(word) != std::string_view::npos) return true;
    return false;
}

} // namespace fuzz_bounds

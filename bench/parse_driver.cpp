// One engine, one mode, one input, in this process alone: the per-process half of
// bench/parse_compare.sh. Each engine runs in its own process so that no engine inherits
// another's heap, page cache state or allocator habits.
//
//   parse_driver ENGINE MODE FILE [ITERATIONS]
//   parse_driver generate records|text|namespaced FILE   (writes bench_parse's generated input)
//     ENGINE      morvane | pugixml | libxml2 | expat
//     MODE        kept (white-space-only text is a node) | dropped (it is not) |
//                 kept-read / dropped-read (parse, then read every name, value and text
//                 through the engine's own calls)
//     ITERATIONS  1 = cold: one parse in a fresh process; more = the first parse is a warm-up
//                 and the rest are timed (steady state: memory the allocator keeps is reused,
//                 as in a real loop; the C library is told to keep freed memory, below)
//
// Prints one line of key=value pairs: the median CPU time of a timed parse, MB/s from it, the
// wall time, the peak resident memory the parses added to the process (minus the input buffer,
// which is resident before the first parse), and for this library the arena bytes per input
// byte, reserved and written (the peak moves in steps of whole huge pages; the written bytes
// show each record's share exactly). Expat builds no tree: its read modes are the same as its parse modes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "core/dom/document.h"
#include "core/runtime/arena.h"
#include "morvane.h"
#include "steady_heap.h"

#if MORVANE_BENCH_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif
#if MORVANE_BENCH_PUGIXML
#include <pugixml.hpp>
#endif
#if MORVANE_BENCH_EXPAT
#include <expat.h>
#endif

namespace {

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wall_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when unreadable.
long status_kib(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long v = 0;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            v = std::strtol(line + n + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return v;
}

std::string read_file(const char* path) {
    std::string s;
    FILE* f = std::fopen(path, "rb");
    if (!f) return s;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (n > 0) {
        s.resize(static_cast<std::size_t>(n));
        if (std::fread(s.data(), 1, s.size(), f) != s.size()) s.clear();
    }
    std::fclose(f);
    return s;
}

// What a reader would look at: names, values and texts, summed so nothing is optimised away.
std::size_t sink = 0;

void morvane_read(MorvaneDocument* doc) {
    MorvaneNode* n = morvane_document_first_child(doc);
    while (n) {
        const int kind = morvane_node_get_type(n);
        if (kind == MORVANE_NODE_ELEMENT) {
            MorvaneElement* e = morvane_node_as_element(n);
            sink += std::strlen(morvane_element_name(e));
            for (MorvaneAttribute* a = morvane_element_first_attribute(e); a;
                 a = morvane_attribute_next(a)) {
                sink += std::strlen(morvane_attribute_get_name(a));
                sink += std::strlen(morvane_attribute_get_value(e, a));
            }
            if (MorvaneNode* c = morvane_node_first_child(n)) {
                n = c;
                continue;
            }
        } else if (kind == MORVANE_NODE_TEXT || kind == MORVANE_NODE_CDATA) {
            const char* t = morvane_text_node_get_content(n);
            if (t) sink += std::strlen(t);
        }
        // next in document order without recursion: a sibling, else an ancestor's sibling
        while (n) {
            if (MorvaneNode* s = morvane_node_next_sibling(n)) {
                n = s;
                break;
            }
            MorvaneElement* parent = morvane_node_parent(n);
            n = parent ? morvane_element_as_node(parent) : nullptr;
        }
    }
}

#if MORVANE_BENCH_PUGIXML
void pugixml_read(const pugi::xml_document& doc) {
    pugi::xml_node n = doc.first_child();
    while (n) {
        if (n.type() == pugi::node_element) {
            sink += std::strlen(n.name());
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
                sink += std::strlen(a.name()) + std::strlen(a.value());
            if (pugi::xml_node c = n.first_child()) {
                n = c;
                continue;
            }
        } else {
            sink += std::strlen(n.value());
        }
        while (n) {
            if (pugi::xml_node s = n.next_sibling()) {
                n = s;
                break;
            }
            n = n.parent();
            if (n.type() == pugi::node_document) n = pugi::xml_node();
        }
    }
}
#endif

#if MORVANE_BENCH_LIBXML2
void libxml2_read(xmlDocPtr doc) {
    xmlNodePtr n = xmlDocGetRootElement(doc);
    while (n) {
        if (n->type == XML_ELEMENT_NODE) {
            sink += std::strlen(reinterpret_cast<const char*>(n->name));
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                sink += std::strlen(reinterpret_cast<const char*>(a->name));
                if (a->children && a->children->content)
                    sink += std::strlen(reinterpret_cast<const char*>(a->children->content));
            }
            if (n->children) {
                n = n->children;
                continue;
            }
        } else if (n->content) {
            sink += std::strlen(reinterpret_cast<const char*>(n->content));
        }
        while (n) {
            if (n->next) {
                n = n->next;
                break;
            }
            n = n->parent;
            if (n && n->type != XML_ELEMENT_NODE) n = nullptr;
        }
    }
}
#endif

#if MORVANE_BENCH_EXPAT
void XMLCALL expat_start(void* user, const XML_Char*, const XML_Char**) {
    ++*static_cast<std::size_t*>(user);
}
void XMLCALL expat_text(void* user, const XML_Char*, int len) {
    *static_cast<std::size_t*>(user) += static_cast<std::size_t>(len);
}
#endif

// One parse (and read); false when the engine failed or is not built in. `arena` and `used`
// receive this library's arena bytes, reserved and written.
bool run_once(const std::string& engine, bool dropped, bool read, const std::string& input,
              std::size_t* arena, std::size_t* used) {
    if (engine == "morvane") {
        int status = 0;
        MorvaneDocument* doc = morvane_parse_string_flags(
            input.data(), input.size(), dropped ? MORVANE_PARSE_DROP_BLANK_TEXT : 0u, &status);
        if (!doc) return false;
        if (read) morvane_read(doc);
        *arena = doc->arena->bytes_reserved();
        *used = doc->arena->bytes_used();
        morvane_document_free(doc);
        return true;
    }
#if MORVANE_BENCH_PUGIXML
    if (engine == "pugixml") {
        pugi::xml_document doc;
        const unsigned opts = dropped ? pugi::parse_default
                                      : pugi::parse_default | pugi::parse_ws_pcdata;
        if (!doc.load_buffer(input.data(), input.size(), opts)) return false;
        if (read) pugixml_read(doc);
        return true;
    }
#endif
#if MORVANE_BENCH_LIBXML2
    if (engine == "libxml2") {
        const int opts = XML_PARSE_NONET | (dropped ? XML_PARSE_NOBLANKS : 0);
        xmlDocPtr doc = xmlReadMemory(input.data(), static_cast<int>(input.size()), "bench.xml",
                                      nullptr, opts);
        if (!doc) return false;
        if (read) libxml2_read(doc);
        xmlFreeDoc(doc);
        return true;
    }
#endif
#if MORVANE_BENCH_EXPAT
    if (engine == "expat") {
        XML_Parser p = XML_ParserCreate(nullptr);
        std::size_t count = 0;
        XML_SetUserData(p, &count);
        XML_SetElementHandler(p, expat_start, nullptr);
        XML_SetCharacterDataHandler(p, expat_text);
        const bool ok = XML_Parse(p, input.data(), static_cast<int>(input.size()), 1) ==
                        XML_STATUS_OK;
        XML_ParserFree(p);
        sink += count;
        return ok;
    }
#endif
    (void)dropped;
    (void)read;
    (void)input;
    (void)arena;
    (void)used;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ENGINE MODE FILE [ITERATIONS]\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "generate") == 0) {
        const std::string kind = argv[2];
        const std::string text = kind == "records"      ? bench_records()
                                 : kind == "text"       ? bench_text()
                                 : kind == "namespaced" ? bench_namespaced()
                                                        : std::string();
        FILE* f = text.empty() ? nullptr : std::fopen(argv[3], "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
            std::fprintf(stderr, "cannot generate %s into %s\n", argv[2], argv[3]);
            if (f) std::fclose(f);
            return 2;
        }
        return std::fclose(f) == 0 ? 0 : 2;
    }
    const std::string engine = argv[1];
    const std::string mode = argv[2];
    const bool dropped = mode.rfind("dropped", 0) == 0;
    const bool read = mode.size() > 5 && mode.compare(mode.size() - 5, 5, "-read") == 0;
    const int iterations = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
    const std::string input = read_file(argv[3]);
    if (input.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[3]);
        return 2;
    }
    if (iterations > 1) {
        morvane_bench::keep_freed_memory(); // no engine re-faults its pages on every parse
    }
    const long rss_before = status_kib("VmRSS");

    std::vector<double> cpu, wall;
    std::size_t arena = 0, used = 0;
    // Steady state: the first parse only warms the allocator; cold: the one parse is timed.
    const int warmups = iterations > 1 ? 1 : 0;
    for (int i = 0; i < iterations + warmups; ++i) {
        const double c0 = cpu_seconds(), w0 = wall_seconds();
        if (!run_once(engine, dropped, read, input, &arena, &used)) {
            std::fprintf(stderr, "%s failed or is not built in\n", engine.c_str());
            return 1;
        }
        const double c1 = cpu_seconds(), w1 = wall_seconds();
        if (i >= warmups) {
            cpu.push_back(c1 - c0);
            wall.push_back(w1 - w0);
        }
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    const double c = cpu[cpu.size() / 2], w = wall[wall.size() / 2];
    const double mb = static_cast<double>(input.size()) / 1e6;
    const long peak = status_kib("VmHWM") - rss_before;
    std::printf("engine=%s mode=%s bytes=%zu iterations=%d cpu_ms=%.2f wall_ms=%.2f mbps=%.1f "
                "peak_rss_per_byte=%.3f arena_per_byte=%.3f arena_used_per_byte=%.3f sink=%zu\n",
                engine.c_str(), mode.c_str(), input.size(), iterations, c * 1e3, w * 1e3, mb / c,
                static_cast<double>(peak) * 1024.0 / static_cast<double>(input.size()),
                static_cast<double>(arena) / static_cast<double>(input.size()),
                static_cast<double>(used) / static_cast<double>(input.size()), sink);
    return 0;
}

// libFuzzer target: XInclude processing. The input is the including document; every location it
// names is answered by a loader from a small table in memory (by the location's last path
// segment, a missing one as missing), so nothing is read from disk. The table holds documents
// that include each other (loops, a chain deeper than the nesting limit), texts in several
// encodings and a document with IDs for pointers. Processing the same input twice gives the
// same status and the same tree, a failure leaves a message, and the processed tree writes out
// as well-formed XML. Inputs that would reach files through a pointer's expressions are passed
// over (see fuzz_bounds.h). The sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_bounds.h"
#include "morvane.h"
#include "xpath/cache/expression_cache.h"

namespace {

#define XI "xmlns:xi='http://www.w3.org/2001/XInclude'"

struct Resource {
    const char* name;
    std::string_view bytes;
};

const Resource kTable[] = {
    {"a.xml", "<?xml version='1.0'?>\n<a><b/>t</a>"},
    {"c.xml", "<c " XI "><xi:include href='d.xml'/></c>"},
    {"d.xml", "<d/>"},
    {"ok.xml", "<ok/>"},
    {"t.txt", "x < y & z"},
    {"self.xml", "<s " XI "><xi:include href='self.xml'/></s>"},
    {"p.xml", "<p " XI "><xi:include href='q.xml'/></p>"},
    {"q.xml", "<q " XI "><xi:include href='p.xml'/></q>"},
    {"ns.xml", "<n:e xmlns:n='urn:n' n:k='1' xml:lang='en'><n:f xmlns='urn:d'><g/></n:f></n:e>"},
    {"doc.xml", "<!DOCTYPE book [<!ATTLIST sec key ID #IMPLIED>]>"
                "<book><sec id='intro'><p1/><p2/><p3/></sec><sec key='k2'/>"
                "<item xmlns='urn:x' n='1'/><item xmlns='urn:x' n='2'/></book>"},
    {"bad.xml", "<unclosed>"},
    {"latin1.txt", "caf\xE9"},
    {"utf16.txt", std::string_view("\xFF\xFE"
                                   "h\0i\0",
                                   6)},
    {"utf16be.txt", std::string_view("\0h\0i", 4)},
    {"nul.txt", std::string_view("a\0b", 3)},
    {"bom.txt", "\xEF\xBB\xBFok"},
};

// d0.xml .. d39.xml each include the next, past the nesting limit. (The resource limit takes
// ten thousand loads, too slow for a fuzz run; the unit tests reach it.)
std::string chained(std::string_view name) {
    if (name.size() < 6 || name[0] != 'd' || name.substr(name.size() - 4) != ".xml") return {};
    const std::string digits(name.substr(1, name.size() - 5));
    if (digits.empty() || digits.size() > 2 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return {};
    const int n = std::atoi(digits.c_str());
    if (n >= 39) return "<end/>";
    return "<d " XI "><xi:include href='d" + std::to_string(n + 1) + ".xml'/></d>";
}

int32_t table_loader(const char* location, void*, char** data, uint64_t* length) {
    std::string_view name(location);
    if (const size_t slash = name.find_last_of('/'); slash != std::string_view::npos)
        name = name.substr(slash + 1);
    std::string bytes;
    bool found = false;
    for (const Resource& r : kTable)
        if (name == r.name) {
            bytes = r.bytes;
            found = true;
        }
    if (!found) {
        bytes = chained(name);
        found = !bytes.empty();
    }
    if (!found) return 1; // missing: the include falls back
    *data = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (!*data) return 1;
    std::memcpy(*data, bytes.data(), bytes.size());
    *length = bytes.size();
    return 1;
}

struct Outcome {
    int status;
    std::string text;
};

Outcome process(std::string_view input) {
    MorvaneDocument* doc = morvane_parse_string(input.data(), input.size(), nullptr);
    if (!doc) return {-100, ""};
    const XIncludeOptions options{table_loader, nullptr, nullptr, 1, 0};
    const int status = morvane_xinclude_process_opts(doc, "main.xml", &options);
    if (status != 0 && status != -7) __builtin_trap();
    if (status == -7) {
        const char* m = morvane_last_error();
        if (!m || !*m) __builtin_trap();
    }
    Outcome out{status, ""};
    if (morvane_document_root(doc)) {
        char* text = morvane_document_serialize(doc, nullptr);
        out.text = text ? text : "(not written)";
        morvane_free_string(text);
        if (text && !fuzz_bounds::g_refused) {
            morvane_set_strict_mode(1);
            MorvaneDocument* again =
                morvane_parse_string(out.text.data(), out.text.size(), nullptr);
            morvane_set_strict_mode(0);
            if (!again) {
                std::fprintf(stderr, "the processed tree is not well-formed:\n%s\n",
                             out.text.c_str());
                __builtin_trap();
            }
            morvane_document_free(again);
        }
    }
    morvane_document_free(doc);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (fuzz_bounds::reaches_files(input)) return 0;
    fuzz_bounds::start_input();
    const Outcome first = process(input);
    const Outcome second = process(input);
    if ((first.status != second.status || first.text != second.text) && !fuzz_bounds::g_refused) {
        std::fprintf(stderr, "two runs differ: %d, %d\n--- first:\n%s\n--- second:\n%s\n",
                     first.status, second.status, first.text.c_str(), second.text.c_str());
        __builtin_trap();
    }
    morvane::xpath::expr_cache_drop_unused();
    return 0;
}

// Serialization throughput in bytes of output per second, with libxml2 (xmlDocDumpMemory) and
// pugixml (save) as peers in the same binary. Two inputs: a generated document of 1,000,000
// elements (fixed seed) built identically in every library, and the XMark document of
// ../shared/bench parsed by libxml2 and copied node for node into a morvane document (so all
// three serialize the same tree) until the morvane parser can load it directly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "morvane.h"

#if MORVANE_BENCH_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif
#if MORVANE_BENCH_PUGIXML
#include <pugixml.hpp>
#include "bench_inputs.h"
#endif

namespace {

// Number of item elements in the generated document. With kGroup items per group that makes
// 100,000 groups, so 1,100,001 elements counting the root.
constexpr int kElements = 1000000;
constexpr int kGroup = 10;

// One description of the generated document, replayed into each library.
struct GenItem {
    // Kept as strings so each library receives identical bytes. kind and text may hold '<', '&'
    // and '"', which every serializer then has to escape.
    std::string id;
    std::string kind;
    std::string text;
};

const std::vector<GenItem>& generated_items() {
    // Built once from a fixed seed and shared by all three generated benchmarks, so their trees
    // match word for word.
    static const std::vector<GenItem> items = [] {
        std::mt19937 rng(42);
        static const char* kWords[] = {"alpha", "beta",  "gamma", "delta", "x<y",
                                       "a&b",   "omega", "lorem", "ipsum", "\"q\""};
        std::vector<GenItem> v;
        v.reserve(kElements);
        for (int i = 0; i < kElements; ++i) {
            GenItem it;
            it.id = "i" + std::to_string(i);
            it.kind = kWords[rng() % 10];
            // Each text has one to six words separated by single spaces, for example "x<y a&b" for
            // two words.
            int words = 1 + static_cast<int>(rng() % 6);
            for (int w = 0; w < words; ++w) {
                if (w) it.text += ' ';
                it.text += kWords[rng() % 10];
            }
            v.push_back(std::move(it));
        }
        return v;
    }();
    return items;
}

// 1M items in groups of 10 under a root: 1.1M elements, two attributes and a text each.
MorvaneDocument* morvane_generated() {
    using namespace morvane;
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* root = element_new(doc, "root", 4);
    morvane_document_set_root(doc, root);
    MorvaneElement* group = nullptr;
    const auto& items = generated_items();
    for (int i = 0; i < kElements; ++i) {
        // A new group starts at every tenth item: i = 0 opens the first group, items 0 to 9 go
        // into it, and i = 10 opens the second.
        if (i % kGroup == 0) {
            group = element_new(doc, "group", 5);
            tree_append_child(root, group);
        }
        const GenItem& it = items[i];
        MorvaneElement* e = element_new(doc, "item", 4);
        element_append_attribute(e, attribute_new(doc, "id", it.id));
        element_append_attribute(e, attribute_new(doc, "kind", it.kind));
        // The text child and both attributes are attached before the item is linked into its
        // group.
        tree_append_child(e, text_node_new(doc, it.text.data(), it.text.size()));
        tree_append_child(group, e);
    }
    return doc;
}

void report(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    // output_MB is the output size in millions of bytes, so 52,000,000 bytes shows as 52.
    state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_Morvane_SerializeGenerated(benchmark::State& state) {
    MorvaneDocument* doc = morvane_generated();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Called with a null second argument; the returned string must be released with
        // morvane_free_string.
        char* s = morvane_document_serialize(doc, nullptr);
        if (!bytes) bytes = std::strlen(s); // once: not part of the work measured
        morvane_free_string(s);
    }
    report(state, bytes);
    morvane_document_free(doc);
}
BENCHMARK(BM_Morvane_SerializeGenerated)->Unit(benchmark::kMillisecond);

#if MORVANE_BENCH_LIBXML2
void BM_Libxml2_SerializeGenerated(benchmark::State& state) {
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "root");
    xmlDocSetRootElement(doc, root);
    xmlNodePtr group = nullptr;
    const auto& items = generated_items();
    for (int i = 0; i < kElements; ++i) {
        if (i % kGroup == 0) group = xmlNewChild(root, nullptr, BAD_CAST "group", nullptr);
        const GenItem& it = items[i];
        xmlNodePtr e = xmlNewChild(group, nullptr, BAD_CAST "item", nullptr);
        xmlNewProp(e, BAD_CAST "id", BAD_CAST it.id.c_str());
        xmlNewProp(e, BAD_CAST "kind", BAD_CAST it.kind.c_str());
        xmlAddChild(e, xmlNewText(BAD_CAST it.text.c_str()));
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        xmlChar* mem = nullptr;
        int size = 0;
        // libxml2 allocates the output and reports its length in size. The buffer is freed each
        // iteration so memory does not grow across runs.
        xmlDocDumpMemory(doc, &mem, &size);
        bytes = static_cast<std::size_t>(size);
        xmlFree(mem);
    }
    report(state, bytes);
    xmlFreeDoc(doc);
}
BENCHMARK(BM_Libxml2_SerializeGenerated)->Unit(benchmark::kMillisecond);
#endif

#if MORVANE_BENCH_PUGIXML
// Collects every piece that pugixml's save passes to write into one std::string, so the output
// ends up in memory as it does for the other two libraries.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

void BM_Pugixml_SerializeGenerated(benchmark::State& state) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("root");
    pugi::xml_node group;
    const auto& items = generated_items();
    for (int i = 0; i < kElements; ++i) {
        if (i % kGroup == 0) group = root.append_child("group");
        const GenItem& it = items[i];
        pugi::xml_node e = group.append_child("item");
        e.append_attribute("id") = it.id.c_str();
        e.append_attribute("kind") = it.kind.c_str();
        e.append_child(pugi::node_pcdata).set_value(it.text.c_str());
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A fresh writer is made each iteration, so the growth of its string is part of the timed
        // work.
        StringWriter w;
        // format_raw writes no indentation, and format_no_declaration leaves out the XML
        // declaration.
        doc.save(w, "", pugi::format_raw | pugi::format_no_declaration);
        bytes = w.out.size();
        benchmark::DoNotOptimize(w.out.data());
    }
    report(state, bytes);
}
BENCHMARK(BM_Pugixml_SerializeGenerated)->Unit(benchmark::kMillisecond);
#endif

// ---- XMark: the same parsed input in every library --------------------------------------

std::string xmark_bytes() { return bench_xmark(); }

#if MORVANE_BENCH_LIBXML2
// Copies a libxml2 tree into a morvane document (iteratively).
MorvaneDocument* morvane_from_libxml2(xmlDocPtr src) {
    using namespace morvane;
    MorvaneDocument* doc = morvane_document_create();
    xmlNodePtr sroot = xmlDocGetRootElement(src);
    struct Item {
        xmlNodePtr node;
        MorvaneElement* parent;
    };
    // Explicit stack of nodes still to copy, each paired with the morvane element it belongs
    // under. The root starts the stack with no parent.
    std::vector<Item> stack{{sroot, nullptr}};
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        xmlNodePtr n = it.node;
        MorvaneNode* made = nullptr;
        if (n->type == XML_ELEMENT_NODE) {
            std::string qn;
            // Rebuilds the prefixed name from the namespace prefix and the local name, so prefix
            // "x" and name "a" give "x:a". An unprefixed name is copied alone.
            if (n->ns && n->ns->prefix) {
                qn = reinterpret_cast<const char*>(n->ns->prefix);
                qn += ':';
            }
            qn += reinterpret_cast<const char*>(n->name);
            MorvaneElement* e = element_new(doc, qn.data(), qn.size());
            // Copies each namespace declaration made on this element. A null prefix is a default
            // namespace, which is passed as an empty prefix with the flag set.
            for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next)
                element_add_namespace_decl(
                    e, ns->prefix ? reinterpret_cast<const char*>(ns->prefix) : "", !ns->prefix,
                    reinterpret_cast<const char*>(ns->href));
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                // Joins the attribute's child nodes into one string that must be freed; a null
                // result becomes an empty value.
                xmlChar* v = xmlNodeListGetString(src, a->children, 1);
                std::string an;
                if (a->ns && a->ns->prefix) {
                    an = reinterpret_cast<const char*>(a->ns->prefix);
                    an += ':';
                }
                an += reinterpret_cast<const char*>(a->name);
                element_append_attribute(
                    e, attribute_new(doc, an, v ? reinterpret_cast<const char*>(v) : ""));
                xmlFree(v);
            }
            made = e;
            std::vector<xmlNodePtr> kids;
            for (xmlNodePtr c = n->children; c; c = c->next) kids.push_back(c);
            // Children are pushed in reverse so the first child is popped first, which keeps
            // document order.
            for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back({*k, e});
            // Children are pushed before their parent is linked; linking order is preserved
            // because the parent is appended now and its children later.
        } else if (n->type == XML_TEXT_NODE) {
            const char* t = reinterpret_cast<const char*>(n->content);
            made = text_node_new(doc, t, std::strlen(t));
        } else if (n->type == XML_CDATA_SECTION_NODE) {
            const char* t = reinterpret_cast<const char*>(n->content);
            made = cdata_node_new(doc, t, std::strlen(t));
        } else if (n->type == XML_COMMENT_NODE) {
            const char* t = reinterpret_cast<const char*>(n->content);
            made = comment_node_new(doc, t, std::strlen(t));
        }
        // Any other node type, such as a processing instruction, produces nothing and is skipped.
        if (!made) continue;
        // Only the root item has no parent, and it becomes the document root.
        if (it.parent)
            tree_append_child(it.parent, made);
        else
            morvane_document_set_root(doc, static_cast<MorvaneElement*>(made));
    }
    return doc;
}

void BM_Morvane_SerializeXmark(benchmark::State& state) {
    const std::string& bytes = xmark_bytes();
    // An empty input ends the benchmark with an error instead of timing an empty parse.
    if (bytes.empty()) {
        state.SkipWithError("xmark input not found");
        return;
    }
    xmlDocPtr src =
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "x.xml", nullptr, 0);
    MorvaneDocument* doc = morvane_from_libxml2(src);
    // The copy carries only nodes, so the version, standalone and declaration fields are set on it
    // before it is serialized.
    morvane_document_set_version(doc, "1.0");
    doc->standalone = 1;
    doc->has_declaration = 1;
    // The libxml2 tree is freed before the timed loop, so only the morvane document stays alive
    // during it.
    xmlFreeDoc(src);
    std::size_t out = 0;
    for (auto _ : state) {
        char* s = morvane_document_serialize(doc, nullptr);
        // The output length is taken once, on the first iteration.
        if (!out) out = std::strlen(s);
        morvane_free_string(s);
    }
    report(state, out);
    morvane_document_free(doc);
}
BENCHMARK(BM_Morvane_SerializeXmark)->Unit(benchmark::kMillisecond);

void BM_Libxml2_SerializeXmark(benchmark::State& state) {
    const std::string& bytes = xmark_bytes();
    if (bytes.empty()) {
        state.SkipWithError("xmark input not found");
        return;
    }
    xmlDocPtr doc =
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "x.xml", nullptr, 0);
    std::size_t out = 0;
    for (auto _ : state) {
        xmlChar* mem = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &mem, &size);
        out = static_cast<std::size_t>(size);
        xmlFree(mem);
    }
    report(state, out);
    xmlFreeDoc(doc);
}
BENCHMARK(BM_Libxml2_SerializeXmark)->Unit(benchmark::kMillisecond);
#endif

#if MORVANE_BENCH_PUGIXML
void BM_Pugixml_SerializeXmark(benchmark::State& state) {
    const std::string& bytes = xmark_bytes();
    if (bytes.empty()) {
        state.SkipWithError("xmark input not found");
        return;
    }
    pugi::xml_document doc;
    // Loaded with pugixml's default options; the load result is not checked.
    doc.load_buffer(bytes.data(), bytes.size());
    std::size_t out = 0;
    for (auto _ : state) {
        StringWriter w;
        // Unlike the generated case, the declaration is kept here.
        doc.save(w, "", pugi::format_raw);
        out = w.out.size();
        benchmark::DoNotOptimize(w.out.data());
    }
    report(state, out);
}
BENCHMARK(BM_Pugixml_SerializeXmark)->Unit(benchmark::kMillisecond);
#endif

} // namespace
BENCHMARK_MAIN();

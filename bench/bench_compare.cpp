// Digest, diff and plan walk over the XMark document (about 11 MB), in bytes of XML source per
// second. The plan walk is measured against a hand-written walk through the exported DOM calls
// that extracts the same values into the caller's own structures. The diff compares XMark with
// a copy whose elements differ in 1% (one attribute changed on every 100th element), at scale
// 1, 10 and 20 (the document repeated under one root), to show its growth is linear.
// No Debian package offers a tree diff in C or C++, so the diff has no peer here.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/dom/node.h"
#include "morvane.h"
#include "bench_inputs.h"

namespace {

// Plan walk, hand walk and digest count their bytes against this text's size.
const std::string& xmark() { return bench_xmark(); }

// XMark repeated `scale` times under one root.
std::string scaled(int scale) {
    // Scale 1 returns XMark unchanged, prolog included.
    if (scale == 1) return xmark();
    const std::string& x = xmark();
    // Everything from "<site" onward is copied, which drops the prolog, so the copies can sit side
    // by side under <big>. At scale 10 the result holds ten site elements.
    std::size_t body = x.find("<site");
    std::string out = "<big>";
    for (int i = 0; i < scale; ++i) out.append(x, body, std::string::npos);
    out += "</big>";
    return out;
}

MorvaneDocument* parse(const std::string& text) {
    int status = 0;
    // The parser's status is printed when no document comes back, so a failed input shows up in
    // the log.
    MorvaneDocument* d = morvane_parse_string(text.data(), text.size(), &status);
    if (!d) std::fprintf(stderr, "parse failed: %d\n", status);
    return d;
}

struct DocDeleter {
    void operator()(MorvaneDocument* d) const { morvane_document_free(d); }
};
using DocPtr = std::unique_ptr<MorvaneDocument, DocDeleter>;

MorvaneDocument* xmark_doc() {
    // Parsed once, on the first call, and kept until exit, when DocDeleter frees it. Callers ask
    // for it before their timed loop, so this parse never lands in a measurement.
    static DocPtr doc(parse(xmark()));
    return doc.get();
}

// The root element is cast to a generic node so it can be passed to the node-level calls: digest,
// plan walk and the tree walks.
MorvaneNode* root_of(MorvaneDocument* d) { return reinterpret_cast<MorvaneNode*>(morvane_document_root(d)); }

// ---- Digest ---------------------------------------------------------------------------------

void BM_Digest(benchmark::State& state) {
    MorvaneNode* root = root_of(xmark_doc());
    uint64_t d = 0;
    for (auto _ : state) {
        // The whole tree is digested from the root on every iteration.
        d = morvane_node_digest(root, 0);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xmark().size()));
}
BENCHMARK(BM_Digest)->Unit(benchmark::kMillisecond);

// ---- Plan walk against a hand-written walk --------------------------------------------------

// site: people/person (id, name, emailaddress, phone, creditcard), regions/*/item (id,
// featured, location, quantity as integer, name, payment), open_auctions/open_auction (id,
// initial, current as floating point, quantity as integer, type).
struct PlanRows {
    // element_row keeps raw pointers into these vectors, so they must live as long as the built
    // plan; this is why PlanRows is held in a static.
    std::vector<PlanAttrRow> person_attrs, item_attrs, auction_attrs;
    std::vector<PlanChildRow> site, people, person, regions, region, item, auctions, auction;
    std::vector<PlanElementRow> rows;
};

// element_index is a position in PlanRows::rows: kid("people", 3, 1) refers to rows[1], the people
// row. ns_mode is 2 on every child row, as on every element row.
PlanChildRow kid(const char* name, uint8_t kind, int32_t index = 0, uint8_t tag = 0) {
    PlanChildRow c{};
    c.name = name;
    c.kind = kind;
    c.element_index = index;
    c.type_tag = tag;
    c.ns_mode = 2;
    return c;
}

// Only the name is set; every other field stays zero from the value initialisation.
PlanAttrRow at(const char* name) {
    PlanAttrRow a{};
    a.name = name;
    return a;
}

PlanElementRow element_row(const char* name, const std::vector<PlanAttrRow>& attrs,
                           const std::vector<PlanChildRow>& kids) {
    PlanElementRow r{};
    r.name = name;
    r.ns_mode = 2;
    r.attr_count = static_cast<uint32_t>(attrs.size());
    // Rows with no attributes (site, people, regions, region, open_auctions) get a null attribute
    // pointer instead of data() of an empty vector.
    r.attr_rows = attrs.empty() ? nullptr : attrs.data();
    r.child_count = static_cast<uint32_t>(kids.size());
    r.child_rows = kids.data();
    return r;
}

MorvanePlan* xmark_plan() {
    // Built once into a static, so the pointers taken by element_row stay valid for the plan's
    // whole life.
    static PlanRows p = [] {
        PlanRows r;
        // The third argument is the target row's index in r.rows: people is rows[1], regions
        // rows[3] and open_auctions rows[6].
        r.site = {kid("people", 3, 1), kid("regions", 3, 3), kid("open_auctions", 3, 6)};
        r.people = {kid("person", 3, 2)};
        r.person_attrs = {at("id")};
        r.person = {kid("name", 1), kid("emailaddress", 1), kid("phone", 1), kid("creditcard", 1)};
        r.regions = {kid("region", 7, 4)};
        r.region = {kid("item", 3, 5)};
        r.item_attrs = {at("id"), at("featured")};
        // quantity carries tag 1, and initial and current carry tag 2 below. These match the hand
        // walk, where tag 1 converts with strtoll and tag 2 with strtod.
        r.item = {kid("location", 1), kid("quantity", 1, 0, 1), kid("name", 1), kid("payment", 1)};
        r.auctions = {kid("open_auction", 3, 7)};
        r.auction_attrs = {at("id")};
        r.auction = {kid("initial", 1, 0, 2), kid("current", 1, 0, 2), kid("quantity", 1, 0, 1), kid("type", 1)};
        // The order here fixes the indices used above: site 0, people 1, person 2, regions 3,
        // region 4, item 5, open_auctions 6, open_auction 7.
        r.rows = {element_row("site", {}, r.site),
                  element_row("people", {}, r.people),
                  element_row("person", r.person_attrs, r.person),
                  element_row("regions", {}, r.regions),
                  element_row("region", {}, r.region),
                  element_row("item", r.item_attrs, r.item),
                  element_row("open_auctions", {}, r.auctions),
                  element_row("open_auction", r.auction_attrs, r.auction)};
        return r;
    }();
    static MorvanePlan* plan = [] {
        // The row count comes from p.rows. Adding a row therefore only requires that the kid
        // indices above still point at the right rows.
        MorvanePlanSpec spec{1, static_cast<uint32_t>(p.rows.size()), p.rows.data()};
        int status = 0;
        MorvanePlan* built = morvane_plan_build(&spec, &status);
        if (!built) std::fprintf(stderr, "plan_build failed: %d\n", status);
        return built;
    }();
    return plan;
}

// Counts a value plus everything beneath it, recursively; a value with two leaf children counts 3.
uint64_t count_values(const PlanValue* v) {
    uint64_t n = 1;
    for (uint64_t i = 0; i < morvane_plan_value_count(v); ++i) n += count_values(morvane_plan_value_at(v, i));
    return n;
}

void BM_PlanWalk(benchmark::State& state) {
    MorvaneDocument* doc = xmark_doc();
    MorvanePlan* plan = xmark_plan();
    uint64_t values = 0;
    for (auto _ : state) {
        int status = 0;
        MorvanePlanResult* r = morvane_plan_walk(doc, root_of(doc), plan, &status);
        if (!r) state.SkipWithError("walk failed");
        // Counting is kept out of the timing. The walk and the free of its result are both
        // measured.
        state.PauseTiming();
        values = count_values(r);
        state.ResumeTiming();
        morvane_plan_result_free(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xmark().size()));
    // Taken from the last iteration's result.
    state.counters["values"] = static_cast<double>(values);
}
BENCHMARK(BM_PlanWalk)->Unit(benchmark::kMillisecond);

// The same extraction written by hand through the exported DOM calls, into owned structures.
struct Field {
    // text is the child's full text; number and converted are filled in only for fields tagged 1
    // or 2.
    std::string name, text;
    bool converted = false;
    double number = 0;
};
struct Record {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<Field> fields;
    std::vector<Record> records;
};

// Only element nodes can match, so other node types are never compared by name.
bool named(MorvaneNode* n, const char* name) {
    return morvane_node_get_type(n) == MORVANE_NODE_ELEMENT &&
           std::strcmp(morvane_element_name(reinterpret_cast<MorvaneElement*>(n)), name) == 0;
}

void take_attrs(MorvaneNode* n, Record& r, std::initializer_list<const char*> names) {
    // An attribute that is absent gives null and adds nothing to the record.
    for (const char* a : names)
        if (const char* v = morvane_element_attribute(reinterpret_cast<MorvaneElement*>(n), a))
            r.attrs.emplace_back(a, v);
}

// The children named in `fields`, row after row, each as a text (converted by `tag`).
void take_fields(MorvaneNode* n, Record& r, std::initializer_list<std::pair<const char*, int>> fields) {
    // Fields are the outer loop and children the inner one, so each listed name costs a full pass
    // over the children: four fields mean four passes. A name that appears twice yields two
    // Fields.
    for (const auto& [name, tag] : fields) {
        for (MorvaneNode* c = morvane_node_first_child(n); c; c = morvane_node_next_sibling(c)) {
            if (!named(c, name)) continue;
            Field f{name, morvane_element_text(c)};
            if (tag == 1 || tag == 2) {
                char* end = nullptr;
                f.number = tag == 1 ? static_cast<double>(std::strtoll(f.text.c_str(), &end, 10))
                                    : std::strtod(f.text.c_str(), &end);
                // A field counts as converted only when the whole text was consumed and it was not
                // empty. "12" converts; "12x" and "" do not.
                f.converted = end && *end == '\0' && end != f.text.c_str();
            }
            r.fields.push_back(std::move(f));
        }
    }
}

template <class Fn>
void each_child(MorvaneNode* n, const char* name, Fn fn) {
    for (MorvaneNode* c = morvane_node_first_child(n); c; c = morvane_node_next_sibling(c))
        if (!name ? morvane_node_get_type(c) == MORVANE_NODE_ELEMENT : named(c, name)) fn(c);
}

Record hand_walk(MorvaneNode* site) {
    // Mirrors the plan rows: site holds records for people, regions and open_auctions, and each of
    // those holds one record per matching child.
    Record root{"site", {}, {}, {}};
    each_child(site, "people", [&](MorvaneNode* people) {
        Record& rp = root.records.emplace_back(Record{"people", {}, {}, {}});
        each_child(people, "person", [&](MorvaneNode* person) {
            Record& r = rp.records.emplace_back(Record{"person", {}, {}, {}});
            take_attrs(person, r, {"id"});
            take_fields(person, r, {{"name", 0}, {"emailaddress", 0}, {"phone", 0}, {"creditcard", 0}});
        });
    });
    each_child(site, "regions", [&](MorvaneNode* regions) {
        Record& rr = root.records.emplace_back(Record{"regions", {}, {}, {}});
        each_child(regions, nullptr, [&](MorvaneNode* region) {
            // The region record takes the element's actual name, because any element child of
            // regions is walked.
            Record& g = rr.records.emplace_back(
                Record{morvane_element_name(reinterpret_cast<MorvaneElement*>(region)), {}, {}, {}});
            each_child(region, "item", [&](MorvaneNode* item) {
                Record& r = g.records.emplace_back(Record{"item", {}, {}, {}});
                take_attrs(item, r, {"id", "featured"});
                take_fields(item, r, {{"location", 0}, {"quantity", 1}, {"name", 0}, {"payment", 0}});
            });
        });
    });
    each_child(site, "open_auctions", [&](MorvaneNode* auctions) {
        Record& ra = root.records.emplace_back(Record{"open_auctions", {}, {}, {}});
        each_child(auctions, "open_auction", [&](MorvaneNode* auction) {
            Record& r = ra.records.emplace_back(Record{"open_auction", {}, {}, {}});
            take_attrs(auction, r, {"id"});
            take_fields(auction, r, {{"initial", 2}, {"current", 2}, {"quantity", 1}, {"type", 0}});
        });
    });
    return root;
}

uint64_t count_record(const Record& r) {
    // Counts the record and its fields, but not its attrs, then recurses into the child records.
    uint64_t n = 1 + r.fields.size();
    for (const Record& c : r.records) n += count_record(c);
    return n;
}

void BM_HandWalkDomCalls(benchmark::State& state) {
    MorvaneDocument* doc = xmark_doc();
    uint64_t values = 0;
    for (auto _ : state) {
        Record r = hand_walk(root_of(doc));
        state.PauseTiming();
        values = count_record(r);
        state.ResumeTiming();
        // The Record is destroyed at the end of each iteration, so freeing it is timed, like
        // morvane_plan_result_free above.
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xmark().size()));
    state.counters["values"] = static_cast<double>(values);
}
BENCHMARK(BM_HandWalkDomCalls)->Unit(benchmark::kMillisecond);

// ---- Diff -----------------------------------------------------------------------------------

struct DiffPair {
    // b is the edited copy. bytes is the text size of one side, and changed counts the elements
    // that received the extra attribute.
    DocPtr a, b;
    std::size_t bytes = 0;
    uint64_t changed = 0;
};

DiffPair& diff_pair(int scale) {
    static DiffPair pairs[3];
    // Maps scales 1, 10 and 20 to three slots; any other scale shares slot 2 with 20.
    DiffPair& p = pairs[scale == 1 ? 0 : scale == 10 ? 1 : 2];
    // Built on the first request for a scale and reused by every later run with that argument,
    // always before the timed loop.
    if (!p.a) {
        std::string text = scaled(scale);
        p.bytes = text.size();
        p.a.reset(parse(text));
        // Both sides are parsed from the same text, so they are identical until the edit below.
        p.b.reset(parse(text));
        // Every 100th element of the copy gets one more attribute.
        MorvaneNode* root = root_of(p.b.get());
        uint64_t k = 0;
        // Walks the copy in document order, counting elements only. Elements 100, 200, 300 and so
        // on get the attribute, so 10,000 elements give 100 changes.
        for (MorvaneNode* n = root; n; n = morvane::tree_next_in_subtree(n, root)) {
            if (n->kind != morvane::NodeKind::element || ++k % 100 != 0) continue;
            morvane_element_set_attribute(reinterpret_cast<MorvaneElement*>(n), "changed", "1");
            ++p.changed;
        }
    }
    return p;
}

void BM_Diff(benchmark::State& state) {
    DiffPair& p = diff_pair(static_cast<int>(state.range(0)));
    uint64_t ops = 0;
    for (auto _ : state) {
        int status = 0;
        MorvaneDiff* d = morvane_diff(p.a.get(), p.b.get(), 0, &status);
        // Read from the last diff before it is freed, so it can be set beside the changed count.
        ops = morvane_diff_op_count(d);
        morvane_diff_free(d);
    }
    // At scale 10 each iteration counts ten copies of the site body plus the <big> wrapper.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
    state.counters["ops"] = static_cast<double>(ops);
    state.counters["changed"] = static_cast<double>(p.changed);
}
BENCHMARK(BM_Diff)->Arg(1)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// Exported calls of the SAX recorder (events as flat records after each feed) and of the record
// stream (a whole plain document as element, text and attribute records from the flat
// tokenizer).
#include <cstddef>
#include <cstring>
#include <new>

#include "core/runtime/capi_edge.h"
#include "core/runtime/heap.h"
#include "core/runtime/thread_state.h"
#include "parse/stream/sax_recorder.h"
#include "parse/twopass/flat_scan.h"

using namespace morvane;
using morvane::parse::SaxRecorder;

// Result of morvane_sax_records_parse: the records and attributes are moved out of the flat scan,
// and their name, text and value offsets point into copy. Deleting the holder with heap_delete
// runs the destructor, which frees copy.
struct MorvaneSaxRecords {
    char* copy = nullptr; // the input and 65 zero bytes, each name, text and value NUL-ended
    size_t length = 0;
    Vector<SaxStreamRecord> records;
    Vector<SaxStreamAttribute> attributes;
    ~MorvaneSaxRecords() { heap_free(copy); }
};

namespace {

// The opaque handle is the SaxRecorder pointer itself, cast in both directions, so no wrapper
// object is allocated.
SaxRecorder* impl(MorvaneSaxRecorder* r) noexcept {
    return reinterpret_cast<SaxRecorder*>(r);
}

// Both constructors report a failed create as no_memory under the name morvane_sax_recorder_new,
// also when the call came through the flags variant.
MorvaneSaxRecorder* new_recorder(int flags) noexcept {
    SaxRecorder* rec = SaxRecorder::create(flags);
    if (!rec) edge_status(Status::no_memory, "morvane_sax_recorder_new");
    return reinterpret_cast<MorvaneSaxRecorder*>(rec);
}

} // namespace

extern "C" {

MORVANE_API MorvaneSaxRecorder* morvane_sax_recorder_new(void) {
    return new_recorder(0);
}

MORVANE_API MorvaneSaxRecorder* morvane_sax_recorder_new_flags(int flags) {
    return new_recorder(flags);
}

// Returns 0 or -1. A null recorder or null data is refused before anything else. A recorder left
// without a parser by a failed reset refuses every feed. A nonzero final becomes true.
MORVANE_API int morvane_sax_recorder_feed(MorvaneSaxRecorder* rec, const char* data, size_t len,
                                          int final) {
    if (!rec || !data) {
        edge_status(Status::null_argument, "morvane_sax_recorder_feed");
        return -1;
    }
    if (!impl(rec)->has_parser()) {
        edge_status(Status::invalid_argument, "morvane_sax_recorder_feed",
                    "the recorder has no parser: its last reset failed");
        return -1;
    }
    return impl(rec)->feed(data, len, final != 0) ? 0 : -1;
}

// Any failed reset is reported as no_memory, and the recorder then has no parser until a reset
// succeeds.
MORVANE_API int morvane_sax_recorder_reset(MorvaneSaxRecorder* rec) {
    if (!rec) {
        edge_status(Status::null_argument, "morvane_sax_recorder_reset");
        return -1;
    }
    if (impl(rec)->reset()) return 0;
    edge_status(Status::no_memory, "morvane_sax_recorder_reset");
    return -1;
}

// A null recorder gives a count of 0 and NULL. The count pointer itself may be NULL.
MORVANE_API const SaxRecord* morvane_sax_recorder_records(MorvaneSaxRecorder* rec, size_t* count) {
    if (count) *count = rec ? impl(rec)->count() : 0;
    return rec ? impl(rec)->records() : nullptr;
}

MORVANE_API const char* morvane_sax_recorder_arena(MorvaneSaxRecorder* rec, size_t* size) {
    if (size) *size = rec ? impl(rec)->arena_size() : 0;
    return rec ? impl(rec)->arena() : nullptr;
}

MORVANE_API void morvane_sax_recorder_free(MorvaneSaxRecorder* rec) {
    SaxRecorder::destroy(impl(rec));
}

// Returns 0 with *out set, an edge_status code, or MORVANE_SAX_RECORDS_REFUSED when the flat scan
// does not accept the input. *out is cleared first, so every failure leaves NULL there.
MORVANE_API int morvane_sax_records_parse(const char* data, size_t len, int flags,
                                          MorvaneSaxRecords** out) {
    static constexpr char kCall[] = "morvane_sax_records_parse";
    if (out) *out = nullptr;
    if (!data || !out) return edge_status(Status::null_argument, kCall);
    if (flags & ~(MORVANE_SAX_SKIP_DUPLICATE_CHECK | MORVANE_SAX_SKIP_LINE_COUNT))
        return edge_status(Status::invalid_argument, kCall, "flags other than the skip flags");
    auto* holder = heap_new<MorvaneSaxRecords>();
    if (!holder) return edge_status(Status::no_memory, kCall);
    parse::FlatScan scan;
    parse::FlatResult r = parse::flat_scan(data, len, false, effective_max_depth(), scan);
    // The holder is deleted before returning, so a refusal leaks nothing. The message falls back
    // to a fixed reason when the scan gave none.
    if (r != parse::FlatResult::accepted) {
        heap_delete(holder);
        set_last_errorf("%s: input refused at byte %zu: %s", kCall, scan.refused_at,
                        scan.reason ? scan.reason : "outside the plain subset");
        return MORVANE_SAX_RECORDS_REFUSED;
    }
    // The copy holds len bytes plus 65 zero bytes, so the buffer is NUL-ended even for an empty
    // input.
    holder->copy = static_cast<char*>(heap_alloc(len + 65));
    if (!holder->copy) {
        heap_delete(holder);
        return edge_status(Status::no_memory, kCall);
    }
    char* copy = holder->copy;
    std::memcpy(copy, data, len);
    std::memset(copy + len, 0, 65);
    // every name, text and value ends with a NUL over the byte after it ('<', space, '=',
    // '>', '/' or the closing quote), so each can be read as a C string
    for (const SaxStreamRecord& rec : scan.records) copy[rec.name_offset + rec.name_length] = '\0';
    // These loops read scan.records and scan.attributes, so they must run before the moves below
    // empty those vectors.
    for (const SaxStreamAttribute& a : scan.attributes) {
        copy[a.name_offset + a.name_length] = '\0';
        copy[a.value_offset + a.value_length] = '\0';
    }
    holder->length = len;
    holder->records = std::move(scan.records);
    holder->attributes = std::move(scan.attributes);
    *out = holder;
    return 0;
}

// A null handle gives NULL. The record offsets index into morvane_sax_records_buffer.
MORVANE_API const SaxStreamRecord* morvane_sax_records_data(const MorvaneSaxRecords* records) {
    return records ? records->records.data() : nullptr;
}

MORVANE_API size_t morvane_sax_records_count(const MorvaneSaxRecords* records) {
    return records ? records->records.size() : 0;
}

// A null handle gives NULL and a count of 0. The count pointer may be NULL.
MORVANE_API const SaxStreamAttribute* morvane_sax_records_attrs(const MorvaneSaxRecords* records,
                                                               size_t* count) {
    if (count) *count = records ? records->attributes.size() : 0;
    return records ? records->attributes.data() : nullptr;
}

// The bytes after each name, text and value hold NULs, so this buffer differs from the input at
// those positions.
MORVANE_API const char* morvane_sax_records_buffer(const MorvaneSaxRecords* records) {
    return records ? records->copy : nullptr;
}

// The destructor also frees the copied buffer.
MORVANE_API void morvane_sax_records_free(MorvaneSaxRecords* records) {
    heap_delete(records);
}

} // extern "C"

// The records cross the interface with fixed offsets.
static_assert(sizeof(SaxRecord) == 40 && offsetof(SaxRecord, name_offset) == 8 &&
              offsetof(SaxRecord, value_offset) == 16 && offsetof(SaxRecord, attr_offset) == 24 &&
              offsetof(SaxRecord, line) == 32 && offsetof(SaxRecord, column) == 36);
// At 44 bytes per record, record i starts at byte 44 * i from morvane_sax_records_data; for
// example, record 3 starts at byte 132.
static_assert(sizeof(SaxStreamRecord) == 44 && offsetof(SaxStreamRecord, parent) == 4 &&
              offsetof(SaxStreamRecord, name_offset) == 12 &&
              offsetof(SaxStreamRecord, source_pos) == 20 &&
              offsetof(SaxStreamRecord, first_attribute) == 32 &&
              offsetof(SaxStreamRecord, empty_tag) == 40);
// Likewise, attribute i starts at byte 20 * i from the array that morvane_sax_records_attrs
// returns.
static_assert(sizeof(SaxStreamAttribute) == 20 && offsetof(SaxStreamAttribute, value_offset) == 8 &&
              offsetof(SaxStreamAttribute, needs_normalising) == 16);

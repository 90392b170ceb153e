// The SAX recorder's callbacks: each event becomes a SaxRecord, its strings go to the arena.
// Records and arena grow by doubling and are reused from feed to feed. A record or string that
// cannot be stored ends the feed with an error record saying why; room for that record and its
// message is always kept, so the failure itself is never lost.
#include "parse/stream/sax_recorder.h"

#include <cstring>
#include <new>

#include "core/runtime/heap.h"

namespace morvane::parse {

namespace {

constexpr size_t kFirstRecords = 64;
constexpr size_t kFirstArena = 512;
constexpr size_t kReserve = 64; // arena bytes kept free for a storage-failure message
// Offsets are 32-bit: the arena never grows past what they address.
constexpr size_t kMaxArena = UINT32_MAX;
constexpr char kNoMemory[] = "out of memory";
constexpr char kTooLarge[] = "strings of one feed pass the 4 GiB record offsets address";
static_assert(sizeof kTooLarge <= kReserve);

SaxRecorder* self(void* u) noexcept {
    return static_cast<SaxRecorder*>(u);
}

} // namespace

SaxRecorder* SaxRecorder::create(int flags) noexcept {
    auto* rec = heap_new<SaxRecorder>(SaxRecorder());
    if (!rec) return nullptr;
    SaxCallbacks& cb = rec->callbacks_;
    cb.start_document = on_start_document;
    cb.end_document = on_end_document;
    cb.start_element = on_start_element;
    cb.end_element = on_end_element;
    cb.characters = on_characters;
    cb.comment = on_comment;
    cb.cdata = on_cdata;
    cb.processing_instruction = on_pi;
    cb.start_prefix_mapping = on_start_prefix;
    cb.end_prefix_mapping = on_end_prefix;
    cb.error = on_error;
    rec->flags_ = flags;
    rec->records_ = static_cast<SaxRecord*>(heap_alloc(kFirstRecords * sizeof(SaxRecord)));
    rec->arena_ = static_cast<char*>(heap_alloc(kFirstArena));
    rec->capacity_ = rec->records_ ? kFirstRecords : 0;
    rec->arena_capacity_ = rec->arena_ ? kFirstArena : 0;
    if (!rec->records_ || !rec->arena_ || !rec->reset()) {
        destroy(rec);
        return nullptr;
    }
    return rec;
}

void SaxRecorder::destroy(SaxRecorder* rec) noexcept {
    if (!rec) return;
    SaxParser::destroy(rec->parser_);
    heap_free(rec->records_);
    heap_free(rec->arena_);
    heap_delete(rec);
}

bool SaxRecorder::reset() noexcept {
    SaxParser::destroy(parser_);
    parser_ = SaxParser::create(&callbacks_, this);
    clear();
    storage_failed_ = false;
    if (!parser_) return false;
    if (flags_) parser_->set_skip_flags(static_cast<uint32_t>(flags_));
    return true;
}

void SaxRecorder::clear() noexcept {
    count_ = 0;
    used_ = 0;
}

bool SaxRecorder::feed(const char* data, size_t len, bool final) noexcept {
    clear();
    if (storage_failed_) {
        // the parser went on without the records an earlier feed could not store: every feed
        // says so until the recorder is reset
        fail_storage(nullptr);
        return false;
    }
    FeedResult r = parser_->feed(data, len, final);
    return r != FeedResult::error && !storage_failed_;
}

// Room for this record and its message always exists: the record array keeps one slot free and
// the arena kReserve bytes.
void SaxRecorder::fail_storage(const char* why) noexcept {
    const bool first = !storage_failed_;
    storage_failed_ = true;
    if (!first && count_ > 0) return; // this feed already ends with the failure record
    if (!why) why = kNoMemory;
    SaxRecord& r = records_[count_++];
    r = SaxRecord{};
    r.kind = 10;
    const size_t n = std::strlen(why);
    std::memcpy(arena_ + used_, why, n + 1);
    r.value_offset = static_cast<uint32_t>(used_);
    r.value_length = static_cast<uint32_t>(n);
    used_ += n + 1;
}

SaxRecord* SaxRecorder::add(uint8_t kind) noexcept {
    if (storage_failed_) return nullptr;
    if (count_ + 2 > capacity_) {
        size_t cap = capacity_ ? capacity_ * 2 : kFirstRecords;
        auto* grown = static_cast<SaxRecord*>(heap_alloc(cap * sizeof(SaxRecord)));
        if (!grown) {
            fail_storage(kNoMemory);
            return nullptr;
        }
        if (count_) std::memcpy(grown, records_, count_ * sizeof(SaxRecord));
        heap_free(records_);
        records_ = grown;
        capacity_ = cap;
    }
    SaxRecord* r = &records_[count_++];
    *r = SaxRecord{};
    r->kind = kind;
    return r;
}

bool SaxRecorder::reserve_bytes(size_t n) noexcept {
    if (arena_capacity_ - used_ >= n + kReserve) return true;
    if (n > kMaxArena - kReserve || used_ > kMaxArena - kReserve - n) {
        fail_storage(kTooLarge);
        return false;
    }
    size_t cap = arena_capacity_;
    while (cap - used_ < n + kReserve) cap *= 2;
    if (cap > kMaxArena) cap = kMaxArena;
    char* grown = static_cast<char*>(heap_alloc(cap));
    if (!grown) {
        fail_storage(kNoMemory); // the old arena still has its reserve
        return false;
    }
    if (used_) std::memcpy(grown, arena_, used_);
    heap_free(arena_);
    arena_ = grown;
    arena_capacity_ = cap;
    return true;
}

bool SaxRecorder::store(const char* s, size_t n, uint32_t* offset, uint32_t* length) noexcept {
    if (!reserve_bytes(n + 1)) return false;
    if (n) std::memcpy(arena_ + used_, s, n);
    arena_[used_ + n] = '\0';
    *offset = static_cast<uint32_t>(used_);
    *length = static_cast<uint32_t>(n);
    used_ += n + 1;
    return true;
}

void SaxRecorder::text_record(uint8_t kind, const char* name, const char* value) noexcept {
    SaxRecord* r = add(kind);
    if (!r) return;
    if (name && !store(name, std::strlen(name), &r->name_offset, &r->name_length)) return;
    if (value) store(value, std::strlen(value), &r->value_offset, &r->value_length);
}

void SaxRecorder::on_start_document(void* u, const char*, size_t, int) noexcept {
    self(u)->add(0);
}

void SaxRecorder::on_end_document(void* u) noexcept {
    self(u)->add(1);
}

void SaxRecorder::on_start_element(void* u, const char* name, const char** attrs) noexcept {
    SaxRecorder* rec = self(u);
    SaxRecord* r = rec->add(2);
    if (!r || !rec->store(name, std::strlen(name), &r->name_offset, &r->name_length)) return;
    uint32_t count = 0;
    while (attrs[2 * count]) ++count;
    if (!count) return;
    // the record stays valid while the arena grows: it lives in the record array
    uint32_t first = 0;
    for (uint32_t i = 0; i < 2 * count; ++i) {
        const char* s = attrs[i] ? attrs[i] : "";
        uint32_t off, len;
        if (!rec->store(s, std::strlen(s), &off, &len)) return;
        if (i == 0) first = off;
    }
    r->attr_offset = first;
    r->attr_count = count;
}

void SaxRecorder::on_end_element(void* u, const char* name) noexcept {
    self(u)->text_record(3, name, nullptr);
}

void SaxRecorder::on_characters(void* u, const char* text, size_t len) noexcept {
    SaxRecorder* rec = self(u);
    SaxRecord* r = rec->add(4);
    if (r) rec->store(text, len, &r->value_offset, &r->value_length);
}

void SaxRecorder::on_comment(void* u, const char* text) noexcept {
    self(u)->text_record(5, nullptr, text ? text : "");
}

void SaxRecorder::on_cdata(void* u, const char* text) noexcept {
    self(u)->text_record(6, nullptr, text ? text : "");
}

void SaxRecorder::on_pi(void* u, const char* target, const char* data) noexcept {
    self(u)->text_record(7, target ? target : "", data ? data : "");
}

void SaxRecorder::on_start_prefix(void* u, const char* prefix, const char* uri) noexcept {
    self(u)->text_record(8, prefix ? prefix : "", uri ? uri : "");
}

void SaxRecorder::on_end_prefix(void* u, const char* prefix) noexcept {
    self(u)->text_record(9, prefix ? prefix : "", nullptr);
}

void SaxRecorder::on_error(void* u, const char* message, uint32_t line, uint32_t column) noexcept {
    SaxRecorder* rec = self(u);
    SaxRecord* r = rec->add(10);
    if (!r) return;
    r->line = line;
    r->column = column;
    rec->store(message, std::strlen(message), &r->value_offset, &r->value_length);
}

} // namespace morvane::parse

// The SAX recorder: a push parser whose callbacks append one flat SaxRecord per event, with
// every string in one byte arena, for bindings that drain events in bulk after each feed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "morvane.h"
#include "parse/stream/sax_parser.h"

namespace morvane::parse {

class SaxRecorder {
public:
    // NULL when memory runs out.
    static SaxRecorder* create(int flags) noexcept;
    static void destroy(SaxRecorder* rec) noexcept;

    // Empties the records and the arena, then feeds the chunk. False on a parse error or when a
    // record or string could not be stored (an error record then ends the feed's records).
    bool feed(const char* data, size_t len, bool final) noexcept;
    // A fresh push parser for a new document; false when it cannot be made.
    bool reset() noexcept;
    bool has_parser() const noexcept { return parser_ != nullptr; }

    const SaxRecord* records() const noexcept { return records_; }
    size_t count() const noexcept { return count_; }
    const char* arena() const noexcept { return arena_; }
    size_t arena_size() const noexcept { return used_; }

private:
    SaxRecorder() = default;
    void clear() noexcept;
    SaxRecord* add(uint8_t kind) noexcept;
    bool store(const char* s, size_t n, uint32_t* offset, uint32_t* length) noexcept;
    bool reserve_bytes(size_t n) noexcept;
    void fail_storage(const char* why) noexcept;

    static void on_start_document(void* u, const char*, size_t, int) noexcept;
    static void on_end_document(void* u) noexcept;
    static void on_start_element(void* u, const char* name, const char** attrs) noexcept;
    static void on_end_element(void* u, const char* name) noexcept;
    static void on_characters(void* u, const char* text, size_t len) noexcept;
    static void on_comment(void* u, const char* text) noexcept;
    static void on_cdata(void* u, const char* text) noexcept;
    static void on_pi(void* u, const char* target, const char* data) noexcept;
    static void on_start_prefix(void* u, const char* prefix, const char* uri) noexcept;
    static void on_end_prefix(void* u, const char* prefix) noexcept;
    static void on_error(void* u, const char* message, uint32_t line, uint32_t column) noexcept;
    void text_record(uint8_t kind, const char* name, const char* value) noexcept;

    SaxParser* parser_ = nullptr;
    SaxCallbacks callbacks_{};
    int flags_ = 0;
    SaxRecord* records_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0; // one slot beyond count_ always stays free for a storage failure
    char* arena_ = nullptr;
    size_t used_ = 0;
    size_t arena_capacity_ = 0; // kReserve bytes beyond used_ always stay free for its message
    bool storage_failed_ = false;
};

} // namespace morvane::parse

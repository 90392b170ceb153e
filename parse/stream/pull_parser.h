// The pull parser: the events of the SAX push parser, queued in a ring and handed out one at a
// time or in batches. The push parser is fed only when the ring is empty, and it pauses once a
// bounded number of events is queued, so memory stays bounded for any input size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "morvane.h"
#include "parse/stream/sax_parser.h"

namespace morvane::parse {

class PullParser {
public:
    // Over bytes in memory (not copied: they must outlive the object). NULL when out of memory.
    static PullParser* create_memory(const char* data, size_t len, int flags) noexcept;
    // Over an open file, which the object then owns (closed by destroy, also on failure).
    static PullParser* create_file(std::FILE* file, int flags) noexcept;
    static void destroy(PullParser* pull) noexcept;

    const PullEvent* next() noexcept;
    size_t next_batch(PullBatchItem* items, size_t n) noexcept;

    size_t attr_count() const noexcept;
    const char* attr_name(size_t index) const noexcept;
    const char* attr_value(size_t index) const noexcept;
    size_t attrs(const char** pairs, size_t n) const noexcept;

private:
    // A queued event and whether its text is the static out-of-memory message.
    struct Slot {
        PullEvent ev;
        bool static_text;
    };
    struct Block {
        Block* next;
        size_t capacity;
        size_t used;
        char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
    };

    struct FifoBlock {
        size_t capacity;
        size_t used;
        size_t live; // allocations not yet released
        size_t pad;
        char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
    };

    static PullParser* create(int flags, bool memory) noexcept;
    void* fifo_alloc(size_t n) noexcept;
    void fifo_free(const void* p) noexcept;
    bool pump() noexcept;
    Slot* queue_slot() noexcept;
    Slot* raw_slot() noexcept;
    void flush_text() noexcept;
    void queue_failure() noexcept;
    char* own_copy(const char* s, size_t n) noexcept;
    const char* event_string(const char* s) noexcept;
    void release(Slot& slot) noexcept;
    void drop_queued() noexcept;
    char* batch_copy(const char* s, size_t n) noexcept;

    static void on_end_document(void* user) noexcept;
    static void on_start_element(void* user, const char* name, const char** attrs) noexcept;
    static void on_end_element(void* user, const char* name) noexcept;
    static void on_characters(void* user, const char* text, size_t len) noexcept;
    static void on_comment(void* user, const char* text) noexcept;
    static void on_cdata(void* user, const char* text) noexcept;
    static void on_pi(void* user, const char* target, const char* data) noexcept;
    static void on_start_prefix(void* user, const char* prefix, const char* uri) noexcept;
    static void on_end_prefix(void* user, const char* prefix) noexcept;
    static void on_error(void* user, const char* message, uint32_t line, uint32_t column) noexcept;
    void queue_text(int32_t kind, const char* name, const char* text) noexcept;

    MorvaneAllocFn alloc_fn_ = nullptr;
    MorvaneFreeFn free_fn_ = nullptr;
    SaxParser* parser_ = nullptr;
    SaxCallbacks callbacks_{};
    bool borrowed_ = false; // memory input: strings stay in the parser's store
    // File input: a text run may reach the parser in pieces (it is read in slices); its pieces
    // gather here and become one event when the next event or the end comes, as with memory
    // input, where the run arrives whole.
    HookVec<char> pending_text_;

    const char* data_ = nullptr; // memory input
    size_t length_ = 0;
    size_t fed_ = 0;
    std::FILE* file_ = nullptr;
    char* read_buffer_ = nullptr;
    size_t read_length_ = 0; // bytes in read_buffer_
    size_t read_pos_ = 0;    // bytes of them fed
    bool read_final_ = false;
    bool end_of_input_ = false;
    bool error_ = false;

    Slot* ring_ = nullptr;
    size_t read_index_ = 0;
    size_t write_index_ = 0;
    size_t capacity_ = 0;

    FifoBlock* fifo_open_ = nullptr;  // block event memory is taken from
    FifoBlock* fifo_spare_ = nullptr; // an empty block kept for reuse

    Slot current_{};
    bool batch_mark_ = false; // current_ holds batch copies, owned by the blocks
    Block* blocks_ = nullptr;
    Block* block_ = nullptr; // block being filled
    const char** batch_attrs_ = nullptr;
    size_t batch_attrs_capacity_ = 0;
};

} // namespace morvane::parse

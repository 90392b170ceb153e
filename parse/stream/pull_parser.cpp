// The pull parser: a ring of events filled by the push parser's callbacks, drained by
// morvane_pull_next and morvane_pull_next_batch.
#include "parse/stream/pull_parser.h"

#include <cstring>
#include <new>

#include "core/runtime/thread_state.h"

namespace morvane::parse {

namespace {

constexpr size_t kFirstRing = 32;
// The push parser is paused once this many events wait: memory input is read in slices.
constexpr size_t kPauseEvents = 64;
constexpr size_t kReadBuffer = 64 * 1024;
constexpr size_t kFirstBlock = 256;
constexpr size_t kFifoBlock = 64 * 1024;
constexpr char kOutOfMemory[] = "out of memory";

PullParser* self(void* user) noexcept {
    return static_cast<PullParser*>(user);
}

} // namespace

PullParser* PullParser::create(int flags, bool memory) noexcept {
    ThreadState& ts = thread_state();
    void* mem = hook_pair_alloc(ts.alloc_hook, sizeof(PullParser));
    if (!mem) return nullptr;
    auto* pull = new (mem) PullParser();
    pull->alloc_fn_ = ts.alloc_hook;
    pull->free_fn_ = ts.free_hook;
    pull->capacity_ = kFirstRing;
    pull->ring_ = static_cast<Slot*>(hook_pair_alloc(pull->alloc_fn_, kFirstRing * sizeof(Slot)));
    SaxCallbacks& cb = pull->callbacks_;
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
    pull->parser_ = SaxParser::create(&pull->callbacks_, pull);
    if (!memory)
        pull->read_buffer_ = static_cast<char*>(hook_pair_alloc(pull->alloc_fn_, kReadBuffer));
    if (!pull->ring_ || !pull->parser_ || (!memory && !pull->read_buffer_)) {
        destroy(pull);
        return nullptr;
    }
    std::memset(static_cast<void*>(pull->ring_), 0, kFirstRing * sizeof(Slot));
    pull->parser_->set_streaming(true);
    pull->parser_->set_one_shot(memory);
    pull->parser_->set_transient_strings(!memory);
    if (flags) pull->parser_->set_skip_flags(static_cast<uint32_t>(flags));
    pull->borrowed_ = memory;
    return pull;
}

PullParser* PullParser::create_memory(const char* data, size_t len, int flags) noexcept {
    PullParser* pull = create(flags, true);
    if (pull) {
        pull->data_ = data;
        pull->length_ = len;
    }
    return pull;
}

PullParser* PullParser::create_file(std::FILE* file, int flags) noexcept {
    PullParser* pull = create(flags, false);
    if (!pull) {
        std::fclose(file);
        return nullptr;
    }
    pull->file_ = file;
    return pull;
}

void PullParser::destroy(PullParser* pull) noexcept {
    if (!pull) return;
    if (pull->file_) std::fclose(pull->file_);
    SaxParser::destroy(pull->parser_);
    if (!pull->batch_mark_) pull->release(pull->current_);
    if (pull->ring_) {
        for (size_t i = pull->read_index_; i != pull->write_index_;
             i = (i + 1) & (pull->capacity_ - 1))
            pull->release(pull->ring_[i]);
    }
    MorvaneFreeFn ff = pull->free_fn_;
    // every event is released: only the open block and the spare remain
    hook_pair_free(ff, pull->fifo_open_);
    hook_pair_free(ff, pull->fifo_spare_);
    hook_pair_free(ff, pull->ring_);
    hook_pair_free(ff, pull->read_buffer_);
    hook_pair_free(ff, pull->batch_attrs_);
    pull->pending_text_.release(ff);
    for (Block* b = pull->blocks_; b;) {
        Block* next = b->next;
        hook_pair_free(ff, b);
        b = next;
    }
    pull->~PullParser();
    hook_pair_free(ff, pull);
}

// Feeds the push parser its next input. False when nothing more can be read.
bool PullParser::pump() noexcept {
    size_t consumed = 0;
    FeedResult r;
    if (!file_) {
        r = parser_->feed(data_ + fed_, length_ - fed_, true, &consumed);
        fed_ += consumed;
        if (r == FeedResult::ok) end_of_input_ = true;
    } else {
        if (read_pos_ == read_length_ && !read_final_) {
            read_length_ = std::fread(read_buffer_, 1, kReadBuffer, file_);
            read_pos_ = 0;
            read_final_ = read_length_ < kReadBuffer; // end of file or read error
        }
        // A final chunk is fed again (maybe empty) until the parser has gone through its end.
        r = parser_->feed(read_buffer_ + read_pos_, read_length_ - read_pos_, read_final_,
                          &consumed);
        read_pos_ += consumed;
        if (r == FeedResult::ok && read_final_) end_of_input_ = true;
    }
    if (r == FeedResult::error) error_ = true;
    return r != FeedResult::error;
}

const PullEvent* PullParser::next() noexcept {
    if (batch_mark_) {
        current_ = Slot{};
        batch_mark_ = false;
    }
    while (read_index_ == write_index_ && !end_of_input_ && !error_)
        if (!pump()) break;
    release(current_);
    if (read_index_ == write_index_) return nullptr;
    current_ = ring_[read_index_];
    ring_[read_index_] = Slot{};
    read_index_ = (read_index_ + 1) & (capacity_ - 1);
    return &current_.ev;
}

void PullParser::drop_queued() noexcept {
    for (; read_index_ != write_index_; read_index_ = (read_index_ + 1) & (capacity_ - 1))
        release(ring_[read_index_]);
}

void PullParser::release(Slot& slot) noexcept {
    PullEvent& ev = slot.ev;
    const bool own_strings = !ev.borrowed;
    if (own_strings) {
        fifo_free(const_cast<char*>(ev.name));
        if (ev.attributes)
            for (size_t i = 0; ev.attributes[i]; ++i)
                fifo_free(const_cast<char*>(ev.attributes[i]));
    }
    // characters and error texts are always the event's own
    if ((own_strings || ev.kind == MORVANE_PULL_CHARACTERS || ev.kind == MORVANE_PULL_ERROR) &&
        !slot.static_text)
        fifo_free(const_cast<char*>(ev.text));
    fifo_free(ev.attributes);
    slot = Slot{};
}

// The next free slot of the ring (zeroed), growing it when full; NULL when out of memory, after
// the failure has been queued. Past a failure nothing more is queued: events are never dropped
// from the middle of the stream.
PullParser::Slot* PullParser::queue_slot() noexcept {
    if (!pending_text_.empty()) flush_text();
    return raw_slot();
}

// Queues the gathered pieces of a text run as one event.
void PullParser::flush_text() noexcept {
    const size_t len = pending_text_.size();
    pending_text_.clear();
    Slot* slot = raw_slot();
    if (!slot) return;
    slot->ev.kind = MORVANE_PULL_CHARACTERS;
    slot->ev.text = own_copy(pending_text_.data(), len);
    slot->ev.text_length = len;
    if (!slot->ev.text) {
        write_index_ = (write_index_ + capacity_ - 1) & (capacity_ - 1);
        queue_failure();
    }
}

PullParser::Slot* PullParser::raw_slot() noexcept {
    if (error_) return nullptr;
    size_t count = (write_index_ + capacity_ - read_index_) & (capacity_ - 1);
    // A ring of capacity_ slots tells at most capacity_ - 1 events from none; one more slot
    // stays free for the failure event when growing fails.
    if (count + 2 >= capacity_) {
        size_t cap = capacity_ * 2;
        auto* ring = static_cast<Slot*>(hook_pair_alloc(alloc_fn_, cap * sizeof(Slot)));
        if (!ring) {
            queue_failure();
            return nullptr;
        }
        std::memset(static_cast<void*>(ring), 0, cap * sizeof(Slot));
        for (size_t i = 0; i < count; ++i) ring[i] = ring_[(read_index_ + i) & (capacity_ - 1)];
        hook_pair_free(free_fn_, ring_);
        ring_ = ring;
        capacity_ = cap;
        read_index_ = 0;
        write_index_ = count;
    }
    Slot* slot = &ring_[write_index_];
    *slot = Slot{};
    write_index_ = (write_index_ + 1) & (capacity_ - 1);
    if (count + 1 >= kPauseEvents) parser_->request_pause();
    return slot;
}

// Replaces whatever could not be queued by an error event, which ends the stream. queue_slot
// leaves room for it.
void PullParser::queue_failure() noexcept {
    Slot* slot = &ring_[write_index_];
    *slot = Slot{};
    slot->ev.kind = MORVANE_PULL_ERROR;
    slot->ev.text = kOutOfMemory;
    slot->ev.text_length = sizeof kOutOfMemory - 1;
    slot->static_text = true;
    write_index_ = (write_index_ + 1) & (capacity_ - 1);
    error_ = true;
    parser_->request_pause();
}

// Event memory is taken and released in queue order, so it comes from blocks used like a
// queue: each allocation carries a pointer to its block, and a block whose last allocation is
// released goes back (one spare is kept) once it is no longer the open block.
void* PullParser::fifo_alloc(size_t n) noexcept {
    const size_t need = ((n + 7) & ~size_t{7}) + sizeof(FifoBlock*);
    FifoBlock* b = fifo_open_;
    if (!b || b->capacity - b->used < need) {
        if (b && b->live == 0 && b->capacity >= need) {
            b->used = 0;
        } else {
            if (b && b->live == 0) hook_pair_free(free_fn_, b);
            b = nullptr;
            if (fifo_spare_ && fifo_spare_->capacity >= need) {
                b = fifo_spare_;
                fifo_spare_ = nullptr;
            } else {
                const size_t cap = need > kFifoBlock ? need : kFifoBlock;
                b = static_cast<FifoBlock*>(hook_pair_alloc(alloc_fn_, sizeof(FifoBlock) + cap));
                if (!b) return nullptr;
                b->capacity = cap;
            }
            b->used = 0;
            b->live = 0;
            fifo_open_ = b; // the previous open block is freed by its last release
        }
    }
    char* at = b->bytes() + b->used;
    std::memcpy(at, &b, sizeof b);
    b->used += need;
    ++b->live;
    return at + sizeof(FifoBlock*);
}

void PullParser::fifo_free(const void* p) noexcept {
    if (!p) return;
    FifoBlock* b;
    std::memcpy(&b, static_cast<const char*>(p) - sizeof b, sizeof b);
    if (--b->live != 0 || b == fifo_open_) return;
    if (!fifo_spare_ && b->capacity == kFifoBlock)
        fifo_spare_ = b;
    else
        hook_pair_free(free_fn_, b);
}

char* PullParser::own_copy(const char* s, size_t n) noexcept {
    auto* p = static_cast<char*>(fifo_alloc(n + 1));
    if (!p) return nullptr;
    if (n) std::memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

// A string of a borrowed-kind event: the parser's own when borrowing, else a copy.
const char* PullParser::event_string(const char* s) noexcept {
    if (!s || borrowed_) return s;
    return own_copy(s, std::strlen(s));
}

void PullParser::on_end_document(void* user) noexcept {
    PullParser* pull = self(user);
    if (Slot* slot = pull->queue_slot()) slot->ev.kind = MORVANE_PULL_END_DOCUMENT;
}

void PullParser::on_start_element(void* user, const char* name, const char** attrs) noexcept {
    PullParser* pull = self(user);
    Slot* slot = pull->queue_slot();
    if (!slot) return;
    PullEvent& ev = slot->ev;
    ev.kind = MORVANE_PULL_START_ELEMENT;
    ev.borrowed = pull->borrowed_;
    ev.name = pull->event_string(name);
    bool ok = ev.name != nullptr;
    size_t count = 0;
    while (attrs[2 * count]) ++count;
    if (ok && count) {
        auto* array =
            static_cast<const char**>(pull->fifo_alloc((2 * count + 1) * sizeof(const char*)));
        ok = array != nullptr;
        if (ok) {
            std::memset(static_cast<void*>(array), 0, (2 * count + 1) * sizeof(const char*));
            ev.attributes = array;
            ev.attribute_count = count;
            for (size_t i = 0; ok && i < 2 * count; ++i)
                ok = (array[i] = pull->event_string(attrs[i])) != nullptr;
        }
    }
    if (!ok) {
        // undo this slot and end the stream with the failure
        pull->write_index_ = (pull->write_index_ + pull->capacity_ - 1) & (pull->capacity_ - 1);
        pull->release(*slot);
        pull->queue_failure();
    }
}

void PullParser::queue_text(int32_t kind, const char* name, const char* text) noexcept {
    Slot* slot = queue_slot();
    if (!slot) return;
    PullEvent& ev = slot->ev;
    ev.kind = kind;
    ev.borrowed = borrowed_;
    ev.name = event_string(name);
    ev.text = event_string(text);
    ev.text_length = text ? std::strlen(text) : 0;
    if ((name && !ev.name) || (text && !ev.text)) {
        write_index_ = (write_index_ + capacity_ - 1) & (capacity_ - 1);
        release(*slot);
        queue_failure();
    }
}

void PullParser::on_end_element(void* user, const char* name) noexcept {
    self(user)->queue_text(MORVANE_PULL_END_ELEMENT, name, nullptr);
}
void PullParser::on_comment(void* user, const char* text) noexcept {
    self(user)->queue_text(MORVANE_PULL_COMMENT, nullptr, text);
}
void PullParser::on_cdata(void* user, const char* text) noexcept {
    self(user)->queue_text(MORVANE_PULL_CDATA, nullptr, text);
}
void PullParser::on_pi(void* user, const char* target, const char* data) noexcept {
    self(user)->queue_text(MORVANE_PULL_PI, target, data);
}
void PullParser::on_start_prefix(void* user, const char* prefix, const char* uri) noexcept {
    self(user)->queue_text(MORVANE_PULL_START_PREFIX, prefix, uri);
}
void PullParser::on_end_prefix(void* user, const char* prefix) noexcept {
    self(user)->queue_text(MORVANE_PULL_END_PREFIX, prefix, nullptr);
}

void PullParser::on_characters(void* user, const char* text, size_t len) noexcept {
    PullParser* pull = self(user);
    if (!pull->borrowed_) {
        if (pull->error_) return;
        if (!pull->pending_text_.append(text, len, pull->alloc_fn_, pull->free_fn_)) {
            pull->pending_text_.clear();
            pull->queue_failure();
        }
        return;
    }
    Slot* slot = pull->queue_slot();
    if (!slot) return;
    slot->ev.kind = MORVANE_PULL_CHARACTERS;
    slot->ev.text = pull->own_copy(text, len);
    slot->ev.text_length = len;
    if (!slot->ev.text) {
        pull->write_index_ = (pull->write_index_ + pull->capacity_ - 1) & (pull->capacity_ - 1);
        pull->queue_failure();
    }
}

void PullParser::on_error(void* user, const char* message, uint32_t, uint32_t) noexcept {
    PullParser* pull = self(user);
    // A fatal error ends reading once the queued events are delivered; a duplicate-attribute
    // report does not stop the push parser, so reading goes on after it.
    const bool fatal = pull->parser_->failed();
    Slot* slot = pull->queue_slot();
    if (!slot) return;
    slot->ev.kind = MORVANE_PULL_ERROR;
    slot->ev.text_length = std::strlen(message);
    slot->ev.text = pull->own_copy(message, slot->ev.text_length);
    if (!slot->ev.text) {
        slot->ev.text = kOutOfMemory; // the message dies with the call
        slot->ev.text_length = sizeof kOutOfMemory - 1;
        slot->static_text = true;
        pull->error_ = true;
    }
    if (fatal) pull->error_ = true;
}

size_t PullParser::attr_count() const noexcept {
    return current_.ev.kind == MORVANE_PULL_START_ELEMENT && current_.ev.name
               ? static_cast<size_t>(current_.ev.attribute_count)
               : 0;
}

const char* PullParser::attr_name(size_t index) const noexcept {
    return index < attr_count() ? current_.ev.attributes[2 * index] : nullptr;
}

const char* PullParser::attr_value(size_t index) const noexcept {
    return index < attr_count() ? current_.ev.attributes[2 * index + 1] : nullptr;
}

size_t PullParser::attrs(const char** pairs, size_t n) const noexcept {
    const size_t count = attr_count();
    if (pairs)
        for (size_t i = 0; i < count && i < n; ++i) {
            pairs[2 * i] = current_.ev.attributes[2 * i];
            pairs[2 * i + 1] = current_.ev.attributes[2 * i + 1];
        }
    return count;
}

// A copy in the batch blocks; blocks are reused from the first on every batch call.
char* PullParser::batch_copy(const char* s, size_t n) noexcept {
    if (!s) n = 0;
    while (block_ && block_->capacity - block_->used < n + 1) block_ = block_->next;
    if (!block_) {
        Block* last = blocks_;
        while (last && last->next) last = last->next;
        size_t cap = last ? last->capacity * 2 : kFirstBlock;
        while (cap < n + 1) cap *= 2;
        auto* b = static_cast<Block*>(hook_pair_alloc(alloc_fn_, sizeof(Block) + cap));
        if (!b) return nullptr;
        *b = Block{nullptr, cap, 0};
        (last ? last->next : blocks_) = b;
        block_ = b;
    }
    char* out = block_->bytes() + block_->used;
    if (n) std::memcpy(out, s, n);
    out[n] = '\0';
    block_->used += n + 1;
    return out;
}

size_t PullParser::next_batch(PullBatchItem* items, size_t n) noexcept {
    if (batch_mark_) {
        current_ = Slot{};
        batch_mark_ = false;
    }
    for (Block* b = blocks_; b; b = b->next) b->used = 0;
    block_ = blocks_;
    const char* last_name = nullptr;
    size_t last_count = 0;
    size_t filled = 0;
    while (filled < n) {
        const PullEvent* ev = next();
        if (!ev) break;
        PullBatchItem& item = items[filled];
        item = PullBatchItem{};
        item.kind = ev->kind;
        item.text_length = ev->text_length;
        item.name = ev->name ? batch_copy(ev->name, std::strlen(ev->name)) : nullptr;
        item.text = ev->text ? batch_copy(ev->text, ev->text_length) : nullptr;
        bool ok = (!ev->name || item.name) && (!ev->text || item.text);
        if (ok && ev->kind == MORVANE_PULL_START_ELEMENT && ev->attribute_count) {
            const size_t slots = 2 * ev->attribute_count + 1;
            if (slots > batch_attrs_capacity_) {
                size_t cap = batch_attrs_capacity_ ? batch_attrs_capacity_ : 8;
                while (cap < slots) cap *= 2;
                auto* a = static_cast<const char**>(
                    hook_pair_alloc(alloc_fn_, cap * sizeof(const char*)));
                if (a) {
                    hook_pair_free(free_fn_, batch_attrs_);
                    batch_attrs_ = a;
                    batch_attrs_capacity_ = cap;
                }
                ok = a != nullptr;
            }
            for (size_t i = 0; ok && i + 1 < slots; ++i) {
                const char* s = ev->attributes[i];
                ok = (batch_attrs_[i] = batch_copy(s, std::strlen(s))) != nullptr;
            }
            if (ok) {
                batch_attrs_[slots - 1] = nullptr;
                last_name = item.name;
                last_count = ev->attribute_count;
            } else {
                last_name = nullptr; // the array is half overwritten
            }
        }
        if (!ok) {
            // The event is taken: report the failure in its place and stop reading.
            item = PullBatchItem{};
            item.kind = MORVANE_PULL_ERROR;
            item.text = kOutOfMemory;
            item.text_length = sizeof kOutOfMemory - 1;
            error_ = true;
            drop_queued(); // the stream ends here
            ++filled;
            break;
        }
        ++filled;
    }
    if (last_name) {
        release(current_);
        current_.ev.kind = MORVANE_PULL_START_ELEMENT;
        current_.ev.name = last_name;
        current_.ev.attributes = batch_attrs_;
        current_.ev.attribute_count = last_count;
        batch_mark_ = true;
    }
    return filled;
}

} // namespace morvane::parse

// The SAX push parser: an incremental XML tokenizer that reports elements, attributes, text,
// comments, CDATA sections and processing instructions through a callback table while the text
// arrives in chunks of any size. It builds no tree; the pull parser and the recorder sit on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/runtime/arena.h"
#include "core/runtime/thread_state.h"
#include "morvane.h"

namespace morvane::parse {

// Allocation through a pair captured when an object was made (NULL = the C runtime's).
inline void* hook_pair_alloc(MorvaneAllocFn af, size_t n) noexcept {
    void* p = af ? af(n) : std::malloc(n);
    if (!p) ++thread_state().allocation_failures;
    return p;
}
inline void hook_pair_free(MorvaneFreeFn ff, void* p) noexcept {
    if (!p) return;
    if (ff)
        ff(p);
    else
        std::free(p);
}

// A growable array of trivially copyable items, allocated through one fixed allocation pair.
template <class T> class HookVec {
public:
    T* data() noexcept { return items_; }
    const T* data() const noexcept { return items_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    void clear() noexcept { size_ = 0; }
    void resize_down(size_t n) noexcept { size_ = n; }
    T& operator[](size_t i) noexcept { return items_[i]; }
    T& back() noexcept { return items_[size_ - 1]; }

    [[nodiscard]] bool reserve(size_t n, MorvaneAllocFn af, MorvaneFreeFn ff) noexcept {
        if (n <= cap_) return true;
        size_t cap = cap_ ? cap_ : 16;
        while (cap < n) {
            if (cap > (SIZE_MAX / sizeof(T)) / 2) return false;
            cap *= 2;
        }
        auto* mem = static_cast<T*>(hook_pair_alloc(af, cap * sizeof(T)));
        if (!mem) return false;
        if (size_) std::memcpy(static_cast<void*>(mem), items_, size_ * sizeof(T));
        hook_pair_free(ff, items_);
        items_ = mem;
        cap_ = cap;
        return true;
    }
    [[nodiscard]] bool push(const T& v, MorvaneAllocFn af, MorvaneFreeFn ff) noexcept {
        if (size_ == cap_ && !reserve(size_ + 1, af, ff)) return false;
        items_[size_++] = v;
        return true;
    }
    [[nodiscard]] bool append(const T* v, size_t n, MorvaneAllocFn af, MorvaneFreeFn ff) noexcept {
        if (size_ + n > cap_ && !reserve(size_ + n, af, ff)) return false;
        if (n) std::memcpy(items_ + size_, v, n * sizeof(T));
        size_ += n;
        return true;
    }
    void release(MorvaneFreeFn ff) noexcept {
        hook_pair_free(ff, items_);
        items_ = nullptr;
        size_ = cap_ = 0;
    }

private:
    T* items_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};

enum class FeedResult { ok, paused, error };

class SaxParser {
public:
    static SaxParser* create(const SaxCallbacks* callbacks, void* user) noexcept;
    static void destroy(SaxParser* parser) noexcept;

    // Parses a chunk. Bytes that cannot be read yet (a cut "<!" and the like) are kept and read
    // again in front of the next chunk. With `consumed` given, a pause requested by a callback
    // stops the parse early: *consumed is then the number of bytes of `data` taken, and the
    // caller feeds the rest (data + *consumed, the same memory) again later. Without it, pause
    // requests are ignored.
    FeedResult feed(const char* data, size_t len, bool final, size_t* consumed = nullptr) noexcept;

    // Asks the running feed to return after the event being reported (see feed).
    void request_pause() noexcept { pause_ = true; }
    bool failed() const noexcept { return state_ == State::error; }
    bool finished() const noexcept { return state_ == State::done; }
    const char* message() const noexcept { return message_; }

    // Stored for callers that read them back; the tokenizer needs neither: it never copies a
    // token that lies whole in the bytes at hand, whatever the mode.
    void set_streaming(bool on) noexcept { streaming_ = on; }
    bool streaming() const noexcept { return streaming_; }
    void set_one_shot(bool on) noexcept { one_shot_ = on; }
    bool one_shot() const noexcept { return one_shot_; }
    void set_skip_flags(uint32_t flags) noexcept { skip_flags_ = flags; }
    // Strings other than names live only until the next feed (for consumers that copy them
    // during the callbacks, so that a long stream keeps bounded memory).
    void set_transient_strings(bool on) noexcept { transient_strings_ = on; }

    static constexpr uint32_t kSkipDuplicateCheck = 0x08;
    static constexpr uint32_t kSkipLineCount = 0x10;

private:
    enum class State : uint8_t {
        top,          // between top-level constructs
        content,      // inside an element, at a markup boundary
        text,         // character data
        elem_name,    // element name cut by the end of a chunk (partial name in scratch)
        in_tag,       // inside a start tag, between attributes
        attr_name,    // attribute name cut by the end of a chunk
        before_eq,    // after an attribute name
        before_value, // after "="
        attr_value,   // inside a quoted value (collected in scratch)
        end_name,     // closing tag name (partial name in scratch)
        end_tail,     // after a matched closing tag name, before ">"
        comment,      // after "<!--", text collected in scratch
        cdata,        // after "<![CDATA["
        pi,           // after "<?"
        xml_decl,     // skipping "<?xml ... ?>"
        doctype,      // skipping "<!DOCTYPE ...>"
        done,
        error,
    };
    enum class Step { go, more, fail };

    struct OpenElement {
        const char* name; // interned, NUL-terminated
        uint32_t length;
        uint32_t prefix_begin; // first entry of this element's prefixes in prefixes_
    };

    SaxParser() = default;
    FeedResult run(const char*& p, const char* end, bool final, bool may_pause) noexcept;

    Step top_markup(const char*& p, const char* end, bool final) noexcept;
    Step content_markup(const char*& p, const char* end, bool final) noexcept;
    Step text(const char*& p, const char* end, bool final) noexcept;
    Step text_with_refs(bool complete, const char* at) noexcept;
    Step element_name(const char*& p, const char* end, bool final) noexcept;
    Step start_tag(const char*& p, const char* end, bool final) noexcept;
    Step end_tag(const char*& p, const char* end, bool final) noexcept;
    Step delimited(const char*& p, const char* end, bool final) noexcept;
    Step doctype(const char*& p, const char* end, bool final) noexcept;

    Step finish_start_tag(bool empty) noexcept;
    Step close_element() noexcept;
    Step add_attribute(const char* value, size_t n, const char* at) noexcept;
    Step report_text(char* s, size_t n, const char* at, bool amp_after) noexcept;
    Step report_delimited(const char* s, size_t n, const char* at) noexcept;
    const char* store_decoded(const char* s, size_t n) noexcept;
    bool is_duplicate(const char* name) noexcept;
    const char* intern_name(const char* s, size_t n) noexcept; // n > 0

    // A name span either straight from the input or completed in the scratch buffer.
    Step take_name(const char*& p, const char* end, bool final, const char*& s, size_t& n) noexcept;

    Step fail(const char* message, const char* at) noexcept;
    // The input ends with elements open: the message names the innermost one.
    Step fail_unterminated(const char* at) noexcept;
    Step no_memory(const char* at) noexcept { return fail("out of memory", at); }
    void report_duplicate(const char* name) noexcept;
    void position_of(const char* at, uint32_t& line, uint32_t& column) noexcept;
    void count_to(const char* at) noexcept;

    bool scratch_append(const char* s, size_t n) noexcept {
        return scratch_.append(s, n, alloc_fn_, free_fn_);
    }
    State after_markup() const noexcept { return stack_.empty() ? State::top : State::content; }

    const SaxCallbacks* cb_ = nullptr;
    void* user_ = nullptr;
    MorvaneAllocFn alloc_fn_ = nullptr;
    MorvaneFreeFn free_fn_ = nullptr;
    Arena* names_ = nullptr;   // interned element, attribute and prefix names
    Arena* strings_ = nullptr; // attribute values, comments, CDATA and PI strings

    State state_ = State::top;
    bool pause_ = false;
    bool cr_pending_ = false;   // text reported so far ended with a CR (its LF is still to come)
    size_t held_reference_ = 0; // held text that is "&#" and digits, checked by the last call
    bool busy_ = false;
    bool started_ = false;
    bool streaming_ = true;
    bool one_shot_ = false;
    bool transient_strings_ = false;
    uint32_t skip_flags_ = 0;
    int max_depth_ = 256;

    // Position: line feeds are counted lazily, up to count_pos_, over the buffer being parsed.
    const char* buf_begin_ = nullptr; // start of the buffer being parsed
    uint64_t buf_base_ = 0;           // absolute offset of buf_begin_
    const char* count_pos_ = nullptr;
    const char* resume_ = nullptr; // where a paused feed stopped
    uint32_t line_ = 1;
    uint64_t line_start_ = 0; // absolute offset of the first byte of the current line

    // The pending attribute: its interned name and where that name began.
    const char* attr_name_ = nullptr;
    const char* attr_start_ = nullptr; // in the current buffer, until resolved
    uint32_t attr_line_ = 1;
    uint32_t attr_column_ = 1;
    char quote_ = '"';

    // Doctype skipping: nesting state carried between chunks.
    uint8_t dt_mode_ = 0;  // 0 declaration, 1 internal subset, 2 comment, 3 PI
    char dt_quote_ = 0;    // open quote, or 0
    uint8_t dt_match_ = 0; // progress through "<!--", "-->" or "?>"

    HookVec<char> input_;           // bytes kept for the next feed
    HookVec<char> scratch_;         // partial tokens; text held back before a cut reference
    HookVec<char> decoded_;         // decoded text, valid during one characters call
    HookVec<const char*> attrs_;    // name, value, ..., NULL of the start tag being read
    HookVec<const char*> attr_set_; // hash set of names when a tag has many attributes
    size_t attr_set_count_ = 0;
    HookVec<OpenElement> stack_;
    HookVec<const char*> prefixes_; // namespace prefixes declared by the open elements

    struct NameCacheEntry {
        const char* name;
        size_t length;
    };
    static constexpr size_t kNameCacheSize = 256;
    NameCacheEntry name_cache_[kNameCacheSize] = {};

    char message_[256] = {};
};

} // namespace morvane::parse

// The SAX push parser's state machine. Every handler consumes what it can of the bytes at hand
// and keeps a cut token in the scratch buffer, so a scan resumes where the previous chunk
// stopped; only the few bytes needed to classify a "<" are ever read twice.
#include "parse/stream/sax_parser.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/text/entities.h"
#include "core/runtime/platform.h"
#include "core/runtime/thread_state.h"
#include "parse/stream/sax_tokenizer.h"

namespace morvane::parse {

namespace {

constexpr char kEmpty[] = "";
// A cut "&..." is held back while it may still become a reference; longer runs cannot be one
// of the references we decode, and releasing them keeps the held text bounded.
constexpr size_t kMaxHeldReference = 64;
// Strings of a transient-strings parser are dropped at the start of a feed past this size.
constexpr size_t kTransientArenaLimit = 256 * 1024;

bool starts_like(const char* p, size_t n, const char* literal, size_t literal_length) noexcept {
    return std::memcmp(p, literal, n < literal_length ? n : literal_length) == 0;
}

bool is_xmlns(const char* name) noexcept {
    return name[0] == 'x' && std::strncmp(name, "xmlns", 5) == 0 &&
           (name[5] == '\0' || name[5] == ':');
}

} // namespace

SaxParser* SaxParser::create(const SaxCallbacks* callbacks, void* user) noexcept {
    ThreadState& ts = thread_state();
    void* mem = hook_pair_alloc(ts.alloc_hook, sizeof(SaxParser));
    if (!mem) return nullptr;
    auto* p = new (mem) SaxParser();
    p->cb_ = callbacks;
    p->user_ = user;
    p->alloc_fn_ = ts.alloc_hook;
    p->free_fn_ = ts.free_hook;
    p->names_ = Arena::create(4096);
    p->strings_ = Arena::create(4096);
    if (!p->names_ || !p->strings_ || !p->names_->enable_interning(256)) {
        destroy(p);
        return nullptr;
    }
    return p;
}

void SaxParser::destroy(SaxParser* p) noexcept {
    if (!p) return;
    MorvaneFreeFn ff = p->free_fn_;
    p->input_.release(ff);
    p->scratch_.release(ff);
    p->decoded_.release(ff);
    p->attrs_.release(ff);
    p->attr_set_.release(ff);
    p->stack_.release(ff);
    p->prefixes_.release(ff);
    Arena::destroy(p->names_);
    Arena::destroy(p->strings_);
    p->~SaxParser();
    hook_pair_free(ff, p);
}

FeedResult SaxParser::feed(const char* data, size_t len, bool final, size_t* consumed) noexcept {
    if (consumed) *consumed = 0;
    if (busy_) return FeedResult::error; // a callback fed the parser that called it
    busy_ = true;
    if (!started_) {
        started_ = true;
        if (cb_->start_document) cb_->start_document(user_, data, len, final ? 1 : 0);
    }
    if (state_ == State::error || state_ == State::done) {
        busy_ = false;
        if (state_ == State::error) return FeedResult::error;
        if (consumed) *consumed = len;
        return FeedResult::ok;
    }
    max_depth_ = effective_max_depth();
    // After a pause the caller feeds the rest of the same bytes: positions keep counting from
    // where they were, and nothing was counted at the pause.
    const bool continuing = resume_ && data == resume_ && input_.empty();
    if (!continuing) {
        if (resume_) // not the promised continuation: positions were counted up to the pause
            buf_base_ += static_cast<uint64_t>(resume_ - buf_begin_);
        buf_begin_ = count_pos_ = data;
    }
    resume_ = nullptr;
    // Values of a start tag still being read live there too: drop them only between tokens.
    const bool between_tokens =
        state_ == State::top || state_ == State::content || state_ == State::text;
    if (transient_strings_ && between_tokens && strings_->bytes_used() > kTransientArenaLimit) {
        Arena* fresh = Arena::create(4096);
        if (!fresh) {
            no_memory(data);
            busy_ = false;
            return FeedResult::error;
        }
        Arena::destroy(strings_);
        strings_ = fresh;
    }

    const bool from_input = !input_.empty();
    if (from_input) {
        if (!input_.append(data, len, alloc_fn_, free_fn_)) {
            no_memory(data);
            busy_ = false;
            return FeedResult::error;
        }
        buf_begin_ = count_pos_ = input_.data();
    }
    const char* base = from_input ? input_.data() : data;
    const size_t n = from_input ? input_.size() : len;
    const char* p = base;
    FeedResult r = run(p, base + n, final, consumed != nullptr);

    if (r == FeedResult::paused && !from_input) {
        // Count up to the pause now: the caller may hand the rest over in other memory.
        if (attr_start_) {
            position_of(attr_start_, attr_line_, attr_column_);
            attr_start_ = nullptr;
        }
        count_to(p);
        resume_ = p;
        *consumed = static_cast<size_t>(p - base);
        busy_ = false;
        return r;
    }
    if (r != FeedResult::error) {
        if (state_ != State::done) {
            // Resolve what still points into this buffer before it goes.
            if (attr_start_) {
                position_of(attr_start_, attr_line_, attr_column_);
                attr_start_ = nullptr;
            }
            count_to(p);
        }
        const size_t used = static_cast<size_t>(p - base);
        if (from_input && r == FeedResult::paused) {
            // Take only what was parsed: the caller hands the rest of its bytes over again.
            // Keeping them here would let the held bytes grow by a whole chunk per pause.
            const size_t held = n - len;
            const size_t kept = used < held ? held - used : 0;
            if (kept) std::memmove(input_.data(), input_.data() + used, kept);
            input_.resize_down(kept);
            *consumed = used > held ? used - held : 0;
        } else if (from_input) {
            std::memmove(input_.data(), input_.data() + used, n - used);
            input_.resize_down(n - used);
        } else if (used < n && !input_.append(p, n - used, alloc_fn_, free_fn_)) {
            no_memory(p);
            r = FeedResult::error;
        }
        buf_base_ += static_cast<uint64_t>(p - buf_begin_);
        if (consumed && !(from_input && r == FeedResult::paused)) *consumed = len;
    } else {
        input_.clear();
    }
    attr_start_ = nullptr;
    buf_begin_ = count_pos_ = nullptr;
    busy_ = false;
    return r;
}

FeedResult SaxParser::run(const char*& p, const char* end, bool final, bool may_pause) noexcept {
    for (;;) {
        if (MORVANE_UNLIKELY(pause_)) {
            pause_ = false;
            if (may_pause) return FeedResult::paused;
        }
        Step s;
        switch (state_) {
        case State::top:
            p = skip_space(p, end);
            if (p == end) {
                if (!final) return FeedResult::ok;
                state_ = State::done;
                if (cb_->end_document) cb_->end_document(user_);
                // a pause asked for by end_document changes nothing: the parse is over
                pause_ = false;
                return FeedResult::ok;
            }
            if (*p != '<') {
                fail("Expected '<' at top level", p);
                return FeedResult::error;
            }
            s = top_markup(p, end, final);
            break;
        case State::content:
            if (p == end) {
                if (!final) return FeedResult::ok;
                fail_unterminated(p);
                return FeedResult::error;
            }
            if (*p == '<') {
                s = content_markup(p, end, final);
            } else {
                state_ = State::text;
                s = text(p, end, final);
            }
            break;
        case State::text:
            s = text(p, end, final);
            break;
        case State::elem_name:
            s = element_name(p, end, final);
            break;
        case State::in_tag:
        case State::attr_name:
        case State::before_eq:
        case State::before_value:
        case State::attr_value:
            s = start_tag(p, end, final);
            break;
        case State::end_name:
        case State::end_tail:
            s = end_tag(p, end, final);
            break;
        case State::comment:
        case State::cdata:
        case State::pi:
        case State::xml_decl:
            s = delimited(p, end, final);
            break;
        case State::doctype:
            s = doctype(p, end, final);
            break;
        case State::done:
            return FeedResult::ok;
        case State::error:
            return FeedResult::error;
        default:
            fail("Internal: unknown state", p);
            return FeedResult::error;
        }
        if (s == Step::more) return FeedResult::ok;
        if (s == Step::fail) return FeedResult::error;
    }
}

SaxParser::Step SaxParser::top_markup(const char*& p, const char* end, bool final) noexcept {
    const size_t n = static_cast<size_t>(end - p);
    if (n < 2) {
        if (!final) return Step::more;
        return fail("Expected element name", p + 1);
    }
    const char c = p[1];
    if (c == '?') {
        if (starts_like(p, n, "<?xml", 5)) {
            if (n < 6) {
                if (!final) return Step::more; // "<?xml" or "<?xml-stylesheet"?
                if (n == 5) return fail("Unterminated XML declaration", end);
            } else if (is_space(p[5]) || p[5] == '?') {
                p += 5;
                scratch_.clear();
                state_ = State::xml_decl;
                return Step::go;
            }
        }
        p += 2;
        scratch_.clear();
        state_ = State::pi;
        return Step::go;
    }
    if (c == '!') {
        const bool comment = starts_like(p, n, "<!--", 4);
        const bool doctype = starts_like(p, n, "<!DOCTYPE", 9);
        if (comment && n >= 4) {
            p += 4;
            scratch_.clear();
            state_ = State::comment;
            return Step::go;
        }
        if (doctype && n >= 9) {
            p += 9;
            dt_mode_ = 0;
            dt_quote_ = 0;
            dt_match_ = 0;
            state_ = State::doctype;
            return Step::go;
        }
        if ((comment || doctype) && !final) return Step::more;
        return fail("Expected element name", p + 1);
    }
    if (is_name_start(c)) {
        ++p;
        scratch_.clear();
        state_ = State::elem_name;
        return Step::go;
    }
    return fail("Unexpected character after '<'", p + 1);
}

SaxParser::Step SaxParser::content_markup(const char*& p, const char* end, bool final) noexcept {
    const size_t n = static_cast<size_t>(end - p);
    if (n < 2) {
        if (!final) return Step::more;
        return fail_unterminated(end);
    }
    const char c = p[1];
    if (MORVANE_LIKELY(is_name_start(c))) {
        ++p;
        scratch_.clear();
        state_ = State::elem_name;
        return element_name(p, end, final);
    }
    if (c == '/') {
        p += 2;
        scratch_.clear();
        state_ = State::end_name;
        return end_tag(p, end, final);
    }
    if (c == '!') {
        const bool comment = starts_like(p, n, "<!--", 4);
        const bool cdata = starts_like(p, n, "<![CDATA[", 9);
        if (comment && n >= 4) {
            p += 4;
            scratch_.clear();
            state_ = State::comment;
            return Step::go;
        }
        if (cdata && n >= 9) {
            p += 9;
            scratch_.clear();
            state_ = State::cdata;
            return Step::go;
        }
        if (comment || cdata) {
            if (!final) return Step::more;
            return fail_unterminated(end);
        }
        return fail("Unexpected '<!' in content", p);
    }
    if (c == '?') {
        p += 2;
        scratch_.clear();
        state_ = State::pi;
        return Step::go;
    }
    return fail("Expected element name", p + 1);
}

SaxParser::Step SaxParser::take_name(const char*& p, const char* end, bool final, const char*& s,
                                     size_t& n) noexcept {
    const char* q = skip_name(p, end);
    if (q == end && !final) {
        if (!scratch_append(p, static_cast<size_t>(q - p))) return no_memory(p);
        p = q;
        return Step::more;
    }
    if (!scratch_.empty()) {
        if (!scratch_append(p, static_cast<size_t>(q - p))) return no_memory(p);
        s = scratch_.data();
        n = scratch_.size();
    } else {
        s = p;
        n = static_cast<size_t>(q - p);
    }
    p = q;
    return Step::go;
}

// Documents repeat a small vocabulary of names: a direct-mapped cache keyed by length and the
// outer bytes answers most lookups with one comparison, before the arena's hash table.
const char* SaxParser::intern_name(const char* s, size_t n) noexcept {
    const auto first = static_cast<unsigned char>(s[0]);
    const auto last = static_cast<unsigned char>(s[n - 1]);
    NameCacheEntry& e = name_cache_[(n * 7 + first * 31 + last) & (kNameCacheSize - 1)];
    if (e.length == n && same_bytes(e.name, s, n)) return e.name;
    const char* name = names_->intern(s, n);
    if (name) e = NameCacheEntry{name, n};
    return name;
}

SaxParser::Step SaxParser::element_name(const char*& p, const char* end, bool final) noexcept {
    const char* s = nullptr;
    size_t n = 0;
    Step r = take_name(p, end, final, s, n);
    if (r != Step::go) return r;
    if (stack_.size() >= static_cast<size_t>(max_depth_)) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "Element nesting deeper than the limit of %d; morvane_set_max_depth() "
                      "raises it",
                      max_depth_);
        return fail(message, p);
    }
    const char* name = intern_name(s, n);
    if (!name || n > UINT32_MAX) return no_memory(p);
    scratch_.clear();
    OpenElement e{name, static_cast<uint32_t>(n), static_cast<uint32_t>(prefixes_.size())};
    if (!stack_.push(e, alloc_fn_, free_fn_)) return no_memory(p);
    attrs_.clear();
    attr_set_count_ = 0;
    state_ = State::in_tag;
    return start_tag(p, end, final);
}

SaxParser::Step SaxParser::start_tag(const char*& p, const char* end, bool final) noexcept {
    for (;;) {
        switch (state_) {
        case State::in_tag:
            p = skip_space(p, end);
            if (p == end) {
                if (!final) return Step::more;
                return fail("Unterminated opening tag", p);
            }
            if (*p == '>') {
                ++p;
                return finish_start_tag(false);
            }
            if (*p == '/') {
                if (end - p < 2) {
                    if (!final) return Step::more;
                    return fail("Unterminated opening tag", end);
                }
                if (p[1] != '>') return fail("Expected attribute name", p);
                p += 2;
                return finish_start_tag(true);
            }
            if (!is_name_start(*p)) return fail("Expected attribute name", p);
            attr_start_ = p;
            scratch_.clear();
            state_ = State::attr_name;
            [[fallthrough]];
        case State::attr_name: {
            const char* s = nullptr;
            size_t n = 0;
            Step r = take_name(p, end, final, s, n);
            if (r != Step::go) return r;
            attr_name_ = intern_name(s, n);
            if (!attr_name_) return no_memory(p);
            scratch_.clear();
            state_ = State::before_eq;
            [[fallthrough]];
        }
        case State::before_eq:
            p = skip_space(p, end);
            if (p == end) {
                if (!final) return Step::more;
                return fail("Expected '=' after attribute name", p);
            }
            if (*p != '=') return fail("Expected '=' after attribute name", p);
            ++p;
            state_ = State::before_value;
            [[fallthrough]];
        case State::before_value:
            p = skip_space(p, end);
            if (p == end) {
                if (!final) return Step::more;
                return fail("Expected attribute value", p);
            }
            if (*p != '"' && *p != '\'') return fail("Expected quote for attribute value", p);
            quote_ = *p++;
            scratch_.clear();
            state_ = State::attr_value;
            [[fallthrough]];
        case State::attr_value: {
            const char* q = find_byte(p, end, quote_);
            if (!q) {
                if (!final) {
                    if (!scratch_append(p, static_cast<size_t>(end - p))) return no_memory(p);
                    p = end;
                    return Step::more;
                }
                return fail("Unterminated attribute value", end);
            }
            const char* s = p;
            size_t n = static_cast<size_t>(q - p);
            if (!scratch_.empty()) {
                if (!scratch_append(p, n)) return no_memory(p);
                s = scratch_.data();
                n = scratch_.size();
            }
            p = q + 1;
            Step r = add_attribute(s, n, p);
            if (r != Step::go) return r;
            scratch_.clear();
            state_ = State::in_tag;
            break;
        }
        default:
            return fail("Internal: unknown state", p);
        }
    }
}

// References decoded from `s` (n bytes, s[n] == NUL) into `out` (n + 1 bytes). A NUL byte ends a
// reference like any delimiter, so the pieces between NULs are decoded one by one and the NULs
// kept: the result then does not depend on where a chunk was cut. False when a reference cannot
// be decoded (strict mode).
namespace {

bool decode_text(const char* s, size_t n, char* out, size_t& length) noexcept {
    size_t o = 0;
    for (size_t a = 0; a <= n;) {
        const auto* nul = static_cast<const char*>(std::memchr(s + a, '\0', n + 1 - a));
        const size_t piece = static_cast<size_t>(nul - (s + a));
        if (piece) {
            const size_t m = entity_decode(s + a, out + o, n + 1 - o);
            if (m == 0) return false;
            o += m;
        }
        a += piece + 1;
        if (a <= n) out[o++] = '\0';
    }
    out[o] = '\0';
    length = o;
    return true;
}

} // namespace

// The value as reported: white space normalised, then references decoded (so "&#10;" stays a
// line feed), copied into the string arena.
const char* SaxParser::store_decoded(const char* s, size_t n) noexcept {
    const bool has_amp = std::memchr(s, '&', n) != nullptr;
    if (!has_amp && !has_low_control(s, n)) return strings_->copy(s, n);
    // The decoder reads a NUL-terminated source; the value may sit in the input or in scratch.
    if (!decoded_.reserve(n + 1, alloc_fn_, free_fn_)) return nullptr;
    char* src = decoded_.data();
    const size_t m = normalize_value_space(s, n, src);
    src[m] = '\0';
    auto* out = static_cast<char*>(strings_->alloc(m + 1));
    if (!out) return nullptr;
    size_t decoded = 0;
    if (!has_amp || !decode_text(src, m, out, decoded)) {
        std::memcpy(out, src, m); // nothing to decode, or undecodable (strict mode): as written
        out[m] = '\0';
    }
    return out;
}

SaxParser::Step SaxParser::add_attribute(const char* s, size_t n, const char* at) noexcept {
    const char* value = store_decoded(s, n);
    if (!value) return no_memory(at);
    if (!(skip_flags_ & kSkipDuplicateCheck) && is_duplicate(attr_name_))
        report_duplicate(attr_name_);
    attr_start_ = nullptr;
    if (!attrs_.push(attr_name_, alloc_fn_, free_fn_) || !attrs_.push(value, alloc_fn_, free_fn_))
        return no_memory(at);
    return Step::go;
}

// Names are interned, so equal names are equal pointers. Small tags are scanned; from eight
// attributes on, a pointer hash set keeps the check linear.
bool SaxParser::is_duplicate(const char* name) noexcept {
    const size_t count = attrs_.size() / 2;
    if (count < 8) {
        for (size_t i = 0; i < count; ++i)
            if (attrs_[2 * i] == name) return true;
        return false;
    }
    auto slot_of = [](const char* key, size_t mask) {
        return static_cast<size_t>(
                   (reinterpret_cast<uintptr_t>(key) >> 3) * 0x9E3779B97F4A7C15ull >> 32) &
               mask;
    };
    auto insert = [&](const char* key) {
        size_t mask = attr_set_.size() - 1;
        for (size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
            if (attr_set_[i] == key) return false;
            if (!attr_set_[i]) {
                attr_set_[i] = key;
                ++attr_set_count_;
                return true;
            }
        }
    };
    if (attr_set_count_ == 0 || (attr_set_count_ + 1) * 2 > attr_set_.size()) {
        size_t cap = 32;
        while (cap < (count + 1) * 4) cap *= 2;
        if (!attr_set_.reserve(cap, alloc_fn_, free_fn_)) {
            for (size_t i = 0; i < count; ++i) // no memory for the set: scan
                if (attrs_[2 * i] == name) return true;
            return false;
        }
        attr_set_.resize_down(cap);
        std::memset(attr_set_.data(), 0, cap * sizeof(const char*));
        attr_set_count_ = 0;
        for (size_t i = 0; i < count; ++i) insert(attrs_[2 * i]);
    }
    return !insert(name);
}

void SaxParser::report_duplicate(const char* name) noexcept {
    if (attr_start_) {
        position_of(attr_start_, attr_line_, attr_column_);
        attr_start_ = nullptr;
    }
    char message[192];
    std::snprintf(message, sizeof message, "Attribute %s redefined", name);
    if (cb_->error) cb_->error(user_, message, attr_line_, attr_column_);
}

SaxParser::Step SaxParser::finish_start_tag(bool empty) noexcept {
    if (!attrs_.push(nullptr, alloc_fn_, free_fn_)) return no_memory(nullptr);
    const size_t pairs = (attrs_.size() - 1) / 2;
    const char* const* a = attrs_.data();
    const size_t first_prefix = prefixes_.size();
    for (size_t i = 0; i < pairs; ++i) {
        const char* name = a[2 * i];
        if (!is_xmlns(name)) continue;
        const char* prefix = name[5] ? name + 6 : kEmpty;
        if (!prefixes_.push(prefix, alloc_fn_, free_fn_)) return no_memory(nullptr);
    }
    if (cb_->start_prefix_mapping) {
        size_t k = first_prefix;
        for (size_t i = 0; i < pairs; ++i)
            if (is_xmlns(a[2 * i])) cb_->start_prefix_mapping(user_, prefixes_[k++], a[2 * i + 1]);
    }
    if (cb_->start_element) cb_->start_element(user_, stack_.back().name, attrs_.data());
    state_ = State::content;
    if (empty) return close_element();
    return Step::go;
}

SaxParser::Step SaxParser::close_element() noexcept {
    const OpenElement e = stack_.back();
    if (cb_->end_element) cb_->end_element(user_, e.name);
    if (cb_->end_prefix_mapping)
        for (size_t i = e.prefix_begin; i < prefixes_.size(); ++i)
            cb_->end_prefix_mapping(user_, prefixes_[i]);
    prefixes_.resize_down(e.prefix_begin);
    stack_.resize_down(stack_.size() - 1);
    state_ = after_markup();
    return Step::go;
}

SaxParser::Step SaxParser::end_tag(const char*& p, const char* end, bool final) noexcept {
    if (state_ == State::end_name) {
        if (scratch_.empty()) {
            if (p == end) {
                if (!final) return Step::more;
                return fail("Unterminated closing tag", p);
            }
            if (!is_name_start(*p)) return fail("Expected closing tag name", p);
            // Usually the name is the open element's and lies whole in the input: compare it
            // in place instead of scanning it.
            if (!stack_.empty()) {
                const OpenElement& e = stack_.back();
                if (static_cast<size_t>(end - p) > e.length && same_bytes(p, e.name, e.length) &&
                    (p[e.length] == '>' || !is_name_char(p[e.length]))) {
                    p += e.length;
                    if (*p == '>') {
                        ++p;
                        return close_element();
                    }
                    state_ = State::end_tail;
                    return end_tag(p, end, final);
                }
            }
        }
        const char* s = nullptr;
        size_t n = 0;
        Step r = take_name(p, end, final, s, n);
        if (r != Step::go) return r;
        char message[224];
        const int shown = static_cast<int>(n > 80 ? 80 : n);
        if (stack_.empty()) {
            std::snprintf(message, sizeof message, "Closing tag without matching open: </%.*s>",
                          shown, s);
            return fail(message, p);
        }
        const OpenElement& e = stack_.back();
        if (e.length != n || !same_bytes(e.name, s, n)) {
            std::snprintf(message, sizeof message,
                          "Mismatched closing tag: expected </%.*s>, got </%.*s>",
                          static_cast<int>(e.length > 80 ? 80 : e.length), e.name, shown, s);
            return fail(message, p);
        }
        scratch_.clear();
        state_ = State::end_tail;
    }
    p = skip_space(p, end);
    if (p == end) {
        if (!final) return Step::more;
        return fail("Unterminated closing tag", p);
    }
    if (*p != '>') return fail("Expected '>' after closing tag name", p);
    ++p;
    return close_element();
}

SaxParser::Step SaxParser::text(const char*& p, const char* end, bool final) noexcept {
    if (cr_pending_ && p < end) {
        // the last piece ended with a CR, already reported as LF: this LF belongs to it
        if (*p == '\n') ++p;
        cr_pending_ = false;
    }
    const char* first = find_text_stop(p, end);
    const char* lt = first < end && *first == '<' ? first : find_byte(first, end, '<');
    const char* stop = lt ? lt : end;
    const size_t n = static_cast<size_t>(stop - p);
    if (scratch_.empty() && first == stop) {
        if (n && cb_->characters) cb_->characters(user_, p, n);
    } else {
        if (!scratch_append(p, n)) return no_memory(p);
        Step r = text_with_refs(lt != nullptr || final, stop);
        if (r != Step::go) return r;
    }
    p = stop;
    if (lt) {
        cr_pending_ = false;
        state_ = State::content;
        return content_markup(p, end, final);
    }
    if (final) return fail_unterminated(end);
    return Step::more;
}

// Reports the text collected in scratch. When the run may go on in the next chunk, a trailing
// "&..." that could still be a cut reference is held back; anything else is released, so held
// text stays short (only a character reference with a long run of digits is held whole).
SaxParser::Step SaxParser::text_with_refs(bool complete, const char* at) noexcept {
    const size_t n = scratch_.size();
    if (!scratch_.reserve(n + 1, alloc_fn_, free_fn_)) return no_memory(at);
    char* s = scratch_.data();
    size_t release = n;
    size_t held = 0; // a long character reference held whole
    if (!complete && thread_state().strict_mode) {
        // Strict decoding keeps a whole run as written when one reference fails, as the tree
        // parser does: the run is decoded in one piece once it ends.
        release = 0;
    } else if (!complete) {
        // The last '&' of the held window, when no ';' or white space follows it, may start a
        // reference that is not decided yet (its next byte may end it or spoil it): it waits.
        // Earlier '&'s are decided by the bytes after them, whatever those are.
        const char* floor = n > kMaxHeldReference ? s + n - kMaxHeldReference : s;
        const char* q = s + n;
        while (q > floor) {
            const char b = *--q;
            if (b == ';' || is_space(b)) break;
            if (b == '&') {
                release = static_cast<size_t>(q - s);
                break;
            }
        }
        if (q == floor && floor > s && release == n) {
            // Undecided past the window: the text may end inside a long character reference
            // ("&#" and many digits), which only its next non-digit decides. It is held whole;
            // digits held by the last call were checked then and are not scanned again.
            auto digit = [](char b) {
                return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'f');
            };
            const char* checked = s + held_reference_;
            const char* r = s + n;
            while (r > checked && digit(r[-1])) --r;
            if (r == checked && held_reference_) {
                release = 0;
            } else {
                if (r > s && (r[-1] == 'x' || r[-1] == 'X')) --r;
                if (r - s >= 2 && r[-1] == '#' && r[-2] == '&')
                    release = static_cast<size_t>(r - 2 - s);
            }
            if (release < n) held = n - release;
        }
    }
    held_reference_ = held;
    // Only a CR that ends everything reported so far can have its LF in the next chunk.
    cr_pending_ = !complete && release == n && n && s[n - 1] == '\r';
    if (release == n) {
        if (n) {
            s[n] = '\0';
            Step r = report_text(s, n, at, false);
            if (r != Step::go) return r;
        }
    } else if (release) {
        // The piece is decoded with the '&' after it, which decides how a reference ending the
        // piece reads ("&#x4" alone is a character reference, "&#x4&" is not); a lone '&'
        // decodes to itself, and is dropped from what is reported.
        const char saved = s[release + 1];
        s[release + 1] = '\0';
        Step r = report_text(s, release + 1, at, true);
        s[release] = '&'; // line end normalisation may have moved it
        s[release + 1] = saved;
        if (r != Step::go) return r;
    }
    if (release) std::memmove(s, s + release, n - release);
    scratch_.resize_down(n - release);
    return Step::go;
}

// `s` is NUL-terminated at s[n] and may be rewritten. With `amp_after`, its last byte is the
// '&' that follows the text, decoded for context only and not reported.
SaxParser::Step SaxParser::report_text(char* s, size_t n, const char* at, bool amp_after) noexcept {
    if (!cb_->characters) return Step::go;
    if (std::memchr(s, '\r', n)) {
        n = normalize_line_ends(s, n);
        s[n] = '\0';
    }
    const size_t tail = amp_after ? 1 : 0;
    if (!std::memchr(s, '&', n - tail)) {
        if (n > tail) cb_->characters(user_, s, n - tail);
        return Step::go;
    }
    if (!decoded_.reserve(n + 1, alloc_fn_, free_fn_)) return no_memory(at);
    size_t m = 0;
    if (decode_text(s, n, decoded_.data(), m)) {
        if (m > tail) cb_->characters(user_, decoded_.data(), m - tail);
    } else if (n > tail) {
        cb_->characters(user_, s, n - tail); // undecodable (strict mode): the raw text
    }
    return Step::go;
}

// Comments, CDATA sections, processing instructions and the XML declaration: text up to a
// terminator ("-->", "]]>", "?>") that may be cut between chunks.
SaxParser::Step SaxParser::delimited(const char*& p, const char* end, bool final) noexcept {
    const char c = state_ == State::comment ? '-' : state_ == State::cdata ? ']' : '?';
    const int run = c == '?' ? 1 : 2;
    const size_t held = scratch_.size();
    const char* close = nullptr;
    // A '>' among the first bytes of this chunk may close with bytes held from the last one.
    for (const char* g = p; held && g < end && g < p + run; ++g) {
        if (*g != '>') continue;
        const size_t from_here = static_cast<size_t>(g - p);
        const size_t from_held = static_cast<size_t>(run) - from_here;
        if (held < from_held) continue;
        bool ok = true;
        for (const char* k = p; k < g; ++k) ok = ok && *k == c;
        for (size_t k = held - from_held; k < held; ++k) ok = ok && scratch_[k] == c;
        if (ok) {
            close = g;
            break;
        }
    }
    if (!close) close = find_close(p, p, end, c, run);
    if (!close) {
        if (!final) {
            if (!scratch_append(p, static_cast<size_t>(end - p))) return no_memory(p);
            p = end;
            return Step::more;
        }
        const char* message = state_ == State::comment ? "Unterminated comment"
                              : state_ == State::cdata ? "Unterminated CDATA"
                              : state_ == State::pi    ? "Unterminated PI"
                                                       : "Unterminated XML declaration";
        return fail(message, end);
    }
    const char* s = p;
    size_t n = static_cast<size_t>(close - p);
    if (held) {
        if (!scratch_append(p, n)) return no_memory(p);
        s = scratch_.data();
        n = scratch_.size();
    }
    n -= static_cast<size_t>(run);
    p = close + 1;
    Step r = report_delimited(s, n, p);
    scratch_.clear();
    if (r != Step::go) return r;
    state_ = after_markup();
    return Step::go;
}

SaxParser::Step SaxParser::report_delimited(const char* s, size_t n, const char* at) noexcept {
    switch (state_) {
    case State::comment:
    case State::cdata: {
        if (n == 0) return Step::go;
        auto fn = state_ == State::comment ? cb_->comment : cb_->cdata;
        if (!fn) return Step::go;
        char* text = strings_->copy(s, n);
        if (!text) return no_memory(at);
        if (state_ == State::cdata && std::memchr(text, '\r', n))
            text[normalize_line_ends(text, n)] = '\0'; // comments keep CR as written
        fn(user_, text);
        return Step::go;
    }
    case State::pi: {
        if (!cb_->processing_instruction) return Step::go;
        const char* end = s + n;
        const char* t = s;
        while (t < end && !is_space(*t)) ++t;
        const char* d = skip_space(t, end);
        const char* target = strings_->copy(s, static_cast<size_t>(t - s));
        const char* data = strings_->copy(d, static_cast<size_t>(end - d));
        if (!target || !data) return no_memory(at);
        cb_->processing_instruction(user_, target, data);
        return Step::go;
    }
    default: // the XML declaration is read and dropped
        return Step::go;
    }
}

// DOCTYPE: skipped without events, but an internal subset is followed through its quotes,
// comments and processing instructions so that a '>' inside them does not end it.
SaxParser::Step SaxParser::doctype(const char*& p, const char* end, bool final) noexcept {
    enum : uint8_t { kDecl, kSubset, kComment, kPi };
    while (p < end) {
        const char b = *p++;
        if (dt_quote_) {
            if (b == dt_quote_) dt_quote_ = 0;
            continue;
        }
        switch (dt_mode_) {
        case kDecl:
            if (b == '"' || b == '\'')
                dt_quote_ = b;
            else if (b == '[')
                dt_mode_ = kSubset, dt_match_ = 0;
            else if (b == '>') {
                state_ = State::top;
                return Step::go;
            }
            break;
        case kSubset:
            // dt_match_: how much of "<!--" (or "<?") has been seen
            if (dt_match_ == 1 && b == '?') {
                dt_mode_ = kPi, dt_match_ = 0;
            } else if ((dt_match_ == 1 && b == '!') || (dt_match_ >= 2 && b == '-')) {
                if (++dt_match_ == 4) dt_mode_ = kComment, dt_match_ = 0;
            } else {
                dt_match_ = b == '<' ? 1 : 0;
                if (b == '"' || b == '\'')
                    dt_quote_ = b;
                else if (b == ']')
                    dt_mode_ = kDecl;
            }
            break;
        case kComment:
            if (b == '-')
                dt_match_ = dt_match_ < 2 ? static_cast<uint8_t>(dt_match_ + 1) : 2;
            else if (b == '>' && dt_match_ == 2)
                dt_mode_ = kSubset, dt_match_ = 0;
            else
                dt_match_ = 0;
            break;
        default: // kPi
            if (b == '>' && dt_match_ == 1)
                dt_mode_ = kSubset, dt_match_ = 0;
            else
                dt_match_ = b == '?' ? 1 : 0;
            break;
        }
    }
    if (!final) return Step::more;
    return fail("Unterminated DOCTYPE", p);
}

void SaxParser::count_to(const char* at) noexcept {
    if ((skip_flags_ & kSkipLineCount) || !count_pos_ || at <= count_pos_) return;
    const char* last = nullptr;
    size_t k = count_line_feeds(count_pos_, at, last);
    if (k) {
        line_ += static_cast<uint32_t>(k);
        line_start_ = buf_base_ + static_cast<uint64_t>(last + 1 - buf_begin_);
    }
    count_pos_ = at;
}

void SaxParser::position_of(const char* at, uint32_t& line, uint32_t& column) noexcept {
    if (skip_flags_ & kSkipLineCount) {
        line = column = 1; // counting is off: the counters never leave their start
        return;
    }
    if (!at) at = count_pos_;
    count_to(at);
    line = line_;
    column =
        static_cast<uint32_t>(buf_base_ + static_cast<uint64_t>(at - buf_begin_) - line_start_ + 1);
}

SaxParser::Step SaxParser::fail(const char* message, const char* at) noexcept {
    uint32_t line = 1, column = 1;
    position_of(at, line, column);
    std::snprintf(message_, sizeof message_, "%s", message);
    state_ = State::error;
    set_last_error_at(message_, static_cast<int>(line), static_cast<int>(column));
    if (cb_->error) cb_->error(user_, message_, line, column);
    return Step::fail;
}

SaxParser::Step SaxParser::fail_unterminated(const char* at) noexcept {
    if (stack_.empty()) return fail("Unterminated element", at);
    const OpenElement& e = stack_.back();
    char message[160];
    std::snprintf(message, sizeof message,
                  "Unterminated element: <%.*s> still open at the end of input",
                  static_cast<int>(e.length > 80 ? 80 : e.length), e.name);
    return fail(message, at);
}

} // namespace morvane::parse

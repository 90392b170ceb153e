// Iterparse over the push parser: its callbacks build elements straight into the documents and
// queue each finished element; a feed pauses after a finished element (and after a bounded
// number of events), so memory input is read in slices like a file. Strings of the push parser
// are taken as copies during the callbacks, so its string store is dropped between slices.
#include "parse/stream/iterparse.h"

#include <cstring>
#include <new>
#include <string_view>

#include "core/dom/document.h"
#include "core/dom/node_build.h"

namespace morvane::parse {

namespace {

constexpr size_t kReadBuffer = 64 * 1024;
// A slice ends after this many events even when no element is finished.
constexpr unsigned kEventsPerSlice = 1024;
constexpr size_t kMaxSmallCapacity = 64u << 20;
constexpr char kNoMemory[] = "out of memory";

IterParser* self(void* user) noexcept {
    return static_cast<IterParser*>(user);
}

bool is_namespace_attribute(const char* name) noexcept {
    return std::strncmp(name, "xmlns", 5) == 0 && (name[5] == '\0' || name[5] == ':');
}

} // namespace

IterParser::~IterParser() {
    if (file_) std::fclose(file_);
    SaxParser::destroy(parser_);
    for (size_t i = finished_head_; i < finished_.size(); ++i) document_free(finished_[i].document);
    if (returned_document_) document_free(returned_document_);
    if (small_) document_free(small_);
    if (whole_) document_free(whole_);
}

IterParser* IterParser::create(int mode, int flags, bool memory) noexcept {
    auto* it = heap_new<IterParser>();
    if (!it) return nullptr;
    SaxCallbacks& cb = it->callbacks_;
    cb.end_document = on_end_document;
    cb.start_element = on_start_element;
    cb.end_element = on_end_element;
    cb.characters = on_characters;
    cb.comment = on_comment;
    cb.cdata = on_cdata;
    cb.processing_instruction = on_pi;
    cb.start_prefix_mapping = on_start_prefix;
    cb.error = on_error;
    it->mode_ = mode;
    it->first_wins_ = (flags & SaxParser::kSkipDuplicateCheck) != 0;
    it->parser_ = SaxParser::create(&it->callbacks_, it);
    try {
        it->stack_.resize(2, nullptr);
        if (!memory) it->read_buffer_.resize(kReadBuffer);
    } catch (const std::bad_alloc&) {
        heap_delete(it);
        return nullptr;
    }
    if (!it->parser_) {
        heap_delete(it);
        return nullptr;
    }
    it->parser_->set_one_shot(memory);
    it->parser_->set_transient_strings(true);
    if (flags) it->parser_->set_skip_flags(static_cast<uint32_t>(flags));
    return it;
}

IterParser* IterParser::create_memory(const char* data, size_t len, int mode, int flags) noexcept {
    IterParser* it = create(mode, flags, true);
    if (it) {
        it->data_ = data;
        it->length_ = len;
    }
    return it;
}

IterParser* IterParser::create_file(std::FILE* file, int mode, int flags) noexcept {
    IterParser* it = create(mode, flags, false);
    if (!it) {
        std::fclose(file);
        return nullptr;
    }
    it->file_ = file;
    return it;
}

void IterParser::destroy(IterParser* it) noexcept {
    heap_delete(it);
}

void IterParser::stop(const char* message) noexcept {
    if (!failed_ && message) {
        try {
            error_ = message;
        } catch (const std::bad_alloc&) {
            error_.clear(); // an empty text still tells an error from a normal end
        }
        failed_ = true;
    }
    stopped_ = true;
    parser_->request_pause();
}

// Feeds the next slice. False when nothing more can be read.
bool IterParser::pump() noexcept {
    size_t consumed = 0;
    FeedResult r;
    if (!file_) {
        r = parser_->feed(data_ + fed_, length_ - fed_, true, &consumed);
        fed_ += consumed;
        if (r == FeedResult::ok) input_done_ = true;
    } else {
        // A paused feed may leave bytes inside the parser (a token cut by the chunk's end
        // joined the chunk there): those are read, with empty feeds, before the next chunk.
        if (read_pos_ == read_length_ && !read_final_ && !draining_) {
            read_length_ = std::fread(read_buffer_.data(), 1, kReadBuffer, file_);
            read_pos_ = 0;
            read_final_ = read_length_ < kReadBuffer;
            if (read_final_ && std::ferror(file_)) {
                stop("read error");
                input_done_ = true;
                return false;
            }
        }
        r = parser_->feed(read_buffer_.data() + read_pos_, read_length_ - read_pos_, read_final_,
                          &consumed);
        read_pos_ += consumed;
        draining_ = r == FeedResult::paused;
        if (r == FeedResult::ok && read_final_) input_done_ = true;
    }
    if (r == FeedResult::error) {
        stop(parser_->message()[0] ? parser_->message() : "parse error");
        input_done_ = true;
    }
    if (input_done_ && !stopped_ && !failed_ && depth_ != 0) stop("truncated XML document");
    return !input_done_;
}

void IterParser::release_returned() noexcept {
    if (!returned_document_) return;
    const size_t used = returned_document_->arena->bytes_used();
    // the next small document starts with room for what the last one needed
    if (used > small_capacity_ - small_capacity_ / 4 && small_capacity_ < kMaxSmallCapacity)
        small_capacity_ *= 2;
    document_free(returned_document_);
    returned_document_ = nullptr;
}

MorvaneElement* IterParser::next() noexcept {
    release_returned();
    bindings_.clear();
    while (finished_head_ == finished_.size() && !input_done_ && !stopped_)
        if (!pump()) break;
    if (finished_head_ == finished_.size()) return nullptr;
    Finished& f = finished_[finished_head_++];
    returned_document_ = f.document;
    bindings_.swap(f.bindings);
    MorvaneElement* e = f.element;
    if (finished_head_ == finished_.size()) {
        finished_.clear();
        finished_head_ = 0;
    }
    return e;
}

const char* IterParser::ns_uri(const char* prefix) const noexcept {
    std::string_view p = prefix ? prefix : "";
    for (const Binding& b : bindings_)
        if (b.prefix == p) return b.uri.c_str();
    return nullptr;
}

// ---- Building ----------------------------------------------------------------------------

void IterParser::event() noexcept {
    if (++events_ >= kEventsPerSlice) {
        events_ = 0;
        parser_->request_pause();
    }
}

// The document text at the current depth belongs to; NULL where text is not kept (mode 0
// directly inside the root, or at the top level).
MorvaneDocument* IterParser::target_document() {
    if (depth_ < 1) return nullptr;
    if (mode_ == 1) return whole_;
    if (mode_ == 0 && depth_ >= 2) return small_;
    return nullptr;
}

void IterParser::flush_text() {
    if (text_.empty()) return;
    MorvaneDocument* doc = target_document();
    if (doc && stack_[static_cast<size_t>(depth_)]) {
        TextNode* t = text_node_new(doc, text_.data(), text_.size());
        if (!t) throw std::bad_alloc();
        tree_append_child(stack_[static_cast<size_t>(depth_)], t);
    }
    text_.clear();
}

// Mode 0: a binding from outside the small document (declared on the root, which is not built)
// that `e` uses for `prefix` is declared on `e`, unless an element above it in the small
// document already declares the same binding.
void IterParser::declare_inherited(MorvaneElement* e, const MorvaneElement* parent,
                                   const char* prefix, size_t n) {
    std::string_view p(prefix, n);
    if (p == "xml" || p == "xmlns") return;
    const Scope* nearest = nullptr;
    for (size_t i = scopes_.size(); i-- > 0;) {
        if (scopes_[i].prefix == p) {
            nearest = &scopes_[i];
            break;
        }
    }
    if (!nearest || nearest->depth > 1 || nearest->uri.empty()) return;
    for (const NamespaceDecl& d : element_namespace_decls(e))
        if ((d.prefix ? std::string_view(d.prefix) : std::string_view()) == p) return;
    if (parent) {
        const char* seen = namespace_lookup(parent, p);
        if (seen && nearest->uri == seen) return;
    }
    if (!element_add_namespace_decl(e, p, p.empty(), nearest->uri)) throw std::bad_alloc();
}

void IterParser::start_element(const char* name, const char** attrs) {
    flush_text();
    if (depth_ == 0 && mode_ != 1) {
        depth_ = 1; // the root of mode 0 (and of unknown modes) is not built
        stack_[1] = nullptr;
        return;
    }
    if (mode_ != 0 && mode_ != 1) {
        ++depth_;
        return;
    }
    MorvaneDocument* doc;
    if (mode_ == 1) {
        if (!whole_ && !(whole_ = document_new(65536))) throw std::bad_alloc();
        doc = whole_;
    } else {
        if (depth_ == 1 && !small_ && !(small_ = document_new(small_capacity_)))
            throw std::bad_alloc();
        doc = small_;
    }
    MorvaneElement* e = element_new(doc, name, std::strlen(name));
    if (!e) throw std::bad_alloc();
    // the element's own declarations, in the order written
    size_t own = scopes_.size();
    while (own > 0 && scopes_[own - 1].depth == depth_ + 1) --own;
    for (size_t i = own; i < scopes_.size(); ++i) {
        const Scope& s = scopes_[i];
        if (!element_add_namespace_decl(e, s.prefix, s.prefix.empty(), s.uri))
            throw std::bad_alloc();
    }
    MorvaneElement* parent = depth_ >= 1 ? stack_[static_cast<size_t>(depth_)] : nullptr;
    if (mode_ == 0) {
        const std::string_view prefix = element_prefix_view(e);
        declare_inherited(e, parent, prefix.data() ? prefix.data() : "", prefix.size());
        for (size_t i = 0; attrs[i]; i += 2) {
            const char* colon = std::strchr(attrs[i], ':');
            if (colon && !is_namespace_attribute(attrs[i]))
                declare_inherited(e, parent, attrs[i], static_cast<size_t>(colon - attrs[i]));
        }
    }
    for (size_t i = 0; attrs[i]; i += 2) {
        const char* an = attrs[i];
        if (is_namespace_attribute(an)) continue; // declarations only, never attributes
        const size_t an_length = std::strlen(an);
        if (first_wins_) {
            bool seen = false;
            for (MorvaneAttribute* o = e->first_attribute; o && !seen; o = o->next)
                seen = o->name_length == an_length && std::memcmp(o->name, an, an_length) == 0;
            if (seen) continue;
        }
        const char* value = attrs[i + 1] ? attrs[i + 1] : "";
        MorvaneAttribute* a = attribute_new(doc, std::string_view(an, an_length), value);
        if (!a) throw std::bad_alloc();
        element_append_attribute(e, a);
    }
    if (parent) {
        tree_append_child(parent, e);
    } else {
        top_append(doc, e);
        doc->root = e;
    }
    ++depth_;
    if (stack_.size() <= static_cast<size_t>(depth_)) stack_.resize(static_cast<size_t>(depth_) + 1);
    stack_[static_cast<size_t>(depth_)] = e;
}

void IterParser::end_element() {
    flush_text();
    if (depth_ == 0) return;
    if (mode_ != 0 && mode_ != 1) {
        --depth_;
        return;
    }
    const int d = depth_;
    MorvaneElement* e = stack_[static_cast<size_t>(d)];
    const bool yield = e && (mode_ == 1 || (mode_ == 0 && d == 2));
    if (yield) {
        // the innermost binding of each prefix, the element's own included
        Finished f{e, mode_ == 0 ? small_ : nullptr, {}};
        for (size_t i = scopes_.size(); i-- > 0;) {
            bool seen = false;
            for (const Binding& b : f.bindings) seen = seen || b.prefix == scopes_[i].prefix;
            if (!seen) f.bindings.push_back({scopes_[i].prefix, scopes_[i].uri});
        }
        finished_.push_back(std::move(f));
        if (mode_ == 0) small_ = nullptr; // the queue owns it now
        parser_->request_pause();
    }
    --depth_;
    while (!scopes_.empty() && scopes_.back().depth >= d) scopes_.pop_back();
}

// ---- Callbacks ---------------------------------------------------------------------------
// Each one ends the iteration with "out of memory" when something cannot be stored: nothing is
// dropped silently.

void IterParser::on_end_document(void* user) noexcept {
    IterParser* it = self(user);
    it->input_done_ = true;
    if (!it->stopped_ && it->depth_ != 0) it->stop("truncated XML document");
}

void IterParser::on_start_element(void* user, const char* name, const char** attrs) noexcept {
    IterParser* it = self(user);
    if (it->stopped_) return;
    it->event();
    try {
        it->start_element(name, attrs);
    } catch (const std::bad_alloc&) {
        it->stop(kNoMemory);
    }
}

void IterParser::on_end_element(void* user, const char*) noexcept {
    IterParser* it = self(user);
    if (it->stopped_) return;
    it->event();
    try {
        it->end_element();
    } catch (const std::bad_alloc&) {
        it->stop(kNoMemory);
    }
}

void IterParser::on_characters(void* user, const char* text, size_t len) noexcept {
    IterParser* it = self(user);
    if (it->stopped_) return;
    it->event();
    if (!(it->mode_ == 1 && it->depth_ >= 1) && !(it->mode_ == 0 && it->depth_ >= 2))
        return; // text directly inside the root of mode 0 is not kept
    try {
        it->text_.append(text, len);
    } catch (const std::bad_alloc&) {
        it->stop(kNoMemory);
    }
}

void IterParser::on_cdata(void* user, const char* text) noexcept {
    on_characters(user, text, std::strlen(text));
}

void IterParser::on_comment(void* user, const char*) noexcept {
    IterParser* it = self(user);
    if (it->stopped_) return;
    it->event();
    try {
        it->flush_text();
    } catch (const std::bad_alloc&) {
        it->stop(kNoMemory);
    }
}

void IterParser::on_pi(void* user, const char*, const char*) noexcept {
    on_comment(user, nullptr);
}

void IterParser::on_start_prefix(void* user, const char* prefix, const char* uri) noexcept {
    IterParser* it = self(user);
    if (it->stopped_) return;
    it->event();
    try {
        it->scopes_.push_back({String(prefix ? prefix : ""), String(uri ? uri : ""), it->depth_ + 1});
    } catch (const std::bad_alloc&) {
        it->stop(kNoMemory);
    }
}

void IterParser::on_error(void* user, const char* message, uint32_t, uint32_t) noexcept {
    // a repeated attribute is only a warning to the push parser; here it ends the iteration
    // (MORVANE_SAX_SKIP_DUPLICATE_CHECK keeps the first value instead)
    self(user)->stop(message && *message ? message : "parse error");
}

} // namespace morvane::parse

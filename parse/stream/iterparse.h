// Iterparse: finished elements built from the push parser's events while the input is read in
// slices. Mode 1 builds one document and hands out every element when it closes; mode 0 builds
// each child of the root as the root of a small document of its own, released at the next call,
// so memory stays bounded by the largest child whatever the input's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/runtime/heap.h"
#include "morvane.h"
#include "parse/stream/sax_parser.h"

namespace morvane::parse {

class IterParser {
public:
    // Over bytes in memory (not copied: they must outlive the object). NULL when out of memory.
    static IterParser* create_memory(const char* data, size_t len, int mode, int flags) noexcept;
    // Over an open file, which the object then owns (closed by destroy, also on failure).
    static IterParser* create_file(std::FILE* file, int mode, int flags) noexcept;
    static void destroy(IterParser* it) noexcept;

    MorvaneElement* next() noexcept;
    const char* ns_uri(const char* prefix) const noexcept;
    size_t ns_count() const noexcept { return bindings_.size(); }
    const char* error() const noexcept { return failed_ ? error_.c_str() : nullptr; }

    IterParser() = default;
    ~IterParser();

private:
    struct Scope {
        String prefix; // "" for the default namespace
        String uri;
        int depth; // depth of the element that declares it
    };
    struct Binding {
        String prefix;
        String uri;
    };
    struct Finished {
        MorvaneElement* element;
        MorvaneDocument* document; // mode 0: the small document it is the root of
        Vector<Binding> bindings;
    };

    static IterParser* create(int mode, int flags, bool memory) noexcept;
    bool pump() noexcept;
    void stop(const char* message) noexcept;
    void event() noexcept;
    void flush_text();
    MorvaneDocument* target_document();
    void start_element(const char* name, const char** attrs);
    void declare_inherited(MorvaneElement* e, const MorvaneElement* parent, const char* prefix,
                           size_t n);
    void end_element();
    void release_returned() noexcept;

    static void on_end_document(void* user) noexcept;
    static void on_start_element(void* user, const char* name, const char** attrs) noexcept;
    static void on_end_element(void* user, const char* name) noexcept;
    static void on_characters(void* user, const char* text, size_t len) noexcept;
    static void on_comment(void* user, const char* text) noexcept;
    static void on_cdata(void* user, const char* text) noexcept;
    static void on_pi(void* user, const char* target, const char* data) noexcept;
    static void on_start_prefix(void* user, const char* prefix, const char* uri) noexcept;
    static void on_error(void* user, const char* message, uint32_t line, uint32_t column) noexcept;

    SaxParser* parser_ = nullptr;
    SaxCallbacks callbacks_{};
    int mode_ = 0;
    bool first_wins_ = false;

    const char* data_ = nullptr; // memory input
    size_t length_ = 0;
    size_t fed_ = 0;
    std::FILE* file_ = nullptr;
    Vector<char> read_buffer_;
    size_t read_length_ = 0;
    size_t read_pos_ = 0;
    bool read_final_ = false;
    bool draining_ = false; // the last feed paused: the parser may still hold bytes

    bool input_done_ = false; // the parser has seen the end of the document or failed
    bool stopped_ = false;    // events are no longer taken (error, or a failure of ours)
    bool failed_ = false;
    String error_;
    unsigned events_ = 0; // since the last pause

    MorvaneDocument* whole_ = nullptr; // mode 1
    MorvaneDocument* small_ = nullptr; // mode 0: the document of the root child being read
    size_t small_capacity_ = 16 * 1024;
    Vector<MorvaneElement*> stack_; // the element at depth d in entry d (entry 1 may be NULL)
    int depth_ = 0;
    String text_;
    Vector<Scope> scopes_; // oldest first
    Vector<Finished> finished_;
    size_t finished_head_ = 0;
    MorvaneDocument* returned_document_ = nullptr; // mode 0: released by the next call
    Vector<Binding> bindings_; // in scope at the element returned last
};

} // namespace morvane::parse

// Exported parse calls: strings (plain, with options, with flags, in place, with a declared
// encoding), fragments and files. They detect UTF-16 and Latin-1 input, convert it to UTF-8 and
// hand the text to the tree parser. Every failure leaves its reason in the thread's last error:
// the parser's message with its position, or "<call>: <reason>" for the steps around it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <unistd.h>

#include "core/dom/document.h"
#include "core/dom/node_build.h"
#include "core/runtime/capi_edge.h"
#include "core/runtime/heap.h"
#include "core/runtime/platform.h"
#include "core/runtime/thread_state.h"
#include "parse/twopass/twopass.h"
#include "parse/xml/encoding.h"
#include "parse/xml/tree_parser.h"

using namespace morvane;
using namespace morvane::parse;

namespace {

void set_status(int* status, int value) noexcept {
    if (status) *status = value;
}

// The plain parse of UTF-8 text: the document keeps its own copy of the source. Large plain
// documents take the two-pass road when MORVANE_INTERLEAVED enables it; it declines the rest.
// The parser records every failure but a lack of memory, which is recorded for `call` here.
MorvaneDocument* plain_parse(const char* call, const char* data, std::size_t length,
                             uint32_t flags = 0, bool from_utf16 = false,
                             bool fragment = false) noexcept {
    return edge_result(call, [&]() noexcept -> MorvaneDocument* {
        if (!fragment)
            if (MorvaneDocument* doc = twopass_parse_document(data, length, flags)) return doc;
        TreeParseOptions options;
        options.flags = flags;
        options.from_utf16 = from_utf16;
        options.fragment = fragment;
        return tree_parse_document(data, length, options);
    });
}

// Replaces the document's declared encoding by the one the bytes really had.
// False when memory runs out: the caller drops the document rather than keep a wrong name.
bool set_encoding(MorvaneDocument* doc, const char* name) noexcept {
    char* copy = heap_strdup(name);
    if (!copy) return false;
    heap_free(doc->encoding);
    doc->encoding = copy;
    return true;
}

// Empty input is a parse error with a message, like every other one.
void empty_input(int* status) noexcept {
    set_last_error_at("XML parse error at byte 0: malformed input: no input", 1, 1);
    set_status(status, -2);
}

// UTF-16 input: converted and parsed. Returns false when the data is not UTF-16.
bool parse_utf16(const char* call, const char* data, std::size_t length, int* status,
                 MorvaneDocument** out) noexcept {
    auto* bytes = reinterpret_cast<const unsigned char*>(data);
    bool mark = false;
    int order = utf16_detect(bytes, length, &mark);
    if (order == 0) return false;
    *out = nullptr;
    std::size_t units = length / 2;
    if (mark && units > 0) --units;
    auto* buffer = static_cast<char*>(heap_alloc(3 * units + 1));
    if (!buffer) {
        set_status(status, edge_status(Status::no_memory, call, "no memory to convert UTF-16"));
        return true;
    }
    if ((length - (mark ? 2 : 0)) % 2 != 0) {
        // a dangling byte is an encoding error, never silently dropped
        char msg[128];
        std::snprintf(msg, sizeof msg,
                      "XML parse error at byte %zu: malformed input: UTF-16 text ends in half a "
                      "code unit",
                      length - 1);
        set_last_error_at(msg, 0, 0);
        heap_free(buffer);
        set_status(status, -2);
        return true;
    }
    std::size_t bad = SIZE_MAX;
    std::size_t n = utf16_transcode(bytes, length, buffer, 3 * units + 1, order, false, &bad);
    if (bad != SIZE_MAX) {
        // an unpaired surrogate is an encoding error, never a silently shortened document
        char msg[128];
        std::snprintf(msg, sizeof msg,
                      "XML parse error at byte %zu: malformed input: unpaired UTF-16 surrogate",
                      bad);
        set_last_error_at(msg, 0, 0);
        heap_free(buffer);
        set_status(status, -2);
        return true;
    }
    if (n == 0) {
        heap_free(buffer);
        empty_input(status);
        return true;
    }
    buffer[n] = '\0';
    MorvaneDocument* doc = plain_parse(call, buffer, n, 0, true);
    heap_free(buffer);
    if (!doc) {
        set_status(status, -2);
        return true;
    }
    if (doc->strict && doc->encoding) {
        // UTF-16 bytes under a declaration of a single-byte encoding
        std::string_view declared(doc->encoding);
        if (!(declared.size() >= 6 &&
              (declared.substr(0, 6) == "UTF-16" || declared.substr(0, 6) == "utf-16"))) {
            char msg[160];
            std::snprintf(
                msg, sizeof msg,
                "XML parse error at byte 0: malformed input: encoding declared as %.40s but the "
                "bytes are UTF-16",
                doc->encoding);
            set_last_error_at(msg, 1, 1);
            document_free(doc);
            set_status(status, -2);
            return true;
        }
    }
    if (!set_encoding(doc, order == 1 ? "UTF-16LE" : "UTF-16BE")) {
        document_free(doc);
        set_status(status, edge_status(Status::no_memory, call));
        return true;
    }
    *out = doc;
    return true;
}

// The file's bytes and a NUL after them: malloc memory for a caller (`for_caller`), else heap
// memory for the library's own use. Only a regular file is read: a FIFO, a device or a folder
// is refused before a byte is read (a FIFO would otherwise hold the call until a writer came).
// A failure records "<call>: <what failed> '<path>': <reason>" in the thread's last error.
char* read_file(const char* call, const char* path, std::size_t* length, bool for_caller) noexcept {
    *length = 0;
    if (!path) {
        edge_status(Status::null_argument, call, "NULL path");
        return nullptr;
    }
    int fd = -1;
    uint64_t size = 0;
    switch (open_regular_file(path, &fd, &size)) {
    case RegularFileOpen::ok: break;
    case RegularFileOpen::cannot_open:
        edge_file_error(Status::io_error, call, "cannot open", path, errno);
        return nullptr;
    case RegularFileOpen::cannot_examine:
        edge_file_error(Status::io_error, call, "cannot examine", path, errno);
        return nullptr;
    case RegularFileOpen::not_regular:
        set_last_errorf("%s: '%.300s' is not a regular file", call, path);
        return nullptr;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (size >= SIZE_MAX) {
        set_last_errorf("%s: '%.300s' is too large to read (%llu bytes)", call, path,
                        static_cast<unsigned long long>(size));
        return nullptr;
    }
    const std::size_t bytes = static_cast<std::size_t>(size) + 1;
    auto* buffer = static_cast<char*>(for_caller ? std::malloc(bytes) : heap_alloc(bytes));
    if (!buffer) {
        set_last_errorf("%s: no memory to read '%.300s' (%llu bytes)", call, path,
                        static_cast<unsigned long long>(size));
        return nullptr;
    }
    // the size taken when the file was opened: a file that shrinks meanwhile gives fewer bytes
    std::size_t n = 0;
    while (n < size) {
        const ssize_t got = ::read(fd, buffer + n, static_cast<std::size_t>(size) - n);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) { // a read error is a failure, not a shorter file
            edge_file_error(Status::io_error, call, "cannot read", path, errno);
            if (for_caller)
                std::free(buffer);
            else
                heap_free(buffer);
            return nullptr;
        }
        if (got == 0) break;
        n += static_cast<std::size_t>(got);
    }
    buffer[n] = '\0';
    *length = n;
    return buffer;
}

} // namespace

extern "C" {

MORVANE_API MorvaneDocument* morvane_parse_string(const char* data, size_t length, int* status) {
    set_status(status, 0);
    if (!data || length == 0) {
        empty_input(status);
        return nullptr;
    }
    // Fast path: text that starts (after white space) with a tag other than a declaration and
    // has no zero byte among its first 64 bytes cannot be UTF-16.
    std::size_t i = 0;
    while (i < length && (data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\r'))
        ++i;
    const std::size_t lim = length < 64 ? length : 64;
    bool fast = i < length && data[i] == '<' &&
                !(length - i >= 5 && std::memcmp(data + i + 1, "?xml", 4) == 0) &&
                !(i < lim && std::memchr(data + i, '\0', lim - i));
    MorvaneDocument* doc = nullptr;
    if (!fast && parse_utf16("morvane_parse_string", data, length, status, &doc)) return doc;
    doc = plain_parse("morvane_parse_string", data, length);
    if (!doc) set_status(status, -2);
    return doc;
}

MORVANE_API MorvaneDocument* morvane_parse_string_flags(const char* data, size_t length,
                                                        MorvaneParseFlags flags, int* status) {
    set_status(status, 0);
    if (!data || length == 0) {
        empty_input(status);
        return nullptr;
    }
    MorvaneDocument* doc = plain_parse("morvane_parse_string_flags", data, length, flags);
    if (!doc) set_status(status, -2);
    return doc;
}

MORVANE_API MorvaneDocument* morvane_parse_string_ex(const char* data, size_t length,
                                                     const MorvaneParseOptions* options,
                                                     int* status) {
    if (!options) return morvane_parse_string(data, length, status);
    set_status(status, 0);
    ThreadState& ts = thread_state();
    const int32_t saved_strict = ts.strict_mode;
    const int32_t saved_depth = ts.max_depth;
    if (options->strict >= 0) ts.strict_mode = options->strict ? 1 : 0;
    if (options->max_depth > 0) ts.max_depth = options->max_depth;
    auto flags = static_cast<uint32_t>(options->flags);
    if (options->recover) flags |= kRecover;
    MorvaneDocument* doc = morvane_parse_string_flags(data, length, flags, status);
    ts.strict_mode = saved_strict;
    ts.max_depth = saved_depth;
    if (!doc && options->recover) {
        doc = document_new(65536);
        // the parse failure's message stays; a missing empty document is a failure of its own
        set_status(status, doc ? -2 : edge_status(Status::no_memory, "morvane_parse_string_ex"));
    }
    return doc;
}

MORVANE_API MorvaneDocument* morvane_parse_string_inplace(char* buffer, size_t length,
                                                          int* status) {
    set_status(status, 0);
    if (!buffer || length == 0) {
        empty_input(status);
        return nullptr;
    }
    // The parse works on a private copy and never writes into the caller's buffer, not even a
    // NUL after it: the buffer only becomes the document's source text.
    TreeParseOptions options;
    options.keep_source_copy = false;
    MorvaneDocument* doc = edge_result("morvane_parse_string_inplace", [&]() noexcept {
        return tree_parse_document(buffer, length, options);
    });
    if (!doc) set_status(status, -2);
    return doc;
}

MORVANE_API MorvaneDocument* morvane_parse_string_with_encoding(const char* data, size_t length,
                                                                int* status) {
    set_status(status, 0);
    if (!data || length == 0) return morvane_parse_string(data, length, status);
    static constexpr char kCall[] = "morvane_parse_string_with_encoding";
    MorvaneDocument* doc = nullptr;
    if (parse_utf16(kCall, data, length, status, &doc)) return doc;
    if (latin1_declared(data, length)) {
        auto* buffer = static_cast<char*>(heap_alloc(2 * length + 1));
        if (!buffer) {
            set_status(status,
                       edge_status(Status::no_memory, kCall, "no memory to convert Latin-1"));
            return nullptr;
        }
        std::size_t n =
            latin1_to_utf8(reinterpret_cast<const unsigned char*>(data), length, buffer);
        buffer[n] = '\0';
        doc = plain_parse(kCall, buffer, n);
        heap_free(buffer);
        if (!doc) {
            set_status(status, -2);
            return nullptr;
        }
        if (!set_encoding(doc, "ISO-8859-1")) {
            document_free(doc);
            set_status(status, edge_status(Status::no_memory, kCall));
            return nullptr;
        }
        return doc;
    }
    return morvane_parse_string(data, length, status);
}

MORVANE_API MorvaneElement* morvane_parse_fragment(const char* data, size_t length,
                                                   MorvaneDocument* target, int* status) {
    static constexpr char kCall[] = "morvane_parse_fragment";
    set_status(status, 0);
    if (!data || !target || length == 0) {
        set_status(status, edge_status(Status::null_argument, kCall,
                                       !target ? "NULL document" : "NULL or empty text"));
        return nullptr;
    }
    // The text is parsed as the content of a holder element that no byte of it spells, so
    // error offsets, lines, columns and messages are those of the caller's text.
    MorvaneDocument* parsed = plain_parse(kCall, data, length, 0, false, true);
    if (!parsed) {
        set_status(status, -2);
        return nullptr;
    }
    MorvaneElement* wrapper = parsed->root;
    static constexpr char kFragment[] = "#document-fragment";
    MorvaneElement* fragment =
        wrapper ? element_new(target, kFragment, sizeof kFragment - 1) : nullptr;
    if (!fragment) {
        set_status(status, wrapper ? edge_status(Status::no_memory, kCall)
                                   : edge_status(Status::parse_error, kCall, "no content"));
        document_free(parsed);
        return nullptr;
    }
    for (MorvaneNode* child = wrapper->first_child; child; child = child->next) {
        MorvaneNode* copy = nullptr;
        if (MorvaneElement* e = as_element(child))
            copy = element_deep_copy(e, target);
        else if (child->kind == NodeKind::text || child->kind == NodeKind::comment ||
                 child->kind == NodeKind::cdata || child->kind == NodeKind::pi ||
                 child->kind == NodeKind::entity_ref)
            copy = leaf_copy(child, target);
        else
            continue;
        if (!copy) {
            set_status(status, edge_status(Status::no_memory, kCall));
            document_free(parsed);
            return nullptr;
        }
        tree_append_child(fragment, copy);
    }
    document_free(parsed);
    return fragment;
}

MORVANE_API char* morvane_load_file(const char* path, size_t* length) {
    std::size_t n = 0;
    char* buffer = read_file("morvane_load_file", path, &n, true);
    if (length) *length = buffer ? n : 0;
    return buffer;
}

MORVANE_API MorvaneDocument* morvane_parse_file(const char* path, int* status) {
    static constexpr char kCall[] = "morvane_parse_file";
    set_status(status, 0);
    if (!path) {
        set_status(status, edge_status(Status::null_argument, kCall, "NULL path"));
        return nullptr;
    }
    std::size_t n = 0;
    char* buffer = read_file(kCall, path, &n, false);
    if (!buffer) {
        set_status(status, -6);
        return nullptr;
    }
    MorvaneDocument* doc = morvane_parse_string(buffer, n, status);
    heap_free(buffer);
    return doc;
}

} // extern "C"

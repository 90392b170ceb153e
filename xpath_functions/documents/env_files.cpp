// The URI answers, the string comparisons, the text-file readers and the process environment:
// base-uri, document-uri, static-base-uri, uri-collection, compare, codepoint-equal,
// resolve-QName, unparsed-text, unparsed-text-lines, unparsed-text-available,
// environment-variable and available-environment-variables. Paths are used as given.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "core/dom/node_build.h"
#include "xpath/functions/core_support.h"
#include "xpath_functions/documents/documents.h"
#include "xpath_functions/qnames/qname_functions.h"
#include "xpath_functions/sequence/arguments.h"

extern char** environ;

namespace morvane::xpath {

namespace {

// Whether the bytes are UTF-8 holding only characters XML allows (no NUL, no C0 control but
// TAB, LF and CR, no surrogate, no U+FFFE or U+FFFF), shortest forms only.
bool xml_text_valid(std::string_view s) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned b = p[i];
        if (b < 0x80) {
            if (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0D) return false;
            ++i;
            continue;
        }
        std::size_t len;
        uint32_t cp;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return false;
        i += len;
    }
    return true;
}

// Reads a text file for unparsed-text and unparsed-text-lines: NULL with the message and code
// when it cannot be read or is not XML text.
bool read_text_file(XpathContext* ctx, const char* path, const char* function,
                    String* out) noexcept {
    const FileRead read = read_regular_file(path, out);
    if (read != FileRead::ok) {
        file_load_failure(ctx, "FODC0002", function, "text", path, read);
        return false;
    }
    if (!xml_text_valid(*out)) {
        std::snprintf(ctx->error_code, sizeof ctx->error_code, "FOUT1190");
        xpath_fail(ctx, "%s(): not valid UTF-8 text", function);
        return false;
    }
    return true;
}

Result* integer_result(int64_t v) noexcept {
    Result* r = xpath_result_number(static_cast<double>(v));
    if (r) {
        r->exact_integer_flag = 1;
        r->exact_integer = v;
    }
    return r;
}

} // namespace

Result* fn_empty_uri(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    // the argument is evaluated for its errors; no node carries a URI here
    if (n > 0) {
        Result* r = core_eval_arg(ctx, args ? args[0] : nullptr);
        if (!r) return nullptr;
        xpath_result_free(r);
    }
    Result* out = xpath_result_string_copy("");
    return out ? out : core_out_of_memory(ctx, "base-uri");
}

Result* fn_uri_collection(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    Result* r = sequence_result_new();
    return r ? r : core_out_of_memory(ctx, "uri-collection");
}

Result* fn_compare(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    TextGuard a, b;
    bool a_absent = false, b_absent = false;
    if (!document_argument_text(ctx, args, 0, &a, &a_absent)) return nullptr;
    if (!document_argument_text(ctx, args, 1, &b, &b_absent)) return nullptr;
    if (a_absent || b_absent) return xpath_result_nodeset(nullptr);
    // UTF-8 byte order is code point order
    const int c = a.view().compare(b.view());
    Result* r = integer_result(c < 0 ? -1 : c > 0 ? 1 : 0);
    return r ? r : core_out_of_memory(ctx, "compare");
}

Result* fn_codepoint_equal(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    TextGuard a, b;
    bool a_absent = false, b_absent = false;
    if (!document_argument_text(ctx, args, 0, &a, &a_absent)) return nullptr;
    if (!document_argument_text(ctx, args, 1, &b, &b_absent)) return nullptr;
    return xpath_result_boolean(a.view() == b.view());
}

namespace {

// An NCName as far as an ASCII check goes: a letter or '_' first, then letters, digits, '_', '-'
// and '.'; bytes past ASCII (non-Latin names) are taken as name characters.
bool ncname_like(std::string_view s) noexcept {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!letter && (i == 0 || !other)) return false;
    }
    return true;
}

Result* qname_error(XpathContext* ctx, const char* code, const char* message,
                    std::string_view name) noexcept {
    std::snprintf(ctx->error_code, sizeof ctx->error_code, "%s", code);
    return xpath_fail(ctx, "resolve-QName: %s '%.*s'", message,
                      static_cast<int>(name.size() < 120 ? name.size() : 120), name.data());
}

} // namespace

// The lexical QName resolved against the namespaces in scope at the element: a prefix through
// its declarations, no prefix through its default namespace. The QName functions read the URI
// as they read the one of QName().
Result* fn_resolve_qname(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    TextGuard name;
    bool absent = false;
    if (!document_argument_text(ctx, args, 0, &name, &absent)) return nullptr;
    ResultGuard element(core_eval_arg(ctx, args ? args[1] : nullptr));
    if (!element) return nullptr;
    if (absent) return xpath_result_nodeset(nullptr);
    const void* e =
        element->type == ResultType::nodeset && element->nodes && element->nodes->count == 1
            ? element->nodes->items[0]
            : nullptr;
    if (!e || !is_item_pointer(e) || item_kind(e) != NodeKind::element)
        return qname_error(ctx, "XPTY0004", "the second argument is no element, resolving",
                           name.view());
    std::string_view q = name.view();
    while (!q.empty() &&
           (q.front() == ' ' || q.front() == '\t' || q.front() == '\n' || q.front() == '\r'))
        q.remove_prefix(1);
    while (!q.empty() &&
           (q.back() == ' ' || q.back() == '\t' || q.back() == '\n' || q.back() == '\r'))
        q.remove_suffix(1);
    const std::size_t colon = q.find(':');
    const std::string_view prefix =
        colon == std::string_view::npos ? std::string_view() : q.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? q : q.substr(colon + 1);
    if ((colon != std::string_view::npos && !ncname_like(prefix)) || !ncname_like(local))
        return qname_error(ctx, "FOCA0002", "not a lexical QName:", q);
    const char* uri = namespace_lookup(static_cast<const MorvaneElement*>(e), prefix);
    if (!uri && !prefix.empty())
        return qname_error(ctx, "FONS0004", "no namespace is bound to the prefix of", q);
    Result* r = qname_result(q, uri ? uri : "");
    return r ? r : core_out_of_memory(ctx, "resolve-QName");
}

Result* fn_environment_variable(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    TextGuard name;
    bool absent = false;
    if (!document_argument_text(ctx, args, 0, &name, &absent)) return nullptr;
    const char* value = absent ? nullptr : std::getenv(name.get());
    Result* r = xpath_result_string_copy(value ? value : "");
    return r ? r : core_out_of_memory(ctx, "environment-variable");
}

Result* fn_available_environment_variables(XpathContext* ctx, XpathAstNode* const*,
                                           uint64_t) noexcept {
    Result* r = sequence_result_new();
    if (!r) return core_out_of_memory(ctx, "available-environment-variables");
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        ItemNode* item = xpath_item_new(*e, static_cast<uint64_t>(eq - *e));
        if (!item || !nodeset_append_owned(r->nodes, item)) {
            xpath_result_free(r);
            return core_out_of_memory(ctx, "available-environment-variables");
        }
    }
    return r;
}

Result* fn_unparsed_text(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    TextGuard path;
    bool absent = false;
    if (!document_argument_text(ctx, args, 0, &path, &absent)) return nullptr;
    if (absent) return xpath_result_string_copy("");
    String text;
    if (!read_text_file(ctx, path.get(), "unparsed-text", &text)) return nullptr;
    Result* r = xpath_result_string_copy(text);
    return r ? r : core_out_of_memory(ctx, "unparsed-text");
}

Result* fn_unparsed_text_lines(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    TextGuard path;
    bool absent = false;
    if (!document_argument_text(ctx, args, 0, &path, &absent)) return nullptr;
    Result* r = sequence_result_new();
    if (!r) return core_out_of_memory(ctx, "unparsed-text-lines");
    if (absent) return r;
    String text;
    if (!read_text_file(ctx, path.get(), "unparsed-text-lines", &text)) {
        xpath_result_free(r);
        return nullptr;
    }
    // lines end at CRLF, CR or LF; a final line end adds no empty line
    const std::size_t n = text.size();
    std::size_t start = 0;
    while (start < n) {
        std::size_t end = start;
        while (end < n && text[end] != '\n' && text[end] != '\r') ++end;
        // lines are plain items: never read back as node references
        ItemNode* item = xpath_item_new(text.data() + start, end - start);
        if (!item || !nodeset_append_owned(r->nodes, item)) {
            xpath_result_free(r);
            return core_out_of_memory(ctx, "unparsed-text-lines");
        }
        if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return r;
}

Result* fn_unparsed_text_available(XpathContext* ctx, XpathAstNode* const* args,
                                   uint64_t) noexcept {
    TextGuard path;
    bool absent = false;
    if (!document_argument_text(ctx, args, 0, &path, &absent)) return nullptr;
    if (absent) return xpath_result_boolean(false);
    String text;
    return xpath_result_boolean(read_regular_file(path.get(), &text) == FileRead::ok);
}

} // namespace morvane::xpath

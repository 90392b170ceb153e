// The JSON reader: JSON text to XPath values. Containers become map texts (arrays keyed "1"
// to "n"); inside a map, strings are plain texts and the other scalars typed items (numbers
// xs:double, booleans, null the empty-sequence item), so values keep their kind. Nesting is
// walked with a heap stack of open containers and bounded, so hostile input cannot exhaust the
// machine stack or the time spent copying nested map texts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "xpath/eval/function_items.h"
#include "xpath/functions/core_support.h"
#include "xpath/values/typed_item.h"
#include "xpath_functions/documents/documents.h"
#include "xpath_functions/json/json.h"
#include "xpath_functions/sequence/arguments.h"

namespace morvane::xpath {

namespace {

// Open containers beyond this depth fail as invalid JSON: each level copies its inner map
// text into its parent, so the work grows with the square of the depth.
constexpr std::size_t kMaxDepth = 4096;

// Stands for U+0000 and the typed-item marker, which a text from JSON must not carry: a
// string beginning with the marker would read back as a typed item (a node reference, a map).
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A bare word with every marker byte replaced.
void append_word(String& out, std::string_view token) {
    for (const char c : token) {
        if (c == kTypedMarker)
            out.append(kReplacement);
        else
            out.push_back(c);
    }
}

bool is_json_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void skip_space(JsonReader* r) noexcept {
    while (is_json_space(*r->cursor)) ++r->cursor;
}

bool ends_token(char c) noexcept {
    return c == '\0' || is_json_space(c) || c == ',' || c == ']' || c == '}';
}

// The bare token at the cursor (possibly empty); the cursor moves past it.
std::string_view read_token(JsonReader* r) noexcept {
    const char* start = r->cursor;
    while (!ends_token(*r->cursor)) ++r->cursor;
    return {start, static_cast<std::size_t>(r->cursor - start)};
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at p; -1 when they are not.
int32_t read_hex4(const char* p) noexcept {
    int32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hex_value(p[i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

void append_utf8(String& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes the string at the cursor into `out`; false (ok flag cleared) when it is no string
// or does not end. May throw bad_alloc.
bool read_string_into(JsonReader* r, String& out) {
    if (*r->cursor != '"') {
        r->ok = 0;
        return false;
    }
    const char* p = r->cursor + 1;
    for (;;) {
        const char c = *p;
        if (c == '\0') {
            r->ok = 0;
            return false;
        }
        if (c == '"') break;
        if (c != '\\') {
            if (c == kTypedMarker)
                out.append(kReplacement); // never the start of a typed item
            else
                out.push_back(c);
            ++p;
            continue;
        }
        const char e = p[1];
        if (e == '\0') {
            r->ok = 0;
            return false;
        }
        p += 2;
        switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'u': {
            int32_t cp = read_hex4(p);
            if (cp < 0) {
                r->ok = 0;
                return false;
            }
            p += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF && p[0] == '\\' && p[1] == 'u') {
                const int32_t low = read_hex4(p + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    p += 6;
                }
            }
            if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0 || cp == kTypedMarker) cp = 0xFFFD;
            append_utf8(out, static_cast<uint32_t>(cp));
            break;
        }
        default: out.push_back(e); break;
        }
    }
    r->cursor = p + 1;
    return true;
}

bool is_json_number(std::string_view t) noexcept {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    if (i >= t.size()) return false;
    if (t[i] == '0') {
        ++i;
    } else if (t[i] >= '1' && t[i] <= '9') {
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    } else {
        return false;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        const std::size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        if (i == start) return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        if (i == start) return false;
    }
    return i == t.size();
}

// A bare token as a map value: typed items for the JSON scalars, the text for other words.
void token_item_text(std::string_view token, String& out) {
    const std::string_view kind = json_value_type(token);
    out.clear();
    if (kind == "boolean") {
        out.push_back(kTypedMarker);
        out.append(token == "true" ? "Btrue" : "Bfalse");
    } else if (kind == "null") {
        out.push_back(kTypedMarker);
        out.push_back('E');
    } else if (kind == "number") {
        out.push_back(kTypedMarker);
        out.push_back('O');
        out.append(token);
    } else {
        append_word(out, token);
    }
}

Result* token_result(std::string_view token) noexcept {
    const std::string_view kind = json_value_type(token);
    if (kind == "boolean") return xpath_result_boolean(token == "true");
    if (kind == "null") return sequence_result_new();
    if (kind == "number") {
        String copy(token); // strtod needs the NUL
        return xpath_result_number(std::strtod(copy.c_str(), nullptr));
    }
    String word;
    append_word(word, token);
    return xpath_result_string_copy(word);
}

struct Frame {
    String map;
    String key; // the key this container goes under in its parent
    bool array;
    uint64_t count;
};

// Reads the container at the cursor; the finished map text goes to `out`.
bool read_container(JsonReader* r, String& out) {
    Vector<Frame> stack;
    auto open = [&](char c) -> bool {
        if (stack.size() >= kMaxDepth) {
            r->ok = 0;
            return false;
        }
        stack.push_back(Frame{String(kMapPrefix), String(), c == '[', 0});
        ++r->cursor;
        skip_space(r);
        return true;
    };
    if (!open(*r->cursor)) return false;
    String key;
    String value;
    bool need_member = true;
    for (;;) {
        Frame* f = &stack.back();
        const char close = f->array ? ']' : '}';
        if (need_member) {
            if (f->count == 0 && *r->cursor == close) {
                need_member = false; // an empty container: close it below
            } else {
                skip_space(r);
                key.clear();
                if (f->array) {
                    char digits[24];
                    std::snprintf(digits, sizeof digits, "%llu",
                                  static_cast<unsigned long long>(f->count + 1));
                    key.append(digits);
                } else {
                    if (!read_string_into(r, key)) return false;
                    skip_space(r);
                    if (*r->cursor == ':') ++r->cursor;
                }
                skip_space(r);
                const char c = *r->cursor;
                if (c == '{' || c == '[') {
                    f->key = key;
                    ++f->count;
                    if (!open(c)) return false;
                    continue; // the new container's first member
                }
                value.clear();
                if (c == '"') {
                    if (!read_string_into(r, value)) return false;
                } else {
                    const std::string_view token = read_token(r);
                    if (token.empty()) {
                        r->ok = 0;
                        return false;
                    }
                    token_item_text(token, value);
                }
                map_text_append(f->map, key, value);
                ++f->count;
            }
        }
        // after a value: a comma, or the container's end
        skip_space(r);
        f = &stack.back();
        if (*r->cursor == ',') {
            ++r->cursor;
            need_member = true;
            continue;
        }
        if (*r->cursor != (f->array ? ']' : '}')) {
            r->ok = 0;
            return false;
        }
        ++r->cursor;
        if (stack.size() == 1) {
            out = std::move(f->map);
            return true;
        }
        String done = std::move(f->map);
        stack.pop_back();
        Frame& parent = stack.back();
        map_text_append(parent.map, parent.key, done);
        need_member = false;
    }
}

} // namespace

int json_read_string(JsonReader* r, char** out) noexcept {
    if (!r || !out) return 0;
    *out = nullptr;
    try {
        String text;
        if (!read_string_into(r, text)) return 0;
        *out = heap_strdup(text.c_str());
        if (!*out) {
            r->ok = 0;
            return 0;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        r->ok = 0;
        return 0;
    }
}

Result* json_read_value(JsonReader* r) noexcept {
    if (!r || !r->cursor) return nullptr;
    try {
        skip_space(r);
        const char c = *r->cursor;
        if (c == '"') {
            String text;
            if (!read_string_into(r, text)) return nullptr;
            return xpath_result_string_copy(text);
        }
        if (c == '{' || c == '[') {
            String map;
            if (!read_container(r, map)) return nullptr;
            return item_text_to_value(map);
        }
        const std::string_view token = read_token(r);
        if (token.empty()) {
            r->ok = 0;
            return nullptr;
        }
        return token_result(token);
    } catch (const std::bad_alloc&) {
        r->ok = 0;
        return nullptr;
    }
}

bool json_read_map_text(std::string_view text, String& out) {
    JsonReader r{text.data(), 1};
    out.clear();
    skip_space(&r);
    const char c = *r.cursor;
    bool got = false;
    if (c == '"') {
        got = read_string_into(&r, out);
    } else if (c == '{' || c == '[') {
        got = read_container(&r, out);
    } else {
        const std::string_view token = read_token(&r);
        got = !token.empty();
        if (got) token_item_text(token, out);
    }
    if (!got || !r.ok) return false;
    skip_space(&r);
    return *r.cursor == '\0';
}

const char* json_value_type(std::string_view text) noexcept {
    if (text == "true" || text == "false") return "boolean";
    if (text == "null") return "null";
    if (is_json_number(text)) return "number";
    return "string";
}

const char* json_value_type(const char* text) noexcept {
    return text ? json_value_type(std::string_view(text)) : "string";
}

namespace {

// The whole text as one JSON value; `name` is the function's name for the message.
Result* read_all(XpathContext* ctx, std::string_view text, const char* name) noexcept {
    JsonReader reader{text.data(), 1};
    Result* value = json_read_value(&reader);
    if (value && reader.ok) {
        skip_space(&reader);
        if (reader.cursor == text.data() + text.size()) return value;
    }
    xpath_result_free(value);
    if (!reader.ok || value) {
        std::snprintf(ctx->error_code, sizeof ctx->error_code, "%s", "FOJS0001");
        return xpath_fail(ctx, "%s(): invalid JSON", name);
    }
    return xpath_fail(ctx, "Out of memory in %s()", name);
}

} // namespace

Result* fn_parse_json(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    ResultGuard arg(core_eval_arg(ctx, args ? args[0] : nullptr));
    if (!arg) return nullptr;
    if (core_item_count(arg.get()) == 0 && arg->type == ResultType::nodeset)
        return sequence_result_new();
    TextGuard text(result_value_text(arg.get()));
    if (!text) return xpath_fail(ctx, "Out of memory in parse-json()");
    return read_all(ctx, text.view(), "parse-json");
}

Result* fn_json_doc(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    ResultGuard arg(core_eval_arg(ctx, args ? args[0] : nullptr));
    if (!arg) return nullptr;
    if (core_item_count(arg.get()) == 0 && arg->type == ResultType::nodeset)
        return sequence_result_new();
    TextGuard path(result_value_text(arg.get()));
    if (!path) return xpath_fail(ctx, "Out of memory in json-doc()");
    String data;
    const FileRead read = read_regular_file(path.get(), &data);
    if (read != FileRead::ok)
        return file_load_failure(ctx, "FODC0002", "json-doc", "JSON", path.get(), read);
    return read_all(ctx, std::string_view(data.c_str(), data.size()), "json-doc");
}

} // namespace morvane::xpath

// serialize(): items as text, or with {"method": "json"} as JSON. Maps are written as objects,
// a map keyed exactly "1" to "n" as an array; nested maps are walked with a heap stack.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/dom/document.h"
#include "morvane.h"
#include "xpath/functions/core_support.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"
#include "xpath_functions/json/json.h"
#include "xpath_functions/maps/map_builder.h"
#include "xpath_functions/sequence/arguments.h"

namespace morvane::xpath {

namespace {

// Copies the code into the context's error code, cut to fit its buffer, then fails with the
// message. The message goes through "%s", so a percent sign in it is printed as is.
Result* fail_code(XpathContext* ctx, const char* code, const char* message) noexcept {
    std::snprintf(ctx->error_code, sizeof ctx->error_code, "%s", code);
    return xpath_fail(ctx, "%s", message);
}

void json_escape(String& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                out.append(buf);
            } else {
                out.push_back(c);
            }
        }
    }
}

void quoted(String& out, std::string_view text) {
    out.push_back('"');
    json_escape(out, text);
    out.push_back('"');
}

// A map whose keys are exactly "1" to "n" in order.
bool is_array_map(std::string_view map) noexcept {
    // Each key is compared with the decimal text of the next expected index. Keys "1","2" pass,
    // while "1","3" or "01" fail. The loop ends when next stops returning 1, and only a clean end
    // (0) after at least one entry makes an array.
    MapEntryReader reader(map);
    std::string_view k, v;
    uint64_t expected = 1;
    int got = 0;
    while ((got = reader.next(&k, &v)) == 1) {
        char digits[24];
        const int len = std::snprintf(digits, sizeof digits, "%llu",
                                      static_cast<unsigned long long>(expected++));
        if (k != std::string_view(digits, static_cast<std::size_t>(len))) return false;
    }
    return got == 0 && expected > 1; // an empty map is an object
}

// Writes one scalar item text; false for NaN or an infinity.
bool write_scalar(String& out, std::string_view item) {
    // Typed items are told apart by their letter. A text without a letter is always quoted, so the
    // string "true" is written "\"true\"".
    const char letter = typed_letter(item);
    if (letter == 0) {
        // an untyped text is a string whatever it looks like: numbers, booleans and null
        // arrive as typed items
        quoted(out, item);
        return true;
    }
    const std::string_view lexical = typed_lexical(item);
    switch (letter) {
    case 'E': out.append("null"); return true;
    case 'B': out.append(lexical == "true" ? "true" : "false"); return true;
    case 'N':
    case 'O':
    case 'F':
    case 'D': {
        String copy(lexical);
        const double d = std::strtod(copy.c_str(), nullptr);
        // NaN and the infinities have no JSON form. The caller turns this false into SERE0020.
        if (!std::isfinite(d)) return false;
        // A lexical form already in the JSON number grammar is copied unchanged. Anything else is
        // rewritten from the parsed double, so ".5" becomes "0.5" and "1." becomes "1".
        if (std::string_view(json_value_type(lexical)) == "number") {
            out.append(lexical);
        } else {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.17g", d);
            out.append(buf);
        }
        return true;
    }
    case 'P':
        // A node reference that decodes is written as its quoted string value, or "" when that
        // value cannot be produced. One that does not decode is written as null.
        if (MorvaneNode* node = node_reference_decode(item)) {
            char* text = xpath_node_string_value(node);
            if (text) quoted(out, text);
            else out.append("\"\"");
            heap_free(text);
            return true;
        }
        out.append("null");
        return true;
    // Any other typed item is written as a JSON string of its lexical form.
    default: quoted(out, lexical); return true;
    }
}

// One open container: its entry reader, whether it closes with ']' or '}', and whether the next
// entry needs a comma before it.
struct Level {
    MapEntryReader reader;
    bool array;
    bool first;
};

// Writes a map text as an object or array, nested maps included; false on NaN or infinity.
bool write_map(String& out, std::string_view map) {
    // Nested maps are walked with a heap stack instead of recursion. Each nested map's opening
    // bracket is written when it is pushed, and its closing bracket when its reader runs out. On
    // false, `out` holds a partial text that the caller discards.
    Vector<Level> stack;
    const bool top_array = is_array_map(map);
    stack.push_back(Level{MapEntryReader(map), top_array, true});
    out.push_back(top_array ? '[' : '{');
    while (!stack.empty()) {
        // The reference is taken again on every pass, because push_back below can move the stack's
        // elements.
        Level& level = stack.back();
        std::string_view k, v;
        if (level.reader.next(&k, &v) != 1) {
            out.push_back(level.array ? ']' : '}');
            stack.pop_back();
            continue;
        }
        if (!level.first) out.push_back(',');
        level.first = false;
        // Array entries are written without their keys, since is_array_map has already checked the
        // keys are 1..n in order.
        if (!level.array) {
            quoted(out, k);
            out.push_back(':');
        }
        if (is_map_text(v)) {
            const bool arr = is_array_map(v);
            out.push_back(arr ? '[' : '{');
            stack.push_back(Level{MapEntryReader(v), arr, true});
        } else if (!write_scalar(out, v)) {
            return false;
        }
    }
    return true;
}

// One item's text for plain output: markup for elements and documents, else the string value.
bool append_item_text(String& out, const void* item, bool* atomic) {
    *atomic = false;
    // A pointer that is not an item contributes nothing and is not atomic.
    if (!is_item_pointer(item)) return true;
    const NodeKind kind = item_kind(item);
    // Strings and map texts are appended as they are stored. The 'E' item (the empty sequence)
    // appends nothing and is not atomic, so it adds no separating space. Other typed items append
    // their lexical form.
    if (kind == NodeKind::item) {
        *atomic = true;
        const auto* it = static_cast<const ItemNode*>(item);
        const std::string_view text(it->text, it->length);
        const char letter = item_letter(it); // 0 for a string, whatever its bytes
        if (letter == 0 || is_map_text(text)) out.append(text);
        else if (letter == 'E') *atomic = false;
        else out.append(typed_lexical(text));
        return true;
    }
    MorvaneElement* element = nullptr;
    if (kind == NodeKind::element) {
        element = const_cast<MorvaneElement*>(static_cast<const MorvaneElement*>(item));
    } else if (kind == NodeKind::document) {
        // A document is written as the markup of its root element. A document without a root
        // appends nothing.
        MorvaneDocument* doc = document_of_node(static_cast<const MorvaneNode*>(item));
        element = doc ? doc->root : nullptr;
        if (!element) return true;
    }
    if (element) {
        char* markup = morvane_element_serialize(element, nullptr);
        if (!markup) return false;
        out.append(markup);
        morvane_free_string(markup);
        return true;
    }
    // Other node kinds, such as text or attribute nodes, contribute their string value.
    char* text = xpath_node_string_value(item);
    if (!text) return false;
    out.append(text);
    heap_free(text);
    return true;
}

} // namespace

Result* fn_serialize(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    ResultGuard value(core_eval_arg(ctx, args ? args[0] : nullptr));
    if (!value) return nullptr;
    bool json = false;
    if (n >= 2) {
        ResultGuard options(core_eval_arg(ctx, args[1]));
        if (!options) return nullptr;
        bool out_of_memory = false;
        // Only the "method" option is read. Any value other than "json", or no value at all, gives
        // plain output.
        char* method = map_lookup(options.get(), "method", nullptr, &out_of_memory);
        if (out_of_memory) return xpath_fail(ctx, "Out of memory reading the output options");
        json = method && std::strcmp(method, "json") == 0;
        heap_free(method);
    }
    try {
        String out;
        const Result* r = value.get();
        if (json) {
            bool ok = true;
            if (r->type == ResultType::boolean) {
                out.append(r->boolean ? "true" : "false");
            } else if (r->type == ResultType::number) {
                if (!std::isfinite(r->number)) {
                    ok = false;
                } else {
                    TextGuard t(xpath_result_string_form(r));
                    if (!t) throw std::bad_alloc();
                    out.append(t.view());
                }
            } else if (r->type == ResultType::nodeset) {
                // The empty sequence is written as null.
                if (core_item_count(r) == 0) {
                    out.append("null");
                } else {
                    // A map result is written as an object or array. Otherwise the first item
                    // chooses the form: a typed item goes through write_scalar, and a string item
                    // or a node is quoted.
                    const std::string_view map = result_map_text(r);
                    if (is_map_text(map)) {
                        ok = write_map(out, map);
                    } else {
                        TextGuard t(result_value_text(r));
                        if (!t) throw std::bad_alloc();
                        const void* first = r->nodes->items[0];
                        if (is_item_pointer(first) && item_kind(first) == NodeKind::item) {
                            const auto* it = static_cast<const ItemNode*>(first);
                            if (it->form == ItemForm::typed)
                                ok = write_scalar(out, item_typed_text(it));
                            else
                                quoted(out, std::string_view(it->text, it->length));
                        } else {
                            quoted(out, t.view());
                        }
                    }
                }
            } else {
                // Strings and other result types are written through write_scalar. An untyped
                // string therefore comes out quoted.
                TextGuard t(xpath_result_string_form(r));
                if (!t) throw std::bad_alloc();
                ok = write_scalar(out, t.view());
            }
            if (!ok)
                return fail_code(ctx, "SERE0020", "serialize(): NaN or infinity in JSON output");
        } else if (r->type == ResultType::nodeset) {
            // Neighbouring atomic items are separated by one space, while nodes are joined
            // directly. For example, (1, 2, <a/>) gives "1 2<a/>". The check on `before` means
            // there is no space when nothing has been written yet, so ("", "x") gives "x".
            bool previous_atomic = false;
            const uint64_t count = r->nodes ? r->nodes->count : 0;
            for (uint64_t i = 0; i < count; ++i) {
                const std::size_t before = out.size();
                bool atomic = false;
                String piece;
                // A false from append_item_text means a copy failed. It is raised as bad_alloc so
                // the catch below reports out of memory.
                if (!append_item_text(piece, r->nodes->items[i], &atomic))
                    throw std::bad_alloc();
                if (atomic && previous_atomic && before > 0) out.push_back(' ');
                out.append(piece);
                previous_atomic = atomic;
            }
        } else {
            TextGuard t(xpath_result_string_form(r));
            if (!t) throw std::bad_alloc();
            out.append(t.view());
        }
        Result* res = xpath_result_string_copy(out);
        return res ? res : xpath_fail(ctx, "Out of memory in serialize()");
    } catch (const std::bad_alloc&) {
        return xpath_fail(ctx, "Out of memory in serialize()");
    }
}

} // namespace morvane::xpath

// json-to-xml and xml-to-json: JSON as the XML form of the functions namespace (a `map`
// element per object or array, children named by their value's kind and keyed by a `key`
// attribute), and such XML back to maps. Both walk nesting with heap stacks.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/dom/document.h"
#include "morvane.h"
#include "xpath/functions/core_support.h"
#include "xpath/values/typed_item.h"
#include "xpath_functions/documents/documents.h"
#include "xpath_functions/json/json.h"
#include "xpath_functions/sequence/arguments.h"

namespace morvane::xpath {

namespace {

constexpr std::string_view kFunctionsNamespace = "http://www.w3.org/2005/xpath-functions";

Result* fail_code(XpathContext* ctx, const char* code, const char* message) noexcept {
    std::snprintf(ctx->error_code, sizeof ctx->error_code, "%s", code);
    return xpath_fail(ctx, "%s", message);
}

// Escapes markup characters; bytes that cannot stand in XML text (control characters other
// than TAB, LF and CR) become U+FFFD. CR is written as a reference so it survives parsing.
void xml_escape(String& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        case '\r': out.append("&#13;"); break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
                out.append("\xEF\xBF\xBD");
            else
                out.push_back(c);
        }
    }
}

// The element name and content of a scalar item text.
void scalar_element(String& out, const char* key, std::string_view item) {
    const char letter = typed_letter(item);
    const char* name = "string";
    std::string_view content = item;
    if (letter == 'E') {
        name = "null";
        content = "null";
    } else if (letter == 'B') {
        name = "boolean";
        content = item.substr(2);
    } else if (letter == 'N' || letter == 'O' || letter == 'F' || letter == 'D') {
        name = "number";
        content = item.substr(2);
    } else if (letter != 0) {
        content = typed_lexical(item);
    }
    out.push_back('<');
    out.append(name);
    if (key) {
        out.append(" key=\"");
        xml_escape(out, key);
        out.push_back('"');
    }
    out.push_back('>');
    xml_escape(out, content);
    out.append("</");
    out.append(name);
    out.push_back('>');
}

void write_map_xml(String& out, std::string_view map) {
    Vector<MapEntryReader> stack;
    out.append("<map xmlns=\"");
    out.append(kFunctionsNamespace);
    out.append("\">");
    stack.push_back(MapEntryReader(map));
    String key;
    while (!stack.empty()) {
        std::string_view k, v;
        if (stack.back().next(&k, &v) != 1) {
            out.append("</map>");
            stack.pop_back();
            continue;
        }
        key.assign(k);
        if (is_map_text(v)) {
            out.append("<map key=\"");
            xml_escape(out, key);
            out.append("\">");
            stack.push_back(MapEntryReader(v));
        } else {
            scalar_element(out, key.c_str(), v);
        }
    }
}

// The item text a non-container child element stands for: typed by its name.
void child_value(MorvaneElement* child, String& out) {
    const std::string_view name(child->name);
    const char* text = morvane_element_text(child);
    const std::string_view t(text ? text : "");
    out.clear();
    if (name == "null") {
        out.push_back(kTypedMarker);
        out.push_back('E');
    } else if (name == "boolean" && (t == "true" || t == "false")) {
        out.push_back(kTypedMarker);
        out.append(t == "true" ? "Btrue" : "Bfalse");
    } else if (name == "number" && std::string_view(json_value_type(t)) == "number") {
        out.push_back(kTypedMarker);
        out.push_back('O');
        out.append(t);
    } else {
        string_item_text_append(out, t); // a string stays one, whatever its bytes
    }
}

MorvaneElement* next_element(MorvaneNode* node) noexcept {
    while (node && node->kind != NodeKind::element) node = node->next;
    return static_cast<MorvaneElement*>(node);
}

struct Open {
    MorvaneElement* next_child; // the next child element to visit
    String map;
    String key; // this level's key in its parent
};

// Nested map and array elements beyond this depth are refused: each level copies its inner
// map text into its parent, so the work grows with the square of the depth.
constexpr std::size_t kMaxDepth = 4096;

// The map text of an element's keyed children, nested maps and arrays included; false when
// they nest deeper than kMaxDepth.
bool element_map(MorvaneElement* element, String& out) {
    Vector<Open> stack;
    stack.push_back(Open{next_element(element->first_child), String(kMapPrefix), String()});
    String value;
    for (;;) {
        Open& top = stack.back();
        MorvaneElement* child = top.next_child;
        if (!child) {
            if (stack.size() == 1) {
                out = std::move(top.map);
                return true;
            }
            String done = std::move(top.map);
            String key = std::move(top.key);
            stack.pop_back();
            map_text_append(stack.back().map, key, done);
            continue;
        }
        top.next_child = next_element(child->next);
        const char* key = morvane_element_attribute(child, "key");
        if (!key) continue;
        const std::string_view name(child->name);
        if (name == "map" || name == "array") {
            if (stack.size() >= kMaxDepth) return false;
            stack.push_back(
                Open{next_element(child->first_child), String(kMapPrefix), String(key)});
            continue;
        }
        child_value(child, value);
        map_text_append(top.map, key, value);
    }
}

} // namespace

Result* fn_json_to_xml(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    ResultGuard arg(core_eval_arg(ctx, args ? args[0] : nullptr));
    if (!arg) return nullptr;
    if (core_item_count(arg.get()) == 0 && arg->type == ResultType::nodeset)
        return sequence_result_new();
    TextGuard text(result_value_text(arg.get()));
    if (!text) return xpath_fail(ctx, "Out of memory in json-to-xml()");
    try {
        String json;
        if (!json_read_map_text(text.view(), json))
            return fail_code(ctx, "FOJS0001", "json-to-xml(): invalid JSON");
        String xml;
        if (is_map_text(json)) {
            write_map_xml(xml, json);
        } else {
            String scalar;
            scalar_element(scalar, nullptr, json);
            // the top-level scalar carries the namespace like the map element does
            const std::size_t gt = scalar.find('>');
            xml.append(scalar.substr(0, gt));
            xml.append(" xmlns=\"");
            xml.append(kFunctionsNamespace);
            xml.append("\"");
            xml.append(scalar.substr(gt));
        }
        int status = 0;
        MorvaneDocument* doc = morvane_parse_string(xml.data(), xml.size(), &status);
        if (!doc) return xpath_fail(ctx, "json-to-xml(): cannot build the XML form");
        return context_keep_document(ctx, doc, false);
    } catch (const std::bad_alloc&) {
        return xpath_fail(ctx, "Out of memory in json-to-xml()");
    }
}

Result* fn_xml_to_json(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    ResultGuard arg(core_eval_arg(ctx, args ? args[0] : nullptr));
    if (!arg) return nullptr;
    Result* out = sequence_result_new();
    if (!out) return xpath_fail(ctx, "Out of memory in xml-to-json()");
    if (arg->type != ResultType::nodeset || !arg->nodes) return out;
    try {
        String map;
        for (uint64_t i = 0; i < arg->nodes->count; ++i) {
            const void* item = arg->nodes->items[i];
            if (!is_item_pointer(item)) continue;
            MorvaneElement* element = nullptr;
            if (item_kind(item) == NodeKind::element) {
                element = const_cast<MorvaneElement*>(static_cast<const MorvaneElement*>(item));
            } else if (item_kind(item) == NodeKind::document) {
                MorvaneDocument* doc = document_of_node(static_cast<const MorvaneNode*>(item));
                element = doc ? doc->root : nullptr;
            }
            if (!element) continue;
            if (!element_map(element, map)) {
                xpath_result_free(out);
                return fail_code(ctx, "FOJS0006", "xml-to-json(): maps nested too deep");
            }
            const uint64_t before = core_item_count(out);
            sequence_append_text(out, map.c_str());
            if (core_item_count(out) == before) throw std::bad_alloc();
        }
    } catch (const std::bad_alloc&) {
        xpath_result_free(out);
        return xpath_fail(ctx, "Out of memory in xml-to-json()");
    }
    return out;
}

} // namespace morvane::xpath

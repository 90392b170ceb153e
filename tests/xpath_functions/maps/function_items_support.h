// Shared by the map and function-item tests: expressions evaluated with variables that hold
// map texts, array texts and function items (the map and function literals of the grammar are
// evaluated elsewhere), and results printed item by item.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "../function_test_support.h"
#include "xpath/eval/bindings.h"
#include "xpath/eval/function_items.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"

namespace fn_test {

namespace mx = morvane::xpath;

// A map text from (key, value) pairs, values stored as given.
inline std::string map_text(std::initializer_list<std::pair<std::string, std::string>> entries) {
    morvane::String m(mx::kMapPrefix);
    for (const auto& [k, v] : entries) mx::map_text_append(m, k, v);
    return std::string(m.data(), m.size());
}

// An array text from its members.
inline std::string array_text(const std::vector<std::string>& members) {
    morvane::String m(mx::kMapPrefix);
    for (std::size_t i = 0; i < members.size(); ++i)
        mx::map_text_append(m, std::to_string(i + 1), members[i]);
    return std::string(m.data(), m.size());
}

// A one-item set holding the item of an item text as the engine writes it (typed texts bind
// typed items); NULL without memory.
inline mx::NodeSet* item_set(std::string_view text) {
    mx::ItemNode* item = mx::xpath_item_from_text(text);
    mx::NodeSet* set = item ? mx::binding_set_of_item(item) : nullptr;
    if (item) mx::xpath_record_free(item);
    return set;
}

inline std::string typed_number(const std::string& digits) {
    std::string t("\x03N", 2);
    t.append(digits);
    return t;
}

class FunctionItemTest : public ContextTest {
protected:
    void SetUp() override { open("<r><i k=\"1\">a</i><i k=\"2\">b</i></r>"); }

    // The item text of an inline function written in the grammar, e.g. "function($x){$x}".
    std::string inline_function(const std::string& text) {
        mx::XpathAstNode* t = parse(text);
        morvane::String item;
        EXPECT_TRUE(mx::function_item_text(t, item)) << text;
        return std::string(item.data(), item.size());
    }

    // Evaluates `expr` with the given variables (each a one-item sequence holding the item of the
    // item text) and
    // prints the result: items joined by ", ", "()" when empty, "error: message [code]".
    std::string eval(const std::string& expr,
                     std::initializer_list<std::pair<std::string, std::string>> vars = {}) {
        mx::XpathAstNode* tree = parse(expr);
        if (!tree) return "parse error";
        mx::VariableScope scope(&ctx_);
        for (const auto& [name, text] : vars) {
            EXPECT_TRUE(scope.bind(name.c_str(), item_set(text)));
        }
        ctx_.message[0] = '\0';
        ctx_.error_code[0] = '\0';
        mx::Result* r = mx::xpath_eval_node(&ctx_, tree);
        scope.close();
        if (!r) {
            std::string out = std::string("error: ") + ctx_.message;
            if (ctx_.error_code[0]) out += std::string(" [") + ctx_.error_code + "]";
            return out;
        }
        std::string out = print(r);
        mx::xpath_result_free(r);
        return out;
    }

    static std::string print_item(const void* it) {
        if (mx::is_item_pointer(it) && mx::item_kind(it) == morvane::NodeKind::item) {
            const auto* item = static_cast<const mx::ItemNode*>(it);
            const std::string t(item->text ? item->text : "", item->length);
            if (mx::is_map_text(t)) {
                std::string out = "{";
                mx::MapEntryReader reader(t);
                std::string_view k, v;
                bool first = true;
                while (reader.next(&k, &v) == 1) {
                    if (!first) out.push_back(',');
                    out.append(k);
                    out.push_back(':');
                    out.append(printable(std::string(v)));
                    first = false;
                }
                return out + "}";
            }
            return printable(t);
        }
        if (mx::is_item_pointer(it) && mx::item_kind(it) == morvane::NodeKind::element) {
            char* s = mx::xpath_node_string_value(it);
            std::string out = std::string("<") + (s ? s : "") + ">";
            morvane::heap_free(s);
            return out;
        }
        char* s = mx::xpath_node_string_value(it);
        std::string out = s ? s : "";
        morvane::heap_free(s);
        return out;
    }

    // A typed text as its lexical part, function items by kind.
    static std::string printable(const std::string& t) {
        if (mx::is_function_item(t)) return "function";
        if (mx::is_function_reference(t)) return "ref:" + t.substr(3);
        if (mx::is_map_text(t)) return "{...}";
        if (t.size() >= 2 && t[0] == '\x03') return t.substr(2);
        return t;
    }

    static std::string print(const mx::Result* r) {
        switch (r->type) {
        case mx::ResultType::boolean: return r->boolean ? "true" : "false";
        case mx::ResultType::string: return r->string ? r->string : "";
        case mx::ResultType::number: {
            char* s = mx::xpath_result_to_string(r);
            std::string out = s ? s : "";
            morvane::heap_free(s);
            return out;
        }
        default: break;
        }
        if (!r->nodes || r->nodes->count == 0) return "()";
        std::string out;
        for (uint64_t i = 0; i < r->nodes->count; ++i)
            out += (i ? ", " : "") + print_item(r->nodes->items[i]);
        return out;
    }
};

} // namespace fn_test

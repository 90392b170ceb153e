// deep-equal (XPath 3.1 section 14.2.1): each argument becomes a list of comparable values,
// compared pairwise. Nodes compare structurally and never equal an atomic value; trees are
// walked in lockstep without recursion, and nested maps through a work list, so neither deep
// documents nor deeply nested maps reach the stack. Every comparison answers 1 (equal), 0 (not
// equal) or -1 (memory ran out).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/namespaces.h"
#include "core/dom/navigation.h"
#include "core/runtime/thread_state.h"
#include "parse/xml/tree_parser.h"
#include "xpath/eval/order.h"
#include "xpath/functions/core_functions.h"
#include "xpath/functions/core_support.h"
#include "xpath/functions/deep_equal.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"

namespace morvane::xpath {

namespace {

enum class ValueKind { node, number, string, boolean, attribute_item };

// One comparable value; its text points into an item, a node or `owned`.
struct DeepValue {
    ValueKind kind = ValueKind::string;
    double number = 0;
    char* owned = nullptr;
    std::string_view text;
    const void* node = nullptr;
    const char* type_name = nullptr;
    bool plain = false; // a string item: its bytes are never read as a map
};

class DeepValues {
public:
    DeepValues() = default;
    ~DeepValues() {
        for (DeepValue& v : values) heap_free(v.owned);
    }
    DeepValues(const DeepValues&) = delete;
    DeepValues& operator=(const DeepValues&) = delete;
    Vector<DeepValue> values;
};

constexpr const char* kStringLikeTypes[] = {
    "xs:string",           "xs:anyURI",   "xs:untypedAtomic", "xs:NCName", "xs:Name",  "xs:token",
    "xs:normalizedString", "xs:language", "xs:NMTOKEN",       "xs:ID",     "xs:IDREF", "xs:ENTITY"};

bool string_like(const char* type) noexcept {
    if (!type) return true;
    for (const char* t : kStringLikeTypes)
        if (std::strcmp(t, type) == 0) return true;
    return false;
}

// The value an item text stands for (the text stays borrowed).
DeepValue value_of_item_text(std::string_view t) noexcept {
    DeepValue v;
    v.text = t;
    switch (typed_letter(t)) {
    case kStringLetter: // a string that begins with the marker
        v.text = t.substr(2);
        v.plain = true;
        break;
    case 'A':
        v.kind = ValueKind::attribute_item;
        break;
    case 'B':
        v.kind = ValueKind::boolean;
        v.number = t.size() > 2 && t[2] == 't' ? 1 : 0;
        break;
    case 'D':
        v.kind = ValueKind::number;
        v.number = xpath_parse_number(t.substr(2));
        v.type_name = "xs:decimal";
        break;
    case 'N':
    case 'O':
        v.kind = ValueKind::number;
        v.number = xpath_parse_number(t.substr(2));
        break;
    case 'F':
        if (is_function_item(t) || is_function_reference(t)) break;
        v.kind = ValueKind::number;
        v.number = xpath_parse_number(t.substr(2));
        v.type_name = "xs:float";
        break;
    case 'P':
        // a node reference is the node it names, while that node lives
        if (MorvaneNode* n = node_reference_decode(t)) {
            v.kind = ValueKind::node;
            v.node = n;
        }
        break;
    default:
        break;
    }
    return v;
}

// ---- Nodes ----------------------------------------------------------------------------------

bool text_like(NodeKind k) noexcept {
    return k == NodeKind::text || k == NodeKind::cdata;
}

std::string_view leaf_bytes(const MorvaneNode* n) noexcept {
    if (n->kind == NodeKind::text) return text_node_bytes(n);
    const auto* l = static_cast<const TextLeafNode*>(n);
    return l->text ? std::string_view(l->text, l->length) : std::string_view();
}

std::string_view after_colon(std::string_view name) noexcept {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view or_empty(const char* s) noexcept {
    return s ? std::string_view(s) : std::string_view();
}

// The node after a run of adjacent text and CDATA siblings starting at n.
const MorvaneNode* after_run(const MorvaneNode* n) noexcept {
    while (n && text_like(n->kind)) n = n->next;
    return n;
}

bool run_empty(const MorvaneNode* n) noexcept {
    for (; n && text_like(n->kind); n = n->next)
        if (!leaf_bytes(n).empty()) return false;
    return true;
}

// The first child from n on that takes part in a comparison: comments and processing
// instructions are left out, adjacent text and CDATA siblings are one text, empty texts none.
const MorvaneNode* unit_at(const MorvaneNode* n) noexcept {
    while (n) {
        if (n->kind == NodeKind::comment || n->kind == NodeKind::pi) {
            n = n->next;
        } else if (text_like(n->kind)) {
            if (!run_empty(n)) return n;
            n = after_run(n);
        } else {
            return n;
        }
    }
    return nullptr;
}

const MorvaneNode* unit_after(const MorvaneNode* u) noexcept {
    return unit_at(text_like(u->kind) ? after_run(u) : u->next);
}

// Two runs of text compared as the texts they join to.
bool runs_equal(const MorvaneNode* a, const MorvaneNode* b) noexcept {
    std::string_view x, y;
    for (;;) {
        while (x.empty() && a && text_like(a->kind)) {
            x = leaf_bytes(a);
            a = a->next;
        }
        while (y.empty() && b && text_like(b->kind)) {
            y = leaf_bytes(b);
            b = b->next;
        }
        if (x.empty() || y.empty()) return x.empty() && y.empty();
        const std::size_t n = std::min(x.size(), y.size());
        if (std::memcmp(x.data(), y.data(), n) != 0) return false;
        x.remove_prefix(n);
        y.remove_prefix(n);
    }
}

// One attribute by expanded name: the namespace URI ("" for none) and the local part (the
// whole name when its prefix is unbound).
struct AttrKey {
    std::string_view uri;
    std::string_view local;
    MorvaneAttribute* attr;
};

AttrKey attr_key(MorvaneAttribute* a) noexcept {
    const std::string_view name = or_empty(a->name);
    const char* uri = attribute_namespace_uri(a);
    if (name.find(':') != std::string_view::npos && !uri) return AttrKey{{}, name, a};
    return AttrKey{or_empty(uri), after_colon(name), a};
}

bool attr_key_less(const AttrKey& x, const AttrKey& y) noexcept {
    return x.uri != y.uri ? x.uri < y.uri : x.local < y.local;
}

// The attributes of an element (namespace declarations are not attributes).
void collect_attributes(const MorvaneElement* e, Vector<AttrKey>* out) {
    uint32_t left = e->attribute_count;
    for (MorvaneAttribute* a = e->first_attribute; a && left; a = a->next, --left) {
        if (!a->name || is_xmlns_attribute_name(a->name)) continue;
        out->push_back(attr_key(a));
    }
}

std::string_view element_uri(const MorvaneElement* e) noexcept {
    return or_empty(element_namespace_uri(const_cast<MorvaneElement*>(e)));
}

// Equal expanded names (namespace URI and local name).
bool element_names_equal(const MorvaneElement* a, const MorvaneElement* b) noexcept {
    return after_colon(or_empty(a->name)) == after_colon(or_empty(b->name)) &&
           element_uri(a) == element_uri(b);
}

int node_pair_equal(const MorvaneNode* a, const MorvaneNode* b) noexcept;

} // namespace

// Same attributes by expanded name, each with the same value, in any order.
int element_attributes_equal(const MorvaneElement* a, const MorvaneElement* b) noexcept {
    auto count = [](const MorvaneElement* e) {
        std::size_t n = 0;
        uint32_t left = e->attribute_count;
        for (MorvaneAttribute* at = e->first_attribute; at && left; at = at->next, --left)
            if (at->name && !is_xmlns_attribute_name(at->name)) ++n;
        return n;
    };
    const std::size_t n = count(a);
    if (n != count(b)) return 0;
    if (n <= 8) {
        // few attributes: each looked up on the other side, nothing allocated
        uint32_t left = a->attribute_count;
        for (MorvaneAttribute* x = a->first_attribute; x && left; x = x->next, --left) {
            if (!x->name || is_xmlns_attribute_name(x->name)) continue;
            const AttrKey k = attr_key(x);
            MorvaneAttribute* match = nullptr;
            uint32_t right = b->attribute_count;
            for (MorvaneAttribute* y = b->first_attribute; y && right && !match;
                 y = y->next, --right) {
                if (!y->name || is_xmlns_attribute_name(y->name)) continue;
                const AttrKey m = attr_key(y);
                if (m.uri == k.uri && m.local == k.local) match = y;
            }
            if (!match) return 0;
            if (std::strcmp(attribute_read_value(x), attribute_read_value(match)) != 0) return 0;
        }
        return 1;
    }
    try {
        Vector<AttrKey> x, y;
        x.reserve(n);
        y.reserve(n);
        collect_attributes(a, &x);
        collect_attributes(b, &y);
        std::sort(x.begin(), x.end(), attr_key_less);
        std::sort(y.begin(), y.end(), attr_key_less);
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (x[i].uri != y[i].uri || x[i].local != y[i].local) return 0;
            if (std::strcmp(attribute_read_value(x[i].attr), attribute_read_value(y[i].attr)) != 0)
                return 0;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

namespace {

// Compares two children (or two roots) without looking below them.
int node_pair_equal(const MorvaneNode* a, const MorvaneNode* b) noexcept {
    const NodeKind ka = text_like(a->kind) ? NodeKind::text : a->kind;
    const NodeKind kb = text_like(b->kind) ? NodeKind::text : b->kind;
    if (ka != kb) return 0;
    switch (ka) {
    case NodeKind::element: {
        const auto* x = static_cast<const MorvaneElement*>(a);
        const auto* y = static_cast<const MorvaneElement*>(b);
        if (!element_names_equal(x, y)) return 0;
        return element_attributes_equal(x, y);
    }
    case NodeKind::text:
        return runs_equal(a, b) ? 1 : 0;
    case NodeKind::entity_ref:
        return leaf_bytes(a) == leaf_bytes(b) ? 1 : 0;
    case NodeKind::document:
        return 1;
    default:
        return a == b ? 1 : 0;
    }
}

const MorvaneNode* up(const MorvaneNode* n, const MorvaneNode* top) noexcept {
    return n->parent ? n->parent : top;
}

// The children of two elements or document nodes, walked in lockstep in document order.
int subtrees_equal(const MorvaneNode* a, const MorvaneNode* b) noexcept {
    const MorvaneNode* pa = a;
    const MorvaneNode* pb = b;
    const MorvaneNode* ca = unit_at(child_list_first(a));
    const MorvaneNode* cb = unit_at(child_list_first(b));
    for (;;) {
        if (!ca || !cb) {
            if (ca || cb) return 0; // one side has children left over
            if (pa == a) return 1;
            ca = unit_at(pa->next);
            cb = unit_at(pb->next);
            pa = up(pa, a);
            pb = up(pb, b);
            continue;
        }
        const int same = node_pair_equal(ca, cb);
        if (same != 1) return same;
        if (ca->kind == NodeKind::element) {
            pa = ca;
            pb = cb;
            ca = unit_at(child_list_first(pa));
            cb = unit_at(child_list_first(pb));
            continue;
        }
        ca = unit_after(ca);
        cb = unit_after(cb);
    }
}

} // namespace

int node_deep_equal(const void* a, const void* b) noexcept {
    if (a == b) return 1;
    if (!a || !b || !is_item_pointer(a) || !is_item_pointer(b)) return 0;
    if (xpath_same_node(a, b)) return 1;
    const NodeKind ka = item_kind(a) == NodeKind::cdata ? NodeKind::text : item_kind(a);
    const NodeKind kb = item_kind(b) == NodeKind::cdata ? NodeKind::text : item_kind(b);
    if (ka != kb) return 0;
    const auto* x = static_cast<const MorvaneNode*>(a);
    const auto* y = static_cast<const MorvaneNode*>(b);
    switch (ka) {
    case NodeKind::element:
    case NodeKind::document: {
        const int same = node_pair_equal(x, y);
        return same == 1 ? subtrees_equal(x, y) : same;
    }
    case NodeKind::text:
        return leaf_bytes(x) == leaf_bytes(y) ? 1 : 0;
    case NodeKind::comment:
    case NodeKind::entity_ref:
        return leaf_bytes(x) == leaf_bytes(y) ? 1 : 0;
    case NodeKind::pi: {
        const auto* p = static_cast<const PiNode*>(a);
        const auto* q = static_cast<const PiNode*>(b);
        return or_empty(p->target) == or_empty(q->target) && or_empty(p->data) == or_empty(q->data)
                   ? 1
                   : 0;
    }
    case NodeKind::attribute: {
        const auto* p = static_cast<const AttributePseudoNode*>(a);
        const auto* q = static_cast<const AttributePseudoNode*>(b);
        return after_colon(or_empty(p->name)) == after_colon(or_empty(q->name)) &&
                       or_empty(p->namespace_uri) == or_empty(q->namespace_uri) &&
                       or_empty(p->value) == or_empty(q->value)
                   ? 1
                   : 0;
    }
    case NodeKind::namespace_: {
        const auto* p = static_cast<const NamespacePseudoNode*>(a);
        const auto* q = static_cast<const NamespacePseudoNode*>(b);
        return or_empty(p->prefix) == or_empty(q->prefix) && or_empty(p->uri) == or_empty(q->uri)
                   ? 1
                   : 0;
    }
    default:
        return 0; // doctypes, items: only the same node
    }
}

namespace {

// One markup text as a document; *memory tells a failure for lack of memory from a text that
// is no XML. The thread's last error is left as it was: a text that does not parse is an
// answer here, not a failure.
MorvaneDocument* parse_markup(const char* text, std::size_t length, bool* memory) noexcept {
    ThreadState& ts = thread_state();
    const uint64_t errors = ts.error_count;
    char saved[sizeof ts.error_message];
    std::memcpy(saved, ts.error_message, sizeof saved);
    const int32_t line = ts.error_line, column = ts.error_column;
    MorvaneDocument* doc = parse::tree_parse_document(text, length, parse::TreeParseOptions{});
    // the parser records every parse error, and no memory failure
    if (!doc && ts.error_count == errors) *memory = true;
    std::memcpy(ts.error_message, saved, sizeof saved);
    ts.error_line = line;
    ts.error_column = column;
    return doc;
}

} // namespace

int deep_equal_xml_texts(const char* a, std::size_t alen, const char* b,
                         std::size_t blen) noexcept {
    bool memory = false;
    MorvaneDocument* x = parse_markup(a, alen, &memory);
    MorvaneDocument* y = x ? parse_markup(b, blen, &memory) : nullptr;
    int out = 0;
    if (memory)
        out = -1;
    else if (x && y && x->root && y->root)
        out = node_deep_equal(x->root, y->root);
    morvane_document_free(x);
    morvane_document_free(y);
    return out;
}

namespace {

// The last step of every text comparison: equal bytes, or two texts of markup that parse to
// equal trees.
int texts_equal(std::string_view a, std::string_view b) noexcept {
    if (a == b) return 1;
    if (!a.empty() && !b.empty() && a[0] == '<' && b[0] == '<')
        return deep_equal_xml_texts(a.data(), a.size(), b.data(), b.size());
    return 0;
}

int compare_atomic(const DeepValue& a, const DeepValue& b) noexcept;

} // namespace

// Same entries, in any order (a map's keys are unique); values that are maps themselves are
// compared through the work list.
int map_items_equal(std::string_view a, std::string_view b) noexcept {
    try {
        struct Pair {
            std::string_view a, b;
        };
        Vector<Pair> work;
        work.push_back(Pair{a, b});
        HashMap<std::string_view, std::string_view> index;
        while (!work.empty()) {
            const Pair p = work.back();
            work.pop_back();
            index.clear();
            MapEntryReader rb(p.b);
            std::string_view key, value;
            int step;
            while ((step = rb.next(&key, &value)) == 1)
                if (!index.emplace(key, value).second) return 0; // a key twice: malformed
            if (step < 0) return 0;
            MapEntryReader ra(p.a);
            std::size_t seen = 0;
            while ((step = ra.next(&key, &value)) == 1) {
                ++seen;
                auto it = index.find(key);
                if (it == index.end()) return 0;
                const std::string_view other = it->second;
                if (is_map_text(value) && is_map_text(other)) {
                    work.push_back(Pair{value, other});
                    continue;
                }
                const int same =
                    compare_atomic(value_of_item_text(value), value_of_item_text(other));
                if (same != 1) return same;
            }
            if (step < 0 || seen != index.size()) return 0;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

namespace {

// Two values of which neither holds a map to walk further (maps compare whole here).
int compare_atomic(const DeepValue& a, const DeepValue& b) noexcept {
    if (a.kind != b.kind) return 0; // a node never equals an atomic value
    switch (a.kind) {
    case ValueKind::node:
        return node_deep_equal(a.node, b.node);
    case ValueKind::number: {
        if (std::isnan(a.number) || std::isnan(b.number))
            return std::isnan(a.number) && std::isnan(b.number) ? 1 : 0;
        double x = a.number, y = b.number;
        const bool fa = a.type_name && std::strcmp(a.type_name, "xs:float") == 0;
        const bool fb = b.type_name && std::strcmp(b.type_name, "xs:float") == 0;
        const bool da = a.type_name && std::strcmp(a.type_name, "xs:decimal") == 0;
        const bool db = b.type_name && std::strcmp(b.type_name, "xs:decimal") == 0;
        if (fa && db) y = static_cast<double>(static_cast<float>(y));
        if (fb && da) x = static_cast<double>(static_cast<float>(x));
        return x == y ? 1 : 0;
    }
    case ValueKind::boolean:
        return a.number == b.number ? 1 : 0;
    case ValueKind::attribute_item: {
        const std::size_t pa = a.text.find('\x01'), pb = b.text.find('\x01');
        if (pa == std::string_view::npos || pb == std::string_view::npos) return 0;
        if (a.text.substr(2, pa - 2) != b.text.substr(2, pb - 2)) return 0;
        return texts_equal(a.text.substr(pa + 1), b.text.substr(pb + 1));
    }
    case ValueKind::string: {
        const bool la = string_like(a.type_name), lb = string_like(b.type_name);
        if (la && lb) {
            if (!a.plain && !b.plain && is_map_text(a.text) && is_map_text(b.text))
                return map_items_equal(a.text, b.text);
            return texts_equal(a.text, b.text);
        }
        if (!la && !lb)
            return std::strcmp(a.type_name, b.type_name) == 0 && a.text == b.text ? 1 : 0;
        return 0;
    }
    }
    return 0;
}

int deep_equal_compare_values(const DeepValue& a, const DeepValue& b) noexcept {
    return compare_atomic(a, b);
}

// The values of one argument; false when memory ran out.
bool deep_equal_values_from_result(const Result* r, DeepValues* out) noexcept {
    try {
        if (r->type == ResultType::nodeset) {
            const uint64_t count = core_item_count(r);
            out->values.reserve(count);
            for (uint64_t i = 0; i < count; ++i) {
                const void* item = r->nodes->items[i];
                if (!is_item_pointer(item)) continue;
                if (item_kind(item) == NodeKind::item) {
                    const auto* it = static_cast<const ItemNode*>(item);
                    if (it->form == ItemForm::typed) {
                        out->values.push_back(value_of_item_text(item_typed_text(it)));
                    } else {
                        DeepValue v; // a string, whatever its bytes
                        v.text =
                            it->text ? std::string_view(it->text, it->length) : std::string_view();
                        v.plain = true;
                        out->values.push_back(v);
                    }
                } else {
                    DeepValue v;
                    v.kind = ValueKind::node;
                    v.node = item;
                    out->values.push_back(v);
                }
            }
            return true;
        }
        DeepValue v;
        v.type_name = r->type_name;
        switch (r->type) {
        case ResultType::number:
            v.kind = ValueKind::number;
            v.number = r->number;
            break;
        case ResultType::boolean:
            v.kind = ValueKind::boolean;
            v.number = r->boolean ? 1 : 0;
            break;
        default:
            v.kind = ValueKind::string;
            v.text = r->string ? std::string_view(r->string) : std::string_view();
            break;
        }
        out->values.push_back(v);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace

Result* fn_deep_equal(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    if (n != 2 && n != 3)
        return xpath_fail(ctx, "deep-equal() requires 2 or 3 arguments, got %zu",
                          static_cast<std::size_t>(n));
    if (n == 3) {
        // every collation is accepted; texts compare by code points
        TextGuard collation(core_arg_text(ctx, args[2], "deep-equal"));
        if (!collation) return nullptr;
    }
    ResultGuard first(core_eval_arg(ctx, args[0]));
    if (!first) return nullptr;
    ResultGuard second(core_eval_arg(ctx, args[1]));
    if (!second) return nullptr;
    DeepValues x, y;
    if (!deep_equal_values_from_result(first.get(), &x) ||
        !deep_equal_values_from_result(second.get(), &y))
        return core_out_of_memory(ctx, "deep-equal");
    int same = x.values.size() == y.values.size() ? 1 : 0;
    for (std::size_t i = 0; same == 1 && i < x.values.size(); ++i)
        same = deep_equal_compare_values(x.values[i], y.values[i]);
    if (same < 0) return core_out_of_memory(ctx, "deep-equal");
    Result* r = xpath_result_boolean(same == 1);
    return r ? r : core_out_of_memory(ctx, "deep-equal");
}

} // namespace morvane::xpath

// Exported result accessors, and the variable, namespace and function calls.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/dom/document.h"
#include "core/runtime/capi_edge.h"
#include "core/runtime/heap.h"
#include "xpath/functions/function_table.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"

using namespace morvane;
using namespace morvane::xpath;

namespace {

// Only a node-set result has items. A NULL result, a missing node list, an index past the count or
// a slot that is_item_pointer rejects all give NULL, so every accessor below can pass its result
// straight on.
void* item_at(const Result* r, size_t index) noexcept {
    if (!r || r->type != ResultType::nodeset || !r->nodes || index >= r->nodes->count)
        return nullptr;
    void* it = r->nodes->items[index];
    return is_item_pointer(it) ? it : nullptr;
}

// Public kind codes: 0 element, 1 attribute, 2 text, CDATA or an item value, and 3 for NULL and
// for every other kind, such as comments, PIs, namespaces and documents.
int public_kind(const void* it) noexcept {
    if (!it) return 3;
    switch (item_kind(it)) {
    case NodeKind::element: return 0;
    case NodeKind::attribute: return 1;
    case NodeKind::text:
    case NodeKind::cdata:
    case NodeKind::item: return 2;
    default: return 3;
    }
}

// Answers a borrowed pointer: into the node, into the item's stored display text, or to a static
// literal. The caller never frees it. Element and document nodes give NULL here.
const char* item_value(const void* it) noexcept {
    if (!it) return nullptr;
    switch (item_kind(it)) {
    case NodeKind::text: {
        const char* c = text_content(static_cast<const TextNode*>(it));
        // A text node with no content reads as the empty string, not NULL.
        return c ? c : "";
    }
    case NodeKind::comment:
    case NodeKind::cdata: return static_cast<const TextLeafNode*>(it)->text;
    case NodeKind::pi: return static_cast<const PiNode*>(it)->data;
    case NodeKind::attribute: return static_cast<const AttributePseudoNode*>(it)->value;
    case NodeKind::namespace_: return static_cast<const NamespacePseudoNode*>(it)->uri;
    case NodeKind::item: {
        const auto* n = static_cast<const ItemNode*>(it);
        if (!n->text) return nullptr;
        // Items that are not in the typed form are plain strings and return their stored bytes.
        if (n->form != ItemForm::typed) return n->text; // a string: its bytes
        if (is_map_text(item_typed_text(n)) || is_function_item(item_typed_text(n)) ||
            is_function_reference(item_typed_text(n))) {
            // a map, an array or a function item reads in the adaptive form, made once and kept
            // with the item
            auto* writable = const_cast<ItemNode*>(n);
            // The display text is built on the first read and stored in the item, so later reads
            // return the same pointer. The const_cast is needed because the accessor receives a
            // const item.
            if (!writable->display) writable->display = adaptive_item_text(item_typed_text(n));
            return writable->display;
        }
        if (item_letter(n) == kQNameLetter) {
            // the lexical form without the namespace the item carries after it
            auto* writable = const_cast<ItemNode*>(n);
            if (!writable->display)
                writable->display = heap_strdup(typed_lexical(item_typed_text(n)));
            return writable->display;
        }
        // When the value view starts at the stored text, that text is returned whole. An empty
        // view returns a literal "" rather than a pointer into the item.
        const std::string_view v = item_text_value(std::string_view(n->text, n->length));
        if (v.data() == n->text || v.empty()) return v.empty() ? "" : n->text;
        // views inside the text end at its NUL, so they can be handed out as they are
        if (v == "true" || v == "false") return v == "true" ? "true" : "false";
        return v.data();
    }
    default: return nullptr;
    }
}

// The element's name as written, prefix included. The element keeps its prefix and local name
// apart, so a prefixed name is joined once into the document's arena (the intern table hands
// the same copy back when the document interns). NULL when memory runs out.
const char* element_qualified_name(const MorvaneElement* e) noexcept {
    // Without a prefix, the stored local name is returned as it is, and the arena is not touched.
    if (!element_prefix(e) || !e->name) return e->name;
    const std::size_t plen = std::strlen(element_prefix(e));
    const std::size_t llen = std::strlen(e->name);
    // With no arena there is nowhere to keep the joined name, so the answer is NULL.
    if (!e->doc || !e->doc->arena) return nullptr;
    // Joined names of up to 256 bytes use the stack buffer, and longer ones use a temporary heap
    // block that is freed after interning. For example, prefix "x" and name "item" need 1+4+1 = 6
    // bytes for "x:item".
    char small[256];
    char* buf = plen + llen + 1 <= sizeof small
                    ? small
                    : static_cast<char*>(heap_alloc(plen + llen + 1));
    if (!buf) return nullptr;
    std::memcpy(buf, element_prefix(e), plen);
    buf[plen] = ':';
    std::memcpy(buf + plen + 1, e->name, llen);
    // intern receives the length explicitly, so buf is never given a terminating NUL.
    const char* out = e->doc->arena->intern(buf, plen + llen + 1);
    if (buf != small) heap_free(buf);
    return out;
}

// A copy with malloc, as morvane_free_string expects.
char* malloc_copy(std::string_view s) noexcept {
    // An empty view still yields a one-byte "" allocation. The memcpy is skipped for it because an
    // empty view's data pointer may be null.
    auto* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (!out) return nullptr;
    if (!s.empty()) std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return out;
}

// Moves a heap string into malloc memory. The heap original is freed even when the malloc copy
// fails, so the caller never frees s itself.
char* malloc_from_heap(char* s) noexcept {
    if (!s) return nullptr;
    char* out = malloc_copy(s);
    heap_free(s);
    return out;
}

} // namespace

namespace {

// Shared by the typed setters. A name already in the set must keep its type, and its value is then
// reassigned in place; otherwise a new entry of the requested type is added. The answer is 0, or
// the code edge_status recorded.
template <class Assign>
int set_variable(MorvaneXpathVariableSet* set, const char* name, ValueType type, const char* call,
                 Assign assign) noexcept {
    if (!set || !name) return edge_status(Status::null_argument, call, "NULL set or name");
    if (!*name) return edge_status(Status::no_memory, call, "empty variable name");
    XpathVariable* existing = xpath_variable_set_find(set, name);
    if (existing && existing->value.type != type)
        return edge_status(Status::no_memory, call, "a variable of that name has another type");
    XpathVariable* v = existing ? existing : xpath_variable_set_put(set, name, type);
    // A failure from either adding the entry or assigning the value is recorded as no_memory under
    // the call's name.
    if (!v || !assign(v)) return edge_status(Status::no_memory, call);
    return 0;
}

} // namespace

extern "C" {

MORVANE_API void morvane_xpath_result_free(MorvaneXpathResult* result) {
    xpath_result_free(result);
}

// Public type codes: 0 node-set, 1 boolean, 2 number, 3 NULL or any other type (strings included),
// and 4 a one-item node-set whose typed text begins with the marker, then 'F', then 'N' or 'R'.
MORVANE_API int morvane_xpath_result_type(const MorvaneXpathResult* r) {
    if (!r) return 3;
    switch (r->type) {
    case ResultType::boolean: return 1;
    case ResultType::number: return 2;
    case ResultType::nodeset: {
        if (r->nodes && r->nodes->count == 1) {
            const void* it = item_at(r, 0);
            if (it && item_kind(it) == NodeKind::item) {
                const std::string_view t = item_typed_text(static_cast<const ItemNode*>(it));
                if (t.size() >= 3 && t[0] == kTypedMarker && t[1] == 'F' &&
                    (t[2] == 'N' || t[2] == 'R'))
                    return 4;
            }
        }
        return 0;
    }
    default: return 3;
    }
}

MORVANE_API size_t morvane_xpath_result_count(const MorvaneXpathResult* r) {
    return r && r->type == ResultType::nodeset && r->nodes ? r->nodes->count : 0;
}

MORVANE_API MorvaneElement* morvane_xpath_result_get(const MorvaneXpathResult* r, size_t index) {
    void* it = item_at(r, index);
    return it && item_kind(it) == NodeKind::element ? static_cast<MorvaneElement*>(it) : nullptr;
}

// Copies only element items and skips the others, so out is filled densely and its positions need
// not match result indexes. Answers how many were written, never more than capacity.
MORVANE_API size_t morvane_xpath_result_get_nodes(const MorvaneXpathResult* r,
                                                  MorvaneElement** out, size_t capacity) {
    if (!r || !out || !capacity) return 0;
    size_t n = 0;
    for (size_t i = 0; n < capacity && i < morvane_xpath_result_count(r); ++i)
        if (MorvaneElement* e = morvane_xpath_result_get(r, i)) out[n++] = e;
    return n;
}

// Either output array may be NULL to collect only kinds or only nodes; with both NULL it just
// counts items up to capacity. A zero capacity answers 0, and rejected slots are skipped without
// using an output position.
MORVANE_API size_t morvane_xpath_result_get_nodes_ex(const MorvaneXpathResult* r,
                                                     MorvaneNode** nodes, int* kinds,
                                                     size_t capacity) {
    size_t n = 0;
    for (size_t i = 0; n < capacity && i < morvane_xpath_result_count(r); ++i) {
        void* it = item_at(r, i);
        if (!it) continue;
        if (nodes) nodes[n] = static_cast<MorvaneNode*>(it);
        if (kinds) kinds[n] = public_kind(it);
        ++n;
    }
    return n;
}

MORVANE_API int morvane_xpath_result_node_kind(const MorvaneXpathResult* r, size_t index) {
    return public_kind(item_at(r, index));
}

MORVANE_API MorvaneNode* morvane_xpath_result_get_node(const MorvaneXpathResult* r,
                                                       size_t index) {
    return static_cast<MorvaneNode*>(item_at(r, index));
}

// Elements give their prefixed name, attributes their name, and namespace nodes their prefix.
// Other kinds, and any empty name or empty prefix, read as NULL.
MORVANE_API const char* morvane_xpath_result_node_name(const MorvaneXpathResult* r,
                                                       size_t index) {
    const void* it = item_at(r, index);
    if (!it) return nullptr;
    const char* name = nullptr;
    switch (item_kind(it)) {
    case NodeKind::element:
        name = element_qualified_name(static_cast<const MorvaneElement*>(it));
        break;
    case NodeKind::attribute: name = static_cast<const AttributePseudoNode*>(it)->name; break;
    case NodeKind::namespace_: name = static_cast<const NamespacePseudoNode*>(it)->prefix; break;
    default: break;
    }
    return name && *name ? name : nullptr;
}

MORVANE_API const char* morvane_xpath_result_node_value(const MorvaneXpathResult* r,
                                                        size_t index) {
    return item_value(item_at(r, index));
}

MORVANE_API int morvane_xpath_result_boolean(const MorvaneXpathResult* r) {
    return xpath_result_to_boolean(r);
}

MORVANE_API double morvane_xpath_result_number(const MorvaneXpathResult* r) {
    // A NULL result, a string result with no text, and an empty node-set all read as NaN.
    if (!r) return std::numeric_limits<double>::quiet_NaN();
    if (r->type == ResultType::string)
        return r->string ? xpath_parse_number(r->string, false)
                         : std::numeric_limits<double>::quiet_NaN();
    if (r->type == ResultType::nodeset) {
        if (!r->nodes || r->nodes->count == 0) return std::numeric_limits<double>::quiet_NaN();
        // Only the first node's string-value is parsed and later nodes are ignored. The heap
        // string is freed once it has been parsed.
        char* s = xpath_node_string_value(r->nodes->items[0]);
        const double v = s ? xpath_parse_number(s, false) : std::numeric_limits<double>::quiet_NaN();
        heap_free(s);
        return v;
    }
    // Booleans, and any type not handled above, go through xpath_result_to_number.
    return xpath_result_to_number(r);
}

// The answer is always malloc memory for morvane_free_string. A NULL result and an empty node-set
// both give "", so NULL comes back only when memory runs out.
MORVANE_API char* morvane_xpath_result_string(const MorvaneXpathResult* r) {
    if (!r) return malloc_copy("");
    if (r->type == ResultType::number) {
        return malloc_from_heap(xpath_result_text(r, r->typed_format != 0));
    }
    if (r->type != ResultType::nodeset) return malloc_from_heap(xpath_result_to_string(r));
    const void* it = item_at(r, 0);
    if (!it) return malloc_copy("");
    const NodeKind k = item_kind(it);
    // Only the first item counts. Elements and documents use their full string-value instead of
    // item_value, which has no answer for them.
    if (k == NodeKind::element || k == NodeKind::document)
        return malloc_from_heap(xpath_node_string_value(it));
    if (k == NodeKind::item) {
        const auto* n = static_cast<const ItemNode*>(it);
        // a node reference reads as the string-value of the live node it names, else as text
        if (item_letter(n) == 'P') {
            if (MorvaneNode* target = node_reference_decode(item_typed_text(n)))
                return malloc_from_heap(xpath_node_string_value(target));
        }
    }
    // Every remaining kind reads through item_value, and a kind it does not handle becomes "".
    const char* v = item_value(it);
    return malloc_copy(v ? v : "");
}

// ---- Variable and namespace sets -------------------------------------------------------------

MORVANE_API MorvaneXpathVariableSet* morvane_xpath_variable_set_new(void) {
    return variable_set_new();
}

MORVANE_API void morvane_xpath_variable_set_free(MorvaneXpathVariableSet* set) {
    variable_set_free(set);
}


MORVANE_API int morvane_xpath_variable_set_boolean(MorvaneXpathVariableSet* set,
                                                   const char* name, int value) {
    return set_variable(set, name, ValueType::boolean, __func__, [&](XpathVariable* v) {
        return xpath_variable_assign_boolean(v, value != 0);
    });
}

MORVANE_API int morvane_xpath_variable_set_number(MorvaneXpathVariableSet* set,
                                                  const char* name, double value) {
    return set_variable(set, name, ValueType::number, __func__,
                        [&](XpathVariable* v) { return xpath_variable_assign_number(v, value); });
}

MORVANE_API int morvane_xpath_variable_set_string(MorvaneXpathVariableSet* set,
                                                  const char* name, const char* value) {
    return set_variable(set, name, ValueType::string, __func__,
                        [&](XpathVariable* v) { return xpath_variable_assign_string(v, value); });
}

MORVANE_API MorvaneXpathNsSet* morvane_xpath_ns_set_new(void) {
    MorvaneXpathNsSet* s = ns_set_new();
    if (!s) edge_status(Status::no_memory, __func__);
    return s;
}

MORVANE_API int morvane_xpath_ns_set_add(MorvaneXpathNsSet* set, const char* prefix,
                                         const char* uri) {
    // ns_set_add answers null_argument for bad input. Any other non-zero code is recorded as
    // no_memory.
    const int rc = ns_set_add(set, prefix, uri);
    if (rc == to_code(Status::null_argument))
        return edge_status(Status::null_argument, __func__, "NULL set, or NULL or empty text");
    if (rc) return edge_status(Status::no_memory, __func__);
    return 0;
}

// pairs holds n prefix and URI pairs, 2*n strings in all. Every string must be non-NULL and
// non-empty, and all are checked before anything is allocated. Failures here record no last error,
// and a partly built set is freed.
MORVANE_API MorvaneXpathNsSet* morvane_xpath_ns_set_new_from_pairs(const char** pairs,
                                                                   size_t n) {
    if (!pairs || !n) return nullptr;
    for (size_t i = 0; i < 2 * n; ++i)
        if (!pairs[i] || !*pairs[i]) return nullptr;
    MorvaneXpathNsSet* s = ns_set_new();
    if (!s) return nullptr;
    for (size_t i = 0; i < n; ++i) {
        if (ns_set_add(s, pairs[2 * i], pairs[2 * i + 1]) != 0) {
            ns_set_free(s);
            return nullptr;
        }
    }
    return s;
}

MORVANE_API void morvane_xpath_ns_set_free(MorvaneXpathNsSet* set) { ns_set_free(set); }

// ---- Functions -------------------------------------------------------------------------------

MORVANE_API int morvane_xpath_register_function(MorvaneDocument* doc, const char* name,
                                                MorvaneXpathUserFunction callback,
                                                void* user_data) {
    // The same mapping as ns_set_add: null_argument keeps its own message, and every other
    // non-zero code is recorded as no_memory.
    const int rc = xpath_register_user_function(doc, name, callback, user_data);
    if (rc == to_code(Status::null_argument))
        return edge_status(Status::null_argument, __func__, "NULL document, name or callback");
    if (rc) return edge_status(Status::no_memory, __func__);
    return 0;
}

MORVANE_API int morvane_exslt_enable(MorvaneDocument* doc) {
    if (!doc) return edge_status(Status::null_argument, __func__, "NULL document");
    // The flag is set before the document's function table is dropped, so a table built before
    // this call is not kept.
    doc->exslt_enabled = 1;
    function_table_drop_document(doc);
    return 0;
}

// A linear search of the NULL-terminated name list. A NULL name answers 0.
MORVANE_API int morvane_xpath_function_supported(const char* name) {
    if (!name) return 0;
    for (const char* const* n = kSupportedFunctionNames; *n; ++n)
        if (std::strcmp(*n, name) == 0) return 1;
    return 0;
}

// Returns the NULL-terminated list itself, not a copy.
MORVANE_API const char* const* morvane_xpath_supported_functions(void) {
    return kSupportedFunctionNames;
}

} // extern "C"

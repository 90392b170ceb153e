// Exported calls of element navigation and text: names, parents, children and siblings (any or
// by local name), indexed children, child lists, string values and typed text getters.
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/dom/document.h"
#include "core/text/entities.h"
#include "core/dom/attributes.h"
#include "core/dom/navigation.h"
#include "core/dom/node_build.h"
#include "core/runtime/capi_edge.h"

using namespace morvane;

namespace {

// Returns the argument only when it is non-null and its kind is element, so each exported call
// below treats a null handle and a handle of another kind as the same bad handle.
MorvaneElement* element_arg(MorvaneElement* e) noexcept {
    return e && e->kind == NodeKind::element ? e : nullptr;
}

// A nameless element gives an empty view instead of reading through null. The view is bounded by
// name_length, not by a terminator.
std::string_view local_name(const MorvaneElement* e) noexcept {
    return e->name ? std::string_view(e->name, e->name_length) : std::string_view();
}

// NULL name matches every element.
bool name_matches(const MorvaneNode* n, const char* name) noexcept {
    // Non-element kinds never match, so the child and sibling scans below step over text,
    // comments, CDATA and the like.
    if (n->kind != NodeKind::element) return false;
    // Comparing a string_view with a C string compares the whole of both, so "ab" does not match
    // an element named "abc".
    return !name || local_name(static_cast<const MorvaneElement*>(n)) == name;
}

// Only elements and the document node have child lists. It is the gate for the calls that accept
// any node.
bool is_list_parent(const MorvaneNode* n) noexcept {
    return n && (n->kind == NodeKind::element || n->kind == NodeKind::document);
}

// String value for the typed getters: no arena copy is made for them.
template <class T, class Convert> T typed_text(MorvaneNode* node, T fallback, Convert convert) {
    // A null node or any other kind returns the fallback without calling the conversion.
    if (!is_list_parent(node)) return fallback;
    try {
        String scratch;
        // When node_text_view returns null, the text is taken from scratch on the next line
        // instead.
        const char* text = node_text_view(node, scratch);
        if (!text) text = scratch.c_str();
        // Empty text returns the fallback rather than whatever the conversion makes of "". For
        // example, <n/> read as an int gives the fallback, not 0.
        if (!*text) return fallback;
        // The value starts zeroed, and a failed conversion returns the fallback, never a partly
        // set value.
        T value{};
        return convert(text, &value) ? value : fallback;
    } catch (const std::bad_alloc&) {
        return fallback;
    }
}

} // namespace

extern "C" {

// A bad handle is reported and the call returns an empty string, not nullptr.
MORVANE_API const char* morvane_element_name(MorvaneElement* element) {
    if (!element_arg(element)) {
        edge_bad_handle(element, __func__, "element");
        return "";
    }
    // A nameless element also gives "".
    if (!element->name) return "";
    return element->name;
}

MORVANE_API const char* morvane_element_text(MorvaneNode* node) {
    // Nodes without a child list, or with no children, give "" without allocating.
    if (!is_list_parent(node) || !child_list_first(node)) return "";
    if (const char* t = node_text_in_place(node)) return t; // a lone text child: no copy
    MorvaneDocument* doc = node_doc(node);
    // Building the joined text needs the document's arena. Without a document or arena the call
    // returns "" and reports nothing.
    if (!doc || !doc->arena) return "";
    // The buffer is node_text_length plus one byte for the terminator. Each call that reaches this
    // point allocates a fresh buffer in the arena.
    std::size_t length = node_text_length(node);
    // Children that hold no text give "" and nothing is allocated.
    if (length == 0) return "";
    auto* out = static_cast<char*>(doc->arena->alloc(length + 1));
    if (!out) {
        edge_status(Status::no_memory, __func__);
        return "";
    }
    std::size_t written = 0;
    node_text_copy(node, out, &written);
    // The terminator goes after the bytes actually written, so the string ends where
    // node_text_copy stopped.
    out[written] = '\0';
    return out;
}

MORVANE_API const char* morvane_element_child_value(MorvaneNode* node) {
    if (!is_list_parent(node)) return nullptr;
    // Follows first children only, never siblings. For <a><b><c>x</c></b></a> the result is "x".
    // For <a><b/>x</a> it is nullptr, because b has no children.
    for (MorvaneNode* n = child_list_first(node); n; n = child_list_first(n)) {
        if (n->kind == NodeKind::text) {
            const char* c = text_content(n);
            // Text found with null content is reported as "", so nullptr means no text was found.
            return c ? c : "";
        }
        if (n->kind == NodeKind::cdata) return static_cast<TextLeafNode*>(n)->text;
        // A comment, PI or entity reference as a first child ends the search with nullptr, even if
        // text follows it as a sibling.
        if (n->kind != NodeKind::element) return nullptr;
    }
    return nullptr;
}

MORVANE_API MorvaneElement* morvane_element_child(MorvaneElement* element, uint64_t index) {
    if (!element_arg(element)) {
        edge_bad_handle(element, __func__, "element");
        return nullptr;
    }
    return element_child_at(element, index);
}

MORVANE_API uint64_t morvane_element_child_count(MorvaneElement* element) {
    if (!element_arg(element)) {
        edge_bad_handle(element, __func__, "element");
        return 0;
    }
    return element_child_elements(element);
}

MORVANE_API MorvaneElement* morvane_element_parent(MorvaneElement* element) {
    if (!element_arg(element)) {
        edge_bad_handle(element, __func__, "element");
        return nullptr;
    }
    return element->parent;
}

MORVANE_API MorvaneElement* morvane_element_root(MorvaneElement* element) {
    if (!element_arg(element)) {
        edge_bad_handle(element, __func__, "element");
        return nullptr;
    }
    while (element->parent) element = element->parent;
    return element;
}

MORVANE_API MorvaneElement* morvane_element_first_child_any(MorvaneElement* element) {
    if (!element_arg(element)) {
        edge_bad_handle(element, __func__, "element");
        return nullptr;
    }
    return tree_first_element_child(element);
}

MORVANE_API MorvaneElement* morvane_element_last_child_any(MorvaneElement* element) {
    if (!element_arg(element)) {
        edge_bad_handle(element, __func__, "element");
        return nullptr;
    }
    return element_last_element_child(element);
}

MORVANE_API MorvaneElement* morvane_element_next_sibling_any(MorvaneElement* element) {
    if (!element_arg(element)) {
        edge_bad_handle(element, __func__, "element");
        return nullptr;
    }
    return tree_next_element_sibling(element);
}

MORVANE_API MorvaneElement* morvane_element_previous_sibling_any(MorvaneElement* element) {
    // Goes through the named variant with a NULL name, which matches any element. Its no-parent
    // check therefore applies here too.
    return morvane_element_previous_sibling(element, nullptr);
}

MORVANE_API MorvaneElement* morvane_element_first_child(MorvaneElement* element, const char* name) {
    if (!element_arg(element)) {
        edge_bad_handle(element, __func__, "element");
        return nullptr;
    }
    // A NULL name means any element, the same as morvane_element_first_child_any.
    if (!name) return tree_first_element_child(element);
    // The 16-bit name hash rules out most children before any byte is compared.
    const std::size_t length = std::strlen(name);
    // For a match to be found, each child's stored name_hash must come from this same function
    // over the same name bytes.
    const uint16_t hash = element_name_hash(name, length);
    for (MorvaneNode* n = element->first_child; n; n = n->next) {
        if (n->kind != NodeKind::element) continue;
        auto* c = static_cast<MorvaneElement*>(n);
        // Equal hashes do not prove equal names, so the full name is still compared.
        if (c->name_hash == hash && local_name(c) == std::string_view(name, length)) return c;
    }
    return nullptr;
}

MORVANE_API MorvaneElement* morvane_element_last_child(MorvaneElement* element, const char* name) {
    if (!element_arg(element)) {
        edge_bad_handle(element, __func__, "element");
        return nullptr;
    }
    // Scans backwards from the last child through node_prev, so the nearest matching child to the
    // end wins.
    for (MorvaneNode* n = element_last_child(element); n; n = node_prev(n))
        if (name_matches(n, name)) return static_cast<MorvaneElement*>(n);
    return nullptr;
}

MORVANE_API MorvaneElement* morvane_element_next_sibling(MorvaneElement* element,
                                                         const char* name) {
    if (!element_arg(element)) {
        edge_bad_handle(element, __func__, "element");
        return nullptr;
    }
    // Scans forward through siblings of any kind. name_matches skips the ones that are not
    // elements.
    for (MorvaneNode* n = element->next; n; n = n->next)
        if (name_matches(n, name)) return static_cast<MorvaneElement*>(n);
    return nullptr;
}

MORVANE_API MorvaneElement* morvane_element_previous_sibling(MorvaneElement* element,
                                                             const char* name) {
    if (!element_arg(element)) {
        edge_bad_handle(element, __func__, "element");
        return nullptr;
    }
    // A parentless element returns nullptr before node_prev is read, so the previous links of
    // top-level nodes are never walked here.
    if (!element->parent) return nullptr;
    for (MorvaneNode* n = node_prev(element); n; n = node_prev(n))
        if (name_matches(n, name)) return static_cast<MorvaneElement*>(n);
    return nullptr;
}

MORVANE_API MorvaneElement* morvane_element_find_child(MorvaneElement* element, const char* name) {
    // A NULL name returns nullptr at once, without checking or reporting the element handle. Any
    // other name behaves as morvane_element_first_child.
    return name ? morvane_element_first_child(element, name) : nullptr;
}

MORVANE_API MorvaneElement* morvane_element_find_child_by_attr(MorvaneElement* element,
                                                               const char* name,
                                                               const char* attribute_name,
                                                               const char* value) {
    if (!element_arg(element)) {
        edge_bad_handle(element, __func__, "element");
        return nullptr;
    }
    // Both the attribute name and the value are required. The child name may be NULL and then
    // matches any element.
    if (!attribute_name || !value) {
        edge_status(Status::null_argument, __func__, "NULL attribute name or value");
        return nullptr;
    }
    const std::string_view want(value);
    for (MorvaneNode* n = element->first_child; n; n = n->next) {
        if (!name_matches(n, name)) continue;
        auto* c = static_cast<MorvaneElement*>(n);
        MorvaneAttribute* a = element_lookup_attribute(c, attribute_name);
        // attribute_read_value must succeed before a->value is read. A child whose value cannot be
        // read is skipped, and the scan goes on.
        if (a && attribute_read_value(a) && std::string_view(a->value, a->value_length) == want)
            return c;
    }
    return nullptr;
}

MORVANE_API uint64_t morvane_element_children(MorvaneElement* element, MorvaneElement** out,
                                              uint64_t max) {
    if (!element_arg(element)) {
        edge_bad_handle(element, __func__, "element");
        return 0;
    }
    // A NULL buffer or a max of 0 returns 0 without a report. This call has no counting mode,
    // unlike morvane_node_children_ex.
    if (!out || max == 0) return 0;
    uint64_t stored = 0;
    // Stops once max elements are stored, so the result is the number stored and never exceeds
    // max.
    for (MorvaneNode* n = element->first_child; n && stored < max; n = n->next)
        if (n->kind == NodeKind::element) out[stored++] = static_cast<MorvaneElement*>(n);
    return stored;
}

MORVANE_API uint64_t morvane_node_children_ex(MorvaneNode* node, MorvaneNode** out, int32_t* kinds,
                                              uint64_t max) {
    // Accepts an element or the document node and lists children of every kind.
    if (!is_list_parent(node)) return 0;
    uint64_t count = 0;
    for (MorvaneNode* n = child_list_first(node); n; n = n->next) {
        // With out NULL, the loop counts every child and ignores max, so a caller can count,
        // allocate and call again. With 5 children and max 3, three are stored and 3 is returned.
        if (out) {
            if (count == max) break;
            out[count] = n;
            // kinds is optional and, when given, is filled in step with out.
            if (kinds) kinds[count] = static_cast<int32_t>(n->kind);
        }
        ++count;
    }
    return count;
}

MORVANE_API uint64_t morvane_node_children(MorvaneNode* node, MorvaneNode** out, uint64_t max) {
    return morvane_node_children_ex(node, out, nullptr, max);
}

MORVANE_API int32_t morvane_element_text_int(MorvaneNode* node, int32_t fallback) {
    return typed_text(node, fallback, text_to_int32);
}

MORVANE_API uint32_t morvane_element_text_uint(MorvaneNode* node, uint32_t fallback) {
    return typed_text(node, fallback, text_to_uint32);
}

MORVANE_API double morvane_element_text_double(MorvaneNode* node, double fallback) {
    return typed_text(node, fallback, text_to_double);
}

MORVANE_API float morvane_element_text_float(MorvaneNode* node, float fallback) {
    return typed_text(node, fallback, text_to_float);
}

// Unlike the typed getters, empty text still goes to text_to_bool. There is no fallback parameter:
// a wrong kind or a failed allocation gives 0.
MORVANE_API int morvane_element_text_bool(MorvaneNode* node) {
    if (!is_list_parent(node)) return 0;
    try {
        String scratch;
        const char* text = node_text_view(node, scratch);
        return text_to_bool(text ? text : scratch.c_str());
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

} // extern "C"

// The message list of a validation run: messages in the order they are appended, each a heap
// copy of its text, in one of three forms (with the element's source position, without it, or
// with no element at all).
#include <cstdio>
#include <cstring>

#include "validate/xsd/validation.h"

namespace morvane::validate {

namespace {

const char* or_unknown(const char* s) noexcept {
    return s ? s : "?";
}

void append(XsdMessageList* list, const char* text) noexcept {
    auto* m = heap_new<XsdMessage>();
    char* copy = m ? heap_strdup(text) : nullptr;
    if (!copy) {
        // the message is lost but the run stays invalid
        heap_delete(m);
        list->dropped = true;
        return;
    }
    m->text = copy;
    if (list->last)
        list->last->next = m;
    else
        list->first = m;
    list->last = m;
    ++list->count;
}

} // namespace

XsdMessageList* xsd_message_list_new(MorvaneXsd* schema) noexcept {
    auto* list = heap_new<XsdMessageList>();
    if (list) list->schema = schema;
    return list;
}

void xsd_message_list_free(XsdMessageList* list) noexcept {
    if (!list) return;
    for (XsdMessage* m = list->first; m;) {
        XsdMessage* next = m->next;
        heap_free(m->text);
        heap_delete(m);
        m = next;
    }
    heap_delete(list);
}

void xsd_report(XsdMessageList* list, MorvaneElement* element, const char* kind, const char* item,
                const char* text) noexcept {
    if (!list) return;
    char buffer[kXsdElementMessageLimit + 1];
    MorvaneSourcePosition at{};
    if (element) morvane_node_source_position(element, &at);
    const char* name = element ? morvane_element_name(element) : nullptr;
    if (name && !*name) name = nullptr;
    if (at.line > 0)
        std::snprintf(buffer, sizeof buffer, "element '%s' @%u:%u: %s '%s': %s", or_unknown(name),
                      at.line, at.column, or_unknown(kind), or_unknown(item),
                      text ? text : "invalid");
    else
        std::snprintf(buffer, sizeof buffer, "element '%s': %s '%s': %s", or_unknown(name),
                      or_unknown(kind), or_unknown(item), text ? text : "invalid");
    append(list, buffer);
}

void xsd_report_plain(XsdMessageList* list, const char* kind, const char* item,
                      const char* text) noexcept {
    if (!list) return;
    char buffer[kXsdPlainMessageLimit + 1];
    std::snprintf(buffer, sizeof buffer, "%s '%s': %s", or_unknown(kind), or_unknown(item),
                  text ? text : "invalid");
    append(list, buffer);
}

const char* xsd_message_at(const XsdMessageList* list, uint64_t index) noexcept {
    if (!list || index >= list->count) return nullptr;
    // reading the messages in order costs one step each
    uint64_t i = 0;
    const XsdMessage* m = list->first;
    if (list->cursor && list->cursor_index <= index) {
        i = list->cursor_index;
        m = list->cursor;
    }
    for (; m && i < index; ++i) m = m->next;
    if (!m) return nullptr;
    list->cursor = m;
    list->cursor_index = index;
    return m->text;
}

} // namespace morvane::validate

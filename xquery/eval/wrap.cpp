// The wrapper element of a query written as one element around its FLWOR: the run's items
// written inside it as one string, elements as markup, every other item as escaped text with
// one space before it (after the first item).
#include <string_view>

#include "core/output/output_buffer.h"
#include "core/output/serializer.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"
#include "xquery/eval/run.h"

namespace morvane::xquery {

using namespace morvane::xpath;

namespace {

// Counts as a function item only when the node is an item of the typed form whose text is at least
// three bytes: the typed marker, 'F', then 'N' or 'R'. Other node kinds, other item forms and
// shorter texts never match.
bool is_function_item(const void* item) noexcept {
    if (item_kind(item) != NodeKind::item) return false;
    const auto* it = static_cast<const ItemNode*>(item);
    if (it->form != ItemForm::typed) return false;
    const std::string_view t(it->text, it->length);
    return t.size() >= 3 && t[0] == kTypedMarker && t[1] == 'F' && (t[2] == 'N' || t[2] == 'R');
}

void put_text(OutputBuffer* b, const char* text) noexcept {
    const std::string_view s(text);
    output_put_escaped_text(b, nullptr, s.data(), s.size());
}

} // namespace

// The guard owns `result` on every path, so each early return frees it unless take() hands it
// back. A sequence of exactly one function item is returned as it is; everything else is
// serialized into the wrapper.
Result* xquery_wrap_result(XpathContext* ctx, Result* result, const char* wrapper) noexcept {
    ResultGuard r{result};
    if (r->type == ResultType::nodeset && r->nodes && r->nodes->count == 1 &&
        is_function_item(r->nodes->items[0]))
        return r.take();
    OutputBuffer* b = output_buffer_new(0);
    if (!b) return xpath_fail(ctx, "Out of memory wrapping the result");
    const std::string_view name(wrapper);
    output_put_char(b, '<');
    output_put(b, name.data(), name.size());
    const char* ns = ctx->default_element_namespace;
    // Only an unprefixed wrapper name gets the default element namespace as xmlns; a name such as
    // "x:out" gets none.
    if (ns && ns[0] && name.find(':') == std::string_view::npos) {
        output_put(b, " xmlns=\"");
        const std::string_view uri(ns);
        CharCheck bad{};
        // Reserves six bytes per URI byte plus one, so escape_ns_uri_into can write in place; a
        // failed reserve only marks the buffer, and the check at the end turns that into failure.
        char* d = output_buffer_reserve(b, uri.size() * 6 + 1)
                      ? escape_ns_uri_into(b->text + b->length, uri.data(), uri.size(), &bad)
                      : nullptr;
        if (d)
            b->length = static_cast<uint64_t>(d - b->text);
        else
            b->out_of_memory = 1;
        output_put_char(b, '"');
    }
    output_put_char(b, '>');
    // A number, string or boolean result becomes a single escaped text inside the wrapper.
    if (r->type != ResultType::nodeset) {
        TextGuard t{xpath_result_text(r.r, true)};
        if (t.p)
            put_text(b, t.p);
        else
            b->out_of_memory = 1;
    } else {
        const uint64_t n = r->nodes ? r->nodes->count : 0;
        for (uint64_t i = 0; i < n; ++i) {
            void* item = r->nodes->items[i];
            // Elements are written as markup with no space around them; every other item gets one
            // space before it unless it is item 0. For example, items 1, <a/>, 2 give "1<a/> 2".
            if (item_kind(item) == NodeKind::element) {
                serializer_write_subtree(static_cast<MorvaneElement*>(item), b, 0);
                continue;
            }
            if (i > 0) output_put_char(b, ' ');
            TextGuard t{xpath_node_string_value(item)};
            if (t.p)
                put_text(b, t.p);
            else
                b->out_of_memory = 1;
        }
    }
    output_put(b, "</");
    output_put(b, name.data(), name.size());
    output_put_char(b, '>');
    // Any write that ran out of memory along the way ends here as NULL with the generic message.
    Result* text = b->out_of_memory ? nullptr : xpath_result_string_copy({b->text, b->length});
    output_buffer_free(b);
    return text ? text : xpath_fail(ctx, "The wrapped result cannot be written");
}

} // namespace morvane::xquery

// Plan output: writes a result back as markup or builds a document from it, using the plan's
// rows to decide how each value is written (records as elements, values of ordinary rows as
// elements holding their text, text lists and nameless texts as plain text, markup as it is);
// and builds results from a binding's flat records. Both writers walk records with an explicit
// stack, so results of any depth are written without recursion.
#include <algorithm>
#include <cstring>

#include "core/dom/attributes.h"
#include "core/dom/node_build.h"
#include "core/output/output_buffer.h"
#include "core/plan/plan.h"
#include "core/runtime/heap.h"

namespace morvane {

namespace {

// NULL reads as an empty view, so absent names and values are written as nothing.
std::string_view view_of(const char* s) noexcept { return s ? std::string_view(s) : std::string_view(); }

// ---- Rows of values -------------------------------------------------------------------------

// The child row that made a value, given its parent's own row; NULL when it has none.
const PlanChildRow* row_of(const PlanValue* v, const PlanRow* parent_row) noexcept {
    // A child_row of kPlanNoRow, or an index past the parent row's child rows, gives NULL. This
    // happens for a root record or a flat text with no row, and the writers treat such values as
    // plain text.
    if (!parent_row || v->child_row == kPlanNoRow || v->child_row >= parent_row->child_count) return nullptr;
    return &parent_row->child_rows[v->child_row];
}

// The element row whose child rows apply to a record's children.
const PlanRow* own_row(const MorvanePlan* plan, const PlanValue* rec, const PlanChildRow* row) noexcept {
    // A child row that names a valid element row takes precedence. Otherwise the record's own
    // element_row is used; an out-of-range one yields NULL, and the record's children then all
    // lack rows.
    if (row && row->element_index >= 0 && static_cast<uint64_t>(row->element_index) < plan->row_count)
        return &plan->rows[row->element_index];
    return rec->element_row < plan->row_count ? &plan->rows[rec->element_row] : nullptr;
}

// Values written as plain text: no row, or a text-list row.
bool plain_text(const PlanChildRow* row) noexcept {
    // Only a missing row or an own_text row counts as plain text. Every other child kind is
    // wrapped in an element named after the value.
    return !row || row->kind == static_cast<uint8_t>(PlanChildKind::own_text);
}

// The output name: the part of the name after the first ':', a record without name taking the
// name of its element row, prefixed by the value's output prefix.
String output_name(const MorvanePlan* plan, const PlanValue* v) {
    std::string_view name;
    if (v->name) {
        name = v->name;
    } else if (v->kind == static_cast<uint32_t>(PlanValueKind::record) && v->element_row < plan->row_count) {
        name = view_of(plan->rows[v->element_row].name);
    }
    // Only an explicit name, or any non-record value, loses everything up to its first colon. A
    // record that borrows its element row's name keeps it whole. Example: name "p:item" with
    // ns_prefix "q" gives "q:item"; a nameless record whose row is "a:b" gives "a:b".
    if (v->name || v->kind != static_cast<uint32_t>(PlanValueKind::record)) {
        std::size_t colon = name.find(':');
        if (colon != std::string_view::npos) name = name.substr(colon + 1);
    }
    String out;
    if (v->ns_prefix) {
        out = v->ns_prefix;
        out += ':';
    }
    out.append(name.data(), name.size());
    return out;
}

// A record's children with list values replaced by their items, in source order.
void gather_children(const PlanValue* rec, Vector<const PlanValue*>& out) {
    out.clear();
    // Lists are flattened depth first on their own stack, so items of nested lists land in place
    // without recursion.
    Vector<std::pair<const PlanValue*, uint64_t>> lists; // lists being flattened, next item
    for (uint64_t i = 0; i < rec->child_count; ++i) {
        const PlanValue* c = rec->children[i];
        if (c->kind != static_cast<uint32_t>(PlanValueKind::list)) {
            out.push_back(c);
            continue;
        }
        lists.push_back({c, 0});
        while (!lists.empty()) {
            auto& [list, next] = lists.back();
            if (next == list->child_count) {
                lists.pop_back();
                continue;
            }
            // The index is advanced before a nested list may be pushed. The push can move the
            // vector, which would leave `list` and `next` dangling.
            const PlanValue* item = list->children[next++];
            if (item->kind == static_cast<uint32_t>(PlanValueKind::list))
                lists.push_back({item, 0});
            else
                out.push_back(item);
        }
    }
    // The gathered values are ordered by source position, with ties broken by order_index.
    // Positions 5, 2, 2 with order indexes 0, 1, 0 sort to (2,0), (2,1), (5,0), and the stable
    // sort keeps gathering order on full ties.
    std::stable_sort(out.begin(), out.end(), [](const PlanValue* a, const PlanValue* b) {
        if (a->position != b->position) return a->position < b->position;
        return a->order_index < b->order_index;
    });
}

// ---- Namespace list -------------------------------------------------------------------------

struct NsPair {
    std::string_view prefix;
    std::string_view uri;
};

// Pairs (prefix, URI) of a value tree in order first met, unique by prefix.
void collect_namespaces(const PlanValue* top, Vector<NsPair>& out) {
    HashSet<std::string_view> seen;
    auto add = [&](const char* prefix, const char* uri) {
        // A pair is taken only when both parts are present. The first URI met for a prefix wins; a
        // later value using the same prefix with another URI adds no declaration.
        if (prefix && uri && seen.insert(prefix).second) out.push_back({prefix, uri});
    };
    Vector<const PlanValue*> stack{top};
    while (!stack.empty()) {
        const PlanValue* v = stack.back();
        stack.pop_back();
        add(v->ns_prefix, v->ns_uri);
        for (uint64_t i = 0; i < v->attr_count; ++i)
            if (v->attr_prefixes && v->attr_uris) add(v->attr_prefixes[i], v->attr_uris[i]);
        // Children are pushed last to first so the first child is popped next, giving a preorder
        // walk in document order.
        for (uint64_t i = v->child_count; i > 0; --i) stack.push_back(v->children[i - 1]);
    }
}

// ---- Markup ---------------------------------------------------------------------------------

class Writer {
public:
    // Any given indent string, even "", replaces the `indent` spaces per level. `indent` alone
    // still decides whether line layout is used at all.
    Writer(const MorvanePlan* plan, int32_t indent, const char* indent_string)
        : plan_(plan), indent_(indent), has_unit_(indent_string != nullptr),
          unit_(indent_string ? std::string_view(indent_string) : std::string_view()) {}
    ~Writer() { output_buffer_free(out_); }

    // A record top opens the first frame. Any other top is written as a leaf with no row, and the
    // loop below then has nothing to do.
    char* run(const PlanValue* top, CharCheck* bad) {
        out_ = output_buffer_new(0);
        if (!out_) return nullptr;
        collect_namespaces(top, namespaces_);
        if (top->kind == static_cast<uint32_t>(PlanValueKind::record))
            open_record(top, own_row(plan_, top, nullptr), output_name(plan_, top), 0, true);
        else
            write_leaf(top, nullptr);
        // Each pass either closes the innermost record once its children are done, or writes that
        // record's next child. A record child pushes a frame and is continued on later passes, so
        // nesting depth costs heap memory, not stack.
        while (!frames_.empty()) {
            Frame& f = frames_.back();
            if (f.next == f.children.size()) {
                close_record(f);
                frames_.pop_back();
                continue;
            }
            const PlanValue* c = f.children[f.next++];
            // The depth is read out of `f` before open_record, because pushing a frame can
            // reallocate frames_ and invalidate `f`.
            int32_t depth = f.depth;
            if (f.layout) {
                output_put_char(out_, '\n');
                indent(++depth);
            }
            const PlanChildRow* row = row_of(c, f.row);
            if (c->kind == static_cast<uint32_t>(PlanValueKind::record))
                open_record(c, own_row(plan_, c, row), output_name(plan_, c), depth, false); // `f` moves
            else
                write_leaf(c, row);
        }
        // Running out of memory is checked first, so it wins over a character fault and leaves
        // *bad untouched.
        if (out_->out_of_memory) return nullptr;
        if (bad_.kind != OutputFaultKind::none) {
            *bad = bad_;
            return nullptr;
        }
        // Ownership of the text passes to the caller. Clearing out_ keeps the destructor from
        // releasing it.
        char* text = output_buffer_take(out_);
        out_ = nullptr;
        return text;
    }

private:
    struct Frame {
        const PlanValue* record;
        const PlanRow* row;
        String name;
        int32_t depth;
        bool top;
        bool layout;
        Vector<const PlanValue*> children;
        std::size_t next;
    };

    void put(std::string_view s) noexcept { output_put(out_, s.data(), s.size()); }

    // Escaping writes straight into the buffer after reserving six bytes per input byte plus the
    // terminator. Once a fault is recorded, all later text is skipped, since the output will be
    // refused anyway.
    void put_escaped(std::string_view s, bool attribute) noexcept {
        if (s.empty() || bad_.kind != OutputFaultKind::none ||
            !output_buffer_reserve(out_, s.size() * 6 + 1))
            return;
        char* end = attribute ? escape_attribute_into(out_->text + out_->length, s.data(),
                                                      s.size(), false, false, &bad_)
                              : escape_text_into(out_->text + out_->length, s.data(), s.size(),
                                                 true, &bad_);
        if (!end) return; // a character XML cannot carry: the output is refused at the end
        out_->length = static_cast<uint64_t>(end - out_->text);
        out_->text[out_->length] = '\0';
    }

    // Each level writes one unit: depth 2 with indent 3 and no string gives six spaces, while an
    // indent string "\t" gives two tabs.
    void indent(int32_t depth) noexcept {
        for (int32_t i = 0; i < depth; ++i) {
            if (has_unit_)
                put(unit_);
            else
                for (int32_t k = 0; k < indent_; ++k) output_put_char(out_, ' ');
        }
    }

    void write_leaf(const PlanValue* v, const PlanChildRow* row) {
        // The text is taken by its stored length, not up to a terminator.
        std::string_view text = v->string ? std::string_view(v->string, v->length) : std::string_view();
        // Markup is copied as it stands, without escaping or a surrounding element.
        if (v->kind == static_cast<uint32_t>(PlanValueKind::markup)) {
            put(text);
            return;
        }
        if (plain_text(row)) {
            put_escaped(text, false);
            return;
        }
        String name = output_name(plan_, v);
        put("<");
        put(name);
        put(">");
        put_escaped(text, false);
        put("</");
        put(name);
        put(">");
    }

    // Namespace declarations for the whole tree are written only on the outermost element, so each
    // collected prefix is declared exactly once.
    void open_record(const PlanValue* rec, const PlanRow* row, String name, int32_t depth, bool top) {
        put("<");
        put(name);
        if (top) {
            for (const NsPair& ns : namespaces_) {
                put(" xmlns:");
                put(ns.prefix);
                put("=\"");
                // URIs are escaped like attribute values, so the declaration reads back the same.
                if (output_buffer_reserve(out_, ns.uri.size() * 6 + 1)) {
                    char* end = escape_ns_uri_into(out_->text + out_->length, ns.uri.data(),
                                                   ns.uri.size(), &bad_);
                    if (end) {
                        out_->length = static_cast<uint64_t>(end - out_->text);
                        out_->text[out_->length] = '\0';
                    }
                }
                put("\"");
            }
        }
        for (uint64_t i = 0; i < rec->attr_count; ++i) {
            put(" ");
            put(view_of(rec->attr_names[i]));
            put("=\"");
            put_escaped(view_of(rec->attr_values[i]), true);
            put("\"");
        }
        Frame f{rec, row, std::move(name), depth, top, false, {}, 0};
        gather_children(rec, f.children);
        // A record with nothing to write closes at once as "<name/>" and gets no frame, so
        // close_record never runs for it.
        if (f.children.empty()) {
            put("/>");
            return;
        }
        put(">");
        // Layout needs a positive indent and no raw markup child. A single markup child keeps the
        // whole record on one line, so no whitespace is placed around that markup.
        f.layout = indent_ > 0 && std::none_of(f.children.begin(), f.children.end(), [](const PlanValue* c) {
                       return c->kind == static_cast<uint32_t>(PlanValueKind::markup);
                   });
        frames_.push_back(std::move(f));
    }

    void close_record(const Frame& f) {
        // The closing tag is indented to the record's own depth, one level less than its children.
        if (f.layout) {
            output_put_char(out_, '\n');
            indent(f.depth);
        }
        put("</");
        put(f.name);
        put(">");
        // Only the outermost record ends with a newline, and only when layout indentation is on.
        if (f.top && indent_ > 0) output_put_char(out_, '\n');
    }

    const MorvanePlan* plan_;
    int32_t indent_;
    bool has_unit_; // an indentation string was given ("" included)
    std::string_view unit_;
    OutputBuffer* out_ = nullptr;
    CharCheck bad_{}; // the first character XML cannot carry, when one was met
    Vector<NsPair> namespaces_;
    Vector<Frame> frames_;
};

// ---- Documents ------------------------------------------------------------------------------

MorvaneElement* element_for(MorvaneDocument* doc, const String& name) noexcept {
    // An empty name makes no element, and the callers treat the resulting NULL as a failure.
    return name.empty() ? nullptr : element_new(doc, name.data(), name.size());
}

bool append_text(MorvaneDocument* doc, MorvaneElement* parent, const PlanValue* v) noexcept {
    // A value with no string still gets a text node, an empty one.
    TextNode* t = text_node_new(doc, v->string ? v->string : "", v->string ? v->length : 0);
    if (!t) return false;
    tree_append_child(parent, t);
    return true;
}

// Names are set as they stand. A NULL name or any failed set ends the loop and reports no_memory.
Status set_attributes(MorvaneElement* e, const PlanValue* rec) noexcept {
    for (uint64_t i = 0; i < rec->attr_count; ++i) {
        const char* name = rec->attr_names[i];
        const char* value = rec->attr_values[i] ? rec->attr_values[i] : "";
        if (!name || element_set_attribute(e, name, value, std::strlen(value)) != Status::ok)
            return Status::no_memory;
    }
    return Status::ok;
}

struct BuildFrame {
    const PlanValue* record;
    MorvaneElement* element;
    const PlanRow* row;
    Vector<const PlanValue*> children;
    std::size_t next;
};

// The same traversal as Writer::run, applied to document nodes: the same child order, naming and
// row rules, with an explicit frame stack. It returns NULL at the first failure and leaves cleanup
// to the caller, which frees the whole document.
MorvaneElement* build_tree(const MorvanePlan* plan, MorvaneDocument* doc, const PlanValue* top) {
    MorvaneElement* root = element_for(doc, output_name(plan, top));
    if (!root || set_attributes(root, top) != Status::ok) return nullptr;
    Vector<BuildFrame> frames;
    frames.push_back({top, root, own_row(plan, top, nullptr), {}, 0});
    gather_children(top, frames.back().children);
    while (!frames.empty()) {
        BuildFrame& f = frames.back();
        if (f.next == f.children.size()) {
            frames.pop_back();
            continue;
        }
        const PlanValue* c = f.children[f.next++];
        // The row is looked up against the parent frame's row before any push, since the push
        // moves `f`.
        const PlanChildRow* row = row_of(c, f.row);
        if (c->kind == static_cast<uint32_t>(PlanValueKind::record)) {
            MorvaneElement* e = element_for(doc, output_name(plan, c));
            if (!e || set_attributes(e, c) != Status::ok) return nullptr;
            tree_append_child(f.element, e);
            BuildFrame child{c, e, own_row(plan, c, row), {}, 0};
            gather_children(c, child.children);
            frames.push_back(std::move(child)); // `f` moves
            continue;
        }
        // Markup and plain-text values both become text nodes. Their content is kept as characters
        // and not parsed into elements.
        if (c->kind == static_cast<uint32_t>(PlanValueKind::markup) || plain_text(row)) {
            if (!append_text(doc, f.element, c)) return nullptr; // markup is not parsed
            continue;
        }
        // Any other leaf becomes an element holding one text node, as write_leaf writes it with
        // tags.
        MorvaneElement* e = element_for(doc, output_name(plan, c));
        if (!e || !append_text(doc, e, c)) return nullptr;
        tree_append_child(f.element, e);
    }
    return root;
}

} // namespace

char* plan_serialize(const MorvanePlan* plan, const PlanValue* value, int32_t indent,
                     const char* indent_string, CharCheck* bad) noexcept {
    // The writer's vectors and strings throw std::bad_alloc when growth fails. It is caught here
    // so the noexcept call returns NULL, and the Writer destructor still frees the buffer.
    try {
        Writer w(plan, indent, indent_string);
        return w.run(value, bad);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

MorvaneDocument* plan_document(const MorvanePlan* plan, const PlanValue* value, Status* status) noexcept {
    *status = Status::ok;
    // Only a record can become the document element.
    if (value->kind != static_cast<uint32_t>(PlanValueKind::record)) {
        *status = Status::invalid_argument;
        return nullptr;
    }
    MorvaneDocument* doc = document_new(64 * 1024);
    if (!doc) {
        *status = Status::no_memory;
        return nullptr;
    }
    try {
        Vector<NsPair> namespaces;
        collect_namespaces(value, namespaces);
        MorvaneElement* root = build_tree(plan, doc, value);
        // Real declarations, so that the prefixes resolve in the document and it serializes
        // and reads back with the same namespace URIs.
        bool ok = root != nullptr;
        // Declarations are added to the root only after the whole tree is built, and adding stops
        // at the first failure.
        for (const NsPair& ns : namespaces) {
            if (!ok) break;
            ok = element_add_namespace_decl(root, ns.prefix, false, ns.uri) != nullptr;
        }
        if (ok) ok = morvane_document_set_root(doc, root) == MORVANE_OK;
        if (ok) return doc;
    } catch (const std::bad_alloc&) {
    }
    // Every failure reaches this point, including a root that could not be set. The document is
    // freed and the status is no_memory whatever the cause.
    document_free(doc);
    *status = Status::no_memory;
    return nullptr;
}

// ---- Flat records ---------------------------------------------------------------------------

namespace {

struct OpenRecord {
    PlanValue* value;
    uint64_t attr_capacity;
};

Status add_attribute(PlanBuilder& b, OpenRecord& open, const PlanFlatRecord& r) noexcept {
    PlanValue* v = open.value;
    // The four attribute arrays grow together, starting at 4 entries and then doubling. A fifth
    // attribute, for example, copies four entries into new arrays of 8. The old arrays stay in the
    // chunk chain until the result is released.
    if (v->attr_count == open.attr_capacity) {
        uint64_t cap = open.attr_capacity ? open.attr_capacity * 2 : 4;
        const std::size_t bytes = cap * sizeof(const char*);
        auto** names = static_cast<const char**>(b.alloc(bytes));
        auto** values = static_cast<const char**>(b.alloc(bytes));
        auto** prefixes = static_cast<const char**>(b.alloc(bytes));
        auto** uris = static_cast<const char**>(b.alloc(bytes));
        if (!names || !values || !prefixes || !uris) return Status::no_memory;
        const std::size_t used = v->attr_count * sizeof(const char*);
        if (used) {
            std::memcpy(names, v->attr_names, used);
            std::memcpy(values, v->attr_values, used);
            std::memcpy(prefixes, v->attr_prefixes, used);
            std::memcpy(uris, v->attr_uris, used);
        }
        v->attr_names = names;
        v->attr_values = values;
        v->attr_prefixes = prefixes;
        v->attr_uris = uris;
        open.attr_capacity = cap;
    }
    const uint64_t n = v->attr_count;
    // Flat attributes carry no prefix or namespace URI. NULL data gives an empty value.
    v->attr_names[n] = b.copy(r.name);
    v->attr_values[n] = b.copy(r.data, r.data ? r.data_length : 0);
    v->attr_prefixes[n] = nullptr;
    v->attr_uris[n] = nullptr;
    // attr_count advances only after both copies succeed, so a failed entry is never counted.
    if (!v->attr_names[n] || !v->attr_values[n]) return Status::no_memory;
    v->attr_count = n + 1;
    return Status::ok;
}

// Op 1 opens a record, op 0 adds a text to the innermost open record, op 2 adds an attribute to it
// and op 3 closes it. Any other op is skipped. `open` is the stack of records not yet closed, with
// the innermost record last.
Status flat_records(const MorvanePlan* plan, const PlanFlatRecord* records, uint64_t count,
                    PlanBuilder& b, PlanValue** root) {
    Vector<OpenRecord> open;
    for (uint64_t k = 0; k < count; ++k) {
        const PlanFlatRecord& r = records[k];
        switch (r.op) {
        case 1: {
            if (r.element_row >= plan->row_count) return Status::invalid_argument;
            const PlanRow& row = plan->rows[r.element_row];
            if (r.child_row != kPlanNoRow && r.child_row >= row.child_count) return Status::invalid_argument;
            // Once the root has been closed, any record opened again at top level is refused.
            if (open.empty() && *root) return Status::invalid_argument; // a second root
            const PlanChildRow* child = r.child_row != kPlanNoRow ? &row.child_rows[r.child_row] : nullptr;
            PlanValue* v = b.value_new(PlanValueKind::record);
            if (!v) return Status::no_memory;
            // The record takes its child row's name, or its element row's name when child_row is
            // kPlanNoRow. The row's prefix and URI are copied only in the child-row case.
            const char* name = child ? child->name : row.name;
            if (name && !(v->name = b.copy(name))) return Status::no_memory;
            v->element_row = r.element_row;
            v->child_row = r.child_row;
            if (child) {
                if (child->prefix && !(v->ns_prefix = b.copy(child->prefix))) return Status::no_memory;
                if (child->ns_uri && !(v->ns_uri = b.copy(child->ns_uri))) return Status::no_memory;
            }
            if (!open.empty()) {
                // order_index is the parent's child count before the append, so the third child
                // gets 2. Since value_new zeroes position, gather_children orders these values by
                // order_index alone.
                v->order_index = static_cast<int32_t>(open.back().value->child_count);
                if (!b.append(open.back().value, v)) return Status::no_memory;
            } else {
                *root = v;
            }
            open.push_back({v, 0});
            break;
        }
        case 0: {
            if (open.empty() || r.element_row >= plan->row_count) return Status::invalid_argument;
            const PlanRow& row = plan->rows[r.element_row];
            PlanValue* parent = open.back().value;
            PlanValue* v = b.value_new(PlanValueKind::text);
            if (!v) return Status::no_memory;
            v->element_row = r.element_row;
            v->child_row = r.child_row;
            // A child_row that is kPlanNoRow or past the row's children gives a nameless text.
            // row_of also returns NULL for it, so the writers emit it as plain text.
            if (r.child_row < row.child_count && row.child_rows[r.child_row].name &&
                !(v->name = b.copy(row.child_rows[r.child_row].name)))
                return Status::no_memory;
            // The length is ignored when data is NULL, which yields an empty string.
            const uint64_t n = r.data ? r.data_length : 0;
            v->string = b.copy(r.data, n);
            v->length = v->string ? n : 0;
            if (!v->string) return Status::no_memory;
            v->order_index = static_cast<int32_t>(parent->child_count);
            if (!b.append(parent, v)) return Status::no_memory;
            break;
        }
        case 2:
            if (open.empty() || !r.name) return Status::invalid_argument;
            MORVANE_TRY(add_attribute(b, open.back(), r));
            break;
        case 3:
            if (open.empty()) return Status::invalid_argument;
            open.pop_back();
            break;
        default: break;
        }
    }
    // A sequence is accepted only if every opened record was closed and a root was made. An empty
    // sequence fails here.
    if (!open.empty() || !*root) return Status::invalid_argument;
    return Status::ok;
}

} // namespace

PlanValue* plan_flat_build(const MorvanePlan* plan, const PlanFlatRecord* records, uint64_t count,
                           Status* status) noexcept {
    // The builder releases its chain on every failure path, because finish is reached only on
    // success.
    PlanBuilder b;
    if (!b.start()) {
        *status = Status::no_memory;
        return nullptr;
    }
    PlanValue* root = nullptr;
    try {
        *status = flat_records(plan, records, count, b, &root);
    } catch (const std::bad_alloc&) {
        *status = Status::no_memory;
    }
    // On success finish hands the chain to the root, which then owns all memory of the result.
    return *status == Status::ok ? b.finish(root) : nullptr;
}

} // namespace morvane

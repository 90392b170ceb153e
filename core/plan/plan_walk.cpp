// The plan walk: applies a compiled plan to an element (or the document node) and builds the
// tree of values. Each record's rows walk is a frame on an explicit stack (nested records of
// kind-3 and kind-7 rows push a frame), so documents of any depth are walked without
// recursion; the element children of all open frames share one list and one array of marks.
#include <cstring>

#include "core/dom/attributes.h"
#include "core/dom/navigation.h"
#include "core/dom/namespaces.h"
#include "core/dom/node_build.h"
#include "core/output/serializer.h"
#include "core/plan/plan.h"
#include "core/runtime/heap.h"

namespace morvane {

namespace {

constexpr uint8_t kClaimed = 1; // taken by a row with predicates: later rows skip it
constexpr uint8_t kMatched = 2; // taken by any row: kind-7 rows skip it
// Attribute prefixes longer than this are never resolved as namespaces.
constexpr std::size_t kPrefixMax = 127;

// Bits of a row's flags. 1 makes own-text rows produce a list, and 4 adds CDATA to that list. 8
// relaxes the namespace test. 16 adds the context's direct text nodes after both passes.
constexpr uint16_t kFlagTextLists = 1;
constexpr uint16_t kFlagTextCdata = 4;
constexpr uint16_t kFlagAnyNamespace = 8;
constexpr uint16_t kFlagDirectText = 16;

// A zero source_pos gives 0 instead of wrapping below zero. Other values are shifted down by one,
// so 1 and 0 both give 0.
uint64_t position_of(const MorvaneNode* n) noexcept { return n->source_pos ? n->source_pos - 1 : 0; }

std::string_view local_of(const MorvaneElement* e) noexcept {
    return e->name ? std::string_view(e->name, e->name_length) : std::string_view();
}

// Text and CDATA nodes.
std::string_view text_bytes(const MorvaneNode* n) noexcept {
    if (n->kind == NodeKind::text) return text_node_bytes(n);
    auto* t = static_cast<const TextLeafNode*>(n);
    return t->text ? std::string_view(t->text, t->length) : std::string_view();
}

// An unprefixed test accepts any element prefix; namespace checks are left to ns_test.
bool name_match(const MorvaneElement* e, const PlanNameTest& test) noexcept {
    if (local_of(e) != test.local) return false;
    if (!test.prefixed) return true;
    std::string_view prefix = element_prefix_view(e);
    return prefix == test.prefix;
}

// Namespace test by mode: 0 no prefix and no namespace, 1 namespace `uri`, 3 no prefix, others
// any. `pass` is the override of a row whose flags say namespace-agnostic.
bool ns_test(MorvaneElement* e, uint8_t mode, const char* uri, bool pass) noexcept {
    if (pass) return true;
    switch (mode) {
    case 0: return !element_prefix(e) && !element_namespace_uri(e);
    case 1: {
        const char* have = element_namespace_uri(e);
        return have && uri && std::strcmp(have, uri) == 0;
    }
    case 3: return !element_prefix(e);
    default: return true;
    }
}

// Each predicate needs its attribute present with an exactly equal value. An empty list holds, and
// a predicate lacking a name or value rejects every element.
bool predicates_hold(MorvaneElement* e, const PlanPredicateRow* preds, uint16_t count) noexcept {
    for (uint16_t k = 0; k < count; ++k) {
        if (!preds[k].name || !preds[k].value) return false;
        MorvaneAttribute* a = element_lookup_attribute(e, preds[k].name);
        if (!a || std::strcmp(attribute_read_value(a), preds[k].value) != 0) return false;
    }
    return true;
}

// Splits at the first colon. Without one, the prefix is empty and the whole name is local.
std::string_view attr_local(const MorvaneAttribute* a, std::string_view* prefix) noexcept {
    std::string_view name = a->name ? std::string_view(a->name, a->name_length) : std::string_view();
    std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) {
        *prefix = {};
        return name;
    }
    *prefix = name.substr(0, colon);
    return name.substr(colon + 1);
}

// The value of the attribute an attribute row asks for, or NULL.
const char* attribute_lookup(MorvaneElement* e, const PlanAttrRow& row) noexcept {
    std::string_view name(row.name);
    // Mode 0 first tries the full name as written. When that misses, the scan below accepts any
    // attribute whose local part matches, whatever its prefix.
    if (row.ns_mode == 0) {
        if (MorvaneAttribute* a = element_lookup_attribute(e, name)) return attribute_read_value(a);
    }
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        std::string_view prefix;
        if (attr_local(a, &prefix) != name) continue;
        // Mode 1 takes only prefixed attributes whose prefix resolves, in scope on e, to the row's
        // URI. An unprefixed attribute never matches.
        if (row.ns_mode == 1) {
            if (prefix.empty() || prefix.size() > kPrefixMax) continue;
            const char* uri = namespace_lookup(e, prefix);
            if (!uri || std::strcmp(uri, row.ns_uri) != 0) continue;
        }
        return attribute_read_value(a);
    }
    return nullptr;
}

// One open record: its context node, plan row and value, its range of element children, and the
// cursors that let step() resume after a nested frame finishes.
struct Frame {
    MorvaneNode* context;
    uint32_t row;
    PlanValue* record;
    std::size_t kids_begin; // into Walker::kids_ and Walker::marks_
    std::size_t kids_count;
    uint8_t pass;     // 1 ordinary rows, 2 kind-7 rows, 3 direct texts
    uint32_t i;       // child row
    std::size_t j;    // element child
    PlanValue* list;  // the list of row i, once made
    int32_t counter;  // order of the values made in this record
};

// pushed leaves this frame unfinished with a new frame on top, done pops it, and failed ends the
// walk.
enum class StepResult { failed, done, pushed };

// All values go into the builder's arena. On failure the partial values stay there and are freed
// with the builder.
class Walker {
public:
    Walker(const MorvanePlan* plan, PlanBuilder& b) : plan_(plan), b_(b) {}
    ~Walker() { output_buffer_free(markup_); }

    // The root record uses the same record_new and frame as nested records, with row 0.
    PlanValue* run(MorvaneNode* node) {
        PlanValue* root = record_new(node, 0);
        if (!root || !push(node, 0, root)) return nullptr;
        while (!frames_.empty()) {
            StepResult r = step();
            if (r == StepResult::failed) return nullptr;
            if (r == StepResult::done) {
                // Each frame's children sit on kids_ after those of its parent. Truncating to
                // kids_begin drops exactly the finished frame's range and leaves the parent's
                // intact.
                kids_.resize(frames_.back().kids_begin);
                marks_.resize(frames_.back().kids_begin);
                frames_.pop_back();
            }
        }
        return root;
    }

private:
    // Element children are collected only when the row has child rows, and marks for the new range
    // start at zero. Frames reach kids_ by index, so growing it leaves other frames' ranges
    // usable.
    bool push(MorvaneNode* context, uint32_t row, PlanValue* record) {
        Frame f{context, row, record, kids_.size(), 0, 1, 0, 0, nullptr, 0};
        if (plan_->rows[row].child_count > 0) {
            for (MorvaneNode* c = child_list_first(context); c; c = c->next)
                if (c->kind == NodeKind::element) kids_.push_back(static_cast<MorvaneElement*>(c));
            f.kids_count = kids_.size() - f.kids_begin;
            marks_.resize(kids_.size(), 0);
        }
        frames_.push_back(f);
        return true;
    }

    // Steps 3.1 to 3.3 of a record: the value with the attributes its row asks for.
    PlanValue* record_new(MorvaneNode* node, uint32_t r) noexcept {
        const PlanRow& row = plan_->rows[r];
        PlanValue* rec = b_.value_new(PlanValueKind::record);
        if (!rec) return nullptr;
        // The four arrays are sized for every attribute row but filled compactly: attributes
        // missing on the element are skipped, so attr_count can end lower. Example: three rows
        // with two attributes found give attr_count 2.
        if (row.attr_count > 0) {
            const std::size_t bytes = row.attr_count * sizeof(const char*);
            rec->attr_names = static_cast<const char**>(b_.alloc(bytes));
            rec->attr_values = static_cast<const char**>(b_.alloc(bytes));
            rec->attr_prefixes = static_cast<const char**>(b_.alloc(bytes));
            rec->attr_uris = static_cast<const char**>(b_.alloc(bytes));
            if (!rec->attr_names || !rec->attr_values || !rec->attr_prefixes || !rec->attr_uris)
                return nullptr;
            MorvaneElement* e = as_element(node); // the document node has no attributes
            for (uint32_t k = 0; e && k < row.attr_count; ++k) {
                const PlanAttrRow& a = row.attr_rows[k];
                if (!a.name) continue;
                const char* value = attribute_lookup(e, a);
                if (!value) continue;
                const uint64_t n = rec->attr_count;
                // A row with an output prefix names the attribute "prefix:name".
                rec->attr_names[n] = a.prefix ? b_.join(a.prefix, a.name) : b_.copy(a.name);
                rec->attr_values[n] = b_.copy(value);
                rec->attr_prefixes[n] = nullptr;
                rec->attr_uris[n] = nullptr;
                if (a.prefix) {
                    if (!a.ns_uri) return nullptr; // an output prefix needs its namespace
                    rec->attr_prefixes[n] = b_.copy(a.prefix);
                    rec->attr_uris[n] = b_.copy(a.ns_uri);
                    if (!rec->attr_prefixes[n] || !rec->attr_uris[n]) return nullptr;
                }
                if (!rec->attr_names[n] || !rec->attr_values[n]) return nullptr;
                rec->attr_count = n + 1;
            }
        }
        // A record whose row has a prefix and namespace mode 1 carries that prefix and URI. step()
        // overwrites element_row and child_row for nested records.
        if (row.prefix && row.ns_mode == 1) {
            rec->element_row = r;
            rec->child_row = kPlanNoRow;
            rec->ns_prefix = b_.copy(row.prefix);
            rec->ns_uri = b_.copy(row.ns_uri);
            if (!rec->ns_prefix || !rec->ns_uri) return nullptr;
        }
        return rec;
    }

    // The output prefix of a value: both the prefix and a URI are needed.
    bool set_prefix(PlanValue* v, const char* prefix, const char* uri) noexcept {
        // No prefix succeeds with no change. A prefix without a URI fails the walk.
        if (!prefix) return true;
        if (!uri) return false;
        v->ns_prefix = b_.copy(prefix);
        v->ns_uri = b_.copy(uri);
        return v->ns_prefix && v->ns_uri;
    }

    bool string_value(PlanValue* v, MorvaneElement* e) noexcept {
        // Text available in place is copied directly. Otherwise its length is measured and the
        // text is gathered into a block of that size plus a terminator.
        if (const char* t = node_text_in_place(e)) {
            v->length = std::strlen(t);
            v->string = b_.copy(t, v->length);
            return v->string != nullptr;
        }
        std::size_t n = node_text_length(e);
        auto* p = static_cast<char*>(b_.alloc(n + 1));
        if (!p) return false;
        std::size_t len = 0;
        node_text_copy(e, p, &len);
        // The length kept is len from the copy, not the measured n.
        p[len] = '\0';
        v->string = p;
        v->length = len;
        return true;
    }

    bool markup_value(PlanValue* v, MorvaneElement* e) noexcept {
        // One output buffer is created on first use and reused for every markup value. It is reset
        // before each subtree and its text copied into the arena, so the next call can overwrite
        // it.
        if (!markup_) {
            markup_ = output_buffer_new(0);
            if (!markup_) return false;
        }
        markup_->length = 0;
        markup_->text[0] = '\0';
        markup_->depth = 0;
        markup_->last_newline = 0;
        serializer_write_subtree(e, markup_, 1);
        if (markup_->out_of_memory) return false;
        v->length = markup_->length;
        v->string = b_.copy(markup_->text, markup_->length);
        return v->string != nullptr;
    }

    // Kind 5: one list of the context's own text children (CDATA too with bit 2).
    bool own_text_list(Frame& f, const PlanRow& row) noexcept {
        // Without flag 1 this row adds nothing.
        if (!(row.flags & kFlagTextLists)) return true;
        PlanValue* list = b_.value_new(PlanValueKind::list);
        if (!list) return false;
        list->element_row = f.row;
        list->child_row = f.i;
        // The list is appended even when no text child is found. Text is read from the context's
        // children directly, since kids_ holds elements only.
        for (MorvaneNode* c = child_list_first(f.context); c; c = c->next) {
            const bool cdata = c->kind == NodeKind::cdata;
            if (c->kind != NodeKind::text && !(cdata && (row.flags & kFlagTextCdata))) continue;
            // CDATA with a null text is skipped.
            if (cdata && !static_cast<const TextLeafNode*>(c)->text) continue;
            PlanValue* v = text_node_value(f, c, f.i);
            if (!v || !b_.append(list, v)) return false;
        }
        return b_.append(f.record, list);
    }

    PlanValue* text_node_value(Frame& f, MorvaneNode* c, uint32_t child_row) noexcept {
        PlanValue* v = b_.value_new(PlanValueKind::text);
        if (!v) return nullptr;
        std::string_view t = text_bytes(c);
        v->string = b_.copy(t);
        if (!v->string) return nullptr;
        v->length = t.size();
        v->position = position_of(c);
        v->node_kind = static_cast<uint8_t>(c->kind);
        v->element_row = f.row;
        v->child_row = child_row;
        // counter numbers every value this frame makes, in creation order, across rows and passes.
        v->order_index = f.counter++;
        return v;
    }

    // Pass 1, kinds 0, 1, 2, 4, 6 and unlisted kinds: one value from a matching element.
    bool leaf_value(Frame& f, const PlanChildRow& c, MorvaneElement* e) noexcept {
        const uint8_t kind = c.kind;
        PlanValue* target = f.record;
        // All matches of a text-list row in one frame go into one list. It is made at the first
        // match and dropped from f.list by next_row, so a row with no match makes no list. Unlike
        // set_prefix, the list may take a prefix without a URI.
        if (kind == static_cast<uint8_t>(PlanChildKind::text_list)) {
            if (!f.list) {
                PlanValue* list = b_.value_new(PlanValueKind::list);
                if (!list) return false;
                list->name = b_.copy(c.name);
                list->type_tag = c.type_tag;
                list->element_row = f.row;
                list->child_row = f.i;
                list->position = position_of(e);
                if (!list->name || !b_.append(f.record, list)) return false;
                if (c.prefix) {
                    list->ns_prefix = b_.copy(c.prefix);
                    if (!list->ns_prefix) return false;
                    if (c.ns_uri && !(list->ns_uri = b_.copy(c.ns_uri))) return false;
                }
                f.list = list;
            }
            target = f.list;
        }
        // Markup rows serialize the element, kind-6 rows keep their own value kind, and all others
        // are text. Only non-markup values are converted by type tag.
        PlanValueKind vk = kind == static_cast<uint8_t>(PlanChildKind::markup)       ? PlanValueKind::markup
                           : kind == static_cast<uint8_t>(PlanChildKind::text_kind6) ? PlanValueKind::text_kind6
                                                                                      : PlanValueKind::text;
        PlanValue* v = b_.value_new(vk);
        if (!v) return false;
        if (!(vk == PlanValueKind::markup ? markup_value(v, e) : string_value(v, e))) return false;
        v->name = b_.copy(c.name);
        if (!v->name || !set_prefix(v, c.prefix, c.ns_uri)) return false;
        v->type_tag = c.type_tag;
        v->element_row = f.row;
        v->child_row = f.i;
        if (vk != PlanValueKind::markup) plan_value_convert(v, c.type_tag);
        v->position = position_of(e);
        v->order_index = f.counter++;
        return b_.append(target, v);
    }

    // Moves to the next child row and restarts the element scan from the first child.
    static void next_row(Frame& f) noexcept {
        ++f.i;
        f.j = 0;
        f.list = nullptr;
    }

    // Runs the top frame until it is done or pushes a nested record.
    StepResult step() {
        // f stays valid only until push, which can grow frames_.
        Frame& f = frames_.back();
        const PlanRow& row = plan_->rows[f.row];
        while (f.pass == 1 && f.i < row.child_count) {
            const PlanChildRow& c = row.child_rows[f.i];
            const PlanNameTest& test = row.child_names[f.i];
            // Pass 1 skips unnamed rows and kind-7 rows; pass 2 handles the kind-7 rows.
            if (!c.name || c.kind == static_cast<uint8_t>(PlanChildKind::remaining)) {
                next_row(f);
                continue;
            }
            if (c.kind == static_cast<uint8_t>(PlanChildKind::own_text)) {
                if (!own_text_list(f, row)) return StepResult::failed;
                next_row(f);
                continue;
            }
            // Nested rows test namespaces with the target row's mode, URI and flags. Leaf rows use
            // the child row's mode and URI with the parent row's any-namespace flag.
            const bool nested = c.kind == static_cast<uint8_t>(PlanChildKind::record);
            const PlanRow* target = nested ? &plan_->rows[c.element_index] : nullptr;
            for (; f.j < f.kids_count; ++f.j) {
                MorvaneElement* e = kids_[f.kids_begin + f.j];
                uint8_t& mark = marks_[f.kids_begin + f.j];
                // An element claimed by an earlier predicated row is skipped, but one taken by a
                // row without predicates stays open to later rows. Example: with rows
                // item[@type='a'] then item, an item of type a goes only to the first row and any
                // other item to the second.
                if ((mark & kClaimed) || !name_match(e, test)) continue;
                bool ns_ok = nested ? ns_test(e, target->ns_mode, target->ns_uri,
                                              (target->flags & kFlagAnyNamespace) && target->ns_mode <= 1)
                                    : ns_test(e, c.ns_mode, c.ns_uri,
                                              (row.flags & kFlagAnyNamespace) && c.ns_mode == 0);
                if (!ns_ok || !predicates_hold(e, c.predicates, c.predicate_count)) continue;
                mark |= kMatched | (c.predicate_count ? kClaimed : 0);
                if (!nested) {
                    if (!leaf_value(f, c, e)) return StepResult::failed;
                    continue;
                }
                PlanValue* rec = record_new(e, static_cast<uint32_t>(c.element_index));
                if (!rec) return StepResult::failed;
                rec->name = b_.copy(c.name);
                rec->type_tag = c.type_tag;
                rec->element_row = f.row;
                rec->child_row = f.i;
                rec->position = position_of(e);
                rec->order_index = f.counter++;
                // A nested record whose child row has no URI takes the target row's URI.
                if (!rec->name || !set_prefix(rec, c.prefix, c.ns_uri ? c.ns_uri : target->ns_uri) ||
                    !b_.append(f.record, rec))
                    return StepResult::failed;
                // Advancing j before the push makes the parent resume at the next element of the
                // same row once the child frame is done.
                ++f.j;
                push(e, static_cast<uint32_t>(c.element_index), rec); // `f` is not used after this
                return StepResult::pushed;
            }
            next_row(f);
        }
        // Reached once per frame, when pass 1 completes; a frame resumed in pass 2 skips it. The
        // cursors restart for the kind-7 rows.
        if (f.pass == 1) {
            f.pass = 2;
            f.i = 0;
            f.j = 0;
            f.list = nullptr;
        }
        while (f.pass == 2 && f.i < row.child_count) {
            const PlanChildRow& c = row.child_rows[f.i];
            // Pass 2 handles only named kind-7 rows.
            if (!c.name || c.kind != static_cast<uint8_t>(PlanChildKind::remaining)) {
                next_row(f);
                continue;
            }
            // Each kind-7 row gets its list before the scan, so the list appears even when empty.
            // On resume after a nested record, the same list is kept.
            if (!f.list) {
                f.list = b_.value_new(PlanValueKind::list);
                if (!f.list) return StepResult::failed;
                f.list->name = b_.copy(c.name);
                f.list->type_tag = c.type_tag;
                if (!f.list->name || !b_.append(f.record, f.list)) return StepResult::failed;
            }
            for (; f.j < f.kids_count; ++f.j) {
                MorvaneElement* e = kids_[f.kids_begin + f.j];
                // Elements taken by any pass-1 row are skipped. Pass 2 sets no marks, so two
                // kind-7 rows can collect the same element.
                if (marks_[f.kids_begin + f.j] & kMatched) continue;
                if (c.ns_filter && !ns_test(e, c.ns_mode, c.ns_uri, false)) continue;
                if (!predicates_hold(e, c.predicates, c.predicate_count)) continue;
                // A negative element_index stores the element as markup, whose element_row and
                // child_row stay zero. Otherwise the element becomes a record of that row and is
                // walked in its own frame.
                const bool as_markup = c.element_index < 0;
                PlanValue* v = as_markup ? b_.value_new(PlanValueKind::markup)
                                         : record_new(e, static_cast<uint32_t>(c.element_index));
                if (!v || (as_markup && !markup_value(v, e))) return StepResult::failed;
                if (!as_markup) {
                    v->element_row = f.row;
                    v->child_row = f.i;
                }
                // Named by the element's local name, without its prefix.
                v->name = b_.copy(local_of(e));
                v->type_tag = c.type_tag;
                v->position = position_of(e);
                v->order_index = f.counter++;
                if (!v->name || !b_.append(f.list, v)) return StepResult::failed;
                if (!as_markup) {
                    ++f.j;
                    push(e, static_cast<uint32_t>(c.element_index), v);
                    return StepResult::pushed;
                }
            }
            next_row(f);
        }
        // Runs only when the frame completes, so these values come after all others of the record
        // in order_index. Only text nodes are taken, not CDATA, and their row is kPlanNoRow.
        if (row.flags & kFlagDirectText) {
            for (MorvaneNode* c = child_list_first(f.context); c; c = c->next) {
                if (c->kind != NodeKind::text) continue;
                PlanValue* v = text_node_value(f, c, kPlanNoRow);
                if (!v || !b_.append(f.record, v)) return StepResult::failed;
            }
        }
        return StepResult::done;
    }

    const MorvanePlan* plan_;
    PlanBuilder& b_;
    Vector<Frame> frames_;
    // Element children of every open frame, each frame's range stacked after its parent's; marks_
    // runs parallel to it.
    Vector<MorvaneElement*> kids_;
    Vector<uint8_t> marks_;
    // Created on the first markup value.
    OutputBuffer* markup_ = nullptr;
};

} // namespace

// Status starts ok and becomes no_memory on any failure, including a prefix without a URI. A
// bad_alloc from growing the walker's vectors is caught here.
PlanValue* plan_walk(const MorvanePlan* plan, MorvaneNode* node, Status* status) noexcept {
    *status = Status::ok;
    PlanBuilder b;
    if (!b.start()) {
        *status = Status::no_memory;
        return nullptr;
    }
    try {
        Walker w(plan, b);
        // On success, finish moves the chunk chain into the root, so the builder's destructor
        // frees nothing. On failure it frees every partial value. The walker is destroyed before
        // that, freeing its markup buffer.
        if (PlanValue* root = w.run(node)) return b.finish(root);
    } catch (const std::bad_alloc&) {
    }
    *status = Status::no_memory; // the builder releases the partial result
    return nullptr;
}

} // namespace morvane

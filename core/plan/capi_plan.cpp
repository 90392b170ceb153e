// Exported plan calls: record layout checks, building and releasing plans, walks, reading
// values and snapshots, writing results back as markup or documents, flat-record results.
#include <cstddef>
#include <cstring>

#include "core/plan/plan.h"
#include "core/runtime/capi_edge.h"
#include "core/runtime/thread_state.h"
#include "morvane.h"

using namespace morvane;

// The records that cross the interface have fixed offsets and sizes.
static_assert(sizeof(MorvanePlanSpec) == 16 && offsetof(MorvanePlanSpec, element_rows) == 8);
static_assert(sizeof(PlanElementRow) == 64 && offsetof(PlanElementRow, ns_mode) == 8 &&
              offsetof(PlanElementRow, ns_uri) == 16 && offsetof(PlanElementRow, attr_count) == 24 &&
              offsetof(PlanElementRow, child_count) == 28 && offsetof(PlanElementRow, attr_rows) == 32 &&
              offsetof(PlanElementRow, child_rows) == 40 && offsetof(PlanElementRow, flags) == 48 &&
              offsetof(PlanElementRow, prefix) == 56);
static_assert(sizeof(PlanAttrRow) == 48 && offsetof(PlanAttrRow, predicate_count) == 10 &&
              offsetof(PlanAttrRow, predicates) == 16 && offsetof(PlanAttrRow, ns_mode) == 24 &&
              offsetof(PlanAttrRow, ns_uri) == 32 && offsetof(PlanAttrRow, prefix) == 40);
static_assert(sizeof(PlanChildRow) == 56 && offsetof(PlanChildRow, kind) == 8 &&
              offsetof(PlanChildRow, type_tag) == 9 && offsetof(PlanChildRow, element_index) == 12 &&
              offsetof(PlanChildRow, ns_mode) == 16 && offsetof(PlanChildRow, ns_filter) == 17 &&
              offsetof(PlanChildRow, ns_uri) == 24 && offsetof(PlanChildRow, predicate_count) == 32 &&
              offsetof(PlanChildRow, predicates) == 40 && offsetof(PlanChildRow, prefix) == 48);
static_assert(sizeof(PlanPredicateRow) == 16 && offsetof(PlanPredicateRow, value) == 8);
static_assert(sizeof(PlanFlatRecord) == 40 && offsetof(PlanFlatRecord, element_row) == 4 &&
              offsetof(PlanFlatRecord, child_row) == 8 && offsetof(PlanFlatRecord, name) == 16 &&
              offsetof(PlanFlatRecord, data) == 24 && offsetof(PlanFlatRecord, data_length) == 32);
static_assert(sizeof(PlanSerializeOptions) == 16 && offsetof(PlanSerializeOptions, indent_string) == 8);

namespace {

// Typed reads: 0 and the value written when the text converted under `tag`, else 1.
template <class T, class F>
int typed(const PlanValue* v, uint8_t tag, T* out, F field) noexcept {
    if (!v || !out || !v->converted || v->type_tag != tag) return 1;
    *out = field(v);
    return 0;
}

char* serialize(const char* call, const MorvanePlan* plan, const PlanValue* value, int32_t indent,
                const char* indent_string, int* status) noexcept {
    // The fault record is value-initialized before plan_serialize gets it; a kind other than none
    // afterwards means the output was refused over one character, and its code point sits in
    // value.
    CharCheck bad{};
    // The lambda reports failure only by setting st; the fault message is written after
    // edge_handle returns so it can use both the entry name and the recorded character.
    char* text = edge_handle(call, status, [&](Status& st) -> char* {
        if (!plan || !value) {
            st = Status::invalid_argument;
            return nullptr;
        }
        char* t = plan_serialize(plan, value, indent, indent_string, &bad);
        // A null text with no recorded fault leaves st as plan_serialize left it; only a character
        // fault is turned into invalid_argument here.
        if (!t && bad.kind != OutputFaultKind::none) st = Status::invalid_argument;
        return t;
    });
    // For example, a recorded value of 0x1 gives "U+0001" after the calling entry's name.
    if (!text && bad.kind != OutputFaultKind::none)
        set_last_errorf("%s: character U+%04X is not allowed in XML 1.0", call, bad.value);
    return text;
}

} // namespace

extern "C" {

// These getters let a binding compare its own record sizes and version against the library before
// it builds rows, matching the static_asserts above.
MORVANE_API int32_t morvane_plan_abi_version(void) { return MORVANE_PLAN_ABI_VERSION; }
MORVANE_API int32_t morvane_plan_spec_struct_size(void) { return sizeof(MorvanePlanSpec); }
MORVANE_API int32_t morvane_plan_element_row_size(void) { return sizeof(PlanElementRow); }
MORVANE_API int32_t morvane_plan_attr_row_size(void) { return sizeof(PlanAttrRow); }
MORVANE_API int32_t morvane_plan_child_row_size(void) { return sizeof(PlanChildRow); }
MORVANE_API int32_t morvane_plan_predicate_row_size(void) { return sizeof(PlanPredicateRow); }

// The spec is not checked here; plan_compile gets it as given and reports any failure through st.
MORVANE_API MorvanePlan* morvane_plan_build(const MorvanePlanSpec* spec, int* status) {
    return edge_handle("morvane_plan_build", status,
                       [&](Status& st) { return plan_compile(spec, &st); });
}

MORVANE_API void morvane_plan_free(MorvanePlan* plan) { plan_free(plan); }

// Missing arguments give null_argument here, while the serialize and document calls give
// invalid_argument for the same case.
MORVANE_API MorvanePlanResult* morvane_plan_walk(MorvaneDocument* doc, MorvaneNode* node,
                                                 const MorvanePlan* plan, int* status) {
    return edge_handle("morvane_plan_walk", status, [&](Status& st) -> PlanValue* {
        if (!doc || !node || !plan) {
            st = Status::null_argument;
            return nullptr;
        }
        // Handles come untyped from bindings: only elements and the document node are walked.
        if (node->kind != NodeKind::element && node->kind != NodeKind::document) {
            st = Status::invalid_argument;
            return nullptr;
        }
        return plan_walk(plan, node, &st);
    });
}

// Parses the text into a temporary document, walks its root with the plan, then frees the document
// before the result is returned.
MORVANE_API MorvanePlanResult* morvane_plan_materialize(const char* text, uint64_t length,
                                                        const MorvanePlan* plan, int* status) {
    return edge_handle("morvane_plan_materialize", status, [&](Status& st) -> PlanValue* {
        if (!text || !plan) {
            st = Status::null_argument;
            return nullptr;
        }
        int parse_status = 0;
        MorvaneDocument* doc = morvane_parse_string(text, length, &parse_status);
        if (!doc) {
            // A parse that yields no document but leaves parse_status at 0 is reported as
            // MORVANE_ERR_MEMORY, so the caller never sees success with a null result.
            st = static_cast<Status>(parse_status ? parse_status : MORVANE_ERR_MEMORY);
            return nullptr;
        }
        PlanValue* result = nullptr;
        // A parsed document with no root is rejected; the document is still freed below on this
        // path.
        if (!doc->root)
            st = Status::invalid_argument;
        else
            result = plan_walk(plan, doc->root, &st);
        morvane_document_free(doc);
        return result;
    });
}

// Each getter returns 0 or null for a null value, so a caller cannot tell a null handle from a
// zero field.
MORVANE_API uint32_t morvane_plan_value_kind(const PlanValue* v) { return v ? v->kind : 0; }
MORVANE_API const char* morvane_plan_value_name(const PlanValue* v) { return v ? v->name : nullptr; }
MORVANE_API uint8_t morvane_plan_value_type_tag(const PlanValue* v) { return v ? v->type_tag : 0; }
MORVANE_API const char* morvane_plan_value_string(const PlanValue* v) { return v ? v->string : nullptr; }
MORVANE_API uint64_t morvane_plan_value_length(const PlanValue* v) { return v ? v->length : 0; }
MORVANE_API uint64_t morvane_plan_value_position(const PlanValue* v) { return v ? v->position : 0; }
MORVANE_API uint8_t morvane_plan_value_node_kind(const PlanValue* v) { return v ? v->node_kind : 0; }
MORVANE_API int32_t morvane_plan_value_order_index(const PlanValue* v) { return v ? v->order_index : 0; }
MORVANE_API uint64_t morvane_plan_value_count(const PlanValue* v) { return v ? v->child_count : 0; }

// An index at or past child_count, or a null value, yields null; for example with child_count 3,
// index 3 gives null.
MORVANE_API const PlanValue* morvane_plan_value_at(const PlanValue* v, uint64_t index) {
    return v && index < v->child_count ? v->children[index] : nullptr;
}

MORVANE_API uint64_t morvane_plan_value_attribute_count(const PlanValue* v) { return v ? v->attr_count : 0; }

// Linear scan over the attribute pairs: entries with a null name are skipped, the first match wins
// if names repeat, and the matched value itself may be null.
MORVANE_API const char* morvane_plan_value_attribute(const PlanValue* v, const char* name) {
    if (!v || !name) return nullptr;
    for (uint64_t i = 0; i < v->attr_count; ++i)
        if (v->attr_names[i] && std::strcmp(v->attr_names[i], name) == 0) return v->attr_values[i];
    return nullptr;
}

// Succeeds only for a converted value whose type_tag is 1; any other tag returns 1 and leaves *out
// unchanged.
MORVANE_API int morvane_plan_value_int(const PlanValue* v, int64_t* out) {
    return typed(v, 1, out, [](const PlanValue* x) { return x->int_value; });
}

// Same rule with type_tag 2; a value tagged 1 read here returns 1 rather than widening its
// integer.
MORVANE_API int morvane_plan_value_float(const PlanValue* v, double* out) {
    return typed(v, 2, out, [](const PlanValue* x) { return x->float_value; });
}

MORVANE_API int morvane_plan_value_bool(const PlanValue* v, int32_t* out) {
    // bool_value is narrowed to int32_t so the binding gets a fixed-width result.
    return typed(v, 3, out, [](const PlanValue* x) { return static_cast<int32_t>(x->bool_value); });
}

// A null value returns 0 without touching the buffers; otherwise plan_children_snapshot fills the
// text buffer, offsets, tags and child pointers within the given capacity.
MORVANE_API int64_t morvane_plan_value_children_snapshot(const PlanValue* v, char* buffer,
                                                         uint64_t capacity, int64_t* offsets,
                                                         uint8_t* tags, const PlanValue** children) {
    return v ? plan_children_snapshot(v, buffer, capacity, offsets, tags, children) : 0;
}

// Names and values go to separate buffers, each with its own capacity and offset array; a null
// value returns 0.
MORVANE_API int64_t morvane_plan_value_attributes_snapshot(const PlanValue* v, char* names,
                                                           uint64_t names_capacity,
                                                           int64_t* name_offsets, char* values,
                                                           uint64_t values_capacity,
                                                           int64_t* value_offsets) {
    return v ? plan_attributes_snapshot(v, names, names_capacity, name_offsets, values,
                                        values_capacity, value_offsets)
             : 0;
}

// Only the chunk chain is released, and only when owns_chunks has the kPlanOwnsChunks bit; a
// result without that bit is left untouched.
MORVANE_API void morvane_plan_result_free(MorvanePlanResult* result) {
    if (result && (result->owns_chunks & kPlanOwnsChunks)) plan_chain_free(result->chunks);
}

// Plain serialization: indent 0 and no indent string.
MORVANE_API char* morvane_plan_serialize(const MorvanePlan* plan, const PlanValue* value, int* status) {
    return serialize("morvane_plan_serialize", plan, value, 0, nullptr, status);
}

MORVANE_API char* morvane_plan_serialize_ext(const MorvanePlan* plan, const PlanValue* value,
                                             const PlanSerializeOptions* options, uint64_t size,
                                             int* status) {
    // A non-null options record must be at least its full 16-byte size; for example size 8 fails
    // before any field is read, while null options skip the check and fall back to indent 0.
    if (options && size < sizeof(PlanSerializeOptions)) {
        // This early failure does not go through edge_handle, so edge_status builds the code and
        // message and status is written only if the caller gave a pointer.
        int code = edge_status(Status::invalid_argument, "morvane_plan_serialize_ext",
                               "options smaller than 16 bytes");
        if (status) *status = code;
        return nullptr;
    }
    return serialize("morvane_plan_serialize_ext", plan, value, options ? options->indent : 0,
                     options ? options->indent_string : nullptr, status);
}

MORVANE_API MorvaneDocument* morvane_document_from_plan_result(const MorvanePlan* plan,
                                                               const PlanValue* value, int* status) {
    // Builds a document from a plan result through plan_document; a missing plan or value is
    // invalid_argument.
    return edge_handle("morvane_document_from_plan_result", status, [&](Status& st) -> MorvaneDocument* {
        if (!plan || !value) {
            st = Status::invalid_argument;
            return nullptr;
        }
        return plan_document(plan, value, &st);
    });
}

MORVANE_API MorvanePlanResult* morvane_plan_result_build(const MorvanePlan* plan,
                                                         const PlanFlatRecord* records,
                                                         uint64_t count, int* status) {
    return edge_handle("morvane_plan_result_build", status, [&](Status& st) -> PlanValue* {
        // An empty record list is rejected with invalid_argument before plan_flat_build runs, as
        // are null plan and records.
        if (!plan || !records || count == 0) {
            st = Status::invalid_argument;
            return nullptr;
        }
        return plan_flat_build(plan, records, count, &st);
    });
}

} // extern "C"

// Plan compilation: checks a caller's plan description and copies it into a plan that owns
// every string and row, so that the caller's memory can be released at once.
#include <cstring>

#include "core/plan/plan.h"
#include "core/runtime/heap.h"

namespace morvane {

namespace {

// Copies a caller string into plan memory. `ok` turns false when memory runs out.
char* dup(const char* s, bool& ok) noexcept {
    if (!s) return nullptr;
    std::size_t n = std::strlen(s);
    auto* p = static_cast<char*>(heap_alloc(n + 1));
    if (!p) {
        ok = false;
        return nullptr;
    }
    std::memcpy(p, s, n + 1);
    return p;
}

// A count of zero yields NULL and leaves `ok` as it was. The zero fill makes every pointer of a
// fresh row or array start NULL, so a plan that is only partly built can be handed to plan_free at
// any point.
template <class T>
T* alloc_zeroed(std::size_t count, bool& ok) noexcept {
    if (count == 0) return nullptr;
    auto* p = static_cast<T*>(heap_alloc(count * sizeof(T)));
    if (!p) {
        ok = false;
        return nullptr;
    }
    std::memset(static_cast<void*>(p), 0, count * sizeof(T));
    return p;
}

// The predicates of a row: none (count 0 or no array), or copies. A count with no array is
// invalid.
Status copy_predicates(uint16_t& count, const PlanPredicateRow*& preds, uint8_t* reserved,
                       std::size_t reserved_bytes) noexcept {
    // `preds` is cleared before any check, so whatever path returns, the row never keeps a pointer
    // to the caller's array.
    const PlanPredicateRow* source = preds;
    preds = nullptr;
    if (count > 0 && !source) return Status::invalid_argument;
    // With no predicates the reserved bytes are zeroed as well, so the compiled row does not carry
    // over whatever the caller left there.
    if (count == 0 || !source) {
        count = 0;
        std::memset(reserved, 0, reserved_bytes);
        return Status::ok;
    }
    bool ok = true;
    auto* copy = alloc_zeroed<PlanPredicateRow>(count, ok);
    if (!ok) {
        count = 0; // nothing to release
        return Status::no_memory;
    }
    // The array is stored on the row before its strings are copied. If a copy fails, the array and
    // its count stay in place and plan_free releases the copies made so far; the zeroed entries
    // after them are NULL.
    preds = copy;
    for (uint16_t i = 0; i < count; ++i) {
        copy[i].name = dup(source[i].name, ok);
        copy[i].value = dup(source[i].value, ok);
    }
    return ok ? Status::ok : Status::no_memory;
}

Status compile_attr_row(const PlanAttrRow& source, PlanAttrRow& row) noexcept {
    // The whole row is copied first to keep every plain field. The three string pointers are then
    // cleared, so that an early return below never leaves caller strings for plan_free to release.
    std::memcpy(&row, &source, sizeof row);
    row.name = row.ns_uri = row.prefix = nullptr; // nothing of the caller's is kept
    row.reserved2[0] = 0;
    MORVANE_TRY(copy_predicates(row.predicate_count, row.predicates, row.reserved1, 2));
    bool ok = true;
    // Only ns_mode 1 requires a namespace URI and copies it. Under any other mode the URI is
    // dropped, even when the caller gave one.
    if (source.ns_mode == 1) {
        if (!source.ns_uri) return Status::invalid_argument;
        row.ns_uri = dup(source.ns_uri, ok);
    }
    row.name = dup(source.name, ok);
    row.prefix = dup(source.prefix, ok);
    return ok ? Status::ok : Status::no_memory;
}

Status compile_child_row(const PlanChildRow& source, PlanChildRow& row, PlanNameTest& test,
                         uint32_t row_count) noexcept {
    // The row is zeroed before the index checks, so a row rejected here holds no caller pointers
    // when plan_free walks it.
    std::memset(&row, 0, sizeof row);
    const int64_t index = source.element_index;
    // A record row must name an existing element row, while a remaining row may also hold -1. For
    // example, with 3 rows the record range is 0..2 and the remaining range is -1..2.
    if (source.kind == static_cast<uint8_t>(PlanChildKind::record) && (index < 0 || index >= row_count))
        return Status::invalid_argument;
    if (source.kind == static_cast<uint8_t>(PlanChildKind::remaining) && (index < -1 || index >= row_count))
        return Status::invalid_argument;
    std::memcpy(&row, &source, sizeof row);
    row.name = row.ns_uri = row.prefix = nullptr;
    MORVANE_TRY(copy_predicates(row.predicate_count, row.predicates, row.reserved2, 2));
    bool ok = true;
    row.name = dup(source.name, ok);
    row.prefix = dup(source.prefix, ok);
    row.ns_uri = dup(source.ns_uri, ok);
    if (!ok) return Status::no_memory;
    // The name is split at its first colon: "svg:rect" gives prefix "svg" and local "rect", and
    // "a:b:c" gives prefix "a" and local "b:c". With no name the zeroed test keeps empty views.
    // The views point into the plan's own copy, so they live exactly as long as the plan.
    if (row.name) {
        std::string_view name(row.name);
        std::size_t colon = name.find(':');
        test.prefixed = colon != std::string_view::npos;
        test.local = test.prefixed ? name.substr(colon + 1) : name;
        test.prefix = test.prefixed ? name.substr(0, colon) : std::string_view();
    }
    return Status::ok;
}

Status compile_row(const PlanElementRow& source, PlanRow& row, uint32_t row_count) noexcept {
    bool ok = true;
    row.name = dup(source.name, ok);
    row.ns_mode = source.ns_mode;
    row.flags = source.flags;
    // The prefix is copied only when a namespace URI is present; without a URI the row keeps
    // neither.
    if (source.ns_uri) {
        row.ns_uri = dup(source.ns_uri, ok);
        row.prefix = dup(source.prefix, ok);
    }
    if (!ok) return Status::no_memory;
    if (source.attr_count > 0 && !source.attr_rows) return Status::invalid_argument;
    row.attr_rows = alloc_zeroed<PlanAttrRow>(source.attr_count, ok);
    if (!ok) return Status::no_memory;
    for (uint32_t i = 0; i < source.attr_count; ++i) {
        row.attr_count = i + 1; // rows copied so far (the one in progress included) are released
        MORVANE_TRY(compile_attr_row(source.attr_rows[i], row.attr_rows[i]));
    }
    if (source.child_count > 0 && !source.child_rows) return Status::invalid_argument;
    // Both arrays are sized by the same count, so child_names[i] is always the name test of
    // child_rows[i].
    row.child_rows = alloc_zeroed<PlanChildRow>(source.child_count, ok);
    row.child_names = alloc_zeroed<PlanNameTest>(source.child_count, ok);
    if (!ok) return Status::no_memory;
    for (uint32_t i = 0; i < source.child_count; ++i) {
        // The count is raised before the row is compiled, as for attribute rows, so plan_free also
        // reaches a child row that failed halfway.
        row.child_count = i + 1;
        MORVANE_TRY(compile_child_row(source.child_rows[i], row.child_rows[i], row.child_names[i],
                                      row_count));
    }
    return Status::ok;
}

void free_predicates(const PlanPredicateRow* preds, uint16_t count) noexcept {
    if (!preds) return;
    for (uint16_t i = 0; i < count; ++i) {
        heap_free(const_cast<char*>(preds[i].name));
        heap_free(const_cast<char*>(preds[i].value));
    }
    heap_free(const_cast<PlanPredicateRow*>(preds));
}

} // namespace

MorvanePlan* plan_compile(const MorvanePlanSpec* spec, Status* status) noexcept {
    *status = Status::ok;
    if (!spec || !spec->element_rows || spec->element_count == 0) {
        *status = Status::null_argument;
        return nullptr;
    }
    if (spec->abi_version != MORVANE_PLAN_ABI_VERSION) {
        *status = Status::invalid_argument;
        return nullptr;
    }
    bool ok = true;
    auto* plan = alloc_zeroed<MorvanePlan>(1, ok);
    // The row array is allocated only if the plan header was. On either failure the header is
    // released and nothing else exists yet.
    if (plan) plan->rows = alloc_zeroed<PlanRow>(spec->element_count, ok);
    if (!ok) {
        heap_free(plan);
        *status = Status::no_memory;
        return nullptr;
    }
    // The count is set before any row is compiled. A failure at row i then lets plan_free walk
    // every row, and the rows after i are still all zero.
    plan->row_count = spec->element_count;
    for (uint32_t i = 0; i < spec->element_count; ++i) {
        Status st = compile_row(spec->element_rows[i], plan->rows[i], spec->element_count);
        if (st != Status::ok) {
            plan_free(plan);
            *status = st;
            return nullptr;
        }
    }
    return plan;
}

void plan_free(MorvanePlan* plan) noexcept {
    if (!plan) return;
    // The `rows` test lets plan_free accept a plan whose row array was never allocated.
    for (uint32_t r = 0; r < plan->row_count && plan->rows; ++r) {
        PlanRow& row = plan->rows[r];
        for (uint32_t i = 0; i < row.attr_count; ++i) {
            PlanAttrRow& a = row.attr_rows[i];
            heap_free(const_cast<char*>(a.name));
            heap_free(const_cast<char*>(a.ns_uri));
            heap_free(const_cast<char*>(a.prefix));
            free_predicates(a.predicates, a.predicate_count);
        }
        for (uint32_t i = 0; i < row.child_count; ++i) {
            PlanChildRow& c = row.child_rows[i];
            heap_free(const_cast<char*>(c.name));
            heap_free(const_cast<char*>(c.prefix));
            heap_free(const_cast<char*>(c.ns_uri));
            free_predicates(c.predicates, c.predicate_count);
        }
        heap_free(row.attr_rows);
        heap_free(row.child_rows);
        heap_free(row.child_names);
        heap_free(row.name);
        heap_free(row.ns_uri);
        heap_free(row.prefix);
    }
    heap_free(plan->rows);
    heap_free(plan);
}

} // namespace morvane

// Extraction plans: the compiled plan, the tree of values a walk returns with the chunk memory
// it is carved from, and the operations of the plan subsystem (compile, walk, convert, write
// back, build from flat records).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/output/output_check.h"
#include "core/dom/document.h"
#include "core/runtime/status.h"
#include "morvane.h"

namespace morvane {

inline constexpr uint32_t kPlanNoRow = 0xFFFFFFFFu;

// Child row kinds.
enum class PlanChildKind : uint8_t {
    text = 1, // 0, 1 and every value not listed
    text_list = 2,
    record = 3,
    markup = 4,
    own_text = 5,
    text_kind6 = 6,
    remaining = 7,
};

// Value kinds.
enum class PlanValueKind : uint32_t {
    record = 0,
    text = 1,
    list = 2,
    markup = 3,
    text_kind6 = 4,
};

// Name test of a child row, split once at compile time: "p:local" matches local name and prefix
// exactly, "local" any prefix.
struct PlanNameTest {
    std::string_view local;
    std::string_view prefix;
    bool prefixed;
};

// One compiled element row. Attribute and child rows keep the layout of the description with
// every string and predicate array replaced by the plan's own copies.
struct PlanRow {
    char* name;
    uint8_t ns_mode;
    char* ns_uri;
    char* prefix;
    uint32_t attr_count;
    PlanAttrRow* attr_rows;
    uint32_t child_count;
    PlanChildRow* child_rows;
    PlanNameTest* child_names; // one per child row
    uint16_t flags;
};

} // namespace morvane

struct MorvanePlan {
    uint32_t row_count;
    morvane::PlanRow* rows;
};

// A block of result memory: this header, then `capacity` bytes. A chain runs from the newest
// chunk to the oldest.
struct alignas(16) PlanChunk {
    PlanChunk* next;
    uint64_t used;
    uint64_t capacity;
};

struct PlanValue {
    uint32_t kind;
    const char* name;
    uint8_t type_tag;
    const char* string;
    uint64_t length;
    uint64_t position;
    uint8_t node_kind;
    int32_t order_index;
    PlanValue** children;
    uint64_t child_count;
    uint64_t child_capacity;
    const char** attr_names;
    const char** attr_values;
    uint64_t attr_count;
    uint8_t converted;
    int64_t int_value;
    double float_value;
    uint8_t bool_value;
    uint32_t element_row;
    uint32_t child_row;
    const char* ns_prefix;
    const char* ns_uri;
    const char** attr_prefixes;
    const char** attr_uris;
    PlanChunk* chunks;
    uint8_t owns_chunks; // bit 0: this value is a result root and releases the chain
};

namespace morvane {

inline constexpr uint8_t kPlanOwnsChunks = 1;

// The chunk chain of one result while it is built. Everything of the result (values, arrays,
// strings) is carved from it; a builder that is not finished releases the chain.
class PlanBuilder {
public:
    PlanBuilder() = default;
    PlanBuilder(const PlanBuilder&) = delete;
    PlanBuilder& operator=(const PlanBuilder&) = delete;
    ~PlanBuilder();

    // Installs the first chunk (16 KiB); false when memory runs out.
    [[nodiscard]] bool start() noexcept;
    // n bytes (rounded up to 16), uncleared; NULL when memory runs out.
    void* alloc(std::size_t n) noexcept;
    // NUL-terminated copies; NULL when memory runs out. A NULL source copies as "".
    char* copy(const char* s, std::size_t n) noexcept;
    char* copy(const char* s) noexcept;
    char* copy(std::string_view s) noexcept { return copy(s.data(), s.size()); }
    // prefix ":" name as one copy.
    char* join(std::string_view prefix, std::string_view name) noexcept;
    // A zeroed value of `kind` belonging to this chain; NULL when memory runs out.
    PlanValue* value_new(PlanValueKind kind) noexcept;
    // Appends to `children` (first growth 4 entries, then doubling); false when memory runs out.
    [[nodiscard]] bool append(PlanValue* parent, PlanValue* child) noexcept;
    // Makes `root` own the chain and returns it; the builder lets go of the chain.
    PlanValue* finish(PlanValue* root) noexcept;

private:
    PlanChunk* newest_ = nullptr;
};

// Releases a chain from the newest chunk to the oldest.
void plan_chain_free(PlanChunk* newest) noexcept;

// Typed conversion of a value's text by type tag (1 integer, 2 floating point, 3 boolean):
// sets `converted` and the typed field, or leaves `converted` 0. Locale-independent.
void plan_value_convert(PlanValue* v, uint8_t type_tag) noexcept;

// Snapshot copies of a value's children and attributes (see the exported calls).
int64_t plan_children_snapshot(const PlanValue* v, char* buffer, uint64_t capacity, int64_t* offsets,
                               uint8_t* tags, const PlanValue** children) noexcept;
int64_t plan_attributes_snapshot(const PlanValue* v, char* names, uint64_t names_capacity,
                                 int64_t* name_offsets, char* values, uint64_t values_capacity,
                                 int64_t* value_offsets) noexcept;

// ---- Compilation --------------------------------------------------------------------------
MorvanePlan* plan_compile(const MorvanePlanSpec* spec, Status* status) noexcept;
void plan_free(MorvanePlan* plan) noexcept;

// ---- Walk ---------------------------------------------------------------------------------
// The record of `node` (an element or the document node) by row 0. NULL with *status set.
PlanValue* plan_walk(const MorvanePlan* plan, MorvaneNode* node, Status* status) noexcept;

// ---- Output and flat records ----------------------------------------------------------------
// The value as markup: a malloc'd string, or NULL when memory runs out or when a value holds a
// character XML 1.0 does not allow (then *bad says which; kind none otherwise).
char* plan_serialize(const MorvanePlan* plan, const PlanValue* value, int32_t indent,
                     const char* indent_string, CharCheck* bad) noexcept;
// A new document built from a record; NULL with *status set.
MorvaneDocument* plan_document(const MorvanePlan* plan, const PlanValue* value,
                               Status* status) noexcept;
// A result from flat records; NULL with *status set.
PlanValue* plan_flat_build(const MorvanePlan* plan, const PlanFlatRecord* records, uint64_t count,
                           Status* status) noexcept;

} // namespace morvane

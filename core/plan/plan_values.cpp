// Plan values: the chunk memory a result is carved from, values and their child arrays, the
// typed conversion of texts, and the snapshot copies through which bindings read a record in
// one call.
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/plan/plan.h"
#include "core/runtime/heap.h"

namespace morvane {

namespace {

// Default chunk size. A request the newest chunk cannot hold gets a fresh chunk of this size, or
// of the request's own size when that is larger.
constexpr uint64_t kChunkBytes = 16 * 1024;

// Header and data are allocated as one heap block, with the data directly after the header. The
// static_assert below keeps that data 16-byte aligned. Returns null when the heap fails.
PlanChunk* chunk_new(uint64_t capacity) noexcept {
    auto* c = static_cast<PlanChunk*>(heap_alloc(sizeof(PlanChunk) + capacity));
    if (!c) return nullptr;
    c->next = nullptr;
    c->used = 0;
    c->capacity = capacity;
    return c;
}

// The data area starts one header past c.
char* chunk_data(PlanChunk* c) noexcept { return reinterpret_cast<char*>(c + 1); }

} // namespace

static_assert(sizeof(PlanChunk) % 16 == 0, "chunk data stays 16-byte aligned");

// Frees whatever chain the builder still holds. After finish() newest_ is null, so a finished
// result is not freed here.
PlanBuilder::~PlanBuilder() { plan_chain_free(newest_); }

// Starts the chain with one default-sized chunk. alloc also copes with a null newest_ by starting
// a chain itself.
bool PlanBuilder::start() noexcept {
    newest_ = chunk_new(kChunkBytes);
    return newest_ != nullptr;
}

void* PlanBuilder::alloc(std::size_t n) noexcept {
    // Rounds up to a multiple of 16 so each block keeps the chunk's alignment, and a zero request
    // still takes 16 bytes. Example: 17 becomes 32 and 32 stays 32.
    n = n == 0 ? 16 : (n + 15) & ~std::size_t{15};
    if (newest_ && newest_->capacity - newest_->used >= n) {
        void* p = chunk_data(newest_) + newest_->used;
        newest_->used += n;
        return p;
    }
    // Only the newest chunk serves small requests, so an allocation costs O(1). A large request
    // gets a chunk of its own, linked behind the newest so that its free room stays in use.
    PlanChunk* c = chunk_new(n > kChunkBytes ? n : kChunkBytes);
    if (!c) return nullptr;
    c->used = n;
    // Example: the newest chunk has 100 bytes free and 5000 bytes are requested. A 16384-byte
    // chunk is placed second in the chain, and a later 64-byte request still comes from the newest
    // chunk. A 200-byte request instead gets a fresh chunk that becomes the newest.
    if (newest_ && n >= kChunkBytes / 4) {
        c->next = newest_->next;
        newest_->next = c;
    } else {
        c->next = newest_;
        newest_ = c;
    }
    return chunk_data(c);
}

// Copies n bytes and adds a terminator. A null s gives an empty string rather than null, so null
// is returned only when allocation fails.
char* PlanBuilder::copy(const char* s, std::size_t n) noexcept {
    auto* p = static_cast<char*>(alloc(n + 1));
    if (!p) return nullptr;
    if (s && n) std::memcpy(p, s, n);
    p[s ? n : 0] = '\0';
    return p;
}

char* PlanBuilder::copy(const char* s) noexcept { return copy(s, s ? std::strlen(s) : 0); }

// Builds "prefix:name" plus a terminator, hence the two extra bytes. Example: "x" and "lang" take
// 7 bytes.
char* PlanBuilder::join(std::string_view prefix, std::string_view name) noexcept {
    auto* p = static_cast<char*>(alloc(prefix.size() + name.size() + 2));
    if (!p) return nullptr;
    std::memcpy(p, prefix.data(), prefix.size());
    p[prefix.size()] = ':';
    std::memcpy(p + prefix.size() + 1, name.data(), name.size());
    p[prefix.size() + 1 + name.size()] = '\0';
    return p;
}

// Values are zero-filled, so counts, pointers and flags start empty. chunks records the newest
// chunk at creation time; finish() later overwrites it for the root.
PlanValue* PlanBuilder::value_new(PlanValueKind kind) noexcept {
    auto* v = static_cast<PlanValue*>(alloc(sizeof(PlanValue)));
    if (!v) return nullptr;
    std::memset(static_cast<void*>(v), 0, sizeof *v);
    v->kind = static_cast<uint32_t>(kind);
    v->chunks = newest_;
    return v;
}

// The array starts at 4 and doubles (4, 8, 16). The arena cannot free, so growth copies into a new
// array. Returns false only when allocation fails, leaving parent unchanged.
bool PlanBuilder::append(PlanValue* parent, PlanValue* child) noexcept {
    if (parent->child_count == parent->child_capacity) {
        uint64_t cap = parent->child_capacity ? parent->child_capacity * 2 : 4;
        auto* grown = static_cast<PlanValue**>(alloc(cap * sizeof(PlanValue*)));
        if (!grown) return false;
        if (parent->child_count) std::memcpy(grown, parent->children, parent->child_count * sizeof(PlanValue*));
        parent->children = grown; // the old array stays in the chain
        parent->child_capacity = cap;
    }
    parent->children[parent->child_count++] = child;
    return true;
}

// Hands the whole chain to root and clears newest_, so the builder's destructor no longer frees
// it. From here the chain, including chunks linked behind the newest, is reachable through
// root->chunks.
PlanValue* PlanBuilder::finish(PlanValue* root) noexcept {
    root->chunks = newest_;
    root->owns_chunks |= kPlanOwnsChunks;
    newest_ = nullptr;
    return root;
}

// Follows next links to the end, so chunks linked behind the newest are freed too. A null chain
// does nothing.
void plan_chain_free(PlanChunk* c) noexcept {
    while (c) {
        PlanChunk* next = c->next;
        heap_free(c);
        c = next;
    }
}

// ---- Conversion ---------------------------------------------------------------------------

namespace {

// The six characters that isspace accepts in the C locale. Used only for white space before
// numbers.
bool is_c_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only spaces and tabs, which is all the boolean case allows around its word.
const char* skip_blanks(const char* p, const char* end) noexcept {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    return p;
}

// Compares case-insensitively for ASCII letters only, so word must be lower case. It tests a
// prefix only, so the caller must check what follows.
bool ascii_prefix_nocase(const char* p, const char* end, std::string_view word) noexcept {
    if (static_cast<std::size_t>(end - p) < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = p[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// Decimal integer: C white space, an optional sign, digits, nothing after.
bool convert_int(const char* p, const char* end, int64_t* out) noexcept {
    // Empty text, or text of only spaces and tabs, is rejected before other white space is
    // skipped. Text of only newlines fails later, at the digit check.
    p = skip_blanks(p, end);
    if (p == end) return false;
    while (p < end && is_c_space(*p)) ++p;
    bool negative = false;
    // from_chars takes no '+', and takes no '-' for an unsigned target. So the sign is read here
    // and the magnitude is parsed unsigned.
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // A second sign, or white space after the sign, fails here. Examples: "- 5" and "+-5".
    if (p == end || *p < '0' || *p > '9') return false;
    uint64_t magnitude = 0;
    auto [rest, ec] = std::from_chars(p, end, magnitude, 10);
    // Trailing bytes fail here, trailing blanks included, as do magnitudes above UINT64_MAX.
    if (ec != std::errc() || rest != end) return false;
    constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
    if (negative) {
        // The negative range reaches one further than the positive. "-9223372036854775808" gives
        // INT64_MIN, while "9223372036854775808" fails.
        if (magnitude > kMax + 1) return false;
        *out = magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    } else {
        if (magnitude > kMax) return false;
        *out = static_cast<int64_t>(magnitude);
    }
    return true;
}

// Floating point as the C library reads it, without its locale: white space, a sign, then a
// decimal or hexadecimal number, "inf", "infinity" or "nan"; nothing after; within range.
bool convert_float(const char* p, const char* end, double* out) noexcept {
    while (p < end && is_c_space(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // from_chars accepts a leading '-' of its own, so a second sign such as "+-1" or "--1" is
    // rejected here.
    if (p == end || *p == '+' || *p == '-') return false;
    double v = 0;
    std::from_chars_result r{};
    // from_chars in hex format expects no "0x", so both characters are skipped. At least one byte
    // must follow; plain "0x" is read as decimal and fails on the x.
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        r = std::from_chars(p + 2, end, v, std::chars_format::hex);
        // Example: "0x1p4" reads "1p4" as hex, giving 16.
        if (r.ec == std::errc::invalid_argument) return false;
    } else {
        r = std::from_chars(p, end, v, std::chars_format::general);
    }
    // Out-of-range values report result_out_of_range and fail, as do trailing bytes.
    if (r.ec != std::errc() || r.ptr != end) return false;
    *out = negative ? -v : v;
    return true;
}

} // namespace

// Tag 1 parses an integer, 2 a float and 3 a boolean. Any other tag, or a value with no string,
// leaves converted at 0 and the typed fields untouched. Only v->length bytes are read.
void plan_value_convert(PlanValue* v, uint8_t tag) noexcept {
    v->converted = 0;
    if (!v->string) return;
    const char* p = v->string;
    const char* end = p + v->length;
    switch (tag) {
    case 1:
        if (convert_int(p, end, &v->int_value)) v->converted = 1;
        break;
    case 2:
        if (convert_float(p, end, &v->float_value)) v->converted = 1;
        break;
    case 3: {
        p = skip_blanks(p, end);
        std::size_t word = 0;
        uint8_t value = 1;
        // Examples: " TRUE\t" gives 1 and "0" gives 0, while "truex" and "yes" fail.
        if (ascii_prefix_nocase(p, end, "true")) {
            word = 4;
        } else if (ascii_prefix_nocase(p, end, "false")) {
            word = 5;
            value = 0;
        } else if (p < end && (*p == '1' || *p == '0')) {
            word = 1;
            value = *p == '1';
        } else {
            return;
        }
        // Only spaces and tabs may follow the word.
        if (skip_blanks(p + word, end) != end) return;
        v->bool_value = value;
        v->converted = 1;
        break;
    }
    default: break;
    }
}

// ---- Snapshots ----------------------------------------------------------------------------

int64_t plan_children_snapshot(const PlanValue* v, char* buffer, uint64_t capacity, int64_t* offsets,
                               uint8_t* tags, const PlanValue** children) noexcept {
    // Each child counts its length plus a terminator, which is one byte even when the child has no
    // string.
    uint64_t need = 0;
    for (uint64_t i = 0; i < v->child_count; ++i) {
        const PlanValue* c = v->children[i];
        need += (c->string ? std::strlen(c->string) : 0) + 1;
    }
    // A short buffer or any null array makes the call only report the bytes needed, so callers can
    // size first and call again. With no children the capacity is not checked.
    if ((v->child_count > 0 && capacity < need) || !buffer || !offsets || !tags || !children)
        return static_cast<int64_t>(need);
    uint64_t p = 0;
    for (uint64_t i = 0; i < v->child_count; ++i) {
        const PlanValue* c = v->children[i];
        if (c->string) {
            std::size_t n = std::strlen(c->string);
            std::memcpy(buffer + p, c->string, n + 1);
            // offsets needs child_count + 1 entries. A child without a string gets -1 and takes no
            // bytes.
            offsets[i] = static_cast<int64_t>(p);
            p += n + 1;
        } else {
            offsets[i] = -1;
        }
        tags[i] = c->type_tag;
        children[i] = c;
    }
    // The last entry holds the number of bytes written.
    offsets[v->child_count] = static_cast<int64_t>(p);
    return 0;
}

int64_t plan_attributes_snapshot(const PlanValue* v, char* names, uint64_t names_capacity,
                                 int64_t* name_offsets, char* values, uint64_t values_capacity,
                                 int64_t* value_offsets) noexcept {
    uint64_t names_need = 0, values_need = 0;
    // Null names or values are copied as empty strings.
    auto text = [](const char* s) { return s ? s : ""; };
    for (uint64_t i = 0; i < v->attr_count; ++i) {
        names_need += std::strlen(text(v->attr_names[i])) + 1;
        values_need += std::strlen(text(v->attr_values[i])) + 1;
    }
    // Null buffers or zero capacities ask for the size: the larger of the two needs, so one size
    // fits both buffers. Example: names "id" and "x:lang" need 10 and values "7" and "en" need 5,
    // so 10 is returned.
    if (!names || !values || names_capacity == 0 || values_capacity == 0)
        return static_cast<int64_t>(names_need > values_need ? names_need : values_need);
    // Missing offset arrays or short buffers give -1 rather than a size.
    if (!name_offsets || !value_offsets || names_capacity < names_need || values_capacity < values_need)
        return -1;
    uint64_t np = 0, vp = 0;
    for (uint64_t i = 0; i < v->attr_count; ++i) {
        const char* n = text(v->attr_names[i]);
        const char* x = text(v->attr_values[i]);
        std::size_t nl = std::strlen(n) + 1, xl = std::strlen(x) + 1;
        std::memcpy(names + np, n, nl);
        std::memcpy(values + vp, x, xl);
        name_offsets[i] = static_cast<int64_t>(np);
        value_offsets[i] = static_cast<int64_t>(vp);
        np += nl;
        vp += xl;
    }
    // Both offset arrays need attr_count + 1 entries, and the final entry holds the total length.
    name_offsets[v->attr_count] = static_cast<int64_t>(names_need);
    value_offsets[v->attr_count] = static_cast<int64_t>(values_need);
    return 0;
}

} // namespace morvane

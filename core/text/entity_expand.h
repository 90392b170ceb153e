// General entity expansion for text and attribute values of documents with a DTD, with a
// budget that stops exponential expansions ("billion laughs") and a check that stops loops.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/runtime/heap.h"

struct MorvaneDtd;

namespace morvane {

// Replacement text of the internal general entity `name`, or NULL when there is none to expand
// (the reference is then kept as written). The text must stay valid during the expansion.
using EntityLookupFn = const char* (*)(const void* context, std::string_view name,
                                       std::size_t* length) noexcept;

struct EntityLookup {
    EntityLookupFn find = nullptr; // NULL: only predefined entities and character references
    const void* context = nullptr;
};

// Limits on how much expansion may add beyond its input: at most `max_ratio` times the input
// once past `ratio_floor` bytes, and never more than `max_growth` bytes. A parser keeps one
// budget for a whole document and passes it to every expansion, so that many small
// expansions count together. Text that expansion does not grow always passes, however long.
inline constexpr std::size_t kExpansionMaxGrowth = std::size_t{64} << 20;
inline constexpr std::size_t kExpansionMaxRatio = 100;
inline constexpr std::size_t kExpansionRatioFloor = std::size_t{1} << 20;
// Replacement texts met this deep in nested expansion are inserted unexpanded.
inline constexpr std::size_t kExpansionMaxNesting = 10;

struct ExpansionBudget {
    std::size_t max_growth = kExpansionMaxGrowth;
    std::size_t max_ratio = kExpansionMaxRatio;
    std::size_t ratio_floor = kExpansionRatioFloor;
    std::size_t input_total = 0;  // input bytes of the expansions so far
    std::size_t output_total = 0; // output bytes of the successful expansions so far
    // Replacement text read by the successful expansions so far. It is held to the same limit
    // as the output: nested references to empty entities write nothing but can take
    // exponential time.
    std::size_t read_total = 0;

    // The largest total output allowed for the input seen so far.
    std::size_t output_limit() const noexcept {
        std::size_t growth = input_total > max_growth / (max_ratio ? max_ratio : 1)
                                 ? max_growth
                                 : input_total * max_ratio;
        if (growth < ratio_floor) growth = ratio_floor;
        if (growth > max_growth) growth = max_growth;
        return input_total + growth;
    }
};

// How replacement texts are inserted: as they stand (content), or with each white space
// character turned into a space (attribute values, XML 1.0 section 3.3.3; characters written
// as character references are kept).
enum class ExpandMode { text, attribute_value };

// Expands the references of `text` into a new NUL-terminated heap string (the caller frees it
// with heap_free), storing its length in *out_length (may be NULL). Predefined entities and
// character references are decoded as entity_decode does (the thread's strict mode decides what a
// bad reference does); a named reference to an entity `lookup` finds is replaced by its replacement
// text, itself expanded; other named references stay as written. NULL, with the reason in the
// thread's last error, on a reference loop, on exceeding `budget` (NULL: the default limits
// for this call alone), on a bad reference in strict mode and when memory runs out (then, when
// `no_memory` is given, *no_memory is set and the last error is left alone: parsers report
// memory failures by status only).
char* expand_entities(std::string_view text, EntityLookup lookup, ExpansionBudget* budget,
                      std::size_t* out_length, ExpandMode mode = ExpandMode::text,
                      bool* no_memory = nullptr) noexcept;
// As expand_entities, into `expanded` (emptied first; its capacity is reused, so a caller that
// keeps the buffer allocates only when a text is longer than any before). false on failure.
bool expand_entities_into(std::string_view text, EntityLookup lookup, ExpansionBudget* budget,
                          String& expanded, ExpandMode mode, bool* no_memory) noexcept;

// The lookup of the internal general entities of `dtd` (dtd_find_internal_entity).
EntityLookup dtd_entity_lookup(const MorvaneDtd* dtd) noexcept;

// expand_entities over the NUL-terminated `text` with the entities of `dtd` (NULL: predefined
// entities and character references only).
char* dtd_expand_entities(const MorvaneDtd* dtd, const char* text, std::size_t* out_length,
                          ExpansionBudget* budget = nullptr) noexcept;

} // namespace morvane

// The property escapes of patterns, \p{X} and \P{X}: Unicode general categories (two letters,
// or one letter for the union of its group) and the block names of XML Schema ("IsGreek"),
// from tables generated once (scripts/gen_regex_unicode.py) and kept as ranges.
#include <string_view>

#include "validate/regex/regex.h"

namespace morvane::validate {

namespace {

struct NamedRanges {
    const char* name;
    uint32_t first;
    uint32_t count;
};

#include "validate/regex/unicode_tables.inc"

void add_ranges(const CodeRange* ranges, const NamedRanges& named, CharSet& out) {
    for (uint32_t i = 0; i < named.count; ++i)
        out.add(ranges[named.first + i].lo, ranges[named.first + i].hi);
}

} // namespace

bool regex_property_set(std::string_view name, CharSet& out) {
    if (name.size() > 2 && name.substr(0, 2) == "Is") {
        bool found = false;
        for (const NamedRanges& b : kBlocks)
            if (name == b.name) {
                add_ranges(kBlockRanges, b, out);
                found = true; // a name may stand for several ranges
            }
        return found;
    }
    if (name.size() == 1) {
        // a group letter: every category of the group (surrogates among the others)
        bool found = false;
        for (const NamedRanges& c : kCategories)
            if (c.name[0] == name[0]) {
                add_ranges(kCategoryRanges, c, out);
                found = true;
            }
        return found && std::string_view("LMNPZSC").find(name[0]) != std::string_view::npos;
    }
    if (name == "Cs") return false; // not a category of patterns
    for (const NamedRanges& c : kCategories)
        if (name == c.name) {
            add_ranges(kCategoryRanges, c, out);
            return true;
        }
    return false;
}

} // namespace morvane::validate

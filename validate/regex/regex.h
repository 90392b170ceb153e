// Regular expressions of schema patterns (the XML Schema dialect: anchored at both ends, no
// flags, no captures). A pattern parses into a tree of RegexNode records, the tree compiles into
// a Thompson NFA program, and a Pike VM runs the program over the UTF-8 text in time
// O(program size x text length), with no recursion over the text. A small program is also made
// a DFA when it compiles, which then matches in one table step per character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/runtime/heap.h"

namespace morvane::validate {

// A closed range of code points.
struct CodeRange {
    uint32_t lo;
    uint32_t hi;
};

// A set of code points while a pattern is parsed: sorted, disjoint, non-adjacent ranges.
// Additions are collected as they come and sorted and merged once, when the set is next read
// or combined, so a class of k items costs k log k. Vectors throw std::bad_alloc, which
// regex_parse turns into its memory failure.
class CharSet {
public:
    void add(uint32_t lo, uint32_t hi);
    void add(const CharSet& other);
    // Every code point from 0 to U+10FFFF that the set does not hold.
    void complement();
    // Removes every code point that `other` holds.
    void subtract(const CharSet& other);
    [[nodiscard]] bool contains(uint32_t cp) const noexcept;
    // Sorts and merges what was added since the last time.
    void normalise() const;
    [[nodiscard]] const Vector<CodeRange>& ranges() const {
        normalise();
        return ranges_;
    }

private:
    mutable Vector<CodeRange> ranges_;
    mutable bool pending_ = false; // ranges added since the last sort
};

// Ranges sorted by CharSet::normalise on this thread since it started (tests: the work of
// building classes).
uint64_t regex_class_sort_items() noexcept;

// Adds the code points of a property escape's name to `out`: a general category ("Lu", or "L"
// for every letter category) or a block name of XML Schema patterns ("IsGreek"). False, with
// nothing added, for any other name.
bool regex_property_set(std::string_view name, CharSet& out);

enum class RegexNodeKind : int32_t {
    end = 0,    // only the end of the text (the matcher's final continuation; not parsed)
    chr = 1,    // one character equal to literal
    cls = 2,    // one character that set holds (a negated class is stored complemented)
    any = 3,    // any one character, line ends included
    concat = 4, // left, then right
    alt = 5,    // left, or right
    repeat = 6, // left, from min to max times (max -1: no limit)
};

// One node of a parsed pattern. Every node is its own heap block owned by its parent; the
// root belongs to whoever called regex_parse and goes back with regex_free. Concatenations
// and alternations nest to the right: a|b|c is alt(a, alt(b, c)).
struct RegexNode {
    RegexNodeKind kind = RegexNodeKind::end;
    RegexNode* left = nullptr;
    RegexNode* right = nullptr;
    uint32_t literal = 0;   // code point of a chr node
    CharSet* set = nullptr; // owned; cls nodes only
    int32_t min = 0;
    int32_t max = 0;
};

// The state of one parse. Set pattern and length (or use regex_parser_init); the rest starts
// zero. After a syntax error, `error` is 1, `reason` names the fault and `offset` is its byte
// offset in the pattern.
struct RegexParser {
    const char* pattern = nullptr;
    std::size_t length = 0;
    std::size_t cursor = 0; // byte offset of the next pattern character
    int32_t depth = 0;      // groups and subtracted classes open
    int32_t error = 0;
    const char* reason = nullptr;
    std::size_t offset = 0;
};

// The parsed form of one whole pattern.
struct PatternRegex {
    RegexNode* root = nullptr;
};

// Groups nest at most this deep (a subtracted class counts as one level).
inline constexpr int32_t kRegexMaxDepth = 32;
// A pattern whose program would pass this many instructions is refused.
inline constexpr uint32_t kRegexMaxProgram = 100000;

void regex_parser_init(RegexParser* p, const char* pattern) noexcept;

// Parses the whole pattern. NULL on a syntax error (error set, reason and offset given, text
// left over included) or when memory runs out (error stays 0). The tree's program fits within
// kRegexMaxProgram: a larger one is a syntax error ("repeat bound too large").
RegexNode* regex_parse(RegexParser* p) noexcept;
// Frees a tree; NULL is ignored.
void regex_free(RegexNode* node) noexcept;

// A compiled pattern: immutable, so any number of threads may match with one at once.
struct RegexProgram;

// Compiles a pattern. NULL when it is not valid (the reason, with its offset, is written into
// `reason` when given, cut to `reason_size` bytes) or when memory runs out ("out of memory").
RegexProgram* regex_compile(const char* pattern, char* reason, std::size_t reason_size) noexcept;
void regex_program_free(RegexProgram* program) noexcept;
// Instructions in the program (the final match included).
uint32_t regex_program_size(const RegexProgram* program) noexcept;
// Whether the program was also compiled to a DFA, which regex_match_compiled then runs in
// place of the VM (small programs whose automaton stays within a few hundred states).
bool regex_program_has_dfa(const RegexProgram* program) noexcept;

// 1 when the whole text (UTF-8, `length` bytes) is in the pattern's language, else 0; text
// that is not well-formed UTF-8 gives 0, so does a NULL program or text.
int regex_match_compiled(const RegexProgram* program, const char* text,
                         std::size_t length) noexcept;
// The same, also adding to *steps the number of instructions the VM visited (at most the
// program size per text position, plus one round at the end). Always runs the VM, also for a
// program that has a DFA. For tests and tuning.
int regex_match_counted(const RegexProgram* program, const char* text, std::size_t length,
                        uint64_t* steps) noexcept;

// One-shot: compiles, matches the NUL-terminated text, frees. 0 for NULL arguments, for an
// invalid pattern and when memory runs out.
int regex_match(const char* pattern, const char* text) noexcept;
// 1 when the pattern is valid; else 0 with the reason written into `reason` when given.
int regex_check(const char* pattern, char* reason, std::size_t reason_size) noexcept;

} // namespace morvane::validate

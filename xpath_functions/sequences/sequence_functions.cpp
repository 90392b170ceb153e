// Sequence and aggregate functions. Sequences are read into item texts (typed items keep their
// letter, elements travel as node references) and written back item by item.
#include "xpath_functions/sequences/sequence_functions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "core/runtime/heap.h"
#include "xpath/eval/ranges.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/convert.h"
#include "xpath/values/decimal.h"
#include "xpath/values/typed_item.h"
#include "xpath_functions/sequence/arguments.h"

namespace morvane::xpath {

namespace {

// An item text array freed on every path.
struct Texts {
    // items and count must describe the same array. Filling items from a reader that writes count
    // through &t.count keeps them in step.
    char** items = nullptr;
    uint64_t count = 0;
    // Runs on every return path, so a reader's array is freed even when a later argument fails.
    ~Texts() { item_texts_free(items, count); }
};

Result* out_of_memory(XpathContext* ctx) noexcept {
    // Sets the message and returns xpath_fail's value, so any Result-returning body can return it
    // directly.
    return xpath_fail(ctx, "Out of memory in a sequence function");
}

// The number of an argument; false (message in the context) when it fails to evaluate.
bool argument_number(XpathContext* ctx, XpathAstNode* const* args, uint64_t index,
                     double* out) noexcept {
    // Whatever its type, the result is read as a number. The guard frees it when the function
    // returns.
    ResultGuard r{evaluate_argument(ctx, args, index)};
    if (!r.r) return false;
    *out = morvane_xpath_result_number(r.r);
    return true;
}

// Truncation toward zero to 32 bits; NaN and values outside give the smallest 32-bit integer.
int64_t position_int32(double v) noexcept {
    // The bounds sit one past each 32-bit limit, so -2147483648.9 truncates to INT32_MIN and
    // 2147483647.9 to INT32_MAX. The negated comparison also sends NaN to INT32_MIN, which matches
    // no 1-based position.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int64_t>(std::trunc(v));
}

uint64_t item_count(const Result* r) noexcept {
    // A single value is one item. A node-set without a set is empty.
    if (r->type != ResultType::nodeset) return 1;
    return r->nodes ? r->nodes->count : 0;
}

// A reference to a live node turned into its string-value as an untypedAtomic item; every
// other text unchanged. false when memory runs out.
bool atomize_texts(Texts& t) noexcept {
    for (uint64_t i = 0; i < t.count; ++i) {
        const std::string_view text(t.items[i]);
        if (typed_letter(text) != 'P') continue;
        MorvaneNode* node = node_reference_decode(text);
        // A 'P' text that no longer decodes is left as it is.
        if (!node) continue;
        char* value = xpath_node_string_value(node);
        if (!value) return false;
        const std::size_t len = std::strlen(value);
        // Builds the marker, 'U' and the string-value. A value of "7" needs 4 bytes.
        auto* typed = static_cast<char*>(heap_alloc(len + 3));
        if (!typed) {
            heap_free(value);
            return false;
        }
        typed[0] = kTypedMarker;
        typed[1] = 'U';
        std::memcpy(typed + 2, value, len + 1);
        heap_free(value);
        // The old text is freed only once its replacement is ready, so a failure midway leaves
        // every slot holding a valid text for Texts to free.
        heap_free(t.items[i]);
        t.items[i] = typed;
    }
    return true;
}

// Appends one item; false when memory ran out and the item could not be added.
[[nodiscard]] bool append_item(Result* seq, const char* text) noexcept {
    // sequence_append_text reports nothing, so success is read from the count growing. seq must
    // already have a node set.
    const uint64_t before = seq->nodes->count;
    sequence_append_text(seq, text);
    return seq->nodes->count > before;
}

Result* sequence_of(XpathContext* ctx, char* const* texts, uint64_t from, uint64_t to,
                    bool reversed) noexcept {
    // Copies indices from to to-1 in order, or last to first when reversed: from 0, to 3 reversed
    // reads 2, 1, 0. The guard frees a partial sequence on failure, and take hands it over on
    // success.
    ResultGuard seq{sequence_result_new()};
    if (!seq.r) return out_of_memory(ctx);
    for (uint64_t i = from; i < to; ++i)
        if (!append_item(seq.r, texts[reversed ? to - 1 - (i - from) : i]))
            return out_of_memory(ctx);
    return seq.take();
}

// An argument that is a range expression, read from its bounds: 1 with the view, 0 when the
// argument is something else (nothing evaluated), -1 when it failed (message set).
int range_argument(XpathContext* ctx, XpathAstNode* const* args, RangeView* view) noexcept {
    // Only args[0] is examined, so this fits functions whose sequence is the first argument.
    if (!args || !is_range_expression(ctx, args[0])) return 0;
    return range_view_eval(ctx, args[0], view) ? 1 : -1;
}

Result* range_result(XpathContext* ctx, const RangeView& view) noexcept {
    NodeSet* list = range_list(ctx, view);
    // A NULL from range_list is passed on as it is. Only a failed result wrapper reports out of
    // memory here.
    if (!list) return nullptr;
    Result* r = xpath_result_nodeset(list);
    return r ? r : out_of_memory(ctx);
}

Result* exists_body(XpathContext* ctx, XpathAstNode* const* args, bool negate) noexcept {
    RangeView view;
    // A range answers from its count without listing its members. negate flips the answer, which
    // gives empty from exists.
    const int range = range_argument(ctx, args, &view);
    if (range < 0) return nullptr;
    if (range > 0) {
        Result* r = xpath_result_boolean((view.count > 0) != negate);
        return r ? r : out_of_memory(ctx);
    }
    ResultGuard arg{evaluate_argument(ctx, args, 0)};
    if (!arg.r) return nullptr;
    // Otherwise the argument is evaluated once, and only its item count matters.
    const bool exists = item_count(arg.r) > 0;
    Result* r = xpath_result_boolean(exists != negate);
    return r ? r : out_of_memory(ctx);
}

enum class Slice { head, tail, all, reversed };

Result* slice_body(XpathContext* ctx, XpathAstNode* const* args, uint64_t n,
                   Slice slice) noexcept {
    Texts t;
    t.items = argument_item_texts(ctx, args, n, 0, &t.count);
    if (!t.items) return nullptr;
    switch (slice) {
    // head keeps only item 0, and tail drops it. An empty argument makes both bounds 0, giving an
    // empty sequence.
    case Slice::head: return sequence_of(ctx, t.items, 0, t.count ? 1 : 0, false);
    case Slice::tail: return sequence_of(ctx, t.items, t.count ? 1 : 0, t.count, false);
    case Slice::all: return sequence_of(ctx, t.items, 0, t.count, false);
    case Slice::reversed: return sequence_of(ctx, t.items, 0, t.count, true);
    }
    // Reached by no Slice value.
    return nullptr;
}

Result* cardinality_check(XpathContext* ctx, XpathAstNode* const* args, uint64_t minimum,
                          int64_t maximum) noexcept {
    ResultGuard arg{evaluate_argument(ctx, args, 0)};
    if (!arg.r) return nullptr;
    const uint64_t count = item_count(arg.r);
    // A negative maximum means no upper bound. one-or-more passes (1, -1), so 5 items pass.
    // exactly-one passes (1, 1), so 0 items fail. On success the argument's own result is handed
    // back unchanged, not rebuilt.
    if (count >= minimum && (maximum < 0 || count <= static_cast<uint64_t>(maximum)))
        return arg.take();
    return xpath_fail(ctx, "Cardinality violation: sequence has %llu items",
                      static_cast<unsigned long long>(count));
}

// ---- index-of --------------------------------------------------------------------------------

// The search value as an item text: booleans and numbers typed, a string as itself, a node-set
// as its first item's text. NULL for an empty sequence or without memory (*oom set).
char* search_text(XpathContext* ctx, const Result* r, bool* oom) noexcept {
    *oom = false;
    char* text = nullptr;
    if (r->type == ResultType::boolean) {
        text = heap_strdup(r->boolean ? std::string_view("\x03"
                                                         "Btrue")
                                      : std::string_view("\x03"
                                                         "Bfalse"));
    } else if (r->type == ResultType::number) {
        // Built by the same steps as a number in argument_item_texts, so the search text and the
        // item texts share one text form.
        char* number = nullptr;
        if (r->cached_text)
            number = heap_strdup(r->cached_text);
        else if (!ctx->xpath2_semantics || r->exact_integer_flag)
            number = xpath_result_string_form(r);
        else
            number = xpath_number_to_xsd_string(
                r->number, r->type_name && std::strcmp(r->type_name, "xs:float") == 0);
        if (number) {
            const std::size_t len = std::strlen(number);
            text = static_cast<char*>(heap_alloc(len + 3));
            if (text) {
                text[0] = kTypedMarker;
                text[1] = number_letter(r->type_name);
                std::memcpy(text + 2, number, len + 1);
            }
            heap_free(number);
        }
    } else if (r->type == ResultType::nodeset) {
        // An empty node-set gives NULL with *oom false, which fn_index_of reads as nothing to
        // find.
        if (!r->nodes || r->nodes->count == 0) return nullptr;
        const void* first = r->nodes->items[0];
        if (is_item_pointer(first) && item_kind(first) == NodeKind::item) {
            const auto* item = static_cast<const ItemNode*>(first);
            MorvaneNode* node =
                item_letter(item) == 'P' ? node_reference_decode(item_typed_text(item)) : nullptr;
            // A reference to a live node is searched for as that node's string-value, elements
            // included, while the items are atomized to untypedAtomic. index_equal joins the two.
            if (node) {
                TextGuard value(xpath_node_string_value(node));
                text = value ? string_item_text(value.view()) : nullptr;
            } else {
                text = item_text_of(item);
            }
        } else {
            TextGuard value(xpath_node_string_value(first));
            text = value ? string_item_text(value.view()) : nullptr;
        }
    } else {
        TextGuard value(xpath_result_string_form(r));
        text = value ? string_item_text(value.view()) : nullptr;
    }
    // Past the empty case, each branch gives NULL only when memory runs out.
    if (!text) *oom = true;
    return text;
}

// Item equality for index-of: a node (an untypedAtomic item here) counts as its string.
bool index_equal(std::string_view item, std::string_view search) noexcept {
    // An untypedAtomic item meets a plain search text by the bytes after its header, so a 'U' item
    // for "5" equals the string "5". A typed search text goes to typed_item_equal instead.
    if (typed_letter(item) == 'U' && typed_letter(search) == 0) return item.substr(2) == search;
    return typed_item_equal(item, search, false);
}

// ---- distinct-values -------------------------------------------------------------------------

struct DistinctItem {
    // Points into the Texts array, which lives until the end of fn_distinct_values.
    std::string_view text;
    bool duration; // parsed as a duration: months and seconds hold its value
    double months;
    double seconds;
};

uint64_t mix(uint64_t h) noexcept {
    // Each xor-shift and multiply spreads the input's bits, so nearby inputs land in distant slots
    // of the power-of-two table.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

uint64_t double_hash(double v) noexcept {
    // Every NaN shares one hash whatever its payload. -0 is folded to 0 before the bits are read,
    // so both zeros share one hash.
    if (std::isnan(v)) return 0x7ff8000000000001ULL;
    if (v == 0) v = 0; // -0 meets 0
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return mix(bits);
}

uint64_t bytes_hash(std::string_view s) noexcept {
    return mix(std::hash<std::string_view>{}(s));
}

// A hash that equal items share: numbers by their value at single precision (a float meets
// other numbers there), texts that read as times by their instant, booleans by truth value,
// durations by (months, seconds), untypedAtomic items as plain texts, others by their bytes.
uint64_t distinct_hash(const DistinctItem& it) noexcept {
    // A duration hashes by its parsed parts, so different spellings of one value collide. P1Y and
    // P12M both give months 12.
    if (it.duration) return mix(double_hash(it.months) ^ (double_hash(it.seconds) << 1));
    const std::string_view t = it.text;
    char letter = typed_letter(t);
    if ((letter == 'N' || letter == 'O' || letter == 'D' || letter == 'F') &&
        !is_function_item(t) && !is_function_reference(t)) {
        // Numbers are rounded to float before hashing, so a double 0.1 and a float 0.1 hash alike.
        // Values that differ only beyond float precision collide, and distinct_equal tells them
        // apart.
        const double v = atomic_number_read(t.substr(2));
        return double_hash(std::isnan(v) ? v : static_cast<double>(static_cast<float>(v)));
    }
    // Booleans hash by the first byte of their value.
    if (letter == 'B') return t.substr(2, 1) == "t" ? 11 : 13;
    std::string_view text = t;
    // untypedAtomic and 't' texts drop their header and join plain texts. Typed letters other than
    // 0, 'A' and 'M' hash by their full bytes.
    if (letter == 'U' || letter == 't') text = t.substr(2);
    else if (letter != 0 && letter != 'A' && letter != 'M') return bytes_hash(t);
    double seconds = 0;
    if (xsd_time_parse(text, &seconds)) return double_hash(seconds) + 17;
    return bytes_hash(text);
}

bool plain_text(std::string_view t) noexcept {
    // A text without the marker, or the marker alone, is plain.
    return t.empty() || t[0] != kTypedMarker || t.size() == 1;
}

bool distinct_equal(const DistinctItem& a, const DistinctItem& b) noexcept {
    // A duration equals only a duration with the same months and seconds. One side being a
    // duration and the other not is never equal.
    if (a.duration || b.duration)
        return a.duration && b.duration && a.months == b.months && a.seconds == b.seconds;
    const bool ua = typed_letter(a.text) == 'U', ub = typed_letter(b.text) == 'U';
    // An untypedAtomic item meets a plain text whose bytes equal its own after the header.
    if (ua != ub && (ua ? plain_text(b.text) : plain_text(a.text)) &&
        (ua ? a.text.substr(2) == b.text : b.text.substr(2) == a.text))
        return true;
    // Two untypedAtomic items compare by their bytes after the header. Everything else goes to
    // typed_item_equal.
    if (ua && ub) return a.text.substr(2) == b.text.substr(2);
    return typed_item_equal(a.text, b.text, true);
}

// ---- Aggregates ------------------------------------------------------------------------------

enum class Aggregate { avg, min, max };

Result* typed_string(XpathContext* ctx, const char* text, const char* type_name) noexcept {
    Result* r = xpath_result_string_copy(text);
    if (!r) return out_of_memory(ctx);
    // type_name must outlive the result. Every caller passes a literal or NULL.
    r->type_name = type_name;
    return r;
}

// Items that are all strings (string results or plain-text items, no nodes, no typed values)
// compared by code point: the extreme's text, or NULL when they are not all strings.
// *decided is set when the argument is all strings (or the evaluation failed: *failed).
Result* string_extreme(XpathContext* ctx, const Result* r, Aggregate mode, bool* decided) noexcept {
    *decided = false;
    // A single string is its own minimum and maximum.
    if (r->type == ResultType::string) {
        *decided = true;
        return typed_string(ctx, r->string ? r->string : "", nullptr);
    }
    // Empty sets and other types leave *decided false, so the general path handles them.
    if (r->type != ResultType::nodeset || !r->nodes || r->nodes->count == 0) return nullptr;
    const char* best = nullptr;
    for (uint64_t i = 0; i < r->nodes->count; ++i) {
        const void* it = r->nodes->items[i];
        // Any tree node or typed item means the items are not all strings. The function returns
        // undecided before anything is allocated.
        if (!is_item_pointer(it) || item_kind(it) != NodeKind::item) return nullptr;
        const auto* item = static_cast<const ItemNode*>(it);
        const char* text = item->text ? item->text : "";
        if (item->form == ItemForm::typed) return nullptr; // only strings compare here
        if (!best) {
            best = text;
            continue;
        }
        // strcmp compares unsigned bytes, which orders UTF-8 by code point. On ties the earlier
        // text stays.
        const int c = std::strcmp(text, best);
        if (mode == Aggregate::max ? c > 0 : c < 0) best = text;
    }
    *decided = true;
    return typed_string(ctx, best, nullptr);
}

// The exact average of integer texts as a decimal text; false when a text is no plain 64-bit
// integer, the sum overflows or the quotient has no expansion within 18 digits.
bool exact_integer_average(char* const* texts, uint64_t count, char out[64]) noexcept {
    int64_t sum = 0;
    for (uint64_t i = 0; i < count; ++i) {
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(texts[i], &end, 10);
        // Gives up on a text with trailing bytes, no digits, or a value outside long long.
        if (errno || end == texts[i] || *end) return false;
        if (__builtin_add_overflow(sum, static_cast<int64_t>(v), &sum)) return false;
    }
    const auto c = static_cast<int64_t>(count);
    // Division truncates toward zero, so q and r share the sum's sign: sum -7 over count 2 gives q
    // -3 and r -1.
    const int64_t q = sum / c, r = sum % c;
    if (r == 0) {
        std::snprintf(out, 64, "%lld", static_cast<long long>(q));
        return true;
    }
    char digits[20];
    int k = 0;
    uint64_t rest = static_cast<uint64_t>(r < 0 ? -r : r);
    // Long division of |r| by count, one digit at a time. r 1 over count 4 gives 10/4 = 2 with
    // rest 2, then 20/4 = 5 with rest 0, so the digits are "25". A count of 3 never ends and fails
    // after 18 digits.
    while (rest != 0) {
        if (k == 18) return false;
        digits[k++] = static_cast<char>('0' + (10 * rest) / count);
        rest = (10 * rest) % count;
    }
    digits[k] = '\0';
    // When q is 0 the sign would be lost, so it comes from the sum: sum -1 over count 4 gives
    // "-0.25".
    if (q != 0)
        std::snprintf(out, 64, "%lld.%s", static_cast<long long>(q), digits);
    else
        std::snprintf(out, 64, "%s0.%s", sum < 0 ? "-" : "", digits);
    return true;
}

// avg, min and max of a non-empty range from its bounds: the mean of the two ends (exact, as
// a decimal), the smallest or the largest member.
Result* range_aggregate(XpathContext* ctx, const RangeView& view, Aggregate mode) noexcept {
    if (mode != Aggregate::avg) {
        // min and max are the range's ends, returned as exact xs:integer numbers.
        const int64_t v = mode == Aggregate::min ? view.smallest() : view.largest();
        Result* r = xpath_result_number(static_cast<double>(v));
        if (!r) return out_of_memory(ctx);
        r->exact_integer_flag = 1;
        r->exact_integer = v;
        r->type_name = "xs:integer";
        return r;
    }
    // the sum of the two ends needs 65 bits; its half fits 64
    __extension__ using Wide = __int128;
    // first + last may overflow int64, so the sum is taken in 128 bits. 1..4 gives ends 5, half 2
    // and "2.5". -1..0 gives ends -1 and half 0, so the sign comes from ends: "-0.5".
    const Wide ends = static_cast<Wide>(view.first) + view.last();
    const auto half = static_cast<int64_t>(ends / 2); // toward zero
    const auto magnitude =
        static_cast<unsigned long long>(half < 0 ? -static_cast<Wide>(half) : half);
    char buffer[64];
    if (ends % 2 == 0)
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(half));
    else
        std::snprintf(buffer, sizeof buffer, "%s%llu.5", ends < 0 ? "-" : "", magnitude);
    return typed_string(ctx, buffer, "xs:decimal");
}

Result* aggregate(XpathContext* ctx, XpathAstNode* const* args, uint64_t,
                  Aggregate mode) noexcept {
    RangeView view;
    const int range = range_argument(ctx, args, &view);
    if (range < 0) return nullptr;
    // The steps run in a fixed order: a non-empty range, then all-string min/max, then year-month
    // durations, day-time durations, booleans (min/max only), exact decimals, and a double fold.
    // The first kind that fits every item decides. An empty range is evaluated like any other
    // argument.
    if (range > 0 && view.count > 0) return range_aggregate(ctx, view, mode);
    // the argument is evaluated once: all strings decide here, anything else is read as texts
    ResultGuard value{evaluate_argument(ctx, args, 0)};
    if (!value.r) return nullptr;
    if (mode != Aggregate::avg) {
        bool decided = false;
        Result* strings = string_extreme(ctx, value.r, mode, &decided);
        if (decided) return strings;
    }
    Texts t;
    int32_t all_float = 0;
    uint8_t* classes = nullptr;
    // flatten is true, so array items contribute their members.
    t.items = result_item_strings(ctx, value.r, &t.count, &all_float, true, &classes);
    if (!t.items) return nullptr;
    struct ClassGuard {
        uint8_t* p;
        ~ClassGuard() { heap_free(p); }
    } class_guard{classes};
    // Empty input gives an empty sequence under XPath 2.0 rules, and 0 otherwise.
    if (t.count == 0) {
        if (ctx->xpath2_semantics) {
            Result* r = xpath_result_new(ResultType::nodeset);
            return r ? r : out_of_memory(ctx);
        }
        Result* r = xpath_result_number(0.0);
        return r ? r : out_of_memory(ctx);
    }
    const double count = static_cast<double>(t.count);
    char buffer[64];
    // year-month durations
    {
        double total = 0, extreme = 0;
        bool all = true;
        // A single text that is not a year-month duration abandons this kind.
        for (uint64_t i = 0; i < t.count && all; ++i) {
            double m = 0;
            if (!year_month_duration_parse(t.items[i], &m)) {
                all = false;
                break;
            }
            total += m;
            if (i == 0 || (mode == Aggregate::min && m < extreme) ||
                (mode == Aggregate::max && m > extreme))
                extreme = m;
        }
        if (all) {
            duration_format_months(mode == Aggregate::avg ? total / count : extreme, buffer,
                                   sizeof buffer);
            return typed_string(ctx, buffer, "xs:yearMonthDuration");
        }
    }
    // day-time durations
    {
        double total = 0, extreme = 0;
        uint64_t at = 0;
        bool all = true;
        // min and max return the extreme item's original text, whose index is kept in at, so its
        // spelling survives. avg is reformatted from the mean seconds.
        for (uint64_t i = 0; i < t.count; ++i) {
            double s = 0;
            if (!day_time_duration_parse(t.items[i], &s)) {
                all = false;
                break;
            }
            total += s;
            // i == 0 seeds the extreme. Later ties keep the earlier item.
            if (i == 0 || (mode == Aggregate::min && s < extreme) ||
                (mode == Aggregate::max && s > extreme)) {
                extreme = s;
                at = i;
            }
        }
        if (all) {
            if (mode != Aggregate::avg)
                return typed_string(ctx, t.items[at], "xs:dayTimeDuration");
            day_time_duration_format(total / count, buffer);
            return typed_string(ctx, buffer, "xs:dayTimeDuration");
        }
    }
    // booleans
    if (mode != Aggregate::avg) {
        bool all = true, any_true = false, any_false = false;
        // The texts here are string values, so booleans appear as "true" and "false". min is true
        // only when no item is false, and max when any is true.
        for (uint64_t i = 0; i < t.count && all; ++i) {
            if (std::strcmp(t.items[i], "true") == 0)
                any_true = true;
            else if (std::strcmp(t.items[i], "false") == 0)
                any_false = true;
            else
                all = false;
        }
        if (all) {
            Result* r = xpath_result_boolean(mode == Aggregate::max ? any_true : !any_false);
            return r ? r : out_of_memory(ctx);
        }
    }
    const char* type_name = nullptr;
    bool any_none = false, all_integer = true, any_double = false, any_float = false,
         any_decimal = false;
    // The class flags are built only when a class array came back.
    for (uint64_t i = 0; classes && i < t.count; ++i) {
        const auto cls = static_cast<NumericClass>(classes[i]);
        any_none |= cls == NumericClass::none;
        all_integer &= cls == NumericClass::integer;
        any_double |= cls == NumericClass::double_;
        any_float |= cls == NumericClass::float_;
        any_decimal |= cls == NumericClass::decimal;
    }
    // Decimals mixed only with integers are folded in Decimal arithmetic instead of doubles.
    if (classes && !any_none && !any_double && !any_float && any_decimal) {
        // decimals and integers: exact, the average to the quotient's places
        try {
            Decimal total, extreme;
            for (uint64_t i = 0; i < t.count; ++i) {
                Decimal d;
                // A text decimal_parse rejects throws, and the catch below lets the double fold
                // decide.
                if (!decimal_parse(t.items[i], &d)) throw std::invalid_argument("no decimal");
                total = decimal_add(total, d);
                if (i == 0 || (mode == Aggregate::min && decimal_compare(d, extreme) < 0) ||
                    (mode == Aggregate::max && decimal_compare(d, extreme) > 0))
                    extreme = d;
            }
            Decimal n;
            // The count enters the division as a Decimal parsed from its decimal text.
            if (!decimal_parse(std::to_string(t.count), &n)) throw std::invalid_argument("count");
            Result* r = decimal_result(mode == Aggregate::avg ? decimal_div(total, n) : extreme);
            return r ? r : out_of_memory(ctx);
        } catch (const std::bad_alloc&) {
            return out_of_memory(ctx);
        } catch (const std::invalid_argument&) {
            // a text no decimal reads: the numeric fold below decides
        }
    }
    // For avg, the result type is chosen here and applied after the fold. Floats without doubles
    // stay float, decimals without doubles stay decimal, and anything else is double.
    if (mode == Aggregate::avg && classes && !any_none) {
        if (all_integer) {
            // When the exact average gives up because of overflow or a long expansion, the fold
            // below runs with type_name still NULL.
            if (exact_integer_average(t.items, t.count, buffer))
                return typed_string(ctx, buffer, "xs:decimal");
        } else if (any_float && !any_double) {
            double sum = 0;
            for (uint64_t i = 0; i < t.count; ++i)
                sum += static_cast<double>(static_cast<float>(std::strtod(t.items[i], nullptr)));
            Result* r = xpath_result_number(sum / count);
            if (!r) return out_of_memory(ctx);
            r->type_name = "xs:float";
            return r;
        } else if (any_decimal && !any_double) {
            type_name = "xs:decimal";
        } else {
            type_name = "xs:double";
        }
    }
    // the numeric fold
    double sum = 0, extreme = 0;
    bool saw_nan = false, any_numeric = false;
    // A text that is wholly a number counts as numeric, NaN included. A text with no leading
    // number adds 0, and so does an empty one. A text with trailing bytes adds its leading value,
    // so "12abc" adds 12, but it does not count as numeric.
    for (uint64_t i = 0; i < t.count; ++i) {
        const char* text = t.items[i];
        double v = 0;
        if (*text) {
            char* end = nullptr;
            v = std::strtod(text, &end);
            if (end != text && *end == '\0') {
                any_numeric = true;
                if (std::isnan(v)) saw_nan = true;
            } else if (end == text) {
                v = 0;
            }
        }
        sum += v;
        if (i == 0 || (mode == Aggregate::min && v < extreme) ||
            (mode == Aggregate::max && v > extreme))
            extreme = v;
    }
    if (mode != Aggregate::avg) {
        // When no text is numeric, min and max fall back to code-point order over all the texts.
        if (!any_numeric) {
            const char* best = t.items[0];
            for (uint64_t i = 1; i < t.count; ++i) {
                const int c = std::strcmp(t.items[i], best);
                if (mode == Aggregate::max ? c > 0 : c < 0) best = t.items[i];
            }
            return typed_string(ctx, best, nullptr);
        }
        // Comparisons with NaN are never true, so the loop cannot pick NaN as the extreme by
        // itself. Any NaN forces it here.
        if (saw_nan) extreme = std::nan("");
    }
    Result* r = xpath_result_number(mode == Aggregate::avg ? sum / count : extreme);
    if (!r) return out_of_memory(ctx);
    // all_float is 1 only when every item was a float.
    if (!type_name && all_float) type_name = "xs:float";
    if (!type_name && mode != Aggregate::avg && classes) {
        // For min and max: integer when every item is one, otherwise the first class present in
        // the order double, float, decimal.
        type_name = all_integer  ? "xs:integer"
                    : any_double ? "xs:double"
                    : any_float  ? "xs:float"
                    : any_decimal ? "xs:decimal"
                                  : nullptr;
    }
    r->type_name = type_name;
    return r;
}

} // namespace

Result* fn_exists(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return exists_body(ctx, args, false);
}

Result* fn_empty(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return exists_body(ctx, args, true);
}

Result* fn_head(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return slice_body(ctx, args, n, Slice::head);
}

Result* fn_tail(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return slice_body(ctx, args, n, Slice::tail);
}

Result* fn_reverse(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    RangeView view;
    const int range = range_argument(ctx, args, &view);
    if (range < 0) return nullptr;
    if (range > 0) {
        // A range is reversed within its view without listing its members first.
        range_view_reverse(&view);
        return range_result(ctx, view);
    }
    return slice_body(ctx, args, n, Slice::reversed);
}

Result* fn_unordered(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return slice_body(ctx, args, n, Slice::all);
}

Result* fn_collection(XpathContext* ctx, XpathAstNode* const*, uint64_t) noexcept {
    // The error code is written into the context before xpath_fail, bounded by the field's size.
    std::snprintf(ctx->error_code, sizeof ctx->error_code, "FODC0002");
    return xpath_fail(ctx, "No default collection has been defined");
}

Result* fn_subsequence(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    RangeView view;
    const int range = range_argument(ctx, args, &view);
    if (range < 0) return nullptr;
    if (range > 0) {
        // range_view_subsequence reads the remaining n - 1 arguments itself.
        if (!range_view_subsequence(ctx, &view, args + 1, n - 1)) return nullptr;
        return range_result(ctx, view);
    }
    Texts t;
    t.items = argument_item_texts(ctx, args, n, 0, &t.count);
    if (!t.items) return nullptr;
    double start = 0, length = 0;
    // Both numbers are read after the sequence. A failure in either returns, and Texts frees the
    // items.
    if (!argument_number(ctx, args, 1, &start)) return nullptr;
    if (n >= 3 && !argument_number(ctx, args, 2, &length)) return nullptr;
    ResultGuard seq{sequence_result_new()};
    if (!seq.r) return out_of_memory(ctx);
    if (std::isnan(start)) return seq.take();
    // Positions round half up as floor(x + 0.5): start 1.5 with length 2 gives s 2 and e 4,
    // keeping items 2 and 3. A NaN start, or a NaN or negative length, gives an empty sequence.
    const double s = std::floor(start + 0.5);
    double e = 0;
    if (n >= 3) {
        if (std::isnan(length) || length < 0) return seq.take();
        e = s + std::floor(length + 0.5);
    }
    for (uint64_t i = 0; i < t.count; ++i) {
        const auto p = static_cast<double>(i + 1);
        if (p >= s && (n < 3 || p < e) && !append_item(seq.r, t.items[i]))
            return out_of_memory(ctx);
    }
    return seq.take();
}

Result* fn_remove(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    Texts t;
    t.items = argument_item_texts(ctx, args, n, 0, &t.count);
    if (!t.items) return nullptr;
    double position = 0;
    if (!argument_number(ctx, args, 1, &position)) return nullptr;
    // A position outside 32 bits becomes INT32_MIN and removes nothing.
    const int64_t at = position_int32(position);
    ResultGuard seq{sequence_result_new()};
    if (!seq.r) return out_of_memory(ctx);
    for (uint64_t i = 0; i < t.count; ++i)
        if (static_cast<int64_t>(i + 1) != at && !append_item(seq.r, t.items[i]))
            return out_of_memory(ctx);
    return seq.take();
}

Result* fn_insert_before(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    Texts target, inserts;
    target.items = argument_item_texts(ctx, args, n, 0, &target.count);
    if (!target.items) return nullptr;
    double position = 0;
    if (!argument_number(ctx, args, 1, &position)) return nullptr;
    inserts.items = argument_item_texts(ctx, args, n, 2, &inserts.count);
    if (!inserts.items) return nullptr;
    // clamped as a number first: a position past the end appends, whatever its size
    const auto count = static_cast<int64_t>(target.count);
    const double last = static_cast<double>(count + 1);
    // With count 3, a position of 0 or NaN gives 1, 2.7 gives 2, and 10 gives 4, which appends
    // after the last item.
    const int64_t at = !(position >= 1)   ? 1
                       : position >= last ? count + 1
                                          : static_cast<int64_t>(std::trunc(position));
    ResultGuard seq{sequence_result_new()};
    if (!seq.r) return out_of_memory(ctx);
    // Walks positions 1..count+1. The inserts go before target item `at`, and position count+1
    // receives only inserts.
    for (int64_t i = 1; i <= count + 1; ++i) {
        if (i == at)
            for (uint64_t j = 0; j < inserts.count; ++j)
                if (!append_item(seq.r, inserts.items[j])) return out_of_memory(ctx);
        if (i <= count && !append_item(seq.r, target.items[i - 1])) return out_of_memory(ctx);
    }
    return seq.take();
}

Result* fn_index_of(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    Texts t;
    t.items = argument_item_texts(ctx, args, n, 0, &t.count);
    if (!t.items) return nullptr;
    // Items are atomized so a node reference compares as its string-value, which matches how
    // search_text reads a node.
    if (!atomize_texts(t)) return out_of_memory(ctx);
    ResultGuard value{evaluate_argument(ctx, args, 1)};
    if (!value.r) return nullptr;
    if (n >= 3) {
        ResultGuard collation{evaluate_argument(ctx, args, 2)};
        if (!collation.r) return nullptr;
    }
    bool oom = false;
    char* search = search_text(ctx, value.r, &oom);
    if (oom) return out_of_memory(ctx);
    struct SearchGuard {
        char* p;
        ~SearchGuard() { heap_free(p); }
    } search_guard{search};
    ResultGuard seq{sequence_result_new()};
    if (!seq.r) return out_of_memory(ctx);
    // A NULL search, from an empty second argument, skips the loop and gives an empty sequence.
    for (uint64_t i = 0; search && i < t.count; ++i) {
        if (!index_equal(t.items[i], search)) continue;
        char text[32];
        // Each match appends its 1-based position as a text with the letter 'N' after the leading
        // byte.
        std::snprintf(text, sizeof text, "\x03N%llu", static_cast<unsigned long long>(i + 1));
        if (!append_item(seq.r, text)) return out_of_memory(ctx);
    }
    return seq.take();
}

Result* fn_distinct_values(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    Texts t;
    t.items = argument_item_texts(ctx, args, n, 0, &t.count);
    if (!t.items) return nullptr;
    if (n >= 2) {
        ResultGuard collation{evaluate_argument(ctx, args, 1)};
        if (!collation.r) return nullptr;
    }
    // Atomizing makes a node compare as its string-value, and the kept item is that untypedAtomic
    // text.
    if (!atomize_texts(t)) return out_of_memory(ctx);
    ResultGuard seq{sequence_result_new()};
    if (!seq.r) return out_of_memory(ctx);
    try {
        // Vector may throw bad_alloc, which maps to out of memory. items are filled as they are
        // met, and only entries already named by a slot are read.
        Vector<DistinctItem> items(t.count);
        // open addressing over kept items: each slot holds the item's hash and its index + 1
        // (0: free), so a probe touches an item only when the hashes agree; load at most 1/2
        struct Slot {
            uint64_t hash;
            uint64_t index;
        };
        // The table is the smallest power of two of at least 16 and at least 2*count + 2: 10 items
        // need 22, so 32 slots. The load stays below one half, so linear probing always reaches a
        // free slot.
        uint64_t slots = 16;
        while (slots < 2 * t.count + 2) slots *= 2;
        Vector<Slot> table(slots, Slot{0, 0});
        for (uint64_t i = 0; i < t.count; ++i) {
            DistinctItem& it = items[i];
            it.text = t.items[i];
            it.duration = false;
            // A 'd' text that does not parse as a duration is treated as ordinary text.
            if (typed_letter(it.text) == 'd')
                it.duration = duration_components_parse(t.items[i] + 2, &it.months, &it.seconds);
            const uint64_t hash = distinct_hash(it);
            // slots is a power of two, so masking takes the hash modulo slots.
            uint64_t slot = hash & (slots - 1);
            bool seen = false;
            while (table[slot].index != 0) {
                // A match needs equal full hashes and then distinct_equal. Index 0 marks a free
                // slot, which is why indices are stored plus one.
                if (table[slot].hash == hash && distinct_equal(items[table[slot].index - 1], it)) {
                    seen = true;
                    break;
                }
                slot = (slot + 1) & (slots - 1);
            }
            if (seen) continue;
            // The first occurrence is kept and appended, and later equal items are dropped, so the
            // output follows first appearance.
            table[slot] = Slot{hash, i + 1};
            bool appended = false;
            if (it.duration) {
                // A kept duration is appended as duration_canonical_text's output when that
                // succeeds, and otherwise as its original text.
                char* canonical = duration_canonical_text(t.items[i] + 2);
                appended = append_item(seq.r, canonical ? canonical : t.items[i]);
                heap_free(canonical);
            } else {
                appended = append_item(seq.r, t.items[i]);
            }
            if (!appended) return out_of_memory(ctx);
        }
    } catch (const std::bad_alloc&) {
        return out_of_memory(ctx);
    }
    return seq.take();
}

Result* fn_avg(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return aggregate(ctx, args, n, Aggregate::avg);
}

Result* fn_min(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return aggregate(ctx, args, n, Aggregate::min);
}

Result* fn_max(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    return aggregate(ctx, args, n, Aggregate::max);
}

Result* fn_zero_or_one(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return cardinality_check(ctx, args, 0, 1);
}

Result* fn_one_or_more(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return cardinality_check(ctx, args, 1, -1);
}

Result* fn_exactly_one(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    return cardinality_check(ctx, args, 1, 1);
}

bool duration_components_parse(const char* text, double* months, double* seconds) noexcept {
    if (!text) return false;
    const char* p = text;
    // Reads an optional '-', a 'P', then number and designator pairs, with 'T' switching to the
    // time part. "-P1Y2MT3M" gives months -14 and seconds -180.
    const double sign = *p == '-' ? -1.0 : 1.0;
    if (*p == '-') ++p;
    if (*p != 'P') return false;
    ++p;
    // "P" alone has no component.
    if (!*p) return false;
    double m = 0, s = 0;
    bool time = false, component = false;
    while (*p) {
        if (*p == 'T') {
            time = true;
            // component is reset at 'T', so a text ending in T, such as "P1YT", fails.
            component = false;
            ++p;
            continue;
        }
        // A component must start with a digit or '.', so strtod never sees a sign or leading space
        // here.
        if (!((*p >= '0' && *p <= '9') || *p == '.')) return false;
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        // A number at the very end has no designator and fails.
        if (end == p || !*end) return false;
        switch (*end) {
        case 'Y':
            if (time) return false;
            m += 12 * v;
            break;
        case 'M':
            if (time)
                s += 60 * v;
            else
                m += v;
            break;
        case 'D':
            if (time) return false;
            s += 86400 * v;
            break;
        case 'H':
            if (!time) return false;
            s += 3600 * v;
            break;
        case 'S':
            if (!time) return false;
            s += v;
            break;
        default: return false;
        }
        component = true;
        p = end + 1;
    }
    if (!component) return false;
    *months = sign * m;
    *seconds = sign * s;
    return true;
}

char* duration_canonical_text(const char* text) noexcept {
    // Splits months into years and months, and seconds into days, hours, minutes and remaining
    // seconds, writing only nonzero fields. Months 14 with seconds 3723.5 give "P1Y2MT1H2M3.5S".
    double months = 0, seconds = 0;
    if (!duration_components_parse(text, &months, &seconds)) return nullptr;
    const bool negative = months < 0 || seconds < 0;
    // beyond this the components no longer fit the integer fields
    if (!(std::fabs(months) < 1e17 && std::fabs(seconds) < 1e17)) return nullptr;
    months = std::fabs(months);
    seconds = std::fabs(seconds);
    const auto years = static_cast<long long>(months / 12);
    // Fractional months are truncated to whole months.
    const long long rest_months = static_cast<long long>(months) - 12 * years;
    const auto days = static_cast<long long>(seconds / 86400);
    double rest = seconds - 86400.0 * static_cast<double>(days);
    const auto hours = static_cast<long long>(rest / 3600);
    rest -= 3600.0 * static_cast<double>(hours);
    const auto minutes = static_cast<long long>(rest / 60);
    rest -= 60.0 * static_cast<double>(minutes);
    char out[160];
    int len = std::snprintf(out, sizeof out, "%sP", negative ? "-" : "");
    const int after_p = len;
    auto put = [&](const char* format, auto v) {
        // Stops writing once the buffer is full or snprintf failed. The final check then rejects
        // the text.
        if (len < 0 || static_cast<std::size_t>(len) >= sizeof out) return;
        len += std::snprintf(out + len, sizeof out - static_cast<std::size_t>(len), format, v);
    };
    if (years) put("%lldY", years);
    if (rest_months) put("%lldM", rest_months);
    if (days) put("%lldD", days);
    // An all-zero duration still needs one field, so len == after_p forces "PT0S".
    if (hours || minutes || rest != 0 || len == after_p) {
        put("%s", "T");
        if (hours) put("%lldH", hours);
        if (minutes) put("%lldM", minutes);
        // %.12g keeps up to 12 significant digits and drops trailing zeros. Seconds are written
        // when nonzero, or when neither hours nor minutes were.
        if (rest != 0 || (!hours && !minutes)) put("%.12gS", rest);
    }
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof out) return nullptr;
    return heap_strdup(std::string_view(out, static_cast<std::size_t>(len)));
}

} // namespace morvane::xpath

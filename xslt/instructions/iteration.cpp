// Sorting by xsl:sort keys, xsl:for-each, and xsl:iterate with xsl:next-iteration and xsl:break.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "xpath/api/compiled.h"
#include "xpath/eval/function_items.h"
#include "xpath/values/convert.h"
#include "xslt/instructions/instructions.h"
#include "xslt/instructions/output.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

namespace {

// The longest decimal prefix after leading white space; NaN when there is none.
double numeric_prefix(std::string_view s) noexcept {
    // Skips leading white space, takes an optional sign, digits, and an optional point with more
    // digits; no exponent is read. For "  12.5abc" the prefix is "12.5" and the result 12.5, while
    // "", "-" or "." give NaN because no digit was seen.
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    const std::size_t start = i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const std::size_t digits_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    bool any = i > digits_start;
    if (i < s.size() && s[i] == '.') {
        const std::size_t frac = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        any = any || i > frac;
        if (i == frac && !any) --i;
    }
    if (!any) return std::numeric_limits<double>::quiet_NaN();
    std::string_view text = s.substr(start, i - start);
    // std::from_chars accepts a leading minus but not a plus, so a plus sign is dropped here and
    // "+3" reads as 3.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // std::from_chars leaves v unchanged when it fails or the value is out of range, so such a
    // prefix yields NaN.
    double v = std::numeric_limits<double>::quiet_NaN();
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// One key of one item, computed before sorting: a numeric key as its number, a text key as its
// bytes (a heap text the sort releases).
struct KeyCell {
    // Set only for text keys: the heap text the sort frees at its end, or null, which compares as
    // the empty text.
    char* text;
    std::size_t length;
    // A numeric key's value; for a text column that is ranked, the rank of its text replaces it.
    double number;
};

// Plain byte order, except between texts that differ only in the case of ASCII letters. For "a"
// against "A" the bytes give 1; the lengths and the lowered letters match, so case_order 0 returns
// -1 and puts "a" first, while any other case_order keeps the byte order and puts "A" first.
int compare_text(std::string_view a, std::string_view b, const SortKey* key) noexcept {
    const int bytes = a.compare(b);
    if (bytes == 0) return 0;
    const int f = bytes < 0 ? -1 : 1;
    // Texts of different lengths cannot differ only by case, so their byte order stands.
    if (a.size() != b.size()) return f;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return f;
    // equal but for the case of letters: the case order decides
    return key->case_order == 0 ? -f : f;
}

// A NaN is the only value unequal to itself. NaN sorts before every number and two NaNs are equal,
// so keys 3, NaN, 1 ascending come out as NaN, 1, 3.
int compare_number(double x, double y) noexcept {
    const bool xn = x != x, yn = y != y;
    if (xn || yn) return xn && yn ? 0 : xn ? -1 : 1;
    return x < y ? -1 : x > y ? 1 : 0;
}

// The number of a numeric key: a finite number as it is (its text reads back as the same
// value), anything else through its text.
double key_number(const MorvaneXpathResult* r) noexcept {
    if (r->type == xpath::ResultType::number) {
        // An xs:decimal value is never read from its double but from its text below, unless it
        // carries an exact integer.
        const bool decimal = r->type_name && std::strcmp(r->type_name, "xs:decimal") == 0;
        // The exact integer takes precedence over the double for any numeric type.
        if (r->exact_integer_flag) return static_cast<double>(r->exact_integer);
        if (!decimal && std::isfinite(r->number)) return r->number;
        if (!decimal) return std::numeric_limits<double>::quiet_NaN(); // "NaN", "Infinity"
    }
    char* text = xpath::xpath_result_to_string(r);
    const double v = text ? numeric_prefix(text) : std::numeric_limits<double>::quiet_NaN();
    heap_free(text);
    return v;
}

// The text of a key's value; a string result gives up its own text.
char* key_text(MorvaneXpathResult* r) noexcept {
    // The string is moved out of the result and the pointer in it cleared, so the caller owns the
    // text and frees it with heap_free.
    if (r->type == xpath::ResultType::string && r->string) {
        char* text = r->string;
        r->string = nullptr;
        return text;
    }
    return xpath::xpath_result_to_string(r);
}

// Gives the value of an xsl:param of xsl:iterate or an xsl:with-param of xsl:next-iteration: the
// select expression at the node, otherwise the content as a tree, otherwise an empty string.
MorvaneXpathResult* iteration_value(XsltRun* run, const XsltInstruction* p,
                                    MorvaneNode* node) noexcept {
    if (p->select) return xslt_eval(run, p->select, node);
    if (p->body) return eval_body_to_tree(run, p->body, node);
    return xpath::xpath_result_string_copy("");
}

} // namespace

namespace {

// Replaces the texts of one key column by their ranks in byte order (equal texts, equal ranks),
// so that the sort compares numbers. Each distinct text is compared while ranking, not each
// pair of items the sort meets.
void rank_texts(KeyCell* cells, uint64_t count, uint64_t stride) {
    // The views point into the cells' texts, so the cells must outlive this call; stride is the
    // key count, so cells[i * stride] is this column in row i.
    HashMap<std::string_view, uint32_t> ids;
    Vector<std::string_view> distinct;
    Vector<uint32_t> id_of(count);
    for (uint64_t i = 0; i < count; ++i) {
        const KeyCell& c = cells[i * stride];
        const std::string_view text(c.text ? c.text : "", c.length);
        // The first occurrence of a text fixes its id, and later equal texts reuse it.
        const auto [it, added] = ids.try_emplace(text, static_cast<uint32_t>(distinct.size()));
        if (added) distinct.push_back(text);
        id_of[i] = it->second;
    }
    Vector<uint32_t> order(distinct.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Only the distinct texts are sorted. For the column "b", "a", "b" the distinct texts are
    // ["b", "a"] with ids [0, 1, 0], the sorted order is [1, 0], so the ranks are rank[1]=0 and
    // rank[0]=1 and the cells get 1, 0, 1.
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return distinct[a] < distinct[b]; });
    Vector<uint32_t> rank(distinct.size());
    for (uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
    for (uint64_t i = 0; i < count; ++i) cells[i * stride].number = rank[id_of[i]];
}

} // namespace

// Whether a kept key value may stand for its expression anywhere in the body at the same item:
// the expression reads the context node and nothing that differs between the sort and the body
// (no variables, no position or size, no prefixed names, which could mean other namespaces or a
// stylesheet function). Judged on the text, erring towards evaluating again.
bool reusable_key(const SortKey* key) noexcept {
    // A key with no select reads the item's string value, so no kept value exists for it.
    if (!key->select || !key->select->text) return false;
    const std::string_view t(key->select->text, key->select->length);
    // A dollar sign anywhere, even inside a string literal, rejects the key.
    if (t.find('$') != std::string_view::npos) return false;
    // Each colon must begin a "::" pair, and the search then moves past that pair: "child::a"
    // passes, "x:a" does not.
    for (std::size_t i = t.find(':'); i != std::string_view::npos; i = t.find(':', i + 2))
        if (i + 1 >= t.size() || t[i + 1] != ':') return false; // only axes ("child::") pass
    // These are substring tests, so a name that merely contains one of these words is rejected as
    // well.
    for (const char* word : {"position", "last", "current", "regex-group", "{"})
        if (t.find(word) != std::string_view::npos) return false;
    return true;
}

// Keeps what a key's evaluation gave for the body; false when the value is not of a kind kept.
void keep_value(KeptKey* kept, MorvaneXpathResult* r) noexcept {
    *kept = KeptKey{};
    // The KeptKey{} set above stays in place when the value is not kept.
    if (!r || r->holdings || r->cached_text) return;
    if (r->type == xpath::ResultType::string) {
        const std::size_t length = r->string ? std::strlen(r->string) : 0;
        // text_length has 32 bits, so a longer text is not kept.
        if (length > UINT32_MAX) return; // evaluated again instead
        kept->text_length = static_cast<uint32_t>(length);
        // Short texts are copied into the inline buffer with a terminating zero and the result
        // keeps its string. A longer text is moved out of the result, so the kept entry owns it
        // until release_kept frees it.
        if (length < sizeof kept->short_text) {
            if (length) std::memcpy(kept->short_text, r->string, length);
            kept->short_text[length] = 0;
        } else {
            kept->text = r->string;
            r->string = nullptr;
        }
    } else if (r->type != xpath::ResultType::number && r->type != xpath::ResultType::boolean) {
        return;
    }
    kept->type = r->type;
    if (r->type == xpath::ResultType::boolean) kept->boolean = r->boolean;
    if (r->type == xpath::ResultType::number) kept->number = r->number;
    // The exact integer and type details are copied so that the value rebuilt in the body reports
    // the same type as the original.
    kept->exact_integer_flag = r->exact_integer_flag;
    kept->exact_integer = r->exact_integer;
    kept->type_name = r->type_name;
    kept->typed_format = r->typed_format;
}

// Only long kept texts have a heap pointer; short ones live in the entry itself.
void release_kept(Vector<KeptKey>& kept) noexcept {
    for (KeptKey& k : kept) heap_free(k.text);
    kept.clear();
}

// The same pointer, or the same count with equal prefixes and URIs at each index. A null set
// counts as empty, and the comparison depends on order, so the same bindings listed in another
// order compare as different.
bool same_namespaces(const MorvaneXpathNsSet* a, const MorvaneXpathNsSet* b) noexcept {
    if (a == b) return true;
    const uint64_t n = a ? a->count : 0;
    if (n != (b ? b->count : 0)) return false;
    for (uint64_t i = 0; i < n; ++i)
        if (std::strcmp(a->prefixes[i], b->prefixes[i]) != 0 ||
            std::strcmp(a->uris[i], b->uris[i]) != 0)
            return false;
    return true;
}

// Sorts the items; with `kept`, the values of the keys `reusable` marks are kept for each item
// in the sorted order (count × key_count cells, nothing kept for the other keys).
void sort_keeping(XsltRun* run, const SortKey* keys, void** items, uint64_t count,
                  const uint8_t* reusable, Vector<KeptKey>* kept) noexcept {
    // With fewer than two items there is nothing to order, and nothing is kept either.
    if (count < 2 || !keys) return;
    uint64_t key_count = 0;
    for (const SortKey* k = keys; k; k = k->next) ++key_count;
    // Declared outside the try so that its texts are freed after a failure as well as after
    // success.
    Vector<KeyCell> cells;
    try {
        // The first two keys travel with their row, so that most comparisons read nothing else.
        struct Row {
            void* item;
            uint64_t first_key;
            double lead[2];
        };
        // The cells form rows: the value of key k for item i is at i * key_count + k. Rows move
        // during the sort and the cells do not.
        cells.assign(count * key_count, KeyCell{nullptr, 0, 0});
        Vector<KeptKey> unsorted;
        // The kept values in selection order; they are swapped into sorted order at the end.
        if (kept) unsorted.assign(count * key_count, KeptKey{});
        // Frees the texts still held in unsorted on every exit, including after bad_alloc.
        struct Release {
            Vector<KeptKey>& cells;
            ~Release() { release_kept(cells); }
        } release{unsorted};
        Vector<Row> rows(count);
        // a key sees the item's place in the unsorted sequence: position() and last()
        const uint64_t saved_position = run->context_position, saved_size = run->context_size;
        // Restores the caller's position and size on every exit, including the catch path.
        struct RestoreFocus {
            XsltRun* run;
            uint64_t position, size;
            ~RestoreFocus() {
                run->context_position = position;
                run->context_size = size;
            }
        } restore{run, saved_position, saved_size};
        run->context_size = count;
        for (uint64_t i = 0; i < count; ++i) {
            run->context_position = i + 1;
            // first_key keeps pointing at this item's cells after the row has moved, and lead is
            // filled once the columns are known.
            rows[i] = Row{items[i], i * key_count, {0, 0}};
            uint64_t k = 0;
            for (const SortKey* key = keys; key; key = key->next, ++k) {
                KeyCell& cell = cells[i * key_count + k];
                char* s = nullptr;
                if (key->select) {
                    MorvaneXpathResult* r =
                        xslt_eval(run, key->select, static_cast<MorvaneNode*>(items[i]));
                    if (r && key->numeric) cell.number = key_number(r);
                    // When a string is to be kept, s stays null here because keep_value still
                    // needs the result's string; the key text is then taken further down.
                    if (r && !key->numeric) {
                        // a kept string serves the sort as well; other values are read first
                        if (kept && reusable[k] && r->type != xpath::ResultType::string)
                            s = xpath::xpath_result_to_string(r);
                        else if (!kept || !reusable[k])
                            s = key_text(r);
                    }
                    // A long kept string now belongs to the entry, so the cell gets its own copy.
                    // A short one was copied inline, which leaves the string in r for key_text
                    // further down.
                    if (r && kept && reusable[k]) {
                        KeptKey& keep = unsorted[i * key_count + k];
                        keep_value(&keep, r);
                        if (!key->numeric && keep.type == xpath::ResultType::string && keep.text)
                            s = heap_strdup(std::string_view(keep.text, keep.text_length));
                    }
                    if (r && !key->numeric && !s) s = key_text(r); // a value not kept
                    xpath::xpath_result_free(r);
                    // A failed evaluation gives a numeric key NaN and a text key an empty text.
                    if (!r && key->numeric) cell.number = std::numeric_limits<double>::quiet_NaN();
                    if (key->numeric) continue;
                } else if (xpath::is_item_pointer(items[i])) {
                    s = xpath::xpath_node_string_value(items[i]);
                    if (!s) s = string_value_fallback(static_cast<MorvaneNode*>(items[i]));
                }
                if (key->numeric) {
                    cell.number = s ? numeric_prefix(s) : std::numeric_limits<double>::quiet_NaN();
                    heap_free(s);
                } else {
                    cell.text = s;
                    cell.length = s ? std::strlen(s) : 0;
                }
            }
        }
        // Columns compared as numbers: numeric keys, and text keys in plain byte order (no
        // lower-first tie-break), which become ranks.
        Vector<uint8_t> by_number(key_count);
        {
            uint64_t k = 0;
            for (const SortKey* key = keys; key; key = key->next, ++k) {
                // With a case_order other than 0, compare_text never departs from byte order, so
                // ranks in byte order sort the same way. Only lower-first text keys are compared
                // as text.
                by_number[k] = key->numeric || key->case_order != 0;
                if (!key->numeric && by_number[k]) rank_texts(cells.data() + k, count, key_count);
                // The first two columns are copied into the rows, so the comparator reads them
                // without touching cells.
                if (k < 2 && by_number[k])
                    for (uint64_t i = 0; i < count; ++i)
                        rows[i].lead[k] = cells[i * key_count + k].number;
            }
        }
        // The sort is stable, so items whose keys are all equal keep their selection order.
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
            uint64_t k = 0;
            for (const SortKey* key = keys; key; key = key->next, ++k) {
                int c = 0;
                if (by_number[k]) {
                    // first_key still indexes the item's original cells, because only the rows
                    // were moved.
                    c = k < 2 ? compare_number(a.lead[k], b.lead[k])
                              : compare_number(cells[a.first_key + k].number,
                                               cells[b.first_key + k].number);
                } else {
                    const KeyCell& x = cells[a.first_key + k];
                    const KeyCell& y = cells[b.first_key + k];
                    c = compare_text(std::string_view(x.text ? x.text : "", x.length),
                                     std::string_view(y.text ? y.text : "", y.length), key);
                }
                // Descending only reverses the comparison, so descending keys 3, NaN, 1 come out
                // as 3, 1, NaN.
                if (key->descending) c = -c;
                if (c) return c < 0;
            }
            return false;
        });
        for (uint64_t i = 0; i < count; ++i) items[i] = rows[i].item;
        if (kept) {
            // Row i's kept values are swapped in from the item's original place; the reset entries
            // left in unsorted are what Release later frees.
            kept->assign(count * key_count, KeptKey{});
            for (uint64_t i = 0; i < count; ++i)
                for (uint64_t k = 0; k < key_count; ++k)
                    std::swap((*kept)[i * key_count + k], unsorted[rows[i].first_key + k]);
        }
    } catch (const std::bad_alloc&) {
        // The run is failed, and the cleanup below and the destructors still free what was made.
        run_fail(run, "out of memory sorting");
    }
    for (KeyCell& c : cells) heap_free(c.text);
}

const SortKey* expand_sort_keys(XsltRun* run, const SortKey* keys, MorvaneNode* context,
                                Vector<SortKey>* own) noexcept {
    // Only an order, data-type or case-order template calls for a copy; without one the caller's
    // keys are used as they are.
    bool any = false;
    for (const SortKey* k = keys; k && !any; k = k->next)
        any = k->order_avt || k->data_type_avt || k->case_order_avt;
    if (!any) return keys;
    try {
        own->clear();
        // The copies keep their next pointers into the caller's list until they are relinked
        // below.
        for (const SortKey* k = keys; k; k = k->next) own->push_back(*k);
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory expanding sort keys");
        return nullptr;
    }
    // the text of a template expanded at the node; "" when its expression failed the run
    auto expanded_is = [&](const char* text, const char* word) {
        char* v = avt_evaluate(run, text, context);
        const bool same = v && std::strcmp(v, word) == 0;
        heap_free(v);
        return same;
    };
    for (uint64_t i = 0; i < own->size(); ++i) {
        SortKey& k = (*own)[i];
        // Relinked only after all the push_back calls, since a push_back can reallocate own and
        // move the copies.
        k.next = i + 1 < own->size() ? &(*own)[i + 1] : nullptr;
        // An expansion that fails, or any other word, gives the default: ascending, text, and
        // case_order 0.
        if (k.order_avt) k.descending = expanded_is(k.order_avt, "descending");
        if (k.data_type_avt) k.numeric = expanded_is(k.data_type_avt, "number");
        if (k.case_order_avt) k.case_order = expanded_is(k.case_order_avt, "upper-first");
    }
    // The returned keys live in own, so own must outlive every use of them.
    return own->data();
}

void sort_items(XsltRun* run, const SortKey* keys, MorvaneNode* context, void** items,
                uint64_t count) noexcept {
    // Key values are not kept here; a failed expansion leaves the items unsorted with the run
    // failed.
    if (count < 2 || !keys) return;
    Vector<SortKey> own;
    if (const SortKey* expanded = expand_sort_keys(run, keys, context, &own))
        sort_keeping(run, expanded, items, count, nullptr, nullptr);
}

// Rebuilds a key value that for-each kept for the current item, so the body need not evaluate the
// same expression again; null means the caller has to evaluate it.
MorvaneXpathResult* remembered_key_value(XsltRun* run, const MorvaneXpathCompiled* expr,
                                         const MorvaneNode* node) noexcept {
    const RememberedKeys* r = run->remembered_keys;
    // Kept values hold only for the node they were computed at.
    if (!r || r->node != node || !expr->text) return nullptr;
    uint64_t k = 0;
    for (const SortKey* key = r->keys; key; key = key->next, ++k) {
        const KeptKey& kept = r->values[k];
        // A nodeset type marks an entry where nothing was kept.
        if (kept.type == xpath::ResultType::nodeset) continue; // nothing kept
        const MorvaneXpathCompiled* select = key->select;
        // The expressions match when they share a compiled tree or have byte-equal text.
        if (select->tree != expr->tree &&
            (select->length != expr->length ||
             std::memcmp(select->text, expr->text, expr->length) != 0))
            continue;
        // Namespace bindings that differ from those in force at the sort could change what the
        // expression means, so nothing is reused.
        if (!same_namespaces(r->namespaces, run->current_namespaces)) return nullptr;
        MorvaneXpathResult* value = nullptr;
        switch (kept.type) {
        case xpath::ResultType::boolean:
            value = xpath::xpath_result_boolean(kept.boolean != 0);
            break;
        case xpath::ResultType::number:
            value = xpath::xpath_result_number(kept.number);
            break;
        default:
            value = xpath::xpath_result_string_copy(
                std::string_view(kept.text ? kept.text : kept.short_text, kept.text_length));
            break;
        }
        // A failed allocation also gives null, so the expression is evaluated again.
        if (!value) return nullptr;
        value->exact_integer_flag = kept.exact_integer_flag;
        value->exact_integer = kept.exact_integer;
        value->type_name = kept.type_name;
        value->typed_format = kept.typed_format;
        return value;
    }
    return nullptr;
}

// Compares two keys already turned into strings, for callers outside the cell sort. "10" against
// "9" gives 1 as text but -1 as numbers.
int sort_key_compare(const String& a, const String& b, const SortKey* key) noexcept {
    const int c = key->numeric ? compare_number(numeric_prefix(a), numeric_prefix(b))
                               : compare_text(a, b, key);
    return key->descending ? -c : c;
}

int exec_for_each(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    if (!ins->select) return 0;
    MorvaneXpathResult* r = xslt_eval(run, ins->select, node);
    if (!r) return 0;
    xpath::ResultGuard guard(r);
    // A selection that is not a node set, or an empty one, writes nothing and succeeds.
    if (r->type != xpath::ResultType::nodeset || !r->nodes || !r->nodes->count) return 0;
    Vector<KeptKey> kept;
    // Frees the kept texts on every return from here on, including the early -1 and the catch
    // path.
    struct Release {
        Vector<KeptKey>& cells;
        ~Release() { release_kept(cells); }
    } release{kept};
    try {
        // A copy, so the sort reorders the items without changing the result's node set.
        Vector<void*> items(r->nodes->items, r->nodes->items + r->nodes->count);
        Vector<SortKey> own_keys;
        const SortKey* keys = expand_sort_keys(run, ins->sort_keys, node, &own_keys);
        // Sort keys whose expansion failed have failed the run already.
        if (ins->sort_keys && !keys) return -1;
        uint64_t key_count = 0;
        Vector<uint8_t> reusable;
        for (const SortKey* k = keys; k; k = k->next, ++key_count)
            reusable.push_back(reusable_key(k) ? 1 : 0);
        // Values are kept only when at least one key is reusable; otherwise the sort works as
        // sort_items does.
        const bool keep =
            std::find(reusable.begin(), reusable.end(), uint8_t{1}) != reusable.end();
        if (keys)
            sort_keeping(run, keys, items.data(), items.size(), reusable.data(),
                         keep ? &kept : nullptr);
        const uint64_t saved_position = run->context_position, saved_size = run->context_size;
        const RememberedKeys* saved_keys = run->remembered_keys;
        // Records the namespaces in force at the sort, so remembered_key_value can refuse a value
        // when the body's namespaces differ.
        RememberedKeys remembered{nullptr, keys, nullptr, run->current_namespaces};
        run->context_size = items.size();
        int value = 0;
        for (uint64_t i = 0; i < items.size() && value == 0; ++i) {
            // A non-node item is skipped but still takes a position.
            if (!xpath::is_item_pointer(items[i])) continue;
            run->context_position = i + 1;
            // The kept values cover the items only after a completed sort that kept them;
            // otherwise the body evaluates every key itself.
            if (kept.size() == items.size() * key_count) {
                remembered.node = static_cast<MorvaneNode*>(items[i]);
                remembered.values = kept.data() + i * key_count;
                run->remembered_keys = &remembered;
            }
            value = run_instructions(run, ins->body, static_cast<MorvaneNode*>(items[i]));
            // Reset after each item so that kept values never reach another item or code after the
            // loop.
            run->remembered_keys = saved_keys;
        }
        run->context_position = saved_position;
        run->context_size = saved_size;
        return value;
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory in for-each");
        return -1;
    }
}

int exec_iterate(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    if (!ins->select) return 0;
    MorvaneXpathResult* r = xslt_eval(run, ins->select, node);
    if (!r) return 0;
    xpath::ResultGuard guard(r);
    // an empty selection still evaluates the parameters and completes
    if (r->type != xpath::ResultType::nodeset) return 0;
    const uint64_t count = r->nodes ? r->nodes->count : 0;
    struct IterParam {
        const char* name;
        MorvaneXpathResult* value;
    };
    Vector<IterParam> params;
    int value = 0;
    try {
        Vector<void*> items;
        if (count) items.assign(r->nodes->items, r->nodes->items + count);
        // Only the leading xsl:param children are read; the first other instruction ends the list.
        for (const XsltInstruction* p = ins->body;
             p && p->type == InstructionType::variable && p->is_param; p = p->next) {
            if (!p->name) continue;
            MorvaneXpathResult* v = iteration_value(run, p, node);
            // The parameters evaluated so far are freed, and the iterate returns -1.
            if (!v) {
                for (IterParam& q : params) xpath::xpath_result_free(q.value);
                return -1;
            }
            params.push_back(IterParam{p->name, v});
        }
        // A depth above zero is what lets xsl:next-iteration and xsl:break act, including from
        // iterates nested in the body.
        ++run->iteration_depth;
        const uint64_t saved_position = run->context_position, saved_size = run->context_size;
        run->context_size = items.size();
        bool broke = false;
        for (uint64_t j = 0; j < items.size(); ++j) {
            run->context_position = j + 1;
            // Each item gets fresh bindings for the parameters, which are popped again back to
            // this mark.
            const uint64_t mark = run->bindings.size();
            bool ok = true;
            for (const IterParam& p : params)
                ok = ok && run_push_binding(run, p.name, xpath::xpath_result_clone(p.value));
            // Cleared before the body, so a signal seen afterwards comes from this item alone.
            run->iteration_signal = 0;
            value = ok ? run_instructions(run, ins->body, static_cast<MorvaneNode*>(items[j])) : -1;
            const int32_t signal = run->iteration_signal;
            run->iteration_signal = 0;
            // Signal 1 comes from xsl:next-iteration. Its values take the place of the same-named
            // parameters and are added when no name matches; the pointers are cleared because
            // params now owns them.
            if (signal == 1) {
                for (IterationParam& n : run->next_iteration_params) {
                    bool replaced = false;
                    for (IterParam& p : params) {
                        if (std::strcmp(p.name, n.name) != 0) continue;
                        xpath::xpath_result_free(p.value);
                        p.value = n.value;
                        replaced = true;
                        break;
                    }
                    if (!replaced) params.push_back(IterParam{n.name, n.value});
                    n.value = nullptr;
                }
                run->next_iteration_params.clear();
            }
            run_pop_bindings(run, mark);
            // Signal 2 comes from xsl:break: the loop stops and xsl:on-completion is skipped.
            if (signal == 2) {
                broke = true;
                break;
            }
            if (value != 0) break;
        }
        // xsl:on-completion runs only when every item ran without a break or a failure, and only
        // the first one found among the children runs.
        if (!broke && value == 0) {
            for (const XsltInstruction* c = ins->body; c; c = c->next) {
                if (c->type != InstructionType::on_completion) continue;
                const uint64_t mark = run->bindings.size();
                bool ok = true;
                for (const IterParam& p : params)
                    ok = ok && run_push_binding(run, p.name, xpath::xpath_result_clone(p.value));
                // It runs at the iterate's own node and focus, with the parameters bound to their
                // last values.
                run->context_position = saved_position;
                run->context_size = saved_size;
                if (ok) value = run_instructions(run, c->body, node);
                run_pop_bindings(run, mark);
                break;
            }
        }
        --run->iteration_depth;
        // Frees values a failed or ended round left behind, so none reaches the next iterate.
        for (IterationParam& n : run->next_iteration_params) xpath::xpath_result_free(n.value);
        run->next_iteration_params.clear();
        run->context_position = saved_position;
        run->context_size = saved_size;
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory in iterate");
        value = -1;
    }
    // The parameter values are freed on every path, the bad_alloc path included.
    for (IterParam& p : params) xpath::xpath_result_free(p.value);
    return value;
}

int exec_next_iteration(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    // Outside any xsl:iterate it does nothing and succeeds.
    if (!run->iteration_depth) return 0;
    // Values left by an earlier xsl:next-iteration in the same round are replaced, not merged.
    for (IterationParam& n : run->next_iteration_params) xpath::xpath_result_free(n.value);
    run->next_iteration_params.clear();
    for (const XsltInstruction* w = ins->body; w; w = w->next) {
        if (w->type != InstructionType::with_param || !w->name) continue;
        // Evaluated at this node while the current round's bindings still hold, so an expression
        // such as $n + 1 reads this round's $n.
        MorvaneXpathResult* v = iteration_value(run, w, node);
        if (!v) return -1;
        try {
            run->next_iteration_params.push_back(IterationParam{w->name, v});
        } catch (const std::bad_alloc&) {
            xpath::xpath_result_free(v);
            run_fail(run, "out of memory in next-iteration");
            return -1;
        }
    }
    // exec_iterate reads this signal once the body returns, then replaces the parameters.
    run->iteration_signal = 1;
    return 0;
}

int exec_break(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    if (!run->iteration_depth) return 0;
    // The break's content runs first, so what it writes goes to the output before the loop stops.
    const int value = run_instructions(run, ins->body, node);
    run->iteration_signal = 2;
    return value;
}

} // namespace morvane::xslt

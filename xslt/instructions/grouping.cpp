// xsl:for-each-group (group-by through a hash map, group-adjacent, group-starting-with,
// group-ending-with, groups sorted by their xsl:sort keys) and xsl:merge (every source's nodes
// keyed, sorted key by key, numbers as numbers and other values as strings, and run through the
// merge action once per key). While a body
// runs, the run shows its group to current-group() and its kin.
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"
#include "xslt/instructions/instructions.h"
#include "xslt/instructions/output.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

namespace {

// The string a grouping or merge key compares by: the string value of the first item of a
// sequence. False for an empty sequence (no key) or when memory runs out.
bool key_string(XsltRun* run, const MorvaneXpathCompiled* expr, MorvaneNode* item, String& out) {
    // The key is evaluated with the item as context. A null result returns false just as an empty
    // sequence does, so callers tell a failed evaluation from a missing key by checking
    // run->failed afterwards.
    MorvaneXpathResult* r = xslt_eval(run, expr, item);
    if (!r) return false;
    xpath::ResultGuard guard(r);
    char* text = nullptr;
    // Only the first item of a node-set counts. A first entry that is not an item pointer gives no
    // key.
    if (r->type == xpath::ResultType::nodeset) {
        if (!r->nodes || !r->nodes->count) return false;
        void* first = r->nodes->items[0];
        if (!xpath::is_item_pointer(first)) return false;
        text = xpath::xpath_node_string_value(first);
        // When the string value comes back null, the fallback is tried before the text is treated
        // as exhausted memory.
        if (!text) text = string_value_fallback(static_cast<MorvaneNode*>(first));
    } else {
        // Results that are not node-sets (strings, numbers, booleans) are converted to their
        // string form.
        text = xpath::xpath_result_to_string(r);
    }
    // A null text after every attempt is reported as allocation failure. exec_for_each_group
    // catches it and fails the run.
    if (!text) throw std::bad_alloc();
    out.assign(text);
    heap_free(text);
    return true;
}

// Snapshot of every group, merge and context field that the instructions below overwrite. The
// destructor puts all of them back on each exit path, including exceptions, so a nested
// for-each-group or merge leaves the outer current-group() and position intact.
struct GroupState {
    XsltRun* run;
    xpath::NodeSet* group;
    const char* key;
    const MergeKeyValue* merge_key;
    uint64_t merge_key_count;
    const ItemGroup* merge_group;
    uint64_t merge_count;
    uint64_t position, size;

    // Must be constructed before any of these fields are changed, because it copies whatever they
    // hold at that moment.
    explicit GroupState(XsltRun* r) noexcept
        : run(r), group(r->current_group), key(r->current_grouping_key),
          merge_key(r->current_merge_key), merge_key_count(r->current_merge_key_count),
          merge_group(r->current_merge_group),
          merge_count(r->current_merge_group_count), position(r->context_position),
          size(r->context_size) {}
    ~GroupState() {
        run->current_group = group;
        run->current_grouping_key = key;
        run->current_merge_key = merge_key;
        run->current_merge_key_count = merge_key_count;
        run->current_merge_group = merge_group;
        run->current_merge_group_count = merge_count;
        run->context_position = position;
        run->context_size = size;
    }
};

// A group's items as the non-owning node-set current-group() reads.
struct GroupSet {
    // Owned node-set, freed by the destructor.
    xpath::NodeSet* set = nullptr;
    // The set is sized to the items and carries the selection's sequence flag. On a failed append
    // the partial set is freed here, since a destructor does not run when a constructor throws.
    GroupSet(const Vector<void*>& items, bool sequence) {
        set = xpath::nodeset_new(items.size());
        if (!set) throw std::bad_alloc();
        set->sequence = sequence;
        for (void* item : items)
            if (!xpath::nodeset_append(set, item)) {
                xpath::nodeset_free(set);
                throw std::bad_alloc();
            }
    }
    ~GroupSet() { xpath::nodeset_free(set); }
    // Copying is deleted because two copies would free the same set twice.
    GroupSet(const GroupSet&) = delete;
    GroupSet& operator=(const GroupSet&) = delete;
};

// Hashes the String's bytes through std::hash<std::string_view>, so equal keys always land in the
// same bucket of the group-by index.
struct KeyHash {
    std::size_t operator()(const String& s) const noexcept {
        return std::hash<std::string_view>()(std::string_view(s.data(), s.size()));
    }
};

// has_key separates a group without a key from one whose key is the empty string. Groups made by
// pattern leave it false, so current-grouping-key sees null for them.
struct Group {
    String key;
    bool has_key = false;
    Vector<void*> items;
};

// Any nonzero result of pattern_matches counts as a match. The pattern is resolved with the
// instruction's namespaces against the run's source.
bool matches(XsltRun* run, const XsltInstruction* ins, const MatchPattern* pattern,
             void* item) noexcept {
    return pattern_matches(pattern, item, run->source, ins->namespaces, number_pattern_eval, run) !=
           0;
}

// The items in groups, in order of first appearance.
void make_groups(XsltRun* run, const XsltInstruction* ins, void** items, uint64_t count,
                 Vector<Group>& groups) {
    // Key expressions see position() and last() over the selection, so both are set per item and
    // restored at the end. If an exception skips this restore, the caller's GroupState restores
    // them instead.
    const uint64_t saved_position = run->context_position, saved_size = run->context_size;
    run->context_size = count;
    // Maps a key to its group's index in groups. Only group-by uses it.
    HashMap<String, uint64_t, KeyHash> index; // group-by: key to group
    String key;
    bool previous_matched = false;
    for (uint64_t i = 0; i < count && !run->failed; ++i) {
        void* item = items[i];
        run->context_position = i + 1;
        // group_key drives both group-by and group-adjacent; the pattern modes follow below.
        if (ins->group_key) {
            const bool has_key =
                key_string(run, ins->group_key, static_cast<MorvaneNode*>(item), key);
            if (run->failed) break;
            if (!ins->group_adjacent) {
                if (!has_key) continue; // an item without a key joins no group
                const auto found = index.find(key);
                if (found != index.end()) {
                    groups[found->second].items.push_back(item);
                    continue;
                }
            } else if (!groups.empty() && groups.back().has_key == has_key &&
                       groups.back().key == key) {
                groups.back().items.push_back(item);
                continue;
            }
            groups.emplace_back();
            groups.back().key = key;
            groups.back().has_key = has_key;
            groups.back().items.push_back(item);
            // Adjacent groups with equal keys may occur more than once, so only group-by records
            // the key in the index.
            if (!ins->group_adjacent) index.emplace(key, groups.size() - 1);
            continue;
        }
        // With a pattern, the first item always opens a group. This keeps groups.back() valid
        // below.
        bool starts = groups.empty();
        if (ins->group_ending_with) {
            // Ending-with: an item opens a group when the previous item matched, and its own match
            // is kept for the next one. If items 2 and 4 of 5 match, the groups are
            // [1,2],[3,4],[5].
            starts = starts || previous_matched;
            previous_matched = matches(run, ins, ins->group_ending_with, item);
        } else if (!starts) {
            // Starting-with never tests the first item. If items 1 and 3 of 4 match, the groups
            // are [1,2],[3,4].
            starts = matches(run, ins, ins->group_starting_with, item);
        }
        if (starts) groups.emplace_back();
        groups.back().items.push_back(item);
    }
    run->context_position = saved_position;
    run->context_size = saved_size;
}

// Sorts the groups by the instruction's xsl:sort keys, each evaluated at the group's first item
// with the group current; the keys' templates are expanded at the instruction's node.
void sort_groups(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node,
                 Vector<Group>& groups, bool sequence) {
    Vector<SortKey> own_keys;
    const SortKey* keys = expand_sort_keys(run, ins->sort_keys, node, &own_keys);
    // A null result leaves the groups in their order of first appearance.
    if (!keys) return;
    uint64_t key_count = 0;
    for (const SortKey* k = keys; k; k = k->next) ++key_count;
    // Row-major table with one row per group and one column per key; key k of group g sits at
    // g*key_count+k. With 2 keys, group 2's second key is at index 5.
    Vector<String> strings(groups.size() * key_count);
    // Sort keys see position() and last() over the groups. These fields are not restored here: the
    // caller resets them before the bodies run, and GroupState restores them at the end.
    run->context_size = groups.size();
    for (uint64_t g = 0; g < groups.size(); ++g) {
        // Each group's set lives for one iteration, which is as long as that group's keys are
        // evaluated.
        GroupSet set(groups[g].items, sequence);
        run->current_group = set.set;
        run->current_grouping_key = groups[g].has_key ? groups[g].key.c_str() : nullptr;
        run->context_position = g + 1;
        // Every group was created with one item, so items[0] always exists.
        auto* first = static_cast<MorvaneNode*>(groups[g].items[0]);
        uint64_t k = 0;
        for (const SortKey* key = keys; key; key = key->next, ++k) {
            String& s = strings[g * key_count + k];
            // A failed evaluation or conversion leaves the key's string empty.
            if (key->select) {
                MorvaneXpathResult* r = xslt_eval(run, key->select, first);
                char* text = r ? xpath::xpath_result_to_string(r) : nullptr;
                xpath::xpath_result_free(r);
                if (text) s = text;
                heap_free(text);
            } else {
                char* text = xpath::xpath_node_string_value(first);
                if (text) s = text;
                heap_free(text);
            }
        }
        // A failure is checked once per group, after all of its keys have been evaluated.
        if (run->failed) return;
    }
    Vector<uint64_t> order(groups.size());
    for (uint64_t g = 0; g < order.size(); ++g) order[g] = g;
    // Indices are sorted rather than groups. The stable sort keeps groups with equal keys in order
    // of first appearance.
    std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
        uint64_t k = 0;
        for (const SortKey* key = keys; key; key = key->next, ++k) {
            const int c =
                sort_key_compare(strings[a * key_count + k], strings[b * key_count + k], key);
            if (c) return c < 0;
        }
        return false;
    });
    // Groups are moved into the sorted order, then swapped in.
    Vector<Group> sorted;
    sorted.reserve(groups.size());
    for (uint64_t g : order) sorted.push_back(std::move(groups[g]));
    groups.swap(sorted);
}

} // namespace

int exec_for_each_group(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    // Without a selection or a grouping mode, nothing is written and 0 is returned.
    if (!ins->select || !(ins->group_key || ins->group_starting_with || ins->group_ending_with))
        return 0;
    MorvaneXpathResult* r = xslt_eval(run, ins->select, node);
    if (!r) return 0;
    xpath::ResultGuard guard(r);
    // An empty or non-node-set selection makes no groups, so the body never runs.
    if (r->type != xpath::ResultType::nodeset || !r->nodes || !r->nodes->count) return 0;
    // Saved before any field changes; the destructor restores them on every return.
    GroupState saved(run);
    try {
        Vector<void*> items;
        items.reserve(r->nodes->count);
        // Entries that are not item pointers are dropped, so positions while grouping count only
        // the kept items.
        for (uint64_t i = 0; i < r->nodes->count; ++i)
            if (xpath::is_item_pointer(r->nodes->items[i])) items.push_back(r->nodes->items[i]);
        Vector<Group> groups;
        make_groups(run, ins, items.data(), items.size(), groups);
        if (run->failed) return -1;
        // A single group is already in order, so it is never sorted.
        if (ins->sort_keys && groups.size() > 1) {
            sort_groups(run, ins, node, groups, r->nodes->sequence);
            if (run->failed) return -1;
        }
        int value = 0;
        run->context_size = groups.size();
        // Each body sees its group number as position() and the group count as last(). The loop
        // stops at the first nonzero value a body returns.
        for (uint64_t g = 0; g < groups.size() && value == 0; ++g) {
            GroupSet set(groups[g].items, r->nodes->sequence);
            run->current_group = set.set;
            run->current_grouping_key = groups[g].has_key ? groups[g].key.c_str() : nullptr;
            run->context_position = g + 1;
            value = run_instructions(run, ins->body, static_cast<MorvaneNode*>(groups[g].items[0]));
        }
        return value;
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory in for-each-group");
        return -1;
    }
}

namespace {

// One node of a merge source with the values of its keys.
struct MergeRecord {
    // One value per merge key, in key order.
    Vector<MergeKeyValue> keys;
    void* node;
    // Index into the merge's source list; it chooses the ItemGroup the node joins.
    uint64_t source;
    // Counter running across all sources, used as the final tie-break in the sort.
    uint64_t sequence;
};

// A merge key's value at an item: a number (a number result, or a sequence whose first item is
// a number) compares as a number, anything else by the string value of its first item. An
// empty sequence is the empty text. False when the evaluation fails; throws when memory runs out.
bool merge_key_value(XsltRun* run, const MorvaneXpathCompiled* expr, MorvaneNode* item,
                     MergeKeyValue& out) {
    MorvaneXpathResult* r = xslt_eval(run, expr, item);
    if (!r) return false;
    xpath::ResultGuard guard(r);
    // The output is reset so that nothing from a reused value carries over.
    out.numeric = false;
    out.number = 0;
    out.text.clear();
    char* text = nullptr;
    if (r->type == xpath::ResultType::number) {
        out.numeric = true;
        out.number = xpath::xpath_result_to_number(r);
        return true;
    }
    if (r->type == xpath::ResultType::nodeset) {
        // An empty sequence, or a first entry that is not an item pointer, gives the empty text
        // and stays non-numeric.
        if (!r->nodes || !r->nodes->count) return true;
        void* first = r->nodes->items[0];
        if (!xpath::is_item_pointer(first)) return true;
        if (xpath::item_kind(first) == NodeKind::item) {
            const char letter = xpath::item_letter(static_cast<const xpath::ItemNode*>(first));
            // Typed items with one of these four letters are read as numbers from their lexical
            // form. Every other item compares by its string value.
            if (letter == 'N' || letter == 'F' || letter == 'D' || letter == 'O') {
                out.numeric = true;
                out.number =
                    xpath::xpath_parse_number(xpath::typed_lexical(xpath::item_typed_text(
                        static_cast<const xpath::ItemNode*>(first))));
                return true;
            }
        }
        text = xpath::xpath_node_string_value(first);
        if (!text) text = string_value_fallback(static_cast<MorvaneNode*>(first));
    } else {
        text = xpath::xpath_result_to_string(r);
    }
    // As in key_string, a null text is treated as exhausted memory and thrown.
    if (!text) throw std::bad_alloc();
    out.text.assign(text);
    heap_free(text);
    return true;
}

// Two values of one key: numbers as numbers (NaN first), else texts byte by byte.
int merge_key_compare(const MergeKeyValue& a, const MergeKeyValue& b) noexcept {
    if (a.numeric && b.numeric) {
        // x != x is true only for NaN. Two NaNs compare equal, and NaN sorts before any number, so
        // NaN against 3 gives -1.
        const bool an = a.number != a.number, bn = b.number != b.number;
        if (an || bn) return an == bn ? 0 : an ? -1 : 1;
        return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    }
    if (a.numeric != b.numeric) {
        // a number and a text: by the number's text, so the order stays total
        char buffer[64];
        // If the number's text is "10", it sorts before the text "9", because '1' < '9'.
        const MergeKeyValue& n = a.numeric ? a : b;
        const std::size_t length = xpath::number_to_text(n.number, buffer);
        const std::string_view number(buffer, length);
        const int c = a.numeric ? number.compare(b.text) : std::string_view(a.text).compare(number);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    const int c = a.text.compare(b.text);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Key by key, each in its own order (`descending`, one flag per key position), then the order
// the nodes were taken in.
int merge_record_compare(const MergeRecord& a, const MergeRecord& b,
                         const Vector<bool>& descending) noexcept {
    // Only the shared leading keys are compared; each comparison is inverted where that key
    // position is descending.
    const uint64_t n = a.keys.size() < b.keys.size() ? a.keys.size() : b.keys.size();
    for (uint64_t i = 0; i < n; ++i) {
        int c = merge_key_compare(a.keys[i], b.keys[i]);
        // Key positions beyond the flags vector sort ascending.
        if (i < descending.size() && descending[i]) c = -c;
        if (c) return c;
    }
    // After equal shared keys, the record with fewer keys sorts first. The sequence number then
    // makes the order total.
    if (a.keys.size() != b.keys.size()) return a.keys.size() < b.keys.size() ? -1 : 1;
    return a.sequence < b.sequence ? -1 : a.sequence > b.sequence ? 1 : 0;
}

// Equality ignores direction and sequence. After the sort, records with equal keys are adjacent,
// so this marks where one run of keys ends.
bool same_merge_key(const MergeRecord& a, const MergeRecord& b) noexcept {
    if (a.keys.size() != b.keys.size()) return false;
    for (uint64_t i = 0; i < a.keys.size(); ++i)
        if (merge_key_compare(a.keys[i], b.keys[i]) != 0) return false;
    return true;
}

// First merge-key instruction in a sibling list, or null when the list has none.
const XsltInstruction* first_child_key(const XsltInstruction* body) noexcept {
    for (const XsltInstruction* c = body; c; c = c->next)
        if (c->type == InstructionType::merge_key) return c;
    return nullptr;
}

} // namespace

int exec_merge(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    const XsltInstruction* action = nullptr;
    Vector<const XsltInstruction*> sources;
    try {
        // When there are several merge actions the last one is used. Sources are collected in
        // order.
        for (const XsltInstruction* c = ins->body; c; c = c->next) {
            if (c->type == InstructionType::merge_action) action = c;
            if (c->type == InstructionType::merge_source) sources.push_back(c);
        }
        if (!action || sources.empty()) return 0;
        // The direction flags come from the first source whose selection gives a node-set.
        // Directions declared for later sources are not read.
        Vector<bool> descending; // per key position, from the first source with keys
        Vector<MorvaneXpathResult*> values; // the selections the records point into
        // Every evaluated selection is freed on exit. Records is declared after this guard, so it
        // is destroyed first and no record outlives the nodes it points to.
        struct Release {
            Vector<MorvaneXpathResult*>& v;
            ~Release() {
                for (MorvaneXpathResult* r : v) xpath::xpath_result_free(r);
            }
        } release{values};
        Vector<MergeRecord> records;
        records.reserve(16);
        // The sequence runs across sources, so equal keys stay in source order, then in selection
        // order.
        uint64_t sequence = 0;
        for (uint64_t j = 0; j < sources.size(); ++j) {
            const XsltInstruction* source = sources[j];
            // A source without a select is skipped, but it keeps its slot in the groups below, so
            // source indices stay aligned.
            if (!source->select) continue;
            MorvaneXpathResult* r = xslt_eval(run, source->select, node);
            // A null result aborts only when the run has failed; otherwise the source contributes
            // nothing.
            if (!r) {
                if (run->failed) return -1;
                continue;
            }
            // Kept even when it is not a node-set, so the guard frees it.
            values.push_back(r);
            if (r->type != xpath::ResultType::nodeset || !r->nodes) continue;
            // the source's own keys, else those of the merge itself
            const XsltInstruction* keys = first_child_key(source->body) ? source->body : ins->body;
            if (descending.empty())
                for (const XsltInstruction* k = keys; k; k = k->next)
                    if (k->type == InstructionType::merge_key && k->select)
                        descending.push_back(k->merge_descending());
            for (uint64_t i = 0; i < r->nodes->count; ++i) {
                void* item = r->nodes->items[i];
                // Entries that are not item pointers are skipped.
                if (!xpath::is_item_pointer(item)) continue;
                MergeRecord record{{}, item, j, sequence++};
                for (const XsltInstruction* k = keys; k; k = k->next) {
                    if (k->type != InstructionType::merge_key || !k->select) continue;
                    // The return value is ignored; a failed evaluation is caught through
                    // run->failed on the next line.
                    record.keys.emplace_back();
                    (void)merge_key_value(run, k->select, static_cast<MorvaneNode*>(item),
                                          record.keys.back());
                    if (run->failed) return -1;
                }
                records.push_back(std::move(record));
            }
        }
        std::stable_sort(records.begin(), records.end(),
                         [&descending](const MergeRecord& a, const MergeRecord& b) {
                             return merge_record_compare(a, b, descending) < 0;
                         });
        // One ItemGroup per source, skipped sources included, so indexing groups by
        // records[i].source is always in range.
        Vector<ItemGroup> groups(sources.size());
        // Frees the copied source names on exit. It is declared after groups, so it runs before
        // they are destroyed.
        struct Names {
            Vector<ItemGroup>& g;
            ~Names() {
                for (ItemGroup& x : g) heap_free(x.name);
            }
        } names{groups};
        for (uint64_t j = 0; j < sources.size(); ++j) {
            if (sources[j]->name) {
                groups[j].name = heap_strdup(sources[j]->name);
                if (!groups[j].name) throw std::bad_alloc();
            }
        }
        // Saved only now, so building the records leaves the run's current group fields untouched.
        GroupState saved(run);
        int value = 0;
        // Walks runs [start,end) of records with equal keys. For sorted keys 1,1,2 the runs are
        // [0,2) and [2,3).
        for (uint64_t start = 0; start < records.size() && value == 0;) {
            uint64_t end = start + 1;
            while (end < records.size() && same_merge_key(records[end], records[start])) ++end;
            // Clearing every source's items on each run leaves sources without matches with empty
            // groups rather than stale ones.
            for (ItemGroup& g : groups) g.items.clear();
            for (uint64_t i = start; i < end; ++i)
                groups[records[i].source].items.push_back(records[i].node);
            // The context node is the first item of the first source, in source order, that has
            // one for this key.
            MorvaneNode* context = nullptr;
            for (const ItemGroup& g : groups)
                if (!g.items.empty()) {
                    context = static_cast<MorvaneNode*>(g.items[0]);
                    break;
                }
            // The current merge key points into the run's first record, which stays alive until
            // the function returns.
            run->current_merge_key = records[start].keys.data();
            run->current_merge_key_count = records[start].keys.size();
            run->current_merge_group = groups.data();
            run->current_merge_group_count = groups.size();
            // The action runs once per distinct key, and the loop stops at the first nonzero
            // value.
            value = run_instructions(run, action->body, context);
            start = end;
        }
        return value;
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory in xsl:merge");
        return -1;
    }
}

} // namespace morvane::xslt

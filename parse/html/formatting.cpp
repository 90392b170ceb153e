// The list of active formatting elements (HTML: "list of active formatting elements", with
// scope and table markers and the rule of three), its reconstruction, and the adoption agency
// algorithm that mends misnested formatting end tags.
#include "parse/html/tree_state.h"

#include <algorithm>
#include <cstring>

namespace morvane::html {

namespace {

// Two elements' attributes match when the counts agree and each attribute of `a` finds one in `b`
// with the same name bytes and the same value bytes, so attribute order does not matter and case
// does count.
bool attributes_equal(const MorvaneElement* a, const MorvaneElement* b) noexcept {
    if (a->attribute_count != b->attribute_count) return false;
    for (const MorvaneAttribute* x = a->first_attribute; x; x = x->next) {
        bool found = false;
        for (const MorvaneAttribute* y = b->first_attribute; y && !found; y = y->next)
            found = x->name_length == y->name_length && x->value_length == y->value_length &&
                    std::memcmp(x->name, y->name, x->name_length) == 0 &&
                    std::memcmp(x->value, y->value, x->value_length) == 0;
        if (!found) return false;
    }
    return true;
}

// The current node having one of these names makes reconstruct_formatting return without cloning
// anything.
constexpr bool is_raw_text_name(std::string_view n) noexcept {
    return n == "title" || n == "textarea" || n == "script" || n == "style" || n == "xmp" ||
           n == "iframe" || n == "noembed" || n == "noscript";
}

} // namespace

// The same pointer is equal at once; otherwise the name and the attribute set must match, which is
// the test formatting_push uses for its limit of three equal entries.
bool elements_equal(const MorvaneElement* a, const MorvaneElement* b) noexcept {
    if (a == b) return true;
    return name_of(a) == name_of(b) && attributes_equal(a, b);
}

namespace {

// Hashes the bytes one at a time: xor in the byte, then multiply. With n == 0 the starting
// constant is returned.
uint64_t bytes_hash(const char* s, std::size_t n) noexcept {
    uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 0x100000001b3ull;
    return h;
}

// Folds the high bits into the low bits twice, so that the per-attribute terms summed in signature
// do not share their low bits.
uint64_t mix(uint64_t x) noexcept {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
}

// Equal elements (elements_equal) have equal signatures: the attributes are summed, so their
// order does not count.
uint64_t signature(const MorvaneElement* e) noexcept {
    // Addition does not depend on order, so any attribute order gives the same sum. The name hash
    // is scaled by 31 before the value hash is added, so swapping a name and its value changes the
    // term.
    uint64_t sum = 0;
    for (const MorvaneAttribute* a = e->first_attribute; a; a = a->next)
        sum += mix(bytes_hash(a->name, a->name_length) * 31 + bytes_hash(a->value, a->value_length));
    // The `| 1` keeps a signature from being 0, which is the value stored for markers and for
    // entries pushed before the index was built.
    return mix(bytes_hash(e->name, e->name_length) ^ (sum + e->attribute_count)) | 1;
}

// Mixes the region into the key, so equal elements behind different markers are counted apart;
// region 0 leaves the signature unchanged.
uint64_t region_key(uint64_t sig, uint32_t region) noexcept {
    return sig ^ (static_cast<uint64_t>(region) * 0x9E3779B97F4A7C15ull);
}

// Counts are kept only once the list is indexed. A count that drops to zero is erased, so the map
// holds live keys only, and decrementing a key that is absent does nothing.
void count_signature(HtmlParser& p, uint64_t sig, uint32_t region, int delta) {
    if (!p.formatting_indexed) return;
    const uint64_t key = region_key(sig, region);
    if (delta > 0) {
        ++p.formatting_signatures[key];
    } else if (auto it = p.formatting_signatures.find(key); it != p.formatting_signatures.end()) {
        if (--it->second == 0) p.formatting_signatures.erase(it);
    }
}

// This is the region of the entries after the last marker, or 0 while there are no markers.
uint32_t current_region(const HtmlParser& p) noexcept {
    return p.formatting_regions.empty() ? 0 : p.formatting_regions.back();
}

// Inserts an element entry at `index`; it joins the region of the entry before it.
void insert_entry(HtmlParser& p, std::size_t index, MorvaneElement* e) {
    // Without the index the signature stays 0; build_index fills it in later.
    const uint64_t sig = p.formatting_indexed ? signature(e) : 0;
    // The previous entry is either a marker, which carries its own region, or an element already
    // in that region. An entry at index 0 gets region 0.
    const uint32_t region = index > 0 ? p.formatting[index - 1].region : 0;
    // The stack hint records the slot of the current node at insertion, which
    // reconstruct_formatting checks before it does a full search.
    p.formatting.insert(p.formatting.begin() + static_cast<std::ptrdiff_t>(index),
                        {e, kNotMarker, region, sig, static_cast<uint32_t>(p.open.size() - 1)});
    count_signature(p, sig, region, 1);
}

// A short list is searched directly; a long one gets the signature counts.
constexpr std::size_t kIndexFrom = 48;

void build_index(HtmlParser& p) {
    // The flag is set before counting because count_signature does nothing while it is false.
    // Markers have no signature and are skipped.
    p.formatting_indexed = true;
    for (FormattingEntry& f : p.formatting) {
        if (f.marker != kNotMarker) continue;
        f.signature = signature(f.element);
        count_signature(p, f.signature, f.region, 1);
    }
}

} // namespace

void formatting_push(HtmlParser& p, MorvaneElement* e) {
    // HTML: "Noah's Ark clause": at most three equal elements after the last marker. A long
    // list is searched only when the current region holds three entries of the element's
    // signature, and only back to the earliest of them, so distinct elements are pushed in
    // constant time.
    if (!p.formatting_indexed && p.formatting.size() >= kIndexFrom) build_index(p);
    // In the short list, every entry back to the last marker is compared. `earliest` ends on the
    // lowest matching index. For example, with b, b, b after a marker, pushing b gives equal = 3,
    // so the first b is removed and the new b appended, which leaves three.
    if (!p.formatting_indexed) {
        std::ptrdiff_t earliest = -1;
        int equal = 0;
        for (std::size_t i = p.formatting.size(); i-- > 0;) {
            const FormattingEntry& f = p.formatting[i];
            if (f.marker != kNotMarker) break;
            if (elements_equal(f.element, e)) {
                ++equal;
                earliest = static_cast<std::ptrdiff_t>(i);
            }
        }
        if (equal >= 3) formatting_remove(p, earliest);
        insert_entry(p, p.formatting.size(), e);
        return;
    }
    const uint64_t sig = signature(e);
    // The new entry is appended after the last entry, so it lands in the current region, and that
    // is the key looked up here.
    auto it = p.formatting_signatures.find(region_key(sig, current_region(p)));
    // A count under three means there cannot be three equal elements, so no scan is needed.
    if (it != p.formatting_signatures.end() && it->second >= 3) {
        const uint32_t total = it->second;
        uint32_t seen = 0;
        int equal = 0;
        std::ptrdiff_t earliest = -1;
        // `seen` stops the walk once every entry of this key in the region has been met. Entries
        // whose signatures collide are counted there but are filtered out by elements_equal.
        for (std::size_t i = p.formatting.size(); i-- > 0 && seen < total;) {
            const FormattingEntry& f = p.formatting[i];
            if (f.marker != kNotMarker) break;
            if (f.signature != sig) continue;
            ++seen;
            if (elements_equal(f.element, e)) {
                ++equal;
                earliest = static_cast<std::ptrdiff_t>(i);
            }
        }
        if (equal >= 3) formatting_remove(p, earliest);
    }
    insert_entry(p, p.formatting.size(), e);
}

void formatting_push_marker(HtmlParser& p, uint8_t kind) {
    // Region numbers only grow, so a new marker never shares a region with an older entry.
    // formatting_regions keeps one region per marker, in list order.
    const uint32_t region = ++p.formatting_next_region;
    p.formatting_regions.push_back(region);
    p.formatting.push_back({nullptr, kind, region, 0, 0});
    ++p.formatting_markers;
}

void formatting_remove(HtmlParser& p, std::ptrdiff_t index) {
    // An index out of range, such as the -1 the find functions return, is ignored.
    if (index < 0 || static_cast<std::size_t>(index) >= p.formatting.size()) return;
    const std::size_t at = static_cast<std::size_t>(index);
    // The entry is copied because it is erased at the end of the function.
    const FormattingEntry f = p.formatting[at];
    if (f.marker == kNotMarker) {
        count_signature(p, f.signature, f.region, -1);
    } else {
        // the marker's region joins the one before it
        --p.formatting_markers;
        Vector<uint32_t>& regions = p.formatting_regions;
        // The marker's region is searched for from the back and popped. The elements after the
        // marker, up to the next marker, move to the region below it and are counted again there.
        // For example, regions [3, 5] with the marker of 5 removed move those elements to region
        // 3.
        std::size_t pos = regions.size();
        while (pos > 0 && regions[pos - 1] != f.region) --pos;
        const uint32_t before = pos > 1 ? regions[pos - 2] : 0;
        if (pos > 0) regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(pos - 1));
        for (std::size_t i = at + 1; i < p.formatting.size() && p.formatting[i].marker == kNotMarker; ++i) {
            FormattingEntry& g = p.formatting[i];
            count_signature(p, g.signature, g.region, -1);
            g.region = before;
            count_signature(p, g.signature, g.region, 1);
        }
    }
    p.formatting.erase(p.formatting.begin() + index);
    // An emptied list drops its index, so a later list is searched directly until it again reaches
    // kIndexFrom entries.
    if (p.formatting.empty() && p.formatting_indexed) {
        p.formatting_signatures.clear();
        p.formatting_indexed = false;
    }
}

void formatting_clear_to_marker(HtmlParser& p) {
    // Pops entries up to and including the last marker. With no marker left, the list empties.
    while (!p.formatting.empty()) {
        const bool marker = p.formatting.back().marker != kNotMarker;
        formatting_remove(p, static_cast<std::ptrdiff_t>(p.formatting.size() - 1));
        if (marker) break;
    }
}

std::ptrdiff_t formatting_find_after_marker(const HtmlParser& p, std::string_view name) noexcept {
    // Stops at a marker of any kind and compares names only.
    for (std::size_t i = p.formatting.size(); i-- > 0;) {
        const FormattingEntry& f = p.formatting[i];
        if (f.marker != kNotMarker) break;
        if (name_of(f.element) == name) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

std::ptrdiff_t formatting_find(const HtmlParser& p, std::string_view name) noexcept {
    // Only a scope marker stops this walk; table markers are passed over.
    for (std::size_t i = p.formatting.size(); i-- > 0;) {
        const FormattingEntry& f = p.formatting[i];
        if (f.marker == kScopeMarker) break;
        if (f.marker == kNotMarker && name_of(f.element) == name)
            return static_cast<std::ptrdiff_t>(i);
    }
    return formatting_find_after_marker(p, name);
}

std::ptrdiff_t formatting_index(const HtmlParser& p, const MorvaneElement* e) noexcept {
    // Matches by identity and skips markers; the result is -1 when the element has no entry.
    for (std::size_t i = p.formatting.size(); i-- > 0;)
        if (p.formatting[i].marker == kNotMarker && p.formatting[i].element == e)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

void reconstruct_formatting(HtmlParser& p) {
    // The list is rebuilt only in HTML mode and never inside a raw-text element.
    if (!p.html5 || p.formatting.empty()) return;
    if (MorvaneElement* cur = p.current(); cur && is_raw_text_name(name_of(cur))) return;
    // an entry is settled when it is a marker or its element is still open: the stack slot it
    // was pushed to answers at once, a full search only when the stack moved or it is gone
    auto settled = [&](const FormattingEntry& f) {
        if (f.marker != kNotMarker) return true;
        if (f.stack_hint < p.open.size() && p.open[f.stack_hint].element == f.element) return true;
        return p.open_index(f.element) >= 0;
    };
    // If the last entry is settled there is nothing to do. Otherwise the walk moves back to the
    // earliest unsettled entry that follows a settled one. For example, [marker, b(open),
    // i(closed), u(closed)] starts at i and clones i, then u.
    std::size_t i = p.formatting.size() - 1;
    if (settled(p.formatting[i])) return;
    while (i > 0 && !settled(p.formatting[i - 1])) --i;
    for (; i < p.formatting.size(); ++i) {
        // Each clone is inserted, pushed as HTML and put in the entry's place, with its stack hint
        // set to its new slot.
        MorvaneElement* clone = clone_element(p, p.formatting[i].element);
        if (!clone) continue; // the entry keeps its old element
        p.content_started = true;
        insert_node(p, clone);
        p.push({clone, kNsHtml, element_lookup(name_of(clone)), 0});
        p.formatting[i].element = clone;
        p.formatting[i].stack_hint = static_cast<uint32_t>(p.open.size() - 1);
    }
}

bool adoption_agency(HtmlParser& p, std::string_view name) {
    // A current node with this name and no list entry is simply popped.
    if (MorvaneElement* cur = p.current();
        cur && name_of(cur) == name && formatting_index(p, cur) < 0) {
        p.pop();
        return true;
    }
    // The outer loop runs at most eight rounds. It returns false only when no entry of this name
    // follows the last marker.
    for (int outer = 0; outer < 8; ++outer) {
        const std::ptrdiff_t fi = formatting_find_after_marker(p, name);
        if (fi < 0) return false;
        MorvaneElement* fe = p.formatting[static_cast<std::size_t>(fi)].element;
        const std::ptrdiff_t si = p.open_index(fe);
        // An entry whose element is no longer open is dropped.
        if (si < 0) {
            formatting_remove(p, fi);
            return true;
        }
        // not in scope: a foreign or scoping element stands above it
        for (std::size_t j = static_cast<std::size_t>(si) + 1; j < p.open.size(); ++j) {
            const OpenEntry& e = p.open[j];
            if (e.ns != kNsHtml || e.id == kApplet || e.id == kCaption || e.id == kTable ||
                e.id == kTd || e.id == kTh || e.id == kMarquee || e.id == kObject ||
                e.id == kTemplate) {
                formatting_remove(p, fi);
                return true;
            }
        }
        // The furthest block is the lowest special HTML element above the formatting element. Its
        // index is always greater than si, so 0 means none was found.
        std::size_t fb = 0;
        for (std::size_t j = static_cast<std::size_t>(si) + 1; j < p.open.size() && !fb; ++j)
            if (p.open[j].ns == kNsHtml && id_is_special(p.open[j].id)) fb = j;
        // With no furthest block, the formatting element and everything above it are popped and
        // its entry is dropped.
        if (!fb) {
            p.set_open_count(static_cast<std::size_t>(si));
            formatting_remove(p, fi);
            return true;
        }
        MorvaneElement* furthest = p.open[fb].element;
        // The common ancestor is the stack entry just below the formatting element, or null when
        // the formatting element is at the bottom.
        MorvaneElement* common = si > 0 ? p.open[static_cast<std::size_t>(si) - 1].element : nullptr;
        std::ptrdiff_t bookmark = fi;

        // Inner loop on the live stack: entries below the furthest block, down to the
        // formatting element. Entries that leave the stack are marked and removed together
        // after the loop, so a deep stack is compacted once.
        bool marked = false;
        MorvaneNode* last = furthest;
        std::size_t node_index = fb;
        for (int counter = 1;; ++counter) {
            --node_index;
            MorvaneElement* node = p.open[node_index].element;
            if (node == fe) break;
            std::ptrdiff_t li = formatting_index(p, node);
            // From the fourth step on, a node that has an entry loses it. The bookmark shifts when
            // that entry lay before it.
            if (counter > 3 && li >= 0) {
                formatting_remove(p, li);
                if (li < bookmark) --bookmark;
                li = -1;
            }
            // A node without an entry leaves the stack: its slot is nulled here and erased after
            // the loop.
            if (li < 0) {
                p.count_down(p.open[node_index]);
                p.open[node_index].element = nullptr;
                marked = true;
                continue;
            }
            MorvaneElement* clone = clone_element(p, node);
            if (!clone) break;
            p.formatting[static_cast<std::size_t>(li)].element = clone;
            p.open[node_index].element = clone;
            // On the first clone the bookmark moves just past that node's entry.
            if (last == furthest) bookmark = li + 1;
            append_to(clone, last);
            last = clone;
        }

        if (marked) {
            p.open.erase(std::remove_if(p.open.begin(), p.open.end(),
                                        [](const OpenEntry& e) { return !e.element; }),
                         p.open.end());
            p.walk_fresh = false;
        }

        // `last` is detached, then placed under the common ancestor. When the ancestor is a table
        // section, it goes before the last open table instead.
        if (last->parent) tree_unlink_child(last);
        if (!common) {
            append_to(p.top, last);
        } else if (is_table_section_name(common)) {
            // foster parenting: before the last open table
            bool placed = false;
            for (std::size_t k = p.open.size(); k-- > 0 && !placed;) {
                MorvaneElement* t = p.open[k].element;
                if (!ascii_ieq(name_of(t), "table")) continue;
                // The table's own parent is used; otherwise the element below it on the stack, or
                // the top node at the bottom of the stack.
                MorvaneElement* parent = t->parent ? t->parent : (k > 0 ? p.open[k - 1].element : p.top);
                if (t->parent == parent)
                    tree_insert_before(parent, last, t);
                else
                    tree_append_child(parent, last);
                placed = true;
            }
            if (!placed) append_to(p.top, last);
        } else {
            append_to(common, last);
        }

        // The clone of the formatting element takes every child of the furthest block and then
        // becomes its only child.
        MorvaneElement* clone = clone_element(p, fe);
        if (!clone) return true;
        while (MorvaneNode* child = furthest->first_child) {
            tree_unlink_child(child);
            tree_append_child(clone, child);
        }
        tree_append_child(furthest, clone);

        // For example, with list [a (the formatting element) at 0, b at 1], the bookmark is 2
        // after b is cloned. Removing a at 0 makes it 1, so the clone goes in after b.
        const std::ptrdiff_t fe_index = formatting_index(p, fe);
        if (fe_index >= 0) {
            formatting_remove(p, fe_index);
            if (fe_index < bookmark) --bookmark;
        }
        if (bookmark < 0) bookmark = 0;
        if (static_cast<std::size_t>(bookmark) > p.formatting.size())
            bookmark = static_cast<std::ptrdiff_t>(p.formatting.size());
        insert_entry(p, static_cast<std::size_t>(bookmark), clone);

        // The formatting element leaves the stack, and its clone, keeping the formatting element's
        // ID, goes just above the furthest block.
        const std::ptrdiff_t fe_open = p.open_index(fe);
        const uint8_t fe_id = p.open[static_cast<std::size_t>(fe_open)].id;
        p.erase_at(static_cast<std::size_t>(fe_open));
        const std::ptrdiff_t fb_now = p.open_index(furthest);
        p.insert_at(static_cast<std::size_t>(fb_now + 1), {clone, kNsHtml, fe_id, 0});
    }
    return true;
}

} // namespace morvane::html

// The tree diff. Two elements whose digests agree are equal and skipped; otherwise their
// attributes and declarations are compared, their child lists aligned (common head and tail,
// then a longest common subsequence of the children's digests, cut at unique anchors when the
// lists are long, or by position where no table fits) and each run of unmatched children ("hunk") is turned into operations,
// pairing removed and added elements of the same expanded name for a nested comparison.
// Nested comparisons live on an explicit stack: documents of any depth are compared without
// recursion, and every element digest is computed once per diff.
#include "core/compare/diff.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/compare/digest.h"
#include "core/dom/attributes.h"
#include "core/dom/navigation.h"
#include "core/dom/namespaces.h"
#include "core/runtime/heap.h"

namespace morvane {

namespace {

constexpr std::size_t kRootPathMax = 255;
constexpr std::size_t kPathMax = 511;
constexpr std::size_t kPrefixNameMax = 159;
// Alignment by the full table: each list at most this long, the table at most kTableCells.
constexpr uint64_t kTableListMax = 8192;
constexpr uint64_t kTableCells = uint64_t{1} << 24;
// Middles up to this many table cells are aligned by the table alone; larger ones are cut at
// unique anchors first.
constexpr uint64_t kExactCells = uint64_t{1} << 20;
// Attribute and declaration lists longer than this are matched through a hash map.
constexpr std::size_t kLinearMatchMax = 16;

std::string_view view_of(const char* s) noexcept { return s ? std::string_view(s) : std::string_view(); }

std::string_view local_name(const MorvaneNode* n) noexcept {
    auto* e = static_cast<const MorvaneElement*>(n);
    return e->name ? std::string_view(e->name, e->name_length) : std::string_view();
}

std::string_view attr_name(const MorvaneAttribute* a) noexcept {
    return a->name ? std::string_view(a->name, a->name_length) : std::string_view();
}

// Decoded: the result does not depend on whether a value was read before.
std::string_view attr_value(MorvaneAttribute* a) noexcept {
    const char* v = attribute_read_value(a);
    return std::string_view(v, v == a->value ? a->value_length : std::strlen(v));
}

// ---- Operations -----------------------------------------------------------------------------

char* heap_string(std::string_view s) noexcept {
    auto* p = static_cast<char*>(heap_alloc(s.size() + 1));
    if (!p) return nullptr;
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// An operation that cannot be stored whole is dropped; the comparison goes on.
void add_op(MorvaneDiff* d, DiffOpType type, std::string_view path, std::string_view name,
            std::string_view before, std::string_view after) noexcept {
    if (d->count == d->capacity) {
        uint64_t cap = d->capacity ? d->capacity * 2 : 16;
        auto* ops = static_cast<DiffOp*>(heap_alloc(cap * sizeof(DiffOp)));
        if (!ops) return;
        if (d->count) std::memcpy(ops, d->ops, d->count * sizeof(DiffOp));
        heap_free(d->ops);
        d->ops = ops;
        d->capacity = cap;
    }
    DiffOp op{static_cast<int32_t>(type), heap_string(path), heap_string(name), heap_string(before),
              heap_string(after)};
    if (!op.path || !op.name || !op.before || !op.after) {
        heap_free(op.path);
        heap_free(op.name);
        heap_free(op.before);
        heap_free(op.after);
        return;
    }
    d->ops[d->count++] = op;
}

String child_path(const String& parent, std::string_view name, uint64_t position, bool bracket) {
    char buf[kPathMax + 1];
    int len = bracket ? std::snprintf(buf, sizeof buf, "%.*s/%.*s[%llu]", static_cast<int>(parent.size()),
                                      parent.data(), static_cast<int>(name.size()), name.data(),
                                      static_cast<unsigned long long>(position))
                      : std::snprintf(buf, sizeof buf, "%.*s/%.*s", static_cast<int>(parent.size()),
                                      parent.data(), static_cast<int>(name.size()), name.data());
    std::size_t n = len < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(len), kPathMax);
    return String(buf, n);
}

// ---- First match by key ---------------------------------------------------------------------

// Finds, for a key, the first entry of a list with that key: a linear scan for short lists, a
// map of first occurrences for long ones (hostile input may carry thousands of attributes).
class FirstIndex {
public:
    template <class KeyAt>
    void build(std::size_t count, KeyAt key_at) {
        count_ = count;
        if (count <= kLinearMatchMax) return;
        map_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) map_.emplace(key_at(i), i);
    }
    template <class KeyAt>
    std::size_t find(std::string_view key, KeyAt key_at) const {
        if (count_ <= kLinearMatchMax) {
            for (std::size_t i = 0; i < count_; ++i)
                if (key_at(i) == key) return i;
            return kNone;
        }
        auto it = map_.find(key);
        return it == map_.end() ? kNone : it->second;
    }
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

private:
    std::size_t count_ = 0;
    HashMap<std::string_view, std::size_t> map_;
};

// ---- Comparison frames ----------------------------------------------------------------------

struct Side {
    Vector<MorvaneNode*> kids;
    Vector<uint64_t> digests;
    Vector<uint32_t> ranks; // per kid: 1-based rank among element children of its name; 0 other
    Vector<uint8_t> shared; // per kid: more than one element child has its name
    bool ranked = false;
};

struct Hunk {
    uint32_t r_begin, r_end; // into Frame::removed
    uint32_t a_begin, a_end; // into Frame::added
};

struct Frame {
    MorvaneElement* o;
    MorvaneElement* n;
    String path;
    Side old_side, new_side;
    Vector<uint32_t> removed, added; // kid indexes, hunk by hunk, each hunk in document order
    Vector<Hunk> hunks;              // from the end of the lists towards the start
    std::size_t hunk = 0;
    bool hunk_open = false;
    Vector<uint8_t> r_taken, a_taken;
    std::size_t pair_cursor = 0;
};

class Differ {
public:
    Differ(MorvaneDiff* diff, int32_t flags)
        : diff_(diff), skip_blank_((flags & kDigestSkipBlankText) != 0),
          digest_flags_(digest_flags_with_environment(flags & kDigestSkipBlankText)) {}

    ~Differ() {
        for (Frame* f : stack_) heap_delete(f);
    }

    void run(MorvaneElement* a, MorvaneElement* b) {
        if (a && b && same_name(a, b)) {
            char buf[kRootPathMax + 1];
            std::string_view name = local_name(a);
            int len = std::snprintf(buf, sizeof buf, "/%.*s", static_cast<int>(name.size()), name.data());
            std::size_t n = len < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(len), kRootPathMax);
            if (Frame* f = open(a, b, String(buf, n))) push(f);
        } else {
            if (a) add_op(diff_, DiffOpType::removed, "/", local_name(a), "", "");
            if (b) add_op(diff_, DiffOpType::added, "/", local_name(b), "", "");
        }
        while (!stack_.empty()) {
            if (Frame* child = step(*stack_.back())) {
                push(child);
            } else {
                heap_delete(stack_.back());
                stack_.pop_back();
            }
        }
    }

private:
    void push(Frame* f) {
        try {
            stack_.push_back(f);
        } catch (const std::bad_alloc&) {
            heap_delete(f);
            throw;
        }
    }

    // Elements pair up by local name and namespace URI: a namespace change is a difference.
    static bool same_name(MorvaneElement* a, MorvaneElement* b) noexcept {
        return local_name(a) == local_name(b) &&
               view_of(element_namespace_uri(a)) == view_of(element_namespace_uri(b));
    }

    uint64_t digest(MorvaneNode* n, bool* failed) noexcept {
        return node_digest(n, digest_flags_, &memo_, failed);
    }

    // Starts the comparison of o and n: adds the operations of the elements themselves and
    // returns the frame that compares their children, or NULL when nothing is left to do.
    Frame* open(MorvaneElement* o, MorvaneElement* n, String path) {
        bool failed = false;
        if (digest(n, &failed) == digest(o, &failed) && !failed) return nullptr;
        compare_attributes(o, n, path);
        compare_declarations(o, n, path);

        Frame* f = heap_new<Frame>();
        if (!f) throw std::bad_alloc();
        struct Guard {
            Frame* f;
            ~Guard() { heap_delete(f); }
        } guard{f};
        f->o = o;
        f->n = n;
        f->path = std::move(path);
        list_children(o, f->old_side);
        list_children(n, f->new_side);
        if (f->old_side.kids.empty() && f->new_side.kids.empty()) return nullptr;
        align(*f);
        if (f->hunks.empty()) return nullptr;
        guard.f = nullptr;
        return f;
    }

    void compare_attributes(MorvaneElement* o, MorvaneElement* n, const String& path) {
        Vector<MorvaneAttribute*> oa, na;
        for (MorvaneAttribute* a = o->first_attribute; a; a = a->next) oa.push_back(a);
        for (MorvaneAttribute* a = n->first_attribute; a; a = a->next) na.push_back(a);
        if (oa.empty() && na.empty()) return;
        auto n_key = [&](std::size_t i) { return attr_name(na[i]); };
        auto o_key = [&](std::size_t i) { return attr_name(oa[i]); };
        FirstIndex n_index, o_index;
        n_index.build(na.size(), n_key);
        o_index.build(oa.size(), o_key);
        for (MorvaneAttribute* a : oa) {
            std::size_t j = n_index.find(attr_name(a), n_key);
            std::string_view before = attr_value(a);
            if (j == FirstIndex::kNone) {
                add_op(diff_, DiffOpType::attribute_changed, path, attr_name(a), before, "");
            } else if (std::string_view after = attr_value(na[j]); after != before) {
                add_op(diff_, DiffOpType::attribute_changed, path, attr_name(a), before, after);
            }
        }
        for (MorvaneAttribute* a : na)
            if (o_index.find(attr_name(a), o_key) == FirstIndex::kNone)
                add_op(diff_, DiffOpType::attribute_changed, path, attr_name(a), "", attr_value(a));
    }

    void compare_declarations(MorvaneElement* o, MorvaneElement* n, const String& path) {
        Vector<const NamespaceDecl*> od, nd;
        for (const NamespaceDecl& d : element_namespace_decls(o)) od.push_back(&d);
        for (const NamespaceDecl& d : element_namespace_decls(n)) nd.push_back(&d);
        if (od.empty() && nd.empty()) return;
        // A missing prefix (the default namespace) never equals a present one, "" included: the
        // key of a present prefix carries a leading byte that no missing one has.
        Vector<String> okeys, nkeys;
        auto key = [](const NamespaceDecl* d) {
            String k(d->prefix ? "p" : "d");
            if (d->prefix) k += d->prefix;
            return k;
        };
        for (const NamespaceDecl* d : od) okeys.push_back(key(d));
        for (const NamespaceDecl* d : nd) nkeys.push_back(key(d));
        auto n_key = [&](std::size_t i) { return std::string_view(nkeys[i]); };
        auto o_key = [&](std::size_t i) { return std::string_view(okeys[i]); };
        FirstIndex n_index, o_index;
        n_index.build(nd.size(), n_key);
        o_index.build(od.size(), o_key);
        auto op_name = [](const NamespaceDecl* d) {
            if (!d->prefix) return String("xmlns");
            String name("xmlns:");
            name.append(d->prefix, std::min<std::size_t>(std::strlen(d->prefix), kPrefixNameMax - 6));
            return name;
        };
        for (std::size_t i = 0; i < od.size(); ++i) {
            std::size_t j = n_index.find(okeys[i], n_key);
            std::string_view before = view_of(od[i]->uri);
            if (j == FirstIndex::kNone || !nd[j]->uri) {
                add_op(diff_, DiffOpType::attribute_changed, path, op_name(od[i]), before, "");
            } else if (std::string_view after = nd[j]->uri; after != before) {
                add_op(diff_, DiffOpType::attribute_changed, path, op_name(od[i]), before, after);
            }
        }
        for (std::size_t j = 0; j < nd.size(); ++j)
            if (o_index.find(nkeys[j], o_key) == FirstIndex::kNone)
                add_op(diff_, DiffOpType::attribute_changed, path, op_name(nd[j]), "",
                       view_of(nd[j]->uri));
    }

    void list_children(MorvaneElement* e, Side& side) {
        for (MorvaneNode* c = e->first_child; c; c = c->next)
            if (!(skip_blank_ && is_blank_text_node(c))) side.kids.push_back(c);
        side.digests.resize(side.kids.size());
    }

    void digest_kids(Side& side, bool* failed) {
        for (std::size_t i = 0; i < side.kids.size(); ++i) side.digests[i] = digest(side.kids[i], failed);
    }

    void align(Frame& f) {
        bool failed = false;
        digest_kids(f.old_side, &failed);
        digest_kids(f.new_side, &failed);
        if (failed) throw std::bad_alloc(); // children that cannot be aligned are not compared
        align_range(f, 0, f.old_side.digests.size(), 0, f.new_side.digests.size());
        f.old_side.digests = Vector<uint64_t>();
        f.new_side.digests = Vector<uint64_t>();
    }

    // Aligns old [i0, i1) with new [j0, j1), adding hunks from the end towards the start. The
    // common head and tail are matched first (an element appended after one of the same name
    // is the new one). A small middle is aligned by the table of longest common subsequences; a
    // large one is cut at anchors (children whose digest occurs once in each list, taken in an
    // order that rises in both) and each gap between anchors is aligned on its own.
    void align_range(Frame& f, uint64_t i0, uint64_t i1, uint64_t j0, uint64_t j1) {
        const Vector<uint64_t>& od = f.old_side.digests;
        const Vector<uint64_t>& nd = f.new_side.digests;
        while (i0 < i1 && j0 < j1 && od[i0] == nd[j0]) ++i0, ++j0;
        while (i1 > i0 && j1 > j0 && od[i1 - 1] == nd[j1 - 1]) --i1, --j1;
        if ((i1 - i0 + 1) * (j1 - j0 + 1) <= kExactCells) {
            table_hunks(f, i0, i1 - i0, j0, j1 - j0);
            return;
        }
        Vector<std::pair<uint64_t, uint64_t>> anchors = unique_anchors(od, nd, i0, i1, j0, j1);
        uint64_t gi1 = i1, gj1 = j1;
        for (std::size_t k = anchors.size(); k-- > 0;) {
            gap_hunks(f, anchors[k].first + 1, gi1, anchors[k].second + 1, gj1);
            gi1 = anchors[k].first;
            gj1 = anchors[k].second;
        }
        gap_hunks(f, i0, gi1, j0, gj1);
    }

    void gap_hunks(Frame& f, uint64_t i0, uint64_t i1, uint64_t j0, uint64_t j1) {
        const Vector<uint64_t>& od = f.old_side.digests;
        const Vector<uint64_t>& nd = f.new_side.digests;
        while (i0 < i1 && j0 < j1 && od[i0] == nd[j0]) ++i0, ++j0;
        while (i1 > i0 && j1 > j0 && od[i1 - 1] == nd[j1 - 1]) --i1, --j1;
        const uint64_t mm = i1 - i0, nn = j1 - j0;
        if (mm == 0 && nn == 0) return;
        if (mm <= kTableListMax && nn <= kTableListMax && (mm + 1) * (nn + 1) <= kTableCells)
            table_hunks(f, i0, mm, j0, nn);
        else
            positional_hunks(f, i0, mm, j0, nn);
    }

    // Pairs (old index, new index) of digests that occur once in each range, longest chain
    // rising in both (patience sorting), in order.
    static Vector<std::pair<uint64_t, uint64_t>> unique_anchors(const Vector<uint64_t>& od,
                                                               const Vector<uint64_t>& nd, uint64_t i0,
                                                               uint64_t i1, uint64_t j0, uint64_t j1) {
        struct Seen {
            uint32_t old_count = 0, new_count = 0;
            uint64_t old_at = 0, new_at = 0;
        };
        HashMap<uint64_t, Seen> seen;
        seen.reserve(static_cast<std::size_t>(i1 - i0));
        for (uint64_t i = i0; i < i1; ++i) {
            Seen& s = seen[od[i]];
            ++s.old_count;
            s.old_at = i;
        }
        for (uint64_t j = j0; j < j1; ++j) {
            auto it = seen.find(nd[j]);
            if (it == seen.end()) continue;
            ++it->second.new_count;
            it->second.new_at = j;
        }
        Vector<std::pair<uint64_t, uint64_t>> pairs; // in old order
        for (uint64_t i = i0; i < i1; ++i) {
            const Seen& s = seen.find(od[i])->second;
            if (s.old_count == 1 && s.new_count == 1) pairs.push_back({i, s.new_at});
        }
        // Longest subsequence with rising new indexes: tails[k] = index into pairs of the
        // smallest tail of a rising run of length k + 1.
        Vector<std::size_t> tails, back(pairs.size(), static_cast<std::size_t>(-1));
        for (std::size_t p = 0; p < pairs.size(); ++p) {
            auto pos = std::lower_bound(tails.begin(), tails.end(), pairs[p].second,
                                        [&](std::size_t t, uint64_t j) { return pairs[t].second < j; });
            if (pos != tails.begin()) back[p] = *(pos - 1);
            if (pos == tails.end())
                tails.push_back(p);
            else
                *pos = p;
        }
        Vector<std::pair<uint64_t, uint64_t>> chain(tails.size());
        std::size_t p = tails.empty() ? 0 : tails.back();
        for (std::size_t k = tails.size(); k-- > 0; p = back[p]) chain[k] = pairs[p];
        return chain;
    }

    static void close_hunk(Frame& f, std::size_t r_begin, std::size_t a_begin) {
        if (f.removed.size() == r_begin && f.added.size() == a_begin) return;
        std::reverse(f.removed.begin() + static_cast<std::ptrdiff_t>(r_begin), f.removed.end());
        std::reverse(f.added.begin() + static_cast<std::ptrdiff_t>(a_begin), f.added.end());
        f.hunks.push_back(Hunk{static_cast<uint32_t>(r_begin), static_cast<uint32_t>(f.removed.size()),
                               static_cast<uint32_t>(a_begin), static_cast<uint32_t>(f.added.size())});
    }

    // Longest common subsequence of old [io, io + mm) and new [jo, jo + nn), walked back from
    // the end into hunks. Lengths fit 16 bits: a list is at most kTableListMax long.
    static void table_hunks(Frame& f, uint64_t io, uint64_t mm, uint64_t jo, uint64_t nn) {
        const uint64_t* od = f.old_side.digests.data() + io;
        const uint64_t* nd = f.new_side.digests.data() + jo;
        const uint64_t w = nn + 1;
        Vector<uint16_t> table((mm + 1) * w, 0);
        auto at = [&](uint64_t i, uint64_t j) -> uint16_t& { return table[i * w + j]; };
        for (uint64_t i = 1; i <= mm; ++i)
            for (uint64_t j = 1; j <= nn; ++j)
                at(i, j) = od[i - 1] == nd[j - 1] ? static_cast<uint16_t>(at(i - 1, j - 1) + 1)
                                                  : std::max(at(i - 1, j), at(i, j - 1));
        uint64_t i = mm, j = nn;
        while (i > 0 || j > 0) {
            std::size_t r_begin = f.removed.size(), a_begin = f.added.size();
            for (;;) {
                if (i == 0 && j == 0) break;
                if (i == 0) {
                    f.added.push_back(static_cast<uint32_t>(jo + --j));
                } else if (j == 0) {
                    f.removed.push_back(static_cast<uint32_t>(io + --i));
                } else if (od[i - 1] == nd[j - 1]) {
                    --i, --j;
                    break;
                } else if (at(i, j - 1) <= at(i - 1, j)) {
                    f.removed.push_back(static_cast<uint32_t>(io + --i));
                } else {
                    f.added.push_back(static_cast<uint32_t>(jo + --j));
                }
            }
            close_hunk(f, r_begin, a_begin);
        }
    }

    // Ranges too long for the table: children are paired by position.
    static void positional_hunks(Frame& f, uint64_t io, uint64_t mm, uint64_t jo, uint64_t nn) {
        const Vector<uint64_t>& od = f.old_side.digests;
        const Vector<uint64_t>& nd = f.new_side.digests;
        uint64_t k = std::min(mm, nn);
        std::size_t r_begin = f.removed.size(), a_begin = f.added.size();
        for (uint64_t x = mm; x > k;) f.removed.push_back(static_cast<uint32_t>(io + --x));
        for (uint64_t x = nn; x > k;) f.added.push_back(static_cast<uint32_t>(jo + --x));
        close_hunk(f, r_begin, a_begin);
        for (uint64_t x = k; x > 0;) {
            --x;
            if (od[io + x] == nd[jo + x]) continue;
            r_begin = f.removed.size();
            a_begin = f.added.size();
            f.removed.push_back(static_cast<uint32_t>(io + x));
            f.added.push_back(static_cast<uint32_t>(jo + x));
            close_hunk(f, r_begin, a_begin);
        }
    }

    // Ranks of the element children among those of the same local name.
    static void rank(Side& side) {
        if (side.ranked) return;
        side.ranks.assign(side.kids.size(), 0);
        side.shared.assign(side.kids.size(), 0);
        HashMap<std::string_view, uint32_t> counts;
        for (std::size_t i = 0; i < side.kids.size(); ++i)
            if (side.kids[i]->kind == NodeKind::element) side.ranks[i] = ++counts[local_name(side.kids[i])];
        for (std::size_t i = 0; i < side.kids.size(); ++i)
            if (side.kids[i]->kind == NodeKind::element)
                side.shared[i] = counts[local_name(side.kids[i])] > 1;
        side.ranked = true;
    }

    static String kid_path(const String& parent, Side& side, uint32_t index, bool always_bracket) {
        rank(side);
        MorvaneNode* c = side.kids[index];
        if (c->kind != NodeKind::element) return child_path(parent, "", 0, true);
        return child_path(parent, local_name(c), side.ranks[index], always_bracket || side.shared[index]);
    }

    static std::string_view kid_name(const MorvaneNode* c) noexcept {
        return c->kind == NodeKind::element ? local_name(c) : std::string_view("#node");
    }

    // Advances the frame: returns a nested frame to run first, or NULL when the frame is done.
    Frame* step(Frame& f) {
        while (f.hunk < f.hunks.size()) {
            const Hunk h = f.hunks[f.hunk];
            const std::size_t rn = h.r_end - h.r_begin, an = h.a_end - h.a_begin;
            auto removed = [&](std::size_t k) { return f.old_side.kids[f.removed[h.r_begin + k]]; };
            auto added = [&](std::size_t k) { return f.new_side.kids[f.added[h.a_begin + k]]; };
            if (!f.hunk_open) {
                f.r_taken.assign(rn, 0);
                f.a_taken.assign(an, 0);
                f.pair_cursor = 0;
                f.hunk_open = true;
            }
            // Removed and added elements of the same name are compared inside, one pair at a
            // time, each before the next removed element is taken.
            while (f.pair_cursor < rn) {
                std::size_t k = f.pair_cursor++;
                MorvaneNode* r = removed(k);
                if (r->kind != NodeKind::element) continue;
                for (std::size_t a = 0; a < an; ++a) {
                    MorvaneNode* cand = added(a);
                    if (f.a_taken[a] || cand->kind != NodeKind::element ||
                        !same_name(static_cast<MorvaneElement*>(r), static_cast<MorvaneElement*>(cand)))
                        continue;
                    f.r_taken[k] = f.a_taken[a] = 1;
                    String path = kid_path(f.path, f.new_side, f.added[h.a_begin + a], false);
                    if (Frame* child = open(static_cast<MorvaneElement*>(r),
                                            static_cast<MorvaneElement*>(cand), std::move(path)))
                        return child;
                    break;
                }
            }
            // Texts: each added text pairs with the first removed text left.
            std::size_t text_cursor = 0;
            for (std::size_t a = 0; a < an; ++a) {
                MorvaneNode* t = added(a);
                if (f.a_taken[a] || t->kind != NodeKind::text) continue;
                std::string_view before;
                while (text_cursor < rn && (f.r_taken[text_cursor] || removed(text_cursor)->kind != NodeKind::text))
                    ++text_cursor;
                if (text_cursor < rn) {
                    before = text_node_bytes(removed(text_cursor));
                    f.r_taken[text_cursor] = 1;
                }
                std::string_view after = text_node_bytes(t);
                if (before != after) add_op(diff_, DiffOpType::text_changed, f.path, "", before, after);
                f.a_taken[a] = 1;
            }
            for (std::size_t k = 0; k < rn; ++k) {
                MorvaneNode* t = removed(k);
                if (f.r_taken[k] || t->kind != NodeKind::text) continue;
                add_op(diff_, DiffOpType::text_changed, f.path, "", text_node_bytes(t), "");
                f.r_taken[k] = 1;
            }
            for (std::size_t k = 0; k < rn; ++k) {
                if (f.r_taken[k]) continue;
                add_op(diff_, DiffOpType::removed, kid_path(f.path, f.old_side, f.removed[h.r_begin + k], true),
                       kid_name(removed(k)), "", "");
            }
            for (std::size_t a = 0; a < an; ++a) {
                if (f.a_taken[a]) continue;
                add_op(diff_, DiffOpType::added, kid_path(f.path, f.new_side, f.added[h.a_begin + a], true),
                       kid_name(added(a)), "", "");
            }
            ++f.hunk;
            f.hunk_open = false;
        }
        return nullptr;
    }

    MorvaneDiff* diff_;
    bool skip_blank_;
    int32_t digest_flags_;
    DigestMemo memo_;
    Vector<Frame*> stack_;
};

std::size_t append(char* p, std::string_view s) noexcept {
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return s.size();
}

} // namespace

MorvaneDiff* diff_documents(MorvaneDocument* a, MorvaneDocument* b, int32_t flags) noexcept {
    auto* diff = static_cast<MorvaneDiff*>(heap_alloc(sizeof(MorvaneDiff)));
    if (!diff) return nullptr;
    *diff = MorvaneDiff{};
    try {
        Differ differ(diff, flags);
        differ.run(a->root, b->root);
    } catch (const std::bad_alloc&) {
        // The operations found so far stand; what could not be compared is left out.
    }
    return diff;
}

void diff_free(MorvaneDiff* diff) noexcept {
    if (!diff) return;
    for (uint64_t i = 0; i < diff->count; ++i) {
        heap_free(diff->ops[i].path);
        heap_free(diff->ops[i].name);
        heap_free(diff->ops[i].before);
        heap_free(diff->ops[i].after);
    }
    heap_free(diff->ops);
    heap_free(diff);
}

char* diff_serialize(const MorvaneDiff* diff) noexcept {
    std::size_t total = 1;
    if (diff)
        for (uint64_t i = 0; i < diff->count; ++i) {
            const DiffOp& op = diff->ops[i];
            total += std::strlen(op.path) + std::strlen(op.name) + std::strlen(op.before) +
                     std::strlen(op.after) + 32;
        }
    auto* text = static_cast<char*>(std::malloc(total)); // released with morvane_free_string
    if (!text) return nullptr;
    std::size_t n = 0;
    if (diff)
        for (uint64_t i = 0; i < diff->count; ++i) {
            const DiffOp& op = diff->ops[i];
            switch (static_cast<DiffOpType>(op.type)) {
            case DiffOpType::attribute_changed:
                n += append(text + n, "- ");
                n += append(text + n, op.path);
                n += append(text + n, " @");
                n += append(text + n, op.name);
                n += append(text + n, " \"");
                n += append(text + n, op.before);
                n += append(text + n, "\" -> \"");
                n += append(text + n, op.after);
                n += append(text + n, "\"\n");
                break;
            case DiffOpType::text_changed:
                n += append(text + n, "~ ");
                n += append(text + n, op.path);
                n += append(text + n, " \"");
                n += append(text + n, op.before);
                n += append(text + n, "\" -> \"");
                n += append(text + n, op.after);
                n += append(text + n, "\"\n");
                break;
            default:
                n += append(text + n, op.type == static_cast<int32_t>(DiffOpType::added) ? "+ " : "x ");
                n += append(text + n, op.path);
                n += append(text + n, " <");
                n += append(text + n, op.name);
                n += append(text + n, ">\n");
                break;
            }
        }
    text[n] = '\0';
    return text;
}

} // namespace morvane

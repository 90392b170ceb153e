// The recording pass: once the verdict says a document is invalid, its elements are walked
// again against the grammar's patterns, following each content model with a residual list (what
// may still come after the children seen so far), and the elements that are really wrong get
// error records of eight kinds saying what was expected there.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/dom/attributes.h"
#include "core/dom/diagnostics.h"
#include "core/dom/namespaces.h"
#include "core/dom/navigation.h"
#include "validate/relaxng/rng.h"

namespace morvane::validate {

namespace {

// The 1-based column where an element's start tag begins, 0 when the source is not at hand.
uint32_t start_column(const MorvaneNode* node) noexcept {
    const MorvaneDocument* doc = node ? node_doc(node) : nullptr;
    if (!doc || !doc->source_text || node->source_pos == 0) return 0;
    const std::size_t at = node->source_pos - 1;
    if (at >= doc->source_length) return 0;
    std::size_t line_start = at;
    while (line_start > 0 && doc->source_text[line_start - 1] != '\n') --line_start;
    return static_cast<uint32_t>(at - line_start + 1);
}

} // namespace

bool rng_record(MorvaneRng* rng, int32_t kind, const MorvaneNode* node, const char* format,
                ...) noexcept {
    if (!rng) return false;
    va_list args;
    va_start(args, format);
    Diagnostic* d = diag_push(&rng->records, kind, node, format, args);
    va_end(args);
    // a record points at the start of its element's tag (its end, for kinds 4 and 8, is kept
    // in end_column)
    if (d && d->line && node && node->kind == NodeKind::element)
        if (const uint32_t c = start_column(node)) d->column = c;
    return d != nullptr;
}

namespace {

using K = RngPatternKind;

// Name lists of messages hold at most this many names, expected lists this many items, value
// lists this many values.
constexpr std::size_t kMaxNames = 31;
constexpr std::size_t kMaxItems = 38;
constexpr std::size_t kMaxValues = 24;
// Child elements are examined in detail only this many levels deep.
constexpr int32_t kMaxDetailDepth = 100;
// Searches through patterns and references go at most this deep.
constexpr int32_t kMaxSearchDepth = 64;
// Nested derivations and nullability tests, bounded so that a reference cycle outside any
// element cannot exhaust the stack.
constexpr int32_t kMaxNesting = 400;

// One entry of a residual list: a pattern that may still come, in content order.
struct RngResidual {
    const RngPattern* pattern;
    RngResidual* next;
};

// Scratch memory of one pass: blocks taken from the heap and released together at the end.
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        while (blocks_) {
            Block* next = blocks_->next;
            heap_free(blocks_);
            blocks_ = next;
        }
    }
    // Zeroed memory for one T, or NULL when memory runs out.
    template <class T> T* make() noexcept {
        static_assert(std::is_trivially_destructible_v<T>);
        constexpr std::size_t size = (sizeof(T) + 15) & ~std::size_t{15};
        if (left_ < size) {
            auto* b = static_cast<Block*>(heap_alloc(kBlockSize));
            if (!b) return nullptr;
            b->next = blocks_;
            blocks_ = b;
            at_ = reinterpret_cast<char*>(b) + kHeader;
            left_ = kBlockSize - kHeader;
        }
        void* p = at_;
        at_ += size;
        left_ -= size;
        return ::new (p) T();
    }

private:
    struct Block {
        Block* next;
    };
    static constexpr std::size_t kBlockSize = 8192;
    static constexpr std::size_t kHeader = 16;
    Block* blocks_ = nullptr;
    char* at_ = nullptr;
    std::size_t left_ = 0;
};

// A growable list of residual entries built in content order.
struct ListBuilder {
    RngResidual* head = nullptr;
    RngResidual* tail = nullptr;
};

// A short list of names, kept without duplicates.
struct NameList {
    Vector<const char*> names;
    void add(const char* n, std::size_t cap) {
        if (!n || names.size() >= cap) return;
        for (const char* have : names)
            if (std::strcmp(have, n) == 0) return;
        names.push_back(n);
    }
};

bool is_blank(std::string_view s) noexcept {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

// The text of an element's own text children (text, CDATA and entity references), joined.
void own_text(MorvaneElement* e, String& out) {
    out.clear();
    for (MorvaneNode* n = e->first_child; n; n = n->next) {
        if (n->kind == NodeKind::text) {
            out += text_node_bytes(n);
        } else if (n->kind == NodeKind::cdata) {
            const char* t = static_cast<const TextLeafNode*>(n)->text;
            if (t) out += t;
        } else if (n->kind == NodeKind::entity_ref) {
            const std::size_t len = node_text_length(n);
            const std::size_t at = out.size();
            out.resize(at + len);
            std::size_t used = at;
            node_text_copy(n, out.data(), &used);
            out.resize(used);
        }
    }
}

bool starts_with_vowel(const char* s) noexcept {
    const char c = s && s[0] ? static_cast<char>(s[0] | 0x20) : 'x';
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
}

// Appends `s` to `out` while the whole stays below `cap` bytes.
void append_cut(String& out, std::string_view s, std::size_t cap) {
    if (out.size() + 1 >= cap) return;
    const std::size_t room = cap - 1 - out.size();
    out.append(s.substr(0, room));
}

// Names sorted by bytes, each in double quotes, joined by ", " and, before the last, the word.
void join_names(Vector<const char*> names, const char* word, String& out) {
    std::sort(names.begin(), names.end(),
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    out.clear();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (i + 1 == names.size()) {
                append_cut(out, " ", 256);
                append_cut(out, word, 256);
                append_cut(out, " ", 256);
            } else {
                append_cut(out, ", ", 256);
            }
        }
        append_cut(out, "\"", 256);
        append_cut(out, names[i], 256);
        append_cut(out, "\"", 256);
    }
}

// Items joined with ", " and " or " before the last, cut to fit 511 bytes; `items` are already
// written (the element end-tag, text, element "a", "b").
void join_items(const Vector<String>& items, String& out) {
    out.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) append_cut(out, i + 1 == items.size() ? " or " : ", ", 512);
        append_cut(out, items[i], 512);
    }
}

// The names written as items: the first as element "a", the others as "b".
void name_items(const Vector<const char*>& names, Vector<String>& items) {
    bool first = true;
    for (const char* n : names) {
        if (items.size() >= kMaxItems) break;
        String item(first ? "element \"" : "\"");
        item.append(std::string_view(n).substr(0, 110));
        item += '"';
        items.push_back(std::move(item));
        first = false;
    }
}

struct Pass {
    MorvaneRng* rng;
    const RngGrammar* g;
    Scratch scratch;
    int32_t depth = 0;   // open child elements examined in detail
    int32_t nesting = 0; // open derivations and searches
    String text;         // scratch for element text

    struct Nest {
        Pass& pass;
        explicit Nest(Pass& p) : pass(p) { ++pass.nesting; }
        ~Nest() { --pass.nesting; }
        bool too_deep() const { return pass.nesting > kMaxNesting; }
    };

    // ---- patterns ----------------------------------------------------------------------

    // A scratch pattern of `kind` over an existing chain of children.
    const RngPattern* wrap(K kind, const RngPattern* children) {
        RngPattern* p = scratch.make<RngPattern>();
        if (!p) return nullptr;
        p->kind = kind;
        p->children = const_cast<RngPattern*>(children);
        return p;
    }

    // A scratch copy of p (sharing its children and strings) followed by `next`.
    RngPattern* copy(const RngPattern* p, const RngPattern* next) {
        RngPattern* c = scratch.make<RngPattern>();
        if (!c) return nullptr;
        *c = *p;
        c->next = const_cast<RngPattern*>(next);
        return c;
    }

    // The definition's content as one pattern: itself when it is a single pattern, else a
    // group over the chain. NULL for an undefined reference.
    const RngPattern* define_content(const RngPattern* ref) {
        const RngDefine* d = rng_find_define(g, ref->name);
        if (!d || !d->content) return nullptr;
        if (!d->content->next) return d->content;
        return wrap(K::group, d->content);
    }

    // References replaced by their definitions' content, at most kRngMaxRefDepth in a row;
    // NULL (absent) for an undefined reference or a longer chain.
    const RngPattern* resolve(const RngPattern* p) {
        for (int32_t n = 0; p && p->kind == K::ref; ++n) {
            if (n >= kRngMaxRefDepth) return nullptr;
            p = define_content(p);
        }
        return p;
    }

    static bool is_content(const RngPattern* p) {
        return p->kind != K::param && p->kind != K::except;
    }

    // 1 when the pattern can match no child element.
    bool nullable(const RngPattern* p) {
        Nest nest(*this);
        if (nest.too_deep()) return false;
        p = resolve(p);
        if (!p) return false;
        switch (p->kind) {
        case K::empty:
        case K::text:
        case K::attribute:
        case K::optional:
        case K::zero_or_more:
        case K::list:
            return true;
        case K::mixed: // text interleaved with its children, which may require elements
            return all_nullable(p->children);
        case K::choice:
            for (const RngPattern* c = p->children; c; c = c->next)
                if (is_content(c) && nullable(c)) return true;
            return false;
        case K::interleave:
        case K::group:
            return all_nullable(p->children);
        case K::one_or_more:
            return p->children && all_nullable(p->children);
        default:
            return false;
        }
    }

    bool all_nullable(const RngPattern* chain) {
        for (const RngPattern* c = chain; c; c = c->next)
            if (is_content(c) && !nullable(c)) return false;
        return true;
    }

    bool list_nullable(const RngResidual* r) {
        for (; r; r = r->next)
            if (!nullable(r->pattern)) return false;
        return true;
    }

    // ---- residual lists ----------------------------------------------------------------

    bool push(ListBuilder& b, const RngPattern* p) {
        auto* e = scratch.make<RngResidual>();
        if (!e) return false;
        e->pattern = p;
        if (b.tail)
            b.tail->next = e;
        else
            b.head = e;
        b.tail = e;
        return true;
    }

    // Adds the pattern's entries: references and groups are opened (a bounded number of levels;
    // past it the pattern stays one entry), attributes are left out.
    bool flatten(const RngPattern* p, ListBuilder& b, int32_t level) {
        if (!p || p->kind == K::attribute || !is_content(p)) return true;
        if (level > kMaxSearchDepth) return push(b, p);
        if (p->kind == K::ref) {
            const RngDefine* d = rng_find_define(g, p->name);
            if (!d || !d->content) return true;
            for (const RngPattern* c = d->content; c; c = c->next)
                if (!flatten(c, b, level + 1)) return false;
            return true;
        }
        if (p->kind == K::group) {
            for (const RngPattern* c = p->children; c; c = c->next)
                if (!flatten(c, b, level + 1)) return false;
            return true;
        }
        return push(b, p);
    }

    bool flatten_chain(const RngPattern* chain, ListBuilder& b) {
        for (const RngPattern* c = chain; c; c = c->next)
            if (!flatten(c, b, 0)) return false;
        return true;
    }

    static bool name_matches(const RngPattern* p, MorvaneElement* e) {
        if (p->any_name) return rng_any_name_takes(p, element_namespace_uri(e), e->name);
        if (!p->name || std::strcmp(p->name, e->name) != 0) return false;
        if (!p->ns) return true;
        const char* uri = element_namespace_uri(e);
        return std::strcmp(p->ns, uri ? uri : "") == 0;
    }

    // What remains of pattern p after the child element e, into `rest` (possibly nothing):
    // true when p takes e. `matched` is set to the element pattern that took it.
    bool derive_pattern(const RngPattern* p, MorvaneElement* e, ListBuilder& rest,
                        const RngPattern** matched) {
        Nest nest(*this);
        if (nest.too_deep()) return false;
        p = resolve(p);
        if (!p) return false;
        switch (p->kind) {
        case K::element:
            if (!name_matches(p, e)) return false;
            *matched = p;
            return true;
        case K::choice:
            // the first alternative that takes the element, with what remains of it
            for (const RngPattern* c = p->children; c; c = c->next) {
                if (!is_content(c)) continue;
                ListBuilder r;
                if (derive_pattern(c, e, r, matched)) return append(rest, r);
            }
            return false;
        case K::interleave: {
            for (const RngPattern* c = p->children; c; c = c->next) {
                if (!is_content(c)) continue;
                ListBuilder r;
                if (!derive_pattern(c, e, r, matched)) continue;
                // the operand's remainder, then the other operands, interleaved
                const RngPattern* chain = nullptr;
                const RngPattern** link = &chain;
                RngPattern* last = nullptr;
                auto add = [&](const RngPattern* q) {
                    RngPattern* k = copy(q, nullptr);
                    if (!k) return false;
                    if (last)
                        last->next = k;
                    else
                        *link = k;
                    last = k;
                    return true;
                };
                if (r.head) {
                    const RngPattern* remainder = residual_pattern(r.head);
                    if (!remainder || !add(remainder)) return false;
                }
                for (const RngPattern* o = p->children; o; o = o->next)
                    if (o != c && is_content(o) && !add(o)) return false;
                if (!chain) return true;
                if (!chain->next) return push(rest, chain);
                const RngPattern* w = wrap(K::interleave, chain);
                return w && push(rest, w);
            }
            return false;
        }
        case K::group:
        case K::optional:
            return derive_chain(p->children, e, rest, matched);
        case K::zero_or_more:
            return derive_chain(p->children, e, rest, matched) && push(rest, p);
        case K::one_or_more: {
            if (!derive_chain(p->children, e, rest, matched)) return false;
            const RngPattern* more = wrap(K::zero_or_more, p->children);
            return more && push(rest, more);
        }
        case K::mixed: {
            ListBuilder r;
            if (!derive_chain(p->children, e, r, matched)) return false;
            if (!r.head) return true;
            const RngPattern* remainder = residual_pattern(r.head);
            if (!remainder) return false;
            const RngPattern* m = wrap(K::mixed, copy(remainder, nullptr));
            return m && push(rest, m);
        }
        default:
            return false;
        }
    }

    // A residual list as one pattern: the entry's pattern when there is one entry, else a
    // scratch group over copies of the entries' patterns.
    const RngPattern* residual_pattern(const RngResidual* r) {
        if (!r->next) return r->pattern;
        RngPattern* first = nullptr;
        RngPattern* last = nullptr;
        for (; r; r = r->next) {
            RngPattern* c = copy(r->pattern, nullptr);
            if (!c) return nullptr;
            if (last)
                last->next = c;
            else
                first = c;
            last = c;
        }
        return wrap(K::group, first);
    }

    bool append(ListBuilder& b, const ListBuilder& more) {
        if (!more.head) return true;
        if (b.tail)
            b.tail->next = more.head;
        else
            b.head = more.head;
        b.tail = more.tail;
        return true;
    }

    // Derives e from a chain of patterns taken in sequence.
    bool derive_chain(const RngPattern* chain, MorvaneElement* e, ListBuilder& rest,
                      const RngPattern** matched) {
        ListBuilder entries;
        for (const RngPattern* c = chain; c; c = c->next)
            if (is_content(c) && !push(entries, c)) return false;
        bool found = false;
        RngResidual* r = rng_derive(entries.head, e, &found, matched);
        if (!found) return false;
        ListBuilder got;
        got.head = r;
        for (RngResidual* t = r; t; t = t->next) got.tail = t;
        return append(rest, got);
    }

    // The residual list after child e, with *found set; NULL with *found 0 when e cannot come
    // here (also when memory runs out). The result shares the tail of `list`.
    RngResidual* rng_derive(RngResidual* list, MorvaneElement* e, bool* found,
                            const RngPattern** matched) {
        *found = false;
        for (RngResidual* at = list; at; at = at->next) {
            ListBuilder rest;
            const RngPattern* m = nullptr;
            if (derive_pattern(at->pattern, e, rest, &m)) {
                // copy the remainder's entries so that the old list stays as it was
                if (rest.tail) {
                    rest.tail->next = at->next;
                } else {
                    rest.head = at->next;
                }
                *found = true;
                *matched = m;
                return rest.head;
            }
            if (!nullable(at->pattern)) return nullptr;
        }
        return nullptr;
    }

    // ---- names -------------------------------------------------------------------------

    // The names of the element patterns that can come first in p (not inside elements).
    void rng_collect_element_names(const RngPattern* p, NameList& out, int32_t level) {
        if (level > kMaxSearchDepth) return;
        p = resolve(p);
        if (!p) return;
        switch (p->kind) {
        case K::element:
            if (!p->any_name) out.add(p->name, kMaxNames);
            return;
        case K::choice:
        case K::interleave:
            for (const RngPattern* c = p->children; c; c = c->next)
                if (is_content(c)) rng_collect_element_names(c, out, level + 1);
            return;
        case K::group:
        case K::optional:
        case K::zero_or_more:
        case K::one_or_more:
        case K::mixed:
            // the children form a group: names up to the first one that is required
            for (const RngPattern* c = p->children; c; c = c->next) {
                if (!is_content(c)) continue;
                rng_collect_element_names(c, out, level + 1);
                if (!nullable(c)) break;
            }
            return;
        default:
            return;
        }
    }

    // Names that may come next in a residual list: those of its entries up to the first that
    // is required.
    void next_names(const RngResidual* r, NameList& out) {
        for (; r; r = r->next) {
            rng_collect_element_names(r->pattern, out, 0);
            if (!nullable(r->pattern)) break;
        }
    }

    // "the element end-tag", "text" and the names that may come next.
    void rng_expected_list(const RngResidual* r, bool mixed, String& out) {
        Vector<String> items;
        if (list_nullable(r)) items.emplace_back("the element end-tag");
        if (mixed) items.emplace_back("text");
        NameList names;
        next_names(r, names);
        name_items(names.names, items);
        join_items(items, out);
    }

    // The first name of the first required entry, or NULL.
    const char* rng_first_required_name(const RngResidual* r) {
        for (; r; r = r->next) {
            if (nullable(r->pattern)) continue;
            NameList names;
            rng_collect_element_names(r->pattern, names, 0);
            return names.names.empty() ? nullptr : names.names.front();
        }
        return nullptr;
    }

    // Names of elements that p requires before it can end.
    void rng_required_element_names(const RngPattern* p, NameList& out, int32_t level) {
        if (level > kMaxSearchDepth) return;
        Nest nest(*this);
        if (nest.too_deep()) return;
        if (p && p->kind == K::ref) {
            const RngDefine* d = rng_find_define(g, p->name);
            if (!d) return;
            for (const RngPattern* c = d->content; c; c = c->next) {
                if (!is_content(c) || nullable(c)) continue;
                rng_required_element_names(c, out, level + 1);
                return;
            }
            return;
        }
        if (!p) return;
        switch (p->kind) {
        case K::element:
            if (p->name && !p->any_name) out.add(p->name, kMaxNames);
            return;
        case K::choice: {
            // the names every alternative requires
            bool first = true;
            NameList common;
            for (const RngPattern* c = p->children; c; c = c->next) {
                if (!is_content(c)) continue;
                NameList mine;
                rng_required_element_names(c, mine, level + 1);
                if (first) {
                    common.names = mine.names;
                    first = false;
                    continue;
                }
                Vector<const char*> kept;
                for (const char* n : common.names)
                    for (const char* m : mine.names)
                        if (std::strcmp(n, m) == 0) {
                            kept.push_back(n);
                            break;
                        }
                common.names.swap(kept);
            }
            for (const char* n : common.names) out.add(n, kMaxNames);
            return;
        }
        case K::interleave:
        case K::one_or_more:
        case K::mixed:
            for (const RngPattern* c = p->children; c && out.names.size() < 8; c = c->next)
                if (is_content(c)) rng_required_element_names(c, out, level + 1);
            return;
        case K::group:
            for (const RngPattern* c = p->children; c; c = c->next) {
                if (!is_content(c) || nullable(c)) continue;
                rng_required_element_names(c, out, level + 1);
                return;
            }
            return;
        default:
            return;
        }
    }

    // Element patterns of a content chain that take e: through children and referenced
    // definitions, not inside element patterns. Any-name patterns only when `any` is set.
    void find_elements(const RngPattern* chain, MorvaneElement* e, bool any,
                       Vector<const RngPattern*>& out, Vector<const RngDefine*>& seen,
                       int32_t level) {
        if (level > kMaxSearchDepth) return;
        for (const RngPattern* p = chain; p; p = p->next) {
            switch (p->kind) {
            case K::element:
                if ((any || !p->any_name) && name_matches(p, e)) out.push_back(p);
                break;
            case K::ref: {
                const RngDefine* d = rng_find_define(g, p->name);
                if (!d || std::find(seen.begin(), seen.end(), d) != seen.end()) break;
                seen.push_back(d);
                find_elements(d->content, e, any, out, seen, level + 1);
                break;
            }
            case K::choice:
            case K::interleave:
            case K::group:
            case K::optional:
            case K::zero_or_more:
            case K::one_or_more:
            case K::mixed:
                find_elements(p->children, e, any, out, seen, level + 1);
                break;
            default:
                break;
            }
        }
    }

    // Whether the content names an element like e anywhere (any-name patterns included).
    bool rng_names_element(const RngPattern* content, MorvaneElement* e) {
        Vector<const RngPattern*> found;
        Vector<const RngDefine*> seen;
        find_elements(content, e, true, found, seen, 0);
        return !found.empty();
    }

    // ---- attributes --------------------------------------------------------------------

    struct AttributeUse {
        const RngPattern* pattern;
        bool required;
    };

    // Attribute patterns of a content chain with whether each is required: choices and
    // optional or repeated parts make them optional, and element patterns are not entered.
    void collect_attributes(const RngPattern* chain, bool required, Vector<AttributeUse>& out,
                            Vector<const RngDefine*>& seen, int32_t level) {
        if (level > kMaxSearchDepth) return;
        for (const RngPattern* p = chain; p; p = p->next) {
            switch (p->kind) {
            case K::attribute:
                out.push_back({p, required});
                break;
            case K::ref: {
                const RngDefine* d = rng_find_define(g, p->name);
                if (!d || std::find(seen.begin(), seen.end(), d) != seen.end()) break;
                seen.push_back(d);
                collect_attributes(d->content, required, out, seen, level + 1);
                break;
            }
            case K::group:
            case K::interleave:
            case K::one_or_more:
            case K::mixed:
                collect_attributes(p->children, required, out, seen, level + 1);
                break;
            case K::choice:
            case K::optional:
            case K::zero_or_more:
                collect_attributes(p->children, false, out, seen, level + 1);
                break;
            default:
                break;
            }
        }
    }

    // The allowed values of an attribute's value patterns, without duplicates.
    void rng_collect_values(const RngPattern* chain, NameList& out, int32_t level) {
        if (level > 32) return;
        for (const RngPattern* p = chain; p; p = p->next) {
            switch (p->kind) {
            case K::value:
                out.add(p->text ? p->text : "", kMaxValues);
                break;
            case K::choice:
            case K::group:
            case K::optional:
            case K::zero_or_more:
            case K::one_or_more:
                rng_collect_values(p->children, out, level + 1);
                break;
            case K::ref:
                if (const RngDefine* d = rng_find_define(g, p->name))
                    rng_collect_values(d->content, out, level + 1);
                break;
            default:
                break;
            }
        }
    }

    static const RngPattern* data_of(const RngPattern* chain) {
        for (const RngPattern* p = chain; p; p = p->next)
            if (p->kind == K::data) return p;
        return nullptr;
    }
    static const char* type_name(const RngPattern* data) {
        return data->type && data->type[0] ? data->type : "string";
    }

    // Whether attribute pattern p takes attribute a (named `name` as written).
    static bool attribute_takes(const RngPattern* p, MorvaneAttribute* a, std::string_view name) {
        if (!p->any_name) return p->name && name == p->name;
        const char* uri = attribute_prefix(a) ? attribute_namespace_uri(a) : "";
        const std::size_t colon = name.find(':');
        const String local(colon == std::string_view::npos ? name : name.substr(colon + 1));
        return rng_any_name_takes(p, uri ? uri : "?", local.c_str());
    }

    void rng_report_attrs(const RngPattern* content, const char* element_name, MorvaneElement* e) {
        Vector<AttributeUse> uses;
        Vector<const RngDefine*> seen;
        collect_attributes(content, true, uses, seen, 0);
        for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
            const std::string_view name(a->name, a->name_length);
            if (is_xmlns_attribute_name(name)) continue; // declarations are not attributes
            if (uses.empty()) {
                rng_record(rng, 6, e, "found attribute \"%s\", but no attributes allowed here",
                           a->name);
                continue;
            }
            bool named = false;
            bool accepted = false;
            for (const AttributeUse& u : uses) {
                const RngPattern* p = u.pattern;
                if (!attribute_takes(p, a, name)) continue;
                named = true;
                int32_t has_values = 0;
                const char* v = attribute_read_value(a);
                if (rng_attr_value_ok(g, p->children, v ? v : "", &has_values, 0) || !has_values) {
                    accepted = true;
                    break;
                }
            }
            if (!named) {
                rng_record(rng, 6, e, "attribute \"%s\" not allowed", a->name);
                continue;
            }
            if (accepted) continue;
            NameList values;
            const RngPattern* data = nullptr;
            for (const AttributeUse& u : uses) {
                const RngPattern* p = u.pattern;
                if (!attribute_takes(p, a, name)) continue;
                rng_collect_values(p->children, values, 0);
                if (!data) data = data_of(p->children);
            }
            const char* v = attribute_read_value(a);
            const RngPattern* param =
                data ? rng_failing_param(data, v ? v : "", v ? std::strlen(v) : 0) : nullptr;
            if (!values.names.empty()) {
                String joined;
                join_names(values.names, "or", joined);
                rng_record(rng, 7, e, "value of attribute \"%s\" is invalid; must be equal to %s",
                           a->name, joined.c_str());
            } else if (param) {
                const char* type = type_name(data);
                rng_record(rng, 7, e,
                           "value of attribute \"%s\" is invalid; must be %s %.60s meeting %s "
                           "\"%.100s\"",
                           a->name, starts_with_vowel(type) ? "an" : "a", type, param->name,
                           param->text ? param->text : "");
            } else if (data) {
                const char* type = type_name(data);
                rng_record(rng, 7, e, "value of attribute \"%s\" is invalid; must be %s %.60s",
                           a->name, starts_with_vowel(type) ? "an" : "a", type);
            }
        }
        NameList missing;
        for (const AttributeUse& u : uses) {
            const RngPattern* p = u.pattern;
            if (!u.required || p->any_name || !p->name) continue;
            if (element_find_attribute(e, p->name)) continue;
            missing.add(p->name, kMaxValues);
        }
        if (missing.names.size() == 1) {
            rng_record(rng, 5, e, "element \"%s\" missing required attribute \"%s\"", element_name,
                       missing.names[0]);
        } else if (!missing.names.empty()) {
            String joined;
            join_names(missing.names, "and", joined);
            rng_record(rng, 5, e, "element \"%s\" missing required attributes %s", element_name,
                       joined.c_str());
        }
    }

    // ---- text --------------------------------------------------------------------------

    static const RngPattern* unwrap(const RngPattern* p) {
        if (p &&
            (p->kind == K::optional || p->kind == K::zero_or_more || p->kind == K::one_or_more))
            return p->children;
        return p;
    }

    static bool token_ok(const RngPattern* leaf, std::string_view t) {
        if (!leaf) return false;
        switch (leaf->kind) {
        case K::text:
            return true;
        case K::value:
            return rng_value_ok(leaf, t.data(), t.size());
        case K::data:
            return rng_data_ok(leaf, t.data(), t.size());
        default:
            return false;
        }
    }

    // Reports the text of e against the text patterns of its content; false when something
    // was recorded.
    bool rng_report_text(const RngPattern* content, const char* name, MorvaneElement* e) {
        own_text(e, text);
        const std::string_view t(text);
        for (const RngPattern* p = content; p; p = p->next) {
            switch (p->kind) {
            case K::list: {
                Vector<const RngPattern*> leaves;
                for (const RngPattern* c = p->children; c; c = c->next)
                    if (is_content(c)) leaves.push_back(unwrap(c));
                const std::string_view cut = t.substr(0, 511);
                std::size_t i = 0;
                while (i < cut.size()) {
                    while (i < cut.size() && is_blank(cut.substr(i, 1))) ++i;
                    if (i == cut.size()) break;
                    std::size_t j = i;
                    while (j < cut.size() && !is_blank(cut.substr(j, 1))) ++j;
                    const std::string_view token = cut.substr(i, j - i);
                    i = j;
                    const int len = static_cast<int>(std::min<std::size_t>(token.size(), 127));
                    if (leaves.empty()) {
                        rng_record(rng, 8, e,
                                   "character content of element \"%s\" invalid; token "
                                   "\"%.*s\" invalid",
                                   name, len, token.data());
                        return false;
                    }
                    bool ok = false;
                    for (const RngPattern* leaf : leaves) ok = ok || token_ok(leaf, token);
                    if (ok) continue;
                    const RngPattern* leaf = leaves.size() == 1 ? leaves[0] : nullptr;
                    if (leaf && leaf->kind == K::value) {
                        rng_record(rng, 8, e,
                                   "character content of element \"%s\" invalid; token \"%.*s\" "
                                   "invalid; must be equal to \"%.100s\"",
                                   name, len, token.data(), leaf->text ? leaf->text : "");
                    } else if (leaf && leaf->kind == K::data) {
                        const char* type = leaf->type && leaf->type[0] ? leaf->type : "string";
                        rng_record(rng, 8, e,
                                   "character content of element \"%s\" invalid; token \"%.*s\" "
                                   "invalid; must be %s %.60s",
                                   name, len, token.data(), starts_with_vowel(type) ? "an" : "a",
                                   type);
                    } else {
                        rng_record(rng, 8, e,
                                   "character content of element \"%s\" invalid; token \"%.*s\" "
                                   "invalid",
                                   name, len, token.data());
                    }
                    return false;
                }
                break;
            }
            case K::data:
                if (!rng_data_ok(p, t.data(), t.size())) {
                    const char* type = type_name(p);
                    if (const RngPattern* param = rng_failing_param(p, t.data(), t.size())) {
                        rng_record(rng, 8, e,
                                   "character content of element \"%s\" invalid; must be %s "
                                   "%.60s meeting %s \"%.100s\"",
                                   name, starts_with_vowel(type) ? "an" : "a", type, param->name,
                                   param->text ? param->text : "");
                    } else {
                        rng_record(rng, 8, e,
                                   "character content of element \"%s\" invalid; must be %s "
                                   "%.60s",
                                   name, starts_with_vowel(type) ? "an" : "a", type);
                    }
                    return false;
                }
                break;
            case K::choice: {
                // a choice of values: the text must be one of them
                NameList values;
                bool only_values = p->children != nullptr;
                bool ok = false;
                for (const RngPattern* c = p->children; c; c = c->next) {
                    if (c->kind != K::value) {
                        only_values = false;
                        break;
                    }
                    ok = ok || rng_value_ok(c, t.data(), t.size());
                    values.add(c->text ? c->text : "", kMaxValues);
                }
                if (!only_values || ok) break;
                String joined;
                join_names(values.names, "or", joined);
                rng_record(rng, 8, e,
                           "character content of element \"%s\" invalid; must be equal to %s", name,
                           joined.c_str());
                return false;
            }
            case K::value:
                if (!rng_value_ok(p, t.data(), t.size())) {
                    rng_record(rng, 8, e,
                               "character content of element \"%s\" invalid; must be equal to "
                               "\"%.200s\"",
                               name, p->text ? p->text : "");
                    return false;
                }
                break;
            default:
                break;
            }
        }
        return true;
    }

    static bool has_text(MorvaneElement* e) {
        for (MorvaneNode* n = e->first_child; n; n = n->next) {
            if (n->kind == NodeKind::text && !is_blank(text_node_bytes(n))) return true;
            if (n->kind == NodeKind::cdata) {
                const char* t = static_cast<const TextLeafNode*>(n)->text;
                if (t && !is_blank(t)) return true;
            }
        }
        return false;
    }

    // ---- elements ----------------------------------------------------------------------

    // Whether a content chain holds an element pattern (through references, not inside
    // attributes or lists): content of child elements rather than of text alone.
    bool holds_elements(const RngPattern* chain, Vector<const RngDefine*>& seen, int32_t level) {
        if (level > kMaxSearchDepth) return false;
        for (const RngPattern* p = chain; p; p = p->next) {
            switch (p->kind) {
            case K::element:
                return true;
            case K::ref: {
                const RngDefine* d = rng_find_define(g, p->name);
                if (!d || std::find(seen.begin(), seen.end(), d) != seen.end()) break;
                seen.push_back(d);
                if (holds_elements(d->content, seen, level + 1)) return true;
                break;
            }
            case K::choice:
            case K::interleave:
            case K::group:
            case K::optional:
            case K::zero_or_more:
            case K::one_or_more:
            case K::mixed:
                if (holds_elements(p->children, seen, level + 1)) return true;
                break;
            default:
                break;
            }
        }
        return false;
    }

    bool is_mixed(const RngPattern* content) {
        for (const RngPattern* p = content; p; p = p->next) {
            const RngPattern* r = resolve(p);
            if (r && r->kind == K::mixed) return true;
        }
        return false;
    }

    // Examines child k, which the content took through `matched`: the elements of the content
    // that take k are tried silently, and when none accepts k it is reported in detail.
    void child_step(const RngPattern* content, const RngPattern* matched, MorvaneElement* k) {
        if (depth >= kMaxDetailDepth) return;
        Vector<const RngPattern*> candidates;
        if (matched) candidates.push_back(matched);
        Vector<const RngDefine*> seen;
        find_elements(content, k, false, candidates, seen, 0);
        if (candidates.empty()) return;
        for (const RngPattern* c : candidates)
            if (rng_match_element(rng, c, k)) return;
        ++depth;
        rng_report_element(candidates.front(), k);
        --depth;
    }

    // Reports e, which does not match the element pattern p. When none of the detailed checks
    // below finds what is wrong, a general record still says that e is invalid.
    void rng_report_element(const RngPattern* p, MorvaneElement* e) {
        const std::size_t before = rng->records.size();
        const char* name = p->name && !p->any_name ? p->name : e->name;
        const bool element_content = report_element_detail(p, name, e);
        if (rng->records.size() != before) return;
        if (!element_content) {
            rng_record(rng, 8, e, "character content of element \"%s\" invalid", name);
        } else if (has_text(e)) {
            rng_record(rng, 8, e,
                       "character content of element \"%s\" invalid; text not allowed here", name);
        } else {
            rng_record(rng, 0, e, "element \"%s\" invalid", name);
        }
    }

    // The detailed checks of rng_report_element; true when p's content holds elements.
    bool report_element_detail(const RngPattern* p, const char* name, MorvaneElement* e) {
        const RngPattern* content = p->children;
        rng_report_attrs(content, name, e);
        Vector<const RngDefine*> seen;
        if (!holds_elements(content, seen, 0)) {
            if (MorvaneElement* first = tree_first_element_child(e)) {
                rng_record(rng, 1, first,
                           "element \"%s\" not allowed anywhere; expected the element end-tag "
                           "or text",
                           first->name);
            } else if (rng_report_text(content, name, e) && has_text(e) &&
                       !rng_allows_text(g, content, 1)) {
                rng_record(rng, 8, e, "element \"%s\" must be empty", name);
            }
            return false;
        }
        ListBuilder start;
        if (!flatten_chain(content, start)) return true;
        RngResidual* residual = start.head;
        const bool mixed = is_mixed(content);
        // once a child was reported out of place, its message said what was expected there,
        // so the end of the element is not reported again as incomplete
        bool out_of_place = false;
        for (MorvaneElement* k = tree_first_element_child(e); k; k = tree_next_element_sibling(k)) {
            bool found = false;
            const RngPattern* matched = nullptr;
            RngResidual* next = rng_derive(residual, k, &found, &matched);
            if (found) {
                residual = next;
                child_step(content, matched, k);
                continue;
            }
            String expected;
            rng_expected_list(residual, mixed, expected);
            if (rng_names_element(content, k)) {
                // an element that is allowed after something still missing
                const char* remembered = nullptr;
                bool yet = false;
                for (RngResidual* at = residual; at; at = at->next) {
                    const char* first = rng_first_required_name(at);
                    if (!remembered && first && std::strcmp(first, k->name) != 0)
                        remembered = first;
                    bool ok = false;
                    const RngPattern* m = nullptr;
                    RngResidual* after = rng_derive(at, k, &ok, &m);
                    if (!ok) continue;
                    if (remembered) {
                        rng_record(rng, 3, k,
                                   "element \"%s\" not allowed yet; missing required element "
                                   "\"%s\"",
                                   k->name, remembered);
                        residual = after;
                        child_step(content, m, k);
                        yet = true;
                    }
                    break;
                }
                if (yet) continue;
                rng_record(rng, 2, k, "element \"%s\" not allowed here; expected %s", k->name,
                           expected.c_str());
            } else {
                rng_record(rng, 1, k, "element \"%s\" not allowed anywhere; expected %s", k->name,
                           expected.c_str());
            }
            out_of_place = true;
            // a definition named like the element gives its attributes a check
            if (const RngDefine* d = rng_find_define(g, k->name); d && d->content) {
                rng_report_attrs(d->content, k->name, k);
            }
        }
        if (!out_of_place && !list_nullable(residual)) {
            const RngResidual* at = residual;
            while (at && nullable(at->pattern)) at = at->next;
            NameList required;
            if (at) rng_required_element_names(at->pattern, required, 0);
            if (required.names.size() == 1) {
                rng_record(rng, 4, e, "element \"%s\" incomplete; missing required element \"%s\"",
                           name, required.names[0]);
            } else if (!required.names.empty()) {
                String joined;
                join_names(required.names, "and", joined);
                rng_record(rng, 4, e, "element \"%s\" incomplete; missing required elements %s",
                           name, joined.c_str());
            } else {
                String expected;
                rng_expected_list(residual, mixed, expected);
                rng_record(rng, 4, e, "element \"%s\" incomplete; expected %s", name,
                           expected.c_str());
            }
        }
        if (!rng_allows_text(g, content, 1) && has_text(e)) {
            rng_record(rng, 8, e,
                       "element \"%s\" contains character data but the content model allows none",
                       name);
        }
        return true;
    }

    // The start as the root sees it: single-child groups and references followed.
    const RngPattern* resolve_start(const RngPattern* p) {
        for (int32_t n = 0; p && n <= kRngMaxRefDepth; ++n) {
            if (p->kind == K::group && p->children && !p->children->next) {
                p = p->children;
            } else if (p->kind == K::ref) {
                p = define_content(p);
            } else {
                return p;
            }
        }
        return nullptr;
    }

    void rng_report_root(MorvaneElement* root) {
        const RngPattern* start = g->start;
        if (start && start->next) start = wrap(K::group, start);
        start = resolve_start(start);
        if (!start) return;
        if (start->kind == K::choice) {
            NameList names;
            for (const RngPattern* c = start->children; c; c = c->next) {
                const RngPattern* alt = resolve_start(c);
                if (!alt || alt->kind != K::element || alt->any_name || !alt->name) continue;
                if (name_matches(alt, root)) {
                    rng_report_element(alt, root);
                    return;
                }
                names.add(alt->name, kMaxNames);
            }
            if (names.names.empty()) return;
            Vector<String> items;
            name_items(names.names, items);
            String joined;
            join_items(items, joined);
            rng_record(rng, 1, root, "element \"%s\" not allowed anywhere; expected %s", root->name,
                       joined.c_str());
            return;
        }
        if (start->kind == K::element) {
            if (name_matches(start, root)) {
                rng_report_element(start, root);
            } else {
                rng_record(rng, 1, root,
                           "element \"%s\" not allowed anywhere; expected element \"%s\"",
                           root->name, start->name ? start->name : "?");
            }
            return;
        }
        RngPattern* holder = scratch.make<RngPattern>();
        if (!holder) return;
        holder->kind = K::element;
        holder->any_name = 1;
        holder->children = copy(start, nullptr);
        if (holder->children) rng_report_element(holder, root);
    }
};

} // namespace

void rng_report_document(MorvaneRng* rng, MorvaneDocument* doc) noexcept {
    if (!rng || !rng->grammar || !doc || !doc->root) return;
    try {
        Pass pass{rng, rng->grammar, {}, 0, 0, {}};
        pass.rng_report_root(doc->root);
    } catch (...) {
        // memory ran out: the records written so far stay
    }
}

} // namespace morvane::validate

// Content models: each complex type's content particle becomes one automaton when the compile
// ends (Thompson's construction, transitions grouped by state), and a list of children is run
// through it with epsilon closures. A large bound on a particle (an element, a wildcard or a
// group) is a loop with a counter, not copies of the particle, so the automaton grows with the
// schema's size and not with its bounds. A top-level xs:all group is matched by counting.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "validate/xsd/validation.h"

namespace morvane::validate {

// How a transition is taken.
enum class XsdEdge : int32_t {
    epsilon = -1,
    labelled = 0,
    count_begin = 1, // epsilon: one more iteration of a counted particle, while below its maximum
    count_step = 2,  // labelled: the same for a counted element or wildcard, taking the child
    count_exit = 3,  // epsilon: leaves a counted particle once its count reached its minimum
};

struct XsdNfaTransition {
    int32_t from = 0;
    XsdEdge kind = XsdEdge::epsilon;
    const XsdParticle* particle = nullptr; // element or wildcard of a labelled transition
    int32_t to = 0;
    std::string_view label; // the element particle's name, measured once
    int32_t counter = -1;   // count_begin and count_exit: the counter they work on
};

// A counted particle: its bounds and the slot of a configuration that holds its count. The
// slot is the number of counted particles around it, so nested ones use different slots and
// siblings share one (a count is 0 wherever its particle is not being matched).
struct XsdCounter {
    int32_t min = 0;
    int32_t max = -1; // -1 unbounded
    int32_t slot = 0;
};

struct XsdContentModel {
    // Transitions ordered by source state; those of state s are [first[s], first[s + 1]).
    Vector<XsdNfaTransition> transitions;
    Vector<uint32_t> first;
    int32_t states = 0;
    Vector<XsdCounter> counters;
    // Counts in a configuration: the deepest nesting of counted particles (0 without any).
    int32_t slots = 0;
    // For each state and slot, the minimum of the counter that holds the slot there (0 where
    // none does): what the simulation needs to tell which of two configurations can do more.
    Vector<int32_t> slot_min;
    // The same automaton made deterministic, when it has no counter and no wildcard
    // and stays small: one symbol per distinct element name, and for each deterministic
    // state the next state for each symbol (-1 for none). Without substitution groups a
    // match is then one table step per child.
    Vector<std::string_view> symbols;
    // The namespace each symbol's particles take (NULL: a reference whose prefix is bound
    // nowhere, matched by local name alone). Particles of one name in two namespaces leave the
    // model without tables.
    Vector<const char*> symbol_namespaces;
    Vector<int32_t> table;
    Vector<uint8_t> accepting;
};

namespace {

// Group references nest at most this deep; a deeper one stands for an empty sequence.
constexpr int32_t kMaxGroupDepth = 64;
// A particle repeated more often than this is counted, not copied.
constexpr int32_t kUnrollLimit = 4;
// States and transitions of one automaton at most. Bounds are counted, so only a schema whose
// own size is that large (group references expanded where they are used, small bounds written
// out) reaches them; its compile is refused.
constexpr uint32_t kMaxStates = uint32_t{1} << 18;
constexpr std::size_t kMaxTransitions = std::size_t{1} << 19;
// Substitution-group heads followed from a child's declaration.
constexpr int32_t kMaxSubstitutionSteps = 16;

thread_local uint64_t t_model_builds = 0;

// The automaton while it is built: state 0 starts, state 1 accepts.
struct XsdContentNfa {
    MorvaneXsd* schema = nullptr;
    Vector<XsdNfaTransition> transitions;
    Vector<XsdCounter> counters;
    Vector<int32_t> counter_parent; // the counter around each counter, -1 for none
    Vector<int32_t> state_counter;  // the innermost counter around each state, -1 for none
    int32_t current_counter = -1;
    int32_t slots = 0;
    int32_t next_state = 2;
    int32_t group_depth = 0;
    bool too_large = false;

    int32_t new_state() {
        if (static_cast<uint32_t>(next_state) >= kMaxStates) too_large = true;
        state_counter.push_back(current_counter);
        return next_state++;
    }
};

void nfa_add_transition(XsdContentNfa* nfa, int32_t from, XsdEdge kind, const XsdParticle* p,
                        int32_t to, int32_t counter = -1) {
    if (nfa->too_large || nfa->transitions.size() >= kMaxTransitions) {
        nfa->too_large = true;
        return;
    }
    std::string_view label;
    if (p && p->kind == XsdParticleKind::element && p->name) label = p->name;
    nfa->transitions.push_back(XsdNfaTransition{from, kind, p, to, label, counter});
}

void nfa_build_occurrence(XsdContentNfa* nfa, const XsdParticle* p, int32_t a, int32_t end);

void nfa_build_sequence(XsdContentNfa* nfa, const XsdParticle* p, int32_t a, int32_t b) {
    if (!p->children) {
        nfa_add_transition(nfa, a, XsdEdge::epsilon, nullptr, b);
        return;
    }
    const XsdParticle* open = p->open_mode ? p->open_wildcard : nullptr;
    const bool interleave = open && p->open_mode == 2;
    if (interleave) nfa_add_transition(nfa, a, XsdEdge::labelled, open, a);
    for (const XsdParticle* m = p->children; m && !nfa->too_large; m = m->next) {
        if (!m->next) {
            nfa_build_occurrence(nfa, m, a, b);
            break;
        }
        const int32_t s = nfa->new_state();
        nfa_build_occurrence(nfa, m, a, s);
        if (interleave) nfa_add_transition(nfa, s, XsdEdge::labelled, open, s);
        a = s;
    }
    if (open) nfa_add_transition(nfa, b, XsdEdge::labelled, open, b);
}

void nfa_build_particle(XsdContentNfa* nfa, const XsdParticle* p, int32_t a, int32_t b) {
    if (nfa->too_large) return;
    switch (p->kind) {
    case XsdParticleKind::element:
    case XsdParticleKind::wildcard:
        nfa_add_transition(nfa, a, XsdEdge::labelled, p, b);
        return;
    case XsdParticleKind::sequence:
    case XsdParticleKind::all:
        nfa_build_sequence(nfa, p, a, b);
        return;
    case XsdParticleKind::choice:
        if (!p->children) nfa_add_transition(nfa, a, XsdEdge::epsilon, nullptr, b);
        for (const XsdParticle* m = p->children; m && !nfa->too_large; m = m->next)
            nfa_build_occurrence(nfa, m, a, b);
        return;
    case XsdParticleKind::group_ref: {
        const XsdModelGroup* g = xsd_find_group(nfa->schema, p->name);
        if (!g || !g->particles || nfa->group_depth > kMaxGroupDepth) {
            // an undefined or empty group stands for an empty sequence
            nfa_add_transition(nfa, a, XsdEdge::epsilon, nullptr, b);
            return;
        }
        ++nfa->group_depth;
        nfa_build_particle(nfa, g->particles, a, b);
        --nfa->group_depth;
        return;
    }
    }
}

// Whether one occurrence of a particle can match no child at all (its own bounds aside).
bool body_nullable(MorvaneXsd* schema, const XsdParticle* p, int32_t depth);

// Whether a particle, bounds included, can match no child at all.
bool nullable(MorvaneXsd* schema, const XsdParticle* p, int32_t depth) {
    if (p->min_occurs <= 0 || p->max_occurs == 0) return true;
    return body_nullable(schema, p, depth);
}

bool body_nullable(MorvaneXsd* schema, const XsdParticle* p, int32_t depth) {
    switch (p->kind) {
    case XsdParticleKind::element:
    case XsdParticleKind::wildcard:
        return false;
    case XsdParticleKind::sequence:
    case XsdParticleKind::all:
        for (const XsdParticle* m = p->children; m; m = m->next)
            if (!nullable(schema, m, depth)) return false;
        return true;
    case XsdParticleKind::choice:
        if (!p->children) return true;
        for (const XsdParticle* m = p->children; m; m = m->next)
            if (nullable(schema, m, depth)) return true;
        return false;
    case XsdParticleKind::group_ref: {
        const XsdModelGroup* g = xsd_find_group(schema, p->name);
        if (!g || !g->particles || depth > kMaxGroupDepth) return true;
        return nullable(schema, g->particles, depth + 1);
    }
    }
    return true;
}

// A loop with a counter: a -> h; h -(begin, count + 1 while below max)-> body -> t -> h;
// h -(exit, count >= min, count back to 0)-> end. A body that can match nothing can also make
// up any missing iterations, so its minimum is 0.
void nfa_build_counted(XsdContentNfa* nfa, const XsdParticle* p, int32_t min, int32_t max,
                       int32_t a, int32_t end) {
    if (min > 0 && body_nullable(nfa->schema, p, nfa->group_depth)) min = 0;
    const auto k = static_cast<int32_t>(nfa->counters.size());
    const int32_t slot = nfa->current_counter < 0
                             ? 0
                             : nfa->counters[static_cast<std::size_t>(nfa->current_counter)].slot + 1;
    nfa->counters.push_back(XsdCounter{min, max, slot});
    nfa->counter_parent.push_back(nfa->current_counter);
    if (slot + 1 > nfa->slots) nfa->slots = slot + 1;
    const int32_t outer = nfa->current_counter;
    nfa->current_counter = k;
    const int32_t h = nfa->new_state();
    nfa_add_transition(nfa, a, XsdEdge::epsilon, nullptr, h);
    if (p->kind == XsdParticleKind::element || p->kind == XsdParticleKind::wildcard) {
        // one counting step that takes the child: one state for the whole repetition
        nfa_add_transition(nfa, h, XsdEdge::count_step, p, h, k);
    } else {
        const int32_t body = nfa->new_state();
        const int32_t tail = nfa->new_state();
        nfa_add_transition(nfa, h, XsdEdge::count_begin, nullptr, body, k);
        nfa_build_particle(nfa, p, body, tail);
        nfa_add_transition(nfa, tail, XsdEdge::epsilon, nullptr, h);
    }
    nfa_add_transition(nfa, h, XsdEdge::count_exit, nullptr, end, k);
    nfa->current_counter = outer;
}

void nfa_build_occurrence(XsdContentNfa* nfa, const XsdParticle* p, int32_t a, int32_t end) {
    if (nfa->too_large) return;
    const int32_t min = p->min_occurs < 0 ? 0 : p->min_occurs;
    const int32_t max = p->max_occurs;
    if (max != 0 && (min > kUnrollLimit || max > kUnrollLimit)) {
        if (max == -1 && min > kUnrollLimit && body_nullable(nfa->schema, p, nfa->group_depth)) {
            // as often as wanted, and every missing iteration can be empty: a plain loop
            const int32_t c = nfa->new_state();
            nfa_add_transition(nfa, a, XsdEdge::epsilon, nullptr, c);
            nfa_build_particle(nfa, p, c, c);
            nfa_add_transition(nfa, c, XsdEdge::epsilon, nullptr, end);
            return;
        }
        if (max != -1 || min > kUnrollLimit) {
            nfa_build_counted(nfa, p, min, max, a, end);
            return;
        }
    }
    int32_t at = a;
    for (int32_t i = 0; i < min && !nfa->too_large; ++i) {
        const int32_t s = nfa->new_state();
        nfa_build_particle(nfa, p, at, s);
        at = s;
    }
    if (max == -1) {
        const int32_t c = nfa->new_state();
        nfa_add_transition(nfa, at, XsdEdge::epsilon, nullptr, c);
        nfa_build_particle(nfa, p, c, c);
        nfa_add_transition(nfa, c, XsdEdge::epsilon, nullptr, end);
        return;
    }
    for (int32_t i = min; i < max && !nfa->too_large; ++i) {
        nfa_add_transition(nfa, at, XsdEdge::epsilon, nullptr, end);
        const int32_t s = nfa->new_state();
        nfa_build_particle(nfa, p, at, s);
        at = s;
    }
    nfa_add_transition(nfa, at, XsdEdge::epsilon, nullptr, end);
}

bool is_top_level_all(const XsdParticle* p) noexcept {
    return p && p->kind == XsdParticleKind::all && p->children;
}

bool same(const char* a, std::string_view b) noexcept {
    return a && std::string_view(a) == b;
}

// Whether namespace `uri` of a child (NULL or "" for none) is `ns`; a NULL `ns` takes any.
bool same_namespace(const char* ns, const char* uri) noexcept {
    if (!ns) return true;
    if (!uri) uri = "";
    return ns == uri || std::strcmp(ns, uri) == 0;
}

// Whether an element particle takes a child in namespace `uri`; `check` is false when the
// caller gave no namespaces.
bool particle_namespace_admits(const XsdParticle* p, const char* uri, bool check) noexcept {
    return !check || !p->namespace_known || same_namespace(p->namespace_uri, uri);
}

// Whether an element particle takes the child named `name` in namespace `uri`: by expanded
// name, or through the substitution groups of the child's declaration.
bool element_accepts(MorvaneXsd* schema, const XsdParticle* p, std::string_view label,
                     std::string_view name, const char* uri, bool check_namespace,
                     bool substitutions) noexcept {
    if (!p->name) return false;
    if (label == name && particle_namespace_admits(p, uri, check_namespace)) return true;
    if (!substitutions) return false;
    const XsdElementDecl* d = xsd_first_element(schema, name);
    for (int32_t i = 0; d && d->substitution_group && i < kMaxSubstitutionSteps; ++i) {
        if (std::strcmp(d->substitution_group, p->name) == 0) {
            // a head that blocks substitution takes no member
            const XsdElementDecl* head = xsd_first_element(schema, p->name);
            return !head || !(head->block & kXsdBlockSubstitution);
        }
        d = xsd_first_element(schema, d->substitution_group);
    }
    return false;
}

} // namespace

// The state sets of one match. A configuration is a state and, when the model counts, one count
// per slot. Of two configurations of one state, one that can do everything the other can keeps
// the set small: per slot the counts are equal, or the first has reached the minimum and is
// lower (it may exit as the other may, and has at least as many iterations left). The sets
// are kept between matches so that a walk allocates them once.
struct XsdMatchScratch {
    struct Set {
        Vector<int32_t> data; // per configuration: state, then the counts
        Vector<int32_t> link; // per configuration: the previous one of its state, -1 for none
        std::size_t size = 0; // configurations
        void clear() {
            data.clear();
            link.clear();
            size = 0;
        }
    };
    const XsdContentModel* model = nullptr;
    std::size_t stride = 1;
    Set current;
    Set next;
    Vector<uint32_t> stamp; // per state: the generation of the set that holds it
    Vector<int32_t> head;   // per state: its newest configuration in that set
    Vector<int32_t> counts; // a configuration being made
    uint32_t generation = 1;
    uint64_t steps = 0;    // configurations made, over every match of this scratch
    std::size_t stop = 0;  // the child the last failed match stopped at (the count: none)

    // The symbol a deterministic model gave a name. The names a walk passes are the shared name
    // strings of one document, so the address and length of a name stand for its bytes while
    // the scratch lives; a name met again costs no compare.
    struct SymbolMemo {
        const XsdContentModel* model = nullptr;
        const char* name = nullptr;
        std::size_t length = 0;
        std::size_t symbol = 0;
    };
    static constexpr std::size_t kMemoSlots = 64;
    SymbolMemo memo[kMemoSlots];

    std::size_t symbol_of(const XsdContentModel* m, std::string_view name) {
        const auto h = (reinterpret_cast<uintptr_t>(m) * 0x9E3779B97F4A7C15u) ^
                       (reinterpret_cast<uintptr_t>(name.data()) * 0xC2B2AE3D27D4EB4Fu);
        SymbolMemo& slot = memo[static_cast<std::size_t>(h >> 40) % kMemoSlots];
        if (slot.model == m && slot.name == name.data() && slot.length == name.size() && m)
            return slot.symbol;
        const std::size_t width = m->symbols.size();
        std::size_t j = 0;
        while (j < width && m->symbols[j] != name) ++j;
        slot = SymbolMemo{m, name.data(), name.size(), j};
        return j;
    }

    void start(const XsdContentModel* m) {
        model = m;
        stride = 1 + static_cast<std::size_t>(m->slots);
        current.clear();
        next.clear();
        counts.assign(stride - 1, 0);
        const auto states = static_cast<std::size_t>(m->states);
        if (stamp.size() < states || generation > 0xFFFF0000u) {
            stamp.assign(states > stamp.size() ? states : stamp.size(), 0);
            head.assign(stamp.size(), -1);
            generation = 1;
        }
        ++generation;
    }

    // Whether configuration `x` of `state` can do all that `y` can.
    bool covers(std::size_t state, const int32_t* x, const int32_t* y) const {
        const int32_t* mins = model->slot_min.data() + state * (stride - 1);
        for (std::size_t l = 0; l + 1 < stride; ++l)
            if (x[l] != y[l] && !(mins[l] <= x[l] && x[l] < y[l])) return false;
        return true;
    }

    // Adds (state, counts) to `set` unless a configuration there covers it; drops the ones it
    // covers (their state becomes -1).
    void add(Set& set, int32_t state, const int32_t* c) {
        const auto s = static_cast<std::size_t>(state);
        ++steps;
        if (stamp[s] != generation) {
            stamp[s] = generation;
            head[s] = -1;
        } else if (stride == 1) {
            return;
        } else {
            for (int32_t i = head[s]; i >= 0; i = set.link[static_cast<std::size_t>(i)]) {
                const int32_t* x = set.data.data() + static_cast<std::size_t>(i) * stride;
                if (x[0] == state && covers(s, x + 1, c)) return;
            }
            for (int32_t i = head[s]; i >= 0; i = set.link[static_cast<std::size_t>(i)]) {
                int32_t* x = set.data.data() + static_cast<std::size_t>(i) * stride;
                if (x[0] == state && covers(s, c, x + 1)) x[0] = -1;
            }
        }
        set.data.push_back(state);
        set.data.insert(set.data.end(), c, c + (stride - 1));
        set.link.push_back(head[s]);
        head[s] = static_cast<int32_t>(set.size++);
    }

    // One more iteration of counter `k` whose count is `n`; false when it is at its maximum.
    static bool count_up(const XsdCounter& k, int32_t& n) {
        if (k.max == -1) {
            // past the minimum the exact count no longer matters
            if (n < k.min) ++n;
            return true;
        }
        if (n >= k.max) return false;
        ++n;
        return true;
    }

    void close(Set& set) {
        for (std::size_t i = 0; i < set.size; ++i) {
            const int32_t state = set.data[i * stride];
            if (state < 0) continue; // covered by a later one
            const auto s = static_cast<std::size_t>(state);
            for (uint32_t t = model->first[s]; t < model->first[s + 1]; ++t) {
                const XsdNfaTransition& tr = model->transitions[t];
                if (tr.kind == XsdEdge::labelled || tr.kind == XsdEdge::count_step) continue;
                // the set may grow below: copy the counts out first
                std::copy_n(set.data.data() + i * stride + 1, stride - 1, counts.data());
                if (tr.kind == XsdEdge::epsilon) {
                    add(set, tr.to, counts.data());
                    continue;
                }
                const XsdCounter& k = model->counters[static_cast<std::size_t>(tr.counter)];
                int32_t& n = counts[static_cast<std::size_t>(k.slot)];
                if (tr.kind == XsdEdge::count_exit) {
                    if (n < k.min) continue;
                    n = 0;
                } else if (!count_up(k, n)) {
                    continue;
                }
                add(set, tr.to, counts.data());
            }
        }
    }
};

XsdMatchScratch* xsd_match_scratch_new() noexcept {
    return heap_new<XsdMatchScratch>();
}

void xsd_match_scratch_free(XsdMatchScratch* scratch) noexcept {
    heap_delete(scratch);
}

namespace {

// Deterministic states made at most; a model that needs more keeps only its automaton.
constexpr std::size_t kMaxDeterministicStates = 512;

// The epsilon closure of `set` (sorted, without duplicates on return).
void closure(const XsdContentModel* m, Vector<int32_t>& set, Vector<uint8_t>& seen) {
    for (int32_t s : set) seen[static_cast<std::size_t>(s)] = 1;
    for (std::size_t i = 0; i < set.size(); ++i) {
        const auto s = static_cast<std::size_t>(set[i]);
        for (uint32_t t = m->first[s]; t < m->first[s + 1]; ++t) {
            const XsdNfaTransition& tr = m->transitions[t];
            const auto to = static_cast<std::size_t>(tr.to);
            if (tr.kind == XsdEdge::epsilon && !seen[to]) {
                seen[to] = 1;
                set.push_back(tr.to);
            }
        }
    }
    for (int32_t s : set) seen[static_cast<std::size_t>(s)] = 0;
    std::sort(set.begin(), set.end());
}

// Subset construction over the element names of `m`; leaves the tables empty when the model
// has a counted state, a wildcard, an unnamed element or too many deterministic states.
void make_deterministic(XsdContentModel* m) {
    if (!m->counters.empty()) return;
    Vector<std::string_view> symbols;
    Vector<const char*> namespaces;
    for (const XsdNfaTransition& t : m->transitions) {
        if (t.kind == XsdEdge::epsilon) continue;
        if (t.kind != XsdEdge::labelled || t.label.empty()) return;
        const char* ns = t.particle->namespace_known ? t.particle->namespace_uri : nullptr;
        std::size_t j = 0;
        while (j < symbols.size() && symbols[j] != t.label) ++j;
        if (j == symbols.size()) {
            symbols.push_back(t.label);
            namespaces.push_back(ns);
        } else if (!(ns == namespaces[j] || (ns && namespaces[j] && std::strcmp(ns, namespaces[j]) == 0))) {
            return; // one local name in two namespaces: the automaton tells them apart
        }
    }
    if (symbols.empty()) return;
    m->symbols = std::move(symbols);
    m->symbol_namespaces = std::move(namespaces);
    const std::size_t width = m->symbols.size();
    Vector<Vector<int32_t>> sets;
    Vector<uint8_t> seen(static_cast<std::size_t>(m->states), 0);
    Vector<int32_t> start{0};
    closure(m, start, seen);
    sets.push_back(std::move(start));
    for (std::size_t d = 0; d < sets.size(); ++d) {
        if (sets.size() > kMaxDeterministicStates) {
            m->symbols.clear();
            m->symbol_namespaces.clear();
            m->table.clear();
            m->accepting.clear();
            return;
        }
        bool accepts = false;
        for (int32_t s : sets[d]) accepts = accepts || s == 1;
        m->accepting.push_back(accepts ? 1 : 0);
        for (std::size_t j = 0; j < width; ++j) {
            Vector<int32_t> next;
            for (int32_t s : sets[d]) {
                const auto from = static_cast<std::size_t>(s);
                for (uint32_t t = m->first[from]; t < m->first[from + 1]; ++t) {
                    const XsdNfaTransition& tr = m->transitions[t];
                    if (tr.kind == XsdEdge::labelled && tr.label == m->symbols[j] &&
                        std::find(next.begin(), next.end(), tr.to) == next.end())
                        next.push_back(tr.to);
                }
            }
            int32_t target = -1;
            if (!next.empty()) {
                closure(m, next, seen);
                for (std::size_t k = 0; k < sets.size() && target < 0; ++k)
                    if (sets[k] == next) target = static_cast<int32_t>(k);
                if (target < 0) {
                    target = static_cast<int32_t>(sets.size());
                    sets.push_back(std::move(next));
                }
            }
            m->table.push_back(target);
        }
    }
}

// Builds an automaton. NULL when memory runs out or the model is too large, which `*too_large`
// tells apart.
XsdContentModel* build_model(MorvaneXsd* schema, const XsdParticle* content,
                             bool* too_large) noexcept {
    *too_large = false;
    auto* model = heap_new<XsdContentModel>();
    if (!model) return nullptr;
    try {
        XsdContentNfa nfa;
        nfa.schema = schema;
        nfa_build_occurrence(&nfa, content, 0, 1);
        ++t_model_builds;
        if (nfa.too_large) {
            heap_delete(model);
            *too_large = true;
            return nullptr;
        }
        model->states = nfa.next_state;
        const auto states = static_cast<std::size_t>(nfa.next_state);
        model->counters = std::move(nfa.counters);
        model->slots = nfa.slots;
        if (model->slots > 0) {
            // the minimum of each counter around each state, by slot
            const auto slots = static_cast<std::size_t>(model->slots);
            model->slot_min.assign(states * slots, 0);
            for (std::size_t s = 2; s < states; ++s)
                for (int32_t k = nfa.state_counter[s - 2]; k >= 0;
                     k = nfa.counter_parent[static_cast<std::size_t>(k)]) {
                    const XsdCounter& c = model->counters[static_cast<std::size_t>(k)];
                    model->slot_min[s * slots + static_cast<std::size_t>(c.slot)] = c.min;
                }
        }
        // group the transitions by source state, keeping their order within a state
        model->first.assign(states + 1, 0);
        for (const XsdNfaTransition& t : nfa.transitions)
            ++model->first[static_cast<std::size_t>(t.from) + 1];
        for (std::size_t s = 0; s < states; ++s) model->first[s + 1] += model->first[s];
        Vector<uint32_t> fill(model->first.begin(), model->first.end() - 1);
        model->transitions.resize(nfa.transitions.size());
        for (const XsdNfaTransition& t : nfa.transitions)
            model->transitions[fill[static_cast<std::size_t>(t.from)]++] = t;
        make_deterministic(model);
    } catch (const std::bad_alloc&) {
        heap_delete(model);
        return nullptr;
    }
    return model;
}

} // namespace

XsdContentModel* xsd_build_content_model(MorvaneXsd* schema, const XsdParticle* content,
                                         const char* type_name) noexcept {
    if (!content) return nullptr;
    bool too_large = false;
    XsdContentModel* model = build_model(schema, content, &too_large);
    if (too_large)
        xsd_set_message(schema, 511, "content model of type '%s' exceeds %u states",
                        type_name ? type_name : "?", static_cast<unsigned>(kMaxStates));
    else if (!model)
        schema->out_of_memory = true;
    return model;
}

void xsd_free_content_model(XsdContentModel* model) noexcept {
    heap_delete(model);
}

uint32_t xsd_content_model_states(const XsdContentModel* model) noexcept {
    return model ? static_cast<uint32_t>(model->states) : 0;
}

uint64_t xsd_content_model_builds() noexcept {
    return t_model_builds;
}

bool xsd_wildcard_admits(const char* constraint, const char* target_namespace,
                         const char* uri) noexcept {
    if (uri && !*uri) uri = nullptr;
    if (target_namespace && !*target_namespace) target_namespace = nullptr;
    auto token_admits = [&](std::string_view w) {
        if (w == "##any") return true;
        if (w == "##local") return !uri;
        if (w == "##targetNamespace")
            return uri && target_namespace && std::strcmp(uri, target_namespace) == 0;
        if (w == "##other")
            return uri && (!target_namespace || std::strcmp(uri, target_namespace) != 0);
        return uri && w == uri;
    };
    if (!constraint) return true;
    const std::string_view w(constraint);
    if (w == "##any" || w == "##local" || w == "##targetNamespace" || w == "##other")
        return token_admits(w);
    std::size_t i = 0;
    while (i < w.size()) {
        while (i < w.size() && (w[i] == ' ' || w[i] == '\t' || w[i] == '\r' || w[i] == '\n')) ++i;
        std::size_t j = i;
        while (j < w.size() && w[j] != ' ' && w[j] != '\t' && w[j] != '\r' && w[j] != '\n') ++j;
        if (j > i && token_admits(w.substr(i, j - i))) return true;
        i = j;
    }
    return false;
}

int32_t xsd_match_content(MorvaneXsd* schema, const XsdComplexType* type,
                          const char* target_namespace, const std::string_view* names,
                          const char* const* namespaces, std::size_t count) noexcept {
    XsdMatchScratch scratch;
    return xsd_match_content(schema, type, target_namespace, names, namespaces, count, &scratch);
}

uint64_t xsd_match_steps(const XsdMatchScratch* scratch) noexcept {
    return scratch ? scratch->steps : 0;
}

std::size_t xsd_match_stop(const XsdMatchScratch* scratch) noexcept {
    return scratch ? scratch->stop : 0;
}

int32_t xsd_match_content(MorvaneXsd* schema, const XsdComplexType* type,
                          const char* target_namespace, const std::string_view* names,
                          const char* const* namespaces, std::size_t count,
                          XsdMatchScratch* scratch, uint8_t* skipped) noexcept {
    if (!type || !type->content) return -1;
    scratch->stop = count;
    const bool check_namespace = namespaces != nullptr;
    auto uri_of = [&](std::size_t i) { return namespaces ? namespaces[i] : nullptr; };
    const XsdParticle* content = type->content;
    if (is_top_level_all(content)) {
        // each member as often as its bounds allow, in any order, and nothing else
        for (const XsdParticle* m = content->children; m; m = m->next) {
            int64_t n = 0;
            if (m->kind == XsdParticleKind::element && m->name)
                for (std::size_t i = 0; i < count; ++i)
                    n += same(m->name, names[i]) &&
                         particle_namespace_admits(m, uri_of(i), check_namespace);
            if (n < m->min_occurs || (m->max_occurs != -1 && n > m->max_occurs)) return 0;
        }
        for (std::size_t i = 0; i < count; ++i) {
            bool member = false;
            for (const XsdParticle* m = content->children; m && !member; m = m->next)
                member = m->kind == XsdParticleKind::element && same(m->name, names[i]) &&
                         particle_namespace_admits(m, uri_of(i), check_namespace);
            if (!member) {
                scratch->stop = i;
                return 0;
            }
        }
        return 1;
    }
    const XsdContentModel* model = type->model;
    if (!model) return 0; // not built: the compile ran out of memory or refused the schema
    const bool substitutions = xsd_has_substitution_groups(schema);
    if (!model->symbols.empty() && !substitutions) {
        // one table step per child
        const std::size_t width = model->symbols.size();
        std::size_t d = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t j = scratch->symbol_of(model, names[i]);
            const int32_t next =
                j == width || (check_namespace &&
                               !same_namespace(model->symbol_namespaces[j], uri_of(i)))
                    ? -1
                    : model->table[d * width + j];
            if (next < 0) {
                scratch->stop = i;
                return 0;
            }
            d = static_cast<std::size_t>(next);
        }
        return model->accepting[d];
    }
    try {
        XsdMatchScratch& sim = *scratch;
        sim.start(model);
        const std::size_t stride = sim.stride;
        sim.add(sim.current, 0, sim.counts.data());
        sim.close(sim.current);
        for (std::size_t i = 0; i < count; ++i) {
            const char* uri = uri_of(i);
            ++sim.generation;
            sim.next.clear();
            bool by_element = false;
            bool by_skip = false;
            for (std::size_t c = 0; c < sim.current.size; ++c) {
                const int32_t state = sim.current.data[c * stride];
                if (state < 0) continue;
                const auto s = static_cast<std::size_t>(state);
                for (uint32_t t = model->first[s]; t < model->first[s + 1]; ++t) {
                    const XsdNfaTransition& tr = model->transitions[t];
                    if (tr.kind != XsdEdge::labelled && tr.kind != XsdEdge::count_step) continue;
                    const XsdParticle* p = tr.particle;
                    const bool takes =
                        p->kind == XsdParticleKind::wildcard
                            ? xsd_wildcard_admits(p->wildcard_constraint,
                                                  p->wildcard_target_namespace
                                                      ? p->wildcard_target_namespace
                                                      : target_namespace,
                                                  uri)
                            : element_accepts(schema, p, tr.label, names[i], uri,
                                              check_namespace, substitutions);
                    if (!takes) continue;
                    if (p->kind == XsdParticleKind::wildcard && p->skip)
                        by_skip = true;
                    else
                        by_element = true;
                    const int32_t* from = sim.current.data.data() + c * stride + 1;
                    if (tr.kind == XsdEdge::count_step) {
                        std::copy_n(from, stride - 1, sim.counts.data());
                        const XsdCounter& k = model->counters[static_cast<std::size_t>(tr.counter)];
                        if (!XsdMatchScratch::count_up(k, sim.counts[static_cast<std::size_t>(k.slot)]))
                            continue;
                        from = sim.counts.data();
                    }
                    sim.add(sim.next, tr.to, from);
                }
            }
            if (skipped) skipped[i] = by_skip && !by_element;
            sim.close(sim.next);
            if (sim.next.size == 0) {
                sim.stop = i;
                return 0;
            }
            std::swap(sim.current, sim.next);
        }
        for (std::size_t c = 0; c < sim.current.size; ++c)
            if (sim.current.data[c * stride] == 1) return 1;
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

} // namespace morvane::validate

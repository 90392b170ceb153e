// Content models: each complex type's content particle becomes one automaton when the compile
// ends (Thompson's construction, transitions grouped by state), and a list of children is run
// through it with epsilon closures. A large bound on a single element or wildcard is one state
// with a counter, not copies of the particle. A top-level xs:all group is matched by counting.
#include <algorithm>
#include <cstring>
#include <new>

#include "validate/xsd/validation.h"

namespace morvane::validate {

// How a transition is taken.
enum class XsdEdge : int32_t {
    epsilon = -1,
    labelled = 0,
    count_enter = 1, // labelled: enters a counted state with count 1
    count_loop = 2,  // labelled: stays in a counted state, count + 1, while below its maximum
    count_exit = 3,  // epsilon: leaves a counted state once its count reached its minimum
};

struct XsdNfaTransition {
    int32_t from = 0;
    XsdEdge kind = XsdEdge::epsilon;
    const XsdParticle* particle = nullptr; // element or wildcard of a labelled transition
    int32_t to = 0;
    std::string_view label; // the element particle's name, measured once
};

// Bounds of a counted state; min -1 marks a plain state.
struct XsdCountedState {
    int32_t min = -1;
    int32_t max = -1; // -1 unbounded
};

struct XsdContentModel {
    // Transitions ordered by source state; those of state s are [first[s], first[s + 1]).
    Vector<XsdNfaTransition> transitions;
    Vector<uint32_t> first;
    Vector<XsdCountedState> counted;
    int32_t states = 0;
    // The same automaton made deterministic, when it has no counted state and no wildcard
    // and stays small: one symbol per distinct element name, and for each deterministic
    // state the next state for each symbol (-1 for none). Without substitution groups a
    // match is then one table step per child.
    Vector<std::string_view> symbols;
    Vector<int32_t> table;
    Vector<uint8_t> accepting;
};

namespace {

// Group references nest at most this deep; a deeper one stands for an empty sequence.
constexpr int32_t kMaxGroupDepth = 64;
// A single element or wildcard repeated more often than this is counted, not copied.
constexpr int32_t kUnrollLimit = 4;
// Transitions of one automaton at most. A large bound on a group is copies of the group; a model
// past this size is not kept when the schema compiles, and each match builds it with its
// bounds cut to the number of children (an iteration that takes no child is never needed
// more often than that), which gives the same verdicts.
constexpr std::size_t kMaxTransitions = std::size_t{1} << 20;
// Substitution-group heads followed from a child's declaration.
constexpr int32_t kMaxSubstitutionSteps = 16;

thread_local uint64_t t_model_builds = 0;

// The automaton while it is built: state 0 starts, state 1 accepts.
struct XsdContentNfa {
    MorvaneXsd* schema = nullptr;
    Vector<XsdNfaTransition> transitions;
    Vector<XsdCountedState> counted;
    int32_t next_state = 2;
    int32_t group_depth = 0;
    bool too_large = false;
    int64_t cap = -1; // the number of children, when bounds are cut to it; -1 when not

    int32_t new_state() {
        counted.push_back(XsdCountedState{});
        return next_state++;
    }
};

void nfa_add_transition(XsdContentNfa* nfa, int32_t from, XsdEdge kind, const XsdParticle* p,
                        int32_t to) {
    if (nfa->transitions.size() >= kMaxTransitions) {
        nfa->too_large = true;
        return;
    }
    std::string_view label;
    if (p && p->kind == XsdParticleKind::element && p->name) label = p->name;
    nfa->transitions.push_back(XsdNfaTransition{from, kind, p, to, label});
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
    for (const XsdParticle* m = p->children; m; m = m->next) {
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
        for (const XsdParticle* m = p->children; m; m = m->next) nfa_build_occurrence(nfa, m, a, b);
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

// Whether a particle can match no child at all.
bool nullable(MorvaneXsd* schema, const XsdParticle* p, int32_t depth) {
    if (p->min_occurs <= 0 || p->max_occurs == 0) return true;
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

void nfa_build_occurrence(XsdContentNfa* nfa, const XsdParticle* p, int32_t a, int32_t end) {
    int32_t min = p->min_occurs < 0 ? 0 : p->min_occurs;
    int32_t max = p->max_occurs;
    if (nfa->cap >= 0 && (min > nfa->cap || max > nfa->cap)) {
        // n children fill at most n iterations that take a child; the others can be empty
        const auto cap = static_cast<int32_t>(nfa->cap);
        if (min > cap) {
            if (!nullable(nfa->schema, p, nfa->group_depth)) return; // cannot fit: no path
            min = cap;
        }
        // a bound beyond the children can never be reached: the same as no bound, which
        // keeps the counts of nested repetitions from multiplying
        if (max > cap) max = -1;
    }
    const bool single = p->kind == XsdParticleKind::element || p->kind == XsdParticleKind::wildcard;
    if (single && max != 0 && (min > kUnrollLimit || max > kUnrollLimit)) {
        // one state that counts the occurrences
        const int32_t c = nfa->new_state();
        nfa->counted[static_cast<std::size_t>(c - 2)] = XsdCountedState{min, max};
        nfa_add_transition(nfa, a, XsdEdge::count_enter, p, c);
        nfa_add_transition(nfa, c, XsdEdge::count_loop, p, c);
        nfa_add_transition(nfa, c, XsdEdge::count_exit, nullptr, end);
        if (min == 0) nfa_add_transition(nfa, a, XsdEdge::epsilon, nullptr, end);
        return;
    }
    for (int32_t i = 0; i < min && !nfa->too_large; ++i) {
        const int32_t s = nfa->new_state();
        nfa_build_particle(nfa, p, a, s);
        a = s;
    }
    if (max == -1) {
        const int32_t c = nfa->new_state();
        nfa_add_transition(nfa, a, XsdEdge::epsilon, nullptr, c);
        nfa_build_particle(nfa, p, c, c);
        nfa_add_transition(nfa, c, XsdEdge::epsilon, nullptr, end);
        return;
    }
    for (int32_t i = min; i < max && !nfa->too_large; ++i) {
        nfa_add_transition(nfa, a, XsdEdge::epsilon, nullptr, end);
        const int32_t s = nfa->new_state();
        nfa_build_particle(nfa, p, a, s);
        a = s;
    }
    nfa_add_transition(nfa, a, XsdEdge::epsilon, nullptr, end);
}

bool is_top_level_all(const XsdParticle* p) noexcept {
    return p && p->kind == XsdParticleKind::all && p->children;
}

bool same(const char* a, std::string_view b) noexcept {
    return a && std::string_view(a) == b;
}

// Whether an element particle takes the child named `name`: by name, or through the
// substitution groups of the child's declaration.
bool element_accepts(MorvaneXsd* schema, const XsdParticle* p, std::string_view label,
                     std::string_view name, bool substitutions) noexcept {
    if (!p->name) return false;
    if (label == name) return true;
    if (!substitutions) return false;
    const XsdElementDecl* d = xsd_first_element(schema, name);
    for (int32_t i = 0; d && d->substitution_group && i < kMaxSubstitutionSteps; ++i) {
        if (std::strcmp(d->substitution_group, p->name) == 0) return true;
        d = xsd_first_element(schema, d->substitution_group);
    }
    return false;
}

} // namespace

struct XsdMatchConfig {
    int32_t state;
    int32_t count;
};

// The state sets of one match: configurations (state, count) without duplicates; plain states
// are marked in `stamp` by generation, counted ones compared by count. Kept between matches
// so that a walk allocates them once.
struct XsdMatchScratch {
    using Config = XsdMatchConfig;
    const XsdContentModel* model = nullptr;
    Vector<Config> current;
    Vector<Config> next;
    Vector<uint32_t> stamp;
    uint32_t generation = 1;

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
        current.clear();
        next.clear();
        const auto states = static_cast<std::size_t>(m->states);
        if (stamp.size() < states || generation > 0xFFFF0000u) {
            stamp.assign(states > stamp.size() ? states : stamp.size(), 0);
            generation = 1;
        }
        ++generation;
    }

    void add(Vector<Config>& set, int32_t state, int32_t count) {
        const auto s = static_cast<std::size_t>(state);
        if (model->counted[s].min >= 0) {
            for (const Config& c : set)
                if (c.state == state && c.count == count) return;
        } else {
            if (stamp[s] == generation) return;
            stamp[s] = generation;
        }
        set.push_back(Config{state, count});
    }

    void close(Vector<Config>& set) {
        for (std::size_t i = 0; i < set.size(); ++i) {
            const Config c = set[i];
            const auto s = static_cast<std::size_t>(c.state);
            for (uint32_t t = model->first[s]; t < model->first[s + 1]; ++t) {
                const XsdNfaTransition& tr = model->transitions[t];
                if (tr.kind == XsdEdge::epsilon ||
                    (tr.kind == XsdEdge::count_exit && c.count >= model->counted[s].min))
                    add(set, tr.to, 0);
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
    for (const XsdCountedState& c : m->counted)
        if (c.min >= 0) return;
    Vector<std::string_view> symbols;
    for (const XsdNfaTransition& t : m->transitions) {
        if (t.kind == XsdEdge::epsilon) continue;
        if (t.kind != XsdEdge::labelled || t.label.empty()) return;
        bool known = false;
        for (std::string_view sym : symbols) known = known || sym == t.label;
        if (!known) symbols.push_back(t.label);
    }
    if (symbols.empty()) return;
    m->symbols = std::move(symbols);
    const std::size_t width = m->symbols.size();
    Vector<Vector<int32_t>> sets;
    Vector<uint8_t> seen(static_cast<std::size_t>(m->states), 0);
    Vector<int32_t> start{0};
    closure(m, start, seen);
    sets.push_back(std::move(start));
    for (std::size_t d = 0; d < sets.size(); ++d) {
        if (sets.size() > kMaxDeterministicStates) {
            m->symbols.clear();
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

// Builds an automaton; `cap` as in XsdContentNfa. NULL when memory runs out or the model is too
// large, which `*too_large` tells apart.
XsdContentModel* build_model(MorvaneXsd* schema, const XsdParticle* content, int64_t cap,
                             bool* too_large) noexcept {
    *too_large = false;
    auto* model = heap_new<XsdContentModel>();
    if (!model) return nullptr;
    try {
        XsdContentNfa nfa;
        nfa.schema = schema;
        nfa.cap = cap;
        nfa_build_occurrence(&nfa, content, 0, 1);
        ++t_model_builds;
        if (nfa.too_large) {
            heap_delete(model);
            *too_large = true;
            return nullptr;
        }
        model->states = nfa.next_state;
        const auto states = static_cast<std::size_t>(nfa.next_state);
        model->counted.assign(2, XsdCountedState{});
        model->counted.insert(model->counted.end(), nfa.counted.begin(), nfa.counted.end());
        // group the transitions by source state, keeping their order within a state
        model->first.assign(states + 1, 0);
        for (const XsdNfaTransition& t : nfa.transitions)
            ++model->first[static_cast<std::size_t>(t.from) + 1];
        for (std::size_t s = 0; s < states; ++s) model->first[s + 1] += model->first[s];
        Vector<uint32_t> fill(model->first.begin(), model->first.end() - 1);
        model->transitions.resize(nfa.transitions.size());
        for (const XsdNfaTransition& t : nfa.transitions)
            model->transitions[fill[static_cast<std::size_t>(t.from)]++] = t;
        // a model built for one match only is not worth the construction
        if (cap < 0) make_deterministic(model);
    } catch (const std::bad_alloc&) {
        heap_delete(model);
        return nullptr;
    }
    return model;
}

} // namespace

XsdContentModel* xsd_build_content_model(MorvaneXsd* schema, const XsdParticle* content) noexcept {
    if (!content) return nullptr;
    bool too_large = false;
    XsdContentModel* model = build_model(schema, content, -1, &too_large);
    // a model too large to keep is built for each match instead
    if (!model && !too_large) schema->out_of_memory = true;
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

int32_t xsd_match_content(MorvaneXsd* schema, const XsdComplexType* type,
                          const char* target_namespace, const std::string_view* names,
                          const char* const* namespaces, std::size_t count,
                          XsdMatchScratch* scratch) noexcept {
    if (!type || !type->content) return -1;
    const XsdParticle* content = type->content;
    if (is_top_level_all(content)) {
        // each member as often as its bounds allow, in any order, and nothing else
        for (const XsdParticle* m = content->children; m; m = m->next) {
            int64_t n = 0;
            if (m->kind == XsdParticleKind::element && m->name)
                for (std::size_t i = 0; i < count; ++i) n += same(m->name, names[i]);
            if (n < m->min_occurs || (m->max_occurs != -1 && n > m->max_occurs)) return 0;
        }
        for (std::size_t i = 0; i < count; ++i) {
            bool member = false;
            for (const XsdParticle* m = content->children; m && !member; m = m->next)
                member = m->kind == XsdParticleKind::element && same(m->name, names[i]);
            if (!member) return 0;
        }
        return 1;
    }
    const XsdContentModel* model = type->model;
    XsdContentModel* own = nullptr;
    if (!model) {
        bool too_large = false;
        own = build_model(schema, content, static_cast<int64_t>(count), &too_large);
        if (!own) return 0;
        model = own;
    }
    struct Release {
        XsdContentModel* m;
        ~Release() { heap_delete(m); }
    } release{own};
    const bool substitutions = xsd_has_substitution_groups(schema);
    if (!model->symbols.empty() && !substitutions) {
        // one table step per child
        const std::size_t width = model->symbols.size();
        std::size_t d = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t j = scratch->symbol_of(model, names[i]);
            if (j == width) return 0;
            const int32_t next = model->table[d * width + j];
            if (next < 0) return 0;
            d = static_cast<std::size_t>(next);
        }
        return model->accepting[d];
    }
    try {
        XsdMatchScratch& sim = *scratch;
        sim.start(model);
        sim.add(sim.current, 0, 0);
        sim.close(sim.current);
        for (std::size_t i = 0; i < count; ++i) {
            const char* uri = namespaces ? namespaces[i] : nullptr;
            ++sim.generation;
            sim.next.clear();
            for (const XsdMatchConfig& c : sim.current) {
                const auto s = static_cast<std::size_t>(c.state);
                for (uint32_t t = model->first[s]; t < model->first[s + 1]; ++t) {
                    const XsdNfaTransition& tr = model->transitions[t];
                    if (tr.kind == XsdEdge::epsilon || tr.kind == XsdEdge::count_exit) continue;
                    const XsdParticle* p = tr.particle;
                    const bool takes =
                        p->kind == XsdParticleKind::wildcard
                            ? xsd_wildcard_admits(p->wildcard_constraint,
                                                  p->wildcard_target_namespace
                                                      ? p->wildcard_target_namespace
                                                      : target_namespace,
                                                  uri)
                            : element_accepts(schema, p, tr.label, names[i], substitutions);
                    if (!takes) continue;
                    if (tr.kind == XsdEdge::labelled) {
                        sim.add(sim.next, tr.to, 0);
                    } else if (tr.kind == XsdEdge::count_enter) {
                        sim.add(sim.next, tr.to, 1);
                    } else {
                        const XsdCountedState& bounds = model->counted[s];
                        if (bounds.max == -1) {
                            // past the minimum the exact count no longer matters
                            const int32_t cap = bounds.min > 1 ? bounds.min : 1;
                            sim.add(sim.next, tr.to, c.count >= cap ? cap : c.count + 1);
                        } else if (c.count < bounds.max) {
                            sim.add(sim.next, tr.to, c.count + 1);
                        }
                    }
                }
            }
            sim.close(sim.next);
            if (sim.next.empty()) return 0;
            sim.current.swap(sim.next);
        }
        for (const XsdMatchConfig& c : sim.current)
            if (c.state == 1) return 1;
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

} // namespace morvane::validate

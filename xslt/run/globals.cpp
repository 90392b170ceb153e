// Global variables and parameters: each is bound after the globals it refers to, whatever their
// order of declaration, and a circular definition fails the run with XTDE0640. The references are
// read from the declaration itself: its expressions, the attribute value templates of its
// content, names bound inside it (local variables, for/let/some/every) left out.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "xpath/api/compiled.h"
#include "xpath/syntax/ast.h"
#include "xslt/compile/patterns.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

namespace {

using xpath::AstKind;
using xpath::XpathAstNode;

struct Names {
    Vector<std::string_view> referred; // names after "$", as written
    Vector<std::string_view> bound;    // names the declaration binds itself
};

bool name_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// The names a binding operator's string holds: separated by spaces or 0x01, "$" dropped.
void add_bound_names(const char* text, Names* names) {
    if (!text) return;
    const std::string_view t(text);
    std::size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\x01' || t[i] == '$')) ++i;
        const std::size_t start = i;
        while (i < t.size() && t[i] != ' ' && t[i] != '\x01') ++i;
        if (i > start) names->bound.push_back(t.substr(start, i - start));
    }
}

void walk_tree(const XpathAstNode* n, Names* names) {
    if (!n) return;
    if (n->kind == AstKind::variable && n->string) {
        std::string_view name(n->string);
        if (!name.empty() && name.front() == '$') name.remove_prefix(1);
        names->referred.push_back(name);
    } else if (n->kind == AstKind::op) {
        switch (xpath::ast_op(n)) {
        case xpath::Op::for_:
        case xpath::Op::let:
        case xpath::Op::quantified_binding:
        case xpath::Op::inline_function:
        case xpath::Op::typeswitch:
            add_bound_names(n->string, names);
            break;
        default:
            break;
        }
    }
    for (uint64_t i = 0; i < n->count; ++i) walk_tree(n->children[i], names);
}

void walk_expression(const MorvaneXpathCompiled* e, Names* names) {
    if (e) walk_tree(e->tree, names);
}

// The "$name" references inside the braces of an attribute value template; quoted text in the
// expressions and doubled braces outside them are skipped.
void walk_template(const char* text, Names* names) {
    if (!text || !std::strchr(text, '{')) return;
    const std::string_view t(text);
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (depth == 0) {
            if (c == '{' && i + 1 < t.size() && t[i + 1] == '{')
                ++i;
            else if (c == '{')
                depth = 1;
            continue;
        }
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            --depth;
        } else if (c == '$') {
            std::size_t end = i + 1;
            while (end < t.size() && name_char(t[end])) ++end;
            if (end > i + 1) names->referred.push_back(t.substr(i + 1, end - i - 1));
            i = end - 1;
        }
    }
}

void walk_patterns(const MatchPattern* p, Names* names) {
    for (; p; p = p->next) walk_expression(p->compiled, names);
}

void walk_instructions(const XsltInstruction* first, Names* names, int depth) {
    if (depth > 512) return; // compiled bodies are bounded far below this
    for (const XsltInstruction* i = first; i; i = i->next) {
        if (i->type == InstructionType::variable && i->name) names->bound.push_back(i->name);
        for (const MorvaneXpathCompiled* e : {i->test, i->select, i->number_value, i->number_count,
                                              i->number_from, i->group_key, i->context_item})
            walk_expression(e, names);
        for (const SortKey* k = i->sort_keys; k; k = k->next) {
            walk_expression(k->select, names);
            for (const char* t : {k->order_avt, k->data_type_avt, k->case_order_avt})
                walk_template(t, names);
        }
        walk_patterns(i->group_starting_with, names);
        walk_patterns(i->group_ending_with, names);
        walk_patterns(i->count_pattern, names);
        walk_patterns(i->from_pattern, names);
        for (const LiteralAttribute* a = i->attributes; a; a = a->next)
            walk_template(a->value, names);
        for (const char* t : {i->name, i->namespace_uri, i->number_format, i->select_attribute})
            walk_template(t, names);
        walk_instructions(i->body, names, depth + 1);
        walk_instructions(i->catch_handler, names, depth + 1);
    }
}

bool contains(const Vector<std::string_view>& list, std::string_view name) noexcept {
    for (std::string_view n : list)
        if (n == name) return true;
    return false;
}

struct Global {
    const XsltInstruction* ins;
    Vector<uint64_t> needs; // the globals it refers to
    uint8_t state = 0;      // 0 not yet, 1 being bound, 2 bound
};

class GlobalBinder {
public:
    GlobalBinder(XsltRun* run, MorvaneNode* context) : run_(run), context_(context) {}

    // Every global not given by the caller, in declaration order, the one declared last for a
    // name standing for the others (as its binding would hide theirs).
    bool collect(const Vector<char*>& caller_names) {
        for (const XsltInstruction* g = run_->stylesheet->globals; g; g = g->next) {
            if (g->type != InstructionType::variable || !g->name) continue;
            bool given = false;
            for (const char* n : caller_names) given = given || std::strcmp(n, g->name) == 0;
            if (given) continue; // the caller's value stands for it
            const uint64_t at = find(g->name);
            if (at != kNone) {
                globals_[at].ins = g; // a later declaration of the name wins
                continue;
            }
            globals_.push_back(Global{g, {}, 0});
        }
        for (Global& g : globals_) {
            Names names;
            walk_expression(g.ins->select, &names);
            walk_expression(g.ins->param_default(), &names);
            walk_instructions(g.ins->body, &names, 0);
            for (std::string_view name : names.referred) {
                if (contains(names.bound, name)) continue;
                const uint64_t at = find(name);
                if (at != kNone && !contains_index(g.needs, at)) g.needs.push_back(at);
            }
        }
        return true;
    }

    void bind_all() {
        for (uint64_t i = 0; i < globals_.size() && !run_->failed; ++i) bind(i);
    }

private:
    static constexpr uint64_t kNone = ~uint64_t{0};

    uint64_t find(std::string_view name) const noexcept {
        for (uint64_t i = 0; i < globals_.size(); ++i)
            if (name == globals_[i].ins->name) return i;
        return kNone;
    }

    static bool contains_index(const Vector<uint64_t>& list, uint64_t at) noexcept {
        for (uint64_t i : list)
            if (i == at) return true;
        return false;
    }

    // Binds the global after what it needs; the chain of globals being bound is the path a
    // cycle is reported from.
    void bind(uint64_t at) {
        Global& g = globals_[at];
        if (g.state == 2 || run_->failed) return;
        if (g.state == 1) {
            fail_cycle(at);
            return;
        }
        g.state = 1;
        chain_.push_back(at);
        for (uint64_t i = 0; i < globals_[at].needs.size() && !run_->failed; ++i)
            bind(globals_[at].needs[i]);
        chain_.pop_back();
        if (run_->failed) return;
        const XsltInstruction* ins = globals_[at].ins;
        const MorvaneXpathNsSet* saved = run_->current_namespaces;
        run_->current_namespaces = ins->namespaces;
        exec_variable(run_, ins, context_);
        run_->current_namespaces = saved;
        run_->frame_base = run_->bindings.size();
        globals_[at].state = 2;
    }

    void fail_cycle(uint64_t at) {
        String names;
        uint64_t from = 0;
        while (from < chain_.size() && chain_[from] != at) ++from;
        // the names of the cycle in declaration order
        Vector<uint64_t> cycle(chain_.begin() + static_cast<std::ptrdiff_t>(from), chain_.end());
        std::sort(cycle.begin(), cycle.end());
        for (uint64_t i : cycle) {
            if (!names.empty()) names.append(", ");
            names.push_back('$');
            names.append(globals_[i].ins->name);
        }
        run_fail(run_, "XTDE0640: circular definition of global variables: %s", names.c_str());
    }

    XsltRun* run_;
    MorvaneNode* context_;
    Vector<Global> globals_;
    Vector<uint64_t> chain_;
};

} // namespace

void bind_globals(XsltRun* run, MorvaneNode* context) noexcept {
    try {
        GlobalBinder binder(run, context);
        binder.collect(run->param_names);
        binder.bind_all();
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory binding the global variables");
    }
    run->frame_base = run->bindings.size();
}

} // namespace morvane::xslt

// One run of a compiled query: the context, the private function table of a query that
// declares functions, the prolog's namespaces and variables (external ones from the caller's
// value texts), the plain expression or the FLWOR, and the wrapper.
#include "xquery/eval/run.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <cstring>

#include "core/dom/document.h"
#include "xpath/eval/function_items.h"
#include "xpath/eval/invariants.h"
#include "xpath/eval/sequences.h"
#include "xpath/functions/function_table.h"
#include "xpath/values/convert.h"

namespace morvane::xquery {

using namespace morvane::xpath;

Value make_value(NodeSet* set) {
    if (!set) throw std::bad_alloc();
    return Value(
        set, [](NodeSet* s) { nodeset_free(s); }, HeapAllocator<NodeSet>());
}

bool Bindings::bind(const char* name, NodeSet* borrowed) noexcept {
    try {
        undo_.reserve(undo_.size() + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    Undo u{};
    u.variable = xpath_variable_set_find(set_, name);
    if (u.variable) {
        u.saved = u.variable->value;
    } else {
        u.variable = xpath_variable_set_put(set_, name, ValueType::nodeset);
        if (!u.variable) return false;
        u.created = true;
    }
    u.variable->value.type = ValueType::nodeset;
    u.variable->value.nodes = borrowed;
    u.variable->stamp = xpath_value_stamp_new();
    undo_.push_back(u);
    return true;
}

void Bindings::undo(size_t mark) noexcept {
    while (undo_.size() > mark) {
        Undo& u = undo_.back();
        if (u.created) {
            u.variable->value.type = ValueType::none; // borrowed: not the set's to free
            u.variable->value.nodes = nullptr;
            xpath_variable_set_remove(set_, u.variable->name);
        } else {
            u.variable->value = u.saved;
            u.variable->stamp = xpath_value_stamp_new();
        }
        undo_.pop_back();
    }
}

namespace {

// A sequence holding the value of `r` (taken); NULL without memory.
NodeSet* sequence_of(const XpathContext* ctx, Result* r) noexcept {
    NodeSet* s = sequence_new();
    const bool ok = s && sequence_append_result(ctx, s, r);
    xpath_result_free(r);
    if (!ok) {
        nodeset_free(s);
        return nullptr;
    }
    return s;
}

// The declarations of one function name: the function item text (the entry's binding) of each
// arity, the first declaration of an arity winning.
struct DeclaredFunction {
    const char* name = nullptr;
    Vector<std::pair<uint64_t, const char*>> arities;
    MorvaneXpathVariableSet* globals = nullptr; // what a body sees besides its parameters
};

// The run's state that outlives single evaluations.
struct Run {
    XpathContext ctx{};
    MorvaneXpathVariableSet* variables = nullptr;
    MorvaneXpathNsSet* namespaces = nullptr;
    Vector<String> function_keys;                // the declared functions' item texts
    Vector<DeclaredFunction> declared_functions; // by name: the function table entries' bindings
    Vector<NodeSet*> prolog_values;
    std::unique_ptr<Bindings> bindings;
    // the prolog's variables alone, for the bodies of declared functions
    MorvaneXpathVariableSet* globals = nullptr;
    std::unique_ptr<Bindings> global_bindings;

    ~Run() {
        bindings.reset();
        global_bindings.reset();
        for (NodeSet* s : prolog_values) nodeset_free(s);
        variable_set_free(variables);
        variable_set_free(globals);
        ns_set_free(namespaces);
        xpath_context_release(&ctx);
    }
};

// The private table of a query declaring functions: the built-ins and its declarations only.
bool install_functions(Run& run, const MorvaneXquery& q) {
    bool any = !q.nested.empty();
    for (const PrologDecl& d : q.prolog) any = any || d.kind == DeclKind::function;
    if (!any) return true;
    FunctionTable* table = heap_new<FunctionTable>();
    if (!table) return false;
    function_table_add_builtins(table);
    if (run.ctx.functions && !run.ctx.table_is_documents) function_table_free(run.ctx.functions);
    run.ctx.functions = table;
    run.ctx.table_is_documents = 0; // the context frees it
    // reserved whole, so the texts and records the entries point to never move
    run.function_keys.reserve(q.prolog.size());
    run.declared_functions.reserve(q.prolog.size());
    for (const PrologDecl& d : q.prolog) {
        if (d.kind != DeclKind::function || !d.name || !d.function_item) continue;
        String key;
        if (!function_item_text(d.function_item.tree, key)) return false;
        run.function_keys.push_back(std::move(key));
        DeclaredFunction* f = nullptr;
        for (DeclaredFunction& g : run.declared_functions)
            if (std::strcmp(g.name, d.name.text) == 0) f = &g;
        if (!f) {
            run.declared_functions.emplace_back();
            f = &run.declared_functions.back();
            f->name = d.name.text;
            f->globals = run.globals;
        }
        bool known = false;
        for (const auto& a : f->arities) known = known || a.first == d.arity;
        if (!known) f->arities.emplace_back(d.arity, run.function_keys.back().data());
    }
    if (!q.nested.empty()) {
        function_table_put(table, kNestedFlworFunction, xquery_run_nested_flwor, 1, 1);
        FunctionEntry* entry = function_table_find(table, kNestedFlworFunction);
        if (!entry || entry->callback != xquery_run_nested_flwor) return false;
        entry->binding = const_cast<MorvaneXquery*>(&q);
    }
    // one entry per name, taking every declared arity
    for (DeclaredFunction& f : run.declared_functions) {
        uint64_t least = UINT64_MAX, most = 0;
        for (const auto& a : f.arities) {
            least = std::min(least, a.first);
            most = std::max(most, a.first);
        }
        function_table_put(table, f.name, xquery_call_declared_function,
                           static_cast<int32_t>(least), static_cast<int32_t>(most));
        FunctionEntry* entry = function_table_find(table, f.name);
        if (!entry || entry->callback != xquery_call_declared_function) return false;
        entry->binding = &f;
    }
    return true;
}

// The value of an external variable: the first value text given under its name, else its
// default. NULL with the message in the context.
Result* external_value(Run& run, const PrologDecl& d, const MorvaneXquery& q,
                       const char* const* names, const char* const* values, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        if (!names[i] || std::strcmp(names[i], d.name.text) != 0) continue;
        const char* text = values[i] ? values[i] : "";
        Expr value = xquery_compile_expression(text, text + std::strlen(text), &q);
        if (!value)
            return xpath_fail(&run.ctx, "value of external variable $%s does not compile",
                              d.name.text);
        return xpath_eval_node(&run.ctx, value.tree);
    }
    if (d.expression) return xpath_eval_node(&run.ctx, d.expression.tree);
    return xpath_fail(&run.ctx, "unbound external variable $%s", d.name.text);
}

// Whether `tree` refers to a variable named `name` anywhere (a local binding of the same name
// counts too: the caller only orders evaluations by it).
bool refers_to(const XpathAstNode* tree, const char* name) {
    Vector<const XpathAstNode*> stack;
    if (tree) stack.push_back(tree);
    while (!stack.empty()) {
        const XpathAstNode* n = stack.back();
        stack.pop_back();
        if (n->kind == AstKind::variable && n->string && std::strcmp(n->string, name) == 0)
            return true;
        for (uint64_t i = 0; i < n->count; ++i)
            if (n->children[i]) stack.push_back(n->children[i]);
    }
    return false;
}

Result* variable_value(Run& run, const PrologDecl& d, const MorvaneXquery& q,
                       const char* const* names, const char* const* values, uint64_t count) {
    return d.external ? external_value(run, d, q, names, values, count)
                      : xpath_eval_node(&run.ctx, d.expression.tree);
}

// Binds prolog variable `i`, after the variables declared later that its initializer refers
// to (a declaration may use a variable declared after it). `state` is 0 before, 1 while and 2
// after a variable is bound; a variable met again while it is being bound is left to fail as
// an unknown variable. false with the message in the context.
bool enter_variable(Run& run, const MorvaneXquery& q, size_t i, Vector<int>& state,
                    const char* const* names, const char* const* values, uint64_t count,
                    int depth) {
    const PrologDecl& d = q.prolog[i];
    state[i] = 1;
    const XpathAstNode* init = d.expression ? d.expression.tree : nullptr;
    for (size_t k = 0; k < q.prolog.size() && init; ++k) {
        const PrologDecl& other = q.prolog[k];
        // a variable naming itself is not in scope there (XPST0008); a circle through others is
        if (k != i && other.kind == DeclKind::variable && state[k] == 1 &&
            refers_to(init, other.name.text)) {
            xpath_fail(&run.ctx, "XQDY0054: circular definition of $%s", other.name.text);
            return false;
        }
    }
    for (size_t k = i + 1; k < q.prolog.size() && init && depth < 256; ++k) {
        const PrologDecl& later = q.prolog[k];
        if (later.kind != DeclKind::variable || state[k] != 0 || !refers_to(init, later.name.text))
            continue;
        if (!enter_variable(run, q, k, state, names, values, count, depth + 1)) return false;
    }
    Result* r = variable_value(run, d, q, names, values, count);
    if (!r) return false;
    NodeSet* s = sequence_of(&run.ctx, r);
    if (!s) throw std::bad_alloc();
    try {
        run.prolog_values.push_back(s); // the list frees the value from here on
    } catch (const std::bad_alloc&) {
        nodeset_free(s);
        throw;
    }
    if (!run.bindings->bind(d.name.text, s) || !run.global_bindings->bind(d.name.text, s))
        throw std::bad_alloc();
    state[i] = 2;
    return true;
}

bool enter_prolog(Run& run, const MorvaneXquery& q, const char* const* names,
                  const char* const* values, uint64_t count) {
    for (const auto& [prefix, uri] : q.element_namespaces)
        if (ns_set_add(run.namespaces, prefix.text, uri.text) != 0) throw std::bad_alloc();
    Vector<int> state(q.prolog.size(), 0);
    for (size_t i = 0; i < q.prolog.size(); ++i) {
        const PrologDecl& d = q.prolog[i];
        switch (d.kind) {
        case DeclKind::namespace_decl: {
            PrologNamespacePair pair{heap_strdup(d.name.text), heap_strdup(d.uri.text)};
            if (!pair.prefix || !pair.uri) {
                heap_free(pair.prefix);
                heap_free(pair.uri);
                throw std::bad_alloc();
            }
            try {
                run.ctx.prolog_namespaces.push_back(pair);
            } catch (const std::bad_alloc&) {
                heap_free(pair.prefix);
                heap_free(pair.uri);
                throw;
            }
            // name tests and function prefixes read the context's namespace set
            if (d.uri.text[0] && ns_set_add(run.namespaces, d.name.text, d.uri.text) != 0)
                throw std::bad_alloc();
            break;
        }
        case DeclKind::default_element_namespace:
            run.ctx.default_element_namespace = d.uri.text;
            break;
        case DeclKind::variable:
            if (state[i] == 0 && !enter_variable(run, q, i, state, names, values, count, 0))
                return false;
            break;
        case DeclKind::function:
        case DeclKind::ignored:
            break;
        }
    }
    return true;
}

void record_failure(MorvaneDocument* doc, const XpathContext& ctx) noexcept {
    const char* message = ctx.message[0] ? ctx.message : "XQuery evaluation failed";
    // the engine's messages for names nothing declares get their codes in front
    char coded[sizeof doc->last_error];
    static constexpr struct {
        std::string_view start;
        const char* code;
    } kCodes[] = {{"Undefined variable: ", "XPST0008"}, {"Unknown function: ", "XPST0017"}};
    for (const auto& k : kCodes) {
        if (std::string_view(message).substr(0, k.start.size()) != k.start) continue;
        std::snprintf(coded, sizeof coded, "%s: %s", k.code, message);
        message = coded;
        break;
    }
    std::size_t n = std::strlen(message);
    if (n > sizeof doc->last_error - 1) n = sizeof doc->last_error - 1;
    std::memcpy(doc->last_error, message, n);
    doc->last_error[n] = '\0';
}

} // namespace

Result* xquery_run(const MorvaneXquery* query, MorvaneDocument* doc, MorvaneNode* node,
                   const char* const* names, const char* const* values, uint64_t count) noexcept {
    if (!query || !doc) return nullptr;
    void* start = node        ? static_cast<void*>(node)
                  : doc->root ? static_cast<void*>(doc->root)
                              : static_cast<void*>(xpath_document_node(doc));
    if (!start) return nullptr;
    Result* result = nullptr;
    {
        // the lookups of the variables' sets compared with = and != are kept for the whole run
        // (the paths are not: a declared function may make new nodes at each call)
        InvariantPaths lookups(false);
        Run run;
        xpath_context_init(&run.ctx, doc, start);
        run.ctx.xpath2_semantics = 1;
        run.ctx.invariants = &lookups;
        try {
            run.variables = variable_set_new();
            run.globals = variable_set_new();
            run.namespaces = ns_set_new();
            if (!run.variables || !run.globals || !run.namespaces) throw std::bad_alloc();
            run.ctx.variables = run.variables;
            run.ctx.namespaces = run.namespaces;
            run.bindings = std::make_unique<Bindings>(run.variables);
            run.global_bindings = std::make_unique<Bindings>(run.globals);
            if (!install_functions(run, *query)) throw std::bad_alloc();
            if (enter_prolog(run, *query, names, values, count)) {
                result = query->clauses.empty()
                             ? xpath_eval_node(&run.ctx, query->return_expression.tree)
                             : flwor_evaluate(&run.ctx, *query);
                if (result && query->wrapper_name)
                    result = xquery_wrap_result(&run.ctx, result, query->wrapper_name.text);
                // a number that is no exact integer reads in the XSD canonical form, whose
                // digits give back the same double
                if (result && result->type == ResultType::number && !result->exact_integer_flag)
                    result->typed_format = 1;
                // the documents the result's nodes live in go with it; the others are freed
                // with the run
                if (result) result = xpath_context_hand_over(&run.ctx, result);
            }
        } catch (const std::bad_alloc&) {
            xpath_result_free(result);
            result = nullptr;
            xpath_fail(&run.ctx, "Out of memory running the query");
        }
        if (!result) record_failure(doc, run.ctx);
    }
    return result;
}

Result* xquery_call_declared_function(XpathContext* ctx, XpathAstNode* const* args,
                                      uint64_t n) noexcept {
    const auto* f = static_cast<const DeclaredFunction*>(ctx->binding);
    if (!f) return xpath_fail(ctx, "a declared function was called without its binding");
    const char* key = nullptr;
    for (const auto& a : f->arities)
        if (a.first == n) key = a.second;
    if (!key)
        return xpath_fail(ctx, "XPST0017: no function %s with %llu arguments is declared", f->name,
                          static_cast<unsigned long long>(n));
    Vector<Result*> values;
    try {
        values.reserve(n);
    } catch (const std::bad_alloc&) {
        return xpath_fail(ctx, "Out of memory calling a declared function");
    }
    Result* r = nullptr;
    bool ok = true;
    for (uint64_t i = 0; i < n && ok; ++i) {
        Result* v = xpath_eval_node(ctx, args[i]);
        if (v)
            values.push_back(v);
        else
            ok = false;
    }
    if (ok) {
        // XQuery 3.1 section 5.18: the body sees its parameters and the prolog's variables,
        // never the caller's local ones
        MorvaneXpathVariableSet* caller = ctx->variables;
        if (f->globals) ctx->variables = f->globals;
        r = xpath_call_function_values(ctx, key, values.data(), values.size());
        ctx->variables = caller;
    }
    for (Result* v : values) xpath_result_free(v);
    return r;
}

Result* xquery_run_nested_flwor(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    const auto* q = static_cast<const MorvaneXquery*>(ctx->binding);
    const XpathAstNode* number = n == 1 ? args[0] : nullptr;
    if (!q || !number || number->kind != AstKind::number || !(number->number >= 0) ||
        number->number >= static_cast<double>(q->nested.size()))
        return xpath_fail(ctx, "XPST0017: unknown function %s", kNestedFlworFunction);
    const MorvaneXquery& flwor = *q->nested[static_cast<size_t>(number->number)];
    try {
        return flwor_evaluate(ctx, flwor);
    } catch (const std::bad_alloc&) {
        return xpath_fail(ctx, "Out of memory running a FLWOR expression");
    }
}

} // namespace morvane::xquery

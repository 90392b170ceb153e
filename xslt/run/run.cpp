// The transformation run: the instruction loop, the binding stack behind XSLT variables, the
// evaluation of XSLT expressions, the stack guard against runaway recursion, and the creation,
// second attempt and release of a run.
#include "xslt/run/run.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/dom/document.h"
#include "parse/dtd/dtd.h"
#include "xpath/api/compiled.h"
#include "xpath/api/evaluate.h"
#include "xpath/eval/context.h"
#include "xpath/functions/function_table.h"
#include "xpath/values/convert.h"
#include "xslt/instructions/instructions.h"

namespace morvane::xslt {

namespace {

// The address of a local of the calling frame: where the stack stands now.
[[gnu::noinline]] uintptr_t stack_here() noexcept {
    volatile char marker = 0;
    return reinterpret_cast<uintptr_t>(&marker);
}

// What the run may use of the stack from here: three quarters of the thread's stack, and never
// more than what is left below this point less a margin for the engine's own frames.
void stack_limits(XsltRun* run) noexcept {
    run->stack_start = stack_here();
    run->stack_budget = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && low && size) {
        const uintptr_t bottom = reinterpret_cast<uintptr_t>(low);
        const uintptr_t left = run->stack_start > bottom ? run->stack_start - bottom : 0;
        constexpr uintptr_t kMargin = 256 * 1024;
        uintptr_t budget = size / 4 * 3;
        if (left < kMargin) {
            budget = 1;
        } else if (budget > left - kMargin) {
            budget = left - kMargin;
        }
        run->stack_budget = budget;
    }
    pthread_attr_destroy(&attr);
}

// A node-set whose records the set owns, as a variable's value must be (the records of an
// evaluated set may belong to another set that goes first).
xpath::NodeSet* owned_set(xpath::NodeSet* set) noexcept {
    if (!set) return xpath::nodeset_new();
    if (set->owns_attributes && set->owns_namespaces && set->owns_items) return set;
    xpath::NodeSet* own = xpath::nodeset_new(set->count);
    if (!own) {
        xpath::nodeset_free(set);
        return nullptr;
    }
    own->owns_attributes = own->owns_namespaces = own->owns_items = 1;
    own->sequence = set->sequence;
    const bool ok = xpath::nodeset_take_all(own, set);
    xpath::nodeset_free(set);
    if (!ok) {
        xpath::nodeset_free(own);
        return nullptr;
    }
    return own;
}

// Takes a variable out of the set's array without freeing it.
xpath::XpathVariable* detach_variable(MorvaneXpathVariableSet* set, const char* name,
                                      uint64_t* index) noexcept {
    for (uint64_t i = 0; i < set->count; ++i) {
        xpath::XpathVariable* v = set->variables[i];
        if (std::strcmp(v->name, name) != 0) continue;
        std::memmove(set->variables + i, set->variables + i + 1,
                     (set->count - i - 1) * sizeof(xpath::XpathVariable*));
        --set->count;
        *index = i;
        return v;
    }
    return nullptr;
}

// Puts a detached variable back where it stood. Its slot was free when it left and arrays never
// shrink, so there is room.
void reattach_variable(MorvaneXpathVariableSet* set, xpath::XpathVariable* v,
                       uint64_t index) noexcept {
    if (index > set->count) index = set->count;
    std::memmove(set->variables + index + 1, set->variables + index,
                 (set->count - index) * sizeof(xpath::XpathVariable*));
    set->variables[index] = v;
    ++set->count;
}

// Moves the value of a result into a new variable of the set; false when memory runs out.
bool put_value(MorvaneXpathVariableSet* set, const char* name, MorvaneXpathResult* r) noexcept {
    using xpath::ValueType;
    ValueType type = ValueType::string;
    if (r) {
        switch (r->type) {
        case xpath::ResultType::nodeset:
            type = ValueType::nodeset;
            break;
        case xpath::ResultType::boolean:
            type = ValueType::boolean;
            break;
        case xpath::ResultType::number:
            type = ValueType::number;
            break;
        default:
            break;
        }
    }
    xpath::NodeSet* nodes = nullptr;
    if (type == ValueType::nodeset) {
        nodes = owned_set(r->nodes);
        r->nodes = nullptr;
        if (!nodes) return false;
    }
    xpath::XpathVariable* v = xpath::xpath_variable_set_put(set, name, type);
    if (!v) {
        xpath::nodeset_free(nodes);
        return false;
    }
    switch (type) {
    case ValueType::nodeset:
        return xpath::xpath_variable_assign_nodeset(v, nodes);
    case ValueType::boolean:
        return xpath::xpath_variable_assign_boolean(v, r->boolean != 0);
    case ValueType::number:
        return xpath::xpath_variable_assign_number(v, r->number);
    default:
        break;
    }
    if (r && r->type == xpath::ResultType::string && r->string) {
        heap_free(v->value.string); // the value moves in: no copy
        v->value.string = r->string;
        r->string = nullptr;
        return true;
    }
    if (!r || r->type == xpath::ResultType::string) return true; // stays ""
    char* text = xpath::xpath_result_to_string(r);
    if (!text) return false;
    heap_free(v->value.string);
    v->value.string = text;
    return true;
}

bool name_in(const Vector<char*>& names, const char* name) noexcept {
    if (!name) return false;
    for (const char* n : names)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

// The unnamed-mode rule for the document node: the best import precedence, then the highest
// priority, then the last declared.
const TemplateRule* document_rule(XsltRun* run, MorvaneNode* doc_node) noexcept {
    const TemplateRule* best = nullptr;
    double best_priority = 0;
    for (const TemplateRule* r = run->stylesheet->templates; r; r = r->next) {
        if (r->mode || !r->patterns) continue;
        // one alternative at a time: each has its own priority
        for (const MatchPattern* p = r->patterns; p; p = p->next) {
            if (!pattern_alternative_matches(p, doc_node, run->source, r->namespaces, nullptr,
                                             nullptr))
                continue;
            if (!best || r->import_depth < best->import_depth ||
                (r->import_depth == best->import_depth && p->priority >= best_priority)) {
                best = r;
                best_priority = p->priority;
            }
        }
    }
    return best;
}

// Marks or unmarks the source as running this transformation; the cached function table is
// dropped both ways so that the XSLT functions come and go with the mark.
void mark_source(MorvaneDocument* source, void* run) noexcept {
    xpath::function_table_drop_document(source);
    source->running_transform = run;
}

} // namespace

void run_fail(XsltRun* run, const char* format, ...) noexcept {
    if (!run) return;
    if (!run->failed) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(run->error_message, sizeof run->error_message, format, args);
        va_end(args);
    }
    run->failed = 1;
}

bool run_stack_ok(XsltRun* run) noexcept {
    if (!run->stack_budget) return true;
    const uintptr_t here = stack_here();
    if (here >= run->stack_start || run->stack_start - here < run->stack_budget) return true;
    run_fail(run, "the transformation nests too deeply: the stack it used reached three "
                  "quarters of the thread's stack");
    return false;
}

bool run_push_binding(XsltRun* run, const char* name, MorvaneXpathResult* value) noexcept {
    xpath::ResultGuard guard(value);
    Binding b{nullptr, nullptr, 0};
    try {
        run->bindings.reserve(run->bindings.size() + 1);
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory binding $%s", name ? name : "");
        return false;
    }
    if (name && *name) {
        if (!run->variable_set) run->variable_set = xpath::variable_set_new();
        MorvaneXpathVariableSet* set = run->variable_set;
        if (!set) {
            run_fail(run, "out of memory binding $%s", name);
            return false;
        }
        b.name = name;
        b.outer = detach_variable(set, name, &b.outer_index);
        if (!put_value(set, name, value)) {
            xpath::xpath_variable_set_remove(set, name);
            if (b.outer) reattach_variable(set, b.outer, b.outer_index);
            run_fail(run, "out of memory binding $%s", name);
            return false;
        }
    }
    run->bindings.push_back(b);
    return true;
}

void run_pop_bindings(XsltRun* run, uint64_t mark) noexcept {
    MorvaneXpathVariableSet* set = run->variable_set;
    while (run->bindings.size() > mark) {
        const Binding b = run->bindings.back();
        run->bindings.pop_back();
        if (!b.name || !set) continue;
        xpath::xpath_variable_set_remove(set, b.name);
        if (b.outer) reattach_variable(set, b.outer, b.outer_index);
    }
}

int exec_variable(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    MorvaneXpathResult* value = nullptr;
    if (ins->select) {
        value = xslt_eval(run, ins->select, node);
        if (!value) return -1;
    } else {
        value = xpath::xpath_result_string_copy("");
        if (!value) {
            run_fail(run, "out of memory binding $%s", ins->name ? ins->name : "");
            return -1;
        }
    }
    return run_push_binding(run, ins->name, value) ? 0 : -1;
}

MorvaneXpathResult* xslt_eval(XsltRun* run, const MorvaneXpathCompiled* expr,
                              MorvaneNode* node) noexcept {
    if (!run || !expr) return nullptr;
    MorvaneNode* saved = run->current_node;
    run->current_node = node;
    MorvaneXpathVariableSet* vars =
        run->variable_set && run->variable_set->count ? run->variable_set : nullptr;
    MorvaneXpathResult* r =
        xpath::xpath_eval_compiled_at(expr, run->source, node, run->current_namespaces, vars,
                                      run->context_position, run->context_size);
    run->current_node = saved;
    if (!r && !run->failed) {
        const char* why = run->source ? run->source->last_error : "";
        run_fail(run, "XPath evaluation returned no result%s%.*s%s%s", expr->text ? ": " : "",
                 expr->text ? static_cast<int>(expr->length) : 0, expr->text ? expr->text : "",
                 why[0] ? ": " : "", why);
    }
    return r;
}

int run_instructions(XsltRun* run, const XsltInstruction* first, MorvaneNode* node) noexcept {
    if (run->terminated || run->failed) return -1;
    if (!run_stack_ok(run)) return -1;
    const uint64_t mark = run->bindings.size();
    int result = 0;
    for (const XsltInstruction* ins = first; ins; ins = ins->next) {
        if (run->function_result_set || run->iteration_signal) break;
        if (run->failed) {
            result = -1;
            break;
        }
        if (run->direct_string_abandoned) {
            result = 1; // the run starts again in tree mode
            break;
        }
        if (ins->type == InstructionType::variable && ins->is_param) continue;
        const MorvaneXpathNsSet* saved = run->current_namespaces;
        run->current_namespaces = ins->namespaces;
        const auto type = static_cast<int32_t>(ins->type);
        int value = 0;
        if (ins->type == InstructionType::variable)
            value = exec_variable(run, ins, node);
        else if (type >= 0 && type < kInstructionTypeCount && kXsltHandlers[type])
            value = kXsltHandlers[type](run, ins, node);
        run->current_namespaces = saved;
        if (value != 0) {
            result = value;
            break;
        }
    }
    run_pop_bindings(run, mark);
    return result;
}

XsltRun* xslt_run_create(const Stylesheet* stylesheet, MorvaneDocument* stylesheet_document,
                         MorvaneDocument* source, bool direct, const MorvaneXsltParam* params,
                         uint64_t count) noexcept {
    if (!stylesheet || !source) return nullptr;
    auto* run = heap_new<XsltRun>();
    if (!run) return nullptr;
    run->stylesheet = stylesheet;
    run->stylesheet_document = stylesheet_document;
    run->source = source;
    run->result = document_new(65536);
    if (!run->result) {
        xslt_run_free(run);
        return nullptr;
    }
    if (direct && stylesheet->direct_string_ok == 1) {
        run->string_writer = output_buffer_new(0);
        run->direct_string = run->string_writer ? 1 : 0;
    }
    stack_limits(run);

    void* previous_mark = source->running_transform;
    mark_source(source, run);
    // DTD defaults go into the source; whatever indexed it before must not answer without them
    if (source->dtd) {
        if (dtd::dtd_apply_attribute_defaults(source, source->dtd) != Status::ok)
            run_fail(run, "the source's DTD attribute defaults could not be added");
        document_mark_changed(source);
    }
    MorvaneNode* context = xpath::xpath_document_node(source);
    if (!context) run_fail(run, "out of memory making the source's document node");

    bool parameters_ok = !run->failed;
    if (parameters_ok && count > 0 && !params) parameters_ok = false;
    for (uint64_t i = 0; parameters_ok && i < count; ++i) {
        const MorvaneXsltParam& p = params[i];
        if (!p.name || !*p.name || !p.expression) {
            parameters_ok = false;
            break;
        }
        char* name = heap_strdup(p.name);
        try {
            if (!name) throw std::bad_alloc();
            run->param_names.push_back(name);
        } catch (const std::bad_alloc&) {
            heap_free(name);
            parameters_ok = false;
            break;
        }
        MorvaneXpathCompiled* compiled = morvane_xpath_compile(p.expression);
        if (!compiled) {
            parameters_ok = false;
            break;
        }
        MorvaneXpathResult* value = xslt_eval(run, compiled, context);
        morvane_xpath_compiled_free(compiled);
        if (!value || !run_push_binding(run, name, value)) {
            parameters_ok = false;
            break;
        }
        run->frame_base = run->bindings.size();
    }
    if (!parameters_ok) {
        mark_source(source, previous_mark);
        xslt_run_free(run);
        return nullptr;
    }

    for (const XsltInstruction* g = stylesheet->globals; g && !run->failed; g = g->next) {
        if (g->type != InstructionType::variable) continue;
        if (name_in(run->param_names, g->name)) continue; // the caller's value stands for it
        const MorvaneXpathNsSet* saved = run->current_namespaces;
        run->current_namespaces = g->namespaces;
        exec_variable(run, g, context);
        run->current_namespaces = saved;
        run->frame_base = run->bindings.size();
    }
    run->frame_base = run->bindings.size();

    if (!run->terminated && !run->failed) {
        if (const TemplateRule* rule = document_rule(run, context)) {
            const TemplateRule* saved = run->current_template;
            run->current_template = rule;
            run_instructions(run, rule->body, context);
            run->current_template = saved;
        }
    }
    mark_source(source, previous_mark);
    return run;
}

XsltRun* xslt_run_start(const Stylesheet* stylesheet, MorvaneDocument* stylesheet_document,
                        MorvaneDocument* source, const MorvaneXsltParam* params,
                        uint64_t count) noexcept {
    XsltRun* run = xslt_run_create(stylesheet, stylesheet_document, source, true, params, count);
    if (run && run->direct_string && run->direct_string_abandoned) {
        xslt_run_free(run);
        run = xslt_run_create(stylesheet, stylesheet_document, source, false, params, count);
    }
    return run;
}

void xslt_run_free(XsltRun* run) noexcept {
    if (!run) return;
    output_buffer_free(run->string_writer);
    for (AvtCacheEntry* e = run->avt_cache; e;) {
        AvtCacheEntry* next = e->next;
        morvane_xpath_compiled_free(e->compiled);
        heap_free(e);
        e = next;
    }
    xpath::xpath_result_free(run->function_result);
    run_pop_bindings(run, 0);
    xpath::variable_set_free(run->variable_set);
    for (char* n : run->param_names) heap_free(n);
    for (PendingTop* p = run->pending_top; p;) {
        PendingTop* next = p->next;
        heap_free(p);
        p = next;
    }
    heap_free(run->text_buffer);
    for (MorvaneDocument* d : run->temporary_documents) document_free(d);
    if (run->result) document_free(run->result);
    heap_delete(run);
}

} // namespace morvane::xslt

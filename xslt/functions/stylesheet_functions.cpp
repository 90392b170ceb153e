// The stylesheet's own functions (EXSLT func:function): their table entries and their call from
// XPath, which runs the body with its parameters bound, out of sight of the caller's local
// variables, and returns what func:result gave.
#include "core/dom/document.h"
#include "xpath/functions/function_table.h"
#include "xpath/values/result.h"
#include "xslt/functions/functions.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

void function_table_fill_stylesheet_functions(xpath::FunctionTable* t, void* r) noexcept {
    auto* run = static_cast<XsltRun*>(r);
    if (!t || !run || !run->stylesheet || !run->stylesheet->functions) return;
    RunFunctions* f = run_functions(run);
    if (!f) return;
    if (!f->bindings_made) {
        // made once per run; the table of a document is rebuilt with the same bindings
        try {
            for (const StylesheetFunction* s = run->stylesheet->functions; s; s = s->next)
                f->function_bindings.push_back(StylesheetFunctionBinding{run, s});
        } catch (const std::bad_alloc&) {
            f->function_bindings.clear();
            return;
        }
        f->bindings_made = true;
    }
    uint64_t i = 0;
    for (const StylesheetFunction* s = run->stylesheet->functions; s; s = s->next, ++i) {
        if (!s->name || i >= f->function_bindings.size()) continue;
        xpath::function_table_put(t, s->name, stylesheet_function_call, 0, 8);
        if (xpath::FunctionEntry* e = xpath::function_table_find(t, s->name))
            if (e->callback == stylesheet_function_call) e->binding = &f->function_bindings[i];
    }
}

namespace {

struct Argument {
    const char* name;
    MorvaneXpathResult* value; // NULL: the parameter's own default
};

// A parameter's default: its select, else its content as a temporary tree, else "".
MorvaneXpathResult* default_value(XsltRun* run, const XsltInstruction* param,
                                  MorvaneNode* node) noexcept {
    if (param->select) return xslt_eval(run, param->select, node);
    if (param->body) return eval_body_to_tree(run, param->body, node);
    return xpath::xpath_result_string_copy("");
}

// The body's output goes into a scratch document nobody sees; what it binds and what it
// returns stay with the run.
struct OutputSave {
    MorvaneDocument* result;
    MorvaneElement* output_parent;
    uint32_t capturing_text;
    uint32_t direct_string;
};

} // namespace

Result* stylesheet_function_call(XpathContext* ctx, XpathAstNode* const* args,
                                 uint64_t n) noexcept {
    const auto* b = static_cast<const StylesheetFunctionBinding*>(ctx->binding);
    if (!b || !b->run || !b->function || !b->function->body)
        return string_result(ctx, "", "a stylesheet function");
    XsltRun* run = b->run;
    const char* fname = b->function->name ? b->function->name : "";
    if (run->failed || run->terminated)
        return xpath::xpath_fail(ctx, "%s", run->error_message[0] ? run->error_message : fname);
    if (run->invocation_depth >= kMaxInvocationDepth) {
        run_fail(run, "function %s: calls nested more than %u deep", fname, kMaxInvocationDepth);
        return xpath::xpath_fail(ctx, "%s", run->error_message);
    }
    if (!run_stack_ok(run)) return xpath::xpath_fail(ctx, "%s", run->error_message);
    // the body runs at the caller's node; an atomic item is no node to run at
    auto* node = static_cast<MorvaneNode*>(ctx->node);
    if (!node || xpath::item_kind(node) == NodeKind::item) node = run->current_node;

    // arguments are evaluated in the caller's scope, one per named parameter in order; one that
    // fails falls back to the parameter's default
    Vector<Argument> arguments;
    try {
        uint64_t next = 0;
        for (const XsltInstruction* p = b->function->body; p; p = p->next) {
            if (p->type != InstructionType::variable || !p->is_param || !p->name) continue;
            MorvaneXpathResult* v = nullptr;
            if (next < n) {
                v = xpath::xpath_eval_node(ctx, args[next++]);
                if (!v) ctx->message[0] = '\0';
            }
            arguments.push_back(Argument{p->name, v});
        }
    } catch (const std::bad_alloc&) {
        for (Argument& a : arguments) xpath::xpath_result_free(a.value);
        return xpath::xpath_fail(ctx, "Out of memory calling %s", fname);
    }

    MorvaneDocument* scratch = document_new(65536);
    if (!scratch) {
        for (Argument& a : arguments) xpath::xpath_result_free(a.value);
        return xpath::xpath_fail(ctx, "Out of memory calling %s", fname);
    }
    const OutputSave saved_output{run->result, run->output_parent, run->capturing_text,
                                  run->direct_string};
    MorvaneXpathResult* saved_result = run->function_result;
    const uint32_t saved_result_set = run->function_result_set;
    const uint64_t saved_position = run->context_position;
    const uint64_t saved_size = run->context_size;
    run->result = scratch;
    run->output_parent = nullptr;
    run->capturing_text = 0;
    run->direct_string = 0;
    run->function_result = nullptr;
    run->function_result_set = 0;
    run->context_position = ctx->position;
    run->context_size = ctx->size;
    ++run->temporary_depth;
    ++run->invocation_depth;

    FrameSave frame;
    bool ok = run_hide_frame(run, &frame);
    const uint64_t start = run->bindings.size();
    if (ok) {
        const XsltInstruction* p = b->function->body;
        for (Argument& a : arguments) {
            while (p->type != InstructionType::variable || !p->is_param || !p->name) p = p->next;
            MorvaneXpathResult* v = a.value;
            a.value = nullptr;
            if (!v) v = default_value(run, p, node);
            if (!v || !run_push_binding(run, a.name, v)) {
                ok = false;
                break;
            }
            p = p->next;
        }
        if (ok) run_instructions(run, b->function->body, node);
        run_pop_bindings(run, start);
        run_restore_frame(run, &frame);
    }
    for (Argument& a : arguments) xpath::xpath_result_free(a.value);

    --run->invocation_depth;
    --run->temporary_depth;
    MorvaneXpathResult* value = run->function_result;
    run->function_result = saved_result;
    run->function_result_set = saved_result_set;
    run->context_position = saved_position;
    run->context_size = saved_size;
    run->result = saved_output.result;
    run->output_parent = saved_output.output_parent;
    run->capturing_text = saved_output.capturing_text;
    run->direct_string = saved_output.direct_string;
    document_free(scratch);

    if (run->failed || !ok) {
        xpath::xpath_result_free(value);
        if (!run->failed) run_fail(run, "function %s: its parameters could not be bound", fname);
        return xpath::xpath_fail(ctx, "%s", run->error_message);
    }
    // a body that never reached func:result returns an empty string
    return value ? value : string_result(ctx, "", fname);
}

} // namespace morvane::xslt

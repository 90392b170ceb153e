// The transformation run: the instruction loop, the binding stack behind XSLT variables, the
// evaluation of XSLT expressions, the stack guard against runaway recursion, and the creation,
// second attempt and release of a run.
#include "xslt/run/run.h"

#include <pthread.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/dom/document.h"
#include "core/runtime/thread_state.h"
#include "parse/dtd/dtd.h"
#include "xpath/api/compiled.h"
#include "xpath/api/evaluate.h"
#include "xpath/eval/bindings.h"
#include "xpath/eval/context.h"
#include "xpath/eval/sequences.h"
#include "xpath/functions/function_table.h"
#include "xpath/values/convert.h"
#include "xpath_functions/maps/map_builder.h"
#include "xslt/functions/functions.h"
#include "xslt/instructions/instructions.h"
#include "xslt/instructions/output.h"
#include "xslt/output/result_output.h"

namespace morvane::xslt {

namespace {

// The address of this call's own frame: where the stack stands now.
[[gnu::noinline]] uintptr_t stack_here() noexcept {
    // Being noinline, the call gets a frame of its own, so the address reflects how deep the
    // caller stands and is not merged into the caller's frame.
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

// What the run may use of the stack from here: three quarters of the thread's stack, and never
// more than what is left below this point less a margin for the engine's own frames.
void stack_limits(XsltRun* run) noexcept {
    // The start is recorded before anything can fail. A budget of 0 turns the guard off in
    // run_stack_ok, which is what happens when the thread's stack cannot be read.
    run->stack_start = stack_here();
    run->stack_budget = 0;
    pthread_attr_t attr;
    // pthread_getattr_np is a GNU extension; if it fails the run goes on unguarded, and there is
    // no attribute object to destroy.
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    std::size_t size = 0;
    // The code treats the stack as growing downward: `low` is its lowest address, and `left` is
    // how far the run's start lies above it.
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && low && size) {
        const uintptr_t bottom = reinterpret_cast<uintptr_t>(low);
        const uintptr_t left = run->stack_start > bottom ? run->stack_start - bottom : 0;
        // room below the budget for the deepest single evaluation: an eighth of the stack,
        // at most 256 KiB
        const uintptr_t margin = std::min<uintptr_t>(size / 8, 256 * 1024);
        // Example: an 8 MiB stack gives margin min(1 MiB, 256 KiB) = 256 KiB and budget 6 MiB.
        // With 7 MiB left the budget stays 6 MiB; with 2 MiB left it shrinks to 1.75 MiB.
        uintptr_t budget = size / 4 * 3;
        // The budget is 1 rather than 0, because 0 would switch the guard off. With 1, the first
        // check made any deeper than the start fails the run.
        if (left < margin) {
            budget = 1;
        } else if (budget > left - margin) {
            budget = left - margin;
        }
        run->stack_budget = budget;
    }
    // This is reached only after pthread_getattr_np succeeded, so the attribute object exists to
    // be destroyed.
    pthread_attr_destroy(&attr);
}

// Moves the value of a result into a new variable of the set; false when memory runs out.
// From version 2.0 a typed number (a decimal, a double, a float) is bound as its sequence item,
// which keeps its type and digits; a number cell holds an untyped double or an integer.
bool put_value(MorvaneXpathVariableSet* set, const char* name, MorvaneXpathResult* r,
               bool typed_numbers) noexcept {
    using xpath::ValueType;
    // A NULL result, a string result or any other result type falls through to a string variable.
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
    // r is non-NULL here, because the number type is set only from a result. Only a number
    // carrying a type name or cached text is rebound as an item; plain numbers go to the number
    // cell below.
    if (type == ValueType::number && typed_numbers && (r->type_name || r->cached_text)) {
        xpath::ItemNode* item = xpath::number_item_of(r, true);
        nodes = item ? xpath::binding_set_of_item(item) : nullptr;
        // The item is released whether or not a binding set was made from it.
        xpath::xpath_record_free(item);
        if (!nodes) return false;
        type = ValueType::nodeset;
    } else if (type == ValueType::nodeset) {
        // The node-set is moved out and r->nodes is cleared, so freeing r afterwards leaves the
        // bound nodes alone.
        nodes = xpath::binding_set_owned(r->nodes);
        r->nodes = nullptr;
        if (!nodes) return false;
    }
    // A failed put frees whatever node-set was prepared above, so nothing leaks on the way out.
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
        return xpath::xpath_variable_assign_number_result(v, r);
    default:
        break;
    }
    if (r && r->type == xpath::ResultType::string && r->string) {
        heap_free(v->value.string); // the value moves in: no copy
        v->value.string = r->string;
        v->stamp = xpath::xpath_value_stamp_new();
        r->string = nullptr;
        return true;
    }
    // For a NULL result, or a string result whose text is NULL, the variable keeps the value
    // xpath_variable_set_put gave it.
    if (!r || r->type == xpath::ResultType::string) return true; // stays ""
    // Every other result type reaches here and is bound as its string conversion.
    char* text = xpath::xpath_result_to_string(r);
    if (!text) return false;
    heap_free(v->value.string);
    v->value.string = text;
    v->stamp = xpath::xpath_value_stamp_new();
    return true;
}

// An expression that is one reference to a variable holding a boolean, a number or a string
// (an attribute value template's "{$n}", a select="$v"): the value read straight from the set,
// as the evaluation would give it. NULL for any other expression, an unknown name or a node-set,
// which the evaluation handles.
MorvaneXpathResult* bare_variable(const MorvaneXpathVariableSet* set,
                                  const MorvaneXpathCompiled* expr) noexcept {
    // The upper bound keeps the name within name[64]: at most 64 characters, less the '$', leaves
    // 63 for the name plus its terminator.
    if (!set || !expr->text || expr->length < 2 || expr->length > 64) return nullptr;
    std::string_view t(expr->text, expr->length);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    // After trimming, the text must be '$' followed by at least one character.
    if (t.size() < 2 || t.front() != '$') return nullptr;
    t.remove_prefix(1);
    // Any other character hands the expression to the full evaluation. For example "$p:x" (a
    // prefixed name) or "$x + 1" returns NULL here.
    for (const char c : t) {
        const bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!name_char) return nullptr;
    }
    // A name may not start with a digit, '-' or '.', so "$1" or "$-a" is left to the evaluation.
    if ((t.front() >= '0' && t.front() <= '9') || t.front() == '-' || t.front() == '.')
        return nullptr;
    char name[64];
    std::memcpy(name, t.data(), t.size());
    name[t.size()] = 0;
    const xpath::XpathVariable* v = xpath::xpath_variable_set_find(set, name);
    if (!v) return nullptr;
    // Node-set variables and any other value types give NULL, and xslt_eval then evaluates the
    // expression normally.
    switch (v->value.type) {
    case xpath::ValueType::boolean:
        return xpath::xpath_result_boolean(v->value.boolean != 0);
    case xpath::ValueType::number:
        return xpath::xpath_variable_number(v);
    case xpath::ValueType::string:
        return xpath::xpath_result_string_copy(v->value.string ? v->value.string : "");
    default:
        return nullptr;
    }
}

// The standard error code a message opens with ("XTDE0640: ..."): four capitals, four digits
// and a colon; empty when it opens otherwise.
std::string_view leading_error_code(const char* message) noexcept {
    // Characters are tested one at a time and the loop stops at the first mismatch. A message
    // shorter than eight characters stops at its terminator, which fails both tests.
    for (int i = 0; i < 8; ++i) {
        const char c = message[i];
        if (i < 4 ? !(c >= 'A' && c <= 'Z') : !(c >= '0' && c <= '9')) return {};
    }
    // message[8] is read only after eight matching characters. For example "XTDE0640: circular"
    // gives "XTDE0640", while "XTDE0640 circular" gives empty.
    return message[8] == ':' ? std::string_view(message, 8) : std::string_view();
}

// Marks or unmarks the source as running this transformation; the cached function table is
// dropped both ways so that the XSLT functions come and go with the mark.
void mark_source(MorvaneDocument* source, void* run) noexcept {
    // The table is dropped before the mark changes, so no lookup can reuse a table built under the
    // other mark.
    xpath::function_table_drop_document(source);
    source->running_transform = run;
}

} // namespace

void run_fail(XsltRun* run, const char* format, ...) noexcept {
    // A NULL run is ignored, so callers without a run can still call this.
    if (!run) return;
    // Only the first failure writes a message and a code; later calls just keep failed set.
    if (!run->failed) {
        va_list args;
        va_start(args, format);
        // The message is cut to the 192-byte buffer, which leaves room for a code at its start.
        std::vsnprintf(run->error_message, sizeof run->error_message, format, args);
        va_end(args);
        // A message with no leading code clears any code and error value left from earlier.
        run_set_error_code(run, leading_error_code(run->error_message));
    }
    run->failed = 1;
}

void run_set_error_code(XsltRun* run, std::string_view code) noexcept {
    // An empty code clears both the lexical form and the namespace, and drops the error value.
    if (code.empty()) {
        run_set_error_code(run, {}, {});
        return;
    }
    char lexical[sizeof run->error_code.lexical];
    // Example: "FORG0001" becomes "err:FORG0001" in the standard namespace. A code too long for
    // the 64-byte field is cut by snprintf.
    std::snprintf(lexical, sizeof lexical, "err:%.*s", static_cast<int>(code.size()), code.data());
    run_set_error_code(run, lexical, kErrorNamespace);
}

void run_set_error_code(XsltRun* run, std::string_view lexical, std::string_view uri) noexcept {
    // Copies at most room - 1 bytes and always terminates the copy, so a text that does not fit is
    // cut rather than overflowing.
    auto put = [](char* to, std::size_t room, std::string_view text) {
        const std::size_t n = text.size() < room ? text.size() : room - 1;
        if (n) std::memcpy(to, text.data(), n);
        to[n] = '\0';
    };
    put(run->error_code.lexical, sizeof run->error_code.lexical, lexical);
    put(run->error_code.uri, sizeof run->error_code.uri, uri);
    // An error value from error() belongs to the code it came with, so any new code releases it.
    xpath::xpath_result_free(run->error_value);
    run->error_value = nullptr;
}

void run_report_failure(const XsltRun* run) noexcept {
    const char* message = run->error_message[0] ? run->error_message : "no reason recorded";
    // the code leads, as in the engine's other messages, unless the message already names it
    std::string_view code = run->error_code.lexical;
    // The "err:" prefix is removed only for the standard namespace; a code in any other namespace
    // is shown in its lexical form.
    if (std::string_view(run->error_code.uri) == kErrorNamespace && code.substr(0, 4) == "err:")
        code.remove_prefix(4);
    // Example: with the message "XTDE0640: circular" and the code "err:XTDE0640", the stripped
    // "XTDE0640" already appears in the message, so it is not printed twice.
    if (code.empty() || std::string_view(message).find(code) != std::string_view::npos)
        set_last_errorf("transformation failed: %s", message);
    else
        set_last_errorf("transformation failed: %.*s: %s", static_cast<int>(code.size()),
                        code.data(), message);
}

bool run_stack_ok(XsltRun* run) noexcept {
    // A zero budget means the stack's size was unknown and the guard is off.
    if (!run->stack_budget) return true;
    const uintptr_t here = stack_here();
    // A point at or above the start is shallower than the run, so it always passes. Otherwise the
    // distance descended is compared with the budget; for example, with a 6 MiB budget, anything
    // less than 6 MiB below the start passes.
    if (here >= run->stack_start || run->stack_start - here < run->stack_budget) return true;
    run_fail(run, "the transformation nests too deeply: the stack it used reached three "
                  "quarters of the thread's stack");
    return false;
}

bool run_push_binding(XsltRun* run, const char* name, MorvaneXpathResult* value) noexcept {
    // The guard keeps the value until return, so it is released on every path, including failures;
    // put_value moves what it needs out of it.
    xpath::ResultGuard guard(value);
    Binding b{nullptr, nullptr};
    try {
        // The slot is reserved before the variable set is touched. The push_back at the end then
        // cannot throw after the set has already changed.
        run->bindings.reserve(run->bindings.size() + 1);
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory binding $%s", name ? name : "");
        return false;
    }
    // A NULL or empty name changes nothing in the set, yet still takes an entry, so marks taken as
    // sizes stay consistent.
    if (name && *name) {
        // The variable set is created on the first named binding.
        if (!run->variable_set) run->variable_set = xpath::variable_set_new();
        MorvaneXpathVariableSet* set = run->variable_set;
        if (!set) {
            run_fail(run, "out of memory binding $%s", name);
            return false;
        }
        b.name = name;
        // Any variable of the same name is taken out so that the new one answers to the name. The
        // pop puts it back.
        b.outer = xpath::xpath_variable_set_detach(set, name);
        if (!put_value(set, name, value, run->stylesheet->version_major >= 2)) {
            // put_value may have created the variable before failing. Removing it and reattaching
            // the outer variable leaves the set as it was.
            xpath::xpath_variable_set_remove(set, name);
            if (b.outer) xpath::xpath_variable_set_reattach(set, b.outer);
            run_fail(run, "out of memory binding $%s", name);
            return false;
        }
    }
    run->bindings.push_back(b);
    return true;
}

void run_pop_bindings(XsltRun* run, uint64_t mark) noexcept {
    MorvaneXpathVariableSet* set = run->variable_set;
    // Popping newest first matters for names bound twice: the inner binding goes first and
    // reattaches the outer one, which a later pop then removes in turn.
    while (run->bindings.size() > mark) {
        const Binding b = run->bindings.back();
        run->bindings.pop_back();
        // Nameless entries, or entries left when no set exists, only took stack space.
        if (!b.name || !set) continue;
        xpath::xpath_variable_set_remove(set, b.name);
        if (b.outer) xpath::xpath_variable_set_reattach(set, b.outer);
    }
}

bool run_hide_frame(XsltRun* run, FrameSave* saved) noexcept {
    MorvaneXpathVariableSet* set = run->variable_set;
    try {
        // Room for the whole frame is reserved first, so the push_back calls below cannot throw
        // after some bindings have already been taken out.
        saved->hidden.reserve(run->bindings.size() - run->frame_base);
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory invoking a template");
        return false;
    }
    while (run->bindings.size() > run->frame_base) {
        const Binding b = run->bindings.back();
        run->bindings.pop_back();
        xpath::XpathVariable* v = nullptr;
        if (b.name && set) {
            // The frame's variable is detached and kept, and the variable it shadowed goes back.
            // XPath then sees the set as it stood before the frame was bound.
            v = xpath::xpath_variable_set_detach(set, b.name);
            if (b.outer) xpath::xpath_variable_set_reattach(set, b.outer);
        }
        // Because the loop walks down from the top, `hidden` holds the newest binding first.
        saved->hidden.push_back(FrameSave::Hidden{b, v});
    }
    return true;
}

void run_restore_frame(XsltRun* run, FrameSave* saved) noexcept {
    MorvaneXpathVariableSet* set = run->variable_set;
    // Walking backward rebuilds the oldest binding first, the reverse of hiding, so shadowing
    // comes back in its original order.
    for (uint64_t i = saved->hidden.size(); i-- > 0;) {
        const FrameSave::Hidden& h = saved->hidden[i];
        if (h.binding.name && set) {
            // An outer variable was reattached while the frame was hidden, so it is taken out
            // again before the hidden variable returns under the same name. The binding still
            // holds its pointer for the later pop.
            if (h.binding.outer) xpath::xpath_variable_set_detach(set, h.binding.name);
            // room: the set never shrinks
            xpath::xpath_variable_set_reattach(set, h.variable);
        }
        run->bindings.push_back(h.binding); // reserved: the vector held it before
    }
    saved->hidden.clear();
}

namespace {

// The one xsl:map a content consists of, or NULL.
const XsltInstruction* only_map(const XsltInstruction* body) noexcept {
    // Only a content made of exactly one instruction, an xsl:map, qualifies; anything more is
    // built as a temporary tree instead.
    return body && !body->next && body->type == InstructionType::map ? body : nullptr;
}

MorvaneXpathResult* map_value(XsltRun* run, const XsltInstruction* map,
                              MorvaneNode* node) noexcept {
    xpath::MapBuilder* builder = xpath::map_builder_new();
    if (!builder) return nullptr;
    for (const XsltInstruction* e = map->body; e; e = e->next) {
        // Instructions that are not map entries, and entries without a key expression, are
        // skipped.
        if (e->type != InstructionType::map_entry || !e->test) continue;
        MorvaneXpathResult* k = xslt_eval(run, e->test, node);
        // A key that fails to evaluate skips its entry. xslt_eval has already failed the run.
        if (!k) continue;
        char* key = xpath::xpath_result_to_string(k);
        xpath::xpath_result_free(k);
        if (!key) continue;
        char* value = nullptr;
        if (e->select) {
            MorvaneXpathResult* v = xslt_eval(run, e->select, node);
            value = v ? xpath::xpath_result_to_string(v) : nullptr;
            xpath::xpath_result_free(v);
        } else {
            // Without select, the entry's content, turned into text, is the value.
            value = eval_body_to_string(run, e->body, node);
        }
        // A value that is NULL is appended as an empty string.
        const bool ok = xpath::map_builder_append(
            builder, key, std::strlen(key), value ? value : "", value ? std::strlen(value) : 0);
        heap_free(key);
        heap_free(value);
        // The first failed append ends the loop. The builder is still finished, and whatever it
        // holds is returned with the run failed.
        if (!ok) {
            run_fail(run, "out of memory building a map");
            break;
        }
    }
    return xpath::map_builder_finish(builder);
}

} // namespace

MorvaneXpathResult* eval_body_to_tree(XsltRun* run, const XsltInstruction* body,
                                      MorvaneNode* node) noexcept {
    MorvaneDocument* doc = document_new(65536);
    if (!doc) return nullptr;
    // marked as belonging to the source, without being listed by it, so that its nodes pass
    // through the sequence functions of the run's evaluations as nodes; the run frees it
    doc->owner = run->source;
    try {
        run->temporary_documents.push_back(doc);
    } catch (const std::bad_alloc&) {
        document_free(doc);
        run_fail(run, "out of memory making a temporary tree");
        return nullptr;
    }
    // The body's output is redirected to the new document. Every output field touched here is
    // saved and then restored after the body runs.
    MorvaneDocument* saved_result = run->result;
    MorvaneElement* saved_parent = run->output_parent;
    const uint32_t saved_capturing = run->capturing_text;
    const uint32_t saved_direct = run->direct_string;
    run->result = doc;
    run->output_parent = nullptr;
    run->capturing_text = 0;
    // Direct-string output is turned off so the body builds a tree even during a direct-string
    // run.
    run->direct_string = 0;
    ++run->temporary_depth;
    // The list's return value is not used: failures show in run->failed, which the caller checks.
    run_instructions(run, body, node);
    --run->temporary_depth;
    run->result = saved_result;
    run->output_parent = saved_parent;
    run->capturing_text = saved_capturing;
    run->direct_string = saved_direct;
    MorvaneNode* doc_node = xpath::xpath_document_node(doc);
    xpath::NodeSet* set = doc_node ? xpath::nodeset_new() : nullptr;
    // On failure the document itself is not freed here, because temporary_documents already owns
    // it.
    if (!set || !xpath::nodeset_append(set, doc_node)) {
        xpath::nodeset_free(set);
        run_fail(run, "out of memory making a temporary tree");
        return nullptr;
    }
    return xpath::xpath_result_nodeset(set);
}

int exec_variable(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    // An xsl:variable without a name binds nothing and lets the list go on.
    if (!ins->name) return 0;
    MorvaneXpathResult* value = nullptr;
    if (ins->select) {
        value = xslt_eval(run, ins->select, node);
        // A NULL from xslt_eval has already failed the run with its own message.
        if (!value) return -1;
    } else if (const XsltInstruction* map = only_map(ins->body)) {
        value = map_value(run, map, node);
    } else if (ins->body) {
        value = eval_body_to_tree(run, ins->body, node);
    } else {
        value = xpath::xpath_result_string_copy("");
    }
    if (!value) {
        // If the run has already failed, run_fail keeps the earlier message and only this return
        // value signals the stop.
        run_fail(run, "out of memory binding $%s", ins->name);
        return -1;
    }
    return run_push_binding(run, ins->name, value) ? 0 : -1;
}

MorvaneXpathResult* xslt_eval(XsltRun* run, const MorvaneXpathCompiled* expr,
                              MorvaneNode* node) noexcept {
    if (!run || !expr) return nullptr;
    // Simple "$name" references to atomic values are read straight from the set, which skips the
    // full evaluation.
    if (MorvaneXpathResult* value = bare_variable(run->variable_set, expr)) return value;
    // Kept sort keys apply only when the evaluation happens at the very node of the for-each item.
    if (run->remembered_keys && run->remembered_keys->node == node)
        if (MorvaneXpathResult* value = remembered_key_value(run, expr, node)) return value;
    // current_node is saved and restored, so an evaluation nested inside another gives the outer
    // one back its node.
    MorvaneNode* saved = run->current_node;
    run->current_node = node;
    MorvaneXpathVariableSet* vars =
        run->variable_set && run->variable_set->count ? run->variable_set : nullptr;
    char code[xpath::kErrorCodeSize];
    MorvaneXpathResult* r =
        xpath::xpath_eval_compiled_at(expr, run->source, node, run->current_namespaces, vars,
                                      run->context_position, run->context_size,
                                      run->stylesheet->version_major >= 2, code);
    run->current_node = saved;
    // When error() was raised but a result still came back, a try/catch inside the expression
    // caught it. The flag is cleared and the run goes on.
    if (run->error_raised) {
        run->error_raised = 0;
        if (!r) run->failed = 1; // with error()'s message and code
    }
    // Any other NULL result fails the run with the expression's text and the source's last error,
    // as in "XPath evaluation returned no result: $x div 0: ...".
    if (!r && !run->failed) {
        const char* why = run->source ? run->source->last_error : "";
        run_fail(run, "XPath evaluation returned no result%s%.*s%s%s", expr->text ? ": " : "",
                 expr->text ? static_cast<int>(expr->length) : 0, expr->text ? expr->text : "",
                 why[0] ? ": " : "", why);
        // The buffer is terminated before it is used as a string.
        code[sizeof code - 1] = '\0';
        // The evaluator's code comes first; otherwise the code that leads the source's error text
        // is used, if there is one.
        run_set_error_code(run, code[0] ? std::string_view(code) : leading_error_code(why));
    }
    return r;
}

int run_instructions(XsltRun* run, const XsltInstruction* first, MorvaneNode* node) noexcept {
    // A run that has failed or been terminated starts no new list.
    if (run->terminated || run->failed) return -1;
    if (!run_stack_ok(run)) return -1;
    // Every binding the list pushes lies above this mark and is popped once the list ends,
    // whatever the outcome.
    const uint64_t mark = run->bindings.size();
    int result = 0;
    // xsl:on-non-empty runs after the rest of its list, and only when the rest wrote something
    OnNonEmpty* deferred = nullptr;
    // Only the first xsl:on-non-empty opens the deferred capture; the main loop then records every
    // one of them as a slot.
    for (const XsltInstruction* ins = first; ins; ins = ins->next)
        if (ins->type == InstructionType::on_non_empty) {
            deferred = on_non_empty_begin(run);
            if (!deferred) return -1;
            break;
        }
    for (const XsltInstruction* ins = first; ins; ins = ins->next) {
        if (deferred && ins->type == InstructionType::on_non_empty) {
            if (!on_non_empty_slot(run, deferred, ins)) {
                result = -1;
                break;
            }
            continue;
        }
        // A function result or an iteration signal ends the list with result 0, and the signal
        // stays set for the caller to act on.
        if (run->function_result_set || run->iteration_signal) break;
        if (run->failed) {
            result = -1;
            break;
        }
        if (run->direct_string_abandoned) {
            // The value 1 is passed upward through every list until xslt_run_start sees
            // direct_string_abandoned and starts the run again.
            result = 1; // the run starts again in tree mode
            break;
        }
        // Parameters are skipped here; the invoker binds them beforehand through
        // bind_template_params.
        if (ins->type == InstructionType::variable && ins->is_param) continue;
        const MorvaneXpathNsSet* saved = run->current_namespaces;
        // The instruction's namespaces are in scope for its own evaluations and are restored
        // before the next instruction.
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
    // on_non_empty_end receives the list's result and decides the final one, so the deferred slots
    // can still act after a stop.
    if (deferred) result = on_non_empty_end(run, deferred, result, node);
    // Bindings are popped on every exit path, including failures and stops.
    run_pop_bindings(run, mark);
    return result;
}

XsltRun* xslt_run_create(const Stylesheet* stylesheet, MorvaneDocument* stylesheet_document,
                         MorvaneDocument* source, bool direct, const MorvaneXsltParam* params,
                         uint64_t count, const ResultPlace* place) noexcept {
    if (!stylesheet || !source) return nullptr;
    auto* run = heap_new<XsltRun>();
    if (!run) return nullptr;
    run->stylesheet = stylesheet;
    run->place = place;
    run->stylesheet_document = stylesheet_document;
    run->source = source;
    run->result = document_new(65536);
    if (!run->result) {
        // xslt_run_free copes with a partly built run: every field not yet set is still at its
        // default.
        xslt_run_free(run);
        return nullptr;
    }
    if (direct && stylesheet->direct_string_ok == 1) {
        run->string_writer = output_buffer_new(0);
        // When the writer cannot be allocated, the run quietly takes tree mode instead.
        run->direct_string = run->string_writer ? 1 : 0;
        // The text of the result begins with its declaration, so that it is never copied to
        // put one in front; a result document is read from after it.
        if (run->string_writer && !stylesheet->omit_xml_declaration && !stylesheet->method_text &&
            !stylesheet->method_html) {
            output_put(run->string_writer, "<?xml version=\"1.0\"?>\n");
            // With the writer empty, the declaration "<?xml version=\"1.0\"?>\n" is 22 bytes, so
            // direct_start becomes 22.
            run->direct_start = run->string_writer->length;
        }
    }
    stack_limits(run);
    try {
        // One zeroed mark per template rule, matching the lookup stamps, which start at 0.
        run->rule_marks.assign(stylesheet->template_count, 0);
    } catch (const std::bad_alloc&) {
        xslt_run_free(run);
        return nullptr;
    }

    xslt_functions_install();
    // The earlier mark is restored on each later exit path, so nested use of the same source sees
    // its mark again. The exits above come before the source is marked at all.
    void* previous_mark = source->running_transform;
    mark_source(source, run);
    // DTD defaults go into the source; whatever indexed it before must not answer without them
    if (source->dtd) {
        // A failure here fails the run. The source is still marked changed, because some defaults
        // may already have been added.
        if (dtd::dtd_apply_attribute_defaults(source, source->dtd) != Status::ok)
            run_fail(run, "the source's DTD attribute defaults could not be added");
        document_mark_changed(source);
    }
    strip_space_pass(run);
    MorvaneNode* context = xpath::xpath_document_node(source);
    // A missing document node fails the run. parameters_ok then starts false and the run is freed
    // and returns NULL.
    if (!context) run_fail(run, "out of memory making the source's document node");

    // Any failure before this point, including the DTD step, makes the creation return NULL rather
    // than a failed run.
    bool parameters_ok = !run->failed;
    if (parameters_ok && count > 0 && !params) parameters_ok = false;
    for (uint64_t i = 0; parameters_ok && i < count; ++i) {
        const MorvaneXsltParam& p = params[i];
        if (!p.name || !*p.name || !p.expression) {
            parameters_ok = false;
            break;
        }
        // Bindings borrow their names, so the caller's name is copied to outlive the caller's
        // array. xslt_run_free releases the copies.
        char* name = heap_strdup(p.name);
        try {
            // Throwing here lets a failed copy share the cleanup path of a failed push_back.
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
        // Each parameter is evaluated at the document node with the earlier parameters already
        // bound, so a later one may refer to an earlier one, for example "$first + 1".
        MorvaneXpathResult* value = xslt_eval(run, compiled, context);
        morvane_xpath_compiled_free(compiled);
        // run_push_binding takes the value even when it fails, so nothing is freed here.
        if (!value || !run_push_binding(run, name, value)) {
            parameters_ok = false;
            break;
        }
        // frame_base follows each parameter, so parameters always sit below any template frame.
        run->frame_base = run->bindings.size();
    }
    if (!parameters_ok) {
        mark_source(source, previous_mark);
        xslt_run_free(run);
        return nullptr;
    }

    if (!run->failed) bind_globals(run, context);
    // The globals bound by bind_globals now also sit below frame_base, so run_hide_frame never
    // hides them from a template.
    run->frame_base = run->bindings.size();

    if (!run->terminated && !run->failed) {
        double priority = 0;
        // A rule for the document node in the unnamed mode starts the run; its matching priority
        // is passed to the invocation.
        if (const TemplateRule* rule = template_lookup(run, context, nullptr, &priority)) {
            invoke_template(run, rule, context, nullptr, priority);
        } else {
            // Without a matching rule, a zeroed apply-templates with no select runs. Its
            // default-namespace index is -1, meaning it has none.
            XsltInstruction apply{};
            apply.type = InstructionType::apply_templates;
            apply.result_default_ns_index = -1;
            exec_apply_templates(run, &apply, context);
        }
    }
    // The run is returned even when it has failed; the caller reads `failed`.
    mark_source(source, previous_mark);
    return run;
}

XsltRun* xslt_run_start(const Stylesheet* stylesheet, MorvaneDocument* stylesheet_document,
                        MorvaneDocument* source, const MorvaneXsltParam* params,
                        uint64_t count, const ResultPlace* place) noexcept {
    XsltRun* run =
        xslt_run_create(stylesheet, stylesheet_document, source, true, params, count, place);
    // If direct mode met output it cannot write, the whole transformation is freed and run again
    // from the start in tree mode.
    if (run && run->direct_string && run->direct_string_abandoned) {
        xslt_run_free(run);
        run = xslt_run_create(stylesheet, stylesheet_document, source, false, params, count,
                              place);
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
    for (TunnelParam& t : run->tunnel_params) xpath::xpath_result_free(t.value);
    for (IterationParam& p : run->next_iteration_params) xpath::xpath_result_free(p.value);
    // Bindings are popped before the set is freed, so every shadowed variable held only by a
    // binding goes back into the set.
    run_pop_bindings(run, 0);
    xpath::variable_set_free(run->variable_set);
    // The parameter names are freed only after the bindings that borrow them have been popped.
    for (char* n : run->param_names) heap_free(n);
    result_documents_free(run->result_documents);
    for (PendingTop* p = run->pending_top; p;) {
        PendingTop* next = p->next;
        heap_free(p);
        p = next;
    }
    heap_free(run->text_buffer);
    numbering_cache_free(run->numbering);
    // Only the code that built the lookups knows how to release them, so it supplies the release
    // function.
    if (run->release_lookups) run->release_lookups(run->lookups);
    xpath::xpath_result_free(run->error_value);
    // Temporary trees are freed after the bindings and results that may point at their nodes.
    for (MorvaneDocument* d : run->temporary_documents) document_free(d);
    run_functions_free(run->functions);
    // The result is NULL when the caller has taken it.
    if (run->result) document_free(run->result);
    heap_delete(run);
}

} // namespace morvane::xslt

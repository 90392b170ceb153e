// The machine loop: one byte per opcode, operands read as the compiler wrote them, values on a
// stack of results. Value opcodes use the engine's conversions and its one comparison routine,
// so that the machine and the tree evaluator give one meaning to every expression.
#include "xpath/machine/machine.h"

#include <cstdio>
#include <cstring>

#include "core/dom/document.h"

#include "xpath/eval/compare.h"
#include "xpath/eval/order.h"
#include "xpath/functions/function_table.h"
#include "xpath/functions/sum.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"

namespace morvane::xpath {

namespace {

// Takes ownership of r in every case: it is stored, or freed when the array cannot grow. A NULL r
// (a constructor that ran out of memory, or an operator that failed) sets the failure flag, so
// callers can push a constructor's return value directly and the loop stops at its next check.
bool push(VmValueStack* s, Result* r) noexcept {
    if (!r) {
        s->failed = 1;
        return false;
    }
    if (s->count == s->capacity) {
        // Capacity starts at 16 and doubles, so 16 values fit before the first regrowth to 32,
        // then 64, and so on.
        const uint64_t cap = s->capacity ? s->capacity * 2 : 16;
        auto* v = static_cast<Result**>(heap_alloc(cap * sizeof(Result*)));
        if (!v) {
            xpath_result_free(r);
            s->failed = 1;
            return false;
        }
        // Only the live entries are copied; slots past count in the old array are never read.
        if (s->count) std::memcpy(v, s->values, s->count * sizeof(Result*));
        heap_free(s->values);
        s->values = v;
        s->capacity = cap;
    }
    s->values[s->count++] = r;
    return true;
}

// The caller owns the popped value. Popping an empty stack is a malformed program, so it fails the
// run instead of returning a default.
Result* pop(VmValueStack* s) noexcept {
    if (s->count == 0) {
        s->failed = 1;
        return nullptr;
    }
    return s->values[--s->count];
}

// A NULL set is a navigation routine that ran out of memory (its message is already in the
// context), so it fails the run.
void push_set(VmValueStack* s, NodeSet* set) noexcept {
    if (!set) {
        s->failed = 1;
        return;
    }
    Result* r = xpath_result_nodeset(set); // takes the set, also on failure
    (void)push(s, r);
}

// The built-ins a program stands in for must still be the context table's entries.
bool intrinsics_hold(const XpathProgram* p, XpathContext* ctx) noexcept {
    // intrinsics is a bit mask: bit i stands for intrinsic_name(i), a built-in whose work the
    // program does with its own opcodes instead of a call.
    if (!p->intrinsics) return true;
    // Under XPath 2 semantics, or without a function table, the built-ins the program inlined
    // cannot be matched, so the whole program is declined.
    if (ctx->xpath2_semantics || !ctx->functions) return false;
    const FunctionTable* builtins = function_table_default();
    for (uint32_t i = 0; i < kIntrinsicNames; ++i) {
        if (!(p->intrinsics & (1u << i))) continue;
        const FunctionEntry* b = function_table_find(builtins, intrinsic_name(i));
        // When the context uses the default table itself, the lookup already done is reused.
        const FunctionEntry* mine = ctx->functions == builtins
                                        ? b
                                        : function_table_find(ctx->functions, intrinsic_name(i));
        // Both the callback and its binding must be the default's. A table that overrides, for
        // example, count() would otherwise see its function bypassed by OP_COUNT; returning false
        // makes xpath_program_run decline and the tree evaluator call the override.
        if (!b || !mine || mine->callback != b->callback || mine->binding != b->binding)
            return false;
    }
    return true;
}

// The operands must both be node-sets. The output is sized for both inputs together, filled from
// both and then sorted into document order, so a union always leaves an ordered set, as the loop's
// ordered flag assumes.
Result* union_of(XpathContext* ctx, Result* l, Result* r) noexcept {
    if (l->type != ResultType::nodeset || r->type != ResultType::nodeset)
        return xpath_fail(ctx, "The operands of a union must be node-sets");
    NodeSet* out =
        nodeset_new((l->nodes ? l->nodes->count : 0) + (r->nodes ? r->nodes->count : 0));
    if (!out) return xpath_fail(ctx, "Out of memory evaluating an operator");
    // the union owns its records: owned ones move over, borrowed ones are copied
    out->owns_attributes = out->owns_namespaces = out->owns_items = 1;
    if (!nodeset_take_all(out, l->nodes) || !nodeset_take_all(out, r->nodes) ||
        nodeset_sort_document_order(ctx, out, 0) != 0) {
        // On any failure the partly filled set is released here; the operands are still freed by
        // the caller.
        nodeset_free(out);
        return xpath_fail(ctx, "Out of memory evaluating an operator");
    }
    return xpath_result_nodeset(out);
}

} // namespace

// The value's NodeSet pointer is detached before the value is freed, so the set survives and
// passes to the caller.
NodeSet* vm_pop_nodeset(VmValueStack* stack) noexcept {
    Result* v = pop(stack);
    if (!v) return nullptr;
    NodeSet* set = nullptr;
    if (v->type == ResultType::nodeset) {
        set = v->nodes;
        v->nodes = nullptr;
    }
    xpath_result_free(v);
    // A non-node-set value, or a node-set value without a NodeSet, becomes an empty set; only a
    // failed allocation sets the flag.
    if (!set) set = nodeset_new();
    if (!set) stack->failed = 1;
    return set;
}

// Pops two values (one for unary minus), pushes the result; 0, or -1 with the flag set.
int vm_binary_op(VmValueStack* stack, XpathContext* ctx, uint32_t code) noexcept {
    // The right operand is popped first because the compiler pushed the left one first: for a < b
    // the stack holds a then b, so b comes off as r.
    Result* r = pop(stack);
    // When the first pop already failed, a second pop is not tried.
    Result* l = r ? pop(stack) : nullptr;
    if (!l) {
        xpath_result_free(r);
        stack->failed = 1;
        return -1;
    }
    Result* out = nullptr;
    // Codes 2 to 7 are the comparison operators, passed on to the engine's shared comparison
    // routine; a negative answer is a failure, 1 is true, any other non-negative answer false.
    if (code >= 2 && code <= 7) {
        const int c = xpath_compare_results(ctx, code, l, r);
        if (c >= 0) out = xpath_result_boolean(c == 1);
    } else if (code == 14) {
        out = union_of(ctx, l, r);
    }
    xpath_result_free(l);
    xpath_result_free(r);
    // Both operands are released before the push whether or not the operator succeeded.
    return push(stack, out) ? 0 : -1;
}

namespace {

// Cursor over the current instruction's operands. Each read advances at. A bad operand sets the
// stack's failure flag instead of returning a code, so the main loop stops at its next test. The
// loop has already checked that the whole instruction fits before any read.
struct Reader {
    const XpathProgram* p;
    const uint8_t* at;
    VmValueStack* stack;

    uint16_t u16() noexcept {
        // program_u16 decodes the two-byte constant index laid out by the compiler.
        const uint16_t v = program_u16(at);
        at += 2;
        return v;
    }
    const XpathConstant* constant(ConstantKind kind) noexcept {
        const uint16_t i = u16();
        // The index must be inside the constant pool and name a constant of the expected kind; a
        // number index where a string is needed fails the run instead of reading the wrong field.
        if (i >= p->constant_count || p->constants[i].kind != kind) {
            stack->failed = 1;
            return nullptr;
        }
        return &p->constants[i];
    }
    // A string operand; NULL for "none" or on failure.
    const char* string(bool optional = false) noexcept {
        // The index is peeked without advancing, so that when it is not the "none" marker
        // constant() can read the same two bytes again.
        const uint16_t i = program_u16(at);
        // Only optional operands accept kNoConstant. They then yield NULL without setting the
        // failure flag, so callers must test stack.failed to tell "none" from a failure.
        if (optional && i == kNoConstant) {
            at += 2;
            return nullptr;
        }
        const XpathConstant* k = constant(ConstantKind::string);
        return k ? k->string : nullptr;
    }
    bool name_test(VmNameTest* t, bool any) noexcept {
        // An "any" test reads no operand: the name and its bytes exist only in the named opcodes'
        // layouts.
        const char* name = any ? nullptr : string();
        if (!any && !name) return false;
        // init fails for names too long to split in the fixed buffer. The failure flag is set, and
        // when nothing was committed yet the run is declined and the tree evaluator handles the
        // name.
        if (!t->init(name)) {
            stack->failed = 1;
            return false;
        }
        return true;
    }
};

} // namespace

Result* xpath_program_run(const XpathProgram* program, XpathContext* ctx,
                          VmOutcome* outcome) noexcept {
    // The outcome is always written, so a NULL pointer is redirected to a local.
    VmOutcome dummy;
    if (!outcome) outcome = &dummy;
    *outcome = VmOutcome::declined;
    // Declined covers an empty program and inlined built-ins that no longer match the context's
    // table.
    if (!program || !ctx || !program->length || !intrinsics_hold(program, ctx)) return nullptr;
    VmValueStack stack{nullptr, 0, 0, 0};
    Reader rd{program, program->code, &stack};
    const uint8_t* end = program->code + program->length;
    bool committed = false;
    // whether the top value is a node-set in document order without duplicates (every step
    // and search leaves one; values from the tree evaluator or a call are not known to be)
    bool ordered = false;
    VmNameTest t;

    // Each pass decodes one instruction. The loop ends on the failure flag, on OP_END, or when the
    // code runs out; in that last case the top value is still the result.
    while (!stack.failed && rd.at < end) {
        const uint32_t op = *rd.at;
        // The opcode byte is range-checked before its length is looked up, and the whole
        // instruction must fit. For example, OP_CHILD_NAME_AT is 5 bytes, so with 3 bytes left the
        // run fails instead of reading past the end.
        if (op >= kOpcodeCount || rd.at + opcode_length(op) > end) {
            stack.failed = 1;
            break;
        }
        ++rd.at;
        const auto code = static_cast<Opcode>(op);
        // Bytes after OP_END are never read.
        if (code == Opcode::OP_END) break;
        bool now_ordered = true; // navigation and unions; other values below say otherwise
        switch (code) {
        // A no-op leaves the top value, so its ordering is carried over.
        case Opcode::OP_NOP: now_ordered = ordered; break;
        case Opcode::OP_PUSH_NUMBER:
            now_ordered = false;
            if (const XpathConstant* k = rd.constant(ConstantKind::number)) {
                Result* r = xpath_result_number(k->number);
                if (r) {
                    // The constant's type name is kept on the value and the number is flagged as
                    // exact when it is an integer, as the tree evaluator's literal would be.
                    r->type_name = k->type_name;
                    xpath_mark_exact_integer(r);
                }
                (void)push(&stack, r);
            }
            break;
        case Opcode::OP_PUSH_STRING:
            now_ordered = false;
            if (const char* s = rd.string()) (void)push(&stack, xpath_result_string_copy(s));
            break;
        case Opcode::OP_PUSH_BOOLEAN:
            now_ordered = false;
            (void)push(&stack, xpath_result_boolean(*rd.at++ != 0));
            break;
        case Opcode::OP_PUSH_ROOT:
        case Opcode::OP_PUSH_CONTEXT: {
            NodeSet* set = nodeset_new();
            if (!set) {
                stack.failed = 1;
                break;
            }
            // OP_PUSH_ROOT takes the root of the document a path from the context searches. A NULL
            // node pushes an empty set instead of failing.
            void* node = code == Opcode::OP_PUSH_CONTEXT ? ctx->node
                                                         : vm_context_document(ctx)->root;
            if (node && !nodeset_append(set, node)) {
                nodeset_free(set);
                stack.failed = 1;
                break;
            }
            push_set(&stack, set);
            break;
        }
        case Opcode::OP_STEP:
        case Opcode::OP_CALL:
        case Opcode::OP_EVAL_AST: {
            const XpathConstant* k = rd.constant(ConstantKind::node);
            if (!k) break;
            // Only after a valid constant is read does the run commit. A failure before this point
            // still lets the caller evaluate the tree; after it the tree would repeat calls or
            // subtrees, so a failure is final.
            committed = true; // from here on, a failure is the evaluation's
            if (code == Opcode::OP_STEP) {
                const XpathAstNode* step = k->node;
                // The fast path is taken only for a bare ancestor or ancestor-or-self step whose
                // single child is its node test, which means no predicates.
                const bool upward = step->kind == AstKind::step && step->count == 1 &&
                                    (step->axis == Axis::ancestor ||
                                     step->axis == Axis::ancestor_or_self);
                NodeSet* in = vm_pop_nodeset(&stack);
                if (!in) break;
                // ancestors of nodes in document order come out in document order: no sort
                if (upward && ordered)
                    push_set(&stack, vm_ancestor_step(ctx, in, step->children[0],
                                                      step->axis == Axis::ancestor_or_self));
                else
                    push_set(&stack, xpath_eval_step(ctx, step, in));
            } else if (code == Opcode::OP_CALL) {
                (void)push(&stack, xpath_call_function(ctx, k->node));
                // A function's value is not known to be a sorted node-set, so it clears the
                // ordered state; the subtree case below does the same.
                now_ordered = false;
            } else {
                (void)push(&stack, xpath_eval_node(ctx, k->node));
                now_ordered = false;
            }
            break;
        }
        case Opcode::OP_CHILD_NAME:
        case Opcode::OP_CHILD_ANY:
        case Opcode::OP_ATTRIBUTE_NAME:
        case Opcode::OP_ATTRIBUTE_ANY:
        case Opcode::OP_SELF_NAME:
        case Opcode::OP_SELF_ANY:
        case Opcode::OP_PARENT_NAME:
        case Opcode::OP_PARENT_ANY:
        case Opcode::OP_DESCENDANT_NAME:
        case Opcode::OP_DESCENDANT_ANY:
        case Opcode::OP_DESCENDANT_OR_SELF_NAME:
        case Opcode::OP_DESCENDANT_OR_SELF_ANY: {
            const bool any = code == Opcode::OP_CHILD_ANY || code == Opcode::OP_ATTRIBUTE_ANY ||
                             code == Opcode::OP_SELF_ANY || code == Opcode::OP_PARENT_ANY ||
                             code == Opcode::OP_DESCENDANT_ANY ||
                             code == Opcode::OP_DESCENDANT_OR_SELF_ANY;
            // The operand is read before the input is popped, so a bad operand leaves the stack
            // untouched.
            if (!rd.name_test(&t, any)) break;
            NodeSet* in = vm_pop_nodeset(&stack);
            if (!in) break;
            NodeSet* out = nullptr;
            switch (code) {
            case Opcode::OP_CHILD_NAME:
            case Opcode::OP_CHILD_ANY: out = vm_child_step(ctx, in, t); break;
            case Opcode::OP_ATTRIBUTE_NAME:
            case Opcode::OP_ATTRIBUTE_ANY: out = vm_attribute_step(ctx, in, t); break;
            case Opcode::OP_SELF_NAME:
            case Opcode::OP_SELF_ANY: out = vm_self_step(ctx, in, t); break;
            case Opcode::OP_PARENT_NAME:
            case Opcode::OP_PARENT_ANY: out = vm_parent_step(ctx, in, t); break;
            case Opcode::OP_DESCENDANT_NAME:
            case Opcode::OP_DESCENDANT_ANY: out = vm_descendant_step(ctx, in, t, false); break;
            // Only the two descendant-or-self opcodes reach the default.
            default: out = vm_descendant_step(ctx, in, t, true); break;
            }
            push_set(&stack, out);
            break;
        }
        case Opcode::OP_CHILD_NAME_AT: {
            if (!rd.name_test(&t, false)) break;
            // The count follows the name index, as the "in" layout orders them.
            const uint16_t n = rd.u16();
            NodeSet* in = vm_pop_nodeset(&stack);
            if (in) push_set(&stack, vm_child_name_at(ctx, in, t, n));
            break;
        }
        case Opcode::OP_PUSH_ALL_NODES: push_set(&stack, vm_push_all_nodes(ctx)); break;
        case Opcode::OP_PUSH_ALL_ELEMENTS: push_set(&stack, vm_push_all_elements(ctx)); break;
        case Opcode::OP_DESCENDANT_NAME_ATTR:
        case Opcode::OP_DESCENDANT_HAS_ATTR:
        case Opcode::OP_DESCENDANT_ATTR_EQ:
        case Opcode::OP_DESCENDANT_OR_SELF_HAS_ATTR:
        case Opcode::OP_DESCENDANT_OR_SELF_ATTR_EQ: {
            // Only OP_DESCENDANT_NAME_ATTR carries an element name; the other four test any
            // element and start with the attribute name.
            const bool named = code == Opcode::OP_DESCENDANT_NAME_ATTR;
            if (!rd.name_test(&t, !named)) break;
            VmAttributeTest a{rd.string(), nullptr};
            if (!a.name) break;
            // In the named form the value is optional: none means the attribute only has to be
            // present.
            if (named) a.value = rd.string(true);
            else if (code == Opcode::OP_DESCENDANT_ATTR_EQ ||
                     code == Opcode::OP_DESCENDANT_OR_SELF_ATTR_EQ) {
                a.value = rd.string();
                if (!a.value) break;
            }
            // An optional read that failed also returns NULL, so the flag is tested here.
            if (stack.failed) break;
            const bool self = code == Opcode::OP_DESCENDANT_OR_SELF_HAS_ATTR ||
                              code == Opcode::OP_DESCENDANT_OR_SELF_ATTR_EQ;
            NodeSet* in = vm_pop_nodeset(&stack);
            if (in) push_set(&stack, vm_descendant_attribute_step(ctx, in, t, a, self));
            break;
        }
        case Opcode::OP_DOC_ELEMENTS_ATTR:
        case Opcode::OP_DOC_ELEMENTS_ATTR_VAR: {
            if (!rd.name_test(&t, false)) break;
            const char* attr = rd.string();
            // The third operand is an optional value for OP_DOC_ELEMENTS_ATTR, but a required
            // variable name for the _VAR form.
            const char* third = rd.string(code == Opcode::OP_DOC_ELEMENTS_ATTR);
            if (!attr || stack.failed) break;
            // These document-wide searches pop nothing: they start from the context's document and
            // only push.
            if (code == Opcode::OP_DOC_ELEMENTS_ATTR)
                push_set(&stack, vm_document_elements_attr(ctx, t, VmAttributeTest{attr, third}));
            else if (third)
                push_set(&stack, vm_document_elements_attr_var(ctx, t, attr, third));
            break;
        }
        case Opcode::OP_ROOT_NAME:
        case Opcode::OP_ROOT_ELEMENT:
        case Opcode::OP_DOC_DESCENDANT_NAME:
        case Opcode::OP_DOC_DESCENDANT_ANY:
        case Opcode::OP_DOC_DESCENDANT_OR_SELF_NAME:
        case Opcode::OP_DOC_DESCENDANT_OR_SELF_ANY: {
            const bool any = code == Opcode::OP_ROOT_ELEMENT ||
                             code == Opcode::OP_DOC_DESCENDANT_ANY ||
                             code == Opcode::OP_DOC_DESCENDANT_OR_SELF_ANY;
            if (!rd.name_test(&t, any)) break;
            const bool root = code == Opcode::OP_ROOT_NAME || code == Opcode::OP_ROOT_ELEMENT;
            // The two descendant-or-self document opcodes use the same search as the descendant
            // ones.
            push_set(&stack, vm_document_elements(ctx, t, root ? VmDocMode::root_only
                                                               : VmDocMode::search));
            break;
        }
        case Opcode::OP_DOC_NODES_OF_KIND: {
            const char* kind = rd.string();
            const char* target = rd.string(true);
            if (!kind || stack.failed) break;
            // count(//text()) and the like count as the walk goes, without making the set
            if (rd.at < end && static_cast<Opcode>(*rd.at) == Opcode::OP_COUNT) {
                ++rd.at;
                now_ordered = false;
                uint64_t n = 0;
                if (!vm_count_document_nodes_of_kind(ctx, kind, target, &n)) {
                    stack.failed = 1;
                    break;
                }
                Result* r = xpath_result_number(static_cast<double>(n));
                if (r) xpath_mark_exact_integer(r);
                (void)push(&stack, r);
                break;
            }
            push_set(&stack, vm_document_nodes_of_kind(ctx, kind, target));
            break;
        }
        case Opcode::OP_COUNT:
        case Opcode::OP_STRING:
        case Opcode::OP_NUMBER:
        case Opcode::OP_BOOLEAN:
        case Opcode::OP_NOT:
        case Opcode::OP_SUM: {
            now_ordered = false;
            Result* v = pop(&stack);
            if (!v) break;
            Result* r = nullptr;
            switch (code) {
            case Opcode::OP_COUNT:
                // A single non-node-set value counts as one item, for example count(5) gives 1. A
                // node-set value without a NodeSet counts as 0.
                r = xpath_result_number(v->type != ResultType::nodeset ? 1.0
                                        : v->nodes ? static_cast<double>(v->nodes->count)
                                                   : 0.0);
                if (r) xpath_mark_exact_integer(r);
                break;
            case Opcode::OP_STRING: {
                if (v->type == ResultType::nodeset && v->nodes && v->nodes->count &&
                    is_function_like_item(v->nodes->items[0])) {
                    // no string value: a failure with its message, as the function gives
                    std::snprintf(ctx->error_code, sizeof ctx->error_code, "FOTY0014");
                    xpath_fail(ctx, "string() of a map, array or function item");
                    break;
                }
                // The value's text is built with the context's number formatting and handed to the
                // result as an owned string.
                char* s = xpath_result_text(v, xsd_number_text(ctx));
                r = s ? xpath_result_string_owned(s) : nullptr;
                break;
            }
            case Opcode::OP_NUMBER: r = xpath_result_number(xpath_result_to_number(v)); break;
            case Opcode::OP_BOOLEAN: r = xpath_result_boolean(xpath_result_to_boolean(v) != 0); break;
            case Opcode::OP_NOT: r = xpath_result_boolean(xpath_result_to_boolean(v) == 0); break;
            default:
                // the sum function's own routine: exact integer totals, durations
                r = xpath_sum_result(ctx, v); // NULL (a failure) with its message
                break;
            }
            // The operand is released only after the conversion has read it.
            xpath_result_free(v);
            (void)push(&stack, r);
            break;
        }
        case Opcode::OP_POSITION:
            now_ordered = false;
            // The position and size come from the context the program runs in, not from any stack
            // value.
            if (Result* r = xpath_result_number(static_cast<double>(ctx->position))) {
                xpath_mark_exact_integer(r);
                (void)push(&stack, r);
            } else {
                (void)push(&stack, nullptr); // fails the run
            }
            break;
        case Opcode::OP_LAST:
            now_ordered = false;
            if (Result* r = xpath_result_number(static_cast<double>(ctx->size))) {
                xpath_mark_exact_integer(r);
                (void)push(&stack, r);
            } else {
                (void)push(&stack, nullptr); // fails the run
            }
            break;
        case Opcode::OP_TRUE:
        case Opcode::OP_FALSE:
            now_ordered = false;
            (void)push(&stack, xpath_result_boolean(code == Opcode::OP_TRUE));
            break;
        case Opcode::OP_FILTER_HAS_ATTR:
        case Opcode::OP_FILTER_ATTR_EQ: {
            // A filter only removes members in place, so the set stays as ordered as it was.
            now_ordered = ordered; // filters keep their input's order
            const char* name = rd.string();
            // The operands are read in the order name, then value, as the "ii" layout has them.
            const char* value = code == Opcode::OP_FILTER_ATTR_EQ ? rd.string() : nullptr;
            if (!name || stack.failed) break;
            NodeSet* set = vm_pop_nodeset(&stack);
            if (!set) break;
            const bool ok = value ? vm_filter_attr_eq(set, name, value)
                                  : vm_filter_has_attr(set, name);
            // On failure the popped set is released here because it will not be pushed.
            if (!ok) {
                nodeset_free(set);
                stack.failed = 1;
                break;
            }
            push_set(&stack, set);
            break;
        }
        case Opcode::OP_FILTER_INDEX: {
            // The byte is still consumed and the input freed, but the opcode always fails the run.
            const uint8_t n = *rd.at++;
            NodeSet* set = vm_pop_nodeset(&stack);
            if (!set) break;
            // the tree's positional predicate counts in axis order: not produced, not run
            nodeset_free(set);
            (void)n;
            stack.failed = 1;
            break;
        }
        case Opcode::OP_FILTER_CHILD_COMPARE: {
            now_ordered = ordered;
            // The layout is "bid": the comparison code, then the child's name index, then eight
            // bytes of double, copied with memcpy because the operand has no alignment.
            const uint32_t cmp = *rd.at++;
            if (!rd.name_test(&t, false)) break;
            double number;
            std::memcpy(&number, rd.at, sizeof number);
            rd.at += sizeof number;
            NodeSet* set = vm_pop_nodeset(&stack);
            if (!set) break;
            if (!vm_filter_child_compare(ctx, set, cmp, t, number)) {
                nodeset_free(set);
                stack.failed = 1;
                break;
            }
            push_set(&stack, set);
            break;
        }
        case Opcode::OP_BINARY:
            // The operator byte is peeked before vm_binary_op consumes it; only code 14, the
            // union, yields a sorted set.
            now_ordered = *rd.at == 14; // a union is sorted; comparisons give booleans
            (void)vm_binary_op(&stack, ctx, *rd.at++);
            break;
        case Opcode::OP_FILTER_PREDICATE: {
            now_ordered = ordered;
            const XpathConstant* k = rd.constant(ConstantKind::node);
            if (!k) break;
            NodeSet* set = vm_pop_nodeset(&stack);
            if (!set) break;
            // The predicate is evaluated by the tree evaluator, so from here a failure is the
            // evaluation's.
            committed = true;
            // The routine takes an array of predicates; the constant is wrapped as a one-element
            // array.
            XpathAstNode* const pred[1] = {const_cast<XpathAstNode*>(k->node)};
            (void)push(&stack, nodeset_filter_predicates(ctx, set, pred, 1));
            break;
        }
        default:
            // OP_NAME, OP_LOCAL_NAME and OP_NAMESPACE_URI are not produced: the functions
            // run through the table
            stack.failed = 1;
            break;
        }
        // The flag describes the value on top after this instruction and is read by the next
        // OP_STEP.
        ordered = now_ordered;
    }

    Result* out = nullptr;
    // The top value is the result. After a failure nothing is returned, and every value left is
    // freed below.
    if (!stack.failed && stack.count) out = stack.values[--stack.count];
    // Values a program leaves beneath the top are released here.
    for (uint64_t i = 0; i < stack.count; ++i) xpath_result_free(stack.values[i]);
    heap_free(stack.values);
    if (out) *outcome = VmOutcome::result;
    else *outcome = committed ? VmOutcome::failed : VmOutcome::declined;
    return out;
}

} // namespace morvane::xpath

// The bytecode compiler: a syntax tree in, a program out. Location paths, their name steps and
// the predicates that do not depend on position become navigation instructions; calls of a few
// built-ins become intrinsic instructions or folded constants; everything else is handed to
// the tree evaluator through an instruction naming the subtree, so every tree compiles.
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/dom/namespaces.h"
#include "xpath/eval/context.h"
#include "xpath/machine/program.h"
#include "xpath/values/atomic_types.h"

namespace morvane::xpath {

namespace {

using Steps = Vector<const XpathAstNode*>;

// Appends a copy of `k` to the program's constant pool and returns its index, or kNoConstant when
// the pool cannot take another entry. The index is narrowed to 16 bits because instruction
// operands are written as two bytes by emit_u16.
uint16_t add_constant(XpathCompiler* c, const XpathConstant& k) noexcept {
    if (program_reserve_constant(c) != 0) return kNoConstant;
    XpathProgram* p = c->program;
    p->constants[p->constant_count] = k;
    return static_cast<uint16_t>(p->constant_count++);
}

// The type name is stored as given: the caller passes an interned xs type name, or null for a
// plain number literal.
uint16_t add_number(XpathCompiler* c, double v, const char* type_name) noexcept {
    XpathConstant k{};
    k.kind = ConstantKind::number;
    k.number = v;
    k.type_name = type_name;
    return add_constant(c, k);
}

// The pool owns a heap copy of the text. If the pool cannot grow, the copy is freed at once so
// nothing leaks. A compiler that has already failed adds nothing and returns kNoConstant.
uint16_t add_string(XpathCompiler* c, std::string_view s) noexcept {
    if (c->failed) return kNoConstant;
    char* copy = xpath_strdup(s);
    if (!copy) {
        c->failed = 1;
        return kNoConstant;
    }
    XpathConstant k{};
    k.kind = ConstantKind::string;
    k.string = copy;
    const uint16_t i = add_constant(c, k);
    if (i == kNoConstant) heap_free(copy);
    return i;
}

// Stores a pointer to the syntax node, not a copy, so the tree must stay alive while the program
// runs the instructions that name it.
uint16_t add_node(XpathCompiler* c, const XpathAstNode* n) noexcept {
    XpathConstant k{};
    k.kind = ConstantKind::node;
    k.node = n;
    return add_constant(c, k);
}

void emit_op(XpathCompiler* c, Opcode op) noexcept {
    program_emit_byte(c, static_cast<uint8_t>(op));
}

// Operands are big-endian: 0x1234 is written as 0x12 followed by 0x34.
void emit_u16(XpathCompiler* c, uint16_t v) noexcept {
    program_emit_byte(c, static_cast<uint8_t>(v >> 8));
    program_emit_byte(c, static_cast<uint8_t>(v & 0xFF));
}

// The operand is the constant index of the node, which the machine hands to the tree evaluator or
// step code.
void emit_node_op(XpathCompiler* c, Opcode op, const XpathAstNode* n) noexcept {
    program_emit_op_u16(c, op, add_node(c, n));
}

// A null name becomes an empty string constant, so the instruction always has a valid operand.
void emit_name_op(XpathCompiler* c, Opcode op, const char* name) noexcept {
    program_emit_op_u16(c, op, add_string(c, name ? name : ""));
}

// Delegates the whole subtree to the tree evaluator; this is the fallback that lets every tree
// compile.
void emit_eval(XpathCompiler* c, const XpathAstNode* n) noexcept {
    emit_node_op(c, Opcode::OP_EVAL_AST, n);
}

// Writes the double's 8 bytes raw, in host layout and with no opcode, so the reader must take
// exactly 8 bytes at this point. Nothing is written when the code buffer cannot grow.
void emit_double(XpathCompiler* c, double d) noexcept {
    if (program_reserve_code(c, 8) != 0) return;
    std::memcpy(c->program->code + c->program->length, &d, 8);
    c->program->length += 8;
}

// The steps of a path in order, relative paths opened; false when an item is not a step (a
// simple map inside a path), which leaves the whole path to the tree evaluator.
bool flatten_steps(const XpathAstNode* node, uint64_t from, Steps& out) {
    // Nested relative paths are inlined depth-first, so a path whose children are a, then a
    // relative path of b and c, gives a, b, c. Null children are skipped. push_back may throw
    // bad_alloc, which every caller catches.
    for (uint64_t i = from; i < node->count; ++i) {
        const XpathAstNode* s = node->children[i];
        if (!s) continue;
        if (s->kind == AstKind::relative_path) {
            if (!flatten_steps(s, 0, out)) return false;
        } else if (s->kind == AstKind::step) {
            out.push_back(s);
        } else {
            return false;
        }
    }
    return true;
}

// The first child of a step is its node test; predicates follow from index 1.
const XpathAstNode* node_test(const XpathAstNode* step) noexcept {
    return step->count ? step->children[0] : nullptr;
}

// Only an unprefixed "*" counts; a prefixed wildcard such as p:* is left to other code.
bool is_any(const XpathAstNode* t) noexcept {
    return t && t->kind == AstKind::wildcard && !t->prefix;
}

// A name test must carry a non-empty name to be compiled as a named step.
bool is_named(const XpathAstNode* t) noexcept {
    return t && t->kind == AstKind::name_test && t->string && *t->string;
}

bool is_kind(const XpathAstNode* t, const char* kind) noexcept {
    return t && t->kind == AstKind::kind_test && t->string && std::strcmp(t->string, kind) == 0;
}

// descendant-or-self::node() without predicates: the step "//" stands for.
bool is_any_descendant_or_self(const XpathAstNode* s) noexcept {
    return s && s->kind == AstKind::step && s->axis == Axis::descendant_or_self && s->count == 1 &&
           is_kind(s->children[0], "node");
}

// A colon marks a qualified name, which these instructions do not resolve.
bool plain_name(const char* name) noexcept {
    return name && *name && !std::strchr(name, ':');
}

// An unprefixed name test on `axis` without predicates, as a bare step or a one-step path.
const char* one_step_name(const XpathAstNode* n, Axis axis) noexcept {
    // Unwraps a path that holds a single item, so both "@a" and a one-step path around it match.
    if (n && (n->kind == AstKind::filter_path || n->kind == AstKind::relative_path) &&
        n->count == 1)
        n = n->children[0];
    // A count other than 1 means the step has predicates, which these operands must not have.
    if (!n || n->kind != AstKind::step || n->axis != axis || n->count != 1) return nullptr;
    const XpathAstNode* t = n->children[0];
    // Prefixed or colon-bearing names are refused, so namespace resolution stays with the tree
    // evaluator.
    if (!is_named(t) || t->prefix || !plain_name(t->string)) return nullptr;
    return t->string;
}

const char* attribute_operand(const XpathAstNode* n) noexcept {
    const char* name = one_step_name(n, Axis::attribute);
    // namespace declarations are not attributes: the tree evaluator answers for them
    return name && !is_xmlns_attribute_name(name) ? name : nullptr;
}

// Matches the exact name and argument count; a prefixed call such as fn:count does not match.
bool is_call(const XpathAstNode* n, const char* name, uint64_t args) noexcept {
    return n && n->kind == AstKind::function_call && n->string &&
           std::strcmp(n->string, name) == 0 && n->count == args;
}

} // namespace

// Used by pattern 5 below to accept a bare child name, or a one-step child path, as the left
// operand.
const char* xpath_child_name_operand(const XpathAstNode* node) noexcept {
    return one_step_name(node, Axis::child);
}

// Classifies a predicate as follows: 0 means no pattern; 1 means [@a]; 2 means @a under operator
// code 2 against a string literal; 3 means @a against a variable, in either order; 4 means a
// positive integer literal; 5 means a child name under codes 2 to 7 against a number literal. All
// outputs are reset first. Pattern 3 is only reported when `variable` is non-null.
int xpath_predicate_pattern(const XpathAstNode* pred, const char** name, const char** value,
                            double* number, const char** variable) noexcept {
    *name = *value = nullptr;
    *number = 0;
    if (variable) *variable = nullptr;
    if (!pred) return 0;
    if (pred->kind == AstKind::number) {
        const double n = pred->number;
        // Only whole numbers from 1 to 2^31-1 qualify. For example, [3] gives 4 with number 3,
        // while [0], [2.5], [-1] and NaN give 0.
        if (n >= 1 && n <= 2147483647.0 && n == std::trunc(n)) {
            *number = n;
            return 4;
        }
        return 0;
    }
    if (const char* a = attribute_operand(pred)) {
        *name = a;
        return 1;
    }
    if (pred->kind != AstKind::op || pred->count != 2) return 0;
    const uint32_t code = static_cast<uint32_t>(pred->number);
    const XpathAstNode* l = pred->children[0];
    const XpathAstNode* r = pred->children[1];
    // Only operator code 2 admits the attribute-against-string and attribute-against-variable
    // forms.
    if (code == 2) {
        if (const char* a = attribute_operand(l); a && r && r->kind == AstKind::string) {
            *name = a;
            *value = r->string ? r->string : "";
            return 2;
        }
        if (variable) {
            const XpathAstNode* var = nullptr;
            const char* a = attribute_operand(l);
            // Tries @a = $v first. If the left side is not an attribute, it tries $v = @a with the
            // operands swapped.
            if (a && r && r->kind == AstKind::variable) var = r;
            if (!a && l && l->kind == AstKind::variable) {
                a = attribute_operand(r);
                var = l;
            }
            if (a && var && var->string && *var->string) {
                *name = a;
                *variable = var->string;
                return 3;
            }
        }
    }
    // The number must be on the right. For example, a comparison of child "price" with 10 gives 5,
    // name "price" and number 10. The reversed order is not matched.
    if (code >= 2 && code <= 7 && r && r->kind == AstKind::number) {
        if (const char* child = xpath_child_name_operand(l)) {
            *name = child;
            *number = r->number;
            return 5;
        }
    }
    return 0;
}

namespace {

// Whether evaluating the expression reads the context position or size: position() and
// last() outside the predicates of inner steps and filters, which have a focus of their own,
// and dynamic evaluation, which could call them.
bool reads_position(const XpathAstNode* n) noexcept {
    // A null node reads nothing.
    if (!n) return false;
    switch (n->kind) {
    case AstKind::function_call: {
        const char* name = n->string ? n->string : "";
        // Only the local part is compared, so a prefixed position(), last() or evaluate() counts
        // too. evaluate counts because its dynamic expression could call them.
        const char* colon = std::strrchr(name, ':');
        const char* local = colon ? colon + 1 : name;
        if (std::strcmp(local, "position") == 0 || std::strcmp(local, "last") == 0 ||
            std::strcmp(local, "evaluate") == 0)
            return true;
        break;
    }
    // Paths are not searched at all: their steps take the focus from the nodes they visit, not
    // from the outer context.
    case AstKind::step:
    case AstKind::relative_path:
    case AstKind::absolute_path: return false; // steps: predicates have their own focus
    // Only the filtered expression is searched; the filter's own predicates have their own focus.
    case AstKind::filter:
    case AstKind::filter_path: return n->count && reads_position(n->children[0]);
    case AstKind::op:
        // For a simple map, only the left side uses the outer focus; the right side is evaluated
        // once per item with its own focus.
        if (is_op(n, Op::map)) return n->count && reads_position(n->children[0]);
        break;
    default: break;
    }
    // Any other kind reads the position when any child does.
    for (uint64_t i = 0; i < n->count; ++i)
        if (reads_position(n->children[i])) return true;
    return false;
}

// A predicate whose value is a boolean or a node-set and that does not read the position: it
// selects the same nodes whether positions count per parent or over the whole set, so it may
// filter a merged set.
bool position_free(const XpathAstNode* pred) noexcept {
    // Only steps, step-only paths and operators with codes up to 7 count as boolean or node-set
    // valued. Literals, variables and calls could yield a number, which would select by position,
    // so they are refused.
    if (!pred) return false;
    bool boolean = false;
    // paths of steps only: a simple map inside a path can give a number
    Steps steps;
    switch (pred->kind) {
    case AstKind::step: boolean = true; break;
    case AstKind::absolute_path:
    case AstKind::relative_path:
    case AstKind::filter_path:
        try {
            // A path containing a non-step item, such as a simple map, or a failed allocation,
            // makes the predicate count as not position-free.
            boolean = flatten_steps(pred, 0, steps);
        } catch (const std::bad_alloc&) {
            boolean = false;
        }
        break;
    case AstKind::op: boolean = static_cast<uint32_t>(pred->number) <= 7; break;
    default: break;
    }
    return boolean && !reads_position(pred);
}

// Emits one filter instruction per predicate from index `first`, in source order, after the step's
// own instruction. Pattern 5 is laid out as the opcode, the operator byte, the name constant and
// an 8-byte double. Patterns 3 and 4 never reach a filter instruction here: `variable` is null,
// and a positional predicate is not position-free.
void compile_filters(XpathCompiler* c, const XpathAstNode* step, uint64_t first) noexcept {
    for (uint64_t i = first; i < step->count; ++i) {
        const XpathAstNode* pred = step->children[i];
        const char *name, *value;
        double n;
        switch (xpath_predicate_pattern(pred, &name, &value, &n, nullptr)) {
        case 1: emit_name_op(c, Opcode::OP_FILTER_HAS_ATTR, name); break;
        case 2:
            emit_name_op(c, Opcode::OP_FILTER_ATTR_EQ, name);
            emit_u16(c, add_string(c, value));
            break;
        case 5:
            emit_op(c, Opcode::OP_FILTER_CHILD_COMPARE);
            program_emit_byte(c, static_cast<uint8_t>(pred->number));
            emit_u16(c, add_string(c, name));
            emit_double(c, n);
            break;
        default:
            // The predicate node becomes a constant, evaluated by the tree for each candidate
            // node.
            if (position_free(pred)) emit_node_op(c, Opcode::OP_FILTER_PREDICATE, pred);
            else c->failed = 1; // callers check the predicates first
            break;
        }
    }
}

// Whether every predicate of the step (from index 1) is a filter pattern (1, 2 or 5) or else
// position-free, so that the predicates may filter the step's whole result.
bool filters_only(const XpathAstNode* step) noexcept {
    for (uint64_t i = 1; i < step->count; ++i) {
        const char *name, *value;
        double n;
        const int p = xpath_predicate_pattern(step->children[i], &name, &value, &n, nullptr);
        // For example, [2] gives 4 and is not position-free, so the step stays with the tree.
        if (p != 1 && p != 2 && p != 5 && !position_free(step->children[i])) return false;
    }
    return true;
}

// Returns 1 or 2 only when the step has exactly one predicate and that predicate is [@a] or [@a =
// 'v']; otherwise it returns 0.
int single_attribute_pattern(const XpathAstNode* step, const char** name,
                             const char** value) noexcept {
    if (step->count != 2) return 0;
    double n;
    const int p = xpath_predicate_pattern(step->children[1], name, value, &n, nullptr);
    return p == 1 || p == 2 ? p : 0;
}

void compile_step_or_tree(XpathCompiler* c, const XpathAstNode* step);

} // namespace

// Returns 1 after emitting instructions for the step, or 0 having emitted nothing, so the caller
// can fall back to OP_STEP. Only name and wildcard tests are handled; kind tests return 0.
int xpath_compile_step(XpathCompiler* c, const XpathAstNode* step) noexcept {
    if (!step || step->kind != AstKind::step || c->failed) return 0;
    const XpathAstNode* t = node_test(step);
    const bool any = is_any(t);
    if (!any && !is_named(t)) return 0;
    const char* name = any ? nullptr : t->string;
    // child::name[n] becomes one indexed instruction. For example, item[3] gives OP_CHILD_NAME_AT
    // "item", 3. An n above 65535 does not fit the operand; it then fails filters_only and returns
    // 0.
    if (step->axis == Axis::child && !any && !t->prefix && plain_name(name) && step->count == 2) {
        const char *a, *v;
        double n;
        if (xpath_predicate_pattern(step->children[1], &a, &v, &n, nullptr) == 4 && n <= 65535) {
            emit_name_op(c, Opcode::OP_CHILD_NAME_AT, name);
            emit_u16(c, static_cast<uint16_t>(n));
            return 1;
        }
    }
    if (!filters_only(step)) return 0;
    // Only these six axes have instructions. Ancestor, sibling, following and preceding steps
    // return 0.
    Opcode named, all;
    switch (step->axis) {
    case Axis::attribute: named = Opcode::OP_ATTRIBUTE_NAME; all = Opcode::OP_ATTRIBUTE_ANY; break;
    case Axis::child: named = Opcode::OP_CHILD_NAME; all = Opcode::OP_CHILD_ANY; break;
    case Axis::parent: named = Opcode::OP_PARENT_NAME; all = Opcode::OP_PARENT_ANY; break;
    case Axis::self: named = Opcode::OP_SELF_NAME; all = Opcode::OP_SELF_ANY; break;
    case Axis::descendant:
        named = Opcode::OP_DESCENDANT_NAME;
        all = Opcode::OP_DESCENDANT_ANY;
        break;
    case Axis::descendant_or_self:
        named = Opcode::OP_DESCENDANT_OR_SELF_NAME;
        all = Opcode::OP_DESCENDANT_OR_SELF_ANY;
        break;
    default: return 0;
    }
    const bool deep = step->axis == Axis::descendant || step->axis == Axis::descendant_or_self;
    const char *a, *v;
    // A deep wildcard with a single attribute predicate is fused into one instruction. For
    // example, descendant::*[@id] gives OP_DESCENDANT_HAS_ATTR "id", and [@id = 'x'] adds the
    // value constant.
    if (deep && any) {
        if (const int p = single_attribute_pattern(step, &a, &v)) {
            const bool self = step->axis == Axis::descendant_or_self;
            if (p == 1) {
                emit_name_op(c, self ? Opcode::OP_DESCENDANT_OR_SELF_HAS_ATTR
                                     : Opcode::OP_DESCENDANT_HAS_ATTR, a);
            } else {
                emit_name_op(c, self ? Opcode::OP_DESCENDANT_OR_SELF_ATTR_EQ
                                     : Opcode::OP_DESCENDANT_ATTR_EQ, a);
                emit_u16(c, add_string(c, v));
            }
            return 1;
        }
    }
    // Otherwise the base instruction is emitted, followed by every predicate as a filter.
    if (any) emit_op(c, all);
    else emit_name_op(c, named, name);
    compile_filters(c, step, 1);
    return 1;
}

namespace {

// Any step the instruction set cannot express is run by the tree evaluator through its node.
void compile_step_or_tree(XpathCompiler* c, const XpathAstNode* step) {
    if (!xpath_compile_step(c, step)) emit_node_op(c, Opcode::OP_STEP, step);
}

// a//b with b a child name step whose predicates are filters: one descendant instruction.
bool compile_descendant_pair(XpathCompiler* c, const XpathAstNode* s,
                             const XpathAstNode* next) noexcept {
    // "//" followed by child::x selects the same nodes as descendant::x only when x's predicates
    // do not depend on position; filters_only guarantees this. For example, //item[@id='a'] gives
    // OP_DESCENDANT_NAME_ATTR item, id, 'a', and [@id] gives kNoConstant as the value operand.
    if (!is_any_descendant_or_self(s) || !next || next->axis != Axis::child) return false;
    const XpathAstNode* t = node_test(next);
    const bool any = is_any(t);
    if ((!any && !is_named(t)) || !filters_only(next)) return false;
    const char *a, *v;
    if (!any) {
        if (const int p = single_attribute_pattern(next, &a, &v)) {
            emit_name_op(c, Opcode::OP_DESCENDANT_NAME_ATTR, t->string);
            emit_u16(c, add_string(c, a));
            emit_u16(c, p == 2 ? add_string(c, v) : kNoConstant);
            return true;
        }
    }
    if (any) emit_op(c, Opcode::OP_DESCENDANT_ANY);
    else emit_name_op(c, Opcode::OP_DESCENDANT_NAME, t->string);
    compile_filters(c, next, 1);
    return true;
}

// Stops as soon as compilation fails. When a pair is fused, both steps are consumed.
void compile_step_list(XpathCompiler* c, const Steps& steps, uint64_t from) noexcept {
    for (uint64_t i = from; i < steps.size() && !c->failed; ++i) {
        const XpathAstNode* next = i + 1 < steps.size() ? steps[i + 1] : nullptr;
        if (compile_descendant_pair(c, steps[i], next)) {
            ++i;
            continue;
        }
        compile_step_or_tree(c, steps[i]);
    }
}

} // namespace

// Emits no starting instruction; the caller provides the starting node set. Relative paths are
// flattened, other items are kept as given, and any item that is not a step fails the whole
// compilation.
void xpath_compile_steps(XpathCompiler* c, const XpathAstNode* const* items,
                         uint64_t count) noexcept {
    Steps steps;
    try {
        for (uint64_t i = 0; i < count; ++i) {
            const XpathAstNode* s = items[i];
            if (!s) continue;
            if (s->kind == AstKind::relative_path) {
                if (!flatten_steps(s, 0, steps)) {
                    c->failed = 1;
                    return;
                }
            } else {
                steps.push_back(s);
            }
        }
    } catch (const std::bad_alloc&) {
        c->failed = 1;
        return;
    }
    for (const XpathAstNode* s : steps) {
        if (s->kind != AstKind::step) {
            c->failed = 1; // callers hand such paths to the tree as a whole
            return;
        }
    }
    compile_step_list(c, steps, 0);
}

void xpath_compile_expr(XpathCompiler* c, const XpathAstNode* node) noexcept;

namespace {

// Steps of a path after the value of its head; the whole path goes to the tree when an item
// is not a step.
void compile_path(XpathCompiler* c, const XpathAstNode* path, uint64_t from,
                  bool push_context) noexcept {
    // With `from` 1, child 0 is a head expression compiled first, and the steps follow it. With
    // `from` 0, the context node is pushed as the start when `push_context` is set. A bare step
    // node is taken as a one-step path.
    Steps steps;
    try {
        if (path->kind == AstKind::step) steps.push_back(path);
        else if (!flatten_steps(path, from, steps)) {
            // A non-step item sends the entire path, head included, to the tree evaluator.
            emit_eval(c, path);
            return;
        }
    } catch (const std::bad_alloc&) {
        c->failed = 1;
        return;
    }
    if (from == 1) xpath_compile_expr(c, path->children[0]);
    else if (push_context) emit_op(c, Opcode::OP_PUSH_CONTEXT);
    compile_step_list(c, steps, 0);
}

// Returns true when the single predicate is an attribute compared with a variable, leaving `*var`
// set. Otherwise `*var` is cleared and the result is filters_only's.
bool all_filters_or_var(const XpathAstNode* g, const char** a, const char** v,
                        const char** var) noexcept {
    *var = nullptr;
    if (g->count == 2) {
        double n;
        if (xpath_predicate_pattern(g->children[1], a, v, &n, var) == 3) return true;
    }
    *var = nullptr;
    return filters_only(g);
}

} // namespace

void xpath_compile_absolute_path(XpathCompiler* c, const XpathAstNode* node) noexcept {
    Steps steps;
    try {
        // An empty absolute path ("/" alone), an unflattenable one, or one with no steps goes to
        // the tree evaluator.
        if (node->count == 0 || !flatten_steps(node, 0, steps) || steps.empty()) {
            emit_eval(c, node);
            return;
        }
    } catch (const std::bad_alloc&) {
        c->failed = 1;
        return;
    }
    const XpathAstNode* f = steps[0];
    const XpathAstNode* g = steps.size() > 1 ? steps[1] : nullptr;
    if (f->count != 1) { // a predicate on the first step
        emit_eval(c, node);
        return;
    }
    const XpathAstNode* ft = node_test(f);
    // A path that starts with "//" is searched from the document node.
    if (is_any_descendant_or_self(f)) {
        if (g && g->axis == Axis::child) {
            const XpathAstNode* gt = node_test(g);
            // //node(), //text(), //comment() and //processing-instruction() with no predicates
            // become one instruction naming the kind. The processing-instruction test's `local`,
            // when set, becomes the second operand; otherwise that operand is kNoConstant.
            if (g->count == 1 && gt && gt->kind == AstKind::kind_test && gt->string &&
                (is_kind(gt, "node") || is_kind(gt, "text") || is_kind(gt, "comment") ||
                 is_kind(gt, "processing-instruction"))) {
                emit_name_op(c, Opcode::OP_DOC_NODES_OF_KIND, gt->string);
                const bool target = is_kind(gt, "processing-instruction") && gt->local;
                emit_u16(c, target ? add_string(c, gt->local) : kNoConstant);
                compile_step_list(c, steps, 2);
                return;
            }
            const char *a, *v, *var;
            // The descendant-or-self start already includes every element, so //x equals
            // descendant-or-self::x from the document. The two fused forms cover a named test with
            // a variable comparison or a single attribute test; pattern 1 leaves `v` null, which
            // gives kNoConstant.
            if ((is_any(gt) || is_named(gt)) && all_filters_or_var(g, &a, &v, &var)) {
                if (is_named(gt) && var) {
                    emit_name_op(c, Opcode::OP_DOC_ELEMENTS_ATTR_VAR, gt->string);
                    emit_u16(c, add_string(c, a));
                    emit_u16(c, add_string(c, var));
                } else if (is_named(gt) && single_attribute_pattern(g, &a, &v)) {
                    emit_name_op(c, Opcode::OP_DOC_ELEMENTS_ATTR, gt->string);
                    emit_u16(c, add_string(c, a));
                    emit_u16(c, v ? add_string(c, v) : kNoConstant);
                } else {
                    if (is_any(gt)) emit_op(c, Opcode::OP_DOC_DESCENDANT_OR_SELF_ANY);
                    else emit_name_op(c, Opcode::OP_DOC_DESCENDANT_OR_SELF_NAME, gt->string);
                    compile_filters(c, g, 1);
                }
                compile_step_list(c, steps, 2);
                return;
            }
        }
        // "//" alone selects every node of the document.
        if (!g) {
            emit_op(c, Opcode::OP_PUSH_ALL_NODES);
            return;
        }
        // every node of the document feeds the second step; elements alone give the same
        // answer on the axes that start below or at an element
        const XpathAstNode* gt = node_test(g);
        const bool elements = (gt && (gt->kind == AstKind::name_test ||
                                      gt->kind == AstKind::wildcard)) &&
                              (g->axis == Axis::child || g->axis == Axis::attribute ||
                               g->axis == Axis::self || g->axis == Axis::descendant ||
                               g->axis == Axis::descendant_or_self);
        // For example, //@id feeds only elements to the attribute step, while //text()[1] or //..
        // feeds every node.
        emit_op(c, elements ? Opcode::OP_PUSH_ALL_ELEMENTS : Opcode::OP_PUSH_ALL_NODES);
        compile_step_list(c, steps, 1);
        return;
    }
    if ((is_any(ft) || is_named(ft)) &&
        (f->axis == Axis::child || f->axis == Axis::descendant ||
         f->axis == Axis::descendant_or_self)) {
        const bool any = is_any(ft);
        Opcode op;
        if (f->axis == Axis::child) op = any ? Opcode::OP_ROOT_ELEMENT : Opcode::OP_ROOT_NAME;
        else if (f->axis == Axis::descendant)
            op = any ? Opcode::OP_DOC_DESCENDANT_ANY : Opcode::OP_DOC_DESCENDANT_NAME;
        else op = any ? Opcode::OP_DOC_DESCENDANT_OR_SELF_ANY
                      : Opcode::OP_DOC_DESCENDANT_OR_SELF_NAME;
        if (any) emit_op(c, op);
        else emit_name_op(c, op, ft->string);
        compile_step_list(c, steps, 1);
        return;
    }
    emit_eval(c, node);
}

namespace {

// Characters of a UTF-8 text by their lead bytes, without validation.
std::size_t utf8_char_length(unsigned char lead) noexcept {
    // For example, 'a' gives 1, 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4. A stray continuation
    // byte (0x80 to 0xBF) counts as 1, so the loop still advances.
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead < 0xC0 ? 1 : 2;
}

bool is_literal(const XpathAstNode* n, AstKind kind) noexcept {
    return n && n->kind == kind;
}

// A number literal, or the negation of one (-1.5 parses as minus applied to 1.5).
bool number_literal(const XpathAstNode* n, double* v) noexcept {
    if (is_literal(n, AstKind::number) && n->local) return false; // digits past a double
    if (is_op(n, Op::negate) && n->count == 1 && is_literal(n->children[0], AstKind::number) &&
        n->children[0]->local)
        return false;
    if (is_literal(n, AstKind::number)) {
        *v = n->number;
        return true;
    }
    // For example, -1.5 gives *v = -1.5; a double negation is not a literal here.
    if (is_op(n, Op::negate) && n->count == 1 && is_literal(n->children[0], AstKind::number)) {
        *v = -n->children[0]->number;
        return true;
    }
    return false;
}

} // namespace

// Returns 1 when the call has been handled, including an allocation failure, which marks the
// compiler failed. Returns 0 when the call must be compiled another way. At least two arguments
// are required, and any null argument refuses the fold.
int xpath_fold_literal_call(XpathCompiler* c, const XpathAstNode* call) noexcept {
    if (!call->string || call->count < 2) return 0;
    for (uint64_t i = 0; i < call->count; ++i)
        if (!call->children[i]) return 0;
    const std::string_view name(call->string);
    XpathProgram* p = c->program;
    // Only calls whose every argument is a string literal fold. For example, concat('a','b','c')
    // pushes the constant 'abc'. The intrinsics bit records that the function was used.
    if (name == "concat") {
        String joined;
        try {
            for (uint64_t i = 0; i < call->count; ++i) {
                if (!is_literal(call->children[i], AstKind::string)) return 0;
                if (call->children[i]->string) joined += call->children[i]->string;
            }
        } catch (const std::bad_alloc&) {
            c->failed = 1;
            return 1;
        }
        program_emit_op_u16(c, Opcode::OP_PUSH_STRING, add_string(c, joined));
        p->intrinsics |= kUsesConcat;
        return 1;
    }
    if (name == "contains" && call->count == 2) {
        const XpathAstNode* h = call->children[0];
        const XpathAstNode* n = call->children[1];
        if (!is_literal(h, AstKind::string) || !is_literal(n, AstKind::string)) return 0;
        const std::string_view hs(h->string ? h->string : ""), ns(n->string ? n->string : "");
        // An empty needle is always found, so contains('abc', '') folds to true.
        emit_op(c, hs.find(ns) != std::string_view::npos ? Opcode::OP_TRUE : Opcode::OP_FALSE);
        p->intrinsics |= kUsesContains;
        return 1;
    }
    // Without a third argument, the length 1e18 places the end past any character position.
    // Positions are 1-based and counted by UTF-8 sequence. For example, substring('hello', 2, 3)
    // gives start 2 and end 5, keeping positions 2 to 4: 'ell'. A NaN start or length leaves the
    // result empty.
    if (name == "substring" && call->count <= 3) {
        const XpathAstNode* t = call->children[0];
        double s, l = 1e18;
        if (!is_literal(t, AstKind::string) || !number_literal(call->children[1], &s)) return 0;
        if (call->count == 3 && !number_literal(call->children[2], &l)) return 0;
        String out;
        if (!std::isnan(s) && !std::isnan(l)) {
            const double start = xpath_round_half_up(s);
            const double end = start + xpath_round_half_up(l);
            const std::string_view text(t->string ? t->string : "");
            double pos = 1;
            try {
                for (std::size_t i = 0; i < text.size(); ++pos) {
                    std::size_t n = utf8_char_length(static_cast<unsigned char>(text[i]));
                    if (n > text.size() - i) n = text.size() - i; // a cut sequence ends the text
                    if (pos >= start && pos < end) out.append(text.substr(i, n));
                    i += n;
                }
            } catch (const std::bad_alloc&) {
                c->failed = 1;
                return 1;
            }
        }
        program_emit_op_u16(c, Opcode::OP_PUSH_STRING, add_string(c, out));
        p->intrinsics |= kUsesSubstring;
        return 1;
    }
    return 0;
}

int xpath_compile_intrinsic(XpathCompiler* c, const XpathAstNode* call) noexcept {
    // Prefixed names are refused, so fn:count goes through OP_CALL.
    if (!call->string || std::strchr(call->string, ':')) return 0;
    XpathProgram* p = c->program;
    const XpathAstNode* arg = call->count ? call->children[0] : nullptr;
    // Compiles the argument, or pushes the context node when there is none (string(), number()),
    // then applies the opcode and records its intrinsics bit.
    auto unary = [&](Opcode op, uint32_t bit) {
        if (arg) xpath_compile_expr(c, arg);
        else emit_op(c, Opcode::OP_PUSH_CONTEXT);
        emit_op(c, op);
        p->intrinsics |= bit;
        return 1;
    };
    // position() and last() read the machine's focus directly and set no intrinsics bit.
    if (is_call(call, "position", 0)) return emit_op(c, Opcode::OP_POSITION), 1;
    if (is_call(call, "last", 0)) return emit_op(c, Opcode::OP_LAST), 1;
    if (is_call(call, "true", 0)) return emit_op(c, Opcode::OP_TRUE), p->intrinsics |= kUsesTrue, 1;
    if (is_call(call, "false", 0))
        return emit_op(c, Opcode::OP_FALSE), p->intrinsics |= kUsesFalse, 1;
    // count and sum run here only over a path or union, whose value is always a node-set
    const bool path_arg = arg && (arg->kind == AstKind::filter_path ||
                                  arg->kind == AstKind::absolute_path ||
                                  arg->kind == AstKind::relative_path ||
                                  arg->kind == AstKind::step || is_op(arg, Op::union_));
    // With any other argument kind, such as a variable, count and sum fall through to OP_CALL and
    // the full function.
    if (is_call(call, "count", 1) && path_arg) return unary(Opcode::OP_COUNT, kUsesCount);
    if (is_call(call, "sum", 1) && path_arg) return unary(Opcode::OP_SUM, kUsesSum);
    if (is_call(call, "not", 1)) return unary(Opcode::OP_NOT, kUsesNot);
    if (is_call(call, "boolean", 1)) return unary(Opcode::OP_BOOLEAN, kUsesBoolean);
    if (is_call(call, "string", 0) || is_call(call, "string", 1))
        return unary(Opcode::OP_STRING, kUsesString);
    if (is_call(call, "number", 0) || is_call(call, "number", 1))
        return unary(Opcode::OP_NUMBER, kUsesNumber);
    return 0;
}

namespace {

// Operands that may hold a node-set: the comparison is then the tree evaluator's.
bool nodeset_like(const XpathAstNode* n) noexcept {
    // A null operand counts as node-set-like, so the comparison conservatively goes to the tree.
    // Calls and variables are included because their values are unknown until run time.
    if (!n) return true;
    switch (n->kind) {
    case AstKind::filter_path:
    case AstKind::absolute_path:
    case AstKind::relative_path:
    case AstKind::step:
    case AstKind::function_call:
    case AstKind::variable: return true;
    default: return is_op(n, Op::union_);
    }
}

} // namespace

void xpath_compile_expr(XpathCompiler* c, const XpathAstNode* node) noexcept {
    // Once compilation has failed, nothing more is emitted; xpath_compile_program discards the
    // program.
    if (!node || c->failed) return;
    switch (node->kind) {
    case AstKind::filter_path: {
        const XpathAstNode* head = node->count ? node->children[0] : nullptr;
        if (!head) {
            emit_eval(c, node); // selects nothing, not the context node
            return;
        }
        // A head that is neither a step nor a relative path, such as a variable or a call, is
        // compiled as an expression, and the steps apply to its value. Otherwise the steps start
        // from the context node.
        if (head && head->kind != AstKind::step && head->kind != AstKind::relative_path)
            compile_path(c, node, 1, false);
        else
            compile_path(c, node, 0, true);
        return;
    }
    case AstKind::relative_path:
    case AstKind::step: compile_path(c, node, 0, true); return;
    case AstKind::absolute_path: xpath_compile_absolute_path(c, node); return;
    case AstKind::function_call:
        if (!xpath_fold_literal_call(c, node) && !xpath_compile_intrinsic(c, node))
            emit_node_op(c, Opcode::OP_CALL, node);
        return;
    case AstKind::number:
        // a literal whose exact digits the double cannot hold is the tree evaluator's
        if (node->local) {
            emit_node_op(c, Opcode::OP_EVAL_AST, node);
            return;
        }
        // A number literal carrying a type in `string` keeps that type as an interned xs name on
        // the constant.
        program_emit_op_u16(
            c, Opcode::OP_PUSH_NUMBER,
            add_number(c, node->number, node->string ? xs_type_name_intern(node->string) : nullptr));
        return;
    case AstKind::string:
        emit_name_op(c, Opcode::OP_PUSH_STRING, node->string);
        return;
    case AstKind::op: {
        const uint32_t code = static_cast<uint32_t>(node->number);
        const XpathAstNode* l = node->count > 0 ? node->children[0] : nullptr;
        const XpathAstNode* r = node->count > 1 ? node->children[1] : nullptr;
        // comparisons of plain values and unions run here; or and and (which must not
        // evaluate a decided right operand), arithmetic and the XPath 2.0-3.1 operators are
        // the tree evaluator's
        if (code >= 2 && code <= 7 && node->count == 2 && !nodeset_like(l) && !nodeset_like(r) &&
            !is_value_comparison(node)) {
            xpath_compile_expr(c, l);
            xpath_compile_expr(c, r);
            emit_op(c, Opcode::OP_BINARY);
            program_emit_byte(c, static_cast<uint8_t>(code));
            return;
        }
        // Code 14 compiles both operands whatever their kind.
        if (code == 14 && node->count == 2) {
            xpath_compile_expr(c, l);
            xpath_compile_expr(c, r);
            emit_op(c, Opcode::OP_BINARY);
            program_emit_byte(c, 14);
            return;
        }
        emit_eval(c, node);
        return;
    }
    default: emit_eval(c, node); return;
    }
}

XpathProgram* xpath_compile_program(const XpathAstNode* root) noexcept {
    if (!root) return nullptr;
    // The program starts zeroed, and the compiler starts in the not-failed state.
    auto* p = static_cast<XpathProgram*>(heap_alloc(sizeof(XpathProgram)));
    if (!p) return nullptr;
    std::memset(p, 0, sizeof *p);
    XpathCompiler c{p, 0};
    xpath_compile_expr(&c, root);
    // OP_END closes the code so the machine knows where the program stops.
    emit_op(&c, Opcode::OP_END);
    // Any failure frees the partial program, so callers get either a complete program or NULL.
    if (c.failed) {
        xpath_program_free(p);
        return nullptr;
    }
    return p;
}

} // namespace morvane::xpath

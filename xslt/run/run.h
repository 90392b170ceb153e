// The state of one transformation and the loop that runs instruction lists through the handler
// table. A run belongs to the thread that creates it; the Stylesheet it reads may serve runs on
// other threads at the same time.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/output/output_buffer.h"
#include "core/runtime/heap.h"
#include "morvane.h"
#include "xpath/eval/sets.h"
#include "xslt/compile/stylesheet.h"

namespace morvane::xslt {

struct XsltRun;
struct ResultPlace;
struct ResultDocuments;
struct NumberingCache;
struct RunFunctions;
struct KeyLookups;

// A handler: 0 goes on with the next instruction of the list; any other value stops the list and
// is passed upward by run_instructions.
using InstructionHandler = int (*)(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node);

// One entry of the binding stack. The value itself lives in the run's variable set, which is
// what XPath reads; the entry remembers the outer variable of the same name that the binding
// took out of the set, so that the pop puts it back.
struct Binding {
    const char* name;            // borrowed from the instruction or the run; NULL: binds nothing
    xpath::XpathVariable* outer; // the shadowed variable, out of the set until the pop
};

// A tunnel parameter passed by an invoking instruction, visible until it returns.
struct TunnelParam {
    const char* name; // borrowed from the with-param
    MorvaneXpathResult* value;
};

// A parameter value that xsl:next-iteration passes to the next round.
struct IterationParam {
    const char* name;
    MorvaneXpathResult* value;
};

// One group of items: for grouping, a group with its key; for merging, the nodes one merge
// source contributes to the current merge key, under the source's name.
struct ItemGroup {
    char* name = nullptr; // heap copy of the key or of the source's name; NULL: none
    Vector<void*> items;  // node-set items in input order, borrowed from the evaluated selection
};

// The value of one merge key at one item: a number, which compares as a number, or a text
// (strings, untyped and other values), which compares by its bytes.
struct MergeKeyValue {
    bool numeric = false;
    double number = 0;
    String text;
};

// The caller's local bindings, taken out of the variable set while a template runs.
struct FrameSave {
    struct Hidden {
        Binding binding;
        xpath::XpathVariable* variable;
    };
    Vector<Hidden> hidden; // newest first
};

// A node placed at the top level while the result document had no element yet.
struct PendingTop {
    MorvaneNode* node;
    PendingTop* next;
};

// One compiled attribute value template expression; the text follows the record.
struct AvtCacheEntry {
    AvtCacheEntry* next;
    MorvaneXpathCompiled* compiled;
    uint64_t length;
    char* text() noexcept { return reinterpret_cast<char*>(this + 1); }
};

// The value of one sort key of one item, kept from sorting for the body that runs at the item:
// a boolean, number or string result as the evaluation gave it. Node-sets are never kept: the
// type nodeset (a zeroed record) means nothing is kept.
struct KeptKey {
    xpath::ResultType type;
    int32_t boolean;
    double number;
    char* text; // heap copy, owned; NULL when the text is short enough to sit in short_text
    uint32_t text_length;
    char short_text[20]; // kept in sorted order beside the other keys, so reading it is cheap
    int32_t exact_integer_flag;
    int64_t exact_integer;
    const char* type_name;
    int32_t typed_format;
};

// The sort keys of the item a sorting xsl:for-each runs its body at. An expression evaluated at
// that item that reads nothing but the context node and has a key's text takes the kept value
// instead of being evaluated again.
struct RememberedKeys {
    const MorvaneNode* node;
    const SortKey* keys;
    const KeptKey* values; // one per key, in key order
    const MorvaneXpathNsSet* namespaces; // the keys were read with these
};

// The code of a failure (see XsltRun::error_code).
struct RunErrorCode {
    char lexical[64] = {};
    char uri[128] = {};
};

// The namespace of the standard error codes, which the run gives the prefix "err".
inline constexpr const char* kErrorNamespace = "http://www.w3.org/2005/xqt-errors";

struct XsltRun {
    const Stylesheet* stylesheet = nullptr;
    const ResultPlace* place = nullptr; // where result documents go; NULL: confined to the cwd
    // What xsl:result-document kept (xslt/output): the paths written, the principal result of
    // one without href; NULL until the first. Released by result_documents_free.
    ResultDocuments* result_documents = nullptr;
    MorvaneDocument* stylesheet_document = nullptr;
    MorvaneDocument* source = nullptr;
    MorvaneDocument* result = nullptr; // owned until the caller takes it (sets it to NULL)

    Vector<Binding> bindings; // oldest first
    uint64_t frame_base = 0;  // bindings below this index are globals and parameters
    MorvaneXpathVariableSet* variable_set = nullptr; // the values XPath sees, owned
    Vector<char*> param_names;                       // heap copies of the caller's parameter names

    uint32_t terminated = 0;
    uint32_t failed = 0;
    // error() was called during the current evaluation: its message is in error_message, and
    // the run fails only when the evaluation fails with it (a try/catch inside the expression
    // may catch it)
    uint32_t error_raised = 0;
    char error_message[192] = {};
    // The code of the failure error_message describes, as a QName: its lexical form
    // ("err:FORG0001") and namespace; both empty when the cause has no known code. The value
    // error() was called with travels beside it (owned; NULL: none).
    RunErrorCode error_code;
    MorvaneXpathResult* error_value = nullptr;

    MorvaneElement* output_parent = nullptr;
    PendingTop* pending_top = nullptr;
    PendingTop* pending_top_tail = nullptr;
    char* text_buffer = nullptr;
    uint64_t text_length = 0;
    uint64_t text_capacity = 0;
    uint32_t capturing_text = 0;
    OutputBuffer* string_writer = nullptr;
    uint64_t direct_start = 0; // bytes of the declaration the string writer begins with
    uint32_t direct_string = 0;
    uint32_t direct_string_abandoned = 0;
    uint32_t direct_depth = 0; // literal elements open in the direct-string output

    MorvaneNode* current_node = nullptr;
    uint64_t context_position = 1;
    uint64_t context_size = 1;
    const TemplateRule* current_template = nullptr;
    double current_priority = 0; // the priority with which the current rule matched
    const MorvaneXpathNsSet* current_namespaces = nullptr;
    const RememberedKeys* remembered_keys = nullptr; // of the for-each item being processed

    MorvaneXpathResult* function_result = nullptr;
    uint32_t function_result_set = 0;
    int32_t iteration_signal = 0;
    int32_t iteration_depth = 0;
    Vector<IterationParam> next_iteration_params;
    Vector<TunnelParam> tunnel_params;
    uint32_t temporary_depth = 0; // temporary trees being built
    // The text node holding the last atomic value written to element or document content, so
    // that the next adjacent atomic value is written after one space; NULL once anything else
    // was written.
    const void* atomic_marker = nullptr;

    // Template lookup examines each rule once: a stamp per lookup, a mark per rule position.
    uint64_t lookup_stamp = 0;
    Vector<uint64_t> rule_marks;

    // Grouping and merging: what the running body of xsl:for-each-group or xsl:merge-action
    // shows to current-group() and its kin. Each instruction saves these fields, sets them for
    // every body it runs and restores them afterwards, so nested groupings see their own.
    // The items of the current group, in input order; its records are borrowed from the
    // grouped selection. NULL outside a for-each-group body.
    xpath::NodeSet* current_group = nullptr;
    // The current group's key as a string (the first value of a multi-valued key). NULL in
    // pattern grouping (group-starting-with, group-ending-with) and outside grouping: reads "".
    const char* current_grouping_key = nullptr;
    // The key of the current merge group: the values of its merge keys in order, borrowed from
    // the merge; none (count 0) outside a merge action.
    const MergeKeyValue* current_merge_key = nullptr;
    uint64_t current_merge_key_count = 0;
    // The current merge group: one ItemGroup per merge source, in source order, named by the
    // source's name (NULL when unnamed) and holding that source's nodes with the current merge
    // key. NULL (count 0) outside a merge action.
    const ItemGroup* current_merge_group = nullptr;
    uint64_t current_merge_group_count = 0;

    // Level-any numbers of xsl:number, one document walk per instruction and document
    // (xslt/instructions/numbering.cpp); NULL until the first such number.
    NumberingCache* numbering = nullptr;

    // What the XPath functions of the run keep (generate-id, func:function bindings, documents
    // loaded by document()); made on first need.
    RunFunctions* functions = nullptr;

    // The key indexes and accumulator tables behind key(), accumulator-before() and
    // accumulator-after() (xslt/functions), made on first use; released with the run through
    // `release_lookups`, which the code that made them sets.
    KeyLookups* lookups = nullptr;
    void (*release_lookups)(KeyLookups* lookups) noexcept = nullptr;

    AvtCacheEntry* avt_cache = nullptr;
    Vector<MorvaneDocument*> temporary_documents;

    // Runaway recursion: template invocations and function calls nested now, and the stack
    // address where the run started with the most it may use below it.
    uint32_t invocation_depth = 0;
    uintptr_t stack_start = 0;
    uintptr_t stack_budget = 0;
};

// Nested template invocations and stylesheet-function calls allowed in one run.
inline constexpr uint32_t kMaxInvocationDepth = 3000;

// The handler of each instruction type; empty entries do nothing (type 9 goes to exec_variable).
extern const InstructionHandler* const kXsltHandlers; // kInstructionTypeCount entries

// Runs a list at the node: 0 when it ran to its end (or stopped at a func:result or an iteration
// signal), -1 when the run has failed or terminated, else the first nonzero handler value.
// Variables bound by the list go out of scope when it ends.
int run_instructions(XsltRun* run, const XsltInstruction* first, MorvaneNode* node) noexcept;

// Records a failure: the first message stays. A message that opens with a standard error code
// ("XTDE0640: ...") gives the failure that code.
void run_fail(XsltRun* run, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
// Sets the code of the failure being recorded: a standard code ("FORG0001") in the err
// namespace, or a QName's lexical form and namespace.
void run_set_error_code(XsltRun* run, std::string_view code) noexcept;
void run_set_error_code(XsltRun* run, std::string_view lexical, std::string_view uri) noexcept;

// Puts a failed run's message in the thread's last error, for the caller of the apply calls.
void run_report_failure(const XsltRun* run) noexcept;

// False, with the run failed, when the stack used since the run started has passed three
// quarters of the thread's stack: recursion that would otherwise overflow it ends the run.
bool run_stack_ok(XsltRun* run) noexcept;

// Binds `name` to `value` (taken, also on failure) on top of the stack: XPath sees it until it is
// popped. An empty or NULL name binds nothing but still takes a stack entry. False when memory
// runs out (the run is failed).
bool run_push_binding(XsltRun* run, const char* name, MorvaneXpathResult* value) noexcept;
// Pops every binding above `mark` (a size of `bindings`), newest first.
void run_pop_bindings(XsltRun* run, uint64_t mark) noexcept;
// Takes the bindings above frame_base out of sight (a template sees the globals and its own
// frame only) and puts them back. False when memory runs out (the run is failed).
bool run_hide_frame(XsltRun* run, FrameSave* saved) noexcept;
void run_restore_frame(XsltRun* run, FrameSave* saved) noexcept;

// xsl:variable (and a global xsl:param): the value of its select, else of its one xsl:map,
// else its content as a temporary tree, else an empty string, pushed under its name.
int exec_variable(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept;
// Binds the global variables and parameters the caller did not give, each after the globals it
// refers to (xslt/run/globals.cpp); a circular definition fails the run with XTDE0640.
void bind_globals(XsltRun* run, MorvaneNode* context) noexcept;
// Runs a body into a new temporary document: a node-set holding its document node, owned by the
// caller (the document lives until the run ends). NULL when memory runs out.
MorvaneXpathResult* eval_body_to_tree(XsltRun* run, const XsltInstruction* body,
                                      MorvaneNode* node) noexcept;

// The white space rules applied to the source before anything runs: the white-space-only text
// children of the elements they strip are taken out of the tree (the change stays in the
// caller's document). strip_space_document does the same for a document loaded during the run.
// next_element_in_order: the element after the node in document order, or NULL.
void strip_space_pass(XsltRun* run) noexcept;
void strip_space_document(XsltRun* run, MorvaneDocument* doc) noexcept;
MorvaneNode* next_element_in_order(MorvaneNode* node) noexcept;

// Template rules. template_lookup: the best rule of the mode (NULL: the unnamed one) for the
// node, with the priority it matched with; with `imported_by`, among the rules of the modules
// that rule's module imports, directly or not, only (apply-imports).
const TemplateRule* template_lookup(XsltRun* run, const void* node, const char* mode,
                                    double* priority,
                                    const TemplateRule* imported_by = nullptr) noexcept;
// Runs the rule at the node with the values of the invoking instruction's with-params,
// evaluated once by that instruction at its own context node (NULL: none); fails the run past
// kMaxInvocationDepth nested invocations.
struct PassedParams;
int invoke_template(XsltRun* run, const TemplateRule* rule, MorvaneNode* node,
                    const PassedParams* params, double priority) noexcept;
// Binds the leading params of a body that the frame starting at `frame_start` does not hold;
// how many it bound, -1 on failure.
int bind_template_params(XsltRun* run, const XsltInstruction* body, MorvaneNode* node,
                         uint64_t frame_start) noexcept;
// The built-in behaviour of the unnamed mode for an unmatched node: 0 or a stop value when
// handled, 1 after on-no-match="fail", -1 for the classic rules, -2 for a shallow copy.
int apply_no_match(XsltRun* run, const char* mode, MorvaneNode* node) noexcept;
// The rule after the current one for the node, with its priority; NULL when none.
const TemplateRule* next_match_find(XsltRun* run, const void* node, const char* mode,
                                    double* priority) noexcept;

// The kept sort key value that stands for the expression at the node (see RememberedKeys), as a
// new result; NULL when none does.
MorvaneXpathResult* remembered_key_value(XsltRun* run, const MorvaneXpathCompiled* expr,
                                         const MorvaneNode* node) noexcept;

// Evaluates a compiled expression at the node with the run's variables, the namespaces of the
// running instruction, the context position and size; current() sees the node. A new result
// owned by the caller, or NULL with the run failed (the first message stays).
MorvaneXpathResult* xslt_eval(XsltRun* run, const MorvaneXpathCompiled* expr,
                              MorvaneNode* node) noexcept;

// Runs the whole transformation (see xslt_run_start); the direct flag lets a stylesheet that
// allows it write text instead of a tree. NULL for NULL arguments, no memory, or a failing
// parameter; a run that failed later is returned with `failed` set.
XsltRun* xslt_run_create(const Stylesheet* stylesheet, MorvaneDocument* stylesheet_document,
                         MorvaneDocument* source, bool direct, const MorvaneXsltParam* params,
                         uint64_t count, const ResultPlace* place = nullptr) noexcept;
// The transformation in direct-string mode where allowed, repeated in tree mode when the direct
// mode met output it cannot write.
XsltRun* xslt_run_start(const Stylesheet* stylesheet, MorvaneDocument* stylesheet_document,
                        MorvaneDocument* source, const MorvaneXsltParam* params,
                        uint64_t count, const ResultPlace* place = nullptr) noexcept;
void xslt_run_free(XsltRun* run) noexcept;

// Patterns at run time. pattern_step_matches: 1 when the node passes the step's name and kind
// test. pattern_match_steps: 1 match, 0 no match, -1 undecided (XPath must decide).
int pattern_step_matches(const PatternStep* step, const void* node) noexcept;
using PatternEvalFn = MorvaneXpathResult* (*)(XsltRun* run, const MorvaneXpathCompiled* expr,
                                              MorvaneDocument* doc, MorvaneNode* node);
// A predicate is evaluated through `eval` when one is given, so it sees the run's variables.
int pattern_match_steps(const MatchPattern* pattern, const void* node, MorvaneDocument* doc,
                        const MorvaneXpathNsSet* namespaces, PatternEvalFn eval = nullptr,
                        XsltRun* run = nullptr) noexcept;
// 1 when the node matches any alternative of the chain. Without a callback the pattern sees no
// variables.
int pattern_matches(const MatchPattern* first, const void* node, MorvaneDocument* doc,
                    const MorvaneXpathNsSet* namespaces, PatternEvalFn eval, XsltRun* run) noexcept;
// The same for one alternative alone (its `next` is not followed).
int pattern_alternative_matches(const MatchPattern* pattern, const void* node, MorvaneDocument* doc,
                                const MorvaneXpathNsSet* namespaces, PatternEvalFn eval,
                                XsltRun* run) noexcept;
// XPath evaluations the pattern matcher fell back to on this thread (for tests and benchmarks).
uint64_t pattern_fallback_evaluations() noexcept;

} // namespace morvane::xslt

// Instructions that choose, compute values or run bodies: xsl:if, xsl:choose, xsl:value-of,
// xsl:sequence and xsl:perform-sort, xsl:evaluate, xsl:analyze-string, the instructions that only
// run their content, xsl:namespace, xsl:where-populated, and xsl:try with xsl:catch, whose failed
// body leaves no output behind.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/namespaces.h"
#include "core/dom/node_build.h"
#include "xpath/api/compiled.h"
#include "xpath/eval/context.h"
#include "xpath/eval/sets.h"
#include "xpath/values/convert.h"
#include "xpath_functions/exslt/exslt.h"
#include "xpath_functions/qnames/qname_functions.h"
#include "xslt/instructions/instructions.h"
#include "xslt/instructions/output.h"

namespace morvane::xslt {

namespace {

// The test of xsl:if or xsl:when: its effective boolean value; a failed evaluation is false
// (and has failed the run).
bool test_holds(XsltRun* run, const MorvaneXpathCompiled* test, MorvaneNode* node) noexcept {
    // An if or when without a test expression counts as false, so its body is skipped without
    // evaluating anything.
    if (!test) return false;
    MorvaneXpathResult* r = xslt_eval(run, test, node);
    // A null result means the evaluation failed and has already failed the run; false is returned,
    // and callers check run->failed to tell a failed test from a false one.
    if (!r) return false;
    const bool holds = xpath::xpath_result_to_boolean(r) != 0;
    xpath::xpath_result_free(r);
    return holds;
}

// Writes a computed text as a text instruction would, with its disable-output-escaping.
int write_value_text(XsltRun* run, char* text, int32_t disable_output_escaping,
                     MorvaneNode* node) noexcept {
    // A temporary text instruction on the stack: the empty initialiser leaves every other field
    // zero, and text only borrows the caller's buffer, which the caller frees after exec_text
    // returns.
    XsltInstruction t{};
    t.type = InstructionType::text;
    t.result_default_ns_index = -1;
    t.text = text;
    t.disable_output_escaping = disable_output_escaping;
    return exec_text(run, &t, node);
}

// The string xsl:value-of writes for the context node itself.
char* dot_value(const MorvaneNode* node) noexcept {
    // Shortcut for the common cases: a text node gives its own text, and an element whose single
    // child is a text node gives that child's text, with no walk over descendants. For <a>hi</a>
    // "hi" is copied at once; <a>h<b/>i</a> has two children and falls through to the full string
    // value.
    const NodeKind kind = xpath::item_kind(node);
    if (kind == NodeKind::text) return heap_strdup(leaf_text(node));
    if (kind == NodeKind::element) {
        const MorvaneNode* only = static_cast<const MorvaneElement*>(node)->first_child;
        if (only && !only->next && only->kind == NodeKind::text)
            return heap_strdup(leaf_text(only));
    }
    return xpath::xpath_node_string_value(node);
}

// What the output held when a try began, so that a failed body can be taken back.
struct OutputMark {
    // Only the fields of one target are filled: direct_length for direct text, text_length for
    // captured text, parent through attribute_values for an output parent, and last_top, root and
    // pending_tail for the result document's top level.
    bool direct = false;
    uint64_t direct_length = 0;
    bool capture = false;
    uint64_t text_length = 0;
    MorvaneElement* parent = nullptr;
    MorvaneNode* last_child = nullptr;
    MorvaneAttribute* last_attribute = nullptr;
    std::size_t declarations = 0; // the output parent's own declarations at the mark
    MorvaneNode* last_top = nullptr;
    MorvaneElement* root = nullptr;
    PendingTop* pending_tail = nullptr;
    // the output parent's attributes at the mark, name then value, so that a value the body
    // replaced is put back; `values_lost` when they could not be kept
    Vector<String> attribute_values;
    bool values_lost = false;
};

// The target is chosen in a fixed order: direct string output when no text is being captured, else
// the output parent element, else captured text, else the top level of the result document.
OutputMark output_mark(XsltRun* run) noexcept {
    OutputMark m;
    if (run->direct_string && !run->capturing_text) {
        m.direct = true;
        // A direct run without a writer is marked at length 0.
        m.direct_length = run->string_writer ? run->string_writer->length : 0;
    } else if (MorvaneElement* p = run->output_parent) {
        m.parent = p;
        // Children appended later are exactly the siblings after this one; null means the parent
        // had no children, so every child present at the cut is new.
        m.last_child = element_last_child(p);
        try {
            for (MorvaneAttribute* a = p->first_attribute; a; a = a->next) {
                m.last_attribute = a;
                // The name is copied with its stored length so that it can be passed by name to
                // morvane_element_attribute and later to the remove and set calls.
                String name(a->name, a->name_length);
                const char* value = morvane_element_attribute(p, name.c_str());
                // Names and values alternate: id="1" class="x" is kept as id, 1, class, x.
                m.attribute_values.push_back(std::move(name));
                m.attribute_values.push_back(String(value ? value : ""));
            }
        } catch (const std::bad_alloc&) {
            // The pairs kept before the allocation failure stay, so output_cut can still restore
            // them before it fails the run.
            m.values_lost = true;
        }
        // Only the count is kept; declarations from this index on are taken as the body's own at
        // the cut.
        m.declarations = element_namespace_decls(p).size();
    } else if (run->capturing_text) {
        m.capture = true;
        m.text_length = run->text_length;
    } else {
        // The root is kept apart because a body may set the document's root element without it
        // being the last top-level node.
        m.last_top = run->result->last_top;
        m.root = run->result->root;
        m.pending_tail = run->pending_top_tail;
    }
    return m;
}

// Takes out everything written since the mark: nodes, attributes and declarations added to the
// output parent, top-level nodes, captured or direct text.
void output_cut(XsltRun* run, const OutputMark& m) noexcept {
    run->atomic_marker = nullptr;
    if (m.direct) {
        OutputBuffer* w = run->string_writer;
        // Truncation happens only when the text grew, and the terminating NUL is rewritten at the
        // mark, so the text reads as it did when the try began.
        if (w && w->length > m.direct_length) {
            w->length = m.direct_length;
            w->text[w->length] = '\0';
        }
        return;
    }
    if (m.capture) {
        if (run->text_buffer && run->text_length > m.text_length) {
            run->text_length = m.text_length;
            run->text_buffer[run->text_length] = '\0';
        }
        return;
    }
    if (MorvaneElement* p = m.parent) {
        // The new children are the siblings after the marked last child, or every child when the
        // parent had none at the mark.
        MorvaneNode* c = m.last_child ? m.last_child->next : p->first_child;
        while (c) {
            // The next sibling is read before unlinking, since the unlinked node no longer leads
            // to it.
            MorvaneNode* next = c->next;
            tree_unlink_child(c);
            c = next;
        }
        try {
            // New attribute names are collected first and removed afterwards, so removal does not
            // change the list being walked.
            Vector<String> names;
            for (MorvaneAttribute* a = m.last_attribute ? m.last_attribute->next
                                                        : p->first_attribute;
                 a; a = a->next)
                names.push_back(String(a->name, a->name_length));
            for (const String& n : names) (void)element_remove_attribute(p, n);
            // For each name and value pair, an attribute that still holds its marked value is left
            // alone, and one the body changed or removed is set back; with class="x" at the mark
            // and class="y" now, "x" is written again. The bound i + 1 < size stops at the last
            // whole pair, which matters when memory ran out between a name and its value.
            for (uint64_t i = 0; i + 1 < m.attribute_values.size(); i += 2) {
                const char* now = morvane_element_attribute(p, m.attribute_values[i].c_str());
                if (now && m.attribute_values[i + 1] == now) continue;
                // A nonzero answer from setting an attribute goes to the shared out-of-memory
                // handler below.
                if (morvane_element_set_attribute(p, m.attribute_values[i].c_str(),
                                                  m.attribute_values[i + 1].c_str()) != 0)
                    throw std::bad_alloc();
            }
            // The run fails for lost values only after every kept pair has been put back.
            if (m.values_lost) throw std::bad_alloc();
            // Prefixes are copied before any removal, because removing a declaration changes the
            // span element_namespace_decls returns.
            Vector<String> prefixes;
            Vector<bool> defaults;
            const std::span<const NamespaceDecl> decls = element_namespace_decls(p);
            for (std::size_t i = m.declarations; i < decls.size(); ++i) {
                prefixes.push_back(String(decls[i].prefix ? decls[i].prefix : ""));
                // A null prefix marks a default namespace declaration, which is removed by passing
                // null rather than "".
                defaults.push_back(decls[i].prefix == nullptr);
            }
            for (uint64_t i = 0; i < prefixes.size(); ++i)
                (void)element_remove_namespace_definition(p, defaults[i] ? nullptr
                                                                         : prefixes[i].c_str());
        } catch (const std::bad_alloc&) {
            run_fail(run, "out of memory taking back the output of a failed try");
        }
        // Also reached after the handler, so the document is marked changed even when not every
        // step succeeded.
        document_mark_changed(p->doc);
        return;
    }
    MorvaneDocument* doc = run->result;
    // Top-level nodes after the marked last one are unlinked; with no marked node every top-level
    // node goes.
    MorvaneNode* n = m.last_top ? m.last_top->next : doc->first_top;
    while (n) {
        MorvaneNode* next = n->next;
        top_unlink(doc, n);
        n = next;
    }
    // A root set since the mark is dropped; a root present at the mark is kept.
    if (!m.root) doc->root = nullptr;
    // Pending entries after the marked tail are freed, and the list is cut at that tail, or
    // emptied when the mark had none.
    PendingTop* extra = m.pending_tail ? m.pending_tail->next : run->pending_top;
    while (extra) {
        PendingTop* next = extra->next;
        heap_free(extra);
        extra = next;
    }
    if (m.pending_tail)
        m.pending_tail->next = nullptr;
    else
        run->pending_top = nullptr;
    run->pending_top_tail = m.pending_tail;
    document_mark_changed(doc);
}

// Whether one name test of a catch's errors attribute takes the code: "*" every failure,
// "p:*", "*:local", "Q{uri}local", "p:local" and "local" (no namespace) the failures with a
// code of that name. A prefix the catch does not declare takes nothing, except "err", which
// names the standard codes' namespace as in XPath.
bool error_test_takes(std::string_view test, const RunErrorCode& code,
                      const MorvaneXpathNsSet* namespaces) noexcept {
    // "*" takes every failure, also one without a code.
    if (test == "*") return true;
    // Apart from "*", a failure with no lexical code is taken by no test.
    if (!code.lexical[0]) return false;
    const std::string_view lexical = code.lexical;
    const std::size_t colon = lexical.find(':');
    // The code's local part: "err:XTDE0820" gives "XTDE0820", and a code without a colon is its
    // own local part.
    const std::string_view local = colon == std::string_view::npos ? lexical
                                                                   : lexical.substr(colon + 1);
    std::string_view uri;
    std::string_view test_local;
    // The Q{uri}local form: for "Q{u}X1" the namespace is "u" and the local name "X1"; a test
    // without the closing brace takes nothing.
    if (test.substr(0, 2) == "Q{") {
        const std::size_t close = test.find('}');
        if (close == std::string_view::npos) return false;
        uri = test.substr(2, close - 2);
        test_local = test.substr(close + 1);
    } else if (const std::size_t c = test.find(':'); c != std::string_view::npos) {
        const std::string_view prefix = test.substr(0, c);
        test_local = test.substr(c + 1);
        // "*:local" compares only local names, whatever the code's namespace.
        if (prefix == "*") return test_local == local;
        const char* bound = xpath::ns_set_lookup(namespaces, prefix);
        // A declared binding of "err" wins over the standard error namespace; the fallback applies
        // only when the catch does not bind it.
        if (!bound && prefix != "err") return false;
        uri = bound ? bound : kErrorNamespace;
    } else {
        // An unprefixed test leaves uri empty, so it takes only codes in no namespace.
        test_local = test;
    }
    // Tracing "err:XTDE0820" against that code in the error namespace: the prefix falls back to
    // kErrorNamespace, the namespaces are equal and the local parts match, so the test takes it;
    // "p:*" takes every code in p's namespace.
    return uri == code.uri && (test_local == "*" || test_local == local);
}

// Whether a catch takes a failure with this code: its errors attribute holds a name test that
// takes it; without the attribute every failure.
bool catch_takes(const XsltInstruction* handler, const RunErrorCode& code) noexcept {
    // In a catch, name holds the errors attribute text.
    if (!handler->name) return true;
    std::string_view tests = handler->name;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // The attribute is split at runs of white space and each name test tried in turn; in "p:A *"
    // the second test takes any failure the first misses.
    while (!tests.empty()) {
        while (!tests.empty() && blank(tests.front())) tests.remove_prefix(1);
        std::size_t end = 0;
        while (end < tests.size() && !blank(tests[end])) ++end;
        // A zero-length token occurs only after trailing white space and is skipped.
        if (end && error_test_takes(tests.substr(0, end), code, handler->namespaces)) return true;
        tests.remove_prefix(end);
    }
    return false;
}

} // namespace

int exec_if(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    // A false test and a failed test both skip the body; run->failed tells them apart, giving -1
    // only for a failure.
    if (!test_holds(run, ins->test, node)) return run->failed ? -1 : 0;
    return run_instructions(run, ins->body, node);
}

int exec_choose(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    // Branches are tried in document order: an otherwise runs at once, so a when after it is never
    // tried, and children of any other type are passed over.
    for (const XsltInstruction* c = ins->body; c; c = c->next) {
        if (c->type == InstructionType::otherwise) return run_instructions(run, c->body, node);
        if (c->type != InstructionType::when) continue;
        // Each when evaluates its test under its own namespaces when it has them, and the outer
        // namespaces are back in place before its body runs.
        const MorvaneXpathNsSet* saved = run->current_namespaces;
        if (c->namespaces) run->current_namespaces = c->namespaces;
        const bool holds = test_holds(run, c->test, node);
        run->current_namespaces = saved;
        if (run->failed) return -1;
        if (holds) return run_instructions(run, c->body, node);
    }
    return 0;
}

int exec_value_of(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    char* value = nullptr;
    // Three forms, tried in order: "." on a context node uses dot_value, a single attribute name
    // is read straight from the context element, and anything else evaluates the compiled select.
    if (ins->select_is_dot && node) {
        value = dot_value(node);
    } else if (ins->select_attribute) {
        const char* v = nullptr;
        // A context that is no element, or an element without the attribute, gives an empty
        // string, which is still written.
        if (node && xpath::item_kind(node) == NodeKind::element)
            if (MorvaneAttribute* a = element_find_attribute(static_cast<MorvaneElement*>(node),
                                                             ins->select_attribute))
                v = attribute_read_value(a);
        value = heap_strdup(v ? v : "");
    } else if (ins->select) {
        MorvaneXpathResult* r = xslt_eval(run, ins->select, node);
        // A null result has already failed the run.
        if (!r) return -1;
        value = value_of_string(run, r);
        xpath::xpath_result_free(r);
    } else {
        return 0;
    }
    // Every branch hands over a heap string, so null here means an allocation failed.
    if (!value) {
        run_fail(run, "out of memory writing a value");
        return -1;
    }
    const int result = write_value_text(run, value, ins->disable_output_escaping, node);
    heap_free(value);
    return result;
}

int exec_sequence(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    if (!ins->select) return 0;
    // When leave_direct_mode reports nonzero, 1 is returned before the select is evaluated.
    if (leave_direct_mode(run)) return 1;
    MorvaneXpathResult* r = xslt_eval(run, ins->select, node);
    if (!r) return -1;
    // The guard frees the result on every return below.
    xpath::ResultGuard guard(r);
    // A result that is no node-set is written as one atomic value through its string, whose
    // ownership passes to write_atomic_owned.
    if (r->type != xpath::ResultType::nodeset)
        return write_atomic_owned(run, value_of_string(run, r));
    if (!r->nodes || !r->nodes->count) return 0;
    Vector<void*> items;
    try {
        items.reserve(r->nodes->count);
        // Only entries that is_item_pointer accepts are copied; sorting then reorders this copy
        // and leaves the result's node-set untouched.
        for (uint64_t i = 0; i < r->nodes->count; ++i)
            if (xpath::is_item_pointer(r->nodes->items[i])) items.push_back(r->nodes->items[i]);
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory writing a sequence");
        return -1;
    }
    if (ins->sort_keys) sort_items(run, ins->sort_keys, node, items.data(), items.size());
    for (void* item : items) {
        // The first nonzero answer from copy_item stops the copying and is returned.
        const int value = copy_item(run, item);
        if (value) return value;
    }
    return 0;
}

int exec_evaluate(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    if (!ins->select) return 0;
    // The select gives the text of the expression to run, taken as a string.
    MorvaneXpathResult* text_result = xslt_eval(run, ins->select, node);
    if (!text_result) return -1;
    char* text = xpath::xpath_result_to_string(text_result);
    xpath::xpath_result_free(text_result);
    // A text that cannot be converted writes nothing and does not fail the run.
    if (!text) return 0;
    MorvaneXpathCompiled* compiled = morvane_xpath_compile(text);
    heap_free(text);
    if (!compiled) return 0; // a text that is no expression writes nothing

    MorvaneNode* context = nullptr;
    // Only the first member of a node-set, and only when it is a node rather than an item, becomes
    // the context; every other case falls back to the source document node.
    if (ins->context_item) {
        MorvaneXpathResult* c = xslt_eval(run, ins->context_item, node);
        if (c && c->type == xpath::ResultType::nodeset && c->nodes && c->nodes->count &&
            xpath::item_kind(c->nodes->items[0]) != NodeKind::item)
            context = static_cast<MorvaneNode*>(c->nodes->items[0]);
        xpath::xpath_result_free(c);
    }
    if (!context) context = xpath::xpath_document_node(run->source);
    // Parameters are pushed above this mark and popped back to it whether or not the expression
    // runs.
    const uint64_t mark = run->bindings.size();
    bool ok = !run->failed;
    // Only named with-param children bind: select first, else the body as a tree, else an empty
    // string. The first value that cannot be made or bound stops the loop and skips the
    // evaluation.
    for (const XsltInstruction* p = ins->body; p && ok; p = p->next) {
        if (p->type != InstructionType::with_param || !p->name) continue;
        MorvaneXpathResult* value = nullptr;
        if (p->select)
            value = xslt_eval(run, p->select, node);
        else if (p->body)
            value = eval_body_to_tree(run, p->body, node);
        else
            value = xpath::xpath_result_string_copy("");
        ok = value && run_push_binding(run, p->name, value);
    }
    // The dynamic expression runs against the chosen context rather than the instruction's node,
    // and its value is written as text with output escaping enabled.
    MorvaneXpathResult* r = ok ? xslt_eval(run, compiled, context) : nullptr;
    run_pop_bindings(run, mark);
    morvane_xpath_compiled_free(compiled);
    if (!r) return -1;
    char* value = value_of_string(run, r);
    xpath::xpath_result_free(r);
    if (!value) {
        run_fail(run, "out of memory writing a value");
        return -1;
    }
    const int result = write_value_text(run, value, 0, node);
    heap_free(value);
    return result;
}

int exec_analyze_string(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    if (!ins->select || !ins->regex) return 0;
    // The select is still evaluated, so a failure there returns -1 before the run is failed for
    // the missing engine.
    MorvaneXpathResult* r = xslt_eval(run, ins->select, node);
    if (!r) return -1;
    xpath::xpath_result_free(r);
    run_fail(run, "xsl:analyze-string is not available: no regular expression engine serves it");
    return 1;
}

int exec_body(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    // An instruction without a body writes nothing and returns 0.
    return ins->body ? run_instructions(run, ins->body, node) : 0;
}

int exec_namespace(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    // name holds the prefix to declare; without an output element the instruction writes nothing.
    if (!ins->name || !run->output_parent) return 0;
    MorvaneElement* parent = run->output_parent;
    // The body's string value is the namespace to bind.
    char* uri = eval_body_to_string(run, ins->body, node);
    if (!uri) {
        run_fail(run, "out of memory computing a namespace");
        return -1;
    }
    const std::string_view prefix(ins->name);
    int result = 0;
    // Only the empty prefix may take an empty namespace: prefix "p" with "" fails under XTDE0930,
    // and "" with "" passes.
    if (!*uri && !prefix.empty()) {
        run_fail(run, "XTDE0930: the prefix \"%s\" cannot be bound to no namespace", ins->name);
        result = -1;
    }
    // Each declaration already on the element is checked: the same prefix with another namespace
    // fails under XTDE0430, and the same prefix with the same namespace still goes on to
    // result_declare_namespace.
    const std::size_t own = element_namespace_decl_count(parent);
    for (std::size_t i = 0; i < own && result == 0; ++i) {
        NamespaceDeclView d{};
        if (!element_namespace_decl_at(parent, i, &d) ||
            std::string_view(d.prefix ? d.prefix : "") != prefix)
            continue;
        if (std::strcmp(d.uri ? d.uri : "", uri) != 0) {
            run_fail(run, "XTDE0430: the prefix \"%s\" is bound to two namespaces on one element",
                     ins->name);
            result = -1;
        }
    }
    // A run already failed, even by an earlier instruction, gets no declaration.
    if (result == 0 && !run->failed && !result_declare_namespace(parent, prefix, uri)) {
        run_fail(run, "out of memory writing a namespace");
        result = -1;
    }
    heap_free(uri);
    return run->failed ? -1 : result;
}

namespace {

// A place in the output: the length of the direct or captured text, the output parent's last
// child and attribute, or the result document's last top-level node and pending list.
struct OutputPlace {
    // length serves both direct and captured text; the other fields follow the parent and
    // top-level kinds.
    uint64_t length = 0;
    MorvaneElement* parent = nullptr;
    MorvaneNode* last_child = nullptr;
    MorvaneAttribute* last_attribute = nullptr;
    MorvaneNode* last_top = nullptr;
    MorvaneElement* root = nullptr;
    PendingTop* pending_tail = nullptr;
};

enum class OutputKind { direct, parent, capture, top };

OutputKind output_kind(const XsltRun* run) noexcept {
    // The tests run in the same order as in output_mark, so both agree on where output goes.
    if (run->direct_string && !run->capturing_text) return OutputKind::direct;
    if (run->output_parent) return OutputKind::parent;
    return run->capturing_text ? OutputKind::capture : OutputKind::top;
}

OutputPlace output_place(const XsltRun* run) noexcept {
    OutputPlace p;
    switch (output_kind(run)) {
    case OutputKind::direct:
        p.length = run->string_writer ? run->string_writer->length : 0;
        break;
    case OutputKind::parent:
        p.parent = run->output_parent;
        p.last_child = element_last_child(p.parent);
        p.last_attribute = element_last_attribute(p.parent);
        break;
    case OutputKind::capture:
        p.length = run->text_length;
        break;
    case OutputKind::top:
        p.last_top = run->result->last_top;
        p.root = run->result->root;
        p.pending_tail = run->pending_top_tail;
        break;
    }
    return p;
}

// Whether anything was written since the place was taken.
bool written_since(const XsltRun* run, const OutputPlace& was) noexcept {
    // Only the fields of the current kind are compared.
    const OutputPlace now = output_place(run);
    switch (output_kind(run)) {
    case OutputKind::direct:
    case OutputKind::capture:
        return now.length > was.length;
    case OutputKind::parent:
        // For an output element a new child or a new attribute counts as written; namespace
        // declarations do not.
        return now.last_child != was.last_child || now.last_attribute != was.last_attribute;
    case OutputKind::top:
        return now.last_top != was.last_top || now.root != was.root ||
               now.pending_tail != was.pending_tail;
    }
    return false;
}

// Moves the bytes written after `end` to `at`, before the bytes between them.
void move_text_back(char* text, uint64_t at, uint64_t end, uint64_t length) noexcept {
    // For "ABCxy" with at 1, end 3 and length 5, "xy" moves in front of "BC", giving "AxyBC";
    // nothing moves when either range is empty.
    if (at < end && end < length) std::rotate(text + at, text + end, text + length);
}

// Whether an item xsl:where-populated leaves out: an element without children or a text
// without characters (an element's attributes do not count).
bool empty_item(const MorvaneNode* n) noexcept {
    // An element with attributes but no children counts as empty; kinds other than element and
    // text are always kept.
    if (n->kind == NodeKind::element) return !static_cast<const MorvaneElement*>(n)->first_child;
    if (n->kind == NodeKind::text) return leaf_text(n).empty();
    return false;
}

} // namespace

// on_non_empty_begin takes the start place, on_non_empty_slot records each deferred instruction
// with the place where it stood, and on_non_empty_end runs the deferred bodies only if something
// was written since the start, moving their output back to the recorded places. on_non_empty_end
// must be called once, as it frees the record.
struct OnNonEmpty {
    struct Slot {
        const XsltInstruction* ins;
        OutputPlace place;
    };
    OutputPlace start;
    Vector<Slot> slots;
};

OnNonEmpty* on_non_empty_begin(XsltRun* run) noexcept {
    // An allocation failure fails the run and returns null.
    OnNonEmpty* d = heap_new<OnNonEmpty>();
    if (!d) {
        run_fail(run, "out of memory running xsl:on-non-empty");
        return nullptr;
    }
    d->start = output_place(run);
    return d;
}

bool on_non_empty_slot(XsltRun* run, OnNonEmpty* deferred, const XsltInstruction* ins) noexcept {
    try {
        // The place is taken when the instruction is met, before the content after it is written.
        deferred->slots.push_back({ins, output_place(run)});
        return true;
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory running xsl:on-non-empty");
        return false;
    }
}

int on_non_empty_end(XsltRun* run, OnNonEmpty* deferred, int result, MorvaneNode* node) noexcept {
    // The deferred bodies run only when the content returned 0, the run has not failed and it
    // wrote something; in every case the record is freed.
    if (result == 0 && !run->failed && written_since(run, deferred->start)) {
        // Each moved text pushes the recorded places of later slots forward by its own length:
        // with slots at 2 and 5, a first body of 3 bytes moved to 2 puts the second slot at 8.
        uint64_t shift = 0; // text moved in front of later places
        for (const OnNonEmpty::Slot& slot : deferred->slots) {
            if (result != 0) break;
            const OutputKind kind = output_kind(run);
            const OutputPlace before = output_place(run);
            MorvaneNode* ref = nullptr; // what the written nodes go in front of
            // ref is the node that followed the slot's place when it was taken; null means the
            // slot stood at the end of the parent, so the body's nodes stay where they were
            // appended.
            if (kind == OutputKind::parent && slot.place.parent == before.parent)
                ref = slot.place.last_child ? slot.place.last_child->next
                                            : before.parent->first_child;
            result = run_instructions(run, slot.ins->body, node);
            if (kind == OutputKind::parent && ref) {
                // The body's nodes are those after the last child seen before it ran; each is
                // moved in front of ref in turn, which keeps their order.
                MorvaneNode* n = before.last_child ? before.last_child->next
                                                   : before.parent->first_child;
                while (n) {
                    MorvaneNode* next = n->next;
                    tree_unlink_child(n);
                    tree_insert_before(before.parent, n, ref);
                    n = next;
                }
            } else if (kind == OutputKind::capture && run->text_buffer) {
                move_text_back(run->text_buffer, slot.place.length + shift, before.length,
                               run->text_length);
                shift += run->text_length - before.length;
            } else if (kind == OutputKind::direct && run->string_writer) {
                OutputBuffer* w = run->string_writer;
                move_text_back(w->text, slot.place.length + shift, before.length, w->length);
                shift += w->length - before.length;
            }
        }
    }
    heap_delete(deferred);
    return result;
}

// XSLT 3.0: the body's output without the elements that have no children and the empty texts
// it wrote at its own level.
int exec_where_populated(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    // Without a body nothing is written and 0 is returned.
    if (!ins->body) return 0;
    const OutputKind kind = output_kind(run);
    const OutputPlace before = output_place(run);
    const int value = run_instructions(run, ins->body, node);
    // Only nodes the body added at this level are checked: children of kept elements are left as
    // they are, and direct or captured text is not filtered.
    if (kind == OutputKind::parent) {
        MorvaneNode* n = before.last_child ? before.last_child->next : before.parent->first_child;
        while (n) {
            MorvaneNode* next = n->next;
            if (empty_item(n)) tree_unlink_child(n);
            n = next;
        }
        document_mark_changed(before.parent->doc);
    } else if (kind == OutputKind::top) {
        MorvaneDocument* doc = run->result;
        MorvaneNode* n = before.last_top ? before.last_top->next : doc->first_top;
        while (n) {
            MorvaneNode* next = n->next;
            if (empty_item(n)) {
                top_unlink(doc, n);
                // When the root goes, the first remaining top-level element, also one written
                // before the body, becomes the new root.
                if (n == doc->root) doc->root = nullptr;
            }
            n = next;
        }
        if (!doc->root)
            for (MorvaneNode* t = doc->first_top; t; t = t->next)
                if (t->kind == NodeKind::element) {
                    doc->root = static_cast<MorvaneElement*>(t);
                    break;
                }
        document_mark_changed(doc);
    }
    return value;
}

int exec_try(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    // The outer failure state, flag, message, code and error value, is kept aside and the flag
    // cleared, so the body runs as though nothing had failed.
    const uint32_t saved_failed = run->failed;
    char saved_message[sizeof run->error_message];
    std::memcpy(saved_message, run->error_message, sizeof saved_message);
    const RunErrorCode saved_code = run->error_code;
    MorvaneXpathResult* saved_value = run->error_value;
    run->error_value = nullptr;
    run->failed = 0;
    // The mark is taken after the state is cleared and covers only what the body writes.
    const OutputMark mark = output_mark(run);
    const int value = run_instructions(run, ins->body, node);
    // Three cases return without catching: a body that succeeded gets the outer state back and any
    // error value it left is freed; a terminating message or an abandoned direct run keeps the
    // body's failure and frees the saved value.
    if (!run->failed || run->terminated || run->direct_string_abandoned) {
        if (!run->failed) {
            run->failed = saved_failed;
            std::memcpy(run->error_message, saved_message, sizeof saved_message);
            run->error_code = saved_code;
            xpath::xpath_result_free(run->error_value);
            run->error_value = saved_value;
        } else {
            xpath::xpath_result_free(saved_value);
        }
        return value;
    }
    xpath::xpath_result_free(saved_value);
    // the body failed: what it wrote goes, and the first catch whose errors take the code runs
    output_cut(run, mark);
    const XsltInstruction* handler = ins->catch_handler;
    while (handler && !catch_takes(handler, run->error_code)) handler = handler->next;
    // Without a matching catch the failure stands, returning the body's value, or -1 when that was
    // 0.
    if (!handler) return value ? value : -1;
    char message[sizeof run->error_message];
    std::memcpy(message, run->error_message, sizeof message);
    // The copy is forced to end in NUL before being bound as the description.
    message[sizeof message - 1] = '\0';
    const RunErrorCode code = run->error_code;
    MorvaneXpathResult* error_value = run->error_value;
    run->error_value = nullptr;
    // The failure is cleared before the catch runs, and the error value passes to the err:value
    // binding.
    run->failed = 0;
    run->error_message[0] = '\0';
    run->error_code = RunErrorCode{};
    const uint64_t bindings = run->bindings.size();
    // A failure without a lexical code binds err:code to an empty value.
    MorvaneXpathResult* code_value = code.lexical[0] ? xpath::qname_result(code.lexical, code.uri)
                                                     : xpath::xpath_result_new_empty();
    const struct {
        const char* name;
        MorvaneXpathResult* value;
    } kBound[] = {
        {"err:code", code_value},
        {"err:description", xpath::xpath_result_string_copy(message)},
        {"err:value", error_value ? error_value : xpath::xpath_result_new_empty()},
        // instructions do not keep their module and line
        {"err:module", xpath::xpath_result_new_empty()},
        {"err:line-number", xpath::xpath_result_new_empty()},
        {"err:column-number", xpath::xpath_result_new_empty()},
    };
    // Values are pushed in order; a null value while every earlier push succeeded fails the run
    // naming that variable, and after the first miss every later value is freed instead of bound.
    bool bound = true;
    for (const auto& b : kBound) {
        if (bound && b.value) {
            bound = run_push_binding(run, b.name, b.value);
        } else {
            xpath::xpath_result_free(b.value);
            if (bound) run_fail(run, "out of memory binding $%s", b.name);
            bound = false;
        }
    }
    // A failure inside the catch is not caught by this try; the bindings are popped in every case.
    const int caught = bound ? run_instructions(run, handler->body, node) : -1;
    run_pop_bindings(run, bindings);
    return caught;
}

} // namespace morvane::xslt

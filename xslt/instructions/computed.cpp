// Nodes whose names or contents are computed while the run goes: xsl:element, xsl:attribute,
// xsl:comment and xsl:processing-instruction, with xsl:message and the value of an EXSLT
// func:result. Comment and processing-instruction texts are made writable before they go out.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/dom/document.h"
#include "core/dom/namespaces.h"
#include "core/dom/node_build.h"
#include "xpath/eval/sets.h"
#include "xpath/values/convert.h"
#include "xslt/instructions/instructions.h"
#include "xslt/instructions/output.h"

namespace morvane::xslt {

namespace {

std::string_view prefix_of(std::string_view name) noexcept {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

std::string_view local_of(std::string_view name) noexcept {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Owns a heap string.
struct HeapText {
    char* text = nullptr;
    explicit HeapText(char* t) noexcept : text(t) {}
    ~HeapText() { heap_free(text); }
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
};

// A name the result can carry: one or two non-empty parts around at most one colon, without
// white space or markup characters, not starting with a digit, '-' or '.'.
bool name_is_writable(std::string_view name) noexcept {
    if (name.empty()) return false;
    std::size_t colons = 0;
    bool part_start = true;
    for (const char c : name) {
        if (c == ':') {
            if (part_start || ++colons > 1) return false;
            part_start = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || std::strchr("<>&\"'/=!?;,()[]{}", c))
            return false;
        if (part_start && ((c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
        part_start = false;
    }
    return !part_start;
}

// The name text of an instruction, expanded when it holds an expression; NULL when absent or
// out of memory.
char* expanded(XsltRun* run, const char* text, MorvaneNode* node) noexcept {
    if (!text) return nullptr;
    return std::strchr(text, '{') ? avt_evaluate(run, text, node) : heap_strdup(text);
}

// The namespace of a computed name: the expanded namespace attribute when it gives one, else the
// binding of the name's prefix among the instruction's namespaces ("" for an unprefixed name).
// NULL, with the run failed under `code`, for a prefix bound to nothing.
const char* name_namespace(XsltRun* run, const XsltInstruction* ins, std::string_view name,
                           const char* given, const char* code) noexcept {
    if (given && *given) return given;
    const std::string_view prefix = prefix_of(name);
    if (prefix.empty()) return "";
    if (prefix == "xml") return kXmlNamespace;
    if (const char* uri = ins->namespaces ? xpath::ns_set_lookup(ins->namespaces, prefix) : nullptr)
        return uri;
    run_fail(run, "%s: the prefix of the name %.*s is not bound to a namespace", code,
             static_cast<int>(name.size()), name.data());
    return nullptr;
}

// The comment text with a space after each '-' that precedes another '-' or ends the text, so
// that the comment can be written. NULL when memory runs out.
char* writable_comment(const char* text) noexcept {
    String out;
    try {
        for (const char* p = text; *p; ++p) {
            out.push_back(*p);
            if (*p == '-' && (p[1] == '-' || p[1] == '\0')) out.push_back(' ');
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return heap_strdup(out);
}

// Processing-instruction data with a space between '?' and '>', so that it cannot end the
// instruction early. NULL when memory runs out.
char* writable_pi_data(const char* text) noexcept {
    String out;
    try {
        for (const char* p = text; *p; ++p) {
            out.push_back(*p);
            if (*p == '?' && p[1] == '>') out.push_back(' ');
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return heap_strdup(out);
}

// Places a new comment or processing instruction under the output parent or at the top level.
void place_leaf(XsltRun* run, MorvaneNode* leaf) noexcept {
    if (!leaf) {
        run_fail(run, "out of memory writing a node");
        return;
    }
    run->atomic_marker = nullptr;
    if (run->output_parent)
        result_append_node(run, run->output_parent, leaf);
    else
        result_append_top(run, leaf);
}

} // namespace

int exec_element(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    HeapText name(expanded(run, ins->name, node));
    if (run->failed) return -1;
    if (!name.text || !*name.text) return 0;
    if (!name_is_writable(name.text)) {
        run_fail(run, "XTDE0820: \"%s\" is not an element name", name.text);
        return -1;
    }
    // the namespace attribute (or the instruction's own default declaration) decides; without
    // one a prefix is resolved among the instruction's namespaces, and an unprefixed name takes
    // the default namespace in scope there
    const bool given_uri = ins->namespace_uri && *ins->namespace_uri;
    HeapText given(given_uri ? expanded(run, ins->namespace_uri, node) : nullptr);
    if (run->failed) return -1;
    const char* uri = "";
    if (given_uri)
        uri = given.text ? given.text : "";
    else if (ins->namespace_uri && !prefix_of(name.text).empty())
        uri = name_namespace(run, ins, name.text, nullptr, "XTDE0830");
    else if (ins->namespace_uri && ins->result_default_ns)
        uri = ins->result_default_ns;
    if (!uri) return -1;
    // inside a captured text an element adds only the text of its content
    if (run->capturing_text && !run->output_parent) return run_instructions(run, ins->body, node);
    if (leave_direct_mode(run)) return 1;

    // an element in no namespace keeps only its local name: a prefix cannot be undeclared
    const std::string_view written = *uri ? std::string_view(name.text) : local_of(name.text);
    MorvaneElement* e = result_element_new(run, run->output_parent, written);
    if (!e || !result_declare_namespace(e, prefix_of(written), uri)) {
        run_fail(run, "out of memory writing element %s", name.text);
        return -1;
    }
    run->atomic_marker = nullptr;
    apply_attribute_sets(run, ins, e, node);
    MorvaneElement* saved = run->output_parent;
    run->output_parent = e;
    const MorvaneAttribute* const attributes = element_last_attribute(e);
    int value = run_instructions(run, ins->body, node);
    if (value == 0 && !e->first_child && element_last_attribute(e) == attributes)
        value = run_on_empty(run, ins, node);
    run->output_parent = saved;
    return value;
}

int exec_attribute(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    if (!ins->name || !run->output_parent) return 0;
    HeapText name(expanded(run, ins->name, node));
    if (run->failed) return -1;
    if (!name.text || !*name.text) return 0;
    const std::string_view qname(name.text);
    if (!name_is_writable(qname) || qname == "xmlns" || prefix_of(qname) == "xmlns") {
        run_fail(run, "XTDE0850: \"%s\" is not an attribute name", name.text);
        return -1;
    }
    HeapText given(ins->namespace_uri && *ins->namespace_uri
                       ? expanded(run, ins->namespace_uri, node)
                       : nullptr);
    if (run->failed) return -1;
    // a namespace attribute decides, also when it gives none; without one the prefix does
    const char* uri = ins->namespace_uri ? (given.text ? given.text : "")
                                         : name_namespace(run, ins, qname, nullptr, "XTDE0860");
    if (!uri) return -1;
    MorvaneElement* parent = run->output_parent;
    HeapText value(eval_body_to_string(run, ins->body, node));
    if (!value.text) {
        run_fail(run, "out of memory computing attribute %s", name.text);
        return -1;
    }
    if (run->failed) return -1;
    String written; // in no namespace the prefix goes
    try {
        written.assign(*uri ? qname : local_of(qname));
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory computing attribute %s", name.text);
        return -1;
    }
    if (!set_computed_attribute(parent, written.c_str(), uri, value.text)) {
        run_fail(run, "out of memory computing attribute %s", name.text);
        return -1;
    }
    return 0;
}

int exec_comment(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    HeapText body(eval_body_to_string(run, ins->body, node));
    if (run->failed) return -1;
    HeapText text(body.text ? writable_comment(body.text) : nullptr);
    if (!text.text) {
        run_fail(run, "out of memory writing a comment");
        return -1;
    }
    if (run->capturing_text && !run->output_parent) return 0; // no place in a text
    if (run->direct_string) {
        OutputBuffer* w = run->string_writer;
        output_put(w, "<!--", 4);
        output_put(w, text.text);
        output_put(w, "-->", 3);
        return 0;
    }
    place_leaf(run, comment_node_new(run->result, text.text, std::strlen(text.text)));
    return run->failed ? -1 : 0;
}

int exec_processing_instruction(XsltRun* run, const XsltInstruction* ins,
                                MorvaneNode* node) noexcept {
    HeapText target(expanded(run, ins->name, node));
    if (run->failed) return -1;
    if (!target.text || !*target.text) return 0;
    const std::string_view t(target.text);
    const bool reserved =
        t.size() == 3 && (t[0] | 0x20) == 'x' && (t[1] | 0x20) == 'm' && (t[2] | 0x20) == 'l';
    if (!name_is_writable(t) || t.find(':') != std::string_view::npos || reserved) {
        run_fail(run, "XTDE0890: \"%s\" is not a processing-instruction target", target.text);
        return -1;
    }
    HeapText body(eval_body_to_string(run, ins->body, node));
    if (run->failed) return -1;
    // leading white space would only separate the data from the target again
    const char* start = body.text;
    while (start && (*start == ' ' || *start == '\t' || *start == '\n' || *start == '\r')) ++start;
    HeapText data(start ? writable_pi_data(start) : nullptr);
    if (!data.text) {
        run_fail(run, "out of memory writing a processing instruction");
        return -1;
    }
    if (run->capturing_text && !run->output_parent) return 0;
    if (run->direct_string) {
        OutputBuffer* w = run->string_writer;
        output_put(w, "<?", 2);
        output_put(w, target.text);
        if (*data.text) {
            output_put_char(w, ' ');
            output_put(w, data.text);
        }
        output_put(w, "?>", 2);
        return 0;
    }
    place_leaf(run, pi_node_new(run->result, t, data.text));
    return run->failed ? -1 : 0;
}

int exec_message(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    // a run in direct mode may be repeated in tree mode: the message waits for that run, so
    // that it is written once
    if (run->direct_string) {
        run->direct_string_abandoned = 1;
        return 1;
    }
    HeapText text(eval_body_to_string(run, ins->body, node));
    if (run->direct_string_abandoned) return 1;
    const char* message = text.text ? text.text : "";
    std::fprintf(stderr, "xslt:message: %s\n", message);
    if (!ins->terminate) return 0;
    run_fail(run, "XTMM9000: %s", message);
    run->terminated = 1;
    return -1;
}

int exec_func_result(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    xpath::xpath_result_free(run->function_result);
    run->function_result = nullptr;
    if (ins->select) {
        run->function_result = xslt_eval(run, ins->select, node);
    } else if (ins->body) {
        MorvaneXpathResult* tree = eval_body_to_tree(run, ins->body, node);
        MorvaneDocument* doc =
            tree && !run->temporary_documents.empty() ? run->temporary_documents.back() : nullptr;
        if (doc && doc->root) {
            run->function_result = tree; // a tree: its document node
        } else if (doc) {
            // text only: a string value; no content at all: an empty node-set
            String text;
            try {
                for (MorvaneNode* n = doc->first_top; n; n = n->next)
                    if (n->kind == NodeKind::text) text.append(leaf_text(n));
            } catch (const std::bad_alloc&) {
                run_fail(run, "out of memory making a function result");
            }
            xpath::xpath_result_free(tree);
            if (!text.empty())
                run->function_result = xpath::xpath_result_string_copy(text);
            else
                run->function_result = xpath::xpath_result_nodeset(xpath::nodeset_new());
        } else {
            xpath::xpath_result_free(tree);
        }
    }
    run->function_result_set = 1;
    return 0;
}

} // namespace morvane::xslt

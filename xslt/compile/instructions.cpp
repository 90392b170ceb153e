// Compiling the elements of a template body into instructions: the element-to-type table, the
// fields each type keeps, bodies with their text, sort keys, attribute-set references, the
// namespaces copied to the result and the in-scope namespace sets handed to XPath.
#include <cstring>
#include <string_view>

#include "core/dom/attributes.h"
#include "core/dom/namespaces.h"
#include "core/dom/navigation.h"
#include "core/dom/node.h"
#include "xpath/api/compiled.h"
#include "xpath/eval/sets.h"
#include "xslt/compile/records.h"
#include "xslt/compile/stylesheet.h"
#include "xslt/compile/checks.h"

namespace morvane::xslt {

namespace {

// Built from the same list as the enum, so entry n is the dump name of type n. This holds while
// the numbers in the list run from 0 to 49 without gaps.
constexpr const char* kTypeNames[kInstructionTypeCount] = {
#define MORVANE_X(name, number, text) text,
    MORVANE_XSLT_INSTRUCTIONS(MORVANE_X)
#undef MORVANE_X
};

// XSLT elements and the type each compiles to; other XSLT names give type 49.
struct ElementType {
    const char* local;
    InstructionType type;
};
// Searched linearly by compile_instruction; each local name appears once. Two types are shared:
// perform-sort compiles as sequence, and param as variable, which is later told apart by local
// name.
constexpr ElementType kXsltElements[] = {
    {"text", InstructionType::text},
    {"value-of", InstructionType::value_of},
    {"sequence", InstructionType::sequence},
    {"perform-sort", InstructionType::sequence},
    {"for-each", InstructionType::for_each},
    {"if", InstructionType::if_},
    {"choose", InstructionType::choose},
    {"when", InstructionType::when},
    {"otherwise", InstructionType::otherwise},
    {"variable", InstructionType::variable},
    {"param", InstructionType::variable},
    {"with-param", InstructionType::with_param},
    {"call-template", InstructionType::call_template},
    {"apply-templates", InstructionType::apply_templates},
    {"copy-of", InstructionType::copy_of},
    {"copy", InstructionType::copy},
    {"element", InstructionType::element},
    {"attribute", InstructionType::attribute},
    {"comment", InstructionType::comment},
    {"processing-instruction", InstructionType::processing_instruction},
    {"message", InstructionType::message},
    {"number", InstructionType::number},
    {"apply-imports", InstructionType::apply_imports},
    {"iterate", InstructionType::iterate},
    {"next-iteration", InstructionType::next_iteration},
    {"break", InstructionType::break_},
    {"for-each-group", InstructionType::for_each_group},
    {"evaluate", InstructionType::evaluate},
    {"analyze-string", InstructionType::analyze_string},
    {"matching-substring", InstructionType::matching_substring},
    {"non-matching-substring", InstructionType::non_matching_substring},
    {"try", InstructionType::try_},
    {"catch", InstructionType::catch_},
    {"on-non-empty", InstructionType::on_non_empty},
    {"where-populated", InstructionType::where_populated},
    {"next-match", InstructionType::next_match},
    {"fork", InstructionType::fork},
    {"namespace", InstructionType::namespace_},
    {"document", InstructionType::document},
    {"on-completion", InstructionType::on_completion},
    {"merge", InstructionType::merge},
    {"merge-source", InstructionType::merge_source},
    {"merge-key", InstructionType::merge_key},
    {"merge-action", InstructionType::merge_action},
    {"map", InstructionType::map},
    {"map-entry", InstructionType::map_entry},
    {"result-document", InstructionType::result_document},
    {"on-empty", InstructionType::on_empty},
};

bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// An element with a namespace URI is judged by that URI alone. Only an element with no URI falls
// back to its literal prefix "xsl".
bool is_xslt_element(MorvaneElement* e) noexcept {
    const char* uri = element_namespace_uri(e);
    if (uri) return std::strcmp(uri, kXsltNamespace) == 0;
    return element_prefix_view(e) == "xsl";
}

// Exact comparison with no trimming: " yes" does not equal "yes". An absent attribute gives false.
bool attribute_is(MorvaneElement* e, const char* name, const char* want) noexcept {
    const char* v = attribute_value(e, name);
    return v && std::strcmp(v, want) == 0;
}

char* copy_attribute(MorvaneElement* e, const char* name) noexcept {
    return copy_text(attribute_value(e, name));
}

// A yes-or-no attribute set to yes: "yes", "true" or "1", blanks around it allowed.
bool attribute_yes(MorvaneElement* e, const char* name) noexcept {
    const char* v = attribute_value(e, name);
    if (!v) return false;
    // Example: " true\n" trims to "true" and gives true. The match is case-sensitive, so "Yes"
    // gives false.
    std::string_view t(v);
    while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
    return t == "yes" || t == "true" || t == "1";
}

// Reads a decimal integer: leading blanks and a sign allowed, stops at the first non-digit.
uint32_t read_decimal(const char* text) noexcept {
    // A null text reads as 0, as does a text with no digits after the optional sign.
    if (!text) return 0;
    while (is_blank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint64_t v = 0;
    while (*text >= '0' && *text <= '9' && v < 0xFFFFFFFFull) v = v * 10 + uint64_t(*text++ - '0');
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    // A negative value is taken modulo 2^32, so "-1" returns 4294967295.
    return static_cast<uint32_t>(negative ? (0 - v) : v);
}

// Stores a at first[count] and b at second[count], growing both arrays as needed. It takes
// ownership of a and b and frees both when either array cannot grow. The caller raises count after
// a true return.
bool append_string_pair(char*** first, char*** second, uint64_t count, uint64_t* capacity, char* a,
                        char* b) noexcept {
    uint64_t cap_a = *capacity, cap_b = *capacity;
    if (!array_reserve_one(first, count, &cap_a, 4) ||
        !array_reserve_one(second, count, &cap_b, 4)) {
        // keep both arrays of one capacity: a grown first array is simply larger
        heap_free(a);
        heap_free(b);
        return false;
    }
    *capacity = cap_a < cap_b ? cap_a : cap_b;
    (*first)[count] = a;
    (*second)[count] = b;
    return true;
}

// All the text of the children that are text or CDATA, joined (xsl:text content).
char* joined_child_text(MorvaneElement* e) noexcept {
    // Joins text and CDATA children in order; elements, comments and PIs add nothing. Returns null
    // if memory runs out while joining.
    String joined;
    try {
        for (MorvaneNode* n = e->first_child; n; n = n->next) {
            if (n->kind == NodeKind::text)
                joined.append(text_node_bytes(n));
            else if (n->kind == NodeKind::cdata)
                joined.append(static_cast<TextLeafNode*>(n)->text);
        }
    } catch (...) {
        return nullptr;
    }
    return heap_strdup(joined);
}

// The xml:space mode in force at the element: true for "preserve".
bool space_preserved(MorvaneElement* e) noexcept {
    // Walks up from e, and the nearest xml:space saying preserve or default decides. Any other
    // value is passed over like an absent one, and reaching the root means default.
    for (; e; e = e->parent) {
        const char* v = nullptr;
        if (MorvaneAttribute* a = element_find_attribute(e, "xml:space"))
            v = attribute_read_value(a);
        if (!v) continue;
        if (std::strcmp(v, "preserve") == 0) return true;
        if (std::strcmp(v, "default") == 0) return false;
    }
    return false;
}

// Makes a text record from collected body text. Returns null when the record or its copy cannot be
// made, freeing the record in the second case.
XsltInstruction* text_instruction(StylesheetCompileContext* ctx, const String& text) noexcept {
    auto* ins = record_new<XsltInstruction>();
    if (!ins) return nullptr;
    ins->type = InstructionType::text;
    ins->result_default_ns_index = -1;
    ins->text = heap_strdup(text);
    if (!ins->text) {
        heap_free(ins);
        return nullptr;
    }
    // Expansion is flagged only when the stylesheet enables expand-text and the text holds a "{",
    // so plain text needs no expansion at run time.
    ins->expand_text = ctx->stylesheet->expand_text && text.find('{') != String::npos;
    return ins;
}

// The children of a list parent, compiled in order. With `catch_out`, the list ends at the
// first xsl:catch: it and the xsl:catch elements after it go to *catch_out, chained along
// `next` in order; nothing else after the first is compiled.
XsltInstruction* compile_children(StylesheetCompileContext* ctx, MorvaneNode* node,
                                  XsltInstruction** catch_out) noexcept;

XsltInstruction* compile_children_at_depth(StylesheetCompileContext* ctx, MorvaneNode* node,
                                           XsltInstruction** catch_out) noexcept {
    MorvaneElement* e = as_element(node);
    // Only an element or a document node has a body here; any other node yields an empty list.
    if (!e && node->kind != NodeKind::document) return nullptr;
    // xml:space is judged once at the parent: a blank run between elements is dropped unless
    // preserve is in force there.
    const bool preserve = e ? space_preserved(e) : false;
    XsltInstruction* first = nullptr;
    XsltInstruction** tail = &first;
    // append skips nulls, so a child that fails to compile leaves no gap, and tail always
    // addresses the last next field.
    auto append = [&](XsltInstruction* ins) {
        if (!ins) return;
        *tail = ins;
        tail = &ins->next;
    };
    String run; // adjacent text and CDATA children make one text
    bool in_run = false;
    // Ends the current run. Example: a run of "\n  " under default spacing is all blank and is
    // dropped, while "a " becomes a text instruction "a ".
    auto flush = [&]() {
        if (!in_run) return;
        in_run = false;
        bool blank = true;
        for (char c : run) blank = blank && is_blank(c);
        if (!(blank && !preserve)) append(text_instruction(ctx, run));
        run.clear();
    };
    // The catch chain grows from the caller's slot, separate from the body chain that first and
    // tail build.
    XsltInstruction** catch_tail = catch_out;
    bool in_catches = false;
    for (MorvaneNode* n = child_list_first(node); n; n = n->next) {
        if (in_catches) {
            // Once in catch mode, only further xsl:catch children are compiled; text and other
            // elements are skipped.
            if (!xsl_element_is(n, "catch")) continue;
            XsltInstruction* c = compile_instruction(ctx, as_element(n));
            // Each compiled child gets the in-scope namespace set for its XPath, unless
            // compile_instruction already attached one.
            if (c && !c->namespaces) c->namespaces = shared_namespace_set(ctx, as_element(n));
            if (c) {
                *catch_tail = c;
                catch_tail = &c->next;
            }
            continue;
        }
        // Text and CDATA accumulate into one run even across comments and PIs, because those
        // neither flush nor end it.
        if (n->kind == NodeKind::text || n->kind == NodeKind::cdata) {
            try {
                if (n->kind == NodeKind::text)
                    run.append(text_node_bytes(n));
                else
                    run.append(static_cast<TextLeafNode*>(n)->text);
            } catch (...) {
                // out of memory: the text is lost, so the compile must not pass for complete
                ctx->failed = 1;
            }
            in_run = true;
            continue;
        }
        MorvaneElement* child = as_element(n);
        if (!child) continue; // comments and PIs join the text around them
        // The pending text is flushed first so it precedes this element in the chain.
        flush();
        XsltInstruction* ins = compile_instruction(ctx, child);
        if (ins && !ins->namespaces) ins->namespaces = shared_namespace_set(ctx, child);
        // Only when a catch list is asked for does the first catch switch to catch mode. Without
        // catch_out, a catch is appended like any instruction.
        if (catch_out && ins && ins->type == InstructionType::catch_) {
            *catch_tail = ins;
            catch_tail = &ins->next;
            in_catches = true;
            continue;
        }
        append(ins);
    }
    // Emits text that follows the last element child.
    flush();
    return first;
}

// For an element compiled as other: the bodies of all its xsl:fallback children are concatenated
// in order into one chain. Other children are ignored, and the result is empty when there is no
// fallback.
XsltInstruction* fallback_bodies(StylesheetCompileContext* ctx, MorvaneElement* e) noexcept {
    XsltInstruction* first = nullptr;
    XsltInstruction** tail = &first;
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
        if (!xsl_element_is(c, "fallback")) continue;
        *tail = compile_body(ctx, c);
        while (*tail) tail = &(*tail)->next;
    }
    return first;
}

// A pattern attribute as its chain of alternatives; NULL when absent or empty. An alternative
// that does not compile drops the whole pattern (only memory or a bad text can cause it).
MatchPattern* group_pattern(StylesheetCompileContext* ctx, MorvaneElement* e,
                            const char* name) noexcept {
    const char* v = attribute_value(e, name);
    if (!v || !*v) return nullptr;
    MatchPattern* first = nullptr;
    MatchPattern** tail = &first;
    bool lost = false;
    // Each alternative's text is compiled in turn. After one fails, the remaining alternatives are
    // ignored.
    split_alternatives(v, [&](const char* text, uint64_t length) {
        if (lost) return;
        bool failed = false;
        MatchPattern* p = match_pattern_new(ctx->stylesheet, text, length, &failed);
        if (!p) {
            lost = true;
            return;
        }
        *tail = p;
        tail = &p->next;
    });
    // All or nothing: a partly built chain is freed, so the field ends up null.
    if (lost) {
        match_pattern_free(first);
        return nullptr;
    }
    return first;
}

// Precomputes fast paths for a value-of select, beside the compiled expression. "." sets
// select_is_dot, and "@name" made of plain name characters stores the name. Text holding "{" or
// any other form sets neither.
void value_of_shortcuts(XsltInstruction* ins, const char* text) noexcept {
    if (!text || std::strchr(text, '{')) return;
    const char* start = text;
    const char* stop = text + std::strlen(text);
    while (start < stop && is_blank(*start)) ++start;
    while (stop > start && is_blank(stop[-1])) --stop;
    const std::string_view t(start, static_cast<std::size_t>(stop - start));
    if (t == ".") {
        ins->select_is_dot = 1;
        return;
    }
    // Example: " @id " trims to "@id" and stores "id". "@xml:lang" stops at the colon, and "@*"
    // fails the first-letter test.
    if (t.size() < 2 || t[0] != '@') return;
    auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!letter(t[1])) return;
    for (std::size_t i = 2; i < t.size(); ++i) {
        const char c = t[i];
        if (!(letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.')) return;
    }
    ins->select_attribute = heap_strdup(t.substr(1));
}

// Builds a literal result element from the qualified name as written, its URI, and its attributes
// other than namespace declarations and XSLT ones. It then adds use-attribute-sets, result
// namespaces and the body. If building the name throws, it returns with all of these unset.
void compile_literal(StylesheetCompileContext* ctx, MorvaneElement* e, XsltInstruction* ins) {
    const std::string_view local(e->name, e->name_length);
    const std::string_view prefix = element_prefix_view(e);
    String qname;
    try {
        if (!prefix.empty()) {
            qname.append(prefix);
            qname.push_back(':');
        }
        qname.append(local);
    } catch (...) {
        return;
    }
    ins->name = heap_strdup(qname);
    const char* uri = element_namespace_uri(e);
    // An element in no namespace stores "" here rather than null, unlike xsl:element with
    // namespace="".
    ins->namespace_uri = copy_text(uri ? uri : "");
    LiteralAttribute** tail = &ins->attributes;
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        const std::string_view name(a->name);
        // the XSLT attributes of a literal result element are known by their namespace, whatever
        // the prefix; an attribute in no namespace is always written
        if (is_xmlns_attribute_name(name) || name == "xmlns") continue;
        if (const char* ns = attribute_namespace_uri(a); ns && std::strcmp(ns, kXsltNamespace) == 0)
            continue;
        auto* la = record_new<LiteralAttribute>();
        // If a record cannot be made, the attributes already copied stay and the rest are dropped.
        if (!la) break;
        la->name = copy_text(a->name);
        la->value = copy_text(attribute_read_value(a));
        *tail = la;
        tail = &la->next;
    }
    // literal=true reads use-attribute-sets from the XSLT namespace, as a literal result element
    // carries it.
    compile_use_attribute_sets(ins, e, true);
    collect_result_namespaces(ctx, e, ins);
    ins->body = compile_body(ctx, e);
}

// Fills the fields each XSLT type uses, switching on the type compile_instruction already chose.
// Shared types are told apart by local name where needed.
void compile_xslt_fields(StylesheetCompileContext* ctx, MorvaneElement* e, XsltInstruction* ins) {
    auto expr = [&](const char* name) { return compile_expression_attribute(ctx, e, name); };
    auto body = [&]() { ins->body = compile_body(ctx, e); };
    const std::string_view local(e->name, e->name_length);
    switch (ins->type) {
    case InstructionType::text:
        ins->text = joined_child_text(e);
        if (!ins->text) ins->text = copy_text("");
        // As in text_instruction, expansion is flagged only for text holding "{" when expand-text
        // is on.
        ins->expand_text = ctx->stylesheet->expand_text && ins->text && std::strchr(ins->text, '{');
        ins->disable_output_escaping = attribute_is(e, "disable-output-escaping", "yes");
        break;
    case InstructionType::value_of:
        ins->select = expr("select");
        // The shortcut reads the raw attribute text, and the compiled select stays set alongside
        // it.
        value_of_shortcuts(ins, attribute_value(e, "select"));
        ins->disable_output_escaping = attribute_is(e, "disable-output-escaping", "yes");
        break;
    case InstructionType::sequence:
        ins->select = expr("select");
        ins->sort_keys = compile_sort_keys(ctx, e);
        break;
    case InstructionType::for_each:
    case InstructionType::apply_templates:
        ins->select = expr("select");
        ins->sort_keys = compile_sort_keys(ctx, e);
        if (ins->type == InstructionType::apply_templates) ins->name = copy_attribute(e, "mode");
        body();
        break;
    case InstructionType::if_:
    case InstructionType::when:
        ins->test = expr("test");
        body();
        break;
    case InstructionType::variable:
        ins->name = copy_attribute(e, "name");
        ins->select = expr("select");
        // param and variable share a type, and is_param tells them apart. A param's default
        // expression goes into number_count, which param_default reads back.
        ins->is_param = local == "param";
        if (ins->is_param) {
            ins->tunnel = attribute_yes(e, "tunnel");
            ins->number_count = expr("default");
        }
        // Set here directly; compile_children then leaves the existing set in place.
        ins->namespaces = shared_namespace_set(ctx, e);
        body();
        break;
    case InstructionType::with_param:
        ins->name = copy_attribute(e, "name");
        ins->select = expr("select");
        ins->tunnel = attribute_yes(e, "tunnel");
        body();
        break;
    case InstructionType::call_template:
    case InstructionType::processing_instruction:
    case InstructionType::namespace_:
        ins->name = copy_attribute(e, "name");
        body();
        break;
    case InstructionType::copy_of:
        ins->select = expr("select");
        break;
    case InstructionType::copy:
        compile_use_attribute_sets(ins, e);
        collect_result_namespaces(ctx, e, ins);
        ins->select = expr("select");
        body();
        break;
    case InstructionType::element: {
        ins->name = copy_attribute(e, "name");
        const char* ns = attribute_value(e, "namespace");
        // Without a namespace attribute, the URI comes from a default declaration on this element
        // itself (ancestors are not searched), or "" when there is none.
        if (!ns) {
            ns = "";
            const std::size_t decls = element_namespace_decl_count(e);
            for (std::size_t i = 0; i < decls; ++i) {
                NamespaceDeclView d{};
                if (element_namespace_decl_at(e, i, &d) && (!d.prefix || !*d.prefix)) {
                    ns = d.uri ? d.uri : "";
                    break;
                }
            }
        }
        // namespace="" asks for no namespace whatever is in scope: no text at all
        ins->namespace_uri = *ns || !attribute_value(e, "namespace") ? copy_text(ns) : nullptr;
        compile_use_attribute_sets(ins, e);
        collect_result_namespaces(ctx, e, ins);
        body();
        break;
    }
    case InstructionType::attribute:
        ins->name = copy_attribute(e, "name");
        ins->namespace_uri = copy_attribute(e, "namespace");
        body();
        break;
    case InstructionType::message:
        ins->terminate = attribute_is(e, "terminate", "yes");
        body();
        break;
    case InstructionType::number: {
        const char* level = attribute_value(e, "level");
        // Only "multiple" and "any" change the level; any other value leaves number_level as the
        // record was made.
        if (level && std::strcmp(level, "multiple") == 0)
            ins->number_level = 1;
        else if (level && std::strcmp(level, "any") == 0)
            ins->number_level = 2;
        ins->number_value = expr("value");
        // count and from are kept both as expressions and, below, as pattern chains.
        ins->number_count = expr("count");
        ins->number_from = expr("from");
        ins->count_pattern = group_pattern(ctx, e, "count");
        ins->from_pattern = group_pattern(ctx, e, "from");
        const char* format = attribute_value(e, "format");
        ins->number_format = copy_text(format ? format : "1");
        ins->grouping_size = read_decimal(attribute_value(e, "grouping-size"));
        const char* sep = attribute_value(e, "grouping-separator");
        // Only the first byte of grouping-separator is kept, and an empty value gives 0.
        ins->grouping_separator = sep ? sep[0] : 0;
        ins->letter_value = copy_attribute(e, "letter-value");
        // start-at is read as a decimal, and absent gives 0.
        ins->start_at = read_decimal(attribute_value(e, "start-at"));
        break;
    }
    case InstructionType::apply_imports:
        break;
    case InstructionType::iterate:
        ins->select = expr("select");
        body();
        break;
    case InstructionType::for_each_group: {
        ins->select = expr("select");
        ins->group_key = expr("group-by");
        // group-by takes precedence over group-adjacent, and group_adjacent records which of the
        // two was used.
        if (!ins->group_key) {
            ins->group_key = expr("group-adjacent");
            ins->group_adjacent = ins->group_key != nullptr;
        }
        ins->group_starting_with = group_pattern(ctx, e, "group-starting-with");
        ins->group_ending_with = group_pattern(ctx, e, "group-ending-with");
        ins->sort_keys = compile_sort_keys(ctx, e);
        body();
        break;
    }
    case InstructionType::evaluate:
        ins->select = expr("xpath");
        ins->context_item = expr("context-item");
        body();
        break;
    case InstructionType::analyze_string:
        ins->select = expr("select");
        ins->regex = copy_attribute(e, "regex");
        ins->regex_flags = copy_attribute(e, "flags");
        body();
        break;
    case InstructionType::try_:
        // The try's body ends at its first xsl:catch; that catch and the ones after it go to
        // catch_handler.
        ins->body = compile_children(ctx, e, &ins->catch_handler);
        break;
    case InstructionType::catch_:
        ins->name = copy_attribute(e, "errors");
        body();
        break;
    case InstructionType::merge_source:
        ins->name = copy_attribute(e, "name");
        ins->select = expr("select");
        body();
        break;
    case InstructionType::merge_key:
        ins->select = expr("select");
        // For merge keys, start_at holds the descending flag, read through merge_descending.
        ins->start_at = attribute_is(e, "order", "descending");
        break;
    case InstructionType::map_entry:
        ins->test = expr("key");
        ins->select = expr("select");
        body();
        break;
    case InstructionType::result_document: {
        ins->name = copy_attribute(e, "href");
        // the serialization attributes, kept as written (attribute value templates)
        static constexpr const char* kSerialization[] = {
            "method", "indent", "omit-xml-declaration", "encoding", "standalone",
            "doctype-system", "doctype-public", "cdata-section-elements", "use-character-maps"};
        LiteralAttribute** tail = &ins->attributes;
        for (const char* name : kSerialization) {
            const char* value = attribute_value(e, name);
            if (!value) continue;
            auto* la = record_new<LiteralAttribute>();
            // If a record cannot be made, the remaining serialization attributes are dropped.
            if (!la) break;
            la->name = copy_text(name);
            la->value = copy_text(value);
            *tail = la;
            tail = &la->next;
        }
        body();
        break;
    }
    // Types with no fields of their own here, such as choose, otherwise or comment, keep only
    // their body.
    default:
        body();
        break;
    }
}

} // namespace

const char* instruction_type_name(InstructionType type) noexcept {
    const auto n = static_cast<int32_t>(type);
    // Any value outside 0 to 49 gives "?".
    return n >= 0 && n < kInstructionTypeCount ? kTypeNames[n] : "?";
}

const char* attribute_value(MorvaneElement* e, const char* name) noexcept {
    MorvaneAttribute* a = element_find_attribute(e, name);
    return a ? attribute_read_value(a) : nullptr;
}

bool xsl_element_is(const MorvaneNode* node, const char* local_name) noexcept {
    MorvaneElement* e = as_element(const_cast<MorvaneNode*>(node));
    // The local name is compared first; the namespace test decides only after it matches.
    if (!e || std::string_view(e->name, e->name_length) != local_name) return false;
    return is_xslt_element(e);
}

// An empty value counts as absent. On an XPath error, compile_fail reports the code found in the
// last message, else XPST0003; any other failure only sets ctx->failed.
MorvaneXpathCompiled* compile_expression_attribute(StylesheetCompileContext* ctx, MorvaneElement* e,
                                                   const char* name) noexcept {
    const char* text = attribute_value(e, name);
    if (!text || !*text) return nullptr;
    Status status = Status::ok;
    MorvaneXpathCompiled* c =
        stylesheet_expression(ctx->stylesheet, text, std::strlen(text), &status);
    // The buffer that code_in_message fills with the error code found in the message.
    char code[9];
    if (!c && status == Status::xpath_error)
        compile_fail(ctx, e, "%s: the %s expression '%.*s%s' of %s%.*s does not compile: %s",
                     code_in_message(last_message(), code) ? code : "XPST0003", name,
                     quoted_length(std::strlen(text)), text, quoted_tail(std::strlen(text)),
                     is_xslt_element(e) ? "xsl:" : "", static_cast<int>(e->name_length), e->name,
                     last_message());
    else if (!c)
        ctx->failed = 1;
    return c;
}

// Chooses the type first. XSLT elements are checked and then looked up in the table. EXSLT
// func:result and func:param get their own handling. A prefixed element whose prefix is an
// extension prefix becomes other, and everything else is a literal result element.
XsltInstruction* compile_instruction(StylesheetCompileContext* ctx, MorvaneElement* e) noexcept {
    const std::string_view local(e->name, e->name_length);
    InstructionType type = InstructionType::literal_element;
    bool xslt = false;
    bool func_param = false;
    if (is_xslt_element(e)) {
        xslt = true;
        // Called with top_level false; on failure check_xslt_element has already reported the
        // error.
        if (!check_xslt_element(ctx, e, false)) return nullptr;
        type = InstructionType::other;
        for (const ElementType& t : kXsltElements)
            if (local == t.local) type = t.type;
        // xsl:catch is accepted only directly under xsl:try and is otherwise reported as XTSE0010.
        if (type == InstructionType::catch_ && !xsl_element_is(e->parent, "try")) {
            compile_fail(ctx, e, "XTSE0010: xsl:catch stands outside xsl:try");
            return nullptr;
        }
    } else if (const char* uri = element_namespace_uri(e);
               uri && std::strcmp(uri, kExsltFunctionsNamespace) == 0 &&
               (local == "result" || local == "param")) {
        type = local == "result" ? InstructionType::func_result : InstructionType::variable;
        // func:param becomes a variable record with is_param set, carrying a name, a select and no
        // body.
        func_param = local == "param";
    } else if (element_has_prefix(e)) {
        const StringList& ext = ctx->stylesheet->extension_prefixes;
        const std::string_view prefix = element_prefix_view(e);
        for (uint64_t i = 0; i < ext.count; ++i)
            if (prefix == ext.items[i]) type = InstructionType::other;
    }
    auto* ins = record_new<XsltInstruction>();
    if (!ins) return nullptr;
    ins->type = type;
    // -1 marks that no default namespace has been collected yet; collect_result_namespaces tests
    // for it.
    ins->result_default_ns_index = -1;
    try {
        if (type == InstructionType::other) {
            ins->name = heap_strdup(local);
            ins->body = fallback_bodies(ctx, e);
        } else if (type == InstructionType::func_result) {
            ins->select = compile_expression_attribute(ctx, e, "select");
            ins->namespaces = shared_namespace_set(ctx, e);
            ins->body = compile_body(ctx, e);
        } else if (func_param) {
            ins->is_param = 1;
            ins->name = copy_attribute(e, "name");
            ins->select = compile_expression_attribute(ctx, e, "select");
            ins->namespaces = shared_namespace_set(ctx, e);
        } else if (!xslt) {
            compile_literal(ctx, e, ins);
        } else {
            compile_xslt_fields(ctx, e, ins);
        }
    } catch (...) {
        ctx->failed = 1; // nothing here throws but memory: the instruction would be incomplete
    }
    // The record is returned even when parts failed; ctx->failed carries the failure to the
    // caller.
    return ins;
}

XsltInstruction* compile_body(StylesheetCompileContext* ctx, MorvaneNode* node) noexcept {
    if (!node) return nullptr;
    // With no catch list, any xsl:catch child is appended as an ordinary instruction.
    return compile_children(ctx, node, nullptr);
}

namespace {

XsltInstruction* compile_children(StylesheetCompileContext* ctx, MorvaneNode* node,
                                  XsltInstruction** catch_out) noexcept {
    // Bounds how deep nested bodies can recurse. Past the limit the compile fails and the body is
    // empty.
    if (ctx->body_depth >= kMaxBodyDepth) {
        compile_fail(ctx, as_element(node), "instructions nest too deep (more than %u levels)",
                     kMaxBodyDepth);
        return nullptr;
    }
    // The increment and decrement bracket the recursion, so sibling bodies start at the same
    // depth.
    ++ctx->body_depth;
    XsltInstruction* first = compile_children_at_depth(ctx, node, catch_out);
    --ctx->body_depth;
    return first;
}

} // namespace

// Makes one SortKey per xsl:sort child, in document order. If a record cannot be made, the keys
// made so far are kept.
SortKey* compile_sort_keys(StylesheetCompileContext* ctx, MorvaneElement* e) noexcept {
    SortKey* first = nullptr;
    SortKey** tail = &first;
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
        if (!xsl_element_is(c, "sort")) continue;
        auto* key = record_new<SortKey>();
        if (!key) break;
        key->select = compile_expression_attribute(ctx, c, "select");
        key->numeric = attribute_is(c, "data-type", "number");
        key->descending = attribute_is(c, "order", "descending");
        const char* co = attribute_value(c, "case-order");
        // 1 for upper-first, 0 for any other value, -1 when the attribute is absent.
        key->case_order = co ? std::strcmp(co, "upper-first") == 0 : -1;
        auto template_text = [&](const char* name) -> char* {
            const char* v = attribute_value(c, name);
            // A plain value returns null, because the fixed fields above already hold it.
            if (!v || !std::strchr(v, '{')) return nullptr;
            char* text = copy_text(v);
            if (!text) ctx->failed = 1;
            return text;
        };
        key->order_avt = template_text("order");
        key->data_type_avt = template_text("data-type");
        key->case_order_avt = template_text("case-order");
        *tail = key;
        tail = &key->next;
    }
    return first;
}

// Each name separated by whitespace or commas becomes an entry with the URI bound to its prefix
// (null if unprefixed or unbound). After a memory failure, later names are skipped. Returns the
// total count.
uint64_t compile_use_attribute_sets(XsltInstruction* ins, MorvaneElement* e,
                                    bool literal) noexcept {
    const char* v = nullptr;
    if (!literal) {
        v = attribute_value(e, "use-attribute-sets");
    } else if (MorvaneAttribute* a =
                   element_find_attribute_ns(e, kXsltNamespace, "use-attribute-sets")) {
        v = attribute_read_value(a);
    }
    bool full = false;
    for_each_token(v, kListSeparators, [&](const char* token, uint64_t length) {
        if (full) return;
        char* name = heap_strdup(std::string_view(token, length));
        if (!name) {
            full = true;
            return;
        }
        char* uri = qname_prefix_uri(e, name);
        if (!append_string_pair(&ins->attribute_set_names, &ins->attribute_set_uris,
                                ins->attribute_set_count, &ins->attribute_set_capacity, name,
                                uri)) {
            full = true;
            return;
        }
        ++ins->attribute_set_count;
    });
    return ins->attribute_set_count;
}

namespace {

// The URI the prefix ("" or NULL: the default namespace) is bound to in scope at the element;
// NULL when unbound (or bound to "").
const char* scope_uri(MorvaneElement* e, std::string_view prefix) noexcept {
    // The nearest declaration of that prefix decides, even one binding it to "", which yields
    // null.
    for (MorvaneElement* at = e; at; at = at->parent) {
        const std::size_t decls = element_namespace_decl_count(at);
        for (std::size_t i = 0; i < decls; ++i) {
            NamespaceDeclView d{};
            if (!element_namespace_decl_at(at, i, &d)) continue;
            if (std::string_view(d.prefix ? d.prefix : "") != prefix) continue;
            return d.uri && *d.uri ? d.uri : nullptr;
        }
    }
    return nullptr;
}

// Whether the URI is bound to some prefix (the default namespace included) in scope at e.
bool uri_in_scope(MorvaneElement* e, const char* uri) noexcept {
    // True only when a declaration of this URI is still the nearest binding of its prefix at e. A
    // binding hidden by a nearer one for the same prefix does not count.
    for (MorvaneElement* at = e; at; at = at->parent) {
        const std::size_t decls = element_namespace_decl_count(at);
        for (std::size_t i = 0; i < decls; ++i) {
            NamespaceDeclView d{};
            if (element_namespace_decl_at(at, i, &d) && d.uri && std::strcmp(d.uri, uri) == 0 &&
                scope_uri(e, d.prefix ? d.prefix : "") == d.uri)
                return true;
        }
    }
    return false;
}

// The exclude-result-prefixes an element of the stylesheet carries: in no namespace on an XSLT
// element, in the XSLT namespace on a literal result element.
const char* own_exclusions(MorvaneElement* e) noexcept {
    // An XSLT element carries the attribute without a namespace; a literal result element carries
    // it in the XSLT namespace.
    const char* uri = element_namespace_uri(e);
    if (uri && std::strcmp(uri, kXsltNamespace) == 0) return attribute_value(e, "exclude-result-prefixes");
    MorvaneAttribute* a = element_find_attribute_ns(e, kXsltNamespace, "exclude-result-prefixes");
    return a ? attribute_read_value(a) : nullptr;
}

} // namespace

bool namespace_is_excluded(StylesheetCompileContext* ctx, MorvaneElement* e, const char* prefix,
                           const char* uri) noexcept {
    // A null prefix is treated as the default namespace's "".
    const std::string_view p = prefix ? prefix : "";
    const StringList& list = ctx->stylesheet->excluded_prefixes;
    // The stylesheet-wide list is compared by prefix only, with no URI check.
    for (uint64_t i = 0; i < list.count; ++i)
        if (p == list.items[i]) return true;
    // the element and its ancestors in the stylesheet: each exclusion names namespaces in scope
    // where it stands, "#all" every one of them and "#default" the default namespace
    for (MorvaneElement* at = e; at; at = at->parent) {
        bool found = false;
        for_each_token(own_exclusions(at), kListSeparators,
                       [&](const char* token, uint64_t length) {
                           if (found) return;
                           const std::string_view t(token, length);
                           if (t == "#all") {
                               // "#all" excludes the URI when any prefix binds it where the
                               // attribute stands.
                               found = uri_in_scope(at, uri);
                               return;
                           }
                           // Each named prefix is resolved where the attribute stands. Example: an
                           // ancestor with xmlns:a="u" and exclude-result-prefixes="a" excludes
                           // any declaration of u at e, whatever its prefix there.
                           const char* bound = scope_uri(at, t == "#default" ? "" : t);
                           found = bound && std::strcmp(bound, uri) == 0;
                       });
        if (found) return true;
    }
    return false;
}

void collect_result_namespaces(StylesheetCompileContext* ctx, MorvaneElement* e,
                               XsltInstruction* ins) noexcept {
    // Walks e and then its ancestors, so nearer declarations are seen first. For each prefix the
    // nearest is kept, and farther ones are skipped as already seen.
    for (MorvaneElement* at = e; at; at = at->parent) {
        const std::size_t decls = element_namespace_decl_count(at);
        for (std::size_t i = 0; i < decls; ++i) {
            NamespaceDeclView d{};
            if (!element_namespace_decl_at(at, i, &d) || !d.uri) continue;
            if (std::strcmp(d.uri, kXsltNamespace) == 0) continue;
            // Exclusion is judged at e, not at the element that holds the declaration.
            if (namespace_is_excluded(ctx, e, d.prefix, d.uri)) continue;
            if (!d.prefix || !*d.prefix) {
                // Only the nearest default declaration counts. The index records how many prefixed
                // entries were collected before it.
                if (ins->result_default_ns_index < 0) {
                    ins->result_default_ns = copy_text(d.uri);
                    if (!ins->result_default_ns) return;
                    ins->result_default_ns_index = static_cast<int64_t>(ins->result_ns_count);
                }
                continue;
            }
            bool seen = false;
            for (uint64_t k = 0; k < ins->result_ns_count && !seen; ++k)
                seen = std::strcmp(ins->result_ns_prefixes[k], d.prefix) == 0;
            if (seen) continue;
            char* p = copy_text(d.prefix);
            char* u = copy_text(d.uri);
            // On memory failure collection stops and the entries so far stay. When both copies
            // exist, append_string_pair frees them itself, so the frees here cover only a failed
            // copy.
            if (!p || !u ||
                !append_string_pair(&ins->result_ns_prefixes, &ins->result_ns_uris,
                                    ins->result_ns_count, &ins->result_ns_capacity, p, u)) {
                if (!p || !u) {
                    heap_free(p);
                    heap_free(u);
                }
                return;
            }
            ++ins->result_ns_count;
        }
    }
}

// Collects the prefixed bindings with non-empty URIs, skipping default namespaces and bindings to
// "". Returns null when there are none or the set cannot be made, and a partial set if an add
// fails. The caller frees it with ns_set_free.
MorvaneXpathNsSet* element_namespace_set(MorvaneElement* e) noexcept {
    MorvaneXpathNsSet* set = nullptr;
    for (MorvaneElement* at = e; at; at = at->parent) {
        const std::size_t decls = element_namespace_decl_count(at);
        for (std::size_t i = 0; i < decls; ++i) {
            NamespaceDeclView d{};
            if (!element_namespace_decl_at(at, i, &d)) continue;
            if (!d.prefix || !*d.prefix || !d.uri || !*d.uri) continue;
            if (!set) {
                set = xpath::ns_set_new();
                if (!set) return nullptr;
            }
            // Ancestors are visited after e, so a prefix already in the set was bound nearer.
            if (xpath::ns_set_lookup(set, d.prefix)) continue; // the nearest binding wins
            if (xpath::ns_set_add(set, d.prefix, d.uri) != 0) return set;
        }
    }
    return set;
}

char* qname_prefix_uri(MorvaneElement* e, const char* qname) noexcept {
    const char* colon = qname ? std::strchr(qname, ':') : nullptr;
    // A name without a colon, or starting with one, has no prefix and gives null.
    if (!colon || colon == qname) return nullptr;
    MorvaneXpathNsSet* set = element_namespace_set(e);
    const char* uri =
        set ? xpath::ns_set_lookup(set,
                                   std::string_view(qname, static_cast<std::size_t>(colon - qname)))
            : nullptr;
    // The URI is copied before the set is freed, because it was looked up in that set.
    char* copy = copy_text(uri);
    xpath::ns_set_free(set);
    return copy;
}

// Frees the nested body and catch chains, the patterns, strings, sort keys, literal attributes and
// parallel name arrays, then the record itself.
void instruction_free(XsltInstruction* ins) noexcept {
    if (!ins) return;
    instruction_list_free(ins->body);
    instruction_list_free(ins->catch_handler);
    match_pattern_free(ins->group_starting_with);
    match_pattern_free(ins->group_ending_with);
    match_pattern_free(ins->count_pattern);
    match_pattern_free(ins->from_pattern);
    for (char* s : {ins->name, ins->namespace_uri, ins->text, ins->number_format, ins->letter_value,
                    ins->regex, ins->regex_flags, ins->select_attribute, ins->result_default_ns})
        heap_free(s);
    for (SortKey* k = ins->sort_keys; k;) {
        SortKey* next = k->next;
        for (char* s : {k->order_avt, k->data_type_avt, k->case_order_avt}) heap_free(s);
        heap_free(k);
        k = next;
    }
    for (LiteralAttribute* a = ins->attributes; a;) {
        LiteralAttribute* next = a->next;
        heap_free(a->name);
        heap_free(a->value);
        heap_free(a);
        a = next;
    }
    // Both parallel arrays hold attribute_set_count live entries; the arrays themselves are freed
    // after their items.
    for (uint64_t i = 0; i < ins->attribute_set_count; ++i) {
        heap_free(ins->attribute_set_names[i]);
        heap_free(ins->attribute_set_uris[i]);
    }
    heap_free(ins->attribute_set_names);
    heap_free(ins->attribute_set_uris);
    for (uint64_t i = 0; i < ins->result_ns_count; ++i) {
        heap_free(ins->result_ns_prefixes[i]);
        heap_free(ins->result_ns_uris[i]);
    }
    heap_free(ins->result_ns_prefixes);
    heap_free(ins->result_ns_uris);
    heap_free(ins);
}

// Frees each record along next, reading next before its record is freed.
void instruction_list_free(XsltInstruction* first) noexcept {
    while (first) {
        XsltInstruction* next = first->next;
        instruction_free(first);
        first = next;
    }
}

} // namespace morvane::xslt

// Schematron validation: each active pattern's rules are evaluated over the instance document
// (the first rule of a pattern that selects a node claims it), each assertion is tested with
// the selected node as context, and every fired assert or report becomes an entry of an SVRL
// report document. key() reads the schema's keys through a binding on the instance document,
// with indexes built on first use and dropped when the validation ends.
#include <cstring>
#include <mutex>

#include "core/dom/document.h"
#include "core/runtime/thread_state.h"
#include "validate/schematron/schematron.h"
#include "xpath/eval/bindings.h"
#include "xpath/eval/context.h"
#include "xpath/eval/order.h"
#include "xpath/functions/function_table.h"
#include "xpath/values/result.h"

namespace morvane::validate {

namespace {

// ISO Schematron's report language.
constexpr char kSvrlNamespace[] = "http://purl.oclc.org/dsdl/svrl";

// Owns an evaluation's result.
struct Evaluated {
    MorvaneXpathResult* r;
    explicit Evaluated(MorvaneXpathResult* x) noexcept : r(x) {}
    Evaluated(const Evaluated&) = delete;
    Evaluated& operator=(const Evaluated&) = delete;
    ~Evaluated() { morvane_xpath_result_free(r); }
};

// The string value of a result as a heap text ("" for none); NULL only when memory runs out.
char* result_text(const MorvaneXpathResult* r) noexcept {
    if (!r) return heap_strdup("");
    char* s = morvane_xpath_result_string(r);
    if (!s) return nullptr;
    char* copy = heap_strdup(s);
    morvane_free_string(s);
    return copy;
}

// Builds the index of key `k`: every token of the use value of each element the match selects.
void build_index(SchematronKeyBinding* b, std::size_t k) {
    SchematronKeyIndex& index = b->indexes[k];
    index.built = true;
    const SchematronKey& key = b->schema->keys[k];
    Evaluated matched(morvane_xpath_compiled_eval_ns(key.match_program.get(), b->document, nullptr,
                                                     b->schema->namespaces));
    if (!matched.r || morvane_xpath_result_type(matched.r) != 0) return;
    const std::size_t n = morvane_xpath_result_count(matched.r);
    for (std::size_t i = 0; i < n; ++i) {
        MorvaneNode* node = morvane_xpath_result_get_node(matched.r, i);
        if (!node || !xpath::is_item_pointer(node) || node->kind != NodeKind::element) continue;
        Evaluated used(morvane_xpath_compiled_eval_ns(key.use_program.get(), b->document, node,
                                                      b->schema->namespaces));
        char* text = result_text(used.r);
        if (!text) throw std::bad_alloc();
        const std::string_view all(text);
        try {
            std::size_t at = 0;
            while (at < all.size()) {
                while (at < all.size() && std::strchr(" \t\r\n", all[at])) ++at;
                std::size_t end = at;
                while (end < all.size() && !std::strchr(" \t\r\n", all[end])) ++end;
                if (end > at) index.entries[String(all.substr(at, end - at))].push_back(node);
                at = end;
            }
        } catch (...) {
            heap_free(text);
            throw;
        }
        heap_free(text);
    }
}

// key(name, value) while a validation runs: the elements whose use value has that token.
xpath::Result* key_lookup(xpath::XpathContext* ctx, xpath::XpathAstNode* const* args,
                          uint64_t n) noexcept {
    auto* b = static_cast<SchematronKeyBinding*>(ctx->binding);
    xpath::NodeSet* set = xpath::nodeset_new();
    if (!set) return xpath::xpath_fail(ctx, "out of memory");
    if (!b || n < 2) return xpath::xpath_result_nodeset(set);
    char* texts[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        xpath::Result* r = xpath::xpath_eval_node(ctx, args[i]);
        texts[i] = r ? xpath::xpath_argument_string(r) : heap_strdup("");
        xpath::xpath_result_free(r);
    }
    const bool ok = texts[0] && texts[1];
    std::size_t k = 0;
    while (ok && k < b->schema->keys.size() && b->schema->keys[k].name != texts[0]) ++k;
    bool failed = !ok;
    if (ok && texts[0][0] && k < b->schema->keys.size()) {
        try {
            if (!b->indexes[k].built) build_index(b, k);
            auto it = b->indexes[k].entries.find(String(texts[1]));
            if (it != b->indexes[k].entries.end()) {
                for (MorvaneNode* node : it->second) failed = failed || !nodeset_append(set, node);
            }
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    }
    heap_free(texts[0]);
    heap_free(texts[1]);
    if (failed || xpath::nodeset_sort_document_order(ctx, set, 0) != 0) {
        xpath::nodeset_free(set);
        return xpath::xpath_fail(ctx, "out of memory");
    }
    return xpath::xpath_result_nodeset(set);
}

void install_key_lookup() noexcept {
    static std::once_flag once;
    std::call_once(once, [] { xpath::function_table_install_schematron_key(key_lookup); });
}

// What identifies a selected node across evaluations: the attribute an attribute record stands
// for, else the node itself.
const void* identity(MorvaneNode* node) noexcept {
    if (xpath::is_item_pointer(node) && xpath::item_kind(node) == NodeKind::attribute) {
        const auto* a = reinterpret_cast<const xpath::AttributePseudoNode*>(node);
        if (a->source) return a->source;
    }
    return node;
}

// The location path of a selected node as a heap text: the DOM's path for tree nodes, the
// owner's path and "/@name" for attributes, "/" for the document node; NULL for other items
// (and when memory runs out).
char* location(MorvaneNode* node) {
    if (!xpath::is_item_pointer(node)) return nullptr;
    const NodeKind kind = xpath::item_kind(node);
    if (kind == NodeKind::document) return heap_strdup("/");
    String path;
    if (kind == NodeKind::attribute) {
        const auto* a = reinterpret_cast<const xpath::AttributePseudoNode*>(node);
        if (!a->owner || !a->name) return nullptr;
        char* owner = morvane_node_get_xpath(reinterpret_cast<MorvaneNode*>(a->owner));
        if (!owner) return nullptr;
        path = owner;
        morvane_free_string(owner);
        path += "/@";
        path += a->name;
        return heap_strdup(path);
    }
    const bool tree =
        kind == NodeKind::element ||
        ((kind == NodeKind::text || kind == NodeKind::cdata || kind == NodeKind::comment ||
          kind == NodeKind::pi || kind == NodeKind::entity_ref) &&
         node->parent);
    if (!tree) return nullptr;
    char* dom = morvane_node_get_xpath(node);
    if (!dom) return nullptr;
    char* copy = heap_strdup(dom);
    morvane_free_string(dom);
    return copy;
}

// The text of a fired assertion: its message, with the string value of each value-of and name
// evaluated at `context` ("" for one that cannot be evaluated).
String message_of(const MorvaneSchematron* s, const SchematronAssertion& a, MorvaneDocument* doc,
                  MorvaneNode* context, MorvaneXpathVariableSet* vars) {
    if (a.parts.empty()) return a.message;
    String out;
    for (const SchematronMessagePart& part : a.parts) {
        if (!part.program.get()) {
            out += part.text;
            continue;
        }
        Evaluated value(morvane_xpath_compiled_eval_ns_vars(part.program.get(), doc, context,
                                                            s->namespaces, vars));
        if (!value.r) continue;
        char* text = morvane_xpath_result_string(value.r);
        if (!text) throw std::bad_alloc();
        out += text;
        morvane_free_string(text);
    }
    return out;
}

// Appends a fired assertion's entry to the report (nothing when memory runs out).
void add_entry(MorvaneDocument* report, MorvaneElement* root, const SchematronAssertion& a,
               MorvaneNode* node, const String& message) {
    MorvaneElement* entry = morvane_element_create(report, a.kind == 0 ? "svrl:failed-assert"
                                                                       : "svrl:successful-report");
    if (!entry || morvane_element_append_child(root, reinterpret_cast<MorvaneNode*>(entry)) != 0)
        return;
    morvane_element_set_attribute(entry, "test", a.test.c_str());
    if (char* where = location(node)) {
        morvane_element_set_attribute(entry, "location", where);
        heap_free(where);
    }
    MorvaneElement* text = morvane_element_create(report, "svrl:text");
    if (!text || morvane_element_append_child(entry, reinterpret_cast<MorvaneNode*>(text)) != 0)
        return;
    if (MorvaneNode* t = morvane_text_node_create(report, message.c_str()))
        morvane_element_append_child(text, t);
}

// The variables of one validation: the let values bound in scopes that nest like the schema's
// patterns and rules, and the results they came from, which keep what the values refer to.
struct Variables {
    xpath::XpathContext holder; // carries the set for the scopes
    Vector<MorvaneXpathResult*> held;

    // The context stands at the document node: a context without a node is never set up, and
    // releasing it would read what the stack held before.
    explicit Variables(MorvaneDocument* doc) : holder{} {
        xpath::xpath_context_init(&holder, doc, xpath::xpath_document_node(doc));
        holder.variables = xpath::variable_set_new();
        if (!holder.variables) {
            xpath::xpath_context_release(&holder);
            throw std::bad_alloc();
        }
    }
    ~Variables() {
        release(0);
        xpath::variable_set_free(holder.variables);
        holder.variables = nullptr;
        xpath::xpath_context_release(&holder);
    }
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;

    MorvaneXpathVariableSet* set() noexcept { return holder.variables; }

    // Releases the results kept since `mark` (their scope has ended).
    void release(std::size_t mark) noexcept {
        while (held.size() > mark) {
            morvane_xpath_result_free(held.back());
            held.pop_back();
        }
    }

    // Evaluates each let in order at `context` (NULL: the document node) and binds its value
    // in `scope`, so each sees the ones before it. A let that cannot be evaluated stays
    // unbound: a test that reads it then fails to evaluate, as if it failed itself.
    void bind(const Vector<SchematronLet>& lets, xpath::VariableScope& scope,
              const MorvaneSchematron* s, MorvaneDocument* doc, MorvaneNode* context) {
        for (const SchematronLet& let : lets) {
            MorvaneXpathResult* r = morvane_xpath_compiled_eval_ns_vars(
                let.program.get(), doc, context, s->namespaces, holder.variables);
            if (!r) continue;
            try {
                held.push_back(r);
            } catch (...) {
                morvane_xpath_result_free(r);
                throw;
            }
            bool bound;
            if (r->type == xpath::ResultType::nodeset) {
                xpath::NodeSet* nodes = xpath::binding_set_owned(r->nodes);
                r->nodes = nullptr;
                bound = scope.bind(let.name.c_str(), nodes);
            } else {
                bound = scope.bind_result(let.name.c_str(), r);
            }
            if (!bound) throw std::bad_alloc();
        }
    }
};

// The truth of a test's result: an evaluation that failed is false.
bool truth(const MorvaneXpathResult* r) noexcept {
    return r && morvane_xpath_result_boolean(r) != 0;
}

// Runs one pattern's rules.
void run_pattern(const MorvaneSchematron* s, const SchematronPattern& p, MorvaneDocument* doc,
                 MorvaneDocument* report, MorvaneElement* root, int64_t* failed, Variables& vars) {
    const std::size_t pattern_mark = vars.held.size();
    xpath::VariableScope pattern_scope(&vars.holder);
    vars.bind(p.lets, pattern_scope, s, doc, nullptr);
    HashSet<const void*> taken;
    for (const SchematronRule& rule : p.rules) {
        Evaluated selected(morvane_xpath_compiled_eval_ns_vars(rule.program.get(), doc, nullptr,
                                                               s->namespaces, vars.set()));
        if (!selected.r || morvane_xpath_result_type(selected.r) != 0) continue;
        const std::size_t n = morvane_xpath_result_count(selected.r);
        for (std::size_t i = 0; i < n; ++i) {
            MorvaneNode* node = morvane_xpath_result_get_node(selected.r, i);
            if (!node || !taken.insert(identity(node)).second) continue;
            MorvaneNode* context = rule.document_context ? nullptr : node;
            const std::size_t rule_mark = vars.held.size();
            xpath::VariableScope rule_scope(&vars.holder);
            vars.bind(rule.lets, rule_scope, s, doc, context);
            for (const SchematronAssertion& a : rule.assertions) {
                Evaluated tested(morvane_xpath_compiled_eval_ns_vars(a.program.get(), doc, context,
                                                                     s->namespaces, vars.set()));
                const bool value = truth(tested.r);
                if (value == (a.kind == 1)) {
                    if (a.kind == 0) ++*failed;
                    add_entry(report, root, a, node, message_of(s, a, doc, context, vars.set()));
                }
            }
            rule_scope.close();
            vars.release(rule_mark);
        }
    }
    pattern_scope.close();
    vars.release(pattern_mark);
}

} // namespace

MorvaneDocument* schematron_run(const MorvaneSchematron* s, MorvaneDocument* doc,
                                int64_t* failed) noexcept {
    *failed = 0;
    MorvaneDocument* report = document_new(65536);
    if (!report) return nullptr;
    MorvaneElement* root = morvane_element_create(report, "svrl:schematron-output");
    if (!root || morvane_element_set_attribute(root, "xmlns:svrl", kSvrlNamespace) != 0 ||
        morvane_document_set_root_ex(report, root, nullptr) != 0) {
        morvane_document_free(report);
        return nullptr;
    }
    // an evaluation that fails counts as false or as selecting nothing, so a failure for want
    // of memory shows only here: then the report may lack entries, and there is none
    const uint64_t refused = thread_state().allocation_failures;
    SchematronKeyBinding binding{s, doc, {}};
    bool bound = false;
    try {
        if (!s->keys.empty() && !doc->schematron_keys) {
            install_key_lookup();
            binding.indexes.resize(s->keys.size());
            doc->schematron_keys = &binding;
            bound = true;
        }
        xpath::function_table_drop_document(doc);
        Variables vars(doc);
        xpath::VariableScope schema_scope(&vars.holder);
        vars.bind(s->lets, schema_scope, s, doc, nullptr);
        for (const SchematronPattern& p : s->patterns)
            if (p.active) run_pattern(s, p, doc, report, root, failed, vars);
        schema_scope.close();
    } catch (const std::bad_alloc&) {
        // memory ran out: the report so far is incomplete, so there is none
        morvane_document_free(report);
        report = nullptr;
    }
    if (bound) doc->schematron_keys = nullptr;
    xpath::function_table_drop_document(doc);
    if (report && thread_state().allocation_failures != refused) {
        morvane_document_free(report);
        report = nullptr;
    }
    return report;
}

} // namespace morvane::validate

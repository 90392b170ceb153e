// Literal result elements with their namespace aliases and declarations, and attribute sets:
// finding the declarations of a name, merging them by import precedence and declaration order,
// following the sets they use, and adding the attributes a result element does not have yet.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/namespaces.h"
#include "core/dom/node_build.h"
#include "xslt/instructions/instructions.h"
#include "xslt/instructions/output.h"

namespace morvane::xslt {

namespace {

// Elements in this namespace whose local name is test become a fixed comment instead of an element
// (see exec_literal_element).
constexpr const char kOtherProcessorExtensions[] = "http://xmlsoft.org/XSLT/namespace";

// Splits at the first colon: "a:b" gives "b", and a name with no colon is returned whole.
std::string_view local_part(std::string_view name) noexcept {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Returns the text before the first colon, or an empty view when there is no colon: "a:b:c" gives
// "a", and "x" gives "".
std::string_view prefix_part(std::string_view name) noexcept {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

// A null pointer compares as the empty string, so null and "" are equal here.
bool text_equal(const char* a, const char* b) noexcept {
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

// The alias that applies to a literal element: by its prefix, or for an unprefixed element by
// the default namespace it is in. NULL when none.
const NamespaceAlias* alias_for(const Stylesheet* s, std::string_view prefix,
                                const char* uri) noexcept {
    // The first matching alias in list order wins. An unprefixed element matches only an alias
    // that has no stylesheet prefix, and only when the element's URI is non-empty.
    for (const NamespaceAlias* a = s->namespace_aliases; a; a = a->next) {
        if (prefix.empty()) {
            if (!a->stylesheet_prefix && a->stylesheet_uri && uri && *uri &&
                std::strcmp(a->stylesheet_uri, uri) == 0)
                return a;
        } else if (a->stylesheet_prefix && prefix == a->stylesheet_prefix) {
            return a;
        }
    }
    return nullptr;
}

// True when a result namespace binds a URI some alias stands in for: the stylesheet side of an
// alias never reaches the result.
bool aliased_uri(const Stylesheet* s, const char* uri) noexcept {
    // Any alias counts. A null URI never matches.
    for (const NamespaceAlias* a = s->namespace_aliases; a; a = a->next)
        if (a->stylesheet_uri && uri && std::strcmp(a->stylesheet_uri, uri) == 0) return true;
    return false;
}

// Writes the element as text straight into the run's string writer instead of building a node. It
// returns the body's result, or 1 when direct string output has to be given up.
int literal_direct(XsltRun* run, const XsltInstruction* ins, std::string_view name,
                   MorvaneNode* node) noexcept {
    OutputBuffer* w = run->string_writer;
    // Covers only the outermost element, with no output method given, and an unprefixed
    // four-letter name in no namespace. OR-ing 0x20 lowers ASCII capitals, so "HtMl" becomes
    // "html".
    if (!run->direct_depth && !run->stylesheet->method_given && name.size() == 4 &&
        prefix_part(name).empty() && (!ins->namespace_uri || !*ins->namespace_uri)) {
        char lower[5] = {};
        for (int i = 0; i < 4; ++i)
            lower[i] = static_cast<char>(name[static_cast<std::size_t>(i)] | 0x20);
        if (std::strcmp(lower, "html") == 0) {
            run->direct_string_abandoned = 1; // HTML output rules need the tree
            return 1;
        }
    }
    // An empty name is written as "element".
    if (name.empty()) name = "element";
    output_put_char(w, '<');
    output_put(w, name.data(), name.size());
    // An attribute whose value template evaluates to null is left out.
    for (const LiteralAttribute* a = ins->attributes; a; a = a->next) {
        char* value = avt_evaluate(run, a->value, node);
        if (!value) continue;
        output_put_char(w, ' ');
        output_put(w, a->name);
        output_put(w, "=\"", 2);
        write_escaped_attribute(w, value);
        output_put_char(w, '"');
        heap_free(value);
    }
    output_put_char(w, '>');
    // The length just after '>' shows later whether the body wrote anything at all.
    const uint64_t after_open = w->length;
    ++run->direct_depth;
    int value = run_instructions(run, ins->body, node);
    // The on-empty children run only when the body succeeded and wrote nothing.
    if (value == 0 && w->length == after_open) value = run_on_empty(run, ins, node);
    --run->direct_depth;
    // With nothing written, the last byte is the '>' of the start tag. Turning it into '/' and
    // appending '>' gives "<name/>". This is skipped after a memory failure, since that byte may
    // not be there.
    if (w->length == after_open && !w->out_of_memory) {
        w->text[w->length - 1] = '/';
        output_put_char(w, '>');
    } else {
        output_put(w, "</", 2);
        output_put(w, name.data(), name.size());
        output_put_char(w, '>');
    }
    return value;
}

} // namespace

// Runs the body of the first on_empty child. It returns 0 when there is none.
int run_on_empty(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    for (const XsltInstruction* c = ins->body; c; c = c->next)
        if (c->type == InstructionType::on_empty) return run_instructions(run, c->body, node);
    return 0;
}

int exec_literal_element(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    const std::string_view written = ins->name ? ins->name : "";
    const char* uri = ins->namespace_uri && *ins->namespace_uri ? ins->namespace_uri : nullptr;
    if (uri && std::strcmp(uri, kOtherProcessorExtensions) == 0 && local_part(written) == "test") {
        // 32 is the length of the message text.
        TextLeafNode* c = comment_node_new(run->result, "libxslt:test element test worked", 32);
        if (run->output_parent)
            result_append_node(run, run->output_parent, c);
        else
            result_append_top(run, c);
        return 0;
    }
    // inside a captured text (an attribute value, say) an element adds only its text
    if (run->capturing_text && !run->output_parent) return run_instructions(run, ins->body, node);

    String name;
    try {
        name.assign(written);
        // An alias swaps both prefix and URI. For example, "axsl:t" under an alias with result
        // prefix "xsl" becomes "xsl:t". An empty result prefix leaves the name unprefixed.
        if (const NamespaceAlias* a = alias_for(run->stylesheet, prefix_part(written), uri)) {
            name.clear();
            if (a->result_prefix && *a->result_prefix) {
                name.append(a->result_prefix);
                name.push_back(':');
            }
            name.append(local_part(written));
            uri = a->result_uri && *a->result_uri ? a->result_uri : nullptr;
        }
    } catch (const std::bad_alloc&) {
        // The String operations can throw. Failure is reported through run_fail and -1.
        run_fail(run, "out of memory writing element %s", ins->name ? ins->name : "");
        return -1;
    }
    // The direct path gets the aliased name but writes no namespace declarations.
    if (run->direct_string) return literal_direct(run, ins, name, node);

    MorvaneElement* e = result_element_new(run, run->output_parent, name);
    if (!e) {
        run_fail(run, "out of memory writing element %s", ins->name ? ins->name : "");
        return -1;
    }
    const std::string_view prefix = prefix_part(name);
    bool ok = true;
    // the element's own binding first: its prefix (or the default namespace) to its URI, or
    // the default namespace undeclared for an unprefixed element in none
    ok = result_declare_namespace(e, prefix, uri ? uri : "");
    const Stylesheet* s = run->stylesheet;
    // Declares the literal default namespace unless an alias hides its URI. For an unprefixed
    // element it is declared only when it equals the element's own URI, so it cannot contradict
    // the binding made just above.
    auto declare_default = [&]() {
        if (ins->result_default_ns && !aliased_uri(s, ins->result_default_ns) &&
            (!prefix.empty() || text_equal(ins->result_default_ns, uri)))
            ok = result_declare_namespace(e, "", ins->result_default_ns) && ok;
    };
    // Namespaces are declared in stored order. The default one goes in at its own index, so
    // declaration order is kept, and aliased URIs are skipped.
    for (uint64_t i = 0; i < ins->result_ns_count; ++i) {
        if (static_cast<int64_t>(i) == ins->result_default_ns_index) declare_default();
        const char* p = ins->result_ns_prefixes[i];
        const char* u = ins->result_ns_uris[i];
        if (aliased_uri(s, u)) continue;
        ok = result_declare_namespace(e, p ? p : "", u ? u : "") && ok;
    }
    // A negative or out-of-range index means the default namespace is declared after all the
    // others.
    if (ins->result_default_ns_index < 0 ||
        static_cast<uint64_t>(ins->result_default_ns_index) >= ins->result_ns_count)
        declare_default();
    // Literal attributes are set before the attribute sets are applied. apply_attribute_sets skips
    // names the element already has, so these win.
    for (const LiteralAttribute* a = ins->attributes; a; a = a->next) {
        char* value = avt_evaluate(run, a->value, node);
        if (!value) continue;
        if (morvane_element_set_attribute(e, a->name, value) == MORVANE_ERR_MEMORY) ok = false;
        heap_free(value);
    }
    if (!ok) {
        run_fail(run, "out of memory writing element %s", ins->name ? ins->name : "");
        return -1;
    }
    apply_attribute_sets(run, ins, e, node);
    // Output is redirected into e while the body runs and restored afterwards, even when the body
    // fails.
    MorvaneElement* saved = run->output_parent;
    run->output_parent = e;
    // Taken after the attribute sets have been applied, so only attributes added by the body count
    // as content. on-empty runs when the body added no children and no attributes.
    const MorvaneAttribute* const attributes = element_last_attribute(e);
    int value = run_instructions(run, ins->body, node);
    if (value == 0 && !e->first_child && element_last_attribute(e) == attributes)
        value = run_on_empty(run, ins, node);
    run->output_parent = saved;
    return value;
}

// ---- attribute sets -------------------------------------------------------------------------

namespace {

// value is owned by the pair. It is freed by Collection's destructor or when store replaces it.
struct Pair {
    String name;
    char* value; // heap
};

// pairs keep the order in which each stored name first appeared. seen holds plain names, without
// any "{uri}" part, collected so far in the whole collection.
struct Collection {
    Vector<Pair> pairs;
    Vector<String> seen;
    ~Collection() {
        for (Pair& p : pairs) heap_free(p.value);
    }
};

bool listed(const Vector<String>& names, std::string_view name) noexcept {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Takes ownership of value. An existing name keeps its place and gets the new value, and the old
// one is freed. If push_back throws, value is freed before rethrowing, so nothing leaks.
void store(Collection* out, std::string_view name, char* value) {
    for (Pair& p : out->pairs) {
        if (p.name == name) {
            heap_free(p.value);
            p.value = value;
            return;
        }
    }
    try {
        out->pairs.push_back(Pair{String(name), value});
    } catch (...) {
        heap_free(value);
        throw;
    }
}

// Collects one set name at `depth` (at most 9 levels of sets using sets).
void collect(XsltRun* run, const char* name, const char* uri, Collection* out, MorvaneNode* node,
             int depth, const Vector<String>& caller_blocked) {
    // Starting from depth 0, depths 0 to 8 give at most nine levels. A null name collects nothing.
    if (depth > 8 || !name) return;
    struct Found {
        const AttributeSet* set;
        uint64_t position; // in the newest-first list
    };
    Vector<Found> found;
    uint64_t position = 0;
    for (const AttributeSet* s = run->stylesheet->attribute_sets; s; s = s->next, ++position)
        if (attribute_set_name_matches(s, name, uri)) found.push_back(Found{s, position});
    // the highest import precedence first; within one the older first
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.set->precedence != b.set->precedence) return a.set->precedence > b.set->precedence;
        return a.position > b.position;
    });
    // The caller's own names are blocked, so a used set never overrides an attribute the set using
    // it defines itself.
    Vector<String> blocked = caller_blocked;
    int32_t last_precedence = found.empty() ? 0 : found.front().set->precedence;
    for (const Found& f : found) {
        const AttributeSet* set = f.set;
        // On moving to a lower precedence, every name collected so far becomes blocked.
        if (set->precedence != last_precedence) {
            // a lower precedence never replaces what a higher one produced
            for (const String& s : out->seen)
                if (!listed(blocked, s)) blocked.push_back(s);
            last_precedence = set->precedence;
        }
        // Every non-empty name the set declares goes into own, including blocked names and names
        // whose value fails. It is passed on as the blocked list for the sets this one uses.
        Vector<String> own;
        for (const XsltInstruction* a = set->instructions; a; a = a->next) {
            if (a->type != InstructionType::attribute || !a->name) continue;
            char* attr_name = avt_evaluate(run, a->name, node);
            if (!attr_name) continue;
            const String key(attr_name);
            heap_free(attr_name);
            if (key.empty()) continue;
            own.push_back(key);
            if (listed(blocked, key)) continue;
            char* attr_uri = a->namespace_uri ? avt_evaluate(run, a->namespace_uri, node) : nullptr;
            // The attribute's own namespace bindings apply while its body is evaluated.
            const MorvaneXpathNsSet* saved = run->current_namespaces;
            run->current_namespaces = a->namespaces;
            char* value = eval_body_to_string(run, a->body, node);
            run->current_namespaces = saved;
            if (!value) {
                heap_free(attr_uri);
                continue;
            }
            // the namespace travels with the name: "{uri}name" when one is given
            String stored;
            // For example, URI "u" with name "p:x" is stored as "{u}p:x". With no URI or an empty
            // one, just the name is stored.
            if (attr_uri && *attr_uri) {
                stored.push_back('{');
                stored.append(attr_uri);
                stored.push_back('}');
            }
            stored.append(key);
            heap_free(attr_uri);
            store(out, stored, value);
            if (!listed(out->seen, key)) out->seen.push_back(key);
        }
        // Used sets are collected after the set's own attributes, one level deeper. used_uris may
        // be absent.
        for (uint64_t i = 0; i < set->used_names.count; ++i)
            collect(run, set->used_names.items[i], set->used_uris ? set->used_uris[i] : nullptr,
                    out, node, depth + 1, own);
    }
}

} // namespace

// Only local parts and URIs are compared, with null equal to empty. So "a:s" and "b:s" in the same
// URI match.
int attribute_set_name_matches(const AttributeSet* set, const char* name,
                               const char* uri) noexcept {
    if (!set || !set->name || !name) return 0;
    if (local_part(set->name) != local_part(name)) return 0;
    return text_equal(set->namespace_uri, uri) ? 1 : 0;
}

// Returns false only when a declaration, the set call or an allocation fails. A null or empty name
// is a no-op that returns true.
bool set_computed_attribute(MorvaneElement* element, const char* name, const char* uri,
                            const char* value) noexcept {
    if (!element || !name || !*name) return true;
    auto set = [&](const char* qualified) {
        return morvane_element_set_attribute(element, qualified, value) == 0;
    };
    if (!uri || !*uri) return set(name);
    const std::string_view qname(name);
    const std::string_view prefix = prefix_part(qname);
    // "xml" prefixes, and prefixes of 80 or more characters, are set exactly as written.
    if (prefix == "xml" || prefix.size() >= 80) return set(name);
    try {
        if (!prefix.empty()) {
            // An unbound prefix is declared for the URI. The name is then used as written if the
            // prefix is new or already means this URI.
            const char* bound = namespace_lookup(element, prefix);
            if (!bound && !result_declare_namespace(element, prefix, uri)) return false;
            if (!bound || std::strcmp(bound, uri) == 0) return set(name);
            // the prefix stands for another namespace here: a generated one takes its place
        } else if (std::strcmp(uri, kXmlNamespace) == 0) {
            String full("xml:");
            full.append(qname);
            return set(full.c_str());
        }
        // an unprefixed name in a namespace needs a prefix of its own
        char generated[16];
        for (int n = 1; n <= 999; ++n) {
            std::snprintf(generated, sizeof generated, "ns_%d", n);
            const char* bound = namespace_lookup(element, generated);
            if (!bound || std::strcmp(bound, uri) == 0 || n == 999) break;
        }
        if (!result_declare_namespace(element, generated, uri)) return false;
        String full(generated);
        full.push_back(':');
        // local_part drops a prefix that meant another namespace.
        full.append(local_part(qname));
        return set(full.c_str());
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// All listed sets go into one collection in order, so a later set's value for the same stored name
// replaces an earlier one. Only then are the attributes added.
void apply_attribute_sets(XsltRun* run, const XsltInstruction* ins, MorvaneElement* element,
                          MorvaneNode* node) noexcept {
    if (!ins->attribute_set_count || !element) return;
    try {
        Collection out;
        const Vector<String> none;
        for (uint64_t i = 0; i < ins->attribute_set_count; ++i)
            collect(run, ins->attribute_set_names[i],
                    ins->attribute_set_uris ? ins->attribute_set_uris[i] : nullptr, &out, node, 0,
                    none);
        for (const Pair& p : out.pairs) {
            std::string_view name = p.name;
            String uri;
            // Splits a stored "{uri}name" back into URI and name.
            if (!name.empty() && name.front() == '{') {
                const std::size_t close = name.find('}');
                uri.assign(name.substr(1, close - 1));
                name.remove_prefix(close + 1);
            }
            const String plain(name);
            // An attribute the element already has under this name keeps its value.
            if (morvane_element_attribute(element, plain.c_str())) continue; // its own wins
            if (!set_computed_attribute(element, plain.c_str(), uri.empty() ? nullptr : uri.c_str(),
                                        p.value)) {
                // The first failure stops adding further attributes.
                run_fail(run, "out of memory adding attribute %s", plain.c_str());
                return;
            }
        }
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory adding attribute sets");
    }
}

} // namespace morvane::xslt

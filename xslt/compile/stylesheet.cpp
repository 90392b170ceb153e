// Compiling a stylesheet element into a Stylesheet: the root's attributes, the top-level
// declarations with the modules of xsl:import and xsl:include, the default decimal format,
// direct-string eligibility, and the release of everything a Stylesheet owns.
#include "xslt/compile/stylesheet.h"
#include "xslt/compile/checks.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/namespaces.h"
#include "core/dom/navigation.h"
#include "core/runtime/thread_state.h"
#include "xpath/api/compiled.h"
#include "xpath/eval/sets.h"
#include "xslt/compile/records.h"

namespace morvane::xslt {

// Owns every compiled XPath handle and namespace set the stylesheet hands out. Patterns, rules and
// instructions only borrow them, so each is freed once, in expression_table_free.
struct ExpressionTable {
    HashMap<std::string_view, MorvaneXpathCompiled*> handles;
    Vector<MorvaneXpathNsSet*> namespace_sets;
};

// The shared namespace set of each element carrying declarations, while one module compiles
// (elements of a released module may share addresses with the next one's).
struct NamespaceSetCache {
    // The sets this cache maps to are owned by the ExpressionTable, not the cache; load_module
    // clears the map before and after each module.
    HashMap<const MorvaneElement*, MorvaneXpathNsSet*> sets;
};

namespace {

// The map's keys are views into the handles' own text, so after the handles are freed the map is
// only destroyed, never searched.
void expression_table_free(ExpressionTable* table) noexcept {
    if (!table) return;
    for (auto& [text, handle] : table->handles) xpath::xpath_compiled_free(handle);
    for (MorvaneXpathNsSet* set : table->namespace_sets) xpath::ns_set_free(set);
    heap_delete(table);
}

// True only when the attribute is present and equal byte for byte.
bool attribute_is(MorvaneElement* e, const char* name, const char* want) noexcept {
    const char* v = attribute_value(e, name);
    return v && std::strcmp(v, want) == 0;
}

char* copy_attribute(MorvaneElement* e, const char* name) noexcept {
    return copy_text(attribute_value(e, name));
}

// Appends every token of the attribute (separated as given) to the list; false when memory ran
// out on the way.
bool append_tokens(StringList* list, const char* text, const char* separators) noexcept {
    // Once an append fails, ok stays false and later tokens are not appended; tokens already
    // appended stay in the list.
    bool ok = true;
    for_each_token(text, separators, [&](const char* token, uint64_t length) {
        ok = ok && string_list_append(list, token, length);
    });
    return ok;
}

void replace_text(char** field, char* value) noexcept {
    // The old value is freed even when the new one is NULL, so passing a copy of an absent
    // attribute clears the field.
    heap_free(*field);
    *field = value;
}

// The values an unnamed format starts from. The strings are heap copies, so later declarations can
// swap them with replace_text.
DecimalFormat* decimal_format_new() noexcept {
    auto* f = record_new<DecimalFormat>();
    if (!f) return nullptr;
    f->decimal_separator = copy_text(".");
    f->grouping_separator = copy_text(",");
    f->infinity = copy_text("Infinity");
    f->nan = copy_text("NaN");
    f->minus_sign = '-';
    f->percent = '%';
    f->per_mille = '%';
    f->zero_digit = '0';
    return f;
}

void decimal_format_free(DecimalFormat* f) noexcept {
    for (char* s : {f->qname, f->namespace_uri, f->local_name, f->decimal_separator,
                    f->grouping_separator, f->infinity, f->nan})
        heap_free(s);
    heap_free(f);
}

bool uri_equal(const char* a, const char* b) noexcept {
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

// The URI a prefix is bound to at the element, searching its own declarations first, then its
// ancestors'.
const char* prefix_binding(MorvaneElement* e, std::string_view prefix) noexcept {
    // Searches outward from e, and the first declaration of the prefix found wins, so an inner
    // rebinding hides an outer one. Default-namespace declarations have no prefix and never match.
    for (MorvaneElement* at = e; at; at = at->parent) {
        const std::size_t n = element_namespace_decl_count(at);
        for (std::size_t i = 0; i < n; ++i) {
            NamespaceDeclView d{};
            if (element_namespace_decl_at(at, i, &d) && d.prefix && prefix == d.prefix)
                return d.uri;
        }
    }
    return nullptr;
}

bool compile_decimal_format(StylesheetCompileContext* ctx, MorvaneElement* e) {
    Stylesheet* s = ctx->stylesheet;
    const char* name = attribute_value(e, "name");
    const char* uri = nullptr;
    std::string_view local;
    if (name) {
        // The name splits at its first colon; a prefix longer than 63 bytes is not looked up and
        // leaves the URI NULL.
        const char* colon = std::strchr(name, ':');
        if (colon) {
            const std::string_view prefix(name, static_cast<std::size_t>(colon - name));
            if (prefix.size() <= 63) uri = prefix_binding(e, prefix);
            local = colon + 1;
        } else {
            local = name;
        }
    }
    DecimalFormat* f = nullptr;
    // An unnamed declaration matches the record with no qname, which stylesheet_compile puts at
    // the head of the list before any declaration. A named one must match both the lexical name
    // and the resolved URI.
    for (DecimalFormat* d = s->decimal_formats; d && !f; d = d->next) {
        if (!name ? !d->qname
                  : (d->qname && std::strcmp(d->qname, name) == 0 &&
                     uri_equal(d->namespace_uri, uri)))
            f = d;
    }
    // New named formats go at the tail, keeping declaration order; a new unnamed one would go at
    // the head.
    if (!f) {
        f = decimal_format_new();
        if (!f) return false;
        if (name) {
            f->qname = copy_text(name);
            f->namespace_uri = copy_text(uri);
            f->local_name = heap_strdup(local);
            DecimalFormat** tail = &s->decimal_formats;
            while (*tail) tail = &(*tail)->next;
            *tail = f;
        } else {
            f->next = s->decimal_formats;
            s->decimal_formats = f;
        }
    }
    // Absent or empty attributes leave the current value, so repeated declarations of one format
    // merge, with later values overriding earlier ones attribute by attribute.
    auto set_text = [&](const char* attr, char** field) {
        const char* v = attribute_value(e, attr);
        if (v && *v) replace_text(field, copy_text(v));
    };
    // Single-character properties keep only the first byte of the value.
    auto set_byte = [&](const char* attr, char* field) {
        const char* v = attribute_value(e, attr);
        if (v && *v) *field = v[0];
    };
    set_text("decimal-separator", &f->decimal_separator);
    set_text("grouping-separator", &f->grouping_separator);
    set_text("infinity", &f->infinity);
    set_text("NaN", &f->nan);
    set_byte("minus-sign", &f->minus_sign);
    set_byte("percent", &f->percent);
    set_byte("per-mille", &f->per_mille);
    set_byte("zero-digit", &f->zero_digit);
    // Returns false only when a new record cannot be made; a string copy that fails in set_text
    // leaves that field NULL.
    return true;
}

void compile_output(Stylesheet* s, MorvaneElement* e) noexcept {
    // a named xsl:output defines a format for secondary results, not the principal output
    if (const char* name = attribute_value(e, "name"); name && *name) return;
    // Each unnamed xsl:output sets all method flags afresh, so the last one's method wins. xhtml
    // stores 2 when include-content-type="no" and 1 otherwise.
    const char* method = attribute_value(e, "method");
    s->method_text = method && std::strcmp(method, "text") == 0;
    s->method_html = method && std::strcmp(method, "html") == 0;
    s->method_xhtml = method && std::strcmp(method, "xhtml") == 0
                          ? (attribute_is(e, "include-content-type", "no") ? 2 : 1)
                          : 0;
    s->method_given = method && *method;
    // indent and standalone stay -1 until an attribute sets them: 1 for "yes", 0 for any other
    // value. direct_string_eligible treats -1 as not given.
    if (const char* indent = attribute_value(e, "indent"))
        s->indent = std::strcmp(indent, "yes") == 0 ? 1 : 0;
    // Token lists accumulate over every xsl:output rather than being replaced.
    append_tokens(&s->cdata_elements, attribute_value(e, "cdata-section-elements"),
                  kListSeparators);
    s->omit_xml_declaration = attribute_is(e, "omit-xml-declaration", "yes");
    // Encoding and version are replaced even when absent, so a later xsl:output without them
    // clears an earlier value. media-type changes only when given non-empty; doctype strings
    // change whenever present, even empty.
    replace_text(&s->output_encoding, copy_attribute(e, "encoding"));
    replace_text(&s->output_version, copy_attribute(e, "version"));
    if (const char* sa = attribute_value(e, "standalone"); sa && *sa)
        s->standalone = std::strcmp(sa, "yes") == 0 ? 1 : 0;
    if (const char* mt = attribute_value(e, "media-type"); mt && *mt)
        replace_text(&s->media_type, copy_text(mt));
    if (const char* v = attribute_value(e, "doctype-system"))
        replace_text(&s->doctype_system, copy_text(v));
    if (const char* v = attribute_value(e, "doctype-public"))
        replace_text(&s->doctype_public, copy_text(v));
    append_tokens(&s->use_character_maps, attribute_value(e, "use-character-maps"),
                  kListSeparators);
}

void compile_character_map(Stylesheet* s, MorvaneElement* e, const char* name) noexcept {
    // capacity starts as the current count, so the array is regrown for each map: to 1 for the
    // first, then to twice the count.
    uint64_t capacity = s->character_map_count;
    if (!array_reserve_one(&s->character_maps, s->character_map_count, &capacity, 1)) return;
    CharacterMap& map = s->character_maps[s->character_map_count];
    std::memset(static_cast<void*>(&map), 0, sizeof map);
    map.name = copy_text(name);
    // The map is counted only once its name is copied; a later failure keeps the map with the
    // pairs read so far.
    if (!map.name) return;
    ++s->character_map_count;
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
        if (!xsl_element_is(c, "output-character")) continue;
        // Characters and strings are parallel lists: characters[i] is replaced by strings[i]. An
        // empty character is skipped, and a missing string stands for "".
        const char* ch = attribute_value(c, "character");
        if (!ch || !*ch) continue;
        const char* str = attribute_value(c, "string");
        if (!str) str = "";
        if (!string_list_append(&map.characters, ch, std::strlen(ch))) return;
        if (!string_list_append(&map.strings, str, std::strlen(str))) {
            // If the string cannot be stored, the character just added is removed so both lists
            // keep the same count.
            heap_free(map.characters.items[--map.characters.count]);
            return;
        }
    }
}

void compile_space_rule(Stylesheet* s, MorvaneElement* e, bool preserve) noexcept {
    const char* elements = attribute_value(e, "elements");
    if (!elements || !*elements) return;
    constexpr const char kSpaceSeparators[] = " \t\n";
    StringList own{};
    append_tokens(&own, elements, kSpaceSeparators);
    // Three parallel arrays grow together, indexed by at: the name as written, the URI of its
    // prefix ("" when unprefixed) and the preserve flag. They accumulate across every declaration
    // and module.
    for (uint64_t i = 0; i < own.count; ++i) {
        // a prefix is read where the rule is declared, which may be an imported module; one
        // bound to nothing there leaves a rule that matches no element
        const std::string_view name(own.items[i]);
        const std::size_t colon = name.find(':');
        const char* uri = colon == std::string_view::npos ? "" : prefix_binding(e, name.substr(0, colon));
        if (!uri) continue;
        const uint64_t at = s->space_rule_names.count;
        // If growing the flag array or copying the URI fails, the remaining names are dropped;
        // entries already added stay.
        if (!array_reserve_one(&s->space_rule_preserve, at, &s->space_rule_preserve_capacity, 8) ||
            !string_list_append(&s->space_rule_uris, uri, std::strlen(uri)))
            break;
        if (!string_list_append(&s->space_rule_names, name.data(), name.size())) {
            // Removes the URI just added so names and URIs keep the same count when the name
            // cannot be stored.
            heap_free(s->space_rule_uris.items[--s->space_rule_uris.count]);
            break;
        }
        s->space_rule_preserve[at] = preserve ? 1 : 0;
    }
    // the element's own NULL-terminated list
    auto** list = static_cast<char**>(heap_alloc(sizeof(char*) * (own.count + 1)));
    if (list) {
        // The token strings move into the new array, and only the list's item array is freed. If
        // the array cannot be made, the tokens are freed and the field ends up NULL.
        for (uint64_t i = 0; i < own.count; ++i) list[i] = own.items[i];
        list[own.count] = nullptr;
        heap_free(own.items);
    } else {
        string_list_free(&own);
    }
    // Unlike the parallel arrays, this list is replaced: the previous list is freed, and only the
    // last strip-space or preserve-space element's tokens remain.
    char*** field = preserve ? &s->preserve_space_list : &s->strip_space_list;
    if (*field) {
        for (char** p = *field; *p; ++p) heap_free(*p);
        heap_free(*field);
    }
    *field = list;
}

void compile_attribute_set(StylesheetCompileContext* ctx, MorvaneElement* e,
                           const char* name) noexcept {
    auto* set = record_new<AttributeSet>();
    if (!set) {
        ctx->failed = 1;
        return;
    }
    Stylesheet* s = ctx->stylesheet;
    set->name = copy_text(name);
    set->namespace_uri = qname_prefix_uri(e, name);
    set->precedence = ctx->module; // the module's number once the compile ends
    // Sets are pushed at the head, so the list runs newest first.
    set->next = s->attribute_sets;
    s->attribute_sets = set;
    XsltInstruction** tail = &set->instructions;
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
        if (!xsl_element_is(c, "attribute")) continue;
        // Each xsl:attribute child is kept twice. Its name and text value are prepended to
        // set->attributes, so they run in reverse order; its compiled instruction is appended in
        // document order.
        auto* entry = record_new<AttributeSetEntry>();
        if (!entry) break;
        entry->name = copy_attribute(c, "name");
        const char* value = morvane_element_child_value(c);
        entry->value = copy_text(value ? value : "");
        entry->next = set->attributes;
        set->attributes = entry;
        if (XsltInstruction* ins = compile_instruction(ctx, c)) {
            // An instruction without its own namespace set gets the bindings in scope at the
            // xsl:attribute element.
            if (!ins->namespaces) ins->namespaces = shared_namespace_set(ctx, c);
            *tail = ins;
            tail = &ins->next;
        }
    }
    append_tokens(&set->used_names, attribute_value(e, "use-attribute-sets"), kListSeparators);
    // used_uris runs parallel to used_names, one resolved URI per listed name. If that array
    // cannot be made, the names are dropped too, and the set uses no other sets.
    if (set->used_names.count) {
        set->used_uris = static_cast<char**>(heap_alloc(sizeof(char*) * set->used_names.count));
        if (!set->used_uris) {
            string_list_free(&set->used_names);
            return;
        }
        for (uint64_t i = 0; i < set->used_names.count; ++i)
            set->used_uris[i] = qname_prefix_uri(e, set->used_names.items[i]);
    }
}

// A match text as its chain of alternatives; NULL when one does not compile or memory runs out.
// The alternatives of the match pattern `text` of element e, or NULL with the compile marked
// failed.
MatchPattern* pattern_alternatives(StylesheetCompileContext* ctx, MorvaneElement* e,
                                   const char* text) noexcept {
    MatchPattern* first = nullptr;
    MatchPattern** tail = &first;
    bool lost = false;
    // After the first alternative fails, lost stops further compiling. The error is reported only
    // for that alternative, and any alternatives already built are freed afterwards.
    split_alternatives(text, [&](const char* start, uint64_t length) {
        bool failed = false;
        MatchPattern* p =
            lost ? nullptr : match_pattern_new(ctx->stylesheet, start, length, &failed);
        if (!p && !lost) {
            if (failed)
                compile_fail(ctx, e,
                             "XTSE0340: the match pattern '%.*s%s' of xsl:%.*s does not compile: "
                             "%s",
                             quoted_length(length), start, quoted_tail(length),
                             static_cast<int>(e->name_length), e->name, last_message());
            else
                ctx->failed = 1;
        }
        if (!p) {
            lost = true;
            return;
        }
        *tail = p;
        tail = &p->next;
    });
    if (!lost) return first;
    match_pattern_free(first);
    return nullptr;
}

void compile_key(StylesheetCompileContext* ctx, MorvaneElement* e) noexcept {
    auto* key = record_new<KeyDeclaration>();
    if (!key) {
        ctx->failed = 1;
        return;
    }
    key->name = copy_attribute(e, "name");
    // An absent or empty match leaves key->match NULL, as does a match that fails to compile (the
    // compile is then marked failed).
    if (const char* match = attribute_value(e, "match"); match && *match) {
        key->match = pattern_alternatives(ctx, e, match);
    }
    key->use = compile_expression_attribute(ctx, e, "use");
    key->namespaces = shared_namespace_set(ctx, e);
    // Keys are appended in declaration order across modules.
    KeyDeclaration** tail = &ctx->stylesheet->keys;
    while (*tail) tail = &(*tail)->next;
    *tail = key;
}

void compile_accumulator(StylesheetCompileContext* ctx, MorvaneElement* e,
                         const char* name) noexcept {
    auto* acc = record_new<AccumulatorDeclaration>();
    if (!acc) {
        ctx->failed = 1;
        return;
    }
    acc->name = copy_text(name);
    acc->initial_value = compile_expression_attribute(ctx, e, "initial-value");
    acc->namespaces = shared_namespace_set(ctx, e);
    AccumulatorRule** rule_tail = &acc->rules;
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
        if (!xsl_element_is(c, "accumulator-rule")) continue;
        auto* rule = record_new<AccumulatorRule>();
        if (!rule) {
            ctx->failed = 1;
            break;
        }
        // The match is first compiled as an expression. Only when that works and the text is
        // non-empty is it also split into pattern alternatives.
        rule->match = compile_expression_attribute(ctx, c, "match");
        if (const char* match = attribute_value(c, "match"); match && *match && rule->match) {
            rule->pattern = pattern_alternatives(ctx, c, match);
        }
        rule->select = compile_expression_attribute(ctx, c, "select");
        // phase_end is set only for the exact value "end".
        rule->phase_end = attribute_is(c, "phase", "end");
        *rule_tail = rule;
        rule_tail = &rule->next;
    }
    AccumulatorDeclaration** tail = &ctx->stylesheet->accumulators;
    while (*tail) tail = &(*tail)->next;
    *tail = acc;
}

void compile_mode(Stylesheet* s, MorvaneElement* e) noexcept {
    const char* name = attribute_value(e, "name");
    if (name && *name) return; // named modes take no settings
    // "#all" turns on every accumulator for the unnamed mode. Otherwise the listed names are added
    // to those from earlier xsl:mode elements.
    if (const char* use = attribute_value(e, "use-accumulators")) {
        if (std::strcmp(use, "#all") == 0)
            s->default_mode_all_accumulators = 1;
        else
            append_tokens(&s->default_mode_accumulators, use, kListSeparators);
    }
    static constexpr struct {
        const char* text;
        OnNoMatch value;
    } kOnNoMatch[] = {
        {"deep-copy", OnNoMatch::deep_copy},           {"shallow-copy", OnNoMatch::shallow_copy},
        {"shallow-skip", OnNoMatch::shallow_skip},     {"deep-skip", OnNoMatch::deep_skip},
        {"text-only-copy", OnNoMatch::text_only_copy}, {"fail", OnNoMatch::fail}};
    // An unknown value leaves on_no_match as it was.
    if (const char* v = attribute_value(e, "on-no-match"))
        for (const auto& o : kOnNoMatch)
            if (std::strcmp(v, o.text) == 0) s->on_no_match = o.value;
}

void compile_namespace_alias(Stylesheet* s, MorvaneElement* e) noexcept {
    auto* alias = record_new<NamespaceAlias>();
    if (!alias) return;
    // For "#default" or an absent attribute, the prefix stays NULL and the URI comes from an
    // unprefixed declaration found walking up from e; an empty declared URI leaves it NULL.
    auto prefix_of = [&](const char* attr, char** prefix, char** uri) {
        const char* v = attribute_value(e, attr);
        if (!v || std::strcmp(v, "#default") == 0) {
            // the default namespace in scope, found among the declarations
            for (MorvaneElement* at = e; at && !*uri; at = at->parent) {
                const std::size_t n = element_namespace_decl_count(at);
                for (std::size_t i = 0; i < n; ++i) {
                    NamespaceDeclView d{};
                    if (element_namespace_decl_at(at, i, &d) && (!d.prefix || !*d.prefix)) {
                        if (d.uri && *d.uri) *uri = copy_text(d.uri);
                        break;
                    }
                }
                if (n) break;
            }
            return;
        }
        *prefix = copy_text(v);
        *uri = copy_text(prefix_binding(e, v));
    };
    prefix_of("stylesheet-prefix", &alias->stylesheet_prefix, &alias->stylesheet_uri);
    prefix_of("result-prefix", &alias->result_prefix, &alias->result_uri);
    // Aliases are pushed at the head, so the list runs newest first.
    alias->next = s->namespace_aliases;
    s->namespace_aliases = alias;
}

// Starts an imported module (or the main one): its records take its index until it finishes.
bool module_begin(StylesheetCompileContext* ctx) noexcept {
    try {
        // Each module starts with floor set to the next number to be given and precedence -1. Its
        // imports all finish before it does, so their numbers run from floor upward and its own is
        // higher than all of them. For example, if main imports A then B, A gets 0, B gets 1, and
        // main gets 2 with floor 0.
        ctx->order->modules.push_back({ctx->order->next, -1});
    } catch (const std::bad_alloc&) {
        ctx->failed = 1;
        return false;
    }
    // ctx->module is an index into order->modules, not yet a precedence.
    ctx->module = static_cast<int32_t>(ctx->order->modules.size() - 1);
    return true;
}

void module_end(StylesheetCompileContext* ctx) noexcept {
    // The counter advances only when a module ends, so completion order, not start order, sets
    // precedence.
    ctx->order->modules[static_cast<std::size_t>(ctx->module)].precedence = ctx->order->next++;
}

// Gives the records the numbers of their modules.
void settle_precedence(Stylesheet* s, const ModuleOrder& order) noexcept {
    // Until now precedence held the module index set at compile time. It is swapped for that
    // module's finished number, and each rule also gets its module's floor.
    for (TemplateRule* r = s->templates; r; r = r->next) {
        const ModuleOrder::Module& m = order.modules[static_cast<std::size_t>(r->precedence)];
        r->import_floor = m.floor;
        r->precedence = m.precedence;
    }
    // Attribute sets take only the finished number; they keep no floor.
    for (AttributeSet* a = s->attribute_sets; a; a = a->next)
        a->precedence = order.modules[static_cast<std::size_t>(a->precedence)].precedence;
}

// Loads, parses and compiles the module named by an xsl:import or xsl:include.
void load_module(StylesheetCompileContext* ctx, MorvaneElement* e, bool import) noexcept {
    const char* written = attribute_value(e, "href");
    if (!written || !*written) return;
    String resolved;
    try {
        // The href is resolved against the path of the module holding the instruction, so relative
        // hrefs in an imported module point into that module's directory.
        resolved = path_from_module(ctx->module_path, written);
    } catch (const std::bad_alloc&) {
        ctx->failed = 1;
        return;
    }
    const char* href = resolved.c_str();
    // A module is a cycle when it is the main stylesheet or any module still being compiled on the
    // way here. Siblings that already finished are off the stack and may be loaded again.
    bool cycle = ctx->stylesheet->path && std::strcmp(ctx->stylesheet->path, href) == 0;
    for (uint64_t i = 0; i < ctx->href_stack.count; ++i)
        cycle = cycle || std::strcmp(ctx->href_stack.items[i], href) == 0;
    if (cycle) {
        // The code names the instruction: XTSE0210 for xsl:import, XTSE0180 for xsl:include.
        compile_fail(ctx, e, "%s: xsl:%s of '%s': the module %s itself",
                     import ? "XTSE0210" : "XTSE0180", import ? "import" : "include", href,
                     import ? "imports" : "includes");
        return;
    }
    // Past kMaxNestedModules levels, the module is skipped without an error.
    if (ctx->href_stack.count >= kMaxNestedModules) return;
    const char* what = import ? "import" : "include";
    std::size_t length = 0;
    char* bytes = morvane_load_file(href, &length);
    if (!bytes) {
        compile_fail(ctx, e, "XTSE0165: xsl:%s cannot read '%s': %s", what, href, last_message());
        return;
    }
    // The thread's error count separates a parse error, which has a message, from a failure
    // without one, which is treated as lack of memory.
    const uint64_t errors = thread_state().error_count;
    MorvaneDocument* module = length ? morvane_parse_string(bytes, length, nullptr) : nullptr;
    morvane_free_string(bytes);
    if (!module) {
        if (!length)
            compile_fail(ctx, e, "XTSE0165: xsl:%s of '%s': the file is empty", what, href);
        else if (thread_state().error_count != errors)
            compile_fail(ctx, e, "XTSE0165: xsl:%s of '%s': %s", what, href, last_message());
        else
            ctx->failed = 1;
        return;
    }
    MorvaneElement* root = module->root;
    // When the document has no root set, the first top-level element is used.
    for (MorvaneNode* n = module->first_top; n && !root; n = n->next) root = as_element(n);
    if (!root) {
        compile_fail(ctx, e, "XTSE0165: xsl:%s of '%s': the module has no element", what, href);
        document_free(module);
        return;
    }
    // The stack keeps its own copy of href, and module_path points at that copy while the module
    // compiles.
    if (!string_list_append(&ctx->href_stack, href, std::strlen(href))) {
        ctx->failed = 1;
        document_free(module);
        return;
    }
    const int32_t includer = ctx->module;
    const char* includer_path = ctx->module_path;
    ctx->module_path = ctx->href_stack.items[ctx->href_stack.count - 1];
    // An included module compiles under the includer's module index, so its rules share the
    // includer's precedence. An imported one gets its own from module_begin and module_end.
    if (!import || module_begin(ctx)) {
        ctx->namespace_sets->sets.clear();
        compile_declarations(ctx, root);
        ctx->namespace_sets->sets.clear();
        if (import) module_end(ctx);
    }
    // The includer's module and path are restored before the stack entry is freed, because
    // module_path pointed at that entry.
    ctx->module = includer;
    ctx->module_path = includer_path;
    heap_free(ctx->href_stack.items[--ctx->href_stack.count]);
    document_free(module);
}

bool in_exslt_functions(MorvaneElement* e, const char* local) noexcept {
    // Checks the local name first, then requires the EXSLT functions namespace URI.
    if (std::string_view(e->name, e->name_length) != local) return false;
    const char* uri = element_namespace_uri(e);
    return uri && std::strcmp(uri, kExsltFunctionsNamespace) == 0;
}

MorvaneElement* first_element_of(MorvaneNode* node) noexcept {
    // For an element, returns its first element child; for any other node, its first child that is
    // an element.
    if (MorvaneElement* e = as_element(node)) return tree_first_element_child(e);
    for (MorvaneNode* n = child_list_first(node); n; n = n->next)
        if (MorvaneElement* e = as_element(n)) return e;
    return nullptr;
}

MorvaneElement* next_element_of(MorvaneElement* e) noexcept {
    return tree_next_element_sibling(e);
}

void compile_declaration(StylesheetCompileContext* ctx, MorvaneElement* c) {
    Stylesheet* s = ctx->stylesheet;
    // An empty attribute counts as absent.
    auto named = [&](const char* attr) -> const char* {
        const char* v = attribute_value(c, attr);
        return v && *v ? v : nullptr;
    };
    if (xsl_element_is(c, "import")) {
        load_module(ctx, c, true);
    } else if (xsl_element_is(c, "include")) {
        load_module(ctx, c, false);
    } else if (xsl_element_is(c, "template")) {
        compile_template(ctx, c);
    } else if (in_exslt_functions(c, "function")) {
        // Unnamed functions are skipped; named ones are appended in declaration order.
        const char* name = named("name");
        if (!name) return;
        auto* f = record_new<StylesheetFunction>();
        if (!f) {
            ctx->failed = 1;
            return;
        }
        f->name = copy_text(name);
        f->body = compile_body(ctx, c);
        StylesheetFunction** tail = &s->functions;
        while (*tail) tail = &(*tail)->next;
        *tail = f;
    } else if (xsl_element_is(c, "variable") || xsl_element_is(c, "param")) {
        // A NULL instruction for a global variable or param marks the compile failed; the others
        // are appended in declaration order.
        XsltInstruction* ins = compile_instruction(ctx, c);
        if (!ins) {
            ctx->failed = 1;
            return;
        }
        XsltInstruction** tail = &s->globals;
        while (*tail) tail = &(*tail)->next;
        *tail = ins;
    } else if (xsl_element_is(c, "key")) {
        compile_key(ctx, c);
    } else if (xsl_element_is(c, "accumulator")) {
        if (const char* name = named("name")) compile_accumulator(ctx, c, name);
    } else if (xsl_element_is(c, "mode")) {
        compile_mode(s, c);
    } else if (xsl_element_is(c, "output")) {
        compile_output(s, c);
    } else if (xsl_element_is(c, "character-map")) {
        if (const char* name = named("name")) compile_character_map(s, c, name);
    } else if (xsl_element_is(c, "strip-space")) {
        compile_space_rule(s, c, false);
    } else if (xsl_element_is(c, "preserve-space")) {
        compile_space_rule(s, c, true);
    } else if (xsl_element_is(c, "namespace-alias")) {
        compile_namespace_alias(s, c);
    } else if (xsl_element_is(c, "decimal-format")) {
        if (!compile_decimal_format(ctx, c)) ctx->failed = 1;
    } else if (xsl_element_is(c, "attribute-set")) {
        if (const char* name = named("name")) compile_attribute_set(ctx, c, name);
    }
    // xsl:global-context-item, xsl:fallback and anything else: nothing to compile
}

bool bodies_allow_direct_string(const Stylesheet* s) noexcept {
    // The globals, every template body and every function body must all pass.
    if (!body_allows_direct_string(s->globals)) return false;
    for (const TemplateRule* r = s->templates; r; r = r->next)
        if (!body_allows_direct_string(r->body)) return false;
    for (const StylesheetFunction* f = s->functions; f; f = f->next)
        if (!body_allows_direct_string(f->body)) return false;
    return true;
}

bool direct_string_eligible(const Stylesheet* s) noexcept {
    // Any output setting beyond the defaults, indent="yes", a given standalone, or a version of 3
    // or more rules out the direct string path; indent="no" does not.
    if (s->output_encoding || s->method_text || s->method_html || s->method_xhtml ||
        s->indent == 1 ||
        s->cdata_elements.count || s->character_map_count || s->standalone != -1 ||
        s->doctype_system || s->doctype_public || s->version_major >= 3)
        return false;
    // Only an absent on-no-match or text-only-copy is accepted.
    if (s->on_no_match != OnNoMatch::not_given && s->on_no_match != OnNoMatch::text_only_copy)
        return false;
    return bodies_allow_direct_string(s);
}

} // namespace

MorvaneXpathCompiled* stylesheet_expression(Stylesheet* s, const char* text, uint64_t length,
                                            Status* status) noexcept {
    *status = Status::ok;
    // Compiled expressions are shared by text: the same text anywhere in the stylesheet returns
    // the same handle, which is why users only borrow it.
    const std::string_view key(text, length);
    const auto found = s->expressions->handles.find(key);
    if (found != s->expressions->handles.end()) return found->second;
    // On failure the status comes from the XPath compiler.
    MorvaneXpathCompiled* c = xpath::xpath_compile_text(text, length, status);
    if (!c) return nullptr;
    try {
        // keyed by the handle's own copy of the text, which lives as long as the entry
        s->expressions->handles.emplace(std::string_view(c->text, c->length), c);
    } catch (const std::bad_alloc&) {
        xpath::xpath_compiled_free(c);
        *status = Status::no_memory;
        return nullptr;
    }
    return c;
}

MorvaneXpathNsSet* shared_namespace_set(StylesheetCompileContext* ctx, MorvaneElement* e) noexcept {
    // the bindings in scope are those of the nearest element that declares any
    while (e && element_namespace_decl_count(e) == 0) e = e->parent;
    // With no declarations anywhere up the tree, the result is NULL.
    if (!e) return nullptr;
    const auto found = ctx->namespace_sets->sets.find(e);
    if (found != ctx->namespace_sets->sets.end()) return found->second;
    MorvaneXpathNsSet* set = element_namespace_set(e);
    try {
        // The table takes ownership first, so the set is freed with the stylesheet even if caching
        // fails.
        ctx->stylesheet->expressions->namespace_sets.push_back(set);
    } catch (const std::bad_alloc&) {
        xpath::ns_set_free(set);
        ctx->failed = 1;
        return nullptr;
    }
    try {
        ctx->namespace_sets->sets.emplace(e, set);
    } catch (const std::bad_alloc&) {
        // not cached: the next element asking builds its own set
    }
    return set;
}

bool string_list_append(StringList* list, const char* text, uint64_t length) noexcept {
    // Lists grow 8, 16, 32 and so on; if the copy fails, the count is unchanged.
    if (!array_reserve_one(&list->items, list->count, &list->capacity, 8)) return false;
    char* copy = heap_strdup(std::string_view(text, length));
    if (!copy) return false;
    list->items[list->count++] = copy;
    return true;
}

void string_list_free(StringList* list) noexcept {
    // Frees the strings and the array, then zeroes the list so it can be filled again.
    for (uint64_t i = 0; i < list->count; ++i) heap_free(list->items[i]);
    heap_free(list->items);
    *list = StringList{};
}

void compile_declarations(StylesheetCompileContext* ctx, MorvaneNode* node) noexcept {
    Stylesheet* s = ctx->stylesheet;
    // A first pass takes the prefix of each prefixed EXSLT function name (for example "my" from
    // "my:f") into excluded_prefixes before any declaration compiles. The colon is searched from
    // the second byte, so a name starting with ':' gives no prefix.
    for (MorvaneElement* c = first_element_of(node); c; c = next_element_of(c)) {
        if (!in_exslt_functions(c, "function")) continue;
        const char* name = attribute_value(c, "name");
        const char* colon = name && name[0] ? std::strchr(name + 1, ':') : nullptr;
        if (colon &&
            !string_list_append(&s->excluded_prefixes, name, static_cast<uint64_t>(colon - name)))
            ctx->failed = 1;
    }
    bool declared = false; // an element other than xsl:import met
    for (MorvaneElement* c = first_element_of(node); c; c = next_element_of(c)) {
        // A failing element check stops the rest of this module's declarations.
        if (!check_xslt_element(ctx, c, true)) return;
        if (!xsl_element_is(c, "import")) {
            declared = true;
        } else if (declared && effective_version(c) < 3.0) {
            // from 3.0 on, imports may stand anywhere among the declarations
            compile_fail(ctx, c, "XTSE0200: xsl:import stands after another declaration");
            return;
        }
        // Any exception from one declaration marks the compile failed, and the loop goes on to the
        // next element.
        try {
            compile_declaration(ctx, c);
        } catch (...) {
            ctx->failed = 1;
        }
    }
}

bool body_allows_direct_string(const XsltInstruction* first) noexcept {
    // Walks each instruction in the list and, for those not rejected outright, its body and catch
    // handler as well.
    for (const XsltInstruction* i = first; i; i = i->next) {
        switch (i->type) {
        case InstructionType::literal_element: {
            // A literal element is rejected if it has a namespace, result namespaces, a default
            // namespace, attribute sets, or any prefixed attribute name.
            if ((i->namespace_uri && *i->namespace_uri) || i->result_ns_count ||
                i->result_default_ns || i->attribute_set_count)
                return false;
            for (const LiteralAttribute* a = i->attributes; a; a = a->next)
                if (a->name && std::strchr(a->name, ':')) return false;
            break;
        }
        case InstructionType::text:
        case InstructionType::value_of:
            if (i->disable_output_escaping) return false;
            break;
        case InstructionType::sequence:
        case InstructionType::copy_of:
        case InstructionType::copy:
        case InstructionType::element:
        case InstructionType::attribute:
        case InstructionType::unused:
        case InstructionType::func_result:
        case InstructionType::where_populated:
        case InstructionType::on_non_empty:
        case InstructionType::on_empty:
        case InstructionType::fork:
        case InstructionType::namespace_:
        case InstructionType::document:
        case InstructionType::on_completion:
        case InstructionType::merge:
        case InstructionType::merge_source:
        case InstructionType::merge_key:
        case InstructionType::merge_action:
        case InstructionType::map:
        case InstructionType::map_entry:
        case InstructionType::result_document:
        case InstructionType::other:
            return false;
        // These pass only in their select form; a body rejects them.
        case InstructionType::variable:
        case InstructionType::with_param:
        case InstructionType::comment:
        case InstructionType::processing_instruction:
            if (i->body) return false;
            break;
        // Every other instruction passes on its own, and its nested lists are still checked below.
        default:
            break;
        }
        if (!body_allows_direct_string(i->body) || !body_allows_direct_string(i->catch_handler))
            return false;
    }
    return true;
}

void compile_fail(StylesheetCompileContext* ctx, const MorvaneElement* at, const char* format,
                  ...) noexcept {
    // Every call marks the failure, but only the first message is kept: a non-empty message is
    // never overwritten.
    ctx->failed = 1;
    CompileFailure* f = ctx->failure;
    if (!f || f->message[0]) return;
    char reason[sizeof f->message];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    uint32_t end_column = 0;
    // Without a node or a known position, the message carries no line or column.
    if (!at || !node_source_position(at, &f->line, &f->column, &end_column))
        f->line = f->column = 0;
    compose_failure(f->message, sizeof f->message, reason, ctx->module_path, f->line, f->column);
}

namespace {

// The length of the error code at the start of text ("XTSE0010"), 0 when none stands there.
std::size_t code_length_at(const char* text) noexcept {
    // A code is four uppercase letters, four digits, and then a character that is neither a letter
    // nor a digit. "XTSE0010: x" gives 8, and "XTSE00100" gives 0. The loop stops at the first
    // byte that fails, so a NUL ends a short string before anything past it is read.
    for (int i = 0; i < 8; ++i) {
        const char c = text[i];
        if (i < 4 ? !(c >= 'A' && c <= 'Z') : !(c >= '0' && c <= '9')) return 0;
    }
    const char after = text[8];
    return (after >= 'A' && after <= 'Z') || (after >= '0' && after <= '9') ? 0 : 8;
}

} // namespace

void compose_failure(char* out, std::size_t size, const char* reason, const char* module,
                     uint32_t line, uint32_t column) noexcept {
    std::size_t code = code_length_at(reason);
    // A code counts only when ": " follows it; otherwise the reason is printed whole.
    if (code && std::strncmp(reason + code, ": ", 2) != 0) code = 0;
    const char* rest = code ? reason + code + 2 : reason;
    const char* where = module ? module : "stylesheet text";
    // With a position the result is "XTSE0165: dir/a.xsl:3:7: cannot read"; without one it is
    // "XTSE0165: dir/a.xsl: cannot read". A NULL module prints as "stylesheet text".
    if (line)
        std::snprintf(out, size, "%.*s%s%s:%u:%u: %s", static_cast<int>(code), reason,
                      code ? ": " : "", where, line, column, rest);
    else
        std::snprintf(out, size, "%.*s%s%s: %s", static_cast<int>(code), reason,
                      code ? ": " : "", where, rest);
}

bool code_in_message(const char* message, char code[9]) noexcept {
    code[0] = 0;
    if (!message) return false;
    // at the start, or after a lead-in that ends in ": " (the call, a position)
    for (const char* p = message; *p; ++p) {
        const bool lead = p == message || (p - message >= 2 && p[-2] == ':' && p[-1] == ' ');
        // "call: XTDE0640: loop" yields XTDE0640, while a code after only a space or inside a word
        // is not taken.
        if (lead && code_length_at(p)) {
            std::memcpy(code, p, 8);
            code[8] = 0;
            return true;
        }
    }
    return false;
}

const char* last_message() noexcept {
    // Never returns NULL, so the result can go straight into %s.
    const char* m = morvane_last_error();
    return m ? m : "";
}

String path_from_module(const char* module_path, const char* href) {
    // An absolute href, or a missing module path, keeps the href as written. Otherwise the href is
    // joined to the module's directory: "dir/main.xsl" with "lib.xsl" gives "dir/lib.xsl".
    if (!module_path || !href || href[0] == '/') return String(href ? href : "");
    const char* slash = std::strrchr(module_path, '/');
    if (!slash) return String(href); // a module in the current directory
    String out(module_path, static_cast<std::size_t>(slash - module_path + 1));
    out += href;
    return out;
}

Stylesheet* stylesheet_compile(MorvaneDocument* doc, MorvaneElement* element,
                               CompileFailure* failure, const char* path) noexcept {
    CompileFailure own{};
    if (!failure) failure = &own;
    *failure = CompileFailure{};
    // Only an xsl:stylesheet or xsl:transform element compiles; anything else gives NULL with the
    // failure record cleared.
    if (!element ||
        !(xsl_element_is(element, "stylesheet") || xsl_element_is(element, "transform")))
        return nullptr;
    auto* s = record_new<Stylesheet>();
    if (!s) return nullptr;
    s->expressions = heap_new<ExpressionTable>();
    if (!s->expressions) {
        heap_free(s);
        return nullptr;
    }
    // -1 means "not given" for indent and standalone.
    s->indent = -1;
    s->standalone = -1;
    s->version_major = 1;
    if (const char* version = attribute_value(element, "version")) {
        int64_t v = 0;
        // Only leading digits count: "2.0" gives 2 and "3.0" gives 3, while "0.5" gives 0 and
        // leaves version 1. No more digits are read once the value is a million or more.
        for (const char* p = version; *p >= '0' && *p <= '9' && v < 1000000; ++p)
            v = v * 10 + (*p - '0');
        if (v >= 1) s->version_major = static_cast<int32_t>(v);
    }
    s->expand_text = attribute_is(element, "expand-text", "yes") && s->version_major >= 3;
    NamespaceDeclView first{};
    if (element_namespace_decl_count(element) > 0 && element_namespace_decl_at(element, 0, &first))
        s->attach_namespaces = first.prefix && *first.prefix;
    NamespaceSetCache cache;
    ModuleOrder order;
    StylesheetCompileContext ctx{doc, s, 0, path, 0, {}, 0, &cache, failure, &order};
    if (path && !(s->path = copy_text(path))) ctx.failed = 1;
    for (const char* attr : {"exclude-result-prefixes", "extension-element-prefixes"}) {
        // Only "extension-element-prefixes" has 'x' and 't' at positions 1 and 2. Its prefixes go
        // into both lists; those of the other attribute go into excluded_prefixes only.
        const bool extension = attr[1] == 'x' && attr[2] == 't';
        for_each_token(
            attribute_value(element, attr), kListSeparators,
            [&](const char* token, uint64_t length) {
                // "#all" and "#default" stand for namespaces in scope: resolved per element
                if (std::string_view(token, length).starts_with("#")) return;
                if (!string_list_append(&s->excluded_prefixes, token, length) ||
                    (extension && !string_list_append(&s->extension_prefixes, token, length)))
                    ctx.failed = 1;
            });
    }
    // The unnamed default format heads the list before any declaration, so an xsl:decimal-format
    // without a name updates this record.
    s->decimal_formats = decimal_format_new();
    if (!s->decimal_formats) ctx.failed = 1;
    // The main stylesheet begins first and ends last, so it gets the highest precedence.
    // Precedence is settled only when nothing failed.
    if (!ctx.failed && module_begin(&ctx)) {
        compile_declarations(&ctx, element);
        module_end(&ctx);
        if (!ctx.failed) settle_precedence(s, order);
    }
    string_list_free(&ctx.href_stack);
    // The indexes are built only when every module compiled. On any failure the partly built
    // stylesheet is freed whole.
    if (ctx.failed || !build_template_indexes(s)) {
        stylesheet_free(s);
        return nullptr;
    }
    // Decided last, once every body and output setting is known.
    s->direct_string_ok = direct_string_eligible(s);
    return s;
}

void stylesheet_free(Stylesheet* s) noexcept {
    if (!s) return;
    // Mode tables go first; they hold only pointers into the rules and patterns freed next.
    template_indexes_free(s);
    for (TemplateRule* r = s->templates; r;) {
        TemplateRule* next = r->next;
        template_rule_free(r);
        r = next;
    }
    for (KeyDeclaration* k = s->keys; k;) {
        KeyDeclaration* next = k->next;
        heap_free(k->name);
        // Key and accumulator pattern chains are owned here, but their compiled handles are not.
        match_pattern_free(k->match);
        heap_free(k);
        k = next;
    }
    for (AccumulatorDeclaration* a = s->accumulators; a;) {
        AccumulatorDeclaration* next = a->next;
        for (AccumulatorRule* r = a->rules; r;) {
            AccumulatorRule* rn = r->next;
            match_pattern_free(r->pattern);
            heap_free(r);
            r = rn;
        }
        heap_free(a->name);
        heap_free(a);
        a = next;
    }
    string_list_free(&s->default_mode_accumulators);
    for (StylesheetFunction* f = s->functions; f;) {
        StylesheetFunction* next = f->next;
        heap_free(f->name);
        instruction_list_free(f->body);
        heap_free(f);
        f = next;
    }
    instruction_list_free(s->globals);
    for (char* t : {s->output_encoding, s->output_version, s->doctype_system, s->doctype_public,
                    s->media_type})
        heap_free(t);
    string_list_free(&s->cdata_elements);
    for (AttributeSet* a = s->attribute_sets; a;) {
        AttributeSet* next = a->next;
        for (AttributeSetEntry* e = a->attributes; e;) {
            AttributeSetEntry* en = e->next;
            heap_free(e->name);
            heap_free(e->value);
            heap_free(e);
            e = en;
        }
        instruction_list_free(a->instructions);
        // The used_uris entries are freed by used_names.count, before string_list_free resets that
        // count.
        if (a->used_uris)
            for (uint64_t i = 0; i < a->used_names.count; ++i) heap_free(a->used_uris[i]);
        heap_free(a->used_uris);
        string_list_free(&a->used_names);
        heap_free(a->name);
        heap_free(a->namespace_uri);
        heap_free(a);
        a = next;
    }
    heap_free(s->path);
    string_list_free(&s->space_rule_names);
    string_list_free(&s->space_rule_uris);
    heap_free(s->space_rule_preserve);
    for (char** list : {s->strip_space_list, s->preserve_space_list}) {
        if (!list) continue;
        for (char** p = list; *p; ++p) heap_free(*p);
        heap_free(list);
    }
    for (NamespaceAlias* a = s->namespace_aliases; a;) {
        NamespaceAlias* next = a->next;
        for (char* t : {a->stylesheet_prefix, a->result_prefix, a->stylesheet_uri, a->result_uri})
            heap_free(t);
        heap_free(a);
        a = next;
    }
    for (uint64_t i = 0; i < s->character_map_count; ++i) {
        heap_free(s->character_maps[i].name);
        string_list_free(&s->character_maps[i].characters);
        string_list_free(&s->character_maps[i].strings);
    }
    heap_free(s->character_maps);
    string_list_free(&s->use_character_maps);
    string_list_free(&s->excluded_prefixes);
    string_list_free(&s->extension_prefixes);
    // The default format is part of this chain and is freed with the rest.
    for (DecimalFormat* f = s->decimal_formats; f;) {
        DecimalFormat* next = f->next;
        decimal_format_free(f);
        f = next;
    }
    // Freed last: the compiled handles and namespace sets borrowed by everything above are
    // released here, once.
    expression_table_free(s->expressions);
    heap_free(s);
}

} // namespace morvane::xslt

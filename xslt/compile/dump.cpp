// A text form of a compiled stylesheet for tests and debugging: one line per declaration,
// instruction, rule alternative and index entry, children indented by two spaces.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/runtime/heap.h"
#include "xpath/eval/sets.h"
#include "xslt/compile/stylesheet.h"

namespace morvane::xslt {

namespace {

class Dumper {
public:
    String out;

    // Indents by two spaces per level, so depth 3 writes six spaces. Top-level records are written
    // at depth 0 without calling this at all.
    void line(int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }
    void end() { out.push_back('\n'); }
    void raw(std::string_view s) { out.append(s); }
    // Text in double quotes, with quotes, backslashes and control bytes escaped.
    void quoted(const char* s) {
        // A null text prints as the bare word null, without quotes, so it stays distinct from an
        // empty text, which prints as "".
        if (!s) {
            out.append("null");
            return;
        }
        out.push_back('"');
        for (const char* p = s; *p; ++p) {
            // The byte is read as unsigned, so bytes at 0x80 and above are copied unchanged
            // instead of comparing below 0x20 as negative chars.
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\') {
                out.push_back('\\');
                out.push_back(*p);
            } else if (c < 0x20) {
                char buf[8];
                // Example: a tab (0x09) becomes \x09 and a newline becomes \x0a, so each record
                // stays on one output line.
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out.append(buf);
            } else {
                out.push_back(*p);
            }
        }
        out.push_back('"');
    }
    void field(const char* key, const char* value) {
        // An absent value leaves no trace, key included. This differs from quoted, which prints
        // null.
        if (!value) return;
        out.push_back(' ');
        out.append(key);
        out.push_back('=');
        quoted(value);
    }
    void expr(const char* key, const MorvaneXpathCompiled* c) {
        // Prints the source text of a compiled expression under the key. A null expression writes
        // nothing, like an absent field.
        if (c) field(key, morvane_xpath_compiled_text(c));
    }
    void number(const char* key, double v) {
        char buf[32];
        // to_chars without a format writes the shortest text that reads back to the same double,
        // e.g. 0.5 gives "0.5" and -1 gives "-1".
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.push_back(' ');
        out.append(key);
        out.push_back('=');
        out.append(buf, r.ptr);
    }
    void integer(const char* key, int64_t v) {
        // 24 bytes hold the longest int64 text, -9223372036854775808, which is 20 characters.
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.push_back(' ');
        out.append(key);
        out.push_back('=');
        out.append(buf, r.ptr);
    }
    void flag(const char* key, bool on) {
        // A false flag writes nothing; a true one writes only its key, e.g. " tunnel".
        if (!on) return;
        out.push_back(' ');
        out.append(key);
    }

    void namespaces(const MorvaneXpathNsSet* set) {
        // A null or empty set writes nothing. Otherwise the pairs print unquoted as prefix=uri,
        // separated by single spaces.
        if (!set || !set->count) return;
        out.append(" ns=[");
        for (uint64_t i = 0; i < set->count; ++i) {
            if (i) out.push_back(' ');
            out.append(set->prefixes[i]);
            out.push_back('=');
            out.append(set->uris[i]);
        }
        out.push_back(']');
    }

    // Writes one line for the pattern (text, priority, index hints, step count), then one line per
    // step, one level deeper.
    void pattern(int depth, const MatchPattern* p, const char* label) {
        line(depth);
        raw(label);
        raw(" ");
        quoted(morvane_xpath_compiled_text(p->compiled));
        number("priority", p->priority);
        // Each hint prints only when its has_ flag is set. Otherwise the field is left out even if
        // its pointer holds something.
        if (p->has_simple_name) field("simple", p->simple_name);
        if (p->has_element_name) field("key", p->element_name);
        if (p->has_attr_test) {
            field("attr", p->attr_name);
            field("value", p->attr_value);
        }
        integer("steps", p->step_count);
        flag("usable", p->steps_usable);
        flag("absolute", p->absolute);
        end();
        for (int32_t i = 0; i < p->step_count; ++i) {
            const PatternStep& s = p->steps[i];
            line(depth + 1);
            raw("step");
            // Indexed by the step kind's numeric value, so this array must list the kinds in the
            // order of their values.
            static constexpr const char* kKinds[] = {"name", "node()", "text()", "comment()",
                                                     "processing-instruction()"};
            raw(" ");
            raw(kKinds[static_cast<int>(s.kind)]);
            flag("@", s.is_attribute);
            field("name", s.name);
            expr("predicate", s.predicate);
            end();
        }
    }

    void instructions(int depth, const XsltInstruction* first) {
        // Follows the body chain along next. Each instruction recurses into its own body, so
        // nesting depth becomes indentation.
        for (const XsltInstruction* i = first; i; i = i->next) instruction(depth, i);
    }

    void instruction(int depth, const XsltInstruction* i) {
        // The instruction's own fields go on one line in a fixed order. The nested lines that
        // follow are sort keys, group patterns, the body, then catch handlers, each one level
        // deeper.
        line(depth);
        raw(instruction_type_name(i->type));
        field("name", i->name);
        // An empty URI is skipped as well as a null one, so a literal element in no namespace
        // shows no namespace field.
        if (i->namespace_uri && *i->namespace_uri) field("namespace", i->namespace_uri);
        if (i->type == InstructionType::text) field("text", i->text);
        expr("select", i->select);
        expr("test", i->test);
        flag("dot", i->select_is_dot);
        field("attribute", i->select_attribute);
        flag("param", i->is_param);
        flag("tunnel", i->tunnel);
        // number_count also holds a parameter's default. It is printed as default only for
        // variable records; xsl:number prints it under count below.
        expr("default", i->type == InstructionType::variable ? i->param_default() : nullptr);
        flag("terminate", i->terminate);
        flag("expand-text", i->expand_text);
        flag("disable-output-escaping", i->disable_output_escaping);
        if (i->type == InstructionType::number) {
            integer("level", i->number_level);
            expr("value", i->number_value);
            expr("count", i->number_count);
            expr("from", i->number_from);
            field("format", i->number_format);
            integer("grouping-size", i->grouping_size);
            integer("start-at", i->start_at);
            field("letter-value", i->letter_value);
        }
        // start_at holds the descending flag for merge keys. It is read through merge_descending
        // only for that type, while xsl:number prints start-at itself.
        if (i->type == InstructionType::merge_key) flag("descending", i->merge_descending());
        expr("group", i->group_key);
        flag("adjacent", i->group_adjacent);
        expr("context-item", i->context_item);
        field("regex", i->regex);
        field("flags", i->regex_flags);
        for (const LiteralAttribute* a = i->attributes; a; a = a->next) {
            // Literal attributes print as @name="value": the name is unquoted and the value is
            // escaped.
            raw(" @");
            raw(a->name ? a->name : "");
            raw("=");
            quoted(a->value);
        }
        for (uint64_t k = 0; k < i->attribute_set_count; ++k)
            field("use-set", i->attribute_set_names[k]);
        for (uint64_t k = 0; k < i->result_ns_count; ++k) {
            raw(" xmlns:");
            raw(i->result_ns_prefixes[k]);
            raw("=");
            quoted(i->result_ns_uris[k]);
        }
        field("xmlns", i->result_default_ns);
        namespaces(i->namespaces);
        end();
        for (const SortKey* k = i->sort_keys; k; k = k->next) {
            line(depth + 1);
            raw("sort");
            expr("select", k->select);
            flag("number", k->numeric);
            flag("descending", k->descending);
            // A case_order of -1 means the attribute was absent and is skipped. Otherwise
            // upper-first=1 or upper-first=0 is printed.
            if (k->case_order >= 0) integer("upper-first", k->case_order);
            end();
        }
        if (i->group_starting_with) pattern(depth + 1, i->group_starting_with, "starting-with");
        if (i->group_ending_with) pattern(depth + 1, i->group_ending_with, "ending-with");
        instructions(depth + 1, i->body);
        // Catch handlers follow the try's body at the same depth, so they read as trailing
        // siblings of the body lines.
        instructions(depth + 1, i->catch_handler);
    }

    void list(const char* key, const StringList& l) {
        // An empty list writes nothing. Otherwise it writes key=[...] with each item quoted and
        // separated by spaces.
        if (!l.count) return;
        out.push_back(' ');
        out.append(key);
        out.append("=[");
        for (uint64_t i = 0; i < l.count; ++i) {
            if (i) out.push_back(' ');
            quoted(l.items[i]);
        }
        out.push_back(']');
    }

    // Rules are named by their position number, which each template line also prints, so entries
    // can be matched back to templates. Unlike list, an empty list still prints as label=[].
    void rule_refs(const char* label, const RuleList& l) {
        out.push_back(' ');
        out.append(label);
        out.push_back('=');
        out.push_back('[');
        for (uint32_t i = 0; i < l.count; ++i) {
            if (i) out.push_back(' ');
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, l.rules[i]->position);
            out.append(buf, r.ptr);
        }
        out.push_back(']');
    }

    // Sections come in a fixed order: header, output, whitespace rules, decimal formats, aliases,
    // character maps, attribute sets, keys, accumulators, functions, globals, templates, then
    // modes. Top-level records are at depth 0 and their contents at depth 1.
    void stylesheet(const Stylesheet* s) {
        raw("stylesheet");
        integer("version", s->version_major);
        flag("expand-text", s->expand_text);
        flag("attach-namespaces", s->attach_namespaces);
        flag("direct-string", s->direct_string_ok);
        list("exclude", s->excluded_prefixes);
        list("extension", s->extension_prefixes);
        end();
        raw("output");
        flag("text", s->method_text);
        flag("html", s->method_html);
        flag("method-given", s->method_given);
        integer("indent", s->indent);
        integer("standalone", s->standalone);
        flag("omit-xml-declaration", s->omit_xml_declaration);
        field("encoding", s->output_encoding);
        field("version", s->output_version);
        field("doctype-system", s->doctype_system);
        field("doctype-public", s->doctype_public);
        field("media-type", s->media_type);
        list("cdata", s->cdata_elements);
        list("character-maps", s->use_character_maps);
        integer("on-no-match", static_cast<int64_t>(s->on_no_match));
        flag("all-accumulators", s->default_mode_all_accumulators);
        list("accumulators", s->default_mode_accumulators);
        end();
        for (uint64_t i = 0; i < s->space_rule_names.count; ++i) {
            // space_rule_preserve runs parallel to space_rule_names: one flag per name index
            // chooses the word written.
            raw(s->space_rule_preserve[i] ? "preserve-space " : "strip-space ");
            quoted(s->space_rule_names.items[i]);
            end();
        }
        for (const DecimalFormat* f = s->decimal_formats; f; f = f->next) {
            raw("decimal-format");
            field("name", f->qname);
            field("uri", f->namespace_uri);
            field("decimal", f->decimal_separator);
            field("grouping", f->grouping_separator);
            // Each one-byte setting becomes a one-character string for field. A zero byte becomes
            // "" rather than null, so it still prints, as minus="" for example.
            const char bytes[][2] = {
                {f->minus_sign, 0}, {f->percent, 0}, {f->per_mille, 0}, {f->zero_digit, 0}};
            field("minus", bytes[0]);
            field("percent", bytes[1]);
            field("per-mille", bytes[2]);
            field("zero", bytes[3]);
            field("infinity", f->infinity);
            field("nan", f->nan);
            end();
        }
        for (const NamespaceAlias* a = s->namespace_aliases; a; a = a->next) {
            raw("namespace-alias");
            field("from", a->stylesheet_prefix);
            field("from-uri", a->stylesheet_uri);
            field("to", a->result_prefix);
            field("to-uri", a->result_uri);
            end();
        }
        for (uint64_t i = 0; i < s->character_map_count; ++i) {
            const CharacterMap& m = s->character_maps[i];
            raw("character-map");
            field("name", m.name);
            for (uint64_t k = 0; k < m.characters.count; ++k) {
                raw(" ");
                // characters and strings are parallel lists read at the same index; each pair
                // prints as "c"->"s".
                quoted(m.characters.items[k]);
                raw("->");
                quoted(m.strings.items[k]);
            }
            end();
        }
        for (const AttributeSet* a = s->attribute_sets; a; a = a->next) {
            raw("attribute-set");
            field("name", a->name);
            field("uri", a->namespace_uri);
            integer("precedence", a->precedence);
            list("use", a->used_names);
            end();
            instructions(1, a->instructions);
        }
        for (const KeyDeclaration* k = s->keys; k; k = k->next) {
            raw("key");
            field("name", k->name);
            expr("use", k->use);
            namespaces(k->namespaces);
            end();
            if (k->match) pattern(1, k->match, "match");
        }
        for (const AccumulatorDeclaration* a = s->accumulators; a; a = a->next) {
            raw("accumulator");
            field("name", a->name);
            expr("initial", a->initial_value);
            end();
            for (const AccumulatorRule* r = a->rules; r; r = r->next) {
                line(1);
                raw("rule");
                expr("match", r->match);
                expr("select", r->select);
                flag("end", r->phase_end);
                end();
            }
        }
        for (const StylesheetFunction* f = s->functions; f; f = f->next) {
            raw("function");
            field("name", f->name);
            end();
            instructions(1, f->body);
        }
        if (s->globals) {
            raw("globals");
            end();
            instructions(1, s->globals);
        }
        for (const TemplateRule* r = s->templates; r; r = r->next) {
            raw("template");
            integer("position", static_cast<int64_t>(r->position));
            field("name", r->name);
            field("mode", r->mode);
            integer("precedence", r->precedence);
            end();
            for (const MatchPattern* p = r->patterns; p; p = p->next) pattern(1, p, "pattern");
            instructions(1, r->body);
        }
        for (uint64_t i = 0; i < s->mode_count; ++i) {
            const ModeTable& m = s->modes[i];
            raw("mode");
            // The mode without a name prints as #default.
            field("name", m.mode_name ? m.mode_name : "#default");
            rule_refs("rules", m.rules);
            rule_refs("generic", m.generic_rules);
            end();
            // name_index is a fixed table of kNameIndexSlots slots. Empty slots have a null name
            // and are skipped, so entries appear in slot order.
            if (m.name_index)
                for (uint32_t k = 0; k < kNameIndexSlots; ++k) {
                    if (!m.name_index[k].name) continue;
                    line(1);
                    raw("name ");
                    quoted(m.name_index[k].name);
                    rule_refs("rules", m.name_index[k].list);
                    end();
                }
            if (m.attr_index)
                for (uint32_t k = 0; k < m.attr_index_capacity; ++k) {
                    if (!m.attr_index[k].key) continue;
                    line(1);
                    raw("attr ");
                    quoted(m.attr_index[k].key);
                    rule_refs("rules", m.attr_index[k].list);
                    end();
                }
        }
    }
};

} // namespace

// Returns the whole dump as one heap_strdup copy. It is null for a null stylesheet or when
// building the text throws.
char* stylesheet_dump(const Stylesheet* s) noexcept {
    if (!s) return nullptr;
    // String growth can throw on memory. Catching here turns that into a null return instead of
    // letting it escape a noexcept function.
    try {
        Dumper d;
        d.stylesheet(s);
        return heap_strdup(d.out);
    } catch (...) {
        return nullptr;
    }
}

} // namespace morvane::xslt

// Simple types from xs:simpleType elements: atomic restrictions with their facets, lists and
// unions with named or inline item and member types. Patterns are checked here, once, so that a
// schema whose pattern the engine cannot run is refused instead of failing every value later.
#include <cstring>

#include "validate/regex/regex.h"
#include "validate/xsd/schema.h"

namespace morvane::validate {

namespace {

// The leading decimal integer of a facet value (0 when it has none, saturating); -1 when the
// facet has no value.
int32_t facet_integer(const char* value) noexcept {
    // A NULL value gives -1, which is also the default of every length and digits field, so a
    // facet written without a value reads as no facet at all.
    if (!value) return -1;
    int64_t v = 0;
    // Only leading digits count: "12abc" gives 12, and "-5" or "" gives 0 because the loop stops
    // at once. Growth stops once v reaches kXsdMaxOccurs, so v never exceeds ten times that plus
    // 9, and the 64-bit sum cannot overflow.
    for (; *value >= '0' && *value <= '9'; ++value)
        if (v < kXsdMaxOccurs) v = v * 10 + (*value - '0');
    // Clamps the overshoot of the last digit: "99999999999" passes 2147483647 on its final step
    // and comes back as kXsdMaxOccurs.
    return static_cast<int32_t>(v > kXsdMaxOccurs ? kXsdMaxOccurs : v);
}

// The old copy is freed before the new one is taken, so a facet written twice keeps the later
// value. A NULL value leaves the field NULL, and a failed copy marks the schema out of memory.
void replace(MorvaneXsd* schema, char** field, const char* value) noexcept {
    heap_free(*field);
    *field = xsd_copy(schema, value);
}

// Several assertion facets of one step must all hold: their tests are joined with "and".
void add_assertion(MorvaneXsd* schema, XsdSimpleType* type, MorvaneElement* facet) noexcept {
    const char* test = xsd_attribute(facet, "test");
    // An assertion facet without a test attribute adds nothing.
    if (!test) return;
    // The first test is kept as written, together with the prefixes in scope at its facet. Later
    // facets add no prolog of their own, so their tests are read with the first facet's prefixes.
    if (!type->assertion) {
        type->assertion = xsd_copy(schema, test);
        type->assertion_namespaces = xsd_namespace_prolog(schema, facet);
        return;
    }
    // The joined text needs "(" + a + ") and (" (7 bytes) + b + ")" + NUL, which is a + b + 10
    // bytes. For example, tests "$value > 0" and "$value < 9" become "($value > 0) and ($value <
    // 9)": 29 bytes plus the NUL.
    const std::size_t a = std::strlen(type->assertion), b = std::strlen(test);
    auto* joined = static_cast<char*>(heap_alloc(a + b + 12));
    // On failure the earlier tests stay as they were, and only the schema's out-of-memory flag
    // records the loss.
    if (!joined) {
        schema->out_of_memory = true;
        return;
    }
    std::memcpy(joined, "(", 1);
    std::memcpy(joined + 1, type->assertion, a);
    std::memcpy(joined + 1 + a, ") and (", 7);
    std::memcpy(joined + 8 + a, test, b);
    // Two bytes are copied here: the closing parenthesis and the literal's NUL, which terminates
    // the joined text.
    std::memcpy(joined + 8 + a + b, ")", 2);
    heap_free(type->assertion);
    type->assertion = joined;
}

void add_pattern(MorvaneXsd* schema, XsdSimpleType* type, const char* pattern) noexcept {
    char reason[160];
    // The pattern is compiled before anything is stored, so a pattern that fails leaves the type
    // with neither its text nor a program.
    RegexProgram* program = regex_compile(pattern, reason, sizeof reason);
    if (!program) {
        // Memory failure is told apart only by the reason text the regex compiler writes. It marks
        // the schema out of memory instead of setting a compile message.
        if (std::strcmp(reason, "out of memory") == 0) {
            schema->out_of_memory = true;
            return;
        }
        // Only the first compile message is kept. A later unsupported pattern does not replace a
        // message that is already set.
        if (!schema->compile_message)
            xsd_set_message(schema, 511, "pattern: '%s' is not a supported regular expression (%s)",
                            pattern, reason);
        return;
    }
    // the program is kept next to its text: values are matched without parsing it again
    auto* programs = static_cast<RegexProgram**>(
        heap_alloc(sizeof(RegexProgram*) * (type->pattern_program_count + 1)));
    // Both the grown array and the stored text must exist before either is committed.
    // Short-circuiting skips the text when the array failed, and on any failure the new program is
    // freed. So `patterns` and `pattern_programs` always keep the same count.
    if (!programs || !xsd_strings_add(schema, &type->patterns, pattern)) {
        heap_free(programs);
        regex_program_free(program);
        schema->out_of_memory = true;
        return;
    }
    // The old pointers move into the array one slot larger. The old array is then freed, but not
    // the programs it held, which now live in the new one.
    if (type->pattern_program_count)
        std::memcpy(programs, type->pattern_programs,
                    sizeof(RegexProgram*) * type->pattern_program_count);
    heap_free(type->pattern_programs);
    type->pattern_programs = programs;
    type->pattern_programs[type->pattern_program_count++] = program;
}

} // namespace

void xsd_read_restriction(MorvaneXsd* schema, XsdSimpleType* type,
                          MorvaneElement* restriction) noexcept {
    // `normal` is the scratch buffer that xsd_scoped_type_name writes into. replace copies out of
    // it before it goes out of scope.
    char normal[512];
    replace(schema, &type->base,
            xsd_scoped_type_name(restriction, xsd_attribute(restriction, "base"), normal));
    // Facets are read in document order. Children outside the schema namespace (or none) are
    // skipped, and unknown facet names are ignored.
    for (MorvaneElement* f = tree_first_element_child(restriction); f;
         f = tree_next_element_sibling(f)) {
        if (!xsd_is_schema_or_none(f)) continue;
        const std::string_view facet = xsd_local_name(f);
        const char* value = xsd_attribute(f, "value");
        if (facet == "pattern") {
            // several patterns of one step are alternatives
            if (value) add_pattern(schema, type, value);
        } else if (facet == "enumeration") {
            // Enumerations accumulate across the step. A failed copy is flagged on the schema
            // inside xsd_strings_add.
            if (value) xsd_strings_add(schema, &type->enumerations, value);
        } else if (facet == "minInclusive") {
            // Bound facets keep their value text. A repeated bound replaces the earlier one, and a
            // bound without a value clears it.
            replace(schema, &type->min_inclusive, value);
        } else if (facet == "minExclusive") {
            replace(schema, &type->min_exclusive, value);
        } else if (facet == "maxInclusive") {
            replace(schema, &type->max_inclusive, value);
        } else if (facet == "maxExclusive") {
            replace(schema, &type->max_exclusive, value);
        } else if (facet == "length") {
            type->length = facet_integer(value);
        } else if (facet == "minLength") {
            type->min_length = facet_integer(value);
        } else if (facet == "maxLength") {
            type->max_length = facet_integer(value);
        } else if (facet == "totalDigits") {
            type->total_digits = facet_integer(value);
        } else if (facet == "fractionDigits") {
            type->fraction_digits = facet_integer(value);
        } else if (facet == "whiteSpace") {
            // A missing or unrecognised whiteSpace value gives 0, the same as no facet.
            type->white_space = !value                                ? 0
                                : std::strcmp(value, "preserve") == 0 ? 1
                                : std::strcmp(value, "replace") == 0  ? 2
                                : std::strcmp(value, "collapse") == 0 ? 3
                                                                      : 0;
        } else if (facet == "assertion") {
            add_assertion(schema, type, f);
        }
    }
}

// Children are read in order. A list child sets variety 1 and a union child sets variety 2, while
// a restriction leaves the variety as it is. If several such children appear, the last list or
// union decides the variety, and the data each child reads accumulates on the one record.
XsdSimpleType* xsd_build_simple_type(MorvaneXsd* schema, MorvaneElement* s) noexcept {
    auto* type = heap_new<XsdSimpleType>();
    if (!type) {
        schema->out_of_memory = true;
        return nullptr;
    }
    // An xs:simpleType without a name attribute gets a NULL name, since xsd_copy gives NULL for
    // NULL.
    type->name = xsd_copy(schema, xsd_attribute(s, "name"));
    char normal[512];
    for (MorvaneElement* c = tree_first_element_child(s); c; c = tree_next_element_sibling(c)) {
        if (!xsd_is_schema_or_none(c)) continue;
        const std::string_view kind = xsd_local_name(c);
        if (kind == "list") {
            type->variety = 1;
            const char* item = xsd_attribute(c, "itemType");
            // A non-empty itemType wins, and the list's inline simpleType child is then not looked
            // at.
            if (item && *item) {
                replace(schema, &type->item_type, xsd_scoped_type_name(c, item, normal));
                continue;
            }
            for (MorvaneElement* i = tree_first_element_child(c); i;
                 i = tree_next_element_sibling(i))
                if (xsd_local_name(i) == "simpleType") {
                    // Only the first simpleType child is built, and only if no earlier list child
                    // already built one. The recursion builds nested types the same way.
                    if (!type->inline_item_type)
                        type->inline_item_type = xsd_build_simple_type(schema, i);
                    break;
                }
        } else if (kind == "union") {
            type->variety = 2;
            if (const char* members = xsd_attribute(c, "memberTypes")) {
                // memberTypes is split on space, tab, newline and carriage return, and each
                // non-empty token is stored as written, without prefix resolution. For example, "
                // a:x  b:y " gives "a:x" and "b:y".
                for (const char* p = members; *p;) {
                    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
                    const char* start = p;
                    while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
                    if (p > start)
                        xsd_strings_add(
                            schema, &type->member_types,
                            std::string_view(start, static_cast<std::size_t>(p - start)));
                }
            }
            for (MorvaneElement* m = tree_first_element_child(c); m;
                 m = tree_next_element_sibling(m)) {
                if (xsd_local_name(m) != "simpleType") continue;
                XsdSimpleType* member = xsd_build_simple_type(schema, m);
                // A member build fails only when memory runs out. That ends the member loop, and
                // the members built so far stay attached.
                if (!member) break;
                auto* grown = static_cast<XsdSimpleType**>(
                    heap_alloc(sizeof(XsdSimpleType*) * (type->inline_member_count + 1)));
                // The member just built is freed because the array could not hold it. The old
                // array stays intact with its members.
                if (!grown) {
                    schema->out_of_memory = true;
                    xsd_free_simple_type(member);
                    break;
                }
                if (type->inline_member_count)
                    std::memcpy(grown, type->inline_members,
                                sizeof(XsdSimpleType*) * type->inline_member_count);
                heap_free(type->inline_members);
                type->inline_members = grown;
                type->inline_members[type->inline_member_count++] = member;
            }
        } else if (kind == "restriction") {
            xsd_read_restriction(schema, type, c);
        }
    }
    return type;
}

// Every field defaults to NULL or zero, so a partly built record frees cleanly. The inline item
// and member types are freed recursively, but `next` is not followed.
void xsd_free_simple_type(XsdSimpleType* t) noexcept {
    if (!t) return;
    heap_free(t->name);
    heap_free(t->namespace_uri);
    heap_free(t->base);
    heap_free(t->item_type);
    xsd_free_simple_type(t->inline_item_type);
    xsd_strings_free(&t->member_types);
    for (uint32_t i = 0; i < t->inline_member_count; ++i)
        xsd_free_simple_type(t->inline_members[i]);
    heap_free(t->inline_members);
    xsd_strings_free(&t->patterns);
    for (uint32_t i = 0; i < t->pattern_program_count; ++i)
        regex_program_free(t->pattern_programs[i]);
    heap_free(t->pattern_programs);
    xsd_strings_free(&t->enumerations);
    heap_free(t->min_inclusive);
    heap_free(t->min_exclusive);
    heap_free(t->max_inclusive);
    heap_free(t->max_exclusive);
    heap_free(t->assertion);
    // The chain_* pointers are not freed here.
    xsd_free_assertion_query(t);
    heap_delete(t);
}

} // namespace morvane::validate

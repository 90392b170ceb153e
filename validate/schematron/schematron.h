// Schematron: the compiled schema (patterns of rules of assertions, with their XPath programs,
// the schema's keys and namespace bindings), the key binding that key() reads while a
// validation runs, and the entry points of the compiler and the validator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "core/runtime/heap.h"
#include "morvane.h"

namespace morvane::validate {

// An XPath program owned by the schema.
class SchematronProgram {
public:
    SchematronProgram() noexcept = default;
    explicit SchematronProgram(MorvaneXpathCompiled* c) noexcept : compiled_(c) {}
    SchematronProgram(SchematronProgram&& o) noexcept : compiled_(o.compiled_) {
        o.compiled_ = nullptr;
    }
    SchematronProgram& operator=(SchematronProgram&& o) noexcept {
        std::swap(compiled_, o.compiled_);
        return *this;
    }
    SchematronProgram(const SchematronProgram&) = delete;
    SchematronProgram& operator=(const SchematronProgram&) = delete;
    ~SchematronProgram() { morvane_xpath_compiled_free(compiled_); }
    const MorvaneXpathCompiled* get() const noexcept { return compiled_; }

private:
    MorvaneXpathCompiled* compiled_ = nullptr;
};

// A `let`: bound to the value of its expression, evaluated where it is declared (the rule's
// context node for a rule's, the document node for the others).
struct SchematronLet {
    String name;
    String value; // the expression, abstract-pattern parameters put in
    SchematronProgram program;
};

// A piece of an assertion's message: text as written, or an expression (value-of, name) whose
// string value goes in when the assertion fires.
struct SchematronMessagePart {
    String text;               // the text, or the expression as compiled
    SchematronProgram program; // none for text
};

struct SchematronAssertion {
    int32_t kind = 0;                    // 0 assert, 1 report
    String test;                         // parameters put in; variables are read when it runs
    String message;                      // the element's string value
    Vector<SchematronMessagePart> parts; // empty when the message holds no value-of or name
    SchematronProgram program;
};

struct SchematronRule {
    String context;                // parameters put in
    bool document_context = false; // the context is exactly "/"
    SchematronProgram program;     // the context as evaluated ("//" before a relative one)
    Vector<SchematronAssertion> assertions;
    Vector<SchematronLet> lets; // bound for each node the rule fires on
};

struct SchematronPattern {
    String id;
    Vector<SchematronRule> rules;
    Vector<SchematronLet> lets; // bound while the pattern's rules run
    int32_t active = 1;
};

// A name in scope while the schema compiles: a `let` (its value text stands in for "$name"
// only to find undefined variables) or an abstract pattern's parameter (its text goes into
// the expressions).
struct SchematronVariable {
    String name;
    String value;
    bool raw = false; // an abstract pattern's parameter
};

struct SchematronKey {
    String name;
    String match; // "//" before a relative one
    String use;
    SchematronProgram match_program;
    SchematronProgram use_program;
};

struct SchematronTextHash {
    std::size_t operator()(const String& s) const noexcept {
        return std::hash<std::string_view>()(std::string_view(s));
    }
};

// Where key() finds the entries of one key: each token of the use value and its elements.
struct SchematronKeyIndex {
    bool built = false;
    HashMap<String, Vector<MorvaneNode*>, SchematronTextHash> entries;
};

} // namespace morvane::validate

// The compiled schema behind the exported Schematron calls; only read once compiled.
struct MorvaneSchematron {
    morvane::Vector<morvane::validate::SchematronPattern> patterns;
    morvane::Vector<morvane::validate::SchematronVariable> variables; // schema-wide
    // Bound once per validation at the document node, in order: the schema's, the phase's,
    // then the first `let` of each name in the patterns.
    morvane::Vector<morvane::validate::SchematronLet> lets;
    morvane::Vector<morvane::validate::SchematronKey> keys;
    MorvaneXpathNsSet* namespaces = nullptr; // the schema's ns bindings; NULL when none
    morvane::String message;                 // set only while a compile fails

    MorvaneSchematron() = default;
    MorvaneSchematron(const MorvaneSchematron&) = delete;
    MorvaneSchematron& operator=(const MorvaneSchematron&) = delete;
    ~MorvaneSchematron() { morvane_xpath_ns_set_free(namespaces); }
};

namespace morvane::validate {

// What key() reads while a validation runs: the instance document points at it.
struct SchematronKeyBinding {
    const MorvaneSchematron* schema;
    MorvaneDocument* document;
    Vector<SchematronKeyIndex> indexes; // one per key, built on first use
};

// Messages of the compiler fit this many bytes.
inline constexpr std::size_t kSchematronMessageSize = 160;

// Compiles a parsed schema for `phase` (NULL or "": the schema's defaultPhase). NULL with the
// reason written into `message` (`size` bytes) when the schema is refused.
MorvaneSchematron* schematron_compile(MorvaneDocument* schema, const char* phase, char* message,
                                      std::size_t size) noexcept;
// `text` with each "$name" of a variable in `vars` (outside string literals) replaced by its
// value: "(value)", or the value as it is for a parameter. Throws std::bad_alloc.
String schematron_substitute(std::string_view text, const SchematronVariable* vars,
                             std::size_t count);
// Runs the schema over the document. Returns the SVRL report (or NULL when it cannot be made)
// and the number of failed asserts through *failed.
MorvaneDocument* schematron_run(const MorvaneSchematron* schema, MorvaneDocument* doc,
                                int64_t* failed) noexcept;

} // namespace morvane::validate

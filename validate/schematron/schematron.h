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

struct SchematronAssertion {
    int32_t kind = 0; // 0 assert, 1 report
    String test;      // after substitution
    String message;   // the element's string value
    SchematronProgram program;
};

struct SchematronRule {
    String context;                // after substitution
    bool document_context = false; // the context is exactly "/"
    SchematronProgram program;     // the context as evaluated ("//" before a relative one)
    Vector<SchematronAssertion> assertions;
};

struct SchematronPattern {
    String id;
    Vector<SchematronRule> rules;
    int32_t active = 1;
};

struct SchematronVariable {
    String name;
    String value;     // an XPath text put in place of "$name"
    bool raw = false; // an abstract pattern's parameter: its text goes in as it is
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

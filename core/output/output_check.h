// What keeps the writers' output well-formed: the XML 1.0 name and character rules checked on
// the bytes as they are written, the HTML name rules, and the record of the first refusal,
// which the exported calls turn into the thread's last error ("<node path>: <reason>").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/dom/node.h"
#include "core/text/entity_refs.h"

namespace morvane {

// Why a writer refused to go on. Each kind has one message (output_fault_message).
enum class OutputFaultKind : uint8_t {
    none,
    bad_char,           // a character outside the XML 1.0 Char production (value: code point)
    bad_utf8,           // a byte that is not part of a UTF-8 character (value: the byte)
    not_latin1,         // a name, comment or PI character above U+00FF in ISO-8859-1 output
    not_ascii,          // a name, comment or PI character above U+007F in US-ASCII output
    bad_name,           // not an XML 1.0 Name (text: the name)
    bad_qname,          // a Name, but not a qualified name where namespaces apply
    bad_prefix,         // a namespace declaration's prefix is not an NCName
    bad_html_name,      // an HTML name holding a delimiter of HTML markup
    comment_dashes,     // "--" inside an XML comment
    comment_dash_end,   // an XML comment ending with "-"
    html_comment_close, // an HTML comment that would end early
    pi_reserved,        // a PI target "xml" in any case
    pi_close,           // "?>" in XML PI data
    pi_leading_space,   // XML PI data starting with white space
    html_pi_close,      // ">" in HTML PI data
    text_outside_root,  // a top-level text node that is not white space
    second_root,        // a top-level element after the root element
    bad_encoding,       // an encoding name outside the EncName production (text: the name)
    bad_version,        // a version outside the VersionNum production (text: the version)
    bad_public_id,      // a doctype public identifier with a non-PubidChar (value: the byte)
    system_id_quotes,   // a doctype system identifier holding both quotation marks
    html_doctype_id,    // an HTML doctype identifier holding ">"
    indent_string,      // an indentation string that is not white space
    xmlns_attribute,    // an xmlns attribute binding otherwise than the tree's declarations
    duplicate_attribute, // a second attribute with the same expanded name on one element
};

// The first refusal of one serialization. Pointers are not owned: they point into the tree
// or the options and are read only while the call that set them is running.
struct OutputFault {
    OutputFaultKind kind;
    uint32_t value;                    // code point or byte of the character faults
    const MorvaneNode* node;           // the node refused; NULL: the prolog or the options
    const MorvaneAttribute* attribute; // the attribute refused, when it is one
    const char* text;                  // the name or identifier refused
    std::size_t length;
};

// Rules a name is checked against.
enum class NameRule : uint8_t {
    name,   // XML 1.0 Name
    qname,  // Name; a colon only as the separator of two NCNames
    ncname, // Name without colon
    html,   // HTML: no white space, "/", ">", "<", "=", quotes or control bytes
};

// utf8_decode (core/text/entity_refs.h) reads the characters the checks look at.

// A character check: kind none, or the fault with its value.
struct CharCheck {
    OutputFaultKind kind;
    uint32_t value;
};

// The first character that is not an XML 1.0 Char (or, with max_char not 0, above it).
CharCheck check_chars(const char* s, std::size_t n, uint32_t max_char) noexcept;

// kind none when `s` follows the rule; bad_name (or, above a max_char not 0, not_latin1 or
// not_ascii with its code point) otherwise. qname and ncname report bad_qname for misplaced colons.
CharCheck check_name(std::string_view s, NameRule rule, uint32_t max_char) noexcept;

// The reason for a comment, PI target or PI data, or none.
OutputFaultKind check_comment(std::string_view text, bool html) noexcept;
OutputFaultKind check_pi_target(std::string_view target, bool html) noexcept;
OutputFaultKind check_pi_data(std::string_view data, bool html) noexcept;
// XML 1.0 EncName and VersionNum.
bool is_encoding_name(std::string_view s) noexcept;
bool is_version_number(std::string_view s) noexcept;
// XML 1.0 production S.
bool is_white_space(std::string_view s) noexcept;

// Formats "<path of the node>: <reason>" into out (always NUL-terminated, cut to cap).
void output_fault_message(const OutputFault& f, char* out, std::size_t cap) noexcept;

// For the exported calls: a serialization refused for `f` fails as for memory, leaving
// "<call>: <node path>: <reason>" in the thread's last error. Returns the status code.
int output_refused(const char* call, const OutputFault& f) noexcept;

// Hands a writer's text back; NULL after recording the refusal, when there was one.
inline char* output_checked(const char* call, char* text, const OutputFault& f) noexcept {
    if (!text && f.kind != OutputFaultKind::none) output_refused(call, f);
    return text;
}

} // namespace morvane

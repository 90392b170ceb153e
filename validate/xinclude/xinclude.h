// XInclude processing and what it relies on: URI resolution, the catalog file and XPointer.
// URIs are byte texts: no percent-decoding, case folding or validation is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/runtime/heap.h"
#include "morvane.h"

namespace morvane::validate {

// URIs, bases and href paths are held in buffers of this size (at most 4095 bytes and a NUL).
inline constexpr std::size_t kUriBuffer = 4096;

// Whether the text has a scheme: a ':' that is not its first byte and comes before any '/',
// '?' or '#'.
bool uri_has_scheme(std::string_view text) noexcept;

// Resolves `reference` against `base` (NULL or "" for none) into out. A base with a scheme
// resolves as RFC 3986 section 5.2 says (authority kept, dot segments removed); a base without
// one joins the reference to the base's directory and normalizes the joined path. 0, or 1 when
// the result does not fit; results of other rules are cut at 4095 bytes.
int uri_resolve(const char* base, const char* reference, char out[kUriBuffer]) noexcept;

// Normalizes a path in place: "." segments dropped, ".." removes the segment before it (on a
// relative path a leading ".." with nothing to remove stays; on an absolute one it is dropped),
// runs of '/' collapse, a final '/' stays. A path of 8192 bytes or more, or one made only of
// "." segments, is left as it is.
void uri_normalize_path(char* path) noexcept;

// The location a catalog file maps `uri` to, in out ("" when the catalog maps nothing, cannot
// be read or is NULL). The file is read whole on every lookup and scanned as text for `uri`
// elements whose `name` attribute equals the URI byte for byte; the first one's `uri`
// attribute is the mapping, used as written.
void xinclude_catalog_lookup(const char* catalog, const char* uri, char out[kUriBuffer]) noexcept;

// One part of an XPointer: a scheme name with its parenthesised body, or a bare name.
struct XPointerPart {
    const char* name;
    std::size_t name_length;
    const char* body; // NULL for a bare name
    std::size_t body_length;
    bool has_body;
};
inline constexpr int kMaxXPointerParts = 8;

// Splits a pointer into parts (the first 8 are recorded). Returns how many parts were found
// (all of them, recorded or not), 0 for a NULL or empty text, -1 for a syntax error (a part
// without a name, a body whose parentheses do not balance).
int xpointer_split(const char* text, XPointerPart parts[kMaxXPointerParts]) noexcept;

// What a pointer selects in a document: `found` puts the nodes in `out`, in document order
// for an expression. The first part that selects decides: a bare name or element() selects one
// element by its ID or its child steps (a value that is not an NCName selects nothing);
// xmlns(p=uri) binds a prefix for the later parts; xpointer(expr), and a bare name holding
// characters of an expression, select every element, text, comment and processing
// instruction of the XPath result (a document node stands for its top-level nodes). That XPath
// is document-supplied: it runs without the functions that read files, collections or the
// environment (doc, unparsed-text and their kin, each of which fails the part), and when
// `expressions` is false it is not run at all. `bad` when a part is not well formed (its
// parentheses, an element() body, an xmlns() body without '='), whatever the other parts
// select.
enum class PointerOutcome : uint8_t { found, nothing, bad };
PointerOutcome xpointer_select(MorvaneDocument* doc, const char* text, bool expressions,
                               Vector<MorvaneNode*>* out) noexcept;
// The first element xpointer_select (with expressions) selects, or NULL.
MorvaneElement* xpointer_resolve(MorvaneDocument* doc, const char* text) noexcept;

// The element an element() body selects: an ID, an ID followed by /n steps, or /1 followed by
// /n steps (n-th element child, counting from 1). NULL when any step finds nothing.
MorvaneElement* xpointer_element_scheme(MorvaneDocument* doc, const char* body,
                                        std::size_t length) noexcept;

// Reads a regular file whole (a device, FIFO or directory never) when its size is at most
// `limit` bytes.
enum class ResourceRead : uint8_t { ok, cannot_open, not_regular, too_large, read_error };
[[nodiscard]] ResourceRead read_resource_file(const char* path, uint64_t limit, String* out);

} // namespace morvane::validate

namespace morvane::validate {

// The XInclude namespace (XInclude 1.0).
inline constexpr const char* kXIncludeNamespace = "http://www.w3.org/2001/XInclude";

// Whether the element is in the XInclude namespace with the local name `local`.
bool xinclude_element_is(const MorvaneElement* e, std::string_view local) noexcept;
// The value of an unprefixed attribute of the element ("" when empty); NULL when absent.
const char* xinclude_attribute(const MorvaneElement* e, std::string_view name) noexcept;

// The resources being included on the path from the top document down to the include being
// processed, by resolved URI: an entry lives on the stack of the inclusion it stands for.
struct XIncludeChainEntry {
    const char* uri;
    const XIncludeChainEntry* next;
};

// What one call may load: beyond these the call fails, so that includes that fan out (each
// document including the next one twice, 32 levels deep) cannot load without bound.
inline constexpr int kMaxIncludeDepth = 32;
inline constexpr uint64_t kMaxIncludeResources = 10000;
inline constexpr uint64_t kMaxIncludeBytes = 256ull << 20;

// The state of one processing call.
struct XIncludeRun {
    XIncludeOptions options;
    uint64_t resources = 0; // loaded so far (files and loader answers)
    uint64_t bytes = 0;
    String failure; // why processing failed
};

// Processes the includes of the subtree of `top` (a document's root element, or a fallback's
// content) in document order; false when processing fails (run.failure says why).
bool xinclude_process_node(XIncludeRun& run, MorvaneDocument* doc, MorvaneElement* top,
                           const char* base, int depth, const XIncludeChainEntry* chain);
// Processes a whole document (its root element); false when it fails, also when depth passes
// kMaxIncludeDepth.
bool xinclude_process_document(XIncludeRun& run, MorvaneDocument* doc, const char* base, int depth,
                               const XIncludeChainEntry* chain);

// The bytes of a text resource as UTF-8, decoded from `encoding` (NULL or "": UTF-8; UTF-16
// with a byte-order mark, UTF-16LE, UTF-16BE, ISO-8859-1, US-ASCII); a byte-order mark is
// dropped. False for an unknown encoding, bytes invalid in it, or a character XML does not allow.
bool xinclude_decode_text(std::string_view bytes, const char* encoding, String* out);

} // namespace morvane::validate

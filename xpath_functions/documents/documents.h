// Functions that make, load and look at documents, read files and the process environment:
// doc, parse-xml, parse-xml-fragment, the node functions (innermost, outermost, path, ...),
// the text-file readers and the environment functions.
#pragma once

#include <cstdint>

#include "core/runtime/heap.h"
#include "xpath/eval/context.h"
#include "xpath/values/result.h"

namespace morvane::xpath {

// Keeps a document made during an evaluation with the evaluation (xpath_context_keep_made):
// it goes when the evaluation ends, or with the result that holds its nodes. 0 when it was
// kept, -1 when it was not (no evaluated document, or no memory); the document is then freed.
int xpath_keep_document(XpathContext* ctx, MorvaneDocument* doc) noexcept;

// Keeps the document (as xpath_keep_document) and gives a one-item result holding its document
// node. `unwrap`: the document was parsed inside the fragment wrapper, whose children become
// the document's top-level nodes first. NULL with a message when it cannot be kept.
Result* context_keep_document(XpathContext* ctx, MorvaneDocument* doc, bool unwrap) noexcept;

// Reading a file for doc, doc-available, json-doc and the text readers. Only a regular file is
// read (a device, FIFO or directory never is: /dev/zero would fill memory, a FIFO block for
// ever), and only when its size, checked first, is at most half the machine's memory; a file
// that reports no size (/proc) is read to its end within that limit.
enum class FileRead : uint8_t { ok, cannot_open, not_regular, too_large, read_error, no_memory };
[[nodiscard]] FileRead read_regular_file(const char* path, String* out) noexcept;
// Fails the evaluation with `code` and "function(): cannot load what 'path': reason"; NULL.
Result* file_load_failure(XpathContext* ctx, const char* code, const char* function,
                          const char* what, const char* path, FileRead why) noexcept;

// The value text of argument `index`; `absent` for the empty sequence; false with the message
// when the evaluation fails or memory runs out.
[[nodiscard]] bool document_argument_text(XpathContext* ctx, XpathAstNode* const* args,
                                          uint64_t index, TextGuard* text, bool* absent) noexcept;

// Document loading.
Result* fn_doc(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_parse_xml(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_parse_xml_fragment(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_doc_available(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

// Nodes.
Result* fn_innermost(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_outermost(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_has_children(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_nilled(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_path(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_snapshot(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

// URIs, strings, files and the environment.
Result* fn_empty_uri(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_uri_collection(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_compare(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_codepoint_equal(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_resolve_qname(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_environment_variable(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_available_environment_variables(XpathContext* ctx, XpathAstNode* const* args,
                                           uint64_t n) noexcept;
Result* fn_unparsed_text(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_unparsed_text_lines(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_unparsed_text_available(XpathContext* ctx, XpathAstNode* const* args,
                                   uint64_t n) noexcept;

} // namespace morvane::xpath

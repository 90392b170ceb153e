// The document prolog and epilogue behind the prolog calls: XML declaration values, top-level
// processing instructions and comments, the doctype, and the entity-reference check.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/dom/document.h"
#include "core/runtime/status.h"

namespace morvane {

// Sets the declared version or encoding (a heap copy); invalid_argument for a NULL value or
// one outside XML 1.0 VersionNum / EncName, no_memory.
[[nodiscard]] Status document_set_version(MorvaneDocument* doc, const char* version) noexcept;
[[nodiscard]] Status document_set_encoding(MorvaneDocument* doc, const char* encoding) noexcept;
void document_clear_declaration(MorvaneDocument* doc) noexcept;

// Top-level nodes of one kind: the index-th (NULL when out of range, or for a NULL document)
// and how many there are.
MorvaneNode* document_top_at(const MorvaneDocument* doc, NodeKind kind, std::size_t index) noexcept;
std::size_t document_top_count(const MorvaneDocument* doc, NodeKind kind) noexcept;

// A new top-level PI (target non-empty), before the root or at the end; NULL when memory runs
// out.
PiNode* document_add_pi(MorvaneDocument* doc, const char* target, const char* data,
                        bool before_root) noexcept;
// A new top-level comment at the end (NULL text reads as ""); NULL when memory runs out.
TextLeafNode* document_add_comment(MorvaneDocument* doc, const char* text) noexcept;
// Takes a top-level comment or PI out of the list; *reason says why it could not.
[[nodiscard]] Status document_remove_top(MorvaneDocument* doc, MorvaneNode* node,
                                         const char** reason) noexcept;
// Detaches the first top-level PI with `target`, or the index-th PI when target is NULL; NULL
// when there is none.
MorvaneNode* document_remove_pi(MorvaneDocument* doc, const char* target,
                                std::size_t index) noexcept;
// Replaces the doctype (name non-empty); NULL when memory runs out.
MorvaneDoctype* document_set_doctype(MorvaneDocument* doc, const char* name, const char* public_id,
                                     const char* system_id) noexcept;

// True when the text holds a reference to an entity other than the five predefined ones
// (character references do not count).
// Records `text` as the layout after the top-level comment `after` (see TopLayout); false
// when memory runs out.
bool document_add_top_layout(MorvaneDocument* doc, MorvaneNode* after, const char* text,
                             std::size_t length) noexcept;

// Drops the layout recorded after `node` (white space at the end of the top-level list).
void document_drop_top_layout(MorvaneDocument* doc, const MorvaneNode* node) noexcept;

// The layout recorded after top-level node `n` ("" when none). A writer going through the
// top-level list in order passes a cursor (starting at NULL) so that each lookup takes a step.
std::string_view document_top_layout_after(const MorvaneDocument* doc, const MorvaneNode* n,
                                           const TopLayout** cursor) noexcept;

bool text_has_nonstandard_entity(const char* text, std::size_t len) noexcept;

} // namespace morvane

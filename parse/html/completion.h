// Document completion of the HTML parser: the html, head and body (or frameset) elements that
// the one-pass rules leave implied, and the attributes collected from html, head and body tags.
#pragma once

#include "core/runtime/status.h"
#include "parse/html/tree_state.h"

namespace morvane::html {

// Rearranges the children of the html element `html` into leading comments, head, the white
// space and comments between head and body, the body (or frameset), trailing comments.
void complete_document(HtmlParser& p, MorvaneElement* html);
// Adds every collected attribute whose name the element does not have yet, in order.
void merge_attributes(HtmlParser& p, MorvaneElement* e, const Vector<CollectedAttribute>& attrs);
// The end of the parse: the root element, the implied elements, the top-level list.
[[nodiscard]] Status assemble_document(HtmlParser& p);

} // namespace morvane::html

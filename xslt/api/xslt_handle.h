// The handle behind MorvaneXslt: the parsed stylesheet document and its compiled Stylesheet,
// and the embedded-stylesheet search of documents that are not stylesheets themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "morvane.h"
#include "core/runtime/status.h"
#include "xslt/compile/stylesheet.h"
#include "xslt/output/result_place.h"

struct MorvaneXslt {
    MorvaneDocument* stylesheet_document;  // owned; for an embedded stylesheet the whole document
    morvane::xslt::Stylesheet* stylesheet; // owned
    // Where xsl:result-document writes; set by the caller between runs, read by every run.
    morvane::xslt::ResultPlace place;      // its folder is owned (NULL: the current directory)
};

namespace morvane::xslt {

// The element named by the first xml-stylesheet instruction of type text/xsl whose href is
// "#id" and that names the root, a child element of the root, or a top-level element after it
// (or one of its children); NULL when none.
MorvaneElement* find_embedded_stylesheet(MorvaneDocument* doc) noexcept;

// Parses `length` bytes and compiles the stylesheet, or the embedded one; NULL on any failure
// (everything made so far is released), with "<call>: <reason>" and, where known, the position
// in the thread's last error.
MorvaneXslt* xslt_parse_text(const char* call, const char* text, std::size_t length,
                             const char* path = nullptr) noexcept;
void xslt_free(MorvaneXslt* xslt) noexcept;

// Sets where the handle's result documents go (folder copied; NULL: the current directory).
Status xslt_set_output_folder(MorvaneXslt* xslt, const char* folder, int policy) noexcept;

// Runs the stylesheet over the source with the caller's parameters: a new result document owned
// by the caller, or NULL for NULL arguments, a failing parameter, a failed run or no memory.
MorvaneDocument* xslt_apply_document(MorvaneXslt* xslt, MorvaneDocument* source,
                                     const MorvaneXsltParam* params, uint64_t count) noexcept;

} // namespace morvane::xslt

// Applying a compiled stylesheet to a source document for a result document: the run's tree with
// the nodes written before its first element, or the text of a direct-string run parsed back as a
// fragment whose nodes become the document's top level.
#include <cstring>

#include "core/dom/document.h"
#include "core/runtime/thread_state.h"
#include "xslt/api/xslt_handle.h"
#include "xslt/output/result_output.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

namespace {

// The text after the declaration the writer begins with (`start` bytes).
MorvaneDocument* document_from_text(const OutputBuffer* text, uint64_t start) noexcept {
    MorvaneDocument* doc = document_new(65536);
    if (!doc) return nullptr;
    int status = 0;
    MorvaneElement* fragment = morvane_parse_fragment(
        text->text + start, static_cast<size_t>(text->length - start), doc, &status);
    if (!fragment) {
        document_free(doc);
        return nullptr;
    }
    MorvaneNode* n = fragment->first_child;
    while (n) {
        MorvaneNode* next = n->next;
        tree_unlink_child(n);
        top_append(doc, n);
        if (!doc->root && n->kind == NodeKind::element) doc->root = static_cast<MorvaneElement*>(n);
        n = next;
    }
    document_mark_changed(doc);
    return doc;
}

} // namespace

MorvaneDocument* xslt_apply_document(MorvaneXslt* xslt, MorvaneDocument* source,
                                     const MorvaneXsltParam* params, uint64_t count) noexcept {
    if (!xslt || !source) return nullptr;
    XsltRun* run =
        xslt_run_start(xslt->stylesheet, xslt->stylesheet_document, source, params, count,
                       &xslt->place);
    if (!run) return nullptr;
    MorvaneDocument* out = nullptr;
    if (run->failed) {
        run_report_failure(run);
    } else if (run->direct_string && run->string_writer) {
        if (run->string_writer->out_of_memory) {
            set_last_error("out of memory writing the result");
        } else if (run->string_writer->length == run->direct_start) {
            out = document_new(65536); // nothing written: an empty document
        } else {
            out = document_from_text(run->string_writer, run->direct_start);
        }
    } else if (!result_take_principal(run)) {
        run_report_failure(run);
    } else {
        result_link_pending(run);
        out = run->result;
        run->result = nullptr;
    }
    xslt_run_free(run);
    return out;
}

} // namespace morvane::xslt

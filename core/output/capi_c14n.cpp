// Exported Canonical XML calls. The plain calls follow the thread's comment switch; the _ex
// calls set it for their duration and put the previous value back on every path.
#include "core/output/c14n.h"
#include "core/dom/document.h"
#include "core/runtime/capi_edge.h"
#include "core/runtime/thread_state.h"
#include "morvane.h"

using namespace morvane;

namespace {

// Saves the thread's comment switch, sets it to 0 or 1, and restores the saved value in the
// destructor, so every return path puts it back. Copying is deleted so the value is restored
// exactly once.
class CommentSwitch {
public:
    explicit CommentSwitch(int32_t with_comments) noexcept
        : saved_(thread_state().c14n_with_comments) {
        thread_state().c14n_with_comments = with_comments ? 1 : 0;
    }
    ~CommentSwitch() { thread_state().c14n_with_comments = saved_; }
    CommentSwitch(const CommentSwitch&) = delete;
    CommentSwitch& operator=(const CommentSwitch&) = delete;

private:
    int32_t saved_;
};

bool comments_on() noexcept {
    return thread_state().c14n_with_comments != 0;
}

C14nMode mode_of(int32_t mode) noexcept {
    // Only 1 selects the exclusive form; 0, negatives and every other value give the inclusive
    // form.
    return mode == 1 ? C14nMode::exclusive : C14nMode::inclusive;
}

// The whole document, or NULL with the reason recorded for `call`.
char* canonical_document(const char* call, MorvaneDocument* doc, C14nMode mode,
                         const char** inclusive_prefixes) noexcept {
    // Both cases are caught here with their own status, because c14n_document would answer NULL
    // for each without saying why.
    if (!doc) {
        edge_status(Status::null_argument, call, "NULL document");
        return nullptr;
    }
    if (!doc->root) {
        edge_status(Status::invalid_argument, call, "the document has no root element");
        return nullptr;
    }
    // output_checked receives the fault that c14n_document filled, to record a refusal as the
    // reason for NULL.
    return edge_result(call, [&] {
        OutputFault f{};
        return output_checked(call, c14n_document(doc, mode, inclusive_prefixes, comments_on(), &f),
                              f);
    });
}

// The subtree of an element, or NULL with the reason recorded for `call`.
char* canonical_subtree(const char* call, MorvaneNode* node, C14nMode mode,
                        const char** inclusive_prefixes) noexcept {
    // as_element yields null for a node that is not an element, which is reported as a bad handle.
    MorvaneElement* e = as_element(node);
    if (!e) {
        edge_bad_handle(node, call, "element");
        return nullptr;
    }
    return edge_result(call, [&] {
        OutputFault f{};
        return output_checked(call, c14n_subtree(e, mode, inclusive_prefixes, comments_on(), &f),
                              f);
    });
}

} // namespace

extern "C" {

MORVANE_API char* morvane_c14n_canonicalize(MorvaneDocument* doc) {
    return canonical_document(__func__, doc, C14nMode::inclusive, nullptr);
}

MORVANE_API char* morvane_c14n_canonicalize_subtree(MorvaneNode* node) {
    return canonical_subtree(__func__, node, C14nMode::inclusive, nullptr);
}

MORVANE_API char* morvane_c14n_canonicalize_ex(MorvaneDocument* doc, void* /*unused*/, int32_t mode,
                                               const char** inclusive_prefixes,
                                               int32_t with_comments) {
    // The switch lives until the return value is computed, so canonical_document sees the caller's
    // choice, and the previous value comes back afterwards.
    CommentSwitch sw(with_comments);
    return canonical_document(__func__, doc, mode_of(mode), inclusive_prefixes);
}

MORVANE_API char* morvane_c14n_canonicalize_subtree_ex(MorvaneNode* node, void* /*unused*/,
                                                       int32_t mode,
                                                       const char** inclusive_prefixes,
                                                       int32_t with_comments) {
    CommentSwitch sw(with_comments);
    return canonical_subtree(__func__, node, mode_of(mode), inclusive_prefixes);
}

} // extern "C"

// Exported Canonical XML calls. The plain calls follow the thread's comment switch; the _ex
// calls set it for their duration and put the previous value back on every path.
#include "core/output/c14n.h"
#include "core/dom/document.h"
#include "core/runtime/thread_state.h"
#include "morvane.h"

using namespace morvane;

namespace {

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
    return mode == 1 ? C14nMode::exclusive : C14nMode::inclusive;
}

// Hands the text back; NULL after recording why the tree was refused, when it was.
char* checked(const char* call, char* text, const OutputFault& f) noexcept {
    if (!text && f.kind != OutputFaultKind::none) output_refused(call, f);
    return text;
}

} // namespace

extern "C" {

MORVANE_API char* morvane_c14n_canonicalize(MorvaneDocument* doc) {
    OutputFault f{};
    return checked("morvane_c14n_canonicalize",
                   c14n_document(doc, C14nMode::inclusive, nullptr, comments_on(), &f), f);
}

MORVANE_API char* morvane_c14n_canonicalize_subtree(MorvaneNode* node) {
    OutputFault f{};
    return checked(
        "morvane_c14n_canonicalize_subtree",
        c14n_subtree(as_element(node), C14nMode::inclusive, nullptr, comments_on(), &f), f);
}

MORVANE_API char* morvane_c14n_canonicalize_ex(MorvaneDocument* doc, void* /*unused*/, int32_t mode,
                                               const char** inclusive_prefixes,
                                               int32_t with_comments) {
    CommentSwitch sw(with_comments);
    OutputFault f{};
    return checked("morvane_c14n_canonicalize_ex",
                   c14n_document(doc, mode_of(mode), inclusive_prefixes, comments_on(), &f), f);
}

MORVANE_API char* morvane_c14n_canonicalize_subtree_ex(MorvaneNode* node, void* /*unused*/,
                                                       int32_t mode,
                                                       const char** inclusive_prefixes,
                                                       int32_t with_comments) {
    CommentSwitch sw(with_comments);
    OutputFault f{};
    return checked(
        "morvane_c14n_canonicalize_subtree_ex",
        c14n_subtree(as_element(node), mode_of(mode), inclusive_prefixes, comments_on(), &f), f);
}

} // extern "C"

// doc, parse-xml, parse-xml-fragment and doc-available: documents made during an evaluation.
// A document doc() loads is handed to the evaluated document, which frees it with itself (one
// load per path); parsed documents stay with the evaluation, and with its result while the
// result holds their nodes (xpath_context_hand_over).
#include <cerrno>
#include <cstdio>

#include <cstring>
#include <new>
#include <string_view>
#include <unistd.h>

#include "core/dom/document.h"
#include "core/runtime/platform.h"
#include "xpath/functions/core_support.h"
#include "xpath_functions/documents/documents.h"
#include "xpath_functions/sequence/arguments.h"

namespace morvane::xpath {

namespace {

constexpr std::string_view kWrapperOpen = "<morvane:frag xmlns:morvane='urn:morvane:frag'>";
constexpr std::string_view kWrapperClose = "</morvane:frag>";

// The documents doc() loaded for one evaluated document, by path: a path is loaded once, and
// later calls give the same document node again. The documents themselves belong to the
// evaluated document's loaded list.
struct PathHash {
    std::size_t operator()(const String& s) const noexcept {
        return std::hash<std::string_view>()(std::string_view(s));
    }
};
using PathTable = HashMap<String, MorvaneDocument*, PathHash>;

void path_table_release(void* p) noexcept {
    heap_delete(static_cast<PathTable*>(p));
}

Result* fail_with_code(XpathContext* ctx, const char* code, const char* message) noexcept {
    std::snprintf(ctx->error_code, sizeof ctx->error_code, "%s", code);
    return xpath_fail(ctx, "%s", message);
}

// Moves the wrapper's children up to the document's top level, in order, and drops the
// wrapper: the fragment's nodes have the document node as their parent.
void unwrap_fragment(MorvaneDocument* doc) noexcept {
    MorvaneElement* wrapper = doc->root;
    if (!wrapper) return;
    top_unlink(doc, wrapper);
    doc->root = nullptr;
    while (MorvaneNode* child = wrapper->first_child) {
        tree_unlink_child(child);
        top_append(doc, child);
        if (!doc->root && child->kind == NodeKind::element)
            doc->root = static_cast<MorvaneElement*>(child);
    }
    document_mark_changed(doc);
}

Result* one_node(XpathContext* ctx, MorvaneDocument* doc) noexcept;

// A document doc() loaded goes to the evaluated document, for every later evaluation of the
// same path: 0, or -1 when it cannot (the document is then freed).
int keep_loaded(XpathContext* ctx, MorvaneDocument* doc) noexcept {
    if (!ctx || !ctx->document) {
        morvane_document_free(doc);
        return -1;
    }
    try {
        ctx->document->loaded_documents.push_back(doc);
    } catch (const std::bad_alloc&) {
        morvane_document_free(doc);
        return -1;
    }
    doc->owner = ctx->document;
    return 0;
}

} // namespace

int xpath_keep_document(XpathContext* ctx, MorvaneDocument* doc) noexcept {
    return xpath_context_keep_made(ctx, doc);
}

Result* context_keep_document(XpathContext* ctx, MorvaneDocument* doc, bool unwrap) noexcept {
    if (unwrap) unwrap_fragment(doc);
    if (xpath_keep_document(ctx, doc) != 0)
        return xpath_fail(ctx,
                          "Cannot keep a loaded document: no evaluated document, or no memory");
    return one_node(ctx, doc); // the document is kept: freed with the evaluation or its result
}

FileRead read_regular_file(const char* path, String* out) noexcept {
    if (!path || !out) return FileRead::cannot_open;
    int fd = -1;
    uint64_t size = 0;
    switch (open_regular_file(path, &fd, &size)) {
    case RegularFileOpen::ok: break;
    case RegularFileOpen::cannot_open: return FileRead::cannot_open;
    case RegularFileOpen::cannot_examine: return FileRead::read_error;
    case RegularFileOpen::not_regular: return FileRead::not_regular;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const uint64_t limit = physical_memory_bytes() / 2;
    if (size > limit) return FileRead::too_large;
    try {
        out->clear();
        out->reserve(static_cast<std::size_t>(size));
        // a file that grows meanwhile, or one that reports no size (those of /proc), is read to
        // its end within the same limit
        char block[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd, block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return FileRead::read_error;
            if (got == 0) break;
            if (out->size() + static_cast<uint64_t>(got) > limit) return FileRead::too_large;
            out->append(block, static_cast<std::size_t>(got));
        }
    } catch (const std::bad_alloc&) {
        return FileRead::no_memory;
    }
    return FileRead::ok;
}

Result* file_load_failure(XpathContext* ctx, const char* code, const char* function,
                          const char* what, const char* path, FileRead why) noexcept {
    const char* reason = "it cannot be opened";
    switch (why) {
    case FileRead::ok:
    case FileRead::cannot_open:
        break;
    case FileRead::not_regular:
        reason = "not a regular file";
        break;
    case FileRead::too_large:
        reason = "larger than this machine's memory allows";
        break;
    case FileRead::read_error:
        reason = "reading it failed";
        break;
    case FileRead::no_memory:
        reason = "out of memory";
        break;
    }
    std::snprintf(ctx->error_code, sizeof ctx->error_code, "%s", code);
    return xpath_fail(ctx, "%s(): cannot load %s '%.160s': %s", function, what, path ? path : "",
                      reason);
}

bool document_argument_text(XpathContext* ctx, XpathAstNode* const* args, uint64_t index,
                            TextGuard* text, bool* absent) noexcept {
    *absent = false;
    ResultGuard r(core_eval_arg(ctx, args ? args[index] : nullptr));
    if (!r) return false;
    if (core_item_count(r.get()) == 0 && r->type == ResultType::nodeset) {
        *absent = true;
        return true;
    }
    text->reset(result_value_text(r.get()));
    if (!*text) {
        xpath_fail(ctx, "Out of memory reading a function argument");
        return false;
    }
    return true;
}

namespace {

Result* one_node(XpathContext* ctx, MorvaneDocument* doc) noexcept {
    MorvaneNode* node = xpath_document_node(doc);
    NodeSet* set = node ? nodeset_new(1) : nullptr;
    if (!set || !nodeset_append(set, node)) {
        nodeset_free(set);
        return xpath_fail(ctx, "Out of memory keeping a loaded document");
    }
    Result* r = xpath_result_nodeset(set);
    return r ? r : xpath_fail(ctx, "Out of memory keeping a loaded document");
}

} // namespace

Result* fn_doc(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    TextGuard path;
    bool absent = false;
    if (!document_argument_text(ctx, args, 0, &path, &absent)) return nullptr;
    if (absent) return sequence_result_new();
    MorvaneDocument* owner = ctx->document;
    auto* table = owner ? static_cast<PathTable*>(owner->loaded_paths.data) : nullptr;
    try {
        if (table) {
            auto found = table->find(String(path.view()));
            if (found != table->end()) return one_node(ctx, found->second);
        }
    } catch (const std::bad_alloc&) {
        return xpath_fail(ctx, "Out of memory in doc()");
    }
    String bytes;
    const FileRead read = read_regular_file(path.get(), &bytes);
    if (read != FileRead::ok)
        return file_load_failure(ctx, "FODC0002", "doc", "document", path.get(), read);
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(bytes.data(), bytes.size(), &status);
    if (!doc || !doc->root) {
        if (doc) morvane_document_free(doc);
        return fail_with_code(ctx, "FODC0002", "doc(): cannot load document");
    }
    if (keep_loaded(ctx, doc) != 0)
        return xpath_fail(ctx,
                          "Cannot keep a loaded document: no evaluated document, or no memory");
    Result* r = one_node(ctx, doc); // freed with the evaluated document
    if (!r || !owner) return r;
    // remembered for the next call; without memory the next call loads the file again
    try {
        if (!table) {
            table = heap_new<PathTable>();
            if (!table) return r;
            owner->loaded_paths.set(table, path_table_release);
        }
        table->emplace(String(path.view()), doc);
    } catch (const std::bad_alloc&) {
    }
    return r;
}

Result* fn_doc_available(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    TextGuard path;
    bool absent = false;
    if (!document_argument_text(ctx, args, 0, &path, &absent)) return nullptr;
    if (absent) return xpath_result_boolean(false);
    String bytes;
    if (read_regular_file(path.get(), &bytes) != FileRead::ok) return xpath_result_boolean(false);
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(bytes.data(), bytes.size(), &status);
    const bool ok = doc && doc->root;
    if (doc) morvane_document_free(doc);
    return xpath_result_boolean(ok);
}

Result* fn_parse_xml(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    TextGuard text;
    bool absent = false;
    if (!document_argument_text(ctx, args, 0, &text, &absent)) return nullptr;
    if (absent) return sequence_result_new();
    int status = 0;
    const std::string_view v = text.view();
    MorvaneDocument* doc = morvane_parse_string(v.data(), v.size(), &status);
    if (!doc) return fail_with_code(ctx, "FODC0006", "parse-xml(): invalid XML");
    return context_keep_document(ctx, doc, false);
}

Result* fn_parse_xml_fragment(XpathContext* ctx, XpathAstNode* const* args, uint64_t) noexcept {
    TextGuard text;
    bool absent = false;
    if (!document_argument_text(ctx, args, 0, &text, &absent)) return nullptr;
    if (absent) return sequence_result_new();
    String whole;
    try {
        whole.reserve(kWrapperOpen.size() + text.view().size() + kWrapperClose.size());
        whole.append(kWrapperOpen);
        whole.append(text.view());
        whole.append(kWrapperClose);
    } catch (const std::bad_alloc&) {
        return xpath_fail(ctx, "Out of memory in parse-xml-fragment()");
    }
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(whole.data(), whole.size(), &status);
    if (!doc) return fail_with_code(ctx, "FODC0006", "parse-xml-fragment(): invalid XML");
    return context_keep_document(ctx, doc, true);
}

} // namespace morvane::xpath

// doc, parse-xml, parse-xml-fragment and doc-available: documents made during an evaluation.
// Every document made here is handed to the evaluated document, which frees it with itself, so
// the nodes a result holds stay valid after the evaluation returns.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "core/dom/document.h"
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

} // namespace

int xpath_keep_document(XpathContext* ctx, MorvaneDocument* doc) noexcept {
    if (!doc) return -1;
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

Result* context_keep_document(XpathContext* ctx, MorvaneDocument* doc, bool unwrap) noexcept {
    if (unwrap) unwrap_fragment(doc);
    if (xpath_keep_document(ctx, doc) != 0)
        return xpath_fail(ctx,
                          "Cannot keep a loaded document: no evaluated document, or no memory");
    return one_node(ctx, doc); // the document is kept: freed with its owner
}

bool read_whole_file(const char* path, String* out) noexcept {
    if (!path || !out) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    bool ok = true;
    try {
        out->clear();
        // /proc files and pipes report no size: read in blocks to the end
        char block[64 * 1024];
        for (;;) {
            const std::size_t got = std::fread(block, 1, sizeof block, f);
            out->append(block, got);
            if (got < sizeof block) {
                if (std::ferror(f)) ok = false;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    std::fclose(f);
    return ok;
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
    if (!read_whole_file(path.get(), &bytes))
        return fail_with_code(ctx, "FODC0002", "doc(): cannot load document");
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(bytes.data(), bytes.size(), &status);
    if (!doc || !doc->root) {
        if (doc) morvane_document_free(doc);
        return fail_with_code(ctx, "FODC0002", "doc(): cannot load document");
    }
    Result* r = context_keep_document(ctx, doc, false);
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
    if (!read_whole_file(path.get(), &bytes)) return xpath_result_boolean(false);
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

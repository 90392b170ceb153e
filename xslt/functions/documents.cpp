// document(), which loads further documents from files for the rest of the run, and
// unparsed-entity-uri(), which reads the source document's DTD.
#include <cstdio>
#include <cstring>

#include "core/dom/document.h"
#include "core/text/dtd_lookup.h"
#include "xpath/values/convert.h"
#include "xpath/values/result.h"
#include "xpath_functions/documents/documents.h"
#include "xslt/functions/functions.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

namespace {

// Why a document could not be loaded, in the source's last error, where the caller reads it
// after the run: document() itself gives an empty node-set and the run goes on.
void tell_load_failure(XsltRun* run, const char* path, const char* why) noexcept {
    if (!run->source) return;
    std::snprintf(run->source->last_error, sizeof run->source->last_error,
                  "document(): cannot load '%s': %s", path, why);
}

const char* read_failure(xpath::FileRead why) noexcept {
    switch (why) {
    case xpath::FileRead::not_regular: return "not a regular file";
    case xpath::FileRead::too_large: return "larger than this machine's memory allows";
    case xpath::FileRead::read_error: return "reading it failed";
    case xpath::FileRead::no_memory: return "out of memory";
    default: return "it cannot be opened";
    }
}

// The document loaded for this path text during the run, loading it now when it is not yet;
// NULL when the file cannot be read or parsed (not remembered: a later call tries again) or
// memory runs out. A relative path is read from the folder of the stylesheet's file (the current
// directory for a stylesheet given as text); no URI scheme is fetched.
MorvaneDocument* load(XsltRun* run, const char* written) noexcept {
    RunFunctions* f = run_functions(run);
    if (!f) return nullptr;
    String resolved;
    String bytes;
    try {
        resolved = path_from_module(run->stylesheet->path, written);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const char* path = resolved.c_str();
    for (LoadedDocument* d = f->loaded_documents; d; d = d->next)
        if (std::strcmp(d->path, path) == 0) return d->document;
    if (const xpath::FileRead read = xpath::read_regular_file(path, &bytes);
        read != xpath::FileRead::ok) {
        tell_load_failure(run, path, read_failure(read));
        return nullptr;
    }
    MorvaneDocument* doc = morvane_parse_string(bytes.data(), bytes.size(), nullptr);
    if (!doc) {
        const char* why = morvane_last_error();
        tell_load_failure(run, path, why && *why ? why : "it is not well-formed XML");
        return nullptr;
    }
    auto* entry = static_cast<LoadedDocument*>(heap_alloc(sizeof(LoadedDocument)));
    char* copy = heap_strdup(path);
    if (!entry || !copy) {
        heap_free(entry);
        heap_free(copy);
        morvane_document_free(doc);
        return nullptr;
    }
    *entry = LoadedDocument{copy, doc, f->loaded_documents};
    f->loaded_documents = entry;
    // marked as belonging to the source, without being listed by it, so that its nodes pass
    // through the sequence functions of the run's evaluations as nodes; the run frees it
    doc->owner = run->source;
    strip_space_document(run, doc);
    return doc;
}

// Adds the document node of the path's document to the set once; false when memory runs out.
bool add_document(XsltRun* run, const char* path, xpath::NodeSet* set) noexcept {
    MorvaneDocument* doc = *path ? load(run, path) : run->stylesheet_document;
    MorvaneNode* node = doc ? xpath::xpath_document_node(doc) : nullptr;
    if (!node) return true; // nothing to add is not a failure
    for (uint64_t i = 0; i < set->count; ++i)
        if (set->items[i] == node) return true;
    return xpath::nodeset_append(set, node);
}

} // namespace

// document(object [, base]): the document of the argument's string value, or for a node-set
// the documents of every node's string value, without repeats; the base is never used. ''
// names the stylesheet itself. Documents that cannot be loaded add nothing.
Result* fn_document(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    XsltRun* run = call_run(ctx);
    if (!run || n == 0) return empty_nodeset(ctx, "document");
    xpath::ResultGuard arg(xpath::xpath_eval_node(ctx, args[0]));
    if (!arg) ctx->message[0] = '\0'; // a failed argument names no document
    xpath::NodeSet* set = xpath::nodeset_new();
    if (!set) return xpath::xpath_fail(ctx, "Out of memory in document()");
    bool ok = true;
    if (arg && arg->type == xpath::ResultType::nodeset) {
        const uint64_t count = arg->nodes ? arg->nodes->count : 0;
        for (uint64_t i = 0; ok && i < count; ++i) {
            xpath::TextGuard path(xpath::xpath_node_string_value(arg->nodes->items[i]));
            ok = path.p && add_document(run, path.p, set);
        }
    } else if (arg) {
        xpath::TextGuard path(xpath::xpath_result_to_string(arg.get()));
        ok = path.p && add_document(run, path.p, set);
    }
    if (!ok) {
        xpath::nodeset_free(set);
        return xpath::xpath_fail(ctx, "Out of memory in document()");
    }
    Result* r = xpath::xpath_result_nodeset(set);
    return r ? r : xpath::xpath_fail(ctx, "Out of memory in document()");
}

// The system identifier of an unparsed entity of the source's DTD, as written there; "" for
// any other name.
Result* fn_unparsed_entity_uri(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    XsltRun* run = call_run(ctx);
    xpath::TextGuard name(function_arg_string(ctx, args, n, 0));
    if (!name.p) return xpath::xpath_fail(ctx, "Out of memory in unparsed-entity-uri()");
    const char* uri = "";
    DtdEntityInfo info{};
    if (run && run->source && run->source->dtd &&
        dtd_entity_info(run->source->dtd, name.p, &info) && info.external && info.system_id &&
        info.notation)
        uri = info.system_id;
    return string_result(ctx, uri, "unparsed-entity-uri");
}

} // namespace morvane::xslt

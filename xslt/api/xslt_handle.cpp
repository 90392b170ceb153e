// Compiling a stylesheet text into a handle, with the search for a stylesheet embedded in a
// document by an xml-stylesheet instruction.
#include "xslt/api/xslt_handle.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/namespaces.h"
#include "core/dom/node.h"
#include "core/runtime/heap.h"
#include "core/runtime/thread_state.h"
#include "xslt/compile/instruction.h"

namespace morvane::xslt {

namespace {

// The identifier after "#" of a qualifying xml-stylesheet instruction.
bool embedded_id(const PiNode* pi, std::string_view* id) noexcept {
    // Only an xml-stylesheet instruction with data qualifies, and the type test is a plain
    // substring search, so "text/xsl" anywhere in the data passes.
    if (!pi->target || std::strcmp(pi->target, "xml-stylesheet") != 0 || !pi->data) return false;
    const std::string_view data(pi->data);
    if (data.find("text/xsl") == std::string_view::npos) return false;
    const std::size_t href = data.find("href=");
    if (href == std::string_view::npos) return false;
    // Skips the five bytes of href=; the value must open with a quote and then '#', so href="#s1"
    // yields s1, while an external href such as "a.xsl" is rejected.
    std::string_view rest = data.substr(href + 5);
    if (rest.size() < 2 || (rest[0] != '"' && rest[0] != '\'') || rest[1] != '#') return false;
    const char quote = rest[0];
    rest.remove_prefix(2);
    // The identifier runs up to the matching quote, or to the end of the data when that quote is
    // missing.
    rest = rest.substr(0, std::min(rest.find(quote), rest.size()));
    *id = rest; // compared whole: a cut identifier could name another element
    return true;
}

bool has_id(MorvaneElement* e, std::string_view id) noexcept {
    const char* v = attribute_value(e, "id");
    // An element without an id attribute never matches, and the comparison is byte for byte over
    // the whole identifier.
    return v && std::string_view(v) == id;
}

MorvaneElement* search_top(MorvaneNode* top, std::string_view id) noexcept {
    // Walks from the given node through its following siblings and checks each element, then its
    // child elements one level down; deeper descendants are never searched, and non-element
    // siblings are skipped.
    for (MorvaneNode* n = top; n; n = n->next) {
        MorvaneElement* e = as_element(n);
        if (!e) continue;
        if (has_id(e, id)) return e;
        for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c))
            if (has_id(c, id)) return c;
    }
    return nullptr;
}

} // namespace

MorvaneElement* find_embedded_stylesheet(MorvaneDocument* doc) noexcept {
    if (!doc) return nullptr;
    MorvaneNode* root = doc->root;
    // Without a root element there is nothing to search.
    if (!root) return nullptr;
    // Only the prolog is scanned, because the loop stops at the first top-level element, so
    // instructions after the root are ignored; an instruction whose identifier names nothing does
    // not end the search, and the next one is tried.
    for (MorvaneNode* n = doc->first_top; n && n->kind != NodeKind::element; n = n->next) {
        if (n->kind != NodeKind::pi) continue;
        std::string_view id;
        if (!embedded_id(static_cast<PiNode*>(n), &id)) continue;
        if (MorvaneElement* found = search_top(root, id)) return found;
    }
    return nullptr;
}

namespace {

// Records "<call>: <reason>" with a position (0 and 0: none).
void record_refusal(const char* call, const char* reason, int line, int column) noexcept {
    char message[512];
    // snprintf cuts the message at 511 bytes when the call and the reason together are longer.
    std::snprintf(message, sizeof message, "%s: %s", call, reason);
    set_last_error_at(message, line, column);
}

// Records "<call>: [CODE: ]<module>[:line:column]: <reason>" for a refusal of the stylesheet
// read from `path` (NULL: given as text).
void record_refusal_in(const char* call, const char* reason, const char* path, int line,
                       int column) noexcept {
    // The composed text is kept to the size of a compile failure's message buffer.
    char composed[sizeof CompileFailure::message];
    compose_failure(composed, sizeof composed, reason, path, static_cast<uint32_t>(line),
                    static_cast<uint32_t>(column));
    record_refusal(call, composed, line, column);
}

// Why a document whose root is not xsl:stylesheet or xsl:transform and that embeds no
// stylesheet is refused.
void refuse_root(const char* call, MorvaneDocument* doc, const char* path) noexcept {
    MorvaneElement* root = doc->root;
    if (!root) {
        record_refusal_in(call, "the document has no root element", path, 0, 0);
        return;
    }
    uint32_t line = 0, column = 0, end_column = 0;
    node_source_position(root, &line, &column, &end_column);
    const int at_line = static_cast<int>(line), at_column = static_cast<int>(column);
    const std::string_view local(root->name, root->name_length);
    const char* uri = element_namespace_uri(root);
    // Four reasons are told apart: xsl:package, another XSLT root, a foreign root carrying
    // xsl:version (a whole-stylesheet literal result element), and a plain element, which gets
    // XTSE0150 and its namespace when it has one.
    const bool in_xslt = uri && std::strcmp(uri, kXsltNamespace) == 0;
    char reason[400];
    if (in_xslt && local == "package")
        std::snprintf(reason, sizeof reason, "xsl:package is not supported");
    else if (in_xslt)
        std::snprintf(reason, sizeof reason,
                      "the root element xsl:%.*s is not xsl:stylesheet or xsl:transform",
                      static_cast<int>(local.size()), local.data());
    else if (element_find_attribute_ns(root, kXsltNamespace, "version"))
        std::snprintf(reason, sizeof reason,
                      "a literal result element as the whole stylesheet (%.*s) is not supported",
                      static_cast<int>(local.size()), local.data());
    else
        std::snprintf(reason, sizeof reason,
                      "XTSE0150: the root element %.*s%s%s%s is not xsl:stylesheet or "
                      "xsl:transform and has no xsl:version attribute",
                      static_cast<int>(local.size()), local.data(), uri ? " (namespace '" : "",
                      uri ? uri : "", uri ? "')" : "");
    record_refusal_in(call, reason, path, at_line, at_column);
}

} // namespace

MorvaneXslt* xslt_parse_text(const char* call, const char* text, std::size_t length,
                             const char* path) noexcept {
    if (!text || length == 0) {
        record_refusal(call, text ? "empty text" : "NULL text", 0, 0);
        return nullptr;
    }
    // The error count taken before parsing separates a parse failure that recorded a message from
    // one that recorded nothing, which is reported as an allocation failure.
    const uint64_t errors = thread_state().error_count;
    MorvaneDocument* doc = morvane_parse_string(text, length, nullptr);
    if (!doc) {
        if (thread_state().error_count == errors) {
            record_refusal(call, "memory allocation failed", 0, 0);
        } else {
            // the parser's message, and its position in the stylesheet text
            int line = 0, column = 0;
            morvane_last_error_position(&line, &column);
            char reason[480];
            std::snprintf(reason, sizeof reason, "the stylesheet is not well-formed: %s",
                          morvane_last_error());
            record_refusal_in(call, reason, path, line, column);
        }
        return nullptr;
    }
    MorvaneElement* root = doc->root;
    // Only a root that is xsl:stylesheet or xsl:transform is compiled directly; any other root
    // depends on an embedded stylesheet.
    const bool root_is_stylesheet =
        xsl_element_is(root, "stylesheet") || xsl_element_is(root, "transform");
    CompileFailure failure{};
    Stylesheet* s = root_is_stylesheet ? stylesheet_compile(doc, root, &failure, path) : nullptr;
    if (!s) {
        // The embedded search also runs when the root was a stylesheet that failed to compile,
        // which gives another element of the same document a chance.
        MorvaneElement* embedded = find_embedded_stylesheet(doc);
        if (!embedded && !root_is_stylesheet) {
            refuse_root(call, doc, path);
            document_free(doc);
            return nullptr;
        }
        // When the instruction names the root itself, the root is not compiled twice and its
        // failure stands.
        if (embedded && embedded != root) {
            // the root's own reason, when it was a stylesheet, is the one told
            CompileFailure second{};
            s = stylesheet_compile(doc, embedded, &second, path);
            // For a non-stylesheet root, the embedded element's failure is the only one there is,
            // so it replaces the empty first one.
            if (!root_is_stylesheet) failure = second;
            // When compilation left no message and the named element is not a stylesheet element,
            // a reason is supplied so that the refusal is never bare.
            if (!s && !failure.message[0] && !xsl_element_is(embedded, "stylesheet") &&
                !xsl_element_is(embedded, "transform"))
                compose_failure(failure.message, sizeof failure.message,
                                "the element the xml-stylesheet instruction names is not "
                                "xsl:stylesheet or xsl:transform",
                                path, 0, 0);
        }
    }
    // The handle is allocated only after a stylesheet has compiled, so a non-NULL s below means
    // the allocation itself failed.
    auto* handle = s ? static_cast<MorvaneXslt*>(heap_alloc(sizeof(MorvaneXslt))) : nullptr;
    if (!handle) {
        // With s set, or with no failure message, the refusal is an allocation failure; otherwise
        // the compiler's reason and position are recorded.
        if (s || !failure.message[0])
            record_refusal(call, "memory allocation failed", 0, 0);
        else
            record_refusal(call, failure.message, static_cast<int>(failure.line),
                           static_cast<int>(failure.column));
        stylesheet_free(s);
        document_free(doc);
        return nullptr;
    }
    *handle = MorvaneXslt{doc, s, ResultPlace{}};
    return handle;
}

Status xslt_set_output_folder(MorvaneXslt* xslt, const char* folder, int policy) noexcept {
    // Everything is validated before anything changes, so a refused call leaves the previous
    // folder and policy in place; an empty folder string is refused, and NULL asks for the current
    // directory.
    if (policy < MORVANE_XSLT_OUTPUT_CONFINED || policy > MORVANE_XSLT_OUTPUT_REFUSE ||
        (folder && !*folder))
        return Status::invalid_argument;
    char* copy = nullptr;
    // The copy is made before the old folder is released, so running out of memory leaves the
    // handle unchanged.
    if (folder && !(copy = heap_strdup(folder))) return Status::no_memory;
    heap_free(xslt->place.folder);
    xslt->place.folder = copy;
    xslt->place.policy = policy;
    return Status::ok;
}

void xslt_free(MorvaneXslt* xslt) noexcept {
    if (!xslt) return;
    heap_free(xslt->place.folder);
    stylesheet_free(xslt->stylesheet);
    document_free(xslt->stylesheet_document);
    heap_free(xslt);
}

} // namespace morvane::xslt

// XInclude processing: each include element of a document is replaced by the resource it
// names (a copy of an element of another XML document, or a text), or by its fallback's
// content, which is processed only when it is used. The tree is walked with a work list, so
// neither deep documents nor long chains of fallbacks recurse; only included documents do, at
// most kMaxIncludeDepth levels.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "core/dom/namespaces.h"
#include "validate/xinclude/xinclude.h"

namespace morvane::validate {

namespace {

bool failed(XIncludeRun& run, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool failed(XIncludeRun& run, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    run.failure.assign(buffer);
    return false;
}

// Schemes the network block keeps from being loaded, compared without regard to case.
bool network_location(std::string_view location) noexcept {
    if (!uri_has_scheme(location)) return false;
    const std::string_view scheme = location.substr(0, location.find(':'));
    for (const char* s : {"http", "https", "ftp", "ftps"})
        if (scheme.size() == std::strlen(s) && strncasecmp(scheme.data(), s, scheme.size()) == 0)
            return true;
    return false;
}

bool blank_text(const MorvaneNode* n) noexcept {
    if (n->kind != NodeKind::text) return false;
    for (const char* p = text_content(n); p && *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
    return true;
}

// The bytes of one resource, owned by the loader's malloc() block or by a String.
struct Resource {
    char* loader_data = nullptr;
    String file;
    std::string_view bytes;
    ~Resource() { std::free(loader_data); }
};

enum class Load { ok, missing, failed };

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path a location names: a "file:" URI with an empty or "localhost" authority, or
// none, becomes its path, percent-decoded; other locations are paths as written. False for a
// "file:" URI of another host, which no local read can reach.
bool local_path(std::string_view location, String* out) {
    if (location.size() < 5 || strncasecmp(location.data(), "file:", 5) != 0) {
        out->assign(location);
        return true;
    }
    std::string_view rest = location.substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !(host.size() == 9 && strncasecmp(host.data(), "localhost", 9) == 0))
            return false;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    out->clear();
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() + 0 && hex_value(rest[i + 1]) >= 0 &&
            hex_value(rest[i + 2]) >= 0) {
            *out += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
            i += 2;
        } else {
            *out += rest[i];
        }
    }
    return !out->empty();
}

// The in-scope xml:lang of an element: its own or its nearest ancestor's; NULL when none.
const char* language_of(const MorvaneElement* e) noexcept {
    for (const MorvaneNode* n = e; n && n->kind == NodeKind::element; n = n->parent)
        if (const char* lang =
                xinclude_attribute(static_cast<const MorvaneElement*>(n), "xml:lang"))
            return lang;
    return nullptr;
}

// The scheme and authority of a URI ("http://host"), empty for a URI without a scheme.
std::string_view uri_origin(std::string_view uri) noexcept {
    if (!uri_has_scheme(uri)) return {};
    const std::size_t colon = uri.find(':');
    if (uri.substr(colon + 1, 2) != "//") return uri.substr(0, colon + 1);
    const std::size_t path = uri.find('/', colon + 3);
    return path == std::string_view::npos ? uri : uri.substr(0, path);
}

// `target` written relative to the document URI `base` (its last segment dropped): "../"
// steps and the rest of the target's path. The target as it is when they do not share their
// scheme and authority, or one path is absolute and the other not.
String relative_uri(std::string_view target, std::string_view base) {
    const std::string_view origin = uri_origin(target);
    if (origin != uri_origin(base)) return String(target);
    target.remove_prefix(origin.size());
    base.remove_prefix(origin.size());
    if (target.starts_with('/') != base.starts_with('/')) return String(String(origin) += target);
    auto segments = [](std::string_view path, Vector<std::string_view>* out) {
        while (!path.empty()) {
            const std::size_t slash = path.find('/');
            if (slash == std::string_view::npos) break; // the last segment is no folder
            if (slash > 0) out->push_back(path.substr(0, slash));
            path.remove_prefix(slash + 1);
        }
    };
    Vector<std::string_view> from, to;
    segments(base, &from);
    segments(target, &to);
    std::size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
    String out;
    for (std::size_t i = common; i < from.size(); ++i) {
        if (from[i] == "..") return String(String(origin) += target); // no way back up
        out += "../";
    }
    for (std::size_t i = common; i < to.size(); ++i) {
        out += to[i];
        out += '/';
    }
    const std::size_t last = target.rfind('/');
    out += last == std::string_view::npos ? target : target.substr(last + 1);
    return out;
}

class IncludeStep {
public:
    IncludeStep(XIncludeRun& run, MorvaneDocument* doc, int depth, const XIncludeChainEntry* chain)
        : run_(run), doc_(doc), depth_(depth), chain_(chain) {}

    // Processes one include element; `walk` receives the nodes that took its place and still
    // need their includes processed (a used fallback's content, a copy from this document).
    // False when processing fails.
    bool run(MorvaneElement* include, const String& parent_base, const String& base,
             Vector<MorvaneNode*>* walk) {
        parent_base_ = parent_base;
        if (!well_formed_include(include)) return false;
        const char* href = xinclude_attribute(include, "href");
        const char* parse = xinclude_attribute(include, "parse");
        const std::string_view mode = parse && *parse ? parse : "xml";
        const char* pointer_attr = xinclude_attribute(include, "xpointer");
        const bool has_pointer = pointer_attr && *pointer_attr;
        const bool xml = mode == "xml";
        if (!xml && mode != "text")
            return failed(run_, "xinclude: invalid parse attribute '%.400s'",
                          String(mode).c_str());
        if (!xml && has_pointer)
            return failed(run_, "xinclude: a text include takes no xpointer attribute");
        if (!href || !*href) {
            if (!has_pointer)
                return failed(run_, "xinclude: an include element needs an href or an xpointer");
            return include_here(include, base, walk, pointer_attr);
        }
        const std::string_view path(href);
        if (path.find('#') != std::string_view::npos)
            return failed(run_,
                          "xinclude: href '%.400s' holds a fragment identifier; a pointer "
                          "belongs in the xpointer attribute",
                          href);
        for (std::size_t i = 0; i < path.size(); ++i)
            if (path[i] == '%' && (i + 2 >= path.size() || hex_value(path[i + 1]) < 0 ||
                                   hex_value(path[i + 2]) < 0))
                return failed(run_, "xinclude: href '%.400s' is not a URI: '%%' must start an "
                                    "escape of two hexadecimal digits",
                              href);
        if (path.size() >= kUriBuffer) return true;

        char resolved[kUriBuffer];
        if (uri_resolve(base.empty() ? nullptr : base.c_str(), href, resolved) != 0)
            return true; // stays
        char mapped[kUriBuffer] = "";
        const char* catalog = run_.options.catalog;
        if (catalog && *catalog) xinclude_catalog_lookup(catalog, resolved, mapped);
        const char* location = mapped[0] ? mapped : resolved;
        if (run_.options.block_network && network_location(location))
            return fallback(include, base, walk,
                            "xinclude: cannot load '%.400s': network locations are blocked",
                            location);
        for (const XIncludeChainEntry* c = chain_; c; c = c->next)
            if (std::strcmp(c->uri, resolved) == 0)
                return failed(run_, "inclusion loop: '%.400s' includes itself", resolved);

        Resource resource;
        const Load loaded = load(location, &resource);
        if (loaded == Load::failed) return false;
        if (loaded == Load::missing)
            return fallback(include, base, walk, "xinclude: cannot load '%.400s'", location);

        if (!xml) {
            String text;
            if (!xinclude_decode_text(resource.bytes, xinclude_attribute(include, "encoding"),
                                      &text))
                return fallback(include, base, walk,
                                "xinclude: cannot load '%.400s': the text cannot be decoded",
                                location);
            MorvaneNode* node = morvane_text_node_create(doc_, text.c_str());
            if (!node) return failed(run_, "no memory for an included text");
            return replace(include, node);
        }
        return include_document(include, base, walk, resolved, resource,
                                has_pointer ? std::string_view(pointer_attr) : std::string_view());
    }

private:
    Load load(const char* location, Resource* r) {
        if (run_.resources >= kMaxIncludeResources) {
            failed(run_, "more than %llu resources included by one call",
                   static_cast<unsigned long long>(kMaxIncludeResources));
            return Load::failed;
        }
        ++run_.resources;
        const uint64_t room = kMaxIncludeBytes - run_.bytes;
        bool have = false;
        if (run_.options.loader) {
            char* data = nullptr;
            uint64_t length = 0;
            if (run_.options.loader(location, run_.options.user, &data, &length) == 1) {
                if (!data) return Load::missing;
                r->loader_data = data;
                r->bytes = std::string_view(data, static_cast<std::size_t>(length));
                have = true;
            }
        }
        if (!have) {
            String local;
            if (!local_path(location, &local)) return Load::missing; // another host's file
            switch (read_resource_file(local.c_str(), room, &r->file)) {
            case ResourceRead::ok:
                break;
            case ResourceRead::too_large:
                failed(run_, "'%.400s' would pass the %llu MiB that one call may load", location,
                       static_cast<unsigned long long>(kMaxIncludeBytes >> 20));
                return Load::failed;
            default:
                return Load::missing;
            }
            r->bytes = r->file;
        }
        if (r->bytes.size() > room) {
            failed(run_, "'%.400s' would pass the %llu MiB that one call may load", location,
                   static_cast<unsigned long long>(kMaxIncludeBytes >> 20));
            return Load::failed;
        }
        run_.bytes += r->bytes.size();
        return Load::ok;
    }

    bool include_document(MorvaneElement* include, const String& base, Vector<MorvaneNode*>* walk,
                          const char* resolved, const Resource& resource, std::string_view pointer) {
        int status = 0;
        MorvaneDocument* included =
            morvane_parse_string(resource.bytes.data(), resource.bytes.size(), &status);
        if (!included || !included->root) {
            morvane_document_free(included);
            return fallback(include, base, walk,
                            "xinclude: cannot load '%.400s': not well-formed XML", resolved);
        }
        struct Free {
            MorvaneDocument* d;
            ~Free() { morvane_document_free(d); }
        } release{included};
        // the included document's own includes resolve against its directory
        std::string_view dir(resolved);
        const std::size_t slash = dir.rfind('/');
        String included_base(slash == std::string_view::npos ? std::string_view()
                                                             : dir.substr(0, slash));
        if (included_base.size() > kUriBuffer - 2) included_base.resize(kUriBuffer - 2);
        included_base += '/';
        const XIncludeChainEntry entry{resolved, chain_};
        if (!xinclude_process_document(run_, included, included_base.c_str(), depth_ + 1, &entry))
            return false;
        Vector<MorvaneNode*> selected;
        if (!pointer.empty()) {
            const PointerOutcome o =
                xpointer_select(included, String(pointer).c_str(), true, &selected);
            if (o == PointerOutcome::bad)
                return fallback(include, base, walk,
                                "xinclude: cannot load '%.400s': the pointer is not well formed",
                                resolved);
            if (o != PointerOutcome::found)
                return fallback(include, base, walk,
                                "xinclude: cannot load '%.400s': the pointer selects nothing",
                                resolved);
        } else if (include->parent) {
            // the whole document: its root element with the comments and processing
            // instructions around it
            for (MorvaneNode* n = morvane_document_first_child(included); n; n = n->next)
                if (n->kind == NodeKind::element || n->kind == NodeKind::comment ||
                    n->kind == NodeKind::pi)
                    selected.push_back(n);
        } else {
            selected.push_back(included->root);
        }
        return insert_copies(include, selected, walk, resolved, false);
    }

    // Puts copies of `nodes` (of another document, or of this one when `here`) in the include
    // element's place. Elements get their base and language fixed up; copies made from this
    // document go to `walk`, their includes not processed yet.
    bool insert_copies(MorvaneElement* include, const Vector<MorvaneNode*>& nodes,
                       Vector<MorvaneNode*>* walk, const char* what, bool here) {
        if (!include->parent) {
            if (nodes.size() != 1 || nodes[0]->kind != NodeKind::element)
                return failed(run_,
                              "the root element is an include that does not give one element");
        }
        for (MorvaneNode* source : nodes) {
            MorvaneNode* copy = nullptr;
            switch (source->kind) {
            case NodeKind::element: {
                MorvaneElement* e =
                    morvane_element_copy(static_cast<MorvaneElement*>(source), doc_);
                if (e && !run_.options.no_fixup &&
                    !fix_up(include, static_cast<MorvaneElement*>(source), e,
                            here ? std::string_view() : std::string_view(what)))
                    return false;
                copy = e;
                break;
            }
            case NodeKind::comment:
                copy = morvane_comment_node_create(doc_, morvane_comment_node_get_content(source));
                break;
            case NodeKind::pi:
                copy = morvane_pi_node_create(doc_, morvane_pi_node_get_target(source),
                                              morvane_pi_node_get_data(source));
                break;
            default:
                copy = morvane_text_node_create(doc_, text_content(source));
                break;
            }
            if (!copy) return failed(run_, "no memory for the copy of '%.400s'", what);
            if (!include->parent) {
                if (!replace(include, copy)) return false;
                if (here) walk->push_back(copy);
                return true;
            }
            if (morvane_element_insert_before(include, copy) != 0)
                return failed(run_, "the include element cannot be replaced");
            if (here) walk->push_back(copy);
        }
        if (morvane_node_unlink(include) != 0)
            return failed(run_, "the include element cannot be replaced");
        return true;
    }

    // An include without href: the pointer selects in this document itself. Only the element()
    // scheme and IDs are read here: expressions are not run on the caller's own document. An
    // include that would copy itself or an element around it loops.
    bool include_here(MorvaneElement* include, const String& base, Vector<MorvaneNode*>* walk,
                      const char* pointer) {
        Vector<MorvaneNode*> selected;
        const PointerOutcome o = xpointer_select(doc_, pointer, false, &selected);
        if (o == PointerOutcome::bad)
            return fallback(include, base, walk,
                            "xinclude: the pointer '%.400s' is not well formed", pointer);
        if (o != PointerOutcome::found)
            return fallback(include, base, walk,
                            "xinclude: the pointer '%.400s' selects nothing in this document",
                            pointer);
        for (const MorvaneNode* n : selected)
            for (const MorvaneNode* up = include; up; up = up->parent)
                if (up == n)
                    return failed(run_, "inclusion loop: the pointer '%.400s' selects the include "
                                        "element or an element around it",
                                  pointer);
        if (++run_.resources > kMaxIncludeResources)
            return failed(run_, "more than %llu resources included by one call",
                          static_cast<unsigned long long>(kMaxIncludeResources));
        return insert_copies(include, selected, walk, pointer, true);
    }

    // The children an include element may have: at most one fallback, and no other element of
    // the XInclude namespace.
    bool well_formed_include(const MorvaneElement* include) {
        int fallbacks = 0;
        for (MorvaneNode* n = include->first_child; n; n = n->next) {
            if (n->kind != NodeKind::element) continue;
            auto* e = static_cast<MorvaneElement*>(n);
            if (xinclude_element_is(e, "fallback")) {
                if (++fallbacks > 1)
                    return failed(run_, "xinclude: an include element holds more than one "
                                        "fallback element");
            } else if (const char* uri = element_namespace_uri(e);
                       uri && std::strcmp(uri, kXIncludeNamespace) == 0) {
                return failed(run_,
                              "xinclude: an include element holds an element '%.*s' of the "
                              "XInclude namespace; only one fallback may stand there",
                              static_cast<int>(e->name_length), e->name);
            }
        }
        return true;
    }

    // XInclude 1.0 sections 4.5.5 and 4.5.6: the included element keeps its base URI and its
    // language. Its base URI is the resolved location it came from, joined with the xml:base
    // attributes of the source element and its ancestors; its xml:base gives that URI relative
    // to the base of the include's parent (absolute when no relative form reaches it). Its
    // xml:lang is set when its language differs from the one in scope at the include ("" when
    // it has none). Nothing is said about the base of a copy from this document.
    bool fix_up(MorvaneElement* include, const MorvaneElement* source, MorvaneElement* copy,
                std::string_view source_uri) {
        if (!source_uri.empty()) {
            Vector<const char*> chain;
            for (const MorvaneNode* n = source; n && n->kind == NodeKind::element; n = n->parent)
                if (const char* b =
                        xinclude_attribute(static_cast<const MorvaneElement*>(n), "xml:base");
                    b && *b)
                    chain.push_back(b);
            char uri[kUriBuffer];
            std::snprintf(uri, sizeof uri, "%.*s", static_cast<int>(source_uri.size()),
                          source_uri.data());
            for (std::size_t i = chain.size(); i-- > 0;) {
                char next[kUriBuffer];
                if (uri_has_scheme(chain[i]) || chain[i][0] == '/')
                    std::snprintf(next, sizeof next, "%s", chain[i]);
                else if (uri_resolve(uri, chain[i], next) != 0)
                    continue;
                std::memcpy(uri, next, sizeof uri);
            }
            const String value = relative_uri(uri, parent_base_);
            if (morvane_element_set_attribute(copy, "xml:base", value.c_str()) != 0)
                return failed(run_, "no memory for the xml:base of '%.400s'", value.c_str());
        }
        const char* from = language_of(source);
        const char* here = include->parent && include->parent->kind == NodeKind::element
                               ? language_of(static_cast<const MorvaneElement*>(include->parent))
                               : nullptr;
        const std::string_view a = from ? from : "", b = here ? here : "";
        if (a != b && !xinclude_attribute(copy, "xml:lang") &&
            morvane_element_set_attribute(copy, "xml:lang", String(a).c_str()) != 0)
            return failed(run_, "no memory for the xml:lang of an included element");
        return true;
    }

    // Puts `node` (detached, of this document) in the include element's place.
    bool replace(MorvaneElement* include, MorvaneNode* node) {
        if (include->parent) {
            if (morvane_element_insert_before(include, node) != 0 ||
                morvane_node_unlink(include) != 0)
                return failed(run_, "the include element cannot be replaced");
            return true;
        }
        if (node->kind != NodeKind::element)
            return failed(run_, "the root element is an include that does not give one element");
        if (morvane_document_set_root(doc_, static_cast<MorvaneElement*>(node)) != 0)
            return failed(run_, "the root include element cannot be replaced");
        return true;
    }

    // A resource error: the include's fallback takes its place; without one, processing ends
    // with the error (`format` and `what`).
    bool fallback(MorvaneElement* include, const String& base, Vector<MorvaneNode*>* walk,
                  const char* format, const char* what) {
        MorvaneElement* fb = nullptr;
        for (MorvaneNode* n = include->first_child; n && !fb; n = n->next)
            if (n->kind == NodeKind::element &&
                xinclude_element_is(static_cast<MorvaneElement*>(n), "fallback"))
                fb = static_cast<MorvaneElement*>(n);
        if (!fb) return failed(run_, format, what);
        if (include->parent) {
            // every child of the fallback, in order, takes the include's place, keeping the
            // namespaces the include and the fallback declared for it
            while (MorvaneNode* child = fb->first_child) {
                if (child->kind == NodeKind::element &&
                    !keep_namespaces(static_cast<MorvaneElement*>(child), include, fb))
                    return failed(run_, "no memory for the fallback's namespaces");
                if (morvane_element_insert_before(include, child) != 0)
                    return failed(run_, "the fallback's content cannot be moved");
                walk->push_back(child);
            }
            if (morvane_node_unlink(include) != 0)
                return failed(run_, "the include element cannot be removed");
            return true;
        }
        // a root include: its fallback must come down to exactly one element
        if (!xinclude_process_node(run_, doc_, fb, base.c_str(), depth_, chain_)) return false;
        MorvaneElement* only = nullptr;
        for (MorvaneNode* n = fb->first_child; n; n = n->next) {
            if (n->kind == NodeKind::element) {
                if (only) return failed(run_, "the root include's fallback gives several elements");
                only = static_cast<MorvaneElement*>(n);
            } else if (n->kind == NodeKind::text || n->kind == NodeKind::cdata) {
                if (!blank_text(n)) return failed(run_, "the root include's fallback gives text");
            }
        }
        if (!only) return failed(run_, "the root include's fallback gives no element");
        morvane_node_unlink(only);
        return replace(include, only);
    }

    // Declares on `moved` what `include` and `fallback` declare and the include's parent does
    // not bind the same way, unless `moved` declares that prefix itself.
    static bool keep_namespaces(MorvaneElement* moved, MorvaneElement* include,
                                MorvaneElement* fallback) {
        for (MorvaneElement* holder : {fallback, include}) {
            const std::size_t count = element_namespace_decl_count(holder);
            for (std::size_t i = 0; i < count; ++i) {
                NamespaceDeclView d{};
                if (!element_namespace_decl_at(holder, i, &d)) continue;
                if (declares(moved, d.prefix) || !uses_prefix(moved, d.prefix)) continue;
                const char* outside = scope_uri(include->parent, d.prefix);
                const std::string_view want = d.uri ? d.uri : "";
                if (outside && want == outside) continue;
                if (!outside && want.empty()) continue;
                if (element_add_namespace_definition(moved, d.prefix, d.uri ? d.uri : "") !=
                    Status::ok)
                    return false;
            }
        }
        return true;
    }

    // Whether an element or attribute name of the subtree carries `prefix` (NULL: an element
    // name without one, in the default namespace).
    static bool uses_prefix(MorvaneElement* top, const char* prefix) noexcept {
        const std::string_view want = prefix ? prefix : "";
        for (MorvaneElement* e = top; e;) {
            if (element_prefix_view(e) == want) return true;
            if (!want.empty()) {
                const std::size_t count = morvane_element_attribute_count(e);
                for (std::size_t i = 0; i < count; ++i) {
                    const char* name = morvane_element_attribute_name_at(e, i);
                    const std::string_view n = name ? name : "";
                    const std::size_t colon = n.find(':');
                    if (colon != std::string_view::npos && n.substr(0, colon) == want &&
                        n.substr(0, colon) != "xmlns")
                        return true;
                }
            }
            if (MorvaneElement* c = tree_first_element_child(e)) {
                e = c;
                continue;
            }
            while (e && e != top && !tree_next_element_sibling(e))
                e = static_cast<MorvaneElement*>(e->parent);
            e = e && e != top ? tree_next_element_sibling(e) : nullptr;
        }
        return false;
    }

    static bool same_prefix(const char* a, const char* b) noexcept {
        return std::string_view(a ? a : "") == std::string_view(b ? b : "");
    }

    static bool declares(MorvaneElement* e, const char* prefix) noexcept {
        const std::size_t count = element_namespace_decl_count(e);
        for (std::size_t i = 0; i < count; ++i) {
            NamespaceDeclView d{};
            if (element_namespace_decl_at(e, i, &d) && same_prefix(d.prefix, prefix)) return true;
        }
        return false;
    }

    // The URI `prefix` is bound to at `n` by the declarations of its element ancestors; NULL
    // when none binds it (or binds it to "").
    static const char* scope_uri(MorvaneNode* n, const char* prefix) noexcept {
        for (; n && n->kind == NodeKind::element; n = n->parent) {
            auto* e = static_cast<MorvaneElement*>(n);
            const std::size_t count = element_namespace_decl_count(e);
            for (std::size_t i = 0; i < count; ++i) {
                NamespaceDeclView d{};
                if (element_namespace_decl_at(e, i, &d) && same_prefix(d.prefix, prefix))
                    return d.uri && *d.uri ? d.uri : nullptr;
            }
        }
        return nullptr;
    }

    XIncludeRun& run_;
    MorvaneDocument* doc_;
    std::string_view parent_base_; // the base in scope at the include's parent
    int depth_;
    const XIncludeChainEntry* chain_;
};

} // namespace

bool xinclude_element_is(const MorvaneElement* e, std::string_view local) noexcept {
    if (!e || e->kind != NodeKind::element || !e->name) return false;
    if (std::string_view(e->name, e->name_length) != local) return false;
    const char* uri = element_namespace_uri(const_cast<MorvaneElement*>(e));
    return uri && std::strcmp(uri, kXIncludeNamespace) == 0;
}

const char* xinclude_attribute(const MorvaneElement* e, std::string_view name) noexcept {
    MorvaneAttribute* a = element_find_attribute(e, name);
    return a ? attribute_read_value(a) : nullptr;
}

bool xinclude_process_node(XIncludeRun& run, MorvaneDocument* doc, MorvaneElement* top,
                           const char* base, int depth, const XIncludeChainEntry* chain) {
    try {
        Vector<String> bases;
        bases.emplace_back(base ? base : "");
        struct Item {
            MorvaneElement* element;
            std::size_t base;
        };
        Vector<Item> work{{top, 0}};
        Vector<MorvaneNode*> moved;
        IncludeStep step(run, doc, depth, chain);
        while (!work.empty()) {
            const Item item = work.back();
            work.pop_back();
            MorvaneElement* e = item.element;
            std::size_t b = item.base;
            const char* xml_base = xinclude_attribute(e, "xml:base");
            if (xml_base && *xml_base) {
                char effective[kUriBuffer];
                if (!bases[b].empty() && !uri_has_scheme(xml_base)) {
                    if (uri_resolve(bases[b].c_str(), xml_base, effective) != 0)
                        effective[0] = '\0';
                } else {
                    std::snprintf(effective, sizeof effective, "%s", xml_base);
                }
                bases.emplace_back(effective);
                b = bases.size() - 1;
            }
            if (e != top && xinclude_element_is(e, "fallback"))
                return failed(run, "xinclude: a fallback element stands outside an include "
                                   "element");
            if (xinclude_element_is(e, "include")) {
                moved.clear();
                const String here = bases[b];
                if (!step.run(e, bases[item.base], here, &moved)) return false;
                for (std::size_t i = moved.size(); i-- > 0;)
                    if (moved[i]->kind == NodeKind::element)
                        work.push_back({static_cast<MorvaneElement*>(moved[i]), b});
                continue;
            }
            const std::size_t first = work.size();
            for (MorvaneElement* c = tree_first_element_child(e); c;
                 c = tree_next_element_sibling(c))
                work.push_back({c, b});
            std::reverse(work.begin() + static_cast<std::ptrdiff_t>(first), work.end());
        }
        return true;
    } catch (const std::bad_alloc&) {
        return failed(run, "no memory");
    }
}

bool xinclude_process_document(XIncludeRun& run, MorvaneDocument* doc, const char* base, int depth,
                               const XIncludeChainEntry* chain) {
    if (depth > kMaxIncludeDepth)
        return failed(run, "included documents nest deeper than %d levels", kMaxIncludeDepth);
    if (!doc->root) return true;
    return xinclude_process_node(run, doc, doc->root, base, depth, chain);
}

} // namespace morvane::validate

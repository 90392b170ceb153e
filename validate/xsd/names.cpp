// Schema documents and names: reading the schema element's children, QName resolution in
// scope, the fixed rewrite of type names, schema locations and path normalisation, the include
// check, the table of global names with the reference check, and loading a document named by
// an include, import or redefine while components are built.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "validate/xsd/schema.h"

namespace morvane::validate {

namespace {

// Nesting limits of the walks over loaded documents.
constexpr int32_t kIncludeCheckDepth = 8;
// Checks that walk loaded documents stop past this depth. Callers start at 0, so nine levels (0 to
// 8) are read and any deeper directives are ignored without a message.
constexpr int32_t kGlobalNameDepth = 8;
// xsd_load_and_build refuses once load_nesting reaches this, so at most 16 builds nest.
constexpr int32_t kBuildNesting = 16;
// Size of every path buffer; snprintf cuts longer joined paths to fit.
constexpr std::size_t kPathSize = 4096;
// Buffer sizes for a resolved namespace and local name. copy_cut keeps at most size - 1
// characters, and make_key's %.255s and %.127s cuts match these.
constexpr std::size_t kNamespaceSize = 256;
constexpr std::size_t kLocalSize = 128;

// Copies as much of s as fits and always terminates, so size must be at least 1. Example: size 4
// and "abcdef" give "abc".
void copy_cut(char* out, std::size_t size, std::string_view s) noexcept {
    const std::size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

// Looks only at the local name; callers pair it with xsd_is so that only XSD-namespace directives
// count.
bool is_directive(MorvaneElement* c) noexcept {
    const std::string_view n = xsd_local_name(c);
    return n == "include" || n == "import" || n == "redefine";
}

// "http:", "file:", "urn:": a scheme of two or more characters before the first ':' (one letter
// is a drive). Such locations are never read.
bool has_uri_scheme(const char* location) noexcept {
    if (!std::isalpha(static_cast<unsigned char>(location[0]))) return false;
    std::size_t i = 1;
    while (std::isalnum(static_cast<unsigned char>(location[i])) || location[i] == '+' ||
           location[i] == '-' || location[i] == '.')
        ++i;
    return location[i] == ':' && i >= 2;
}

// A text attribute treated as absent when empty.
const char* non_empty(const char* s) noexcept {
    return s && *s ? s : nullptr;
}

// A null and an empty string compare equal, which matches Walked storing a null namespace as "".
bool same_text(const char* a, const char* b) noexcept {
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

// Documents already walked by one of the checks, with the namespace they were walked under,
// so that include cycles and diamonds are read once.
struct Walked {
    // Parallel lists: entry i of paths was walked under entry i of namespaces.
    XsdStrings paths;
    XsdStrings namespaces;
    ~Walked() {
        xsd_strings_free(&paths);
        xsd_strings_free(&namespaces);
    }
    // Linear scan. The same path under a different namespace counts as new, so a document without
    // a namespace that is included from two namespaces is walked once per namespace.
    bool contains(std::string_view path, const char* ns) const noexcept {
        for (uint32_t i = 0; i < paths.count; ++i)
            if (path == paths.items[i] && same_text(namespaces.items[i], ns)) return true;
        return false;
    }
    bool add(MorvaneXsd* schema, std::string_view path, const char* ns) noexcept {
        return xsd_strings_add(schema, &paths, path) &&
               xsd_strings_add(schema, &namespaces, ns ? ns : "");
    }
};

// Frees the loaded document when the loop iteration ends, including on continue and return. The
// root element taken from it is valid only inside that iteration.
struct DocumentGuard {
    MorvaneDocument* doc;
    ~DocumentGuard() {
        if (doc) document_free(doc);
    }
};

struct HeapText {
    char* text;
    ~HeapText() { heap_free(text); }
};

} // namespace

// The view covers exactly name_length bytes of the element's name.
std::string_view xsd_local_name(const MorvaneElement* e) noexcept {
    return std::string_view(e->name, e->name_length);
}

// Walks from the element up through its parents, and the first declaration with a matching prefix
// wins, so inner declarations shadow outer ones. A binding to an empty URI gives null. An
// explicitly empty prefix gives null at once. An undeclared "xml" prefix falls back to the XML
// namespace.
const char* xsd_element_namespace(MorvaneElement* e) noexcept {
    const char* prefix = element_prefix(e);
    if (prefix && !prefix[0]) return nullptr;
    // the parser keeps every binding in the elements' declaration lists; reading them directly
    // leaves the document untouched (the DOM's lookup caches its answer on the element)
    for (MorvaneElement* a = e; a; a = a->parent) {
        for (const NamespaceDecl& d : element_namespace_decls(a)) {
            // With a prefix, the declared prefix must equal it; without one, only a default
            // declaration (null or empty prefix) matches.
            const bool match =
                prefix ? d.prefix && std::strcmp(d.prefix, prefix) == 0 : !d.prefix || !d.prefix[0];
            if (match) return d.uri && d.uri[0] ? d.uri : nullptr;
        }
    }
    if (prefix && std::strcmp(prefix, "xml") == 0) return kXmlNamespace;
    return nullptr;
}

// Without a local name, any element in the XSD namespace passes.
bool xsd_is(MorvaneElement* e, const char* local) noexcept {
    if (local && xsd_local_name(e) != local) return false;
    const char* ns = xsd_element_namespace(e);
    return ns && std::strcmp(ns, kXsdNamespace) == 0;
}

// Accepts elements in no namespace as well as those in the XSD namespace.
bool xsd_is_schema_or_none(MorvaneElement* e) noexcept {
    const char* ns = xsd_element_namespace(e);
    return !ns || std::strcmp(ns, kXsdNamespace) == 0;
}

const char* xsd_attribute(MorvaneElement* e, const char* name) noexcept {
    MorvaneAttribute* a = element_find_attribute(e, name);
    return a ? attribute_read_value(a) : nullptr;
}

// Prefers the document's root. Otherwise it takes the first element among the top-level nodes, and
// gives null when there is none, which xsd_load_document treats as unusable.
MorvaneElement* xsd_document_root(MorvaneDocument* doc) noexcept {
    if (!doc) return nullptr;
    if (doc->root) return doc->root;
    for (MorvaneNode* n = doc->first_top; n; n = n->next)
        if (MorvaneElement* e = as_element(n)) return e;
    return nullptr;
}

// Rewrites by prefix text only; out must hold 512 bytes (3 + 509). Examples: "xsd:string" becomes
// "xs:string" in out, "xs:int" is returned as is, "tns:foo" returns the pointer to "foo" inside
// name, and "foo" is returned unchanged.
const char* xsd_normalize_type_name(const char* name, char* out) noexcept {
    if (!name) return nullptr;
    const char* colon = std::strchr(name, ':');
    if (!colon) return name;
    const std::string_view prefix(name, static_cast<std::size_t>(colon - name));
    if (prefix == "xs") return name;
    if (prefix == "xsd") {
        std::memcpy(out, "xs:", 3);
        copy_cut(out + 3, 509, colon + 1);
        return out;
    }
    return colon + 1;
}

// Same scope walk as xsd_element_namespace, but it writes into out (kNamespaceSize bytes) and has
// no xml fallback. out stays empty when nothing is bound, and a binding to an empty URI also
// yields "".
void xsd_lookup_prefix(MorvaneElement* e, const char* prefix, char* out) noexcept {
    out[0] = '\0';
    const bool default_ns = !prefix || !prefix[0];
    for (MorvaneElement* a = e; a; a = a->parent) {
        for (const NamespaceDecl& d : element_namespace_decls(a)) {
            const bool match = default_ns ? !d.prefix || !d.prefix[0]
                                          : d.prefix && std::strcmp(d.prefix, prefix) == 0;
            if (match) {
                copy_cut(out, kNamespaceSize, d.uri ? d.uri : "");
                return;
            }
        }
    }
}

// namespace_out holds kNamespaceSize bytes and local_out kLocalSize. Example: "xs:string" with xs
// bound to the XSD namespace gives that namespace and "string". An unprefixed name takes the
// default namespace, or "" when none is bound. Prefixes are cut to 63 characters.
void xsd_resolve_qname(MorvaneElement* e, const char* qname, char* namespace_out,
                       char* local_out) noexcept {
    namespace_out[0] = '\0';
    local_out[0] = '\0';
    if (!qname || !qname[0]) return;
    const char* colon = std::strchr(qname, ':');
    if (!colon) {
        xsd_lookup_prefix(e, nullptr, namespace_out);
        copy_cut(local_out, kLocalSize, qname);
        return;
    }
    char prefix[64];
    copy_cut(prefix, sizeof prefix,
             std::string_view(qname, static_cast<std::size_t>(colon - qname)));
    copy_cut(local_out, kLocalSize, colon + 1);
    xsd_lookup_prefix(e, prefix, namespace_out);
    // A declared binding wins; only an unbound xml or xmlns prefix gets the fixed namespace.
    if (namespace_out[0]) return;
    if (std::strcmp(prefix, "xml") == 0)
        copy_cut(namespace_out, kNamespaceSize, kXmlNamespace);
    else if (std::strcmp(prefix, "xmlns") == 0)
        copy_cut(namespace_out, kNamespaceSize, kXmlnsNamespace);
    else
        local_out[0] = '\0'; // an unbound prefix: the reference resolves to nothing
}

// out must hold 512 bytes. A name whose prefix is bound to the XSD namespace becomes "xs:local"
// whatever the prefix, e.g. "q:string" gives "xs:string". Any other name falls back to
// xsd_normalize_type_name's prefix-text rewrite.
const char* xsd_scoped_type_name(MorvaneElement* e, const char* name, char* out) noexcept {
    if (!name) return nullptr;
    // a QName value is read with the blanks around it collapsed away
    char trimmed[kLocalSize + 64];
    std::string_view v(name);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' ||
                          v.front() == '\r'))
        v.remove_prefix(1);
    while (!v.empty() &&
           (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' || v.back() == '\r'))
        v.remove_suffix(1);
    // Copies only when blanks were removed and the rest fits in 191 bytes; otherwise the name is
    // used untrimmed.
    if (v.size() != std::strlen(name) && v.size() < sizeof trimmed) {
        std::memcpy(trimmed, v.data(), v.size());
        trimmed[v.size()] = '\0';
        name = trimmed;
    }
    char ns[kNamespaceSize];
    char local[kLocalSize];
    xsd_resolve_qname(e, name, ns, local);
    if (local[0] && std::strcmp(ns, kXsdNamespace) == 0) {
        std::snprintf(out, 512, "xs:%s", local);
        return out;
    }
    const char* normal = xsd_normalize_type_name(name, out);
    // Here normal points into trimmed, either at its start or after its colon, and would dangle on
    // return. Example: " tns:foo " is trimmed to "tns:foo", normal points at "foo" in it, and
    // "foo" is copied into out.
    if (name == trimmed && normal != out) {
        // the name read lives in this frame: the caller gets it in `out`
        copy_cut(out, 512, normal);
        return out;
    }
    return normal;
}

// Examples: "a/./b/../c.xsd" gives "a/c.xsd", relative "../../x" stays "../../x", absolute "/../x"
// gives "/x", and an empty relative result gives ".". Segments past 512 are dropped.
void xsd_normalize_path(const char* path, char* out, std::size_t out_size) noexcept {
    constexpr std::size_t kMaxSegments = 512;
    std::string_view segments[kMaxSegments];
    std::size_t count = 0;
    // ".." segments that had nothing to remove stay at the front: "../a.xsd" is not "a.xsd"
    std::size_t leading_up = 0;
    const bool absolute = path[0] == '/';
    for (const char* p = path; *p;) {
        while (*p == '/') ++p;
        const char* start = p;
        while (*p && *p != '/') ++p;
        const std::string_view s(start, static_cast<std::size_t>(p - start));
        if (s.empty() || s == ".") continue;
        if (s == "..") {
            // Only a segment that is not a leading ".." can be removed.
            if (count > leading_up)
                --count;
            else if (!absolute && count < kMaxSegments) {
                segments[count++] = s;
                ++leading_up;
            }
            continue;
        }
        if (count < kMaxSegments) segments[count++] = s;
    }
    std::size_t n = 0;
    if (absolute && out_size > 1) out[n++] = '/';
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t need = segments[i].size() + (i ? 1 : 0);
        // Stops before a segment that would not fit with its terminator, so a cut path still ends
        // on a whole segment.
        if (n + need >= out_size) break;
        if (i) out[n++] = '/';
        std::memcpy(out + n, segments[i].data(), segments[i].size());
        n += segments[i].size();
    }
    if (n == 0 && out_size > 1) out[n++] = '.';
    out[n] = '\0';
}

// Returns null for a missing base or location, a location with a scheme, an unreadable or empty
// file, a parse failure, or a document without an element. Out-of-memory is recorded on the
// schema, not returned. path_out holds the joined path once joining is reached. The caller owns
// the document.
MorvaneDocument* xsd_load_document(MorvaneXsd* schema, const char* base_directory,
                                   const char* location, char* path_out,
                                   std::size_t path_size) noexcept {
    path_out[0] = '\0';
    if (!base_directory || !location || !location[0] || has_uri_scheme(location)) return nullptr;
    // An absolute location is used as is; a relative one is joined to the base directory and not
    // normalised here.
    if (location[0] == '/')
        std::snprintf(path_out, path_size, "%s", location);
    else
        std::snprintf(path_out, path_size, "%s/%s", base_directory, location);
    std::size_t length = 0;
    bool no_memory = false;
    HeapText bytes{xsd_read_file(path_out, &length, &no_memory)};
    if (no_memory) schema->out_of_memory = true;
    if (!bytes.text || length == 0) return nullptr;
    int status = 0;
    MorvaneDocument* doc = morvane_parse_string(bytes.text, length, &status);
    // A status of -1 marks exhaustion; any document returned is still checked for a root below.
    if (status == -1) schema->out_of_memory = true;
    if (doc && !xsd_document_root(doc)) {
        document_free(doc);
        return nullptr;
    }
    return doc;
}

// ---- include check --------------------------------------------------------------------------

namespace {

// Returns 0, or -1 when a message is set or out-of-memory is flagged. Only include and redefine
// are compared: a loaded namespace must equal the includer's. A loaded document without a
// namespace is accepted and walked under the includer's namespace.
int32_t check_includes(MorvaneXsd* schema, MorvaneElement* se, const char* including_ns,
                       const char* base, int32_t depth, Walked* walked) noexcept {
    if (depth > kIncludeCheckDepth || !base) return 0;
    for (MorvaneElement* c = tree_first_element_child(se); c; c = tree_next_element_sibling(c)) {
        if (!xsd_is(c) || !is_directive(c)) continue;
        const char* location = xsd_attribute(c, "schemaLocation");
        if (!location) continue;
        char path[kPathSize];
        DocumentGuard loaded{xsd_load_document(schema, base, location, path, sizeof path)};
        // The schema flag, set by this load or earlier, ends the whole check.
        if (schema->out_of_memory) return -1;
        if (!loaded.doc) continue; // unreadable or malformed: not this check's business
        MorvaneElement* root = xsd_document_root(loaded.doc);
        const char* loaded_ns = non_empty(xsd_attribute(root, "targetNamespace"));
        const char* including = non_empty(including_ns);
        if (xsd_local_name(c) != "import" && loaded_ns) {
            if (including && std::strcmp(loaded_ns, including) != 0) {
                xsd_set_message(schema, 511,
                                "src-include.1: the target namespace '%s' of the "
                                "included/redefined schema '%s' differs from '%s' of the "
                                "including schema",
                                loaded_ns, location, including);
                return -1;
            }
            if (!including) {
                xsd_set_message(schema, 511,
                                "src-include.1: the target namespace '%s' of the "
                                "included/redefined schema '%s' has to be absent, since the "
                                "including schema has no target namespace",
                                loaded_ns, location);
                return -1;
            }
        }
        char normal[kPathSize];
        xsd_normalize_path(path, normal, sizeof normal);
        // An import is walked under its own namespace, which may be null. An include with a
        // namespace is walked under it, and the checks above made it equal to the includer's. One
        // without a namespace is walked under the includer's, e.g. a namespace-less document
        // included from "urn:a" is walked as "urn:a".
        const char* walked_ns = loaded_ns || xsd_local_name(c) == "import" ? loaded_ns : including;
        // A document already walked under the same namespace is skipped, which ends include
        // cycles.
        if (walked->contains(normal, walked_ns)) continue;
        if (!walked->add(schema, normal, walked_ns)) return -1;
        // Nested locations resolve against the loaded document's own directory.
        HeapText directory{xsd_base_directory(path)};
        if (!directory.text) {
            schema->out_of_memory = true;
            return -1;
        }
        // a document without namespace included into one with a namespace takes it over
        if (check_includes(schema, root, walked_ns, directory.text, depth + 1, walked) != 0)
            return -1;
    }
    return 0;
}

// ---- global names ---------------------------------------------------------------------------

// Rows are "{namespace}local"; the kind of the component is not kept.
class NameTable {
public:
    // Allocation failures go to the schema's out_of_memory flag instead of return values.
    explicit NameTable(MorvaneXsd* schema) : schema_(schema) {}
    ~NameTable() {
        for (uint32_t i = 0; i < slots_; ++i) heap_free(rows_[i]);
        heap_free(rows_);
    }
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    // Open addressing with linear probing. slots_ is a power of two, so the mask wraps the index.
    // Because grow keeps the table at most half full, an empty slot always ends the probe.
    bool contains(const char* ns, const char* local) const noexcept {
        if (!slots_) return false;
        char key[kNamespaceSize + kLocalSize + 4];
        const std::size_t n = make_key(key, ns, local);
        for (std::size_t i = hash(key, n) & (slots_ - 1);; i = (i + 1) & (slots_ - 1)) {
            if (!rows_[i]) return false;
            if (std::strcmp(rows_[i], key) == 0) return true;
        }
    }
    void add(const char* ns, const char* local) noexcept {
        // Duplicates are ignored, and nothing is added once memory has run out.
        if (schema_->out_of_memory || contains(ns, local)) return;
        // Keeps at most half the slots used. With 64 slots, the 32nd name gives (31 + 1) * 2 = 64,
        // which is not over 64; the 33rd gives 66 and doubles the table to 128.
        if ((count_ + 1) * 2 > slots_ && !grow()) return;
        char key[kNamespaceSize + kLocalSize + 4];
        const std::size_t n = make_key(key, ns, local);
        char* row = xsd_copy(schema_, std::string_view(key, n));
        if (!row) return;
        insert(row);
        ++count_;
    }

private:
    // Builds "{ns}local" with a null ns written as "{}". The cuts keep the key within 385 bytes of
    // the 388-byte buffer, and the written length is returned.
    static std::size_t make_key(char* key, const char* ns, const char* local) noexcept {
        return static_cast<std::size_t>(std::snprintf(key, kNamespaceSize + kLocalSize + 4,
                                                      "{%.255s}%.127s", ns ? ns : "", local));
    }
    // FNV-1a over the key bytes.
    static std::size_t hash(const char* s, std::size_t n) noexcept {
        std::size_t h = 1469598103934665603ull;
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ull;
        return h;
    }
    // Assumes the row is not present and a free slot exists; both are guaranteed by add and grow.
    void insert(char* row) noexcept {
        for (std::size_t i = hash(row, std::strlen(row)) & (slots_ - 1);;
             i = (i + 1) & (slots_ - 1))
            if (!rows_[i]) {
                rows_[i] = row;
                return;
            }
    }
    // Starts at 64 slots and then doubles. Every row is reinserted because its index depends on
    // slots_. On failure the old table stays in use and out-of-memory is flagged.
    bool grow() noexcept {
        const uint32_t old_slots = slots_;
        char** old = rows_;
        const uint32_t slots = slots_ ? slots_ * 2 : 64;
        rows_ = static_cast<char**>(heap_alloc(sizeof(char*) * slots));
        if (!rows_) {
            rows_ = old;
            schema_->out_of_memory = true;
            return false;
        }
        std::memset(rows_, 0, sizeof(char*) * slots);
        slots_ = slots;
        for (uint32_t i = 0; i < old_slots; ++i)
            if (old[i]) insert(old[i]);
        heap_free(old);
        return true;
    }

    MorvaneXsd* schema_;
    char** rows_ = nullptr;
    // Zero until the first add, a power of two afterwards.
    uint32_t slots_ = 0;
    uint32_t count_ = 0;
};

// State shared by every level of one collect_global_names walk.
struct NameWalk {
    MorvaneXsd* schema;
    NameTable* table;
    XsdStrings imported; // namespaces whose import was read
    Walked walked;
    ~NameWalk() { xsd_strings_free(&imported); }
};

// Two passes. First, names of top-level element, attribute, group and attributeGroup children are
// added under ns. Then include, import and redefine documents are followed. Other components such
// as types are not collected.
void collect_global_names(NameWalk* w, MorvaneElement* se, const char* ns, const char* base,
                          int32_t depth) noexcept {
    if (depth > kGlobalNameDepth || w->schema->out_of_memory) return;
    for (MorvaneElement* c = tree_first_element_child(se); c; c = tree_next_element_sibling(c)) {
        if (!xsd_is(c)) continue;
        const std::string_view kind = xsd_local_name(c);
        if (kind == "element" || kind == "attribute" || kind == "group" ||
            kind == "attributeGroup") {
            if (const char* name = non_empty(xsd_attribute(c, "name"))) w->table->add(ns, name);
        }
    }
    // Without a base directory, no directive is followed.
    if (!base) return;
    for (MorvaneElement* c = tree_first_element_child(se); c; c = tree_next_element_sibling(c)) {
        if (!xsd_is(c) || !is_directive(c)) continue;
        const char* location = xsd_attribute(c, "schemaLocation");
        if (!location) continue;
        const bool import = xsd_local_name(c) == "import";
        const char* import_ns = xsd_attribute(c, "namespace");
        if (!import_ns) import_ns = "";
        if (import) {
            bool seen = false;
            for (uint32_t i = 0; i < w->imported.count && !seen; ++i)
                seen = std::strcmp(w->imported.items[i], import_ns) == 0;
            // A namespace is imported once, even if a later import names another location.
            if (seen) continue;
        }
        char path[kPathSize];
        DocumentGuard loaded{xsd_load_document(w->schema, base, location, path, sizeof path)};
        if (w->schema->out_of_memory) return;
        if (!loaded.doc) continue;
        // Recorded only after a successful load, so a failed location does not block a later
        // import of the same namespace.
        if (import && !xsd_strings_add(w->schema, &w->imported, import_ns)) return;
        MorvaneElement* root = xsd_document_root(loaded.doc);
        const char* nested_ns = non_empty(xsd_attribute(root, "targetNamespace"));
        // A document without a namespace that is reached by include or redefine takes the
        // includer's namespace; an imported one stays in no namespace.
        if (!nested_ns && !import) nested_ns = ns; // an include takes the includer's namespace
        char normal[kPathSize];
        xsd_normalize_path(path, normal, sizeof normal);
        if (w->walked.contains(normal, nested_ns)) continue;
        if (!w->walked.add(w->schema, normal, nested_ns)) return;
        HeapText directory{xsd_base_directory(path)};
        if (!directory.text) {
            w->schema->out_of_memory = true;
            return;
        }
        collect_global_names(w, root, nested_ns, directory.text, depth + 1);
    }
}

// Descends through all XSD elements of the main schema tree only, not loaded documents. A ref is
// resolved in the scope of its own element. Since kinds are not kept, a global of any of the four
// kinds with that name satisfies it. The first failure sets the message and returns -1.
int32_t check_references(MorvaneXsd* schema, MorvaneElement* e, const NameTable& table) noexcept {
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
        if (!xsd_is(c)) continue; // foreign elements are not descended into
        const std::string_view kind = xsd_local_name(c);
        if (kind == "element" || kind == "attribute" || kind == "group" ||
            kind == "attributeGroup") {
            if (const char* ref = non_empty(xsd_attribute(c, "ref"))) {
                char ns[kNamespaceSize];
                char local[kLocalSize];
                xsd_resolve_qname(c, ref, ns, local);
                const std::string_view l(local);
                // xml:lang, xml:space, xml:base and xml:id pass without any declaration.
                const bool xml_builtin = std::strcmp(ns, kXmlNamespace) == 0 &&
                                         (l == "lang" || l == "space" || l == "base" || l == "id");
                // An unbound prefix leaves local empty, so that reference always fails.
                if (!xml_builtin && !(local[0] && table.contains(ns, local))) {
                    xsd_set_message(schema, 511,
                                    "src-element.2: The QName value '{%s}%s' does not resolve "
                                    "to a(n) %s declaration",
                                    ns, local, kind == "attribute" ? "attribute" : "element");
                    return -1;
                }
            }
        }
        if (check_references(schema, c, table) != 0) return -1;
    }
    return 0;
}

} // namespace

// Each call starts with an empty set of walked documents.
int32_t xsd_check_includes(MorvaneXsd* schema, MorvaneElement* schema_element,
                           const char* including_namespace, const char* base_directory,
                           int32_t depth) noexcept {
    Walked walked;
    return check_includes(schema, schema_element, including_namespace, base_directory, depth,
                          &walked);
}

// Names are collected from the schema's target namespace and base directory, including loaded
// documents. References are then checked in schema_element's own tree.
int32_t xsd_check_names(MorvaneXsd* schema, MorvaneElement* schema_element) noexcept {
    NameTable table(schema);
    NameWalk walk{schema, &table, {}, {}};
    collect_global_names(&walk, schema_element, schema->target_namespace, schema->base_directory,
                         0);
    if (schema->out_of_memory) return -1;
    return check_references(schema, schema_element, table);
}

// Each normalised path is built at most once per schema, whatever its namespace. While the loaded
// document is built, the schema's base directory and target namespace are swapped for its own and
// restored afterwards. An include or redefine with a different namespace is skipped without a
// message.
void xsd_load_and_build(MorvaneXsd* schema, MorvaneElement* directive) noexcept {
    const char* location = xsd_attribute(directive, "schemaLocation");
    if (!location || !schema->base_directory || schema->load_nesting >= kBuildNesting) return;
    if (has_uri_scheme(location)) return;
    char path[kPathSize];
    if (location[0] == '/')
        std::snprintf(path, sizeof path, "%s", location);
    else
        std::snprintf(path, sizeof path, "%s/%s", schema->base_directory, location);
    char normal[kPathSize];
    xsd_normalize_path(path, normal, sizeof normal);
    for (uint32_t i = 0; i < schema->loaded.count; ++i)
        if (std::strcmp(schema->loaded.items[i], normal) == 0) return; // loaded before
    // Recorded before reading, so an unreadable path is not tried again.
    if (!xsd_strings_add(schema, &schema->loaded, normal)) return;

    char read_path[kPathSize];
    // The path is joined again from the unchanged base directory and location; read_path only
    // receives that copy.
    DocumentGuard loaded{
        xsd_load_document(schema, schema->base_directory, location, read_path, sizeof read_path)};
    if (!loaded.doc) return;
    MorvaneElement* root = xsd_document_root(loaded.doc);
    const char* loaded_ns = non_empty(xsd_attribute(root, "targetNamespace"));
    const char* current_ns = non_empty(schema->target_namespace);
    if (xsd_local_name(directive) != "import" && loaded_ns && current_ns &&
        std::strcmp(loaded_ns, current_ns) != 0)
        return;

    char* saved_base = schema->base_directory;
    char* saved_ns = schema->target_namespace;
    char* nested_base = nullptr;
    // A normalised path without '/' keeps the current base. Example: base "." and "a.xsd"
    // normalise to "a.xsd", so the base stays ".".
    if (std::strchr(normal, '/')) {
        nested_base = xsd_base_directory(normal);
        if (!nested_base) {
            schema->out_of_memory = true;
            return;
        }
        schema->base_directory = nested_base;
    }
    char* nested_ns = nullptr;
    // A loaded document without a namespace is built in the current target namespace.
    if (loaded_ns) {
        nested_ns = xsd_copy(schema, loaded_ns);
        if (!nested_ns) {
            schema->base_directory = saved_base;
            heap_free(nested_base);
            return;
        }
        schema->target_namespace = nested_ns;
    }
    // Counts active builds for the kBuildNesting limit.
    ++schema->load_nesting;
    xsd_build_components(schema, root);
    --schema->load_nesting;
    // The saved strings are put back before the nested copies are freed.
    schema->target_namespace = saved_ns;
    schema->base_directory = saved_base;
    heap_free(nested_ns);
    heap_free(nested_base);
}

} // namespace morvane::validate

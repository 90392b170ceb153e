// Canonical XML writer. Namespace declarations are rendered against a stack of what the output
// already binds (keyed by prefix, compared by URI); attributes are sorted by namespace URI and
// local name; text and attribute values use the canonical character references. The tree is
// walked with an explicit stack, and no count of declarations or attributes is limited.
#include "core/output/c14n.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/dom/document.h"
#include "core/text/entities.h"
#include "core/dom/namespaces.h"
#include "core/dom/node_build.h"
#include "core/output/ns_scope.h"
#include "core/output/output_buffer.h"
#include "core/runtime/heap.h"
#include "core/text/entity_refs.h"

namespace morvane {

namespace {

// One UTF-8 character at s, checked against the Char production: its length, or 0 after
// refusing the output for the node (and attribute).
std::size_t checked_char(OutputBuffer* b, const char* s, const char* end, const MorvaneNode* node,
                         const MorvaneAttribute* attribute) {
    // A byte below 0x80 is its own code point with length 1. Only a lead byte of 0x80 or above
    // goes to utf8_decode, which is given `end` as its bound.
    auto c = static_cast<unsigned char>(*s);
    uint32_t cp = c;
    std::size_t len = 1;
    if (c >= 0x80) {
        len = utf8_decode(reinterpret_cast<const unsigned char*>(s),
                          reinterpret_cast<const unsigned char*>(end), &cp);
        // A zero length means the bytes did not decode. The fault then carries the lead byte, not
        // a code point.
        if (!len) {
            output_refuse(b, node, OutputFaultKind::bad_utf8, c, {}, attribute);
            return 0;
        }
    }
    // Reached for control bytes as well as decoded characters. For example, a byte 0x01 in text
    // lands here and is refused, because the Char production allows no C0 control other than tab,
    // LF and CR.
    if (!is_xml_char(cp)) {
        output_refuse(b, node, OutputFaultKind::bad_char, cp, {}, attribute);
        return 0;
    }
    return len;
}

// Bytes from 0x20 to 0x7F are copied as they are once the escaping cases are ruled out. Everything
// below 0x20 or from 0x80 up goes through checked_char.
inline bool plain_byte(char c) noexcept {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80;
}

// Canonical XML 1.0 section 2.3: text escaping.
void put_text(OutputBuffer* b, const MorvaneNode* node, const char* s, std::size_t n) {
    // Each input byte becomes at most five output bytes ("&amp;" or "&#xD;"), and a multi-byte
    // character is copied at its own length, so n * 5 plus the terminator always suffices. For
    // example, "a&b" reserves 16 bytes and uses 8. Empty text, or a failed reservation, writes
    // nothing.
    if (!n || !output_buffer_reserve(b, n * 5 + 1)) return;
    // Writes go straight through d into the reserved space; b->length is set only once the whole
    // string is done.
    char* d = b->text + b->length;
    for (const char* e = s + n; s < e; ++s) {
        switch (*s) {
        case '&':
            std::memcpy(d, "&amp;", 5), d += 5;
            break;
        case '<':
            std::memcpy(d, "&lt;", 4), d += 4;
            break;
        case '>':
            std::memcpy(d, "&gt;", 4), d += 4;
            break;
        // CR becomes a reference so that it is not turned into LF by the line-end normalization of
        // a later parse.
        case '\r':
            std::memcpy(d, "&#xD;", 5), d += 5;
            break;
        // Unlike in attribute values, tab and LF stay literal in text.
        case '\t':
        case '\n':
            *d++ = *s;
            break;
        default: {
            if (plain_byte(*s)) {
                *d++ = *s;
                break;
            }
            std::size_t len = checked_char(b, s, e, node, nullptr);
            // On refusal the function returns before b->length is updated, so the bytes already
            // escaped for this string are not counted.
            if (!len) return;
            std::memcpy(d, s, len);
            d += len;
            // The loop's ++s steps over the last byte. A three-byte character therefore advances s
            // by 2 here and 1 there.
            s += len - 1;
            break;
        }
        }
    }
    *d = 0;
    // The NUL written above falls in the +1 of the reservation and is not counted in the length.
    b->length = static_cast<uint64_t>(d - b->text);
}

// Attribute values and namespace URIs.
void put_attr(OutputBuffer* b, const MorvaneNode* node, const MorvaneAttribute* attribute,
              const char* s, std::size_t n) {
    // "&quot;" is the longest expansion, six bytes, so n * 6 plus the terminator bounds the
    // output. '>' has no case here and is copied as a plain byte.
    if (!n || !output_buffer_reserve(b, n * 6 + 1)) return;
    char* d = b->text + b->length;
    for (const char* e = s + n; s < e; ++s) {
        switch (*s) {
        case '&':
            std::memcpy(d, "&amp;", 5), d += 5;
            break;
        case '<':
            std::memcpy(d, "&lt;", 4), d += 4;
            break;
        case '"':
            std::memcpy(d, "&quot;", 6), d += 6;
            break;
        // Tab, LF and CR are written as references because attribute-value normalization in a
        // parser would turn literal ones into spaces.
        case '\t':
            std::memcpy(d, "&#x9;", 5), d += 5;
            break;
        case '\n':
            std::memcpy(d, "&#xA;", 5), d += 5;
            break;
        case '\r':
            std::memcpy(d, "&#xD;", 5), d += 5;
            break;
        default: {
            if (plain_byte(*s)) {
                *d++ = *s;
                break;
            }
            std::size_t len = checked_char(b, s, e, node, attribute);
            if (!len) return;
            std::memcpy(d, s, len);
            d += len;
            s += len - 1;
            break;
        }
        }
    }
    *d = 0;
    b->length = static_cast<uint64_t>(d - b->text);
}

// Whether the name follows the rule; refuses the output otherwise.
bool name_ok(OutputBuffer* b, std::string_view name, NameRule rule, const MorvaneNode* node,
             const MorvaneAttribute* attribute = nullptr, bool prefix = false) {
    CharCheck c = check_name(name, rule, false);
    if (c.kind == OutputFaultKind::none) return true;
    // For a namespace prefix, only the kind is replaced with bad_prefix; the rest of what
    // check_name reported is passed on.
    if (prefix) c.kind = OutputFaultKind::bad_prefix;
    output_refuse(b, node, c, name, attribute);
    return false;
}

void put_qname(OutputBuffer* b, const MorvaneElement* e) {
    if (element_has_prefix(e)) {
        output_put(b, element_prefix(e));
        output_put_char(b, ':');
    }
    // A null or empty name is written as the literal "element". open_element skips the name check
    // in that case, so the start tag and the end tag both carry it.
    output_put(b, e->name && e->name[0] ? e->name : "element");
}

void put_pi(OutputBuffer* b, const PiNode* p, bool top) {
    // A PI without a target writes nothing; top_written answers false for it too, so no separating
    // newline appears at top level.
    if (!p->target) return;
    const char* d = p->data;
    bool data = d && d[0];
    if (data && top) {
        // Outside the document element a PI's data that is only white space is not written.
        data = false;
        for (const char* s = d; *s && !data; ++s)
            data = !(*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r');
    }
    // When top-level data is only white space, both the check and the output see empty data,
    // giving "<?target?>".
    if (!output_check_pi(b, p, p->target, data ? d : "")) return;
    output_put(b, "<?", 2);
    output_put(b, p->target);
    if (data) {
        output_put_char(b, ' ');
        output_put(b, d);
    }
    output_put(b, "?>", 2);
}

// One attribute prepared for sorting and writing. uri and local are the sort key, qname is what
// gets written, and attribute is kept for its owner and for fault reports.
struct Attr {
    std::string_view uri;
    std::string_view local;
    std::string_view qname;
    std::string_view value;
    const MorvaneAttribute* attribute;
};

// Writes one element subtree. tree_ holds the declarations of the elements currently open,
// rendered_ holds what the written output binds, and frames_ keeps the marks of both so that
// closing an element drops its bindings.
class C14nWriter {
public:
    C14nWriter(OutputBuffer* b, MorvaneElement* apex, bool exclusive,
               const char* const* inclusive_prefixes, bool comments, bool subset)
        : b_(b), apex_(apex), exclusive_(exclusive), comments_(comments), subset_(subset) {
        // Only the exclusive form uses the list. "#default" becomes the empty view for the default
        // namespace, empty strings are dropped, and repeats are kept once. For example, {"a",
        // "#default", "a", ""} gives incl_ = {"a", ""}.
        if (exclusive && inclusive_prefixes) {
            for (const char* const* p = inclusive_prefixes; *p; ++p) {
                std::string_view s(*p);
                if (s == "#default")
                    s = {};
                else if (s.empty())
                    continue;
                if (std::find(incl_.begin(), incl_.end(), s) == incl_.end()) incl_.push_back(s);
            }
        }
    }

    // Expects apex_ to be an element; canonicalize's callers ensure this.
    void run();

private:
    void open_element(MorvaneElement* e);
    const char* tree_binding(std::string_view prefix);
    void consider(std::string_view prefix, Vector<std::pair<std::string_view, const char*>>& out);

    OutputBuffer* b_;
    MorvaneElement* apex_;
    bool exclusive_;
    bool comments_;
    bool subset_; // the apex has ancestors outside the output
    // Each listed prefix appears once; the empty view stands for the default namespace.
    Vector<std::string_view> incl_;
    NsScope tree_;     // declarations of the written elements
    NsScope rendered_; // what the output binds
    // Bindings in scope at the apex's parent, gathered once: a lookup up the ancestors per
    // prefix made an apex under many declarations quadratic.
    HashMap<std::string_view, const char*> outside_;
    bool outside_ready_ = false;
    HashSet<std::string_view> considered_; // prefixes weighed for this element
    // Marks taken before an element pushed its declarations. Closing that element pops both scopes
    // back to these marks.
    struct Frame {
        MorvaneElement* element;
        std::size_t tree_mark;
        std::size_t rendered_mark;
    };
    // Open elements, innermost last. run closes only the element whose frame is at the back.
    Vector<Frame> frames_;
    // attrs_ and decls_ are reused, and each open_element clears them first.
    Vector<Attr> attrs_;
    Vector<std::pair<std::string_view, const char*>> decls_;
};

// The URI the tree binds the prefix to at the element being written ("" when unbound).
const char* C14nWriter::tree_binding(std::string_view prefix) {
    // The xml prefix is bound by definition and never looked up.
    if (prefix == "xml") return kXmlNamespace;
    int32_t i = tree_.find(prefix);
    if (i >= 0) return tree_.at(static_cast<std::size_t>(i)).uri;
    // Built at the first miss only, covering the ancestors of the apex. The apex's own
    // declarations are already in tree_ by then. When the document has no namespace declarations,
    // the map stays empty and every miss answers "".
    if (!outside_ready_) {
        outside_ready_ = true;
        // Nearest ancestor first, and on one element its first declaration of a prefix:
        // emplace keeps what was found first, as namespace_lookup would answer.
        if (apex_->doc && apex_->doc->has_namespace_decls) {
            for (const MorvaneElement* a = apex_->parent; a; a = a->parent) {
                for (const NamespaceDecl& d : element_namespace_decls(a))
                    outside_.emplace(d.prefix ? std::string_view(d.prefix) : std::string_view(),
                                     d.uri ? d.uri : "");
            }
        }
    }
    auto it = outside_.find(prefix);
    // Never returns null: unbound gives "", and a declaration with a null URI was stored as "".
    return it == outside_.end() ? "" : it->second;
}

// Renders the binding of `prefix` when the output does not already bind it to the same URI.
void C14nWriter::consider(std::string_view prefix,
                          Vector<std::pair<std::string_view, const char*>>& out) {
    if (prefix == "xml" || prefix == "xmlns") return;
    // Each prefix is weighed once per element, so a prefix used by both the element and an
    // attribute is rendered once.
    if (!considered_.insert(prefix).second) return;
    const char* uri = tree_binding(prefix);
    // Only the default namespace may be rendered as empty, as xmlns="", which undoes a default the
    // output inherited.
    if (!prefix.empty() && !uri[0]) return; // a prefix cannot be undeclared
    const char* have = rendered_.lookup(prefix);
    // A prefix the output does not bind counts as bound to "". An unbound default against a tree
    // default of "" therefore writes nothing, while a rendered default of "urn:a" against ""
    // writes xmlns="".
    if (!have) have = "";
    if (std::strcmp(have, uri) == 0) return;
    out.emplace_back(prefix, uri);
}

void C14nWriter::open_element(MorvaneElement* e) {
    // The marks are taken before anything is pushed, so a close pops exactly this element's
    // entries.
    Frame f{e, tree_.mark(), rendered_.mark()};
    for (const NamespaceDecl& d : element_namespace_decls(e)) {
        std::string_view p = d.prefix ? std::string_view(d.prefix) : std::string_view();
        if (p == "xml" || p == "xmlns") continue;
        // An index at or past the mark means this element already pushed the prefix; its first
        // declaration wins. A miss returns -1, which is below any mark.
        if (tree_.find(p) >= static_cast<int32_t>(f.tree_mark)) continue;
        tree_.push(p, d.uri ? d.uri : "", false);
    }

    decls_.clear();
    considered_.clear();
    if (!exclusive_) {
        // The output above the apex binds nothing, so every prefix in scope is weighed. consider
        // takes the URI from tree_binding, which answers with the nearest declaration; for
        // example, xmlns:a="urn:x" on a parent is written on the apex.
        if (e == apex_) {
            // The namespace axis of the apex: every binding in scope, nearest first.
            for (const MorvaneElement* a = e; a; a = a->parent) {
                for (const NamespaceDecl& d : element_namespace_decls(a))
                    consider(d.prefix ? std::string_view(d.prefix) : std::string_view(), decls_);
            }
        } else {
            // Below the apex, only prefixes this element declares are weighed; a redeclaration to
            // the URI the output already binds is dropped by consider.
            for (std::size_t i = f.tree_mark; i < tree_.size(); ++i)
                consider(tree_.at(i).prefix, decls_);
        }
    } else {
        // Exclusive XML Canonicalization 1.0 section 3: visibly utilized prefixes, plus the
        // InclusiveNamespaces list handled as in the inclusive form.
        consider(element_prefix_view(e),
                 decls_);
        // Attribute prefixes count as visibly used. An unprefixed attribute is in no namespace, so
        // it never makes the default namespace used.
        for (const MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
            if (const AttributeNamespaceRef* ns = attribute_ns(a);
                ns && ns->prefix && ns->prefix[0])
                consider(ns->prefix, decls_);
        }
        // A listed prefix is weighed only when the tree binds it. The default is always weighed so
        // that xmlns="" can still be written.
        for (std::string_view p : incl_) {
            const char* uri = tree_binding(p);
            if (uri[0] || p.empty()) consider(p, decls_);
        }
    }
    // The default namespace, as the empty prefix, sorts first. considered_ keeps prefixes unique,
    // so the sort has no ties.
    std::sort(decls_.begin(), decls_.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });

    attrs_.clear();
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        std::string_view q = a->name ? a->name : "";
        // xmlns attributes bind nothing in this tree; canonical output carries the bindings.
        if (is_xmlns_attribute_name(q)) continue;
        // Flagged values go through attribute_decode_raw_value before value and value_length are
        // read below.
        if (a->attr_flags & kAttrRawRefs) attribute_decode_raw_value(a);
        std::string_view local = q;
        std::string_view prefix;
        // The split is at the first colon, so "a:b:c" has prefix "a" and local "b:c".
        if (auto c = q.find(':'); c != std::string_view::npos) {
            prefix = q.substr(0, c);
            local = q.substr(c + 1);
        }
        // An unprefixed attribute gets no namespace, never the default. A prefix the tree does not
        // bind also gives "", and such an attribute sorts among the no-namespace ones.
        const char* uri = prefix.empty() ? "" : tree_binding(prefix);
        attrs_.push_back(
            {uri, local, q, a->value ? std::string_view(a->value, a->value_length) : "", a});
    }
    // Inheritance applies only to a subtree cut from a larger tree, and only in the inclusive
    // form.
    if (e == apex_ && subset_ && !exclusive_) {
        // Canonical XML 1.0 section 2.4: the apex of a document subset inherits the xml:*
        // attributes of its ancestors that it does not carry itself.
        for (const MorvaneElement* p = e->parent; p; p = p->parent) {
            for (MorvaneAttribute* a = p->first_attribute; a; a = a->next) {
                if (!a->name || std::strncmp(a->name, "xml:", 4) != 0) continue;
                std::string_view q = a->name;
                bool present = false;
                // Attributes added from nearer ancestors are in attrs_ already, so the nearest
                // xml:* attribute of each name wins.
                for (const Attr& x : attrs_) present = present || x.qname == q;
                if (present) continue;
                if (a->attr_flags & kAttrRawRefs) attribute_decode_raw_value(a);
                attrs_.push_back({kXmlNamespace, q.substr(4), q,
                                  a->value ? std::string_view(a->value, a->value_length) : "",
                                  a});
            }
        }
    }
    // Attributes with no namespace have uri "" and come first. For example, c, a:x (urn:z) and b
    // are written as b, c, a:x.
    std::sort(attrs_.begin(), attrs_.end(), [](const Attr& x, const Attr& y) {
        if (x.uri != y.uri) return x.uri < y.uri;
        return x.local < y.local;
    });
    // Sorted, attributes sharing an expanded name are neighbours; without a URI the whole
    // name counts.
    for (std::size_t i = 1; i < attrs_.size(); ++i) {
        const Attr& x = attrs_[i - 1];
        const Attr& y = attrs_[i];
        // With a URI, two prefixes bound to one URI collide on the local name: p:a and q:a both
        // bound to "u" are refused. Without a URI, the whole qname is compared, so unbound p:a and
        // q:a are both kept.
        if (x.uri == y.uri && (x.uri.empty() ? x.qname == y.qname : x.local == y.local)) {
            // A refusal returns before the start tag and before the frame is pushed, so run writes
            // no end tag for this element.
            output_refuse(b_, e, OutputFaultKind::duplicate_attribute, 0, y.qname, y.attribute);
            return;
        }
    }

    // Names as in the serializer: two NCNames when prefixed, else a Name (a qualified name
    // when the tree declares namespaces).
    const bool namespaces = e->doc && e->doc->has_namespace_decls;
    if (element_has_prefix(e)) {
        // name_length of 0 means the length is taken with strlen.
        if (!name_ok(b_, element_prefix(e), NameRule::ncname, e) ||
            !name_ok(b_, std::string_view(e->name, e->name_length ? e->name_length
                                                                  : std::strlen(e->name)),
                     NameRule::ncname, e))
            return;
    } else if (e->name && e->name[0] &&
               !name_ok(b_, e->name, namespaces ? NameRule::qname : NameRule::name, e)) {
        return;
    }
    output_put_char(b_, '<');
    put_qname(b_, e);
    for (auto& [p, uri] : decls_) {
        // The default namespace has no name to check.
        if (!p.empty() && !name_ok(b_, p, NameRule::ncname, e, nullptr, true)) return;
        // Each declaration is pushed before its text is written, so descendants compare against it
        // in consider.
        rendered_.push(p, uri, true);
        output_put(b_, " xmlns", 6);
        if (!p.empty()) {
            output_put_char(b_, ':');
            output_put(b_, p.data(), p.size());
        }
        output_put(b_, "=\"", 2);
        // The URI is escaped by the attribute-value rules.
        put_attr(b_, e, nullptr, uri, std::strlen(uri));
        output_put_char(b_, '"');
    }
    for (const Attr& a : attrs_) {
        // Attributes without an owner are reported against the element being written.
        const MorvaneNode* owner = a.attribute->owner ? a.attribute->owner : e;
        if (!name_ok(b_, a.qname,
                     namespaces || attribute_ns(a.attribute) ? NameRule::qname : NameRule::name,
                     owner, a.attribute))
            return;
        output_put_char(b_, ' ');
        output_put(b_, a.qname.data(), a.qname.size());
        output_put(b_, "=\"", 2);
        put_attr(b_, owner, a.attribute, a.value.data(), a.value.size());
        output_put_char(b_, '"');
    }
    output_put_char(b_, '>');
    // The frame is pushed only after the start tag is complete.
    frames_.push_back(f);
}

void C14nWriter::run() {
    // Iterative pre-order walk: descend to the first child, then climb to the next sibling,
    // writing end tags on the way up.
    MorvaneNode* n = apex_;
    for (;;) {
        // Checked once per node, so a failed allocation stops the walk at the next step.
        if (b_->out_of_memory) return;
        switch (n->kind) {
        case NodeKind::element: {
            auto* e = static_cast<MorvaneElement*>(n);
            open_element(e);
            // A childless element falls through to the close loop, which writes its end tag
            // immediately.
            if (e->first_child) {
                n = e->first_child;
                continue;
            }
            break;
        }
        case NodeKind::text: {
            auto* t = static_cast<TextNode*>(n);
            if (const char* content = text_content(t)) put_text(b_, t, content, t->length);
            break;
        }
        // CDATA content is written as escaped text, not as a CDATA section.
        case NodeKind::cdata: {
            auto* c = static_cast<TextLeafNode*>(n);
            if (c->text) put_text(b_, c, c->text, c->length);
            break;
        }
        case NodeKind::comment: {
            auto* c = static_cast<TextLeafNode*>(n);
            if (comments_ && c->text &&
                output_check_comment(b_, c, std::string_view(c->text, c->length))) {
                output_put(b_, "<!--", 4);
                output_put(b_, c->text, c->length);
                output_put(b_, "-->", 3);
            }
            break;
        }
        case NodeKind::pi:
            // Inside the document element, PI data is written even when it is only white space.
            put_pi(b_, static_cast<PiNode*>(n), false);
            break;
        default:
            break;
        }
        // Close elements until a next sibling is found.
        for (;;) {
            // A node is closed only when its frame is at the back. An element refused in
            // open_element has none and gets no end tag.
            if (n->kind == NodeKind::element && !frames_.empty() && frames_.back().element == n) {
                Frame f = frames_.back();
                frames_.pop_back();
                output_put(b_, "</", 2);
                put_qname(b_, f.element);
                output_put_char(b_, '>');
                // Bindings of the closed element leave scope for its following siblings.
                tree_.pop_to(f.tree_mark);
                rendered_.pop_to(f.rendered_mark);
            }
            // Reaching the apex on the way up ends the walk, so neither its siblings nor its
            // ancestors are visited.
            if (n == apex_) return;
            if (n->next) {
                n = n->next;
                break;
            }
            // The parent's end tag is written on the next pass of this loop.
            n = n->parent;
        }
    }
}

void write_top(OutputBuffer* b, const MorvaneNode* n, bool comments) {
    if (n->kind == NodeKind::pi) {
        put_pi(b, static_cast<const PiNode*>(n), true);
    } else if (n->kind == NodeKind::comment && comments) {
        auto* c = static_cast<const TextLeafNode*>(n);
        if (c->text && !output_check_comment(b, c, std::string_view(c->text, c->length))) return;
        output_put(b, "<!--", 4);
        if (c->text) output_put(b, c->text, c->length);
        output_put(b, "-->", 3);
    }
}

// Must agree with write_top on which nodes produce output, because canonicalize writes a
// separating newline for each node it accepts.
bool top_written(const MorvaneNode* n, bool comments) {
    if (n->kind == NodeKind::pi) return static_cast<const PiNode*>(n)->target != nullptr;
    return n->kind == NodeKind::comment && comments;
}

char* canonicalize(MorvaneDocument* doc, MorvaneElement* apex, C14nMode mode,
                   const char* const* prefixes, bool comments, OutputFault* fault) noexcept {
    OutputBuffer* b = output_buffer_new(0);
    if (!b) return nullptr;
    try {
        if (doc) {
            // Top-level nodes before the document element are each followed by a newline, and
            // those after it are each preceded by one, so the output neither starts nor ends with
            // one.
            for (const MorvaneNode* n = doc->first_top; n && n != apex; n = n->next) {
                if (!top_written(n, comments)) continue;
                write_top(b, n, comments);
                output_put_char(b, '\n');
            }
        }
        C14nWriter w(b, apex, mode == C14nMode::exclusive, prefixes, comments,
                     !doc && apex->parent != nullptr);
        w.run();
        if (doc) {
            for (const MorvaneNode* n = apex->next; n; n = n->next) {
                if (!top_written(n, comments)) continue;
                output_put_char(b, '\n');
                write_top(b, n, comments);
            }
        }
    } catch (const std::bad_alloc&) {
        b->out_of_memory = 1;
    }
    if (fault) *fault = b->fault;
    return output_buffer_take(b);
}

} // namespace

char* c14n_document(MorvaneDocument* doc, C14nMode mode, const char* const* prefixes,
                    bool with_comments, OutputFault* fault) noexcept {
    // The fault is cleared before any early return, so a caller never reads a stale one.
    if (fault) *fault = {};
    if (!doc || !doc->root) return nullptr;
    return canonicalize(doc, doc->root, mode, prefixes, with_comments, fault);
}

char* c14n_subtree(MorvaneElement* element, C14nMode mode, const char* const* prefixes,
                   bool with_comments, OutputFault* fault) noexcept {
    if (fault) *fault = {};
    // A null pointer or a node of another kind gives NULL without touching the fault beyond the
    // reset.
    if (!element || element->kind != NodeKind::element) return nullptr;
    return canonicalize(nullptr, element, mode, prefixes, with_comments, fault);
}

} // namespace morvane

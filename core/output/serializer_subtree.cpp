// The element subtree writer: start tags with namespace declarations and attributes, text,
// the other node kinds, end tags and the optional layout, for XML, HTML and XHTML output.
// It walks the tree with an explicit stack of frames, so depth is limited only by memory.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/text/entities.h"
#include "core/dom/namespaces.h"
#include "core/dom/node_build.h"
#include "core/output/ns_scope.h"
#include "core/output/serializer.h"
#include "core/runtime/heap.h"

namespace morvane {

namespace {

inline bool is_ws(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool blank_text(const MorvaneNode* n) noexcept {
    auto* t = static_cast<const TextNode*>(n);
    const char* content = text_content(t);
    if (!content) return true;
    for (std::size_t i = 0; i < t->length; ++i)
        if (!is_ws(content[i])) return false;
    return true;
}

inline std::size_t local_name_length(const MorvaneElement* e) noexcept {
    return e->name_length ? e->name_length : std::strlen(e->name);
}

struct Frame {
    MorvaneElement* element;
    std::size_t ns_mark;
    bool mixed;
    bool break_before_end;
    bool cdata_section; // a CDATA-section element: its text children are accumulated
    bool raw_text;      // HTML raw-text element: its text is written unescaped
    bool cdata_pending;
    String cdata; // the accumulation
};

class SubtreeWriter {
public:
    SubtreeWriter(MorvaneElement* root, OutputBuffer* b, int32_t top_level) noexcept
        : root_(root), b_(b), top_level_(top_level != 0) {
        ns_active_ = (root->doc && root->doc->has_namespace_decls) || b->xhtml;
        layout_ = b->indent_width > 0 && (!b->html || b->html_indent);
    }

    void run();

private:
    bool visit_element(MorvaneElement* e);
    void visit_leaf(MorvaneNode* n);
    void close_frame();
    bool next_text_written(const MorvaneElement* e) const noexcept;
    void flush_cdata(Frame& f);

    bool prepare_namespaces(MorvaneElement* e); // true when a declaration will be written
    void need_binding(std::string_view prefix);
    const char* tree_binding(std::string_view prefix);
    const char* outside_binding(std::string_view prefix);
    void write_declarations(const MorvaneElement* element, std::size_t mark);
    bool declared_here(std::string_view prefix, std::size_t mark) const noexcept {
        int32_t i = ns_.find(prefix);
        return i >= static_cast<int32_t>(mark) && ns_.at(static_cast<std::size_t>(i)).write;
    }
    void write_attributes(MorvaneElement* e, std::size_t mark);
    bool attributes_unique(MorvaneElement* e);
    // Whether a name follows the rule; refuses the output (blaming node and attribute) when
    // not. Names already accepted in this call are remembered by address: most are interned,
    // so a document's few distinct names are each checked once.
    bool name_ok(const char* name, std::size_t n, NameRule rule, const MorvaneNode* node,
                 const MorvaneAttribute* attribute = nullptr, bool prefix = false) {
        // Two ways per set: names whose addresses collide do not evict each other.
        NameSlot* set = names_ok_ + 2 * ((reinterpret_cast<uintptr_t>(name) *
                                          0x9E3779B97F4A7C15ull) >>
                                         (64 - kNameSetBits));
        if (set[0].name == name && set[0].length == n && set[0].rule == rule) return true;
        if (set[1].name == name && set[1].length == n && set[1].rule == rule) return true;
        return name_check(set, name, n, rule, node, attribute, prefix);
    }
    struct NameSlot {
        const char* name;
        uint32_t length;
        NameRule rule;
    };
    static constexpr int kNameSetBits = 7;
    bool name_check(NameSlot* set, const char* name, std::size_t n, NameRule rule,
                    const MorvaneNode* node, const MorvaneAttribute* attribute, bool prefix);
    bool element_names_ok(const MorvaneElement* e);
    // "<" or "</", the qualified name and, for an end tag, ">", in one reserve.
    void put_tag(const MorvaneElement* e, bool end) noexcept {
        std::size_t plen = element_has_prefix(e) ? std::strlen(element_prefix(e)) : 0;
        std::size_t nlen = local_name_length(e);
        if (!output_buffer_reserve(b_, plen + nlen + 5)) return;
        char* p = b_->text + b_->length;
        *p++ = '<';
        if (end) *p++ = '/';
        if (plen) {
            p = copy_bytes(p, element_prefix(e), plen);
            *p++ = ':';
        }
        p = copy_bytes(p, e->name, nlen);
        if (end) *p++ = '>';
        *p = 0;
        b_->length = static_cast<uint64_t>(p - b_->text);
        b_->last_newline = 0;
    }
    void end_tag(const MorvaneElement* e) noexcept { put_tag(e, true); }
    bool is_cdata_element(const MorvaneElement* e) const noexcept;
    bool mixed_test(const MorvaneElement* e) const noexcept;
    bool xhtml_head(const MorvaneElement* e) const noexcept;
    void write_single_text(MorvaneElement* e, const TextNode* t, bool top, bool inline_,
                           uint8_t hflags);

    MorvaneElement* root_;
    OutputBuffer* b_;
    bool top_level_;
    bool ns_active_;
    bool layout_;
    Vector<Frame> frames_;
    NsScope ns_;
    // Bindings in scope at the subtree's parent, gathered once on first use: looking each
    // prefix up the ancestors made many siblings using outside prefixes quadratic.
    HashMap<std::string_view, const char*> outside_;
    bool outside_ready_ = false;
    NameSlot names_ok_[2 << kNameSetBits] = {};
};

// The name is remembered once it passed; names of 4 GB and more are checked every time.
[[gnu::noinline]] bool SubtreeWriter::name_check(NameSlot* set, const char* name, std::size_t n,
                                                 NameRule rule, const MorvaneNode* node,
                                                 const MorvaneAttribute* attribute, bool prefix) {
    CharCheck c = check_name(std::string_view(name, n), rule, b_->max_char);
    if (c.kind != OutputFaultKind::none) {
        if (prefix && c.kind != OutputFaultKind::not_latin1 && c.kind != OutputFaultKind::not_ascii)
            c.kind = OutputFaultKind::bad_prefix;
        output_refuse(b_, node, c, std::string_view(name, n), attribute);
        return false;
    }
    if (n <= UINT32_MAX) {
        set[1] = set[0];
        set[0] = {name, static_cast<uint32_t>(n), rule};
    }
    return true;
}

// Element names: in XML a prefixed name is two NCNames and an unprefixed one a Name (a
// qualified name when the tree declares namespaces); in HTML neither may hold a delimiter of
// HTML markup, and the name starts with a letter so that "<" opens a tag.
bool SubtreeWriter::element_names_ok(const MorvaneElement* e) {
    const bool xml = output_is_xml(b_);
    const std::size_t nlen = local_name_length(e);
    const bool prefixed = element_has_prefix(e);
    if (!xml) {
        const char* first = prefixed ? element_prefix(e) : e->name;
        char c = first[0];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            output_refuse(b_, e, OutputFaultKind::bad_html_name, 0, first);
            return false;
        }
        return (!prefixed || name_ok(first, std::strlen(first), NameRule::html, e)) &&
               name_ok(e->name, nlen, NameRule::html, e);
    }
    if (prefixed)
        return name_ok(element_prefix(e), std::strlen(element_prefix(e)), NameRule::ncname, e) &&
               name_ok(e->name, nlen, NameRule::ncname, e);
    return name_ok(e->name, nlen, ns_active_ ? NameRule::qname : NameRule::name, e);
}

bool SubtreeWriter::is_cdata_element(const MorvaneElement* e) const noexcept {
    if (b_->cdata_element_count == 0 || !b_->cdata_elements) return false;
    // Compared piecewise against prefix ":" name, whatever their length.
    std::string_view prefix = element_prefix_view(e);
    std::string_view name(e->name, local_name_length(e));
    for (uint64_t i = 0; i < b_->cdata_element_count; ++i) {
        const char* c = b_->cdata_elements[i];
        if (!c) continue;
        std::string_view q(c);
        if (prefix.empty()) {
            if (q == name) return true;
        } else if (q.size() == prefix.size() + 1 + name.size() &&
                   q.substr(0, prefix.size()) == prefix && q[prefix.size()] == ':' &&
                   q.substr(prefix.size() + 1) == name) {
            return true;
        }
    }
    return false;
}

bool SubtreeWriter::mixed_test(const MorvaneElement* e) const noexcept {
    for (const MorvaneNode* c = e->first_child; c; c = c->next) {
        if (c->kind == NodeKind::cdata) return true;
        if (c->kind == NodeKind::text && (b_->text_makes_mixed || !blank_text(c))) return true;
    }
    return false;
}

bool SubtreeWriter::xhtml_head(const MorvaneElement* e) const noexcept {
    if (!b_->xhtml || b_->xhtml == 3 || e == root_ || e->parent != root_) return false;
    if ((element_has_prefix(e)) || std::strcmp(e->name, "head") != 0) return false;
    if ((element_has_prefix(root_)) || std::strcmp(root_->name, "html") != 0) return false;
    if (b_->xhtml == 2) {
        const char* uri = element_namespace_uri(const_cast<MorvaneElement*>(root_));
        if (!uri || std::strcmp(uri, kXhtmlNamespace) != 0) return false;
    }
    return head_lacks_content_type_meta(e) == 1;
}

const char* SubtreeWriter::outside_binding(std::string_view prefix) {
    if (!outside_ready_) {
        outside_ready_ = true;
        // Nearest ancestor first, and on one element its first declaration of a prefix:
        // emplace keeps what was found first, as namespace_lookup would answer.
        if (root_->doc && root_->doc->has_namespace_decls) {
            for (const MorvaneElement* a = root_->parent; a; a = a->parent) {
                for (const NamespaceDecl& d : element_namespace_decls(a))
                    outside_.emplace(d.prefix ? std::string_view(d.prefix) : std::string_view(),
                                     d.uri && d.uri[0] ? d.uri : nullptr);
            }
        }
    }
    if (prefix == "xml") return kXmlNamespace;
    auto it = outside_.find(prefix);
    return it == outside_.end() ? nullptr : it->second;
}

// The URI the tree binds the prefix to at the element being opened: every declaration inside
// the subtree is on the scope stack, the rest comes from the ancestors outside it.
const char* SubtreeWriter::tree_binding(std::string_view prefix) {
    int32_t i = ns_.find(prefix);
    if (i >= 0) return ns_.at(static_cast<std::size_t>(i)).uri;
    return outside_binding(prefix);
}

// Makes sure the output binds the prefix as the tree does: a binding the subtree takes from
// outside is declared where it is first used, so the output is namespace-well-formed.
void SubtreeWriter::need_binding(std::string_view prefix) {
    if (prefix == "xml" || prefix == "xmlns") return;
    if (ns_.find(prefix) >= 0) return;
    const char* uri = outside_binding(prefix);
    if (uri && uri[0]) ns_.push(prefix, uri, true);
}

bool SubtreeWriter::prepare_namespaces(MorvaneElement* e) {
    if (!ns_active_) return false;
    std::size_t mark = ns_.mark();
    bool own = false;
    for (const NamespaceDecl& d : element_namespace_decls(e)) {
        std::string_view p = d.prefix ? std::string_view(d.prefix) : std::string_view();
        if (p == "xmlns") continue;
        if (ns_.find(p) >= static_cast<int32_t>(mark)) continue; // only the first counts
        const char* uri = d.uri ? d.uri : "";
        if (p == "xml") {
            // Binding xml to anything else is not namespace-well-formed; the right binding
            // is implicit and written only when the tree has it.
            if (std::strcmp(uri, kXmlNamespace) == 0) {
                ns_.push(p, uri, true);
                own = true;
            }
            continue;
        }
        // XML 1.0 namespaces cannot undeclare a prefix: the binding is dropped silently.
        bool write = p.empty() || uri[0];
        ns_.push(p, uri, write);
        own = true;
    }
    bool has_prefix = element_has_prefix(e);
    if (b_->xhtml == 1 && !has_prefix && !own && std::strcmp(e->name, "html") == 0) {
        const char* uri = tree_binding("");
        if (!uri || !uri[0]) ns_.push("", kXhtmlNamespace, true);
    }
    if (!has_prefix && !own) {
        // svg and math elements of an HTML tree carry their namespace without a declaration:
        // the output declares it, and declares the surrounding one again on the HTML elements
        // inside them, so the text reads back with every element in its namespace.
        const int32_t top = ns_.find("");
        if (e->element_flags & kElementOwnNamespace) {
            const char* uri = e->extension->namespace_uri_cache;
            if (top < 0 || std::strcmp(ns_.at(static_cast<std::size_t>(top)).uri, uri) != 0)
                ns_.push("", uri, true, true);
        } else if (top >= 0 && ns_.at(static_cast<std::size_t>(top)).made) {
            ns_.push("", b_->xhtml == 1 ? kXhtmlNamespace : "", true, true);
        }
    }
    need_binding(has_prefix ? std::string_view(element_prefix(e)) : std::string_view());
    for (const MorvaneAttribute* a = e->first_attribute; a; a = a->next)
        if (const AttributeNamespaceRef* ns = attribute_ns(a); ns && ns->prefix && ns->prefix[0])
            need_binding(ns->prefix);
    for (std::size_t i = mark; i < ns_.size(); ++i)
        if (ns_.at(i).write) return true;
    return false;
}

void SubtreeWriter::write_declarations(const MorvaneElement* element, std::size_t mark) {
    for (std::size_t i = mark; i < ns_.size(); ++i) {
        const NsScope::Entry& d = ns_.at(i);
        if (!d.write) continue;
        if (!d.prefix.empty() &&
            !name_ok(d.prefix.data(), d.prefix.size(),
                     output_is_xml(b_) ? NameRule::ncname : NameRule::html, element, nullptr,
                     true))
            return;
        std::size_t ulen = std::strlen(d.uri);
        if (!output_buffer_reserve(b_, d.prefix.size() + ulen * 6 + 12)) return;
        char* p = b_->text + b_->length;
        std::memcpy(p, " xmlns", 6);
        p += 6;
        if (!d.prefix.empty()) {
            *p++ = ':';
            std::memcpy(p, d.prefix.data(), d.prefix.size());
            p += d.prefix.size();
        }
        *p++ = '=';
        *p++ = '"';
        CharCheck bad{};
        p = escape_ns_uri_into(p, d.uri, ulen, &bad);
        if (!p) {
            output_refuse(b_, element, bad);
            return;
        }
        *p++ = '"';
        *p = 0;
        b_->length = static_cast<uint64_t>(p - b_->text);
        b_->last_newline = 0;
    }
}

// Namespaces in XML 1.0 section 6.3: no two attributes of a tag share an expanded name (the
// lenient parser and the DOM let such trees through). A prefixed name is compared by its URI
// and local part, any other by the whole name.
[[gnu::noinline]] bool SubtreeWriter::attributes_unique(MorvaneElement* e) {
    struct Key {
        std::string_view uri; // empty: compared by the whole name
        std::string_view name;
        const MorvaneAttribute* attribute;
        bool operator<(const Key& o) const noexcept {
            return uri != o.uri ? uri < o.uri : name < o.name;
        }
        bool operator==(const Key& o) const noexcept { return uri == o.uri && name == o.name; }
    };
    auto key_of = [&](const MorvaneAttribute* a) -> Key {
        std::string_view name = a->name ? std::string_view(a->name, a->name_length ? a->name_length
                                                                            : std::strlen(a->name))
                                        : std::string_view();
        std::size_t colon = name.find(':');
        const char* uri = nullptr;
        if (colon != std::string_view::npos && colon > 0 && !is_xmlns_attribute_name(name))
            uri = name.substr(0, colon) == "xml" ? kXmlNamespace
                                                 : tree_binding(name.substr(0, colon));
        if (uri && uri[0]) return {uri, name.substr(colon + 1), a};
        return {{}, name, a};
    };
    auto refuse = [&](const MorvaneAttribute* a) {
        output_refuse(b_, e, OutputFaultKind::duplicate_attribute, 0, a->name ? a->name : "", a);
        return false;
    };
    // Most elements have a few attributes: compared pairwise, without allocating; without
    // prefixes by their names alone.
    constexpr uint32_t kFew = 8;
    if (e->attribute_count <= kFew) {
        bool prefixed = false;
        for (const MorvaneAttribute* a = e->first_attribute; a; a = a->next)
            prefixed = prefixed || attribute_ns(a) || !a->name || !a->name_length;
        if (!prefixed) {
            for (const MorvaneAttribute* a = e->first_attribute->next; a; a = a->next)
                for (const MorvaneAttribute* x = e->first_attribute; x != a; x = x->next)
                    if (x->name_length == a->name_length &&
                        (x->name == a->name ||
                         std::memcmp(x->name, a->name, a->name_length) == 0))
                        return refuse(a);
            return true;
        }
        Key keys[kFew];
        std::size_t n = 0;
        for (MorvaneAttribute* a = e->first_attribute; a && n < kFew; a = a->next) {
            keys[n] = key_of(a);
            for (std::size_t i = 0; i < n; ++i)
                if (keys[i] == keys[n]) return refuse(a);
            ++n;
        }
        return true;
    }
    Vector<Key> keys;
    keys.reserve(e->attribute_count);
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) keys.push_back(key_of(a));
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 1; i < keys.size(); ++i)
        if (keys[i] == keys[i - 1]) return refuse(keys[i].attribute);
    return true;
}

void SubtreeWriter::write_attributes(MorvaneElement* e, std::size_t mark) {
    if (e->attribute_count > 1 && !b_->html) {
        // Two plain attributes with names of different lengths, the common case, need no call.
        const MorvaneAttribute* x = e->first_attribute;
        const MorvaneAttribute* y = x ? x->next : nullptr;
        bool distinct = e->attribute_count == 2 && y && !attribute_ns(x) && !attribute_ns(y) &&
                        x->name_length && y->name_length && x->name_length != y->name_length;
        if (!distinct && !attributes_unique(e)) return;
    }
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        if (a->attr_flags & kAttrRawRefs) attribute_decode_raw_value(a);
        const char* name = a->name ? a->name : "";
        std::size_t nlen = a->name ? (a->name_length ? a->name_length : std::strlen(name)) : 0;
        if (is_xmlns_attribute_name(std::string_view(name, nlen))) {
            std::string_view declared =
                nlen == 5 ? std::string_view() : std::string_view(name + 6, nlen - 6);
            if (declared_here(declared, mark))
                continue; // the same prefix twice on one tag would not be well-formed
            // A plain attribute binds nothing in the tree, but a parser reads it as a
            // declaration: written, it must not change a binding the tree has (the default
            // namespace is always bound, if only to none).
            const char* bound = tree_binding(declared);
            if ((declared.empty() || (bound && bound[0])) &&
                std::strcmp(bound ? bound : "", a->value ? a->value : "") != 0) {
                output_refuse(b_, e, OutputFaultKind::xmlns_attribute, 0, {name, nlen}, a);
                return;
            }
        }
        const char* prefix = nullptr;
        std::size_t plen = 0;
        const AttributeNamespaceRef* ns = attribute_ns(a);
        if (ns && ns->prefix && ns->prefix[0]) {
            plen = std::strlen(ns->prefix);
            if (!(nlen > plen && std::memcmp(name, ns->prefix, plen) == 0 && name[plen] == ':'))
                prefix = ns->prefix;
        }
        if (b_->html) {
            if (!name_ok(name, nlen, NameRule::html, e, a)) return;
        } else if (prefix) {
            if (!name_ok(prefix, plen, NameRule::ncname, e, a) ||
                !name_ok(name, nlen, NameRule::ncname, e, a))
                return;
        } else if (!name_ok(name, nlen, ns_active_ || ns ? NameRule::qname : NameRule::name, e,
                            a)) {
            return;
        }
        const char* value = a->value ? a->value : "";
        std::size_t vlen = a->value ? a->value_length : 0;
        bool url = false;
        if (b_->html) {
            const char* local = name;
            if (const char* colon = std::strchr(name, ':')) local = colon + 1;
            url = std::strcmp(local, "href") == 0 || std::strcmp(local, "name") == 0 ||
                  std::strcmp(local, "src") == 0;
        }
        if (!output_buffer_reserve(b_, (prefix ? plen + 1 : 0) + nlen + vlen * 6 + 5)) return;
        char* p = b_->text + b_->length;
        *p++ = ' ';
        if (prefix) {
            p = copy_bytes(p, prefix, plen);
            *p++ = ':';
        }
        p = copy_bytes(p, name, nlen);
        *p++ = '=';
        *p++ = '"';
        CharCheck bad{};
        p = escape_attribute_into(p, value, vlen, b_->html != 0, url, &bad);
        if (!p) {
            output_refuse(b_, e, bad, {}, a);
            return;
        }
        *p++ = '"';
        *p = 0;
        b_->length = static_cast<uint64_t>(p - b_->text);
        b_->last_newline = 0;
    }
}

void SubtreeWriter::flush_cdata(Frame& f) {
    if (!f.cdata_pending) return;
    write_cdata_sections(b_, nullptr, f.cdata.data(), f.cdata.size()); // checked when gathered
    f.cdata_pending = false;
    f.cdata.clear();
}

void SubtreeWriter::write_single_text(MorvaneElement* e, const TextNode* t, bool top, bool inline_,
                                      uint8_t hflags) {
    bool layout_here = layout_ && !top && !inline_;
    bool line_feed = layout_here || (b_->html && !top && html_block_rule(e, hflags));
    const char* content = text_content(t);
    std::size_t len = content ? t->length : 0;
    bool raw = (t->state & kStateNoEscape) != 0;
    std::size_t plen = element_has_prefix(e) ? std::strlen(element_prefix(e)) + 1 : 0;
    std::size_t qlen = plen + local_name_length(e);
    uint64_t indent = layout_here ? output_indent_bytes(b_, b_->depth) : 0;
    constexpr std::size_t kInlineMax = 1u << 20; // past this, escape in bounded chunks
    if (len > kInlineMax) {
        if (layout_here) output_write_indent(b_);
        put_tag(e, false);
        output_put_char(b_, '>');
        if (raw)
            output_put(b_, content, len);
        else
            output_put_escaped_text(b_, t, content, len);
        end_tag(e);
        if (line_feed) output_put_char(b_, '\n');
        return;
    }
    if (!output_buffer_reserve(b_, indent + 2 * qlen + 5 + (raw ? len : len * 5) + 2)) return;
    if (indent) output_write_indent(b_);
    char* p = b_->text + b_->length;
    auto qname = [&] {
        if (plen) {
            p = copy_bytes(p, element_prefix(e), plen - 1);
            *p++ = ':';
        }
        p = copy_bytes(p, e->name, qlen - plen);
    };
    *p++ = '<';
    qname();
    *p++ = '>';
    if (len) {
        if (raw) {
            std::memcpy(p, content, len);
            p += len;
        } else {
            CharCheck bad{};
            p = escape_text_into(p, content, len, output_is_xml(b_), &bad);
            if (!p) {
                b_->text[b_->length] = 0;
                output_refuse(b_, t, bad);
                return;
            }
        }
    }
    *p++ = '<';
    *p++ = '/';
    qname();
    *p++ = '>';
    b_->last_newline = 0;
    if (line_feed) {
        *p++ = '\n';
        b_->last_newline = 1;
    }
    *p = 0;
    b_->length = static_cast<uint64_t>(p - b_->text);
}

// Writes an element; true when a frame was pushed and the walk continues with its children.
bool SubtreeWriter::visit_element(MorvaneElement* e) {
    Frame* parent = frames_.empty() ? nullptr : &frames_.back();
    if (parent) flush_cdata(*parent);
    if (!e->name || !e->name[0]) return false;
    if (!element_names_ok(e)) return false;
    const bool top = e == root_ && top_level_;
    const bool inline_ = e != root_ && parent && parent->mixed;
    const uint8_t hflags = b_->html ? html_element_flags(e) : 0;
    const bool raw_text = (hflags & kHtmlRawText) != 0;
    const bool head_meta = xhtml_head(e);
    const int32_t iw = b_->indent_width;
    const std::size_t mark = ns_.mark();
    const bool declares = prepare_namespaces(e);
    MorvaneNode* first = e->first_child;
    const bool only_text = first && !first->next && first->kind == NodeKind::text;

    // Single-text form: one reserve for the whole element.
    if (!head_meta && !b_->text_indent && !e->first_attribute && !declares && !raw_text &&
        only_text) {
        auto* t = static_cast<const TextNode*>(first);
        if (b_->cdata_element_count == 0 || (t->state & kStateNoEscape) || !is_cdata_element(e)) {
            write_single_text(e, t, top, inline_, hflags);
        } else {
            put_tag(e, false);
            output_put_char(b_, '>');
            write_cdata_wrapped_text(b_, t, text_content(t));
            end_tag(e);
        }
        ns_.pop_to(mark);
        return false;
    }

    // Start tag.
    if (iw > 0 && !top && !inline_) output_write_indent(b_);
    put_tag(e, false);
    write_declarations(e, mark);
    write_attributes(e, mark);

    if (!first) {
        // Empty form.
        if (head_meta) {
            output_put_char(b_, '>');
            if (iw > 0) {
                output_put_char(b_, '\n');
                b_->last_newline = 1;
                output_write_indent_at(b_, b_->depth + 1);
            }
            write_content_type_meta(b_);
            output_conditional_break(b_);
            end_tag(e);
            if (!top && iw > 0 && !inline_) output_conditional_break(b_);
        } else if (b_->xhtml) {
            const char* uri = ns_active_ ? tree_binding(element_prefix_view(e)) : nullptr;
            bool in_xhtml = !uri || !uri[0] || std::strcmp(uri, kXhtmlNamespace) == 0;
            const bool empty = xhtml_empty_element(e->name) ||
                               (b_->xhtml >= 2 && (html_element_flags(e) & kHtmlVoid));
            if (!(element_has_prefix(e)) && in_xhtml && empty)
                output_put(b_, " />", 3);
            else {
                output_put_char(b_, '>');
                end_tag(e);
            }
            if (!top && iw > 0 && !inline_) output_conditional_break(b_);
        } else if (b_->html) {
            if (hflags & kHtmlVoid)
                output_put_char(b_, '>');
            else {
                output_put_char(b_, '>');
                end_tag(e);
            }
            if (!top && iw > 0 && html_block_rule(e, hflags)) output_conditional_break(b_);
        } else {
            if (b_->expand_empty) {
                output_put_char(b_, '>');
                end_tag(e);
            } else {
                output_put(b_, "/>", 2);
            }
            if (!top && iw > 0 && !inline_) output_conditional_break(b_);
        }
        ns_.pop_to(mark);
        return false;
    }

    if (!head_meta && !b_->text_indent && only_text) {
        // The only child is text, but the element has attributes or declarations, or is an
        // HTML raw-text element.
        auto* t = static_cast<const TextNode*>(first);
        output_put_char(b_, '>');
        if (is_cdata_element(e) && !(t->state & kStateNoEscape)) {
            write_cdata_wrapped_text(b_, t, text_content(t));
            end_tag(e);
        } else if (raw_text) {
            if (const char* content = text_content(t)) output_put(b_, content, t->length);
            end_tag(e);
        } else {
            write_text_node(t, b_);
            end_tag(e);
            if (b_->html) {
                if (iw > 0 && html_block_rule(e, hflags)) output_conditional_break(b_);
            } else if (iw > 0 && !top && !inline_) {
                output_conditional_break(b_);
            }
        }
        ns_.pop_to(mark);
        return false;
    }

    // Push a frame for the content.
    output_put_char(b_, '>');
    Frame f{};
    f.element = e;
    f.ns_mark = mark;
    f.cdata_section = is_cdata_element(e);
    f.raw_text = raw_text;
    const bool parent_mixed = parent ? parent->mixed : false;
    if (b_->html) {
        const bool block = (hflags & kHtmlBlock) && !html_p_name(e->name);
        const bool structured = block && first->kind != NodeKind::text && first->next;
        if (!b_->html_indent) {
            if (structured) output_conditional_break(b_);
            f.mixed = true;
        } else if (structured || html_nested_block(e, hflags)) {
            f.mixed = mixed_test(e) ? true : parent_mixed;
            output_conditional_break(b_);
        } else {
            f.mixed = true;
        }
        if (block && first->next && element_last_child(e)->kind != NodeKind::text)
            f.break_before_end = true;
        else
            f.break_before_end = b_->html_indent && html_nested_block(e, hflags);
    } else {
        if (iw <= 0 || b_->text_indent)
            f.mixed = parent_mixed;
        else
            f.mixed = mixed_test(e) || parent_mixed;
        if (iw > 0 && !f.mixed) output_conditional_break(b_);
    }
    if (head_meta) {
        if (iw <= 0 || f.mixed) {
            write_content_type_meta(b_);
        } else {
            output_write_indent_at(b_, b_->depth + 1);
            write_content_type_meta(b_);
            output_conditional_break(b_);
        }
    }
    frames_.push_back(std::move(f));
    ++b_->depth;
    return true;
}

void SubtreeWriter::visit_leaf(MorvaneNode* n) {
    Frame& p = frames_.back();
    const int32_t iw = b_->indent_width;
    const bool is_text = n->kind == NodeKind::text;
    if (is_text && !layout_ && !b_->text_indent && !p.cdata_section && !p.raw_text &&
        !(n->state & kStateNoEscape)) {
        // The common case: escaped text with nothing around it.
        auto* t = static_cast<const TextNode*>(n);
        flush_cdata(p);
        const char* content = text_content(t);
        if (content && t->length) output_put_escaped_text(b_, t, content, t->length);
        return;
    }
    if (is_text && layout_ && !p.mixed && blank_text(n)) return;
    const bool text_line = is_text && b_->text_indent && iw > 0 && !blank_text(n);
    if (text_line) {
        output_conditional_break(b_);
        output_write_indent(b_);
    }
    const bool no_escape = is_text && (n->state & kStateNoEscape);
    if (no_escape || (!is_text && n->kind != NodeKind::cdata)) {
        flush_cdata(p);
        bool markup = n->kind == NodeKind::comment || n->kind == NodeKind::pi;
        if (markup && iw > 0 && !p.mixed && layout_) {
            output_write_indent(b_);
            write_node(n, b_);
            output_conditional_break(b_);
        } else {
            write_node(n, b_);
        }
        if (text_line) output_conditional_break(b_);
        return;
    }
    const char* text;
    std::size_t len;
    if (is_text) {
        auto* t = static_cast<const TextNode*>(n);
        text = text_content(t);
        len = text ? t->length : 0;
    } else {
        auto* c = static_cast<const TextLeafNode*>(n);
        text = c->text;
        len = c->text ? c->length : 0;
    }
    if (p.cdata_section) {
        if (len && output_is_xml(b_)) {
            CharCheck c = check_chars(text, len, false);
            if (c.kind != OutputFaultKind::none) {
                output_refuse(b_, n, c);
                return;
            }
        }
        if (len) {
            p.cdata.append(text, len);
            p.cdata_pending = true;
        }
        return;
    }
    flush_cdata(p);
    if (b_->html && p.raw_text) {
        if (len) output_put(b_, text, len);
    } else {
        write_node(n, b_);
    }
    if (text_line) output_conditional_break(b_);
}

// Whether the sibling after `e` is text that will be written: white-space text among the
// children of an element laid out one child per line gives way to the indentation.
bool SubtreeWriter::next_text_written(const MorvaneElement* e) const noexcept {
    const MorvaneNode* n = e->next;
    if (!n || n->kind != NodeKind::text) return false;
    if (e == root_ || frames_.size() < 2) return true; // the subtree's siblings are not written
    return !(layout_ && !frames_[frames_.size() - 2].mixed && blank_text(n));
}

void SubtreeWriter::close_frame() {
    Frame& f = frames_.back();
    MorvaneElement* e = f.element;
    --b_->depth;
    flush_cdata(f);
    const int32_t iw = b_->indent_width;
    if (b_->html) {
        if (f.break_before_end) {
            if (b_->html_indent) {
                bool ends_line = b_->length > 0 && b_->text[b_->length - 1] == '\n';
                if (!(ends_line || iw <= 0 || (b_->text_indent && b_->last_newline))) {
                    output_put_char(b_, '\n');
                    b_->last_newline = 1;
                }
                output_write_indent(b_);
            } else {
                output_conditional_break(b_);
            }
        }
    } else if (iw > 0 && !f.mixed) {
        output_write_indent(b_);
    }
    end_tag(e);
    if (iw > 0 && !(e == root_ && top_level_)) {
        if (b_->html) {
            if (html_block_rule(e, html_element_flags(e))) output_conditional_break(b_);
        } else if (!next_text_written(e)) {
            output_conditional_break(b_);
        }
    }
    ns_.pop_to(f.ns_mark);
    frames_.pop_back();
}

void SubtreeWriter::run() {
    MorvaneNode* n = root_;
    for (;;) {
        if (b_->out_of_memory) return;
        bool pushed = false;
        if (n->kind == NodeKind::element)
            pushed = visit_element(static_cast<MorvaneElement*>(n));
        else
            visit_leaf(n);
        if (pushed) {
            n = static_cast<MorvaneElement*>(n)->first_child;
            continue;
        }
        for (;;) {
            if (n == root_ || b_->out_of_memory) return;
            if (n->next) {
                n = n->next;
                break;
            }
            n = frames_.back().element;
            close_frame();
        }
    }
}

} // namespace

void serializer_write_subtree(MorvaneElement* element, OutputBuffer* b,
                              int32_t top_level) noexcept {
    if (!element || !b || !element->name || !element->name[0]) return;
    // Indentation goes into the content: anything but white space there would change it, or
    // break the markup.
    if (b->indent_width > 0 && b->indent_string && !is_white_space(b->indent_string)) {
        output_refuse(b, nullptr, OutputFaultKind::indent_string);
        return;
    }
    int32_t depth = b->depth;
    try {
        SubtreeWriter w(element, b, top_level);
        w.run();
    } catch (const std::bad_alloc&) {
        b->out_of_memory = 1;
    }
    if (b->out_of_memory) b->depth = depth;
}

} // namespace morvane

// The tree parser's token handlers: start tags with attributes and namespace declarations,
// character data, comments, CDATA sections, processing instructions with the XML declaration,
// and the DOCTYPE (its internal subset is read into the DTD in tree_parser_entities.cpp).
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/text/entities.h"
#include "core/text/entity_refs.h"
#include "core/dom/prolog.h"
#include "core/dom/raw_attributes.h"
#include "parse/xml/tree_parser_internal.h"
#include "core/runtime/heap.h"
#include "core/text/scan.h"

namespace morvane::parse {

namespace {

// CR LF and lone CR become LF (XML 1.0 section 2.11), copied into `out` (n bytes suffice);
// returns the new length.
std::size_t copy_newlines_normalized(const char* s, std::size_t n, char* out) noexcept {
    std::size_t w = 0;
    for (std::size_t r = 0; r < n; ++r) {
        char c = s[r];
        if (c == '\r') {
            if (r + 1 < n && s[r + 1] == '\n') ++r;
            c = '\n';
        }
        out[w++] = c;
    }
    return w;
}

// Attribute-value normalization (XML 1.0 section 3.3.3): TAB, LF, CR and CR LF become one space.
std::size_t normalize_attribute_space(const char* s, std::size_t n, char* out) noexcept {
    std::size_t w = 0;
    for (std::size_t r = 0; r < n; ++r) {
        char c = s[r];
        if (c == '\r' && r + 1 < n && s[r + 1] == '\n') ++r;
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        out[w++] = c;
    }
    return w;
}

// A character reference "&#...;" at s (n bytes available): its length and code point
// (saturated above 0x10FFFF), or 0 when it is not one.
std::size_t parse_char_ref(const char* s, std::size_t n, uint32_t* cp) noexcept {
    if (n < 4 || s[0] != '&' || s[1] != '#') return 0;
    std::size_t i = 2;
    bool hex = s[i] == 'x';
    if (hex) ++i;
    std::size_t digits_start = i;
    uint32_t v = 0;
    for (; i < n; ++i) {
        char c = s[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        v = v > 0x10FFFF ? 0x110000 : v * (hex ? 16 : 10) + d;
    }
    if (i == digits_start || i >= n || s[i] != ';') return 0;
    *cp = v > 0x10FFFF ? 0x110000 : v;
    return i + 1;
}

// A named reference "&name;" at s: the name's length, 0 when it is not one.
std::size_t parse_entity_ref(const char* s, std::size_t n, std::size_t max_name) noexcept {
    if (n < 3 || s[0] != '&' || !is_name_start(s[1])) return 0;
    std::size_t i = 2;
    while (i < n && i - 1 <= max_name && is_name_byte(s[i])) ++i;
    if (i >= n || s[i] != ';' || i - 1 > max_name) return 0;
    return i - 1;
}

} // namespace

// ---- References and the expansion budget -------------------------------------------------

DeclaredEntity* TreeParser::entity_size(std::string_view name) {
    auto it = entities.find(name);
    if (it == entities.end()) return nullptr;
    const uint64_t cap = expansion_budget + 1;
    struct Frame {
        DeclaredEntity* entity;
        std::size_t pos;
        uint64_t acc;
    };
    // what an entity reaches by itself, before its references are followed
    auto own_reach = [](DeclaredEntity* e) {
        e->reaches = e->unparsed                                      ? kReachesUnparsed
                     : e->external                                    ? kReachesExternal
                     : e->literal.find('<') != std::string_view::npos ? kReachesLt
                                                                      : 0;
        for (std::string_view& v : e->via) v = {};
    };
    // adds what a reference named `via` reaches to `parent`; the first way to each stays
    auto reach = [](DeclaredEntity* parent, uint8_t bits, std::string_view via) {
        for (int k = 0; k < 4; ++k) {
            const uint8_t bit = static_cast<uint8_t>(1u << k);
            if ((bits & bit) && !(parent->reaches & bit)) {
                parent->reaches |= bit;
                parent->via[k] = via;
            }
        }
    };
    DeclaredEntity* first = &it->second;
    if (first->state != 2) {
        Vector<Frame> frames;
        frames.push_back({first, 0, 0});
        first->state = 1;
        own_reach(first);
        while (!frames.empty()) {
            std::size_t fi = frames.size() - 1;
            DeclaredEntity* e = frames[fi].entity;
            std::string_view lit = e->external ? std::string_view() : e->literal;
            std::size_t pos = frames[fi].pos;
            uint64_t acc = frames[fi].acc;
            bool pushed = false;
            while (pos < lit.size()) {
                std::size_t amp = lit.find_first_of("&<", pos);
                if (amp == std::string_view::npos) {
                    acc += lit.size() - pos;
                    pos = lit.size();
                    break;
                }
                if (lit[amp] == '<') {
                    // an '&' in a CDATA section, comment or PI of the text is no reference
                    std::size_t close = amp + 1;
                    if (lit.substr(amp).starts_with("<![CDATA["))
                        close = lit.find("]]>", amp);
                    else if (lit.substr(amp).starts_with("<!--"))
                        close = lit.find("-->", amp);
                    else if (lit.substr(amp).starts_with("<?"))
                        close = lit.find("?>", amp);
                    if (close == std::string_view::npos) close = lit.size();
                    acc += close - pos;
                    pos = close;
                    continue;
                }
                acc += amp - pos;
                std::size_t len = parse_entity_ref(lit.data() + amp, lit.size() - amp, 1024);
                if (!len) {
                    acc += 1;
                    pos = amp + 1;
                    continue;
                }
                std::string_view child_name = lit.substr(amp + 1, len);
                pos = amp + len + 2;
                auto ci = entities.find(child_name);
                if (ci == entities.end() || predefined_entity(child_name)) {
                    if (ci == entities.end() && !predefined_entity(child_name))
                        reach(e, kReachesUndeclared, child_name);
                    acc += len + 2;
                    continue;
                }
                DeclaredEntity* child = &ci->second;
                if (child->state == 2) {
                    reach(e, child->reaches, child_name);
                    acc += child->size;
                    if (acc > cap) acc = cap;
                    continue;
                }
                if (child->state == 1) {
                    fail(cur, "entity '%.*s' refers back to itself",
                         static_cast<int>(child_name.size() > 80 ? 80 : child_name.size()),
                         child_name.data());
                    for (Frame& f : frames) f.entity->state = 0;
                    return nullptr;
                }
                frames[fi].pos = pos;
                frames[fi].acc = acc > cap ? cap : acc;
                child->state = 1;
                own_reach(child);
                frames.push_back({child, 0, 0});
                pushed = true;
                break;
            }
            if (pushed) continue;
            e->size = acc > cap ? cap : acc;
            e->state = 2;
            frames.pop_back();
            if (!frames.empty()) {
                DeclaredEntity* parent = frames.back().entity;
                // the culprit named is the reference in the parent's text that leads there
                std::string_view parent_lit = parent->literal;
                std::size_t ref_end = frames.back().pos; // just after the child's ';'
                std::size_t ref_start = parent_lit.rfind('&', ref_end - 1);
                reach(parent, e->reaches,
                      parent_lit.substr(ref_start + 1, ref_end - ref_start - 2));
                uint64_t total = frames.back().acc + e->size;
                frames.back().acc = total > cap ? cap : total;
            }
        }
    }
    return first;
}

bool TreeParser::check_entity_use(const char* at, std::string_view name, const DeclaredEntity& e,
                                  bool in_attribute) {
    // an undeclared name is an error unless an external subset or a parameter entity may
    // declare it (and never in a standalone document: XML 1.0 section 4.1, Entity Declared)
    const bool undeclared_ok = entities_may_be_undeclared && standalone != 1;
    const uint8_t refused =
        static_cast<uint8_t>(kReachesUnparsed | (undeclared_ok ? 0 : kReachesUndeclared) |
                             (in_attribute ? kReachesLt | kReachesExternal : 0));
    const uint8_t hit = e.reaches & refused;
    if (!hit) return true;
    int k = 0;
    while (!(hit & (1u << k))) ++k;
    static constexpr const char* kWhat[4] = {"a '<'", "an external entity", "an unparsed entity",
                                             "an undeclared entity"};
    const char* where = in_attribute ? "an attribute value" : "content";
    const int n = static_cast<int>(name.size() > 80 ? 80 : name.size());
    std::string_view via = e.via[k];
    if (via.empty()) {
        if (k == 0)
            return fail(at, "entity '%.*s' in %s brings a '<' into it", n, name.data(), where);
        return fail(at, "reference to %s '%.*s' in %s",
                    k == 1 ? "external entity" : "unparsed entity", n, name.data(), where);
    }
    return fail(at, "entity '%.*s' in %s leads to %s (by its reference to '%.*s')", n, name.data(),
                where, kWhat[k], static_cast<int>(via.size() > 80 ? 80 : via.size()), via.data());
}

bool TreeParser::check_default_values() {
    for (std::string_view v : default_values) {
        for (std::size_t k = v.find('&'); k != std::string_view::npos; k = v.find('&', k + 1)) {
            std::size_t len = parse_entity_ref(v.data() + k, v.size() - k, SIZE_MAX - 1);
            if (!len) continue; // character references; the syntax was checked before
            std::string_view name = v.substr(k + 1, len);
            if (predefined_entity(name)) continue;
            const DeclaredEntity* e = entity_size(name);
            if (!e) {
                if (error_at) return false;
                continue; // declared before the default: the subset check saw to it
            }
            if (!check_entity_use(v.data() + k, name, *e, true)) return false;
        }
    }
    default_values.clear();
    return true;
}

bool TreeParser::check_references(const char* p, std::size_t n, bool in_attribute) {
    const char* end_of_run = p + n;
    while (p < end_of_run) {
        auto* amp =
            static_cast<const char*>(std::memchr(p, '&', static_cast<std::size_t>(end_of_run - p)));
        if (!amp) return true;
        std::size_t left = static_cast<std::size_t>(end_of_run - amp);
        uint32_t cp;
        if (std::size_t len = parse_char_ref(amp, left, &cp)) {
            if (strict && !is_xml_char(cp)) {
                if (cp > 0x10FFFF) return fail(amp, "character reference beyond U+10FFFF");
                return fail(amp, "character reference to U+%04X, which XML 1.0 does not allow",
                            static_cast<unsigned>(cp));
            }
            p = amp + len;
            continue;
        }
        std::size_t len = parse_entity_ref(amp, left, SIZE_MAX - 1);
        if (!len) {
            if (strict) return fail(amp, "'&' begins no complete reference");
            p = amp + 1;
            continue;
        }
        std::string_view name(amp + 1, len);
        p = amp + len + 2;
        if (strict && !check_name(amp + 1, len)) return false;
        if (predefined_entity(name)) continue;
        if (const DeclaredEntity* e = entity_size(name)) {
            expansion_total += e->size;
            if (expansion_total > expansion_budget)
                return limit_hit(amp, "entity expansion passes %llu bytes, %s",
                                 static_cast<unsigned long long>(expansion_budget),
                                 kExpansionLimitNote);
            if (strict && !check_entity_use(amp, name, *e, in_attribute)) return false;
            continue;
        }
        if (error_at) return false; // a reference loop
        if (strict && (!entities_may_be_undeclared || standalone == 1))
            return fail(amp, "reference to undeclared entity '%.*s'",
                        static_cast<int>(len > 80 ? 80 : len), name.data());
    }
    return true;
}

// ---- Start tags --------------------------------------------------------------------------

namespace {

// Masks keeping the first n bytes of a name in its two key words (n from 0 to 16).
struct NameKeyMasks {
    uint64_t lo[17];
    uint64_t hi[17];
    constexpr NameKeyMasks() : lo{}, hi{} {
        for (int n = 0; n <= 16; ++n) {
            lo[n] = n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
            hi[n] = n >= 16 ? ~uint64_t{0} : n <= 8 ? 0 : (uint64_t{1} << (8 * (n - 8))) - 1;
        }
    }
};
inline constexpr NameKeyMasks kNameKeyMasks{};

// The cache slot of a name and its key; NULL for names longer than 16 bytes. Reading 16 bytes
// is safe anywhere in the parse copy: a zero tail of 64 bytes follows it.
inline NameSlot* name_slot(NameSlot* table, const char* p, std::size_t n, uint64_t* w0,
                           uint64_t* w1) noexcept {
    if (n > 16) return nullptr;
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    a &= kNameKeyMasks.lo[n];
    b &= kNameKeyMasks.hi[n];
    *w0 = a;
    *w1 = b;
    uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull) ^ n) * 0xFF51AFD7ED558CCDull;
    return &table[h >> 56];
}

} // namespace

MorvaneElement* TreeParser::new_element(const char* name, std::size_t n) {
    uint64_t w0 = 0, w1 = 0;
    NameSlot* s = name_slot(element_names, name, n, &w0, &w1);
    if (s && s->length == n && s->w0 == w0 && s->w1 == w1)
        return element_new_stored(doc, s->flags, s->text, s->local_length, s->hash);
    return new_element_uncached(name, n, s, w0, w1);
}

// A name the cache does not hold: interned, checked in strict mode (a name met before was
// checked then), and remembered in its slot.
MorvaneElement* TreeParser::new_element_uncached(const char* name, std::size_t n, NameSlot* s,
                                                 uint64_t w0, uint64_t w1) {
    if (strict && !check_name(name, n)) return nullptr;
    MorvaneElement* e = element_new(doc, name, n);
    // an empty prefix (":a") is a fresh "" per element: not worth caching
    const char* prefix = e ? element_prefix(e) : nullptr;
    if (e && s && !(prefix && !prefix[0]))
        *s = NameSlot{w0,
                      w1,
                      e->name,
                      nullptr,
                      static_cast<uint32_t>(n),
                      e->name_length,
                      e->name_hash,
                      static_cast<uint8_t>(e->element_flags & kElementPrefixed)};
    return e;
}

MorvaneAttribute* TreeParser::new_attribute(const char* name, std::size_t n, const char* value,
                                            std::size_t value_length) {
    uint64_t w0 = 0, w1 = 0;
    NameSlot* s = name_slot(attribute_names, name, n, &w0, &w1);
    if (s && s->length == n && s->w0 == w0 && s->w1 == w1) {
        s->tag = tag_serial;
        return attribute_new_stored(doc, s->text, s->length, s->prefix != nullptr, value,
                                    value_length);
    }
    return new_attribute_uncached(name, n, s, w0, w1, value, value_length);
}

MorvaneAttribute* TreeParser::new_attribute_uncached(const char* name, std::size_t n, NameSlot* s,
                                                     uint64_t w0, uint64_t w1, const char* value,
                                                     std::size_t value_length) {
    if (strict && !check_name(name, n)) return nullptr;
    // A prefixed name is stored as a name block (the prefix pointer, then the whole name),
    // which is where its records read the prefix.
    const char* stored;
    const char* prefix = nullptr;
    if (auto* colon = static_cast<const char*>(std::memchr(name, ':', n))) {
        std::size_t prefix_length = static_cast<std::size_t>(colon - name);
        prefix = prefix_length ? arena->intern(name, prefix_length) : "";
        stored = prefix ? element_name_block(*arena, prefix, name, n) : nullptr;
        // the plain name is interned too: raw attributes read back from the start tag find
        // their names in the intern table
        if (stored && arena->interning() && !arena->intern(name, n)) stored = nullptr;
    } else {
        stored = arena->intern(name, n);
    }
    if (!stored) return nullptr;
    if (s) {
        *s = NameSlot{w0, w1, stored, prefix, static_cast<uint32_t>(n), 0, 0};
        s->tag = tag_serial;
    }
    return attribute_new_stored(doc, stored, static_cast<uint32_t>(n), prefix != nullptr, value,
                                value_length);
}

bool TreeParser::start_tag(char* lt) {
    char* name = lt + 1;
    char* p = skip_name_bytes(name);
    std::size_t n = static_cast<std::size_t>(p - name);
    // new_element, written out here so that the cached case makes its record without a call
    uint64_t w0 = 0, w1 = 0;
    NameSlot* s = name_slot(element_names, name, n, &w0, &w1);
    MorvaneElement* e = s && s->length == n && s->w0 == w0 && s->w1 == w1
                            ? element_new_stored(doc, s->flags, s->text, s->local_length, s->hash)
                            : new_element_uncached(name, n, s, w0, w1);
    if (!e) return error_at ? false : no_memory(lt); // a bad name, or memory
    e->source_pos = pos_of(lt);
    if (raw_from_source) e->element_flags |= kElementRawFromSource;
    if (stack.empty()) {
        if (root)
            return fail(lt, "second root element %.*s", static_cast<int>(n > 80 ? 80 : n), name);
        root = e;
    } else {
        tree_append_child(stack.back().element, e);
    }
    // Most start tags end right after their name: those skip the attribute pass.
    int r;
    if (*p == '>') {
        cur = p + 1;
        r = 0;
    } else if (*p == '/' && p[1] == '>') {
        cur = p + 2;
        r = 1;
    } else {
        r = read_attributes(e, p);
        if (!tag_decls.empty() && !settle_namespace_decls(e)) return false;
        if (r < 0) return false;
    }
    if (strict && (e->extension.bits || e->attribute_count > 1) && !check_namespaces(lt, e))
        return false;
    if (positions) {
        const uint32_t after = static_cast<uint32_t>(offset(cur));
        e->start_end = after;
        e->end_end = r == 1 ? after : 0;
    }
    if (r == 0) {
        // the holder of a fragment is not a level of the caller's text
        if (static_cast<int64_t>(stack.size() - (holder ? 1 : 0)) >= max_depth)
            return limit_hit(lt,
                             "element %.*s opens nesting depth %d, past the limit of %d; "
                             "morvane_set_max_depth() or MorvaneParseOptions.max_depth raises it",
                             static_cast<int>(n > 80 ? 80 : n), name, max_depth + 1, max_depth);
        stack.push_back({e, name, n});
        if (recover) ++open_names[std::string_view(e->name, e->name_length)];
    }
    return true;
}

// Strict mode, Namespaces in XML 1.0 where declarations are in play: reserved prefixes and
// names are not rebound and attributes are unique by expanded name. Undeclared prefixes are
// left alone: XML 1.0 names may hold colons, and such documents are well-formed.
bool TreeParser::check_namespaces(const char* lt, MorvaneElement* e) {
    for (const NamespaceDecl& d : element_namespace_decls(e)) {
        std::string_view prefix = d.prefix ? d.prefix : "";
        std::string_view uri = d.uri ? d.uri : "";
        bool xml_uri = uri == kXmlNamespace;
        if (prefix == "xmlns" || (prefix == "xml") != xml_uri ||
            uri == "http://www.w3.org/2000/xmlns/")
            return fail(lt, "declaration of '%.*s' misuses a reserved prefix or namespace name",
                        static_cast<int>(prefix.size() > 80 ? 80 : prefix.size()), prefix.data());
        if (prefix.find(':') != std::string_view::npos)
            return fail(lt, "namespace prefix '%.*s' holds a colon",
                        static_cast<int>(prefix.size() > 80 ? 80 : prefix.size()), prefix.data());
    }
    // attributes are unique by expanded name too: only prefixed attributes sharing a local name
    // need their URIs, each looked up once, so hostile tags stay near linear
    if (e->attribute_count > 1) {
        struct Prefixed {
            std::string_view local, prefix;
            std::size_t order;
            MorvaneAttribute* a;
            const char* uri;
        };
        Vector<Prefixed> list;
        std::size_t order = 0;
        for (MorvaneAttribute* a = e->first_attribute; a; a = a->next, ++order) {
            if (!(a->attr_flags & kAttrPrefixed)) continue;
            std::string_view an(a->name, a->name_length);
            std::size_t colon = an.find(':');
            list.push_back({an.substr(colon), an.substr(0, colon), order, a, nullptr});
        }
        auto by_local = [](const Prefixed& x, const Prefixed& y) { return x.local < y.local; };
        std::sort(list.begin(), list.end(), by_local);
        HashMap<std::string_view, const char*> own; // this element's declarations
        bool own_built = false;
        const MorvaneAttribute* redefined = nullptr;
        std::size_t redefined_order = SIZE_MAX;
        for (std::size_t i = 0, j; i < list.size(); i = j) {
            for (j = i + 1; j < list.size() && list[j].local == list[i].local;) ++j;
            if (j - i < 2) continue;
            if (!own_built) {
                for (const NamespaceDecl& d : element_namespace_decls(e))
                    if (d.prefix) own.emplace(d.prefix, d.uri && d.uri[0] ? d.uri : nullptr);
                own_built = true;
            }
            for (std::size_t k = i; k < j; ++k) {
                auto it = list[k].prefix == "xml" ? own.end() : own.find(list[k].prefix);
                list[k].uri =
                    it != own.end() ? it->second : namespace_lookup(e->parent, list[k].prefix);
                if (list[k].prefix == "xml") list[k].uri = kXmlNamespace;
            }
            std::sort(list.begin() + static_cast<std::ptrdiff_t>(i),
                      list.begin() + static_cast<std::ptrdiff_t>(j),
                      [](const Prefixed& x, const Prefixed& y) {
                          int c = std::strcmp(x.uri ? x.uri : "", y.uri ? y.uri : "");
                          return c != 0 ? c < 0 : x.order < y.order;
                      });
            for (std::size_t k = i + 1; k < j; ++k) {
                if (list[k].uri && list[k - 1].uri && std::strcmp(list[k].uri, list[k - 1].uri) == 0 &&
                    list[k].order < redefined_order) {
                    redefined = list[k].a; // the later of the pair, as met in the tag
                    redefined_order = list[k].order;
                }
            }
        }
        if (redefined)
            return fail(lt, "attribute %.129s has the namespace and local name of another",
                        redefined->name);
    }
    return true;
}

bool TreeParser::add_raw_attribute(MorvaneElement* e, const char* name, const char* value) {
    if (e->element_flags & kElementRawFromSource) return true; // read back from the tag
    ElementExtension* ext = element_extension_obtain(e);
    if (!ext) return true; // raw attributes are a convenience: nothing else depends on them
    auto* raw = arena->make<RawAttribute>();
    if (!raw) return no_memory(cur);
    raw->name = name;
    raw->value = value;
    if (raw_tail)
        raw_tail->next = raw;
    else
        ext->raw_attributes = raw;
    raw_tail = raw;
    return true;
}

// The start tag no longer tells the raw attributes (one is dropped as a duplicate): records are
// made for those before `stop`, and the rest of the tag adds its own.
bool TreeParser::keep_raw_attributes(MorvaneElement* e, const char* stop) {
    RawAttributeScan scan(e);
    e->element_flags = static_cast<uint8_t>(e->element_flags & ~kElementRawFromSource);
    const char *name, *value;
    while (scan.next(&name, &value) && value < stop)
        if (!add_raw_attribute(e, name, value)) return false;
    return true;
}

// Whether `prefix` ("" for the default namespace) is already declared in the tag being read on
// `e`. A short list is scanned; past 32 declarations a set of the tag's prefixes answers instead.
bool TreeParser::declared_twice(const MorvaneElement* e, std::string_view prefix) {
    auto prefix_of = [](const NamespaceDecl& d) {
        return d.prefix ? std::string_view(d.prefix) : std::string_view();
    };
    if (tag_decls.size() <= 32) {
        for (const NamespaceDecl& d : tag_decls)
            if (prefix_of(d) == prefix) return true;
        return false;
    }
    if (declared_owner != e) {
        declared_prefixes.clear();
        for (const NamespaceDecl& d : tag_decls) declared_prefixes.insert(prefix_of(d));
        declared_owner = e;
    }
    return !declared_prefixes.insert(prefix).second;
}

bool TreeParser::add_namespace_decl(MorvaneElement* e, const char* name, std::size_t name_length,
                                    char* value, std::size_t value_length, bool has_amp,
                                    bool has_ws) {
    if (strict && !check_name(name, name_length)) return false;
    bool is_default = name_length == 5;
    std::string_view prefix =
        is_default ? std::string_view() : std::string_view(name + 6, name_length - 6);
    String uri_buffer;
    std::string_view uri(value, value_length);
    if (has_amp || has_ws) {
        uri_buffer.resize(value_length + 1);
        std::size_t len = normalize_attribute_space(value, value_length, uri_buffer.data());
        if (has_amp) {
            if (!check_references(value, value_length, true)) return false;
            if (!entity_decode_buffer(uri_buffer.data(), len, uri_buffer.data(), false, &len))
                return fail(value, "namespace declaration holds a broken reference");
        }
        uri = std::string_view(uri_buffer.data(), len);
    }
    if (strict && !is_default && uri.empty())
        return fail(value, "namespace prefix %.*s bound to an empty name",
                    static_cast<int>(prefix.size() > 80 ? 80 : prefix.size()), prefix.data());
    if (strict && declared_twice(e, prefix)) {
        // XML 1.0 section 3.1: an attribute name, xmlns ones included, appears once per tag.
        return fail(name, "attribute %.*s given twice in one start tag",
                    static_cast<int>(name_length > 129 ? 129 : name_length), name);
    }
    // the slot: the name's length and last byte, and the URI's length and last two bytes
    uint64_t key = name_length << 8 | static_cast<unsigned char>(name[name_length - 1]);
    key = key << 32 | uri.size();
    if (!uri.empty()) key ^= static_cast<uint64_t>(static_cast<unsigned char>(uri.back())) << 16;
    if (uri.size() > 1)
        key ^= static_cast<uint64_t>(static_cast<unsigned char>(uri[uri.size() - 2])) << 24;
    SeenDecl& seen = seen_decls[(key * 0x9E3779B97F4A7C15ull) >> 58];
    if (seen.raw_name && seen.name_length == name_length && seen.uri_length == uri.size() &&
        std::memcmp(seen.raw_name, name, name_length) == 0 &&
        std::memcmp(seen.uri, uri.data(), uri.size()) == 0) {
        tag_decls.push_back(NamespaceDecl{seen.prefix, seen.uri});
        return add_raw_attribute(e, seen.raw_name, value);
    }
    const char* stored_prefix =
        is_default || prefix.empty() ? nullptr : arena->intern(prefix.data(), prefix.size());
    const char* stored_uri = uri.empty() ? "" : arena->intern(uri.data(), uri.size());
    const char* raw_name = arena->intern(name, name_length);
    if ((!is_default && !prefix.empty() && !stored_prefix) || !stored_uri || !raw_name)
        return no_memory(value);
    tag_decls.push_back(NamespaceDecl{stored_prefix, stored_uri});
    seen = SeenDecl{raw_name, stored_prefix, stored_uri, static_cast<uint32_t>(name_length),
                    static_cast<uint32_t>(uri.size())};
    return add_raw_attribute(e, raw_name, value);
}

// Gives `e` the declarations of its start tag: the list of an earlier element that declared the
// same ones (prefixes and URIs are interned, so equal declarations are equal bytes), else a new
// list that later elements may share.
bool TreeParser::settle_namespace_decls(MorvaneElement* e) {
    const std::string_view key(reinterpret_cast<const char*>(tag_decls.data()),
                               tag_decls.size() * sizeof(NamespaceDecl));
    NamespaceDeclList* list = last_decl_list;
    if (!list || list->count != tag_decls.size() ||
        std::memcmp(list->items(), tag_decls.data(), key.size()) != 0) {
        auto it = shared_decl_lists.find(key);
        if (it != shared_decl_lists.end()) {
            list = it->second;
        } else {
            list = namespace_decl_list_new(*arena, tag_decls, 0);
            if (!list) {
                tag_decls.clear();
                return no_memory(cur);
            }
            shared_decl_lists.emplace(
                std::string_view(reinterpret_cast<const char*>(list->items()), key.size()), list);
        }
        last_decl_list = list;
    }
    tag_decls.clear();
    element_share_namespace_decls(e, list);
    return true;
}

bool TreeParser::tag_names_insert(const char* name) {
    if ((tag_name_count + 1) * 2 > tag_names.size()) {
        Vector<const char*> old;
        old.swap(tag_names);
        tag_names.assign(old.empty() ? 64 : old.size() * 2, nullptr);
        tag_name_count = 0;
        for (const char* n : old)
            if (n) tag_names_insert(n);
    }
    const std::size_t mask = tag_names.size() - 1;
    std::size_t i = (reinterpret_cast<uintptr_t>(name) >> 3) * 0x9E3779B97F4A7C15ull >> 20 & mask;
    while (tag_names[i]) {
        if (tag_names[i] == name) return false;
        i = (i + 1) & mask;
    }
    tag_names[i] = name;
    ++tag_name_count;
    return true;
}

int TreeParser::read_attributes(MorvaneElement* e, char* p) {
    raw_tail = nullptr;
    if (MORVANE_UNLIKELY(++tag_serial == 0)) {
        // the serial wrapped: no slot may show the new one from an earlier tag
        for (NameSlot& slot : attribute_names) slot.tag = 0;
        tag_serial = 1;
    }
    bool many = false; // tag_names holds this element's names
    // raw attributes read back from the start tag need no records (the usual case)
    bool raw_records = !(e->element_flags & kElementRawFromSource);
    for (;;) {
        char* ws_start = p;
        p += *p == ' '; // the usual single space, then any more white space
        while (is_space(*p)) ++p;
        char c = *p;
        if (!is_name_start(c)) {
            if (c == '>') {
                cur = p + 1;
                return 0;
            }
            if (c == '/' && p[1] == '>') {
                cur = p + 2;
                return 1;
            }
            if (p >= end)
                fail(p, "end of input inside a start tag");
            else if (c == '/')
                fail(p, "'/' not followed by '>' in a start tag");
            else if (static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F)
                fail(p, "unexpected '%c' in a start tag", c);
            else
                fail(p, "unexpected byte 0x%02X in a start tag", static_cast<unsigned char>(c));
            return -1;
        }
        if (p == ws_start && strict) {
            fail(p, "attributes not separated by white space");
            return -1;
        }
        char* name = p;
        p = skip_name_bytes(p);
        std::size_t name_length = static_cast<std::size_t>(p - name);
        // '=' and the quote mostly follow without white space
        if (MORVANE_UNLIKELY(*p != '=')) {
            while (is_space(*p)) ++p;
            if (*p != '=') {
                fail(p, "attribute %.*s without '=' and a value",
                     static_cast<int>(name_length > 80 ? 80 : name_length), name);
                return -1;
            }
        }
        ++p;
        char quote = *p;
        if (MORVANE_UNLIKELY(quote != '"' && quote != '\'')) {
            while (is_space(*p)) ++p;
            quote = *p;
            if (quote != '"' && quote != '\'') {
                fail(p, "value of attribute %.*s not in quotes",
                     static_cast<int>(name_length > 80 ? 80 : name_length), name);
                return -1;
            }
        }
        char* value = ++p;
        // One pass finds the closing quote and notes '&', TAB/LF/CR and '<' before it.
        RunFlags flags;
        char* close = const_cast<char*>(scan_attribute_run(value, end, quote, &flags));
        if (close >= end) {
            fail(value - 1, "end of input inside the value of attribute %.*s",
                 static_cast<int>(name_length > 80 ? 80 : name_length), name);
            return -1;
        }
        bool has_amp = flags.amp;
        const bool has_ws = flags.ws, has_lt = flags.lt;
        std::size_t value_length = static_cast<std::size_t>(close - value);
        if (has_lt && strict) {
            fail(value, "'<' in the value of attribute %.*s",
                 static_cast<int>(name_length > 80 ? 80 : name_length), name);
            return -1;
        }
        *close = '\0';
        p = close + 1;

        if (name_length >= 5 && std::memcmp(name, "xmlns", 5) == 0 &&
            (name_length == 5 || (name_length > 6 && name[5] == ':'))) {
            if (!add_namespace_decl(e, name, name_length, value, value_length, has_amp, has_ws))
                return -1;
            continue;
        }
        if (has_amp && !check_references(value, value_length, true)) return -1;
        const char* stored_value = value;
        std::size_t stored_length = value_length;
        if (has_amp && dtd_entities) {
            stored_value = expand_attribute_value(value, value_length, &stored_length);
            if (!stored_value) return -1;
            has_amp = false; // read in full: nothing left for the readers to decode
        } else if (has_ws) {
            auto* normalized = static_cast<char*>(arena->alloc(value_length + 1));
            if (!normalized) {
                no_memory(value);
                return -1;
            }
            stored_length = normalize_attribute_space(value, value_length, normalized);
            normalized[stored_length] = '\0';
            stored_value = normalized;
        }
        if (MORVANE_UNLIKELY(name_length > kMaxAttributeNameLength ||
                             stored_length > kMaxAttributeValueLength)) {
            attribute_too_long(name, name_length, stored_length);
            return -1;
        }
        // A name met before is found in its cache slot; `fresh` when the slot shows that it is
        // not yet on this tag, which spares the duplicate check.
        uint64_t w0 = 0, w1 = 0;
        NameSlot* s = name_slot(attribute_names, name, name_length, &w0, &w1);
        MorvaneAttribute* a;
        bool fresh = false;
        if (s && s->length == name_length && s->w0 == w0 && s->w1 == w1) {
            fresh = s->tag != tag_serial;
            s->tag = tag_serial;
            a = s->prefix ? attribute_new_stored(doc, s->text, s->length, true, stored_value,
                                                 stored_length)
                          : attribute_new_plain(*arena, s->text, s->length, stored_value,
                                                static_cast<uint32_t>(stored_length));
        } else {
            a = new_attribute_uncached(name, name_length, s, w0, w1, stored_value, stored_length);
        }
        if (!a) {
            if (!error_at) no_memory(name); // else a bad name
            return -1;
        }
        if (has_amp) a->attr_flags |= kAttrRawRefs; // decoded by the readers on first read
        if (dtd_tokenized && !normalize_by_type(e, a)) return -1;

        if (check_duplicates && e->first_attribute && !fresh) {
            bool duplicate = false;
            if (!many && e->attribute_count < 16) {
                for (MorvaneAttribute* o = e->first_attribute; o; o = o->next) {
                    if (o->name == a->name || (o->name_length == a->name_length &&
                                               std::memcmp(o->name, a->name, name_length) == 0)) {
                        duplicate = true;
                        break;
                    }
                }
            } else {
                // names are interned, so pointers identify them
                if (!many) {
                    std::fill(tag_names.begin(), tag_names.end(), nullptr);
                    tag_name_count = 0;
                    for (MorvaneAttribute* o = e->first_attribute; o; o = o->next)
                        tag_names_insert(o->name);
                    many = true;
                }
                duplicate = !tag_names_insert(a->name);
            }
            if (duplicate) {
                if (!raw_records) {
                    if (!keep_raw_attributes(e, name)) return -1;
                    raw_records = true; // the rest of the tag adds its own
                }
                if (strict) {
                    fail(name, "attribute %.129s given twice in one start tag", a->name);
                    return -1;
                }
                diag(kDiagDuplicateAttribute, "Attribute %.129s redefined", a->name);
                continue;
            }
        } else if (many) {
            tag_names_insert(a->name);
        }
        element_append_attribute(e, a);
        if (raw_records && !add_raw_attribute(e, a->name, value)) return -1;
    }
}

void TreeParser::attribute_too_long(const char* name, std::size_t name_length,
                                    std::size_t value_length) {
    const bool long_name = name_length > kMaxAttributeNameLength;
    fail(name, "attribute %.*s has a %s of %zu bytes, longer than the %zu bytes allowed",
         static_cast<int>(name_length > 80 ? 80 : name_length), name, long_name ? "name" : "value",
         long_name ? name_length : value_length,
         long_name ? kMaxAttributeNameLength : kMaxAttributeValueLength);
}

// ---- Character data ----------------------------------------------------------------------

// The text of a run as a node reads it. The parse copy doubles as the document's source text,
// so its line feeds never move: a run that needs line-end normalisation or reference decoding
// is rewritten into the arena; others stay in place (ended by the NUL the main loop writes
// over the next '<', or by the zero tail).
const char* TreeParser::settle_text(char* s, std::size_t n, bool has_cr, bool has_amp,
                                    std::size_t* length) {
    if (!has_cr && !has_amp) {
        *length = n;
        return s;
    }
    auto* out = static_cast<char*>(arena->alloc(n + 1));
    if (!out) {
        no_memory(s);
        return nullptr;
    }
    std::size_t len = has_cr ? copy_newlines_normalized(s, n, out) : (std::memcpy(out, s, n), n);
    // check_references has enforced strict mode; what is left undecoded is a declared entity
    if (has_amp) entity_decode_buffer(out, len, out, false, &len);
    out[len] = '\0';
    *length = len;
    return out;
}

namespace {

// Copies s[0..n) into `out` with the five predefined references replaced by their characters,
// up to the first '&' that begins anything else. Returns how many bytes of s were read (n when
// all were) and sets *written to the bytes written.
std::size_t copy_predefined_refs(const char* s, std::size_t n, char* out,
                                 std::size_t* written) noexcept {
    const char* p = s;
    const char* const e = s + n;
    char* o = out;
    while (p < e) {
        auto* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<std::size_t>(e - p)));
        const char* stop = amp ? amp : e;
        std::memcpy(o, p, static_cast<std::size_t>(stop - p));
        o += stop - p;
        p = stop;
        if (!amp) break;
        // the five spelled out: on this path they cost fewer instructions than finding the ';'
        // and asking predefined_entity()
        const std::size_t left = static_cast<std::size_t>(e - amp);
        char c;
        std::size_t length;
        if (left >= 5 && std::memcmp(amp + 1, "amp;", 4) == 0) {
            c = '&';
            length = 5;
        } else if (left >= 4 && std::memcmp(amp + 1, "lt;", 3) == 0) {
            c = '<';
            length = 4;
        } else if (left >= 4 && std::memcmp(amp + 1, "gt;", 3) == 0) {
            c = '>';
            length = 4;
        } else if (left >= 6 && std::memcmp(amp + 1, "quot;", 5) == 0) {
            c = '"';
            length = 6;
        } else if (left >= 6 && std::memcmp(amp + 1, "apos;", 5) == 0) {
            c = '\'';
            length = 6;
        } else {
            break;
        }
        *o++ = c;
        p = amp + length;
    }
    *written = static_cast<std::size_t>(o - out);
    return static_cast<std::size_t>(p - s);
}

} // namespace

bool TreeParser::top_level_space(char* start, char* stop) {
    // kept only after a comment, for layout: a record beside the tree, no node (see TopLayout);
    // (while the ended root element waits to be linked, the space follows the root)
    if (!last_top_is_comment || (root && !root_linked)) return true;
    std::size_t n = static_cast<std::size_t>(stop - start);
    const char* text = settle_text(start, n, std::memchr(start, '\r', n) != nullptr, false, &n);
    if (!text) return false;
    if (!document_add_top_layout(doc, doc->last_top, text, n)) return no_memory(start);
    last_top_is_comment = false;
    return true;
}

bool TreeParser::text(char* start) {
    // One pass finds the '<' that ends the run and notes '&' and CR before it.
    RunFlags flags;
    char* q = const_cast<char*>(scan_text_run(start, end, &flags));
    char* first_stop = q;
    if (recover) {
        // a '<' that begins no markup stays in the text, with a diagnostic
        while (q < end) {
            char c = q[1];
            if (c == '!' || c == '/' || c == '?' || is_name_start(c)) break;
            diag(kDiagStrayLt, "Unescaped < not allowed in a text node");
            q = static_cast<char*>(std::memchr(q + 1, '<', static_cast<std::size_t>(end - q - 1)));
            if (!q) q = end;
        }
    }
    cur = q;
    std::size_t n = static_cast<std::size_t>(q - start);
    bool has_amp = flags.amp, has_cr = flags.cr;
    if (q != first_stop) {
        // recovery kept stray '<' bytes in the run: look at the whole of it
        has_amp = has_amp || std::memchr(start, '&', n) != nullptr;
        has_cr = has_cr || std::memchr(start, '\r', n) != nullptr;
    }
    if (strict) {
        std::string_view run(start, n);
        if (std::size_t at = run.find("]]>"); at != std::string_view::npos)
            return fail(start + at, "']]>' in character data");
    }
    std::size_t len;
    const char* text;
    if (has_amp && !has_cr && !keep_entity_refs && !dtd_entities) {
        // The references of most texts are predefined ones: decoded as the run is copied, and
        // only what follows some other reference is checked and read by the general decoder.
        auto* out = static_cast<char*>(arena->alloc(n + 1));
        if (!out) return no_memory(start);
        const std::size_t used = copy_predefined_refs(start, n, out, &len);
        if (used < n) {
            if (!check_references(start + used, n - used, false)) return false;
            std::size_t rest = 0;
            entity_decode_buffer(start + used, n - used, out + len, false, &rest);
            len += rest;
        }
        out[len] = '\0';
        text = out;
    } else {
        if (has_amp && !check_references(start, n, false)) return false;
        if (keep_entity_refs && has_amp) return text_with_entity_refs(start, n);
        if (has_amp && dtd_entities) return text_with_entities(start, n);
        text = settle_text(start, n, has_cr, has_amp, &len);
        if (!text) return false;
    }
    if (MORVANE_UNLIKELY(len > kMaxTextLength))
        return fail(start, "text of %zu bytes, longer than the %zu bytes a text node holds", len,
                    kMaxTextLength);
    TextNode* t;
    if (text == start && text_in_source) {
        // (text_in_source implies that offsets are recorded)
        t = text_node_in_source(doc, static_cast<uint32_t>(offset(start) + 1), len);
    } else {
        t = text_node_wrap_bytes(doc, text, len);
        if (t) t->source_pos = pos_of(start);
    }
    if (!t) return no_memory(start);
    return append_node(t);
}

bool TreeParser::text_with_entity_refs(char* start, std::size_t n) {
    const uint32_t pos = pos_of(start);
    auto piece = [&](char* s, std::size_t len) -> bool {
        if (len == 0) return true;
        // pieces are always copied: a piece in place would need a NUL over the '&' after it
        const char* text = settle_text(s, len, true, std::memchr(s, '&', len) != nullptr, &len);
        if (!text) return false;
        TextNode* t = text_node_wrap(doc, text, len);
        if (!t) return no_memory(s);
        t->source_pos = pos;
        return append_node(t);
    };
    char* s = start;
    char* stop = start + n;
    char* p = start;
    while (p < stop) {
        auto* amp = static_cast<char*>(std::memchr(p, '&', static_cast<std::size_t>(stop - p)));
        if (!amp) break;
        std::size_t len = parse_entity_ref(amp, static_cast<std::size_t>(stop - amp), 64);
        if (!len) {
            p = amp + 1;
            continue;
        }
        std::string_view name(amp + 1, len);
        if (!piece(s, static_cast<std::size_t>(amp - s))) return false;
        TextLeafNode* ref = entity_ref_node_new(doc, name.data(), name.size());
        if (!ref) return no_memory(amp);
        ref->source_pos = pos;
        append_node(ref);
        s = p = amp + len + 2;
    }
    if (s < stop && !piece(s, static_cast<std::size_t>(stop - s))) return false;
    return true;
}

// ---- Comments, CDATA sections, declarations ----------------------------------------------

namespace {

const char* find3(const char* p, const char* end, char c1, char c2, char c3) noexcept {
    while (end - p >= 3) {
        auto* hit =
            static_cast<const char*>(std::memchr(p, c1, static_cast<std::size_t>(end - p - 2)));
        if (!hit) return nullptr;
        if (hit[1] == c2 && hit[2] == c3) return hit;
        p = hit + 1;
    }
    return nullptr;
}

bool starts_with(const char* p, const char* end, std::string_view s) noexcept {
    return static_cast<std::size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

} // namespace

bool TreeParser::bang(char* lt) {
    if (starts_with(lt + 2, end, "--")) return comment(lt);
    if (starts_with(lt + 2, end, "[CDATA[")) return cdata(lt);
    if (starts_with(lt + 2, end, "DOCTYPE")) return doctype(lt);
    if (strict) return fail(lt, "'<!' begins no comment, CDATA section or DOCTYPE");
    auto* gt = static_cast<char*>(std::memchr(lt, '>', static_cast<std::size_t>(end - lt)));
    cur = gt ? gt + 1 : end;
    return true;
}

bool TreeParser::comment(char* lt) {
    char* body = lt + 4;
    const char* term = find3(body, end, '-', '-', '>');
    if (!term) return fail(lt, "end of input inside a comment");
    std::size_t n = static_cast<std::size_t>(term - body);
    if (strict) {
        std::string_view text(body, n);
        if (text.find("--") != std::string_view::npos) return fail(lt, "'--' inside a comment");
        if (n && body[n - 1] == '-') return fail(lt, "comment ends with '-' before '-->'");
    }
    cur = const_cast<char*>(term) + 3;
    TextLeafNode* c = comment_node_new(doc, body, n);
    if (!c) return no_memory(lt);
    c->source_pos = pos_of(lt);
    return append_node(c);
}

bool TreeParser::cdata(char* lt) {
    char* body = lt + 9;
    const char* term = find3(body, end, ']', ']', '>');
    if (!term) return fail(lt, "end of input inside a CDATA section");
    cur = const_cast<char*>(term) + 3;
    if (stack.empty()) {
        // CDATA is content: outside the root element it is an error, never silently dropped
        if (!recover) return fail(lt, "CDATA section outside the root element");
        diag(kDiagBadInput, "CDATA section outside the root element dropped");
        return true;
    }
    std::size_t n = static_cast<std::size_t>(term - body);
    const char* text = settle_text(body, n, std::memchr(body, '\r', n) != nullptr, false, &n);
    if (!text) return false;
    TextLeafNode* c = cdata_node_new(doc, text, n);
    if (!c) return no_memory(lt);
    c->source_pos = pos_of(lt);
    return append_node(c);
}

bool TreeParser::doctype(char* lt) {
    if (strict && (root || seen_doctype))
        return fail(lt, root ? "DOCTYPE after the root element" : "second DOCTYPE");
    char* p = lt + 9;
    const bool space_after_keyword = is_space(*p);
    while (is_space(*p)) ++p;
    char* name = p;
    while (is_name_byte(*p)) ++p;
    std::string_view root_name(name, static_cast<std::size_t>(p - name));
    if (strict && (!space_after_keyword || root_name.empty()))
        return fail(lt, "DOCTYPE without a root element name");
    if (strict && !check_name(name, root_name.size())) return false;
    std::string_view ids[2];
    int id_count = 0;
    bool is_public = false;
    while (is_space(*p)) ++p;
    if (starts_with(p, end, "SYSTEM") || starts_with(p, end, "PUBLIC")) {
        is_public = *p == 'P';
        p += 6;
        const int wanted = is_public ? 2 : 1;
        for (int k = 0; k < wanted; ++k) {
            char* before = p;
            while (is_space(*p)) ++p;
            if (*p != '"' && *p != '\'') {
                if (strict) return fail(p, "DOCTYPE identifier not in quotes");
                break;
            }
            if (strict && p == before) return fail(p, "no white space before a DOCTYPE identifier");
            char q = *p++;
            char* close = static_cast<char*>(std::memchr(p, q, static_cast<std::size_t>(end - p)));
            if (!close) close = end;
            ids[id_count++] = std::string_view(p, static_cast<std::size_t>(close - p));
            p = close < end ? close + 1 : end;
        }
        if (strict && id_count != wanted) return fail(p, "DOCTYPE identifier missing");
        if (strict && is_public) {
            for (const char& c : ids[0]) {
                if (is_pubid_char(c)) continue;
                if (c > 0x20 && c < 0x7F)
                    return fail(&c, "'%c' is not allowed in a public identifier", c);
                return fail(&c, "byte 0x%02X is not allowed in a public identifier",
                            static_cast<unsigned char>(c));
            }
        }
        entities_may_be_undeclared = true; // an external subset may declare them
    } else if (strict && *p != '[' && *p != '>') {
        return fail(p, "DOCTYPE name followed by something other than SYSTEM, PUBLIC, '[' or '>'");
    }
    while (is_space(*p)) ++p;
    std::string_view subset;
    if (*p == '[') {
        char* s = ++p;
        // the subset ends at the first ']' outside quoted strings and comments
        while (p < end && *p != ']') {
            if (*p == '"' || *p == '\'') {
                char* close = static_cast<char*>(
                    std::memchr(p + 1, *p, static_cast<std::size_t>(end - p - 1)));
                p = close ? close + 1 : end;
            } else if (starts_with(p, end, "<!--")) {
                const char* close = find3(p + 4, end, '-', '-', '>');
                p = close ? const_cast<char*>(close) + 3 : end;
            } else {
                ++p;
            }
        }
        if (p >= end) return fail(lt, "end of input inside the DOCTYPE's internal subset");
        subset = std::string_view(s, static_cast<std::size_t>(p - s));
        ++p;
        while (is_space(*p)) ++p;
    }
    if (strict && *p != '>')
        return fail(p, p >= end ? "end of input inside a DOCTYPE" : "DOCTYPE not closed by '>'");
    auto* gt = static_cast<char*>(std::memchr(p, '>', static_cast<std::size_t>(end - p)));
    cur = gt ? gt + 1 : end;

    if (!seen_doctype && !subset.empty()) {
        if (strict && !check_internal_subset(subset)) return false;
        if (!read_internal_subset(subset)) return false;
        if (strict && !check_default_values()) return false;
    }
    seen_doctype = true;
    if (root_name.empty()) return true;
    MorvaneDoctype* dt = doctype_node_new(doc, root_name);
    if (!dt) return true; // the doctype node is optional: the parse goes on without it
    if (is_public) {
        if (id_count > 0) dt->public_id = arena->copy(ids[0]);
        if (id_count > 1) dt->system_id = arena->copy(ids[1]);
    } else if (id_count > 0) {
        dt->system_id = arena->copy(ids[0]);
    }
    if (!subset.empty()) dt->internal_subset = arena->copy(subset);
    doc->doctype = dt;
    return true;
}

// ---- Processing instructions and the XML declaration -------------------------------------

bool TreeParser::pi(char* lt) {
    char* target = lt + 2;
    if (!is_name_start(*target)) return fail(lt, "processing instruction without a target");
    char* p = target;
    while (is_name_byte(*p)) ++p;
    std::size_t target_length = static_cast<std::size_t>(p - target);
    if (strict && !check_name(target, target_length)) return false;
    char* data = p;
    if (*p != '?') {
        if (strict && !is_space(*p))
            return fail(p, "no white space after processing instruction target %.*s",
                        static_cast<int>(target_length > 80 ? 80 : target_length), target);
        // XML 1.0 production [16]: the white space after the target separates it from the
        // data and is not part of it. A lenient parse keeps a byte that is not white space.
        while (data < end && is_space(*data)) ++data;
    }
    const char* term = nullptr;
    for (const char* s = data; s < end;) {
        auto* q = static_cast<const char*>(std::memchr(s, '?', static_cast<std::size_t>(end - s)));
        if (!q) break;
        if (q[1] == '>') {
            term = q;
            break;
        }
        s = q + 1;
    }
    if (!term || term < data) return fail(lt, "end of input inside a processing instruction");
    char* data_end = const_cast<char*>(term);
    cur = data_end + 2;
    std::string_view t(target, target_length);
    if (t == "xml") return xml_declaration(lt, data < data_end ? data : data_end, data_end);
    if (strict && target_length == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
        (target[2] | 0x20) == 'l')
        return fail(lt, "processing instruction target %.3s is reserved", target);
    *data_end = '\0';
    std::string_view d = data < data_end
                             ? std::string_view(data, static_cast<std::size_t>(data_end - data))
                             : std::string_view();
    PiNode* node = pi_node_new(doc, t, d);
    if (!node) return no_memory(lt);
    node->source_pos = pos_of(lt);
    return append_node(node);
}

bool TreeParser::xml_declaration(char* lt, char* data, char* data_end) {
    if (strict) {
        const char* start = begin;
        if (end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) start += 3;
        if (lt != start || has_declaration || holder)
            return fail(lt, "XML declaration not at the start of the document");
    }
    has_declaration = true;
    // pseudo-attributes: version, encoding, standalone (in this order when strict)
    char* p = data;
    int seen = 0; // 1 version, 2 encoding, 3 standalone
    for (;;) {
        char* before = p;
        while (p < data_end && is_space(*p)) ++p;
        if (p >= data_end) break;
        if (strict && p == before && p != data)
            return fail(p, "no white space between the XML declaration's settings");
        char* name = p;
        while (p < data_end && !is_space(*p) && *p != '=') ++p;
        std::string_view key(name, static_cast<std::size_t>(p - name));
        while (p < data_end && is_space(*p)) ++p;
        if (p >= data_end || *p != '=') {
            if (strict) return fail(p, "XML declaration setting without '='");
            break;
        }
        ++p;
        while (p < data_end && is_space(*p)) ++p;
        if (p >= data_end || (*p != '"' && *p != '\'')) {
            if (strict) return fail(p, "XML declaration value not in quotes");
            break;
        }
        char q = *p++;
        char* value = p;
        while (p < data_end && *p != q) ++p;
        if (p >= data_end) {
            if (strict) return fail(value, "XML declaration value without its closing quote");
            break;
        }
        std::string_view v(value, static_cast<std::size_t>(p - value));
        ++p;
        if (key == "version") {
            if (strict) {
                bool ok = seen == 0 && v.size() >= 3 && v.starts_with("1.");
                for (std::size_t k = 2; ok && k < v.size(); ++k) ok = v[k] >= '0' && v[k] <= '9';
                if (seen != 0) return fail(value, "version must come first in the XML declaration");
                if (!ok)
                    return fail(value, "version '%.*s' is not of the form 1.n",
                                static_cast<int>(v.size() > 40 ? 40 : v.size()), value);
            }
            version = value;
            version_length = v.size();
            seen = 1;
        } else if (key == "encoding") {
            if (strict) {
                bool ok = seen == 1 && !v.empty() &&
                          ((v[0] >= 'a' && v[0] <= 'z') || (v[0] >= 'A' && v[0] <= 'Z'));
                for (char ch : v)
                    ok = ok && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                                (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '-');
                if (seen != 1)
                    return fail(value, "encoding must follow the version in the XML declaration");
                if (!ok)
                    return fail(value, "'%.*s' is not an encoding name",
                                static_cast<int>(v.size() > 40 ? 40 : v.size()), value);
            }
            encoding = value;
            encoding_length = v.size();
            seen = 2;
        } else if (key == "standalone") {
            if (v == "yes")
                standalone = 1;
            else if (v == "no")
                standalone = 0;
            else if (strict)
                return fail(value, "standalone is '%.*s', not 'yes' or 'no'",
                            static_cast<int>(v.size() > 40 ? 40 : v.size()), value);
            if (strict && seen == 0)
                return fail(name, "version must come first in the XML declaration");
            seen = 3;
        } else if (strict) {
            return fail(name, "unknown setting '%.*s' in the XML declaration",
                        static_cast<int>(key.size() > 40 ? 40 : key.size()), name);
        }
    }
    if (strict && !version) return fail(lt, "XML declaration without a version");
    return true;
}

} // namespace morvane::parse

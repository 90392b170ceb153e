// Identity constraints. At compile, each xs:key, xs:unique and xs:keyref of a global element
// declaration becomes a record whose selector and fields are compiled with the prefixes bound
// where they are written; a keyref's refer must name a key or unique constraint. After the
// instance walk, each tuple is kept with the occurrence of the constrained element it belongs
// to, so a duplicate is one within an occurrence, and a keyref resolves against the key tuples
// collected at its own occurrence and below.
#include "validate/xsd/identity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/dom/attributes.h"
#include "core/dom/document.h"
#include "validate/xsd/validation.h"
#include "xpath/api/compiled.h"
#include "xpath/api/evaluate.h"
#include "xpath/values/convert.h"
#include "xpath/values/result.h"

namespace morvane::validate {

namespace {

constexpr std::size_t kMessageLimit = 511;

// ---- compile ---------------------------------------------------------------------------------

// The prefixes bound at a schema element, nearest declaration first (the default namespace is
// left out: selectors and fields read an unprefixed name as one in no namespace).
using Bindings = Vector<std::pair<const char*, const char*>>;

Bindings bindings_in_scope(MorvaneElement* e) {
    Bindings out;
    for (MorvaneElement* a = e; a; a = a->parent) {
        for (const NamespaceDecl& d : element_namespace_decls(a)) {
            if (!d.prefix || !d.prefix[0]) continue;
            const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& b) {
                return std::strcmp(b.first, d.prefix) == 0;
            });
            // a nearer declaration hides this one; an undeclared prefix (empty URI) stays unbound
            if (!seen) out.emplace_back(d.prefix, d.uri ? d.uri : "");
        }
    }
    return out;
}

bool bound(const Bindings& b, const char* prefix) noexcept {
    if (std::strcmp(prefix, "xml") == 0) return true;
    for (const auto& [p, uri] : b)
        if (std::strcmp(p, prefix) == 0) return uri[0] != '\0';
    return false;
}

// Whether a name test of the expression uses a prefix the bindings leave unbound. The parser
// bounds the height of the tree, so the recursion is bounded too.
bool unbound_prefix(const xpath::XpathAstNode* n, const Bindings& b) noexcept {
    if (!n) return false;
    if ((n->kind == xpath::AstKind::name_test || n->kind == xpath::AstKind::wildcard) &&
        n->prefix && n->prefix[0] && !bound(b, n->prefix))
        return true;
    for (uint64_t i = 0; i < n->count; ++i)
        if (unbound_prefix(n->children[i], b)) return true;
    return false;
}

// The attribute name of a field that is exactly "@name" with an unprefixed name, else NULL.
char* plain_attribute(MorvaneXsd* schema, const char* text) noexcept {
    if (text[0] != '@') return nullptr;
    const char* name = text + 1;
    if (!name[0] || std::strcmp(name, "xmlns") == 0) return nullptr;
    for (const char* p = name; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!letter && !(other && p != name)) return nullptr;
    }
    return xsd_copy(schema, name);
}

struct Builder {
    MorvaneXsd* schema;

    void refuse(const char* code, const char* text) noexcept {
        if (!schema->compile_message)
            xsd_set_message(schema, kMessageLimit, "%s: '%s' is not a valid XPath expression", code,
                            text);
    }

    // The compiled expression, or NULL (the compile message or the memory mark set).
    MorvaneXpathCompiled* compile(const char* text, const Bindings& b, const char* code) noexcept {
        Status st = Status::ok;
        MorvaneXpathCompiled* c =
            text[0] ? xpath::xpath_compile_text(text, std::strlen(text), &st) : nullptr;
        if (!c && st == Status::no_memory) {
            schema->out_of_memory = true;
            return nullptr;
        }
        if (!c || unbound_prefix(c->tree, b)) {
            xpath::xpath_compiled_free(c);
            refuse(code, text);
            return nullptr;
        }
        return c;
    }

    XsdIdentityConstraint* build(MorvaneElement* c, XsdIdentityKind kind) {
        auto* k = heap_new<XsdIdentityConstraint>();
        if (!k) throw std::bad_alloc();
        struct Guard {
            XsdIdentityConstraint* k;
            ~Guard() {
                if (!k) return;
                k->next = nullptr;
                XsdConstraintSet set;
                set.constraints = k;
                free_set_constraints(&set);
            }
        } guard{k};
        k->kind = kind;
        k->name = xsd_copy(schema, xsd_attribute(c, "name"));
        const Bindings b = bindings_in_scope(c);
        for (const auto& [prefix, uri] : b) {
            if (!uri[0]) continue;
            if (!k->namespaces && !(k->namespaces = morvane_xpath_ns_set_new()))
                throw std::bad_alloc();
            if (morvane_xpath_ns_set_add(k->namespaces, prefix, uri) == -1) throw std::bad_alloc();
        }
        for (MorvaneElement* s = tree_first_element_child(c); s; s = tree_next_element_sibling(s))
            if (xsd_is(s, "selector")) {
                const char* xpath = xsd_attribute(s, "xpath");
                k->selector = xsd_copy(schema, xpath ? xpath : "");
                if (k->selector) k->selector_program = compile(k->selector, b, "c-selector-xpath");
                break;
            }
        uint32_t n = 0;
        for (MorvaneElement* f = tree_first_element_child(c); f; f = tree_next_element_sibling(f))
            if (xsd_is(f, "field")) ++n;
        // a constraint without selector would check nothing, one without fields would find
        // every selected node a duplicate: both are refused like an empty expression
        if (!k->selector) refuse("c-selector-xpath", "");
        if (!n) refuse("c-fields-xpaths", "");
        if (n) {
            k->field_programs =
                static_cast<MorvaneXpathCompiled**>(heap_alloc(sizeof(MorvaneXpathCompiled*) * n));
            k->field_attributes = static_cast<char**>(heap_alloc(sizeof(char*) * n));
            if (!k->field_programs || !k->field_attributes) throw std::bad_alloc();
            std::memset(k->field_programs, 0, sizeof(MorvaneXpathCompiled*) * n);
            std::memset(k->field_attributes, 0, sizeof(char*) * n);
        }
        for (MorvaneElement* f = tree_first_element_child(c); f; f = tree_next_element_sibling(f)) {
            if (!xsd_is(f, "field")) continue;
            const char* xpath = xsd_attribute(f, "xpath");
            if (!xsd_strings_add(schema, &k->fields, xpath ? xpath : "")) throw std::bad_alloc();
            const uint32_t i = k->fields.count - 1;
            k->field_programs[i] = compile(k->fields.items[i], b, "c-fields-xpaths");
            k->field_attributes[i] = plain_attribute(schema, k->fields.items[i]);
        }
        if (kind == XsdIdentityKind::keyref) {
            const char* refer = xsd_attribute(c, "refer");
            k->refer = xsd_copy(schema, refer ? refer : "");
            if (!k->refer) throw std::bad_alloc();
            // the local part names the constraint; a prefix must be bound where refer is written
            std::string_view local(k->refer);
            if (const char* colon = std::strchr(k->refer, ':')) {
                const String prefix(k->refer, static_cast<std::size_t>(colon - k->refer));
                char uri[256];
                xsd_lookup_prefix(c, prefix.c_str(), uri);
                local =
                    uri[0] || prefix == "xml" ? std::string_view(colon + 1) : std::string_view();
            }
            k->refer_local = xsd_copy(schema, local);
        }
        if (schema->out_of_memory) throw std::bad_alloc();
        guard.k = nullptr;
        return k;
    }

    static void free_set_constraints(XsdConstraintSet* set) noexcept {
        for (XsdIdentityConstraint* k = set->constraints; k;) {
            XsdIdentityConstraint* next = k->next;
            heap_free(k->name);
            heap_free(k->selector);
            xpath::xpath_compiled_free(k->selector_program);
            for (uint32_t i = 0; i < k->fields.count; ++i) {
                if (k->field_programs) xpath::xpath_compiled_free(k->field_programs[i]);
                if (k->field_attributes) heap_free(k->field_attributes[i]);
            }
            heap_free(k->field_programs);
            heap_free(k->field_attributes);
            xsd_strings_free(&k->fields);
            morvane_xpath_ns_set_free(k->namespaces);
            heap_free(k->refer);
            heap_free(k->refer_local);
            heap_delete(k);
            k = next;
        }
        set->constraints = nullptr;
    }
};

bool constraint_kind(MorvaneElement* c, XsdIdentityKind* kind) noexcept {
    if (!xsd_is(c)) return false;
    const std::string_view local = xsd_local_name(c);
    if (local == "key")
        *kind = XsdIdentityKind::key;
    else if (local == "unique")
        *kind = XsdIdentityKind::unique;
    else if (local == "keyref")
        *kind = XsdIdentityKind::keyref;
    else
        return false;
    return true;
}

// ---- validation ------------------------------------------------------------------------------

const char* kind_word(XsdIdentityKind kind) noexcept {
    switch (kind) {
    case XsdIdentityKind::key:
        return "key";
    case XsdIdentityKind::unique:
        return "unique";
    case XsdIdentityKind::keyref:
        return "keyref";
    }
    return "key";
}

// Owns one evaluation's result.
struct Evaluated {
    xpath::Result* r;
    explicit Evaluated(xpath::Result* x) noexcept : r(x) {}
    Evaluated(const Evaluated&) = delete;
    Evaluated& operator=(const Evaluated&) = delete;
    ~Evaluated() { xpath::xpath_result_free(r); }
    // The items of a node-set result; 0 for anything else (a failed evaluation selects nothing).
    uint64_t count() const noexcept {
        return r && r->type == xpath::ResultType::nodeset && r->nodes ? r->nodes->count : 0;
    }
    void* item(uint64_t i) const noexcept { return r->nodes->items[i]; }
};

struct Collector {
    XsdMessageList* list;
    MorvaneDocument* doc;
    Vector<XsdKeyTable>* tables;

    const XsdConstraintSet* set_for(const MorvaneElement* e) const noexcept {
        // the constraints of the declaration the element was validated against; an element of
        // the same name validated against another declaration has none of them
        if (list->identity_recorded) {
            auto found = list->identity_elements.find(e);
            return found == list->identity_elements.end() ? nullptr : found->second;
        }
        return xsd_constraint_set_named(list->schema, xsd_local_name(e));
    }

    // An evaluation that failed (memory, or an expression that fails on this document) is
    // reported: the document is never shown valid on a check that did not run.
    void report_failure(const XsdIdentityConstraint* k) {
        char text[sizeof doc->last_error + 32]; // the message is cut when appended
        std::snprintf(text, sizeof text, "XPath evaluation failed: %s",
                      doc->last_error[0] ? doc->last_error : "no reason given");
        xsd_report_plain(list, kind_word(k->kind), k->name, text);
    }

    enum class Field : uint8_t { value, missing, several, failed };

    // Appends the key of a field's value: the same for two texts that are one value of the
    // node's type (01 and 1 of an xs:int), never the same for values of different types.
    void append_key(const void* node, const char* text, String* tuple) {
        const char* type = nullptr;
        if (list->node_types) {
            auto found = list->node_types->find(node);
            if (found != list->node_types->end()) type = found->second;
        }
        if (!xsd_value_key(list->schema, type, text, tuple)) throw std::bad_alloc();
    }

    // Appends field `i`'s value of `selected` to `tuple`.
    Field field_value(const XsdIdentityConstraint* k, uint32_t i, MorvaneElement* selected,
                      String* tuple) {
        if (i) tuple->push_back('\0');
        if (const char* name = k->field_attributes[i]) {
            MorvaneAttribute* a = element_find_attribute_local(selected, name);
            if (!a) return Field::missing;
            const char* v = attribute_read_value(a);
            if (!v[0]) return Field::missing;
            append_key(a, v, tuple);
            return Field::value;
        }
        Evaluated r(xpath::xpath_eval_compiled_full(k->field_programs[i], doc, selected,
                                                    k->namespaces, nullptr, 1, 1));
        if (!r.r) return Field::failed;
        if (r.count() > 1) return Field::several;
        if (!r.count()) return Field::missing;
        char* v = xpath::xpath_node_string_value(r.item(0));
        if (!v) throw std::bad_alloc();
        const bool present = v[0] != '\0';
        try {
            if (present) append_key(r.item(0), v, tuple);
        } catch (...) {
            heap_free(v);
            throw;
        }
        heap_free(v);
        return present ? Field::value : Field::missing;
    }

    // The tuples of constraint `k` at occurrence `e`, numbered `number`; a keyref's references
    // take the span `span` of that occurrence.
    void collect(const XsdIdentityConstraint* k, MorvaneElement* e, uint64_t number,
                 std::size_t span) {
        XsdKeyTable& table = (*tables)[k->ordinal];
        Evaluated selected(xpath::xpath_eval_compiled_full(k->selector_program, doc, e,
                                                           k->namespaces, nullptr, 1, 1));
        if (!selected.r) {
            report_failure(k);
            return;
        }
        const bool keyref = k->kind == XsdIdentityKind::keyref;
        if (!keyref) {
            ++table.occurrences;
            table.last_occurrence = number;
        }
        const uint64_t n = selected.count();
        if (!keyref) table.tuples.reserve(table.tuples.size() + n);
        String tuple;
        for (uint64_t i = 0; i < n; ++i) {
            void* item = selected.item(i);
            if (!xpath::is_item_pointer(item) || xpath::item_kind(item) != NodeKind::element)
                continue;
            auto* s = static_cast<MorvaneElement*>(item);
            tuple.clear();
            if (!keyref) tuple.append(reinterpret_cast<const char*>(&number), sizeof number);
            Field got = Field::value;
            for (uint32_t f = 0; f < k->fields.count && got == Field::value; ++f)
                got = field_value(k, f, s, &tuple);
            if (got == Field::failed) {
                report_failure(k);
                continue;
            }
            // a field stands for one value: several nodes are an error whatever the kind
            if (got == Field::several) {
                xsd_report_plain(list, kind_word(k->kind), k->name,
                                 "a field selects more than one node");
                continue;
            }
            if (got == Field::missing) {
                if (k->kind == XsdIdentityKind::key)
                    xsd_report_plain(list, "key", k->name,
                                     "a selected node is missing a field value");
                continue;
            }
            if (keyref) {
                table.references.add(tuple);
                table.reference_spans.push_back(span);
                table.reference_elements.push_back(s);
            } else if (!table.tuples.insert(tuple)) {
                xsd_report_plain(list, kind_word(k->kind), k->name, "duplicate key tuple");
            }
        }
    }

    // A keyref span still open: the walk is under its occurrence.
    struct Open {
        MorvaneElement* element;
        std::size_t first_pending; // its spans in `pending`
    };

    // Document order over the elements under `root`, each numbered, through the parent links
    // (nothing grows with the depth but the occurrences open); a keyref's span learns the
    // number of its occurrence's last descendant when the walk leaves it.
    void run(MorvaneElement* root) {
        Vector<Open> open;
        Vector<std::pair<XsdKeyTable*, std::size_t>> pending; // spans of the open occurrences
        uint64_t number = 0;
        MorvaneElement* e = root;
        while (e) {
            const uint64_t mine = number++;
            if (const XsdConstraintSet* set = set_for(e)) {
                const std::size_t start = pending.size();
                for (const XsdIdentityConstraint* k = set->constraints; k; k = k->next) {
                    if (!k->selector_program || !k->name) continue;
                    std::size_t span = 0;
                    if (k->kind == XsdIdentityKind::keyref) {
                        XsdKeyTable& t = (*tables)[k->ordinal];
                        t.spans.push_back(XsdSpan{mine, mine});
                        span = t.spans.size() - 1;
                        pending.emplace_back(&t, span);
                    }
                    collect(k, e, mine, span);
                }
                if (pending.size() > start) open.push_back(Open{e, start});
            }
            MorvaneElement* next = tree_first_element_child(e);
            while (!next) {
                // `e` and everything under it are done
                if (!open.empty() && open.back().element == e) {
                    for (std::size_t i = open.back().first_pending; i < pending.size(); ++i)
                        pending[i].first->spans[pending[i].second].last = number - 1;
                    pending.resize(open.back().first_pending);
                    open.pop_back();
                }
                if (e == root) break;
                next = tree_next_element_sibling(e);
                if (!next) e = e->parent;
            }
            e = next;
        }
    }
};

} // namespace

const XsdConstraintSet* xsd_build_identity_constraints(MorvaneXsd* schema, MorvaneElement* e,
                                                       const char* element_name) noexcept {
    Builder builder{schema};
    XsdConstraintSet set;
    XsdIdentityConstraint** tail = &set.constraints;
    try {
        const auto take = [&](MorvaneElement* c) {
            XsdIdentityKind kind;
            if (!constraint_kind(c, &kind)) return;
            *tail = builder.build(c, kind);
            tail = &(*tail)->next;
        };
        for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
            if (xsd_is(c, "complexType")) {
                for (MorvaneElement* d = tree_first_element_child(c); d;
                     d = tree_next_element_sibling(d))
                    take(d);
            } else {
                take(c);
            }
        }
        if (!set.constraints) return nullptr;
        auto* kept = heap_new<XsdConstraintSet>();
        if (!kept) throw std::bad_alloc();
        kept->element_name = xsd_copy(schema, element_name);
        if (!kept->element_name) {
            heap_delete(kept);
            throw std::bad_alloc();
        }
        kept->constraints = set.constraints;
        set.constraints = nullptr;
        kept->next = schema->identity_constraints;
        schema->identity_constraints = kept;
        return kept;
    } catch (const std::bad_alloc&) {
        schema->out_of_memory = true;
        Builder::free_set_constraints(&set);
    }
    return nullptr;
}

void xsd_resolve_identity_refers(MorvaneXsd* schema) noexcept {
    uint32_t ordinal = 0;
    for (XsdConstraintSet* s = schema->identity_constraints; s; s = s->next)
        for (XsdIdentityConstraint* k = s->constraints; k; k = k->next) k->ordinal = ordinal++;
    for (XsdConstraintSet* s = schema->identity_constraints; s; s = s->next)
        for (XsdIdentityConstraint* k = s->constraints; k; k = k->next) {
            if (k->kind != XsdIdentityKind::keyref) continue;
            const XsdIdentityConstraint* found = nullptr;
            for (const XsdConstraintSet* t = schema->identity_constraints; t && !found; t = t->next)
                for (const XsdIdentityConstraint* c = t->constraints; c && !found; c = c->next)
                    if (c->kind != XsdIdentityKind::keyref && c->name && k->refer_local &&
                        k->refer_local[0] && std::strcmp(c->name, k->refer_local) == 0)
                        found = c;
            if (!found) {
                if (!schema->compile_message)
                    xsd_set_message(schema, kMessageLimit,
                                    "src-resolve: keyref '%s' refers to no key '%s'",
                                    k->name ? k->name : "?", k->refer ? k->refer : "");
                return;
            }
            k->referred = found;
        }
}

void xsd_free_identity_constraints(MorvaneXsd* schema) noexcept {
    for (XsdConstraintSet* s = schema->identity_constraints; s;) {
        XsdConstraintSet* next = s->next;
        Builder::free_set_constraints(s);
        heap_free(s->element_name);
        heap_delete(s);
        s = next;
    }
    schema->identity_constraints = nullptr;
}

void xsd_collect_identity_tuples(XsdMessageList* list, MorvaneElement* root,
                                 Vector<XsdKeyTable>* tables) {
    for (const XsdConstraintSet* set = list->schema->identity_constraints; set; set = set->next)
        for (const XsdIdentityConstraint* k = set->constraints; k; k = k->next) {
            if (k->ordinal >= tables->size()) tables->resize(k->ordinal + 1);
            (*tables)[k->ordinal].constraint = k;
        }
    Collector c{list, list->document, tables};
    c.run(root);
}

void XsdTupleList::add(std::string_view tuple) {
    bytes_.append(tuple);
    ends_.push_back(bytes_.size());
}

void XsdTupleSet::reserve(std::size_t count) {
    std::size_t capacity = slots_.empty() ? 16 : slots_.size();
    while (capacity < count * 2) capacity *= 2;
    if (capacity != slots_.size()) grow(capacity);
}

std::size_t XsdTupleSet::find(std::string_view tuple, std::size_t hash) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.index == kEmpty || (s.hash == hash && tuples_.at(s.index) == tuple)) return i;
    }
}

void XsdTupleSet::grow(std::size_t capacity) {
    Vector<Slot> slots(capacity, Slot{0, kEmpty});
    slots_.swap(slots);
    for (const Slot& s : slots)
        if (s.index != kEmpty) slots_[find(tuples_.at(s.index), s.hash)] = s;
}

bool XsdTupleSet::insert(std::string_view tuple) {
    if ((tuples_.size() + 1) * 2 > slots_.size()) grow(slots_.empty() ? 16 : slots_.size() * 2);
    const std::size_t hash = std::hash<std::string_view>{}(tuple);
    Slot& s = slots_[find(tuple, hash)];
    if (s.index != kEmpty) return false;
    tuples_.add(tuple);
    s = Slot{hash, tuples_.size() - 1};
    return true;
}

std::size_t XsdTupleSet::index_of(std::string_view tuple) const noexcept {
    if (slots_.empty()) return kNone;
    const std::size_t i = slots_[find(tuple, std::hash<std::string_view>{}(tuple))].index;
    return i == kEmpty ? kNone : i;
}

namespace {

// Where the tuples of one key or unique constraint occur: every distinct tuple once, and for
// each the numbers of the occurrences that hold it, ascending. A keyref whose key occurs more
// than once asks it, so nested occurrences cost no more than their tuples.
struct KeyIndex {
    XsdTupleSet tuples;
    Vector<std::size_t> starts; // per distinct tuple: where its numbers begin in `numbers`
    Vector<uint64_t> numbers;

    explicit KeyIndex(const XsdKeyTable& key) {
        Vector<std::pair<std::size_t, uint64_t>> pairs; // (distinct tuple, occurrence)
        pairs.reserve(key.tuples.size());
        for (std::size_t i = 0; i < key.tuples.size(); ++i) {
            const std::string_view entry = key.tuples.at(i);
            uint64_t number = 0;
            std::memcpy(&number, entry.data(), sizeof number);
            const std::string_view tuple = entry.substr(sizeof number);
            tuples.insert(tuple);
            pairs.emplace_back(tuples.index_of(tuple), number);
        }
        // grouped by tuple; the occurrences of each stay ascending, as they were collected
        starts.assign(tuples.size() + 1, 0);
        for (const auto& p : pairs) ++starts[p.first + 1];
        for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
        numbers.resize(pairs.size());
        Vector<std::size_t> fill(starts.begin(), starts.end() - 1);
        for (const auto& p : pairs) numbers[fill[p.first]++] = p.second;
    }

    // Whether an occurrence numbered from `first` to `last` holds the tuple.
    bool holds(std::string_view tuple, uint64_t first, uint64_t last) const noexcept {
        const std::size_t i = tuples.index_of(tuple);
        if (i == XsdTupleSet::kNone) return false;
        const auto end = numbers.begin() + static_cast<std::ptrdiff_t>(starts[i + 1]);
        const auto at =
            std::lower_bound(numbers.begin() + static_cast<std::ptrdiff_t>(starts[i]), end, first);
        return at != end && *at <= last;
    }
};

} // namespace

void xsd_resolve_keyrefs(XsdMessageList* list, const Vector<XsdKeyTable>& tables) {
    HashMap<uint32_t, KeyIndex> indexes; // for keys that occur more than once, made when needed
    String probe;
    for (const XsdKeyTable& r : tables) {
        if (!r.constraint || r.constraint->kind != XsdIdentityKind::keyref ||
            !r.constraint->referred)
            continue;
        const XsdKeyTable& key = tables[r.constraint->referred->ordinal];
        const KeyIndex* index = nullptr;
        if (key.occurrences > 1) {
            auto made = indexes.find(key.constraint->ordinal);
            if (made == indexes.end())
                made = indexes.emplace(key.constraint->ordinal, KeyIndex(key)).first;
            index = &made->second;
        }
        for (std::size_t i = 0; i < r.references.size(); ++i) {
            const std::string_view ref = r.references.at(i);
            const XsdSpan& span = r.spans[r.reference_spans[i]];
            bool resolved = false;
            if (index) {
                resolved = index->holds(ref, span.first, span.last);
            } else if (key.occurrences == 1 && key.last_occurrence >= span.first &&
                       key.last_occurrence <= span.last) {
                // the one occurrence: its tuples are found with its number before them
                probe.assign(reinterpret_cast<const char*>(&key.last_occurrence),
                             sizeof key.last_occurrence);
                probe.append(ref);
                resolved = key.tuples.contains(probe);
            }
            if (!resolved) {
                // the fields' values as they compare, joined by ", "
                String shown;
                for (std::size_t at = 0; at < ref.size();) {
                    std::size_t end = ref.find('\0', at);
                    if (end == std::string_view::npos) end = ref.size();
                    std::string_view field = ref.substr(at, end - at);
                    const std::size_t mark = field.find('\x01');
                    if (mark != std::string_view::npos) field.remove_prefix(mark + 1);
                    if (!shown.empty()) shown.append(", ");
                    shown.append(field);
                    at = end + 1;
                }
                char text[256];
                std::snprintf(text, sizeof text, "value '%s' does not match any key of '%s'",
                              shown.c_str(), r.constraint->refer_local && *r.constraint->refer_local
                                                 ? r.constraint->refer_local
                                                 : r.constraint->refer);
                xsd_report(list, r.reference_elements[i], "keyref", r.constraint->name, text);
            }
        }
    }
}

const XsdConstraintSet* xsd_constraint_set_named(MorvaneXsd* schema,
                                                 std::string_view name) noexcept {
    for (const XsdConstraintSet* s = schema->identity_constraints; s; s = s->next)
        if (name == s->element_name) return s;
    return nullptr;
}

void xsd_check_identity_constraints(XsdMessageList* list, MorvaneElement* root) {
    if (!list->schema->identity_constraints || !list->document) return;
    // an evaluation that fails leaves its reason in the document (the failure message reads it
    // there); validation changes nothing in the document, so the text is put back
    struct Restore {
        MorvaneDocument* doc;
        char saved[sizeof doc->last_error];
        ~Restore() { std::memcpy(doc->last_error, saved, sizeof saved); }
    } restore{list->document, {}};
    std::memcpy(restore.saved, list->document->last_error, sizeof restore.saved);
    Vector<XsdKeyTable> tables;
    xsd_collect_identity_tuples(list, root, &tables);
    xsd_resolve_keyrefs(list, tables);
}

} // namespace morvane::validate

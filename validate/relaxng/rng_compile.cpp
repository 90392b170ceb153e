// The RELAX NG schema parser: a parsed schema document (XML syntax) to an RngGrammar. Reads
// grammar content (start, define with combine, include with overrides, div), every pattern
// element and data parameters, and resolves externalRef by compiling the referenced files.
// Every failure leaves one message on the handle.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "core/dom/attributes.h"
#include "core/dom/namespaces.h"
#include "core/dom/navigation.h"
#include "core/runtime/thread_state.h"
#include "validate/regex/regex.h"
#include "validate/relaxng/rng.h"
#include "validate/schema_loader.h"

namespace morvane::validate {
namespace {

// Compile messages are cut to 255 characters by vsnprintf, and include and externalRef paths are
// cut to 1023 by snprintf. Neither cut raises an error.
constexpr std::size_t kMessageSize = 256;
constexpr std::size_t kMaxPath = 1024;

// The one message a compilation leaves. set() is true once any text is written, and callers test
// it to find failures that a return value does not carry.
struct Msg {
    char text[kMessageSize] = {};
    bool no_memory = false; // the message is that memory ran out
    bool set() const noexcept { return text[0] != '\0'; }
};

void msgf(Msg* m, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Always overwrites, so a later msgf replaces an earlier message; only out_of_memory keeps what is
// there.
void msgf(Msg* m, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(m->text, sizeof m->text, format, args);
    va_end(args);
}

// Does nothing when a message is already set. A specific failure such as a redefinition is
// therefore not replaced by the generic text when a caller also reports memory.
void out_of_memory(Msg* m) noexcept {
    if (m->set()) return;
    std::snprintf(m->text, sizeof m->text, "out of memory");
    m->no_memory = true;
}

// A copy that came back NULL for a text that exists means that memory ran out.
char* kept(Msg* m, const void* source, char* copy) noexcept {
    // A NULL source gives a NULL copy without a message, which lets optional attributes pass
    // through. Callers that pass the pattern itself as source (always non-NULL) make every NULL
    // copy count as memory running out.
    if (source && !copy) out_of_memory(m);
    return copy;
}

// Compares the namespace URI exactly; an element with no namespace is never a RELAX NG element.
bool is_rng(MorvaneElement* e) noexcept {
    const char* uri = element_namespace_uri(e);
    return uri && std::strcmp(uri, kRngNamespace) == 0;
}
// Checks the local name before the namespace lookup.
bool is_rng(MorvaneElement* e, const char* local) noexcept {
    return std::strcmp(e->name, local) == 0 && is_rng(e);
}

// The unprefixed attribute's value, NULL when absent.
const char* attr(MorvaneElement* e, const char* name) noexcept {
    MorvaneAttribute* a = element_find_attribute_local(e, name);
    return a ? attribute_read_value(a) : nullptr;
}

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A heap copy of s with leading and trailing white space removed (names, types, combine).
char* dup_trimmed(const char* s) noexcept {
    // For example "  foo\n" gives "foo". A text of only white space gives "", because b reaches e.
    // NULL gives NULL.
    if (!s) return nullptr;
    std::size_t b = 0, e = std::strlen(s);
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return heap_strdup(std::string_view(s + b, e - b));
}

// The element's string value as a heap copy ("" when empty); NULL when memory runs out.
char* dup_text(MorvaneElement* e) noexcept {
    // String allocation may throw; the catch turns that into NULL, which callers read as memory
    // running out. node_text_view either returns a pointer or fills scratch, and the text is
    // copied from whichever it used.
    try {
        String scratch;
        const char* t = node_text_view(e, scratch);
        return heap_strdup(t ? std::string_view(t) : std::string_view(scratch));
    } catch (...) {
        return nullptr;
    }
}

// The datatypeLibrary in force at e: its own or the nearest ancestor's (RELAX NG 4.3).
const char* inherited_library(MorvaneElement* e) noexcept {
    // Starts at e itself, so an element's own attribute wins over its ancestors'. The value points
    // into the document, and callers copy it.
    for (MorvaneElement* a = e; a; a = a->parent) {
        if (const char* v = attr(a, "datatypeLibrary")) return v;
    }
    return "";
}

// The directory part of a path: cut at the last "/" or "\"; "." when there is neither.
void dir_of(const char* path, char* out, std::size_t size) noexcept {
    // Examples: "a/b/c.rng" gives "a/b", "/c.rng" gives "/", and "c.rng" gives ".". A directory
    // longer than size - 1 bytes is truncated.
    const char* cut = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') cut = p;
    if (!cut) {
        std::snprintf(out, size, ".");
        return;
    }
    std::size_t n = static_cast<std::size_t>(cut - path);
    if (n == 0) n = 1; // a file directly under "/": the root itself
    if (n >= size) n = size - 1;
    std::memcpy(out, path, n);
    out[n] = '\0';
}

// Reads and parses a file; NULL when it cannot be opened (*opened false) or parsed.
// Reads and parses the document at `path`, asking the caller's loader first (see
// validate/schema_loader.h). `answer`: the loader answered with data (1), the loader refused it
// (2), or it was read as a file (0, `opened` telling whether it could be).
MorvaneDocument* load_document(const char* path, bool* opened, int* answer) noexcept {
    *opened = false;
    *answer = 0;
    int status = 0;
    char* data = nullptr;
    uint64_t given = 0;
    // The loader answers first. Missing stops here with answer 2 and no file read. Data is parsed
    // from the loader's buffer. Declined falls through to reading the path from disk.
    switch (schema_loader_ask(path, &data, &given)) {
    case LoaderAnswer::missing:
        *answer = 2;
        return nullptr;
    case LoaderAnswer::data: {
        *answer = 1;
        *opened = true;
        // Zero bytes from the loader give no document while opened is true, so the failure is
        // reported as not well-formed XML. The loader's buffer is released with std::free.
        MorvaneDocument* doc =
            given ? morvane_parse_string(data, static_cast<std::size_t>(given), &status) : nullptr;
        std::free(data);
        return doc;
    }
    case LoaderAnswer::declined:
        break;
    }
    std::size_t length = 0;
    char* bytes = morvane_load_file(path, &length);
    if (!bytes) return nullptr;
    *opened = true;
    // An empty file likewise yields NULL with opened set.
    MorvaneDocument* doc = length ? morvane_parse_string(bytes, length, &status) : nullptr;
    morvane_free_string(bytes);
    return doc;
}

// The message for a document that could not be had: `what` is "include" or "externalRef".
void load_failed(Msg* m, const char* what, const char* href, bool opened, int answer) noexcept {
    // Answer 2 means the loader refused. Otherwise opened tells a file that was read but did not
    // parse apart from one that could not be read.
    if (answer == 2)
        msgf(m, "%s %s: cannot load", what, href);
    else
        msgf(m, opened ? "%s %s: not well-formed XML" : "%s %s: cannot open", what, href);
}

RngPattern* new_pattern(RngPatternKind kind) noexcept {
    RngPattern* p = heap_new<RngPattern>();
    if (p) p->kind = kind;
    return p;
}

// Walks to the end of the chain on every call, so order is kept at the cost of a full walk per
// appended sibling.
void append(RngPattern** list, RngPattern* p) noexcept {
    while (*list) list = &(*list)->next;
    *list = p;
}

// State shared by the recursive parse: the grammar receiving definitions, the directory hrefs
// resolve against, the file depth, and the single message every step writes to.
struct Compiler {
    RngGrammar* g;
    const char* base; // NULL: include and externalRef fail
    int32_t depth;
    Msg* m;
};

RngPattern* parse_pattern(Compiler& c, MorvaneElement* e) noexcept;
bool parse_grammar(RngGrammar* g, MorvaneElement* root, const char* base, int32_t depth, Msg* m);
bool resolve_external_refs(Compiler& c, RngPattern** list) noexcept;

// Compares only the local name; callers check the namespace first.
bool is_name_class(MorvaneElement* e) noexcept {
    return std::strcmp(e->name, "name") == 0 || std::strcmp(e->name, "nsName") == 0 ||
           std::strcmp(e->name, "anyName") == 0;
}

// Appends the patterns of e's RELAX NG children (name classes left out) to parent's children.
bool parse_children(Compiler& c, MorvaneElement* e, RngPattern* parent) noexcept {
    // A NULL pattern can only mean memory ran out. A pattern that came back with a message is
    // still appended before the check, so it stays owned by the parent and is freed with it.
    for (MorvaneElement* k = tree_first_element_child(e); k; k = tree_next_element_sibling(k)) {
        if (!is_rng(k) || is_name_class(k)) continue;
        RngPattern* p = parse_pattern(c, k);
        if (!p) {
            out_of_memory(c.m);
            return false;
        }
        append(&parent->children, p);
        if (c.m->set()) return false;
    }
    return true;
}

// The ns in force at e for names: its own ns attribute or the nearest ancestor's; "" when none.
const char* inherited_ns(MorvaneElement* e) noexcept {
    for (MorvaneElement* a = e; a; a = a->parent)
        if (const char* v = attr(a, "ns")) return v;
    return "";
}

// Appends the names and namespaces of an except element (name, nsName with its own except,
// choice of them) to *out. False with a message when memory runs out.
bool parse_name_except(Compiler& c, MorvaneElement* except, RngNameExcept** out) noexcept {
    // Nested choice elements are flattened into the same chain. Elements other than choice, name
    // and nsName are skipped.
    for (MorvaneElement* k = tree_first_element_child(except); k;
         k = tree_next_element_sibling(k)) {
        if (!is_rng(k)) continue;
        if (is_rng(k, "choice")) {
            if (!parse_name_except(c, k, out)) return false;
            continue;
        }
        const bool name = std::strcmp(k->name, "name") == 0;
        if (!name && std::strcmp(k->name, "nsName") != 0) continue;
        RngNameExcept* n = heap_new<RngNameExcept>();
        if (!n) {
            out_of_memory(c.m);
            return false;
        }
        while (*out) out = &(*out)->next;
        *out = n;
        n->ns = heap_strdup(inherited_ns(k));
        if (!n->ns) {
            out_of_memory(c.m);
            return false;
        }
        if (name) {
            char* text = dup_text(k);
            // The name's text is trimmed, so " x " takes out the name x.
            n->local = text ? dup_trimmed(text) : nullptr;
            heap_free(text);
            if (!n->local) {
                out_of_memory(c.m);
                return false;
            }
        } else {
            // An nsName's own except fills n->except: these are the names given back to the
            // namespace, which rng_any_name_takes checks.
            for (MorvaneElement* x = tree_first_element_child(k); x;
                 x = tree_next_element_sibling(x))
                if (is_rng(x, "except") && !parse_name_except(c, x, &n->except)) return false;
        }
    }
    return true;
}

// Returns NULL only when memory for the pattern itself ran out. Every other failure still returns
// a pattern and leaves a message on c.m. The caller must check that message, and the pattern stays
// in its parent's chain to be freed with it.
RngPattern* parse_pattern(Compiler& c, MorvaneElement* e) noexcept {
    const char* local = e->name;
    struct Simple {
        const char* name;
        RngPatternKind kind;
    };
    static const Simple kContainers[] = {
        {"choice", RngPatternKind::choice},
        {"interleave", RngPatternKind::interleave},
        {"group", RngPatternKind::group},
        {"optional", RngPatternKind::optional},
        {"zeroOrMore", RngPatternKind::zero_or_more},
        {"oneOrMore", RngPatternKind::one_or_more},
        {"list", RngPatternKind::list},
        {"mixed", RngPatternKind::mixed},
        {"except", RngPatternKind::except},
    };
    if (std::strcmp(local, "element") == 0 || std::strcmp(local, "attribute") == 0) {
        // Only element starts with 'e', so the first letter tells the two kinds apart.
        const bool is_element = local[0] == 'e';
        RngPattern* p =
            new_pattern(is_element ? RngPatternKind::element : RngPatternKind::attribute);
        if (!p) return nullptr;
        const char* name = attr(e, "name");
        if (const char* ns = attr(e, "ns")) p->ns = kept(c.m, ns, heap_strdup(ns));
        if (name) {
            p->name = kept(c.m, name, dup_trimmed(name));
        } else {
            // Without @name only an anyName child is accepted; an nsName or name child leaves the
            // message "missing @name".
            MorvaneElement* any = nullptr;
            for (MorvaneElement* k = tree_first_element_child(e); k && !any;
                 k = tree_next_element_sibling(k))
                if (is_rng(k, "anyName")) any = k;
            if (!any) {
                msgf(c.m, "%s: missing @name", local);
                return p;
            }
            // The except under anyName collects the taken-out names into name_except. A failure
            // there returns p with the message already set.
            p->any_name = 1;
            for (MorvaneElement* k = tree_first_element_child(any); k;
                 k = tree_next_element_sibling(k))
                if (is_rng(k, "except") && !parse_name_except(c, k, &p->name_except)) return p;
        }
        // The result is not needed here: a failure has set c.m, which the caller checks.
        parse_children(c, e, p);
        return p;
    }
    for (const Simple& s : kContainers) {
        if (std::strcmp(local, s.name) != 0) continue;
        RngPattern* p = new_pattern(s.kind);
        if (p) parse_children(c, e, p);
        return p;
    }
    if (std::strcmp(local, "data") == 0) {
        RngPattern* p = new_pattern(RngPatternKind::data);
        if (!p) return nullptr;
        const char* type = attr(e, "type");
        // The pattern itself is the source, so a NULL copy of the type or the library always
        // counts as memory running out.
        p->type = kept(c.m, p, dup_trimmed(type ? type : "string"));
        p->library = kept(c.m, p, heap_strdup(inherited_library(e)));
        // Params are parsed as ordinary children and then checked. Each needs a name and must be
        // allowed for the type by rng_param_refused, whose format takes the param name and then
        // the type. A pattern param must also compile.
        if (!parse_children(c, e, p)) return p;
        for (RngPattern* k = p->children; k; k = k->next) {
            if (k->kind != RngPatternKind::param) continue;
            if (!k->name) {
                msgf(c.m, "param: missing @name");
                return p;
            }
            if (const char* refused = rng_param_refused(p, k->name)) {
                msgf(c.m, refused, k->name, p->type ? p->type : "");
                return p;
            }
            if (std::strcmp(k->name, "pattern") == 0) {
                const char* t = k->text ? k->text : "";
                // An empty pattern text is not compiled. It leaves program NULL and is reported
                // like an unsupported expression.
                if (t[0]) k->program = regex_compile(t, nullptr, 0);
                if (!k->program) {
                    msgf(c.m, "pattern: unsupported construct in \"%s\"", t);
                    return p;
                }
            }
        }
        return p;
    }
    if (std::strcmp(local, "value") == 0) {
        RngPattern* p = new_pattern(RngPatternKind::value);
        if (!p) return nullptr;
        const char* type = attr(e, "type");
        // a value without a type is a token of the built-in library (RELAX NG 4.4)
        p->type = kept(c.m, p, dup_trimmed(type ? type : "token"));
        // A typed value inherits the datatype library; an untyped one uses the built-in library,
        // written as "" here.
        p->library = kept(c.m, p, heap_strdup(type ? inherited_library(e) : ""));
        if (const char* ns = attr(e, "ns")) p->ns = kept(c.m, ns, heap_strdup(ns));
        p->text = kept(c.m, p, dup_text(e));
        return p;
    }
    if (std::strcmp(local, "param") == 0) {
        RngPattern* p = new_pattern(RngPatternKind::param);
        if (!p) return nullptr;
        const char* name = attr(e, "name");
        // A missing @name is not an error here; the enclosing data pattern reports it.
        p->name = kept(c.m, name, dup_trimmed(name));
        p->text = kept(c.m, p, dup_text(e));
        return p;
    }
    if (std::strcmp(local, "empty") == 0) return new_pattern(RngPatternKind::empty);
    if (std::strcmp(local, "notAllowed") == 0) return new_pattern(RngPatternKind::not_allowed);
    if (std::strcmp(local, "text") == 0) return new_pattern(RngPatternKind::text);
    if (std::strcmp(local, "ref") == 0) {
        RngPattern* p = new_pattern(RngPatternKind::ref);
        if (!p) return nullptr;
        const char* name = attr(e, "name");
        if (!name)
            msgf(c.m, "ref: missing @name");
        else
            p->name = kept(c.m, name, dup_trimmed(name));
        return p;
    }
    if (std::strcmp(local, "externalRef") == 0) {
        RngPattern* p = new_pattern(RngPatternKind::external_ref);
        if (!p) return nullptr;
        // The href is kept in name until resolve_external_refs turns this pattern into a group.
        const char* href = attr(e, "href");
        if (!href)
            msgf(c.m, "externalRef: missing @href");
        else
            p->name = kept(c.m, href, dup_trimmed(href));
        return p;
    }
    if (std::strcmp(local, "parentRef") == 0) {
        msgf(c.m, "parentRef: not supported");
    } else {
        msgf(c.m, "unknown pattern element: %s", local);
    }
    // Unsupported and unknown elements still return a pattern, notAllowed, so the caller has
    // something to append and free. The message ends the compilation.
    return new_pattern(RngPatternKind::not_allowed);
}

// Replaces every child of `p` that has p's kind by that child's own children.
void flatten(RngPattern* p) noexcept {
    // Splicing leaves link pointing at the first spliced child, so the loop examines it next and
    // flattens nested levels too: choice(choice(choice(a), b), c) becomes choice(a, b, c). A
    // same-kind child with no children stays in place.
    RngPattern** link = &p->children;
    while (*link) {
        RngPattern* k = *link;
        if (k->kind == p->kind && k->children) {
            RngPattern* inner = k->children;
            RngPattern* last = inner;
            while (last->next) last = last->next;
            last->next = k->next;
            k->children = nullptr;
            k->next = nullptr;
            rng_free_patterns(k);
            *link = inner;
            continue;
        }
        link = &k->next;
    }
}

// A start: the first becomes the start; a later one makes a choice of both.
bool add_start(RngGrammar* g, RngPattern* group) noexcept {
    // The first start group is kept whole as one alternative, and the later group's children
    // follow it as further alternatives. The emptied later group is freed. Two starts A and B give
    // choice(group(A), B).
    if (!g->start) {
        g->start = group;
        return true;
    }
    RngPattern* choice = new_pattern(RngPatternKind::choice);
    if (!choice) return false;
    choice->children = g->start;
    g->start->next = group->children;
    group->children = nullptr;
    rng_free_patterns(group);
    g->start = choice;
    return true;
}

// Adds or combines a definition; takes `content` (a chain) over in every case.
bool add_define(RngGrammar* g, const char* name, const char* combine, RngPattern* content,
                Msg* m) noexcept {
    // When the same name is found, at least one side must carry combine. Otherwise the new content
    // is freed and the redefinition reported. A new combine replaces the stored one.
    for (RngDefine* d = g->defines; d; d = d->next) {
        if (std::strcmp(d->name, name) != 0) continue;
        const bool new_combine = combine && combine[0];
        if (!new_combine && !(d->combine && d->combine[0])) {
            rng_free_patterns(content);
            msgf(m, "define %s: redefined without combine", name);
            return false;
        }
        if (new_combine) {
            heap_free(d->combine);
            // If this copy fails, the old combine is already freed, so the definition is left with
            // no combine.
            d->combine = kept(m, combine, heap_strdup(combine));
            if (!d->combine) {
                rng_free_patterns(content);
                return false;
            }
        }
        // "interleave" makes an interleave, and any other combine value makes a choice. Example:
        // define a with combine="choice" and content X, then define a again with Y, gives
        // choice(group(X), group(Y)). A third with Z gives choice(group(that choice), group(Z)).
        RngPattern* merged =
            new_pattern(std::strcmp(d->combine ? d->combine : "", "interleave") == 0
                            ? RngPatternKind::interleave
                            : RngPatternKind::choice);
        if (!merged) {
            rng_free_patterns(content);
            out_of_memory(m);
            return false;
        }
        // each definition's content is one group, so that a combined content keeps its parts
        RngPattern* old_group = new_pattern(RngPatternKind::group);
        RngPattern* new_group = new_pattern(RngPatternKind::group);
        if (!old_group || !new_group) {
            rng_free_patterns(old_group);
            rng_free_patterns(new_group);
            rng_free_patterns(merged);
            rng_free_patterns(content);
            out_of_memory(m);
            return false;
        }
        old_group->children = d->content;
        new_group->children = content;
        old_group->next = new_group;
        merged->children = old_group;
        flatten(merged);
        d->content = merged;
        return true;
    }
    // A new name is prepended, so the list runs from the latest definition back to the first.
    // include relies on this order when it copies definitions across.
    RngDefine* d = heap_new<RngDefine>();
    if (!d || !(d->name = heap_strdup(name))) {
        heap_free(d);
        rng_free_patterns(content);
        out_of_memory(m);
        return false;
    }
    // A missing combine stays NULL without a message; the return value then reports only a failed
    // copy of a given combine.
    d->combine = kept(m, combine, combine ? heap_strdup(combine) : nullptr);
    d->content = content;
    d->next = g->defines;
    g->defines = d;
    return !m->set();
}

// A start or define element's children as a fresh group; NULL with a message on failure.
RngPattern* parse_group(Compiler& c, MorvaneElement* e) noexcept {
    RngPattern* group = new_pattern(RngPatternKind::group);
    if (!group) {
        out_of_memory(c.m);
        return nullptr;
    }
    if (!parse_children(c, e, group)) {
        rng_free_patterns(group);
        return nullptr;
    }
    return group;
}

bool include(Compiler& c, MorvaneElement* e) noexcept;

// The content of a grammar or div element.
bool parse_grammar_content(Compiler& c, MorvaneElement* parent) noexcept {
    for (MorvaneElement* k = tree_first_element_child(parent); k;
         k = tree_next_element_sibling(k)) {
        if (!is_rng(k)) continue;
        if (std::strcmp(k->name, "start") == 0) {
            RngPattern* group = parse_group(c, k);
            if (!group) return false;
            // A start with no pattern children adds nothing and is dropped.
            if (!group->children) {
                rng_free_patterns(group);
                continue;
            }
            if (!add_start(c.g, group)) {
                rng_free_patterns(group);
                out_of_memory(c.m);
                return false;
            }
        } else if (std::strcmp(k->name, "define") == 0) {
            const char* name = attr(k, "name");
            if (!name) {
                msgf(c.m, "define: missing @name");
                return false;
            }
            RngPattern* group = parse_group(c, k);
            if (!group) return false;
            RngPattern* content = group->children;
            group->children = nullptr;
            rng_free_patterns(group);
            char* trimmed = dup_trimmed(name);
            const char* combine_text = attr(k, "combine");
            char* combine = kept(c.m, combine_text, dup_trimmed(combine_text));
            bool ok = false;
            // When trimming the name failed, or copying combine already set the message, the
            // content is freed here because add_define never received it.
            if (!trimmed || c.m->set())
                rng_free_patterns(content);
            else
                ok = add_define(c.g, trimmed, combine, content, c.m);
            heap_free(trimmed);
            heap_free(combine);
            // out_of_memory leaves an existing message alone, so a redefinition or combine message
            // from add_define survives. Only a bare allocation failure gets the memory text.
            if (!ok) {
                out_of_memory(c.m);
                return false;
            }
        } else if (std::strcmp(k->name, "include") == 0) {
            if (!include(c, k)) return false;
        } else if (std::strcmp(k->name, "div") == 0) {
            if (!parse_grammar_content(c, k)) return false;
        }
    }
    return true;
}

bool parse_grammar(RngGrammar* g, MorvaneElement* root, const char* base, int32_t depth, Msg* m) {
    // The root's ns and datatypeLibrary are stored on the grammar. A failed copy stops the parse
    // before any content is read.
    if (const char* ns = attr(root, "ns")) g->ns = kept(m, ns, heap_strdup(ns));
    if (const char* lib = attr(root, "datatypeLibrary"))
        g->library = kept(m, lib, heap_strdup(lib));
    if (m->set()) return false;
    Compiler c{g, base, depth, m};
    return parse_grammar_content(c, root);
}

// Like rng_find_define without the NULL checks. It is used on the included grammar, whose
// definitions all have names.
RngDefine* find_define_in(RngGrammar* g, const char* name) noexcept {
    for (RngDefine* d = g->defines; d; d = d->next)
        if (std::strcmp(d->name, name) == 0) return d;
    return nullptr;
}

// The overrides inside an include (and inside div elements within it).
bool apply_overrides(Compiler& c, MorvaneElement* parent, RngGrammar* inc,
                     const char* href) noexcept {
    // Walks the include element's own children. A start replaces the included start only if there
    // was one. A define must name an existing included definition. Any other element, RELAX NG or
    // not, ends the compilation with a message.
    for (MorvaneElement* k = tree_first_element_child(parent); k;
         k = tree_next_element_sibling(k)) {
        if (is_rng(k, "div")) {
            if (!apply_overrides(c, k, inc, href)) return false;
            continue;
        }
        if (is_rng(k, "start")) {
            if (!inc->start) {
                msgf(c.m, "include %s: \"start\" does not override anything", href);
                return false;
            }
            RngPattern* group = parse_group(c, k);
            if (!group) return false;
            rng_free_patterns(inc->start);
            inc->start = group;
        } else if (is_rng(k, "define")) {
            const char* name = attr(k, "name");
            if (!name) {
                msgf(c.m, "include %s: define missing @name", href);
                return false;
            }
            char* trimmed = dup_trimmed(name);
            if (!trimmed) {
                out_of_memory(c.m);
                return false;
            }
            RngDefine* d = find_define_in(inc, trimmed);
            if (!d) {
                msgf(c.m, "include %s: define \"%s\" does not override anything", href, trimmed);
                heap_free(trimmed);
                return false;
            }
            RngPattern* group = parse_group(c, k);
            if (!group) {
                heap_free(trimmed);
                return false;
            }
            RngPattern* content = group->children;
            group->children = nullptr;
            rng_free_patterns(group);
            const char* combine_text = attr(k, "combine");
            char* combine = kept(c.m, combine_text, dup_trimmed(combine_text));
            bool ok = !c.m->set();
            if (!ok) {
                rng_free_patterns(content);
            } else if (combine && combine[0]) {
                ok = add_define(inc, trimmed, combine, content, c.m);
            } else {
                rng_free_patterns(d->content);
                d->content = content;
                heap_free(d->combine);
                d->combine = nullptr;
            }
            heap_free(combine);
            heap_free(trimmed);
            if (!ok) return false;
        } else {
            msgf(c.m, "include %s: unexpected <%s>", href, k->name);
            return false;
        }
    }
    return true;
}

bool include(Compiler& c, MorvaneElement* e) noexcept {
    const char* href_attr = attr(e, "href");
    // An empty href counts as missing.
    if (!href_attr || !href_attr[0]) {
        msgf(c.m, "include: missing @href");
        return false;
    }
    const char* href = href_attr;
    if (!c.base) {
        msgf(c.m, "include %s: no base URI (use morvane_rng_parse_file)", href);
        return false;
    }
    // depth counts files from 0 at the top, so includes nest at most kRngMaxFileDepth files deep.
    if (c.depth >= kRngMaxFileDepth) {
        msgf(c.m, "include %s: too deep (cycle?)", href);
        return false;
    }
    char path[kMaxPath];
    // An href starting with "/", or any href when the base is empty, is used as written. Anything
    // else is joined to the base: base "schemas" and href "common.rng" give "schemas/common.rng".
    if (href[0] == '/' || !c.base[0])
        std::snprintf(path, sizeof path, "%s", href);
    else
        std::snprintf(path, sizeof path, "%s/%s", c.base, href);
    bool opened = false;
    int answer = 0;
    MorvaneDocument* doc = load_document(path, &opened, &answer);
    if (!doc) {
        load_failed(c.m, "include", href, opened, answer);
        return false;
    }
    MorvaneElement* root = doc->root;
    if (!root || !is_rng(root, "grammar")) {
        morvane_document_free(doc);
        msgf(c.m, "include %s: root is not a RELAX NG grammar", href);
        return false;
    }
    RngGrammar* inc = heap_new<RngGrammar>();
    if (!inc) {
        morvane_document_free(doc);
        out_of_memory(c.m);
        return false;
    }
    char dir[kMaxPath];
    dir_of(path, dir, sizeof dir);
    // The included grammar writes to its own message, which is then prefixed with the href. Nested
    // failures therefore read as "include a.rng: include b.rng: ...".
    Msg nested;
    const bool parsed = parse_grammar(inc, root, dir, c.depth + 1, &nested);
    // The document can go as soon as parsing ends, because the grammar holds heap copies.
    morvane_document_free(doc);
    if (!parsed) {
        msgf(c.m, "include %s: %s", href, nested.set() ? nested.text : "grammar parse failed");
        rng_free_grammar(inc);
        return false;
    }
    // Overrides are applied to the included grammar before anything moves into ours, so overridden
    // content never reaches it.
    if (!apply_overrides(c, e, inc, href)) {
        rng_free_grammar(inc);
        return false;
    }
    bool ok = true;
    // The included start is moved rather than copied and joins our starts as another alternative.
    if (inc->start) {
        RngPattern* start = inc->start;
        inc->start = nullptr;
        if (!add_start(c.g, start)) {
            rng_free_patterns(start);
            out_of_memory(c.m);
            ok = false;
        }
    }
    // definitions go in the order they were first made, so that lookups behave as if written here
    Vector<RngDefine*> order;
    try {
        for (RngDefine* d = inc->defines; d; d = d->next) order.push_back(d);
    } catch (...) {
        ok = false;
        out_of_memory(c.m);
    }
    // The included list runs newest first, so walking it backwards adds the oldest first. Defines
    // A then B are held as B, A and are added as A, then B. Each add combines with any same-named
    // definition of ours under add_define's rules.
    for (std::size_t i = order.size(); ok && i-- > 0;) {
        RngDefine* d = order[i];
        // Copies are made because the included grammar and everything it owns are freed at the
        // end.
        RngPattern* copy = d->content ? rng_copy_patterns(d->content) : nullptr;
        if (d->content && !copy) {
            out_of_memory(c.m);
            ok = false;
            break;
        }
        ok = add_define(c.g, d->name, d->combine, copy, c.m);
    }
    // The included grammar's ns and library are taken only where ours has none.
    if (ok && !c.g->ns && inc->ns) c.g->ns = kept(c.m, inc->ns, heap_strdup(inc->ns));
    if (ok && !c.g->library && inc->library)
        c.g->library = kept(c.m, inc->library, heap_strdup(inc->library));
    ok = ok && !c.m->set();
    rng_free_grammar(inc);
    return ok;
}

bool resolve_one(Compiler& c, RngPattern* p) noexcept {
    const char* href = p->name ? p->name : "";
    if (!c.base) {
        msgf(c.m, "externalRef %s: no base URI (use morvane_rng_parse_file)", href);
        return false;
    }
    // The same bound as for include: depth 8 or more is refused.
    if (c.depth > kRngMaxFileDepth - 1) {
        msgf(c.m, "externalRef %s: too deep (cycle?)", href);
        return false;
    }
    char path[kMaxPath];
    // Besides a leading "/", a leading "\" and a drive letter such as "C:" also count as absolute
    // here.
    if (href[0] == '/' || href[0] == '\\' || (href[0] && href[1] == ':') || !c.base[0])
        std::snprintf(path, sizeof path, "%s", href);
    else
        std::snprintf(path, sizeof path, "%s/%s", c.base, href);
    bool opened = false;
    int answer = 0;
    MorvaneDocument* doc = load_document(path, &opened, &answer);
    if (!doc) {
        load_failed(c.m, "externalRef", href, opened, answer);
        return false;
    }
    char dir[kMaxPath];
    dir_of(path, dir, sizeof dir);
    // The referenced file is compiled as a full handle one level deeper. That compile resolves the
    // file's own externalRefs and checks its own references.
    MorvaneRng* sub = rng_compile(doc, dir, c.depth + 1);
    morvane_document_free(doc);
    if (!sub) {
        msgf(c.m, "externalRef %s: grammar parse failed", href);
        return false;
    }
    if (sub->message) {
        msgf(c.m, "externalRef %s: %s", href, sub->message);
        rng_free(sub);
        return false;
    }
    if (!sub->grammar || !sub->grammar->start) {
        msgf(c.m, "externalRef %s: grammar has no start", href);
        rng_free(sub);
        return false;
    }
    // the referenced start takes the externalRef's place, wrapped in a group so that it stays
    // one pattern; its definitions go to the end of our list
    RngPattern* start = sub->grammar->start;
    sub->grammar->start = nullptr;
    // The externalRef pattern is turned into a group in place, so it keeps its position and next
    // link in the parent's chain.
    p->kind = RngPatternKind::group;
    heap_free(p->name);
    p->name = nullptr;
    p->children = start;
    // Appended at the tail, the referenced definitions come after ours. rng_find_define returns
    // the first match, so a name defined here shadows the same name from the referenced file.
    RngDefine** tail = &c.g->defines;
    while (*tail) tail = &(*tail)->next;
    *tail = sub->grammar->defines;
    sub->grammar->defines = nullptr;
    rng_free(sub);
    return true;
}

bool resolve_external_refs(Compiler& c, RngPattern** list) noexcept {
    for (RngPattern* p = *list; p; p = p->next) {
        if (p->kind == RngPatternKind::external_ref) {
            if (!resolve_one(c, p)) return false;
            continue; // the referenced file resolved its own references
        }
        if (p->children && !resolve_external_refs(c, &p->children)) return false;
    }
    return true;
}

// If even the copy of the message fails, a copy of "out of memory" is tried and the handle is
// flagged. finish_compile then treats the handle as a memory failure whatever the message holds.
void set_message(MorvaneRng* rng, const char* text) noexcept {
    heap_free(rng->message);
    rng->message = heap_strdup(text);
    if (!rng->message) {
        rng->message = heap_strdup("out of memory");
        rng->out_of_memory = true;
    }
}

} // namespace

RngDefine* rng_find_define(const RngGrammar* g, const char* name) noexcept {
    if (!g || !name) return nullptr;
    for (RngDefine* d = g->defines; d; d = d->next)
        if (std::strcmp(d->name, name) == 0) return d;
    return nullptr;
}

void rng_free_name_except(RngNameExcept* n) noexcept {
    while (n) {
        RngNameExcept* next = n->next;
        rng_free_name_except(n->except);
        heap_free(n->ns);
        heap_free(n->local);
        heap_free(n);
        n = next;
    }
}

// Walks the except chain for entries in the same namespace. A listed name rejects that name. A
// whole-namespace entry rejects every name in it except those its own except gives back. Example:
// anyName except nsName ns="u" except name "x" takes {u}x but not {u}y. A NULL uri is read as no
// namespace.
bool rng_any_name_takes(const RngPattern* p, const char* uri, const char* local) noexcept {
    if (!p->any_name) return false;
    if (!uri) uri = "";
    for (const RngNameExcept* n = p->name_except; n; n = n->next) {
        if (std::strcmp(n->ns, uri) != 0) continue;
        if (n->local) {
            if (std::strcmp(n->local, local) == 0) return false;
            continue;
        }
        bool kept_back = false; // a name the namespace's own except gives back
        for (const RngNameExcept* k = n->except; k && !kept_back; k = k->next)
            kept_back = k->local && std::strcmp(k->ns, uri) == 0 && std::strcmp(k->local, local) == 0;
        if (!kept_back) return false;
    }
    return true;
}

// Recurses into children and name excepts but loops along next, so long sibling chains do not
// deepen the stack.
void rng_free_patterns(RngPattern* p) noexcept {
    while (p) {
        RngPattern* next = p->next;
        rng_free_patterns(p->children);
        rng_free_name_except(p->name_except);
        heap_free(p->name);
        heap_free(p->ns);
        heap_free(p->type);
        heap_free(p->library);
        heap_free(p->text);
        regex_program_free(p->program);
        heap_free(p);
        p = next;
    }
}

void rng_free_grammar(RngGrammar* g) noexcept {
    if (!g) return;
    rng_free_patterns(g->start);
    for (RngDefine* d = g->defines; d;) {
        RngDefine* next = d->next;
        heap_free(d->name);
        heap_free(d->combine);
        rng_free_patterns(d->content);
        heap_free(d);
        d = next;
    }
    heap_free(g->ns);
    heap_free(g->library);
    heap_free(g);
}

namespace {

// Each node is linked before its fields are copied. On failure the loop breaks with n still set,
// and the whole partial chain is freed.
RngNameExcept* copy_name_except(const RngNameExcept* n) noexcept {
    RngNameExcept* head = nullptr;
    RngNameExcept** tail = &head;
    for (; n; n = n->next) {
        RngNameExcept* q = heap_new<RngNameExcept>();
        if (!q) break;
        *tail = q;
        tail = &q->next;
        q->ns = heap_strdup(n->ns);
        q->local = n->local ? heap_strdup(n->local) : nullptr;
        q->except = n->except ? copy_name_except(n->except) : nullptr;
        if (!q->ns || (n->local && !q->local) || (n->except && !q->except)) break;
    }
    if (n) { // memory ran out
        rng_free_name_except(head);
        return nullptr;
    }
    return head;
}

} // namespace

// The regex program is compiled afresh from the param text rather than shared, since each pattern
// frees its own. An empty chain and a failure both return NULL, so callers tell them apart by the
// source, as include does.
RngPattern* rng_copy_patterns(const RngPattern* p) noexcept {
    RngPattern* head = nullptr;
    RngPattern** tail = &head;
    for (; p; p = p->next) {
        RngPattern* q = new_pattern(p->kind);
        if (!q) {
            rng_free_patterns(head);
            return nullptr;
        }
        *tail = q;
        tail = &q->next;
        q->any_name = p->any_name;
        bool ok = true;
        auto copy = [&ok](const char* s) -> char* {
            if (!s) return nullptr;
            char* d = heap_strdup(s);
            if (!d) ok = false;
            return d;
        };
        q->name = copy(p->name);
        q->ns = copy(p->ns);
        q->type = copy(p->type);
        q->library = copy(p->library);
        q->text = copy(p->text);
        if (p->program) {
            q->program = regex_compile(p->text ? p->text : "", nullptr, 0);
            if (!q->program) ok = false;
        }
        if (p->children) {
            q->children = rng_copy_patterns(p->children);
            if (!q->children) ok = false;
        }
        if (p->name_except) {
            q->name_except = copy_name_except(p->name_except);
            if (!q->name_except) ok = false;
        }
        if (!ok) {
            rng_free_patterns(head);
            return nullptr;
        }
    }
    return head;
}

// The first reference in the chain (and below it) to a name with no definition, or to one
// whose content is empty; NULL when every reference resolves.
const char* undefined_ref(const RngGrammar* g, const RngPattern* p, int32_t depth) noexcept {
    if (depth > 10'000) return nullptr; // deeper than any schema a parser gives
    for (; p; p = p->next) {
        if (p->kind == RngPatternKind::ref) {
            const RngDefine* d = rng_find_define(g, p->name);
            // A definition with no content counts as undefined too; a ref with no name reports "".
            if (!d || !d->content) return p->name ? p->name : "";
        }
        if (const char* name = undefined_ref(g, p->children, depth + 1)) return name;
    }
    return nullptr;
}

// Refuses a grammar with a reference that no definition answers: the schema is wrong, and
// the document should not be blamed for it.
void check_refs(MorvaneRng* rng) noexcept {
    // The start is searched first, then each definition in list order; only the first unresolved
    // name is reported.
    const RngGrammar* g = rng->grammar;
    const char* name = undefined_ref(g, g->start, 0);
    for (const RngDefine* d = g->defines; !name && d; d = d->next)
        name = undefined_ref(g, d->content, 0);
    if (!name) return;
    char text[kMessageSize];
    std::snprintf(text, sizeof text, "reference to undefined pattern '%s'", name);
    set_message(rng, text);
}

// Returns NULL only when there is no root or the handle or grammar cannot be allocated. Any later
// failure leaves the message on the returned handle.
MorvaneRng* rng_compile(MorvaneDocument* schema, const char* base_dir, int32_t depth) noexcept {
    MorvaneElement* root = schema ? schema->root : nullptr;
    if (!root) return nullptr;
    MorvaneRng* rng = heap_new<MorvaneRng>();
    if (!rng) return nullptr;
    rng->grammar = heap_new<RngGrammar>();
    if (!rng->grammar) {
        heap_delete(rng);
        return nullptr;
    }
    RngGrammar* g = rng->grammar;
    Msg m;
    // This Compiler resolves externalRefs after parsing; parse_grammar builds its own for the
    // grammar content.
    Compiler c{g, base_dir, depth, &m};
    if (is_rng(root, "grammar")) {
        if (!parse_grammar(g, root, base_dir, depth, &m)) {
            set_message(rng, m.set() ? m.text : "grammar parse failed");
            rng->out_of_memory |= m.no_memory;
            return rng;
        }
        // External references are resolved only after the whole grammar, includes and overrides
        // included, is parsed. They are resolved in the start first, then in each definition.
        bool ok = resolve_external_refs(c, &g->start);
        for (RngDefine* d = g->defines; ok && d; d = d->next)
            ok = resolve_external_refs(c, &d->content);
        if (!ok) {
            set_message(rng, m.set() ? m.text : "externalRef failed");
            rng->out_of_memory |= m.no_memory;
            return rng;
        }
        // A grammar needs a start; reference checking runs only when it has one.
        if (!g->start)
            set_message(rng, "grammar: no <start>");
        else
            check_refs(rng);
        return rng;
    }
    // A bare element root is a schema on its own and becomes the start.
    if (is_rng(root, "element")) {
        RngPattern* p = parse_pattern(c, root);
        if (!p || m.set()) {
            rng_free_patterns(p);
            set_message(rng, m.set() ? m.text : "out of memory");
            // A NULL pattern with no message can only mean memory ran out, so the flag is set in
            // that case too.
            rng->out_of_memory |= m.no_memory || !m.set();
            return rng;
        }
        g->start = p;
        if (!resolve_external_refs(c, &g->start)) {
            set_message(rng, m.set() ? m.text : "externalRef failed");
            rng->out_of_memory |= m.no_memory;
        } else {
            check_refs(rng);
        }
        return rng;
    }
    // Any other root, including other RELAX NG elements, is refused with a message on the handle.
    set_message(rng, "root element is not in the RELAX NG namespace");
    return rng;
}

MorvaneRng* rng_load_file(const char* path) noexcept {
    bool opened = false;
    int answer = 0;
    // the plain parse entry detects UTF-16 (with or without a byte-order mark) and converts it
    MorvaneDocument* doc = load_document(path, &opened, &answer);
    if (!doc) {
        if (answer == 2)
            set_last_errorf("cannot load schema '%s'", path);
        else if (!opened)
            set_last_errorf("cannot open schema file '%s'", path);
        else
            set_last_error("schema file is not well-formed XML");
        return nullptr;
    }
    // The path is copied into 512 bytes, so only its first 511 characters decide the directory. A
    // bare file name gives base ".", so its includes resolve as "./href".
    char copy[512];
    std::snprintf(copy, sizeof copy, "%s", path);
    char dir[kMaxPath];
    dir_of(copy, dir, sizeof dir);
    MorvaneRng* rng = rng_compile(doc, dir, 0);
    morvane_document_free(doc);
    return rng;
}

MorvaneRng* rng_compile_at(MorvaneDocument* schema, const char* location) noexcept {
    char dir[kMaxPath] = "";
    // No location leaves dir empty, which is a non-NULL but empty base. include and externalRef
    // then use hrefs as written instead of failing.
    if (location && *location) {
        char copy[512];
        std::snprintf(copy, sizeof copy, "%s", location);
        dir_of(copy, dir, sizeof dir);
    }
    return rng_compile(schema, dir, 0);
}


} // namespace morvane::validate

// The tree parser and the DTD: the internal subset read into the document's DTD, references
// to declared entities in content (replacement texts that hold markup are parsed as content,
// XML 1.0 section 4.4.2) and in attribute values, value normalisation by declared type, and
// attribute defaults. Everything expanded is charged to the parse's expansion budget.
#include <cstring>

#include "core/runtime/heap.h"
#include "core/text/dtd_lookup.h"
#include "core/text/entities.h"
#include "core/text/entity_expand.h"
#include "core/text/entity_refs.h"
#include "parse/dtd/dtd.h"
#include "parse/xml/tree_parser_internal.h"

namespace morvane::parse {

namespace {

// Entity references inside replacement texts nest at most this deep in content.
constexpr std::size_t kMaxEntityNesting = 64;

int shown(std::string_view s) noexcept {
    return static_cast<int>(s.size() > 80 ? 80 : s.size());
}

} // namespace

bool TreeParser::read_internal_subset(std::string_view subset) {
    MorvaneDtd* d = dtd::dtd_create(arena);
    if (!d) return no_memory(subset.data());
    dtd::document_attach_dtd(doc, d);
    Status s = dtd::dtd_parse_declarations(d, subset, {&expansion_total, expansion_budget});
    if (s == Status::no_memory) return no_memory(subset.data());
    if (s != Status::ok) {
        std::size_t at = d->error_offset < subset.size() ? d->error_offset : subset.size();
        if (d->limit)
            return limit_hit(subset.data() + at, "internal subset: %s (no setting raises it)",
                             d->message);
        return fail(subset.data() + at, "internal subset: %s", d->message);
    }
    dtd = d;
    // Reference checks size expansions from the replacement texts the DTD holds.
    entities.clear();
    for (const auto& [name, e] : d->entities) {
        DeclaredEntity entity;
        entity.external = e->kind == dtd::EntityKind::external;
        entity.unparsed = e->notation != nullptr;
        if (e->value) entity.literal = std::string_view(e->value, e->value_length);
        entities.emplace(name, entity);
    }
    if (!d->parameter_entities.empty()) entities_may_be_undeclared = true;
    dtd_entities = !d->entities.empty();
    dtd_tokenized = d->tokenized_count > 0;
    return true;
}

// A text run holding references while general entities are declared. Text is gathered (line
// ends normalised, references decoded, replacement texts inserted) into one text node; a
// replacement text that holds markup is read as content from a copy of its own, and its
// elements, comments and instructions join the tree between text nodes. The texts being read
// form an explicit stack, so nesting costs no recursion.
bool TreeParser::text_with_entities(char* start, std::size_t n) {
    using Frame = EntityFrame;
    const uint32_t pos = pos_of(start);
    String& pending = entity_text;
    Vector<Frame>& frames = entity_frames;
    pending.clear();
    frames.clear();
    frames.push_back({start, start + n, {}, stack.size()});
    const char* ref_at = start; // the reference in the run that is being expanded
    char* const after_run = cur;  // markup read from replacement texts moves the cursor

    auto flush = [&]() -> bool {
        if (pending.empty()) return true;
        char* text = arena->copy(pending.data(), pending.size());
        if (!text) return no_memory(start);
        TextNode* t = text_node_wrap(doc, text, pending.size());
        if (!t) return no_memory(start);
        t->source_pos = pos;
        pending.clear();
        return append_node(t);
    };

    while (!frames.empty()) {
        Frame& f = frames.back();
        if (f.p >= f.end) {
            if (frames.size() > 1 && stack.size() != f.depth)
                return fail(ref_at, "entity '%.*s' leaves element %s open", shown(f.name),
                            f.name.data(), stack.back().element->name);
            frames.pop_back();
            continue;
        }
        char c = *f.p;
        if (c == '<' && frames.size() > 1) {
            if (!flush()) return false;
            const std::size_t depth = f.depth;
            char* lt = f.p;
            char* saved_end = end;
            end = f.end;
            bool ok = markup_in_entity(lt, depth);
            end = saved_end;
            if (!ok) {
                error_at = ref_at; // the reference is where the document went wrong
                return false;
            }
            frames.back().p = cur;
            continue;
        }
        if (c == '\r') { // only the run itself holds CR: replacement texts are normalised
            pending += '\n';
            f.p += f.p + 1 < f.end && f.p[1] == '\n' ? 2 : 1;
            continue;
        }
        if (c != '&') {
            char* stop = f.p + 1;
            while (stop < f.end && *stop != '&' && *stop != '<' && *stop != '\r') ++stop;
            pending.append(f.p, static_cast<std::size_t>(stop - f.p));
            f.p = stop;
            continue;
        }
        const ParsedRef r = parse_reference(f.p, f.end);
        if (frames.size() == 1) ref_at = f.p;
        char bytes[4];
        std::size_t k = 0;
        if (r.kind == RefKind::character) {
            k = decode_character_ref(r, strict, bytes);
        } else if (r.kind == RefKind::named) {
            if (char p = predefined_entity(r.name)) {
                bytes[0] = p;
                k = 1;
            } else {
                std::size_t length = 0;
                const char* value = dtd_find_internal_entity(dtd, r.name, &length);
                if (!value) { // undeclared or external: kept as written
                    pending.append(f.p, r.length);
                    f.p += r.length;
                    continue;
                }
                for (const Frame& open : frames)
                    if (open.name == r.name)
                        return fail(ref_at, "entity '%.*s' refers back to itself",
                                    shown(r.name), r.name.data());
                if (frames.size() > kMaxEntityNesting)
                    return limit_hit(ref_at,
                                     "entity references nested more than %zu deep (a fixed "
                                     "limit)",
                                     kMaxEntityNesting);
                f.p += r.length;
                std::string_view text(value, length);
                if (text.find_first_of("<&") == std::string_view::npos) {
                    pending.append(text); // plain text: inserted as it stands
                    continue;
                }
                // markup handlers write NUL bytes into what they read and look ahead past its
                // end: each reference reads its own copy, followed by zero bytes
                auto* copy = static_cast<char*>(arena->alloc(length + 65));
                if (!copy) return no_memory(start);
                std::memcpy(copy, value, length);
                std::memset(copy + length, 0, 65);
                frames.push_back({copy, copy + length, r.name, stack.size()});
                continue;
            }
        }
        if (k == 0) {
            if (strict) return fail(ref_at, "malformed entity or character reference");
            pending += '&';
            f.p += 1;
            continue;
        }
        pending.append(bytes, k);
        f.p += r.length;
    }
    cur = after_run;
    return flush();
}

// One piece of markup at `lt` inside a replacement text (end is the text's end). Nodes made
// from replacement texts have no source position of their own.
bool TreeParser::markup_in_entity(char* lt, std::size_t base_depth) {
    const bool saved_record_pos = record_pos;
    const bool saved_positions = positions;
    const bool saved_raw_from_source = raw_from_source;
    record_pos = false;
    positions = false;
    raw_from_source = false; // these start tags are not in the source text
    const char c = lt[1];
    *lt = '\0';
    bool ok;
    if (end - lt < 2) {
        ok = fail(lt, "'<' at the end of an entity's replacement text");
    } else if (is_name_start(c)) {
        ok = start_tag(lt);
    } else if (c == '/') {
        ok = stack.size() > base_depth
                 ? end_tag(lt)
                 : fail(lt, "entity replacement text closes an element it did not open");
    } else if (c == '!') {
        ok = bang(lt);
    } else if (c == '?') {
        ok = pi(lt);
    } else {
        ok = fail(lt, "'<' begins no markup");
    }
    record_pos = saved_record_pos;
    positions = saved_positions;
    raw_from_source = saved_raw_from_source;
    return ok;
}

const char* TreeParser::expand_attribute_value(const char* value, std::size_t n,
                                               std::size_t* length) {
    // XML 1.0 section 3.3.3: white space characters written in the value become spaces before
    // references are read; those in replacement texts too, those from character references
    // stay
    String& text = attribute_text;
    text.assign(value, n);
    std::size_t w = 0;
    for (std::size_t r = 0; r < n; ++r) {
        char c = text[r];
        if (c == '\r' && r + 1 < n && text[r + 1] == '\n') continue;
        text[w++] = c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
    }
    text.resize(w);
    bool expand_no_memory = false;
    const bool expanded =
        expand_entities_into(text, dtd_entity_lookup(dtd), nullptr, attribute_value,
                             ExpandMode::attribute_value, &expand_no_memory);
    if (expand_no_memory) {
        no_memory(value);
        return nullptr;
    }
    if (!expanded) {
        // strict mode has checked the references; a loop or memory is what remains
        fail(value, "attribute value cannot be expanded: %s", morvane_last_error());
        return nullptr;
    }
    const std::size_t out_length = attribute_value.size();
    char* stored = arena->copy(attribute_value.data(), out_length);
    if (!stored) {
        no_memory(value);
        return nullptr;
    }
    *length = out_length;
    return stored;
}

bool TreeParser::normalize_by_type(MorvaneElement* e, MorvaneAttribute* a) {
    String qname;
    std::string_view element(e->name, e->name_length);
    if (element_prefix(e)) {
        qname.assign(element_prefix(e));
        qname += ':';
        qname += element;
        element = qname;
    }
    const dtd::AttributeDecl* decl =
        dtd::dtd_find_attribute_decl(dtd, element, std::string_view(a->name, a->name_length));
    if (!decl || !decl->tokenized) return true;
    if (a->attr_flags & kAttrRawRefs) { // not yet on its element: decoded here
        std::size_t n = 0;
        char* decoded = entity_decode_span(std::string_view(a->value, a->value_length), arena, &n);
        if (!decoded) return true; // left for the readers, as without a declaration
        a->value = decoded;
        a->value_length = static_cast<uint32_t>(n); // decoding never lengthens
        a->attr_flags = static_cast<uint8_t>(a->attr_flags & ~kAttrRawRefs);
    }
    std::string_view v(a->value, a->value_length);
    if (v.find("  ") == std::string_view::npos && !v.starts_with(' ') && !v.ends_with(' '))
        return true;
    // the value may lie in the parse copy, which is the source text: normalise a copy
    char* copy = arena->copy(v);
    if (!copy) return no_memory(cur);
    a->value_length = static_cast<uint32_t>(dtd::collapse_spaces(copy, v.size())); // shorter
    copy[a->value_length] = '\0';
    a->value = copy;
    return true;
}

bool TreeParser::apply_defaults() {
    if (!dtd) return true;
    Status s = dtd::dtd_apply_attribute_defaults(
        doc, dtd, {&expansion_total, expansion_budget, defaults_budget});
    if (s == Status::no_memory) return no_memory(end);
    // what refuses defaults is a budget (how many, how many bytes), never the document's form
    if (s != Status::ok) return limit_hit(end, "%s (no setting raises it)", dtd->message);
    return true;
}

} // namespace morvane::parse

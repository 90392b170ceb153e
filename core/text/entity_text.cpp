// The character data of an entity reference kept in the tree: its replacement text read as
// content, with nested references replaced from an explicit stack of texts (no recursion),
// bounded in depth and in the bytes read and written.
#include "core/text/entity_text.h"


#include "core/text/dtd_lookup.h"
#include "core/text/entity_expand.h"
#include "core/text/entity_refs.h"
#include "core/text/markup_end.h"

namespace morvane {

namespace {

// As deep as the tree parser lets references nest in content.
constexpr std::size_t kNesting = 64;

struct Frame {
    std::string_view rest;
    std::string_view name;
};

// One reading of the entity; `sink` NULL only counts. False when a limit stopped it.
bool read_entity(const MorvaneDtd* dtd, std::string_view name, std::string_view value,
                 EntityTextSink sink, void* user, std::size_t* written) {
    ExpansionBudget budget;
    budget.input_total = value.size();
    const std::size_t limit = budget.output_limit();
    std::size_t read = 0;
    auto put = [&](std::string_view piece) {
        if (piece.empty()) return;
        *written += piece.size();
        if (sink) sink(user, piece);
    };
    Frame frames[kNesting];
    std::size_t depth = 1;
    frames[0] = {value, name};
    while (depth > 0) {
        Frame& f = frames[depth - 1];
        if (f.rest.empty()) {
            --depth;
            continue;
        }
        if (read > limit || *written > limit) return false;
        const char c = f.rest[0];
        if (c == '<') {
            std::size_t n = markup_end(f.rest);
            if (f.rest.starts_with("<![CDATA[")) { // its text, without "]]>" when closed
                std::string_view cdata = f.rest.substr(9, n - 9);
                if (cdata.ends_with("]]>")) cdata.remove_suffix(3);
                put(cdata);
            }
            read += n;
            f.rest.remove_prefix(n);
            continue;
        }
        if (c != '&') {
            std::size_t n = f.rest.find_first_of("<&");
            if (n == std::string_view::npos) n = f.rest.size();
            put(f.rest.substr(0, n));
            read += n;
            f.rest.remove_prefix(n);
            continue;
        }
        const ParsedRef r = parse_reference(f.rest.data(), f.rest.data() + f.rest.size());
        std::string_view ref = f.rest.substr(0, r.length);
        f.rest.remove_prefix(r.length);
        read += r.length;
        char bytes[4];
        if (r.kind == RefKind::character) {
            std::size_t k = decode_character_ref(r, false, bytes);
            put(k ? std::string_view(bytes, k) : ref);
            continue;
        }
        if (r.kind != RefKind::named) {
            put(ref);
            continue;
        }
        if (char p = predefined_entity(r.name)) {
            put(std::string_view(&p, 1));
            continue;
        }
        std::size_t length = 0;
        const char* text = dtd_find_internal_entity(dtd, r.name, &length);
        if (!text) { // undeclared or external: kept as written, as the parser keeps it
            put(ref);
            continue;
        }
        for (std::size_t i = 0; i < depth; ++i)
            if (frames[i].name == r.name) return false; // refers back to itself
        if (depth == kNesting) return false;
        frames[depth++] = {std::string_view(text, length), r.name};
    }
    return read <= limit && *written <= limit;
}

} // namespace

std::size_t entity_text(const MorvaneDtd* dtd, std::string_view name, EntityTextSink sink,
                        void* user) {
    if (char p = predefined_entity(name)) {
        sink(user, std::string_view(&p, 1));
        return 1;
    }
    std::size_t length = 0;
    const char* value = dtd_find_internal_entity(dtd, name, &length);
    if (!value) return 0;
    std::string_view text(value, length);
    std::size_t written = 0;
    if (text.find_first_of("<&") == std::string_view::npos) { // plain text, the usual case
        if (!text.empty()) sink(user, text);
        return text.size();
    }
    // Counted first, so that a reading the limits stop passes nothing on.
    if (!read_entity(dtd, name, text, nullptr, nullptr, &written)) return 0;
    written = 0;
    read_entity(dtd, name, text, sink, user, &written);
    return written;
}

} // namespace morvane

// Character maps over serialized text. One pass keeps track of markup (from '<' to the '>' that
// is not inside a quoted value) and of quoted values inside it: text content and attribute
// values are mapped, element and attribute names and the punctuation of markup never are. The
// text is already escaped, so '<' and '&' in content are seen as the references written for
// them, and a map for them changes nothing.
#include <cstdlib>
#include <cstring>

#include "core/output/output_buffer.h"
#include "xslt/output/result_output.h"

namespace morvane::xslt {

namespace {

struct Mapping {
    const char* character;
    std::size_t character_length;
    const char* replacement;
};

} // namespace

char* apply_character_maps(const Stylesheet* s, const char* text, std::size_t length,
                           std::size_t* out_length) noexcept {
    if (!s || !text || length == 0 || s->use_character_maps.count == 0) return nullptr;
    // The mappings in the order they are tried: the names as use-character-maps gives them, for
    // each the maps of that name in declaration order, within a map its entries in order.
    std::size_t count = 0;
    for (uint64_t u = 0; u < s->use_character_maps.count; ++u)
        for (uint64_t m = 0; m < s->character_map_count; ++m)
            if (std::strcmp(s->character_maps[m].name, s->use_character_maps.items[u]) == 0)
                count += s->character_maps[m].characters.count;
    if (count == 0) return nullptr;
    auto* mappings = static_cast<Mapping*>(std::malloc(count * sizeof(Mapping)));
    if (!mappings) return nullptr;
    std::size_t n = 0;
    bool first_byte[256] = {};
    for (uint64_t u = 0; u < s->use_character_maps.count; ++u) {
        for (uint64_t m = 0; m < s->character_map_count; ++m) {
            const CharacterMap& map = s->character_maps[m];
            if (std::strcmp(map.name, s->use_character_maps.items[u]) != 0) continue;
            for (uint64_t i = 0; i < map.characters.count; ++i) {
                const char* c = map.characters.items[i];
                if (!c || !*c) continue;
                mappings[n++] = {c, std::strlen(c), map.strings.items[i]};
                first_byte[static_cast<unsigned char>(c[0])] = true;
            }
        }
    }

    OutputBuffer* b = output_buffer_new(0);
    if (!b) {
        std::free(mappings);
        return nullptr;
    }
    output_buffer_hint(b, length + 64);
    bool in_markup = false;
    char quote = 0;
    bool mapped = false;
    std::size_t run_start = 0; // bytes copied as they are, written in one piece
    for (std::size_t i = 0; i < length;) {
        const char c = text[i];
        // The bytes that make the markup are never mapped: the '<' of a tag, the quote that
        // closes a value, and the '&' of a reference the serializer wrote.
        const bool structure = c == '&' || (!in_markup && c == '<') || (quote && c == quote);
        if ((!in_markup || quote) && !structure && first_byte[static_cast<unsigned char>(c)]) {
            const Mapping* hit = nullptr;
            for (std::size_t k = 0; k < n && !hit; ++k) {
                const Mapping& mp = mappings[k];
                if (mp.character_length <= length - i &&
                    std::memcmp(text + i, mp.character, mp.character_length) == 0)
                    hit = &mp;
            }
            if (hit) {
                output_put(b, text + run_start, i - run_start);
                output_put(b, hit->replacement ? hit->replacement : "");
                i += hit->character_length;
                run_start = i;
                mapped = true;
                continue;
            }
        }
        if (!in_markup) {
            if (c == '<') in_markup = true;
        } else if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            in_markup = false;
        }
        ++i;
    }
    std::free(mappings);
    if (!mapped) {
        output_buffer_free(b);
        return nullptr;
    }
    output_put(b, text + run_start, length - run_start);
    if (out_length) *out_length = static_cast<std::size_t>(b->length);
    return output_buffer_take(b);
}

} // namespace morvane::xslt

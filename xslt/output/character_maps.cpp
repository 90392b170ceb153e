// Character maps over serialized text. One pass keeps track of markup (from '<' to the '>' that
// is not inside a quoted value) and of quoted values inside it: text content and attribute
// values are mapped, element and attribute names and the punctuation of markup never are. The
// text is already escaped, so '<' and '&' in content are seen as the references written for
// them, and a map for them changes nothing. The same pass converts the text to ISO-8859-1 or
// US-ASCII when the output asks for it, so that the text is copied once.
#include <cstdlib>
#include <cstring>

#include "core/output/serializer.h"
#include "xslt/output/result_output.h"

namespace morvane::xslt {

namespace {

struct Mapping {
    const char* character;
    std::size_t character_length;
    const char* replacement;
};

} // namespace

bool uses_character_maps(const Stylesheet* s, const OutputSettings& o) noexcept {
    if (!s || !o.character_maps) return false;
    const StringList& names = *o.character_maps;
    for (uint64_t u = 0; u < names.count; ++u)
        for (uint64_t m = 0; m < s->character_map_count; ++m)
            if (s->character_maps[m].characters.count &&
                std::strcmp(s->character_maps[m].name, names.items[u]) == 0)
                return true;
    return false;
}

bool apply_character_maps(const Stylesheet* s, const OutputSettings& o, char** text_io,
                          std::size_t* length_io, uint32_t max_char, bool plain_text) noexcept {
    static const StringList kNone{};
    const StringList& names = o.character_maps ? *o.character_maps : kNone;
    const char* text = *text_io;
    const std::size_t length = *length_io;
    // The mappings in the order they are tried: the names as use-character-maps gives them, for
    // each the maps of that name in declaration order, within a map its entries in order.
    std::size_t count = 0;
    for (uint64_t u = 0; s && u < names.count; ++u)
        for (uint64_t m = 0; m < s->character_map_count; ++m)
            if (std::strcmp(s->character_maps[m].name, names.items[u]) == 0)
                count += s->character_maps[m].characters.count;
    auto* mappings = count ? static_cast<Mapping*>(std::malloc(count * sizeof(Mapping))) : nullptr;
    if (count && !mappings) return false;
    std::size_t n = 0;
    bool first_byte[256] = {};
    for (uint64_t u = 0; count && u < names.count; ++u) {
        for (uint64_t m = 0; m < s->character_map_count; ++m) {
            const CharacterMap& map = s->character_maps[m];
            if (std::strcmp(map.name, names.items[u]) != 0) continue;
            for (uint64_t i = 0; i < map.characters.count; ++i) {
                const char* c = map.characters.items[i];
                if (!c || !*c) continue;
                mappings[n++] = {c, std::strlen(c), map.strings.items[i]};
                first_byte[static_cast<unsigned char>(c[0])] = true;
            }
        }
    }

    // The output is made on the first mapped character (or at once when the text is converted),
    // and written in runs: the bytes since the last mapped character, then a replacement.
    OutputBuffer* b = nullptr;
    auto start_output = [&]() noexcept {
        b = output_buffer_new(0);
        if (b) output_buffer_hint(b, length + length / 8 + 64);
        return b != nullptr;
    };
    if (max_char && !start_output()) {
        std::free(mappings);
        return false;
    }
    bool in_markup = false, failed = false;
    char quote = 0;
    std::size_t run_start = 0;
    for (std::size_t i = 0; n && i < length;) {
        const char c = text[i];
        // The bytes that make the markup are never mapped: the '<' of a tag, the quote that
        // closes a value, and the '&' of a reference the serializer wrote.
        const bool structure =
            !plain_text && (c == '&' || (!in_markup && c == '<') || (quote && c == quote));
        if ((!in_markup || quote) && !structure && first_byte[static_cast<unsigned char>(c)]) {
            const Mapping* hit = nullptr;
            for (std::size_t k = 0; k < n && !hit; ++k) {
                const Mapping& mp = mappings[k];
                if (mp.character_length <= length - i &&
                    std::memcmp(text + i, mp.character, mp.character_length) == 0)
                    hit = &mp;
            }
            if (hit) {
                if (!b && !start_output()) {
                    failed = true;
                    break;
                }
                output_put_transcoded(b, text + run_start, i - run_start, max_char);
                const char* r = hit->replacement ? hit->replacement : "";
                output_put_transcoded(b, r, std::strlen(r), max_char);
                i += hit->character_length;
                run_start = i;
                continue;
            }
        }
        if (plain_text) {
            // text method output: no markup, every character is content
        } else if (!in_markup) {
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
    if (failed) return false;
    if (!b) return true; // nothing mapped and nothing to convert: the text stays as it is
    output_put_transcoded(b, text + run_start, length - run_start, max_char);
    const auto written = static_cast<std::size_t>(b->length);
    char* out = output_buffer_take(b);
    if (!out) return false;
    std::free(*text_io);
    *text_io = out;
    *length_io = written;
    return true;
}

} // namespace morvane::xslt

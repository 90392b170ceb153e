// Where one piece of markup ends, for code that skips markup inside a text it does not parse
// (a kept internal subset, an entity's replacement text).
#pragma once

#include <cstddef>
#include <string_view>

namespace morvane {

// The length of the markup at the start of `s` (s[0] == '<'), through its closing bytes: a
// comment through "-->", a processing instruction through "?>", a CDATA section through
// "]]>", any other tag or declaration through the first '>' outside a quoted literal. The
// whole of `s` when it is not closed.
inline std::size_t markup_end(std::string_view s) noexcept {
    auto through = [&](std::string_view close, std::size_t from) {
        std::size_t at = s.find(close, from);
        return at == std::string_view::npos ? s.size() : at + close.size();
    };
    if (s.starts_with("<!--")) return through("-->", 4);
    if (s.starts_with("<?")) return through("?>", 2);
    if (s.starts_with("<![CDATA[")) return through("]]>", 9);
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '>') return i + 1;
        if (s[i] == '"' || s[i] == '\'') {
            std::size_t close = s.find(s[i], i + 1);
            if (close == std::string_view::npos) return s.size();
            i = close;
        }
    }
    return s.size();
}

} // namespace morvane

// SVG and MathML inside HTML: in which namespace a start tag or text is handled, which open
// elements are integration points, which start tags break out of foreign content, and the case
// fixes of SVG tag names and of SVG and MathML attribute names.
#pragma once

#include <cstddef>
#include <string_view>

#include "parse/html/tree_state.h"

namespace morvane::html {

inline constexpr const char* kSvgNamespace = "http://www.w3.org/2000/svg";
inline constexpr const char* kMathmlNamespace = "http://www.w3.org/1998/Math/MathML";
inline constexpr const char* kXlinkNamespace = "http://www.w3.org/1999/xlink";
inline constexpr const char* kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// The stack entry at `index` is an integration point (MathML text or HTML integration point).
bool is_integration_point(const HtmlParser& p, std::size_t index) noexcept;
// The current node is SVG or MathML and not an integration point.
bool in_foreign_content(const HtmlParser& p) noexcept;
// The namespace a start tag is handled in: kNsHtml (HTML rules), kNsSvg or kNsMathml.
uint8_t start_tag_namespace(const HtmlParser& p, std::string_view lower_name) noexcept;
// The namespace character data and CDATA sections are handled in.
inline uint8_t text_namespace(const HtmlParser& p) noexcept { return start_tag_namespace(p, {}); }
// HTML: the start tags that leave foreign content.
bool is_breakout_tag(std::string_view lower_name) noexcept;
// A font start tag with a color, face or size attribute (its attribute part up to '>' or end).
bool font_breaks_out(const char* attributes, const char* end) noexcept;
// The adjusted name of an SVG tag name (lower case in), or the name itself.
std::string_view adjust_svg_tag_name(std::string_view lower_name) noexcept;
// The adjusted attribute name on an element of the namespace, or an empty view when it stays.
std::string_view adjust_foreign_attribute(uint8_t ns, std::string_view lower_name) noexcept;
// The namespace of an attribute of a foreign element ("xlink:href", "xml:lang", "xmlns",
// "xmlns:xlink" ...), or NULL when it has none.
const char* foreign_attribute_namespace(std::string_view name) noexcept;
// Character data in foreign content: references decoded, NUL bytes become U+FFFD, with `fold`
// the input's line ends become LF. NULL when memory runs out.
char* decode_foreign_text(Arena& arena, const char* start, const char* end, bool html5, bool fold,
                          std::size_t* out_length) noexcept;
// Makes an SVG or MathML element, inserts it and pushes it; NULL when memory runs out.
MorvaneElement* insert_foreign_element(HtmlParser& p, std::string_view lower_name, uint8_t ns);

} // namespace morvane::html

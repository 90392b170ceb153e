// Foreign content of the HTML parser (HTML: "parsing main inforeign"): the namespace a start
// tag or text is handled in, integration points, breakout tags, the SVG and MathML name case
// fixes, the namespaces of foreign attributes, and the making of SVG and MathML elements.
#include "parse/html/foreign.h"

#include <algorithm>
#include <cstring>

#include "core/dom/namespaces.h"
#include "core/dom/node_build.h"
#include "parse/html/charrefs.h"

namespace morvane::html {

namespace {

// A lower-case key and the name with its case restored; the tables below are searched by the
// `lower` field alone.
struct NamePair {
    std::string_view lower, adjusted;
};

// HTML: the SVG tag names whose case is adjusted, sorted by lower-case name.
constexpr NamePair kSvgTagNames[] = {
    {"altglyph", "altGlyph"},
    {"altglyphdef", "altGlyphDef"},
    {"altglyphitem", "altGlyphItem"},
    {"animatecolor", "animateColor"},
    {"animatemotion", "animateMotion"},
    {"animatetransform", "animateTransform"},
    {"clippath", "clipPath"},
    {"feblend", "feBlend"},
    {"fecolormatrix", "feColorMatrix"},
    {"fecomponenttransfer", "feComponentTransfer"},
    {"fecomposite", "feComposite"},
    {"feconvolvematrix", "feConvolveMatrix"},
    {"fediffuselighting", "feDiffuseLighting"},
    {"fedisplacementmap", "feDisplacementMap"},
    {"fedistantlight", "feDistantLight"},
    {"fedropshadow", "feDropShadow"},
    {"feflood", "feFlood"},
    {"fefunca", "feFuncA"},
    {"fefuncb", "feFuncB"},
    {"fefuncg", "feFuncG"},
    {"fefuncr", "feFuncR"},
    {"fegaussianblur", "feGaussianBlur"},
    {"feimage", "feImage"},
    {"femerge", "feMerge"},
    {"femergenode", "feMergeNode"},
    {"femorphology", "feMorphology"},
    {"feoffset", "feOffset"},
    {"fepointlight", "fePointLight"},
    {"fespecularlighting", "feSpecularLighting"},
    {"fespotlight", "feSpotLight"},
    {"fetile", "feTile"},
    {"feturbulence", "feTurbulence"},
    {"foreignobject", "foreignObject"},
    {"glyphref", "glyphRef"},
    {"lineargradient", "linearGradient"},
    {"radialgradient", "radialGradient"},
    {"textpath", "textPath"},
};
static_assert(std::size(kSvgTagNames) == 37);

// HTML: the SVG attribute names whose case is adjusted, sorted by lower-case name.
constexpr NamePair kSvgAttributeNames[] = {
    {"attributename", "attributeName"},
    {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"},
    {"baseprofile", "baseProfile"},
    {"calcmode", "calcMode"},
    {"clippathunits", "clipPathUnits"},
    {"diffuseconstant", "diffuseConstant"},
    {"edgemode", "edgeMode"},
    {"filterunits", "filterUnits"},
    {"glyphref", "glyphRef"},
    {"gradienttransform", "gradientTransform"},
    {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"},
    {"kernelunitlength", "kernelUnitLength"},
    {"keypoints", "keyPoints"},
    {"keysplines", "keySplines"},
    {"keytimes", "keyTimes"},
    {"lengthadjust", "lengthAdjust"},
    {"limitingconeangle", "limitingConeAngle"},
    {"markerheight", "markerHeight"},
    {"markerunits", "markerUnits"},
    {"markerwidth", "markerWidth"},
    {"maskcontentunits", "maskContentUnits"},
    {"maskunits", "maskUnits"},
    {"numoctaves", "numOctaves"},
    {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"},
    {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"},
    {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"},
    {"pointsatz", "pointsAtZ"},
    {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"},
    {"primitiveunits", "primitiveUnits"},
    {"refx", "refX"},
    {"refy", "refY"},
    {"repeatcount", "repeatCount"},
    {"repeatdur", "repeatDur"},
    {"requiredextensions", "requiredExtensions"},
    {"requiredfeatures", "requiredFeatures"},
    {"specularconstant", "specularConstant"},
    {"specularexponent", "specularExponent"},
    {"spreadmethod", "spreadMethod"},
    {"startoffset", "startOffset"},
    {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"},
    {"surfacescale", "surfaceScale"},
    {"systemlanguage", "systemLanguage"},
    {"tablevalues", "tableValues"},
    {"targetx", "targetX"},
    {"targety", "targetY"},
    {"textlength", "textLength"},
    {"viewbox", "viewBox"},
    {"viewtarget", "viewTarget"},
    {"xchannelselector", "xChannelSelector"},
    {"ychannelselector", "yChannelSelector"},
    {"zoomandpan", "zoomAndPan"},
};
static_assert(std::size(kSvgAttributeNames) == 58);

template <std::size_t N>
constexpr bool sorted(const NamePair (&table)[N]) {
    for (std::size_t i = 1; i < N; ++i)
        if (!(table[i - 1].lower < table[i].lower)) return false;
    return true;
}
// find_pair's lower_bound needs both tables in ascending order, so a misplaced or repeated row
// stops the build instead of making a lookup miss.
static_assert(sorted(kSvgTagNames) && sorted(kSvgAttributeNames));

template <std::size_t N>
std::string_view find_pair(const NamePair (&table)[N], std::string_view lower) noexcept {
    const NamePair* hit = std::lower_bound(
        std::begin(table), std::end(table), lower,
        [](const NamePair& a, std::string_view key) { return a.lower < key; });
    return hit != std::end(table) && hit->lower == lower ? hit->adjusted : std::string_view();
}

// HTML: the start tags that break out of foreign content, sorted.
constexpr std::string_view kBreakoutTags[] = {
    "b",  "big", "blockquote", "body", "br",   "center", "code", "dd",     "div",    "dl",
    "dt", "em",  "embed",      "h1",   "h2",   "h3",     "h4",   "h5",     "h6",     "head",
    "hr", "i",   "img",        "li",   "listing", "menu", "meta", "nobr",  "ol",     "p",
    "pre", "ruby", "s",        "small", "span", "strike", "strong", "sub", "sup",    "table",
    "tt", "u",   "ul",         "var"};
// is_breakout_tag binary-searches this list, so it must stay in ascending order; the assert checks
// only the count.
static_assert(std::size(kBreakoutTags) == 44);

// annotation-xml with encoding="text/html" or "application/xhtml+xml" (any case).
bool html_annotation(const MorvaneElement* e) noexcept {
    for (const MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        if (std::string_view(a->name, a->name_length) != "encoding") continue;
        const std::string_view v(a->value, a->value_length);
        return ascii_ieq(v, "text/html") || ascii_ieq(v, "application/xhtml+xml");
    }
    return false;
}

// MathML text integration points: mi, mo, mn, ms and mtext, in any case.
bool is_mathml_text_point(std::string_view n) noexcept {
    return ascii_ieq(n, "mi") || ascii_ieq(n, "mo") || ascii_ieq(n, "mn") || ascii_ieq(n, "ms") ||
           ascii_ieq(n, "mtext");
}

} // namespace

// Whether the open entry at `index` is an integration point. HTML entries never are. The index is
// not checked and must be below p.open.size().
bool is_integration_point(const HtmlParser& p, std::size_t index) noexcept {
    const OpenEntry& entry = p.open[index];
    if (entry.ns == kNsHtml) return false;
    const std::string_view n = name_of(entry.element);
    // the names decide, whichever of the two foreign namespaces the element is in
    if (is_mathml_text_point(n) || ascii_ieq(n, "foreignobject") || ascii_ieq(n, "desc") ||
        ascii_ieq(n, "title"))
        return true;
    return ascii_ieq(n, "annotation-xml") && html_annotation(entry.element);
}

// An empty stack or an HTML current node counts as HTML content, and so does a foreign current
// node that is itself an integration point.
bool in_foreign_content(const HtmlParser& p) noexcept {
    return !p.open.empty() && p.open.back().ns != kNsHtml &&
           !is_integration_point(p, p.open.size() - 1);
}

// The checks run in order: an empty stack gives HTML, then svg and math always open their own
// namespace, then the current node decides.
uint8_t start_tag_namespace(const HtmlParser& p, std::string_view lower_name) noexcept {
    if (p.open.empty()) return kNsHtml;
    if (lower_name == "svg") return kNsSvg;
    if (lower_name == "math") return kNsMathml;
    const OpenEntry& top = p.open.back();
    const std::string_view n = name_of(top.element);
    if (top.ns == kNsHtml) return kNsHtml;
    // Children of SVG foreignObject, desc and title are HTML. The stored name is compared ignoring
    // case because SVG names are stored case-adjusted, such as "foreignObject".
    if (top.ns == kNsSvg)
        return ascii_ieq(n, "foreignobject") || ascii_ieq(n, "desc") || ascii_ieq(n, "title")
                   ? kNsHtml
                   : kNsSvg;
    // From here on the current node is neither HTML nor SVG. Under mi, a "mglyph" tag stays MathML
    // while "b" becomes HTML.
    if (is_mathml_text_point(n))
        return lower_name == "mglyph" || lower_name == "malignmark" ? kNsMathml : kNsHtml;
    // annotation-xml gives HTML only with an HTML encoding attribute; otherwise its children stay
    // MathML.
    if (ascii_ieq(n, "annotation-xml")) return html_annotation(top.element) ? kNsHtml : kNsMathml;
    return kNsMathml;
}

// `lower_name` must already be lower-case, because the sorted list is compared byte for byte.
bool is_breakout_tag(std::string_view lower_name) noexcept {
    return std::binary_search(std::begin(kBreakoutTags), std::end(kBreakoutTags), lower_name);
}

// Scans the raw attribute text of a font start tag up to '>' or `end`, and returns true at the
// first attribute named color, face or size in any case. Values are skipped whole, so in
// `data-x="size" face=a` the quoted "size" is passed over and `face` returns true.
bool font_breaks_out(const char* q, const char* end) noexcept {
    while (q < end && *q != '>') {
        if (is_space(static_cast<unsigned char>(*q)) || *q == '/') {
            ++q;
            continue;
        }
        const char* name = q;
        while (q < end && is_attribute_name_byte(static_cast<unsigned char>(*q))) ++q;
        // No name byte here means the byte is '=', because spaces, '/' and '>' are handled
        // elsewhere. Stepping over it keeps the loop moving.
        if (q == name) {
            ++q; // a stray '='
            continue;
        }
        const std::string_view n(name, static_cast<std::size_t>(q - name));
        if (ascii_ieq(n, "color") || ascii_ieq(n, "face") || ascii_ieq(n, "size")) return true;
        while (q < end && is_space(static_cast<unsigned char>(*q))) ++q;
        // An attribute without '=' has no value, so the scan goes on with the next name.
        if (q >= end || *q != '=') continue;
        ++q;
        while (q < end && is_space(static_cast<unsigned char>(*q))) ++q;
        if (q < end && (*q == '"' || *q == '\'')) {
            const char quote = *q++;
            while (q < end && *q != quote) ++q;
            // An unclosed quote runs the scan to `end`.
            if (q < end) ++q;
        } else {
            while (q < end && !is_space(static_cast<unsigned char>(*q)) && *q != '>') ++q;
        }
    }
    return false;
}

// Names not in the table come back unchanged, so "rect" stays "rect".
std::string_view adjust_svg_tag_name(std::string_view lower_name) noexcept {
    const std::string_view hit = find_pair(kSvgTagNames, lower_name);
    return hit.empty() ? lower_name : hit;
}

// Returns an empty view when the name keeps its spelling. Only SVG's table and MathML's
// "definitionurl" change a name.
std::string_view adjust_foreign_attribute(uint8_t ns, std::string_view lower_name) noexcept {
    if (ns == kNsSvg) return find_pair(kSvgAttributeNames, lower_name);
    if (ns == kNsMathml && lower_name == "definitionurl") return "definitionURL";
    return {};
}

// Returns the namespace for the xlink:, xml: and xmlns names the HTML rules list, and nullptr for
// any other name. An unlisted "xlink:foo" also gives nullptr.
const char* foreign_attribute_namespace(std::string_view name) noexcept {
    // HTML: "adjust foreign attributes"
    static constexpr std::string_view kXlink[] = {"actuate", "arcrole", "href", "role",
                                                  "show",    "title",   "type"};
    // substr(0, 6) is fine on names shorter than six bytes, because it returns the whole shorter
    // name, which then fails to match.
    if (name.substr(0, 6) == "xlink:") {
        for (std::string_view local : kXlink)
            if (name.substr(6) == local) return kXlinkNamespace;
        return nullptr;
    }
    if (name == "xml:lang" || name == "xml:space") return kXmlNamespace;
    if (name == "xmlns" || name == "xmlns:xlink") return kXmlnsNamespace;
    return nullptr;
}

// Decodes character references into `arena`. Only when the decoded bytes contain a NUL does it
// copy them again through copy_replace_nul. Otherwise it returns the decoded buffer as is.
// `out_length` may be null, and a failed decode gives nullptr.
char* decode_foreign_text(Arena& arena, const char* start, const char* end, bool html5, bool fold,
                          std::size_t* out_length) noexcept {
    std::size_t n = 0;
    char* decoded = decode_charrefs(arena, start, end, false, html5, fold, &n);
    if (!decoded) return nullptr;
    if (!std::memchr(decoded, '\0', n)) {
        if (out_length) *out_length = n;
        return decoded;
    }
    return copy_replace_nul(arena, decoded, n, false, out_length); // folded while decoding
}

// Builds an SVG or MathML element: the name is case-adjusted for SVG and interned, the namespace
// is set, and the document is flagged as having namespace declarations. The element is then
// inserted and pushed as the current node. Any allocation failure returns nullptr before anything
// is inserted or pushed.
MorvaneElement* insert_foreign_element(HtmlParser& p, std::string_view lower_name, uint8_t ns) {
    const std::string_view name = ns == kNsSvg ? adjust_svg_tag_name(lower_name) : lower_name;
    // The element stores the interned copy, so `lower_name` need not outlive the call.
    const char* stored = p.arena->intern(name.data(), name.size());
    if (!stored) return nullptr;
    MorvaneElement* e = element_new_stored(p.document, 0, stored,
                                           static_cast<uint32_t>(name.size()),
                                           element_name_hash(stored, name.size()));
    if (!e) return nullptr;
    if (!element_set_own_namespace(e, ns == kNsSvg ? kSvgNamespace : kMathmlNamespace))
        return nullptr;
    p.document->has_namespace_decls = 1;
    p.content_started = true;
    insert_node(p, e);
    // A foreign element becomes the root only when nothing is open and no root exists yet.
    if (p.open.empty() && !p.root) p.root = e;
    // The ID comes from the adjusted name, so a foreign element spelled like a row in the table
    // gets that row's ID, while a name with upper-case letters gets none.
    p.push({e, ns, element_lookup(name), 0});
    return e;
}

} // namespace morvane::html

// The HTML element table and everything derived from it: the first-letter index, the class
// sets (built at compile time, so no thread ever sees them half filled), name lookup and the
// implied-close relations.
#include "parse/html/element_table.h"

#include <array>
#include <cstring>

namespace morvane::html {

// clang-format off
// name, length, special, no_reconstruct, closes_p, flags, closed_by, closes; grouped by first
// letter. Irregular on purpose: thead closes cells and rows only, hr closes p and option,
// select closes option, xmp closes a p without class bits of its own.
constexpr ElementRow kElementTable[kElementCount] = {
    {"a", 1, 0, 0, 0, 0, 0, 0}, // 0
    {"annotation-xml", 14, 0, 1, 0, 0, 0, 0}, // 1
    {"address", 7, 1, 1, 1, 0, 0, 1}, // 2
    {"applet", 6, 1, 0, 0, kRowClearsFramesetOk, 0, 0}, // 3
    {"area", 4, 1, 0, 0, kRowVoid | kRowClearsFramesetOk, 0, 0}, // 4
    {"article", 7, 1, 1, 1, 0, 0, 1}, // 5
    {"aside", 5, 1, 1, 1, 0, 0, 1}, // 6
    {"b", 1, 0, 0, 0, 0, 0, 0}, // 7
    {"big", 3, 0, 0, 0, 0, 0, 0}, // 8
    {"base", 4, 1, 1, 0, kRowVoid, 0, 0}, // 9
    {"basefont", 8, 1, 1, 0, kRowVoid, 0, 0}, // 10
    {"bgsound", 7, 1, 1, 0, kRowVoid, 0, 0}, // 11
    {"blockquote", 10, 1, 1, 1, 0, 0, 1}, // 12
    {"body", 4, 1, 1, 0, 0, 0, 0}, // 13
    {"br", 2, 1, 0, 0, kRowVoid | kRowClearsFramesetOk, 0, 0}, // 14
    {"button", 6, 1, 0, 0, kRowClearsFramesetOk, 0, 0}, // 15
    {"code", 4, 0, 0, 0, 0, 0, 0}, // 16
    {"caption", 7, 1, 1, 0, 0, 0, 0}, // 17
    {"center", 6, 1, 1, 1, 0, 0, 1}, // 18
    {"col", 3, 1, 1, 0, kRowVoid, 0, 0}, // 19
    {"colgroup", 8, 1, 1, 0, 0, 0, 0}, // 20
    {"desc", 4, 0, 1, 0, 0, 0, 0}, // 21
    {"dd", 2, 1, 1, 1, kRowClearsFramesetOk, 4, 5}, // 22
    {"details", 7, 1, 1, 1, 0, 0, 1}, // 23
    {"dialog", 6, 1, 1, 1, 0, 0, 1}, // 24
    {"dir", 3, 1, 1, 1, 0, 0, 1}, // 25
    {"div", 3, 1, 1, 1, 0, 0, 1}, // 26
    {"dl", 2, 1, 1, 1, 0, 0, 1}, // 27
    {"dt", 2, 1, 1, 1, kRowClearsFramesetOk, 4, 5}, // 28
    {"em", 2, 0, 0, 0, 0, 0, 0}, // 29
    {"embed", 5, 1, 0, 0, kRowVoid | kRowClearsFramesetOk, 0, 0}, // 30
    {"font", 4, 0, 0, 0, 0, 0, 0}, // 31
    {"foreignobject", 13, 0, 1, 0, 0, 0, 0}, // 32
    {"fieldset", 8, 1, 1, 1, 0, 0, 1}, // 33
    {"figcaption", 10, 1, 1, 1, 0, 0, 1}, // 34
    {"figure", 6, 1, 1, 1, 0, 0, 1}, // 35
    {"footer", 6, 1, 1, 1, 0, 0, 1}, // 36
    {"form", 4, 1, 1, 1, 0, 0, 1}, // 37
    {"frame", 5, 1, 1, 0, kRowVoid, 0, 0}, // 38
    {"frameset", 8, 1, 1, 0, 0, 0, 0}, // 39
    {"h1", 2, 1, 1, 1, 0, 0, 1}, // 40
    {"h2", 2, 1, 1, 1, 0, 0, 1}, // 41
    {"h3", 2, 1, 1, 1, 0, 0, 1}, // 42
    {"h4", 2, 1, 1, 1, 0, 0, 1}, // 43
    {"h5", 2, 1, 1, 1, 0, 0, 1}, // 44
    {"h6", 2, 1, 1, 1, 0, 0, 1}, // 45
    {"head", 4, 1, 1, 0, 0, 0, 0}, // 46
    {"header", 6, 1, 1, 1, 0, 0, 1}, // 47
    {"hgroup", 6, 1, 1, 1, 0, 0, 1}, // 48
    {"hr", 2, 1, 1, 1, kRowVoid | kRowClearsFramesetOk, 0, 65}, // 49
    {"html", 4, 1, 1, 0, 0, 0, 0}, // 50
    {"i", 1, 0, 0, 0, 0, 0, 0}, // 51
    {"iframe", 6, 1, 0, 0, kRowClearsFramesetOk, 0, 0}, // 52
    {"img", 3, 1, 0, 0, kRowVoid | kRowClearsFramesetOk, 0, 0}, // 53
    {"input", 5, 1, 0, 0, kRowVoid | kRowClearsFramesetOk, 0, 0}, // 54
    {"keygen", 6, 1, 0, 0, kRowVoid | kRowClearsFramesetOk, 0, 0}, // 55
    {"li", 2, 1, 1, 1, kRowClearsFramesetOk, 2, 3}, // 56
    {"link", 4, 1, 1, 0, kRowVoid, 0, 0}, // 57
    {"listing", 7, 1, 1, 1, kRowClearsFramesetOk, 0, 1}, // 58
    {"mi", 2, 0, 1, 0, 0, 0, 0}, // 59
    {"mn", 2, 0, 1, 0, 0, 0, 0}, // 60
    {"mo", 2, 0, 1, 0, 0, 0, 0}, // 61
    {"ms", 2, 0, 1, 0, 0, 0, 0}, // 62
    {"mtext", 5, 0, 1, 0, 0, 0, 0}, // 63
    {"main", 4, 1, 1, 1, 0, 0, 1}, // 64
    {"marquee", 7, 1, 0, 0, kRowClearsFramesetOk, 0, 0}, // 65
    {"menu", 4, 1, 1, 1, 0, 0, 1}, // 66
    {"meta", 4, 1, 1, 0, kRowVoid, 0, 0}, // 67
    {"nobr", 4, 0, 0, 0, 0, 0, 0}, // 68
    {"nav", 3, 1, 1, 1, 0, 0, 1}, // 69
    {"noembed", 7, 1, 0, 0, kRowClearsFramesetOk, 0, 0}, // 70
    {"noframes", 8, 1, 1, 0, kRowClearsFramesetOk, 0, 0}, // 71
    {"noscript", 8, 1, 0, 0, 0, 0, 0}, // 72
    {"object", 6, 1, 0, 0, kRowClearsFramesetOk, 0, 0}, // 73
    {"ol", 2, 1, 1, 1, 0, 0, 1}, // 74
    {"option", 6, 0, 0, 0, 0, 64, 64}, // 75
    {"optgroup", 8, 0, 0, 0, 0, 128, 192}, // 76
    {"p", 1, 1, 1, 1, 0, 1, 1}, // 77
    {"param", 5, 1, 0, 0, kRowVoid, 0, 0}, // 78
    {"plaintext", 9, 1, 1, 1, kRowClearsFramesetOk, 0, 1}, // 79
    {"pre", 3, 1, 1, 1, kRowClearsFramesetOk, 0, 1}, // 80
    {"rb", 2, 0, 0, 0, 0, 0, 0}, // 81
    {"rp", 2, 0, 0, 0, 0, 0, 0}, // 82
    {"rt", 2, 0, 0, 0, 0, 0, 0}, // 83
    {"rtc", 3, 0, 0, 0, 0, 0, 0}, // 84
    {"s", 1, 0, 0, 0, 0, 0, 0}, // 85
    {"small", 5, 0, 0, 0, 0, 0, 0}, // 86
    {"strike", 6, 0, 0, 0, 0, 0, 0}, // 87
    {"strong", 6, 0, 0, 0, 0, 0, 0}, // 88
    {"script", 6, 1, 1, 0, 0, 0, 0}, // 89
    {"search", 6, 1, 1, 1, 0, 0, 1}, // 90
    {"section", 7, 1, 1, 1, 0, 0, 1}, // 91
    {"select", 6, 1, 0, 0, kRowClearsFramesetOk, 0, 64}, // 92
    {"source", 6, 1, 0, 0, kRowVoid, 0, 0}, // 93
    {"style", 5, 1, 1, 0, 0, 0, 0}, // 94
    {"summary", 7, 1, 1, 1, 0, 0, 1}, // 95
    {"tt", 2, 0, 0, 0, 0, 0, 0}, // 96
    {"table", 5, 1, 1, 0, kRowClearsFramesetOk, 0, 57}, // 97
    {"tbody", 5, 1, 1, 0, 0, 32, 56}, // 98
    {"td", 2, 1, 1, 0, 0, 8, 8}, // 99
    {"template", 8, 1, 1, 0, 0, 0, 0}, // 100
    {"textarea", 8, 1, 1, 0, kRowClearsFramesetOk, 0, 0}, // 101
    {"tfoot", 5, 1, 1, 0, 0, 32, 56}, // 102
    {"th", 2, 1, 1, 0, 0, 8, 8}, // 103
    {"thead", 5, 1, 1, 0, 0, 32, 24}, // 104
    {"title", 5, 1, 1, 0, 0, 0, 0}, // 105
    {"tr", 2, 1, 1, 0, 0, 16, 24}, // 106
    {"track", 5, 1, 0, 0, kRowVoid, 0, 0}, // 107
    {"u", 1, 0, 0, 0, 0, 0, 0}, // 108
    {"ul", 2, 1, 1, 1, 0, 0, 1}, // 109
    {"wbr", 3, 1, 0, 0, kRowVoid | kRowClearsFramesetOk, 0, 0}, // 110
    {"xmp", 3, 1, 0, 1, kRowClearsFramesetOk, 0, 0}, // 111
};
// clang-format on

namespace {

// Views a row's name with its stored length. It is constexpr so the compile-time lookup and sets
// can use it.
constexpr std::string_view row_name(uint8_t id) noexcept {
    return {kElementTable[id].name, kElementTable[id].name_length};
}

// Rows of names starting with letter c: kLetterIndex[c - 'a'] .. kLetterIndex[c - 'a' + 1] - 1.
constexpr std::array<uint8_t, 27> make_letter_index() noexcept {
    // Assumes the table is grouped by first letter. Each letter starts where the previous letter's
    // run ended, so a letter with no rows has the same start as the next one: g and h both start
    // at 40.
    std::array<uint8_t, 27> index{};
    std::size_t row = 0;
    for (int letter = 0; letter < 26; ++letter) {
        index[letter] = static_cast<uint8_t>(row);
        while (row < kElementCount && kElementTable[row].name[0] == 'a' + letter) ++row;
    }
    // The 27th entry closes the last range, so kLetterIndex[c - 'a' + 1] is valid even for 'z'.
    index[26] = static_cast<uint8_t>(row);
    return index;
}
constexpr std::array<uint8_t, 27> kLetterIndex = make_letter_index();
// Pins the index, so a row added or moved out of letter order breaks the build. Example: b covers
// rows 7 to 15, read from entries 7 and 16.
static_assert(kLetterIndex == std::array<uint8_t, 27>{0, 7, 16, 21, 29, 31, 40, 40, 51, 55, 55,
                                                      56, 59, 68, 73, 77, 81, 81, 85, 96, 108,
                                                      110, 110, 111, 112, 112, 112});

// A linear search meant for compile time. It builds the sets and checks the named IDs, and gives
// kNoId when no row has the name.
constexpr uint8_t constexpr_lookup(std::string_view name) noexcept {
    for (uint8_t id = 0; id < kElementCount; ++id)
        if (row_name(id) == name) return id;
    return kNoId;
}

// Sets member[id] for each name that has a row. Names without a row are skipped silently, so a
// misspelt list entry just leaves that element out of the set.
template <std::size_t N>
constexpr IdSet make_set(const std::string_view (&names)[N]) noexcept {
    IdSet s{};
    for (std::string_view n : names) {
        uint8_t id = constexpr_lookup(n);
        if (id != kNoId) s.member[id] = true;
    }
    return s;
}

constexpr std::string_view kFormattingNames[] = {"a",     "b",      "big",    "code", "em",
                                                 "font",  "i",      "nobr",   "s",    "small",
                                                 "strike", "strong", "tt",    "u"};
// Elements that needs_foster_parenting leaves in place: the table parts plus form, script, style
// and template.
constexpr std::string_view kTableContextNames[] = {
    "table", "tbody", "thead", "tfoot", "tr",   "td",     "th",
    "caption", "col", "colgroup", "form", "script", "style", "template"};
constexpr std::string_view kHeadingNames[] = {"h1", "h2", "h3", "h4", "h5", "h6"};
constexpr std::string_view kRubyNames[] = {"rb", "rt", "rp", "rtc"};
// The three scope lists differ: the button list adds button and select to the default list but
// drops html, and the definition list is the button list plus html.
constexpr std::string_view kDefaultScopeNames[] = {"applet", "caption", "html",   "table",   "td",
                                                   "th",     "marquee", "object", "template"};
constexpr std::string_view kButtonScopeNames[] = {"applet", "button", "caption", "marquee", "object",
                                                  "select", "table",  "td",      "template", "th"};
constexpr std::string_view kDefinitionScopeNames[] = {
    "applet", "button", "caption", "html",  "marquee", "object",
    "select", "table",  "td",      "template", "th"};

// The named IDs of element_table.h must be the rows of their names.
static_assert(constexpr_lookup("select") == kSelect && constexpr_lookup("template") == kTemplate &&
              constexpr_lookup("table") == kTable && constexpr_lookup("tbody") == kTbody &&
              constexpr_lookup("thead") == kThead && constexpr_lookup("tfoot") == kTfoot &&
              constexpr_lookup("tr") == kTr && constexpr_lookup("p") == kP &&
              constexpr_lookup("li") == kLi && constexpr_lookup("dd") == kDd &&
              constexpr_lookup("dt") == kDt && constexpr_lookup("ol") == kOl &&
              constexpr_lookup("ul") == kUl && constexpr_lookup("option") == kOption &&
              constexpr_lookup("optgroup") == kOptgroup && constexpr_lookup("hr") == kHr &&
              constexpr_lookup("td") == kTd && constexpr_lookup("th") == kTh &&
              constexpr_lookup("frameset") == kFrameset && constexpr_lookup("button") == kButton &&
              constexpr_lookup("applet") == kApplet && constexpr_lookup("caption") == kCaption &&
              constexpr_lookup("colgroup") == kColgroup && constexpr_lookup("marquee") == kMarquee &&
              constexpr_lookup("object") == kObject && constexpr_lookup("html") == kHtml &&
              constexpr_lookup("rb") == kRb && constexpr_lookup("rt") == kRt &&
              constexpr_lookup("rp") == kRp && constexpr_lookup("rtc") == kRtc &&
              constexpr_lookup("listing") == kListing &&
              constexpr_lookup("plaintext") == kPlaintext && constexpr_lookup("head") == kHead &&
              constexpr_lookup("body") == kBody && constexpr_lookup("noscript") == kNoscript &&
              constexpr_lookup("input") == kInput && constexpr_lookup("form") == kForm &&
              constexpr_lookup("a") == kA && constexpr_lookup("b") == kB &&
              constexpr_lookup("br") == kBr && constexpr_lookup("col") == kCol &&
              constexpr_lookup("div") == kDiv && constexpr_lookup("frame") == kFrame &&
              constexpr_lookup("h1") == kH1 && constexpr_lookup("h6") == kH6 &&
              constexpr_lookup("img") == kImg && constexpr_lookup("pre") == kPre &&
              constexpr_lookup("script") == kScript && constexpr_lookup("style") == kStyle &&
              constexpr_lookup("textarea") == kTextarea && constexpr_lookup("title") == kTitle &&
              constexpr_lookup("xmp") == kXmp && constexpr_lookup("iframe") == kIframe &&
              constexpr_lookup("noembed") == kNoembed && constexpr_lookup("noframes") == kNoframes &&
              constexpr_lookup("base") == kBase && constexpr_lookup("basefont") == kBasefont &&
              constexpr_lookup("bgsound") == kBgsound && constexpr_lookup("link") == kLink &&
              constexpr_lookup("meta") == kMeta &&
              constexpr_lookup("annotation-xml") == kAnnotationXml &&
              constexpr_lookup("foreignobject") == kForeignObject &&
              constexpr_lookup("address") == kAddress && constexpr_lookup("keygen") == kKeygen &&
              constexpr_lookup("nobr") == kNobr);

} // namespace

// Each set is a table of flags indexed by row ID. constinit makes the compiler reject any set it
// cannot fill as a constant.
constinit const IdSet kFormattingSet = make_set(kFormattingNames);
constinit const IdSet kTableContextSet = make_set(kTableContextNames);
constinit const IdSet kHeadingSet = make_set(kHeadingNames);
constinit const IdSet kRubySet = make_set(kRubyNames);
constinit const IdSet kDefaultScopeSet = make_set(kDefaultScopeNames);
constinit const IdSet kButtonScopeSet = make_set(kButtonScopeNames);
constinit const IdSet kDefinitionScopeSet = make_set(kDefinitionScopeNames);

// Case-sensitive: a first byte outside 'a'..'z' gives kNoId, so names must already be lowercase.
// Names over 15 bytes fail at once, since the longest row, annotation-xml, has 14. Only the first
// letter's rows are searched.
uint8_t element_lookup(std::string_view name) noexcept {
    if (name.empty() || name.size() > 15) return kNoId;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (first < 'a' || first > 'z') return kNoId;
    // A one-byte name compares '\0' with row.name[1], which is the end of a one-letter row's name
    // literal.
    const char second = name.size() > 1 ? name[1] : '\0';
    for (uint8_t id = kLetterIndex[first - 'a']; id < kLetterIndex[first - 'a' + 1]; ++id) {
        const ElementRow& row = kElementTable[id];
        // Second byte and length filter rows before memcmp. Example: "br" searches rows 7 to 15,
        // and only row 14 has second byte 'r' and length 2.
        if (row.name[1] != second || row.name_length != name.size()) continue;
        if (std::memcmp(row.name, name.data(), name.size()) == 0) return id;
    }
    return kNoId;
}

// Needs a lowercase h. Unlike kHeadingSet, it works on a name that has no ID.
bool is_heading_name(std::string_view name) noexcept {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// True when a start tag with `tag_id` implies the end of the open element `open_id`, that is, when
// the open row's closed_by bits meet the tag row's closes bits. Example: li has closed_by 2 and
// closes 3, and p has closed_by 1, so an li start closes an open li or p. tr closes 24 and td has
// closed_by 8, so tr closes an open cell. IDs at or past kElementCount give false.
bool closed_by_start(uint8_t open_id, uint8_t tag_id) noexcept {
    if (open_id >= kElementCount || tag_id >= kElementCount) return false;
    return (kElementTable[open_id].closed_by & kElementTable[tag_id].closes) != 0;
}

// Covers close relations the bits do not: any heading closes an open heading, table closes table,
// and hr or select closes optgroup.
bool implied_close_extra(uint8_t open_id, uint8_t tag_id) noexcept {
    if (open_id >= kElementCount || tag_id >= kElementCount) return false;
    if (kHeadingSet.has(open_id) && kHeadingSet.has(tag_id)) return true;
    if (open_id == kTable && tag_id == kTable) return true;
    if (open_id == kOptgroup && (tag_id == kHr || tag_id == kSelect)) return true;
    // Ruby, listing and plaintext starts close an open p. Ruby starts also close rb, rt and rp,
    // but rtc is closed only by rb or rtc. Example: open rt with an rtc start gives true; open rtc
    // with an rt start gives false.
    if (!kRubySet.has(tag_id) && tag_id != kListing && tag_id != kPlaintext) return false;
    if (open_id == kP) return true;
    if (tag_id == kListing || tag_id == kPlaintext) return false;
    if (open_id == kRb || open_id == kRt || open_id == kRp) return true;
    return open_id == kRtc && (tag_id == kRb || tag_id == kRtc);
}

// Scans a start tag's attribute text for the first attribute named type (any case). Returns true
// only when its value is hidden in any case; later type attributes are ignored. Example: `value=x
// TYPE = "Hidden"` gives true, a bare `type` gives false. A '>' or '/' where a name would start
// ends the scan with false.
bool input_is_hidden(const char* p, const char* end) noexcept {
    while (p < end) {
        while (p < end && is_space(static_cast<unsigned char>(*p))) ++p;
        if (p >= end || *p == '>' || *p == '/') return false;
        const char* name = p;
        while (p < end && !is_space(static_cast<unsigned char>(*p)) && *p != '=' && *p != '>') ++p;
        const std::string_view n(name, static_cast<std::size_t>(p - name));
        while (p < end && is_space(static_cast<unsigned char>(*p))) ++p;
        std::string_view value;
        bool has_value = false;
        if (p < end && *p == '=') {
            has_value = true;
            ++p;
            while (p < end && is_space(static_cast<unsigned char>(*p))) ++p;
            const char* v = p;
            if (p < end && (*p == '"' || *p == '\'')) {
                const char quote = *p++;
                v = p;
                while (p < end && *p != quote && *p != '>') ++p;
                value = std::string_view(v, static_cast<std::size_t>(p - v));
                if (p < end && *p == quote) ++p;
            } else {
                while (p < end && !is_space(static_cast<unsigned char>(*p)) && *p != '>') ++p;
                value = std::string_view(v, static_cast<std::size_t>(p - v));
            }
        }
        if (ascii_ieq(n, "type")) return has_value && ascii_ieq(value, "hidden");
        if (n.empty() && p < end && *p != '>') ++p; // a stray '=' makes no progress otherwise
    }
    return false;
}

} // namespace morvane::html

// The HTML element table: one row per element name the tree rules know, the element ID (the
// row index), the class sets derived from the rows, the attribute-name byte class and the small
// name and byte predicates the tokenizer and the tree rules share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvane::html {

// Implied-close class bits of `closed_by` and `closes`.
inline constexpr uint8_t kCloseP = 1, kCloseLi = 2, kCloseDdDt = 4, kCloseCell = 8, kCloseRow = 16,
                         kCloseSection = 32, kCloseOption = 64, kCloseOptgroup = 128;

struct ElementRow {
    char name[16]; // lower-case, NUL-padded
    uint8_t name_length;
    uint8_t special;        // the special category of the tree rules
    uint8_t no_reconstruct; // a start tag does not reconstruct the active formatting elements
    uint8_t closes_p;       // a start tag closes an open p (button scope)
    uint8_t flags;          // kRowVoid | kRowClearsFramesetOk
    uint8_t closed_by;      // implied-close classes this element belongs to while open
    uint8_t closes;         // implied-close classes a start tag of this element closes
};
inline constexpr uint8_t kRowVoid = 1, kRowClearsFramesetOk = 2;

inline constexpr std::size_t kElementCount = 112;
inline constexpr uint8_t kNoId = 255; // a name without a row

extern const ElementRow kElementTable[kElementCount];

// Element IDs the rules name.
enum Id : uint8_t {
    kA = 0, kAnnotationXml = 1, kAddress = 2, kApplet = 3, kB = 7, kBase = 9, kBasefont = 10, kBgsound = 11,
    kBody = 13, kBr = 14, kButton = 15, kCaption = 17, kCol = 19, kColgroup = 20, kDd = 22,
    kDiv = 26, kDt = 28, kForeignObject = 32, kForm = 37, kFrame = 38, kFrameset = 39, kH1 = 40,
    kH6 = 45, kHead = 46, kHr = 49, kHtml = 50, kIframe = 52, kImg = 53, kInput = 54, kKeygen = 55, kLi = 56,
    kLink = 57, kListing = 58, kMarquee = 65, kMeta = 67, kNobr = 68, kNoembed = 70, kNoframes = 71,
    kNoscript = 72, kObject = 73, kOl = 74, kOption = 75, kOptgroup = 76, kP = 77,
    kPlaintext = 79, kPre = 80, kRb = 81, kRp = 82, kRt = 83, kRtc = 84, kScript = 89,
    kSelect = 92, kStyle = 94, kTable = 97, kTbody = 98, kTd = 99, kTemplate = 100,
    kTextarea = 101, kTfoot = 102, kTh = 103, kThead = 104, kTitle = 105, kTr = 106, kUl = 109,
    kXmp = 111,
};

// A set of element IDs as a 256-entry membership table (entry 255 is never a member).
struct IdSet {
    bool member[256];
    constexpr bool has(uint8_t id) const noexcept { return member[id]; }
};

extern const IdSet kFormattingSet;      // join the active formatting list; end tags adopt
extern const IdSet kTableContextSet;    // never foster-parented
extern const IdSet kHeadingSet;         // h1 .. h6
extern const IdSet kRubySet;            // rb, rt, rp, rtc
extern const IdSet kDefaultScopeSet;    // bounds the li / dd / dt walk
extern const IdSet kButtonScopeSet;     // bounds the walk that closes a p
extern const IdSet kDefinitionScopeSet; // bounds the first dd / dt walk

// The ID of a lower-case name (any length; no NUL needed), kNoId when it has no row.
uint8_t element_lookup(std::string_view name) noexcept;

inline const ElementRow* element_row(uint8_t id) noexcept {
    return id < kElementCount ? &kElementTable[id] : nullptr;
}
inline bool id_is_void(uint8_t id) noexcept {
    return id < kElementCount && (kElementTable[id].flags & kRowVoid);
}
inline bool id_is_special(uint8_t id) noexcept {
    return id < kElementCount && kElementTable[id].special;
}
// Whether a start tag of this element reconstructs the active formatting elements first.
inline bool id_start_reconstructs(uint8_t id) noexcept {
    return id >= kElementCount || !kElementTable[id].no_reconstruct;
}
inline bool id_is_formatting(uint8_t id) noexcept { return kFormattingSet.has(id); }
// "h1" .. "h6" exactly.
bool is_heading_name(std::string_view name) noexcept;

// The open element `open_id` is closed by a start tag `tag_id` through the class bits.
bool closed_by_start(uint8_t open_id, uint8_t tag_id) noexcept;
// The implied closes the class bits do not express (headings, tables, ruby, optgroup).
bool implied_close_extra(uint8_t open_id, uint8_t tag_id) noexcept;

// Over the attribute part of an input start tag (after the name, up to '>' or end): whether
// its first attribute named type (any case) has the value hidden (any case).
bool input_is_hidden(const char* p, const char* end) noexcept;

// HTML white space: TAB, LF, FF, CR, SPACE.
constexpr bool is_space(unsigned char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
constexpr bool is_alpha(unsigned char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_alnum(unsigned char c) noexcept { return is_alpha(c) || (c >= '0' && c <= '9'); }
// Bytes of an attribute name: everything but white space, '/', '=' and '>'.
constexpr bool is_attribute_name_byte(unsigned char c) noexcept {
    return !(is_space(c) || c == '/' || c == '=' || c == '>');
}
// The bytes equal `lower` (a lower-case ASCII name) ignoring ASCII case in the bytes.
inline bool ascii_ieq(std::string_view s, std::string_view lower) noexcept {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (ascii_lower(s[i]) != lower[i]) return false;
    return true;
}

} // namespace morvane::html

// The state of one HTML parse and the tree-construction operations on it: inserting a node at
// the appropriate place (white-space rules and foster parenting folded in), creating and
// pushing elements, the stack of open elements, the list of active formatting elements with
// its markers, reconstruction and the adoption agency. There is no insertion-mode variable:
// the rules read the stack (IDs and namespaces per entry) and the flags below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/dom/document.h"
#include "core/dom/node.h"
#include "core/runtime/heap.h"
#include "parse/html/element_table.h"

namespace morvane::html {

inline constexpr uint8_t kNsHtml = 0, kNsSvg = 1, kNsMathml = 2;

struct OpenEntry {
    MorvaneElement* element;
    uint8_t ns;            // kNsHtml, kNsSvg, kNsMathml
    uint8_t id;            // row of the element table, kNoId when the name has none
    uint8_t template_mode; // template contents mode of a template entry (context.cpp)
};

// The kinds of entry that end a walk down the stack in some rule. Each stack entry knows the
// nearest entry of each kind at or below it, and the topmost entry of each name is known, so a
// rule that asks "is X open above any Y" answers without walking: hostile input that keeps
// thousands of elements open stays linear.
enum WalkClass : uint8_t {
    kWalkHtmlOrIp,      // HTML entries and integration points: leaving foreign content
    kWalkSpecial,       // special HTML entries: generic end tags, table parts, menuitem
    kWalkFormatting,    // special HTML entries but address, div and p: formatting end tags
    kWalkScoping,       // button, marquee, object, applet: end tags of special names
    kWalkListScoping,   // the same and ol, ul: li, dd and dt end tags
    kWalkButtonScope,   // the button-scope set and integration points: closing a p
    kWalkDefinition,    // the definition-scope set and integration points: dd and dt
    kWalkDefault,       // the default-scope set and integration points: dd and dt
    kWalkListItem,      // the same and ol, ul: li
    kWalkButton,        // what bounds a button start tag's walk
    kWalkTablePart,     // table, tbody, thead, tfoot, tr, td, th, caption, colgroup, col
    kWalkCellOrTemplate, // td, th and template: where a table start tag's walk stops
    kWalkClassCount
};

// Per stack entry, parallel to the stack. Entry numbers are stored plus one (0 = none).
struct WalkIndex {
    uint32_t prev_same;              // the next entry down with the same name
    uint32_t floor[kWalkClassCount]; // the nearest entry of each class at or below
    uint32_t integration_points;     // integration points at or below
    uint32_t templates;              // HTML template entries at or below
};

inline constexpr uint8_t kNotMarker = 0, kScopeMarker = 1, kTableMarker = 2;

struct FormattingEntry {
    MorvaneElement* element; // NULL for a marker
    uint8_t marker;
    uint32_t region;    // the run between two markers the entry is in; a marker's is the one it opens
    uint64_t signature; // of the name and attributes (elements_equal) in a long list, else 0
    uint32_t stack_hint; // where the element was pushed: checked first by "is it still open"
};

struct CollectedAttribute {
    std::string_view name; // lower-case, in the arena
    std::string_view value; // decoded, in the arena
};

// FNV-1a over the ASCII-lower-cased bytes.
inline uint64_t lower_name_hash(const char* s, std::size_t n) noexcept {
    uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ static_cast<unsigned char>(ascii_lower(s[i]))) * 0x100000001b3ull;
    return h;
}

struct HtmlParser {
    MorvaneDocument* document = nullptr;
    Arena* arena = nullptr;
    bool html5 = false; // the HTML standard's rules; false = HTML4 mode
    bool input_has_cr = false; // HTML mode: some CR in the input, line ends to fold as read

    // The stack of open elements (the last entry is the current node) and the list of active
    // formatting elements (oldest first). Both grow; a failed growth throws std::bad_alloc,
    // which ends the parse with the memory status.
    Vector<OpenEntry> open;
    Vector<FormattingEntry> formatting;
    // Element entries of the list per signature and region (the entries after one marker),
    // the regions of the markers in the list (bottom first; region 0 before any marker) and
    // the number of markers: the rule of three looks at the list only when three equal
    // elements may be in the current region.
    HashMap<uint64_t, uint32_t> formatting_signatures; // kept while formatting_indexed
    bool formatting_indexed = false;
    Vector<uint32_t> formatting_regions;
    uint32_t formatting_next_region = 0;
    std::size_t formatting_markers = 0;

    // Sibling chains kept under holder elements that never enter the document: nodes inserted
    // while the stack is empty (the document-level chain), comments before any content, and
    // comments after the html end tag.
    MorvaneElement* top = nullptr;
    MorvaneElement* early = nullptr;
    MorvaneElement* tail = nullptr;
    MorvaneElement* root = nullptr; // the html element

    bool content_started = false;
    bool body_started = false;
    bool frameset_mode = false;
    bool frameset_ok = true;
    bool html_seen = false;
    bool form_open = false;
    bool input_hidden = false;
    bool no_trailing_reconstruct = false;
    bool head_seen = false;
    bool head_closed = false;
    bool after_html = false;
    bool html_tag_explicit = false;
    bool after_frameset = false;
    bool after_body = false;
    bool content_after_body = false;
    bool body_mark_set = false;
    bool body_tag_seen = false;
    MorvaneNode* head_mark = nullptr;        // last document-level node when head began
    MorvaneNode* head_closed_mark = nullptr; // ... when head was closed
    MorvaneNode* body_mark = nullptr;        // ... when body content began
    MorvaneNode* after_body_comment = nullptr;

    // Attributes of html, head and body start tags that made no element (first name wins).
    Vector<CollectedAttribute> html_attrs, head_attrs, body_attrs;

    // Character data not yet turned into a node: [text_start, text_end).
    char* text_start = nullptr;
    char* text_end = nullptr;

    // Interned names of the table's elements, filled on first use.
    const char* names[kElementCount] = {};

    // Open HTML entries per element ID (kNoId counts names without a row): scope walks and
    // end tags skip the stack when no element of the kind is open, so deep nesting stays linear.
    uint32_t open_by_id[256] = {};
    uint32_t foreign_count = 0; // open SVG and MathML entries

    // The walk index (WalkIndex per entry; the topmost entry per ID, per HTML name without an
    // ID and per lower-cased foreign name, all plus one). Built by the first query on a deep
    // stack and kept on push and pop until the stack is shallow again or changes in the
    // middle (adoption agency); meanwhile queries walk the stack.
    Vector<WalkIndex> walk;
    bool walk_fresh = false; // a shallow stack is walked directly
    uint32_t last_by_id[256] = {};
    HashMap<uint64_t, uint32_t> last_html_name, last_foreign_name;

    // ---- the stack: every change goes through these, which keep open_by_id ----
    std::size_t open_count() const noexcept { return open.size(); }
    MorvaneElement* current() const noexcept { return open.empty() ? nullptr : open.back().element; }
    uint8_t current_id() const noexcept { return open.empty() ? kNoId : open.back().id; }
    bool current_is_html(uint8_t id) const noexcept {
        return !open.empty() && open.back().id == id && open.back().ns == kNsHtml;
    }
    void count_up(const OpenEntry& e) noexcept {
        if (e.ns == kNsHtml)
            ++open_by_id[e.id];
        else
            ++foreign_count;
    }
    void count_down(const OpenEntry& e) noexcept {
        if (e.ns == kNsHtml)
            --open_by_id[e.id];
        else
            --foreign_count;
    }
    void push(const OpenEntry& e);
    void insert_at(std::size_t i, const OpenEntry& e) {
        open.insert(open.begin() + static_cast<std::ptrdiff_t>(i), e);
        count_up(e);
        walk_fresh = false;
    }
    void erase_at(std::size_t i) noexcept {
        count_down(open[i]);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        walk_fresh = false;
    }
    void pop() noexcept;
    void set_open_count(std::size_t n) noexcept {
        while (open.size() > n) pop();
    }
    bool any_open(uint8_t id) const noexcept { return open_by_id[id] != 0; }
    std::ptrdiff_t open_index(const MorvaneElement* e) const noexcept;
    bool has_open_id(uint8_t id) const noexcept;
    // The last node of the run the completion pass will arrange: the children of an html
    // element opened by a tag, else the document-level chain. Marks of where the head began
    // and ended and where the body began are taken here.
    MorvaneNode* mark() const noexcept {
        if (!open.empty() && open[0].id == kHtml && open[0].element == root) return element_last_child(root);
        return element_last_child(top);
    }
};

// ---- the walk index ----

// The top entry's element got its attributes: its integration-point status is known now.
void walk_refresh_top(HtmlParser& p);
// The nearest entry of the class at or below the current node, or -1.
std::ptrdiff_t walk_floor(HtmlParser& p, WalkClass c);
// The topmost HTML entry with the ID (or, for kNoId, with exactly this name), or -1.
std::ptrdiff_t topmost_html(HtmlParser& p, uint8_t id, std::string_view name);
// The topmost SVG or MathML entry whose name equals `lower` ignoring ASCII case, or -1.
std::ptrdiff_t topmost_foreign(HtmlParser& p, std::string_view lower);
// Integration points and HTML templates above the entry.
uint32_t integration_points_above(HtmlParser& p, std::size_t index);
uint32_t templates_above(HtmlParser& p, std::size_t index);

// ---- nodes and elements ----

// Inserts a node at the appropriate place: the HTML white-space rules, then foster parenting
// or the current node or the document-level chain.
void insert_node(HtmlParser& p, MorvaneNode* node);
// Appends a node (detached or not) to an element.
void append_to(MorvaneElement* parent, MorvaneNode* node) noexcept;
// Interned copy of a lower-case name for an element of this document; NULL on no memory.
const char* element_name(HtmlParser& p, std::string_view lower, uint8_t id) noexcept;
// Makes an HTML element, inserts it and pushes it; NULL when memory runs out.
MorvaneElement* insert_element(HtmlParser& p, std::string_view lower_name, uint8_t id);
inline MorvaneElement* insert_element(HtmlParser& p, std::string_view lower_name) {
    return insert_element(p, lower_name, element_lookup(lower_name));
}
// An html element inserted without being pushed (it becomes root on an empty stack).
MorvaneElement* insert_html_element(HtmlParser& p);
// A new element with the same name and attributes, not inserted.
MorvaneElement* clone_element(HtmlParser& p, const MorvaneElement* e) noexcept;
// Appends an attribute whose name and value are already in the arena (stored unchanged).
bool append_attribute(HtmlParser& p, MorvaneElement* e, std::string_view name,
                      std::string_view value) noexcept;
// A text node from a copy of the bytes; NULL when memory runs out.
MorvaneNode* new_text(HtmlParser& p, const char* bytes, std::size_t length) noexcept;
// Comment with NUL bytes replaced by U+FFFD: to the early chain before content, else inserted.
void insert_bogus_comment(HtmlParser& p, const char* bytes, std::size_t length);

// ---- the list of active formatting elements ----

void formatting_push(HtmlParser& p, MorvaneElement* e);
void formatting_push_marker(HtmlParser& p, uint8_t kind);
void formatting_remove(HtmlParser& p, std::ptrdiff_t index);
void formatting_clear_to_marker(HtmlParser& p);
// The last element entry after the last marker whose element is named `name`, or -1.
std::ptrdiff_t formatting_find_after_marker(const HtmlParser& p, std::string_view name) noexcept;
// The same search bounded by the last scope marker only (table markers are passed); when that
// finds nothing, formatting_find_after_marker.
std::ptrdiff_t formatting_find(const HtmlParser& p, std::string_view name) noexcept;
std::ptrdiff_t formatting_index(const HtmlParser& p, const MorvaneElement* e) noexcept;
bool elements_equal(const MorvaneElement* a, const MorvaneElement* b) noexcept;
void reconstruct_formatting(HtmlParser& p);
// HTML: "adoption agency algorithm"; false = handle the end tag as any other.
bool adoption_agency(HtmlParser& p, std::string_view name);

// ---- context predicates and template contents modes (context.cpp) ----

// Template contents step for a start tag while the current node is a template: 0 insert,
// 1 ignore, 2 implied tr first, 3 implied tbody first, 4 implied tbody and tr, 5 ordinary rules.
int template_step(HtmlParser& p, std::string_view name) noexcept;
bool needs_foster_parenting(const HtmlParser& p, const MorvaneNode* node) noexcept;
bool is_table_section_name(const MorvaneNode* node) noexcept;
constexpr bool is_table_section_id(uint8_t id) noexcept {
    return id == kTable || id == kTbody || id == kThead || id == kTfoot || id == kTr;
}
bool select_open(const HtmlParser& p) noexcept;
std::ptrdiff_t template_index(const HtmlParser& p) noexcept;
bool top_chain_is_head_content(const HtmlParser& p) noexcept;
bool in_head_noscript(const HtmlParser& p) noexcept;

// ---- helpers ----

inline std::string_view name_of(const MorvaneElement* e) noexcept {
    return {e->name, e->name_length};
}
// White space of the insertion rules: TAB, LF, CR, SPACE (no FF).
constexpr bool is_insert_space(unsigned char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool text_is_space(std::string_view s, bool with_ff) noexcept;

} // namespace morvane::html

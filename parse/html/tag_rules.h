// The interface between the HTML tokenizer and the rules that turn its start and end tags into
// tree changes. The tokenizer owns the input and the pending character data; the rules decide
// what a tag does and ask the tokenizer to flush the pending text when they need it placed.
#pragma once

#include <string_view>

#include "parse/html/tree_state.h"

namespace morvane::html {

enum class TextFlush {
    plain,       // inserted without reconstructing formatting elements
    reconstruct, // formatting elements reconstructed first
    table_aware, // reconstructed unless the current node is a table part and the text is blank
};

// Turns the pending character data into a node and inserts it (once; later calls do nothing).
void flush_pending_text(HtmlParser& p, TextFlush how);

struct StartTag {
    std::string_view name; // lower-case ("image" already "img" in HTML mode)
    uint8_t id;
    uint8_t ns = kNsHtml; // the namespace the element is made in
    const char* attributes; // the bytes after the name in the input copy
    const char* end;        // end of the input
    MorvaneElement* element = nullptr; // the element the rules made
    bool self_closing = false;         // known after the attributes were read
};

enum class StartResult { ignored, created, stop };

// The start-tag rules up to element creation.
StartResult start_tag_rules(HtmlParser& p, StartTag& tag);
// After the attributes and any raw text were read: lists, void and self-closing elements.
void start_tag_after(HtmlParser& p, StartTag& tag);
// The end-tag rules; `name` is the lower-cased tag name, `written` as it stands in the input.
void end_tag_rules(HtmlParser& p, std::string_view name, std::string_view written);

// The document-level mark of where the body began, taken once.
void mark_body(HtmlParser& p) noexcept;
// The stack holds exactly one entry, an html element.
bool only_html_open(const HtmlParser& p) noexcept;

// Attribute collection for html, head and body tags that make no element (first name wins).
void collect_attributes(HtmlParser& p, const char* attributes, const char* end,
                        Vector<CollectedAttribute>& into);

} // namespace morvane::html

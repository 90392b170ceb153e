/*
 * Reads for the conformance runners: attributes and direct text of catalog elements, markup with
 * its XML declaration removed, canonical re-serialisation, and whole files. canonical wraps the
 * input in one held element, so a fragment with several top-level nodes still has a single root.
 */
#include "support/catalog.h"

#include <fstream>
#include <sstream>

#include "core/dom/node.h"

namespace morvane_test {

std::string attribute(MorvaneElement* e, const char* name) {
    const char* v = morvane_element_attribute(e, name);
    // A missing attribute reads as "", the same as an attribute whose value is empty.
    return v ? v : "";
}

std::string content_of(MorvaneElement* e) {
    std::string out;
    for (MorvaneNode* n = e->first_child; n; n = n->next) {
        // Only direct text and CDATA children count, so for <a>x<b>y</b>z</a> the result is "xz".
        if (n->kind == morvane::NodeKind::text)
            out += morvane::text_node_bytes(n);
        else if (n->kind == morvane::NodeKind::cdata)
            out += static_cast<morvane::TextLeafNode*>(n)->text;
    }
    return out;
}

std::string without_declaration(std::string text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    // Everything up to and including the first "?>" is erased, along with the skipped leading
    // characters; without a "?>" the text is returned unchanged.
    if (start != std::string::npos && text.compare(start, 5, "<?xml") == 0) {
        const std::size_t end = text.find("?>", start);
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

std::optional<std::string> canonical(const std::string& markup) {
    const std::string held = "<held>" + markup + "</held>";
    MorvaneDocument* d = morvane_parse_string_flags(held.data(), held.size(),
                                                    MORVANE_PARSE_DROP_BLANK_TEXT, nullptr);
    if (!d) return std::nullopt;
    char* c = morvane_c14n_canonicalize_ex(d, nullptr, 1, nullptr, 0);
    std::optional<std::string> out;
    // The string is copied into out before both library objects are freed.
    if (c) out = c;
    morvane_free_string(c);
    morvane_document_free(d);
    return out;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace morvane_test

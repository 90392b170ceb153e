// Reading the parser's raw attributes back from the kept start tag.
#include "core/dom/raw_attributes.h"

#include <cstring>

#include "core/runtime/arena.h"
#include "core/dom/document.h"

namespace morvane {

namespace {

inline bool is_tag_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

RawAttributeScan::RawAttributeScan(const MorvaneElement* e) noexcept {
    if (!e || !(e->element_flags & kElementRawFromSource) || !e->source_pos || !e->doc) return;
    const MorvaneDocument* doc = e->doc;
    if (!doc->source_text || !doc->arena || !doc->arena->intern_table()) return;
    std::size_t at = e->source_pos - 1;
    if (at >= doc->source_length) return;
    const char* p = doc->source_text + at + 1; // past the NUL over '<'
    end_ = doc->source_text + doc->source_length;
    // the element name ends where the parser stopped reading it: space, '>' or '/'
    while (p < end_ && !is_tag_space(*p) && *p != '>' && *p != '/' && *p) ++p;
    p_ = p;
    names_ = doc->arena->intern_table();
}

bool RawAttributeScan::next(const char** name, const char** value) noexcept {
    const char* p = p_;
    if (!p) return false;
    while (p < end_ && is_tag_space(*p)) ++p;
    if (p >= end_ || *p == '>' || *p == '/' || !*p) {
        p_ = nullptr;
        return false;
    }
    const char* n = p;
    while (p < end_ && !is_tag_space(*p) && *p != '=' && *p) ++p;
    std::size_t n_length = static_cast<std::size_t>(p - n);
    while (p < end_ && is_tag_space(*p)) ++p;
    if (p >= end_ || *p != '=') {
        p_ = nullptr;
        return false;
    }
    ++p;
    while (p < end_ && is_tag_space(*p)) ++p;
    if (p >= end_ || (*p != '"' && *p != '\'')) {
        p_ = nullptr;
        return false;
    }
    const char* v = ++p;
    p += std::strlen(p); // the closing quote became NUL; the parse copy ends in zeros
    *name = names_->find(n, n_length);
    *value = v;
    p_ = *name && p < end_ ? p + 1 : nullptr;
    return *name != nullptr;
}

} // namespace morvane

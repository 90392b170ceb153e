// Reference decoding and byte scans shared by the DOM readers, the parsers, the serializer and
// canonical XML.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/runtime/arena.h"
#include "core/dom/node.h"

struct MorvaneDtd;

namespace morvane {

struct ExpansionBudget;

// Decodes the predefined entity references and character references of `source` into `out`
// (capacity bytes, always NUL-terminated). Returns the number of bytes written, or 0 on failure
// (strict mode: any undecodable reference). Reads the calling thread's strict mode.
// Lenient mode decodes every reference it can and keeps a bad one as written; a character
// reference to a non-Char (0, a surrogate, above U+10FFFF after saturating...) gives U+FFFD.
// A full output cuts the result (never inside a character); length + 1 bytes always suffice.
std::size_t entity_decode(const char* source, char* out, std::size_t capacity) noexcept;

// Decodes n bytes at `src` into `out`, which has room for n + 1 bytes and may equal `src`
// (decoding never runs ahead of its input). Lenient unless `strict`: an undecodable reference
// stays as written. False (strict mode only) when a reference cannot be decoded.
bool entity_decode_buffer(const char* src, std::size_t n, char* out, bool strict,
                          std::size_t* out_length) noexcept;

// Decoded NUL-terminated copy of a span in the arena (a heap string when arena is NULL; the
// caller frees it with heap_free). "" for an empty span; NULL when decoding fails or memory runs
// out. `out_length` (may be NULL) receives the decoded length.
char* entity_decode_span(std::string_view span, Arena* arena,
                         std::size_t* out_length = nullptr) noexcept;

// As entity_decode_span, but with a DTD the span's general entities are expanded too
// (dtd_expand_entities, core/entity_expand.h), within `budget` (NULL: the default limits for
// this call alone); NULL, with the reason in the thread's last error, when expansion fails.
char* entity_expand_span(std::string_view span, MorvaneDtd* dtd, Arena* arena,
                         std::size_t* out_length = nullptr,
                         ExpansionBudget* budget = nullptr) noexcept;

// Byte scans used on the parsers' hot paths.
std::size_t count_byte_occurrences(const char* buffer, std::size_t length, char byte) noexcept;
// Offset of the first c1 c2 '>' sequence; -1 when none.
std::ptrdiff_t find_markup_end(const char* buffer, std::size_t length, char c1, char c2) noexcept;
bool text_has_ampersand(const char* buffer, std::size_t length) noexcept;

// Decodes the entity and character references of an attribute value that still holds them
// (kAttrRawRefs) into the document's arena; on success stores the decoded value and clears the
// flag. False, with the attribute unchanged, when the value cannot be decoded.
bool attribute_decode_raw_value(MorvaneAttribute* attribute) noexcept;

} // namespace morvane

// The encoding layer in front of the XML parsers: UTF-16 detection and conversion to UTF-8, and
// Latin-1 input declared as such. The parsers themselves only ever see UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::parse {

// Byte order of UTF-16 text: 1 little-endian, 2 big-endian, 0 neither.
// Guesses from the pattern of zero bytes among the first 100 bytes (text without a byte-order
// mark): at least six printable ASCII characters and a strict majority for one order.
int utf16_sniff(const unsigned char* data, std::size_t length) noexcept;

// Converts UTF-16 (order 1 LE, 2 BE; a leading byte-order mark is skipped) to UTF-8 and returns
// the bytes written (no NUL added). An unpaired surrogate stops the conversion and its byte
// offset goes to *bad_offset (SIZE_MAX when none), unless `replace_bad` writes U+FFFD in its
// place and goes on. An output of 3 bytes per input unit always suffices.
std::size_t utf16_transcode(const unsigned char* data, std::size_t length, char* out,
                            std::size_t capacity, int order, bool replace_bad = false,
                            std::size_t* bad_offset = nullptr) noexcept;

// UTF-16 detection for the entry points: the order (0 none) and whether a mark was found.
int utf16_detect(const unsigned char* data, std::size_t length, bool* has_mark) noexcept;

// True when the data starts with an XML declaration whose encoding names Latin-1 in one of the
// spellings callers use ("ISO-8859-1", "latin1", ...).
bool latin1_declared(const char* data, std::size_t length) noexcept;

// Latin-1 to UTF-8; `out` needs 2 x length bytes. Returns the bytes written.
std::size_t latin1_to_utf8(const unsigned char* data, std::size_t length, char* out) noexcept;

} // namespace morvane::parse

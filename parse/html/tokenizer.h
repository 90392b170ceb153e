// Entry of the HTML parser: one call turns UTF-8 bytes into a document.
#pragma once

#include <cstddef>

#include "core/runtime/status.h"
#include "morvane.h"

namespace morvane::html {

// Parses `length` bytes (NUL bytes and invalid UTF-8 included) with the HTML standard's rules
// (html5) or the HTML4 rules. ok with the new document in *out, or no_memory with nothing left.
[[nodiscard]] Status parse(const char* data, std::size_t length, bool html5, MorvaneDocument** out);

} // namespace morvane::html

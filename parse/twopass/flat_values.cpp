// Attribute-value normalisation for the records of the flat tokenizer, through the push
// parser's routine (its byte classes cannot share a file with the tree parser's).
#include "parse/stream/sax_tokenizer.h"
#include "parse/twopass/flat_scan.h"

namespace morvane::parse {

std::size_t flat_normalize_value(const char* value, std::size_t n, char* out) noexcept {
    return normalize_value_space(value, n, out);
}

} // namespace morvane::parse

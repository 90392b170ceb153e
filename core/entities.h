// Reference decoding shared by the DOM readers, the parsers, the serializer and canonical XML.
#pragma once

#include "core/node.h"

namespace morvane {

// Decodes the entity and character references of an attribute value that still holds them
// (kAttrRawRefs) into the document's arena; on success stores the decoded value and clears the
// flag. False, with the attribute unchanged, when the value cannot be decoded.
bool attribute_decode_raw_value(MorvaneAttribute* attribute) noexcept;

} // namespace morvane

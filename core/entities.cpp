// Reference decoding shared by the DOM readers, the parsers, the serializer and canonical XML.
#include "core/entities.h"

namespace morvane {

bool attribute_decode_raw_value(MorvaneAttribute* attribute) noexcept {
    (void)attribute; // the decoder is not in place yet: values stay as stored
    return false;
}

} // namespace morvane

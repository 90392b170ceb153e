// What the entity expander asks of a DTD. The DTD model implements these lookups; until it
// exists, core/dtd_lookup_stub.cpp answers that no entity is declared.
#pragma once

#include <cstddef>
#include <string_view>

struct MorvaneDtd;

namespace morvane {

// The replacement text of the internal general entity `name` declared in `dtd` (its character
// references already replaced, XML 1.0 section 4.5), with its byte length in *length; "" for
// an entity whose replacement text is empty. NULL when `dtd` is NULL or declares no such
// entity, or when the entity is external or has no value: the expander then keeps the
// reference as written.
const char* dtd_find_internal_entity(const MorvaneDtd* dtd, std::string_view name,
                                     std::size_t* length) noexcept;

} // namespace morvane

// Entity lookup while no DTD model is built: nothing is declared, so only the predefined
// entities and character references are expanded. The DTD model replaces this file.
#include "core/text/dtd_lookup.h"

namespace morvane {

const char* dtd_find_internal_entity(const MorvaneDtd* dtd, std::string_view name,
                                     std::size_t* length) noexcept {
    (void)dtd;
    (void)name;
    if (length) *length = 0;
    return nullptr;
}

} // namespace morvane

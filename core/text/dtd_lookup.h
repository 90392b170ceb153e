// What other subsystems ask of a document's DTD: entities by name, attribute declarations by
// element and attribute, ID attributes. The DTD model (parse/dtd) implements these lookups;
// the entity expander, XPath id(), XSLT, DTD validation and Canonical XML all go through them.
// Names are compared byte for byte; a NULL dtd declares nothing.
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

struct DtdEntityInfo {
    bool external;
    std::string_view replacement; // internal entities
    const char* system_id;        // NULL when absent
    const char* public_id;
    const char* notation; // unparsed entities: the NDATA notation
};
// The general entity `name`; false when it is not declared.
bool dtd_entity_info(const MorvaneDtd* dtd, std::string_view name, DtdEntityInfo* out) noexcept;

struct DtdAttributeInfo {
    std::string_view type; // "CDATA", "ID", ..., or an enumeration's text between parentheses
    int default_kind;      // 0 #REQUIRED, 1 #IMPLIED, 2 #FIXED, 3 a plain default
    const char* default_value; // normalised as documents read it; NULL when none
    std::size_t default_length;
};
// The declaration of attribute `attribute` of element `element` (qualified names as written);
// false when there is none.
bool dtd_attribute_info(const MorvaneDtd* dtd, std::string_view element,
                        std::string_view attribute, DtdAttributeInfo* out) noexcept;
// Whether that attribute is declared of type ID.
bool dtd_attribute_is_id(const MorvaneDtd* dtd, std::string_view element,
                         std::string_view attribute) noexcept;

} // namespace morvane

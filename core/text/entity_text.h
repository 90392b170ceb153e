// The character data an entity reference stands for: its replacement text read as content
// would be, for readers of string values that meet a reference node kept in the tree.
#pragma once

#include <cstddef>
#include <string_view>

struct MorvaneDtd;

namespace morvane {

// Receives the pieces of the character data in order; a piece is valid during the call only.
// What the sink throws passes through entity_text.
using EntityTextSink = void (*)(void* user, std::string_view piece);

// Passes to `sink` the character data of the general entity `name` (XML 1.0 section 4.4.2):
// a predefined entity gives its character; an internal entity of `dtd` gives its replacement
// text read as content: character and predefined references decoded, references to other
// internal entities replaced in turn, undeclared and external ones kept as written, CDATA
// sections giving their text, tags, comments and processing instructions nothing. An
// undeclared or external entity gives nothing, and so does one whose reading loops, nests
// deeper than the tree parser allows, or passes the limits of an expansion (entity_expand.h)
// of its replacement text: the sink is then never called. Returns the bytes passed.
std::size_t entity_text(const MorvaneDtd* dtd, std::string_view name, EntityTextSink sink,
                        void* user);

} // namespace morvane

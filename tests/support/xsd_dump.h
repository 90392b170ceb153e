// A text dump of a compiled schema's components, for tests: element declarations, complex
// types with their particle trees, attribute sets with wildcards, model and attribute groups,
// global attributes and simple types with base and facets, each list newest first.
#pragma once

#include <string>

#include "morvane.h"

namespace morvane_test {

std::string xsd_dump(const MorvaneXsd* schema);

} // namespace morvane_test

// Static checks of XSLT elements made before one is compiled: unknown XSLT elements,
// declarations and instructions out of place, attributes XSLT does not define for the element,
// and missing required attributes, each refused with its XSLT error code and position.
#pragma once

#include "morvane.h"
#include "xslt/compile/stylesheet.h"

namespace morvane::xslt {

// The version in effect at the element: its own version attribute (xsl:version on a literal
// result element), else its nearest ancestor's; 1.0 when none says.
double effective_version(const MorvaneElement* e) noexcept;

// True when a version above 3.0 is in effect at the element (its own [xsl:]version attribute or
// its nearest ancestor's): unknown XSLT elements and attributes are then accepted.
bool forwards_compatible(const MorvaneElement* e) noexcept;

// Checks an element of the stylesheet that is in the XSLT namespace (others pass): top_level
// when it is a child of xsl:stylesheet. False, with the compile failed through compile_fail
// (XTSE0010 or XTSE0090), when a rule is broken.
bool check_xslt_element(StylesheetCompileContext* ctx, MorvaneElement* e, bool top_level) noexcept;

} // namespace morvane::xslt

// Where a handle's xsl:result-document output may go: the folder relative hrefs resolve against
// and the caller's policy (MORVANE_XSLT_OUTPUT_CONFINED, _ANYWHERE or _REFUSE).
#pragma once

namespace morvane::xslt {

struct ResultPlace {
    char* folder = nullptr; // NULL: the process's current directory
    int policy = 0;         // MORVANE_XSLT_OUTPUT_CONFINED
};

} // namespace morvane::xslt

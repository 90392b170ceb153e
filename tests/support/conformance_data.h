// The W3C XML conformance suite is kept as its published zip; test programs share one unpacked
// copy in the build tree.
#pragma once

#include <filesystem>

namespace morvane_test {

// The unpacked suite's "xmlconf" folder, unpacking it on first use (safe when several test
// processes ask at once). Empty when the zip cannot be unpacked.
std::filesystem::path xmlconf_dir();

} // namespace morvane_test

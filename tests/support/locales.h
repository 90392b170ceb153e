// German locales for the tests that check the library ignores the C locale: compiled with
// localedef once per build tree, then selected with one setlocale call.
#pragma once

#include <string>

namespace morvane_test {

// What use_german_locale did.
enum class LocaleResult {
    selected,        // the category now uses de_DE.<charset>; the caller puts "C" back
    no_localedef,    // the system has no localedef: the locale cannot be made here
    failed,          // localedef or setlocale failed (the reason is in *why)
};

// Switches `category` to de_DE with the given charset ("UTF-8" or "ISO-8859-1"), compiled
// into the build tree by localedef the first time any test asks for it.
LocaleResult use_german_locale(int category, const std::string& charset, std::string* why);

} // namespace morvane_test

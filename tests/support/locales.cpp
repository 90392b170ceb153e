// The locales are compiled into <build>/tests/locales/de_DE.<charset>. Test programs run in
// parallel, so the first one compiles under a file lock into a private folder and renames it
// into place; the others wait on the lock and then find the finished locale. setlocale runs
// only after the locale exists: the C library remembers a failed lookup for the process.
#include "support/locales.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace morvane_test {

namespace fs = std::filesystem;

LocaleResult use_german_locale(int category, const std::string& charset, std::string* why) {
    if (std::system("command -v localedef >/dev/null 2>&1") != 0) {
        *why = "localedef is not installed";
        return LocaleResult::no_localedef;
    }
    const std::string name = "de_DE." + charset;
    const fs::path root = fs::path(MORVANE_TEST_WORK_DIR) / "locales";
    const fs::path ready = root / name;
    std::error_code ec;
    if (!fs::exists(ready / "LC_CTYPE", ec)) {
        fs::create_directories(root, ec);
        const int lock = ::open((root / (name + ".lock")).c_str(), O_CREAT | O_RDWR, 0644);
        if (lock < 0) {
            *why = "cannot open the lock file in " + root.string();
            return LocaleResult::failed;
        }
        ::flock(lock, LOCK_EX);
        if (!fs::exists(ready / "LC_CTYPE", ec)) {
            const fs::path staging = root / (name + ".staging-" + std::to_string(::getpid()));
            fs::remove_all(staging, ec);
            const std::string cmd = "localedef -i de_DE -f " + charset + " '" +
                                    staging.string() + "' >/dev/null 2>&1";
            // localedef exits 1 for warnings while still writing the locale
            const int status = std::system(cmd.c_str());
            if (fs::exists(staging / "LC_CTYPE", ec)) {
                fs::remove_all(ready, ec);
                fs::rename(staging, ready, ec);
            } else {
                *why = "localedef -i de_DE -f " + charset + " failed (status " +
                       std::to_string(status) + ")";
            }
            fs::remove_all(staging, ec);
        }
        ::flock(lock, LOCK_UN);
        ::close(lock);
        if (!fs::exists(ready / "LC_CTYPE", ec)) {
            if (why->empty()) *why = "no compiled locale at " + ready.string();
            return LocaleResult::failed;
        }
    }
    setenv("LOCPATH", root.c_str(), 1);
    const bool ok = std::setlocale(category, name.c_str()) != nullptr;
    unsetenv("LOCPATH");
    if (!ok) {
        *why = "setlocale refuses " + name + " from " + root.string();
        return LocaleResult::failed;
    }
    return LocaleResult::selected;
}

} // namespace morvane_test

// Unpacks the W3C XML conformance suite once per build tree. Test programs run in parallel, so
// the first one unpacks into a private folder under a file lock and renames it into place; the
// others wait on the lock and then find the finished copy.
#include "support/conformance_data.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace morvane_test {

namespace fs = std::filesystem;

fs::path xmlconf_dir() {
    const fs::path root = fs::path(MORVANE_TEST_WORK_DIR) / "xmlconf_data";
    const fs::path ready = root / "xmlconf";
    std::error_code ec;
    if (fs::exists(ready / "xmlconf.xml", ec)) return ready;
    fs::create_directories(root, ec);
    int lock = ::open((root.string() + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (lock < 0) return {};
    ::flock(lock, LOCK_EX);
    fs::path result;
    if (fs::exists(ready / "xmlconf.xml", ec)) {
        result = ready;
    } else {
        const fs::path staging = root / ("staging-" + std::to_string(::getpid()));
        fs::remove_all(staging, ec);
        const std::string cmd = "unzip -q -o '" MORVANE_CONFORMANCE_DIR
                                "/xmlconf/xmlts20130923.zip' -d '" +
                                staging.string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) {
            fs::remove_all(ready, ec);
            fs::rename(staging / "xmlconf", ready, ec);
            if (!ec) result = ready;
        }
        fs::remove_all(staging, ec);
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return result;
}

} // namespace morvane_test

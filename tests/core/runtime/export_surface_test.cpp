// The exported surface of libmorvane.so is exactly the set of functions declared in the public
// header: nothing declared is missing, nothing internal leaks out.
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Reads the public header as one string and collects every name matched by the pattern:
// MORVANE_API, then text with no ';', '(' or ')', then a morvane_ identifier followed by '('. For
// example, "MORVANE_API int morvane_x(void);" yields "morvane_x".
std::set<std::string> declared_functions() {
    std::ifstream in(MORVANE_SOURCE_DIR "/include/morvane.h");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    std::set<std::string> names;
    std::regex decl(R"(MORVANE_API[^;()]*?\b(morvane_[A-Za-z0-9_]+)\s*\()");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), decl); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    return names;
}

// Runs nm on the built library and keeps the names of defined dynamic symbols of type T, W or i.
// Lines that do not split into address, type and name are skipped. If nm cannot be started, the
// set comes back empty.
std::set<std::string> exported_functions() {
    std::set<std::string> names;
    std::string cmd = "nm -D --defined-only '" MORVANE_LIBRARY_PATH "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return names;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::istringstream ls(line);
        std::string addr, type, name;
        if (!(ls >> addr >> type >> name)) continue;
        if (type == "T" || type == "W" || type == "i") names.insert(name);
    }
    pclose(p);
    return names;
}

} // namespace

// Checks both directions. The two ASSERTs stop an empty set, such as an unread header or a failed
// nm, from passing the loops vacuously.
TEST(ExportSurface, HeaderAndLibraryAgree) {
    std::set<std::string> declared = declared_functions();
    std::set<std::string> exported = exported_functions();
    ASSERT_FALSE(declared.empty());
    ASSERT_FALSE(exported.empty()) << "could not read the symbols of " MORVANE_LIBRARY_PATH;
    for (const std::string& name : declared)
        EXPECT_TRUE(exported.count(name)) << name << " is declared but not exported";
    for (const std::string& name : exported)
        EXPECT_TRUE(declared.count(name)) << name << " is exported but not declared";
}

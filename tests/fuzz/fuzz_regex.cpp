// libFuzzer target: schema regular expressions. The input is a pattern, a NUL byte, and a text.
// Checking and compiling agree on validity and a refusal always has a reason; the one-shot and
// compiled matches agree; the VM's work stays within (program size) x (characters + 1); the
// text also goes through the built-in datatype checks. The sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "morvane.h"
#include "validate/regex/regex.h"

using namespace morvane::validate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string pattern = input.substr(0, nul);
    const std::string text = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    char reason[128] = "";
    const int valid = regex_check(pattern.c_str(), reason, sizeof reason);
    if (!valid && !reason[0]) __builtin_trap();
    RegexProgram* prog = regex_compile(pattern.c_str(), nullptr, 0);
    if ((prog != nullptr) != (valid == 1)) __builtin_trap();
    if (prog) {
        uint64_t steps = 0;
        const int m = regex_match_counted(prog, text.data(), text.size(), &steps);
        if (m != regex_match_compiled(prog, text.data(), text.size())) __builtin_trap();
        std::size_t chars = 0;
        for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
        if (steps > uint64_t{regex_program_size(prog)} * (chars + 1)) __builtin_trap();
        // the one-shot call reads the text up to its first NUL
        if (text.find('\0') == std::string::npos && regex_match(pattern.c_str(), text.c_str()) != m)
            __builtin_trap();
        regex_program_free(prog);
    }
    for (const char* type : {"xs:int", "xs:unsignedLong", "xs:integer", "xs:decimal", "xs:double",
                             "xs:date", "xs:dateTime", "xs:time", "xs:duration", "xs:QName",
                             "xs:language", "xs:base64Binary", "xs:token", "xs:gYear"}) {
        const int r = morvane_xsd_builtin_valid(type, text.c_str());
        if (r != 0 && r != 1) __builtin_trap();
    }
    return 0;
}

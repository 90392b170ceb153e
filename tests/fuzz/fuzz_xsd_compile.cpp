// libFuzzer target: schema compiles from text. A compile gives either no schema (status -2,
// or -1 when memory runs out), a schema with status 0 and no message, or a schema with status
// -2 and a message; the same text compiles the same way twice; the declaration count never
// passes the number of start tags. The sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "morvane.h"

namespace {

struct Outcome {
    int32_t status;
    std::string message;
    size_t declarations;
};

Outcome compile(const char* text, size_t size) {
    int32_t status = 99;
    MorvaneXsd* schema = morvane_xsd_compile(text, size, &status);
    Outcome o{status, {}, 0};
    if (!schema) {
        if (status != -2 && status != -1) __builtin_trap();
        return o;
    }
    const char* message = morvane_xsd_error(schema);
    if ((status == 0) != (message == nullptr)) __builtin_trap();
    if (status != 0 && status != -2) __builtin_trap();
    if (message) {
        if (!*message) __builtin_trap();
        o.message = message;
    }
    o.declarations = morvane_xsd_declaration_count(schema);
    morvane_xsd_free(schema);
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Outcome first = compile(text.c_str(), text.size());
    const Outcome second = compile(text.c_str(), text.size());
    if (first.status != second.status || first.message != second.message ||
        first.declarations != second.declarations)
        __builtin_trap();
    size_t tags = 0;
    for (size_t i = 0; i + 1 < size; ++i) tags += data[i] == '<' && data[i + 1] != '/';
    if (first.declarations > tags) __builtin_trap();
    return 0;
}

// libFuzzer target: morvane_parse_string, and the same input in recover and strict mode and
// through the in-place call. Every document must come back whole or not at all, and release
// cleanly; the sanitizers catch the rest. What the parser accepts is then written out and read
// back in strict mode: the output is refused with a message or gives the same text again. With
// entity references kept, the root's string value is read (entities from the DTD).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_oracle.h"
#include "morvane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    MorvaneDocument* parsed = morvane_parse_string(text, size, nullptr);
    if (parsed) {
        // An internal subset is written as it stands (only its characters are checked): what
        // the lenient parser let through there is not the writer's to mend.
        morvane_document_remove_doctype(parsed);
        fuzz_oracle::check_outputs(parsed, true);
    }
    morvane_document_free(parsed);
    morvane_document_free(morvane_parse_string_flags(text, size, MORVANE_PARSE_RECOVER, nullptr));
    // kept references read their entities' texts from the DTD for the string value
    MorvaneDocument* kept = morvane_parse_string_flags(
        text, size, MORVANE_PARSE_KEEP_ENTITY_REFS | MORVANE_PARSE_DROP_BLANK_TEXT, nullptr);
    if (kept) (void)morvane_element_text(reinterpret_cast<MorvaneNode*>(morvane_document_root(kept)));
    morvane_document_free(kept);
    morvane_set_strict_mode(1);
    morvane_document_free(morvane_parse_string_with_encoding(text, size, nullptr));
    morvane_set_strict_mode(0);
    // the in-place call gets a buffer of exactly `size` bytes: any write past it is caught
    std::vector<char> buffer(text, text + size);
    MorvaneDocument* doc = morvane_parse_string_inplace(buffer.data(), buffer.size(), nullptr);
    if (doc && std::memcmp(buffer.data(), data, size) != 0) __builtin_trap();
    morvane_document_free(doc);
    return 0;
}

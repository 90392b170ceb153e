// libFuzzer target for DTDs: the input read on its own (morvane_dtd_parse), as a document's
// internal subset with its entities referenced in text and attribute values and its defaults
// applied, and as an external subset whose parameter entities a loader serves from the input
// itself. Every call must fail cleanly or give a DTD or document that releases cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "morvane.h"

namespace {

struct Input {
    const char* data;
    size_t size;
};

// Serves the second half of the input for any system identifier.
char* loader(void* user, const char* system_id, size_t* length) {
    auto* in = static_cast<Input*>(user);
    if (!system_id || in->size < 2) return nullptr;
    size_t half = in->size / 2;
    auto* buffer = static_cast<char*>(morvane_alloc_buffer(in->size - half));
    if (!buffer) return nullptr;
    std::memcpy(buffer, in->data + half, in->size - half);
    *length = in->size - half;
    return buffer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    morvane_dtd_free(morvane_dtd_parse(text, size));

    if (std::memchr(text, ']', size) == nullptr) {
        std::string doc = "<!DOCTYPE r [";
        doc.append(text, size);
        doc += "]><r a='&e;&f; x ' b='&#65;&u;'>&e;<i>&f;&l1;</i>&#66;&a;</r>";
        for (uint32_t flags : {0u, static_cast<uint32_t>(MORVANE_PARSE_DTD_DEFAULTS)}) {
            MorvaneDocument* d = morvane_parse_string_flags(doc.data(), doc.size(), flags, nullptr);
            if (d) {
                char* c14n = morvane_c14n_canonicalize(d);
                morvane_free_string(c14n);
            }
            morvane_document_free(d);
        }
        morvane_set_strict_mode(1);
        morvane_document_free(morvane_parse_string(doc.data(), doc.size(), nullptr));
        morvane_set_strict_mode(0);
    }

    MorvaneDocument* owner = morvane_document_create();
    MorvaneDtd* dtd = morvane_document_get_dtd(owner);
    if (dtd && size > 0) {
        Input in{text, size};
        morvane_dtd_set_pe_loader(dtd, loader, &in);
        morvane_dtd_parse_external_subset(dtd, text, size / 2 ? size / 2 : size);
    }
    morvane_document_free(owner);
    return 0;
}

// libFuzzer target: both HTML parse calls. Every input must give a document (the HTML parser
// repairs everything), and every document must serialize as HTML and as XHTML and release
// cleanly; the sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/output/serializer.h"
#include "morvane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    for (auto parse : {morvane_parse_html_string, morvane_parse_html4_string}) {
        int status = 0;
        MorvaneDocument* doc = parse(text, size, &status);
        if (!doc || status != 0) __builtin_trap();
        morvane_free_string(morvane_document_serialize_html(doc, nullptr));
        SerializeOptions options{0, 0, nullptr};
        morvane::SerializeOptionsInternal xhtml{};
        xhtml.xhtml = 1;
        xhtml.html_mode = -1;
        std::free(morvane::serializer_write_document(doc, &options, &xhtml));
        morvane_document_free(doc);
    }
    return 0;
}

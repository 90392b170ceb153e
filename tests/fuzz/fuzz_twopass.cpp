// libFuzzer target: the two-pass parser against the tree parser. Whenever the two-pass parser
// builds a document, it must be the tree parser's document, node for node; whenever it
// declines, nothing is left behind. Also runs the record stream over the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "morvane.h"
#include "parse/twopass/twopass.h"
#include "parse/xml/tree_parser.h"
#include "tests/parse/doc_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    static const morvane::parse::TwoPassSettings kForced{true, 1};
    for (uint32_t flags : {0u, 0x01u, 0x10u}) {
        MorvaneDocument* two = morvane::parse::twopass_parse_document(text, size, flags, &kForced);
        if (!two) continue;
        morvane::parse::TreeParseOptions options;
        options.flags = flags;
        MorvaneDocument* tree = morvane::parse::tree_parse_document(text, size, options);
        if (!tree) __builtin_trap(); // accepted by the two-pass parser, refused by the tree parser
        std::string diff = doc_compare::differences(tree, two);
        if (!diff.empty()) {
            std::fprintf(stderr, "two-pass document differs: %s\n", diff.c_str());
            __builtin_trap();
        }
        morvane_document_free(tree);
        morvane_document_free(two);
    }
    MorvaneSaxRecords* records = nullptr;
    if (morvane_sax_records_parse(text, size, 0, &records) == 0) {
        // every record's strings lie inside the copy
        const SaxStreamRecord* r = morvane_sax_records_data(records);
        for (size_t i = 0; i < morvane_sax_records_count(records); ++i)
            if (r[i].name_offset + r[i].name_length > size) __builtin_trap();
    }
    morvane_sax_records_free(records);
    return 0;
}

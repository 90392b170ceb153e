// The round-trip oracle of the fuzz targets: a serialization is either refused, with a message
// naming the call in the thread's last error, or reads back in strict mode into a document
// whose serialization is the same text. Any other outcome stops the run.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "morvane.h"

namespace fuzz_oracle {

// Leaves a last error that no serialization call leaves, so that a refusal's message is known
// to be fresh.
inline void mark_last_error() {
    (void)morvane_document_save_file(nullptr, nullptr, nullptr);
}

// Shows what went wrong, then stops the run.
[[noreturn]] inline void fail(const char* what, const std::string& first, const char* second) {
    std::fprintf(stderr, "oracle: %s\n--- first output:\n%s\n--- second output:\n%s\n--- last error: %s\n",
                 what, first.c_str(), second ? second : "(none)",
                 morvane_last_error() ? morvane_last_error() : "(none)");
    __builtin_trap();
}

inline void refused_with_message(const char* call) {
    const char* m = morvane_last_error();
    std::size_t n = std::strlen(call);
    if (!m || std::strncmp(m, call, n) != 0 || m[n] != ':') fail(call, "(refused)", nullptr);
}

// Exclusive Canonical XML with comments: the same for two trees that XML cannot tell apart
// (attribute order, declarations that bind nothing used, empty text nodes).
inline std::string canonical(MorvaneDocument* doc) {
    char* c = morvane_c14n_canonicalize_ex(doc, nullptr, 1, nullptr, 1);
    std::string r = c ? c : "(refused)";
    morvane_free_string(c);
    return r;
}

// `first` came from `write` applied to the original document (NULL: refused, which needs a
// message when `must_write_or_explain`). It must read back in strict mode, and `write` applied
// to the re-parse must give the same text again (`exact`), or, for trees built through the DOM
// calls, the same canonical form as the original and a text that stays the same from then on.
template <class Write>
void same_after_reparse(const char* call, MorvaneDocument* original, char* first,
                        bool must_write_or_explain, bool exact, Write write) {
    if (!first) {
        if (must_write_or_explain) refused_with_message(call);
        return;
    }
    std::string text = first;
    morvane_free_string(first);
    auto reparse = [](const std::string& t) {
        morvane_set_strict_mode(1);
        MorvaneDocument* d = morvane_parse_string_with_encoding(t.data(), t.size(), nullptr);
        morvane_set_strict_mode(0);
        return d;
    };
    MorvaneDocument* again = reparse(text);
    if (!again) fail("the output is not well-formed in strict mode", text, nullptr);
    char* second = write(again);
    if (!second) fail("the re-parsed document is refused", text, nullptr);
    std::string second_text = second;
    morvane_free_string(second);
    if (exact) {
        if (text != second_text) fail("the output does not read back the same", text, second_text.c_str());
    } else {
        std::string want = canonical(original);
        std::string got = canonical(again);
        if (want != "(refused)" && want != got)
            fail("the output does not stand for the same tree", want, got.c_str());
        MorvaneDocument* third_doc = reparse(second_text);
        if (!third_doc) fail("the second output is not well-formed", second_text, nullptr);
        char* third = write(third_doc);
        bool same = third && second_text == third;
        std::string third_text = third ? third : "";
        morvane_free_string(third);
        morvane_document_free(third_doc);
        if (!same) fail("the output is not stable", second_text, third_text.c_str());
    }
    morvane_document_free(again);
}

// Every XML output of the document: plain, indented, Latin-1, Canonical XML with comments,
// and the root element alone.
inline void check_outputs(MorvaneDocument* doc, bool exact) {
    MorvaneElement* root = morvane_document_root(doc);
    const bool has_root = root != nullptr;
    mark_last_error();
    same_after_reparse("morvane_document_serialize", doc,
                       morvane_document_serialize(doc, nullptr), has_root, exact,
                       [](MorvaneDocument* d) { return morvane_document_serialize(d, nullptr); });
    SerializeOptions latin1{0, 1, "ISO-8859-1"};
    mark_last_error();
    same_after_reparse("morvane_document_serialize", doc,
                       morvane_document_serialize(doc, &latin1), has_root, exact, [&](MorvaneDocument* d) {
                           return morvane_document_serialize(d, &latin1);
                       });
    SerializeOptions pretty{2, 0, nullptr};
    mark_last_error();
    char* indented = morvane_document_serialize(doc, &pretty);
    if (indented) {
        // Indentation adds text, so only well-formedness is asked of it.
        morvane_set_strict_mode(1);
        MorvaneDocument* d = morvane_parse_string(indented, std::strlen(indented), nullptr);
        morvane_set_strict_mode(0);
        if (!d) fail("the indented output is not well-formed in strict mode", indented, nullptr);
        morvane_document_free(d);
        morvane_free_string(indented);
    } else if (has_root) {
        refused_with_message("morvane_document_serialize");
    }
    if (!root) return;
    mark_last_error();
    same_after_reparse("morvane_c14n_canonicalize_ex", doc,
                       morvane_c14n_canonicalize_ex(doc, nullptr, 0, nullptr, 1), true, exact,
                       [](MorvaneDocument* d) {
                           return morvane_c14n_canonicalize_ex(d, nullptr, 0, nullptr, 1);
                       });
    mark_last_error();
    same_after_reparse("morvane_element_serialize", doc,
                       morvane_element_serialize(root, nullptr), true, exact,
                       [](MorvaneDocument* d) {
                           return morvane_element_serialize(morvane_document_root(d), nullptr);
                       });
}

} // namespace fuzz_oracle

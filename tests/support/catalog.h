// What every conformance runner reads the W3C catalogs with: element walks, text content,
// markup in canonical form, files, and the any-of / all-of / not combination of assertions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/dom/navigation.h"
#include "morvane.h"

namespace morvane_test {

inline std::string_view local(const MorvaneElement* e) {
    return {e->name, e->name_length};
}

// Calls fn for each child element of e whose local name is `name`.
template <class Fn> void each_child(MorvaneElement* e, std::string_view name, Fn fn) {
    for (MorvaneElement* c = morvane::tree_first_element_child(e); c;
         c = morvane::tree_next_element_sibling(c))
        if (local(c) == name) fn(c);
}

// An attribute's value, or "" when the element has none.
std::string attribute(MorvaneElement* e, const char* name);

// The text content of an element (text and CDATA sections).
std::string content_of(MorvaneElement* e);

// Markup without a leading XML declaration, so that it can stand inside a holder element.
std::string without_declaration(std::string text);

// Markup inside a holder element, parsed without blank text and written in exclusive canonical
// form; nullopt when it does not parse.
std::optional<std::string> canonical(const std::string& markup);

// A file's bytes; "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Restores the current directory: module hrefs are read relative to it.
struct DirectoryGuard {
    std::filesystem::path saved = std::filesystem::current_path();
    DirectoryGuard() = default;
    DirectoryGuard(const DirectoryGuard&) = delete;
    DirectoryGuard& operator=(const DirectoryGuard&) = delete;
    ~DirectoryGuard() { std::filesystem::current_path(saved); }
};

enum class Verdict { pass, fail, unchecked };

// An assertion of a result: any-of, all-of and not are combined here, every other element is
// judged by leaf(element). An any-of passes when one part passes, an all-of fails when one
// part fails; otherwise a part that could not be checked leaves the whole unchecked.
template <class Leaf> Verdict judge(MorvaneElement* a, Leaf&& leaf) {
    const std::string_view name = local(a);
    if (name == "any-of" || name == "all-of") {
        bool any_pass = false, any_fail = false, any_unchecked = false;
        for (MorvaneElement* c = morvane::tree_first_element_child(a); c;
             c = morvane::tree_next_element_sibling(c)) {
            const Verdict v = judge(c, leaf);
            any_pass = any_pass || v == Verdict::pass;
            any_fail = any_fail || v == Verdict::fail;
            any_unchecked = any_unchecked || v == Verdict::unchecked;
        }
        if (name == "any-of")
            return any_pass ? Verdict::pass : any_unchecked ? Verdict::unchecked : Verdict::fail;
        return any_fail ? Verdict::fail : any_unchecked ? Verdict::unchecked : Verdict::pass;
    }
    if (name == "not") {
        MorvaneElement* c = morvane::tree_first_element_child(a);
        const Verdict v = c ? judge(c, leaf) : Verdict::unchecked;
        return v == Verdict::unchecked ? v : v == Verdict::pass ? Verdict::fail : Verdict::pass;
    }
    return leaf(a);
}

} // namespace morvane_test

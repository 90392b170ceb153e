// The W3C XSLT 3.0 suite's selection (tests/conformance/xslt30): whether each case's principal
// stylesheet compiles, and for those that do, whether applying it to the case's source gives the
// expected result. A case whose expected result is only a static error must be refused; any
// other must compile. Results are checked for assert-xml (both sides parsed without blank text
// and written in exclusive canonical form), assert and assert-string-value (evaluated on the
// result document), assert-serialization and serialization-matches (on the text of
// morvane_xslt_apply_string_params; XML compared in canonical form, other methods as text,
// patterns as ECMAScript regular expressions, those std::regex cannot read counted as not
// checked), assert-serialization-error (a result document but no text; the code is not
// compared), error (no result) and their any-of, all-of and not; other assertions, and
// cases that start from a named template, mode or function, are counted as not checked. Every
// outcome is compared with tests/xslt/conformance/xslt30_expected.txt, so a change shows;
// MORVANE_XSLT30_UPDATE=1 rewrites that list. Cases needing schema awareness, streaming,
// XML 1.1, HTML serialization or disabled output escaping are left out.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "core/dom/document.h"
#include "core/dom/navigation.h"
#include "core/dom/node.h"
#include "xslt/xslt_test_support.h"

namespace {

namespace fs = std::filesystem;
using morvane::tree_first_element_child;
using morvane::tree_next_element_sibling;
using morvane::xslt::attribute_value;

const fs::path kSuite = fs::path(MORVANE_CONFORMANCE_DIR) / "xslt30";
const char* const kExpectedPath = MORVANE_SOURCE_DIR "/tests/xslt/conformance/xslt30_expected.txt";
// the groups carried in tests/conformance/xslt30/tests
const std::string_view kGroups[] = {"attr/", "decl/", "expr/", "fn/", "insn/", "misc/"};
const std::string_view kUnmetFeatures[] = {"schema_aware", "streaming", "XML_1.1",
                                           "disabling_output_escaping", "HTML5"};

std::string_view local(const MorvaneElement* e) {
    return {e->name, e->name_length};
}

template <class Fn> void each_child(MorvaneElement* e, std::string_view name, Fn fn) {
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c))
        if (local(c) == name) fn(c);
}

// True when the dependencies element asks for a feature this processor does not offer.
bool needs_unmet_feature(MorvaneElement* dependencies) {
    bool unmet = false;
    each_child(dependencies, "feature", [&](MorvaneElement* f) {
        const char* value = attribute_value(f, "value");
        const char* satisfied = attribute_value(f, "satisfied");
        if (!value || (satisfied && std::string_view(satisfied) == "false")) return;
        for (std::string_view feature : kUnmetFeatures) unmet = unmet || feature == value;
    });
    return unmet;
}

bool is_static_error_code(std::string_view code) {
    return code.starts_with("XTSE") || code.starts_with("XPST") || code.starts_with("XQST");
}

// Walks a result element: whether it names a static error, and whether it allows anything
// else (another assertion, or an error raised at run time).
void result_kinds(MorvaneElement* e, bool* static_error, bool* other) {
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
        const std::string_view name = local(c);
        if (name == "any-of" || name == "all-of") {
            result_kinds(c, static_error, other);
        } else if (name == "error") {
            const char* code = attribute_value(c, "code");
            if (code && is_static_error_code(code))
                *static_error = true;
            else
                *other = true;
        } else {
            *other = true;
        }
    }
}

MorvaneDocument* load(const fs::path& path) {
    return morvane_parse_file(path.c_str(), nullptr);
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text content of an element (a CDATA section or text).
std::string content_of(MorvaneElement* e) {
    std::string out;
    for (MorvaneNode* n = e->first_child; n; n = n->next) {
        if (n->kind == morvane::NodeKind::text)
            out += morvane::text_node_bytes(n);
        else if (n->kind == morvane::NodeKind::cdata)
            out += static_cast<morvane::TextLeafNode*>(n)->text;
    }
    return out;
}

// Markup without a leading XML declaration, so that it can stand inside a holder element.
std::string without_declaration(std::string text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (start != std::string::npos && text.compare(start, 5, "<?xml") == 0) {
        const std::size_t end = text.find("?>", start);
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

// Markup inside a holder element, parsed without blank text and written in exclusive canonical
// form; nullopt when it does not parse.
std::optional<std::string> canonical(const std::string& markup) {
    const std::string held = "<held>" + markup + "</held>";
    MorvaneDocument* d = morvane_parse_string_flags(held.data(), held.size(),
                                                    MORVANE_PARSE_DROP_BLANK_TEXT, nullptr);
    if (!d) return std::nullopt;
    char* c = morvane_c14n_canonicalize_ex(d, nullptr, 1, nullptr, 0);
    std::optional<std::string> out;
    if (c) out = c;
    morvane_free_string(c);
    morvane_document_free(d);
    return out;
}

// The result document as markup: its top-level nodes in order.
std::string result_markup(MorvaneDocument* doc) {
    std::string out;
    for (MorvaneNode* n = morvane_document_first_child(doc); n; n = n->next) {
        if (n->kind == morvane::NodeKind::element) {
            char* t = morvane_element_serialize(reinterpret_cast<MorvaneElement*>(n), nullptr);
            out += t ? t : "";
            morvane_free_string(t);
        }
    }
    return out;
}

enum class Verdict { pass, fail, unchecked };

// Whether the element or one below it is an assertion on the serialized result.
bool asks_serialization(MorvaneElement* e) {
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
        const std::string_view name = local(c);
        if (name == "assert-serialization" || name == "serialization-matches" ||
            name == "assert-serialization-error" || asks_serialization(c))
            return true;
    }
    return false;
}

Verdict check_serialization(MorvaneElement* a, const std::optional<std::string>& text,
                            const fs::path& dir) {
    if (!text) return Verdict::fail;
    const std::string_view name = local(a);
    if (name == "serialization-matches") {
        const char* flags = attribute_value(a, "flags");
        auto syntax = std::regex::ECMAScript;
        for (const char* f = flags ? flags : ""; *f; ++f) {
            if (*f != 'i') return Verdict::unchecked; // dot-all and extended syntax: not here
            syntax |= std::regex::icase;
        }
        try {
            const std::regex pattern(content_of(a), syntax);
            return std::regex_search(*text, pattern) ? Verdict::pass : Verdict::fail;
        } catch (const std::regex_error&) {
            return Verdict::unchecked;
        }
    }
    const char* file = attribute_value(a, "file");
    const std::string want = file ? file_text(dir / file) : content_of(a);
    const char* method = attribute_value(a, "method");
    if (!method || std::string_view(method) == "xml") {
        const auto expected = canonical(without_declaration(want));
        const auto actual = canonical(without_declaration(*text));
        if (expected && actual) return *actual == *expected ? Verdict::pass : Verdict::fail;
    }
    // text and HTML, and XML that is not one document: the texts, line ends and the white space
    // at either end aside
    auto trimmed = [](std::string t) {
        std::string o;
        for (char c : t)
            if (c != '\r') o += c;
        const std::size_t b = o.find_first_not_of(" \t\n");
        const std::size_t e = o.find_last_not_of(" \t\n");
        return b == std::string::npos ? std::string() : o.substr(b, e - b + 1);
    };
    return trimmed(*text) == trimmed(want) ? Verdict::pass : Verdict::fail;
}

// One assertion (or combination) against the result; `result` is NULL when the run failed, and
// `text` holds the serialized result when an assertion asks for it.
Verdict check(MorvaneElement* a, MorvaneDocument* result, const std::optional<std::string>& text,
              const fs::path& dir) {
    const std::string_view name = local(a);
    if (name == "any-of" || name == "all-of") {
        bool any_pass = false, any_fail = false, any_unchecked = false;
        for (MorvaneElement* c = tree_first_element_child(a); c; c = tree_next_element_sibling(c)) {
            const Verdict v = check(c, result, text, dir);
            any_pass = any_pass || v == Verdict::pass;
            any_fail = any_fail || v == Verdict::fail;
            any_unchecked = any_unchecked || v == Verdict::unchecked;
        }
        if (name == "any-of")
            return any_pass ? Verdict::pass : any_unchecked ? Verdict::unchecked : Verdict::fail;
        return any_fail ? Verdict::fail : any_unchecked ? Verdict::unchecked : Verdict::pass;
    }
    if (name == "not") {
        MorvaneElement* c = tree_first_element_child(a);
        const Verdict v = c ? check(c, result, text, dir) : Verdict::unchecked;
        return v == Verdict::unchecked ? v : v == Verdict::pass ? Verdict::fail : Verdict::pass;
    }
    if (name == "error") return result ? Verdict::fail : Verdict::pass;
    if (name == "assert-serialization" || name == "serialization-matches")
        return result ? check_serialization(a, text, dir) : Verdict::fail;
    // The transformation succeeds and writing its result fails. The error code is not
    // compared: a refused serialization carries no code here.
    if (name == "assert-serialization-error")
        return result && !text ? Verdict::pass : Verdict::fail;
    if (name != "assert-xml" && name != "assert" && name != "assert-string-value")
        return Verdict::unchecked;
    if (!result) return Verdict::fail;
    if (name == "assert-xml") {
        const char* file = attribute_value(a, "file");
        const std::string want = file ? file_text(dir / file) : content_of(a);
        const auto expected = canonical(without_declaration(want));
        const auto actual = canonical(result_markup(result));
        if (!expected) return Verdict::unchecked;
        return actual && *actual == *expected ? Verdict::pass : Verdict::fail;
    }
    const std::string expr = name == "assert" ? content_of(a) : "string(/)";
    MorvaneXpathResult* r = morvane_xpath_eval(result, nullptr, expr.c_str());
    Verdict v = Verdict::fail;
    if (r && name == "assert") {
        v = morvane_xpath_result_boolean(r) ? Verdict::pass : Verdict::fail;
    } else if (r) {
        char* got = morvane_xpath_result_string(r);
        std::string have = got ? got : "", want = content_of(a);
        morvane_free_string(got);
        const char* norm = attribute_value(a, "normalize-space");
        if (norm && (std::string_view(norm) == "true" || std::string_view(norm) == "1")) {
            auto squeeze = [](const std::string& t) {
                std::string o;
                std::istringstream words(t);
                for (std::string w; words >> w;) o += (o.empty() ? "" : " ") + w;
                return o;
            };
            have = squeeze(have);
            want = squeeze(want);
        }
        v = have == want ? Verdict::pass : Verdict::fail;
    }
    morvane_xpath_result_free(r);
    return v;
}

// The environment of a case: its own, or the set's one it refers to.
MorvaneElement* environment_of(MorvaneElement* set_root, MorvaneElement* tc) {
    MorvaneElement* env = nullptr;
    each_child(tc, "environment", [&](MorvaneElement* e) { env = e; });
    if (!env) return nullptr;
    const char* ref = attribute_value(env, "ref");
    if (!ref) return env;
    MorvaneElement* named = nullptr;
    each_child(set_root, "environment", [&](MorvaneElement* e) {
        const char* n = attribute_value(e, "name");
        if (n && std::string_view(n) == ref) named = e;
    });
    return named;
}

// Runs a compiled case; its outcome as written in the recorded list.
std::string run_case(MorvaneXslt* x, MorvaneElement* set_root, MorvaneElement* tc,
                     const fs::path& dir) {
    MorvaneElement* test = nullptr;
    each_child(tc, "test", [&](MorvaneElement* t) { test = t; });
    bool initial = false;
    for (const char* what : {"initial-template", "initial-mode", "initial-function"})
        each_child(test, what, [&](MorvaneElement*) { initial = true; });
    if (initial) return "not run (initial template, mode or function)";
    MorvaneDocument* source = nullptr;
    if (MorvaneElement* env = environment_of(set_root, tc)) {
        each_child(env, "source", [&](MorvaneElement* src) {
            const char* role = attribute_value(src, "role");
            if (source || !role || std::string_view(role) != "." || attribute_value(src, "select"))
                return;
            if (const char* file = attribute_value(src, "file")) {
                source = load(dir / file);
            } else {
                each_child(src, "content", [&](MorvaneElement* c) {
                    const std::string text = content_of(c);
                    source = morvane_parse_string(text.data(), text.size(), nullptr);
                });
            }
        });
    }
    if (!source) return "not run (no source document)";
    std::vector<std::string> texts;
    each_child(test, "param", [&](MorvaneElement* p) {
        const char* n = attribute_value(p, "name");
        const char* sel = attribute_value(p, "select");
        const char* is_static = attribute_value(p, "static");
        if (n && sel && !(is_static && std::string_view(is_static) == "yes")) {
            texts.push_back(n);
            texts.push_back(sel);
        }
    });
    std::vector<MorvaneXsltParam> params;
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2)
        params.push_back({texts[i].c_str(), texts[i + 1].c_str()});
    MorvaneDocument* result = morvane_xslt_apply_params(x, source, params.data(), params.size());
    std::optional<std::string> text;
    bool serialized = false;
    each_child(tc, "result",
               [&](MorvaneElement* r) { serialized = serialized || asks_serialization(r); });
    if (serialized) {
        char* t = morvane_xslt_apply_string_params(x, source, params.data(), params.size());
        if (t) text = t;
        morvane_free_string(t);
    }
    Verdict v = Verdict::unchecked;
    each_child(tc, "result", [&](MorvaneElement* r) {
        if (MorvaneElement* a = tree_first_element_child(r)) v = check(a, result, text, dir);
    });
    morvane_document_free(result);
    morvane_document_free(source);
    return v == Verdict::pass ? "passes" : v == Verdict::fail ? "fails" : "not checked";
}

// Restores the current directory: module hrefs are read relative to it.
struct DirectoryGuard {
    fs::path saved = fs::current_path();
    ~DirectoryGuard() { fs::current_path(saved); }
};

// A copy of a folder under the system's temporary folder, removed with everything in it.
struct ScratchCopy {
    fs::path path;
    explicit ScratchCopy(const fs::path& from) {
        path = fs::temp_directory_path() /
               ("morvane_xslt30_" + std::to_string(::getpid()) + "_" + from.filename().string());
        std::error_code ignored;
        fs::remove_all(path, ignored);
        fs::copy(from, path, fs::copy_options::recursive);
    }
    ~ScratchCopy() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

class Xslt30Conformance : public xslt_test::XsltTest {};

TEST_F(Xslt30Conformance, OutcomesMatchTheRecordedList) {
    MorvaneDocument* catalog = load(kSuite / "catalog.xml");
    ASSERT_NE(catalog, nullptr) << "the suite's catalog is missing";
    DirectoryGuard guard;
    std::ostringstream actual;
    std::map<std::string, int> tally;
    each_child(catalog->root, "test-set", [&](MorvaneElement* set) {
        const std::string file = attribute_value(set, "file") ? attribute_value(set, "file") : "";
        const std::string_view rel = std::string_view(file).substr(file.find('/') + 1);
        bool carried = false;
        for (std::string_view g : kGroups) carried = carried || rel.starts_with(g);
        if (!carried) return;
        const fs::path set_path = kSuite / file;
        MorvaneDocument* doc = load(set_path);
        ASSERT_NE(doc, nullptr) << set_path;
        bool set_unmet = false;
        each_child(doc->root, "dependencies",
                   [&](MorvaneElement* d) { set_unmet = set_unmet || needs_unmet_feature(d); });
        const std::string set_name = attribute_value(set, "name");
        each_child(doc->root, "test-case", [&](MorvaneElement* tc) {
            bool unmet = set_unmet;
            each_child(tc, "dependencies",
                       [&](MorvaneElement* d) { unmet = unmet || needs_unmet_feature(d); });
            if (unmet) {
                ++tally["skipped"];
                return;
            }
            std::string stylesheet;
            each_child(tc, "test", [&](MorvaneElement* test) {
                each_child(test, "stylesheet", [&](MorvaneElement* s) {
                    const char* role = attribute_value(s, "role");
                    const char* f = attribute_value(s, "file");
                    if (f && (!role || std::string_view(role) == "principal")) stylesheet = f;
                });
            });
            if (stylesheet.empty()) {
                ++tally["no principal stylesheet"];
                return;
            }
            bool static_error = false, other = false;
            each_child(tc, "result",
                       [&](MorvaneElement* r) { result_kinds(r, &static_error, &other); });
            fs::path set_dir = set_path.parent_path();
            // A case that writes secondary result documents runs in a copy of its set's
            // folder, so that the suite's own files are never replaced.
            std::optional<ScratchCopy> scratch;
            if (file_text(set_dir / stylesheet).find("result-document") != std::string::npos) {
                scratch.emplace(set_dir);
                set_dir = scratch->path;
            }
            const fs::path sheet = set_dir / stylesheet;
            fs::current_path(sheet.parent_path());
            MorvaneXslt* x = morvane_xslt_parse_file(sheet.filename().c_str());
            const bool compiled = x != nullptr;
            std::string ran;
            if (x) {
                ran = run_case(x, doc->root, tc, set_dir);
                ++tally["run: " + ran];
            }
            morvane_xslt_free(x);
            fs::current_path(guard.saved);
            morvane::xpath::expr_cache_drop_unused();
            const bool right = static_error && !other ? !compiled : (compiled || static_error);
            ++tally[std::string(compiled ? "compiled" : "refused") +
                    (right          ? ""
                     : static_error ? ", a static error expected"
                                    : ", wrongly")];
            actual << set_name << '/' << attribute_value(tc, "name") << ' '
                   << (compiled ? "compiles" : "refused") << (right ? "" : " (wrong)")
                   << (ran.empty() ? "" : ", ") << ran << '\n';
        });
        morvane_document_free(doc);
    });
    morvane_document_free(catalog);

    std::printf("W3C XSLT 3.0 selection, compile and run outcomes:\n");
    for (const auto& [what, n] : tally) std::printf("  %-40s %5d\n", what.c_str(), n);
    const std::string actual_text = actual.str();
    if (const char* update = std::getenv("MORVANE_XSLT30_UPDATE"); update && *update == '1') {
        std::ofstream(kExpectedPath) << actual_text;
        return;
    }
    std::ifstream in(kExpectedPath);
    std::stringstream expected_stream;
    expected_stream << in.rdbuf();
    const std::string expected = expected_stream.str();
    ASSERT_FALSE(expected.empty()) << "no recorded outcomes; run with MORVANE_XSLT30_UPDATE=1";
    std::istringstream want(expected), got(actual_text);
    std::string w, g;
    int changes = 0;
    while (std::getline(want, w) && std::getline(got, g))
        if (w != g && ++changes <= 40)
            ADD_FAILURE() << "outcome changed: was '" << w << "', now '" << g << "'";
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'),
              std::count(actual_text.begin(), actual_text.end(), '\n'));
}

} // namespace

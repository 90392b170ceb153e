// The W3C XSLT 3.0 suite's selection (tests/conformance/xslt30): whether each case's principal
// stylesheet compiles, and for those that do, whether applying it to the case's source gives the
// expected result. Results are checked for assert-xml (both sides parsed without blank text
// and written in exclusive canonical form), assert and assert-string-value (evaluated on the
// result document), assert-serialization and serialization-matches (on the text of
// morvane_xslt_apply_string_params; XML compared in canonical form, other methods as text,
// patterns as ECMAScript regular expressions, those std::regex cannot read counted as not
// checked), and their any-of, all-of and not; other assertions are counted as not checked, and
// cases that start from a named template, mode or function are not run. A case that allows
// errors (error, assert-serialization-error) is right only when the failure's code is one it
// allows: a failure whose message has no code is "error, code not checked", one with another
// code or a category that names another cause (an unknown function, say) is "wrong error", a
// refusal of a case that allows only dynamic errors "refused, dynamic error expected". A case
// whose expected result is only a static error must be refused. Every outcome is compared with
// tests/xslt/conformance/xslt30_expected.txt, where each case that is not right carries its
// reason; MORVANE_XSLT30_UPDATE=1 rewrites that list and prints what changed, and
// MORVANE_XSLT30_TRACE=<text> prints each case whose name holds the text and is not right, with
// its expected and actual result and messages. Cases needing schema awareness, streaming,
// XML 1.1, HTML serialization or disabled output escaping are left out.
#include <cstdio>
#include <filesystem>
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
#include "support/catalog.h"
#include "support/error_codes.h"
#include "support/outcome_list.h"
#include "xslt/xslt_test_support.h"

namespace {

namespace fs = std::filesystem;
using morvane::tree_first_element_child;
using morvane::tree_next_element_sibling;
using morvane_test::attribute;
using morvane_test::canonical;
using morvane_test::content_of;
using morvane_test::each_child;
using morvane_test::local;
using morvane_test::read_file;
using morvane_test::Verdict;
using morvane_test::without_declaration;

const fs::path kSuite = fs::path(MORVANE_CONFORMANCE_DIR) / "xslt30";
const char* const kExpectedPath = MORVANE_SOURCE_DIR "/tests/xslt/conformance/xslt30_expected.txt";
// the groups carried in tests/conformance/xslt30/tests
const std::string_view kGroups[] = {"attr/", "decl/", "expr/", "fn/", "insn/", "misc/"};
const std::string_view kUnmetFeatures[] = {"schema_aware", "streaming", "XML_1.1",
                                           "disabling_output_escaping", "HTML5"};

// True when the dependencies element asks for a feature this processor does not offer.
bool needs_unmet_feature(MorvaneElement* dependencies) {
    bool unmet = false;
    each_child(dependencies, "feature", [&](MorvaneElement* f) {
        const std::string value = attribute(f, "value");
        if (value.empty() || attribute(f, "satisfied") == "false") return;
        for (std::string_view feature : kUnmetFeatures) unmet = unmet || feature == value;
    });
    return unmet;
}

// Whether a result element allows only errors, all of them static.
bool only_static_errors(MorvaneElement* result, const std::vector<std::string>& allowed) {
    bool other = false;
    std::vector<MorvaneElement*> todo{result};
    while (!todo.empty()) {
        MorvaneElement* e = todo.back();
        todo.pop_back();
        for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
            const std::string_view name = local(c);
            if (name == "any-of" || name == "all-of")
                todo.push_back(c);
            else if (name != "error")
                other = true;
        }
    }
    if (other || allowed.empty()) return false;
    for (const std::string& code : allowed)
        if (!morvane_test::is_static_code(code)) return false;
    return true;
}

MorvaneDocument* load(const fs::path& path) {
    return morvane_parse_file(path.c_str(), nullptr);
}

// The message a failing call leaves of its own: a known failure is recorded first, so a call
// that fails without a message of its own reads as "" rather than as an older message.
template <class Call> auto with_own_message(Call call, std::string* message) {
    morvane_document_free(morvane_parse_string("<", 1, nullptr));
    const std::string marker = morvane_last_error() ? morvane_last_error() : "";
    auto r = call();
    const char* now = morvane_last_error();
    *message = !r && now && marker != now ? now : "";
    return r;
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

// The codes of the assert-serialization-error elements below e, outside a "not".
void serialization_errors(MorvaneElement* e, std::vector<std::string>* out) {
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
        const std::string_view name = local(c);
        if (name == "assert-serialization-error") {
            const std::string code = attribute(c, "code");
            out->push_back(code.empty() ? "*" : code.substr(code.find(':') + 1));
        } else if (name != "not") {
            serialization_errors(c, out);
        }
    }
}

Verdict check_serialization(MorvaneElement* a, const std::optional<std::string>& text,
                            const fs::path& dir) {
    if (!text) return Verdict::fail;
    const std::string_view name = local(a);
    if (name == "serialization-matches") {
        const std::string flags = attribute(a, "flags");
        auto syntax = std::regex::ECMAScript;
        for (char f : flags) {
            if (f != 'i') return Verdict::unchecked; // dot-all and extended syntax: not here
            syntax |= std::regex::icase;
        }
        try {
            const std::regex pattern(content_of(a), syntax);
            return std::regex_search(*text, pattern) ? Verdict::pass : Verdict::fail;
        } catch (const std::regex_error&) {
            return Verdict::unchecked;
        }
    }
    const std::string file = attribute(a, "file");
    const std::string want = !file.empty() ? read_file(dir / file) : content_of(a);
    const std::string method = attribute(a, "method");
    if (method.empty() || method == "xml") {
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

// One assertion against the result (NULL when the run failed); `text` holds the serialized
// result when an assertion asks for it. Errors are judged by their codes apart from this.
Verdict check(MorvaneElement* a, MorvaneDocument* result, const std::optional<std::string>& text,
              const fs::path& dir) {
    const std::string_view name = local(a);
    if (name == "error" || name == "assert-serialization-error") return Verdict::fail;
    if (name == "assert-serialization" || name == "serialization-matches")
        return result ? check_serialization(a, text, dir) : Verdict::fail;
    if (name != "assert-xml" && name != "assert" && name != "assert-string-value")
        return Verdict::unchecked;
    if (!result) return Verdict::fail;
    if (name == "assert-xml") {
        const std::string file = attribute(a, "file");
        const std::string want = !file.empty() ? read_file(dir / file) : content_of(a);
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
        const std::string norm = attribute(a, "normalize-space");
        if (norm == "true" || norm == "1") {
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
    const std::string ref = attribute(env, "ref");
    if (ref.empty()) return env;
    MorvaneElement* named = nullptr;
    each_child(set_root, "environment", [&](MorvaneElement* e) {
        if (attribute(e, "name") == ref) named = e;
    });
    return named;
}

std::string joined(const std::vector<std::string>& codes) {
    std::string out;
    for (const std::string& c : codes) out += (out.empty() ? "" : " ") + c;
    return out;
}

// A case's line in the list: its outcome, and the reason when the runner cannot set it up.
struct Outcome {
    std::string text, reason;
};

// Runs a compiled case.
Outcome run_case(MorvaneXslt* x, MorvaneElement* set_root, MorvaneElement* tc,
                 const fs::path& dir, const std::vector<std::string>& allowed) {
    MorvaneElement* test = nullptr;
    each_child(tc, "test", [&](MorvaneElement* t) { test = t; });
    bool initial = false;
    for (const char* what : {"initial-template", "initial-mode", "initial-function"})
        each_child(test, what, [&](MorvaneElement*) { initial = true; });
    if (initial) return {"not run", "runner: initial template, mode or function"};
    MorvaneDocument* source = nullptr;
    if (MorvaneElement* env = environment_of(set_root, tc)) {
        each_child(env, "source", [&](MorvaneElement* src) {
            if (source || attribute(src, "role") != "." || !attribute(src, "select").empty())
                return;
            if (const std::string file = attribute(src, "file"); !file.empty()) {
                source = load(dir / file);
            } else {
                each_child(src, "content", [&](MorvaneElement* c) {
                    const std::string text = content_of(c);
                    source = morvane_parse_string(text.data(), text.size(), nullptr);
                });
            }
        });
    }
    if (!source) return {"not run", "runner: no source document"};
    std::vector<std::string> texts;
    each_child(test, "param", [&](MorvaneElement* p) {
        const std::string n = attribute(p, "name"), sel = attribute(p, "select");
        if (!n.empty() && !sel.empty() && attribute(p, "static") != "yes") {
            texts.push_back(n);
            texts.push_back(sel);
        }
    });
    std::vector<MorvaneXsltParam> params;
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2)
        params.push_back({texts[i].c_str(), texts[i + 1].c_str()});
    std::string run_message, write_message;
    MorvaneDocument* result = with_own_message(
        [&] { return morvane_xslt_apply_params(x, source, params.data(), params.size()); },
        &run_message);
    std::optional<std::string> text;
    bool serialized = false;
    std::vector<std::string> write_errors;
    each_child(tc, "result", [&](MorvaneElement* r) {
        serialized = serialized || asks_serialization(r);
        serialization_errors(r, &write_errors);
    });
    if (serialized) {
        char* t = with_own_message(
            [&] {
                return morvane_xslt_apply_string_params(x, source, params.data(), params.size());
            },
            &write_message);
        if (t) text = t;
        morvane_free_string(t);
    }
    Verdict v = Verdict::unchecked;
    each_child(tc, "result", [&](MorvaneElement* r) {
        if (MorvaneElement* a = tree_first_element_child(r))
            v = morvane_test::judge(a, [&](MorvaneElement* leaf) {
                return check(leaf, result, text, dir);
            });
    });
    if (const char* trace = std::getenv("MORVANE_XSLT30_TRACE");
        trace && v != Verdict::pass && attribute(tc, "name").find(trace) != std::string::npos) {
        std::string want;
        each_child(tc, "result", [&](MorvaneElement* r) {
            char* m = morvane_element_serialize(r, nullptr);
            want = m ? m : "";
            morvane_free_string(m);
        });
        std::printf("== %s\n-- expected %s\n-- got %s\n-- text %s\n-- messages '%s' '%s'\n",
                    attribute(tc, "name").c_str(), want.c_str(),
                    result ? result_markup(result).c_str() : "(none)",
                    text ? text->c_str() : "(none)", run_message.c_str(), write_message.c_str());
    }
    Outcome out;
    if (v == Verdict::pass)
        out.text = "passes";
    else if (result && !text && !write_errors.empty())
        out.text = morvane_test::judge_error(write_errors, write_message);
    else if (!result && !allowed.empty())
        out.text = morvane_test::judge_error(allowed, run_message);
    else if (!result)
        out.text = "fails (" + morvane_test::seen_in(run_message) + ")";
    else if (v == Verdict::fail && !allowed.empty())
        out.text = "fails (expected " + joined(allowed) + "; a result)";
    else if (v == Verdict::fail)
        out.text = "fails";
    else
        out = {"not checked", "runner: an assertion this runner does not check"};
    morvane_document_free(result);
    morvane_document_free(source);
    return out;
}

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

// Compiles and runs one case of a test set: its outcome line.
Outcome case_outcome(MorvaneElement* set_root, const fs::path& set_path, MorvaneElement* tc,
                     const fs::path& home) {
    std::string stylesheet;
    each_child(tc, "test", [&](MorvaneElement* test) {
        each_child(test, "stylesheet", [&](MorvaneElement* s) {
            const std::string role = attribute(s, "role"), f = attribute(s, "file");
            if (!f.empty() && (role.empty() || role == "principal")) stylesheet = f;
        });
    });
    if (stylesheet.empty()) return {};
    std::vector<std::string> allowed;
    bool static_only = false;
    each_child(tc, "result", [&](MorvaneElement* r) {
        allowed = morvane_test::allowed_errors(r);
        static_only = only_static_errors(r, allowed);
    });
    fs::path set_dir = set_path.parent_path();
    // A case that writes secondary result documents runs in a copy of its set's folder, so
    // that the suite's own files are never replaced.
    std::optional<ScratchCopy> scratch;
    if (read_file(set_dir / stylesheet).find("result-document") != std::string::npos) {
        scratch.emplace(set_dir);
        set_dir = scratch->path;
    }
    const fs::path sheet = set_dir / stylesheet;
    fs::current_path(sheet.parent_path());
    std::string message;
    MorvaneXslt* x =
        with_own_message([&] { return morvane_xslt_parse_file(sheet.filename().c_str()); },
                         &message);
    if (const char* trace = std::getenv("MORVANE_XSLT30_TRACE");
        trace && !x && attribute(tc, "name").find(trace) != std::string::npos)
        std::printf("== %s refused: '%s'\n", attribute(tc, "name").c_str(), message.c_str());
    Outcome out;
    if (!x) {
        bool static_allowed = false;
        for (const std::string& c : allowed)
            static_allowed = static_allowed || c == "*" || morvane_test::is_static_code(c);
        const std::string judged = morvane_test::judge_error(allowed, message);
        if (allowed.empty())
            out.text = "refused (wrong; " + morvane_test::seen_in(message) + ")";
        else if (!static_allowed && !morvane_test::is_expected_error(judged))
            out.text = "refused, dynamic error expected (" + allowed.front() + "; " +
                       morvane_test::seen_in(message) + ")";
        else
            out.text = "refused, " + judged;
    } else {
        const std::string expected_codes = joined(allowed);
        const Outcome ran = run_case(x, set_root, tc, set_dir, allowed);
        out.text = (static_only ? "compiles (wrong, expected " + expected_codes + "), "
                                : std::string("compiles, ")) +
                   ran.text;
        out.reason = ran.reason;
    }
    morvane_xslt_free(x);
    fs::current_path(home);
    morvane::xpath::expr_cache_drop_unused();
    return out;
}

// Whether an outcome line is right: a checked result, or an allowed error code.
bool passes(const morvane_test::ListedOutcome& l) {
    if (l.outcome.find("(wrong") != std::string::npos) return false;
    return l.outcome == "compiles, passes" || morvane_test::is_expected_error(l.outcome);
}

// Walks the carried test sets; fn(set name, set root, set path, case) for each case whose
// features this processor offers.
template <class Fn> void each_case(std::map<std::string, int>* tally, Fn fn) {
    MorvaneDocument* catalog = load(kSuite / "catalog.xml");
    ASSERT_NE(catalog, nullptr) << "the suite's catalog is missing";
    each_child(catalog->root, "test-set", [&](MorvaneElement* set) {
        const std::string file = attribute(set, "file");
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
        const std::string set_name = attribute(set, "name");
        each_child(doc->root, "test-case", [&](MorvaneElement* tc) {
            bool unmet = set_unmet;
            each_child(tc, "dependencies",
                       [&](MorvaneElement* d) { unmet = unmet || needs_unmet_feature(d); });
            if (unmet) {
                ++(*tally)["skipped"];
                return;
            }
            fn(set_name, doc->root, set_path, tc);
        });
        morvane_document_free(doc);
    });
    morvane_document_free(catalog);
}

// The tally's name for an outcome.
std::string kind_of(const std::string& outcome) {
    for (const char* k : {"error as expected", "error, code not checked", "wrong error",
                          "dynamic error expected",
                          "not run", "not checked", "passes", "fails"})
        if (outcome.find(k) != std::string::npos)
            return (outcome.starts_with("refused") ? "refused, " : "compiles, ") + std::string(k);
    return outcome.substr(0, outcome.find(" ("));
}

class Xslt30Conformance : public xslt_test::XsltTest {};

TEST_F(Xslt30Conformance, OutcomesMatchTheRecordedList) {
    morvane_test::DirectoryGuard guard;
    std::vector<morvane_test::ListedOutcome> actual;
    std::map<std::string, int> tally;
    each_case(&tally, [&](const std::string& set_name, MorvaneElement* set_root,
                          const fs::path& set_path, MorvaneElement* tc) {
        const Outcome o = case_outcome(set_root, set_path, tc, guard.saved);
        if (o.text.empty()) {
            ++tally["no principal stylesheet"];
            return;
        }
        ++tally[kind_of(o.text)];
        actual.push_back({set_name + '/' + attribute(tc, "name"), o.text, o.reason});
    });
    std::printf("W3C XSLT 3.0 selection, compile and run outcomes:\n");
    for (const auto& [what, n] : tally) std::printf("  %-40s %5d\n", what.c_str(), n);
    ASSERT_GT(actual.size(), 3000u);
    morvane_test::check_outcome_list(
        actual, {kExpectedPath, "MORVANE_XSLT30_UPDATE",
                 "# W3C XSLT 3.0 selection: test set/case, outcome, and for a case that is not "
                 "right its reason; see xslt30_test.cpp\n",
                 passes});
}

// Cases whose outcome lines show the error rules: the code must be one the case allows.
TEST_F(Xslt30Conformance, ErrorCasesAreJudgedByTheirCodes) {
    const struct {
        const char* name;
        const char* outcome;
    } cases[] = {
        {"function/function-1019",
         "compiles, wrong error (expected XPTY0004 XTTE0790; unknown function x:test)"},
        {"accumulator/accumulator-080", "compiles, error as expected (XTDE3400)"},
    };
    morvane_test::DirectoryGuard guard;
    std::map<std::string, std::string> seen;
    std::map<std::string, int> tally;
    each_case(&tally, [&](const std::string& set_name, MorvaneElement* set_root,
                          const fs::path& set_path, MorvaneElement* tc) {
        const std::string name = set_name + '/' + attribute(tc, "name");
        for (const auto& c : cases)
            if (name == c.name) seen[name] = case_outcome(set_root, set_path, tc, guard.saved).text;
    });
    for (const auto& c : cases) EXPECT_EQ(seen[c.name], c.outcome) << c.name;
}

} // namespace

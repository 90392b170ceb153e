// The W3C QT3 suite's XQuery selection (tests/conformance/qt3): whether each case's query
// parses, and for those that do, whether running it gives the expected result. Only cases for
// XQuery 1.0 and later, 3.0 and later or 3.1 and later are read (none of the carried sets
// depends on an XPath version). A case whose expected result is only errors, one of them a
// syntax error, must be refused; a refusal where the result allows an error is listed as
// expected. A parsed case runs with its environment (the context document,
// external variables given by value texts, documents bound to variables) and its result is
// checked for assert-eq, assert-string-value, assert-xml (both sides parsed without blank text
// and written in exclusive canonical form), assert-true, assert-false, assert-empty,
// assert-count and error (no result), with their any-of, all-of and not; other assertions are
// counted as not checked. Cases needing a schema, schema validation, static typing or modules
// are not run. Every outcome is compared with tests/xquery/conformance/qt3_expected.txt, so a
// change shows; MORVANE_QT3_UPDATE=1 rewrites that list, keeping the reasons noted in it, and
// MORVANE_QT3_TRACE=1 prints each failing case with its expected and actual result.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/dom/document.h"
#include "core/dom/navigation.h"
#include "core/dom/node.h"
#include "support/outcome_list.h"
#include "xpath/values/convert.h"
#include "xpath/values/result.h"
#include "xpath/values/typed_item.h"
#include "xquery_test_support.h"

namespace {

namespace fs = std::filesystem;
using morvane::tree_first_element_child;
using morvane::tree_next_element_sibling;
using xq_test::QueryPtr;

const fs::path kSuite = fs::path(MORVANE_CONFORMANCE_DIR) / "qt3";
const char* const kExpectedPath = MORVANE_SOURCE_DIR "/tests/xquery/conformance/qt3_expected.txt";
// features this processor does not offer: cases that need them are not run
const std::string_view kUnmetFeatures[] = {"schemaImport", "schemaValidation", "staticTyping",
                                           "typedData",    "moduleImport",     "schemaAware"};

std::string_view local(const MorvaneElement* e) {
    return {e->name, e->name_length};
}

template <class Fn> void each_child(MorvaneElement* e, std::string_view name, Fn fn) {
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c))
        if (local(c) == name) fn(c);
}

std::string attribute(MorvaneElement* e, const char* name) {
    const char* v = morvane_element_attribute(e, name);
    return v ? v : "";
}

// The spec dependencies of `e` (a test set or a test case): false when one names anything but
// XQuery 1.0+, 3.0+ or 3.1+ (an exact version, an XPath version, or a negated one).
bool xquery_only(MorvaneElement* e) {
    bool ok = true;
    each_child(e, "dependency", [&](MorvaneElement* d) {
        if (attribute(d, "type") != "spec") return;
        std::istringstream values(attribute(d, "value"));
        for (std::string v; values >> v;) ok = ok && (v == "XQ10+" || v == "XQ30+" || v == "XQ31+");
        ok = ok && attribute(d, "satisfied") != "false";
    });
    return ok;
}

bool needs_unmet_feature(MorvaneElement* e) {
    bool unmet = false;
    each_child(e, "dependency", [&](MorvaneElement* d) {
        if (attribute(d, "type") != "feature" || attribute(d, "satisfied") == "false") return;
        std::istringstream values(attribute(d, "value"));
        for (std::string v; values >> v;)
            for (std::string_view f : kUnmetFeatures) unmet = unmet || f == v;
    });
    return unmet;
}

// Whether a result element allows only errors, and whether one of them is a syntax error.
void result_kinds(MorvaneElement* e, bool* syntax_error, bool* other) {
    for (MorvaneElement* c = tree_first_element_child(e); c; c = tree_next_element_sibling(c)) {
        const std::string_view name = local(c);
        if (name == "any-of" || name == "all-of") {
            result_kinds(c, syntax_error, other);
        } else if (name == "error") {
            if (attribute(c, "code") == "XPST0003")
                *syntax_error = true;
            else
                *other = true; // another error may be raised by a run
        } else {
            *other = true;
        }
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text content of an element (text and CDATA sections).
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

std::string squeeze(const std::string& t) {
    std::string o;
    std::istringstream words(t);
    for (std::string w; words >> w;) o += (o.empty() ? "" : " ") + w;
    return o;
}

std::string escaped(std::string_view s) {
    std::string o;
    for (char c : s) {
        if (c == '&')
            o += "&amp;";
        else if (c == '<')
            o += "&lt;";
        else if (c == '>')
            o += "&gt;";
        else
            o += c;
    }
    return o;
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

// A run's result as the checks read it: its items' string values, the markup of the whole
// sequence (nullopt when it holds something that cannot be written, an attribute say), and
// whether it is one boolean.
struct Value {
    std::vector<std::string> strings;
    std::vector<bool> atomic;
    std::optional<std::string> markup;
    int boolean = -1; // 0 or 1 for a lone boolean
};

std::string node_markup(const MorvaneNode* n) {
    using morvane::NodeKind;
    switch (n->kind) {
    case NodeKind::element: {
        char* t = morvane_element_serialize(
            reinterpret_cast<MorvaneElement*>(const_cast<MorvaneNode*>(n)), nullptr);
        std::string out = t ? t : "";
        morvane_free_string(t);
        return out;
    }
    case NodeKind::pi: {
        auto* pi = const_cast<MorvaneNode*>(n);
        const char* target = morvane_pi_node_get_target(pi);
        const char* data = morvane_pi_node_get_data(pi);
        return std::string("<?") + (target ? target : "") + (data && *data ? " " : "") +
               (data ? data : "") + "?>";
    }
    case NodeKind::comment: {
        char* t = morvane::xpath::xpath_node_string_value(n);
        std::string out = std::string("<!--") + (t ? t : "") + "-->";
        morvane::heap_free(t);
        return out;
    }
    default: {
        char* t = morvane::xpath::xpath_node_string_value(n);
        std::string out = escaped(t ? t : "");
        morvane::heap_free(t);
        return out;
    }
    }
}

Value read_value(const MorvaneXpathResult* r, bool markup_string) {
    using namespace morvane::xpath;
    using morvane::NodeKind;
    Value v;
    auto text = [](char* s) {
        std::string out = s ? s : "";
        morvane::heap_free(s);
        return out;
    };
    if (r->type != ResultType::nodeset) {
        const std::string s = text(xpath_result_to_string(r));
        v.strings.push_back(s);
        v.atomic.push_back(true);
        if (r->type == ResultType::boolean) v.boolean = r->boolean ? 1 : 0;
        v.markup = markup_string && r->type == ResultType::string ? s : escaped(s);
        return v;
    }
    std::string markup;
    bool writable = true, after_atomic = false;
    const uint64_t n = r->nodes ? r->nodes->count : 0;
    for (uint64_t i = 0; i < n; ++i) {
        const void* item = r->nodes->items[i];
        v.strings.push_back(text(xpath_node_string_value(item)));
        const NodeKind kind = item_kind(item);
        bool atomic = false;
        if (kind == NodeKind::item) {
            const std::string_view t = item_typed_text(static_cast<const ItemNode*>(item));
            if (typed_letter(t) == kMarkupLetter) {
                markup.append(t.substr(2));
            } else {
                atomic = true;
                if (typed_letter(t) == 'B') v.boolean = t.size() > 2 && t[2] == 't';
                if (after_atomic) markup += ' ';
                markup += escaped(v.strings.back());
            }
        } else if (kind == NodeKind::attribute || kind == NodeKind::namespace_) {
            writable = false;
        } else if (kind == NodeKind::document) {
            auto* d = static_cast<MorvaneNode*>(const_cast<void*>(item));
            for (MorvaneNode* c = morvane_node_first_child(d); c; c = morvane_node_next_sibling(c))
                markup += node_markup(c);
        } else {
            markup += node_markup(static_cast<const MorvaneNode*>(item));
        }
        v.atomic.push_back(atomic);
        after_atomic = atomic;
    }
    if (n != 1) v.boolean = -1;
    if (writable) v.markup = markup;
    return v;
}

// The value of an XPath expression text (assert-eq's expected value): its string, or nullopt
// when it does not evaluate.
std::optional<std::string> expected_value(const std::string& expr) {
    MorvaneDocument* holder = morvane_parse_string("<e/>", 4, nullptr);
    MorvaneXpathResult* r = morvane_xpath_eval(holder, nullptr, expr.c_str());
    std::optional<std::string> out;
    if (r) {
        char* s = morvane_xpath_result_string(r);
        if (s) out = s;
        morvane_free_string(s);
        morvane_xpath_result_free(r);
    }
    morvane_document_free(holder);
    return out;
}

bool same_number(const std::string& a, const std::string& b) {
    char *ea = nullptr, *eb = nullptr;
    const double x = std::strtod(a.c_str(), &ea), y = std::strtod(b.c_str(), &eb);
    if (a.empty() || b.empty() || *ea || *eb) return false;
    return x == y || (std::isnan(x) && std::isnan(y));
}

enum class Verdict { pass, fail, unchecked };

// One assertion (or combination) against the value; `v` is empty when the run failed.
Verdict check(MorvaneElement* a, const std::optional<Value>& v, const fs::path& dir) {
    const std::string_view name = local(a);
    if (name == "any-of" || name == "all-of") {
        bool any_pass = false, any_fail = false, any_unchecked = false;
        for (MorvaneElement* c = tree_first_element_child(a); c; c = tree_next_element_sibling(c)) {
            const Verdict r = check(c, v, dir);
            any_pass = any_pass || r == Verdict::pass;
            any_fail = any_fail || r == Verdict::fail;
            any_unchecked = any_unchecked || r == Verdict::unchecked;
        }
        if (name == "any-of")
            return any_pass ? Verdict::pass : any_unchecked ? Verdict::unchecked : Verdict::fail;
        return any_fail ? Verdict::fail : any_unchecked ? Verdict::unchecked : Verdict::pass;
    }
    if (name == "not") {
        MorvaneElement* c = tree_first_element_child(a);
        const Verdict r = c ? check(c, v, dir) : Verdict::unchecked;
        return r == Verdict::unchecked ? r : r == Verdict::pass ? Verdict::fail : Verdict::pass;
    }
    if (name == "error") return v ? Verdict::fail : Verdict::pass;
    static const std::string_view kChecked[] = {
        "assert-eq",    "assert-string-value", "assert-xml",  "assert-true",
        "assert-false", "assert-empty",        "assert-count"};
    bool known = false;
    for (std::string_view k : kChecked) known = known || k == name;
    if (!known) return Verdict::unchecked;
    if (!v) return Verdict::fail;
    auto verdict = [](bool ok) { return ok ? Verdict::pass : Verdict::fail; };
    if (name == "assert-true" || name == "assert-false")
        return verdict(v->boolean == (name == "assert-true" ? 1 : 0));
    if (name == "assert-empty") return verdict(v->strings.empty());
    if (name == "assert-count")
        return verdict(std::to_string(v->strings.size()) == squeeze(content_of(a)));
    if (name == "assert-eq") {
        if (v->strings.size() != 1 || !v->atomic[0]) return Verdict::fail;
        const auto want = expected_value(content_of(a));
        if (!want) return Verdict::unchecked;
        return verdict(*want == v->strings[0] || same_number(*want, v->strings[0]));
    }
    if (name == "assert-string-value") {
        std::string have;
        for (size_t i = 0; i < v->strings.size(); ++i) have += (i ? " " : "") + v->strings[i];
        std::string want = content_of(a);
        const std::string norm = attribute(a, "normalize-space");
        if (norm == "true" || norm == "1") {
            have = squeeze(have);
            want = squeeze(want);
        }
        return verdict(have == want);
    }
    // assert-xml
    const std::string file = attribute(a, "file");
    const std::string want = file.empty() ? content_of(a) : read_file(dir / file);
    const auto expected = canonical(without_declaration(want));
    if (!expected) return Verdict::unchecked;
    if (!v->markup) return Verdict::fail;
    const auto actual = canonical(*v->markup);
    return verdict(actual && *actual == *expected);
}

// The environments a case may name: the set's own, then the catalog's.
struct Environments {
    std::map<std::string, MorvaneElement*> by_name;
    void add(MorvaneElement* parent) {
        each_child(parent, "environment", [&](MorvaneElement* e) {
            const std::string name = attribute(e, "name");
            if (!name.empty()) by_name.emplace(name, e);
        });
    }
};

// What a run needs from an environment; `ok` false when it asks for more than this runner
// sets up.
struct CaseSetup {
    bool ok = true;
    fs::path context; // the context document's file, or empty
    std::vector<std::string> names, values;
};

void read_environment(MorvaneElement* env, const fs::path& dir, CaseSetup* s) {
    for (MorvaneElement* c = tree_first_element_child(env); c; c = tree_next_element_sibling(c)) {
        const std::string_view what = local(c);
        if (what == "description" || what == "created" || what == "modified") continue;
        if (what == "source") {
            const std::string role = attribute(c, "role");
            const fs::path file = fs::absolute(dir / attribute(c, "file"));
            if (!attribute(c, "validation").empty() && attribute(c, "validation") != "skip")
                s->ok = false;
            if (role == ".") {
                s->context = file;
            } else if (role.size() > 1 && role[0] == '$') {
                // a document bound to a variable the query need not declare: not offered
                s->ok = false;
            } else {
                s->ok = false;
            }
        } else if (what == "param") {
            s->names.push_back(attribute(c, "name"));
            s->values.push_back(attribute(c, "select"));
        } else if (what != "namespace") {
            s->ok = false; // schemas, collections, resources, decimal formats, ...
        }
    }
}

std::string last_run_error; // the message of the last run that failed, for MORVANE_QT3_TRACE

// Runs a parsed query in the case's environment (the document node of the context document as
// the context item); nullopt when the run failed. A wrapped query's string result is markup.
std::optional<Value> run_case(const MorvaneXquery* q, const CaseSetup& s, bool wrapped) {
    MorvaneDocument* doc = s.context.empty() ? morvane_parse_string("<empty/>", 8, nullptr)
                                             : morvane_parse_file(s.context.c_str(), nullptr);
    if (!doc) return std::nullopt;
    MorvaneNode* node = s.context.empty() ? nullptr : morvane_document_node(doc);
    std::vector<const char*> names, values;
    for (const std::string& n : s.names) names.push_back(n.c_str());
    for (const std::string& v : s.values) values.push_back(v.c_str());
    MorvaneXpathResult* r =
        morvane_xquery_eval_params(q, doc, node, names.data(), values.data(), names.size());
    std::optional<Value> v;
    if (r) v = read_value(r, wrapped);
    const char* error = morvane_document_last_error(doc);
    last_run_error = error ? error : "";
    morvane_xpath_result_free(r);
    morvane_document_free(doc);
    return v;
}

TEST(Qt3Conformance, OutcomesMatchTheRecordedList) {
    MorvaneDocument* catalog = morvane_parse_file((kSuite / "catalog.xml").c_str(), nullptr);
    ASSERT_NE(catalog, nullptr) << "the suite's catalog is missing";
    Environments global;
    global.add(catalog->root);
    std::vector<morvane_test::ListedOutcome> actual;
    std::map<std::string, int> tally;
    each_child(catalog->root, "test-set", [&](MorvaneElement* set) {
        const fs::path set_path = kSuite / attribute(set, "file");
        MorvaneDocument* doc = morvane_parse_file(set_path.c_str(), nullptr);
        ASSERT_NE(doc, nullptr) << set_path;
        const bool set_ok = xquery_only(doc->root);
        const bool set_unmet = needs_unmet_feature(doc->root);
        const std::string set_name = attribute(set, "name");
        Environments local_envs;
        local_envs.add(doc->root);
        each_child(doc->root, "test-case", [&](MorvaneElement* tc) {
            if (!set_ok || !xquery_only(tc)) {
                ++tally["not an XQuery 1.0+/3.0+/3.1+ case"];
                return;
            }
            const fs::path dir = set_path.parent_path();
            std::string query;
            each_child(tc, "test", [&](MorvaneElement* test) {
                const std::string file = attribute(test, "file");
                query = file.empty() ? content_of(test) : read_file(dir / file);
            });
            bool syntax_error = false, other = false;
            each_child(tc, "result",
                       [&](MorvaneElement* r) { result_kinds(r, &syntax_error, &other); });
            const bool must_refuse = syntax_error && !other;
            QueryPtr q = xq_test::parse(query);
            std::string outcome;
            if (!q) {
                // a refusal meets a result that allows an error (a static error found)
                Verdict verdict = Verdict::unchecked;
                each_child(tc, "result", [&](MorvaneElement* r) {
                    MorvaneElement* a = tree_first_element_child(r);
                    if (a) verdict = check(a, std::nullopt, set_path.parent_path());
                });
                outcome = verdict == Verdict::pass ? "refused, as expected" : "refused";
            } else if (must_refuse) {
                outcome = "parsed (wrong)";
            } else {
                CaseSetup setup;
                setup.ok = !set_unmet && !needs_unmet_feature(tc);
                each_child(tc, "environment", [&](MorvaneElement* e) {
                    const std::string ref = attribute(e, "ref");
                    if (ref.empty()) {
                        read_environment(e, dir, &setup);
                        return;
                    }
                    if (auto it = local_envs.by_name.find(ref); it != local_envs.by_name.end())
                        read_environment(it->second, dir, &setup);
                    else if (auto g = global.by_name.find(ref); g != global.by_name.end())
                        read_environment(g->second, kSuite, &setup);
                    else
                        setup.ok = false;
                });
                each_child(tc, "module", [&](MorvaneElement*) { setup.ok = false; });
                if (!setup.ok) {
                    outcome = "parsed, not run";
                } else {
                    const std::optional<Value> v = run_case(q.get(), setup, bool(q->wrapper_name));
                    Verdict verdict = Verdict::unchecked;
                    each_child(tc, "result", [&](MorvaneElement* r) {
                        MorvaneElement* a = tree_first_element_child(r);
                        if (a) verdict = check(a, v, dir);
                    });
                    if (verdict == Verdict::fail && std::getenv("MORVANE_QT3_TRACE")) {
                        std::string want;
                        each_child(tc, "result", [&](MorvaneElement* r) {
                            char* m = morvane_element_serialize(r, nullptr);
                            want = m ? m : "";
                            morvane_free_string(m);
                        });
                        std::printf("== %s/%s\n%s\n-- expected %s\n-- got %s\n", set_name.c_str(),
                                    attribute(tc, "name").c_str(), query.c_str(), want.c_str(),
                                    !v          ? last_run_error.c_str()
                                    : v->markup ? v->markup->c_str()
                                                : "(a value that cannot be written)");
                    }
                    outcome = verdict == Verdict::pass   ? "pass"
                              : verdict == Verdict::fail ? "fail"
                                                         : "ran, not checked";
                }
            }
            q.reset();
            morvane::xpath::expr_cache_drop_unused();
            morvane_thread_cleanup();
            ++tally[outcome];
            actual.push_back({set_name + '/' + attribute(tc, "name"), outcome, ""});
        });
        morvane_document_free(doc);
    });
    morvane_document_free(catalog);

    std::printf("W3C QT3 XQuery selection, outcomes:\n");
    for (const auto& [what, n] : tally) std::printf("  %-40s %5d\n", what.c_str(), n);
    const std::vector<morvane_test::ListedOutcome> expected =
        morvane_test::read_outcome_list(kExpectedPath);
    if (const char* update = std::getenv("MORVANE_QT3_UPDATE"); update && *update == '1') {
        std::map<std::string, std::string> reasons;
        for (const auto& e : expected)
            if (!e.reason.empty()) reasons[e.key + '\t' + e.outcome] = e.reason;
        std::ofstream out(kExpectedPath);
        out << "# W3C QT3 XQuery selection: one case a line, its name and outcome; see "
               "qt3_test.cpp\n";
        for (const auto& a : actual) {
            out << a.key << '\t' << a.outcome;
            if (auto r = reasons.find(a.key + '\t' + a.outcome); r != reasons.end())
                out << "\t# " << r->second;
            out << '\n';
        }
        return;
    }
    ASSERT_FALSE(expected.empty()) << "no recorded outcomes; run with MORVANE_QT3_UPDATE=1";
    morvane_test::expect_listed_outcomes(actual, expected);
}

} // namespace

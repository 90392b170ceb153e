// The W3C QT3 suite's XQuery selection (tests/conformance/qt3): whether each case's query
// parses, and for those that do, whether running it gives the expected result. Only cases for
// XQuery 1.0 and later, 3.0 and later or 3.1 and later are read (none of the carried sets
// depends on an XPath version). A case whose expected result is only errors, one of them a
// syntax error, must be refused. A refusal is right only when its code is a static one the
// result allows; a refusal of a case that allows only dynamic or type errors is "refused,
// dynamic error expected". A parsed case runs with its environment (the context document,
// external variables given by value texts, documents bound to variables) and its result is
// checked for assert-eq, assert-string-value, assert-xml (both sides parsed without blank text
// and written in exclusive canonical form), assert-true, assert-false, assert-empty,
// assert-count, with their any-of, all-of and not; other assertions are counted as not checked.
// A failed run is right only when its code is one the result allows; a message without a code
// is "error, code not checked" or, when its category names another cause, "wrong error". Cases needing a schema, schema validation, static typing or modules
// are not run. Every outcome is compared with tests/xquery/conformance/qt3_expected.txt, so a
// change shows; each case that is not right carries its reason there. MORVANE_QT3_UPDATE=1
// rewrites that list, keeping the reasons noted in it and printing what changed, and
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
#include "support/catalog.h"
#include "support/error_codes.h"
#include "support/outcome_list.h"
#include "xpath/values/convert.h"
#include "xpath/values/result.h"
#include "xpath/values/typed_item.h"
#include "xquery_test_support.h"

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
using xq_test::QueryPtr;

const fs::path kSuite = fs::path(MORVANE_CONFORMANCE_DIR) / "qt3";
const char* const kExpectedPath = MORVANE_SOURCE_DIR "/tests/xquery/conformance/qt3_expected.txt";
// features this processor does not offer: cases that need them are not run
const std::string_view kUnmetFeatures[] = {"schemaImport", "schemaValidation", "staticTyping",
                                           "typedData",    "moduleImport",     "schemaAware"};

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

// One assertion against the value; `v` is empty when the run failed. Errors are judged by their
// codes apart from this.
Verdict check(MorvaneElement* a, const std::optional<Value>& v, const fs::path& dir) {
    const std::string_view name = local(a);
    if (name == "error") return Verdict::fail;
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

// What a run needs from an environment; `missing` names what it asks for beyond what this
// runner sets up.
struct CaseSetup {
    std::string missing;
    fs::path context; // the context document's file, or empty
    std::vector<std::string> names, values;
    void lacks(const std::string& what) {
        if (missing.empty()) missing = what;
    }
};

void read_environment(MorvaneElement* env, const fs::path& dir, CaseSetup* s) {
    for (MorvaneElement* c = tree_first_element_child(env); c; c = tree_next_element_sibling(c)) {
        const std::string_view what = local(c);
        if (what == "description" || what == "created" || what == "modified") continue;
        if (what == "source") {
            const std::string role = attribute(c, "role");
            const fs::path file = fs::absolute(dir / attribute(c, "file"));
            if (!attribute(c, "validation").empty() && attribute(c, "validation") != "skip")
                s->lacks("a validated source");
            if (role == ".")
                s->context = file;
            else if (role.size() > 1 && role[0] == '$')
                s->lacks("a document bound to a variable");
            else
                s->lacks("a source by URI");
        } else if (what == "param") {
            s->names.push_back(attribute(c, "name"));
            s->values.push_back(attribute(c, "select"));
        } else if (what != "namespace") {
            s->lacks(std::string("an environment's ") + std::string(what)); // schemas, collections...
        }
    }
}

std::string last_run_error; // the message of the last run that failed, for MORVANE_QT3_TRACE

// Runs a parsed query in the case's environment (the document node of the context document as
// the context item); nullopt when the run failed. A wrapped query's string result is markup.
std::optional<Value> run_case(const MorvaneXquery* q, const CaseSetup& s, bool wrapped) {
    MorvaneDocument* doc = s.context.empty() ? morvane_parse_string("<empty/>", 8, nullptr)
                                             : morvane_parse_file(s.context.c_str(), nullptr);
    last_run_error = "cannot open the context document";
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

// Whether a code is a static error of a query (the only kind a refused parse may name).
bool is_query_static_code(std::string_view code) {
    return code == "*" || code.starts_with("XPST") || code.starts_with("XQST");
}

// The unmet features a test set or case depends on, by name; "" when none.
std::string unmet_feature(MorvaneElement* e) {
    std::string unmet;
    each_child(e, "dependency", [&](MorvaneElement* d) {
        if (attribute(d, "type") != "feature" || attribute(d, "satisfied") == "false") return;
        std::istringstream values(attribute(d, "value"));
        for (std::string v; values >> v;)
            for (std::string_view f : kUnmetFeatures)
                if (unmet.empty() && f == v) unmet = v;
    });
    return unmet;
}

// One test set as the cases read it.
struct TestSet {
    std::string name;
    fs::path path;
    MorvaneElement* root;
    std::string unmet; // a feature the whole set needs and this processor does not offer
    Environments envs;
};

// A case's line in the list: its outcome, and the reason when the runner cannot set it up.
struct Outcome {
    std::string text, reason;
};

Outcome case_outcome(const TestSet& set, const Environments& global, MorvaneElement* tc) {
    const fs::path dir = set.path.parent_path();
    std::string query;
    each_child(tc, "test", [&](MorvaneElement* test) {
        const std::string file = attribute(test, "file");
        query = file.empty() ? content_of(test) : read_file(dir / file);
    });
    std::vector<std::string> allowed, statics;
    bool only_syntax = false;
    each_child(tc, "result", [&](MorvaneElement* r) {
        allowed = morvane_test::allowed_errors(r);
        MorvaneElement* a = tree_first_element_child(r);
        only_syntax = a && local(a) == "error" && attribute(a, "code") == "XPST0003";
    });
    for (const std::string& c : allowed)
        if (is_query_static_code(c)) statics.push_back(c);
    // a known failure first, so a refusal without a message of its own reads as none
    morvane_document_free(morvane_parse_string("<", 1, nullptr));
    const std::string marker = morvane_last_error() ? morvane_last_error() : "";
    QueryPtr q = xq_test::parse(query);
    Outcome out;
    if (!q) {
        const char* m = morvane_last_error();
        const std::string message = m && marker != m ? m : "";
        if (allowed.empty())
            out.text = "refused (" + morvane_test::seen_in(message) + ")";
        else if (statics.empty())
            out.text = "refused, dynamic error expected (" + allowed.front() + "; " +
                       morvane_test::seen_in(message) + ")";
        else
            out.text = "refused, " + morvane_test::judge_error(statics, message);
    } else if (only_syntax) {
        out.text = "parsed (wrong)";
    } else {
        CaseSetup setup;
        if (!set.unmet.empty()) setup.lacks(set.unmet);
        if (const std::string f = unmet_feature(tc); !f.empty()) setup.lacks(f);
        each_child(tc, "environment", [&](MorvaneElement* e) {
            const std::string ref = attribute(e, "ref");
            if (ref.empty()) {
                read_environment(e, dir, &setup);
                return;
            }
            if (auto it = set.envs.by_name.find(ref); it != set.envs.by_name.end())
                read_environment(it->second, dir, &setup);
            else if (auto g = global.by_name.find(ref); g != global.by_name.end())
                read_environment(g->second, kSuite, &setup);
            else
                setup.lacks("environment " + ref);
        });
        each_child(tc, "module", [&](MorvaneElement*) { setup.lacks("a library module"); });
        if (!setup.missing.empty()) {
            out = {"parsed, not run", "runner: needs " + setup.missing};
        } else {
            const std::optional<Value> v = run_case(q.get(), setup, bool(q->wrapper_name));
            Verdict verdict = Verdict::unchecked;
            each_child(tc, "result", [&](MorvaneElement* r) {
                if (MorvaneElement* a = tree_first_element_child(r))
                    verdict = morvane_test::judge(
                        a, [&](MorvaneElement* leaf) { return check(leaf, v, dir); });
            });
            if (verdict == Verdict::fail && std::getenv("MORVANE_QT3_TRACE")) {
                std::string want;
                each_child(tc, "result", [&](MorvaneElement* r) {
                    char* m = morvane_element_serialize(r, nullptr);
                    want = m ? m : "";
                    morvane_free_string(m);
                });
                std::printf("== %s/%s\n%s\n-- expected %s\n-- got %s\n", set.name.c_str(),
                            attribute(tc, "name").c_str(), query.c_str(), want.c_str(),
                            !v          ? last_run_error.c_str()
                            : v->markup ? v->markup->c_str()
                                        : "(a value that cannot be written)");
            }
            if (verdict == Verdict::pass)
                out.text = "pass";
            else if (!v && !allowed.empty())
                out.text = morvane_test::judge_error(allowed, last_run_error);
            else if (!v)
                out.text = "fail (" + morvane_test::seen_in(last_run_error) + ")";
            else if (verdict == Verdict::fail && !allowed.empty())
                out.text = "fail (expected " + allowed.front() + "; a result)";
            else if (verdict == Verdict::fail)
                out.text = "fail";
            else
                out = {"ran, not checked", "runner: an assertion this runner does not check"};
        }
    }
    q.reset();
    morvane::xpath::expr_cache_drop_unused();
    morvane_thread_cleanup();
    return out;
}

// Walks the catalog's XQuery cases: fn(set, case) for each.
template <class Fn> void each_case(std::map<std::string, int>* tally, Fn fn) {
    MorvaneDocument* catalog = morvane_parse_file((kSuite / "catalog.xml").c_str(), nullptr);
    ASSERT_NE(catalog, nullptr) << "the suite's catalog is missing";
    Environments global;
    global.add(catalog->root);
    each_child(catalog->root, "test-set", [&](MorvaneElement* set_entry) {
        TestSet set;
        set.path = kSuite / attribute(set_entry, "file");
        MorvaneDocument* doc = morvane_parse_file(set.path.c_str(), nullptr);
        ASSERT_NE(doc, nullptr) << set.path;
        set.root = doc->root;
        set.name = attribute(set_entry, "name");
        set.unmet = unmet_feature(doc->root);
        set.envs.add(doc->root);
        const bool set_ok = xquery_only(doc->root);
        each_child(doc->root, "test-case", [&](MorvaneElement* tc) {
            if (!set_ok || !xquery_only(tc))
                ++(*tally)["not an XQuery 1.0+/3.0+/3.1+ case"];
            else
                fn(set, global, tc);
        });
        morvane_document_free(doc);
    });
    morvane_document_free(catalog);
}

// Whether an outcome line is right: a checked result, or an allowed error code.
bool passes(const morvane_test::ListedOutcome& l) {
    return l.outcome == "pass" || morvane_test::is_expected_error(l.outcome);
}

TEST(Qt3Conformance, OutcomesMatchTheRecordedList) {
    std::vector<morvane_test::ListedOutcome> actual;
    std::map<std::string, int> tally;
    each_case(&tally, [&](const TestSet& set, const Environments& global, MorvaneElement* tc) {
        const Outcome o = case_outcome(set, global, tc);
        ++tally[o.text.substr(0, o.text.find(" ("))];
        actual.push_back({set.name + '/' + attribute(tc, "name"), o.text, o.reason});
    });
    std::printf("W3C QT3 XQuery selection, outcomes:\n");
    for (const auto& [what, n] : tally) std::printf("  %-40s %5d\n", what.c_str(), n);
    ASSERT_GT(actual.size(), 900u);
    morvane_test::check_outcome_list(
        actual, {kExpectedPath, "MORVANE_QT3_UPDATE",
                 "# W3C QT3 XQuery selection: one case a line, its name and outcome, and for a "
                 "case that is not right its reason; see qt3_test.cpp\n",
                 passes});
}

// Cases whose outcome lines show the error rules: a refused parse is right only on a static
// code, a run only on a code the case allows.
TEST(Qt3Conformance, ErrorCasesAreJudgedByTheirCodes) {
    const struct {
        const char* name;
        const char* outcome;
    } cases[] = {
        {"prod-ForClause/ForExprType006", "refused, dynamic error expected (XPTY0004; syntax)"},
        {"prod-FunctionDecl/K-FunctionProlog-52",
         "wrong error (expected FOER0000; XPST0017)"},
    };
    std::map<std::string, std::string> seen;
    std::map<std::string, int> tally;
    each_case(&tally, [&](const TestSet& set, const Environments& global, MorvaneElement* tc) {
        const std::string name = set.name + '/' + attribute(tc, "name");
        for (const auto& c : cases)
            if (name == c.name) seen[name] = case_outcome(set, global, tc).text;
    });
    for (const auto& c : cases) EXPECT_EQ(seen[c.name], c.outcome) << c.name;
}

} // namespace

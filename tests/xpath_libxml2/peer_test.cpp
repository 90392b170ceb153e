// The XPath 1.0 part of the machine's gate against libxml2, on each engine's own parse of the
// same documents: node-sets by their names, other results by their string. Where the engines
// differ, known_differences.txt lists the case with its reason. A difference missing from the
// list fails the test, and so does a listed one that no longer occurs.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "morvane.h"
#include "xpath/machine/agreement_cases.h"
#include "xpath/xpath_test_support.h"

namespace {

// Casts a C string to libxml2's xmlChar for the registration calls below.
const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

// Swallows libxml2's generic error messages; it is installed before the expressions run, so
// refused expressions print nothing.
void quiet(void*, const char*, ...) {}

std::string ours(MorvaneDocument* d, const char* expr, MorvaneXpathVariableSet* vars,
                 const MorvaneXpathNsSet* ns) {
    // An expression containing '$' goes through the variable-set entry point, and any other
    // through the namespace-set one.
    MorvaneXpathResult* r = std::strchr(expr, '$') ? morvane_xpath_eval_with_vars(d, expr, vars)
                                                   : morvane_xpath_eval_ns(d, nullptr, expr, ns);
    if (!r) return "error";
    std::string out;
    // Result type 0 is read as a node-set and written as its count, a colon and each node's name,
    // with '-' for a nameless node: two elements a and p:b give "2: a p:b".
    if (morvane_xpath_result_type(r) == 0) {
        const size_t n = morvane_xpath_result_count(r);
        out = std::to_string(n) + ":";
        for (size_t i = 0; i < n; ++i) {
            const char* name = morvane_xpath_result_node_name(r, i);
            out += std::string(" ") + (name ? name : "-");
        }
    } else {
        char* s = morvane_xpath_result_string(r);
        out = s ? s : "";
        morvane_free_string(s);
    }
    morvane_xpath_result_free(r);
    return out;
}

std::string theirs(xmlXPathContextPtr ctx, const char* expr) {
    // Builds the same shape as ours: element and attribute names carry their namespace prefix,
    // other nodes give '-', so the two strings compare directly.
    xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr), ctx);
    if (!r) return "error";
    std::string out;
    if (r->type == XPATH_NODESET) {
        // A node-set object with no node list counts as empty and gives "0:".
        const int n = r->nodesetval ? r->nodesetval->nodeNr : 0;
        out = std::to_string(n) + ":";
        for (int i = 0; i < n; ++i) {
            xmlNodePtr node = r->nodesetval->nodeTab[i];
            std::string name;
            if (node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) {
                if (node->ns && node->ns->prefix)
                    name = std::string(reinterpret_cast<const char*>(node->ns->prefix)) + ":";
                name += reinterpret_cast<const char*>(node->name);
            } else {
                name = "-";
            }
            out += " " + name;
        }
    } else {
        // Any other result type is compared through libxml2's own string conversion.
        xmlChar* s = xmlXPathCastToString(r);
        out = s ? reinterpret_cast<const char*>(s) : "";
        xmlFree(s);
    }
    xmlXPathFreeObject(r);
    return out;
}

// XPath 1.0 expressions only: the 2.0 forms and the node-set variable are left out.
bool xpath1(const char* e) {
    // Matching is by substring, and any expression containing "!=" is kept whatever else it
    // contains: "1 eq 1" is left out, but "a != b" stays even though it contains "!".
    for (const char* word : {"!", " eq ", "for ", " is ", "(1, 2)", "$nodes", "idiv", "f()",
                             "unknown", "p:count"})
        if (std::strstr(e, word) && !std::strstr(e, "!=")) return false;
    return true;
}

// One row of the list: where the engines differ and what each gives.
struct Difference {
    // What each engine gave on a listed case, and why they may differ.
    std::string ours, theirs, reason;
};
using DifferenceKey = std::pair<std::size_t, std::string>; // document, expression

// Tabs, line breaks and backslashes in a field are written as \t, \n and \\.
std::string escaped(const std::string& s) {
    // The inverse of unescaped, so a row printed for a new difference can be pasted into the list
    // as it stands.
    std::string out;
    for (char c : s) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string unescaped(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A trailing lone backslash is kept as it is; after any other backslash, t and n give tab
        // and line break and every other character stands for itself, so "\\\\" reads back as one
        // backslash.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    }
    return out;
}

const char* const kKnownPath = MORVANE_SOURCE_DIR "/tests/xpath_libxml2/known_differences.txt";

// Rows: document index, expression, our result, libxml2's result, reason, separated by tabs;
// '#' lines and blank lines are comments.
std::map<DifferenceKey, Difference> read_known() {
    std::map<DifferenceKey, Difference> known;
    std::ifstream in(kKnownPath, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << kKnownPath;
    // Counts every line, comments and blanks included, so failure messages point at the file's own
    // line.
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        // Fields are split on raw tabs first and only then unescaped, which is why a tab inside a
        // field must be written \t.
        for (std::string f; std::getline(split, f, '\t');) fields.push_back(unescaped(f));
        if (fields.size() != 5 || fields[4].empty()) {
            ADD_FAILURE() << kKnownPath << ":" << number
                          << ": wants five fields, the last a reason: " << line;
            continue;
        }
        // The key pairs the document index with the expression text, the same pair the comparison
        // loop looks up.
        const DifferenceKey key{std::stoul(fields[0]), fields[1]};
        // A second row with the same document and expression is reported, and the first row is
        // kept.
        if (!known.emplace(key, Difference{fields[2], fields[3], fields[4]}).second)
            ADD_FAILURE() << kKnownPath << ":" << number << ": listed twice: " << line;
    }
    return known;
}

class PeerXpath : public xpath_test::XpathTest {};

TEST_F(PeerXpath, GateExpressionsAgainstLibxml2) {
    // The same four variables and two prefixes are registered with libxml2 further down, so both
    // engines see identical bindings.
    MorvaneXpathVariableSet* vars = morvane_xpath_variable_set_new();
    morvane_xpath_variable_set_string(vars, "s", "x");
    morvane_xpath_variable_set_number(vars, "n", 7);
    morvane_xpath_variable_set_boolean(vars, "yes", 1);
    morvane_xpath_variable_set_boolean(vars, "no", 0);
    MorvaneXpathNsSet* ns = morvane_xpath_ns_set_new();
    morvane_xpath_ns_set_add(ns, "p", "urn:p");
    morvane_xpath_ns_set_add(ns, "q", "urn:d");
    const std::map<DifferenceKey, Difference> known = read_known();
    // Marks the listed rows that actually occurred, for the check after the loop.
    std::map<DifferenceKey, bool> seen;
    int compared = 0, differ = 0;
    for (std::size_t di = 0; di < std::size(machine_cases::kDocuments); ++di) {
        const char* text = machine_cases::kDocuments[di];
        MorvaneDocument* d = morvane_parse_string(text, std::strlen(text), nullptr);
        ASSERT_NE(d, nullptr);
        // XML_PARSE_NONET keeps libxml2 from fetching anything over the network while parsing.
        xmlDocPtr x = xmlReadMemory(text, static_cast<int>(std::strlen(text)), "gate.xml", nullptr,
                                    XML_PARSE_NONET);
        ASSERT_NE(x, nullptr);
        xmlXPathContextPtr ctx = xmlXPathNewContext(x);
        ctx->node = reinterpret_cast<xmlNodePtr>(x); // relative paths start at the document
        // Position and size 1 make position() and last() evaluate to 1 at the top level, as for a
        // lone context node.
        ctx->proximityPosition = 1;
        ctx->contextSize = 1;
        xmlXPathRegisterNs(ctx, X("p"), X("urn:p"));
        xmlXPathRegisterNs(ctx, X("q"), X("urn:d"));
        xmlXPathRegisterVariable(ctx, X("s"), xmlXPathNewCString("x"));
        xmlXPathRegisterVariable(ctx, X("n"), xmlXPathNewFloat(7));
        xmlXPathRegisterVariable(ctx, X("yes"), xmlXPathNewBoolean(1));
        xmlXPathRegisterVariable(ctx, X("no"), xmlXPathNewBoolean(0));
        xmlSetGenericErrorFunc(nullptr, quiet);
        for (const char* e : machine_cases::kExpressions) {
            if (!xpath1(e)) continue;
            const std::string a = ours(d, e, vars, ns);
            const std::string b = theirs(ctx, e);
            ++compared;
            // Equal results need no row in the list.
            if (a == b) continue;
            ++differ;
            const DifferenceKey key{di, e};
            const auto row = known.find(key);
            // An unlisted difference fails, and its message carries a ready row, fields escaped
            // and tab-separated, with a reason still to be filled in.
            if (row == known.end()) {
                ADD_FAILURE() << "a new difference on document " << di << ": " << e
                              << "\n  ours:    " << a << "\n  libxml2: " << b
                              << "\n  (a row for the list: " << di << '\t' << escaped(e) << '\t'
                              << escaped(a) << '\t' << escaped(b) << "\t<reason>)";
                continue;
            }
            seen[key] = true;
            // A listed row must still match both recorded results, so a change on either side
            // fails even while the engines still differ.
            EXPECT_EQ(a, row->second.ours) << "document " << di << ": " << e;
            EXPECT_EQ(b, row->second.theirs) << "document " << di << ": " << e;
        }
        xmlXPathFreeContext(ctx);
        xmlFreeDoc(x);
        morvane_document_free(d);
    }
    std::printf("%d of %d evaluations differ, all of them listed\n", differ, compared);
    // A listed row that was never seen fails, so the list cannot keep rows for differences that
    // have gone.
    for (const auto& [key, row] : known)
        if (!seen.count(key))
            ADD_FAILURE() << "a listed difference no longer occurs (drop its row): document "
                          << key.first << ": " << key.second << " (" << row.reason << ")";
    // five documents, over two hundred XPath 1.0 expressions each
    EXPECT_GT(compared, 1000);
    morvane_xpath_variable_set_free(vars);
    morvane_xpath_ns_set_free(ns);
    morvane_thread_cleanup();
}

} // namespace

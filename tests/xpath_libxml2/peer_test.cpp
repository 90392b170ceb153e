// The XPath 1.0 part of the machine's gate against libxml2, on each engine's own parse of the
// same documents: node-sets by their names and string values, other results by their string.
// The differences are listed in the test log; they do not fail the test (the engines differ
// by design in places, such as unprefixed names in a default namespace).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "morvane.h"
#include "xpath/machine/agreement_cases.h"
#include "xpath/xpath_test_support.h"

namespace {

const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

void quiet(void*, const char*, ...) {}

std::string ours(MorvaneDocument* d, const char* expr, MorvaneXpathVariableSet* vars,
                 const MorvaneXpathNsSet* ns) {
    MorvaneXpathResult* r = std::strchr(expr, '$') ? morvane_xpath_eval_with_vars(d, expr, vars)
                                                   : morvane_xpath_eval_ns(d, nullptr, expr, ns);
    if (!r) return "error";
    std::string out;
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
    xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr), ctx);
    if (!r) return "error";
    std::string out;
    if (r->type == XPATH_NODESET) {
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
        xmlChar* s = xmlXPathCastToString(r);
        out = s ? reinterpret_cast<const char*>(s) : "";
        xmlFree(s);
    }
    xmlXPathFreeObject(r);
    return out;
}

// XPath 1.0 expressions only: the 2.0 forms and the node-set variable are left out.
bool xpath1(const char* e) {
    for (const char* word : {"!", " eq ", "for ", " is ", "(1, 2)", "$nodes", "idiv", "f()",
                             "unknown", "p:count"})
        if (std::strstr(e, word) && !std::strstr(e, "!=")) return false;
    return true;
}

class PeerXpath : public xpath_test::XpathTest {};

TEST_F(PeerXpath, GateExpressionsAgainstLibxml2) {
    MorvaneXpathVariableSet* vars = morvane_xpath_variable_set_new();
    morvane_xpath_variable_set_string(vars, "s", "x");
    morvane_xpath_variable_set_number(vars, "n", 7);
    morvane_xpath_variable_set_boolean(vars, "yes", 1);
    morvane_xpath_variable_set_boolean(vars, "no", 0);
    MorvaneXpathNsSet* ns = morvane_xpath_ns_set_new();
    morvane_xpath_ns_set_add(ns, "p", "urn:p");
    morvane_xpath_ns_set_add(ns, "q", "urn:d");
    int compared = 0, differ = 0;
    for (std::size_t di = 0; di < std::size(machine_cases::kDocuments); ++di) {
        const char* text = machine_cases::kDocuments[di];
        MorvaneDocument* d = morvane_parse_string(text, std::strlen(text), nullptr);
        ASSERT_NE(d, nullptr);
        xmlDocPtr x = xmlReadMemory(text, static_cast<int>(std::strlen(text)), "gate.xml", nullptr,
                                    XML_PARSE_NONET);
        ASSERT_NE(x, nullptr);
        xmlXPathContextPtr ctx = xmlXPathNewContext(x);
        ctx->node = reinterpret_cast<xmlNodePtr>(x); // relative paths start at the document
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
            if (a != b) {
                ++differ;
                std::printf("document %zu: %s\n  ours:    %s\n  libxml2: %s\n", di, e, a.c_str(),
                            b.c_str());
            }
        }
        xmlXPathFreeContext(ctx);
        xmlFreeDoc(x);
        morvane_document_free(d);
    }
    std::printf("%d of %d evaluations differ\n", differ, compared);
    morvane_xpath_variable_set_free(vars);
    morvane_xpath_ns_set_free(ns);
    morvane_thread_cleanup();
}

} // namespace

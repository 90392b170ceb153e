// The two answers the machine's gate compares: the bytecode machine's and the tree evaluator's
// for one expression on one document, each written out with the identity of every item. Shared
// by the gate's tests and its fuzz target.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "core/dom/document.h"
#include "core/dom/element_index.h"
#include "xpath/eval/context.h"
#include "xpath/machine/machine.h"

namespace machine_gate {

using namespace morvane::xpath;

// The value of a result with the identity of every item: tree nodes by address, attribute
// nodes by the attribute they stand for, namespace nodes by owner and prefix, items by text.
inline std::string describe(const Result* r) {
    if (!r) return "FAIL";
    char buf[128];
    switch (r->type) {
    case ResultType::boolean: return r->boolean ? "true" : "false";
    case ResultType::number: {
        std::snprintf(buf, sizeof buf, "number %.17g %s %d", r->number,
                      r->type_name ? r->type_name : "-", r->exact_integer_flag);
        return std::signbit(r->number) && r->number == 0 ? std::string(buf) + " neg" : buf;
    }
    case ResultType::string: return std::string("string '") + (r->string ? r->string : "") + "'";
    case ResultType::nodeset: break;
    default: return "released";
    }
    std::string out = "nodes";
    const NodeSet* s = r->nodes;
    if (!s) return out + " none";
    std::snprintf(buf, sizeof buf, " seq=%u:", s->sequence);
    out += buf;
    for (uint64_t i = 0; i < s->count; ++i) {
        const void* it = s->items[i];
        switch (item_kind(it)) {
        case morvane::NodeKind::attribute: {
            const auto* a = static_cast<const AttributePseudoNode*>(it);
            std::snprintf(buf, sizeof buf, " @%p/%p", static_cast<const void*>(a->source),
                          static_cast<const void*>(a->owner));
            out += buf;
            out += std::string("=") + (a->value ? a->value : "") + "|" +
                   (a->namespace_uri ? a->namespace_uri : "");
            break;
        }
        case morvane::NodeKind::namespace_: {
            const auto* n = static_cast<const NamespacePseudoNode*>(it);
            std::snprintf(buf, sizeof buf, " ns%p", static_cast<const void*>(n->owner));
            out += buf;
            out += std::string(n->prefix ? n->prefix : "") + "=" + (n->uri ? n->uri : "");
            break;
        }
        case morvane::NodeKind::item:
            out += std::string(" '") + static_cast<const ItemNode*>(it)->text + "'";
            break;
        default:
            std::snprintf(buf, sizeof buf, " %p", it);
            out += buf;
            break;
        }
    }
    return out;
}

struct Settings {
    MorvaneXpathVariableSet* variables = nullptr;
    const MorvaneXpathNsSet* namespaces = nullptr;
};

inline std::string tree_answer(MorvaneDocument* d, const XpathAstNode* tree, const Settings& s) {
    XpathContext ctx;
    xpath_context_init(&ctx, d, xpath_document_node(d));
    ctx.variables = s.variables;
    ctx.namespaces = s.namespaces;
    Result* r = xpath_eval_node(&ctx, tree);
    std::string out = describe(r);
    if (!r) out += std::string(": ") + ctx.message;
    xpath_result_free(r);
    xpath_context_release(&ctx);
    return out;
}

enum class Index { walk, built };

// The machine's answer, or "" when it declined.
inline std::string machine_answer(MorvaneDocument* d, const XpathProgram* p, const Settings& s,
                           Index mode) {
    if (mode == Index::walk) {
        d->element_index.reset();
        d->element_index_queries = UINT32_MAX; // the next two requests only count
    } else {
        (void)morvane::element_index_obtain(d);
        (void)morvane::element_index_obtain(d);
    }
    XpathContext ctx;
    xpath_context_init(&ctx, d, xpath_document_node(d));
    ctx.variables = s.variables;
    ctx.namespaces = s.namespaces;
    VmOutcome outcome;
    Result* r = xpath_program_run(p, &ctx, &outcome);
    std::string out;
    if (outcome != VmOutcome::declined) {
        out = describe(r);
        if (!r) out += std::string(": ") + ctx.message;
    }
    xpath_result_free(r);
    xpath_context_release(&ctx);
    return out;
}

} // namespace machine_gate

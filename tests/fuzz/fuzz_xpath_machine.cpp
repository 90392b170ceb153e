// libFuzzer target: the bytecode machine against the tree evaluator. Input: a document text,
// 0x01, an expression. Whenever the machine answers (walking, then with the element index
// built), its answer must be the tree evaluator's: the same value, the same items in the same
// order, or both a failure. The sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "morvane.h"
#include "tests/xpath/machine/gate_support.h"
#include "xpath/api/compiled.h"
#include "xpath/cache/expression_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const char* split = static_cast<const char*>(std::memchr(text, 1, size));
    if (!split) return 0;
    const std::string expr(split + 1, size - static_cast<size_t>(split + 1 - text));
    if (expr.find('\0') != std::string::npos) return 0;
    MorvaneDocument* d = morvane_parse_string(text, static_cast<size_t>(split - text), nullptr);
    if (!d) return 0;
    MorvaneXpathCompiled* c = morvane_xpath_compile(expr.c_str());
    if (c) {
        morvane::xpath::XpathProgram* p = morvane::xpath::xpath_compile_program(c->tree);
        MorvaneXpathVariableSet* vars = morvane_xpath_variable_set_new();
        morvane_xpath_variable_set_string(vars, "s", "x");
        morvane_xpath_variable_set_number(vars, "n", 1);
        const machine_gate::Settings s{vars, nullptr};
        for (machine_gate::Index mode : {machine_gate::Index::walk, machine_gate::Index::built}) {
            if (!p) break;
            const std::string vm = machine_gate::machine_answer(d, p, s, mode);
            const std::string tree = machine_gate::tree_answer(d, c->tree, s);
            if (vm.empty()) continue; // declined: the tree evaluator answers
            const bool both_fail = vm.rfind("FAIL", 0) == 0 && tree.rfind("FAIL", 0) == 0;
            if (!both_fail && vm != tree) {
                std::fprintf(stderr, "machine and tree differ on %s\nmachine: %s\ntree: %s\n",
                             expr.c_str(), vm.c_str(), tree.c_str());
                std::abort();
            }
        }
        morvane::xpath::xpath_program_free(p);
        morvane_xpath_variable_set_free(vars);
        morvane_xpath_compiled_free(c);
    }
    morvane_document_free(d);
    morvane::xpath::expr_cache_drop_unused();
    return 0;
}

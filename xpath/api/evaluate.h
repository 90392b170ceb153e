// The evaluation road behind the interface: cache lookup or parse, context, tree evaluation,
// the failure message copied into the document.
#pragma once

#include <cstdint>

#include "xpath/api/compiled.h"
#include "xpath/eval/context.h"

namespace morvane::xpath {

Result* xpath_eval_text(MorvaneDocument* doc, MorvaneNode* node, const char* text) noexcept;
Result* xpath_run_compiled(const MorvaneXpathCompiled* handle, XpathContext* ctx) noexcept;
Result* xpath_eval_compiled_full(const MorvaneXpathCompiled* handle, MorvaneDocument* doc,
                                 MorvaneNode* node, const MorvaneXpathNsSet* namespaces,
                                 MorvaneXpathVariableSet* variables, uint64_t position,
                                 uint64_t size) noexcept;
// As xpath_eval_compiled_full; with `xsd_numbers` numbers become text in the XSD canonical
// form (an XSLT 2.0 and later stylesheet's run). When the evaluation fails, `error_code` (when
// given, kErrorCodeSize bytes) receives the failure's error code ("FORG0001"), "" when its
// cause has none.
inline constexpr std::size_t kErrorCodeSize = 32;
Result* xpath_eval_compiled_at(const MorvaneXpathCompiled* handle, MorvaneDocument* doc,
                               MorvaneNode* node, const MorvaneXpathNsSet* namespaces,
                               MorvaneXpathVariableSet* variables, uint64_t position,
                               uint64_t size, bool xsd_numbers,
                               char* error_code = nullptr) noexcept;
Result* xpath_eval_compiled_nodeset(MorvaneDocument* doc, MorvaneNode** nodes, uint64_t count,
                                    const MorvaneXpathCompiled* handle) noexcept;
// 1 when the text uses XPath 3.x syntax outside quotes.
int xpath_has_xpath3_syntax(const char* text) noexcept;

} // namespace morvane::xpath

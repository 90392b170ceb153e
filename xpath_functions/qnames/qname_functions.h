// The QName functions: QName, local-name-from-QName, prefix-from-QName,
// namespace-uri-from-QName and node-name. A QName is its lexical text, returned as a plain
// string; the namespace URI of the thread's last QName call is remembered and is what
// namespace-uri-from-QName falls back on.
#pragma once

#include <cstdint>
#include <string_view>

#include "xpath/eval/context.h"

namespace morvane::xpath {

Result* fn_qname(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_local_name_from_qname(XpathContext* ctx, XpathAstNode* const* args,
                                 uint64_t n) noexcept;
Result* fn_prefix_from_qname(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;
Result* fn_namespace_uri_from_qname(XpathContext* ctx, XpathAstNode* const* args,
                                    uint64_t n) noexcept;
Result* fn_node_name(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept;

// The calling thread's last QName namespace ("" until a QName call has run on the thread);
// the setter keeps at most 511 bytes. Also written when a QName is resolved against a node.
const char* qname_last_namespace() noexcept;
void qname_last_namespace_set(std::string_view uri) noexcept;

} // namespace morvane::xpath

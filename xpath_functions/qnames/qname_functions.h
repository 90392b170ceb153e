// The QName functions: QName, local-name-from-QName, prefix-from-QName,
// namespace-uri-from-QName and node-name. A QName made by QName() or resolve-QName is one
// typed item that carries its lexical form and its namespace URI (typed_item.h).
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

// A one-item sequence holding the QName item of a lexical QName and its namespace URI ("" for
// none); NULL without memory.
Result* qname_result(std::string_view lexical, std::string_view uri) noexcept;

// The QName item of a lexical QName in the namespace `uri`, or, with `uri` NULL, in the one its
// prefix is bound to in the evaluation when this is called (the caller's namespace set, the
// query prolog, the built-in prefixes); without a prefix, the default element namespace. NULL
// with FORG0001 for text that is no QName, FONS0004 for an unbound prefix, or the message when
// memory runs out.
Result* qname_from_lexical(XpathContext* ctx, std::string_view lexical, const char* uri) noexcept;

} // namespace morvane::xpath

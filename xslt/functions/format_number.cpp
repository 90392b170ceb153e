// format-number() under the stylesheet's decimal formats: the declared format is found by its
// name and handed to the engine's number formatter as its symbol record.
#include <cstring>

#include "xpath/eval/sets.h"
#include "xpath/values/convert.h"
#include "xpath_functions/exslt/exslt.h"
#include "xpath_functions/format_number/format_number.h"
#include "xslt/functions/functions.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

// Finds the decimal format a format-number() call names and formats the number with its symbols.
// decimal_format_find walks the stylesheet's linked list of declared formats, matching by the name
// as written or by namespace and local part. fn_format_number reads the number, picture and
// optional name, falls back to the unnamed default when the name matches nothing, then overlays
// the declared symbols onto the engine's defaults before formatting.
const DecimalFormat* decimal_format_find(const Stylesheet* s, std::string_view name,
                                         const MorvaneXpathNsSet* namespaces) noexcept {
    if (!s || !s->decimal_formats) return nullptr;
    if (name.empty()) return s->decimal_formats; // the unnamed default comes first
    std::string_view uri;
    std::string_view local = name;
    // An unbound prefix leaves uri empty, so such a name can match only through the exact qname
    // test below.
    if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
        local = name.substr(colon + 1);
        const char* bound = xpath::ns_set_lookup(namespaces, name.substr(0, colon));
        if (bound) uri = bound;
    }
    for (const DecimalFormat* f = s->decimal_formats; f; f = f->next) {
        if (f->qname && name == f->qname) return f;
        // Only declarations with a non-empty namespace match this way: "a:fmt" finds a format
        // declared as "b:fmt" when both prefixes are bound to one URI.
        if (f->local_name && local == f->local_name && f->namespace_uri && *f->namespace_uri &&
            uri == f->namespace_uri)
            return f;
    }
    return nullptr;
}

Result* fn_format_number(XpathContext* ctx, XpathAstNode* const* args, uint64_t n) noexcept {
    XsltRun* run = call_run(ctx);
    double number = 0;
    if (!xpath::exslt_arg_number(ctx, args, n, 0, &number)) {
        ctx->message[0] = '\0'; // a failed argument reads as 0
        number = 0;
    }
    xpath::TextGuard picture(function_arg_string(ctx, args, n, 1));
    // With two arguments the name is "", which selects the unnamed default.
    xpath::TextGuard name(n > 2 ? function_arg_string(ctx, args, n, 2) : heap_strdup(""));
    if (!picture.p || !name.p) return xpath::xpath_fail(ctx, "Out of memory in format-number()");

    xpath::DecimalFormat symbols = xpath::kDefaultDecimalFormat;
    const Stylesheet* s = run ? run->stylesheet : nullptr;
    const DecimalFormat* declared = decimal_format_find(s, name.p, ctx->namespaces);
    // An undeclared name falls back to the default format instead of failing the call.
    if (!declared) declared = decimal_format_find(s, "", ctx->namespaces);
    if (declared) {
        if (declared->decimal_separator) symbols.decimal_separator = declared->decimal_separator;
        if (declared->grouping_separator) symbols.grouping_separator = declared->grouping_separator;
        // Unlike the other symbols, these two always take a value, so an unset declaration field
        // yields "NaN" or "Infinity" rather than the engine default.
        symbols.nan_text = declared->nan ? declared->nan : "NaN";
        symbols.infinity_text = declared->infinity ? declared->infinity : "Infinity";
        if (declared->zero_digit) symbols.zero_digit = declared->zero_digit;
        if (declared->minus_sign) symbols.minus_sign = declared->minus_sign;
    }
    char* text = xpath::format_number(number, picture.p, &symbols);
    if (!text) return xpath::xpath_fail(ctx, "Out of memory in format-number()");
    Result* r = xpath::xpath_result_string_owned(text);
    return r ? r : xpath::xpath_fail(ctx, "Out of memory in format-number()");
}

} // namespace morvane::xslt

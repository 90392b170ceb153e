// The static rules of XSLT elements that the compiler checks before compiling one: which XSLT
// elements exist, where each may stand (at the top level or in a body), which attributes each
// takes and which it needs. Forwards-compatible elements (a version above 3.0 in scope) pass.
#include "xslt/compile/checks.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/dom/attributes.h"
#include "core/dom/namespaces.h"
#include "core/dom/navigation.h"
#include "core/dom/node.h"
#include "xslt/compile/instruction.h"

namespace morvane::xslt {

namespace {

bool check_children(StylesheetCompileContext* ctx, MorvaneElement* e,
                    std::string_view local) noexcept;

// check_xslt_element refuses body and inside elements at the top level, and top and root elements
// anywhere below it; both passes either test.
enum class Place : uint8_t {
    top,    // a declaration: only a child of xsl:stylesheet
    body,   // an instruction: in a sequence constructor
    both,   // xsl:variable and xsl:param
    inside, // only as the child of particular elements (xsl:when, xsl:sort, ...)
    root,   // xsl:stylesheet, xsl:transform, xsl:package
};

// One XSLT element: its attributes, "*" before a name marking the required ones, space-separated.
struct ElementRule {
    const char* name;
    Place place;
    // The same format is parsed by listed and by the required-attribute loop in
    // check_xslt_element.
    const char* attributes;
};

// These names are accepted in addition to an element's own list, only on xsl:output and
// xsl:result-document, and none of them is required.
constexpr const char kSerialization[] =
    "method allow-duplicate-names build-tree byte-order-mark cdata-section-elements "
    "doctype-public doctype-system encoding escape-uri-attributes html-version "
    "include-content-type indent item-separator json-node-output-method media-type "
    "normalization-form omit-xml-declaration parameter-document standalone suppress-indentation "
    "undeclare-prefixes use-character-maps";

// XSLT 3.0, section by section; the serialization attributes of xsl:output and
// xsl:result-document are added where they are looked up.
constexpr ElementRule kRules[] = {
    {"accept", Place::inside, "*component *names *visibility"},
    {"accumulator", Place::top, "*name *initial-value as streamable"},
    {"accumulator-rule", Place::inside, "*match phase select"},
    {"analyze-string", Place::body, "*select *regex flags"},
    {"apply-imports", Place::body, ""},
    {"apply-templates", Place::body, "select mode"},
    {"assert", Place::body, "*test select error-code"},
    {"attribute", Place::body, "*name namespace select separator type validation"},
    {"attribute-set", Place::top, "*name use-attribute-sets visibility streamable"},
    {"break", Place::body, "select"},
    {"call-template", Place::body, "*name"},
    {"catch", Place::inside, "errors select"},
    {"character-map", Place::top, "*name use-character-maps"},
    {"choose", Place::body, ""},
    {"comment", Place::body, "select"},
    {"context-item", Place::inside, "as use"},
    {"copy", Place::body,
     "select copy-namespaces inherit-namespaces use-attribute-sets type "
     "validation"},
    {"copy-of", Place::body, "*select copy-accumulators copy-namespaces type validation"},
    {"decimal-format", Place::top,
     "name decimal-separator grouping-separator infinity "
     "minus-sign exponent-separator NaN percent per-mille "
     "zero-digit digit pattern-separator"},
    {"document", Place::body, "validation type"},
    {"element", Place::body,
     "*name namespace inherit-namespaces use-attribute-sets type "
     "validation"},
    {"evaluate", Place::body,
     "*xpath as base-uri with-params context-item namespace-context "
     "schema-aware"},
    {"expose", Place::top, "*component *names *visibility"},
    {"fallback", Place::body, ""},
    {"for-each", Place::body, "*select"},
    {"for-each-group", Place::body,
     "*select group-by group-adjacent group-starting-with "
     "group-ending-with composite collation"},
    {"fork", Place::body, ""},
    {"function", Place::top,
     "*name as visibility streamability override-extension-function "
     "override new-each-time cache"},
    {"global-context-item", Place::top, "as use"},
    {"if", Place::body, "*test"},
    {"import", Place::top, "*href"},
    {"import-schema", Place::top, "namespace schema-location"},
    {"include", Place::top, "*href"},
    {"iterate", Place::body, "*select"},
    {"key", Place::top, "*name *match use composite collation"},
    {"map", Place::body, ""},
    {"map-entry", Place::body, "*key select"},
    {"matching-substring", Place::inside, ""},
    {"merge", Place::body, ""},
    {"merge-action", Place::inside, ""},
    {"merge-key", Place::inside, "select lang order collation case-order data-type"},
    {"merge-source", Place::inside,
     "name for-each-item for-each-source *select streamable "
     "use-accumulators sort-before-merge validation type"},
    {"message", Place::body, "select terminate error-code"},
    {"mode", Place::top,
     "name streamable use-accumulators on-no-match on-multiple-match "
     "warning-on-no-match warning-on-multiple-match typed visibility"},
    {"namespace", Place::body, "*name select"},
    {"namespace-alias", Place::top, "*stylesheet-prefix *result-prefix"},
    {"next-iteration", Place::body, ""},
    {"next-match", Place::body, ""},
    {"non-matching-substring", Place::inside, ""},
    {"number", Place::body,
     "value select level count from format lang letter-value ordinal "
     "start-at grouping-separator grouping-size"},
    {"on-completion", Place::inside, "select"},
    {"on-empty", Place::body, "select"},
    {"on-non-empty", Place::body, "select"},
    {"otherwise", Place::inside, ""},
    {"output", Place::top, "name version"},
    {"output-character", Place::inside, "*character *string"},
    {"override", Place::inside, ""},
    {"package", Place::root,
     "id name package-version version input-type-annotations "
     "declared-modes"},
    {"param", Place::both, "*name select as required tunnel static"},
    {"perform-sort", Place::body, "select"},
    {"preserve-space", Place::top, "*elements"},
    {"processing-instruction", Place::body, "*name select"},
    {"result-document", Place::body, "format href validation type output-version"},
    {"sequence", Place::body, "select"},
    {"sort", Place::inside, "select lang order collation stable case-order data-type"},
    {"source-document", Place::body, "*href streamable use-accumulators validation type"},
    {"strip-space", Place::top, "*elements"},
    {"stylesheet", Place::root, "id version input-type-annotations"},
    {"template", Place::top, "match name priority mode as visibility"},
    {"text", Place::body, "disable-output-escaping"},
    {"transform", Place::root, "id version input-type-annotations"},
    {"try", Place::body, "select rollback-output"},
    {"use-package", Place::top, "*name package-version"},
    {"value-of", Place::body, "select separator disable-output-escaping"},
    {"variable", Place::both, "*name select as static visibility"},
    {"when", Place::inside, "*test"},
    {"where-populated", Place::body, ""},
    {"with-param", Place::inside, "*name select as tunnel"},
};

// Attributes every XSLT element may carry.
constexpr const char kStandard[] = "default-collation default-mode default-validation "
                                   "exclude-result-prefixes expand-text "
                                   "extension-element-prefixes use-when version "
                                   "xpath-default-namespace";

// A linear search over kRules that compares the local name exactly; NULL means the element is not
// in the table.
const ElementRule* find_rule(std::string_view local) noexcept {
    for (const ElementRule& r : kRules)
        if (local == r.name) return &r;
    return nullptr;
}

// Whether the name is one of the space-separated words (a leading '*' ignored).
bool listed(const char* words, std::string_view name) noexcept {
    // Each pass skips spaces and one '*', then takes the word up to the next space; for example,
    // listed("*select *regex flags", "regex") matches the second word, and trailing spaces end the
    // loop with p at the terminator.
    for (const char* p = words; *p;) {
        while (*p == ' ') ++p;
        if (*p == '*') ++p;
        const char* start = p;
        while (*p && *p != ' ') ++p;
        if (p > start && name == std::string_view(start, static_cast<std::size_t>(p - start)))
            return true;
    }
    return false;
}

bool is_xslt(const MorvaneElement* e) noexcept {
    // The namespace lookup takes a non-const element, hence the cast; an element with no namespace
    // is not XSLT.
    const char* uri = element_namespace_uri(const_cast<MorvaneElement*>(e));
    return uri && std::strcmp(uri, kXsltNamespace) == 0;
}

// The children XSLT allows in the elements whose content is a fixed list: xsl:choose (xsl:when
// then at most one xsl:otherwise), xsl:call-template (xsl:with-param) and xsl:apply-templates
// (xsl:with-param and xsl:sort); xsl:fallback in each, white space text between them.
bool check_children(StylesheetCompileContext* ctx, MorvaneElement* e,
                    std::string_view local) noexcept {
    const bool choose = local == "choose";
    // Only these three elements have their children checked here, and every other element passes.
    if (!choose && local != "call-template" && local != "apply-templates") return true;
    bool when_seen = false, otherwise_seen = false;
    for (MorvaneNode* n = e->first_child; n; n = n->next) {
        if (n->kind == NodeKind::text) {
            const std::string_view t = text_node_bytes(n);
            // Whitespace-only text is allowed between children; any other text is refused, even in
            // forwards-compatible mode.
            if (t.find_first_not_of(" \t\r\n") == std::string_view::npos) continue;
            compile_fail(ctx, e, "XTSE0010: xsl:%.*s holds text where only elements may stand",
                         static_cast<int>(local.size()), local.data());
            return false;
        }
        MorvaneElement* c = as_element(n);
        // Nodes that are neither text nor elements are skipped without a check.
        if (!c) continue;
        const std::string_view name(c->name, c->name_length);
        const bool in_xslt = is_xslt(c);
        // xsl:fallback is allowed in all three, and the branches below decide the rest.
        bool allowed = in_xslt && name == "fallback";
        if (choose && in_xslt && name == "when") {
            // The two flags enforce order in xsl:choose: in when, when, otherwise every child
            // passes, but a when after otherwise, a second otherwise, or an otherwise before any
            // when is refused.
            allowed = !otherwise_seen;
            when_seen = true;
        } else if (choose && in_xslt && name == "otherwise") {
            allowed = when_seen && !otherwise_seen;
            otherwise_seen = true;
        } else if (!choose && in_xslt) {
            // xsl:call-template takes only with-param besides fallback, and xsl:apply-templates
            // also takes sort.
            allowed =
                allowed || name == "with-param" || (local == "apply-templates" && name == "sort");
        }
        // A refused child is excused only when its own effective version is above 3.0, so a
        // foreign element in these three passes only then.
        if (!allowed && !forwards_compatible(c)) {
            compile_fail(ctx, c, "XTSE0010: %s%.*s may not stand here in xsl:%.*s",
                         in_xslt ? "xsl:" : "", static_cast<int>(name.size()), name.data(),
                         static_cast<int>(local.size()), local.data());
            return false;
        }
    }
    // An xsl:choose whose children were all allowed still needs at least one xsl:when.
    if (choose && !when_seen) {
        compile_fail(ctx, e, "XTSE0010: xsl:choose has no xsl:when");
        return false;
    }
    return true;
}

} // namespace

double effective_version(const MorvaneElement* e) noexcept {
    // The nearest ancestor-or-self that carries a non-empty version decides: on an XSLT element
    // the plain version attribute, and on any other element the one in the XSLT namespace.
    for (const MorvaneElement* at = e; at; at = at->parent) {
        const char* v = nullptr;
        if (is_xslt(at)) {
            v = attribute_value(const_cast<MorvaneElement*>(at), "version");
        } else if (MorvaneAttribute* a = element_find_attribute_ns(at, kXsltNamespace, "version")) {
            v = attribute_read_value(a);
        }
        // strtod reads the leading number, so "3.0" gives 3.0 and "4.0" makes the element forwards
        // compatible, while text with no number gives 0.0.
        if (v && *v) return std::strtod(v, nullptr);
    }
    // No version anywhere in the ancestry counts as 1.0.
    return 1.0;
}

bool forwards_compatible(const MorvaneElement* e) noexcept {
    // The test is strictly above 3.0, so an element at exactly 3.0 is checked in full.
    return effective_version(e) > 3.0;
}

bool check_xslt_element(StylesheetCompileContext* ctx, MorvaneElement* e, bool top_level) noexcept {
    // Literal result elements and other non-XSLT elements are not checked here.
    if (!is_xslt(e)) return true;
    const std::string_view local(e->name, e->name_length);
    const ElementRule* rule = find_rule(local);
    const bool fwd = forwards_compatible(e);
    if (!rule) {
        // Above version 3.0, an unknown XSLT element passes before any place or attribute test.
        if (fwd) return true;
        compile_fail(ctx, e, "XTSE0010: xsl:%.*s: unknown XSLT element",
                     static_cast<int>(local.size()), local.data());
        return false;
    }
    // Elements of Place::both and Place::root pass this top-level test, and a forwards-compatible
    // element is exempt from it.
    if (top_level && (rule->place == Place::body || rule->place == Place::inside) && !fwd) {
        compile_fail(ctx, e, "XTSE0010: xsl:%.*s may not stand at the top level of a stylesheet",
                     static_cast<int>(local.size()), local.data());
        return false;
    }
    // Unlike the top-level test, this one is not relaxed for forwards-compatible elements.
    if (!top_level && (rule->place == Place::top || rule->place == Place::root)) {
        // xsl:include and xsl:import have codes of their own for this
        const char* code = local == "include"  ? "XTSE0170"
                           : local == "import" ? "XTSE0190"
                                               : "XTSE0010";
        compile_fail(ctx, e,
                     "%s: xsl:%.*s is a declaration: it stands only at the top level of "
                     "a stylesheet",
                     code, static_cast<int>(local.size()), local.data());
        return false;
    }
    const bool serialization = local == "output" || local == "result-document";
    for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
        const std::string_view name(a->name);
        // Namespace declarations and attributes with a prefix are never checked against the lists.
        if (is_xmlns_attribute_name(name) || name == "xmlns") continue;
        if (attribute_prefix(a)) continue; // attributes in other namespaces are allowed
        std::string_view plain = name;
        // A leading underscore marks a shadow attribute, which is checked under its plain name, so
        // _select is taken as select; a lone underscore is left as it is.
        if (plain.size() > 1 && plain[0] == '_') plain.remove_prefix(1); // a shadow attribute
        if (listed(rule->attributes, plain) || listed(kStandard, plain) ||
            (serialization && listed(kSerialization, plain)))
            continue;
        // Above version 3.0, unknown attributes are ignored instead of refused.
        if (fwd) continue;
        compile_fail(ctx, e, "XTSE0090: xsl:%.*s: the attribute '%s' is not allowed here",
                     static_cast<int>(local.size()), local.data(), a->name);
        return false;
    }
    // This pass parses the rule's list again and acts only on words marked '*'; it also runs in
    // forwards-compatible mode.
    for (const char* p = rule->attributes; *p;) {
        while (*p == ' ') ++p;
        const bool required = *p == '*';
        if (required) ++p;
        const char* start = p;
        while (*p && *p != ' ') ++p;
        if (!required) continue;
        // The buffer holds the shadow form: for the word test, name is "_test" and name + 1 is
        // "test", so xsl:if with either test or _test satisfies the rule.
        char name[48] = "_";
        const auto length = static_cast<std::size_t>(p - start);
        // A word too long for the buffer together with its underscore and terminator is skipped,
        // not checked.
        if (length + 2 > sizeof name) continue;
        std::memcpy(name + 1, start, length);
        name[length + 1] = 0;
        if (attribute_value(e, name + 1) || attribute_value(e, name)) continue;
        compile_fail(ctx, e, "XTSE0010: xsl:%.*s needs the attribute '%s'",
                     static_cast<int>(local.size()), local.data(), name + 1);
        return false;
    }
    // xsl:template has no required attribute in its rule, but it must have match or name, in plain
    // or shadow form.
    if (local == "template" && !attribute_value(e, "match") && !attribute_value(e, "name") &&
        !attribute_value(e, "_match") && !attribute_value(e, "_name")) {
        compile_fail(ctx, e, "XTSE0500: xsl:template has neither a match nor a name");
        return false;
    }
    // The children are checked only after the element itself has passed.
    return check_children(ctx, e, local);
}

} // namespace morvane::xslt

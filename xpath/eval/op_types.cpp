// Type expressions: instance of, castable as, cast as and treat as, on the engine's light
// typing (result types, the type names of numbers and strings, the letters of typed items).
// Type names are compared as texts; no schema is consulted.
#include <cmath>
#include <cstring>
#include <string_view>

#include "xpath/eval/axes.h"
#include "xpath/eval/sequences.h"
#include "xpath/syntax/parser.h"
#include "xpath/values/atomic_types.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"

namespace morvane::xpath {

namespace {

using std::string_view;

// Every allocation failure in the type operators reports this message.
Result* oom(XpathContext* ctx) noexcept {
    return xpath_fail(ctx, "Out of memory evaluating a type expression");
}

// The target type: the operator's text without its occurrence indicator, at most 79 bytes.
struct TargetType {
    // Holds up to 79 bytes plus the terminator; longer texts are cut at 79.
    char name[80];
    char occurrence; // 0, '?', '*' or '+'
    // The view stops at the first NUL in name.
    string_view view() const noexcept { return name; }
};

TargetType target_of_text(string_view s) noexcept {
    // Only one trailing indicator is taken off: "xs:integer+" gives name "xs:integer" and
    // occurrence '+', while "xs:integer" gives occurrence 0.
    TargetType t{{0}, 0};
    if (!s.empty() && (s.back() == '?' || s.back() == '*' || s.back() == '+')) {
        t.occurrence = s.back();
        s.remove_suffix(1);
    }
    if (s.size() > 79) s = s.substr(0, 79);
    std::memcpy(t.name, s.data(), s.size());
    t.name[s.size()] = '\0';
    return t;
}

TargetType target_of(const XpathAstNode* node) noexcept {
    // A node without text gives an empty target name.
    return target_of_text(node->string ? node->string : "");
}

bool is_string_like(string_view t) noexcept {
    // Names must match exactly, except that every name starting "xs:date" counts, dateTime
    // included.
    return t == "xs:string" || t == "xs:anyURI" || t.starts_with("xs:date") || t == "xs:time" ||
           t == "xs:duration";
}

bool is_kind_test(string_view t) noexcept {
    // The four tests that take arguments are recognised by prefix; the others must match exactly.
    return t == "item()" || t == "node()" || t == "text()" || t == "comment()" ||
           t == "empty-sequence()" || t.starts_with("element(") ||
           t.starts_with("attribute(") || t.starts_with("processing-instruction(") ||
           t.starts_with("document-node(");
}

// "head(ARGS)" -> ARGS; an empty view when the text is not of that form.
string_view arguments_of(string_view t, string_view head) noexcept {
    // "element(a,xs:untyped)" with head "element(" gives "a,xs:untyped"; "element()" gives an
    // empty view, just as text not of the form does, and callers read empty arguments as no
    // constraint.
    if (!t.starts_with(head) || !t.ends_with(")")) return {};
    return t.substr(head.size(), t.size() - head.size() - 1);
}

// A node's name against the name of element(N) or attribute(N) ("*" and nothing match every
// name), read as a name test reads it: a prefix by the namespace bound to it.
bool node_name_is(XpathContext* ctx, const void* it, string_view name, bool attribute) noexcept {
    // An empty name or "*" accepts any node.
    if (name.empty() || name == "*") return true;
    const std::size_t colon = name.find(':');
    if (attribute) {
        const auto* a = static_cast<const AttributePseudoNode*>(it);
        const string_view have(a->name ? a->name : "");
        // An unprefixed test compares the attribute's whole name text, so a prefixed attribute
        // does not match it.
        if (colon == string_view::npos) return have == name;
        const char* uri = xpath_resolve_prefix(ctx, name.substr(0, colon));
        // A prefix bound to no namespace falls back to comparing the name texts literally.
        if (!uri) return have == name;
        const std::size_t own_colon = have.find(':');
        // With a resolved prefix, the namespace URI and the local part must both be equal; the
        // attribute's own prefix does not matter.
        const string_view local = own_colon == string_view::npos ? have : have.substr(own_colon + 1);
        return a->namespace_uri && std::strcmp(a->namespace_uri, uri) == 0 &&
               local == name.substr(colon + 1);
    }
    // Element names of kSequenceTypeMax bytes or more never match.
    char text[kSequenceTypeMax];
    if (name.size() >= sizeof text) return false;
    std::memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
    // A temporary name-test node on the stack is run through the same test that path steps use, so
    // element names match by the step rules.
    XpathAstNode test{};
    test.kind = AstKind::name_test;
    test.string = text;
    if (colon != string_view::npos) {
        // The colon is overwritten with a terminator so one buffer holds prefix and local part as
        // two strings.
        text[colon] = '\0';
        test.prefix = text;
        test.local = text + colon + 1;
    }
    return xpath_node_test(ctx, it, &test);
}

// element(N, T) and attribute(N, T): without a schema every element is annotated xs:untyped
// and every attribute xs:untypedAtomic, so only those names and their ancestors match.
bool annotation_fits(string_view type, bool attribute) noexcept {
    // A trailing '?' is dropped first, so "xs:untyped?" acts as "xs:untyped".
    if (type.ends_with("?")) type.remove_suffix(1);
    // No type, or xs:anyType, fits every node.
    if (type.empty() || type == "xs:anyType") return true;
    // element(a, xs:string) therefore matches no element, and attribute(a, xs:string) no
    // attribute.
    return attribute ? type == "xs:untypedAtomic" || type == "xs:anySimpleType" ||
                           type == "xs:anyAtomicType"
                     : type == "xs:untyped";
}

// A node against the arguments of element( ) or attribute( ): "N", "N,T" or nothing.
bool node_test_fits(XpathContext* ctx, const void* it, string_view args, bool attribute) noexcept {
    // Split at the first comma: with none the whole text is the name and the type is empty; the
    // type is checked before the name.
    const std::size_t comma = args.find(',');
    const string_view name = args.substr(0, comma);
    const string_view type = comma == string_view::npos ? string_view() : args.substr(comma + 1);
    return annotation_fits(type, attribute) && node_name_is(ctx, it, name, attribute);
}

// A document node against document-node(element(ARGS)): its children are one element that ARGS
// names, besides comments and processing instructions.
bool document_element_is(XpathContext* ctx, const void* it, string_view t) noexcept {
    const string_view inner = arguments_of(t, "document-node(");
    const string_view args = arguments_of(inner, "element(");
    // Only element() or element(ARGS) is accepted inside; element() leaves args empty, which fits
    // any element.
    if (inner != "element()" && args.empty()) return false;
    const MorvaneNode* only = nullptr;
    const MorvaneDocument* doc = node_doc(static_cast<const MorvaneNode*>(it));
    // Walks the top-level nodes of the node's document along next, starting at first_top, or at
    // root when there is no first_top.
    for (const MorvaneNode* n = doc->first_top ? doc->first_top : doc->root; n; n = n->next) {
        if (n->kind == NodeKind::comment || n->kind == NodeKind::pi) continue;
        // A second element, or any kind other than element, comment or PI, fails.
        if (n->kind != NodeKind::element || only) return false;
        only = n;
    }
    return only && node_test_fits(ctx, only, args, false);
}

bool is_duration_name(string_view t) noexcept {
    return t == "xs:yearMonthDuration" || t == "xs:dayTimeDuration";
}

bool is_integer_name(string_view t) noexcept {
    // Thirteen names; xs:decimal, xs:float and xs:double are not among them.
    static constexpr string_view kNames[] = {"xs:integer",
                                             "xs:int",
                                             "xs:long",
                                             "xs:short",
                                             "xs:byte",
                                             "xs:nonNegativeInteger",
                                             "xs:nonPositiveInteger",
                                             "xs:positiveInteger",
                                             "xs:negativeInteger",
                                             "xs:unsignedLong",
                                             "xs:unsignedInt",
                                             "xs:unsignedShort",
                                             "xs:unsignedByte"};
    for (string_view n : kNames)
        if (t == n) return true;
    return false;
}

// The four number type names that must agree exactly (an integer is also a decimal).
bool is_primitive_number_name(string_view t) noexcept {
    // Compared exactly, so derived integer names are not among these.
    return t == "xs:integer" || t == "xs:decimal" || t == "xs:float" || t == "xs:double";
}

// The typed text of an item; empty for a string item, which is an xs:string whatever its bytes.
string_view item_text(const void* it) noexcept {
    return item_typed_text(static_cast<const ItemNode*>(it));
}

bool is_numeric_item(string_view t) noexcept {
    // 'N', 'O' and 'D' items are always numeric; an 'F' item is numeric only when it is neither a
    // function item nor a function reference.
    const char l = typed_letter(t);
    if (l == 'N' || l == 'O' || l == 'D') return true;
    return l == 'F' && !is_function_item(t) && !is_function_reference(t);
}

bool whole_number(double v) noexcept {
    // Only finite integral values pass: 3.0 does, 3.5, infinities and NaN do not.
    return !std::isnan(v) && !std::isinf(v) && v == std::floor(v);
}

// Durations given as typed text: the payload's kind decides between the two names.
bool duration_text_is(string_view type, const char* text) noexcept {
    double v = 0;
    // A payload that parses as a year-month duration counts as that kind only, even if it would
    // also parse as day-time.
    if (type == "xs:yearMonthDuration") return year_month_duration_parse(text, &v);
    return !year_month_duration_parse(text, &v) && day_time_duration_parse(text, &v);
}

bool item_is_instance(XpathContext* ctx, const void* it, string_view t) noexcept {
    const NodeKind k = item_kind(it);
    // item() accepts atomic items as well as nodes.
    if (t == "item()") return true;
    if (t == "node()")
        return k != NodeKind::item && (static_cast<int>(k) <= 7 || k == NodeKind::document);
    if (t == "document-node()") return k == NodeKind::document;
    if (t.starts_with("document-node("))
        return k == NodeKind::document && document_element_is(ctx, it, t);
    if (t.starts_with("element("))
        return k == NodeKind::element && node_test_fits(ctx, it, arguments_of(t, "element("), false);
    if (t.starts_with("attribute("))
        return k == NodeKind::attribute &&
               node_test_fits(ctx, it, arguments_of(t, "attribute("), true);
    // text() also matches CDATA nodes.
    if (t == "text()") return k == NodeKind::text || k == NodeKind::cdata;
    if (t == "comment()") return k == NodeKind::comment;
    if (t.starts_with("processing-instruction(")) {
        if (k != NodeKind::pi) return false;
        const string_view target = arguments_of(t, "processing-instruction(");
        const char* have = static_cast<const PiNode*>(it)->target;
        // Without a target every PI matches; with one, the node's target must equal it.
        return target.empty() || (have && target == have);
    }
    if (t == "empty-sequence()") return false; // no item is one
    // From here on only atomic items can match; every node fails every atomic type.
    if (k != NodeKind::item) return false; // a node is no atomic value
    const string_view text = item_text(it);
    const char letter = typed_letter(text);
    // Every atomic item qualifies except maps, arrays and functions.
    if (t == "xs:anyAtomicType") return !is_function_like_item(it); // maps, arrays, functions
    if (t == "xs:untypedAtomic") return letter == 'U';
    if (t == "xs:boolean") return letter == 'B';
    if (t == "xs:QName") return letter == kQNameLetter;
    // The letter is not compared with the name, only kept from being numeric, boolean or untyped.
    if (is_string_like(t)) return !is_numeric_item(text) && letter != 'B' && letter != 'U';
    if (is_duration_name(t)) {
        // Durations need letter 'd'; the payload after the two prefix bytes is copied to get a
        // terminator, then parsed to tell the two kinds apart.
        if (letter != 'd') return false;
        String payload(text.substr(2), HeapAllocator<char>());
        return duration_text_is(t, payload.c_str());
    }
    if (!is_numeric_item(text)) return false;
    // a float, decimal or double item is that type (a decimal also its supertype's); N stands
    // for integers and bare numbers alike
    const char* have = letter == 'F' ? "xs:float" : letter == 'D' ? "xs:decimal"
                       : letter == 'O' ? "xs:double" : nullptr;
    // An item of fixed type fails every integer name and every other primitive name: 'F' against
    // xs:double, 'D' against xs:integer or xs:float all fail.
    if (have && (is_integer_name(t) || (is_primitive_number_name(t) && t != have))) return false;
    // Any other numeric target accepts, so an 'N' item matches xs:double, xs:float and xs:decimal.
    if (!is_integer_name(t)) return true;
    // For an integer name only wholeness of the payload is checked: an 'N' item with payload 5
    // fits, one with 2.5 does not.
    return whole_number(xpath_parse_number(text.substr(2)));
}

bool is_untyped_string(const Result* r) noexcept {
    // Strings whose type name is xs:untypedAtomic; strings without a type name are not untyped.
    return r->type == ResultType::string && r->type_name &&
           string_view(r->type_name) == "xs:untypedAtomic";
}

bool value_is_instance(const Result* r, string_view t) noexcept {
    // Only item() among kind tests accepts an atomic value; node() and empty-sequence() do not.
    if (is_kind_test(t)) return t == "item()";
    // Booleans, numbers and strings all count.
    if (t == "xs:anyAtomicType") return true; // booleans, numbers and strings are all atomic
    if (t == "xs:untypedAtomic") return is_untyped_string(r);
    // Any string result that is not untyped matches every string-like name.
    if (is_string_like(t)) return r->type == ResultType::string && !is_untyped_string(r);
    if (t == "xs:boolean") return r->type == ResultType::boolean;
    // A duration needs its exact type name on a string result.
    if (is_duration_name(t))
        return r->type == ResultType::string && r->type_name && t == r->type_name;
    if (r->type != ResultType::number) return false;
    // When both names are primitive they must agree, except that an xs:integer counts as
    // xs:decimal; an xs:float number against xs:double fails. A number with no type name skips
    // this check.
    if (r->type_name && is_primitive_number_name(r->type_name) && is_primitive_number_name(t)) {
        const string_view have(r->type_name);
        if (have != t && !(t == "xs:decimal" && have == "xs:integer")) return false;
    }
    // Integer names need the exact flag or a whole value, so 4.0 without the flag still passes
    // xs:int.
    if (is_integer_name(t)) return r->exact_integer_flag || whole_number(r->number);
    return true;
}

bool instance_of(XpathContext* ctx, const Result* r, const TargetType& target) noexcept {
    const string_view t = target.view();
    // An atomic result is one value, which fits all four occurrence indicators, so the indicator
    // is not consulted there.
    if (r->type != ResultType::nodeset) return value_is_instance(r, t);
    const uint64_t n = r->nodes ? r->nodes->count : 0;
    // empty-sequence() is decided by count alone, before the indicator.
    if (t == "empty-sequence()") return n == 0;
    // With 0 items, '?' and '*' pass while none and '+' fail; 2 items need '*' or '+'.
    switch (target.occurrence) {
    case 0:
        if (n != 1) return false;
        break;
    case '?':
        if (n > 1) return false;
        break;
    case '+':
        if (n < 1) return false;
        break;
    default:
        break;
    }
    // Every item must pass; an empty set that got past the count checks is true with no item
    // tested.
    for (uint64_t i = 0; i < n; ++i)
        if (!item_is_instance(ctx, r->nodes->items[i], t)) return false;
    return true;
}

// ---- castable and cast --------------------------------------------------------------------

bool is_numeric_target(string_view t) noexcept {
    // Numeric targets are these names plus every name starting "xs:unsigned" or containing
    // "Integer".
    return t == "xs:integer" || t == "xs:double" || t == "xs:decimal" || t == "xs:float" ||
           t == "xs:long" || t == "xs:int" || t == "xs:short" || t == "xs:byte" ||
           t.starts_with("xs:unsigned") || t.find("Integer") != string_view::npos;
}

bool truncates(string_view t) noexcept {
    // The numeric targets other than xs:double, xs:float and xs:decimal.
    return t == "xs:integer" || t.find("Integer") != string_view::npos || t == "xs:long" ||
           t == "xs:int" || t == "xs:short" || t == "xs:byte" || t.starts_with("xs:unsigned");
}

bool integer_digits(string_view s) noexcept {
    // One optional leading minus, then at least one digit and nothing else: "-12" passes, "+5",
    // "-" and "1.0" fail.
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool qname_part(string_view s) noexcept {
    // Only ASCII letters, digits, '_', '-' and '.'; an empty part passes.
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The text a value casts from to a date, time or dateTime type: white space trimmed; a dateTime
// gives its date or its time with the timezone, a date becomes midnight of that day. `out`
// holds the text when it is made.
string_view temporal_cast_text(const Result* r, string_view t, string_view text,
                               char (&out)[96]) noexcept {
    // Spaces, tabs, newlines and carriage returns are trimmed at both ends.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                             text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                             text.back() == '\r'))
        text.remove_suffix(1);
    const string_view from = r->type_name ? r->type_name : "";
    const std::size_t tee = text.find('T');
    // A dateTime cast to date or time splits at 'T'; the timezone is searched only after the 'T',
    // so the date's hyphens are never read as a sign.
    if (from == "xs:dateTime" && tee != string_view::npos && (t == "xs:date" || t == "xs:time")) {
        // the timezone follows the seconds: Z, or a sign after the time's own digits
        string_view time = text.substr(tee + 1);
        std::size_t zone = time.find_first_of("Z+-");
        if (zone == string_view::npos) zone = time.size();
        const string_view date_part = text.substr(0, tee);
        // The date keeps the date part and the time keeps its digits; both get the timezone
        // appended after them.
        const string_view keep = t == "xs:date" ? date_part : time.substr(0, zone);
        const string_view tz = time.substr(zone);
        // When the made text would not fit the buffer, the trimmed text is returned as it is.
        if (keep.size() + tz.size() >= sizeof out) return text;
        std::memcpy(out, keep.data(), keep.size());
        std::memcpy(out + keep.size(), tz.data(), tz.size());
        return string_view(out, keep.size() + tz.size());
    }
    // The timezone of a date is a 'Z' or '+' after the first character, or a '-' within the last
    // six characters of a text longer than 10 and past index 7. A 10-character date with "-05:00"
    // (16 characters) splits at index 10 into date, "T00:00:00", "-05:00".
    if (from == "xs:date" && t == "xs:dateTime") {
        std::string_view date = text, tz;
        const std::size_t zone = text.find_first_of("Z+", 1);
        const std::size_t minus =
            text.size() > 10 ? text.find('-', text.size() - 6) : string_view::npos;
        if (zone != string_view::npos) {
            date = text.substr(0, zone);
            tz = text.substr(zone);
        } else if (minus != string_view::npos && minus > 7) {
            date = text.substr(0, minus);
            tz = text.substr(minus);
        }
        constexpr string_view kMidnight = "T00:00:00";
        if (date.size() + kMidnight.size() + tz.size() >= sizeof out) return text;
        char* at = out;
        for (string_view part : {date, kMidnight, tz}) {
            std::memcpy(at, part.data(), part.size());
            at += part.size();
        }
        return string_view(out, static_cast<std::size_t>(at - out));
    }
    // Any other pair of types only trims.
    return text;
}

bool castable(const Result* r, string_view t, const char* text) noexcept {
    const string_view s(text);
    if (is_numeric_target(t)) {
        // Numeric targets need non-empty text passing the numeric lexical check.
        if (s.empty() || !numeric_lexical_check(text)) return false;
        // A string operand cast to an integer-family type must also be plain digits, so "12" is
        // castable as xs:int and "12.0" is not; numbers and nodes get the lexical check only.
        if (t != "xs:double" && t != "xs:float" && t != "xs:decimal" &&
            r->type == ResultType::string)
            return integer_digits(s);
        return true;
    }
    // The four spellings are compared exactly.
    if (t == "xs:boolean") return s == "true" || s == "false" || s == "1" || s == "0";
    if (t == "xs:QName") {
        // Exactly one colon, not the first character, with both parts from qname_part's
        // characters: "a:b" passes, "ab" and "a:b:c" fail.
        const std::size_t colon = s.find(':');
        if (colon == string_view::npos || colon == 0 || s.find(':', colon + 1) != string_view::npos)
            return false;
        return qname_part(s.substr(0, colon)) && qname_part(s.substr(colon + 1));
    }
    char made[96];
    // Other targets go to xs_value_check on the rewritten temporal text: 1 and 0 decide, and a
    // negative result leaves the answer true.
    if (const int checked = xs_value_check(t, temporal_cast_text(r, t, s, made)); checked >= 0)
        return checked == 1;
    return true;
}

bool is_string_derived(string_view t) noexcept {
    // Names derived from string, plus the two duration names.
    return t == "xs:normalizedString" || t == "xs:token" || t == "xs:language" ||
           t == "xs:NMTOKEN" || t == "xs:Name" || t == "xs:NCName" || t == "xs:ID" ||
           t == "xs:IDREF" || t == "xs:ENTITY" || is_duration_name(t);
}

Result* cast(XpathContext* ctx, const Result* r, const TargetType& target) noexcept {
    const string_view t = target.view();
    // A node-set result with no set or no items is empty.
    const bool empty = r->type == ResultType::nodeset && (!r->nodes || r->nodes->count == 0);
    // An empty operand with '?' casts to the empty sequence; without '?' the cast goes on with the
    // empty value's text.
    if (empty && target.occurrence == '?') {
        Result* e = xpath_result_nodeset(sequence_new(0));
        return e ? e : oom(ctx);
    }
    TextGuard text;
    text.p = xpath_result_to_string(r);
    // A failed conversion to text counts as out of memory.
    if (!text.p) return oom(ctx);
    Result* out = nullptr;
    if (t == "xs:string" || t == "xs:anyURI") {
        // The result takes ownership of the text; clearing text.p stops the guard from freeing it.
        out = xpath_result_string_owned(text.p);
        text.p = nullptr;
    } else if (t == "xs:untypedAtomic") {
        // Numeric text is rewritten in the xsd number form, formatted as a float when the source
        // is typed xs:float; other text is kept, and the result is tagged xs:untypedAtomic.
        if (numeric_lexical_check(text.p)) {
            const bool is_float = r->type_name && std::strcmp(r->type_name, "xs:float") == 0;
            char* number = xpath_number_to_xsd_string(xpath_result_to_number(r), is_float);
            if (!number) return oom(ctx);
            heap_free(text.p);
            text.p = number;
        }
        out = xpath_result_string_owned(text.p);
        text.p = nullptr;
        if (out) out->type_name = xs_type_name_intern("xs:untypedAtomic");
    } else if (xs_type_letter(t) || is_string_derived(t)) {
        char made[96];
        const string_view value = temporal_cast_text(r, t, text.view(), made);
        if (xs_value_check(t, value) == 0) {
            std::strncpy(ctx->error_code, "FORG0001", sizeof ctx->error_code);
            return xpath_fail(ctx, "Cannot cast '%.120s' to %s", text.p, target.name);
        }
        out = xpath_result_string_copy(value);
        if (out) out->type_name = xs_type_name_intern(t);
    } else if (t == "xs:boolean") {
        // Only "true" and "1" give true; any other text gives false without an error.
        out =
            xpath_result_boolean(std::strcmp(text.p, "true") == 0 || std::strcmp(text.p, "1") == 0);
    } else {
        // numbers: text that is no number fails, whether it came as a string or from nodes
        if (r->type != ResultType::number && r->type != ResultType::boolean &&
            !numeric_lexical_check(text.p)) {
            std::strncpy(ctx->error_code, "FORG0001", sizeof ctx->error_code);
            return xpath_fail(ctx, "Cannot cast '%.120s' to %s", text.p, target.name);
        }
        // Every remaining target is cast as a number; number and boolean operands skipped the
        // lexical check above.
        double v = xpath_result_to_number(r);
        // The integer family truncates toward zero: 2.7 gives 2 and -2.7 gives -2.
        if (truncates(t)) v = std::trunc(v);
        // Rounds through float, so 0.1 becomes the nearest float value, about 0.100000001490116,
        // and the result is tagged xs:float.
        if (t == "xs:float") v = static_cast<double>(static_cast<float>(v));
        out = xpath_result_number(v);
        if (out && t == "xs:float") out->type_name = xs_type_name_intern("xs:float");
        // Decimals keep the text from xpath_double_to_xsd_string, which number_item_of then uses
        // as the item's payload; failing to make it counts as out of memory.
        if (out && t == "xs:decimal") {
            out->type_name = xs_type_name_intern("xs:decimal");
            out->cached_text = xpath_double_to_xsd_string(v);
            if (!out->cached_text) {
                xpath_result_free(out);
                out = nullptr;
            }
        }
    }
    return out ? out : oom(ctx);
}

} // namespace

bool xpath_value_matches_type(XpathContext* ctx, const Result* value,
                              std::string_view type) noexcept {
    // A null value never matches; the type text is parsed as an operator's text, so a trailing
    // indicator such as in "xs:integer*" applies.
    return value && instance_of(ctx, value, target_of_text(type));
}

Result* eval_type_op(XpathContext* ctx, const XpathAstNode* node) noexcept {
    if (node->count < 1) return xpath_fail(ctx, "A type expression needs an operand");
    Result* r = xpath_eval_node(ctx, node->children[0]);
    if (!r) return nullptr;
    const Op op = ast_op(node);
    // treat as returns the operand unchanged, with no type check.
    if (op == Op::treat) return r;
    // For the other operators the guard owns the operand and frees it on return, so cast must
    // build a new result.
    ResultGuard operand;
    operand.r = r;
    const TargetType target = target_of(node);
    if (op == Op::cast) return cast(ctx, r, target);
    bool answer;
    if (op == Op::instance_of) {
        answer = instance_of(ctx, r, target);
    } else {
        TextGuard text;
        text.p = xpath_result_to_string(r);
        if (!text.p) return oom(ctx);
        // castable works on the operand's text; a failed conversion counts as out of memory.
        answer = castable(r, target.view(), text.p);
    }
    Result* b = xpath_result_boolean(answer);
    return b ? b : oom(ctx);
}

} // namespace morvane::xpath

// Numbers to text, text to numbers, string-values, and the duration texts.
#include "xpath/values/convert.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/dom/document.h"
#include "core/dom/navigation.h"
#include "core/output/output_buffer.h"
#include "core/output/serializer.h"
#include "core/runtime/heap.h"
#include "xpath/values/typed_item.h"

namespace morvane::xpath {

namespace {

// Returned for every text that reads as no number, and for empty input.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Copies s to out and NUL-terminates it, returning the length without the NUL, so out needs room
// for s.size() + 1 bytes.
std::size_t put(char* out, std::string_view s) noexcept {
    std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return s.size();
}

// Drops zeros at the end of the digits after a point, and the point when none is left.
std::size_t strip_fraction(char* b, std::size_t n) noexcept {
    // Without a point the trailing zeros are integer digits and must stay, so "100" is kept; with
    // one, "2.500" becomes "2.5" and "3.000" becomes "3".
    if (!std::memchr(b, '.', n)) return n;
    while (n && b[n - 1] == '0') --n;
    if (n && b[n - 1] == '.') --n;
    return n;
}

} // namespace

// XPath 1.0 text of a double: NaN, Infinity and -Infinity by name, zero (including -0) as "0",
// whole values as integers, large or tiny magnitudes in to_chars scientific form, and everything
// else as fixed digits with trailing zeros dropped. The callers here pass 64-byte buffers.
std::size_t number_to_text(double x, char* out) noexcept {
    if (std::isnan(x)) return put(out, "NaN");
    if (std::isinf(x)) return put(out, x > 0 ? "Infinity" : "-Infinity");
    if (x == 0) return put(out, "0");
    // Only whole values strictly inside the int32 range take the integer path, so the int64 cast
    // is exact; 42.0 prints "42", while a whole 3e9 falls through to the scientific branch.
    if (x == std::trunc(x) && x > -2147483648.0 && x < 2147483647.0) {
        auto r = std::to_chars(out, out + 63, static_cast<int64_t>(x));
        *r.ptr = '\0';
        return static_cast<std::size_t>(r.ptr - out);
    }
    const double a = std::fabs(x);
    // Fifteen significant digits with the mantissa's trailing zeros stripped and the exponent kept
    // as to_chars wrote it, e.g. 1.5e10 gives "1.5000...e+10", stripped to "1.5e+10".
    if (a > 1e9 || a < 1e-5) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
        const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
        std::size_t e = s.find('e');
        if (e == std::string_view::npos) e = s.size();
        std::size_t m = strip_fraction(buf, e);
        std::memcpy(out, buf, m);
        const std::string_view exp = s.substr(e);
        std::memcpy(out + m, exp.data(), exp.size());
        out[m + exp.size()] = '\0';
        return m + exp.size();
    }
    // t is the decimal exponent truncated toward zero, and decimals aims at about 15 significant
    // digits: 123.456 has t = 2 and gets 12 decimals; 0.05 has t = -1 and gets 16, the extra 1
    // making up for the truncation of values below 1.
    const int t = static_cast<int>(std::log10(a)); // truncated toward zero
    int decimals = 14 - t + (t <= 0 ? 1 : 0);
    if (decimals < 0) decimals = 0;
    char buf[128];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    std::size_t n = strip_fraction(buf, static_cast<std::size_t>(r.ptr - buf));
    // strip_fraction turns a negative value rounded to "-0.000..." into "-0", which must print as
    // "0".
    if (n == 2 && buf[0] == '-' && buf[1] == '0') n = put(buf, "0"); // a rounded -0.000...
    std::memcpy(out, buf, n);
    out[n] = '\0';
    return n;
}

// XSD text of a double: INF and -INF, a signed zero kept as "-0", whole values under 1e18 in
// magnitude as integers, and otherwise the shortest digits that read back, in fixed form or with
// an 'E' exponent. With is_float the value is first rounded to single precision, so the digits are
// those of the float.
std::size_t number_to_xsd_text(double x, bool is_float, char* out) noexcept {
    if (is_float) x = static_cast<double>(static_cast<float>(x));
    if (std::isnan(x)) return put(out, "NaN");
    if (std::isinf(x)) return put(out, x > 0 ? "INF" : "-INF");
    if (x == 0) return put(out, std::signbit(x) ? "-0" : "0");
    if (x == std::trunc(x) && x > -1e18 && x < 1e18) {
        auto r = std::to_chars(out, out + 63, static_cast<int64_t>(x));
        *r.ptr = '\0';
        return static_cast<std::size_t>(r.ptr - out);
    }
    // shortest digits that read back as the value
    char sci[64];
    // Shortest scientific output gives the fewest digits that round-trip; the float overload is
    // used for floats so 0.1f prints as 0.1 rather than the longer digits of its double.
    auto r = is_float ? std::to_chars(sci, sci + sizeof sci, static_cast<float>(x),
                                      std::chars_format::scientific)
                      : std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
    const std::string_view s(sci, static_cast<std::size_t>(r.ptr - sci));
    std::size_t epos = s.find('e');
    // Keeps the index arithmetic below inside the text should no exponent be found.
    if (epos == std::string_view::npos || epos + 1 >= s.size()) epos = s.size() - 1;
    int exponent = 0;
    // The '+' is skipped because std::from_chars does not accept a leading plus sign.
    std::from_chars(s.data() + epos + 1 + (s[epos + 1] == '+' ? 1 : 0), s.data() + s.size(),
                    exponent);
    const std::size_t point = s.find('.');
    // p counts the mantissa digits after the point (1 when there is no point); decimals = p -
    // exponent shows every shortest digit in fixed form: "1.25e-03" gives 2 - (-3) = 5 decimals,
    // "0.00125"; "1.235e+02" gives 1, "123.5".
    const int p = point == std::string_view::npos ? 1 : static_cast<int>(epos - point - 1);
    const double a = std::fabs(x);
    // Outside [1e-18, 1e18] the mantissa is stripped and joined to 'E' and the exponent without
    // its '+', so 2.5e20 gives "2.5E20" and 1e-20 gives "1E-20".
    if (a > 1e18 || a < 1e-18) {
        std::size_t m = strip_fraction(sci, epos);
        std::memcpy(out, sci, m);
        out[m++] = 'E';
        std::string_view exp = s.substr(epos + 1);
        if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
        std::memcpy(out + m, exp.data(), exp.size());
        out[m + exp.size()] = '\0';
        return m + exp.size();
    }
    int decimals = p - exponent;
    // The cap keeps the fixed text inside buf.
    if (decimals > 40) decimals = 40;
    if (decimals < 0) decimals = 0;
    char buf[128];
    auto f = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    const std::size_t n = strip_fraction(buf, static_cast<std::size_t>(f.ptr - buf));
    std::memcpy(out, buf, n);
    out[n] = '\0';
    return n;
}

// Formats into a stack buffer, then returns a heap_strdup copy for the caller to release.
char* xpath_number_to_string(double x) noexcept {
    char buf[64];
    const std::size_t n = number_to_text(x, buf);
    return heap_strdup(std::string_view(buf, n));
}

char* xpath_number_to_xsd_string(double x, bool is_float) noexcept {
    char buf[64];
    const std::size_t n = number_to_xsd_text(x, is_float, buf);
    return heap_strdup(std::string_view(buf, n));
}

namespace {

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

// Reads one XPath number: optional trimming of ASCII white space, the exact words INF, +INF, -INF
// and NaN, then a sign and a std::from_chars general reading that must take the whole rest.
double xpath_parse_number(std::string_view s, bool trim) noexcept {
    if (trim) {
        while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
        while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    }
    if (s.empty()) return kNaN;
    if (s == "INF" || s == "+INF") return std::numeric_limits<double>::infinity();
    if (s == "-INF") return -std::numeric_limits<double>::infinity();
    if (s == "NaN") return kNaN;
    std::string_view body = s;
    bool negative = false;
    // The sign is taken by hand since from_chars rejects '+'; a lone "-" leaves body empty and
    // gives NaN.
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // digits, point and exponent only: no hexadecimal, "inf" or "nan" words
    if (body.empty() || !(body[0] == '.' || (body[0] >= '0' && body[0] <= '9'))) return kNaN;
    double v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v,
                             std::chars_format::general);
    // Any text left over, as in "12abc" or "1e", gives NaN.
    if (r.ptr != body.data() + body.size()) return kNaN;
    // With an 'e' or 'E' followed by '-' the out-of-range value becomes 0, otherwise infinity:
    // "1e400" reads as infinity, "1e-400" as 0.
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves v alone: overflow is infinite, underflow zero
        bool big = false;
        const std::size_t e = body.find_first_of("eE");
        big = e == std::string_view::npos || body[e + 1] != '-';
        v = big ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc()) {
        return kNaN;
    }
    return negative ? -v : v;
}

// The payload of an item text: after the marker and letter for value types, "true"/"false" for
// booleans from the third byte, the part after the first \x01 for 'A' (empty when there is none),
// and the whole text for function items, function references and unknown letters.
std::string_view item_text_value(std::string_view t) noexcept {
    if (t.empty() || t[0] != kTypedMarker) return t;
    // A lone marker has no letter to switch on and is returned whole.
    if (t.size() < 2) return t;
    switch (t[1]) {
    case 'B': return t.size() > 2 && t[2] == 't' ? "true" : "false";
    case 'A': {
        const std::size_t p = t.find('\x01');
        return p == std::string_view::npos ? std::string_view() : t.substr(p + 1);
    }
    case 'F':
        if (is_function_item(t) || is_function_reference(t)) return t;
        return t.substr(2);
    case kQNameLetter: return qname_item_lexical(t);
    case 'D': case 'N': case 'O': case 'E': case 'T': case 't': case 'Y': case 'J':
    case 'K': case 'Q': case 'H': case 'X': case 'W': case 'd': case 'U':
    case kMarkupLetter:
    case kStringLetter:
        return t.substr(2);
    default: return t; // node references, maps and unknown letters: the whole text
    }
}

// String-value of any item pointer as a new heap string; NULL or a pointer that is no item gives
// "". Attribute and namespace pseudo-nodes are cast from the item pointer itself, and a typed item
// gives its payload, so a true boolean item gives "true".
char* xpath_node_string_value(const void* item) noexcept {
    if (!item || !is_item_pointer(item)) return heap_strdup("");
    const auto* n = static_cast<const MorvaneNode*>(item);
    switch (n->kind) {
    case NodeKind::element:
    case NodeKind::document:
    case NodeKind::entity_ref: {
        // every text descendant, in document order (a reference: its entity's text)
        return node_text_heap_copy(n);
    }
    case NodeKind::text: return heap_strdup(text_node_bytes(n));
    case NodeKind::comment:
    case NodeKind::cdata: {
        const auto* l = static_cast<const TextLeafNode*>(n);
        return heap_strdup(l->text ? std::string_view(l->text, l->length) : std::string_view());
    }
    case NodeKind::pi: {
        const auto* p = static_cast<const PiNode*>(n);
        return heap_strdup(p->data ? p->data : "");
    }
    case NodeKind::attribute: {
        const auto* a = static_cast<const AttributePseudoNode*>(item);
        return heap_strdup(a->value ? a->value : "");
    }
    case NodeKind::namespace_: {
        const auto* s = static_cast<const NamespacePseudoNode*>(item);
        return heap_strdup(s->uri ? s->uri : "");
    }
    case NodeKind::item: {
        const auto* it = static_cast<const ItemNode*>(item);
        if (!it->text) return heap_strdup("");
        const std::string_view t(it->text, it->length);
        // a string item is its bytes; only a typed item's text is read for its value
        return heap_strdup(it->form == ItemForm::typed ? item_text_value(t) : t);
    }
    default: return heap_strdup("");
    }
}

// Effective boolean value: a number is true unless 0 or NaN, a string unless empty, a node set
// unless empty. A lone typed item decides by its value (boolean by its 't', numbers by being
// nonzero and not NaN), a lone letterless item in a sequence by being non-empty text, and every
// other non-empty set is true.
int xpath_result_to_boolean(const Result* r) noexcept {
    if (!r) return 0;
    switch (r->type) {
    case ResultType::boolean: return r->boolean ? 1 : 0;
    case ResultType::number: return r->number != 0 && !std::isnan(r->number) ? 1 : 0;
    case ResultType::string: return r->string && r->string[0] ? 1 : 0;
    case ResultType::nodeset: {
        const NodeSet* s = r->nodes;
        if (!s || s->count == 0) return 0;
        if (s->count == 1 && is_item_pointer(s->items[0]) &&
            item_kind(s->items[0]) == NodeKind::item) {
            const auto* it = static_cast<const ItemNode*>(s->items[0]);
            const std::string_view t = it->text ? std::string_view(it->text, it->length)
                                                : std::string_view();
            const char letter = item_letter(it);
            if (letter == 'B') return t.size() > 2 && t[2] == 't' ? 1 : 0;
            // An 'F' text that is a function item or reference is no number and falls through to
            // true.
            if (letter == 'D' || letter == 'N' || letter == 'O' ||
                (letter == 'F' && !is_function_item(t) && !is_function_reference(t))) {
                const double v = xpath_parse_number(t.substr(2));
                return v == 0 || std::isnan(v) ? 0 : 1;
            }
            if (!letter && s->sequence) return t.empty() ? 0 : 1;
        }
        return 1;
    }
    default: return 0;
    }
}

// Number value: a node set reads its first item's string-value, freeing the temporary copy after
// the parse; an empty set gives NaN.
double xpath_result_to_number(const Result* r) noexcept {
    if (!r) return kNaN;
    switch (r->type) {
    case ResultType::boolean: return r->boolean ? 1.0 : 0.0;
    case ResultType::number: return r->number;
    case ResultType::string: return r->string ? xpath_parse_number(r->string) : kNaN;
    case ResultType::nodeset: {
        if (!r->nodes || r->nodes->count == 0) return kNaN;
        char* s = xpath_node_string_value(r->nodes->items[0]);
        if (!s) return kNaN;
        const double v = xpath_parse_number(s);
        heap_free(s);
        return v;
    }
    default: return kNaN;
    }
}

char* xpath_result_to_string(const Result* r) noexcept {
    if (!r) return heap_strdup("");
    switch (r->type) {
    case ResultType::boolean: return heap_strdup(r->boolean ? "true" : "false");
    case ResultType::number: {
        // Exact integers print from their integer field, so large values keep every digit a double
        // would lose.
        if (r->exact_integer_flag) {
            char buf[24];
            auto e = std::to_chars(buf, buf + sizeof buf, r->exact_integer);
            return heap_strdup(std::string_view(buf, static_cast<std::size_t>(e.ptr - buf)));
        }
        // a decimal prints its own digits, not those of the nearest double
        if (r->cached_text && r->type_name && std::strcmp(r->type_name, "xs:decimal") == 0)
            return heap_strdup(r->cached_text);
        return xpath_number_to_string(r->number);
    }
    case ResultType::string: return heap_strdup(r->string ? r->string : "");
    case ResultType::nodeset:
        if (!r->nodes || r->nodes->count == 0) return heap_strdup("");
        return xpath_node_string_value(r->nodes->items[0]);
    default: return heap_strdup("");
    }
}

// With xsd_numbers, non-integer numbers take the XSD forms ("INF", "-0", 'E' exponents) instead of
// the XPath 1.0 ones; a decimal keeps its cached text, and a float is rounded to single precision
// before printing.
char* xpath_result_text(const Result* r, bool xsd_numbers) noexcept {
    if (!xsd_numbers || !r || r->type != ResultType::number || r->exact_integer_flag)
        return xpath_result_to_string(r);
    const bool decimal = r->type_name && std::strcmp(r->type_name, "xs:decimal") == 0;
    if (decimal && r->cached_text) return heap_strdup(r->cached_text);
    const bool is_float = r->type_name && std::strcmp(r->type_name, "xs:float") == 0;
    return xpath_number_to_xsd_string(r->number, is_float);
}

// NULL stays NULL instead of becoming an empty string.
char* xpath_string_dup(const char* text) noexcept {
    return text ? heap_strdup(text) : nullptr;
}

// An element is serialized as markup into a temporary output buffer; any other item gives its
// string-value. Running out of memory gives NULL, and the buffer is freed on both paths.
char* xpath_node_to_xml_text(const void* node) noexcept {
    if (!node || !is_item_pointer(node) || item_kind(node) != NodeKind::element)
        return xpath_node_string_value(node);
    OutputBuffer* b = output_buffer_new(0);
    if (!b) return nullptr;
    serializer_write_subtree(
        const_cast<MorvaneElement*>(static_cast<const MorvaneElement*>(node)), b, 1);
    char* out = b->out_of_memory || !b->text
                    ? nullptr
                    : heap_strdup(std::string_view(b->text, b->length));
    output_buffer_free(b);
    return out;
}

// ---- Durations -------------------------------------------------------------------------------

namespace {

// One number at *p (sign, digits, point, exponent) as the duration readers take it.
bool read_number(const char*& p, double* v) noexcept {
    // Reads from *p up to the NUL; on success p moves to the designator that follows the number,
    // and on failure it stays put. The first character after the sign must be a digit or point, so
    // words such as "inf" are refused.
    const char* end = p + std::strlen(p);
    const char* s = p;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    if (!(*s == '.' || (*s >= '0' && *s <= '9'))) return false;
    double x = 0;
    auto r = std::from_chars(s, end, x, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr == s) return false;
    *v = negative ? -x : x;
    p = r.ptr;
    return true;
}

} // namespace

// Months of a duration text: years times 12 plus months, with a leading '-' negating, so "-P1Y6M"
// gives -18. A day part and every time part must be zero, at least one Y or M part is needed, and
// a bare "P" fails.
bool year_month_duration_parse(const char* text, double* months) noexcept {
    if (!text) return false;
    const char* p = text;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    if (*p != 'P' || !p[1]) return false;
    ++p;
    double years = 0, m = 0;
    bool any = false;
    while (*p && *p != 'T') {
        double v;
        if (!read_number(p, &v)) return false;
        switch (*p) {
        case 'Y': years = v; any = true; break;
        case 'M': m = v; any = true; break;
        case 'D': if (v != 0) return false; break;
        default: return false;
        }
        ++p;
    }
    if (*p == 'T') {
        ++p;
        while (*p) {
            double v;
            // Each time part must be a number followed by some character, and must be zero.
            if (!read_number(p, &v) || !*p || v != 0) return false;
            ++p;
        }
    }
    if (!any) return false;
    const double total = years * 12 + m;
    *months = negative ? -total : total;
    return true;
}

// Seconds of a day-time duration: D only before 'T', H, M and S only after it, at least one part.
// "P1DT2H30M" gives 86400 + 7200 + 1800 = 95400.
bool day_time_duration_parse(const char* text, double* seconds) noexcept {
    if (!text) return false;
    const char* p = text;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    if (*p != 'P' || !p[1]) return false;
    ++p;
    double d = 0, h = 0, mi = 0, s = 0;
    bool time = false, any = false;
    while (*p) {
        if (*p == 'T') {
            time = true;
            ++p;
            continue;
        }
        double v;
        if (!read_number(p, &v)) return false;
        const char c = *p;
        if (c == 'D' && !time) d = v;
        else if (time && c == 'H') h = v;
        else if (time && c == 'M') mi = v;
        else if (time && c == 'S') s = v;
        else return false;
        any = true;
        ++p;
    }
    if (!any) return false;
    const double total = h * 3600 + d * 86400 + mi * 60 + s;
    *seconds = negative ? -total : total;
    return true;
}

std::size_t day_time_duration_format(double seconds, char out[64]) noexcept {
    // The 8e22 bound keeps the day count within long long after division by 86400; NaN and
    // infinities print as zero.
    if (std::isnan(seconds) || std::isinf(seconds) || std::fabs(seconds) > 8e22) seconds = 0;
    // signbit keeps the sign of -0, which prints "-PT0S".
    const char* sign = std::signbit(seconds) ? "-" : "";
    double m = std::fabs(seconds);
    if (m == 0) return static_cast<std::size_t>(std::snprintf(out, 64, "%sPT0S", sign));
    // Splits off whole days, hours and minutes, leaving seconds: 95400.5 gives 1 day, 2 hours, 30
    // minutes and 0.5 seconds, "P1DT2H30M0.5S".
    const auto days = static_cast<long long>(m / 86400);
    m -= static_cast<double>(days) * 86400;
    const auto hours = static_cast<long long>(m / 3600);
    m -= static_cast<double>(hours) * 3600;
    const auto minutes = static_cast<long long>(m / 60);
    m -= static_cast<double>(minutes) * 60;
    const auto whole = static_cast<long long>(m);
    char secs[48];
    const double fraction = m - static_cast<double>(whole);
    char frac[32];
    // to_chars, not printf: the C locale's decimal comma would hide the fraction
    auto written = std::to_chars(frac, frac + sizeof frac - 1, fraction, std::chars_format::fixed, 9);
    *written.ptr = '\0';
    // Nine fixed decimals with trailing zeros dropped down to one digit; a remaining lone "0"
    // means no fraction is printed.
    const char* digits = std::strchr(frac, '.');
    std::size_t nd = 0;
    if (digits) {
        ++digits;
        nd = std::strlen(digits);
        while (nd > 1 && digits[nd - 1] == '0') --nd;
    }
    if (!digits || (nd == 1 && digits[0] == '0'))
        std::snprintf(secs, sizeof secs, "%lldS", whole);
    else
        std::snprintf(secs, sizeof secs, "%lld.%.*sS", whole, static_cast<int>(nd), digits);
    char time[96];
    int n = 0;
    time[0] = '\0';
    if (hours) n += std::snprintf(time + n, sizeof time - static_cast<std::size_t>(n), "%lldH", hours);
    if (minutes)
        n += std::snprintf(time + n, sizeof time - static_cast<std::size_t>(n), "%lldM", minutes);
    // A zero seconds part is left out, so a whole number of days prints as "P1D" and an empty time
    // part as "PT0S".
    if (std::strcmp(secs, "0S") != 0)
        n += std::snprintf(time + n, sizeof time - static_cast<std::size_t>(n), "%s", secs);
    int len;
    if (days && n == 0)
        len = std::snprintf(out, 64, "%sP%lldD", sign, days);
    else if (days)
        len = std::snprintf(out, 64, "%sP%lldDT%s", sign, days, time);
    else
        len = std::snprintf(out, 64, "%sPT%s", sign, n ? time : "0S");
    // snprintf reports the length it wanted; the result is clamped to what fits in the 64-byte
    // out.
    return len < 0 ? 0 : (len > 63 ? 63 : static_cast<std::size_t>(len));
}

// Whole years and remaining months, both truncated toward zero, so fractional months are dropped
// and 0.5 prints "P0M", with no sign for zero; -18 prints "-P1Y6M". Returns the length snprintf
// reports, which can exceed size - 1 when out is too small.
std::size_t duration_format_months(double months, char* out, std::size_t size) noexcept {
    const double a = std::fabs(months);
    const auto years = static_cast<long long>(std::trunc(a / 12));
    const auto rest = static_cast<long long>(std::trunc(a - static_cast<double>(years) * 12));
    const char* sign = months < 0 ? "-" : "";
    int n;
    if (a == 0 || (years == 0 && rest == 0))
        n = std::snprintf(out, size, "P0M");
    else if (years && rest)
        n = std::snprintf(out, size, "%sP%lldY%lldM", sign, years, rest);
    else if (years)
        n = std::snprintf(out, size, "%sP%lldY", sign, years);
    else
        n = std::snprintf(out, size, "%sP%lldM", sign, rest);
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

} // namespace morvane::xpath

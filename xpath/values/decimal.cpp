// Exact xs:decimal arithmetic over digit strings: schoolbook addition, subtraction and
// multiplication, and long division rounded half to even.
#include "xpath/values/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "xpath/values/convert.h"

namespace morvane::xpath {

namespace {

// Removes every leading '0'; a string of only zeros becomes empty, which is how zero is held. For
// example "007" becomes "7" and "000" becomes "".
void strip_leading_zeros(String& s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == '0') ++i;
    s.erase(0, i);
}

// Drops leading zeros, then trailing zeros after the point; zero has no sign.
void normalize(Decimal& d) {
    strip_leading_zeros(d.digits);
    // Trailing zeros go only while some stand after the point, so the zeros of a whole number
    // stay: "1500" at scale 2 (15.00) becomes "15" at scale 0.
    while (d.scale > 0 && !d.digits.empty() && d.digits.back() == '0') {
        d.digits.pop_back();
        --d.scale;
    }
    // Empty digits mean zero, so the sign is cleared here and a result such as -0.0 prints as "0".
    if (d.digits.empty()) {
        d.negative = false;
        d.scale = 0;
    }
}

// -1, 0, 1 comparing two digit strings without leading zeros.
int compare_magnitude(std::string_view a, std::string_view b) noexcept {
    // Neither string has leading zeros, so the longer one is larger. At equal length a plain
    // character comparison gives numeric order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Works from the rightmost digit with one extra output place for the final carry; "99" + "1" fills
// "100". The spare place is stripped when there is no carry. Two empty (zero) inputs give an empty
// result.
String add_magnitude(std::string_view a, std::string_view b) {
    String out;
    out.resize(std::max(a.size(), b.size()) + 1);
    int carry = 0;
    std::size_t i = a.size(), j = b.size(), k = out.size();
    while (k > 0) {
        int sum = carry;
        if (i > 0) sum += a[--i] - '0';
        if (j > 0) sum += b[--j] - '0';
        out[--k] = static_cast<char>('0' + sum % 10);
        carry = sum / 10;
    }
    strip_leading_zeros(out);
    return out;
}

// a - b for a >= b.
String sub_magnitude(std::string_view a, std::string_view b) {
    // The caller must ensure a >= b; the shorter b is read as if zero-padded on the left.
    String out(a);
    int borrow = 0;
    std::size_t i = a.size(), j = b.size();
    while (i > 0) {
        int d = out[--i] - '0' - borrow;
        if (j > 0) d -= b[--j] - '0';
        borrow = d < 0;
        // d lies in -10..9 here; adding 10 before the modulo turns a negative d into its digit,
        // with the borrow carried left. "100" - "1" gives "099", stripped to "99".
        out[i] = static_cast<char>('0' + (d + 10) % 10);
    }
    strip_leading_zeros(out);
    return out;
}

// The digits of a and b with their points at the same place: zeros appended to the one with
// fewer places.
void align(const Decimal& a, const Decimal& b, String& x, String& y, uint32_t& scale) {
    // For 1.5 ("15", scale 1) and 0.25 ("25", scale 2) this gives scale 2, x "150" and y "25",
    // which are plain integers in hundredths.
    scale = std::max(a.scale, b.scale);
    x = a.digits;
    x.append(scale - a.scale, '0');
    y = b.digits;
    y.append(scale - b.scale, '0');
    // A zero operand has empty digits and becomes a run of zeros after padding; stripping turns it
    // back into "", so compare_magnitude keeps its no-leading-zero rule.
    strip_leading_zeros(x);
    strip_leading_zeros(y);
}

// Signs are passed separately so that decimal_sub can flip b's sign. With equal signs the
// magnitudes add. Otherwise the smaller magnitude is taken from the larger, and the result carries
// the larger one's sign. Equal magnitudes give empty digits, which normalize makes an unsigned
// zero.
Decimal signed_sum(bool a_negative, std::string_view x, bool b_negative, std::string_view y,
                   uint32_t scale) {
    Decimal r;
    r.scale = scale;
    if (a_negative == b_negative) {
        r.digits = add_magnitude(x, y);
        r.negative = a_negative;
    } else if (compare_magnitude(x, y) >= 0) {
        r.digits = sub_magnitude(x, y);
        r.negative = a_negative;
    } else {
        r.digits = sub_magnitude(y, x);
        r.negative = b_negative;
    }
    normalize(r);
    return r;
}

// Integer division of digit strings: quotient and remainder (no leading zeros).
void divide_magnitude(std::string_view n, std::string_view d, String& q, String& rest) {
    // This is long division that brings down one digit of n at a time. Because rest is below d
    // before each digit is added, the inner loop subtracts d at most nine times. Callers pass a
    // non-zero d. For example "125" / "4" gives q "31" and rest "1".
    q.clear();
    rest.clear();
    for (const char c : n) {
        rest.push_back(c);
        // Without this, a rest of "0" followed by a new digit would read "05" and break
        // compare_magnitude.
        strip_leading_zeros(rest);
        char digit = '0';
        while (compare_magnitude(rest, d) >= 0) {
            rest = sub_magnitude(rest, d);
            ++digit;
        }
        q.push_back(digit);
    }
    strip_leading_zeros(q);
}

} // namespace

// Any earlier content of *out is discarded. A second '.', a sign after the start or any other byte
// fails. Text with no digits ("", "+", ".") also fails. "007.50" reads as digits "00750" at scale
// 2 and is normalized to "75" at scale 1.
bool decimal_parse(std::string_view text, Decimal* out) {
    *out = Decimal{};
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) out->negative = text[i++] == '-';
    bool any = false, point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            out->digits.push_back(c);
            if (point) ++out->scale;
            any = true;
        } else {
            return false;
        }
    }
    if (!any) return false;
    normalize(*out);
    return true;
}

String decimal_text(const Decimal& d) {
    if (d.digits.empty()) return String("0");
    String out;
    if (d.negative) out.push_back('-');
    // When every digit stands after the point, zeros fill the gap: digits "25" at scale 3 print as
    // "0.025".
    if (d.digits.size() <= d.scale) {
        out.append("0.");
        out.append(d.scale - d.digits.size(), '0');
        out.append(d.digits);
        return out;
    }
    // The point goes `scale` digits from the right: "15" at scale 1 prints as "1.5". No point is
    // written for scale 0.
    const std::size_t whole = d.digits.size() - d.scale;
    out.append(d.digits, 0, whole);
    if (d.scale) {
        out.push_back('.');
        out.append(d.digits, whole, String::npos);
    }
    return out;
}

bool decimal_is_zero(const Decimal& d) noexcept {
    return d.digits.empty();
}

int decimal_compare(const Decimal& a, const Decimal& b) noexcept {
    try {
        // The sign of a - b gives the order. If memory runs out the values are reported as equal.
        const Decimal diff = decimal_sub(a, b);
        return diff.digits.empty() ? 0 : diff.negative ? -1 : 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

Decimal decimal_add(const Decimal& a, const Decimal& b) {
    String x, y;
    uint32_t scale = 0;
    align(a, b, x, y, scale);
    return signed_sum(a.negative, x, b.negative, y, scale);
}

Decimal decimal_sub(const Decimal& a, const Decimal& b) {
    String x, y;
    uint32_t scale = 0;
    align(a, b, x, y, scale);
    return signed_sum(a.negative, x, !b.negative, y, scale);
}

Decimal decimal_mul(const Decimal& a, const Decimal& b) {
    Decimal r;
    if (a.digits.empty() || b.digits.empty()) return r;
    // Digit i of a times digit j of b lands in slot i + j + 1; slot 0 is left for the final carry.
    // An n-digit by m-digit product has at most n + m digits, so acc[0] ends below 10.
    Vector<uint32_t> acc(a.digits.size() + b.digits.size(), 0);
    for (std::size_t i = a.digits.size(); i-- > 0;)
        for (std::size_t j = b.digits.size(); j-- > 0;)
            acc[i + j + 1] += static_cast<uint32_t>((a.digits[i] - '0') * (b.digits[j] - '0'));
    // Carries move right to left, leaving each slot but the first as one digit. For 1.5 × 0.25,
    // "15" × "25" gives "0375" at scale 3, which normalizes to 0.375.
    for (std::size_t k = acc.size(); k-- > 1;) {
        acc[k - 1] += acc[k] / 10;
        acc[k] %= 10;
    }
    r.digits.reserve(acc.size());
    for (const uint32_t d : acc) r.digits.push_back(static_cast<char>('0' + d));
    r.scale = a.scale + b.scale;
    r.negative = a.negative != b.negative;
    normalize(r);
    return r;
}

Decimal decimal_idiv(const Decimal& a, const Decimal& b) {
    Decimal r;
    if (a.digits.empty() || b.digits.empty()) return r;
    String x, y, rest;
    uint32_t scale = 0;
    // After aligning, both values are integers in the same unit, so their integer quotient is the
    // truncated quotient. The remainder is dropped and r keeps scale 0. For example 7.5 idiv 2
    // divides "75" by "20" and gives 3.
    align(a, b, x, y, scale);
    divide_magnitude(x, y, r.digits, rest);
    r.negative = a.negative != b.negative; // the quotient is truncated toward zero
    normalize(r);
    return r;
}

Decimal decimal_mod(const Decimal& a, const Decimal& b) {
    Decimal r;
    if (a.digits.empty() || b.digits.empty()) return r;
    String x, y, q;
    // The remainder of the aligned integers is in the shared unit, so it keeps the aligned scale:
    // 7.5 mod 2 leaves "15" at scale 1, which is 1.5.
    align(a, b, x, y, r.scale);
    divide_magnitude(x, y, q, r.digits);
    r.negative = a.negative; // the sign follows the dividend
    normalize(r);
    return r;
}

Decimal decimal_div(const Decimal& a, const Decimal& b) {
    Decimal r;
    if (a.digits.empty() || b.digits.empty()) return r;
    // The quotient keeps at least as many places as either operand; one more place is worked out
    // below for rounding.
    const uint32_t places = std::max({kDecimalQuotientPlaces, a.scale, b.scale});
    // a / b = (A * 10^(b.scale + places + 1)) / (B * 10^a.scale), scaled by 10^(places + 1)
    String n = a.digits;
    n.append(b.scale + places + 1, '0');
    String d = b.digits;
    d.append(a.scale, '0');
    String q, rest;
    divide_magnitude(n, d, q, rest);
    // the extra place decides the rounding, half to even
    const int last = q.empty() ? 0 : q.back() - '0';
    // 1 / 3 at 18 places divides "1" followed by 19 zeros by "3". The quotient is nineteen 3s; the
    // last one is dropped and no rounding is done.
    if (!q.empty()) q.pop_back();
    const bool odd = !q.empty() && (q.back() - '0') % 2 == 1;
    // A dropped digit above 5 rounds up, which makes 2 / 3 end in ...667. A dropped 5 rounds up
    // only with a non-zero remainder (above half) or an odd kept digit (a tie goes to even).
    if (last > 5 || (last == 5 && (!rest.empty() || odd))) q = add_magnitude(q, "1");
    r.digits = q;
    r.scale = places;
    r.negative = a.negative != b.negative;
    normalize(r);
    return r;
}

bool is_decimal_result(const Result* r) noexcept {
    // The test is only on the type name text; the number field is not looked at.
    return r && r->type == ResultType::number && r->type_name &&
           std::strcmp(r->type_name, "xs:decimal") == 0;
}

bool number_result_decimal(const Result* r, Decimal* out) {
    if (!r || r->type != ResultType::number) return false;
    // The exact integer is used first, whatever the type name. 32 bytes hold any 64-bit integer
    // with its sign.
    if (r->exact_integer_flag) {
        char buf[32];
        const auto e = std::to_chars(buf, buf + sizeof buf, r->exact_integer);
        return decimal_parse(std::string_view(buf, static_cast<std::size_t>(e.ptr - buf)), out);
    }
    if (!is_decimal_result(r)) return false;
    // Kept digits win over the double, so a decimal made by decimal_result reads back exactly.
    if (r->cached_text) return decimal_parse(r->cached_text, out);
    if (std::isnan(r->number) || std::isinf(r->number)) return false;
    char buf[400];
    // Fixed notation without a precision gives the shortest digits that read back to the double.
    // 400 bytes hold the widest finite double; if they did not, the error code makes this return
    // false.
    const auto e = std::to_chars(buf, buf + sizeof buf, r->number, std::chars_format::fixed);
    if (e.ec != std::errc()) return false;
    return decimal_parse(std::string_view(buf, static_cast<std::size_t>(e.ptr - buf)), out);
}

Result* decimal_result(const Decimal& d) noexcept {
    char* text = nullptr;
    try {
        // The canonical text becomes the result's cached_text, which xpath_result_free releases; a
        // string that does not fit in memory is reported as NULL.
        text = heap_strdup(decimal_text(d));
    } catch (const std::bad_alloc&) {
        text = nullptr;
    }
    if (!text) return nullptr;
    // The number field gets the nearest double for callers that read only doubles; the exact value
    // stays in the text.
    Result* r = xpath_result_number(xpath_parse_number(text));
    if (!r) {
        heap_free(text);
        return nullptr;
    }
    // The type name is a string literal, and xpath_result_free does not release it.
    r->type_name = "xs:decimal";
    r->cached_text = text;
    return r;
}

} // namespace morvane::xpath

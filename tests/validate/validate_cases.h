// The pattern and built-in datatype tables that the validation tests share: the engine's own
// tests run them through every entry point, and the peer tests compare them with other
// validators.
#pragma once

namespace validate_cases {

// A pattern, a text (UTF-8), and whether the whole text matches.
struct MatchCase {
    const char* pattern;
    const char* text;
    int want;
};

inline constexpr MatchCase kRegexRepeatCases[] = {
    {"abc", "abc", 1},
    {"abc", "abcd", 0},
    {"abc", "xabc", 0},
    {"abc", "", 0},
    {"a{2,}", "a", 0},
    {"a{2,}", "aa", 1},
    {"a{2,}", "aaaaa", 1},
    {"a{2}", "aa", 1},
    {"a{2}", "aaa", 0},
    {"a{0,0}b", "b", 1},
    {"a{0,0}b", "ab", 0},
    {"a{1,3}", "aaa", 1},
    {"a{1,3}", "aaaa", 0},
    {"a{ 2}", "aa", 1},  // white space before a bound is accepted
    {"a{x}", "a{x}", 1}, // brace forms that are no quantifier are literal text
    {"a{x}", "a", 0},
    {"a{3,2}", "a{3,2}", 1},
    {"a{-1}", "a{-1}", 1},
    {"a{2}{3}", "aa{3}", 1},
    {"(a|ab)*c", "abc", 1}, // a loop backtracks into its alternatives
    {"(a|ab)*c", "ababac", 1},
    {"(a|ab)*c", "abbc", 0},
    {"(a|ab)c", "abc", 1},
    {"(a?){3}", "", 1}, // an empty iteration counts
    {"(a?){3}", "a", 1},
    {"(a?){3}", "aaa", 1},
    {"(a?){3}", "aaaa", 0},
    {"(a?){0,3}", "", 1},
    {"(a*)*", "aaa", 1},
    {"(a*)*", "", 1},
    {"(a*)*", "b", 0},
    {"(a*)+b", "b", 1},
    {"a|b|c", "c", 1},
    {"a|b|c", "d", 0},
    {"x(a|(b|e)y)z", "xeyz", 1},
    {"x(a|(b|e)y)z", "xaz", 1},
    {"x(a|(b|e)y)z", "xayz", 0},
    {"\\d{3}-\\d{4}", "555-1234", 1},
    {"\\d{3}-\\d{4}", "555-12345", 0},
    {"\\.", ".", 1},
    {"\\.", "x", 0},
    {"a\\", "a\\", 1}, // a trailing backslash stands for itself
    {"^a$", "^a$", 1}, // no anchors: ordinary characters
    {"\\t\\n\\r", "\t\n\r", 1},
    {"\\-\\{\\^", "-{^", 1},
};

inline constexpr MatchCase kRegexCharacterCases[] = {
    {".", "\xC3\xA9", 1}, // é
    {"..", "\xC3\xA9", 0},
    {".", "\xF0\x9F\x98\x80", 1}, // U+1F600
    {".", "\n", 1},
    {"[\xC3\xA9]", "\xC3\xA9", 1},
    {"[\xC3\xA9]", "\xC3", 0},                       // not UTF-8
    {"[\xC3\xA0-\xC3\xBC]+", "\xC3\xA9\xC3\xBC", 1}, // [à-ü]+ against "éü"
    {"[\xC3\xA0-\xC3\xBC]+", "\xC3\xBD", 0},         // ý is past ü
    {"\xC3\xA9+", "\xC3\xA9\xC3\xA9", 1},
    {"\\i\\c*",
     "\xC3\xA9"
     "a-1",
     1},
    {"\\i\\c*", "1a", 0},
    {"\\i\\c*", "a b", 0},
    {"\\I", "1", 1},
    {"\\I", "\xC3\xA9", 0},
    {"\\C", "\xE4\xB8\xAD", 0}, // 中 is a name character
    {"\\w", "\xC3\xA9", 0},     // ASCII \w
    {"\\W", "\xC3\xA9", 1},
    {"\\s", "\xC2\xA0", 0},
    {"\\D", "\xD9\xA3", 1}, // an Arabic-Indic digit is no \d
    {"[^a]", "\xE2\x82\xAC", 1},
    {"a.c",
     "a\xE2\x82\xAC"
     "c",
     1},
};

inline constexpr MatchCase kRegexClassCases[] = {
    {"[\\D]", "x", 1},
    {"[\\D]", "5", 0},
    {"[0\\D]", "0", 1},
    {"[0\\D]", "x", 1},
    {"[0\\D]", "5", 0},
    {"[a-z-[aeiou]]", "b", 1},
    {"[a-z-[aeiou]]", "a", 0},
    {"[a-z-[^aeiou]]", "a", 1}, // a negated subtrahend is negated before it is removed
    {"[a-z-[^aeiou]]", "b", 0},
    {"[\\[a-z-[aeiou]]", "[", 1},
    {"[\\[a-z-[aeiou]]", "b", 1},
    {"[\\[a-z-[aeiou]]", "a", 0},
    {"[abc-[b]]", "c", 1}, // "c-[" is a character and a subtraction, not a range
    {"[abc-[b]]", "b", 0},
    {"[a-z-[b-y-[c]]]", "c", 1},
    {"[a-z-[b-y-[c]]]", "d", 0},
    {"[^a-z-[aeiou]]", "a", 0}, // the "^" negates the group, then the vowels are removed
    {"[^a-z-[aeiou]]", "b", 0},
    {"[^a-z-[aeiou]]", "1", 1},
    {"[]]", "]", 1},
    {"[^]a]", "b", 1},
    {"[^]a]", "]", 0},
    {"[^]a]", "a", 0},
    {"[a-]", "-", 1},
    {"[!-\\-]", "+", 1}, // a single-character escape ends a range
    {"[!-\\-]", ".", 0},
    {"[z-a]b", "b", 0}, // a reversed range is empty
    {"[\\p{IsBasicLatin}]+", "abc", 1},
    {"[\\p{IsBasicLatin}]+", "\xC3\xA9", 0},
    {"[\\p{IsLatin-1Supplement}]", "\xC3\xA9", 1},
    {"[\\p{IsLatin-1Supplement}]", "a", 0},
    {"[\\p{IsLatin-1Supplement}]", "\xC4\x80", 0}, // U+0100
    {"[\\p{Cc}]", "\x7F", 1},
    {"[\\p{Cc}]", "\xC2\x85", 1}, // U+0085
    {"[\\p{Cc}]", " ", 0},
    // property escapes: categories, a group letter, blocks, negation, in and out of classes
    {"\\p{Lu}+", "ABC\xC3\x89", 1}, // U+00C9
    {"\\p{Lu}+", "ABc", 0},
    {"\\P{Lu}+", "abc", 1},
    {"\\P{Lu}+", "aBc", 0},
    {"[\\P{Lu}]+", "P{Lu}", 0},
    {"\\p{L}\\p{Nd}", "\xCE\xB1\xD9\xA3", 1}, // Greek alpha, Arabic-Indic three
    {"\\p{N}", "x", 0},
    {"\\p{IsGreek}+", "\xCE\xB1\xCE\xB2", 1},
    {"\\p{IsGreek}", "a", 0},
    {"\\p{IsBasicLatin}", "a", 1},
    {"[\\p{L}-[\\p{Lu}]]+", "ab\xC3\xA9", 1},
    {"[\\p{L}-[\\p{Lu}]]+", "aB", 0},
    {"[\\p{Zs}\\p{Pd}]", "-", 1},
    {"\\p{IsPrivateUse}", "\xF3\xB0\x80\x80", 1}, // U+F0000, a supplementary private use
    // empty patterns and branches match the empty text
    {"", "", 1},
    {"", "a", 0},
    {"a(b|)", "a", 1},
    {"a(b|)", "ab", 1},
    {"a(b|)", "abb", 0},
    {"(|a)", "", 1},
    {"(|a)", "a", 1},
    {"a|", "", 1},
    {"()", "", 1},
    {"[\\q]", "q", 1},
    {"[\\n]", "\n", 1},
    {"[\\d\\s]+", "1 2\t3", 1},
    {"[^\\d]", "5", 0},
    {"[\\W]", "\xC3\xA9", 1},
    {"[\xF0\x9F\x98\x80-\xF0\x9F\x98\x8F]", "\xF0\x9F\x98\x85", 1},
    {"[\xF0\x9F\x98\x80-\xF0\x9F\x98\x8F]", "\xF0\x9F\x98\x90", 0},
};

// A pattern that is refused, and words of the reason given.
struct RefusedCase {
    const char* pattern;
    const char* reason;
};

inline constexpr RefusedCase kRegexRefusedCases[] = {
    {"a)", "unbalanced ')' at offset 1"},
    {"a**", "nothing to repeat"},
    {"*a", "nothing to repeat at offset 0"},
    {"a{2}*", "nothing to repeat"},
    {"\\x41", "unknown escape"},
    {"[abc", "unterminated class"},
    {"[]", "unterminated class"},
    {"[a\\", "unterminated class"},
    {"[a-z-[b]x]", "a subtraction must end its class"},
    {"[\\p{IsKlingon}]", "unknown property name"},
    {"[f-\\p{Lu}]", "a range cannot end in a class escape"},
    {"[1-\\d]", "a range cannot end in a class escape"},
    {"\\p{Xx}", "unknown property name"},
    {"\\P{Cs}", "unknown property name"},
    {"\\p{IsBasicLatin", "unterminated property name"},
    {"[\\p{IsBasicLatin", "unterminated property name"},
    {"a{0,2000000000}", "repeat bound too large"},
    {"(a{1000}){1000}", "repeat bound too large"},
    {"a{100000}", "repeat bound too large"},
    {"(a", "missing ')'"},
    {"a]", "unbalanced ']'"},
    {"a\xC3", "pattern is not UTF-8 at offset 1"},
};

// A built-in type name, a text, and the check's answer.
struct Case {
    const char* type;
    const char* text;
    int want;
};

inline constexpr Case kBuiltinNumberCases[] = {
    {"xs:int", "+007", 1},
    {"xs:int", "-2147483648", 1},
    {"xs:int", "2147483647", 1},
    {"xs:int", "2147483648", 0},
    {"xs:int", " 5", 0}, // the text as given: no white space is stripped
    {"xs:int", "5 ", 0},
    {"xs:int", "", 0},
    {"xs:int", "+", 0},
    {"xs:int", "1.0", 0},
    {"xs:int", "1e3", 0},
    {"xs:long", "9223372036854775807", 1},
    {"xs:long", "9223372036854775808", 0},
    {"xs:long", "-0009223372036854775808", 1},
    {"xs:unsignedLong", "18446744073709551615", 1},
    {"xs:unsignedLong", "18446744073709551616", 0},
    {"xs:unsignedLong", "-0", 1},
    {"xs:unsignedLong", "-1", 0},
    {"xs:integer", "123456789012345678901234567890", 1},
    {"xs:integer", "-123456789012345678901234567890", 1},
    {"xs:negativeInteger", "-123456789012345678901234567890", 1},
    {"xs:positiveInteger", "0", 0},
    {"xs:positiveInteger", "000000000000000000000000000001", 1},
    {"xs:nonPositiveInteger", "-0", 1},
    {"xs:decimal", "-1.5", 1},
    {"xs:decimal", "1.", 1},
    {"xs:decimal", ".5", 1},
    {"xs:decimal", ".", 0},
    {"xs:decimal", "1e5", 0},
    {"xs:decimal", "+-1", 0},
    {"xs:double", "1e1", 1},
    {"xs:double", "-1.5E-3", 1},
    {"xs:double", ".5e+2", 1},
    {"xs:double", "INF", 1},
    {"xs:double", "-INF", 1},
    {"xs:double", "NaN", 1},
    {"xs:float", "+INF", 0},
    {"xs:float", "inf", 0},
    {"xs:float", "nan", 0},
    {"xs:float", "1e", 0},
    {"xs:float", "0x1p3", 0},
    {"xs:float", " 1", 0},
    {"xs:boolean", "true", 1},
    {"xs:boolean", "0", 1},
    {"xs:boolean", "TRUE", 0},
    {"xs:boolean", "yes", 0},
};

inline constexpr Case kBuiltinDateCases[] = {
    // the day is checked against its month; 29 February only in a leap year
    {"xs:date", "2024-02-31", 0},
    {"xs:date", "2024-04-31", 0},
    {"xs:date", "2024-02-29", 1},
    {"xs:date", "2023-02-29", 0},
    {"xs:date", "2000-02-29", 1},
    {"xs:date", "1900-02-29", 0},
    {"xs:date", "2024-01-01+14:00", 1},
    {"xs:date", "2024-01-01+14:01", 0},
    {"xs:date", "2024-01-01-15:00", 0},
    {"xs:time", "25:99:00", 0},
    {"xs:time", "24:00:00", 1},
    {"xs:time", "24:00:00.5", 0},
    {"xs:gMonth", "--13", 0},
    {"xs:gDay", "---32", 0},
    {"xs:gMonthDay", "--02-29", 1},
    {"xs:gMonthDay", "--02-30", 0},
    {"xs:date", "-0001-01-01", 1},
    {"xs:date", "2024-01-01Z", 1},
    {"xs:date", "2024-01-01+05:30", 1},
    {"xs:date", "2024-13-01", 0},
    {"xs:date", "2024-00-01", 0},
    {"xs:date", "2024-01-32", 0},
    {"xs:date", "24-01-01", 0},
    {"xs:date", "2024-01-01Zx", 0},
    {"xs:date", "2024-01-01junk", 0}, // whatever follows must be a time zone
    {"xs:date", "2024-01-01+05:30x", 0},
    {"xs:date", "2024-01-01+0530", 0},
    {"xs:gYear", "2024", 1},
    {"xs:gYear", "-2024Z", 1},
    {"xs:gYear", "2024x", 0},
    {"xs:gYear", "202", 0},
    {"xs:gYearMonth", "2024-12", 1},
    {"xs:gYearMonth", "2024-13", 0},
    {"xs:gMonthDay", "--12-25", 1},
    {"xs:gMonthDay", "--12-25Z", 1},
    {"xs:gMonthDay", "--12", 0},
    {"xs:gMonthDay", "--12-2", 0},
    {"xs:gDay", "---31", 1},
    {"xs:gDay", "---31+01:00", 1},
    {"xs:gDay", "--31", 0},
    {"xs:gMonth", "--12", 1},
    {"xs:gMonth", "--12Z", 1},
    {"xs:gMonth", "--12-", 0},
    {"xs:gMonth", "--12Zx", 0},
    {"xs:time", "12:30", 1},
    {"xs:time", "12:00:00.5", 1},
    {"xs:time", "12:00:00.5Z", 1},
    {"xs:time", "12:00:00-01:00", 1},
    {"xs:time", "12:00:00.", 0},
    {"xs:time", "1:00", 0},
    {"xs:time", "12:00:0", 0},
    {"xs:time", "12:00junk", 0},
    {"xs:dateTime", "2024-01-01T12:00:00", 1},
    {"xs:dateTime", "2024-01-01 12:00:00", 1},
    {"xs:dateTime", "-2024-01-01T12:00Z", 1},
    {"xs:dateTime", "2024-01-01", 0},
    {"xs:dateTime", "2024-01-01X12:00:00", 0},
    {"xs:duration", "P1Y2M3DT4H5M6.5S", 1},
    {"xs:duration", "-P3D", 1},
    {"xs:duration", "PT0.5S", 1},
    {"xs:duration", "P", 0},
    {"xs:duration", "PT", 0},
    {"xs:duration", "P1H", 0},
    {"xs:duration", "PT1Y", 0},
    {"xs:duration", "P1DT2HT3M", 0},
    {"xs:duration", "P1.D", 0},
    {"xs:duration", "P1", 0},
    {"xs:duration", "P24h", 0}, // units are the six capitals, in order
    {"xs:duration", "P1D1Y", 0},
    {"xs:duration", "P1Q", 0},
    {"xs:duration", "P1YT", 0},  // a T needs a time component after it
    {"xs:duration", "P1.5Y", 0}, // a fraction only on seconds
    {"xs:duration", "PT1M", 1},
    {"xs:duration", "P1M", 1},
    {"xs:duration", "+P1D", 1},
    {"xs:dayTimeDuration", "P1DT1H", 1},
    {"xs:yearMonthDuration", "P1Y1M", 1},
};

inline constexpr Case kBuiltinNameCases[] = {
    {"xs:string", "", 1},
    {"xs:normalizedString", " a\tb ", 1},
    {"xs:token", "a b", 1},
    {"xs:token", "", 1},
    {"xs:token", "a  b", 0},
    {"xs:token", "a\tb", 0},
    {"xs:token", " a", 0},
    {"xs:token", "a ", 0},
    {"xs:Name", ":a-1.b", 1},
    {"xs:Name", "1a", 0},
    {"xs:Name", "", 0},
    {"xs:NCName", "\xC3\xA9t\xC3\xA9", 1}, // bytes from 128 up are name bytes
    {"xs:NCName", "a:b", 0},
    {"xs:ID", "_x", 1},
    {"xs:IDREF", "-x", 0},
    {"xs:ENTITY", "x y", 0},
    {"xs:NMTOKEN", "-1:a", 1},
    {"xs:NMTOKEN", "a b", 0},
    {"xs:QName", "p:local", 1},
    {"xs:QName", "local", 1},
    {"xs:QName", "p:", 0},
    {"xs:QName", ":a", 0},
    {"xs:QName", "a:b:c", 0},
    {"xs:language", "en-US", 1},
    {"xs:language", "en", 1},
    {"xs:language", "x-123456789", 0},
    {"xs:language", "abcdefghi", 0},
    {"xs:language", "en-", 0},
    {"xs:language", "1en", 0},
    {"xs:anyURI", "http://example.org/a b", 1},
    {"xs:anyURI", "", 1},
    {"xs:anyURI", " http://a", 0},
    {"xs:anyURI",
     "a\x01"
     "b",
     0},
    {"xs:hexBinary", "0A1f", 1},
    {"xs:hexBinary", "", 1},
    {"xs:hexBinary", "0A1", 0},
    {"xs:hexBinary", "0G", 0},
    {"xs:base64Binary", "QQ==", 1},
    {"xs:base64Binary", "QUI=", 1},
    {"xs:base64Binary", "", 1},
    {"xs:base64Binary", "QUJD", 1},
    {"xs:base64Binary", "Q===", 0},
    {"xs:base64Binary", "=QQQ", 0},
    {"xs:base64Binary", "QQ=Q", 0},
    {"xs:base64Binary", "QUJDRA==", 1},
    {"xs:base64Binary", "QQ==QQ==", 0}, // padding only at the end
    {"xs:base64Binary", "B", 0},        // whole groups only
    {"xs:base64Binary", "QUJ", 0},
    {"xs:base64Binary", "BB==", 0}, // bits the padding would drop
    {"xs:base64Binary", "BBB=", 0},
    {"xs:base64Binary", "QUJD!", 0},
};

} // namespace validate_cases

// The comparison of pattern and built-in datatype answers with another schema validator: each
// row of validate_cases.h becomes a one-element schema and an instance; where the answers
// differ, the peer's known_differences.txt lists the row with its reason. A difference missing
// from the list fails, and so does a listed one that no longer occurs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/output/output_check.h"
#include "validate/regex/regex.h"
#include "validate/xsd/builtin.h"
#include "validate/schema_gate.h"
#include "validate_cases.h"

namespace validate_cases {

// "1" valid, "0" invalid, "refused" when the schema does not compile.
using PeerJudge = std::function<std::string(const std::string& schema, const std::string& doc)>;

// Markup-safe text for an attribute or element content; false when the text cannot be written
// as XML 1.0 at all (control bytes, bytes that are not UTF-8).
inline bool xml_escape(const std::string& s, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            uint32_t cp = 0;
            const std::size_t n = morvane::utf8_decode(
                reinterpret_cast<const unsigned char*>(s.data()) + i,
                reinterpret_cast<const unsigned char*>(s.data()) + s.size(), &cp);
            if (n == 0 || cp == 0xFFFE || cp == 0xFFFF) return false;
            out->append(s, i, n);
            i += n - 1;
        } else if (c == '&') {
            *out += "&amp;";
        } else if (c == '<') {
            *out += "&lt;";
        } else if (c == '>') {
            *out += "&gt;";
        } else if (c == '"') {
            *out += "&quot;";
        } else if (c == '\t' || c == '\n' || c == '\r') {
            *out += "&#" + std::to_string(c) + ";"; // kept as written, not normalised
        } else if (c < 0x20) {
            return false;
        } else {
            *out += static_cast<char>(c);
        }
    }
    return true;
}

// Tabs, line ends, backslashes and other control bytes as escapes, for one line of the list.
inline std::string field(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20) {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

inline const char kSchemaHead[] =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"v\"";

inline std::string pattern_schema(const std::string& escaped_pattern) {
    return std::string(kSchemaHead) +
           "><xs:simpleType><xs:restriction base=\"xs:string\"><xs:pattern value=\"" +
           escaped_pattern + "\"/></xs:restriction></xs:simpleType></xs:element></xs:schema>";
}

inline std::string type_schema(const std::string& type) {
    return std::string(kSchemaHead) + " type=\"" + type + "\"/></xs:schema>";
}

inline std::string instance(const std::string& escaped_text) {
    return "<v>" + escaped_text + "</v>";
}

// Runs every row through ours and the peer and checks the differences against the list.
inline void run_peer_gate(const std::string& known_path, const PeerJudge& peer) {
    std::map<std::string, std::string> differences; // row -> reason ("" when unlisted)
    int compared = 0;
    auto compare = [&](const char* kind, const std::string& key, const std::string& text,
                       const std::string& ours, const std::string& theirs) {
        ++compared;
        if (ours == theirs) return;
        differences[std::string(kind) + "\t" + field(key) + "\t" + field(text) + "\t" + ours +
                    "\t" + theirs] = "";
    };
    std::string p, t;
    auto match_rows = [&](const auto& rows) {
        for (const MatchCase& c : rows) {
            if (!xml_escape(c.pattern, &p) || !xml_escape(c.text, &t)) continue;
            const std::string ours =
                std::to_string(morvane::validate::regex_match(c.pattern, c.text));
            compare("pattern", c.pattern, c.text, ours, peer(pattern_schema(p), instance(t)));
        }
    };
    match_rows(kRegexRepeatCases);
    match_rows(kRegexCharacterCases);
    match_rows(kRegexClassCases);
    for (const RefusedCase& c : kRegexRefusedCases) {
        // peers that expand counted repeats run out of memory on these
        if (std::string(c.reason).find("repeat bound") != std::string::npos) continue;
        if (!xml_escape(c.pattern, &p)) continue;
        const std::string theirs = peer(pattern_schema(p), instance(""));
        compare("refused", c.pattern, "", "refused", theirs == "refused" ? "refused" : "accepted");
    }
    auto type_rows = [&](const auto& rows) {
        for (const Case& c : rows) {
            if (!xml_escape(c.text, &t)) continue;
            const int r = morvane::validate::xsd_check_builtin(c.type, c.text);
            const std::string ours = r < 0 ? "refused" : std::to_string(r);
            compare("type", c.type, c.text, ours, peer(type_schema(c.type), instance(t)));
        }
    };
    type_rows(kBuiltinNumberCases);
    type_rows(kBuiltinDateCases);
    type_rows(kBuiltinNameCases);
    EXPECT_GT(compared, 250);

    // the list: "kind TAB pattern-or-type TAB text TAB ours TAB theirs TAB reason"
    check_known_differences(differences, known_path);
    std::printf("%d rows compared, %zu differences\n", compared, differences.size());
}

} // namespace validate_cases

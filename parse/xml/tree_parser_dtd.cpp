// Strict mode: a syntax check of the DOCTYPE's internal subset (XML 1.0 section 2.8 and the
// productions of its declarations). It records the general entities it meets, in order, so
// that references are checked against declarations made before them. Declarations are checked,
// not interpreted: the DTD model builds its tables elsewhere.
#include <cstring>

#include "parse/xml/tree_parser_internal.h"
#include "core/runtime/heap.h"

namespace morvane::parse {

namespace {

// Walks the internal subset once, left to right, with s_ as the only cursor. Each declaration
// method is entered with s_ on its keyword and leaves it just past the closing '>'. Every
// complaint goes through the parser's fail, so only the first one is kept. The checker also fills
// the parser's entities table and its default_values list as it goes.
class SubsetChecker {
public:
    SubsetChecker(TreeParser& parser, std::string_view subset)
        : p_(parser), s_(subset.data()), end_(subset.data() + subset.size()) {}

    // Returns true only when every byte of the subset was consumed as white space, a
    // parameter-entity reference, a comment, a processing instruction or one of the four
    // declarations.
    bool run() {
        while (s_ < end_) {
            if (is_space(*s_)) {
                ++s_;
            } else if (*s_ == '%') {
                ++s_;
                if (name().empty() || !lit(";")) return bad("malformed parameter-entity reference");
                // A parameter entity's replacement is not read here, so it may declare general
                // entities unseen. From then on, an attribute default's reference to an unknown
                // entity is no longer rejected.
                p_.entities_may_be_undeclared = true;
            } else if (at("<!--")) {
                const char* close = find("-->", s_ + 4);
                if (!close) return bad("comment without its closing '-->'");
                // Only "--" pairs whose both bytes lie in the body count. For "<!--a--->", close
                // is found at offset 6, so no pair is inside; the next test then reports the '-'
                // at offset 5 that ends the comment.
                for (const char* c = s_ + 4; c + 1 < close; ++c)
                    if (c[0] == '-' && c[1] == '-') return bad("'--' in a comment");
                if (close > s_ + 4 && close[-1] == '-') return bad("'-' ends a comment");
                s_ = close + 3;
            } else if (at("<?")) {
                if (!pi()) return false;
            } else if (at("<!ELEMENT")) {
                if (!element_decl()) return false;
            } else if (at("<!ATTLIST")) {
                if (!attlist_decl()) return false;
            } else if (at("<!ENTITY")) {
                if (!entity_decl()) return false;
            } else if (at("<!NOTATION")) {
                if (!notation_decl()) return false;
            } else {
                return bad("markup declaration expected");
            }
        }
        return true;
    }

private:
    TreeParser& p_;
    const char* s_;
    const char* end_;

    // Reports at the current cursor and always returns false, so callers can write "return
    // bad(...)" or "x || bad(...)".
    bool bad(const char* what) { return p_.fail(s_, "internal DTD subset: %s", what); }
    bool at(const char* t) const {
        std::size_t n = std::strlen(t);
        // The length check comes first, so memcmp never reads past end_ near the subset's end.
        return static_cast<std::size_t>(end_ - s_) >= n && std::memcmp(s_, t, n) == 0;
    }
    bool lit(const char* t) {
        // A prefix match only: lit("ID") also succeeds on "IDREF", which is why attlist_decl tries
        // longer keywords first.
        if (!at(t)) return false;
        s_ += std::strlen(t);
        return true;
    }
    const char* find(const char* t, const char* from) const {
        std::string_view rest(from, static_cast<std::size_t>(end_ - from));
        std::size_t k = rest.find(t);
        return k == std::string_view::npos ? nullptr : from + k;
    }
    // Fails without consuming anything when no white space is at the cursor, which lets callers
    // use it as a test.
    bool space() { // S: required white space
        if (s_ >= end_ || !is_space(*s_)) return false;
        while (s_ < end_ && is_space(*s_)) ++s_;
        return true;
    }
    void opt_space() {
        while (s_ < end_ && is_space(*s_)) ++s_;
    }
    // Empty when no name is there, or when the bytes read are no XML name (then the parser's
    // error names it, and the caller's complaint is not recorded: the first error stands).
    std::string_view name() {
        const char* b = s_;
        // Consumes nothing when the first byte cannot start a name. Once it does start one, the
        // bytes stay consumed even if check_name then rejects them.
        if (s_ >= end_ || !is_name_start(*s_)) return {};
        while (s_ < end_ && is_name_byte(*s_)) ++s_;
        const std::size_t n = static_cast<std::size_t>(s_ - b);
        if (!p_.check_name(b, n)) return {};
        return {b, n};
    }
    bool nmtoken() {
        const char* b = s_;
        while (s_ < end_ && is_name_byte(*s_)) ++s_;
        const std::size_t n = static_cast<std::size_t>(s_ - b);
        // With token set, the first character only has to be a name character, so a token such as
        // "1a" passes here although it could not start a name.
        if (n && bad_name_char(b, n, true))
            return p_.fail(b, "'%.*s' is not an XML name token", static_cast<int>(n > 80 ? 80 : n),
                           b);
        return n > 0;
    }
    bool close_decl() {
        opt_space();
        return lit(">") || bad("'>' expected to end a declaration");
    }
    // A quoted literal; its content in *out.
    bool quoted(std::string_view* out) {
        // There is no escaping inside a literal: it ends at the first byte equal to its opening
        // quote, and that quote is skipped.
        if (s_ >= end_ || (*s_ != '"' && *s_ != '\'')) return false;
        char q = *s_++;
        const char* b = s_;
        while (s_ < end_ && *s_ != q) ++s_;
        if (s_ >= end_) return false;
        *out = {b, static_cast<std::size_t>(s_ - b)};
        ++s_;
        return true;
    }
    bool pubid_literal() {
        std::string_view v;
        const char* at_start = s_;
        if (!quoted(&v)) return bad("public identifier literal expected");
        for (char c : v) {
            if (!is_pubid_char(c)) {
                // The cursor is moved back so that the error points at the literal's opening quote
                // rather than past its end.
                s_ = at_start;
                return bad("invalid character in a public identifier");
            }
        }
        return true;
    }
    bool system_literal() {
        std::string_view v;
        return quoted(&v) || bad("system literal expected");
    }
    // ExternalID; with `public_only_ok` a PUBLIC id without system literal (notations).
    bool external_id(bool public_only_ok) {
        if (lit("SYSTEM")) {
            if (!space()) return bad("white space expected after SYSTEM");
            return system_literal();
        }
        if (lit("PUBLIC")) {
            if (!space()) return bad("white space expected after PUBLIC");
            if (!pubid_literal()) return false;
            // A public identifier may be followed by a system literal. When it is not, s_ is
            // restored to just after the public literal, so the white space before '>' is left for
            // close_decl.
            const char* before = s_;
            bool had_space = space();
            if (s_ < end_ && (*s_ == '"' || *s_ == '\'')) {
                if (!had_space) return bad("white space expected between identifiers");
                return system_literal();
            }
            s_ = before;
            return public_only_ok || bad("system literal expected");
        }
        return bad("SYSTEM or PUBLIC expected");
    }
    // References inside a literal: well formed; general entities declared before (attribute
    // defaults); no parameter-entity references (not allowed inside declarations here).
    bool references(std::string_view v, bool entity_value) {
        // Entity values reject '%' but allow '<'. Attribute defaults reject '<' and require each
        // named entity to be predefined or already declared. Character references are checked
        // against the XML Char ranges in both cases.
        for (std::size_t k = 0; k < v.size(); ++k) {
            char c = v[k];
            if (c == '%' && entity_value)
                return bad("parameter-entity reference inside a declaration");
            if (c == '<' && !entity_value) return bad("'<' in an attribute default");
            if (c != '&') continue;
            std::size_t j = k + 1;
            if (j < v.size() && v[j] == '#') {
                ++j;
                bool hex = j < v.size() && v[j] == 'x';
                if (hex) ++j;
                std::size_t digits = j;
                uint32_t value = 0;
                while (j < v.size() && v[j] != ';') {
                    char d = v[j];
                    uint32_t dv;
                    if (d >= '0' && d <= '9')
                        dv = static_cast<uint32_t>(d - '0');
                    else if (hex && d >= 'a' && d <= 'f')
                        dv = static_cast<uint32_t>(d - 'a' + 10);
                    else if (hex && d >= 'A' && d <= 'F')
                        dv = static_cast<uint32_t>(d - 'A' + 10);
                    else
                        return bad("malformed character reference");
                    // Saturates: once the value passes 0x10FFFF it stops growing, so long digit
                    // runs cannot wrap around. For "&#99999999;", the value is 9999999 after seven
                    // digits and stays there, so it is rejected as a non-character.
                    value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + dv;
                    ++j;
                }
                // Catches "&#;" and "&#x;", where no digit was read, as well as a reference with
                // no ';' before the literal's end.
                if (j == digits || j >= v.size()) return bad("malformed character reference");
                bool is_char = value == 0x9 || value == 0xA || value == 0xD ||
                               (value >= 0x20 && value <= 0xD7FF) ||
                               (value >= 0xE000 && value <= 0xFFFD) ||
                               (value >= 0x10000 && value <= 0x10FFFF);
                if (!is_char) return bad("character reference to a non-character");
                // k is left on the ';'; the loop's ++k steps past it.
                k = j;
                continue;
            }
            if (j >= v.size() || !is_name_start(v[j])) return bad("malformed entity reference");
            std::size_t b = j;
            while (j < v.size() && is_name_byte(v[j])) ++j;
            if (j >= v.size() || v[j] != ';') return bad("malformed entity reference");
            if (!p_.check_name(v.data() + b, j - b)) return false;
            std::string_view ref = v.substr(b, j - b);
            if (!entity_value && ref != "lt" && ref != "gt" && ref != "amp" && ref != "apos" &&
                ref != "quot" && !p_.entities.count(ref) && !p_.entities_may_be_undeclared)
                return bad("entity referenced before its declaration");
            k = j;
        }
        return true;
    }
    bool pi() {
        s_ += 2;
        std::string_view target = name();
        if (target.empty()) return bad("processing-instruction target expected");
        // The reserved target is matched case-insensitively by setting bit 0x20, so "XML", "Xml"
        // and "xml" are all refused.
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
            (target[2] | 0x20) == 'l')
            return bad("reserved processing-instruction target");
        // No white space is needed when "?>" directly follows the target, as in "<?t?>".
        if (!at("?>") && !space()) return bad("white space expected after the target");
        const char* close = find("?>", s_);
        if (!close) return bad("processing instruction without its closing '?>'");
        s_ = close + 2;
        return true;
    }
    bool element_decl() {
        // Skips the nine bytes of "<!ELEMENT".
        s_ += 9;
        if (!space() || name().empty()) return bad("element name expected");
        if (!space()) return bad("white space expected after the element name");
        if (lit("EMPTY") || lit("ANY")) return close_decl();
        if (s_ >= end_ || *s_ != '(') return bad("content model expected");
        const char* open = s_;
        ++s_;
        opt_space();
        // "(#PCDATA)" may carry a '*' or not. Once names follow, as in "(#PCDATA|a|b)", the '*' is
        // required.
        if (lit("#PCDATA")) { // Mixed
            opt_space();
            bool names = false;
            while (lit("|")) {
                opt_space();
                if (name().empty()) return bad("name expected in mixed content");
                opt_space();
                names = true;
            }
            if (!lit(")")) return bad("')' expected");
            if (names) {
                if (!lit("*")) return bad("'*' expected after mixed content with names");
            } else {
                lit("*");
            }
            return close_decl();
        }
        // The cursor is rewound to the '(' so that content_particle opens the outer group itself.
        s_ = open;
        if (!content_particle()) return false;
        return close_decl();
    }
    // children: nested choices and sequences, iterative with a stack of separators.
    bool content_particle() {
        // One entry per open group: its separator, fixed by the first ',' or '|' seen. For
        // "(a,b|c)", the ',' after a sets ',' and the later '|' is refused.
        Vector<char> seps; // per open group: 0 unknown, ',' or '|'
        for (;;) {
            opt_space();
            if (lit("(")) {
                seps.push_back(0);
                continue;
            }
            if (name().empty()) return bad("name or '(' expected in a content model");
            if (s_ < end_ && (*s_ == '?' || *s_ == '*' || *s_ == '+')) ++s_;
            for (;;) {
                opt_space();
                // An empty stack means the outermost group and its quantifier have been read. The
                // model began at '(', so this happens only after the last ')'.
                if (seps.empty()) return true;
                if (lit(")")) {
                    seps.pop_back();
                    if (s_ < end_ && (*s_ == '?' || *s_ == '*' || *s_ == '+')) ++s_;
                    continue;
                }
                if (s_ < end_ && (*s_ == ',' || *s_ == '|')) {
                    if (seps.back() && seps.back() != *s_)
                        return bad("',' and '|' mixed in one group");
                    seps.back() = *s_++;
                    break;
                }
                return bad("',', '|' or ')' expected in a content model");
            }
        }
    }
    bool attlist_decl() {
        s_ += 9;
        if (!space() || name().empty()) return bad("element name expected");
        for (;;) {
            // White space is taken before testing for '>', so both "<!ATTLIST e>" and "<!ATTLIST e
            // >" end the list. A definition, however, must be preceded by white space.
            bool had_space = space();
            if (lit(">")) return true;
            if (!had_space) return bad("white space expected before an attribute definition");
            if (name().empty()) return bad("attribute name expected");
            if (!space()) return bad("white space expected after the attribute name");
            // Longer keywords are tried before their prefixes (IDREFS, IDREF, ID). Otherwise
            // "IDREF" would match as "ID" and then fail on the required white space.
            if (lit("CDATA") || lit("IDREFS") || lit("IDREF") || lit("ID") || lit("ENTITIES") ||
                lit("ENTITY") || lit("NMTOKENS") || lit("NMTOKEN")) {
            } else if (lit("NOTATION")) {
                if (!space()) return bad("white space expected after NOTATION");
                if (!enumeration(true)) return false;
            } else if (s_ < end_ && *s_ == '(') {
                if (!enumeration(false)) return false;
            } else {
                return bad("attribute type expected");
            }
            if (!space()) return bad("white space expected before the default");
            if (lit("#REQUIRED") || lit("#IMPLIED")) continue;
            // A "#FIXED" must be followed by white space and a literal. When no keyword matches,
            // the literal is read directly as the default.
            if (lit("#FIXED") && !space()) return bad("white space expected after #FIXED");
            std::string_view v;
            if (!quoted(&v)) return bad("default value expected");
            if (!references(v, false)) return false;
            // what its references bring in is known once every entity is
            if (v.find('&') != std::string_view::npos) p_.default_values.push_back(v);
        }
    }
    bool enumeration(bool names) {
        if (!lit("(")) return bad("'(' expected");
        for (;;) {
            opt_space();
            if (names ? name().empty() : !nmtoken())
                return bad("name token expected in an enumeration");
            opt_space();
            if (lit(")")) return true;
            if (!lit("|")) return bad("'|' or ')' expected in an enumeration");
        }
    }
    bool entity_decl() {
        // Skips the eight bytes of "<!ENTITY".
        s_ += 8;
        if (!space()) return bad("white space expected after <!ENTITY");
        bool parameter = false;
        if (lit("%")) {
            parameter = true;
            if (!space()) return bad("white space expected after '%'");
        }
        std::string_view entity_name = name();
        if (entity_name.empty()) return bad("entity name expected");
        if (!space()) return bad("white space expected after the entity name");
        DeclaredEntity entity;
        std::string_view value;
        // A quoted value makes an internal entity whose literal is kept. Otherwise an external
        // identifier is required, and a trailing NDATA marks the entity as unparsed.
        if (quoted(&value)) {
            if (!references(value, true)) return false;
            entity.literal = value;
        } else {
            entity.external = true;
            if (!external_id(false)) return false;
            // When no NDATA follows, the cursor goes back before the white space, leaving it for
            // close_decl.
            const char* before = s_;
            if (space() && lit("NDATA")) {
                if (parameter) return bad("NDATA on a parameter entity");
                if (!space() || name().empty()) return bad("notation name expected after NDATA");
                entity.unparsed = true;
            } else {
                s_ = before;
            }
        }
        // Only general entities are recorded. emplace leaves an earlier entry in place, so a
        // repeated declaration does not replace the first.
        if (!parameter) p_.entities.emplace(entity_name, entity); // the first declaration binds
        return close_decl();
    }
    bool notation_decl() {
        // Skips the ten bytes of "<!NOTATION". With notations, a PUBLIC identifier alone is
        // accepted.
        s_ += 10;
        if (!space() || name().empty()) return bad("notation name expected");
        if (!space()) return bad("white space expected after the notation name");
        if (!external_id(true)) return false;
        return close_decl();
    }
};

} // namespace

// Builds a fresh checker for each call, so no cursor state is carried between subsets. The
// parser's tables and its first-error record are shared with the rest of the parse.
bool TreeParser::check_internal_subset(std::string_view subset) {
    return SubsetChecker(*this, subset).run();
}

} // namespace morvane::parse

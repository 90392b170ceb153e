// The html5lib suite (tests/conformance/html5lib-tests): tree-construction cases (without
// fragment and scripting cases) compared with the tree dump, and tokenizer cases compared
// through what the tokens leave in a parsed document. Every case's outcome is recorded in a
// checked-in list, so each change of the tree rules shows (each case that does not pass with its
// reason); MORVANE_HTML5LIB_UPDATE=1 rewrites the lists and prints what changed, MORVANE_HTML5LIB_PER_FILE=1 prints the exact cases per file and
// MORVANE_HTML5LIB_SHOW=1 prints every case that is not exact with both trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "html_dump.h"
#include "morvane.h"
#include "support/catalog.h"
#include "support/outcome_list.h"

namespace {

const std::string kSuite = MORVANE_SOURCE_DIR "/tests/conformance/html5lib-tests";

using morvane_test::read_file;

// Compares the recorded outcomes with the current ones ("<case> <outcome>" lines): "exact" and
// "same" pass; a case the runner cannot compare is "skipped".
void compare_with_list(const char* list_path, const std::string& actual) {
    // Each line of the runner's output ends in its outcome, so splitting at the last space gives
    // the case name before it and the outcome after it; only "skipped" lines get a reason, and
    // every other line gets an empty one.
    std::vector<morvane_test::ListedOutcome> lines;
    std::istringstream got(actual);
    for (std::string line; std::getline(got, line);) {
        const std::size_t sp = line.rfind(' ');
        const std::string outcome = line.substr(sp + 1);
        lines.push_back({line.substr(0, sp), outcome,
                         outcome == "skipped"
                             ? "runner: a CDATA section outside foreign content is not compared"
                             : ""});
    }
    // The list path, the environment variable that rewrites the list, the list's header and a
    // predicate go to check_outcome_list; the predicate counts only "exact" and "same" as passing,
    // so "merged", "differs" and "skipped" are the outcomes that need a reason.
    morvane_test::check_outcome_list(
        lines, {list_path, "MORVANE_HTML5LIB_UPDATE",
                "# html5lib cases: file#case, outcome (exact or same pass), and for every case "
                "that does not pass the reason it is kept.\n",
                [](const morvane_test::ListedOutcome& l) {
                    return l.outcome == "exact" || l.outcome == "same";
                }});
}

// One tree-construction case: data is the parser input and document is the expected dump, starting
// at its first "| " line.
struct TreeCase {
    std::string data, document;
    bool counted = true; // no fragment, no scripting
};

// Cases are split at each "\n\n#data\n". Each block keeps one of the two newlines, and the next
// block starts just after them. A file that does not begin with "#data\n" yields no cases. The
// data runs from byte 6 up to the newline before "#errors", so for "#data\n<p>x\n#errors\n" it is
// "<p>x" with no trailing newline. A block without "#errors" gets empty data.
std::vector<TreeCase> read_dat(const std::string& text) {
    std::vector<TreeCase> cases;
    std::size_t at = text.compare(0, 6, "#data\n") == 0 ? 0 : std::string::npos;
    while (at != std::string::npos) {
        std::size_t next = text.find("\n\n#data\n", at);
        std::string block = text.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at);
        TreeCase c;
        std::size_t errors = block.find("\n#errors\n");
        c.data = block.substr(6, errors == std::string::npos ? 0 : errors - 6);
        c.counted = block.find("\n#document-fragment\n") == std::string::npos &&
                    block.find("\n#script-on\n") == std::string::npos;
        std::size_t doc = block.find("\n#document\n");
        if (doc != std::string::npos) {
            // The marker "\n#document\n" is 11 bytes long. Trailing blank lines, which the last
            // block of a file may carry, are trimmed until a single newline ends the expected
            // tree.
            c.document = block.substr(doc + 11);
            while (c.document.size() >= 2 && c.document.compare(c.document.size() - 2, 2, "\n\n") == 0)
                c.document.pop_back();
        }
        cases.push_back(std::move(c));
        // Skipping the two newlines puts the cursor on the next "#data\n".
        at = next == std::string::npos ? next : next + 2;
    }
    return cases;
}

// The files are sorted so that the order of the outcome lines, and so the recorded list, does not
// depend on the directory's iteration order.
TEST(Html5lib, TreeConstructionOutcomesMatchTheRecordedList) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(kSuite + "/tree-construction"))
        if (e.path().extension() == ".dat") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    std::ostringstream actual;
    int counted = 0, exact = 0, merged = 0;
    std::map<std::string, std::pair<int, int>> per_file;
    for (const auto& path : files) {
        auto cases = read_dat(read_file(path.string()));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const TreeCase& c = cases[i];
            // Skipped cases still advance i, so the "#i" in each outcome line is the case's
            // position in its file, not its position among counted cases.
            if (!c.counted) continue;
            ++counted;
            int status = 0;
            MorvaneDocument* d = morvane_parse_html_string(c.data.data(), c.data.size(), &status);
            ASSERT_NE(d, nullptr) << path << " case " << i;
            // The dump with the flag set is compared only when the plain dump differs. A match
            // there is recorded as "merged", which the printed summary calls "with text merged".
            const std::string got = html_test::html5lib_dump(d, false);
            const bool ok_exact = got == c.document;
            const bool ok_merged = ok_exact || html_test::html5lib_dump(d, true) == c.document;
            if (!ok_exact && std::getenv("MORVANE_HTML5LIB_SHOW"))
                std::printf("== %s#%zu\n%s\n-- want\n%s-- got\n%s", path.filename().c_str(), i,
                            c.data.c_str(), c.document.c_str(), got.c_str());
            // The document is freed before the bookkeeping because got already holds its own
            // string of the dump.
            morvane_document_free(d);
            exact += ok_exact;
            merged += ok_merged;
            // first counts the file's exact cases and second counts its counted cases, which gives
            // the "exact/counted" figures printed per file.
            auto& pf = per_file[path.filename().string()];
            pf.first += ok_exact;
            ++pf.second;
            // For example "tests1.dat#12 exact"; the three outcomes are exact, merged and differs.
            actual << path.filename().string() << "#" << i << " "
                   << (ok_exact ? "exact" : ok_merged ? "merged" : "differs") << "\n";
        }
    }
    std::printf("html5lib tree construction: %d counted, %d exact, %d with text merged\n", counted,
                exact, merged);
    if (std::getenv("MORVANE_HTML5LIB_PER_FILE"))
        for (auto& [f, r] : per_file) std::printf("  %s %d/%d\n", f.c_str(), r.first, r.second);
    compare_with_list(MORVANE_SOURCE_DIR "/tests/parse/html/html5lib_tree_expected.txt", actual.str());
}

// ---- tokenizer tests: a small JSON reader for the suite's files ----

struct Json {
    // Numbers keep only their kind, and null is also the default kind.
    enum Kind { null, boolean, number, string, array, object } kind = null;
    bool b = false;
    std::string s;
    std::vector<Json> items;
    // A vector may hold a type still incomplete here; a pair may not, so members are a struct
    // of their own, defined once Json is complete.
    struct Member;
    std::vector<Member> members;
    const Json* get(const std::string& k) const;
};

struct Json::Member {
    std::string name;
    Json value;
};

// A linear search that returns the first member with the name, or nullptr when no member has it.
const Json* Json::get(const std::string& k) const {
    for (auto& [name, v] : members)
        if (name == k) return &v;
    return nullptr;
}

// Encodes one code point as UTF-8 in 1 to 4 bytes by its range. For example 0xE9 becomes C3 A9:
// 0xC0|(0xE9>>6) gives 0xC3, and 0x80|(0xE9&0x3F) gives 0xA9. A lone surrogate 0xD800 falls in the
// three-byte range and becomes ED A0 80.
void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// \uHHHH escapes (surrogate pairs joined; a lone surrogate kept as its three bytes).
std::string unescape_u(const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        if (in[i] == '\\' && i + 5 < in.size() && in[i + 1] == 'u') {
            uint32_t cp = static_cast<uint32_t>(std::stoul(in.substr(i + 2, 4), nullptr, 16));
            i += 6;
            if (cp >= 0xD800 && cp < 0xDC00 && i + 5 < in.size() && in[i] == '\\' && in[i + 1] == 'u') {
                uint32_t lo = static_cast<uint32_t>(std::stoul(in.substr(i + 2, 4), nullptr, 16));
                // When the second escape is not a low surrogate, i stays at it, so the high
                // surrogate is written alone and the next escape is decoded on its own pass.
                if (lo >= 0xDC00 && lo < 0xE000) {
                    // For example D83D followed by DE00 gives 0x10000 + (0x3D<<10) + 0x200, which
                    // is 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    i += 6;
                }
            }
            put_utf8(out, cp);
        } else {
            out += in[i++];
        }
    }
    return out;
}

// A recursive-descent reader over a borrowed text, with i as the shared cursor. It expects
// well-formed JSON: separators such as ':' and ',' are passed over without checking which
// character they are.
struct JsonReader {
    const std::string& t;
    std::size_t i = 0;
    void ws() {
        while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    }
    std::string str() {
        std::string raw;
        // Steps over the opening quote. On return, i is just past the closing quote.
        ++i;
        while (t[i] != '"') {
            if (t[i] == '\\') {
                char e = t[++i];
                switch (e) {
                case 'n': raw += '\n'; break;
                case 't': raw += '\t'; break;
                case 'r': raw += '\r'; break;
                case 'b': raw += '\b'; break;
                case 'f': raw += '\f'; break;
                // The escape is kept as backslash-u so that unescape_u sees both halves of a
                // surrogate pair together in raw and can join them.
                case 'u': raw += "\\u"; break; // joined with its digits below
                default: raw += e; break;
                }
                ++i;
            } else {
                raw += t[i++];
            }
        }
        ++i;
        return unescape_u(raw);
    }
    Json value() {
        ws();
        Json v;
        char c = t[i];
        if (c == '{') {
            v.kind = Json::object;
            ++i;
            ws();
            if (t[i] == '}') {
                ++i;
                return v;
            }
            for (;;) {
                ws();
                std::string k = str();
                ws();
                // Member names are read with str(), so they get the same unescaping as values.
                ++i; // ':'
                v.members.push_back({k, value()});
                ws();
                // The character after each member is either ',' or '}'. Anything other than '}'
                // starts the next member.
                if (t[i++] == '}') return v;
            }
        }
        if (c == '[') {
            v.kind = Json::array;
            ++i;
            ws();
            if (t[i] == ']') {
                ++i;
                return v;
            }
            for (;;) {
                v.items.push_back(value());
                ws();
                if (t[i++] == ']') return v;
            }
        }
        if (c == '"') {
            v.kind = Json::string;
            v.s = str();
            return v;
        }
        // Anything that is not an object, array, string, true, false or null is taken as a number.
        // Its digits, '-' and '.' are skipped, and no value is stored.
        if (t.compare(i, 4, "true") == 0) {
            v.kind = Json::boolean;
            v.b = true;
            i += 4;
        } else if (t.compare(i, 5, "false") == 0) {
            v.kind = Json::boolean;
            i += 5;
        } else if (t.compare(i, 4, "null") == 0) {
            i += 4;
        } else {
            v.kind = Json::number;
            while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '-' || t[i] == '.')) ++i;
        }
        return v;
    }
};

// What a token stream leaves in a document, as lines: "#" doctype, "!" comment, "<" start tag
// with sorted attributes, '"' text run. html, head and body tags are left out on both sides
// (their attributes merge and the elements are implied).
std::string project_tokens(const Json& output, bool double_escaped) {
    std::vector<std::string> lines;
    std::string text;
    // Consecutive Character tokens join into one text run. End tags and skipped html, head and
    // body tags do not flush, so text on both sides of them stays one run, just as adjacent text
    // in the parsed tree joins on the document side.
    auto flush = [&] {
        if (!text.empty()) lines.push_back("\"" + text);
        text.clear();
    };
    auto s = [&](const Json& j) { return double_escaped ? unescape_u(j.s) : j.s; };
    for (const Json& tok : output.items) {
        // Each token is an array: the kind, then the name or data. A StartTag also carries an
        // attributes object at index 2.
        const std::string kind = tok.items[0].s;
        if (kind == "Character") {
            text += s(tok.items[1]);
            continue;
        }
        if (kind == "EndTag") continue;
        if (kind == "StartTag") {
            const std::string name = s(tok.items[1]);
            if (name == "html" || name == "head" || name == "body") continue;
            flush();
            std::vector<std::string> attrs;
            for (auto& [k, v] : tok.items[2].members) attrs.push_back(k + "=" + s(v));
            std::sort(attrs.begin(), attrs.end());
            std::string line = "<" + name;
            for (auto& a : attrs) line += " " + a;
            lines.push_back(line);
        } else if (kind == "Comment") {
            flush();
            lines.push_back("!" + s(tok.items[1]));
        } else if (kind == "DOCTYPE") {
            flush();
            auto part = [&](const Json& j) { return j.kind == Json::null ? std::string("-") : s(j); };
            // The doctype line goes to the front wherever the token appeared, matching
            // project_document, which always lists the doctype first. The parts are name, public
            // id and system id, and null becomes "-", so a bare doctype reads "#html|-|-".
            lines.insert(lines.begin(), "#" + part(tok.items[1]) + "|" + part(tok.items[2]) + "|" +
                                            part(tok.items[3]));
        }
    }
    flush();
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

// Writes the parsed document as the same kinds of lines as project_tokens, so the two strings
// compare equal when the tokens left the same content.
std::string project_document(const MorvaneDocument* d, const std::string& wrapper) {
    std::vector<std::string> lines;
    std::string text;
    auto flush = [&] {
        if (!text.empty()) lines.push_back("\"" + text);
        text.clear();
    };
    if (const MorvaneDoctype* dt = d->doctype)
        lines.push_back(std::string("#") + (dt->name ? dt->name : "-") + "|" +
                        (dt->public_id ? dt->public_id : "-") + "|" +
                        (dt->system_id ? dt->system_id : "-"));
    // The test put "<wrapper>" in front of the input, so the first element with that name is the
    // runner's own and is left out. Later elements with the same name are kept.
    bool wrapper_seen = wrapper.empty();
    for (const MorvaneNode* top = d->first_top; top; top = top->next) {
        // Each top-level node's subtree is walked with tree_next_in_subtree, bounded by that top
        // node.
        for (const MorvaneNode* n = top; n; n = morvane::tree_next_in_subtree(n, top)) {
            if (n->kind == morvane::NodeKind::text) {
                text += html_test::text_content(n);
            } else if (n->kind == morvane::NodeKind::comment) {
                flush();
                lines.push_back("!" + html_test::text_content(n));
            } else if (auto* e = morvane::as_element(n)) {
                std::string name(e->name, e->name_length);
                // These tags are skipped without flushing, matching the token side, where their
                // attributes merge and the elements are implied.
                if (name == "html" || name == "head" || name == "body") continue;
                if (!wrapper_seen && name == wrapper) {
                    wrapper_seen = true;
                    continue;
                }
                flush();
                std::vector<std::string> attrs;
                for (auto* a = e->first_attribute; a; a = a->next)
                    attrs.push_back(std::string(a->name, a->name_length) + "=" +
                                    std::string(a->value, a->value_length));
                std::sort(attrs.begin(), attrs.end());
                std::string line = "<" + name;
                for (auto& a : attrs) line += " " + a;
                lines.push_back(line);
            }
        }
    }
    flush();
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

TEST(Html5lib, TokenizerOutcomesMatchTheRecordedList) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(kSuite + "/tokenizer"))
        if (e.path().extension() == ".test") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    std::ostringstream actual;
    int runs = 0, same = 0;
    for (const auto& path : files) {
        const std::string text = read_file(path.string());
        JsonReader r{text};
        Json root = r.value();
        const Json* tests = root.get("tests");
        // A file with neither key is skipped and adds no lines to the outcome list.
        if (!tests) tests = root.get("xmlViolationTests");
        if (!tests) continue;
        for (std::size_t i = 0; i < tests->items.size(); ++i) {
            const Json& t = tests->items[i];
            const bool dbl = t.get("doubleEscaped") && t.get("doubleEscaped")->b;
            std::string input = dbl ? unescape_u(t.get("input")->s) : t.get("input")->s;
            // Data state is the default. When initialStates is given, it replaces the default, and
            // each listed state runs as a separate case.
            std::vector<std::string> states = {"Data state"};
            if (const Json* st = t.get("initialStates")) {
                states.clear();
                for (const Json& s : st->items) states.push_back(s.s);
            }
            const std::string last = t.get("lastStartTag") ? t.get("lastStartTag")->s : "";
            for (const std::string& state : states) {
                std::string wrapper, outcome;
                // Each state is reached by wrapping the input in an element whose content the
                // tokenizer reads in that state. For example, "a</title>b" in RCDATA state with no
                // lastStartTag is parsed as "<title>a</title>b". RCDATA and RAWTEXT use
                // lastStartTag when it is given, so a matching end tag closes the wrapper.
                if (state == "Data state") {
                } else if (state == "PLAINTEXT state") {
                    wrapper = "plaintext";
                } else if (state == "Script data state") {
                    wrapper = "script";
                } else if (state == "RCDATA state" || state == "RAWTEXT state") {
                    wrapper = last.empty() ? (state == "RCDATA state" ? "title" : "style") : last;
                } else {
                    outcome = "skipped"; // CDATA sections belong to foreign content
                }
                if (outcome.empty()) {
                    std::string in = wrapper.empty() ? input : "<" + wrapper + ">" + input;
                    int status = 0;
                    MorvaneDocument* d = morvane_parse_html_string(in.data(), in.size(), &status);
                    ASSERT_NE(d, nullptr);
                    // Both sides drop end tags and html, head and body. A difference therefore
                    // shows only in doctypes, comments, other start tags with their attributes, or
                    // text.
                    const bool ok = project_document(d, wrapper) == project_tokens(*t.get("output"), dbl);
                    morvane_document_free(d);
                    outcome = ok ? "same" : "differs";
                    ++runs;
                    same += ok;
                }
                // The state's first word names the run, as in "x.test#3:RCDATA same".
                std::string state_tag = state.substr(0, state.find(' '));
                actual << path.filename().string() << "#" << i << ":" << state_tag << " " << outcome << "\n";
            }
        }
    }
    std::printf("html5lib tokenizer: %d runs, %d leave the same document content\n", runs, same);
    compare_with_list(MORVANE_SOURCE_DIR "/tests/parse/html/html5lib_tokenizer_expected.txt", actual.str());
}

} // namespace

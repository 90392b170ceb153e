// Differential test over the W3C XML conformance suite: for every document the tree parser
// accepts, the SAX events rebuild the same elements, attributes and character data as the tree.
// Documents that need DTD processing (references to declared entities, attributes of a
// declared type other than CDATA) or another encoding than UTF-8 are outside what the SAX
// parser reads and are skipped.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/conformance_data.h"

#include "core/dom/document.h"
#include "core/dom/node.h"
#include "core/text/entities.h"
#include "morvane.h"
#include "parse/dtd/dtd.h"

namespace {

namespace fs = std::filesystem;

// Matches "xmlns" alone or followed by ":", so "xmlns:p" counts but "xmlnsx" does not. Both dumps
// drop these attributes, so namespace declarations never decide a comparison.
bool is_xmlns(const char* name) {
    return std::strncmp(name, "xmlns", 5) == 0 && (name[5] == '\0' || name[5] == ':');
}

// "<name a=v ...>", text runs merged, "</name>".
struct Dump {
    // Canonical text built so far; the two parses agree exactly when their out strings are equal.
    std::string out;
    // Pending character data. Characters and CDATA both append here, so a split run, or text next
    // to CDATA, dumps as one bracket: "t" then CDATA "x" inside r gives "<r>[tx]</r>".
    std::string text;
    // Runs before every tag and once at the end, so each text run closes at an element boundary;
    // an empty run leaves no "[]".
    void flush() {
        if (!text.empty()) out += "[" + text + "]";
        text.clear();
    }
    void start(const std::string& name, const std::vector<std::string>& attrs) {
        flush();
        out += "<" + name;
        // Attributes arrive as a flat name, value, name, value list; the i + 1 bound ignores a
        // trailing unpaired name.
        for (size_t i = 0; i + 1 < attrs.size(); i += 2)
            if (!is_xmlns(attrs[i].c_str())) out += " " + attrs[i] + "=" + attrs[i + 1];
        out += ">";
    }
    void end(const std::string& name) {
        flush();
        out += "</" + name + ">";
    }
};

std::string dump_sax(const std::string& doc, bool& ok) {
    Dump d;
    SaxCallbacks cb = {};
    // The attribute array is null-terminated and alternates names and values. Copying it into
    // strings lets Dump::start treat SAX and tree attributes alike.
    cb.start_element = [](void* u, const char* name, const char** a) {
        std::vector<std::string> attrs;
        for (size_t i = 0; a[i]; ++i) attrs.emplace_back(a[i]);
        static_cast<Dump*>(u)->start(name, attrs);
    };
    cb.end_element = [](void* u, const char* name) { static_cast<Dump*>(u)->end(name); };
    cb.characters = [](void* u, const char* t, size_t n) {
        static_cast<Dump*>(u)->text.append(t, n);
    };
    // CDATA arrives as one NUL-terminated string, unlike characters, which carry a length.
    cb.cdata = [](void* u, const char* t) { static_cast<Dump*>(u)->text.append(t); };
    // ok is true only when the parser returns 0. The dump is still returned on failure, so the
    // report can show how far the parse got.
    ok = morvane_sax_parse(doc.data(), doc.size(), &cb, &d) == 0;
    d.flush();
    return d.out;
}

std::string qualified(const MorvaneElement* e) {
    const char* prefix = morvane::element_prefix(e);
    // SAX reports names with their prefix, so the tree side rebuilds "p:name" from the element's
    // prefix to match.
    return prefix ? std::string(prefix) + ":" + e->name : std::string(e->name);
}

// Walks the tree in document order without recursion, following first_child, next and parent
// links, and feeds the same Dump that the SAX callbacks feed.
std::string dump_tree(MorvaneDocument* doc) {
    Dump d;
    MorvaneNode* root = reinterpret_cast<MorvaneNode*>(morvane_document_root(doc));
    MorvaneNode* n = root;
    while (n) {
        if (auto* e = morvane::as_element(n)) {
            std::vector<std::string> attrs;
            for (MorvaneAttribute* a = e->first_attribute; a; a = a->next) {
                // Values that still hold unresolved references are decoded in place before value
                // and value_length are read.
                if (a->attr_flags & morvane::kAttrRawRefs) morvane::attribute_decode_raw_value(a);
                attrs.emplace_back(a->name);
                attrs.emplace_back(a->value, a->value_length);
            }
            d.start(qualified(e), attrs);
            // An element with children defers its end tag until the climb below returns to it; a
            // childless element closes at once.
            if (e->first_child) {
                n = e->first_child;
                continue;
            }
            d.end(qualified(e));
        } else if (n->kind == morvane::NodeKind::text) {
            auto* t = static_cast<morvane::TextNode*>(n);
            d.text.append(text_content(t), t->length);
        } else if (n->kind == morvane::NodeKind::cdata) {
            auto* t = static_cast<morvane::TextLeafNode*>(n);
            d.text.append(t->text, t->length);
        }
        // When a node has no next sibling, the walk climbs and closes each ancestor, stopping at
        // the root. For <a><b/></a> the climb from b closes a, n becomes root, and the loop
        // breaks.
        while (n != root && !n->next) {
            n = n->parent;
            d.end(qualified(static_cast<MorvaneElement*>(n)));
        }
        if (n == root) break;
        n = n->next;
    }
    d.flush();
    return d.out;
}

// Returns true for documents the comparison cannot use. Every check is a plain scan of the raw
// bytes, except the internal subset, which is parsed.
bool outside_sax(const std::string& doc) {
    if (doc.find('\0') != std::string::npos) return true; // UTF-16
    if (doc.compare(0, 3, "\xEF\xBB\xBF") == 0) return true;
    // The tree is parsed without defaults: attribute-list declarations matter only when they
    // declare a type other than CDATA (values are normalised by type); entity declarations
    // matter only when the content refers to one of them.
    if (doc.find("<!ATTLIST") != std::string::npos) {
        // The internal subset is taken as the bytes between the first '[' after "<!DOCTYPE" and
        // the first "]>". With no DOCTYPE the search starts at npos and finds nothing, so the
        // document is skipped.
        const size_t open = doc.find('[', doc.find("<!DOCTYPE"));
        const size_t close = doc.find("]>");
        if (open == std::string::npos || close == std::string::npos || close < open) return true;
        MorvaneDtd* dtd = morvane_dtd_parse(doc.data() + open + 1, close - open - 1);
        // A null DTD, meaning the subset did not parse, is treated like one with tokenized
        // attribute types; either way the document is skipped.
        const bool typed = !dtd || dtd->tokenized_count > 0;
        morvane_dtd_free(dtd);
        if (typed) return true;
    }
    if (doc.find("<!ENTITY") != std::string::npos) {
        // Only references after the first "]>" are checked, so references inside the subset's own
        // declarations are ignored. Character references and the five predefined entities pass:
        // "&amp;x" is kept, but "&e;" skips the document.
        const size_t subset_end = doc.find("]>");
        for (size_t at = doc.find('&', subset_end == std::string::npos ? 0 : subset_end);
             at != std::string::npos; at = doc.find('&', at + 1)) {
            if (doc.compare(at, 2, "&#") == 0) continue;
            static const char* const kPredefined[] = {"&lt;", "&gt;", "&amp;", "&apos;", "&quot;"};
            bool predefined = false;
            for (const char* p : kPredefined)
                predefined = predefined || doc.compare(at, std::strlen(p), p) == 0;
            if (!predefined) return true;
        }
    }
    // The declaration is the text up to the first "?>", and only when the document starts with
    // "<?xml"; without one, no encoding check is made.
    const size_t decl_end = doc.compare(0, 5, "<?xml") == 0 ? doc.find("?>") : std::string::npos;
    if (decl_end != std::string::npos) {
        const std::string decl = doc.substr(0, decl_end);
        const size_t enc = decl.find("encoding");
        if (enc != std::string::npos) {
            // Everything from "encoding" to the end of the declaration is lowercased and searched,
            // so "UTF-8" and 'utf-8' both pass while "ISO-8859-1" skips the document.
            std::string name = decl.substr(enc);
            for (char& ch : name)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (name.find("utf-8") == std::string::npos &&
                name.find("us-ascii") == std::string::npos)
                return true;
        }
    }
    return false;
}

// The well-formed documents of the suite (TYPE valid or invalid), read from the per-contributor
// catalogs that xmlconf.xml names; URIs are relative to their catalog file.
std::vector<fs::path> well_formed_documents(const fs::path& dir) {
    std::vector<fs::path> out;
    std::ifstream in(dir / "xmlconf.xml");
    std::string line;
    std::vector<fs::path> catalogs;
    // Catalog paths come from lines of xmlconf.xml that hold both "<!ENTITY" and SYSTEM "..."; the
    // quoted path is taken relative to dir. A declaration split over two lines is not found.
    while (std::getline(in, line)) {
        const size_t at = line.find("SYSTEM \"");
        if (line.find("<!ENTITY") == std::string::npos || at == std::string::npos) continue;
        const size_t from = at + 8;
        catalogs.push_back(dir / line.substr(from, line.find('"', from) - from));
    }
    // Per-catalog state for the callback: base is the catalog's directory, against which each URI
    // is resolved, and out points at the caller's result vector.
    struct Collect {
        fs::path base;
        std::vector<fs::path>* out;
    };
    SaxCallbacks cb = {};
    cb.start_element = [](void* u, const char* name, const char** a) {
        if (std::strcmp(name, "TEST") != 0) return;
        std::string type, uri;
        // Attributes come in name/value pairs, so stepping by two reads a name at a[i] and its
        // value at a[i + 1].
        for (size_t i = 0; a[i]; i += 2) {
            if (std::strcmp(a[i], "TYPE") == 0) type = a[i + 1];
            if (std::strcmp(a[i], "URI") == 0) uri = a[i + 1];
        }
        auto* c = static_cast<Collect*>(u);
        // TEST elements of any other type, or with no URI, are left out.
        if ((type == "valid" || type == "invalid") && !uri.empty())
            c->out->push_back(c->base / uri);
    };
    for (const fs::path& catalog : catalogs) {
        std::ifstream f(catalog, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        const std::string text = ss.str();
        Collect c{catalog.parent_path(), &out};
        // Each catalog must itself parse with the SAX parser. A failure is reported with the
        // catalog's path, and the loop goes on.
        EXPECT_EQ(morvane_sax_parse(text.data(), text.size(), &cb, &c), 0) << catalog;
    }
    return out;
}

TEST(SaxConformance, EventsRebuildTheTreeParsersDocuments) {
    const fs::path dir = morvane_test::xmlconf_dir();
    ASSERT_FALSE(dir.empty()) << "cannot unpack the conformance suite";
    const std::vector<fs::path> documents = well_formed_documents(dir);
    // Fails if the catalogs yield too few documents, since an empty or misread list would
    // otherwise let the test pass with nothing compared.
    EXPECT_GT(documents.size(), 1000u);
    size_t compared = 0, skipped = 0, rejected = 0, mismatches = 0;
    std::string report;
    for (const fs::path& path : documents) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string doc = ss.str();
        // Unreadable, empty and out-of-scope documents count as skipped and go to neither parser.
        if (!in || doc.empty() || outside_sax(doc)) {
            ++skipped;
            continue;
        }
        int status = 0;
        MorvaneDocument* tree = morvane_parse_string(doc.data(), doc.size(), &status);
        // Documents the tree parser refuses are counted but not compared; SAX is checked only
        // where the tree gives a reference.
        if (!tree) {
            ++rejected;
            continue;
        }
        // The tree is dumped and freed before the SAX parse, so only the two strings are compared.
        const std::string want = dump_tree(tree);
        morvane_document_free(tree);
        bool ok = false;
        const std::string got = dump_sax(doc, ok);
        ++compared;
        if (!ok || got != want) {
            // Every mismatch is counted, but only the first ten are reported, each dump cut to 300
            // characters.
            if (++mismatches <= 10)
                report += path.lexically_relative(dir).string() + (ok ? "" : " (SAX failed)") +
                          "\n  tree: " + want.substr(0, 300) + "\n  sax:  " + got.substr(0, 300) +
                          "\n";
        }
    }
    // Requires at least 500 comparisons, so heavy skipping cannot leave the test empty.
    EXPECT_GT(compared, 500u);
    EXPECT_EQ(mismatches, 0u) << report;
    std::printf("compared %zu documents; %zu need DTD processing or another encoding; the tree "
                "parser refused %zu\n",
                compared, skipped, rejected);
}

} // namespace

// xsl:result-document: the body runs into a document of its own, serialized with the
// stylesheet's output settings overridden by the instruction's attributes, and written to the
// file its href names where the caller's output policy allows; without href it becomes the
// principal result.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/dom/document.h"
#include "core/output/serializer.h"
#include "core/runtime/heap.h"
#include "xslt/instructions/output.h"
#include "xslt/output/result_output.h"
#include "xslt/output/result_place.h"

namespace morvane::xslt {

namespace {

// The anywhere policy: every directory named by the path's text before a '/' (after its first
// character) is made; one that exists already, or cannot be made, is left to the open.
void make_directories(char* path) noexcept {
    // An empty path returns at once: the loop below starts one byte in, so it would step past the
    // terminator of an empty string.
    if (!*path) return;
    // The scan starts after the first character, so the leading '/' of an absolute path never
    // makes a directory of "". For "out/a/b.xml" it makes "out", then "out/a"; the last name is
    // left for the open.
    for (char* p = path + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = 0;
        ::mkdir(path, 0777);
        *p = '/';
    }
}

// Loops because write may take fewer bytes than asked. EINTR is retried; zero or an error stops
// with false.
bool write_all(int fd, const char* text, std::size_t length) noexcept {
    while (length) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    // -1 means no descriptor is held.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // The held descriptor is closed before the next is taken, so the walk down the directories
    // keeps one directory open at a time.
    void reset(int next) noexcept {
        if (fd >= 0) ::close(fd);
        fd = next;
    }
};

// Without a place or folder, relative hrefs resolve against the current directory.
const char* folder_text(const ResultPlace* place) noexcept {
    return place && place->folder ? place->folder : ".";
}

// The confined policy: the href's segments are walked from the folder one directory at a time
// with descriptors, so that no symbolic link and no ".." is followed, and a directory is made
// only inside the folder. False with the run failed.
bool write_confined(XsltRun* run, const char* href, const char* text, std::size_t length) {
    const char* folder = folder_text(run->place);
    if (href[0] == '/') {
        run_fail(run, "MVRD0001: xsl:result-document href '%s' is an absolute path; only paths "
                      "inside the output folder '%s' are written",
                 href, folder);
        return false;
    }
    // The href is split at '/': empty and "." segments are dropped and any ".." is refused.
    // "a//./b/c.xml" gives a, b, c.xml, and "a/../b" fails.
    std::vector<std::string> segments;
    for (const char* p = href; *p;) {
        const char* slash = std::strchr(p, '/');
        const std::size_t n = slash ? static_cast<std::size_t>(slash - p) : std::strlen(p);
        std::string segment(p, n);
        if (segment == "..") {
            run_fail(run, "MVRD0001: xsl:result-document href '%s' has a '..' segment; only "
                          "paths inside the output folder '%s' are written",
                     href, folder);
            return false;
        }
        if (!segment.empty() && segment != ".") segments.push_back(std::move(segment));
        p += n;
        if (*p == '/') ++p;
    }
    // A trailing '/' or an href of only '/' and '.' names a directory. href is not empty here
    // (write_result_file checks), so strlen - 1 is in range.
    if (segments.empty() || href[std::strlen(href) - 1] == '/') {
        run_fail(run, "xsl:result-document href '%s' names no file", href);
        return false;
    }
    Fd dir;
    // The folder itself is opened without O_NOFOLLOW: the refusal of links starts below it.
    dir.fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) {
        run_fail(run, "xsl:result-document cannot open the output folder '%s': %s", folder,
                 std::strerror(errno));
        return false;
    }
    auto refuse_link = [&](const std::string& segment) {
        run_fail(run, "MVRD0001: xsl:result-document href '%s' passes through the symbolic link "
                      "'%s', which may lead out of the output folder '%s'",
                 href, segment.c_str(), folder);
    };
    // Every segment but the last is a directory, opened relative to the one before with
    // O_NOFOLLOW, so a link on the way fails the open.
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        const char* name = segments[i].c_str();
        int next = ::openat(dir.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A missing directory is made and opened again; EEXIST is let through, since the name may
        // appear between the two calls.
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(dir.fd, name, 0777) != 0 && errno != EEXIST) {
                run_fail(run, "xsl:result-document cannot make the directory '%s' for '%s': %s",
                         name, href, std::strerror(errno));
                return false;
            }
            next = ::openat(dir.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // fstatat only picks the message: a symbolic link gets the MVRD0001 refusal, any other
        // failure the general one.
        if (next < 0) {
            struct stat st{};
            if (::fstatat(dir.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                refuse_link(segments[i]);
            else
                run_fail(run, "xsl:result-document cannot write %s: %s", href,
                         std::strerror(errno));
            return false;
        }
        dir.reset(next);
    }
    Fd file;
    // O_NOFOLLOW makes a link at the file's own name fail with ELOOP, which is refused; O_TRUNC
    // replaces the content of an existing file.
    file.fd = ::openat(dir.fd, segments.back().c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file.fd < 0) {
        if (errno == ELOOP)
            refuse_link(segments.back());
        else
            run_fail(run, "xsl:result-document cannot write %s: %s", href, std::strerror(errno));
        return false;
    }
    // The Fd guards close the file and the directory on every return.
    if (!write_all(file.fd, text, length)) {
        run_fail(run, "xsl:result-document cannot write %s: %s", href, std::strerror(errno));
        return false;
    }
    return true;
}

// The anywhere policy: the path as it stands when absolute or when there is no folder, else
// under the folder. False with the run failed.
bool write_anywhere(XsltRun* run, const char* href, const char* text, std::size_t length) {
    // With folder "out", "a/b.xml" becomes "out/a/b.xml"; "/tmp/x.xml" is used as it stands.
    std::string path = href;
    if (href[0] != '/' && run->place && run->place->folder)
        path = std::string(run->place->folder) + "/" + href;
    // A directory that cannot be made shows up as the fopen failing.
    make_directories(path.data());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    if (f) {
        ok = std::fwrite(text, 1, length, f) == length;
        // fclose runs even after a short write and counts too, since the data it flushes may fail
        // to write.
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) run_fail(run, "xsl:result-document cannot write %s: %s", path.c_str(),
                      std::strerror(errno));
    return ok;
}

// Writes the text where the caller's policy allows; false with the run failed.
bool write_result_file(XsltRun* run, const char* href, const char* text,
                       std::size_t length) noexcept {
    // A run without a place gets the confined policy.
    const int policy = run->place ? run->place->policy : MORVANE_XSLT_OUTPUT_CONFINED;
    // The string and vector work in the policies throws bad_alloc; it is caught here because the
    // function is noexcept.
    try {
        if (policy == MORVANE_XSLT_OUTPUT_REFUSE) {
            run_fail(run, "MVRD0002: xsl:result-document href '%s': this transformation may "
                          "write no files",
                     href);
            return false;
        }
        // Checked after the refuse policy, so a transformation that may write no files gets that
        // message first.
        if (!*href) {
            run_fail(run, "xsl:result-document href is empty: it names no file");
            return false;
        }
        if (policy == MORVANE_XSLT_OUTPUT_ANYWHERE) return write_anywhere(run, href, text, length);
        return write_confined(run, href, text, length);
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory writing %s", href);
        return false;
    }
}

} // namespace

// What the result documents of one run kept.
struct ResultDocuments {
    // Normalized by claim_href, so two spellings of one file compare equal.
    std::vector<std::string> written;   // the paths written, as the policy resolved them
    // Owned here until result_take_principal moves it to the run or result_documents_free frees
    // it.
    MorvaneDocument* principal = nullptr; // the body of an href-less xsl:result-document
    // Set before the settings or body run, so a second href-less instruction fails even when the
    // first one failed.
    bool principal_given = false;
    // The principal document's settings, which point into this object's own texts and lists.
    OwnedOutput principal_output;
};

namespace {

// Records the path written, or fails the run with XTDE1490 when a document of this run went
// there already. False with the run failed.
bool claim_href(XsltRun* run, const char* href) noexcept {
    try {
        // Made on first use; the href-less path in exec_result_document makes it the same way.
        if (!run->result_documents) {
            run->result_documents = heap_new<ResultDocuments>();
            if (!run->result_documents) throw std::bad_alloc();
        }
        // The folder is joined as write_anywhere joins it, so the comparison is over the path that
        // policy opens.
        std::string given = href;
        if (href[0] != '/' && run->place && run->place->folder)
            given = std::string(run->place->folder) + "/" + href;
        // "a//b" and "./a/b" name the file "a/b" names
        std::string path = given[0] == '/' ? "/" : "";
        // The bound is <= so the segment after the last slash is read; at then moves past the end.
        for (std::size_t at = 0; at <= given.size();) {
            std::size_t slash = given.find('/', at);
            if (slash == std::string::npos) slash = given.size();
            const std::string_view segment(given.data() + at, slash - at);
            if (!segment.empty() && segment != ".") {
                if (!path.empty() && path.back() != '/') path += '/';
                path += segment;
            }
            at = slash + 1;
        }
        // Each claim is compared with every earlier one.
        for (const std::string& w : run->result_documents->written) {
            if (w == path) {
                run_fail(run, "XTDE1490: two result documents of one transformation write '%s'",
                         href);
                return false;
            }
        }
        // The path is claimed before the body runs or the file is written, so a later failing
        // write still holds it.
        run->result_documents->written.push_back(std::move(path));
        return true;
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory recording the result document %s", href);
        return false;
    }
}

// The body run into a document of its own at the node; NULL with the run failed.
MorvaneDocument* run_into_document(XsltRun* run, const XsltInstruction* ins,
                                   MorvaneNode* node) noexcept {
    MorvaneDocument* doc = document_new(65536);
    if (!doc) {
        run_fail(run, "out of memory making a secondary result document");
        return nullptr;
    }
    // The run's output context is saved and cleared so the body builds a fresh document, then
    // restored so the enclosing instructions keep writing where they were.
    MorvaneDocument* saved_result = run->result;
    MorvaneElement* saved_parent = run->output_parent;
    const uint32_t saved_capturing = run->capturing_text;
    const uint32_t saved_direct = run->direct_string;
    const void* saved_marker = run->atomic_marker;
    run->result = doc;
    run->output_parent = nullptr;
    run->capturing_text = 0;
    run->direct_string = 0;
    run->atomic_marker = nullptr;
    ++run->temporary_depth; // nodes before its root belong to this document, not the main one
    run_instructions(run, ins->body, node);
    --run->temporary_depth;
    run->result = saved_result;
    run->output_parent = saved_parent;
    run->capturing_text = saved_capturing;
    run->direct_string = saved_direct;
    run->atomic_marker = saved_marker;
    // On failure the half-built document is freed; the run carries the error.
    if (run->failed || run->terminated) {
        document_free(doc);
        return nullptr;
    }
    return doc;
}

} // namespace

// The settings point into these texts and lists, so settings taken from an OwnedOutput are usable
// only while it lives.
OwnedOutput::~OwnedOutput() {
    for (char* t : texts) heap_free(t);
    string_list_free(&cdata);
    string_list_free(&maps);
}

bool result_output_settings(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node,
                            OwnedOutput* out) noexcept {
    // Starts from the stylesheet's settings; each attribute below overrides one field.
    out->settings = stylesheet_output_settings(run->stylesheet);
    OutputSettings& o = out->settings;
    for (const LiteralAttribute* a = ins->attributes; a; a = a->next) {
        char* value = avt_evaluate(run, a->value, node);
        // NULL without the run failed means memory ran out.
        if (!value) {
            if (!run->failed) run_fail(run, "out of memory expanding %s of xsl:result-document",
                                       a->name);
            return false;
        }
        try {
            // The untrimmed buffer is stored so it can be freed whole; the settings point into its
            // trimmed part v.
            out->texts.push_back(value);
        } catch (const std::bad_alloc&) {
            heap_free(value);
            run_fail(run, "out of memory expanding %s of xsl:result-document", a->name);
            return false;
        }
        // white space around a value is not part of it
        char* v = value;
        while (*v == ' ' || *v == '\t' || *v == '\n' || *v == '\r') ++v;
        for (std::size_t n = std::strlen(v); n && std::strchr(" \t\n\r", v[n - 1]); --n)
            v[n - 1] = 0;
        const std::string_view name(a->name);
        // yes/true/1 give 1, no/false/0 give 0; anything else fails the run, and the check after
        // the chain returns false.
        auto yes_no = [&](int32_t* field) {
            if (std::strcmp(v, "yes") == 0 || std::strcmp(v, "true") == 0 ||
                std::strcmp(v, "1") == 0)
                *field = 1;
            else if (std::strcmp(v, "no") == 0 || std::strcmp(v, "false") == 0 ||
                     std::strcmp(v, "0") == 0)
                *field = 0;
            else
                run_fail(run, "XTDE0030: %s=\"%s\" of xsl:result-document is not yes or no",
                         a->name, v);
        };
        // Attribute names not matched in this chain change nothing.
        if (name == "method") {
            if (std::strcmp(v, "xml") && std::strcmp(v, "html") && std::strcmp(v, "text") &&
                std::strcmp(v, "xhtml")) {
                run_fail(run, "XTDE0030: method=\"%s\" of xsl:result-document is not xml, html, "
                              "xhtml or text",
                         v);
            }
            // The flags are set even after a bad value; the failure is returned at the end of the
            // iteration. "xhtml" sets only method_xhtml, to 1.
            o.method_text = std::strcmp(v, "text") == 0;
            o.method_html = std::strcmp(v, "html") == 0;
            o.method_xhtml = std::strcmp(v, "xhtml") == 0;
            o.method_given = 1;
        } else if (name == "indent") {
            yes_no(&o.indent);
        } else if (name == "omit-xml-declaration") {
            int32_t omit = 0;
            yes_no(&omit);
            o.omit_xml_declaration = omit == 1;
        } else if (name == "standalone") {
            // "omit" gives -1, the same as not given.
            if (std::strcmp(v, "omit") == 0)
                o.standalone = -1;
            else
                yes_no(&o.standalone);
        } else if (name == "encoding") {
            // An empty value clears the stylesheet's encoding instead of keeping it.
            o.encoding = *v ? v : nullptr;
        } else if (name == "doctype-system") {
            o.doctype_system = v;
        } else if (name == "doctype-public") {
            o.doctype_public = v;
        } else if (name == "cdata-section-elements" || name == "use-character-maps") {
            // Tokens go into this result's own list, which then replaces the stylesheet's list in
            // the settings.
            StringList* list = name == "use-character-maps" ? &out->maps : &out->cdata;
            bool ok = true;
            for_each_token(v, kListSeparators, [&](const char* t, uint64_t n) {
                ok = ok && string_list_append(list, t, n);
            });
            if (!ok) {
                run_fail(run, "out of memory expanding %s of xsl:result-document", a->name);
                return false;
            }
            if (list == &out->maps)
                o.character_maps = list;
            else
                o.cdata_elements = list;
        }
        // A value rejected above stops the loop here.
        if (run->failed) return false;
    }
    return true;
}

int exec_result_document(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    // ins->name holds the href's attribute value template; without it the body becomes the
    // principal result.
    if (!ins->name) {
        // no href: the body is the principal result, serialized with these settings
        if (!run->result_documents) run->result_documents = heap_new<ResultDocuments>();
        ResultDocuments* state = run->result_documents;
        if (!state) {
            run_fail(run, "out of memory making the principal result");
            return -1;
        }
        if (state->principal_given) {
            run_fail(run, "XTDE1490: two xsl:result-document instructions without href both "
                          "write the principal result");
            return -1;
        }
        state->principal_given = true;
        if (!result_output_settings(run, ins, node, &state->principal_output)) return -1;
        state->principal = run_into_document(run, ins, node);
        return state->principal ? 0 : -1;
    }
    char* href = avt_evaluate(run, ins->name, node);
    if (!href) {
        if (!run->failed) run_fail(run, "out of memory expanding the href of xsl:result-document");
        return -1;
    }
    // The expansion can fail the run and still return text, which is freed here.
    if (run->failed) {
        heap_free(href);
        return -1;
    }
    OwnedOutput output;
    MorvaneDocument* doc = nullptr;
    int status = -1;
    // Settings, then the claim, then the body: a duplicate href fails before the body runs, and a
    // failed step skips the rest.
    if (result_output_settings(run, ins, node, &output) && claim_href(run, href) &&
        (doc = run_into_document(run, ins, node)) != nullptr) {
        // No pending list is passed: the body's top-level nodes went into doc itself, since
        // temporary_depth was raised while it ran.
        char* text = serialize_result(run->stylesheet, output.settings, nullptr, doc);
        if (!text) {
            run_fail(run, "xsl:result-document %s: the result cannot be written with its "
                          "output method",
                     href);
        } else {
            // The length is that of the serialized string up to its terminator.
            if (write_result_file(run, href, text, std::strlen(text))) status = 0;
            std::free(text);
        }
    }
    // The document and href are freed on every path, whatever the status.
    if (doc) document_free(doc);
    heap_free(href);
    return status;
}

bool result_take_principal(XsltRun* run) noexcept {
    ResultDocuments* state = run->result_documents;
    // No href-less document to take: the run's own result stands.
    if (!state || !state->principal) return true;
    MorvaneDocument* doc = run->result;
    // Any top-level node in the run's result, or one still pending, means the principal result was
    // written directly as well.
    if (doc->first_top || doc->root || run->pending_top) {
        run_fail(run, "XTDE1490: the transformation writes the principal result both with an "
                      "xsl:result-document without href and directly");
        return false;
    }
    // The empty main document is replaced; the state lets go of the principal so
    // result_documents_free does not free it too.
    document_free(doc);
    run->result = state->principal;
    state->principal = nullptr;
    return true;
}

const OutputSettings* principal_output_settings(const XsltRun* run) noexcept {
    const ResultDocuments* state = run->result_documents;
    // Set even when that instruction's body failed; the pointer lives as long as the run's
    // result_documents.
    return state && state->principal_given ? &state->principal_output.settings : nullptr;
}

void result_documents_free(ResultDocuments* state) noexcept {
    if (!state) return;
    // A principal never taken is freed here; heap_delete also frees the texts and lists its
    // settings used.
    if (state->principal) document_free(state->principal);
    heap_delete(state);
}

} // namespace morvane::xslt

// xsl:result-document: the body runs into a document of its own, which is written to the file
// its href names as UTF-8 XML with a declaration and the character maps, whatever the
// stylesheet's xsl:output says, where the caller's output policy allows. Nothing of it reaches
// the main result.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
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
    if (!*path) return;
    for (char* p = path + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = 0;
        ::mkdir(path, 0777);
        *p = '/';
    }
}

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
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    void reset(int next) noexcept {
        if (fd >= 0) ::close(fd);
        fd = next;
    }
};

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
    if (segments.empty() || href[std::strlen(href) - 1] == '/') {
        run_fail(run, "xsl:result-document href '%s' names no file", href);
        return false;
    }
    Fd dir;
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
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        const char* name = segments[i].c_str();
        int next = ::openat(dir.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(dir.fd, name, 0777) != 0 && errno != EEXIST) {
                run_fail(run, "xsl:result-document cannot make the directory '%s' for '%s': %s",
                         name, href, std::strerror(errno));
                return false;
            }
            next = ::openat(dir.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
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
    file.fd = ::openat(dir.fd, segments.back().c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file.fd < 0) {
        if (errno == ELOOP)
            refuse_link(segments.back());
        else
            run_fail(run, "xsl:result-document cannot write %s: %s", href, std::strerror(errno));
        return false;
    }
    if (!write_all(file.fd, text, length)) {
        run_fail(run, "xsl:result-document cannot write %s: %s", href, std::strerror(errno));
        return false;
    }
    return true;
}

// The anywhere policy: the path as it stands when absolute or when there is no folder, else
// under the folder. False with the run failed.
bool write_anywhere(XsltRun* run, const char* href, const char* text, std::size_t length) {
    std::string path = href;
    if (href[0] != '/' && run->place && run->place->folder)
        path = std::string(run->place->folder) + "/" + href;
    make_directories(path.data());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    if (f) {
        ok = std::fwrite(text, 1, length, f) == length;
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) run_fail(run, "xsl:result-document cannot write %s: %s", path.c_str(),
                      std::strerror(errno));
    return ok;
}

// Writes the text where the caller's policy allows; false with the run failed.
bool write_result_file(XsltRun* run, const char* href, const char* text,
                       std::size_t length) noexcept {
    const int policy = run->place ? run->place->policy : MORVANE_XSLT_OUTPUT_CONFINED;
    try {
        if (policy == MORVANE_XSLT_OUTPUT_REFUSE) {
            run_fail(run, "MVRD0002: xsl:result-document href '%s': this transformation may "
                          "write no files",
                     href);
            return false;
        }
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

int exec_result_document(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    if (!ins->name || !ins->body) return 0;
    char* href = avt_evaluate(run, ins->name, node);
    if (!href) {
        if (!run->failed) run_fail(run, "out of memory expanding the href of xsl:result-document");
        return -1;
    }
    if (run->failed) {
        heap_free(href);
        return -1;
    }
    MorvaneDocument* doc = document_new(65536);
    if (!doc) {
        heap_free(href);
        run_fail(run, "out of memory making a secondary result document");
        return -1;
    }
    MorvaneDocument* saved_result = run->result;
    MorvaneElement* saved_parent = run->output_parent;
    const uint32_t saved_capturing = run->capturing_text;
    const uint32_t saved_direct = run->direct_string;
    run->result = doc;
    run->output_parent = nullptr;
    run->capturing_text = 0;
    run->direct_string = 0;
    ++run->temporary_depth; // nodes before its root belong to this document, not the main one
    run_instructions(run, ins->body, node);
    --run->temporary_depth;
    run->result = saved_result;
    run->output_parent = saved_parent;
    run->capturing_text = saved_capturing;
    run->direct_string = saved_direct;
    if (run->failed || run->terminated) {
        document_free(doc);
        heap_free(href);
        return -1;
    }

    int status = 0;
    if (doc->first_top) {
        SerializeOptions options{0, 1, "UTF-8"};
        OutputFault fault{};
        char* text = serializer_write_document(doc, &options, nullptr, &fault);
        if (!text) {
            run_fail(run, "xsl:result-document %s: the result cannot be written as XML", href);
            status = -1;
        } else {
            std::size_t length = std::strlen(text);
            if (!apply_character_maps(run->stylesheet, &text, &length, 0)) {
                run_fail(run, "out of memory applying character maps for %s", href);
                status = -1;
            } else {
                if (!write_result_file(run, href, text, length)) status = -1;
            }
            std::free(text);
        }
    }
    document_free(doc);
    heap_free(href);
    return status;
}

} // namespace morvane::xslt

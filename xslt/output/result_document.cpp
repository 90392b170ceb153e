// xsl:result-document: the body runs into a document of its own, which is written to the file
// its href names as UTF-8 XML with a declaration and the character maps, whatever the
// stylesheet's xsl:output says. Nothing of it reaches the main result.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/dom/document.h"
#include "core/output/serializer.h"
#include "core/runtime/heap.h"
#include "xslt/instructions/output.h"
#include "xslt/output/result_output.h"

namespace morvane::xslt {

namespace {

// Makes each directory named by the href's text before a '/' (after its first character);
// a directory that exists already, or cannot be made, is left to the open that follows.
void make_directories(char* path) noexcept {
    if (!*path) return;
    for (char* p = path + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = 0;
        ::mkdir(path, 0777);
        *p = '/';
    }
}

bool write_file(const char* path, const char* text, std::size_t length) noexcept {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool written = std::fwrite(text, 1, length, f) == length;
    const bool closed = std::fclose(f) == 0;
    return written && closed;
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
                make_directories(href);
                if (!write_file(href, text, length)) {
                    run_fail(run, "xsl:result-document cannot write %s: %s", href,
                             std::strerror(errno));
                    status = -1;
                }
            }
            std::free(text);
        }
    }
    document_free(doc);
    heap_free(href);
    return status;
}

} // namespace morvane::xslt

// Failing exported calls leave their own message in the thread's last error, whatever their
// family: "<call>: <reason>" for arguments, memory and files, the parser's or the evaluator's
// message (with its position where there is one) for input that fails; an earlier message never
// survives a failure, and successes leave the last error as it was.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/runtime/thread_state.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "tree_builder.h"

using morvane_test::build_doc;
using morvane_test::DocGuard;

namespace {

// Builds one parsed document and one empty one, and takes pointers into the parsed tree in
// document order: r is the root, e the empty child element, then the "t" text node, the comment
// and the PI. The empty document has no root, so calls that need a root or something to write fail
// on it.
struct Fixture {
    DocGuard g{build_doc("<r xmlns:p='urn:p' a='1'><e/>t<!--c--><?p d?></r>")};
    DocGuard empty{morvane_document_create()};
    MorvaneElement* r = g.doc->root;
    MorvaneElement* e = static_cast<MorvaneElement*>(r->first_child);
    MorvaneNode* text = e->next;
    MorvaneNode* comment = text->next;
    MorvaneNode* pi = comment->next;
    // The text node, cast to an element pointer, gives the element calls a node of the wrong kind,
    // so each of them can be shown to check the kind and fail with "not an element".
    MorvaneElement* text_as_element = reinterpret_cast<MorvaneElement*>(text);
};

// Each case plants an unrelated message at 7:7, runs one failing call, and then requires a message
// that starts with "<call>: ", has a reason after that head, contains the case's reason text, and
// reports position 0:0.
TEST(CapiEdge, FailingCallsNameThemselvesAndTheReason) {
    Fixture f;
    // A text node created in the document but never linked into a child list; the unlink and
    // insert-after cases rely on it having no parent list.
    MorvaneNode* loose = morvane_text_node_create(f.g.doc, "loose");
    ASSERT_NE(loose, nullptr);
    // One byte, so the root's attribute snapshot cannot fit and the snapshot call must report "too
    // small".
    char small[1];
    int64_t offsets[4];
    // Returns 0 and ignores its arguments; it is only a valid callback, so the traverse case can
    // fail on its order argument alone.
    auto count_calls = [](MorvaneNode*, void*) { return 0; };
    // A table of cases: the call's name, a fragment of the expected reason, and a closure that
    // makes the call and returns true only if it failed in the expected way.
    const struct {
        const char* call;
        const char* reason; // a part of the reason
        std::function<bool()> fails;
    } kCases[] = {
        {"morvane_element_append_child", "NULL",
         [&] { return morvane_element_append_child(nullptr, loose) == MORVANE_ERR_NULL; }},
        {"morvane_element_append_child", "invalid",
         [&] { return morvane_element_append_child(f.e, f.r) == MORVANE_ERR_INVALID; }},
        {"morvane_node_unlink", "not in a child list",
         [&] { return morvane_node_unlink(loose) == MORVANE_ERR_NOT_FOUND; }},
        {"morvane_element_set_name", "NULL name",
         [&] { return morvane_element_set_name(f.e, nullptr) == MORVANE_ERR_INVALID; }},
        {"morvane_element_create_child", "NULL name",
         [&] { return morvane_element_create_child(f.e, nullptr) == nullptr; }},
        {"morvane_element_set_attribute", "not an element",
         [&] {
             // A text node reached through the element pointer; the call must check the node kind
             // rather than trust the pointer's type.
             return morvane_element_set_attribute(f.text_as_element, "a", "1") ==
                    MORVANE_ERR_INVALID;
         }},
        {"morvane_element_remove_attribute", "no such attribute",
         [&] { return morvane_element_remove_attribute(f.e, "missing") == MORVANE_ERR_NOT_FOUND; }},
        {"morvane_element_attribute", "NULL element",
         [&] { return morvane_element_attribute(nullptr, "a") == nullptr; }},
        {"morvane_element_attribute_name_at", "not an element",
         [&] { return morvane_element_attribute_name_at(f.text_as_element, 0) == nullptr; }},
        {"morvane_element_attributes_snapshot", "too small",
         [&] {
             // The same one-byte buffer and four-slot offset array are passed for more than one
             // output, so the call fails on size before it can write anything.
             return morvane_element_attributes_snapshot(f.r, small, sizeof small, offsets, small,
                                                        sizeof small, offsets, nullptr, 0, nullptr,
                                                        nullptr, 0, nullptr) == -1;
         }},
        {"morvane_element_first_child", "NULL element",
         [&] { return morvane_element_first_child(nullptr, nullptr) == nullptr; }},
        {"morvane_element_child", "not an element",
         [&] { return morvane_element_child(f.text_as_element, 0) == nullptr; }},
        {"morvane_element_name", "not an element",
         [&] { return std::strcmp(morvane_element_name(f.text_as_element), "") == 0; }},
        {"morvane_element_add_namespace_definition", "NULL",
         [&] {
             // The prefix is given, but its namespace URI is NULL, so the call returns
             // MORVANE_ERR_NULL rather than MORVANE_ERR_INVALID.
             return morvane_element_add_namespace_definition(f.e, "q", nullptr) == MORVANE_ERR_NULL;
         }},
        {"morvane_element_remove_namespace_definition", "no such namespace binding",
         [&] {
             // e has no binding for "nope", and the document only binds "p" on the root, so the
             // removal finds nothing.
             return morvane_element_remove_namespace_definition(f.e, "nope") ==
                    MORVANE_ERR_NOT_FOUND;
         }},
        {"morvane_element_namespace_for_prefix", "NULL element",
         [&] { return morvane_element_namespace_for_prefix(nullptr, "p") == nullptr; }},
        {"morvane_text_node_set_content", "another kind",
         [&] { return morvane_text_node_set_content(f.comment, "x") == MORVANE_ERR_INVALID; }},
        {"morvane_pi_node_set_target", "NULL target",
         [&] { return morvane_pi_node_set_target(f.pi, nullptr) == MORVANE_ERR_NULL; }},
        {"morvane_comment_node_create", "NULL document",
         [&] { return morvane_comment_node_create(nullptr, "x") == nullptr; }},
        {"morvane_document_node", "NULL document",
         [&] { return morvane_document_node(nullptr) == nullptr; }},
        {"morvane_document_set_version", "malformed",
         [&] { return morvane_document_set_version(f.g.doc, "1 0") == MORVANE_ERR_INVALID; }},
        {"morvane_document_remove_child", "neither comment nor PI",
         [&] {
             // The root element is passed as a document child, and the expected reason says
             // removal from the document takes only a comment or a PI.
             return morvane_document_remove_child(f.g.doc, reinterpret_cast<MorvaneNode*>(f.r)) ==
                    MORVANE_ERR_INVALID;
         }},
        {"morvane_document_remove_doctype", "no doctype",
         [&] { return morvane_document_remove_doctype(f.g.doc) == MORVANE_ERR_NOT_FOUND; }},
        {"morvane_document_add_pi", "empty target",
         [&] { return morvane_document_add_pi(f.g.doc, "", "d") == nullptr; }},
        {"morvane_node_get_xpath", "NULL node",
         [&] { return morvane_node_get_xpath(nullptr) == nullptr; }},
        {"morvane_node_traverse", "order",
         [&] { return morvane_node_traverse(f.text, 5, count_calls, nullptr) == -1; }},
        {"morvane_document_serialize", "NULL document",
         [&] { return morvane_document_serialize(nullptr, nullptr) == nullptr; }},
        {"morvane_document_serialize", "nothing to write",
         [&] { return morvane_document_serialize(f.empty.doc, nullptr) == nullptr; }},
        {"morvane_element_serialize", "not an element",
         [&] { return morvane_element_serialize(f.text_as_element, nullptr) == nullptr; }},
        {"morvane_document_save_file", "cannot open",
         [&] {
             // The parent directory does not exist, so opening the file fails and the call returns
             // MORVANE_ERR_IO.
             return morvane_document_save_file(f.g.doc, "/nonexistent-dir/x.xml", nullptr) ==
                    MORVANE_ERR_IO;
         }},
        {"morvane_c14n_canonicalize", "no root",
         [&] { return morvane_c14n_canonicalize(f.empty.doc) == nullptr; }},
        {"morvane_c14n_canonicalize_subtree_ex", "not an element",
         [&] {
             // A text node is given where subtree canonicalization expects an element.
             return morvane_c14n_canonicalize_subtree_ex(f.text, nullptr, 1, nullptr, 0) == nullptr;
         }},
        {"morvane_document_serialize", "memory",
         [&] {
             // With 0, the next allocation through the test hooks fails, so serialization must
             // fail on memory and report it.
             morvane_test::set_fail_after(0);
             char* s = morvane_document_serialize(f.g.doc, nullptr);
             // Reset to -1 before returning, so the later cases and the loop's own checks allocate
             // normally.
             morvane_test::set_fail_after(-1);
             return s == nullptr;
         }},
        {"morvane_c14n_canonicalize", "memory",
         [&] {
             morvane_test::set_fail_after(0);
             char* s = morvane_c14n_canonicalize(f.g.doc);
             morvane_test::set_fail_after(-1);
             return s == nullptr;
         }},
        // copies and document ownership
        {"morvane_element_copy", "NULL element",
         [&] { return morvane_element_copy(nullptr, f.g.doc) == nullptr; }},
        {"morvane_element_copy", "NULL document",
         [&] { return morvane_element_copy(f.e, nullptr) == nullptr; }},
        {"morvane_element_append_copy", "not an element",
         [&] { return morvane_element_append_copy(f.text_as_element, f.e) == nullptr; }},
        {"morvane_element_insert_copy_after", "not in a child list",
         [&] { return morvane_element_insert_copy_after(loose, f.e) == nullptr; }},
        {"morvane_document_copy", "NULL document",
         [&] { return morvane_document_copy(nullptr) == nullptr; }},
        {"morvane_element_remove_children", "NULL node",
         [&] { return morvane_element_remove_children(nullptr) == MORVANE_ERR_NULL; }},
        {"morvane_element_remove_children", "neither an element nor a document",
         [&] { return morvane_element_remove_children(f.comment) == MORVANE_ERR_INVALID; }},
        {"morvane_document_absorb", "cannot own itself",
         [&] { return morvane_document_absorb(f.g.doc, f.g.doc) == MORVANE_ERR_INVALID; }},
        {"morvane_document_adopt_child", "NULL document",
         [&] { return morvane_document_adopt_child(nullptr, f.g.doc) == MORVANE_ERR_NULL; }},
        {"morvane_document_set_strict", "NULL document",
         [&] { return morvane_document_set_strict(nullptr, 1) == MORVANE_ERR_NULL; }},
        {"morvane_document_freeze", "NULL document",
         [&] { return morvane_document_freeze(nullptr) == MORVANE_ERR_NULL; }},
        // files: the path and the system's reason
        {"morvane_parse_file", "cannot open '/nonexistent-dir/x.xml': No such file or directory",
         [&] {
             // Starts at 0, not at MORVANE_ERR_NOT_FOUND, so the check passes only if the call
             // writes the status itself.
             int status = 0;
             return morvane_parse_file("/nonexistent-dir/x.xml", &status) == nullptr &&
                    status == MORVANE_ERR_NOT_FOUND;
         }},
        {"morvane_parse_file", "'/' is not a regular file",
         [&] {
             // "/" exists but is a directory, and the status is still MORVANE_ERR_NOT_FOUND, with
             // a reason that names the path.
             int status = 0;
             return morvane_parse_file("/", &status) == nullptr && status == MORVANE_ERR_NOT_FOUND;
         }},
        {"morvane_parse_file", "NULL path",
         [&] {
             int status = 0;
             return morvane_parse_file(nullptr, &status) == nullptr && status == MORVANE_ERR_NULL;
         }},
        {"morvane_load_file", "cannot open '/nonexistent-dir/x.xml': No such file or directory",
         [&] {
             // Starts at 7, so the check proves that a failed load writes 0 to the length.
             size_t length = 7;
             return morvane_load_file("/nonexistent-dir/x.xml", &length) == nullptr && length == 0;
         }},
        {"morvane_pull_new_file", "'/nonexistent-dir/x.xml': No such file or directory",
         [&] { return morvane_pull_new_file("/nonexistent-dir/x.xml") == nullptr; }},
        {"morvane_iterparse_new_file", "'/nonexistent-dir/x.xml': No such file or directory",
         [&] { return morvane_iterparse_new_file("/nonexistent-dir/x.xml") == nullptr; }},
        {"morvane_document_save_file", "No such file or directory",
         [&] {
             return morvane_document_save_file(f.g.doc, "/nonexistent-dir/x.xml", nullptr) ==
                    MORVANE_ERR_IO;
         }},
        {"morvane_parse_fragment", "NULL document",
         [&] {
             // The fragment text is valid, so the NULL document alone causes the failure.
             int status = 0;
             return morvane_parse_fragment("<a/>", 4, nullptr, &status) == nullptr &&
                    status == MORVANE_ERR_NULL;
         }},
        {"morvane_parse_string", "memory",
         [&] {
             // Makes the first allocation fail, so the parse fails on memory; the status pointer
             // is NULL here.
             morvane_test::set_fail_after(0);
             MorvaneDocument* d = morvane_parse_string("<r/>", 4, nullptr);
             morvane_test::set_fail_after(-1);
             return d == nullptr;
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.call);
        // Without this unrelated message at 7:7, a call that left the last error untouched would
        // pass with whatever an earlier case wrote; the prefix and position checks catch a message
        // that survived.
        morvane::set_last_error_at("earlier unrelated failure", 7, 7);
        ASSERT_TRUE(c.fails()) << "the call did not fail as expected";
        const char* message = morvane_last_error();
        ASSERT_NE(message, nullptr);
        const std::string m(message);
        // For example, "morvane_node_unlink: " must open the message; compare returns 0 only when
        // those leading characters match.
        const std::string head = std::string(c.call) + ": ";
        EXPECT_EQ(m.compare(0, head.size(), head), 0) << m;
        // The message must be longer than the head, so a bare "<call>: " with no reason fails.
        EXPECT_GT(m.size(), head.size()) << m;
        EXPECT_NE(m.find(c.reason), std::string::npos) << m;
        // Starts at -1, so a call that never wrote a position would not pass as 0:0.
        int line = -1, column = -1;
        morvane_last_error_position(&line, &column);
        // None of these failures has a position, so the planted 7:7 must be replaced by 0:0.
        EXPECT_EQ(line, 0) << "the earlier failure's position stayed";
        EXPECT_EQ(column, 0);
    }
}

// Successful calls leave the last error as it was.
TEST(CapiEdge, SuccessfulCallsLeaveTheLastError) {
    // Plants a message at 3:4, then makes three calls that succeed: setting an attribute,
    // serializing and copying. The message and its position must be unchanged afterwards.
    Fixture f;
    morvane::set_last_error_at("earlier failure", 3, 4);
    EXPECT_EQ(morvane_element_set_attribute(f.e, "b", "2"), MORVANE_OK);
    char* s = morvane_document_serialize(f.g.doc, nullptr);
    EXPECT_NE(s, nullptr);
    morvane_free_string(s);
    MorvaneDocument* copy = morvane_document_copy(f.g.doc);
    EXPECT_NE(copy, nullptr);
    morvane_document_free(copy);
    EXPECT_STREQ(morvane_last_error(), "earlier failure");
    int line = 0, column = 0;
    morvane_last_error_position(&line, &column);
    EXPECT_EQ(line, 3);
    EXPECT_EQ(column, 4);
}

} // namespace

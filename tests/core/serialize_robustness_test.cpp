// Serialization and Canonical XML under hostile use: handles of the wrong kind, allocation
// failure at every step, and wide trees (many siblings with declarations, many attributes).
#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/document.h"
#include "core/node_build.h"
#include "morvane.h"
#include "support/leak_check.h"
#include "tree_builder.h"

using namespace morvane;
using morvane_test::build_doc;
using morvane_test::take;

namespace {

struct DocGuard {
    MorvaneDocument* doc;
    explicit DocGuard(MorvaneDocument* d) : doc(d) {}
    ~DocGuard() { morvane_document_free(doc); }
};

// Element calls take the element type, but C callers pass any node; a leaf is refused before
// its (smaller) record is read as an element.
TEST(SerializeRobustness, ElementCallsRefuseOtherNodeKinds) {
    DocGuard g(build_doc("<r>t<!--c--><?p d?><![CDATA[x]]></r>"));
    for (MorvaneNode* n = g.doc->root->first_child; n; n = n->next) {
        SCOPED_TRACE(static_cast<int>(n->kind));
        auto* e = reinterpret_cast<MorvaneElement*>(n);
        EXPECT_EQ(morvane_element_serialize(e, nullptr), nullptr);
        EXPECT_EQ(morvane_element_serialize_ext(e, nullptr, nullptr), nullptr);
        EXPECT_EQ(morvane_element_serialize_ext_sized(e, nullptr, nullptr, 0), nullptr);
        char buf[64] = "untouched";
        uint64_t len = 77;
        EXPECT_EQ(morvane_element_serialize_into(e, buf, sizeof buf, &len, nullptr), 0u);
        EXPECT_STREQ(buf, "untouched");
    }
}

} // namespace

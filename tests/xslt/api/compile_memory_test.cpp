// Running out of memory anywhere while a stylesheet compiles: an imported module, keys,
// attribute sets that use each other, global variables and templates. Every allocation in turn
// fails; each such compile gives no handle and leaves no block behind, and every compile that
// succeeds gives the same stylesheet.
#include <string>

#include "support/leak_check.h"
#include "support/temp_file.h"
#include "xslt/xslt_test_support.h"

namespace {

using namespace xslt_test;

class XsltCompileMemoryTest : public XsltTest {};

TEST_F(XsltCompileMemoryTest, EveryAllocationMayFail) {
    const morvane_test::TempFile imported(sheet(
        "<xsl:key name='by-code' match='item' use='@code'/>"
        "<xsl:attribute-set name='base'><xsl:attribute name='class'>b</xsl:attribute>"
        "</xsl:attribute-set>"
        "<xsl:template match='item' priority='-1'><low/></xsl:template>"));
    // The main module links across modules: key by-id is declared twice with different match and
    // use, the row set uses the imported base set, the param depends on the variable, and
    // templates call keys from both modules. A failure can therefore strike while any of these
    // references is being resolved.
    const std::string text = sheet(
        "<xsl:import href='" + imported.path + "'/>"
        "<xsl:key name='by-id' match='item' use='@id'/>"
        "<xsl:key name='by-id' match='entry' use='concat(@a, @b)'/>"
        "<xsl:attribute-set name='row' use-attribute-sets='base'>"
        "<xsl:attribute name='kind'><xsl:value-of select='name()'/></xsl:attribute>"
        "</xsl:attribute-set>"
        "<xsl:variable name='limit' select='3'/><xsl:param name='p' select='$limit + 1'/>"
        "<xsl:template match='/'><out><xsl:apply-templates select=\"key('by-id', 'a')\"/>"
        "</out></xsl:template>"
        "<xsl:template match='item[@n &gt; $limit]' mode='m'><big xsl:use-attribute-sets='row'>"
        "<xsl:copy-of select=\"key('by-code', @code)\"/></big></xsl:template>"
        "<xsl:template match='item'><xsl:element name='e' use-attribute-sets='row'>"
        "<xsl:for-each select='*'><xsl:sort select='@n' data-type='number'/>"
        "<xsl:value-of select='.'/></xsl:for-each></xsl:element></xsl:template>");
    // want is the dump of a compile where no allocation fails. If that compile fails, the EXPECT
    // marks the test failed and the comparisons below fail as well.
    const std::string want = [&] {
        Compiled c(text);
        EXPECT_NE(c.handle, nullptr) << morvane_last_error();
        return c.dump();
    }();
    // The lambda returns false when the compile gave no handle. It returns true only when the dump
    // equals want.
    const morvane_test::WalkFigures seen = morvane_test::walk_allocations(
        [&] {
            MorvaneXslt* x = morvane_xslt_parse(text.data(), text.size());
            morvane_test::FailurePause pause;
            std::string got;
            if (x) {
                // The dump is taken before the handle is freed. "(none)" stands in when the dump
                // call returns null, so a missing dump never matches want.
                char* d = morvane::xslt::stylesheet_dump(x->stylesheet);
                got = d ? d : "(none)";
                morvane::heap_free(d);
            }
            morvane_xslt_free(x);
            // Unused cached expressions and thread state are dropped on every run, so memory the
            // engine keeps for later is not counted as left behind by this compile.
            morvane::xpath::expr_cache_drop_unused();
            morvane_thread_cleanup();
            // The return comes only after the frees, so a refused compile also releases everything
            // it allocated.
            if (!x) return false;
            EXPECT_EQ(got, want);
            return got == want;
        },
        0);
    // More than 100 allocations shows that the walk went through the whole compile. The counts are
    // recorded as test properties for the report.
    EXPECT_GT(seen.allocations, 100);
    RecordProperty("allocations", std::to_string(seen.allocations));
    RecordProperty("failures", std::to_string(seen.failures));
}

} // namespace

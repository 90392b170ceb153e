// Match patterns and the mode indexes: alternatives, default priorities, keys, fast steps, the
// named-rule hash, a full attribute index, and many rules of one shape deciding as they should.
#include <string>

#include "xslt/xslt_test_support.h"

namespace {

using namespace morvane::xslt;
using xslt_test::Compiled;
using xslt_test::sheet;

// Each test compiles match patterns and checks their dump lines, the mode tables built from them,
// or the output of running them.
class PatternTest : public xslt_test::XsltTest {};

// The pattern lines of the first template compiled from a match (and priority) attribute.
std::string patterns_of(const std::string& match, const std::string& priority = "") {
    std::string attrs = "match=\"" + match + "\"";
    if (!priority.empty()) attrs += " priority=\"" + priority + "\"";
    // The root declares x, so the x:-prefixed patterns resolve.
    Compiled c(sheet("<xsl:template " + attrs + "/>", "version=\"1.0\" xmlns:x=\"urn:x\""));
    // "(none)" makes a failed compile show up as a mismatch against any expected line.
    if (!c.get()) return "(none)";
    std::string out;
    // lines_with returns every pattern line in one string, so this loop runs once.
    for (const std::string& line : {xslt_test::lines_with(c.dump(), "  pattern ")}) out += line;
    return out;
}

TEST_F(PatternTest, AlternativesPrioritiesKeysAndSteps) {
    // Default priorities seen here: 0 for a plain name, -0.25 for a prefix wildcard, -0.5 for * or
    // a kind test, 0 for a named processing-instruction, and 0.5 for a path or predicate. An
    // explicit priority such as "2.5x" reads its number and applies it to every alternative.
    static const struct {
        const char* match;
        // Only a lone unprefixed name without a predicate is simple. A name with a predicate keeps
        // its key, and [@a='v'] adds attr and value for the attribute index.
        const char* priority;
        // steps=0 means no fast steps. That covers prefixed names, id(), //, a predicate on a
        // non-final step, and last() or position(). absolute marks a leading slash.
        const char* want;
    } kCases[] = {
        {"a | b/c | *", "",
         "  pattern \"a\" priority=0 simple=\"a\" key=\"a\" steps=1 usable\n"
         "  pattern \"b/c\" priority=0.5 steps=2 usable\n"
         "  pattern \"*\" priority=-0.5 simple=\"*\" steps=1 usable\n"},
        {"x:*", "", "  pattern \"x:*\" priority=-0.25 steps=0\n"},
        {"@*", "", "  pattern \"@*\" priority=-0.5 steps=1 usable\n"},
        {"processing-instruction('p')", "",
         "  pattern \"processing-instruction('p')\" priority=0 steps=0\n"},
        {"processing-instruction()", "",
         "  pattern \"processing-instruction()\" priority=-0.5 steps=1 usable\n"},
        {"id('a')", "", "  pattern \"id('a')\" priority=0.5 steps=0\n"},
        {"b[1]", "", "  pattern \"b[1]\" priority=0.5 key=\"b\" steps=1 usable\n"},
        {"a | b", "2.5x",
         "  pattern \"a\" priority=2.5 simple=\"a\" key=\"a\" steps=1 usable\n"
         "  pattern \"b\" priority=2.5 simple=\"b\" key=\"b\" steps=1 usable\n"},
        {"item[@type='x']", "",
         "  pattern \"item[@type='x']\" priority=0.5 key=\"item\" attr=\"type\" value=\"x\" "
         "steps=1 usable\n"},
        {"b[@x]", "", "  pattern \"b[@x]\" priority=0.5 key=\"b\" steps=1 usable\n"},
        {"a[1]/b", "", "  pattern \"a[1]/b\" priority=0.5 steps=0\n"},
        {"b[last()]", "", "  pattern \"b[last()]\" priority=0.5 key=\"b\" steps=0\n"},
        {"b[position() = 2]", "",
         "  pattern \"b[position() = 2]\" priority=0.5 key=\"b\" steps=0\n"},
        {"//a", "", "  pattern \"//a\" priority=0.5 steps=0 absolute\n"},
        {"/", "", "  pattern \"/\" priority=0.5 steps=0 absolute\n"},
        {"/a", "", "  pattern \"/a\" priority=0.5 steps=1 usable absolute\n"},
        {"x:a", "", "  pattern \"x:a\" priority=0 steps=0\n"},
        {"text() | node() | comment()", "",
         "  pattern \"text()\" priority=-0.5 steps=1 usable\n"
         "  pattern \"node()\" priority=-0.5 steps=1 usable\n"
         "  pattern \"comment()\" priority=-0.5 steps=1 usable\n"},
        // a bar inside a quoted predicate does not split; one in brackets neither
        {"a[@x='('] | b", "",
         "  pattern \"a[@x='(']\" priority=0.5 key=\"a\" attr=\"x\" value=\"(\" steps=1 usable\n"
         "  pattern \"b\" priority=0 simple=\"b\" key=\"b\" steps=1 usable\n"},
        {"a[@x='|'] | b[c|d]", "",
         "  pattern \"a[@x='|']\" priority=0.5 key=\"a\" attr=\"x\" value=\"|\" steps=1 usable\n"
         "  pattern \"b[c|d]\" priority=0.5 key=\"b\" steps=1 usable\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.match);
        EXPECT_EQ(patterns_of(c.match, c.priority), c.want);
    }
}

TEST_F(PatternTest, StepDetails) {
    Compiled c(sheet("<xsl:template match=\"b[@x]\"/><xsl:template match=\"a/@id\"/>"));
    ASSERT_NE(c.get(), nullptr);
    // b[@x] keeps its predicate as compiled XPath on its single step, while a/@id gives two steps
    // with only the last one marked as an attribute.
    const MatchPattern* b = c.get()->templates->patterns;
    ASSERT_EQ(b->step_count, 1);
    EXPECT_STREQ(b->steps[0].name, "b");
    ASSERT_NE(b->steps[0].predicate, nullptr);
    EXPECT_STREQ(morvane_xpath_compiled_text(b->steps[0].predicate), "@x");
    const MatchPattern* id = c.get()->templates->next->patterns;
    ASSERT_EQ(id->step_count, 2);
    EXPECT_EQ(id->steps[0].is_attribute, 0);
    EXPECT_EQ(id->steps[1].is_attribute, 1);
    EXPECT_STREQ(id->steps[1].name, "id");
}

TEST_F(PatternTest, ThirtyThreeStepsAreTooMany) {
    std::string path = "a";
    // Starting from a, the loop adds 31 more steps, 32 in all, which still compile as usable fast
    // steps. One more, 33, leaves steps=0.
    for (int i = 1; i < 32; ++i) path += "/a";
    EXPECT_EQ(xslt_test::lines_with(patterns_of(path), "steps=32 usable").empty(), false);
    EXPECT_NE(patterns_of(path + "/a").find("steps=0"), std::string::npos);
}

TEST_F(PatternTest, NamedRulesLastWins) {
    Compiled c(sheet("<xsl:template name=\"t\"><a/></xsl:template>"
                     "<xsl:template name=\"u\"/><xsl:template name=\"t\"><b/></xsl:template>"));
    ASSERT_NE(c.get(), nullptr);
    // Positions count templates from 0 in document order. The second t, at position 2, is the one
    // found by name.
    const TemplateRule* t = named_template_find(c.get(), "t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->position, 2u);
    EXPECT_EQ(named_template_find(c.get(), "u")->position, 1u);
    // A name with no template gives null.
    EXPECT_EQ(named_template_find(c.get(), "v"), nullptr);
    // rules without a match are in no mode
    EXPECT_EQ(c.get()->mode_count, 0u);
}

TEST_F(PatternTest, ModesAndTheirIndexes) {
    // Templates 0 to 3 in document order; only template 2 is in mode m.
    Compiled c(sheet("<xsl:template match=\"item[@type='x']\"/>"
                     "<xsl:template match=\"item | other\"/>"
                     "<xsl:template match=\"*\" mode=\"m\"/>"
                     "<xsl:template match=\"item[@type='x'] | item[@type='y']\"/>"));
    ASSERT_NE(c.get(), nullptr);
    // There are two modes: the unnamed one, with templates 0, 1 and 3, and m.
    ASSERT_EQ(c.get()->mode_count, 2u);
    const ModeTable& unnamed = c.get()->modes[0];
    EXPECT_EQ(unnamed.mode_name, nullptr);
    // Three entries stand for five alternatives across templates 0, 1 and 3.
    EXPECT_EQ(unnamed.rules.count, 3u);
    EXPECT_EQ(unnamed.generic_rules.count, 0u);
    // Both item[@type='x'] alternatives, from templates 0 and 3, share one attribute key and are
    // listed by position.
    const AttrIndexEntry* x = mode_attr_index_find(&unnamed, "item", "type", "x");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->list.count, 2u);
    EXPECT_EQ(x->list.rules[0]->position, 0u);
    EXPECT_EQ(x->list.rules[1]->position, 3u);
    EXPECT_EQ(mode_attr_index_find(&unnamed, "item", "type", "z"), nullptr);
    // A null value matches no attribute key.
    EXPECT_EQ(mode_attr_index_find(&unnamed, "item", "type", nullptr), nullptr);
    // The name index for item holds only template 1, since the attribute tests went to the
    // attribute index.
    const NameIndexEntry* item = mode_name_index_find(&unnamed, "item");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->list.count, 1u);
    const ModeTable& m = c.get()->modes[1];
    EXPECT_STREQ(m.mode_name, "m");
    // m's * has no name or attribute key, so it lands in the generic list.
    EXPECT_EQ(m.generic_rules.count, 1u);
}

TEST_F(PatternTest, AttributeTestsMeetingAFullIndexGoToTheGenericList) {
    // Built by hand: a stylesheet sizes its attribute index to twice its attribute tests, so
    // it never fills; a small index shows what happens when one does.
    Compiled c(sheet("<xsl:template match=\"a[@k='1']\"/><xsl:template match=\"a[@k='2']\"/>"
                     "<xsl:template match=\"a[@k='3']\"/><xsl:template match=\"a[@k='4']\"/>"
                     "<xsl:template match=\"a[@k='1']\"/>"));
    ASSERT_NE(c.get(), nullptr);
    // The table starts zeroed and is filled only by the adds below; mode_table_clear empties it at
    // the end.
    ModeTable mode{};
    for (TemplateRule* r = c.get()->templates; r; r = r->next)
        ASSERT_TRUE(mode_table_add_rule(&mode, r, 4)); // three quarters of 4 slots: 3 keys
    // k=1, k=2 and k=3 fill the three usable slots, so template 3's k=4 goes to the generic list.
    EXPECT_EQ(mode.attr_index_used, 3u);
    ASSERT_EQ(mode.generic_rules.count, 1u);
    EXPECT_EQ(mode.generic_rules.rules[0]->position, 3u);
    // an existing key still takes rules when the index is full
    ASSERT_NE(mode_attr_index_find(&mode, "a", "k", "1"), nullptr);
    // Template 4 repeats k=1 and joins that existing key, giving it two rules.
    EXPECT_EQ(mode_attr_index_find(&mode, "a", "k", "1")->list.count, 2u);
    EXPECT_EQ(mode_attr_index_find(&mode, "a", "k", "4"), nullptr);
    mode_table_clear(&mode);
}

// The rules of the stylesheet above decide as the indexes say: of two rules of the same
// priority for item[@type='x'] the later wins, and a mode has rules of its own.
TEST_F(PatternTest, IndexedRulesDecideByPriorityAndPosition) {
    // Over the six children: item with type x or y hits template 3, which beats template 0 at the
    // same 0.5 priority by coming later. item z, the bare item and other fall to B. no has no rule
    // and adds nothing. Mode m gives M for every child.
    const std::string rules =
        "<xsl:output method='text'/>"
        "<xsl:template match='/'><xsl:apply-templates select='r/*'/>|"
        "<xsl:apply-templates select='r/*' mode='m'/></xsl:template>"
        "<xsl:template match=\"item[@type='x']\">A</xsl:template>"
        "<xsl:template match=\"item | other\">B</xsl:template>"
        "<xsl:template match=\"*\" mode=\"m\">M</xsl:template>"
        "<xsl:template match=\"item[@type='x'] | item[@type='y']\">D</xsl:template>";
    EXPECT_EQ(xslt_test::apply_string(
                  sheet(rules),
                  "<r><item type='x'/><item type='y'/><item type='z'/><item/><other/><no/></r>"),
              "DDBBB|MMMMMM");
}

// However many rules of one shape a mode holds, whichever index or list each ends up in, every
// node finds its own rule, a later rule of the same pattern wins over the earlier one, and a
// node no rule names falls to the catch-all.
TEST_F(PatternTest, ManyRulesOfOneShapeEachMatchTheirNodes) {
    // Each shape makes a match pattern and a node it matches from an index i. For example, i=9 in
    // the third shape gives e2[@k='9'] and <e2 k='9'/>, spreading the rules over e0 to e6.
    static const struct {
        const char* shape;
        std::string (*match)(int);
        std::string (*node)(int);
        const char* unmatched;
    } kShapes[] = {
        {"element name", [](int i) { return "e" + std::to_string(i); },
         [](int i) { return "<e" + std::to_string(i) + "/>"; }, "<other/>"},
        {"attribute test", [](int i) { return "e[@k='" + std::to_string(i) + "']"; },
         [](int i) { return "<e k='" + std::to_string(i) + "'/>"; }, "<e k='none'/>"},
        {"element name and attribute test",
         [](int i) { return "e" + std::to_string(i % 7) + "[@k='" + std::to_string(i) + "']"; },
         [](int i) { return "<e" + std::to_string(i % 7) + " k='" + std::to_string(i) + "'/>"; },
         "<e1 k='x'/>"},
    };
    for (const auto& shape : kShapes) {
        // Every shape runs at both rule counts, so its rules fill the mode tables to two sizes.
        for (const int count : {49, 400}) {
            SCOPED_TRACE(std::string(shape.shape) + ", " + std::to_string(count) + " rules");
            // The catch-all at priority -1 ranks below both name rules (0) and attribute tests
            // (0.5), so it only takes a node that no numbered rule matches.
            std::string rules = "<xsl:output method='text'/>"
                                "<xsl:template match='/'><xsl:apply-templates select='r/*'/>"
                                "</xsl:template>"
                                "<xsl:template match='*' priority='-1'>none;</xsl:template>";
            std::string source = "<r>";
            std::string want;
            for (int i = 0; i < count; ++i) {
                rules += "<xsl:template match=\"" + shape.match(i) + "\">" + std::to_string(i) +
                         ";</xsl:template>";
                source += shape.node(i);
                // Node 0 prints again; rather than 0; because a second rule with pattern 0's match
                // is appended after the loop and wins by position.
                want += i == 0 ? "again;" : std::to_string(i) + ";";
            }
            rules += "<xsl:template match=\"" + shape.match(0) + "\">again;</xsl:template>";
            // The unmatched node comes last and only the catch-all takes it, adding none; to the
            // expected text.
            source += std::string(shape.unmatched) + "</r>";
            want += "none;";
            EXPECT_EQ(xslt_test::apply_string(sheet(rules), source), want);
        }
    }
}

} // namespace

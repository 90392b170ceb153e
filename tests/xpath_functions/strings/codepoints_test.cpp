// string-to-codepoints on text that is not well-formed UTF-8: nothing is read past the text.
#include <string>

#include "../function_test_support.h"
#include "xpath/values/convert.h"
#include "xpath_functions/strings/string_functions.h"

namespace {

class Codepoints : public fn_test::ContextTest {};

TEST_F(Codepoints, CutShortSequencesGiveTheReplacementCharacter) {
    open("<r/>");
    struct Case {
        std::string literal;
        const char* expected;
    };
    // A cut-short sequence at the end, or before an ASCII byte, gives 65533; the last, complete
    // sequence gives one code point. The literal "'\xC3" "a'" is split so the hex escape does not
    // swallow the a.
    const Case cases[] = {
        {"'a\xC3'", "97 65533"},
        {"'\xE2\x82'", "65533"},
        {"'\xF0\x9F\x98'", "65533"},
        {"'\xC3" "a'", "65533 97"},
        {"'\xE2\x82\xAC'", "8364"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        morvane::xpath::XpathAstNode* arg = parse(c.literal);
        morvane::xpath::XpathAstNode* const args[] = {arg};
        // Called directly, with the one parsed literal as its only argument.
        morvane::xpath::Result* r = morvane::xpath::fn_string_to_codepoints(&ctx_, args, 1);
        ASSERT_NE(r, nullptr) << ctx_.message;
        std::string got;
        for (size_t i = 0; i < morvane_xpath_result_count(r); ++i) {
            const auto* item = static_cast<const morvane::xpath::ItemNode*>(r->nodes->items[i]);
            if (i) got += ' ';
            // Each item's text has two characters ahead of the number; substr(2) keeps only the
            // number, and the numbers are joined by spaces.
            got.append(std::string_view(item->text, item->length).substr(2));
        }
        EXPECT_EQ(got, c.expected);
        morvane::xpath::xpath_result_free(r);
    }
}

} // namespace

// Sequence results and the argument readers: classes, flattening, node references, single
// values, missing and failing arguments, and memory running out half-way.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/heap.h"
#include "function_test_support.h"
#include "support/leak_check.h"
#include "xpath/values/convert.h"
#include "xpath/values/typed_item.h"
#include "xpath_functions/sequence/arguments.h"

using namespace morvane;
using namespace morvane::xpath;

namespace {

// Copies a heap string and frees it; a null result becomes "(null)" so it cannot be mistaken for
// an empty string in an expectation.
std::string take(char* s) {
    std::string out = s ? s : "(null)";
    heap_free(s);
    return out;
}

// Copies count texts and then releases both the texts and their array with item_texts_free.
std::vector<std::string> take_texts(char** texts, uint64_t count) {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < count; ++i) out.emplace_back(texts[i]);
    item_texts_free(texts, count);
    return out;
}

class SequenceValues : public testing::Test {
protected:
    void TearDown() override { morvane_thread_cleanup(); } // results go back to the pools
};

TEST_F(SequenceValues, ItemNumericClassByLetterAndPlainText) {
    // Cases show the class taken from the letter after the \x03 marker. N is integer only for a
    // whole number (N1.5 and N- fall back to double). F is float, except FN and FR, which are
    // function items and give none. D is decimal and O is double. Plain text that parses as a
    // number is double; anything else, including empty text and null, is none.
    const struct {
        const char* text;
        NumericClass want;
    } cases[] = {
        {"\x03N-12", NumericClass::integer},
        {"\x03N+7", NumericClass::integer},
        {"\x03N1.5", NumericClass::double_},
        {"\x03N-", NumericClass::double_},
        {"\x03"
         "FNaN",
         NumericClass::float_},
        {"\x03"
         "FN\x02x\x02...",
         NumericClass::none}, // an inline function
        {"\x03"
         "FRconcat#2",
         NumericClass::none}, // a function reference
        {"\x03"
         "D1",
         NumericClass::decimal},
        {"\x03O2.5", NumericClass::double_},
        {"7", NumericClass::double_},
        {"-1e3", NumericClass::double_},
        {"7a", NumericClass::none},
        {"0x10", NumericClass::none},
        {"", NumericClass::none},
        {"\x03"
         "Bt",
         NumericClass::none},
        {"\x03"
         "Ehello",
         NumericClass::none},
        {nullptr, NumericClass::none},
    };
    for (const auto& c : cases) {
        // The trace skips the marker byte so the case reads as text.
        SCOPED_TRACE(c.text ? c.text + (c.text[0] == '\x03' ? 1 : 0) : "NULL");
        EXPECT_EQ(item_numeric_class(c.text), c.want);
    }
}

TEST_F(SequenceValues, ResultStringFormOfSingleValues) {
    // -9007199254740993 lies one beyond 2^53 = 9007199254740992, where a double cannot hold it
    // exactly, so the string form must come from the exact integer rather than from the 1e30
    // double.
    Result* exact = xpath_result_number(1e30); // the exact integer wins over the double
    exact->exact_integer_flag = 1;
    exact->exact_integer = -9007199254740993;
    Result* nan = xpath_result_number(NAN);
    Result* fraction = xpath_result_number(0.1);
    Result* big = xpath_result_number(1e20);
    Result* no = xpath_result_boolean(false);
    Result* text = xpath_result_string_copy("a b");
    Result* nodes = xpath_result_nodeset(nullptr);
    EXPECT_EQ(take(xpath_result_string_form(exact)), "-9007199254740993");
    EXPECT_EQ(take(xpath_result_string_form(nan)), "NaN");
    EXPECT_EQ(take(xpath_result_string_form(fraction)), "0.1");
    EXPECT_EQ(take(xpath_result_string_form(big)), "1E20");
    EXPECT_EQ(take(xpath_result_string_form(no)), "false");
    EXPECT_EQ(take(xpath_result_string_form(text)), "a b");
    // A node-set has no single string form and gives null, while a null result gives an empty
    // string.
    EXPECT_EQ(xpath_result_string_form(nodes), nullptr);
    EXPECT_EQ(take(xpath_result_string_form(nullptr)), "");
    for (Result* r : {exact, nan, fraction, big, no, text, nodes}) xpath_result_free(r);
}

class ArgumentReaders : public fn_test::ContextTest {
protected:
    void SetUp() override {
        open("<r><e>hi</e>tail</r>");
        // element_ is the <e> element: its first child later reads as "hi".
        element_ = static_cast<MorvaneNode*>(
            static_cast<void*>(morvane_element_first_child_any(morvane_document_root(doc_))));
        vars_ = variable_set_new();
        ctx_.variables = vars_;
        // $s: the element, the integer 2, the text x and an array of the members 1 and 2
        String array(kMapPrefix);
        map_text_append(array, "1", "1");
        map_text_append(array, "2", "2");
        array_text_ = std::string(array.data(), array.size());
        NodeSet* s = nodeset_new();
        s->owns_items = 1;
        s->sequence = 1;
        ASSERT_TRUE(nodeset_append(s, element_));
        // A typed integer, a plain text and the array text, each added as its own item after the
        // element.
        for (std::string_view t :
             {std::string_view("\x03N2"), std::string_view("x"), std::string_view(array_text_)})
            ASSERT_TRUE(nodeset_append_owned(s, xpath_item_from_text(t)));
        ASSERT_TRUE(xpath_variable_assign_nodeset(
            xpath_variable_set_put(vars_, "s", ValueType::nodeset), s));
        XpathVariable* n = xpath_variable_set_put(vars_, "n", ValueType::number);
        ASSERT_TRUE(xpath_variable_assign_number(n, 2));
        // An empty node-set marked as a sequence, so $empty is an empty sequence for the
        // empty-argument tests.
        NodeSet* empty = nodeset_new();
        empty->sequence = 1;
        ASSERT_TRUE(xpath_variable_assign_nodeset(
            xpath_variable_set_put(vars_, "empty", ValueType::nodeset), empty));
    }
    void TearDown() override {
        variable_set_free(vars_); // its node-sets go back to the pools the base empties
        ContextTest::TearDown();
    }

    // The strings of one argument, with their classes and the all-float flag.
    struct Strings {
        std::vector<std::string> texts;
        std::vector<int> classes;
        int32_t all_float = -1;
        bool ok = false;
    };
    Strings strings(const std::string& expr, bool flatten) {
        XpathAstNode* args[] = {parse(expr)};
        Strings out;
        // Starts at a value no case expects, so a reader that left it unset on success would show
        // up as wrong texts.
        uint64_t count = 99;
        uint8_t* classes = nullptr;
        char** texts =
            argument_item_strings(&ctx_, args, 1, 0, &count, &out.all_float, flatten, &classes);
        out.ok = texts != nullptr;
        // Classes are read only when the reader succeeded; they are freed on both paths.
        for (uint64_t i = 0; texts && i < count; ++i) out.classes.push_back(classes[i]);
        if (texts) out.texts = take_texts(texts, count);
        heap_free(classes);
        return out;
    }
    std::vector<std::string> texts(const std::string& expr) {
        XpathAstNode* args[] = {parse(expr)};
        uint64_t count = 99;
        char** t = argument_item_texts(&ctx_, args, 1, 0, &count);
        EXPECT_NE(t, nullptr) << expr;
        // A failed read becomes a one-item "(failed)" list, so it can never match an expected
        // list, empty or not.
        return t ? take_texts(t, count) : std::vector<std::string>{"(failed)"};
    }

    MorvaneNode* element_ = nullptr;
    MorvaneXpathVariableSet* vars_ = nullptr;
    std::string array_text_;
};

TEST_F(ArgumentReaders, StringsGiveValuesWithClasses) {
    // Flattening splits the array into its members 1 and 2. The classes then read 4 for the
    // element's "hi" and the text x, 0 for the typed integer, and 1 for each member. all_float is
    // 0 because not every value is a float.
    Strings flat = strings("$s", true);
    ASSERT_TRUE(flat.ok);
    EXPECT_EQ(flat.texts, (std::vector<std::string>{"hi", "2", "x", "1", "2"}));
    EXPECT_EQ(flat.classes, (std::vector<int>{4, 0, 4, 1, 1}));
    EXPECT_EQ(flat.all_float, 0);

    // without flattening the array is one value: its whole text, not numeric
    Strings whole = strings("$s", false);
    EXPECT_EQ(whole.texts, (std::vector<std::string>{"hi", "2", "x", array_text_}));
    EXPECT_EQ(whole.classes, (std::vector<int>{4, 0, 4, 4}));
}

TEST_F(ArgumentReaders, StringsOfSingleValues) {
    // a number without a type name or exact-integer flag is a double, even when whole
    Strings n = strings("$n", false);
    EXPECT_EQ(n.texts, std::vector<std::string>{"2"});
    EXPECT_EQ(n.classes, std::vector<int>{1});
    EXPECT_EQ(n.all_float, 0);
    // A lone string literal is given class 1, unlike the text x inside $s, which is given 4.
    Strings t = strings("'abc'", false);
    EXPECT_EQ(t.texts, std::vector<std::string>{"abc"});
    EXPECT_EQ(t.classes, std::vector<int>{1});
}

TEST_F(ArgumentReaders, TextsKeepElementsAndTypes) {
    // The element comes back as a fixed-length node reference that decodes to the same node, while
    // typed items keep their marker and letter.
    const std::vector<std::string> got = texts("$s");
    ASSERT_EQ(got.size(), 4u);
    ASSERT_EQ(got[0].size(), kNodeReferenceLength);
    EXPECT_EQ(node_reference_decode(got[0]), element_);
    EXPECT_EQ(got[1], "\x03N2");
    EXPECT_EQ(got[2], "x");
    EXPECT_EQ(got[3], array_text_);
    EXPECT_EQ(texts("$n"), std::vector<std::string>{"\x03N2"});
    // A comparison gives a typed boolean text, not the plain word true.
    EXPECT_EQ(texts("1 = 1"), std::vector<std::string>{"\x03"
                                                       "Btrue"});
    EXPECT_EQ(texts("'t'"), std::vector<std::string>{"t"});
}

TEST_F(ArgumentReaders, TypedNumberTexts) {
    // numbers keep their type as a letter; a decimal prints as written
    EXPECT_EQ(texts("xs:double('2.5')"), std::vector<std::string>{"\x03O2.5"});
    EXPECT_EQ(texts("xs:float('1.5')"), std::vector<std::string>{"\x03"
                                                                 "F1.5"});
    // '01.50' becomes D1.5: the leading and trailing zeros are dropped.
    EXPECT_EQ(texts("xs:decimal('01.50')"), std::vector<std::string>{"\x03"
                                                                     "D1.5"});
    EXPECT_EQ(texts("xs:integer('-7')"), std::vector<std::string>{"\x03N-7"});
    Strings f = strings("xs:float('1.5')", false);
    EXPECT_EQ(f.classes, std::vector<int>{2});
    // all_float is 1 because the only value is a float.
    EXPECT_EQ(f.all_float, 1);
    EXPECT_EQ(strings("xs:decimal('2')", false).classes, std::vector<int>{3});
    EXPECT_EQ(strings("xs:integer('2')", false).classes, std::vector<int>{0});
}

TEST_F(ArgumentReaders, EmptyMissingAndFailingArguments) {
    // An empty literal and an empty variable both succeed with zero texts, and arg_text_or_absent
    // gives null for them.
    for (const char* expr : {"()", "$empty"}) {
        SCOPED_TRACE(expr);
        Strings s = strings(expr, true);
        EXPECT_TRUE(s.ok); // an array without entries, still to be freed
        EXPECT_TRUE(s.texts.empty());
        EXPECT_EQ(s.all_float, 0);
        EXPECT_TRUE(texts(expr).empty());
        XpathAstNode* args[] = {parse(expr)};
        EXPECT_EQ(arg_text_or_absent(&ctx_, args, 0), nullptr);
    }

    // A null argument slot makes every reader fail with "NULL AST node", and the strings reader
    // sets count to 0. The message is cleared before each call so each expectation sees only that
    // call's message.
    XpathAstNode* missing[] = {nullptr};
    uint64_t count = 7;
    ctx_.message[0] = '\0';
    EXPECT_EQ(argument_item_strings(&ctx_, missing, 1, 0, &count, nullptr, false, nullptr),
              nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(ctx_.message, "NULL AST node");
    ctx_.message[0] = '\0';
    EXPECT_EQ(argument_item_texts(&ctx_, missing, 1, 0, &count), nullptr);
    EXPECT_STREQ(ctx_.message, "NULL AST node");
    ctx_.message[0] = '\0';
    EXPECT_EQ(arg_text_or_absent(&ctx_, missing, 0), nullptr);
    EXPECT_STREQ(ctx_.message, "NULL AST node");

    // a failing argument keeps the evaluator's message
    XpathAstNode* failing[] = {parse("$nosuch")};
    ctx_.message[0] = '\0';
    EXPECT_EQ(argument_item_texts(&ctx_, failing, 1, 0, &count), nullptr);
    EXPECT_STREQ(ctx_.message, "Undefined variable: nosuch");
}

TEST_F(ArgumentReaders, TextOrAbsentReadsTheFirstItem) {
    // Only the first item is read: for $s that is the element, whose string value is "hi". A
    // number reads without its type marker. An empty string literal gives "" rather than the null
    // an empty sequence gives.
    XpathAstNode* seq[] = {parse("$s")};
    EXPECT_EQ(take(arg_text_or_absent(&ctx_, seq, 0)), "hi");
    XpathAstNode* num[] = {parse("$n")};
    EXPECT_EQ(take(arg_text_or_absent(&ctx_, num, 0)), "2");
    XpathAstNode* text[] = {parse("''")};
    EXPECT_EQ(take(arg_text_or_absent(&ctx_, text, 0)), "");
}

TEST_F(ArgumentReaders, ExhaustedMemoryFreesEverything) {
    XpathAstNode* args[] = {parse("$s")};
    // Each pass frees whatever a successful call returned and reports success only for the full
    // five texts, so a pass that fails anywhere must leave nothing allocated.
    const int64_t strings_walked = morvane_test::walk_every_allocation([&] {
        uint64_t count = 0;
        int32_t all_float = 0;
        uint8_t* classes = nullptr;
        char** t = argument_item_strings(&ctx_, args, 1, 0, &count, &all_float, true, &classes);
        if (!t) return false;
        item_texts_free(t, count);
        heap_free(classes);
        return count == 5;
    });
    // the set's copy, five texts, the arrays, the array's members
    EXPECT_GE(strings_walked, 20);
    const int64_t texts_walked = morvane_test::walk_every_allocation([&] {
        uint64_t count = 0;
        char** t = argument_item_texts(&ctx_, args, 1, 0, &count);
        if (!t) return false;
        item_texts_free(t, count);
        return count == 4;
    });
    // Without flattening, the array stays one text, so four texts are expected.
    EXPECT_GE(texts_walked, 8);
}

TEST_F(ArgumentReaders, AppendTextKeepsElementsAndRefusesForgedReferences) {
    Result* seq = sequence_result_new();
    ASSERT_NE(seq, nullptr);
    char ref[kNodeReferenceLength + 1];
    ASSERT_TRUE(node_reference_encode(element_, ref));
    MorvaneNode* text_node = morvane_node_first_child(element_);
    char text_ref[kNodeReferenceLength + 1];
    ASSERT_TRUE(node_reference_encode(text_node, text_ref));
    std::string forged(ref);
    // Changing only the last character, between e and f, makes a reference that no longer names a
    // node; it must be kept as plain text.
    forged[kNodeReferenceLength - 1] = forged[kNodeReferenceLength - 1] == 'f' ? 'e' : 'f';

    sequence_append_text(seq, ref);
    sequence_append_text(seq, text_ref);
    sequence_append_text(seq, forged.c_str());
    sequence_append_text(seq, "\x03P00000000000000001"); // 17 digits: no reference
    sequence_append_text(seq, nullptr);
    ASSERT_EQ(morvane_xpath_result_count(seq), 5u);
    // The element reference becomes the node itself and the text node's reference reads as its
    // value "hi". The forged and 17-digit texts stay as written. The null text becomes an empty
    // item of kind 2.
    EXPECT_EQ(morvane_xpath_result_get_node(seq, 0), element_); // the element itself
    EXPECT_STREQ(morvane_xpath_result_node_value(seq, 1), "hi");
    EXPECT_EQ(std::string(morvane_xpath_result_node_value(seq, 2)), forged);
    EXPECT_STREQ(morvane_xpath_result_node_value(seq, 3), "\x03P00000000000000001");
    EXPECT_STREQ(morvane_xpath_result_node_value(seq, 4), "");
    EXPECT_EQ(morvane_xpath_result_node_kind(seq, 4), 2);
    xpath_result_free(seq);

    // a reference that outlived its document is text
    int status = 0;
    // The reference is encoded while the document is alive and appended after it is freed; it must
    // come back as the same text.
    MorvaneDocument* gone = morvane_parse_string("<g/>", 4, &status);
    char stale[kNodeReferenceLength + 1];
    ASSERT_TRUE(node_reference_encode(
        static_cast<MorvaneNode*>(static_cast<void*>(morvane_document_root(gone))), stale));
    morvane_document_free(gone);
    Result* later = sequence_result_new();
    sequence_append_text(later, stale);
    ASSERT_EQ(morvane_xpath_result_count(later), 1u);
    EXPECT_STREQ(morvane_xpath_result_node_value(later, 0), stale);
    xpath_result_free(later);
}

} // namespace

/* Parses a document from a string, asks it an XPath 1.0 and an XPath 3.1 question, marks the
 * books one answer found and writes the document back; then parses a broken copy and prints
 * the error with its line and column. */
#include <stdio.h>

#include "morvane.h"

static const char kCatalog[] =
    "<catalog>\n"
    "  <book id='b1' year='2019'><title>XML &amp; You</title><price>12.50</price></book>\n"
    "  <book id='b2' year='2023'><title>Trees</title><price>30</price></book>\n"
    "  <book id='b3' year='2021'><title>Paths</title><price>8</price></book>\n"
    "</catalog>\n";

/* The same catalog with </title> missing on line 3. */
static const char kBroken[] = "<catalog>\n"
                              "  <book id='b4'>\n"
                              "    <title>Lost</book>\n"
                              "</catalog>\n";

/* Evaluates `expression` with the given XPath version (1 or 3); NULL after printing why. */
static MorvaneXpathResult* ask(MorvaneDocument* doc, const char* expression, int version) {
    int status = 0;
    MorvaneXpathResult* result =
        morvane_xpath_eval_versioned(doc, NULL, expression, version, &status);
    if (!result) fprintf(stderr, "%s: %s\n", expression, morvane_last_error());
    return result;
}

int main(void) {
    /* white space between elements is dropped, so indented output starts from clean content */
    MorvaneParseOptions options = {MORVANE_PARSE_DROP_BLANK_TEXT, -1, 0, 0};
    int status = 0;
    MorvaneDocument* doc =
        morvane_parse_string_ex(kCatalog, sizeof kCatalog - 1, &options, &status);
    if (!doc) {
        fprintf(stderr, "parse failed (%d): %s\n", status, morvane_last_error());
        return 1;
    }

    /* XPath 1.0: a node-set, read element by element, and a number */
    MorvaneXpathResult* cheap = ask(doc, "//book[price < 20]", 1);
    MorvaneXpathResult* total = ask(doc, "sum(//price)", 1);
    /* XPath 3.1: simple map (!) and string concatenation (||) */
    MorvaneXpathResult* recent =
        ask(doc, "string-join(//book[@year >= 2020] ! (title || ' (' || @year || ')'), '; ')", 3);
    if (!cheap || !total || !recent) {
        morvane_xpath_result_free(cheap);
        morvane_xpath_result_free(total);
        morvane_xpath_result_free(recent);
        morvane_document_free(doc);
        return 1;
    }
    size_t count = morvane_xpath_result_count(cheap);
    printf("books under 20: %zu\n", count);
    for (size_t i = 0; i < count; ++i) {
        MorvaneElement* book = morvane_xpath_result_get(cheap, i);
        MorvaneElement* title = morvane_element_first_child(book, "title");
        printf("  %s: %s\n", morvane_element_attribute(book, "id"),
               morvane_element_text((MorvaneNode*)title));
        morvane_element_set_attribute(book, "offer", "yes");
    }
    printf("total price: %.2f\n", morvane_xpath_result_number(total));
    char* text = morvane_xpath_result_string(recent);
    printf("since 2020: %s\n", text ? text : "(no memory)");
    morvane_free_string(text);
    morvane_xpath_result_free(cheap);
    morvane_xpath_result_free(total);
    morvane_xpath_result_free(recent);

    /* the changed document, indented by two spaces */
    SerializeOptions indented = {2, 0, NULL};
    char* xml = morvane_document_serialize(doc, &indented);
    if (!xml) {
        fprintf(stderr, "serialize failed: %s\n", morvane_last_error());
        morvane_document_free(doc);
        return 1;
    }
    printf("%s\n", xml);
    morvane_free_string(xml);
    morvane_document_free(doc);

    /* a parse error: NULL, a status, and the message with its line and column */
    MorvaneDocument* broken = morvane_parse_string(kBroken, sizeof kBroken - 1, &status);
    if (broken) {
        fprintf(stderr, "the broken document parsed\n");
        morvane_document_free(broken);
        return 1;
    }
    int line = 0, column = 0;
    morvane_last_error_position(&line, &column);
    printf("broken copy: %s (status %d) at line %d, column %d:\n  %s\n",
           morvane_status_string(status), status, line, column, morvane_last_error());
    return 0;
}

/* Builds a small document through the C interface and prints it as indented XML. */
#include <stdio.h>

#include "morvane.h"

/* Creates the document and sets its root before adding a comment, gives each book two attributes
   and a title child holding a text node, serializes, then frees the returned string with
   morvane_free_string before freeing the document; the two exits after creation also free the
   document. */
int main(void) {
    MorvaneDocument *doc = morvane_document_create();
    if (!doc) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    MorvaneElement *root = morvane_element_create(doc, "catalog");
    int status = morvane_document_set_root(doc, root);
    if (status != MORVANE_OK) {
        fprintf(stderr, "set_root: %s\n", morvane_status_string(status));
        morvane_document_free(doc);
        return 1;
    }
    morvane_document_add_comment(doc, " built with libmorvane ");

    static const struct {
        const char *id, *title, *price;
    } books[] = {{"b1", "XML & You", "12.50"}, {"b2", "Trees <Deep>", "30"}};
    for (size_t i = 0; i < sizeof books / sizeof books[0]; ++i) {
        MorvaneElement *book = morvane_element_create_child(root, "book");
        morvane_element_set_attribute(book, "id", books[i].id);
        morvane_element_set_attribute(book, "price", books[i].price);
        MorvaneElement *title = morvane_element_create_child(book, "title");
        morvane_element_append_child(title, morvane_text_node_create(doc, books[i].title));
    }

    SerializeOptions options = {2, 1, NULL}; /* indent 2, with an XML declaration */
    char *xml = morvane_document_serialize(doc, &options);
    if (!xml) {
        fprintf(stderr, "serialize failed\n");
        morvane_document_free(doc);
        return 1;
    }
    printf("%s\n", xml);
    morvane_free_string(xml);
    morvane_document_free(doc);
    return 0;
}

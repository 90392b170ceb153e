/* Builds a small document through the C interface and prints what it built. */
#include <stdio.h>

#include "morvane.h"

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
    printf("libmorvane %s: built a document whose root is %s\n", morvane_version(),
           morvane_document_root(doc) == root ? "the catalog element" : "missing");
    morvane_document_free(doc);
    return 0;
}

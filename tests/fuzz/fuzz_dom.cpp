// libFuzzer target: the input bytes drive DOM calls (create, rename, set text and attributes,
// add comments, PIs, text and CDATA, move, insert before and after, unlink, declare
// namespaces) on one document, whose names and texts come from the input too, hostile bytes
// included. Then every child list must read the same forwards and backwards, and every XML
// output of the tree must be refused with a message or read back in strict mode into the same
// text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_oracle.h"
#include "morvane.h"

namespace {

// Names and texts users send, so that short inputs reach valid and invalid trees alike.
const char* const kWords[] = {"a",    "b",   "p:x",  "q:y", "xml:lang", "xmlns",   "xmlns:p",
                              "p",    "q",   "urn:a", "",   "x y",      "--",      "?>",
                              "xml",  "\x01", "-",    "\xC3\xA9", "\xC5\x82", "]]>", "a\r\nb"};

struct Input {
    const uint8_t* p;
    const uint8_t* end;
    bool more() const { return p < end; }
    uint8_t byte() { return p < end ? *p++ : 0; }
    std::size_t below(std::size_t n) { return n ? byte() % n : 0; }
    // A word of the list, or up to 15 raw bytes of the input (never holding a 0 byte).
    std::string text() {
        uint8_t b = byte();
        if (b < 160) return kWords[b % (sizeof kWords / sizeof *kWords)];
        std::string s;
        for (std::size_t n = b % 16; n > 0 && p < end; --n) {
            char c = static_cast<char>(*p++);
            if (c) s += c;
        }
        return s;
    }
};

// The children of `e` read forwards and backwards give the same nodes, each naming `e` as its
// parent, with as many elements as the element count says: the last child and the backward
// links are kept by every change of the list, so a missed one shows here.
void check_child_list(MorvaneElement* e) {
    auto* n = reinterpret_cast<MorvaneNode*>(e);
    std::vector<MorvaneNode*> forward;
    std::size_t elements = 0;
    for (MorvaneNode* c = morvane_node_first_child(n); c; c = morvane_node_next_sibling(c)) {
        if (morvane_node_parent(c) != e || forward.size() > 4096) std::abort();
        forward.push_back(c);
        if (morvane_node_get_type(c) == MORVANE_NODE_ELEMENT) ++elements;
    }
    std::size_t i = forward.size();
    for (MorvaneNode* c = morvane_node_last_child(n); c; c = morvane_node_previous_sibling(c))
        if (i == 0 || forward[--i] != c) std::abort();
    if (i != 0 || morvane_node_child_count(n) != elements) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, data + size};
    MorvaneDocument* doc = morvane_document_create();
    MorvaneElement* root = morvane_element_create(doc, "r");
    morvane_document_set_root(doc, root);
    std::vector<MorvaneElement*> elements{root};
    std::vector<MorvaneNode*> leaves;
    for (int steps = 0; in.more() && steps < 64; ++steps) {
        MorvaneElement* e = elements[in.below(elements.size())];
        switch (in.below(15)) {
        case 0:
        case 1:
            if (MorvaneElement* c = morvane_element_create_child(e, in.text().c_str()))
                elements.push_back(c);
            break;
        case 2:
            morvane_element_set_name(e, in.text().c_str());
            break;
        case 3: {
            // xmlns attributes bind nothing in the tree; one binding a prefix the tree leaves
            // unbound is written as it stands, so it is not asked to read back the same.
            std::string name = in.text();
            std::string value = in.text();
            if (name.rfind("xmlns", 0) != 0)
                morvane_element_set_attribute(e, name.c_str(), value.c_str());
            break;
        }
        case 4:
            if (MorvaneNode* n = morvane_comment_node_create(doc, in.text().c_str())) {
                morvane_element_append_child(e, n);
                leaves.push_back(n);
            }
            break;
        case 5: {
            std::string target = in.text();
            if (MorvaneNode* n = morvane_pi_node_create(doc, target.c_str(), in.text().c_str())) {
                morvane_element_append_child(e, n);
                leaves.push_back(n);
            }
            break;
        }
        case 6:
            if (MorvaneNode* n = in.byte() & 1 ? morvane_cdata_node_create(doc, in.text().c_str())
                                               : morvane_text_node_create(doc, in.text().c_str())) {
                morvane_element_append_child(e, n);
                leaves.push_back(n);
            }
            break;
        case 7: {
            // Moves refused for cycles leave the tree as it was.
            MorvaneElement* moved = elements[in.below(elements.size())];
            if (moved != root) morvane_element_append_child(e, reinterpret_cast<MorvaneNode*>(moved));
            break;
        }
        case 8: {
            std::string prefix = in.text();
            morvane_element_add_namespace_definition(e, prefix.c_str(), in.text().c_str());
            break;
        }
        case 9:
            morvane_element_set_text(e, in.text().c_str());
            break;
        case 10:
            if (!leaves.empty()) {
                MorvaneNode* n = leaves[in.below(leaves.size())];
                if (in.byte() & 1)
                    morvane_node_unlink(n);
                else
                    morvane_element_prepend_child(e, n);
            }
            break;
        case 11: {
            // Any node before or after any node that has a parent: first and last places,
            // moves inside one list and between lists, cycles (refused). Not beside the root:
            // the root's own output, checked below, leaves the top level out.
            const std::size_t all = elements.size() + leaves.size();
            auto pick = [&](std::size_t k) {
                return k < elements.size() ? reinterpret_cast<MorvaneNode*>(elements[k])
                                           : leaves[k - elements.size()];
            };
            MorvaneNode* ref = pick(in.below(all));
            MorvaneNode* n = pick(in.below(all));
            if (!morvane_node_parent(ref)) break;
            if (in.byte() & 1)
                morvane_element_insert_after(ref, n);
            else
                morvane_element_insert_before(ref, n);
            break;
        }
        case 12: {
            MorvaneElement* moved = elements[in.below(elements.size())];
            if (moved != root) morvane_element_prepend_child(e, reinterpret_cast<MorvaneNode*>(moved));
            break;
        }
        case 13:
            if (e != root) morvane_node_unlink(reinterpret_cast<MorvaneNode*>(e));
            break;
        default:
            morvane_element_remove_attribute(e, in.text().c_str());
            break;
        }
    }
    for (MorvaneElement* e : elements) check_child_list(e);
    fuzz_oracle::check_outputs(doc, false);
    morvane_document_free(doc);
    return 0;
}

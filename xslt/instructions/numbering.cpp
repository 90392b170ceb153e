// xsl:number: one number from a value expression, or a list of numbers from the position of the
// context node (levels single, multiple and any, with count and from patterns), formatted by a
// picture of decimal digits of 15 scripts, letters and roman numerals with their separators.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

#include "core/dom/namespaces.h"
#include "core/dom/navigation.h"
#include "core/dom/node.h"
#include "core/output/output_check.h"
#include "core/text/entity_refs.h"
#include "xpath/api/compiled.h"
#include "xpath/eval/axes.h"
#include "xpath/eval/context.h"
#include "xpath/values/convert.h"
#include "xslt/instructions/instructions.h"
#include "xslt/instructions/output.h"
#include "xslt/run/run.h"

namespace morvane::xslt {

using xpath::AttributePseudoNode;
using xpath::item_kind;
using xpath::NamespacePseudoNode;

// Level-any numbers of one instruction over one document, for count and from patterns that read
// no variables: the number of every counting node, from one walk in document order.
struct NumberingCache {
    struct Key {
        const XsltInstruction* ins;
        const MorvaneDocument* doc;
        String kind; // without a count pattern: the numbered node's kind and name
        bool operator==(const Key& o) const noexcept {
            return ins == o.ins && doc == o.doc && kind == o.kind;
        }
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            return std::hash<const void*>()(k.ins) ^ (std::hash<const void*>()(k.doc) << 1) ^
                   std::hash<std::string_view>()(std::string_view(k.kind.data(), k.kind.size()));
        }
    };
    HashMap<Key, HashMap<const void*, uint64_t>, KeyHash> walks;
};

namespace {

// The digit families a decimal token may use, by their zero digit: ASCII and 14 other scripts.
constexpr uint32_t kDigitZeros[] = {0x30,  0x660, 0x6F0, 0x966, 0x9E6, 0xA66, 0xAE6, 0xB66,
                                    0xC66, 0xCE6, 0xD66, 0xE50, 0xED0, 0xF20, 0xFF10};

// The zero of the family the code point belongs to; 0 when it is no decimal digit.
uint32_t digit_family_zero(uint32_t cp) noexcept {
    for (uint32_t zero : kDigitZeros)
        if (cp >= zero && cp <= zero + 9) return zero;
    return 0;
}

// One character of the picture; an invalid byte stands for itself.
uint32_t next_char(const unsigned char** p, const unsigned char* end) noexcept {
    uint32_t cp = 0;
    std::size_t n = utf8_decode(*p, end, &cp);
    if (n == 0) {
        cp = **p;
        n = 1;
    }
    *p += n;
    return cp;
}

void append_utf8(String& out, uint32_t cp) {
    char buf[4];
    std::size_t n;
    if (cp < 0x80) {
        buf[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (cp >> 6));
        buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | (cp >> 12));
        buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        buf[0] = static_cast<char>(0xF0 | (cp >> 18));
        buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    out.append(buf, n);
}

} // namespace

// One token of a parsed picture with the separator text that follows it.
struct NumberToken {
    char kind;      // '1' decimal, 'A' 'a' letters, 'I' 'i' roman numerals
    uint32_t zero;  // decimal: the zero digit of its family
    uint32_t width; // decimal: the fewest digits written
    String separator;
};

// 1 for the characters that start a format token: 1 A a I i, or a decimal digit of any family
// (a run of digits is one decimal token whose width is the run's length).
int is_format_token_start(uint32_t cp) noexcept {
    return cp == 'A' || cp == 'a' || cp == 'I' || cp == 'i' || digit_family_zero(cp) != 0;
}

// One number for a letter or roman token ('1' and anything else: decimal, ASCII).
void format_number_token(uint64_t n, char token, String& out) {
    char buf[32];
    switch (token) {
    case 'a':
    case 'A': {
        char letters[16];
        int count = 0;
        while (n > 0 && count < 15) {
            --n;
            letters[count++] = static_cast<char>((token == 'a' ? 'a' : 'A') + n % 26);
            n /= 26;
        }
        while (count > 0) out += letters[--count];
        return;
    }
    case 'i':
    case 'I':
        if (n < 4000) {
            static constexpr struct {
                uint64_t value;
                const char* text;
            } kRoman[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                          {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                          {5, "v"},    {4, "iv"},   {1, "i"}};
            for (const auto& r : kRoman) {
                for (; n >= r.value; n -= r.value) {
                    for (const char* c = r.text; *c; ++c)
                        out += token == 'I' ? static_cast<char>(*c - 32) : *c;
                }
            }
            return;
        }
        break;
    default:
        break;
    }
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

namespace {

// Decimal digits of the token's family, padded to its width, grouped from the right.
void format_decimal(uint64_t n, const NumberToken& t, const XsltInstruction* ins, String& out) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    const std::size_t digits = static_cast<std::size_t>(res.ptr - buf);
    const std::size_t total = digits < t.width ? t.width : digits;
    // a separator byte of a multi-byte character cannot be written alone
    const bool grouped = ins->grouping_size > 0 && ins->grouping_separator != 0 &&
                         static_cast<unsigned char>(ins->grouping_separator) < 0x80;
    for (std::size_t i = 0; i < total; ++i) {
        const std::size_t left = total - i; // digits still to write, this one included
        if (grouped && i > 0 && left % ins->grouping_size == 0) out += ins->grouping_separator;
        const uint32_t d =
            i < total - digits ? 0 : static_cast<uint32_t>(buf[i - (total - digits)] - '0');
        append_utf8(out, t.zero + d);
    }
}

} // namespace

// Formats the numbers by the picture: prefix, tokens with their separators, suffix.
void format_number_list(const uint64_t* numbers, uint64_t count, std::string_view picture,
                        const XsltInstruction* ins, String& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(picture.data());
    const auto* end = p + picture.size();
    // the prefix: everything before the first token
    const unsigned char* at = p;
    while (at < end) {
        const unsigned char* here = at;
        if (is_format_token_start(next_char(&here, end))) break;
        at = here;
    }
    String prefix(reinterpret_cast<const char*>(p), static_cast<std::size_t>(at - p));
    Vector<NumberToken> tokens;
    while (at < end) {
        NumberToken t{'1', 0x30, 1, {}};
        const unsigned char* here = at;
        const uint32_t cp = next_char(&here, end);
        if (const uint32_t zero = digit_family_zero(cp)) {
            t.zero = zero;
            t.width = 1;
            for (const unsigned char* more = here; more < end;) {
                const unsigned char* after = more;
                if (digit_family_zero(next_char(&after, end)) != zero) break;
                ++t.width;
                more = here = after;
            }
        } else {
            t.kind = static_cast<char>(cp);
        }
        at = here;
        const unsigned char* sep = at;
        while (at < end) {
            const unsigned char* after = at;
            if (is_format_token_start(next_char(&after, end))) break;
            at = after;
        }
        t.separator.assign(reinterpret_cast<const char*>(sep), static_cast<std::size_t>(at - sep));
        tokens.push_back(std::move(t));
    }
    if (tokens.empty()) tokens.push_back(NumberToken{'1', 0x30, 1, {}});
    out += prefix;
    const uint64_t token_count = tokens.size();
    for (uint64_t k = 0; k < count; ++k) {
        if (k > 0) {
            // the separators are those between tokens; the text after the last is the suffix
            if (token_count < 2)
                out += '.';
            else
                out += tokens[k - 1 < token_count - 2 ? k - 1 : token_count - 2].separator;
        }
        const NumberToken& t = tokens[k < token_count ? k : token_count - 1];
        if (t.kind == '1')
            format_decimal(numbers[k], t, ins, out);
        else if (numbers[k] == 0)
            out += '0';
        else
            format_number_token(numbers[k], t.kind, out);
    }
    if (count > 0) out += tokens.back().separator;
}

namespace {

MorvaneDocument* document_of(const void* node) noexcept {
    switch (item_kind(node)) {
    case NodeKind::attribute: {
        const MorvaneElement* owner = static_cast<const AttributePseudoNode*>(node)->owner;
        return owner ? owner->doc : nullptr;
    }
    case NodeKind::namespace_: {
        const MorvaneElement* owner = static_cast<const NamespacePseudoNode*>(node)->owner;
        return owner ? owner->doc : nullptr;
    }
    case NodeKind::item:
        return nullptr;
    default:
        return node_doc(static_cast<const MorvaneNode*>(node));
    }
}

// Text and CDATA are one kind to XPath.
NodeKind counted_kind(NodeKind k) noexcept {
    return k == NodeKind::cdata ? NodeKind::text : k;
}

std::string_view text_or_empty(const char* s) noexcept {
    return s ? std::string_view(s) : std::string_view();
}

// The default count test: the same kind and, for named kinds, the same expanded name.
bool same_kind_and_name(const void* a, const void* b) noexcept {
    const NodeKind ka = item_kind(a), kb = item_kind(b);
    if (counted_kind(ka) != counted_kind(kb)) return false;
    switch (ka) {
    case NodeKind::element: {
        auto* x = static_cast<MorvaneElement*>(const_cast<void*>(a));
        auto* y = static_cast<MorvaneElement*>(const_cast<void*>(b));
        if (x == y) return true;
        if (x->name_length != y->name_length || std::strcmp(x->name, y->name) != 0) return false;
        return text_or_empty(element_namespace_uri(x)) == text_or_empty(element_namespace_uri(y));
    }
    case NodeKind::attribute: {
        const auto* x = static_cast<const AttributePseudoNode*>(a);
        const auto* y = static_cast<const AttributePseudoNode*>(b);
        return text_or_empty(x->name) == text_or_empty(y->name) &&
               text_or_empty(x->namespace_uri) == text_or_empty(y->namespace_uri);
    }
    case NodeKind::namespace_:
        return text_or_empty(static_cast<const NamespacePseudoNode*>(a)->prefix) ==
               text_or_empty(static_cast<const NamespacePseudoNode*>(b)->prefix);
    case NodeKind::pi:
        return text_or_empty(static_cast<const PiNode*>(a)->target) ==
               text_or_empty(static_cast<const PiNode*>(b)->target);
    default:
        return true;
    }
}

// The parent within the tree: NULL above a top-level node (the document node is not numbered).
MorvaneNode* tree_parent(const void* node) noexcept {
    switch (item_kind(node)) {
    case NodeKind::element:
    case NodeKind::text:
    case NodeKind::comment:
    case NodeKind::cdata:
    case NodeKind::pi:
    case NodeKind::entity_ref:
        return static_cast<const MorvaneNode*>(node)->parent;
    default:
        return nullptr;
    }
}

// The node before this one in document order within its document; NULL at the first.
MorvaneNode* previous_in_order(MorvaneNode* n) noexcept {
    MorvaneNode* prev = n->parent ? node_prev(n) : n->prev;
    if (!prev) return n->parent;
    while (MorvaneElement* e = as_element(prev)) {
        MorvaneNode* last = element_last_child(e);
        if (!last) break;
        prev = last;
    }
    return prev;
}

// The node after this one in document order (children first); NULL after the last.
MorvaneNode* next_in_order(MorvaneNode* n) noexcept {
    if (MorvaneElement* e = as_element(n); e && e->first_child) return e->first_child;
    while (n) {
        if (n->next) return n->next;
        n = n->parent;
    }
    return nullptr;
}

// Pattern texts that read variables or current() give answers that may change between two
// executions of one instruction.
bool pattern_is_fixed(const MatchPattern* p) noexcept {
    for (; p; p = p->next) {
        if (!p->compiled || !p->compiled->text) continue;
        const std::string_view t(p->compiled->text, p->compiled->length);
        if (t.find('$') != std::string_view::npos || t.find("current") != std::string_view::npos)
            return false;
    }
    return true;
}

} // namespace

// The run's callback for count and from patterns: the expression with the run's variables.
MorvaneXpathResult* number_pattern_eval(XsltRun* run, const MorvaneXpathCompiled* expr,
                                        MorvaneDocument*, MorvaneNode* node) {
    return xslt_eval(run, expr, node);
}

// 1 when the candidate counts for the numbered node: the count pattern, else the same kind and
// name as the numbered node.
int number_count_matches(const XsltInstruction* ins, const void* candidate, const void* numbered,
                         MorvaneDocument* doc, XsltRun* run) noexcept {
    if (!candidate) return 0;
    if (!ins->count_pattern) return same_kind_and_name(candidate, numbered) ? 1 : 0;
    return pattern_matches(ins->count_pattern, candidate, doc, ins->namespaces, number_pattern_eval,
                           run);
}

int number_from_matches(const XsltInstruction* ins, const void* node, MorvaneDocument* doc,
                        XsltRun* run) noexcept {
    if (!ins->from_pattern || !node) return 0;
    return pattern_matches(ins->from_pattern, node, doc, ins->namespaces, number_pattern_eval, run);
}

// 1 + the preceding siblings (of any kind) that count; an attribute is numbered among its
// element's attributes.
uint64_t number_sibling_position(const XsltInstruction* ins, const void* node, const void* numbered,
                                 MorvaneDocument* doc, XsltRun* run) noexcept {
    if (!node) return 1;
    const NodeKind kind = item_kind(node);
    if (kind == NodeKind::attribute) {
        const auto* a = static_cast<const AttributePseudoNode*>(node);
        if (!a->owner || !a->source) return 1;
        uint64_t position = 1;
        for (const MorvaneAttribute* x = a->owner->first_attribute; x && x != a->source;
             x = x->next)
            ++position;
        return position;
    }
    if (!is_child_kind(kind)) return 1;
    auto* n = static_cast<MorvaneNode*>(const_cast<void*>(node));
    uint64_t position = 1;
    for (MorvaneNode* s = n->parent ? node_prev(n) : n->prev; s;
         s = s->parent ? node_prev(s) : s->prev)
        if (number_count_matches(ins, s, numbered, doc, run)) ++position;
    return position;
}

namespace {

// The level-any number by walking back from the node to the last from-match: what the
// cached walk gives when the patterns read variables.
uint64_t any_position_backward(const XsltInstruction* ins, MorvaneNode* node, const void* numbered,
                               MorvaneDocument* doc, XsltRun* run) noexcept {
    uint64_t count = 0;
    for (MorvaneNode* n = node; n; n = previous_in_order(n)) {
        if (number_count_matches(ins, n, numbered, doc, run)) ++count;
        if (number_from_matches(ins, n, doc, run)) break;
        if (run->failed) return 0;
    }
    return count;
}

// One walk over the document: every counting node with its number.
bool any_walk(const XsltInstruction* ins, MorvaneDocument* doc, const void* numbered, XsltRun* run,
              HashMap<const void*, uint64_t>& numbers) {
    MorvaneNode* doc_node = xpath::xpath_document_node(doc);
    uint64_t count = 0;
    for (MorvaneNode* n = doc_node ? child_list_first(doc_node) : nullptr; n;
         n = next_in_order(n)) {
        if (number_from_matches(ins, n, doc, run)) count = 0;
        if (number_count_matches(ins, n, numbered, doc, run)) numbers.emplace(n, ++count);
        if (run->failed) return false;
    }
    return true;
}

} // namespace

// The level-any number of the node: the counting nodes before it in document order (its
// ancestors included) back to the last from-match; 0 when none counts.
uint64_t number_any_position(const XsltInstruction* ins, const void* node, MorvaneDocument* doc,
                             XsltRun* run) noexcept {
    if (!node) return 0;
    const void* numbered = node;
    const NodeKind kind = item_kind(node);
    if (kind == NodeKind::namespace_) {
        node = static_cast<const NamespacePseudoNode*>(node)->owner;
        if (!node) return 0;
    } else if (kind == NodeKind::attribute) {
        return number_sibling_position(ins, node, numbered, doc, run);
    } else if (!is_child_kind(kind)) {
        return 0;
    }
    auto* n = static_cast<MorvaneNode*>(const_cast<void*>(node));
    if (!pattern_is_fixed(ins->count_pattern) || !pattern_is_fixed(ins->from_pattern))
        return any_position_backward(ins, n, numbered, doc, run);
    try {
        if (!run->numbering) run->numbering = heap_new<NumberingCache>();
        if (!run->numbering) return any_position_backward(ins, n, numbered, doc, run);
        NumberingCache::Key key{ins, doc, {}};
        if (!ins->count_pattern) {
            // the default count test depends on the numbered node's kind and name
            key.kind +=
                static_cast<char>('0' + static_cast<int>(counted_kind(item_kind(numbered))));
            if (const MorvaneElement* e = as_element(static_cast<const MorvaneNode*>(numbered))) {
                key.kind.append(e->name, e->name_length);
                key.kind += '\x01';
                key.kind += text_or_empty(element_namespace_uri(const_cast<MorvaneElement*>(e)));
            } else if (item_kind(numbered) == NodeKind::pi) {
                key.kind += text_or_empty(static_cast<const PiNode*>(numbered)->target);
            }
        }
        auto found = run->numbering->walks.find(key);
        if (found == run->numbering->walks.end()) {
            HashMap<const void*, uint64_t> numbers;
            if (!any_walk(ins, doc, numbered, run, numbers)) return 0;
            found = run->numbering->walks.emplace(std::move(key), std::move(numbers)).first;
        }
        const auto hit = found->second.find(n);
        if (hit != found->second.end()) return hit->second;
        // a node that does not count itself: the walk back finds its number
        return any_position_backward(ins, n, numbered, doc, run);
    } catch (const std::bad_alloc&) {
        return any_position_backward(ins, n, numbered, doc, run);
    }
}

void numbering_cache_free(NumberingCache* cache) noexcept {
    heap_delete(cache);
}

namespace {

constexpr uint64_t kMaxLevels = 64;

// The numbers of levels single and multiple, outermost first.
void level_numbers(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node,
                   MorvaneDocument* doc, Vector<uint64_t>& numbers) {
    const uint64_t offset = ins->start_at ? ins->start_at - 1 : 0;
    if (ins->number_level == 1) {
        for (const void* at = node; at && numbers.size() < kMaxLevels; at = tree_parent(at)) {
            if (number_count_matches(ins, at, node, doc, run))
                numbers.push_back(number_sibling_position(ins, at, node, doc, run) + offset);
            if (number_from_matches(ins, at, doc, run) || run->failed) break;
            if (item_kind(at) == NodeKind::attribute) break;
        }
        std::reverse(numbers.begin(), numbers.end());
        return;
    }
    for (const void* at = node; at; at = tree_parent(at)) {
        if (number_count_matches(ins, at, node, doc, run)) {
            numbers.push_back(number_sibling_position(ins, at, node, doc, run) + offset);
            return;
        }
        if (number_from_matches(ins, at, doc, run) || run->failed) return;
        if (item_kind(at) == NodeKind::attribute) return;
    }
}

void write_number_text(XsltRun* run, MorvaneNode* node, const char* text) noexcept {
    XsltInstruction literal{};
    literal.type = InstructionType::text;
    literal.text = const_cast<char*>(text);
    exec_text(run, &literal, node);
}

} // namespace

int exec_number(XsltRun* run, const XsltInstruction* ins, MorvaneNode* node) noexcept {
    try {
        Vector<uint64_t> numbers;
        if (ins->number_value) {
            MorvaneXpathResult* r = xslt_eval(run, ins->number_value, node);
            const double v = r ? xpath::xpath_result_to_number(r) : 1.0;
            xpath::xpath_result_free(r);
            if (std::isnan(v)) {
                write_number_text(run, node, "NaN");
                return 0;
            }
            if (v < 0) {
                write_number_text(run, node, "0");
                return 0;
            }
            const double rounded = std::floor(v + 0.5);
            constexpr double kTwo63 = 9223372036854775808.0;
            uint64_t n;
            if (rounded < kTwo63)
                n = static_cast<uint64_t>(rounded);
            else if (rounded < 2 * kTwo63)
                n = static_cast<uint64_t>(rounded - kTwo63) + (uint64_t{1} << 63);
            else
                n = uint64_t{1} << 63; // no integer to write: 2^64 and above, infinity
            numbers.push_back(n);
        } else if (node) {
            MorvaneDocument* doc = document_of(node);
            if (!doc) doc = run->source;
            if (ins->number_level == 2) {
                const uint64_t n = number_any_position(ins, node, doc, run);
                if (n == 0 || run->failed) return 0;
                numbers.push_back(ins->start_at ? n + ins->start_at - 1 : n);
            } else {
                level_numbers(run, ins, node, doc, numbers);
                if (run->failed) return 0;
                if (numbers.empty() && ins->number_level == 0) return 0;
            }
        }
        const char* raw = ins->number_format && *ins->number_format ? ins->number_format : "1";
        char* expanded = std::strchr(raw, '{') ? avt_evaluate(run, raw, node) : nullptr;
        String picture(expanded ? expanded : raw);
        heap_free(expanded);
        if (ins->letter_value && std::strcmp(ins->letter_value, "alphabetic") == 0 &&
            picture.find('i') != String::npos) {
            for (char& c : picture) {
                if (c == 'i') c = 'a';
                if (c == 'I') c = 'A';
            }
        }
        String out;
        format_number_list(numbers.data(), numbers.size(), picture, ins, out);
        write_number_text(run, node, out.c_str());
    } catch (const std::bad_alloc&) {
        run_fail(run, "out of memory in xsl:number");
        return -1;
    }
    return 0;
}

} // namespace morvane::xslt

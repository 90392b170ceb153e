// The two-pass parser's entry and its second pass. The build makes every node exactly as the
// tree parser makes it (same constructors, name caches, source copy with the same NUL bytes
// written into it, same element tag ends), so the two documents cannot be told apart.
#include "parse/twopass/twopass.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/dom/positions.h"
#include "core/runtime/thread_state.h"
#include "parse/xml/tree_parser_internal.h"

namespace morvane::parse {

namespace {

bool env_set(const char* name) noexcept {
    const char* v = std::getenv(name);
    return v && *v;
}

TwoPassSettings read_settings() noexcept {
    TwoPassSettings s;
    s.enabled = env_set("MORVANE_INTERLEAVED");
    const char* v = std::getenv("MORVANE_IL_MIN");
    if (v && *v) {
        while (*v == ' ' || *v == '\t' || *v == '\n' || *v == '\r' || *v == '\f' || *v == '\v')
            ++v;
        bool negative = *v == '-';
        if (*v == '-' || *v == '+') ++v;
        unsigned long long n = 0;
        auto r = std::from_chars(v, v + std::strlen(v), n);
        if (r.ec == std::errc::result_out_of_range) n = ~0ull;
        s.min_length = negative ? 0 : static_cast<std::size_t>(n);
    }
    return s;
}

} // namespace

const TwoPassSettings& twopass_settings() noexcept {
    static const TwoPassSettings settings = read_settings(); // a once-guarded initialisation
    return settings;
}

MorvaneDocument* twopass_build(const char* data, std::size_t length, const FlatScan& scan,
                               uint32_t flags) noexcept {
    const std::size_t elements = scan.elements;
    const std::size_t texts = scan.texts;
    const std::size_t attributes = scan.attributes.size();
    const bool positions = !(flags & kNoPositions);
    // Exact sizes of the records; normalised values and texts with CR need at most the input
    // again, which only documents full of them use.
    std::size_t capacity = length + 65 + elements * sizeof(MorvaneElement) +
                           texts * sizeof(TextNode) + attributes * sizeof(MorvaneAttribute) +
                           length / 16 + 16384;
    MorvaneDocument* doc = document_new(capacity);
    if (!doc) return nullptr;
    Arena* arena = doc->arena;
    auto* copy = static_cast<char*>(arena->alloc(length + 65));
    MorvaneElement** built = nullptr;
    if (copy) built = static_cast<MorvaneElement**>(heap_alloc(scan.records.size() * sizeof(MorvaneElement*)));
    if (!copy || !built) {
        document_free(doc);
        return nullptr;
    }
    std::memcpy(copy, data, length);
    std::memset(copy + length, 0, 65);
    doc->source_text = copy;
    doc->source_length = length;
    doc->source_release = nullptr;

    bool ok = true;
    try {
        TreeParser tp; // its node makers and name caches, nothing of its reading
        tp.doc = doc;
        tp.arena = arena;
        tp.begin = tp.cur = copy;
        tp.end = copy + length;
        tp.source = copy;
        tp.record_pos = true;
        const bool raw_from_source = arena->interning();
        MorvaneElement* root = nullptr;
        const SaxStreamRecord* recs = scan.records.data();
        const SaxStreamAttribute* attrs = scan.attributes.data();
        for (std::size_t i = 0; ok && i < scan.records.size(); ++i) {
            const SaxStreamRecord& r = recs[i];
            MorvaneElement* parent = r.parent >= 0 ? built[r.parent] : nullptr;
            char* at = copy + r.name_offset;
            if (r.kind == 1) {
                std::size_t n = r.name_length;
                const bool has_cr = std::memchr(at, '\r', n) != nullptr;
                const char* content = tp.settle_text(at, n, has_cr, false, &n);
                // text read in place gets the bare record, as the tree parser gives it
                TextNode* t = !content ? nullptr
                              : content == copy + (r.source_pos - 1)
                                  ? text_node_in_source(doc, r.source_pos, n)
                                  : text_node_wrap_bytes(doc, content, n);
                if (!t) {
                    ok = false;
                    break;
                }
                t->source_pos = r.source_pos;
                tree_append_child(parent, t);
                continue;
            }
            // the tree parser ends the text before each tag with a NUL over its '<'
            copy[r.source_pos - 1] = '\0';
            if (!r.empty_tag) {
                char* lt = copy + r.end_end - 1;
                while (*lt != '<') --lt;
                *lt = '\0';
            }
            MorvaneElement* e = tp.new_element(at, r.name_length);
            if (!e) {
                ok = false;
                break;
            }
            built[i] = e;
            e->source_pos = r.source_pos;
            if (raw_from_source) e->element_flags |= kElementRawFromSource;
            if (parent)
                tree_append_child(parent, e);
            else
                root = e;
            for (uint32_t k = 0; k < r.attribute_count; ++k) {
                const SaxStreamAttribute& a = attrs[static_cast<uint32_t>(r.first_attribute) + k];
                char* value = copy + a.value_offset;
                value[a.value_length] = '\0'; // over the closing quote
                const char* stored = value;
                std::size_t stored_length = a.value_length;
                if (a.needs_normalising) {
                    auto* normalized = static_cast<char*>(arena->alloc(a.value_length + 1));
                    if (!normalized) {
                        ok = false;
                        break;
                    }
                    stored_length = flat_normalize_value(value, a.value_length, normalized);
                    normalized[stored_length] = '\0';
                    stored = normalized;
                }
                MorvaneAttribute* attr =
                    tp.new_attribute(copy + a.name_offset, a.name_length, stored, stored_length);
                if (!attr) {
                    ok = false;
                    break;
                }
                element_append_attribute(e, attr);
            }
            if (ok && positions) {
                e->start_end = r.start_end;
                e->end_end = r.end_end;
            }
        }
        if (ok) {
            top_append(doc, root);
            doc->root = root;
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    heap_free(built);
    if (!ok) {
        document_free(doc);
        return nullptr;
    }
    return doc;
}

MorvaneDocument* twopass_parse_document(const char* data, std::size_t length, uint32_t flags,
                                        const TwoPassSettings* settings) noexcept {
    const TwoPassSettings& s = settings ? *settings : twopass_settings();
    if (!s.enabled || !data || length == 0 || length > kFlatMaxLength || length < s.min_length)
        return nullptr;
    // strict mode checks what the subset does not look at (characters, spacing of attributes)
    if (flags & (kKeepEntityRefs | kDtdDefaults | kRecover) || thread_state().strict_mode)
        return nullptr;
    MorvaneDocument* doc = nullptr;
    try {
        FlatScan scan;
        if (flat_scan(data, length, flags & kDropBlankText, effective_max_depth(), scan) !=
            FlatResult::accepted)
            return nullptr;
        doc = twopass_build(data, length, scan, flags);
        if (env_set("MORVANE_IL_STATS"))
            std::fprintf(stderr, "il: records=%zu attrs=%zu\n", scan.records.size(),
                         scan.attributes.size());
    } catch (const std::bad_alloc&) {
        return nullptr; // the scan's arrays live in heap containers
    }
    return doc;
}

} // namespace morvane::parse

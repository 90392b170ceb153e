// General entity expansion: one pass over the text that decodes predefined entities and
// character references and replaces each declared internal entity by its replacement text,
// read again for references (XML 1.0 section 4.4.5). Nested texts are walked with an explicit
// stack of at most kExpansionMaxNesting entities; the output is bounded by a budget.
#include "core/text/entity_expand.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/text/dtd_lookup.h"
#include "core/text/entity_refs.h"
#include "core/text/scan.h"
#include "core/runtime/thread_state.h"
#include "core/runtime/heap.h"

namespace morvane {

namespace {

// The text being read at one nesting level; `name` is the entity it came from ("" at the top).
struct Frame {
    // Read position in this frame's text, moved past each run and reference; the frame is popped
    // once it reaches end.
    const char* p;
    const char* end;
    // Checked against the names of the open frames to catch loops, and quoted in error messages;
    // the top frame's empty name is never compared, since the loop check starts at frames[1].
    std::string_view name;
};

// The expansion being written, in the caller's buffer, bounded by what the budget leaves.
class Output {
public:
    // The buffer is emptied but keeps its capacity; limit is what the budget still lets this one
    // call write.
    Output(String& buffer, std::size_t limit) noexcept : buf_(buffer), limit_(limit) {
        buf_.clear();
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    enum class Result { ok, over_budget, no_memory };

    Result append(const char* bytes, std::size_t n) noexcept {
        // Written as limit_ - size so nothing can overflow, since size never passes limit_: with
        // limit 100, size 95 and n 6, the call is refused and nothing is appended.
        if (n > limit_ - buf_.size()) return Result::over_budget;
        try {
            buf_.append(bytes, n);
        } catch (const std::bad_alloc&) {
            return Result::no_memory;
        }
        return Result::ok;
    }

    // As append, with TAB, LF and CR written as spaces.
    Result append_spaced(const char* bytes, std::size_t n) noexcept {
        // Only the bytes just appended are rewritten, so output written earlier keeps its tabs and
        // line ends.
        const std::size_t at = buf_.size();
        Result r = append(bytes, n);
        if (r == Result::ok)
            for (std::size_t i = at; i < buf_.size(); ++i)
                if (buf_[i] == '\t' || buf_[i] == '\n' || buf_[i] == '\r') buf_[i] = ' ';
        return r;
    }

    // Room for about n bytes; a failure here only costs a later growth.
    void reserve_hint(std::size_t n) noexcept {
        // A hint at or above the limit is skipped, because output that large would fail the budget
        // anyway.
        if (n >= limit_) return;
        try {
            buf_.reserve(n);
        } catch (const std::bad_alloc&) {
        }
    }

    std::size_t size() const noexcept { return buf_.size(); }

private:
    String& buf_;
    std::size_t limit_;
};

// Names in messages are cut so that the message stays readable.
int name_width(std::string_view name) noexcept {
    return static_cast<int>(name.size() > 200 ? 200 : name.size());
}

// Fits EntityLookupFn so that the expansion loop never touches the DTD type; context is the dtd
// given to dtd_entity_lookup.
const char* dtd_lookup_adapter(const void* context, std::string_view name,
                               std::size_t* length) noexcept {
    return dtd_find_internal_entity(static_cast<const MorvaneDtd*>(context), name, length);
}

} // namespace

bool expand_entities_into(std::string_view text, EntityLookup lookup, ExpansionBudget* budget,
                          String& expanded, ExpandMode mode, bool* no_memory) noexcept {
    // Without a caller budget, the default limits apply to this text alone.
    ExpansionBudget local;
    if (!budget) budget = &local;
    budget->input_total += text.size();
    // Worked case with the defaults: input_total 1000 gives growth 100000, which is raised to the
    // 1 MiB floor, so limit = 1000 + 1048576. The room left subtracts what earlier expansions
    // under the same budget wrote, or is 0 once that passes the limit.
    const std::size_t limit = budget->output_limit();
    const std::size_t spent = budget->output_total;
    Output out(expanded, limit > spent ? limit - spent : 0);
    out.reserve_hint(text.size());
    const bool strict = thread_state().strict_mode != 0;
    // Counted locally and stored back into the budget only when the whole call succeeds.
    std::size_t read = budget->read_total;

    // One frame for the top text plus up to kExpansionMaxNesting entity frames; depth counts the
    // open frames, and the loop ends when all of them are used up.
    Frame frames[kExpansionMaxNesting + 1];
    std::size_t depth = 1;
    frames[0] = Frame{text.data(), text.data() + text.size(), {}};
    Output::Result status = Output::Result::ok;
    while (depth > 0) {
        Frame& f = frames[depth - 1];
        if (f.p == f.end) {
            --depth;
            continue;
        }
        const char* amp = scan_find_byte(f.p, f.end, '&');
        const std::size_t run = static_cast<std::size_t>(amp - f.p);
        // In attribute values, white space is turned into spaces only in replacement text (depth >
        // 1); the top-level text is copied as it stands.
        if (mode == ExpandMode::attribute_value && depth > 1)
            status = out.append_spaced(f.p, run);
        else
            status = out.append(f.p, run);
        if (status != Output::Result::ok) break;
        f.p = amp;
        if (amp == f.end) continue;

        const ParsedRef r = parse_reference(amp, f.end);
        char bytes[4];
        std::size_t n = 0;
        if (r.kind == RefKind::character) {
            n = decode_character_ref(r, strict, bytes);
        } else if (r.kind == RefKind::named) {
            if (char c = predefined_entity(r.name)) {
                bytes[0] = c;
                n = 1;
            } else {
                std::size_t length = 0;
                const char* replacement =
                    lookup.find ? lookup.find(lookup.context, r.name, &length) : nullptr;
                if (!replacement) {
                    // Undeclared, external or valueless: kept as written in either mode, since
                    // only the DTD can tell whether the name had to be declared.
                    if ((status = out.append(amp, r.length)) != Output::Result::ok) break;
                    f.p += r.length;
                    continue;
                }
                // If an open entity frame has the same name, the entity refers to itself, directly
                // or through other entities, so expanding it would never end.
                for (std::size_t i = 1; i < depth; ++i) {
                    if (frames[i].name == r.name) {
                        set_last_errorf("Entity reference loop: &%.*s;", name_width(r.name),
                                        r.name.data());
                        return false;
                    }
                }
                f.p += r.length;
                // Replacement text read is held to the same limit as output; std::min keeps the
                // subtraction from underflowing. With limit 1000, read 990 and length 20, the
                // check fails because 20 > 10.
                if (length > limit - std::min(read, limit)) {
                    set_last_errorf("Entity expansion exceeds its budget: more than %zu bytes of "
                                    "replacement text read for %zu bytes of input",
                                    limit, budget->input_total);
                    return false;
                }
                read += length;
                // At the cap of 10 open entity frames, the replacement is inserted as it stands,
                // and references inside it stay as written.
                if (depth - 1 >= kExpansionMaxNesting) {
                    status = mode == ExpandMode::attribute_value
                                 ? out.append_spaced(replacement, length)
                                 : out.append(replacement, length);
                    if (status != Output::Result::ok) break;
                } else if (length) {
                    frames[depth++] = Frame{replacement, replacement + length, r.name};
                }
                continue;
            }
        }
        // n is 0 here only for an undecodable character reference or a malformed reference.
        if (n == 0) {
            if (strict) {
                // At the top level the error gives a byte offset into text; deeper down, amp
                // points into replacement text, so the error names the entity instead.
                if (depth == 1)
                    set_last_errorf("Malformed entity or character reference at byte %zu",
                                    static_cast<std::size_t>(amp - text.data()));
                else
                    set_last_errorf("Malformed entity or character reference in entity %.*s",
                                    name_width(f.name), f.name.data());
                return false;
            }
            // In lenient mode only the '&' is consumed, so the rest is read again as plain text
            // and the reference appears as written.
            bytes[0] = '&';
            n = 1;
            f.p += 1;
        } else {
            f.p += r.length;
        }
        // Decoded characters go through append, not append_spaced, so white space written as a
        // character reference survives in attribute values.
        if ((status = out.append(bytes, n)) != Output::Result::ok) break;
    }

    if (status == Output::Result::over_budget) {
        set_last_errorf("Entity expansion exceeds its budget: more than %zu bytes of output "
                        "for %zu bytes of input",
                        limit, budget->input_total);
        return false;
    }
    if (status == Output::Result::no_memory) {
        if (no_memory)
            *no_memory = true;
        else
            set_last_error("Out of memory while expanding entities");
        return false;
    }
    // Output and read totals are committed only here, while input_total was already added on
    // entry, whether or not the call succeeds.
    budget->output_total += out.size();
    budget->read_total = read;
    return true;
}

char* expand_entities(std::string_view text, EntityLookup lookup, ExpansionBudget* budget,
                      std::size_t* out_length, ExpandMode mode, bool* no_memory) noexcept {
    if (out_length) *out_length = 0;
    String expanded;
    if (!expand_entities_into(text, lookup, budget, expanded, mode, no_memory)) return nullptr;
    // The String is copied into a heap string the caller frees with heap_free.
    char* result = heap_strdup(std::string_view(expanded.data(), expanded.size()));
    if (!result) {
        if (no_memory)
            *no_memory = true;
        else
            set_last_error("Out of memory while expanding entities");
        return nullptr;
    }
    if (out_length) *out_length = expanded.size();
    return result;
}

// With a NULL dtd, find stays NULL and only predefined entities and character references are
// decoded.
EntityLookup dtd_entity_lookup(const MorvaneDtd* dtd) noexcept {
    EntityLookup lookup;
    if (dtd) {
        lookup.find = dtd_lookup_adapter;
        lookup.context = dtd;
    }
    return lookup;
}

char* dtd_expand_entities(const MorvaneDtd* dtd, const char* text, std::size_t* out_length,
                          ExpansionBudget* budget) noexcept {
    // A NULL text returns NULL without setting the thread's last error.
    if (!text) {
        if (out_length) *out_length = 0;
        return nullptr;
    }
    return expand_entities(std::string_view(text), dtd_entity_lookup(dtd), budget, out_length);
}

} // namespace morvane

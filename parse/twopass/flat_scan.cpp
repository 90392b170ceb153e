// The flat tokenizer's single pass. Text runs and attribute values are crossed with memory
// searches; names and white space byte by byte with the tree parser's character classes, so
// both parsers agree on what a name is.
#include "parse/twopass/flat_scan.h"

#include <cstring>
#include <new>

#include "parse/xml/tree_parser_internal.h"

namespace morvane::parse {

namespace {

// Up to this many attributes a start tag is checked for repeated names pair by pair; past it a
// hash table of the tag's names is used, so hostile tags stay linear.
constexpr uint32_t kLinearDuplicateCheck = 16;

// Checks one in-memory document in a single forward pass and fills `out_` with element and text
// records, linked by parent and next-sibling indexes, plus one flat attribute array. Any construct
// it does not handle, such as references, namespace declarations or markup other than elements,
// refuses the whole input and records the reason and byte offset.
class Scanner {
public:
    Scanner(const char* data, std::size_t length, bool drop_whitespace, int max_depth,
            FlatScan& out)
        : begin_(data), end_(data + length), drop_ws_(drop_whitespace), max_depth_(max_depth),
          out_(out) {}

    // Throws std::bad_alloc when the arrays cannot grow.
    bool run();

private:
    // Always returns false, so callers can write `return refuse(...)`. The offset counts from
    // begin_, so it includes a skipped byte order mark.
    bool refuse(const char* at, const char* reason) noexcept {
        out_.reason = reason;
        out_.refused_at = static_cast<std::size_t>(at - begin_);
        return false;
    }
    // The 32-bit offsets fit because flat_scan refuses lengths above kFlatMaxLength before any
    // Scanner is built.
    uint32_t off(const char* p) const noexcept { return static_cast<uint32_t>(p - begin_); }
    const char* skip_space(const char* p) const noexcept {
        while (p < end_ && is_space(*p)) ++p;
        return p;
    }
    // Only white space may follow the closed root; anything else is refused at its first byte.
    bool only_space_after(const char* p) noexcept {
        p = skip_space(p);
        return p == end_ || refuse(p, "content after the root element");
    }
    // Links record `index` below the open element (or as the root) and returns its parent.
    int32_t link(int32_t index);
    bool start_tag(const char* lt, const char** next, bool* root_closed);
    bool attributes(const char*& p, SaxStreamRecord& rec);
    bool repeated(uint32_t first, uint32_t count, const SaxStreamAttribute& a);
    bool text(const char* p, const char* lt);
    bool end_tag(const char* lt, const char** next);

    const char* begin_;
    const char* end_;
    bool drop_ws_;
    int max_depth_;
    FlatScan& out_;
    Vector<int32_t> open_;       // record indexes of the open elements
    Vector<int32_t> last_child_; // per open level (and the top level): last child record or -1
    Vector<int32_t> names_;      // hash table of a wide tag's attribute indexes (-1 empty)
};

// `last_child_` holds one more level than `open_` (the top level pushed in run), so back() is the
// level the new record joins. It is called before the new record is pushed and only rewrites the
// previous sibling's `next`.
int32_t Scanner::link(int32_t index) {
    const int32_t parent = open_.empty() ? -1 : open_.back();
    int32_t& last = last_child_.back();
    if (last >= 0) out_.records[static_cast<std::size_t>(last)].next = index;
    last = index;
    return parent;
}

bool Scanner::repeated(uint32_t first, uint32_t count, const SaxStreamAttribute& a) {
    const char* name = begin_ + a.name_offset;
    auto same = [&](const SaxStreamAttribute& o) {
        return o.name_length == a.name_length &&
               std::memcmp(begin_ + o.name_offset, name, a.name_length) == 0;
    };
    if (count <= kLinearDuplicateCheck) {
        for (uint32_t i = first; i < first + count; ++i)
            if (same(out_.attributes[i])) return true;
        return false;
    }
    // The table is rebuilt in two cases: when it is first needed for this tag (count has just
    // passed 16, so it may still hold another tag's indexes), or when count+1 entries would fill
    // more than half of it. For example, at count 17 the size is 128, the first power of two that
    // is at least 64 and at least 72; at count 64 it is rebuilt to 512.
    if (count == kLinearDuplicateCheck + 1 || (count + 1) * 2 > names_.size()) {
        // (re)build the table of this tag's names so far
        std::size_t size = 64;
        while (size < (count + 1) * 4) size *= 2;
        names_.assign(size, -1);
        for (uint32_t i = first; i < first + count; ++i) {
            const SaxStreamAttribute& o = out_.attributes[i];
            std::size_t h = name_hash32(begin_ + o.name_offset, o.name_length) & (size - 1);
            while (names_[h] >= 0) h = (h + 1) & (size - 1);
            names_[h] = static_cast<int32_t>(i);
        }
    }
    const std::size_t mask = names_.size() - 1;
    std::size_t h = name_hash32(name, a.name_length) & mask;
    for (; names_[h] >= 0; h = (h + 1) & mask)
        if (same(out_.attributes[static_cast<std::size_t>(names_[h])])) return true;
    // This insert is correct only because attributes() pushes `a` immediately after a false
    // result.
    names_[h] = static_cast<int32_t>(first + count); // the index the attribute is about to get
    return false;
}

bool Scanner::attributes(const char*& p, SaxStreamRecord& rec) {
    const uint32_t first = static_cast<uint32_t>(out_.attributes.size());
    uint32_t count = 0;
    for (;;) {
        p = skip_space(p);
        if (p >= end_) return refuse(p, "end of input inside a start tag");
        if (*p == '>') {
            ++p;
            break;
        }
        if (*p == '/') {
            if (p + 1 < end_ && p[1] == '>') {
                p += 2;
                rec.empty_tag = 1;
                break;
            }
            return refuse(p, "'/' not followed by '>' in a start tag");
        }
        if (!is_name_start(*p)) return refuse(p, "unexpected byte in a start tag");
        const char* name = p;
        while (p < end_ && is_name_byte(*p)) ++p;
        const std::size_t n = static_cast<std::size_t>(p - name);
        // Any name that begins with these five bytes is refused, both "xmlns" and "xmlns:p".
        if (n >= 5 && std::memcmp(name, "xmlns", 5) == 0)
            return refuse(name, "namespace declaration");
        p = skip_space(p);
        if (p >= end_ || *p != '=') return refuse(p, "attribute without '='");
        p = skip_space(p + 1);
        if (p >= end_ || (*p != '"' && *p != '\'')) return refuse(p, "attribute value not quoted");
        const char* value = p + 1;
        // The value ends at the next byte equal to the opening quote, so the other quote kind may
        // appear inside it.
        auto* close = static_cast<const char*>(
            std::memchr(value, *p, static_cast<std::size_t>(end_ - value)));
        if (!close) return refuse(p, "end of input inside an attribute value");
        const std::size_t vn = static_cast<std::size_t>(close - value);
        if (std::memchr(value, '&', vn)) return refuse(value, "reference in an attribute value");
        SaxStreamAttribute a{};
        a.name_offset = off(name);
        a.name_length = static_cast<uint32_t>(n);
        a.value_offset = off(value);
        a.value_length = static_cast<uint32_t>(vn);
        // The value is only flagged here; its TAB, LF and CR bytes stay as they are in the input.
        for (const char* v = value; v < close; ++v) {
            if (*v == '\t' || *v == '\n' || *v == '\r') {
                a.needs_normalising = 1;
                break;
            }
        }
        // With count 0 there is nothing to clash with, so repeated() and its table are skipped for
        // a tag's first attribute.
        if (count && repeated(first, count, a)) return refuse(name, "repeated attribute name");
        out_.attributes.push_back(a);
        ++count;
        p = close + 1;
    }
    // With no attributes, first_attribute keeps the -1 that start_tag set.
    if (count) {
        rec.first_attribute = static_cast<int32_t>(first);
        rec.attribute_count = count;
    }
    return true;
}

bool Scanner::start_tag(const char* lt, const char** next, bool* root_closed) {
    const char* name = lt + 1;
    if (name >= end_) return refuse(lt, "'<' at the end of input");
    if (*name == '!' || *name == '?') return refuse(lt, "markup other than elements");
    if (!is_name_start(*name)) return refuse(lt, "'<' not followed by a name");
    const char* p = name;
    while (p < end_ && is_name_byte(*p)) ++p;
    // The index can be taken before the attributes are parsed because they go to their own array,
    // so records.size() does not change in between.
    const auto index = static_cast<int32_t>(out_.records.size());
    SaxStreamRecord rec{};
    rec.kind = 0;
    rec.next = -1;
    rec.name_offset = off(name);
    rec.name_length = static_cast<uint32_t>(p - name);
    rec.source_pos = off(lt) + 1;
    rec.first_attribute = -1;
    if (!attributes(p, rec)) return false;
    rec.start_end = off(p);
    rec.parent = link(index);
    ++out_.elements;
    // An empty tag closes at once and opens no level; at the top level it is the root and ends the
    // scan.
    if (rec.empty_tag) {
        rec.end_end = rec.start_end;
        out_.records.push_back(rec);
        if (open_.empty()) {
            out_.root = index;
            *root_closed = true;
        }
    } else {
        // Only non-empty tags are counted. For example, with max_depth_ 2 the root and one child
        // may be open, and a third nested non-empty start tag is refused.
        if (static_cast<int64_t>(open_.size()) >= max_depth_)
            return refuse(lt, "nesting deeper than the depth limit; morvane_set_max_depth() "
                              "raises it");
        out_.records.push_back(rec);
        open_.push_back(index);
        last_child_.push_back(-1);
    }
    *next = p;
    return true;
}

bool Scanner::text(const char* p, const char* lt) {
    const std::size_t n = static_cast<std::size_t>(lt - p);
    if (std::memchr(p, '&', n)) return refuse(p, "reference in text");
    // '&' is checked first, so a dropped run never hides a reference. Kept text is stored verbatim
    // in name_offset/name_length, with CR bytes not normalised.
    if (drop_ws_ && skip_space(p) == lt) return true;
    const auto index = static_cast<int32_t>(out_.records.size());
    SaxStreamRecord rec{};
    rec.kind = 1;
    rec.next = -1;
    rec.name_offset = off(p);
    rec.name_length = static_cast<uint32_t>(n);
    rec.source_pos = off(p) + 1;
    rec.first_attribute = -1;
    rec.parent = link(index);
    out_.records.push_back(rec);
    ++out_.texts;
    return true;
}

bool Scanner::end_tag(const char* lt, const char** next) {
    // open_ is never empty here because run reads content only while the root is open. The
    // reference stays valid because nothing is pushed to records before its last use.
    SaxStreamRecord& open = out_.records[static_cast<std::size_t>(open_.back())];
    const char* name = lt + 2;
    // For example, with start tag "<ab>", the end tag "</abc>" is refused because the byte after
    // "ab" is a name byte, while "</ab  >" is accepted.
    const std::size_t n = open.name_length;
    // only the start tag's name as written closes it: other spellings are the tree parser's
    if (static_cast<std::size_t>(end_ - name) < n ||
        std::memcmp(name, begin_ + open.name_offset, n) != 0 ||
        (name + n < end_ && is_name_byte(name[n])))
        return refuse(lt, "end tag does not repeat its start tag's name");
    const char* p = skip_space(name + n);
    if (p >= end_ || *p != '>') return refuse(p, "end tag not closed by '>'");
    open.end_end = off(p + 1);
    open_.pop_back();
    last_child_.pop_back();
    *next = p + 1;
    return true;
}

bool Scanner::run() {
    const char* p = begin_;
    // The byte order mark is skipped, but the NUL search below still covers the input from begin_.
    if (end_ - p > 2 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    if (auto* nul = static_cast<const char*>(std::memchr(begin_, 0, static_cast<std::size_t>(end_ - begin_))))
        return refuse(nul, "NUL byte");
    p = skip_space(p);
    if (p >= end_ || *p != '<') return refuse(p, "no element at the start");
    // This slot links the top-level records, but only the root is ever linked there, since
    // scanning stops when the root closes.
    last_child_.push_back(-1); // the top level
    open_.reserve(64);
    last_child_.reserve(64);
    bool root_closed = false;
    if (!start_tag(p, &p, &root_closed)) return false;
    // Every '<' inside the root must begin a start or end tag, so "<!" and "<?" in content are
    // refused by start_tag.
    while (!root_closed) {
        auto* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end_ - p)));
        if (!lt) return refuse(end_, "end of input inside an element");
        if (lt != p && !text(p, lt)) return false;
        if (lt + 1 >= end_) return refuse(lt, "'<' at the end of input");
        if (lt[1] == '/') {
            if (!end_tag(lt, &p)) return false;
            if (open_.empty()) {
                // The root is always record 0: it is the first start tag, and nothing is recorded
                // before it.
                out_.root = 0;
                root_closed = true;
            }
        } else if (!start_tag(lt, &p, &root_closed)) {
            return false;
        }
    }
    return only_space_after(p);
}

} // namespace

FlatResult flat_scan(const char* data, std::size_t length, bool drop_whitespace, int max_depth,
                     FlatScan& out) noexcept {
    // Every field is reset first, so a refused call leaves nothing from an earlier call.
    out.records.clear();
    out.attributes.clear();
    out.root = -1;
    out.elements = out.texts = 0;
    out.reason = nullptr;
    out.refused_at = 0;
    if (!data || length == 0 || length > kFlatMaxLength) {
        out.reason = length ? "input of 2 GiB or more" : "empty input";
        return FlatResult::refused;
    }
    try {
        // presized from the length so that they rarely grow
        out.records.reserve(length / 24 + 64);
        out.attributes.reserve(length / 48 + 32);
        Scanner s(data, length, drop_whitespace, max_depth, out);
        // Growth inside run throws std::bad_alloc, which is caught below so that the function
        // stays noexcept; the arrays may then be partly filled.
        return s.run() ? FlatResult::accepted : FlatResult::refused;
    } catch (const std::bad_alloc&) {
        out.reason = "out of memory";
        return FlatResult::no_memory;
    }
}

} // namespace morvane::parse

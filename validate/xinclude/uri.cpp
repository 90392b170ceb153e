// URI resolution for XInclude: RFC 3986 section 5.2 for bases with a scheme, a directory join
// with path normalization for plain paths.
#include <cstring>

#include "validate/xinclude/xinclude.h"

namespace morvane::validate {

namespace {

// The join buffer is twice kUriBuffer, so a directory of up to 4095 bytes, a '/' and a reference
// fit before normalization.
constexpr std::size_t kJoinBuffer = 8192;

// Copies at most 4095 bytes of s and a NUL.
void put(char out[kUriBuffer], std::string_view s) noexcept {
    const std::size_t n = s.size() < kUriBuffer - 1 ? s.size() : kUriBuffer - 1;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

// RFC 3986 section 5.2.4.
String remove_dot_segments(std::string_view in) {
    // Worked example: "/a/b/../c" moves "/a" and "/b", then "/../c" becomes "/c" and drops "/b",
    // giving "/a/c".
    String out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            // Removing two bytes of "/./" leaves "/" at the front, so the next segment keeps its
            // slash.
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            // Drops the last output segment with its slash, or empties the output when it has no
            // slash.
            const std::size_t slash = out.rfind('/');
            out.erase(slash == String::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search starts at index 1 so a leading '/' travels with its segment: "/a/b" moves
            // "/a", then "/b".
            const std::size_t next = in.find('/', 1);
            const std::size_t n = next == std::string_view::npos ? in.size() : next;
            out.append(in.substr(0, n));
            in.remove_prefix(n);
        }
    }
    return out;
}

// RFC 3986 section 5.2.2 for a base with a scheme and a reference without one.
int resolve_against_scheme(std::string_view base, std::string_view ref, char out[kUriBuffer]) {
    // The only caller checks uri_has_scheme first, so the colon is always found.
    const std::size_t colon = base.find(':');
    const std::string_view scheme = base.substr(0, colon);
    std::string_view rest = base.substr(colon + 1);
    bool has_authority = false;
    std::string_view authority;
    if (rest.starts_with("//")) {
        has_authority = true;
        const std::size_t end = rest.find_first_of("/?#", 2);
        // The authority runs from after "//" to the first '/', '?' or '#', or to the end.
        authority = rest.substr(2, end == std::string_view::npos ? rest.size() - 2 : end - 2);
        rest.remove_prefix(2 + authority.size());
    }
    const std::size_t path_end = rest.find_first_of("?#");
    const std::string_view base_path = rest.substr(0, path_end);
    std::string_view base_query;
    if (path_end != std::string_view::npos && rest[path_end] == '?') {
        const std::size_t hash = rest.find('#', path_end);
        // base_query keeps its '?' and stops before any fragment; the base's fragment is never
        // carried into the result.
        base_query = rest.substr(path_end, hash == std::string_view::npos ? rest.size() - path_end
                                                                          : hash - path_end);
    }
    String result(scheme);
    result += ':';
    if (ref.starts_with("//")) {
        // a network-path reference keeps only the base's scheme
        const std::size_t end = ref.find_first_of("/?#", 2);
        const std::size_t auth_end = end == std::string_view::npos ? ref.size() : end;
        result.append(ref.substr(0, auth_end));
        const std::string_view tail = ref.substr(auth_end);
        const std::size_t suffix = tail.find_first_of("?#");
        result += remove_dot_segments(tail.substr(0, suffix));
        if (suffix != std::string_view::npos) result.append(tail.substr(suffix));
    } else {
        if (has_authority) {
            result += "//";
            result.append(authority);
        }
        const std::size_t suffix_at = ref.find_first_of("?#");
        const std::string_view ref_path = ref.substr(0, suffix_at);
        const std::string_view suffix =
            suffix_at == std::string_view::npos ? std::string_view() : ref.substr(suffix_at);
        if (ref_path.empty()) {
            result.append(base_path);
            if (!suffix.starts_with("?")) result.append(base_query);
        } else if (ref_path.front() == '/') {
            result += remove_dot_segments(ref_path);
        } else {
            String merged;
            if (has_authority && base_path.empty()) {
                merged = "/";
            } else {
                const std::size_t slash = base_path.rfind('/');
                if (slash != std::string_view::npos) merged.append(base_path.substr(0, slash + 1));
            }
            merged.append(ref_path);
            result += remove_dot_segments(merged);
        }
        result.append(suffix);
    }
    // A result too long for out is refused with 1 rather than cut, and out is left unwritten.
    if (result.size() >= kUriBuffer) return 1;
    put(out, result);
    return 0;
}

} // namespace

bool uri_has_scheme(std::string_view text) noexcept {
    const std::size_t colon = text.find(':');
    // No colon, or one at index 0, means no scheme; "a/b:c" has none either, because '/' comes
    // before the colon.
    if (colon == std::string_view::npos || colon == 0) return false;
    return text.substr(0, colon).find_first_of("/?#") == std::string_view::npos;
}

void uri_normalize_path(char* path) noexcept {
    const std::size_t length = std::strlen(path);
    // Longer paths are left alone because neither the 16-bit spans nor the local buffer could hold
    // them.
    if (length >= kJoinBuffer) return;
    const std::string_view in(path, length);
    const bool absolute = in.starts_with("/");
    const bool trailing = length > 0 && in.back() == '/';
    // segments kept, as (offset, length) into `in`; ".." kept at the start of a relative path
    struct Span {
        uint16_t at, n; // the path is shorter than 8192 bytes
    };
    // Non-empty segments are separated by at least one '/', so a path under 8192 bytes has at most
    // 4096 of them.
    Span kept[kJoinBuffer / 2];
    std::size_t count = 0;
    bool only_dots = true;
    // i runs to length inclusive so the last segment, empty after a trailing '/', is still
    // visited; i = j + 1 then passes length and ends the loop.
    for (std::size_t i = absolute ? 1 : 0; i <= length;) {
        std::size_t j = in.find('/', i);
        if (j == std::string_view::npos) j = length;
        const std::string_view seg = in.substr(i, j - i);
        if (!seg.empty() && seg != ".") only_dots = false;
        if (seg.empty() || seg == ".") {
            // runs of '/' collapse; "." stays where it is
        } else if (seg == "..") {
            // ".." drops the last kept segment unless that is itself ".."; with nothing to drop it
            // is kept on a relative path and dropped on an absolute one: "a/../../b" gives "../b",
            // "/../b" gives "/b".
            if (count > 0 && in.substr(kept[count - 1].at, kept[count - 1].n) != "..")
                --count;
            else if (!absolute)
                kept[count++] = {static_cast<uint16_t>(i), 2};
        } else {
            kept[count++] = {static_cast<uint16_t>(i), static_cast<uint16_t>(seg.size())};
        }
        i = j + 1;
    }
    // A path of only "." and empty segments, such as "./" or "/", is returned unchanged instead of
    // being rewritten to nothing.
    if (only_dots) return;
    char out[kJoinBuffer];
    std::size_t w = 0;
    if (absolute) out[w++] = '/';
    for (std::size_t k = 0; k < count; ++k) {
        if (k > 0) out[w++] = '/';
        std::memcpy(out + w, path + kept[k].at, kept[k].n);
        w += kept[k].n;
    }
    // The trailing '/' is put back after the last kept segment: "a/b/../" gives "a/".
    if (trailing && w > 0 && out[w - 1] != '/') out[w++] = '/';
    out[w] = '\0';
    // The output is never longer than the input, so copying w + 1 bytes back fits the caller's
    // buffer.
    std::memcpy(path, out, w + 1);
}

int uri_resolve(const char* base, const char* reference, char out[kUriBuffer]) noexcept {
    try {
        const std::string_view b = base ? base : "";
        const std::string_view r = reference ? reference : "";
        // An empty reference names the base itself.
        if (r.empty()) {
            put(out, b);
            return 0;
        }
        // With no base, or a reference that has its own scheme, the reference is used as written.
        if (b.empty() || uri_has_scheme(r)) {
            put(out, r);
            return 0;
        }
        if (uri_has_scheme(b)) return resolve_against_scheme(b, r, out);
        // A network-path reference against a base without a scheme is prefixed with the base text
        // up to and including its first ':', if it has one.
        if (r.starts_with("//")) {
            const std::size_t colon = b.find(':');
            const std::size_t n = colon == std::string_view::npos ? r.size() : colon + 1 + r.size();
            if (n >= kUriBuffer) return 1;
            String s(colon == std::string_view::npos ? std::string_view() : b.substr(0, colon + 1));
            s.append(r);
            put(out, s);
            return 0;
        }
        // An absolute path reference is returned as written, without dot-segment removal.
        if (r.front() == '/') {
            put(out, r);
            return 0;
        }
        // The directory is the base without query or fragment, up to its last '/'. A slash only at
        // index 0, or none, gives no directory. Base "docs/main.xml" with "../img/a.txt" joins to
        // "docs/../img/a.txt" and normalizes to "img/a.txt".
        std::string_view dir = b.substr(0, b.find_first_of("?#"));
        const std::size_t slash = dir.rfind('/');
        dir = slash == std::string_view::npos || slash == 0 ? std::string_view()
                                                            : dir.substr(0, slash);
        // Capping the directory at 4095 bytes leaves at least 4095 bytes of the join buffer for
        // the reference.
        if (dir.size() > kUriBuffer - 1) dir = dir.substr(0, kUriBuffer - 1);
        char joined[kJoinBuffer];
        std::size_t n = 0;
        if (!dir.empty()) {
            std::memcpy(joined, dir.data(), dir.size());
            n = dir.size();
            joined[n++] = '/';
        }
        const std::size_t room = kJoinBuffer - 1 - n;
        const std::size_t take = r.size() < room ? r.size() : room;
        std::memcpy(joined + n, r.data(), take);
        joined[n + take] = '\0';
        uri_normalize_path(joined);
        // Unlike the scheme rule, a normalized join longer than 4095 bytes is cut by put instead
        // of returning 1.
        put(out, joined);
        return 0;
    } catch (const std::bad_alloc&) {
        // On allocation failure out is emptied and 1 returned, the same code as an overlong
        // result.
        out[0] = '\0';
        return 1;
    }
}

} // namespace morvane::validate

// The XInclude catalog: a text file scanned for <uri name="..." uri="..."> elements, and the
// one file reader of XInclude (resources and catalogs).
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "validate/xinclude/xinclude.h"

namespace morvane::validate {

namespace {

// A catalog is a small text; anything larger is not read.
constexpr uint64_t kMaxCatalogBytes = 64ull << 20;

// The four whitespace bytes accepted between markup tokens, used to skip to an element name and to
// find where an attribute name starts.
bool blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

ResourceRead read_resource_file(const char* path, uint64_t limit, String* out) {
    out->clear();
    // O_NONBLOCK keeps open from waiting on a FIFO or device before fstat can reject it as not a
    // regular file.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ResourceRead::cannot_open;
    // Closes the descriptor on every return below, including those after a failed fstat.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return ResourceRead::read_error;
    if (!S_ISREG(info.st_mode)) return ResourceRead::not_regular;
    // The size is checked before anything is allocated; a file that grows after fstat is read only
    // up to the size fstat reported.
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > limit)
        return ResourceRead::too_large;
    out->resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < out->size()) {
        const ssize_t n = ::read(fd, out->data() + got, out->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ResourceRead::read_error;
        if (n == 0) break; // the file shrank meanwhile
        got += static_cast<std::size_t>(n);
    }
    // Trims to the bytes actually read when end of file came early.
    out->resize(got);
    return ResourceRead::ok;
}

void xinclude_catalog_lookup(const char* catalog, const char* uri, char out[kUriBuffer]) noexcept {
    out[0] = '\0';
    if (!catalog || !*catalog || !uri) return;
    try {
        String text;
        if (read_resource_file(catalog, kMaxCatalogBytes, &text) != ResourceRead::ok) return;
        const std::string_view t(text);
        const std::string_view wanted(uri);
        for (std::size_t lt = t.find('<'); lt != std::string_view::npos; lt = t.find('<', lt + 1)) {
            std::size_t i = lt + 1;
            while (i < t.size() && blank(t[i])) ++i;
            // Only an element named exactly "uri" counts: the byte after the name must be
            // whitespace, '/' or '>', so <uris ...> is skipped, and the length test keeps t[i + 3]
            // inside the text.
            if (t.compare(i, 3, "uri") != 0 || i + 3 >= t.size()) continue;
            const char after = t[i + 3];
            if (!blank(after) && after != '/' && after != '>') continue;
            const std::size_t end = t.find('>', i);
            // With no '>' anywhere after this '<', no later element can close either, so the
            // lookup ends with no mapping.
            if (end == std::string_view::npos) return;
            const std::string_view extent = t.substr(i + 3, end - i - 3);
            bool named = false;
            std::string_view mapped;
            bool has_uri = false;
            for (std::size_t eq = extent.find('='); eq != std::string_view::npos;
                 eq = extent.find('=', eq + 1)) {
                // The attribute name runs back from the '=' to the nearest blank; blanks are
                // skipped only after the '=', before its quote.
                std::size_t s = eq;
                while (s > 0 && !blank(extent[s - 1])) --s;
                const std::string_view name = extent.substr(s, eq - s);
                std::size_t v = eq + 1;
                while (v < extent.size() && (extent[v] == ' ' || extent[v] == '\t')) ++v;
                if (v >= extent.size() || (extent[v] != '"' && extent[v] != '\'')) continue;
                const std::size_t close = extent.find(extent[v], v + 1);
                // An unclosed quote ends the attribute scan, and the attributes read so far still
                // decide this element.
                if (close == std::string_view::npos) break;
                const std::string_view value = extent.substr(v + 1, close - v - 1);
                if (name == "name" && value == wanted) named = true;
                if (name == "uri") {
                    // A later uri attribute on the same element replaces an earlier one.
                    mapped = value;
                    has_uri = true;
                }
                // Jumping to the closing quote keeps an '=' inside a value from being taken as
                // another attribute.
                eq = close;
            }
            // The first element with both a matching name and a uri wins: looking up "a.xml" in
            // <uri name="a.xml" uri="b.xml"/> yields "b.xml", cut to 4095 bytes if longer.
            if (named && has_uri) {
                const std::size_t n =
                    mapped.size() < kUriBuffer - 1 ? mapped.size() : kUriBuffer - 1;
                std::memcpy(out, mapped.data(), n);
                out[n] = '\0';
                return;
            }
        }
    } catch (const std::bad_alloc&) {
        // Allocation failure reports no mapping, as an unreadable catalog does.
        out[0] = '\0';
    }
}

} // namespace morvane::validate

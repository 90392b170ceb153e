// The caller's loader of schema documents: while a SchemaLoaderScope is alive on a thread, the
// schema compiles of that thread (XML Schema include, import and redefine, RELAX NG include and
// externalRef, and the schema file itself) ask it for every document before they open a file.
// It answers as an XInclude loader does (see XIncludeLoader in morvane.h).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "morvane.h"

namespace morvane::validate {

struct SchemaLoader {
    XIncludeLoader loader;
    void* user;
};

inline thread_local const SchemaLoader* t_schema_loader = nullptr;

class SchemaLoaderScope {
public:
    explicit SchemaLoaderScope(const SchemaLoader* loader) noexcept : saved_(t_schema_loader) {
        t_schema_loader = loader;
    }
    ~SchemaLoaderScope() { t_schema_loader = saved_; }
    SchemaLoaderScope(const SchemaLoaderScope&) = delete;
    SchemaLoaderScope& operator=(const SchemaLoaderScope&) = delete;

private:
    const SchemaLoader* saved_;
};

enum class LoaderAnswer : uint8_t { declined, data, missing };

// Asks this thread's loader for `location`. `data`: the bytes, malloc()ed by the loader, for
// the caller to free(); declined when there is no loader or it leaves the location to the file
// system.
inline LoaderAnswer schema_loader_ask(const char* location, char** data,
                                      uint64_t* length) noexcept {
    *data = nullptr;
    *length = 0;
    const SchemaLoader* l = t_schema_loader;
    if (!l || !l->loader) return LoaderAnswer::declined;
    char* d = nullptr;
    uint64_t n = 0;
    if (l->loader(location, l->user, &d, &n) != 1) return LoaderAnswer::declined;
    if (!d) return LoaderAnswer::missing;
    *data = d;
    *length = n;
    return LoaderAnswer::data;
}

} // namespace morvane::validate

// Exported calls of the SAX push parser: argument checks and status mapping around SaxParser.
#include <cstddef>

#include "core/runtime/capi_edge.h"
#include "core/runtime/thread_state.h"
#include "parse/stream/sax_parser.h"

using morvane::Status;
using morvane::parse::FeedResult;
using morvane::parse::SaxParser;

// The exported handle is the parser itself.
namespace {
// The exported MorvaneSaxParser handle and the SaxParser pointer are the same address, converted
// by these two casts.
SaxParser* impl(MorvaneSaxParser* p) noexcept {
    return reinterpret_cast<SaxParser*>(p);
}
MorvaneSaxParser* handle(SaxParser* p) noexcept {
    return reinterpret_cast<MorvaneSaxParser*>(p);
}
} // namespace

extern "C" {

// Creates a parser, feeds all of data as the final chunk, and destroys the parser, returning 0 or
// -1. Null data, null callbacks and zero len all report null_argument.
MORVANE_API int morvane_sax_parse(const char* data, size_t len, const SaxCallbacks* callbacks,
                                  void* user) {
    if (!data || !callbacks || len == 0) {
        morvane::edge_status(Status::null_argument, "morvane_sax_parse");
        return -1;
    }
    SaxParser* parser = SaxParser::create(callbacks, user);
    if (!parser) {
        morvane::edge_status(Status::no_memory, "morvane_sax_parse");
        return -1;
    }
    // One-shot mode is set before the single feed, so that feed sees it.
    parser->set_one_shot(true);
    FeedResult r = parser->feed(data, len, true);
    // Both the feed result and the parser's own failed() state are checked, so a failure recorded
    // without an error result still gives -1.
    const bool failed = r == FeedResult::error || parser->failed();
    // The parser is destroyed on both outcomes, so no handle outlives this call.
    SaxParser::destroy(parser);
    return failed ? -1 : 0;
}

MORVANE_API MorvaneSaxParser* morvane_sax_parser_create(const SaxCallbacks* callbacks, void* user) {
    if (!callbacks) {
        morvane::edge_status(Status::null_argument, "morvane_sax_parser_create");
        return nullptr;
    }
    SaxParser* parser = SaxParser::create(callbacks, user);
    if (!parser) morvane::edge_status(Status::no_memory, "morvane_sax_parser_create");
    return handle(parser);
}

// len is not checked here, so a zero-length chunk goes through to feed. Any non-zero final ends
// the input.
MORVANE_API int morvane_sax_parser_feed(MorvaneSaxParser* parser, const char* data, size_t len,
                                        int final) {
    if (!parser || !data) {
        morvane::edge_status(Status::null_argument, "morvane_sax_parser_feed");
        return -1;
    }
    // Only FeedResult::error maps to -1; every other result gives 0.
    return impl(parser)->feed(data, len, final != 0) == FeedResult::error ? -1 : 0;
}

MORVANE_API void morvane_sax_parser_free(MorvaneSaxParser* parser) {
    SaxParser::destroy(impl(parser));
}

// Only this setter reports a null handle. The one-shot and skip-flag setters below ignore null and
// return nothing.
MORVANE_API int morvane_sax_parser_set_streaming(MorvaneSaxParser* parser, int on) {
    if (!parser) {
        morvane::edge_status(Status::null_argument, "morvane_sax_parser_set_streaming");
        return -1;
    }
    impl(parser)->set_streaming(on != 0);
    return 0;
}

MORVANE_API void morvane_sax_parser_set_one_shot(MorvaneSaxParser* parser, int on) {
    if (parser) impl(parser)->set_one_shot(on != 0);
}

MORVANE_API void morvane_sax_parser_set_skip_flags(MorvaneSaxParser* parser, int flags) {
    // The int is converted to uint32_t, so a negative value keeps its bit pattern as a large flag
    // set.
    if (parser) impl(parser)->set_skip_flags(static_cast<uint32_t>(flags));
}

} // extern "C"

// One 8-byte function pointer per slot, in slot order.
static_assert(sizeof(SaxCallbacks) == 88 && offsetof(SaxCallbacks, start_element) == 16 &&
              offsetof(SaxCallbacks, error) == 80);

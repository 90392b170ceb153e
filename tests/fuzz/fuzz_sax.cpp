// libFuzzer target: the SAX push parser fed the input whole, then in chunks cut at lengths read
// from the input's own bytes (each chunk in its own heap block, so a read past a chunk or a
// pointer kept into a fed chunk is caught), and the pull parser over the same bytes drained one
// event at a time and in batches. The event streams must agree; text may split differently, so
// adjacent character runs are joined before comparing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "morvane.h"

namespace {

struct Recorder {
    std::vector<std::string> events;
    bool with_position = true;

    void add(std::string e) {
        if (e[0] == 'T' && !events.empty() && events.back()[0] == 'T') {
            events.back().append(e, 1);
            return;
        }
        events.push_back(std::move(e));
    }
};

std::string str(const char* s) {
    return s ? std::string(s) : std::string("(null)");
}

Recorder* rec(void* user) {
    return static_cast<Recorder*>(user);
}

SaxCallbacks recording_callbacks() {
    SaxCallbacks cb{};
    cb.end_document = [](void* u) { rec(u)->add("Z"); };
    cb.start_element = [](void* u, const char* name, const char** attrs) {
        std::string e = "S" + str(name);
        for (size_t i = 0; attrs[i]; i += 2) e += " " + str(attrs[i]) + "=" + str(attrs[i + 1]);
        rec(u)->add(e);
    };
    cb.end_element = [](void* u, const char* name) { rec(u)->add("E" + str(name)); };
    cb.characters = [](void* u, const char* text, size_t len) {
        if (len) rec(u)->add("T" + std::string(text, len));
    };
    cb.comment = [](void* u, const char* text) { rec(u)->add("C" + str(text)); };
    cb.cdata = [](void* u, const char* text) { rec(u)->add("D" + str(text)); };
    cb.processing_instruction = [](void* u, const char* target, const char* data) {
        rec(u)->add("P" + str(target) + " " + str(data));
    };
    cb.start_prefix_mapping = [](void* u, const char* prefix, const char* uri) {
        rec(u)->add("M" + str(prefix) + " " + str(uri));
    };
    cb.end_prefix_mapping = [](void* u, const char* prefix) { rec(u)->add("m" + str(prefix)); };
    cb.error = [](void* u, const char* message, uint32_t line, uint32_t column) {
        std::string e = "X" + str(message);
        if (rec(u)->with_position) e += " @" + std::to_string(line) + ":" + std::to_string(column);
        rec(u)->add(e);
    };
    return cb;
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// The pull events in the recorder's notation (errors carry no position).
std::string pull_event(int32_t kind, const char* name, const char* text, uint64_t text_length,
                       const char** attrs) {
    switch (kind) {
    case MORVANE_PULL_START_ELEMENT: {
        std::string e = "S" + str(name);
        if (attrs)
            for (size_t i = 0; attrs[i]; i += 2) e += " " + str(attrs[i]) + "=" + str(attrs[i + 1]);
        return e;
    }
    case MORVANE_PULL_END_ELEMENT:
        return "E" + str(name);
    case MORVANE_PULL_CHARACTERS:
        return "T" + std::string(text, text_length);
    case MORVANE_PULL_COMMENT:
        return "C" + str(text);
    case MORVANE_PULL_CDATA:
        return "D" + str(text);
    case MORVANE_PULL_PI:
        return "P" + str(name) + " " + str(text);
    case MORVANE_PULL_END_DOCUMENT:
        return "Z";
    case MORVANE_PULL_ERROR:
        return "X" + str(text);
    case MORVANE_PULL_START_PREFIX:
        return "M" + str(name) + " " + str(text);
    case MORVANE_PULL_END_PREFIX:
        return "m" + str(name);
    default:
        __builtin_trap();
    }
}

} // namespace

namespace {

int run(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const SaxCallbacks cb = recording_callbacks();

    // whole, through one final feed (the input in a buffer of exactly `size` bytes)
    Recorder whole;
    {
        std::vector<char> buffer(text, text + size);
        char none = 0; // data must not be NULL, even when empty
        MorvaneSaxParser* parser = morvane_sax_parser_create(&cb, &whole);
        if (!parser) return 0;
        const int r = morvane_sax_parser_feed(parser, size ? buffer.data() : &none, size, 1);
        morvane_sax_parser_free(parser);
        // the one-call entry gives the same events and status
        Recorder once;
        if (size) {
            const int r2 = morvane_sax_parse(buffer.data(), buffer.size(), &cb, &once);
            check(r == r2);
            check(once.events == whole.events);
        }
    }

    // chunked: chunk lengths 1..16 taken from the bytes the chunk starts at
    Recorder chunked;
    {
        MorvaneSaxParser* parser = morvane_sax_parser_create(&cb, &chunked);
        if (!parser) return 0;
        size_t pos = 0;
        while (pos < size) {
            size_t n = 1 + (data[pos] & 15u);
            if (n > size - pos) n = size - pos;
            auto* chunk = new char[n];
            std::memcpy(chunk, text + pos, n);
            morvane_sax_parser_feed(parser, chunk, n, 0);
            delete[] chunk;
            pos += n;
        }
        char none = 0;
        morvane_sax_parser_feed(parser, &none, 0, 1);
        morvane_sax_parser_free(parser);
    }
    check(chunked.events == whole.events);

    // pull, one event at a time: the same events without positions
    Recorder plain;
    plain.with_position = false;
    std::vector<char> buffer(text, text + size);
    if (size) {
        morvane_sax_parse(buffer.data(), buffer.size(), &cb, &plain);
        MorvanePull* pull = morvane_pull_new(buffer.data(), buffer.size());
        if (!pull) return 0;
        Recorder pulled;
        while (const PullEvent* ev = morvane_pull_next(pull)) {
            check(morvane_pull_attr_count(pull) ==
                  (ev->kind == MORVANE_PULL_START_ELEMENT ? ev->attribute_count : 0));
            pulled.add(pull_event(ev->kind, ev->name, ev->text, ev->text_length, ev->attributes));
        }
        check(morvane_pull_next(pull) == nullptr);
        morvane_pull_free(pull);
        check(pulled.events == plain.events);

        // in batches of a size taken from the input; attributes are left out of batch items
        std::vector<std::string> expected;
        for (const std::string& e : plain.events)
            expected.push_back(e[0] == 'S' ? e.substr(0, e.find(' ')) : e);
        pull = morvane_pull_new(buffer.data(), buffer.size());
        if (!pull) return 0;
        Recorder batched;
        std::vector<PullBatchItem> items(1 + data[0] % 7);
        while (size_t got = morvane_pull_next_batch(pull, items.data(), items.size())) {
            check(got <= items.size());
            for (size_t i = 0; i < got; ++i) {
                const PullBatchItem& it = items[i];
                std::string e = pull_event(it.kind, it.name, it.text, it.text_length, nullptr);
                batched.add(e);
            }
        }
        morvane_pull_free(pull);
        check(batched.events == expected);
    }
    return 0;
}

} // namespace

// Inputs of odd length run in strict mode, where a bad reference keeps its whole run as written.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool strict = size % 2 == 1;
    if (strict) morvane_set_strict_mode(1);
    run(data, size);
    if (strict) morvane_set_strict_mode(0);
    return 0;
}

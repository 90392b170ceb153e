// random-number-generator(): a map with one entry, "number", a double in [0, 1) from one
// xorshift64* step. A seed text gives the same number every time; without one the state comes
// from the clock and the context's address. No state is kept between calls.
#include <cstdio>
#include <ctime>
#include <new>

#include "xpath/eval/function_items.h"
#include "xpath/functions/core_support.h"
#include "xpath/values/typed_item.h"
#include "xpath_functions/json/json.h"
#include "xpath_functions/sequence/arguments.h"

namespace morvane::xpath {

Result* fn_random_number_generator(XpathContext* ctx, XpathAstNode* const* args,
                                   uint64_t n) noexcept {
    uint64_t state = 0;
    bool seeded = false;
    if (n >= 1 && args && args[0]) {
        ResultGuard arg(core_eval_arg(ctx, args[0]));
        if (arg) {
            seeded = true;
            state = 0x14650fb0739d0383ULL;
            TextGuard seed(core_item_count(arg.get()) == 0 && arg->type == ResultType::nodeset
                               ? heap_strdup("")
                               : result_value_text(arg.get()));
            if (!seed) return xpath_fail(ctx, "Out of memory in random-number-generator()");
            for (const char c : seed.view()) {
                state ^= static_cast<unsigned char>(c);
                state *= 0x100000001b3ULL;
            }
        }
    }
    if (!seeded) {
        state = static_cast<uint64_t>(std::time(nullptr)) * 0x5851f42d4c957f2dULL;
        state ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ctx));
    }
    uint64_t x = state;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    const double number = static_cast<double>((x * 0x2545F4914F6CDD1DULL) >> 11) * 0x1p-53;
    char digits[64];
    std::snprintf(digits, sizeof digits, "%c%c%.17g", kTypedMarker, 'O', number);
    try {
        String map(kMapPrefix);
        map_text_append(map, "number", digits);
        Result* out = item_text_to_value(map);
        return out ? out : xpath_fail(ctx, "Out of memory in random-number-generator()");
    } catch (const std::bad_alloc&) {
        return xpath_fail(ctx, "Out of memory in random-number-generator()");
    }
}

} // namespace morvane::xpath

// Internal status values (they mirror the public status codes) and the early-return macro.
#pragma once

namespace morvane {

enum class Status : int {
    ok = 0,
    no_memory = -1,
    parse_error = -2,
    xpath_error = -3,
    null_argument = -4,
    invalid_argument = -5,
    not_found = -6,
    io_error = -7,
};

constexpr int to_code(Status s) noexcept { return static_cast<int>(s); }

} // namespace morvane

#define MORVANE_TRY(expr)                                                                          \
    do {                                                                                           \
        ::morvane::Status morvane_try_status_ = (expr);                                            \
        if (morvane_try_status_ != ::morvane::Status::ok) return morvane_try_status_;              \
    } while (0)

#!/usr/bin/env bash
# Builds the library and runs every test suite: a Release build, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer. Used by the README and by CI.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DMORVANE_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

echo "== Release build and tests"
run_suite build/release -DCMAKE_BUILD_TYPE=Release
if [ "${MORVANE_SKIP_SANITIZERS:-0}" != 1 ]; then
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
    run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE=ON -DMORVANE_BUILD_EXAMPLES=OFF
fi

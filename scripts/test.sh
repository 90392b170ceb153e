#!/usr/bin/env bash
# Builds the library and runs every test: the whole suite in a Release build, each fuzz target
# for a bounded time (where clang is installed), then the whole suite again under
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
if [ "${MORVANE_SKIP_FUZZ:-0}" != 1 ] && command -v clang++ >/dev/null 2>&1; then
    echo "== Fuzz targets (libFuzzer, ${MORVANE_FUZZ_SECONDS:-30} s each)"
    cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DMORVANE_BUILD_EXAMPLES=OFF \
        -DMORVANE_FUZZ_SECONDS="${MORVANE_FUZZ_SECONDS:-30}" >/dev/null
    cmake --build build/fuzz -j "$jobs" --target fuzz_all
    ctest --test-dir build/fuzz -L fuzz --output-on-failure
fi
if [ "${MORVANE_SKIP_SANITIZERS:-0}" != 1 ]; then
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
    run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE=ON -DMORVANE_BUILD_EXAMPLES=OFF
fi

#!/usr/bin/env bash
# Builds the library and runs every test: the whole suite in a Release build, the installed
# copy used from outside (pkg-config and find_package), each fuzz target for a bounded time
# (where clang is installed), then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer. Used by the README and by CI.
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

# Installs the Release build into a temporary prefix and builds the example against that copy,
# once through pkg-config and once through find_package (shared and static); each program must
# print what the in-tree build prints.
check_install() {
    local build=$1 tmp
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' RETURN
    cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
    "$build/examples/build_document" >"$tmp/want.txt"

    export PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig"
    local libdir
    libdir=$(pkg-config --variable=libdir morvane)
    # shellcheck disable=SC2046 # pkg-config's words are separate arguments
    cc -Wall -Wextra -Werror examples/build_document.c $(pkg-config --cflags --libs morvane) \
        -Wl,-rpath,"$libdir" -o "$tmp/pc_shared"
    "$tmp/pc_shared" | cmp - "$tmp/want.txt"
    unset PKG_CONFIG_PATH

    cmake -S examples -B "$tmp/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
    cmake --build "$tmp/consumer" >/dev/null
    "$tmp/consumer/build_document" | cmp - "$tmp/want.txt"
    "$tmp/consumer/build_document_static" | cmp - "$tmp/want.txt"
    echo "installed copy: pkg-config and find_package builds print the same document"
}

echo "== Release build and tests"
run_suite build/release -DCMAKE_BUILD_TYPE=Release
echo "== Install and build the example against the installed copy"
check_install build/release
# Fuzzing takes a fixed share of the run: 30 s per target where four or more run side by side,
# 15 s on smaller machines, so that a 2-core CI machine stays well inside its time limit.
fuzz_seconds=${MORVANE_FUZZ_SECONDS:-$((jobs >= 4 ? 30 : 15))}
if [ "${MORVANE_SKIP_FUZZ:-0}" != 1 ] && command -v clang++ >/dev/null 2>&1; then
    echo "== Fuzz targets (libFuzzer, ${fuzz_seconds} s each)"
    cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DMORVANE_BUILD_EXAMPLES=OFF \
        -DMORVANE_FUZZ_SECONDS="${fuzz_seconds}" >/dev/null
    cmake --build build/fuzz -j "$jobs" --target fuzz_all
    ctest --test-dir build/fuzz -L fuzz -j "$jobs" --output-on-failure
fi
if [ "${MORVANE_SKIP_SANITIZERS:-0}" != 1 ]; then
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
    run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE=ON -DMORVANE_BUILD_EXAMPLES=OFF
fi

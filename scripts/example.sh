#!/usr/bin/env bash
# Builds the library and runs the README's example programs.
set -euo pipefail
cd "$(dirname "$0")/.."
# The same configuration as the Release stage of scripts/test.sh, which checks that it finds the
# library built here up to date. A compiler cache is used when the environment names one
# (CMAKE_CXX_COMPILER_LAUNCHER=ccache and CMAKE_C_COMPILER_LAUNCHER=ccache).
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=ON >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target build_document query_document
./build/release/examples/build_document
echo
./build/release/examples/query_document

#!/usr/bin/env bash
# Builds the library and runs the README's example programs.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target build_document query_document
./build/release/examples/build_document
echo
./build/release/examples/query_document

#!/usr/bin/env bash
# Builds the library and runs every test: the whole suite in a Release build, the installed
# copy used from outside (pkg-config and find_package), the whole suite again built by clang
# with warnings as errors, then each fuzz target for a bounded time (g++ builds the suite, with
# no fuzzing, where clang is missing), both under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the thread tests (tests/thread_tests.txt) under
# ThreadSanitizer. Used by the README and by CI. MORVANE_SKIP_FUZZ=1 and
# MORVANE_SKIP_SANITIZERS=1 leave out the fuzz and the sanitizer stages. The last line says
# whether everything passed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

stage="configure"
skipped=()
# Each stage's wall-clock and CPU time (every process it ran: compilers, linkers, tests), listed
# at the end of the run. The CPU time is what this shell's finished children used, read from
# /proc; where that is missing it reads 0.
ticks=$(getconf CLK_TCK 2>/dev/null || echo 100)
timings=()
children_cpu_ticks() { awk '{print $16 + $17}' "/proc/$$/stat" 2>/dev/null || echo 0; }
stage_wall=$SECONDS
stage_cpu=$(children_cpu_ticks)
end_stage() {
    local cpu
    [ "$stage" != configure ] || return 0
    cpu=$(children_cpu_ticks)
    timings+=("$(printf '%-44s %5d s wall %6d s CPU' "$stage" $((SECONDS - stage_wall)) \
        $(((cpu - stage_cpu) / ticks)))")
}
begin_stage() {
    end_stage
    stage=$1
    stage_wall=$SECONDS
    stage_cpu=$(children_cpu_ticks)
}
# One closing line, whatever happened: which stage failed, or that every stage passed; before it
# the time each stage took.
finish() {
    local status=$?
    end_stage
    [ ${#timings[@]} -eq 0 ] || printf '== time: %s\n' "${timings[@]}"
    echo "== time: whole run $SECONDS s wall, $(($(children_cpu_ticks) / ticks)) s CPU on $jobs cores"
    if [ "$status" -ne 0 ]; then
        echo "== FAILED: stage '$stage' (exit status $status)"
    elif [ ${#skipped[@]} -eq 0 ]; then
        echo "== PASSED: every stage"
    else
        echo "== PASSED: every stage that ran (skipped: ${skipped[*]})"
    fi
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

configure_suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DMORVANE_WERROR=ON "$@" >/dev/null
}

run_suite() {
    local dir=$1
    shift
    configure_suite "$dir" "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

# Installs the Release build into a temporary prefix and builds the examples against that copy,
# through pkg-config (shared, and static with --static) and through find_package from a plain
# C project (shared and static); each program must print what the in-tree build prints.
check_install() {
    local build=$1 tmp example
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' RETURN
    cmake --install "$build" --prefix "$tmp/prefix" >/dev/null

    export PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig"
    local libdir
    libdir=$(pkg-config --variable=libdir morvane)
    cmake -S examples -B "$tmp/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
    cmake --build "$tmp/consumer" >/dev/null
    for example in build_document query_document; do
        "$build/examples/$example" >"$tmp/$example.want"
        # shellcheck disable=SC2046 # pkg-config's words are separate arguments
        cc -Wall -Wextra -Werror "examples/$example.c" $(pkg-config --cflags --libs morvane) \
            -Wl,-rpath,"$libdir" -o "$tmp/$example.pc_shared"
        # shellcheck disable=SC2046
        cc -Wall -Wextra -Werror "examples/$example.c" -o "$tmp/$example.pc_static" \
            $(pkg-config --cflags morvane) "$libdir/libmorvane.a" \
            $(pkg-config --static --libs-only-l --libs-only-other morvane | sed 's/-lmorvane//')
        for program in "$tmp/$example.pc_shared" "$tmp/$example.pc_static" \
            "$tmp/consumer/$example" "$tmp/consumer/${example}_static"; do
            "$program" | cmp - "$tmp/$example.want"
        done
    done
    unset PKG_CONFIG_PATH
    echo "installed copy: pkg-config and find_package (C project) builds print what the tree's do"

    # The Python accelerator module, imported from where it was installed and bound to the
    # installed library by the tests' loader, parses and evaluates one document.
    local pydir
    pydir="$tmp/prefix/$(sed -n 's/^MORVANE_PYTHON_INSTALL_DIR:STRING=//p' "$build/CMakeCache.txt")"
    PYTHONPATH="$pydir:tests/python" MORVANE_LIB="$libdir/libmorvane.so" PYTHONDONTWRITEBYTECODE=1 \
        python3 -c '
import sys
import morvane_loader as L
from morvane_loader import M
assert M.__file__.startswith(sys.argv[1] + "/morvane/"), M.__file__
L.bind()
with L.Doc(b"<r><a id=\"1\"/><b><a id=\"2\"/></b></r>") as doc:
    assert [e.get("id") for e in M.nodeset(doc.address, None, "//a", doc)] == ["1", "2"]
    assert M.nodeset(doc.address, None, "count(//a)", doc) == 2.0
print("installed copy: the Python module imports from", M.__file__[len(sys.argv[2]):])
' "$pydir" "$tmp/prefix"
}

echo "== Release build and tests"
begin_stage "example and Release share build/release"
# The README's example first (it builds the library into build/release); the Release stage's
# configuration must then find every library object up to date.
bash scripts/example.sh
configure_suite build/release -DCMAKE_BUILD_TYPE=Release -DMORVANE_REQUIRE_PEERS=ON
# A dry run on a copy of the build file: on build.ninja itself it stops at the glob check, which
# always regenerates the build file first.
cp build/release/build.ninja build/release/plan_check.ninja
plan=$(ninja -C build/release -f plan_check.ninja -n)
rm -f build/release/plan_check.ninja
stale=$(grep -cE ' CMakeFiles/morvane_[a-z_]+\.dir/.*\.o$' <<<"$plan" || true)
if [ "$stale" -ne 0 ]; then
    echo "the Release stage would compile again $stale library objects that scripts/example.sh built"
    exit 1
fi
echo "scripts/example.sh and the Release stage share build/release: no library object compiles again"
begin_stage "release build and tests"
run_suite build/release -DCMAKE_BUILD_TYPE=Release -DMORVANE_REQUIRE_PEERS=ON
echo "== Install and build the examples against the installed copy"
begin_stage "installed copy"
check_install build/release
# The clang build: the library, the tests and the fuzz targets compiled by clang with the
# project's warnings as errors, under AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz
# targets link the same objects, so the library is compiled once for both. Where clang++ is
# installed this build runs the whole suite in place of the g++ sanitizer build below.
# Fuzzing takes a fixed share of the run: 30 s per target where four or more run side by side,
# 15 s on smaller machines, so that a 2-core CI machine stays well inside its time limit.
fuzz_seconds=${MORVANE_FUZZ_SECONDS:-$((jobs >= 4 ? 30 : 15))}
clang_suite=0
if ! command -v clang++ >/dev/null 2>&1; then
    skipped+=("fuzz: no clang++")
else
    clang_configure() {
        # -O1: clang's unoptimised frames under AddressSanitizer are several times g++'s, and
        # the depth the tests expect before a walk refuses to go deeper would not be reached
        cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
            -DCMAKE_CXX_COMPILER=clang++ -DMORVANE_WERROR=ON -DMORVANE_SANITIZE=ON \
            -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
            -DMORVANE_BUILD_EXAMPLES=OFF -DMORVANE_FUZZ_SECONDS="${fuzz_seconds}" >/dev/null
    }
    if [ "${MORVANE_SKIP_SANITIZERS:-0}" != 1 ]; then
        echo "== clang -Werror build, AddressSanitizer + UndefinedBehaviorSanitizer tests"
        begin_stage "clang build and sanitizer tests"
        clang_configure
        cmake --build build/clang -j "$jobs"
        ctest --test-dir build/clang -LE fuzz -j "$jobs" --output-on-failure --timeout 600
        clang_suite=1
    fi
    if [ "${MORVANE_SKIP_FUZZ:-0}" = 1 ]; then
        skipped+=("fuzz: MORVANE_SKIP_FUZZ=1")
    else
        echo "== Fuzz targets (libFuzzer, ${fuzz_seconds} s each)"
        begin_stage "fuzz targets"
        clang_configure
        cmake --build build/clang -j "$jobs" --target fuzz_all
        ctest --test-dir build/clang -L fuzz -j "$jobs" --output-on-failure
    fi
fi
if [ "${MORVANE_SKIP_SANITIZERS:-0}" = 1 ]; then
    skipped+=("sanitizers: MORVANE_SKIP_SANITIZERS=1")
else
    if [ "$clang_suite" = 0 ]; then
        echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests (g++)"
        begin_stage "sanitizer build and tests"
        run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE=ON -DMORVANE_BUILD_EXAMPLES=OFF
    fi
    # The tests that start threads against shared state, listed in tests/thread_tests.txt and
    # labelled "threads": their executables are built, and the stage fails when a listed test is
    # not in the selection (a renamed suite would otherwise leave nothing to check).
    echo "== ThreadSanitizer: the tests labelled threads"
    begin_stage "thread sanitizer"
    cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_TSAN=ON \
        -DMORVANE_WERROR=ON -DMORVANE_BUILD_EXAMPLES=OFF -DMORVANE_BUILD_PYTHON=OFF >/dev/null
    mapfile -t thread_tests < <(grep -E '^[a-z_]+ [A-Za-z0-9_.]+$' tests/thread_tests.txt)
    mapfile -t thread_targets < <(printf '%s\n' "${thread_tests[@]}" | cut -d' ' -f1 | sort -u |
        sed 's/^/test_/')
    cmake --build build/tsan -j "$jobs" --target "${thread_targets[@]}"
    selected=$(ctest --test-dir build/tsan -N -L threads | sed -n 's/^ *Test *#[0-9]*: //p')
    missing=$(LC_ALL=C comm -23 <(printf '%s\n' "${thread_tests[@]}" | cut -d' ' -f2 | sort) \
        <(LC_ALL=C sort <<<"$selected"))
    if [ -n "$missing" ]; then
        echo "listed in tests/thread_tests.txt but not among the tests labelled threads:" $missing
        exit 1
    fi
    echo "$(wc -l <<<"$selected") tests labelled threads:" $selected
    TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" ctest --test-dir build/tsan -L threads \
        -j "$jobs" --no-tests=error --output-on-failure --timeout 600
fi

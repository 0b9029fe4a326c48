#!/usr/bin/env bash
# Builds everything and runs every test: the formatting check; unit tests, tests of the built
# program against the reference server and fake servers, and tests against a throw-away
# PostgreSQL cluster that this script starts and stops; the same tests on a Release build;
# then all of it again built with AddressSanitizer and UndefinedBehaviorSanitizer, in
# build-asan, and the tests of several workers and interrupted runs built with
# ThreadSanitizer, in build-tsan (SLT_SANITIZE_PASS=0 leaves both out); and a short run of the
# fuzz targets (SLT_FUZZ_SECONDS per target, 15 by default; 0 leaves it out). Warnings are
# errors in every build here. Extra arguments go to ctest. The builds other than the plain
# Release one compile several sources as one (CMAKE_UNITY_BUILD), which roughly halves their
# time on two cores; the Release build compiles each file alone, as anyone's build does, so a
# missing include still shows.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --with-postgres

# Formatting first: it takes a second and needs no build.
git ls-files -- '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

unity=-DCMAKE_UNITY_BUILD=ON
scripts/build.sh -DSLT_WERROR=ON $unity ${SLT_CMAKE_ARGS:-}

pgdir=$(mktemp -d /tmp/slt-pg.XXXXXX)
sanlogs=""
tsanlogs=""
cleanup() {
    scripts/pg-cluster.sh stop "$pgdir" >/dev/null 2>&1 || true
    [ -z "$sanlogs" ] || rm -rf "$sanlogs"
    [ -z "$tsanlogs" ] || rm -rf "$tsanlogs"
}
trap cleanup EXIT
eval "$(scripts/pg-cluster.sh start "$pgdir")"
export SLT_PG_HOST SLT_PG_PORT

(cd build && ctest --output-on-failure -j2 --timeout 600 "$@")

# The build anyone gets with a plain Release configuration, tests included.
cmake -B build-release -DCMAKE_BUILD_TYPE=Release -DSLT_WERROR=ON -DSLT_BENCH=OFF \
    ${SLT_CMAKE_ARGS:-} >/dev/null
cmake --build build-release -j"$(nproc)"
(cd build-release && ctest --output-on-failure -j2 --timeout 600 "$@")

# Everything built again with AddressSanitizer and UndefinedBehaviorSanitizer (and the
# standard library's own checks) and run against the same cluster. -O1 keeps the build and
# the run quick enough; -g1 gives the reports file and line numbers.
if [ "${SLT_SANITIZE_PASS:-1}" != "0" ]; then
    cmake -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -D_GLIBCXX_ASSERTIONS" \
        -DSLT_SANITIZE=ON -DSLT_WERROR=ON -DSLT_BENCH=OFF $unity ${SLT_CMAKE_ARGS:-} >/dev/null
    cmake --build build-asan -j"$(nproc)"
    # Every report, also of the runner and the reference server that the tests start, goes
    # to a file of its own; any report fails the pass.
    sanlogs=$(mktemp -d /tmp/slt-san.XXXXXX)
    status=0
    (cd build-asan &&
        ASAN_OPTIONS="log_path=$sanlogs/asan:detect_leaks=1" \
        UBSAN_OPTIONS="log_path=$sanlogs/ubsan:print_stacktrace=1" \
        ctest --output-on-failure -j2 --timeout 600 "$@") || status=$?
    if [ -n "$(ls -A "$sanlogs")" ]; then
        cat "$sanlogs"/* >&2
        echo "test.sh: sanitizer reports above" >&2
        [ "$status" -ne 0 ] || status=1
    fi
    [ "$status" -eq 0 ] || exit "$status"

    # The tests where threads meet: several workers, interrupted runs, the reporter and the
    # sinks behind it. Reports from inside the HTTP library, which
    # is not instrumented, are suppressed (tests/tsan.supp); any other report fails the pass.
    cmake -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
        -DSLT_TSAN=ON -DSLT_WERROR=ON -DSLT_BENCH=OFF $unity ${SLT_CMAKE_ARGS:-} >/dev/null
    cmake --build build-tsan -j"$(nproc)"
    tsanlogs=$(mktemp -d /tmp/slt-tsan.XXXXXX)
    # Left out here: the test of a second signal ending a runner stuck writing to a full pipe.
    # ThreadSanitizer runs signal handlers late, at its own points, and once in a few runs not
    # before the test gives up; the other passes run that test as it is.
    (cd build-tsan &&
        TSAN_OPTIONS="log_path=$tsanlogs/tsan suppressions=$PWD/../tests/tsan.supp" \
        ctest --output-on-failure -j2 --timeout 600 \
            -R 'Parallel|Interrupt|Reporter|Report\.|RewriteFiles|RerunFailed|Slowest|JUnit' \
            -E 'RefServerStop|Interrupt.SecondSignal' "$@") || status=$?
    if [ -n "$(ls -A "$tsanlogs")" ]; then
        cat "$tsanlogs"/* >&2
        echo "test.sh: ThreadSanitizer reports above" >&2
        [ "$status" -ne 0 ] || status=1
    fi
    [ "$status" -eq 0 ] || exit "$status"
fi

# A short run of every fuzz target on its seeds (SLT_FUZZ_SECONDS each; 0 skips it).
if [ "${SLT_FUZZ_SECONDS:-15}" != "0" ]; then
    fuzz/run.sh "${SLT_FUZZ_SECONDS:-15}"
fi

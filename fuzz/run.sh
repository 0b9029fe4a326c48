#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each one for a while on its seed corpus.
#
#   fuzz/run.sh [seconds per target]     (default 30)
#
# The seeds are copied to a scratch folder first, so what the fuzzer adds never lands in the
# tree. Any crash, leak, failed check or hang (a single input running longer than 10 s)
# fails the run; the input that caused it is kept under <build>/fuzz-artifacts.
# The build uses clang 22 and libc++ (fuzz/libcxx.cmake says why), which this script installs
# first, with warnings as errors. FUZZ_BUILD_DIR chooses the build folder (default
# build-fuzz); CXX the compiler (clang++-22).
set -euo pipefail

seconds=${1:-30}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=(fuzz_parse fuzz_decode fuzz_render)

"$root/scripts/install-deps.sh" --with-fuzz
# CMake forgets the options given here when it has to switch the compiler of a configured
# folder: a folder configured with another compiler starts afresh.
cxx=${CXX:-clang++-22}
if [[ -f $build/CMakeCache.txt ]]; then
    cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
    resolve() { realpath -e "$(command -v "$1")" 2>/dev/null || true; }
    if [[ $(resolve "$cached") != "$(resolve "$cxx")" ]]; then
        rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
    fi
fi
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DSLT_FUZZ=ON \
    -DSLT_WERROR=ON -DSLT_TESTS=OFF -DSLT_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

# Our code is compiled against libc++ only; libstdc++ is linked for libFuzzer's runtime alone
# (fuzz/CMakeLists.txt). An object of ours that refers to libstdc++'s own names was compiled
# against the wrong library.
objects=("$build/libsltcore.a")
for t in "${targets[@]}"; do
    objects+=("$build/fuzz/CMakeFiles/$t.dir/$t.cpp.o")
done
undefined=$(nm -C --undefined-only "${objects[@]}")
if grep -E '__cxx11|__gnu_cxx' <<<"$undefined"; then
    echo "fuzz/run.sh: objects above refer to libstdc++; the fuzz build must use libc++" >&2
    exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"

max_len() {
    case $1 in
        fuzz_parse) echo 8192 ;;
        fuzz_decode) echo 4096 ;;
        *) echo 1024 ;;
    esac
}

failed=()
for t in "${targets[@]}"; do
    corpus=$scratch/$t
    mkdir -p "$corpus"
    cp "$root/fuzz/corpus/$t/"* "$corpus/"
    args=(-max_total_time="$seconds" -timeout=10 -max_len="$(max_len "$t")" -rss_limit_mb=2560
          -entropic_scale_per_exec_time=1 -print_final_stats=1 -artifact_prefix="$artifacts/$t-")
    if [[ -f $root/fuzz/$t.dict ]]; then
        args+=(-dict="$root/fuzz/$t.dict")
    fi
    echo "== $t: ${seconds}s"
    if "$build/fuzz/$t" "${args[@]}" "$corpus" >"$scratch/$t.log" 2>&1; then
        grep -E '(DONE|^stat::average_exec_per_sec|^stat::peak_rss_mb)' "$scratch/$t.log" || true
    else
        status=$?
        tail -n 60 "$scratch/$t.log"
        echo "$t FAILED (exit status $status); inputs in $artifacts" >&2
        failed+=("$t")
    fi
done

if ((${#failed[@]} > 0)); then
    echo "failing targets: ${failed[*]}" >&2
    exit 1
fi
echo "all fuzz targets ran ${seconds}s without a finding"

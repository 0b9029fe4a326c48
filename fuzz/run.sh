#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each one for a while on its seed corpus.
#
#   fuzz/run.sh [seconds per target]     (default 30)
#
# The seeds are copied to a scratch folder first, so what the fuzzer adds never lands in the
# tree. Any crash, leak, failed check or hang (a single input running longer than 10 s)
# fails the run; the input that caused it is kept under <build>/fuzz-artifacts.
# FUZZ_BUILD_DIR chooses the build folder (default build-fuzz); CXX the compiler (clang++).
set -euo pipefail

seconds=${1:-30}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=(fuzz_parse fuzz_decode fuzz_render)

CXX=${CXX:-clang++} cmake -S "$root" -B "$build" -DSLT_FUZZ=ON -DSLT_TESTS=OFF -DSLT_BENCH=OFF \
    >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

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

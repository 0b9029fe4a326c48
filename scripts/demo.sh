#!/usr/bin/env bash
# Builds everything, starts the reference query server on a free port, runs the runner over
# the project's demo scripts against it, and stops the server. Extra arguments go to the
# runner; with "-j N" (or -j=N) N servers are started, one for each worker.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh

workers=1
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    case ${args[i]} in
    -j | --j) workers=${args[i + 1]:-1} ;;
    -j=* | --j=*) workers=${args[i]#*=} ;;
    esac
done
[[ $workers =~ ^[1-9][0-9]*$ ]] || workers=1

tmp=$(mktemp -d)
servers=()
stop_servers() {
    local pid
    for pid in "${servers[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${servers[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap stop_servers EXIT

urls=()
for ((k = 1; k <= workers; k++)); do
    build/tools/refserver/slt-refserver --port 0 >"$tmp/server$k" &
    servers+=($!)
    for _ in $(seq 100); do
        grep -q '^listening on ' "$tmp/server$k" && break
        sleep 0.05
    done
    urls+=("http://$(sed -n 's/^listening on //p' "$tmp/server$k")")
done
url=$(IFS=,; echo "${urls[*]}")
echo "reference server at $url"

status=0
build/sqllogictest -url "$url" -dir testdata/sqllogictest "$@" || status=$?
exit "$status"

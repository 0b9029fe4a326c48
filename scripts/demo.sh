#!/usr/bin/env bash
# Builds everything, starts the reference query server on a free port, runs the runner over
# the project's demo scripts against it, and stops the server. Extra arguments go to the runner.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh

out=$(mktemp)
build/tools/refserver/slt-refserver --port 0 >"$out" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 100); do
    grep -q '^listening on ' "$out" && break
    sleep 0.05
done
url="http://$(sed -n 's/^listening on //p' "$out")"
echo "reference server at $url"

status=0
build/sqllogictest -url "$url" -dir testdata/sqllogictest "$@" || status=$?
exit "$status"

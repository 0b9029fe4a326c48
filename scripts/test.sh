#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, tests of the built program against the
# reference server and fake servers, and tests against a throw-away PostgreSQL cluster that
# this script starts and stops. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --with-postgres
scripts/build.sh ${SLT_CMAKE_ARGS:-}

pgdir=$(mktemp -d /tmp/slt-pg.XXXXXX)
trap 'scripts/pg-cluster.sh stop "$pgdir" >/dev/null 2>&1 || true' EXIT
eval "$(scripts/pg-cluster.sh start "$pgdir")"
export SLT_PG_HOST SLT_PG_PORT

cd build
ctest --output-on-failure -j2 --timeout 600 "$@"

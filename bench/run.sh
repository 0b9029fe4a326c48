#!/usr/bin/env bash
# Measures the runner against baselines and prints one table of ratios (see bench/README.md).
#
#   bench/run.sh [--reps N] [--rows LIST] [--profile] [--keep]
#
#   --reps N     repetitions of every paired measurement (default 5); medians are reported
#   --rows LIST  comma-separated rows to run: 1 HTTP overhead (1 and 1b), 2 PostgreSQL
#                overhead (2 and 2b), 3 script reading, 4 public corpus, 5 the corpus with two workers
#                (default 1,2,3,4,5)
#   --profile    afterwards, record one perf profile of the runner for rows 1-3 and print
#                its top symbols
#   --keep       keep the temporary folder (generated scripts, logs, profiles)
#
# Row 1 also measures the runner against wrk (1c) and, when SLT_BENCH_BEFORE names an older
# build of the runner, the CPU time per record of both binaries side by side (1d); row 5 then
# also runs the corpus with -j 2 through both binaries (5b).
#
# Builds into build-bench/ (or $SLT_BENCH_BUILD), starts and stops every server it uses,
# writes its inputs to a temporary folder and removes it at the end.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd -P)
BUILD=${SLT_BENCH_BUILD:-$ROOT/build-bench}
CORPUS=${SLT_BENCH_CORPUS:-$ROOT/../shared/corpus}

REPS=5
ROWS=1,2,3,4,5
PROFILE=0
KEEP=0

HTTP_RECORDS=50000
PG_RECORDS=20000
SKIP_MB=200

usage() {
    sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case $1 in
    --reps)
        [ $# -ge 2 ] || usage
        REPS=$2
        shift 2
        ;;
    --rows)
        [ $# -ge 2 ] || usage
        ROWS=$2
        shift 2
        ;;
    --profile)
        PROFILE=1
        shift
        ;;
    --keep)
        KEEP=1
        shift
        ;;
    -h | --help) usage ;;
    *) usage ;;
    esac
done
[[ $REPS =~ ^[1-9][0-9]*$ ]] || usage

want_row() {
    [[ ",$ROWS," == *",$1,"* ]]
}

log() {
    printf 'bench: %s\n' "$*" >&2
}

die() {
    printf 'bench: %s\n' "$*" >&2
    exit 1
}

# What the rows need, from Debian's packages, like the README's other commands.
"$ROOT/scripts/install-deps.sh" --with-bench >&2
for tool in cmake python3; do
    command -v "$tool" >/dev/null || die "$tool is needed"
done
if want_row 1; then
    command -v wrk >/dev/null || die "wrk is needed for row 1"
    [ -x /usr/bin/time ] || die "/usr/bin/time is needed for row 1"
fi
if want_row 3; then
    command -v hyperfine >/dev/null || die "hyperfine is needed for row 3"
    [ -x /usr/bin/time ] || die "/usr/bin/time is needed for row 3"
fi
if [ "$PROFILE" = 1 ]; then
    command -v perf >/dev/null || die "perf is needed for --profile"
fi

# --- temporary folder, servers, clean-up ---------------------------------------------------

TMP=$(mktemp -d "${TMPDIR:-/tmp}/slt-bench.XXXXXX")
# The PostgreSQL cluster lives below it and runs as another user when we are root.
chmod 755 "$TMP"
SERVER_PIDS=()
PG_DIR=""

cleanup() {
    local pid
    for pid in "${SERVER_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${SERVER_PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "$PG_DIR" ]; then
        "$ROOT/scripts/pg-cluster.sh" stop "$PG_DIR" >/dev/null 2>&1 || true
    fi
    if [ "$KEEP" = 1 ]; then
        log "kept $TMP"
    else
        rm -rf "$TMP"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- build ---------------------------------------------------------------------------------

log "building into $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSLT_TESTS=OFF -DSLT_BENCH=OFF \
    >"$TMP/cmake.log" 2>&1 || {
    cat "$TMP/cmake.log" >&2
    die "cmake configure failed"
}
cmake --build "$BUILD" -j"$(nproc)" --target sqllogictest slt-refserver slt-nullserver \
    slt-curl-loop >"$TMP/build.log" 2>&1 || {
    cat "$TMP/build.log" >&2
    die "build failed"
}

RUNNER=$BUILD/sqllogictest
REFSERVER=$BUILD/tools/refserver/slt-refserver
NULLSERVER=$BUILD/tools/nullserver/slt-nullserver
CURL_LOOP=$BUILD/tools/nullserver/slt-curl-loop

# Starts a server that prints "listening on 127.0.0.1:<port>"; sets SERVER_PID and SERVER_PORT.
start_server() {
    local name=$1
    shift
    "$@" >"$TMP/$name.out" 2>"$TMP/$name.err" &
    SERVER_PID=$!
    SERVER_PIDS+=("$SERVER_PID")
    local _
    for _ in $(seq 200); do
        if grep -q '^listening on ' "$TMP/$name.out" 2>/dev/null; then
            SERVER_PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$TMP/$name.out")
            return 0
        fi
        kill -0 "$SERVER_PID" 2>/dev/null || break
        sleep 0.02
    done
    cat "$TMP/$name.err" >&2
    die "$name did not start"
}

# Stops the server with the given pid and waits for it.
stop_server() {
    local pid=$1 p
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    local rest=()
    for p in "${SERVER_PIDS[@]}"; do
        [ "$p" = "$pid" ] || rest+=("$p")
    done
    SERVER_PIDS=("${rest[@]}")
}

# --- numbers -------------------------------------------------------------------------------

now() {
    echo "$EPOCHREALTIME"
}

# Seconds between two $EPOCHREALTIME stamps.
elapsed() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f\n", b - a }'
}

# Median of the numbers on standard input, one a line.
median() {
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "nan"; exit }
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

calc() {
    awk "BEGIN { printf \"$1\n\", $2 }"
}

# CPU seconds (user + system) a running process has used so far.
proc_cpu() {
    awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f\n", ($14 + $15) / hz }' "/proc/$1/stat"
}

# Summary numbers of a runner's standard output: "<passed> <run> <skipped>".
summary_counts() {
    tr '\r' '\n' <"$1" | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' | awk '
        /^passed:/ { split($2, a, "/"); p = a[1]; n = a[2] }
        /^skipped:/ { s = $2 }
        END { printf "%d %d %d\n", p, n, s }'
}

ROW_LINES=()
NOTES=()

# Adds a row: name, runner figure, baseline figure, ratio, target, result.
add_row() {
    ROW_LINES+=("$(printf '%s\t%s\t%s\t%s\t%s\t%s' "$@")")
}

# The row of a timed_pairs series: the median rates of both sides and the median of the
# per-pair ratios, against the target "ratio at least $5" (a fraction).
#   add_pairs_row NAME LABEL RUNNER_UNIT BASELINE_UNIT MIN
add_pairs_row() {
    local r b q
    r=$(median <"$TMP/$1.runner")
    b=$(median <"$TMP/$1.base")
    q=$(median <"$TMP/$1.ratio")
    add_row "$2" "$(calc "%.0f $3" "$r")" "$(calc "%.0f $4" "$b")" "$(calc "%.1f%%" "$q * 100")" \
        ">= $(calc "%.0f%%" "$5 * 100")" "$(verdict "$q" ge "$5")"
}

note() {
    NOTES+=("$*")
}

# PASS when the number $1 compares with $3 by $2 (ge or le).
verdict() {
    awk -v v="$1" -v op="$2" -v t="$3" 'BEGIN {
        ok = (op == "ge") ? (v >= t) : (v <= t)
        print ok ? "PASS" : "MISS" }'
}

# Runs the shell functions runner_$1 and base_$1 $REPS times each, one right after the
# other (who goes first alternates, so that a drift of the machine hits both alike), and
# times each whole process: $2 / wall seconds goes to $TMP/$1.runner and $TMP/$1.base, the
# ratio of each pair to $TMP/$1.ratio.
timed_pairs() {
    local name=$1 count=$2 rep who t0 t1 rs bs
    : >"$TMP/$name.runner" && : >"$TMP/$name.base" && : >"$TMP/$name.ratio"
    for rep in $(seq "$REPS"); do
        for who in $([ $((rep % 2)) = 1 ] && echo "runner base" || echo "base runner"); do
            t0=$(now)
            "${who}_$name"
            t1=$(now)
            calc "%.1f" "$count / $(elapsed "$t0" "$t1")" >>"$TMP/$name.$who"
        done
        rs=$(tail -1 "$TMP/$name.runner")
        bs=$(tail -1 "$TMP/$name.base")
        calc "%.4f" "$rs / $bs" >>"$TMP/$name.ratio"
        log "  pair $rep: runner $rs/s, baseline $bs/s"
    done
}

# --- row 1: HTTP overhead ------------------------------------------------------------------

runner_http() {
    "$RUNNER" -url "$HTTP_URL" -file "$TMP/http.test" -log '' >/dev/null ||
        die "row 1: the runner failed (status $?)"
}

base_http() {
    "$CURL_LOOP" "$HTTP_URL" "$HTTP_RECORDS" >"$TMP/http.loop.out" ||
        die "row 1: the curl loop failed"
}

# Row 1b: as a CI job runs it, without the live line and with standard output to a pipe.
runner_http_plain() {
    "$RUNNER" -url "$HTTP_URL" -file "$TMP/http.test" -log '' -progress=false | cat >/dev/null ||
        die "row 1b: the runner failed (status $?)"
}

base_http_plain() {
    base_http
}

# Row 1c: records/s of the runner (as in 1b) against wrk's requests/s over one connection,
# the same body to the same server; also the runner's CPU time per record.
runner_wrk() {
    local bin=${1:-$RUNNER}
    /usr/bin/time -f '%e %U %S' -o "$TMP/wrk.time" "$bin" -url "$HTTP_URL" \
        -file "$TMP/select1.test" -log '' -progress=false | cat >/dev/null ||
        die "row 1c: the runner failed (status $?)"
}

wrk_rate() {
    wrk -t1 -c1 -d4s -s "$TMP/select1.lua" "$HTTP_URL" >"$TMP/wrk.out" 2>&1 ||
        die "row 1c: wrk failed"
    sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p' "$TMP/wrk.out"
}

# Appends "<records/s> <CPU microseconds per record>" of the last runner_wrk to the file $1.
note_runner_time() {
    awk -v n="$HTTP_RECORDS" '{ printf "%.1f %.2f\n", n / $1, ($2 + $3) * 1e6 / n }' \
        "$TMP/wrk.time" >>"$1"
}

row_wrk() {
    log "row 1c: $HTTP_RECORDS SELECT 1 records against wrk -t1 -c1 -d4s, $REPS pairs"
    local rep rr wr
    : >"$TMP/wrk.runner" && : >"$TMP/wrk.base" && : >"$TMP/wrk.ratio"
    for rep in $(seq "$REPS"); do
        if [ $((rep % 2)) = 1 ]; then
            runner_wrk
            wr=$(wrk_rate)
        else
            wr=$(wrk_rate)
            runner_wrk
        fi
        note_runner_time "$TMP/wrk.runner"
        echo "$wr" >>"$TMP/wrk.base"
        rr=$(tail -1 "$TMP/wrk.runner" | awk '{ print $1 }')
        calc "%.4f" "$rr / $wr" >>"$TMP/wrk.ratio"
        log "  pair $rep: runner $rr rec/s ($(tail -1 "$TMP/wrk.runner" | awk '{ print $2 }')" \
            "us CPU/record), wrk $wr req/s"
    done
    local r l q c
    r=$(awk '{ print $1 }' "$TMP/wrk.runner" | median)
    c=$(awk '{ print $2 }' "$TMP/wrk.runner" | median)
    l=$(median <"$TMP/wrk.base")
    q=$(median <"$TMP/wrk.ratio")
    add_row "1c HTTP vs wrk, SELECT 1" "$(calc "%.0f rec/s" "$r")" "$(calc "%.0f req/s (wrk)" "$l")" \
        "$(calc "%.1f%%" "$q * 100")" ">= 90%" "$(verdict "$q" ge 0.9)"
    note "row 1c: the runner as in 1b over $HTTP_RECORDS 'SELECT 1' records; wrk -t1 -c1 -d4s" \
        "POSTs the same body {\"sql\":\"SELECT 1\"} to /query; the runner used $c us of CPU" \
        "(user + system) per record (median)"
    [ -n "${SLT_BENCH_BEFORE:-}" ] || return 0
    log "row 1d: CPU per record, $SLT_BENCH_BEFORE against this build, $REPS pairs"
    : >"$TMP/cpu.before" && : >"$TMP/cpu.after" && : >"$TMP/cpu.ratio"
    for rep in $(seq "$REPS"); do
        if [ $((rep % 2)) = 1 ]; then
            runner_wrk "$RUNNER" && note_runner_time "$TMP/cpu.after"
            runner_wrk "$SLT_BENCH_BEFORE" && note_runner_time "$TMP/cpu.before"
        else
            runner_wrk "$SLT_BENCH_BEFORE" && note_runner_time "$TMP/cpu.before"
            runner_wrk "$RUNNER" && note_runner_time "$TMP/cpu.after"
        fi
        paste "$TMP/cpu.after" "$TMP/cpu.before" | tail -1 |
            awk '{ printf "%.4f\n", $2 / $4 }' >>"$TMP/cpu.ratio"
        log "  pair $rep: after $(tail -1 "$TMP/cpu.after" | awk '{ print $2 }') us," \
            "before $(tail -1 "$TMP/cpu.before" | awk '{ print $2 }') us CPU per record"
    done
    local a b
    a=$(awk '{ print $2 }' "$TMP/cpu.after" | median)
    b=$(awk '{ print $2 }' "$TMP/cpu.before" | median)
    q=$(median <"$TMP/cpu.ratio")
    add_row "1d HTTP CPU per record" "$(calc "%.1f us" "$a")" "$(calc "%.1f us (before)" "$b")" \
        "$(calc "%.2fx" "$q")" "<= 0.5x" "$(verdict "$q" le 0.5)"
    note "row 1d: user + system CPU time of the runner (/usr/bin/time) over the records of 1c," \
        "this build against $SLT_BENCH_BEFORE, run alternately"
}

row_http() {
    log "row 1: $HTTP_RECORDS query records against the null server, $REPS pairs"
    python3 "$ROOT/bench/gen_scripts.py" queries "$TMP/http.test" "$HTTP_RECORDS"
    start_server nullserver "$NULLSERVER" --port 0
    local pid=$SERVER_PID
    HTTP_URL="http://127.0.0.1:$SERVER_PORT"
    timed_pairs http "$HTTP_RECORDS"
    log "row 1b: the same with -progress=false and standard output to a pipe, $REPS pairs"
    timed_pairs http_plain "$HTTP_RECORDS"
    stop_server "$pid"
    local conns
    conns=$(sed -n 's/.*connections \([0-9]*\) requests \([0-9]*\)/\1 connections, \2 requests/p' \
        "$TMP/nullserver.err")
    # Rows 1c and 1d on a server of their own (wrk opens a connection of its own to probe).
    python3 "$ROOT/bench/gen_scripts.py" select-one "$TMP/select1.test" "$HTTP_RECORDS" \
        "$TMP/select1.lua"
    start_server nullserver "$NULLSERVER" --port 0
    pid=$SERVER_PID
    HTTP_URL="http://127.0.0.1:$SERVER_PORT"
    row_wrk
    stop_server "$pid"
    add_pairs_row http "1 HTTP overhead" "rec/s" "req/s (curl loop)" 0.85
    add_pairs_row http_plain "1b HTTP, -progress=false, pipe" "rec/s" "req/s (curl loop)" 0.85
    note "row 1: the null server saw $conns (expected $((4 * REPS)) connections:" \
        "one per process, so every process kept its connection alive)"
}

# --- row 2: PostgreSQL overhead ------------------------------------------------------------

find_pgbench() {
    local d
    if command -v pgbench >/dev/null; then
        command -v pgbench
        return 0
    fi
    for d in /usr/lib/postgresql/*/bin; do
        [ -x "$d/pgbench" ] && echo "$d/pgbench" && return 0
    done
    return 1
}

runner_pg() {
    "$RUNNER" -pg -pg-host 127.0.0.1 -pg-port "$PG_PORT" -pg-db ordwyn \
        -file "$TMP/pg.test" -log '' >/dev/null ||
        die "row 2: the runner failed (status $?)"
}

# Row 2b: SELECT 1, no live line, standard output to a pipe, as a CI job runs it.
runner_pg1() {
    "$RUNNER" -pg -pg-host 127.0.0.1 -pg-port "$PG_PORT" -pg-db ordwyn \
        -file "$TMP/pg1.test" -log '' -progress=false | cat >/dev/null ||
        die "row 2b: the runner failed (status $?)"
}

base_pg1() {
    "$PGBENCH" -n -M simple -c 1 -t "$PG_RECORDS" -f "$TMP/pg1.pgbench" \
        -h 127.0.0.1 -p "$PG_PORT" ordwyn >"$TMP/pgbench1.out" 2>&1 || {
        cat "$TMP/pgbench1.out" >&2
        die "row 2b: pgbench failed"
    }
}

# Timed like the runner: the whole process, start-up and connection included. pgbench's own
# figure (without its connection time) is kept too, in $TMP/pg.tps.
base_pg() {
    "$PGBENCH" -n -M simple -c 1 -t "$PG_RECORDS" -f "$TMP/pg.pgbench" \
        -h 127.0.0.1 -p "$PG_PORT" ordwyn >"$TMP/pgbench.out" 2>&1 || {
        cat "$TMP/pgbench.out" >&2
        die "row 2: pgbench failed"
    }
    sed -n 's/^tps = \([0-9.]*\) (without initial connection time)/\1/p' \
        "$TMP/pgbench.out" >>"$TMP/pg.tps"
}

row_pg() {
    if ! PGBENCH=$(find_pgbench); then
        add_row "2 PostgreSQL overhead" "-" "-" "-" ">= 85%" "SKIP"
        note "row 2 skipped: pgbench not found"
        return 0
    fi
    log "row 2: starting a throw-away PostgreSQL cluster"
    PG_DIR=$TMP/pg
    if ! "$ROOT/scripts/pg-cluster.sh" start "$PG_DIR" >"$TMP/pg-start.out" 2>&1; then
        add_row "2 PostgreSQL overhead" "-" "-" "-" ">= 85%" "SKIP"
        note "row 2 skipped: PostgreSQL could not be started ($(tail -1 "$TMP/pg-start.out"))"
        return 0
    fi
    PG_PORT=$(sed -n 's/^export SLT_PG_PORT=//p' "$PG_DIR/env")
    log "row 2: $PG_RECORDS SELECT records, $REPS pairs with pgbench"
    python3 "$ROOT/bench/gen_scripts.py" pg-queries "$TMP/pg.test" "$PG_RECORDS" "$TMP/pg.pgbench"
    : >"$TMP/pg.tps"
    timed_pairs pg "$PG_RECORDS"
    log "row 2b: $PG_RECORDS SELECT 1 records, -progress=false to a pipe, $REPS pairs with pgbench"
    python3 "$ROOT/bench/gen_scripts.py" select-one "$TMP/pg1.test" "$PG_RECORDS" /dev/null
    printf 'SELECT 1;\n' >"$TMP/pg1.pgbench"
    timed_pairs pg1 "$PG_RECORDS"
    "$ROOT/scripts/pg-cluster.sh" stop "$PG_DIR" >/dev/null 2>&1 || true
    PG_DIR=""
    local r tps
    r=$(median <"$TMP/pg.runner")
    tps=$(median <"$TMP/pg.tps")
    add_pairs_row pg "2 PostgreSQL overhead" "stmt/s" "tx/s (pgbench)" 0.85
    note "row 2: both rates = $PG_RECORDS / the process's wall time (start-up and connection" \
        "included); -M simple, one client, 'SELECT :n' with n random per transaction; pgbench's" \
        "own figure without its connection time: $(calc "%.0f" "$tps") tps (runner at" \
        "$(calc "%.1f%%" "$r / $tps * 100") of it)"
    add_pairs_row pg1 "2b PostgreSQL, SELECT 1, pipe" "stmt/s" "tx/s (pgbench)" 0.95
    note "row 2b: as row 2, but every record is 'SELECT 1' (pgbench: 'SELECT 1;') and the" \
        "runner runs with -progress=false, its standard output to a pipe"
}

# --- row 3: script reading -----------------------------------------------------------------

row_read() {
    log "row 3: generating a ${SKIP_MB} MiB script of skipped records"
    local f=$TMP/skip.test
    python3 "$ROOT/bench/gen_scripts.py" skipped "$f" "$SKIP_MB"
    local size
    size=$(stat -c %s "$f")
    cat "$f" >/dev/null # into the page cache: both sides read it from memory
    local qf qr
    qf=$(printf "'%s'" "$f")
    qr=$(printf "'%s'" "$RUNNER")
    local runner_cmd="$qr -url http://127.0.0.1:9 -file $qf -log ''"
    log "row 3: $REPS rounds of hyperfine (wc -l and the runner, 5 runs each) and peak RSS"
    local rep rs ws
    : >"$TMP/read.runner" && : >"$TMP/read.wc" && : >"$TMP/read.ratio" && : >"$TMP/read.rss"
    for rep in $(seq "$REPS"); do
        hyperfine -N -w 2 -r 5 --export-json "$TMP/read.$rep.json" "wc -l $qf" "$runner_cmd" \
            >/dev/null 2>"$TMP/hyperfine.err" || {
            cat "$TMP/hyperfine.err" >&2
            die "row 3: hyperfine failed"
        }
        python3 - "$TMP/read.$rep.json" >"$TMP/read.pair" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(r[1]["median"], r[0]["median"])
EOF
        read -r rs ws <"$TMP/read.pair"
        echo "$rs" >>"$TMP/read.runner"
        echo "$ws" >>"$TMP/read.wc"
        calc "%.4f" "$rs / $ws" >>"$TMP/read.ratio"
        /usr/bin/time -f %M -o "$TMP/read.rss.one" "$RUNNER" -url http://127.0.0.1:9 -file "$f" \
            -log '' >"$TMP/read.out" || die "row 3: the runner failed"
        cat "$TMP/read.rss.one" >>"$TMP/read.rss"
        log "  round $rep: runner $(calc "%.3f" "$rs") s, wc -l $(calc "%.3f" "$ws") s," \
            "peak RSS $(cat "$TMP/read.rss.one") KiB"
    done
    local r w q rss counts
    r=$(median <"$TMP/read.runner")
    w=$(median <"$TMP/read.wc")
    q=$(median <"$TMP/read.ratio")
    rss=$(sort -n "$TMP/read.rss" | tail -1)
    counts=$(summary_counts "$TMP/read.out")
    add_row "3a Script reading: wall" "$(calc "%.3f s" "$r")" "$(calc "%.3f s (wc -l)" "$w")" \
        "$(calc "%.2fx" "$q")" "<= 10x" "$(verdict "$q" le 10)"
    local rssq
    rssq=$(calc "%.4f" "$rss * 1024 / $size")
    add_row "3b Script reading: peak RSS" "$(calc "%.1f MiB" "$rss / 1024")" \
        "$(calc "%.1f MiB (file)" "$size / 1048576")" "$(calc "%.3fx" "$rssq")" "<= 1.5x" \
        "$(verdict "$rssq" le 1.5)"
    note "row 3: $(calc "%.0f" "$size / 1048576") MiB, $(wc -l <"$f") lines," \
        "$(echo "$counts" | awk '{print $3}') records, all skipped; peak RSS is the largest of" \
        "$REPS runs; wall times are hyperfine medians, the ratio the median of $REPS rounds"
    rm -f "$f"
}

# --- row 4: public corpus ------------------------------------------------------------------

row_corpus() {
    if [ ! -d "$CORPUS" ]; then
        add_row "4 Public corpus" "-" "-" "-" "-" "SKIP"
        note "row 4 skipped: no corpus at $CORPUS"
        return 0
    fi
    local files=()
    mapfile -t files < <(find "$CORPUS" -name '*.test' -type f | LC_ALL=C sort)
    log "row 4: ${#files[@]} corpus scripts, each against a fresh reference server"
    local f t0 t1 pid wall=0 rcpu=0 scpu=0 passed=0 run=0 skipped=0 fails=0 w s c p n k
    for f in "${files[@]}"; do
        start_server refserver "$REFSERVER" --port 0
        pid=$SERVER_PID
        t0=$(now)
        /usr/bin/time -f '%U %S' -o "$TMP/corpus.time" "$RUNNER" -url "http://127.0.0.1:$SERVER_PORT" \
            -file "$f" -log "$TMP/corpus.log" >"$TMP/corpus.out" || true
        t1=$(now)
        s=$(proc_cpu "$pid")
        stop_server "$pid"
        w=$(elapsed "$t0" "$t1")
        wall=$(calc "%.6f" "$wall + $w")
        rcpu=$(calc "%.2f" "$rcpu + $(awk '{print $1 + $2}' "$TMP/corpus.time")")
        scpu=$(calc "%.2f" "$scpu + $s")
        read -r p n k < <(summary_counts "$TMP/corpus.out")
        passed=$((passed + p))
        run=$((run + n))
        skipped=$((skipped + k))
        c=$(grep -c '^FAIL' "$TMP/corpus.log" || true)
        fails=$((fails + c))
    done
    local share idle
    share=$(calc "%.4f" "$rcpu / ($rcpu + $scpu)")
    idle=$(calc "%.1f" "$wall - $rcpu - $scpu")
    add_row "4 Public corpus (refserver)" \
        "$(calc "%.1f s, %.0f rec/s" "$wall, $run / $wall")" \
        "$(calc "runner CPU %.1f s, server CPU %.1f s" "$rcpu, $scpu")" \
        "$(calc "runner %.0f%% of CPU" "$share * 100")" "-" "info"
    note "row 4: ${#files[@]} scripts, $run records run ($passed passed, $((run - passed)) failed)," \
        "$skipped skipped; each script against a fresh in-memory reference server; wall is the" \
        "sum of the runner's wall times; CPU is user+system of each process (the runner from" \
        "/usr/bin/time, the server from /proc/<pid>/stat just before it is stopped);" \
        "neither process on a CPU for about $idle s of the wall time"
}

# --- profiles ------------------------------------------------------------------------------

# Records the command (a runner) into $TMP/<id>.perf.data and prints its top symbols.
profile_runner() {
    local name=$1 title=$2
    shift 2
    perf record -q -F 999 -o "$TMP/$name.perf.data" -- "$@" >/dev/null 2>"$TMP/$name.perf.err" ||
        true
    echo
    echo "== profile of the runner, $title: top symbols by self time =="
    # head ends the pipe early: its status is of no interest.
    perf report -i "$TMP/$name.perf.data" --comm sqllogictest --no-children --sort dso,sym \
        --stdio 2>/dev/null | grep -E '^ +[0-9]' | head -15 || true
}

run_profiles() {
    log "recording profiles"
    if want_row 1; then
        python3 "$ROOT/bench/gen_scripts.py" queries "$TMP/http.test" "$HTTP_RECORDS"
        start_server nullserver "$NULLSERVER" --port 0
        profile_runner http "row 1, HTTP against the null server" "$RUNNER" \
            -url "http://127.0.0.1:$SERVER_PORT" -file "$TMP/http.test" -log ''
        stop_server "$SERVER_PID"
    fi
    if want_row 2 && find_pgbench >/dev/null; then
        python3 "$ROOT/bench/gen_scripts.py" pg-queries "$TMP/pg.test" "$PG_RECORDS" \
            "$TMP/pg.pgbench"
        PG_DIR=$TMP/pg
        if "$ROOT/scripts/pg-cluster.sh" start "$PG_DIR" >"$TMP/pg-start.out" 2>&1; then
            profile_runner pg "row 2, PostgreSQL" "$RUNNER" -pg -pg-host 127.0.0.1 \
                -pg-port "$(sed -n 's/^export SLT_PG_PORT=//p' "$PG_DIR/env")" \
                -file "$TMP/pg.test" -log ''
        fi
        "$ROOT/scripts/pg-cluster.sh" stop "$PG_DIR" >/dev/null 2>&1 || true
        PG_DIR=""
    fi
    if want_row 3; then
        python3 "$ROOT/bench/gen_scripts.py" skipped "$TMP/skip.test" "$SKIP_MB"
        profile_runner read "row 3, reading skipped records" "$RUNNER" -url http://127.0.0.1:9 \
            -file "$TMP/skip.test" -log ''
        rm -f "$TMP/skip.test"
    fi
    if want_row 4 && [ -d "$CORPUS" ]; then
        # One script of the corpus, a few seconds' worth (scripts need a fresh server each).
        start_server refserver "$REFSERVER" --port 0
        profile_runner corpus "row 4, select4.test against the reference server" "$RUNNER" \
            -url "http://127.0.0.1:$SERVER_PORT" -file "$CORPUS/select4.test" \
            -log "$TMP/select4.log"
        stop_server "$SERVER_PID"
    fi
}

# --- row 5: the corpus with two workers -----------------------------------------------------

# The whole corpus in one run of the runner ($2, or the built one) against fresh reference
# servers, one per worker; prints the wall seconds and leaves the runner's CPU seconds (user +
# system) in $TMP/parallel.cpu.
corpus_run() {
    local workers=$1 bin=${2:-$RUNNER} urls=() k t0 t1
    local pids=()
    for k in $(seq "$workers"); do
        start_server "refserver$k" "$REFSERVER" --port 0
        pids+=("$SERVER_PID")
        urls+=("http://127.0.0.1:$SERVER_PORT")
    done
    t0=$(now)
    /usr/bin/time -f '%U %S' -o "$TMP/parallel.time" "$bin" -j "$workers" \
        -url "$(IFS=,; echo "${urls[*]}")" -dir "$CORPUS" -progress=false \
        -log "$TMP/parallel.log" >"$TMP/parallel.$workers.out" ||
        die "row 5: the runner failed with -j $workers (see $TMP/parallel.log)"
    t1=$(now)
    awk '{ printf "%.2f\n", $1 + $2 }' "$TMP/parallel.time" >"$TMP/parallel.cpu"
    for k in "${pids[@]}"; do
        stop_server "$k"
    done
    elapsed "$t0" "$t1"
}

row_parallel() {
    if [ ! -d "$CORPUS" ]; then
        add_row "5 Corpus, -j 2 vs -j 1" "-" "-" "-" "-" "SKIP"
        note "row 5 skipped: no corpus at $CORPUS"
        return 0
    fi
    log "row 5: the corpus with -j 2 (two servers) and -j 1 (one server), $REPS pairs"
    local rep one two
    : >"$TMP/par.one" && : >"$TMP/par.two" && : >"$TMP/par.ratio"
    for rep in $(seq "$REPS"); do
        if [ $((rep % 2)) = 1 ]; then
            two=$(corpus_run 2)
            one=$(corpus_run 1)
        else
            one=$(corpus_run 1)
            two=$(corpus_run 2)
        fi
        echo "$one" >>"$TMP/par.one"
        echo "$two" >>"$TMP/par.two"
        calc "%.4f" "$two / $one" >>"$TMP/par.ratio"
        log "  pair $rep: -j 2 $(calc "%.1f" "$two") s, -j 1 $(calc "%.1f" "$one") s"
    done
    local o t q
    o=$(median <"$TMP/par.one")
    t=$(median <"$TMP/par.two")
    q=$(median <"$TMP/par.ratio")
    add_row "5 Corpus, -j 2 vs -j 1" "$(calc "%.1f s (-j 2)" "$t")" "$(calc "%.1f s (-j 1)" "$o")" \
        "$(calc "%.2fx" "$q")" "<= 0.6x" "$(verdict "$q" le 0.6)"
    note "row 5: every script of $CORPUS in one run, one fresh in-memory reference server per" \
        "worker; the counts of both runs: $(summary_counts "$TMP/parallel.2.out") and" \
        "$(summary_counts "$TMP/parallel.1.out") (passed, run, skipped)"
    [ -z "${SLT_BENCH_BEFORE:-}" ] || row_parallel_before
}

# Row 5b (information): the corpus with -j 2 through this build and through $SLT_BENCH_BEFORE,
# who goes first alternating: wall time and the runner's CPU time of each.
row_parallel_before() {
    log "row 5b: the corpus with -j 2, $SLT_BENCH_BEFORE against this build, $REPS pairs"
    local rep w
    : >"$TMP/pb.after" && : >"$TMP/pb.before"
    for rep in $(seq "$REPS"); do
        for w in $([ $((rep % 2)) = 1 ] && echo "after before" || echo "before after"); do
            if [ "$w" = after ]; then
                echo "$(corpus_run 2) $(cat "$TMP/parallel.cpu")" >>"$TMP/pb.after"
            else
                echo "$(corpus_run 2 "$SLT_BENCH_BEFORE") $(cat "$TMP/parallel.cpu")" \
                    >>"$TMP/pb.before"
            fi
        done
        log "  pair $rep: after $(tail -1 "$TMP/pb.after"), before $(tail -1 "$TMP/pb.before")" \
            "(wall s, runner CPU s)"
    done
    local aw ac bw bc
    aw=$(awk '{ print $1 }' "$TMP/pb.after" | median)
    ac=$(awk '{ print $2 }' "$TMP/pb.after" | median)
    bw=$(awk '{ print $1 }' "$TMP/pb.before" | median)
    bc=$(awk '{ print $2 }' "$TMP/pb.before" | median)
    add_row "5b Corpus -j 2, before/after" "$(calc "%.1f s, CPU %.1f s" "$aw, $ac")" \
        "$(calc "%.1f s, CPU %.1f s (before)" "$bw, $bc")" "$(calc "%.2fx CPU" "$ac / $bc")" "-" \
        "info"
    note "row 5b: the corpus as in row 5 with -j 2 through this build and $SLT_BENCH_BEFORE;" \
        "wall time and the runner's user + system CPU time (/usr/bin/time), medians"
}

# --- main ----------------------------------------------------------------------------------

START=$(now)
want_row 1 && row_http
want_row 2 && row_pg
want_row 3 && row_read
want_row 4 && row_corpus
want_row 5 && row_parallel

echo
{
    printf 'row\trunner\tbaseline\tratio\ttarget\tresult\n'
    printf '%s\n' "${ROW_LINES[@]}"
} | column -t -s $'\t'
echo
for n in "${NOTES[@]}"; do
    echo "- $n" | fold -s -w 98 | sed -e 's/ *$//' -e '2,$s/^/  /'
done
echo "- $(nproc) CPUs, $REPS repetitions, $(calc "%.0f" "$(elapsed "$START" "$(now)")") s in all"

if [ "$PROFILE" = 1 ]; then
    run_profiles
fi

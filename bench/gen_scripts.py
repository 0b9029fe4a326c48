#!/usr/bin/env python3
"""Writes the generated scripts that bench/run.sh measures the runner with.

  gen_scripts.py queries FILE COUNT
      COUNT query records "query I nosort / SELECT <n> / ---- / 1", n = 1..COUNT
      (the null server answers every query with one row holding 1).

  gen_scripts.py select-one FILE COUNT WRK_LUA
      COUNT records "query I nosort / SELECT 1 / ---- / 1", and a wrk script that POSTs the
      same body, {"sql":"SELECT 1"}, as the runner sends for each of them.

  gen_scripts.py pg-queries FILE COUNT PGBENCH_FILE
      COUNT query records "SELECT <n>" expecting <n>, n = 1..COUNT, and a pgbench script
      that runs the same kind of statement ("SELECT <n>" with a fresh n per transaction).

  gen_scripts.py skipped FILE MEGABYTES
      A script of about MEGABYTES MiB whose records are all marked skip for this engine:
      skipif/onlyif statements (CREATE TABLE with a few names only, INSERT, CREATE INDEX)
      and queries with expected values or "N values hashing to <md5>" lines, shaped like
      the records of the public corpus.
"""

import hashlib
import random
import sys

ENGINE = "ordwyn"
OTHER_ENGINES = ["mysql", "mssql", "oracle", "postgresql", "sqlite"]
TABLES = ["t1", "t2", "t3", "tab0", "tab1"]  # CREATE TABLE reuses these names only
COLUMNS = ["a", "b", "c", "d", "e"]


def write_queries(path, count):
    with open(path, "w", encoding="ascii") as f:
        step = 10000
        for lo in range(1, count + 1, step):
            hi = min(lo + step, count + 1)
            f.write("".join(f"query I nosort\nSELECT {n}\n----\n1\n\n" for n in range(lo, hi)))


def write_select_one(path, count, lua_path):
    with open(path, "w", encoding="ascii") as f:
        f.write("query I nosort\nSELECT 1\n----\n1\n\n" * count)
    with open(lua_path, "w", encoding="ascii") as f:
        f.write('wrk.method = "POST"\n'
                'wrk.path = "/query"\n'
                'wrk.body = \'{"sql":"SELECT 1"}\'\n'
                'wrk.headers["Content-Type"] = "application/json"\n')


def write_pg_queries(path, count, pgbench_path):
    with open(path, "w", encoding="ascii") as f:
        step = 10000
        for lo in range(1, count + 1, step):
            hi = min(lo + step, count + 1)
            f.write("".join(f"query I nosort\nSELECT {n}\n----\n{n}\n\n" for n in range(lo, hi)))
    with open(pgbench_path, "w", encoding="ascii") as f:
        f.write("\\set n random(1, 1000000)\nSELECT :n;\n")


def skip_line(rng):
    """A condition line that makes the next record skipped for this engine."""
    if rng.random() < 0.5:
        return f"skipif {ENGINE}\n"
    return f"onlyif {rng.choice(OTHER_ENGINES)}\n"


def where_clause(rng):
    parts = []
    for _ in range(rng.randint(1, 4)):
        col = rng.choice(COLUMNS)
        op = rng.choice(["<", ">", "=", "<=", ">=", "<>"])
        parts.append(f"{col} {op} {rng.randint(100, 999)}")
        if rng.random() < 0.2:
            parts[-1] = f"({parts[-1]} OR {rng.choice(COLUMNS)} IS NULL)"
    return " AND ".join(parts)


def record(rng, i):
    kind = rng.random()
    out = []
    if rng.random() < 0.05:
        out.append(f"# generated record {i}: all records here are skipped\n")
    out.append(skip_line(rng))
    if kind < 0.04:
        t = rng.choice(TABLES)
        cols = ", ".join(f"{c} INTEGER" for c in COLUMNS[: rng.randint(2, 5)])
        out.append(f"statement ok\nCREATE TABLE {t}({cols})\n")
    elif kind < 0.30:
        t = rng.choice(TABLES)
        cols = COLUMNS[:]
        rng.shuffle(cols)
        vals = ",".join(str(rng.randint(100, 999)) for _ in cols)
        out.append(f"statement ok\nINSERT INTO {t}({','.join(cols)}) VALUES({vals})\n")
    elif kind < 0.34:
        t = rng.choice(TABLES)
        out.append(
            f"statement ok\nCREATE INDEX idx_{t}_{i % 97} ON {t}({rng.choice(COLUMNS)}, "
            f"{rng.choice(COLUMNS)} DESC)\n"
        )
    else:
        ncols = rng.randint(1, 4)
        types = "".join(rng.choice("IIIT") for _ in range(ncols))
        sort = rng.choice(["nosort", "rowsort", "valuesort", "rowsort"])
        label = f" label-{rng.randint(0, 9999)}" if rng.random() < 0.3 else ""
        t = rng.choice(TABLES)
        exprs = []
        for _ in range(ncols):
            c = rng.choice(COLUMNS)
            if rng.random() < 0.4:
                exprs.append(f"{c} * {rng.randint(2, 99)} + {rng.choice(COLUMNS)}")
            elif rng.random() < 0.2:
                exprs.append(f"CASE WHEN {c} < {rng.randint(100, 999)} THEN 'x' ELSE 'y' END")
            else:
                exprs.append(c)
        sql = f"SELECT {', '.join(exprs)}\n  FROM {t}\n WHERE {where_clause(rng)}"
        if rng.random() < 0.3:
            sql += f"\n ORDER BY {rng.randint(1, ncols)}"
        out.append(f"query {types} {sort}{label}\n{sql}\n----\n")
        rows = rng.randint(0, 12)
        if rng.random() < 0.35:
            n = rows * ncols + rng.randint(10, 90)
            digest = hashlib.md5(f"{i}".encode()).hexdigest()
            out.append(f"{n} values hashing to {digest}\n")
        else:
            for _ in range(rows * ncols):
                out.append(f"{rng.randint(-9999, 99999)}\n")
    out.append("\n")
    return "".join(out)


def write_skipped(path, megabytes):
    rng = random.Random(20240611)
    target = megabytes * 1024 * 1024
    # A pool of 40,000 distinct records is repeated up to the wanted size: the reader looks
    # at a skipped record's lines the same way whatever they hold, and writing a wholly
    # fresh file of this size would take most of the benchmark's time.
    pool = [record(rng, i) for i in range(40000)]
    chunk = "".join(pool)
    written = 0
    with open(path, "w", encoding="ascii") as f:
        rep = 0
        while written + len(chunk) <= target:
            f.write(f"# part {rep}\n\n")
            f.write(chunk)
            written += len(chunk) + len(f"# part {rep}\n\n")
            rep += 1
        rest = []
        size = 0
        for r in pool:
            if written + size + len(r) > target:
                break
            rest.append(r)
            size += len(r)
        f.write("".join(rest))


def main(argv):
    if len(argv) >= 4 and argv[1] == "queries":
        write_queries(argv[2], int(argv[3]))
    elif len(argv) >= 5 and argv[1] == "select-one":
        write_select_one(argv[2], int(argv[3]), argv[4])
    elif len(argv) >= 5 and argv[1] == "pg-queries":
        write_pg_queries(argv[2], int(argv[3]), argv[4])
    elif len(argv) >= 4 and argv[1] == "skipped":
        write_skipped(argv[2], int(argv[3]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env bash
# Throw-away PostgreSQL cluster for the -pg tests.
#
#   scripts/pg-cluster.sh start DIR    create a cluster in DIR, start it, print the exports
#   scripts/pg-cluster.sh restart DIR  restart it (fast shutdown: sessions are terminated)
#   scripts/pg-cluster.sh stop DIR     stop it and remove DIR
#
# The cluster listens on 127.0.0.1 at a free port, keeps its unix socket in DIR, trusts
# every local and loopback login, and has a database "ordwyn" and a superuser role named
# after the user who runs this script (so the test programs connect without a password).
# The server runs as the "postgres" OS user when this script runs as root.
# `start` prints, and writes to DIR/env:
#   export SLT_PG_HOST=127.0.0.1
#   export SLT_PG_PORT=<port>
set -euo pipefail

PG_MAJOR=15

die() {
    echo "pg-cluster: $*" >&2
    exit 1
}

usage() {
    echo "usage: $0 start|restart|stop DIR" >&2
    exit 2
}

find_bindir() {
    local d
    for d in "/usr/lib/postgresql/$PG_MAJOR/bin" /usr/lib/postgresql/*/bin; do
        if [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && [ -x "$d/postgres" ]; then
            echo "$d"
            return 0
        fi
    done
    return 1
}

bindir() {
    local d
    if d=$(find_bindir); then
        echo "$d"
        return 0
    fi
    [ "$(id -u)" -eq 0 ] || die "PostgreSQL server binaries not found and not root to install them"
    echo "pg-cluster: installing PostgreSQL" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update >&2
    apt-get install -y postgresql >&2
    d=$(find_bindir) || die "PostgreSQL server binaries still not found after installing"
    echo "$d"
}

# Runs a command as the cluster's owner.
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

# True when something accepts connections on 127.0.0.1:$1.
port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

check_cluster_dir() {
    [ -f "$1/PG_VERSION" ] || die "$1 does not hold a cluster made by this script"
}

cmd_start() {
    local dir=$1 bin port tries superuser
    bin=$(bindir)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd -P)
    [ -z "$(ls -A "$dir")" ] || die "$dir is not empty"
    if [ "$(id -u)" -eq 0 ]; then
        id postgres >/dev/null 2>&1 || die "no postgres OS user (is the server package installed?)"
        chown postgres: "$dir"
        runuser -u postgres -- test -w "$dir" ||
            die "the postgres user cannot reach $dir (check the permissions of its parent folders)"
        superuser=postgres
    else
        superuser=$(id -un)
    fi
    chmod 700 "$dir"

    local out
    out=$(as_owner "$bin/initdb" -D "$dir" -U "$superuser" --auth=trust --encoding=UTF8 \
        --locale=C --no-sync 2>&1) || {
        echo "$out" >&2
        die "initdb failed"
    }

    # Loopback only: initdb's pg_hba.conf already trusts local sockets, 127.0.0.1 and ::1.
    cat >>"$dir/postgresql.conf" <<EOF

# pg-cluster.sh
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 50
EOF

    tries=0
    while :; do
        tries=$((tries + 1))
        [ "$tries" -le 20 ] || die "no free port found to start the server on"
        port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
        port_in_use "$port" && continue
        rm -f "$dir/server.log"
        if as_owner "$bin/pg_ctl" start -w -t 60 -D "$dir" -l "$dir/server.log" -o "-p $port" \
            >/dev/null; then
            break
        fi
        # Lost a race for the port, or a real failure: the log tells which.
        if ! grep -q "could not bind\|Address already in use" "$dir/server.log" 2>/dev/null; then
            cat "$dir/server.log" >&2 || true
            die "the server did not start"
        fi
    done

    if [ "$(id -u)" -eq 0 ]; then
        as_owner "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U postgres -d postgres \
            -c "CREATE ROLE root SUPERUSER LOGIN" >/dev/null
    fi
    as_owner "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U "$superuser" -d postgres \
        -c "CREATE DATABASE ordwyn" >/dev/null

    printf 'export SLT_PG_HOST=127.0.0.1\nexport SLT_PG_PORT=%s\n' "$port" | tee "$dir/env"
}

cmd_restart() {
    local dir=$1 bin
    check_cluster_dir "$dir"
    bin=$(bindir)
    as_owner "$bin/pg_ctl" restart -w -t 60 -m fast -D "$dir" -l "$dir/server.log" >/dev/null
}

cmd_stop() {
    local dir=$1 bin
    [ -e "$dir" ] || return 0
    check_cluster_dir "$dir"
    bin=$(bindir)
    if [ -f "$dir/postmaster.pid" ]; then
        as_owner "$bin/pg_ctl" stop -w -t 60 -m fast -D "$dir" >/dev/null ||
            as_owner "$bin/pg_ctl" stop -w -t 60 -m immediate -D "$dir" >/dev/null || true
    fi
    rm -rf "$dir"
}

[ $# -eq 2 ] || usage
[ -n "$2" ] || usage
case $1 in
start) cmd_start "$2" ;;
restart) cmd_restart "$2" ;;
stop) cmd_stop "$2" ;;
*) usage ;;
esac

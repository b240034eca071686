#!/usr/bin/env bash
# The server benchmark in one command: 1,000,000 companies on a local
# PostgreSQL, the whole listing and the six searches against psql and the
# server's own like, then the load run of 20 client processes. Prints the
# figures and writes them to <build>/bench-server-results.txt, and into its
# section of bench/RESULTS.md with the machine, date, load and commit.
#
#   bench/server.sh [--conninfo CONNINFO] [--data FILE] [--seconds S] [--clients N]
#                   [--runs R] [BUILD_DIR]
#
# Without --conninfo it makes a cluster of its own in a temporary folder
# (Unix socket only, run as the "postgres" user when started as root) and
# removes it at the end. With --conninfo the database must have no cominfo
# table yet, or hold exactly the 1,000,000 companies from an earlier run;
# the load run changes the contact (lxr) of the companies with id 1 to 10.
# FILE is the directory to copy: default <build>/bench-data/directory-1000000/
# plain.db, made with gen_data and make_directory when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
conninfo=
data=
seconds=60
clients=20
runs=5
usage() {
    echo "usage: $0 [--conninfo CONNINFO] [--data FILE] [--seconds S] [--clients N] [--runs R] [BUILD_DIR]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
        --conninfo) [ $# -ge 2 ] || usage; conninfo=$2; shift ;;
        --data) [ $# -ge 2 ] || usage; data=$2; shift ;;
        --seconds) [ $# -ge 2 ] || usage; seconds=$2; shift ;;
        --clients) [ $# -ge 2 ] || usage; clients=$2; shift ;;
        --runs) [ $# -ge 2 ] || usage; runs=$2; shift ;;
        -*) usage ;;
        *) build=$1 ;;
    esac
    shift
done

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if ! log=$(cmake --build "$build" --target bench_server gen_data make_directory migrate_to_server 2>&1); then
    echo "$log" >&2
    exit 1
fi
tools=$build/tools
companies=1000000

# The directory file (the same rows bench/run.sh measures: same size, same seed).
if [ -z "$data" ]; then
    folder=$build/bench-data/directory-$companies
    data=$folder/plain.db
    if [ ! -f "$data" ]; then
        echo "making $data" >&2
        mkdir -p "$folder"
        seed=$(sed -n 's/.*directorySeed = \([0-9]*\);.*/\1/p' bench/cases.h)
        "$tools/gen_data" directory $companies "$seed" > "$folder/cominfo.csv"
        "$tools/make_directory" --force --password '' "$data" "$folder/cominfo.csv"
        rm -f "$folder/cominfo.csv"
    fi
fi

# A cluster of our own unless one was given.
tmp=
cleanup() {
    if [ -n "$tmp" ]; then
        as_server "$bin/pg_ctl" -D "$tmp/data" -m fast stop >/dev/null 2>&1 || true
        rm -rf "$tmp"
    fi
}
as_server() {
    if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
if [ -z "$conninfo" ]; then
    bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    [ -x "$bin/initdb" ] || { echo "no PostgreSQL server programs under /usr/lib/postgresql" >&2; exit 1; }
    tmp=$(mktemp -d /tmp/buildoc-bench-XXXXXX)
    trap cleanup EXIT
    [ "$(id -u)" = 0 ] && chown postgres: "$tmp"
    as_server "$bin/initdb" -D "$tmp/data" -U buildoc -E UTF8 --no-locale --auth-local=trust \
        --auth-host=reject --no-instructions >/dev/null
    # Memory enough to hold the table, as a server for an office would have;
    # durability as shipped (fsync on): commits cost what they cost.
    as_server "$bin/pg_ctl" -D "$tmp/data" -w -l "$tmp/server.log" \
        -o "-c listen_addresses= -c unix_socket_directories=$tmp -p 5432 -c shared_buffers=1GB -c max_connections=60" \
        start >/dev/null
    as_server "$bin/psql" -X -q -h "$tmp" -U buildoc -d postgres -c 'CREATE DATABASE bench'
    conninfo="host=$tmp port=5432 dbname=bench user=buildoc"
fi

if [ "$(psql -X -At -d "$conninfo" -c "SELECT to_regclass('cominfo') IS NULL")" = t ]; then
    echo "copying $data to the server" >&2
    start=$(date +%s)
    "$tools/migrate_to_server" "$data" "$conninfo" >&2
    echo "copied in $(( $(date +%s) - start )) s" >&2
    psql -X -q -d "$conninfo" -c 'VACUUM ANALYZE cominfo'
else
    rows=$(psql -X -At -d "$conninfo" -c 'SELECT count(*) FROM cominfo')
    if [ "$rows" != $companies ]; then
        echo "the server's cominfo holds $rows companies, not $companies: use an empty database" >&2
        exit 1
    fi
fi

. bench/results.sh
results_begin
out=$build/bench-server-results.txt
{
    echo "Machine: $(nproc) CPUs ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)); $(psql -X -At -d "$conninfo" -c 'SELECT version()' | cut -d, -f1)"
    echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    "$build/bench/bench_server" listing "$conninfo" "$runs"
    echo "load average after the listing: $(cut -d' ' -f1-3 /proc/loadavg)"
    "$build/bench/bench_server" load "$conninfo" "$clients" "$seconds"
    echo "load average after the load run: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$out"
if [ -n "$tmp" ]; then
    where="a cluster of the script's own (temporary, Unix socket)"
else
    where="the server given with --conninfo"
fi
results_write server "Server store (PostgreSQL)" "$out" \
    "Run: $clients clients for $seconds s, median of $runs listings; $where"

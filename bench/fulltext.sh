#!/usr/bin/env bash
# The full-text search benchmark: makes a corpus of generated documents once
# under <build>/bench-data/fulltext-<N>/ (default 100,000 documents of
# 2-20 KB, fixed seed), indexes it from scratch and prints the figures;
# writes <build>/bench-fulltext.json and <build>/bench-fulltext.txt. A run
# on the 100,000 documents also puts its figures, with the machine, date,
# load and commit, into its section of bench/RESULTS.md.
#
#   bench/fulltext.sh [--documents N] [--reuse] [--server [--conninfo CONNINFO]] [BUILD_DIR]
#
# --reuse keeps an index left by an earlier run and measures the rest (the
# section then says so); with --server and --conninfo, the server's index
# there, brought up to date instead of built anew. --server measures the index on a PostgreSQL server
# instead: built there from scratch, the same queries for one client and for
# 20 at once, its size, the check with nothing changed. Without --conninfo
# it makes a cluster of its own in a temporary folder (Unix socket only, as
# the "postgres" user when started as root) and removes it at the end; with
# it, the index's tables there are dropped and made anew. Each size of a
# server run puts its figures into a section of its own in bench/RESULTS.md.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
documents=100000
reuse=()
server=
conninfo=
while [ $# -gt 0 ]; do
    case "$1" in
        --documents) documents=$2; shift 2 ;;
        --reuse) reuse=(--reuse); shift ;;
        --server) server=1; shift ;;
        --conninfo) server=1; conninfo=$2; shift 2 ;;
        -*) echo "usage: $0 [--documents N] [--reuse] [--server [--conninfo CONNINFO]] [BUILD_DIR]" >&2; exit 2 ;;
        *) build=$1; shift ;;
    esac
done

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if ! log=$(cmake --build "$build" --target bench_fulltext gen_data make_catalogue 2>&1); then
    echo "$log" >&2
    exit 1
fi

data="$build/bench-data/fulltext-$documents"
if [ ! -f "$data/tvurl.dat" ]; then
    rm -rf "$data"
    mkdir -p "$data"
    echo "making $documents documents in $data ..." >&2
    "$build/tools/gen_data" documents "$documents" 2026 "$data" 2 20
    "$build/tools/make_catalogue" "$data/tvurl.dat" "$data/sheng.csv" "$data/diqu.csv" \
        "$data/diantai.csv" >/dev/null
fi

. bench/results.sh
results_begin

if [ -n "$server" ]; then
    . bench/pgcluster.sh
    pgcluster_start
    out=$build/bench-fulltext-server.txt
    {
        echo "Machine: $(nproc) CPUs; $(psql -X -At -d "$conninfo" -c 'SELECT version()' | cut -d, -f1); load average before the run: $results_load_before"
        QT_QPA_PLATFORM=offscreen "$build/bench/bench_fulltext" "${reuse[@]}" --server "$conninfo" "$data" \
            "$build/bench-fulltext-server.json"
    } | tee "$out"
    # Every size has its own section: the server's runs are few and slow.
    where="a cluster of the script's own (temporary, Unix socket)"
    [ -z "$tmp" ] && where="the server given with --conninfo"
    how="Index built from scratch on $where"
    [ ${#reuse[@]} -eq 0 ] || how="Index on $where reused from an earlier run (--reuse): no build figures"
    name=fulltext-server
    [ "$documents" = 100000 ] || name=fulltext-server-$documents
    results_write "$name" "Full-text search on the server, $(echo "$documents" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta') documents" "$out" \
        "$how; clients and server share this machine"
    exit 0
fi

echo "Machine: $(nproc) CPUs; load average before the run: $results_load_before" \
    | tee "$build/bench-fulltext.txt"
QT_QPA_PLATFORM=offscreen "$build/bench/bench_fulltext" "${reuse[@]}" "$data" "$build/bench-fulltext.json" \
    | tee -a "$build/bench-fulltext.txt"
if [ "$documents" = 100000 ]; then
    how="index built from scratch"
    [ ${#reuse[@]} -eq 0 ] || how="index reused from an earlier run (--reuse): no build figures"
    results_write fulltext "Full-text search, 100,000 documents" "$build/bench-fulltext.txt" "$how"
fi

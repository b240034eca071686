#!/usr/bin/env bash
# The server benchmark in one command: 1,000,000 companies on a local
# PostgreSQL, the whole listing and the six searches against psql and the
# server's own like, then the load run of 20 client processes. Prints the
# figures and writes them to <build>/bench-server-results.txt, and into its
# section of bench/RESULTS.md with the machine, date, load and commit.
#
#   bench/server.sh [--conninfo CONNINFO] [--data FILE] [--seconds S] [--clients N]
#                   [--runs R] [BUILD_DIR]
#   bench/server.sh --office [--companies "N ..."] [--phase S] [--clients N]
#                   [--conninfo CONNINFO] [BUILD_DIR]
#
# --office models an office instead: for each size (default 1,000,000 and
# 100,000 companies) CLIENTS Firmbook windows (default 20), each listing once
# and then searching every 2-5 s and editing every 20-60 s for S seconds
# (default 20: the whole default run stays under 15 minutes on two cores),
# and CLIENTS windows that never listed; with the trigram
# indexes and without, with the change log and without
# (BUILDOC_CHANGE_LOG=off). Its figures go to their own section of
# bench/RESULTS.md. With --conninfo give one size, and a database in a UTF-8
# locale whose cominfo is empty or holds that many companies.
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
office=
sizes="1000000 100000"
phase=20
usage() {
    echo "usage: $0 [--conninfo CONNINFO] [--data FILE] [--seconds S] [--clients N] [--runs R] [BUILD_DIR]" >&2
    echo "       $0 --office [--companies \"N ...\"] [--phase S] [--clients N] [--conninfo CONNINFO] [BUILD_DIR]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
        --conninfo) [ $# -ge 2 ] || usage; conninfo=$2; shift ;;
        --data) [ $# -ge 2 ] || usage; data=$2; shift ;;
        --seconds) [ $# -ge 2 ] || usage; seconds=$2; shift ;;
        --clients) [ $# -ge 2 ] || usage; clients=$2; shift ;;
        --runs) [ $# -ge 2 ] || usage; runs=$2; shift ;;
        --office) office=1 ;;
        --companies) [ $# -ge 2 ] || usage; sizes=$2; shift ;;
        --phase) [ $# -ge 2 ] || usage; phase=$2; shift ;;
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
if [ -n "$office" ]; then
    if [ -n "$conninfo" ] && [ "$(echo $sizes | wc -w)" != 1 ]; then
        echo "--office with --conninfo: give one size with --companies" >&2
        exit 2
    fi
fi

# The directory file of N companies (the same rows bench/run.sh measures:
# same size, same seed).
directory_file() {
    local n=$1 folder=$build/bench-data/directory-$1
    local file=$folder/plain.db
    if [ ! -f "$file" ]; then
        echo "making $file" >&2
        mkdir -p "$folder"
        seed=$(sed -n 's/.*directorySeed = \([0-9]*\);.*/\1/p' bench/cases.h)
        "$tools/gen_data" directory "$n" "$seed" > "$folder/cominfo.csv"
        "$tools/make_directory" --force --password '' "$file" "$folder/cominfo.csv" >&2
        rm -f "$folder/cominfo.csv"
    fi
    echo "$file"
}
if [ -z "$office" ] && [ -z "$data" ]; then
    data=$(directory_file $companies)
fi

# A cluster of our own unless one was given.
. bench/pgcluster.sh
pgcluster_start

if [ -n "$office" ]; then
    . bench/results.sh
    results_begin
    out=$build/bench-server-office-results.txt
    : > "$out"
    started=$(date +%s)
    {
        echo "Machine: $(nproc) CPUs ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)); $(psql -X -At -d "$conninfo" -c 'SELECT version()' | cut -d, -f1)"
        echo "Clients and the server share this machine's $(nproc) cores."
    } | tee -a "$out"
    for n in $sizes; do
        if [ -n "$tmp" ]; then
            # A database of its own per size, in a UTF-8 locale: under C
            # (initdb --no-locale) Chinese text gives no trigrams.
            db=office_$n
            psql -X -q -d "$conninfo" -c "DROP DATABASE IF EXISTS $db" \
                -c "CREATE DATABASE $db TEMPLATE template0 ENCODING 'UTF8' LOCALE 'C.UTF-8'"
            target="host=$tmp port=5432 dbname=$db user=buildoc"
        else
            target=$conninfo
        fi
        if [ "$(psql -X -At -d "$target" -c "SELECT to_regclass('cominfo') IS NULL")" = t ]; then
            file=$(directory_file "$n")
            echo "copying $file to the server" >&2
            start=$(date +%s)
            {
                echo
                echo "Copied $n companies with migrate_to_server, which made the trigram indexes (the time each took):"
                "$tools/migrate_to_server" "$file" "$target" |
                    awk '/^搜索索引|^注意|pg_trgm/ { print "  " $0 }'
                echo "  the whole copy: $(( $(date +%s) - start )) s"
            } | tee -a "$out"
            psql -X -q -d "$target" -c 'VACUUM ANALYZE cominfo'
        fi
        rows=$(psql -X -At -d "$target" -c 'SELECT count(*) FROM cominfo')
        if [ "$rows" != "$n" ]; then
            echo "the server's cominfo holds $rows companies, not $n: use an empty database" >&2
            exit 1
        fi
        {
            echo
            echo "== $n companies =="
            echo "The trigram indexes, made by migrate_to_server --upgrade (the time each took; none when they were there):"
            "$tools/migrate_to_server" --upgrade "$target" | sed 's/^/  /'
            echo "  size of the indexes: $(psql -X -At -d "$target" -c "SELECT pg_size_pretty(sum(pg_relation_size(indexrelid))) FROM pg_index WHERE indrelid = 'cominfo'::regclass AND indexrelid::regclass::text LIKE '%\_trgm'"), of the table: $(psql -X -At -d "$target" -c "SELECT pg_size_pretty(pg_table_size('cominfo'))")"
        } | tee -a "$out"
        for indexes in with without; do
            if [ $indexes = without ]; then
                psql -X -At -d "$target" -c "SELECT indexrelid::regclass FROM pg_index WHERE indrelid = 'cominfo'::regclass AND indexrelid::regclass::text LIKE '%\_trgm'" |
                    while read -r index; do psql -X -q -d "$target" -c "DROP INDEX $index"; done
            fi
            for log in on off; do
                BUILDOC_CHANGE_LOG=$log "$build/bench/bench_server" office "$target" "$clients" "$phase" held \
                    "$n companies, $indexes trigram indexes, change log $log" 2>&1 | tee -a "$out" ||
                    echo "  (this run failed)" | tee -a "$out"
            done
            "$build/bench/bench_server" office "$target" "$clients" "$phase" server \
                "$n companies, $indexes trigram indexes" 2>&1 | tee -a "$out" ||
                echo "  (this run failed)" | tee -a "$out"
        done
        # Leave a database given with --conninfo as the tools make it.
        if [ -z "$tmp" ]; then
            "$tools/migrate_to_server" --upgrade "$target" >/dev/null
        fi
    done
    echo "whole office run: $(( $(date +%s) - started )) s" | tee -a "$out"
    results_write server-office "Server store: an office (bench/server.sh --office)" "$out" \
        "Run: $clients clients, $phase s per configuration, sizes: $sizes; BUILDOC_CHANGE_LOG=off turns the change log off where the build has one"
    exit 0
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

#!/usr/bin/env bash
# The benchmark in one command: builds what it needs into a build folder
# (default build/), makes the scaled data once under <build>/bench-data,
# runs every measurement, prints the table and writes
# <build>/bench-results.json and <build>/bench-results.txt. A complete run
# also puts the table, with the machine, date, load and commit, into its
# section of bench/RESULTS.md.
#
#   bench/run.sh [--quick] [--fulltext] [BUILD_DIR]
#
# --quick leaves out the largest size of each program (and bench/RESULTS.md
# alone). --fulltext also runs bench/fulltext.sh (100,000 generated
# documents; the corpus takes about 1.1 GB, the index about 3 GB).
set -euo pipefail
cd "$(dirname "$0")/.."

args=()
build=build
fulltext=
quick=
for a in "$@"; do
    case "$a" in
        --quick) args+=(--quick); quick=1 ;;
        --fulltext) fulltext=1 ;;
        -*) echo "usage: $0 [--quick] [--fulltext] [BUILD_DIR]" >&2; exit 2 ;;
        *) build=$a ;;
    esac
done

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
case "$type" in
    Release|RelWithDebInfo) ;;
    *) echo "warning: $build is a '$type' build; figures need an optimised build" >&2 ;;
esac
if ! log=$(cmake --build "$build" --target bench 2>&1); then
    echo "$log" >&2
    exit 1
fi
. bench/results.sh
results_begin
"$build/bench/bench_run" "${args[@]}"
if [ -z "$quick" ]; then
    results_write run "Catalogue and directory on files" "$build/bench-results.txt"
fi
if [ -n "$fulltext" ]; then
    exec bench/fulltext.sh "$build"
fi

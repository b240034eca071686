#!/usr/bin/env bash
# The 全文检索 window's document pane on one long text (default 30 MB, the
# order of the extractors' 64 MB cap): the window's longest pause while the
# pane fills and while it steps between parts of the text, and the grid's
# snippet read. Writes <build>/bench-clause.txt and its section of
# bench/RESULTS.md.
#
#   bench/clause.sh [--megabytes N] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
megabytes=30
while [ $# -gt 0 ]; do
    case "$1" in
        --megabytes) megabytes=$2; shift 2 ;;
        -*) echo "usage: $0 [--megabytes N] [BUILD_DIR]" >&2; exit 2 ;;
        *) build=$1; shift ;;
    esac
done

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if ! log=$(cmake --build "$build" --target bench_clause make_catalogue archiva_extract 2>&1); then
    echo "$log" >&2
    exit 1
fi

data="$build/bench-data/clause-$megabytes"
rm -rf "$data"
mkdir -p "$data"
"$build/bench/bench_clause" --make "$data" "$megabytes"
printf 'sheng\n规范\n' >"$data/sheng.csv"
printf 'diqu,sheng\n结构,规范\n' >"$data/diqu.csv"
printf 'dt_ming,dt_wangzhi,diqu\n长文档,资料\\long.txt,结构\n' >"$data/diantai.csv"
"$build/tools/make_catalogue" "$data/tvurl.dat" "$data/sheng.csv" "$data/diqu.csv" \
    "$data/diantai.csv" >/dev/null

. bench/results.sh
results_begin
echo "Machine: $(nproc) CPUs; load average before the run: $results_load_before" \
    | tee "$build/bench-clause.txt"
QT_QPA_PLATFORM=offscreen "$build/bench/bench_clause" "$data" | tee -a "$build/bench-clause.txt"
results_write clause "全文检索's document pane, one text of $megabytes MB" "$build/bench-clause.txt" \
    "pause: the longest gap between the ticks of a 1 ms timer on the window's thread"

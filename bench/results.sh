# shellcheck shell=bash
# Shared by the benchmark scripts (sourced, not run): each writes the figures
# of a complete run into its own section of bench/RESULTS.md, between
#   <!-- bench/NAME.sh -->  and  <!-- /bench/NAME.sh -->
# replacing what the section held. Text outside the markers is never touched;
# a section that is missing is added at the end of the file.
#
#   results_begin                 before measuring: notes the time, load and code
#   results_write NAME TITLE FILE after: the section for bench/NAME.sh, with the
#                                 machine, the date, the load before and after,
#                                 the commit measured and FILE's text as it stands
#
# Needs flock (util-linux) and git when the tree is a clone (else the commit
# is "unknown").

results_file=${RESULTS_FILE:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/RESULTS.md}

# The code measured: the commit checked out, marked when the tree differs.
results_commit() {
    local top commit
    top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    if commit=$(git -C "$top" rev-parse --short=10 HEAD 2>/dev/null); then
        if [ -n "$(git -C "$top" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
            commit="$commit with uncommitted changes"
        fi
        echo "$commit ($(git -C "$top" log -1 --format=%s HEAD 2>/dev/null | cut -c1-72))"
    else
        echo unknown
    fi
}

results_begin() {
    results_started=$(date -u '+%Y-%m-%d %H:%M')
    results_load_before=$(cut -d' ' -f1-3 /proc/loadavg)
    results_code=$(results_commit)
}

# results_write NAME TITLE FILE [NOTE]: NOTE (optional) is one more line for
# the header, such as the options of the run.
results_write() {
    local name=$1 title=$2 body=$3 note=${4:-}
    local begin="<!-- bench/$name.sh -->" end="<!-- /bench/$name.sh -->"
    local cpu section tmp ended
    cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
    section=$(mktemp)
    ended=$(date -u '+%Y-%m-%d %H:%M')
    # The end's date only when the run went past midnight.
    [ "${ended%% *}" != "${results_started%% *}" ] || ended=${ended#* }
    {
        echo "$begin"
        echo "### $title"
        echo
        echo "- Machine: $(uname -m), ${cpu:-CPU model unknown}, $(nproc) CPUs"
        echo "- Date: ${results_started:-?} to $ended UTC"
        echo "- Load average (1, 5, 15 min): ${results_load_before:-?} before, $(cut -d' ' -f1-3 /proc/loadavg) after"
        echo "- Code measured: ${results_code:-$(results_commit)}"
        [ -z "$note" ] || echo "- $note"
        echo
        echo '```'
        cat "$body"
        echo '```'
        echo "$end"
    } >"$section"
    touch "$results_file"
    tmp=$(mktemp "$results_file.XXXXXX")
    (
        flock 9
        if grep -qF "$begin" "$results_file" && grep -qF "$end" "$results_file"; then
            awk -v begin="$begin" -v end="$end" -v section="$section" '
                $0 == begin { while ((getline line < section) > 0) print line; skip = 1; next }
                $0 == end   { skip = 0; next }
                !skip' "$results_file" >"$tmp"
        else
            { cat "$results_file"; echo; cat "$section"; } >"$tmp"
        fi
        chmod 644 "$tmp"
        mv "$tmp" "$results_file"
    ) 9>"${TMPDIR:-/tmp}/buildoc-bench-results.lock"
    rm -f "$section"
    echo "figures written to $results_file (section bench/$name.sh)" >&2
}

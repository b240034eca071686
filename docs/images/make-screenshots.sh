#!/usr/bin/env bash
# Makes the README's pictures, docs/images/archiva.png and firmbook.png: each
# program on a fresh copy of the sample data, on a virtual screen of a fixed
# size (Xvfb), with no window manager (so no caption bar).
#
#   docs/images/make-screenshots.sh [BUILD_DIR]      (default: build)
#
# BUILD_DIR must hold the built programs (cmake --build BUILD_DIR). Not run by
# the tests. Debian packages it needs beyond the build's own:
#   xvfb xauth        xvfb-run, the virtual screen
#   xdotool           finds the windows, clicks and types
#   x11-utils         xwininfo, a window's place on the screen
#   imagemagick       import (the screen) and convert (crop, fewer colours)
#   fonts-noto-cjk    Chinese text (scripts/setup.sh installs it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ -z "${MAKE_SCREENSHOTS_INSIDE:-}" ]; then
    build=$(cd "${1:-$root/build}" && pwd)
    for f in bin/archiva bin/firmbook bin/archiva_extract tools/make_catalogue tools/make_directory; do
        [ -x "$build/$f" ] || { echo "no $build/$f: build first (cmake --build $build)" >&2; exit 1; }
    done
    for tool in xvfb-run xdotool xwininfo import convert; do
        command -v "$tool" >/dev/null ||
            { echo "missing $tool: apt-get install xvfb xauth xdotool x11-utils imagemagick" >&2; exit 1; }
    done
    # One screen for both pictures: 1024 x 768, 24-bit colour.
    MAKE_SCREENSHOTS_INSIDE=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi
build=$1

# A program folder of its own, the sample made afresh as the build makes it:
# the pictures never show what someone changed in build/bin, and the index
# Archiva builds at its start lands here.
work=$(mktemp -d /tmp/buildoc-screenshots-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
folder=$work/bin
mkdir -p "$folder/data" "$work/config"
cp "$build"/bin/archiva "$build"/bin/firmbook "$build"/bin/archiva_extract "$folder/"
cp "$build"/bin/rangeread_* "$folder/" 2>/dev/null || true
cp -r "$root/assets/sample/资料" "$folder/"
sample=$root/assets/sample
"$build/tools/make_catalogue" "$folder/tvurl.dat" \
    "$sample/sheng.csv" "$sample/diqu.csv" "$sample/diantai.csv" >/dev/null
"$build/tools/make_directory" "$folder/data/com.mdb" "$sample/cominfo.csv" >/dev/null

# No settings file: the files beside the programs. The X tools read UTF-8
# (typed Chinese); the programs get the Chinese locale for the clock's date
# (Qt's own locale data: no system locale needed).
export XDG_CONFIG_HOME=$work/config XDG_CONFIG_DIRS=$work/config
export LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_LOGGING_RULES='qt.qpa.*=false'
unset QT_QPA_PLATFORM
run() { LANG=zh_CN.UTF-8 LC_ALL='' "$@"; }

# A moment for Qt to draw what a click or a key opened.
settle() { sleep 0.3; }

# Clicks at a place of a window. Qt takes a click only where it has seen the
# pointer arrive, so the click follows a move and a moment.
click() {
    xdotool mousemove --window "$1" "$2" "$3"
    settle
    xdotool click 1
    settle
}

# Waits (at most 30 s) for a visible window whose title matches; prints its id.
window() {
    timeout 30 xdotool search --sync --onlyvisible --name "$1" | head -n 1
}

# The window, cut out of the screen, in 256 colours (small, and the skin's
# flat colours survive it).
shoot() {
    local id=$1 out=$2 x y w h
    eval "$(xwininfo -id "$id" | sed -n \
        -e 's/^ *Absolute upper-left X: *\(-*[0-9]*\)/x=\1/p' \
        -e 's/^ *Absolute upper-left Y: *\(-*[0-9]*\)/y=\1/p' \
        -e 's/^ *Width: *\([0-9]*\)/w=\1/p' \
        -e 's/^ *Height: *\([0-9]*\)/h=\1/p')"
    import -window root "$work/screen.png"
    convert "$work/screen.png" -crop "${w}x${h}+${x}+${y}" +repage -strip \
        -colors 256 "PNG8:$out"
    echo "$out: ${w}x${h}, $(($(stat -c %s "$out") / 1024)) KB"
}

# --- Archiva: the catalogue as menus, one document entry chosen.
run "$folder/archiva" >"$work/archiva.log" 2>&1 &
pids+=($!)
main=$(window '^Buildoc$')
[ -n "$main" ] || { cat "$work/archiva.log" >&2; echo "Archiva's window did not appear" >&2; exit 1; }
# The full-text index is made at the start; its progress in the status bar
# gives way to the maker's line once the run ends (the lock beside the index
# is free again).
for _ in $(seq 300); do
    if [ -f "$folder/tvurl.idx" ] && flock -n "$folder/tvurl.idx-lock" true; then break; fi
    sleep 0.1
done
settle
# Click "【操作】" (the menu bar's first menu), step right to the first
# catalogue menu, down to its second menu, open that and take its second
# entry. No keys are bound to the menus, so the way in is a click.
click "$main" 40 18
xdotool key Right
settle
xdotool key Down
settle
xdotool key Right
settle
xdotool key Down
settle
shoot "$main" "$here/archiva.png"
kill "${pids[-1]}"

# --- Firmbook: the directory listed, then a search by company name.
run "$folder/firmbook" >"$work/firmbook.log" 2>&1 &
pids+=($!)
form=$(window 'Tessary')
[ -n "$form" ] || { cat "$work/firmbook.log" >&2; echo "Firmbook's window did not appear" >&2; exit 1; }
settle
# "公司" (the first field) and "查询" (the first button): places fixed by
# the window's layout (790 x 529).
# With no window manager the window gets the keyboard only when asked.
xdotool windowfocus --sync "$form"
click "$form" 120 27
xdotool type --delay 50 '建材'
click "$form" 729 28
xdotool mousemove --window "$form" 400 520
settle
shoot "$form" "$here/firmbook.png"

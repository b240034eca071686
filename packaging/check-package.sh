#!/usr/bin/env bash
# Checks the packages the way a user meets them:
#   check-package.sh BUILD_DIR
#  1. CPack makes the Debian package and the portable archive, and both hold
#     the files they should; the package depends on the Qt libraries and the
#     desktop's opener.
#  2. The desktop entries and AppStream files pass desktop-file-validate and
#     appstreamcli validate (--no-net: the screenshots' site is a placeholder).
#  3. The tree installed with DESTDIR starts both programs, each from its
#     desktop entry's Exec line, under Xvfb, on a copy of the sample data that
#     a settings file in a temporary XDG folder names; each shows its main
#     window and no message box, and Archiva indexes the sample documents
#     beside the catalogue with the installed helper.
# Everything happens in a temporary folder; pictures of the main windows are
# left in BUILD_DIR/packaging/check/ (docs/images/ holds copies).
set -euo pipefail
export LANG=C.UTF-8 LC_ALL=C.UTF-8

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
work=$(mktemp -d)
started=()
cleanup() {
    for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# --- 1. the packages --------------------------------------------------------
echo "== packages"
(cd "$build" && cpack -B "$work/packages" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/packages/buildoc_*.deb)
archives=("$work"/packages/buildoc-*-portable-*.tar.gz)
[ -f "${debs[0]}" ] || fail "no Debian package made"
[ -f "${archives[0]}" ] || fail "no portable archive made"
deb=${debs[0]}
archive=${archives[0]}
echo "$(basename "$deb"), $(basename "$archive")"

dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's#^\./#/#' >"$work/contents"
expected=(
    /usr/bin/archiva /usr/bin/firmbook
    /usr/libexec/buildoc/archiva_extract /usr/libexec/buildoc/rangeread_sqlite
    /usr/libexec/buildoc/rangeread_sqlcipher
    /usr/libexec/buildoc/make_catalogue /usr/libexec/buildoc/make_directory
    /usr/libexec/buildoc/export_catalogue /usr/libexec/buildoc/export_directory
    /usr/libexec/buildoc/import_jet /usr/libexec/buildoc/migrate_to_server
    /usr/bin/buildoc-make-catalogue /usr/bin/buildoc-make-directory
    /usr/bin/buildoc-export-catalogue /usr/bin/buildoc-export-directory
    /usr/bin/buildoc-import-jet /usr/bin/buildoc-migrate-to-server
    /usr/share/buildoc/sample/tvurl.dat /usr/share/buildoc/sample/data/com.mdb
    /usr/share/doc/buildoc/buildoc.ini.example
)
for program in archiva firmbook; do
    id=org.buildoc.$program
    expected+=(
        "/usr/share/applications/$id.desktop" "/usr/share/metainfo/$id.metainfo.xml"
        "/usr/share/icons/hicolor/scalable/apps/$id.svg"
    )
    for size in 16 22 24 32 48 64 128 256; do
        expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
    done
done
for f in "${expected[@]}"; do
    grep -qxF "$f" "$work/contents" || fail "the package lacks $f"
done
# Every document the sample catalogue names travels with it.
documents=$(grep -c '^/usr/share/buildoc/sample/资料/..*\.html$' "$work/contents" || true)
[ "$documents" -ge 1 ] || fail "the package has no sample documents"
# Nothing of the build leaks in.
if grep -E 'render_icon|tst_|bench_|gen_data|/tvurl\.idx$' "$work/contents"; then
    fail "the package holds build or test files"
fi
depends=$(dpkg-deb --field "$deb" Depends)
for d in libqt6widgets6 libqt6svg6 libsqlcipher0 libsqlite3-0 libpq5 xdg-utils; do
    [[ $depends == *"$d"* ]] || fail "Depends lacks $d: $depends"
done

tar -tzf "$archive" >"$work/portable"
top=$(head -n 1 "$work/portable" | cut -d/ -f1)
for f in archiva firmbook archiva_extract rangeread_sqlite rangeread_sqlcipher tvurl.dat \
    data/com.mdb tools/make_catalogue tools/import_jet; do
    grep -qxF "$top/$f" "$work/portable" || fail "the portable archive lacks $top/$f"
done
echo "contents as expected (${#expected[@]} files checked, $documents sample documents)"

# --- 2. desktop entries and AppStream files ---------------------------------
echo "== installed tree"
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install"; }
desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml ||
    fail "appstreamcli validate"
for entry in "$root"/usr/share/applications/*.desktop; do
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
        fail "$(basename "$entry"): no icon named $icon"
done

# --- 3. both programs from the installed tree on the sample data ------------
echo "== starting the installed programs"
data=$work/data
cp -r "$root/usr/share/buildoc/sample" "$data"
mkdir -p "$work/etc/buildoc" "$work/config" "$work/cache"
printf '[data]\nfolder=%s\n' "$data" >"$work/etc/buildoc/buildoc.ini"
shots=$build/packaging/check
mkdir -p "$shots"

cat >"$work/run.sh" <<'EOF'
#!/usr/bin/env bash
# Runs inside xvfb-run: starts COMMAND and waits until its main window
# (title TITLE) is viewable; with DATA, also until the full-text index beside
# the catalogue there holds every sample document.
set -euo pipefail
command=$1 title=$2 shot=$3 data=$4

# "TYPE|TITLE|ID" of every viewable top-level window.
windows() {
    xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' |
        while read -r id; do
            xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
            # The first type listed is the one meant (a box says "DIALOG, NORMAL").
            type=$(xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null |
                sed -n 's/^[^=]*= _NET_WM_WINDOW_TYPE_\([A-Z]*\).*/\1/p')
            name=$(xprop -id "$id" _NET_WM_NAME 2>/dev/null | sed -n 's/^[^"]*"\(.*\)"$/\1/p')
            [ -n "$name" ] && echo "${type:-NONE}|$name|$id"
        done
    return 0
}

sh -c "exec $command" >"$shot.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

# An external window cannot be waited for but by looking: every tenth of a
# second, for at most a minute.
for _ in $(seq 600); do
    kill -0 $pid 2>/dev/null || { echo "the program ended" >&2; cat "$shot.log" >&2; exit 1; }
    seen=$(windows)
    if grep -q '^DIALOG|' <<<"$seen"; then
        echo "a message box came up:" >&2
        echo "$seen" >&2
        command -v import >/dev/null && import -window root "$shot-failed.png" || true
        exit 1
    fi
    main=$(grep -F "NORMAL|$title|" <<<"$seen" | head -n 1 | cut -d'|' -f3 || true)
    if [ -n "$main" ]; then
        if [ -n "$data" ]; then
            # The index is written beside the catalogue; every sample document
            # read by the installed helper.
            for _ in $(seq 600); do
                [ -f "$data/tvurl.idx" ] &&
                    n=$(sqlite3 "file:$data/tvurl.idx?mode=ro" 'select count(*) from doc' 2>/dev/null) &&
                    [ "${n:-0}" -ge "$(ls "$data/资料" | wc -l)" ] && break
                sleep 0.1
            done
            failed=$(sqlite3 "file:$data/tvurl.idx?mode=ro" \
                'select count(*) from doc where status <> 0' 2>/dev/null || echo '?')
            echo "index beside the catalogue: ${n:-0} documents, $failed unread"
            [ "${n:-0}" -ge 1 ] && [ "$failed" = 0 ] || exit 1
        fi
        command -v import >/dev/null && import -window "$main" "$shot.png" || true
        echo "main window shown: $title"
        exit 0
    fi
    sleep 0.1
done
echo "no main window \"$title\" within a minute; windows seen:" >&2
windows >&2
exit 1
EOF
chmod +x "$work/run.sh"

# COMMAND TITLE SHOT DATA, with the installed programs first on the PATH and
# the settings of the temporary XDG folders only.
run() {
    env -i PATH="$root/usr/bin:/usr/bin:/bin" HOME="$work/home" LANG=C.UTF-8 \
        XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/etc" XDG_CACHE_HOME="$work/cache" \
        xvfb-run -a -s "-screen 0 1280x800x24" "$work/run.sh" "$@"
}
for program in archiva firmbook; do
    entry=$root/usr/share/applications/org.buildoc.$program.desktop
    # Our Exec lines hold a program name only (no field codes to expand).
    exec_line=$(sed -n 's/^Exec=//p' "$entry")
    [ "$exec_line" = "$program" ] || fail "$(basename "$entry"): Exec=$exec_line"
    if [ $program = archiva ]; then
        run "$exec_line" "Buildoc" "$shots/$program-main" "$data" ||
            fail "installed $program did not show its main window"
    else
        run "$exec_line" "Tessary公司信息名录" "$shots/$program-main" "" ||
            fail "installed $program did not show its main window"
    fi
done
[ ! -e "$root/usr/bin/tvurl.idx" ] || fail "the index was written beside the program"

echo "== the portable folder"
mkdir "$work/portable-unpacked"
tar -xzf "$archive" -C "$work/portable-unpacked"
folder=$work/portable-unpacked/$top
# No settings at all: the data beside the program is all it needs.
rm -rf "$work/etc" "$work/config"
run "$folder/archiva" "Buildoc" "$work/portable-archiva" "$folder" ||
    fail "the portable archiva did not show its main window"
run "$folder/firmbook" "Tessary公司信息名录" "$work/portable-firmbook" "" ||
    fail "the portable firmbook did not show its main window"
echo "package checks passed"

#!/usr/bin/env bash
# Checks a built Debian package of Meterling: its name and control fields, its file list, the
# Plasma widget and the GNOME Shell extension (both running /usr/bin/meterling), that its Depends
# covers every library its binaries link, lintian (no errors), the AppStream metadata, the desktop
# entry and the manual page, and that the unpacked program runs: --version, and --print against
# the fake Claude Code tool. With --install (as root, on a system made for it, such as the Debian
# 13 root) it then installs the package with apt-get, runs the installed program, and removes it
# again (purged: no file of it left). The version must name the Debian release it is checked on
# (~deb12, ~deb13), and the views be the forms that release's shells run.
# Usage: tests/package/check-package.sh [--install] PACKAGE.deb
# Prints what it checks; exits non-zero after the first failed check.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
install=0
if [ "${1:-}" = --install ]; then
    install=1
    shift
fi
deb=$(realpath "${1:?usage: check-package.sh [--install] PACKAGE.deb}")
app_id=org.meterling.Meterling

fail() {
    echo "check-package: FAIL: $*" >&2
    exit 1
}
pass() { echo "check-package: ok: $*"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- name and control fields
version=$(sed -n 's/^project(Meterling VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ -n "$version" ] || fail "no project version in $root/CMakeLists.txt"
# Built here for this Debian release: its version says which (~deb12, ~deb13); Debian 13 and
# later run Plasma 6 and GNOME Shell 45 or later.
release=$(. /etc/os-release && [ "${ID:-}" = debian ] && echo "${VERSION_ID:-}")
upstream=$version
[ -n "$release" ] && version="$version~deb$release"
[ "$(basename "$deb")" = "meterling_${version}_${arch}.deb" ] ||
    fail "file name $(basename "$deb"), expected meterling_${version}_${arch}.deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = meterling ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
pass "meterling $version $arch, $(stat -c %s "$deb") bytes, Installed-Size $(field Installed-Size) KiB"

# --- file list: what must be there, and nothing outside /usr or not owned by root
dpkg-deb -c "$deb" >"$work/contents"
awk '{ print $6 }' "$work/contents" | sed 's|^\./|/|; s|/$||' | grep -v '^/\?$' >"$work/paths"
required=(
    /usr/bin/meterling
    "/usr/lib/$multiarch/meterling/meterling-tray.so"
    "/usr/share/applications/$app_id.desktop"
    "/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    "/usr/share/metainfo/$app_id.metainfo.xml"
    /usr/share/man/man1/meterling.1.gz
    /usr/share/doc/meterling/copyright
    /usr/share/doc/meterling/changelog.gz
)
for size in 32 48 64 128 256; do
    required+=("/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
plasmoid=/usr/share/plasma/plasmoids/$app_id.Widget
extension=/usr/share/gnome-shell/extensions/meterling@meterling.example.org
for file in metadata.json contents/ui/main.qml contents/ui/PanelText.qml contents/ui/Details.qml \
    contents/ui/ExecutableSource.qml contents/code/readout.js contents/config/main.xml; do
    required+=("$plasmoid/$file")
done
for file in metadata.json extension.js readout.js; do
    required+=("$extension/$file")
done
for path in "${required[@]}"; do
    grep -qxF "$path" "$work/paths" || fail "the package lacks $path"
done
outside=$(grep -v '^/usr\(/\|$\)' "$work/paths" || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
local_files=$(grep '^/usr/local\(/\|$\)' "$work/paths" || true)
[ -z "$local_files" ] || fail "files under /usr/local: $local_files"
not_root=$(awk '$2 != "root/root"' "$work/contents")
[ -z "$not_root" ] || fail "entries not owned by root: $not_root"
pass "file list: ${#required[@]} required files present, all under /usr, owned by root"

# --- the desktop views: the Plasma widget and the GNOME Shell extension run /usr/bin/meterling
dpkg-deb -x "$deb" "$work/root"
meta="$work/root$plasmoid/metadata.json"
if [ "${release:-0}" -ge 13 ]; then
    forms="Plasma 6, GNOME Shell 45 and later"
    jq -e --arg id "$app_id.Widget" '.KPlugin.Id == $id and .KPackageStructure == "Plasma/Applet"
        and ."X-Plasma-API-Minimum-Version" == "6.0"' "$meta" >/dev/null ||
        fail "the widget's metadata.json is not Plasma 6's: $(cat "$meta")"
    grep -q '^PlasmoidItem {' "$work/root$plasmoid/contents/ui/main.qml" ||
        fail "the widget is not the form for Plasma 6"
    shell_version=48
    grep -q '^export default class' "$work/root$extension/extension.js" ||
        fail "the extension is not the form for GNOME Shell 45 and later"
else
    forms="Plasma 5.27, GNOME Shell 43-44"
    jq -e --arg id "$app_id.Widget" '.KPlugin.Id == $id and .KPlugin.ServiceTypes == ["Plasma/Applet"]
        and ."X-Plasma-MainScript" == "ui/main.qml"' "$meta" >/dev/null ||
        fail "the widget's metadata.json is not Plasma 5's: $(cat "$meta")"
    shell_version=43
    grep -q '^function init(' "$work/root$extension/extension.js" ||
        fail "the extension is not the form for GNOME Shell 43-44"
fi
grep -qF '<default>/usr/bin/meterling</default>' "$work/root$plasmoid/contents/config/main.xml" ||
    fail "the widget does not run /usr/bin/meterling"
meta="$work/root$extension/metadata.json"
jq -e --arg v "$shell_version" '.uuid == "meterling@meterling.example.org"
    and .meterling == "/usr/bin/meterling" and (."shell-version" | index($v))' "$meta" >/dev/null ||
    fail "the extension's metadata.json: $(cat "$meta")"
pass "Plasma widget $app_id.Widget and GNOME Shell extension, the forms for $forms, run /usr/bin/meterling"

# --- Depends: the Qt 6 libraries, the platform plugins, and the package of every library linked
depends=$(field Depends)
# shellcheck disable=SC2020 # both separators become a line feed
depends_names=" $(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/:.*//' | xargs) "
# Debian 13 renamed the libraries whose interface has time_t in it (libqt6core6t64).
for p in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
    [[ "$depends_names" == *" $p "* || "$depends_names" == *" ${p}t64 "* ]] ||
        fail "Depends lacks $p: $depends"
done
while IFS= read -r -d '' elf; do
    file -b "$elf" | grep -q '^ELF' || continue
    ldd "$elf" >"$work/ldd" 2>&1 || true
    ! grep -q 'not found' "$work/ldd" || fail "${elf#"$work/root"}: $(grep 'not found' "$work/ldd")"
    for soname in $(objdump -p "$elf" | awk '$1 == "NEEDED" { print $2 }'); do
        lib=$(awk -v so="$soname" '$1 == so && $3 ~ /^\// { print $3 }' "$work/ldd")
        [ -n "$lib" ] || fail "${elf#"$work/root"}: $soname not resolved"
        owner=$(dpkg -S "$lib" 2>/dev/null || dpkg -S "$(realpath "$lib")" 2>/dev/null ||
            dpkg -S "${lib#/usr}" 2>/dev/null || true)
        owner=${owner%%:*}
        owner=${owner%%,*}
        [ -n "$owner" ] || fail "${elf#"$work/root"}: no Debian package owns $lib"
        [[ "$depends_names" == *" $owner "* ]] ||
            fail "${elf#"$work/root"} links $soname of $owner, which Depends lacks: $depends"
    done
done < <(find "$work/root" -type f -print0)
pass "Depends: $depends"

# --- lintian: no errors; warnings and notes are printed
lintian_out=$(lintian --fail-on none --display-info "$deb" 2>&1 | grep -v 'running with root privileges' || true)
# shellcheck disable=SC2001 # a prefix for every line
echo "$lintian_out" | sed 's/^/  lintian: /'
! echo "$lintian_out" | grep -q '^E:' || fail "lintian reports errors"
pass "lintian: no errors ($(echo "$lintian_out" | grep -c '^W:' || true) warnings)"

# --- AppStream metadata and desktop entry
metainfo="$work/root/usr/share/metainfo/$app_id.metainfo.xml"
appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream" 2>&1 ||
    { cat "$work/appstream"; fail "appstreamcli validate --no-net"; }
sed 's/^/  appstream: /' "$work/appstream"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metadata does not launch $app_id.desktop"
grep -q "<release version=\"$upstream\"" "$metainfo" || fail "the metadata has no release $upstream"
pass "appstreamcli validate --no-net"
entry="$work/root/usr/share/applications/$app_id.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate $app_id.desktop"
# "Launch at login" and the menu entry both start the program where the package puts it.
grep -qx 'Exec="/usr/bin/meterling"' "$entry" || fail "Exec is not /usr/bin/meterling: $(grep ^Exec "$entry")"
pass 'desktop-file-validate; Exec="/usr/bin/meterling"'

# --- manual page: renders without warnings, and names every option --help lists
program="$work/root/usr/bin/meterling"
manual="$work/root/usr/share/man/man1/meterling.1.gz"
MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$manual" >"$work/man.txt" 2>"$work/man.err" ||
    fail "man -l failed: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "the manual page renders with warnings: $(cat "$work/man.err")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" SETTINGS FILES EXAMPLES; do
    grep -qx "$section" "$work/man.txt" || fail "the manual page has no $section section"
done
env -i PATH=/usr/bin:/bin "$program" --help >"$work/help.txt" || fail "meterling --help failed"
while IFS= read -r option; do
    grep -qF -- "$option" "$work/man.txt" || fail "the manual page does not mention $option"
done < <(grep -o -- '--[a-z][a-z-]*' "$work/help.txt" | sort -u)
pass "man --warnings -l: no warnings; every option of --help is in it ($(wc -l <"$work/man.txt") lines)"

# --- the unpacked program runs: --version, and --print against the fake tool
home="$work/home"
mkdir -p "$home/.local/bin"
ln -s "$root/tests/fake/claude-replies" "$home/.local/bin/claude"
cp "$root/tests/fixtures/answer.jsonl" "$home/.local/bin/reply"
run() {
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        XDG_STATE_HOME="$home/.local/state" LANG=C.UTF-8 "$program" "$@"
}
printed=$(run --version) || fail "meterling --version failed"
[[ "$printed" == *"$upstream"* ]] || fail "meterling --version printed '$printed', not $upstream"
pass "meterling --version: $printed"
status=0
printed=$(run --print 2>"$work/print.err") || status=$?
[ "$status" = 0 ] || fail "meterling --print exited $status: $printed $(cat "$work/print.err")"
expected="S 42% · W 40% · F 3% · L 60%"
[ "$printed" = "$expected" ] || fail "meterling --print printed '$printed', expected '$expected'"
[ -s "$home/.local/bin/request" ] || fail "the fake tool was not asked"
pass "meterling --print against the fake tool: $printed"

# --- the unpacked tray loads its module from where the package puts it, and shows a reading
mkdir -p "$home/.config/Meterling" "$work/runtime"
chmod 700 "$work/runtime"
printf '[General]\nonlyWhileClaude=false\n' >"$home/.config/Meterling/Meterling.conf"
status=0
# shellcheck disable=SC2016 # the script expands its own arguments
env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 \
    "$root/tests/xvfb/with-tray.sh" bash -c '
        "$1" 2>"$2" &
        pid=$!
        for _ in $(seq 100); do
            grep -q "bar: S 42%" "$2" && break
            kill -0 $pid 2>/dev/null || break
            sleep 0.2
        done
        kill $pid 2>/dev/null && wait $pid 2>/dev/null
        grep -q "bar: S 42%" "$2"' tray "$program" "$work/tray.log" || status=$?
if [ "$status" = 77 ]; then
    echo "check-package: SKIPPED: the tray (Xvfb or trayer missing)"
elif [ "$status" != 0 ]; then
    sed 's/^/  tray: /' "$work/tray.log"
    fail "the unpacked tray did not show a reading"
else
    pass "the unpacked tray loaded its module and showed: $(grep -m1 -o 'bar: S 42%.*' "$work/tray.log")"
fi

# --- installed with apt-get and removed again (--install)
[ "$install" = 1 ] || exit 0
[ "$(id -u)" = 0 ] || fail "--install needs root"
! dpkg-query -W -f='${Status}' meterling 2>/dev/null | grep -q 'ok installed' ||
    fail "meterling is installed already"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install $deb"; }
[ "$(dpkg-query -W -f='${Status} ${Version}' meterling)" = "install ok installed $version" ] ||
    fail "after apt-get install: $(dpkg-query -W -f='${Status} ${Version}' meterling)"
dpkg -L meterling >"$work/installed"
printed=$(env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 meterling --version) ||
    fail "the installed meterling --version failed"
pass "installed with apt-get ($(grep -c . "$work/installed") paths); /usr/bin/meterling --version: $printed"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq meterling >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get purge meterling"; }
! dpkg-query -W -f='${Status}' meterling 2>/dev/null | grep -q 'ok installed' ||
    fail "still installed after apt-get purge"
left=$(while IFS= read -r path; do [ ! -f "$path" ] || echo "$path"; done <"$work/installed")
[ -z "$left" ] || fail "files left after apt-get purge: $left"
pass "removed with apt-get purge: no file of it left"

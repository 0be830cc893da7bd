#!/usr/bin/env bash
# Installs the build tree BUILD_DIR into a temporary prefix (holding a space, as home folders may)
# and checks what a desktop needs: the executable, a valid .desktop entry that starts exactly
# that executable, and the icon at every size. Usage: tst_install.sh BUILD_DIR
set -euo pipefail
build=$1
app_id=org.meterling.Meterling
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/my apps"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; exit 1; }

[ -x "$prefix/bin/meterling" ] || fail "bin/meterling missing or not executable"
timeout 20 "$prefix/bin/meterling" --version | grep -q '^meterling ' || fail "installed meterling --version"
# The installed tray application finds its module: it starts, logs its start line and keeps
# running until stopped (no display is needed with Qt's offscreen platform).
mkdir -p "$tmp/home"
HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_RUNTIME_DIR="$tmp/home" \
    QT_QPA_PLATFORM=offscreen timeout 5 "$prefix/bin/meterling" 2>"$tmp/tray.log" && status=0 || status=$?
[ "$status" = 124 ] || fail "installed tray application ended with status $status: $(cat "$tmp/tray.log")"
grep -q 'start, watching' "$tmp/tray.log" || fail "installed tray application did not start: $(cat "$tmp/tray.log")"
# `--watch --notify` finds its notifications module too (it says so on standard error if not).
HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" timeout 3 "$prefix/bin/meterling" --watch \
    --notify >/dev/null 2>"$tmp/watch.log" || true
! grep -q 'cannot load' "$tmp/watch.log" || fail "installed --watch --notify: $(cat "$tmp/watch.log")"

entry="$prefix/share/applications/$app_id.desktop"
if [ ! -f "$entry" ]; then
    fail "share/applications/$app_id.desktop missing"
else
    if command -v desktop-file-validate >/dev/null; then
        if ! out=$(desktop-file-validate "$entry" 2>&1) || [ -n "$out" ]; then
            fail "desktop-file-validate: $out"
        fi
    else
        echo "desktop-file-validate not installed (package desktop-file-utils): entry not validated"
    fi
    # The prefix holds a space, so the path is quoted; nothing in it needs a backslash.
    for line in "Exec=\"$prefix/bin/meterling\"" "Icon=$app_id" "Categories=Utility;" \
        "StartupNotify=false" "Type=Application" "Name=Meterling"; do
        grep -qxF -- "$line" "$entry" || fail "entry lacks the line: $line"
    done
    grep -q '^Keywords=.\+;$' "$entry" || fail "entry lacks Keywords"
fi

# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'; }
icons="$prefix/share/icons/hicolor"
for size in 32 48 64 128 256; do
    png="$icons/${size}x${size}/apps/$app_id.png"
    if [ ! -f "$png" ]; then
        fail "icon ${size}x${size} missing"
    elif [ "$(png_size "$png")" != "${size}x${size}" ]; then
        fail "icon ${size}x${size} is $(png_size "$png")"
    fi
done
grep -q '<svg' "$icons/scalable/apps/$app_id.svg" 2>/dev/null || fail "scalable icon missing"

# The desktop views: the Plasma widget and the GNOME Shell extension, each naming the program by
# its full path under the configured prefix (not --prefix: the program remembers the configured one).
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
plasmoid="$prefix/share/plasma/plasmoids/$app_id.Widget"
for file in metadata.json contents/ui/main.qml contents/ui/PanelText.qml contents/ui/Details.qml \
    contents/ui/ExecutableSource.qml contents/code/readout.js contents/config/main.xml; do
    [ -f "$plasmoid/$file" ] || fail "widget: share/plasma/plasmoids/$app_id.Widget/$file missing"
done
grep -qF "\"Id\": \"$app_id.Widget\"" "$plasmoid/metadata.json" 2>/dev/null || fail "widget: metadata.json lacks its Id"
grep -qF "<default>$configured/bin/meterling</default>" "$plasmoid/contents/config/main.xml" 2>/dev/null ||
    fail "widget: the program is not $configured/bin/meterling"
extension="$prefix/share/gnome-shell/extensions/meterling@meterling.example.org"
for file in metadata.json extension.js readout.js; do
    [ -f "$extension/$file" ] || fail "extension: $file missing"
done
grep -qF "\"meterling\": \"$configured/bin/meterling\"" "$extension/metadata.json" 2>/dev/null ||
    fail "extension: the program is not $configured/bin/meterling"
# The forms the build chose (METERLING_PLASMA, METERLING_GNOME_SHELL) are the ones installed.
plasma=$(sed -n 's/^METERLING_PLASMA:STRING=//p' "$build/CMakeCache.txt")
shell=$(sed -n 's/^METERLING_GNOME_SHELL:STRING=//p' "$build/CMakeCache.txt")
if [ "$plasma" = 6 ]; then
    grep -q '^PlasmoidItem {' "$plasmoid/contents/ui/main.qml" 2>/dev/null ||
        fail "widget: not the form for Plasma 6"
else
    grep -q "^import org.kde.plasma.core 2.0" "$plasmoid/contents/ui/main.qml" 2>/dev/null ||
        fail "widget: not the form for Plasma 5"
fi
if [ "$shell" = 45 ]; then
    grep -q '^export default class' "$extension/extension.js" 2>/dev/null ||
        fail "extension: not the form for GNOME Shell 45 and later"
else
    grep -q '^function init(' "$extension/extension.js" 2>/dev/null ||
        fail "extension: not the form for GNOME Shell 43-44"
fi

if [ "$failures" -gt 0 ]; then
    echo "tst_install: $failures failure(s); installed files:"
    (cd "$prefix" && find . -type f | sort)
    exit 1
fi
echo "tst_install: passed"

#!/usr/bin/env bash
# What Meterling's own panel views cost in their shells, idle: the Plasma widget in plasmashell
# 5.27 and the GNOME Shell extension in GNOME Shell 43 without a tray (tests/panels/with-panel.sh
# hosts `plasma` and `gnome-notray`), each running the built program against the fake tool, so
# that every run but the first few reads the shared stored reading.
#
# Each shell runs twice for SECONDS: without the view (the shell's own idle cost) and with it.
# From /proc/<shell pid>/stat: the shell's own CPU time (utime + stime) and that of its reaped
# children (cutime + cstime: each run's /bin/sh and `meterling --print`, and the tool whenever a
# run asked it), both per hour; the view's cost is the difference of the shell's own time plus
# the children's. Also the readings taken from the tool in the window (from the history).
#
# Usage: bench/desktop_cost.sh [BUILD_DIR] [SECONDS] [HOSTS]
#        (defaults: build, 600, "plasma gnome-notray"). Needs root (the GNOME host does).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
plasmoid=org.meterling.Meterling.Widget
uuid=meterling@meterling.example.org

if [ "${1:-}" != --inner ]; then
    build=$(realpath "${1:-$root/build}")
    seconds=${2:-600}
    hosts=${3:-plasma gnome-notray}
    meterling=$build/app/meterling
    if [ ! -x "$meterling" ] || [ ! -d "$build/desktop/plasma/$plasmoid" ]; then
        echo "desktop_cost: build $build first (meterling, meterling_desktop)" >&2
        exit 1
    fi
    # shellcheck source=cost/lib.sh
    . "$here/cost/lib.sh"
    results=$(mktemp)
    trap 'rm -rf "${seed:-}" "$results"' EXIT
    for host in $hosts; do
        for view in without with; do
            seed=$(mktemp -d)
            make_home "$seed" onlyWhileClaude=false
            # The shell's HOME is its own (with-panel.sh): settings where it looks for them.
            mkdir -p "$seed/.config"
            mv "$seed/config/Meterling" "$seed/.config/Meterling"
            rm -rf "$seed/config" "$seed/runtime"
            if [ "$view" = with ]; then
                mkdir -p "$seed/.local/share/plasma/plasmoids" "$seed/.local/share/gnome-shell/extensions"
                cp -a "$build/desktop/plasma/$plasmoid" "$seed/.local/share/plasma/plasmoids/"
                sed -i "s|<default>[^<]*</default>|<default>$meterling</default>|" \
                    "$seed/.local/share/plasma/plasmoids/$plasmoid/contents/config/main.xml"
                cp -a "$build/desktop/gnome-shell-43/$uuid" "$seed/.local/share/gnome-shell/extensions/"
                sed -i "s|\"meterling\": \"[^\"]*\"|\"meterling\": \"$meterling\"|" \
                    "$seed/.local/share/gnome-shell/extensions/$uuid/metadata.json"
            fi
            echo "== $host, $view the view, ${seconds} s" >&2
            PANEL_HOME_SEED=$seed PANEL_GNOME_EXTENSIONS=$([ "$view" = with ] && echo "$uuid") \
                PANEL_TIMEOUT=$((seconds + 300)) "$root/tests/panels/with-panel.sh" "$host" -- \
                bash "$0" --inner "$host" "$view" "$seconds" "$meterling" >>"$results"
            rm -rf "$seed"
        done
    done
    awk -v secs="$seconds" '
        { own[$1, $2] = $3; kids[$1, $2] = $4; readings[$1, $2] = $5; hosts[$1] = 1 }
        END {
            printf "%-13s %-8s %14s %16s %9s\n", "shell", "view", "shell CPU s/h", "children CPU s/h", "readings"
            for (h in hosts) {
                for (v = 0; v < 2; v++) {
                    view = v ? "with" : "without"
                    printf "%-13s %-8s %14.2f %16.2f %9d\n", h, view, own[h, view] * 3600 / secs,
                        kids[h, view] * 3600 / secs, readings[h, view]
                }
                cost = own[h, "with"] - own[h, "without"] + kids[h, "with"] - kids[h, "without"]
                printf "%-13s the view costs %.2f s of CPU per hour (%.3f %% of one core)\n", h,
                    cost * 3600 / secs, cost * 100 / secs
            }
        }' "$results"
    exit 0
fi

# --- Inside with-panel.sh: the shell is up. ---------------------------------------------------
host=$2 view=$3 seconds=$4 meterling=$5
# shellcheck source=cost/lib.sh
. "$here/cost/lib.sh"
shell_pid() {
    local name=$1 file pid
    while IFS= read -r file; do
        pid=${file#/proc/}
        pid=${pid%/environ}
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$name" ] && echo "$pid" && return 0
    done < <(grep -lzxF "PANEL_RUN=$PANEL_RUN" /proc/[0-9]*/environ 2>/dev/null)
    return 1
}
case "$host" in
plasma) name=plasmashell ;;
*) name=gnome-shell ;;
esac
pid=$(wait_until 20 shell_pid "$name" >/dev/null && shell_pid "$name") ||
    { echo "desktop_cost: no $name" >&2; exit 1; }
if [ "$host" = plasma ] && [ "$view" = with ]; then
    busctl --user call org.kde.plasmashell /PlasmaShell org.kde.PlasmaShell evaluateScript s \
        "panels()[0].addWidget('$plasmoid')" >/dev/null
fi
# Settled: the first reading taken and shown.
sleep 30
readings() {
    "$meterling" --history --format csv --days 1 2>/dev/null | tail -n +2 | wc -l
}
before=$(readings)
read -r t0 _ _ _ _ c0 < <(proc_sample "$pid")
sleep "$seconds"
read -r t1 _ _ _ _ c1 < <(proc_sample "$pid")
hz=$(getconf CLK_TCK)
awk -v h="$host" -v v="$view" -v t="$((t1 - t0))" -v c="$((c1 - c0))" -v hz="$hz" \
    -v r="$(($(readings) - before))" 'BEGIN { printf "%s %s %.2f %.2f %d\n", h, v, t / hz, c / hz, r }'

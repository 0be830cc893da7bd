#!/usr/bin/env bash
# What Meterling's own panel views cost in their shells, idle: the Plasma widget in plasmashell
# (5.27 or 6) and the GNOME Shell extension in GNOME Shell (43 or 48) without a tray
# (tests/panels/with-panel.sh hosts `plasma` and `gnome-notray`), each running the built program
# against the fake tool, so that every run but the first few reads the shared stored reading. The
# views are the forms the build made for this system (its METERLING_PLASMA and
# METERLING_GNOME_SHELL); a build tree of an older layout (desktop/plasma/<id>) works too. In the
# Debian 13 root: scripts/debian13-root.sh run bench/desktop_cost.sh build-debian13.
#
# Each shell runs twice for SECONDS: without the view (the shell's own idle cost) and with it.
# From /proc: the shell's own CPU time (utime + stime), that of its reaped children (cutime +
# cstime: each of the widget's runs, `/bin/sh` and `meterling --print`, and the tool whenever a
# run asked it), and that of the processes still running below it (the extension's `meterling
# --watch`, with the tool runs it reaped), all per hour; the view's cost is what the run with it
# adds. Also the readings taken from the tool in the window (from the history). Each shell runs
# in a process namespace of its own (unshare --pid), as on an idle desktop.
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
    cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null; }
    widget=$build/desktop/plasma-$(cached METERLING_PLASMA)/$plasmoid
    [ -d "$widget" ] || widget=$build/desktop/plasma/$plasmoid
    extension=$build/desktop/gnome-shell-$(cached METERLING_GNOME_SHELL)/$uuid
    [ -d "$extension" ] || extension=$build/desktop/gnome-shell-43/$uuid
    if [ ! -x "$meterling" ] || [ ! -d "$widget" ] || [ ! -d "$extension" ]; then
        echo "desktop_cost: build $build first (meterling, meterling_desktop)" >&2
        exit 1
    fi
    echo "desktop_cost: $widget, $extension" >&2
    # shellcheck source=cost/lib.sh
    . "$here/cost/lib.sh"
    results=$(mktemp)
    trap 'rm -rf "${template:-}" "$results"' EXIT
    for host in $hosts; do
        for view in without with; do
            template=$(mktemp -d)
            make_home "$template" onlyWhileClaude=false
            # The shell's HOME is its own (with-panel.sh): settings where it looks for them.
            mkdir -p "$template/.config"
            mv "$template/config/Meterling" "$template/.config/Meterling"
            rm -rf "$template/config" "$template/runtime"
            if [ "$view" = with ]; then
                mkdir -p "$template/.local/share/plasma/plasmoids" "$template/.local/share/gnome-shell/extensions"
                cp -a "$widget" "$template/.local/share/plasma/plasmoids/"
                sed -i "s|<default>[^<]*</default>|<default>$meterling</default>|" \
                    "$template/.local/share/plasma/plasmoids/$plasmoid/contents/config/main.xml"
                cp -a "$extension" "$template/.local/share/gnome-shell/extensions/"
                sed -i "s|\"meterling\": \"[^\"]*\"|\"meterling\": \"$meterling\"|" \
                    "$template/.local/share/gnome-shell/extensions/$uuid/metadata.json"
            fi
            echo "== $host, $view the view, ${seconds} s" >&2
            # In a process namespace of its own, as an idle desktop: the watch's application
            # scan (every 5 s) then reads the session's processes, not a busy machine's.
            PANEL_HOME_TEMPLATE=$template PANEL_GNOME_EXTENSIONS=$([ "$view" = with ] && echo "$uuid") \
                PANEL_TIMEOUT=$((seconds + 300)) unshare --pid --fork --mount-proc \
                "$root/tests/panels/with-panel.sh" "$host" -- \
                bash "$0" --inner "$host" "$view" "$seconds" "$meterling" >>"$results"
            rm -rf "$template"
        done
    done
    awk -v secs="$seconds" '
        { own[$1, $2] = $3; kids[$1, $2] = $4 + $6; readings[$1, $2] = $5; hosts[$1] = 1 }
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
# CPU ticks of the processes running below $1 (not itself): their own and their reaped
# children's.
descendant_ticks() {
    local file line
    for file in /proc/[0-9]*/stat; do
        read -r line 2>/dev/null <"$file" || continue
        line=${line%% (*}\ ${line##*) } # pid, then the fields after the command name
        echo "$line"
    done | awk -v top="$1" '{ up[$1] = $3; cpu[$1] = $13 + $14 + $15 + $16 }
        END {
            for (p in up) {
                q = up[p]
                while (q != top && q in up && q > 1) q = up[q]
                if (q == top) total += cpu[p]
            }
            print total + 0
        }'
}
before=$(readings)
read -r t0 _ _ _ _ c0 < <(proc_sample "$pid")
d0=$(descendant_ticks "$pid")
sleep "$seconds"
read -r t1 _ _ _ _ c1 < <(proc_sample "$pid")
d1=$(descendant_ticks "$pid")
hz=$(getconf CLK_TCK)
awk -v h="$host" -v v="$view" -v t="$((t1 - t0))" -v c="$((c1 - c0))" -v hz="$hz" \
    -v r="$(($(readings) - before))" -v d="$((d1 - d0))" \
    'BEGIN { printf "%s %s %.2f %.2f %d %.2f\n", h, v, t / hz, c / hz, r, d / hz }'

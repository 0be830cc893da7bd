#!/usr/bin/env bash
# Measures the tray application on the private X server that tests/xvfb/with-tray.sh started
# (DISPLAY and METERLING_TRAY_PID come from there); HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR
# point at a home made by make_home (bench/cost/lib.sh).
#
# Usage: tray.sh METERLING OUT menus COUNT   samples after start, opens and closes the menu COUNT
#                                            times (click on the docked icon, Escape), samples
#        tray.sh METERLING OUT idle SECONDS  samples after start, then each minute for SECONDS
# Writes "label seconds ticks switches rss_kb pss_kb threads child_ticks tool_pid" lines to OUT
# (see proc_sample), "label" being start, menus, minute or end; exits 1 when the icon does not dock
# or the menu does not open.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
meterling=$1 out=$2 mode=$3 amount=$4
: >"$out"
: >"$out.threads"

"$meterling" >"$HOME/tray.log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null; wait "$app" 2>/dev/null' EXIT

# The docked icon: a window of ours (by _NET_WM_PID) inside the tray's window trees, found as
# tests/xvfb/XTools.h does.
icon_window() {
    local top w
    local -A ours=()
    for w in $(xdotool search --pid "$app" 2>/dev/null); do ours[$w]=1; done
    for top in $(xdotool search --pid "$METERLING_TRAY_PID" 2>/dev/null); do
        for w in $(xwininfo -tree -id "$top" | sed -n 's/^ \+\(0x[0-9a-fA-F]\+\) .*/\1/p'); do
            if [ -n "${ours[$((w))]:-}" ]; then
                echo $((w))
                return 0
            fi
        done
    done
    return 1
}
docked() { icon=$(icon_window); }
if ! wait_until 30 docked; then
    echo "tray.sh: the icon did not dock" >&2
    exit 1
fi

# A fetch shows as the fake tool writing its pid; it is over once that process is gone.
fetch_over() {
    local pid
    pid=$(cat "$HOME/.local/bin/pid" 2>/dev/null) && [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null
}
if grep -q '^onlyWhileClaude=false' "$XDG_CONFIG_HOME/Meterling/Meterling.conf"; then
    wait_until 30 fetch_over || { echo "tray.sh: the first fetch did not end" >&2; exit 1; }
fi
sleep 3 # let start-up work (the first scans, the first render) settle

started=$EPOCHREALTIME
# The last fetch's tool pid ends each line ("-" before any), to count the fetches. OUT.threads
# gets "label tid switches" for each thread, as the switches of a thread that has ended are no
# longer to be read.
record() {
    echo "$1 $(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')" \
        "$(proc_sample "$app") $(cat "$HOME/.local/bin/pid" 2>/dev/null || echo -)" >>"$out"
    awk -v label="$1" '/^Pid:/ { tid = $2 } /^(non)?voluntary_ctxt_switches:/ { s[tid] += $2 }
        END { for (t in s) print label, t, s[t] }' /proc/"$app"/task/*/status >>"$out.threads"
}
record start

case $mode in
menus)
    read -r x y < <(xwininfo -id "$icon" | awk '
        /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /Width:/ { w = $NF } /Height:/ { h = $NF }
        END { print x + int(w / 2), y + int(h / 2) }')
    visible() { xdotool search --onlyvisible --pid "$app" 2>/dev/null | wc -l; }
    shown=$(visible)
    menu_open() { [ "$(visible)" -gt "$shown" ]; }
    menu_closed() { [ "$(visible)" -le "$shown" ]; }
    for ((i = 1; i <= amount; i++)); do
        xdotool mousemove "$x" "$y" click 1
        wait_until 10 menu_open || { echo "tray.sh: opening $i showed no menu" >&2; exit 1; }
        xdotool key Escape
        wait_until 10 menu_closed || { echo "tray.sh: Escape left menu $i open" >&2; exit 1; }
        # Two clicks within the double-click time (400 ms by default) make a double click,
        # which does not open the menu.
        sleep 0.5
    done
    sleep 3
    record menus
    ;;
idle)
    for ((minute = 1; minute * 60 < amount; minute++)); do
        sleep_until=$(awk -v s="$started" -v m="$minute" 'BEGIN { printf "%.3f", s + 60 * m }')
        sleep "$(awk -v t="$sleep_until" -v n="$EPOCHREALTIME" 'BEGIN { d = t - n; printf "%.3f", (d > 0 ? d : 0) }')"
        record minute
    done
    sleep "$(awk -v s="$started" -v a="$amount" -v n="$EPOCHREALTIME" 'BEGIN { d = s + a - n; printf "%.3f", (d > 0 ? d : 0) }')"
    record end
    ;;
esac
kill -0 "$app" 2>/dev/null || { echo "tray.sh: meterling ended early" >&2; exit 1; }

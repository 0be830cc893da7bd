#!/usr/bin/env bash
# D-Bus signals that the tray sends while idle with a reading shown. Runs the tray as a
# StatusNotifierItem (METERLING_TRAY=sni, offscreen) with the fake tool (bench/cost/lib.sh) on a
# private session bus and counts with dbus-monitor the signals from its item
# (/StatusNotifierItem) and menu (/MenuBar) after a warm-up, in all and between readings (more
# than 5 s after a start of the tool).
#
# Usage: bench/sni_signals.sh METERLING [SECONDS [RESETS]]
#   SECONDS  how long to count (default 600: four refreshes at the default interval of 150 s)
#   RESETS   moving (default): the reading's reset times a few hours and days ahead, so that its
#            "resets in" texts move on every minute; none: no reset times, so that nothing
#            shown changes between two readings
# Prints the signals per member, the total per minute, and those between readings.
set -eu
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
meterling=$(realpath "$1")
seconds=${2:-600}
resets=${3:-moving}
warmup=10

if [ -z "${SNI_SIGNALS_INSIDE:-}" ]; then
    exec env SNI_SIGNALS_INSIDE=1 dbus-run-session -- bash "$0" "$meterling" "$seconds" "$resets"
fi

# shellcheck source=cost/lib.sh
. "$here/cost/lib.sh"
work=$(mktemp -d)
trap 'kill "${app:-}" "${monitor:-}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
make_home "$work" onlyWhileClaude=false
answer="$(dirname "$here")/tests/fixtures/answer.jsonl"
case "$resets" in
moving)
    soon=$(date -u -d '+3 hours' +%Y-%m-%dT%H:%M:%S.000Z)
    later=$(date -u -d '+3 days' +%Y-%m-%dT%H:%M:%S.000Z)
    sed -e "s/2025-06-01T15:00:00.250Z/$soon/g" -e "s/2025-06-04T12:00:00.000Z/$later/g" \
        "$answer" >"$work/.local/bin/reply"
    ;;
none) sed -e 's/"resets_at":"[^"]*"/"resets_at":null/g' "$answer" >"$work/.local/bin/reply" ;;
*)
    echo "sni_signals: RESETS is moving or none, not '$resets'" >&2
    exit 2
    ;;
esac
home_env "$work"

dbus-monitor --session "type='signal'" >"$work/monitor.log" 2>/dev/null &
monitor=$!
env "${home_vars[@]}" PATH="$work/.local/bin:$PATH" METERLING_TRAY=sni QT_QPA_PLATFORM=offscreen \
    "$meterling" >"$work/tray.log" 2>&1 &
app=$!

# "TIME MEMBER" for each signal of the item or its menu.
ours() {
    grep -E 'path=/(StatusNotifierItem|MenuBar);' "$work/monitor.log" |
        sed -E 's/.* time=([0-9.]+) .* member=([A-Za-z]+).*/\1 \2/'
}
sleep "$warmup"
before=$(ours | wc -l)
from=$(date +%s)
sleep "$seconds"
ours | tail -n +"$((before + 1))" >"$work/counted"
kill -0 "$app" || { echo "sni_signals: the tray ended early:" >&2; cat "$work/tray.log" >&2; exit 1; }
total=$(wc -l <"$work/counted")
echo "shown: $(grep -o 'bar: .*' "$work/tray.log" | tail -1)"
echo "reset times: $resets"
echo "signals in ${seconds} s after a ${warmup} s warm-up (start-up: $before):"
cut -d' ' -f2 "$work/counted" | sort | uniq -c | sed 's/^/  /'
awk -v n="$total" -v s="$seconds" 'BEGIN { printf "per minute: %.2f\n", n * 60 / s }'
awk -v from="$from" '{ printf "%s %.0f s %s\n", (NR == 1 ? "times:" : ""), $1 - from, $2 }' \
    "$work/counted" | paste -sd' ' | sed 's/^/  /'
awk -v from="$from" '$3 >= from - 5 { printf " %d s", $3 - from }' "$work/.local/bin/starts" |
    sed 's/^/  readings at:/'
echo
# The tool's starts (third field of each line of its "starts" file) are the readings.
awk -v from="$from" 'NR == FNR { if ($3 >= from - 5) start[++n] = $3; next }
    { between = 1
      for (i = 1; i <= n; i++) if ($1 >= start[i] - 1 && $1 <= start[i] + 5) between = 0
      if (between) { count++; list = list " " $2 } }
    END { printf "readings in the window: %d; signals between readings: %d%s\n", n, count, list }' \
    "$work/.local/bin/starts" "$work/counted"

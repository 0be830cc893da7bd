#!/usr/bin/env bash
# D-Bus signals per minute that the tray sends while idle with a reading shown. Runs the tray as
# a StatusNotifierItem (METERLING_TRAY=sni, offscreen) with the fake tool (bench/cost/lib.sh) on a
# private session bus, with reset times a few hours and days ahead so that the menu's "resets in"
# texts move on every minute, and counts with dbus-monitor the signals from its item
# (/StatusNotifierItem) and menu (/MenuBar) after a warm-up.
#
# Usage: bench/sni_signals.sh METERLING [SECONDS]    (default 600: two refreshes at the default
#                                                     interval of 5 minutes fall inside)
# Prints the signals per member and the total per minute.
set -eu
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
meterling=$(realpath "$1")
seconds=${2:-600}
warmup=10

if [ -z "${SNI_SIGNALS_INSIDE:-}" ]; then
    exec env SNI_SIGNALS_INSIDE=1 dbus-run-session -- bash "$0" "$meterling" "$seconds"
fi

# shellcheck source=cost/lib.sh
. "$here/cost/lib.sh"
work=$(mktemp -d)
trap 'kill "${app:-}" "${monitor:-}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
make_home "$work" onlyWhileClaude=false
soon=$(date -u -d '+3 hours' +%Y-%m-%dT%H:%M:%S.000Z)
later=$(date -u -d '+3 days' +%Y-%m-%dT%H:%M:%S.000Z)
sed -e "s/2025-06-01T15:00:00.250Z/$soon/g" -e "s/2025-06-04T12:00:00.000Z/$later/g" \
    "$(dirname "$here")/tests/fixtures/answer.jsonl" >"$work/.local/bin/reply"
home_env "$work"

dbus-monitor --session "type='signal'" >"$work/monitor.log" 2>/dev/null &
monitor=$!
env "${home_vars[@]}" PATH="$work/.local/bin:$PATH" METERLING_TRAY=sni QT_QPA_PLATFORM=offscreen \
    "$meterling" >"$work/tray.log" 2>&1 &
app=$!

ours() { grep -E 'path=/(StatusNotifierItem|MenuBar);' "$work/monitor.log" | sed 's/.*member=//'; }
sleep "$warmup"
before=$(ours | wc -l)
sleep "$seconds"
ours | tail -n +"$((before + 1))" >"$work/counted"
kill -0 "$app" || { echo "sni_signals: the tray ended early:" >&2; cat "$work/tray.log" >&2; exit 1; }
total=$(wc -l <"$work/counted")
echo "shown: $(grep -o 'bar: .*' "$work/tray.log" | tail -1)"
echo "signals in ${seconds} s after a ${warmup} s warm-up (start-up: $before):"
sort "$work/counted" | uniq -c | sed 's/^/  /'
awk -v n="$total" -v s="$seconds" 'BEGIN { printf "per minute: %.2f\n", n * 60 / s }'

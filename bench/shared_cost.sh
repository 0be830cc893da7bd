#!/usr/bin/env bash
# What the shared reading costs and saves.
#
#   bench/shared_cost.sh [BUILD_DIR] [RUNS] [SECONDS]     (defaults: build, 200, 600)
#
# 1. `meterling --print` served from a stored reading: the whole process's wall time (median and
#    95th percentile of RUNS runs) and its peak resident memory (GNU time), and the tool starts
#    during those runs (none is expected: the stored reading is fresh).
# 2. `meterling --statusline` on a status-line input with both windows: wall time and peak
#    resident memory as in 1, and the tool starts (none is expected: it never asks).
# 3. Tool starts with a tray, a `--watch` and twenty pollers running `--print` every 5 s for
#    SECONDS seconds, next to what the tray alone asks for in that time (one start per refresh
#    interval, 150 s), as starts per hour. The stand-in tool answers at once; the tray runs on
#    Qt's offscreen platform with "Only refresh while Claude is open" off.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
runs=${2:-200}
seconds=${3:-600}
meterling=$build/app/meterling
[ -x "$meterling" ] || { echo "shared_cost: no $meterling; build it first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "shared_cost: needs GNU time (Debian package time)" >&2; exit 1; }
# shellcheck source=bench/cost/lib.sh
. "$root/bench/cost/lib.sh"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

starts() { [ -f "$1/.local/bin/starts" ] && wc -l <"$1/.local/bin/starts" || echo 0; }

microseconds() { local t=${1//[.,]/}; echo $((10#$t)); }

# Runs `meterling ARGS` with standard input from INPUT (a file, or /dev/null) RUNS times in the
# home $home, then 11 times under GNU time; prints the median and 95th percentile wall time and
# the median peak RSS, and the tool starts meanwhile. Usage: measure LABEL INPUT ARGS...
measure() {
    local label=$1 input=$2 before times=() rss=() t0 t1 sorted median p95 rss_kb
    shift 2
    before=$(starts "$home")
    for ((i = 0; i < runs; i++)); do
        t0=$EPOCHREALTIME
        env "${home_vars[@]}" XDG_STATE_HOME="$home/state" "$meterling" "$@" <"$input" >/dev/null
        t1=$EPOCHREALTIME
        times+=($(($(microseconds "$t1") - $(microseconds "$t0"))))
    done
    sorted=$(printf '%s\n' "${times[@]}" | sort -n)
    median=$(awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] / 1000 }' <<<"$sorted")
    p95=$(awk '{ v[NR] = $1 } END { printf "%.2f", v[int(NR * 0.95)] / 1000 }' <<<"$sorted")
    for ((i = 0; i < 11; i++)); do
        rss+=("$({ env "${home_vars[@]}" XDG_STATE_HOME="$home/state" /usr/bin/time -f '%M' \
            "$meterling" "$@" <"$input" >/dev/null; } 2>&1 | tail -n 1)")
    done
    rss_kb=$(printf '%s\n' "${rss[@]}" | sort -n | sed -n 6p)
    echo "$label ($runs runs): median $median ms, 95th percentile $p95 ms"
    echo "  peak RSS: $rss_kb KB (median of 11); tool starts meanwhile: $(($(starts "$home") - before))"
}

home=$work/print
make_home "$home" "onlyWhileClaude=false"
home_env "$home"
env "${home_vars[@]}" XDG_STATE_HOME="$home/state" "$meterling" --print --max-age 0 >/dev/null

# --- 1. --print from the stored reading --------------------------------------------------------
measure "--print from the stored reading" /dev/null --print

# --- 2. --statusline -----------------------------------------------------------------------------
input=$work/statusline.json
printf '{"rate_limits":{"five_hour":{"used_percentage":42,"resets_at":%d},"seven_day":{"used_percentage":40,"resets_at":%d}}}' \
    $(($(date +%s) + 3600)) $(($(date +%s) + 86400)) >"$input"
measure "--statusline, each storing a reading" "$input" --statusline

# --- 3. Starts per hour: a tray, a --watch and twenty pollers ------------------------------------
home=$work/views
make_home "$home" "onlyWhileClaude=false"
home_env "$home"
views=(env "${home_vars[@]}" XDG_STATE_HOME="$home/state")
QT_QPA_PLATFORM=offscreen "${views[@]}" "$meterling" >"$work/tray.log" 2>&1 &
pids+=($!)
"${views[@]}" "$meterling" --watch >"$work/watch.log" 2>&1 &
pids+=($!)
for ((p = 0; p < 20; p++)); do
    (
        while :; do
            "${views[@]}" "$meterling" --print >/dev/null 2>&1 || true
            sleep 5
        done
    ) &
    pids+=($!)
done
sleep "$seconds"
[ -n "${SHARED_COST_KEEP:-}" ] && cp -r "$work" "$SHARED_COST_KEEP"
total=$(starts "$home")
tray_alone=$(awk -v s="$seconds" 'BEGIN { printf "%d", s / 150 + 1 }')
echo "tray + --watch + 20 pollers every 5 s for $seconds s: $total tool starts" \
    "($(awk -v n="$total" -v s="$seconds" 'BEGIN { printf "%.1f", n * 3600 / s }') per hour)"
echo "  the tray alone in that time: $tray_alone starts (one at launch, then one per 150 s;" \
    "$(awk -v s="$seconds" 'BEGIN { printf "%.1f", 3600 / 150 }') per hour)"

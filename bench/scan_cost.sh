#!/usr/bin/env bash
# What asking Claude Code what uses the limits adds to a fetch, against the stand-in tool that
# answers both requests on one process at once (tests/fake/claude-scan, with the answers of
# tests/fixtures/answer.jsonl and tests/fixtures/behaviors.jsonl):
#
#   bench/scan_cost.sh [BUILD_DIR] [RUNS]     (defaults: build, 20)
#
# For RUNS runs of `meterling --watch --format json` with "behaviorsInterval" 0 (never asked) and
# 3600 (asked after the figures), each in a fresh home: the time to the figures' line and, when
# asked, to the line with the report; Meterling's CPU time (its own threads' time on the CPU,
# without the tool's) and peak resident memory (VmHWM) once the last line came. Medians. Then the size of
# the report in the database. The real tool's scan reads the transcripts of the last seven days;
# its own time and memory are not Meterling's and are not measured here.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
runs=${2:-20}
meterling=$build/app/meterling
[ -x "$meterling" ] || { echo "scan_cost: no $meterling; build it first" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "scan_cost: needs sqlite3" >&2; exit 1; }

work=$(mktemp -d)
watch_pid=
cleanup() {
    [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

microseconds() { local t=${1//[.,]/}; echo $((10#$t)); }
median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m }'; }

# One run in a fresh home with "behaviorsInterval" INTERVAL: prints "figures_ms report_ms
# cpu_ms peak_kb" (report_ms 0 when not asked).
one_run() {
    local interval=$1 home line t0 now figures=0 report=0 cpu peak
    home=$(mktemp -d "$work/home.XXXXXX")
    mkdir -p "$home/.local/bin" "$home/config/Meterling" "$home/runtime"
    chmod 700 "$home/runtime"
    ln -s "$root/tests/fake/claude-scan" "$home/.local/bin/claude"
    cp "$root/tests/fixtures/answer.jsonl" "$home/.local/bin/reply"
    cp "$root/tests/fixtures/behaviors.jsonl" "$home/.local/bin/scan-reply"
    printf '[General]\nonlyWhileClaude=false\nbehaviorsInterval=%s\n' "$interval" \
        >"$home/config/Meterling/Meterling.conf"
    mkfifo "$home/lines"
    t0=$EPOCHREALTIME
    HOME=$home XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state \
        XDG_RUNTIME_DIR=$home/runtime TMPDIR=$home "$meterling" --watch --format json \
        >"$home/lines" 2>/dev/null &
    watch_pid=$!
    while IFS= read -r line; do
        now=$EPOCHREALTIME
        if [ "$figures" = 0 ] && [[ $line == *'"class":"ok"'* ]]; then
            figures=$(( ($(microseconds "$now") - $(microseconds "$t0")) / 1000 ))
            [ "$interval" = 0 ] && break
        fi
        if [[ $line == *'"behaviors":{'* ]]; then
            report=$(( ($(microseconds "$now") - $(microseconds "$t0")) / 1000 ))
            break
        fi
    done <"$home/lines"
    # Nanoseconds on the CPU, summed over its threads (finer than the clock ticks of stat).
    cpu=$(cat /proc/"$watch_pid"/task/*/schedstat | awk '{ s += $1 } END { printf "%.1f", s / 1e6 }')
    peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$watch_pid/status")
    kill "$watch_pid"
    wait "$watch_pid" 2>/dev/null || true
    watch_pid=
    echo "$figures $report $cpu $peak"
    last_home=$home
}

for interval in 0 3600; do
    : >"$work/results"
    for ((i = 0; i < runs; i++)); do
        one_run "$interval" >>"$work/results"
    done
    figures=$(awk '{ print $1 }' "$work/results" | median)
    report=$(awk '{ print $2 }' "$work/results" | median)
    cpu=$(awk '{ print $3 }' "$work/results" | median)
    peak=$(awk '{ print $4 }' "$work/results" | median)
    if [ "$interval" = 0 ]; then
        echo "not asked (behaviorsInterval=0), $runs runs:"
        echo "  figures' line after:          $figures ms"
    else
        echo "asked after the figures (behaviorsInterval=3600), $runs runs:"
        echo "  figures' line after:          $figures ms"
        echo "  report's line after:          $report ms"
    fi
    echo "  meterling's CPU time so far:  $cpu ms"
    echo "  meterling's peak RSS:         $peak KB"
done
db=$last_home/state/Meterling/history.sqlite
echo "the report in the database:     $(sqlite3 "$db" 'SELECT length(report) FROM behaviors') bytes"

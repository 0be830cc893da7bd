#!/usr/bin/env bash
# The cost of the usage history on a year of readings every 150 seconds (about 210,000 rows):
# the database's size, `meterling --history --days 7` as a whole process (csv and json), then
# bench_history (one reading's cost to a refresh, the same command in-process, opening the chart).
#
# Usage: bench/history_cost.sh [BUILD_DIR] [RUNS]
set -eu
build=${1:-build}
runs=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export XDG_STATE_HOME=$work/state
"$build/bench/bench_history" --make-year "$XDG_STATE_HOME/Meterling/history.sqlite"
db=$XDG_STATE_HOME/Meterling/history.sqlite
echo "database: $(du -k "$db" | cut -f1) KiB"

time_command() {
    local label=$1
    shift
    local start end
    "$@" >/dev/null # warm the page cache
    start=$(date +%s%N)
    for _ in $(seq "$runs"); do "$@" >/dev/null; done
    end=$(date +%s%N)
    echo "$label: $(( (end - start) / runs / 1000 )) us a run (mean of $runs), $("$@" | wc -l) lines"
}
time_command "meterling --history --days 7" "$build/app/meterling" --history --days 7
time_command "meterling --history --days 7 --format json" "$build/app/meterling" --history --days 7 --format json

"$build/bench/bench_history" --benchmark_min_time=0.5

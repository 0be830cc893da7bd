#!/usr/bin/env bash
# What Meterling costs, measured with public tools, printed as a table of figures with the
# command behind each:
#   1. resident memory (VmRSS, PSS) of the tray application on a private X server with a tray,
#      after start and after MENUS menu openings (click on the docked icon, Escape);
#   2. CPU time and wake-ups (context switches) of the tray application over IDLE_SECONDS idle,
#      (a) with refreshing paused (onlyWhileClaude=true, no Claude running) and (b) refreshing
#      every 150 s (onlyWhileClaude=false), each in a process namespace of its own, and (c) paused
#      again but seeing every process of the machine; all three run in the background while the
#      rest is measured;
#   3. resident memory of `meterling --watch` after its first line and after the first reading;
#   4. `meterling --print`, the fake tool alone fed the request line and the shell pipeline
#      bench/cost/pipeline.sh, side by side in one hyperfine run (medians of RUNS runs);
#   5. parseReply lines per second (Google Benchmark, bench_reply).
# Every process gets a private home (bench/cost/lib.sh): the fake tool tests/fake/claude-replies
# answering with tests/fixtures/answer.jsonl, its own settings file and runtime directory.
#
# Usage: bench/cost.sh [BUILD_DIR [RUNS [IDLE_SECONDS [MENUS]]]]  (defaults: build, 100, 600, 200)
# With COST_KEEP=DIR the raw samples (per-minute lines of each idle run, logs) are copied there.
# Needs: Xvfb, trayer, xdotool, xwininfo (as tests/xvfb/with-tray.sh), jq, hyperfine (without it,
# an own loop of interleaved runs), GNU awk/procps. Exit status 1 when a measurement failed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-100}
idle=${3:-600}
menus=${4:-200}
meterling=$build/app/meterling
bench_reply=$build/bench/bench_reply
with_tray=$root/tests/xvfb/with-tray.sh
. "$root/bench/cost/lib.sh"
[ -x "$meterling" ] || { echo "cost: no $meterling; build it first" >&2; exit 1; }
for tool in jq Xvfb trayer xdotool xwininfo; do
    command -v "$tool" >/dev/null || { echo "cost: $tool is missing" >&2; exit 1; }
done
tick=$(getconf CLK_TCK)

work=$(mktemp -d)
bg=()
cleanup() {
    for pid in "${bg[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    [ -n "${COST_KEEP:-}" ] && mkdir -p "$COST_KEEP" && cp -r "$work"/. "$COST_KEEP"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
load() { cut -d' ' -f1-3 /proc/loadavg; }
rows=()
row() { rows+=("| $1 | $2 | \`$3\` |"); }
field() { awk -v label="$2" -v n="$3" '$1 == label { v = $n } END { print v }' "$1"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

echo "cost: $(date -u '+%F %T UTC'), $(nproc) cores, $meterling ($(git -C "$root" rev-parse --short HEAD))"
echo "cost: load average at start: $(load)"

# 2. The idle runs first, in the background, each on its own X server and in its own process
# namespace: on a shared machine any process named claude (other people's tests with a fake
# tool, say) would end the pause, and the build's process churn would make every scan of /proc
# look at new processes. In there the tray sees only its own processes and those of tray.sh.
isolate=()
if unshare --pid --fork --mount-proc true 2>/dev/null; then
    isolate=(unshare --pid --fork --mount-proc)
else
    echo "cost: cannot make a process namespace (needs root); idle runs see every process" >&2
fi
idle_runs=(paused fetching host)
for run in "${idle_runs[@]}"; do
    make_home "$work/$run" interval=150 \
        "onlyWhileClaude=$([ "$run" = fetching ] && echo false || echo true)"
    prefix=("${isolate[@]}")
    [ "$run" = host ] && prefix=()
    home_env "$work/$run"
    env "${home_vars[@]}" "${prefix[@]}" "$with_tray" "$root/bench/cost/tray.sh" "$meterling" \
        "$work/$run.out" idle "$idle" >"$work/$run.log" 2>&1 &
    bg+=("$!")
done
idle_started=$(date +%s)
forks0=$(awk '$1 == "processes" { print $2 }' /proc/stat)

# 1. Memory of the tray application, after start and after the menu openings.
make_home "$work/menus" onlyWhileClaude=false
echo "cost: $menus menu openings (load $(load))"
home_env "$work/menus"
env "${home_vars[@]}" "$with_tray" "$root/bench/cost/tray.sh" "$meterling" \
    "$work/menus.out" menus "$menus" >"$work/menus.log" 2>&1 ||
    { cat "$work/menus.log" >&2; echo "cost: the menu run failed" >&2; exit 1; }
menus_cmd="tests/xvfb/with-tray.sh bench/cost/tray.sh meterling OUT menus $menus"
row "tray after start (docked, first fetch done): VmRSS / PSS" \
    "$(mib "$(field "$work/menus.out" start 5)") / $(mib "$(field "$work/menus.out" start 6)")" "$menus_cmd"
row "tray after $menus menu openings: VmRSS / PSS" \
    "$(mib "$(field "$work/menus.out" menus 5)") / $(mib "$(field "$work/menus.out" menus 6)")" "$menus_cmd"

# 3. `meterling --watch`: memory after its first line (the readout before any answer) and after
# the line with the first reading.
make_home "$work/watch" onlyWhileClaude=false
: >"$work/watch.lines"
home_env "$work/watch"
env "${home_vars[@]}" "$meterling" --watch >"$work/watch.lines" 2>"$work/watch.err" &
watch=$! # env runs meterling in its own place
bg+=("$watch")
lines() { [ "$(wc -l <"$work/watch.lines")" -ge "$1" ]; }
wait_until 20 lines 1 || { echo "cost: --watch printed nothing" >&2; exit 1; }
watch_first=$(proc_sample "$watch")
reading() { grep -q '%' "$work/watch.lines"; }
wait_until 20 reading || { echo "cost: --watch showed no reading" >&2; exit 1; }
watch_reading=$(proc_sample "$watch")
kill "$watch"
row "\`--watch\` after its first line: VmRSS / PSS" \
    "$(mib "$(cut -d' ' -f3 <<<"$watch_first")") / $(mib "$(cut -d' ' -f4 <<<"$watch_first")")" \
    "meterling --watch; /proc/PID/status, /proc/PID/smaps_rollup"
row "\`--watch\` after the first reading: VmRSS / PSS" \
    "$(mib "$(cut -d' ' -f3 <<<"$watch_reading")") / $(mib "$(cut -d' ' -f4 <<<"$watch_reading")")" \
    "meterling --watch; /proc/PID/status, /proc/PID/smaps_rollup"

# 4. --print, the tool alone and the pipeline on the same fake tool, side by side.
make_home "$work/print"
printf '%s\n' '{"type":"control_request","request_id":"1","request":{"subtype":"get_usage","skip_behaviors":true}}' \
    >"$work/request"
tool=$work/print/.local/bin/claude
home_env "$work/print"
printed=$(env "${home_vars[@]}" "$meterling" --print) || true
piped=$(env "${home_vars[@]}" "$root/bench/cost/pipeline.sh") || true
echo "cost: meterling --print: $printed; pipeline: $piped"
[ "$printed" = "$piped" ] || { echo "cost: they differ" >&2; exit 1; }
echo "cost: --print timing, $runs runs each (load $(load))"
commands=("$(printf '%q <%q' "$tool" "$work/request")" "$(printf '%q --print' "$meterling")"
    "$(printf '%q' "$root/bench/cost/pipeline.sh")")
names=("fake tool alone, fed the request line" "\`meterling --print\`" "shell pipeline (bench/cost/pipeline.sh)")
if command -v hyperfine >/dev/null; then
    env "${home_vars[@]}" hyperfine --warmup 5 --runs "$runs" --style basic \
        --export-json "$work/print.json" "${commands[@]}" | sed 's/^/  /'
    mapfile -t medians < <(jq -r '.results[].median * 1000' "$work/print.json")
    print_cmd="hyperfine --warmup 5 --runs $runs 'claude <request' 'meterling --print' bench/cost/pipeline.sh"
else
    # "command microseconds" lines, the three commands taken in turns.
    for ((i = 0; i < runs; i++)); do
        for c in 0 1 2; do
            t0=$(date +%s%N)
            env "${home_vars[@]}" bash -c "${commands[$c]}" >/dev/null || true
            echo "$c $((($(date +%s%N) - t0) / 1000))"
        done
    done >"$work/print.times"
    medians=()
    for c in 0 1 2; do
        medians+=("$(awk -v c="$c" '$1 == c { print $2 }' "$work/print.times" | sort -n |
            awk '{ v[NR] = $1 } END { print ((NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) / 1000 }')")
    done
    print_cmd="bench/cost.sh's own loop: bash -c each command in turns, date +%s%N, $runs runs"
fi
for c in 0 1 2; do
    row "${names[$c]}, median" "$(printf '%.2f ms' "${medians[$c]}")" "$print_cmd"
done
added=$(awk -v a="${medians[0]}" -v p="${medians[1]}" 'BEGIN { printf "%.2f", p - a }')
row "added by \`--print\` to the tool alone, median (target <= 30 ms)" "$added ms" "$print_cmd"
row "\`--print\` against the pipeline, median" \
    "$(awk -v p="${medians[1]}" -v s="${medians[2]}" 'BEGIN { printf "%.2f ms faster (%.2fx)", s - p, s / p }')" "$print_cmd"

# 5. parseReply.
if [ -x "$bench_reply" ]; then
    echo "cost: bench_reply (load $(load))"
    "$bench_reply" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_format=json >"$work/reply.json" 2>/dev/null
    for name in answer initLine; do
        per_second=$(jq -r --arg n "BM_parseReply_${name}_median" \
            '.benchmarks[] | select(.name == $n) | .items_per_second' "$work/reply.json")
        row "parseReply, $name line: lines per second (median of 5)" \
            "$(awk -v v="$per_second" 'BEGIN { printf "%.0f", v }')" \
            "bench_reply --benchmark_repetitions=5"
    done
else
    echo "cost: no $bench_reply; parseReply not measured" >&2
fi

# 2, continued: wait for the idle runs.
echo "cost: waiting for the idle runs ($((idle - ($(date +%s) - idle_started))) s more)"
for i in 0 1 2; do
    if ! wait "${bg[$i]}"; then
        run=${idle_runs[$i]}
        cat "$work/$run.log" >&2
        echo "cost: the $run idle run failed" >&2
        exit 1
    fi
done
echo "cost: load average at the end: $(load)"
forks1=$(awk '$1 == "processes" { print $2 }' /proc/stat)
row "machine: processes started per second during the idle runs" \
    "$(awk -v d=$((forks1 - forks0)) -v s=$(($(date +%s) - idle_started)) 'BEGIN { printf "%.1f", d / s }')" \
    "\"processes\" in /proc/stat"
for run in "${idle_runs[@]}"; do
    out=$work/$run.out
    read -r t0 ticks0 _ _ _ _ child0 < <(awk '$1 == "start" { print $2, $3, $4, $5, $6, $7, $8 }' "$out")
    read -r t1 ticks1 _ rss1 pss1 threads1 child1 < <(awk '$1 == "end" { print $2, $3, $4, $5, $6, $7, $8 }' "$out")
    case $run in
    paused) label="(a) paused" ;;
    fetching) label="(b) every 150 s" ;;
    host) label="(c) paused, all processes in view" ;;
    esac
    cmd="tests/xvfb/with-tray.sh bench/cost/tray.sh meterling OUT idle $idle"
    [ "$run" = host ] || cmd="${isolate[*]} $cmd"
    row "tray idle $label: CPU over $t1 s (utime+stime)" \
        "$(awk -v d=$((ticks1 - ticks0)) -v t="$tick" 'BEGIN { printf "%.2f s", d / t }')" "$cmd; /proc/PID/stat"
    row "tray idle $label: CPU per idle hour (target paused < 1 s)" \
        "$(awk -v d=$((ticks1 - ticks0)) -v t="$tick" -v s="$t1" 'BEGIN { printf "%.2f s", d / t * 3600 / s }')" "$cmd; /proc/PID/stat"
    [ "$run" = fetching ] && row "tray idle $label: CPU of the fake tool runs it reaped (cutime+cstime)" \
        "$(awk -v d=$((child1 - child0)) -v t="$tick" 'BEGIN { printf "%.2f s", d / t }')" "$cmd; /proc/PID/stat"
    # Per thread: its last count less its count at the start (0 for a thread born since).
    switches=$(awk '$1 == "start" { first[$2] = $3 } { last[$2] = $3 }
        END { for (t in last) s += last[t] - first[t]; print s + 0 }' "$out.threads")
    fetches=$(awk -v p0="$(awk '$1 == "start" { print $9 }' "$out")" \
        '$9 != "-" && $9 != p0 && !seen[$9]++ { n++ } END { print n + 0 }' "$out")
    row "tray idle $label: wake-ups (context switches, all threads) per minute" \
        "$(awk -v d="$switches" -v s="$t1" 'BEGIN { printf "%.1f (%d in all)", d * 60 / s, d }')" \
        "$cmd; /proc/PID/task/*/status"
    row "tray idle $label: fetches in the period" "$fetches" "$cmd; the fake tool's pid file"
    row "tray idle $label: VmRSS / PSS at the end (target paused < 40 MB)" \
        "$(mib "$rss1") / $(mib "$pss1"), $threads1 threads" "$cmd; /proc/PID/status"
done

echo
echo "| Figure | Value | Command |"
echo "|---|---|---|"
printf '%s\n' "${rows[@]}"

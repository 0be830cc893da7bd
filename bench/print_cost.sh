#!/usr/bin/env bash
# What `meterling --print` costs: its wall time against a fake tool that answers at once, next
# to the time of that tool run alone on the request line (medians of RUNS runs each, taken in
# turns, and their ratio), and the peak resident memory of `meterling --print` (GNU time).
# Usage: bench/print_cost.sh [BUILD_DIR] [RUNS]     (defaults: build, 200)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
runs=${2:-200}
meterling=$build/app/meterling
[ -x "$meterling" ] || { echo "print_cost: no $meterling; build it first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "print_cost: needs GNU time (Debian package time)" >&2; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.local/bin" "$home/config"
tool=$home/.local/bin/claude
cp "$root/bench/print_cost_tool" "$tool"
export HOME=$home XDG_CONFIG_HOME=$home/config
request='{"type":"control_request","request_id":"1","request":{"subtype":"get_usage","skip_behaviors":true}}'

# Both must do their job before they are timed.
expected='S 42% · W 17% · F - · L -'
got=$("$meterling" --print) || true
[ "$got" = "$expected" ] || { echo "print_cost: meterling --print printed '$got'" >&2; exit 1; }
"$tool" <<<"$request" | grep -q '"control_response"' || { echo "print_cost: tool gave no answer" >&2; exit 1; }

microseconds() { local t=${1//[.,]/}; echo $((10#$t)); }
median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m / 1000 }'; }

alone=() printed=()
for ((i = 0; i < runs; i++)); do
    t0=$EPOCHREALTIME
    "$tool" <<<"$request" >/dev/null
    t1=$EPOCHREALTIME
    "$meterling" --print >/dev/null || true
    t2=$EPOCHREALTIME
    alone+=($(($(microseconds "$t1") - $(microseconds "$t0"))))
    printed+=($(($(microseconds "$t2") - $(microseconds "$t1"))))
done
alone_ms=$(printf '%s\n' "${alone[@]}" | median)
print_ms=$(printf '%s\n' "${printed[@]}" | median)

rss=()
for ((i = 0; i < 11; i++)); do
    rss+=("$({ /usr/bin/time -f '%M' "$meterling" --print >/dev/null; } 2>&1 | tail -n 1)")
done
rss_kb=$(printf '%s\n' "${rss[@]}" | sort -n | sed -n 6p)
rss_max=$(printf '%s\n' "${rss[@]}" | sort -n | tail -n 1)

echo "runs of each:                    $runs"
echo "fake tool alone, median:         $alone_ms ms"
echo "meterling --print, median:       $print_ms ms"
awk -v a="$alone_ms" -v p="$print_ms" \
    'BEGIN { printf "added by meterling, median:    %.2f ms (ratio %.2f)\n", p - a, p / a }'
echo "peak RSS of meterling --print:   $rss_kb KB median, $rss_max KB highest (11 runs)"

#!/usr/bin/env bash
# What the tray costs as a StatusNotifierItem beside a real panel (LXQt's, on Xvfb, private session
# bus; tests/panels/with-panel.sh): after start, its resident memory; then, paused
# (onlyWhileClaude=true with no Claude running, in a PID namespace of its own so that nobody
# else's `claude` ends the pause), its CPU time and wake-ups over SECONDS, given per hour.
#
# Usage: bench/sni_cost.sh [BUILD_DIR] [SECONDS]     (defaults: build, 600). Needs root (unshare).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
seconds=${2:-600}
meterling=$(realpath "$build/app/meterling")

if [ -z "${SNI_COST_INSIDE:-}" ]; then
    exec env SNI_COST_INSIDE=1 "$root/tests/panels/with-panel.sh" lxqt -- \
        unshare --pid --fork --mount-proc bash "$0" "$build" "$seconds"
fi

# shellcheck source=cost/lib.sh
. "$here/cost/lib.sh"
work=$(mktemp -d)
trap 'kill "${app:-}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
make_home "$work" onlyWhileClaude=true
home_env "$work"
env "${home_vars[@]}" METERLING_TRAY=sni "$meterling" >"$work/tray.log" 2>&1 &
app=$!
wait_until 20 grep -q ': bar: ' "$work/tray.log" || { echo "sni_cost: the tray did not start" >&2; exit 1; }
sleep 10
read -r t0 s0 rss0 pss0 _ _ < <(proc_sample "$app")
sleep "$seconds"
read -r t1 s1 rss1 pss1 _ _ < <(proc_sample "$app")
hz=$(getconf CLK_TCK)
awk -v t="$((t1 - t0))" -v s="$((s1 - s0))" -v secs="$seconds" -v hz="$hz" \
    -v r0="$rss0" -v p0="$pss0" -v r1="$rss1" -v p1="$pss1" 'BEGIN {
    printf "sni_cost: after start VmRSS %.1f MiB, PSS %.1f MiB\n", r0 / 1024, p0 / 1024
    printf "sni_cost: paused %d s: CPU %.2f s (%.2f s per hour), %.1f wake-ups per minute\n",
        secs, t / hz, t / hz * 3600 / secs, s * 60 / secs
    printf "sni_cost: at the end VmRSS %.1f MiB, PSS %.1f MiB\n", r1 / 1024, p1 / 1024
}'
grep -c . "$work/tray.log" >/dev/null

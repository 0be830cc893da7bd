#!/usr/bin/env bash
# What `meterling --wait` costs while it waits: the CPU time of a wait of SECONDS (its own, from
# /proc/<pid>/stat, and the tool's it started), its wake-ups (voluntary context switches) and
# the tool starts, in two cases against the fake tool:
#   far reset   the session is at 95% and resets in two hours: one reading, then sleep;
#   stays high  the session resets 10 s on but the answers keep reporting 95% with that passed
#               reset: one reading, one more at the reset, then no more than one a refresh
#               interval (150 s), never a busy loop.
# The target is under 0.1 s of CPU time for a minute's wait.
# Usage: bench/wait_cost.sh [BUILD_DIR] [SECONDS]     (defaults: build, 60)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-60}
meterling=$build/app/meterling
[ -x "$meterling" ] || { echo "wait_cost: no $meterling; build it first" >&2; exit 1; }
ticks=$(getconf CLK_TCK)

answer() { # PERCENT RESET: an answer line with the session at PERCENT resetting at RESET
    printf '{"type":"control_response","response":{"subtype":"success","response":{"rate_limits":{"five_hour":{"utilization":%s,"resets_at":"%s"},"seven_day":{"utilization":17}}}}}\n' "$1" "$2"
}

# The CPU seconds in /proc/PID/stat: the process's own (utime + stime) and its reaped
# children's (cutime + cstime), as "own children".
cpu() {
    local stat
    stat=$(<"/proc/$1/stat")
    stat=${stat##*) } # the fields after the command name, which may hold spaces
    # shellcheck disable=SC2086 # the fields, split on purpose
    set -- $stat
    awk -v u="${12}" -v s="${13}" -v cu="${14}" -v cs="${15}" -v t="$ticks" \
        'BEGIN { printf "%.2f %.2f\n", (u + s) / t, (cu + cs) / t }'
}

run() { # NAME RESET
    local name=$1 reset=$2 home pid own children switches starts
    home=$(mktemp -d)
    mkdir -p "$home/.local/bin"
    ln -s "$root/tests/fake/claude-replies" "$home/.local/bin/claude"
    answer 95 "$reset" >"$home/.local/bin/reply"
    HOME=$home XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state \
        "$meterling" --wait --below 90 --timeout "$seconds" 2>/dev/null &
    pid=$!
    # The last moment before the timeout ends it: the process is still there to be read.
    sleep "$((seconds - 1))"
    read -r own children < <(cpu "$pid")
    switches=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$pid/status")
    wait "$pid" || true
    starts=$(wc -l <"$home/.local/bin/starts")
    printf '%-12s own CPU %5.2f s   tool CPU %5.2f s   wake-ups %4d   tool starts %d   (%d s)\n' \
        "$name" "$own" "$children" "$switches" "$starts" "$((seconds - 1))"
    rm -rf "$home"
}

run "far reset" "$(date -u -d '+2 hours' +%Y-%m-%dT%H:%M:%S.000Z)"
run "stays high" "$(date -u -d '+10 seconds' +%Y-%m-%dT%H:%M:%S.000Z)"

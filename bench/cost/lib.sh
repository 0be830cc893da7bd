# shellcheck shell=bash
# Shared by bench/cost.sh and its helpers (sourced, not run).

# Makes a private home in DIR for one measured process: the fake tool at ~/.local/bin/claude with
# the fixture answer as its reply, a settings file holding the remaining KEY=VALUE arguments under
# [General], and a private runtime directory (the tray allows one instance per session).
make_home() {
    local dir=$1 root
    shift
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    mkdir -p "$dir/.local/bin" "$dir/config/Meterling" "$dir/runtime"
    chmod 700 "$dir/runtime"
    ln -sf "$root/tests/fake/claude-replies" "$dir/.local/bin/claude"
    cp "$root/tests/fixtures/answer.jsonl" "$dir/.local/bin/reply"
    {
        echo '[General]'
        printf '%s\n' "$@"
    } >"$dir/config/Meterling/Meterling.conf"
}

# Sets the array home_vars to the environment of a process that uses the home DIR made by
# make_home, as NAME=VALUE words for env(1): env "${home_vars[@]}" COMMAND ...
home_env() {
    # shellcheck disable=SC2034 # read by the callers
    home_vars=(HOME="$1" XDG_CONFIG_HOME="$1/config" XDG_RUNTIME_DIR="$1/runtime" TMPDIR="$1")
}

# One line about process PID: "ticks switches rss_kb pss_kb threads child_ticks", where ticks is
# utime + stime (clock ticks, all threads, from /proc/PID/stat), child_ticks cutime + cstime (its
# reaped children: the tool), switches the voluntary + nonvoluntary
# context switches summed over its live threads (/proc/PID/task/*/status), rss_kb VmRSS
# (/proc/PID/status) and pss_kb Pss (/proc/PID/smaps_rollup).
proc_sample() {
    local pid=$1 stat rest ticks child_ticks switches rss pss threads
    stat=$(cat "/proc/$pid/stat") || return 1
    rest=${stat##*) } # the command name may hold spaces and parentheses
    ticks=$(awk '{ print $12 + $13 }' <<<"$rest")
    child_ticks=$(awk '{ print $14 + $15 }' <<<"$rest")
    switches=$(cat /proc/"$pid"/task/*/status 2>/dev/null |
        awk '/^(non)?voluntary_ctxt_switches:/ { s += $2 } END { print s + 0 }')
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
    pss=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup")
    threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status")
    echo "$ticks $switches $rss $pss $threads $child_ticks"
}

# Polls `$@` every 0.1 s for up to SECONDS seconds; the status of the last try.
wait_until() {
    local seconds=$1 i
    shift
    for ((i = 0; i < seconds * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}

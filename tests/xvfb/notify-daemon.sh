#!/usr/bin/env bash
# A real notification daemon (dunst) on a private session bus shows what `meterling --watch
# --notify` gives when Claude Code is not there; keeps a screenshot in ARTIFACTS.
# Runs under with-tray.sh --no-tray (which provides DISPLAY).
# Usage: notify-daemon.sh METERLING ARTIFACTS
set -u
meterling=$1 artifacts=$2
for tool in dbus-daemon dbus-send dbus-monitor dunst dunstctl import; do
    command -v "$tool" >/dev/null || { echo "notify-daemon: $tool is missing" >&2; exit 77; }
done

work=$(mktemp -d)
bus_pid="" dunst_pid="" watch_pid="" monitor_pid=""
cleanup() {
    for pid in $watch_pid $monitor_pid $dunst_pid $bus_pid; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

wait_for() {
    for _ in $(seq 200); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
fail() {
    echo "notify-daemon: $*" >&2
    exit 1
}

dbus-daemon --session --nofork --print-address=1 >"$work/address" &
bus_pid=$!
wait_for test -s "$work/address" || fail "dbus-daemon did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/address")
export DBUS_SESSION_BUS_ADDRESS

dunst >"$work/dunst.log" 2>&1 &
dunst_pid=$!
has_service() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null |
        grep -q 'boolean true'
}
wait_for has_service || fail "dunst did not take the notification service: $(cat "$work/dunst.log")"

dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications'" \
    >"$work/calls" 2>&1 &
monitor_pid=$!
wait_for grep -q NameAcquired "$work/calls" || fail "dbus-monitor did not start"

# No Claude Code anywhere Meterling looks, and refreshing whether or not Claude is open.
mkdir -p "$work/home" "$work/config/Meterling"
printf '[General]\nonlyWhileClaude=false\n' >"$work/config/Meterling/Meterling.conf"
HOME=$work/home XDG_CONFIG_HOME=$work/config "$meterling" --watch --notify >"$work/out" &
watch_pid=$!

shown() { [ "$(dunstctl count displayed 2>/dev/null)" = 1 ]; }
wait_for shown || fail "no notification was displayed; meterling wrote: $(cat "$work/out")"
# Drawn a moment after it counts as displayed.
sleep 1
mkdir -p "$artifacts"
import -window root "$artifacts/notification.png" || fail "no screenshot"

# One notification, as Meterling, with the problem's text.
calls=$(grep -c 'member=Notify' "$work/calls")
[ "$calls" = 1 ] || fail "$calls Notify calls: $(cat "$work/calls")"
grep -A 3 'member=Notify' "$work/calls" | grep -q 'string "Meterling"' || fail "not as Meterling"
grep -q 'string "Claude Code not found"' "$work/calls" || fail "not the problem's text"
echo "one notification displayed; screenshot in $artifacts/notification.png"

#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb, on a free display number) with an
# XEmbed system tray (trayer), then stops both and removes their files.
#
# Usage: with-tray.sh [--no-tray] COMMAND [ARG...]
#   --no-tray   start only the X server; the command may start a tray itself.
#
# The command sees DISPLAY, QT_QPA_PLATFORM=xcb, no D-Bus session bus and no Wayland display
# (so Qt docks its tray icon by XEmbed), and METERLING_TRAY_PID, trayer's process id, with which
# the tray's windows are found (xdotool search --pid "$METERLING_TRAY_PID").
# Exit status: the command's; 77 (skipped) when a needed tool is missing; 1 when the X server or
# the tray does not come up.
set -u

tray=1
if [ "${1:-}" = --no-tray ]; then
    tray=0
    shift
fi
if [ $# -eq 0 ]; then
    echo "usage: $0 [--no-tray] COMMAND [ARG...]" >&2
    exit 2
fi
for tool in Xvfb trayer xwininfo xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "with-tray: $tool is missing (Debian packages: xvfb trayer x11-utils xdotool)" >&2
        exit 77
    fi
done

work=$(mktemp -d)
xvfb_pid="" trayer_pid="" command_pid=""
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup() {
    for pid in $command_pid $trayer_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Polls `$@` every 0.1 s for up to 20 s.
wait_for() {
    for _ in $(seq 200); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Starts Xvfb on a free display number and waits until it answers. Numbers are drawn at random
# from 100-999, away from the usual :0 and :99, and a server that does not come up (another one
# took the number first) is replaced by one on another number.
start_server() {
    local n
    for _ in $(seq 10); do
        n=$((RANDOM % 900 + 100))
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        # -noreset: the server would otherwise reset, refusing connections, whenever its last
        # client (such as the probe below) leaves.
        Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset 2>"$work/xvfb.log" &
        xvfb_pid=$!
        for _ in $(seq 200); do
            kill -0 "$xvfb_pid" 2>/dev/null || break
            if DISPLAY=":$n" xwininfo -root >/dev/null 2>&1; then
                export DISPLAY=":$n"
                return 0
            fi
            sleep 0.1
        done
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=""
    done
    return 1
}
if ! start_server; then
    echo "with-tray: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi

if [ "$tray" = 1 ]; then
    trayer --edge top --align right --widthtype request --height 24 --transparent false \
        >"$work/trayer.log" 2>&1 &
    trayer_pid=$!
    # shellcheck disable=SC2317 # called through wait_for
    tray_up() { kill -0 "$trayer_pid" 2>/dev/null && xdotool search --pid "$trayer_pid" >/dev/null 2>&1; }
    if ! wait_for tray_up; then
        echo "with-tray: trayer did not start:" >&2
        cat "$work/trayer.log" >&2
        exit 1
    fi
    export METERLING_TRAY_PID=$trayer_pid
fi

export QT_QPA_PLATFORM=xcb
export DBUS_SESSION_BUS_ADDRESS=disabled:
unset WAYLAND_DISPLAY
# In the background, so that a TERM (a ctest time-out) still reaches the cleanup.
"$@" &
command_pid=$!
wait "$command_pid"
status=$?
command_pid=""
exit "$status"

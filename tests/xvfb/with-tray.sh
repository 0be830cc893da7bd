#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb, on a display number it picks itself) with an
# XEmbed system tray (trayer), then stops both and removes their files.
#
# Usage: with-tray.sh [--no-tray] COMMAND [ARG...]
#   --no-tray   start only the X server; the command may start a tray itself.
#
# The command sees DISPLAY, QT_QPA_PLATFORM=xcb, no D-Bus session bus and no Wayland display
# (so Qt docks its tray icon by XEmbed), and METERLING_TRAY_PID, trayer's process id, with which
# the tray's windows are found (xdotool search --pid "$METERLING_TRAY_PID").
# Exit status: the command's; 77 (skipped) when a needed tool is missing; 1 when the X server or
# the tray does not come up within 20 seconds.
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

# -displayfd makes Xvfb take the first free display number and write it when it is ready.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
if ! wait_for test -s "$work/display"; then
    echo "with-tray: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

if [ "$tray" = 1 ]; then
    trayer --edge top --align right --widthtype request --height 24 --transparent false \
        >"$work/trayer.log" 2>&1 &
    trayer_pid=$!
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

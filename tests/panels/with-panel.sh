#!/usr/bin/env bash
# Runs a command beside a real StatusNotifierItem panel host, headless, on a private session bus.
#
# Usage: with-panel.sh HOST [--shot FILE] -- COMMAND [ARG...]
#
# HOST:
#   gnome         gnome-shell --nested --wayland in an Xvfb window, with the AppIndicator extension
#                 (root only: the shell runs in a private mount namespace, see start_gnome_shell)
#   gnome-notray  the same without any tray extension, as Debian and Fedora ship GNOME (no
#                 StatusNotifierItem host: ready once the shell drew its top bar)
#   lxqt          lxqt-panel with its statusnotifier plugin, on Xvfb
#   plasma        plasmashell (5.27 or 6) with its default panel (along the bottom), kded5 or
#                 kded6 as the StatusNotifierWatcher; on Xvfb
#   xfce-ayatana  xfce4-panel with only the indicator plugin; ayatana-indicator-application is the
#                 StatusNotifierWatcher and host; on Xvfb
#   xfce-genmon   xfce4-panel with only the generic monitor plugin, running $PANEL_WORK/poll every
#                 second (a script COMMAND writes); no StatusNotifierItem host; on Xvfb
#   lxqt-command  lxqt-panel with only the Custom Command plugin, running $PANEL_WORK/poll every
#                 second; no StatusNotifierItem host; on Xvfb
#   mate-command  mate-panel with only the Command applet, running $PANEL_WORK/poll every second;
#                 no StatusNotifierItem host; on Xvfb
#
# PANEL_HOME_TEMPLATE=DIR  a folder copied into the private HOME before the host starts (a Plasma
#                          widget or Shell extension under .local/share, a program it runs)
# PANEL_GNOME_EXTENSIONS="UUID..."  more Shell extensions enabled for gnome and gnome-notray
#
# COMMAND runs once the watcher says a host is registered and the panel has drawn something, with
#   DBUS_SESSION_BUS_ADDRESS  the private session bus
#   DISPLAY                   the Xvfb server (for gnome: the one the nested shell's window is on)
#   WAYLAND_DISPLAY           gnome only: the nested shell's socket, in XDG_RUNTIME_DIR
#   QT_QPA_PLATFORM           xcb, or wayland for gnome
#   HOME, XDG_*_HOME, XDG_RUNTIME_DIR  private folders under PANEL_WORK
#   PANEL_SHOT                a command that saves a screenshot of the whole screen: "$PANEL_SHOT" FILE
#   PANEL_HOST_LOG            the host's output (gnome-shell's or plasmashell's log)
#   PANEL_HOST, PANEL_WORK    the host's name; the run's folder (host logs are kept there)
# --shot FILE takes one more screenshot after COMMAND ends, whatever its outcome.
#
# Every process started here (display server, buses, host, bus-activated helpers, COMMAND) carries
# PANEL_RUN=<id> in its environment and is stopped by process id at the end, also after a failure
# or a TERM (ctest's time-out). The run's folder is removed unless PANEL_KEEP=1.
# COMMAND is stopped after PANEL_TIMEOUT seconds (default 900).
# Exit status: COMMAND's; 77 (skipped) when a needed program is missing and cannot be installed
# (missing programs are installed with apt-get when running as root); 1 when the host does not come
# up within PANEL_READY_TIMEOUT seconds (default 60); 2 for a usage error.
# shellcheck disable=SC2317 # the functions are called by traps, through wait_for and by name
set -u

me=$(readlink -f "$0")
log() { echo "with-panel: $*" >&2; }
usage() {
    sed -n '2,4p' "$me" >&2
    exit 2
}

# Programs (or files) each host needs, with the Debian package that has them.
declare -A needs=(
    [common]="dbus-run-session:dbus Xvfb:xvfb import:imagemagick busctl:systemd xdotool:xdotool"
    [gnome]="gnome-shell:gnome-shell gsettings:libglib2.0-bin unshare:util-linux
        /usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com:gnome-shell-extension-appindicator
        /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so:qt6-wayland"
    [gnome-notray]="gnome-shell:gnome-shell gsettings:libglib2.0-bin unshare:util-linux
        /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so:qt6-wayland"
    [lxqt]="lxqt-panel:lxqt-panel"
    [plasma]="plasmashell:plasma-workspace kded6|kded5:kded5
        /usr/share/plasma/shells/org.kde.plasma.desktop:plasma-desktop"
    [xfce-genmon]="xfce4-panel:xfce4-panel
        /usr/lib/x86_64-linux-gnu/xfce4/panel/plugins/libgenmon.so:xfce4-genmon-plugin"
    [lxqt-command]="lxqt-panel:lxqt-panel"
    [mate-command]="mate-panel:mate-panel gsettings:libglib2.0-bin
        /usr/lib/mate-applets/command-applet:mate-applets"
    [xfce-ayatana]="xfce4-panel:xfce4-panel
        /usr/lib/x86_64-linux-gnu/xfce4/panel/plugins/libindicator-plugin.so:xfce4-indicator-plugin
        /usr/libexec/ayatana-indicator-application/ayatana-indicator-application-service:ayatana-indicator-application"
)

# The packages of the programs in $1 that are not there (a|b: either program will do).
missing_packages() {
    local entry thing found
    local -a things
    for entry in $1; do
        found=0
        IFS='|' read -ra things <<<"${entry%%:*}"
        for thing in "${things[@]}"; do
            if [[ $thing == /* ]]; then [ -e "$thing" ] && found=1; else command -v "$thing" >/dev/null && found=1; fi
        done
        [ $found = 1 ] || echo "${entry##*:}"
    done | sort -u
}

# Installs what HOST needs when possible; exits 77 when something is still missing.
ensure_programs() {
    local list="${needs[common]} ${needs[$1]}"
    local -a missing
    mapfile -t missing < <(missing_packages "$list")
    [ ${#missing[@]} = 0 ] && return 0
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        log "installing ${missing[*]}"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null 2>&1 ||
            { DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null 2>&1 &&
                DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
                    -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null 2>&1; }
        mapfile -t missing < <(missing_packages "$list")
    fi
    if [ ${#missing[@]} != 0 ]; then
        log "skipped: missing Debian packages: ${missing[*]}"
        exit 77
    fi
}

# The ids of the processes carrying this run's marker, except this shell and those in $1.
marked_pids() {
    local file pid
    while IFS= read -r file; do
        pid=${file#/proc/}
        pid=${pid%/environ}
        [ "$pid" = $$ ] || [[ " $1 " == *" $pid "* ]] || echo "$pid"
    done < <(grep -lzxF "PANEL_RUN=$PANEL_RUN" /proc/[0-9]*/environ 2>/dev/null)
}

# Stops every marked process but those in $1: TERM, up to 3 s of grace, then KILL. A few rounds,
# since a dying host can still get a helper activated on the bus.
stop_marked() {
    local pids pid
    for _ in 1 2 3; do
        pids=$(marked_pids "$1")
        [ -n "$pids" ] || return 0
        # shellcheck disable=SC2086 # process ids, split on purpose
        kill $pids 2>/dev/null
        for _ in $(seq 30); do
            pids=$(for pid in $pids; do kill -0 "$pid" 2>/dev/null && echo "$pid"; done)
            [ -n "$pids" ] || break
            sleep 0.1
        done
        # shellcheck disable=SC2086 # process ids, split on purpose
        [ -n "$pids" ] && kill -9 $pids 2>/dev/null
    done
}

# --- Outer part: checks, the marker, the bus; cleans up whatever happens. ---------------------
if [ "${1:-}" != --inner ]; then
    [ $# -ge 3 ] || usage
    host=$1
    if [ -z "${needs[$host]:-}" ] || [ "$host" = common ]; then
        log "unknown host '$host'"
        usage
    fi
    if [[ $host == gnome* ]] && [ "$(id -u)" != 0 ]; then
        log "skipped: the gnome host needs root (a private mount namespace)"
        exit 77
    fi
    ensure_programs "$host"
    PANEL_RUN="$host-$$-$RANDOM"
    PANEL_WORK=$(mktemp -d "${TMPDIR:-/tmp}/panel-$host.XXXXXX")
    export PANEL_RUN PANEL_WORK PANEL_OUTER=$$
    inner=""
    finish() {
        stop_marked ""
        if [ "${PANEL_KEEP:-0}" = 1 ]; then log "kept $PANEL_WORK"; else rm -rf "$PANEL_WORK"; fi
    }
    trap finish EXIT
    trap 'exit 143' TERM
    trap 'exit 130' INT
    # In the background, so that a TERM reaches the trap at once. The bus daemon's output (and that
    # of the services it starts) goes to bus.log; the inner part takes the real stderr back.
    exec 3>&2
    dbus-run-session -- "$me" --inner "$@" 2>>"$PANEL_WORK/bus.log" &
    inner=$!
    wait "$inner"
    exit $?
fi

# --- Inner part, on the private session bus. ---------------------------------------------------
exec 2>&3 3>&-
shift
host=$1
shift
shot=""
while [ $# -gt 0 ]; do
    case "$1" in
    --shot) shot=$2; shift 2 ;;
    --) shift; break ;;
    *) usage ;;
    esac
done
[ $# -gt 0 ] || usage

work=$PANEL_WORK
mkdir -p "$work/home/.config" "$work/home/.local/share" "$work/home/.cache" "$work/run"
chmod 700 "$work/run"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run PANEL_HOST=$host
export PANEL_HOST_LOG=$work/host.log
[ -n "${PANEL_HOME_TEMPLATE:-}" ] && cp -a "$PANEL_HOME_TEMPLATE/." "$HOME/"
export NO_AT_BRIDGE=1 GTK_A11Y=none
unset WAYLAND_DISPLAY DISPLAY SESSION_MANAGER
# The outer part stops everything at its end; here, on an early exit, all but the bus and the
# outer part (dbus-run-session ends its bus itself once this shell is gone).
command_pid=""
trap 'stop_marked "$PPID $PANEL_OUTER"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Polls `$@` every 0.1 s until it succeeds (true) or $1 seconds have passed (false).
wait_for() {
    local deadline=$(($(date +%s%N) + $1 * 1000000000))
    shift
    until "$@"; do
        [ "$(date +%s%N)" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

start_xvfb() {
    local fd_file=$work/display
    exec 5>"$fd_file"
    # -displayfd picks a free display number; -noreset keeps it up when the last client leaves.
    Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    exec 5>&-
    wait_for 20 test -s "$fd_file" || { log "Xvfb did not start"; cat "$work/xvfb.log" >&2; exit 1; }
    DISPLAY=:$(head -1 "$fd_file")
    export DISPLAY QT_QPA_PLATFORM=xcb XDG_SESSION_TYPE=x11
    # The screenshot command keeps the X display even where COMMAND's DISPLAY is not read.
    # shellcheck disable=SC2016 # "$1" is the screenshot script's own argument
    printf '#!/bin/sh\nexec env DISPLAY=%s import -window root "$1"\n' "$DISPLAY" >"$work/shot"
    chmod +x "$work/shot"
    export PANEL_SHOT=$work/shot
}

# $1: the tray extension's uuid, or nothing for a GNOME without a tray.
start_gnome_shell() {
    start_xvfb
    export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
    local uuid list=""
    for uuid in ${1:-} ${PANEL_GNOME_EXTENSIONS:-}; do list="$list${list:+, }'$uuid'"; done
    dbus-update-activation-environment DISPLAY XDG_CURRENT_DESKTOP 2>/dev/null
    gsettings set org.gnome.shell enabled-extensions "[$list]"
    gsettings set org.gnome.shell disable-user-extensions false
    gsettings set org.gnome.shell welcome-dialog-last-shown-version '999'
    # A screenshot shows a menu as it rests, without a banner that goes meanwhile (as root the
    # shell greets with "Logged in as a privileged user") or an overview still sliding.
    gsettings set org.gnome.desktop.interface enable-animations false
    gsettings set org.gnome.desktop.notifications show-banners false
    # The shell wants a system bus (UPower, logind proxies): an empty private one is enough.
    cat >"$work/system-bus.conf" <<EOF
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/></policy>
</busconfig>
EOF
    dbus-daemon --config-file="$work/system-bus.conf" --nofork >"$work/system-bus.log" 2>&1 &
    wait_for 10 test -S "$work/system-bus" || { log "private system bus did not start"; exit 1; }
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/system-bus
    # With /run/systemd visible the shell takes systemd-logind as its login manager, finds none on
    # the bus and ends; hidden by a tmpfs in a private mount namespace, it uses its dummy one.
    # Qt programs the shell starts (the history window, from the Shell extension) are Wayland
    # clients of the nested shell, as in a GNOME session: there is no Xwayland here.
    QT_QPA_PLATFORM=wayland MUTTER_DEBUG_DUMMY_MODE_SPECS=1280x760 unshare -m sh -c \
        'mount -t tmpfs none /run/systemd && exec gnome-shell --nested --wayland' \
        >"$work/host.log" 2>&1 &
    socket() {
        local path
        for path in "$XDG_RUNTIME_DIR"/wayland-[0-9]*; do
            [ -S "$path" ] && echo "${path##*/}" && return 0
        done
        return 1
    }
    wait_for 30 socket >/dev/null || { log "gnome-shell made no Wayland socket"; tail -20 "$work/host.log" >&2; exit 1; }
    WAYLAND_DISPLAY=$(socket)
    export WAYLAND_DISPLAY QT_QPA_PLATFORM=wayland
}

start_gnome() {
    start_gnome_shell ubuntu-appindicators@ubuntu.com
}

start_gnome-notray() {
    start_gnome_shell ""
}

start_plasma() {
    start_xvfb
    # Plasma 6 has kded6, Plasma 5.27 kded5.
    local kded=kded6 version=6
    command -v kded6 >/dev/null || { kded=kded5 version=5; }
    export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=$version
    # Qt Quick's software renderer: Xvfb has no OpenGL worth using.
    export QT_QUICK_BACKEND=software
    dbus-update-activation-environment DISPLAY XDG_CURRENT_DESKTOP KDE_FULL_SESSION \
        KDE_SESSION_VERSION QT_QUICK_BACKEND 2>/dev/null
    # Animations off: the tray pulses an item that asks for attention (scaled up to 1.2 for
    # 0.75 s of every 2.5 s), and a screenshot must show its icon as it is drawn at rest.
    mkdir -p "$XDG_CONFIG_HOME"
    printf '[KDE]\nAnimationDurationFactor=0\n' >>"$XDG_CONFIG_HOME/kdeglobals"
    # kded carries the StatusNotifierWatcher; plasmashell's system tray registers as the host.
    "$kded" >"$work/kded.log" 2>&1 &
    plasmashell --no-respawn >"$work/host.log" 2>&1 &
}

start_lxqt() {
    start_xvfb
    mkdir -p "$XDG_CONFIG_HOME/lxqt"
    cat >"$XDG_CONFIG_HOME/lxqt/panel.conf" <<'EOF'
[General]
__userfile__=true
panels=panel1

[panel1]
plugins=spacer, statusnotifier
position=Top
panelSize=32
iconSize=22

[spacer]
type=spacer

[statusnotifier]
type=statusnotifier
EOF
    lxqt-panel >"$work/host.log" 2>&1 &
}

# Xfce's panel configuration: one panel along the top with only the plugin $1.
xfce_panel_with() {
    local dir=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
    mkdir -p "$dir"
    cat >"$dir/xfce4-panel.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="$1"/>
  </property>
</channel>
EOF
}

start_xfce-ayatana() {
    start_xvfb
    xfce_panel_with indicator
    /usr/libexec/ayatana-indicator-application/ayatana-indicator-application-service \
        >"$work/indicator.log" 2>&1 &
    xfce4-panel >"$work/host.log" 2>&1 &
}

# The command the polling hosts run until COMMAND puts its own in place: LXQt's plugin repeats a
# command only once it has run, so it must be there from the start.
poll_placeholder() {
    printf '#!/bin/sh\necho waiting\n' >"$work/poll"
    chmod +x "$work/poll"
}

start_lxqt-command() {
    start_xvfb
    poll_placeholder
    mkdir -p "$XDG_CONFIG_HOME/lxqt"
    cat >"$XDG_CONFIG_HOME/lxqt/panel.conf" <<EOF
[General]
__userfile__=true
panels=panel1

[panel1]
plugins=customcommand, spacer
position=Top
panelSize=32
font-color=#ffffff

[spacer]
type=spacer

[customcommand]
type=customcommand
command=$work/poll
runWithBash=false
repeat=true
repeatTimer=1
text=%1
maxWidth=600
EOF
    lxqt-panel >"$work/host.log" 2>&1 &
}

start_xfce-genmon() {
    start_xvfb
    poll_placeholder
    xfce_panel_with genmon
    mkdir -p "$XDG_CONFIG_HOME/xfce4/panel"
    printf 'Command=%s\nUseLabel=0\nUpdatePeriod=1000\n' "$work/poll" \
        >"$XDG_CONFIG_HOME/xfce4/panel/genmon-1.rc"
    xfce4-panel >"$work/host.log" 2>&1 &
}

start_mate-command() {
    start_xvfb
    poll_placeholder
    # The panel's layout lives in dconf (written through the private bus's dconf service); with a
    # toplevel listed, mate-panel does not lay out its default panels.
    local schema=org.mate.panel object=/org/mate/panel/objects/command/ setting words
    local toplevel=$schema.toplevel:/org/mate/panel/toplevels/top/
    local applet=$schema.object:$object prefs=$schema.applet.command:${object}prefs/
    for setting in "$schema toplevel-id-list ['top']" "$toplevel orientation top" \
        "$toplevel size 32" "$schema object-id-list ['command']" "$applet object-type applet" \
        "$applet applet-iid CommandAppletFactory::CommandApplet" "$applet toplevel-id top" \
        "$applet position 0" "$prefs command $work/poll" "$prefs interval 1" "$prefs width 80"; do
        read -ra words <<<"$setting" # schema, key and value (none of them holds a space)
        gsettings set "${words[@]}" || log "mate-command: could not set $setting"
    done
    mate-panel >"$work/host.log" 2>&1 &
}

# Whether the host shows StatusNotifierItems (the others only poll a command, or, GNOME without a
# tray, show only what an extension of its own draws).
is_sni_host() {
    case "$host" in
    xfce-genmon | lxqt-command | mate-command | gnome-notray) return 1 ;;
    *) return 0 ;;
    esac
}

host_registered() {
    [ "$(busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered 2>/dev/null)" = "b true" ]
}

# True once the panel's window is on screen; for gnome, once the nested shell has drawn its top
# bar (until then the top 40 rows are all one colour). An X panel may well be one flat colour.
panel_shown() {
    local spread
    case "$host" in
    lxqt | lxqt-command) xdotool search --onlyvisible --class lxqt-panel >/dev/null 2>&1 ;;
    xfce-ayatana | xfce-genmon) xdotool search --onlyvisible --class xfce4-panel >/dev/null 2>&1 ;;
    plasma) xdotool search --onlyvisible --class plasmashell >/dev/null 2>&1 ;;
    mate-command) xdotool search --onlyvisible --class mate-panel >/dev/null 2>&1 ;;
    gnome*)
        spread=$(import -window root -crop 1280x40+0+0 +repage -format '%[fx:standard_deviation]' \
            info: 2>/dev/null) && [ -n "$spread" ] && awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }'
        ;;
    esac
}

# Bus-activated helpers (xfconfd, the shell's services) inherit the marker and the folders.
dbus-update-activation-environment PANEL_RUN HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME \
    XDG_RUNTIME_DIR NO_AT_BRIDGE GTK_A11Y 2>/dev/null
started=$(date +%s%N)
"start_$host"
# What was started is stopped through the marker: no job messages about it from this shell.
disown -a
dbus-update-activation-environment DISPLAY ${WAYLAND_DISPLAY:+WAYLAND_DISPLAY} 2>/dev/null
ready_timeout=${PANEL_READY_TIMEOUT:-60}
if is_sni_host && ! wait_for "$ready_timeout" host_registered; then
    log "$host: no StatusNotifierHost registered after $ready_timeout s; its log:"
    tail -20 "$work/host.log" >&2
    exit 1
fi
if ! wait_for "$ready_timeout" panel_shown; then
    log "$host: the panel was not drawn within $ready_timeout s"
    exit 1
fi
log "$host ready after $((($(date +%s%N) - started) / 1000000)) ms"

"$@" &
command_pid=$!
# A bound of its own below ctest's, so that a hanging command still leaves through the clean-up.
(sleep "${PANEL_TIMEOUT:-900}" && log "COMMAND still running after ${PANEL_TIMEOUT:-900} s: stopping it" &&
    kill "$command_pid" 2>/dev/null) &
wait "$command_pid"
status=$?
[ -n "$shot" ] && "$PANEL_SHOT" "$shot"
exit "$status"

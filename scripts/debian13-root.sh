#!/usr/bin/env bash
# A Debian 13 ("trixie") root beside this Debian 12 machine, for building and testing Meterling
# on Debian 13's compiler, Qt 6.8, Plasma 6 and GNOME Shell 48 (as root).
#
# Usage: scripts/debian13-root.sh make
#          makes the root with mmdebstrap, unless the one there was made from the same package
#          list; prints its folder
#        scripts/debian13-root.sh run COMMAND [ARG...]
#          runs COMMAND in the root (chroot, in a private mount namespace with /proc, /sys, /dev
#          and this clone bound in at the same path; nothing stays mounted after it)
#
# The root is kept in one place between runs: METERLING_DEBIAN13_ROOT, by default
# /var/cache/meterling/debian13. The hash of what it was made from (suite, mirror, packages) is
# stored in it; another list makes it anew. The mirror is the Debian one in apt's sources list.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=${METERLING_DEBIAN13_ROOT:-/var/cache/meterling/debian13}
suite=trixie

# What the root holds: the build of scripts/setup.sh, the non-panel suites and the package
# check (scripts/package.sh, tests/package), and the real shells of the Debian 13 panel tests.
packages=(build-essential cmake pkg-config qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
    libsqlite3-dev
    xvfb trayer xdotool x11-utils imagemagick desktop-file-utils jq dbus-daemon dbus-bin dunst
    nodejs python3
    dpkg-dev file lintian appstream man-db groff-base
    dbus systemd libglib2.0-bin tesseract-ocr qt6-wayland libxcb-cursor0
    gnome-shell gnome-shell-extension-appindicator
    plasma-workspace plasma-desktop kded6)
stamp_file=etc/meterling-root.sha256

fail() {
    echo "debian13-root: $*" >&2
    exit 1
}
[ "$(id -u)" = 0 ] || fail "needs root (chroot and mounts)"

# The Debian mirror apt uses here: the first URI of a deb822 source or a one-line source that
# ends in /debian.
mirror() {
    local uri
    uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        sed -n 's|^URIs:[[:space:]]*\([^[:space:]]*/debian\)/\?$|\1|p' | head -1)
    [ -n "$uri" ] || uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        sed -n 's|^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*/debian\)/\?[[:space:]].*|\2|p' |
        head -1)
    echo "${uri:-http://deb.debian.org/debian}"
}

# Removes a root, never what may still be mounted in it (the host's /dev, /proc, this clone).
remove_root() {
    [ -d "$1" ] || return 0
    findmnt -rn -o TARGET | grep -F "$1/" | sort -r | while IFS= read -r mount; do
        umount -l "$mount" || true
    done
    rm -rf --one-file-system "$1"
}

wanted_stamp() {
    printf '%s\n' "$suite" "$(mirror)" "${packages[@]}" | sha256sum | cut -d' ' -f1
}

make_root() {
    local wanted base=${target%/*}
    wanted=$(wanted_stamp)
    mkdir -p "$base"
    exec 8>"$target.lock"
    flock 8
    if [ "$(cat "$target/$stamp_file" 2>/dev/null)" = "$wanted" ]; then
        echo "$target"
        return 0
    fi
    if ! command -v mmdebstrap >/dev/null; then
        # scripts/setup.sh --tests installs it too; the test command makes the root before that.
        echo "debian13-root: installing mmdebstrap" >&2
        export DEBIAN_FRONTEND=noninteractive
        if ! apt-get -o DPkg::Lock::Timeout=900 update -qq ||
            ! apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends \
                mmdebstrap >/dev/null; then
            fail "could not install mmdebstrap"
        fi
    fi
    echo "debian13-root: making $target from $(mirror) ($suite)" >&2
    remove_root "$target.new"
    local include
    include=$(IFS=,; echo "${packages[*]}")
    # Recommends stay out, as in the Debian 12 builds; apt inside the root keeps the mirror, so
    # with-panel.sh can still install a program a host lacks. In a mount namespace of its own,
    # whatever mmdebstrap mounts goes with it, also when it is stopped half-way.
    unshare -m --propagation private -- mmdebstrap --variant=apt --include="$include" \
        --aptopt='APT::Install-Recommends "false"' "$suite" "$target.new" "$(mirror)" >&2 ||
        { remove_root "$target.new"; fail "mmdebstrap failed"; }
    echo "$wanted" >"$target.new/$stamp_file"
    remove_root "$target.old"
    if [ -d "$target" ]; then mv "$target" "$target.old"; fi
    mv "$target.new" "$target"
    remove_root "$target.old"
    echo "$target"
}

run_in_root() {
    [ $# -gt 0 ] || fail "run: no command"
    [ -f "$target/$stamp_file" ] || fail "no root at $target: run '$0 make' first"
    exec 8>"$target.lock"
    flock -s 8
    # Everything mounted here belongs to this namespace and goes with it. /run and /tmp are the
    # root's own, empty at each run; /run/systemd is there for the GNOME host to hide.
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare -m --propagation private -- sh -c '
        set -e
        r=$1 src=$2
        shift 2
        # The root a mount of its own, so that an unshare -m inside it can make "/" private.
        mount --bind "$r" "$r"
        mount --rbind /proc "$r/proc"
        mount --rbind /sys "$r/sys"
        mount --rbind /dev "$r/dev"
        mount -t tmpfs -o mode=1777 none "$r/tmp"
        mount -t tmpfs -o mode=755 none "$r/run"
        mkdir -p "$r/run/systemd" "$r/run/dbus" "$r$src"
        mount --bind "$src" "$r$src"
        exec chroot "$r" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            ${CI:+CI=$CI} sh -c "cd \"\$0\" && exec \"\$@\"" "$src" "$@"
    ' sh "$target" "$root" "$@"
}

case "${1:-}" in
make) make_root ;;
run)
    shift
    run_in_root "$@"
    ;;
*)
    sed -n '2,13p' "$0" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Installs the Debian packages Meterling needs (as root; otherwise prints the apt-get line),
# then configures and builds it: with --tests the test suites and benchmarks too (with
# --sanitize the suites only, under AddressSanitizer and UndefinedBehaviorSanitizer), without it
# neither. --no-bench leaves the benchmarks out; --no-install takes the packages as they are
# (the Debian 13 root of scripts/debian13-root.sh has its own list); --werror makes every
# compiler warning an error.
# Usage: scripts/setup.sh [--tests] [--sanitize] [--no-bench] [--no-install] [--werror] [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

with_tests=0 sanitize=0 no_bench=0 install=1 werror=0 build_dir=""
for arg in "$@"; do
    case "$arg" in
    --tests) with_tests=1 ;;
    --sanitize) sanitize=1 ;;
    --no-bench) no_bench=1 ;;
    --no-install) install=0 ;;
    --werror) werror=1 ;;
    *) build_dir=$arg ;;
    esac
done
[ -n "$build_dir" ] || build_dir="$root/build"

# What building and running need, then what the tests need on top.
packages=(build-essential cmake pkg-config qt6-base-dev qt6-qpa-plugins fonts-dejavu-core libsqlite3-dev)
test_packages=(libbenchmark-dev clang libclang-rt-14-dev xvfb trayer xdotool x11-utils imagemagick
    desktop-file-utils jq dbus-daemon dbus-bin libsqlite3-dev dunst
    # scripts/check.sh: the format of the sources and the lint of the scripts.
    clang-format shellcheck
    # The Debian package and its checks (scripts/package.sh, tests/package).
    dpkg-dev file lintian appstream man-db groff-base
    # The real panel hosts of tests/panels (ctest -L panel), the OCR and the bus tools they use;
    # Plasma 5.27 (plasmashell, kded5's StatusNotifierWatcher) for the Plasma widget.
    dbus systemd python3 tesseract-ocr gnome-shell gnome-shell-extension-appindicator qt6-wayland
    libglib2.0-bin lxqt-panel xfce4-panel xfce4-indicator-plugin ayatana-indicator-application
    xfce4-genmon-plugin mate-panel mate-applets plasma-workspace plasma-desktop kded5
    # A wall clock moved on in the tray alone (tests/panels: idle minutes without waiting them).
    libfaketime
    # The Debian 13 root of the Debian 13 stages (scripts/debian13-root.sh).
    mmdebstrap)
[ "$with_tests" = 1 ] && packages+=("${test_packages[@]}")

missing=()
[ "$install" = 1 ] || packages=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm fetches Claude Code for the end-to-end test. A Node.js from elsewhere (such as NodeSource's)
# brings its own npm and conflicts with Debian's npm package, so only the command is checked.
if [ "$install" = 1 ] && [ "$with_tests" = 1 ] && ! command -v npm >/dev/null; then
    missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ]; then
        echo "setup: installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        # Another install (a second build, unattended upgrades) may hold dpkg's lock: wait for it
        # rather than fail the whole build.
        lock_wait=(-o DPkg::Lock::Timeout=900)
        apt-get "${lock_wait[@]}" update -qq
        apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    else
        echo "setup: missing packages; run this, then start again:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
fi

# Every option is given each time: a build folder configured before (by run.sh without the
# tests, say) keeps its cached values otherwise, and a test build would then have no tests.
on_off() { [ "$1" = 1 ] && echo ON || echo OFF; }
bench=0
[ "$with_tests" = 1 ] && [ "$sanitize" = 0 ] && [ "$no_bench" = 0 ] && bench=1
cmake_args=(-S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETERLING_FUZZ=OFF
    -DMETERLING_BUILD_TESTS="$(on_off "$with_tests")" -DMETERLING_BUILD_BENCH="$(on_off "$bench")"
    -DMETERLING_SANITIZE="$(on_off "$sanitize")" -DCMAKE_COMPILE_WARNING_AS_ERROR="$(on_off "$werror")")
# Line tables are all that the sanitizers' reports need; full debug information made the
# sanitizer build, the longest step of scripts/test.sh, about a quarter slower to compile.
if [ "$sanitize" = 1 ]; then
    cmake_args+=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
else
    cmake_args+=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG")
fi
cmake "${cmake_args[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

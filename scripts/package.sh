#!/usr/bin/env bash
# Builds the Debian package meterling_<version>_<arch>.deb into build-package/ (or BUILD_DIR):
# a Release build installed under /usr, its Depends worked out by dpkg-shlibdeps.
# Usage: scripts/package.sh [BUILD_DIR]   Prints the package's path as its last line.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-"$root/build-package"}

missing=()
for p in build-essential cmake qt6-base-dev dpkg-dev file; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "package: missing packages; run scripts/setup.sh, or: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi

# Debian's compiler and linker flags, with every hardening feature (fortified functions, full
# RELRO, bind now); CMake takes them from the environment when it first configures the tree.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS
# The install prefix is compiled in: "Launch at login" is offered when /usr/bin/meterling runs.
cmake_args=(-S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
    -DMETERLING_BUILD_TESTS=OFF -DMETERLING_BUILD_BENCH=OFF)
command -v ccache >/dev/null && cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake "${cmake_args[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
rm -f "$build_dir"/meterling_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
debs=("$build_dir"/meterling_*.deb)
[ -f "${debs[0]}" ] || { echo "package: cpack made no meterling_*.deb" >&2; exit 1; }
echo "${debs[0]}"

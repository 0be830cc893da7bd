#!/usr/bin/env bash
# Builds the fetch soak (Release) and runs it: many fetches in one process against each
# misbehaving fake tool of bench/soak/, with the open descriptors, child processes and resident
# memory before and after. Exits non-zero when anything grew, a fetch hung or an outcome was wrong.
# Usage: bench/soak.sh [soak_fetch options, which override the defaults below, e.g. --slow-n 1000]
# The build goes to $BUILD_DIR (default: build-soak in the repository).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build-soak}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DMETERLING_BUILD_TESTS=OFF &&
    cmake --build "$build_dir" --target soak_fetch -j 2; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi

# The tools that wait for a limit (never answers, ignores termination, helpers holding the
# output) take the time limit, kill grace or drain for every fetch, so they run fewer times.
args=(--n 1000 --slow-n 250 --warm-up 5 --limit 50 --grace 50 --drain 50)
echo "\$ $build_dir/bench/soak_fetch ${args[*]} $*"
"$build_dir/bench/soak_fetch" "${args[@]}" "$@"

#!/usr/bin/env bash
# Installs what is missing, builds Meterling with its tests, and runs every test: once in a
# plain build and once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/setup.sh" --tests "$root/build"
"$root/scripts/setup.sh" --tests --sanitize "$root/build-sanitize"

status=0
echo "== tests (plain build)"
ctest --test-dir "$root/build" --output-on-failure -j 2 || status=1
echo "== tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-sanitize" --output-on-failure -j 2 -LE no-sanitize || status=1
echo "== fuzzing (libFuzzer, 30 s a target)"
"$root/scripts/fuzz.sh" 30 || status=1
exit $status

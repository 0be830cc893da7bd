#!/usr/bin/env bash
# Installs what is missing, builds Meterling with its tests, and runs every test: the fuzz
# targets for 30 s each, then the suites once in a plain build and once under AddressSanitizer
# and UndefinedBehaviorSanitizer, then builds the Debian package and checks it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/setup.sh" --tests "$root/build"
"$root/scripts/setup.sh" --tests --sanitize "$root/build-sanitize"

# The real Claude Code tool for the end-to-end test (tst_e2e_claude), from npm into the build
# tree. Without it that test reports itself as skipped.
claude_code="$root/build/claude-code"
claude_version=2.1.328
if ! grep -qs "\"version\": \"$claude_version\"" \
    "$claude_code/node_modules/@anthropic-ai/claude-code/package.json"; then
    echo "== npm install @anthropic-ai/claude-code@$claude_version"
    npm install --prefix "$claude_code" --no-save --no-audit --no-fund --loglevel=error \
        "@anthropic-ai/claude-code@$claude_version" ||
        echo "test: npm could not install Claude Code; the end-to-end test will be SKIPPED" >&2
fi
ln -sfn "$claude_code" "$root/build-sanitize/claude-code"

status=0
echo "== fuzzing (libFuzzer, 30 s a target)"
"$root/scripts/fuzz.sh" 30 || status=1
echo "== tests (plain build)"
ctest --test-dir "$root/build" --output-on-failure -j 2 || status=1
echo "== tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-sanitize" --output-on-failure -j 2 -LE "no-sanitize|panel" || status=1
echo "== Debian package (build-package/)"
if "$root/scripts/package.sh"; then
    "$root/tests/package/check-package.sh" "$root"/build-package/meterling_*.deb || status=1
else
    status=1
fi
exit $status

#!/usr/bin/env bash
# Installs what is missing, builds Meterling with its tests, and runs every test: the checks
# that need no build (scripts/check.sh), the fuzz targets for 30 s each, then the suites once in a plain build and once under AddressSanitizer
# and UndefinedBehaviorSanitizer, then builds the Debian package and checks it. Ends with one
# line per stage (passed or FAILED, and its seconds); exits non-zero when a stage failed.
# shellcheck disable=SC2317 # the functions below run through stage and the EXIT trap
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

status=0
summary=()
started=$SECONDS

# stage [--optional] NAME COMMAND...: runs one stage and notes how it went and how long it took.
# A failed stage fails the test command unless it is optional. Returns the command's outcome.
stage() {
    local optional=0
    if [ "$1" = --optional ]; then
        optional=1
        shift
    fi
    local name=$1 start=$SECONDS result=passed
    shift
    echo "== $name"
    if ! "$@"; then
        result=FAILED
        if [ $optional = 1 ]; then
            result="FAILED (optional)"
        else
            status=1
        fi
    fi
    summary+=("$(printf '  %-46s %-18s %5d s' "$name" "$result" $((SECONDS - start)))")
    [ "$result" = passed ]
}

print_summary() {
    echo "== summary"
    printf '%s\n' "${summary[@]}"
    printf '  %-46s %-18s %5d s\n' "all" "$([ "$status" = 0 ] && echo passed || echo FAILED)" \
        $((SECONDS - started))
}
trap print_summary EXIT

# A ctest that finds no test at all (a build configured without them) is a failure, not a pass.
run_ctest() {
    ctest --no-tests=error --output-on-failure -j 2 "$@"
}
run_sanitized_ctest() (
    export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
    run_ctest "$@"
)

# The real Claude Code tool for the end-to-end test (tst_e2e_claude), from npm into the build
# tree. Without it that test reports itself as skipped.
claude_code="$root/build/claude-code"
claude_version=2.1.328
install_claude_code() {
    ln -sfn "$claude_code" "$root/build-sanitize/claude-code"
    grep -qs "\"version\": \"$claude_version\"" \
        "$claude_code/node_modules/@anthropic-ai/claude-code/package.json" && return 0
    npm install --prefix "$claude_code" --no-save --no-audit --no-fund --loglevel=error \
        "@anthropic-ai/claude-code@$claude_version" && return 0
    echo "test: npm could not install Claude Code; the end-to-end test will be SKIPPED" >&2
    return 1
}

package_and_check() {
    "$root/scripts/package.sh" &&
        "$root/tests/package/check-package.sh" "$root"/build-package/meterling_*.deb
}

# Without a build there is nothing to test: stop there.
stage "build: plain, with tests and benchmarks" "$root/scripts/setup.sh" --tests "$root/build" ||
    exit 1
stage "build: sanitizers, with tests" \
    "$root/scripts/setup.sh" --tests --sanitize "$root/build-sanitize" || exit 1
stage "checks: layers, clang-format, shellcheck" "$root/scripts/check.sh" || true
stage --optional "Claude Code $claude_version from npm" install_claude_code || true
stage "fuzzing (libFuzzer, 30 s a target)" "$root/scripts/fuzz.sh" 30 || true
stage "tests: plain build" run_ctest --test-dir "$root/build" || true
stage "tests: AddressSanitizer, UBSan" \
    run_sanitized_ctest --test-dir "$root/build-sanitize" -LE "no-sanitize|panel" || true
stage "Debian package: build and check" package_and_check || true
exit $status

#!/usr/bin/env bash
# Installs what is missing, builds Meterling with its tests, and runs every test: the checks
# that need no build (scripts/check.sh), the fuzz targets for 30 s each, then the suites once in a
# plain build and once under AddressSanitizer and UndefinedBehaviorSanitizer, then builds the
# Debian package and checks it; then the same on Debian 13, in the root of
# scripts/debian13-root.sh (made in the background meanwhile): a plain build with its suites, the
# views in Plasma 6 and GNOME Shell 48 (ctest label debian13), and the Debian 13 package, also
# installed and removed. Ends with one line per stage (passed or FAILED, and its seconds); exits
# non-zero when a stage failed.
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

# The Debian 13 root: mostly download and unpacking, so it is made beside the Debian 12 builds,
# from the start; the first Debian 13 stage waits for it.
in_root=("$root/scripts/debian13-root.sh" run)
root_log=$root/build-debian13.log
debian13_root_pid=""
if [ "$(id -u)" = 0 ]; then
    # A process group of its own (setsid), so that an early end stops mmdebstrap with it.
    setsid "$root/scripts/debian13-root.sh" make >"$root_log" 2>&1 &
    debian13_root_pid=$!
    trap 'kill -- "-$debian13_root_pid" 2>/dev/null; print_summary' EXIT
fi
debian13_root() {
    [ -n "$debian13_root_pid" ] || { echo "test: the Debian 13 stages need root" >&2; return 1; }
    local result=0
    wait "$debian13_root_pid" || result=$?
    cat "$root_log"
    return "$result"
}
debian13_build() {
    "${in_root[@]}" scripts/setup.sh --tests --no-bench --no-install --werror "$root/build-debian13"
}
debian13_package() {
    # shellcheck disable=SC2016 # expanded by the shell in the root
    "${in_root[@]}" sh -c 'scripts/package.sh "$0" &&
        tests/package/check-package.sh --install "$0"/meterling_*.deb' "$root/build-package-debian13"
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
# Without root there is no Debian 13 root: said so, and not held against the test command.
debian13_optional=()
[ -n "$debian13_root_pid" ] || debian13_optional=(--optional)
stage "${debian13_optional[@]}" "Debian 13: the root (mmdebstrap, made meanwhile)" debian13_root &&
    stage "Debian 13: build, Qt 6.8 and g++ 14, warnings as errors" debian13_build &&
    {
        stage "Debian 13: tests: plain build" "${in_root[@]}" ctest --test-dir "$root/build-debian13" \
            --no-tests=error --output-on-failure -j 2 -LE panel || true
        stage "Debian 13: tests: Plasma 6, GNOME Shell 48 (label debian13)" \
            "${in_root[@]}" ctest --test-dir "$root/build-debian13" --no-tests=error \
            --output-on-failure -L debian13 || true
        stage "Debian 13: Debian package: build, check, install" debian13_package || true
    }
exit $status

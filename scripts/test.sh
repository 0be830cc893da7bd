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
    summary+=("$(printf '  %-60s %-18s %5d s' "$name" "$result" $((SECONDS - start)))")
    [ "$result" = passed ]
}

print_summary() {
    echo "== summary"
    printf '%s\n' "${summary[@]}"
    printf '  %-60s %-18s %5d s\n' "all" "$([ "$status" = 0 ] && echo passed || echo FAILED)" \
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

# The Debian 13 stages, in the root of scripts/debian13-root.sh: one after the other, in the
# background from the start, beside the Debian 12 ones (making the root is mostly download and
# unpacking, and much of the Debian 12 tests wait on real shells). Their output goes to
# build-debian13-stages.log, shown when they are joined at the end, and their stage lines to the
# summary then. Without root they are said to be skipped, and not held against the command.
in_root=("$root/scripts/debian13-root.sh" run)
debian13_log=$root/build-debian13-stages.log
debian13_lines=$root/build-debian13-summary.txt
debian13_root() {
    [ "$(id -u)" = 0 ] || { echo "test: the Debian 13 stages need root" >&2; return 1; }
    # mmdebstrap comes with the first Debian 12 stage's packages: two apt runs at once would
    # fight over apt's locks.
    local waited=0
    until command -v mmdebstrap >/dev/null; do
        [ "$waited" -lt 1800 ] || { echo "test: mmdebstrap was not installed" >&2; return 1; }
        sleep 2
        waited=$((waited + 2))
    done
    "$root/scripts/debian13-root.sh" make
}
debian13_build() {
    "${in_root[@]}" scripts/setup.sh --tests --no-bench --no-install --werror "$root/build-debian13"
}
debian13_package() {
    # shellcheck disable=SC2016 # expanded by the shell in the root
    "${in_root[@]}" sh -c 'scripts/package.sh "$0" &&
        tests/package/check-package.sh --install "$0"/meterling_*.deb' "$root/build-package-debian13"
}
debian13_stages() {
    summary=()
    status=0
    local optional=()
    [ "$(id -u)" = 0 ] || optional=(--optional)
    stage "${optional[@]}" "Debian 13: the root (mmdebstrap)" debian13_root &&
        stage "Debian 13: build, Qt 6.8 and g++ 14, warnings as errors" debian13_build &&
        {
            stage "Debian 13: tests: plain build" "${in_root[@]}" ctest \
                --test-dir "$root/build-debian13" --no-tests=error --output-on-failure -j 2 \
                -LE panel || true
            stage "Debian 13: tests: Plasma 6, GNOME Shell 48 (label debian13)" \
                "${in_root[@]}" ctest --test-dir "$root/build-debian13" --no-tests=error \
                --output-on-failure -L debian13 || true
            stage "Debian 13: Debian package: build, check, install" debian13_package || true
        }
    printf '%s\n' "${summary[@]}" >"$debian13_lines"
    return "$status"
}
debian13_pid=""
debian13_join() {
    local result=0
    wait "$debian13_pid" || result=$?
    debian13_pid=""
    echo "== Debian 13 stages (run beside the Debian 12 ones; their output follows)"
    cat "$debian13_log"
    [ -s "$debian13_lines" ] && mapfile -t -O "${#summary[@]}" summary <"$debian13_lines"
    [ "$result" = 0 ] || status=1
}
# An early end stops the Debian 13 stages too (a process group of their own).
stop_debian13() {
    [ -z "$debian13_pid" ] || kill -- "-$debian13_pid" 2>/dev/null || true
}
trap 'stop_debian13; print_summary' EXIT
rm -f "$debian13_lines"
set -m
debian13_stages >"$debian13_log" 2>&1 </dev/null &
debian13_pid=$!
set +m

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
debian13_join
exit $status

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each for SECONDS (default 30), starting from the test fixtures. Prints the inputs tried; exits
# non-zero when a target finds a crash. Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-30}
build="$root/build-fuzz"

CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETERLING_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# Starting corpus: every captured reply line, and reset times of the usual shapes.
corpus="$build/corpus"
rm -rf "$corpus" && mkdir -p "$corpus/fuzz_reply" "$corpus/fuzz_date" "$corpus/fuzz_statusline" \
    "$corpus/fuzz_behaviors"
n=0
for f in "$root"/tests/fixtures/*.jsonl; do
    [ -e "$f" ] || continue
    while IFS= read -r line || [ -n "$line" ]; do
        n=$((n + 1))
        printf '%s' "$line" >"$corpus/fuzz_reply/line$n"
        printf '%s' "$line" >"$corpus/fuzz_behaviors/line$n"
    done <"$f"
done
# A limit's name with control characters, markup and bidirectional controls in it.
printf '%s' '{"type":"control_response","response":{"subtype":"success","response":{"rate_limits":{"five_hour":{"utilization":1},"model_scoped":[{"display_name":"\u001b]0;t\u0007<b>\u202eHa\u0085iku\u009b","utilization":7}]}}}}' \
    >"$corpus/fuzz_reply/names"
i=0
for d in 2025-06-01T15:00:00Z 2025-06-01T15:00:00.250Z 2025-06-01T17:00:00.999+02:00 2025-06-01 \
    2025-06-01T15:00:00 9999-12-31T23:59:59-23:59; do
    i=$((i + 1))
    printf 's%s' "$d" >"$corpus/fuzz_date/date$i"
done
printf 'n\x00\x00\x00\x00\x00\x00\xf0\x7f' >"$corpus/fuzz_date/number-inf"
# Status-line inputs as Claude Code hands them, with both windows, one, and none.
printf '%s' '{"session_id":"s","rate_limits":{"five_hour":{"used_percentage":42.5,"resets_at":1750003600},"seven_day":{"used_percentage":40,"resets_at":1750259200}}}' \
    >"$corpus/fuzz_statusline/both"
printf '%s' '{"rate_limits":{"seven_day":{"used_percentage":99.9,"resets_at":"2025-06-18T15:00:00Z"}}}' \
    >"$corpus/fuzz_statusline/week"
printf '%s' '{"session_id":"s","model":{"display_name":"Fable"}}' >"$corpus/fuzz_statusline/none"

status=0
# An answer of what uses the limits with every kind of fault: shares out of range, a long title,
# control and bidirectional characters, entries of other kinds.
printf '%s' '{"type":"control_response","response":{"subtype":"success","request_id":"2","response":{"behaviors":{"week":{"request_count":-3,"behaviors":[{"key":"a‮[2J","pct":101},{"key":"b","pct":50,"count":1e300},7],"recommendations":[{"title":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxé","pct":"9"}],"mcp_servers":[{"name":"x","pct":0}]},"day":[]}}}}' \
    >"$corpus/fuzz_behaviors/faults"

for target in fuzz_reply fuzz_date fuzz_statusline fuzz_behaviors; do
    log="$build/$target.log"
    mkdir -p "$build/crashes/$target"
    if ASAN_OPTIONS=detect_leaks=1 "$build/tests/fuzz/$target" "$corpus/$target" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/crashes/$target/" >"$log" 2>&1; then
        runs=$(grep -Eo 'Done [0-9]+ runs' "$log" | grep -Eo '[0-9]+' || echo '?')
        echo "fuzz: $target: $runs inputs tried in ${seconds} s, no crash"
    else
        status=1
        echo "fuzz: $target: FAILED, see $log and $build/crashes/$target/"
        tail -n 30 "$log"
    fi
done
exit $status

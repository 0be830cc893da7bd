#!/usr/bin/env bash
# The include check passes on the source tree and fails on copies of it with one include that goes
# upward or sideways between sibling backends.
set -u
root=$1
check=$root/scripts/check-layers.sh
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$check" "$root" || fail "the source tree breaks the layering"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# file to change | include added | what the check must name
cases=(
    "usage/Usage.h|app/AppDelegate.h|usage/Usage.h includes \"app/AppDelegate.h\""
    "platform/Menu.h|platform/linux/ProcAppWatcher.h|platform/Menu.h includes"
    "platform/linux/SystemLog.cpp|platform/widgets/TrayIcon.h|platform/linux/SystemLog.cpp includes"
    "claude/ClaudeCode.cpp|app/CommandLine.h|claude/ClaudeCode.cpp includes"
)
for row in "${cases[@]}"; do
    IFS='|' read -r file include expected <<<"$row"
    rm -rf "$work/tree" && mkdir -p "$work/tree"
    for folder in usage platform claude app; do
        cp -r "$root/$folder" "$work/tree/$folder"
    done
    printf '#include "%s"\n' "$include" >>"$work/tree/$file"
    if out=$("$check" "$work/tree" 2>&1); then
        fail "$file including $include passed the check"
    elif ! grep -qF "$expected" <<<"$out"; then
        fail "$file including $include: the check said: $out"
    else
        echo "PASS: $file including $include is refused"
    fi
done
echo "$(( ${#cases[@]} + 1 - failures )) passed, $failures failed"
[ $failures = 0 ]

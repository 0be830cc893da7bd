#!/usr/bin/env bash
# Checks that the source folders include only downward: each folder may include from itself and
# from the folders listed for it below, nothing else of the project. Prints every include that
# breaks the rule and exits 1 when there is one. Usage: scripts/check-layers.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}

# folder: the folders it may include from, lowest first.
declare -A allowed=(
    [usage]=""
    [platform]="usage"
    [platform/linux]="usage platform"
    [platform/widgets]="usage platform"
    [platform/dbus]="usage platform"
    [claude]="usage platform"
    [app]="usage platform platform/linux platform/widgets platform/dbus claude"
)

status=0
for folder in "${!allowed[@]}"; do
    [ -d "$root/$folder" ] || continue
    for file in "$root/$folder"/*.h "$root/$folder"/*.cpp; do
        [ -e "$file" ] || continue
        while IFS= read -r line; do
            target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")
            dir=$(dirname "$target")
            # Generated headers and moc output sit in the build tree.
            [ "$dir" = . ] && continue
            [ "$dir" = "$folder" ] && continue
            ok=0
            for lower in ${allowed[$folder]}; do
                [ "$dir" = "$lower" ] && ok=1
            done
            if [ $ok = 0 ]; then
                echo "layers: ${file#"$root"/} includes \"$target\": $folder may include only from itself${allowed[$folder]:+ and ${allowed[$folder]}}"
                status=1
            fi
        done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
    done
done
[ $status = 0 ] && echo "layers: every include goes downward"
exit $status

#!/usr/bin/env bash
# The checks that need no build: the layers (scripts/check-layers.sh), the C and C++ sources
# against .clang-format, and the shell scripts (scripts/*.sh, tests/**/*.sh, bench/**/*.sh)
# through shellcheck. Prints what fails and exits 1 when anything does.
#
# Usage: scripts/check.sh [SOURCE_ROOT]
# As a git pre-commit hook (it checks the files of the working tree the commit is made in):
#   ln -s ../../scripts/check.sh .git/hooks/pre-commit
set -euo pipefail

if [ $# -gt 0 ]; then
    root=$(cd "$1" && pwd)
elif [ "$(basename "$0")" = pre-commit ]; then
    # Git runs its hooks at the top of the working tree; with several worktrees the hook is shared.
    root=$(git rev-parse --show-toplevel)
else
    root=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)
fi
cd "$root"

missing=()
for tool in clang-format shellcheck; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "check: ${missing[*]} missing (Debian packages of the same names; scripts/setup.sh --tests installs them)" >&2
    exit 1
fi

# The files matching the patterns: those git knows of and new ones it does not ignore, or, outside
# a git checkout, all but the build folders.
files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files --cached --others --exclude-standard -z -- "$@" |
            while IFS= read -r -d '' file; do
                # One deleted but not yet committed has nothing to check.
                if [ -f "$file" ]; then printf '%s\0' "$file"; fi
            done
    else
        local pattern args=()
        for pattern in "$@"; do
            [ ${#args[@]} = 0 ] || args+=(-o)
            args+=(-path "./$pattern")
        done
        find . -path './build*' -prune -o -type f \( "${args[@]}" \) -printf '%P\0'
    fi
}

status=0

bash scripts/check-layers.sh "$root" || status=1

mapfile -d '' sources < <(files '*.cpp' '*.h' '*.c')
# Without files clang-format would read its standard input.
if [ ${#sources[@]} = 0 ] || clang-format --dry-run -Werror "${sources[@]}"; then
    echo "format: ${#sources[@]} C and C++ files as .clang-format has them"
else
    echo "format: run clang-format -i on the files above" >&2
    status=1
fi

mapfile -d '' scripts < <(files 'scripts/*.sh' 'tests/*.sh' 'bench/*.sh')
if [ ${#scripts[@]} = 0 ] || shellcheck -x "${scripts[@]}"; then
    echo "shellcheck: ${#scripts[@]} scripts without findings"
else
    status=1
fi

exit $status

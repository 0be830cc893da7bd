#!/usr/bin/env bash
# Installs what is missing, builds Meterling and runs it; arguments go to meterling.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
exec "$root/build/app/meterling" "$@"

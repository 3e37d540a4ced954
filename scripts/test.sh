#!/bin/bash
# Installs what is missing (test peers included), builds, and runs the whole test suite.
set -euo pipefail
TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$TOP/scripts/install-deps.sh" --test
"$TOP/scripts/build.sh"
BUILD=${QUORVEX_BUILD_DIR:-$TOP/build}
cd "$BUILD"
JOBS=$(nproc); [ "$JOBS" -gt 4 ] && JOBS=4
ctest --output-on-failure -j "$JOBS" --timeout 600 "$@"

#!/usr/bin/env bash
# Installs what is missing, builds, and runs the long soak: 100,000 frames of
# continuous redraw, every line checked, resident memory tracked from frame
# 1,000 on. Takes several minutes.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"
orrery_setup
orrery_build -DORRERY_TESTS=ON -DORRERY_WERROR=ON
cd "$ORRERY_BUILD"
ctest -L soak --output-on-failure -V "$@" | grep -E '^[0-9]+: (frame|soak)|tests passed|Failed|Passed'

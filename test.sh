#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs the
# test suite. Each test starts a virtual X server of its own, so no display
# is needed and the user's display is never touched.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"
orrery_setup
orrery_build -DORRERY_TESTS=ON -DORRERY_WERROR=ON
cd "$ORRERY_BUILD"
ctest -j "$(nproc)" --output-on-failure -LE soak "$@"

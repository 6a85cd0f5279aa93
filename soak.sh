#!/usr/bin/env bash
# Installs what is missing, builds, and runs the long soak: 100,000 frames of
# continuous redraw, every line checked, resident memory tracked from frame
# 1,000 on. Takes several minutes. Extra arguments go to ctest.
#
# The whole log is kept in build/soak.log; the progress lines are shown as
# they come, and on a failure the test's own message.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"
orrery_options soak "$@"
orrery_folder test
orrery_setup "${ORRERY_TEST_PACKAGES[@]}"
orrery_build -DORRERY_TESTS=ON -DORRERY_WERROR=ON
cd "$ORRERY_BUILD"
log=$ORRERY_BUILD/soak.log
set +e
ctest -L soak -V "${ORRERY_ARGS[@]}" 2>&1 | tee "$log" |
  grep --line-buffered -E '^[0-9]+: (frame|soak)|tests passed|tests failed'
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  echo "soak: failed; the test said:" >&2
  # gtest's failure messages, from each "Failure" to the end of its test.
  sed -n -E '/: Failure$|Failure$/,/\[  FAILED  \]/p' "$log" | sed -E 's/^[0-9]+: //' >&2
  echo "soak: the whole log is $log" >&2
fi
exit "$status"

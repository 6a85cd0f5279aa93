#!/usr/bin/env bash
# Installs what is missing, builds, and runs orrery_single.
#
# With a display (DISPLAY set) the viewer opens there and runs until its
# window is closed. Without one, it runs on a private virtual X server:
# turning for a few seconds, then a screenshot and its timing lines are
# saved under out/ and the run ends by itself.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"
orrery_setup
orrery_build -DORRERY_TESTS=OFF

single=$ORRERY_BUILD/single/orrery_single
if [ -n "${DISPLAY:-}" ]; then
  exec "$single" "$@"
fi

out=$ORRERY_ROOT/out
mkdir -p "$out"
title="KORVELAN Tesh4 - MPI with OpenGL Processing"
xdrive=$ORRERY_BUILD/xkit/xdrive

exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -t 30 number <&3 || { echo "orrery: the virtual X server did not start" >&2; exit 1; }
export DISPLAY=:$number
viewer=
cleanup() {
  [ -n "$viewer" ] && kill "$viewer" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null || true
}
trap cleanup EXIT

echo "orrery: no display, so the viewer runs on the virtual X server $DISPLAY"
"$single" "$@" >"$out/timing.txt" &
viewer=$!
"$xdrive" wait "$title" 30 >/dev/null
"$xdrive" press "$title" 1          # left button: keep turning forward
sleep 3
"$xdrive" shot "$title" "$out/orrery.png"
"$xdrive" close "$title"
wait "$viewer"
viewer=

echo "orrery: $(wc -l <"$out/timing.txt") redraws; the first and the last timing lines:"
head -n 3 "$out/timing.txt"
echo "..."
tail -n 3 "$out/timing.txt"
echo "orrery: screenshot  $out/orrery.png"
echo "orrery: timing      $out/timing.txt"

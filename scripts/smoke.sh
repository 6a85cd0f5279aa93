#!/usr/bin/env bash
# Runs the programs from BINDIR once on a private virtual X server: each
# viewer must open its windows, redraw on a key, print timing lines and end
# with status 0 once its windows are closed; orrery_summary must read the
# lines; orrery_batch must run a job of 2 ranks unattended.
#   scripts/smoke.sh BINDIR XDRIVE [MPIEXEC]
set -euo pipefail
bindir=$1 xdrive=$2 mpiexec=${3:-mpiexec}
work=$(mktemp -d)
. "$(dirname "$0")/common.sh"
trap 'kill ${ORRERY_SERVERS[@]+"${ORRERY_SERVERS[@]}"} 2>/dev/null; rm -rf "$work"' EXIT
orrery_serve "$xdrive"
export DISPLAY=${ORRERY_DISPLAYS[0]}

# The timing lines in FILE, all series together, as orrery_summary reads
# them: the one reader of the line's format.
timing_lines() {
  { "$bindir/orrery_summary" --format csv "$1" 2>/dev/null || true; } | awk -F, 'NR > 1 { n += $3 } END { print n + 0 }'
}

# Waits, up to a minute, until FILE has at least N timing lines.
wait_lines() {
  local file=$1 n=$2 i
  for ((i = 0; i < 600; i++)); do
    [ "$(timing_lines "$file")" -ge "$n" ] && return 0
    sleep 0.1
  done
  echo "smoke: fewer than $n timing lines in $file" >&2
  return 1
}

# Closes every viewer window, one at a time.
close_all() {
  while "$xdrive" wait 1 >/dev/null 2>&1; do "$xdrive" close; sleep 0.2; done
}

"$bindir/orrery_single" >"$work/single.txt" &
pid=$!
"$xdrive" wait 60 >/dev/null
wait_lines "$work/single.txt" 1
"$xdrive" key f
wait_lines "$work/single.txt" 2
close_all
wait "$pid" || { echo "smoke: orrery_single ended with status $?" >&2; exit 1; }
echo "smoke: orrery_single ok ($(wc -l <"$work/single.txt") lines)"

"$mpiexec" -n 2 "$bindir/orrery_cluster" >"$work/cluster.txt" 2>&1 &
pid=$!
# Ranks whose windows lie under another may wait for an expose; two lines
# show that the job runs.
wait_lines "$work/cluster.txt" 2
close_all
wait "$pid" || { echo "smoke: orrery_cluster ended with status $?" >&2; cat "$work/cluster.txt" >&2; exit 1; }
if grep -q 'BAD TERMINATION' "$work/cluster.txt"; then
  echo "smoke: the launcher reported a bad termination" >&2
  exit 1
fi
echo "smoke: orrery_cluster ok ($(timing_lines "$work/cluster.txt") lines from 2 ranks)"

status=0
"$mpiexec" -n 2 "$bindir/orrery_batch" --frames 20 -- "$bindir/orrery_cluster" >"$work/batch.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] && [ "$(timing_lines "$work/batch.txt")" -ge 80 ] ||
  { echo "smoke: orrery_batch ended with status $status" >&2; cat "$work/batch.txt" >&2; exit 1; }
echo "smoke: orrery_batch ok ($(timing_lines "$work/batch.txt") lines from 2 ranks)"

"$bindir/orrery_summary" "$work/single.txt" | grep -q '^orrery_single ' ||
  { echo "smoke: orrery_summary did not read the timing lines" >&2; exit 1; }
echo "smoke: orrery_summary ok"

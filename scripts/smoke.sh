#!/usr/bin/env bash
# Runs the programs from BINDIR once on a private virtual X server: each
# viewer must open its windows, redraw on a key, print timing lines and end
# with status 0 once its windows are closed; orrery_summary must read the
# lines; orrery_batch must run a job of 2 ranks unattended. The cluster
# program is run once for each LAUNCHER CLUSTER pair given: a build of it
# for each MPI, with that MPI's launcher.
#   scripts/smoke.sh BINDIR XDRIVE LAUNCHER CLUSTER [LAUNCHER CLUSTER]...
set -euo pipefail
bindir=$1 xdrive=$2
shift 2
[ $# -gt 0 ] && [ $(($# % 2)) -eq 0 ] ||
  { echo "usage: scripts/smoke.sh BINDIR XDRIVE LAUNCHER CLUSTER [LAUNCHER CLUSTER]..." >&2; exit 2; }
. "$(dirname "$0")/common.sh"
work=$(orrery_workdir)
orrery_at_exit 'kill ${ORRERY_SERVERS[@]+"${ORRERY_SERVERS[@]}"} 2>/dev/null; rm -rf "$work"'
orrery_serve "$xdrive"
export DISPLAY=${ORRERY_DISPLAYS[0]}

# The timing lines in FILE, all series together, as orrery_summary reads
# them: the one reader of the line's format.
timing_lines() {
  { "$bindir/orrery_summary" --format csv "$1" 2>/dev/null || true; } | awk -F, 'NR > 1 { n += $10 } END { print n + 0 }'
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

# MPI's hardware discovery would open every display from :0 to :9 on its
# way, as the tests keep it from doing.
export HWLOC_COMPONENTS=${HWLOC_COMPONENTS:--gl}
while [ $# -gt 0 ]; do
  orrery_launcher "$bindir/orrery_batch" "$1"
  launcher=$1 cluster=$2 name=$(basename "$2")
  shift 2
  # What a job under the launcher writes when it went wrong: a rank that
  # ended badly, as its row says, and orrery_cluster's own line for a
  # launcher of another MPI.
  bad=$("$bindir/orrery_batch" --print-bad-ends "$launcher") || { echo "smoke: no launcher the table knows: $launcher" >&2; exit 1; }
  "${ORRERY_LAUNCHER[@]}" -n 2 "$cluster" >"$work/cluster.txt" 2>&1 &
  pid=$!
  # Ranks whose windows lie under another may wait for an expose; two lines
  # show that the job runs.
  wait_lines "$work/cluster.txt" 2
  close_all
  wait "$pid" || { echo "smoke: $name ended with status $?" >&2; cat "$work/cluster.txt" >&2; exit 1; }
  if grep -Fq -e "$bad" "$work/cluster.txt"; then
    echo "smoke: $name under $launcher:" >&2
    cat "$work/cluster.txt" >&2
    exit 1
  fi
  echo "smoke: $name ok ($(timing_lines "$work/cluster.txt") lines from 2 ranks)"

  status=0
  "${ORRERY_LAUNCHER[@]}" -n 2 "$bindir/orrery_batch" --frames 20 -- "$cluster" >"$work/batch.txt" 2>&1 || status=$?
  [ "$status" -eq 0 ] && [ "$(timing_lines "$work/batch.txt")" -ge 80 ] ||
    { echo "smoke: orrery_batch with $name ended with status $status" >&2; cat "$work/batch.txt" >&2; exit 1; }
  echo "smoke: orrery_batch with $name ok ($(timing_lines "$work/batch.txt") lines from 2 ranks)"
done

# grep reads it all: under pipefail, a grep -q that stops at the first match
# can end the writer with SIGPIPE, and the pipe then fails.
"$bindir/orrery_summary" "$work/single.txt" | grep '^orrery_single ' >/dev/null ||
  { echo "smoke: orrery_summary did not read the timing lines" >&2; exit 1; }
echo "smoke: orrery_summary ok"

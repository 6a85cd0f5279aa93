#!/usr/bin/env bash
# The suite on a busy machine, as a shared one gives it: each round runs the
# test command (./test.sh) beside two more of it, each in a copy of the
# tree of its own, and a CPU load of twice the cores (stress-ng); then the
# sanitizer suite (./test.sh --sanitize) the same way. Every suite of every
# round must pass: a red test under load is a fault to mend, in the code or
# in the test, never a flake to retry.
#
#   scripts/load-check.sh [ROUNDS]       ten rounds by default
#
# The copies are built once, in the first round, and kept until the end;
# what each suite printed is kept under results/load/ROUND/. It ends with the
# first round that failed, naming its failing tests, and leaves no copy, no
# load and no process of its own behind, however it ends.
set -euo pipefail
. "$(dirname "$0")/common.sh"
rounds=${1:-10}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/load-check.sh [ROUNDS]" >&2; exit 2; }
orrery_install stress-ng >/dev/null || { echo "load: could not install stress-ng" >&2; exit 1; }
work=$(orrery_workdir)
pids=()
leave() {
  local p
  for p in "${pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null || kill -TERM "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
orrery_at_exit leave
for copy in 1 2; do orrery_copy_tree "$work/copy-$copy"; done
results=$ORRERY_ROOT/results/load
mkdir -p "$results"
load=$((2 * $(nproc)))

# One suite, in the tree given, its output into LOG.
#   suite TREE LOG [TEST.SH OPTIONS...]
suite() {
  local tree=$1 log=$2
  shift 2
  (cd "$tree" && exec ./test.sh "$@") >"$log" 2>&1
}

# One round of a suite's kind: the suite here and in both copies at once,
# beside the load. True when all three passed.
#   round N KIND [TEST.SH OPTIONS...]
round() {
  local n=$1 kind=$2 status=0 i
  shift 2
  local out=$results/$n/$kind
  mkdir -p "$out"
  pids=()
  setsid stress-ng --cpu "$load" --timeout 0 >/dev/null 2>&1 &
  pids+=($!)
  local suites=()
  setsid bash -c "$(declare -f suite); suite \"\$@\"" _ "$ORRERY_ROOT" "$out/suite.log" "$@" &
  suites+=($!)
  for i in 1 2; do
    setsid bash -c "$(declare -f suite); suite \"\$@\"" _ "$work/copy-$i" "$out/copy-$i.log" "$@" &
    suites+=($!)
  done
  pids+=("${suites[@]}")
  for i in "${suites[@]}"; do wait "$i" || status=1; done
  kill -TERM -- "-${pids[0]}" 2>/dev/null || true
  wait "${pids[0]}" 2>/dev/null || true
  pids=()
  return "$status"
}

for ((n = 1; n <= rounds; n++)); do
  for kind in suite sanitize; do
    start=$SECONDS
    options=()
    [ "$kind" = sanitize ] && options=(--sanitize)
    if round "$n" "$kind" ${options[@]+"${options[@]}"}; then
      echo "load: round $n, $kind: all three passed beside a load of $load ($((SECONDS - start)) s)"
    else
      echo "load: round $n, $kind: failed; the failing tests:" >&2
      grep -h -E '^[[:space:]]*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted)\)' \
        "$results/$n/$kind"/*.log >&2 || tail -n 20 "$results/$n/$kind"/*.log >&2
      exit 1
    fi
  done
done
echo "load: $rounds rounds, every suite passed"

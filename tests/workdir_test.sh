#!/usr/bin/env bash
# The scripts' work folders: one whose owner was killed outright goes with
# the next one made; a live owner's stays, and so do those of another host
# or PID namespace (another mark) and what is no such folder.
#   tests/workdir_test.sh ROOT
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: tests/workdir_test.sh ROOT" >&2; exit 2; }
. "$1/scripts/common.sh"
base=$(mktemp -d)
live=
trap 'rm -rf "$base"; [ -z "$live" ] || kill "$live" 2>/dev/null || true' EXIT
export TMPDIR=$base
failed=0
fail() { echo "workdir_test: $*" >&2; failed=1; }
mark=$(printf '%s %s' "$(uname -n)" "$(readlink /proc/self/ns/pid)" | cksum | cut -d' ' -f1)
# A script killed outright: a process that has ended, its folder left.
sleep 0 & dead=$!
wait "$dead"
mkdir "$base/orrery-work-$mark.$dead.12345-AAAAAA"
# A script that runs: a live process, by its pid and start time.
sleep 300 & live=$!
mkdir "$base/orrery-work-$mark.$live.$(orrery_start_time "$live")-BBBBBB"
# A live pid with another start time: its number was taken again.
mkdir "$base/orrery-work-$mark.$live.1-CCCCCC"
# Another host's or namespace's, and a name that is no work folder's.
mkdir "$base/orrery-work-1.$dead.12345-DDDDDD" "$base/orrery-work-$mark.x.y-EEEEEE"
made=$(orrery_workdir)
case $made in "$base/orrery-work-$mark.$$.$(orrery_start_time $$)-"??????) ;; *) fail "made $made" ;; esac
[ -d "$made" ] || fail "made no folder"
for gone in "orrery-work-$mark.$dead.12345-AAAAAA" "orrery-work-$mark.$live.1-CCCCCC"; do
  [ ! -e "$base/$gone" ] || fail "$gone, whose owner has gone, was left"
done
for kept in "orrery-work-$mark.$live.$(orrery_start_time "$live")-BBBBBB" "orrery-work-1.$dead.12345-DDDDDD" \
  "orrery-work-$mark.x.y-EEEEEE"; do
  [ -d "$base/$kept" ] || fail "$kept was removed"
done
[ "$failed" -eq 0 ] && echo "workdir_test: the gone owners' folders went, the rest stayed"
exit "$failed"

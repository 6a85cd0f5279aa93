#!/usr/bin/env bash
# A manual is made from its command's rows, or not at all: make_manual on
# orrery_batch's template as it stands, then with a marker gone, a marker
# for no option, and a default that its paragraph no longer names.
#   tests/manual_test.sh MAKE_MANUAL TEMPLATE
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: tests/manual_test.sh MAKE_MANUAL TEMPLATE" >&2; exit 2; }
make=$1 template=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "manual_test: $*" >&2; failed=1; }

"$make" orrery_batch "$template" "$work/whole.1" || fail "the template as it stands made no manual"
grep -qx '\.BI \\-\\-seconds " S"' "$work/whole.1" || fail "the manual has no tag for --seconds"

# CASE|SED SCRIPT|WHAT THE FAILURE NAMES
cases=(
  'a marker gone|/^\.\\" option --shot$/d|--shot: an option the manual does not list'
  'a marker for no option|s/^\.\\" option --use-display$/.\\" option --use-displays/|--use-displays: the manual lists it, but it is no option'
  'a default not named|s/120 seconds unless given/two minutes unless given/|--window-timeout: its paragraph does not name its default, 120'
  'no synopsis|/^\.\\" synopsis$/d|no synopsis marker'
)
for c in "${cases[@]}"; do
  IFS='|' read -r what script named <<<"$c"
  sed "$script" "$template" >"$work/t.1.in"
  cmp -s "$template" "$work/t.1.in" && { fail "$what: the case changed nothing in the template"; continue; }
  status=0
  "$make" orrery_batch "$work/t.1.in" "$work/t.1" 2>"$work/err" || status=$?
  [ "$status" -eq 1 ] || fail "$what: status $status, not 1"
  grep -qF -- "$named" "$work/err" || fail "$what: it did not say \"$named\": $(cat "$work/err")"
  [ ! -e "$work/t.1" ] || fail "$what: a manual was written all the same"
done
[ "$failed" -eq 0 ] && echo "manual_test: ${#cases[@]} faults of the template, each refused by name"
exit "$failed"

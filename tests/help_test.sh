#!/usr/bin/env bash
# The project's commands answer --help: their options, on standard output,
# status 0, and nothing installed, built or run first. Every tool a command
# would set up or build with is a stand-in here that marks having been
# called.
#   tests/help_test.sh ROOT
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in apt-get sudo dpkg-query cmake ctest make runuser flock; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
failed=0
fail() { echo "help_test: $*" >&2; failed=1; }
# command, then the options its help must list.
while read -r command options; do
  status=0
  PATH=$work/bin:$PATH "$root/$command.sh" --help >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 0 ] || fail "./$command.sh --help ended $status"
  [ ! -s "$work/err" ] || fail "./$command.sh --help wrote to standard error: $(cat "$work/err")"
  [ "$(head -n 1 "$work/out")" = "usage: ./$command.sh [OPTION...] [ARGUMENT...]" ] ||
    fail "./$command.sh --help begins: $(head -n 1 "$work/out")"
  for option in $options; do
    grep -q "^  $option\( \|$\)" "$work/out" || fail "./$command.sh --help does not list $option"
  done
  [ ! -e "$work/called" ] || fail "./$command.sh --help ran, before its help: $(cat "$work/called")"
  rm -f "$work/called"
done <<'ROWS'
run --mpi --ranks --help
test --mpi --sanitize --help
bench --mpi --help
soak --mpi --sanitize --help
ROWS
# An option another command takes is not listed.
"$root/test.sh" --help | grep -q -- '--ranks' && fail "./test.sh --help lists run.sh's --ranks"
exit "$failed"

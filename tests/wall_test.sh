#!/usr/bin/env bash
# What ships holds nothing of the harness: no symbol of the harness's or
# the tests' own (the namespace orrery, GoogleTest's, the seams into the
# process library and the X kit, the kit's half that drives windows for
# the harness, xkit::drive) is defined in a program that is installed, and
# the libraries' answers where a test may make them fail are the weak ones
# that the seams replace at link time, never the seams' own.
#   tests/wall_test.sh PROGRAM...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: tests/wall_test.sh PROGRAM..." >&2; exit 2; }
failed=0
for program in "$@"; do
  symbols=$(nm -C --defined-only "$program") || { echo "wall: cannot read $program" >&2; exit 1; }
  [ -n "$symbols" ] || { echo "wall: $program has no symbols to read (stripped?)" >&2; exit 1; }
  # grep reads it all: under pipefail, a grep -q that stops at the first
  # match can end the writer with SIGPIPE.
  if found=$(grep -E ' (orrery|testing|seam|xkit::drive)::' <<<"$symbols"); then
    echo "wall: $(basename "$program") holds the harness's:" >&2
    head -n 5 <<<"$found" >&2
    failed=1
  fi
  if found=$(grep -E ' [^W] (proc::detail::failing|xkit::detail::(serverStartFailing|displayAskedFor))\(' <<<"$symbols"); then
    echo "wall: $(basename "$program") holds a seam's answer, not the library's own:" >&2
    echo "$found" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "wall: $# programs hold nothing of the harness"
exit "$failed"

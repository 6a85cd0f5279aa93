#!/usr/bin/env bash
# What ships holds nothing of the harness, and the libraries it is built
# from hold nothing that only the harness uses.
#
# 1. No symbol of the harness's or the tests' own (the namespace orrery,
#    GoogleTest's, the seams, any library's harness half `NAME::drive`) is
#    defined in a program that is installed, and the libraries' answers
#    where a test may make them fail are the weak ones that the seams
#    replace at link time, never the seams' own.
# 2. By use: every program, shipped or the harness's, is linked with
#    --gc-sections and so holds only the functions it calls. A function of
#    a shipped library that no shipped program holds but a harness program
#    does is one that only the harness calls: it belongs in the harness, and
#    is named. A class's own constructors, destructor and assignments go
#    with the class. A function that shipped code calls only where the
#    compiler inlined it holds no copy of its own in any shipped program:
#    one that the shipped sources' files of code call (its name and a
#    parenthesis on an indented line, where a definition starts at the
#    line's start) is used, whatever the compiler inlined.
#
#   tests/wall_test.sh --libraries LIB.a... --sources DIR... --harness PROGRAM... -- PROGRAM...
set -euo pipefail
usage() {
  echo "usage: tests/wall_test.sh --libraries LIB.a... --sources DIR... --harness PROGRAM... -- PROGRAM..." >&2
  exit 2
}
libraries=() sources=() harness=() shipped=() into=
for a in "$@"; do
  case $a in
    --libraries) into=libraries ;;
    --sources) into=sources ;;
    --harness) into=harness ;;
    --) into=shipped ;;
    *)
      case $into in
        libraries) libraries+=("$a") ;;
        sources) sources+=("$a") ;;
        harness) harness+=("$a") ;;
        shipped) shipped+=("$a") ;;
        *) usage ;;
      esac
      ;;
  esac
done
[ ${#shipped[@]} -gt 0 ] && [ ${#libraries[@]} -gt 0 ] && [ ${#sources[@]} -gt 0 ] &&
  [ ${#harness[@]} -gt 0 ] || usage

failed=0
# The functions a file defines, demangled, without the compiler's clone
# marks, one a line.
functions() {
  nm -C --defined-only "$@" 2>/dev/null | awk '$2 ~ /^[TtWw]$/ { sub(/^[0-9a-f]+ [A-Za-z] /, ""); print }' |
    sed 's/ \[clone [^]]*\]$//' | sort -u
}
for program in "${shipped[@]}"; do
  symbols=$(nm -C --defined-only "$program") || { echo "wall: cannot read $program" >&2; exit 1; }
  [ -n "$symbols" ] || { echo "wall: $program has no symbols to read (stripped?)" >&2; exit 1; }
  # grep reads it all: under pipefail, a grep -q that stops at the first
  # match can end the writer with SIGPIPE.
  if found=$(grep -E ' (orrery|testing|seam)::| [a-z]+::drive::' <<<"$symbols"); then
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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
functions "${libraries[@]}" | grep -E '^[a-z_]+::' | grep -v '(anonymous namespace)' >"$work/libraries"
functions "${shipped[@]}" >"$work/shipped"
functions "${harness[@]}" >"$work/harness"
[ -s "$work/libraries" ] && [ -s "$work/shipped" ] && [ -s "$work/harness" ] ||
  { echo "wall: a list of functions came out empty; are the programs stripped?" >&2; exit 1; }
comm -23 "$work/libraries" "$work/shipped" | comm -12 - "$work/harness" >"$work/harness-only"
while IFS= read -r f; do
  # NAME::CLASS::CLASS(, NAME::CLASS::~CLASS(, NAME::CLASS::operator=(
  if [[ $f =~ ([A-Za-z_]+)::~?([A-Za-z_]+)\( && ${BASH_REMATCH[1]} == "${BASH_REMATCH[2]}" ]] ||
    [[ $f == *::operator=\(* ]]; then
    continue
  fi
  # Its own name, without its scopes and its parameters.
  name=${f%%(*}
  name=${name##*::}
  name=${name%%\[*}
  if grep -rhE --include='*.cpp' "\b$name\(" "${sources[@]}" | grep -qE '^[[:space:]]+[^/[:space:]]'; then
    continue
  fi
  echo "wall: only the harness calls $f, which a shipped library holds" >&2
  failed=1
done <"$work/harness-only"
[ "$failed" -eq 0 ] && echo "wall: ${#shipped[@]} programs hold nothing of the harness, and their libraries nothing that only the harness uses"
exit "$failed"

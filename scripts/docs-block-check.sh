#!/usr/bin/env bash
# Holds a page's example to the file it shows: one fenced block of DOC.md
# must be FILE, whole, so that the two cannot drift.
#   scripts/docs-block-check.sh DOC.md FILE
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: scripts/docs-block-check.sh DOC.md FILE" >&2; exit 2; }
doc=$1 file=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each fenced block into a file of its own.
awk -v dir="$work" '
  /^```/ { if (inside) { inside = 0; close(out) } else { inside = 1; out = dir "/block-" ++n } ; next }
  inside { print > out }
' "$doc"
for block in "$work"/block-*; do
  cmp -s "$block" "$file" && { echo "docs-block-check: $(basename "$doc") shows $(basename "$file") as it is"; exit 0; }
done
echo "docs-block-check: no block of $doc is $file as it is" >&2
exit 1

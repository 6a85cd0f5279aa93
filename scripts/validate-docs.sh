#!/usr/bin/env bash
# The man pages, the desktop entry and the AppStream metainfo, as Debian's
# tools read them: man must write nothing on standard error (its exit
# status says nothing), desktop-file-validate and appstreamcli (which fails
# on warnings as well) must pass.
#   scripts/validate-docs.sh MANDIR DESKTOP METAINFO
set -euo pipefail
mandir=$1 desktop=$2 metainfo=$3
status=0
for page in "$mandir"/*.1; do
  err=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
  if [ -n "$err" ]; then
    echo "validate-docs: $(basename "$page"):" >&2
    echo "$err" >&2
    status=1
  fi
done
out=$(desktop-file-validate "$desktop" 2>&1) || status=1
[ -z "$out" ] || { echo "$out" >&2; status=1; }
appstreamcli validate --no-net --explain "$metainfo" >&2 || status=1
[ "$status" -eq 0 ] && echo "validate-docs: man pages, desktop entry and metainfo ok"
exit "$status"

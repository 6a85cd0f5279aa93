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
# The project has no homepage yet. AppStream 1.0 asks for one, so that one
# tag is let through, by name; 0.16 has no such tag and refuses to override
# a tag it does not know. Otherwise pedantic: the build writes the
# developer in the form this AppStream knows, so not even an info is left.
overrides=()
version=$(appstreamcli --version | sed -n 's/^AppStream version: *//p')
[ "${version%%.*}" -ge 1 ] 2>/dev/null && overrides+=(--override=url-homepage-missing=info)
out=$(appstreamcli validate --no-net --pedantic --explain "${overrides[@]}" "$metainfo" 2>&1) || status=1
if grep -E '^[IPWE]: ' <<<"$out" | grep -qv url-homepage-missing; then
  echo "$out" >&2
  echo "validate-docs: the metainfo has the issues above" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "validate-docs: man pages, desktop entry and metainfo ok"
exit "$status"

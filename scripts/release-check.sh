#!/usr/bin/env bash
# A release as Debian would check it, for CI: the source and binary packages
# built by dpkg-buildpackage from a copy of the tree, lintian at its
# strictest on all of them, blhc on the build log, hardening-check on every
# program; then the packages installed with apt-get, orrery's dependency
# closure searched for MPI, and the programs run from /usr/bin.
#   scripts/release-check.sh XDRIVE
set -euo pipefail
. "$(dirname "$0")/common.sh"
xdrive=$1
orrery_setup "${ORRERY_TEST_PACKAGES[@]}" "${ORRERY_RELEASE_PACKAGES[@]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
orrery_copy_tree "$work/src"
# One job at a time (-J1): blhc reads each compile line after its make
# progress line, and parallel jobs interleave them.
(cd "$work/src" && dpkg-buildpackage -us -uc -J1) >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log" >&2; echo "release: dpkg-buildpackage failed" >&2; exit 1; }

mkdir "$work/root"
for deb in "$work"/orrery_*_*.deb "$work"/orrery-mpich_*_*.deb; do dpkg-deb -x "$deb" "$work/root"; done

# Tags let through by name, each only on the release whose tools raise it.
suppress=()
# The packages follow policy 4.7.2, as Debian 13's lintian asks; Debian
# 12's lintian knows policy up to 4.6.2 and calls it newer than it knows.
standards=$(sed -n 's/^Standards-Version: *//p' "$ORRERY_ROOT/debian/control")
grep -qF "debian-policy ($standards." /usr/share/lintian/data/debian-policy/releases.json ||
  suppress+=(newer-standards-version)
# AppStream 1.0 asks for a homepage, which the project does not have yet;
# lintian runs its validator with no way to let that one tag through. So
# the validator runs here on the packages' tree, with that tag alone let
# through, and lintian's summary of it is suppressed.
version=$(appstreamcli --version | sed -n 's/^AppStream version: *//p')
if [ "${version%%.*}" -ge 1 ] 2>/dev/null; then
  echo "release: appstreamcli validate-tree"
  appstreamcli validate-tree --no-net --explain --override=url-homepage-missing=info "$work/root"
  suppress+=(appstream-metadata-validation-failed)
fi

echo "release: lintian${suppress[*]:+ (let through: ${suppress[*]})}"
lintian -I --pedantic --fail-on error,warning,info,pedantic \
  ${suppress[@]:+--suppress-tags "$(IFS=,; echo "${suppress[*]}")"} "$work"/orrery_*.changes
echo "release: blhc"
blhc "$work/build.log"
branch=
case $(hardening-check --help 2>&1) in *--nobranchprotection*) branch=--nobranchprotection ;; esac
for prog in "$work"/root/usr/bin/*; do
  echo "release: hardening-check $(basename "$prog")"
  # Debian 12 has no control-flow protection for any program, and a program
  # without arrays on its stack gets no canary. Debian 13's hardening-check
  # also looks for branch protection, which the programs lack for the same
  # reason as control-flow protection (it is that, for amd64).
  hardening-check --nocfprotection --nostackprotector ${branch:+"$branch"} "$prog"
done

echo "release: installing"
orrery_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --reinstall \
  "$work"/orrery_*_*.deb "$work"/orrery-mpich_*_*.deb >/dev/null
# MPICH is already installed here, so an install alone would show nothing:
# what orrery would pull in, Recommends included, is searched instead.
closure=$(apt-cache depends --recurse --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances orrery | grep -v '^ ' | sort -u)
if grep -Ei 'mpich|openmpi|libmpi|mpi-default|libpmix' <<<"$closure"; then
  echo "release: orrery's dependency closure holds an MPI package (above)" >&2
  exit 1
fi
echo "release: orrery's dependency closure ($(wc -l <<<"$closure") packages) holds no MPI"
"$ORRERY_ROOT/scripts/smoke.sh" /usr/bin "$xdrive" "$(command -v mpiexec.mpich)"
echo "release: ok"

#!/usr/bin/env bash
# Builds the .deb, checks what it depends on and holds, unpacks it, and runs
# both programs from it.
#   scripts/package-test.sh BUILDDIR XDRIVE MPIEXEC
set -euo pipefail
build=$1 xdrive=$2 mpiexec=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB >/dev/null)
deb=$(ls "$work"/orrery_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libglut libgl1 libgomp1 libmpich mpich; do
  case "$depends" in *"$lib"*) ;; *) echo "package-test: Depends lacks $lib: $depends" >&2; exit 1 ;; esac
done
contents=$(dpkg-deb -c "$deb")
for prog in usr/bin/orrery_single usr/bin/orrery_cluster usr/bin/orrery_summary; do
  grep -q "\./$prog\$" <<<"$contents" || { echo "package-test: $prog missing" >&2; exit 1; }
done
dpkg-deb -x "$deb" "$work/root"
"$here/smoke.sh" "$work/root/usr/bin" "$xdrive" "$mpiexec"
echo "package-test: $(basename "$deb") ok"

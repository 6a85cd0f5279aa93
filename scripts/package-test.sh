#!/usr/bin/env bash
# Builds the Debian packages the way Debian does (dpkg-buildpackage) from a
# temporary copy of the tree, so that no obj-*/ or ../*.deb is left behind;
# checks what each depends on and holds; unpacks them and runs the programs
# from them.
#   scripts/package-test.sh XDRIVE MPIEXEC [OUTDIR]
# With OUTDIR, the .deb files and the build log are copied there.
set -euo pipefail
xdrive=$1 mpiexec=$2 keep=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

orrery_copy_tree "$work/src"
if ! (cd "$work/src" && dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  echo "package-test: dpkg-buildpackage failed" >&2
  exit 1
fi
single=$(ls "$work"/orrery_*_*.deb)
cluster=$(ls "$work"/orrery-mpich_*_*.deb)

fail() { echo "package-test: $*" >&2; exit 1; }
depends=$(dpkg-deb -f "$single" Depends)
for lib in libglut libopengl0 libgomp1 xvfb; do
  case "$depends" in *"$lib"*) ;; *) fail "orrery's Depends lacks $lib: $depends" ;; esac
done
# Exactly these packages and no more: a library the tools are built with
# (nlohmann-json, header-only) must not reach the users' machines. Debian 13
# names libpng for its 64-bit time ABI.
names=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/ *\(.*//; s/t64$//' | sort | tr '\n' ' ')
[ "$names" = "libc6 libgcc-s1 libglut3.12 libglx0 libgomp1 libopengl0 libpng16-16 libstdc++6 libx11-6 libxres1 libxtst6 xvfb " ] ||
  fail "orrery's Depends changed: $depends"
relations="$depends $(dpkg-deb -f "$single" Recommends)"
case "$relations" in *mpi*) fail "orrery depends on an MPI: $relations" ;; esac
depends=$(dpkg-deb -f "$cluster" Depends)
for lib in mpich libmpich; do
  case "$depends" in *"$lib"*) ;; *) fail "orrery-mpich's Depends lacks $lib: $depends" ;; esac
done
for field in Breaks Replaces; do
  [ "$(dpkg-deb -f "$cluster" "$field")" = "orrery (<< 1.1.0)" ] || fail "orrery-mpich's $field"
done

expect() {
  local deb=$1 contents path
  shift
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for path in "$@"; do
    grep -qx "\./$path" <<<"$contents" || fail "$(basename "$deb") lacks $path"
  done
}
expect "$single" usr/bin/orrery_single usr/bin/orrery_summary usr/bin/orrery_batch \
  usr/share/man/man1/orrery_single.1.gz usr/share/man/man1/orrery_summary.1.gz \
  usr/share/man/man1/orrery_batch.1.gz \
  usr/share/applications/org.example.orrery.desktop \
  usr/share/metainfo/org.example.orrery.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/org.example.orrery.svg \
  usr/share/icons/hicolor/48x48/apps/org.example.orrery.png \
  usr/share/doc/orrery/copyright
expect "$cluster" usr/bin/orrery_cluster usr/share/man/man1/orrery_cluster.1.gz
if dpkg-deb -c "$single" | grep -q orrery_cluster; then fail "orrery holds orrery_cluster"; fi

dpkg-deb -x "$single" "$work/root"
dpkg-deb -x "$cluster" "$work/root"
"$here/smoke.sh" "$work/root/usr/bin" "$xdrive" "$mpiexec"
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp "$work"/*.deb "$work/build.log" "$keep"/
fi
echo "package-test: $(basename "$single") and $(basename "$cluster") ok"

# Shared by the project's commands: install what is missing, then build.
# Sourced, not run.

ORRERY_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ORRERY_BUILD=${ORRERY_BUILD:-$ORRERY_ROOT/build}

# Everything the build, the programs, the tests, the demo run and the
# package need, as Debian 12 names it.
ORRERY_PACKAGES=(
  g++ cmake make pkg-config
  freeglut3-dev libgl1-mesa-dri libgl-dev
  mpich libmpich-dev
  xvfb xauth libx11-dev libxtst-dev libxres-dev libpng-dev
  libgtest-dev libgmock-dev
)

orrery_missing_packages() {
  local p missing=()
  for p in "${ORRERY_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  echo "${missing[@]}"
}

# Installs the missing packages: directly as root, through sudo otherwise,
# and where neither is possible stops with the command to run.
orrery_setup() {
  local missing
  missing=$(orrery_missing_packages "$@")
  [ -z "$missing" ] && return 0
  local cmd="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing"
  if [ "$(id -u)" -eq 0 ]; then
    echo "orrery: installing $missing" >&2
    bash -c "$cmd" || return 1
  elif command -v sudo >/dev/null 2>&1; then
    echo "orrery: installing through sudo: $missing" >&2
    sudo bash -c "$cmd" || return 1
  else
    echo "orrery: these Debian packages are missing: $missing" >&2
    echo "orrery: as root, run:  $cmd" >&2
    return 1
  fi
}

# Configures and builds into $ORRERY_BUILD; extra arguments go to cmake.
orrery_build() {
  cmake -S "$ORRERY_ROOT" -B "$ORRERY_BUILD" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null || return 1
  cmake --build "$ORRERY_BUILD" -j "$(nproc)"
}

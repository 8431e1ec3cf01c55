#!/usr/bin/env bash
# The .deb on a machine that never had the program: run as root in a fresh Debian root by
#   scripts/fresh-root -- bash tests/package/fresh_root_deb.sh
# Builds the package, takes the build's packages away again (so that only the package's own
# dependencies can bring the libraries back), installs it with apt-get and starts
# `quorvane -exit` from PATH on an Xvfb.
set -euo pipefail
say() { printf 'fresh_root_deb: %s\n' "$*" >&2; }
export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=900 -y -q "$@"; }

# The native build's own group of the project's package list, so that this stays what the
# build needs.
build_packages="$(awk '/^\[/ { group = $0; next } group == "[native-build]" && NF && $1 !~ /^#/ { print $1 }' \
  scripts/packages.txt) python3"
apt_get update
# shellcheck disable=SC2086  # a list of words
apt_get install --no-install-recommends $build_packages
cmake --preset native -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build build/native -j6 >/dev/null
(cd build/native && cpack -G DEB) >/dev/null
deb=$(ls "$PWD"/build/native/quorvane_*_amd64.deb)
say "built $deb"

# shellcheck disable=SC2086
apt_get purge $build_packages >/dev/null
apt_get autoremove --purge >/dev/null
if dpkg-query -W -f='${db:Status-Abbrev}' libx11-6 2>/dev/null | grep -q '^ii'; then
  say "libx11-6 is still installed after the build's packages went"; exit 1
fi

apt_get install --no-install-recommends "$deb" xvfb >/dev/null
say "installed: $(dpkg-query -W -f='${Package} ${Version} ${Status}' quorvane)"
say "on PATH: $(command -v quorvane) -> $(readlink -f "$(command -v quorvane)")"
[[ $(quorvane --version) == "quorvane $(dpkg-query -W -f='${Version}' quorvane)" ]] ||
  { say "quorvane --version printed '$(quorvane --version)'"; exit 1; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd /
bash "$here/on_xvfb.sh" timeout 60 quorvane -exit

# The Wayland backend is a module the program opens only on Wayland: its libraries must come
# with the package too. Without a compositor the module loads and then finds no display.
said=$(QV_BACKEND=wayland WAYLAND_DISPLAY=qv-none XDG_RUNTIME_DIR=/tmp timeout 30 quorvane 2>&1) || true
say "quorvane on Wayland without a compositor: $said"
[[ $said == *'cannot open the Wayland display "qv-none"'* ]]

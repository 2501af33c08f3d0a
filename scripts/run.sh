#!/bin/sh
# Builds Sorvanta and starts it. Without a display it runs under a virtual one (xvfb-run).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the program and its helper: the tests and benchmarks are the test command's business.
cmake --build build --target sorvanta sorvanta-cut
# Only the small helper build/sorvanta-cut holds the right to cut connections (a file
# capability, lost whenever it is rebuilt); the program itself runs without privileges.
helper=build/sorvanta-cut
PATH="$PATH:/usr/sbin:/sbin"
if ! getcap "$helper" 2>/dev/null | grep -q cap_net_admin; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO setcap cap_net_admin+ep "$helper" ||
    echo "run.sh: $helper could not be given CAP_NET_ADMIN: connections will be judged and logged, not cut" >&2
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/sorvanta
fi
exec xvfb-run -a build/sorvanta

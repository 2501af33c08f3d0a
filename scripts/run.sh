#!/bin/sh
# Builds Sorvanta and starts it. Without a display it runs under a virtual one (xvfb-run).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/sorvanta
fi
exec xvfb-run -a build/sorvanta

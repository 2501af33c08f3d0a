#!/bin/sh
# Builds Sorvanta and starts it, as you and on your own display, in a network namespace of its
# own where only a loopback interface exists: every connection it lists, judges and cuts is one
# made inside that namespace, so it cuts nothing of this machine's (and sees none of it).
# Processes, services and files are not isolated: see the README.
set -eu
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "try.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)" >&2
  exit 1
fi
sh scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target sorvanta
PATH="$PATH:/usr/sbin:/sbin"
cat <<'END'
try.sh: isolated: the network only. Sorvanta runs in a network namespace of its own with only a
  loopback interface: it lists, judges and cuts only connections made inside it, none of this
  machine's.
try.sh: NOT isolated, and real: the process commands ("结束进程", "强K进程", the priorities) act on
  your own processes; "删除进程序文件" moves your files to your trash; the autorun entry, the
  registry file (~/.local/share/sorvanta/registry.db or $SORVANTA_REGISTRY), build/VZlog.log and
  the port-watch logs are the real ones.
END
# A user namespace of your own maps your user to itself, so the program runs with your uid,
# your home (and registry file) and your rights on everything outside. The capabilities it
# holds there count only for what that namespace owns: the program keeps CAP_NET_ADMIN alone,
# enough to cut connections of its own namespace by itself, without the cut helper.
exec unshare --map-current-user --keep-caps --net -- sh -c \
  'ip link set lo up && exec setpriv --inh-caps=-all,+net_admin --ambient-caps=-all,+net_admin \
     --bounding-set=-all,+net_admin "$@"' try.sh build/sorvanta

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
cat <<'END'
run.sh: Sorvanta now judges and cuts this machine's real connections. At its default level an
  incoming connection that no rule settles raises an alert; left unanswered for 30 s, it stores
  permanent block entries for the peer's address, its remote port and the local port, and cuts
  the connection. Started over SSH, that cuts your session, and from then on (also after a
  restart) every connection from your address and every one to the SSH port. Undo it in the
  lists of "IP拦截设置" (select, "删除"), or with the sqlite3 DELETE lines in the README's "Use".
END
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/sorvanta
fi
echo "run.sh: no display: it runs under xvfb-run, where no one can answer an alert." >&2
exec xvfb-run -a build/sorvanta

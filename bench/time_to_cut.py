#!/usr/bin/env python3
"""Time to cut, measured on the real program.

Run only inside a private network namespace, as root, e.g.
    /work/shared/tools/netns-run xvfb-run -a python3 bench/time_to_cut.py build/sorvanta
It blocks one remote port, starts the program, then 20 times connects a local client to a
listener on that port and measures how long until the client's connection is aborted.
"""
import os, socket, sqlite3, statistics, subprocess, sys, tempfile, time

if len(sys.argv) < 2:
    sys.exit("usage: time_to_cut.py PATH/TO/sorvanta [tries]")
if not os.environ.get("SORVANTA_NETNS") and open("/proc/net/dev").read().count(":") > 1:
    sys.exit("refusing to run: this namespace has interfaces besides lo (use netns-run)")

exe = os.path.abspath(sys.argv[1])
tries = int(sys.argv[2]) if len(sys.argv) > 2 else 20
PORT = 39999
work = tempfile.mkdtemp()
reg = os.path.join(work, "registry.db")
db = sqlite3.connect(reg)
db.executescript("""
CREATE TABLE keys (root TEXT NOT NULL, path TEXT NOT NULL COLLATE NOCASE, PRIMARY KEY (root, path));
CREATE TABLE vals (root TEXT NOT NULL, path TEXT NOT NULL COLLATE NOCASE,
                   name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB,
                   PRIMARY KEY (root, path, name));
""")
base = "SOFTWARE\\Ombrix\\Quendal"
for k in ["SOFTWARE", "SOFTWARE\\Ombrix", base, base + "\\options", base + "\\block",
          base + "\\block\\ip", base + "\\block\\rp", base + "\\block\\lp"]:
    db.execute("INSERT INTO keys VALUES('HKLM', ?)", (k,))
# Level 2; the loopback peer is allowed, its remote port blocked.
db.execute("INSERT INTO vals VALUES('HKLM', ?, 'seclvl', 1, '2')", (base + "\\options",))
db.execute("INSERT INTO vals VALUES('HKLM', ?, '127.0.0.1', 1, '0')", (base + "\\block\\ip",))
db.execute("INSERT INTO vals VALUES('HKLM', ?, ?, 1, '1')", (base + "\\block\\rp", str(PORT)))
db.commit()
db.close()

env = dict(os.environ, SORVANTA_REGISTRY=reg)
prog = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(3)  # start-up

srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", PORT))
srv.listen(64)
times = []
for _ in range(tries):
    c = socket.socket()
    t0 = time.monotonic()
    c.connect(("127.0.0.1", PORT))
    peer, _ = srv.accept()
    c.settimeout(5)
    try:
        c.recv(1)
        times.append(None)
    except (ConnectionAbortedError, ConnectionResetError, OSError):
        times.append(time.monotonic() - t0)
    c.close()
    peer.close()
    time.sleep(0.3)
prog.kill()
ok = [t * 1000 for t in times if t is not None]
print(f"tries {tries}, aborted {len(ok)}")
if ok:
    print(f"time to cut: median {statistics.median(ok):.0f} ms, worst {max(ok):.0f} ms, best {min(ok):.0f} ms")

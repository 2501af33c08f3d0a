#!/usr/bin/env python3
"""The firewall measured on the real program, in two ways.

Run only inside a private network namespace, as root, e.g.
    /work/shared/tools/netns-run xvfb-run -a python3 bench/firewall_live.py cut build/sorvanta
    /work/shared/tools/netns-run xvfb-run -a python3 bench/firewall_live.py churn build/sorvanta
Both block one remote port (the loopback peer itself is allowed) and start the program.
cut:   20 times a local client connects to a listener on the blocked port; how long until
       the client's connection is aborted.
churn: for 160 s, about ten connections a second open and close, half of them to the blocked
       port (cut and logged); the program's CPU time and memory over that time.
"""
import os, random, socket, sqlite3, statistics, subprocess, sys, tempfile, time

if len(sys.argv) < 3 or sys.argv[1] not in ("cut", "churn"):
    sys.exit("usage: firewall_live.py cut|churn PATH/TO/sorvanta [tries|seconds]")
if not os.environ.get("SORVANTA_NETNS") and open("/proc/net/dev").read().count(":") > 1:
    sys.exit("refusing to run: this namespace has interfaces besides lo (use netns-run)")

mode = sys.argv[1]
exe = os.path.abspath(sys.argv[2])
count = int(sys.argv[3]) if len(sys.argv) > 3 else (20 if mode == "cut" else 160)
PORT = 39999
OPEN_PORT = 39998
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



def listener(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(128)
    return s


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def time_to_cut(tries):
    srv = listener(PORT)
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
        except OSError:
            times.append(time.monotonic() - t0)
        c.close()
        peer.close()
        time.sleep(0.3 + random.random() * 0.25)  # no lock-step with the poll
    ok = [t * 1000 for t in times if t is not None]
    print(f"tries {tries}, aborted {len(ok)}")
    if ok:
        print(f"time to cut: median {statistics.median(ok):.0f} ms, worst {max(ok):.0f} ms, "
              f"best {min(ok):.0f} ms")


def churn(seconds):
    servers = {PORT: listener(PORT), OPEN_PORT: listener(OPEN_PORT)}
    hz = os.sysconf("SC_CLK_TCK")
    t0, rss0 = cpu_ticks(prog.pid), rss_kb(prog.pid)
    opened = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for port, srv in servers.items():
            c = socket.socket()
            c.connect(("127.0.0.1", port))
            a, _ = srv.accept()
            opened += 1
            time.sleep(0.05)
            c.close()
            a.close()
    t1, rss1 = cpu_ticks(prog.pid), rss_kb(prog.pid)
    print(f"{opened} connections in {seconds} s; CPU {(t1 - t0) / hz / seconds * 100:.2f}% of one core; "
          f"memory {rss0 // 1024} MB -> {rss1 // 1024} MB")


try:
    if mode == "cut":
        time_to_cut(count)
    else:
        churn(count)
finally:
    prog.kill()

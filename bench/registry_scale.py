#!/usr/bin/env python3
"""A registry of 2 rules beside one of 200,000, on the real program, in one run.

Run only inside a private network namespace, as root, under an X server, e.g.
    bench/netns-run xvfb-run -a python3 bench/registry_scale.py build/sorvanta [RULES...]
RULES are the sizes to compare (2 and 200000 unless given). For each: the program starts over
a registry of that many address rules (made with sqlite3, as from outside) that also blocks
one remote port, while a client keeps connecting to that port; then
  first cut   how long from its start until the first connection to the port is aborted;
  RSS         its resident size 5 s after that;
  hold        the slowest abort of the connections opened meanwhile, 3 a second for 20 s,
              while another program edits the registry with sqlite3 every 2 s (a rule
              added, the level written again): how long the window's thread held the cuts.
Prints the sizes side by side and the ratios to the first size.
"""
import os, random, socket, sqlite3, statistics, subprocess, sys, tempfile, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchregistry  # noqa: E402

if not os.environ.get("SORVANTA_NETNS") and open("/proc/net/dev").read().count(":") > 1:
    sys.exit("refusing to run: this namespace has interfaces besides lo (use bench/netns-run)")
if len(sys.argv) < 2:
    sys.exit(__doc__)
exe = os.path.abspath(sys.argv[1])
sizes = [int(a) for a in sys.argv[2:]] or [2, 200000]
PORT = 39998


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_cut(srv, timeout):
    """Seconds from connect until the program aborts the connection, or None."""
    c = socket.socket()
    t0 = time.monotonic()
    c.connect(("127.0.0.1", PORT))
    peer, _ = srv.accept()
    c.settimeout(timeout)
    took = None
    try:
        c.recv(1)
    except OSError:
        took = time.monotonic() - t0
    for s in (c, peer):
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        s.close()
    return took


def edits(path, stop):
    n = 0
    while not stop.wait(2.0):
        db = sqlite3.connect(path, timeout=10)
        db.execute("INSERT INTO vals VALUES('HKLM', ?, ?, 1, '0') ON CONFLICT DO UPDATE SET data=excluded.data",
                   (benchregistry.BASE + "\\block\\ip", f"192.0.2.{n % 250}"))
        db.execute("UPDATE vals SET data='2' WHERE name='seclvl'")
        db.commit()
        db.close()
        n += 1


def measure(rules):
    reg = benchregistry.make_registry(os.path.join(tempfile.mkdtemp(), "registry.db"), PORT, extra_rules=rules)
    size_mb = os.path.getsize(reg) / 1e6
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", PORT))
    srv.listen(64)
    t0 = time.monotonic()
    p = subprocess.Popen([exe], env=dict(os.environ, SORVANTA_REGISTRY=reg),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = None
    while first is None and time.monotonic() - t0 < 60:
        if one_cut(srv, 0.5) is not None:
            first = time.monotonic() - t0
    time.sleep(5)
    rss = rss_kb(p.pid)
    stop = threading.Event()
    editor = threading.Thread(target=edits, args=(reg, stop))
    editor.start()
    cuts, missed = [], 0
    end = time.monotonic() + 20
    while time.monotonic() < end:
        took = one_cut(srv, 10)
        if took is None:
            missed += 1
        else:
            cuts.append(took)
        time.sleep(0.2 + random.random() * 0.13)  # no lock-step with the poll
    stop.set()
    editor.join()
    p.terminate()
    p.wait()
    srv.close()
    return {"size": size_mb, "first": first, "rss": rss / 1024, "hold": max(cuts) if cuts else None,
            "median": statistics.median(cuts) if cuts else None, "missed": missed}


res = {n: measure(n) for n in sizes}
print(f"{'rules':<34}" + "".join(f"{n:>14,}" for n in sizes))
rows = [("registry file (MB)", "size", "{:.1f}"), ("first cut after start (s)", "first", "{:.2f}"),
        ("RSS (MB)", "rss", "{:.0f}"), ("slowest cut under edits (ms)", "hold", "{:.0f}"),
        ("median cut under edits (ms)", "median", "{:.0f}"), ("connections never cut", "missed", "{}")]
for label, key, fmt in rows:
    vals = [res[n][key] for n in sizes]
    if key in ("hold", "median"):
        vals = [None if v is None else v * 1000 for v in vals]
    print(f"{label:<34}" + "".join(f"{'-' if v is None else fmt.format(v):>14}" for v in vals))
base = res[sizes[0]]
for n in sizes[1:]:
    r = res[n]
    ratio = lambda k: "-" if not base[k] or r[k] is None else f"{r[k] / base[k]:.1f}x"
    print(f"{n:,} vs {sizes[0]:,} rules: first cut {ratio('first')}, RSS {ratio('rss')}, slowest cut {ratio('hold')}")

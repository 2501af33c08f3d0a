#!/usr/bin/env python3
"""How soon the program cuts, beside the floor, on the real program in one run.

Run only inside a private network namespace, as root, e.g.
    bench/netns-run xvfb-run -a python3 bench/cut_live.py startcut build/sorvanta 5000 \\
        --floor build/diagfloor
    bench/netns-run xvfb-run -a python3 bench/cut_live.py cut build/sorvanta 30 \\
        --floor build/diagfloor --held 10000
(build/diagfloor is bench/floor/diagfloor.c, built beside the program.)
Both block one remote port (the loopback peer itself is allowed) and start the program.
startcut: N (5,000) connections to the blocked port are open before the program starts; how
          long from its start until the last of them is aborted.
cut:      N (20) times a local client connects to a listener on the blocked port; how long
          until the client's connection is aborted.
flood:    EXE is build/bench_cutflood (the main window's poll, each poll timed). N (2,000)
          connections to the blocked port are opened at once, then it starts, as root (it cuts
          by itself) and, with --as-user, as that user (it cuts through a copy of the helper
          beside it, given CAP_NET_ADMIN with setcap as the README says), side by side, each
          run beside a CPU loop per core (--no-load: without them). Prints, for both, the
          time until the last connection was aborted, the records "已断开连接" and
          "断开连接失败" of the log, and the longest poll of the window.
              bench/netns-run python3 bench/cut_live.py flood build/bench_cutflood 2000 \\
                  --as-user 65534
--floor DIAGFLOOR  the same measurement follows with `DIAGFLOOR -k PORT` (the netlink dump 4x/s
                   that destroys every row with the blocked remote port, nothing else) in the
                   program's place, and both are printed side by side.
--held PAIRS       bench/floor/conns.py (or --conns PATH) holds PAIRS loopback connections
                   (2 x PAIRS rows) meanwhile.
--as-user UID      runs the program as that user without privileges, so that it cuts through
                   its helper (which must hold CAP_NET_ADMIN and be executable by UID).
Each run wants a fresh namespace: the rows that one leaves in TIME_WAIT would swell the next.
"""
import argparse, os, random, resource, select, socket, statistics, subprocess, sys
import tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchregistry  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("mode", choices=["cut", "startcut", "flood"])
ap.add_argument("exe")
ap.add_argument("count", nargs="?", type=int)
ap.add_argument("--floor")
ap.add_argument("--held", type=int, default=0)
ap.add_argument("--conns", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "floor", "conns.py"))
ap.add_argument("--as-user", type=int)
ap.add_argument("--no-load", action="store_true")
ap.add_argument("--seconds", type=int, default=20)
args = ap.parse_args()
if not os.environ.get("SORVANTA_NETNS") and open("/proc/net/dev").read().count(":") > 1:
    sys.exit("refusing to run: this namespace has interfaces besides lo (use bench/netns-run)")

exe = os.path.abspath(args.exe)
count = args.count or {"cut": 20, "startcut": 5000, "flood": 2000}[args.mode]
PORT = 39999
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def make_registry():
    return benchregistry.make_registry(os.path.join(tempfile.mkdtemp(), "registry.db"), PORT)


def start(which):
    """The program (with a fresh registry) or the floor."""
    if which == "program":
        reg = make_registry()
        env = dict(os.environ, SORVANTA_REGISTRY=reg)
        cmd = [exe]
        if args.as_user is not None:
            work = os.path.dirname(reg)
            for f in (work, reg):
                os.chown(f, args.as_user, args.as_user)
            env.update(HOME=work, XDG_RUNTIME_DIR=work)
            if os.environ.get("XAUTHORITY"):  # xvfb-run's, readable by root only
                auth = os.path.join(work, "Xauthority")
                with open(os.environ["XAUTHORITY"], "rb") as src, open(auth, "wb") as dst:
                    dst.write(src.read())
                os.chown(auth, args.as_user, args.as_user)
                env["XAUTHORITY"] = auth
            cmd = ["setpriv", f"--reuid={args.as_user}", f"--regid={args.as_user}", "--clear-groups",
                   "--inh-caps=-all", exe]
        return subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return subprocess.Popen([args.floor, "-k", str(PORT)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def stop(p):
    p.kill()
    p.wait()


def listener(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(4096)
    return s


def reset(s):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    s.close()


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
        reset(c)
        reset(peer)
        time.sleep(0.3 + random.random() * 0.25)  # no lock-step with the poll
    srv.close()
    ok = [t * 1000 for t in times if t is not None]
    return {"tries": tries, "aborted": len(ok),
            "median": statistics.median(ok) if ok else None,
            "worst": max(ok) if ok else None, "best": min(ok) if ok else None}


def cut_after_start(which, n):
    """Opens n connections to the blocked port, starts `which`, and waits for every abort."""
    srv = listener(PORT)
    clients, peers = [], []
    for _ in range(n):
        c = socket.create_connection(("127.0.0.1", PORT))
        clients.append(c)
        peers.append(srv.accept()[0])
    poller = select.epoll()
    for c in clients:
        poller.register(c.fileno(), select.EPOLLIN | select.EPOLLERR | select.EPOLLHUP)
    left = {c.fileno() for c in clients}
    t0 = time.monotonic()
    p = start(which)
    first = last = None
    while left and time.monotonic() - t0 < 60:
        for fd, _ in poller.poll(0.5):
            if fd in left:
                left.discard(fd)
                poller.unregister(fd)
                last = time.monotonic() - t0
                first = first or last
    stop(p)
    aborted = 0
    for c in clients:
        try:
            c.recv(1, socket.MSG_DONTWAIT)
        except ConnectionAbortedError:
            aborted += 1
        except OSError:
            pass
    for s in clients + peers:
        reset(s)
    srv.close()
    return {"n": n, "aborted": aborted, "first": first, "last": last, "left": len(left)}


def cpu_loops():
    """One busy loop per core, at the same priority as the program."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 1)]


def flood(uid):
    """Opens `count` connections to the blocked port, starts bench_cutflood (as `uid`, through
    the helper, or as root) and waits for every abort; then its own report."""
    work = tempfile.mkdtemp()
    cmd = [exe, work, str(PORT), str(args.seconds)]
    if uid is not None:
        os.chown(work, uid, uid)
        helper = os.path.join(work, "sorvanta-cut")
        with open(os.path.join(os.path.dirname(exe), "sorvanta-cut"), "rb") as src, open(helper, "wb") as dst:
            dst.write(src.read())
        os.chown(helper, 0, uid)
        os.chmod(helper, 0o750)
        subprocess.run(["setcap", "cap_net_admin+ep", helper], check=True)
        cmd = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--inh-caps=-all"] + cmd + [helper]
    srv = listener(PORT)
    clients, peers = [], []
    for _ in range(count):
        c = socket.create_connection(("127.0.0.1", PORT))
        clients.append(c)
        peers.append(srv.accept()[0])
    poller = select.epoll()
    for c in clients:
        poller.register(c.fileno(), select.EPOLLIN | select.EPOLLERR | select.EPOLLHUP)
    left = {c.fileno() for c in clients}
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True, env=dict(os.environ, HOME=work))
    last = None
    while left and time.monotonic() - t0 < args.seconds:
        for fd, _ in poller.poll(0.1):
            if fd in left:
                left.discard(fd)
                poller.unregister(fd)
                last = time.monotonic() - t0
    out, _ = p.communicate()
    words = out.split()
    report = {words[i]: float(words[i + 1]) for i in range(0, len(words) - 1, 2)}
    for s in clients + peers:
        reset(s)
    srv.close()
    return dict(report, last=last, left=len(left))


def ms(v):
    return "-" if v is None else f"{v:.0f} ms"


def secs(v):
    return "-" if v is None else f"{v:.2f} s"


def rows_now():
    n = 0
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(name) as f:
            n += sum(1 for _ in f) - 1
    return n


held = None
try:
    if args.held:
        ready = os.path.join(tempfile.mkdtemp(), "ready")
        held = subprocess.Popen([sys.executable, args.conns, str(args.held), "0", "1", ready])
        while not os.path.exists(ready):
            if held.poll() is not None:
                sys.exit("conns.py ended early")
            time.sleep(0.2)
    print(f"table: {rows_now()} rows before the measurement")
    whos = ["program"] + (["floor"] if args.floor else [])
    if args.mode == "flood":
        load = [] if args.no_load else cpu_loops()
        try:
            runs = {"root": flood(None)}
            if args.as_user is not None:
                runs[f"uid {args.as_user}"] = flood(args.as_user)
        finally:
            for p in load:
                p.kill()
                p.wait()
        names = list(runs)
        print(f"{count} blocked connections opened at once, "
              f"{'no load' if args.no_load else f'{os.cpu_count()} CPU loops'} beside   "
              + "   ".join(f"{n:>12}" for n in names))
        print("  last aborted after                        " + "   ".join(f"{secs(runs[n]['last']):>12}" for n in names))
        print("  left open                                 " + "   ".join(f"{runs[n]['left']:>12}" for n in names))
        print("  records 已断开连接                        " + "   ".join(f"{runs[n].get('cut_records', -1):>12.0f}" for n in names))
        print("  records 断开连接失败                      " + "   ".join(f"{runs[n].get('failure_records', -1):>12.0f}" for n in names))
        print("  longest poll of the window                " + "   ".join(f"{ms(runs[n].get('longest')):>12}" for n in names))
        print("  median poll                               " + "   ".join(f"{ms(runs[n].get('median')):>12}" for n in names))
        if len(names) == 2 and all(runs[n]["last"] for n in names):
            print(f"  last aborted, {names[1]} / root: {runs[names[1]]['last'] / runs['root']['last']:.2f}")
    elif args.mode == "cut":
        res = {}
        for who in whos:
            p = start(who)
            time.sleep(5 if args.held else 3)  # start-up
            res[who] = time_to_cut(count)
            stop(p)
        print(f"time to cut ({count} tries)   " + "   ".join(f"{w:>22}" for w in whos))
        for k in ("median", "worst", "best"):
            print(f"  {k:<26}" + "   ".join(f"{ms(res[w][k]):>22}" for w in whos))
        print("  aborted                   " + "   ".join(f"{res[w]['aborted']:>22}" for w in whos))
        if args.floor and res["program"]["worst"] is not None and res["floor"]["worst"] is not None:
            print(f"worst: program - floor = {res['program']['worst'] - res['floor']['worst']:.0f} ms")
    else:
        res = {who: cut_after_start(who, count) for who in whos}
        print(f"{count} blocked connections open at the start   " + "   ".join(f"{w:>12}" for w in whos))
        print("  first aborted after                     " + "   ".join(f"{secs(res[w]['first']):>12}" for w in whos))
        print("  last aborted after                      " + "   ".join(f"{secs(res[w]['last']):>12}" for w in whos))
        print("  aborted (ECONNABORTED)                  " + "   ".join(f"{res[w]['aborted']:>12}" for w in whos))
finally:
    if held:
        held.terminate()
        held.wait()

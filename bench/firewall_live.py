#!/usr/bin/env python3
"""The firewall measured on the real program.

Run only inside a private network namespace, as root, e.g.
    bench/netns-run xvfb-run -a python3 bench/firewall_live.py cut build/sorvanta
    bench/netns-run xvfb-run -a python3 bench/firewall_live.py churn build/sorvanta
    bench/netns-run xvfb-run -a python3 bench/firewall_live.py scale build/sorvanta
    bench/netns-run xvfb-run -a python3 bench/firewall_live.py alerts build/sorvanta
All block one remote port (the loopback peer itself is allowed, except for alerts) and start
the program.
cut:    20 times a local client connects to a listener on the blocked port; how long until
        the client's connection is aborted.
churn:  for 160 s, about ten connections a second open and close, half of them to the blocked
        port (cut and logged); the program's CPU time and memory over that time.
scale:  the program beside the floor (bench/floor/diagfloor.c: the same netlink dump four times
        a second and nothing else), both running over the same seconds, for each state of the
        table that bench/floor/conns.py makes: no connections, 2,002 rows, 20,004 rows, and both
        with 200 new connections a second (SORVANTA_SCALE_STATES=0,1,2 picks some). Prints
        each one's CPU, the ratio, the cost above the floor and the wake-ups a second. With "hidden"
        after the count, the main window is unmapped first (as when it sits in the tray).
        Several programs may be given (e.g. before and after a change): each runs with its own
        registry, all measured over the same seconds beside the one floor. SORVANTA_SCALE_RUNS=N
        measures every state N times and prints the medians; SORVANTA_SCALE_TURNS=1 runs the
        programs and the floor in turns, each alone while the others are stopped (see scale()).
alerts: 1,000 connections from 1,000 unknown peers (each its own alert) open at once; while
        their alerts are being raised a connection to the blocked port opens: how long until
        it is aborted.
"""
import os, random, signal, socket, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchregistry  # noqa: E402

MODES = ("cut", "churn", "scale", "alerts")
if len(sys.argv) < 3 or sys.argv[1] not in MODES:
    sys.exit("usage: firewall_live.py cut|churn|scale|alerts PATH/TO/sorvanta [MORE/sorvanta...] "
             "[tries|seconds] [hidden]")
if not os.environ.get("SORVANTA_NETNS") and open("/proc/net/dev").read().count(":") > 1:
    sys.exit("refusing to run: this namespace has interfaces besides lo (use bench/netns-run)")

mode = sys.argv[1]
# scale takes several programs (e.g. before and after a change): each runs with its own
# registry, all beside the one floor over the same seconds.
rest = sys.argv[2:]
exes = [os.path.abspath(a) for a in rest if os.path.isfile(a)]
numbers = [int(a) for a in rest if a.isdigit()]
hidden = "hidden" in rest
if not exes or (mode != "scale" and len(exes) > 1):
    sys.exit("give one program (several only for scale)")
exe = exes[0]
count = numbers[0] if numbers else {"cut": 20, "churn": 160, "scale": 20, "alerts": 1000}[mode]
FLOOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "floor")
PORT = 39999
OPEN_PORT = 39998
work = tempfile.mkdtemp()


def make_registry(name):
    return benchregistry.make_registry(os.path.join(work, name), PORT, allow_loopback=mode != "alerts")


progs = [subprocess.Popen([e], env=dict(os.environ, SORVANTA_REGISTRY=make_registry(f"registry{i}.db")),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
         for i, e in enumerate(exes)]
prog = progs[0]
time.sleep(3)  # start-up



def listener(port, host="127.0.0.1"):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port))
    s.listen(128)
    return s


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wakeups(pid):
    """Context switches of each of the process's threads so far (each one is a wake-up), by
    thread id: pool threads end when idle, so counts are compared thread by thread."""
    n = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                n[tid] = sum(int(line.split()[1]) for line in f
                             if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")))
        except OSError:
            pass  # a thread that ended meanwhile
    return n


def thread_delta(before, after):
    """What the threads added between two readings by thread id; threads that ended meanwhile
    are not counted."""
    return sum(v - before.get(tid, 0) for tid, v in after.items())


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def connect_until_cut(srv, host, timeout):
    """Seconds from the connect until the connection was aborted, or None."""
    c = socket.socket()
    t0 = time.monotonic()
    c.connect((host, PORT))
    peer, _ = srv.accept()
    c.settimeout(timeout)
    try:
        c.recv(1)
        took = None
    except OSError:
        took = time.monotonic() - t0
    c.close()
    peer.close()
    return took


def time_to_cut(tries):
    srv = listener(PORT)
    times = []
    for _ in range(tries):
        times.append(connect_until_cut(srv, "127.0.0.1", 5))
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


def floor_program():
    exe_floor = os.path.join(work, "diagfloor")
    subprocess.run(["cc", "-O2", "-o", exe_floor, os.path.join(FLOOR, "diagfloor.c")], check=True)
    return subprocess.Popen([exe_floor], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_conns(args):
    ready = os.path.join(work, "ready")
    if os.path.exists(ready):
        os.remove(ready)
    p = subprocess.Popen([sys.executable, os.path.join(FLOOR, "conns.py")] + [str(a) for a in args] + [ready],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(ready):
        if p.poll() is not None:
            sys.exit("conns.py ended early")
        time.sleep(0.2)
    return p


def table_rows():
    n = 0
    for f in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(f) as fh:
            n += sum(1 for _ in fh) - 1
    return n


def hide_main_window():
    """Closes the main windows as the user does (they go to the tray), by WM_DELETE_WINDOW."""
    import ctypes
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    d = x11.XOpenDisplay(None)
    protocols = x11.XInternAtom(d, b"WM_PROTOCOLS", 0)
    delete = x11.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    out = subprocess.run(["xdotool", "search", "--name", "Sorvanta 正式版"], capture_output=True, text=True)
    for w in out.stdout.split():
        ev = ClientMessage(type=33, window=int(w), message_type=protocols, format=32)
        ev.data[0] = delete
        x11.XSendEvent(d, int(w), 0, 0, ctypes.byref(ev))
    x11.XFlush(d)
    x11.XCloseDisplay(d)


def run_ns(pid):
    """CPU time of the process's threads so far, in nanoseconds, by thread id."""
    n = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                n[tid] = int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return n


def in_turns(procs, seconds, slice_s=5.0, settle_s=0.5):
    """Runs each process alone in turn (the others stopped) for slices of `slice_s` until each
    has run `seconds`; the first `settle_s` of a slice, while it catches up, is not counted.
    Gives each one's (CPU % of a core, wake-ups a second) over its own slices."""
    for p in procs:
        p.send_signal(signal.SIGSTOP)
    cpu = [0] * len(procs)
    wake = [0] * len(procs)
    counted = 0.0
    try:
        while counted < seconds - 1e-6:
            span = min(slice_s - settle_s, seconds - counted)
            for i, p in enumerate(procs):
                p.send_signal(signal.SIGCONT)
                time.sleep(settle_s)
                c0, w0 = run_ns(p.pid), wakeups(p.pid)
                time.sleep(span)
                c1, w1 = run_ns(p.pid), wakeups(p.pid)
                p.send_signal(signal.SIGSTOP)
                cpu[i] += thread_delta(c0, c1)
                wake[i] += thread_delta(w0, w1)
            counted += span
    finally:
        for p in procs:
            p.send_signal(signal.SIGCONT)
    return [(c / 1e9 / counted * 100, w / counted) for c, w in zip(cpu, wake)]


def scale(seconds):
    # Closed connections would linger as TIME_WAIT rows from one state into the next; in this
    # private namespace none are kept.
    with open("/proc/sys/net/ipv4/tcp_max_tw_buckets", "w") as f:
        f.write("0")
    floor = floor_program()
    if hidden:
        hide_main_window()
    hz = os.sysconf("SC_CLK_TCK")
    states = [("no connections", None), ("2,002 rows", [1000, 0, 1]), ("20,004 rows", [10000, 0, 1]),
              ("2,410 rows, 200 new a second", [1000, 200, 1]),
              ("20,415 rows, 200 new a second", [10000, 200, 1])]
    # SORVANTA_SCALE_STATES picks some of them by number, e.g. "0,1,2" for the ones without churn.
    chosen = os.environ.get("SORVANTA_SCALE_STATES")
    if chosen:
        states = [states[int(i)] for i in chosen.split(",")]
    names = [os.path.basename(os.path.dirname(e)) + "/" + os.path.basename(e) for e in exes]
    print("| state | rows | " + " | ".join(names) + " | floor | " + " | ".join(f"ratio {n}" for n in names)
          + " | " + " | ".join(f"above floor {n}" for n in names)
          + " | " + " | ".join(f"wake-ups/s {n}" for n in names) + " | wake-ups/s floor |")
    print("|---|---|" + "---|" * (4 * len(exes) + 2))
    # With SORVANTA_SCALE_TURNS=1 the programs and the floor run in turns, each alone for five
    # seconds at a time while the others are stopped, until each has run `seconds`: a dump that
    # follows another one closely finds the sockets in the cache, so side by side the later one
    # pays less (two copies of the floor differ by up to 1.5x at 20,000 rows).
    turns = os.environ.get("SORVANTA_SCALE_TURNS") == "1"

    # SORVANTA_SCALE_RUNS=3 measures every state three times (one after another, in turn) and
    # ends with the medians of each column.
    runs = int(os.environ.get("SORVANTA_SCALE_RUNS", "1"))
    results = {name: [] for name, _ in states}
    rows_of = {}

    def line(name, rows, pcs, fc, ws, fw):
        print(f"| {name} | {rows} | " + " | ".join(f"{pc:.2f} %" for pc in pcs) + f" | {fc:.2f} % | "
              + " | ".join(f"{pc / fc if fc else float('nan'):.2f}" for pc in pcs) + " | "
              + " | ".join(f"{pc - fc:.2f} %" for pc in pcs) + " | "
              + " | ".join(f"{w:.1f}" for w in ws) + f" | {fw:.1f} |", flush=True)

    try:
        for _ in range(runs):
            for name, args in states:
                conns = start_conns(args) if args else None
                time.sleep(5)  # the program's list fills; alerts none (the peer is allowed)
                rows = table_rows()
                if turns:
                    measured = in_turns(progs + [floor], seconds)
                    pcs, fc = [m[0] for m in measured[:-1]], measured[-1][0]
                    ws, fw = [m[1] for m in measured[:-1]], measured[-1][1]
                else:
                    p0, f0 = [cpu_ticks(p.pid) for p in progs], cpu_ticks(floor.pid)
                    w0, fw0 = [wakeups(p.pid) for p in progs], wakeups(floor.pid)
                    time.sleep(seconds)
                    p1, f1 = [cpu_ticks(p.pid) for p in progs], cpu_ticks(floor.pid)
                    w1, fw1 = [wakeups(p.pid) for p in progs], wakeups(floor.pid)
                    pcs = [(b - a) / hz / seconds * 100 for a, b in zip(p0, p1)]
                    fc = (f1 - f0) / hz / seconds * 100
                    ws = [thread_delta(a, b) / seconds for a, b in zip(w0, w1)]
                    fw = thread_delta(fw0, fw1) / seconds
                results[name].append((pcs, fc, ws, fw))
                rows_of[name] = rows
                line(name, rows, pcs, fc, ws, fw)
                if conns:
                    conns.send_signal(signal.SIGTERM)
                    conns.wait()
                    time.sleep(3)
        if runs > 1:
            # Medians of each column over the runs; a ratio is the median of the runs' ratios.
            med = statistics.median
            print(f"\nmedians of {runs} runs of {seconds} s (ratio and above floor: medians of each run's)")
            print("| state | rows | " + " | ".join(names) + " | floor | "
                  + " | ".join(f"ratio {n}" for n in names) + " | "
                  + " | ".join(f"above floor {n}" for n in names) + " | "
                  + " | ".join(f"wake-ups/s {n}" for n in names) + " | wake-ups/s floor |")
            print("|---|---|" + "---|" * (4 * len(exes) + 2))
            for name, _ in states:
                rs = results[name]
                k = range(len(exes))
                pcs = [med(r[0][i] for r in rs) for i in k]
                fc = med(r[1] for r in rs)
                ratios = [med(r[0][i] / r[1] if r[1] else float("nan") for r in rs) for i in k]
                above = [med(r[0][i] - r[1] for r in rs) for i in k]
                ws = [med(r[2][i] for r in rs) for i in k]
                fw = med(r[3] for r in rs)
                print(f"| {name} | {rows_of[name]} | " + " | ".join(f"{pc:.2f} %" for pc in pcs)
                      + f" | {fc:.2f} % | " + " | ".join(f"{x:.2f}" for x in ratios) + " | "
                      + " | ".join(f"{x:.2f} %" for x in above) + " | "
                      + " | ".join(f"{w:.1f}" for w in ws) + f" | {fw:.1f} |", flush=True)
    finally:
        floor.kill()


def alerts(n):
    # Each peer its own address and port, so that no open alert holds back another.
    listeners = [listener(30000 + i, "0.0.0.0") for i in range(n)]
    blocked = listener(PORT, "0.0.0.0")
    clients = []
    t_start = time.monotonic()
    for i in range(n):
        c = socket.socket()
        c.connect((f"127.1.{i // 250}.{i % 250 + 1}", 30000 + i))
        clients.append(c)
    time.sleep(0.3)  # the poll sees them; their alerts are being raised
    opened = time.monotonic() - t_start
    took = connect_until_cut(blocked, "127.2.0.1", 10)
    if took is None:
        print("the blocked connection was not cut within 10 s")
    else:
        print(f"{n} connections from unknown peers opened ({opened:.2f} s before the blocked one); "
              f"blocked connection cut {took * 1000:.0f} ms after it opened")
    hz = os.sysconf("SC_CLK_TCK")
    t1 = cpu_ticks(prog.pid)
    time.sleep(5)
    print(f"program CPU with the alerts open: {(cpu_ticks(prog.pid) - t1) / hz / 5 * 100:.1f} % of one core")


try:
    if mode == "cut":
        time_to_cut(count)
    elif mode == "churn":
        churn(count)
    elif mode == "scale":
        scale(count)
    else:
        alerts(count)
finally:
    for p in progs:
        p.kill()

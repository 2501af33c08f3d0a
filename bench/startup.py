#!/usr/bin/env python3
"""Start-up to the main window, beside a minimal Qt Widgets window with a 1,000-row tree.

Run only inside a private network namespace, under an X server, e.g.
    bench/netns-run xvfb-run -a python3 bench/startup.py build/qtmin build/sorvanta [MORE/sorvanta...] [starts]
QTMIN is build/qtmin (bench/floor/qtmin.cpp, built beside the program). The programs start in turn, each `starts`
times (10 unless given), and each start is timed from exec until its main window is mapped
(for Sorvanta the window titled "Sorvanta 正式版", not the start-up window). Every program
keeps one registry over its starts, made by a first start that is not counted. Prints the
median and the slowest start of each, and the ratios to the minimal window's median.
"""
import ctypes, os, signal, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchregistry  # noqa: E402

if not os.environ.get("SORVANTA_NETNS") and open("/proc/net/dev").read().count(":") > 1:
    sys.exit("refusing to run: this namespace has interfaces besides lo (use bench/netns-run)")
args = sys.argv[1:]
starts = int(args.pop()) if args and args[-1].isdigit() else 10
if len(args) < 2:
    sys.exit("usage: startup.py QTMIN SORVANTA [MORE...] [starts]")
progs = [os.path.abspath(a) for a in args]
work = tempfile.mkdtemp()

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                   ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
x11.XFree.argtypes = [ctypes.c_void_p]


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(WindowAttributes)]
d = x11.XOpenDisplay(None)
if not d:
    sys.exit("no X display")
root = x11.XDefaultRootWindow(d)
NET_WM_NAME = x11.XInternAtom(d, b"_NET_WM_NAME", 0)
XA_WM_NAME = 39


def prop(w, atom):
    t, f, n, after, data = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if x11.XGetWindowProperty(d, w, atom, 0, 1024, 0, 0, ctypes.byref(t), ctypes.byref(f), ctypes.byref(n),
                              ctypes.byref(after), ctypes.byref(data)) != 0 or not data.value:
        return None
    try:
        return ctypes.string_at(data, n.value).decode("utf-8", "replace")
    finally:
        x11.XFree(data)


def shown(title):
    """True once a mapped top-level window titled `title` exists (the programs run one at a
    time; Qt puts the process id on a hidden leader window, not on the shown one)."""
    r, p, children, n = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x11.XQueryTree(d, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(children), ctypes.byref(n)):
        return False
    try:
        for i in range(n.value):
            w = children[i]
            a = WindowAttributes()
            if not x11.XGetWindowAttributes(d, w, ctypes.byref(a)) or a.map_state != 2:
                continue
            if (prop(w, NET_WM_NAME) or prop(w, XA_WM_NAME) or "") == title:
                return True
    finally:
        if children:
            x11.XFree(children)
    return False


def start(exe, env, title):
    t0 = time.monotonic()
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not shown(title):
        if proc.poll() is not None or time.monotonic() - t0 > 30:
            proc.kill()
            sys.exit(f"{exe} showed no window")
        time.sleep(0.002)
    took = time.monotonic() - t0
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    return took * 1000


envs, titles = [], []
for i, exe in enumerate(progs):
    env = dict(os.environ)
    title = os.path.basename(exe)
    if i > 0:
        env["SORVANTA_REGISTRY"] = benchregistry.make_registry(os.path.join(work, f"registry{i}.db"), 39999)
        title = "Sorvanta 正式版"
    envs.append(env)
    titles.append(title)
    start(exe, env, title)  # the registry made, files in the page cache
times = [[] for _ in progs]
for _ in range(starts):
    for i, exe in enumerate(progs):
        times[i].append(start(exe, envs[i], titles[i]))
        time.sleep(0.3)
base = statistics.median(times[0])
print("| program | median | slowest | fastest | median / minimal window | slowest / own median |")
print("|---|---|---|---|---|---|")
for exe, t in zip(progs, times):
    m = statistics.median(t)
    print(f"| {os.path.basename(os.path.dirname(exe))}/{os.path.basename(exe)} | {m:.0f} ms | {max(t):.0f} ms "
          f"| {min(t):.0f} ms | {m / base:.2f} | {max(t) / m:.2f} |")
print("all starts (ms): " + "; ".join(f"{os.path.basename(e)}: " + " ".join(f"{x:.0f}" for x in t)
                                     for e, t in zip(progs, times)))

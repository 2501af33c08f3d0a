#!/usr/bin/env python3
"""Holds loopback connections for the benchmarks: N established pairs (2 x N table rows, plus
one listener per worker) and, given RATE, RATE new pairs a second besides, each closed after
LIFE seconds with a reset (so no TIME_WAIT rows pile up).

usage: conns.py N [RATE] [LIFE] [READY_FILE]
READY_FILE is written once the N pairs stand. Runs until SIGTERM, which ends its workers too.
Refuses to run unless lo is the only interface (a private network namespace, see
bench/netns-run): it listens on fixed loopback ports and opens thousands of descriptors.
"""
import collections, ctypes, os, resource, signal, socket, struct, sys, time

PER_WORKER = 4000           # pairs a worker holds: two descriptors each, under a 10,000 limit
FIRST_PORT = 31100          # the churn's listener; workers listen on the ports after it
LINGER_RST = struct.pack("ii", 1, 0)
PR_SET_PDEATHSIG = 1


def only_loopback():
    with open("/proc/net/dev") as f:
        names = [line.split(":", 1)[0].strip() for line in f if ":" in line]
    return names == ["lo"]


def listener(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(4096)
    return s


def pair(srv, port):
    c = socket.create_connection(("127.0.0.1", port))
    a, _ = srv.accept()
    return c, a


def reset(sockets):
    for s in sockets:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, LINGER_RST)
        s.close()


def raise_fd_limit(need):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = need if hard == resource.RLIM_INFINITY else min(need, hard)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


def worker(index, count, ready_fd):
    # Ends with its parent, whatever way the parent goes.
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    port = FIRST_PORT + 1 + index
    srv = listener(port)
    held = [pair(srv, port) for _ in range(count)]  # noqa: F841 (kept open)
    os.write(ready_fd, b"1")
    while True:
        signal.pause()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if not only_loopback():
        sys.exit("conns.py: refusing to run: this namespace has interfaces besides lo")
    n = int(sys.argv[1])
    rate = float(sys.argv[2]) if len(sys.argv) > 2 else 0.0
    life = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
    ready = sys.argv[4] if len(sys.argv) > 4 else None
    raise_fd_limit(2 * PER_WORKER + 2000 + int(2 * rate * life))

    workers = []
    for index, start in enumerate(range(0, n, PER_WORKER)):
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            try:
                worker(index, min(PER_WORKER, n - start), w)
            finally:
                os._exit(1)
        os.close(w)
        workers.append(pid)
        got = os.read(r, 1)
        os.close(r)
        if got != b"1":
            for p in workers:
                os.kill(p, signal.SIGTERM)
            sys.exit("conns.py: a worker could not open its connections")

    def end(*_):
        for p in workers:
            try:
                os.kill(p, signal.SIGTERM)
            except ProcessLookupError:
                pass
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    srv = listener(FIRST_PORT)
    if ready:
        with open(ready, "w") as f:
            f.write("%d\n" % n)

    alive = collections.deque()
    made = 0
    t0 = time.monotonic()
    while True:
        now = time.monotonic()
        if rate > 0:
            while made < int((now - t0) * rate):
                alive.append((time.monotonic(), pair(srv, FIRST_PORT)))
                made += 1
            while alive and now - alive[0][0] >= life:
                reset(alive.popleft()[1])
        time.sleep(0.05)


if __name__ == "__main__":
    main()

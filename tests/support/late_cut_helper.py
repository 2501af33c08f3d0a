#!/usr/bin/env python3
"""A stand-in for the cut helper that cuts through the real one but answers late.

    late_cut_helper.py DELAY REFUSALS REAL_HELPER

It greets once the real helper has greeted, and then leaves a file "ready" in its folder. Each request is handed to the real helper DELAY
seconds after it came, and its answer passed on, in the order the requests came; the first
REFUSALS requests are answered "failed" instead, and reach nobody.
"""
import subprocess
import sys
import threading
import time
import queue

delay = float(sys.argv[1])
refusals = int(sys.argv[2])
real = subprocess.Popen([sys.argv[3]], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
if real.stdout.readline() != b"ready\n":
    sys.exit(2)
out = sys.stdout.buffer
out.write(b"ready\n")
out.flush()
open("ready", "w").close()  # the test's clock starts now: a slow start is not what is tested

came = queue.Queue()


def take():
    for line in sys.stdin.buffer:
        came.put((time.monotonic(), line))
    came.put(None)


threading.Thread(target=take, daemon=True).start()
while True:
    item = came.get()
    if item is None:
        break
    at, line = item
    wait = at + delay - time.monotonic()
    if wait > 0:
        time.sleep(wait)
    if refusals > 0:
        refusals -= 1
        answer = b"failed\n"
    else:
        real.stdin.write(line)
        real.stdin.flush()
        answer = real.stdout.readline()
    out.write(answer)
    out.flush()
real.stdin.close()
real.wait()

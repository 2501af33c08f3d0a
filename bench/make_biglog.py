#!/usr/bin/env python3
"""Writes an activity log of about SIZE_MB megabytes, as the program writes it.

usage: make_biglog.py PATH SIZE_MB
"""
import sys

path, size_mb = sys.argv[1], int(sys.argv[2])
messages = ["已断开连接", "允许连接", "全部禁止连接", "禁止所有连接", "异常连接中断"]
lines = []
for i in range(100000):
    lines.append('"%d:%02d:%02d-2026/12/14","%d.%d.%d.%d","%d","%d","%s"\r\n' % (
        i // 3600 % 24, i // 60 % 60, i % 60, 10 + i % 200, i >> 16 & 255, i >> 8 & 255, i & 255,
        1024 + i % 60000, (80, 443, 22, 8080)[i % 4], messages[i % 5]))
chunk = "".join(lines).encode("utf-8")
target = size_mb << 20
with open(path, "wb") as f:
    written = 0
    while written + len(chunk) <= target:
        f.write(chunk)
        written += len(chunk)
    rest = target - written
    # Whole lines only.
    part = chunk[:rest]
    f.write(part[: part.rfind(b"\n") + 1])

"""The registry file that the live benchmarks start the program with."""
import os
import sqlite3

BASE = "SOFTWARE\\Ombrix\\Quendal"


def make_registry(path, blocked_port, allow_loopback=True, extra_rules=0):
    """Level 2, `blocked_port` blocked as a remote port, the loopback peer allowed unless told
    otherwise; closing the window sends it to the tray without the warning window. `extra_rules`
    more addresses (10.x.y.z, half blocked) fill the address list."""
    db = sqlite3.connect(path)
    db.executescript("""
    CREATE TABLE keys (root TEXT NOT NULL, path TEXT NOT NULL COLLATE NOCASE, PRIMARY KEY (root, path));
    CREATE TABLE vals (root TEXT NOT NULL, path TEXT NOT NULL COLLATE NOCASE,
                       name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB,
                       PRIMARY KEY (root, path, name));
    """)
    for k in ["SOFTWARE", "SOFTWARE\\Ombrix", BASE, BASE + "\\options", BASE + "\\block",
              BASE + "\\block\\ip", BASE + "\\block\\rp", BASE + "\\block\\lp"]:
        db.execute("INSERT INTO keys VALUES('HKLM', ?)", (k,))
    db.execute("INSERT INTO vals VALUES('HKLM', ?, 'seclvl', 1, '2')", (BASE + "\\options",))
    db.execute("INSERT INTO vals VALUES('HKLM', ?, 'warnsys', 1, '1')", (BASE + "\\options",))
    if allow_loopback:
        db.execute("INSERT INTO vals VALUES('HKLM', ?, '127.0.0.1', 1, '0')", (BASE + "\\block\\ip",))
    db.execute("INSERT INTO vals VALUES('HKLM', ?, ?, 1, '1')", (BASE + "\\block\\rp", str(blocked_port)))
    db.executemany("INSERT INTO vals VALUES('HKLM', ?, ?, 1, ?)",
                   ((BASE + "\\block\\ip", f"10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}", str(i & 1))
                    for i in range(extra_rules)))
    db.commit()
    db.close()
    return path

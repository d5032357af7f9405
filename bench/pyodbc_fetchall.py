#!/usr/bin/python3
# pyodbc fetchall of the 1,000,000 rows of ODBC_FETCH_BENCH through the
# Brelix driver, reported as median wall and CPU seconds. odbc_fetch_bench
# runs it after its own passes, with the driver registered under the name
# given as argument 1 in the odbcinst.ini that ODBCSYSINI points at.
# Argument 2: rounds (default 3). Server settings as the tests (BRELIX_FB_*).
import os
import resource
import sys
import time

import pyodbc

driver = sys.argv[1] if len(sys.argv) > 1 else "Brelix Firebird Bench"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
text = ("DRIVER={%s};Data Source=%s;Port=%s;Database=%s;User ID=%s;Password=%s" % (
    driver, os.environ.get("BRELIX_FB_HOST", "127.0.0.1"), os.environ.get("BRELIX_FB_PORT", "3050"),
    os.environ.get("BRELIX_FB_DATABASE", "/var/lib/firebird/3.0/data/brelix_test.fdb"),
    os.environ.get("BRELIX_FB_USER", "SYSDBA"), os.environ.get("BRELIX_FB_PASSWORD", "masterkey")))


def cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime


connection = pyodbc.connect(text)
walls, cpus = [], []
for _ in range(rounds):
    cursor = connection.cursor()
    c0, t0 = cpu(), time.monotonic()
    cursor.execute("SELECT ID, NAME, D, TS, NUM FROM ODBC_FETCH_BENCH")
    rows = cursor.fetchall()
    walls.append(time.monotonic() - t0)
    cpus.append(cpu() - c0)
    assert len(rows) == 1000000, len(rows)
    del rows
    cursor.close()
connection.close()
walls.sort()
cpus.sort()
print("pyodbc fetchall of 1,000,000 rows: median %.3f s (CPU %.3f s) over %d rounds" %
      (walls[len(walls) // 2], cpus[len(cpus) // 2], rounds))

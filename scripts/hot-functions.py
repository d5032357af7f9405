#!/usr/bin/python3
# Writes the driver's hot-function list (driver/hot-functions.txt): the
# mangled names of the driver library's functions that ran in the given
# callgrind profiles, most instructions first. The optimised build links the
# driver with these functions side by side (CMakeLists.txt), so loading,
# connecting and fetching touch few code pages. A stale list costs only
# memory: names no longer in the library are ignored.
# Usage: scripts/hot-functions.py <driver library> <callgrind.out>... > driver/hot-functions.txt
# (profiles taken with valgrind --tool=callgrind --demangle=no, e.g. of
# "odbc_fetch_bench profile <case> <rows>" for each case and of pyodbc).
import collections
import re
import sys

library, profiles = sys.argv[1], sys.argv[2:]
cost = collections.Counter()
for path in profiles:
    objects, functions = {}, {}
    current_object = current_function = None
    for line in open(path, errors="replace"):
        m = re.match(r"^(ob|fn|cob|cfn)=\((\d+)\)(?: (.*))?", line)
        if m:
            kind, key, name = m.groups()
            table = objects if kind in ("ob", "cob") else functions
            if name:
                table[key] = name.strip()
            if kind == "ob":
                current_object = objects[key]
            elif kind == "fn":
                current_function = functions[key]
            continue
        if line.startswith(("calls=", "fl=", "fi=", "fe=", "cfi=", "cfl=", "jump=", "jcnd=")) or not line[:1].isdigit() and not line[:1] in "+-*":
            continue
        if current_object and current_function and current_object.endswith(library.rsplit("/", 1)[-1]):
            fields = line.split()
            if len(fields) >= 2:
                try:
                    cost[current_function] += int(fields[1])
                except ValueError:
                    pass
for name, _ in sorted(cost.items(), key=lambda item: (-item[1], item[0])):
    if name.startswith("0x") or "'" in name:
        continue
    print(name)

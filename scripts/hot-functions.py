#!/usr/bin/python3
# The driver's hot-function list (driver/hot-functions.txt) and its check.
#
# The optimised build links the driver with the listed functions side by side
# (CMakeLists.txt), so loading, connecting, executing and fetching touch few
# code pages. The list holds the mangled names of the driver library's
# functions that ran in callgrind profiles of those paths, most instructions
# first; names no longer in the library are ignored by the linker.
#
#   hot-functions.py write <driver library> <callgrind.out>... > driver/hot-functions.txt
#       the list from the given profiles (valgrind --tool=callgrind
#       --demangle=no, e.g. of "odbc_fetch_bench profile <case> <rows>").
#   hot-functions.py profile <build dir> <out dir> [rows]
#       runs the profile cases of the fetch and parameter benchmarks of the
#       build under callgrind into <out dir> (server settings and
#       BRELIX_FB_DATABASE from the environment, as the benchmarks take them).
#   hot-functions.py check <driver library> <list> <callgrind.out>...
#       fails (exit 1) naming every function of the library that ran in the
#       profiles and lies outside the span of the listed functions.
#   hot-functions.py ctest <build dir> <list>
#       the test command's check: makes a database on the test server (as
#       the database tests do), profiles the paths at a few thousand rows,
#       checks, and drops the database. Exit 77 (skipped) when no server
#       answers and BRELIX_FB_REQUIRED is not set.
# Regenerate the list after changing the driver: "profile" at 20,000 rows,
# then "write" over its output.
import collections
import os
import re
import subprocess
import sys
import tempfile

# The fetch benchmark's cases (see its Profile) and the parameter
# benchmark's ways 0 (arrays) and 1 (row by row); case 9 is connect +
# disconnect, run a tenth as often.
FETCH_CASES = (1, 2, 3, 4, 5, 6, 7, 9, 10)
PARAM_WAYS = (0, 1)


def driver_costs(library, profiles):
    """Instructions of each function of `library` over the profiles, keyed by
    mangled name (callgrind's "'2" suffixes of recursion cycles dropped)."""
    cost = collections.Counter()
    suffix = library.rsplit("/", 1)[-1]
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
            if line.startswith(("calls=", "fl=", "fi=", "fe=", "cfi=", "cfl=", "jump=", "jcnd=")):
                continue
            if not line[:1].isdigit() and line[:1] not in "+-*":
                continue
            if current_object and current_function and current_object.endswith(suffix):
                fields = line.split()
                if len(fields) >= 2:
                    try:
                        cost[current_function.split("'", 1)[0]] += int(fields[1])
                    except ValueError:
                        pass
    return {name: c for name, c in cost.items() if c > 0 and not name.startswith("0x")}


def natural_key(path):
    """fetch-2.out before fetch-10.out: the base name with its numbers as numbers."""
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", os.path.basename(path))]


def write(library, profiles):
    # Layered: the functions of the first profile (in natural order of the
    # file names: fetch-1, fetch-2, ..., param-0, ...) come first, then
    # those the next profile adds, and so on, each layer by instructions.
    # Loading, connecting and the forward-only fetch (fetch-1 and fetch-2)
    # then touch a span no longer than their own code, and the code pages a
    # process keeps resident while it only fetches stay few.
    ordered = sorted(profiles, key=natural_key)
    # The C runtime's start-up code (crtbegin's frame_dummy and its
    # neighbours in one section) runs at every load but never shows in a
    # profile; placed first, it does not bring a page of cold code in.
    print("frame_dummy")
    cost = collections.Counter()
    layer = {}
    for index, path in enumerate(ordered):
        for name, c in driver_costs(library, [path]).items():
            cost[name] += c
            layer.setdefault(name, index)
    for name, _ in sorted(cost.items(), key=lambda item: (layer.get(item[0], len(ordered)), -item[1], item[0])):
        print(name)


def text_symbols(library):
    """name -> list of (address, size) of the library's defined functions."""
    out = subprocess.run(["nm", "--defined-only", "-S", "--no-demangle", library], check=True,
                         capture_output=True, text=True).stdout
    symbols = collections.defaultdict(list)
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "tTwW":
            symbols[fields[3]].append((int(fields[0], 16), int(fields[1], 16)))
    return symbols


def check(library, list_path, profiles):
    symbols = text_symbols(library)
    listed = [name.strip() for name in open(list_path) if name.strip()]
    placed = [place for name in listed for place in symbols.get(name, [])]
    if not placed:
        print("hot-span check: no listed function is in %s" % library)
        return 1
    low = min(address for address, _ in placed)
    high = max(address + size for address, size in placed)
    # Each function once (a name may have several local copies, all placed).
    code = sum(size for _, size in set(placed))
    if high - low > code + code // 4 + 65536:
        print("hot-span check: the listed functions are not side by side in %s (%d bytes of span for %d bytes "
              "of code): it was not linked with %s" % (library, high - low, code, list_path))
        return 1
    outside = []
    for name, cost in driver_costs(library, profiles).items():
        places = symbols.get(name)
        if places and any(not (low <= address and address + size <= high) for address, size in places):
            outside.append((cost, name))
    print("hot-span check: %d listed functions in %d bytes, %d of the run functions outside" %
          (len(placed), high - low, len(outside)))
    for cost, name in sorted(outside, reverse=True):
        print("  outside the hot span: %s (%d instructions)" % (name, cost))
    if outside:
        print("regenerate driver/hot-functions.txt (see scripts/hot-functions.py)")
    return 1 if outside else 0


def run_all(commands):
    """Runs the commands (argument lists) a few at a time; False when one failed."""
    ok = True
    jobs = max(1, min(4, os.cpu_count() or 1))
    pending, running = list(commands), []
    while pending or running:
        while pending and len(running) < jobs:
            command = pending.pop(0)
            running.append((command, subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                                      text=True)))
        command, process = running.pop(0)
        output = process.communicate()[0]
        if process.returncode != 0:
            print("failed: %s\n%s" % (" ".join(command), output))
            ok = False
    return ok


def profile(build, out_dir, rows):
    fetch = os.path.join(build, "bench", "odbc_fetch_bench")
    param = os.path.join(build, "bench", "odbc_param_bench")
    grind = ["valgrind", "--tool=callgrind", "--demangle=no"]
    if subprocess.run([fetch, "fill", str(rows)]).returncode != 0:
        return False
    commands = [grind + ["--callgrind-out-file=%s/fetch-%d.out" % (out_dir, case), fetch, "profile", str(case),
                         str(max(1, rows // 10) if case == 9 else rows)] for case in FETCH_CASES]
    ok = run_all(commands)
    # The parameter ways share one table: one after the other.
    for way in PARAM_WAYS:
        ok = run_all([grind + ["--callgrind-out-file=%s/param-%d.out" % (out_dir, way), param, "profile", str(way),
                               str(max(1000, rows))]]) and ok
    return ok


def isql(connect, statement):
    command = ["isql-fb", "-q"] + connect
    return subprocess.run(command, input=statement, capture_output=True, text=True)


def ctest(build, list_path):
    host = os.environ.get("BRELIX_FB_HOST", "127.0.0.1")
    port = os.environ.get("BRELIX_FB_PORT", "3050")
    user = os.environ.get("BRELIX_FB_USER", "SYSDBA")
    password = os.environ.get("BRELIX_FB_PASSWORD", "masterkey")
    data_dir = os.environ.get("BRELIX_FB_DATA_DIR", "")
    required = bool(os.environ.get("BRELIX_FB_REQUIRED"))
    if not data_dir:
        print("hot-span check: no BRELIX_FB_DATA_DIR (the test server's data folder)")
        return 1 if required else 77
    database = "%s/hot-span-%d.fdb" % (data_dir, os.getpid())
    target = "%s/%s:%s" % (host, port, database)
    made = isql([], "CREATE DATABASE '%s' USER '%s' PASSWORD '%s' DEFAULT CHARACTER SET UTF8;\n" %
                (target, user.replace("'", "''"), password.replace("'", "''")))
    if made.returncode != 0:
        print("hot-span check: cannot make a database: %s" % made.stderr.strip())
        return 1 if required else 77
    created = os.environ.get("BRELIX_FB_CREATED_LIST", "")
    if created:
        with open(created, "a") as f:
            f.write(database + "\n")
    os.environ["BRELIX_FB_DATABASE"] = database
    try:
        with tempfile.TemporaryDirectory(prefix="brelix-hot-span-") as out_dir:
            if not profile(build, out_dir, 2000):
                return 1
            library = os.path.join(build, "libbrelixodbcfirebird.3.6.1.x64.so")
            outs = [os.path.join(out_dir, f) for f in sorted(os.listdir(out_dir)) if f.endswith(".out")]
            return check(library, list_path, outs)
    finally:
        isql(["-user", user, "-password", password, target], "DROP DATABASE;\n")


def main(argv):
    if len(argv) >= 3 and argv[0] == "write":
        write(argv[1], argv[2:])
        return 0
    if len(argv) >= 3 and argv[0] == "profile":
        os.makedirs(argv[2], exist_ok=True)
        return 0 if profile(argv[1], argv[2], int(argv[3]) if len(argv) > 3 else 20000) else 1
    if len(argv) >= 4 and argv[0] == "check":
        return check(argv[1], argv[2], argv[3:])
    if len(argv) == 3 and argv[0] == "ctest":
        return ctest(argv[1], argv[2])
    print("usage: hot-functions.py write|profile|check|ctest ... (see the head of the script)")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

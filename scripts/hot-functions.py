#!/usr/bin/python3
# The driver's hot-function list (driver/hot-functions.txt) and its check.
#
# The optimised build links the driver with the listed functions side by side
# (CMakeLists.txt), so loading, connecting, executing and fetching touch few
# code pages. The list holds the mangled names of the driver library's
# functions that ran in callgrind profiles of those paths, most instructions
# first; names no longer in the library are ignored by the linker. It is
# made from, and checked against, the Release build: the build of
# scripts/build.sh (the README's) and of the test command's build-rel/.
#
#   hot-functions.py regenerate <build dir> [list]
#       the one command that remakes the list (default driver/hot-functions.txt)
#       after the driver changed: with the test server running
#       (eval "$(scripts/firebird-server.sh start)"), it makes a database on
#       it, profiles the paths at 20,000 rows, writes the list, links the
#       build's driver with it and checks the new layout against the same
#       profiles; exit 1 when the check fails. The build must be a Release
#       build with the benchmarks (-DCMAKE_BUILD_TYPE=Release -DBRELIX_BENCH=ON).
#   hot-functions.py write <driver library> <callgrind.out>... > driver/hot-functions.txt
#       the list from the given profiles (valgrind --tool=callgrind
#       --demangle=no, e.g. of "odbc_fetch_bench profile <case> <rows>"),
#       in the order of their file names' numbers.
#   hot-functions.py profile <build dir> <out dir> [rows]
#       runs the profiles (PROFILES) with the build's benchmarks under
#       callgrind into <out dir> (server settings and BRELIX_FB_DATABASE
#       from the environment, as the benchmarks take them).
#   hot-functions.py check <driver library> <list> <callgrind.out>...
#       fails (exit 1) naming every function of the library that ran in the
#       profiles and lies outside the span of the listed functions.
#   hot-functions.py ctest <build dir> <list>
#       the test command's check: makes a database on the test server (as
#       the database tests do), profiles the paths at a few thousand rows,
#       checks, and drops the database. Exit 77 (skipped) when no server
#       answers and BRELIX_FB_REQUIRED is not set.
import collections
import contextlib
import os
import re
import subprocess
import sys
import tempfile

# The profiles, in the order of the list's layers: the benchmark, its mode
# and case (the fetch benchmark's cases, see its Profile; the parameter
# benchmark's ways) and the share of the rows it runs over. First the
# forward-only fetch of native types at rowsets of 1 and 1000 (with
# loading and connecting, which every profile runs), then the calls every
# application makes around its fetches (connect by data source, describe,
# prepare and execute, count, close, free), then rows with NULLs described
# and bound through descriptor fields (what a table without NULLs never
# runs: the NULL values' readers, SQLColAttribute's fields, SQLSetDescField),
# then the other fetch modes, the static cursor at rowsets of 1000 and 1,
# connect + disconnect (at a tenth of the rows, as connections) and
# parameters (arrays, then row by row, then row by row with NULLs; one
# table: one after the other).
PROFILES = (
    ("fetch-1", "odbc_fetch_bench", 1, 1.0),
    ("fetch-2", "odbc_fetch_bench", 2, 1.0),
    ("application", "odbc_fetch_bench", 12, 1.0),
    ("nulls", "odbc_fetch_bench", 14, 1.0),
    ("fetch-3", "odbc_fetch_bench", 3, 1.0),
    ("fetch-4", "odbc_fetch_bench", 4, 1.0),
    ("fetch-5", "odbc_fetch_bench", 5, 1.0),
    ("fetch-6", "odbc_fetch_bench", 6, 1.0),
    ("fetch-7", "odbc_fetch_bench", 7, 1.0),
    ("static", "odbc_fetch_bench", 10, 1.0),
    ("static-1", "odbc_fetch_bench", 13, 1.0),
    ("connect", "odbc_fetch_bench", 9, 0.1),
    ("param-0", "odbc_param_bench", 0, None),
    ("param-1", "odbc_param_bench", 1, None),
    ("param-nulls", "odbc_param_bench", 4, None),
)
# Rows of the profiles that make the list, and of the test command's check.
LIST_ROWS = 20000
CHECK_ROWS = 2000
LIBRARY = "libbrelixodbcfirebird.3.6.1.x64.so"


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
    """02-x.out before 10-y.out: the base name with its numbers as numbers."""
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", os.path.basename(path))]


def write(library, profiles, out=sys.stdout):
    # Layered: the functions of the first profile (in the natural order of
    # the file names, which "profile" numbers in the order of PROFILES) come
    # first, then those the next profile adds, and so on, each layer by
    # instructions. Loading, connecting and the forward-only fetch then
    # touch a span no longer than their own code, and the code pages a
    # process keeps resident while it only fetches stay few.
    ordered = sorted(profiles, key=natural_key)
    # The C runtime's start-up code (crtbegin's frame_dummy and its
    # neighbours in one section) runs at every load but never shows in a
    # profile; placed first, it does not bring a page of cold code in.
    print("frame_dummy", file=out)
    cost = collections.Counter()
    layer = {}
    for index, path in enumerate(ordered):
        for name, c in driver_costs(library, [path]).items():
            cost[name] += c
            layer.setdefault(name, index)
    for name, _ in sorted(cost.items(), key=lambda item: (layer.get(item[0], len(ordered)), -item[1], item[0])):
        print(name, file=out)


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
    """The profiles of PROFILES over `rows` rows into out_dir, numbered in
    their order; False when one failed."""
    bench = os.path.join(build, "bench")
    grind = ["valgrind", "--tool=callgrind", "--demangle=no"]
    if subprocess.run([os.path.join(bench, "odbc_fetch_bench"), "fill", str(rows)]).returncode != 0:
        return False
    fetches, params = [], []
    for index, (name, program, case, share) in enumerate(PROFILES):
        out = "--callgrind-out-file=%s/%02d-%s.out" % (out_dir, index, name)
        count = max(1, int(rows * share)) if share is not None else max(1000, rows)
        command = grind + [out, os.path.join(bench, program), "profile", str(case), str(count)]
        (params if program == "odbc_param_bench" else fetches).append(command)
    ok = run_all(fetches)
    # The parameter ways share one table: one after the other.
    for command in params:
        ok = run_all([command]) and ok
    return ok


def isql(connect, statement):
    command = ["isql-fb", "-q"] + connect
    return subprocess.run(command, input=statement, capture_output=True, text=True)


@contextlib.contextmanager
def scratch_database():
    """A database of its own on the test server (as the database tests make
    theirs) named by BRELIX_FB_DATABASE while the block runs, dropped after
    it; yields the exit code to give up with (77: skipped, 1: failed) when
    none could be made, else None."""
    host = os.environ.get("BRELIX_FB_HOST", "127.0.0.1")
    port = os.environ.get("BRELIX_FB_PORT", "3050")
    user = os.environ.get("BRELIX_FB_USER", "SYSDBA")
    password = os.environ.get("BRELIX_FB_PASSWORD", "masterkey")
    data_dir = os.environ.get("BRELIX_FB_DATA_DIR", "")
    required = bool(os.environ.get("BRELIX_FB_REQUIRED"))
    if not data_dir:
        print("hot functions: no BRELIX_FB_DATA_DIR (the test server's data folder)")
        yield 1 if required else 77
        return
    database = "%s/hot-span-%d.fdb" % (data_dir, os.getpid())
    target = "%s/%s:%s" % (host, port, database)
    made = isql([], "CREATE DATABASE '%s' USER '%s' PASSWORD '%s' DEFAULT CHARACTER SET UTF8;\n" %
                (target, user.replace("'", "''"), password.replace("'", "''")))
    if made.returncode != 0:
        print("hot functions: cannot make a database: %s" % made.stderr.strip())
        yield 1 if required else 77
        return
    created = os.environ.get("BRELIX_FB_CREATED_LIST", "")
    if created:
        with open(created, "a") as f:
            f.write(database + "\n")
    saved = os.environ.get("BRELIX_FB_DATABASE")
    os.environ["BRELIX_FB_DATABASE"] = database
    try:
        yield None
    finally:
        if saved is None:
            del os.environ["BRELIX_FB_DATABASE"]
        else:
            os.environ["BRELIX_FB_DATABASE"] = saved
        isql(["-user", user, "-password", password, target], "DROP DATABASE;\n")


def profiles_in(out_dir):
    return [os.path.join(out_dir, f) for f in sorted(os.listdir(out_dir)) if f.endswith(".out")]


def ctest(build, list_path):
    with scratch_database() as refused:
        if refused is not None:
            return refused
        with tempfile.TemporaryDirectory(prefix="brelix-hot-span-") as out_dir:
            if not profile(build, out_dir, CHECK_ROWS):
                return 1
            return check(os.path.join(build, LIBRARY), list_path, profiles_in(out_dir))


def regenerate(build, list_path):
    with scratch_database() as refused:
        if refused is not None:
            return 1
        with tempfile.TemporaryDirectory(prefix="brelix-hot-list-") as out_dir:
            if not profile(build, out_dir, LIST_ROWS):
                return 1
            library = os.path.join(build, LIBRARY)
            with open(list_path + ".new", "w") as out:
                write(library, profiles_in(out_dir), out)
            os.replace(list_path + ".new", list_path)
            print("hot functions: %s written; linking %s" % (list_path, library))
            if subprocess.run(["cmake", "--build", build, "--target", "brelixodbcfirebird"]).returncode != 0:
                return 1
            return check(library, list_path, profiles_in(out_dir))


def main(argv):
    if len(argv) in (2, 3) and argv[0] == "regenerate":
        default = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "driver", "hot-functions.txt")
        return regenerate(argv[1], os.path.abspath(argv[2] if len(argv) == 3 else default))
    if len(argv) >= 3 and argv[0] == "write":
        write(argv[1], argv[2:])
        return 0
    if len(argv) >= 3 and argv[0] == "profile":
        os.makedirs(argv[2], exist_ok=True)
        return 0 if profile(argv[1], argv[2], int(argv[3]) if len(argv) > 3 else LIST_ROWS) else 1
    if len(argv) >= 4 and argv[0] == "check":
        return check(argv[1], argv[2], argv[3:])
    if len(argv) == 3 and argv[0] == "ctest":
        return ctest(argv[1], argv[2])
    print("usage: hot-functions.py regenerate|write|profile|check|ctest ... (see the head of the script)")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

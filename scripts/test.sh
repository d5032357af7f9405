#!/bin/sh
# Runs the whole test suite in the two builds people use: installs what is
# needed, builds every test (and the benchmarks, so they keep compiling)
# twice, with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-test/ (Debug) and as users build the driver into build-rel/
# (Release: the compiler's default optimisation for that build type and the
# project's normal flags, no sanitizers), builds the driver's concurrency
# suites with ThreadSanitizer (clang) into build-tsan/, runs the libFuzzer
# targets once for a short while (scripts/fuzz.sh 30, at the lowest
# priority beside the test runs, which mostly wait for the server), starts
# the suite's
# own Firebird server (scripts/firebird-server.sh: one private instance on a
# port of its own, shared by every run), runs each build's tests through
# CTest in parallel against it, one build after the other, then the
# ThreadSanitizer suites, stops that server (also when something fails) and
# reports.
#
# Guarantees:
# - Both builds compile with ccache as the compiler launcher when ccache is
#   installed (scripts/install-deps.sh installs it), so sources unchanged
#   since an earlier build of that kind come from the cache.
# - A Firebird service the machine already runs is left as it was:
#   scripts/system-firebird-check.sh records it before and checks it after
#   the run, which fails when its process or logins changed.
# - BRELIX_FB_REQUIRED=1: a database or driver-manager test whose server,
#   database or outside program is missing fails instead of skipping.
# - The ThreadSanitizer stage builds only the driver library and the test
#   programs tests/tsan-suites.txt names, and runs only the suites it lists
#   (one line per program: "<program> <gtest filter>"), each program bounded
#   by 15 minutes; tests/tsan.supp suppresses reports by frames outside the
#   driver only. A report or a failed test fails the run.
# - The run fails when a test fails in either build. Known faults (CTest
#   label known-fault, tests named KnownFault_*) are left out of both runs;
#   the README's "Known faults" section must list exactly them (the run
#   fails otherwise), and their count is printed at the end, with every
#   gtest test that skipped in each build.
# - The wall time of each part (install, each build, fuzzing, each test
#   run) is printed at the end.
set -eu
cd "$(dirname "$0")/.."
ROOT="$(pwd)"

TIMES=""
# Runs the command given after the part's name and records its wall time.
timed() {
  part="$1"
  shift
  started="$(date +%s)"
  part_rc=0
  "$@" || part_rc=$?
  TIMES="$TIMES$(printf '  %-18s %5d s' "$part" "$(($(date +%s) - started))")
"
  return $part_rc
}
report_times() { printf 'Wall times:\n%s' "$TIMES"; }
run_started="$(date +%s)"

timed install scripts/install-deps.sh

LAUNCHER=""
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
  # The test executables use precompiled headers; ccache caches what is
  # compiled with them only when told that the header's macros and time
  # stamps do not matter (the precompiled header is itself a build output).
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
  # Paths inside this tree are hashed relative to the build folder, so a
  # clone in another folder finds what an earlier clone compiled (no test
  # object or precompiled header holds the tree's absolute path).
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
  # Objects with line tables are cached without the build folder's path
  # (ccache's hash_dir off), so the constant-time programs, which the
  # sanitizer and the Release build compile alike, are compiled once, and
  # a clone in another folder finds the test objects.
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi
build() {
  dir="$1"
  shift
  # shellcheck disable=SC2086
  cmake -S . -B "$dir" -G Ninja "$@" -DBRELIX_TESTS=ON $LAUNCHER >/dev/null &&
    cmake --build "$dir"
}
# The benchmarks are built (so that they keep compiling) in the Release
# build, where they are meant to run; no stage runs them.
timed "sanitizer build" build build-test -DCMAKE_BUILD_TYPE=Debug -DBRELIX_SANITIZE=ON -DBRELIX_BENCH=OFF
timed "Release build" build build-rel -DCMAKE_BUILD_TYPE=Release -DBRELIX_SANITIZE=OFF -DBRELIX_BENCH=ON
# The programs tests/tsan-suites.txt names (comment and blank lines aside).
tsan_programs() { sed -n 's/^\([A-Za-z0-9_][A-Za-z0-9_]*\)[[:space:]].*/\1/p' tests/tsan-suites.txt | sort -u; }
build_tsan() {
  # A build folder configured with another compiler is configured afresh.
  if [ -f build-tsan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:FILEPATH=.*clang++$' build-tsan/CMakeCache.txt; then
    rm -rf build-tsan/CMakeCache.txt build-tsan/CMakeFiles
  fi
  # shellcheck disable=SC2086
  # Debug: -O1 with line tables (CMakeLists.txt), what ThreadSanitizer's
  # reports need, at some 60 % of -O2 -g's compile time.
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DBRELIX_TSAN=ON -DBRELIX_TESTS=ON -DBRELIX_BENCH=OFF $LAUNCHER >/dev/null || return
  # shellcheck disable=SC2046
  cmake --build build-tsan --target brelixodbcfirebird $(tsan_programs)
}
timed "TSan build" build_tsan
# The fuzz stage (its own build, then each target for 30 s) runs beside the
# test runs at the lowest priority: the tests spend most of their time
# waiting for the server, and the fuzzers take what they leave. Its output
# is printed once it ends, after the tests; it fails the run as before.
mkdir -p build-fuzz
fuzz_started="$(date +%s)"
nice -n 19 scripts/fuzz.sh 30 >build-fuzz/stage.log 2>&1 &
fuzz_pid=$!

SNAPSHOT="$ROOT/build-test/system-firebird.before"
scripts/system-firebird-check.sh snapshot "$SNAPSHOT"
trap 'kill "$fuzz_pid" 2>/dev/null; "$ROOT/scripts/firebird-server.sh" stop' EXIT
trap 'exit 130' INT TERM
# Cooperative garbage collection: with the server's default (combined) the
# Firebird 3 server now and then refuses an INSERT of a key that a committed
# DELETE just removed (see README), which the call-sequence stress test meets.
export BRELIX_FB_GC_POLICY="${BRELIX_FB_GC_POLICY:-cooperative}"
eval "$(scripts/firebird-server.sh start)"
export BRELIX_FB_REQUIRED=1

rc=0
run_tests() { (cd "$1" && ctest --output-on-failure --timeout 600 -j"$(nproc)" -LE known-fault); }
timed "sanitizer tests" run_tests build-test || { rc=$?; echo "tests failed in the sanitizer build (build-test)" >&2; }
timed "Release tests" run_tests build-rel || { rc=$?; echo "tests failed in the Release build (build-rel)" >&2; }
# Each listed program with its filter (known faults left out), its output in
# build-tsan/<program>-<line>.log, the end of which is printed when it fails.
run_tsan() {
  tsan_rc=0
  line=0
  while read -r program filter; do
    line=$((line + 1))
    case "$program" in '' | '#'*) continue ;; esac
    case "$filter" in *-*) filter="$filter:*.KnownFault_*" ;; *) filter="$filter-*.KnownFault_*" ;; esac
    log="$ROOT/build-tsan/$program-$line.log"
    if ! (cd build-tsan/tests && TSAN_OPTIONS="suppressions=$ROOT/tests/tsan.supp second_deadlock_stack=1" \
      timeout 900 "./$program" --gtest_filter="$filter") >"$log" 2>&1; then
      tsan_rc=1
      echo "ThreadSanitizer suite failed: $program $filter (see $log)" >&2
      tail -n 80 "$log" >&2
    fi
  done <tests/tsan-suites.txt
  return "$tsan_rc"
}
timed "TSan tests" run_tsan || { rc=$?; echo "tests failed in the ThreadSanitizer build (build-tsan)" >&2; }
fuzz_rc=0
wait "$fuzz_pid" || fuzz_rc=$?
cat build-fuzz/stage.log
TIMES="$TIMES$(printf '  %-18s %5d s' "fuzz (beside)" "$(($(date +%s) - fuzz_started))")
"
[ "$fuzz_rc" -eq 0 ] || { rc=$fuzz_rc; echo "fuzzing failed (build-fuzz/stage.log)" >&2; }

scripts/firebird-server.sh stop
trap - EXIT
scripts/system-firebird-check.sh verify "$SNAPSHOT" || rc=1

# The gtest tests that skipped inside the suites' processes.
for dir in build-test build-rel; do
  skipped="$(sed -n 's/^\[  SKIPPED \] \([^ ]*\.[^ ]*\)$/\1/p' "$dir/Testing/Temporary/LastTest.log" | sort -u)"
  if [ -n "$skipped" ]; then
    echo "Skipped gtest tests in $dir: $(echo "$skipped" | wc -l)"
    echo "$skipped" | sed 's/^/  /'
  fi
done

# The known faults: the CTest tests labelled known-fault against the README.
known="$(cd build-test && ctest -N -L known-fault | sed -n 's/^ *Test *#[0-9]*: [^:]*:\(.*\)$/\1/p' | sort)"
listed="$(sed -n '/^## Known faults/,/^## /p' README.md | grep -o '`[A-Za-z0-9_/]*\.KnownFault_[A-Za-z0-9_]*`' |
  tr -d '`' | sort -u)"
if [ "$known" != "$listed" ]; then
  echo "README.md's Known faults section does not list exactly the known-fault tests:" >&2
  echo "$listed" >build-test/known-faults.listed
  echo "$known" >build-test/known-faults.tests
  diff -u build-test/known-faults.listed build-test/known-faults.tests >&2 || true
  rc=1
fi
count=0
[ -z "$known" ] || count="$(echo "$known" | wc -l)"
echo "Known faults (ctest -L known-fault, not run): $count"
[ -z "$known" ] || echo "$known" | sed 's/^/  /'
TIMES="$TIMES$(printf '  %-18s %5d s' total "$(($(date +%s) - run_started))")
"
report_times
exit $rc

#!/bin/sh
# Runs the whole test suite in the two builds people use: installs what is
# needed, builds every test (and the benchmarks, so they keep compiling)
# twice, with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-test/ (Debug) and as users build the driver into build-rel/
# (Release: the compiler's default optimisation for that build type and the
# project's normal flags, no sanitizers), runs the libFuzzer targets once
# for a short while (scripts/fuzz.sh 30), starts the suite's own Firebird
# server (scripts/firebird-server.sh: one private instance on a port of its
# own, shared by both runs), runs each build's tests through CTest in
# parallel against it, one build after the other, stops that server (also
# when something fails) and reports.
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
fi
build() {
  dir="$1"
  shift
  # shellcheck disable=SC2086
  cmake -S . -B "$dir" -G Ninja "$@" -DBRELIX_TESTS=ON -DBRELIX_BENCH=ON $LAUNCHER >/dev/null &&
    cmake --build "$dir"
}
timed "sanitizer build" build build-test -DCMAKE_BUILD_TYPE=Debug -DBRELIX_SANITIZE=ON
timed "Release build" build build-rel -DCMAKE_BUILD_TYPE=Release -DBRELIX_SANITIZE=OFF
timed fuzz scripts/fuzz.sh 30

SNAPSHOT="$ROOT/build-test/system-firebird.before"
scripts/system-firebird-check.sh snapshot "$SNAPSHOT"
trap '"$ROOT/scripts/firebird-server.sh" stop' EXIT
trap 'exit 130' INT TERM
eval "$(scripts/firebird-server.sh start)"
export BRELIX_FB_REQUIRED=1

rc=0
run_tests() { (cd "$1" && ctest --output-on-failure --timeout 600 -j"$(nproc)" -LE known-fault); }
timed "sanitizer tests" run_tests build-test || { rc=$?; echo "tests failed in the sanitizer build (build-test)" >&2; }
timed "Release tests" run_tests build-rel || { rc=$?; echo "tests failed in the Release build (build-rel)" >&2; }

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

#!/bin/sh
# Runs the whole test suite: installs what is needed, builds every test (and
# the benchmarks, so they keep compiling) with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-test/, runs the libFuzzer targets
# for a short while (scripts/fuzz.sh 30), starts the suite's own
# Firebird server (scripts/firebird-server.sh: a private instance on a port
# of its own), runs the tests through CTest in parallel, stops that server
# (also when something fails) and reports.
#
# Guarantees:
# - A Firebird service the machine already runs is left as it was:
#   scripts/system-firebird-check.sh records it before and checks it after
#   the run, which fails when its process or logins changed.
# - BRELIX_FB_REQUIRED=1: a database or driver-manager test whose server,
#   database or outside program is missing fails instead of skipping.
# - Known faults (CTest label known-fault, tests named KnownFault_*) are left
#   out of the run; the README's "Known faults" section must list exactly
#   them (the run fails otherwise), and their count is printed at the end,
#   with every gtest test that skipped.
set -eu
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
scripts/install-deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRELIX_SANITIZE=ON -DBRELIX_TESTS=ON -DBRELIX_BENCH=ON
cmake --build build-test
scripts/fuzz.sh 30

SNAPSHOT="$ROOT/build-test/system-firebird.before"
scripts/system-firebird-check.sh snapshot "$SNAPSHOT"
trap '"$ROOT/scripts/firebird-server.sh" stop' EXIT
trap 'exit 130' INT TERM
eval "$(scripts/firebird-server.sh start)"
export BRELIX_FB_REQUIRED=1

rc=0
(cd build-test && ctest --output-on-failure --timeout 600 -j"$(nproc)" -LE known-fault) || rc=$?

scripts/firebird-server.sh stop
trap - EXIT
scripts/system-firebird-check.sh verify "$SNAPSHOT" || rc=1

# The gtest tests that skipped inside the suites' processes.
skipped="$(sed -n 's/^\[  SKIPPED \] \([^ ]*\.[^ ]*\)$/\1/p' build-test/Testing/Temporary/LastTest.log | sort -u)"
if [ -n "$skipped" ]; then
  echo "Skipped gtest tests: $(echo "$skipped" | wc -l)"
  echo "$skipped" | sed 's/^/  /'
fi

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
exit $rc

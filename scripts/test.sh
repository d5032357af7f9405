#!/bin/sh
# Runs the whole test suite: installs what is needed, builds every test (and
# the benchmarks, so they keep compiling) with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-test/, starts a
# Firebird server on 127.0.0.1:3050 for the database tests, runs the tests
# through CTest, and stops the server again (also when something fails).
# BRELIX_FB_REQUIRED makes a test that cannot reach the server fail instead
# of skipping.
set -eu
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
scripts/install-deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRELIX_SANITIZE=ON -DBRELIX_TESTS=ON -DBRELIX_BENCH=ON
cmake --build build-test
scripts/fuzz.sh 30
trap '"$ROOT/scripts/firebird-server.sh" stop' EXIT
trap 'exit 130' INT TERM
scripts/firebird-server.sh start
export BRELIX_FB_REQUIRED=1
cd build-test
ctest --output-on-failure --timeout 600 -j"$(nproc)"

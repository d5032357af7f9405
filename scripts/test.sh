#!/bin/sh
# Runs the whole test suite: installs what is needed, builds every test with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-test/, and runs
# them through CTest.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRELIX_SANITIZE=ON -DBRELIX_TESTS=ON
cmake --build build-test
cd build-test
ctest --output-on-failure --timeout 600 -j"$(nproc)"

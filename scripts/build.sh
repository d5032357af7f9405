#!/bin/sh
# Configures and builds the driver library and its setup program into build/,
# as a Release build: the build the test command's build-rel/ checks and
# the hot-code layout (driver/hot-functions.txt) is made and checked for.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRELIX_TESTS=OFF
cmake --build build

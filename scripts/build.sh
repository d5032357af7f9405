#!/bin/sh
# Configures and builds the driver library (release build) into build/.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELIX_TESTS=OFF
cmake --build build

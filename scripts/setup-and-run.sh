#!/bin/sh
# The newcomer's first command: installs what is needed and builds the driver
# library.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ls -l build/libbrelixodbcfirebird.3.6.1.x64.so

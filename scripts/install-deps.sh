#!/bin/sh
# Installs the Debian 12 packages the project needs to build, test and run
# (ccache: the compiler launcher of scripts/test.sh's builds; lld: the
# linker that lays out the optimised driver's hot code; clang and its
# run-time libraries: the ThreadSanitizer build and the fuzz targets; iproute2 and
# util-linux: ss and setpriv for the test server scripts;
# openssh-client, putty-tools, gnutls-bin and openssl: the real peers the
# key, certificate and TLS tests talk to; lighttpd (with its TLS module),
# php-cgi and tinyproxy:
# the web server, script host and proxy of the HTTP client's tests;
# php-cli with php-odbc: the PHP applications of the driver's tests;
# locales: the C library's locale sources, from which a test compiles the
# German locale it runs number text under).
set -eu
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential cmake ninja-build pkg-config ccache lld clang libclang-rt-14-dev \
  libgtest-dev libgmock-dev \
  unixodbc unixodbc-dev odbcinst \
  firebird-dev libfbclient2 firebird3.0-server firebird3.0-utils \
  python3 python3-pyodbc python3-cryptography valgrind locales \
  microsocks tinyproxy-bin lighttpd lighttpd-mod-openssl php-cgi php-cli php-odbc \
  openssl openssh-client putty-tools gnutls-bin coreutils iproute2 util-linux

#!/bin/sh
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each one
# for N seconds (first argument, default 30) on a copy of its committed seed
# corpus (fuzz/corpus/<target>). A crash, leak, time-out or sanitizer report
# makes the script fail; the reproducer stays in build-fuzz/findings/.
set -eu
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-30}"
# clang and its libFuzzer runtime (Debian 12: clang, libclang-rt-14-dev).
if ! command -v clang++ >/dev/null 2>&1 || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a \
  >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends clang libclang-rt-14-dev
fi
LAUNCHER=""
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DBRELIX_FUZZ=ON -DBRELIX_TESTS=OFF -DBRELIX_BENCH=OFF $LAUNCHER >/dev/null
for target in asn1_fuzz net_socks_client net_http_proxy_reply net_socks_server net_web_readline ed25519_verify_fuzz ec_point_signature_fuzz key_ssh_blob cert_extensions_fuzz x509_certificate x509_crl; do
  cmake --build build-fuzz --target "$target" -j "${BRELIX_FUZZ_JOBS:-4}"
  work="build-fuzz/corpus/$target"
  findings="build-fuzz/findings/$target"
  mkdir -p "$work" "$findings"
  for seed in fuzz/corpus/"$target"/*; do
    case "$seed" in *.md) ;; *) cp -n "$seed" "$work"/ ;; esac
  done
  echo "fuzzing $target for $SECONDS_EACH s"
  "build-fuzz/fuzz/$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$work"
done

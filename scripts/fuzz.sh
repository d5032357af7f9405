#!/bin/sh
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each one
# for N seconds (first argument, default 30) on a copy of its committed seed
# corpus (fuzz/corpus/<target>), several targets at a time; each target's
# output goes to build-fuzz/<target>.log. A crash, leak, time-out or
# sanitizer report makes the script fail and prints the end of that log;
# the reproducer stays in build-fuzz/findings/.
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
TARGETS="asn1_fuzz net_socks_client net_http_proxy_reply net_socks_server net_web_readline http_text http_response ed25519_verify_fuzz
  ec_point_signature_fuzz key_ssh_blob cert_extensions_fuzz x509_certificate x509_crl x509_pkcs12 key_der key_pkcs8
  key_openssh key_putty key_ietf key_cryptoapi key_pem key_store_record key_import tls_handshake_message tls_record_input tls_hello_extensions x509_cms x509_cms_enveloped ssh2_packet ssh_user_record
  tls_handshake_layer tls_certificate_message tls_session_ticket tls13_messages tls_client_handshake tls_server_handshake"
# shellcheck disable=SC2086
set -- $TARGETS
for target; do set -- "$@" --target "$target"; shift; done
# shellcheck disable=SC2086
cmake --build build-fuzz "$@" ${BRELIX_FUZZ_JOBS:+-j "$BRELIX_FUZZ_JOBS"}

# Each target runs alone in its own process; BRELIX_FUZZ_PARALLEL of them at
# a time (default: one per core, at least 6: a run is bounded by time, not
# work, so more at a time shortens the whole, and one per core starves
# none), each on its own copy of the seeds. One input's work is bounded by
# the targets (tight key-derivation limits, the sizes of the keys they verify with, the finite-field groups
# they offer) and the library (DSA and RSA lengths, big-number kernels
# built without instrumentation), at about a second at most here on an
# idle machine; an input still running after -timeout seconds counts as a
# hang, far above that bound, so a machine whose other cores are busy does
# not fail the stage.
run_one() {
  target="$1"
  work="build-fuzz/corpus/$target"
  findings="build-fuzz/findings/$target"
  mkdir -p "$work" "$findings"
  for seed in fuzz/corpus/"$target"/*; do
    case "$seed" in *.md) ;; *) cp -n "$seed" "$work"/ ;; esac
  done
  "build-fuzz/fuzz/$target" -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=2048 -max_len=8192 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$work" >"build-fuzz/$target.log" 2>&1
}
CORES="$(nproc 2>/dev/null || echo 6)"
[ "$CORES" -ge 6 ] || CORES=6
PARALLEL="${BRELIX_FUZZ_PARALLEL:-$CORES}"
failed=""
running=0
pids=""
for target in $TARGETS; do
  echo "fuzzing $target for $SECONDS_EACH s"
  run_one "$target" &
  pids="$pids $!:$target"
  running=$((running + 1))
  if [ "$running" -ge "$PARALLEL" ]; then
    for entry in $pids; do
      wait "${entry%%:*}" || failed="$failed ${entry#*:}"
    done
    pids=""
    running=0
  fi
done
for entry in $pids; do
  wait "${entry%%:*}" || failed="$failed ${entry#*:}"
done
for target in $TARGETS; do
  sed -n 's/^stat::number_of_executed_units: */'"$target"': executions /p' "build-fuzz/$target.log"
done
if [ -n "$failed" ]; then
  for target in $failed; do
    echo "fuzz target $target failed:" >&2
    tail -n 60 "build-fuzz/$target.log" >&2
  done
  exit 1
fi

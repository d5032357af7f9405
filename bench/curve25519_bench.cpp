// Speed of QsCurve25519 beside `openssl speed ed25519 ecdhx25519` taken in
// the same run: X25519 shared secrets (one scalar multiplication of a peer's
// point, what openssl's "ecdh (X25519)" op counts), Ed25519 signatures and
// verifications of a 20-octet message (openssl's sign and verify figures).
// The measurements are interleaved round by round and the figures printed
// are medians, with the ratio ours / openssl (the goal is 0.5 or more).
// The first call, which builds the base-point tables, is timed on its own.
// Usage: curve25519_bench [seconds per measurement, default 1] [rounds, default 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "keys/KeysModules.h"
#include "keys/curves/QsCurve25519.h"

#include "BenchModules.h"
#include "BenchSupport.h"

using BenchSupport::Median;
using BenchSupport::PerSecond;

namespace {

struct TOpensslFigures {
  double X25519 = 0, Sign = 0, Verify = 0;
};

// op/s of `openssl speed ed25519 ecdhx25519`; zeros when it cannot be run.
TOpensslFigures OpensslSpeed(double seconds) {
  TOpensslFigures f;
  const int whole = std::max(1, static_cast<int>(seconds + 0.5));
  for (const std::string& line : BenchSupport::OpensslSpeed(whole, "ed25519 ecdhx25519")) {
    double t1, a;
    if (std::sscanf(line.c_str(), " 253 bits ecdh (X25519) %lfs %lf", &t1, &a) == 2) f.X25519 = a;
    BenchSupport::SignVerifyRow(line, " 253 bits EdDSA (Ed25519)", f.Sign, f.Verify);
  }
  return f;
}

TBytes Pattern(std::size_t n, unsigned seed) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<Byte>(i * 37 + seed * 11 + 5);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  const BenchSupport::TRunArgs args = BenchSupport::RunArgs(argc, argv);
  const double seconds = args.SecondsEach;
  const int rounds = args.Rounds;
  BenchSupport::StartModuleLayers({BaseModules(), CryptoModules(), KeysModules()});

  TBytes u9(32, 0);
  u9[0] = 9;
  const TBytes xPrivate = Pattern(32, 1), peer = QsCurve25519::X25519ScalarMult(Pattern(32, 2), u9);
  const TBytes seed = Pattern(32, 3), message = Pattern(20, 4);
  const auto firstStart = std::chrono::steady_clock::now();
  const TBytes publicKey = QsCurve25519::Ed25519PublicKeyFromSeed(seed);
  const double firstUse = std::chrono::duration<double>(std::chrono::steady_clock::now() - firstStart).count();
  const TBytes signature = QsCurve25519::Ed25519Sign(message, seed, publicKey);
  if (!QsCurve25519::Ed25519Verify(message, signature, publicKey)) {
    std::fprintf(stderr, "self-check failed\n");
    return 1;
  }
  unsigned sink = 0;
  std::vector<double> x, s, v, ox, os, ov;
  for (int r = 0; r < rounds; ++r) {
    x.push_back(PerSecond(seconds, [&] { sink += QsCurve25519::X25519ScalarMult(xPrivate, peer)[0]; }));
    s.push_back(PerSecond(seconds, [&] { sink += QsCurve25519::Ed25519Sign(message, seed, publicKey)[0]; }));
    v.push_back(PerSecond(seconds, [&] { sink += QsCurve25519::Ed25519Verify(message, signature, publicKey); }));
    const TOpensslFigures o = OpensslSpeed(seconds);
    ox.push_back(o.X25519);
    os.push_back(o.Sign);
    ov.push_back(o.Verify);
  }
  const double mx = Median(x), ms = Median(s), mv = Median(v);
  const double mox = Median(ox), mos = Median(os), mov = Median(ov);
  auto ratio = [](double ours, double theirs) { return theirs > 0 ? ours / theirs : 0.0; };
  std::printf("first use (tables built, one public key): %.1f us\n", firstUse * 1e6);
  std::printf("medians of %d rounds       ours /s      openssl /s   ratio\n", rounds);
  std::printf("X25519 shared secret:   %10.1f   %10.1f   %6.3f\n", mx, mox, ratio(mx, mox));
  std::printf("Ed25519 sign:           %10.1f   %10.1f   %6.3f\n", ms, mos, ratio(ms, mos));
  std::printf("Ed25519 verify:         %10.1f   %10.1f   %6.3f\n", mv, mov, ratio(mv, mov));
  if (mox <= 0) std::printf("openssl speed: not available\n");
  StopModules();
  return sink == 12345 ? 2 : 0;
}

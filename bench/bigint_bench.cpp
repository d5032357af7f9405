// Modular exponentiation speed of TBigInteger at RSA-2048 private-key size,
// printed beside `openssl speed rsa2048` sign/s taken in the same run (when
// openssl is on the PATH).
//
// Measured: a 2048-bit odd modulus with a full 2048-bit exponent (an RSA
// private operation without the Chinese remainder theorem), and two 1024-bit
// exponentiations (the same operation with CRT, which is what OpenSSL's sign
// figure counts) one after the other and interleaved (ModPowPair, what the
// RSA private operation runs), each on our fastest path and on the portable code
// (QsCpuFeatures::Restrict(0)) beside OpenSSL as it runs here and with its
// CPU paths off (OPENSSL_ia32cap=0:0). Figures are medians of several rounds
// with the measurements interleaved, per second of CPU time on both sides
// (what openssl speed divides by); the ratios are medians of the rounds'
// own ratios (ours / OpenSSL measured next to it).
// Usage: bigint_bench [seconds per measurement, default 1] [rounds, default 3]
//                     [--cpu avx2]
// --cpu avx2 measures the fastest path as on a processor without AVX-512
// (the MULX/ADX products instead of the IFMA kernel), beside OpenSSL held
// to the same extensions (BenchSupport::TakeCpuAvx2).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "crypto/QsCpuFeatures.h"
#include "crypto/QsBigInteger.h"
#include "crypto/QsRNG.h"

#include "BenchModules.h"
#include "BenchSupport.h"
#include "CpuClassSupport.h"

using BenchSupport::Median;
using BenchSupport::PerCpuSecond;

namespace {

std::unique_ptr<TBigInteger> RandomOdd(int bits, IQsRandom* rng) {
  auto x = TBigInteger::Create();
  x->GenRandomBits(bits, rng);
  x->SetBit(0);
  return x;
}

// sign/s of `openssl speed rsa2048` (capMask into OPENSSL_ia32cap when
// given); 0 when it cannot be run.
double OpensslRsa2048Sign(const char* capMask) {
  double sign = 0, verify = 0;
  for (const std::string& line : BenchSupport::OpensslSpeed(1, "rsa2048", capMask))
    BenchSupport::SignVerifyRow(line, "rsa %*s bits", sign, verify);
  return sign;
}

}  // namespace

int main(int argc, char** argv) {
  const bool avx2 = BenchSupport::TakeCpuAvx2(argc, argv);
  const unsigned fastest = avx2 ? BenchSupport::Avx2ClassFeatures : QsCpuFeatures::AllFeatures;
  const char* const cap = avx2 ? BenchSupport::OpensslAvx2Cap : nullptr;
  const BenchSupport::TRunArgs args = BenchSupport::RunArgs(argc, argv);
  const double seconds = args.SecondsEach;
  const int rounds = args.Rounds;
  BenchSupport::StartModuleLayers({BaseModules(), CryptoModules()});
  RefPtr<IQsRandom> rng(new TQsRandomLFSR());
  auto m2048 = RandomOdd(2048, rng.Get()), e2048 = RandomOdd(2048, rng.Get()), b2048 = RandomOdd(2040, rng.Get());
  auto p = RandomOdd(1024, rng.Get()), q = RandomOdd(1024, rng.Get());
  auto dp = RandomOdd(1024, rng.Get()), dq = RandomOdd(1024, rng.Get());
  std::vector<double> full, crt, pair, ossl, fullPortable, crtPortable, pairPortable, osslCap0, ratio, ratioPair,
      ratioPortable;
  std::unique_ptr<TBigInteger> r1, r2;
  auto modPowPair = [&] { TBigInteger::ModPowPair(*b2048, *dp, *p, *b2048, *dq, *q, r1, r2); };
  for (int r = 0; r < rounds; ++r) {
    QsCpuFeatures::Restrict(fastest);
    full.push_back(PerCpuSecond(seconds, [&] { b2048->ModPow(*e2048, *m2048); }));
    crt.push_back(PerCpuSecond(seconds, [&] {
      b2048->ModPow(*dp, *p);
      b2048->ModPow(*dq, *q);
    }));
    pair.push_back(PerCpuSecond(seconds, modPowPair));
    ossl.push_back(OpensslRsa2048Sign(cap));
    QsCpuFeatures::Restrict(0);
    fullPortable.push_back(PerCpuSecond(seconds, [&] { b2048->ModPow(*e2048, *m2048); }));
    crtPortable.push_back(PerCpuSecond(seconds, [&] {
      b2048->ModPow(*dp, *p);
      b2048->ModPow(*dq, *q);
    }));
    pairPortable.push_back(PerCpuSecond(seconds, modPowPair));
    osslCap0.push_back(OpensslRsa2048Sign("0:0"));
    if (ossl.back() > 0) ratio.push_back(crt.back() / ossl.back());
    if (ossl.back() > 0) ratioPair.push_back(pair.back() / ossl.back());
    if (osslCap0.back() > 0) ratioPortable.push_back(crtPortable.back() / osslCap0.back());
  }
  QsCpuFeatures::Restrict(QsCpuFeatures::AllFeatures);
  const double f = Median(full), c = Median(crt), o = Median(ossl);
  const double fp = Median(fullPortable), cp = Median(crtPortable), oc = Median(osslCap0);
  const double pr = Median(pair), pp = Median(pairPortable);
  if (avx2) std::printf("--cpu avx2: no AVX-512 on our side, OpenSSL with OPENSSL_ia32cap=%s\n", cap);
  std::printf("medians of %d rounds            fastest path   portable code\n", rounds);
  std::printf("2048-bit modexp, 2048-bit exp:  %10.1f /s   %10.1f /s\n", f, fp);
  std::printf("two 1024-bit modexps (CRT):     %10.1f /s   %10.1f /s\n", c, cp);
  std::printf("the two interleaved (ModPowPair): %8.1f /s   %10.1f /s\n", pr, pp);
  if (o > 0) {
    std::printf("openssl speed rsa2048 sign:     %10.1f /s   %10.1f /s (OPENSSL_ia32cap=0:0)\n", o, oc);
    std::printf("ratio CRT / openssl sign:       %10.3f      %10.3f (medians of the rounds' ratios)\n",
                Median(ratio), Median(ratioPortable));
    std::printf("ratio interleaved / openssl sign: %8.3f\n", Median(ratioPair));
  } else {
    std::printf("openssl speed rsa2048: not available\n");
  }
  StopModules();
  return 0;
}

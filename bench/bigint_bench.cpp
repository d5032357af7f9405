// Modular exponentiation speed of TBigInteger at RSA-2048 private-key size,
// printed beside `openssl speed rsa2048` sign/s taken in the same run (when
// openssl is on the PATH).
//
// Measured: a 2048-bit odd modulus with a full 2048-bit exponent (an RSA
// private operation without the Chinese remainder theorem), and two 1024-bit
// exponentiations (the same operation with CRT, which is what OpenSSL's sign
// figure counts). Usage: bigint_bench [seconds per measurement, default 2]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "crypto/QsCpuFeatures.h"
#include "crypto/QsBigInteger.h"
#include "crypto/QsRNG.h"
#include "rtl/RtlModules.h"

namespace {

double PerSecond(double seconds, const std::function<void()>& step) {
  using Clock = std::chrono::steady_clock;
  step();
  std::size_t rounds = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    step();
    ++rounds;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return static_cast<double>(rounds) / elapsed;
}

std::unique_ptr<TBigInteger> RandomOdd(int bits, IQsRandom* rng) {
  auto x = TBigInteger::Create();
  x->GenRandomBits(bits, rng);
  x->SetBit(0);
  return x;
}

// sign/s of `openssl speed -seconds 2 rsa2048`; 0 when it cannot be run.
double OpensslRsa2048Sign() {
  FILE* p = popen("openssl speed -seconds 2 rsa2048 2>/dev/null", "r");
  if (!p) return 0;
  char line[512];
  double sign = 0;
  while (fgets(line, sizeof line, p)) {
    double s1, s2, sps, vps;
    char bits[32];
    if (std::sscanf(line, "rsa %31s bits %lfs %lfs %lf %lf", bits, &s1, &s2, &sps, &vps) == 5) sign = sps;
  }
  pclose(p);
  return sign;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  StartModules(RtlModules());
  StartModules(BaseModules());
  StartModules(CryptoModules());
  if (argc > 2 && std::string(argv[2]) == "--portable") QsCpuFeatures::Restrict(0);
  RefPtr<IQsRandom> rng(new TQsRandomLFSR());
  auto m2048 = RandomOdd(2048, rng.Get()), e2048 = RandomOdd(2048, rng.Get()), b2048 = RandomOdd(2040, rng.Get());
  auto p = RandomOdd(1024, rng.Get()), q = RandomOdd(1024, rng.Get());
  auto dp = RandomOdd(1024, rng.Get()), dq = RandomOdd(1024, rng.Get());
  const double full = PerSecond(seconds, [&] { b2048->ModPow(*e2048, *m2048); });
  const double crt = PerSecond(seconds, [&] {
    b2048->ModPow(*dp, *p);
    b2048->ModPow(*dq, *q);
  });
  const double ossl = OpensslRsa2048Sign();
  std::printf("TBigInteger 2048-bit modexp, 2048-bit exponent:   %10.1f /s\n", full);
  std::printf("TBigInteger two 1024-bit modexps (RSA-2048 CRT):  %10.1f /s\n", crt);
  if (ossl > 0) {
    std::printf("openssl speed rsa2048 sign:                       %10.1f /s\n", ossl);
    std::printf("ratio CRT-equivalent / openssl sign:              %10.3f\n", crt / ossl);
  } else {
    std::printf("openssl speed rsa2048: not available\n");
  }
  StopModules();
  return 0;
}

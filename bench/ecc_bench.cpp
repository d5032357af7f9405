// ECDSA P-256 speed of the EC key classes (sign and verify of a SHA-256
// hash, and one key agreement: k * Q for a secret k), printed beside
// `openssl speed ecdsap256` sign/s and verify/s taken in the same run (when
// openssl is on the PATH). Figures are medians of several rounds with the
// measurements interleaved.
// Usage: ecc_bench [seconds per measurement, default 1] [rounds, default 3]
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
#include "crypto/QsHash.h"
#include "keys/KeysModules.h"
#include "keys/QsVaultEC.h"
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

// sign/s and verify/s of `openssl speed ecdsap256`; 0 when it cannot run.
void OpensslEcdsaP256(double& sign, double& verify) {
  sign = verify = 0;
  FILE* p = popen("openssl speed -seconds 1 ecdsap256 2>/dev/null", "r");
  if (!p) return;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    double bits, s1, s2, sps, vps;
    char name[64];
    if (std::sscanf(line, "%lf bits ecdsa (%63[^)]) %lfs %lfs %lf %lf", &bits, name, &s1, &s2, &sps, &vps) == 6) {
      sign = sps;
      verify = vps;
    }
  }
  pclose(p);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  StartModules(RtlModules());
  StartModules(BaseModules());
  StartModules(CryptoModules());
  StartModules(KeysModules());
  {
    auto curve = TQsCustomECCryptography::CreateNamed(secp256r1);
    TQsECKeyRecord key, peer;
    curve->GenerateKeyPair(key, nullptr);
    curve->GenerateKeyPair(peer, nullptr);
    THash_SHA2_256 sha;
    const TBytes msg(64, 0x5A);
    TBytes hash = sha.ComputeHash(msg);
    const TBytes sig = curve->SignHash(hash, key.PrivateValue.get(), key.PublicPoint.get());
    if (!curve->VerifySign(hash, sig, key.PublicPoint.get())) {
      std::printf("self-check failed\n");
      return 1;
    }
    std::vector<double> sign, verify, agree, osign, overify;
    for (int r = 0; r < rounds; ++r) {
      sign.push_back(PerSecond(seconds, [&] {
        hash[0]++;  // a new message each time (the nonces are deterministic)
        curve->SignHash(hash, key.PrivateValue.get(), key.PublicPoint.get());
      }));
      verify.push_back(PerSecond(seconds, [&] { curve->VerifySign(hash, sig, key.PublicPoint.get()); }));
      agree.push_back(PerSecond(seconds, [&] { curve->MulPoint(peer.PublicPoint.get(), key.PrivateValue.get()); }));
      double s, v;
      OpensslEcdsaP256(s, v);
      osign.push_back(s);
      overify.push_back(v);
    }
    const double s = Median(sign), v = Median(verify), a = Median(agree), os = Median(osign), ov = Median(overify);
    std::printf("medians of %d rounds          ours          openssl       ratio\n", rounds);
    if (os > 0) {
      std::printf("ECDSA P-256 sign:        %10.1f /s  %10.1f /s  %8.4f\n", s, os, s / os);
      std::printf("ECDSA P-256 verify:      %10.1f /s  %10.1f /s  %8.4f\n", v, ov, v / ov);
    } else {
      std::printf("ECDSA P-256 sign:        %10.1f /s  (openssl speed not available)\n", s);
      std::printf("ECDSA P-256 verify:      %10.1f /s\n", v);
    }
    std::printf("P-256 k * Q (agreement): %10.1f /s\n", a);
  }
  StopModules();
  return 0;
}

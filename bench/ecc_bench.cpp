// ECDSA P-256 speed of the EC key classes (sign and verify of a SHA-256
// hash, and one key agreement: k * Q for a secret k), printed beside
// `openssl speed ecdsap256` sign/s and verify/s taken in the same run (when
// openssl is on the PATH). Figures are medians of several rounds with the
// measurements interleaved; rates are per second of CPU time on both sides
// (what openssl speed divides by), so a loaded machine lowers neither.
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
#include "keys/curves/QsVaultEC.h"

#include "BenchModules.h"
#include "BenchSupport.h"

using BenchSupport::Median;
using BenchSupport::PerCpuSecond;

namespace {

// sign/s and verify/s of `openssl speed ecdsap256`; 0 when it cannot run.
void OpensslEcdsaP256(double& sign, double& verify) {
  sign = verify = 0;
  for (const std::string& line : BenchSupport::OpensslSpeed(1, "ecdsap256"))
    BenchSupport::SignVerifyRow(line, "%*lf bits ecdsa (%*[^)])", sign, verify);
}

}  // namespace

int main(int argc, char** argv) {
  const BenchSupport::TRunArgs args = BenchSupport::RunArgs(argc, argv);
  const double seconds = args.SecondsEach;
  const int rounds = args.Rounds;
  BenchSupport::StartModuleLayers({BaseModules(), CryptoModules(), KeysModules()});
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
      sign.push_back(PerCpuSecond(seconds, [&] {
        hash[0]++;  // a new message each time (the nonces are deterministic)
        curve->SignHash(hash, key.PrivateValue.get(), key.PublicPoint.get());
      }));
      verify.push_back(PerCpuSecond(seconds, [&] { curve->VerifySign(hash, sig, key.PublicPoint.get()); }));
      agree.push_back(PerCpuSecond(seconds, [&] { curve->MulPoint(peer.PublicPoint.get(), key.PrivateValue.get()); }));
      double s, v;
      OpensslEcdsaP256(s, v);
      osign.push_back(s);
      overify.push_back(v);
    }
    const double s = Median(sign), v = Median(verify), a = Median(agree), os = Median(osign), ov = Median(overify);
    std::printf("medians of %d rounds, per CPU second (openssl speed's divisor)\n", rounds);
    std::printf("                              ours          openssl       ratio\n");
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

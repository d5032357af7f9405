// ECDSA speed of the EC key classes on curves other than P-256 (P-384 and
// the binary curve sect283r1): sign and verify of a hash, and one key
// agreement (k * Q for a secret k), printed beside `openssl speed
// ecdsap384 ecdsab283` sign/s and verify/s taken in the same run (when
// openssl is on the PATH). Figures are medians of several rounds with the
// measurements interleaved.
// Usage: ecc_curves_bench [seconds per measurement, default 1] [rounds, default 3]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
using BenchSupport::PerSecond;

namespace {

struct TCurveCase {
  TQsECName Curve;
  const char* Label;     // printed
  const char* Openssl;   // the openssl speed algorithm
  const char* RowLabel;  // its row in openssl's table
  int HashLength;
};

const TCurveCase Cases[] = {
    {secp384r1, "P-384", "ecdsap384", "%*lf bits ecdsa (nistp384)", 48},
    {sect283r1, "B-283", "ecdsab283", "%*lf bits ecdsa (nistb283)", 48},
};

void Openssl(const TCurveCase& c, double& sign, double& verify) {
  sign = verify = 0;
  for (const std::string& line : BenchSupport::OpensslSpeed(1, c.Openssl))
    BenchSupport::SignVerifyRow(line, c.RowLabel, sign, verify);
}

}  // namespace

int main(int argc, char** argv) {
  const BenchSupport::TRunArgs args = BenchSupport::RunArgs(argc, argv);
  const double seconds = args.SecondsEach;
  const int rounds = args.Rounds;
  BenchSupport::StartModuleLayers({BaseModules(), CryptoModules(), KeysModules()});
  std::printf("medians of %d rounds               ours          openssl       ratio\n", rounds);
  for (const TCurveCase& c : Cases) {
    auto curve = TQsCustomECCryptography::CreateNamed(c.Curve);
    TQsECKeyRecord key, peer;
    curve->GenerateKeyPair(key, nullptr);
    curve->GenerateKeyPair(peer, nullptr);
    TBytes hash(c.HashLength, 0x5A);
    const TBytes sig = curve->SignHash(hash, key.PrivateValue.get(), key.PublicPoint.get());
    if (!curve->VerifySign(hash, sig, key.PublicPoint.get())) {
      std::printf("self-check failed on %s\n", c.Label);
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
      Openssl(c, s, v);
      osign.push_back(s);
      overify.push_back(v);
    }
    const double s = Median(sign), v = Median(verify), a = Median(agree), os = Median(osign), ov = Median(overify);
    if (os > 0) {
      std::printf("ECDSA %-6s sign:             %10.1f /s  %10.1f /s  %8.4f\n", c.Label, s, os, s / os);
      std::printf("ECDSA %-6s verify:           %10.1f /s  %10.1f /s  %8.4f\n", c.Label, v, ov, v / ov);
    } else {
      std::printf("ECDSA %-6s sign:             %10.1f /s  (openssl speed not available)\n", c.Label, s);
      std::printf("ECDSA %-6s verify:           %10.1f /s\n", c.Label, v);
    }
    std::printf("%-6s k * Q (agreement):        %10.1f /s\n", c.Label, a);
  }
  StopModules();
  return 0;
}

// RSA-2048 signing and verification per second through TQsKey (PKCS#1 v1.5
// with SHA-256: blinding, CRT, the check of the result, padding and the
// self-verification included), printed beside `openssl speed rsa2048`
// sign/s and verify/s taken in the same run, as medians of several rounds
// with the measurements interleaved; rates are per second of CPU time on
// both sides (what openssl speed divides by).
// Usage: key_bench [seconds per measurement, default 1] [rounds, default 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/BaseModules.h"
#include "crypto/CryptoModules.h"
#include "crypto/QsAlgorithmSupport.h"
#include "keys/KeysModules.h"
#include "keys/key/QsVaultKey.h"

#include "BenchModules.h"
#include "BenchSupport.h"

using BenchSupport::Median;
using BenchSupport::PerCpuSecond;

namespace {

// sign/s and verify/s of `openssl speed rsa2048`; zeros when it cannot run.
void OpensslRsa2048(double& sign, double& verify) {
  sign = verify = 0;
  for (const std::string& line : BenchSupport::OpensslSpeed(1, "rsa2048"))
    BenchSupport::SignVerifyRow(line, "rsa %*s bits", sign, verify);
}

}  // namespace

int main(int argc, char** argv) {
  const BenchSupport::TRunArgs args = BenchSupport::RunArgs(argc, argv);
  const double seconds = args.SecondsEach;
  const int rounds = args.Rounds;
  BenchSupport::StartModuleLayers({BaseModules(), CryptoModules(), KeysModules()});

  TQsKey key;
  key.Generate(aaRSA, 2048);
  const TBytes data(64, 0x5A);
  const TBytes hash = CipherFactory::CreateHash(haSHA2_256)->ComputeHash(data);
  const TBytes signature = key.SignHash(hash, haSHA2_256, TQsPaddingMode::pmPKCS1);

  std::vector<double> ourSign, ourVerify, theirSign, theirVerify;
  for (int r = 0; r < rounds; ++r) {
    ourSign.push_back(PerCpuSecond(seconds, [&] { key.SignHash(hash, haSHA2_256, TQsPaddingMode::pmPKCS1); }));
    ourVerify.push_back(PerCpuSecond(seconds, [&] {
      if (!key.VerifyHashSign(hash, signature, haSHA2_256, TQsPaddingMode::pmPKCS1)) std::abort();
    }));
    double s, v;
    OpensslRsa2048(s, v);
    theirSign.push_back(s);
    theirVerify.push_back(v);
  }
  const double os = Median(theirSign), ov = Median(theirVerify);
  const double ms = Median(ourSign), mv = Median(ourVerify);
  std::printf("RSA-2048 PKCS#1 v1.5 SHA-256 (medians of %d rounds)\n", rounds);
  std::printf("%-10s %12s %12s %8s\n", "", "TQsKey/s", "openssl/s", "ratio");
  std::printf("%-10s %12.1f %12.1f %8.3f\n", "sign", ms, os, os > 0 ? ms / os : 0.0);
  std::printf("%-10s %12.1f %12.1f %8.3f\n", "verify", mv, ov, ov > 0 ? mv / ov : 0.0);
  StopModules();
  return 0;
}

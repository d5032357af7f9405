// The start-up of the ASN.1 engine and the OID name table: cheap, and the
// modules work again after a stop and a new start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "keys/KeysModules.h"
#include "keys/QsASN1.h"
#include "x509/QsOIdNames.h"
#include "x509/X509Modules.h"

namespace {

TEST(StartUp, CostIsWellUnderAMillisecond) {
  TModuleEntries entries = KeysModules();
  const TModuleEntries x509 = X509Modules();
  entries.insert(entries.end(), x509.begin(), x509.end());
  double best = 1e9;
  for (int round = 0; round < 20; ++round) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) it->Finalize();
    const auto start = std::chrono::steady_clock::now();
    for (const TModuleEntry& e : entries) e.Initialize();
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (us < best) best = us;
  }
  std::printf("start-up of the ASN.1 and OID modules: %.1f us\n", best);
  RecordProperty("StartUpMicroseconds", static_cast<int>(best));
  EXPECT_LT(best, 1000.0);
  EXPECT_EQ(QsOIdNames::OIdToName("2.5.4.3"), "CN");
  TQsASN1Compiler c;
  EXPECT_TRUE(c.Parse(asn1_CERTIFICATE_DESC));
}

}  // namespace

// The start-up of the ASN.1 engine and the OID name table: the modules work
// again after a stop and a new start. What start-up costs is measured by
// bench/asn1_bench, not here.
#include <gtest/gtest.h>

#include "keys/KeysModules.h"
#include "keys/asn1/QsASN1.h"
#include "x509/QsOIdNames.h"
#include "x509/X509Modules.h"

namespace {

TEST(StartUp, ModulesWorkAfterEveryRestart) {
  TModuleEntries entries = KeysModules();
  const TModuleEntries x509 = X509Modules();
  entries.insert(entries.end(), x509.begin(), x509.end());
  for (int round = 0; round < 20; ++round) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) it->Finalize();
    for (const TModuleEntry& e : entries) e.Initialize();
    EXPECT_EQ(QsOIdNames::OIdToName("2.5.4.3"), "CN");
    TQsASN1Compiler c;
    EXPECT_TRUE(c.Parse(asn1_CERTIFICATE_DESC));
  }
}

}  // namespace

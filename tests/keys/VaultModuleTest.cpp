// The key-store module's start-up values (start-up directory, CRL cache
// folder) and RSA keys made from raw numbers, checked against openssl.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "TestSupport.h"
#include "../keys/ASN1TestUtil.h"
#include "crypto/QsBigInteger.h"
#include "crypto/QsKeyStoreAccess.h"
#include "keys/key/QsVault.h"
#include "keys/key/QsVaultKey.h"
#include "keys/store/QsVaultModule.h"

// This file's own names: test files compile several to one translation unit.
namespace vault_module_test {

using namespace ASN1TestUtil;

namespace {

TEST(VaultModule, CRLCacheFolderLiesUnderTheUsersHome) {
  struct TCase {
    const char* Home;
    const char* Path;
  };
  const TCase cases[] = {
      {"/home/u", "/home/u/CRL"},
      {"/home/u/", "/home/u/CRL"},
      {"/var/lib/svc", "/var/lib/svc/CRL"},
      // No home of one's own: no cache, never a shared folder at the root.
      {nullptr, ""},
      {"", ""},
      {"/", ""},
      {"//", ""},
      {"relative/home", ""},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Home == nullptr ? "(unset)" : k.Home);
    EXPECT_EQ(QsVault::CRLCachePathFor(k.Home), k.Path);
  }
}

TEST(VaultModule, StartUpRecordsDirectoryAndCacheFolder) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(QsVault::StartupDirectory(), cwd);
  EXPECT_EQ(QsVault::CRLCachePath(), QsVault::CRLCachePathFor(std::getenv("HOME")));
  EXPECT_TRUE(QsVault::GlobalRandom());

  // A restart reads HOME again and creates no folder.
  TScratch s;
  const TModuleEntry entry = QsVault::StoreModuleEntry();
  {
    TestSupport::TEnvScope home("HOME", s.Path("home").c_str());
    entry.Finalize();
    EXPECT_EQ(QsVault::CRLCachePath(), "");
    EXPECT_EQ(QsVault::StartupDirectory(), "");
    entry.Initialize();
    EXPECT_EQ(QsVault::CRLCachePath(), s.Path("home") + "/CRL");
    struct stat st;
    EXPECT_NE(stat(s.Path("home").c_str(), &st), 0);
    home.Set(nullptr);
    entry.Finalize();
    entry.Initialize();
    EXPECT_EQ(QsVault::CRLCachePath(), "");
  }
  entry.Finalize();
  entry.Initialize();
  EXPECT_EQ(QsVault::StartupDirectory(), cwd);
}

// A public key from modulus and exponent alone verifies openssl's
// signature and encrypts for openssl's private key.
TEST(VaultModule, PublicRSAKeyFromParameters) {
  TScratch s;
  ASSERT_EQ(s.Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out k.pem && "
                  "printf 'signed text' > data.txt && openssl dgst -sha256 -sign k.pem -out sig.bin data.txt"),
            0);
  std::string modulus = s.Capture("openssl rsa -in k.pem -noout -modulus");
  ASSERT_EQ(modulus.rfind("Modulus=", 0), 0u);
  modulus = modulus.substr(8);
  TQsRSAParameters params;
  params.Modulus = TBigInteger::CreateFromBytes(Hex(modulus));
  params.PublicExponent = TBigInteger::CreateFromInt(65537);
  TQsKey key;
  TQsKeyUtils::SetRSAParameters(key, std::move(params));
  EXPECT_TRUE(key.GetReady());
  EXPECT_EQ(key.GetAlgorithm(), aaRSA);
  EXPECT_FALSE(key.GetIsPrivate());
  const TBytes data = ReadFile(s.Path("data.txt"));
  const TBytes sig = ReadFile(s.Path("sig.bin"));
  EXPECT_TRUE(key.VerifySign(data, sig, haSHA2_256, TQsPaddingMode::pmPKCS1));
  TBytes bad = sig;
  bad[5] ^= 1;
  EXPECT_FALSE(key.VerifySign(data, bad, haSHA2_256, TQsPaddingMode::pmPKCS1));

  const TBytes ct = key.Encrypt(data, TQsPaddingMode::pmPKCS2);
  {
    std::ofstream out(s.Path("ct.bin"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(ct.data()), static_cast<std::streamsize>(ct.size()));
  }
  EXPECT_EQ(s.Capture("openssl pkeyutl -decrypt -inkey k.pem -in ct.bin"), "signed text");
}

}  // namespace

}  // namespace vault_module_test

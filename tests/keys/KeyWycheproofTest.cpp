// Project Wycheproof cases (tests/data/wycheproof): RSA PKCS#1 v1.5
// signatures with SHA-256 on 2048-bit keys, RSASSA-PSS with the parameters
// each file names set on the key, DSA with SHA-224 and SHA-256 on
// (2048, 224) keys, and RSA-OAEP decryption (2048-bit, SHA-1, MGF1-SHA-1,
// labels, ciphertexts of N or more). Every "valid" case passes, every
// "invalid" one is refused; "acceptable" cases may go either way.
#include <gtest/gtest.h>

#include "KeyTestUtil.h"
#include "TestSupport.h"
#include "keys/key/QsVaultKey.h"

// This file's own names: test files compile several to one translation unit.
namespace key_wycheproof_test {

using namespace KeyTestUtil;

namespace {

TBytes Field(const std::string& f) { return f == "-" ? TBytes() : Hex(f); }

// Runs the cases of a converted file; loadKey fills a key from a "key" row,
// verify answers one case from its fields after the result.
template <class Load, class Verify>
void RunCases(const std::string& file, Load loadKey, Verify verify, std::size_t fields = 5) {
  const auto rows = TestSupport::ReadDataTable("wycheproof/" + file);
  ASSERT_GT(rows.size(), 30u);
  std::unique_ptr<TQsKey> key;
  int valid = 0, invalid = 0;
  for (const auto& r : rows) {
    if (r[0] == "key") {
      key = std::make_unique<TQsKey>();
      loadKey(*key, r);
      continue;
    }
    ASSERT_EQ(r.size(), fields);
    ASSERT_TRUE(key);
    SCOPED_TRACE(file + " tcId " + r[1]);
    CheckWycheproofVerdict(
        r[2], [&] { return verify(*key, std::vector<std::string>(r.begin() + 3, r.end())); }, valid, invalid);
  }
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
}

}  // namespace

TEST(KeyWycheproof, RSASignature2048SHA256) {
  RunCases(
      "rsa_signature_2048_sha256_test.txt",
      [](TQsKey& key, const std::vector<std::string>& r) {
        TQsRSANumbers n;
        n.N = Num(r[1]);
        n.E = Num(r[2]);
        key.SetRSAKey(std::move(n));
      },
      [](TQsKey& key, const std::vector<std::string>& f) {
        return key.VerifySign(Field(f[0]), Field(f[1]), haSHA2_256, TQsPaddingMode::pmPKCS1);
      });
}

// RSASSA-PSS with the file's hash, MGF1 hash and salt length set on the
// key, through the mutable parameters and through SetPSSParams: parameters
// set by the caller are enforced even when they equal the defaults (a
// signature with another salt length is refused).
TEST(KeyWycheproof, RSAPSS) {
  const auto hashByName = [](const std::string& name) {
    const std::pair<const char*, TQsHashAlgorithm> names[] = {
        {"SHA-1", haSHA1}, {"SHA-224", haSHA2_224}, {"SHA-256", haSHA2_256}, {"SHA-384", haSHA2_384},
        {"SHA-512", haSHA2_512}};
    for (const auto& n : names)
      if (name == n.first) return n.second;
    ADD_FAILURE() << "hash " << name;
    return haNone;
  };
  for (const char* file : {"rsa_pss_2048_sha1_mgf1_20_test.txt"})
    for (const bool throughSetter : {false, true}) {
      SCOPED_TRACE(throughSetter ? "SetPSSParams" : "GetPSSParams");
      TQsHashAlgorithm hash = haNone;
      RunCases(
          file,
          [&](TQsKey& key, const std::vector<std::string>& r) {
            ASSERT_EQ(r.size(), 6u);
            TQsRSANumbers n;
            n.N = Num(r[1]);
            n.E = Num(r[2]);
            key.SetRSAKey(std::move(n));
            hash = hashByName(r[3]);
            TQsPSSParams params;
            params.HashAlgorithm = hash;
            params.MaskGenHashAlgorithm = hashByName(r[4]);
            params.SaltLength = std::stoi(r[5]);
            if (throughSetter)
              key.SetPSSParams(&params);
            else
              key.GetPSSParams().Assign(&params);
          },
          [&](TQsKey& key, const std::vector<std::string>& f) {
            return key.VerifySign(Field(f[0]), Field(f[1]), hash, TQsPaddingMode::pmPSS);
          });
    }
}

TEST(KeyWycheproof, DSA2048224) {
  const struct {
    const char* File;
    TQsHashAlgorithm Hash;
  } kFiles[] = {{"dsa_2048_224_sha224_test.txt", haSHA2_224}, {"dsa_2048_224_sha256_test.txt", haSHA2_256}};
  for (const auto& file : kFiles) {
    RunCases(
        file.File,
        [](TQsKey& key, const std::vector<std::string>& r) {
          TQsDSANumbers n;
          n.P = Num(r[1]);
          n.Q = Num(r[2]);
          n.G = Num(r[3]);
          n.Y = Num(r[4]);
          key.SetDSAKey(std::move(n));
        },
        [&](TQsKey& key, const std::vector<std::string>& f) {
          // The signature travels as DER; the key takes r || s.
          TBytes rs;
          if (!SigFromDER(Field(f[1]), 32, rs)) return false;
          return key.VerifySign(Field(f[0]), rs, file.Hash, TQsPaddingMode::pmNone);
        });
  }
}

// RSA-OAEP decryption through the key: the message for a valid case, the
// one decryption error for every invalid one (bad padding, a ciphertext
// of N or more, of the wrong length).
TEST(KeyWycheproof, RSAOAEP2048SHA1) {
  RunCases(
      "rsa_oaep_2048_sha1_mgf1sha1_test.txt",
      [](TQsKey& key, const std::vector<std::string>& r) {
        TQsRSANumbers n;
        n.N = Num(r[1]);
        n.E = Num(r[2]);
        n.D = Num(r[3]);
        n.P = Num(r[4]);
        n.Q = Num(r[5]);
        n.DP = Num(r[6]);
        n.DQ = Num(r[7]);
        n.InvQ = Num(r[8]);
        key.SetRSAKey(std::move(n));
      },
      [](TQsKey& key, const std::vector<std::string>& f) {
        key.GetOAEPParams().SetHashAlgorithm(haSHA1);
        key.GetOAEPParams().MaskGenHashAlgorithm = haSHA1;
        key.GetOAEPParams().SetLabel(Field(f[2]));
        try {
          return key.Decrypt(Field(f[1]), TQsPaddingMode::pmOAEP) == Field(f[0]);
        } catch (const EQsError& e) {
          EXPECT_TRUE(e.ErrorCode == seIPCorruptData || e.ErrorCode == seErrorEncryptingData) << e.what();
          return false;
        }
      },
      6);
}

}  // namespace key_wycheproof_test

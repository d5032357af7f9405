// The key object as a storage item: accessors of a new key, copying and
// comparison, owners, storage-list hooks, CRT normalisation, the prime
// sieve, generation, MGF1 and fingerprints (against ssh-keygen).
#include <gtest/gtest.h>

#include "KeyTestUtil.h"
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "base/QsBase64.h"
#include "crypto/QsKeyStoreAccess.h"
#include "keys/key/QsVaultKey.h"

// This file's own names: test files compile several to one translation unit.
namespace key_object_test {

using namespace KeyTestUtil;

namespace {

// One shared 2048-bit RSA key from openssl and a 1024-bit DSA key of ours,
// made once for the suite.
class KeyObject : public ::testing::Test {
 protected:
  // Runs once before the first KeyObject test, so openssl makes the 2048-bit key a single time.
  // Every test of the fixture reads the same RSAKey, so a test that needs to change a key must
  // work on its own copy.
  static void SetUpTestSuite() {
    Scratch = new TScratch;
    RSAKey = new TQsKey;
    OpenSSLKey(*Scratch, "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "rsa", *RSAKey);
  }
  static void TearDownTestSuite() {
    delete RSAKey;
    delete Scratch;
  }
  static TScratch* Scratch;
  static TQsKey* RSAKey;
};
TScratch* KeyObject::Scratch = nullptr;
TQsKey* KeyObject::RSAKey = nullptr;

// AttachOwner takes a plain TObject, so an owner has to be both a TObject and an IQsKeyOwner. This
// one reports whatever kind it was built with and counts its KeyChanged calls, which lets a test
// see exactly when the key notifies.
class TFakeOwner : public TObject, public IQsKeyOwner {
 public:
  explicit TFakeOwner(TQsKeyOwnerKind kind) : Kind(kind) {}
  TQsKeyOwnerKind GetKeyOwnerKind() const override { return Kind; }
  void KeyChanged(TQsKey&) override { ++Changes; }
  TQsKeyOwnerKind Kind;
  int Changes = 0;
};

}  // namespace

TEST_F(KeyObject, NewKeyIsEmptyAndNotReady) {
  TQsKey key;
  EXPECT_EQ(key.GetKeySize(), 0);
  EXPECT_EQ(key.GetBitCount(), 0);
  EXPECT_FALSE(key.GetIsPrivate());
  EXPECT_EQ(key.GetAlgorithm(), aaRSA);
  EXPECT_FALSE(key.GetReady());
  EXPECT_EQ(key.GetPSSParams().SaltLength, 20);
  EXPECT_EQ(key.GetPSSParams().MaskGenHashAlgorithm, haSHA1);
  EXPECT_EQ(key.GetOAEPParams().GetHashAlgorithm(), haSHA1);
  // A key outside any storage cannot be loaded: every operation says so.
  try {
    // A try block is used here because the message is checked as well as the code, while CodeOf
    // gives only the code.
    key.Sign(TBytes{1, 2, 3}, haSHA2_256, TQsPaddingMode::pmPKCS1);
    FAIL();
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seObjNotReady);
    EXPECT_STREQ(e.what(), "TQsKey is not ready");
  }
  EXPECT_EQ(CodeOf([&] { key.RaiseIfBroken(); }), seBrokenKey);
  EXPECT_EQ(CodeOf([&] { key.SetPSSParams(nullptr); }), seInvalidInputArgs);
}

TEST_F(KeyObject, AssignCopiesAndPublicCopyEqualsPrivateKey) {
  TQsKey copy;
  copy.Assign(RSAKey);
  EXPECT_TRUE(copy.IsEqual(RSAKey));
  EXPECT_TRUE(copy.GetIsPrivate());
  EXPECT_EQ(copy.GetBitCount(), 2048);
  EXPECT_EQ(copy.GetKeySize(), 256);

  TQsKey pub;
  // Only E and N are filled in. With no D or primes the key counts as public, which the next
  // checks rely on.
  TQsRSANumbers n;
  n.E = TBigInteger::CreateCopy(*RSAKey->GetRSANumbers().E);
  n.N = TBigInteger::CreateCopy(*RSAKey->GetRSANumbers().N);
  pub.SetRSAKey(std::move(n));
  EXPECT_FALSE(pub.GetIsPrivate());
  // When one side has no private part, only the public numbers decide, and the result is the same
  // in both directions.
  EXPECT_TRUE(pub.IsEqual(RSAKey));
  EXPECT_TRUE(RSAKey->IsEqual(&pub));

  // Same public part, another (equally valid) private exponent: D + phi(N).
  const TQsRSANumbers& r = RSAKey->GetRSANumbers();
  TQsRSANumbers other;
  other.E = TBigInteger::CreateCopy(*r.E);
  other.N = TBigInteger::CreateCopy(*r.N);
  other.P = TBigInteger::CreateCopy(*r.P);
  other.Q = TBigInteger::CreateCopy(*r.Q);
  // Adding (P-1)(Q-1) to D leaves the exponent unchanged modulo phi(N), so signatures still come
  // out right although the stored number differs.
  other.D = r.D->Add(*r.P->SubtractInt(1)->Multiply(*r.Q->SubtractInt(1)));
  TQsKey twin;
  twin.SetRSAKey(std::move(other));
  // With two private keys the private numbers count too. Equality is therefore not transitive:
  // twin equals pub and pub equals RSAKey, yet twin does not equal RSAKey.
  EXPECT_FALSE(twin.IsEqual(RSAKey));
  EXPECT_TRUE(twin.IsEqual(&pub));
  const TBytes sig = twin.Sign(TBytes{9, 9}, haSHA2_256, TQsPaddingMode::pmPKCS1);
  EXPECT_TRUE(RSAKey->VerifySign(TBytes{9, 9}, sig, haSHA2_256, TQsPaddingMode::pmPKCS1));

  // Clone: same class and data, no list.
  auto clone = RSAKey->Clone();
  EXPECT_TRUE(static_cast<TQsKey*>(clone.get())->IsEqual(RSAKey));
}

TEST_F(KeyObject, RSAKeyNeverEqualsDSAKeyAndOtherClassesAreRefused) {
  TQsKey dsa;
  TQsDSANumbers d;
  // The DSA numbers reuse the RSA modulus and exponent, so a comparison that ignored the algorithm
  // would find matching values. They do not form a working DSA key, which is enough here because
  // nothing is signed with them.
  d.P = TBigInteger::CreateCopy(*RSAKey->GetRSANumbers().N);
  d.Q = TBigInteger::CreateCopy(*RSAKey->GetRSANumbers().E);
  d.G = TBigInteger::CreateFromInt(2);
  d.Y = TBigInteger::CreateFromInt(3);
  dsa.SetDSAKey(std::move(d));
  EXPECT_FALSE(dsa.IsEqual(RSAKey));
  EXPECT_FALSE(RSAKey->IsEqual(&dsa));
  EXPECT_FALSE(RSAKey->IsEqual(nullptr));
  TQsKey target;
  EXPECT_EQ(CodeOf([&] { target.Assign(nullptr); }), seAssignError);
}

TEST_F(KeyObject, InvQOfTheOtherPrimeSwapsThePrimes) {
  const TQsRSANumbers& r = RSAKey->GetRSANumbers();
  TQsRSANumbers n;
  n.E = TBigInteger::CreateCopy(*r.E);
  n.N = TBigInteger::CreateCopy(*r.N);
  n.D = TBigInteger::CreateCopy(*r.D);
  n.P = TBigInteger::CreateCopy(*r.P);
  n.Q = TBigInteger::CreateCopy(*r.Q);
  n.InvQ = r.P->ModInverse(*r.Q);  // P^-1 mod Q: fits Q, not P
  TQsKey key;
  key.SetRSAKey(std::move(n));
  const TQsRSANumbers& k = key.GetRSANumbers();
  // The key keeps the rule InvQ = Q^-1 mod P. The given InvQ fits only with the primes exchanged,
  // so P and Q trade places and InvQ stays as supplied.
  EXPECT_TRUE(k.P->Equals(r.Q.get()));
  EXPECT_TRUE(k.Q->Equals(r.P.get()));
  EXPECT_TRUE(k.InvQ->Equals(k.Q->ModInverse(*k.P).get()));
  // DP was not supplied, so SetRSAKey has to derive it, and it must do so from the P that holds
  // after the swap.
  EXPECT_TRUE(k.DP->Equals(k.D->Modulo(*k.P->SubtractInt(1)).get()));
  const TBytes data{1, 2, 3, 4};
  // PKCS#1 v1.5 signatures have no random part, so two consistent forms of one key must give
  // identical bytes. A DP or InvQ left over from the old order of the primes would show up here.
  EXPECT_EQ(key.Sign(data, haSHA1, TQsPaddingMode::pmPKCS1), RSAKey->Sign(data, haSHA1, TQsPaddingMode::pmPKCS1));

  // An InvQ that fits neither prime is a broken key, and the key stays cleared.
  TQsRSANumbers bad;
  bad.E = TBigInteger::CreateCopy(*r.E);
  bad.N = TBigInteger::CreateCopy(*r.N);
  bad.D = TBigInteger::CreateCopy(*r.D);
  bad.P = TBigInteger::CreateCopy(*r.P);
  bad.Q = TBigInteger::CreateCopy(*r.Q);
  bad.InvQ = TBigInteger::CreateFromInt(12345);
  // The key held valid numbers before this call, so the checks below show that a refused set also
  // drops the old ones.
  EXPECT_EQ(CodeOf([&] { key.SetRSAKey(std::move(bad)); }), seBrokenKey);
  EXPECT_FALSE(key.GetReady());
  EXPECT_EQ(key.GetKeySize(), 0);
}

TEST_F(KeyObject, OwnersAndStorageList) {
  TRecordingList list, other;
  TQsKey key;
  key.Assign(RSAKey);
  TObject stranger;
  key.AttachOwner(&stranger);
  // An object that is not a key owner is ignored without an error.
  EXPECT_EQ(key.GetOwnerCount(), 0);
  TFakeOwner user(okUser), cert(okCertificate);
  key.AttachOwner(&user);
  key.SetStorageList(&list);
  EXPECT_EQ(list.Adds, 1);
  key.AttachOwner(&cert);
  EXPECT_EQ(key.GetOwnerCount(), 2);
  // A certificate binds the key to its list.
  EXPECT_EQ(CodeOf([&] { key.SetStorageList(&other); }), seCertStorageCannotBeChanged);
  EXPECT_EQ(key.GetStorageList(), &list);
  // Setting the list the key already has is accepted even with a certificate attached, because
  // nothing changes.
  EXPECT_EQ(CodeOf([&] { key.SetStorageList(&list); }), seSuccess);
  // Saving tells every owner; an unnamed key is not written.
  key.SaveToStorage();
  EXPECT_EQ(list.Saves, 0);
  // A count of one also shows that attaching owners and setting the list sent no notification.
  EXPECT_EQ(user.Changes, 1);
  EXPECT_EQ(cert.Changes, 1);
  key.SetItemName("k1");
  EXPECT_EQ(list.Renames, 1);
  // Regenerating a stored key saves the new key.
  key.DetachOwner(&cert);
  // 640 is 5 * 128, a small size that still meets the rule on multiples of 128 and keeps the test
  // quick.
  key.Generate(aaRSA, 512 + 128);
  // The key has a name by now, so it is written. The total of one shows that the renaming above
  // did not save by itself.
  EXPECT_EQ(list.Saves, 1);
  EXPECT_EQ(user.Changes, 2);
  EXPECT_EQ(key.GetBitCount(), 640);
  // The owners are declared after the key and so are destroyed before it. Detaching them first
  // keeps the key from holding pointers to dead objects.
  key.DetachOwner(&user);
  key.SetStorageList(nullptr);
  EXPECT_EQ(list.Releases, 1);
}

TEST(KeyGeneration, RefusedArgumentsLeaveTheKeyUntouched) {
  // 1000 leaves a remainder of 104 when divided by 128. 0 and -128 are multiples of 128 but are
  // refused with the same code, so the size must also be positive. EC keys have a generation
  // method of their own.
  const struct {
    TQsAsymmetricAlgorithm Algorithm;
    int Bits;
    TQsErrorCode Code;
  } rows[] = {{aaRSA, 1000, seBitCountMultiple},
              {aaRSA, 0, seBitCountMultiple},
              {aaDSA, -128, seBitCountMultiple},
              {aaEC, 256, seUseGenerateECMethod}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Bits);
    TQsKey key;
    key.Generate(aaRSA, 512);
    // The arguments have to be checked before the old numbers are cleared, or the 512-bit key made
    // above would be lost on a refused call.
    EXPECT_EQ(CodeOf([&] { key.Generate(row.Algorithm, row.Bits); }), row.Code);
    EXPECT_TRUE(key.GetReady());
    EXPECT_EQ(key.GetBitCount(), 512);
  }
}

TEST(KeyGeneration, RSA1024) {
  TQsKey key;
  key.Generate(aaRSA, 1024);
  const TQsRSANumbers& r = key.GetRSANumbers();
  EXPECT_EQ(key.GetBitCount(), 1024);
  EXPECT_EQ(key.GetKeySize(), 128);
  EXPECT_TRUE(key.GetIsPrivate());
  EXPECT_EQ(r.E->ToInt64(), 65537);
  auto phi = r.P->SubtractInt(1)->Multiply(*r.Q->SubtractInt(1));
  // This requires D to be the inverse of E modulo (P-1)(Q-1). A D reduced modulo the least common
  // multiple of P-1 and Q-1 would also be a working exponent but could fail this check.
  EXPECT_EQ(r.D->Multiply(*r.E)->Modulo(*phi)->ToInt64(), 1);
  EXPECT_TRUE(r.P->Multiply(*r.Q)->Equals(r.N.get()));
  EXPECT_EQ(r.InvQ->Multiply(*r.Q)->Modulo(*r.P)->ToInt64(), 1);
  // openssl finds the key consistent.
  TScratch s;
  WriteKeyForOpenSSL(s, key, "gen");
  EXPECT_EQ(s.Run("openssl rsa -check -noout -in gen.pem"), 0);
}

TEST(KeyGeneration, DSA1024) {
  TQsKey key;
  key.Generate(aaDSA, 1024);
  const TQsDSANumbers& d = key.GetDSANumbers();
  EXPECT_EQ(key.GetAlgorithm(), aaDSA);
  EXPECT_EQ(key.GetBitCount(), 1024);
  EXPECT_EQ(key.GetKeySize(), 128);
  EXPECT_EQ(d.Q->BitCount(), 160);
  // Q must divide P-1, otherwise there is no subgroup of order Q for G to generate.
  EXPECT_TRUE(d.P->SubtractInt(1)->Modulo(*d.Q)->IsZero());
  EXPECT_TRUE(d.P->IsProbablePrime(40));
  EXPECT_TRUE(d.Q->IsProbablePrime(40));
  // G = 1 would pass the power check below trivially. With G above 1 and Q prime, G^Q mod P = 1
  // means that the order of G is exactly Q.
  EXPECT_GT(d.G->BitCount(), 1);
  EXPECT_TRUE(d.G->LessThan(*d.P));
  EXPECT_EQ(d.G->ModPow(*d.Q, *d.P)->ToInt64(), 1);
  EXPECT_TRUE(d.G->ModPow(*d.X, *d.P)->Equals(d.Y.get()));
  EXPECT_FALSE(d.X->IsZero());
  EXPECT_TRUE(d.X->LessThan(*d.Q));
  TScratch s;
  WriteKeyForOpenSSL(s, key, "gen");
  EXPECT_EQ(s.Run("openssl pkey -check -noout -in gen.pem"), 0);
}

TEST(PrimeSieve, SizesAndNextPrime) {
  TPrimeSieve sieve(16000);
  const std::vector<int> primes = sieve.Primes();
  EXPECT_EQ(primes.size(), 1858u);
  // The constructor argument is not the last number covered: for 16000 the sieve ends at 15937.
  EXPECT_EQ(sieve.LastOdd(), 15937);
  EXPECT_EQ(primes.back(), 15937);
  // NextPrime returns the first prime strictly above its argument, so 13 gives 17, and the
  // argument need not be prime, as 4 gives 5. Past the end of the sieve it returns 0, which
  // callers must treat as "no more".
  const int cases[][2] = {{0, 2}, {1, 2}, {2, 3}, {3, 5}, {4, 5}, {13, 17}, {15936, 15937}, {15937, 0}};
  for (const auto& c : cases) EXPECT_EQ(sieve.NextPrime(c[0]), c[1]) << c[0];
  // Every listed number is prime and none is missing (trial division).
  std::size_t at = 0;
  for (int n = 2; n <= 15937; ++n) {
    bool prime = true;
    for (int d = 2; d * d <= n && prime; ++d) prime = n % d != 0;
    if (prime) {
      // ASSERT rather than EXPECT, because the next line indexes the list and must not run past
      // its end.
      ASSERT_LT(at, primes.size());
      ASSERT_EQ(primes[at++], n);
    }
  }
  EXPECT_EQ(at, primes.size());
  EXPECT_EQ(TPrimeSieve(0).NextPrime(3), 0);
}

TEST(KeyMGF1, CountersAndLength) {
  TBytes seed(20);
  for (int i = 0; i < 20; ++i) seed[i] = static_cast<Byte>(i);
  // SHA-1 of seed || 00000000, || 00000001, || 00000002, cut to 45 octets.
  EXPECT_EQ(ToHex(TQsKey::MGF1(seed, 45, haSHA1)),
            "028553D821DB1E8D1BC66BA574C0E3103105293199F37263A574171D607880917AEFCF642294B08B982711C0FA");
  EXPECT_TRUE(TQsKey::MGF1(seed, 0, haSHA1).empty());
  const TBytes long1 = TQsKey::MGF1(seed, 100, haSHA2_256);
  EXPECT_EQ(long1.size(), 100u);
  // The requested length is not hashed, it only decides where the output is cut. 100 octets take
  // four SHA-256 blocks of 32, the last one cut, and a shorter mask is a prefix of a longer one.
  EXPECT_EQ(TBytes(long1.begin(), long1.begin() + 45), TQsKey::MGF1(seed, 45, haSHA2_256));
}

TEST_F(KeyObject, FingerprintsMatchSshKeygen) {
  for (bool dsa : {false, true}) {
    SCOPED_TRACE(dsa ? "DSA" : "RSA");
    TQsKey own;
    if (dsa)
      own.Generate(aaDSA, 1024);
    TQsKey& key = dsa ? own : *RSAKey;
    const TBytes blob = key.EncodeSSH2PublicKeyBlob();
    const std::string b64 = Base64(blob);
    {
      // The inner block closes the stream, so the line is on disk before ssh-keygen reads the
      // file.
      std::ofstream out(Scratch->Path("key.pub"));
      out << (dsa ? "ssh-dss " : "ssh-rsa ") << b64 << " test\n";
    }
    const std::string md5 = Scratch->Capture("ssh-keygen -l -E md5 -f key.pub");
    // The space after the fingerprint makes the match cover its full length and not just a
    // beginning.
    EXPECT_NE(md5.find("MD5:" + key.GetFingerprintString(haMD5) + " "), std::string::npos) << md5;
    const std::string sha = Scratch->Capture("ssh-keygen -l -E sha256 -f key.pub");
    std::string ours = Base64(key.GetFingerprint(haSHA2_256));
    // ssh-keygen prints the Base64 without padding. 32 octets encode to 43 characters and one '=',
    // which is cut off here.
    ours = ours.substr(0, ours.find('='));
    EXPECT_NE(sha.find("SHA256:" + ours + " "), std::string::npos) << sha << " vs " << ours;
    EXPECT_EQ(key.GetFingerprint(haSHA1).size(), 20u);
  }
}

TEST_F(KeyObject, SSH2PublicKeyBlobsOfSshKeygen) {
  for (const char* type : {"rsa", "dsa"}) {
    SCOPED_TRACE(type);
    const std::string file = std::string("id_") + type;
    // Old files are removed first, since ssh-keygen would otherwise ask before overwriting them.
    // The empty passphrase avoids a second prompt.
    ASSERT_EQ(Scratch->Run("rm -f " + file + "* && ssh-keygen -q -t " + type + " -N '' -f " + file), 0);
    const std::string line = Scratch->Capture("cat " + file + ".pub");
    // Takes the second field of "type base64 comment". In "ssh-rsa AAAA me" the spaces are at 7
    // and 12, so it takes 12 - 7 - 1 = 4 characters from position 8.
    const std::string b64 = line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1);
    const TBytes blob = TBase64::Decode(TBytes(b64.begin(), b64.end()));
    TQsKey key;
    TRecordingList list;
    // List and name are set before the blob, because a key without a name is not written and no
    // save would be counted.
    key.SetStorageList(&list);
    key.SetItemName("k");
    key.SetSSHPublicKeyBlob(blob);
    EXPECT_EQ(list.Saves, 1);
    EXPECT_TRUE(key.GetReady());
    EXPECT_FALSE(key.GetIsPrivate());
    EXPECT_EQ(key.GetAlgorithm(), std::string(type) == "rsa" ? aaRSA : aaDSA);
    EXPECT_EQ(key.GetSSHPublicKeyBlob(), blob);
    const std::string md5 = Scratch->Capture("ssh-keygen -l -E md5 -f " + file + ".pub");
    EXPECT_NE(md5.find("MD5:" + key.GetFingerprintString(haMD5) + " "), std::string::npos) << md5;
    // The list is declared after the key and is destroyed first, so the key has to let go of it
    // here.
    key.SetStorageList(nullptr);
  }
}

TEST_F(KeyObject, MalformedSSH2BlobsAreRefused) {
  const TBytes good = RSAKey->EncodeSSH2PublicKeyBlob();
  // Rebuilds the good blob under another algorithm name. The first 11 octets are a 4-octet length
  // and the 7 letters of "ssh-rsa". Only the last length octet is filled, so names must stay below
  // 256 characters.
  auto withName = [&](const std::string& name) {
    return Cat(Cat(TBytes{0, 0, 0, static_cast<Byte>(name.size())}, TBytes(name.begin(), name.end())),
               TBytes(good.begin() + 11, good.end()));  // after "ssh-rsa"
  };
  TBytes trailing = good;
  trailing.push_back(0);
  TBytes negative = withName("ssh-rsa");
  negative[11 + 4] = 0x80;  // E = 0x80 0x01 0x00 0x01: negative mpint
  negative[11 + 3] = 4;
  // The SHA-2 signature names are accepted as plain RSA keys. One octet too many is a broken key,
  // while one too few, a cut length field, a length far beyond the data and an empty blob all end
  // as seUnexpectedEOP.
  const struct {
    TBytes Blob;
    TQsErrorCode Code;
  } rows[] = {{withName("rsa-sha2-256"), seSuccess},
              {withName("rsa-sha2-512"), seSuccess},
              {withName("ssh-foo"), seInvalidPublicKeyAlgorithm},
              {trailing, seBrokenKey},
              {TBytes(good.begin(), good.end() - 1), seUnexpectedEOP},
              {TBytes{0, 0, 0}, seUnexpectedEOP},
              {TBytes{0xFF, 0xFF, 0xFF, 0xFF, 1}, seUnexpectedEOP},
              {TBytes(), seUnexpectedEOP}};
  for (const auto& row : rows) {
    SCOPED_TRACE(ToHex(TBytes(row.Blob.begin(), row.Blob.begin() + std::min<std::size_t>(row.Blob.size(), 20))));
    TQsKey key;
    // Starting from a complete private key shows that a refused blob leaves the key not ready
    // instead of keeping the old numbers.
    key.Assign(RSAKey);
    EXPECT_EQ(CodeOf([&] { key.SetSSHPublicKeyBlob(row.Blob); }), row.Code);
    EXPECT_EQ(key.GetReady(), row.Code == seSuccess);
    if (row.Code == seSuccess) {
      EXPECT_TRUE(key.IsEqual(RSAKey));
    }
  }
}

TEST_F(KeyObject, AccessClassesReachTheKey) {
  // The crypto layer's access routines work on the key object itself.
  const TQsRSANumbers& r = RSAKey->GetRSANumbers();
  TQsRSAParameters params;
  params.Modulus = TBigInteger::CreateCopy(*r.N);
  params.PublicExponent = TBigInteger::CreateCopy(*r.E);
  params.PrivateExponent = TBigInteger::CreateCopy(*r.D);
  params.Prime1 = TBigInteger::CreateCopy(*r.P);
  params.Prime2 = TBigInteger::CreateCopy(*r.Q);
  // Coefficient follows the same rule as InvQ, Q^-1 mod P, so the primes must be passed in
  // matching order.
  params.Coefficient = TBigInteger::CreateCopy(*r.InvQ);
  TQsKey key;
  TQsKeyUtils::SetRSAParameters(key, std::move(params));
  EXPECT_TRUE(key.IsEqual(RSAKey));
  EXPECT_TRUE(key.GetIsPrivate());
  const TBytes blob = TQsKeyUtils::GetSSHPublicKeyBlob(key);
  EXPECT_EQ(blob, RSAKey->EncodeSSH2PublicKeyBlob());
  TQsKey pub;
  TQsKeyUtils::SetSSHPublicKeyBlob(pub, blob);
  EXPECT_TRUE(pub.IsEqual(RSAKey));
  // The key's own DER (here the RSAPrivateKey), read back through the same
  // routines.
  const TBytes der = TQsKeyUtils::GetSubjectPublicKeyInfo(key);
  EXPECT_EQ(der, key.GetKeyDER());
  TQsKey back;
  TQsKeyUtils::ImportFromBytes(back, der, kefDefault, aaRSA, false);
  EXPECT_TRUE(back.IsEqual(RSAKey));
  // Still private after the round trip, so the DER of a private key carries the private numbers
  // too, despite the name of the routine that returned it.
  EXPECT_TRUE(back.GetIsPrivate());
  // An empty key gives seKeyNotReady here, not the seObjNotReady that Sign raises.
  EXPECT_EQ(CodeOf([&] { TQsKeyUtils::GetSubjectPublicKeyInfo(*std::make_unique<TQsKey>()); }), seKeyNotReady);
}

}  // namespace key_object_test

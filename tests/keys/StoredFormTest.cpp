// The stored form of key-store items: KV records (magics, lines, digests,
// protection), key records, the item cipher checked against openssl, and
// damaged input.
#include <algorithm>
#include <gtest/gtest.h>

#include "StorageTestUtil.h"
#include "base/QsBase64.h"
#include "base/QsConsts.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsHash.h"

// This file's own names: test files compile several to one translation unit.
namespace stored_form_test {

using namespace StorageTestUtil;

namespace {

std::string Text(const TBytes& b) { return std::string(b.begin(), b.end()); }

TBytes Sha1(const TBytes& data) {
  THash_SHA1 hash;
  return hash.ComputeHash(data);
}

// A KV record made by hand: magic, Base64 of body and digest in 64-char lines.
TBytes HandRecord(const std::string& magic, const TBytes& body, const TBytes& digest) {
  TBytes payload = body;
  payload.insert(payload.end(), digest.begin(), digest.end());
  TBytes all = Bytes(magic);
  const TBytes text = TBase64::Encode(payload);
  all.insert(all.end(), text.begin(), text.end());
  TMemoryStream out;
  TQsStorageItem::WriteLines(out, all, 64, false);
  return out.Bytes();
}

struct TStoreFixture : ::testing::Test {
  TStoreFixture() { GiveClasses(Store); }
  TBytes Write(TQsStorageItem& item, TQsSymmetricAlgorithm algorithm, const std::string& password) {
    TMemoryStream out;
    Store.WriteItemData(out, item, algorithm, password);
    return out.Bytes();
  }
  void Read(const TBytes& data, TQsStorageItem& item, TQsSymmetricAlgorithm algorithm,
            const std::string& password) {
    TBytesStream in(data);
    Store.ReadItemData(in, item, algorithm, password);
  }
  TQsMemoryStorage Store;
};

using StoredForm = TStoreFixture;

TEST_F(StoredForm, UserRecordsRoundTripUnderEveryAlgorithm) {
  const TQsSymmetricAlgorithm algorithms[] = {saAES256_ctr, saAES192_ctr, saAES128_ctr, saBlowfish_ctr,
                                              saAES256_cbc, saAES192_cbc, saAES128_cbc, saBlowfish_cbc,
                                              saCast128_cbc, saTripleDES_cbc};
  // The clear password is kept only when the store asks for it.
  Store.SetStoreUserPassword(true);
  // Body lengths around block sizes (a last block shorter than the block).
  for (const std::string& name : {std::string("a"), std::string("user-name-17b"), std::string(40, 'n')}) {
    auto user = User(name, "user password");
    for (TQsSymmetricAlgorithm algorithm : algorithms) {
      for (const std::string& password : {std::string(), std::string("store pw")}) {
        const TBytes file = Write(*user, algorithm, password);
        const std::string text = Text(file);
        EXPECT_EQ(text.substr(0, 4), password.empty() ? "KVP2" : "KVE2");
        ASSERT_EQ(text.back(), '\n');
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
          EXPECT_LE(end - start, 64u);
        EXPECT_EQ(start, text.size());
        TTestUser back;
        Read(file, back, algorithm, password);
        EXPECT_EQ(back.UserName, name);
        EXPECT_EQ(back.Password, "user password");
        EXPECT_TRUE(back.GetReady());
        if (!password.empty()) {
          TTestUser wrong;
          EXPECT_EQ(CodeOf([&] { Read(file, wrong, algorithm, "other"); }), seWrongDataFormat);
          EXPECT_EQ(CodeOf([&] { Read(file, wrong, algorithm, ""); }), seWrongDataFormat);
        }
      }
    }
  }
}

TEST_F(StoredForm, StoreUserPasswordOffLeavesThePasswordOut) {
  auto user = User("bob", "hunter2");
  Store.SetStoreUserPassword(false);
  TTestUser back;
  Read(Write(*user, saAES128_cbc, "pw"), back, saAES128_cbc, "pw");
  EXPECT_EQ(back.UserName, "bob");
  EXPECT_EQ(back.Password, "");
}

// The item cipher: SHA-1 of the password cut or zero-extended to the key
// size, zero vector; the KVE2 body decrypts with openssl using that key.
TEST_F(StoredForm, ItemCipherMatchesOpenSSLWithTheDerivedKey) {
  TScratch scratch;
  const std::string password = "p\xc3\xa4ss";  // UTF-8 bytes as given
  const TBytes digest = Sha1(Bytes(password));
  struct Case {
    TQsSymmetricAlgorithm algorithm;
    const char* openssl;
    std::size_t keySize, ivSize;
  } cases[] = {{saAES256_ctr, "aes-256-ctr", 32, 16}, {saAES128_ctr, "aes-128-ctr", 16, 16},
               {saAES192_ctr, "aes-192-ctr", 24, 16}};
  auto user = User("someone with a long name", "and a password");
  Store.SetStoreUserPassword(true);
  const TBytes body = user->WriteRecord(true);
  for (const Case& c : cases) {
    TBytes key = digest;
    key.resize(c.keySize, 0);
    const TBytes file = Write(*user, c.algorithm, password);
    const TBytes payload = TBase64::DecodeRange(file, 4, static_cast<int>(file.size()) - 4);
    ASSERT_EQ(payload.size(), body.size() + 20);
    const TBytes encrypted(payload.begin(), payload.end() - 20);
    EXPECT_EQ(TBytes(payload.end() - 20, payload.end()), Sha1(body));  // digest of the plain body
    {
      std::ofstream out(scratch.Path("enc.bin"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(encrypted.data()), static_cast<std::streamsize>(encrypted.size()));
    }
    const std::string plain =
        scratch.Capture(std::string("openssl enc -d -") + c.openssl + " -nopad -K " + ASN1TestUtil::ToHex(key) +
                        " -iv " + std::string(c.ivSize * 2, '0') + " -in enc.bin");
    EXPECT_EQ(plain, Text(body)) << c.openssl;
  }
}

TEST_F(StoredForm, VersionOneRecordsAndKeyRecordsAreRead) {
  auto key = PublicKey();
  TBytes body = {1, 0};
  const TBytes blob = key->EncodeSSH2PublicKeyBlob();
  body.insert(body.end(), blob.begin(), blob.end());
  // KVP1: digest of the stored (plain) body.
  TQsKey fromP1;
  Read(HandRecord("KVP1", body, Sha1(body)), fromP1, saTripleDES_cbc, "");
  EXPECT_TRUE(fromP1.IsEqual(key.get()));
  EXPECT_FALSE(fromP1.GetIsPrivate());
  // KVE1: digest of the encrypted body.
  TBytes encrypted = body;
  TQsStorage::CreateItemCipher(saAES128_cbc, "pw")->Encrypt(encrypted.data(), encrypted.data(), encrypted.size());
  TQsKey fromE1;
  Read(HandRecord("KVE1", encrypted, Sha1(encrypted)), fromE1, saAES128_cbc, "pw");
  EXPECT_TRUE(fromE1.IsEqual(key.get()));
  // A key record written by the store (public key) reads back.
  TQsKey again;
  Read(Write(*key, saAES256_ctr, "pw"), again, saAES256_ctr, "pw");
  EXPECT_TRUE(again.IsEqual(key.get()));
  // Version byte other than 1, and a blob that is no key.
  TBytes badVersion = body;
  badVersion[0] = 2;
  TQsKey k;
  EXPECT_EQ(CodeOf([&] { Read(HandRecord("KVP2", badVersion, Sha1(badVersion)), k, saAES128_cbc, ""); }),
            seWrongDataFormat);
  TBytes badBlob = {1, 0, 0, 0, 0, 3, 'x', 'y', 'z', 0, 0};
  EXPECT_NE(CodeOf([&] { Read(HandRecord("KVP2", badBlob, Sha1(badBlob)), k, saAES128_cbc, ""); }), seSuccess);
  EXPECT_FALSE(k.GetReady());
}

TEST_F(StoredForm, DamagedAndShortInputIsRefused) {
  auto user = User("carol", "pw");
  const TBytes good = Write(*user, saAES256_cbc, "store");
  TBytes changed = good;
  changed[10] = changed[10] == 'A' ? 'B' : 'A';
  TBytes cut(good.begin(), good.begin() + 30);
  struct Case {
    const char* what;
    TBytes data;
  } cases[] = {
      {"four bytes", Bytes("KVP2")},
      {"four other bytes", Bytes("abcd")},
      {"changed character", changed},
      {"cut payload", cut},
      {"body of 4 bytes", HandRecord("KVP2", Bytes("abcd"), Sha1(Bytes("abcd")))},
      {"wrong digest", HandRecord("KVP2", Bytes("user record:carol"), TBytes(20, 0))},
      {"no magic", Bytes("plain text that is not a record")},
  };
  for (const Case& c : cases) {
    TTestUser back;
    EXPECT_EQ(CodeOf([&] { Read(c.data, back, saAES256_cbc, "store"); }), seWrongDataFormat) << c.what;
    EXPECT_FALSE(back.GetLoading()) << c.what;
  }
  TQsKey key;
  EXPECT_EQ(CodeOf([&] { Read(Bytes("KVP1"), key, saAES256_cbc, ""); }), seWrongDataFormat);
  // Not ready items are not written.
  TTestUser empty;
  EXPECT_EQ(CodeOf([&] { Write(empty, saAES256_cbc, ""); }), seObjNotReady);
}

TEST_F(StoredForm, TheLoadingGuardMakesANestedReadANoOperation) {
  auto user = User("dave", "pw");
  const TBytes file = Write(*user, saAES128_cbc, "");
  TTestUser back;
  back.SetLoading(true);
  Read(file, back, saAES128_cbc, "");
  EXPECT_FALSE(back.GetReady());
  back.SetLoading(false);
  Read(file, back, saAES128_cbc, "");
  EXPECT_EQ(back.UserName, "dave");
}

// Private keys are written as password-protected PKCS#8 key files and
// public keys as PKCS#1 PEM; both read back (a wrong password fails).
TEST_F(StoredForm, PrivateKeysRoundTripThroughKeyFiles) {
  TQsKey key;
  key.Generate(aaRSA, 512);
  for (TQsSymmetricAlgorithm algorithm : {saAES256_cbc, saTripleDES_cbc}) {
    for (const std::string& password : {std::string("pw"), std::string()}) {
      const TBytes file = Write(key, algorithm, password);
      EXPECT_EQ(Text(file).substr(0, 37), "-----BEGIN ENCRYPTED PRIVATE KEY-----");
      TQsKey back;
      Read(file, back, algorithm, password);
      EXPECT_TRUE(back.IsEqual(&key));
      EXPECT_TRUE(back.GetIsPrivate());
      TQsKey wrong;
      EXPECT_NE(CodeOf([&] { Read(file, wrong, algorithm, password + "x"); }), seSuccess);
      EXPECT_FALSE(wrong.GetReady());
    }
  }
  TQsKey pub;
  pub.ImportSSH2PublicKeyBlob(key.EncodeSSH2PublicKeyBlob());
  const TBytes file = Write(pub, saTripleDES_cbc, "pw");
  EXPECT_EQ(Text(file).substr(0, 30), "-----BEGIN RSA PUBLIC KEY-----");
  TQsKey back;
  Read(file, back, saTripleDES_cbc, "pw");
  EXPECT_TRUE(back.IsEqual(&pub));
  EXPECT_FALSE(back.GetIsPrivate());
}

// A "KVP1" key record whose body is 01 01 and an unprotected IETF private
// key blob loads the private key, and so does the same record read as a key
// file of its own (the importer's last fallback).
TEST_F(StoredForm, KVP1RecordWithIETFPrivateBlobLoads) {
  TQsKey key;
  key.Generate(aaDSA, 1024);
  TBytes body = {1, 1};
  const TBytes blob = key.WriteIETFPrivateKey("");
  body.insert(body.end(), blob.begin(), blob.end());
  const TBytes record = HandRecord("KVP1", body, Sha1(body));
  TQsKey back;
  Read(record, back, saTripleDES_cbc, "");
  EXPECT_TRUE(back.IsEqual(&key));
  EXPECT_TRUE(back.GetIsPrivate());
  TQsKey imported;
  TBytesStream in(record);
  imported.ImportFromStream(in, "");
  EXPECT_TRUE(imported.IsEqual(&key));
  EXPECT_TRUE(imported.GetIsPrivate());
}

}  // namespace

namespace {

// Key records of ssh-keygen's public keys: the stored key is the key
// ssh-keygen made (same blob, same fingerprint).
TEST_F(StoredForm, KeyRecordsOfSshKeygenKeysLoad) {
  TScratch scratch;
  for (const char* type : {"ed25519", "rsa", "ecdsa"}) {
    ASSERT_EQ(scratch.Run(std::string("ssh-keygen -q -N '' -t ") + type + " -f " + type), 0) << type;
    const std::string pub = scratch.Capture(std::string("cat ") + type + ".pub");
    const std::size_t space = pub.find(' ');
    const TBytes blob = TBase64::Decode(Bytes(pub.substr(space + 1, pub.find(' ', space + 1) - space - 1)));
    TBytes body(2 + blob.size());  // 01 00, then the blob
    body[0] = 1;
    std::copy(blob.begin(), blob.end(), body.begin() + 2);
    TQsKey key;
    Read(HandRecord("KVP2", body, Sha1(body)), key, saAES128_cbc, "");
    EXPECT_EQ(key.EncodeSSH2PublicKeyBlob(), blob) << type;
    std::string fingerprint = scratch.Capture(std::string("ssh-keygen -l -E md5 -f ") + type + ".pub");
    EXPECT_NE(fingerprint.find("MD5:" + key.GetFingerprintString(haMD5)), std::string::npos) << type;
  }
}

}  // namespace

}  // namespace stored_form_test

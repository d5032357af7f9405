// The field encryptor: value sizes of the stored format, round trips for
// every cipher, header and field type, recognition of plain values, the
// digest check and its actions, the password stream form, and the stored
// format against openssl/Python (key derivation and the clear digest).
#include <gtest/gtest.h>

#include <cstring>

#include "CryptoTestUtil.h"
#include "crypto/JWEncryption.h"
#include "crypto/QsHash.h"

using namespace CryptoTest;
using namespace JWEncryption;

namespace {

// Returns the message of the Exception that f throws, or an empty string when f returns normally.
// Comparing the result with a non-empty text therefore checks both that f threw and what it said.
// An exception of an unrelated type passes through and fails the test.
std::string What(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message;
  }
  return "";
}

// An in-memory blob for the dtBlob path.
class TTestBlob : public IJWEncryptedBlob {
 public:
  TBytes Data;
  std::int64_t GetSize() override { return static_cast<std::int64_t>(Data.size()); }
  // Copies without a range check and reports count as read, so pos + count must stay within Data.
  std::int64_t Read(std::int64_t pos, std::int64_t count, void* dest) override {
    std::memcpy(dest, Data.data() + pos, static_cast<std::size_t>(count));
    return count;
  }
  std::int64_t Write(std::int64_t pos, std::int64_t count, const void* src) override {
    // A write only ever lengthens Data. Storing a shorter value over a longer one leaves the old
    // tail in place until Truncate cuts it.
    if (Data.size() < static_cast<std::size_t>(pos + count)) Data.resize(static_cast<std::size_t>(pos + count));
    std::memcpy(Data.data() + pos, src, static_cast<std::size_t>(count));
    return count;
  }
  void Truncate(std::int64_t n) override { Data.resize(static_cast<std::size_t>(n)); }
};

// The defaults, Blowfish with tag and digest, are what the size, digest and refusal tests below
// count on, so changing them shifts their expected numbers.
std::unique_ptr<TJWEncryptor> Make(TJWEncryptionAlgorithm a = eaBlowfish, TJWEncDataHeader h = ehTagAndHash,
                                   const std::string& password = "secret") {
  auto e = std::make_unique<TJWEncryptor>();
  e->SetEncryptionAlgorithm(a);
  e->DataHeader = h;
  e->SetPassword(password);
  return e;
}

// Encrypts value as dataType and decrypts it back; returns the data.
TBytes RoundTrip(TJWEncryptor& e, const TBytes& value, std::uint16_t dataType, TJWDecryptedDataType& result) {
  std::uint32_t len = static_cast<std::uint32_t>(value.size());
  // len goes in as the plain length and comes back as the stored length, which DecryptValue needs
  // further down.
  Variant v = e.EncryptValue(value.data(), dataType, len);
  TBytes buf;
  if (dataType == dtString) {
    std::string s = v.AsString();
    buf.assign(s.begin(), s.end());
    buf.push_back(0);
  } else if (dataType == dtWideString) {
    WideString w = v.AsWideString();
    // One extra two-byte unit makes room for the terminator that c_str() supplies.
    buf.resize((w.size() + 1) * 2);
    std::memcpy(buf.data(), w.c_str(), buf.size());
  } else {
    buf = v.AsBytes();
    EXPECT_EQ(buf.size(), len);
    // A wide memo's length is given back in bytes but read in characters.
    if (dataType == dtWideMemo) len /= 2;
  }
  e.DecryptValue(buf.data(), dataType, len, result);
  // Decryption works in place and sets len to the plain length, so the rest of the buffer is
  // leftover stored data and is cut off.
  buf.resize(len);
  return buf;
}

}  // namespace

TEST(JWEncryptionTest, StoredSizes) {
  auto e = Make();
  struct Case {
    // Each size is 32 bytes, 16 of them the tag, plus n + 20 digest bytes raised to the next
    // higher multiple of 8. For n = 11, 31 becomes 32 and the size is 64. For n = 12 the sum is
    // already 32 but still moves up to 40, giving 72.
    std::uint32_t n, size;
  } cases[] = {{0, 56}, {1, 56}, {5, 64}, {11, 64}, {12, 72}, {19, 72}, {20, 80}};
  for (const Case& c : cases) {
    std::uint32_t len = c.n;
    TBytes data(c.n, 7);
    EXPECT_EQ(e->EncryptBytes(data.data(), len).size(), c.size) << c.n;
    EXPECT_EQ(len, c.size);
  }
  std::uint32_t len = 0;
  // Text is stored as two characters per byte, so the 56 bytes of an empty value become 112
  // characters, and len counts characters here.
  Variant text = e->EncryptValue("", dtString, len);
  EXPECT_EQ(text.AsString().size(), 112u);
  EXPECT_EQ(len, 112u);
  auto aes = Make(eaAES256, ehTag);
  len = 100;
  // Without a digest the same rule gives 100 raised to 104, plus 32, which is 136. With ehNone
  // below, nothing is added and 21 bytes stay 21.
  EXPECT_EQ(aes->EncryptBytes(Pattern(100).data(), len).size(), 136u);
  auto none = Make(eaAES128, ehNone);
  len = 21;
  EXPECT_EQ(none->EncryptBytes(Pattern(21).data(), len).size(), 21u);
}

TEST(JWEncryptionTest, RoundTripsEveryCipherHeaderAndType) {
  // The lengths fall below, on and above the 16-byte AES block. They are byte counts for the wide
  // types too, so odd ones such as 15 also pass through those.
  for (auto a : {eaTripleDES, eaBlowfish, eaAES128, eaAES192, eaAES256, eaCast128, eaRC4})
    for (auto h : {ehTagAndHash, ehTag, ehNone})
      for (auto hash : {TJWHashAlgorithm::haSHA1, TJWHashAlgorithm::haMD5, TJWHashAlgorithm::haSHA2_512})
        for (std::uint16_t t : {dtString, dtWideString, dtBytes, dtMemo, dtWideMemo})
          for (std::size_t n : {1u, 15u, 16u, 33u, 200u}) {
            SCOPED_TRACE(testing::Message() << a << " " << h << " " << static_cast<int>(hash) << " " << t << " " << n);
            auto e = Make(a, h);
            e->HashAlgorithm = hash;
            TBytes value = Pattern(n, static_cast<unsigned>(a + n));
            for (Byte& b : value) b = b ? b : 1;  // text values hold no NUL
            // Starts as the opposite of the expected result, so the check below passes only if
            // DecryptValue sets it.
            TJWDecryptedDataType r = ddtNonEncrypted;
            EXPECT_EQ(RoundTrip(*e, value, t, r), value);
            EXPECT_EQ(r, ddtDecrypted);
          }
}

TEST(JWEncryptionTest, FreshIvAndPaddingPerValue) {
  auto e = Make();
  const TBytes v = Bytes("same value");
  std::uint32_t l1 = 10, l2 = 10;
  TBytes c1 = e->EncryptBytes(v.data(), l1), c2 = e->EncryptBytes(v.data(), l2);
  EXPECT_NE(c1, c2);
  // The first 16 bytes are the constant tag, so the difference found above lies behind it.
  EXPECT_EQ(TBytes(c1.begin(), c1.begin() + 16), TBytes(HeaderTag, HeaderTag + 16));
  for (TBytes* c : {&c1, &c2}) {
    std::uint32_t len = static_cast<std::uint32_t>(c->size());
    TJWDecryptedDataType r;
    e->DecryptValue(c->data(), dtBytes, len, r);
    EXPECT_EQ(TBytes(c->begin(), c->begin() + len), v);
  }
}

TEST(JWEncryptionTest, PlainValuesPassThrough) {
  auto e = Make();
  std::uint32_t len = 0;
  std::string tagged = e->EncryptValue("x", dtString, len).AsString();
  std::string wrongTag = tagged;
  wrongTag[0] = wrongTag[0] == '0' ? '1' : '0';
  // Four ways to miss the tag: short text, longer text without it, 31 characters where the 16-byte
  // tag takes 32, and a full-length value whose first digit is changed.
  for (std::string s : {std::string("plain text value"), std::string(40, 'Z'), tagged.substr(0, 31), wrongTag}) {
    std::string buf = s;
    // Text is passed with length 0 and must come back with its real length, so the decryptor has
    // to measure the string itself.
    std::uint32_t l = 0;
    TJWDecryptedDataType r = ddtDecrypted;
    e->DecryptValue(buf.data(), dtString, l, r);
    EXPECT_EQ(r, ddtNonEncrypted);
    EXPECT_EQ(l, s.size());
    EXPECT_EQ(buf, s);
  }
  TBytes bytes = Pattern(20);
  std::uint32_t l = 20;
  TJWDecryptedDataType r;
  e->DecryptValue(bytes.data(), dtBytes, l, r);
  EXPECT_EQ(r, ddtNonEncrypted);
  EXPECT_EQ(bytes, Pattern(20));
}

TEST(JWEncryptionTest, BytesWithAppendedZerosStillDecrypt) {
  auto e = Make(eaAES128);
  std::uint32_t len = 9;
  TBytes c = e->EncryptBytes("123456789", len);
  // The 9-byte value is stored in 64 bytes, so the buffer grows to 75. The length passed on
  // includes the zeros, and the true end of the value must still be found.
  c.resize(c.size() + 11, 0);
  len = static_cast<std::uint32_t>(c.size());
  TJWDecryptedDataType r;
  e->DecryptValue(c.data(), dtBytes, len, r);
  EXPECT_EQ(r, ddtDecrypted);
  EXPECT_EQ(std::string(c.begin(), c.begin() + len), "123456789");
}

TEST(JWEncryptionTest, DigestMismatchActions) {
  auto e = Make();
  std::uint32_t len = 5;
  const TBytes stored = e->EncryptBytes("hello", len);
  TBytes bad = stored;
  // For 5 bytes the stored size is 64, so this flips a bit in byte 61, within the last 20. The
  // encrypted part is unchanged, which is why ihIgnoreError can still return "hello".
  bad[bad.size() - 3] ^= 1;  // inside the clear digest
  auto run = [&](TJWInvalidHashAction action, std::uint32_t& l, TJWDecryptedDataType& r) {
    e->InvalidHashAction = action;
    // DecryptValue overwrites its buffer, so every run works on a new copy of bad.
    TBytes buf = bad;
    l = static_cast<std::uint32_t>(buf.size());
    e->DecryptValue(buf.data(), dtBytes, l, r);
    return std::string(buf.begin(), buf.begin() + l);
  };
  std::uint32_t l;
  TJWDecryptedDataType r;
  EXPECT_THROW(run(ihFail, l, r), EInvalidHash);
  EXPECT_EQ(What([&] { run(ihFail, l, r); }), "Encrypted data is corrupt - Invalid hash");
  run(ihSkipData, l, r);
  EXPECT_EQ(l, 0u);
  EXPECT_EQ(r, ddtError);
  EXPECT_EQ(run(ihIgnoreError, l, r), "hello");
  EXPECT_EQ(r, ddtDecrypted);
}

TEST(JWEncryptionTest, WrongPasswordIsDetected) {
  auto e = Make(eaBlowfish, ehTagAndHash, "right");
  auto other = Make(eaBlowfish, ehTagAndHash, "wrong");
  int detected = 0;
  for (int i = 0; i < 20; ++i) {
    // Reset on each pass, because EncryptBytes replaces it with the stored length, which the
    // decryption below then uses.
    std::uint32_t len = 30;
    TBytes c = e->EncryptBytes(Pattern(30, i).data(), len);
    try {
      TJWDecryptedDataType r;
      other->DecryptValue(c.data(), dtBytes, len, r);
    } catch (const EInvalidHash&) {
      // A wrong key yields garbled data, which may fail the digest comparison or already be
      // rejected as malformed. Either counts as detection, and a value accepted silently leaves
      // the total below 20.
      ++detected;
    } catch (const EInvalidEncData& x) {
      EXPECT_EQ(x.Message, "Encrypted data is corrupt");
      ++detected;
    }
  }
  EXPECT_EQ(detected, 20);
}

TEST(JWEncryptionTest, Refusals) {
  TJWEncryptor fresh;
  std::uint32_t len = 1;
  EXPECT_EQ(What([&] { fresh.EncryptBytes("a", len); }), "Key is invalid. Set Key or Password first");
  auto e = Make();
  EXPECT_EQ(What([&] { e->SetPassword(""); }), "Key is invalid. Set Key or Password first");
  auto f = Make();
  len = 4;
  std::int32_t v = 5;
  EXPECT_EQ(What([&] { f->EncryptValue(&v, 3 + 5, len); }), "Data type can't be encrypted: 8");
  TJWDecryptedDataType r;
  EXPECT_EQ(What([&] { f->DecryptValue(&v, 2, len, r); }), "Data type can't be encrypted: 2");
  // A tagged value cut short.
  TBytes shortValue(HeaderTag, HeaderTag + 16);
  // The tag marks the value as encrypted, but 40 bytes is less than 56, the smallest size with tag
  // and digest, so it is refused instead of passing through as plain.
  shortValue.resize(40, 1);
  len = 40;
  EXPECT_EQ(What([&] { f->DecryptValue(shortValue.data(), dtBytes, len, r); }), "Invalid encrypted data size");
  // A directly set key of an illegal length raises the cipher's error.
  TJWEncryptor k;
  k.SetEncryptionAlgorithm(eaAES128);
  EXPECT_NE(What([&] { k.SetKey(TBytes(5, 1)); }), "");
  // Sixteen bytes is the length AES-128 requires. A key set directly leaves the password empty.
  k.SetKey(TBytes(16, 1));
  EXPECT_EQ(k.GetPassword(), "");
}

TEST(JWEncryptionTest, KeyIsTheUnsaltedDigestOfThePassword) {
  // openssl enc -aes-128-cbc -nopad -iv 0 -K <SHA-1 of "secret" as UTF-16LE,
  // first 16 bytes: 9ade0725577284927526326ef4241f66> of "Sixteen byte msg".
  auto e = Make(eaAES128, ehNone);
  // ehNone stores no more bytes than the plain value, so there is no room for a per-value IV and
  // the output is repeatable. Sixteen bytes make exactly one AES block, comparable with the
  // unpadded openssl result.
  std::uint32_t len = 16;
  EXPECT_EQ(Hex(e->EncryptBytes("Sixteen byte msg", len)), "0c7cfa142c322e6852a82830d6229a6e");
}

TEST(JWEncryptionTest, StoredDigestIsThePlainSha1OfTheValue) {
  // The weakness the format keeps: python hashlib.sha1(b"4111111111111111")
  // = 68bfb396f35af3876fc509665b3dc23a0930aab1 stands in clear at the end.
  auto e = Make();
  std::uint32_t len = 16;
  TBytes c = e->EncryptBytes("4111111111111111", len);
  EXPECT_EQ(Hex(TBytes(c.end() - 20, c.end())), "68bfb396f35af3876fc509665b3dc23a0930aab1");
}

TEST(JWEncryptionTest, PasswordStreamForm) {
  auto e = Make(eaBlowfish, ehTagAndHash, "pw");
  auto props = e->DefinedProperties();
  // Must stop the test on failure, since props[0] is read next.
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0].first, "EncryptedPassword");
  // "pw" as UTF-16LE is 70 00 77 00; every byte inverted.
  EXPECT_EQ(props[0].second, "8FFF88FF");
  TJWEncryptor loaded;
  // Reading the property undoes the inversion: 8F FF 88 FF becomes 70 00 77 00, which is "pw"
  // again.
  loaded.ReadDefinedProperty(props[0].first, props[0].second);
  EXPECT_EQ(loaded.GetPassword(), "pw");
  TJWEncryptor plain;
  plain.ReadDefinedProperty("Password", "pw");
  EXPECT_EQ(plain.GetPassword(), "pw");
  EXPECT_TRUE(TJWEncryptor().DefinedProperties().empty());
  // Three bytes, an odd count, show that the encoding works on single bytes and not on UTF-16
  // pairs. FF is stored as 00 and must survive as well.
  EXPECT_EQ(TJWEncryptor::DecodePassword(TJWEncryptor::EncodePassword({1, 2, 0xFF})), TBytes({1, 2, 0xFF}));
  // Values written under one object decrypt under the loaded one.
  std::uint32_t len = 3;
  // Only the password was carried over to loaded, so this also relies on its untouched cipher and
  // header settings suiting a Blowfish value with tag and digest.
  TBytes c = e->EncryptBytes("abc", len);
  TJWDecryptedDataType r;
  loaded.DecryptValue(c.data(), dtBytes, len, r);
  EXPECT_EQ(std::string(c.begin(), c.begin() + len), "abc");
}

TEST(JWEncryptionTest, BlobValues) {
  for (auto h : {ehTagAndHash, ehNone}) {
    auto e = Make(eaAES256, h);
    std::uint32_t len = 1000;
    TTestBlob blob;
    blob.Data = e->EncryptBytes(Pattern(1000).data(), len);
    TJWDecryptedDataType r;
    // For dtBlob the argument is the blob object, not its bytes. With tag and digest the data must
    // shrink from 1056 to 1000 bytes. With ehNone there is no tag to look for, and the value is
    // still reported as decrypted.
    e->DecryptValue(&blob, dtBlob, len, r);
    EXPECT_EQ(r, ddtDecrypted);
    EXPECT_EQ(len, 1000u);
    EXPECT_EQ(blob.Data, Pattern(1000));
  }
  auto e = Make();
  TTestBlob plain;
  plain.Data = Pattern(50);
  std::uint32_t len = 0;
  TJWDecryptedDataType r;
  e->DecryptValue(&plain, dtBlob, len, r);
  EXPECT_EQ(r, ddtNonEncrypted);
  EXPECT_EQ(plain.Data, Pattern(50));
}

TEST(JWEncryptionTest, UtilsBindTheEncryptor) {
  auto e = Make();
  // The methods are bound to a raw pointer while e keeps ownership, so e must outlive them.
  auto enc = TJWEncryptorUtils::GetEncryptionMethod(e.get());
  auto dec = TJWEncryptorUtils::GetDecryptionMethod(e.get());
  auto bytes = TJWEncryptorUtils::GetBytesEncryptionMethod(e.get());
  std::uint32_t len = 4;
  TBytes c = enc("data", dtBytes, len).AsBytes();
  TJWDecryptedDataType r;
  dec(c.data(), dtBytes, len, r);
  EXPECT_EQ(std::string(c.begin(), c.begin() + len), "data");
  // The earlier calls changed len, so it is set again. Four bytes plus the digest make 24, raised
  // to 32, and 32 more give 64.
  len = 4;
  EXPECT_EQ(bytes("data", len).size(), 64u);
}

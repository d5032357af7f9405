// TJWEncryptor: the data-access library's field encryptor. A record set
// encrypts chosen column values before they are written and decrypts them
// after they are read, through the routines TJWEncryptorUtils hands out.
//
// Stored format (kept exactly, because stored data relies on it): a fixed
// 16-byte tag, an 8-byte IV, then CBC encryption of a 4-byte check value,
// the 4-byte little-endian data length, the data and random padding up to a
// whole number of cipher blocks, and for ehTagAndHash the digest of the data
// appended unencrypted. Text columns hold the bytes as upper-case hex. Values
// without the tag are passed through untouched.
//
// Known weaknesses of this format, which a later format version should
// remedy (they are kept here only so that existing data stays readable):
// - The key is one unsalted pass of SHA-1 || MD5 || SHA-256 || SHA-512 over
//   the password's UTF-16LE bytes: cheap to guess by dictionary, and equal
//   passwords give equal keys everywhere.
// - With ehTagAndHash the digest of the plaintext is stored in clear beside
//   the value: guessable values (and equal values) can be found by hashing
//   candidates, without the key. An HMAC under a derived key would not leak.
// - RC4 is re-keyed with the same key for every value; the 8-byte IV only
//   enters through the CBC chaining XOR, so the RC4 key stream repeats for
//   every value (a two-time pad), and RC4 itself is broken.
// - ehNone restarts the chain from a fixed IV: deterministic encryption that
//   shows equal values and, with RC4, reuses the key stream outright.
// - Nothing authenticates the ciphertext (CBC without a MAC): values can be
//   altered or swapped between rows undetected unless the digest catches it.
// - The "EncryptedPassword" stream property is the password's UTF-16LE bytes
//   with every bit inverted, i.e. the password in clear for any reader.
//
// IVs and padding come from a generator that reads the operating system's
// random source. The encryptor has no lock: one record set at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crypto/QsHashAlgorithm.h"
#include "crypto/QsSymmetricAlgorithm.h"
#include "rtl/Exceptions.h"
#include "rtl/Object.h"
#include "rtl/Variant.h"

BRELIX_DECLARE_EXCEPTION(EInvalidEncData, Exception);
BRELIX_DECLARE_EXCEPTION(EInvalidHash, Exception);

enum TJWEncryptionAlgorithm { eaTripleDES, eaBlowfish, eaAES128, eaAES192, eaAES256, eaCast128, eaRC4 };
// Scoped: the transport library's TQsHashAlgorithm uses the same value names.
enum class TJWHashAlgorithm { haSHA1, haMD5, haSHA2_256, haSHA2_512 };
enum TJWEncDataHeader { ehTagAndHash, ehTag, ehNone };
enum TJWInvalidHashAction { ihFail, ihSkipData, ihIgnoreError };
enum TJWDecryptedDataType { ddtDecrypted, ddtNonEncrypted, ddtError };

// The data-type codes the encryptor accepts.
namespace JWEncryption {
constexpr std::uint16_t dtString = 1;
constexpr std::uint16_t dtWideString = 3;
constexpr std::uint16_t dtBytes = 27;
constexpr std::uint16_t dtBlob = 31;
constexpr std::uint16_t dtMemo = 32;
constexpr std::uint16_t dtWideMemo = 33;
// The 16-byte tag that marks an encrypted value and the 32-bit check value.
extern const Byte HeaderTag[16];
constexpr std::uint32_t CheckValue = 0x4E45574Au;
}  // namespace JWEncryption

// What a blob value offers the decryptor (the record store's blob adapts to
// it): its size, reads and writes at a position, and shortening.
class IJWEncryptedBlob {
 public:
  virtual ~IJWEncryptedBlob() = default;
  virtual std::int64_t GetSize() = 0;
  virtual std::int64_t Read(std::int64_t position, std::int64_t count, void* dest) = 0;
  virtual std::int64_t Write(std::int64_t position, std::int64_t count, const void* source) = 0;
  virtual void Truncate(std::int64_t newSize) = 0;
};

using TBytesEncryptionMethod = std::function<TBytes(const void* data, std::uint32_t& length)>;
using TEncryptionMethod = std::function<Variant(const void* data, std::uint16_t dataType, std::uint32_t& length)>;
using TDecryptionMethod = std::function<void(void* data, std::uint16_t dataType, std::uint32_t& length,
                                             TJWDecryptedDataType& decryptedDataType)>;

class TJWEncryptor : public TObject {
 public:
  TJWEncryptor();
  TJWEncryptor(const TJWEncryptor&) = delete;
  TJWEncryptor& operator=(const TJWEncryptor&) = delete;
  ~TJWEncryptor() override;

  TJWEncDataHeader DataHeader = ehTagAndHash;
  TJWHashAlgorithm HashAlgorithm = TJWHashAlgorithm::haSHA1;
  TJWInvalidHashAction InvalidHashAction = ihFail;

  TJWEncryptionAlgorithm GetEncryptionAlgorithm() const { return EncryptionAlgorithm; }
  // A change frees the cipher; the next use builds the new one.
  void SetEncryptionAlgorithm(TJWEncryptionAlgorithm value);
  const std::string& GetPassword() const { return Password; }
  // Clears a directly set key, derives the key material and prepares the
  // cipher ("Key is invalid. Set Key or Password first" for an empty text).
  void SetPassword(const std::string& value);
  void SetKey(const TBytes& key);
  void SetKeyRange(const TBytes& buffer, int offset, int count);

  // The encrypted bytes of length bytes at data; length := their count.
  TBytes EncryptBytes(const void* data, std::uint32_t& length);
  // The encrypted value in the form of the field's type.
  Variant EncryptValue(const void* data, std::uint16_t dataType, std::uint32_t& length);
  // Decrypts in place (data points to an IJWEncryptedBlob for dtBlob).
  void DecryptValue(void* data, std::uint16_t dataType, std::uint32_t& length,
                    TJWDecryptedDataType& decryptedDataType);

  // Every byte inverted.
  static TBytes EncodePassword(const TBytes& bytes);
  static TBytes DecodePassword(const TBytes& bytes);

  // The component stream form of the password: the properties this object
  // writes (only "EncryptedPassword", as hex, when a password is set) and
  // the reading of "Password" and "EncryptedPassword".
  std::vector<std::pair<std::string, std::string>> DefinedProperties() const;
  void ReadDefinedProperty(const std::string& name, const std::string& value);

 private:
  void CheckCipher();
  void FreeCipher();
  THashAlgorithm& SelectedHash();
  int DigestLength();
  // Decrypts a recognised tagged value held in raw; returns the data length
  // (the data at the start of raw) or 0 with ddtError under ihSkipData.
  std::size_t DecryptTagged(TBytes& raw, bool trimZeros, TJWDecryptedDataType& result);

  TJWEncryptionAlgorithm EncryptionAlgorithm = eaBlowfish;
  std::string Password;
  std::unique_ptr<TSymmetricAlgorithm> Cipher;
  std::unique_ptr<THashAlgorithm> Hashes[4];
  TBytes KeyMaterial;  // 132 bytes from the password
  TBytes DirectKey;
};

class TJWEncryptorUtils {
 public:
  static TBytesEncryptionMethod GetBytesEncryptionMethod(TJWEncryptor* encryptor);
  static TEncryptionMethod GetEncryptionMethod(TJWEncryptor* encryptor);
  static TDecryptionMethod GetDecryptionMethod(TJWEncryptor* encryptor);
};

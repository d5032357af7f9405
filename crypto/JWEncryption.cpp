// The field encryptor: key material, the tagged value format, recognition
// and decryption of stored values, and the stream form of the password.
#include "crypto/JWEncryption.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/JWMemoryUtils.h"
#include "base/QsCLRClasses.h"
#include "crypto/QsCipher.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHash.h"
#include "crypto/QsRNG.h"

using namespace QsCryptoBytes;
using namespace JWEncryption;

namespace JWEncryption {
// Marks a stored value as encrypted: DecryptValue compares the first 16 bytes with it and leaves
// anything else as it is. Changing a byte makes values already stored read as plain data. The
// layout after it is 8 bytes of IV, then from offset 24 the check value, the data length (4 bytes
// each, little-endian), the data, random padding and, with ehTagAndHash, the digest. Neither the
// algorithm nor the hash is recorded, so both ends must be configured alike.
const Byte HeaderTag[16] = {0x6B, 0x1F, 0xC3, 0x58, 0x0E, 0x94, 0x4A, 0xD2,
                            0xA7, 0x31, 0x5E, 0x89, 0xB0, 0x26, 0x7C, 0xE4};
}

namespace {

const char* const SInvalidKey = "Key is invalid. Set Key or Password first";
const char* const SEncryptionNotSupported = "Data type can't be encrypted: %s";
const char* const SInvalidEncDataSize = "Invalid encrypted data size";
const char* const SInvalidEncData = "Encrypted data is corrupt";
const char* const SInvalidHash = "Encrypted data is corrupt - Invalid hash";

[[noreturn]] void RaiseDataType(std::uint16_t dataType) {
  throw Exception(FormatStr(SEncryptionNotSupported, std::to_string(dataType).c_str()));
}

// The three AES settings share one class; CheckCipher tells them apart by the key length it
// passes. A value outside the enumeration falls out of the switch and throws.
std::unique_ptr<TSymmetricAlgorithm> CreateCipherFor(TJWEncryptionAlgorithm a) {
  switch (a) {
    case eaTripleDES: return std::make_unique<TCipher_3DES>();
    case eaBlowfish: return std::make_unique<TCipher_Blowfish>();
    case eaAES128:
    case eaAES192:
    case eaAES256: return std::make_unique<TCipher_Rijndael>();
    case eaCast128: return std::make_unique<TCipher_Cast128>();
    case eaRC4: return std::make_unique<TCipher_RC4>();
  }
  throw Exception(SInvalidKey);
}

}  // namespace

// The order is part of the stored format: SelectedHash indexes this array by HashAlgorithm, and
// SetPassword joins the digests in this order to make the key bytes.
TJWEncryptor::TJWEncryptor() {
  Hashes[0] = std::make_unique<THash_SHA1>();
  Hashes[1] = std::make_unique<THash_MD5>();
  Hashes[2] = std::make_unique<THash_SHA2_256>();
  Hashes[3] = std::make_unique<THash_SHA2_512>();
}

TJWEncryptor::~TJWEncryptor() {
  SecureZero(KeyMaterial.data(), KeyMaterial.size());
  SecureZero(DirectKey.data(), DirectKey.size());
  SecureZero(Password.data(), Password.size());
}

// Without a cipher object, the next CheckCipher has to create and key a new one, so a changed
// algorithm or key takes effect there.
void TJWEncryptor::FreeCipher() { Cipher.reset(); }

void TJWEncryptor::SetEncryptionAlgorithm(TJWEncryptionAlgorithm value) {
  if (value == EncryptionAlgorithm) return;
  EncryptionAlgorithm = value;
  FreeCipher();
}

// Derives KeyMaterial as the digests of the UTF-16 password laid end to end: 20 + 16 + 32 + 64 =
// 132 bytes. A password and a direct key exclude each other, so setting one wipes the other.
// Changing a set password to an empty one leaves no key at all, and the closing CheckCipher
// throws.
void TJWEncryptor::SetPassword(const std::string& value) {
  if (value == Password) return;
  Password = value;
  Wipe(DirectKey);
  Wipe(KeyMaterial);
  if (!Password.empty()) {
    TBytes utf16 = Encoding::Unicode()->GetBytes(Password);
    TWipeGuard wipe{&utf16};
    for (auto& h : Hashes) {
      h->Initialize();
      const TBytes d = h->ComputeHash(utf16);
      KeyMaterial.insert(KeyMaterial.end(), d.begin(), d.end());
    }
  }
  FreeCipher();
  CheckCipher();
}

void TJWEncryptor::SetKey(const TBytes& key) { SetKeyRange(key, 0, static_cast<int>(key.size())); }

void TJWEncryptor::SetKeyRange(const TBytes& buffer, int offset, int count) {
  // Checked before anything is wiped, so a bad range leaves the previous key in force.
  QsCryptoTransformIntf::CheckRange(buffer.size(), offset, count);
  // The old key is overwritten first because assign may reallocate or shorten the vector and leave
  // its bytes behind in memory.
  SecureZero(DirectKey.data(), DirectKey.size());
  DirectKey.assign(buffer.begin() + offset, buffer.begin() + offset + count);
  Wipe(Password);
  Wipe(KeyMaterial);
  FreeCipher();
  CheckCipher();
}

// The mask keeps the index within the four entries of Hashes.
THashAlgorithm& TJWEncryptor::SelectedHash() { return *Hashes[static_cast<int>(HashAlgorithm) & 3]; }

// Zero means that no digest is stored; the size calculations in EncryptBytes and DecryptTagged
// rely on that.
int TJWEncryptor::DigestLength() { return DataHeader == ehTagAndHash ? SelectedHash().GetHashSize() : 0; }

// Makes the cipher ready on demand. Every path that encrypts or decrypts passes through here
// first, and with neither a direct key nor a password it throws.
void TJWEncryptor::CheckCipher() {
  if (!Cipher) {
    Cipher = CreateCipherFor(EncryptionAlgorithm);
    Cipher->SetMode(cmCBC);
  }
  // RC4 is keyed again on each call because its state advances with the data; each value must
  // start at the beginning of the key stream to be decrypted on its own.
  if (Cipher->IsInitialized() && EncryptionAlgorithm != eaRC4) return;
  // A direct key goes to the cipher whole, with no cutting to the algorithm's length as happens
  // below for a password.
  if (!DirectKey.empty()) {
    Cipher->SetKey(DirectKey);
    return;
  }
  if (Password.empty()) throw Exception(SInvalidKey);
  int n;
  // Takes the first n bytes of KeyMaterial. AES-128 uses 16 bytes of the SHA-1 digest; AES-256
  // uses all 20 and the first 12 of the MD5 digest. For the others MaxSize is in bits: 192 gives
  // 24 bytes, and 448 would give 56 but is capped at 32.
  switch (EncryptionAlgorithm) {
    case eaAES128: n = 16; break;
    case eaAES192: n = 24; break;
    case eaAES256: n = 32; break;
    default: n = std::min(Cipher->KeySizes.MaxSize / 8, 32);
  }
  Cipher->SetKey(KeyMaterial.data(), static_cast<std::size_t>(n));
}

// On entry length is the size of the data, on return the size of the result. It is updated only at
// the end, so an exception leaves it unchanged.
TBytes TJWEncryptor::EncryptBytes(const void* data, std::uint32_t& length) {
  CheckCipher();
  const std::size_t n = length;
  // Without a header the result is as long as the input and carries no IV. The chain is reset so
  // that a value can be decrypted whatever was processed before it.
  if (DataHeader == ehNone) {
    TBytes out(static_cast<const Byte*>(data), static_cast<const Byte*>(data) + n);
    Cipher->ResetChain();
    Cipher->Encrypt(out.data(), out.data(), n);
    return out;
  }
  const std::size_t b = static_cast<std::size_t>(Cipher->BlockSize);
  const std::size_t h = static_cast<std::size_t>(DigestLength());
  // Rounds up to whole blocks and leaves 1 to b bytes of padding. With b = 16, n = 10 and h = 20,
  // 38 / 16 + 1 = 3 blocks, so e = 48, the padding is 10 bytes and the whole value takes 72.
  const std::size_t e = b * ((n + h + 8) / b + 1);
  TBytes out(24 + e);
  std::memcpy(out.data(), HeaderTag, 16);
  QsRNG::OSRandomBytes(out.data() + 16, 8);
  Cipher->SetIVRange(out, 16, 8);
  Store32LE(out.data() + 24, CheckValue);
  Store32LE(out.data() + 28, static_cast<std::uint32_t>(n));
  if (n) std::memcpy(out.data() + 32, data, n);
  QsRNG::OSRandomBytes(out.data() + 32 + n, e - n - h - 8);
  // The digest is taken over the plain data and occupies the last h bytes of the body.
  if (h) {
    THashAlgorithm& hash = SelectedHash();
    hash.Initialize();
    const TBytes digest = hash.ComputeHash(data, n);
    std::memcpy(out.data() + 24 + e - h, digest.data(), h);
  }
  // Encrypts in place and stops before the digest, which DecryptTagged reads without decrypting;
  // both must use the same e - h length.
  Cipher->Encrypt(out.data() + 24, out.data() + 24, e - h);
  length = static_cast<std::uint32_t>(out.size());
  return out;
}

Variant TJWEncryptor::EncryptValue(const void* data, std::uint16_t dataType, std::uint32_t& length) {
  // Checked before encrypting. Unlike DecryptValue, this does not accept dtBlob.
  if (dataType != dtString && dataType != dtWideString && dataType != dtBytes && dataType != dtMemo &&
      dataType != dtWideMemo)
    RaiseDataType(dataType);
  // length now holds the binary size; the text cases below replace it with the size of the hex
  // form.
  const TBytes enc = EncryptBytes(data, length);
  const int n = static_cast<int>(enc.size());
  switch (dataType) {
    case dtString: {
      std::string hex(static_cast<std::size_t>(2 * n), '\0');
      JWMemoryUtils::BinToHex(enc.data(), hex.data(), n);
      length = static_cast<std::uint32_t>(2 * n);
      return Variant(hex);
    }
    case dtWideString: {
      WideString hex(static_cast<std::size_t>(2 * n), u'\0');
      JWMemoryUtils::BinToHexW(enc.data(), hex.data(), n);
      length = static_cast<std::uint32_t>(2 * n);
      return Variant(hex);
    }
    case dtMemo: {
      TBytes hex(static_cast<std::size_t>(2 * n));
      JWMemoryUtils::BinToHex(enc.data(), reinterpret_cast<char*>(hex.data()), n);
      length = static_cast<std::uint32_t>(hex.size());
      return Variant::FromBytes(hex);
    }
    // Here length counts bytes, not characters: 72 encrypted bytes become 144 hex digits and 288
    // bytes. Store16LE fixes the byte order whatever the machine's own.
    case dtWideMemo: {
      WideString hex(static_cast<std::size_t>(2 * n), u'\0');
      JWMemoryUtils::BinToHexW(enc.data(), hex.data(), n);
      TBytes bytes(hex.size() * 2);
      for (std::size_t i = 0; i < hex.size(); ++i) Store16LE(bytes.data() + 2 * i, hex[i]);
      length = static_cast<std::uint32_t>(bytes.size());
      return Variant::FromBytes(bytes);
    }
    default:
      length = static_cast<std::uint32_t>(n);
      return Variant::FromBytes(enc);
  }
}

// Decrypts a value whose tag has already been matched, moves the plain data to the front of raw
// and returns its size. The caller must have run CheckCipher.
std::size_t TJWEncryptor::DecryptTagged(TBytes& raw, bool trimZeros, TJWDecryptedDataType& result) {
  const std::size_t b = static_cast<std::size_t>(Cipher->BlockSize);
  const std::size_t h = static_cast<std::size_t>(DigestLength());
  // The least a value can hold is 24 bytes of tag and IV, 8 of check value and length, and the
  // digest: 52 bytes with a 20-byte digest.
  if (raw.size() < h + 32) throw Exception(SInvalidEncDataSize);
  std::size_t len = raw.size() - 24;
  Cipher->SetIVRange(raw, 16, 8);
  // A dtBytes value may come back filled up with zeros to the width of its field. Trailing zeros
  // are dropped, then the length is rounded up to a block, which restores zeros that belonged to
  // the value. With b = 16, a 48-byte body ending in three zeros is cut to 45 and rounded back to
  // 48.
  if (trimZeros) {
    while (len > b && raw[24 + len - 1] == 0) --len;
    len = (len + b - 1) / b * b;
    if (24 + len > raw.size()) throw Exception(SInvalidEncDataSize);
  }
  if (len % b != 0) throw Exception(SInvalidEncDataSize);
  len -= h;
  Cipher->Decrypt(raw.data() + 24, raw.data() + 24, len);
  const std::size_t n = Load32LE(raw.data() + 28);
  // The length comes out of the decrypted bytes, so a wrong key can yield any number; it is
  // checked before it is used to hash or move data.
  if (len - 8 < n) throw EInvalidEncData(SInvalidEncData);
  result = ddtDecrypted;
  bool hashOk = true;
  if (h) {
    THashAlgorithm& hash = SelectedHash();
    hash.Initialize();
    const TBytes digest = hash.ComputeHash(raw.data() + 32, n);
    hashOk = ConstantTimeEqual(digest.data(), raw.data() + 24 + len, h);
  }
  // Done before the digest result is acted on, because ihIgnoreError still returns this data.
  std::memmove(raw.data(), raw.data() + 32, n);
  if (hashOk) return n;
  switch (InvalidHashAction) {
    case ihFail: throw EInvalidHash(SInvalidHash);
    case ihSkipData:
      result = ddtError;
      return 0;
    case ihIgnoreError: break;
  }
  return n;
}

// Decrypts in place: the plain data is never longer than the stored form, so the caller's buffer
// is large enough. No terminator is written after text, and length gives the new size in bytes.
void TJWEncryptor::DecryptValue(void* data, std::uint16_t dataType, std::uint32_t& length,
                                TJWDecryptedDataType& decryptedDataType) {
  CheckCipher();
  const bool narrowText = dataType == dtString || dataType == dtMemo;
  const bool wideText = dataType == dtWideString || dataType == dtWideMemo;
  if (!narrowText && !wideText && dataType != dtBytes && dataType != dtBlob) RaiseDataType(dataType);
  // For the two string types the incoming length is ignored and measured from the terminator.
  if (dataType == dtString) length = static_cast<std::uint32_t>(std::strlen(static_cast<const char*>(data)));
  if (dataType == dtWideString) length = static_cast<std::uint32_t>(JWMemoryUtils::StrLenW(static_cast<const WideChar*>(data)));
  IJWEncryptedBlob* blob = dataType == dtBlob ? static_cast<IJWEncryptedBlob*>(data) : nullptr;
  if (blob) length = static_cast<std::uint32_t>(blob->GetSize());

  // The stored bytes: text decoded from hex, binary taken as it is.
  auto decodeText = [&](int chars, TBytes& out) {
    out.assign(static_cast<std::size_t>(chars / 2), 0);
    const int got = narrowText ? JWMemoryUtils::HexToBin(static_cast<const char*>(data), out.data(), chars / 2)
                               : JWMemoryUtils::HexToBinW(static_cast<const WideChar*>(data), out.data(), chars / 2);
    // The decoder's returned count sets the size, so text that is not all hex digits yields a
    // shorter result.
    out.resize(static_cast<std::size_t>(got));
  };
  auto readAll = [&](TBytes& out) {
    if (blob) {
      out.assign(static_cast<std::size_t>(length), 0);
      blob->Read(0, length, out.data());
    } else {
      out.assign(static_cast<const Byte*>(data), static_cast<const Byte*>(data) + length);
    }
  };
  auto writeBack = [&](const TBytes& bytes, std::size_t n) {
    // A blob must also be truncated, or the tail of the longer stored form would remain after the
    // plain data.
    if (blob) {
      blob->Write(0, static_cast<std::int64_t>(n), bytes.data());
      blob->Truncate(static_cast<std::int64_t>(n));
    } else if (n) {
      std::memcpy(data, bytes.data(), n);
    }
  };

  TBytes raw;
  TWipeGuard wipe{&raw};
  // With no tag there is nothing to recognise a value by, so whatever is passed in is treated as
  // encrypted.
  if (DataHeader == ehNone) {
    decryptedDataType = ddtDecrypted;
    if (narrowText || wideText)
      decodeText(static_cast<int>(length), raw);
    else
      readAll(raw);
    Cipher->ResetChain();
    Cipher->Decrypt(raw.data(), raw.data(), raw.size());
    writeBack(raw, raw.size());
    length = static_cast<std::uint32_t>(raw.size());
    return;
  }

  // Set first so that each early return below reports plain data, which is left untouched.
  // Encrypted and plain values can thus share one column.
  decryptedDataType = ddtNonEncrypted;
  if (narrowText || wideText) {
    if (length < 32) return;
    TBytes head;
    // Only the 32 hex digits of the tag are decoded at first; the rest is decoded once they match.
    decodeText(32, head);
    if (head.size() != 16 || std::memcmp(head.data(), HeaderTag, 16) != 0) return;
    decodeText(static_cast<int>(length), raw);
  } else {
    if (length < 16) return;
    Byte head[16];
    if (blob)
      blob->Read(0, 16, head);
    else
      std::memcpy(head, data, 16);
    if (std::memcmp(head, HeaderTag, 16) != 0) return;
    readAll(raw);
  }
  const std::size_t n = DecryptTagged(raw, dataType == dtBytes, decryptedDataType);
  // With ddtError n is 0: a blob is emptied, while a memory buffer keeps its stored bytes and only
  // length drops to 0.
  writeBack(raw, decryptedDataType == ddtError && !blob ? 0 : n);
  length = decryptedDataType == ddtError ? 0 : static_cast<std::uint32_t>(n);
}

// Inverts each byte, so 0x41 becomes 0xBE. Applying it twice restores the input, which is why
// DecodePassword simply calls it.
TBytes TJWEncryptor::EncodePassword(const TBytes& bytes) {
  TBytes out(bytes);
  for (Byte& b : out) b = static_cast<Byte>(~b);
  return out;
}

TBytes TJWEncryptor::DecodePassword(const TBytes& bytes) { return EncodePassword(bytes); }

// Gives the password in its stream form, as hex of the inverted UTF-16 bytes. A key set through
// SetKey has wiped the password, so nothing is written for it.
std::vector<std::pair<std::string, std::string>> TJWEncryptor::DefinedProperties() const {
  std::vector<std::pair<std::string, std::string>> props;
  if (Password.empty()) return props;
  TBytes utf16 = Encoding::Unicode()->GetBytes(Password);
  TBytes encoded = EncodePassword(utf16);
  std::string hex(encoded.size() * 2, '\0');
  JWMemoryUtils::BinToHex(encoded.data(), hex.data(), static_cast<int>(encoded.size()));
  SecureZero(utf16.data(), utf16.size());
  props.emplace_back("EncryptedPassword", hex);
  return props;
}

// Accepts the password as plain text or in the form DefinedProperties writes; other names are
// ignored. Both go through SetPassword, which derives the key at once.
void TJWEncryptor::ReadDefinedProperty(const std::string& name, const std::string& value) {
  if (name == "Password") {
    SetPassword(value);
  } else if (name == "EncryptedPassword") {
    TBytes bytes(value.size() / 2);
    bytes.resize(static_cast<std::size_t>(
        JWMemoryUtils::HexToBin(value.c_str(), bytes.data(), static_cast<int>(bytes.size()))));
    TBytes utf16 = DecodePassword(bytes);
    SetPassword(Encoding::Unicode()->GetString(utf16));
    SecureZero(utf16.data(), utf16.size());
  }
}

// The returned function holds the bare pointer, as do the two below: the encryptor must outlive
// it, and later changes to its key or settings apply to further calls.
TBytesEncryptionMethod TJWEncryptorUtils::GetBytesEncryptionMethod(TJWEncryptor* encryptor) {
  return [encryptor](const void* data, std::uint32_t& length) { return encryptor->EncryptBytes(data, length); };
}

TEncryptionMethod TJWEncryptorUtils::GetEncryptionMethod(TJWEncryptor* encryptor) {
  return [encryptor](const void* data, std::uint16_t dataType, std::uint32_t& length) {
    return encryptor->EncryptValue(data, dataType, length);
  };
}

TDecryptionMethod TJWEncryptorUtils::GetDecryptionMethod(TJWEncryptor* encryptor) {
  return [encryptor](void* data, std::uint16_t dataType, std::uint32_t& length, TJWDecryptedDataType& result) {
    encryptor->DecryptValue(data, dataType, length, result);
  };
}

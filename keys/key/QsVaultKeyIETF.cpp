// The ssh.com ("SSH2 ENCRYPTED PRIVATE KEY") private key blob of TQsKey:
// RSA and DSA keys, plain or triple-DES encrypted (see QsVaultKey.h).
//
// The format's own protection is weak and kept as it is, because the tools
// that read and write these files expect it: the triple-DES key is two
// unsalted MD5 digests of the password, the IV is zero and there is no
// check value, so a wrong password shows only as numbers that make no key.
// Guarantees: the derived key octets and the decrypted key data are wiped
// once used; a foreign blob leaves the key cleared and reports False; a
// DSA key is accepted only when its public value matches its private value.
#include <algorithm>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsKeyDerivation.h"
#include "keys/asn1/QsReaderWriter.h"
#include "keys/key/QsVaultKey.h"

namespace {

constexpr std::uint32_t IETFMagic = 0x3F6FF9EB;
constexpr const char* IETFRSAType = "if-modn{sign{rsa-pkcs1-sha1},encrypt{rsa-pkcs1v2-oaep}}";
constexpr const char* IETFDSAType = "dl-modp{sign{dsa-nist-sha1},dh{plain}}";
constexpr const char* IETFCipher = "3des-cbc";
constexpr const char* IETFNoCipher = "none";

// Triple DES in CBC with a zero IV, keyed by MD5(pw) || MD5(pw || MD5(pw)).
std::unique_ptr<TSymmetricAlgorithm> IETFCipherFor(const std::string& password) {
  TBytes key;
  TQsKeyDerivationProcessor::PasswordToKeyOpenSSL(key, haMD5, password, TBytes(), 24, 1, true);
  std::unique_ptr<TSymmetricAlgorithm> cipher;
  try {
    cipher = CipherFactory::CreateCipher(saTripleDES_cbc, key, TBytes(8, 0));
  } catch (...) {
    QsCryptoBytes::SecureZero(key.data(), key.size());
    throw;
  }
  QsCryptoBytes::SecureZero(key.data(), key.size());
  return cipher;
}

std::string AsText(const TBytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

bool TQsKey::ReadIETFPrivateKey(const TBytes& blob, const std::string& password) {
  {
    TLock guard(GetLock());
    SetReady(false);
    TSSH2DataReader reader(blob);
    if (reader.ReadUInt32() != IETFMagic) return false;
    reader.ReadUInt32();  // total length, not needed
    const std::string type = AsText(reader.ReadString());
    const std::string cipherName = AsText(reader.ReadString());
    const bool rsa = type == IETFRSAType;
    if ((!rsa && type != IETFDSAType) || (cipherName != IETFCipher && cipherName != IETFNoCipher)) return false;
    TBytes data = reader.ReadString();
    QsCryptoBytes::TWipeGuard wipe{&data};
    if (cipherName == IETFCipher) {
      if (data.size() % 8 != 0) QsUtils::RaiseError(seBrokenKey);
      IETFCipherFor(password)->Decrypt(data.data(), data.data(), data.size());
    }
    TSSH2DataReader fields(data);
    fields.ReadUInt32();  // length of the numbers, not needed
    try {
      if (rsa) {
        TQsRSANumbers n;
        n.E = fields.ReadBitsPrefixedInteger();
        n.D = fields.ReadBitsPrefixedInteger();
        n.N = fields.ReadBitsPrefixedInteger();
        n.InvQ = fields.ReadBitsPrefixedInteger();
        n.Q = fields.ReadBitsPrefixedInteger();
        n.P = fields.ReadBitsPrefixedInteger();
        InstallRSA(std::move(n));
      } else {
        if (fields.ReadUInt32() != 0) QsUtils::RaiseError(seBrokenKey);
        TQsDSANumbers n;
        n.P = fields.ReadBitsPrefixedInteger();
        n.G = fields.ReadBitsPrefixedInteger();
        n.Q = fields.ReadBitsPrefixedInteger();
        n.Y = fields.ReadBitsPrefixedInteger();
        n.X = fields.ReadBitsPrefixedInteger();
        auto y = TBigInteger::CreateCopy(*n.Y);
        InstallDSA(std::move(n));
        // The file's Y must be the one the private value gives.
        if (!DSA.Y->Equals(y.get())) {
          SetReady(false);
          QsUtils::RaiseError(seBrokenKey);
        }
      }
    } catch (const EQsError& e) {
      SetReady(false);
      // Short encrypted data is what a wrong password leaves.
      if (e.ErrorCode == seUnexpectedEOP && cipherName == IETFCipher) QsUtils::RaiseError(seBrokenKey);
      throw;
    }
  }
  SaveToStorage();
  return true;
}

TBytes TQsKey::WriteIETFPrivateKey(const std::string& password) {
  CheckReady();
  TLock guard(GetLock());
  if (Algorithm == aaEC) QsUtils::RaiseError(seNotCompatibleFormatWithECKey);
  if (!GetIsPrivate()) QsUtils::RaiseError(seKeyNotPrivate);
  TSSH2DataStream numbers;
  numbers.WriteInt32(0);  // placeholder: the length of the numbers
  if (Algorithm == aaRSA) {
    if (!RSA.E || !RSA.D || !RSA.N || !RSA.InvQ || !RSA.Q || !RSA.P) QsUtils::RaiseError(seBrokenKey);
    for (const TBigInteger* n : {RSA.E.get(), RSA.D.get(), RSA.N.get(), RSA.InvQ.get(), RSA.Q.get(), RSA.P.get()})
      numbers.WriteBitsPrefixedInteger(*n);
  } else {
    if (!DSA.P || !DSA.G || !DSA.Q || !DSA.Y || !DSA.X) QsUtils::RaiseError(seBrokenKey);
    numbers.WriteInt32(0);
    for (const TBigInteger* n : {DSA.P.get(), DSA.G.get(), DSA.Q.get(), DSA.Y.get(), DSA.X.get()})
      numbers.WriteBitsPrefixedInteger(*n);
  }
  TBytes data = numbers.ToBytes();
  numbers.Burn();
  QsCryptoBytes::TWipeGuard wipe{&data};
  const std::size_t length = data.size();
  std::size_t padding = 0;
  if (!password.empty() && length % 8 != 0) padding = 8 - length % 8;
  data.insert(data.end(), padding, static_cast<Byte>(padding));
  QsConsts::WriteUInt32BE(static_cast<std::uint32_t>(length - 4), data.data(), 0);
  if (!password.empty()) IETFCipherFor(password)->Encrypt(data.data(), data.data(), data.size());
  TSSH2DataStream out;
  out.WriteInt32(IETFMagic);
  out.WriteInt32(0);  // placeholder: the length of the whole blob
  out.WriteAString(Algorithm == aaRSA ? IETFRSAType : IETFDSAType);
  out.WriteAString(password.empty() ? IETFNoCipher : IETFCipher);
  out.WriteString(data);
  out.PatchInt32(4, static_cast<std::uint32_t>(out.GetPosition()));
  return out.ToBytes();
}

// PuTTY private key files of format versions 2 and 3 read into TQsKey
// (see QsVaultKey.h). Files are only read, never written.
//
// Guarantees:
// - Nothing is decrypted or trusted before the Argon2 costs named by the
//   file are checked against the key's limits (by default what puttygen
//   writes), so a crafted file cannot demand more memory or time than a
//   key tool's file would.
// - The MAC over key type, encryption, comment, public and private blob is
//   compared in constant time, and before the private blob is read; any
//   mismatch (a wrong password too) raises seBrokenKey.
// - Derived key octets, the MAC key and the decrypted private blob are
//   wiped once used; a failure leaves the key cleared.
#include <algorithm>

#include "base/QsBase64.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsArgon2.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHashAlgorithm.h"
#include "keys/asn1/QsReaderWriter.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/FormatSettings.h"
#include "rtl/HexText.h"

namespace {

// The header fields of a file.
struct TPuTTYFile {
  int Version = 0;
  std::string KeyType;
  std::string Encryption;
  bool HasEncryption = false;
  std::string Comment;
  std::string KeyDerivation;
  std::int64_t Memory = 0, Passes = 0, Parallelism = 0;
  std::string Salt;
  TBytes PublicBlob;
  TBytes PrivateBlob;
  bool HasPrivate = false;
  std::string MAC;
};

// Decimal value of text; fallback when it is not a number.
std::int64_t ToNumber(const std::string& text, std::int64_t fallback) {
  if (text.empty() || text.size() > 18) return fallback;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Strict hexadecimal (seBrokenKey for an odd length or another character).
TBytes FromHex(const std::string& text) {
  if (text.size() % 2) QsUtils::RaiseError(seBrokenKey);
  TBytes out(text.size() / 2);
  if (HexText::DecodePairs(text.data(), out.size(), out.data()) != out.size()) QsUtils::RaiseError(seBrokenKey);
  return out;
}

// The next count lines after index, untrimmed, joined and Base64-decoded.
TBytes ReadBase64Lines(const std::vector<std::string>& lines, std::size_t& index, const std::string& countText) {
  const std::int64_t count = ToNumber(countText, -1);
  if (count < 1 || static_cast<std::uint64_t>(count) > lines.size() - index - 1) QsUtils::RaiseError(seBrokenKey);
  std::string text;
  for (std::int64_t k = 0; k < count; ++k) text += lines[++index];
  return TBase64::Decode(TBytes(text.begin(), text.end()));
}

TPuTTYFile ParseFile(const std::vector<std::string>& lines) {
  TPuTTYFile f;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = TrimStr(lines[i]);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = TrimStr(line.substr(0, colon));
    const std::string value = TrimStr(line.substr(colon + 1));
    if (SameTextAscii(name, "PuTTY-User-Key-File-3") || SameTextAscii(name, "PuTTY-User-Key-File-2")) {
      f.Version = name.back() == '3' ? 3 : 2;
      f.KeyType = value;
    } else if (SameTextAscii(name, "Encryption")) {
      f.Encryption = value;
      f.HasEncryption = true;
    } else if (SameTextAscii(name, "Comment")) {
      f.Comment = value;
    } else if (SameTextAscii(name, "Key-Derivation")) {
      f.KeyDerivation = value;
    } else if (SameTextAscii(name, "Argon2-Memory")) {
      f.Memory = ToNumber(value, 0);
    } else if (SameTextAscii(name, "Argon2-Passes")) {
      f.Passes = ToNumber(value, 0);
    } else if (SameTextAscii(name, "Argon2-Parallelism")) {
      f.Parallelism = ToNumber(value, 0);
    } else if (SameTextAscii(name, "Argon2-Salt")) {
      f.Salt = value;
    } else if (SameTextAscii(name, "Public-Lines")) {
      f.PublicBlob = ReadBase64Lines(lines, i, value);
    } else if (SameTextAscii(name, "Private-Lines")) {
      f.PrivateBlob = ReadBase64Lines(lines, i, value);
      f.HasPrivate = true;
    } else if (SameTextAscii(name, "Private-MAC")) {
      f.MAC = value;
    }
  }
  return f;
}

TBytes Sha1(const TBytes& data) { return CipherFactory::CreateHash(haSHA1)->ComputeHash(data); }

// 80 octets of Argon2 over the password with the file's parameters, after
// they are checked against the limits.
TBytes PuTTYArgon2(const TPuTTYFile& f, const TBytes& password, const TQsKDFLimits& limits) {
  std::unique_ptr<TArgon2> argon;
  if (SameTextAscii(f.KeyDerivation, "Argon2i"))
    argon = std::make_unique<TArgon2i>(80);
  else if (SameTextAscii(f.KeyDerivation, "Argon2d"))
    argon = std::make_unique<TArgon2d>(80);
  else if (SameTextAscii(f.KeyDerivation, "Argon2id"))
    argon = std::make_unique<TArgon2id>(80);
  else
    QsUtils::RaiseError(seUnsupportedKeyEncryption);
  if (f.Memory < 1 || f.Passes < 1 || f.Parallelism < 1)
    throw EQsError("Unsupported key encryption: Argon2 parameters out of range", seUnsupportedKeyEncryption);
  TQsKeyDerivationProcessor::CheckLimit("Argon2 memory (KiB)", f.Memory, limits.MaxArgon2MemoryKiB);
  // Memory is at most 2^28 KiB here (the hard cap); a product past 64 bits
  // reads as the largest value.
  const std::int64_t work = f.Passes > INT64_MAX / f.Memory ? INT64_MAX : f.Memory * f.Passes;
  TQsKeyDerivationProcessor::CheckLimit("Argon2 work (KiB x passes)", work, limits.MaxArgon2Work);
  TQsKeyDerivationProcessor::CheckLimit("Argon2 lanes", f.Parallelism, limits.MaxArgon2Lanes);
  argon->MemorySize = static_cast<std::int32_t>(f.Memory);
  argon->Iterations = static_cast<std::int32_t>(f.Passes);
  argon->DegreeOfParallelism = static_cast<std::int32_t>(f.Parallelism);
  argon->Salt = FromHex(f.Salt);
  try {
    return argon->DeriveBytes(password);
  } catch (const EQsError&) {
    throw;
  } catch (const Exception& e) {
    // Parameters the Argon2 object refuses (a short salt, a matrix below
    // its minimum).
    throw EQsError(std::string("Unsupported key encryption: ") + e.Message, seUnsupportedKeyEncryption);
  }
}

void AppendField(TBytes& out, const TBytes& field) {
  Byte len[4];
  QsConsts::WriteUInt32BE(static_cast<std::uint32_t>(field.size()), len, 0);
  out.insert(out.end(), len, len + 4);
  out.insert(out.end(), field.begin(), field.end());
}

TBytes TextBytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

// Checks the MAC and decrypts the private blob in place (password as UTF-8
// octets). The private blob is wiped by the caller.
void UnlockPrivateBlob(TPuTTYFile& f, const std::string& password, const TQsKDFLimits& limits) {
  const TBytes pw = TextBytes(password);
  const bool encrypted = !SameTextAscii(f.Encryption, "none");
  TBytes macKey;
  QsCryptoBytes::TWipeGuard wipeMacKey{&macKey};
  if (f.Version == 2) {
    TBytes input = TextBytes("putty-private-key-file-mac-key");
    input.insert(input.end(), pw.begin(), pw.end());
    macKey = Sha1(input);
    QsCryptoBytes::SecureZero(input.data(), input.size());
  }
  if (encrypted) {
    if (password.empty()) QsUtils::RaiseError(sePasswordNotSpecified);
    if (f.Version == 3 && !SameTextAscii(f.KeyDerivation, "Argon2i") && !SameTextAscii(f.KeyDerivation, "Argon2d") &&
        !SameTextAscii(f.KeyDerivation, "Argon2id"))
      QsUtils::RaiseError(seUnsupportedKeyEncryption);
    const TQsSymmetricAlgorithm algorithm = CipherFactory::SSHNameToCipher(f.Encryption);
    const std::size_t keySize = static_cast<std::size_t>(CipherFactory::GetKeySize(algorithm));
    const std::size_t blockSize = static_cast<std::size_t>(CipherFactory::GetBlockSize(algorithm));
    TBytes material;
    QsCryptoBytes::TWipeGuard wipeMaterial{&material};
    TBytes iv(16, 0);
    if (f.Version == 3) {
      material = PuTTYArgon2(f, pw, limits);
      iv.assign(material.begin() + 32, material.begin() + 48);
      macKey.assign(material.begin() + 48, material.begin() + 80);
    } else {
      for (Byte counter = 0; counter < 2; ++counter) {
        TBytes input(4 + pw.size(), 0);  // the counter as 32 bits, then the password
        input[3] = counter;
        std::copy(pw.begin(), pw.end(), input.begin() + 4);
        TBytes digest = Sha1(input);
        QsCryptoBytes::SecureZero(input.data(), input.size());
        material.insert(material.end(), digest.begin(), digest.end());
        QsCryptoBytes::SecureZero(digest.data(), digest.size());
      }
    }
    if (keySize > 32 || blockSize > iv.size()) QsUtils::RaiseError(seInvalidCipherAlgorithm);
    TBytes key(material.begin(), material.begin() + static_cast<std::ptrdiff_t>(keySize));
    QsCryptoBytes::TWipeGuard wipeKey{&key};
    iv.resize(blockSize);
    if (f.PrivateBlob.size() % blockSize != 0) QsUtils::RaiseError(seBrokenKey);
    CipherFactory::CreateCipher(algorithm, key, iv)->Decrypt(f.PrivateBlob.data(), f.PrivateBlob.data(),
                                                             f.PrivateBlob.size());
  }
  TBytes macInput;
  QsCryptoBytes::TWipeGuard wipeMacInput{&macInput};
  AppendField(macInput, TextBytes(f.KeyType));
  AppendField(macInput, TextBytes(f.Encryption));
  AppendField(macInput, TextBytes(f.Comment));
  AppendField(macInput, f.PublicBlob);
  AppendField(macInput, f.PrivateBlob);
  const TBytes mac =
      CipherFactory::CreateHMAC(f.Version == 3 ? hmacSHA2_256 : hmacSHA1, macKey)->ComputeHash(macInput);
  TBytes expected;
  try {
    expected = FromHex(f.MAC);
  } catch (const EQsError&) {
    expected.clear();
  }
  // One comparison over the whole MAC, whatever it holds.
  const bool same = expected.size() == mac.size() &&
                    QsCryptoBytes::ConstantTimeEqual(expected.data(), mac.data(), mac.size());
  if (!same) QsUtils::RaiseError(seBrokenKey);
}

}  // namespace


void TQsKey::SetPuTTYArgon2Limits(int memoryKiB, std::int64_t work) {
  TQsKDFLimits limits = GetKDFLimits();
  limits.MaxArgon2MemoryKiB = memoryKiB;
  limits.MaxArgon2Work = work;
  SetKDFLimits(limits);
}

std::string TQsKey::ReadPuTTYKey(const std::vector<std::string>& lines, const std::string& password) {
  TPuTTYFile f = ParseFile(lines);
  QsCryptoBytes::TWipeGuard wipePrivate{&f.PrivateBlob};
  if (f.Version == 0) QsUtils::RaiseError(seBrokenKey);
  const bool ecKind = f.KeyType == "ssh-ed25519" || f.KeyType.compare(0, 5, "ecdsa") == 0;
  if (f.KeyType != "ssh-dss" && f.KeyType != "ssh-rsa" && !ecKind)
    QsUtils::RaiseErrorFmt(seUnknownAlgorithm, QsConsts::ErrorMessage(seUnknownAlgorithm), f.KeyType.c_str());
  if (f.PublicBlob.empty()) QsUtils::RaiseError(seBrokenKey);
  {
    TLock guard(GetLock());
    try {
      ImportSSH2PublicKeyBlob(f.PublicBlob);
      RaiseIfBroken();
      if (f.HasPrivate) {
        UnlockPrivateBlob(f, password, KDFLimits);
        TSSH2DataReader reader(f.PrivateBlob);
        if (Algorithm == aaRSA) {
          TQsRSANumbers n;
          n.E = TBigInteger::CreateCopy(*RSA.E);
          n.N = TBigInteger::CreateCopy(*RSA.N);
          n.D = reader.ReadMPInt();
          n.P = reader.ReadMPInt();
          n.Q = reader.ReadMPInt();
          n.InvQ = reader.ReadMPInt();
          InstallRSA(std::move(n));
        } else if (Algorithm == aaDSA) {
          TQsDSANumbers n;
          n.P = TBigInteger::CreateCopy(*DSA.P);
          n.Q = TBigInteger::CreateCopy(*DSA.Q);
          n.G = TBigInteger::CreateCopy(*DSA.G);
          auto y = TBigInteger::CreateCopy(*DSA.Y);
          n.X = reader.ReadMPInt();
          InstallDSA(std::move(n));
          // The private value must give the file's public value.
          if (!DSA.Y->Equals(y.get())) QsUtils::RaiseError(seBrokenKey);
        } else if (EC.CurveName == x25519) {
          TBytes seed = reader.ReadString();
          QsCryptoBytes::TWipeGuard wipeSeed{&seed};
          if (seed.size() < 32) QsUtils::RaiseError(seBrokenKey);
          EC.PrivateValue = T32BytesField::CreateFromBytes(seed);
        } else {
          auto d = reader.ReadMPInt();
          if (d->IsNonPositive()) QsUtils::RaiseError(seBrokenKey);
          EC.PrivateValue = std::move(d);
        }
      }
    } catch (...) {
      SetReady(false);
      throw;
    }
  }
  SaveToStorage();
  return f.Comment;
}

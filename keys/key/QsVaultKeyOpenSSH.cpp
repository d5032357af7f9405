// TQsKey and the "openssh-key-v1" private key container: reading of RSA,
// Ed25519 and ECDSA keys, plain or encrypted under bcrypt-pbkdf with any
// cipher of the SSH list, and writing of Ed25519 keys (see QsVaultKey.h).
//
// Guarantees:
// - The key material derived by bcrypt-pbkdf is the cipher's key length
//   plus its IV length, as OpenSSH derives it, so files of ssh-keygen with
//   each of its CBC/CTR ciphers open here and ours open there.
// - Every field is read through a bounded reader: a short container raises
//   seUnexpectedEOP, never reads past its end; the bcrypt rounds of a file
//   are bounded by the key's derivation limits (TQsKDFLimits) so no file
//   makes the reader run for hours; an encrypted section must be whole
//   cipher blocks.
// - A wrong password shows as unequal check integers (seWrongDataFormat)
//   before any key field is read; a key whose public part does not match
//   its private part is refused (seBrokenKey). The key becomes Ready only
//   when complete; derived keys and decrypted sections are wiped.
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsBigInteger.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsKeyDerivation.h"
#include "keys/asn1/QsReaderWriter.h"
#include "keys/key/QsVault.h"
#include "keys/key/QsVaultKey.h"
#include "keys/key/QsVaultKeyInternal.h"

namespace {

using QsCryptoBytes::Wipe;

const char Magic[] = "openssh-key-v1";  // followed by a zero octet: 15 octets
constexpr std::size_t MagicLength = 15;
constexpr int WriterRounds = 16;
constexpr int SaltLength = 16;

bool SameText(const std::string& a, const char* b) { return SameTextAscii(a, b); }

std::string ReadText(TSSH2DataReader& reader) {
  const TBytes b = reader.ReadString();
  return std::string(b.begin(), b.end());
}

// An mpint of a key: a negative one (top bit set) is a broken key.
std::unique_ptr<TBigInteger> ReadKeyMPInt(TSSH2DataReader& reader) {
  const TBytes bytes = reader.ReadString();
  if (!bytes.empty() && (bytes[0] & 0x80)) QsUtils::RaiseError(seBrokenKey);
  return TBigInteger::CreateFromBytes(bytes.empty() ? TBytes(1, 0) : bytes);
}

// A cipher keyed from bcrypt-pbkdf(password, salt, rounds) for the SSH
// cipher: key length + IV length octets, the key first.
std::unique_ptr<TSymmetricAlgorithm> DeriveCipher(TQsSymmetricAlgorithm algorithm, const std::string& password,
                                                  const TBytes& salt, int rounds) {
  const int keyLength = CipherFactory::GetKeySize(algorithm);
  const int ivLength = CipherFactory::GetBlockSize(algorithm);
  TBytes material;
  TQsKeyDerivationProcessor::BcryptPbkdf(material, password, salt, rounds, keyLength + ivLength);
  TBytes key(material.begin(), material.begin() + keyLength);
  TBytes iv(material.begin() + keyLength, material.end());
  std::unique_ptr<TSymmetricAlgorithm> cipher = CipherFactory::CreateCipher(algorithm, key, iv);
  Wipe(material);
  Wipe(key);
  return cipher;
}

}  // namespace

void TQsKey::ReadOpenSSHPrivateKey(const TBytes& data, const std::string& password) {
  TLock guard(GetLock());
  SetReady(false);
  FreeData();
  TSSH2DataReader reader(data);
  const TBytes magic = reader.ReadBytes(MagicLength);
  for (std::size_t i = 0; i < MagicLength; ++i) {
    const auto lower = [](Byte c) { return static_cast<Byte>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    if (lower(magic[i]) != static_cast<Byte>(Magic[i])) QsUtils::RaiseError(seWrongDataFormat);
  }
  const std::string cipherName = ReadText(reader);
  const std::string kdfName = ReadText(reader);
  const TBytes kdfOptions = reader.ReadString();
  if (reader.ReadUInt32() != 1) QsUtils::RaiseError(seWrongDataFormat);
  reader.ReadString();  // the public key blob: the private section repeats it
  TBytes section = reader.ReadString();
  QsCryptoBytes::TWipeGuard wipeSection{&section};

  if (SameText(kdfName, "bcrypt")) {
    if (password.empty()) QsUtils::RaiseError(sePasswordNotSpecified);
    TSSH2DataReader options(kdfOptions);
    const TBytes salt = options.ReadString();
    const std::uint32_t rounds = options.ReadUInt32();
    if (rounds < 1) QsUtils::RaiseError(seWrongDataFormat);
    TQsKeyDerivationProcessor::CheckLimit("bcrypt-pbkdf rounds", rounds, KDFLimits.MaxBcryptRounds);
    const TQsSymmetricAlgorithm algorithm = CipherFactory::SSHNameToCipher(cipherName);
    const std::size_t block = static_cast<std::size_t>(CipherFactory::GetBlockSize(algorithm));
    if (section.size() % block != 0) QsUtils::RaiseError(seWrongDataFormat);
    std::unique_ptr<TSymmetricAlgorithm> cipher = DeriveCipher(algorithm, password, salt, static_cast<int>(rounds));
    cipher->Decrypt(section.data(), section.data(), section.size());
  } else if (!SameText(kdfName, "none")) {
    QsUtils::RaiseError(seUnsupportedKeyEncryption);
  }

  TSSH2DataReader s(section);
  const std::uint32_t check1 = s.ReadUInt32();
  const std::uint32_t check2 = s.ReadUInt32();
  if (check1 != check2) QsUtils::RaiseError(seWrongDataFormat);
  const std::string type = ReadText(s);
  if (SameText(type, "ssh-rsa")) {
    TQsRSANumbers n;
    n.N = ReadKeyMPInt(s);
    n.E = ReadKeyMPInt(s);
    n.D = ReadKeyMPInt(s);
    n.InvQ = ReadKeyMPInt(s);
    n.P = ReadKeyMPInt(s);
    n.Q = ReadKeyMPInt(s);
    InstallRSA(std::move(n));
  } else if (SameText(type, "ssh-ed25519")) {
    const TBytes pub = s.ReadString();
    TBytes priv = s.ReadString();
    if (pub.size() != 32 || priv.size() != 64) {
      Wipe(priv);
      QsUtils::RaiseError(seWrongDataFormat);
    }
    TQsECKeyRecord record;
    record.CurveName = x25519;
    auto curve = TQsECCryptographyX25519::Create();
    curve->Mode = 1;
    auto seed = T32BytesField::CreateFromBytes(priv);
    Wipe(priv);
    record.PublicPoint = curve->DecodePoint(pub, 0, 32);
    // The container has no X25519 kind: an X25519 key written into it is
    // told apart by its public key, X25519(seed, 9) instead of the Ed25519
    // key of the seed. Any other public key is not the seed's.
    if (!record.PublicPoint->IsEqual(curve->ComputePublicKey(*seed).get())) {
      curve->Mode = 0;
      if (!record.PublicPoint->IsEqual(curve->ComputePublicKey(*seed).get())) QsUtils::RaiseError(seBrokenKey);
    }
    record.PrivateValue = std::move(seed);
    record.Curve = std::move(curve);
    InstallEC(std::move(record));
  } else if (type.size() >= 11 && SameText(type.substr(0, 11), "ecdsa-sha2-")) {
    const std::string curveName = ReadText(s);
    const TBytes point = s.ReadString();
    auto d = ReadKeyMPInt(s);
    TQsECKeyRecord record;
    record.CurveName = QsVaultKeyInternal::ECNameOfSSHName(curveName);
    auto curveObject = TQsCustomECCryptography::CreateNamed(record.CurveName);
    auto* curve = dynamic_cast<TQsECCryptographyBI*>(curveObject.get());
    if (!curve) QsUtils::RaiseError(seUnknownEllipticCurveId);
    curve->CheckParams();
    if (d->IsZero() || !d->LessThan(*curve->N)) QsUtils::RaiseError(seBrokenKey);
    // The point of the file must be the private value's.
    record.PublicPoint = curve->MulPoint(curve->G.get(), d.get());
    if (curve->EncodePoint(record.PublicPoint.get()) != point) QsUtils::RaiseError(seBrokenKey);
    record.PrivateValue = std::move(d);
    record.Curve = std::move(curveObject);
    InstallEC(std::move(record));
  } else {
    QsUtils::RaiseError(seWrongDataFormat);
  }
}

TBytes TQsKey::WriteOpenSSHPrivateKey(const std::string& password, TQsSymmetricAlgorithm cipherAlgorithm) {
  TLock guard(GetLock());
  if (!GetReady() || Algorithm != aaEC || !EC.Curve || EC.Curve->ClassType() != &TQsECCryptographyX25519::ClassInfo ||
      !EC.PublicPoint)
    throw Exception("Internal Error");
  auto* seed = dynamic_cast<const T32BytesField*>(EC.PrivateValue.get());
  if (!seed) throw Exception("Internal Error");
  RefPtr<IQsRandom> holder;
  IQsRandom* random = QsVault::RandomOrGlobal(nullptr, holder);  // "Internal Error" without one

  const TBytes pub = EC.Curve->EncodePoint(EC.PublicPoint.get());
  TSSH2DataStream plain;
  TBytes check(4);
  random->Random(check, 0, 4);
  plain.WriteRaw(check);
  plain.WriteRaw(check);
  plain.WriteAString("ssh-ed25519");
  plain.WriteString(pub);
  TBytes priv = seed->GetBytes();
  priv.insert(priv.end(), pub.begin(), pub.end());
  plain.WriteString(priv);
  Wipe(priv);
  plain.WriteAString("eddsa-key");
  TBytes section = plain.ToBytes();
  plain.Burn();
  const std::size_t pad = 16 - section.size() % 16;
  for (std::size_t i = 1; i <= pad; ++i) section.push_back(static_cast<Byte>(i));

  std::string cipherName = "none", kdfName = "none";
  TBytes kdfOptions;
  if (!password.empty()) {
    cipherName = CipherFactory::CipherToSSHName(cipherAlgorithm);
    kdfName = "bcrypt";
    TBytes salt(SaltLength);
    random->Random(salt, 0, SaltLength);
    TSSH2DataStream options;
    options.WriteString(salt);
    options.WriteInt32(WriterRounds);
    kdfOptions = options.ToBytes();
    std::unique_ptr<TSymmetricAlgorithm> cipher = DeriveCipher(cipherAlgorithm, password, salt, WriterRounds);
    cipher->Encrypt(section.data(), section.data(), section.size());
  }

  TSSH2DataStream out;
  out.WriteRaw(TBytes(Magic, Magic + MagicLength));  // the text and its zero octet
  out.WriteAString(cipherName);
  out.WriteAString(kdfName);
  out.WriteString(kdfOptions);
  out.WriteInt32(1);
  out.WriteString(EncodeSSH2PublicKeyBlob());
  out.WriteString(section);
  Wipe(section);
  return out.ToBytes();
}

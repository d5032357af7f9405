// TQsKey and PKCS#8 (RFC 5208): the PrivateKeyInfo of RSA, DSA, EC, X25519
// and Ed25519 keys, plain, and the EncryptedPrivateKeyInfo, read under any
// scheme the key-derivation processor knows (PBES1, PBES2, PKCS#12 PBE) and
// written as PBES2 with PBKDF2 (see QsVaultKey.h).
//
// Guarantees:
// - X25519 keys are written under id-X25519 (1.3.101.110), Ed25519 keys
//   under id-Ed25519 (1.3.101.112) and RSASSA-PSS keys under id-RSASSA-PSS
//   (1.2.840.113549.1.1.10) with their parameters, so each reads back as
//   the same kind.
// - The encrypted form names the PBKDF2 pseudo-random function it used and
//   always carries PKCS#7 padding, as RFC 8018 requires, so other readers
//   (OpenSSL among them) decrypt it; salt and IV come from the operating
//   system's generator; the derived key is wiped after use.
// - Undecryptable or unrecognised input leaves the key not Ready; nothing
//   is read outside the input.
#include <algorithm>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsBigInteger.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsKeyDerivation.h"
#include "crypto/QsPadding.h"
#include "keys/asn1/QsASN1.h"
#include "keys/key/QsVault.h"
#include "keys/key/QsVaultKey.h"
#include "keys/key/QsVaultKeyInternal.h"

namespace {

using namespace QsVaultKeyInternal;
using QsCryptoBytes::Wipe;

const char* const OidRSA = "1.2.840.113549.1.1.1";
const char* const OidDSA = "1.2.840.10040.4.1";
const char* const OidHmacWithSHA256 = "1.2.840.113549.2.9";

constexpr int PBKDF2Iterations = 10000;

// The DER of an OCTET STRING holding octets.
TBytes OctetString(const TBytes& octets) {
  TQsASN1Compiler c;
  c.Parse(asn1_EC_POINT_DESC);
  c.GetRoot()->SetAsBytes(octets);
  return c.Build();
}

// A DER element: tag, definite length, content.
TBytes Tlv(Byte tag, const TBytes& content) { return TQsASN1Writer::WriteElement(tag, content); }

TBytes Concat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TBytes Oid(const char* oid) { return Tlv(0x06, TQsASN1Writer::WriteOId(oid)); }

// A non-negative INTEGER.
TBytes Integer(const TBigInteger& n) {
  TBytes v = n.GetBytes();
  std::size_t zeros = 0;
  while (zeros + 1 < v.size() && v[zeros] == 0) ++zeros;
  v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(zeros));
  if (v.empty()) v.push_back(0);
  if (v[0] & 0x80) v.insert(v.begin(), 0);
  return Tlv(0x02, v);
}

// A BIT STRING without unused bits.
TBytes BitString(const TBytes& octets) {
  TBytes content(octets.size() + 1, 0);
  std::copy(octets.begin(), octets.end(), content.begin() + 1);
  return Tlv(0x03, content);
}

}  // namespace

TBytes TQsKey::EncodeSubjectPublicKeyInfo() {
  if (!GetReady()) QsUtils::RaiseError(seKeyNotReady);
  TLock guard(GetLock());
  TBytes algorithm;
  TBytes bits;
  switch (Algorithm) {
    case aaRSA:
      algorithm = RSAPSSKey ? Concat({Oid(OidRSASSAPSS), RSAPSSKeyParameters}) : Concat({Oid(OidRSA), {0x05, 0x00}});
      bits = EncodeDER(true);
      break;
    case aaDSA:
      algorithm = Concat({Oid(OidDSA), Tlv(0x30, Concat({Integer(Need(DSA.P)), Integer(Need(DSA.Q)),
                                                           Integer(Need(DSA.G))}))});
      bits = Integer(Need(DSA.Y));
      break;
    case aaEC: {
      if (!EC.Curve || !EC.PublicPoint) QsUtils::RaiseError(seBrokenKey);
      // Other curves: the algorithm DER is already id-ecPublicKey's SPKI.
      if (!IsCurve25519(EC.Curve.get())) return EncodeDER(true);
      const auto* curve = dynamic_cast<const TQsECCryptographyX25519*>(EC.Curve.get());
      algorithm = Oid(curve != nullptr && curve->Mode == 1 ? OidEd25519 : OidX25519);
      bits = EC.Curve->EncodePoint(EC.PublicPoint.get());
      break;
    }
  }
  return Tlv(0x30, Concat({Tlv(0x30, algorithm), BitString(bits)}));
}

void TQsKey::DecodePKCS8(const TBytes& der) {
  TLock guard(GetLock());
  SetReady(false);
  FreeData();
  TQsASN1Compiler c;
  if (!Fits(c, asn1_PKCS8_KEY_DESC, der)) return;
  TQsLexemInfo* id = c.GetLexem("PrivateKeyAlgorithm");
  const std::string oid = id->GetLexem("Algorithm")->GetAsOId();
  TQsLexemInfo* paramsNode = id->GetLexem("Parameters");
  const TBytes params = paramsNode->GetIsNull() ? TBytes() : paramsNode->GetEncodedData();
  const TBytes inner = c.GetLexem("PrivateKey")->GetAsBytes();
  if (oid == OidRSA || oid == OidRSASSAPSS) {
    Algorithm = aaRSA;
    const bool pss = oid == OidRSASSAPSS;
    // id-RSASSA-PSS (RFC 4055 1.2): parameters absent or RSASSA-PSS-params;
    // checked before any key material is installed.
    if (pss && !params.empty()) {
      try {
        TQsPSSParams check;
        DecodeRSAPSSKeyParameters(params, check);
      } catch (const EQsError&) {
        return;
      }
    }
    TQsASN1Compiler k;
    if (!Fits(k, asn1_RSA_PRIVATE_KEY_PKCS1_DESC, inner)) return;
    TQsRSANumbers n;
    n.N = Int(k.GetLexem("PubMod"));
    n.E = Int(k.GetLexem("PubExp"));
    n.D = Int(k.GetLexem("D"));
    n.P = Int(k.GetLexem("P"));
    n.Q = Int(k.GetLexem("Q"));
    n.InvQ = Int(k.GetLexem("U"));
    InstallRSA(std::move(n));
    if (pss) SetRSAPSSRestriction(true, params);
  } else if (oid == OidDSA) {
    Algorithm = aaDSA;
    TQsASN1Compiler p, x;
    if (!Fits(p, asn1_DSA_TRUNC_PUBLIC_KEY_PKCS1_DESC, params) || !Fits(x, asn1_DSA_PRIVATE_KEY_PKCS8_DESC, inner))
      return;
    TQsDSANumbers n;
    n.P = Int(p.GetLexem("P"));
    n.Q = Int(p.GetLexem("Q"));
    n.G = Int(p.GetLexem("G"));
    n.X = Int(x.GetLexem("X"));
    InstallDSA(std::move(n));
  } else if (oid == OidECPublicKey) {
    ReadECPrivateKey(inner, params);
  } else if (oid == OidX25519 || oid == OidEd25519) {
    ReadCurve25519PrivateKey(inner, oid == OidEd25519 ? 1 : 0);
  }
}

void TQsKey::DecodeEncryptedPKCS8(const TBytes& der, const std::string& password) {
  DecodeEncryptedPKCS8Reason(der, password);
}

TQsErrorCode TQsKey::DecodeEncryptedPKCS8Reason(const TBytes& der, const std::string& password) {
  TLock guard(GetLock());
  SetReady(false);
  FreeData();
  TQsASN1Compiler c;
  if (!Fits(c, asn1_PRIVATE_KEY_PKCS8ENC_DESC, der)) return seWrongDataFormat;
  TQsLexemInfo* id = c.GetLexem("EncryptionAlgorithm");
  const std::string oid = id->GetLexem("Algorithm")->GetAsOId();
  TQsLexemInfo* paramsNode = id->GetLexem("Parameters");
  const TBytes params = paramsNode->GetIsNull() ? TBytes() : paramsNode->GetEncodedData();
  std::unique_ptr<TSymmetricAlgorithm> cipher;
  try {
    cipher = TQsKeyDerivationProcessor::DecryptPBE(oid, params, password, false, KDFLimits);
  } catch (const EQsError& e) {
    // A cost above the limits goes out with its own message.
    if (e.ErrorCode == seUnsupportedKeyEncryption) throw;
    return seUnsupportedKeyEncryption;
  }
  if (!cipher) return seUnsupportedKeyEncryption;
  TBytes plain = c.GetLexem("EncryptedData")->GetAsBytes();
  // Block modes need whole blocks; anything else is not a key of ours.
  const std::size_t block = static_cast<std::size_t>(cipher->GetBlockSize());
  if (plain.empty() || (cipher->GetMode() != cmCTR && block > 1 && plain.size() % block != 0)) return seBrokenKey;
  cipher->Decrypt(plain.data(), plain.data(), plain.size());
  // The padding stays at the end: the reader stops after the structure.
  try {
    DecodePKCS8(plain);
  } catch (const EQsError&) {
    SetReady(false);
    FreeData();
  }
  Wipe(plain);
  if (GetReady()) return seSuccess;
  return password.empty() ? sePasswordNotSpecified : seBrokenKey;
}

TBytes TQsKey::EncodePKCS8() {
  if (!GetReady()) QsUtils::RaiseError(seKeyNotReady);
  TLock guard(GetLock());
  if (!GetIsPrivate()) QsUtils::RaiseError(seBrokenKey);
  TQsASN1Compiler c;
  switch (Algorithm) {
    case aaRSA: {
      if (RSAPSSKey) {
        // The RSASSA-PSS identifier and its parameters as read (absent when
        // there were none); the key itself is the PKCS#1 RSAPrivateKey.
        TBytes inner = EncodeDER(false);
        c.Parse(asn1_PKCS8_KEY_DESC);
        c.GetLexem("Version")->SetAsInteger(0);
        TQsLexemInfo* id = c.GetLexem("PrivateKeyAlgorithm");
        id->GetLexem("Algorithm")->SetAsOId(OidRSASSAPSS);
        if (!RSAPSSKeyParameters.empty()) id->GetLexem("Parameters")->SetEncodedData(RSAPSSKeyParameters);
        c.GetLexem("PrivateKey")->SetAsBytes(inner);
        Wipe(inner);
        break;
      }
      c.Parse(asn1_RSA_PKCS8_KEY_DESC);
      c.GetLexem("Version")->SetAsInteger(0);
      TQsLexemInfo* k = c.GetLexem("PrivateKey");
      k->GetLexem("Version")->SetAsInteger(0);
      SetInt(k->GetLexem("PubMod"), Need(RSA.N));
      SetInt(k->GetLexem("PubExp"), Need(RSA.E));
      SetRSAPrivateInts(*k, RSA);
      break;
    }
    case aaDSA:
      c.Parse(asn1_DSA_PKCS8_KEY_DESC);
      c.GetLexem("Version")->SetAsInteger(0);
      SetInt(c.GetLexem("P"), Need(DSA.P));
      SetInt(c.GetLexem("Q"), Need(DSA.Q));
      SetInt(c.GetLexem("G"), Need(DSA.G));
      SetInt(c.GetLexem("X"), Need(DSA.X));
      break;
    case aaEC: {
      if (!EC.Curve || !EC.PublicPoint || !EC.PrivateValue) QsUtils::RaiseError(seBrokenKey);
      if (IsCurve25519(EC.Curve.get())) {
        auto* value = dynamic_cast<const T32BytesField*>(EC.PrivateValue.get());
        if (!value) QsUtils::RaiseError(seBrokenKey);
        TBytes octets = value->GetBytes();
        const bool ed25519 = static_cast<const TQsECCryptographyX25519&>(*EC.Curve).Mode == 1;
        // RFC 8410: the algorithm identifier has no parameters; the key is
        // an OCTET STRING inside the PrivateKey OCTET STRING.
        c.Parse(asn1_PKCS8_KEY_DESC);
        c.GetLexem("Version")->SetAsInteger(0);
        c.GetLexem("PrivateKeyAlgorithm")->GetLexem("Algorithm")->SetAsOId(ed25519 ? OidEd25519 : OidX25519);
        TBytes inner = OctetString(octets);
        c.GetLexem("PrivateKey")->SetAsBytes(inner);
        Wipe(octets);
        Wipe(inner);
        break;
      }
      auto* d = dynamic_cast<const TBigInteger*>(EC.PrivateValue.get());
      if (!d) QsUtils::RaiseError(seBrokenKey);
      TBytes octets;
      EC.Curve->IntegerToOctets(*d, octets);
      c.Parse(asn1_EC_PKCS8_KEY_DESC);
      c.GetLexem("Version")->SetAsInteger(0);
      c.GetLexem("PrivateKeyAlgorithm")->GetLexem("Parameters")->SetEncodedData(WriteECParameters());
      TQsLexemInfo* k = c.GetLexem("PrivateKey");
      k->GetLexem("Version")->SetAsInteger(1);
      k->GetLexem("PrivateKey")->SetAsBytes(octets);
      k->GetLexem("PublicKey")->SetAsBytes(EC.Curve->EncodePoint(EC.PublicPoint.get()));
      Wipe(octets);
      break;
    }
  }
  return c.Build();
}

TBytes TQsKey::EncodeEncryptedPKCS8(const std::string& password, TQsSymmetricAlgorithm cipherAlgorithm) {
  const std::string algo = CipherFactory::CipherToOID(cipherAlgorithm);  // seCipherNotSupported
  TBytes plain = EncodePKCS8();
  const int block = CipherFactory::GetBlockSize(cipherAlgorithm);
  const int keyLength = CipherFactory::GetKeySize(cipherAlgorithm);
  // RFC 8018 6.1.1: padding of 1..block octets, a whole block when the
  // length is already a multiple.
  TBytes padded = QsPadding::PKCS7Pad(plain, static_cast<std::size_t>(block));
  Wipe(plain);

  RefPtr<IQsRandom> holder;
  IQsRandom* random = QsVault::RandomOrGlobal(nullptr, holder);  // "Internal Error" without one
  TBytes salt(static_cast<std::size_t>(block)), iv(static_cast<std::size_t>(block));
  random->Random(salt, 0, block);
  random->Random(iv, 0, block);

  // HMAC-SHA-256 for 32-octet keys (named in the structure), else the
  // default HMAC-SHA-1 (left out, as its DEFAULT).
  const bool sha256 = keyLength >= 32;
  TBytes key;
  TQsKeyDerivationProcessor::PBKDF2(key, sha256 ? haSHA2_256 : haSHA1, password, salt, keyLength, PBKDF2Iterations);
  std::unique_ptr<TSymmetricAlgorithm> cipher = CipherFactory::CreateCipher(cipherAlgorithm, key, iv);
  Wipe(key);
  cipher->Encrypt(padded.data(), padded.data(), padded.size());

  TQsASN1Compiler c;
  c.Parse(asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC);
  c.GetLexem("Salt")->SetAsBytes(salt);
  c.GetLexem("Iters")->SetAsInteger(PBKDF2Iterations);
  if (sha256) {
    c.GetLexem("PrfAlgorithm")->SetAsOId(OidHmacWithSHA256);
    c.GetLexem("PrfParameters")->SetEncodedData(TBytes{0x05, 0x00});
  }
  c.GetLexem("Algo")->SetAsOId(algo);
  c.GetLexem("IV")->SetAsBytes(iv);
  c.GetLexem("EncryptedData")->SetAsBytes(padded);
  return c.Build();
}

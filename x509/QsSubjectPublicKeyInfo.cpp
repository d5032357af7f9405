// SubjectPublicKeyInfo import and signature checks (see
// QsSubjectPublicKeyInfo.h).
#include "x509/QsSubjectPublicKeyInfo.h"

#include <algorithm>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "keys/asn1/QsASN1.h"

namespace {

// Turns the algorithm OID, parameters and key bits of a certificate's public key into a filled
// TQsKey, and checks signatures with such a key. ImportPublicKey picks an importer by OID; the
// importer decodes into local numbers or a local curve record and hands them to the key as its
// last step, so a decoding error leaves before the key is set. VerifyWithKey goes the other way:
// it picks a scheme from the signature identifier, refuses a key of another kind, and calls the
// key's VerifySign. DSA signatures first pass through DSASignatureHalves, which turns the DER pair
// into fixed-width halves.
const char* const OIdRSA = "1.2.840.113549.1.1.1";
const char* const OIdRSAArc = "1.2.840.113549.1.1";
const char* const OIdRSASSAPSS = "1.2.840.113549.1.1.10";
const char* const OIdDSA = "1.2.840.10040.4.1";
const char* const OIdEC = "1.2.840.10045.2.1";
const char* const OIdX25519 = "1.3.101.110";
const char* const OIdEd25519 = "1.3.101.112";

// Decodes DER against a template, DER rules only; false on any misfit or
// structural defect, and also when octets follow the structure.
bool ParseStrict(TQsASN1Compiler& c, TQsASN1Description description, const TBytes& data) {
  c.SetDerOnly(true);
  try {
    if (!c.ParseBytes(description, data)) return false;
    // The root must start at 0 and span the input exactly: for 30 06 and six content octets,
    // header 2 plus size 6 equals 8. A ninth octet makes the sum differ and the parse fail.
    TQsLexemInfo* root = c.GetRoot();
    return root != nullptr && root->GetOffset() == 0 &&
           root->HeaderSize + root->Size == static_cast<std::int64_t>(data.size());
  } catch (const EQsError&) {
    return false;
  }
}

// A non-negative INTEGER node as a number; seBrokenKey for a negative one.
std::unique_ptr<TBigInteger> ReadUnsigned(TQsLexemInfo* node) {
  const TBytes content = node->GetContent();
  // The top bit of the first octet is the sign, so 80 is refused while 00 80 reads as 128. Empty
  // content has no first octet to test and is refused before the index.
  if (content.empty() || (content[0] & 0x80) != 0) QsUtils::RaiseError(seBrokenKey);
  return TBigInteger::CreateFromBytes(content);
}

void ImportRSA(TQsKey& key, const TBytes& keyBits) {
  TQsASN1Compiler c;
  if (!ParseStrict(c, asn1_RSA_PUBLIC_KEY_PKCS1_DESC, keyBits)) QsUtils::RaiseError(seWrongDataFormat);
  // The numbers are collected in a local, so a bad exponent raises before SetRSAKey is reached.
  TQsRSANumbers n;
  n.N = ReadUnsigned(c.GetLexem("PubMod"));
  n.E = ReadUnsigned(c.GetLexem("PubExp"));
  key.SetRSAKey(std::move(n));
}

void ImportDSA(TQsKey& key, const TBytes& parameters, const TBytes& keyBits) {
  // P, Q and G come from the algorithm parameters and Y from the key bits, two separate DER
  // inputs, hence two compilers.
  TQsASN1Compiler params;
  if (!ParseStrict(params, asn1_DSA_TRUNC_PUBLIC_KEY_PKCS1_DESC, parameters)) QsUtils::RaiseError(seWrongDataFormat);
  TQsASN1Compiler y;
  if (!ParseStrict(y, asn1_DSA_CERT_PUBLIC_KEY_DESC, keyBits)) QsUtils::RaiseError(seWrongDataFormat);
  TQsDSANumbers n;
  n.P = ReadUnsigned(params.GetLexem("P"));
  n.Q = ReadUnsigned(params.GetLexem("Q"));
  n.G = ReadUnsigned(params.GetLexem("G"));
  // Here the whole input is one INTEGER, so the root is the number itself; ParseStrict has already
  // ruled out a null root.
  n.Y = ReadUnsigned(y.GetRoot());
  key.SetDSAKey(std::move(n));
}

void ImportEC(TQsKey& key, const TBytes& parameters, const TBytes& keyBits) {
  // Only named curves: ECParameters must be a bare OID.
  if (parameters.size() < 2 || parameters[0] != 0x06 || parameters[1] != parameters.size() - 2)
    QsUtils::RaiseError(seUnknownEllipticCurveId);
  // Tag and length are dropped before decoding: 06 08 followed by eight octets has size 10, passes
  // the length test (8 == 10 - 2), and leaves eight content octets for ReadOId.
  const std::string curveOId =
      TQsASN1Reader::ReadOId(TBytes(parameters.begin() + 2, parameters.end()));
  TQsECKeyRecord record;
  bool found = false;
  // The search relies on the order of TQsECName: it starts just after x25519 and ends at
  // sect571k1. A named curve placed outside that range would not be found and would raise
  // seUnknownEllipticCurveId.
  for (int c = x25519 + 1; c <= sect571k1 && !found; ++c) {
    const auto name = static_cast<TQsECName>(c);
    if (CipherFactory::ECNameToOId(name) == curveOId) {
      record.CurveName = name;
      found = true;
    }
  }
  if (!found) QsUtils::RaiseError(seUnknownEllipticCurveId);
  record.Curve = TQsCustomECCryptography::CreateNamed(record.CurveName);
  // The point is decoded into the local record, so a decoding error leaves before SetECKey.
  record.PublicPoint = record.Curve->DecodePoint(keyBits, 0, static_cast<int>(keyBits.size()));
  key.SetECKey(std::move(record));
}

void ImportCurve25519(TQsKey& key, const TBytes& parameters, const TBytes& keyBits, bool ed25519) {
  // RFC 8410 3: the parameters are absent and the key is 32 octets.
  if (!parameters.empty() || keyBits.size() != 32) QsUtils::RaiseError(seBrokenKey);
  TQsECKeyRecord record;
  // Both key kinds carry the curve name x25519; Mode alone tells them apart (1 for Ed25519, 0 for
  // X25519), and IsEd25519Key depends on it.
  record.CurveName = x25519;
  auto curve = TQsECCryptographyX25519::Create();
  // Mode is set while the pointer still has its concrete type, before ownership moves into the
  // record.
  curve->Mode = ed25519 ? 1 : 0;
  record.Curve = std::move(curve);
  record.PublicPoint = record.Curve->DecodePoint(keyBits, 0, 32);
  key.SetECKey(std::move(record));
}

bool IsEd25519Key(const TQsKey& key) {
  const TQsECKeyRecord& ec = key.GetECRecord();
  const auto* curve = dynamic_cast<const TQsECCryptographyX25519*>(ec.Curve.get());
  return key.GetAlgorithm() == aaEC && curve != nullptr && curve->Mode == 1;
}

bool IsECDSAKey(const TQsKey& key) {
  const TQsECKeyRecord& ec = key.GetECRecord();
  // A missing curve is tested on its own, because dynamic_cast of a null pointer also gives null
  // and would otherwise read as "not Curve25519", that is, as an ECDSA key.
  return key.GetAlgorithm() == aaEC && ec.Curve != nullptr &&
         dynamic_cast<const TQsECCryptographyX25519*>(ec.Curve.get()) == nullptr;
}

// With start position 0, rfind can match at the beginning only and does not search the rest of the
// text. Callers end their prefixes with a dot, so 1.2.840.10045.40 does not pass for
// 1.2.840.10045.4.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

namespace QsSubjectPublicKeyInfo {

TBytes DSASignatureHalves(const TBytes& der, const TQsKey& key) {
  const TQsDSANumbers& dsa = key.GetDSANumbers();
  // A key without a Q gives no width to pad to; like the other failures here it is reported as an
  // empty result.
  if (!dsa.Q) return TBytes();
  // Bits are rounded up to whole octets: a 160-bit Q gives 20, a 161-bit one 21.
  const int qBytes = (dsa.Q->BitCount() + 7) / 8;
  TQsASN1Compiler c;
  if (!ParseStrict(c, asn1_EC_SIGN_DESC, der)) return TBytes();
  // Strict DER as the ECDSA reader has it: the input must be exactly the
  // encoding of its two numbers (short-form or minimal lengths, minimal
  // non-negative INTEGERs, nothing else in or after the SEQUENCE).
  TQsASN1Compiler encoding;
  if (!encoding.Parse(asn1_EC_SIGN_DESC)) return TBytes();
  TBytes out;
  for (const char* name : {"R", "S"}) {
    TQsLexemInfo* node = c.GetLexem(name);
    if (node == nullptr) return TBytes();
    TBytes v = node->GetContent();
    if (v.empty() || (v[0] & 0x80) != 0) return TBytes();
    while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
    // The stripped number goes into a second structure that is rebuilt after the loop and compared
    // with the input.
    encoding.GetLexem(name)->SetAsBigInteger(v);
    // This test must stay ahead of the padding: qBytes minus a larger size would wrap around as an
    // unsigned value and ask for a huge insert.
    if (static_cast<int>(v.size()) > qBytes) return TBytes();
    out.insert(out.end(), static_cast<std::size_t>(qBytes) - v.size(), 0);
    out.insert(out.end(), v.begin(), v.end());
  }
  // Catches encodings that decode but are not minimal: an R sent as 02 02 00 05 is stripped to 05
  // and rebuilt as 02 01 05, so the octets differ.
  if (encoding.Build() != der) return TBytes();
  return out;
}

void ImportPublicKey(TQsKey& key, const std::string& oid, const TBytes& parameters, const TBytes& keyBits) {
  if (oid == OIdRSA || oid == OIdRSAArc) {
    ImportRSA(key, keyBits);
  } else if (oid == OIdRSASSAPSS) {
    // RFC 4055 1.2: an RSA key restricted to RSASSA-PSS; the parameters,
    // when present, must be RSASSA-PSS-params (checked before the key).
    if (!parameters.empty()) {
      // The decoded parameters are thrown away; the call is made for the error it raises on bad
      // input.
      TQsPSSParams check;
      TQsKey::DecodeRSAPSSKeyParameters(parameters, check);
    }
    ImportRSA(key, keyBits);
    // Reached only when the import has succeeded, so the restriction is set on a key that already
    // holds its numbers.
    key.SetRSAPSSRestriction(true, parameters);
  } else if (oid == OIdDSA) {
    ImportDSA(key, parameters, keyBits);
  } else if (oid == OIdEC) {
    ImportEC(key, parameters, keyBits);
  } else if (oid == OIdX25519) {
    ImportCurve25519(key, parameters, keyBits, false);
  } else if (oid == OIdEd25519) {
    ImportCurve25519(key, parameters, keyBits, true);
  } else {
    QsUtils::RaiseError(seInvalidPublicKeyAlgorithm);
  }
}

bool VerifyWithKey(TQsKey& key, const TQsSignatureAlgorithmIdentifier& algorithm, const TBytes& data,
                   const TBytes& signature) {
  key.CheckReady();
  const std::string& oid = algorithm.GetAlgorithm().GetValue();
  const TQsPaddingMode padding = algorithm.GetPaddingMode();
  // Ed25519, ECDSA and DSA are recognised by OID and come first; what remains is told apart by
  // padding mode, which serves the RSA schemes.
  if (oid == OIdEd25519) {
    if (!IsEd25519Key(key)) return false;
    return key.VerifySign(data, signature, haNone, TQsPaddingMode::pmNone);
  }
  if (StartsWith(oid, "1.2.840.10045.4.")) {  // ECDSA
    if (!IsECDSAKey(key)) return false;
    return key.VerifySign(data, signature, algorithm.GetHashAlgorithm(), TQsPaddingMode::pmNone);
  }
  if (oid == "1.2.840.10040.4.3" || StartsWith(oid, "2.16.840.1.101.3.4.3.")) {  // DSA
    // The kind is checked before the signature is split, since the split reads the key's DSA
    // numbers.
    if (key.GetAlgorithm() != aaDSA) return false;
    const TBytes halves = DSASignatureHalves(signature, key);
    if (halves.empty()) return false;
    return key.VerifySign(data, halves, algorithm.GetHashAlgorithm(), TQsPaddingMode::pmNone);
  }
  if (padding == TQsPaddingMode::pmPKCS1) {
    // A PKCS#1 identifier without a known hash is refused here, before the key is asked to verify
    // anything.
    if (key.GetAlgorithm() != aaRSA || algorithm.GetHashAlgorithm() == haNone) return false;
    return key.VerifySign(data, signature, algorithm.GetHashAlgorithm(), padding);
  }
  if (padding == TQsPaddingMode::pmPSS) {
    if (key.GetAlgorithm() != aaRSA) return false;
    // The PSS parameters travel in a private copy: the given key may be a
    // CA key that other threads use at the same time.
    TQsKey copy;
    copy.Assign(&key);
    copy.SetPSSParams(&algorithm.GetPSSParams());
    return copy.VerifySign(data, signature, algorithm.GetPSSParams().HashAlgorithm, padding);
  }
  // An identifier that fits none of the schemes counts as a failed check, not as an error.
  return false;
}

}  // namespace QsSubjectPublicKeyInfo

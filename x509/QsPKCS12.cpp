// The PKCS#12 reader: PFX, MAC check, authenticated safe, encrypted data,
// safe bags, key/certificate pairing. See QsPKCS12.h for the guarantees.
#include "x509/QsPKCS12.h"

#include <algorithm>
#include <cstring>

#include "base/QsBase64.h"
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHMAC.h"
#include "crypto/QsKeyDerivation.h"
#include "crypto/QsPadding.h"
#include "keys/asn1/QsASN1.h"
#include "rtl/Exceptions.h"
#include "rtl/HexText.h"

namespace {

const char* const OIdData = "1.2.840.113549.1.7.1";
const char* const OIdSignedData = "1.2.840.113549.1.7.2";
const char* const OIdEnvelopedData = "1.2.840.113549.1.7.3";
const char* const OIdEncryptedData = "1.2.840.113549.1.7.6";
const char* const OIdFriendlyName = "1.2.840.113549.1.9.20";
const char* const OIdLocalKeyId = "1.2.840.113549.1.9.21";
const char* const OIdX509Certificate = "1.2.840.113549.1.9.22.1";
const char* const OIdSdsiCertificate = "1.2.840.113549.1.9.22.2";
const char* const OIdX509CRL = "1.2.840.113549.1.9.23.1";
const char* const OIdKeyBag = "1.2.840.113549.1.12.10.1.1";
const char* const OIdShroudedKeyBag = "1.2.840.113549.1.12.10.1.2";
const char* const OIdCertBag = "1.2.840.113549.1.12.10.1.3";
const char* const OIdCRLBag = "1.2.840.113549.1.12.10.1.4";
const char* const OIdSecretBag = "1.2.840.113549.1.12.10.1.5";
const char* const OIdSafeContentsBag = "1.2.840.113549.1.12.10.1.6";
const char* const OIdPBES2 = "1.2.840.113549.1.5.13";
const char* const OIdPBEWithSHAAnd128BitRC4 = "1.2.840.113549.1.12.1.1";
const char* const OIdPBEWithSHAAnd40BitRC4 = "1.2.840.113549.1.12.1.2";

[[noreturn]] void RaiseFormat() { QsUtils::RaiseError(seWrongPKCS12Context); }

[[noreturn]] void RaiseHeader() { QsUtils::RaiseError(sePKCS12DataBroken); }

// Exactly count bytes from the stream, else sePKCS12DataBroken.
TBytes ReadExactly(TStream& stream, std::size_t count) {
  TBytes out(count);
  std::size_t got = 0;
  while (got < count) {
    const std::int64_t n = stream.Read(out.data() + got, static_cast<std::int64_t>(count - got));
    if (n <= 0) RaiseHeader();
    got += static_cast<std::size_t>(n);
  }
  return out;
}

// Hexadecimal text (upper or lower case, even length) to bytes, else
// sePKCS12DataBroken.
TBytes HeaderHex(const TBytes& text) {
  TBytes out(text.size() / 2);
  if (HexText::DecodePairs(text.data(), out.size(), out.data()) != out.size()) RaiseHeader();
  return out;
}

// The node named name, or seWrongPKCS12Context when the template lacks it.
TQsLexemInfo* Node(const TQsASN1Compiler& c, const char* name) {
  TQsLexemInfo* n = c.GetLexem(name);
  if (n == nullptr) RaiseFormat();
  return n;
}

// Binds data to the template; False when it does not fit, structural
// defects included (the callers raise their own format error).
bool Decode(TQsASN1Compiler& c, TQsASN1Description description, const TBytes& data) {
  try {
    return c.ParseBytes(description, data);
  } catch (const EQsError&) {
    return false;
  }
}

// Whether secret octets (what a password decrypted) decode under the
// template; the decoder reads a copy of its own, which is wiped afterwards.
bool DecodesAs(TQsASN1Description description, const TBytes& secret) {
  TMemoryStream stream;
  stream.SetSize(static_cast<std::int64_t>(secret.size()));
  if (!secret.empty()) std::memcpy(stream.Memory(), secret.data(), secret.size());
  stream.SetPosition(0);
  bool fits = false;
  {
    TQsASN1Compiler c;
    try {
      fits = c.ParseStream(description, stream);
    } catch (const EQsError&) {
      fits = false;
    }
  }
  if (!secret.empty()) QsCryptoBytes::SecureZero(stream.Memory(), secret.size());
  return fits;
}

// The element inside an explicitly tagged "[0] ANY" node: such a node is
// bound to the whole context-tagged element, so its content is the inner
// element's encoding.
TBytes ExplicitInner(const TQsLexemInfo* node) { return node->GetContent(); }

// The octets of a data content: the OCTET STRING inside a "[0] ANY" node
// (the constructed BER form joined).
TBytes DataContent(const TQsLexemInfo* node) {
  TQsASN1Compiler c;
  if (!Decode(c, asn1_EC_POINT_DESC, ExplicitInner(node))) RaiseFormat();  // the template is a bare OCTSTR
  return c.GetRoot()->GetContent();
}

// An INTEGER's content as a non-negative count (a negative one is
// malformed); values that do not fit 56 bits read as a number above every
// limit.
std::int64_t ReadCount(const TQsLexemInfo* node) {
  const TBytes content = node->GetContent();
  if (content.empty() || (content[0] & 0x80)) RaiseFormat();
  std::size_t first = 0;
  while (first + 1 < content.size() && content[first] == 0) ++first;
  if (content.size() - first > 7) return INT64_MAX;
  std::int64_t v = 0;
  for (std::size_t i = first; i < content.size(); ++i) v = (v << 8) | content[i];
  return v;
}

}  // namespace

TQsPKCS12Processor::~TQsPKCS12Processor() { Clear(); }

void TQsPKCS12Processor::Clear() {
  for (TQsPKCS12BagList* list : {&Keys, &Certificates, &CRLs, &Secrets})
    while (!list->empty()) list->pop_back();
}

void TQsPKCS12Processor::SetIterationLimits(std::int64_t maxIterations, std::int64_t maxTotalIterations) {
  // The derivations take an int count.
  if (maxIterations <= 0 || maxIterations > INT32_MAX || maxTotalIterations <= 0)
    QsUtils::RaiseError(seInvalidInputArgs);
  MaxIterations = maxIterations;
  MaxTotalIterations = maxTotalIterations;
}

void TQsPKCS12Processor::ChargeIterations(std::int64_t iterations, std::int64_t weight) {
  if (iterations < 1) RaiseFormat();
  // Invariant: IterationsSpent <= MaxTotalIterations, so the sum below
  // cannot overflow once iterations <= MaxIterations (below 2^31) is known
  // and weight is small. A negative count read as INT64_MAX is refused by
  // the first check.
  TQsKeyDerivationProcessor::CheckLimit("PKCS#12 iteration count", iterations, MaxIterations);
  TQsKeyDerivationProcessor::CheckLimit("PKCS#12 iteration total of the file", IterationsSpent + iterations * weight,
                                        MaxTotalIterations);
  IterationsSpent += iterations * weight;
}

void TQsPKCS12Processor::ChargePBE(const std::string& algorithmOID, const TBytes& parameters) {
  TQsASN1Compiler c;
  // Parameters whose count cannot be read here are refused rather than
  // handed to a derivation of unknown cost.
  if (!Decode(c, algorithmOID == OIdPBES2 ? asn1_PBES2_PARAMS_DESC : asn1_PKCS12_PBE_PARAMS_DESC, parameters))
    RaiseFormat();
  const TQsLexemInfo* iters = c.GetLexem("Iters");
  if (iters == nullptr || iters->GetIsNull()) RaiseFormat();
  const std::int64_t n = ReadCount(iters);
  // The PKCS#12 schemes with an IV run the derivation twice.
  if (algorithmOID.rfind("1.2.840.113549.1.12.1.", 0) == 0 && algorithmOID != OIdPBEWithSHAAnd128BitRC4 &&
      algorithmOID != OIdPBEWithSHAAnd40BitRC4)
    ChargeIterations(n);
  // PBES1 with MD2 counts as its dearer iterations do.
  ChargeIterations(n, TQsKeyDerivationProcessor::IterationWeight(algorithmOID));
}

template <class F>
void TQsPKCS12Processor::Ahead(F step) {
  try {
    step();
  } catch (const EQsError& e) {
    // What cannot be read here is refused by the import where it stands.
    if (e.ErrorCode == seUnsupportedKeyEncryption) throw;
  }
}

void TQsPKCS12Processor::CheckIterationsAhead(bool hasMac, std::int64_t macIterations, TQsLexemInfo& authSafes) {
  // Charged as the import will charge them, in file order, then given back:
  // the import charges each again before its derivation (and charges the
  // counts that only decryption shows).
  const std::int64_t spent = IterationsSpent;
  try {
    if (hasMac) Ahead([&] { ChargeIterations(macIterations); });
    const int count = authSafes.GetIsNull() ? 0 : authSafes.GetCount();
    for (int i = 0; i < count; ++i) {
      TQsLexemInfo* info = authSafes.GetItem(i);
      Ahead([&] {
        const std::string type = info->GetLexem("ContentType")->GetAsOId();
        TQsLexemInfo* content = info->GetLexem("Content");
        if (type == OIdData) {
          SafeContentsAhead(DataContent(content), 0);
        } else if (type == OIdEncryptedData) {
          TQsASN1Compiler enc;
          if (!Decode(enc, asn1_ENCRYPTED_DATA_DESC, ExplicitInner(content))) return;
          TQsLexemInfo* algorithm = Node(enc, "ContentEncryptionAlgorithm");
          const TQsLexemInfo* params = algorithm->GetLexem("Parameters");
          ChargePBE(algorithm->GetLexem("Algorithm")->GetAsOId(),
                    params->GetIsNull() ? TBytes() : params->GetEncodedData());
        }
      });
    }
  } catch (...) {
    IterationsSpent = spent;
    throw;
  }
  IterationsSpent = spent;
}

void TQsPKCS12Processor::SafeContentsAhead(const TBytes& safeContents, int depth) {
  if (depth > MaxNestingDepth) return;
  TQsASN1Compiler c;
  if (!Decode(c, asn1_SAFE_CONTENTS_DESC_EX, safeContents)) return;
  TQsLexemInfo* bags = Node(c, "SafeBags");
  const int count = bags->GetIsNull() ? 0 : bags->GetCount();
  for (int i = 0; i < count; ++i) {
    TQsLexemInfo* entry = bags->GetItem(i);
    Ahead([&] {
      const std::string bagId = entry->GetLexem("BagID")->GetAsOId();
      if (bagId == OIdSafeContentsBag) {
        SafeContentsAhead(ExplicitInner(entry->GetLexem("BagValue")), depth + 1);
      } else if (bagId == OIdShroudedKeyBag) {
        TQsASN1Compiler k;
        if (!Decode(k, asn1_PRIVATE_KEY_PKCS8ENC_DESC, ExplicitInner(entry->GetLexem("BagValue")))) return;
        TQsLexemInfo* algorithm = Node(k, "EncryptionAlgorithm");
        const TQsLexemInfo* params = algorithm->GetLexem("Parameters");
        ChargePBE(algorithm->GetLexem("Algorithm")->GetAsOId(),
                  params->GetIsNull() ? TBytes() : params->GetEncodedData());
      }
    });
  }
}

TBytes TQsPKCS12Processor::DecryptContent(const std::string& algorithmOID, const TBytes& parameters,
                                          const TBytes& data, const std::string& password) {
  ChargePBE(algorithmOID, parameters);
  TQsKDFLimits limits;
  limits.MaxIterations = MaxIterations;
  std::unique_ptr<TSymmetricAlgorithm> cipher =
      TQsKeyDerivationProcessor::DecryptPBE(algorithmOID, parameters, password, TerminateEmptyPassword, limits);
  if (!cipher) RaiseFormat();
  if (algorithmOID == OIdPBEWithSHAAnd128BitRC4 || algorithmOID == OIdPBEWithSHAAnd40BitRC4) {  // no padding
    TBytes out(data.size());
    if (!data.empty()) cipher->Decrypt(data.data(), out.data(), out.size());
    return out;
  }
  try {
    return QsPadding::DecryptPadded(*cipher, data);
  } catch (const EQsError&) {
    throw;
  } catch (const Exception&) {
    // Bad length or padding: a wrong password (without MAC) or a damaged file.
    QsUtils::RaiseError(sePKCS12DataBroken);
  }
}

void TQsPKCS12Processor::VerifyMac(const TBytes& authSafes, const std::string& digestOID, const TBytes& salt,
                                   const TBytes& digest, std::int64_t iterations, const std::string& password) {
  TQsHashAlgorithm hash;
  try {
    hash = CipherFactory::OIDToHash(digestOID);
  } catch (const EQsError&) {
    QsUtils::RaiseError(seInvalidHashAlgorithm);
  }
  const THashClass hashClass = CipherFactory::GetHashClass(hash);  // seInvalidHashAlgorithm for none
  ChargeIterations(iterations);
  TBytes key;
  QsCryptoBytes::TWipeGuard wipeKey{&key};
  TQsKeyDerivationProcessor::PKCS12DeriveKey(key, hash, password, salt, kpMacKey, static_cast<int>(iterations),
                                             CipherFactory::GetHashSize(hash), TerminateEmptyPassword);
  THMAC hmac(hashClass, key);
  const TBytes mac = hmac.ComputeHash(authSafes);
  if (mac.size() != digest.size() || !QsCryptoBytes::ConstantTimeEqual(mac.data(), digest.data(), mac.size()))
    QsUtils::RaiseError(sePKCS12DataBroken);
}

void TQsPKCS12Processor::ImportFromStream(TStream& stream, const std::string& password) {
  Clear();
  if (stream.GetPosition() == stream.GetSize()) stream.SetPosition(0);
  TBytes pfx;
  try {
    pfx = QsPEM::ReadAll(stream, MaxPFXSize);
  } catch (const EQsError&) {
    RaiseFormat();
  }
  // An empty password has two encodings in the PKCS#12 key derivation:
  // OpenSSL (and most writers) derive from the BMPString terminator alone,
  // others from no octets. The terminator form is tried first; the other
  // only when the first fails the MAC or a padding check.
  TerminateEmptyPassword = password.empty();
  // One budget for both tries.
  IterationsSpent = 0;
  try {
    ImportPFX(pfx, password);
    return;
  } catch (const EQsError& e) {
    if (!TerminateEmptyPassword || e.ErrorCode != sePKCS12DataBroken) throw;
  }
  Clear();
  TerminateEmptyPassword = false;
  ImportPFX(pfx, password);
}

void TQsPKCS12Processor::ImportPFX(const TBytes& pfx, const std::string& password) {

  TQsASN1Compiler top;
  if (pfx.empty() || !Decode(top, asn1_PFX_DESC, pfx)) RaiseFormat();
  if (ReadCount(Node(top, "Version")) != 3) RaiseFormat();

  // The authenticated safe.
  TBytes authSafe;
  const std::string contentType = Node(top, "ContentType")->GetAsOId();
  if (contentType == OIdData) {
    authSafe = DataContent(Node(top, "Content"));
  } else if (contentType == OIdSignedData) {
    if (CertificateSign == nullptr) QsUtils::RaiseError(seCertificateSignNotSet);
    // Signed authenticated safes need CMS SignedData, which this library
    // does not read yet: refused as an unsupported format.
    RaiseFormat();
  } else {
    RaiseFormat();
  }

  // MAC data, when present (read before anything inside is trusted).
  const TQsLexemInfo* macData = Node(top, "MacData");
  const bool hasMac = !macData->GetIsNull();
  std::string macOID;
  TBytes macSalt, macDigest;
  std::int64_t macIterations = 1;
  if (hasMac) {
    macOID = Node(top, "Mac")->GetLexem("Algorithm")->GetAsOId();
    macDigest = Node(top, "Digest")->GetContent();
    macSalt = Node(top, "MacSalt")->GetContent();
    const TQsLexemInfo* iters = Node(top, "Iters");
    if (!iters->GetIsNull()) macIterations = ReadCount(iters);
  }

  TQsASN1Compiler safe;
  if (!Decode(safe, asn1_AUTH_SAFE_DESC_EX, authSafe)) RaiseFormat();
  TQsLexemInfo* authSafes = Node(safe, "AuthSafes");
  // Every count the file shows in the clear, summed before the first
  // derivation.
  CheckIterationsAhead(hasMac, macIterations, *authSafes);
  if (hasMac) VerifyMac(authSafes->GetEncodedData(), macOID, macSalt, macDigest, macIterations, password);

  const int count = authSafes->GetIsNull() ? 0 : authSafes->GetCount();
  for (int i = 0; i < count; ++i) {
    TQsLexemInfo* info = authSafes->GetItem(i);
    const std::string type = info->GetLexem("ContentType")->GetAsOId();
    TQsLexemInfo* content = info->GetLexem("Content");
    if (type == OIdData) {
      ParseSafeContents(DataContent(content), password);
    } else if (type == OIdEncryptedData) {
      TQsASN1Compiler enc;
      if (!Decode(enc, asn1_ENCRYPTED_DATA_DESC, ExplicitInner(content))) RaiseFormat();
      TQsLexemInfo* algorithm = Node(enc, "ContentEncryptionAlgorithm");
      const TQsLexemInfo* params = algorithm->GetLexem("Parameters");
      const TQsLexemInfo* body = Node(enc, "EncryptedContent");
      TBytes plain = DecryptContent(algorithm->GetLexem("Algorithm")->GetAsOId(),
                                    params->GetIsNull() ? TBytes() : params->GetEncodedData(),
                                    body->GetIsNull() ? TBytes() : body->GetContent(), password);
      QsCryptoBytes::TWipeGuard wipePlain{&plain};
      // A wrong password (without MAC) whose padding happens to check
      // decrypts to bytes that are no SafeContents: told as such, before
      // any bag is read.
      if (!DecodesAs(asn1_SAFE_CONTENTS_DESC_EX, plain)) QsUtils::RaiseError(sePKCS12DataBroken);
      ParseSafeContents(plain, password);
    } else if (type == OIdEnvelopedData) {
      if (CertificateEnc == nullptr) QsUtils::RaiseError(seCertificateEncNotSet);
      // Enveloped safe contents need CMS EnvelopedData, which this library
      // does not read yet: refused as an unsupported format.
      RaiseFormat();
    } else {
      RaiseFormat();
    }
  }
  PairKeys();
}

void TQsPKCS12Processor::ImportFromFile(const std::string& fileName, const std::string& password) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  ImportFromStream(stream, password);
}

void TQsPKCS12Processor::PairKeys() {
  for (const auto& certBag : Certificates) {
    TQsCertificate* certificate = certBag->GetCertificate();
    if (certificate == nullptr) continue;
    for (const auto& keyBag : Keys) {
      if (keyBag->LocalKeyId != certBag->LocalKeyId) continue;
      if (TQsKey* key = keyBag->GetKey()) certificate->GetKey().Assign(key);
      break;
    }
  }
}

void TQsPKCS12Processor::ParseSafeContents(const TBytes& safeContents, const std::string& password) {
  ParseSafeContentsAt(safeContents, password, 0);
}

std::unique_ptr<TQsStorageItem> TQsPKCS12Processor::DecodeShroudedKeyBag(const TBytes& value,
                                                                         const std::string& password) {
  TQsASN1Compiler c;
  if (!Decode(c, asn1_PRIVATE_KEY_PKCS8ENC_DESC, value)) QsUtils::RaiseError(seBrokenKey);
  TQsLexemInfo* algorithm = Node(c, "EncryptionAlgorithm");
  const TQsLexemInfo* params = algorithm->GetLexem("Parameters");
  TBytes plain = DecryptContent(algorithm->GetLexem("Algorithm")->GetAsOId(),
                                params->GetIsNull() ? TBytes() : params->GetEncodedData(),
                                Node(c, "EncryptedData")->GetContent(), password);
  QsCryptoBytes::TWipeGuard wipePlain{&plain};
  // Only a PrivateKeyInfo goes on to the key decoder: bytes that a wrong
  // password (without MAC) decrypted with valid padding by chance are
  // none, and are handed to nobody.
  if (!DecodesAs(asn1_PKCS8_KEY_DESC, plain)) QsUtils::RaiseError(sePKCS12DataBroken);
  return DecodePrivateKeyInfo(plain);
}

void TQsPKCS12Processor::ParseSafeContentsAt(const TBytes& safeContents, const std::string& password, int depth) {
  if (depth > MaxNestingDepth) RaiseFormat();
  TQsASN1Compiler c;
  if (!Decode(c, asn1_SAFE_CONTENTS_DESC_EX, safeContents)) RaiseFormat();
  TQsLexemInfo* bags = Node(c, "SafeBags");
  const int count = bags->GetIsNull() ? 0 : bags->GetCount();
  for (int i = 0; i < count; ++i) {
    TQsLexemInfo* entry = bags->GetItem(i);
    const std::string bagId = entry->GetLexem("BagID")->GetAsOId();
    const TBytes value = ExplicitInner(entry->GetLexem("BagValue"));
    if (bagId == OIdSafeContentsBag) {
      ParseSafeContentsAt(value, password, depth + 1);
      continue;
    }
    auto bag = std::make_unique<TQsPKCS12Bag>();
    TQsLexemInfo* attributes = entry->GetLexem("BagAttributes");
    const int attributeCount = attributes->GetIsNull() ? 0 : attributes->GetCount();
    for (int a = 0; a < attributeCount; ++a) {
      TQsLexemInfo* attribute = attributes->GetItem(a);
      TQsLexemInfo* values = attribute->GetLexem("AttrValues");
      if (values->GetIsNull() || values->GetCount() == 0) continue;
      const std::string id = attribute->GetLexem("AttrId")->GetAsOId();
      TQsLexemInfo* first = values->GetItem(0)->GetLexem("AttrValue");
      if (id == OIdFriendlyName) bag->FriendlyName = first->GetAsString();
      else if (id == OIdLocalKeyId) bag->LocalKeyId = first->GetContent();
    }

    if (bagId == OIdKeyBag) {
      bag->Item = DecodePrivateKeyInfo(value);
      Keys.push_back(std::move(bag));
    } else if (bagId == OIdShroudedKeyBag) {
      bag->Item = DecodeShroudedKeyBag(value, password);
      Keys.push_back(std::move(bag));
    } else if (bagId == OIdCertBag || bagId == OIdCRLBag || bagId == OIdSecretBag) {
      TQsASN1Compiler v;
      if (!Decode(v, asn1_SAFE_BAG_VALUE_DESC, value)) RaiseFormat();
      const std::string typeId = Node(v, "TypeID")->GetAsOId();
      // "Value" is [0] EXPLICIT CHOICE {OCTSTR, IA5STR, ANY}.
      TQsLexemInfo* inner = Node(v, "Value");
      if (bagId == OIdSecretBag) {
        bag->SecretTypeId = typeId;
        bag->SecretValue = inner->GetContent();
        Secrets.push_back(std::move(bag));
      } else if (bagId == OIdCertBag) {
        TBytes der;
        if (typeId == OIdX509Certificate && inner->GetDataType() == dtOctetString) der = inner->GetContent();
        else if (typeId == OIdSdsiCertificate && inner->GetDataType() == dtIA5String)
          der = TBase64::Decode(inner->GetContent());
        else RaiseFormat();
        auto certificate = std::make_unique<TQsCertificate>();
        certificate->SetRawData(der);
        bag->Item = std::move(certificate);
        Certificates.push_back(std::move(bag));
      } else {
        if (typeId != OIdX509CRL || inner->GetDataType() != dtOctetString) RaiseFormat();
        auto crl = std::make_unique<TQsCRL>();
        crl->SetRawData(inner->GetContent());
        bag->Item = std::move(crl);
        CRLs.push_back(std::move(bag));
      }
    }
    // Any other bag type is skipped.
  }
}

std::unique_ptr<TQsKey> TQsPKCS12Processor::DecodePrivateKeyInfo(const TBytes& privateKeyInfo) {
  // A bag that holds no usable PKCS#8 key raises "Key is broken".
  auto key = std::make_unique<TQsKey>();
  key->DecodePKCS8(privateKeyInfo);
  key->RaiseIfBroken();
  return key;
}

// ---- container header

void TQsPKCS12Processor::ReadHeaderPassword(TStream& stream, std::string& password) {
  static const Byte Signature1[] = {0xA1, 0xF8, 0x4E};
  static const Byte Signature2[] = {0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00};
  std::string result;
  try {
    if (stream.GetSize() < 46) RaiseHeader();
    const TBytes header = ReadExactly(stream, HeaderSize);
    if (!std::equal(std::begin(Signature1), std::end(Signature1), header.begin()) ||
        !std::equal(std::begin(Signature2), std::end(Signature2), header.begin() + 4))
      RaiseHeader();
    if (header[3] != '6' && header[3] != '7') RaiseHeader();
    TBytes plain;
    if (header[11] == '!' && header[12] == 0x06) {
      const TBytes key = ReadExactly(stream, 16);
      plain = ReadExactly(stream, 16);
      auto cipher = CipherFactory::CreateCipher(saAES128_cbc, key, TBytes(std::begin(HeaderIV), std::end(HeaderIV)));
      cipher->Decrypt(plain.data(), plain.data(), plain.size());
    } else if (header[11] == 'A' && header[12] == '5') {
      TBytes key = HeaderHex(ReadExactly(stream, 16));
      plain = HeaderHex(ReadExactly(stream, 48));
      auto cipher = CipherFactory::CreateCipherEx(sa_DES, cmCBC);
      cipher->SetKey(key);
      cipher->SetIV(TBytes(8, 0));
      cipher->Decrypt(plain.data(), plain.data(), plain.size());
      QsCryptoBytes::SecureZero(key.data(), key.size());
      const Byte n = plain.back();
      bool padded = n >= 1 && n <= 8;
      for (std::size_t i = plain.size() - (padded ? n : 0); padded && i < plain.size(); ++i) padded = plain[i] == n;
      if (!padded) {
        QsCryptoBytes::SecureZero(plain.data(), plain.size());
        RaiseHeader();
      }
      plain.resize(plain.size() - n);
    } else {
      RaiseHeader();
    }
    result.assign(plain.begin(), plain.end());
    QsCryptoBytes::SecureZero(plain.data(), plain.size());
    // A body must follow.
    if (stream.GetPosition() >= stream.GetSize()) RaiseHeader();
  } catch (const EQsError&) {
    throw;
  } catch (const Exception&) {
    // A stream that fails to read or seek is a broken header too.
    RaiseHeader();
  }
  password = std::move(result);
}

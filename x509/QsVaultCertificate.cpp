// X.509 certificates and the PEM file form (see QsVaultCertificate.h).
#include "x509/QsVaultCertificate.h"

#include <algorithm>
#include <cstring>

#include "base/QsBase64.h"
#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsHashAlgorithm.h"
#include "rtl/HexText.h"
#include "x509/QsSubjectPublicKeyInfo.h"

// ---- PEM and DER helpers

namespace QsPEM {

namespace {

// Offset of needle at or after from, or npos. The size test comes before the subtraction because
// the sizes are unsigned: 5 octets of data less a 10-octet needle would wrap to a huge number.
std::size_t Find(const TBytes& data, const std::string& needle, std::size_t from) {
  if (needle.empty() || data.size() < needle.size() || from > data.size() - needle.size()) return std::string::npos;
  auto it = std::search(data.begin() + static_cast<std::ptrdiff_t>(from), data.end(), needle.begin(), needle.end());
  return it == data.end() ? std::string::npos : static_cast<std::size_t>(it - data.begin());
}

}  // namespace

// Labels are tried in the order given, not in the order of the blocks in the data, so an earlier
// label wins even when its block comes later. Only the first block of that label is decoded.
TBytes DecodeBlock(const TBytes& data, const std::vector<std::string>& labels, std::string* labelFound) {
  if (labelFound != nullptr) labelFound->clear();
  for (const std::string& label : labels) {
    // The closing dashes are part of the pattern, so "CERTIFICATE" does not match a "CERTIFICATE
    // REQUEST" block.
    const std::string begin = "-----BEGIN " + label + "-----";
    const std::size_t start = Find(data, begin, 0);
    if (start == std::string::npos) continue;
    const std::size_t body = start + begin.size();
    const std::size_t end = Find(data, "-----END " + label, body);
    // Once a BEGIN line is found, a missing END line is an error; the text is not passed on as
    // DER.
    if (end == std::string::npos) QsUtils::RaiseError(seUnexpectedEndStorageContent);
    if (labelFound != nullptr) *labelFound = label;
    return TBase64::Decode(TBytes(data.begin() + static_cast<std::ptrdiff_t>(body),
                                  data.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  // No label matched: the input is taken to be DER already and returned unchanged, with labelFound
  // empty.
  return data;
}

std::string EncodeBlock(const TBytes& der, const std::string& label) {
  const TBytes b64 = TBase64::Encode(der);
  std::string out = "-----BEGIN " + label + "-----\n";
  // Lines of 64 characters, the last one shorter: 100 characters give lines of 64 and 36. Empty
  // input gives the BEGIN and END lines alone.
  for (std::size_t i = 0; i < b64.size(); i += 64) {
    out.append(reinterpret_cast<const char*>(b64.data()) + i, std::min<std::size_t>(64, b64.size() - i));
    out.push_back('\n');
  }
  out += "-----END " + label + "-----\n";
  return out;
}

TBytes ReadAll(TStream& stream, std::int64_t maxBytes) {
  TBytes out;
  Byte buffer[16384];
  for (;;) {
    const std::int64_t n = stream.Read(buffer, sizeof buffer);
    if (n <= 0) break;
    // Tested before the append, so out does not exceed maxBytes. Zero or a negative maxBytes means
    // no limit.
    if (maxBytes > 0 && static_cast<std::int64_t>(out.size()) + n > maxBytes) QsUtils::RaiseError(seWrongDataFormat);
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// Total length, header included, of the DER element at the start of data, or 0 when the header is
// unusable or the content is cut short. Octets after the element are allowed. For 30 82 01 0A the
// two length octets give 266 and pos is 4, so the result is 270.
std::size_t ElementLength(const TBytes& data) {
  if (data.size() < 2) return 0;
  std::size_t pos = 1;
  if ((data[0] & 0x1F) == 0x1F) return 0;  // multi-octet tags are not X.509 outer elements
  std::size_t length = data[pos++];
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    // A count of 0 is the indefinite form, which DER does not allow. At most four length octets
    // are taken, which fit a 32-bit size.
    if (count == 0 || count > 4 || data.size() - pos < count) return 0;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[pos++];
  }
  // Compared by subtraction, since pos + length could overflow for a huge encoded length.
  if (length > data.size() - pos) return 0;
  return pos + length;
}

}  // namespace QsPEM

// ---- TQsCertificate

namespace {

// Display text of a name: the first attribute of the first of these types
// that the name has, else its very first attribute.
std::string NameDisplayText(const TQsDistinguishedName& name) {
  // Common name, organizational unit, organization, then e-mail address. The type is the outer
  // loop, so a common name in the last RDN is preferred to an organization in the first.
  static const char* const Preferred[] = {"2.5.4.3", "2.5.4.11", "2.5.4.10", "1.2.840.113549.1.9.1"};
  for (const char* oid : Preferred) {
    for (int r = 0; r < name.GetCount(); ++r) {
      const TQsRelativeDistinguishedName* rdn = name.GetRDN(r);
      for (int a = 0; a < rdn->GetCount(); ++a)
        if (rdn->GetAttribute(a)->GetOId().GetValue() == oid) return rdn->GetAttribute(a)->GetValueText();
    }
  }
  for (int r = 0; r < name.GetCount(); ++r)
    if (name.GetRDN(r)->GetCount() > 0) return name.GetRDN(r)->GetAttribute(0)->GetValueText();
  return std::string();
}

}  // namespace

TQsCertificate::TQsCertificate(TQsStorageList* list) : TQsStorageItem(list) {}

TQsCertificate::~TQsCertificate() {
  // FreeData calls the release routine of the context, which may throw; an exception leaving a
  // destructor would end the program.
  try {
    FreeData();
  } catch (...) {
  }
}

std::unique_ptr<TQsStorageItem> TQsCertificate::NewItem(TQsStorageList* list) const {
  return std::make_unique<TQsCertificate>(list);
}

bool TQsCertificate::IsOwnClass(const TQsPersistent* source) const {
  return dynamic_cast<const TQsCertificate*>(source) != nullptr;
}

// Replaces the whole certificate. The old context and all decoded parts go first, then der must
// parse as one complete certificate. On failure the object is left not ready and without data, but
// it keeps the new context and releases it in the next FreeData, so the caller must not release it
// after seWrongCertContext.
void TQsCertificate::SetRawData(void* context, TQsContextRelease release, const TBytes& der) {
  TLock guard(GetLock());
  SetReady(false);
  FreeData();
  Context = context;
  ContextRelease = release;
  RawData = der;
  auto tree = std::make_unique<TQsASN1Compiler>();
  bool ok = false;
  try {
    ok = !RawData.empty() && tree->ParseBytes(asn1_CERTIFICATE_DESC, RawData);
    if (ok) {
      TQsLexemInfo* root = tree->GetRoot();
      // The outer element must start at 0 and fill the data exactly: a 4-octet header with 266
      // octets of content needs 270 octets. Anything appended to the certificate is therefore
      // refused.
      ok = root != nullptr && root->GetOffset() == 0 &&
           root->HeaderSize + root->Size == static_cast<std::int64_t>(RawData.size());
    }
  } catch (const EQsError&) {
    ok = false;
  }
  if (!ok) {
    RawData.clear();
    QsUtils::RaiseError(seWrongCertContext);
  }
  // The tree is kept only after all checks, so a ready certificate set here has a tree that
  // matches RawData.
  Decoded = std::move(tree);
  MarkReady(true);
}

TBytes TQsCertificate::GetRawData() const {
  TLock guard(GetLock());
  return RawData;
}

void TQsCertificate::SetContext(void* context, TQsContextRelease release) {
  TLock guard(GetLock());
  // The context held so far is released before it is replaced. The decoded parts stay, since they
  // come from RawData and not from the context.
  if (Context != nullptr && ContextRelease != nullptr) ContextRelease(Context);
  Context = context;
  ContextRelease = release;
}

void TQsCertificate::ImportFromStream(TStream& stream) {
  const TBytes data = QsPEM::ReadAll(stream);
  std::string label;
  TBytes der = QsPEM::DecodeBlock(data, {"CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE"}, &label);
  if (label == "TRUSTED CERTIFICATE") {
    // The certificate is followed by trust settings: keep the leading element.
    const std::size_t length = QsPEM::ElementLength(der);
    // SetRawData refuses trailing octets, so the trust settings must be cut off first. A length of
    // 0 leaves der whole, and SetRawData then judges it.
    if (length != 0) der.resize(length);
  }
  SetRawData(der);
  // Saved last, so data that SetRawData refuses does not reach the storage.
  SaveToStorage();
}

void TQsCertificate::ImportFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  ImportFromStream(stream);
}

void TQsCertificate::ExportToStream(TStream& stream, TQsCertificateEncoding encoding) {
  TBytes der;
  {
    // The octets are copied under the lock and written after it is released, so a slow stream does
    // not block other users of the certificate.
    TLock guard(GetLock());
    if (!GetReady()) QsUtils::RaiseError(seCertificateNotReady);
    der = RawData;
  }
  if (encoding == cfPEM) {
    const std::string text = QsPEM::EncodeBlock(der, "CERTIFICATE");
    stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  } else {
    stream.WriteBytes(der);
  }
}

void TQsCertificate::ExportToFile(const std::string& fileName, TQsCertificateEncoding encoding) {
  TFileStream stream(fileName, fmCreate);
  ExportToStream(stream, encoding);
}

// The way to the decoded fields for the getters; raises when the certificate is not ready. The
// caller must hold the lock, because SetRawData and FreeData destroy the tree that the reference
// points to.
TQsASN1Compiler& TQsCertificate::Tree() {
  CheckReady();
  if (!Decoded) QsUtils::RaiseError(seCertificateNotReady);
  return *Decoded;
}

TQsLexemInfo* TQsCertificate::Field(const char* name) { return Tree().GetLexem(name); }

int TQsCertificate::GetVersion() {
  TLock guard(GetLock());
  TQsLexemInfo* v = Field("Version");
  // X.509 counts versions from 0 and leaves the field out for version 1: an absent field gives 1,
  // a stored 2 gives 3.
  if (v->GetIsNull()) return 1;
  return static_cast<int>(v->GetAsInteger()) + 1;
}

std::string TQsCertificate::GetSerialNumber() {
  TLock guard(GetLock());
  return Field("SerialNumber")->GetAsString();
}

TDateTime TQsCertificate::GetNotBefore() {
  TLock guard(GetLock());
  return Field("NotBefore")->GetAsDateTime();
}

TDateTime TQsCertificate::GetNotAfter() {
  TLock guard(GetLock());
  return Field("NotAfter")->GetAsDateTime();
}

TBytes TQsCertificate::GetSignature() {
  TLock guard(GetLock());
  return Field("SignatureValue")->GetAsBytes();
}

TBytes TQsCertificate::GetTBSCertificate() {
  TLock guard(GetLock());
  // The original octets, not a new encoding: the signature was made over exactly these.
  return Field("TBSCertificate")->GetEncodedData();
}

// Decoded on first use and kept until FreeData, which ends the life of the reference. The
// identifier is the one inside the signed part; GetSignatureAlgorithmsMatch compares it with the
// outer one.
TQsSignatureAlgorithmIdentifier& TQsCertificate::GetSignatureAlgorithm() {
  TLock guard(GetLock());
  if (!SignatureAlgorithm) {
    TQsLexemInfo* inner = Tree().GetLexem("TBSCertificate")->GetLexem("Signature");
    auto algorithm = std::make_unique<TQsSignatureAlgorithmIdentifier>();
    algorithm->Decode(inner);
    // Stored only after decoding succeeded, so a failure leaves the member empty and the next call
    // tries again. The name, extension and key getters follow the same pattern.
    SignatureAlgorithm = std::move(algorithm);
  }
  return *SignatureAlgorithm;
}

bool TQsCertificate::GetSignatureAlgorithmsMatch() {
  TLock guard(GetLock());
  // Compares the encodings, so a difference in the parameters counts as well as one in the
  // algorithm.
  return Tree().GetLexem("TBSCertificate")->GetLexem("Signature")->GetEncodedData() ==
         Tree().GetLexem("SignatureAlgorithm")->GetEncodedData();
}

TQsDistinguishedName& TQsCertificate::GetIssuerName() {
  TLock guard(GetLock());
  if (!IssuerName) {
    auto name = std::make_unique<TQsDistinguishedName>();
    name->ReadLexem(Field("Issuer"));
    IssuerName = std::move(name);
  }
  return *IssuerName;
}

TQsDistinguishedName& TQsCertificate::GetSubjectName() {
  TLock guard(GetLock());
  if (!SubjectName) {
    auto name = std::make_unique<TQsDistinguishedName>();
    name->ReadLexem(Field("Subject"));
    SubjectName = std::move(name);
  }
  return *SubjectName;
}

std::string TQsCertificate::GetIssuer() { return NameDisplayText(GetIssuerName()); }

std::string TQsCertificate::GetSubject() { return NameDisplayText(GetSubjectName()); }

TBytes TQsCertificate::GetExtensionsDER() {
  TLock guard(GetLock());
  TQsLexemInfo* extensions = Field("Extensions");
  if (extensions->GetIsNull()) return TBytes();
  TBytes der = extensions->GetEncodedData();
  // The node carries the explicit [3] tag: hand out the inner SEQUENCE.
  if (!der.empty() && der[0] == 0xA3) {
    std::size_t pos = 1;
    std::size_t len = der.size() > 1 ? der[1] : 0;
    pos = 2;
    // Skips the tag, the first length octet and any further ones. A3 20 has a short length, so pos
    // stays 2; A3 82 01 05 has two more length octets, so pos becomes 4.
    if (len & 0x80) pos += len & 0x7F;
    if (pos > der.size()) return TBytes();
    der.erase(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  return der;
}

TQsExtensions& TQsCertificate::GetExtensions() {
  TLock guard(GetLock());
  if (!Extensions) {
    auto extensions = std::make_unique<TQsExtensions>();
    TQsLexemInfo* node = Field("Extensions");
    // A certificate without extensions gets an empty object, so callers can search it without a
    // test for null.
    if (!node->GetIsNull()) extensions->ParseExtensions(node);
    Extensions = std::move(extensions);
  }
  return *Extensions;
}

std::string TQsCertificate::GetSubjectKeyIdentifier() {
  auto* ski = GetExtensions().Find<TQsCertSubjectKeyIdExtension>();
  return ski == nullptr ? std::string() : ski->KeyIdentifier;
}

// Imports the public key on first use and keeps two copies. Key is handed out and may be given its
// private part by the caller; CertifiedKey is the reference that KeyChanged checks against and
// restores from.
TQsKey& TQsCertificate::GetKey() {
  TLock guard(GetLock());
  TQsASN1Compiler& tree = Tree();
  // A key that the caller has emptied is dropped and built again from the certificate, so only the
  // public part comes back. This object is detached as owner before the key is destroyed.
  if (Key && !Key->GetReady()) {
    Key->DetachOwner(this);
    Key.reset();
    CertifiedKey.reset();
  }
  if (!Key) {
    TQsLexemInfo* spki = tree.GetLexem("SubjectPublicKeyInfo");
    TQsLexemInfo* algorithm = spki->GetLexem("Algorithm");
    const std::string oid = algorithm->GetLexem("Algorithm")->GetAsOId();
    TQsLexemInfo* params = algorithm->GetLexem("Parameters");
    // The parameters are passed on in encoded form; absent ones become an empty array.
    const TBytes parameters = params->GetIsNull() ? TBytes() : params->GetEncodedData();
    auto key = std::make_unique<TQsKey>();
    QsSubjectPublicKeyInfo::ImportPublicKey(*key, oid, parameters, spki->GetLexem("SubjectPublicKey")->GetAsBytes());
    auto certified = std::make_unique<TQsKey>();
    certified->Assign(key.get());
    // Owner attached last: the import itself is no key change.
    key->AttachOwner(this);
    Key = std::move(key);
    CertifiedKey = std::move(certified);
  }
  return *Key;
}

const TQsASN1AlgorithmIdentifier& TQsCertificate::GetPublicKeyAlgorithm() {
  TLock guard(GetLock());
  if (!PublicKeyAlgorithm) {
    auto algorithm = std::make_unique<TQsASN1AlgorithmIdentifier>();
    algorithm->Decode(Tree().GetLexem("SubjectPublicKeyInfo")->GetLexem("Algorithm"));
    // The object is handed out by reference and describes what the certificate says, so it is
    // locked against changes.
    algorithm->SetReadOnly(true);
    PublicKeyAlgorithm = std::move(algorithm);
  }
  return *PublicKeyAlgorithm;
}

// The OID is that of RSASSA-PSS keys; plain RSA keys carry a different one.
bool TQsCertificate::GetKeyIsRSAPSS() {
  return GetPublicKeyAlgorithm().GetAlgorithm().GetValue() == "1.2.840.113549.1.1.10";
}

bool TQsCertificate::GetIsSelfSigned() {
  TLock guard(GetLock());
  CheckReady();
  // -1 means not yet determined; 0 or 1 is kept until FreeData. The calls below take the same lock
  // again on this thread, so the lock has to be re-entrant.
  if (SelfSignedState == -1) {
    try {
      // The names are compared first, which spares the signature check for most issued
      // certificates. An error in either step counts as not self-signed instead of reaching the
      // caller.
      SelfSignedState = GetIssuerName().IsEqual(&GetSubjectName()) && VerifySignature(*this) ? 1 : 0;
    } catch (const Exception&) {
      SelfSignedState = 0;
    } catch (const std::exception&) {
      SelfSignedState = 0;
    }
  }
  return SelfSignedState == 1;
}

TBytes TQsCertificate::GetFingerprint(TQsHashAlgorithm hash) {
  CheckReady();
  // The hash covers the complete DER, signature included, unlike GetTBSCertificate.
  return CipherFactory::CreateHash(hash)->ComputeHash(GetRawData());
}

std::string TQsCertificate::GetFingerprintString(TQsHashAlgorithm hash) {
  return HexText::Encode(GetFingerprint(hash), HexText::Letters::Lower, ":");
}

TBytes TQsCertificate::Sign(const TBytes& data, TQsHashAlgorithm hash, TQsPaddingMode padding) {
  CheckReady();
  // The key imported from the certificate is public; signing needs the private part, which a
  // caller adds to the key returned by GetKey and KeyChanged accepts.
  return GetKey().Sign(data, hash, padding);
}

TBytes TQsCertificate::SignHash(const TBytes& hash, TQsHashAlgorithm hashAlgorithm, TQsPaddingMode padding) {
  CheckReady();
  return GetKey().SignHash(hash, hashAlgorithm, padding);
}

bool TQsCertificate::VerifySign(const TBytes& data, const TBytes& signature, TQsHashAlgorithm hash,
                                TQsPaddingMode padding) {
  CheckReady();
  return GetKey().VerifySign(data, signature, hash, padding);
}

bool TQsCertificate::VerifyHashSign(const TBytes& hash, const TBytes& signature, TQsHashAlgorithm hashAlgorithm,
                                    TQsPaddingMode padding) {
  CheckReady();
  return GetKey().VerifyHashSign(hash, signature, hashAlgorithm, padding);
}

TBytes TQsCertificate::Encrypt(const TBytes& data) {
  CheckReady();
  // The padding mode is fixed and must stay the same as in Decrypt, or data encrypted here could
  // not be read back.
  return GetKey().Encrypt(data, TQsPaddingMode::pmPKCS2);
}

TBytes TQsCertificate::Decrypt(const TBytes& data) {
  CheckReady();
  return GetKey().Decrypt(data, TQsPaddingMode::pmPKCS2);
}

// Checks the signature of this certificate with the key of issuer. Names, validity dates and
// extensions are not looked at; that is up to the caller.
bool TQsCertificate::VerifySignature(TQsCertificate& issuer) {
  TBytes tbs;
  TBytes signature;
  std::unique_ptr<TQsSignatureAlgorithmIdentifier> algorithm;
  {
    // Everything needed is copied in this block, so the lock is released before issuer.GetKey()
    // takes the lock of the other certificate. Two certificates checked against each other by two
    // threads thus do not wait on each other here.
    TLock guard(GetLock());
    tbs = GetTBSCertificate();
    signature = GetSignature();
    // RFC 5280 4.1.1.2: the outer algorithm must be the signed one; a
    // certificate whose two identifiers differ has no valid signature.
    if (!GetSignatureAlgorithmsMatch()) return false;
    algorithm = std::make_unique<TQsSignatureAlgorithmIdentifier>();
    algorithm->Assign(&GetSignatureAlgorithm());
  }
  return QsSubjectPublicKeyInfo::VerifyWithKey(issuer.GetKey(), *algorithm, tbs, signature);
}

void TQsCertificate::GetSignatureHashAndPadding(const TQsSignatureAlgorithmIdentifier& algorithm,
                                                TQsPaddingMode& padding, TQsHashAlgorithm& hash) {
  padding = algorithm.GetPaddingMode();
  // The PSS signature OID does not name a hash; it is in the parameters. For other paddings the
  // algorithm itself determines it.
  hash = padding == TQsPaddingMode::pmPSS ? algorithm.GetPSSParams().HashAlgorithm : algorithm.GetHashAlgorithm();
}

// Accepts or undoes a change to the key handed out by GetKey. The new key must be private and
// equal to the certified one; otherwise the old key is put back and the error goes on to the code
// that made the change. RestoringKey keeps the restoring Assign from being checked as another
// change.
void TQsCertificate::KeyChanged(TQsKey& key) {
  if (RestoringKey || !Key || &key != Key.get()) return;
  try {
    if (!Key->GetIsPrivate() || !Key->IsEqual(CertifiedKey.get())) QsUtils::RaiseError(seCertKeyCannotBeChanged);
    // The certificate names its key's algorithm: a private key read from a
    // PKCS#1 file keeps the RSASSA-PSS restriction of the certificate.
    Key->SetRSAPSSRestriction(CertifiedKey->GetIsRSAPSSKey(), CertifiedKey->GetRSAPSSKeyParameters());
    // The first accepted private key becomes the reference, so a later refused change restores the
    // private key and not just the public one.
    if (!CertifiedKey->GetIsPrivate()) CertifiedKey->Assign(Key.get());
  } catch (...) {
    RestoringKey = true;
    try {
      // A failure to restore is swallowed so that the rethrow below reports the original error.
      Key->Assign(CertifiedKey.get());
    } catch (...) {
    }
    RestoringKey = false;
    throw;
  }
}

bool TQsCertificate::IsEqual(const TQsPersistent* other) {
  auto* cert = dynamic_cast<const TQsCertificate*>(other);
  if (cert == nullptr) return false;
  // The getters are not const because they decode on demand; the certificate data of the peer is
  // not changed.
  auto* peer = const_cast<TQsCertificate*>(cert);
  CheckReady();
  peer->CheckReady();
  if (GetRawData() != peer->GetRawData()) return false;
  // The same DER means the same public key, so what remains is whether both hold a private key or
  // neither does.
  return GetKey().GetIsPrivate() == peer->GetKey().GetIsPrivate();
}

void TQsCertificate::InternalAssign(const TQsPersistent* source) {
  auto* cert = dynamic_cast<const TQsCertificate*>(source);
  if (cert == nullptr)
    throw EQsError::CreateFmt(seInvalidObjectClass, QsConsts::sinvalidobjectclass, "TQsCertificate",
                              source == nullptr ? "nil" : QsFunctions::ClassNameOf(source).c_str());
  // A copy of the source's DER, taken before this object is changed. The context and a private key
  // held by the source are not carried over; the key is imported again from the certificate when
  // needed.
  const TBytes data = cert->GetRawData();
  const bool ready = cert->GetReady();
  SetRawData(data);
  // SetRawData marks the object ready, so the state of the source is applied after it.
  MarkReady(ready);
}

// Drops the context and everything derived from RawData, but not RawData itself. References
// returned by the getters for names, extensions, algorithms and the key are invalid afterwards.
// Calling it twice does no harm, since the pointers are cleared.
void TQsCertificate::FreeData() {
  TLock guard(GetLock());
  if (Context != nullptr && ContextRelease != nullptr) ContextRelease(Context);
  Context = nullptr;
  ContextRelease = nullptr;
  Decoded.reset();
  IssuerName.reset();
  SubjectName.reset();
  SignatureAlgorithm.reset();
  PublicKeyAlgorithm.reset();
  Extensions.reset();
  // Detached first, so the key does not keep a pointer to this certificate as its owner.
  if (Key) Key->DetachOwner(this);
  Key.reset();
  CertifiedKey.reset();
  SelfSignedState = -1;
}

// ---- TQsCertificateList

void TQsCertificateList::Add(std::unique_ptr<TQsCertificate> certificate) {
  if (!certificate) QsUtils::RaiseError(seInvalidInputArgs);
  TLock guard(Lock);
  // Items keep the order in which they were added, and duplicates are not filtered out.
  Items.push_back(std::move(certificate));
}

TQsCertificate* TQsCertificateList::FindCertificateBySubject(const TQsDistinguishedName& name) const {
  TLock guard(Lock);
  for (const auto& item : Items) {
    // The first match in that order wins when several certificates share a subject. The subject is
    // decoded on demand, so an item that is not ready raises here. The list keeps ownership of the
    // result.
    if (item->GetSubjectName().IsEqual(&name)) return item.get();
  }
  return nullptr;
}

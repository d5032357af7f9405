// CMS signatures and SignedData (see QsCMSSignedData.h for the guarantees).
#include "x509/QsCMSSignedData.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "crypto/QsAlgorithmSupport.h"
#include "keys/curves/QsVaultEC.h"
#include "x509/QsSubjectPublicKeyInfo.h"

namespace {

// The node of element i of a decoded or filled array (SET OF / SEQUENCE
// OF): the element itself, not its container.
TQsLexemInfo* ItemNode(TQsLexemInfo* array, int i) {
  // The static_cast trusts the caller to pass an array node whose items are complex nodes. An item
  // without children is returned itself, so the result is never null.
  auto* item = static_cast<TQsComplexLexemInfo*>(array->GetItem(i));
  return item->Children.empty() ? item : item->Children.front().get();
}

// Removes the zero padding from the front of a fixed-width integer but keeps the last octet, so
// zero still has one octet to encode: 00 00 05 becomes 05, 00 00 becomes 00. An empty value stays
// empty.
TBytes StripZeros(TBytes v) {
  std::size_t n = 0;
  while (n + 1 < v.size() && v[n] == 0) ++n;
  v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
  return v;
}

// The key gives DSA signatures as r || s; CMS carries Dss-Sig-Value.
TBytes DSARawToDER(const TBytes& raw) {
  // r and s are equally wide, so the middle splits them: with 40 octets, 0 to 19 are r and 20 to
  // 39 are s.
  const std::size_t half = raw.size() / 2;
  TQsASN1Compiler c;
  // The EC signature template serves for DSA as well, because both are a SEQUENCE of the two
  // INTEGERs r and s.
  c.Parse(asn1_EC_SIGN_DESC);
  c.GetLexem("R")->SetAsBigInteger(StripZeros(TBytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(half))));
  c.GetLexem("S")->SetAsBigInteger(StripZeros(TBytes(raw.begin() + static_cast<std::ptrdiff_t>(half), raw.end())));
  return c.Build();
}

// The content type of the ContentInfo the octets start with; "" when they
// do not start like one.
std::string OuterContentType(const TBytes& data) {
  const std::size_t n = data.size();
  if (n < 4 || data[0] != 0x30) return std::string();
  // Skips the outer tag and length. In the long form the low seven bits of the second octet count
  // the length octets that follow: 30 82 01 00 06 gives at = 2 + 2 = 4. The indefinite form 80
  // counts none, so at = 2.
  const std::size_t at = 2 + ((data[1] & 0x80) ? (data[1] & 0x7F) : 0);
  // This bound covers both data[at] and data[at + 1], the OID's tag and length. It is needed
  // because at comes from the input and can be as large as 129.
  if (at + 2 > n || data[at] != 0x06) return std::string();
  const std::size_t length = data[at + 1];
  // Only a short-form OID length is taken, and the OID must lie wholly within the octets given; a
  // truncated head therefore yields "" and no read past its end.
  if (length == 0 || length > 0x7F || at + 2 + length > n) return std::string();
  try {
    return TQsASN1Reader::ReadOId(TBytes(data.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                         data.begin() + static_cast<std::ptrdiff_t>(at + 2 + length)));
  } catch (const EQsError&) {
    return std::string();
  }
}

// Raised when the input does not fit the SignedData template: another
// kind of CMS message, or malformed data.
[[noreturn]] void RaiseNotSignedData(const TBytes& head) {
  // Tells the two errors apart: a readable type other than SignedData raises seNotSignedData,
  // while an unreadable start, or a SignedData that broke further in, raises seWrongDataFormat.
  const std::string type = OuterContentType(head);
  if (!type.empty() && type != QsCMSOId::SignedData) throw EQsError(seNotSignedData);
  throw EQsError(seWrongDataFormat);
}

const char* const OIdEd25519 = "1.3.101.112";

// The cast gives null for another curve class and for a null curve pointer, so both answer false.
// The class alone is not enough: only Mode 1 counts as Ed25519 here.
bool IsEd25519Key(const TQsKey& key) {
  const auto* curve = dynamic_cast<const TQsECCryptographyX25519*>(key.GetECRecord().Curve.get());
  return key.GetAlgorithm() == aaEC && curve != nullptr && curve->Mode == 1;
}

// Puts the attributes in DER order (X.690 11.6: SET OF elements ascending
// by their encodings), which verifiers that encode the set again need.
void SortForDER(TQsPKCS7Attributes& attributes) {
  std::vector<std::pair<TBytes, std::unique_ptr<TQsPersistent>>> items;
  // Each pass moves the first attribute out of the set, which ends the loop. The encoding is taken
  // while the set still owns the attribute; Extract then hands ownership to items until the sorted
  // attributes are added back.
  while (attributes.GetCount() > 0) {
    TQsPKCS7Attribute* first = attributes.GetAttribute(0);
    TBytes encoding = first->Encode();
    items.emplace_back(std::move(encoding), attributes.Extract(first));
  }
  // Octets are compared from the left, as DER asks. Attributes with equal encodings keep their
  // relative order.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& item : items) attributes.Add(std::move(item.second));
}

// A range test on the enumeration: the RSA algorithms must stay together between these two values.
// One added outside the range would be replaced when Sign runs with a DSA or EC key.
bool IsRSASignatureAlgorithm(TQsSignatureAlgorithm value) {
  return value >= saRSA_Encryption && value <= saMD2_RSA_Encryption;
}

// The signature algorithm OID that fits a DSA or EC key and the digest
// (RFC 5758 and RFC 3279 identifiers, written without parameters).
std::string KeySignatureAlgorithm(TQsAsymmetricAlgorithm key, TQsHashAlgorithm digest) {
  // For an EC key, SHA-256 and any digest not listed end in ecdsa-with-SHA256.
  if (key == aaEC) {
    switch (digest) {
      case haSHA1: return "1.2.840.10045.4.1";
      case haSHA2_224: return "1.2.840.10045.4.3.1";
      case haSHA2_384: return "1.2.840.10045.4.3.3";
      case haSHA2_512: return "1.2.840.10045.4.3.4";
      default: return "1.2.840.10045.4.3.2";
    }
  }
  // A key that is not EC is treated as DSA. Digests without an entry, SHA-384 for example, get the
  // plain DSA identifier, which names no hash.
  switch (digest) {
    case haSHA1: return "1.2.840.10040.4.3";
    case haSHA2_224: return "2.16.840.1.101.3.4.3.1";
    case haSHA2_256: return "2.16.840.1.101.3.4.3.2";
    default: return "1.2.840.10040.4.1";
  }
}

// Lifts an object's read-only state for a change and restores it.
template <class T>
class TWritable {
 public:
  // Remembers the state found, so that nested use on one object ends with the outermost state, and
  // the destructor restores it when the change throws as well. The object must outlive this guard.
  explicit TWritable(T& object) : Object(object), Was(object.GetReadOnly()) { Object.SetReadOnly(false); }
  ~TWritable() { Object.SetReadOnly(Was); }
  TWritable(const TWritable&) = delete;
  TWritable& operator=(const TWritable&) = delete;

 private:
  T& Object;
  bool Was;
};

}  // namespace

// ---- TQsCMSSignature ----

TQsCMSSignature::TQsCMSSignature() { SetReadOnly(true); }

// The constructor makes a signature read-only, so the new object is opened for Assign and locked
// again before it is handed out.
std::unique_ptr<TQsPersistent> TQsCMSSignature::Clone() const {
  auto copy = std::make_unique<TQsCMSSignature>();
  copy->SetReadOnly(false);
  copy->Assign(this);
  copy->SetReadOnly(true);
  return copy;
}

// Nothing is read here. GetDigest and GetSignedBytes read the window's stream later, so it has to
// stay open until signing or checking is done. Where both sources are set, the window wins over
// the octets.
void TQsCMSSignature::SetContentSource(const TBytes& content, const TQsStreamInfo& window) {
  Content = content;
  StreamInfo.Assign(&window);
}

// Keeps only the pointer, so the certificate must live as long as this signature may use it, or be
// replaced by another bind.
void TQsCMSSignature::BindCertificate(TQsCertificate* certificate) { Certificate = certificate; }

// Empty content counts as none, and so does a stream window of length zero. GetDigest and
// GetSignedBytes apply the same tests.
bool TQsCMSSignature::HasContent() const {
  return (StreamInfo.Stream != nullptr && StreamInfo.Count >= 1) || !Content.empty();
}

// Two digests come from here: with contentOnly the one that belongs in the message-digest
// attribute, otherwise the one that is signed. They are the same when there are no signed
// attributes, because the signature then covers the content directly.
TBytes TQsCMSSignature::GetDigest(bool contentOnly) const {
  if (contentOnly || SignedAttributes.GetCount() == 0) {
    if (StreamInfo.Stream != nullptr && StreamInfo.Count >= 1) {
      // Positioned on every call, since signing and checking can each digest the same window more
      // than once.
      StreamInfo.Stream->SetPosition(StreamInfo.Position);
      return ComputeDigestStream(StreamInfo.Stream, StreamInfo.Count);
    }
    if (Content.empty()) throw EQsError(seContentDataNotFound);
    return ComputeDigest(Content);
  }
  // RFC 5652 section 5.4: the DER of the attributes with the SET OF tag.
  TBytes der = SignedAttributes.Encode();
  if (der.empty()) throw EQsError(seContentDataNotFound);
  // Only the first octet differs between the two taggings; length and contents stay as encoded.
  // Inside the SignerInfo the set carries its context tag, but the digest is defined over the
  // universal SET tag 31.
  der[0] = 0x31;
  return ComputeDigest(der);
}

// Makes the same choice as GetDigest(false) but returns the octets undigested, for Ed25519, which
// signs the message itself. The two must be changed together. A stream window is loaded into
// memory whole.
TBytes TQsCMSSignature::GetSignedBytes() const {
  if (SignedAttributes.GetCount() == 0) {
    if (StreamInfo.Stream != nullptr && StreamInfo.Count >= 1) {
      TBytes content(static_cast<std::size_t>(StreamInfo.Count));
      StreamInfo.Stream->SetPosition(StreamInfo.Position);
      StreamInfo.Stream->ReadBuffer(content.data(), StreamInfo.Count);
      return content;
    }
    if (Content.empty()) throw EQsError(seContentDataNotFound);
    return Content;
  }
  TBytes der = SignedAttributes.Encode();
  if (der.empty()) throw EQsError(seContentDataNotFound);
  der[0] = 0x31;
  return der;
}

// Works out hash and padding for both Sign and CheckSignature, so that the two agree. It can
// change the certificate's key: PSS parameters carried by the signature algorithm are set on the
// key, and the key's parameters then supply the hash.
void TQsCMSSignature::GetSignParams(TQsHashAlgorithm& hash, TQsPaddingMode& padding) {
  const TQsSignatureAlgorithm value = GetSignatureAlgorithmValue();
  if (value == saRSA_PSS_Encryption) {
    if (Certificate == nullptr) throw EQsError(seCertificateNotExists);
    TQsKey& key = Certificate->GetKey();
    if (!SignatureAlgorithm.GetParameters().empty()) {
      TQsPSSParams decoded;
      decoded.Decode(SignatureAlgorithm.GetParameters());
      key.SetPSSParams(&decoded);
    }
    hash = static_cast<const TQsKey&>(key).GetPSSParams().HashAlgorithm;  // read only: not made given
    padding = TQsPaddingMode::pmPSS;
  } else {
    // An algorithm that is unknown or names no hash leaves haNone, and the last step then falls
    // back to the signature's digest algorithm. PKCS#1 padding is reported for DSA and EC keys
    // too.
    hash = value == saUnknown ? haNone : CipherFactory::SignatureAlgorithmToHash(value);
    padding = TQsPaddingMode::pmPKCS1;
  }
  if (hash == haNone) hash = GetDigestHashAlgorithm();
}

// Brings the three managed attributes in line with IncludedAttributes: one that is not included is
// removed, a missing one is made, and one already present keeps its value. DigestAlgorithm must be
// final before the call, because the message digest is computed with it.
void TQsCMSSignature::PrepareSignedAttributes() {
  if (IncludedAttributes.Contains(ciaContentType)) {
    // id-data is only the fallback. TQsCMSSignedData::Sign sets the real content type beforehand,
    // and that value is then kept.
    if (FindSignedAttribute(QsCMSOId::ContentType) == nullptr) SetContentType(QsCMSOId::Data);
  } else {
    RemoveSignedAttribute(QsCMSOId::ContentType);
  }
  if (IncludedAttributes.Contains(ciaMessageDigest)) {
    // Raises seContentDataNotFound when no content has been set, so the content source must be
    // bound before signing.
    if (FindSignedAttribute(QsCMSOId::MessageDigest) == nullptr) SetMessageDigest(GetDigest(true));
  } else {
    RemoveSignedAttribute(QsCMSOId::MessageDigest);
  }
  if (IncludedAttributes.Contains(ciaSigningTime)) {
    if (FindSignedAttribute(QsCMSOId::SigningTime) == nullptr) SetSigningTime(UtcNow());
  } else {
    RemoveSignedAttribute(QsCMSOId::SigningTime);
  }
  // Signed and sent in DER order (RFC 5652 5.4), whatever the key: a
  // verifier that encodes the SET again gets the same bytes.
  SortForDER(SignedAttributes);
}

// The order matters: the algorithms are settled first, then the attributes are completed and
// sorted, and only then is the digest taken, because it covers the encoded attributes. A change to
// the signed attributes after this makes the signature invalid.
void TQsCMSSignature::Sign() {
  if (Certificate == nullptr) throw EQsError(seCertificateNotExists);
  TQsKey& key = Certificate->GetKey();
  // EC keys are exempt, since their much shorter lengths are not comparable. For the others 1024
  // bits pass and 1023 raise.
  if (key.GetAlgorithm() != aaEC && key.GetBitCount() < 1024) throw EQsError(seSmallCertificateKeyLength);
  if (IsEd25519Key(key)) {
    // RFC 8419: id-Ed25519, SHA-512 for the message digest, and the
    // signature over the signed bytes themselves (pure EdDSA).
    SignatureAlgorithm.SetAlgorithmText(OIdEd25519);
    SignatureAlgorithm.SetParameters(TBytes());
    // Has to come before PrepareSignedAttributes, which computes the message digest with this
    // algorithm.
    DigestAlgorithm.SetAlgorithmText(CipherFactory::HashToOID(haSHA2_512));
    PrepareSignedAttributes();
    Signature = Certificate->Sign(GetSignedBytes(), haNone, TQsPaddingMode::pmNone);
    return;
  }
  // A DSA or EC key cannot make an RSA signature: name the algorithm it
  // does make, so that other verifiers accept the message.
  if (key.GetAlgorithm() != aaRSA) {
    const std::string& oid = SignatureAlgorithm.GetAlgorithm().GetValue();
    TQsSignatureAlgorithm current = saUnknown;
    // An empty identifier is not looked up and stays saUnknown, which leads to the replacement
    // below.
    if (!oid.empty()) current = CipherFactory::OIDToSignatureAlgorithm(oid);
    // An algorithm already named that is known and not RSA is kept. Example: an EC key with an RSA
    // algorithm and a SHA-384 digest changes to 1.2.840.10045.4.3.3, without parameters.
    if (current == saUnknown || IsRSASignatureAlgorithm(current)) {
      SignatureAlgorithm.SetAlgorithmText(KeySignatureAlgorithm(key.GetAlgorithm(), GetDigestHashAlgorithm()));
      SignatureAlgorithm.SetParameters(TBytes());
    }
  }
  PrepareSignedAttributes();
  TQsHashAlgorithm hash = haNone;
  TQsPaddingMode padding = TQsPaddingMode::pmPKCS1;
  GetSignParams(hash, padding);
  TBytes value = Certificate->SignHash(GetDigest(false), hash, padding);
  // Only DSA values are converted; an EC signature is stored just as the key returns it.
  // CheckSignature undoes this step for DSA keys.
  if (key.GetAlgorithm() == aaDSA) value = DSARawToDER(value);
  Signature = std::move(value);
}

// Checks in two steps: the stored message digest against the content, then the signature value
// against the attributes, or against the content itself when there are none. Returning normally
// means that both held; every failure raises.
void TQsCMSSignature::CheckSignature() {
  if (Certificate == nullptr) throw EQsError(seCertificateNotExists);
  if (Signature.empty()) throw EQsError(seSignatureNotFound);
  const TBytes stored = GetMessageDigest();
  // Signed attributes without a message digest would bind no content.
  if (SignedAttributes.GetCount() > 0 && stored.empty()) throw EQsError(seMessageDigestNotExists);
  // The comparison needs both sides. Without signed attributes there is no stored digest, and the
  // signature check below covers the content. With attributes but no content bound, only the
  // signature over the attributes is checked. With neither, the digest step raises
  // seContentDataNotFound.
  if (HasContent() && !stored.empty() && GetDigest(true) != stored) throw EQsError(seInvalidMessageDigest);
  if (SignatureAlgorithm.GetAlgorithm().GetValue() == OIdEd25519) {
    bool ok = false;
    try {
      // The key test comes first, so a certificate with another kind of key ends as
      // seInvalidSignature without a verification attempt.
      ok = IsEd25519Key(Certificate->GetKey()) &&
           Certificate->VerifySign(GetSignedBytes(), Signature, haNone, TQsPaddingMode::pmNone);
    } catch (const EQsError& e) {
      // Errors that say nothing about the signature value, such as missing content, are passed on
      // and not reported as an invalid signature.
      if (e.ErrorCode != seWrongDataFormat && e.ErrorCode != seInvalidSignature) throw;
    }
    if (!ok) throw EQsError(seInvalidSignature);
    return;
  }
  TQsHashAlgorithm hash = haNone;
  TQsPaddingMode padding = TQsPaddingMode::pmPKCS1;
  GetSignParams(hash, padding);
  const TBytes digest = GetDigest(false);
  TQsKey& key = Certificate->GetKey();
  TBytes value = Signature;
  if (key.GetAlgorithm() == aaDSA) {
    // Turns the DER form back into the r || s form the key verifies. An empty result is treated as
    // an invalid signature.
    value = QsSubjectPublicKeyInfo::DSASignatureHalves(Signature, key);
    if (value.empty()) throw EQsError(seInvalidSignature);
  }
  bool ok = false;
  try {
    ok = Certificate->VerifyHashSign(digest, value, hash, padding);
  } catch (const EQsError& e) {
    // A signature value the key cannot even read is an invalid signature.
    if (e.ErrorCode != seWrongDataFormat && e.ErrorCode != seInvalidSignature) throw;
  }
  if (!ok) throw EQsError(seInvalidSignature);
}

void TQsCMSSignature::Decode(TQsLexemInfo* node) {
  if (node == nullptr) throw EQsError(seInvalidInputArgs);
  // Locks the signature on every way out, exceptions included. Unlike TWritable it does not
  // restore the earlier state: a decoded signature always ends read-only.
  struct TRestore {
    TQsCMSSignature& S;
    ~TRestore() { S.SetReadOnly(true); }
  } restore{*this};
  SetReadOnly(false);
  // Drops the earlier binding and flags, so that nothing from a previous message is used with the
  // new fields.
  Certificate = nullptr;
  IncludedAttributes = TQsCMSIncludedAttributes();
  SMIMEAttributes.Clear();
  SignerIdentifier.Decode(node->GetLexem("Sid"));
  DigestAlgorithm.Decode(node->GetLexem("DigestAlgorithm"));
  SignatureAlgorithm.Decode(node->GetLexem("SignatureAlgorithm"));
  TQsLexemInfo* signedAttrs = node->GetLexem("SignedAttrs");
  SignedAttributes.ReadLexem(signedAttrs->GetIsNull() ? nullptr : signedAttrs);
  TQsLexemInfo* unsignedAttrs = node->GetLexem("UnsignedAttrs");
  UnsignedAttributes.ReadLexem(unsignedAttrs->GetIsNull() ? nullptr : unsignedAttrs);
  Signature = node->GetLexem("Signature")->GetContent();
  // IncludedAttributes is rebuilt from what the message carries. Attributes without a value are
  // passed over, which also makes GetValue(0) valid below.
  for (int i = 0; i < SignedAttributes.GetCount(); ++i) {
    const TQsPKCS7Attribute* a = SignedAttributes.GetAttribute(i);
    if (a->GetValueCount() == 0) continue;
    const std::string& type = a->GetOId().GetValue();
    if (type == QsCMSOId::ContentType) {
      IncludedAttributes.Include(ciaContentType);
    } else if (type == QsCMSOId::MessageDigest) {
      IncludedAttributes.Include(ciaMessageDigest);
    } else if (type == QsCMSOId::SigningTime) {
      IncludedAttributes.Include(ciaSigningTime);
    } else if (type == QsCMSOId::SMIMECapabilities) {
      IncludedAttributes.Include(ciaSMIMEAttribute);
      const TQsASN1Attribute* v = a->GetValue(0);
      SMIMEAttributes.Decode(v->GetValue());
    }
  }
  // Depends on SetCertificates having been called with a list that is already filled. Without a
  // list Certificate stays null, and CheckSignature raises seCertificateNotExists until
  // BindCertificate is called.
  if (Certificates != nullptr) Certificate = Certificates->Find(SignerIdentifier);
}

TBytes TQsCMSSignature::Encode() const {
  TQsASN1Compiler c;
  c.Parse(asn1_SIGNER_INFO_DESC);
  TQsLexemInfo* root = c.GetRoot();
  root->GetLexem("Version")->SetAsInteger(GetVersion());
  root->GetLexem("Sid")->SetEncodedData(SignerIdentifier.Encode());
  DigestAlgorithm.WriteTo(root->GetLexem("DigestAlgorithm"));
  // The attributes are written as they stand, without sorting: they must give the octets that were
  // signed. An empty set is left out, since an absent field tells a verifier that the content was
  // signed directly.
  if (SignedAttributes.GetCount() > 0) root->GetLexem("SignedAttrs")->SetEncodedData(SignedAttributes.Encode());
  TQsLexemInfo* algorithm = root->GetLexem("SignatureAlgorithm");
  algorithm->GetLexem("Algorithm")->SetAsOId(SignatureAlgorithm.GetAlgorithm().GetValue());
  TQsSignatureAlgorithm value = saUnknown;
  // An algorithm identifier that cannot be resolved must not stop the encoding; it is written
  // without parameters.
  try {
    value = GetSignatureAlgorithmValue();
  } catch (const EQsError&) {
    value = saUnknown;
  }
  TBytes parameters;
  if (value == saRSA_PSS_Encryption) {
    parameters = SignatureAlgorithm.GetParameters();
    // PSS parameters come from the algorithm if it has them, else from the bound certificate's
    // key, else an ASN.1 NULL (05 00) is written.
    if (parameters.empty()) {
      if (Certificate != nullptr)
        parameters = static_cast<const TQsKey&>(Certificate->GetKey()).GetPSSParams().Encode();
      else
        parameters = TBytes{0x05, 0x00};
    }
  } else if (value == saRSA_Encryption) {
    parameters = TBytes{0x05, 0x00};
  }
  if (!parameters.empty()) algorithm->GetLexem("Parameters")->SetEncodedData(parameters);
  root->GetLexem("Signature")->SetAsBytes(Signature);
  if (UnsignedAttributes.GetCount() > 0)
    root->GetLexem("UnsignedAttrs")->SetEncodedData(UnsignedAttributes.Encode());
  return c.Build();
}

// ---- TQsCMSSignatures ----

void TQsCMSSignatures::SetSignature(int index, std::unique_ptr<TQsCMSSignature> item) {
  // Refused before SetItem, so the list keeps its old item and never holds a null one.
  if (!item) throw EQsError(seInvalidInputArgs);
  SetItem(index, std::move(item));
}

// ---- TQsCMSSignedData ----

TQsCMSSignedData::TQsCMSSignedData() { ContentInfo.SetReadOnly(true); }

// The signatures were made over the old content, so replacing the content drops them. SetData and
// SetDataStream do the same; the detached setters keep them.
void TQsCMSSignedData::SetContentInfo(const TQsCMSContentInfo* contentInfo) {
  if (contentInfo == nullptr) throw EQsError(seInvalidInputArgs);
  TWritable<TQsCMSContentInfo> writable(ContentInfo);
  ContentInfo.Assign(contentInfo);
  Signatures.Clear();
}

void TQsCMSSignedData::SetData(const TBytes& data) {
  TWritable<TQsCMSContentInfo> writable(ContentInfo);
  ContentInfo.SetData(data);
  Signatures.Clear();
}

void TQsCMSSignedData::SetDataStream(TStream* stream) {
  if (stream == nullptr) throw EQsError(seInvalidInputArgs);
  TWritable<TQsCMSContentInfo> writable(ContentInfo);
  ContentInfo.SetDataStream(stream);
  Signatures.Clear();
}

void TQsCMSSignedData::SetDetachedContent(const TBytes& data) {
  {
    TWritable<TQsCMSContentInfo> writable(ContentInfo);
    // The old window has to go, because digests prefer a stream window to the octets set below.
    ContentInfo.SetStreamWindow(nullptr, 0, 0);
    // A copy of the type, because SetContent changes the very object the original is stored in.
    TQsOId type(ContentInfo.GetContentType().GetValue());
    ContentInfo.SetContent(&type, data);
  }
  BindContent();
}

// Supplies content that travelled apart from the message, keeping the signatures and the content
// type. The stream is read later, during a check, and must stay open until then.
void TQsCMSSignedData::SetDetachedContentStream(TStream* stream) {
  if (stream == nullptr) throw EQsError(seInvalidInputArgs);
  {
    TWritable<TQsCMSContentInfo> writable(ContentInfo);
    TQsOId type(ContentInfo.GetContentType().GetValue());
    ContentInfo.SetContentStream(&type, stream);
  }
  BindContent();
}

// Each signature has its own content source, so a change to ContentInfo reaches the signatures
// only through this call.
void TQsCMSSignedData::BindContent() {
  for (int i = 0; i < Signatures.GetCount(); ++i)
    Signatures.GetSignature(i)->SetContentSource(ContentInfo.GetContentBytes(), ContentInfo.GetStreamInfo());
}

void TQsCMSSignedData::Sign(const TQsCMSSignerInfo* signerInfo) {
  if (signerInfo == nullptr || signerInfo->GetCertificate() == nullptr) throw EQsError(seInvalidInputArgs);
  auto signature = std::make_unique<TQsCMSSignature>();
  signature->SetReadOnly(false);
  signature->Assign(signerInfo);
  signature->SetContentSource(ContentInfo.GetContentBytes(), ContentInfo.GetStreamInfo());
  // The content-type attribute names the type of the content it signs
  // (RFC 5652 section 11.1), not id-data whatever the content.
  if (signature->GetIncludedAttributes().Contains(ciaContentType) &&
      signature->FindSignedAttribute(QsCMSOId::ContentType) == nullptr)
    signature->SetContentType(ContentInfo.GetContentType().GetValue());
  // Nothing has been added to the message yet: if signing raises, certificates and signatures are
  // as they were. The content source was set before, since the digest needs it.
  signature->Sign();
  signature->SetReadOnly(true);
  // The message keeps its own (public) copy of the signer's certificate;
  // the signature refers to it, so it never outlives its certificate.
  TQsCertificate* signer = signature->GetCertificate();
  // Issuer and serial number identify a certificate, so several signatures by one signer share a
  // single listed copy.
  TQsCertificate* listed = Certificates.FindByIssuerAndSerial(signer->GetIssuerName(), signer->GetSerialNumber());
  if (listed == nullptr) {
    auto copy = std::make_unique<TQsCertificate>();
    copy->SetRawData(signer->GetRawData());
    listed = Certificates.Add(std::move(copy));
  }
  signature->BindCertificate(listed);
  signature->SetCertificates(&Certificates);
  Signatures.Add(std::move(signature));
}

// Returns the first signature whose signer identifier matches. No match raises instead of
// returning null, so callers use the result without a test.
TQsCMSSignature* TQsCMSSignedData::FindSignature(TQsCertificate* certificate) {
  if (certificate == nullptr) throw EQsError(seInvalidInputArgs);
  for (int i = 0; i < Signatures.GetCount(); ++i)
    if (Signatures.GetSignature(i)->GetSignerIdentifier().Matches(certificate)) return Signatures.GetSignature(i);
  throw EQsError(seRecipientInfoNotFound);
}

void TQsCMSSignedData::CheckSignature(TQsCertificate* certificate) {
  if (certificate == nullptr) throw EQsError(seInvalidInputArgs);
  TQsCMSSignature* signature = FindSignature(certificate);
  // The given certificate replaces whichever one was found in the message, and it stays bound
  // after the check.
  signature->BindCertificate(certificate);
  signature->CheckSignature();
}

void TQsCMSSignedData::Decode(const TBytes& data) {
  if (data.empty()) throw EQsError(seInvalidInputArgs);
  TQsASN1Compiler tree;
  if (!tree.ParseBytes(asn1_SIGNED_DATA_DESC, data)) RaiseNotSignedData(data);
  ReadFrom(tree, false);
}

void TQsCMSSignedData::Decode(TStream* stream) {
  if (stream == nullptr) throw EQsError(seInvalidInputArgs);
  TQsASN1Compiler tree;
  // Parsing moves the stream, so the start is kept for reading the head again after a failure. 64
  // octets are ample for the type: with a four-octet outer length, the SignedData identifier ends
  // after 6 + 2 + 9 = 17.
  const std::int64_t start = stream->GetPosition();
  if (!tree.ParseStream(asn1_SIGNED_DATA_DESC, *stream)) {
    TBytes head(64);
    stream->SetPosition(start);
    // A short read shrinks the head to what arrived, and a negative result counts as nothing read.
    head.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, stream->Read(head.data(), 64))));
    RaiseNotSignedData(head);
  }
  ReadFrom(tree, true);
}

// The signatures are cleared before the certificates they may point to. The old state is gone
// before the new message is examined, so a failure leaves the object empty or partly filled, not
// as it was.
void TQsCMSSignedData::ReadFrom(TQsASN1Compiler& tree, bool fromStream) {
  TWritable<TQsCMSContentInfo> writable(ContentInfo);
  Signatures.Clear();
  RemoveTempCertificates();
  DigestAlgorithms.clear();
  ContentInfo.Clear();
  TQsLexemInfo* root = tree.GetRoot();
  if (root->GetLexem("ContentType")->GetAsOId() != QsCMSOId::SignedData) throw EQsError(seNotSignedData);
  TQsLexemInfo* content = root->GetLexem("Content");

  TQsLexemInfo* digests = content->GetLexem("DigestAlgorithms");
  for (int i = 0; i < digests->GetCount(); ++i)
    DigestAlgorithms.insert(ItemNode(digests, i)->GetLexem("Algorithm")->GetAsOId());

  TQsLexemInfo* encap = content->GetLexem("EncapContentInfo");
  ContentInfo.SetContentType(encap->GetLexem("eContentType")->GetAsOId());
  TQsLexemInfo* eContent = encap->GetLexem("eContent");
  if (!eContent->GetIsNull()) {
    // A primitive value lies in one run of the stream, so only its place is recorded and the
    // stream must stay open as long as the content is needed. A constructed value is split into
    // pieces, which one window cannot describe, and is therefore loaded.
    if (fromStream && !eContent->GetIsConstructed()) {
      TStream* stream = nullptr;
      std::int64_t position = 0, length = 0;
      eContent->GetDataInfo(stream, position, length);
      ContentInfo.SetStreamWindow(stream, position, length);
    } else {
      TQsOId type(ContentInfo.GetContentType().GetValue());
      ContentInfo.SetContent(&type, eContent->GetContent());
    }
  }

  TQsLexemInfo* certificates = content->GetLexem("Certificates");
  for (int i = 0; !certificates->GetIsNull() && i < certificates->GetCount(); ++i) {
    TQsLexemInfo* choice = ItemNode(certificates, i)->GetChosenLexem();
    // Only plain certificates are taken; another alternative of the CHOICE stops the whole
    // decoding.
    if (!SameTextAscii(choice->Name, "Certificate")) throw EQsError(seUnknownCertFormat);
    auto certificate = std::make_unique<TQsCertificate>();
    certificate->SetRawData(choice->GetEncodedData());
    TQsCertificate* added = Certificates.Add(std::move(certificate));
    // The count already includes the certificate just added: in a list that held two, the next one
    // gets the number 3.
    added->SetItemName(QsCMSOId::TempCertificatePrefix + std::to_string(Certificates.GetCount()));
  }

  TQsLexemInfo* signers = content->GetLexem("SignerInfos");
  for (int i = 0; i < signers->GetCount(); ++i) {
    auto signature = std::make_unique<TQsCMSSignature>();
    TQsCMSSignature* added = signature.get();
    // The list takes ownership first; added stays usable because the object itself does not move.
    // The certificate list must be set before Decode, which looks the signer up in it.
    Signatures.Add(std::move(signature));
    added->SetCertificates(&Certificates);
    added->SetContentSource(ContentInfo.GetContentBytes(), ContentInfo.GetStreamInfo());
    added->Decode(ItemNode(signers, i));
  }
}

TBytes TQsCMSSignedData::Encode(bool includeContent) {
  TMemoryStream stream;
  Encode(&stream, includeContent);
  return stream.Bytes();
}

void TQsCMSSignedData::Encode(TStream* stream, bool includeContent) {
  if (stream == nullptr) throw EQsError(seInvalidInputArgs);
  if (Signatures.GetCount() == 0) throw EQsError(seDataNotSigned);
  PrepareWriter();
  TQsASN1Compiler c;
  c.Parse(asn1_SIGNED_DATA_DESC);
  TQsLexemInfo* root = c.GetRoot();
  root->GetLexem("ContentType")->SetAsOId(QsCMSOId::SignedData);
  TQsLexemInfo* content = root->GetLexem("Content");

  const std::string& contentType = ContentInfo.GetContentType().GetValue();
  TQsLexemInfo* encap = content->GetLexem("EncapContentInfo");
  encap->GetLexem("eContentType")->SetAsOId(contentType);
  TQsLexemInfo* eContent = encap->GetLexem("eContent");
  const TQsStreamInfo& window = ContentInfo.GetStreamInfo();
  // Streamed content is not built into the DER. Only its size is declared, so that the enclosing
  // lengths come out right, and the octets are put in while writing. With neither branch taken
  // eContent stays absent, which makes the message detached.
  const bool streamed = includeContent && window.Stream != nullptr && window.Count >= 1;
  if (streamed)
    eContent->SetDataSize(window.Count);
  else if (includeContent && !ContentInfo.GetContentBytes().empty())
    eContent->SetAsBytes(ContentInfo.GetContentBytes());

  if (Certificates.GetCount() > 0) {
    TQsLexemInfo* list = content->GetLexem("Certificates");
    list->SetCount(Certificates.GetCount());
    for (int i = 0; i < Certificates.GetCount(); ++i)
      ItemNode(list, i)->SetEncodedData(Certificates.GetCertificate(i)->GetRawData());
  }

  TQsLexemInfo* signers = content->GetLexem("SignerInfos");
  signers->SetCount(Signatures.GetCount());
  // Rebuilt from the signatures being written. Being a set, it lists an algorithm shared by
  // several signers once.
  DigestAlgorithms.clear();
  // Starts at 1 for id-data and 3 for other content, then rises to the highest signer version:
  // id-data with signers of versions 1 and 3 gives 3.
  int version = contentType == QsCMSOId::Data ? 1 : 3;
  for (int i = 0; i < Signatures.GetCount(); ++i) {
    const TQsCMSSignature* signature = Signatures.GetSignature(i);
    ItemNode(signers, i)->SetEncodedData(signature->Encode());
    DigestAlgorithms.insert(signature->GetDigestAlgorithm().GetAlgorithm().GetValue());
    version = std::max(version, signature->GetVersion());
  }
  TQsLexemInfo* digests = content->GetLexem("DigestAlgorithms");
  digests->SetCount(static_cast<int>(DigestAlgorithms.size()));
  int index = 0;
  for (const std::string& oid : DigestAlgorithms) ItemNode(digests, index++)->GetLexem("Algorithm")->SetAsOId(oid);
  content->GetLexem("Version")->SetAsInteger(version);

  const TBytes der = c.Build();
  WritePrologue(stream);
  int leftOver = 0;
  if (!streamed) {
    WriteChunk(der, 0, static_cast<std::int64_t>(der.size()), stream, true, leftOver);
  } else {
    // The place in the DER where the streamed content belongs; everything from there on is written
    // after it.
    const std::int64_t offset = eContent->GetOffset();
    if (offset < 0 || offset > static_cast<std::int64_t>(der.size())) throw EQsError(seInternalError);
    // leftOver returns how many octets at the end of this piece the writer has not yet put out.
    // They must lead the next piece: with offset 100 and leftOver 4, octets 96 to 99 are passed
    // on.
    WriteChunk(der, 0, offset, stream, false, leftOver);
    TBytes tail = WriteStreamedContent(stream, der, offset - leftOver, leftOver);
    // The unwritten end of the content and the rest of the DER go out as one last piece, flagged
    // as final so that nothing is held back.
    tail.insert(tail.end(), der.begin() + static_cast<std::ptrdiff_t>(offset), der.end());
    WriteChunk(tail, 0, static_cast<std::int64_t>(tail.size()), stream, true, leftOver);
  }
  WriteEpilogue(stream);
}

// Writes the content window behind the leftOver octets of data that start at offset, and returns
// the octets still unwritten at the end, which the caller must write before anything else.
TBytes TQsCMSSignedData::WriteStreamedContent(TStream* stream, const TBytes& data, std::int64_t offset,
                                              int leftOver) {
  const TQsStreamInfo& window = ContentInfo.GetStreamInfo();
  if (stream == nullptr || window.Stream == nullptr || leftOver < 0 || leftOver > 48 || offset < 0 ||
      offset + leftOver > static_cast<std::int64_t>(data.size()))
    throw EQsError(seInvalidInputArgs);
  constexpr std::int64_t Chunk = TQsCMSTextWriter::ChunkSize;
  TBytes buffer(static_cast<std::size_t>(Chunk + 48));
  std::copy(data.begin() + static_cast<std::ptrdiff_t>(offset),
            data.begin() + static_cast<std::ptrdiff_t>(offset + leftOver), buffer.begin());
  std::int64_t filled = leftOver;
  std::int64_t remaining = window.Count;
  window.Stream->SetPosition(window.Position);
  int rest = 0;
  // The first round reads Chunk - leftOver octets, later ones a full Chunk. Example: leftOver 4
  // and a window of 2 * Chunk octets give two full rounds, with 4 octets remaining for the write
  // after the loop.
  while (remaining + filled >= Chunk) {
    const std::int64_t take = Chunk - filled;
    window.Stream->ReadBuffer(buffer.data() + filled, take);
    remaining -= take;
    WriteChunk(buffer, 0, Chunk, stream, false, rest);
    // Assumes that a full Chunk leaves no rest in the writer. ChunkSize must keep that property,
    // or octets would be lost between rounds.
    filled = 0;
  }
  if (remaining > 0) window.Stream->ReadBuffer(buffer.data() + filled, remaining);
  // Always less than Chunk here, and 0 when the content ended exactly on a chunk boundary.
  const std::int64_t last = filled + remaining;
  WriteChunk(buffer, 0, last, stream, false, rest);
  return TBytes(buffer.begin() + static_cast<std::ptrdiff_t>(last - rest),
                buffer.begin() + static_cast<std::ptrdiff_t>(last));
}

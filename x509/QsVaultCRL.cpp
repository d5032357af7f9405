// Certificate revocation lists (see QsVaultCRL.h).
#include "x509/QsVaultCRL.h"

#include <algorithm>

#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsHashAlgorithm.h"
#include "rtl/HexText.h"
#include "x509/QsSubjectPublicKeyInfo.h"

namespace {

// Holds one revocation list as DER and answers who signed it, what it covers and whether it lists
// a certificate. SetRawData decodes the outer structure and the issuer, then marks the item Ready;
// getters go through Tree() and build their parts on demand under the item's lock. IsRevoked first
// looks in a set of serial texts and builds the full entries only after a hit. The cached parts
// derive from RawData and are dropped together by FreeData, so references returned by the getters
// last only until the CRL is loaded again or freed. Methods nest these locks, so the lock must be
// re-entrant.
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

bool SameTextNoCase(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// Decodes der with a CRL template; true when it fits and nothing follows.
bool DecodeWhole(TQsASN1Compiler& c, TQsASN1Description description, const TBytes& der) {
  try {
    // Empty input is refused before the compiler sees it. Unlike the key importer's parser, this
    // one does not call SetDerOnly.
    if (der.empty() || !c.ParseBytes(description, der)) return false;
    TQsLexemInfo* root = c.GetRoot();
    return root != nullptr && root->GetOffset() == 0 &&
           root->HeaderSize + root->Size == static_cast<std::int64_t>(der.size());
  } catch (const EQsError&) {
    return false;
  }
}

// One definite-length DER element at data[pos]: its tag, content start and
// content length; false when the header is malformed or the content runs
// past end.
bool ReadElement(const TBytes& data, std::size_t& pos, std::size_t end, Byte& tag, std::size_t& start,
                 std::size_t& length) {
  // The first test keeps the unsigned subtraction from wrapping; after it, two octets are
  // required, one for the tag and one for the length.
  if (pos >= end || end - pos < 2) return false;
  tag = data[pos];
  // Low five bits all set announce a tag number that continues in further octets, a form this
  // reader does not handle.
  if ((tag & 0x1F) == 0x1F) return false;
  std::size_t p = pos + 1;
  std::size_t n = data[p++];
  if (n & 0x80) {
    const std::size_t count = n & 0x7F;
    // A count of 0 is the indefinite form, which has no length to read; more than four length
    // octets are refused, so the value fits in 32 bits.
    if (count == 0 || count > 4 || end - p < count) return false;
    n = 0;
    // Big-endian accumulation: for 82 01 2C the count is 2 and n becomes 1, then 1 * 256 + 44 =
    // 300.
    for (std::size_t i = 0; i < count; ++i) n = (n << 8) | data[p++];
  }
  // Compares with the room left instead of computing p + n first, so a huge length cannot overflow
  // the sum.
  if (n > end - p) return false;
  start = p;
  length = n;
  // pos moves to the next sibling only on success; callers walk a sequence by calling again with
  // the same variable.
  pos = p + n;
  return true;
}

// The serial texts of an encoded RevokedCertificates SEQUENCE, read
// straight from its DER; false for anything else (BER forms included), so
// that the caller can fall back to the template decoder.
bool ScanSerials(const TBytes& list, std::set<std::string>& serials) {
  std::size_t pos = 0, start = 0, length = 0;
  Byte tag = 0;
  // After the read, pos must equal the list size, so the outer SEQUENCE fills the input with
  // nothing behind it.
  if (!ReadElement(list, pos, list.size(), tag, start, length) || tag != 0x30 || pos != list.size()) return false;
  std::size_t at = start;
  const std::size_t end = start + length;
  while (at < end) {
    std::size_t entryStart = 0, entryLength = 0;
    // This advances at past the whole entry, so the date and extensions after the serial are
    // skipped without being examined.
    if (!ReadElement(list, at, end, tag, entryStart, entryLength) || tag != 0x30) return false;
    std::size_t inner = entryStart, serialStart = 0, serialLength = 0;
    // The inner read is bounded by the entry's own end, so a serial cannot run into the following
    // entry.
    if (!ReadElement(list, inner, entryStart + entryLength, tag, serialStart, serialLength) || tag != 0x02 ||
        serialLength == 0)
      return false;
    // The content octets are encoded as they stand, sign octet included: 00 8F gives "008F".
    // Serials added before a later entry fails stay in the set, so the caller must clear it when
    // the scan returns false.
    serials.insert(HexText::Encode(list.data() + serialStart, serialLength, HexText::Letters::Upper));
  }
  return true;
}

// Display text of a name (the certificate's rule).
std::string DisplayText(const TQsDistinguishedName& name) {
  static const char* const Preferred[] = {"2.5.4.3", "2.5.4.11", "2.5.4.10", "1.2.840.113549.1.9.1"};
  // Order of preference wins over position: the entire name is searched for a common name before
  // organizational unit, organization and e-mail address are tried in turn.
  for (const char* oid : Preferred)
    for (int r = 0; r < name.GetCount(); ++r)
      for (int a = 0; a < name.GetRDN(r)->GetCount(); ++a)
        if (name.GetRDN(r)->GetAttribute(a)->GetOId().GetValue() == oid)
          return name.GetRDN(r)->GetAttribute(a)->GetValueText();
  // With none of the preferred types present, the first attribute of the first non-empty RDN is
  // used; a name without attributes gives an empty text.
  for (int r = 0; r < name.GetCount(); ++r)
    if (name.GetRDN(r)->GetCount() > 0) return name.GetRDN(r)->GetAttribute(0)->GetValueText();
  return std::string();
}

}  // namespace

// ---- TQsRevokedCertificate

TQsExtensions& TQsRevokedCertificate::GetExtensions() {
  if (!PendingExtensions.empty()) {
    const TBytes pending = PendingExtensions;
    try {
      Extensions.LoadFromDER(pending);
    } catch (const EQsError& e) {
      // This code passes through unchanged; other decoding errors are reported as
      // seWrongDataFormat.
      if (e.ErrorCode == seWrongExtensionData) throw;
      QsUtils::RaiseError(seWrongDataFormat);
    }
    // Cleared only after a successful load, so after a failure the next call decodes again and
    // raises again instead of returning an incomplete set.
    PendingExtensions.clear();
  }
  return Extensions;
}

std::unique_ptr<TQsPersistent> TQsRevokedCertificate::Clone() const {
  auto copy = std::make_unique<TQsRevokedCertificate>();
  copy->Assign(this);
  return copy;
}

void TQsRevokedCertificate::Assign(const TQsPersistent* source) {
  auto* other = dynamic_cast<const TQsRevokedCertificate*>(source);
  if (other == nullptr) RaiseAssignError(source, this);
  if (other == this) return;
  SerialNumber = other->SerialNumber;
  RevocationDate = other->RevocationDate;
  // Still undecoded extensions are copied as DER, so the copy decodes them on its own first use
  // and a malformed one does not raise here.
  PendingExtensions = other->PendingExtensions;
  Extensions.Assign(&other->Extensions);
}

void TQsRevokedCertificates::SetRevokedCertificate(int index, std::unique_ptr<TQsRevokedCertificate> entry) {
  if (!entry) QsUtils::RaiseError(seInvalidInputArgs);
  SetItem(index, std::move(entry));
}

// ---- TQsCRL

TQsCRL::TQsCRL(TQsStorageList* list) : TQsStorageItem(list) {}

TQsCRL::~TQsCRL() {
  // An exception leaving a destructor would end the program, so errors from the lock or the
  // release are swallowed.
  try {
    FreeData();
  } catch (...) {
  }
}

std::unique_ptr<TQsStorageItem> TQsCRL::NewItem(TQsStorageList* list) const { return std::make_unique<TQsCRL>(list); }

bool TQsCRL::IsOwnClass(const TQsPersistent* source) const { return dynamic_cast<const TQsCRL*>(source) != nullptr; }

bool TQsCRL::IsEqual(const TQsPersistent* other) {
  // The const is cast away because CheckReady is called on the other CRL too and may have to
  // change its state.
  auto* crl = const_cast<TQsCRL*>(dynamic_cast<const TQsCRL*>(other));
  if (crl == nullptr) return false;
  CheckReady();
  crl->CheckReady();
  return GetRawData() == crl->GetRawData();
}

void TQsCRL::SetRawData(const TBytes& der) {
  TLock guard(GetLock());
  // Ready is withdrawn before anything is replaced, so an exception below leaves the CRL not
  // Ready.
  SetReady(false);
  // Parts decoded from the previous DER must go first; otherwise the getters would find their
  // caches filled and return old data.
  FreeData();
  RawData = der;
  PartiallyDecoded = true;
  auto tree = std::make_unique<TQsASN1Compiler>();
  // This template keeps the entry list as a single undecoded element, which makes loading a long
  // list cheap; PartiallyDecoded records that state for DecodeFully and IsRevoked.
  if (!DecodeWhole(*tree, asn1_PARTIAL_CERTIFICATE_LIST_DESC, RawData)) {
    RawData.clear();
    QsUtils::RaiseError(seWrongCRLContext);
  }
  try {
    // The signature algorithm is decoded when it is asked for: a CRL naming
    // one nothing here knows still loads, and its signature is invalid.
    auto issuer = std::make_unique<TQsDistinguishedName>();
    issuer->ReadLexem(tree->GetLexem("TBSCertList")->GetLexem("Issuer"));
    IssuerName = std::move(issuer);
  } catch (...) {
    // FreeData does not touch RawData, so it is emptied separately here.
    RawData.clear();
    FreeData();
    throw;
  }
  // The tree is installed only once the issuer has been read, and Ready comes last, when both are
  // in place.
  Decoded = std::move(tree);
  MarkReady(true);
}

TBytes TQsCRL::GetRawData() const {
  TLock guard(GetLock());
  return RawData;
}

void TQsCRL::ImportFromStream(TStream& stream, std::int64_t maxBytes) {
  const TBytes data = QsPEM::ReadAll(stream, maxBytes);
  SetRawData(QsPEM::DecodeBlock(data, {"X509 CRL", "CRL"}));
  // Reached only if the new data decoded, so a bad import is not written to storage.
  SaveToStorage();
}

void TQsCRL::ImportFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  ImportFromStream(stream);
}

void TQsCRL::ExportToStream(TStream& stream, TQsCertificateEncoding encoding) {
  TBytes der;
  {
    TLock guard(GetLock());
    // Raises at once when not Ready; it does not call CheckReady as the field getters do.
    if (!GetReady()) QsUtils::RaiseError(seCRLNotReady);
    // Copied under the lock and written after its release, so a slow stream does not block other
    // users of the CRL.
    der = RawData;
  }
  if (encoding == cfPEM) {
    const std::string text = QsPEM::EncodeBlock(der, "X509 CRL");
    stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  } else {
    stream.WriteBytes(der);
  }
}

void TQsCRL::ExportToFile(const std::string& fileName, TQsCertificateEncoding encoding) {
  TFileStream stream(fileName, fmCreate);
  ExportToStream(stream, encoding);
}

// Entry point of the getters to the decoded structure. The reference points into Decoded, which
// SetRawData and DecodeFully replace, so callers hold the lock while using it.
TQsASN1Compiler& TQsCRL::Tree() {
  CheckReady();
  if (!Decoded) QsUtils::RaiseError(seCRLNotReady);
  return *Decoded;
}

void TQsCRL::DecodeFully() {
  if (!PartiallyDecoded) return;
  // The full tree is built beside the partial one, so a failure leaves the partial tree in use.
  auto tree = std::make_unique<TQsASN1Compiler>();
  if (!DecodeWhole(*tree, asn1_CERTIFICATE_LIST_DESC, RawData)) QsUtils::RaiseError(seWrongCRLContext);
  // Destroys the former tree: lexem pointers taken from it before this call must not be used
  // afterwards.
  Decoded = std::move(tree);
  PartiallyDecoded = false;
}

int TQsCRL::GetVersion() {
  TLock guard(GetLock());
  TQsLexemInfo* v = Tree().GetLexem("TBSCertList")->GetLexem("Version");
  // The encoded number is one less than the version: 1 means version 2, and an absent field means
  // version 1.
  return v->GetIsNull() ? 1 : static_cast<int>(v->GetAsInteger()) + 1;
}

TBytes TQsCRL::GetSignature() {
  TLock guard(GetLock());
  return Tree().GetLexem("SignatureValue")->GetAsBytes();
}

TQsSignatureAlgorithmIdentifier& TQsCRL::GetSignatureAlgorithm() {
  TLock guard(GetLock());
  // The member is filled only after decoding succeeds, so an unknown algorithm raises on each call
  // and not just the first.
  if (!SignatureAlgorithm) {
    auto algorithm = std::make_unique<TQsSignatureAlgorithmIdentifier>();
    algorithm->Decode(Tree().GetLexem("SignatureAlgorithm"));
    SignatureAlgorithm = std::move(algorithm);
  }
  return *SignatureAlgorithm;
}

bool TQsCRL::GetSignatureAlgorithmsMatch() {
  TLock guard(GetLock());
  // Compares the encoded octets, so a difference in the parameters counts as well as one in the
  // OID.
  return Tree().GetLexem("TBSCertList")->GetLexem("Signature")->GetEncodedData() ==
         Tree().GetLexem("SignatureAlgorithm")->GetEncodedData();
}

TQsDistinguishedName& TQsCRL::GetIssuerName() {
  TLock guard(GetLock());
  // Called for its Ready check alone; without it IssuerName could be null.
  Tree();
  return *IssuerName;
}

std::string TQsCRL::GetIssuer() { return DisplayText(GetIssuerName()); }

TDateTime TQsCRL::GetThisUpdate() {
  TLock guard(GetLock());
  return Tree().GetLexem("ThisUpdate")->GetAsDateTime();
}

bool TQsCRL::HasNextUpdate() {
  TLock guard(GetLock());
  return !Tree().GetLexem("NextUpdate")->GetIsNull();
}

TDateTime TQsCRL::GetNextUpdate() {
  TLock guard(GetLock());
  TQsLexemInfo* next = Tree().GetLexem("NextUpdate");
  // 0 stands for an absent field; HasNextUpdate tells that apart from a real date.
  return next->GetIsNull() ? 0 : next->GetAsDateTime();
}

TBytes TQsCRL::GetTBSCertList() {
  TLock guard(GetLock());
  // Returns the octets as received, not a new encoding, because the signature was made over
  // exactly these.
  return Tree().GetLexem("TBSCertList")->GetEncodedData();
}

TQsExtensions& TQsCRL::GetExtensions() {
  TLock guard(GetLock());
  if (!Extensions) {
    auto extensions = std::make_unique<TQsExtensions>();
    TQsLexemInfo* node = Tree().GetLexem("CrlExtensions");
    // Without extensions an empty object is cached, so callers can search the result without a
    // null test.
    if (!node->GetIsNull()) extensions->ParseExtensions(node);
    Extensions = std::move(extensions);
  }
  return *Extensions;
}

TQsRevokedCertificates& TQsCRL::GetRevokedCertificates() {
  TLock guard(GetLock());
  Tree();
  // Must come before the list is read, since the partial tree does not split it into entries, and
  // after Tree(), which makes sure there is data to decode.
  DecodeFully();
  if (!RevokedCertificates) {
    auto entries = std::make_unique<TQsRevokedCertificates>();
    TQsLexemInfo* list = Decoded->GetLexem("RevokedCertificates");
    const int count = list->GetIsNull() ? 0 : list->GetCount();
    for (int i = 0; i < count; ++i) {
      TQsLexemInfo* item = list->GetItem(i);
      auto entry = std::make_unique<TQsRevokedCertificate>();
      entry->SerialNumber = item->GetLexem("UserCertificate")->GetAsString();
      entry->RevocationDate = item->GetLexem("RevocationDate")->GetAsDateTime();
      TQsLexemInfo* ext = item->GetLexem("CrlEntryExtensions");
      // Only the DER is kept here: an entry with malformed extensions does not stop the list from
      // loading, but raises when its own extensions are asked for.
      if (!ext->GetIsNull()) entry->SetPendingExtensions(ext->GetEncodedData());
      entries->Add(std::move(entry));
    }
    RevokedCertificates = std::move(entries);
  }
  return *RevokedCertificates;
}

bool TQsCRL::VerifySignature(TQsCertificate& issuer) {
  TBytes tbs;
  TBytes signature;
  TQsSignatureAlgorithmIdentifier algorithm;
  {
    // One lock spans all the reads, so data, signature and algorithm belong to the same CRL even
    // if another thread reloads it. It is released before the costly key operation.
    TLock guard(GetLock());
    tbs = GetTBSCertList();
    signature = GetSignature();
    // RFC 5280 5.1.1.2: the outer algorithm must be the signed one.
    if (!GetSignatureAlgorithmsMatch()) return false;
    algorithm.Assign(&GetSignatureAlgorithm());
  }
  return QsSubjectPublicKeyInfo::VerifyWithKey(issuer.GetKey(), algorithm, tbs, signature);
}

void TQsCRL::CheckIssuer(TQsCertificate& issuer, TQsCertificateStatus& status) {
  CheckReady();
  // The three checks are independent and add to status without clearing it, so one call can report
  // several problems.
  if (!GetIssuerName().IsEqual(&issuer.GetSubjectName())) status.Include(csIssuerNotEqualSubject);
  auto* usage = issuer.GetExtensions().Find<TQsCertKeyUsageExtension>();
  // An issuer without a key usage extension is not restricted; only one that is present and lacks
  // kfCRLSign is reported.
  if (usage != nullptr && !usage->KeyUsage.Contains(kfCRLSign)) status.Include(csInvalidKeyUsage);
  bool verified = false;
  try {
    verified = VerifySignature(issuer);
  } catch (const EQsError&) {
    verified = false;
  }
  if (!verified) status.Include(csInvalidSignature);
}

bool TQsCRL::CheckScope(TQsCertificate& certificate, const TQsCRLDistributionPoint& point) {
  CheckReady();
  auto* idp = GetExtensions().Find<TQsCRLIssuingDistributionPointExtension>();
  // Without an issuing distribution point the CRL speaks only for certificates of its own issuer,
  // and no further limits apply.
  if (idp == nullptr) return GetIssuerName().IsEqual(&certificate.GetIssuerName());
  const TQsDistinguishedName* expected = &certificate.GetIssuerName();
  // An indirect CRL may be signed by someone other than the certificate's issuer: the expected
  // name then comes from the point's first CRLIssuer name.
  if (idp->IndirectCRL && point.CRLIssuer.GetCount() > 0)
    expected = &point.CRLIssuer.GetName(0)->GetDirectoryName();
  if (!GetIssuerName().IsEqual(expected)) return false;
  auto* bc = certificate.GetExtensions().Find<TQsCertBasicConstraintsExtension>();
  // A certificate without basic constraints counts as an end-user certificate, so a CRL for CA
  // certificates only does not cover it.
  const bool isCA = bc != nullptr && bc->CA;
  if (idp->OnlyContainsUserCerts && isCA) return false;
  if (idp->OnlyContainsCACerts && !isCA) return false;
  if (idp->OnlyContainsAttributeCerts) return false;
  // No distribution point name means the CRL is not tied to a place, and passing the tests above
  // is enough.
  if (idp->DistributionPointName.GetCount() == 0) return true;
  auto* dps = certificate.GetExtensions().Find<TQsCertCRLDistributionPointsExtension>();
  if (dps == nullptr) return false;
  for (int i = 0; i < idp->DistributionPointName.GetCount(); ++i) {
    const std::string& value = idp->DistributionPointName.GetName(i)->Value;
    for (int p = 0; p < dps->DistributionPoints.GetCount(); ++p) {
      const TQsCRLDistributionPoint* dp = dps->DistributionPoints.GetPoint(p);
      // A point that gives no name of its own is compared by its CRLIssuer names instead.
      const TQsGeneralNames& names = dp->DistributionPointName.GetCount() > 0 ? dp->DistributionPointName : dp->CRLIssuer;
      for (int n = 0; n < names.GetCount(); ++n)
        if (SameTextNoCase(names.GetName(n)->Value, value)) return true;
    }
  }
  return false;
}

bool TQsCRL::HasSameScope(TQsCRL& other) {
  CheckReady();
  other.CheckReady();
  if (!GetIssuerName().IsEqual(&other.GetIssuerName())) return false;
  auto* idp1 = GetExtensions().Find<TQsCRLIssuingDistributionPointExtension>();
  auto* idp2 = other.GetExtensions().Find<TQsCRLIssuingDistributionPointExtension>();
  // Present in one and absent in the other is already a mismatch; past this line both pointers are
  // null or both are set, so testing idp1 alone suffices.
  if ((idp1 == nullptr) != (idp2 == nullptr)) return false;
  if (idp1 != nullptr &&
      (!idp1->DistributionPointName.IsEqual(&idp2->DistributionPointName) ||
       idp1->OnlySomeReasons != idp2->OnlySomeReasons || idp1->OnlyContainsUserCerts != idp2->OnlyContainsUserCerts ||
       idp1->OnlyContainsCACerts != idp2->OnlyContainsCACerts || idp1->IndirectCRL != idp2->IndirectCRL ||
       idp1->OnlyContainsAttributeCerts != idp2->OnlyContainsAttributeCerts))
    return false;
  auto* aki1 = GetExtensions().Find<TQsCertAuthorityKeyIdExtension>();
  auto* aki2 = other.GetExtensions().Find<TQsCertAuthorityKeyIdExtension>();
  // The same rule for the authority key identifier: both absent is a match, one absent is not.
  if ((aki1 == nullptr) != (aki2 == nullptr)) return false;
  if (aki1 != nullptr &&
      (!SameTextNoCase(aki1->KeyIdentifier, aki2->KeyIdentifier) ||
       !SameTextNoCase(aki1->CertSerialNumber, aki2->CertSerialNumber) || !aki1->CertIssuer.IsEqual(&aki2->CertIssuer)))
    return false;
  return true;
}

bool TQsCRL::IsDelta() { return GetExtensions().Find<TQsCRLDeltaIndicatorExtension>() != nullptr; }

bool TQsCRL::IsRevokedByEntries(TQsCertificate& certificate, TQsCRLReason& reason) {
  const std::string serial = Upper(certificate.GetSerialNumber());
  TQsRevokedCertificates& entries = GetRevokedCertificates();
  // The certificate issuer carries over from entry to entry: if entry 2 names issuer X and entry 3
  // names none, entry 3 belongs to X as well.
  const TQsGeneralNames* currentIssuer = nullptr;
  for (int i = 0; i < entries.GetCount(); ++i) {
    TQsRevokedCertificate* entry = entries.GetRevokedCertificate(i);
    TQsExtensions& ext = entry->GetExtensions();
    // Must run before the serial test below; skipping it for entries with another serial would
    // lose the issuer that later entries inherit.
    if (auto* ci = ext.Find<TQsCRLCertificateIssuerExtension>()) currentIssuer = &ci->CertificateIssuer;
    if (Upper(entry->SerialNumber) != serial) continue;
    // Until some entry has named an issuer the pointer is null and the serial alone decides.
    if (currentIssuer != nullptr && !currentIssuer->ContainsDirectoryName(&certificate.GetIssuerName())) continue;
    // Without a reason code the caller's value stands, which IsRevoked has set to crUnspecified.
    // The first matching entry decides.
    if (auto* code = ext.Find<TQsCRLReasonCodeExtension>()) reason = code->Reason;
    return true;
  }
  return false;
}

bool TQsCRL::IsRevoked(TQsCertificate& certificate, TQsCRLReason& reason) {
  reason = crUnspecified;
  TLock guard(GetLock());
  CheckReady();
  // Once the entries exist they are searched directly and no serial set is built.
  if (RevokedCertificates) return IsRevokedByEntries(certificate, reason);
  if (!RevokedSerials) {
    auto serials = std::make_unique<std::set<std::string>>();
    // The entry list stays one element in the partial tree: its DER is
    // scanned for the serials alone; other forms go through the decoder.
    TQsLexemInfo* node = PartiallyDecoded ? Tree().GetLexem("RevokedCertificates") : nullptr;
    if (node == nullptr || (!node->GetIsNull() && !ScanSerials(node->GetEncodedData(), *serials))) {
      // A scan that gave up midway may have left some serials behind.
      serials->clear();
      // A local compiler is used, so Decoded and PartiallyDecoded stay as they are and the larger
      // tree is freed after the serials are taken.
      TQsASN1Compiler full;
      if (!DecodeWhole(full, asn1_CERTIFICATE_LIST_DESC, RawData)) QsUtils::RaiseError(seWrongCRLContext);
      TQsLexemInfo* list = full.GetLexem("RevokedCertificates");
      const int count = list->GetIsNull() ? 0 : list->GetCount();
      for (int i = 0; i < count; ++i)
        serials->insert(Upper(list->GetItem(i)->GetLexem("UserCertificate")->GetAsString()));
    }
    // Stored only when complete; if decoding raised, the next call starts over. An absent list
    // gives an empty set, which is cached too.
    RevokedSerials = std::move(serials);
  }
  // The usual answer, "not listed", ends here without any entry being built.
  if (RevokedSerials->count(Upper(certificate.GetSerialNumber())) == 0) return false;
  // A match is judged on its full entry: its reason code (a removeFromCRL in
  // a delta must not read as revoked) and its certificate issuer.
  return IsRevokedByEntries(certificate, reason);
}

std::string TQsCRL::GetCRLName(const std::string& url) {
  // The URL is hashed exactly as given, so two spellings that differ only in letter case get
  // different names.
  const TBytes data(url.begin(), url.end());
  return HexText::Encode(CipherFactory::CreateHash(haSHA1)->ComputeHash(data), HexText::Letters::Lower);
}

void TQsCRL::InternalAssign(const TQsPersistent* source) {
  auto* crl = dynamic_cast<const TQsCRL*>(source);
  if (crl == nullptr)
    throw EQsError::CreateFmt(seInvalidObjectClass, QsConsts::sinvalidobjectclass, "TQsCRL",
                              source == nullptr ? "nil" : QsFunctions::ClassNameOf(source).c_str());
  // A copy is taken first, so assigning a CRL to itself does not read data that SetRawData is
  // replacing.
  const TBytes data = crl->GetRawData();
  const bool ready = crl->GetReady();
  // The copy decodes the DER afresh and shares no cached parts with the source. A source without
  // data raises seWrongCRLContext here.
  SetRawData(data);
  // SetRawData has just marked the item Ready; this puts the source's own state in its place.
  MarkReady(ready);
}

void TQsCRL::FreeData() {
  TLock guard(GetLock());
  SignatureAlgorithm.reset();
  IssuerName.reset();
  Extensions.reset();
  RevokedCertificates.reset();
  RevokedSerials.reset();
  // RawData is left alone, so a caller that wants the CRL empty must clear it as well, as
  // SetRawData does on failure.
  Decoded.reset();
}

// CMS recipients and recipient infos: ASN.1 forms and key work of the
// ktri, kari, kekri and pwri variants.
#include "x509/QsCMSRecipients.h"

#include <cstring>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsKeyDerivation.h"
#include "crypto/QsKeyWrap.h"
#include "keys/key/QsVault.h"
#include "keys/curves/QsVaultEC.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/FormatSettings.h"

namespace {

using QsCryptoBytes::Wipe;

[[noreturn]] void RaiseFormat() { QsUtils::RaiseError(seWrongDataFormat); }

using QsVault::RandomBytes;

// ---- BER/DER element walking for the two taggings --------------------

constexpr int MaxNesting = 32;

// Offsets into the buffer it was read from, not a copy, so it must be used with that same buffer.
// For 30 80 02 01 05 00 00, ContentStart is 2, ContentEnd is 5 and End is 7; with the definite
// form 30 03 02 01 05, ContentEnd and End are both 5.
struct TTlv {
  Byte Tag = 0;
  std::size_t Start = 0;
  std::size_t ContentStart = 0;
  std::size_t ContentEnd = 0;  // before the end-of-contents octets when Indefinite
  std::size_t End = 0;
  bool Indefinite = false;
};

// Reads the element at pos, which must end by limit.
TTlv ReadTlv(const TBytes& d, std::size_t pos, std::size_t limit, int depth = 0) {
  // Two octets must be left for the tag and the first length octet, which makes the next two reads
  // of d in bounds. The depth counts nested indefinite elements, the one case where this function
  // calls itself, so hostile nesting cannot exhaust the stack.
  if (depth > MaxNesting || pos + 2 > limit || limit > d.size()) RaiseFormat();
  TTlv t;
  t.Start = pos;
  t.Tag = d[pos++];
  if ((t.Tag & 0x1F) == 0x1F) RaiseFormat();  // multi-octet tags do not occur here
  const Byte first = d[pos++];
  if (first == 0x80) {
    // Only a constructed element can use the indefinite form, because its end is found by walking
    // the elements inside it.
    if ((t.Tag & 0x20) == 0) RaiseFormat();
    t.Indefinite = true;
    t.ContentStart = pos;
    for (;;) {
      if (pos + 2 > limit) RaiseFormat();
      // The end marker counts only where an element would start. Zero pairs inside a value, as in
      // 02 03 01 00 00, are stepped over because the nested read below jumps to that element's
      // End.
      if (d[pos] == 0 && d[pos + 1] == 0) {
        t.ContentEnd = pos;
        t.End = pos + 2;
        return t;
      }
      pos = ReadTlv(d, pos, limit, depth + 1).End;
    }
  }
  // Below 0x80 the octet is the length itself; above it, the low seven bits give the number of
  // big-endian length octets that follow, so 82 01 2C means 300.
  std::uint64_t length = first;
  if (first > 0x80) {
    const int n = first & 0x7F;
    // More than eight length octets could shift high bits out of the 64-bit value and make a huge
    // length look small.
    if (n > 8) RaiseFormat();
    length = 0;
    for (int i = 0; i < n; ++i) {
      if (pos >= limit) RaiseFormat();
      length = (length << 8) | d[pos++];
    }
  }
  // Compared by subtraction because pos + length could wrap around for a huge length. The earlier
  // checks keep pos at or below limit, so limit - pos cannot wrap.
  if (length > limit - pos) RaiseFormat();
  t.ContentStart = pos;
  t.ContentEnd = pos + static_cast<std::size_t>(length);
  t.End = t.ContentEnd;
  return t;
}

// The elements of a constructed element's content.
std::vector<TTlv> Children(const TBytes& d, const TTlv& parent) {
  // Each child is bounded by the parent's ContentEnd, so a child that claims more than its parent
  // holds raises seWrongDataFormat. Empty content gives an empty vector, and the end marker of an
  // indefinite parent is not reported as a child.
  std::vector<TTlv> out;
  for (std::size_t pos = parent.ContentStart; pos < parent.ContentEnd;) {
    out.push_back(ReadTlv(d, pos, parent.ContentEnd));
    pos = out.back().End;
  }
  return out;
}

// Writes the shortest length form, as DER requires: 100 becomes 64, while 300 needs two octets and
// becomes 82 01 2C.
void AppendLength(TBytes& out, std::size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<Byte>(n));
    return;
  }
  int k = 0;
  for (std::size_t v = n; v != 0; v >>= 8) ++k;
  out.push_back(static_cast<Byte>(0x80 | k));
  for (int i = k - 1; i >= 0; --i) out.push_back(static_cast<Byte>(n >> (8 * i)));
}

// tag, length (or the indefinite form) and content.
TBytes Tlv(Byte tag, const TBytes& content, bool indefinite = false) {
  TBytes out;
  // Twelve spare octets cover both forms: a tag with up to nine length octets, or a tag, 0x80 and
  // the two closing zeros.
  out.reserve(content.size() + 12);
  out.push_back(tag);
  if (indefinite) out.push_back(0x80);
  else AppendLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  if (indefinite) out.insert(out.end(), {0, 0});
  return out;
}

TBytes Slice(const TBytes& d, std::size_t from, std::size_t to) {
  return TBytes(d.begin() + static_cast<std::ptrdiff_t>(from), d.begin() + static_cast<std::ptrdiff_t>(to));
}

TBytes ContentOf(const TBytes& d, const TTlv& t) { return Slice(d, t.ContentStart, t.ContentEnd); }

void Append(TBytes& out, const TBytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// An explicit tag around a lone SEQUENCE: the template form of an
// implicitly tagged SEQUENCE.
bool IsWrappedSequence(const TBytes& d, const TTlv& t) {
  // Primitive content is turned away before Children is called, because it need not consist of
  // elements and parsing it could raise an error instead of answering no.
  if ((t.Tag & 0x20) == 0 || t.ContentStart == t.ContentEnd) return false;
  std::vector<TTlv> kids = Children(d, t);
  return kids.size() == 1 && kids[0].Tag == 0x30;
}

// Re-tags one element: to implicit, "tag {30 {X}}" becomes "tag {X}"; to the
// template form, "tag {X}" becomes "tag {30 {X}}".
TBytes Retag(const TBytes& d, const TTlv& t, bool toImplicit) {
  // For example, A1 04 30 02 05 00 becomes A1 02 05 00 with toImplicit, and the reverse without
  // it. An element already in the wanted form is copied octet for octet; a converted one is
  // written with a definite length.
  if (toImplicit) {
    if (!IsWrappedSequence(d, t)) return Slice(d, t.Start, t.End);
    return Tlv(t.Tag, ContentOf(d, Children(d, t)[0]));
  }
  if (IsWrappedSequence(d, t)) return Slice(d, t.Start, t.End);
  return Tlv(t.Tag, Tlv(0x30, ContentOf(d, t)));
}

// The fields of a kari, kekri or pwri SEQUENCE with their inner tags
// converted.
TBytes ConvertFields(const TBytes& d, const TTlv& body, Byte choiceTag, bool toImplicit) {
  TBytes out;
  // The choice tag is needed because the field tag alone is ambiguous: 0xA0 is the originator in a
  // kari but the key derivation algorithm in a pwri. A kekri has no field that differs between the
  // two taggings, so its fields are copied as they are.
  for (const TTlv& f : Children(d, body)) {
    if (choiceTag == 0xA1 && f.Tag == 0xA0) {
      // originator [0] EXPLICIT CHOICE; its originatorKey alternative is [1] IMPLICIT.
      std::vector<TTlv> alt = Children(d, f);
      if (alt.size() != 1) RaiseFormat();
      // Only the originatorKey alternative is retagged inside the explicit [0]; the other ways to
      // name an originator have the same octets in both forms.
      TBytes inner = alt[0].Tag == 0xA1 ? Retag(d, alt[0], toImplicit) : Slice(d, alt[0].Start, alt[0].End);
      Append(out, Tlv(0xA0, inner));
    } else if (choiceTag == 0xA3 && f.Tag == 0xA0) {
      // keyDerivationAlgorithm [0] IMPLICIT AlgorithmIdentifier: the
      // standard form starts with the OID.
      const bool standard = f.ContentStart < f.ContentEnd && d[f.ContentStart] == 0x06;
      if (toImplicit || standard) Append(out, toImplicit ? Retag(d, f, true) : Tlv(0xA0, Tlv(0x30, ContentOf(d, f))));
      else Append(out, Slice(d, f.Start, f.End));
    } else {
      Append(out, Slice(d, f.Start, f.End));
    }
  }
  return out;
}

// ---- small DER pieces written by hand (parameters without a template) --

TBytes DerOId(const std::string& oid) { return Tlv(0x06, TQsASN1Writer::WriteOId(oid)); }
TBytes DerOctets(const TBytes& data) { return Tlv(0x04, data); }
TBytes DerInteger(std::int64_t value) { return Tlv(0x02, TQsASN1Writer::WriteInteger(value)); }

// An AlgorithmIdentifier's DER read into an identifier object (through
// the template of a SEQUENCE of an AlgorithmIdentifier and an OCTET STRING).
void ReadAlgorithmIdentifier(const TBytes& der, TQsASN1AlgorithmIdentifier& target) {
  // Empty parameters are rejected here, since the octets appended next would otherwise be parsed
  // as if they were the identifier.
  if (der.empty()) RaiseFormat();
  TBytes wrapped = der;
  // An empty OCTET STRING fills the template's second field so that the parse succeeds; only
  // EncryptionAlgorithm is read back.
  Append(wrapped, TBytes{0x04, 0x00});
  TQsASN1Compiler compiler;
  if (!compiler.ParseBytes(asn1_PRIVATE_KEY_PKCS8ENC_DESC, Tlv(0x30, wrapped))) RaiseFormat();
  target.Decode(compiler.GetLexem("EncryptionAlgorithm"));
}

// ---- key agreement pieces ----------------------------------------------

struct TAgreeScheme {
  const char* OId;
  TQsHashAlgorithm Hash;
};
// Maps the OID of a key agreement scheme to the hash that its key derivation uses. DecryptKey
// searches it, and a scheme without a row ends in seCipherNotSupported.
const TAgreeScheme AgreeSchemes[] = {
    {QsCMSKeyOId::ECDHStdSHA1, haSHA1},       {QsCMSKeyOId::ECDHCofactorSHA1, haSHA1},
    {QsCMSKeyOId::ECDHStdSHA224, haSHA2_224}, {QsCMSKeyOId::ECDHStdSHA256, haSHA2_256},
    {QsCMSKeyOId::ECDHStdSHA384, haSHA2_384}, {QsCMSKeyOId::ECDHStdSHA512, haSHA2_512},
    {"1.3.132.1.14.0", haSHA2_224},           {"1.3.132.1.14.1", haSHA2_256},
    {"1.3.132.1.14.2", haSHA2_384},           {"1.3.132.1.14.3", haSHA2_512},
};

// KeyLength is the size in octets of the key encryption key. It sets how much the KDF produces for
// a kari and what size of key a kekri accepts.
struct TWrapRow {
  const char* OId;
  int KeyLength;
  bool TripleDES;
};
// The order matters: the kari EncryptKey picks rows by index, 0 to 2 for AES by rising key length
// and 3 for Triple DES. Insert new rows at the end.
const TWrapRow WrapRows[] = {
    {QsCMSKeyOId::AES128Wrap, 16, false},
    {QsCMSKeyOId::AES192Wrap, 24, false},
    {QsCMSKeyOId::AES256Wrap, 32, false},
    {QsCMSKeyOId::TripleDESWrap, 24, true},
};

const TWrapRow& WrapRow(const std::string& oid) {
  for (const TWrapRow& row : WrapRows)
    if (oid == row.OId) return row;
  QsUtils::RaiseError(seCipherNotSupported);
}

// A failed unwrap is reported as seIPCorruptData, so a wrong key encryption key and a damaged
// wrapped key look the same to the caller.
TBytes Unwrap(const TWrapRow& row, const TBytes& kek, const TBytes& wrapped) {
  TBytes key;
  const bool ok = row.TripleDES ? QsKeyWrap::TripleDESUnwrap(kek, wrapped, key)
                                : QsKeyWrap::AESUnwrap(kek, wrapped, key);
  if (!ok) QsUtils::RaiseError(seIPCorruptData);
  return key;
}

TBytes Wrap(const TWrapRow& row, const TBytes& kek, const TBytes& key) {
  // The Triple DES wrap takes a fresh random 8-octet IV, so wrapping the same key twice gives
  // different output; the AES wrap takes none.
  if (row.TripleDES) return QsKeyWrap::TripleDESWrap(kek, key, RandomBytes(8));
  return QsKeyWrap::AESWrap(kek, key);
}

// ECC-CMS-SharedInfo (RFC 5753 section 7.2).
TBytes SharedInfo(const TBytes& wrapAlgorithmDer, const TBytes& ukm, bool ukmPresent, int keyLength) {
  TBytes body = wrapAlgorithmDer;
  // Presence is passed separately from the value because a ukm that is present but empty still
  // adds its field and so changes the derived key.
  if (ukmPresent) Append(body, Tlv(0xA0, DerOctets(ukm)));
  const std::uint32_t bits = static_cast<std::uint32_t>(keyLength) * 8;
  // The length of the key encryption key goes in as bits, in four big-endian octets: 32 octets
  // give 256, encoded as A2 06 04 04 00 00 01 00.
  Append(body, Tlv(0xA2, DerOctets(TBytes{static_cast<Byte>(bits >> 24), static_cast<Byte>(bits >> 16),
                                          static_cast<Byte>(bits >> 8), static_cast<Byte>(bits)})));
  return Tlv(0x30, body);
}

// ANSI X9.63 KDF: Hash(Z || counter || SharedInfo) blocks up to keyLength.
TBytes X963KDF(TQsHashAlgorithm hash, const TBytes& z, const TBytes& sharedInfo, int keyLength) {
  TBytes out, input;
  QsCryptoBytes::TWipeGuard wipeInput{&input};
  // Whole hash blocks are appended until there is enough, with the counter starting at 1 and
  // hashed as four big-endian octets. A 24-octet key with SHA-1 takes two blocks, 40 octets, of
  // which the last 16 are dropped.
  for (std::uint32_t counter = 1; static_cast<int>(out.size()) < keyLength; ++counter) {
    input = z;
    for (int s = 24; s >= 0; s -= 8) input.push_back(static_cast<Byte>(counter >> s));
    Append(input, sharedInfo);
    TBytes block = CipherFactory::CreateHash(hash)->ComputeHash(input);
    Append(out, block);
    Wipe(block);
  }
  // The surplus is cleared before the resize, because shrinking a vector leaves the dropped octets
  // in its memory.
  QsCryptoBytes::SecureZero(out.data() + keyLength, out.size() - static_cast<std::size_t>(keyLength));
  out.resize(static_cast<std::size_t>(keyLength));
  return out;
}

// The x coordinate of private * point on the key's curve.
TBytes SharedSecret(const TQsECKeyRecord& curveOwner, const TQsCustomECPoint* point, const TQsPersistent* priv) {
  // The result comes from the uncompressed encoding 04 || X || Y: on P-256 that is 65 octets, and
  // octets 1 to 32 are returned. Any other shape raises seInvalidInputArgs. The encoding is wiped
  // here; the returned copy is for the caller to wipe, as both callers do with a guard.
  std::unique_ptr<TQsCustomECPoint> shared = curveOwner.Curve->MulPoint(point, priv);
  TBytes encoded = curveOwner.Curve->EncodePoint(shared.get());
  QsCryptoBytes::TWipeGuard wipeEncoded{&encoded};
  const std::size_t size = static_cast<std::size_t>(curveOwner.Curve->GetSize());
  if (encoded.size() != 2 * size + 1 || encoded[0] != 0x04) QsUtils::RaiseError(seInvalidInputArgs);
  return Slice(encoded, 1, 1 + size);
}

// The tests run in this order because the curve data is read only once the key is known to be EC
// and to have a curve. X25519 is excluded since SharedSecret depends on points with an X and a Y
// coordinate.
bool IsPrimeOrBinaryCurve(const TQsKey& key) {
  return key.GetAlgorithm() == aaEC && key.GetECRecord().Curve &&
         CipherFactory::NamedCurveParameters(key.GetCurveName()).Kind != eckX25519;
}

}  // namespace

// ---- TQsCMSRecipient ---------------------------------------------------

void TQsCMSRecipient::Init(TQsCMSSubjectIdentifierType identifierType, TQsCertificate* certificate) {
  // Checked before anything is assigned, so a failed call leaves the recipient as it was. Only the
  // pointer is kept, and the certificate must live as long as the recipient is used.
  if (certificate == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  Certificate = certificate;
  IdentifierType = identifierType;
}

void TQsCMSRecipient::Init(TQsCertificate* certificate) { Init(sitIssuerAndSerialNumber, certificate); }

// ---- TQsCMSRecipientInfo -----------------------------------------------

TQsCMSRecipientInfo::~TQsCMSRecipientInfo() { QsCryptoBytes::SecureZero(EncryptedKey.data(), EncryptedKey.size()); }

void TQsCMSRecipientInfo::Assign(const TQsPersistent* source) {
  const auto* info = dynamic_cast<const TQsCMSRecipientInfo*>(source);
  // A null source fails the cast too and ends in the same assign error.
  if (info == nullptr) RaiseAssignError(source, this);
  RecipientInfoType = info->RecipientInfoType;
  KeyEncryptionAlgorithm.Assign(&info->KeyEncryptionAlgorithm);
  EncryptedKey = info->EncryptedKey;
}

// Has no answer for a generic recipient info and raises. WriteCommon calls it while encoding, so a
// variant that is to be encoded must supply its own version.
int TQsCMSRecipientInfo::GetVersion() const { QsUtils::RaiseError(seInvalidRecipientInfo); }

// The comparison decides which concrete class parses an alternative. An unknown tag raises
// seInvalidRecipientInfo instead of giving a null pointer.
std::unique_ptr<TQsCMSRecipientInfo> TQsCMSRecipientInfo::CreateForTag(const std::string& tag) {
  if (SameTextAscii(tag, "ktri")) return std::make_unique<TQsCMSKeyTransRecipientInfo>();
  if (SameTextAscii(tag, "kari")) return std::make_unique<TQsCMSKeyAgreeRecipientInfo>();
  if (SameTextAscii(tag, "kekri")) return std::make_unique<TQsCMSKEKRecipientInfo>();
  if (SameTextAscii(tag, "pwri")) return std::make_unique<TQsCMSPasswordRecipientInfo>();
  QsUtils::RaiseError(seInvalidRecipientInfo);
}

// The four Decode methods call this first, so an element of another variant, or a choice with
// nothing chosen, raises before any of their fields has changed.
TQsLexemInfo* TQsCMSRecipientInfo::ChosenAlternative(TQsLexemInfo* lexem) const {
  if (lexem == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  TQsLexemInfo* choice = lexem->InternalGetLexem("RecipientInfo");
  TQsLexemInfo* alt = choice->GetChosenLexem();
  if (alt == choice || !SameTextAscii(alt->Name, GetTag())) QsUtils::RaiseError(seInvalidRecipientInfo);
  return alt;
}

// Fills the three fields that the four variants share, which their templates must therefore name
// identically. The version is computed at this point from the current state instead of being
// stored.
void TQsCMSRecipientInfo::WriteCommon(TQsLexemInfo* node) const {
  node->GetLexem("Version")->SetAsInteger(GetVersion());
  KeyEncryptionAlgorithm.WriteTo(node->GetLexem("KeyEncryptionAlgorithm"));
  node->GetLexem("EncryptedKey")->SetAsBytes(EncryptedKey);
}

// ---- ktri --------------------------------------------------------------

std::unique_ptr<TQsPersistent> TQsCMSKeyTransRecipientInfo::Clone() const {
  auto copy = std::make_unique<TQsCMSKeyTransRecipientInfo>();
  copy->Assign(this);
  return copy;
}

void TQsCMSKeyTransRecipientInfo::Assign(const TQsPersistent* source) {
  TQsCMSRecipientInfo::Assign(source);
  // The base call accepts any variant as source; the identifier is copied only from another ktri
  // and otherwise stays as it is.
  if (const auto* same = dynamic_cast<const TQsCMSKeyTransRecipientInfo*>(source))
    RecipientIdentifier.Assign(&same->RecipientIdentifier);
}

// The version follows from how the recipient is named: 0 for issuer and serial number, 2 for a
// subject key identifier. With any other identifier type Encode fails, because WriteCommon asks
// for the version.
int TQsCMSKeyTransRecipientInfo::GetVersion() const {
  switch (RecipientIdentifier.GetIdentifierType()) {
    case sitIssuerAndSerialNumber: return 0;
    case sitSubjectKeyIdentifier: return 2;
    default: QsUtils::RaiseError(seInvalidIdentifierType);
  }
}

// Prepares the identifier and algorithm with an empty EncryptedKey, which EncryptKey fills
// afterwards.
void TQsCMSKeyTransRecipientInfo::Init(const TQsCMSRecipient* recipient) { Init(recipient, TBytes()); }

void TQsCMSKeyTransRecipientInfo::Init(const TQsCMSRecipient* recipient, const TBytes& encryptedKey) {
  if (recipient == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  RecipientIdentifier.Init(recipient->IdentifierType, recipient->Certificate);
  KeyEncryptionAlgorithm.SetRSAEncryption();
  EncryptedKey = encryptedKey;
}

void TQsCMSKeyTransRecipientInfo::Decode(TQsLexemInfo* lexem) {
  TQsLexemInfo* alt = ChosenAlternative(lexem);
  RecipientIdentifier.Decode(alt->InternalGetLexem("RecipientIdentifier"));
  KeyEncryptionAlgorithm.Decode(alt->GetLexem("KeyEncryptionAlgorithm"));
  EncryptedKey = alt->GetLexem("EncryptedKey")->GetContent();
}

void TQsCMSKeyTransRecipientInfo::Encode(TBytes& bytes) const {
  TQsASN1Compiler compiler;
  if (!compiler.Parse(asn1_KEY_TRANS_RECIPIENT_INFO_DESC) || compiler.GetRoot() == nullptr) RaiseFormat();
  TQsLexemInfo* root = compiler.GetRoot();
  WriteCommon(root);
  root->InternalGetLexem("RecipientIdentifier")->SetEncodedData(RecipientIdentifier.Encode());
  // A ktri is a plain SEQUENCE in the CHOICE, with no context tag, so it needs no pass through
  // Convert as the other variants do.
  bytes = compiler.Build();
}

// Replaces only EncryptedKey. Init must already have set the identifier and the RSA algorithm, or
// the encoded info would not describe how this value was made.
void TQsCMSKeyTransRecipientInfo::EncryptKey(const TBytes& cek, TQsCertificate& certificate) {
  EncryptedKey = certificate.Encrypt(cek);
}

TBytes TQsCMSKeyTransRecipientInfo::DecryptOAEP(TQsCertificate& certificate) const {
  // The key's own OAEP parameters are swapped for the message's for this
  // one decryption.
  TQsOAEPParams params;
  const TBytes& encoded = KeyEncryptionAlgorithm.GetParameters();
  // Absent parameters or an ASN.1 NULL (05 00) leave the defaults of a new TQsOAEPParams in force.
  if (!encoded.empty() && encoded != TBytes{0x05, 0x00}) params.Decode(encoded);
  TQsKey& key = certificate.GetKey();
  TQsOAEPParams saved;
  saved.Assign(&key.GetOAEPParams());
  // This changes the certificate's own key object until the decryption ends, so the same key must
  // not be used elsewhere in the meantime. Both the return path and the catch-all put the saved
  // parameters back.
  key.SetOAEPParams(&params);
  try {
    TBytes out = key.Decrypt(EncryptedKey, TQsPaddingMode::pmOAEP);
    key.SetOAEPParams(&saved);
    return out;
  } catch (...) {
    key.SetOAEPParams(&saved);
    throw;
  }
}

TBytes TQsCMSKeyTransRecipientInfo::DecryptKey(TQsCertificate& certificate, int keyLength) const {
  // A bad PKCS#1 block gives a random key: the content then fails its
  // padding check with the same error as any other corrupt message.
  TBytes substitute = RandomBytes(static_cast<std::size_t>(keyLength));
  try {
    TBytes key = KeyEncryptionAlgorithm.GetAlgorithm().GetValue() == QsCMSKeyOId::RSAESOAEP
                     ? DecryptOAEP(certificate)
                     : certificate.Decrypt(EncryptedKey);
    // A block that decrypts cleanly but has the wrong length is treated like a bad one: with
    // keyLength 24, a 16-octet result is wiped and the random 24 octets are returned.
    if (static_cast<int>(key.size()) == keyLength) {
      Wipe(substitute);
      return key;
    }
    Wipe(key);
  } catch (const EQsError& e) {
    // Only seIPCorruptData is hidden behind the random key; any other error code is passed on to
    // the caller.
    if (e.ErrorCode != seIPCorruptData) {
      Wipe(substitute);
      throw;
    }
  }
  // The caller gets no sign that this key is random. Adding an error or a distinct result here
  // would reveal whether the RSA padding was valid, which is what padding-oracle attacks need.
  return substitute;
}

// ---- kari --------------------------------------------------------------

std::unique_ptr<TQsPersistent> TQsCMSKeyAgreeRecipientInfo::Clone() const {
  auto copy = std::make_unique<TQsCMSKeyAgreeRecipientInfo>();
  copy->Assign(this);
  return copy;
}

void TQsCMSKeyAgreeRecipientInfo::Assign(const TQsPersistent* source) {
  TQsCMSRecipientInfo::Assign(source);
  if (const auto* same = dynamic_cast<const TQsCMSKeyAgreeRecipientInfo*>(source)) {
    RecipientIdentifier.Assign(&same->RecipientIdentifier);
    Originator.Assign(&same->Originator);
    // Value and flag travel together, because an empty Ukm that is present is not the same as an
    // absent one in the key derivation.
    Ukm = same->Ukm;
    UkmPresent = same->UkmPresent;
  }
}

void TQsCMSKeyAgreeRecipientInfo::Decode(TQsLexemInfo* lexem) {
  TQsLexemInfo* alt = ChosenAlternative(lexem);
  Originator.Decode(alt->InternalGetLexem("Originator"));
  TQsLexemInfo* ukm = alt->InternalGetLexem("Ukm");
  UkmPresent = !ukm->GetIsNull();
  Ukm = UkmPresent ? ukm->GetContent() : TBytes();
  KeyEncryptionAlgorithm.Decode(alt->GetLexem("KeyEncryptionAlgorithm"));
  TQsLexemInfo* keys = alt->InternalGetLexem("RecipientEncryptedKeys");
  const int count = keys->GetIsNull() ? 0 : keys->GetCount();
  // This class holds one identifier and one encrypted key, so an info listing two or more
  // recipients under the same originator raises seWrongDataFormat.
  if (count > 1) RaiseFormat();
  if (count == 1) {
    TQsLexemInfo* key = keys->GetItem(0)->GetLexem("RecipientEncryptedKey");
    RecipientIdentifier.Decode(key->InternalGetLexem("Rid"));
    EncryptedKey = key->GetLexem("EncryptedKey")->GetContent();
  }
}

void TQsCMSKeyAgreeRecipientInfo::Encode(TBytes& bytes) const {
  TQsASN1Compiler compiler;
  if (!compiler.Parse(asn1_KEY_AGREE_RECIPIENT_INFO_DESC) || compiler.GetRoot() == nullptr) RaiseFormat();
  TQsLexemInfo* root = compiler.GetRoot();
  WriteCommon(root);
  root->InternalGetLexem("Originator")->SetEncodedData(Originator.Encode());
  if (GetUkmPresent()) root->GetLexem("Ukm")->SetAsBytes(Ukm);
  TQsLexemInfo* keys = root->InternalGetLexem("RecipientEncryptedKeys");
  keys->SetCount(1);
  TQsLexemInfo* key = keys->GetItem(0)->GetLexem("RecipientEncryptedKey");
  key->InternalGetLexem("Rid")->SetEncodedData(RecipientIdentifier.Encode());
  key->GetLexem("EncryptedKey")->SetAsBytes(EncryptedKey);
  // The template writes an explicit tag around a SEQUENCE; Convert turns the finished octets into
  // the implicit tagging that CMS prescribes.
  bytes = QsCMSRecipientInfoForm::Convert(compiler.Build(), true);
}

void TQsCMSKeyAgreeRecipientInfo::EncryptKey(const TBytes& cek, const TQsCMSRecipient& recipient,
                                             TQsSymmetricAlgorithm contentAlgorithm) {
  if (recipient.Certificate == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  TQsKey& key = recipient.Certificate->GetKey();
  if (!IsPrimeOrBinaryCurve(key)) QsUtils::RaiseError(seInvalidInputArgs);
  // Any choice other than issuer and serial number becomes sitKeyIdentifier, the key identifier
  // form used for this variant.
  RecipientIdentifier.Init(recipient.IdentifierType == sitIssuerAndSerialNumber ? sitIssuerAndSerialNumber
                                                                                 : sitKeyIdentifier,
                           recipient.Certificate);

  // The wrap is at least as strong as the content key: 16 octets take AES-128, 24 take AES-192,
  // anything longer AES-256. Triple DES is tested first so that it gets its own wrap instead of an
  // AES one chosen by key size.
  const TWrapRow& wrap = contentAlgorithm == saTripleDES_cbc ? WrapRows[3]
                         : CipherFactory::GetKeySize(contentAlgorithm) <= 16 ? WrapRows[0]
                         : CipherFactory::GetKeySize(contentAlgorithm) <= 24 ? WrapRows[1]
                                                                              : WrapRows[2];
  // The same octets go into SharedInfo and into the message as algorithm parameters. DecryptKey
  // derives its key from the parameters it receives, so the two uses must stay identical or the
  // recipient computes a different key.
  const TBytes wrapDer = Tlv(0x30, DerOId(wrap.OId));

  // A new key pair on the recipient's curve is made for every call; only its public point leaves
  // this method.
  TQsKey ephemeral;
  ephemeral.GenerateEC(key.GetCurveName());
  const TQsECKeyRecord& mine = ephemeral.GetECRecord();
  // Recipient's public point times ephemeral private value. DecryptKey reaches the same point from
  // the other side, with the ephemeral public point and its own private value.
  TBytes z = SharedSecret(key.GetECRecord(), key.GetECRecord().PublicPoint.get(), mine.PrivateValue.get());
  QsCryptoBytes::TWipeGuard wipeZ{&z};
  // A ukm left from an earlier Decode would be written by Encode although this derivation leaves
  // it out, and the recipient would then derive another key.
  Ukm.clear();
  UkmPresent = false;
  TBytes kek = X963KDF(haSHA1, z, SharedInfo(wrapDer, Ukm, false, wrap.KeyLength), wrap.KeyLength);
  QsCryptoBytes::TWipeGuard wipeKek{&kek};

  // The ephemeral public key travels in the originator field, in the one originator form that
  // DecryptKey accepts.
  Originator.OriginatorType = oitPublicKeyInfo;
  Originator.Algorithm.Clear();
  Originator.Algorithm.SetAlgorithmText(QsCMSKeyOId::ECPublicKey);
  Originator.PublicKey = mine.Curve->EncodePoint(mine.PublicPoint.get());
  KeyEncryptionAlgorithm.Clear();
  // This OID announces SHA-1 as the KDF hash and must agree with the haSHA1 passed to X963KDF
  // above.
  KeyEncryptionAlgorithm.SetAlgorithmText(QsCMSKeyOId::ECDHStdSHA1);
  KeyEncryptionAlgorithm.SetParameters(wrapDer);
  EncryptedKey = Wrap(wrap, kek, cek);
}

TBytes TQsCMSKeyAgreeRecipientInfo::DecryptKey(TQsCertificate& certificate) const {
  TQsKey& key = certificate.GetKey();
  if (!IsPrimeOrBinaryCurve(key)) QsUtils::RaiseError(seInvalidInputArgs);
  if (!key.GetIsPrivate()) QsUtils::RaiseError(seCannotDecryptData);
  const std::string& scheme = KeyEncryptionAlgorithm.GetAlgorithm().GetValue();
  TQsHashAlgorithm hash = haNone;
  for (const TAgreeScheme& row : AgreeSchemes)
    if (scheme == row.OId) hash = row.Hash;
  // Originators named by certificate or key identifier are refused, because the peer's point is
  // taken from the message itself.
  if (hash == haNone || Originator.OriginatorType != oitPublicKeyInfo) QsUtils::RaiseError(seCipherNotSupported);
  TQsASN1AlgorithmIdentifier wrapAlgorithm;
  ReadAlgorithmIdentifier(KeyEncryptionAlgorithm.GetParameters(), wrapAlgorithm);
  // The parameters of the agreement scheme are themselves an AlgorithmIdentifier, naming the wrap;
  // its row gives the key length the KDF has to produce.
  const TWrapRow& wrap = WrapRow(wrapAlgorithm.GetAlgorithm().GetValue());

  const TQsECKeyRecord& record = key.GetECRecord();
  std::unique_ptr<TQsCustomECPoint> peer =
      record.Curve->DecodePoint(Originator.PublicKey, 0, static_cast<int>(Originator.PublicKey.size()));
  TBytes z = SharedSecret(record, peer.get(), record.PrivateValue.get());
  QsCryptoBytes::TWipeGuard wipeZ{&z};
  // The parameters go in exactly as received, not re-encoded, because a sender may encode the wrap
  // identifier differently, for example with a NULL, and its octets are part of the hash input.
  TBytes kek = X963KDF(hash, z, SharedInfo(KeyEncryptionAlgorithm.GetParameters(), Ukm, GetUkmPresent(), wrap.KeyLength),
                       wrap.KeyLength);
  QsCryptoBytes::TWipeGuard wipeKek{&kek};
  return Unwrap(wrap, kek, EncryptedKey);
}

// ---- kekri -------------------------------------------------------------

std::unique_ptr<TQsPersistent> TQsCMSKEKRecipientInfo::Clone() const {
  auto copy = std::make_unique<TQsCMSKEKRecipientInfo>();
  copy->Assign(this);
  return copy;
}

void TQsCMSKEKRecipientInfo::Assign(const TQsPersistent* source) {
  TQsCMSRecipientInfo::Assign(source);
  if (const auto* same = dynamic_cast<const TQsCMSKEKRecipientInfo*>(source)) {
    KeyIdentifier = same->KeyIdentifier;
    Date = same->Date;
  }
}

void TQsCMSKEKRecipientInfo::Decode(TQsLexemInfo* lexem) {
  TQsLexemInfo* alt = ChosenAlternative(lexem);
  TQsLexemInfo* id = alt->InternalGetLexem("KEKIdentifier");
  KeyIdentifier = id->GetLexem("KeyIdentifier")->GetContent();
  TQsLexemInfo* date = id->GetLexem("Date");
  // Zero stands for an absent date, and Encode omits the field for zero, so an info without a date
  // keeps that form through decoding and encoding.
  Date = date->GetIsNull() ? 0 : date->GetAsDateTime();
  KeyEncryptionAlgorithm.Decode(alt->GetLexem("KeyEncryptionAlgorithm"));
  EncryptedKey = alt->GetLexem("EncryptedKey")->GetContent();
}

void TQsCMSKEKRecipientInfo::Encode(TBytes& bytes) const {
  TQsASN1Compiler compiler;
  if (!compiler.Parse(asn1_KEK_RECIPIENT_INFO_DESC) || compiler.GetRoot() == nullptr) RaiseFormat();
  TQsLexemInfo* root = compiler.GetRoot();
  WriteCommon(root);
  TQsLexemInfo* id = root->InternalGetLexem("KEKIdentifier");
  id->GetLexem("KeyIdentifier")->SetAsBytes(KeyIdentifier);
  if (Date != 0) id->GetLexem("Date")->SetAsDateTime(Date);
  bytes = QsCMSRecipientInfoForm::Convert(compiler.Build(), true);
}

void TQsCMSKEKRecipientInfo::EncryptKey(const TBytes& cek, const TBytes& keyIdentifier, const TBytes& kek) {
  // The size of the key encryption key alone selects the algorithm: 24 octets mean AES-192 wrap.
  // Other sizes raise before any field has changed. Triple DES wrap is not produced here, though
  // DecryptKey can read it.
  const char* oid = kek.size() == 16   ? QsCMSKeyOId::AES128Wrap
                    : kek.size() == 24 ? QsCMSKeyOId::AES192Wrap
                    : kek.size() == 32 ? QsCMSKeyOId::AES256Wrap
                                       : nullptr;
  if (oid == nullptr) QsUtils::RaiseError(seInvalidInputArgs);
  KeyIdentifier = keyIdentifier;
  KeyEncryptionAlgorithm.Clear();
  KeyEncryptionAlgorithm.SetAlgorithmText(oid);
  EncryptedKey = QsKeyWrap::AESWrap(kek, cek);
}

TBytes TQsCMSKEKRecipientInfo::DecryptKey(const TBytes& kek) const {
  const TWrapRow& wrap = WrapRow(KeyEncryptionAlgorithm.GetAlgorithm().GetValue());
  // A key of the wrong size gets the same error as one that fails to unwrap, before the wrap code
  // sees it.
  if (static_cast<int>(kek.size()) != wrap.KeyLength) QsUtils::RaiseError(seIPCorruptData);
  return Unwrap(wrap, kek, EncryptedKey);
}

// ---- pwri --------------------------------------------------------------

std::unique_ptr<TQsPersistent> TQsCMSPasswordRecipientInfo::Clone() const {
  auto copy = std::make_unique<TQsCMSPasswordRecipientInfo>();
  copy->Assign(this);
  return copy;
}

void TQsCMSPasswordRecipientInfo::Assign(const TQsPersistent* source) {
  TQsCMSRecipientInfo::Assign(source);
  if (const auto* same = dynamic_cast<const TQsCMSPasswordRecipientInfo*>(source))
    KeyDerivationAlgorithm.Assign(&same->KeyDerivationAlgorithm);
}

void TQsCMSPasswordRecipientInfo::Decode(TQsLexemInfo* lexem) {
  TQsLexemInfo* alt = ChosenAlternative(lexem);
  TQsLexemInfo* derivation = alt->InternalGetLexem("KeyDerivationAlgorithm");
  // The field is optional. Clearing it keeps an algorithm from an earlier Decode out; DecryptKey
  // then raises seCipherNotSupported, and Encode leaves the field out again.
  if (derivation->GetIsNull()) KeyDerivationAlgorithm.Clear();
  else KeyDerivationAlgorithm.Decode(derivation);
  KeyEncryptionAlgorithm.Decode(alt->GetLexem("KeyEncryptionAlgorithm"));
  EncryptedKey = alt->GetLexem("EncryptedKey")->GetContent();
}

void TQsCMSPasswordRecipientInfo::Encode(TBytes& bytes) const {
  TQsASN1Compiler compiler;
  if (!compiler.Parse(asn1_PASSWORD_RECIPIENT_INFO_DESC) || compiler.GetRoot() == nullptr) RaiseFormat();
  TQsLexemInfo* root = compiler.GetRoot();
  WriteCommon(root);
  if (!KeyDerivationAlgorithm.GetAlgorithm().GetValue().empty())
    KeyDerivationAlgorithm.WriteTo(root->GetLexem("KeyDerivationAlgorithm"));
  bytes = QsCMSRecipientInfoForm::Convert(compiler.Build(), true);
}

void TQsCMSPasswordRecipientInfo::EncryptKey(const TBytes& cek, const std::string& password,
                                             TQsSymmetricAlgorithm kekAlgorithm, int iterations) {
  if (iterations < 1) QsUtils::RaiseError(seInvalidInputArgs);
  const int keyLength = CipherFactory::GetKeySize(kekAlgorithm);
  const std::string cipherOId = CipherFactory::CipherToOID(kekAlgorithm);
  const TBytes salt = RandomBytes(16);
  const TBytes iv = RandomBytes(static_cast<std::size_t>(CipherFactory::GetBlockSize(kekAlgorithm)));
  TBytes kek;
  QsCryptoBytes::TWipeGuard wipeKek{&kek};
  // The hash used here has to match the prf identifier written into the parameters below, just as
  // salt, iteration count and key length do, since the recipient repeats the derivation from those
  // fields.
  TQsKeyDerivationProcessor::PBKDF2(kek, haSHA2_256, password, salt, keyLength, iterations);
  auto cipher = CipherFactory::CreateCipher(kekAlgorithm, kek, iv);

  TBytes params = DerOctets(salt);
  Append(params, DerInteger(iterations));
  Append(params, DerInteger(keyLength));
  // The prf is written explicitly because PBKDF2 parameters default to HMAC with SHA-1 when it is
  // absent.
  TBytes prf = DerOId(QsCMSKeyOId::HMACWithSHA256);
  Append(prf, TBytes{0x05, 0x00});
  Append(params, Tlv(0x30, prf));
  KeyDerivationAlgorithm.Clear();
  KeyDerivationAlgorithm.SetAlgorithmText(QsCMSKeyOId::PBKDF2);
  KeyDerivationAlgorithm.SetParameters(Tlv(0x30, params));

  // The parameters of the password wrap are the complete identifier of the inner cipher, its OID
  // and IV. DecryptKey relies on this form when it joins them to the PBKDF2 parameters.
  TBytes kekParams = DerOId(cipherOId);
  Append(kekParams, DerOctets(iv));
  KeyEncryptionAlgorithm.Clear();
  KeyEncryptionAlgorithm.SetAlgorithmText(QsCMSKeyOId::PWRIKEK);
  KeyEncryptionAlgorithm.SetParameters(Tlv(0x30, kekParams));
  // The random octets are two cipher blocks long, 32 for AES, and serve as padding around the
  // content key.
  EncryptedKey = QsKeyWrap::PasswordWrap(*cipher, iv, cek, RandomBytes(2 * static_cast<std::size_t>(cipher->BlockSize)));
}

TBytes TQsCMSPasswordRecipientInfo::DecryptKey(const std::string& password, const TQsKDFLimits& limits) const {
  if (KeyEncryptionAlgorithm.GetAlgorithm().GetValue() != QsCMSKeyOId::PWRIKEK ||
      KeyDerivationAlgorithm.GetAlgorithm().GetValue() != QsCMSKeyOId::PBKDF2)
    QsUtils::RaiseError(seCipherNotSupported);
  // PBKDF2 parameters and the KEK cipher's identifier are the two halves
  // of a PBES2 parameter block.
  TBytes derivation = DerOId(QsCMSKeyOId::PBKDF2);
  Append(derivation, KeyDerivationAlgorithm.GetParameters());
  TBytes pbes2 = Tlv(0x30, derivation);
  Append(pbes2, KeyEncryptionAlgorithm.GetParameters());
  std::unique_ptr<TSymmetricAlgorithm> cipher =
      TQsKeyDerivationProcessor::DecryptPBE(QsCMSKeyOId::PBES2, Tlv(0x30, pbes2), password, false, limits);
  if (!cipher) QsUtils::RaiseError(seCipherNotSupported);
  const TBytes iv = cipher->IV;
  TBytes key;
  // Failure of the check inside the wrapped block, as a wrong password normally causes, is
  // reported as corrupt data.
  if (!QsKeyWrap::PasswordUnwrap(*cipher, iv, EncryptedKey, key)) QsUtils::RaiseError(seIPCorruptData);
  return key;
}

// ---- the two taggings --------------------------------------------------

namespace QsCMSRecipientInfoForm {

TBytes Convert(const TBytes& element, bool toImplicit) {
  const TTlv e = ReadTlv(element, 0, element.size());
  // Tags 0xA1 to 0xA4 are the tagged alternatives. A ktri starts with 0x30 and is the same in both
  // forms, so it comes back unchanged.
  if (e.Tag < 0xA1 || e.Tag > 0xA4) return element;
  const bool templateForm = IsWrappedSequence(element, e);
  // Going to implicit needs the template form as input and the other direction needs the implicit
  // form; otherwise there is nothing to do. Converting twice is therefore harmless.
  if (toImplicit != templateForm) return element;  // already in the wanted form
  // For this alternative only the outer tag is converted; its content is carried over without a
  // look at the fields.
  if (e.Tag == 0xA4) return Retag(element, e, toImplicit);
  if (toImplicit) {
    // Taken by value because the vector that Children returns is gone after this statement. In the
    // template form the fields lie inside this inner SEQUENCE.
    const TTlv body = Children(element, e)[0];
    return Tlv(e.Tag, ConvertFields(element, body, e.Tag, true));
  }
  // In the implicit form the element itself holds the fields, so it serves as the body, and the
  // SEQUENCE header is added around the converted fields.
  return Tlv(e.Tag, Tlv(0x30, ConvertFields(element, e, e.Tag, false)));
}

bool ToTemplateForm(const TBytes& contentInfo, TBytes& out) {
  // ContentInfo { OID, [0] { EnvelopedData { version, [0] originatorInfo?, SET recipientInfos, ... } } }
  const TTlv l0 = ReadTlv(contentInfo, 0, contentInfo.size());
  if (l0.Tag != 0x30) RaiseFormat();
  std::vector<TTlv> k0 = Children(contentInfo, l0);
  if (k0.size() < 2 || k0[1].Tag != 0xA0) RaiseFormat();
  std::vector<TTlv> k1 = Children(contentInfo, k0[1]);
  if (k1.empty() || k1[0].Tag != 0x30) RaiseFormat();
  std::vector<TTlv> k2 = Children(contentInfo, k1[0]);
  // Index 0 is the version. The set of recipient infos comes next at 1, or at 2 when the optional
  // originatorInfo, tagged 0xA0, precedes it.
  std::size_t setIndex = 1;
  if (setIndex < k2.size() && k2[setIndex].Tag == 0xA0) ++setIndex;
  if (setIndex >= k2.size() || k2[setIndex].Tag != 0x31) RaiseFormat();
  const TTlv& set = k2[setIndex];

  bool changed = false;
  TBytes infos;
  for (const TTlv& element : Children(contentInfo, set)) {
    const TBytes original = Slice(contentInfo, element.Start, element.End);
    const TBytes converted = Convert(original, false);
    changed |= converted != original;
    Append(infos, converted);
  }
  // With false, out is left untouched and the caller goes on with its own contentInfo. This is the
  // case when, for example, the set holds only ktri entries.
  if (!changed) return false;

  // Re-emit the enclosing elements around the new set, each in its own
  // length form.
  auto rebuild = [&](const TTlv& parent, const std::vector<TTlv>& kids, std::size_t index, const TBytes& inner) {
    // Replaces the child at index by inner and copies its siblings on both sides octet for octet,
    // so the encrypted content is not re-encoded.
    TBytes content = Slice(contentInfo, parent.ContentStart, kids[index].Start);
    Append(content, inner);
    Append(content, Slice(contentInfo, kids[index].End, parent.ContentEnd));
    return Tlv(parent.Tag, content, parent.Indefinite);
  };
  // Built from the inside out: each converted info has grown by at least one SEQUENCE header, so
  // the definite lengths of the set, the EnvelopedData, the [0] and the ContentInfo must be
  // computed in turn.
  TBytes level3 = Tlv(0x31, infos, set.Indefinite);
  TBytes level2 = rebuild(k1[0], k2, setIndex, level3);
  TBytes level1 = rebuild(k0[1], k1, 0, level2);
  out = rebuild(l0, k0, 1, level1);
  // Octets after the ContentInfo are carried over, so out differs from the input only in the
  // recipient infos and the lengths around them.
  Append(out, Slice(contentInfo, l0.End, contentInfo.size()));
  return true;
}

std::string ContentTypeOf(const TBytes& contentInfo) {
  try {
    // Works as a probe: input that is not a ContentInfo gives an empty string. Only the first
    // element inside the outer SEQUENCE is examined, so a known OID does not mean that the rest is
    // well formed.
    const TTlv l0 = ReadTlv(contentInfo, 0, contentInfo.size());
    if (l0.Tag != 0x30) return std::string();
    const TTlv oid = ReadTlv(contentInfo, l0.ContentStart, l0.ContentEnd);
    if (oid.Tag != 0x06) return std::string();
    return TQsASN1Reader::ReadOId(ContentOf(contentInfo, oid));
  } catch (const EQsError&) {
    // Truncated or malformed input raises in ReadTlv and ends here, so for the caller it looks the
    // same as a wrong tag.
    return std::string();
  }
}

}  // namespace QsCMSRecipientInfoForm

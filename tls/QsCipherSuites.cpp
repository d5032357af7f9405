// The cipher-suite table, the code lookups and the suite collection (see
// QsCipherSuites.h).
#include "tls/QsCipherSuites.h"

#include "base/QsUtils.h"
#include "crypto/QsCipher.h"
#include "rtl/FormatSettings.h"

namespace {

// The version sets that the table rows share. Each set lists its versions one by one, so a version
// added to the enum belongs to no suite until it is named here. The empty set serves only the
// placeholder row, which therefore matches no protocol version.
constexpr TQsSSLProtocols NoVersion{};
constexpr TQsSSLProtocols Ssl3ToTls10{spSsl3, spTls1};
constexpr TQsSSLProtocols Ssl3ToTls11{spSsl3, spTls1, spTls11};
constexpr TQsSSLProtocols Ssl3ToTls12{spSsl3, spTls1, spTls11, spTls12};
constexpr TQsSSLProtocols Tls12Only{spTls12};
constexpr TQsSSLProtocols Tls13Only{spTls13};

// Short names for the class pointers in the table's cipher column. Only addresses are taken; no
// cipher object is made.
constexpr TCipherClass RC4 = &TCipher_RC4::ClassInfo;
constexpr TCipherClass DES = &TCipher_1DES::ClassInfo;
constexpr TCipherClass TDES = &TCipher_3DES::ClassInfo;
// One class serves both AES key lengths and both modes, so a row needs its KeySize and CipherMode
// as well: 0x002F is AES with cmCBC and 16 bytes, 0x009D is AES with cmGCM and 32.
constexpr TCipherClass AES = &TCipher_Rijndael::ClassInfo;
// The ChaCha rows also carry cmGCM, so the class, not the mode, tells them from AES-GCM.
constexpr TCipherClass ChaCha = &TCipher_Chacha20Poly1305::ClassInfo;

// Indexed by TQsSSLCipherAlgorithm. The SHA-256/SHA-384 CBC suites use the
// TLS 1.2 PRF and MAC and exist only in TLS 1.2 (RFC 5246, RFC 5289); the
// SSL 3.0 record MAC has no SHA-2 form.
const TCipherSuiteInfo Suites[SSLCipherAlgorithmCount] = {
    {0x0000, "NONE", kxNone, nullptr, cmECB, 0, 0, haNone, NoVersion},
    {0x0018, "ANON_RC4_128_MD5", kxDH_anon, RC4, cmECB, 16, 0, haMD5, Ssl3ToTls10},
    {0x001B, "ANON_3DES_168_CBC_SHA", kxDH_anon, TDES, cmCBC, 24, 8, haSHA1, Ssl3ToTls12},
    {0x0034, "ANON_AES_128_CBC_SHA", kxDH_anon, AES, cmCBC, 16, 16, haSHA1, Ssl3ToTls12},
    {0x003A, "ANON_AES_256_CBC_SHA", kxDH_anon, AES, cmCBC, 32, 16, haSHA1, Ssl3ToTls12},
    {0x006C, "ANON_AES_128_CBC_SHA256", kxDH_anon, AES, cmCBC, 16, 16, haSHA2_256, Tls12Only},
    {0x006D, "ANON_AES_256_CBC_SHA256", kxDH_anon, AES, cmCBC, 32, 16, haSHA2_256, Tls12Only},
    {0x0004, "RSA_RC4_128_MD5", kxRSA, RC4, cmECB, 16, 0, haMD5, Ssl3ToTls10},
    {0x0005, "RSA_RC4_128_SHA", kxRSA, RC4, cmECB, 16, 0, haSHA1, Ssl3ToTls10},
    {0x0009, "RSA_DES_56_CBC_SHA", kxRSA, DES, cmCBC, 8, 8, haSHA1, Ssl3ToTls11},
    {0x000A, "RSA_3DES_168_CBC_SHA", kxRSA, TDES, cmCBC, 24, 8, haSHA1, Ssl3ToTls12},
    {0x002F, "RSA_AES_128_CBC_SHA", kxRSA, AES, cmCBC, 16, 16, haSHA1, Ssl3ToTls12},
    {0x0035, "RSA_AES_256_CBC_SHA", kxRSA, AES, cmCBC, 32, 16, haSHA1, Ssl3ToTls12},
    {0x003C, "RSA_AES_128_CBC_SHA256", kxRSA, AES, cmCBC, 16, 16, haSHA2_256, Tls12Only},
    {0x003D, "RSA_AES_256_CBC_SHA256", kxRSA, AES, cmCBC, 32, 16, haSHA2_256, Tls12Only},
    {0x009C, "RSA_AES_128_GCM_SHA256", kxRSA, AES, cmGCM, 16, 4, haSHA2_256, Tls12Only},
    {0x009D, "RSA_AES_256_GCM_SHA384", kxRSA, AES, cmGCM, 32, 4, haSHA2_384, Tls12Only},
    {0x0015, "DHE_RSA_DES_56_CBC_SHA", kxDHE_RSA, DES, cmCBC, 8, 8, haSHA1, Ssl3ToTls11},
    {0x0016, "DHE_RSA_3DES_168_CBC_SHA", kxDHE_RSA, TDES, cmCBC, 24, 8, haSHA1, Ssl3ToTls12},
    {0x0033, "DHE_RSA_AES_128_CBC_SHA", kxDHE_RSA, AES, cmCBC, 16, 16, haSHA1, Ssl3ToTls12},
    {0x0039, "DHE_RSA_AES_256_CBC_SHA", kxDHE_RSA, AES, cmCBC, 32, 16, haSHA1, Ssl3ToTls12},
    {0x0067, "DHE_RSA_AES_128_CBC_SHA256", kxDHE_RSA, AES, cmCBC, 16, 16, haSHA2_256, Tls12Only},
    {0x006B, "DHE_RSA_AES_256_CBC_SHA256", kxDHE_RSA, AES, cmCBC, 32, 16, haSHA2_256, Tls12Only},
    {0x009E, "DHE_RSA_AES_128_GCM_SHA256", kxDHE_RSA, AES, cmGCM, 16, 4, haSHA2_256, Tls12Only},
    {0x009F, "DHE_RSA_AES_256_GCM_SHA384", kxDHE_RSA, AES, cmGCM, 32, 4, haSHA2_384, Tls12Only},
    {0xCCAA, "DHE_RSA_CHACHA20_POLY1305_SHA256", kxDHE_RSA, ChaCha, cmGCM, 32, 12, haSHA2_256, Tls12Only},
    // The name keeps the "CBC" under which this RC4 suite has always been
    // known to settings.
    {0xC011, "ECDHE_RSA_RC4_128_CBC_SHA", kxECDHE_RSA, RC4, cmECB, 16, 0, haSHA1, Ssl3ToTls10},
    {0xC012, "ECDHE_RSA_3DES_168_CBC_SHA", kxECDHE_RSA, TDES, cmCBC, 24, 8, haSHA1, Ssl3ToTls12},
    {0xC013, "ECDHE_RSA_AES_128_CBC_SHA", kxECDHE_RSA, AES, cmCBC, 16, 16, haSHA1, Ssl3ToTls12},
    {0xC014, "ECDHE_RSA_AES_256_CBC_SHA", kxECDHE_RSA, AES, cmCBC, 32, 16, haSHA1, Ssl3ToTls12},
    {0xC027, "ECDHE_RSA_AES_128_CBC_SHA256", kxECDHE_RSA, AES, cmCBC, 16, 16, haSHA2_256, Tls12Only},
    {0xC028, "ECDHE_RSA_AES_256_CBC_SHA384", kxECDHE_RSA, AES, cmCBC, 32, 16, haSHA2_384, Tls12Only},
    {0xC02F, "ECDHE_RSA_AES_128_GCM_SHA256", kxECDHE_RSA, AES, cmGCM, 16, 4, haSHA2_256, Tls12Only},
    {0xC030, "ECDHE_RSA_AES_256_GCM_SHA384", kxECDHE_RSA, AES, cmGCM, 32, 4, haSHA2_384, Tls12Only},
    {0xCCA8, "ECDHE_RSA_CHACHA20_POLY1305_SHA256", kxECDHE_RSA, ChaCha, cmGCM, 32, 12, haSHA2_256, Tls12Only},
    {0xC007, "ECDHE_ECDSA_RC4_128_SHA", kxECDHE_ECDSA, RC4, cmECB, 16, 0, haSHA1, Ssl3ToTls10},
    {0xC008, "ECDHE_ECDSA_3DES_168_CBC_SHA", kxECDHE_ECDSA, TDES, cmCBC, 24, 8, haSHA1, Ssl3ToTls12},
    {0xC009, "ECDHE_ECDSA_AES_128_CBC_SHA", kxECDHE_ECDSA, AES, cmCBC, 16, 16, haSHA1, Ssl3ToTls12},
    {0xC00A, "ECDHE_ECDSA_AES_256_CBC_SHA", kxECDHE_ECDSA, AES, cmCBC, 32, 16, haSHA1, Ssl3ToTls12},
    {0xC023, "ECDHE_ECDSA_AES_128_CBC_SHA256", kxECDHE_ECDSA, AES, cmCBC, 16, 16, haSHA2_256, Tls12Only},
    {0xC024, "ECDHE_ECDSA_AES_256_CBC_SHA384", kxECDHE_ECDSA, AES, cmCBC, 32, 16, haSHA2_384, Tls12Only},
    {0xC02B, "ECDHE_ECDSA_AES_128_GCM_SHA256", kxECDHE_ECDSA, AES, cmGCM, 16, 4, haSHA2_256, Tls12Only},
    {0xC02C, "ECDHE_ECDSA_AES_256_GCM_SHA384", kxECDHE_ECDSA, AES, cmGCM, 32, 4, haSHA2_384, Tls12Only},
    {0xCCA9, "ECDHE_ECDSA_CHACHA20_POLY1305_SHA256", kxECDHE_ECDSA, ChaCha, cmGCM, 32, 12, haSHA2_256, Tls12Only},
    {0x1301, "AES_128_GCM_SHA256", kxNone, AES, cmGCM, 16, 12, haSHA2_256, Tls13Only},
    {0x1302, "AES_256_GCM_SHA384", kxNone, AES, cmGCM, 32, 12, haSHA2_384, Tls13Only},
    {0x1303, "CHACHA20_POLY1305_SHA256", kxNone, ChaCha, cmGCM, 32, 12, haSHA2_256, Tls13Only},
};

// Replaces every occurrence of from by to.
std::string ReplaceAll(std::string text, char from, char to) {
  // The text was passed by value, so the caller's string keeps its characters.
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

}  // namespace

// The enum value is the row index, so the order of the rows must follow the enum exactly. The
// reference points into the static table and stays valid.
const TCipherSuiteInfo& TCipherSuites::GetInfo(TQsSSLCipherAlgorithm algorithm) {
  // With 47 rows the last index is 46; 47 itself is refused.
  if (algorithm >= SSLCipherAlgorithmCount) QsUtils::RaiseError(seInvalidCipherAlgorithm);
  return Suites[algorithm];
}

TQsSSLCipherAlgorithm TCipherSuites::CodeToCipherAlgorithm(std::uint16_t code) {
  // The search skips row 0, the placeholder; code 0x0000 matches no later row and reaches the
  // final return. For example, 0xC02F is found at row 32.
  for (int i = 1; i < SSLCipherAlgorithmCount; ++i)
    if (Suites[i].Code == code) return static_cast<TQsSSLCipherAlgorithm>(i);
  // An unknown code is an ordinary result, so a caller going through a peer's list can pass over
  // suites that the table lacks.
  return caNone;
}

void TCipherSuites::WriteCipherSuiteCode(TQsSSLCipherAlgorithm algorithm, TBytes& buffer, int offset) {
  // The sign is tested first because a negative offset would wrap in the cast: -1 plus 2 becomes 1
  // and would pass for a one-byte buffer. Offset 4 needs at least 6 bytes; the buffer is never
  // enlarged.
  if (offset < 0 || buffer.size() < static_cast<std::size_t>(offset) + 2) QsUtils::RaiseError(seInvalidInputArgs);
  // The lookup comes before the writes, so a refused algorithm leaves the buffer untouched.
  const std::uint16_t code = GetInfo(algorithm).Code;
  buffer[offset] = static_cast<Byte>(code >> 8);
  buffer[offset + 1] = static_cast<Byte>(code);
}

std::string TCipherSuites::CipherAlgorithmToName(TQsSSLCipherAlgorithm algorithm) { return GetInfo(algorithm).Name; }

// Reduces the text to the table's form, then searches by name.
// "TLS-ECDHE-RSA-WITH-AES-128-GCM-SHA256" gets underscores, loses "WITH_" and then "TLS_", and
// matches "ECDHE_RSA_AES_128_GCM_SHA256".
TQsSSLCipherAlgorithm TCipherSuites::NameToCipherAlgorithm(const std::string& name) {
  // This must come first: the two searches below look for underscores and would miss "WITH-" and
  // "TLS-".
  std::string text = ReplaceAll(name, '-', '_');
  const std::size_t with = text.find("WITH_");
  // The five characters include the trailing underscore, so the parts on either side stay joined
  // by just one.
  if (with != std::string::npos) text.erase(with, 5);
  if (text.compare(0, 4, "TLS_") == 0) text.erase(0, 4);
  // Unlike the code lookup this starts at row 0, so "NONE" is a valid name and gives caNone
  // without an error.
  for (int i = 0; i < SSLCipherAlgorithmCount; ++i)
    if (SameTextAscii(Suites[i].Name, text)) return static_cast<TQsSSLCipherAlgorithm>(i);
  QsUtils::RaiseError(seInvalidCipherAlgorithm);
}

// The result is an index into SignatureSchemeTable. Callers must test for 255 before using it as
// one.
int TCipherSuites::CodeToSignatureScheme(std::uint16_t code) {
  for (int i = 0; i < SSLSignatureSchemeCount; ++i)
    if (SignatureSchemeTable[i].Code == code) return i;
  return 255;
}

// On false, group keeps the value it had before the call.
bool TCipherSuites::TryCodeToNamedGroup(std::uint16_t code, TQsKExNamedGroupType& group) {
  for (int i = 0; i < KExNamedGroupCount; ++i) {
    if (NamedGroupCodes[i] == code) {
      group = static_cast<TQsKExNamedGroupType>(i);
      return true;
    }
  }
  return false;
}

// Relies on NamedGroupCodes starting with the curves in TQsECName order, so that one index serves
// as both group and curve.
TQsECName TCipherSuites::CodeToNamedCurve(std::uint16_t code) {
  // Stopping at NamedCurveCount rather than KExNamedGroupCount keeps the finite-field groups out.
  for (int i = 0; i < NamedCurveCount; ++i)
    if (NamedGroupCodes[i] == code) return static_cast<TQsECName>(i);
  QsUtils::RaiseError(seInvalidEllipticCurveName);
}

TQsECName TCipherSuites::OIdToECName(const std::string& oid) {
  for (int i = 0; i < NamedCurveCount; ++i) {
    const TQsECName curve = static_cast<TQsECName>(i);
    // The OID is read from the factory's row at each step, so a curve added there within
    // NamedCurveCount is found without a change here.
    if (SameTextAscii(CipherFactory::NamedCurveParameters(curve).OId, oid)) return curve;
  }
  QsUtils::RaiseError(seUnknownEllipticCurveId);
}

// Same search as OIdToECName, over the SSH name column; the first match in enum order wins.
TQsECName TCipherSuites::SSHNameToECName(const std::string& name) {
  for (int i = 0; i < NamedCurveCount; ++i) {
    const TQsECName curve = static_cast<TQsECName>(i);
    if (SameTextAscii(CipherFactory::NamedCurveParameters(curve).SSHName, name)) return curve;
  }
  QsUtils::RaiseError(seUnknownEllipticCurveId);
}

std::string TCipherSuites::ECNameToOId(TQsECName curve) { return CipherFactory::ECNameToOId(curve); }
std::string TCipherSuites::ECNameToSSHName(TQsECName curve) { return CipherFactory::ECNameToSSHName(curve); }
const TNamedCurveParameters& TCipherSuites::GetCurveParameters(TQsECName curve) {
  return CipherFactory::NamedCurveParameters(curve);
}

// ---------------------------------------------------------------------------
// Suite collection

std::string TQsSSLCipherSuiteItem::GetAsString() const { return TCipherSuites::CipherAlgorithmToName(CipherAlgorithm); }

// The item keeps the suite and not the text, so "TLS_RSA_WITH_AES_128_CBC_SHA" reads back as
// "RSA_AES_128_CBC_SHA".
void TQsSSLCipherSuiteItem::SetAsString(const std::string& text) {
  CipherAlgorithm = TCipherSuites::NameToCipherAlgorithm(text);
}

void TQsSSLCipherSuiteItem::Assign(const TQsCollectionItem& source) {
  // The pointer form of the cast gives null for another item type, where a reference cast would
  // throw.
  if (auto* item = dynamic_cast<const TQsSSLCipherSuiteItem*>(&source)) CipherAlgorithm = item->CipherAlgorithm;
}

// The factory given to the base makes every new item a TQsSSLCipherSuiteItem; the static_casts in
// GetItem and Add depend on that.
TQsSSLCipherSuites::TQsSSLCipherSuites(TObject* owner)
    : TQsCollection(owner, [] { return std::make_unique<TQsSSLCipherSuiteItem>(); }) {}

// The item object stays in place and only its suite changes, so pointers to it remain valid.
void TQsSSLCipherSuites::SetItem(int index, const TQsSSLCipherSuiteItem& value) { GetItem(index)->Assign(value); }

TQsSSLCipherSuiteItem* TQsSSLCipherSuites::Add(TQsSSLCipherAlgorithm algorithm) {
  // A new item starts as caNone; the update bracket joins adding it and setting its suite into one
  // change. Duplicates are not filtered here.
  BeginUpdate();
  TQsSSLCipherSuiteItem* item = Add();
  item->SetCipherAlgorithm(algorithm);
  EndUpdate();
  return item;
}

void TQsSSLCipherSuites::GetCipherAlgorithms(std::vector<TQsSSLCipherAlgorithm>& algorithms) const {
  // Earlier content is dropped, and caNone items and duplicates are copied too, so entry i always
  // belongs to item i.
  algorithms.clear();
  for (int i = 0; i < GetCount(); ++i) algorithms.push_back(GetItem(i)->GetCipherAlgorithm());
}

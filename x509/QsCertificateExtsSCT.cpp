// Signed certificate timestamp lists (RFC 6962 3.3): the extension that
// carries them, the list and the entries (see QsCertificateExts.h). Every
// length is checked against the end of the data before it is used.
#include "base/QsConsts.h"
#include "base/QsDates.h"
#include "base/QsFunctions.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "x509/QsCertificateExts.h"
#include "x509/QsCertificateExtsInternal.h"

using namespace QsCertificateExtsInternal;

namespace {

// Reads a big-endian 16-bit number: octets 01 2C give 300. There is no range check here, so the
// caller must make sure that pos + 1 lies inside data.
std::size_t ReadU16(const TBytes& data, std::size_t pos) {
  return (static_cast<std::size_t>(data[pos]) << 8) | data[pos + 1];
}

TQsHashAlgorithm HashFromCode(Byte code) {
  switch (code) {
    case 1: return haMD5;
    case 2: return haSHA1;
    case 3: return haSHA2_224;
    case 4: return haSHA2_256;
    case 5: return haSHA2_384;
    case 6: return haSHA2_512;
    // A code outside the list gives haNone and does not raise, so the entry is still kept.
    default: return haNone;
  }
}

TQsAsymmetricAlgorithm SignatureFromCode(Byte code) {
  switch (code) {
    case 2: return aaDSA;
    case 3: return aaEC;
    default: return aaRSA;
  }
}

}  // namespace

void TQsSignedCertificateTimestamp::Parse(const TBytes& data, std::size_t p) {
  if (p >= data.size()) WrongData();
  Version = data[p];
  // The layout of other versions is unknown, so only Version is stored. The list can still step
  // over such an entry by its length prefix.
  if (Version != 0) return;
  const std::size_t end = data.size();
  // 47 octets are the fixed parts: version 1, log id 32, timestamp 8, extensions length 2, the two
  // algorithm codes 2 and signature length 2.
  if (end - p < 47) WrongData();
  LogId.assign(data.begin() + static_cast<std::ptrdiff_t>(p + 1), data.begin() + static_cast<std::ptrdiff_t>(p + 33));
  std::uint64_t t = 0;
  for (std::size_t i = 0; i < 8; ++i) t = (t << 8) | data[p + 33 + i];
  // The timestamp counts milliseconds since the Unix epoch. Dividing by the 86400000 in a day
  // gives days, so 43200000 becomes 0.5, and the two additions move it to the date base and the
  // local offset.
  Timestamp = static_cast<double>(t) / 86400000.0 + QsFunctions::UnixDateDelta + QsUtils::GetUtcOffsetDays();
  const std::size_t e = ReadU16(data, p + 41);
  // Comparing with what remains avoids adding an unchecked length. The extensions are skipped, not
  // stored: with p = 4 and e = 0, q is 47 and the signature starts at 51.
  if (e > end - (p + 43)) WrongData();
  const std::size_t q = p + 43 + e;
  if (end - q < 4) WrongData();
  HashAlgorithm = HashFromCode(data[q]);
  SignatureAlgorithm = SignatureFromCode(data[q + 1]);
  const std::size_t s = ReadU16(data, q + 2);
  if (s == 0 || s > end - (q + 4)) WrongData();
  Signature.assign(data.begin() + static_cast<std::ptrdiff_t>(q + 4),
                   data.begin() + static_cast<std::ptrdiff_t>(q + 4 + s));
}

std::string TQsSignedCertificateTimestamp::GetText() const {
  // The encoded version starts at 0, so 0 is shown as v1.
  std::string s = "v" + std::to_string(Version + 1) + "\r\n";
  s += QsFunctions::BytesToHex(LogId) + "\r\n";
  s += DateTimeToStr(Timestamp) + "\r\n";
  s += CipherFactory::HashToName(HashAlgorithm) + "\r\n";
  s += CipherFactory::AsymmetricAlgorithmToName(SignatureAlgorithm) + "\r\n";
  s += QsFunctions::BytesToHex(Signature) + "\r\n";
  return s;
}

std::unique_ptr<TQsPersistent> TQsSignedCertificateTimestamp::Clone() const {
  auto copy = std::make_unique<TQsSignedCertificateTimestamp>();
  copy->Assign(this);
  return copy;
}

void TQsSignedCertificateTimestamp::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsSignedCertificateTimestamp*>(source);
  if (other == nullptr) RaiseAssignError(source, this);
  Version = other->Version;
  LogId = other->LogId;
  Timestamp = other->Timestamp;
  HashAlgorithm = other->HashAlgorithm;
  SignatureAlgorithm = other->SignatureAlgorithm;
  Signature = other->Signature;
}

void TQsSignedCertificateTimestampList::SetTimestamp(int index, std::unique_ptr<TQsSignedCertificateTimestamp> item) {
  if (!item) throw EQsError(seInvalidInputArgs);
  SetItem(index, std::move(item));
}

std::string TQsSignedCertificateTimestampList::GetText() const {
  std::string s;
  // Each entry's text already ends with a line break, so the one added here leaves a blank line
  // after it.
  for (int i = 0; i < GetCount(); ++i) s += GetTimestamp(i)->GetText() + "\r\n";
  return s;
}

void TQsSignedCertificateTimestampList::ParseList(const TBytes& data) {
  Clear();
  if (data.size() < 2) WrongData();
  const std::size_t total = ReadU16(data, 0);
  // The total excludes its own two octets. One entry of 48 octets plus its length prefix gives a
  // total of 50 in 52 octets of data.
  if (total < 2 || total + 2 != data.size()) WrongData();
  std::size_t pos = 2;
  while (data.size() - pos >= 2) {
    const std::size_t n = ReadU16(data, pos);
    pos += 2;
    // With this check pos never passes the end, so the subtraction in the loop condition cannot
    // wrap around.
    if (n < 1 || n > data.size() - pos) WrongData();
    auto entry = std::make_unique<TQsSignedCertificateTimestamp>();
    TQsSignedCertificateTimestamp* e = entry.get();
    Add(std::move(entry));
    e->Parse(data, pos);
    pos += n;
  }
}

void TQsCertSignedCertificateTimestampListExtension::DecodeValue(const TBytes& value) {
  Timestamps.Clear();
  TQsASN1Compiler c;
  ParseValue(c, asn1_SIGNED_CERTIFICATE_TIMESTAMP_LIST_DESC, value);
  // The value is DER around the list, so the octets inside the root element are what starts with
  // the two-octet total.
  Timestamps.ParseList(c.GetRoot()->GetAsBytes());
}

std::string TQsCertSignedCertificateTimestampListExtension::GetStringValue() const { return Timestamps.GetText(); }

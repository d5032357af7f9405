// Signed certificate timestamp lists: a list built by hand after RFC 6962
// 3.3 (two v1 entries, one with extensions), carried by a certificate that
// openssl makes and prints, and malformed lists.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "../keys/ASN1TestUtil.h"
#include "base/QsConsts.h"
#include "base/QsDates.h"
#include "base/QsUtils.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "x509/QsCertificateExts.h"

using namespace ASN1TestUtil;

namespace {

// The extnValue: OCTET STRING { list length, entries }. Entry 1: log id
// 00..1f, 1700000000123 ms, no extensions, SHA-256 (4) / ECDSA (3),
// signature 3006020101020102. Entry 2: log id a0..af twice,
// 1600000000000 ms, extensions 9998, SHA-256 / RSA (1), signature
// 0102030405.
const char* const ListValue =
    "0473 0071"
    "0037 00 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f 0000018bcfe5687b 0000 04 03 0008 "
    "3006020101020102"
    "0036 00 a0a1a2a3a4a5a6a7a8a9aaabacadaeafa0a1a2a3a4a5a6a7a8a9aaabacadaeaf 00000174876e8000 0002 9998 04 01 0005 "
    "0102030405";

// Timestamp holds local time, so the UTC offset, a fraction of a day, is taken off before a
// comparison with the UTC dates that openssl prints.
TDateTime Utc(const TQsSignedCertificateTimestamp& t) { return t.Timestamp - QsUtils::GetUtcOffsetDays(); }

// The same octets are read twice, by openssl and by the parser, so the expected dates and
// algorithms do not rest on the parser alone. The lengths in ListValue add up: entry 1 is 1 + 32 +
// 8 + 2 + 2 + 2 + 8 = 55 (0x37), entry 2 is 54 (0x36), and with two length octets each they make
// 113 (0x71).
TEST(SignedCertificateTimestamps, ListInACertificateMatchesOpenssl) {
  TScratch s;
  // ToHex(Hex(...)) drops the spaces of ListValue, leaving one unbroken run of digits after DER:.
  // The steps are chained with &&, so a failure in any of them gives a nonzero result and stops
  // the test here.
  ASSERT_EQ(s.Run("printf '[req]\\ndistinguished_name=dn\\n[dn]\\n[e]\\n1.3.6.1.4.1.11129.2.4.2=DER:" +
                  ToHex(Hex(ListValue)) +
                  "\\n' > c.cnf && openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                  "-keyout k.pem -subj /CN=sct -config c.cnf -extensions e -outform DER -out c.der && "
                  "openssl x509 -inform DER -in c.der -out c.pem"),
            0);
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_CERTIFICATE_DESC, ReadFile(s.Path("c.der"))));
  TQsExtensions exts;
  exts.ParseExtensions(c.GetLexem("Extensions"));
  auto* ext = exts.Find<TQsCertSignedCertificateTimestampListExtension>();
  ASSERT_NE(ext, nullptr);
  // GetValue keeps the OCTET STRING header: the expected octets begin with 04 73, not with the
  // list length.
  EXPECT_EQ(ToHex(ext->GetValue()), ToHex(Hex(ListValue)));
  ASSERT_EQ(ext->Timestamps.GetCount(), 2);

  // openssl's reading of the same octets.
  const std::string text = s.Capture("openssl x509 -in c.pem -noout -text");
  // 1700000000123 ms is 1700000000 s plus 123 ms, so the fraction has to survive as .123.
  EXPECT_NE(text.find("Timestamp : Nov 14 22:13:20.123 2023 GMT"), std::string::npos) << text;
  EXPECT_NE(text.find("Timestamp : Sep 13 12:26:40.000 2020 GMT"), std::string::npos);
  EXPECT_NE(text.find("Signature : ecdsa-with-SHA256\n                                30:06:02:01:01:02:01:02"),
            std::string::npos);
  EXPECT_NE(text.find("Signature : sha256WithRSAEncryption\n                                01:02:03:04:05"),
            std::string::npos);

  const TQsSignedCertificateTimestamp* a = ext->Timestamps.GetTimestamp(0);
  // The version octet is stored as it stands: 0 is v1, and GetText prints it plus one.
  EXPECT_EQ(a->Version, 0);
  EXPECT_EQ(ToHex(a->LogId), "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
  // The tolerance is in days: 1e-8 is about 0.86 ms, tight enough to notice a lost millisecond.
  EXPECT_NEAR(Utc(*a), EncodeDate(2023, 11, 14) + EncodeTime(22, 13, 20, 123), 1e-8);
  EXPECT_EQ(a->HashAlgorithm, haSHA2_256);
  EXPECT_EQ(a->SignatureAlgorithm, aaEC);
  EXPECT_EQ(ToHex(a->Signature), "3006020101020102");
  const TQsSignedCertificateTimestamp* b = ext->Timestamps.GetTimestamp(1);
  EXPECT_NEAR(Utc(*b), EncodeDate(2020, 9, 13) + EncodeTime(12, 26, 40, 0), 1e-8);
  EXPECT_EQ(b->SignatureAlgorithm, aaRSA);
  EXPECT_EQ(ToHex(b->Signature), "0102030405");

  // The date line is built from the local Timestamp, not from Utc, so the expected text holds in
  // any time zone. Octets are in lower case here, while ToHex gives upper case.
  const std::string first = "v1\r\n000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\r\n" +
                            DateTimeToStr(a->Timestamp) + "\r\nSHA256\r\nEC\r\n3006020101020102\r\n";
  EXPECT_EQ(a->GetText(), first);
  // Each entry's text already ends in a line break and gets one more, the last entry included, so
  // a blank line follows every entry.
  EXPECT_EQ(ext->GetStringValue(), first + "\r\n" + b->GetText() + "\r\n");
  TBytes listDer = c.GetLexem("Extensions")->GetEncodedData();  // [3] { list }
  // Removes the [3] tag and its length, since SaveToDER writes the bare list. A length octet below
  // 0x80 means a header of 2 octets; otherwise its low seven bits count the length octets that
  // follow, so 0x81 drops 3 and 0x82 drops 4.
  listDer.erase(listDer.begin(), listDer.begin() + ((listDer[1] & 0x80) ? 2 + (listDer[1] & 0x7F) : 2));
  EXPECT_EQ(ToHex(exts.SaveToDER()), ToHex(listDer));

  // Clone returns the base type, hence the cast; equal text shows that the copy carries the parsed
  // entries too.
  std::unique_ptr<TQsPersistent> copy = ext->Clone();
  EXPECT_EQ(static_cast<TQsCertSignedCertificateTimestampListExtension*>(copy.get())->GetStringValue(),
            ext->GetStringValue());
  EXPECT_EQ(CodeOf([&] { ext->Timestamps.SetTimestamp(0, nullptr); }), seInvalidInputArgs);
}

// The TLS-encoded list (inside the OCTET STRING): accepted shapes.
TEST(SignedCertificateTimestamps, EdgeShapes) {
  // One v1 entry with timestamp 0 and a one-octet signature.
  const std::string v1Entry = "00 " + std::string(64, '1') + " 0000000000000000 0000 06 02 0001 aa";
  // Version 2 (octet 1): only the version is read.
  {
    TQsSignedCertificateTimestampList list;
    list.ParseList(Hex("0003 0001 01"));
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetTimestamp(0)->Version, 1);
    EXPECT_TRUE(list.GetTimestamp(0)->LogId.empty());
    // With no log id read, its line is still printed, but empty.
    EXPECT_EQ(list.GetTimestamp(0)->GetText().substr(0, 6), "v2\r\n\r\n");
  }
  {
    TQsSignedCertificateTimestampList list;
    // The entry is 1 + 32 + 8 + 2 + 2 + 2 + 1 = 48 octets (0x30), and its own length field brings
    // the list to 50 (0x32).
    list.ParseList(Hex("0032 0030 " + v1Entry));
    ASSERT_EQ(list.GetCount(), 1);
    const TQsSignedCertificateTimestamp* t = list.GetTimestamp(0);
    // Zero milliseconds is the Unix epoch, shifted to local time like any other timestamp.
    EXPECT_NEAR(t->Timestamp, QsFunctions::UnixDateDelta + QsUtils::GetUtcOffsetDays(), 1e-9);
    EXPECT_EQ(t->HashAlgorithm, haSHA2_512);
    EXPECT_EQ(t->SignatureAlgorithm, aaDSA);
    // The tail is 8 + 5 + 4 = 17 characters, counting each line break as two; this avoids spelling
    // out the date line.
    EXPECT_EQ(t->GetText().substr(t->GetText().size() - 17), "SHA512\r\nDSA\r\naa\r\n");
  }
  // An entry whose length is shorter than its fields is read to the end of
  // its fields; a single octet left over is ignored.
  {
    TQsSignedCertificateTimestampList list;
    // 0x2F is 47, just enough for the fixed fields of a v1 entry. The signature octet AA is the
    // 48th, outside the stated length but still inside the list.
    list.ParseList(Hex("0032 002F " + v1Entry));
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(ToHex(list.GetTimestamp(0)->Signature), "AA");
  }
  // Unknown hash and signature codes.
  {
    TQsSignedCertificateTimestampList list;
    // Neither code raises an error: 09 reads as haNone and 00 as aaRSA.
    list.ParseList(Hex("0032 0030 00 " + std::string(64, '1') + " 0000000000000000 0000 09 00 0001 aa"));
    EXPECT_EQ(list.GetTimestamp(0)->HashAlgorithm, haNone);
    EXPECT_EQ(list.GetTimestamp(0)->SignatureAlgorithm, aaRSA);
  }
}

TEST(SignedCertificateTimestamps, MalformedListsRaise) {
  const std::string logId(64, '1');
  struct TCase {
    const char* Name;
    std::string Hex;
  };
  // Apart from the defect named, the outer lengths are kept consistent where possible, so that
  // parsing gets as far as the field in question. For example, with signature length 0 the entry
  // is exactly 47 octets (0x2F) and the list 49 (0x31). When changing a field, recount both.
  const TCase cases[] = {
      {"empty", ""},
      {"one octet", "00"},
      {"list length below 2", "0001 00"},
      {"list length one less than the octets", "0002 0001 01"},
      {"list length one more", "0004 0001 01"},
      {"entry length 0", "0002 0000"},
      {"entry past the list", "0003 0002 00"},
      {"v1 entry shorter than 47 octets", "0004 0002 0000"},
      {"extensions past the end", "0032 0030 00 " + logId + " 0000000000000000 00FF 06 02 0001 aa"},
      {"signature length 0", "0031 002F 00 " + logId + " 0000000000000000 0000 04 03 0000"},
      {"signature past the end", "0032 0030 00 " + logId + " 0000000000000000 0000 04 03 0009 aa"},
      {"hash and signature codes cut off", "002F 002D 00 " + logId + " 0000000000000000 0000 04 03"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    // A new list for each case keeps a failed parse from affecting the next.
    TQsSignedCertificateTimestampList list;
    EXPECT_EQ(CodeOf([&] { list.ParseList(Hex(k.Hex)); }), seWrongExtensionData);
  }
  // Through the extension: the value must be an OCTET STRING.
  EXPECT_EQ(CodeOf([] { TQsCertificateExtension::Create("1.3.6.1.4.1.11129.2.4.2", false, Hex("3003 0001 01")); }),
            seWrongExtensionData);
  // Tag 04 with length 5 wraps the short list that EdgeShapes accepts, so nothing is raised and
  // CodeOf gives -1.
  EXPECT_EQ(CodeOf([] { TQsCertificateExtension::Create("1.3.6.1.4.1.11129.2.4.2", false, Hex("0405 0003 0001 01")); }),
            -1);
}

}  // namespace

// CMS text forms: PEM and S/MIME layout, the streaming writer against the
// whole-body encoder, and the decoders on our text, on re-wrapped and CR LF
// text and on malformed input.
#include <gtest/gtest.h>

#include "CMSTestSupport.h"
#include "keys/ASN1TestUtil.h"
#include "x509/QsCMSEncoding.h"

using ASN1TestUtil::ErrorOf;
using namespace CMSTest;

namespace {

TBytes Pattern(std::size_t n) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<Byte>(i * 31 + 7);
  return b;
}

// Re-wraps the Base64 body of a PEM text at width characters with eol.
std::string Rewrap(const std::string& pem, std::size_t width, const std::string& eol) {
  const std::size_t begin = pem.find('\n') + 1;
  const std::size_t end = pem.find("-----END");
  std::string body;
  for (std::size_t i = begin; i < end; ++i)
    if (pem[i] != '\n') body += pem[i];
  std::string out = "-----BEGIN CMS-----" + eol;
  for (std::size_t i = 0; i < body.size(); i += width) out += body.substr(i, width) + eol;
  return out + "-----END CMS-----" + eol;
}

}  // namespace

TEST(CMSEncoding, PEMLayout) {
  for (std::size_t n : {48u, 49u}) {
    const std::string pem = Text(QsCMSEncoding::EncodeBytes(Pattern(n), cePEM));
    const std::string line1 = pem.substr(20, 64);
    EXPECT_EQ(pem.substr(0, 20), "-----BEGIN CMS-----\n");
    EXPECT_EQ(pem[84], '\n');
    if (n == 48) {
      EXPECT_EQ(pem.substr(85), "-----END CMS-----\n");
    } else {
      EXPECT_EQ(pem.substr(85 + 2, 3), "==\n");
      EXPECT_EQ(pem.substr(90), "-----END CMS-----\n");
    }
    EXPECT_EQ(line1.find('\n'), std::string::npos);
  }
  EXPECT_EQ(QsCMSEncoding::EncodeBytes(Pattern(50), ceDER), Pattern(50));
}

TEST(CMSEncoding, StreamingWriterMatchesWholeBody) {
  const TBytes data = Pattern(200000);
  for (TQsCMSEncoding encoding : {cePEM, ceSMIME, ceDER}) {
    TQsCMSTextWriter writer;
    writer.Encoding = encoding;
    const TBytes whole = writer.EncodeBody(data, 0, static_cast<std::int64_t>(data.size()));
    // Pieces of odd sizes, each carrying the previous piece's leftover.
    TMemoryStream out;
    std::size_t at = 0, step = 1;
    int leftOver = 0;
    while (at < data.size()) {
      const std::size_t start = at - static_cast<std::size_t>(leftOver);
      const std::size_t take = std::min(data.size() - at, step * 977 + 13);
      at += take;
      writer.WriteChunk(data, static_cast<std::int64_t>(start), static_cast<std::int64_t>(at - start), &out,
                        at == data.size(), leftOver);
      step = step * 3 % 101 + 1;
    }
    EXPECT_EQ(leftOver, 0);
    EXPECT_EQ(out.Bytes(), whole) << encoding;
    if (encoding != ceDER) {
      EXPECT_EQ(whole.size(), 65u * (200000 / 48) + 44 + 1);
    }
  }
}

TEST(CMSEncoding, SMIMECarriesHeadersAndReadsBack) {
  TBytes der = Pattern(300);
  der[0] = 0x30;
  const std::string smime = Text(QsCMSEncoding::EncodeBytes(der, ceSMIME));
  EXPECT_EQ(smime.rfind("MIME-Version: 1.0\n", 0), 0u);
  EXPECT_NE(smime.find("Content-Type: application/pkcs7-mime;"), std::string::npos);
  EXPECT_NE(smime.find("Content-Transfer-Encoding: base64\n\n"), std::string::npos);
  TQsCMSEncoding found = ceDER;
  EXPECT_EQ(QsCMSEncoding::DecodeBytes(Bytes(smime), found), der);
  EXPECT_EQ(found, ceSMIME);
  // Headers ended by CR LF CR LF, as mail carries them.
  std::string crlf;
  for (char c : smime) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(QsCMSEncoding::DecodeBytes(Bytes(crlf)), der);
  // A header block without an empty line, or without a body after it.
  EXPECT_EQ(ErrorOf([&] { QsCMSEncoding::DecodeBytes(Bytes("MIME-Version: 1.0\nContent-Type: x/y\nabcdefghijkl")); }),
            seWrongDataFormat);
  EXPECT_EQ(ErrorOf([&] { QsCMSEncoding::DecodeBytes(Bytes("MIME-Version: 1.0\nContent-Type: application/x\n\n")); }),
            seWrongDataFormat);
}

TEST(CMSEncoding, DecodersReadAnyLineLayout) {
  const TBytes der = Pattern(1000);
  const std::string pem = Text(QsCMSEncoding::EncodeBytes(der, cePEM));
  struct TRow {
    std::size_t Width;
    const char* Eol;
  };
  for (const TRow& row : {TRow{64, "\n"}, TRow{64, "\r\n"}, TRow{76, "\n"}, TRow{13, "\r\n"}, TRow{100000, "\n"},
                          TRow{64, "\r"}}) {
    SCOPED_TRACE(std::to_string(row.Width));
    const TBytes text = Bytes(Rewrap(pem, row.Width, row.Eol));
    TQsCMSEncoding found = ceDER;
    EXPECT_EQ(QsCMSEncoding::DecodeBytes(text, found), der);
    EXPECT_EQ(found, cePEM);
    TBytesStream in(text);
    TMemoryStream out;
    QsCMSEncoding::DecodeStream(&in, &out, found);
    EXPECT_EQ(out.Bytes(), der);
  }
  // Trailing text after the END line is ignored; a missing END line is not.
  EXPECT_EQ(QsCMSEncoding::DecodeBytes(Bytes(pem + "trailing words\n")), der);
  EXPECT_EQ(ErrorOf([&] { QsCMSEncoding::DecodeBytes(Bytes(pem.substr(0, pem.find("-----END")))); }),
            seWrongDataFormat);
  EXPECT_EQ(ErrorOf([&] { QsCMSEncoding::DecodeBytes(Bytes("-----BEGIN CMS-----x" + pem.substr(20))); }),
            seWrongDataFormat);
}

TEST(CMSEncoding, ShortEmptyAndDERInput) {
  EXPECT_EQ(ErrorOf([&] { QsCMSEncoding::DecodeBytes(TBytes()); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { QsCMSEncoding::DecodeBytes(Pattern(40)); }), seWrongDataFormat);
  TBytesStream shortIn(Pattern(40));
  TMemoryStream out;
  TQsCMSEncoding found = ceDER;
  EXPECT_EQ(ErrorOf([&] { QsCMSEncoding::DecodeStream(&shortIn, &out, found); }), seWrongDataFormat);
  EXPECT_EQ(ErrorOf([&] { QsCMSEncoding::DecodeStream(&shortIn, &shortIn, found); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { QsCMSEncoding::DecodeStream(nullptr, &out, found); }), seInvalidInputArgs);
  // DER: the stream is left where it was and nothing is written; the
  // copying form copies it.
  TBytesStream derIn(Pattern(41));
  derIn.SetPosition(0);
  QsCMSEncoding::DecodeStream(&derIn, &out, found);
  EXPECT_EQ(found, ceDER);
  EXPECT_EQ(derIn.GetPosition(), 0);
  EXPECT_EQ(out.GetSize(), 0);
  QsCMSEncoding::DecodeStreamToDER(&derIn, &out);
  EXPECT_EQ(out.Bytes(), Pattern(41));
  // The stream encoder writes what the bytes encoder writes.
  for (TQsCMSEncoding encoding : {cePEM, ceSMIME, ceDER}) {
    TBytesStream in(Pattern(70000));
    TMemoryStream text;
    QsCMSEncoding::EncodeStream(&in, &text, encoding);
    EXPECT_EQ(text.Bytes(), QsCMSEncoding::EncodeBytes(Pattern(70000), encoding));
  }
}

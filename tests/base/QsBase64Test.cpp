// Base64 against RFC 4648 section 10 and the base64 tool, the decoder's
// tolerance rules, and the chunked stream forms.
#include <gtest/gtest.h>

#include <string>

#include "base/QsBase64.h"
#include "base/QsCLRClasses.h"

namespace {
// Both helpers copy by length and not up to a terminator, so bytes such as 0x80 or an embedded NUL
// pass through unchanged.
TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }
std::string Text(const TBytes& b) { return std::string(b.begin(), b.end()); }
}  // namespace

TEST(Base64, Rfc4648Vectors) {
  // The lengths 0 to 6 cover each remainder modulo 3 twice or more: remainder 1 ends in "==",
  // remainder 2 in "=", and remainder 0 has no padding.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(Text(TBase64::Encode(Bytes(v.first))), v.second);
    EXPECT_EQ(Text(TBase64::Decode(Bytes(v.second))), v.first);
  }
}

TEST(Base64, BinaryBlobMatchesTheBase64Tool) {
  // Bytes ((i*37+11)*(i+3)) mod 256 for i < 100, encoded by `base64 -w0`.
  TBytes blob;
  for (int i = 0; i < 100; ++i) blob.push_back(static_cast<Byte>(((i * 37 + 11) * (i + 3)) % 256));
  const std::string expected =
      "IcCp3FkgMYwxIFncqcAhzMEAiVx54JGM0WA5XMmAgcxhQGncmaDxjHGgGdzpQOHMAYBJXLlgUYwR4PlcCQBBzKHAKdzZILGMsSDZ3CnAocxBAAl"
      "c+eARjFFguVxJgAHM4UDp3A==";
  EXPECT_EQ(Text(TBase64::Encode(blob)), expected);
  EXPECT_EQ(TBase64::Decode(Bytes(expected)), blob);
}

TEST(Base64, RangesAndBuffers) {
  TBytes data = Bytes("xxfooyy");
  EXPECT_EQ(Text(TBase64::EncodeRange(data, 2, 3)), "Zm9v");
  // The dots make stray writes visible. "fo" becomes the four characters "Zm8=" at indexes 3 to 6,
  // and the dots on both sides must remain.
  TBytes out(10, '.');
  int written = 0;
  TBase64::EncodeBuffer(data, 2, 2, out, 3, written);
  EXPECT_EQ(written, 4);
  EXPECT_EQ(Text(out), "...Zm8=...");
  // Three input bytes need four characters, one more than small can take.
  TBytes small(3);
  EXPECT_THROW(TBase64::EncodeBuffer(data, 0, 3, small, 0, written), Exception);
  EXPECT_EQ(Text(TBase64::DecodeRange(Bytes("**Zm9v**"), 2, 4)), "foo");
}

TEST(Base64, DecoderSkipsForeignCharactersAndStopsAtPadding) {
  // Four characters carry three bytes. In "Zm9=vYmFy" the padding comes after three characters,
  // whose 18 bits hold two whole bytes, so the result is "fo". A lone "Z" has 6 bits, less than
  // one byte.
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {" Z m 9 v Y g = = ", "foob"},
      {"Zm\x80\xff" "9vYmE=", "fooba"},
      {"Zm9vYg", "foob"},           // missing padding
      {"Zm9vYmE", "fooba"},
      {"Zg==Zm9v", "f"},            // everything after '=' is ignored
      {"Zm9=vYmFy", "fo"},
      {"!!!! ....", ""},             // no alphabet character
      {"Z", ""},                     // a lone character holds no byte
  };
  for (const auto& c : cases) EXPECT_EQ(Text(TBase64::Decode(Bytes(c.first))), c.second) << c.first;
}

TEST(Base64, DecodeBufferReportsCompleteGroupsAndTheRest) {
  TBytes text = Bytes("Zm9vYmE");
  TBytes out(10);
  int written = 0, unconsumed = 0;
  bool finished = false;
  // With finished false on entry more text may follow, so the incomplete group "YmE" is left alone
  // and reported as 3 unconsumed characters.
  TBase64::DecodeBuffer(text, 0, 7, out, 0, written, unconsumed, finished);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(unconsumed, 3);
  EXPECT_FALSE(finished);
  // finished is also an input: true says that this is the last text. "YmE" is then decoded to two
  // more bytes, 3 + 2 = 5.
  finished = true;
  TBase64::DecodeBuffer(text, 0, 7, out, 0, written, unconsumed, finished);
  EXPECT_EQ(written, 5);
  // The assignment in the argument list resets finished and passes the same variable by reference.
  // The padding sets it to true, and the second "Zm8=" adds nothing.
  TBase64::DecodeBuffer(Bytes("Zm8=Zm8="), 0, 8, out, 0, written, unconsumed, finished = false);
  EXPECT_TRUE(finished);
  EXPECT_EQ(written, 2);
  // Output that would pass the end of the destination is refused.
  TBytes tiny(2);
  EXPECT_THROW(TBase64::DecodeBuffer(Bytes("Zm9v"), 0, 4, tiny, 0, written, unconsumed, finished), Exception);
}

TEST(Base64, StreamsEncodeInChunksLikeTheArrayForm) {
  // 65535 divides by 3, so a piece of that size encodes without padding, while 65536 leaves one
  // byte over. The other sizes cover empty input, a single byte and several chunks.
  for (int size : {0, 1, 65535, 65536, 200001}) {
    SCOPED_TRACE(size);
    TBytes data(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) data[static_cast<std::size_t>(i)] = static_cast<Byte>(i * 7 + i / 300);
    TBytesStream src(data), enc;
    TBase64::EncodeStream(&src, &enc);
    EXPECT_EQ(enc.Bytes(), TBase64::Encode(data));
    // Encoding leaves enc positioned after its last character, so it must be rewound before it can
    // be read.
    enc.SetPosition(0);
    TBytesStream dec;
    TBase64::DecodeStream(&enc, &dec);
    EXPECT_EQ(dec.Bytes(), data);
  }
}

TEST(Base64, StreamDecodeAcrossChunkBoundaries) {
  // Line breaks every 76 characters put group boundaries at every offset
  // relative to the 65535-byte chunks.
  TBytes data(150000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<Byte>(i * 13 + 5);
  std::string plain = Text(TBase64::Encode(data)), wrapped;
  for (std::size_t i = 0; i < plain.size(); i += 76) wrapped += plain.substr(i, 76) + "\r\n";
  // A full line takes 78 bytes and 65535 is 840 * 78 + 15, so each chunk ends 15 bytes further
  // into a line. The leading blanks move the cut through the four places inside a group.
  for (std::size_t shift : {0, 1, 2, 3}) {
    TBytesStream src(Bytes(std::string(shift, ' ') + wrapped)), dst;
    TBase64::DecodeStream(&src, &dst);
    EXPECT_EQ(dst.Bytes(), data) << shift;
  }
}

TEST(Base64, StreamDecodeMakesProgressOnChunksWithoutAGroup) {
  // A full chunk of blanks, then a group cut across chunks by blanks: the
  // decoder must neither loop nor lose the characters.
  std::string text = std::string(70000, ' ') + "Zm" + std::string(70000, '\n') + "9vYmFy";
  // Each run of 70000 is longer than one chunk. "Zm" has to be carried over a chunk of line breaks
  // until "9v" completes the group.
  TBytesStream src(Bytes(text)), dst;
  TBase64::DecodeStream(&src, &dst);
  EXPECT_EQ(Text(dst.Bytes()), "foobar");

  TBytesStream onlyBlanks(Bytes(std::string(65535 * 2, ' '))), out;
  TBase64::DecodeStream(&onlyBlanks, &out);
  EXPECT_TRUE(out.Bytes().empty());
}

TEST(Base64, StreamDecodeStopsAtPaddingAndCutsTheDestination) {
  TBytesStream src(Bytes("Zm9vYg==ignored")), dst;
  // Decoding starts at position 2, keeps "01" and writes "foob" up to index 5. The destination is
  // then cut to length 6, so the old "6789" is gone.
  dst.WriteBuffer("0123456789", 10);
  dst.SetPosition(2);
  TBase64::DecodeStream(&src, &dst);
  EXPECT_EQ(Text(dst.Bytes()), "01foob");
}

TEST(Base64, StreamArgumentsAreChecked) {
  TBytesStream a, b;
  // The bad pairs are a missing source, a missing destination and one stream used as both. The
  // template arguments are spelled out because nullptr alone would not deduce TStream*.
  for (auto pair : {std::make_pair<TStream*, TStream*>(nullptr, &b), std::make_pair<TStream*, TStream*>(&a, nullptr),
                    std::make_pair<TStream*, TStream*>(&a, &a)}) {
    try {
      TBase64::EncodeStream(pair.first, pair.second);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "Invalid input arguments");
    }
    EXPECT_THROW(TBase64::DecodeStream(pair.first, pair.second), Exception);
  }
}

TEST(Base64, MemoryStreamAsSource) {
  MemoryStream ms(0);
  ms.WriteBuffer("Zm9v", 4);
  // Writing left the position at 4. Without the seek there would be nothing left to read.
  ms.Seek(0, soBeginning);
  TBytesStream out;
  TBase64::DecodeStream(&ms, &out);
  EXPECT_EQ(Text(out.Bytes()), "foo");
}

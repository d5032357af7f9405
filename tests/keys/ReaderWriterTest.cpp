// The SSH wire reader and writer: bounds, RFC 4251 mpint examples, the
// buffer growth rule, and public-key blobs made by ssh-keygen read field by
// field and written back octet for octet.
#include <gtest/gtest.h>

#include <functional>

#include "KeyTestUtil.h"
#include "KeyTextTestUtil.h"
#include "base/QsConsts.h"
#include "keys/asn1/QsReaderWriter.h"

// This file's own names: test files compile several to one translation unit.
namespace reader_writer_test {

using namespace KeyTestUtil;

namespace {

// Each row runs on its own fresh reader, so a row can't disturb the next. Rest is checked after
// failures as well as successes: a read that throws must leave the position where it was, length
// prefix included.
TEST(ReaderWriter, ReadsAndBounds) {
  struct Case {
    const char* name;
    const char* data;
    std::function<void(TSSH2DataReader&)> read;
    TQsErrorCode error;  // seSuccess: the read succeeds
    int rest;            // Rest afterwards
  };
  // In "string cut" the prefix promises 5 octets and 2 follow, so all 6 octets are still unread
  // afterwards. "bits 9" shows the rounding up: 9 bits take (9 + 7) / 8 = 2 octets, 01 80. "bits
  // cut" asks for 16 bits, which is 2 octets, finds one and leaves all 5 unread.
  const Case cases[] = {
      {"int32 min", "80000000", [](TSSH2DataReader& r) { EXPECT_EQ(r.ReadInt32(), INT32_MIN); }, seSuccess, 0},
      {"uint32 2^31", "80000000", [](TSSH2DataReader& r) { EXPECT_EQ(r.ReadUInt32(), 0x80000000u); }, seSuccess, 0},
      {"int16", "fffe01", [](TSSH2DataReader& r) { EXPECT_EQ(r.ReadInt16(), 0xfffe); }, seSuccess, 1},
      {"int64", "fffffffffffffffe", [](TSSH2DataReader& r) { EXPECT_EQ(r.ReadInt64(), -2); }, seSuccess, 0},
      {"bool", "0200", [](TSSH2DataReader& r) { EXPECT_TRUE(r.ReadBool()); EXPECT_FALSE(r.ReadBool()); }, seSuccess, 0},
      {"string abc", "00000003616263",
       [](TSSH2DataReader& r) { EXPECT_EQ(r.ReadString(), Bytes("abc")); }, seSuccess, 0},
      {"string cut", "000000056162", [](TSSH2DataReader& r) { r.ReadString(); }, seUnexpectedEOP, 6},
      {"string huge", "ffffffff", [](TSSH2DataReader& r) { r.ReadString(); }, seUnexpectedEOP, 4},
      {"uint32 cut", "000000", [](TSSH2DataReader& r) { r.ReadUInt32(); }, seUnexpectedEOP, 3},
      {"int64 cut", "00000000000000", [](TSSH2DataReader& r) { r.ReadInt64(); }, seUnexpectedEOP, 7},
      {"peek keeps", "7f", [](TSSH2DataReader& r) { EXPECT_EQ(r.PeekByte(), 0x7f); }, seSuccess, 1},
      {"peek at end", "", [](TSSH2DataReader& r) { r.PeekByte(); }, seUnexpectedEOP, 0},
      {"bytes negative", "00", [](TSSH2DataReader& r) { r.ReadBytes(-1); }, seUnexpectedEOP, 1},
      {"bits cut", "0000001001", [](TSSH2DataReader& r) { r.ReadBitsPrefixedInteger(); }, seUnexpectedEOP, 5},
      {"bits 9", "000000090180", [](TSSH2DataReader& r) { EXPECT_EQ(NumHex(*r.ReadBitsPrefixedInteger()), "0180"); },
       seSuccess, 0},
      {"to end", "010203", [](TSSH2DataReader& r) { r.ReadByte(); EXPECT_EQ(ToHex(r.ReadToEnd()), "0203"); }, seSuccess,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TBytes data = Hex(c.data);
    TSSH2DataReader reader(data);
    // A throw inside the row's lambda comes back as its error code, and a normal return counts as
    // seSuccess. The value checks inside the lambda report on their own.
    EXPECT_EQ(CodeOf([&] { c.read(reader); }), c.error);
    EXPECT_EQ(reader.Rest(), c.rest);
  }
}

TEST(ReaderWriter, LimitAndStringInto) {
  const TBytes hundred(100, 7);
  // The second argument is the end of what may be read, so the reader stops after 10 octets
  // although the array holds 90 more.
  TSSHDataReader limited(hundred, 10);
  EXPECT_EQ(limited.ReadBytes(10).size(), 10u);
  EXPECT_EQ(CodeOf([&] { limited.ReadByte(); }), seUnexpectedEOP);

  const TBytes data = Hex("00000003616263");
  TBytes buffer(5, 0);
  TSSHDataReader tooSmall(data);
  // The string has 3 octets but the caller grants room for 2. The refusal leaves the position at
  // 0, before the length prefix, which lets the same reader try again below.
  EXPECT_EQ(CodeOf([&] { tooSmall.ReadStringInto(buffer, 0, 2); }), seUnexpectedEOP);
  EXPECT_EQ(tooSmall.GetPosition(), 0);
  // Here the room granted would be enough for the string, but offset 3 plus 3 runs past the 5
  // octets of the buffer.
  EXPECT_EQ(CodeOf([&] { tooSmall.ReadStringInto(buffer, 3, 3); }), seUnexpectedEOP);
  // The result is the string's length without its prefix. The octets land at indexes 2 to 4 and
  // the two before them keep their zeros.
  EXPECT_EQ(tooSmall.ReadStringInto(buffer, 2, 3), 3);
  EXPECT_EQ(ToHex(buffer), "0000616263");
}

// RFC 4251 section 5: the mpint examples (the non-negative ones; negative
// values are not part of this encoding's use).
TEST(ReaderWriter, RFC4251MPIntExamples) {
  const struct {
    const char* value;
    const char* wire;
  } cases[] = {{"00", "00000000"},
               {"09a378f9b2e332a7", "0000000809a378f9b2e332a7"},
               {"80", "000000020080"},
               {"7f", "000000017f"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TSSH2DataStream out;
    // Zero is written as an empty string, four length octets and nothing more. 80 has its top bit
    // set and gets a 00 in front, so that it does not read as negative; 7f needs none.
    out.WriteMPInt(*Num(c.value));
    EXPECT_EQ(ToHex(out.ToBytes()), ToHex(Hex(c.wire)));
    const TBytes wire = Hex(c.wire);
    TSSH2DataReader in(wire);
    // Both sides go through GetBytes, so the comparison doesn't depend on how many octets a number
    // gives for zero.
    EXPECT_EQ(ToHex(in.ReadMPInt()->GetBytes()), ToHex(Num(c.value)->GetBytes()));
    EXPECT_EQ(in.Rest(), 0);
  }
  // Magnitudes as given: a set top bit gets a 00 octet, leading zeros stay.
  const struct {
    const char* magnitude;
    const char* wire;
  } raw[] = {{"80", "000000020080"}, {"7f", "000000017f"}, {"", "00000000"}, {"0001", "000000020001"}};
  for (const auto& c : raw) {
    TSSH2DataStream out;
    // This form takes octets and not a number. 0001 therefore goes out with length 2, its leading
    // zero kept, and an empty magnitude gives the same wire form as zero.
    out.WriteAsMPInt(Hex(c.magnitude));
    EXPECT_EQ(ToHex(out.ToBytes()), ToHex(Hex(c.wire))) << c.magnitude;
  }
}

TEST(ReaderWriter, WritesEveryForm) {
  // Starting with no capacity makes the very first write grow the buffer.
  TSSH2DataStream out(0);
  out.WriteBool(true);
  out.WriteBool(false);
  out.WriteInt16(0x0102);
  out.WriteInt32(0x03040506);
  out.WriteInt64(0x0708090a0b0c0d0eull);
  out.WriteString(TBytes());
  // The range is offset and count: 3 octets from index 1 of "xabcx" are "abc", written with a
  // length prefix. The raw range that follows has no prefix and adds the single octet 7a.
  out.WriteStringRange(Bytes("xabcx"), 1, 3);
  out.WriteRawRange(Bytes("xyz"), 2, 1);
  // The narrow text is already UTF-8 and the wide one is converted to it, so both give 68 c3 a9.
  // The prefix counts octets, 3, and not the two characters.
  out.WriteAString("h\xc3\xa9");
  out.WriteWString(u"h\u00e9");
  out.WriteWString(u"");
  // 0180 has 9 significant bits, so the prefix is 9 and not the octet count 2.
  out.WriteBitsPrefixedInteger(*Num("0180"));
  out.WriteOctet(0xff);
  EXPECT_EQ(ToHex(out.ToBytes()), ToHex(Hex("0100 0102 03040506 0708090a0b0c0d0e 00000000 00000003616263 7a"
                                            "0000000368c3a9 0000000368c3a9 00000000 000000090180 ff")));
  // Offset 1 plus count 2 is 3, one beyond the two octets given.
  EXPECT_EQ(CodeOf([&] { out.WriteRawRange(Bytes("ab"), 1, 2); }), seInvalidInputArgs);
  out.Clear();
  EXPECT_EQ(out.GetPosition(), 0);
  EXPECT_TRUE(out.ToBytes().empty());
}

TEST(ReaderWriter, GrowthRule) {
  TSSHDataStream oneByOne;
  for (int i = 0; i < 3000; ++i) oneByOne.WriteByte(static_cast<Byte>(i));
  // 3072 is the first multiple of 1024 that holds 3000 octets. Doubling on from 1024 would have
  // ended at 4096.
  EXPECT_EQ(oneByOne.GetCapacity(), 3072);
  TSSHDataStream atOnce;
  TBytes block(3000);
  for (int i = 0; i < 3000; ++i) block[static_cast<std::size_t>(i)] = static_cast<Byte>(i);
  atOnce.WriteRaw(block);
  // One large write gets just the room it needs, with nothing rounded up, while the contents match
  // those of the octet-by-octet stream.
  EXPECT_EQ(atOnce.GetCapacity(), 3000);
  EXPECT_EQ(oneByOne.ToBytes(), block);
  EXPECT_EQ(atOnce.ToBytes(), block);
  TSSHDataStream small(10);  // below 1024: at least doubles
  for (int i = 0; i < 11; ++i) small.WriteByte(0);
  // The eleventh octet no longer fits in 10, and the capacity goes to 20.
  EXPECT_EQ(small.GetCapacity(), 20);
}

// ssh-keygen's public-key blobs read field by field and written back.
TEST(ReaderWriter, SshKeygenPublicBlobsBothWays) {
  TScratch s;
  const struct {
    const char* args;
    const char* name;
    int mpints;  // after the name: mpints (RSA 2, DSA 4), else strings
    int strings;
  } cases[] = {{"-t rsa -b 1024", "ssh-rsa", 2, 0},
               {"-t ecdsa -b 256", "ecdsa-sha2-nistp256", 0, 2},
               {"-t ecdsa -b 521", "ecdsa-sha2-nistp521", 0, 2},
               {"-t ed25519", "ssh-ed25519", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // The old key files go first because ssh-keygen asks before it overwrites one, and each pass
    // of the loop uses the same name.
    ASSERT_EQ(s.Run(std::string("rm -f k k.pub && ssh-keygen -q -N '' ") + c.args + " -f k"), 0);
    const TBytes blob = KeyTextTestUtil::BlobOfLine(KeyTextTestUtil::ReadText(s, "k.pub"));
    ASSERT_FALSE(blob.empty());
    TSSH2DataReader reader(blob);
    TSSH2DataStream back;
    const TBytes name = reader.ReadString();
    EXPECT_EQ(std::string(name.begin(), name.end()), c.name);
    back.WriteString(name);
    // The mpints are written from their numeric value, so equality with the blob also shows that
    // the writer picks the same shortest form as ssh-keygen, sign octet included.
    for (int i = 0; i < c.mpints; ++i) back.WriteMPInt(*reader.ReadMPInt());
    for (int i = 0; i < c.strings; ++i) back.WriteString(reader.ReadString());
    EXPECT_EQ(reader.Rest(), 0);
    EXPECT_EQ(ToHex(back.ToBytes()), ToHex(blob));
    // Every cut of the blob fails cleanly.
    for (std::size_t cut = 0; cut < blob.size(); cut += 7) {
      // The second argument cuts the readable part short while the blob stays whole. Since the
      // fields fill the blob exactly, any smaller limit must stop one of the reads, though the
      // ones before it may succeed.
      TSSH2DataReader r(blob, static_cast<int>(cut));
      EXPECT_EQ(CodeOf([&] {
                  r.ReadString();
                  for (int i = 0; i < c.mpints; ++i) r.ReadMPInt();
                  for (int i = 0; i < c.strings; ++i) r.ReadString();
                }),
                seUnexpectedEOP);
    }
  }
}

}  // namespace

}  // namespace reader_writer_test

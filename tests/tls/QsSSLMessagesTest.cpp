// Handshake-message writers, readers and growth; record buffer compaction
// and headers.
#include <gtest/gtest.h>

#include "../keys/ASN1TestUtil.h"
#include "tls/QsSSLMessages.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_ssl_messages_test {

using ASN1TestUtil::CodeOf;
using ASN1TestUtil::Hex;
using ASN1TestUtil::ToHex;

namespace {

// The finished message's bytes.
TBytes Wire(const THandshakeMessage& m) {
  // The buffer is as long as its capacity, not the message, so the bytes past the end position
  // have to be cut off before comparing.
  return TBytes(m.GetData().begin(), m.GetData().begin() + m.GetEndPosition());
}

TEST(HandshakeMessage, WritesAndReadsBackEveryField) {
  THandshakeMessage m;
  m.Init(htClientHello);
  m.WriteUInt8(0x01);
  // Each write returns the offset of its field so that it can be patched later. Here that is 5:
  // four header bytes plus the one-byte field before it.
  const int at = m.WriteUInt16(0xFFFF);
  EXPECT_EQ(at, 5);
  m.WriteUInt24(0x0A0B0C);
  m.WriteUInt32(0xDEADBEEF);
  m.WriteUInt64(0x0102030405060708ULL);
  m.WriteBytes(Hex("AABB"));
  m.WriteBuffer(Hex("00112233"), 1, 2);
  m.WriteVector8(Hex("CC"));
  m.WriteVector16(Hex("DDEE"));
  m.WriteVector24(TBytes());
  const int reserved = m.Reserve(2);
  m.SetUInt16At(0x0203, at);
  m.SetUInt8At(0x7F, reserved);
  // Reserve gave the offset just after the empty vector, whose three length bytes therefore start
  // at reserved - 3. This writes 01 02 03 there, and the next patch turns the 03 into 00.
  m.SetUInt24At(0x010203, reserved - 3);  // rewrites the empty vector's length
  m.SetUInt8At(0x00, reserved - 1);
  m.SetUInt8At(0x00, reserved + 1);
  // Finish fills in the header's 24-bit length, which excludes the header itself:
  // 1+2+3+4+8+2+2+2+4+3+2 = 33, or 0x21.
  m.Finish();
  const TBytes wire = Wire(m);
  EXPECT_EQ(ToHex(wire),
            "01000021"
            "01" "0203" "0A0B0C" "DEADBEEF" "0102030405060708" "AABB" "1122" "01CC" "0002DDEE" "010200" "7F00");

  THandshakeMessage r(wire, 0);
  EXPECT_EQ(r.HandshakeType, htClientHello);
  EXPECT_EQ(r.GetBodyStart(), 4);
  EXPECT_EQ(r.Remaining(), 0x21);
  EXPECT_EQ(r.ReadUInt8(), 1);
  EXPECT_EQ(r.ReadUInt16(), 0x0203);
  EXPECT_EQ(r.ReadUInt24(), 0x0A0B0Cu);
  EXPECT_EQ(r.ReadUInt32(), 0xDEADBEEFu);
  EXPECT_EQ(r.ReadUInt64(), 0x0102030405060708ULL);
  EXPECT_EQ(ToHex(r.ReadBytes(2)), "AABB");
  TBytes into(4, 0x55);
  r.ReadInto(into, 1, 2);
  EXPECT_EQ(ToHex(into), "55112255");
  // Skip returns the new read position, counted from the buffer's start. The reads so far end at
  // 26, so skipping the 01CC vector gives 28, and the four bytes of 0002DDEE give 32. The end is 4
  // + 33 = 37, which leaves 5.
  EXPECT_EQ(r.Skip(2), 28);
  EXPECT_EQ(r.Skip(4), 32);
  EXPECT_EQ(r.Remaining(), 5);
}

TEST(HandshakeMessage, EmptyMessageAndUnknownType) {
  THandshakeMessage m;
  m.Init(htServerHelloDone);
  m.Finish();
  EXPECT_EQ(ToHex(Wire(m)), "0E000000");
  THandshakeMessage r(Wire(m), 0);
  EXPECT_EQ(r.HandshakeType, htServerHelloDone);
  EXPECT_EQ(r.Remaining(), 0);

  const TBytes odd = Hex("FF FF 03 000001 AB");  // a message at offset 2 with type 3
  // The type is read at offset 2, the length at 3 to 5, and the body starts at 6. An unknown type
  // code is not refused; it only reads as htNothing.
  THandshakeMessage u(odd, 2);
  EXPECT_EQ(u.HandshakeType, htNothing);
  EXPECT_EQ(u.GetBodyStart(), 6);
  EXPECT_EQ(u.ReadUInt8(), 0xAB);
  // The message is a view of the caller's buffer, not a copy.
  EXPECT_EQ(&u.GetData(), &odd);
}

TEST(HandshakeMessage, GrowsByAtLeastOneStep) {
  struct Case {
    int bytes;
    int capacity;
  };
  // The header's 4 bytes count towards capacity. 18428 + 4 fills the initial 18432 exactly, and
  // one byte more adds a step of 8192, giving 26624. When a step is not enough, as for 30004, the
  // buffer grows to just the size needed.
  for (const Case c : {Case{18428, 18432}, Case{18429, 26624}, Case{18433, 26624}, Case{30000, 30004}}) {
    THandshakeMessage m;
    m.Init(htCertificate);
    m.WriteBytes(TBytes(static_cast<std::size_t>(c.bytes), 0x5A));
    EXPECT_EQ(m.GetCapacity(), c.capacity) << c.bytes;
    EXPECT_EQ(static_cast<int>(m.GetData().size()), c.capacity);
    EXPECT_EQ(m.GetEndPosition(), 4 + c.bytes);
  }
  // Writing a piece of the message's own buffer into itself survives growth.
  THandshakeMessage m;
  m.Init(htCertificate);
  m.WriteBytes(Hex("010203"));
  m.WriteBuffer(m.GetData(), 4, 3);
  m.WriteBytes(TBytes(20000, 0));
  // After the first self-copy the body starts 010203010203. The 20000 zeros then force the buffer
  // to grow, and these six bytes must still be found at position 4 and copied to the end.
  m.WriteBuffer(m.GetData(), 4, 6);
  m.Finish();
  const TBytes wire = Wire(m);
  EXPECT_EQ(ToHex(TBytes(wire.end() - 6, wire.end())), "010203010203");
}

TEST(HandshakeMessage, RefusesOutOfRangeWithoutMoving) {
  const TBytes wire = Hex("0B000004 01020304");
  struct Case {
    const char* what;
    int skipFirst;
    std::function<void(THandshakeMessage&)> read;
  };
  const Case cases[] = {
      {"uint24 with 2 left", 2, [](THandshakeMessage& m) { m.ReadUInt24(); }},
      {"uint8 at end", 4, [](THandshakeMessage& m) { m.ReadUInt8(); }},
      {"uint16 with 1 left", 3, [](THandshakeMessage& m) { m.ReadUInt16(); }},
      {"uint32 with 3 left", 1, [](THandshakeMessage& m) { m.ReadUInt32(); }},
      {"uint64", 0, [](THandshakeMessage& m) { m.ReadUInt64(); }},
      {"bytes past end", 0, [](THandshakeMessage& m) { m.ReadBytes(5); }},
      {"negative count", 0, [](THandshakeMessage& m) { m.ReadBytes(-1); }},
      {"negative skip", 1, [](THandshakeMessage& m) { m.Skip(-1); }},
      {"skip past end", 1, [](THandshakeMessage& m) { m.Skip(4); }},
  };
  for (const Case& c : cases) {
    // A fresh reader for each case, since skipFirst sets how many of the four body bytes are left.
    // Skipping 2, for example, leaves a 24-bit read one byte short.
    THandshakeMessage m(wire, 0);
    m.Skip(c.skipFirst);
    const int before = m.GetReadPosition();
    EXPECT_EQ(CodeOf([&] { c.read(m); }), seInvalidMessage) << c.what;
    EXPECT_EQ(m.GetReadPosition(), before) << c.what;
  }
  // Into a target too small: refused, nothing read.
  THandshakeMessage m(wire, 0);
  // Writing two bytes at index 1 needs a target of three. The message does hold enough bytes, so
  // the error is for bad arguments and not for a bad message.
  TBytes small(2);
  EXPECT_EQ(CodeOf([&] { m.ReadInto(small, 1, 2); }), seInvalidInputArgs);
  EXPECT_EQ(m.GetReadPosition(), 4);
}

TEST(HandshakeMessage, RefusesBadHeadersAndPatches) {
  // Three inputs are shorter than the 4-byte header. The other two have a full header whose length
  // promises more body than follows: 2 bytes with one present, and 0xFFFFFF with none.
  for (const char* bad : {"", "01", "010000", "01000002 AA", "01FFFFFF"})
    EXPECT_EQ(CodeOf([&] { THandshakeMessage m(Hex(bad), 0); }), seInvalidInputArgs) << bad;
  const TBytes ok = Hex("01000000");
  EXPECT_EQ(CodeOf([&] { THandshakeMessage m(ok, 1); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { THandshakeMessage m(ok, -1); }), seInvalidInputArgs);

  THandshakeMessage m;
  m.Init(htFinished);
  const int at = m.WriteUInt16(7);
  EXPECT_EQ(at, 4);
  // The message ends at 6, and a patch must lie wholly within the bytes already written, however
  // much capacity lies beyond. A 16-bit patch at 5 or a 24-bit patch at 4 would each run one byte
  // over.
  EXPECT_EQ(CodeOf([&] { m.SetUInt16At(1, m.GetEndPosition()); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { m.SetUInt16At(1, m.GetEndPosition() - 1); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { m.SetUInt8At(1, m.GetEndPosition()); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { m.SetUInt24At(1, 4); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { m.SetUInt8At(1, -1); }), seInvalidInputArgs);
  // Length prefixes never truncate.
  EXPECT_EQ(CodeOf([&] { m.WriteVector8(TBytes(256)); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { m.WriteVector16(TBytes(65536)); }), seInvalidInputArgs);
  // A refused vector leaves nothing behind, not even its length prefix.
  EXPECT_EQ(m.GetEndPosition(), 6);
  m.WriteVector8(TBytes(255, 1));
  m.WriteVector16(TBytes(65535, 2));
  // The largest vectors that fit their prefixes: 1 + 255 bytes, then 2 + 65535.
  EXPECT_EQ(m.GetEndPosition(), 6 + 256 + 65537);
  // A received message is read-only.
  THandshakeMessage r(ok, 0);
  EXPECT_EQ(CodeOf([&] { r.WriteUInt8(1); }), seInvalidInputArgs);
}

TEST(RecordMessage, CompactsOnlyWhenWorthIt) {
  struct Case {
    int readOffset, count, wantOffset, wantCount;
  };
  // Count is the index where the data ends, not the number of unread bytes. From a read offset of
  // 16384 on, the unread rest moves to the front: 16400 - 16384 = 16 bytes. At 16383 nothing
  // moves, but a fully read buffer is reset to 0 and 0 whatever its offset.
  for (const Case c : {Case{100, 200, 100, 200}, Case{16384, 16400, 0, 16}, Case{300, 300, 0, 0},
                       Case{16383, 16400, 16383, 16400}}) {
    TRecordMessage r;
    EXPECT_EQ(r.Buffer.size(), 55296u);
    for (int i = 0; i < c.count; ++i) r.Buffer[i] = static_cast<Byte>(i);
    r.ReadOffset = c.readOffset;
    r.Count = c.count;
    r.Compact();
    EXPECT_EQ(r.ReadOffset, c.wantOffset) << c.readOffset;
    EXPECT_EQ(r.Count, c.wantCount) << c.readOffset;
    if (c.wantOffset == 0 && c.wantCount > 0) {
      EXPECT_EQ(r.Buffer[0], static_cast<Byte>(c.readOffset));
    }
  }
  TRecordMessage r;
  r.Count = 55000;
  // Room is measured from Count: 55000 + 100 still fits into 55296, while 55000 + 1000 grows the
  // buffer to exactly 56000.
  r.EnsureCapacity(100);
  EXPECT_EQ(r.Buffer.size(), 55296u);
  r.EnsureCapacity(1000);
  EXPECT_EQ(r.Buffer.size(), 56000u);
}

TEST(RecordMessage, Headers) {
  TRecordMessage r;
  r.ContentType = ctApplicationData;
  r.MajorVersion = 3;
  r.MinorVersion = 3;
  r.ReadOffset = 10;
  r.WriteHeader(0x4000);
  EXPECT_EQ(ToHex(TBytes(r.Buffer.begin() + 10, r.Buffer.begin() + 15)), "1703034000");
  EXPECT_EQ(CodeOf([&] { r.WriteHeader(0x10000); }), seInvalidInputArgs);
  // Only four bytes are left from here, one less than the record header needs.
  r.ReadOffset = static_cast<int>(r.Buffer.size()) - 4;
  EXPECT_EQ(CodeOf([&] { r.WriteHeader(1); }), seInvalidInputArgs);

  TRecordMessageInfo info;
  info.ContentType = ctHandshake;
  info.MajorVersion = 3;
  info.MinorVersion = 1;
  TBytes out(7);
  info.WriteHeader(out, 0x0123, 2);
  EXPECT_EQ(ToHex(out), "00001603010123");
  info.ContentType = ctAlert;
  // Without an offset the header goes to the start. Only five bytes are written, so the trailing
  // 0123 is left from the call before.
  info.WriteHeader(out, 2);
  EXPECT_EQ(ToHex(out), "15030100020123");
  // Five bytes from offset 3 would end at 8, past the 7-byte target.
  EXPECT_EQ(CodeOf([&] { info.WriteHeader(out, 2, 3); }), seInvalidInputArgs);
}

}  // namespace

}  // namespace qs_ssl_messages_test

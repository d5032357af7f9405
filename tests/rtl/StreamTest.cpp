// Run-time streams: exact-count reads and writes, memory-stream growth and
// seeking, file streams against the file on disk.
#include <gtest/gtest.h>

#include <unistd.h>

#include "rtl/Stream.h"

TEST(Stream, MemoryStreamWritesSeeksAndSizes) {
  TMemoryStream ms;
  ms.WriteBuffer("hello", 5);
  EXPECT_EQ(ms.GetSize(), 5);
  EXPECT_EQ(ms.Seek(-2, soEnd), 3);
  char c[2];
  ms.ReadBuffer(c, 2);
  EXPECT_EQ(std::string(c, 2), "lo");
  EXPECT_THROW(ms.ReadBuffer(c, 1), EStreamError);
  ms.SetPosition(8);  // beyond the end: writing fills the gap with zeros
  ms.WriteBuffer("!", 1);
  EXPECT_EQ(ms.Bytes(), (TBytes{'h', 'e', 'l', 'l', 'o', 0, 0, 0, '!'}));
  ms.SetSize(2);
  EXPECT_EQ(ms.Bytes(), (TBytes{'h', 'e'}));
  EXPECT_EQ(ms.Read(c, 1), 0);  // position 9 is past the new end
  EXPECT_THROW(ms.Seek(-1, soBeginning), EStreamError);
  ms.Clear();
  EXPECT_EQ(ms.GetSize(), 0);
  EXPECT_EQ(ms.GetPosition(), 0);
}

TEST(Stream, ByteArrayFormsCheckTheirRange) {
  TBytesStream bs(TBytes{1, 2, 3});
  TBytes into(4, 0);
  EXPECT_EQ(bs.ReadBytes(into, 1, 3), 3);
  EXPECT_EQ(into, (TBytes{0, 1, 2, 3}));
  EXPECT_THROW(bs.ReadBytes(into, 2, 3), EStreamError);
  EXPECT_THROW(bs.WriteBytes(into, -1, 1), EStreamError);
  EXPECT_EQ(bs.WriteBytes(into, 0, 2), 2);
  EXPECT_EQ(bs.Bytes(), (TBytes{1, 2, 3, 0, 1}));
}

TEST(Stream, FileStreamRoundTripAndCopy) {
  char name[] = "/tmp/brelix-streamXXXXXX";
  close(mkstemp(name));
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("0123456789", 10);
    EXPECT_EQ(f.GetSize(), 10);
    f.SetSize(4);
    EXPECT_EQ(f.GetPosition(), 4);
  }
  TMemoryStream ms;
  ms.LoadFromFile(name);
  EXPECT_EQ(ms.Bytes(), (TBytes{'0', '1', '2', '3'}));
  {
    TFileStream f(name, fmOpenReadWrite);
    f.Seek(0, soEnd);
    TBytesStream src(TBytes{'a', 'b', 'c'});
    src.SetPosition(2);
    EXPECT_EQ(f.CopyFrom(src, 0), 3);  // count 0: the whole source from its start
    f.SetPosition(0);
    char all[7];
    f.ReadBuffer(all, 7);
    EXPECT_EQ(std::string(all, 7), "0123abc");
  }
  {
    TFileStream ro(name, fmOpenRead);
    EXPECT_EQ(ro.Write("x", 1), 0);  // not open for writing
    EXPECT_THROW(ro.WriteBuffer("x", 1), EStreamError);
  }
  unlink(name);
  try {
    TFileStream missing(name, fmOpenRead);
    FAIL();
  } catch (const EFileStreamError& e) {
    EXPECT_EQ(e.Message.rfind(std::string("Cannot open file \"") + name + "\". ", 0), 0u);
  }
}

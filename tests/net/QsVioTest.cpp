// Transport base: read-ahead, retrying write, once-only close, byte ranges,
// and the socket exception's cloning.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/QsUtils.h"
#include "net/QsVio.h"
#include "NetTestUtil.h"

namespace {

// A transport over a scripted byte source and a sink that takes a limited
// number of bytes and then answers 0.
class TScriptedVio : public TJWVio {
 public:
  using TJWVio::ReadNoWait;
  using TJWVio::WriteNoWait;
  // Closes here because a virtual call made from the base destructor would no longer reach this
  // class's CloseConnection.
  ~TScriptedVio() override { Close(); }
  void Connect() override { TryConnect(); }
  // Records the size asked for, which lets the tests tell a buffer refill from a direct read. Once
  // the script is used up it returns 0 without an error, as a transport does when the peer has
  // closed.
  int ReadNoWait(std::uint8_t* buffer, int count) override {
    ReadRequests.push_back(count);
    const int n = std::min<int>(count, static_cast<int>(Incoming.size() - Pos));
    std::copy(Incoming.begin() + Pos, Incoming.begin() + Pos + n, buffer);
    Pos += n;
    return n;
  }
  // Offers the two kinds of 0 that Write must tell apart: with FailWithCode set an error is
  // recorded, while a used-up WriteBudget gives 0 with no error code.
  int WriteNoWait(const std::uint8_t* buffer, int count) override {
    ++WriteCalls;
    if (FailWithCode != 0) {
      SetLastError("failed", FailWithCode);
      return 0;
    }
    const int n = std::min(count, WriteBudget);
    Written.append(reinterpret_cast<const char*>(buffer), n);
    WriteBudget -= n;
    return n;
  }
  bool WaitForData(int) override { return Pos < Incoming.size(); }
  void CloseConnection() override { ++CloseConnectionCalls; }

  std::string Incoming;
  std::size_t Pos = 0;
  std::vector<int> ReadRequests;
  int WriteBudget = 0;
  int WriteCalls = 0;
  int FailWithCode = 0;
  std::string Written;
  // Atomic because one test calls Close from eight threads at once.
  std::atomic<int> CloseConnectionCalls{0};
};

// Cuts the string to the number of bytes that Read returned, so a short read shows up as a shorter
// text.
std::string ReadText(TJWVio& vio, int count) {
  std::string s(static_cast<std::size_t>(count), '\0');
  s.resize(static_cast<std::size_t>(vio.Read(reinterpret_cast<std::uint8_t*>(&s[0]), count)));
  return s;
}

TEST(TJWVio, SmallReadsAreServedFromOneRefill) {
  TScriptedVio vio;
  vio.Connect();
  for (int i = 0; i < 100; ++i) vio.Incoming += static_cast<char>('A' + i % 26);
  EXPECT_EQ(ReadText(vio, 10), vio.Incoming.substr(0, 10));
  // The caller wanted 10 bytes, but the transport was asked for a whole buffer. It delivered all
  // 100, so the nine reads that follow are served from memory.
  EXPECT_EQ(vio.ReadRequests, std::vector<int>{TJWVio::ReadBufferSize});
  std::string rest;
  for (int i = 0; i < 9; ++i) rest += ReadText(vio, 10);
  EXPECT_EQ(rest, vio.Incoming.substr(10));
  EXPECT_EQ(vio.ReadRequests.size(), 1u);  // no further system read
}

TEST(TJWVio, LargeReadGoesStraightToTheTransportAfterTheBufferedBytes) {
  TScriptedVio vio;
  vio.Connect();
  vio.Incoming = std::string(5000, 'x');
  EXPECT_EQ(ReadText(vio, 10).size(), 10u);  // refill takes all 5000
  vio.Incoming += std::string(5000, 'y');
  const std::string got = ReadText(vio, 8000);
  // The refill left 5000 - 10 = 4990 bytes in the buffer. They must come first to keep the stream
  // in order, and the remaining 8000 - 4990 = 3010 are requested directly, in exactly that size.
  EXPECT_EQ(got, std::string(4990, 'x') + std::string(3010, 'y'));
  EXPECT_EQ(vio.ReadRequests, (std::vector<int>{TJWVio::ReadBufferSize, 3010}));
}

TEST(TJWVio, ReadEndsShortWhenThePeerClosed) {
  TScriptedVio vio;
  vio.Connect();
  vio.Incoming = "abc";
  // After three bytes the source returns 0, which ends the read early with what has arrived and no
  // error code.
  EXPECT_EQ(ReadText(vio, 4096), "abc");
  EXPECT_EQ(vio.GetLastErrorCode(), 0);
}

TEST(TJWVio, WriteGivesUpAfterThreeEmptyWritesTenMillisecondsApart) {
  TScriptedVio vio;
  vio.Connect();
  vio.WriteBudget = 3;
  const std::string data = "abcdef";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(vio.Write(reinterpret_cast<const std::uint8_t*>(data.data()), 6), 3);
  // Two pauses of 10 ms lie between the three empty writes, 20 ms in all; the bound is a little
  // lower to allow for timer rounding.
  EXPECT_GE(nettest::SecondsSince(start), 0.018);
  EXPECT_EQ(vio.WriteCalls, 4);  // one that wrote, three empty
  EXPECT_EQ(vio.Written, "abc");
}

TEST(TJWVio, WriteStopsAtOnceOnAnErrorCode) {
  TScriptedVio vio;
  vio.Connect();
  // A nonzero code marks a real failure, so there is one call and no retry, unlike the empty
  // writes above.
  vio.FailWithCode = 32;
  const std::uint8_t byte = 1;
  EXPECT_EQ(vio.Write(&byte, 1), 0);
  EXPECT_EQ(vio.WriteCalls, 1);
}

TEST(TJWVio, CloseRunsOnceAndFiresTheHandlerOncePerAssignment) {
  TScriptedVio vio;
  vio.Connect();
  std::atomic<int> fired{0};
  vio.SetOnDisconnect([&](void* sender) {
    EXPECT_EQ(sender, &vio);
    ++fired;
    // Close must not let this out: an exception leaving a thread's function would end the whole
    // program.
    throw Exception("swallowed");
  });
  std::vector<std::thread> closers;
  // All eight may find the transport open, yet one alone may run CloseConnection and the handler.
  // The ninth call, after the joins, must have no effect either.
  for (int i = 0; i < 8; ++i) closers.emplace_back([&] { vio.Close(); });
  for (auto& t : closers) t.join();
  vio.Close();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(vio.CloseConnectionCalls, 1);
  EXPECT_FALSE(vio.GetConnected());

  vio.Connect();  // reopened: closes (and fires) again
  // Assigned again for the second opening, and this handler does not throw. One more call brings
  // the shared counter from 1 to 2.
  vio.SetOnDisconnect([&](void*) { ++fired; });
  EXPECT_TRUE(vio.GetConnected());
  vio.Close();
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(vio.CloseConnectionCalls, 2);
}

TEST(TJWVio, ByteArrayRangesAreChecked) {
  TScriptedVio vio;
  vio.Connect();
  vio.Incoming = "0123456789";
  TBytes buffer(5);
  struct Case {
    int Offset, Count;
    bool Valid;
  };
  // The buffer has 5 bytes. An empty range at its very end (5+0) is valid, but one starting past
  // it (6+0) is not; 3+3 ends at 6 and is refused.
  for (const Case& c : {Case{0, 5, true}, Case{5, 0, true}, Case{3, 3, false}, Case{-1, 1, false},
                        Case{0, -1, false}, Case{6, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.Offset << "+" << c.Count);
    if (c.Valid) {
      EXPECT_NO_THROW(vio.Read(buffer, c.Offset, c.Count));
      EXPECT_NO_THROW(vio.WriteNoWait(buffer, c.Offset, c.Count));
    } else {
      EXPECT_THROW(vio.Read(buffer, c.Offset, c.Count), EArgumentOutOfRangeException);
      EXPECT_THROW(vio.ReadNoWait(buffer, c.Offset, c.Count), EArgumentOutOfRangeException);
      EXPECT_THROW(vio.Write(buffer, c.Offset, c.Count), EArgumentOutOfRangeException);
    }
  }
  // The first valid read filled the buffer; the empty read and the refused ones must not have
  // changed it.
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "01234");
}

TEST(SocketException, ClonesKeepClassAndCode) {
  const SocketException e = SocketException::CreateFmtWithCode(111, "refused %s", "here");
  // The copy is made through a base pointer, so a plain copy of Exception would lose the derived
  // class and its code. Raise must likewise throw the real class, or the handler for
  // SocketException below would not catch it.
  std::unique_ptr<Exception> copy = QsUtils::CloneException(&e);
  auto* socketCopy = dynamic_cast<SocketException*>(copy.get());
  ASSERT_NE(socketCopy, nullptr);
  EXPECT_EQ(socketCopy->Message, "refused here");
  EXPECT_EQ(socketCopy->ErrorCode, 111);
  try {
    copy->Raise();
    FAIL();
  } catch (const SocketException& raised) {
    EXPECT_EQ(raised.ErrorCode, 111);
  }
  EXPECT_EQ(SocketException("plain").ErrorCode, 0);
}

}  // namespace

// Tests of the Firebird database events: name cleaning, the groups of 15
// names, events posted by a procedure on one connection reaching an alerter
// on another with their counts, case-sensitive names, handlers running
// without the process-wide event lock, stopping while events arrive, a lost
// attachment reported as an error, SendEvent, and a stress of many alerters
// started, stopped, destroyed and detached from while events are posted;
// one connection whose link freezes under its alerter and its detach
// while other connections attach, query, detach and listen; and alerters
// started and stopped on their own frozen link and on a link whose server
// end is gone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "FirebirdTestConnection.h"
#include "LinkForwarder.h"
#include "ZQNTestUtil.h"
#include "firebird/ZQNConnectionString.h"
#include "firebird/ZQNError.h"
#include "firebird/ZQNEvents.h"
#include "firebird/ZQNTransaction.h"

namespace {

using FirebirdTestConnection::Execute;
using FirebirdTestConnection::ExecuteIgnoringErrors;
using FirebirdTestConnection::Open;
using FirebirdTestConnection::Scalar;

// ---- Name cleaning (no server) ----

std::vector<std::string> Cleaned(std::vector<std::string> names) {
  TGDSAlerter::CleanEventNames(names);
  return names;
}

TEST(ZQNEventsNames, CleaningKeepsCaseAndOrder) {
  struct TCase {
    std::vector<std::string> In;
    std::vector<std::string> Out;
  };
  const TCase cases[] = {
      // Names differing only in case are different events on the server.
      {{"A", "a", ""}, {"A", "a"}},
      {{"Evt", "EVT", "evt", "Evt"}, {"Evt", "EVT", "evt"}},
      // The first occurrence stays.
      {{"B", "A", "B", "A", "C"}, {"B", "A", "C"}},
      // Blank names go; names are compared and kept untrimmed.
      {{"  ", "\t", "X", ""}, {"X"}},
      {{" X", "X", " X"}, {" X", "X"}},
      {{}, {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Cleaned(c.In), c.Out);
}

TEST(ZQNEventsNames, LengthLimit) {
  const std::string n63(63, 'N');
  EXPECT_EQ(Cleaned({n63}), std::vector<std::string>{n63});
  // The limit applies to the trimmed name.
  EXPECT_EQ(Cleaned({"  " + n63 + " "}), std::vector<std::string>{"  " + n63 + " "});
  // Characters, not bytes: 63 two-byte characters pass.
  std::string wide63;
  for (int i = 0; i < 63; ++i) wide63 += "\xC3\xA4";
  EXPECT_EQ(Cleaned({wide63}).size(), 1u);
  for (const std::string& tooLong : {std::string(64, 'N'), std::string(300, 'N'), wide63 + "x"})
    EXPECT_EQ(MessageOf([&] { Cleaned({"ok", tooLong}); }), "Event name is too long. Maximum event name length is 64");
}

TEST(ZQNEventsNames, StartAndStopWithoutListening) {
  TGDSAlerter alerter;
  alerter.Stop();  // not active: nothing
  EXPECT_FALSE(alerter.IsActive());
  alerter.GetEventNames() = {"X"};
  EXPECT_EQ(MessageOf([&] { alerter.Start(); }), "Connection is not defined");
  std::unique_ptr<TGDSConnection> connection = FirebirdTestConnection::Make();
  alerter.SetConnection(connection.get());
  alerter.GetEventNames() = {" ", ""};
  EXPECT_EQ(MessageOf([&] { alerter.Start(); }), "No event names to listen for");
  EXPECT_FALSE(alerter.IsActive());
  EXPECT_EQ(alerter.ThreadCount(), 0);
  EXPECT_EQ(alerter.GetError(), nullptr);
}

// ---- Against the server ----

// Collects what an alerter reports.
class TEventLog {
 public:
  void Attach(TGDSAlerter& alerter) {
    alerter.OnEventCount = [this](const std::string& name, int count) {
      std::lock_guard<std::mutex> g(Mutex);
      Counts[name] += count;
      Reports.push_back({name, count});
      Cond.notify_all();
    };
    alerter.OnEvent = [this](const std::string&, const Variant&) { CoreCalls++; };
    alerter.OnError = [this](const Exception& e) {
      std::lock_guard<std::mutex> g(Mutex);
      Errors.push_back(e.Message);
      if (auto* z = dynamic_cast<const EZQNError*>(&e)) ErrorISCCode = z->ISCErrorCode;
      Cond.notify_all();
    };
  }
  // Waits until the total count of name reaches at least count.
  bool WaitCount(const std::string& name, int count, int ms = 10000) {
    std::unique_lock<std::mutex> g(Mutex);
    return Cond.wait_for(g, std::chrono::milliseconds(ms), [&] { return Counts[name] >= count; });
  }
  bool WaitError(int ms = 10000) {
    std::unique_lock<std::mutex> g(Mutex);
    return Cond.wait_for(g, std::chrono::milliseconds(ms), [&] { return !Errors.empty(); });
  }
  std::map<std::string, int> CountsNow() {
    std::lock_guard<std::mutex> g(Mutex);
    return Counts;
  }
  std::vector<std::pair<std::string, int>> ReportsNow() {
    std::lock_guard<std::mutex> g(Mutex);
    return Reports;
  }
  std::vector<std::string> ErrorsNow() {
    std::lock_guard<std::mutex> g(Mutex);
    return Errors;
  }

  std::atomic<int> CoreCalls{0};
  std::atomic<int> ErrorISCCode{0};

 private:
  std::mutex Mutex;
  std::condition_variable Cond;
  std::map<std::string, int> Counts;
  std::vector<std::pair<std::string, int>> Reports;
  std::vector<std::string> Errors;
};

// Waits until no event thread is left in the process (threads an alerter's
// Stop let go of end when their link does).
bool NoEventThreadsLeft(std::chrono::seconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (ZQNEvents::RegisteredThreadCount() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ZQNEvents::RegisteredThreadCount() == 0;
}

class ZQNEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FIREBIRD_REQUIRE_SERVER();
    Poster = Open();
    Procedure = "BX_EV_POST_" + std::to_string(getpid());
    ExecuteIgnoringErrors(*Poster, "DROP PROCEDURE " + Procedure);
    Execute(*Poster, "CREATE PROCEDURE " + Procedure +
                         " (NAME VARCHAR(63), TIMES INTEGER) AS DECLARE I INTEGER = 0; "
                         "BEGIN WHILE (I < TIMES) DO BEGIN POST_EVENT :NAME; I = I + 1; END END");
    Prefix = "BxEv" + std::to_string(getpid()) + "_";
  }

  void TearDown() override {
    if (Poster) ExecuteIgnoringErrors(*Poster, "DROP PROCEDURE " + Procedure);
  }

  // Posts the event times times in one transaction of the poster.
  void Post(const std::string& name, int times = 1) { Post(*Poster, name, times); }
  void Post(TGDSConnection& connection, const std::string& name, int times) {
    Execute(connection,
            "EXECUTE PROCEDURE " + Procedure + "(" + ZQNConnection::QuoteSQLString(name) + ", " +
                std::to_string(times) + ")");
  }

  // An alerter on its own connection listening for names. The alerter is
  // declared last, so that it stops (and no handler runs any more) before
  // the log its handlers write to and the connection go.
  struct TListener {
    std::unique_ptr<TGDSConnection> Connection;
    TEventLog Log;
    std::unique_ptr<TGDSAlerter> Alerter;
  };
  std::unique_ptr<TListener> Listen(const std::vector<std::string>& names, std::uint32_t checkInterval = 5000) {
    auto listener = std::make_unique<TListener>();
    listener->Connection = Open();
    listener->Alerter = std::make_unique<TGDSAlerter>();
    listener->Alerter->SetConnection(listener->Connection.get());
    listener->Alerter->SetCheckInterval(checkInterval);
    listener->Log.Attach(*listener->Alerter);
    listener->Alerter->GetEventNames() = names;
    listener->Alerter->Start();
    EXPECT_TRUE(listener->Alerter->WaitForListening(10000));
    return listener;
  }

  std::unique_ptr<TGDSConnection> Poster;
  std::string Procedure;
  std::string Prefix;
};

TEST_F(ZQNEventsTest, PostedEventsReachAnotherConnectionWithCounts) {
  const std::string a = Prefix + "A", b = Prefix + "B", quiet = Prefix + "Quiet";
  auto listener = Listen({a, b, quiet});
  EXPECT_TRUE(listener->Alerter->IsActive());
  EXPECT_EQ(listener->Alerter->ThreadCount(), 1);
  Post(a, 1);
  ASSERT_TRUE(listener->Log.WaitCount(a, 1));
  // Three posts in one transaction arrive together with their count.
  Post(b, 3);
  ASSERT_TRUE(listener->Log.WaitCount(b, 3));
  auto reports = listener->Log.ReportsNow();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], std::make_pair(a, 1));
  EXPECT_EQ(reports[1], std::make_pair(b, 3));
  // The core handler is called for every report too.
  EXPECT_EQ(listener->Log.CoreCalls.load(), 2);
  listener->Alerter->Stop();
  EXPECT_FALSE(listener->Alerter->IsActive());
  EXPECT_EQ(listener->Alerter->ThreadCount(), 0);
  EXPECT_EQ(listener->Log.CountsNow().count(quiet), 0u);
  EXPECT_TRUE(listener->Log.ErrorsNow().empty());
  listener->Alerter->Stop();  // again: nothing
}

TEST_F(ZQNEventsTest, PostsBeforeTheThreadCountsAddUp) {
  // The handler of the gate event holds the thread while the other event is
  // posted in two transactions; the next count reports both at once.
  const std::string gate = Prefix + "Gate", x = Prefix + "X";
  auto listener = Listen({gate, x});
  std::mutex m;
  std::condition_variable cv;
  bool inGate = false, release = false;
  auto inner = listener->Alerter->OnEventCount;
  listener->Alerter->OnEventCount = [&](const std::string& name, int count) {
    if (name == gate) {
      std::unique_lock<std::mutex> g(m);
      inGate = true;
      cv.notify_all();
      cv.wait(g, [&] { return release; });
    }
    inner(name, count);
  };
  Post(gate, 1);
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return inGate; }));
  }
  Post(x, 1);
  Post(x, 1);
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(listener->Log.WaitCount(x, 2));
  auto reports = listener->Log.ReportsNow();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], std::make_pair(x, 2));
}

TEST_F(ZQNEventsTest, SixteenNamesTwoThreads) {
  std::vector<std::string> names;
  for (int i = 1; i <= 16; ++i) names.push_back(Prefix + "N" + std::to_string(i));
  auto listener = Listen(names);
  auto groups = listener->Alerter->ThreadGroups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], std::vector<std::string>(names.begin(), names.begin() + 15));
  EXPECT_EQ(groups[1], std::vector<std::string>{names[15]});
  // One event of each group, and the last name of the first group.
  Post(names[15], 2);
  Post(names[0], 1);
  Post(names[14], 1);
  ASSERT_TRUE(listener->Log.WaitCount(names[15], 2));
  ASSERT_TRUE(listener->Log.WaitCount(names[0], 1));
  ASSERT_TRUE(listener->Log.WaitCount(names[14], 1));
  auto counts = listener->Log.CountsNow();
  EXPECT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts[names[15]], 2);
}

TEST_F(ZQNEventsTest, NamesDifferingInCaseStayDistinct) {
  const std::string mixed = Prefix + "Case", upper = UpperCaseStr(Prefix + "Case");
  auto listener = Listen({mixed, upper, mixed});
  EXPECT_EQ(listener->Alerter->GetEventNames(), (std::vector<std::string>{mixed, upper}));
  Post(upper, 1);
  ASSERT_TRUE(listener->Log.WaitCount(upper, 1));
  Post(mixed, 2);
  ASSERT_TRUE(listener->Log.WaitCount(mixed, 2));
  auto counts = listener->Log.CountsNow();
  EXPECT_EQ(counts[upper], 1);
  EXPECT_EQ(counts[mixed], 2);
}

TEST_F(ZQNEventsTest, HandlersRunWithoutTheGlobalEventLock) {
  // One alerter's handler blocks; another alerter still gets its events.
  const std::string slow = Prefix + "Slow", fast = Prefix + "Fast";
  auto first = Listen({slow});
  auto second = Listen({fast});
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  first->Alerter->OnEventCount = [&](const std::string&, int) {
    std::unique_lock<std::mutex> g(m);
    entered = true;
    cv.notify_all();
    cv.wait(g, [&] { return release; });
  };
  Post(slow, 1);
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return entered; }));
  }
  Post(fast, 1);
  const bool arrived = second->Log.WaitCount(fast, 1);
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(arrived);
  // A handler may not stop its own alerter: refused, not a hang.
  std::string refusal;
  std::atomic<bool> tried{false};
  second->Alerter->OnEventCount = [&](const std::string&, int) {
    refusal = MessageOf([&] { second->Alerter->Stop(); });
    tried = true;
  };
  Post(fast, 1);
  for (int i = 0; i < 1000 && !tried; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(refusal, "An event handler cannot stop its own alerter");
  EXPECT_TRUE(second->Alerter->IsActive());
}

TEST_F(ZQNEventsTest, StopWhileEventsArrive) {
  const std::string name = Prefix + "Flood";
  std::unique_ptr<TGDSConnection> flooder = Open();
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    try {
      while (!stop) Post(*flooder, name, 1);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message;
    }
  });
  for (int round = 0; round < 8; ++round) {
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) names.push_back(i == 0 ? name : name + std::to_string(i));
    auto listener = Listen(names);
    EXPECT_EQ(listener->Alerter->ThreadCount(), 2);
    EXPECT_TRUE(listener->Log.WaitCount(name, 1));
    listener->Alerter->Stop();
    EXPECT_TRUE(listener->Log.ErrorsNow().empty());
    // Restart on the same alerter, then let the destructor stop it.
    listener->Alerter->Start();
    EXPECT_TRUE(listener->Alerter->IsActive());
  }
  stop = true;
  poster.join();
  EXPECT_TRUE(NoEventThreadsLeft(std::chrono::seconds(60)));
}

TEST_F(ZQNEventsTest, LostAttachmentIsReported) {
  const std::string name = Prefix + "Lost";
  auto listener = Listen({name, name + "2"}, 100);
  Post(name, 1);
  ASSERT_TRUE(listener->Log.WaitCount(name, 1));
  const std::string id = Scalar(*listener->Connection, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
  Execute(*Poster, "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + id);
  ASSERT_TRUE(listener->Log.WaitError());
  EXPECT_TRUE(ZQNError::IsConnectionLost(listener->Log.ErrorISCCode)) << listener->Log.ErrorISCCode.load();
  EXPECT_FALSE(listener->Alerter->IsActive());
  ASSERT_NE(listener->Alerter->GetError(), nullptr);
  EXPECT_THROW(listener->Alerter->CheckError(), EZQNError);
  // Reported once, though the alerter had its names on one thread only.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(listener->Log.ErrorsNow().size(), 1u);
  listener->Alerter->Stop();
  EXPECT_EQ(listener->Alerter->ThreadCount(), 0);
  // The connection is attached again and listening starts afresh.
  listener->Connection->GetGDSInternalTransaction().Reset();
  try {
    listener->Connection->Disconnect();
  } catch (const Exception&) {
  }
  listener->Connection->Connect("");
  listener->Alerter->Start();
  EXPECT_EQ(listener->Alerter->GetError(), nullptr);
  ASSERT_TRUE(listener->Alerter->WaitForListening(10000));
  Post(name, 1);
  EXPECT_TRUE(listener->Log.WaitCount(name, 2));
}

TEST_F(ZQNEventsTest, DisconnectWhileListening) {
  const std::string name = Prefix + "Gone";
  auto listener = Listen({name}, 100);
  listener->Connection->Disconnect();
  // Listening cannot go on without the attachment: it says so.
  ASSERT_TRUE(listener->Log.WaitError());
  EXPECT_FALSE(listener->Alerter->IsActive());
  listener->Alerter->Stop();
  EXPECT_TRUE(NoEventThreadsLeft(std::chrono::seconds(60)));
}

TEST_F(ZQNEventsTest, FailingHandlerEndsListeningWithItsError) {
  const std::string name = Prefix + "Throw";
  auto listener = Listen({name});
  listener->Alerter->OnEventCount = [](const std::string&, int) { throw Exception("handler failed"); };
  Post(name, 1);
  ASSERT_TRUE(listener->Log.WaitError());
  EXPECT_EQ(listener->Log.ErrorsNow(), std::vector<std::string>{"handler failed"});
  EXPECT_FALSE(listener->Alerter->IsActive());
  EXPECT_EQ(MessageOf([&] { listener->Alerter->CheckError(); }), "handler failed");
  // Start after a failure starts again.
  listener->Log.Attach(*listener->Alerter);
  listener->Alerter->Start();
  ASSERT_TRUE(listener->Alerter->WaitForListening(10000));
  Post(name, 1);
  EXPECT_TRUE(listener->Log.WaitCount(name, 1));
}

TEST_F(ZQNEventsTest, SendEvent) {
  struct TCase {
    bool UseUnicode;
    std::string Suffix;
  };
  const TCase cases[] = {{false, "Plain"}, {true, "Wide"}, {true, "Wide\xC3\xA4\xE2\x82\xAC"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Suffix);
    const std::string name = Prefix + c.Suffix;
    std::unique_ptr<TGDSConnection> sender = FirebirdTestConnection::Make();
    if (c.UseUnicode) {
      sender->SetProp(ZQNProps::prUseUnicode, Variant(true));
      sender->SetProp(ZQNProps::prCharset, Variant(std::string("UTF8")));
    }
    sender->Connect("");
    auto listener = Listen({name, UpperCaseStr(name)});
    TGDSAlerter alerter;
    alerter.SetConnection(sender.get());
    TGDSTransaction& transaction = sender->GetGDSInternalTransaction();
    alerter.SetTransaction(&transaction);
    alerter.SendEvent(name);
    alerter.SendEvent(name);
    // Nothing before the commit.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(listener->Log.CountsNow().empty());
    transaction.Commit();
    ASSERT_TRUE(listener->Log.WaitCount(name, 2));
    EXPECT_EQ(listener->Log.CountsNow().size(), 1u);
  }
}

// ---- Under load ----

// Many alerters on connections of their own, started, stopped, restarted,
// destroyed while listening and left by their connection's detach, while
// other connections post their events all the time: no event thread
// touches an alerter, a handler's receiver, an event buffer or an
// attachment that is gone (the sanitizers and ThreadSanitizer watch every
// access), every count reported is one of posts made (never one wrapped
// round when the server's counter of a name began again), every alerter
// stops, and no event thread is left behind.
// Copies of the program may run at once (each has its own database);
// BRELIX_EVENT_STRESS_ROUNDS sets each worker's rounds (default 10) and
// BRELIX_EVENT_STRESS_SEED the seed (default: from the clock), printed.
class ZQNEventsStress : public ZQNEventsTest {};

TEST_F(ZQNEventsStress, AlertersComeAndGoWhileEventsArePosted) {
  const char* roundsText = std::getenv("BRELIX_EVENT_STRESS_ROUNDS");
  const int rounds = roundsText != nullptr && std::atoi(roundsText) > 0 ? std::atoi(roundsText) : 10;
  const char* seedText = std::getenv("BRELIX_EVENT_STRESS_SEED");
  const unsigned seed = seedText != nullptr && *seedText != '\0'
                            ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                            : static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  constexpr int Workers = 4;
  constexpr int Posters = 2;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back(Prefix + "S" + std::to_string(i));
  std::mutex failuresLock;
  std::vector<std::string> failures;
  auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> g(failuresLock);
    if (failures.size() < 20) failures.push_back(what);
  };
  std::atomic<bool> stop{false};
  std::atomic<int> posts{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < Posters; ++p) {
    posters.emplace_back([&, p] {
      try {
        std::unique_ptr<TGDSConnection> connection = Open();
        std::mt19937 random(seed + 1000u + static_cast<unsigned>(p));
        std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
        std::uniform_int_distribution<int> times(1, 3);
        while (!stop) {
          Post(*connection, names[pick(random)], times(random));
          ++posts;
        }
      } catch (const Exception& e) {
        fail("poster: " + e.Message);
      }
    });
  }
  std::atomic<int> reported{0}, listened{0}, endings[5] = {};
  std::vector<std::thread> workers;
  for (int w = 0; w < Workers; ++w) {
    workers.emplace_back([&, w] {
      std::mt19937 random(seed + static_cast<unsigned>(w));
      std::uniform_int_distribution<int> count(1, 35), ending(0, 4), pause(0, 15);
      const std::uint32_t intervals[] = {20, 60, 5000};
      std::uniform_int_distribution<int> interval(0, 2);
      std::unique_ptr<TGDSConnection> connection;
      for (int round = 0; round < rounds; ++round) {
        const std::string where = "worker " + std::to_string(w) + " round " + std::to_string(round) + ": ";
        try {
          if (!connection || !connection->GetConnected()) connection = Open();
          std::vector<std::string> mine(names);
          std::shuffle(mine.begin(), mine.end(), random);
          mine.resize(static_cast<std::size_t>(count(random)));
          // The handlers' receiver lives on the heap and goes right after
          // the alerter: a report after the alerter's end would touch
          // freed memory.
          auto log = std::make_unique<TEventLog>();
          auto alerter = std::make_unique<TGDSAlerter>();
          alerter->SetConnection(connection.get());
          alerter->SetCheckInterval(intervals[interval(random)]);
          log->Attach(*alerter);
          alerter->GetEventNames() = mine;
          alerter->Start();
          if (round % 2 == 0 && alerter->WaitForListening(5000)) ++listened;
          std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
          const int end = ending(random);
          ++endings[end];
          switch (end) {
            case 0: alerter->Stop(); break;
            case 1: break;  // the destructor stops it
            case 2:
              // The attachment goes under the listening threads.
              connection->Disconnect();
              std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
              break;
            case 3:
              alerter->Stop();
              alerter->Start();
              std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
              break;
            case 4:
              // Detached and attached again, then listening again.
              connection->Disconnect();
              std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
              alerter->Stop();
              connection->Connect("");
              alerter->Start();
              std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
              break;
          }
          alerter.reset();
          // Far fewer posts than this were made all in all.
          for (const auto& report : log->ReportsNow()) {
            if (report.second <= 0 || report.second > 100000)
              fail(where + report.first + " reported with the count " + std::to_string(report.second));
            else
              reported += report.second;
          }
          log.reset();
        } catch (const Exception& e) {
          fail(where + e.Message);
          connection.reset();
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  stop = true;
  for (std::thread& poster : posters) poster.join();
  std::string all;
  for (const std::string& what : failures) all += what + "\n";
  EXPECT_TRUE(failures.empty()) << "seed " << seed << ":\n" << all;
  EXPECT_TRUE(NoEventThreadsLeft(std::chrono::seconds(60)));
  std::printf("event stress, seed %u: %d workers x %d rounds (endings %d/%d/%d/%d/%d), %d posts, %d events reported, "
              "%d waits for listening\n",
              seed, Workers, rounds, endings[0].load(), endings[1].load(), endings[2].load(), endings[3].load(),
              endings[4].load(), posts.load(), reported.load(), listened.load());
}

// ---- Frozen and cut links ----

// A connection of its own through the forwarder, with an alerter listening
// on it (its checks every 50 ms) that received one event.
struct TForwardedListener {
  std::unique_ptr<TGDSConnection> Connection;
  TEventLog Log;
  std::unique_ptr<TGDSAlerter> Alerter;
};

// Connections that reach the server through a forwarder the test freezes
// (a link that stops answering) or cuts (a server end that is gone).
class ZQNEventsFrozenLink : public ZQNEventsTest {
 protected:
  using Clock = std::chrono::steady_clock;
  struct TTimes {
    double Attach = 0, Statement = 0, AlerterStart = 0, Event = 0, AlerterStop = 0, Detach = 0;
  };
  static double Since(Clock::time_point begin) {
    return std::chrono::duration<double>(Clock::now() - begin).count();
  }
  // The healthy connection's steps; raises at the first one that fails.
  TTimes RunHealthy(const std::string& name) {
    TTimes t;
    auto begin = Clock::now();
    std::unique_ptr<TGDSConnection> connection = Open();
    t.Attach = Since(begin);
    begin = Clock::now();
    if (Scalar(*connection, "SELECT COUNT(*) FROM RDB$DATABASE") != "1") throw Exception("wrong answer");
    t.Statement = Since(begin);
    {
      TEventLog log;
      TGDSAlerter alerter;
      alerter.SetConnection(connection.get());
      alerter.SetCheckInterval(50);  // its own checks run beside the frozen one's
      log.Attach(alerter);
      alerter.GetEventNames() = {name};
      begin = Clock::now();
      alerter.Start();
      if (!alerter.WaitForListening(60000)) throw Exception("the alerter did not start listening");
      t.AlerterStart = Since(begin);
      begin = Clock::now();
      Post(name, 1);
      if (!log.WaitCount(name, 1, 60000)) throw Exception("the event did not arrive");
      t.Event = Since(begin);
      begin = Clock::now();
      alerter.Stop();
      t.AlerterStop = Since(begin);
      if (!log.ErrorsNow().empty()) throw Exception("the alerter failed: " + log.ErrorsNow()[0]);
    }
    begin = Clock::now();
    connection->Disconnect();
    t.Detach = Since(begin);
    return t;
  }
  // A connection through the forwarder with an alerter listening on it
  // (its checks every 50 ms) that received one event.
  std::unique_ptr<TForwardedListener> ListenThrough(FirebirdLink::TForwarder& forwarder, const std::string& name) {
    auto listener = std::make_unique<TForwardedListener>();
    listener->Connection = FirebirdTestConnection::Make();
    listener->Connection->SetProp(JWProps::prServer, Variant(std::string("127.0.0.1")));
    listener->Connection->SetProp(JWProps::prPort, Variant(static_cast<std::int32_t>(forwarder.Port)));
    listener->Connection->Connect("");
    listener->Alerter = std::make_unique<TGDSAlerter>();
    listener->Alerter->SetConnection(listener->Connection.get());
    listener->Alerter->SetCheckInterval(50);
    listener->Log.Attach(*listener->Alerter);
    listener->Alerter->GetEventNames() = {name};
    listener->Alerter->Start();
    EXPECT_TRUE(listener->Alerter->WaitForListening(60000));
    Post(name, 1);
    EXPECT_TRUE(listener->Log.WaitCount(name, 1, 60000));
    return listener;
  }
  // Freezes the link and waits until a check of the alerter's attachment
  // went out unanswered. When none did, the link is cut (nothing of the
  // test then waits for it) and the alerter's state told.
  static ::testing::AssertionResult FreezeUnderACheck(FirebirdLink::TForwarder& forwarder,
                                                      TForwardedListener& listener) {
    forwarder.Freeze();
    const auto frozenAt = Clock::now();
    while (!forwarder.Waiting() && Clock::now() - frozenAt < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (forwarder.Waiting()) return ::testing::AssertionSuccess();
    forwarder.Cut();
    std::string errors;
    for (const std::string& error : listener.Log.ErrorsNow()) errors += " [" + error + "]";
    return ::testing::AssertionFailure() << "the alerter sent nothing in 60 s of a frozen link: active "
                                         << listener.Alerter->IsActive() << ", threads "
                                         << listener.Alerter->ThreadCount() << ", errors:" << errors;
  }
  // Runs work on a thread of its own and waits for it at most limit; the
  // seconds it took, or -1 when it had not returned by then (it is then
  // left to end by itself: *thread is joined by the caller).
  static double Timed(std::thread& thread, std::atomic<bool>& done, std::function<void()> work,
                      std::chrono::seconds limit) {
    const auto begin = Clock::now();
    thread = std::thread([&done, work] {
      work();
      done = true;
    });
    while (!done && Clock::now() - begin < limit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done ? Since(begin) : -1;
  }
};

// One connection's alerter thread waits in its check of the attachment and
// its detach waits behind it, for as long as the link stays frozen (here
// until the test cuts it). Meanwhile other connections of the process
// attach, run a statement and detach, and an alerter on one of them starts,
// receives an event and stops: all of it before the frozen link is cut, so
// nothing of theirs waits for the frozen attachment. Each step is timed
// once with every link healthy and once beside the frozen one.
TEST_F(ZQNEventsFrozenLink, OtherConnectionsAndAlertersGoOnBesideIt) {
  FirebirdLink::TForwarder forwarder;
  ASSERT_GT(forwarder.Port, 0);
  std::unique_ptr<TGDSConnection> frozen = FirebirdTestConnection::Make();
  frozen->SetProp(JWProps::prServer, Variant(std::string("127.0.0.1")));
  frozen->SetProp(JWProps::prPort, Variant(static_cast<std::int32_t>(forwarder.Port)));
  frozen->Connect("");
  const std::string frozenName = Prefix + "Frozen", name = Prefix + "Healthy";
  TEventLog frozenLog;
  TGDSAlerter frozenAlerter;
  frozenAlerter.SetConnection(frozen.get());
  frozenAlerter.SetCheckInterval(50);
  frozenLog.Attach(frozenAlerter);
  frozenAlerter.GetEventNames() = {frozenName};
  frozenAlerter.Start();
  ASSERT_TRUE(frozenAlerter.WaitForListening(60000));
  Post(frozenName, 1);
  ASSERT_TRUE(frozenLog.WaitCount(frozenName, 1, 60000));

  const TTimes healthy = RunHealthy(name);

  forwarder.Freeze();
  // The alerter's next check of its attachment goes out and gets no answer.
  const auto frozenAt = Clock::now();
  while (!forwarder.Waiting() && Clock::now() - frozenAt < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(forwarder.Waiting()) << "the frozen connection's alerter sent nothing";
  std::atomic<bool> detached{false};
  std::thread detach([&] {
    try {
      frozen->Disconnect();
    } catch (const Exception&) {
      // The link is cut under it: the attachment is let go of all the same.
    }
    detached = true;
  });
  TTimes beside;
  std::string failure;
  std::atomic<bool> done{false};
  std::thread work([&] {
    try {
      beside = RunHealthy(name);
    } catch (const Exception& e) {
      failure = e.Message;
    }
    done = true;
  });
  // Far longer than any of it takes, far shorter than the frozen link would
  // wait on its own (the system's TCP bound, some fifteen minutes).
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (!done && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool doneFirst = done && !detached;
  const double frozenFor = Since(frozenAt);
  forwarder.Cut();
  const auto cutAt = Clock::now();
  work.join();
  detach.join();
  const double detachAfterCut = Since(cutAt);
  EXPECT_TRUE(doneFirst) << "the healthy connection's work waited for the frozen link";
  EXPECT_EQ(failure, "");
  EXPECT_FALSE(frozen->GetConnected());
  // The frozen connection's alerter reports its lost attachment; it stops.
  EXPECT_TRUE(frozenLog.WaitError(60000));
  EXPECT_FALSE(frozenAlerter.IsActive());
  frozenAlerter.Stop();
  EXPECT_TRUE(NoEventThreadsLeft(std::chrono::seconds(60)));
  std::printf("healthy steps (s), all links healthy / beside the frozen link: attach %.3f / %.3f, statement "
              "%.3f / %.3f, alerter start %.3f / %.3f, event %.3f / %.3f, alerter stop %.3f / %.3f, detach %.3f / "
              "%.3f; the frozen detach waited %.3f s until the cut and ended %.3f s after it\n",
              healthy.Attach, beside.Attach, healthy.Statement, beside.Statement, healthy.AlerterStart,
              beside.AlerterStart, healthy.Event, beside.Event, healthy.AlerterStop, beside.AlerterStop,
              healthy.Detach, beside.Detach, frozenFor, detachAfterCut);
}

// An alerter on the frozen connection itself: a second one starts, and
// both stop, while the link stays frozen (their threads wait for it: one
// in its check of the attachment, the other for the attachment's lock).
// The second alerter and its handlers' receiver are destroyed at once, and
// the connection either detaches after the link is cut or is destroyed
// while the link is still frozen: the threads let go of touch none of
// them, report nothing, and end once the link is cut.
TEST_F(ZQNEventsFrozenLink, AlertersStartAndStopWhileTheirLinkIsFrozen) {
  for (const bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "connection destroyed while frozen" : "detach after the cut");
    FirebirdLink::TForwarder forwarder;
    ASSERT_GT(forwarder.Port, 0);
    const std::string name = Prefix + "Own", second = Prefix + "Own2";
    auto listener = ListenThrough(forwarder, name);
    ASSERT_TRUE(FreezeUnderACheck(forwarder, *listener));
    const auto frozenAt = Clock::now();
    auto secondLog = std::make_unique<TEventLog>();
    auto secondAlerter = std::make_unique<TGDSAlerter>();
    secondAlerter->SetConnection(listener->Connection.get());
    secondAlerter->SetCheckInterval(50);
    secondLog->Attach(*secondAlerter);
    secondAlerter->GetEventNames() = {second};
    std::thread starting, stopping, stoppingSecond;
    std::atomic<bool> started{false}, stopped{false}, stoppedSecond{false};
    // Far longer than any of it takes, far shorter than the frozen link
    // would wait on its own (the system's TCP bound, some fifteen minutes).
    const auto limit = std::chrono::seconds(60);
    const double start = Timed(starting, started, [&] { secondAlerter->Start(); }, limit);
    const double stop = Timed(stopping, stopped, [&] { listener->Alerter->Stop(); }, limit);
    const double stopSecond = Timed(stoppingSecond, stoppedSecond, [&] { secondAlerter->Stop(); }, limit);
    const bool stillFrozen = forwarder.Waiting();
    std::thread destroying;
    std::atomic<bool> gone{false};
    if (stopSecond >= 0) {
      secondAlerter.reset();
      secondLog.reset();
      if (destroyed) destroying = std::thread([&] {
        listener->Connection.reset();
        gone = true;
      });
    }
    // Long enough for a destructor that did not wait to be done.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool goneWhileFrozen = gone;
    const double frozenFor = Since(frozenAt);
    forwarder.Cut();
    const auto cutAt = Clock::now();
    starting.join();
    stopping.join();
    stoppingSecond.join();
    if (destroying.joinable()) destroying.join();
    EXPECT_GE(start, 0) << "the second alerter's Start waited for the frozen link";
    EXPECT_GE(stop, 0) << "the alerter's Stop waited for the frozen link";
    EXPECT_GE(stopSecond, 0) << "the second alerter's Stop waited for the frozen link";
    EXPECT_TRUE(stillFrozen) << "the link answered before the alerters stopped";
    // The connection's detach waits for its own link.
    EXPECT_FALSE(goneWhileFrozen);
    EXPECT_FALSE(listener->Alerter->IsActive());
    EXPECT_EQ(listener->Alerter->ThreadCount(), 0);
    if (!destroyed) {
      try {
        listener->Connection->Disconnect();
      } catch (const Exception&) {
      }
    }
    const double detachAfterCut = Since(cutAt);
    EXPECT_TRUE(NoEventThreadsLeft(std::chrono::seconds(60)));
    const double threadsEndAfterCut = Since(cutAt);
    // A stopped alerter hears nothing more: its lost link is not reported.
    EXPECT_TRUE(listener->Log.ErrorsNow().empty());
    if (!destroyed) {
      // The connection attaches again, and an alerter listens on it.
      listener->Connection->SetProp(JWProps::prPort,
                                    Variant(static_cast<std::int32_t>(std::stoi(FirebirdTestServer::Port()))));
      listener->Connection->Connect("");
      listener->Alerter->Start();
      ASSERT_TRUE(listener->Alerter->WaitForListening(60000));
      Post(name, 1);
      EXPECT_TRUE(listener->Log.WaitCount(name, 2, 60000));
      listener->Alerter->Stop();
    }
    std::printf("on its own frozen link (s), %s: a second alerter's start %.3f, stops %.3f and %.3f (-1: not within "
                "60 s); frozen for %.3f s; after the cut the detach ended in %.3f s and the last event thread in "
                "%.3f s\n",
                destroyed ? "connection destroyed" : "detach after the cut", start, stop, stopSecond, frozenFor,
                detachAfterCut, threadsEndAfterCut);
  }
}

// The server end of the link goes (the forwarder closes it, as a stopped
// server does), while the alerter listens or while its check waits on the
// frozen link: the alerter's Stop returns, and Start and Stop again on the
// dead connection return too.
TEST_F(ZQNEventsFrozenLink, AlerterStartsAndStopsWhenTheServerEndIsGone) {
  for (const bool frozenFirst : {false, true}) {
    SCOPED_TRACE(frozenFirst ? "closed under a frozen check" : "closed while listening");
    FirebirdLink::TForwarder forwarder;
    ASSERT_GT(forwarder.Port, 0);
    const std::string name = Prefix + (frozenFirst ? "GoneFrozen" : "Gone");
    auto listener = ListenThrough(forwarder, name);
    if (frozenFirst) {
      ASSERT_TRUE(FreezeUnderACheck(forwarder, *listener));
    }
    forwarder.Cut();
    std::thread stopping, restarting, stoppingAgain;
    std::atomic<bool> stopped{false}, restarted{false}, stoppedAgain{false};
    const auto limit = std::chrono::seconds(60);
    const double stop = Timed(stopping, stopped, [&] { listener->Alerter->Stop(); }, limit);
    const double start = Timed(restarting, restarted, [&] {
      try {
        listener->Alerter->Start();
      } catch (const Exception&) {
      }
    }, limit);
    const double stopAgain = Timed(stoppingAgain, stoppedAgain, [&] { listener->Alerter->Stop(); }, limit);
    stopping.join();
    restarting.join();
    stoppingAgain.join();
    EXPECT_GE(stop, 0);
    EXPECT_GE(start, 0);
    EXPECT_GE(stopAgain, 0);
    try {
      listener->Connection->Disconnect();
    } catch (const Exception&) {
    }
    EXPECT_TRUE(NoEventThreadsLeft(std::chrono::seconds(60)));
    std::printf("%s (s): stop %.3f, start %.3f, stop %.3f\n",
                frozenFirst ? "server end closed under a frozen check" : "server end closed while listening", stop,
                start, stopAgain);
  }
}

}  // namespace

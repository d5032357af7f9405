// Cancellation token, exception classes and exception cloning.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/QsCLRExceptions.h"
#include "base/QsUtils.h"

namespace {

// Drives a cancellation token through registering, cancelling, resetting and waiting, then checks
// which class a copied exception has. The callback tests share one pattern: the address of a
// Counter goes in as the data pointer and the callback adds one to it, so the tally shows whether
// and how often it ran. Within a test the order of steps matters, because later checks rely on the
// state the token was left in. The last test changes a registry that belongs to no object, so it
// must take its entry out again.
struct Counter {
  int Calls = 0;
};

void Count(void* data) { ++static_cast<Counter*>(data)->Calls; }
void FailInvalidOperation(void* data) {
  ++static_cast<Counter*>(data)->Calls;
  throw InvalidOperationException("first failed");
}

TEST(QsCancellationToken, RegisterTwiceStoresOnceAndUnregisterRemoves) {
  TQsCancellationToken token;
  Counter c;
  token.Register(Count, &c);
  // The same function with the same data pointer is one registration, so Cancel makes one call
  // here, not two.
  token.Register(Count, &c);
  token.Cancel();
  EXPECT_EQ(c.Calls, 1);

  TQsCancellationToken other;
  Counter d;
  other.Register(Count, &d);
  other.Register(Count, &d);
  // Registrations are not counted: a single Unregister undoes both Register calls above.
  other.Unregister(Count, &d);
  other.Cancel();
  EXPECT_EQ(d.Calls, 0);
  other.Register(nullptr, &d);  // ignored
}

TEST(QsCancellationToken, CallbackFailuresComeBackAggregated) {
  TQsCancellationToken token;
  Counter first, second;
  // The failing callback goes in first, so the count of 1 in second shows that Cancel carries on
  // after a callback throws and reports only at the end.
  token.Register(FailInvalidOperation, &first);
  token.Register(Count, &second);
  try {
    token.Cancel();
    FAIL() << "no AggregateException";
  } catch (const AggregateException& e) {
    EXPECT_EQ(e.Message, "first failed");
    ASSERT_EQ(e.InnerExceptions().size(), 1u);
    // The cast succeeds only if the stored inner exception kept its own class instead of being
    // sliced down to Exception.
    EXPECT_NE(dynamic_cast<InvalidOperationException*>(e.InnerExceptions()[0].get()), nullptr);
  }
  EXPECT_EQ(first.Calls, 1);
  EXPECT_EQ(second.Calls, 1);
  EXPECT_EQ(token.GetState(), ctsCanceled);
  EXPECT_NO_THROW(token.Cancel());  // second cancel: nothing runs, nothing raised
  EXPECT_EQ(first.Calls, 1);
}

TEST(QsCancellationToken, RegisterAfterCancelRunsAtOnce) {
  TQsCancellationToken token;
  token.Cancel();
  Counter c;
  // No Cancel follows, so the count on the next line can only come from Register calling the
  // callback itself before it returns.
  token.Register(Count, &c);
  EXPECT_EQ(c.Calls, 1);
  EXPECT_TRUE(token.IsCancellationRequested());
  EXPECT_TRUE(token.CanBeCanceled());
  try {
    token.ThrowIfCancellationRequested();
    FAIL();
  } catch (const OperationCanceledException& e) {
    EXPECT_EQ(e.Message, "Operation canceled");
  }
  // Reset takes the token back to the uncancelled state, so the call that threw above now returns
  // normally.
  token.Reset();
  EXPECT_FALSE(token.IsCancellationRequested());
  EXPECT_NO_THROW(token.ThrowIfCancellationRequested());
}

TEST(QsCancellationToken, WaitTimesOutOrRaisesOnCancel) {
  TQsCancellationToken token;
  auto start = std::chrono::steady_clock::now();
  // Running out of time is a normal return; only cancellation makes Wait throw.
  EXPECT_NO_THROW(token.Wait(30));
  // The bound lies 5 ms under the requested 30, so a wait that ends slightly early still passes.
  // There is no upper bound, since a busy machine can oversleep.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));

  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    token.Cancel();
  });
  // A waiter that Cancel failed to wake would time out after 10 seconds and return without
  // throwing. If Cancel happens to come before the wait starts, the call must still throw.
  EXPECT_THROW(token.Wait(10000), OperationCanceledException);
  // The thread uses token by reference, and destroying a joinable std::thread ends the program, so
  // the join has to come before the scope closes.
  canceller.join();
  // Cancellation wins over the timeout, even one of zero.
  EXPECT_THROW(token.Wait(0), OperationCanceledException);
}

TEST(QsCancellationToken, ManyThreadsRegisterWhileCancelling) {
  TQsCancellationToken token;
  std::atomic<int> calls{0};
  // The lambda captures nothing, so it reaches the counter only through the data pointer. The
  // counter is atomic because several registering threads may run the callback at once.
  auto bump = [](void* data) { ++*static_cast<std::atomic<int>*>(data); };
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { token.Register(TQsCancelCallback{bump, &calls}); });
  // Cancel races with the registrations on purpose. If all eight come first, the one stored entry
  // runs once; if all come later, each runs at once and the total is 8.
  token.Cancel();
  for (auto& t : threads) t.join();
  // Equal registrations are stored once; whether the callback ran from the
  // list or at once, it ran at least once and never more than once per
  // registering thread.
  EXPECT_GE(calls.load(), 1);
  EXPECT_LE(calls.load(), 8);
}

TEST(AggregateException, MessageJoinsWithCrLfAndCopiesInners) {
  std::vector<std::unique_ptr<Exception>> inner;
  inner.push_back(std::make_unique<Exception>("a"));
  inner.push_back(std::make_unique<ArgumentException>("b"));
  inner.push_back(std::make_unique<Exception>("c"));
  // Ownership of the three exceptions passes to the aggregate; inner must not be used for them
  // afterwards.
  AggregateException e(std::move(inner));
  EXPECT_EQ(e.Message, "a\r\nb\r\nc");
  std::unique_ptr<Exception> copy = e.Clone();
  auto* agg = dynamic_cast<AggregateException*>(copy.get());
  ASSERT_NE(agg, nullptr);
  ASSERT_EQ(agg->InnerExceptions().size(), 3u);
  EXPECT_NE(dynamic_cast<ArgumentException*>(agg->InnerExceptions()[1].get()), nullptr);
}

// Adds nothing to its base, so that only the exact type can tell it from ArgumentException when it
// is cloned.
class ESubArgument : public ArgumentException {
 public:
  using ArgumentException::ArgumentException;
};

BRELIX_DECLARE_EXCEPTION(EQsAlertLike, EQsError);
BRELIX_DECLARE_EXCEPTION(ERegisteredLike, Exception);

TEST(CloneException, ChoosesClassByExactType) {
  EXPECT_EQ(QsUtils::CloneException(nullptr), nullptr);

  EQsError qs("Invalid PKCS1 padding, data is corrupt", seIPCorruptData);
  std::unique_ptr<Exception> c = QsUtils::CloneException(&qs);
  auto* asQs = dynamic_cast<EQsError*>(c.get());
  ASSERT_NE(asQs, nullptr);
  EXPECT_EQ(asQs->ErrorCode, 145);
  EXPECT_EQ(asQs->Message, qs.Message);

  // The flag says whether the clone has the class of the original. A plain array is used because
  // the move-only unique_ptr could not be copied out of an initializer list into a container.
  const std::pair<std::unique_ptr<Exception>, bool> kept[] = {
      {std::make_unique<ArgumentException>("m"), true},
      {std::make_unique<InvalidDataException>("m"), true},
      {std::make_unique<InvalidOperationException>("m"), true},
      {std::make_unique<JSONException>("m"), true},
      {std::make_unique<OperationCanceledException>("m"), true},
      {std::make_unique<NotSupportedException>("m"), false},
      {std::make_unique<ESubArgument>("m"), false},
      {std::make_unique<EQsAlertLike>("m", seFailureAlert), false},
  };
  for (const auto& [e, keepsClass] : kept) {
    std::unique_ptr<Exception> clone = QsUtils::CloneException(e.get());
    EXPECT_EQ(clone->Message, "m");
    // Through a reference to a polymorphic class, typeid gives the class of the object itself, not
    // the declared one.
    const Exception& copy = *clone;
    const Exception& original = *e;
    EXPECT_EQ(typeid(copy) == typeid(original), keepsClass) << typeid(original).name();
    if (!keepsClass) {
      // The fallback is Exception, not the nearest known base: a cloned ESubArgument does not come
      // back as ArgumentException.
      EXPECT_EQ(typeid(copy), typeid(Exception));
    }
  }

  ERegisteredLike reg("r");
  const std::unique_ptr<Exception> plainClone = QsUtils::CloneException(&reg);
  const Exception& plain = *plainClone;
  EXPECT_EQ(typeid(plain), typeid(Exception));
  QsUtils::RegisterCloneableException(typeid(ERegisteredLike));
  const std::unique_ptr<Exception> registeredClone = QsUtils::CloneException(&reg);
  const Exception& registered = *registeredClone;
  EXPECT_EQ(typeid(registered), typeid(ERegisteredLike));
  // The entry would otherwise outlast the test, and a repeated run in the same process would fail
  // at the plainClone check.
  QsUtils::UnregisterCloneableException(typeid(ERegisteredLike));
}

}  // namespace

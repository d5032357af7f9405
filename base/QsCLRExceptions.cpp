// Cancellation token and exception classes of the transport library.
#include "base/QsCLRExceptions.h"

#include <algorithm>
#include <typeinfo>

// Reports failures in groups and lets threads share a request to cancel. An AggregateException
// builds its base message from the inner messages before it takes over the vector. Cancelling
// takes the token from ctsInited through ctsNotifying to ctsCanceled: the callback list is emptied
// under Lock, the callbacks run after its release, and the exceptions they raise are cloned and
// thrown together at the end. Lock guards the state and the list, while Event wakes threads
// blocked in Wait, which then check the state again to learn why they woke.
AggregateException::AggregateException(std::vector<std::unique_ptr<Exception>> inner)
    : Exception(JoinMessages(inner)), Inner(std::move(inner)) {}

AggregateException::AggregateException(const AggregateException& other) : Exception(other.Message) {
  Inner.reserve(other.Inner.size());
  // A null entry stays null, so the copy keeps the same size and positions as the source.
  for (const auto& e : other.Inner) Inner.push_back(e ? e->Clone() : nullptr);
}

std::string AggregateException::JoinMessages(const std::vector<std::unique_ptr<Exception>>& inner) {
  std::string result;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    // The separator depends on position alone, so a null entry still leaves an empty line: "a",
    // null, "b" gives "a\r\n\r\nb".
    if (i > 0) result += "\r\n";
    if (inner[i]) result += inner[i]->Message;
  }
  return result;
}

namespace QsCLRExceptions {

const char* const SOperationCanceled = "Operation canceled";

std::unique_ptr<Exception> CloneException(const Exception* e) {
  if (e == nullptr) return nullptr;
  // Dereferencing gives the dynamic type, and the comparisons below need an exact match, so a
  // subclass falls through to the last line.
  const std::type_info& type = typeid(*e);
  if (type == typeid(ArgumentException)) return std::make_unique<ArgumentException>(e->Message);
  if (type == typeid(InvalidDataException)) return std::make_unique<InvalidDataException>(e->Message);
  if (type == typeid(InvalidOperationException)) return std::make_unique<InvalidOperationException>(e->Message);
  if (type == typeid(JSONException)) return std::make_unique<JSONException>(e->Message);
  if (type == typeid(OperationCanceledException)) return std::make_unique<OperationCanceledException>(e->Message);
  return std::make_unique<Exception>(e->Message);
}

}  // namespace QsCLRExceptions

TQsCancellationToken::TQsCancellationToken() = default;

TQsCancellationToken::~TQsCancellationToken() { Event.SetEvent(); }

bool TQsCancellationToken::IsCancellationRequested() {
  TLock guard(Lock);
  return State != ctsInited;
}

TQsCancellationTokenState TQsCancellationToken::GetState() {
  TLock guard(Lock);
  return State;
}

void TQsCancellationToken::ThrowIfCancellationRequested() {
  if (IsCancellationRequested()) throw OperationCanceledException(QsCLRExceptions::SOperationCanceled);
}

void TQsCancellationToken::Wait(std::uint32_t timeoutMs) {
  ThrowIfCancellationRequested();
  if (Event.WaitFor(timeoutMs) != TWaitResult::wrSignaled) return;
  ThrowIfCancellationRequested();
  // Signalled without a cancellation: the token is being destroyed.
  Event.ResetEvent();
}

void TQsCancellationToken::DoCancel() {
  std::vector<TQsCancelCallback> taken;
  {
    TLock guard(Lock);
    if (State != ctsInited) return;
    // A waiter woken here, before the state changes, still blocks on Lock in its second check and
    // so sees ctsNotifying.
    Event.SetEvent();
    State = ctsNotifying;
    // From here on Unregister finds nothing, so it can't stop a callback that has already been
    // taken.
    taken.swap(Registrations);
  }
  std::vector<std::unique_ptr<Exception>> failures;
  for (const TQsCancelCallback& callback : taken) {
    try {
      callback.Code(callback.Data);
    } catch (const Exception& e) {
      // The caught object ends with this handler, so a clone is kept for the final throw.
      failures.push_back(QsCLRExceptions::CloneException(&e));
    } catch (const std::exception& e) {
      failures.push_back(std::make_unique<Exception>(e.what()));
    }
  }
  {
    TLock guard(Lock);
    State = ctsCanceled;
  }
  if (!failures.empty()) throw AggregateException(std::move(failures));
}

void TQsCancellationToken::Register(TQsCancelCallback callback) {
  if (callback.Code == nullptr) return;
  {
    TLock guard(Lock);
    // Checking the state and adding under one lock means a callback is either in the list DoCancel
    // takes or run below, not lost between them.
    if (State == ctsInited) {
      if (std::find(Registrations.begin(), Registrations.end(), callback) == Registrations.end())
        Registrations.push_back(callback);
      return;
    }
  }
  // Cancellation was already requested: run it now, outside the lock.
  callback.Code(callback.Data);
}

void TQsCancellationToken::Unregister(TQsCancelCallback callback) {
  if (callback.Code == nullptr) return;
  TLock guard(Lock);
  auto it = std::find(Registrations.begin(), Registrations.end(), callback);
  if (it != Registrations.end()) Registrations.erase(it);
}

void TQsCancellationToken::Reset() {
  {
    TLock guard(Lock);
    State = ctsInited;
    Registrations.clear();
  }
  Event.ResetEvent();
}

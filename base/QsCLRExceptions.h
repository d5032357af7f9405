// The transport library's cancellation token and the exception classes its
// code raises for bad arguments, bad data, invalid states, malformed JSON and
// cancelled operations.
//
// TQsCancellationToken is shared between threads: one party cancels, others
// register callbacks, poll or wait. Callbacks always run outside the token's
// lock, in registration order, each exactly once per cancellation; their
// failures come back together in one AggregateException.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Sync.h"

class ArgumentException : public Exception {
 public:
  ArgumentException() : Exception(std::string()) {}
  using Exception::Exception;
  std::unique_ptr<Exception> Clone() const override { return std::make_unique<ArgumentException>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
};

BRELIX_DECLARE_EXCEPTION(NotSupportedException, Exception);
BRELIX_DECLARE_EXCEPTION(InvalidDataException, Exception);
BRELIX_DECLARE_EXCEPTION(InvalidOperationException, Exception);
BRELIX_DECLARE_EXCEPTION(JSONException, Exception);
BRELIX_DECLARE_EXCEPTION(OperationCanceledException, Exception);

// Several failures at once. Owns its inner exceptions; the message is their
// messages in order joined by CR LF. Copies (and clones) copy the inners.
class AggregateException : public Exception {
 public:
  explicit AggregateException(std::vector<std::unique_ptr<Exception>> inner);
  AggregateException(const AggregateException& other);
  AggregateException& operator=(const AggregateException&) = delete;
  std::unique_ptr<Exception> Clone() const override { return std::make_unique<AggregateException>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

  const std::vector<std::unique_ptr<Exception>>& InnerExceptions() const { return Inner; }

 private:
  static std::string JoinMessages(const std::vector<std::unique_ptr<Exception>>& inner);
  std::vector<std::unique_ptr<Exception>> Inner;
};

namespace QsCLRExceptions {

// The message of a cancelled operation.
extern const char* const SOperationCanceled;  // "Operation canceled"

// A new exception of the same kind with the same message, nullptr for
// nullptr. Exactly ArgumentException, InvalidDataException,
// InvalidOperationException, JSONException and OperationCanceledException
// keep their class; anything else (subclasses included) becomes a plain
// Exception.
std::unique_ptr<Exception> CloneException(const Exception* e);

}  // namespace QsCLRExceptions

enum TQsCancellationTokenState { ctsInited, ctsNotifying, ctsCanceled };

// A parameterless callback bound to a data pointer; two callbacks are equal
// when both parts are equal. A callback without code is ignored.
struct TQsCancelCallback {
  void (*Code)(void* data) = nullptr;
  void* Data = nullptr;
  friend bool operator==(const TQsCancelCallback& a, const TQsCancelCallback& b) {
    return a.Code == b.Code && a.Data == b.Data;
  }
};

class TQsCancellationToken {
 public:
  TQsCancellationToken();
  // Signals the event first so that every waiter wakes up.
  ~TQsCancellationToken();
  TQsCancellationToken(const TQsCancellationToken&) = delete;
  TQsCancellationToken& operator=(const TQsCancellationToken&) = delete;

  // Requests cancellation (DoCancel): runs the registered callbacks once;
  // raises AggregateException with clones of their failures. A second call
  // does nothing.
  void Cancel() { DoCancel(); }
  bool IsCancellationRequested();
  bool CanBeCanceled() const { return true; }
  // Raises OperationCanceledException "Operation canceled" once cancellation
  // was requested.
  void ThrowIfCancellationRequested();
  // Waits up to timeoutMs for cancellation; raises OperationCanceledException
  // when it happens (or had happened), returns normally on time-out.
  void Wait(std::uint32_t timeoutMs);
  // Adds a callback (once); when cancellation was already requested the
  // callback runs at once on this thread instead.
  void Register(TQsCancelCallback callback);
  void Register(void (*code)(void*), void* data) { Register(TQsCancelCallback{code, data}); }
  // Removes the first equal registration; nothing when there is none.
  void Unregister(TQsCancelCallback callback);
  void Unregister(void (*code)(void*), void* data) { Unregister(TQsCancelCallback{code, data}); }
  // Back to ctsInited with no registrations; the event is reset.
  void Reset();
  TQsCancellationTokenState GetState();

 protected:
  virtual void DoCancel();

 private:
  TQsCancellationTokenState State = ctsInited;
  TEvent Event{true, false};
  TCriticalSection Lock;
  std::vector<TQsCancelCallback> Registrations;
};

// Transport base: error state, read-ahead, retrying write, once-only close,
// and the transport layer's thread class.
#include "net/QsVio.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <thread>

#include "base/QsUtils.h"

// ---- SocketException ----

SocketException SocketException::CreateFmtWithCode(std::int32_t errorCode, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatStrV(format, args);
  va_end(args);
  return SocketException(std::move(message), errorCode);
}

// ---- TVioThread ----

namespace {

struct TThreadStart {
  TVioThread* Thread;
  std::shared_ptr<TVioThread> Keep;  // set for self-owning threads
};

}  // namespace

TVioThread::~TVioThread() {
  std::lock_guard<std::mutex> g(JoinLock);
  if (!Started || Joined) return;
  Joined = true;
  // Freed by its own last reference: nobody is left to join it.
  if (pthread_equal(pthread_self(), Handle)) pthread_detach(Handle);
  else pthread_join(Handle, nullptr);
}

void* TVioThread::ThreadProc(void* arg) {
  std::unique_ptr<TThreadStart> start(static_cast<TThreadStart*>(arg));
  start->Thread->Run();
  return nullptr;  // start (and with it a self reference) goes here
}

void TVioThread::Run() {
  try {
    Execute();
  } catch (...) {
    // Execute reports its own errors; nothing may leave a thread.
  }
  FFinished = true;
}

void TVioThread::Launch(void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, StackSize);
  std::lock_guard<std::mutex> g(JoinLock);
  if (Started) {
    pthread_attr_destroy(&attr);
    delete static_cast<TThreadStart*>(arg);
    throw EInvalidOperation("Thread already started");
  }
  const int rc = pthread_create(&Handle, &attr, &TVioThread::ThreadProc, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete static_cast<TThreadStart*>(arg);
    throw EOSError(FormatStr("Cannot create thread: %s", QsVio::SysErrorMessage(rc).c_str()));
  }
  Started = true;
}

void TVioThread::StartThread() { Launch(new TThreadStart{this, nullptr}); }

void TVioThread::StartShared(const std::shared_ptr<TVioThread>& self) {
  self->Launch(new TThreadStart{self.get(), self});
}

void TVioThread::WaitFor() {
  std::lock_guard<std::mutex> g(JoinLock);
  if (!Started || Joined || pthread_equal(pthread_self(), Handle)) return;
  pthread_join(Handle, nullptr);
  Joined = true;
}

bool TVioThread::IsCurrentThread() const { return Started && pthread_equal(pthread_self(), Handle); }

// ---- TJWVio ----

TJWVio::TJWVio() = default;

TJWVio::~TJWVio() {
  try {
    Close();
  } catch (...) {
  }
}

void TJWVio::SetTimeout(int seconds) {
  SetReceiveTimeout(seconds);
  SetConnectionTimeout(seconds);
}

bool TJWVio::GetConnected() { return !IsClosedFlag(); }

bool TJWVio::IsClosedFlag() {
  TLock guard(Lock);
  return Closed;
}

bool TJWVio::TryConnect() {
  {
    TLock guard(Lock);
    Closed = false;
  }
  ReadBuffer.assign(ReadBufferSize, 0);
  ReadBufferCount = 0;
  ReadBufferPos = 0;
  return false;
}

void TJWVio::Close() {
  {
    TLock guard(Lock);
    if (Closed) return;
    Closed = true;
  }
  try {
    Shutdown();
    CloseConnection();
  } catch (...) {
    FireDisconnect();  // runs whatever happened; then the error goes on
    throw;
  }
  FireDisconnect();
}

void TJWVio::FireDisconnect() {
  TQsNotifyEvent handler = ExchangeOnDisconnect(nullptr);
  if (!handler) return;
  try {
    handler(this);
  } catch (...) {
  }
}

void TJWVio::SetOnDisconnect(TQsNotifyEvent handler) { ExchangeOnDisconnect(std::move(handler)); }

TQsNotifyEvent TJWVio::ExchangeOnDisconnect(TQsNotifyEvent handler) {
  TLock guard(Lock);
  std::swap(OnDisconnect, handler);
  return handler;
}

void TJWVio::SetLastError(std::string message, std::int32_t code) {
  std::lock_guard<std::mutex> g(ErrorLock);
  LastError = std::move(message);
  LastErrorCode = code;
}

std::string TJWVio::GetLastError() const {
  std::lock_guard<std::mutex> g(ErrorLock);
  return LastError;
}

std::int32_t TJWVio::GetLastErrorCode() const {
  std::lock_guard<std::mutex> g(ErrorLock);
  return LastErrorCode;
}

int TJWVio::CopyFromReadBuffer(std::uint8_t* buffer, int count) {
  const int n = std::min(count, ReadBufferCount - ReadBufferPos);
  if (n <= 0) return 0;
  std::memcpy(buffer, ReadBuffer.data() + ReadBufferPos, static_cast<std::size_t>(n));
  ReadBufferPos += n;
  if (ReadBufferPos >= ReadBufferCount) ReadBufferPos = ReadBufferCount = 0;
  return n;
}

int TJWVio::Read(std::uint8_t* buffer, int count) {
  if (count <= 0) return 0;
  int total = CopyFromReadBuffer(buffer, count);
  if (total == count) return total;
  if (count - total < SmallReadLimit) {
    if (ReadBuffer.size() < static_cast<std::size_t>(ReadBufferSize)) ReadBuffer.assign(ReadBufferSize, 0);
    const int got = ReadNoWait(ReadBuffer.data(), ReadBufferSize);
    if (got <= 0 && GetLastErrorCode() != 0) return total;
    ReadBufferPos = 0;
    ReadBufferCount = std::max(got, 0);
    total += CopyFromReadBuffer(buffer + total, count - total);
  }
  while (total < count) {
    const int got = ReadNoWait(buffer + total, count - total);
    if (got <= 0) break;
    total += got;
  }
  return total;
}

int TJWVio::Write(const std::uint8_t* buffer, int count) {
  int attempts = 3;
  int total = 0;
  while (count > 0) {
    const int written = WriteNoWait(buffer, count);
    if (written > 0) {
      buffer += written;
      count -= written;
      total += written;
      attempts = 3;
      continue;
    }
    if (GetLastErrorCode() != 0 || --attempts == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return total;
}

bool TJWVio::WaitForData(int) { AssertionFailed("WaitForData is not implemented by this transport"); }

void QsVio::CheckRange(std::size_t size, int offset, int count) {
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > size)
    throw EArgumentOutOfRangeException(
        FormatStr("Buffer range %d+%d is outside a buffer of %zu bytes", offset, count, size));
}

namespace {

// Runs op on the checked range [offset, offset + count) of a buffer; an
// empty range does not reach the transport.
template <class Buffer, class Op>
int OnRange(Buffer& buffer, int offset, int count, Op op) {
  QsVio::CheckRange(buffer.size(), offset, count);
  return count == 0 ? 0 : op(buffer.data() + offset, count);
}

}  // namespace

int TJWVio::ReadNoWait(TBytes& buffer, int offset, int count) {
  return OnRange(buffer, offset, count, [this](std::uint8_t* p, int n) { return ReadNoWait(p, n); });
}

int TJWVio::WriteNoWait(const TBytes& buffer, int offset, int count) {
  return OnRange(buffer, offset, count, [this](const std::uint8_t* p, int n) { return WriteNoWait(p, n); });
}

int TJWVio::Read(TBytes& buffer, int offset, int count) {
  return OnRange(buffer, offset, count, [this](std::uint8_t* p, int n) { return Read(p, n); });
}

int TJWVio::Write(const TBytes& buffer, int offset, int count) {
  return OnRange(buffer, offset, count, [this](const std::uint8_t* p, int n) { return Write(p, n); });
}

// ---- Module ----

namespace QsVio {

namespace {

// strerror_r comes in two forms; both are handled.
[[maybe_unused]] std::string ErrorText(int result, const char* buffer) {
  return result == 0 ? std::string(buffer) : std::string();
}
[[maybe_unused]] std::string ErrorText(const char* result, const char*) { return result ? result : ""; }

void Initialize() { QsUtils::RegisterCloneableException(typeid(SocketException)); }
void Finalize() { QsUtils::UnregisterCloneableException(typeid(SocketException)); }

}  // namespace

std::string SysErrorMessage(int code) {
  char buffer[256] = {0};
  std::string text = ErrorText(strerror_r(code, buffer, sizeof buffer), buffer);
  if (text.empty()) text = FormatStr("System error %d", code);
  return text;
}

TModuleEntry ModuleEntry() { return {"QsVio", &Initialize, &Finalize}; }

}  // namespace QsVio

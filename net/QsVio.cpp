// Transport base: error state, read-ahead, retrying write, once-only close,
// and the transport layer's thread class.
#include "net/QsVio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <thread>

#include "base/QsCLRExceptions.h"
#include "base/QsTypes.h"
#include "base/QsUtils.h"

// ---- SocketException ----

SocketException SocketException::CreateFmtWithCode(std::int32_t errorCode, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatStrV(format, args);
  va_end(args);
  return SocketException(std::move(message), errorCode);
}

// ---- Transport options ----

namespace {

// The source as an object of class T, or the assignment error.
template <class T>
const T& SourceAs(const TQsPersistent* source, const TQsPersistent* target) {
  // The cast alone would accept a subclass of T, so the typeid test demands the exact class. A
  // null source fails the cast and raises the assignment error too.
  const T* typed = dynamic_cast<const T*>(source);
  if (!typed || typeid(*typed) != typeid(T)) TQsPersistent::RaiseAssignError(source, target);
  return *typed;
}

}  // namespace

std::unique_ptr<TQsPersistent> TProxyOptions::Clone() const { return std::make_unique<TProxyOptions>(*this); }

void TProxyOptions::Assign(const TQsPersistent* source) {
  if (source == this) return;
  *this = SourceAs<TProxyOptions>(source, this);
}

bool TProxyOptions::Equals(const TProxyOptions* other) const {
  return other && Hostname == other->Hostname && Port == other->Port && Username == other->Username &&
         Password == other->Password && SocksVersion == other->SocksVersion &&
         IgnoreHttpProxy == other->IgnoreHttpProxy;
}

std::unique_ptr<TQsPersistent> THttpOptions::Clone() const {
  // The copy starts with a null ProxyOptions, and Assign forwards proxy settings just when both
  // sides hold a reference. A clone therefore has no proxy reference, and its owner must call
  // SetProxyOptions.
  auto copy = std::make_unique<THttpOptions>();
  copy->Assign(this);
  return copy;
}

void THttpOptions::Assign(const TQsPersistent* source) {
  if (source == this) return;
  // Unlike the other option records, this one accepts a source of a class derived from
  // THttpOptions. Fields are copied one by one because a whole-object assignment would also copy
  // the ProxyOptions pointer and leave this object pointing at another owner's proxy record.
  const auto* typed = dynamic_cast<const THttpOptions*>(source);
  if (!typed) RaiseAssignError(source, this);
  Enabled = typed->Enabled;
  Url = typed->Url;
  Username = typed->Username;
  Password = typed->Password;
  TrustServerCertificate = typed->TrustServerCertificate;
  if (ProxyOptions && typed->ProxyOptions) ProxyOptions->Assign(*typed->ProxyOptions);
}

bool THttpOptions::Equals(const THttpOptions* other) const {
  // Enabled and the referenced proxy options take no part, so two records that differ just in
  // those compare equal.
  return other && Url == other->Url && Username == other->Username && Password == other->Password &&
         TrustServerCertificate == other->TrustServerCertificate;
}

TProxyOptions* THttpOptions::GetProxyOptions() const {
  if (!ProxyOptions) throw ArgumentException("ProxyOptions");
  return ProxyOptions;
}

// The value is converted after the field name has matched and a proxy reference exists.
// "HttpOptions.ProxyOptions.Port" leaves the field "Port" and stores an integer. Any other suffix
// answers false, so the caller can treat the property as unknown.
bool THttpOptions::ReadLegacyProperty(const std::string& name, const Variant& value) {
  static const std::string prefix = "HttpOptions.ProxyOptions.";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string field = name.substr(prefix.size());
  if (field != "Hostname" && field != "Port" && field != "Username" && field != "Password") return false;
  // A known name still answers true here: the property counts as consumed although its value is
  // dropped.
  if (!ProxyOptions) return true;
  if (field == "Hostname") ProxyOptions->Hostname = VarToStr(value);
  else if (field == "Port") ProxyOptions->Port = value.AsInteger();
  else if (field == "Username") ProxyOptions->Username = VarToStr(value);
  else ProxyOptions->Password = VarToStr(value);
  return true;
}

std::unique_ptr<TQsPersistent> TSSLOptions::Clone() const { return std::make_unique<TSSLOptions>(*this); }

void TSSLOptions::Assign(const TQsPersistent* source) {
  if (source == this) return;
  *this = SourceAs<TSSLOptions>(source, this);
}

bool TSSLOptions::Equals(const TSSLOptions* other) const {
  return other && Enabled == other->Enabled && CA == other->CA && Cert == other->Cert && Key == other->Key &&
         Cipher == other->Cipher && IgnoreServerCertificateValidity == other->IgnoreServerCertificateValidity &&
         IgnoreServerCertificateConstraints == other->IgnoreServerCertificateConstraints &&
         IgnoreServerCertificateInsecurity == other->IgnoreServerCertificateInsecurity &&
         TrustServerCertificate == other->TrustServerCertificate && Reserved == other->Reserved &&
         Reserved1 == other->Reserved1 && Reserved2 == other->Reserved2 && ServerHostName == other->ServerHostName;
}

std::unique_ptr<TQsPersistent> TSSHOptions::Clone() const { return std::make_unique<TSSHOptions>(*this); }

void TSSHOptions::Assign(const TQsPersistent* source) {
  if (source == this) return;
  *this = SourceAs<TSSHOptions>(source, this);
}

// ---- TVioThread ----

namespace {

// Start argument handed to ThreadProc, allocated by StartThread or StartShared. Once
// pthread_create succeeds the new thread owns it; until then Launch must delete it on each failure
// path.
struct TThreadStart {
  TVioThread* Thread;
  std::shared_ptr<TVioThread> Keep;  // set for self-owning threads
};

}  // namespace

// A subclass has to end its thread before this runs, since by now its members and its Execute are
// gone. Joined is set whichever way the handle is given up, because a pthread handle may be joined
// or detached just once.
TVioThread::~TVioThread() {
  std::lock_guard<std::mutex> g(JoinLock);
  if (!Started || Joined) return;
  Joined = true;
  // Freed by its own last reference: nobody is left to join it.
  if (pthread_equal(pthread_self(), Handle)) pthread_detach(Handle);
  else pthread_join(Handle, nullptr);
}

void* TVioThread::ThreadProc(void* arg) {
  // Holding the argument in a unique_ptr for the whole run keeps the self reference of a shared
  // thread alive until Run has returned. Dropping it may free the thread object on this very
  // thread, which is the case the destructor detaches for.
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
  // Set after Execute on both the normal and the exception path. ArmReceiveThread relies on it to
  // tell a thread that has ended from one it can still arm.
  FFinished = true;
}

void TVioThread::Launch(void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, StackSize);
  // Held across pthread_create, so Handle and Started change together for WaitFor and the
  // destructor, which take the same lock. A second start finds Started set, frees its argument and
  // raises.
  std::lock_guard<std::mutex> g(JoinLock);
  if (Started) {
    pthread_attr_destroy(&attr);
    delete static_cast<TThreadStart*>(arg);
    throw EInvalidOperation("Thread already started");
  }
  const int rc = pthread_create(&Handle, &attr, &TVioThread::ThreadProc, arg);
  pthread_attr_destroy(&attr);
  // pthread_create returns the error number itself and does not set errno, so rc is what goes into
  // the message. Started stays false, and the destructor then has nothing to join.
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
  // A thread joining itself would deadlock or fail, so a call from the thread returns at once.
  // Joined makes repeated calls harmless.
  if (!Started || Joined || pthread_equal(pthread_self(), Handle)) return;
  pthread_join(Handle, nullptr);
  Joined = true;
}

bool TVioThread::IsCurrentThread() const { return Started && pthread_equal(pthread_self(), Handle); }

// ---- TJWVio ----

// ---- Asynchronous receive ----

TAsyncThread::~TAsyncThread() {
  Stop();
  WaitFor();
}

TAsyncReceiveThread::~TAsyncReceiveThread() {
  // Repeated here although the base destructor does the same: the thread uses Callback and the
  // Execute override of this class, so it must have ended before they are destroyed.
  Stop();
  WaitFor();
}

void TAsyncReceiveThread::Arm(std::uint8_t* buffer, int count, TQsAsyncCallback callback, void* data) {
  {
    TLock guard(Lock);
    Buffer = buffer;
    Count = count;
    Callback = std::move(callback);
    CallbackData = data;
  }
  // Signalled after the fields are stored, so a thread woken by the event finds the new callback.
  // The event is manual-reset and stays set until Disarm, which is why the callback keeps being
  // called while data waits.
  Event.SetEvent();
}

void TAsyncReceiveThread::Disarm() {
  // Resetting the event first sends the loop back to sleep on its next pass. Clearing Callback
  // under the lock then covers a pass that is already past the event: it finds no callback and
  // does nothing. Buffer and Count are left alone, because EndAsyncReceive reads them after
  // disarming.
  Event.ResetEvent();
  TLock guard(Lock);
  Callback = nullptr;
}

bool TAsyncReceiveThread::Pending() {
  TLock guard(Lock);
  return static_cast<bool>(Callback);
}

// Each pass waits for the event, then for readable data, and then calls back with Lock held.
// Terminated is tested after each wait, because Stop wakes the thread through the same event that
// arms it. A callback that calls EndAsyncReceive takes Lock again on this thread, so the lock has
// to be re-entrant.
void TAsyncReceiveThread::Execute() {
  try {
    while (!Terminated()) {
      Event.WaitFor();
      if (Terminated()) break;
      if (!Vio->WaitForData(-1) || Terminated()) continue;
      TLock guard(Lock);
      if (Callback) {
        // Disarm assigns null to Callback; calling through the member would destroy the function
        // object while it is still running.
        TQsAsyncCallback callback = Callback;  // the callback may disarm itself
        callback(CallbackData, nullptr);
      }
    }
  } catch (...) {
    // A failed wait ends the loop like a termination request.
  }
  try {
    // CloseConnection is called explicitly because Close skips it when a receive thread exists and
    // leaves it to that thread. Close then sets the closed flag and fires the disconnect handler,
    // unless another caller has already done so.
    Vio->CloseConnection();
    Vio->Close();
  } catch (...) {
  }
  TLock guard(Lock);
  Callback = nullptr;
}

TAsyncReceiveThread* TJWVio::CurrentThread() {
  std::lock_guard<std::mutex> g(ThreadLock);
  return AsyncReceiveThread.get();
}

void TJWVio::ArmReceiveThread(std::uint8_t* buffer, int count, TQsAsyncCallback callback, void* data) {
  // Declared before the lock guard so that it is destroyed after the guard. Freeing the old thread
  // joins it, and that wait should not happen with ThreadLock held.
  std::unique_ptr<TAsyncReceiveThread> finished;
  std::lock_guard<std::mutex> g(ThreadLock);
  if (AsyncReceiveThread && AsyncReceiveThread->IsFinished() && !AsyncReceiveThread->IsCurrentThread())
    finished = std::move(AsyncReceiveThread);  // ended with an earlier connection
  if (AsyncReceiveThread) {
    AsyncReceiveThread->Arm(buffer, count, std::move(callback), data);
    return;
  }
  auto thread = std::make_unique<TAsyncReceiveThread>(this);
  // Armed before it starts, so its first wait returns at once. The member is set after StartThread
  // succeeds; if that raises, the local pointer frees a thread that never ran and the transport
  // keeps none.
  thread->Arm(buffer, count, std::move(callback), data);
  thread->StartThread();
  AsyncReceiveThread = std::move(thread);
}

void TJWVio::BeginAsyncReceive(IQsAsyncResult*& result, std::uint8_t* buffer, int count, TQsAsyncCallback callback,
                               void* data) {
  TAsyncReceiveThread* thread = CurrentThread();
  if (thread && thread->Pending()) throw Exception("Input/Output error");
  result = nullptr;
  ArmReceiveThread(buffer, count, std::move(callback), data);
}

int TJWVio::EndAsyncReceive(IQsAsyncResult*) {
  TAsyncReceiveThread* thread = CurrentThread();
  if (!thread || !thread->Pending()) throw Exception("Input/Output error");
  // Disarming comes before the read, so the loop does not call back again for data that this call
  // is about to take. The next BeginAsyncReceive arms the same thread again.
  thread->Disarm();
  const int count = GetConnected() ? ReadNoWait(thread->Buffer, thread->Count) : 0;
  if (count < 1) {
    // A read of nothing means the peer closed or the read failed. Stopping the thread makes its
    // loop end, and the thread then closes the transport. The stored error is raised just while
    // the transport is open; otherwise the caller gets 0.
    thread->Stop();
    const std::string error = GetLastError();
    if (!error.empty() && !IsClosedFlag()) throw SocketException(error, GetLastErrorCode());
  }
  return count;
}

void TJWVio::StopAsyncReceive() {
  std::lock_guard<std::mutex> g(ThreadLock);
  if (AsyncReceiveThread) AsyncReceiveThread->Stop();
}

void TJWVio::SetOnAsyncReceive(TQsNotifyEvent handler) {
  std::lock_guard<std::mutex> g(HandlerLock);
  OnAsyncReceive = std::move(handler);
}

void TJWVio::SetAsyncReceiving(bool value) {
  if (value != AsyncReceiving) {
    AsyncReceiving = value;
    if (value) {
      // Armed without a buffer because this callback reads nothing: it notifies, and the handler
      // is expected to read. The handler is copied under HandlerLock and called outside it, so it
      // may replace itself through SetOnAsyncReceive without deadlocking.
      ArmReceiveThread(nullptr, 0,
                       [this](void*, IQsAsyncResult*) {
                         TQsNotifyEvent handler;
                         {
                           std::lock_guard<std::mutex> g(HandlerLock);
                           handler = OnAsyncReceive;
                         }
                         if (handler) handler(this);
                       },
                       nullptr);
      return;
    }
  }
  if (!value) {
    std::lock_guard<std::mutex> g(ThreadLock);
    if (AsyncReceiveThread) AsyncReceiveThread->Disarm();
  }
}

void TJWVio::ReleaseReceiveThread() {
  std::unique_ptr<TAsyncReceiveThread> thread;
  {
    std::lock_guard<std::mutex> g(ThreadLock);
    if (!AsyncReceiveThread || AsyncReceiveThread->IsCurrentThread()) return;
    // The pointer is moved out under ThreadLock and the wait happens after the lock is released.
    // The ending thread calls Close, which takes ThreadLock itself, so waiting with it held would
    // deadlock. On the receive thread the function returns early, as it cannot wait for itself.
    thread = std::move(AsyncReceiveThread);
  }
  thread->Stop();
  thread.reset();  // waits for it
}

// ---- TJWVio ----

TJWVio::TJWVio() = default;

TJWVio::~TJWVio() {
  try {
    // Virtual calls no longer reach subclass overrides at this point, so this runs the base Close
    // with the base's empty Shutdown and CloseConnection.
    Close();
  } catch (...) {
  }
  ReleaseReceiveThread();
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
  // Bytes read ahead on an earlier connection must not be served as data of the new one, so the
  // positions go back to zero along with the buffer.
  ReadBuffer.assign(ReadBufferSize, 0);
  ReadBufferCount = 0;
  ReadBufferPos = 0;
  return false;
}

void TJWVio::Close() {
  bool first = false;
  {
    TLock guard(Lock);
    // Testing and setting the flag in one locked step picks a single caller to do the closing,
    // even when several threads or the receive thread call Close together.
    first = !Closed;
    Closed = true;
  }
  if (!first) {
    ReleaseReceiveThread();
    return;
  }
  try {
    Shutdown();  // wakes a receive thread waiting for data
    TAsyncReceiveThread* thread = CurrentThread();
    if (thread) {
      // With a receive thread, the connection is closed by that thread once its loop ends. From
      // another thread, ReleaseReceiveThread waits for this to finish; on the receive thread
      // itself it returns at once.
      thread->Stop();
      ReleaseReceiveThread();
    } else {
      CloseConnection();
    }
  } catch (...) {
    FireDisconnect();  // runs whatever happened; then the error goes on
    throw;
  }
  FireDisconnect();
  ReleaseReceiveThread();
}

void TJWVio::FireDisconnect() {
  // Swapping in null means a handler is taken just once per assignment. It is called without Lock
  // held, so it may call methods of this transport that take that lock.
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
  // Both positions return to zero once the last byte is taken, so an empty buffer always has count
  // 0 and position 0.
  if (ReadBufferPos >= ReadBufferCount) ReadBufferPos = ReadBufferCount = 0;
  return n;
}

int TJWVio::Read(std::uint8_t* buffer, int count) {
  if (count <= 0) return 0;
  int total = CopyFromReadBuffer(buffer, count);
  if (total == count) return total;
  // Small remainders are served by reading ahead. Read(100) on an empty buffer asks for 32768
  // bytes; if 500 arrive, 100 are copied and 400 stay. A following Read(1000) takes those 400 and,
  // as the missing 600 are below 2048, refills the buffer.
  if (count - total < SmallReadLimit) {
    if (ReadBuffer.size() < static_cast<std::size_t>(ReadBufferSize)) ReadBuffer.assign(ReadBufferSize, 0);
    const int got = ReadNoWait(ReadBuffer.data(), ReadBufferSize);
    if (got <= 0 && GetLastErrorCode() != 0) return total;
    ReadBufferPos = 0;
    ReadBufferCount = std::max(got, 0);
    total += CopyFromReadBuffer(buffer + total, count - total);
  }
  // Reached with bytes still missing, which means the read-ahead buffer is used up, so reading
  // straight into the caller's memory keeps the stream in order. The result may be short if a read
  // yields nothing.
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
    // An error code ends the loop at once; empty writes without one are retried. Three in a row
    // give up after two 10 ms pauses. Progress restores the allowance: if 600 of 1000 bytes go
    // out, the other 400 start with three attempts again.
    if (GetLastErrorCode() != 0 || --attempts == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return total;
}

bool TJWVio::WaitForData(int) { AssertionFailed("WaitForData is not implemented by this transport"); }

void QsVio::CheckRange(std::size_t size, int offset, int count) {
  // Signs are tested before the conversion to size_t, and the sum is formed in size_t because it
  // could overflow int. With 10 bytes, offset 8 and count 3 give 11 and raise, while offset 10 and
  // count 0 pass.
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
  // Overload resolution on the return type of strerror_r picks the right form at compile time and
  // leaves the other unused. The int form reports failure with a nonzero result; the empty string
  // then makes SysErrorMessage fall back to "System error" and the number.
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

// ---- TJWIOHandler ----

namespace {

[[noreturn]] void NotOverridden() { AssertionFailed("Not overriden in an inherited class"); }

}  // namespace

void TJWIOHandler::SetIsSecure(TObject*, bool) {}
bool TJWIOHandler::GetIsSecure(TObject*) { return false; }
void TJWIOHandler::SetSocketOption(TObject*, int, int, int) { NotOverridden(); }
void TJWIOHandler::Disconnect(TObject*) { NotOverridden(); }
int TJWIOHandler::Read(TObject*, std::uint8_t*, int) { NotOverridden(); }
int TJWIOHandler::ReadNoWait(TObject*, std::uint8_t*, int) { NotOverridden(); }
int TJWIOHandler::Write(TObject*, const std::uint8_t*, int) { NotOverridden(); }
bool TJWIOHandler::WaitForData(TObject*, int) { NotOverridden(); }
int TJWIOHandler::GetTimeout(TObject*) { NotOverridden(); }
void TJWIOHandler::SetTimeout(TObject*, int) { NotOverridden(); }

void TJWIOHandlerUtils::RegisterClient(TJWIOHandler* handler, TObject* client) {
  if (!handler) return;
  std::lock_guard<std::mutex> g(handler->ClientsLock);
  // Duplicates are kept. Since UnRegisterClient erases one match per call, a client registered
  // twice must be unregistered twice.
  handler->Clients.push_back(client);
}

void TJWIOHandlerUtils::UnRegisterClient(TJWIOHandler* handler, TObject* client) {
  if (!handler) return;
  std::lock_guard<std::mutex> g(handler->ClientsLock);
  auto& list = handler->Clients;
  const auto it = std::find(list.begin(), list.end(), client);
  if (it != list.end()) list.erase(it);
}

std::vector<TObject*> TJWIOHandlerUtils::Clients(TJWIOHandler* handler) {
  std::lock_guard<std::mutex> g(handler->ClientsLock);
  // Returns a copy, so the caller can walk it without the lock. The pointers are not owned and may
  // go stale once a client unregisters. The handler must not be null here, unlike in the two
  // methods above.
  return handler->Clients;
}

// ---- TJWVioHandler ----

TJWVioHandler::TJWVioHandler(std::string host, int port, TJWIOHandler* handler, const THttpOptions* httpOptions,
                             const TProxyOptions* proxyOptions, const TSSLOptions* sslOptions,
                             const TSSHOptions* sshOptions, TIPVersion ipVersion)
    : Handler(handler), Host(std::move(host)), Port(port), IPVersion(ipVersion) {
  if (!Handler) AssertionFailed("TJWVioHandler: the I/O handler must be given");
  // HttpOptions has no proxy reference of its own here, so its Assign leaves proxy settings out.
  // The handler receives them through the separate ProxyOptions argument of Connect.
  if (httpOptions) HttpOptions.Assign(*httpOptions);
  if (proxyOptions) ProxyOptions.Assign(*proxyOptions);
  if (sslOptions) SSLOptions.Assign(*sslOptions);
  if (sshOptions) SSHOptions.Assign(*sshOptions);
}

TJWVioHandler::~TJWVioHandler() {
  try {
    Close();
  } catch (...) {
  }
}

TObject* TJWVioHandler::OpenHandle() {
  TLock guard(Lock);
  // The raw pointer is used after Lock is released. That works against a concurrent Close, which
  // leaves the object alive, but Connect frees the earlier handle, so it must not run alongside
  // other calls.
  return HandleOpen ? Handle.get() : nullptr;
}

bool TJWVioHandler::GetConnected() { return OpenHandle() != nullptr; }

void TJWVioHandler::Connect() {
  TJWVio::TryConnect();
  {
    TLock guard(Lock);
    HandleOpen = false;
    Handle.reset();
  }
  // Called without Lock, so other threads can still query the state while the connection is being
  // made. If it throws or returns null, the transport simply stays unconnected, because HandleOpen
  // was cleared beforehand.
  std::unique_ptr<TObject> handle =
      Handler->Connect(Host, Port, &HttpOptions, &ProxyOptions, &SSLOptions, &SSHOptions, IPVersion);
  TObject* open = handle.get();
  {
    TLock guard(Lock);
    Handle = std::move(handle);
    HandleOpen = Handle != nullptr;
  }
  if (open && Timeout > 0) Handler->SetTimeout(open, Timeout);
}

void TJWVioHandler::Close() {
  TObject* handle = nullptr;
  {
    TLock guard(Lock);
    if (!HandleOpen) return;
    // Clearing the flag under Lock gives Disconnect to one caller. Handle itself is not reset, so
    // a read that has already fetched the pointer still refers to a live object.
    HandleOpen = false;
    handle = Handle.get();
  }
  Handler->Disconnect(handle);
}

int TJWVioHandler::GetTimeout() {
  TObject* handle = OpenHandle();
  return handle ? Handler->GetTimeout(handle) : Timeout;
}

void TJWVioHandler::SetTimeout(int seconds) {
  TObject* handle = OpenHandle();
  // While a handle is open the value goes to the handler and the stored Timeout is unchanged. With
  // 30 set before Connect and 60 set afterwards, the next Connect passes 30 again.
  if (handle) Handler->SetTimeout(handle, seconds);
  else Timeout = seconds;
}

int TJWVioHandler::ReadNoWait(std::uint8_t* buffer, int count) {
  TObject* handle = OpenHandle();
  return handle ? Handler->Read(handle, buffer, count) : 0;
}

int TJWVioHandler::WriteNoWait(const std::uint8_t* buffer, int count) {
  TObject* handle = OpenHandle();
  return handle ? Handler->Write(handle, buffer, count) : 0;
}

// Replaces the base's retry loop with a single handler call, so the answer may be less than count.
int TJWVioHandler::Write(const std::uint8_t* buffer, int count) { return WriteNoWait(buffer, count); }

bool TJWVioHandler::WaitForData(int timeoutMs) {
  TObject* handle = OpenHandle();
  return handle ? Handler->WaitForData(handle, timeoutMs) : false;
}

void TJWVioHandler::BeginAsyncReceive(IQsAsyncResult*&, std::uint8_t*, int, TQsAsyncCallback, void*) {
  throw Exception("Input/Output error");
}

int TJWVioHandler::EndAsyncReceive(IQsAsyncResult*) { throw Exception("Input/Output error"); }

void TJWVioHandler::SetSocketOption(int level, int name, int value) {
  if (TObject* handle = OpenHandle()) Handler->SetSocketOption(handle, level, name, value);
}

void TJWVioHandler::SetIsSecure(bool value) {
  if (TObject* handle = OpenHandle()) Handler->SetIsSecure(handle, value);
}

bool TJWVioHandler::GetIsSecure() {
  TObject* handle = OpenHandle();
  return handle ? Handler->GetIsSecure(handle) : false;
}

// ---- TJWWebHandler ----

TJWWebHandler::TJWWebHandler() : ReadBuffer(ReadBufferStep) {}

bool TJWWebHandler::DataAvailable(int) { return ReadPos < ReadCount; }

void TJWWebHandler::BeginWriteBuffering() {
  if (WriteBuffer.empty()) WriteBuffer.resize(WriteBufferSize);
  Buffering = true;
}

void TJWWebHandler::FlushWriteBuffer() {
  Buffering = false;
  if (WriteCount == 0) return;
  const int count = WriteCount;
  // Cleared before Write, so if Write raises, the gathered bytes are not sent a second time by a
  // later flush.
  WriteCount = 0;
  Write(WriteBuffer.data(), count);
}

int TJWWebHandler::WriteBuffered(const std::uint8_t* buffer, int count) {
  if (count <= 0) return count;
  // A block of 16384 bytes or more skips the copy, but just when nothing is gathered; otherwise it
  // would overtake the waiting bytes.
  if (!Buffering || (WriteCount == 0 && count >= WriteBufferSize)) {
    Write(buffer, count);
    return count;
  }
  const int n = std::min(count, WriteBufferSize - WriteCount);
  std::memcpy(WriteBuffer.data() + WriteCount, buffer, static_cast<std::size_t>(n));
  WriteCount += n;
  if (WriteCount < WriteBufferSize) return count;
  WriteCount = 0;
  Write(WriteBuffer.data(), WriteBufferSize);
  const int rest = count - n;
  // With 16000 bytes waiting and 1000 more, 384 complete the block and the other 616 start the
  // next one. With 15000 more, the rest of 14616 is at least 14336 and is written directly. What
  // gets copied is therefore always smaller than the buffer.
  if (rest >= WriteBufferSize - 2048) {
    Write(buffer + n, rest);
  } else if (rest > 0) {
    std::memcpy(WriteBuffer.data(), buffer + n, static_cast<std::size_t>(rest));
    WriteCount = rest;
  }
  return count;
}

void TJWWebHandler::WriteLine(const std::string& text) {
  std::string line = text;
  line += "\r\n";
  WriteBuffered(reinterpret_cast<const std::uint8_t*>(line.data()), static_cast<int>(line.size()));
}

void TJWWebHandler::ResetReadBuffer() {
  ReadBuffer.assign(ReadBufferStep, 0);
  ReadPos = ReadCount = 0;
}

void TJWWebHandler::Compact() {
  if (ReadPos >= ReadCount) {
    ReadPos = ReadCount = 0;
  } else if (ReadPos >= ReadBufferStep) {
    std::memmove(ReadBuffer.data(), ReadBuffer.data() + ReadPos, static_cast<std::size_t>(ReadCount - ReadPos));
    ReadCount -= ReadPos;
    ReadPos = 0;
  }
}

int TJWWebHandler::FillReadBuffer(int need, int timeoutMs) {
  if (BufferedCount() < need && (timeoutMs < 0 || DataAvailable(timeoutMs))) {
    // Grows by one step at most. With 32000 of 32768 bytes used and 1000 needed, the buffer
    // becomes 65536 and the read may take 33536 bytes. A single read can still bring fewer than
    // needed, so callers must check the returned count.
    if (static_cast<std::size_t>(ReadCount) + static_cast<std::size_t>(need) > ReadBuffer.size())
      ReadBuffer.resize(ReadBuffer.size() + ReadBufferStep);
    const int n = Read(ReadBuffer.data() + ReadCount, static_cast<int>(ReadBuffer.size()) - ReadCount);
    if (n > 0) ReadCount += n;
  }
  return BufferedCount();
}

int TJWWebHandler::ReadBuffered(std::uint8_t* buffer, int count) {
  const int n = std::max(0, std::min(count, BufferedCount()));
  if (n > 0 && buffer) std::memcpy(buffer, ReadBuffer.data() + ReadPos, static_cast<std::size_t>(n));
  ReadPos += n;
  Compact();
  return n;
}

int TJWWebHandler::ReadBufferedToStream(TStream* stream, int count) {
  if (!stream) AssertionFailed("ReadBufferedToStream: the stream must be given");
  const int n = std::max(0, std::min(count, BufferedCount()));
  if (n > 0) stream->WriteBuffer(ReadBuffer.data() + ReadPos, n);
  ReadPos += n;
  Compact();
  return n;
}

int TJWWebHandler::ReadData(std::uint8_t* buffer, int count) {
  int total = ReadBuffered(buffer, count);
  if (total >= count) return total;
  // ReadBuffered falls short only when it has emptied the buffer, so leftover bytes here would
  // mean broken positions. The reads below depend on this, as they overwrite the buffer from its
  // start.
  if (BufferedCount() > 0) throw Exception("ReadNoWait internal error");
  const int rest = count - total;
  // Large remainders go straight to the caller. With 100 bytes buffered, a request for 5000 reads
  // up to 4900 directly, while one for 500 fills the internal buffer and copies up to 400 from it.
  // Skipping with a null buffer also takes the second way.
  if (buffer && rest > 2047) {
    const int n = Read(buffer + total, rest);
    return n > 0 ? total + n : total;
  }
  const int n = Read(ReadBuffer.data(), static_cast<int>(ReadBuffer.size()));
  if (n < 1) return total;
  ReadPos = 0;
  ReadCount = n;
  return total + ReadBuffered(buffer ? buffer + total : nullptr, rest);
}

int TJWWebHandler::ReadDataToStream(TStream* stream, int count) {
  int total = ReadBufferedToStream(stream, count);
  if (total >= count) return total;
  if (BufferedCount() > 0) throw Exception("ReadNoWait internal error");
  const int n = Read(ReadBuffer.data(), static_cast<int>(ReadBuffer.size()));
  if (n < 1) return total;
  ReadPos = 0;
  ReadCount = n;
  return total + ReadBufferedToStream(stream, count - total);
}

void TJWWebHandler::ReadLine(std::string& text, TQsCancellationToken* token) {
  if (!TryReadLine(text, token)) RaiseLastError();
}

bool TJWWebHandler::TryReadLine(std::string& text, TQsCancellationToken* token) {
  text.clear();
  if (!GetConnected()) return true;
  // Keeps its place across reads, so bytes already searched are not searched again. The scan stops
  // one short of ReadCount, so a CR that ends one read is tested again once its LF may have
  // arrived. Compact runs only after a line is found, which keeps these indexes valid.
  int scan = ReadPos;
  for (;;) {
    for (; scan + 1 < ReadCount; ++scan) {
      if (ReadBuffer[scan] == '\r' && ReadBuffer[scan + 1] == '\n') {
        text.assign(reinterpret_cast<const char*>(ReadBuffer.data() + ReadPos), static_cast<std::size_t>(scan - ReadPos));
        ReadPos = scan + 2;
        Compact();
        return true;
      }
    }
    // ReadCount also includes consumed bytes still lying before ReadPos, so the limit applies to
    // the filled buffer and not strictly to the length of the line.
    if (ReadCount > MaxLineBuffer) throw Exception("Read string is too large to process");
    if (static_cast<std::size_t>(ReadCount) >= ReadBuffer.size()) ReadBuffer.resize(ReadBuffer.size() + ReadBufferStep);
    const int n = Read(ReadBuffer.data() + ReadCount, static_cast<int>(ReadBuffer.size()) - ReadCount);
    if (n < 1) {
      text.assign(reinterpret_cast<const char*>(ReadBuffer.data() + ReadPos), static_cast<std::size_t>(ReadCount - ReadPos));
      return false;
    }
    // Counted before the token is checked, so a cancellation leaves the received bytes buffered
    // for a later call.
    ReadCount += n;
    if (token) token->ThrowIfCancellationRequested();
  }
}

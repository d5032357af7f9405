// TCP connection object and listening server thread.
#include "net/QsTCPServer.h"

#include <sys/socket.h>

#include <exception>

#include "base/QsUtils.h"

// ---- TQsTCPConnection ----

// What the transport's disconnect handler reaches: the connection while it
// lives, and the handler it replaced.
struct TQsTCPConnection::TCloseLink {
  // Held through a whole close, handlers included, so a destructor on another thread waits until
  // the running handlers have returned.
  TCriticalSection Lock;
  TQsTCPConnection* Owner = nullptr;
  TQsNotifyEvent Previous;
};

TQsTCPConnection::TQsTCPConnection() : OwnedVio(std::make_unique<TJWVioTcp>()), Vio(OwnedVio.get()) { Attach(); }

TQsTCPConnection::TQsTCPConnection(TJWVioTcp* vio, bool ownsVio) : Vio(vio) {
  if (!vio) QsUtils::RaiseError(seInvalidInputArgs);
  if (ownsVio) OwnedVio.reset(vio);
  Attach();
}

TQsTCPConnection::TQsTCPConnection(std::unique_ptr<TJWVioTcp> vio) : TQsTCPConnection(vio.get(), true) {
  // The delegated constructor has already put the pointer into OwnedVio, so letting go here
  // prevents a second delete. A null pointer raises before this point.
  vio.release();
}

void TQsTCPConnection::Attach() {
  Link = std::make_shared<TCloseLink>();
  Link->Owner = this;
  // The handler captures the shared link instead of this, so a transport that outlives the
  // connection still finds valid memory and a null Owner.
  std::shared_ptr<TCloseLink> link = Link;
  // Keeps a close on another thread from reading Previous before the exchange has stored it.
  TLock guard(link->Lock);
  link->Previous = Vio->ExchangeOnDisconnect([link](void* sender) {
    TLock held(link->Lock);
    const TQsNotifyEvent previous = link->Previous;
    try {
      if (link->Owner) link->Owner->FireClose();
    } catch (...) {
      // The replaced handler runs even when FireClose raised; the error then goes on to whoever
      // closed the transport.
      if (previous) previous(sender);
      throw;
    }
    if (previous) previous(sender);
  });
}

void TQsTCPConnection::FireClose() {
  std::exception_ptr error;
  if (OnBeforeClose) {
    try {
      OnBeforeClose(this);
    } catch (...) {
      error = std::current_exception();
    }
  }
  // If OnClose raises as well, its error leaves here and the stored one from OnBeforeClose is
  // dropped.
  if (OnClose) OnClose(this);
  if (error) std::rethrow_exception(error);
}

TQsTCPConnection::~TQsTCPConnection() {
  // An owned transport closes while the handlers can still be reached.
  if (OwnedVio) {
    try {
      OwnedVio->Close();
    } catch (...) {
    }
  }
  {
    TLock guard(Link->Lock);
    Link->Owner = nullptr;
  }
  // Owner is already null, so a close fired while the transport is freed cannot call into this
  // half-destroyed object.
  OwnedVio.reset();
}

bool TQsTCPConnection::IsClosed() { return !GetConnected(); }

// Runs before the base destructor closes an owned transport, so close handlers fired from there
// find Wrapper null.
TQsTCPConnectionWithWrapper::~TQsTCPConnectionWithWrapper() { Wrapper.reset(); }

bool TQsTCPConnectionWithWrapper::IsClosed() { return Wrapper ? !GetConnected() : false; }

// ---- TQsTCPServerThread ----

TQsTCPServerThread::TQsTCPServerThread(const TQsTCPServerThreadEvents& events, const std::string& bindAddress,
                                       int port, TIPVersion ipVersion, int receiveTimeout, bool keepAlive,
                                       int backlog, int connectionLimit)
    : Events(events), ConnectionLimit(connectionLimit) {
  Listener = CreateListener(bindAddress, port, ipVersion, receiveTimeout, keepAlive, backlog);
  // Stored now because the loop closes the listener when it ends, while GetListenPort must still
  // answer.
  ListenPort = Listener->GetLocalPort();
  StartThread();
}

TQsTCPServerThread::~TQsTCPServerThread() {
  // Execute uses Listener until its end, so the thread must have finished before the listener is
  // freed.
  TerminateAndWait();
  Listener.reset();
}

std::unique_ptr<TJWVioTcp> TQsTCPServerThread::CreateListener(const std::string& bindAddress, int port,
                                                              TIPVersion ipVersion, int receiveTimeout,
                                                              bool keepAlive, int backlog) {
  auto listener = std::make_unique<TJWVioTcp>();
  listener->SetBindAddress(bindAddress);
  listener->SetPort(port);
  listener->SetIPVersion(ipVersion);
  listener->SetReceiveTimeout(receiveTimeout);
  // Runs on the constructing thread while Listener is still null and ListenPort is 0.
  if (Events.OnBeforeBind) Events.OnBeforeBind(this);
  listener->Bind();
  listener->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, keepAlive ? 1 : 0);
  listener->Listen(backlog);
  return listener;
}

void TQsTCPServerThread::Terminate() {
  // The stop request comes before the event: a loop woken from its wait for Start sees it and
  // skips OnStart.
  TVioThread::Terminate();
  StartEvent.SetEvent();
  // Shutting the listening socket down wakes a wait for a client; the loop
  // then sees the request and closes the listener itself.
  if (Listener) Listener->Shutdown();
}

bool TQsTCPServerThread::LimitReached() {
  // With a limit of 2, the second accept makes the count 2 and the loop ends without asking the
  // handler.
  if (ConnectionLimit > 0 && AcceptedCount >= ConnectionLimit) return true;
  bool needStop = false;
  if (Events.OnCheckIfStopListen) Events.OnCheckIfStopListen(this, needStop);
  return needStop;
}

void TQsTCPServerThread::ReportError(const std::exception& e) {
  if (Terminated() || !Events.OnError) return;  // a stop makes accept fail
  if (const auto* ex = dynamic_cast<const Exception*>(&e)) {
    Events.OnError(this, ex);
  } else {
    // OnError takes an Exception, so other errors are wrapped in a local one that lives only for
    // the call.
    const Exception wrapped(e.what());
    Events.OnError(this, &wrapped);
  }
}

void TQsTCPServerThread::AcceptOne() {
  try {
    int handle = -1;
    std::unique_ptr<TSockAddr> address;
    Listener->Accept(handle, address);
    // Counted before the transport is made, so a client whose set-up or handler fails still uses
    // up the limit.
    ++AcceptedCount;
    std::unique_ptr<TJWVioTcp> vio = Listener->CreateAccepted(handle, std::move(address));
    // Without a handler the client is disconnected at once.
    if (Events.OnAfterAccept) Events.OnAfterAccept(this, vio.release());
  } catch (const std::exception& e) {
    ReportError(e);
  }
}

void TQsTCPServerThread::Execute() {
  StartEvent.WaitFor();
  try {
    if (!Terminated()) {
      if (Events.OnStart) Events.OnStart(this);
      while (!Terminated() && !LimitReached()) {
        bool ready = false;
        try {
          ready = Listener->WaitForData(-1);
        } catch (...) {
          // Leaves FatalException empty, as a requested stop is no error.
          if (Terminated()) break;  // the listener went with the stop
          throw;
        }
        if (!ready || Terminated()) continue;
        AcceptOne();
      }
    }
  } catch (const Exception& e) {
    FatalException = QsUtils::CloneException(&e);
  } catch (const std::exception& e) {
    FatalException = std::make_unique<Exception>(e.what());
  }
  try {
    Listener->Close();
  } catch (...) {
  }
  try {
    if (Events.OnStop) Events.OnStop(this);
  } catch (...) {
  }
  // Set last, so a reader that sees true finds FatalException already stored.
  if (Finished) *Finished = true;
}

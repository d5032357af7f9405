// The code tables, session objects, helpers and finite-field groups of the
// TLS vocabulary (see QsSSLTypes.h).
#include "tls/QsSSLTypes.h"

#include <mutex>

#include "base/QsUtils.h"
#include "crypto/QsBigInteger.h"
#include "crypto/QsCryptoBytes.h"

// ---------------------------------------------------------------------------
// Signature schemes

const TQsSignatureSchemeInfo SignatureSchemeTable[SSLSignatureSchemeCount] = {
    {0x0401, haSHA2_256, aaRSA, TQsPaddingMode::pmPKCS1, TQsPaddingMode::pmNone},
    {0x0501, haSHA2_384, aaRSA, TQsPaddingMode::pmPKCS1, TQsPaddingMode::pmNone},
    {0x0601, haSHA2_512, aaRSA, TQsPaddingMode::pmPKCS1, TQsPaddingMode::pmNone},
    {0x0403, haSHA2_256, aaEC, TQsPaddingMode::pmNone, TQsPaddingMode::pmNone},
    {0x0503, haSHA2_384, aaEC, TQsPaddingMode::pmNone, TQsPaddingMode::pmNone},
    {0x0603, haSHA2_512, aaEC, TQsPaddingMode::pmNone, TQsPaddingMode::pmNone},
    {0x0804, haSHA2_256, aaRSA, TQsPaddingMode::pmPSS, TQsPaddingMode::pmPKCS1},
    {0x0805, haSHA2_384, aaRSA, TQsPaddingMode::pmPSS, TQsPaddingMode::pmPKCS1},
    {0x0806, haSHA2_512, aaRSA, TQsPaddingMode::pmPSS, TQsPaddingMode::pmPKCS1},
    {0x0809, haSHA2_256, aaRSA, TQsPaddingMode::pmPSS, TQsPaddingMode::pmPSS},
    {0x080A, haSHA2_384, aaRSA, TQsPaddingMode::pmPSS, TQsPaddingMode::pmPSS},
    {0x080B, haSHA2_512, aaRSA, TQsPaddingMode::pmPSS, TQsPaddingMode::pmPSS},
    {0x0807, haNone, aaEC, TQsPaddingMode::pmNone, TQsPaddingMode::pmNone},
    {0x0201, haSHA1, aaRSA, TQsPaddingMode::pmPKCS1, TQsPaddingMode::pmNone},
    {0x0203, haSHA1, aaEC, TQsPaddingMode::pmNone, TQsPaddingMode::pmNone},
};

namespace {

using QsCryptoBytes::Wipe;

}  // namespace

// ---------------------------------------------------------------------------
// TCipherSuite

TCipherSuite::~TCipherSuite() {
  // A destructor body runs before the members are destroyed, so both arrays still exist when they
  // are wiped.
  Wipe(LocalIV);
  Wipe(RemoteIV);
}

// ---------------------------------------------------------------------------
// Tickets and session information

std::unique_ptr<TQsPersistent> TQsNewSessionTicket::Clone() const {
  // Copying through Assign keeps the list of copied fields in one place; a new field has to be
  // added there to appear in clones.
  auto copy = std::make_unique<TQsNewSessionTicket>();
  copy->Assign(this);
  return copy;
}

void TQsNewSessionTicket::Assign(const TQsPersistent* source) {
  // The cast gives null both for a null source and for an object of another type, so one test
  // covers both. The code after it relies on RaiseAssignError not returning.
  auto* ticket = dynamic_cast<const TQsNewSessionTicket*>(source);
  if (ticket == nullptr) RaiseAssignError(source, this);
  if (ticket == this) return;
  CreationTime = ticket->CreationTime;
  Lifetime = ticket->Lifetime;
  AgeAdd = ticket->AgeAdd;
  Nonce = ticket->Nonce;
  Ticket = ticket->Ticket;
  Binder = ticket->Binder;
}

// The master secret is wiped before its memory goes back to the heap, where it could otherwise
// linger.
TQsSSLSessionInfo::~TQsSSLSessionInfo() { Wipe(MasterSecret); }

std::unique_ptr<TQsPersistent> TQsSSLSessionInfo::Clone() const {
  auto copy = std::make_unique<TQsSSLSessionInfo>();
  copy->Assign(this);
  return copy;
}

// Replaces the whole session state with that of source. Resumable is set directly rather than
// through SetResumable, so the secret and tickets are copied as they stand in source, whatever the
// flag says.
void TQsSSLSessionInfo::Assign(const TQsPersistent* source) {
  auto* info = dynamic_cast<const TQsSSLSessionInfo*>(source);
  if (info == nullptr) RaiseAssignError(source, this);
  // Assigning an object to itself stops here, before Tickets would be assigned from itself.
  if (info == this) return;
  Resumable = info->Resumable;
  CipherAlgorithm = info->CipherAlgorithm;
  Compression = info->Compression;
  Protocol = info->Protocol;
  PeerCertificate = info->PeerCertificate;
  DisableInsertEmptyFragment = info->DisableInsertEmptyFragment;
  SessionID = info->SessionID;
  // Goes through the setter so that the secret held until now is wiped instead of merely
  // overwritten.
  SetMasterSecret(info->MasterSecret);
  ExtendedMasterSecret = info->ExtendedMasterSecret;
  TicketNonce = info->TicketNonce;
  Tickets.Assign(&info->Tickets);
  TicketCounter = info->TicketCounter;
}

// Passing false is one-way: the secret and tickets are gone, and a later true sets the flag
// without bringing them back. SessionID and the negotiated parameters stay.
void TQsSSLSessionInfo::SetResumable(bool value) {
  Resumable = value;
  if (value) return;
  Wipe(MasterSecret);
  ExtendedMasterSecret = false;
  Tickets.Clear();
}

void TQsSSLSessionInfo::SetMasterSecret(const TBytes& value) {
  // Without this test, wiping MasterSecret would also destroy value, since both would be the same
  // array.
  if (&value == &MasterSecret) return;
  Wipe(MasterSecret);
  MasterSecret = value;  // a buffer of its own
}

// ---------------------------------------------------------------------------
// TQsAsyncResult

TQsAsyncResult::TQsAsyncResult(TObject* asyncState, TCallback callback, TCriticalSection* lock)
    : State(asyncState), Callback(std::move(callback)), Lock(lock) {}

// The event belongs to this object, so a pointer obtained from AsyncWaitHandle ends with it.
TQsAsyncResult::~TQsAsyncResult() = default;

// The event is created on the first request, so an operation nobody waits for needs none.
// Signalled is its initial state: a handle requested after Signal has run starts out set, and its
// waiter does not block forever. Guard keeps two callers from creating two events.
TEvent* TQsAsyncResult::AsyncWaitHandle() {
  std::lock_guard<std::mutex> guard(Guard);
  if (!WaitEvent) WaitEvent = std::make_unique<TEvent>(true, Signalled);
  return WaitEvent.get();
}

// Completed turns true before the callback runs, while the event is set after it. A poller can
// therefore see true while a waiter on the handle is still blocked.
bool TQsAsyncResult::IsCompleted() {
  std::lock_guard<std::mutex> guard(Guard);
  return Completed;
}

// Ends the operation in a fixed order: store the outcome, run the callback, wake the waiters, then
// pass on a failure of the callback. The first call decides; a later one returns at once and its
// error is dropped. The operation's own error is not raised here but kept for RaiseStoredError.
void TQsAsyncResult::Complete(std::unique_ptr<Exception> error) {
  {
    std::lock_guard<std::mutex> guard(Guard);
    if (Completed) return;
    // Error and Completed change under the same lock, so a thread that sees Completed as true also
    // finds the error in place.
    Error = std::move(error);
    Completed = true;
  }
  std::unique_ptr<Exception> callbackError;
  if (Callback) {
    // The callback runs outside Guard (it may ask for the wait handle).
    std::unique_lock<TCriticalSection> held;
    // When a Lock was given, the callback runs while holding it. The lock is released at the end
    // of this block, before Signal, so woken waiters can take it.
    if (Lock != nullptr) held = std::unique_lock<TCriticalSection>(*Lock);
    try {
      Callback(this);
    } catch (const Exception& e) {
      // The caught object ends with this handler, so a clone carries the error past Signal to the
      // end of the method.
      callbackError = e.Clone();
    } catch (...) {
      // An exception of a foreign type cannot be cloned, so it is rethrown from here. Unlocking
      // and signalling by hand gives the same order as the normal path: Lock is free before the
      // waiters wake.
      if (held.owns_lock()) held.unlock();
      Signal();
      throw;
    }
  }
  // Waiters wake even when the callback failed: the operation has ended.
  Signal();
  // Raised last, so the caller of Complete learns of the callback's failure without holding up the
  // waiters.
  if (callbackError) callbackError->Raise();
}

// The flag is set even when no event exists yet; AsyncWaitHandle reads it when it creates one
// later. Both run under Guard, so a signal cannot slip between creating the event and setting it.
void TQsAsyncResult::Signal() {
  std::lock_guard<std::mutex> guard(Guard);
  Signalled = true;
  if (WaitEvent) WaitEvent->SetEvent();
}

// Hands the error over once: the move empties Error, so a second call does nothing, as does a call
// after success. The raise happens after Guard is released.
void TQsAsyncResult::RaiseStoredError() {
  std::unique_ptr<Exception> error;
  {
    std::lock_guard<std::mutex> guard(Guard);
    error = std::move(Error);
  }
  if (error) error->Raise();
}

// ---------------------------------------------------------------------------
// Helpers

bool TQsSSLVersionHelper::TryNegotiate(TQsSSLProtocols protocols, TQsSSLProtocol requested,
                                       TQsSSLProtocol& protocol) {
  // Candidates: the requested version, then every lower one.
  for (int v = requested; v >= spSsl3; --v) {
    // Relies on the enum values rising with the protocol version. With spTls1 and spTls12 enabled,
    // a request for spTls13 gives spTls12, and a request for spTls11 gives spTls1. If nothing at
    // or below the request is enabled, protocol is left untouched.
    if (protocols.Contains(static_cast<TQsSSLProtocol>(v))) {
      protocol = static_cast<TQsSSLProtocol>(v);
      return true;
    }
  }
  return false;
}

TQsSSLProtocol TQsSSLVersionHelper::Negotiate(TQsSSLProtocols protocols, TQsSSLProtocol requested) {
  // Has no initial value: it is set only on success, so the failure path depends on RaiseError not
  // returning.
  TQsSSLProtocol result;
  if (!TryNegotiate(protocols, requested, result)) QsUtils::RaiseError(seNotAgreeOnProtocol);
  return result;
}

// Turns the two version bytes into one number: 3,1 becomes 31 and 3,3 becomes 33. Anything above
// 32 gives spTls12, including 3,4, so spTls13 never results from this method; TLS 1.3 is
// negotiated through an extension instead. Values below 31, such as 3,0 or 2,0, fall to spSsl3.
TQsSSLProtocol TQsSSLVersionHelper::VersionToProtocol(Byte major, Byte minor) {
  const int v = major * 10 + minor;
  if (v > 32) return spTls12;
  if (v == 32) return spTls11;
  if (v == 31) return spTls1;
  return spSsl3;
}

// An empty set also gives spSsl3, so callers that must tell the two apart have to test the set
// themselves.
TQsSSLProtocol TQsSSLVersionHelper::LowestProtocol(TQsSSLProtocols protocols) {
  for (int v = spSsl3; v <= spTls13; ++v)
    if (protocols.Contains(static_cast<TQsSSLProtocol>(v))) return static_cast<TQsSSLProtocol>(v);
  return spSsl3;
}

// Searches downwards from spTls13, with the same spSsl3 result for an empty set as LowestProtocol.
TQsSSLProtocol TQsSSLVersionHelper::HighestProtocol(TQsSSLProtocols protocols) {
  for (int v = spTls13; v >= spSsl3; --v)
    if (protocols.Contains(static_cast<TQsSSLProtocol>(v))) return static_cast<TQsSSLProtocol>(v);
  return spSsl3;
}

// Method 1 is DEFLATE in TLS. Any other non-zero code raises, and as no return follows, RaiseError
// must not come back.
TQsCompression TQsCompressionHelper::MethodToCompression(Byte method) {
  if (method == 0) return csNone;
  if (method == 1) return csRequired;
  QsUtils::RaiseError(seInvalidCompressionAlgorithm);
}

// The argument has no influence on the result. Earlier contents of methods are replaced, not
// extended, leaving a single byte 0.
void TQsCompressionHelper::CompressionToMethods(TQsCompression /*compression*/, TBytes& methods) {
  // Record compression leaks secrets through lengths (CRIME) and has no
  // compressor behind it here, so only the null method is ever offered.
  methods.assign(1, 0);
}

// Works by subtraction, so the first five enum values must follow the wire codes 20 to 24 in
// order: code 22 gives the enum value 2. Codes outside that range, such as 19 or 25, give
// ctUnknown.
TQsContentType TQsLayersHelper::ContentTypeFromCode(Byte code) {
  if (code >= 20 && code <= 24) return static_cast<TQsContentType>(code - 20);
  return ctUnknown;
}

TQsHandshakeType TQsLayersHelper::HandshakeTypeFromCode(Byte code) {
  // The 256-entry reverse of HandshakeTypeCodes, built at compile time.
  struct TReverse {
    TQsHandshakeType Types[256];
    constexpr TReverse() : Types() {
      // Fills all the slots first, so a code that no table entry claims is reported as htNothing
      // instead of whichever type has the value 0.
      for (auto& t : Types) t = htNothing;
      // The bound must follow the size of HandshakeTypeCodes: a type added at index 20 would be
      // sent correctly but read back as htNothing. Should two types share a code, the one with the
      // higher index would win.
      for (int i = 0; i < 20; ++i) Types[HandshakeTypeCodes[i]] = static_cast<TQsHandshakeType>(i);
    }
  };
  static constexpr TReverse Reverse;
  // A Byte cannot exceed 255, so no range test is needed.
  return Reverse.Types[code];
}

// ---------------------------------------------------------------------------
// RFC 7919 groups

namespace {

// Adjacent literals join into one number of 8 rows with 64 hex digits each: 512 digits, or 2048
// bits. The first and last 64 bits are all ones. Peers name a group without checking its digits
// against each other, so a single changed digit would make the two sides derive different secrets.
constexpr const char* FFDHE2048Hex =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B423861285C97FFFFFFFFFFFFFFFF"    ;
// 12 rows, 3072 bits. It agrees with the 2048-bit text up to the middle of row 8 and then differs,
// so the shorter prime is not simply a cut-off copy of the longer one.
constexpr const char* FFDHE3072Hex =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B4238611FCFDCDE355B3B6519035B"
    "BC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91C"
    "AEFE130985139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF"
    "5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B0DEADA1DBF9A42D5C4484E"
    "0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B66C62E37FFFFFFFFFFFFFFFF"    ;
// 16 rows, 4096 bits. It leaves the 3072-bit text within row 12, where that prime has its own
// ending.
constexpr const char* FFDHE4096Hex =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B4238611FCFDCDE355B3B6519035B"
    "BC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91C"
    "AEFE130985139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF"
    "5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B0DEADA1DBF9A42D5C4484E"
    "0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B669E1EF16E6F52C3164DF4FB"
    "7930E9E4E58857B6AC7D5F42D69F6D187763CF1D5503400487F55BA57E31CC7A"
    "7135C886EFB4318AED6A1E012D9E6832A907600A918130C46DC778F971AD0038"
    "092999A333CB8B7A1A1DB93D7140003C2A4ECEA9F98D0ACC0A8291CDCEC97DCF"
    "8EC9B55A7F88A46B4DB5A851F44182E1C68A007E5E655F6AFFFFFFFFFFFFFFFF"    ;
// 24 rows, 6144 bits. It runs with the 4096-bit text into row 16 and continues with digits of its
// own.
constexpr const char* FFDHE6144Hex =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B4238611FCFDCDE355B3B6519035B"
    "BC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91C"
    "AEFE130985139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF"
    "5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B0DEADA1DBF9A42D5C4484E"
    "0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B669E1EF16E6F52C3164DF4FB"
    "7930E9E4E58857B6AC7D5F42D69F6D187763CF1D5503400487F55BA57E31CC7A"
    "7135C886EFB4318AED6A1E012D9E6832A907600A918130C46DC778F971AD0038"
    "092999A333CB8B7A1A1DB93D7140003C2A4ECEA9F98D0ACC0A8291CDCEC97DCF"
    "8EC9B55A7F88A46B4DB5A851F44182E1C68A007E5E0DD9020BFD64B645036C7A"
    "4E677D2C38532A3A23BA4442CAF53EA63BB454329B7624C8917BDD64B1C0FD4C"
    "B38E8C334C701C3ACDAD0657FCCFEC719B1F5C3E4E46041F388147FB4CFDB477"
    "A52471F7A9A96910B855322EDB6340D8A00EF092350511E30ABEC1FFF9E3A26E"
    "7FB29F8C183023C3587E38DA0077D9B4763E4E4B94B2BBC194C6651E77CAF992"
    "EEAAC0232A281BF6B3A739C1226116820AE8DB5847A67CBEF9C9091B462D538C"
    "D72B03746AE77F5E62292C311562A846505DC82DB854338AE49F5235C95B9117"
    "8CCF2DD5CACEF403EC9D1810C6272B045B3B71F9DC6B80D63FDD4A8E9ADB1E69"
    "62A69526D43161C1A41D570D7938DAD4A40E329CD0E40E65FFFFFFFFFFFFFFFF"    ;
// 32 rows, 8192 bits, sharing its digits with the 6144-bit text into row 24. The common rows are
// repeated in each constant, so an edit to one does not reach the others.
constexpr const char* FFDHE8192Hex =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B4238611FCFDCDE355B3B6519035B"
    "BC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91C"
    "AEFE130985139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF"
    "5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B0DEADA1DBF9A42D5C4484E"
    "0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B669E1EF16E6F52C3164DF4FB"
    "7930E9E4E58857B6AC7D5F42D69F6D187763CF1D5503400487F55BA57E31CC7A"
    "7135C886EFB4318AED6A1E012D9E6832A907600A918130C46DC778F971AD0038"
    "092999A333CB8B7A1A1DB93D7140003C2A4ECEA9F98D0ACC0A8291CDCEC97DCF"
    "8EC9B55A7F88A46B4DB5A851F44182E1C68A007E5E0DD9020BFD64B645036C7A"
    "4E677D2C38532A3A23BA4442CAF53EA63BB454329B7624C8917BDD64B1C0FD4C"
    "B38E8C334C701C3ACDAD0657FCCFEC719B1F5C3E4E46041F388147FB4CFDB477"
    "A52471F7A9A96910B855322EDB6340D8A00EF092350511E30ABEC1FFF9E3A26E"
    "7FB29F8C183023C3587E38DA0077D9B4763E4E4B94B2BBC194C6651E77CAF992"
    "EEAAC0232A281BF6B3A739C1226116820AE8DB5847A67CBEF9C9091B462D538C"
    "D72B03746AE77F5E62292C311562A846505DC82DB854338AE49F5235C95B9117"
    "8CCF2DD5CACEF403EC9D1810C6272B045B3B71F9DC6B80D63FDD4A8E9ADB1E69"
    "62A69526D43161C1A41D570D7938DAD4A40E329CCFF46AAA36AD004CF600C838"
    "1E425A31D951AE64FDB23FCEC9509D43687FEB69EDD1CC5E0B8CC3BDF64B10EF"
    "86B63142A3AB8829555B2F747C932665CB2C0F1CC01BD70229388839D2AF05E4"
    "54504AC78B7582822846C0BA35C35F5C59160CC046FD8251541FC68C9C86B022"
    "BB7099876A460E7451A8A93109703FEE1C217E6C3826E52C51AA691E0E423CFC"
    "99E9E31650C1217B624816CDAD9A95F9D5B8019488D9C0A0A1FE3075A577E231"
    "83F81D4A3F2FA4571EFC8CE0BA8A4FE8B6855DFE72B0A66EDED2FBABFBE58A30"
    "FAFABE1C5D71A87E2F741EF8C1FE86FEA6BBFDE530677F0D97D11D49F7A8443D"
    "0822E506A9F4614E011E2A94838FF88CD68C8BB7C5C6424CFFFFFFFFFFFFFFFF"    ;

// Holds the parsed numbers and owns them; the accessors below hand out references to these
// objects. All five groups share the generator 2.
struct TFFDHEGroups {
  std::unique_ptr<TBigInteger> Generator;
  std::unique_ptr<TBigInteger> Primes[5];
  TFFDHEGroups() {
    Generator = TBigInteger::CreateFromInt(2);
    // GetFFDHEPrime uses the group's enum value as an index into Primes, so this order must match
    // TQsFiniteFieldGroupType. Swapping two entries would compile and still return a wrong prime.
    const char* texts[5] = {FFDHE2048Hex, FFDHE3072Hex, FFDHE4096Hex, FFDHE6144Hex, FFDHE8192Hex};
    for (int i = 0; i < 5; ++i) Primes[i] = TBigInteger::CreateFromString(texts[i], 16);
  }
};

// Built on first use (thread-safe), read-only afterwards.
const TFFDHEGroups& Groups() {
  // A local static is built when control first reaches it, so start-up does not pay for parsing,
  // and code running during static initialisation can call it too. If the constructor throws, the
  // next call tries again.
  static const TFFDHEGroups groups;
  return groups;
}

}  // namespace

// The reference stays owned by the static table, so callers must not free it.
const TBigInteger& GetFFDHEPrime(TQsFiniteFieldGroupType group) {
  // Tested before Groups() is called, so a bad value neither indexes past the five primes nor
  // triggers the parsing.
  if (group > ffDHE8192) QsUtils::RaiseError(seInvalidInputArgs);
  return *Groups().Primes[group];
}

// If this is the first use of the table, the call also parses all five primes.
const TBigInteger& GetFFDHEGenerator() { return *Groups().Generator; }

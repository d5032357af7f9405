// Client library loading, the entry-point table, the registry of client
// libraries, the object-interface layer and the text routines.
#include "firebird/ZQNCall.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/QsFunctions.h"
#include "firebird/ZQNError.h"
#include "firebird/ZQNObjectCursor.h"
#include "firebird/ZQNTimeZone.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"

// ---- Object-interface layer ----

void RaiseInterfaceVersion(const TCloopObject* obj, std::uintptr_t version, const char* method) {
  // The order of the tests matters: the version sits behind the table pointer, so both the object
  // and its table must be known to exist before the next test reads it.
  if (!obj || !obj->cloopVTable)
    ZQNError::RaiseError(std::string("The client library's object interface is not available for ") + method);
  // Names the method and the version found, so an outdated client can be told from an absent one.
  // A table of version 2 asked for a version 3 method ends here.
  if (obj->cloopVTable->version < version)
    ZQNError::RaiseError(FormatStr("The client library's object interface has no %s (interface version %u)",
                                   method, static_cast<unsigned>(obj->cloopVTable->version)));
  // Reached when the table exists and its version is not below the one asked for, so the caller
  // failed its test for a reason the two messages above do not cover.
  ZQNError::RaiseError(std::string("The client library's object interface failed its version test for ") + method);
}

// The wrappers from here to IResultSet share one pattern: test the version, then call through the
// table. The test must come first because the table of an older client ends before the newer
// entries, and a call through a missing entry would jump to whatever lies behind the table. Errors
// of the call itself land in the status argument where there is one, and the caller has to check
// it.
void IStatus::dispose() {
  RequireInterfaceVersion(this, 2, "IStatus.dispose");
  V()->dispose(this);
}
void IStatus::init() {
  RequireInterfaceVersion(this, 3, "IStatus.init");
  V()->init(this);
}
unsigned IStatus::getState() const {
  RequireInterfaceVersion(this, 3, "IStatus.getState");
  return V()->getState(this);
}
const std::intptr_t* IStatus::getErrors() const {
  RequireInterfaceVersion(this, 3, "IStatus.getErrors");
  return V()->getErrors(this);
}

IStatus* IMaster::getStatus() {
  RequireInterfaceVersion(this, 2, "IMaster.getStatus");
  return V()->getStatus(this);
}
IProvider* IMaster::getDispatcher() {
  RequireInterfaceVersion(this, 2, "IMaster.getDispatcher");
  return V()->getDispatcher(this);
}
IUtil* IMaster::getUtilInterface() {
  RequireInterfaceVersion(this, 2, "IMaster.getUtilInterface");
  return V()->getUtilInterface(this);
}

// Serves both decimal widths: DecFloatToString and StringToDecFloat hold either interface in an
// IDecFloat16 pointer. The message therefore names IDecFloat without a width.
void IDecFloat16::toString(IStatus* status, const void* from, unsigned bufferLength, char* buffer) {
  RequireInterfaceVersion(this, 2, "IDecFloat.toString");
  V()->toString(this, status, from, bufferLength, buffer);
}
void IDecFloat16::fromString(IStatus* status, const char* from, void* to) {
  RequireInterfaceVersion(this, 2, "IDecFloat.fromString");
  V()->fromString(this, status, from, to);
}

void IInt128::toString(IStatus* status, const void* from, int scale, unsigned bufferLength, char* buffer) {
  RequireInterfaceVersion(this, 2, "IInt128.toString");
  V()->toString(this, status, from, scale, bufferLength, buffer);
}
void IInt128::fromString(IStatus* status, int scale, const char* from, void* to) {
  RequireInterfaceVersion(this, 2, "IInt128.fromString");
  V()->fromString(this, status, scale, from, to);
}

// The plain date and time conversions take no status argument, so they have no channel to report a
// bad value. The zoned variants further down do take one.
void IUtil::decodeDate(ISC_DATE date, unsigned* year, unsigned* month, unsigned* day) {
  RequireInterfaceVersion(this, VERSION_FB3, "IUtil.decodeDate");
  V()->decodeDate(this, date, year, month, day);
}
void IUtil::decodeTime(ISC_TIME time, unsigned* hours, unsigned* minutes, unsigned* seconds, unsigned* fractions) {
  RequireInterfaceVersion(this, VERSION_FB3, "IUtil.decodeTime");
  V()->decodeTime(this, time, hours, minutes, seconds, fractions);
}
ISC_DATE IUtil::encodeDate(unsigned year, unsigned month, unsigned day) {
  RequireInterfaceVersion(this, VERSION_FB3, "IUtil.encodeDate");
  return V()->encodeDate(this, year, month, day);
}
ISC_TIME IUtil::encodeTime(unsigned hours, unsigned minutes, unsigned seconds, unsigned fractions) {
  RequireInterfaceVersion(this, VERSION_FB3, "IUtil.encodeTime");
  return V()->encodeTime(this, hours, minutes, seconds, fractions);
}
unsigned IUtil::getClientVersion() {
  RequireInterfaceVersion(this, VERSION_FB3, "IUtil.getClientVersion");
  return V()->getClientVersion(this);
}
// The decimal and time zone entries were added to IUtil after its first version, hence the higher
// version constant. A client can pass the date conversions above and still be refused here.
IDecFloat16* IUtil::getDecFloat16(IStatus* status) {
  RequireInterfaceVersion(this, VERSION_TZ, "IUtil.getDecFloat16");
  return V()->getDecFloat16(this, status);
}
IDecFloat34* IUtil::getDecFloat34(IStatus* status) {
  RequireInterfaceVersion(this, VERSION_TZ, "IUtil.getDecFloat34");
  return V()->getDecFloat34(this, status);
}
// The zone name is written into the caller's buffer, whose size travels in zoneBufferLength. The
// pointers are passed on without a test, so what the client accepts as null is decided there.
void IUtil::decodeTimeTz(IStatus* status, const ISC_TIME_TZ_EX* value, unsigned* hours, unsigned* minutes,
                         unsigned* seconds, unsigned* fractions, unsigned zoneBufferLength, char* zoneBuffer) {
  RequireInterfaceVersion(this, VERSION_TZ, "IUtil.decodeTimeTz");
  V()->decodeTimeTz(this, status, value, hours, minutes, seconds, fractions, zoneBufferLength, zoneBuffer);
}
void IUtil::decodeTimeStampTz(IStatus* status, const ISC_TIMESTAMP_TZ_EX* value, unsigned* year,
                              unsigned* month, unsigned* day, unsigned* hours, unsigned* minutes,
                              unsigned* seconds, unsigned* fractions, unsigned zoneBufferLength,
                              char* zoneBuffer) {
  RequireInterfaceVersion(this, VERSION_TZ, "IUtil.decodeTimeStampTz");
  V()->decodeTimeStampTz(this, status, value, year, month, day, hours, minutes, seconds, fractions,
                         zoneBufferLength, zoneBuffer);
}
void IUtil::encodeTimeTz(IStatus* status, ISC_TIME_TZ_EX* value, unsigned hours, unsigned minutes,
                         unsigned seconds, unsigned fractions, const char* zone) {
  RequireInterfaceVersion(this, VERSION_TZ, "IUtil.encodeTimeTz");
  V()->encodeTimeTz(this, status, value, hours, minutes, seconds, fractions, zone);
}
void IUtil::encodeTimeStampTz(IStatus* status, ISC_TIMESTAMP_TZ_EX* value, unsigned year, unsigned month,
                              unsigned day, unsigned hours, unsigned minutes, unsigned seconds,
                              unsigned fractions, const char* zone) {
  RequireInterfaceVersion(this, VERSION_TZ, "IUtil.encodeTimeStampTz");
  V()->encodeTimeStampTz(this, status, value, year, month, day, hours, minutes, seconds, fractions, zone);
}
IInt128* IUtil::getInt128(IStatus* status) {
  RequireInterfaceVersion(this, VERSION_INT128, "IUtil.getInt128");
  return V()->getInt128(this, status);
}

int IMessageMetadata::release() {
  RequireInterfaceVersion(this, 2, "IMessageMetadata.release");
  return V()->release(this);
}
unsigned IMessageMetadata::getCount(IStatus* status) {
  RequireInterfaceVersion(this, 3, "IMessageMetadata.getCount");
  return V()->getCount(this, status);
}
const char* IMessageMetadata::getField(IStatus* status, unsigned index) {
  RequireInterfaceVersion(this, 3, "IMessageMetadata.getField");
  return V()->getField(this, status, index);
}
const char* IMessageMetadata::getRelation(IStatus* status, unsigned index) {
  RequireInterfaceVersion(this, 3, "IMessageMetadata.getRelation");
  return V()->getRelation(this, status, index);
}
const char* IMessageMetadata::getOwner(IStatus* status, unsigned index) {
  RequireInterfaceVersion(this, 3, "IMessageMetadata.getOwner");
  return V()->getOwner(this, status, index);
}
const char* IMessageMetadata::getAlias(IStatus* status, unsigned index) {
  RequireInterfaceVersion(this, 3, "IMessageMetadata.getAlias");
  return V()->getAlias(this, status, index);
}

int IStatement::release() {
  RequireInterfaceVersion(this, 2, "IStatement.release");
  return V()->release(this);
}
void IStatement::getInfo(IStatus* status, unsigned itemsLength, const unsigned char* items, unsigned bufferLength,
                         unsigned char* buffer) {
  RequireInterfaceVersion(this, 3, "IStatement.getInfo");
  V()->getInfo(this, status, itemsLength, items, bufferLength, buffer);
}
unsigned IStatement::getType(IStatus* status) {
  RequireInterfaceVersion(this, 3, "IStatement.getType");
  return V()->getType(this, status);
}
IMessageMetadata* IStatement::getInputMetadata(IStatus* status) {
  RequireInterfaceVersion(this, 3, "IStatement.getInputMetadata");
  return V()->getInputMetadata(this, status);
}
IMessageMetadata* IStatement::getOutputMetadata(IStatus* status) {
  RequireInterfaceVersion(this, 3, "IStatement.getOutputMetadata");
  return V()->getOutputMetadata(this, status);
}
// The final 0 passes no cursor flags, so no scrollable cursor is requested and rows are read
// forward.
IResultSet* IStatement::openCursor(IStatus* status, ITransaction* transaction, IMessageMetadata* inMetadata,
                                   void* inBuffer, IMessageMetadata* outMetadata) {
  RequireInterfaceVersion(this, 3, "IStatement.openCursor");
  return V()->openCursor(this, status, transaction, inMetadata, inBuffer, outMetadata, 0);
}
void IStatement::free(IStatus* status) {
  RequireInterfaceVersion(this, 3, "IStatement.free");
  V()->free(this, status);
}

unsigned IMessageMetadata::getType(IStatus* status, unsigned index) {
  RequireInterfaceVersion(this, 3, "IMessageMetadata.getType");
  return V()->getType(this, status, index);
}
// The interface answers with a byte-sized flag; comparing it with 0 turns any non-zero value into
// true.
bool IMessageMetadata::isNullable(IStatus* status, unsigned index) {
  RequireInterfaceVersion(this, 3, "IMessageMetadata.isNullable");
  return V()->isNullable(this, status, index) != 0;
}
int IMessageMetadata::getSubType(IStatus* status, unsigned index) {
  RequireInterfaceVersion(this, 3, "IMessageMetadata.getSubType");
  return V()->getSubType(this, status, index);
}
unsigned IMessageMetadata::getLength(IStatus* status, unsigned index) {
  RequireInterfaceVersion(this, 3, "IMessageMetadata.getLength");
  return V()->getLength(this, status, index);
}
int IMessageMetadata::getScale(IStatus* status, unsigned index) {
  RequireInterfaceVersion(this, 3, "IMessageMetadata.getScale");
  return V()->getScale(this, status, index);
}
unsigned IMessageMetadata::getCharSet(IStatus* status, unsigned index) {
  RequireInterfaceVersion(this, 3, "IMessageMetadata.getCharSet");
  return V()->getCharSet(this, status, index);
}
unsigned IMessageMetadata::getOffset(IStatus* status, unsigned index) {
  RequireInterfaceVersion(this, 3, "IMessageMetadata.getOffset");
  return V()->getOffset(this, status, index);
}
unsigned IMessageMetadata::getNullOffset(IStatus* status, unsigned index) {
  RequireInterfaceVersion(this, 3, "IMessageMetadata.getNullOffset");
  return V()->getNullOffset(this, status, index);
}
unsigned IMessageMetadata::getMessageLength(IStatus* status) {
  RequireInterfaceVersion(this, 3, "IMessageMetadata.getMessageLength");
  return V()->getMessageLength(this, status);
}

// The builder is an object of its own with its own release, separate from the metadata it was
// taken from. Edits go into the builder, and getMetadata then gives a further metadata object that
// is also released separately.
IMetadataBuilder* IMessageMetadata::getBuilder(IStatus* status) {
  RequireInterfaceVersion(this, 3, "IMessageMetadata.getBuilder");
  return V()->getBuilder(this, status);
}

int IMetadataBuilder::release() {
  RequireInterfaceVersion(this, 2, "IMetadataBuilder.release");
  return V()->release(this);
}
// Sets the five properties of one column together so that none keeps a value from the metadata the
// builder came from. One version test covers the five calls because these setters belong to the
// same interface version. The status is not looked at between the calls; the caller checks it
// afterwards.
void IMetadataBuilder::setColumn(IStatus* status, unsigned index, unsigned type, int subType, unsigned length,
                                 unsigned charSet, int scale) {
  RequireInterfaceVersion(this, 3, "IMetadataBuilder.setType");
  V()->setType(this, status, index, type);
  V()->setSubType(this, status, index, subType);
  V()->setLength(this, status, index, length);
  V()->setCharSet(this, status, index, charSet);
  V()->setScale(this, status, index, scale);
}
IMessageMetadata* IMetadataBuilder::getMetadata(IStatus* status) {
  RequireInterfaceVersion(this, 3, "IMetadataBuilder.getMetadata");
  return V()->getMetadata(this, status);
}

int IProvider::release() {
  RequireInterfaceVersion(this, 2, "IProvider.release");
  return V()->release(this);
}
// Asks for version 4 where statements, cursors and attachments ask for 3: a provider is also a
// plugin, and that extra base interface puts its own methods one version later.
IAttachment* IProvider::attachDatabase(IStatus* status, const char* fileName, unsigned dpbLength,
                                       const unsigned char* dpb) {
  RequireInterfaceVersion(this, 4, "IProvider.attachDatabase");
  return V()->attachDatabase(this, status, fileName, dpbLength, dpb);
}

ITransaction* IAttachment::startTransaction(IStatus* status, unsigned tpbLength, const unsigned char* tpb) {
  RequireInterfaceVersion(this, 3, "IAttachment.startTransaction");
  return V()->startTransaction(this, status, tpbLength, tpb);
}
IStatement* IAttachment::prepare(IStatus* status, ITransaction* transaction, unsigned length, const char* sql,
                                 unsigned dialect, unsigned flags) {
  RequireInterfaceVersion(this, 3, "IAttachment.prepare");
  return V()->prepare(this, status, transaction, length, sql, dialect, flags);
}

int IResultSet::release() {
  RequireInterfaceVersion(this, 2, "IResultSet.release");
  return V()->release(this);
}
void IResultSet::close(IStatus* status) {
  RequireInterfaceVersion(this, 3, "IResultSet.close");
  V()->close(this, status);
}
// Tests the version without making a call. The error names fetchNext, so the test belongs before
// the first fetch through the table.
void IResultSet::CheckVersion() const { RequireInterfaceVersion(this, 3, "IResultSet.fetchNext"); }

// The common error for an entry point the client does not export. SlotFunctions raises it too, so
// a call through a cleared tracking slot looks the same to the caller as a missing function.
void RaiseNotLinked() { ZQNError::RaiseError("GDS function is not linked"); }

// ---- Registry state ----

namespace {

// Owns the loaded client libraries; callers get plain pointers that stay valid until Finalize. The
// lock must be re-entrant, since GetGDS holds it while it calls Find, which takes it again.
struct TGDSListState {
  TCriticalSection Lock;
  std::vector<std::unique_ptr<TGDS>> Items;
};

// A slot is never left null: a missing symbol gets a stub with the same signature. Callers may
// therefore call any bound slot without a null test, and ask IsLinked when they need to choose
// another road.
template <class F>
void Bind(F& slot, const TGDSSymbolResolver& resolver, const char* name) {
  void* p = resolver(name);
  slot = p ? reinterpret_cast<F>(p) : &TGDSStub<F>::Call;
}

// Puts the stub in place without asking the resolver, for functions that the detected client
// version rules out. It also gives the slot a defined value where Bind is not reached.
template <class F>
void Unbound(F& slot) {
  slot = &TGDSStub<F>::Call;
}

// ---- Live statements ----

constexpr unsigned short DSQL_drop = 2;
// Client libraries whose statement calls can be tracked at the same time.
constexpr int TrackingSlotCount = 4;

// The client's own statement and detach functions behind one slot.
struct TTrackedLibrary {
  // Null marks the slot as free. TrackStatements takes the first such slot, and SlotFunctions
  // refuses calls through it.
  const TGDS* GDS = nullptr;
  void* LibraryHandle = nullptr;
  // These four keep the client's own addresses, since the TGDS members of the same purpose are
  // redirected to the thunks. UntrackStatements copies them back.
  TClientFunctions::Tisc_dsql_alloc_statement2 Alloc = nullptr;
  TClientFunctions::Tisc_dsql_free_statement Free = nullptr;
  TClientFunctions::Tisc_detach_database Detach = nullptr;
  TClientFunctions::Tisc_drop_database Drop = nullptr;
};

// A handle is a number that two client libraries may both hand out, so a statement is identified
// by slot and handle together. The database handle is kept to find the statements that a detach
// ends.
struct TLiveStatement {
  int Slot;
  isc_db_handle Database;
  isc_stmt_handle Statement;
};

// One lock guards the slots and the lists. It must be re-entrant: UntrackStatements holds it while
// ForgetStatements takes it again. Client functions are called after it is released, so a slow
// server call does not hold up other threads.
struct TStatementRegistry {
  TCriticalSection Lock;
  TTrackedLibrary Slots[TrackingSlotCount];
  std::vector<TLiveStatement> Live;
  // Borrowed pointers: a cursor has to take itself out through ObjectStatementFreed before it is
  // destroyed, or DropAll would call Free on a dead object.
  std::vector<TZQNObjectCursor*> LiveObjects;
  // Client libraries after whose loading the exit hook was registered.
  std::vector<void*> HookedLibraries;
};

// The module's owned state: built by the module's start and freed only by
// its stop (library unload or an explicit stop), never by the exit
// handlers: at process exit the client library has already run its own
// exit handlers, so calling it to close attachments still open would crash;
// the process's memory and the server's attachments go with the process.
struct TCallModuleState {
  std::unique_ptr<TCriticalSection> UnloadLock;
  std::unique_ptr<TGDSListState> GDSList;
  std::unique_ptr<TStatementRegistry> Statements;
  // Set by the exit hook: the process is exiting, and from here on the
  // client libraries run their own exit handlers and finalisers. Never
  // cleared (an exit does not end).
  std::atomic<bool> ExitStarted{false};
};

// Holds the state without destroying it: its destructor leaves the member
// alone, so the exit handlers never free what the module's stop frees.
// Constant-initialised (all pointers empty) before any code runs.
union TCallModuleCell {
  // The constant constructor makes the pointers empty before any dynamic initialiser runs, so code
  // called early finds null and not garbage.
  constexpr TCallModuleCell() : State() {}
  ~TCallModuleCell() {}
  TCallModuleState State;
};

TCallModuleCell ModuleCell;

// These references let the code below use the members like ordinary globals. Through them the
// cell's rule applies: the pointers are released by Finalize, not by a destructor at exit.
std::unique_ptr<TCriticalSection>& UnloadLock = ModuleCell.State.UnloadLock;
std::unique_ptr<TGDSListState>& GDSList = ModuleCell.State.GDSList;
std::unique_ptr<TStatementRegistry>& Statements = ModuleCell.State.Statements;

// Raises before Initialize and after Finalize. The statement functions are milder and return
// quietly without a registry, because they also run during shutdown, where an error would help
// nobody.
TGDSListState& ListState() {
  if (!GDSList) ZQNError::RaiseError("The Firebird client-library list is not initialised");
  return *GDSList;
}

// The slot's functions; a library still in use after the module's stop
// gets the stub's error rather than a call through a cleared slot.
TTrackedLibrary SlotFunctions(int slot) {
  // Returns a copy of the slot, so the lock is already released when the thunk calls the client.
  // Another thread may clear the slot meanwhile without changing the copied pointers.
  if (!Statements) RaiseNotLinked();
  TLock lock(Statements->Lock);
  TTrackedLibrary entry = Statements->Slots[slot];
  if (!entry.GDS) RaiseNotLinked();
  return entry;
}

void StatementAllocated(int slot, isc_db_handle database, isc_stmt_handle statement) {
  if (!Statements) return;
  TLock lock(Statements->Lock);
  Statements->Live.push_back({slot, database, statement});
}

// Removes each entry the predicate accepts; no match and no registry are both harmless. The
// predicate runs under the registry lock, so it should only compare fields.
template <class Pred>
void ForgetStatements(Pred pred) {
  if (!Statements) return;
  TLock lock(Statements->Lock);
  auto& live = Statements->Live;
  live.erase(std::remove_if(live.begin(), live.end(), pred), live.end());
}

// The calls of one slot: the client's function, then the registry.
template <int Slot>
struct TTrackingThunks {
  // The client interface uses plain function pointers, which carry no context. The slot number is
  // therefore a template argument, giving each slot its own set of functions that know which
  // library they stand for.
  static ISC_STATUS Alloc(ISC_STATUS* status, isc_db_handle* database, isc_stmt_handle* statement) {
    const ISC_STATUS result = SlotFunctions(Slot).Alloc(status, database, statement);
    // Only a successful call that returned a non-zero handle is recorded. A null database pointer
    // is recorded as database 0, which ForgetOnDetach never matches because it skips handle 0.
    if (result == 0 && statement && *statement != 0) StatementAllocated(Slot, database ? *database : 0, *statement);
    return result;
  }
  static ISC_STATUS Free(ISC_STATUS* status, isc_stmt_handle* statement, unsigned short option) {
    // The handle is read before the call because a successful drop sets the caller's variable to
    // 0, and the registry entry could not be found afterwards. Other options, such as closing the
    // cursor, leave the statement allocated and so keep its entry.
    const isc_stmt_handle handle = statement ? *statement : 0;
    const ISC_STATUS result = SlotFunctions(Slot).Free(status, statement, option);
    // A dropped handle is cleared by the client.
    if (option == DSQL_drop && handle != 0 && (result == 0 || *statement == 0))
      ForgetStatements([handle](const TLiveStatement& e) { return e.Slot == Slot && e.Statement == handle; });
    return result;
  }
  // Detaching (or dropping) a database frees its statements in the client.
  static ISC_STATUS ForgetOnDetach(TClientFunctions::Tisc_detach_database call, ISC_STATUS* status,
                                   isc_db_handle* database) {
    // Saved first for the same reason as in Free. Reading *database after the call is sound
    // although the pointer may be null: a null pointer gives handle 0, and the test for that stops
    // the evaluation before the read.
    const isc_db_handle handle = database ? *database : 0;
    const ISC_STATUS result = call(status, database);
    if (handle != 0 && (result == 0 || *database == 0))
      ForgetStatements([handle](const TLiveStatement& e) { return e.Slot == Slot && e.Database == handle; });
    return result;
  }
  static ISC_STATUS Detach(ISC_STATUS* status, isc_db_handle* database) {
    return ForgetOnDetach(SlotFunctions(Slot).Detach, status, database);
  }
  static ISC_STATUS Drop(ISC_STATUS* status, isc_db_handle* database) {
    return ForgetOnDetach(SlotFunctions(Slot).Drop, status, database);
  }
};

// One row of redirected functions, with the same signatures as the client's own, so it can be
// assigned to the TGDS slots directly.
struct TSlotThunks {
  TClientFunctions::Tisc_dsql_alloc_statement2 Alloc;
  TClientFunctions::Tisc_dsql_free_statement Free;
  TClientFunctions::Tisc_detach_database Detach;
  TClientFunctions::Tisc_drop_database Drop;
};

template <int Slot>
constexpr TSlotThunks ThunksOf() {
  return {&TTrackingThunks<Slot>::Alloc, &TTrackingThunks<Slot>::Free, &TTrackingThunks<Slot>::Detach,
          &TTrackingThunks<Slot>::Drop};
}

// The row number must equal the template argument, because TrackStatements picks the row by slot
// number. Raising TrackingSlotCount needs a further ThunksOf entry here; a missing one would leave
// null pointers in its row.
const TSlotThunks SlotThunks[TrackingSlotCount] = {ThunksOf<0>(), ThunksOf<1>(), ThunksOf<2>(), ThunksOf<3>()};

// The exit hook. Runs before the exit handlers of the client libraries
// loaded before it was registered, and before the finalisers of every
// library (also of a driver library loaded before main, whose own exit
// handlers run after them); marks the exit started (TGDSList::ExitStarted).
// After the module's stop (the driver library being unloaded) there is no
// registry and it drops nothing. An exit handler: nothing may leave it.
void DropStatementsAtExit() noexcept {
  // Set before anything is dropped, so code that runs while cursors are being freed already sees
  // the exit as started.
  ModuleCell.State.ExitStarted.store(true);
  try {
    GDSStatements::DropAll();
  } catch (...) {
  }
}

}  // namespace

namespace GDSStatements {

// Counts the handle-based statements; cursors of the object interface are kept in a separate list
// and are not included. The gds pointer is only compared, never followed.
int LiveCount(const TGDS* gds) {
  if (!Statements) return 0;
  TLock lock(Statements->Lock);
  return static_cast<int>(std::count_if(Statements->Live.begin(), Statements->Live.end(),
                                        [gds](const TLiveStatement& e) { return Statements->Slots[e.Slot].GDS == gds; }));
}

// Compares library and handle, since the same handle number may be live in two libraries. A
// statement of an untracked library gives false even while it is allocated.
bool IsLive(const TGDS* gds, isc_stmt_handle handle) {
  if (!Statements) return false;
  TLock lock(Statements->Lock);
  for (const TLiveStatement& e : Statements->Live)
    if (Statements->Slots[e.Slot].GDS == gds && e.Statement == handle) return true;
  return false;
}

// Registers the cursor without taking ownership and without looking for duplicates. Each prepare
// needs a matching ObjectStatementFreed.
void ObjectStatementPrepared(TZQNObjectCursor* cursor) {
  if (!Statements) return;
  TLock lock(Statements->Lock);
  Statements->LiveObjects.push_back(cursor);
}

// Removes every entry for this cursor, and does nothing when there is none. That covers a cursor
// freed by DropAll, which has emptied the list before it calls Free.
void ObjectStatementFreed(TZQNObjectCursor* cursor) {
  if (!Statements) return;
  TLock lock(Statements->Lock);
  auto& live = Statements->LiveObjects;
  live.erase(std::remove(live.begin(), live.end(), cursor), live.end());
}

// Empties both lists under the lock and works on the local copies after it. This way each
// statement is dropped by one caller, a second call finds nothing, and Free may call back into the
// registry without disturbing the loop.
int DropAll() {
  if (!Statements) return 0;
  std::vector<TLiveStatement> live;
  std::vector<TZQNObjectCursor*> objects;
  TTrackedLibrary slots[TrackingSlotCount];
  {
    TLock lock(Statements->Lock);
    live.swap(Statements->Live);
    objects.swap(Statements->LiveObjects);
    std::copy(std::begin(Statements->Slots), std::end(Statements->Slots), std::begin(slots));
  }
  // Cursors go first and the newest first, so later objects are gone before the ones they may have
  // been built on.
  for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
    // The guard is inside the loop so that one cursor that fails does not keep the rest from being
    // freed.
    try {
      (*it)->Free();
    } catch (...) {
    }
  }
  // Calls the client's saved function and not the thunk, because the entries are already out of
  // the registry. The handle is copied to a local variable for the client to clear, and the status
  // is ignored since nothing could act on it here.
  for (auto it = live.rbegin(); it != live.rend(); ++it) {
    ISC_STATUS status[ISC_STATUS_LENGTH] = {};
    isc_stmt_handle handle = it->Statement;
    if (slots[it->Slot].Free) slots[it->Slot].Free(status, &handle, DSQL_drop);
  }
  // Counts what was taken from the lists, not what the server confirmed: two statements and one
  // cursor give 3 even if one drop fails.
  return static_cast<int>(live.size() + objects.size());
}

}  // namespace GDSStatements

// The lock must be re-entrant: ReleaseAll holds it while it calls UnregisterUnloadCallback, which
// takes it again, and a callback may do the same.
TCriticalSection& GDSUnloadLock() {
  if (!UnloadLock) ZQNError::RaiseError("The Firebird client-library list is not initialised");
  return *UnloadLock;
}

// ---- TGDS ----

TGDS::TGDS(const std::string& libraryName) : TGDS(libraryName, CryptLibraryName) {}

TGDS::TGDS(const std::string& libraryName, const std::string& cryptLibraryName)
    : LibraryName(TrimStr(libraryName)) {
  try {
    LoadLibrary(cryptLibraryName);
  } catch (...) {
    // A constructor that throws never reaches the destructor, so the part that was already loaded
    // has to be undone by hand before the error goes on.
    ReleaseAll();
    throw;
  }
}

TGDS::TGDS(TResolverTag, const std::string& libraryName) : LibraryName(TrimStr(libraryName)) {}

// Builds the object from a caller's symbol lookup without opening a library. Tracking is not set
// up either, so its slots keep the resolved addresses and LiveCount stays 0 for it. The resolver
// is needed during this call only.
std::unique_ptr<TGDS> TGDS::CreateWithResolver(const std::string& libraryName, const TGDSSymbolResolver& resolver) {
  std::unique_ptr<TGDS> gds(new TGDS(TResolverTag{}, libraryName));
  if (gds->LibraryName.empty()) gds->LibraryName = DefaultLibraryName;
  gds->BindEntryPoints(resolver);
  return gds;
}

TGDS::~TGDS() { ReleaseAll(); }

// The order is the contract. Callbacks run first, while the entry points still work, so they can
// close what they hold. Then the slots get their own functions back, the library handles are
// forgotten, and the object interface goes last.
void TGDS::ReleaseAll() {
  {
    TLock lock(GDSUnloadLock());
    // Runs from the newest registration to the oldest, so users that were added later let go
    // before those they may depend on.
    for (int i = static_cast<int>(UnloadCallbacks.size()) - 1; i >= 0; --i) {
      // A callback may remove other entries, so the index is tested again. With three entries, if
      // the one at index 2 removes itself and index 1, the size is 1; index 1 is then skipped and
      // index 0 still runs.
      if (i >= static_cast<int>(UnloadCallbacks.size())) continue;
      // Copied out of the vector because the callback can change the vector and move or erase the
      // element while it runs.
      TUnloadCallback cb = UnloadCallbacks[i];
      cb.Proc(cb.Data);
      UnregisterUnloadCallback(cb.Proc, cb.Data);
    }
    UnloadCallbacks.clear();
  }
  UntrackStatements();
  UnloadLibrary();
  OOApi.reset();
}

// Both libraries must open, and a failure raises with the name of the one that did not. The
// handles are stored as soon as they are known. Tracking comes last because it replaces addresses
// that BindEntryPoints has just filled in.
void TGDS::LoadLibrary(const std::string& cryptLibraryName) {
  if (LibraryName.empty()) LibraryName = DefaultLibraryName;
  CryptLibHandle = dlopen(cryptLibraryName.c_str(), RTLD_LAZY);
  if (!CryptLibHandle) ZQNError::RaiseError("Cannot load library: " + cryptLibraryName);
  ClientLibHandle = dlopen(LibraryName.c_str(), RTLD_LAZY);
  if (!ClientLibHandle) ZQNError::RaiseError("Cannot load client library: " + LibraryName);
  XmlLibHandle = nullptr;
  // The lambda captures the handle by value. A name the library lacks comes back from dlsym as
  // null, and Bind turns that into the stub.
  void* handle = ClientLibHandle;
  BindEntryPoints([handle](const char* name) { return dlsym(handle, name); });
  TrackStatements();
}

// Works only with all four functions. Without the detach calls, for example, the registry would
// keep handles that the client has already freed, and would try to drop them at exit.
void TGDS::TrackStatements() {
  if (!Statements || !IsLinked(isc_dsql_alloc_statement2) || !IsLinked(isc_dsql_free_statement) ||
      !IsLinked(isc_detach_database) || !IsLinked(isc_drop_database))
    return;
  TLock lock(Statements->Lock);
  for (int slot = 0; slot < TrackingSlotCount; ++slot) {
    TTrackedLibrary& entry = Statements->Slots[slot];
    // Takes the first free slot. With four libraries tracked, a fifth finds none: TrackingSlot
    // stays negative, its functions stay the client's own and its statements are not recorded.
    if (entry.GDS) continue;
    // The original addresses must be saved before the assignments below overwrite them. In the
    // other order the thunks would end up calling themselves.
    entry = {this, ClientLibHandle, isc_dsql_alloc_statement2, isc_dsql_free_statement, isc_detach_database,
             isc_drop_database};
    TrackingSlot = slot;
    isc_dsql_alloc_statement2 = SlotThunks[slot].Alloc;
    isc_dsql_free_statement = SlotThunks[slot].Free;
    isc_detach_database = SlotThunks[slot].Detach;
    isc_drop_database = SlotThunks[slot].Drop;
    break;
  }
  // Registered after the client library was loaded, the hook runs before
  // the client's own exit handlers. Once per client library.
  std::vector<void*>& hooked = Statements->HookedLibraries;
  // Opening the same library twice yields the same handle, so two TGDS objects on it share one
  // hook. With several libraries the hook runs more than once, and the later runs find empty
  // lists.
  if (TrackingSlot >= 0 && std::find(hooked.begin(), hooked.end(), ClientLibHandle) == hooked.end()) {
    hooked.push_back(ClientLibHandle);
    std::atexit(&DropStatementsAtExit);
  }
}

// Hands the client's own functions back and frees the slot for another library. The statements of
// this slot are forgotten, not dropped on the server.
void TGDS::UntrackStatements() {
  if (TrackingSlot < 0) return;
  const int slot = TrackingSlot;
  // Cleared before the work, so a second call returns at once and cannot reset a slot that another
  // library has taken since.
  TrackingSlot = -1;
  // Without a registry the saved addresses are gone, so the members keep pointing at the thunks,
  // and a call through them raises the not-linked error.
  if (!Statements) return;
  TLock lock(Statements->Lock);
  TTrackedLibrary& entry = Statements->Slots[slot];
  isc_dsql_alloc_statement2 = entry.Alloc;
  isc_dsql_free_statement = entry.Free;
  isc_detach_database = entry.Detach;
  isc_drop_database = entry.Drop;
  entry = TTrackedLibrary();
  ForgetStatements([slot](const TLiveStatement& e) { return e.Slot == slot; });
}

void TGDS::UnloadLibrary() {
  // The libraries stay in the process: the client keeps threads and exit
  // handlers of its own that must not lose their code.
  CryptLibHandle = nullptr;
  ClientLibHandle = nullptr;
  XmlLibHandle = nullptr;
  ClientVersion.VersionText.clear();
  ClientVersion.Version = 0;
}

// Fills the slots and detects the client version on the way, so the order of the blocks counts.
// The version is first estimated, then read from the client, and the version-dependent functions
// are bound after that. A missing function does not stop the process; it leaves a stub.
void TGDS::BindEntryPoints(const TGDSSymbolResolver& r) {
  Bind(isc_sqlcode, r, "isc_sqlcode");
  Bind(isc_sql_interprete, r, "isc_sql_interprete");
  Bind(isc_interprete, r, "isc_interprete");
  Bind(fb_interpret, r, "fb_interpret");
  Bind(fb_sqlstate, r, "fb_sqlstate");
  Bind(isc_open_blob2, r, "isc_open_blob2");
  Bind(isc_create_blob2, r, "isc_create_blob2");
  Bind(isc_get_segment, r, "isc_get_segment");
  Bind(isc_put_segment, r, "isc_put_segment");
  Bind(isc_close_blob, r, "isc_close_blob");
  Bind(isc_cancel_blob, r, "isc_cancel_blob");
  Bind(isc_seek_blob, r, "isc_seek_blob");
  Bind(isc_blob_info, r, "isc_blob_info");
  Bind(isc_array_gen_sdl, r, "isc_array_gen_sdl");
  Bind(isc_array_get_slice, r, "isc_array_get_slice");
  Bind(isc_array_lookup_bounds, r, "isc_array_lookup_bounds");
  Bind(isc_array_lookup_desc, r, "isc_array_lookup_desc");
  Bind(isc_array_set_desc, r, "isc_array_set_desc");
  Bind(isc_array_put_slice, r, "isc_array_put_slice");
  Bind(isc_blob_default_desc, r, "isc_blob_default_desc");
  Bind(isc_blob_gen_bpb, r, "isc_blob_gen_bpb");
  Bind(isc_blob_lookup_desc, r, "isc_blob_lookup_desc");
  Bind(isc_blob_set_desc, r, "isc_blob_set_desc");
  Bind(isc_decode_date, r, "isc_decode_date");
  Bind(isc_encode_date, r, "isc_encode_date");
  Bind(isc_dsql_alloc_statement2, r, "isc_dsql_alloc_statement2");
  Bind(isc_dsql_prepare, r, "isc_dsql_prepare");
  Bind(isc_dsql_describe, r, "isc_dsql_describe");
  Bind(isc_dsql_describe_bind, r, "isc_dsql_describe_bind");
  Bind(isc_dsql_execute, r, "isc_dsql_execute");
  Bind(isc_dsql_execute2, r, "isc_dsql_execute2");
  Bind(isc_dsql_execute_immediate, r, "isc_dsql_execute_immediate");
  Bind(isc_dsql_fetch, r, "isc_dsql_fetch");
  Bind(isc_dsql_free_statement, r, "isc_dsql_free_statement");
  Bind(isc_dsql_set_cursor_name, r, "isc_dsql_set_cursor_name");
  Bind(isc_dsql_sql_info, r, "isc_dsql_sql_info");
  Bind(isc_attach_database, r, "isc_attach_database");
  Bind(isc_detach_database, r, "isc_detach_database");
  Bind(isc_drop_database, r, "isc_drop_database");
  Bind(isc_database_info, r, "isc_database_info");
  Bind(isc_start_multiple, r, "isc_start_multiple");
  Bind(isc_commit_transaction, r, "isc_commit_transaction");
  Bind(isc_commit_retaining, r, "isc_commit_retaining");
  Bind(isc_rollback_transaction, r, "isc_rollback_transaction");
  Bind(isc_prepare_transaction, r, "isc_prepare_transaction");
  Bind(isc_prepare_transaction2, r, "isc_prepare_transaction2");
  Bind(isc_transaction_info, r, "isc_transaction_info");
  Bind(isc_event_block, r, "isc_event_block");
  Bind(isc_que_events, r, "isc_que_events");
  Bind(isc_event_counts, r, "isc_event_counts");
  Bind(isc_cancel_events, r, "isc_cancel_events");
  Bind(isc_free, r, "isc_free");
  // The cancel slot: fb_cancel_operation, or isc_dsql_free_statement with
  // the statement handle in its place. The mode belongs to this library.
  if (void* p = r("fb_cancel_operation")) {
    // Both functions take a status vector, a handle pointer and a short option, which is why one
    // slot can hold either. CancelOperationMode tells the caller which one it holds and so which
    // handle to pass.
    fb_cancel_operation = reinterpret_cast<Tcancel_operation>(p);
    CancelOperationMode = 3;
  } else if (void* q = r("isc_dsql_free_statement")) {
    fb_cancel_operation = reinterpret_cast<Tcancel_operation>(q);
    CancelOperationMode = 4;
  } else {
    Unbound(fb_cancel_operation);
    CancelOperationMode = 4;
  }
  Bind(fb_shutdown, r, "fb_shutdown");

  Bind(isc_rollback_retaining, r, "isc_rollback_retaining");
  // A first estimate from one export: a client without this function counts as 5, one with it as
  // 6. The estimate stands only if the client cannot report its own version below.
  if (!IsLinked(isc_rollback_retaining)) {
    ClientVersion.Version = 50000;
    ClientVersion.VersionText = "5";
    Unbound(isc_decode_sql_date);
    Unbound(isc_decode_sql_time);
    Unbound(isc_encode_sql_date);
    Unbound(isc_encode_sql_time);
  } else {
    ClientVersion.Version = 60000;
    ClientVersion.VersionText = "6";
    Bind(isc_decode_sql_date, r, "isc_decode_sql_date");
    Bind(isc_decode_sql_time, r, "isc_decode_sql_time");
    Bind(isc_encode_sql_date, r, "isc_encode_sql_date");
    Bind(isc_encode_sql_time, r, "isc_encode_sql_time");
  }

  Bind(isc_get_client_version, r, "isc_get_client_version");
  if (!IsLinked(isc_get_client_version)) {
    Unbound(isc_get_client_major_version);
    Unbound(isc_get_client_minor_version);
  } else {
    Bind(isc_get_client_major_version, r, "isc_get_client_major_version");
    Bind(isc_get_client_minor_version, r, "isc_get_client_minor_version");
    char buffer[65] = {};
    // The client writes the text without being told a size, so the buffer has 65 zeroed bytes and
    // the last one is set to zero again afterwards. Later reads then always find an end.
    isc_get_client_version(buffer);
    buffer[64] = 0;
    // Lower case because ParseClientVersion searches for the word "firebird" in that form. Only A
    // to Z are changed, so the result does not depend on the locale.
    for (char& c : buffer)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    ClientVersion = ParseClientVersion(buffer, isc_get_client_major_version, isc_get_client_minor_version);
  }

  // Versions are the number times 10000. Firebird 3.0 gives 30000 and stays below this line, so it
  // keeps the array functions bound above. From 70000 on the same array slots are bound again to
  // the names ending in 2; Bind overwrites them, so a missing new name leaves the stub and not the
  // older function.
  if (ClientVersion.Version >= 70000) {
    Bind(isc_array_gen_sdl, r, "isc_array_gen_sdl2");
    Bind(isc_array_get_slice, r, "isc_array_get_slice2");
    Bind(isc_array_lookup_bounds, r, "isc_array_lookup_bounds2");
    Bind(isc_array_lookup_desc, r, "isc_array_lookup_desc2");
    Bind(isc_array_set_desc, r, "isc_array_set_desc2");
    Bind(isc_array_put_slice, r, "isc_array_put_slice2");
    Bind(isc_blob_default_desc2, r, "isc_blob_default_desc2");
    Bind(isc_blob_gen_bpb2, r, "isc_blob_gen_bpb2");
    Bind(isc_blob_lookup_desc2, r, "isc_blob_lookup_desc2");
    Bind(isc_blob_set_desc2, r, "isc_blob_set_desc2");
    // 71000 stands for 7.1: a client reporting 7.0 gets the newer array and blob descriptor
    // functions but stubs for savepoints.
    if (ClientVersion.Version >= 71000) {
      Bind(isc_start_savepoint, r, "isc_start_savepoint");
      Bind(isc_release_savepoint, r, "isc_release_savepoint");
      Bind(isc_rollback_savepoint, r, "isc_rollback_savepoint");
    } else {
      Unbound(isc_start_savepoint);
      Unbound(isc_release_savepoint);
      Unbound(isc_rollback_savepoint);
    }
  } else {
    Unbound(isc_blob_default_desc2);
    Unbound(isc_blob_gen_bpb2);
    Unbound(isc_blob_lookup_desc2);
    Unbound(isc_blob_set_desc2);
    Unbound(isc_start_savepoint);
    Unbound(isc_release_savepoint);
    Unbound(isc_rollback_savepoint);
  }
  if (ClientVersion.Version >= 90000) {
    Bind(isc_dsql_batch_execute_immed, r, "isc_dsql_batch_execute_immed");
    Bind(isc_dsql_batch_execute, r, "isc_dsql_batch_execute");
  } else {
    Unbound(isc_dsql_batch_execute_immed);
    Unbound(isc_dsql_batch_execute);
  }

  Bind(isc_service_attach, r, "isc_service_attach");
  Bind(isc_service_detach, r, "isc_service_detach");
  Bind(isc_service_query, r, "isc_service_query");
  Bind(isc_service_start, r, "isc_service_start");
  // No XML-fetch library is ever opened.
  Unbound(isc_dsql_xml_fetch);
  Unbound(isc_dsql_xml_fetch_all);
  Unbound(isc_dsql_xml_buffer_fetch);
  Bind(isc_vax_integer, r, "isc_vax_integer");

  Bind(fb_get_master_interface, r, "fb_get_master_interface");
  // Without the master interface there is nothing to build on. OOApi stays empty and
  // GetOOApiVersion answers ooNotSupported, so callers stay with the handle-based functions.
  if (!IsLinked(fb_get_master_interface)) {
    Unbound(fb_get_statement_interface);
    Unbound(fb_get_database_handle);
    Unbound(fb_get_transaction_handle);
    return;
  }
  Bind(fb_get_database_handle, r, "fb_get_database_handle");
  Bind(fb_get_transaction_handle, r, "fb_get_transaction_handle");
  Bind(fb_get_statement_interface, r, "fb_get_statement_interface");
  // The level follows from what the library exports, not from its version number:
  // fb_get_statement_interface marks the newer one. If Init finds no master object, the new object
  // is discarded and OOApi stays empty.
  auto api = std::make_unique<TOOApi>(this, IsLinked(fb_get_statement_interface) ? ooVer4 : ooVer3);
  if (!api->Init()) return;
  OOApi = std::move(api);
  if (OOApi->GetLevel() == ooVer4) OOApi->CreateTimeZoneUtils();
}

TClientVersion TGDS::ParseClientVersion(const char* text, int (*majorVersion)(), int (*minorVersion)()) {
  TClientVersion v;
  std::string s(text, strnlen(text, 64));
  v.Platform = s.substr(0, 2);
  v.Kind = s.size() > 3 ? s[3] : 0;
  std::string rest = s.size() > 4 ? s.substr(4) : std::string();
  std::string numbers[4];
  int index = 0;
  // Any non-digit closes the current number, and four numbers or an apostrophe end the loop. Two
  // separators in a row leave an empty part: "3..1" gives major 3, minor 0 and release 1.
  for (std::size_t i = 0; i < rest.size() && index < 4 && rest[i] != '\''; ++i) {
    if (rest[i] >= '0' && rest[i] <= '9')
      numbers[index] += rest[i];
    else
      ++index;
  }
  std::int32_t* parts[4] = {&v.Major, &v.Minor, &v.Release, &v.Build};
  for (int i = 0; i < 4; ++i) *parts[i] = numbers[i].empty() ? 0 : std::atoi(numbers[i].c_str());
  std::size_t pos = rest.find("firebird");
  v.IsFirebird = pos != std::string::npos;
  if (v.IsFirebird) {
    // 8 is the length of "firebird". One following space is skipped, and the version then runs up
    // to the next space, a zero character or the end of the text.
    pos += 8;
    if (pos < rest.size() && rest[pos] == ' ') ++pos;
    std::size_t end = pos;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != 0) ++end;
    v.VersionText = rest.substr(pos, end - pos);
    std::string number = v.VersionText;
    std::size_t dot = number.find('.');
    char separator = DefaultDecimalSeparator();
    // StrToFloat reads the number with the local decimal separator, so a dot would be refused
    // where a comma is in use.
    if (dot != std::string::npos) number[dot] = separator;
    // Rounds because a decimal fraction is seldom exact in binary, and cutting it off could give a
    // value one too low. "2.5" becomes 25000.
    v.Version = std::llround(StrToFloat(number) * 10000.0);
  } else {
    // The two functions are called in this branch only, so for a Firebird client they may be stubs
    // without raising anything. Major 7 and minor 1 give "7.1" and 71000.
    int major = majorVersion(), minor = minorVersion();
    v.VersionText = std::to_string(major) + "." + std::to_string(minor);
    v.Version = std::llround((major + minor / 10.0) * 10000.0);
  }
  return v;
}

TOOApiVersion TGDS::GetOOApiVersion() const { return OOApi ? OOApi->GetLevel() : ooNotSupported; }

// An entry is identified by its data pointer alone. Registering the same data again changes
// nothing, even with another procedure, so each user is called once at unload.
void TGDS::RegisterUnloadCallback(TGDSUnloadProc proc, void* data) {
  TLock lock(GDSUnloadLock());
  for (const TUnloadCallback& cb : UnloadCallbacks)
    if (cb.Data == data) return;
  UnloadCallbacks.push_back({proc, data});
}

// Matches by the data pointer and ignores the procedure, in line with the registration. An unknown
// pointer is no error, which lets ReleaseAll call this after a callback that has already removed
// itself.
void TGDS::UnregisterUnloadCallback(TGDSUnloadProc, void* data) {
  TLock lock(GDSUnloadLock());
  for (auto it = UnloadCallbacks.begin(); it != UnloadCallbacks.end(); ++it)
    if (it->Data == data) {
      UnloadCallbacks.erase(it);
      return;
    }
}

int TGDS::UnloadCallbackCount() const {
  TLock lock(GDSUnloadLock());
  return static_cast<int>(UnloadCallbacks.size());
}

// Collects the text for the SQL code and the lines of the status vector. The vector needs at least
// two elements, as the error code is read from index 1. Both output texts are replaced, not
// extended.
void TGDS::GetErrorMessage(int sqlCode, bool isUTF8, int& iscErrorCode, const ISC_STATUS* statusVector,
                           std::string& message, std::string& sqlMessage) {
  constexpr int kBufferSize = 4096;
  // One byte more than the client is told about; the lambda below puts a zero there, so reading
  // the text cannot run past the buffer.
  std::vector<char> buffer(kBufferSize + 1, 0);
  // The interpret functions move this pointer from one message to the next, so they get a copy and
  // statusVector still points to the start.
  const ISC_STATUS* position = statusVector;
  iscErrorCode = static_cast<int>(static_cast<std::int32_t>(statusVector[1]));
  auto take = [&](std::string& out) {
    buffer[kBufferSize] = 0;
    ZQNCall::ClientTextToString(out, buffer.data(), isUTF8);
  };
  // Lock and Unlock are plain calls without a guard object, so the catch block has to release the
  // lock before the error goes on. An error is possible here: the stubs raise when a function is
  // not linked.
  Lock();
  try {
    isc_sql_interprete(static_cast<short>(sqlCode), buffer.data(), static_cast<short>(kBufferSize));
    take(sqlMessage);
    message.clear();
    buffer[0] = 0;
    for (;;) {
      ISC_LONG n;
      // The bounded form when the client has it; isc_interprete writes
      // without a limit.
      if (IsLinked(fb_interpret))
        n = fb_interpret(buffer.data(), kBufferSize, &position);
      else
        n = isc_interprete(buffer.data(), const_cast<ISC_STATUS**>(&position));
      // Zero or less means the vector holds no further message. With no message at all, the text
      // stays empty.
      if (n <= 0) break;
      std::string line;
      take(line);
      // The carriage return goes between the lines only, so two messages give "first\rsecond" with
      // none at the end.
      if (!message.empty()) message += '\r';
      message += line;
    }
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

// Does not return: it gathers the SQL code, the texts and the SQLSTATE and throws them as one
// EZQNError. The lock is released before GetErrorMessage, which takes it for itself.
void TGDS::RaiseStatusError(const ISC_STATUS* statusVector) {
  Lock();
  int sqlCode;
  try {
    sqlCode = isc_sqlcode(statusVector);
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
  int iscCode = 0;
  std::string message, sqlMessage;
  GetErrorMessage(sqlCode, false, iscCode, statusVector, message, sqlMessage);
  throw EZQNError(sqlCode, iscCode, message, sqlMessage, StatusSQLState(statusVector));
}

// An SQLSTATE has five characters, and the sixth byte of the buffer is for the final zero. A
// client without fb_sqlstate gives an empty state, and StandardState then has the status codes to
// work from.
std::string TGDS::StatusSQLState(const ISC_STATUS* statusVector) {
  std::string clientState;
  if (IsLinked(fb_sqlstate)) {
    char state[6] = {};
    fb_sqlstate(state, statusVector);
    clientState.assign(state, strnlen(state, 5));
  }
  return ZQNError::StandardState(clientState, ZQNError::StatusCodes(statusVector));
}

void TGDS::CheckStatus(const ISC_STATUS* statusVector) {
  if (StatusHasError(statusVector)) RaiseStatusError(statusVector);
}

// ---- TGDSList ----

TGDS* TGDSList::Find(const std::string& libraryName) {
  TGDSListState& state = ListState();
  TLock lock(state.Lock);
  std::string name = TrimStr(libraryName);
  // An empty name means the library loaded first, whichever it is, and null when none is loaded
  // yet.
  if (name.empty()) return state.Items.empty() ? nullptr : state.Items.front().get();
  for (const auto& gds : state.Items)
    if (strcasecmp(gds->GetLibraryName().c_str(), name.c_str()) == 0) return gds.get();
  return nullptr;
}

// The lock is held over the search and the load, so two threads that ask for the same name cannot
// both load it. If loading raises, the list is unchanged and a later call tries again.
TGDS* TGDSList::GetGDS(const std::string& libraryName) {
  TGDSListState& state = ListState();
  TLock lock(state.Lock);
  if (TGDS* found = Find(libraryName)) return found;
  auto gds = std::make_unique<TGDS>(libraryName);
  state.Items.push_back(std::move(gds));
  return state.Items.back().get();
}

// Needs no list and no lock: the flag is atomic and lies in storage that is never destroyed, so it
// can be read after Finalize and during exit.
bool TGDSList::ExitStarted() { return ModuleCell.State.ExitStarted.load(); }

int TGDSList::Count() {
  TGDSListState& state = ListState();
  TLock lock(state.Lock);
  return static_cast<int>(state.Items.size());
}

// The list is tested first and created last, so a list that exists implies the lock and the
// registry do too. A repeated call changes nothing.
void TGDSList::Initialize() {
  if (GDSList) return;
  UnloadLock = std::make_unique<TCriticalSection>();
  Statements = std::make_unique<TStatementRegistry>();
  GDSList = std::make_unique<TGDSListState>();
}

// The libraries have to go before the registry and the unload lock, since the TGDS destructor uses
// both. They are first moved out of the list, so their unload callbacks run without the list lock
// held. A second call finds nothing left to do.
void TGDSList::Finalize() {
  if (GDSList) {
    std::vector<std::unique_ptr<TGDS>> items;
    {
      TLock lock(GDSList->Lock);
      items.swap(GDSList->Items);
    }
    for (auto& gds : items) gds.reset();
    GDSList.reset();
  }
  Statements.reset();
  UnloadLock.reset();
}

// ---- TOOApi ----

TOOStatus::~TOOStatus() {
  // A status object belongs to the client library and is returned through dispose, not deleted.
  if (Status) Status->dispose();
}


const ISC_STATUS* TOOStatus::GetErrors() const { return Status ? Status->getErrors() : nullptr; }

TOOApi::TOOApi(TGDS* gds, TOOApiVersion level) : GDS(gds), Level(level) {}

TOOApi::~TOOApi() = default;

bool TOOApi::Init() {
  try {
    // A call through an unlinked slot raises; here that counts as having no object interface, not
    // as an error.
    Master = GDS->fb_get_master_interface();
  } catch (const std::exception&) {
    Master = nullptr;
  }
  // An unset or empty variable or the text "0" leaves the object road open. Any other value, such
  // as "1", closes it.
  const char* iscOnly = std::getenv("BRELIX_FB_ISC_ONLY");
  ObjectRoad = Master != nullptr && TGDS::IsLinked(GDS->fb_get_database_handle) &&
               TGDS::IsLinked(GDS->fb_get_transaction_handle) &&
               (iscOnly == nullptr || iscOnly[0] == 0 || std::strcmp(iscOnly, "0") == 0);
  // Reports the master object only. With the object road closed the result is still true, so the
  // decimal, 128-bit integer and time zone helpers remain available.
  return Master != nullptr;
}

// Copies the errors of a status object into a classic status vector and returns its error code, 0
// for none. Strings are copied as pointers, not as text, so the status object should outlive the
// use of the vector.
ISC_STATUS TOOApi::ToStatusVector(const TOOStatus& status, ISC_STATUS* statusVector) {
  constexpr ISC_STATUS argEnd = 0;
  constexpr ISC_STATUS argCString = 3;
  const ISC_STATUS* errors = status.HasErrors() ? status.GetErrors() : nullptr;
  int length = 0;
  if (errors != nullptr) {
    // Clusters: a kind and its value; a counted string has two values.
    while (errors[length] != argEnd) {
      // An entry is a kind and a value, except a counted string, which has a length and a pointer.
      // The values 1, code, 3, 4, pointer, 0 are thus read as one pair and one triple, and length
      // ends at 5.
      const int cluster = errors[length] == argCString ? 3 : 2;
      // Stops before an entry that would not leave room for the end mark. A long vector loses
      // whole entries at its end, never half of one.
      if (length + cluster >= ISC_STATUS_LENGTH) break;
      for (int i = 0; i < cluster; ++i) statusVector[length + i] = errors[length + i];
      length += cluster;
    }
  }
  // Too little for a code means no error, and the vector is written as success: 1, 0, end. The
  // caller's old contents cannot be taken for a new error.
  if (length < 2) {
    statusVector[0] = 1;
    statusVector[1] = 0;
    statusVector[2] = argEnd;
    return 0;
  }
  statusVector[length] = argEnd;
  return statusVector[1];
}

// Each call gets a fresh status object, so threads do not share one, and the returned wrapper
// gives it back. It is cleared with init before use, so no earlier error shows.
TOOStatus TOOApi::GetStatus() {
  if (!Master) ZQNError::RaiseError("The client library has no object interface");
  TOOStatus status(Master->getStatus());
  if (!status.Get()) ZQNError::RaiseError("The client library gave no status object");
  status.Get()->init();
  return status;
}

// Fetched once, on first need, and kept; the lock prevents two threads from doing so together. The
// pointer belongs to the client library and is not released here.
IUtil* TOOApi::GetUtil() {
  TLock lock(UtilLock);
  if (!Util) {
    if (!Master) ZQNError::RaiseError("The client library has no object interface");
    Util = Master->getUtilInterface();
    if (!Util) ZQNError::RaiseError("The client library gave no IUtil interface");
  }
  return Util;
}

void TOOApi::CheckStatus(const TOOStatus& status) {
  if (!status.HasErrors()) return;
  const ISC_STATUS* errors = status.GetErrors();
  // A status can be flagged without a usable vector. A general error is raised then, so that the
  // failure is not passed over.
  if (!errors || !TGDS::StatusHasError(errors)) ZQNError::RaiseError("The client library reported an error");
  GDS->RaiseStatusError(errors);
}

int TOOApi::GetSQLCode(const TOOStatus& status) {
  const ISC_STATUS* errors = status.GetErrors();
  if (!errors) return 0;
  return GDS->isc_sqlcode(errors);
}

// Does not raise: on failure the result is null, and resultCode and statusVector hold the reason.
// Callers should test the code, not only the pointer.
IStatement* TOOApi::GetStatementInterface(ISC_STATUS* statusVector, isc_stmt_handle* statementHandle,
                                          ISC_STATUS& resultCode) {
  IStatement* statement = nullptr;
  resultCode = GDS->fb_get_statement_interface(statusVector, &statement, statementHandle);
  return resultCode == 0 ? statement : nullptr;
}

// The caller owns the returned metadata and has to release it. A null statement gives null without
// a call.
IMessageMetadata* TOOApi::GetOutputMetadata(IStatement* statement) {
  if (!statement) return nullptr;
  TOOStatus status = GetStatus();
  IMessageMetadata* metadata = statement->getOutputMetadata(status.Get());
  CheckStatus(status);
  return metadata;
}

std::string TOOApi::DecFloatToString(const void* value, int sqlType) {
  if (sqlType != SQL_DEC16 && sqlType != SQL_DEC34)
    ZQNError::RaiseError(FormatStr("Unsupported DECFLOAT SQL type %d", sqlType));
  TOOStatus status = GetStatus();
  // Both widths are handled through one pointer type, and the interface behind it determines how
  // many bytes of value are read. The status is checked twice: once for getting the interface and
  // once for the conversion.
  IDecFloat16* df = sqlType == SQL_DEC16 ? GetUtil()->getDecFloat16(status.Get())
                                         : GetUtil()->getDecFloat34(status.Get());
  CheckStatus(status);
  // The client is told 64 bytes of the 65, so the last stays zero and the text always has an end.
  char buffer[65] = {};
  df->toString(status.Get(), value, 64, buffer);
  CheckStatus(status);
  return std::string(buffer, strnlen(buffer, 64));
}

void TOOApi::StringToDecFloat(int sqlType, const std::string& text, void* dest) {
  // Other SQL types return without writing dest, whereas DecFloatToString raises for them. The
  // caller must provide 8 bytes for the 16-digit form and 16 bytes for the 34-digit form.
  if (sqlType != SQL_DEC16 && sqlType != SQL_DEC34) return;
  TOOStatus status = GetStatus();
  IDecFloat16* df = sqlType == SQL_DEC16 ? GetUtil()->getDecFloat16(status.Get())
                                         : GetUtil()->getDecFloat34(status.Get());
  CheckStatus(status);
  df->fromString(status.Get(), text.c_str(), dest);
  CheckStatus(status);
}

// The scale is a power of ten as in Firebird columns: the stored integer 12345 with scale -2 reads
// as "123.45".
std::string TOOApi::Int128ToString(const void* value, int scale) {
  TOOStatus status = GetStatus();
  IInt128* i128 = GetUtil()->getInt128(status.Get());
  CheckStatus(status);
  char buffer[65] = {};
  i128->toString(status.Get(), value, scale, 64, buffer);
  CheckStatus(status);
  return std::string(buffer, strnlen(buffer, 64));
}

// The reverse of Int128ToString: "123.45" with scale -2 stores 12345. The destination must have
// room for 16 bytes.
void TOOApi::StringToInt128(int scale, const std::string& text, void* dest) {
  TOOStatus status = GetStatus();
  IInt128* i128 = GetUtil()->getInt128(status.Get());
  CheckStatus(status);
  i128->fromString(status.Get(), scale, text.c_str(), dest);
  CheckStatus(status);
}

void TOOApi::CreateTimeZoneUtils() { TimeZoneUtils = std::make_unique<TTimeZoneUtils>(this); }

// ---- Character sets and text ----

namespace ZQNCall {

// A row's position must equal its ID, because GetCharsetInfo uses the ID as the index. That is why
// unused numbers have rows of their own; leaving one out would shift those behind it.
const TCharsetMap GDSCharsets[CharsetCount] = {
    {0, "NONE", 1, 0, 0},
    {1, "OCTETS", 1, 0, 0},
    {2, "ASCII", 1, 20127, 20127},
    {3, "UNICODE_FSS", 3, 65001, 65001},
    {4, "UTF8", 4, 65001, 65001},
    {5, "SJIS_0208", 2, 20932, 20932},
    {6, "EUCJ_0208", 2, 20932, 20932},
    {7, "Unknown", 0, 0, 0},
    {8, "Unknown", 0, 0, 65001},
    {9, "DOS737", 1, 737, 737},
    {10, "DOS437", 1, 437, 437},
    {11, "DOS850", 1, 850, 850},
    {12, "DOS865", 1, 865, 865},
    {13, "DOS860", 1, 860, 860},
    {14, "DOS863", 1, 863, 863},
    {15, "DOS775", 1, 775, 775},
    {16, "DOS858", 1, 858, 858},
    {17, "DOS862", 1, 862, 862},
    {18, "DOS864", 1, 864, 864},
    {19, "NEXT", 1, 0, 0},
    {20, "Unknown", 0, 0, 0},
    {21, "ISO8859_1", 1, 28591, 28591},
    {22, "ISO8859_2", 1, 28592, 28592},
    {23, "ISO8859_3", 1, 28593, 28593},
    {24, "Unknown", 0, 0, 0},
    {25, "Unknown", 0, 0, 0},
    {26, "Unknown", 0, 0, 0},
    {27, "Unknown", 0, 0, 0},
    {28, "Unknown", 0, 0, 0},
    {29, "Unknown", 0, 0, 0},
    {30, "Unknown", 0, 0, 0},
    {31, "Unknown", 0, 0, 0},
    {32, "Unknown", 0, 0, 0},
    {33, "Unknown", 0, 0, 0},
    {34, "ISO8859_4", 1, 28594, 28594},
    {35, "ISO8859_5", 1, 28595, 28595},
    {36, "ISO8859_6", 1, 28596, 28596},
    {37, "ISO8859_7", 1, 28597, 28597},
    {38, "ISO8859_8", 1, 28598, 28598},
    {39, "ISO8859_9", 1, 28599, 28605},
    {40, "ISO8859_13", 1, 28603, 28603},
    {41, "Unknown", 0, 0, 0},
    {42, "Unknown", 0, 0, 0},
    {43, "Unknown", 0, 0, 0},
    {44, "KSC_5601", 2, 949, 949},
    {45, "DOS852", 1, 852, 852},
    {46, "DOS857", 1, 857, 857},
    {47, "DOS861", 1, 861, 861},
    {48, "DOS866", 1, 866, 866},
    {49, "DOS869", 1, 869, 869},
    {50, "CYRL", 1, 1251, 1251},
    {51, "WIN1250", 1, 1250, 1250},
    {52, "WIN1251", 1, 1251, 1251},
    {53, "WIN1252", 1, 1252, 1252},
    {54, "WIN1253", 1, 1253, 1253},
    {55, "WIN1254", 1, 1254, 1254},
    {56, "BIG_5", 2, 950, 950},
    {57, "GB_2312", 2, 936, 936},
    {58, "WIN1255", 1, 1255, 20866},
    {59, "WIN1256", 1, 1256, 65001},
    {60, "WIN1257", 1, 1257, 1257},
    {61, "Unknown", 0, 0, 0},
    {62, "Unknown", 0, 0, 0},
    {63, "KOI8R", 1, 20866, 20866},
    {64, "KOI8U", 1, 21866, 65001},
    {65, "WIN1258", 1, 1258, 1258},
    {66, "TIS620", 1, 874, 874},
    {67, "GBK", 2, 936, 936},
    {68, "CP943C", 2, 943, 943},
    {69, "GB18030", 4, 54936, 54936},
    {70, "BASE64 ", 1, 0, 0},
};

// Picks one of a row's two code pages: ID 39 gives 28599 with useFirst and 28605 without. A number
// outside the table returns false and leaves codePage untouched. An unused row returns true, so a
// code page of 0 has to be expected.
bool GetCharsetInfo(int id, std::uint16_t& codePage, bool useFirst) {
  if (id < 0 || id >= CharsetCount || GDSCharsets[id].ID != id) return false;
  codePage = useFirst ? GDSCharsets[id].CodePage : GDSCharsets[id].AltCodePage;
  return true;
}

namespace {

// Bytes of the form 10xxxxxx continue a UTF-8 character: 0xA9 does, 0xC3 starts one.
inline bool IsTrail(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

namespace {

// Sets 3 and 4 are UNICODE_FSS and UTF8. The test for more than one byte per character also keeps
// the callers from dividing by zero.
bool IsUtf8Charset(int charsetID, int bytesPerChar) {
  return bytesPerChar > 1 && (charsetID == 3 || charsetID == 4);
}

}  // namespace

// A 40-byte UTF8 column with 4 bytes per character holds 10 characters. For other sets,
// double-byte ones included, the byte length is returned unchanged.
int FixedCharCount(int byteLength, int charsetID, int bytesPerChar) {
  return IsUtf8Charset(charsetID, bytesPerChar) ? byteLength / bytesPerChar : byteLength;
}

// A fixed UTF-8 column is as long as its widest characters would need and is padded with blanks,
// so the surplus has to be cut. Two characters in 8 bytes holding C3 A9 and six blanks: the second
// character is the first blank, so the result is 3.
int FixedCharByteLength(const char* text, int byteLength, int charsetID, int bytesPerChar) {
  if (!text || byteLength <= 0 || !IsUtf8Charset(charsetID, bytesPerChar)) return byteLength;
  const int maxChars = byteLength / bytesPerChar;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  // end: where the character after the first maxChars characters starts.
  int chars = 0, end = 0;
  for (; end < byteLength; ++end) {
    if (IsTrail(s[end])) continue;
    if (chars == maxChars) break;
    ++chars;
  }
  // Anything but blanks behind the last permitted character means the data is not padded as
  // expected, and the full length is returned so that nothing is lost.
  for (int i = end; i < byteLength; ++i)
    if (s[i] != ' ') return byteLength;
  return end;
}

// Converts up to sourceBytes or the first zero byte and returns the bytes written, the terminator
// included when asked for. Malformed input is reported through AssertionFailed. A full destination
// is no error: the conversion stops after the last whole character.
int Utf8ToWs(const char* source, int sourceBytes, WideChar* dest, int destBytes, bool addNull) {
  if (!source) AssertionFailed("Utf8ToWs: Source is nil");
  if (!dest) AssertionFailed("Utf8ToWs: Destination is nil");
  // Only whole code units fit.
  destBytes &= ~1;
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  int read = 0, written = 0;
  // Remembers whether the last character took two units, which the terminator step needs if it has
  // to take that character back.
  bool lastWasPair = false;
  while (read < sourceBytes && s[read] != 0) {
    unsigned char b = s[read];
    std::uint32_t cp;
    if (b < 0x80) {
      cp = b;
      read += 1;
    } else {
      if (read + 1 >= sourceBytes) AssertionFailed("Utf8ToWs: Incomplete multibyte char");
      int length;
      // The first byte gives the length and its low bits start the code point. Bytes 80 to BF
      // cannot start a character and those above F4 would exceed Unicode, so both are refused.
      if (b >= 0xC0 && b <= 0xDF) {
        length = 2;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        cp = b & 0x07;
      } else {
        AssertionFailed("Utf8ToWs: Malformed trail byte or out of range char");
      }
      for (int k = 1; k < length; ++k) {
        if (read + k >= sourceBytes) AssertionFailed("Utf8ToWs: Incomplete multibyte char");
        if (!IsTrail(s[read + k]))
          AssertionFailed(k < length - 1 ? "Utf8ToWs: Malformed trail byte or out of range char"
                                         : "Utf8ToWs: Malformed trail byte");
        // Each further byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and then 0x20AC,
        // the euro sign.
        cp = (cp << 6) | (s[read + k] & 0x3F);
      }
      // The first-byte test still lets F4 90 80 80 through, which is 0x110000, so the finished
      // value is tested as well.
      if (cp > 0x10FFFF) AssertionFailed("Utf8ToWs: Malformed trail byte or out of range char");
      read += length;
    }
    if (cp >= 0x10000) {
      // A pair needs four bytes. If fewer are left nothing is written, so no half pair ends the
      // text.
      if (written + 3 >= destBytes) break;
      // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D, and the lower ten,
      // 0x200, give DE00.
      cp -= 0x10000;
      dest[written / 2] = static_cast<WideChar>(0xD800 + (cp >> 10));
      dest[written / 2 + 1] = static_cast<WideChar>(0xDC00 + (cp & 0x3FF));
      written += 4;
      lastWasPair = true;
    } else {
      if (written + 1 >= destBytes) break;
      dest[written / 2] = static_cast<WideChar>(cp);
      written += 2;
      lastWasPair = false;
    }
  }
  if (addNull && destBytes > 0) {
    // With no room left, the terminator replaces the last character, and both units of it if it
    // was a pair. "ab" into 4 bytes leaves "a" and the zero, and 4 is returned.
    if (written + 2 > destBytes) written -= lastWasPair ? 4 : 2;
    dest[written / 2] = 0;
    written += 2;
  }
  return written;
}

int Utf8ToWide(const char* source, int sourceBytes, WideChar* dest, int destBytes, bool addNull) {
  return Utf8ToWs(source, sourceBytes, dest, destBytes, addNull);
}

// The destination size includes the final zero, and so does the returned count. The text goes
// through UTF-16 and back. A size of 1 converts nothing, stores an empty text and returns 1.
int Utf8ToAnsiBuffer(const char* source, int sourceBytes, char* dest, int destChars) {
  if (destChars <= 0) return 0;
  std::vector<WideChar> wide(static_cast<std::size_t>(destChars));
  int units = destChars > 1 ? Utf8ToWs(source, sourceBytes, wide.data(), (destChars - 1) * 2, false) / 2 : 0;
  // One byte is held back here, so the index for the zero on the next line is at most destChars -
  // 1.
  std::size_t bytes = QsFunctions::UnicodeToUtf8(dest, static_cast<std::size_t>(destChars - 1), wide.data(),
                                                 static_cast<std::size_t>(units));
  dest[bytes] = 0;
  return static_cast<int>(bytes) + 1;
}

void Utf8ToAnsi(std::string& text, const char* source, int sourceBytes) {
  text.clear();
  if (sourceBytes <= 0) return;
  // A UTF-8 text never needs more code units than it has bytes.
  std::vector<WideChar> wide(static_cast<std::size_t>(sourceBytes));
  // The conversion ends at the first zero byte, so a text with an embedded zero is cut there even
  // when sourceBytes is larger.
  int units = Utf8ToWs(source, sourceBytes, wide.data(), sourceBytes * 2, false) / 2;
  text = QsFunctions::Utf8Encode(wide.data(), static_cast<std::size_t>(units));
}

// The source must end with a zero unit, as its length is counted here. The destination gets no
// terminator from this function; the caller works with the returned byte count.
int WideToUtf8Buffer(const WideChar* source, char* dest, int destBytes) {
  if (!source || destBytes <= 0) return 0;
  std::size_t length = 0;
  while (source[length] != 0) ++length;
  return static_cast<int>(QsFunctions::UnicodeToUtf8(dest, static_cast<std::size_t>(destBytes), source, length));
}

int AnsiToUtf8Buffer(const char* source, char* dest, int destBytes) {
  if (!source || destBytes <= 0) return 0;
  // 8-bit text is UTF-8 already; copy whole characters only.
  std::size_t length = std::strlen(source);
  std::size_t count = std::min(length, static_cast<std::size_t>(destBytes));
  // Only a cut text needs care. s[count] is the first byte left out; if it continues a character,
  // that character was split and the count steps back to its start. "aé" has 3 bytes: with room
  // for 2 the count falls to 1 and "a" is copied.
  if (count < length) {
    const auto* s = reinterpret_cast<const unsigned char*>(source);
    while (count > 0 && IsTrail(s[count])) --count;
  }
  std::memcpy(dest, source, count);
  return static_cast<int>(count);
}

// Keeps its own copy of the bytes, so a pointer into it is good only while this object lives. For
// a UTF-8 client the text is decoded and encoded again instead of being copied byte by byte.
TClientText::TClientText(const std::string& text, bool isUTF8)
    : Bytes(isUTF8 ? QsFunctions::Utf8Encode(QsFunctions::Utf8Decode(text)) : text) {}

TClientText StringToClientText(const std::string& text, bool isUTF8) { return TClientText(text, isUTF8); }

// Takes exactly length bytes, embedded zeros included, so it suits column buffers. A null buffer
// or a length of 0 or less gives an empty text and leaves no old value behind.
void ClientBufferToString(std::string& text, const char* buffer, int length, bool isUTF8) {
  if (!buffer || length <= 0) {
    text.clear();
    return;
  }
  text.assign(buffer, static_cast<std::size_t>(length));
  if (isUTF8) text = QsFunctions::Utf8Encode(QsFunctions::Utf8Decode(text));
}

// Relies on a terminating zero to find the length. GetErrorMessage makes sure of one by writing it
// at the end of its buffer first.
void ClientTextToString(std::string& text, const char* address, bool isUTF8) {
  if (!address) {
    text.clear();
    return;
  }
  ClientBufferToString(text, address, static_cast<int>(std::strlen(address)), isUTF8);
}

}  // namespace ZQNCall

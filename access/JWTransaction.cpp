// The provider-neutral transaction: connection list, state, options.
#include "access/JWTransaction.h"

#include <algorithm>

#include "access/RNConsts.h"
#include "rtl/Exceptions.h"

// Holds the part of a transaction that needs no server: the connections it spans, the active flag,
// the isolation level and the read-only flag. Whether it is active is asked through the virtual
// GetInTransaction, which GetActive, CheckInactive and CheckActive all call, so a provider that
// overrides it changes them together. The code here writes the flag only in AssignConnect and
// Reset; a derived class that starts or ends a transaction has to keep it up to date or answer
// GetInTransaction in another way.
std::unique_ptr<TJWTransaction> TJWTransactionClass::Create() const { return std::make_unique<TJWTransaction>(); }

const TJWTransactionClass& TJWTransactionClass::Base() {
  static const TJWTransactionClass instance;
  return instance;
}

TJWTransaction::TJWTransaction() = default;
TJWTransaction::~TJWTransaction() = default;

bool TJWTransaction::AddConnection(TJWConnection* connection) {
  // A pointer is listed at most once, so a single RemoveConnection takes the connection out
  // however often it was offered.
  if (std::find(Connections.begin(), Connections.end(), connection) != Connections.end()) return false;
  Connections.push_back(connection);
  return true;
}

bool TJWTransaction::RemoveConnection(TJWConnection* connection) {
  auto it = std::find(Connections.begin(), Connections.end(), connection);
  if (it == Connections.end()) return false;
  Connections.erase(it);
  return true;
}

bool TJWTransaction::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case JWProps::prIsolationLevel:
      // Only the low byte of the integer survives the cast: 258 would be stored as 2.
      IsolationLevel = static_cast<TJWIsolationLevel>(static_cast<std::uint8_t>(value.AsInteger()));
      return true;
    case JWProps::prTransactionReadOnly:
      ReadOnly = value.AsBoolean();
      return true;
    default:
      // No return follows the switch, so this path relies on UnknownProp not coming back.
      JWAccess::UnknownProp(prop);
  }
}

bool TJWTransaction::GetProp(int prop, Variant& value) {
  switch (prop) {
    case JWProps::prIsolationLevel:
      value = Variant(static_cast<std::int64_t>(IsolationLevel));
      return true;
    case JWProps::prTransactionReadOnly:
      value = Variant(ReadOnly);
      return true;
    default:
      JWAccess::UnknownProp(prop);
  }
}

bool TJWTransaction::GetInTransaction() { return Active; }

bool TJWTransaction::GetActive() { return GetInTransaction(); }

void TJWTransaction::AssignConnect(TJWTransaction* source) {
  Active = source->Active;
  // The flag is only ever cleared here; assigning from an inactive source leaves OwnsNativeHandle
  // as it was.
  if (Active) OwnsNativeHandle = false;
}

void TJWTransaction::StartTransaction() { JWAccess::MustBeOverrided(); }
void TJWTransaction::Commit() { JWAccess::MustBeOverrided(); }
void TJWTransaction::Rollback() { JWAccess::MustBeOverrided(); }

std::int64_t TJWTransaction::GetTransactionId() { return 0; }

void TJWTransaction::CommitRetaining() { JWAccess::OperationNotSupported(); }
void TJWTransaction::RollbackRetaining() { JWAccess::OperationNotSupported(); }
void TJWTransaction::Savepoint(const std::string&) { JWAccess::OperationNotSupported(); }
void TJWTransaction::ReleaseSavepoint(const std::string&) { JWAccess::OperationNotSupported(); }
void TJWTransaction::RollbackToSavepoint(const std::string&) { JWAccess::OperationNotSupported(); }

// Connections, isolation level, read-only flag and handle ownership survive a reset.
void TJWTransaction::Reset() { Active = false; }

bool TJWTransaction::IsReadOnlyReadCommitted() { return false; }

TJWConnection* TJWTransaction::GetConnection(int index) const {
  if (index < 0 || index >= GetConnectionCount()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return Connections[static_cast<std::size_t>(index)];
}

void TJWTransaction::CheckInactive() {
  if (GetInTransaction()) throw Exception(RNConsts::sintransaction);
}

void TJWTransaction::CheckActive() {
  if (!GetInTransaction()) throw Exception(RNConsts::snotintransaction);
}

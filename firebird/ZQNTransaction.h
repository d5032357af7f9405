// The Firebird transaction and its transaction parameter buffer (TPB).
//
// TGDSTransaction runs one client transaction over all its connections at
// once (isc_start_multiple with one TEB entry per connection, all sharing
// one TPB built from the isolation level, the read-only flag and named
// items), commits and rolls back with or without keeping the context,
// manages savepoints by SQL and reports the server's transaction id.
//
// Guarantees:
// - A named item is skipped only when the same item code was written
//   before; lengths and values inside the buffer never hide an item, and
//   the table-reservation items (lock_read, lock_write with shared,
//   protected, exclusive) may repeat, one group per table.
// - A table name longer than 255 bytes is refused instead of overflowing
//   its length byte.
// - A commit is reported done only when the server committed: while a
//   connection of the transaction is handling its own lost link, commit
//   forgets the handle and raises instead of returning.
// - A failed commit is rolled back before its error leaves Commit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/JWTransaction.h"
#include "firebird/ZQNCall.h"
#include "rtl/RtlTypes.h"

class TZQNObjectCursor;

class TGDSConnection;

namespace ZQNProps {
constexpr int prTransactionParams = 1033;  // transaction: named TPB items of ilCustom
}

namespace ZQNTransaction {
// TPB item name of a table position (1-22), empty otherwise.
std::string TPBName(int code);
// The TPB for a level, read-only flag and "name[=value]" lines.
TBytes BuildTPB(TJWIsolationLevel level, bool readOnly, const std::vector<std::string>& params);
}  // namespace ZQNTransaction

// One entry of the array isc_start_multiple takes.
struct TGDSTEB {
  isc_db_handle* Database;
  std::int32_t TPBLength;
  std::int32_t Padding;
  const std::uint8_t* TPB;
};
static_assert(sizeof(TGDSTEB) == 24, "TEB entries are 24 bytes");

class TGDSTransaction : public TJWTransaction {
 public:
  TGDSTransaction();
  // Forgets the handle: an active transaction is neither committed nor
  // rolled back.
  ~TGDSTransaction() override;

  static const TJWTransactionClass& Class();

  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) override;
  bool GetInTransaction() override { return Handle != 0; }
  void AssignConnect(TJWTransaction* source) override;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  std::int64_t GetTransactionId() override;
  void CommitRetaining() override;
  void RollbackRetaining() override;
  void Savepoint(const std::string& name) override;
  void ReleaseSavepoint(const std::string& name) override;
  void RollbackToSavepoint(const std::string& name) override;
  void Reset() override {
    Handle = 0;
    ++EndCount;
  }
  bool IsReadOnlyReadCommitted() override { return ReadOnly && IsolationLevel == ilReadCommitted; }

  // The status check of a failed client call (no connection involved).
  virtual void CheckStatus(ISC_STATUS* statusVector, bool handleErrors);
  void CheckResult(ISC_STATUS result);

  // Takes the other transaction's handle (0 without one).
  void AssignHandle(TGDSTransaction* other);
  TGDSConnection* GetGDSConnection(int index) const;
  const std::vector<std::string>& GetParams() const { return Params; }
  // For ilCustom the lines are re-split at ";"; otherwise copied.
  void SetParams(const std::vector<std::string>& lines);
  std::string GetParamsText() const;

  isc_tr_handle* GetHandleCell() { return &Handle; }
  isc_tr_handle GetHandle() const { return Handle; }
  // The object interface of the transaction while the transaction holds the
  // handle StartTransaction converted from it (one connection attached
  // through the object interface); nullptr otherwise. The handle owns the
  // object: commit or rollback of the handle frees it.
  ITransaction* GetTransactionIntf() const {
    return Handle != 0 && Handle == TransactionIntfHandle ? TransactionIntf : nullptr;
  }
  TGDS* GetGDS() const { return GDS; }
  // The object-interface cursors open in this transaction: each is closed
  // (TZQNObjectCursor::TransactionEnding) right before the commit or
  // rollback that ends it, because the client releases the result sets of
  // a transaction ended through its handle (the cursor's reference with
  // them): a result set is never touched once its transaction ended. A
  // transaction given up with its lost link drops them without a call
  // (TZQNObjectCursor::TransactionLost). A cursor registers when it opens
  // and unregisters when it closes or goes away; each cursor belongs to
  // the one connection whose command opened it, and is closed only on
  // the thread that runs that connection's calls.
  void ObjectCursorOpened(TZQNObjectCursor* cursor);
  void ObjectCursorClosed(TZQNObjectCursor* cursor);
  // Closes the registered cursors and counts an end (GetEndCount): right
  // before the transaction ends, by Commit and Rollback, and by a command
  // about to run COMMIT or ROLLBACK as SQL on the transaction's handle
  // (which releases the result sets all the same).
  void CloseObjectCursors();
  // How many times the transaction has ended (commit or rollback, not the
  // retaining forms, counting a transaction given up with its lost link):
  // a cursor opened at one count was closed by the server at any other.
  std::uint64_t GetEndCount() const { return EndCount; }
  ISC_STATUS* GetStatusVector() { return StatusVector; }
  int GetLastErrorCode() const { return LastErrorCode; }
  const TBytes& GetTPB() const { return TPB; }

 private:
  void BuildTPB();
  void SetParamLines(std::vector<std::string> lines);
  // True when a connection of the transaction is handling its lost link.
  bool IsConnectionLost() const;
  void ExecuteImmediate(const std::string& sql);
  // Starts the transaction on the connections' handles: through the
  // attachment's object interface for one such connection, else
  // isc_start_multiple. Returns the isc_ result; errors are in StatusVector.
  ISC_STATUS StartOnHandles(std::vector<TGDSTEB>& teb);
  // Drops the registered cursors without a client call (the link is lost).
  void ForgetObjectCursors();

  isc_tr_handle Handle = 0;
  // See GetTransactionIntf; StartStatus holds the texts StatusVector points
  // at after a failed object-interface start.
  ITransaction* TransactionIntf = nullptr;
  isc_tr_handle TransactionIntfHandle = 0;
  std::unique_ptr<TOOStatus> StartStatus;
  std::vector<TZQNObjectCursor*> ObjectCursors;
  std::uint64_t EndCount = 0;
  TISCStatusVector StatusVector = {};
  int LastErrorCode = 0;
  TGDS* GDS = nullptr;
  TBytes TPB;
  bool TPBDirty = true;
  bool FailedCommit = false;
  std::vector<std::string> Params;
};

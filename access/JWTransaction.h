// The provider-neutral transaction of the data-access core.
//
// TJWTransaction keeps the connections it spans, its active state, its
// isolation level and read-only flag (property codes 22 and 23), and
// declares start, commit and roll back with their retaining and savepoint
// variants; a provider derives its class and makes the server calls. Every
// connection owns one internal transaction its commands share.
//
// Guarantees: the base never calls a server; starting, committing and
// rolling back fail the assertion "Must be overrided" until a provider
// overrides them, the retaining and savepoint variants raise "Operation is
// not supported by the database". Lock/Unlock let a caller (the batch
// execution of a command) hold other callers off; the transaction takes its
// lock nowhere itself. The connection list does not own the connections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/JWAccess.h"
#include "rtl/Object.h"
#include "rtl/Sync.h"
#include "rtl/Variant.h"

class TJWTransaction : public TObject {
 public:
  TJWTransaction();
  ~TJWTransaction() override;
  TJWTransaction(const TJWTransaction&) = delete;
  TJWTransaction& operator=(const TJWTransaction&) = delete;

  // Appends the connection unless listed; true when appended.
  virtual bool AddConnection(TJWConnection* connection);
  // Removes the connection; true when it was listed.
  virtual bool RemoveConnection(TJWConnection* connection);
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value);
  virtual bool GetInTransaction();
  virtual bool GetActive();
  // Takes over the active state of source; an active one is not owned.
  virtual void AssignConnect(TJWTransaction* source);
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual std::int64_t GetTransactionId();
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  virtual void Savepoint(const std::string& name);
  virtual void ReleaseSavepoint(const std::string& name);
  virtual void RollbackToSavepoint(const std::string& name);
  // Marks the transaction inactive without a server call.
  virtual void Reset();
  virtual bool IsReadOnlyReadCommitted();

  TJWConnection* GetConnection(int index) const;
  int GetConnectionCount() const { return static_cast<int>(Connections.size()); }
  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }
  // "Can't perform operation on active transaction" when in a transaction.
  void CheckInactive();
  // "Can't perform operation on inactive transaction" when not.
  void CheckActive();

  TJWIsolationLevel GetIsolationLevel() const { return IsolationLevel; }
  bool GetReadOnly() const { return ReadOnly; }
  bool GetOwnsNativeHandle() const { return OwnsNativeHandle; }

 protected:
  TCriticalSection FLock;
  bool Active = false;
  std::vector<TJWConnection*> Connections;
  TJWIsolationLevel IsolationLevel = ilReadCommitted;
  bool ReadOnly = false;
  bool OwnsNativeHandle = true;
};

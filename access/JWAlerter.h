// The event alerter, the server cursor handle and the record walker.
//
// TJWAlerter is the abstract listener for named server events: it keeps
// the connection, transaction and event names, and a provider implements
// sending, starting and stopping (and calls OnEvent when an event arrives).
// TJWCursor is the abstract, reference-counted handle of a server cursor.
// TDataHelper walks and fills a record store through a record buffer of its
// own, addressing fields by number (1 = the first descriptor); it is how
// catalog code builds result rows.
//
// Guarantees: TDataHelper owns its buffer and releases it (with the complex
// values a filled record holds, when the record was not appended) on
// FreeBuffer, AllocBuffer and destruction; the store it walks is not owned.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memdata/SharedObject.h"
#include "rtl/Object.h"
#include "rtl/Variant.h"

class TData;
class TJWConnection;
class TJWTransaction;

using TJWAlerterEvent = std::function<void(const std::string& eventName, const Variant& message)>;

class TJWAlerter : public TObject {
 public:
  TJWAlerter() = default;

  virtual void SetConnection(TJWConnection* value) { Connection = value; }
  virtual void SetTransaction(TJWTransaction* value) { Transaction = value; }
  // Code 5 is accepted without effect; any other code fails an assertion.
  virtual bool SetProp(int prop, const Variant& value);
  // No code is handled (assertion failure naming the code).
  virtual bool GetProp(int prop, Variant& value);
  virtual void SendEvent(const std::string& eventName);
  virtual void Start();
  virtual void Stop();
  virtual bool IsActive() { return Active; }

  TJWConnection* GetConnection() const { return Connection; }
  TJWTransaction* GetTransaction() const { return Transaction; }
  std::vector<std::string>& GetEventNames() { return EventNames; }

  TJWAlerterEvent OnEvent;
  // A further callback slot for providers.
  std::function<void()> OnProviderEvent;

 protected:
  TJWConnection* Connection = nullptr;
  TJWTransaction* Transaction = nullptr;
  std::vector<std::string> EventNames;
  bool Active = false;
};

// Handle of a server cursor (abstract; providers derive from it).
class TJWCursor : public TSharedObject {
 public:
  virtual void FreeCursor() = 0;
  std::string ClassName() const override { return "TJWCursor"; }
};

class TDataHelper {
 public:
  explicit TDataHelper(TData& data) : Data(&data) {}
  ~TDataHelper();
  TDataHelper(const TDataHelper&) = delete;
  TDataHelper& operator=(const TDataHelper&) = delete;

  void AllocBuffer();
  void FreeBuffer();
  // An empty record (complex values created when the store has them).
  void InitRecord();
  // Appends the buffer as a new record; the store takes its values over.
  void AppendRecord();
  // Reads the store's next record; false at its end.
  bool Next();
  Variant GetFieldValue(int fieldNo);
  void SetFieldValue(int fieldNo, const Variant& value);
  void* GetRecordBuffer() const { return RecordBuffer; }

 private:
  class TFieldDesc* Field(int fieldNo) const;
  // Releases the complex values of an initialised record not handed over.
  void ReleaseRecordValues();

  TData* Data;
  void* RecordBuffer = nullptr;
  bool OwnsValues = false;
};

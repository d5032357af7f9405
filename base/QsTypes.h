// Small types both halves of the system share: the variant/safe-array
// errors, EJWError (the data-access library's coded error), TJWObjectList
// (a list that owns its objects), the key/value lists TIntValueStringList and
// TStrValueStringList (ASCII case-insensitive keys, optionally sorted),
// TBufferedFileStream, the asynchronous-result interface and two
// enumerations.
//
// None of these types locks anything: a list or stream belongs to one thread
// at a time. Index errors raise EListError; a list is unchanged by a failed
// operation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Guid.h"
#include "rtl/Object.h"
#include "rtl/RefCounted.h"
#include "rtl/Stream.h"
#include "rtl/Sync.h"

// ---- Errors ----

class ESafeArrayError : public Exception {
 public:
  // An empty message becomes "Unexpected variant or safe array error: %s%.8x"
  // with the code in hexadecimal.
  ESafeArrayError(std::int32_t errorCode, const std::string& message);
  std::unique_ptr<Exception> Clone() const override { return std::make_unique<ESafeArrayError>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
  std::int32_t ErrorCode;
};
BRELIX_DECLARE_EXCEPTION(ESafeArrayCreateError, ESafeArrayError);
BRELIX_DECLARE_EXCEPTION(ESafeArrayBoundsError, ESafeArrayError);
BRELIX_DECLARE_EXCEPTION(ESafeArrayLockedError, ESafeArrayError);

// The data-access library's base error: a code chosen by the raiser and a
// message. A server error also carries the SQL-standard SQLSTATE the server
// reported for it (five characters; empty when none is known), from which
// the entry points choose the state an application sees.
class EJWError : public Exception {
 public:
  EJWError(int errorCode, std::string message) : Exception(std::move(message)), ErrorCode(errorCode) {}
  EJWError(int errorCode, std::string message, std::string sqlState)
      : Exception(std::move(message)), ErrorCode(errorCode), SQLState(std::move(sqlState)) {}
  std::unique_ptr<Exception> Clone() const override { return std::make_unique<EJWError>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
  int ErrorCode;
  std::string SQLState;
};

// ---- Owning object list ----

// A list of objects that owns them: Delete, Clear, Remove, replacing an item
// and destroying the list free the objects; Extract hands one back alive.
// Items may be null.
class TJWObjectList : public TObject {
 public:
  TJWObjectList() = default;
  TJWObjectList(const TJWObjectList&) = delete;
  TJWObjectList& operator=(const TJWObjectList&) = delete;
  ~TJWObjectList() override;

  int GetCount() const { return static_cast<int>(FItems.size()); }
  int Count() const { return GetCount(); }
  // The item at index; EListError when index is outside [0, Count).
  // Inline: every typed list's element access comes through here.
  TObject* GetItem(int index) const {
    if (static_cast<unsigned>(index) >= FItems.size()) IndexError(index);
    return FItems[static_cast<std::size_t>(index)].get();
  }
  TObject* operator[](int index) const { return GetItem(index); }
  // Frees the object held at index and stores the new one.
  void SetItem(int index, std::unique_ptr<TObject> item);

  int Add(std::unique_ptr<TObject> item);
  void Insert(int index, std::unique_ptr<TObject> item);
  void Delete(int index);
  // Deletes the entry holding item; its former index, or -1 (nothing
  // happens) when item is not in the list.
  int Remove(const TObject* item);
  void Clear();
  std::unique_ptr<TObject> Extract(int index);
  // Takes item out without freeing it; nullptr when it is not in the list.
  std::unique_ptr<TObject> Extract(const TObject* item);
  int IndexOf(const TObject* item) const;
  void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  TObject* First() const { return GetItem(0); }
  TObject* Last() const { return GetItem(GetCount() - 1); }

 protected:
  void CheckIndex(int index) const;

 private:
  // Throws EListError naming index (out of line: the cold path of GetItem).
  [[noreturn]] static void IndexError(int index);

  std::vector<std::unique_ptr<TObject>> FItems;
};

// Typed access for lists that hold only T (TFieldDescs, TParamDescs, ...):
// derive from TJWObjectListOf<T> and add items through its typed Add.
template <class T>
class TJWObjectListOf : public TJWObjectList {
 public:
  T* GetItem(int index) const { return static_cast<T*>(TJWObjectList::GetItem(index)); }
  T* operator[](int index) const { return GetItem(index); }
  void SetItem(int index, std::unique_ptr<T> item) { TJWObjectList::SetItem(index, std::move(item)); }
  int Add(std::unique_ptr<T> item) { return TJWObjectList::Add(std::move(item)); }
  void Insert(int index, std::unique_ptr<T> item) { TJWObjectList::Insert(index, std::move(item)); }
  std::unique_ptr<T> Extract(int index) {
    return std::unique_ptr<T>(static_cast<T*>(TJWObjectList::Extract(index).release()));
  }
  T* First() const { return GetItem(0); }
  T* Last() const { return GetItem(GetCount() - 1); }
};

// ---- Key/value lists ----

// ASCII case-insensitive byte comparison (only a-z fold); a prefix sorts
// first. Negative, 0 or positive.
int CompareKeysAsciiNoCase(const std::string& a, const std::string& b);

// (key, 32-bit value) items; unsorted (duplicates allowed) until Sort,
// after which Add keeps the order and rejects a duplicate key with
// Exception "String \"<key>\" is already in the list".
class TIntValueStringList : public TObject {
 public:
  TIntValueStringList() = default;
  TIntValueStringList(const TIntValueStringList&) = delete;
  TIntValueStringList& operator=(const TIntValueStringList&) = delete;
  ~TIntValueStringList() override = default;

  const std::string& GetKey(int index) const;
  int GetValue(int index) const;
  // No change notification.
  void SetValue(int index, int value);
  int GetCount() const { return static_cast<int>(FItems.size()); }
  TIntValueStringList* GetSelf() { return this; }
  bool GetSorted() const { return FSorted; }

  // Index of the key (or, in a sorted list, where it would go); -1 when not
  // found in an unsorted list.
  bool Find(const std::string& key, int& index) const;
  int Add(const std::string& key, int value);
  void InsertItem(int index, const std::string& key, int value);
  void Delete(int index);
  void Clear();
  void Sort();
  int IndexOf(const std::string& key) const;
  bool TryGetValue(const std::string& key, int& value) const;
  void Assign(const TIntValueStringList& other);

 protected:
  // Called after every addition, deletion, clearing and sorting.
  virtual void Changed() {}

 private:
  void CheckIndex(int index) const;
  std::vector<std::pair<std::string, int>> FItems;
  bool FSorted = false;
};

// (name, value) text pairs with the same key rules as TIntValueStringList,
// an update counter and a change event.
class TStrValueStringList : public TObject {
 public:
  using TNotifyEvent = std::function<void(TObject* sender)>;

  TStrValueStringList() = default;
  TStrValueStringList(const TStrValueStringList&) = delete;
  TStrValueStringList& operator=(const TStrValueStringList&) = delete;
  ~TStrValueStringList() override = default;

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  void Changed();

  const std::string& GetKey(int index) const;
  const std::string& GetValueAt(int index) const;
  void SetValueAt(int index, const std::string& value);
  // Values[name]: the first match's value or empty; setting replaces the
  // found value or adds the pair.
  virtual std::string GetValue(const std::string& name) const;
  virtual void SetValue(const std::string& name, const std::string& value);
  int GetCount() const { return static_cast<int>(FItems.size()); }
  bool GetSorted() const { return FSorted; }

  bool Find(const std::string& name, int& index) const;
  int Add(const std::string& name, const std::string& value);
  void InsertItem(int index, const std::string& name, const std::string& value);
  void Delete(int index);
  void Remove(const std::string& name);
  void Clear();
  // Sorts without notifying.
  void Sort();
  int IndexOf(const std::string& name) const;
  bool TryGetValue(const std::string& name, std::string& value) const;
  // Adds each line's name (before the first '='; empty without one) and
  // value (after it; empty without one). Existing pairs stay.
  void AssignStrings(const std::vector<std::string>& lines);
  void AddList(const TStrValueStringList& other);
  // The persistent copy: source's AssignTo puts its pairs into this list.
  void Assign(const TStrValueStringList& source) { source.AssignTo(*this); }

  TNotifyEvent OnChange;

 protected:
  // Replaces target's pairs by this list's pairs (one change event).
  virtual void AssignTo(TStrValueStringList& target) const;
  // Called with every pair before it is inserted and with every value
  // before it replaces one in place; raise to refuse it.
  virtual void CheckItem(const std::string& name, const std::string& value);
  virtual void DoChange();

 private:
  void CheckIndex(int index) const;
  // Adds the pairs between BeginUpdate and EndUpdate.
  void AddPairs(const std::vector<std::pair<std::string, std::string>>& pairs);
  std::vector<std::pair<std::string, std::string>> FItems;
  bool FSorted = false;
  int FUpdateCount = 0;
};

// ---- Buffered file stream ----

// A file stream with one buffer of bufferSize bytes in front of the file.
// Requests of at least the buffer size go straight to the file; pending
// bytes are written on a seek outside the buffer, a large request, a size
// change, SyncBuffer/FlushBuffer or destruction.
class TBufferedFileStream : public TFileStream {
 public:
  TBufferedFileStream(const std::string& fileName, std::uint16_t mode, int bufferSize = 32768);
  TBufferedFileStream(const std::string& fileName, std::uint16_t mode, std::uint32_t rights, int bufferSize);
  ~TBufferedFileStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;
  // Writes pending bytes; with reload refills the buffer from the logical
  // position, otherwise empties it there.
  void SyncBuffer(bool reload);
  void FlushBuffer() { SyncBuffer(false); }

 private:
  void Init(int bufferSize);
  std::int64_t FPosition = 0;    // logical position
  std::int64_t FBufStart = 0;    // file position of the buffer's first byte
  std::int64_t FBufEnd = 0;      // file position after its valid bytes
  std::vector<Byte> FBuffer;
  int FBufferSize = 0;
  bool FModified = false;
  bool FBuffered = true;
};

// ---- Asynchronous result ----

// The result of an asynchronous operation: the starter's state object, an
// event signalled on completion (created on first request) and the
// completed flag.
class IQsAsyncResult : public virtual TRefCounted {
 public:
  // {0426C822-A1FE-4760-AB89-60B6CB2FE1F3}
  static constexpr TGUID IID{0x0426C822, 0xA1FE, 0x4760, {0xAB, 0x89, 0x60, 0xB6, 0xCB, 0x2F, 0xE1, 0xF3}};
  virtual TObject* AsyncState() = 0;
  virtual TEvent* AsyncWaitHandle() = 0;
  virtual bool IsCompleted() = 0;
};

// ---- Enumerations ----

enum TMachineType {
  mtUnknown, mtAM33, mtAMD64, mtARM, mtEBC, mtI386, mtIA64, mtM32R, mtMIPS16, mtMIPSFPU,
  mtMIPSFPU16, mtPOWERPC, mtPOWERPCFP, mtR4000, mtSH3, mtSH3DSP, mtSH4, mtSH5, mtTHUMB, mtWCEMIPSV2
};

// How long metadata may be cached.
enum TCacheMetadata { cmFalse, cmHour, cmDay, cmMonth, cmTrue };

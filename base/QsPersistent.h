// Copyable value objects, their owning lists, comma-text collections and the
// small stream tools of the transport library: text lines on streams, a
// window of a stream, Base32 and the compressor object of the TLS records.
//
// TQsPersistentObjectList owns its items and holds only items of its item
// class. TQsZCompression has no compression method behind it: both of its
// operations raise rather than report success without data.
#pragma once

#include <cstdint>
#include <functional>
#include <typeinfo>
#include <memory>
#include <string>
#include <vector>

#include "base/QsFunctions.h"
#include "base/QsTypes.h"
#include "rtl/Object.h"
#include "rtl/RefCounted.h"
#include "rtl/RtlTypes.h"
#include "rtl/Stream.h"

class Encoding;

class TQsPersistent : public TObject {
 public:
  // A new object of the same class with the same content (abstract here).
  virtual std::unique_ptr<TQsPersistent> Clone() const;
  // Deep copy from source (abstract here).
  virtual void Assign(const TQsPersistent* source);
  // EQsError seAssignError "Cannot assign a <source> to a <target>".
  [[noreturn]] static void RaiseAssignError(const TObject* source, const TObject* target);
};

class TQsPersistentObjectList : public TObject {
 public:
  TQsPersistentObjectList() = default;
  TQsPersistentObjectList(const TQsPersistentObjectList&) = delete;
  TQsPersistentObjectList& operator=(const TQsPersistentObjectList&) = delete;

  // Whether item is of the item class (base: any TQsPersistent) and that
  // class's name; descendants override both.
  virtual bool IsItemClass(const TQsPersistent* item) const { return item != nullptr; }
  virtual std::string ItemClassName() const { return "TQsPersistent"; }
  // EQsError seInvalidObjectClass unless item is of the item class.
  void CheckItemClass(const TQsPersistent* item) const;

  int Add(std::unique_ptr<TQsPersistent> item);
  void Insert(int index, std::unique_ptr<TQsPersistent> item);
  // Frees the item it replaces.
  void SetItem(int index, std::unique_ptr<TQsPersistent> item);
  TQsPersistent* GetItem(int index) const { return static_cast<TQsPersistent*>(Items.GetItem(index)); }
  int GetCount() const { return Items.GetCount(); }
  void Delete(int index) { Items.Delete(index); }
  void Clear() { Items.Clear(); }
  // Takes the item out without freeing it (nullptr when absent).
  std::unique_ptr<TQsPersistent> Extract(const TQsPersistent* item);
  int IndexOf(const TQsPersistent* item) const { return Items.IndexOf(item); }
  // Deletes (frees) the item; its former index or -1.
  int Remove(const TQsPersistent* item) { return Items.Remove(item); }
  // Replaces the items by clones of source's; nullptr raises
  // seInvalidInputArgs; assigning the list to itself does nothing.
  virtual void Assign(const TQsPersistentObjectList* source);

 private:
  TJWObjectList Items;
};

// A list whose items must be T (or derived from it).
template <class T>
class TQsPersistentObjectListOf : public TQsPersistentObjectList {
 public:
  bool IsItemClass(const TQsPersistent* item) const override { return dynamic_cast<const T*>(item) != nullptr; }
  std::string ItemClassName() const override { return QsFunctions::ClassNameOf(typeid(T)); }
  T* GetItem(int index) const { return static_cast<T*>(TQsPersistentObjectList::GetItem(index)); }
};

class TQsCollection;

class TQsCollectionItem : public TObject {
 public:
  virtual std::string GetAsString() const { return std::string(); }
  virtual void SetAsString(const std::string&) {}
  // Copies the content of another item (base: nothing).
  virtual void Assign(const TQsCollectionItem&) {}
};

// An owned collection of items made by its item factory, with a text form
// of the items' texts joined by ','. Every change of the items fires
// OnChanged once (once per BeginUpdate/EndUpdate bracket).
class TQsCollection : public TObject {
 public:
  using TItemFactory = std::function<std::unique_ptr<TQsCollectionItem>()>;
  TQsCollection(TObject* owner, TItemFactory itemFactory);
  TQsCollection(const TQsCollection&) = delete;
  TQsCollection& operator=(const TQsCollection&) = delete;

  TObject* GetOwner() const { return Owner; }
  int GetCount() const { return static_cast<int>(Items.size()); }
  TQsCollectionItem* GetItem(int index) const;
  TQsCollectionItem* Add();
  void Delete(int index);
  void Clear();
  // Replaces the items by copies of source's items.
  void Assign(const TQsCollection& source);
  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate();

  std::string GetAsString() const;
  // Nothing when text equals GetAsString; otherwise the items are replaced
  // by one per comma-separated part (trimmed, empty parts dropped).
  void SetAsString(const std::string& text);

  std::function<void(TQsCollection* sender)> OnChanged;

 protected:
  virtual void Changed();

 private:
  TObject* Owner;
  TItemFactory ItemFactory;
  std::vector<std::unique_ptr<TQsCollectionItem>> Items;
  int UpdateCount = 0;
  bool Pending = false;
};

class TStreamUtils {
 public:
  // Reads one line (ended by LF, CR or CR LF) of at most maxLength bytes
  // (negative: 2^31 - 1), the terminator included in the count; the stream
  // is left after the consumed bytes. The line is decoded with encoding
  // (UTF-8 when nullptr). False with an empty line at the end of the stream
  // or for an empty line.
  bool ReadLine(TStream* stream, std::string& line, int maxLength = -1, const Encoding* encoding = nullptr);
  // The text's bytes and one LF.
  static void WriteLine(TStream* stream, const std::string& text);

 private:
  TBytes Buffer;
};

// A window of a stream whose content stays in the stream.
struct TQsStreamInfoRec {
  TStream* Stream = nullptr;
  std::int64_t Position = 0;
  std::int64_t Count = 0;
};

class TQsStreamInfo : public TObject {
 public:
  TQsStreamInfo() = default;
  TQsStreamInfo(TStream* stream, std::int64_t position, std::int64_t count) { Init(stream, position, count); }
  void Init(TStream* stream, std::int64_t position, std::int64_t count);
  // nullptr raises seInvalidInputArgs.
  void Assign(const TQsStreamInfo* other);
  void AssignRec(const TQsStreamInfoRec& rec) { Init(rec.Stream, rec.Position, rec.Count); }

  TStream* Stream = nullptr;
  std::int64_t Position = 0;
  std::int64_t Count = 0;
};

// RFC 4648 Base32 with '=' padding.
class TBase32 {
 public:
  static TBytes Encode(const TBytes& data);
  static TBytes Encode(const TBytes& data, std::size_t offset, std::size_t count);
  // Skips bytes outside the alphabet (lower case included) and stops at '='.
  static TBytes Decode(const TBytes& text);
  static TBytes Decode(const TBytes& text, std::size_t offset, std::size_t count);
};

// The per-record compressor interface of the TLS layer.
class IQsCompression : public virtual TRefCounted {
 public:
  // Compresses inputCount bytes into output (outputCount: in the room, out
  // the bytes produced); returns true when all input was taken.
  virtual bool Compress(const Byte* input, int inputOffset, int inputCount, Byte* output, int outputOffset,
                        int& outputCount, bool flush) = 0;
  // Decompresses; true when the input was consumed, false when the output
  // ran out of room.
  virtual bool Decompress(const Byte* input, int& inputOffset, int& inputCount, Byte* output, int outputOffset,
                          int& outputCount) = 0;
};

// No compression method is built in: every operation raises Exception
// "Operation is not implemented", so a connection that negotiated
// compression fails instead of losing its data.
class TQsZCompression : public IQsCompression {
 public:
  bool Compress(const Byte* input, int inputOffset, int inputCount, Byte* output, int outputOffset, int& outputCount,
                bool flush) override;
  bool Decompress(const Byte* input, int& inputOffset, int& inputCount, Byte* output, int outputOffset,
                  int& outputCount) override;
  void CompressStream(TStream* input, TStream* output, int level);
  void DecompressStream(TStream* input, TStream* output, int limit);
};

// Blob values: byte and text content of unbounded size, shared between the
// records, edit buffers and clones that reference it.
//
// TJWBlobData keeps the content as a chain of pieces (each a header followed
// by its bytes); it is reference counted so several blobs can share one
// store. TBlob adds the text mode (8-bit or UTF-16 content), cached mode
// (the first edit moves the old content to a rollback store, Cancel brings
// it back, Commit drops it), positional reads and writes, stream transfer
// and the conversions between the two text forms. TCompressedBlob is the
// class the record store creates for blob fields.
//
// Sizes, positions and counts are 64-bit: content is never cut or wrapped
// at 16 or 32 bits. Writes keep every byte they are given; a write past the
// end appends at the end. Internal consistency faults (wrong piece owner,
// zero-sized pieces, gaps, wrong text mode) raise EAssertionFailed; use of a
// destroyed blob raises Exception "Invalid BLOB".
//
// A blob and its stores are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "memdata/SharedObject.h"
#include "rtl/RtlTypes.h"
#include "rtl/Stream.h"

// One piece of a store's chain; its data follows the header directly.
struct TPieceHeader {
  std::intptr_t Owner;  // identity of the store whose chain holds it, 0 when in none
  std::int64_t Size;    // capacity in bytes
  std::int64_t Used;    // bytes holding content, 0 <= Used <= Size
  TPieceHeader* Prev;
  TPieceHeader* Next;
  std::uint16_t Reserved;
};
using PPieceHeader = TPieceHeader*;

class TJWBlobData : public TSharedObject {
 public:
  static constexpr std::int32_t DefaultPieceSize = 65502;
  static constexpr std::int32_t DefaultLargePieceSize = 1114078;

  TJWBlobData() = default;
  ~TJWBlobData() override;
  std::string ClassName() const override { return "TJWBlobData"; }

  // Sum of Used over the chain.
  virtual std::int64_t GetSize() const;
  // Smaller: truncates; larger: appends one zero-filled piece of the difference.
  virtual void SetSize(std::int64_t newSize);
  // Frees every piece and sets IsNull.
  virtual void Clear();
  // 0 frees every piece; otherwise the content ends at newSize (later pieces
  // keep their place with Used 0).
  virtual void Truncate(std::int64_t newSize);
  // Copies up to count bytes from position (count 0: to the end); 0 when
  // there are no pieces or position is beyond the content.
  virtual std::int64_t Read(std::int64_t position, std::int64_t count, void* dest) const;
  // Writes count bytes at position (moved to the end when beyond it);
  // returns position + count. Clears IsNull.
  virtual std::int64_t Write(std::int64_t position, std::int64_t count, const void* source);

  // No content (every piece empty).
  bool IsEmpty() const;
  bool IsNull() const { return NullFlag && IsEmpty(); }
  void SetNull(bool value) { NullFlag = value; }

  // Shrinks every piece to its Used bytes (empty pieces are freed).
  void Compress();
  // Joins the content into pieces of at least minSize bytes (0: one piece).
  void Defrag(std::int64_t minSize = 0);
  // dest takes this store's chain and null flag; this store keeps a single
  // piece holding a copy of the whole content.
  void MoveTo(TJWBlobData& dest);

  // Size of UTF-16 content as UTF-8 text, and of UTF-8 content as UTF-16 (in
  // bytes). Characters split between pieces are counted once.
  std::int64_t GetAnsiSize() const;
  std::int64_t GetWideSize() const;

  // Piece operations.
  static void AllocPiece(PPieceHeader& piece, std::int64_t size);
  void ReallocPiece(PPieceHeader& piece, std::int64_t newSize);
  void FreePiece(PPieceHeader piece);
  void AppendPiece(PPieceHeader piece);
  void DeletePiece(PPieceHeader piece);
  void CompressPiece(PPieceHeader& piece);
  static void* PieceData(PPieceHeader piece) { return piece ? static_cast<void*>(piece + 1) : nullptr; }

  PPieceHeader FirstPiece = nullptr;
  std::int32_t PieceSize = DefaultPieceSize;
  std::int32_t LargePieceSize = DefaultLargePieceSize;

 private:
  std::intptr_t Identity() const { return reinterpret_cast<std::intptr_t>(this); }
  PPieceHeader LastPiece() const;
  void FreeAllPieces();
  // Calls fn(data, count) for every run of content bytes in order.
  template <class Fn>
  void ForEachRun(Fn fn) const;

  bool NullFlag = true;
};

class TBlob : public TSharedObject {
 public:
  explicit TBlob(bool isUnicode = false);
  ~TBlob() override;
  std::string ClassName() const override { return "TBlob"; }

  // A new, empty blob of this class with the same text mode.
  virtual RefPtr<TBlob> CreateClone();
  // A clone sharing the rollback store (fromRollback, when there is one),
  // else the current store (cloneData), else empty.
  RefPtr<TBlob> Clone(bool fromRollback = false, bool cloneData = true);

  // The store (one reference held by the blob).
  TJWBlobData* GetData() const { return Data.Get(); }
  void SetData(TJWBlobData* value);
  void ShareData(TBlob& source) { SetData(source.Data.Get()); }

  bool GetUseRollback() const { return static_cast<bool>(SavedData); }
  void SetUseRollback(bool value);

  virtual std::int64_t GetSize();
  virtual void SetSize(std::int64_t newSize);
  bool IsUnicode() const { return FIsUnicode; }
  virtual void SetIsUnicode(bool value);
  virtual std::int64_t GetAnsiSize();
  virtual std::int64_t GetWideSize();
  // Releases a server resource bound to the blob; does nothing here.
  virtual void ReleaseHandle() {}

  virtual std::int64_t Read(std::int64_t position, std::int64_t count, void* dest);
  virtual std::int64_t Write(std::int64_t position, std::int64_t count, const void* source);
  virtual void Clear();
  virtual void Truncate(std::int64_t newSize);
  virtual void Defrag(std::int64_t minSize = 0);
  void Compress();
  bool IsEmpty();
  bool IsNull();

  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream);

  void EnableCache() { Cached = true; }
  bool IsCached() const { return Cached; }
  void CheckCached() const;
  bool HasRollback() const { return static_cast<bool>(Rollback); }
  virtual void Commit();
  virtual void Cancel();

  // Raises "Invalid BLOB" unless the blob is alive.
  void CheckValid() const;

  // Text and bytes access. 8-bit text is UTF-8.
  std::string GetAsString();
  void SetAsString(const std::string& value);
  WideString GetAsWideString();
  void SetAsWideString(const WideString& value);
  TBytes GetAsBytes();
  void SetAsBytes(const TBytes& value);

  std::int32_t GetPieceSize() const { return Data->PieceSize; }
  void AllocPiece(PPieceHeader& piece, std::int64_t size) { TJWBlobData::AllocPiece(piece, size); }
  void FreePiece(PPieceHeader piece) { Data->FreePiece(piece); }
  void AppendPiece(PPieceHeader piece) { Data->AppendPiece(piece); }
  void CompressPiece(PPieceHeader& piece) { Data->CompressPiece(piece); }
  PPieceHeader GetFirstPiece() const { return Data->FirstPiece; }

 protected:
  // A new store. The constructor uses this class's version; a subclass with its own store class installs it with
  // SetData in its constructor.
  virtual RefPtr<TJWBlobData> CreateBlobData();
  // Loads deferred content; does nothing here.
  virtual void EnsureLoaded() {}
  virtual void SaveToRollback();
  // In cached mode, keeps the content before the first edit.
  void BeforeChange();

 private:
  // The store reads and writes go to: the current store, or the rollback
  // store while UseRollback is on. Never empty after construction.
  RefPtr<TJWBlobData> Data;
  // The store as it was before the first change of a cached blob (Cancel
  // brings it back, Commit drops it); empty when there is none.
  RefPtr<TJWBlobData> Rollback;
  // The current store while UseRollback shows the rollback store; else empty.
  RefPtr<TJWBlobData> SavedData;
  bool FIsUnicode = false;
  bool Cached = false;
  std::uint8_t ValidMark = 0;
};

// The blob class of record-store blob fields.
class TCompressedBlob : public TBlob {
 public:
  using TBlob::TBlob;
  std::string ClassName() const override { return "TCompressedBlob"; }
};

// Firebird blobs: the record store's blob linked to a server blob.
//
// TZQNBlob keeps the 8-byte blob ID, the open client blob handle and the
// blob parameter buffer (BPB) beside the local piece chain of TBlob, and
// runs the client calls that create, open, read, write, seek, measure and
// close server blobs. Cached mode (the default) holds the whole content in
// the local pieces and moves it to and from the server in one pass; direct
// mode reads and writes an open server blob segment by segment. A stream
// blob can be positioned with a seek; a segmented one is read start to end.
//
// Guarantees:
// - No segment handed to the client is longer than 65535 bytes (its length
//   field is 16 bits): content of any size is split, never cut, and every
//   segment read is accounted with the length the client returned.
// - UTF-16 content is stored as UTF-8 without splitting a surrogate pair
//   between two segments.
// - A server answer that does not fit (a segment longer than asked for, a
//   malformed information buffer) raises an error instead of being trusted.
// - The ID and handle cells are members of the object, which is never moved
//   (shared objects live on the heap), so the addresses handed to the client
//   stay valid for the object's life.
// - WriteSegments closes the new server blob also when a step fails.
//
// A blob is used by one thread at a time; its client calls are bracketed by
// the client-library object's Lock/Unlock hooks.
#pragma once

#include <cstdint>

#include "firebird/ZQNCall.h"
#include "memdata/Blob.h"
#include "rtl/RtlTypes.h"

class TTextCharset;

class TGDSConnection;
class TGDSTransaction;

class TZQNBlob : public TCompressedBlob {
 public:
  // Bytes one client segment call can carry.
  static constexpr std::int32_t MaxSegmentSize = 65535;
  // Client results of isc_get_segment.
  static constexpr ISC_STATUS isc_segment = 335544366;
  static constexpr ISC_STATUS isc_segstr_eof = 335544367;

  // The handles are the connection's and the transaction's when both are
  // given, else 0.
  TZQNBlob(TGDSConnection* connection, TGDSTransaction* transaction, bool isUnicode = false);
  // A blob on raw client handles, without connection objects, 8-bit content.
  static RefPtr<TZQNBlob> CreateWithHandles(isc_db_handle dbHandle, isc_tr_handle trHandle);
  ~TZQNBlob() override;
  std::string ClassName() const override { return "TZQNBlob"; }

  // ---- Overrides of the record store's blob ----
  void Disconnect() override { ReleaseHandle(); }
  // A new blob on the same links and settings; no ID, handle or content.
  RefPtr<TBlob> CreateClone() override;
  std::int64_t GetSize() override;
  std::int64_t GetAnsiSize() override;
  // Closes an open handle, then forgets the ID.
  void ReleaseHandle() override;
  std::int64_t Read(std::int64_t position, std::int64_t count, void* dest) override;
  std::int64_t Write(std::int64_t position, std::int64_t count, const void* source) override;
  void Clear() override;
  void Truncate(std::int64_t newSize) override;

  // ---- Server transfers ----
  // Loads the whole server blob into the local pieces.
  void ReadSegments();
  // Stores the local pieces as a new server blob (the ID changes).
  void WriteSegments();
  // Closes any handle and creates a new server blob for PutSegment.
  void CreateServerBlob();
  // Sends one segment (at most MaxSegmentSize bytes) to the open blob.
  void PutSegment(const void* data, std::int32_t length);
  // Reads the blob information unless it is valid (opens the blob if needed;
  // the handle stays open).
  void EnsureBlobInfo();
  void CloseBlob();
  // Bytes stored on the server (0 without an ID).
  std::int64_t GetServerLength();

  // ---- Properties ----
  ISC_QUAD GetID() const { return ID; }
  void SetID(const ISC_QUAD& value);
  ISC_QUAD* GetIDPtr() { return &ID; }
  bool HasID() const { return ID.gds_quad_high != 0 || ID.gds_quad_low != 0; }
  isc_blob_handle GetHandle() const { return Handle; }
  // A handle given from outside is never closed by this object.
  void SetHandle(isc_blob_handle value);
  isc_db_handle GetDbHandle() const { return DbHandle; }
  void SetDbHandle(isc_db_handle value) { DbHandle = value; }
  isc_tr_handle GetTrHandle() const { return TrHandle; }
  void SetTrHandle(isc_tr_handle value) { TrHandle = value; }
  TGDSConnection* GetConnection() const { return Connection; }
  void SetConnection(TGDSConnection* value);
  TGDSTransaction* GetTransaction() const { return Transaction; }
  void SetTransaction(TGDSTransaction* value);
  std::int32_t GetSubType() const { return SubType; }
  void SetSubType(std::int32_t value);
  // Stores a column's subtype without putting it into the BPB.
  void StoreSubType(std::int32_t value) { SubType = value; }
  std::int32_t GetTargetSubType() const { return TargetSubType; }
  void SetTargetSubType(std::int32_t value);
  std::int32_t GetCharsetID() const { return CharsetID; }
  void SetCharsetID(std::int32_t value);
  std::int32_t GetTargetCharsetID() const { return TargetCharsetID; }
  void SetTargetCharsetID(std::int32_t value);
  // The next server blob created is text (sub type 1) in character set
  // `charset`, stored as given (source and target alike: no conversion at
  // the create); UTF-16 content is written in that set through converter
  // (strictly: a character it cannot hold raises, SQLSTATE 22018), as
  // UTF-8 without one.
  void SetTextContent(std::int32_t charset, const TTextCharset* converter = nullptr);
  bool GetStreamed() const { return Streamed; }
  void SetStreamed(bool value);
  bool GetCached() const { return FCached; }
  void SetCached(bool value);
  bool GetDeferredLoad() const { return DeferredLoad; }
  void SetDeferredLoad(bool value) { DeferredLoad = value; }
  bool GetWrittenLocally() const { return WrittenLocally; }
  bool GetWritingToServer() const { return WritingToServer; }

  // Blob information of the open handle (valid after EnsureBlobInfo).
  bool GetInfoValid() const { return InfoValid; }
  std::int64_t GetTotalLength() const { return TotalLength; }
  std::int32_t GetSegmentCount() const { return SegmentCount; }
  std::uint16_t GetMaxSegment() const { return MaxSegment; }

  // The BPB the next create or open sends (rebuilt when dirty).
  const TBytes& GetBPB();
  // Walks an isc_blob_info answer into the information fields; raises for an
  // answer that runs past its buffer.
  void ParseBlobInfo(const std::uint8_t* buffer, int length);

 protected:
  void EnsureLoaded() override;

 private:
  TGDS* GetGDS() const;
  void CheckDatabase();
  void CheckTransaction();
  void CheckStatus(ISC_STATUS result);
  void BuildBPB();
  void CreateOrOpen(bool open);
  void GetBlobInfo();
  // isc_seek_blob from the start; raises when the position is not reached.
  void SeekTo(std::int64_t position);
  void ClearLocal();
  // Converts the raw UTF-8 piece into one UTF-16 piece and appends it.
  void AppendAsWide(PPieceHeader raw);
  void WriteNarrowContent();
  void WriteWideContent();

  ISC_QUAD ID = {0, 0};
  isc_blob_handle Handle = 0;
  TISCStatusVector StatusVector = {};
  isc_db_handle DbHandle = 0;
  isc_tr_handle TrHandle = 0;
  TGDSConnection* Connection = nullptr;
  TGDSTransaction* Transaction = nullptr;
  bool DbHandleTaken = false;
  bool TrHandleTaken = false;
  bool InfoValid = false;
  std::int64_t TotalLength = 0;
  std::int32_t SegmentCount = 0;
  std::uint16_t MaxSegment = 0;
  bool OwnsHandle = false;
  TBytes BPB;
  bool BPBDirty = true;
  bool FCached = true;
  bool Streamed = false;
  bool WritingToServer = false;
  bool WrittenLocally = false;
  bool SubTypeSet = false;
  bool TargetSubTypeSet = false;
  std::int32_t SubType = 0;
  std::int32_t CharsetID = -1;
  std::int32_t TargetSubType = 0;
  std::int32_t TargetCharsetID = -1;
  const TTextCharset* TextConverter = nullptr;  // the set of UTF-16 content sent (SetTextContent)
  bool DeferredLoad = false;
};

// The name the command and record-set code use for the blob class.
using TGDSBlob = TZQNBlob;

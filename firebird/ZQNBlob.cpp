// Firebird blobs: BPB, create/open/info/seek/read/write/close of server
// blobs and the cached and direct modes of TZQNBlob (see ZQNBlob.h).
#include "firebird/ZQNBlob.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/QsFunctions.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNError.h"
#include "firebird/ZQNTransaction.h"
#include "rtl/Exceptions.h"
#include "rtl/TextCharsets.h"

namespace {

// BPB items.
constexpr std::uint8_t isc_bpb_version1 = 1;
constexpr std::uint8_t isc_bpb_source_type = 1;
constexpr std::uint8_t isc_bpb_target_type = 2;
constexpr std::uint8_t isc_bpb_type = 3;
constexpr std::uint8_t isc_bpb_source_interp = 4;
constexpr std::uint8_t isc_bpb_target_interp = 5;
constexpr std::uint8_t isc_bpb_type_stream = 1;

// Blob information items.
constexpr std::uint8_t isc_info_end = 1;
constexpr std::uint8_t isc_info_blob_num_segments = 4;
constexpr std::uint8_t isc_info_blob_max_segment = 5;
constexpr std::uint8_t isc_info_blob_total_length = 6;
constexpr std::uint8_t isc_info_blob_type = 7;
constexpr int BlobInfoBufferSize = 32;

// Seek mode: from the start.
constexpr short blb_seek_from_head = 0;

// Holds the library lock for one client call. Callers end its scope before they check the status,
// so the lock is already released when an error is raised.
struct TGDSCall {
  explicit TGDSCall(TGDS* gds) : GDS(gds) { GDS->Lock(); }
  ~TGDSCall() { GDS->Unlock(); }
  TGDS* GDS;
};

Byte* PieceBytes(PPieceHeader piece) { return static_cast<Byte*>(TJWBlobData::PieceData(piece)); }

}  // namespace

// ---- Construction ----

TZQNBlob::TZQNBlob(TGDSConnection* connection, TGDSTransaction* transaction, bool isUnicode)
    : TCompressedBlob(isUnicode), Connection(connection), Transaction(transaction) {
  // Handles are copied only when both links are given. CheckDatabase and CheckTransaction read
  // them again from the links until their Taken flags are set.
  if (connection && transaction) {
    DbHandle = connection->GetDatabaseHandle();
    TrHandle = transaction->GetHandle();
  }
}

RefPtr<TZQNBlob> TZQNBlob::CreateWithHandles(isc_db_handle dbHandle, isc_tr_handle trHandle) {
  RefPtr<TZQNBlob> blob = MakeRef<TZQNBlob>(nullptr, nullptr, false);
  // With no connection or transaction object, the Check methods have nothing to refresh from, so
  // these handles stay in use as given.
  blob->DbHandle = dbHandle;
  blob->TrHandle = trHandle;
  return blob;
}

TZQNBlob::~TZQNBlob() {
  // A destructor cannot report a failed close; the server frees the handle
  // with the transaction.
  try {
    ReleaseHandle();
  } catch (...) {
  }
}

RefPtr<TBlob> TZQNBlob::CreateClone() {
  RefPtr<TZQNBlob> clone = MakeRef<TZQNBlob>(Connection, Transaction, IsUnicode());
  // With both links present the constructor has already fetched the handles; otherwise the raw
  // ones must be carried over. The ID, the open blob handle and the content are not copied here.
  if (!Connection || !Transaction) {
    clone->DbHandle = DbHandle;
    clone->TrHandle = TrHandle;
  }
  clone->FCached = FCached;
  clone->Streamed = Streamed;
  clone->SubType = SubType;
  clone->TargetSubType = TargetSubType;
  clone->CharsetID = CharsetID;
  clone->TargetCharsetID = TargetCharsetID;
  clone->TextConverter = TextConverter;
  return clone;
}

// ---- Links and properties ----

TGDS* TZQNBlob::GetGDS() const {
  TGDS* gds = Connection ? Connection->GetGDS() : nullptr;
  return gds ? gds : TGDSList::GetGDS("");
}

void TZQNBlob::SetConnection(TGDSConnection* value) {
  // Passing null drops the link but keeps the last database handle, so the blob can still work
  // with it.
  if (value) DbHandle = value->GetDatabaseHandle();
  Connection = value;
}

void TZQNBlob::SetTransaction(TGDSTransaction* value) {
  if (value) TrHandle = value->GetHandle();
  Transaction = value;
}

void TZQNBlob::SetID(const ISC_QUAD& value) {
  // Must come before the assignment, because ReleaseHandle zeroes the ID and would wipe the new
  // value.
  ReleaseHandle();
  ID = value;
}

void TZQNBlob::SetHandle(isc_blob_handle value) {
  ReleaseHandle();
  Handle = value;
  // A handle supplied from outside belongs to its supplier: CloseBlob then only forgets it and
  // does not close it on the server.
  if (value != 0) OwnsHandle = false;
}

void TZQNBlob::SetSubType(std::int32_t value) {
  SubType = value;
  // The flag lets BuildBPB tell a sub type explicitly set to 0 from one never set.
  SubTypeSet = true;
  BPBDirty = true;
}

void TZQNBlob::SetTargetSubType(std::int32_t value) {
  TargetSubType = value;
  TargetSubTypeSet = true;
  BPBDirty = true;
}

void TZQNBlob::SetCharsetID(std::int32_t value) {
  CharsetID = value;
  BPBDirty = true;
}

void TZQNBlob::SetTargetCharsetID(std::int32_t value) {
  TargetCharsetID = value;
  BPBDirty = true;
}

// Source and target get the same sub type and character set. The converter is used when wide
// content is stored; null means UTF-8.
void TZQNBlob::SetTextContent(std::int32_t charset, const TTextCharset* converter) {
  constexpr std::int32_t TextSubType = 1;
  SetSubType(TextSubType);
  SetTargetSubType(TextSubType);
  SetCharsetID(charset);
  SetTargetCharsetID(charset);
  TextConverter = converter;
}

void TZQNBlob::SetStreamed(bool value) {
  if (value == Streamed) return;
  // Streamed mode can be switched off only while no server blob is open. The mode is part of the
  // BPB, so a change takes effect at the next create or open.
  if (!value && Handle != 0) ZQNError::RaiseError("Can't change Streamed mode with non-cached BLOB");
  Streamed = value;
  BPBDirty = true;
  InfoValid = false;
}

void TZQNBlob::SetCached(bool value) {
  if (value == FCached) return;
  // Switching the cache on loads the whole content first, which needs valid handles. Switching it
  // off is refused while local pieces exist.
  if (value)
    ReadSegments();
  else if (GetFirstPiece() != nullptr)
    ZQNError::RaiseError("Can't disable BLOB cache");
  FCached = value;
}

// ---- Handles and status ----

void TZQNBlob::CheckDatabase() {
  // The connection is asked only once; after that the handle kept here is used. Without a
  // connection, a handle set directly is accepted if it is not 0.
  if (!DbHandleTaken && Connection) {
    DbHandle = Connection->GetDatabaseHandle();
    DbHandleTaken = true;
  }
  if (DbHandle == 0) ZQNError::RaiseError("Connection is not defined");
}

void TZQNBlob::CheckTransaction() {
  if (!TrHandleTaken && Transaction) {
    TrHandle = Transaction->GetHandle();
    TrHandleTaken = true;
  }
  if (TrHandle == 0) ZQNError::RaiseError("Transaction not assigned");
}

void TZQNBlob::CheckStatus(ISC_STATUS result) {
  if (result > 0) GetGDS()->RaiseStatusError(StatusVector);
}

// ---- BPB ----

void TZQNBlob::BuildBPB() {
  BPB.clear();
  BPBDirty = false;
  TBytes items;
  // Each item is a code, a length of 1 and one value byte. SetTextContent(4, ...) on a blob that
  // is not streamed thus gives 1, then 1 1 1, 2 1 1, 4 1 4 and 5 1 4: 13 bytes in all.
  auto add = [&items](std::uint8_t code, std::int32_t value) {
    items.push_back(code);
    items.push_back(1);
    items.push_back(static_cast<std::uint8_t>(value & 0xFF));
  };
  if (SubTypeSet) add(isc_bpb_source_type, SubType);
  if (TargetSubTypeSet) add(isc_bpb_target_type, TargetSubType);
  if (CharsetID >= 0) add(isc_bpb_source_interp, CharsetID);
  if (TargetCharsetID >= 0) add(isc_bpb_target_interp, TargetCharsetID);
  if (Streamed) add(isc_bpb_type, isc_bpb_type_stream);
  // With no items even the version byte is left out, and the client calls receive a null pointer
  // with length 0.
  if (items.empty()) return;
  BPB.push_back(isc_bpb_version1);
  BPB.insert(BPB.end(), items.begin(), items.end());
}

const TBytes& TZQNBlob::GetBPB() {
  if (BPBDirty) BuildBPB();
  return BPB;
}

// ---- Create, open, information, close ----

void TZQNBlob::CreateOrOpen(bool open) {
  // A handle that is already open is reused whatever the value of open, so a caller that needs a
  // new blob must close the old one first.
  if (Handle == 0) {
    CheckDatabase();
    CheckTransaction();
    const TBytes& bpb = GetBPB();
    TGDS* gds = GetGDS();
    ISC_STATUS result;
    if (!open) {
      // The client writes the new blob's ID into this field.
      ID = {0, 0};
      TGDSCall call(gds);
      result = gds->isc_create_blob2(StatusVector, &DbHandle, &TrHandle, &Handle, &ID,
                                     static_cast<short>(bpb.size()),
                                     reinterpret_cast<const ISC_SCHAR*>(bpb.empty() ? nullptr : bpb.data()));
    } else {
      if (!HasID()) ZQNError::RaiseError("Invalid BLOB ID");
      TGDSCall call(gds);
      result = gds->isc_open_blob2(StatusVector, &DbHandle, &TrHandle, &Handle, &ID,
                                   static_cast<ISC_USHORT>(bpb.size()), bpb.empty() ? nullptr : bpb.data());
    }
    CheckStatus(result);
    // Reached only when the call succeeded, so a failed create or open never marks a handle as
    // owned.
    OwnsHandle = true;
  }
  if (open && !InfoValid) GetBlobInfo();
}

void TZQNBlob::CreateServerBlob() {
  CheckDatabase();
  CheckTransaction();
  // Without this close, CreateOrOpen would keep the open handle and no new blob would be created.
  CloseBlob();
  CreateOrOpen(false);
  // Set only after the create succeeded; from then on Write may send data straight to the server.
  WritingToServer = true;
}

void TZQNBlob::GetBlobInfo() {
  static const ISC_SCHAR items[] = {isc_info_blob_num_segments, isc_info_blob_max_segment,
                                    isc_info_blob_total_length, isc_info_blob_type};
  std::uint8_t buffer[BlobInfoBufferSize] = {};
  TGDS* gds = GetGDS();
  ISC_STATUS result;
  {
    TGDSCall call(gds);
    result = gds->isc_blob_info(StatusVector, &Handle, sizeof items, items, BlobInfoBufferSize,
                                reinterpret_cast<ISC_SCHAR*>(buffer));
  }
  CheckStatus(result);
  ParseBlobInfo(buffer, BlobInfoBufferSize);
}

void TZQNBlob::ParseBlobInfo(const std::uint8_t* buffer, int length) {
  int offset = 0;
  // Each entry is a code, a two-byte length with the low byte first, and the value in the same
  // byte order. The bytes 6, 4, 0, 0x10, 0x27, 0, 0 set TotalLength to 10000 and advance the
  // offset by 7.
  while (offset < length && buffer[offset] != isc_info_end) {
    const std::uint8_t item = buffer[offset];
    if (offset + 3 > length) ZQNError::RaiseError("Invalid BLOB information");
    const int valueLength = buffer[offset + 1] | (buffer[offset + 2] << 8);
    // The value must fit both the 64-bit accumulator and the rest of the buffer, otherwise the
    // loop below would read past the end.
    if (valueLength > 8 || offset + 3 + valueLength > length) ZQNError::RaiseError("Invalid BLOB information");
    std::uint64_t value = 0;
    for (int i = valueLength - 1; i >= 0; --i) value = (value << 8) | buffer[offset + 3 + i];
    switch (item) {
      case isc_info_blob_num_segments:
        SegmentCount = static_cast<std::int32_t>(value);
        break;
      case isc_info_blob_max_segment:
        MaxSegment = static_cast<std::uint16_t>(value);
        break;
      case isc_info_blob_total_length:
        TotalLength = static_cast<std::int64_t>(value);
        break;
      case isc_info_blob_type:
        // The server's answer can only switch streamed mode off. A blob stored in segments cannot
        // be positioned, and the other methods seek only while Streamed is set.
        Streamed = Streamed && value == 1;
        break;
      default:
        break;
    }
    offset += valueLength + 3;
  }
  InfoValid = true;
}

void TZQNBlob::EnsureBlobInfo() {
  if (InfoValid) return;
  // CreateOrOpen(true) fetches the information itself after opening, so only an already open
  // handle needs a direct request.
  if (Handle == 0)
    CreateOrOpen(true);
  else
    GetBlobInfo();
}

void TZQNBlob::CloseBlob() {
  if (Handle == 0) return;
  if (OwnsHandle) {
    TGDS* gds = GetGDS();
    ISC_STATUS result;
    {
      TGDSCall call(gds);
      result = gds->isc_close_blob(StatusVector, &Handle);
    }
    // If the close fails this raises before the fields below are reset, so the handle stays set;
    // WriteSegments checks for that. After a successful close the ID remains and the blob can be
    // opened again.
    CheckStatus(result);
  }
  Handle = 0;
  InfoValid = false;
  OwnsHandle = false;
}

void TZQNBlob::ReleaseHandle() {
  CloseBlob();
  ID = {0, 0};
}

std::int64_t TZQNBlob::GetServerLength() {
  CheckDatabase();
  CheckTransaction();
  if (HasID()) {
    EnsureBlobInfo();
    if (TotalLength != 0) return TotalLength;
  }
  // No ID or a length of 0 means there is nothing to fetch later. With a real length the pending
  // load stays pending.
  DeferredLoad = false;
  return 0;
}

void TZQNBlob::SeekTo(std::int64_t position) {
  // The client takes the position as a signed 32-bit number, so larger values are refused instead
  // of being cut off.
  if (position < 0 || position > 0x7FFFFFFF) ZQNError::RaiseError("Can't set BLOB read position");
  // Starts at an impossible position, so a call that fills in nothing fails the comparison below.
  ISC_LONG reached = -1;
  TGDS* gds = GetGDS();
  ISC_STATUS result;
  {
    TGDSCall call(gds);
    result = gds->isc_seek_blob(StatusVector, &Handle, blb_seek_from_head, static_cast<ISC_LONG>(position), &reached);
  }
  CheckStatus(result);
  if (reached != position) ZQNError::RaiseError("Can't set BLOB read position");
}

// ---- Loading ----

void TZQNBlob::ClearLocal() { GetData()->Clear(); }

// Replaces the local content with the server's. Local pieces are dropped before the ID is checked,
// so a blob without an ID ends up empty.
void TZQNBlob::ReadSegments() {
  CheckDatabase();
  CheckTransaction();
  ClearLocal();
  if (!HasID()) {
    DeferredLoad = false;
    return;
  }
  if (Handle == 0)
    CreateOrOpen(true);
  else if (Streamed)
    SeekTo(0);

  const std::int64_t total = GetServerLength();
  if (total > 0) {
    // A smaller maximum segment size sets the piece size, so a segment can fit one piece: 80 with
    // a piece size of 1000 gives pieces of 80 bytes. The lower limit of 1 keeps the loop
    // advancing.
    const std::int64_t pieceLength =
        MaxSegment > 0 && MaxSegment < GetPieceSize() ? MaxSegment : std::max<std::int32_t>(GetPieceSize(), 1);
    TGDS* gds = GetGDS();
    std::int64_t loaded = 0;
    bool atEnd = false;
    PPieceHeader raw = nullptr;  // the one piece of a UTF-8 text awaiting conversion
    while (loaded < total && !atEnd) {
      PPieceHeader piece = nullptr;
      // Unicode text is read into one piece of the full length, so that no UTF-8 sequence is split
      // between pieces before conversion. Other content is cut into pieces, the last one only as
      // long as the remainder.
      AllocPiece(piece, IsUnicode() ? total : std::min(pieceLength, total - loaded));
      try {
        while (piece->Used < piece->Size) {
          const auto request = static_cast<unsigned short>(std::min<std::int64_t>(piece->Size - piece->Used, MaxSegmentSize));
          unsigned short got = 0;
          ISC_STATUS result;
          {
            TGDSCall call(gds);
            result = gds->isc_get_segment(StatusVector, &Handle, &got, request,
                                          reinterpret_cast<ISC_SCHAR*>(PieceBytes(piece) + piece->Used));
          }
          // isc_segment only says that the segment was longer than the request; the next call
          // delivers the rest. The end of the blob stops both loops and keeps what has arrived.
          if (result != 0 && StatusVector[1] != 0 && StatusVector[1] != isc_segment) {
            if (result == isc_segstr_eof) {
              atEnd = true;
              break;
            }
            gds->RaiseStatusError(StatusVector);
          }
          // A larger count would push Used beyond the piece's allocated size.
          if (got > request) ZQNError::RaiseError("Invalid BLOB segment length");
          piece->Used += got;
        }
      } catch (...) {
        // The piece is not yet part of the blob's data, so nothing else would free it.
        FreePiece(piece);
        throw;
      }
      loaded += piece->Used;
      if (IsUnicode()) {
        FreePiece(raw);
        raw = piece;
      } else if (piece->Used > 0) {
        AppendPiece(piece);
      } else {
        FreePiece(piece);
      }
    }
    if (raw) AppendAsWide(raw);
    // A blob that is not streamed cannot be rewound, so its loaded content becomes the cache and
    // the handle is closed below. A streamed, uncached blob stays open for direct reads.
    if (!Streamed) FCached = true;
  }
  if (FCached || !Streamed) CloseBlob();
  DeferredLoad = false;
}

// Takes ownership of raw and frees it on each path, including errors.
void TZQNBlob::AppendAsWide(PPieceHeader raw) {
  const std::int64_t bytes = raw->Used;
  // The limit keeps twice the byte count within an int: 2 * 0x3FFFFFFF is 0x7FFFFFFE.
  if (bytes <= 0 || bytes > 0x3FFFFFFF) {
    FreePiece(raw);
    if (bytes > 0) ZQNError::RaiseError("BLOB is too large for text conversion");
    return;
  }
  PPieceHeader wide = nullptr;
  try {
    // Two bytes of room per UTF-8 byte are enough: one byte gives one UTF-16 unit, and a four-byte
    // sequence gives two.
    AllocPiece(wide, 2 * bytes);
    wide->Used = ZQNCall::Utf8ToWs(reinterpret_cast<const char*>(PieceBytes(raw)), static_cast<int>(bytes),
                                   reinterpret_cast<WideChar*>(PieceBytes(wide)), static_cast<int>(2 * bytes), false);
  } catch (...) {
    FreePiece(wide);
    FreePiece(raw);
    throw;
  }
  FreePiece(raw);
  if (wide->Used == 0) {
    FreePiece(wide);
    return;
  }
  CompressPiece(wide);
  AppendPiece(wide);
}

void TZQNBlob::EnsureLoaded() {
  if (DeferredLoad) ReadSegments();
}

// ---- Storing ----

void TZQNBlob::PutSegment(const void* data, std::int32_t length) {
  // The length is passed on as an unsigned short, where 65536 would turn into 0. Callers must
  // split longer data themselves.
  if (length < 0 || length > MaxSegmentSize) AssertionFailed("TZQNBlob.PutSegment: segment longer than 65535 bytes");
  TGDS* gds = GetGDS();
  ISC_STATUS result;
  {
    TGDSCall call(gds);
    result = gds->isc_put_segment(StatusVector, &Handle, static_cast<unsigned short>(length),
                                  static_cast<const ISC_SCHAR*>(data));
  }
  CheckStatus(result);
}

void TZQNBlob::WriteNarrowContent() {
  // Segments exceed neither the piece size nor the client's limit. With a piece size of 100, a
  // piece holding 250 bytes goes out as 100, 100 and 50.
  const std::int64_t limit = std::min<std::int64_t>(std::max<std::int32_t>(GetPieceSize(), 1), MaxSegmentSize);
  for (PPieceHeader piece = GetFirstPiece(); piece; piece = piece->Next) {
    const Byte* data = PieceBytes(piece);
    for (std::int64_t sent = 0; sent < piece->Used;) {
      const auto n = static_cast<std::int32_t>(std::min(limit, piece->Used - sent));
      PutSegment(data + sent, n);
      sent += n;
    }
  }
}

// UTF-16 content goes out as UTF-8 (or in the set of TextConverter) in
// chunks of units whose encoding mostly fits one segment (three bytes per
// unit; a longer one goes in several); a chunk never ends between the two
// halves of a surrogate pair. A last odd byte is not sent.
void TZQNBlob::WriteWideContent() {
  // A piece size of 1000 gives 333 units, at most 999 bytes of UTF-8. The minimum of 2 units
  // leaves room for a surrogate pair.
  const std::int64_t unitsPerChunk =
      std::max<std::int64_t>(std::min<std::int64_t>(std::max<std::int32_t>(GetPieceSize(), 3), MaxSegmentSize) / 3, 2);
  const std::int64_t size = GetData()->GetSize();
  std::vector<WideChar> units(static_cast<std::size_t>(unitsPerChunk));
  std::string encoded;
  for (std::int64_t position = 0; size - position >= 2;) {
    std::int64_t count = std::min(unitsPerChunk, (size - position) / 2);
    GetData()->Read(position, 2 * count, units.data());
    const WideChar last = units[static_cast<std::size_t>(count - 1)];
    // A high surrogate at the end of a chunk is left for the next one, but only if another whole
    // unit follows. A lone one at the end of the text is sent as it is, and count never drops to
    // 0, so the loop always advances.
    if (count > 1 && last >= 0xD800 && last <= 0xDBFF && position + 2 * count < size - 1) --count;
    if (TextConverter == nullptr) {
      encoded = QsFunctions::Utf8Encode(units.data(), static_cast<std::size_t>(count));
    } else {
      encoded.clear();
      if (!TextConverter->Encode(units.data(), static_cast<std::size_t>(count), encoded))
        ZQNError::RaiseTransliterationError("Text holds a character that character set " + TextConverter->Name() +
                                            " cannot hold");
    }
    for (std::size_t sent = 0; sent < encoded.size(); sent += MaxSegmentSize)
      PutSegment(encoded.data() + sent,
                 static_cast<std::int32_t>(std::min<std::size_t>(MaxSegmentSize, encoded.size() - sent)));
    position += 2 * count;
  }
}

void TZQNBlob::WriteSegments() {
  CreateServerBlob();
  try {
    if (IsUnicode())
      WriteWideContent();
    else
      WriteNarrowContent();
    EnsureBlobInfo();
    // The server counts encoded bytes; this puts back the size of the local content, which for
    // wide text is counted in UTF-16 bytes.
    TotalLength = GetData()->GetSize();
  } catch (...) {
    // An error from this close is swallowed so that the original failure is the one rethrown.
    try {
      CloseBlob();
    } catch (...) {
    }
    if (Handle != 0) {
      // The close failed: forget the handle so that the blob does not keep
      // writing to a broken server blob.
      Handle = 0;
      OwnsHandle = false;
      InfoValid = false;
    }
    throw;
  }
  // Outside the try block, so a failure to complete the blob reaches the caller.
  CloseBlob();
}

// ---- Reading and writing ----

std::int64_t TZQNBlob::Read(std::int64_t position, std::int64_t count, void* dest) {
  // Cached content, or a blob with no open handle, is served by the base class; only an open,
  // uncached blob is read directly from the server.
  if (FCached || Handle == 0) return TBlob::Read(position, count, dest);
  CheckDatabase();
  CheckTransaction();
  if (!HasID()) return 0;
  // Only a streamed blob honours the position. Otherwise reading goes on from where the previous
  // call stopped.
  if (Streamed) SeekTo(position);
  TGDS* gds = GetGDS();
  auto* target = static_cast<ISC_SCHAR*>(dest);
  const std::int64_t limit = std::min<std::int64_t>(std::max<std::int32_t>(GetPieceSize(), 1), MaxSegmentSize);
  std::int64_t done = 0;
  while (done < count) {
    const auto request = static_cast<unsigned short>(std::min(limit, count - done));
    unsigned short got = 0;
    ISC_STATUS result;
    {
      TGDSCall call(gds);
      result = gds->isc_get_segment(StatusVector, &Handle, &got, request, target + done);
    }
    if (result != 0 && StatusVector[1] != isc_segment) {
      if (result != isc_segstr_eof) gds->RaiseStatusError(StatusVector);
      // The end of the blob: the bytes copied so far are the answer.
      if (!Streamed) {
        CloseBlob();
        FCached = true;
      } else if (position == 0) {
        FCached = true;
      }
      return done;
    }
    if (got > request) ZQNError::RaiseError("Invalid BLOB segment length");
    done += got;
  }
  return count;
}

std::int64_t TZQNBlob::Write(std::int64_t position, std::int64_t count, const void* source) {
  // Data goes to the server only after CreateServerBlob, and only while the blob is neither cached
  // nor written locally. Once a write has been kept local, later ones stay local too, so the
  // content is not split between both places.
  if (FCached || WrittenLocally || !WritingToServer) {
    if (WrittenLocally || !WritingToServer) {
      FCached = true;
      WrittenLocally = true;
    }
    return TBlob::Write(position, count, source);
  }
  if (Streamed) SeekTo(position);
  // One client call carries at most 65535 bytes: larger data goes out as
  // several segments.
  const auto* data = static_cast<const Byte*>(source);
  for (std::int64_t sent = 0; sent < count;) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(MaxSegmentSize, count - sent));
    PutSegment(data + sent, n);
    sent += n;
  }
  // The result is the position after the written data, not the number of bytes.
  return position + count;
}

// ---- Size, clearing, truncating ----

std::int64_t TZQNBlob::GetSize() {
  // The server knows only the stored byte count, which differs from the UTF-16 size, so Unicode
  // text must be loaded and converted first. For other content the server's length is enough and
  // the load stays deferred.
  if (DeferredLoad && IsUnicode()) ReadSegments();
  if (DeferredLoad) return GetServerLength();
  return TBlob::GetSize();
}

std::int64_t TZQNBlob::GetAnsiSize() {
  EnsureLoaded();
  return TBlob::GetAnsiSize();
}

void TZQNBlob::Clear() {
  // Cancels the pending load, otherwise the next access would bring the old server content back.
  DeferredLoad = false;
  TBlob::Clear();
}

void TZQNBlob::Truncate(std::int64_t newSize) {
  // Keeping a part requires the old content to be present; cutting to 0 makes fetching it
  // pointless.
  if (newSize > 0)
    EnsureLoaded();
  else
    DeferredLoad = false;
  TBlob::Truncate(newSize);
  // Closes the server blob and zeroes the ID, so the shortened content no longer refers to the
  // stored one.
  if (Streamed) ReleaseHandle();
}

// Blob values: the piece chain of TJWBlobData and the text, cache and
// stream logic of TBlob (see Blob.h).
#include "memdata/Blob.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/QsFunctions.h"
#include "rtl/Exceptions.h"

namespace {

// Zero passes for both arguments: Read takes a count of 0 as "to the end", and Write takes it as a
// write of no bytes.
void CheckRange(std::int64_t position, std::int64_t count) {
  if (position < 0 || count < 0) throw EArgumentOutOfRangeException("Blob position or count is negative");
}

Byte* Bytes(PPieceHeader piece) { return static_cast<Byte*>(TJWBlobData::PieceData(piece)); }

}  // namespace

// ---- TJWBlobData ----

TJWBlobData::~TJWBlobData() { FreeAllPieces(); }

// Frees the blocks directly instead of through FreePiece, since unlinking each one is wasted work
// when the whole chain goes. NullFlag is left alone, so Truncate(0) does not by itself turn a
// written blob into a null one.
void TJWBlobData::FreeAllPieces() {
  PPieceHeader p = FirstPiece;
  while (p) {
    PPieceHeader next = p->Next;
    std::free(p);
    p = next;
  }
  FirstPiece = nullptr;
}

PPieceHeader TJWBlobData::LastPiece() const {
  PPieceHeader p = FirstPiece;
  while (p && p->Next) p = p->Next;
  return p;
}

// The pointer passed to fn points into the piece itself, so fn must not free, resize or relink
// pieces while the walk is running.
template <class Fn>
void TJWBlobData::ForEachRun(Fn fn) const {
  for (PPieceHeader p = FirstPiece; p; p = p->Next)
    if (p->Used > 0) fn(Bytes(p), p->Used);
}

std::int64_t TJWBlobData::GetSize() const {
  std::int64_t size = 0;
  for (PPieceHeader p = FirstPiece; p; p = p->Next) size += p->Used;
  return size;
}

// A chain can consist of empty pieces only, for example after appending unfilled ones, so a
// non-null FirstPiece does not prove that there is content.
bool TJWBlobData::IsEmpty() const {
  for (PPieceHeader p = FirstPiece; p; p = p->Next)
    if (p->Used > 0) return false;
  return true;
}

void TJWBlobData::SetSize(std::int64_t newSize) {
  std::int64_t size = GetSize();
  if (newSize < size) {
    Truncate(newSize);
  } else if (newSize > size) {
    PPieceHeader piece = nullptr;
    AllocPiece(piece, newSize - size);
    // AllocPiece zeroes only the header, so the data bytes must be cleared here before Used
    // exposes them as content. Growing from 10 to 25 bytes appends a piece of 15 zeros, even if
    // the last piece has spare capacity.
    std::memset(Bytes(piece), 0, static_cast<std::size_t>(piece->Size));
    piece->Used = piece->Size;
    AppendPiece(piece);
  }
}

void TJWBlobData::Clear() {
  FreeAllPieces();
  NullFlag = true;
}

void TJWBlobData::Truncate(std::int64_t newSize) {
  if (newSize <= 0) {
    FreeAllPieces();
    return;
  }
  std::int64_t offset = 0;
  for (PPieceHeader p = FirstPiece; p; p = p->Next) {
    // The old Used is kept so that offset follows the original layout after the piece is cut. With
    // pieces of 10, 10 and 10 bytes, Truncate(15) leaves Used at 10, 5 and 0.
    std::int64_t used = p->Used;
    if (offset >= newSize) p->Used = 0;
    else if (offset + used > newSize) p->Used = newSize - offset;
    offset += used;
  }
}

std::int64_t TJWBlobData::Read(std::int64_t position, std::int64_t count, void* dest) const {
  CheckRange(position, count);
  if (!FirstPiece) return 0;
  std::int64_t end = count == 0 ? INT64_MAX : position + count;
  Byte* out = static_cast<Byte*>(dest);
  std::int64_t offset = 0, copied = 0;
  for (PPieceHeader p = FirstPiece; p && offset < end; p = p->Next) {
    // lo and hi bound the overlap of the request with this piece, in content positions. For two
    // pieces of 10 bytes, Read(8, 5) copies positions 8 to 9 from the first piece, then 10 to 12
    // from the second to out + 2.
    std::int64_t lo = std::max(position, offset);
    std::int64_t hi = std::min(end, offset + p->Used);
    if (lo < hi) {
      std::memcpy(out + (lo - position), Bytes(p) + (lo - offset), static_cast<std::size_t>(hi - lo));
      copied += hi - lo;
    }
    offset += p->Used;
  }
  return copied;
}

// Overwrites the bytes that exist, then appends the rest: first into the
// spare capacity of the piece holding the content's end and the empty pieces
// after it, then into new pieces. Spare capacity of a piece that is followed
// by content is never written, so a write never shifts later bytes.
std::int64_t TJWBlobData::Write(std::int64_t position, std::int64_t count, const void* source) {
  CheckRange(position, count);
  NullFlag = false;
  const Byte* in = static_cast<const Byte*>(source);
  std::int64_t size = GetSize();
  // Moving the position before end is computed keeps the content free of gaps. With 10 bytes
  // present, writing 4 bytes at 15 puts them at 10, and the call returns 14.
  if (position > size) position = size;
  std::int64_t end = position + count;

  std::int64_t offset = 0;
  PPieceHeader tail = nullptr;  // the last piece holding content
  for (PPieceHeader p = FirstPiece; p; p = p->Next) {
    if (p->Used == 0) continue;
    std::int64_t lo = std::max(position, offset);
    std::int64_t hi = std::min(end, offset + p->Used);
    if (lo < hi) std::memcpy(Bytes(p) + (lo - offset), in + (lo - position), static_cast<std::size_t>(hi - lo));
    offset += p->Used;
    tail = p;
  }

  // Position of the next byte to append. With 10 bytes present, writing 6 at position 8 overwrites
  // two in the loop above; appending then starts at 10 and takes the source from index 2.
  std::int64_t at = std::max(size, position);  // == size
  auto fill = [&](PPieceHeader p) {
    std::int64_t n = std::min(p->Size - p->Used, end - at);
    if (n > 0) {
      std::memcpy(Bytes(p) + p->Used, in + (at - position), static_cast<std::size_t>(n));
      p->Used += n;
      at += n;
    }
  };
  // Starting at the last piece with content keeps the order right: an empty piece in front of it
  // must not receive bytes that belong at the end. Without any content, filling can start at the
  // head.
  PPieceHeader p = tail ? tail : FirstPiece;
  for (; p && at < end; p = p->Next) fill(p);
  // New pieces grow with the content (at least the bytes still to write,
  // at least the content so far, at most the large piece size), so a value
  // appended in small writes costs few allocations and a short chain.
  std::int64_t step = std::max<std::int64_t>({PieceSize, LargePieceSize, 1});
  while (at < end) {
    PPieceHeader piece = nullptr;
    // With 100000 bytes present and 10 left to write, the new piece gets 100000 bytes of capacity.
    // In an empty store the same write allocates exactly 10.
    AllocPiece(piece, std::min(std::max(end - at, at), step));
    AppendPiece(piece);
    fill(piece);
  }
  return position + count;
}

void TJWBlobData::Compress() {
  PPieceHeader p = FirstPiece;
  while (p) {
    // Read before the piece is touched, because FreePiece releases it and CompressPiece may move
    // it to another address.
    PPieceHeader next = p->Next;
    if (p->Used == 0) FreePiece(p);
    else CompressPiece(p);
    p = next;
  }
}

void TJWBlobData::Defrag(std::int64_t minSize) {
  // Empty pieces go first, so that a remaining first piece means total is above zero and the
  // refill loop below takes at least one byte per step.
  for (PPieceHeader p = FirstPiece; p;) {
    PPieceHeader next = p->Next;
    if (p->Used == 0) FreePiece(p);
    p = next;
  }
  if (!FirstPiece) return;
  std::int64_t total = GetSize();
  if (minSize <= 0 || minSize > total) minSize = total;

  // The first piece that is short and does not already hold all that is left.
  std::int64_t offset = 0;
  // Pieces in front of start stay untouched. With 10, 3, 4 and 5 bytes and minSize 8, the first
  // piece is long enough, so the search stops at the second; the 12 bytes from there on are
  // refilled as 8 and 4.
  PPieceHeader start = FirstPiece;
  for (; start; start = start->Next) {
    if (start->Used < minSize && total - offset > start->Used) break;
    offset += start->Used;
  }
  if (!start) return;

  // Detach the pieces from there on and refill them into new pieces of
  // minSize bytes; a failure puts the unconsumed rest back in order.
  PPieceHeader rest = start;
  if (start->Prev) start->Prev->Next = nullptr;
  else FirstPiece = nullptr;
  start->Prev = nullptr;
  std::int64_t consumed = 0;  // bytes taken from the head of rest
  // The head is freed directly because rest is no longer reachable from FirstPiece; FreePiece
  // would unlink it and make FirstPiece point at the remaining detached pieces.
  auto dropHead = [&]() {
    PPieceHeader next = rest->Next;
    std::free(rest);
    rest = next;
    if (rest) rest->Prev = nullptr;
    consumed = 0;
  };
  try {
    while (rest) {
      PPieceHeader piece = nullptr;
      AllocPiece(piece, minSize);
      while (rest && piece->Used < piece->Size) {
        std::int64_t n = std::min(piece->Size - piece->Used, rest->Used - consumed);
        std::memcpy(Bytes(piece) + piece->Used, Bytes(rest) + consumed, static_cast<std::size_t>(n));
        piece->Used += n;
        consumed += n;
        if (consumed == rest->Used) dropHead();
      }
      AppendPiece(piece);
    }
  } catch (...) {
    if (rest) {
      // Bytes already taken from the head now live in an appended piece, so they are removed here
      // to avoid duplicating them. The ranges can overlap, hence memmove. The detached pieces
      // still carry this store's Owner, so relinking them is enough.
      if (consumed > 0) {
        std::memmove(Bytes(rest), Bytes(rest) + consumed, static_cast<std::size_t>(rest->Used - consumed));
        rest->Used -= consumed;
      }
      PPieceHeader last = LastPiece();
      rest->Prev = last;
      if (last) last->Next = rest;
      else FirstPiece = rest;
    }
    throw;
  }
}

void TJWBlobData::MoveTo(TJWBlobData& dest) {
  if (&dest == this) return;
  PPieceHeader copy = nullptr;
  std::int64_t size = GetSize();
  if (size > 0) {
    // The copy is made before either store changes, so running out of memory here leaves both as
    // they were.
    AllocPiece(copy, size);
    Read(0, size, Bytes(copy));
    copy->Used = size;
  }
  dest.FreeAllPieces();
  dest.NullFlag = NullFlag;
  if (FirstPiece) {
    dest.FirstPiece = FirstPiece;
    // The owner must follow the chain, or the piece operations of dest would reject these pieces
    // as belonging to another store.
    for (PPieceHeader p = FirstPiece; p; p = p->Next) p->Owner = dest.Identity();
    FirstPiece = nullptr;
  }
  if (copy) AppendPiece(copy);
}

// UTF-16 content as UTF-8: the pieces are decoded as one stream, so an odd
// byte or a surrogate pair split between pieces is counted once.
std::int64_t TJWBlobData::GetAnsiSize() const {
  std::int64_t total = 0;
  std::vector<Byte> carry;  // at most 3 bytes: an odd byte and/or a high surrogate
  std::vector<WideChar> units;
  ForEachRun([&](const Byte* data, std::int64_t len) {
    std::vector<Byte> bytes(carry);
    bytes.insert(bytes.end(), data, data + len);
    // Rounds down to whole 2-byte units. If a surrogate pair is split as 3 bytes and 1 byte, the
    // first run holds back all 3 (the high surrogate and the odd byte), and the second run decodes
    // the 4 bytes together.
    std::size_t even = bytes.size() & ~std::size_t(1);
    units.resize(even / 2);
    if (even) std::memcpy(units.data(), bytes.data(), even);
    std::size_t keep = bytes.size() - even;
    std::size_t n = units.size();
    if (n > 0 && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) {
      --n;
      keep += 2;
    }
    total += static_cast<std::int64_t>(QsFunctions::UnicodeToUtf8(nullptr, 0, units.data(), n));
    carry.assign(bytes.end() - static_cast<std::ptrdiff_t>(keep), bytes.end());
  });
  if (!carry.empty()) {
    if (carry.size() % 2) carry.push_back(0);  // an odd last byte reads as one unit
    units.resize(carry.size() / 2);
    std::memcpy(units.data(), carry.data(), carry.size());
    total += static_cast<std::int64_t>(QsFunctions::UnicodeToUtf8(nullptr, 0, units.data(), units.size()));
  }
  return total;
}

// UTF-8 content as UTF-16 bytes, decoded as one stream across pieces.
std::int64_t TJWBlobData::GetWideSize() const {
  std::int64_t units = 0;
  std::string carry;
  ForEachRun([&](const Byte* data, std::int64_t len) {
    std::string bytes = carry;
    bytes.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
    // A UTF-8 sequence is at most 4 bytes long, so the last 8 bytes are enough to find an
    // unfinished one. Its bytes are carried into the next run; what is still unfinished after the
    // last run is counted as it stands.
    int look = static_cast<int>(std::min<std::size_t>(bytes.size(), 8));
    std::size_t tail = static_cast<std::size_t>(
        QsFunctions::GetUtf8TailLength(bytes.data() + bytes.size() - look, look));
    units += static_cast<std::int64_t>(
        QsFunctions::Utf8ToUnicodeBuf(nullptr, 0, bytes.data(), bytes.size() - tail));
    carry.assign(bytes.end() - static_cast<std::ptrdiff_t>(tail), bytes.end());
  });
  if (!carry.empty())
    units += static_cast<std::int64_t>(QsFunctions::Utf8ToUnicodeBuf(nullptr, 0, carry.data(), carry.size()));
  return units * 2;
}

// Header and data share one malloc block, so free releases both. The zeroed header makes the piece
// empty and ownerless: it belongs to the caller until AppendPiece links it into a chain. The data
// bytes are not initialized.
void TJWBlobData::AllocPiece(PPieceHeader& piece, std::int64_t size) {
  if (size < 1) AssertionFailed("Blob piece size must be positive");
  void* block = std::malloc(sizeof(TPieceHeader) + static_cast<std::size_t>(size));
  if (!block) throw EOutOfMemory("Out of memory");
  piece = static_cast<PPieceHeader>(block);
  std::memset(piece, 0, sizeof(TPieceHeader));
  piece->Size = size;
}

// Size 0 frees the piece and sets the caller's pointer to null. Shrinking below Used cuts content.
// If the allocation fails, the old block and its links remain valid.
void TJWBlobData::ReallocPiece(PPieceHeader& piece, std::int64_t newSize) {
  if (newSize < 0) AssertionFailed("Blob piece size must not be negative");
  if (newSize == 0) {
    FreePiece(piece);
    piece = nullptr;
    return;
  }
  if (newSize == piece->Size) return;
  if (piece->Owner != 0 && piece->Owner != Identity()) AssertionFailed("Blob piece belongs to another store");
  void* block = std::realloc(piece, sizeof(TPieceHeader) + static_cast<std::size_t>(newSize));
  if (!block) throw EOutOfMemory("Out of memory");
  piece = static_cast<PPieceHeader>(block);
  piece->Size = newSize;
  if (piece->Used > newSize) piece->Used = newSize;
  // realloc may have moved the block, so the neighbours, or FirstPiece, must be pointed at the new
  // address. A piece outside a chain has no links to repair.
  if (piece->Owner != 0) {
    if (piece->Prev) piece->Prev->Next = piece;
    else FirstPiece = piece;
    if (piece->Next) piece->Next->Prev = piece;
  }
}

// A linked piece is first taken out by DeletePiece, which raises if another store owns it, so
// nothing is freed in that case.
void TJWBlobData::FreePiece(PPieceHeader piece) {
  if (!piece) return;
  if (piece->Owner != 0) DeletePiece(piece);
  std::free(piece);
}

// The store takes over the piece, and its destructor will free it. The end is found by walking the
// chain, so the cost grows with the number of pieces.
void TJWBlobData::AppendPiece(PPieceHeader piece) {
  if (piece->Owner != 0) AssertionFailed("Blob piece is already in a chain");
  PPieceHeader last = LastPiece();
  piece->Owner = Identity();
  piece->Prev = last;
  piece->Next = nullptr;
  if (last) last->Next = piece;
  else FirstPiece = piece;
}

// Only unlinks; the memory stays allocated. With Owner back at 0, the caller must free the piece
// or append it to a chain again.
void TJWBlobData::DeletePiece(PPieceHeader piece) {
  if (piece->Owner != Identity()) AssertionFailed("Blob piece does not belong to this store");
  if (piece->Prev) piece->Prev->Next = piece->Next;
  else FirstPiece = piece->Next;
  if (piece->Next) piece->Next->Prev = piece->Prev;
  piece->Owner = 0;
  piece->Prev = piece->Next = nullptr;
}

// An empty piece is freed and the caller's pointer becomes null, because its new size is 0.
void TJWBlobData::CompressPiece(PPieceHeader& piece) {
  if (piece->Used < piece->Size) ReallocPiece(piece, piece->Used);
}

// ---- TBlob ----

constexpr std::uint8_t kValidMark = 0xDD;

TBlob::TBlob(bool isUnicode) : FIsUnicode(isUnicode) {
  Data = TBlob::CreateBlobData();
  ValidMark = kValidMark;
}

TBlob::~TBlob() { ValidMark = 0; }

RefPtr<TJWBlobData> TBlob::CreateBlobData() { return MakeRef<TJWBlobData>(); }

RefPtr<TBlob> TBlob::CreateClone() { return MakeRef<TBlob>(FIsUnicode); }

RefPtr<TBlob> TBlob::Clone(bool fromRollback, bool cloneData) {
  RefPtr<TBlob> clone = CreateClone();
  // While the rollback store is shown, Data is the old content and SavedData the edited one, so
  // the current store must be taken from SavedData. The clone refers to the same store object
  // rather than a copy, so a write through one blob is visible in the other.
  TJWBlobData* current = SavedData ? SavedData.Get() : Data.Get();
  if (fromRollback && Rollback) clone->SetData(Rollback.Get());
  else if (fromRollback || cloneData) clone->SetData(current);
  return clone;
}

void TBlob::SetData(TJWBlobData* value) {
  if (value == Data.Get()) return;
  // While SavedData is set, Data is only a temporary view, and SetUseRollback(false) would
  // overwrite a store installed here.
  if (SavedData || !value) AssertionFailed("TBlob.SetData: store cannot be replaced now");
  Data = RefPtr<TJWBlobData>(value);
}

void TBlob::SetUseRollback(bool value) {
  if (!Rollback) return;
  // Parks the edited store in SavedData and shows the old one. Rollback keeps its own reference,
  // so the view can be switched on and off repeatedly; repeating the same value changes nothing.
  if (value && !SavedData) {
    SavedData = Data;
    Data = Rollback;
  } else if (!value && SavedData) {
    Data = std::move(SavedData);
    SavedData.Reset();
  }
}

void TBlob::CheckValid() const {
  if (ValidMark != kValidMark) throw Exception("Invalid BLOB");
}

void TBlob::CheckCached() const {
  if (!Cached) throw Exception("Blob must be in cached mode");
}

void TBlob::SaveToRollback() {
  CheckCached();
  RefPtr<TJWBlobData> store = MakeRef<TJWBlobData>();
  store->PieceSize = Data->PieceSize;
  store->LargePieceSize = Data->LargePieceSize;
  // The original pieces go to the rollback store, while Data stays the same object with a flat
  // copy, so blobs sharing that store see the coming edits too. Rollback is set only after this
  // succeeds.
  Data->MoveTo(*store);
  Rollback = std::move(store);
}

// A null blob gets a rollback store too (an empty, null one), so that
// Cancel after the first write brings the null value back.
void TBlob::BeforeChange() {
  // Once Rollback exists, later edits skip this, so it keeps the content from before the first
  // edit, not the latest one.
  if (Cached && !Rollback && !SavedData) SaveToRollback();
}

std::int64_t TBlob::GetSize() { return Data->GetSize(); }

void TBlob::SetSize(std::int64_t newSize) { Data->SetSize(newSize); }

std::int64_t TBlob::Read(std::int64_t position, std::int64_t count, void* dest) {
  CheckValid();
  EnsureLoaded();
  return Data->Read(position, count, dest);
}

std::int64_t TBlob::Write(std::int64_t position, std::int64_t count, const void* source) {
  CheckValid();
  BeforeChange();
  return Data->Write(position, count, source);
}

void TBlob::Clear() {
  // A blob that is already null has no content to keep; if a write follows, Write calls
  // BeforeChange itself.
  if (!Data->IsNull()) BeforeChange();
  Data->Clear();
}

void TBlob::Truncate(std::int64_t newSize) {
  BeforeChange();
  Data->Truncate(newSize);
}

void TBlob::Defrag(std::int64_t minSize) { Data->Defrag(minSize); }

void TBlob::Compress() { Data->Compress(); }

bool TBlob::IsEmpty() {
  EnsureLoaded();
  return Data->IsEmpty();
}

bool TBlob::IsNull() {
  EnsureLoaded();
  return Data->IsNull();
}

void TBlob::Commit() {
  // Leaving the rollback view first puts the edited store back into Data; otherwise the old
  // content would remain as the current value.
  SetUseRollback(false);
  Rollback.Reset();
}

void TBlob::Cancel() {
  if (!Rollback) return;
  // Empties SavedData before Data is replaced, so the blob does not still count as showing its
  // rollback. With Rollback empty afterwards, the next edit in cached mode saves a new one.
  SetUseRollback(false);
  Data = std::move(Rollback);
  Rollback.Reset();
}

std::int64_t TBlob::GetAnsiSize() {
  if (!FIsUnicode) AssertionFailed("TBlob.GetAnsiSize needs UTF-16 content");
  EnsureLoaded();
  return Data->GetAnsiSize();
}

std::int64_t TBlob::GetWideSize() {
  if (FIsUnicode) AssertionFailed("TBlob.GetWideSize needs 8-bit content");
  EnsureLoaded();
  return Data->GetWideSize();
}

void TBlob::SetIsUnicode(bool value) {
  if (value == FIsUnicode) return;
  if (IsEmpty()) {
    FIsUnicode = value;
    return;
  }
  // The text must be read before the flag changes, because GetAsString and SetAsString choose
  // their decoding by it. UTF-8 serves as the common form in both directions.
  std::string text = GetAsString();
  FIsUnicode = value;
  SetAsString(text);
}

TBytes TBlob::GetAsBytes() {
  CheckValid();
  EnsureLoaded();
  TBytes result(static_cast<std::size_t>(Data->GetSize()));
  if (!result.empty()) Data->Read(0, static_cast<std::int64_t>(result.size()), result.data());
  return result;
}

void TBlob::SetAsBytes(const TBytes& value) {
  Clear();
  // Runs even for an empty value: a write of no bytes still clears the null flag, so the result is
  // empty but not null.
  Write(0, static_cast<std::int64_t>(value.size()), value.data());
}

std::string TBlob::GetAsString() {
  // The two text getters call each other only in the opposite mode, so the call goes one step deep
  // and ends in the form that matches the content.
  if (FIsUnicode) return QsFunctions::Utf8Encode(GetAsWideString());
  CheckValid();
  EnsureLoaded();
  std::string result(static_cast<std::size_t>(Data->GetSize()), '\0');
  if (!result.empty()) Data->Read(0, static_cast<std::int64_t>(result.size()), &result[0]);
  return result;
}

void TBlob::SetAsString(const std::string& value) {
  if (FIsUnicode) {
    SetAsWideString(QsFunctions::Utf8Decode(value));
    return;
  }
  Clear();
  Write(0, static_cast<std::int64_t>(value.size()), value.data());
}

WideString TBlob::GetAsWideString() {
  if (!FIsUnicode) return QsFunctions::Utf8Decode(GetAsString());
  CheckValid();
  EnsureLoaded();
  std::int64_t size = Data->GetSize();
  // Rounds an odd size up: 5 bytes give 3 units, the last with its missing byte left at zero,
  // which matches how GetAnsiSize counts it.
  WideString result(static_cast<std::size_t>((size + 1) / 2), u'\0');
  if (size > 0) Data->Read(0, size, &result[0]);
  return result;
}

void TBlob::SetAsWideString(const WideString& value) {
  if (!FIsUnicode) {
    std::string utf8 = QsFunctions::Utf8Encode(value);
    SetAsBytes(TBytes(utf8.begin(), utf8.end()));
    return;
  }
  Clear();
  Write(0, 2 * static_cast<std::int64_t>(value.size()), value.data());
}

void TBlob::LoadFromStream(TStream& stream) {
  Clear();
  std::int64_t size = stream.GetSize();
  // An empty stream leaves the blob null, since no Write follows the Clear.
  if (size <= 0) return;
  stream.SetPosition(0);
  // At least one byte, because with an empty buffer the first read would return nothing and end
  // the loop.
  std::vector<Byte> buffer(static_cast<std::size_t>(std::max<std::int32_t>(GetPieceSize(), 1)));
  std::int64_t position = 0;
  for (;;) {
    std::int64_t n = stream.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
    if (n <= 0) break;
    Write(position, n, buffer.data());
    position += n;
  }
}

void TBlob::SaveToStream(TStream& stream) {
  stream.SetSize(0);
  stream.SetPosition(0);
  std::int64_t size = GetSize();
  std::vector<Byte> buffer(static_cast<std::size_t>(std::max<std::int32_t>(GetPieceSize(), 1)));
  for (std::int64_t position = 0; position < size;) {
    // The count is never 0 here, which Read would take as "to the end" and could overrun the
    // buffer. With the default piece size, 150000 bytes are written as 65502, 65502 and 18996.
    std::int64_t n = Read(position, std::min<std::int64_t>(size - position, static_cast<std::int64_t>(buffer.size())), buffer.data());
    if (n <= 0) break;
    stream.WriteBuffer(buffer.data(), n);
    position += n;
  }
}

// Persistent objects, collections and stream tools.
#include "base/QsPersistent.h"

#include <algorithm>

#include "base/QsCLRClasses.h"
#include "base/QsUtils.h"

using QsFunctions::ClassNameOf;

// ---- TQsPersistent ----

std::unique_ptr<TQsPersistent> TQsPersistent::Clone() const { AbstractError(); }

void TQsPersistent::Assign(const TQsPersistent*) { AbstractError(); }

void TQsPersistent::RaiseAssignError(const TObject* source, const TObject* target) {
  throw EQsError::CreateFmt(seAssignError, QsConsts::sassignerror, ClassNameOf(source).c_str(),
                            ClassNameOf(target).c_str());
}

// ---- TQsPersistentObjectList ----

void TQsPersistentObjectList::CheckItemClass(const TQsPersistent* item) const {
  // IsItemClass is virtual, so a typed list applies its own test here. Both versions in the header
  // also turn down nullptr.
  if (!IsItemClass(item))
    throw EQsError::CreateFmt(seInvalidObjectClass, QsConsts::sinvalidobjectclass, ItemClassName().c_str(),
                              ClassNameOf(item).c_str());
}

// The check comes before the move into Items, so a rejected item does not enter the list and is
// freed with the parameter when the exception leaves. Insert and SetItem follow the same order.
int TQsPersistentObjectList::Add(std::unique_ptr<TQsPersistent> item) {
  CheckItemClass(item.get());
  return Items.Add(std::move(item));
}

void TQsPersistentObjectList::Insert(int index, std::unique_ptr<TQsPersistent> item) {
  CheckItemClass(item.get());
  Items.Insert(index, std::move(item));
}

void TQsPersistentObjectList::SetItem(int index, std::unique_ptr<TQsPersistent> item) {
  CheckItemClass(item.get());
  Items.SetItem(index, std::move(item));
}

std::unique_ptr<TQsPersistent> TQsPersistentObjectList::Extract(const TQsPersistent* item) {
  std::unique_ptr<TObject> taken = Items.Extract(item);
  // Items hands back a TObject; the downcast relies on the list being filled with TQsPersistent
  // objects only, as its methods do. An empty result stays an empty pointer.
  return std::unique_ptr<TQsPersistent>(static_cast<TQsPersistent*>(taken.release()));
}

void TQsPersistentObjectList::Assign(const TQsPersistentObjectList* source) {
  if (source == nullptr) throw EQsError(seInvalidInputArgs);
  // This must precede Clear, which would otherwise destroy the very items about to be cloned.
  if (source == this) return;
  Items.Clear();
  for (int i = 0; i < source->GetCount(); ++i) Items.Add(source->GetItem(i)->Clone());
}

// ---- TQsCollection ----

TQsCollection::TQsCollection(TObject* owner, TItemFactory itemFactory)
    : Owner(owner), ItemFactory(std::move(itemFactory)) {}

TQsCollectionItem* TQsCollection::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) throw EListError(FormatStr("List index out of bounds (%d)", index));
  return Items[static_cast<std::size_t>(index)].get();
}

TQsCollectionItem* TQsCollection::Add() {
  Items.push_back(ItemFactory());
  // The pointer is taken before Changed, because a handler may add items itself and back() would
  // then be another one. The collection keeps ownership.
  TQsCollectionItem* item = Items.back().get();
  Changed();
  return item;
}

void TQsCollection::Delete(int index) {
  // Called just for its range check: erase with an index outside the vector is undefined
  // behaviour.
  GetItem(index);
  Items.erase(Items.begin() + index);
  Changed();
}

void TQsCollection::Clear() {
  if (Items.empty()) return;
  Items.clear();
  Changed();
}

void TQsCollection::Assign(const TQsCollection& source) {
  if (&source == this) return;
  // Within the bracket, Clear and each Add merely set Pending, so copying two items over existing
  // ones fires OnChanged once instead of three times. If both collections are empty, nothing
  // fires.
  BeginUpdate();
  try {
    Clear();
    for (const auto& item : source.Items) Add()->Assign(*item);
  } catch (...) {
    // The bracket must be closed on failure too, or UpdateCount would stay above zero and hold
    // back later notifications.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TQsCollection::EndUpdate() {
  // Brackets nest, and only the outermost end reports. The first test makes a surplus EndUpdate
  // harmless to the count, which cannot go below zero.
  if (UpdateCount > 0 && --UpdateCount == 0 && Pending) Changed();
}

void TQsCollection::Changed() {
  if (UpdateCount > 0) {
    Pending = true;
    return;
  }
  // Cleared before the handler runs: if the handler opened and closed a bracket of its own with
  // Pending still set, EndUpdate would fire it again.
  Pending = false;
  if (OnChanged) OnChanged(this);
}

std::string TQsCollection::GetAsString() const {
  std::string result;
  for (std::size_t i = 0; i < Items.size(); ++i) {
    if (i > 0) result += ',';
    result += Items[i]->GetAsString();
  }
  return result;
}

void TQsCollection::SetAsString(const std::string& text) {
  if (text == GetAsString()) return;
  BeginUpdate();
  try {
    Clear();
    std::vector<std::string> parts;
    QsUtils::SplitToStrings(&parts, text, ',', true);
    for (const std::string& part : parts) Add()->SetAsString(part);
    // Forces the event even when no item was touched: an empty collection given "," differs from
    // its text "", yet clears nothing and adds nothing.
    Pending = true;
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---- TStreamUtils ----

bool TStreamUtils::ReadLine(TStream* stream, std::string& line, int maxLength, const Encoding* encoding) {
  if (stream == nullptr) AssertionFailed("TStreamUtils.ReadLine: no stream (QsUtils)");
  line.clear();
  // Counts down the bytes that may still be consumed. With maxLength 0 the loop is skipped, and
  // the result is false with the position unchanged.
  std::int64_t left = maxLength < 0 ? 0x7FFFFFFF : maxLength;
  const std::int64_t start = stream->GetPosition();
  const std::int64_t size = stream->GetSize();
  if (start >= size) return false;

  constexpr std::int64_t Chunk = 16384;
  std::size_t lineLength = 0;  // bytes of the line in Buffer
  std::int64_t consumed = 0;   // bytes taken from the stream
  bool ended = false;
  Buffer.clear();
  while (!ended && left > 0 && start + consumed < size) {
    const std::int64_t want = std::min(Chunk, left);
    const std::size_t base = Buffer.size();
    // Room is made for a whole chunk and cut back below to the bytes consumed, so the line always
    // lies at the front of Buffer, even across several chunks.
    Buffer.resize(base + static_cast<std::size_t>(Chunk));
    const std::int64_t got = stream->Read(Buffer.data() + base, want);
    if (got <= 0) break;
    std::int64_t i = 0;
    for (; i < got; ++i) {
      const Byte b = Buffer[base + static_cast<std::size_t>(i)];
      if (b == 10 || b == 13) {
        ended = true;
        ++i;
        // For "ab\r\ncd", lineLength is 2 and i ends at 4: CR and LF are consumed but not counted
        // as part of the line.
        if (b == 13 && i < got && Buffer[base + static_cast<std::size_t>(i)] == 10) ++i;
        break;
      }
      ++lineLength;
    }
    consumed += i;
    left -= i;
    Buffer.resize(base + static_cast<std::size_t>(i));
  }
  // A chunk usually reads beyond the line, so the stream is moved back to just after the consumed
  // bytes, where the next call continues.
  stream->SetPosition(start + consumed);
  if (lineLength == 0) return false;
  if (encoding == nullptr) {
    line.assign(reinterpret_cast<const char*>(Buffer.data()), lineLength);
  } else {
    line = encoding->GetStringRange(Buffer, 0, static_cast<int>(lineLength));
  }
  return true;
}

void TStreamUtils::WriteLine(TStream* stream, const std::string& text) {
  if (!text.empty()) stream->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  const Byte lf = 10;
  stream->WriteBuffer(&lf, 1);
}

// ---- TQsStreamInfo ----

void TQsStreamInfo::Init(TStream* stream, std::int64_t position, std::int64_t count) {
  Stream = stream;
  Position = position;
  Count = count;
}

void TQsStreamInfo::Assign(const TQsStreamInfo* other) {
  if (other == nullptr) throw EQsError(seInvalidInputArgs);
  Init(other->Stream, other->Position, other->Count);
}

// ---- TBase32 ----

namespace {

const char Base32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Letters give 0 to 25 and the digits '2' to '7' give 26 to 31; -1 marks everything else, '='
// included.
int Base32Value(Byte c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

}  // namespace

TBytes TBase32::Encode(const TBytes& data) { return Encode(data, 0, data.size()); }

TBytes TBase32::Encode(const TBytes& data, std::size_t offset, std::size_t count) {
  // Written as a subtraction so that a huge count cannot overflow offset + count; the first test
  // keeps the subtraction itself from wrapping.
  if (offset > data.size() || count > data.size() - offset) throw EQsError(seInvalidInputArgs);
  TBytes out;
  out.reserve((count + 4) / 5 * 8);
  std::uint32_t bits = 0;
  int pending = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // One byte 0x66: its upper five bits are 12, 'M', and the remaining 110 is shifted to 11000,
    // 24, 'Y'; padding then gives "MY======".
    bits = (bits << 8) | data[offset + i];
    pending += 8;
    while (pending >= 5) {
      pending -= 5;
      out.push_back(static_cast<Byte>(Base32Alphabet[(bits >> pending) & 31]));
    }
    // At most four bits stay behind, so the accumulator does not grow with the input.
    bits &= (1u << pending) - 1;
  }
  if (pending > 0) out.push_back(static_cast<Byte>(Base32Alphabet[(bits << (5 - pending)) & 31]));
  while (out.size() % 8 != 0) out.push_back('=');
  return out;
}

TBytes TBase32::Decode(const TBytes& text) { return Decode(text, 0, text.size()); }

TBytes TBase32::Decode(const TBytes& text, std::size_t offset, std::size_t count) {
  if (offset > text.size() || count > text.size() - offset) throw EQsError(seInvalidInputArgs);
  TBytes out;
  out.reserve(count * 5 / 8);
  std::uint32_t bits = 0;
  int pending = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Byte c = text[offset + i];
    if (c == '=') break;
    const int v = c < 0x80 ? Base32Value(c) : -1;
    if (v < 0) continue;
    bits = (bits << 5) | static_cast<std::uint32_t>(v);
    pending += 5;
    // "MY" gives 12 * 32 + 24 = 408 with ten bits pending; 408 >> 2 is 0x66. The two bits left
    // over are padding and are dropped at the end.
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<Byte>(bits >> pending));
      bits &= (1u << pending) - 1;
    }
  }
  return out;
}

// ---- TQsZCompression ----

namespace {

[[noreturn]] void NotImplemented() { throw ENotImplemented(QsConsts::snotimplemented); }

}  // namespace

bool TQsZCompression::Compress(const Byte*, int, int, Byte*, int, int& outputCount, bool) {
  // Set before raising, so a caller that catches the exception does not take the offered room for
  // produced bytes.
  outputCount = 0;
  NotImplemented();
}

bool TQsZCompression::Decompress(const Byte*, int&, int&, Byte*, int, int& outputCount) {
  outputCount = 0;
  NotImplemented();
}

void TQsZCompression::CompressStream(TStream*, TStream*, int) { NotImplemented(); }

void TQsZCompression::DecompressStream(TStream*, TStream*, int) { NotImplemented(); }

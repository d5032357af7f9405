// Shared errors, the owning object list, the key/value lists and the
// buffered file stream.
#include "base/QsTypes.h"

#include <algorithm>
#include <cstring>

// ---- Errors ----

namespace {
// Supplies the shared index and safe-array errors, an object list that owns its entries, two
// key/value lists and a file stream with one buffer. Both key/value lists share the templates
// below: Add asks AddPlace for a position, InsertItem stores the pair and then reports the change,
// and lookups go through FindKey, which scans or bisects depending on FSorted. The stream keeps a
// logical position apart from the file's own, and SyncBuffer is the point where the two are
// brought together. Its Read, Write and Seek work inside the buffer while they can and call
// SyncBuffer when they leave it.
std::string SafeArrayMessage(std::int32_t code, const std::string& message) {
  if (!message.empty()) return message;
  // The cast to unsigned makes a negative code print as its 32-bit pattern: -1 gives ffffffff, and
  // 5 gives 00000005.
  return FormatStr("Unexpected variant or safe array error: %s%.8x", "", static_cast<std::uint32_t>(code));
}

[[noreturn]] void ListIndexError(int index) { throw EListError(FormatStr("List index out of bounds (%d)", index)); }
}  // namespace

ESafeArrayError::ESafeArrayError(std::int32_t errorCode, const std::string& message)
    : Exception(SafeArrayMessage(errorCode, message)), ErrorCode(errorCode) {}

// ---- TJWObjectList ----

TJWObjectList::~TJWObjectList() { Clear(); }

void TJWObjectList::CheckIndex(int index) const {
  if (index < 0 || index >= GetCount()) ListIndexError(index);
}

void TJWObjectList::IndexError(int index) { ListIndexError(index); }

// The list takes ownership at the call, so when the index is refused the new object is freed as
// the exception leaves.
void TJWObjectList::SetItem(int index, std::unique_ptr<TObject> item) {
  CheckIndex(index);
  std::unique_ptr<TObject> old = std::move(FItems[static_cast<std::size_t>(index)]);
  FItems[static_cast<std::size_t>(index)] = std::move(item);
  // The old object is freed last, after its slot already holds the new one, so a destructor that
  // looks at the list finds a complete list.
  old.reset();
}

int TJWObjectList::Add(std::unique_ptr<TObject> item) {
  FItems.push_back(std::move(item));
  return GetCount() - 1;
}

void TJWObjectList::Insert(int index, std::unique_ptr<TObject> item) {
  // Unlike CheckIndex this accepts index == GetCount(), which appends.
  if (index < 0 || index > GetCount()) ListIndexError(index);
  FItems.insert(FItems.begin() + index, std::move(item));
}

void TJWObjectList::Delete(int index) {
  // The entry leaves the list before its object is freed, so a destructor
  // that looks at the list sees it without the object.
  std::unique_ptr<TObject> old = Extract(index);
}

// Removes the first matching entry. A null item matches the first null entry, because IndexOf
// compares plain pointers.
int TJWObjectList::Remove(const TObject* item) {
  int i = IndexOf(item);
  if (i >= 0) Delete(i);
  return i;
}

// Frees from the end, one object at a time, each already out of the list when its destructor runs.
// The loop tests the list afresh on each pass, so a destructor that removes other entries does not
// upset it.
void TJWObjectList::Clear() {
  while (!FItems.empty()) {
    std::unique_ptr<TObject> last = std::move(FItems.back());
    FItems.pop_back();
  }
}

std::unique_ptr<TObject> TJWObjectList::Extract(int index) {
  CheckIndex(index);
  std::unique_ptr<TObject> item = std::move(FItems[static_cast<std::size_t>(index)]);
  FItems.erase(FItems.begin() + index);
  return item;
}

std::unique_ptr<TObject> TJWObjectList::Extract(const TObject* item) {
  int i = IndexOf(item);
  // A nullptr result means either that item is absent or that a null entry was found and taken
  // out.
  return i < 0 ? nullptr : Extract(i);
}

int TJWObjectList::IndexOf(const TObject* item) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) return static_cast<int>(i);
  return -1;
}

void TJWObjectList::Exchange(int index1, int index2) {
  // Both indexes are checked before anything moves, so a bad second index leaves the order as it
  // was.
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FItems[static_cast<std::size_t>(index1)], FItems[static_cast<std::size_t>(index2)]);
}

// newIndex is the item's final position, counted after it has been taken out. With A, B, C, D,
// Move(0, 2) first leaves B, C, D and then inserts at 2, giving B, C, A, D.
void TJWObjectList::Move(int curIndex, int newIndex) {
  // Equal indexes return before the range checks, so such a call does not raise even when the
  // index is out of range.
  if (curIndex == newIndex) return;
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  std::unique_ptr<TObject> item = std::move(FItems[static_cast<std::size_t>(curIndex)]);
  FItems.erase(FItems.begin() + curIndex);
  FItems.insert(FItems.begin() + newIndex, std::move(item));
}

// ---- Key comparison and search ----

int CompareKeysAsciiNoCase(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Going through unsigned char makes bytes from 0x80 up sort after ASCII instead of turning
    // negative.
    unsigned ca = static_cast<unsigned char>(a[i]);
    unsigned cb = static_cast<unsigned char>(b[i]);
    // Folding goes to upper case, which fixes where the characters between 'Z' and 'a' sort: '_'
    // (95) comes after every letter, so "ab" sorts before "a_". Sorted lists depend on this order
    // staying the same.
    if (ca >= 'a' && ca <= 'z') ca -= 32;
    if (cb >= 'a' && cb <= 'z') cb -= 32;
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // With the common part equal the shorter key comes first, so "ab" against "abc" gives -1.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

namespace {

// Linear search in an unsorted list; binary search (insertion place when
// absent) in a sorted one.
template <class Items>
bool FindKey(const Items& items, bool sorted, const std::string& key, int& index) {
  index = -1;
  if (!sorted) {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (CompareKeysAsciiNoCase(items[i].first, key) == 0) {
        index = static_cast<int>(i);
        return true;
      }
    return false;
  }
  // An empty list gives high = -1, so the loop is skipped and the insertion place is 0.
  int low = 0, high = static_cast<int>(items.size()) - 1;
  bool found = false;
  while (low <= high) {
    int mid = (low + high) / 2;
    int c = CompareKeysAsciiNoCase(items[static_cast<std::size_t>(mid)].first, key);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        found = true;
        // With high already at mid - 1 this ends the loop and leaves low on the entry that
        // matched.
        low = mid;
      }
    }
  }
  // On a miss low is the first entry greater than key. Looking for D in A, C, E: C is smaller, so
  // low becomes 2; E is greater, so high becomes 1; the loop ends with index 2, between C and E.
  index = low;
  return found;
}

template <class Items>
void SortItems(Items& items) {
  // The stable sort keeps entries whose keys differ only in letter case, or not at all, in their
  // earlier relative order.
  std::stable_sort(items.begin(), items.end(), [](const auto& x, const auto& y) {
    return CompareKeysAsciiNoCase(x.first, y.first) < 0;
  });
}

// The index at which Add puts a key; raises for a duplicate in a sorted list.
template <class Items>
int AddPlace(const Items& items, bool sorted, const std::string& key) {
  // An unsorted list appends without looking for a duplicate.
  if (!sorted) return static_cast<int>(items.size());
  int index;
  if (FindKey(items, sorted, key, index)) throw Exception("String \"" + key + "\" is already in the list");
  return index;
}

}  // namespace

// ---- TIntValueStringList ----

void TIntValueStringList::CheckIndex(int index) const {
  if (index < 0 || index >= GetCount()) ListIndexError(index);
}

// The returned reference points into the list's storage, so it must not be kept across an
// insertion or deletion.
const std::string& TIntValueStringList::GetKey(int index) const {
  CheckIndex(index);
  return FItems[static_cast<std::size_t>(index)].first;
}

int TIntValueStringList::GetValue(int index) const {
  CheckIndex(index);
  return FItems[static_cast<std::size_t>(index)].second;
}

void TIntValueStringList::SetValue(int index, int value) {
  CheckIndex(index);
  FItems[static_cast<std::size_t>(index)].second = value;
}

bool TIntValueStringList::Find(const std::string& key, int& index) const {
  return FindKey(FItems, FSorted, key, index);
}

// A duplicate in a sorted list raises inside AddPlace, before anything has been stored.
int TIntValueStringList::Add(const std::string& key, int value) {
  int index = AddPlace(FItems, FSorted, key);
  InsertItem(index, key, value);
  return index;
}

// Checks the range but neither the order nor duplicates, even in a sorted list. A caller inserting
// into a sorted list must pass the place Find reported, because the binary search relies on the
// order.
void TIntValueStringList::InsertItem(int index, const std::string& key, int value) {
  if (index < 0 || index > GetCount()) ListIndexError(index);
  FItems.insert(FItems.begin() + index, {key, value});
  Changed();
}

void TIntValueStringList::Delete(int index) {
  CheckIndex(index);
  FItems.erase(FItems.begin() + index);
  Changed();
}

// FSorted survives clearing, so a list that was sorted goes on placing new keys in order.
void TIntValueStringList::Clear() {
  FItems.clear();
  Changed();
}

void TIntValueStringList::Sort() {
  SortItems(FItems);
  // Set after the items are in order, since from here on FindKey bisects. No method of the class
  // sets it back to false.
  FSorted = true;
  Changed();
}

int TIntValueStringList::IndexOf(const std::string& key) const {
  int index;
  // The found flag decides, not the index: on a miss in a sorted list Find leaves the insertion
  // place there, which must not pass for a hit.
  return Find(key, index) ? index : -1;
}

bool TIntValueStringList::TryGetValue(const std::string& key, int& value) const {
  int index;
  if (Find(key, index)) {
    value = FItems[static_cast<std::size_t>(index)].second;
    return true;
  }
  value = 0;
  return false;
}

void TIntValueStringList::Assign(const TIntValueStringList& other) {
  // Without this test Clear would empty the source before it was copied.
  if (&other == this) return;
  Clear();
  // Going through Add applies this list's own rule: if it is sorted, the items are put in order
  // and a duplicate raises. The other list's sorted flag is not taken over. Changed runs once for
  // Clear and once per item, so three items give four calls.
  for (const auto& item : other.FItems) Add(item.first, item.second);
}

// ---- TStrValueStringList ----

void TStrValueStringList::CheckIndex(int index) const {
  if (index < 0 || index >= GetCount()) ListIndexError(index);
}

// Lowers the counter first, so nested updates stay silent until the outermost one ends: 2 to 1
// reports nothing, 1 to 0 reports once. That report comes even if nothing was changed in between.
void TStrValueStringList::EndUpdate() {
  --FUpdateCount;
  Changed();
}

void TStrValueStringList::Changed() {
  if (FUpdateCount == 0) DoChange();
}

void TStrValueStringList::DoChange() {
  // Calling an empty std::function would throw, so a list without a handler skips the call.
  if (OnChange) OnChange(this);
}

void TStrValueStringList::CheckItem(const std::string&, const std::string&) {}

const std::string& TStrValueStringList::GetKey(int index) const {
  CheckIndex(index);
  return FItems[static_cast<std::size_t>(index)].first;
}

const std::string& TStrValueStringList::GetValueAt(int index) const {
  CheckIndex(index);
  return FItems[static_cast<std::size_t>(index)].second;
}

void TStrValueStringList::SetValueAt(int index, const std::string& value) {
  CheckIndex(index);
  // The check runs before the assignment, so a refused value leaves the old one in place.
  CheckItem(FItems[static_cast<std::size_t>(index)].first, value);
  FItems[static_cast<std::size_t>(index)].second = value;
  Changed();
}

// A missing name and a stored empty value both come back empty; TryGetValue tells them apart.
std::string TStrValueStringList::GetValue(const std::string& name) const {
  int index;
  return Find(name, index) ? FItems[static_cast<std::size_t>(index)].second : std::string();
}

void TStrValueStringList::SetValue(const std::string& name, const std::string& value) {
  int index;
  if (Find(name, index)) {
    // The stored spelling of the key is checked and kept. Setting "HOST" where "Host" exists
    // changes the value and leaves the key as "Host".
    CheckItem(FItems[static_cast<std::size_t>(index)].first, value);
    FItems[static_cast<std::size_t>(index)].second = value;
    Changed();
  } else {
    Add(name, value);
  }
}

bool TStrValueStringList::Find(const std::string& name, int& index) const {
  return FindKey(FItems, FSorted, name, index);
}

int TStrValueStringList::Add(const std::string& name, const std::string& value) {
  int index = AddPlace(FItems, FSorted, name);
  InsertItem(index, name, value);
  return index;
}

void TStrValueStringList::InsertItem(int index, const std::string& name, const std::string& value) {
  if (index < 0 || index > GetCount()) ListIndexError(index);
  // Add ends up here too, so this one call covers both ways of inserting a pair. It comes before
  // the insertion so that a refusal leaves the list untouched.
  CheckItem(name, value);
  FItems.insert(FItems.begin() + index, {name, value});
  Changed();
}

void TStrValueStringList::Delete(int index) {
  CheckIndex(index);
  FItems.erase(FItems.begin() + index);
  Changed();
}

void TStrValueStringList::Remove(const std::string& name) {
  int index;
  // Deletes one matching pair; other pairs with the same name stay. An absent name changes nothing
  // and sends no notification.
  if (Find(name, index)) Delete(index);
}

void TStrValueStringList::Clear() {
  FItems.clear();
  Changed();
}

void TStrValueStringList::Sort() {
  SortItems(FItems);
  FSorted = true;
}

int TStrValueStringList::IndexOf(const std::string& name) const {
  int index;
  return Find(name, index) ? index : -1;
}

bool TStrValueStringList::TryGetValue(const std::string& name, std::string& value) const {
  int index;
  if (Find(name, index)) {
    value = FItems[static_cast<std::size_t>(index)].second;
    return true;
  }
  // The output is emptied on a miss, so a value from an earlier call cannot linger in it.
  value.clear();
  return false;
}

void TStrValueStringList::AddPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  BeginUpdate();
  try {
    for (const auto& item : pairs) Add(item.first, item.second);
  } catch (...) {
    // The counter has to be lowered on failure as well, or the list would stay silent from then
    // on. Pairs added before the failure remain and are reported here.
    EndUpdate();
    throw;
  }
  // Stands outside the try block, so an exception from a change handler does not lower the counter
  // twice.
  EndUpdate();
}

void TStrValueStringList::AssignStrings(const std::vector<std::string>& lines) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(lines.size());
  for (const std::string& line : lines) {
    // The split is at the first '=', so "a=b=c" gives the name "a" and the value "b=c". Lines
    // without '=' all get an empty name, so in a sorted list the second of them raises as a
    // duplicate.
    std::size_t eq = line.find('=');
    if (eq == std::string::npos)
      pairs.emplace_back();
    else
      pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  AddPairs(pairs);
}

void TStrValueStringList::AddList(const TStrValueStringList& other) {
  // A copy of the pairs, so that a list may add itself once.
  AddPairs(std::vector<std::pair<std::string, std::string>>(other.FItems));
}

void TStrValueStringList::AssignTo(TStrValueStringList& target) const {
  // Without this test Clear would destroy the pairs that are about to be copied.
  if (&target == this) return;
  // This outer update keeps the counter above zero through Clear and through AddPairs' own update,
  // so the change event fires once, at the end.
  target.BeginUpdate();
  try {
    target.Clear();
    target.AddPairs(FItems);
  } catch (...) {
    target.EndUpdate();
    throw;
  }
  target.EndUpdate();
}

// ---- TBufferedFileStream ----

TBufferedFileStream::TBufferedFileStream(const std::string& fileName, std::uint16_t mode, int bufferSize)
    : TFileStream(fileName, mode) {
  Init(bufferSize);
}

TBufferedFileStream::TBufferedFileStream(const std::string& fileName, std::uint16_t mode, std::uint32_t rights,
                                         int bufferSize)
    : TFileStream(fileName, mode, rights) {
  Init(bufferSize);
}

void TBufferedFileStream::Init(int bufferSize) {
  // The buffer has at least one byte. At size 1 every non-empty request counts as large and goes
  // straight to the file.
  FBufferSize = bufferSize > 0 ? bufferSize : 1;
  FBuffer.resize(static_cast<std::size_t>(FBufferSize));
  FPosition = 0;
  SyncBuffer(true);
}

TBufferedFileStream::~TBufferedFileStream() {
  // The base class still holds the file open at this point, so pending bytes can be written here.
  try {
    SyncBuffer(false);
  } catch (...) {
    // A destructor cannot report the failed write.
  }
}

// The calls name TFileStream explicitly so that they reach the file and not this class's buffered
// overrides. Pending bytes go to FBufStart, where they belong, whatever FPosition has become in
// the meantime.
void TBufferedFileStream::SyncBuffer(bool reload) {
  if (FModified) {
    TFileStream::Seek(FBufStart, soBeginning);
    std::int64_t n = FBufEnd - FBufStart, done = 0;
    // A write may take fewer bytes than asked, so the loop continues from the first unwritten
    // byte.
    while (done < n) {
      std::int64_t w = TFileStream::Write(FBuffer.data() + done, n - done);
      if (w <= 0) throw EStreamError("Stream write error");
      done += w;
    }
    // Cleared after the last byte is out, so a failed write leaves the bytes pending for another
    // try.
    FModified = false;
  }
  // The file's own position now equals FPosition, which the large requests in Read and Write rely
  // on.
  TFileStream::Seek(FPosition, soBeginning);
  FBufStart = FPosition;
  FBufEnd = FPosition;
  if (reload) {
    std::int64_t n = TFileStream::Read(FBuffer.data(), FBufferSize);
    // Near the end of the file fewer bytes arrive, and FBufEnd then marks the valid part, not the
    // capacity.
    FBufEnd = FBufStart + n;
  }
}

std::int64_t TBufferedFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  if (!FBuffered) return TFileStream::Read(buffer, count);
  if (count >= FBufferSize) {
    // Pending bytes must reach the file before it is read directly, or the caller would get old
    // data. The buffer is left empty, so the next small request that does not fit it loads it
    // again.
    SyncBuffer(false);
    std::int64_t n = TFileStream::Read(buffer, count);
    FPosition += n;
    return n;
  }
  // With bytes 0 to 32768 buffered and the position at 32760, a request for 100 would end at
  // 32860, so the buffer is reloaded from 32760.
  if (FPosition < FBufStart || FPosition + count > FBufEnd) SyncBuffer(true);
  // After the reload the request can exceed what is buffered only near the end of the file; the
  // caller then gets the shorter count, or 0.
  std::int64_t n = std::min(count, FBufEnd - FPosition);
  if (n <= 0) return 0;
  std::memcpy(buffer, FBuffer.data() + (FPosition - FBufStart), static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TBufferedFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  if (!FBuffered) return TFileStream::Write(buffer, count);
  if (count >= FBufferSize) {
    SyncBuffer(false);
    std::int64_t n = TFileStream::Write(buffer, count);
    FPosition += n;
    return n;
  }
  // The buffer must hold the position without a gap before it (a gap
  // would be written out as stale bytes) and have room for the request.
  if (FPosition < FBufStart || FPosition > FBufEnd || FPosition + count > FBufStart + FBufferSize)
    SyncBuffer(true);
  std::memcpy(FBuffer.data() + (FPosition - FBufStart), buffer, static_cast<std::size_t>(count));
  FModified = true;
  FPosition += count;
  // Overwriting bytes in the middle must not shorten the valid range, so the end only moves
  // forward.
  if (FPosition > FBufEnd) FBufEnd = FPosition;
  return count;
}

std::int64_t TBufferedFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (!FBuffered) return TFileStream::Seek(offset, origin);
  if (origin == soEnd) {
    // The end of the file is right only once pending bytes that may extend it have been written.
    SyncBuffer(false);
    FPosition = TFileStream::Seek(offset, soEnd);
    FBufStart = FPosition;
    FBufEnd = FPosition;
    return FPosition;
  }
  std::int64_t pos = origin == soBeginning ? offset : FPosition + offset;
  if (pos < 0) throw EStreamError("Stream seek error");
  // A position equal to FBufEnd counts as inside, so appending right after the buffered bytes
  // needs no write-out.
  bool outside = pos < FBufStart || pos > FBufEnd;
  FPosition = pos;
  // FPosition is already set, because SyncBuffer empties the buffer at that position.
  if (outside) SyncBuffer(false);
  return FPosition;
}

void TBufferedFileStream::SetSize(std::int64_t newSize) {
  // Cutting into the buffer writes it out first and leaves it empty.
  if (newSize < FBufEnd) SyncBuffer(false);
  // While this is off, Read, Write and Seek go straight to the file, so a call the base class
  // makes to them during the resize does not touch the buffer. It must be switched on again on
  // both ways out.
  FBuffered = false;
  try {
    TFileStream::SetSize(newSize);
  } catch (...) {
    FBuffered = true;
    throw;
  }
  FBuffered = true;
}

// Shared errors, the owning object list, the key/value lists and the
// buffered file stream (checked against the file's bytes on disk).
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "base/QsTypes.h"

// ---- Errors ----

TEST(QsTypesErrors, CodesMessagesAndClones) {
  // An empty message is replaced by a default text with the code as eight hex digits. The cast is
  // needed because 0x8002000E does not fit a signed 32-bit value and becomes negative.
  ESafeArrayError e(static_cast<std::int32_t>(0x8002000E), "");
  EXPECT_EQ(e.Message, "Unexpected variant or safe array error: 8002000e");
  EXPECT_EQ(ESafeArrayBoundsError(1, "b").ErrorCode, 1);

  EJWError jw(335544344, "I/O error");
  // Clone returns a base pointer but has to keep the dynamic type, the code and the message.
  std::unique_ptr<Exception> c = jw.Clone();
  auto* back = dynamic_cast<EJWError*>(c.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->ErrorCode, 335544344);
  EXPECT_EQ(back->Message, "I/O error");
  try {
    // Raise throws the object as its own class. Throwing *c directly would slice it to Exception,
    // and the handler below would not match.
    c->Raise();
  } catch (const EJWError& r) {
    EXPECT_EQ(r.ErrorCode, 335544344);
  }
  std::unique_ptr<Exception> lc = ESafeArrayLockedError(-5, "locked").Clone();
  EXPECT_NE(dynamic_cast<ESafeArrayLockedError*>(lc.get()), nullptr);
}

// ---- TJWObjectList ----

namespace {
// Counts living objects through a reference, so the counter must be declared before any list or
// object that uses it and outlive them.
struct Tracked : TObject {
  explicit Tracked(int& alive, int id = 0) : Alive(alive), Id(id) { ++Alive; }
  ~Tracked() override { --Alive; }
  int& Alive;
  int Id;
};

class TrackedList : public TJWObjectListOf<Tracked> {};
}  // namespace

TEST(JWObjectList, OwnsItsObjects) {
  int alive = 0;
  {
    TrackedList list;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list.Add(std::make_unique<Tracked>(alive, i)), i);
    EXPECT_EQ(alive, 5);
    list.Delete(1);
    EXPECT_EQ(alive, 4);
    // The ids are now 0, 2, 3, 4: later items move down to close the gap.
    EXPECT_EQ(list[1]->Id, 2);
    // Extract gives up ownership without destroying the object, so the count stays at 4 while the
    // list shrinks to ids 2, 3, 4.
    std::unique_ptr<Tracked> kept = list.Extract(0);
    EXPECT_EQ(alive, 4);
    EXPECT_EQ(kept->Id, 0);
    list.SetItem(0, std::make_unique<Tracked>(alive, 9));  // frees the replaced item
    EXPECT_EQ(alive, 4);
    EXPECT_EQ(list.GetItem(0)->Id, 9);
    // The list holds ids 9, 3, 4. Remove finds id 3 at index 1, frees it and returns that index;
    // ids 9 and 4 and the extracted object remain alive.
    EXPECT_EQ(list.Remove(list[1]), 1);
    EXPECT_EQ(alive, 3);
    // This object raises the counter but belongs to no list, so Remove returns -1 and must not
    // free it, as it lives on the stack.
    Tracked stranger(alive);
    EXPECT_EQ(list.Remove(&stranger), -1);
    EXPECT_EQ(list.Count(), 2);
    // The order goes from 9, 4 to 4, 9; inserting 7 at index 1 gives 4, 7, 9, and moving it to
    // index 2 gives 4, 9, 7.
    list.Exchange(0, 1);
    EXPECT_EQ(list.First()->Id, 4);
    list.Insert(1, std::make_unique<Tracked>(alive, 7));
    list.Move(1, 2);
    EXPECT_EQ(list.Last()->Id, 7);
    EXPECT_THROW(list.GetItem(3), EListError);
    EXPECT_THROW(list.Delete(-1), EListError);
  }
  EXPECT_EQ(alive, 0);
}

TEST(JWObjectList, ClearFreesEverything) {
  int alive = 0;
  TJWObjectList list;
  list.Add(std::make_unique<Tracked>(alive));
  // A null entry is accepted and takes up a slot, so Clear has to cope with it.
  list.Add(nullptr);
  list.Add(std::make_unique<Tracked>(alive));
  list.Clear();
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(list.GetCount(), 0);
}

// ---- Key/value lists ----

TEST(KeyValueLists, AsciiCaseInsensitiveComparison) {
  EXPECT_EQ(CompareKeysAsciiNoCase("abc", "ABC"), 0);
  // When one key is a prefix of the other, the shorter one sorts first.
  EXPECT_LT(CompareKeysAsciiNoCase("ab", "ABC"), 0);
  EXPECT_GT(CompareKeysAsciiNoCase("b", "A"), 0);
  EXPECT_LT(CompareKeysAsciiNoCase("Z", "_"), 0);  // 'Z' 90 < '_' 95; 'z' folds to 'Z'
  EXPECT_LT(CompareKeysAsciiNoCase("z", "_"), 0);
  EXPECT_NE(CompareKeysAsciiNoCase("\xc3\xa9", "\xc3\x89"), 0);  // no folding beyond ASCII
  EXPECT_LT(CompareKeysAsciiNoCase("a", "\xc3\xa9"), 0);          // bytes compare unsigned
}

TEST(KeyValueLists, FindInSortedAndUnsortedLists) {
  TIntValueStringList list;
  list.Add("c", 3);
  list.Add("a", 1);
  list.Add("B", 2);
  int index;
  // Before sorting, Find reports the place in insertion order, and -1 on a miss.
  EXPECT_TRUE(list.Find("b", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(list.Find("d", index));
  EXPECT_EQ(index, -1);
  list.Sort();
  EXPECT_EQ(list.GetKey(0), "a");
  EXPECT_EQ(list.GetKey(1), "B");
  // After sorting, a miss reports where the key would be inserted: "bb" goes between "B" and "c"
  // at 2, "d" at the end at 3. IndexOf turns such a miss into -1, so callers of Find must test its
  // result before using the index as a hit.
  EXPECT_FALSE(list.Find("bb", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(list.Find("d", index));
  EXPECT_EQ(index, 3);
  EXPECT_EQ(list.IndexOf("d"), -1);
  EXPECT_EQ(list.IndexOf("C"), 2);

  // The smallest sorted list, where the first and last index coincide.
  TIntValueStringList one;
  one.Add("ABC", 1);
  one.Sort();
  EXPECT_TRUE(one.Find("abc", index));
  EXPECT_EQ(index, 0);
}

TEST(KeyValueLists, SortedListsRejectDuplicates) {
  TIntValueStringList list;
  list.Add("KEY", 1);
  list.Add("Key", 2);  // unsorted: duplicates allowed
  EXPECT_EQ(list.GetCount(), 2);
  list.Sort();
  EXPECT_EQ(list.GetCount(), 2);  // both kept
  int index;
  // Two entries match here, so the index is left unchecked: either one would be a correct hit.
  EXPECT_TRUE(list.Find("key", index));
  try {
    list.Add("kEy", 3);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "String \"kEy\" is already in the list");
  }
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.Add("A", 0), 0);  // sorted insertion place
  // With "A" in front, the list holds three entries, so "z" lands at index 3.
  EXPECT_EQ(list.Add("z", 0), 3);
}

namespace {
class CountingIntList : public TIntValueStringList {
 public:
  int Changes = 0;

 protected:
  void Changed() override { ++Changes; }
};
}  // namespace

TEST(KeyValueLists, IntListValuesNotificationsAndAssign) {
  CountingIntList list;
  list.Add("x", 10);
  list.Add("y", 20);
  list.SetValue(0, 11);  // no notification
  list.Sort();
  list.Delete(1);
  list.Clear();
  // The five calls are two Adds, Sort, Delete and Clear. Sort counts even though the keys were
  // already in order.
  EXPECT_EQ(list.Changes, 5);
  EXPECT_TRUE(list.GetSorted());  // Clear keeps the sorted mark

  TIntValueStringList src;
  src.Add("q", 1);
  src.Add("p", 2);
  list.Assign(src);
  EXPECT_EQ(list.GetCount(), 2);
  int v = -1;
  EXPECT_TRUE(list.TryGetValue("P", v));
  EXPECT_EQ(v, 2);
  EXPECT_FALSE(list.TryGetValue("r", v));
  // A miss resets the output to 0, so the 2 from the previous lookup does not linger.
  EXPECT_EQ(v, 0);
  EXPECT_EQ(list.GetSelf(), &list);
  EXPECT_THROW(list.GetValue(2), EListError);
}

TEST(KeyValueLists, StrListUpdateCounterAndEvents) {
  TStrValueStringList list;
  int fired = 0;
  list.OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    ++fired;
  };
  // Between BeginUpdate and EndUpdate changes are held back, and EndUpdate reports the three Adds
  // as one.
  list.BeginUpdate();
  list.Add("a", "1");
  list.Add("b", "2");
  list.Add("c", "3");
  EXPECT_EQ(fired, 0);
  list.EndUpdate();
  EXPECT_EQ(fired, 1);
  // Sorting raises no OnChange here, whereas the integer list above counts its Sort as a change.
  list.Sort();
  EXPECT_EQ(fired, 1);
  // The key is matched without regard to case, so this replaces the value of "b" instead of adding
  // an entry.
  list.SetValue("B", "two");
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(list.GetValue("b"), "two");
  list.SetValue("aa", "new");  // sorted: inserted at its place
  EXPECT_EQ(list.GetKey(1), "aa");
  list.Remove("aa");
  // Removing an absent key does nothing and does not throw.
  list.Remove("missing");
  EXPECT_EQ(list.GetCount(), 3);
  std::string v = "x";
  EXPECT_FALSE(list.TryGetValue("zz", v));
  EXPECT_EQ(v, "");
  EXPECT_EQ(list.GetValue("zz"), "");
}

TEST(KeyValueLists, StrListAssignStringsAndCopy) {
  TStrValueStringList list;
  list.Add("keep", "k");
  // AssignStrings appends despite its name: "keep" stays at index 0. The split is at the first
  // '=', so "c=x=y" has the value "x=y". A string without '=' gives an entry with both key and
  // value empty, so "b" itself is not stored.
  list.AssignStrings({"a=1", "b", "c=x=y"});
  ASSERT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list.GetKey(1), "a");
  EXPECT_EQ(list.GetValueAt(1), "1");
  EXPECT_EQ(list.GetKey(2), "");
  EXPECT_EQ(list.GetValueAt(2), "");
  EXPECT_EQ(list.GetKey(3), "c");
  EXPECT_EQ(list.GetValueAt(3), "x=y");

  TStrValueStringList copy;
  int fired = 0;
  copy.OnChange = [&](TObject*) { ++fired; };
  copy.Add("old", "o");
  // Drops the notification from Add, so that what follows counts Assign alone.
  fired = 0;
  copy.Assign(list);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(copy.GetCount(), 4);
  EXPECT_EQ(copy.IndexOf("old"), -1);
  // AddList appends without looking for equal keys, since the copy is unsorted: 4 + 4 = 8.
  copy.AddList(list);
  EXPECT_EQ(copy.GetCount(), 8);
}

namespace {
class NoEmptyNames : public TStrValueStringList {
 protected:
  // The list calls this before it stores an item, so throwing here vetoes the change. Both Add and
  // SetValue pass through it.
  void CheckItem(const std::string& name, const std::string&) override {
    if (name.empty()) throw EArgumentException("empty name");
  }
};
}  // namespace

TEST(KeyValueLists, CheckItemRefusesAndTheListStaysUnchanged) {
  NoEmptyNames list;
  list.Add("a", "1");
  EXPECT_THROW(list.Add("", "x"), EArgumentException);
  EXPECT_THROW(list.SetValue("", "x"), EArgumentException);
  EXPECT_EQ(list.GetCount(), 1);
}

// ---- TBufferedFileStream ----

namespace {
// Owns a file that mkstemp creates under a unique name. The descriptor is closed at once because
// streams open the file by path. In the tests it is declared before the stream, so the stream is
// destroyed first and can still write its buffer.
class TempFile {
 public:
  TempFile() {
    char name[] = "/tmp/brelix-bufXXXXXX";
    int fd = mkstemp(name);
    close(fd);
    Path = name;
  }
  ~TempFile() { unlink(Path.c_str()); }
  // Reads through a separate handle, so it shows what has reached the file and not what a stream
  // still holds in its buffer.
  std::string Contents() const {
    std::ifstream f(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  void Write(const std::string& s) const {
    std::ofstream f(Path, std::ios::binary | std::ios::trunc);
    f << s;
  }
  std::string Path;
};
}  // namespace

TEST(BufferedFileStream, SmallWritesWaitForASyncPoint) {
  TempFile file;
  file.Write("........");
  {
    TBufferedFileStream s(file.Path, fmOpenReadWrite, 4);
    s.WriteBuffer("ab", 2);
    // This fills the 4-byte buffer exactly; a full buffer alone does not cause a write.
    s.WriteBuffer("cd", 2);
    EXPECT_EQ(file.Contents(), "........");
    s.Seek(6, soBeginning);  // outside the buffer: written out
    EXPECT_EQ(file.Contents(), "abcd....");
    s.WriteBuffer("XY", 2);
    EXPECT_EQ(file.Contents(), "abcd....");
    // The 8 bytes exceed the buffer, so the pending "XY" for offsets 6 and 7 must go out first,
    // followed by the new bytes from offset 8.
    s.WriteBuffer("12345678", 8);  // large: straight to the file
    EXPECT_EQ(file.Contents(), "abcd..XY12345678");
    s.Seek(0, soBeginning);
    s.WriteBuffer("Z", 1);
    EXPECT_EQ(file.Contents(), "abcd..XY12345678");
  }
  EXPECT_EQ(file.Contents(), "Zbcd..XY12345678");  // destruction writes
}

TEST(BufferedFileStream, ReadsThroughTheBuffer) {
  TempFile file;
  file.Write("0123456789abcdef");
  TBufferedFileStream s(file.Path, fmOpenRead, 4);
  char buf[16] = {};
  EXPECT_EQ(s.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "012");
  EXPECT_EQ(s.Read(buf, 1), 1);  // still inside the buffer [0, 4)
  EXPECT_EQ(buf[0], '3');
  EXPECT_EQ(s.Read(buf, 3), 3);  // past its end: reloaded from 4
  EXPECT_EQ(std::string(buf, 3), "456");
  EXPECT_EQ(s.Read(buf, 2), 2);  // 7 + 2 passes the end 8: reloaded from 7
  EXPECT_EQ(std::string(buf, 2), "78");
  // Reading starts at 9 in a file of 16 bytes, so 7 are left: Read returns a short count instead
  // of failing.
  EXPECT_EQ(s.Read(buf, 8), 7);  // large: straight from the file
  EXPECT_EQ(std::string(buf, 7), "9abcdef");
  EXPECT_EQ(s.GetPosition(), 16);
  EXPECT_EQ(s.Read(buf, 3), 0);
  // The offset is added to the file size: 16 - 2 = 14.
  EXPECT_EQ(s.Seek(-2, soEnd), 14);
  s.ReadBuffer(buf, 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(s.GetSize(), 16);
}

TEST(BufferedFileStream, WriteAfterSeekFromTheEndKeepsEarlierBytes) {
  // Appending to a file smaller than the buffer after seeking to its end
  // must not write the buffer's stale start over the file's first bytes.
  TempFile file;
  file.Write("hello");
  {
    TBufferedFileStream s(file.Path, fmOpenReadWrite, 16);
    s.Seek(0, soEnd);
    // The file ends at 5, so these bytes belong at offsets 5 to 10.
    s.WriteBuffer(" world", 6);
  }
  EXPECT_EQ(file.Contents(), "hello world");

  file.Write("0123456789");
  {
    TBufferedFileStream s(file.Path, fmOpenReadWrite, 16);
    char buf[4];
    s.ReadBuffer(buf, 4);  // buffer holds the file from 0, position 4
    s.Seek(0, soEnd);
    // Position 10 is within a 16-byte buffer that starts at 0, but the earlier read moved the
    // position only to 4; the four bytes read and the six after them must all survive.
    s.WriteBuffer("AB", 2);
  }
  EXPECT_EQ(file.Contents(), "0123456789AB");
}

TEST(BufferedFileStream, SizeChangesAndCreate) {
  TempFile file;
  {
    TBufferedFileStream s(file.Path, fmCreate, 8);
    s.WriteBuffer("abcdef", 6);
    s.SetSize(3);  // cuts into the buffer: written first, then cut
    EXPECT_EQ(file.Contents(), "abc");
    EXPECT_EQ(s.GetSize(), 3);
    // The end is now 3, so "XY" goes to offsets 3 and 4 and nothing of the cut "def" comes back.
    s.Seek(0, soEnd);
    s.WriteBuffer("XY", 2);
    s.FlushBuffer();
    EXPECT_EQ(file.Contents(), "abcXY");
  }
  // The constructor opens the file, so a bad path fails here and not at the first read.
  EXPECT_THROW(TBufferedFileStream("/nonexistent-dir/x", fmOpenRead, 8), EFileStreamError);
}

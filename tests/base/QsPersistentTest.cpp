// Persistent objects and lists, collections, stream lines, Base32 and the
// compressor object.
#include <gtest/gtest.h>

#include "base/QsPersistent.h"
#include "base/QsUtils.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_persistent_test {

namespace {

class TName : public TQsPersistent {
 public:
  explicit TName(std::string v = "") : Value(std::move(v)) {}
  std::unique_ptr<TQsPersistent> Clone() const override { return std::make_unique<TName>(Value); }
  void Assign(const TQsPersistent* source) override {
    auto* s = dynamic_cast<const TName*>(source);
    // The cast gives null both for a null source and for an object of another class, so one check
    // covers both. RaiseAssignError has to throw, because the next line dereferences s.
    if (s == nullptr) RaiseAssignError(source, this);
    Value = s->Value;
  }
  std::string Value;
};

// Overrides nothing, so Clone reaches the base version, which throws. It also serves as the wrong
// class for TName and TNameList.
class TOther : public TQsPersistent {};

class TNameList : public TQsPersistentObjectListOf<TName> {};

TEST(QsPersistent, AbstractBaseAndAssignError) {
  TOther other;
  EXPECT_THROW(other.Clone(), EAbstractError);
  TName name("a");
  try {
    name.Assign(nullptr);
    FAIL();
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seAssignError);
    // A null source is spelled "nil" and the target appears with its qualified name, so renaming
    // the enclosing namespace changes this text.
    EXPECT_EQ(e.Message, "Cannot assign a nil to a qs_persistent_test::(anonymous namespace)::TName");
  }
  EXPECT_THROW(name.Assign(&other), EQsError);
}

TEST(QsPersistentObjectList, ChecksClassOwnsAndClones) {
  TNameList list;
  list.Add(std::make_unique<TName>("a"));
  list.Add(std::make_unique<TName>("b"));
  try {
    // The list tests the object's runtime class, since the argument type alone lets a TOther
    // through. The refused object leaves the count at 2.
    list.Add(std::make_unique<TOther>());
    FAIL();
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seInvalidObjectClass);
    EXPECT_EQ(e.Message,
              "Invalid object class: qs_persistent_test::(anonymous namespace)::TName expected instead of "
              "qs_persistent_test::(anonymous namespace)::TOther");
  }
  EXPECT_EQ(list.GetCount(), 2);
  list.SetItem(0, std::make_unique<TName>("c"));
  EXPECT_EQ(list.GetItem(0)->Value, "c");

  TNameList copy;
  // Assign clones the items: the pointers differ while the values agree, so both lists can own and
  // free their own objects.
  copy.Assign(&list);
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_NE(copy.GetItem(1), list.GetItem(1));
  EXPECT_EQ(copy.GetItem(1)->Value, "b");
  // Self-assignment must not empty the list before copying from it.
  copy.Assign(&copy);
  EXPECT_EQ(copy.GetCount(), 2);
  EXPECT_THROW(copy.Assign(nullptr), EQsError);

  TName* second = list.GetItem(1);
  // Extract hands ownership back, so the object lives on in taken and the raw pointer second stays
  // valid for the lookups below.
  std::unique_ptr<TQsPersistent> taken = list.Extract(second);
  EXPECT_EQ(taken.get(), second);
  EXPECT_EQ(list.IndexOf(second), -1);
  EXPECT_EQ(list.Remove(second), -1);
  list.Insert(0, std::make_unique<TName>("z"));
  EXPECT_EQ(list.GetItem(0)->Value, "z");
  list.Delete(0);
  EXPECT_EQ(list.GetCount(), 1);
}

class TAlgItem : public TQsCollectionItem {
 public:
  std::string GetAsString() const override { return Text; }
  void SetAsString(const std::string& text) override { Text = text; }
  // The static_cast is unchecked, so the source must be a TAlgItem. That holds here because both
  // collections build their items with the same kind of factory.
  void Assign(const TQsCollectionItem& source) override { Text = static_cast<const TAlgItem&>(source).Text; }
  std::string Text;
};

TEST(QsCollection, CommaTextAndChangeNotification) {
  TQsCollection c(nullptr, [] { return std::make_unique<TAlgItem>(); });
  int fired = 0;
  c.OnChanged = [&](TQsCollection* sender) {
    EXPECT_EQ(sender, &c);
    ++fired;
  };
  // Pieces are split at commas and trimmed, and empty ones are dropped, so this text gives three
  // items. The whole change is reported once, not per item.
  c.SetAsString(" a , b,, c ");
  EXPECT_EQ(c.GetCount(), 3);
  EXPECT_EQ(c.GetAsString(), "a,b,c");
  EXPECT_EQ(fired, 1);
  // The text equals the current contents, so no change is reported.
  c.SetAsString("a,b,c");
  EXPECT_EQ(fired, 1);
  c.Add();
  EXPECT_EQ(fired, 2);
  // The added item has empty text, which shows as a trailing comma.
  EXPECT_EQ(c.GetAsString(), "a,b,c,");

  TQsCollection d(nullptr, [] { return std::make_unique<TAlgItem>(); });
  d.Assign(c);
  EXPECT_EQ(d.GetAsString(), "a,b,c,");
  c.Clear();
  EXPECT_EQ(c.GetAsString(), "");
  // The three notifications come from SetAsString, Add and Clear; being the source of d.Assign
  // adds none.
  EXPECT_EQ(fired, 3);
}

TBytes B(const std::string& s) { return TBytes(s.begin(), s.end()); }
std::string S(const TBytes& b) { return std::string(b.begin(), b.end()); }

TEST(TStreamUtils, ReadLineTerminatorsAndLimits) {
  TStreamUtils utils;
  std::string line;
  TBytesStream crlf(B("a\r\nb"));
  EXPECT_TRUE(utils.ReadLine(&crlf, line));
  EXPECT_EQ(line, "a");
  EXPECT_TRUE(utils.ReadLine(&crlf, line));
  // The last line has no terminator and still counts as a line; the read after it reports the end
  // and empties the variable.
  EXPECT_EQ(line, "b");
  EXPECT_FALSE(utils.ReadLine(&crlf, line));
  EXPECT_EQ(line, "");

  TBytesStream lf(B("\n"));
  // An empty line also returns false, just like the end of the stream. The position tells them
  // apart: it has moved past the line feed.
  EXPECT_FALSE(utils.ReadLine(&lf, line));
  EXPECT_EQ(lf.GetPosition(), 1);

  TBytesStream longLine(B("abcdef\n"));
  // The limit cuts the line after 3 characters and leaves "def\n" in the stream for the next read.
  EXPECT_TRUE(utils.ReadLine(&longLine, line, 3));
  EXPECT_EQ(line, "abc");
  EXPECT_EQ(longLine.GetPosition(), 3);

  // A lone CR ends a line too, and the character after it must not be lost: "y" starts the next
  // line.
  TBytesStream cr(B("x\ry\n\nz"));
  EXPECT_TRUE(utils.ReadLine(&cr, line));
  EXPECT_EQ(line, "x");
  EXPECT_TRUE(utils.ReadLine(&cr, line));
  EXPECT_EQ(line, "y");
  EXPECT_FALSE(utils.ReadLine(&cr, line));  // the empty line
  EXPECT_TRUE(utils.ReadLine(&cr, line));
  EXPECT_EQ(line, "z");

  // A very long line must come back whole, and its CR LF must be consumed so that the next read
  // starts at "end".
  std::string big(40000, 'q');
  TBytesStream huge(B(big + "\r\nend"));
  EXPECT_TRUE(utils.ReadLine(&huge, line));
  EXPECT_EQ(line, big);
  EXPECT_TRUE(utils.ReadLine(&huge, line));
  EXPECT_EQ(line, "end");
  EXPECT_THROW(utils.ReadLine(nullptr, line), EAssertionFailed);

  TMemoryStream out;
  TStreamUtils::WriteLine(&out, "-----BEGIN KEY-----");
  TStreamUtils::WriteLine(&out, "");
  // The first line is 19 characters plus CR LF, which makes 21, so writing an empty string added
  // nothing.
  EXPECT_EQ(out.GetSize(), 21);
}

TEST(TQsStreamInfo, AssignForms) {
  TMemoryStream s;
  TQsStreamInfo a(&s, 5, 10), b;
  b.Assign(&a);
  EXPECT_EQ(b.Stream, &s);
  EXPECT_EQ(b.Position, 5);
  EXPECT_EQ(b.Count, 10);
  b.AssignRec(TQsStreamInfoRec{nullptr, 1, 2});
  EXPECT_EQ(b.Count, 2);
  EXPECT_THROW(b.Assign(nullptr), EQsError);
}

TEST(TBase32, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},           {"f", "MY======"},         {"fo", "MZXQ===="},
      {"foo", "MZXW6==="}, {"foob", "MZXW6YQ="},     {"fooba", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI======"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(S(TBase32::Encode(B(plain))), encoded);
    EXPECT_EQ(S(TBase32::Decode(B(encoded))), plain);
  }
  // Lower-case letters are not part of the alphabet and are skipped like other foreign characters,
  // so nothing is left to decode.
  EXPECT_EQ(S(TBase32::Decode(B("mzxw6ytboi"))), "");
  EXPECT_EQ(S(TBase32::Decode(B("MZXW6===junk"))), "foo");
  // The space, CR LF and the byte 0x80 are skipped, which leaves "MZXW6YTB".
  EXPECT_EQ(S(TBase32::Decode(B("MZ XW\r\n6\x80YTB"))), "fooba");
  // Offset and count pick "foo" out of "xfoox"; the offset is zero-based.
  EXPECT_EQ(S(TBase32::Encode(B("xfoox"), 1, 3)), "MZXW6===");
  EXPECT_EQ(S(TBase32::Decode(B("xMZXW6===x"), 1, 8)), "foo");
}

TEST(TQsZCompression, RefusesInsteadOfLosingData) {
  RefPtr<IQsCompression> z(new TQsZCompression());
  Byte in[4] = {1, 2, 3, 4}, out[16];
  int outCount = 16, inOffset = 0, inCount = 4;
  try {
    z->Decompress(in, inOffset, inCount, out, 0, outCount);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Operation is not implemented");
  }
  // The count is passed by reference and goes from 16 to 0 despite the exception, so a caller that
  // catches it does not take the buffer for output.
  EXPECT_EQ(outCount, 0);
  EXPECT_THROW(z->Compress(in, 0, 4, out, 0, outCount, true), ENotImplemented);
}

}  // namespace

}  // namespace qs_persistent_test

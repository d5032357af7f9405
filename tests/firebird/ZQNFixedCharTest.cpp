// Fixed-length text (CHAR) in multi-byte character sets: the client pads a
// CHAR(n) value of a UTF-8 character set with blanks up to n x bytes per
// character; the record set must hand on the text padded to n characters
// (or trimmed), never cut content. Checked for the cut routine alone and
// against the test server with ASCII, accented, CJK and four-byte content,
// every string kind the record set picks (8-bit and UTF-16, record, heap and
// memo strings), trimming on and off, and NULLs.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FirebirdTestConnection.h"
#include "FirebirdTestServer.h"
#include "firebird/ZQNCall.h"
#include "firebird/ZQNConnectionString.h"
#include "firebird/ZQNRecordSet.h"
#include "memdata/MemDataUtils.h"

namespace {

using FirebirdTestConnection::Execute;
using FirebirdTestConnection::ExecuteIgnoringErrors;

// ---- The cut routine ----

struct TCutCase {
  const char* Name;
  std::string Text;
  int CharsetID;
  int BytesPerChar;
  int Expected;
};

TEST(ZQNFixedCharCutTest, KeepsDeclaredCharactersAndNeverCutsContent) {
  const std::string blanks16(16, ' ');
  const TCutCase cases[] = {
      // CHAR(5) UTF8 = 20 bytes.
      {"ascii", "ab" + std::string(18, ' '), 4, 4, 5},
      {"accented", "\xC3\xA9\xC3\xA0" + blanks16, 4, 4, 7},
      {"cjk", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97" + std::string(11, ' '), 4, 4, 11},
      {"emoji", "\xF0\x9F\x98\x80x" + std::string(15, ' '), 4, 4, 8},
      {"full emoji", std::string(5, '.').replace(0, 5, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
                                                         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"),
       4, 4, 20},
      {"all blanks", std::string(20, ' '), 4, 4, 5},
      {"content past n kept", "abcde" + std::string(10, ' ') + "z" + std::string(4, ' '), 4, 4, 20},
      {"NUL past n kept", "ab" + std::string(10, ' ') + std::string(1, '\0') + std::string(7, ' '), 4, 4, 20},
      // CHAR(4) UNICODE_FSS = 12 bytes.
      {"fss", "\xE2\x82\xAC" + std::string(9, ' '), 3, 3, 6},
      // Not UTF-8 or one byte per character: unchanged.
      {"sjis", "ab" + std::string(8, ' '), 5, 2, 10},
      {"gb18030", "ab" + std::string(14, ' '), 69, 4, 16},
      {"win1252", "ab   ", 53, 1, 5},
      {"none", "ab   ", 0, 1, 5},
      {"empty", "", 4, 4, 0},
  };
  for (const TCutCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ZQNCall::FixedCharByteLength(c.Text.data(), static_cast<int>(c.Text.size()), c.CharsetID,
                                           c.BytesPerChar),
              c.Expected);
  }
  EXPECT_EQ(ZQNCall::FixedCharByteLength(nullptr, 8, 4, 4), 8);
  EXPECT_EQ(ZQNCall::FixedCharCount(20, 4, 4), 5);
  EXPECT_EQ(ZQNCall::FixedCharCount(12, 3, 3), 4);
  EXPECT_EQ(ZQNCall::FixedCharCount(10, 5, 2), 10);
  EXPECT_EQ(ZQNCall::FixedCharCount(5, 0, 1), 5);
}

// ---- Against the server ----

// One value of the test table: its UTF-8 content and number of characters.
struct TValue {
  const char* Name;
  const char* Text;  // nullptr for NULL
  int Chars;
};

const TValue Values[] = {
    {"ascii", "ab", 2},
    {"accented", "\xC3\xA9\xC3\xA0", 2},
    {"cjk", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 3},
    {"emoji", "\xF0\x9F\x98\x80x", 2},
    {"full", "abcde", 5},
    {"full emoji", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 5},
    {"inner blanks", "a  b", 4},
    {"null", nullptr, 0},
};

// CHAR(5), CHAR(40) and CHAR(70) in UTF8: record, heap and memo strings.
const int Widths[] = {5, 40, 70};

class ZQNFixedCharTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    std::unique_ptr<TGDSConnection> c = FirebirdTestConnection::Open();
    ExecuteIgnoringErrors(*c, "DROP TABLE ZQNFC_TEXT");
    Execute(*c,
            "CREATE TABLE ZQNFC_TEXT (ID INTEGER NOT NULL, C5 CHAR(5) CHARACTER SET UTF8, "
            "C40 CHAR(40) CHARACTER SET UTF8, C70 CHAR(70) CHARACTER SET UTF8)");
    int id = 0;
    for (const TValue& v : Values) {
      const std::string value = v.Text ? "_UTF8 '" + std::string(v.Text) + "'" : std::string("NULL");
      Execute(*c, "INSERT INTO ZQNFC_TEXT VALUES (" + std::to_string(id++) + ", " + value + ", " + value + ", " +
                      value + ")");
    }
    c->Disconnect();
  }
  static void TearDownTestSuite() {
    if (!FirebirdTestServer::Reachable()) return;
    std::unique_ptr<TGDSConnection> c = FirebirdTestConnection::Open();
    ExecuteIgnoringErrors(*c, "DROP TABLE ZQNFC_TEXT");
    c->Disconnect();
  }
  void SetUp() override { FIREBIRD_REQUIRE_SERVER(); }

  static std::unique_ptr<TGDSConnection> Connect(bool useUnicode) {
    std::unique_ptr<TGDSConnection> c = FirebirdTestConnection::Make();
    c->SetProp(ZQNProps::prUseUnicode, Variant(useUnicode));
    c->SetProp(ZQNProps::prCharset, Variant(std::string("UTF8")));
    c->Connect("");
    return c;
  }
};

std::string WithoutTrailingBlanks(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The expected value: the content, padded with blanks to width characters
// when not trimmed.
std::string Expected(const TValue& v, int width, bool trim) {
  const std::string text = v.Text;
  return trim ? WithoutTrailingBlanks(text) : text + std::string(static_cast<std::size_t>(width - v.Chars), ' ');
}

TEST_F(ZQNFixedCharTest, ValuesArePaddedToTheDeclaredCharacters) {
  struct TOptions {
    bool UseUnicode, Trim, FlatBuffers, LongStrings;
  };
  const TOptions options[] = {
      {false, false, false, true}, {false, true, false, true}, {false, false, true, true},
      {false, true, true, false},  {true, false, false, true}, {true, true, false, true},
      {true, false, true, true},   {true, true, true, false},  {false, false, true, false},
      {true, false, true, false},
  };
  std::set<TDataType> kinds;
  for (const TOptions& o : options) {
    SCOPED_TRACE(testing::Message() << "unicode " << o.UseUnicode << " trim " << o.Trim << " flat " << o.FlatBuffers
                                    << " long " << o.LongStrings);
    std::unique_ptr<TGDSConnection> c = Connect(o.UseUnicode);
    {
      std::unique_ptr<TGDSRecordSet> rs = TJWRecordSet::New<TGDSRecordSet>();
      rs->SetConnection(c.get());
      rs->SetTransaction(&c->GetGDSInternalTransaction());
      rs->SetSQL("SELECT C5, C40, C70 FROM ZQNFC_TEXT ORDER BY ID");
      rs->SetProp(JWProps::prFlatBuffers, Variant(o.FlatBuffers));
      rs->SetProp(JWProps::prLongStrings, Variant(o.LongStrings));
      rs->SetTrimFixedChar(o.Trim);
      rs->Open();
      for (int i = 0; i < 3; ++i) kinds.insert(rs->Fields->GetItem(i)->DataType());
      MemDataUtils::TRecBuf buffer(*rs);
      rs->SetToBegin();
      for (const TValue& v : Values) {
        rs->GetNextRecord(buffer.Get());
        ASSERT_FALSE(rs->GetEOF()) << v.Name;
        for (int i = 0; i < 3; ++i) {
          SCOPED_TRACE(testing::Message() << v.Name << " CHAR(" << Widths[i] << ")");
          TFieldDesc* f = rs->Fields->GetItem(i);
          Variant value;
          rs->GetFieldAsVariant(f, buffer.Get(), value);
          if (!v.Text) {
            EXPECT_TRUE(value.IsNull());
            continue;
          }
          ASSERT_FALSE(value.IsNull());
          // Trimming of 8-bit memo strings drops trailing NULs only, so
          // they keep their blanks.
          EXPECT_EQ(value.AsString(), Expected(v, Widths[i], o.Trim && f->DataType() != dtMemo));
        }
      }
      rs->Close();
    }
    c->GetGDSInternalTransaction().Commit();
    c->Disconnect();
  }
  // Every string kind was read.
  for (TDataType kind : {dtString, dtExtString, dtWideString, dtExtWideString, dtMemo, dtWideMemo})
    EXPECT_EQ(kinds.count(kind), 1u) << "kind " << kind;
}

// Server-side expressions and system columns of the UTF8 connection.
TEST_F(ZQNFixedCharTest, ExpressionsAndSystemColumns) {
  std::unique_ptr<TGDSConnection> c = Connect(false);
  {
    std::unique_ptr<TGDSRecordSet> rs = TJWRecordSet::New<TGDSRecordSet>();
    rs->SetConnection(c.get());
    rs->SetTransaction(&c->GetGDSInternalTransaction());
    rs->SetSQL(
        "SELECT UPPER('ab'), RDB$CHARACTER_SET_NAME, "
        "CAST('x' AS CHAR(3) CHARACTER SET UTF8) FROM RDB$DATABASE");
    rs->SetTrimFixedChar(false);
    rs->Open();
    MemDataUtils::TRecBuf buffer(*rs);
    rs->SetToBegin();
    rs->GetNextRecord(buffer.Get());
    Variant v;
    rs->GetFieldAsVariant(rs->Fields->GetItem(0), buffer.Get(), v);
    EXPECT_EQ(v.AsString(), "AB");
    rs->GetFieldAsVariant(rs->Fields->GetItem(1), buffer.Get(), v);
    const std::string name = v.AsString();
    EXPECT_EQ(name.size(), 31u);
    rs->GetFieldAsVariant(rs->Fields->GetItem(2), buffer.Get(), v);
    EXPECT_EQ(v.AsString(), "x  ");
    rs->Close();
    c->GetGDSInternalTransaction().Commit();
    EXPECT_EQ(WithoutTrailingBlanks(name),
              FirebirdTestConnection::Scalar(*c, "SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE"));
  }
  c->Disconnect();
}

}  // namespace

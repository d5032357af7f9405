// Tests of the database information decoders on constructed answers (with
// truncated and malformed ones), the server version text parse, and the
// information items of the test database compared with the server's own
// monitoring tables.
#include <gtest/gtest.h>

#include "FirebirdTestConnection.h"
#include "access/RNConsts.h"
#include "firebird/ZQNDatabaseInfo.h"

namespace {

using Answer = std::vector<std::uint8_t>;

TEST(ZQNDatabaseInfo, VersionText) {
  struct TCase {
    const char* Text;
    bool Parsed;
    const char* Number;
    int Major, Minor;
  };
  // The number starts after the V and ends at a space or the end of the text. Major is read as a
  // whole number, so 10.1.0 gives 10 and not 1.
  for (const TCase& c : {TCase{"LI-V4.0.2.2816 Firebird 4.0", true, "4.0.2.2816", 4, 0},
                         TCase{"WI-V10.1.0 x", true, "10.1.0", 10, 1},
                         TCase{"LI-V3.0.11.33637", true, "3.0.11.33637", 3, 0}, TCase{"V1.5", false, "", 0, -1},
                         TCase{"no dots at all", false, "", 0, -1}}) {
    // These starting values are also what the failing cases expect, so a failed parse must leave
    // the caller's variables as they were.
    std::string number;
    int major = 0, minor = -1;
    EXPECT_EQ(ZQNDatabaseInfo::ParseServerVersion(c.Text, number, major, minor), c.Parsed) << c.Text;
    EXPECT_EQ(number, c.Number) << c.Text;
    EXPECT_EQ(major, c.Major) << c.Text;
    EXPECT_EQ(minor, c.Minor) << c.Text;
  }
}

TEST(ZQNDatabaseInfo, Decoders) {
  using D = TGDSDatabaseInfo;
  // An answer is the item byte, a two-byte length with the low byte first, the data and a closing
  // 1. Here length 1 and data 3 give 3.
  EXPECT_EQ(D::DecodeInteger(62, Answer{62, 1, 0, 3, 1}), 3);
  EXPECT_EQ(D::DecodeInteger(62, Answer{2, 0, 0}), 1);  // servers without the item
  // The fallback depends on the item asked for: the same answer means 1 for item 62 and 0 for item
  // 63.
  EXPECT_EQ(D::DecodeInteger(63, Answer{2, 0, 0}), 0);
  // For item 13 the second data byte is the value; read as one two-byte number, 1 and 8 would give
  // 2049.
  EXPECT_EQ(D::DecodeInteger(13, Answer{13, 2, 0, 1, 8, 1}), 8);
  // Two-byte values are signed: 0xFFFE is -2.
  EXPECT_EQ(D::DecodeInteger(5, Answer{5, 2, 0, 0xFE, 0xFF, 1}), -2);
  EXPECT_EQ(D::DecodeInteger(5, Answer{5, 4, 0, 0x10, 0x27, 0, 0, 1}), 10000);
  // Of eight data bytes the low four make the result, so the 9s have no effect.
  EXPECT_EQ(D::DecodeInteger(5, Answer{5, 8, 0, 1, 0, 0, 0, 9, 9, 9, 9, 1}), 1);
  EXPECT_EQ(D::DecodeInteger(5, Answer{5, 0, 0, 1}), 0);
  EXPECT_THROW(D::DecodeInteger(5, Answer{5, 3, 0, 1, 2, 3}), Exception);
  EXPECT_THROW(D::DecodeInteger(5, Answer{5, 4, 0, 1}), Exception);  // truncated

  // The nine data bytes are a leading 4, which is not returned, and two strings, each behind its
  // own length byte: 1 + 4 + 4.
  EXPECT_EQ(D::DecodeStrings(4, Answer{4, 9, 0, 4, 3, 'a', '.', 'f', 3, 'h', 'o', 's', 1}),
            (std::vector<std::string>{"a.f", "hos"}));
  EXPECT_EQ(D::DecodeStrings(12, Answer{1}), std::vector<std::string>{});
  EXPECT_THROW(D::DecodeStrings(12, Answer{12, 5, 0, 1, 200, 'x', 'y', 1}), Exception);  // length past the item

  // Each entry takes six bytes, a two-byte number and a four-byte count, so length 12 holds two.
  // 0x10 0x27 0 0 is 0x2710, or 10000.
  EXPECT_EQ(D::DecodeCounter(23, Answer{23, 12, 0, 128, 0, 5, 0, 0, 0, 129, 0, 0x10, 0x27, 0, 0, 1}),
            (std::vector<std::string>{"128=5", "129=10000"}));
  EXPECT_THROW(D::DecodeCounter(23, Answer{23, 12, 0, 128, 0}), Exception);
}

// A null connection and one that was made but never opened must give different messages. Neither
// case needs the server.
TEST(ZQNDatabaseInfo, NotConnected) {
  TGDSDatabaseInfo none(nullptr);
  try {
    none.GetIntegerInfo(62);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, RNConsts::sconnectionnotdefined);
  }
  std::unique_ptr<TGDSConnection> c = FirebirdTestConnection::Make();
  try {
    c->GetDatabaseInfo().GetIntegerInfo(62);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, RNConsts::sconnectionnotconnected);
  }
}

TEST(ZQNDatabaseInfoServer, Items) {
  FIREBIRD_REQUIRE_SERVER();
  std::unique_ptr<TGDSConnection> c = FirebirdTestConnection::Open();
  TGDSDatabaseInfo& info = c->GetDatabaseInfo();
  EXPECT_EQ(info.GetIntegerInfo(ZQNInfo::isc_info_db_sql_dialect), 3);
  EXPECT_EQ(info.GetIntegerInfo(ZQNInfo::isc_info_ods_version),
            std::stoi(FirebirdTestConnection::Scalar(*c, "SELECT MON$ODS_MAJOR FROM MON$DATABASE")));
  EXPECT_FALSE(info.GetBooleanInfo(ZQNInfo::isc_info_db_read_only));
  EXPECT_EQ(info.GetDBFileName(), FirebirdTestConnection::Scalar(*c, "SELECT MON$DATABASE_NAME FROM MON$DATABASE"));
  EXPECT_FALSE(info.GetDBSiteName().empty());
  EXPECT_TRUE(info.GetIsRemoteConnect());
  EXPECT_GT(info.GetDBImplementationNo(), 0);
  EXPECT_NE(info.GetStringInfo(ZQNInfo::isc_info_firebird_version).find("Firebird"), std::string::npos);
  EXPECT_EQ(info.GetMajorVersion(), c->GetMajorServerVersion());
  EXPECT_EQ(info.GetMinorVersion(), c->GetMinorServerVersion());
  // The test's own connection guarantees at least one user.
  EXPECT_GE(info.GetUserNames().size(), 1u);

  TGDSTransaction& t = c->GetGDSInternalTransaction();
  // The transaction has to be started before its number is read, and stay open while the server is
  // asked for the active ones.
  t.StartTransaction();
  const std::string id = std::to_string(t.GetTransactionId());
  const std::vector<std::string>& active = info.GetActiveTransactions();
  EXPECT_NE(std::find(active.begin(), active.end(), id), active.end()) << id;
  // Counting the rows reads the table sequentially, which gives the counter checked below
  // something to report.
  c->DirectQuery("SELECT COUNT(*) FROM RDB$RELATIONS", &t);
  const std::string relations = VarToStr(c->DirectQuery("SELECT RDB$RELATION_ID FROM RDB$RELATIONS "
                                                        "WHERE RDB$RELATION_NAME = 'RDB$RELATIONS'", &t)[0][0]);
  bool found = false;
  // Lines have the form number=count. Matching the equals sign as well, at the start of the line,
  // keeps 6 from matching 60=5.
  for (const std::string& line : info.GetReadSeqCount()) found = found || line.rfind(relations + "=", 0) == 0;
  EXPECT_TRUE(found) << "RDB$RELATIONS (" << relations << ") among the sequential reads";
  t.Commit();
}

}  // namespace

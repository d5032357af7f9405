// Tests of the connection's pure parts: database path composition and
// splitting, the SSL suffix (and the refusal to drop a requested SSL
// connection), the database parameter buffer with its named items, the
// "Connection Options" merge, and SQL string quoting.
#include <gtest/gtest.h>

#include "firebird/ZQNConnection.h"
#include "rtl/Exceptions.h"

namespace {

using namespace ZQNConnection;

// Restores the process-wide force-default-port flag after a test.
struct TForceFlag {
  bool Saved = GetForceUsingDefaultPort();
  ~TForceFlag() { SetForceUsingDefaultPort(Saved); }
};

TEST(ZQNConnectionPath, Compose) {
  TForceFlag restore;
  const std::string file = "/data/x.fdb";
  const std::string bs = "\\";
  struct TCase {
    std::string Server, Port;
    _TZQNProtocol Protocol;
    std::string Database;
    int IPVersion;
    std::string Suffix;
    bool Force;
    std::string Expected;
  };
  const TCase cases[] = {
      {"db1", "3051", _TCP, file, 2, "", true, "db1/3051:" + file},
      {"db1", "3050", _TCP, file, 2, "", true, "db1/3050:" + file},
      {"db1", "3050", _TCP, file, 2, "", false, "db1:" + file},
      {"db1", "gds_DB", _TCP, file, 2, "", false, "db1:" + file},
      {"db1", "0", _TCP, file, 2, "", false, "db1:" + file},
      {"db1", "3051", _TCP, file, 2, "", false, "db1/3051:" + file},
      {"db1/", "3051", _TCP, file, 2, "", true, "db1/3051:" + file},
      {"db1/3051", "3052", _TCP, file, 2, "?ssl=true?serverPublicFile=s.pem??", true,
       "db1/3051?ssl=true?serverPublicFile=s.pem??:" + file},
      {"db1", "3051", _TCP, file, 2, "?ssl=true??", true, "db1/3051?ssl=true??:" + file},
      {"db1", "3051", _TCP, file, 1, "", true, "inet6://db1:3051/" + file},
      {"db1/3052", "3051", _TCP, file, 1, "", true, "inet6://db1:3052/" + file},
      {"db1", "", _TCP, file, 0, "", true, "inet4://db1/" + file},
      {"", "", _TCP, file, 0, "", true, "inet4://" + file},
      {"db1", "3051", _TCP, "inet://h/x.fdb", 2, "", true, "inet://h/x.fdb"},
      {"db1", "3051", _Local, file, 2, "", true, file},
      {"", "3051", _TCP, file, 2, "", true, file},
      {"srv", "gds_db", _NetBEUI, file, 2, "", true, bs + bs + "srv@gds_db" + bs + file},
      {"srv", "gds_db", _NetBEUI, file, 2, "", false, bs + bs + "srv" + bs + file},
      {"srv@", "3051", _NetBEUI, file, 2, "", true, bs + bs + "srv@3051" + bs + file},
      {"srv@3052", "3051", _NetBEUI, file, 2, "", true, bs + bs + "srv@3052" + bs + file},
      {"srv", "3051", _SPX, file, 2, "", true, "srv@" + file},
  };
  for (const TCase& c : cases) {
    SetForceUsingDefaultPort(c.Force);
    EXPECT_EQ(ComposeDatabasePath(c.Server, c.Port, c.Protocol, c.Database, c.IPVersion, c.Suffix), c.Expected)
        << c.Server << " " << c.Port << " " << c.IPVersion;
  }
}

TEST(ZQNConnectionPath, SSLSuffix) {
  EXPECT_EQ(GetSSLPathSuffix(false, "a", "b", "c", "d", "e"), "");
  EXPECT_EQ(GetSSLPathSuffix(true, "", "", "", "", ""), "?ssl=true??");
  EXPECT_EQ(GetSSLPathSuffix(true, "", "", "c.pem", "", "secret"), "?ssl=true?clientCertFile=c.pem??");
  EXPECT_EQ(GetSSLPathSuffix(true, "s.pem", "/keys", "c.pem", "p.txt", "secret"),
            "?ssl=true?serverPublicFile=s.pem?serverPublicPath=/keys?clientCertFile=c.pem?clientPassPhraseFile=p.txt??");
  TGDSSSLOptions a, b;
  a.Enabled = true;
  a.ClientPassPhrase = "secret";
  EXPECT_EQ(a.GetPathSuffix(), "?ssl=true??");
  EXPECT_FALSE(a.IsEqual(&b));
  EXPECT_FALSE(a.IsEqual(nullptr));
  a.AssignTo(b);
  EXPECT_TRUE(a.IsEqual(&b));
}

// A requested SSL connection whose path form cannot carry the options is
// refused instead of going out without SSL.
TEST(ZQNConnectionPath, SSLNeverDroppedSilently) {
  TForceFlag restore;
  const std::string ssl = "?ssl=true??";
  const std::string file = "/data/x.fdb";
  struct TCase {
    std::string Server, Port;
    _TZQNProtocol Protocol;
    std::string Database;
    int IPVersion;
    bool Force;
  };
  for (const TCase& c : {TCase{"db1", "", _TCP, file, 2, true}, TCase{"db1", "3050", _TCP, file, 2, false},
                         TCase{"db1", "3051", _TCP, file, 0, true}, TCase{"db1", "3051", _TCP, file, 1, true},
                         TCase{"db1", "3051", _NetBEUI, file, 2, true}, TCase{"db1", "3051", _SPX, file, 2, true},
                         TCase{"", "", _TCP, "db1:" + file, 2, true},
                         TCase{"db1", "3051", _TCP, "inet://h/x.fdb", 2, true}}) {
    SetForceUsingDefaultPort(c.Force);
    try {
      ComposeSecureDatabasePath(c.Server, c.Port, c.Protocol, c.Database, c.IPVersion, ssl);
      ADD_FAILURE() << "accepted " << c.Server << " " << c.Port << " " << c.Database;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message.find("SSL connection was requested"), std::string::npos) << e.Message;
    }
  }
  SetForceUsingDefaultPort(true);
  EXPECT_EQ(ComposeSecureDatabasePath("db1", "3051", _TCP, file, 2, ssl), "db1/3051?ssl=true??:" + file);
  // A local file has no link to protect.
  EXPECT_EQ(ComposeSecureDatabasePath("", "", _TCP, file, 2, ssl), file);
  EXPECT_EQ(ComposeSecureDatabasePath("db1", "", _TCP, file, 2, ""), "db1:" + file);
}

TEST(ZQNConnectionPath, FindAndParse) {
  const std::string bs = "\\";
  EXPECT_EQ(FindDatabaseFilePos("C:\\db\\x.fdb"), -1);
  EXPECT_EQ(FindDatabaseFilePos("srv:C:\\db\\x.fdb"), 5);
  EXPECT_EQ(FindDatabaseFilePos("[::1]:/x.fdb"), 7);
  EXPECT_EQ(FindDatabaseFilePos("/data/x.fdb"), -1);
  EXPECT_EQ(FindDatabaseFilePos("srv@/x.fdb"), 5);
  EXPECT_EQ(FindDatabaseFilePos(bs + bs + "srv@gds_db" + bs + "x.fdb"), 14);

  struct TCase {
    std::string Path;
    bool Split;
    std::string Server, Port;
    _TZQNProtocol Protocol;
    std::string Database;
  };
  for (const TCase& c : {
           TCase{"/data/x.fdb", true, "", "3050", _TCP, "/data/x.fdb"},
           TCase{"db1/3051:/data/x.fdb", true, "db1", "3051", _TCP, "/data/x.fdb"},
           TCase{"db1/3051:/data/x.fdb", false, "db1/3051", "3050", _TCP, "/data/x.fdb"},
           TCase{"db1:/data/x.fdb", true, "db1", "3050", _TCP, "/data/x.fdb"},
           TCase{"[::1]:/x.fdb", true, "[::1]", "3050", _TCP, "/x.fdb"},
           TCase{"srv@/x.fdb", true, "srv", "", _SPX, "/x.fdb"},
           TCase{bs + bs + "srv@3051" + bs + "x.fdb", true, "srv", "3051", _NetBEUI, "x.fdb"},
           TCase{bs + bs + "srv" + bs + "x.fdb", true, "srv", "gds_db", _NetBEUI, "x.fdb"},
       }) {
    TDatabasePathParts parts = ParseDatabasePath(c.Path, c.Split, FindDatabaseFilePos(c.Path));
    EXPECT_EQ(parts.Server, c.Server) << c.Path;
    EXPECT_EQ(parts.Port, c.Port) << c.Path;
    EXPECT_EQ(parts.Protocol, c.Protocol) << c.Path;
    EXPECT_EQ(parts.Database, c.Database) << c.Path;
  }
}

TBytes Bytes(std::initializer_list<int> values) {
  TBytes result;
  for (int v : values) result.push_back(static_cast<std::uint8_t>(v));
  return result;
}

void Append(TBytes& bytes, const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

TZQNDPBSettings Settings(std::vector<std::string> params, std::int64_t clientVersion = 30000) {
  TZQNDPBSettings s;
  s.ClientVersion = clientVersion;
  s.Params = std::move(params);
  return s;
}

// Items after the version byte and the dialect item (1, 63, 1, 3).
TBytes ListItems(const std::vector<std::string>& params, std::int64_t clientVersion = 30000) {
  TBytes dpb = BuildDPB(Settings(params, clientVersion));
  EXPECT_GE(dpb.size(), 4u);
  EXPECT_EQ(TBytes(dpb.begin(), dpb.begin() + 4), Bytes({1, 63, 1, 3}));
  return TBytes(dpb.begin() + 4, dpb.end());
}

std::string DPBError(const std::vector<std::string>& params) {
  try {
    BuildDPB(Settings(params));
  } catch (const Exception& e) {
    return e.Message;
  }
  return "(no error)";
}

TEST(ZQNConnectionDPB, FixedItems) {
  TZQNDPBSettings s;
  s.Username = "SYSDBA";
  s.Password = "masterkey";
  s.CharsetText = DPBCharsetText("utf8", true);
  s.ClientVersion = 30000;
  s.Params = {"utf8_filename"};
  TBytes expected = Bytes({1, 28, 6});
  Append(expected, "SYSDBA");
  expected.insert(expected.end(), {29, 9});
  Append(expected, "masterkey");
  expected.insert(expected.end(), {48, 4});
  Append(expected, "utf8");
  expected.insert(expected.end(), {63, 1, 3, 77, 0});
  EXPECT_EQ(BuildDPB(s), expected);

  EXPECT_EQ(DPBCharsetText("WIN1252", true), "UNICODE_FSS");
  EXPECT_EQ(DPBCharsetText("WIN1252", false), "WIN1252");
  EXPECT_EQ(DPBCharsetText("", true), "UNICODE_FSS");

  TZQNDPBSettings t;
  t.Role = "R1";
  t.TrustedAuthentication = true;
  t.NoDBTriggers = true;
  t.WireCompression = true;
  t.SQLDialect = 1;
  t.ClientVersion = 30000;
  TBytes expectedT = Bytes({1, 60, 2});
  Append(expectedT, "R1");
  expectedT.insert(expectedT.end(), {73, 1, 0, 72, 1, 1, 87, 20});
  Append(expectedT, "WireCompression=True");
  expectedT.insert(expectedT.end(), {63, 1, 1});
  EXPECT_EQ(BuildDPB(t), expectedT);
  t.ClientVersion = 25000;  // no configuration item before 3.0
  EXPECT_EQ(BuildDPB(t).size(), expectedT.size() - 22);
}

TEST(ZQNConnectionDPB, NamedItems) {
  struct TCase {
    std::vector<std::string> Params;
    std::int64_t ClientVersion;
    TBytes Expected;
  };
  TBytes tz = Bytes({91, 3});
  Append(tz, "UTC");
  TBytes wire = Bytes({87, 21});
  Append(wire, "WireCompression=false");
  TBytes oldFile = Bytes({36, 5});
  Append(oldFile, "a.fdb");
  TBytes role = Bytes({60, 2});
  Append(role, "R2");
  const TCase cases[] = {
      {{"isc_dpb_num_buffers=200"}, 30000, Bytes({5, 1, 200})},
      {{" Num_Buffers = 300 "}, 30000, Bytes({5, 1, 44})},
      {{"sweep=x"}, 30000, Bytes({10, 1, 2})},
      {{"session_time_zone=UTC"}, 25000, Bytes({})},
      {{"session_time_zone=UTC"}, 40000, tz},
      {{"wirecompression=false"}, 30000, wire},
      {{"wirecompression=false"}, 60000, Bytes({})},
      {{"utf8_filename"}, 30000, Bytes({77, 0})},
      {{"isc_dpb_utf8_filename="}, 30000, Bytes({77, 0})},
      {{"no_such_bare_line", "", "=5"}, 30000, Bytes({})},
      {{"sweep_interval=1000"}, 30000, Bytes({22, 4, 0xE8, 0x03, 0, 0})},
      {{"online_dump=1", "old_overwrite=0"}, 30000, Bytes({33, 1, 76, 0})},
      {{"activate_shadow=anything"}, 30000, Bytes({21, 1, 0})},
      {{"old_file_name= a.fdb"}, 30000, oldFile},
      {{"sql_role_name=R2"}, 30000, role},
  };
  for (const TCase& c : cases) EXPECT_EQ(ListItems(c.Params, c.ClientVersion), c.Expected) << c.Params[0];
}

TEST(ZQNConnectionDPB, Errors) {
  EXPECT_EQ(DPBError({"bogus=1"}), "Unknown DPB constant (bogus)");
  EXPECT_EQ(DPBError({"debug=1"}), "Unsupported DPB constant (isc_dpb_debug)");
  EXPECT_THROW(BuildDPB(Settings({"num_buffers=abc"})), EConvertError);
}

// A value of 256 bytes or more cannot be described by the item's length
// byte; it is refused instead of spilling into further items.
TEST(ZQNConnectionDPB, LongValuesRefused) {
  const std::string v255(255, 'p');
  // 255 bytes still fit.
  TZQNDPBSettings ok;
  ok.Password = v255;
  TBytes dpb = BuildDPB(ok);
  ASSERT_GE(dpb.size(), 3u);
  EXPECT_EQ(dpb[1], 29);
  EXPECT_EQ(dpb[2], 255);

  // Injection attempt: the value after 256 bytes would read as further items.
  std::string evil(256, 'x');
  evil[0] = 'a';
  struct TCase {
    TZQNDPBSettings Settings;
    const char* Item;
  };
  TZQNDPBSettings user, password, role, charset, option;
  user.Username = evil;
  password.Password = evil + "\x3C\x05" "ADMIN";
  role.Role = evil;
  charset.CharsetText = evil;
  option.Params = {"lc_messages=" + evil};
  for (const TCase& c : {TCase{user, "user_name"}, TCase{password, "password"}, TCase{role, "sql_role_name"},
                         TCase{charset, "lc_ctype"}, TCase{option, "lc_messages"}}) {
    try {
      BuildDPB(c.Settings);
      ADD_FAILURE() << c.Item;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message.find(std::string("isc_dpb_") + c.Item), std::string::npos) << e.Message;
      EXPECT_NE(e.Message.find("at most 255"), std::string::npos) << e.Message;
    }
  }
}

TEST(ZQNConnectionDPB, ConnectionOptions) {
  std::vector<std::string> params = {"num_buffers=5", "lc_messages=x"};
  ApplyConnectionOptions("num_buffers=10;Num_Buffers=20;;utf8_filename", params);
  EXPECT_EQ(params, (std::vector<std::string>{"lc_messages=x", "Num_Buffers=20", "utf8_filename"}));
}

TEST(ZQNConnectionDPB, QuoteSQLString) {
  EXPECT_EQ(QuoteSQLString("UTF8"), "'UTF8'");
  EXPECT_EQ(QuoteSQLString("x') OR (1=1"), "'x'') OR (1=1'");
  EXPECT_EQ(QuoteSQLString(""), "''");
}

}  // namespace

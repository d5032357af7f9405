// Tests of the connection's pure parts: database path composition and
// splitting, the SSL suffix (and the refusal to drop a requested SSL
// connection), the database parameter buffer with its named items, the
// "Connection Options" merge, and SQL string quoting.
#include <gtest/gtest.h>

#include "firebird/ZQNConnection.h"
#include "rtl/Exceptions.h"

namespace {

using namespace ZQNConnection;

TEST(ZQNConnectionPath, Compose) {
  const std::string file = "/data/x.fdb";
  const std::string bs = "\\";
  struct TCase {
    std::string Server, Port;
    _TZQNProtocol Protocol;
    std::string Database;
    int IPVersion;
    std::string Suffix;
    // When false, a default port is left out of the path. For TCP "3050", "0" and "gds_db" in any
    // case count as default, so db1 with 3050 gives db1:/data/x.fdb, while 3051 is still written.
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
    EXPECT_EQ(ComposeDatabasePath(c.Server, c.Port, c.Protocol, c.Database, c.IPVersion, c.Suffix, c.Force),
              c.Expected)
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
  // b still has its defaults, with Enabled false, so the two differ until AssignTo copies a into
  // b. A null argument compares as unequal.
  EXPECT_FALSE(a.IsEqual(&b));
  EXPECT_FALSE(a.IsEqual(nullptr));
  a.AssignTo(b);
  EXPECT_TRUE(a.IsEqual(&b));
}

// A requested SSL connection whose path form cannot carry the options is
// refused instead of going out without SSL.
TEST(ZQNConnectionPath, SSLNeverDroppedSilently) {
  const std::string ssl = "?ssl=true??";
  const std::string file = "/data/x.fdb";
  struct TCase {
    std::string Server, Port;
    _TZQNProtocol Protocol;
    std::string Database;
    int IPVersion;
    bool Force;
  };
  // The suffix has its place right after server/port, so each row here is a form without that
  // place: no port, a default port dropped because Force is false, the inet4 and inet6 URLs,
  // NetBEUI, SPX, a server hidden in the database text, and a database that is already a URL.
  for (const TCase& c : {TCase{"db1", "", _TCP, file, 2, true}, TCase{"db1", "3050", _TCP, file, 2, false},
                         TCase{"db1", "3051", _TCP, file, 0, true}, TCase{"db1", "3051", _TCP, file, 1, true},
                         TCase{"db1", "3051", _NetBEUI, file, 2, true}, TCase{"db1", "3051", _SPX, file, 2, true},
                         TCase{"", "", _TCP, "db1:" + file, 2, true},
                         TCase{"db1", "3051", _TCP, "inet://h/x.fdb", 2, true}}) {
    try {
      ComposeSecureDatabasePath(c.Server, c.Port, c.Protocol, c.Database, c.IPVersion, ssl, c.Force);
      // Records the failure without leaving the loop, so the remaining rows are still tried.
      ADD_FAILURE() << "accepted " << c.Server << " " << c.Port << " " << c.Database;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message.find("SSL connection was requested"), std::string::npos) << e.Message;
    }
  }
  EXPECT_EQ(ComposeSecureDatabasePath("db1", "3051", _TCP, file, 2, ssl, true), "db1/3051?ssl=true??:" + file);
  // A local file has no link to protect.
  EXPECT_EQ(ComposeSecureDatabasePath("", "", _TCP, file, 2, ssl, true), file);
  // The same portless path that is refused above is accepted when the suffix is empty, because
  // then no SSL was requested.
  EXPECT_EQ(ComposeSecureDatabasePath("db1", "", _TCP, file, 2, "", true), "db1:" + file);
}

// "Force Using Default Port" is a setting of the connection that receives
// it: another connection of the process keeps its own, and a connection
// that takes over another's attachment takes its setting too.
TEST(ZQNConnectionPath, ForceDefaultPortBelongsToTheConnection) {
  // The port is the default one on purpose: only then does the setting show in the path, as
  // db1/3050: when it is on and db1: when it is off. Nothing here connects, so no server is
  // needed.
  const auto make = [] {
    std::unique_ptr<TGDSConnection> connection = TJWConnection::New<TGDSConnection>();
    connection->SetProp(JWProps::prServer, Variant(std::string("db1")));
    connection->SetProp(JWProps::prPort, Variant(std::string("3050")));
    connection->SetProp(JWProps::prDatabase, Variant(std::string("/data/x.fdb")));
    return connection;
  };
  // Reads the setting through the property interface, so the tests below check both the reported
  // value and its effect on the path.
  const auto force = [](TGDSConnection& connection) {
    Variant value;
    EXPECT_TRUE(connection.GetProp(ZQNProps::prForceUsingDefaultPort, value));
    return value.AsBoolean();
  };
  std::unique_ptr<TGDSConnection> a = make();
  std::unique_ptr<TGDSConnection> b = make();
  EXPECT_TRUE(force(*a));
  EXPECT_EQ(a->GetDatabasePath(), "db1/3050:/data/x.fdb");
  ASSERT_TRUE(a->SetProp(ZQNProps::prForceUsingDefaultPort, Variant(false)));
  EXPECT_FALSE(force(*a));
  EXPECT_EQ(a->GetDatabasePath(), "db1:/data/x.fdb");
  // b existed before a was changed, so a setting shared by the process would show up here as
  // false.
  EXPECT_TRUE(force(*b));
  EXPECT_EQ(b->GetDatabasePath(), "db1/3050:/data/x.fdb");
  std::unique_ptr<TGDSConnection> c = make();
  // a is not attached at this point; the setting is taken over all the same, replacing the true
  // that c started with.
  c->AssignConnect(a.get());
  EXPECT_FALSE(force(*c));
  EXPECT_EQ(c->GetDatabasePath(), "db1:/data/x.fdb");
}

TEST(ZQNConnectionPath, FindAndParse) {
  const std::string bs = "\\";
  // The result is the one-based position of the first character of the file part, or -1 when there
  // is no server part. In "srv:C:\db\x.fdb" the drive letter is the fifth character, so the answer
  // is 5. A drive letter alone, as here, is not taken for a server.
  EXPECT_EQ(FindDatabaseFilePos("C:\\db\\x.fdb"), -1);
  EXPECT_EQ(FindDatabaseFilePos("srv:C:\\db\\x.fdb"), 5);
  // Colons inside the brackets belong to the IPv6 address; the one after the closing bracket ends
  // the server part.
  EXPECT_EQ(FindDatabaseFilePos("[::1]:/x.fdb"), 7);
  EXPECT_EQ(FindDatabaseFilePos("/data/x.fdb"), -1);
  EXPECT_EQ(FindDatabaseFilePos("srv@/x.fdb"), 5);
  // The file part starts after the backslash that follows the port, at the fourteenth character.
  EXPECT_EQ(FindDatabaseFilePos(bs + bs + "srv@gds_db" + bs + "x.fdb"), 14);

  struct TCase {
    std::string Path;
    // When true, a port inside the server text is moved to Port. When false, "db1/3051" stays
    // whole in Server and Port gets the default 3050.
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
    // The position must come from the same string that is parsed, since it marks where the server
    // part ends. A path without a port gets 3050 for TCP, gds_db for NetBEUI and an empty text for
    // SPX.
    TDatabasePathParts parts = ParseDatabasePath(c.Path, c.Split, FindDatabaseFilePos(c.Path));
    EXPECT_EQ(parts.Server, c.Server) << c.Path;
    EXPECT_EQ(parts.Port, c.Port) << c.Path;
    EXPECT_EQ(parts.Protocol, c.Protocol) << c.Path;
    EXPECT_EQ(parts.Database, c.Database) << c.Path;
  }
}

// Takes ints so that the tables can list decimal and hexadecimal bytes without a cast on each; a
// value above 255 would keep only its low byte.
TBytes Bytes(std::initializer_list<int> values) {
  TBytes result;
  for (int v : values) result.push_back(static_cast<std::uint8_t>(v));
  return result;
}

// Adds the characters alone, with no terminator and no length, so the caller has to write the item
// code and the length byte first.
void Append(TBytes& bytes, const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

// Leaves everything but the parameter list and the client version at its default. Versions are
// plain numbers, 30000 for 3.0, and decide which items may be written.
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
  // The version byte 1 and the dialect item (code 63, length 1, value 3) start each of these
  // buffers; cutting them off leaves just what the named parameters added.
  EXPECT_EQ(TBytes(dpb.begin(), dpb.begin() + 4), Bytes({1, 63, 1, 3}));
  return TBytes(dpb.begin() + 4, dpb.end());
}

// Turns the exception into its text so that a test can compare it directly; if nothing is thrown,
// the "(no error)" text makes that comparison fail.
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
  // After the version byte an item is a code, a length byte and that many bytes of data, so the
  // user name is 28, 6 and six letters. The whole buffer is compared, which fixes the order of the
  // items too. The closing 77, 0 comes from the parameter list and has no data.
  TBytes expected = Bytes({1, 28, 6});
  Append(expected, "SYSDBA");
  expected.insert(expected.end(), {29, 9});
  Append(expected, "masterkey");
  expected.insert(expected.end(), {48, 4});
  Append(expected, "utf8");
  expected.insert(expected.end(), {63, 1, 3, 77, 0});
  EXPECT_EQ(BuildDPB(s), expected);

  // With the Unicode flag, UTF8 is kept as it was typed, while another name or an empty one
  // becomes UNICODE_FSS; without the flag the name passes through.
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
  // The flags become items with one byte of data, and the compression setting is sent as text: 87,
  // then 20, the length of "WireCompression=True".
  expectedT.insert(expectedT.end(), {73, 1, 0, 72, 1, 1, 87, 20});
  Append(expectedT, "WireCompression=True");
  expectedT.insert(expectedT.end(), {63, 1, 1});
  EXPECT_EQ(BuildDPB(t), expectedT);
  t.ClientVersion = 25000;  // no configuration item before 3.0
  // The dropped item takes 22 bytes: its code, its length byte and 20 bytes of text.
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
  // The name is written in its fixed spelling although the parameter was in lower case, while the
  // value is kept as given; that makes 21 bytes.
  Append(wire, "WireCompression=false");
  TBytes oldFile = Bytes({36, 5});
  Append(oldFile, "a.fdb");
  TBytes role = Bytes({60, 2});
  Append(role, "R2");
  // Names match without the isc_dpb_ prefix, in any case and with spaces around them. One-byte
  // values keep the low byte, so 300 gives 300 - 256 = 44. A four-byte value goes lowest byte
  // first: 1000 is 0x03E8, written E8 03 00 00. For sweep and activate_shadow the given text does
  // not matter, the byte is fixed. Lines that are empty, have no name, or are an unknown word
  // without a value are skipped without an error.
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
  // An empty expected list means that the item is left out quietly, as for a time zone with client
  // version 25000 or wire compression with 60000.
  for (const TCase& c : cases) EXPECT_EQ(ListItems(c.Params, c.ClientVersion), c.Expected) << c.Params[0];
}

TEST(ZQNConnectionDPB, Errors) {
  // An unknown name that has a value is an error, unlike the bare unknown line above. The message
  // repeats the name as typed, while a known but unsupported name is reported in its full isc_dpb_
  // form.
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
  // No user name is set, so the password is the first item after the version byte: its code is at
  // index 1 and its length at index 2.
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
  // The added bytes are shaped like a complete item: code 60, which carries the role elsewhere in
  // these tests, length 5 and five letters. The literal is split because a hex escape takes in all
  // hex digits that follow, and the A and D of ADMIN are hex digits.
  password.Password = evil + "\x3C\x05" "ADMIN";
  role.Role = evil;
  charset.CharsetText = evil;
  // This value comes in through the parameter list instead of a field of its own, and has to meet
  // the same limit.
  option.Params = {"lc_messages=" + evil};
  for (const TCase& c : {TCase{user, "user_name"}, TCase{password, "password"}, TCase{role, "sql_role_name"},
                         TCase{charset, "lc_ctype"}, TCase{option, "lc_messages"}}) {
    try {
      BuildDPB(c.Settings);
      ADD_FAILURE() << c.Item;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message.find(std::string("isc_dpb_") + c.Item), std::string::npos) << e.Message;
      // The message has to name both the item and the limit, so that the user can tell which
      // setting is too long.
      EXPECT_NE(e.Message.find("at most 255"), std::string::npos) << e.Message;
    }
  }
}

TEST(ZQNConnectionDPB, ConnectionOptions) {
  std::vector<std::string> params = {"num_buffers=5", "lc_messages=x"};
  // Each option removes the lines of the same name, in any case, and is then added at the end. The
  // 5 gives way to 10 and that to 20, so only the last remains; the empty entry between the two
  // semicolons is skipped, and lc_messages keeps its place.
  ApplyConnectionOptions("num_buffers=10;Num_Buffers=20;;utf8_filename", params);
  EXPECT_EQ(params, (std::vector<std::string>{"lc_messages=x", "Num_Buffers=20", "utf8_filename"}));
}

TEST(ZQNConnectionDPB, QuoteSQLString) {
  EXPECT_EQ(QuoteSQLString("UTF8"), "'UTF8'");
  // The inner quote is doubled, so the closing bracket and the rest stay inside the literal
  // instead of ending it.
  EXPECT_EQ(QuoteSQLString("x') OR (1=1"), "'x'') OR (1=1'");
  EXPECT_EQ(QuoteSQLString(""), "''");
}

}  // namespace

// ---- Against the test server ----

#include "FirebirdTestConnection.h"
#include "firebird/ZQNDatabaseInfo.h"
#include "firebird/ZQNError.h"

namespace {

using FirebirdTestConnection::Execute;
using FirebirdTestConnection::Make;
using FirebirdTestConnection::Open;
using FirebirdTestConnection::Scalar;

// Upper case matters: Firebird stores unquoted names in upper case, and the tests compare these
// texts with CURRENT_USER and CURRENT_ROLE.
const char* const TestUser = "BRELIX_T1";
const char* const TestUserPassword = "t1pass";
const char* const TestRole = "BRELIX_R1";

// The test user and role, made once per process from a SYSDBA connection.
void EnsureTestUser() {
  static bool done = false;
  if (done) return;
  std::unique_ptr<TGDSConnection> sysdba = Open();
  Execute(*sysdba, std::string("CREATE OR ALTER USER ") + TestUser + " PASSWORD '" + TestUserPassword + "'");
  // The role may be left from an earlier run, in which case creating it again fails; the user has
  // no such problem because its statement also alters an existing one.
  FirebirdTestConnection::ExecuteIgnoringErrors(*sysdba, std::string("CREATE ROLE ") + TestRole);
  Execute(*sysdba, std::string("GRANT ") + TestRole + " TO " + TestUser);
  // Set only after all statements went through, so a failure part of the way is tried again by the
  // next test that needs the user.
  done = true;
}

// The EZQNError of a connect attempt.
EZQNError ConnectError(TGDSConnection& connection) {
  try {
    connection.Connect("");
  } catch (const EZQNError& e) {
    // Only this type is caught; another exception passes on to the test and fails it there.
    return e;
  }
  ADD_FAILURE() << "connected";
  // Reached only when the connect succeeded. The failure is already recorded, and the blank error
  // just lets the caller go on.
  return EZQNError(0, 0, "", "");
}

TEST(ZQNConnectionServer, AttachAndDetach) {
  FIREBIRD_REQUIRE_SERVER();
  std::unique_ptr<TGDSConnection> c = Make();
  EXPECT_FALSE(c->GetConnected());
  c->Connect("");
  EXPECT_TRUE(c->GetConnected());
  EXPECT_NE(c->GetDatabaseHandle(), 0u);
  EXPECT_EQ(Scalar(*c, "SELECT CURRENT_USER FROM RDB$DATABASE"), FirebirdTestServer::User());
  // The attachment really goes over TCP (the path carries host and port).
  EXPECT_EQ(c->GetDatabasePath(), FirebirdTestServer::DatabasePath());
  // Asks the server how it sees this attachment. A colon in the host text means an IPv6 address,
  // so the expected protocol follows from that.
  EXPECT_EQ(Scalar(*c, "SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION"),
            FirebirdTestServer::Host().find(':') == std::string::npos ? "TCPv4" : "TCPv6");
  EXPECT_EQ(c->GetSQLDialect(), 3);
  EXPECT_EQ(c->GetDBSQLDialect(), 3);
  EXPECT_TRUE(c->CheckIsValid());
  c->Ping();
  c->Disconnect();
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->GetDatabaseHandle(), 0u);
  c->Disconnect();  // a second disconnect does nothing
  // Reading the maximum string size after a disconnect answers a number.
  Variant size;
  c->GetProp(JWProps::prMaxStringSize, size);
  // 65536 is 262144 / 4, the same figure that the Charsets test expects with four bytes per
  // character.
  EXPECT_EQ(size.AsInteger(), 65536);
  // Attaching again works, and the file-name line is added only once.
  c->Connect("");
  c->Disconnect();
  c->Connect("");
  int lines = 0;
  // The comparison counts as 0 or 1, so lines ends as the number of matching entries.
  for (const std::string& line : c->GetParams()) lines += line == "utf8_filename";
  EXPECT_EQ(lines, 1);
  TBytes dpb = c->GetDPB();
  ASSERT_GE(dpb.size(), 2u);
  // 77, 0 is the item that utf8_filename produces; the parameter list is written last, so it
  // closes the buffer.
  EXPECT_EQ(dpb[dpb.size() - 2], 77);
  EXPECT_EQ(dpb.back(), 0);
}

TEST(ZQNConnectionServer, WrongCredentialsAndPaths) {
  FIREBIRD_REQUIRE_SERVER();
  EnsureTestUser();
  struct TCase {
    const char* Name;
    std::string User, Password, Database;
    int ISCCode;
    const char* MessagePart;
  };
  // The three login failures share one ISC code and one message, so the error does not tell
  // whether the name or the password was wrong. The missing file has its own code.
  const TCase cases[] = {
      {"password", FirebirdTestServer::User(), "wrong-password", FirebirdTestServer::Database(), 335544472,
       "Your user name and password are not defined"},
      {"user", "NO_SUCH_USER_X", "x", FirebirdTestServer::Database(), 335544472,
       "Your user name and password are not defined"},
      {"test user's password", TestUser, "t1wrong", FirebirdTestServer::Database(), 335544472,
       "Your user name and password are not defined"},
      {"database", FirebirdTestServer::User(), FirebirdTestServer::Password(), "/nonexistent/dir/nothing.fdb",
       335544344, "I/O error during \"open\" operation for file \"/nonexistent/dir/nothing.fdb\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TGDSConnection> connection = Make(c.User, c.Password, c.Database);
    EZQNError e = ConnectError(*connection);
    EXPECT_EQ(e.ISCErrorCode, c.ISCCode) << e.Message;
    // The SQL code is -902 in all four cases; only the ISC code tells a bad login from a bad path.
    EXPECT_EQ(e.ErrorCode, -902) << e.Message;
    EXPECT_NE(e.Message.find(c.MessagePart), std::string::npos) << e.Message;
    // The code stays readable on the connection after the exception, and the zero handle shows
    // that a failed attach leaves nothing behind to detach.
    EXPECT_EQ(connection->GetLastErrorCode(), -902);
    EXPECT_FALSE(connection->GetConnected());
    EXPECT_EQ(connection->GetDatabaseHandle(), 0u);
  }
  // The test user with the right password.
  std::unique_ptr<TGDSConnection> ok = Make(TestUser, TestUserPassword);
  // Shows that the refusal of this user above was due to its password and not to a missing
  // account.
  ok->Connect("");
  EXPECT_EQ(Scalar(*ok, "SELECT CURRENT_USER FROM RDB$DATABASE"), TestUser);
}

TEST(ZQNConnectionServer, Roles) {
  FIREBIRD_REQUIRE_SERVER();
  EnsureTestUser();
  struct TCase {
    std::string Role;
    std::string Expected;
  };
  // Firebird 3 attaches with a role the user was not granted (or that does
  // not exist) and runs without a role.
  for (const TCase& c : {TCase{TestRole, TestRole}, TCase{"NO_SUCH_ROLE_X", "NONE"}, TCase{"", "NONE"}}) {
    std::unique_ptr<TGDSConnection> connection = Make(TestUser, TestUserPassword);
    // The role is part of the attach parameters, so it has to be set before Connect.
    connection->SetProp(ZQNProps::prRole, Variant(c.Role));
    connection->Connect("");
    EXPECT_EQ(Scalar(*connection, "SELECT CURRENT_ROLE FROM RDB$DATABASE"), c.Expected) << c.Role;
  }
}

TEST(ZQNConnectionServer, Charsets) {
  FIREBIRD_REQUIRE_SERVER();
  struct TCase {
    std::string Charset;
    bool UseUnicode;
    int ConnId;
    int CharLength;
  };
  // The ids and sizes are the server's RDB$CHARACTER_SETS entries.
  for (const TCase& c : {TCase{"UTF8", false, 4, 4}, TCase{"utf8", true, 4, 4}, TCase{"WIN1252", false, 53, 1},
                         TCase{"WIN1252", true, 3, 3}, TCase{"", false, 4, 4}}) {
    SCOPED_TRACE(c.Charset + (c.UseUnicode ? " unicode" : ""));
    std::unique_ptr<TGDSConnection> connection = Make();
    connection->SetProp(ZQNProps::prUseUnicode, Variant(c.UseUnicode));
    connection->SetProp(ZQNProps::prCharset, Variant(c.Charset));
    connection->Connect("");
    // No requested character set: id 0, bytes per character of the default.
    EXPECT_EQ(connection->GetConnCharsetID(), c.Charset.empty() && !c.UseUnicode ? 0 : c.ConnId);
    EXPECT_EQ(connection->GetCharLength(), c.CharLength);
    // The test database's default character set is UTF8.
    EXPECT_EQ(connection->GetDBCharsetID(), 4);
    EXPECT_EQ(connection->GetDBCharLength(), 4);
    // Without a request the connection reports 0, which is not an id to compare with the server's
    // own record of the attachment.
    if (!c.Charset.empty() || c.UseUnicode) {
      EXPECT_EQ(Scalar(*connection, "SELECT MON$CHARACTER_SET_ID FROM MON$ATTACHMENTS "
                                    "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION"),
                std::to_string(c.ConnId));
    }
    Variant size;
    connection->GetProp(JWProps::prMaxStringSize, size);
    // The limit is a byte count shared out among the characters: 262144 for one byte each, 87381
    // for three after integer division, and 65536 for four.
    EXPECT_EQ(size.AsInteger(), 262144 / c.CharLength);
  }
}

TEST(ZQNConnectionServer, WrongCharset) {
  FIREBIRD_REQUIRE_SERVER();
  std::unique_ptr<TGDSConnection> connection = Make();
  connection->SetProp(ZQNProps::prCharset, Variant("NO_SUCH_CHARSET"));
  EZQNError e = ConnectError(*connection);
  EXPECT_EQ(e.ISCErrorCode, 335544325) << e.Message;
  EXPECT_EQ(e.ErrorCode, -924);
  // The full text is compared, including the carriage return that joins the server's two messages.
  EXPECT_EQ(e.Message, "bad parameters on attach or create database\rCHARACTER SET NO_SUCH_CHARSET is not defined");
  EXPECT_FALSE(connection->GetConnected());
}

// The character-set name is quoted in the setup query: text that would
// change the query finds nothing instead.
TEST(ZQNConnectionServer, CharsetNameNotPastedIntoSQL) {
  FIREBIRD_REQUIRE_SERVER();
  // Needs no connection, as it only builds the text. Each quote in the name is doubled and the
  // whole is put in quotes, so UPPER receives one literal.
  EXPECT_NE(TGDSConnection::CharsetQuery("x') OR ('1'='1").find("UPPER('x'') OR (''1''=''1'))"), std::string::npos);
  std::unique_ptr<TGDSConnection> connection = Make();
  connection->SetProp(ZQNProps::prCharset, Variant("UTF8"));
  connection->Connect("");
  EXPECT_EQ(connection->GetConnCharsetID(), 4);
  // The lookup follows the new name at once, without another Connect. Id 0 with one byte per
  // character is the answer for a name that was not found. The second name has a single quote,
  // which would break the statement if it were not doubled.
  for (const char* name : {"x') OR ('1'='1", "it's"}) {
    connection->SetProp(ZQNProps::prCharset, Variant(name));
    EXPECT_EQ(connection->GetConnCharsetID(), 0) << name;
    EXPECT_EQ(connection->GetCharLength(), 1) << name;
  }
}

TEST(ZQNConnectionServer, PropertiesAndDPBDirty) {
  FIREBIRD_REQUIRE_SERVER();
  std::unique_ptr<TGDSConnection> c = Make();
  Variant v;
  // Nothing has been looked up before the first connect, so the size is still 0.
  c->GetProp(ZQNProps::prCharLength, v);
  EXPECT_EQ(v.AsInteger(), 0);
  // A connection's port is the default one until set (the tests' own is set).
  TJWConnection::New<TGDSConnection>()->GetProp(JWProps::prPort, v);
  EXPECT_EQ(VarToStr(v), "3050");
  // The protocol can be given as a name in any case or as a number. "ipx" comes right after 2, so
  // the 0 it gives shows that an unknown name resets the protocol and does not keep the previous
  // one.
  for (const std::pair<Variant, int>& p : {std::pair<Variant, int>{Variant("netbeui"), 1},
                                           {Variant(static_cast<std::int32_t>(2)), 2}, {Variant("ipx"), 0},
                                           {Variant("LOCAL"), 3}}) {
    c->SetProp(ZQNProps::prProtocol, p.first);
    c->GetProp(ZQNProps::prProtocol, v);
    EXPECT_EQ(v.AsInteger(), p.second);
  }
  c->SetProp(ZQNProps::prProtocol, Variant("TCP"));
  c->SetProp(ZQNProps::prParams, Variant("process_name=first;lc_messages=x"));
  c->GetProp(ZQNProps::prParams, v);
  // The list is given with semicolons and comes back with one entry per line.
  EXPECT_EQ(VarToStr(v), "process_name=first\nlc_messages=x");
  // "Connection Options" replace a line of the same name.
  c->SetProp(ZQNProps::prConnectionOptions, Variant("Process_Name=brelix-second"));
  c->Connect("");
  // The options are merged after utf8_filename has been added, so the replacing line ends up last,
  // and the old process_name line is gone although its case differs.
  EXPECT_EQ(c->GetParams(), (std::vector<std::string>{"lc_messages=x", "utf8_filename", "Process_Name=brelix-second"}));
  EXPECT_EQ(Scalar(*c, "SELECT MON$REMOTE_PROCESS FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION"),
            "brelix-second");
  // The list cannot change under an open attachment.
  EXPECT_THROW(c->AssignParams({"num_buffers=5"}), Exception);
  // A different list text disconnects first.
  c->SetProp(ZQNProps::prParams, Variant("process_name=third"));
  // The attach parameters are fixed once the attachment is open, so a changed list can only take
  // effect with a new connect.
  EXPECT_FALSE(c->GetConnected());
  // Bytes per character set by hand survive until the next setup.
  c->SetProp(ZQNProps::prCharLength, Variant(static_cast<std::int32_t>(3)));
  EXPECT_EQ(c->GetCharLength(), 3);
  c->GetProp(ZQNProps::prCharLength, v);
  EXPECT_EQ(v.AsInteger(), 3);
}

TEST(ZQNConnectionServer, SSLRequestRefused) {
  FIREBIRD_REQUIRE_SERVER();
  std::unique_ptr<TGDSConnection> c = Make();
  c->SetProp(JWProps::prUseSsl, Variant(true));
  // Without a port the path has no place for the SSL options, the same case that is refused in
  // SSLNeverDroppedSilently.
  c->SetProp(JWProps::prPort, Variant(""));
  try {
    c->Connect("");
    FAIL() << "connected without SSL";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message.find("SSL connection was requested"), std::string::npos) << e.Message;
  }
  EXPECT_FALSE(c->GetConnected());
}

TEST(ZQNConnectionServer, ServerFacts) {
  FIREBIRD_REQUIRE_SERVER();
  std::unique_ptr<TGDSConnection> c = Open();
  EXPECT_TRUE(c->IsFirebirdServer());
  const std::string engine = Scalar(*c, "SELECT rdb$get_context('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE");
  // Only the start is compared, since the connection's version text may go on after the engine's
  // number.
  EXPECT_EQ(c->GetServerVersion().substr(0, engine.size()), engine);
  // Reads single characters at fixed places, which works for a version with one digit before and
  // after the first point, such as 3.0.
  EXPECT_EQ(c->GetMajorServerVersion(), engine[0] - '0');
  EXPECT_EQ(c->GetMinorServerVersion(), engine[2] - '0');
  EXPECT_NE(c->GetServerVersionFull().find("Firebird"), std::string::npos);
  // This and the client check tie the test to version 3; a newer server or client library would
  // fail here.
  EXPECT_FALSE(c->IsFirebird4());
  EXPECT_EQ(c->GetClientVersion().substr(0, 1), "3");
  Variant readOnly;
  c->GetProp(JWProps::prRefreshOption30, readOnly);
  EXPECT_FALSE(readOnly.AsBoolean());
  // The size follows from the character set id, and ids 4, 5 and 53 give 4, 2 and 1. For id 3 the
  // answer is the same with a system table and with a user table.
  EXPECT_EQ(c->GetCharsetBytesPerChar(3, "RDB$RELATIONS"), 3);
  EXPECT_EQ(c->GetCharsetBytesPerChar(3, "T1"), 3);
  EXPECT_EQ(c->GetCharsetBytesPerChar(4, ""), 4);
  EXPECT_EQ(c->GetCharsetBytesPerChar(5, ""), 2);
  EXPECT_EQ(c->GetCharsetBytesPerChar(53, ""), 1);
  c->Disconnect();
  // The version is known only while attached, so the text is empty again after the disconnect.
  EXPECT_EQ(c->GetServerVersion(), "");
}

// A lost link marks only its own connection: another connection's commit
// through the same client library still commits.
TEST(ZQNConnectionServer, LostConnectionIsPerConnection) {
  FIREBIRD_REQUIRE_SERVER();
  std::unique_ptr<TGDSConnection> a = Open();
  std::unique_ptr<TGDSConnection> b = Open();
  // Both connections have to use the same client library object; otherwise a mark kept in the
  // library could not reach b and the test would prove nothing.
  ASSERT_EQ(a->GetGDS(), b->GetGDS());
  // The table may remain from an earlier run, so an error is ignored here, and the delete that
  // follows makes the counts start from zero.
  FirebirdTestConnection::ExecuteIgnoringErrors(*a, "CREATE TABLE BRELIX_LOST (ID INTEGER)");
  Execute(*a, "DELETE FROM BRELIX_LOST");
  a->SetHandlingLostConnection(true);  // a is handling the loss of its link
  TGDSTransaction& tb = b->GetGDSInternalTransaction();
  tb.StartTransaction();
  // The transaction is passed in so that the insert belongs to it and its Commit decides whether
  // the row is kept.
  b->DirectExecute("INSERT INTO BRELIX_LOST VALUES (1)", &tb);
  tb.Commit();
  EXPECT_EQ(Scalar(*b, "SELECT COUNT(*) FROM BRELIX_LOST"), "1");
  // a's own commit is not reported done.
  TGDSTransaction& ta = a->GetGDSInternalTransaction();
  // The mark is taken off so that the start and the insert run normally, and set again just before
  // Commit, so only the commit meets the lost link.
  a->SetHandlingLostConnection(false);
  ta.StartTransaction();
  a->DirectExecute("INSERT INTO BRELIX_LOST VALUES (2)", &ta);
  a->SetHandlingLostConnection(true);
  EXPECT_THROW(ta.Commit(), Exception);
  // The transaction counts as ended even though its commit was refused.
  EXPECT_FALSE(ta.GetInTransaction());
  a->SetHandlingLostConnection(false);
  // Still one row, seen from the other connection: row 2 was not committed.
  EXPECT_EQ(Scalar(*b, "SELECT COUNT(*) FROM BRELIX_LOST"), "1");
}

// A real lost link: the server ends the attachment; the next call raises a
// lost-connection error and the connection can be attached again.
TEST(ZQNConnectionServer, ServerEndsAttachment) {
  FIREBIRD_REQUIRE_SERVER();
  std::unique_ptr<TGDSConnection> victim = Open();
  std::unique_ptr<TGDSConnection> admin = Open();
  // The id has to be read while the victim is still attached, because the other connection needs
  // it to find the right row.
  const std::string id = Scalar(*victim, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
  // Deleting a row of MON$ATTACHMENTS makes the server end that attachment; the victim learns of
  // it only with its next call.
  Execute(*admin, "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + id);
  try {
    Scalar(*victim, "SELECT 1 FROM RDB$DATABASE");
    FAIL() << "query on an ended attachment";
  } catch (const EZQNError& e) {
    // The loss is recognised by the ISC code, not by the wording of the message.
    EXPECT_TRUE(ZQNError::IsConnectionLost(e.ISCErrorCode)) << e.ISCErrorCode << " " << e.Message;
  }
  // Clears the transaction state that the failed query may have left, before the connection is
  // closed.
  victim->GetGDSInternalTransaction().Reset();
  try {
    // The attachment is already gone on the server, so an error here is accepted. What counts is
    // that the connection is closed afterwards and can attach again.
    victim->Disconnect();
  } catch (const Exception&) {
  }
  EXPECT_FALSE(victim->GetConnected());
  victim->Connect("");
  EXPECT_EQ(Scalar(*victim, "SELECT 1 FROM RDB$DATABASE"), "1");
}

}  // namespace

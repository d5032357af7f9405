// Tests of the connection through the embedded engine: a path without a
// host opens the file in-process. Each test works on a throw-away database
// created in a temporary folder and dropped at the end. This executable
// runs without leak detection: once the engine is loaded, LeakSanitizer
// itself fails at process exit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "firebird/FirebirdTestConnection.h"
#include "firebird/ZQNDatabaseInfo.h"
#include "firebird/ZQNError.h"

namespace {

using FirebirdTestConnection::Execute;
using FirebirdTestConnection::Scalar;

// A temporary folder with a database path inside; removed afterwards.
struct TTempDatabase {
  std::string Dir;
  std::string Path;
  TTempDatabase() {
    char pattern[] = "/tmp/brelix-embedded-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) throw Exception("mkdtemp failed");
    Dir = dir;
    Path = Dir + "/test.fdb";
  }
  ~TTempDatabase() {
    unlink(Path.c_str());
    rmdir(Dir.c_str());
  }
};

std::unique_ptr<TGDSConnection> MakeEmbedded(const std::string& path, const std::string& user = "SYSDBA") {
  std::unique_ptr<TGDSConnection> c = TJWConnection::New<TGDSConnection>();
  c->SetProp(JWProps::prDatabase, Variant(path));
  c->SetProp(JWProps::prUsername, Variant(user));
  return c;
}

TEST(ZQNEmbedded, CreateAttachDrop) {
  TTempDatabase db;
  {
    std::unique_ptr<TGDSConnection> creator = MakeEmbedded(db.Path);
    creator->SetProp(ZQNProps::prParams, Variant("USER 'SYSDBA';DEFAULT CHARACTER SET WIN1252"));
    creator->CreateDatabase();
    EXPECT_TRUE(creator->GetConnected());
    EXPECT_EQ(creator->GetDBSQLDialect(), 3);
    EXPECT_EQ(creator->GetDatabasePath(), db.Path);
    creator->Disconnect();
  }
  ASSERT_EQ(access(db.Path.c_str(), F_OK), 0);

  {
    // The embedded engine takes the user name as given, without a password.
    std::unique_ptr<TGDSConnection> other = MakeEmbedded(db.Path, "EMBEDDED_USER");
    other->Connect("");
    EXPECT_EQ(Scalar(*other, "SELECT CURRENT_USER FROM RDB$DATABASE"), "EMBEDDED_USER");
  }
  std::unique_ptr<TGDSConnection> c = MakeEmbedded(db.Path);
  c->SetProp(ZQNProps::prCharset, Variant("UTF8"));
  c->Connect("");
  EXPECT_EQ(Scalar(*c, "SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION"),
            "(null)");
  EXPECT_FALSE(c->GetDatabaseInfo().GetIsRemoteConnect());
  EXPECT_EQ(c->GetConnCharsetID(), 4);
  EXPECT_EQ(c->GetDBCharsetID(), 53);  // WIN1252
  EXPECT_EQ(c->GetDBCharLength(), 1);

  // A transaction's effect seen from a second embedded attachment.
  Execute(*c, "CREATE TABLE T (ID INTEGER)");
  std::unique_ptr<TGDSConnection> second = MakeEmbedded(db.Path);
  second->Connect("");
  TGDSTransaction& t = c->GetGDSInternalTransaction();
  t.StartTransaction();
  c->DirectExecute("INSERT INTO T VALUES (7)", &t);
  EXPECT_EQ(Scalar(*second, "SELECT COUNT(*) FROM T"), "0");
  t.Commit();
  EXPECT_EQ(Scalar(*second, "SELECT SUM(ID) FROM T"), "7");
  second->Disconnect();

  c->DropDatabase();
  EXPECT_FALSE(c->GetConnected());
  EXPECT_NE(access(db.Path.c_str(), F_OK), 0);
  EXPECT_THROW(c->DropDatabase(), Exception);  // not connected
}

TEST(ZQNEmbedded, WrongPathAndCharset) {
  TTempDatabase db;
  std::unique_ptr<TGDSConnection> missing = MakeEmbedded(db.Dir + "/missing.fdb");
  try {
    missing->Connect("");
    FAIL();
  } catch (const EZQNError& e) {
    EXPECT_EQ(e.ISCErrorCode, 335544344) << e.Message;
    EXPECT_NE(e.Message.find("I/O error during \"open\" operation for file \"" + db.Dir + "/missing.fdb\""),
              std::string::npos)
        << e.Message;
  }
  EXPECT_FALSE(missing->GetConnected());

  std::unique_ptr<TGDSConnection> creator = MakeEmbedded(db.Path);
  creator->CreateDatabase();
  creator->Disconnect();
  std::unique_ptr<TGDSConnection> c = MakeEmbedded(db.Path);
  c->SetProp(ZQNProps::prCharset, Variant("NO_SUCH_CHARSET"));
  try {
    c->Connect("");
    FAIL();
  } catch (const EZQNError& e) {
    EXPECT_EQ(e.ISCErrorCode, 335544325) << e.Message;
  }
  c->SetProp(ZQNProps::prCharset, Variant(""));
  c->Connect("");
  // No default character set: NONE, one byte per character.
  EXPECT_EQ(c->GetConnCharsetID(), 0);
  EXPECT_EQ(c->GetDBCharsetID(), 0);
  EXPECT_EQ(c->GetDBCharLength(), 1);
  EXPECT_EQ(c->GetCharLength(), 1);
  c->DropDatabase();
}

}  // namespace

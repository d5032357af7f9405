// Tests of the Firebird connection-string keys: names and aliases feed the
// right property codes with the right value types, defaults (and Port 0)
// are not written back, the Protocol names, and written strings use the
// keys' own names.
#include <gtest/gtest.h>

#include <map>

#include "firebird/ZQNConnectionString.h"

namespace {

// Stands in for a connection: the builder reads and writes properties through two callbacks over
// Props, so a test can see which codes and values arrived. Both callbacks capture this, so a
// TOwner has to stay where it was constructed; moving one would leave the builder writing into the
// old object.
struct TOwner {
  std::map<int, Variant> Props;
  std::unique_ptr<TZQNConnectionStringBuilder> Builder;
  TOwner() {
    Builder = TConnectionStringBuilder::New<TZQNConnectionStringBuilder>(
        [this](int code) {
          auto it = Props.find(code);
          return it == Props.end() ? Variant::Null() : it->second;
        },
        [this](int code, const Variant& value) { Props[code] = value; });
    // Defaults go through the setter callback, so Props is already filled before a test parses
    // anything.
    Builder->SetDefaultValues();
  }
  // Indexing the map adds an empty entry for a code that was never written, so reading a property
  // here can change Props.
  std::string Str(int code) { return VarToStr(Props[code]); }
};

TEST(ZQNConnectionString, KeyTable) {
  TOwner owner;
  struct TKey {
    const char* Name;
    int Code;
    std::uint16_t Type;
    std::vector<std::string> Aliases;
  };
  // The loop below compares by position, row i with GetParam(i), so the order of the rows is part
  // of the check and a new key has to be put in the same place in both lists.
  const TKey keys[] = {
      {"Data Source", 3, cstString, {"Host", "Server"}},
      {"Database", 24, cstString, {}},
      {"Port", 25, cstInteger, {}},
      {"User ID", 1, cstString, {"UserID", "UID", "User", "User Name", "UserName"}},
      {"Password", 2, cstString, {"PWD"}},
      {"Client Library", 1022, cstString, {"ClientLibrary"}},
      {"Character Set", 1001, cstString, {"CharacterSet", "Charset"}},
      {"Protocol", 1024, cstEnumeration, {}},
      {"Use SSL", 61, cstBoolean, {"UseSSL"}},
      {"SSL ServerPublicFile", 1041, cstString, {"SSL Server Public File", "SSLServerPublicFile"}},
      {"SSL ServerPublicPath", 1042, cstString, {"SSL Server Public Path", "SSLServerPublicPath"}},
      {"SSL ClientCertFile", 1043, cstString, {"SSL Client Cert File", "SSLClientCertFile"}},
      {"SSL ClientPassPhraseFile", 1044, cstString, {"SSL Client Passphrase File", "SSLClientPassPhraseFile"}},
      {"SSL ClientPassPhrase", 1045, cstString, {"SSL Client Passphrase", "SSLClientPassPhrase"}},
      {"Role", 1003, cstString, {}},
      {"SQLDialect", 1005, cstInteger, {}},
      {"Use Unicode", 90, cstBoolean, {"UseUnicode"}},
      {"Force Using Default Port", 1036, cstBoolean, {"ForceUsingDefaultPort"}},
      {"Connection Options", 1039, cstString, {"ConnectionOptions"}},
      {"Downgrade SQLDialect", 1049, cstBoolean, {"DowngradeSQLDialect"}},
  };
  // This has to stop the test on a mismatch, because the loop reads 20 entries from both lists
  // whatever the real count is.
  ASSERT_EQ(owner.Builder->GetParamCount(), 20);
  for (int i = 0; i < 20; ++i) {
    const TConnectionStringParam& p = *owner.Builder->GetParam(i);
    const TKey& k = keys[i];
    SCOPED_TRACE(k.Name);
    EXPECT_EQ(p.Name, k.Name);
    EXPECT_EQ(p.PropCode, k.Code);
    EXPECT_EQ(p.DataType, k.Type);
    EXPECT_EQ(p.Aliases, k.Aliases);
    EXPECT_EQ(p.Priority, ppNormal);
  }
}

TEST(ZQNConnectionString, DefaultsAndAliases) {
  TOwner owner;
  EXPECT_EQ(owner.Props[25].AsInteger(), 3050);
  EXPECT_EQ(owner.Props[1005].AsInteger(), 3);
  EXPECT_TRUE(owner.Props[1049].AsBoolean());
  EXPECT_TRUE(owner.Props[1036].AsBoolean());
  EXPECT_FALSE(owner.Props[61].AsBoolean());
  EXPECT_EQ(owner.Props[1024].AsInteger(), 0);
  // Each property still holds its default here, so there is nothing to write and the string is
  // empty.
  EXPECT_EQ(owner.Builder->GetConnectionString(), "");

  // Aliases are found whatever their case: "uid" reaches code 1 and "charset" reaches code 1001.
  // The text written back has the keys' own names, so Host comes out as Data Source.
  owner.Builder->SetConnectionString("Host=db1;Port=3051;uid=SYSDBA;PWD=pw;charset=UTF8;SSLClientCertFile=c.pem");
  EXPECT_EQ(owner.Str(3), "db1");
  EXPECT_EQ(owner.Props[25].AsInteger(), 3051);
  EXPECT_EQ(owner.Str(1), "SYSDBA");
  EXPECT_EQ(owner.Str(2), "pw");
  EXPECT_EQ(owner.Str(1001), "UTF8");
  EXPECT_EQ(owner.Str(1043), "c.pem");
  EXPECT_EQ(owner.Builder->GetConnectionString(),
            "Data Source=db1;Port=3051;User ID=SYSDBA;Password=pw;Character Set=UTF8;SSL ClientCertFile=c.pem");
}

TEST(ZQNConnectionString, PortDefaultsNotWritten) {
  // Port 3050 is the default, and 0 counts as not set; both must vanish from the written string
  // while the server stays.
  for (const char* port : {"0", "3050"}) {
    TOwner owner;
    owner.Builder->SetConnectionString(std::string("Server=db1;Port=") + port);
    EXPECT_EQ(owner.Builder->GetConnectionString(), "Data Source=db1") << port;
  }
}

TEST(ZQNConnectionString, ProtocolNames) {
  struct TCase {
    const char* Text;
    int Ordinal;
    const char* Written;
  };
  // Names match in any case but are written in one spelling, so "spx" is stored as 2 and comes
  // back as SPX. "ipx" is not a known name and ends as 0, the same as TCP; 0 is the default, so
  // neither is written.
  for (const TCase& c : {TCase{"spx", 2, "Protocol=SPX"}, TCase{"SPX", 2, "Protocol=SPX"},
                         TCase{"NetBEUI", 1, "Protocol=NetBEUI"}, TCase{"local", 3, "Protocol=Local"},
                         TCase{"TCP", 0, ""}, TCase{"ipx", 0, ""}}) {
    TOwner owner;
    owner.Builder->SetConnectionString(std::string("Protocol=") + c.Text);
    EXPECT_EQ(owner.Props[1024].AsInteger(), c.Ordinal) << c.Text;
    EXPECT_EQ(owner.Builder->GetConnectionString(), c.Written) << c.Text;
  }
}

TEST(ZQNConnectionString, BooleansAndDialect) {
  TOwner owner;
  // The values differ from the defaults, for example dialect 1 against 3 and the default-port flag
  // false against true, so all five keys have to appear in the written string.
  owner.Builder->SetConnectionString(
      "UseSSL=true;Use Unicode=True;ForceUsingDefaultPort=false;DowngradeSQLDialect=False;SQLDialect=1");
  EXPECT_TRUE(owner.Props[61].AsBoolean());
  EXPECT_TRUE(owner.Props[90].AsBoolean());
  EXPECT_FALSE(owner.Props[1036].AsBoolean());
  EXPECT_FALSE(owner.Props[1049].AsBoolean());
  EXPECT_EQ(owner.Props[1005].AsInteger(), 1);
  std::string written = owner.Builder->GetConnectionString();
  // The boolean keys are searched only up to the equals sign, which leaves the spelling of the
  // written value open; the dialect is checked with its value.
  for (const char* key : {"Use SSL=", "Use Unicode=", "Force Using Default Port=", "Downgrade SQLDialect=",
                          "SQLDialect=1"})
    EXPECT_NE(written.find(key), std::string::npos) << key << " in " << written;
}

}  // namespace

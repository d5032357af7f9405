// Data-source reading through the real unixODBC installer library over a
// temporary odbc.ini: known keys under their names or aliases in the
// builders' order, the existence test, quoting, a library that cannot be
// loaded, library-name changes and the ConfigLibrary rules.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "driver/ODBC_DSN.h"
#include "tests/driver/ODBC_ConnectionTestClasses.h"
#include "tests/driver/ODBC_TempOdbcIni.h"

using namespace ConnTest;

namespace {

// Tests how TODBCDSN turns a section of odbc.ini into connection-string text and how it finds the
// installer library. The fixture hands this text to a temporary ini and keeps a key builder;
// ReadDSNConnectionString asks the library for the builder's known keys and joins what it finds.
// Tests that need a missing library first set a name that cannot be loaded, which is also the
// condition for ConfigureLibrary to take effect.
const char* const kOdbcIni =
    "[threekeys]\n"
    "Driver = Brelix\n"
    "Server = dbhost\n"
    "Database = /data/employee.fdb\n"
    "UID = sysdba\n"
    "Unknown Key = ignored\n"
    "\n"
    "[described]\n"
    "Driver = Brelix\n"
    "Description = The test database\n"
    "\n"
    "[quoted]\n"
    "Driver = Brelix\n"
    "Password = se;cret\n"
    "String Types = Unicode\n"
    "ODBC Behaviour = 2\n";

struct TKeys {
  // The getter answers an empty string and the setter drops its value, so this builder serves only
  // as a table of keys and aliases.
  std::unique_ptr<TProviderKeys> Builder = TODBCConnectionStringBuilder::CreateWithDefaults<TProviderKeys>(
      [](int) { return Variant(std::string()); }, [](int, const Variant&) {});
};

// The directory the installed installer library lives in (the test's
// stand-in for the driver's own directory).
std::string InstallerDirectory() {
  void* handle = dlopen(TODBCDSN::DefaultLibraryName, RTLD_NOW);
  if (handle == nullptr) return std::string();
  Dl_info info{};
  std::string directory;
  // Opening the library by its bare name does not tell where the search found it. Looking up the
  // address of one of its functions gives the path of the loaded file.
  if (dladdr(dlsym(handle, "SQLGetPrivateProfileString"), &info) != 0 && info.dli_fname != nullptr) {
    directory = info.dli_fname;
    // Cuts from the last slash on: "/usr/lib/libodbcinst.so.2" becomes "/usr/lib".
    directory.erase(directory.rfind('/'));
  }
  // The path must be copied before this call, because dli_fname can point into data that goes away
  // with the library.
  dlclose(handle);
  return directory;
}

class TDSNInDirectory : public TODBCDSN {
 public:
  // The given directory takes the place of the driver's own, so a configured file name is looked
  // up there.
  explicit TDSNInDirectory(std::string directory) : Directory(std::move(directory)) {}
  std::string GetDriverDirectory() const override { return Directory; }
  std::string Directory;
};

class ODBCDSN : public ::testing::Test {
 protected:
  TTempOdbcIni Ini{"[Brelix]\nDriver = /nonexistent/libbrelix.so\n", kOdbcIni};
  TKeys Keys;
};

TEST_F(ODBCDSN, ReadsKnownKeysInBuilderOrder) {
  struct TCase {
    const char* Dsn;
    bool Exists;
    const char* Text;
  };
  // The order comes from the builder, not from the file: Password stands first in [quoted] but is
  // written last, after the driver's own keys. Keys missing from a section, such as Port in
  // [threekeys], are left out instead of being filled with a default.
  const TCase cases[] = {
      // UID is an alias of User ID; unknown keys and Driver are never copied.
      {"threekeys", true, "Server=dbhost;Database=/data/employee.fdb;UID=sysdba;"},
      {"described", true, "Description=The test database;"},
      // A value holding ";" comes back quoted; aliases keep the file's name.
      {"quoted", true, "String Types=Unicode;ODBC Behaviour=2;Password=\"se;cret\";"},
      {"nosuchdsn", false, ""},
  };
  TODBCDSN sources;
  for (const TCase& c : cases) {
    // The preset shows that the text is emptied even when the data source does not exist.
    std::string text = "stale";
    EXPECT_EQ(sources.ReadDSNConnectionString(c.Dsn, text, *Keys.Builder), c.Exists) << c.Dsn;
    EXPECT_EQ(text, c.Text) << c.Dsn;
  }
  EXPECT_NE(sources.CheckLoaded(), nullptr);
  EXPECT_EQ(sources.LibraryName(), "libodbcinst.so.2");
}

TEST_F(ODBCDSN, ReadTextParsesBackIntoTheBuilder) {
  TODBCDSN sources;
  std::string text;
  ASSERT_TRUE(sources.ReadDSNConnectionString("quoted", text, *Keys.Builder));
  // The map plays the connection's property store, so the parsed values can be inspected by
  // property code.
  std::map<int, Variant> props;
  auto builder = TODBCConnectionStringBuilder::CreateWithDefaults<TProviderKeys>(
      [&](int code) { return props.count(code) ? props[code] : Variant(std::string()); },
      [&](int code, const Variant& value) { props[code] = value; });
  builder->SetConnectionString("DSN=quoted;" + text);
  EXPECT_EQ(VarToStr(props[JWProps::prPassword]), "se;cret");
  EXPECT_EQ(props[ODBCProp::StringTypes].AsInteger(), stmUnicode);
  EXPECT_EQ(props[ODBCProp::ODBCBehavior].AsInteger(), 2);
}

TEST_F(ODBCDSN, LibraryThatCannotBeLoaded) {
  TODBCDSN sources;
  sources.SetLibraryName("libbrelix-no-such-installer.so.9");
  std::string text;
  // The bad name is accepted when set; the failure appears at first use, as a false result and not
  // as an exception.
  EXPECT_FALSE(sources.ReadDSNConnectionString("threekeys", text, *Keys.Builder));
  EXPECT_EQ(sources.CheckLoaded(), nullptr);
  EXPECT_EQ(sources.LibraryFileName(), "libbrelix-no-such-installer.so.9");
  EXPECT_FALSE(sources.ValidDSN("threekeys"));
  std::string message;
  EXPECT_EQ(sources.InstallerError(1, nullptr, message), SQL_ERROR);
  EXPECT_EQ(sources.PostInstallerError(1, "x"), SQL_ERROR);
  // Back to the default name: the next use loads it.
  sources.SetLibraryName("");
  EXPECT_TRUE(sources.ReadDSNConnectionString("threekeys", text, *Keys.Builder));
}

TEST_F(ODBCDSN, ChangingTheNameUnloads) {
  TODBCDSN sources;
  ASSERT_NE(sources.CheckLoaded(), nullptr);
  sources.SetLibraryName("libodbcinst.so.2");  // the current name: stays loaded
  EXPECT_EQ(sources.LibraryName(), "libodbcinst.so.2");
  sources.SetLibraryName("libbrelix-no-such-installer.so.9");
  EXPECT_EQ(sources.CheckLoaded(), nullptr);
}

TEST_F(ODBCDSN, OtherInstallerFunctions) {
  TODBCDSN sources;
  EXPECT_TRUE(sources.ValidDSN("threekeys"));
  EXPECT_TRUE(sources.WriteProfileString("threekeys", "Port", "3051"));
  std::string text;
  ASSERT_TRUE(sources.ReadDSNConnectionString("threekeys", text, *Keys.Builder));
  // The new key is seen by the next read and comes last, as Port is the last of the server keys.
  EXPECT_EQ(text, "Server=dbhost;Database=/data/employee.fdb;UID=sysdba;Port=3051;");
}

TEST_F(ODBCDSN, ConfigLibraryIsIgnoredWhileTheLibraryLoads) {
  TODBCDSN sources;
  sources.ConfigureLibrary("libsomething-else.so");
  EXPECT_EQ(sources.ConfiguredLibrary(), "");
  EXPECT_NE(sources.CheckLoaded(), nullptr);
}

TEST_F(ODBCDSN, ConfigLibraryTakesOnlyAFileNameInTheDriverDirectory) {
  const std::string directory = InstallerDirectory();
  ASSERT_FALSE(directory.empty());
  TDSNInDirectory sources(directory);
  // While the default library loads, ConfigureLibrary ignores its argument, so the name must be
  // broken first for the checks below to run.
  sources.SetLibraryName("libbrelix-no-such-installer.so.9");
  struct TCase {
    const char* Name;
    const char* Error;
  };
  // A slash is enough for a refusal, even if the path leads to a real library, and ".." is refused
  // although it has no slash.
  const TCase refused[] = {
      {"/tmp/evil.so", "ConfigLibrary must be a file name in the driver's directory: /tmp/evil.so"},
      {"../lib/libodbcinst.so.2",
       "ConfigLibrary must be a file name in the driver's directory: ../lib/libodbcinst.so.2"},
      {"..", "ConfigLibrary must be a file name in the driver's directory: .."},
  };
  for (const TCase& c : refused) {
    try {
      sources.ConfigureLibrary(c.Name);
      // Reached only if no exception was thrown.
      ADD_FAILURE() << c.Name;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.Error);
    }
    EXPECT_EQ(sources.ConfiguredLibrary(), "");
  }
  sources.ConfigureLibrary("");  // nothing configured
  EXPECT_EQ(sources.LibraryFileName(), "libbrelix-no-such-installer.so.9");
  sources.ConfigureLibrary("libodbcinst.so.2");
  EXPECT_EQ(sources.ConfiguredLibrary(), "libodbcinst.so.2");
  EXPECT_EQ(sources.LibraryFileName(), directory + "/libodbcinst.so.2");
  std::string text;
  // Reading a section proves that the configured file is really loaded, not just remembered.
  EXPECT_TRUE(sources.ReadDSNConnectionString("described", text, *Keys.Builder));
}

}  // namespace

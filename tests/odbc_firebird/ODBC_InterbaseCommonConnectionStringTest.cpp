// The Firebird connection-string builder: one key table from the generic
// ODBC keys, its own two keys and the Firebird server keys, the Firebird
// default of EmptyStringsAsNullInMetadata, the ReadOnly aliases, unknown
// keys, and which values a built string carries.
#include <gtest/gtest.h>

#include <map>

#include "firebird/ZQNConnectionString.h"
#include "odbc_firebird/ODBC_InterbaseCommonConnectionString.h"

namespace {

// An owner keeping property values by code.
struct TOwner {
  // Declared before Made on purpose: the two callbacks below capture this and read and write this
  // map, so it has to be built first and destroyed last. A moved TOwner would leave them pointing
  // at the old object.
  std::map<int, Variant> Props;
  std::unique_ptr<TConnectionStringBuilder> Made = TODBCCustomInterBaseConnectionStringBuilder::Class().Create(
      [this](int code) { return Props.count(code) ? Props[code] : Variant(std::string()); },
      [this](int code, const Variant& value) { Props[code] = value; }, nullptr);
  // The cast is unchecked. It relies on Class().Create above building exactly this builder type.
  TODBCCustomInterBaseConnectionStringBuilder& Builder() {
    return static_cast<TODBCCustomInterBaseConnectionStringBuilder&>(*Made);
  }
};

// A missing name gives -1, so a "greater than previous" check on a missing key fails by itself
// once previous is 0 or more.
int IndexOfName(const std::vector<TConnectionStringParam*>& params, const std::string& name) {
  for (std::size_t i = 0; i < params.size(); ++i)
    if (params[i]->Name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace

TEST(ODBCFirebirdConnectionString, OneKeyTableInOrder) {
  TOwner owner;
  const std::vector<TConnectionStringParam*> params = owner.Builder().GetAllParams();
  int emptyStrings = 0;
  for (const TConnectionStringParam* param : params)
    if (param->Name == "EmptyStringsAsNullInMetadata") ++emptyStrings;
  EXPECT_EQ(emptyStrings, 1);
  const int empty = IndexOfName(params, "EmptyStringsAsNullInMetadata");
  // Stops the test here, because the index is used as a subscript on the next line.
  ASSERT_GE(empty, 0);
  EXPECT_TRUE(params[static_cast<std::size_t>(empty)]->DefaultValue == Variant(true));
  // In the generic key's place: before the regional switches.
  EXPECT_LT(empty, IndexOfName(params, "RegionalNumberSettings"));
  const int readOnly = IndexOfName(params, "ReadOnly");
  ASSERT_GE(readOnly, 0);
  EXPECT_TRUE(params[static_cast<std::size_t>(readOnly)]->DefaultValue == Variant(false));
  const char* const serverKeys[] = {"Data Source", "Database", "Port", "User ID", "Password", "Client Library"};
  // The walk starts at ReadOnly, so the server keys must follow it and keep the order of the list
  // above.
  int previous = readOnly;
  for (const char* key : serverKeys) {
    const int index = IndexOfName(params, key);
    EXPECT_GT(index, previous) << key;
    previous = index;
  }
  const int port = IndexOfName(params, "Port");
  ASSERT_GE(port, 0);
  // Compared as text, so it makes no difference whether the default is held as a number or as a
  // string.
  EXPECT_EQ(VarToStr(params[static_cast<std::size_t>(port)]->DefaultValue), "3050");
}

TEST(ODBCFirebirdConnectionString, KeysOfBothTablesMixed) {
  struct TCase {
    const char* Input;
    int Code;
    Variant Expected;
  };
  // The aliases and both spellings of true must arrive under one property code. The row with a
  // bare Database key expects EmptyStringsAsNullInMetadata to be true, so parsing has to hand
  // defaults of absent keys to the setter as well.
  const TCase cases[] = {
      {"ReadOnly=true", ODBCProp::ReadOnly, Variant(true)},
      {"Read Only=1", ODBCProp::ReadOnly, Variant(true)},
      {"Read Only Connection=True", ODBCProp::ReadOnly, Variant(true)},
      {"Read Only Connection=False;Database=x.fdb", ODBCProp::ReadOnly, Variant(false)},
      {"Database=/data/e.fdb;EmptyStringsAsNullInMetadata=False", ODBCProp::EmptyStringsAsNullInMetadata,
       Variant(false)},
      {"Database=/data/e.fdb", ODBCProp::EmptyStringsAsNullInMetadata, Variant(true)},
      {"DSN=x;Data Source=fbhost;ReadOnly=1", JWProps::prServer, Variant("fbhost")},
      {"Host=h2;UID=sysdba", JWProps::prUsername, Variant("sysdba")},
      {"Charset=WIN1252;Port=3051", ZQNProps::prCharset, Variant("WIN1252")},
  };
  for (const TCase& c : cases) {
    // A fresh owner per row keeps a value stored by an earlier input from satisfying a later one.
    TOwner owner;
    owner.Builder().SetConnectionString(c.Input);
    // Indexing the map adds an empty Variant when the setter was not called for that code, so a
    // lost value shows up as a mismatch and not as a crash.
    EXPECT_TRUE(owner.Props[c.Code] == c.Expected) << c.Input << " gave " << VarToStr(owner.Props[c.Code]);
    EXPECT_FALSE(owner.Builder().UnknownKeySeen) << c.Input;
  }
  // An unknown key raises the flag but does not stop the parse: the Database value of the same
  // text must still reach the owner.
  TOwner unknown;
  unknown.Builder().SetConnectionString("Database=x.fdb;NoSuchKey=1");
  EXPECT_TRUE(unknown.Builder().UnknownKeySeen);
  EXPECT_EQ(VarToStr(unknown.Props[JWProps::prDatabase]), "x.fdb");
}

TEST(ODBCFirebirdConnectionString, BuiltStringCarriesChangedDefaultsOnly) {
  TOwner owner;
  owner.Builder().SetConnectionString("Database=e.fdb");
  std::string text = owner.Builder().GetConnectionString();
  EXPECT_EQ(text.find("EmptyStringsAsNullInMetadata"), std::string::npos) << text;
  EXPECT_EQ(text.find("ReadOnly"), std::string::npos) << text;
  EXPECT_NE(text.find("Database=e.fdb"), std::string::npos) << text;
  // The same owner is parsed again, now with both switches moved off their defaults. The alias
  // "Read Only=true" must come back under the main name and with the capitalised value, as
  // ReadOnly=True.
  owner.Builder().SetConnectionString("Database=e.fdb;EmptyStringsAsNullInMetadata=false;Read Only=true");
  text = owner.Builder().GetConnectionString();
  EXPECT_NE(text.find("EmptyStringsAsNullInMetadata=False"), std::string::npos) << text;
  EXPECT_NE(text.find("ReadOnly=True"), std::string::npos) << text;
}

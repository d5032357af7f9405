// Tests of the connection-string builder: the grammar (quoting, blanks,
// empty segments, errors with their exact texts), key assignment by name and
// alias with priorities, value conversions, default suppression, the
// extended builder, hooks, restoring on failure and write -> parse round
// trips of awkward values.
#include <gtest/gtest.h>

#include <map>

#include "access/JWConnectionString.h"

// Runs a two-level connection-string builder against an in-memory property store and compares the
// resulting texts and values with exact expectations. A driver key table carries a server key
// table as its extended builder, and both reach the store through closures over one owner, so
// parsing shows up in Props and Stores while writing reads Props back. The grammar tests stop at
// the parsed name and value pairs, and the assignment tests go on to the stored values. The enum
// here backs the Protocol key, whose ordinal is what gets stored.
enum TTestProtocol { _TCP, _NetBEUI, _SPX, _Local };
template <>
struct TEnumNames<TTestProtocol> {
  // Indexed by ordinal, so the order must follow the enum: _SPX is 2 and Names[2] is "_SPX". With
  // two entries swapped, Protocol=SPX would store the wrong number.
  static constexpr const char* Names[] = {"_TCP", "_NetBEUI", "_SPX", "_Local"};
};

namespace {

// Property codes of the test owner.
enum : int {
  pcUser = 1,
  pcPassword = 2,
  pcServer = 3,
  pcDatabase = 24,
  pcPort = 25,
  pcUseSSL = 61,
  pcCharset = 1001,
  pcDialect = 1005,
  pcProtocol = 1024,
  // A key with this code is recognised in a string, yet it is neither stored nor written.
  pcIgnored = -8,
  pcDriver = 10001,
  pcDSN = 10002,
  pcODBCBehavior = 10019,
};

// A server key table in the manner of a provider layer.
class TServerBuilder : public TJWConnectionStringBuilder {
 public:
  using TJWConnectionStringBuilder::TJWConnectionStringBuilder;
  // The function-local static gives one object for the whole run, so the address passed to
  // SetExtBuilderClass stays valid and is the same on each call.
  static const TConnectionStringBuilderClass& Class() {
    static const TConnectionStringBuilderClass cls{"TServerBuilder", &CreateBuilderOf<TServerBuilder>};
    return cls;
  }

 protected:
  // The order of the AddParam calls matters: it fixes the key indexes and the order in which keys
  // are written. Database is index 1 and comes before Port in the output, and later tests depend
  // on both.
  void InitParams() override {
    TJWConnectionStringBuilder::InitParams();
    AddParam(ppNormal, "Data Source", {"Host", "Server"}, pcServer, cstString, Variant(""));
    AddParam(ppNormal, "Database", {}, pcDatabase, cstString, Variant(""));
    // The list holds a further default beside 3050, so a port of 3050 or of 0 is left out when
    // writing, while 3051 is written.
    AddParamWithValues(ppNormal, "Port", {}, pcPort, cstInteger, Variant(3050), {Variant(0)});
    AddParam(ppNormal, "User ID", {"UserID", "UID", "User", "User Name", "UserName"}, pcUser, cstString, Variant(""));
    AddParam(ppNormal, "Password", {"PWD"}, pcPassword, cstString, Variant(""));
    AddParam(ppNormal, "Character Set", {"CharacterSet", "Charset"}, pcCharset, cstString, Variant(""));
    // The last argument is the prefix of the enum names that the string omits: "SPX" is matched to
    // "_SPX" and stored as 2, and 2 is written back as "SPX". A name that matches nothing ends up
    // as 0 without an error.
    AddParam(ppNormal, "Protocol", {}, pcProtocol, cstEnumeration, Variant(0),
             &EnumTypeInfoOf<TTestProtocol>("TTestProtocol"), "_");
    AddParam(ppNormal, "Use SSL", {"UseSSL"}, pcUseSSL, cstBoolean, Variant(false));
    AddParam(ppNormal, "SQLDialect", {}, pcDialect, cstInteger, Variant(3));
    // Registered so that the name is known; without this entry "Hidden=..." would fail as an
    // unknown key.
    AddParam(ppNormal, "Hidden", {}, pcIgnored, cstString, Variant(""));
  }
};

// A driver key table that carries the server table as its extended builder.
class TDriverBuilder : public TJWConnectionStringBuilder {
 public:
  TDriverBuilder(TGetPropFunc get, TSetPropFunc set, TGetDefaultFunc def)
      : TJWConnectionStringBuilder(std::move(get), std::move(set), std::move(def)) {}

 protected:
  // DRIVER and DSN have high priority, so they are stored before normal keys wherever they stand
  // in the string. Priority does not split the numbering: ODBC Behavior is index 2 of this table.
  void InitParams() override {
    TJWConnectionStringBuilder::InitParams();
    AddParam(ppHigh, "DRIVER", {}, pcDriver, cstString, Variant(""));
    AddParam(ppHigh, "DSN", {}, pcDSN, cstString, Variant(""));
    AddParam(ppNormal, "ODBC Behavior", {"ODBCBehavior", "ODBC Behaviour"}, pcODBCBehavior, cstInteger, Variant(0));
  }
};

// The owner: property values by code, with a log of stores.
struct TOwner {
  std::map<int, Variant> Props;
  // Appended to on each successful store, which lets a test check the order of assignment and also
  // that nothing was stored.
  std::vector<std::pair<int, std::string>> Stores;
  TGetPropFunc Get() {
    // The closure keeps a pointer to this owner, so the owner must outlive the builder and must
    // not be moved while the builder is in use.
    return [this](int code) {
      auto it = Props.find(code);
      // A code without an entry reads as Null, which the writer leaves out. That differs from an
      // empty Variant, which makes writing an integer key fail.
      return it == Props.end() ? Variant::Null() : it->second;
    };
  }
  TSetPropFunc Set() {
    return [this](int code, const Variant& value) {
      // The check comes before the store, so a refused value such as 7 leaves both Props and
      // Stores as they were. It stands for an owner that rejects a value that converted correctly.
      if (code == pcODBCBehavior && value.AsInteger() != 0 && value.AsInteger() != 2 && value.AsInteger() != 3)
        throw Exception("Invalid ODBC version");
      Props[code] = value;
      Stores.emplace_back(code, VarToStr(value));
    };
  }
  // The map's operator[] inserts an empty Variant when the code is missing. Where absence itself
  // is the point, use Props.count, as the Hidden check does.
  std::string Str(int code) { return VarToStr(Props[code]); }
};

struct TFixture {
  // Declared before Builder and therefore destroyed after it, because the builder's closures point
  // into this member.
  TOwner Owner;
  std::unique_ptr<TDriverBuilder> Builder;
  TFixture() {
    Builder = TConnectionStringBuilder::New<TDriverBuilder>(Owner.Get(), Owner.Set());
    // The extended builder has to exist before its defaults can be set two lines further down.
    Builder->SetExtBuilderClass(&TServerBuilder::Class());
    // Storing the defaults up front gives each test a known start: port 3050, dialect 3, empty
    // texts, and so an empty connection string.
    Builder->SetDefaultValues();
    Builder->ExtBuilder()->SetDefaultValues();
  }
};

// Goes through the parser alone and assigns nothing, so names missing from the key table, such as
// A or Role, are accepted. Order and duplicates survive because the result is a vector, not a map.
std::vector<std::pair<std::string, std::string>> Pairs(const std::string& text) {
  TOwner owner;
  auto builder = TConnectionStringBuilder::New<TServerBuilder>(owner.Get(), owner.Set());
  std::unique_ptr<TStrValueStringList> list = builder->ParseToList(text);
  std::vector<std::pair<std::string, std::string>> result;
  for (int i = 0; i < list->GetCount(); ++i) result.emplace_back(list->GetKey(i), list->GetValueAt(i));
  return result;
}

std::string ParseError(const std::string& text) {
  try {
    Pairs(text);
  } catch (const Exception& e) {
    return e.Message;
  }
  // Returned when parsing succeeds, so a missing exception shows up as a readable mismatch in the
  // comparison.
  return "(no error)";
}

using TPairs = std::vector<std::pair<std::string, std::string>>;

TEST(ConnectionString, Grammar) {
  struct TCase {
    std::string Text;
    TPairs Expected;
  };
  for (const TCase& c : {
           // Each row pairs a text with the pairs expected from it. The first "=" splits a
           // segment, so "A=b=c" gives A and "b=c". Inside double quotes a doubled quote stands
           // for one, so four quotes in a row give a single quote character. An opening quote that
           // is never closed quotes nothing by itself: the rest of the text, including ";B=1",
           // becomes the value with its quote kept. Empty segments are skipped, and a repeated
           // name yields two pairs.
           TCase{"Server = host ; Database=/d/x.fdb", {{"Server", "host"}, {"Database", "/d/x.fdb"}}},
           TCase{"", {}},
           TCase{" ;; Server=x; ", {{"Server", "x"}}},
           TCase{"Password=\"a;b=c\";User=u", {{"Password", "a;b=c"}, {"User", "u"}}},
           TCase{"Password=\"a\"\"b\"", {{"Password", "a\"b"}}},
           TCase{"Password=\"\"\"\"", {{"Password", "\""}}},
           TCase{"Password=\"\"", {{"Password", ""}}},
           TCase{"Password=", {{"Password", ""}}},
           // Blanks inside the quotes are part of the value.
           TCase{"Password = \"  pad  \" ", {{"Password", "  pad  "}}},
           TCase{"User Name = John  Smith ", {{"User Name", "John  Smith"}}},
           TCase{"A=b=c", {{"A", "b=c"}}},
           TCase{"A=and Not OR", {{"A", "and Not OR"}}},
           TCase{"Database=C:\\db\\x.fdb;Role='admin'", {{"Database", "C:\\db\\x.fdb"}, {"Role", "'admin'"}}},
           TCase{"A=//x;B=y", {{"A", "//x"}, {"B", "y"}}},
           // Comment markers mean nothing: "/*" does not hide later keys.
           TCase{"Password=a/*b;Database=x", {{"Password", "a/*b"}, {"Database", "x"}}},
           TCase{"Password=a--b;Database=x*/", {{"Password", "a--b"}, {"Database", "x*/"}}},
           TCase{"A=\"x\x01y\"", {{"A", "x\x01y"}}},
           TCase{"A=\"multi\r\nline\"", {{"A", "multi\r\nline"}}},
           TCase{"A=\"unterminated;B=1", {{"A", "\"unterminated;B=1"}}},
           TCase{"A=1;A=2", {{"A", "1"}, {"A", "2"}}},
           TCase{"Server=h\xc3\xb6st", {{"Server", "h\xc3\xb6st"}}},
       }) {
    EXPECT_EQ(Pairs(c.Text), c.Expected) << c.Text;
  }
}

TEST(ConnectionString, GrammarErrors) {
  EXPECT_EQ(ParseError("=x"), "Connection parameter name missing");
  // Blanks before "=" do not count as a name, and one bad segment fails the whole parse although
  // Server=a was well formed.
  EXPECT_EQ(ParseError("Server=a; = x"), "Connection parameter name missing");
  // A segment without "=" never borrows the next segment's value.
  EXPECT_EQ(ParseError("Password;User=x"), "Connection parameter value missing: Password");
  // The last segment is held to the same rule as one in the middle: a name needs its "=", even
  // when the value would be empty.
  EXPECT_EQ(ParseError("Server=a;Flag"), "Connection parameter value missing: Flag");
  // Single quotes do not quote.
  EXPECT_EQ(ParseError("A='x;y'"), "Connection parameter value missing: y'");
  // Outside quotes a control character within a value is an error that shows its hex code and the
  // character itself. The grammar table above accepts the same character between double quotes.
  EXPECT_EQ(ParseError("A=x\x01y"), "Parser: The unknown symbol $01  '\x01'");
  // Control characters at either end are trimmed with the whole text.
  EXPECT_EQ(Pairs("\x01" "A=x\x02"), (TPairs{{"A", "x"}}));
}

TEST(ConnectionString, AssignsByNameAndAlias) {
  TFixture f;
  // Names match without regard to case, and aliases lead to the same property as the main name:
  // host sets pcServer and uid sets pcUser. Driver keys and server keys may be mixed, since a name
  // missing from the driver table is looked up in the extended one.
  f.Builder->SetConnectionString(
      "driver={Brelix};host=db1;PORT=3051;uid=SYSDBA;pwd=\"masterkey\";CHARSET=UTF8;odbc behaviour=3;"
      "protocol=local;usessl=TRUE;sqldialect=1;Hidden=ignored");
  // Braces have no meaning to the parser and stay in the value.
  EXPECT_EQ(f.Owner.Str(pcDriver), "{Brelix}");
  EXPECT_EQ(f.Owner.Str(pcServer), "db1");
  EXPECT_EQ(f.Owner.Props[pcPort].AsInteger(), 3051);
  EXPECT_EQ(f.Owner.Str(pcUser), "SYSDBA");
  EXPECT_EQ(f.Owner.Str(pcPassword), "masterkey");
  EXPECT_EQ(f.Owner.Str(pcCharset), "UTF8");
  EXPECT_EQ(f.Owner.Props[pcODBCBehavior].AsInteger(), 3);
  EXPECT_EQ(f.Owner.Props[pcProtocol].AsInteger(), _Local);
  EXPECT_TRUE(f.Owner.Props[pcUseSSL].AsBoolean());
  EXPECT_EQ(f.Owner.Props[pcDialect].AsInteger(), 1);
  // Checked with count because Str would insert the entry it is looking for.
  EXPECT_EQ(f.Owner.Props.count(pcIgnored), 0u);
  // Highest priority first, then the pairs in string order, the driver
  // table before the extended one.
  f.Owner.Stores.clear();
  // ParseConnectionString stores no defaults first, so the log holds the assignments from this
  // string alone. DSN and DRIVER come first in string order, then ODBCBehavior from the driver
  // table, then uid and Server from the extended table. Hidden leaves no entry.
  f.Builder->ParseConnectionString("uid=a;DSN=d;ODBCBehavior=2;Server=s;Hidden=h;DRIVER=x");
  std::vector<int> order;
  for (const auto& store : f.Owner.Stores) order.push_back(store.first);
  EXPECT_EQ(order, (std::vector<int>{pcDSN, pcDriver, pcODBCBehavior, pcUser, pcServer}));
}

TEST(ConnectionString, ValueConversions) {
  struct TCase {
    std::string Text;
    int Code;
    std::string Expected;  // the stored value's text, or the error message
  };
  for (const TCase& c : {
           // A conversion error is wrapped in three lines: a heading, the indented key and value,
           // and the inner message. The owner's own refusal of ODBC Behavior=7 is wrapped in the
           // same way. When one property is named several times, the last one wins, also across
           // aliases: Server=a;Server=b;HOST=c stores "c".
           TCase{"Use SSL=true", pcUseSSL, "True"},
           TCase{"Use SSL=FALSE", pcUseSSL, "False"},
           TCase{"Use SSL=1", pcUseSSL, "True"},
           TCase{"Use SSL=0", pcUseSSL, "False"},
           TCase{"Use SSL=maybe", pcUseSSL,
                 "Invalid connection parameter or value:\r\n  Use SSL=maybe\r\n\"maybe\" is not a valid boolean."},
           TCase{"Port=abc", pcPort, "Invalid connection parameter or value:\r\n  Port=abc\r\n\"abc\" is an invalid integer"},
           TCase{"Protocol=SPX", pcProtocol, "2"},
           TCase{"Protocol=_netbeui", pcProtocol, "1"},
           TCase{"Protocol=carrier pigeon", pcProtocol, "0"},
           TCase{"ODBC Behavior=7", pcODBCBehavior,
                 "Invalid connection parameter or value:\r\n  ODBC Behavior=7\r\nInvalid ODBC version"},
           TCase{"Server=a;Server=b;HOST=c", pcServer, "c"},
           TCase{"Database=and OR not", pcDatabase, "and OR not"},
       }) {
    TFixture f;
    // Either path compares with Expected, so a row that should fail but stores a value is caught
    // by the text mismatch, and the reverse as well.
    try {
      f.Builder->ParseConnectionString(c.Text);
      EXPECT_EQ(f.Owner.Str(c.Code), c.Expected) << c.Text;
    } catch (const EConnectionStringError& e) {
      EXPECT_EQ(e.Message, c.Expected) << c.Text;
    }
  }
}

TEST(ConnectionString, UnknownKeyFailsAfterKnownKeysAndRestores) {
  TFixture f;
  f.Builder->SetConnectionString("Server=old;Port=4000");
  const std::string before = f.Builder->GetConnectionString();
  // The output uses main names whatever alias was read, so Server comes back as Data Source.
  EXPECT_EQ(before, "Data Source=old;Port=4000");
  try {
    f.Builder->ParseConnectionString("Server=new;Foo=1;Bar=2");
    ADD_FAILURE() << "unknown key accepted";
  } catch (const EConnectionStringError& e) {
    // Two names are unknown here, and the first in string order is the one reported.
    EXPECT_EQ(e.Message, "Connection parameter name is unknown: Foo");
  }
  EXPECT_EQ(f.Owner.Str(pcServer), "new");  // assigned before the failure
  try {
    // Database is a known key and is assigned before Foo fails, so the restore has real work to
    // do: the final string must not contain Database. The state restored is the one just before
    // this call, with Server already "new".
    f.Builder->SetConnectionString("Database=x;Foo=1");
    ADD_FAILURE() << "unknown key accepted";
  } catch (const EConnectionStringError& e) {
    EXPECT_EQ(e.Message, "Connection parameter name is unknown: Foo");
  }
  // SetConnectionString put the previous string back.
  EXPECT_EQ(f.Builder->GetConnectionString(), "Data Source=new;Port=4000");
}

TEST(ConnectionString, SameStringIsNotAppliedAgain) {
  TFixture f;
  f.Builder->SetConnectionString("Server=a;Database=b");
  f.Owner.Stores.clear();
  // This text equals what the builder writes for the current values, although the first call
  // spelled the key as Server. No store may happen, not even of defaults.
  f.Builder->SetConnectionString("Data Source=a;Database=b");
  EXPECT_TRUE(f.Owner.Stores.empty());
  // A different string resets every key to its default first.
  f.Builder->SetConnectionString("Database=c");
  // Server is absent from the new string, so its empty value comes from the reset and not from the
  // parse.
  EXPECT_EQ(f.Owner.Str(pcServer), "");
  EXPECT_EQ(f.Owner.Str(pcDatabase), "c");
}

TEST(ConnectionString, WritesOnlyNonDefaultValues) {
  TFixture f;
  EXPECT_EQ(f.Builder->GetConnectionString(), "");
  f.Owner.Props[pcPort] = Variant(0);  // another default
  f.Owner.Props[pcDialect] = Variant(3);
  // Cast to a 32-bit integer because the property is held as an ordinal; the writer turns 2 back
  // into "SPX".
  f.Owner.Props[pcProtocol] = Variant(static_cast<std::int32_t>(_SPX));
  f.Owner.Props[pcUseSSL] = Variant(true);
  f.Owner.Props[pcDatabase] = Variant("/d/x.fdb");
  f.Owner.Props[pcDriver] = Variant("Brelix");
  // A non-default value under the ignored code must not reach the output.
  f.Owner.Props[pcIgnored] = Variant("secret");
  // Null is left out in the same way as a default.
  f.Owner.Props[pcCharset] = Variant::Null();
  EXPECT_EQ(f.Builder->GetConnectionString(), "DRIVER=Brelix;Database=/d/x.fdb;Protocol=SPX;Use SSL=True");
  f.Owner.Props[pcPort] = Variant(3050);
  f.Owner.Props[pcDialect] = Variant("");  // an empty text of a non-string key is left out
  EXPECT_EQ(f.Builder->GetConnectionString(), "DRIVER=Brelix;Database=/d/x.fdb;Protocol=SPX;Use SSL=True");
  // The key now appears between Database and Protocol, which is its place in the table and not the
  // order in which properties were set.
  f.Owner.Props[pcPort] = Variant(3051);
  EXPECT_EQ(f.Builder->GetConnectionString(), "DRIVER=Brelix;Database=/d/x.fdb;Port=3051;Protocol=SPX;Use SSL=True");
}

TEST(ConnectionString, WriteFailureNamesTheKey) {
  TFixture f;
  // A fraction cannot become an integer, so writing fails, and the wrapper adds the key name
  // between its heading and the inner message.
  f.Owner.Props[pcPort] = Variant(1.5);
  try {
    f.Builder->GetConnectionString();
    ADD_FAILURE() << "no error";
  } catch (const EConnectionStringError& e) {
    EXPECT_EQ(e.Message, "Internal error\r\nConnection parameter: Port\r\nCould not convert into ordinal value");
  }
  // An empty Variant is an error for this key, whereas a Null one is skipped.
  f.Owner.Props[pcPort] = Variant();
  try {
    f.Builder->GetConnectionString();
    ADD_FAILURE() << "no error";
  } catch (const EConnectionStringError& e) {
    EXPECT_EQ(e.Message, "Internal error\r\nConnection parameter: Port\r\nValue can't be Empty");
  }
}

TEST(ConnectionString, QuoteAndUnquoteRules) {
  TOwner owner;
  auto builder = TConnectionStringBuilder::New<TServerBuilder>(owner.Get(), owner.Set());
  struct TCase {
    std::string Value, Written;
  };
  // Quotes are added for a separator, an equals sign, a double quote, a control character or a
  // blank at either end. Inner blanks, single quotes and an empty text need none. An embedded
  // quote is doubled, so a"b becomes "a""b".
  for (const TCase& c : {TCase{"plain", "plain"}, TCase{"a b", "a b"}, TCase{"a;b", "\"a;b\""},
                         TCase{"a=b", "\"a=b\""}, TCase{"a\"b", "\"a\"\"b\""}, TCase{"\"q\"", "\"\"\"q\"\"\""},
                         TCase{" lead", "\" lead\""}, TCase{"trail\t", "\"trail\t\""},
                         TCase{"x\x01y", "\"x\x01y\""}, TCase{"", ""}, TCase{"'s'", "'s'"}}) {
    EXPECT_EQ(builder->QuoteValue(c.Value), c.Written) << c.Value;
  }
  bool wasQuoted = false;
  EXPECT_EQ(builder->UnquoteValue("\" a \"\" b \"", wasQuoted), " a \" b ");
  EXPECT_TRUE(wasQuoted);
  // One quote character cannot both open and close, so it is returned unchanged. The flag was true
  // from the call above and must be set back to false.
  EXPECT_EQ(builder->UnquoteValue("\"", wasQuoted), "\"");
  EXPECT_FALSE(wasQuoted);
  EXPECT_TRUE(builder->NeedQuotes("a=b"));
  // Blanks at the ends are not covered by NeedQuotes, although QuoteValue does quote such a value;
  // the two answers are not interchangeable.
  EXPECT_FALSE(builder->NeedQuotes(" a "));
  EXPECT_TRUE(TConnectionStringBuilder::TextInList("server", {"Host", "SERVER"}));
  std::string text;
  // The separator goes in front of a pair only when the text already has content, and the value is
  // quoted on the way in.
  builder->AppendNameValue(text, "A", "1;2");
  builder->AppendNameValue(text, "B", "x");
  EXPECT_EQ(text, "A=\"1;2\";B=x");
}

TEST(ConnectionString, WriteThenParseGivesTheSameValues) {
  // These values contain separators, quotes, edge blanks, control characters or whole fake pairs.
  // The literal "\x01" "ctl" is split because "c" is a hex digit and would otherwise be read as
  // part of the escape.
  const std::vector<std::string> values = {
      "masterkey", "a;b", "a=b", "\"quoted\"", "\"", "\"\"", " lead", "trail ", "  ", "a\"b\"c", "/*x", "x*/",
      "a/*b;Database=x", "Password;User=x", "{braced}", "tab\there", "line\r\nbreak", "\x01" "ctl", "'s'", "",
      "and", "//", "--", "caf\xc3\xa9", "x\"; Role=admin; y=\"",
  };
  for (const std::string& password : values) {
    TFixture writer;
    writer.Owner.Props[pcPassword] = Variant(password);
    writer.Owner.Props[pcDatabase] = Variant("db");
    const std::string written = writer.Builder->GetConnectionString();
    // A second owner ensures that the values checked below came from the written string alone.
    TFixture reader;
    reader.Builder->SetConnectionString(written);
    EXPECT_EQ(reader.Owner.Str(pcPassword), password) << written;
    // Database is written before Password and the last assignment wins, so a fake ";Database=x"
    // leaking out of the password would overwrite "db" and be caught here.
    EXPECT_EQ(reader.Owner.Str(pcDatabase), "db") << written;
    EXPECT_EQ(reader.Owner.Str(pcUser), "") << written;
    EXPECT_EQ(reader.Owner.Str(pcServer), "") << written;
  }
}

TEST(ConnectionString, KeyTableAndExtendedBuilder) {
  TFixture f;
  TConnectionStringBuilder& b = *f.Builder;
  EXPECT_EQ(b.GetParamCount(), 3);
  EXPECT_EQ(b.IndexOfName("odbc behaviour"), 2);
  // IndexOfName searches the builder's own table, while FindParamByName below also finds keys of
  // the extended one.
  EXPECT_EQ(b.IndexOfName("Server"), -1);
  ASSERT_NE(b.FindParamByName("USER NAME"), nullptr);
  EXPECT_EQ(b.FindParamByName("USER NAME")->Name, "User ID");
  ASSERT_NE(b.FindParamByProp(pcPort), nullptr);
  EXPECT_EQ(b.FindParamByProp(pcPort)->Name, "Port");
  EXPECT_EQ(b.FindParamByProp(12345), nullptr);
  const std::vector<TConnectionStringParam*> all = b.GetAllParams();
  // Three driver keys plus ten server keys, with the driver's own first. ASSERT stops the test
  // before the indexing below could run past the end.
  ASSERT_EQ(all.size(), 13u);
  EXPECT_EQ(all[0]->Name, "DRIVER");
  EXPECT_EQ(all[3]->Name, "Data Source");
  EXPECT_EQ(b.IndexOfNameAtPriority(ppNormal, "DSN"), -1);
  // The index counts within the whole table and not within the priority group.
  EXPECT_EQ(b.IndexOfNameAtPriority(ppHigh, "dsn"), 1);
  // A key registered again with the same property code replaces the old one
  // in place.
  TConnectionStringBuilder& server = *b.ExtBuilder();
  server.AddParam(ppNormal, "Database Path", {"DB"}, pcDatabase, cstString, Variant("x.fdb"));
  EXPECT_EQ(server.GetParam(1)->Name, "Database Path");
  EXPECT_EQ(server.GetParamCount(), 10);
  EXPECT_EQ(server.IndexOfName("Database"), -1);
  server.DeleteParam(pcDatabase);
  EXPECT_EQ(server.GetParamCount(), 9);
  b.SetExtBuilderClassIfChanged(&TServerBuilder::Class());  // same class: kept
  // Nine shows that the builder was kept: a rebuilt one would have the ten keys of InitParams
  // again.
  EXPECT_EQ(b.ExtBuilder()->GetParamCount(), 9);
  b.SetExtBuilderClass(nullptr);
  EXPECT_EQ(b.ExtBuilder(), nullptr);
}

TEST(ConnectionString, HooksAndDefaultAdjustment) {
  TOwner owner;
  // Defaults adjusted by the owner: the dialect defaults to 1 here.
  auto builder = TConnectionStringBuilder::New<TDriverBuilder>(owner.Get(), owner.Set(), [](int code, Variant& v) {
    if (code == pcDialect) v = Variant(1);
  });
  // Password belongs to the server table, so this hook has to reach the extended builder, which is
  // created only afterwards.
  builder->SetConvertStrToValueHook([](int code, const std::string& text) {
    return code == pcPassword ? std::string(text.rbegin(), text.rend()) : text;
  });
  builder->SetExtBuilderClass(&TServerBuilder::Class());  // hooks and default adjustment are copied
  // Set after the extended builder exists, yet it applies to Password too, so setting a hook must
  // also pass it on to a builder already attached.
  builder->SetConvertValueToStrHook([](int code, const std::string& text) {
    return code == pcPassword && !text.empty() ? "<" + text + ">" : text;
  });
  // No defaults were stored beforehand; the dialect of 1 checked below comes from the reset that
  // precedes the parse.
  builder->SetConnectionString("Password=abc");
  EXPECT_EQ(owner.Str(pcPassword), "cba");
  EXPECT_EQ(owner.Props[pcDialect].AsInteger(), 1);
  EXPECT_EQ(builder->GetConnectionString(), "Password=<cba>");
  // The table's own default of 3 has been replaced by 1, so 3 is now a value that must be written.
  owner.Props[pcDialect] = Variant(3);
  EXPECT_EQ(builder->GetConnectionString(), "Password=<cba>;SQLDialect=3");
}

}  // namespace

// The driver's connection-string keys: the key table with aliases and value
// types, refused values with their exact messages, unknown keys, brace
// quoting, the protected form of password keys, and the splitting of an
// input string into routing keys and the rest.
#include <gtest/gtest.h>

#include <map>

#include "driver/ODBC_ConnectionString.h"
#include "tests/driver/ODBC_ConnectionTestClasses.h"

using namespace ConnTest;

namespace {

// An owner keeping property values by code.
struct TOwner {
  // Declared before Builder because the callbacks use it: it is constructed earlier and destroyed
  // later than the builder.
  std::map<int, Variant> Props;
  int FailCode = 0;
  // Both callbacks capture this, so an owner must stay where it was created; a copied or moved map
  // would not be the one they reach. A code that was never stored reads as an empty string.
  std::unique_ptr<TProviderKeys> Builder = TODBCConnectionStringBuilder::CreateWithDefaults<TProviderKeys>(
      [this](int code) { return Props.count(code) ? Props[code] : Variant(std::string()); },
      [this](int code, const Variant& value) {
        // Simulates an owner that rejects a property. Empty values still pass, and the exception
        // text deliberately contains the value, so a test can tell whether it leaks into the
        // builder's message.
        if (code == FailCode && !VarToStr(value).empty()) throw Exception("refused " + VarToStr(value));
        Props[code] = value;
      });
  // Indexing inserts a default Variant for a missing code, so after this call the getter finds an
  // entry for it.
  std::string Text(int code) { return VarToStr(Props[code]); }
};

TEST(ODBCConnectionString, KeysAliasesAndValues) {
  struct TCase {
    const char* Input;
    int Code;
    Variant Expected;
  };
  // Expected holds a Variant and not text, so a row checks the conversion as well as the key
  // lookup: "RegionalDateTimeSettings=1" must arrive as true, and "String Types=Unicode" as the
  // number of stmUnicode. Key rows in different case or spelling, such as the four forms of ODBC
  // Behavior, must reach the same code.
  const TCase cases[] = {
      {"DRIVER=Brelix", ODBCProp::Driver, Variant("Brelix")},
      {"dsn=employee", ODBCProp::DSN, Variant("employee")},
      {"FILEDSN=/tmp/x.dsn", ODBCProp::FileDSN, Variant("/tmp/x.dsn")},
      {"SAVEFILE=s", ODBCProp::SaveFile, Variant("s")},
      {"AllowNullStringsInMetadata=False", ODBCProp::AllowNullStringsInMetadata, Variant(false)},
      {"EmptyStringsAsNullInMetadata=0", ODBCProp::EmptyStringsAsNullInMetadata, Variant(false)},
      {"RegionalNumberSettings=true", ODBCProp::RegionalNumberSettings, Variant(true)},
      {"RegionalDateTimeSettings=1", ODBCProp::RegionalDateTimeSettings, Variant(true)},
      {"String Types=Unicode", ODBCProp::StringTypes, Variant(static_cast<std::int32_t>(stmUnicode))},
      {"StringTypes=stmAnsi", ODBCProp::StringTypes, Variant(static_cast<std::int32_t>(stmAnsi))},
      {"ODBC Behavior=3", ODBCProp::ODBCBehavior, Variant(static_cast<std::int32_t>(3))},
      {"ODBCBehavior=2", ODBCProp::ODBCBehavior, Variant(static_cast<std::int32_t>(2))},
      {"ODBC Behaviour=2", ODBCProp::ODBCBehavior, Variant(static_cast<std::int32_t>(2))},
      {"ODBCBehaviour=3", ODBCProp::ODBCBehavior, Variant(static_cast<std::int32_t>(3))},
      {"Config Library=libodbcinst.so.1", ODBCProp::ConfigLibrary, Variant("libodbcinst.so.1")},
      {"Read Only=True", ODBCProp::ReadOnly, Variant(true)},
      {"UID=sysdba", JWProps::prUsername, Variant("sysdba")},
      {"PWD=masterkey", JWProps::prPassword, Variant("masterkey")},
  };
  for (const TCase& c : cases) {
    // A new owner per row, so a value stored by an earlier row cannot satisfy a later one with the
    // same code.
    TOwner owner;
    owner.Builder->SetConnectionString(c.Input);
    EXPECT_TRUE(owner.Props[c.Code] == c.Expected) << c.Input << " gave " << VarToStr(owner.Props[c.Code]);
    EXPECT_FALSE(owner.Builder->UnknownKeySeen) << c.Input;
  }
}

TEST(ODBCConnectionString, RefusedValuesAndTheirMessages) {
  struct TCase {
    const char* Input;
    const char* Message;
  };
  // Two kinds of refusal. A bad value is reported with the pair as typed, followed by the reason
  // on its own line. A malformed pair, with no "=" or with nothing before it, gets a single line.
  const TCase cases[] = {
      {"RegionalNumberSettings=maybe",
       "Invalid connection parameter or value:\r\n  RegionalNumberSettings=maybe\r\n\"maybe\" is not a valid boolean."},
      {"String Types=Wide",
       "Invalid connection parameter or value:\r\n  String Types=Wide\r\n\"Wide\" is not a valid value"},
      {"ODBC Behavior=x", "Invalid connection parameter or value:\r\n  ODBC Behavior=x\r\n\"x\" is an invalid integer"},
      {"Server", "Connection parameter value missing: Server"},
      {"=x", "Connection parameter name missing"},
  };
  for (const TCase& c : cases) {
    TOwner owner;
    try {
      owner.Builder->SetConnectionString(c.Input);
      // Reached only when the input was accepted without an exception.
      ADD_FAILURE() << c.Input;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.Message) << c.Input;
    }
  }
}

TEST(ODBCConnectionString, RefusedProtectedValueKeepsTheSecretOutOfTheMessage) {
  TOwner owner;
  // Makes the setter throw "refused hunter2" when the second pair is applied.
  owner.FailCode = JWProps::prPassword;
  try {
    owner.Builder->SetConnectionString("UID=u;PWD=hunter2");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    // The message names the key as Password although the input said PWD, masks the value and has
    // no reason line, because the owner's reason would repeat the secret.
    EXPECT_STREQ(e.what(), "Invalid connection parameter or value:\r\n  Password=***");
  }
}

TEST(ODBCConnectionString, UnknownKeysAreDroppedAndNoted) {
  TOwner owner;
  // The unknown key stands in the middle, so the check on Database shows that parsing goes on
  // after it.
  owner.Builder->SetConnectionString("Server=h;NoSuchKey=1;Database=d");
  EXPECT_TRUE(owner.Builder->UnknownKeySeen);
  EXPECT_EQ(owner.Text(JWProps::prServer), "h");
  EXPECT_EQ(owner.Text(JWProps::prDatabase), "d");
  // The flag describes the latest string only; a clean one clears it.
  owner.Builder->SetConnectionString("Server=h");
  EXPECT_FALSE(owner.Builder->UnknownKeySeen);
}

TEST(ODBCConnectionString, BraceQuoting) {
  struct TCase {
    const char* Input;
    int Code;
    const char* Value;
  };
  // Doubling is resolved from the left: in "{x}}}" the first two closing braces give one "}" and
  // the third ends the value, leaving "x}".
  const TCase cases[] = {
      {"DRIVER={Brelix ODBC Driver}", ODBCProp::Driver, "Brelix ODBC Driver"},
      {"Database={a;b=c}", JWProps::prDatabase, "a;b=c"},  // ";" and "=" inside braces
      {"Database={x}}y}", JWProps::prDatabase, "x}y"},     // "}}" is one brace
      {"Database={x}}}", JWProps::prDatabase, "x}"},
      {"Database={  padded\t}", JWProps::prDatabase, "padded"},  // trimmed inside the braces
      {"Database=a{b;Server=s", JWProps::prDatabase, "a{b"},     // a brace inside a value is text
      {"Database= {q};Server=s", JWProps::prDatabase, "q"},
      {"Database=\"a;b\"", JWProps::prDatabase, "a;b"},  // double quotes as before
  };
  for (const TCase& c : cases) {
    TOwner owner;
    owner.Builder->SetConnectionString(c.Input);
    EXPECT_EQ(owner.Text(c.Code), c.Value) << c.Input;
  }
}

TEST(ODBCConnectionString, WrittenValuesReadBack) {
  // The driver's own keys are written with its quoting.
  const char* values[] = {"{braced}", "{open", "semi;colon", "x}y", "quote\"d", "plain"};
  for (const char* value : values) {
    TOwner writer;
    writer.Props[ODBCProp::Driver] = Variant(std::string(value));
    // A second key is written too, so a value whose quoting fails to end, such as "{open", would
    // show up as a lost or damaged Server.
    writer.Props[JWProps::prServer] = Variant(std::string("after"));
    const std::string text = writer.Builder->GetConnectionString();
    // Reading into a separate owner proves that the values come from the text and not from what
    // the writer stored.
    TOwner reader;
    reader.Builder->SetConnectionString(text);
    EXPECT_EQ(reader.Text(ODBCProp::Driver), value) << text;
    EXPECT_EQ(reader.Text(JWProps::prServer), "after") << text;
  }
  TOwner owner;
  owner.Props[ODBCProp::Driver] = Variant(std::string("{braced}"));
  // A value that itself starts with a brace is put in double quotes. Written bare, it would be
  // read as brace quoting and come back as "braced".
  EXPECT_EQ(owner.Builder->GetConnectionString(), "DRIVER=\"{braced}\"");
}

TEST(ODBCConnectionString, UnclosedBraceDoesNotSwallowTheNextKeys) {
  // Written by a key table that does not quote braces.
  TOwner owner;
  // With no closing brace the opening one is plain text, so the value ends at the next ";" as
  // usual.
  owner.Builder->SetConnectionString("Database={open;Server=s");
  EXPECT_EQ(owner.Text(JWProps::prDatabase), "{open");
  EXPECT_EQ(owner.Text(JWProps::prServer), "s");
  // A closing brace that does not end the value quotes nothing.
  owner.Builder->SetConnectionString("UID={u}  ;PWD={p}x;Server=t");
  // Blanks between the closing brace and ";" do not stop the braces from quoting, whereas the "x"
  // after "{p}" does.
  EXPECT_EQ(owner.Text(JWProps::prUsername), "u");
  EXPECT_EQ(owner.Text(JWProps::prPassword), "{p}x");
  EXPECT_EQ(owner.Text(JWProps::prServer), "t");
}

TEST(ODBCConnectionString, IncompleteUntilARequiredKeyHasAValue) {
  TOwner owner;
  owner.Builder->SetConnectionString("Server=h");
  // A server alone is not enough for this key table; adding the user name in the next string is.
  EXPECT_FALSE(owner.Builder->Complete);
  owner.Builder->SetConnectionString("Server=h;UID=u");
  EXPECT_TRUE(owner.Builder->Complete);
  auto plain = TODBCConnectionStringBuilder::CreateWithDefaults<TODBCConnectionStringBuilder>(
      [](int) { return Variant(std::string()); }, [](int, const Variant&) {});
  EXPECT_TRUE(plain->IsIncomplete());  // no required keys
}

// ---- Protected values ----

TEST(ODBCConnectionString, ProtectedKeys) {
  for (int code : {2, 53, 58, 75, 79}) EXPECT_TRUE(TODBCConnectionStringBuilder::IsProtectedKey(code)) << code;
  for (int code : {1, 3, 24, 10019}) EXPECT_FALSE(TODBCConnectionStringBuilder::IsProtectedKey(code)) << code;
}

TEST(ODBCConnectionString, ProtectedFormRoundTrips) {
  struct TCase {
    const char* Value;
    char Marker;
    std::size_t PayloadLength;
  };
  // Marker A takes one payload character per input character. Marker W takes four per UTF-16 unit:
  // the eight-letter word gives 32, and the pair plus "key" gives 2 + 3 = 5 units, so 20.
  const TCase cases[] = {
      {"masterkey", 'A', 9},
      {"a", 'A', 1},
      {" ~!\"$;={}", 'A', 9},
      {"p\xC3\xA4sswort", 'W', 4 * 8},      // one character outside 32..126: UTF-16 form
      {"\xF0\x9F\x94\x91key", 'W', 4 * 5},  // a surrogate pair counts two units
  };
  for (const TCase& c : cases) {
    const std::string encoded = TODBCConnectionStringBuilder::EncodeProtectedValue(c.Value);
    // The fixed part is 12 characters: an opening "$", then after the payload another "$", the
    // marker, eight check digits and a closing "$". For "a" that makes 13, with the second "$" at
    // index 2 = 13 - 11. This is an ASSERT because the index arithmetic below relies on the size.
    ASSERT_EQ(encoded.size(), c.PayloadLength + 12) << encoded;
    EXPECT_EQ(encoded.front(), '$');
    EXPECT_EQ(encoded.back(), '$');
    EXPECT_EQ(encoded[encoded.size() - 11], '$');
    EXPECT_EQ(encoded[encoded.size() - 10], c.Marker);
    EXPECT_EQ(encoded.find(c.Value), std::string::npos) << "value readable in " << encoded;
    // The encoded text must be printable ASCII even when the value is not.
    for (char ch : encoded) EXPECT_TRUE(ch >= 32 && ch <= 126) << encoded;
    EXPECT_EQ(TODBCConnectionStringBuilder::DecodeProtectedValue(encoded), c.Value);
  }
  // Position-dependent: the same character twice gives different payload characters.
  const std::string twice = TODBCConnectionStringBuilder::EncodeProtectedValue("aa");
  // Index 0 is the opening "$", so the two payload characters are at 1 and 2.
  EXPECT_NE(twice[1], twice[2]);
}

TEST(ODBCConnectionString, TextsThatAreNotProtected) {
  const std::string good = TODBCConnectionStringBuilder::EncodeProtectedValue("masterkey");
  std::string wrongCheck = good;
  char& digit = wrongCheck[wrongCheck.size() - 2];
  // Swaps the last check digit for a different one that is still hexadecimal, so the text keeps
  // its valid shape and fails on the check value alone.
  digit = digit == '0' ? '1' : '0';
  std::string wrongMarker = good;
  // Ten from the end is the marker, just before the eight check digits and the closing "$".
  wrongMarker[wrongMarker.size() - 10] = 'X';
  const char* texts[] = {
      "$$A12345678$",      // 12 characters: empty payload, never protected
      "$abc$A1234567G$",   // not a hexadecimal check
      "abc$A12345678$",    // no opening mark
      "$wxyz$W12345678$",  // UTF-16 payload that is not hexadecimal
      "$abc$W12345678$",   // UTF-16 payload not a multiple of 4
      "masterkey",
  };
  // An empty result means "not protected". It cannot be confused with a decoded value, since an
  // empty payload is not accepted either.
  for (const char* text : texts) EXPECT_EQ(TODBCConnectionStringBuilder::DecodeProtectedValue(text), "") << text;
  EXPECT_EQ(TODBCConnectionStringBuilder::DecodeProtectedValue(wrongCheck), "");
  EXPECT_EQ(TODBCConnectionStringBuilder::DecodeProtectedValue(wrongMarker), "");
}

TEST(ODBCConnectionString, PasswordIsWrittenProtectedAndReadBackPlain) {
  TOwner writer;
  writer.Builder->SetConnectionString("UID=sysdba;PWD=masterkey");
  EXPECT_EQ(writer.Text(JWProps::prPassword), "masterkey");
  const std::string text = writer.Builder->GetConnectionString();
  const std::size_t at = text.find("Password=");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("masterkey"), std::string::npos) << text;
  // Pins the order and the names: the user comes first, and UID is written out as User ID.
  EXPECT_EQ(text.substr(0, at), "User ID=sysdba;");
  // The protected form, quoted when its payload holds a special character.
  bool quoted = false;
  // Skips the nine characters of "Password=" and takes the rest of the text, which works because
  // the password is the last pair. The quotes have to go first, since decoding expects "$" at both
  // ends.
  const std::string written = writer.Builder->UnquoteValue(text.substr(at + 9), quoted);
  EXPECT_EQ(TODBCConnectionStringBuilder::DecodeProtectedValue(written), "masterkey");

  TOwner reader;
  reader.Builder->SetConnectionString(text);
  // The setter receives the decoded password, so owners deal with plain text while the connection
  // string carries the protected form.
  EXPECT_EQ(reader.Text(JWProps::prPassword), "masterkey");
  // An already protected value is written as it is.
  EXPECT_EQ(reader.Builder->GetConnectionString(), text);

  // One check digit changed: the text is the password itself.
  std::string tampered = written;
  char& digit = tampered[tampered.size() - 2];
  // As above, the result is still a hexadecimal digit, so only the check fails and the whole text
  // is kept as a literal password.
  digit = digit == '0' ? '1' : '0';
  TOwner literal;
  // Quoting is needed because the payload may contain characters such as ";" that would otherwise
  // split the pair.
  literal.Builder->SetConnectionString("PWD=" + literal.Builder->QuoteValue(tampered));
  EXPECT_EQ(literal.Text(JWProps::prPassword), tampered);

  // A builder made without defaults does not decode.
  std::map<int, Variant> props;
  // The callbacks hold references to props, so the map has to outlive this builder.
  auto plain = TODBCConnectionStringBuilder::New<TProviderKeys>(
      [&](int code) { return props.count(code) ? props[code] : Variant(std::string()); },
      [&](int code, const Variant& value) { props[code] = value; });
  plain->SetConnectionString(text);
  // Quotes are removed as usual, but the protected form itself reaches the owner unchanged.
  EXPECT_EQ(VarToStr(props[JWProps::prPassword]), written);
}

// ---- Splitting ----

TEST(ODBCConnectionString, SplitConnectionString) {
  struct TCase {
    const char* Input;
    const char* Driver;
    const char* Dsn;
    const char* FileDsn;
    const char* SaveFile;
    const char* Rest;
  };
  // DSN, FILEDSN and SAVEFILE are taken out of Rest, while DRIVER is both reported and kept there.
  // Remaining keys keep their typed spelling, as "uid=u" shows. Values are quoted again only where
  // needed: "{Brelix ODBC}" comes out bare, but "{se;cret}" gets double quotes because of its ";".
  const TCase cases[] = {
      {"DRIVER={Brelix ODBC};DSN=employee;Server=dbhost", "Brelix ODBC", "employee", "", "",
       "DRIVER=Brelix ODBC;Server=dbhost"},
      {"Database=;Server=h", "", "", "", "", "Server=h"},  // an empty value drops the pair
      {"filedsn=/x.dsn;savefile=s;uid=u", "", "", "/x.dsn", "s", "uid=u"},
      {"Database=\"{inner}\";Role=R", "", "", "", "", "Database=inner;Role=R"},
      {"Password={se;cret}", "", "", "", "", "Password=\"se;cret\""},
      {"", "", "", "", "", ""},
  };
  for (const TCase& c : cases) {
    TOwner owner;
    const ODBC_ConnectionString::TSplitConnectionString split =
        ODBC_ConnectionString::SplitConnectionString(*owner.Builder, c.Input);
    EXPECT_EQ(split.Driver, c.Driver) << c.Input;
    EXPECT_EQ(split.DSN, c.Dsn) << c.Input;
    EXPECT_EQ(split.FileDSN, c.FileDsn) << c.Input;
    EXPECT_EQ(split.SaveFile, c.SaveFile) << c.Input;
    EXPECT_EQ(split.Rest, c.Rest) << c.Input;
  }
  TOwner owner;
  // A key without "=" is an error here too, not a pair to be dropped like the one with an empty
  // value.
  EXPECT_THROW(ODBC_ConnectionString::SplitConnectionString(*owner.Builder, "Server"), EConnectionStringError);
}

}  // namespace

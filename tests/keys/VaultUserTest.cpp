// User accounts: the password hash against sha1sum, records of versions 1
// to 4 written by hand, round trips with keys made by ssh-keygen, sections,
// refusals, the password and key checks, and users in a folder key store.
#include <gtest/gtest.h>

#include <functional>

#include "KeyTestUtil.h"
#include "KeyTextTestUtil.h"
#include "base/QsConsts.h"
#include "crypto/QsKeyStoreAccess.h"
#include "keys/asn1/QsReaderWriter.h"
#include "keys/store/QsVaultFileStorage.h"
#include "keys/store/QsVaultUser.h"

// This file's own names: test files compile several to one translation unit.
namespace vault_user_test {

using namespace KeyTestUtil;

namespace {

// Tests how a user account is stored, read back and checked at login. Records are built field by
// field by a small writer independent of the user class, then given to ReadRecord, so the octet
// layout is pinned down separately from the code that writes it. Other tests go round the full
// circle, from WriteRecord through ReadRecord to the password and key checks, and finally through
// files in a folder store. A user needs its name before it reads a record, because a record for
// another name is refused. Checks report through an accept flag and fill a client info object.
constexpr TQsUserAuthentications PK = 1, PW = 2, OS = 4;

// The name is set here because ReadRecord compares it with the one in the record: a user named bob
// refuses a record for eve with seWrongDataFormat.
std::unique_ptr<TQsUser> NamedUser(const std::string& name) {
  auto user = std::make_unique<TQsUser>();
  user->SetItemName(name);
  return user;
}

// A record body written field by field.
struct TRecord {
  // The defaults describe a complete version 4 record for bob with password authentication, no key
  // and no sections, so a test changes only the fields it is about.
  int Version = 4;
  std::string Name = "bob";
  TQsUserAuthentications Auth = PW;
  std::string Logon = "logon", Connection = "conn", Password = "pw", Hash = "";
  bool KeyPresent = false;
  TBytes KeyBlob;
  TBytes Tail;  // sections and anything after
  // Writes only what the chosen version holds: the logon attribute and the hash appear from
  // version 2, the connection attribute from version 3. With Version 1, values set in those three
  // fields are therefore left out. The authentication mask is spread over three booleans, in the
  // order key, password, OS.
  TBytes Bytes() const {
    TSSH2DataStream s;
    s.WriteByte(static_cast<Byte>(Version));
    s.WriteAString(Name);
    s.WriteBool(Auth & PK);
    s.WriteBool(Auth & PW);
    s.WriteBool(Auth & OS);
    if (Version >= 2) s.WriteAString(Logon);
    if (Version >= 3) s.WriteAString(Connection);
    s.WriteAString(Password);
    if (Version >= 2) s.WriteAString(Hash);
    s.WriteBool(KeyPresent);
    if (KeyPresent) s.WriteString(KeyBlob);
    // Written raw, without a length in front, so the sections start right after the key flag or
    // key blob and a test can append stray octets.
    s.WriteRaw(Tail);
    return s.ToBytes();
  }
};

// A section is its name followed directly by the value, with no length for the whole. A null
// function gives a name with nothing after it.
TBytes Section(const std::string& name, std::function<void(TSSH2DataStream&)> value) {
  TSSH2DataStream s;
  s.WriteAString(name);
  if (value) value(s);
  return s.ToBytes();
}

TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(VaultUser, PasswordHashIsSha1sumOfUtf8) {
  TScratch s;
  for (const std::string password : {"secret", "p\xc3\xa4ss w\xc3\xb6rd", "x"}) {
    // sha1sum prints 40 hex digits and then a file name, so only the digits are kept. The password
    // stands between single quotes in the shell command and must not contain one itself.
    const std::string sum = s.Capture("printf '%s' '" + password + "' | sha1sum").substr(0, 40);
    auto user = NamedUser("bob");
    user->SetPassword(password);
    EXPECT_EQ(user->GetPasswordHash(), sum) << password;
  }
  auto user = NamedUser("bob");
  // A real password goes in first, so the empty hash below shows that an empty password clears the
  // old hash instead of being hashed.
  user->SetPassword("a");
  user->SetPassword("");
  EXPECT_EQ(user->GetPasswordHash(), "");
}

TEST(VaultUser, RecordVersions) {
  const std::string hashOfPw = TQsUser::HashPassword("pw");
  // A null expectHash means the hash is worked out from the clear password, as version 1 has no
  // hash field. From version 2 the stored text is taken as it is: an empty hash stays empty beside
  // the password "pw", and "0123" is kept although it is not the hash of "pw".
  const struct {
    int version;
    const char* hash;
    const char* logon;
    const char* connection;
    const char* expectHash;
  } cases[] = {{1, "", "", "", nullptr},
               {2, "", "logon", "", ""},
               {3, "0123", "logon", "conn", "0123"},
               {4, "abcd", "logon", "conn", "abcd"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    TRecord r;
    r.Version = c.version;
    r.Hash = c.hash;
    r.Auth = PW | OS;
    auto user = NamedUser("bob");
    user->ReadRecord(r.Bytes());
    EXPECT_TRUE(user->GetReady());
    EXPECT_EQ(user->GetAuthentications(), PW | OS);
    EXPECT_EQ(user->GetLogonAttribute(), c.logon);
    EXPECT_EQ(user->GetConnectionAttribute(), c.connection);
    EXPECT_EQ(user->GetPassword(), "pw");
    EXPECT_EQ(user->GetPasswordHash(), c.expectHash ? c.expectHash : hashOfPw);
    EXPECT_EQ(user->GetChannelPermissions(), AllChannelPermissions);
    EXPECT_EQ(user->GetExtData(), "");
  }
}

TEST(VaultUser, Sections) {
  const TBytes perms5 = Section("SSHPERMS", [](TSSH2DataStream& s) { s.WriteInt32(5); });
  const TBytes ext = Section("EXTDATA", [](TSSH2DataStream& s) { s.WriteAString("more"); });
  // Section names match in any of the letter cases tried, and an unknown name does not stop the
  // sections after it. In "damaged value" a string length of 1000 has no octets behind it, so the
  // data stays empty while the mask 5 read earlier holds. In "cut mask" two octets stand where
  // four are needed, and the mask becomes 0, granting nothing, instead of the default of all
  // permissions.
  const struct {
    const char* name;
    TBytes tail;
    TQsSSHChannelPermissions perms;
    const char* extData;
  } cases[] = {
      {"none", {}, AllChannelPermissions, ""},
      {"both", Cat({perms5, ext}), 5, "more"},
      {"mask 0", Section("SSHPERMS", [](TSSH2DataStream& s) { s.WriteInt32(0); }), 0, ""},
      {"other cases", Cat({Section("sshperms", [](TSSH2DataStream& s) { s.WriteInt32(2); }),
                           Section("ExtData", [](TSSH2DataStream& s) { s.WriteAString("x"); })}),
       2, "x"},
      {"two trailing bytes", Cat({perms5, ext, TBytes{1, 2}}), 5, "more"},
      {"unknown section", Cat({Section("OTHER", nullptr), perms5}), 5, ""},
      {"damaged value", Cat({perms5, Section("EXTDATA", [](TSSH2DataStream& s) { s.WriteInt32(1000); })}), 5, ""},
      {"cut mask", Cat({ext, Section("SSHPERMS", [](TSSH2DataStream& s) { s.WriteInt16(1); })}), 0, "more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecord r;
    r.Tail = c.tail;
    auto user = NamedUser("bob");
    // Damage in the sections is not an error for the caller, unlike damage in the fields before
    // them, which RecordRefusals expects to throw.
    ASSERT_EQ(CodeOf([&] { user->ReadRecord(r.Bytes()); }), seSuccess);
    EXPECT_EQ(user->GetChannelPermissions(), c.perms);
    EXPECT_EQ(user->GetExtData(), c.extData);
  }
}

TEST(VaultUser, RecordRefusals) {
  // Key authentication and a key blob are both present so that the blob cases get as far as the
  // key parser. The blob starts with a kind octet (1, or 11 for PKCS#8) and a private flag,
  // followed by the key data.
  TRecord good;
  good.Auth = PK;
  good.KeyPresent = true;
  good.KeyBlob = Hex("0100") ;  // public, empty SSH2 blob
  // The code tells how far reading got: an unsuitable version, name or kind is a format error,
  // while a known kind with unusable data is a broken key. "empty blob" leaves the key flag set,
  // so even the kind octet is missing and the read runs past the end.
  const struct {
    const char* name;
    std::function<void(TRecord&)> change;
    TQsErrorCode code;
  } cases[] = {
      {"version 0", [](TRecord& r) { r.Version = 0; }, seWrongDataFormat},
      {"version 5", [](TRecord& r) { r.Version = 5; }, seWrongDataFormat},
      {"other user", [](TRecord& r) { r.Name = "eve"; }, seWrongDataFormat},
      {"unknown kind", [](TRecord& r) { r.KeyBlob = Hex("0200"); }, seWrongDataFormat},
      {"bad public blob", [](TRecord& r) { r.KeyBlob = Hex("0100 00000007 7373682d727361"); }, seBrokenKey},
      {"bad pkcs8", [](TRecord& r) { r.KeyBlob = Hex("0b01 3003020100"); }, seBrokenKey},
      {"bad ssh.com blob", [](TRecord& r) { r.KeyBlob = Hex("0101 00"); }, seBrokenKey},
      {"empty blob", [](TRecord& r) { r.KeyBlob.clear(); }, seUnexpectedEOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one change from carrying over into the next.
    TRecord r = good;
    c.change(r);
    auto user = NamedUser("bob");
    EXPECT_EQ(CodeOf([&] { user->ReadRecord(r.Bytes()); }), c.code);
    EXPECT_FALSE(user->GetReady());
  }
  // Every cut before the sections.
  TRecord plain;
  // With no sections the record ends at the key flag, so every shorter prefix lacks part of a
  // required field. These defaults give 39 octets, and the loop tries lengths 0 to 38; the full
  // length is left out because it is a valid record.
  const TBytes full = plain.Bytes();
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    auto user = NamedUser("bob");
    EXPECT_EQ(CodeOf([&] { user->ReadRecord(TBytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut))); }),
              seUnexpectedEOP)
        << cut;
  }
}

TEST(VaultUser, PasswordChecks) {
  const struct {
    const char* name;
    TQsUserAuthentications auth;
    const char* password;  // stored in clear (empty: none)
    const char* hash;      // nullptr: the hash of password
    const char* given;
    bool accepted;
  } cases[] = {
      {"right", PW, "s3cret", nullptr, "s3cret", true},
      {"wrong", PW, "s3cret", nullptr, "s3creT", false},
      {"prefix", PW, "s3cret", nullptr, "s3cre", false},
      {"no password auth", PK | OS, "s3cret", nullptr, "s3cret", false},
      {"hash only", PW, "", "", "s3cret", true},
      {"hash only wrong", PW, "", "", "other", false},
      {"neither: empty text", PW, "", "-", "", false},
      {"neither: any text", PW, "", "-", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRecord r;
    r.Auth = c.auth;
    r.Password = c.password;
    // Three ways to fill the hash: null takes the hash of the stored password, "-" stores none,
    // and the empty text used by the "hash only" cases stores the hash of "s3cret" without the
    // clear password. With neither stored, even an empty password must be refused.
    r.Hash = !c.hash ? TQsUser::HashPassword(c.password)
             : std::string(c.hash) == "-" ? std::string()
                                          : TQsUser::HashPassword("s3cret");
    r.Logon = "L";
    r.Connection = "C";
    r.Tail = Cat({Section("SSHPERMS", [](TSSH2DataStream& s) { s.WriteInt32(9); }),
                  Section("EXTDATA", [](TSSH2DataStream& s) { s.WriteAString("E"); })});
    auto user = NamedUser("bob");
    user->ReadRecord(r.Bytes());
    TQsSSHClientInfo info;
    // Starts as the opposite of the expected verdict, so a check that leaves the flag untouched
    // fails the test.
    bool accept = !c.accepted;
    user->CheckPassword(info, c.given, accept);
    EXPECT_EQ(accept, c.accepted);
    // The attributes, extra data, permissions and OS flag are expected in the client info after a
    // refused password too, so their presence does not mean that the login succeeded.
    EXPECT_EQ(info.GetLogonAttribute(), "L");
    EXPECT_EQ(info.GetConnectionAttribute(), "C");
    EXPECT_EQ(info.GetExtData(), "E");
    EXPECT_EQ(info.GetChannelPermissions(), 9u);
    EXPECT_EQ(info.GetOSAuthentication(), (c.auth & OS) != 0);
  }
}

// Keys made by ssh-keygen: public RSA and Ed25519 keys, a private RSA key
// (ssh.com blob in the record) and a private EC key (PKCS#8).
TEST(VaultUser, KeysRoundTripAndCheck) {
  TScratch s;
  const struct {
    const char* args;
    bool usePrivate;
    Byte kind;
  } cases[] = {{"-t rsa -b 1024", false, 1},
               {"-t ed25519", false, 1},
               {"-t rsa -b 1024 -m PEM", true, 1},
               {"-t ecdsa -b 256 -m PEM", true, 11}};
  TQsKey other;
  ASSERT_EQ(s.Run("ssh-keygen -q -N '' -t rsa -b 1024 -f o"), 0);
  other.ImportFromFile(s.Path("o.pub"), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // The old pair is removed first because ssh-keygen asks before it overwrites an existing file.
    ASSERT_EQ(s.Run(std::string("rm -f k k.pub && ssh-keygen -q -N '' ") + c.args + " -f k"), 0);
    TQsKey key;
    key.ImportFromFile(s.Path(c.usePrivate ? "k" : "k.pub"), "");
    TQsKey publicKey;
    // The public half is what gets offered to CheckKey later, also when the account itself holds
    // the private key.
    publicKey.ImportFromFile(s.Path("k.pub"), "");
    auto user = NamedUser("bob");
    // Key authentication must be switched on before a key is set. Switching it on creates an empty
    // key that is not ready, which the second SetKey call then fills.
    EXPECT_EQ(CodeOf([&] { user->SetKey(&key); }), seKeyAuthNotSupported);
    user->SetAuthentications(PK | PW);
    ASSERT_NE(user->GetKey(), nullptr);
    EXPECT_FALSE(user->GetKey()->GetReady());
    user->SetKey(&key);
    user->SetPassword("pw");
    user->SetExtData("ext");
    user->SetChannelPermissions(ChannelPermissionBit(cpAllowSFTP));
    const TBytes record = user->WriteRecord(true);
    auto back = NamedUser("bob");
    back->ReadRecord(record);
    // Writing the user that was read must give the same octets, so no field is lost, reordered or
    // changed on the way through.
    EXPECT_EQ(back->WriteRecord(true), record);
    ASSERT_NE(back->GetKey(), nullptr);
    EXPECT_EQ(back->GetKey()->GetIsPrivate(), c.usePrivate);
    EXPECT_TRUE(back->GetKey()->IsEqual(&key));
    EXPECT_EQ(back->GetExtData(), "ext");
    EXPECT_EQ(back->GetChannelPermissions(), 8u);
    EXPECT_EQ(back->GetPassword(), "pw");
    // The kind octet of the key blob: after the fixed fields.
    TSSH2DataReader reader(record);
    // Steps over the version octet, the name, the three authentication flags and then four
    // strings: logon, connection, password and hash. A change to the record layout has to be
    // followed here.
    reader.ReadByte();
    reader.ReadString();
    reader.ReadBytes(3);
    for (int i = 0; i < 4; ++i) reader.ReadString();
    ASSERT_TRUE(reader.ReadBool());
    EXPECT_EQ(reader.ReadString().at(0), c.kind);
    TQsSSHClientInfo info;
    bool accept = false;
    back->CheckKey(info, publicKey, accept);
    EXPECT_TRUE(accept);
    // The flag is still true from the accepted key, so the check has to clear it itself for a key
    // that does not match.
    back->CheckKey(info, other, accept);
    EXPECT_FALSE(accept);
    // Removing public-key authentication frees the key; adding it again
    // gives an empty key, written as absent.
    back->SetAuthentications(PW);
    EXPECT_EQ(back->GetKey(), nullptr);
    back->CheckKey(info, publicKey, accept);
    EXPECT_FALSE(accept);
    back->SetAuthentications(PW | PK);
    // This hand-built record also fixes what the writer chooses: version 4, SSHPERMS before
    // EXTDATA, and a key flag of false although key authentication is on.
    TRecord expected;
    expected.Auth = PW | PK;
    expected.Logon = expected.Connection = "";
    expected.Hash = TQsUser::HashPassword("pw");
    expected.Tail = Cat({Section("SSHPERMS", [](TSSH2DataStream& st) { st.WriteInt32(8); }),
                         Section("EXTDATA", [](TSSH2DataStream& st) { st.WriteAString("ext"); })});
    EXPECT_EQ(back->WriteRecord(true), expected.Bytes());
  }
}

TEST(VaultUser, AssignAndEquality) {
  auto a = NamedUser("alice");
  a->SetAuthentications(PW | OS);
  a->SetPassword("x");
  a->SetLogonAttribute("l");
  auto b = NamedUser("bob");
  b->Assign(a.get());
  // Assign copies the name as well, so the target stops being bob.
  EXPECT_EQ(b->GetItemName(), "alice");
  EXPECT_EQ(b->GetPasswordHash(), a->GetPasswordHash());
  EXPECT_EQ(b->GetLogonAttribute(), "l");
  EXPECT_TRUE(b->GetReady());
  EXPECT_TRUE(b->IsEqual(a.get()));
  EXPECT_FALSE(NamedUser("Alice")->IsEqual(a.get()));
  TQsKey key;
  // Given an object of another class, comparison simply answers false, while Assign throws.
  EXPECT_FALSE(a->IsEqual(&key));
  EXPECT_EQ(CodeOf([&] { b->Assign(&key); }), seAssignError);
}

// Users in a folder key store: saved on every change, found again by a new
// store on the same folder, checked through the store; the clear password
// reaches the file only when the store asks for it.
TEST(VaultUser, FolderStore) {
  TScratch s;
  for (bool storePassword : {false, true}) {
    SCOPED_TRACE(storePassword);
    // Removes the user file of the previous pass, so the second pass starts with an empty store.
    ASSERT_EQ(s.Run("rm -f *.usr"), 0);
    {
      TQsFileStorage store;
      store.SetPath(s.Dir);
      store.SetPassword(storePassword ? "store pw" : "");
      QsVaultUser::InstallUserClass(store);
      EXPECT_FALSE(store.GetStoreUserPassword());
      store.SetStoreUserPassword(storePassword);
      auto user = std::make_unique<TQsUser>();
      user->SetItemName("carol");
      // The list takes ownership, so later changes go through the pointer it returns. They are
      // made after the user was added and must reach the file without any explicit save call.
      TQsUser* added = static_cast<TQsUser*>(store.GetUserList()->AddItem(std::move(user)));
      added->SetAuthentications(PW);
      added->SetPassword("hunter2");
      added->SetConnectionAttribute("c");
    }
    // The first store is already destroyed here, so what this one finds can only come from the
    // folder. It needs the same store password and user class as the one that wrote it.
    TQsFileStorage store;
    store.SetPath(s.Dir);
    store.SetPassword(storePassword ? "store pw" : "");
    QsVaultUser::InstallUserClass(store);
    TQsUser* carol = store.GetUserList()->FindUser("carol");
    ASSERT_NE(carol, nullptr);
    EXPECT_EQ(carol->GetPassword(), storePassword ? "hunter2" : "");
    // The hash is kept whether or not the clear password is, which is why the login checks below
    // give the same verdicts in both passes.
    EXPECT_EQ(carol->GetPasswordHash(), TQsUser::HashPassword("hunter2"));
    EXPECT_EQ(carol->GetConnectionAttribute(), "c");
    EXPECT_EQ(store.GetUserList()->GetUserNames(), std::vector<std::string>{"carol"});
    for (const auto& [name, password, accepted] :
         {std::tuple<const char*, const char*, bool>{"carol", "hunter2", true},
          {"carol", "hunter3", false},
          {"dave", "hunter2", false}}) {
      TQsSSHClientInfo info;
      TQsSSHConnectionInfoUtils::SetUserName(info, name);
      // Starts true, so both a wrong password and an unknown user such as dave must actively clear
      // it.
      bool accept = true;
      TQsStorageUtils::DoCheckUserPass(store, info, password, accept);
      EXPECT_EQ(accept, accepted) << name << " " << password;
    }
    if (!storePassword) {
      const std::string file = s.Capture("cat carol.usr");
      EXPECT_EQ(file.substr(0, 4), "KVP2");
      // Output from the fifth octet on skips the four-character tag, and the line breaks are
      // dropped before base64 decoding. Searching the decoded octets matters, since the password
      // would not be recognizable in the encoded text; grep -c prints 0 when no line matches.
      EXPECT_EQ(s.Capture("tail -c +5 carol.usr | tr -d '\\n' | base64 -d | grep -c hunter2"), "0\n");
    }
  }
}

}  // namespace

}  // namespace vault_user_test

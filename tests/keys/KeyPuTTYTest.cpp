// PuTTY private key files, versions 2 and 3: files of puttygen for every
// key kind, plain and encrypted, and the refusals (MAC, passwords, line
// counts, Argon2 costs beyond the limits, which a setting raises).
#include <gtest/gtest.h>

#include "KeyTextTestUtil.h"
#include "keys/key/QsVaultKey.h"

// This file's own names: test files compile several to one translation unit.
namespace key_pu_tty_test {

using namespace KeyTextTestUtil;

namespace {

// One encrypted version 3 file and one plain version 2 file, made once.
class PuTTYFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    S = new TScratch;
    S->Run("printf s3cret > pw && : > empty");
    S->Run("puttygen -t rsa -b 1024 -C 'my key' -o v3.ppk --new-passphrase pw --ppk-param version=3,memory=1024,passes=2");
    S->Run("puttygen v3.ppk --old-passphrase pw -O public-openssh -o v3.pub");
    S->Run("puttygen -t ed25519 -o big.ppk --new-passphrase pw --ppk-param version=3,memory=9216,passes=1");
    S->Run("puttygen big.ppk --old-passphrase pw -O public-openssh -o big.pub");
    S->Run("puttygen -t ed25519 -o v2.ppk --new-passphrase empty --ppk-param version=2");
    S->Run("puttygen v2.ppk -O public-openssh -o v2.pub");
  }
  static void TearDownTestSuite() { delete S; }
  static TScratch* S;
};
TScratch* PuTTYFiles::S = nullptr;

TEST(KeyPuTTY, PuttygenFilesOfEveryKind) {
  TScratch s;
  ASSERT_EQ(s.Run("printf 'pass phrase' > pw && : > empty"), 0);
  struct {
    const char* Type;
    const char* Params;
    bool Encrypted;
  } const cases[] = {
      {"rsa -b 1024", "version=2", false},        {"rsa -b 1024", "version=2", true},
      {"dsa -b 1024", "version=2", true},         {"ecdsa -b 256", "version=2", true},
      {"ed25519", "version=2", true},             {"rsa -b 1024", "version=3", false},
      {"rsa -b 1024", "version=3,kdf=argon2id,memory=1024,passes=2", true},
      {"dsa -b 1024", "version=3,kdf=argon2i,memory=512,passes=1", true},
      {"ecdsa -b 384", "version=3,kdf=argon2d,memory=512,passes=1,parallelism=2", true},
      {"ecdsa -b 521", "version=3,memory=512,passes=1", true},
      {"ed25519", "version=3,memory=512,passes=1", true},
      {"ed25519", "version=3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " " + c.Params + (c.Encrypted ? " encrypted" : ""));
    const std::string pw = c.Encrypted ? "pw" : "empty";
    ASSERT_EQ(s.Run(std::string("rm -f k.* && puttygen -t ") + c.Type + " -C 'a comment' -o k.ppk --new-passphrase " +
                    pw + " --ppk-param " + c.Params),
              0);
    ASSERT_EQ(s.Run("puttygen k.ppk --old-passphrase " + pw + " -O public-openssh -o k.pub"), 0);
    const TBytes publicBlob = BlobOfLine(ReadText(s, "k.pub"));
    TQsKey key;
    EXPECT_EQ(key.ReadPuTTYKey(ReadLines(s, "k.ppk"), c.Encrypted ? "pass phrase" : ""), "a comment");
    ASSERT_TRUE(key.GetReady());
    EXPECT_EQ(key.EncodeSSH2PublicKeyBlob(), publicBlob);
    ExpectSignsFor(key, publicBlob);
    if (c.Encrypted) {
      EXPECT_EQ(CodeOf([&] { key.ReadPuTTYKey(ReadLines(s, "k.ppk"), "pass phrasE"); }), seBrokenKey);
      EXPECT_FALSE(key.GetReady());
      EXPECT_EQ(CodeOf([&] { key.ReadPuTTYKey(ReadLines(s, "k.ppk"), ""); }), sePasswordNotSpecified);
    }
  }
}

TEST_F(PuTTYFiles, HeaderNamesInAnyCaseAndPublicOnlyFiles) {
  auto lines = ReadLines(*S, "v3.ppk");
  for (std::string& line : lines)
    if (line.find(": ") != std::string::npos)
      for (std::size_t i = 0; i < line.find(':'); ++i) line[i] = static_cast<char>(std::tolower(line[i]));
  TQsKey key;
  EXPECT_EQ(key.ReadPuTTYKey(lines, "s3cret"), "my key");
  EXPECT_TRUE(key.GetIsPrivate());
  // Without the private lines the key is the public key.
  std::vector<std::string> publicOnly;
  for (const std::string& line : ReadLines(*S, "v3.ppk")) {
    if (line.rfind("Private-Lines", 0) == 0) break;
    publicOnly.push_back(line);
  }
  key.ReadPuTTYKey(publicOnly, "");
  EXPECT_TRUE(key.GetReady());
  EXPECT_FALSE(key.GetIsPrivate());
  EXPECT_EQ(key.EncodeSSH2PublicKeyBlob(), BlobOfLine(ReadText(*S, "v3.pub")));
}

// The file with one line replaced (or removed, when the text is empty).
std::vector<std::string> Edited(std::vector<std::string> lines, const std::string& name, const std::string& text) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(name + ":", 0) == 0) {
      if (text.empty())
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      else
        lines[i] = text;
      return lines;
    }
  ADD_FAILURE() << name;
  return lines;
}

TEST_F(PuTTYFiles, Refusals) {
  const auto v3 = ReadLines(*S, "v3.ppk");
  const auto v2 = ReadLines(*S, "v2.ppk");
  std::size_t privateLines = 0;
  for (const std::string& line : v3)
    if (line.rfind("Private-Lines: ", 0) == 0) privateLines = std::stoul(line.substr(15));
  struct {
    std::vector<std::string> Lines;
    TQsErrorCode Code;
    const char* What;
  } const cases[] = {
      {Edited(v3, "Argon2-Memory", "Argon2-Memory: 4194304"), seUnsupportedKeyEncryption, "memory beyond the cap"},
      {Edited(v3, "Argon2-Passes", "Argon2-Passes: 100000"), seUnsupportedKeyEncryption, "passes beyond the cap"},
      {Edited(v3, "Argon2-Memory", "Argon2-Memory: 8193"), seUnsupportedKeyEncryption, "memory beyond the limit"},
      // 1 MiB: 4,883 passes are work past the limit of 5,000,000 KiB x passes.
      {Edited(v3, "Argon2-Passes", "Argon2-Passes: 4883"), seUnsupportedKeyEncryption, "work beyond the limit"},
      {Edited(v3, "Argon2-Passes", "Argon2-Passes: 999999999999999999"), seUnsupportedKeyEncryption,
       "work past 64 bits"},
      {Edited(v3, "Argon2-Parallelism", "Argon2-Parallelism: 0"), seUnsupportedKeyEncryption, "no lanes"},
      {Edited(v3, "Argon2-Memory", "Argon2-Memory: lots"), seUnsupportedKeyEncryption, "memory not a number"},
      {Edited(v3, "Key-Derivation", "Key-Derivation: scrypt"), seUnsupportedKeyEncryption, "unknown derivation"},
      {Edited(v3, "Encryption", "Encryption: rot13-cbc"), seInvalidCipherAlgorithm, "unknown cipher"},
      {Edited(v3, "Comment", "Comment: not my key"), seBrokenKey, "comment changed: MAC"},
      {Edited(v3, "Private-MAC", "Private-MAC: 00"), seBrokenKey, "short MAC"},
      {Edited(v3, "Private-MAC", "Private-MAC: xyz"), seBrokenKey, "MAC not hex"},
      {Edited(v3, "Public-Lines", "Public-Lines: 0"), seBrokenKey, "no public lines"},
      {Edited(v3, "Public-Lines", "Public-Lines: four"), seBrokenKey, "public lines not a number"},
      {Edited(v3, "Private-Lines", "Private-Lines: " + std::to_string(privateLines + 2)), seBrokenKey,
       "private lines beyond the file"},
      {Edited(v3, "PuTTY-User-Key-File-3", "PuTTY-User-Key-File-3: ssh-foo"), seUnknownAlgorithm, "unknown kind"},
      {Edited(v2, "Encryption", ""), sePasswordNotSpecified, "no Encryption line: encrypted"},
      {Edited(v2, "Comment", "comment: changed"), seBrokenKey, "v2 MAC"},
  };
  for (const auto& c : cases) {
    TQsKey key;
    EXPECT_EQ(CodeOf([&] { key.ReadPuTTYKey(c.Lines, c.Code == sePasswordNotSpecified ? "" : "s3cret"); }), c.Code)
        << c.What;
    EXPECT_FALSE(key.GetReady()) << c.What;
  }
  // The unknown kind's message names it.
  for (const auto& c : cases) {
    if (std::string(c.What) != "unknown kind") continue;
    try {
      TQsKey key;
      key.ReadPuTTYKey(c.Lines, "s3cret");
      ADD_FAILURE() << c.What;
    } catch (const EQsError& e) {
      EXPECT_NE(std::string(e.what()).find("ssh-foo"), std::string::npos) << e.what();
    }
  }
  // A version 2 file without encryption verifies with an empty password.
  TQsKey key;
  key.ReadPuTTYKey(v2, "");
  EXPECT_TRUE(key.GetIsPrivate());
  ExpectSignsFor(key, BlobOfLine(ReadText(*S, "v2.pub")));
}

// A file asking for more Argon2 memory than the default limit (9 MiB) is
// refused before any work; the setting raises the limit up to the hard
// caps and the same file reads.
TEST_F(PuTTYFiles, Argon2LimitsRaisedBySetting) {
  const auto big = ReadLines(*S, "big.ppk");
  TQsKey key;
  EXPECT_EQ(key.GetPuTTYArgon2MemoryLimit(), TQsKey::DefaultPuTTYArgon2MemoryKiB);
  EXPECT_EQ(key.GetPuTTYArgon2WorkLimit(), TQsKey::DefaultPuTTYArgon2Work);
  EXPECT_EQ(CodeOf([&] { key.ReadPuTTYKey(big, "s3cret"); }), seUnsupportedKeyEncryption);
  EXPECT_FALSE(key.GetReady());
  for (const auto& bad : {std::make_pair(0, std::int64_t{1}), std::make_pair(1, std::int64_t{0}),
                          std::make_pair(TQsKey::MaxPuTTYArgon2MemoryKiB + 1, std::int64_t{1}),
                          std::make_pair(1, TQsKey::MaxPuTTYArgon2Work + 1)})
    EXPECT_EQ(CodeOf([&] { key.SetPuTTYArgon2Limits(bad.first, bad.second); }), seInvalidInputArgs);
  key.SetPuTTYArgon2Limits(9216, TQsKey::DefaultPuTTYArgon2Work);
  key.ReadPuTTYKey(big, "s3cret");
  EXPECT_TRUE(key.GetIsPrivate());
  ExpectSignsFor(key, BlobOfLine(ReadText(*S, "big.pub")));
}

}  // namespace

}  // namespace key_pu_tty_test

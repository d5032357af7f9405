// Logger, log file, shared enumerations and the MODP prime groups.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/QsLogger.h"
#include "base/QsUtils.h"

namespace {

TEST(TQsLogger, HandlersAndNullLogger) {
  TQsLogger logger;
  std::vector<std::string> seen;
  logger.OnInfo = [&](void* sender, const std::string& m) {
    EXPECT_EQ(sender, &logger);
    seen.push_back("I:" + m);
  };
  logger.OnError = [&](void*, const std::string& m, const Exception* e) {
    seen.push_back("E:" + m + (e ? "|" + e->Message : ""));
  };
  TQsLogger::LogInfo(&logger, "hello");
  TQsLogger::LogInfoFmt(&logger, "n=%d", 5);
  TQsLogger::LogWarning(&logger, "unhandled");  // no handler: nothing
  Exception boom("boom");
  TQsLogger::LogError(&logger, "failed", &boom);
  TQsLogger::LogError(&logger, "plain", nullptr);
  TQsLogger::LogErrorFmt(&logger, &boom, "step %s", "two");
  TQsLogger::LogInfo(nullptr, "ignored");
  TQsLogger::LogError(nullptr, "ignored", &boom);
  EXPECT_EQ(seen, (std::vector<std::string>{"I:hello", "I:n=5", "E:failed\r\nboom|boom", "E:plain",
                                            "E:step two\r\nboom|boom"}));
  EXPECT_EQ(&QsUtils::Logger(), &QsUtils::Logger());
}

TEST(Log, WritesOnlyWhenAFileIsSet) {
  EXPECT_EQ(Log::GetDefaultFileName(), ".\\log.log");
  EXPECT_EQ(Log::GetFileName(), "");
  char dir[] = "/tmp/qslogXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  Log::WriteLine("not written");
  EXPECT_NE(access(Log::GetDefaultFileName().c_str(), F_OK), 0);

  const std::string file = std::string(dir) + "/trace.log";
  Log::SetFileName(file);
  Log::WriteLine("first");
  Log::WriteLine("second \xC3\xA9");
  Log::SetFileName("");
  Log::WriteLine("off again");
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  EXPECT_NE(text.find("\tfirst\r\n"), std::string::npos);
  EXPECT_NE(text.find("\tsecond \xC3\xA9\r\n"), std::string::npos);
  EXPECT_EQ(text.find("off again"), std::string::npos);

  Log::SetFileName(std::string(dir) + "/missing/dir/x.log");
  EXPECT_THROW(Log::WriteLine("x"), EFileStreamError);
  Log::SetFileName("");
  ASSERT_EQ(chdir(cwd), 0);
  unlink(file.c_str());
  rmdir(dir);
}

TEST(Enumerations, OrdinalsFollowDeclarationOrder) {
  EXPECT_EQ(saTripleDES_cbc, 9);
  EXPECT_EQ(sa_RC4, 8);
  EXPECT_EQ(haMD2, 8);
  EXPECT_EQ(hmacSHA1_etm, 8);
  EXPECT_EQ(hmacMD5, 10);
  EXPECT_EQ(keDHGroup14Sha1, 8);
  EXPECT_EQ(keDHExchSha1, 10);
  EXPECT_EQ(aaEC, 2);
  EXPECT_EQ(saDSA_Encryption, 11);
  EXPECT_EQ(saEC_SHA512, 19);
  EXPECT_EQ(secp256r1, 8);
  EXPECT_EQ(sect571k1, 25);
  EXPECT_EQ(csaZLibOpenSSH, 2);
  EXPECT_EQ(csRequired, 2);
  EXPECT_EQ(cpAllowSFTP, 3);
  EXPECT_EQ(tmAllowExplicitTLS, 3);
  EXPECT_EQ(ecDirectly, 2);
}

int ModSmall(const TBytes& n, int m) {
  int r = 0;
  for (Byte b : n) r = (r * 256 + b) % m;
  return r;
}

struct ModpCase {
  int Group;
  std::size_t Bits;
  const char* Head;
  const char* Tail;
};

// Heads and tails from `openssl genpkey -genparam -algorithm DH -pkeyopt
// group:modp_<bits>` (group 2 from RFC 2409).
TEST(ModpGroups, MatchPublishedPrimes) {
  const ModpCase cases[] = {
      {2, 1024, "FFFFFFFFFFFFFFFFC90FDAA22168C234", "49286651ECE65381FFFFFFFFFFFFFFFF"},
      {5, 1536, "FFFFFFFFFFFFFFFFC90FDAA22168C234", "F1746C08CA237327FFFFFFFFFFFFFFFF"},
      {14, 2048, "FFFFFFFFFFFFFFFFC90FDAA22168C234", "15728E5A8AACAA68FFFFFFFFFFFFFFFF"},
      {15, 3072, "FFFFFFFFFFFFFFFFC90FDAA22168C234", "4B82D120A93AD2CAFFFFFFFFFFFFFFFF"},
      {16, 4096, "FFFFFFFFFFFFFFFFC90FDAA22168C234", "4DF435C934063199FFFFFFFFFFFFFFFF"},
      {17, 6144, "FFFFFFFFFFFFFFFFC90FDAA22168C234", "E694F91E6DCC4024FFFFFFFFFFFFFFFF"},
      {18, 8192, "FFFFFFFFFFFFFFFFC90FDAA22168C234", "60C980DD98EDD3DFFFFFFFFFFFFFFFFF"},
  };
  for (const ModpCase& c : cases) {
    SCOPED_TRACE(c.Group);
    const std::string hex = QsUtils::ModpPrimeHex(c.Group);
    ASSERT_EQ(hex.size(), c.Bits / 4);
    EXPECT_EQ(hex.substr(0, 32), c.Head);
    EXPECT_EQ(hex.substr(hex.size() - 32), c.Tail);
    const TBytes p = QsUtils::ModpPrimeBytes(c.Group);
    ASSERT_EQ(p.size(), c.Bits / 8);
    // A safe prime: neither p nor (p - 1) / 2 has a small factor.
    for (int q : {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97}) {
      const int r = ModSmall(p, q);
      EXPECT_NE(r, 0) << q;
      EXPECT_NE((r - 1 + q) % q * ((q + 1) / 2) % q, 0) << q;  // (p - 1) / 2 mod q
    }
  }
  EXPECT_EQ(std::string(QsUtils::ModpPrimeHex(14)),
            "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
            "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
            "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
            "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
            "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
            "15728E5A8AACAA68FFFFFFFFFFFFFFFF");
  EXPECT_EQ(QsUtils::ModpPrimeHex(3), nullptr);
  EXPECT_THROW(QsUtils::ModpPrimeBytes(1), EQsError);
}

}  // namespace

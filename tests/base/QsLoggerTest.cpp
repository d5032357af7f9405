// Logger, log file and shared enumerations.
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
  // Handlers get the logger itself as sender, which lets one handler serve several loggers.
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
  // The error text is the message, CR LF, then the exception's text, and the exception is passed
  // along as well. Here m is "failed\r\nboom" and e->Message is "boom", so "boom" shows up on both
  // sides of the bar.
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
  // The default log name is relative, so the test moves into an empty directory, where a stray
  // write would show up in the access check.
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
  // Nothing is flushed explicitly before this read, so WriteLine itself has to get its text to
  // disk.
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  EXPECT_NE(text.find("\tfirst\r\n"), std::string::npos);
  EXPECT_NE(text.find("\tsecond \xC3\xA9\r\n"), std::string::npos);
  EXPECT_EQ(text.find("off again"), std::string::npos);

  // Setting an unusable name succeeds; the error surfaces at the next write, when the file has to
  // be opened.
  Log::SetFileName(std::string(dir) + "/missing/dir/x.log");
  EXPECT_THROW(Log::WriteLine("x"), EFileStreamError);
  // The name is static state shared by the whole process, so it is cleared for later tests.
  Log::SetFileName("");
  ASSERT_EQ(chdir(cwd), 0);
  unlink(file.c_str());
  rmdir(dir);
}

TEST(Enumerations, OrdinalsFollowDeclarationOrder) {
  // These numbers shift when an enumerator is inserted or moved ahead of them, which is what the
  // test detects.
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

}  // namespace

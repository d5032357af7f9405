// Object-interface access with the real Firebird 3 client: statuses of
// their own per caller (also across threads), errors raised from a status,
// and Firebird 4 calls that the Firebird 3 interface does not have.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ZQNTestUtil.h"
#include "firebird/ZQNCall.h"
#include "firebird/ZQNError.h"

// This file's own names: test files compile several to one translation unit.
namespace zqnoo_api_test {

namespace {

TOOApi& Api() {
  TGDS* gds = TGDSList::GetGDS("libfbclient.so");
  TOOApi* api = gds->GetOOApi();
  if (!api) throw Exception("no object interface");
  return *api;
}

void SetErrors(const TOOStatus& status, const ISC_STATUS* vector) {
  status.Get()->V()->setErrors(status.Get(), vector);
}

}  // namespace

TEST(ZQNOOApi, Firebird3ClientHasTheMasterInterface) {
  TOOApi& api = Api();
  EXPECT_EQ(api.GetLevel(), ooVer3);
  ASSERT_NE(api.GetMaster(), nullptr);
  IUtil* util = api.GetUtil();
  ASSERT_NE(util, nullptr);
  EXPECT_EQ(api.GetUtil(), util);
  EXPECT_EQ(util->InterfaceVersion(), IUtil::VERSION_FB3);
  // IUtil.getClientVersion: major * 256 + minor of the 3.0 client.
  EXPECT_EQ(util->getClientVersion(), 3u * 256u);
  // Firebird 3 has no time-zone service.
  EXPECT_EQ(api.GetTimeZoneUtils(), nullptr);
}

TEST(ZQNOOApi, EachCallerGetsAClearedStatusOfItsOwn) {
  TOOApi& api = Api();
  TOOStatus a = api.GetStatus();
  TOOStatus b = api.GetStatus();
  EXPECT_NE(a.Get(), b.Get());
  EXPECT_FALSE(a.HasErrors());
  ISC_STATUS login[] = {1, 335544472, 0};
  SetErrors(a, login);
  EXPECT_TRUE(a.HasErrors());
  EXPECT_FALSE(b.HasErrors());
  EXPECT_EQ(api.GetSQLCode(a), -902);
  try {
    api.CheckStatus(a);
    FAIL();
  } catch (const EZQNError& e) {
    EXPECT_EQ(e.ISCErrorCode, 335544472);
    EXPECT_EQ(e.ErrorCode, -902);
  }
  EXPECT_NO_THROW(api.CheckStatus(b));
}

// Many threads set and read errors at once; each sees only its own.
TEST(ZQNOOApi, StatusesDoNotCrossThreads) {
  TOOApi& api = Api();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&api, &wrong, t] {
      for (int i = 0; i < 300; ++i) {
        TOOStatus status = api.GetStatus();
        ISC_STATUS errors[] = {1, 335544472 + t, 0};
        SetErrors(status, errors);
        std::this_thread::yield();
        const ISC_STATUS* seen = status.GetErrors();
        if (!seen || seen[1] != 335544472 + t) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ZQNOOApi, Firebird4CallsOnAFirebird3ClientRaiseClearErrors) {
  TOOApi& api = Api();
  unsigned char value[16] = {};
  EXPECT_EQ(MessageOf([&] { api.DecFloatToString(value, TOOApi::SQL_DEC16); }),
            "The client library's object interface has no IUtil.getDecFloat16 (interface version 2)");
  EXPECT_EQ(MessageOf([&] { api.DecFloatToString(value, TOOApi::SQL_DEC34); }),
            "The client library's object interface has no IUtil.getDecFloat34 (interface version 2)");
  EXPECT_EQ(MessageOf([&] { api.StringToInt128(2, "1.25", value); }),
            "The client library's object interface has no IUtil.getInt128 (interface version 2)");
  // Another SQL type is not a DECFLOAT: nothing is written, nothing called.
  unsigned char dest[16];
  std::memset(dest, 0x5A, sizeof dest);
  EXPECT_NO_THROW(api.StringToDecFloat(496, "1", dest));
  for (unsigned char c : dest) EXPECT_EQ(c, 0x5A);
  EXPECT_EQ(api.GetOutputMetadata(nullptr), nullptr);
  // fb_get_statement_interface is a Firebird 4 function.
  ISC_STATUS sv[ISC_STATUS_LENGTH] = {};
  isc_stmt_handle stmt = 0;
  ISC_STATUS rc = 0;
  EXPECT_EQ(MessageOf([&] { api.GetStatementInterface(sv, &stmt, rc); }), "GDS function is not linked");
}

TEST(ZQNOOApi, MissingInterfaceVersionIsRefused) {
  TCloopVTable table{nullptr, 1};
  TCloopObject object{nullptr, &table};
  EXPECT_THROW(RequireInterfaceVersion(&object, 2, "X.y"), Exception);
  EXPECT_NO_THROW(RequireInterfaceVersion(&object, 1, "X.y"));
  EXPECT_EQ(MessageOf([] { RequireInterfaceVersion(nullptr, 1, "X.y"); }),
            "The client library's object interface is not available for X.y");
}

}  // namespace zqnoo_api_test

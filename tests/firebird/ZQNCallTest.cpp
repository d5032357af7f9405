// Client-library loading: the real Debian client, missing libraries, the
// registry's name matching, version parsing and version gates (stand-in
// clients bound from a symbol table), the cancel slot and unload callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ZQNTestUtil.h"
#include "firebird/ZQNCall.h"
#include "firebird/ZQNError.h"

// This file's own names: test files compile several to one translation unit.
namespace zqn_call_test {

namespace {

// ---- Stand-in client functions ----

ISC_STATUS FakeTrCall(ISC_STATUS*, isc_tr_handle*) { return 0; }
ISC_STATUS FakeFree(ISC_STATUS*, isc_stmt_handle*, unsigned short) { return 0; }
ISC_STATUS FakeCancel(ISC_STATUS*, FB_API_HANDLE*, ISC_USHORT) { return 0; }
ISC_STATUS FakeSavepoint(ISC_STATUS*, isc_tr_handle*, const ISC_SCHAR*) { return 0; }
void InterBaseVersion(ISC_SCHAR* buffer) { std::strcpy(buffer, "WI-V7.1.0.202 InterBase"); }
void Firebird4Version(ISC_SCHAR* buffer) { std::strcpy(buffer, "LI-V4.0.2.2816 Firebird 4.0"); }
void BadFirebirdVersion(ISC_SCHAR* buffer) { std::strcpy(buffer, "LI-V9.9.9.9 Firebird x.y"); }
int Major7() { return 7; }
int Minor1() { return 1; }
IMaster* NoMaster() { return nullptr; }

using TSymbols = std::map<std::string, void*>;

std::unique_ptr<TGDS> FakeClient(const TSymbols& symbols) {
  return TGDS::CreateWithResolver("fakeclient.so", [symbols](const char* name) -> void* {
    auto it = symbols.find(name);
    return it == symbols.end() ? nullptr : it->second;
  });
}

template <class F>
void* Addr(F f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace

TEST(ZQNCall, LoadsTheDebianClientAndParsesItsVersion) {
  TGDS* gds = TGDSList::GetGDS("libfbclient.so");
  ASSERT_NE(gds, nullptr);
  const TClientVersion& v = gds->GetClientVersion();
  // isc_get_client_version of libfbclient 3.0.11: "LI-V6.3.11.33637 Firebird 3.0".
  EXPECT_TRUE(v.IsFirebird);
  EXPECT_EQ(v.Platform, "li");
  EXPECT_EQ(v.Kind, 'v');
  EXPECT_EQ(v.VersionText, "3.0");
  EXPECT_EQ(v.Version, 30000);
  EXPECT_EQ(v.Major, 6);
  EXPECT_EQ(v.Minor, 3);
  EXPECT_EQ(v.Release, 11);
  EXPECT_EQ(v.Build, 33637);
  // Bound: the always-bound groups and the cancel operation; version-gated
  // InterBase groups are stubs on a Firebird 3 client.
  EXPECT_TRUE(TGDS::IsLinked(gds->isc_attach_database));
  EXPECT_TRUE(TGDS::IsLinked(gds->isc_rollback_retaining));
  EXPECT_TRUE(TGDS::IsLinked(gds->isc_decode_sql_date));
  EXPECT_TRUE(TGDS::IsLinked(gds->fb_cancel_operation));
  EXPECT_EQ(gds->GetCancelOperationMode(), 3);
  EXPECT_FALSE(TGDS::IsLinked(gds->isc_start_savepoint));
  EXPECT_FALSE(TGDS::IsLinked(gds->isc_dsql_batch_execute));
  EXPECT_FALSE(TGDS::IsLinked(gds->isc_blob_gen_bpb2));
  EXPECT_FALSE(TGDS::IsLinked(gds->isc_dsql_xml_fetch));
  // Firebird 3 has the master interface but no statement-interface call.
  EXPECT_FALSE(TGDS::IsLinked(gds->fb_get_statement_interface));
  EXPECT_EQ(gds->GetOOApiVersion(), ooVer3);
  // A client call through the table works.
  char buffer[4] = {0x2A, 0x00, 0x00, 0x00};
  EXPECT_EQ(gds->isc_vax_integer(buffer, 2), 42);
}

TEST(ZQNCall, UnboundEntryPointRaisesBeforeReachingTheClient) {
  TGDS* gds = TGDSList::GetGDS("libfbclient.so");
  ISC_STATUS sv[ISC_STATUS_LENGTH] = {};
  EXPECT_EQ(MessageOf([&] { gds->isc_dsql_batch_execute(sv, nullptr, nullptr, 3, nullptr, 0, nullptr, nullptr); }),
            "GDS function is not linked");
  EXPECT_EQ(MessageOf([&] { gds->isc_dsql_xml_fetch(sv, nullptr, 3, nullptr, nullptr); }),
            "GDS function is not linked");
  // A plain exception, not a coded one.
  try {
    gds->isc_start_savepoint(sv, nullptr, "S");
    FAIL();
  } catch (const EZQNError&) {
    FAIL() << "a coded error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "GDS function is not linked");
  }
}

TEST(ZQNCall, RegistrySharesOneObjectPerNameIgnoringCaseAndBlanks) {
  TGDS* first = TGDSList::GetGDS("libfbclient.so");
  int count = TGDSList::Count();
  EXPECT_EQ(TGDSList::GetGDS("  LIBFBCLIENT.SO  "), first);
  EXPECT_EQ(TGDSList::GetGDS("LibFbClient.so"), first);
  EXPECT_EQ(TGDSList::Find("libfbclient.SO"), first);
  EXPECT_EQ(TGDSList::Count(), count);
  EXPECT_EQ(first->GetLibraryName(), "libfbclient.so");
  // An empty name is whatever was loaded first.
  EXPECT_NE(TGDSList::GetGDS(""), nullptr);
  EXPECT_EQ(TGDSList::Find("   "), TGDSList::GetGDS(""));
  EXPECT_EQ(TGDSList::Find("libnothere.so"), nullptr);
}

TEST(ZQNCall, MissingLibrariesGiveClearErrorsAndLeaveTheListAlone) {
  TGDSList::GetGDS("libfbclient.so");
  int count = TGDSList::Count();
  EXPECT_EQ(MessageOf([] { TGDSList::GetGDS(" libbrelix-no-such-client.so "); }),
            "Cannot load client library: libbrelix-no-such-client.so");
  EXPECT_EQ(TGDSList::Count(), count);
  // A missing crypt library fails the load even though the client would load.
  EXPECT_EQ(MessageOf([] { TGDS gds("libfbclient.so", "libbrelix-no-such-crypt.so"); }),
            "Cannot load library: libbrelix-no-such-crypt.so");
  // The default name of an empty one.
  TGDS defaulted("   ");
  EXPECT_EQ(defaulted.GetLibraryName(), "libfbclient.so");
}

TEST(ZQNCall, ParseClientVersion) {
  struct Case {
    const char* Text;
    bool IsFirebird;
    const char* Platform;
    char Kind;
    const char* VersionText;
    std::int64_t Version;
    int Major, Minor, Release, Build;
  } cases[] = {
      {"li-v6.3.11.33637 firebird 3.0", true, "li", 'v', "3.0", 30000, 6, 3, 11, 33637},
      {"wi-v4.0.2.2816 firebird 4.0", true, "wi", 'v', "4.0", 40000, 4, 0, 2, 2816},
      {"li-t5.0.0.1 firebird 5.0", true, "li", 't', "5.0", 50000, 5, 0, 0, 1},
      // No "firebird": the major and minor functions decide (7 and 1 here).
      {"wi-v7.1.0.202 interbase", false, "wi", 'v', "7.1", 71000, 7, 1, 0, 202},
      // A quote ends the numbers; missing numbers are 0.
      {"li-v2.5'x firebird 2.5", true, "li", 'v', "2.5", 25000, 2, 5, 0, 0},
  };
  for (const Case& c : cases) {
    TClientVersion v = TGDS::ParseClientVersion(c.Text, &Major7, &Minor1);
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(v.IsFirebird, c.IsFirebird);
    EXPECT_EQ(v.Platform, c.Platform);
    EXPECT_EQ(v.Kind, c.Kind);
    EXPECT_EQ(v.VersionText, c.VersionText);
    EXPECT_EQ(v.Version, c.Version);
    EXPECT_EQ(v.Major, c.Major);
    EXPECT_EQ(v.Minor, c.Minor);
    EXPECT_EQ(v.Release, c.Release);
    EXPECT_EQ(v.Build, c.Build);
  }
}

TEST(ZQNCall, VersionGatesOfStandInClients) {
  // Neither isc_rollback_retaining nor isc_get_client_version: 5.0.
  auto v5 = FakeClient({});
  EXPECT_EQ(v5->GetClientVersion().Version, 50000);
  EXPECT_EQ(v5->GetClientVersion().VersionText, "5");
  EXPECT_FALSE(TGDS::IsLinked(v5->isc_decode_sql_date));
  EXPECT_EQ(v5->GetOOApiVersion(), ooNotSupported);

  // isc_rollback_retaining without a version function: 6.0.
  auto v6 = FakeClient({{"isc_rollback_retaining", Addr(&FakeTrCall)}});
  EXPECT_EQ(v6->GetClientVersion().Version, 60000);
  EXPECT_EQ(v6->GetClientVersion().VersionText, "6");

  // InterBase 7.1: the "...2" variants in the array and blob-descriptor
  // slots and the savepoints are bound.
  auto ib = FakeClient({{"isc_rollback_retaining", Addr(&FakeTrCall)},
                        {"isc_get_client_version", Addr(&InterBaseVersion)},
                        {"isc_get_client_major_version", Addr(&Major7)},
                        {"isc_get_client_minor_version", Addr(&Minor1)},
                        {"isc_array_gen_sdl", Addr(&FakeTrCall)},
                        {"isc_array_gen_sdl2", Addr(&FakeFree)},
                        {"isc_blob_gen_bpb2", Addr(&FakeFree)},
                        {"isc_start_savepoint", Addr(&FakeSavepoint)},
                        {"isc_dsql_batch_execute", Addr(&FakeFree)}});
  EXPECT_EQ(ib->GetClientVersion().Version, 71000);
  EXPECT_FALSE(ib->GetClientVersion().IsFirebird);
  EXPECT_EQ(reinterpret_cast<void*>(ib->isc_array_gen_sdl), Addr(&FakeFree));
  EXPECT_TRUE(TGDS::IsLinked(ib->isc_blob_gen_bpb2));
  EXPECT_TRUE(TGDS::IsLinked(ib->isc_start_savepoint));
  EXPECT_FALSE(TGDS::IsLinked(ib->isc_release_savepoint));
  // Batches need 9.0.
  EXPECT_FALSE(TGDS::IsLinked(ib->isc_dsql_batch_execute));

  // Firebird 4: 40000, none of the InterBase groups.
  auto fb4 = FakeClient({{"isc_rollback_retaining", Addr(&FakeTrCall)},
                         {"isc_get_client_version", Addr(&Firebird4Version)},
                         {"isc_array_gen_sdl", Addr(&FakeTrCall)},
                         {"isc_array_gen_sdl2", Addr(&FakeFree)}});
  EXPECT_EQ(fb4->GetClientVersion().Version, 40000);
  EXPECT_EQ(reinterpret_cast<void*>(fb4->isc_array_gen_sdl), Addr(&FakeTrCall));
  EXPECT_FALSE(TGDS::IsLinked(fb4->isc_start_savepoint));

  // "firebird" followed by no number fails the load.
  EXPECT_THROW(FakeClient({{"isc_get_client_version", Addr(&BadFirebirdVersion)}}), EConvertError);
}

TEST(ZQNCall, CancelSlotAndModeBelongToEachLibrary) {
  auto withoutCancel = FakeClient({{"isc_dsql_free_statement", Addr(&FakeFree)}});
  auto withCancel = FakeClient({{"fb_cancel_operation", Addr(&FakeCancel)}});
  TGDS* real = TGDSList::GetGDS("libfbclient.so");
  EXPECT_EQ(withoutCancel->GetCancelOperationMode(), 4);
  EXPECT_EQ(reinterpret_cast<void*>(withoutCancel->fb_cancel_operation), Addr(&FakeFree));
  EXPECT_EQ(withCancel->GetCancelOperationMode(), 3);
  // Binding another library later changes nothing of the others.
  EXPECT_EQ(real->GetCancelOperationMode(), 3);
  EXPECT_EQ(withoutCancel->GetCancelOperationMode(), 4);
}

TEST(ZQNCall, MasterInterfaceThatGivesNothingLeavesNoObjectInterface) {
  auto gds = FakeClient({{"fb_get_master_interface", Addr(&NoMaster)}});
  EXPECT_EQ(gds->GetOOApi(), nullptr);
  EXPECT_EQ(gds->GetOOApiVersion(), ooNotSupported);
}

namespace {
std::vector<int> gUnloaded;
void RecordUnload(void* data) { gUnloaded.push_back(*static_cast<int*>(data)); }
void OtherUnload(void* data) { gUnloaded.push_back(-*static_cast<int*>(data)); }
}  // namespace

TEST(ZQNCall, UnloadCallbacksRunLastFirstOnDestruction) {
  gUnloaded.clear();
  int a = 1, b = 2, c = 3;
  {
    auto gds = FakeClient({});
    gds->RegisterUnloadCallback(&RecordUnload, &a);
    gds->RegisterUnloadCallback(&OtherUnload, &a);  // same data: ignored
    gds->RegisterUnloadCallback(&RecordUnload, &b);
    gds->RegisterUnloadCallback(&RecordUnload, &c);
    EXPECT_EQ(gds->UnloadCallbackCount(), 3);
    gds->UnregisterUnloadCallback(&RecordUnload, &b);
    EXPECT_EQ(gds->UnloadCallbackCount(), 2);
    gds->UnregisterUnloadCallback(&RecordUnload, &b);  // nothing left to remove
    EXPECT_EQ(gds->UnloadCallbackCount(), 2);
  }
  EXPECT_EQ(gUnloaded, (std::vector<int>{3, 1}));
}

}  // namespace zqn_call_test

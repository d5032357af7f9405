// Information about the attached database (isc_database_info).
//
// TGDSDatabaseInfo belongs to one TGDSConnection and asks the server for one
// information item per call, decoding the client's answer format (item
// byte, 16-bit little-endian length, value). Every answer is read within
// the bytes the server reported: a length that runs past the buffer, a
// truncated answer or a malformed counted list yields an error instead of
// a read outside the buffer. Also here: parsing a server version text into
// its version number, major and minor version.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Object.h"

class TGDSConnection;

// Database information item codes used by the layer.
namespace ZQNInfo {
constexpr int isc_info_db_id = 4;
constexpr int isc_info_implementation = 11;
constexpr int isc_info_version = 12;
constexpr int isc_info_base_level = 13;
constexpr int isc_info_user_names = 53;
constexpr int isc_info_db_sql_dialect = 62;
constexpr int isc_info_db_read_only = 63;
constexpr int isc_info_ods_version = 32;
constexpr int isc_info_firebird_version = 103;
constexpr int isc_info_active_transactions = 109;
constexpr int isc_info_read_seq_count = 23;
}  // namespace ZQNInfo

namespace ZQNDatabaseInfo {
// The parts of a server version text ("LI-V4.0.2.2816 Firebird 4.0"):
// false when it cannot be parsed.
bool ParseServerVersion(const std::string& fullText, std::string& versionNumber, int& major, int& minor);
}  // namespace ZQNDatabaseInfo

class TGDSDatabaseInfo : public TObject {
 public:
  explicit TGDSDatabaseInfo(TGDSConnection* connection) : Connection(connection) {}

  // "Connection is not defined" / "Connection is not connected" (no client
  // library bound yet).
  void CheckConnected() const;
  // One isc_database_info call for the items into result.
  void RequestInfo(std::vector<std::uint8_t>& result, const std::vector<std::uint8_t>& items);

  // One isc_database_info call for several items: the answer of each
  // item (from its item byte on, as Ask gives it; empty when the server
  // answered nothing for it), in the order of items.
  std::vector<std::vector<std::uint8_t>> AskItems(const std::vector<std::uint8_t>& items);

  std::int32_t GetIntegerInfo(int item);
  bool GetBooleanInfo(int item);
  std::string GetStringInfo(int item);

  std::string GetDBFileName();
  std::string GetDBSiteName();
  bool GetIsRemoteConnect();
  int GetDBImplementationNo();
  int GetDBImplementationClass();
  const std::vector<std::string>& GetUserNames();
  const std::vector<std::string>& GetActiveTransactions();
  // "table id=count" lines of the operation counters (items 23-30).
  const std::vector<std::string>& GetReadSeqCount() { return GetCounter(0); }
  const std::vector<std::string>& GetReadIdxCount() { return GetCounter(1); }
  const std::vector<std::string>& GetInsertCount() { return GetCounter(2); }
  const std::vector<std::string>& GetUpdateCount() { return GetCounter(3); }
  const std::vector<std::string>& GetDeleteCount() { return GetCounter(4); }
  const std::vector<std::string>& GetBackoutCount() { return GetCounter(5); }
  const std::vector<std::string>& GetPurgeCount() { return GetCounter(6); }
  const std::vector<std::string>& GetExpungeCount() { return GetCounter(7); }
  int GetMajorVersion();
  int GetMinorVersion();

  TGDSConnection* GetConnection() const { return Connection; }
  void SetConnection(TGDSConnection* connection) { Connection = connection; }

  // Decoders of one answer (exposed for tests on constructed answers).
  static std::int32_t DecodeInteger(int item, const std::vector<std::uint8_t>& answer);
  // The strings of a counted list answer (item, length, count, then
  // length-prefixed strings).
  static std::vector<std::string> DecodeStrings(int item, const std::vector<std::uint8_t>& answer);
  static std::vector<std::string> DecodeCounter(int item, const std::vector<std::uint8_t>& answer);

 private:
  std::vector<std::uint8_t> Ask(int item, std::size_t resultLength);
  const std::vector<std::string>& GetCounter(int index);

  TGDSConnection* Connection;
  std::vector<std::string> UserNames;
  std::vector<std::string> ActiveTransactions;
  std::vector<std::string> Counters[8];
};

// Database information items and the server version text.
#include "firebird/ZQNDatabaseInfo.h"

#include <cctype>

#include "access/RNConsts.h"
#include "firebird/ZQNConnection.h"
#include "rtl/Exceptions.h"

namespace {

// Bounds-checked reads of an answer.
struct TAnswerReader {
  // Held by reference, so a reader must not outlive the answer it reads.
  const std::vector<std::uint8_t>& Data;
  std::uint8_t Byte(std::size_t pos) const {
    if (pos >= Data.size()) throw Exception("The database information answer is truncated");
    return Data[pos];
  }
  // The lowest byte comes first: the bytes 10 27 (hex) read with count 2 give 0x2710, which is
  // 10000. Since each byte goes through Byte, a value cut off by the end of the buffer throws.
  std::uint32_t Little(std::size_t pos, int count) const {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value |= static_cast<std::uint32_t>(Byte(pos + i)) << (8 * i);
    return value;
  }
  int Length(std::size_t itemPos) const { return static_cast<int>(Little(itemPos + 1, 2)); }
};

}  // namespace

namespace ZQNDatabaseInfo {

// Positions here are 1-based, hence the - 1 in each substr. In "LI-V4.0.2.2816 Firebird 4.0" the
// first dot gives d = 6 and i = 5 (the digit before it), and the first blank gives e = 14, so the
// version number is "4.0.2.2816", major 4 and minor 0.
bool ParseServerVersion(const std::string& f, std::string& versionNumber, int& major, int& minor) {
  if (f.size() <= 6) return false;
  const std::size_t dot = f.find('.');
  if (dot == std::string::npos) return false;
  const int d = static_cast<int>(dot) + 1;  // 1-based
  std::size_t blank = f.find(' ');
  int e = blank == std::string::npos ? static_cast<int>(f.size()) : static_cast<int>(blank);
  const int i = d - 1;
  // Needs at least two characters before the dot, because the next line looks one further back; a
  // blank ahead of the dot also fails here.
  if (i <= 1 || e < i) return false;
  // Takes in a second digit of the major version: "V10.0" starts at the 1, "V4.0" at the 4.
  int s = std::isdigit(static_cast<unsigned char>(f[static_cast<std::size_t>(i) - 2])) ? i - 1 : i;
  versionNumber = f.substr(static_cast<std::size_t>(s) - 1, static_cast<std::size_t>(e - s + 1));
  major = std::stoi(f.substr(static_cast<std::size_t>(s) - 1, static_cast<std::size_t>(d - s)));
  // Only one digit after the dot counts as the minor version; anything else there gives 0.
  minor = static_cast<std::size_t>(d) < f.size() && std::isdigit(static_cast<unsigned char>(f[static_cast<std::size_t>(d)]))
              ? f[static_cast<std::size_t>(d)] - '0'
              : 0;
  return true;
}

}  // namespace ZQNDatabaseInfo

void TGDSDatabaseInfo::CheckConnected() const {
  if (Connection == nullptr) throw Exception(RNConsts::sconnectionnotdefined);
  if (Connection->GetGDS() == nullptr) throw Exception(RNConsts::sconnectionnotconnected);
}

// The caller sizes result beforehand, and that size is the limit given to the client. Both sizes
// are passed as short, so neither vector may exceed 32767 bytes; the largest buffer used here is
// 20480.
void TGDSDatabaseInfo::RequestInfo(std::vector<std::uint8_t>& result, const std::vector<std::uint8_t>& items) {
  CheckConnected();
  TGDS* gds = Connection->GetGDS();
  ISC_STATUS code;
  gds->Lock();
  try {
    code = gds->isc_database_info(Connection->GetStatusVector(), Connection->GetDatabaseHandleCell(),
                                  static_cast<short>(items.size()), reinterpret_cast<const char*>(items.data()),
                                  static_cast<short>(result.size()), reinterpret_cast<char*>(result.data()));
  } catch (...) {
    gds->Unlock();
    throw;
  }
  gds->Unlock();
  // Checked after Unlock, so an error raised here cannot leave the client object locked.
  Connection->CheckResult(code);
}

std::vector<std::uint8_t> TGDSDatabaseInfo::Ask(int item, std::size_t resultLength) {
  CheckConnected();
  // The zero fill makes unanswered space read as item 0, which matches none of the ZQNInfo codes,
  // so the decoders see it as no answer.
  std::vector<std::uint8_t> answer(resultLength, 0);
  RequestInfo(answer, {static_cast<std::uint8_t>(item)});
  return answer;
}

std::vector<std::vector<std::uint8_t>> TGDSDatabaseInfo::AskItems(const std::vector<std::uint8_t>& items) {
  CheckConnected();
  // All items share these 1024 bytes.
  std::vector<std::uint8_t> answer(1024, 0);
  RequestInfo(answer, items);
  std::vector<std::vector<std::uint8_t>> parts(items.size());
  // Clusters: item byte, 2-byte length, value; up to isc_info_end (1).
  std::size_t pos = 0;
  while (pos + 3 <= answer.size() && answer[pos] != 1) {
    const std::size_t length = answer[pos + 1] | (static_cast<std::size_t>(answer[pos + 2]) << 8);
    // A cluster that claims more than the buffer holds ends the scan without an error; items not
    // found by then keep an empty part.
    if (pos + 3 + length > answer.size()) break;
    // An item requested twice gets the same cluster in both places, while a second cluster for the
    // same item is ignored.
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i] == answer[pos] && parts[i].empty())
        parts[i].assign(answer.begin() + static_cast<std::ptrdiff_t>(pos),
                        answer.begin() + static_cast<std::ptrdiff_t>(pos + 3 + length));
    pos += 3 + length;
  }
  return parts;
}

std::int32_t TGDSDatabaseInfo::DecodeInteger(int item, const std::vector<std::uint8_t>& answer) {
  TAnswerReader r{answer};
  // Without an answer for the dialect the result is 1, not the 0 used for other items.
  if (item == ZQNInfo::isc_info_db_sql_dialect && r.Byte(0) != item) return 1;
  if (r.Byte(0) != item) return 0;
  // The level is the second byte of the value, after the 3-byte header and one leading byte.
  if (item == ZQNInfo::isc_info_base_level) return r.Byte(4);
  switch (r.Length(0)) {
    case 0: return 0;
    case 1: return r.Byte(3);
    // Sign-extended, so FF FF gives -1, whereas the single byte FF above gives 255.
    case 2: return static_cast<std::int16_t>(r.Little(3, 2));
    case 4: return static_cast<std::int32_t>(r.Little(3, 4));
    // The result has 32 bits, so just the low half of an 8-byte value is kept.
    case 8: return static_cast<std::int32_t>(r.Little(3, 4));
    default: throw Exception("Unsupported length");
  }
}

std::vector<std::string> TGDSDatabaseInfo::DecodeStrings(int item, const std::vector<std::uint8_t>& answer) {
  TAnswerReader r{answer};
  std::vector<std::string> strings;
  if (answer.empty() || r.Byte(0) != item) return strings;
  // The item's length, not the count byte, ends the list. With length 10 the end is 13: a
  // 3-character string at 4 moves pos to 8, and a 4-character one moves it to 13.
  const std::size_t end = 3 + static_cast<std::size_t>(r.Length(0));
  std::size_t pos = 4;  // after the count (or flag) byte
  while (pos < end) {
    std::size_t length = r.Byte(pos);
    // A string must fit both the item's stated length and the buffer, since the stated length may
    // itself exceed the buffer.
    if (pos + 1 + length > end || pos + 1 + length > answer.size())
      throw Exception("The database information answer is malformed");
    strings.emplace_back(reinterpret_cast<const char*>(answer.data()) + pos + 1, length);
    pos += 1 + length;
  }
  return strings;
}

std::vector<std::string> TGDSDatabaseInfo::DecodeCounter(int item, const std::vector<std::uint8_t>& answer) {
  TAnswerReader r{answer};
  std::vector<std::string> lines;
  if (answer.empty() || r.Byte(0) != item) return lines;
  // Each entry is a 2-byte table id and a 4-byte count, so 80 00 05 00 00 00 (hex) becomes
  // "128=5". A remainder shorter than 6 bytes is dropped.
  const int entries = r.Length(0) / 6;
  for (int i = 0; i < entries; ++i) {
    const std::size_t pos = 3 + static_cast<std::size_t>(i) * 6;
    lines.push_back(std::to_string(r.Little(pos, 2)) + "=" + std::to_string(static_cast<std::int32_t>(r.Little(pos + 2, 4))));
  }
  return lines;
}

std::int32_t TGDSDatabaseInfo::GetIntegerInfo(int item) { return DecodeInteger(item, Ask(item, 1024)); }

bool TGDSDatabaseInfo::GetBooleanInfo(int item) {
  // Below on-disk structure version 10 the answer is false without asking for the item itself.
  // This check costs a further request.
  if (item == ZQNInfo::isc_info_db_read_only && GetIntegerInfo(ZQNInfo::isc_info_ods_version) < 10) return false;
  return (GetIntegerInfo(item) & 0xFF) != 0;
}

std::string TGDSDatabaseInfo::GetStringInfo(int item) {
  std::vector<std::string> strings = DecodeStrings(item, Ask(item, 1024));
  return strings.empty() ? std::string() : strings[0];
}

std::string TGDSDatabaseInfo::GetDBFileName() {
  std::vector<std::string> strings = DecodeStrings(ZQNInfo::isc_info_db_id, Ask(ZQNInfo::isc_info_db_id, 1024));
  return strings.empty() ? std::string() : strings[0];
}

std::string TGDSDatabaseInfo::GetDBSiteName() {
  // The same answer as for the file name: the first string is the file, the second the site.
  std::vector<std::string> strings = DecodeStrings(ZQNInfo::isc_info_db_id, Ask(ZQNInfo::isc_info_db_id, 1024));
  return strings.size() < 2 ? std::string() : strings[1];
}

bool TGDSDatabaseInfo::GetIsRemoteConnect() {
  std::vector<std::uint8_t> answer = Ask(ZQNInfo::isc_info_db_id, 1024);
  // Tests the byte that DecodeStrings skips ahead of the strings.
  return answer[3] == 4;
}

int TGDSDatabaseInfo::GetDBImplementationNo() { return Ask(ZQNInfo::isc_info_implementation, 1024)[3]; }

int TGDSDatabaseInfo::GetDBImplementationClass() { return Ask(ZQNInfo::isc_info_implementation, 1024)[4]; }

const std::vector<std::string>& TGDSDatabaseInfo::GetUserNames() {
  std::vector<std::uint8_t> answer = Ask(ZQNInfo::isc_info_user_names, 20480);
  TAnswerReader r{answer};
  // Cleared only after the request succeeded, so a failed request leaves the previous list. The
  // returned reference shows the new contents after each call.
  UserNames.clear();
  std::size_t pos = 0;
  // Each name comes in its own cluster; the first byte that is not this item ends the list.
  while (pos + 3 < answer.size() && answer[pos] == ZQNInfo::isc_info_user_names) {
    const std::size_t itemLength = static_cast<std::size_t>(r.Length(pos));
    const std::size_t nameLength = r.Byte(pos + 3);
    // Also rejects an item length of 0. For "SYSDBA" the item length is 7 and the name length 6,
    // so pos moves on by 10.
    if (nameLength + 1 > itemLength || pos + 4 + nameLength > answer.size())
      throw Exception("The database information answer is malformed");
    UserNames.emplace_back(reinterpret_cast<const char*>(answer.data()) + pos + 4, nameLength);
    pos += 3 + itemLength;
  }
  return UserNames;
}

const std::vector<std::string>& TGDSDatabaseInfo::GetActiveTransactions() {
  std::vector<std::uint8_t> answer = Ask(ZQNInfo::isc_info_active_transactions, 1024);
  TAnswerReader r{answer};
  ActiveTransactions.clear();
  std::size_t pos = 0;
  while (pos + 3 < answer.size() && answer[pos] == ZQNInfo::isc_info_active_transactions) {
    const int length = r.Length(pos);
    std::uint64_t id = r.Little(pos + 3, 4);
    // An 8-byte id has its high half in the next four bytes: low 1 and high 1 give 4294967297.
    if (length == 8) id |= static_cast<std::uint64_t>(r.Little(pos + 7, 4)) << 32;
    ActiveTransactions.push_back(std::to_string(id));
    pos += 3 + static_cast<std::size_t>(length);
  }
  return ActiveTransactions;
}

const std::vector<std::string>& TGDSDatabaseInfo::GetCounter(int index) {
  // The counter items are consecutive, so index 0 to 7 selects both the item and its slot; index
  // is not checked. Each counter has its own slot, so reading one leaves the lists returned for
  // others unchanged.
  const int item = ZQNInfo::isc_info_read_seq_count + index;
  Counters[index] = DecodeCounter(item, Ask(item, 20480));
  return Counters[index];
}

int TGDSDatabaseInfo::GetMajorVersion() {
  CheckConnected();
  // Taken from the connection instead of being decoded from an information answer.
  return Connection->GetMajorServerVersion();
}

int TGDSDatabaseInfo::GetMinorVersion() {
  CheckConnected();
  return Connection->GetMinorServerVersion();
}

// Firebird character sets as strict UTF-16 converters. See the header.
#include "firebird/ZQNTextCharsets.h"

#include <cstring>
#include <mutex>

#include "firebird/ZQNCall.h"

namespace ZQNTextCharsets {

namespace {

// Constant data, without a pointer to relocate at load (so read-only and
// untouched until used): the changes below 0x80 end at the first empty
// pair (byte 0 is never changed).
struct TSingleByteTable {
  char Name[16];
  std::array<char16_t, 128> Upper;
  std::pair<std::uint8_t, char16_t> LowerChanges[2];
};

// The server's single-byte sets.
constexpr TSingleByteTable SingleByteTables[] = {
#include "firebird/ZQNTextCharsetTables.inc"
};

const TSingleByteTable* FindSingleByte(const char* name) {
  for (const TSingleByteTable& table : SingleByteTables)
    if (std::strcmp(table.Name, name) == 0) return &table;
  return nullptr;
}

// iconv's names of the server's multi-byte sets.
struct TIconvName {
  const char* Name;
  const char* IconvName;
};
const TIconvName IconvNames[] = {
    {"SJIS_0208", "SJIS"},  {"EUCJ_0208", "EUC-JP"}, {"KSC_5601", "CP949"}, {"BIG_5", "BIG5"},
    {"GB_2312", "GB2312"},  {"GBK", "GBK"},          {"CP943C", "IBM943"},  {"GB18030", "GB18030"},
};

const char* FindIconvName(const char* name) {
  for (const TIconvName& entry : IconvNames)
    if (std::strcmp(entry.Name, name) == 0) return entry.IconvName;
  return nullptr;
}

// ASCII alone: the stand-in of a set the driver cannot convert.
std::unique_ptr<TTextCharset> AsciiOnly(const char* name) {
  return TTextCharset::SingleByte(name, std::array<char16_t, 128>{}, {});
}

std::unique_ptr<TTextCharset> MakeConverter(int id) {
  const char* name = id >= 0 && id < ZQNCall::CharsetCount ? ZQNCall::GDSCharsets[id].Name : "Unknown";
  if (const TSingleByteTable* table = FindSingleByte(name)) {
    std::vector<std::pair<std::uint8_t, char16_t>> lowerChanges;
    for (const auto& change : table->LowerChanges)
      if (change.first != 0) lowerChanges.push_back(change);
    return TTextCharset::SingleByte(table->Name, table->Upper, lowerChanges);
  }
  if (const char* iconvName = FindIconvName(name))
    if (std::unique_ptr<TTextCharset> converter = TTextCharset::ByIconvName(name, iconvName)) return converter;
  return AsciiOnly(name);
}

// One slot per character-set ID (0..255: the low byte of a description).
struct TSlot {
  std::once_flag Made;
  std::unique_ptr<TTextCharset> Converter;
};
TSlot Slots[256];

bool IsUtf8Set(int id) { return id == 3 || id == 4; }
bool IsNoSet(int id) { return id == 0 || id == 1; }

}  // namespace

const TTextCharset* ForCharset(int charsetID) {
  const int id = charsetID & 0xFF;
  if (IsUtf8Set(id) || IsNoSet(id)) return nullptr;
  TSlot& slot = Slots[id];
  std::call_once(slot.Made, [&slot, id] { slot.Converter = MakeConverter(id); });
  return slot.Converter.get();
}

const TTextCharset* ForValue(int describedID, int connectionID) {
  if ((describedID & 0xFF) != 0) return ForCharset(describedID);
  const int id = connectionID & 0xFF;
  if (!IsUtf8Set(id) && !IsNoSet(id)) return ForCharset(id);
  // Bytes of set NONE taken as UTF-8: checked, since nothing else did.
  static std::once_flag made;
  static std::unique_ptr<TTextCharset> utf8;
  std::call_once(made, [] {
    utf8 = TTextCharset::ByIconvName("UTF8", "UTF-8");
    if (!utf8) utf8 = AsciiOnly("UTF8");
  });
  return utf8.get();
}

}  // namespace ZQNTextCharsets

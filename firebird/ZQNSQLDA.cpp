// Descriptor areas: allocation, header fields and variable-record access.
#include "firebird/ZQNSQLDA.h"

#include <cstring>

#include "firebird/ZQNError.h"
#include "rtl/Exceptions.h"

namespace {

template <class T>
T Read(const Byte* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Going through memcpy keeps access to the raw record bytes free of alignment and aliasing
// demands, whatever address SetVar was given.
template <class T>
void Write(Byte* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Each size is where the last name field ends: 128 + 32 = 160 for vtGDS, 244 + 68 = 312 for
// vtGDS7.
int RecordSize(TXSQLVARType layout) { return layout == vtGDS7 ? 312 : 160; }

// Offsets within a record: (vtGDS, vtGDS7).
struct TOffsets {
  int SQLType, SQLScale, SQLPrecision, SQLSubType, SQLLen, SQLData, SQLInd;
  // Offsets of the name bytes; the length word of each name lies 2 bytes before them.
  int Names[4];
};
// Precision is -1 because this layout has no such word; both precision accessors test the layout
// before using the offset.
constexpr TOffsets kGDS{0, 2, -1, 4, 6, 8, 16, {26, 60, 94, 128}};
constexpr TOffsets kGDS7{0, 2, 4, 6, 8, 16, 24, {34, 104, 174, 244}};

const TOffsets& Offsets(TXSQLVARType layout) { return layout == vtGDS7 ? kGDS7 : kGDS; }

}  // namespace

// ---- TSQLVARAccessor ----

int TSQLVARAccessor::GetSQLType() const { return Read<std::int16_t>(Var + Offsets(Layout).SQLType) & ~1; }
void TSQLVARAccessor::SetSQLType(int value) {
  // Bit 0 is the NULL flag: a stored 449 reads back as type 448 with IsNullable true. Writing back
  // what GetSQLType returned therefore clears the flag.
  Write<std::int16_t>(Var + Offsets(Layout).SQLType, static_cast<std::int16_t>(value));
}
bool TSQLVARAccessor::IsNullable() const { return (Read<std::int16_t>(Var + Offsets(Layout).SQLType) & 1) != 0; }
// Sign-extended, as scales are negative for decimals: KeepsScaledInteger turns a stored -2 into 2.
int TSQLVARAccessor::GetSQLScale() const { return Read<std::int16_t>(Var + Offsets(Layout).SQLScale); }
void TSQLVARAccessor::SetSQLScale(int value) {
  Write<std::int16_t>(Var + Offsets(Layout).SQLScale, static_cast<std::int16_t>(value));
}
int TSQLVARAccessor::GetSQLPrecision() const {
  return Layout == vtGDS7 ? Read<std::int16_t>(Var + kGDS7.SQLPrecision) : 0;
}
void TSQLVARAccessor::SetSQLPrecision(int value) {
  if (Layout == vtGDS7) Write<std::int16_t>(Var + kGDS7.SQLPrecision, static_cast<std::int16_t>(value));
}
int TSQLVARAccessor::GetSQLSubType() const { return Read<std::int16_t>(Var + Offsets(Layout).SQLSubType); }
void TSQLVARAccessor::SetSQLSubType(int value) {
  Write<std::int16_t>(Var + Offsets(Layout).SQLSubType, static_cast<std::int16_t>(value));
}
int TSQLVARAccessor::GetSQLLen() const { return Read<std::uint16_t>(Var + Offsets(Layout).SQLLen); }
void TSQLVARAccessor::SetSQLLen(int value) {
  Write<std::uint16_t>(Var + Offsets(Layout).SQLLen, static_cast<std::uint16_t>(value));
}
void* TSQLVARAccessor::GetSQLData() const { return Read<void*>(Var + Offsets(Layout).SQLData); }
// Only the address is stored. The buffer stays the caller's, is not freed with the area, and must
// live as long as the client may write through it.
void TSQLVARAccessor::SetSQLData(void* value) { Write<void*>(Var + Offsets(Layout).SQLData, value); }
std::int16_t* TSQLVARAccessor::GetSQLInd() const { return Read<std::int16_t*>(Var + Offsets(Layout).SQLInd); }
void TSQLVARAccessor::SetSQLInd(std::int16_t* value) { Write<std::int16_t*>(Var + Offsets(Layout).SQLInd, value); }

int TSQLVARAccessor::NameOffset(int index) const { return Offsets(Layout).Names[index]; }

// The raw signed word, without the limits ReadName applies, so a name length read here can be
// negative or exceed the field.
int TSQLVARAccessor::ReadWord(int offset) const { return Read<std::int16_t>(Var + offset); }

void TSQLVARAccessor::WriteWord(int offset, int value) {
  Write<std::int16_t>(Var + offset, static_cast<std::int16_t>(value));
}

std::string TSQLVARAccessor::ReadName(int offset) const {
  // A length the client (or a caller) set beyond the field is cut to it.
  int length = Read<std::int16_t>(Var + offset - 2);
  int size = NameFieldSize(Layout);
  // A negative length word counts as an empty name.
  if (length < 0) length = 0;
  if (length > size) length = size;
  std::string text;
  ZQNCall::ClientBufferToString(text, reinterpret_cast<const char*>(Var + offset), length,
                                Owner && Owner->GetUseUnicode());
  return text;
}

void TSQLVARAccessor::WriteName(int offset, const std::string& value) {
  int size = NameFieldSize(Layout);
  // The limit is in bytes, not characters, and a name may fill the field exactly since no NUL is
  // stored. The test precedes both writes.
  if (static_cast<int>(value.size()) > size)
    ZQNError::RaiseError(FormatStr("The name \"%s\" is longer than the %d bytes of a descriptor name field",
                                   value.c_str(), size));
  Write<std::int16_t>(Var + offset - 2, static_cast<std::int16_t>(value.size()));
  // Bytes of a longer earlier name remain after the new one; only the length word marks the end.
  std::memcpy(Var + offset, value.data(), value.size());
}

// ---- TSQLDA ----

TSQLDA::TSQLDA(TXSQLVARType layout, bool useUnicode) : Layout(layout), UseUnicode(useUnicode) {}

TSQLDA::~TSQLDA() { FreeSQLDA(); }

void TSQLDA::AllocSQLDA(int count) {
  // Area is tested first because GetSQLN raises without one. With an unchanged count the area
  // keeps its contents and is not zeroed again.
  if (count < 0 || (Area && count == GetSQLN())) return;
  // 0x7FFF is the most the signed 16-bit sqln and sqld words can hold. Checked before FreeSQLDA,
  // while the old area still exists.
  if (count > 0x7FFF) ZQNError::RaiseError(FormatStr("A descriptor area cannot hold %d variables", count));
  FreeSQLDA();
  std::size_t bytes = static_cast<std::size_t>(ZQNShared::GetSQLDALength(count, Layout));
  // Rounded up to whole 8-byte words for alignment: 184 bytes take 23 words, 185 take 24. The
  // trailing parentheses zero them, so data and indicator pointers start out null.
  Area.reset(new std::uint64_t[(bytes + 7) / 8]());
  SetVersion(Layout == vtGDS7 ? 2 : 1);
  VarList.reserve(static_cast<std::size_t>(count));
  // Each accessor points into Area: for vtGDS, record 2 starts at 24 + 2 * 160 = 344.
  for (int i = 0; i < count; ++i)
    VarList.push_back(std::make_unique<TSQLVARAccessor>(this, Header() + 24 + i * RecordSize(Layout), Layout));
  SetSQLN(count);
  SetSQLD(count);
}

void TSQLDA::FreeSQLDA() {
  if (!Area) return;
  // The accessors go with the memory they point into, so references obtained from Vars end here.
  VarList.clear();
  Area.reset();
}

void TSQLDA::RequireArea() const {
  if (!Area) ZQNError::RaiseError("The descriptor area is not allocated");
}

int TSQLDA::GetVersion() const {
  RequireArea();
  return Read<std::int16_t>(Header());
}
void TSQLDA::SetVersion(int value) {
  RequireArea();
  Write<std::int16_t>(Header(), static_cast<std::int16_t>(value));
}
int TSQLDA::GetSQLDABC() const {
  RequireArea();
  return Read<std::int32_t>(Header() + 12);
}
void TSQLDA::SetSQLDABC(int value) {
  RequireArea();
  Write<std::int32_t>(Header() + 12, value);
}
int TSQLDA::GetSQLN() const {
  RequireArea();
  return Read<std::int16_t>(Header() + 16);
}
void TSQLDA::SetSQLN(int value) {
  RequireArea();
  Write<std::int16_t>(Header() + 16, static_cast<std::int16_t>(value));
}
int TSQLDA::GetSQLD() const {
  RequireArea();
  return Read<std::int16_t>(Header() + 18);
}
void TSQLDA::SetSQLD(int value) {
  RequireArea();
  Write<std::int16_t>(Header() + 18, static_cast<std::int16_t>(value));
}
std::uint64_t TSQLDA::GetSQLVar() const {
  RequireArea();
  if (VarList.empty()) return 0;
  // Not an address but the first 8 bytes of record 0: type, scale, subtype and length in vtGDS;
  // type, scale, precision and subtype in vtGDS7.
  return Read<std::uint64_t>(Header() + 24);
}
void TSQLDA::SetSQLVar(std::uint64_t value) {
  RequireArea();
  // Overwrites those four words of record 0 at once; with zero variables there is no record, and
  // the value is dropped.
  if (!VarList.empty()) Write<std::uint64_t>(Header() + 24, value);
}

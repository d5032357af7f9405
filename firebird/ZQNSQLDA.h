// Descriptor areas (XSQLDA) of the client's DSQL calls.
//
// TSQLDA owns one zero-filled area: a 24-byte header and one variable
// record per parameter or column, in the layout chosen at creation (vtGDS:
// 160-byte records of descriptor version 1; vtGDS7: 312-byte records of
// version 2). It keeps one TSQLVARAccessor per record; accessors stay valid
// until the next AllocSQLDA with another count or FreeSQLDA, and the area
// is rebuilt only when the count changes. Names are counted byte strings;
// a name longer than its field is refused, never written past it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firebird/ZQNShared.h"
#include "rtl/Object.h"

class TSQLDA;

class TSQLVARAccessor : public TObject {
 public:
  TSQLVARAccessor(TSQLDA* owner, void* var, TXSQLVARType layout) : Owner(owner), Var(static_cast<Byte*>(var)), Layout(layout) {}

  void SetVar(void* address, TXSQLVARType layout) {
    Var = static_cast<Byte*>(address);
    Layout = layout;
  }
  void* GetVar() const { return Var; }
  TXSQLVARType GetLayout() const { return Layout; }

  // The type without the NULL bit; SetSQLType stores the value as given.
  int GetSQLType() const;
  void SetSQLType(int value);
  bool IsNullable() const;
  int GetSQLScale() const;
  void SetSQLScale(int value);
  // vtGDS has no precision: reads 0, writes are ignored.
  int GetSQLPrecision() const;
  void SetSQLPrecision(int value);
  int GetSQLSubType() const;
  void SetSQLSubType(int value);
  // Zero-extended 16 bits.
  int GetSQLLen() const;
  void SetSQLLen(int value);
  void* GetSQLData() const;
  void SetSQLData(void* value);
  std::int16_t* GetSQLInd() const;
  void SetSQLInd(std::int16_t* value);

  std::string GetSQLName() const { return ReadName(NameOffset(0)); }
  void SetSQLName(const std::string& value) { WriteName(NameOffset(0), value); }
  int GetSQLNameLength() const { return ReadWord(NameOffset(0) - 2); }
  void SetSQLNameLength(int value) { WriteWord(NameOffset(0) - 2, value); }
  std::string GetRelName() const { return ReadName(NameOffset(1)); }
  void SetRelName(const std::string& value) { WriteName(NameOffset(1), value); }
  int GetRelNameLength() const { return ReadWord(NameOffset(1) - 2); }
  void SetRelNameLength(int value) { WriteWord(NameOffset(1) - 2, value); }
  std::string GetOwnName() const { return ReadName(NameOffset(2)); }
  void SetOwnName(const std::string& value) { WriteName(NameOffset(2), value); }
  int GetOwnNameLength() const { return ReadWord(NameOffset(2) - 2); }
  void SetOwnNameLength(int value) { WriteWord(NameOffset(2) - 2, value); }
  std::string GetAliasName() const { return ReadName(NameOffset(3)); }
  void SetAliasName(const std::string& value) { WriteName(NameOffset(3), value); }
  int GetAliasNameLength() const { return ReadWord(NameOffset(3) - 2); }
  void SetAliasNameLength(int value) { WriteWord(NameOffset(3) - 2, value); }

  // The full column name from the object interface when the record's name
  // fields are too short; not part of the client structure.
  std::string LongName;

  // Bytes of a name field in the layout (32 or 68).
  static int NameFieldSize(TXSQLVARType layout) { return layout == vtGDS7 ? 68 : 32; }

 private:
  int NameOffset(int index) const;
  int ReadWord(int offset) const;
  void WriteWord(int offset, int value);
  std::string ReadName(int offset) const;
  void WriteName(int offset, const std::string& value);

  TSQLDA* Owner;
  Byte* Var;
  TXSQLVARType Layout;
};

class TSQLDA : public TObject {
 public:
  // useUnicode: names read from the area are decoded as UTF-8 (the owning
  // connection's Unicode setting).
  TSQLDA(TXSQLVARType layout, bool useUnicode);
  ~TSQLDA() override;
  TSQLDA(const TSQLDA&) = delete;
  TSQLDA& operator=(const TSQLDA&) = delete;

  // Builds a zero-filled area for count variables (version, sqln and sqld
  // set); nothing for a negative count or the count already allocated.
  void AllocSQLDA(int count);
  void FreeSQLDA();

  // The area handed to the client (nullptr before the first allocation).
  void* GetXSQLDA() const { return Area.get(); }
  TXSQLVARType GetLayout() const { return Layout; }
  bool GetUseUnicode() const { return UseUnicode; }
  void SetUseUnicode(bool value) { UseUnicode = value; }

  int GetVersion() const;
  void SetVersion(int value);
  std::string GetSQLDAID() const { return std::string(); }
  void SetSQLDAID(const std::string&) {}
  int GetSQLDABC() const;
  void SetSQLDABC(int value);
  int GetSQLN() const;
  void SetSQLN(int value);
  int GetSQLD() const;
  void SetSQLD(int value);
  std::uint64_t GetSQLVar() const;
  void SetSQLVar(std::uint64_t value);

  // The accessor of record index (0 <= index < sqln, unchecked).
  TSQLVARAccessor& Vars(int index) { return *VarList[static_cast<std::size_t>(index)]; }
  int VarCount() const { return static_cast<int>(VarList.size()); }

 private:
  Byte* Header() const { return reinterpret_cast<Byte*>(Area.get()); }
  void RequireArea() const;

  std::unique_ptr<std::uint64_t[]> Area;  // 8-byte aligned
  TXSQLVARType Layout;
  bool UseUnicode;
  std::vector<std::unique_ptr<TSQLVARAccessor>> VarList;
};

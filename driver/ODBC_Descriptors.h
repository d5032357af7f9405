// Descriptor handles and their records: the application row and parameter
// descriptors (ARD, APD, and explicit descriptors), the implementation
// parameter descriptor (IPD) and the implementation row descriptor (IRD).
//
// TODBCDescriptors is the handle object; its owner is always the
// connection, for a statement's implicit descriptors as for explicit ones.
// Build one with TODBCDescriptors::New<T>(connection, kind), which runs the
// virtual construction step (record 0 of the kind's record class).
//
// Records: TODBCDescriptor holds the settable fields with the rules that tie
// them together (type, concise type and datetime code; length or octet
// length, only one of them stored; precision and scale); TAppDesc adds the
// application's buffers and their row addressing; TIPDesc the parameter
// name, direction and value buffer; TIRDesc and TIBookmarkDesc derive every
// answer from a result field, the owner descriptor and the connection's type
// catalog and store nothing but a cached type-information index.
//
// Guarantees:
// - Record 0 always exists; GetRecord outside 0 .. COUNT raises instead of
//   reaching outside the array.
// - A setter given the stored value changes nothing; one that changes a
//   type, length, precision, scale, datetime code or parameter type first
//   unbinds the record (ResetDataPointers).
// - A failed consistency check leaves the data pointer and the resolved data
//   type as they were.
// - Freeing an explicit descriptor first makes every statement of its
//   connection that uses it go back to its implicit descriptor.
// - Copying a descriptor onto itself changes nothing; a result-column record
//   without a field (record 0 of an IRD) is copied as an empty record.
// - A new parameter record's data type is unresolved (255) until its
//   consistency check resolves it.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/QsFunctions.h"
#include "driver/ODBC_Common.h"
#include "driver/ODBC_DataTypeMapping.h"
#include "rtl/RtlTypes.h"
#include "rtl/Variant.h"

class TFieldDesc;
class TJWRecordSet;
class TODBCDescriptors;

// Texts of the descriptor failures.
namespace ODBC_DescriptorsConsts {
constexpr const char* SInvalidDescriptorType = "Internal error: invalid Descriptor type";
constexpr const char* SInvalidDescriptorIndex = "Internal error: invalid Descriptor index";
constexpr const char* SInternalError = ": Internal error";
}  // namespace ODBC_DescriptorsConsts

// A row of the connection's type-information list, as far as descriptor
// records report it. Null texts are Null variants.
struct TODBCTypeInfoAnswers {
  std::string TypeName;
  Variant LiteralPrefix;
  Variant LiteralSuffix;
  Variant LocalTypeName;
  std::int16_t CaseSensitive = 0;
  std::int16_t Searchable = 0;
};

// The connection's catalog object as the descriptor records use it: sizes
// by type and the type-information list. Implemented by the catalog object;
// a descriptor without one reports the catalog answers as undefined (0,
// empty texts, no type-information row).
class IODBCTypeCatalog {
 public:
  virtual ~IODBCTypeCatalog() = default;
  // Index of the row that describes the type; row 0 when none fits.
  virtual int FindTypeInfo(int sqlType, int subType, std::int64_t length) = 0;
  // The answers of row index; false when there is no such row.
  virtual bool GetTypeInfo(int index, TODBCTypeInfoAnswers& answers) = 0;
  // Octet length; Null when undefined.
  virtual Variant GetBufferLength(int sqlType, std::int64_t length) = 0;
  // Column size; negative when undefined.
  virtual std::int64_t GetColumnSize(int sqlType, std::int64_t length, int scale, bool isUnsigned) = 0;
  virtual std::int64_t GetDisplaySize(int sqlType, std::int64_t length, int scale, bool isUnsigned) = 0;
  // 10, 2 or Null.
  virtual Variant GetNumPrecRadix(int sqlType) = 0;
};

// ---- Records ----

class TODBCBaseDescriptor : public TObject {
 public:
  explicit TODBCBaseDescriptor(TODBCDescriptors* owner) : Owner(owner) {}
  TODBCBaseDescriptor(const TODBCBaseDescriptor&) = delete;
  TODBCBaseDescriptor& operator=(const TODBCBaseDescriptor&) = delete;

  TODBCDescriptors* GetOwner() const { return Owner; }

  // Copies what this record class takes from source (null: nothing);
  // false when the copied record is not consistent.
  virtual bool CopyFrom(const TODBCBaseDescriptor* source);

  virtual SQLSMALLINT GetConciseType() const = 0;
  virtual SQLSMALLINT GetDateTimeIntervalCode() const = 0;
  virtual std::int64_t GetLength() const = 0;
  virtual std::int32_t GetNumPrecRadix() const = 0;
  virtual std::int64_t GetOctetLength() const = 0;
  virtual SQLSMALLINT GetPrecision() const = 0;
  virtual SQLSMALLINT GetScale() const = 0;
  virtual bool IsSigned() const = 0;
  virtual std::int32_t GetIntervalPrecision() const = 0;
  virtual SQLSMALLINT GetType() const = 0;

  // SQL_DESC_LENGTH as reported to the application: the catalog's column
  // size for the concise type, length, scale and signedness, 0 when
  // negative; GetLength when the descriptor has no catalog.
  virtual std::int64_t GetColumnLength() const;

 private:
  TODBCDescriptors* Owner;  // not owned
};

// The settable records of ARDs, APDs, IPDs and explicit descriptors.
class TODBCDescriptor : public TODBCBaseDescriptor {
 public:
  explicit TODBCDescriptor(TODBCDescriptors* owner) : TODBCBaseDescriptor(owner) {}

  bool CopyFrom(const TODBCBaseDescriptor* source) override;
  SQLSMALLINT GetConciseType() const override;
  SQLSMALLINT GetDateTimeIntervalCode() const override { return DateTimeIntervalCode; }
  std::int64_t GetLength() const override;
  std::int32_t GetNumPrecRadix() const override;
  std::int64_t GetOctetLength() const override;
  SQLSMALLINT GetPrecision() const override;
  SQLSMALLINT GetScale() const override;
  bool IsSigned() const override;
  std::int32_t GetIntervalPrecision() const override;
  SQLSMALLINT GetType() const override { return Type; }

  // Unbinds the record (nothing here).
  virtual void ResetDataPointers() {}
  virtual bool IsValidType(SQLSMALLINT type) const = 0;
  // The consistency check (the base check looks at type, precision and
  // scale only).
  virtual bool IsConsistent(SQLPOINTER newDataPtr);
  virtual void SetOctetLength(std::int64_t value);

  TDataType GetDataType() const { return DataType; }
  TDataType GetSubDataType() const { return SubDataType; }
  std::int64_t GetValueSize() const { return ValueSize; }
  void SetType(SQLSMALLINT value);
  void SetConciseType(SQLSMALLINT value);
  void SetDateTimeIntervalCode(SQLSMALLINT value);
  void SetLength(std::int64_t value);
  void SetLengths(std::int64_t length, std::int64_t octetLength);
  void SetPrecision(SQLSMALLINT value);
  void SetScale(SQLSMALLINT value);
  void SetIntervalPrecision(std::int32_t value);
  // Stores the internal type and computes the value size.
  void SetDataType(TDataType dataType, TDataType subType);
  // The rule for SQL_DESC_TYPE: 9 and 10 are valid, the concise-only codes
  // 91..93 and 101..113 are not, anything else as IsValidType.
  bool IsValidVerboseType(SQLSMALLINT type) const;

  // The length or octet length that is derived from the other one.
  static constexpr std::int64_t NotStored = -1;

  // The concise types with a precision (respectively with a scale).
  static bool HasPrecision(SQLSMALLINT conciseType);
  static bool HasScale(SQLSMALLINT conciseType);

 protected:
  // Stores octet length directly (no defaults; one unbinding when it changes).
  void StoreOctetLength(std::int64_t value);
  friend class TODBCDescriptors;  // SetParamsetSize stores the octet length directly

  std::int64_t ValueSize = 0;
  SQLSMALLINT Type = SQL_C_DEFAULT;
  SQLSMALLINT DateTimeIntervalCode = 0;
  std::int64_t Length = NotStored;  // NotStored: derived from the octet length
  std::int64_t OctetLength = 0;     // NotStored: derived from the length
  SQLSMALLINT Precision = 0;
  SQLSMALLINT Scale = 0;
  std::int32_t IntervalPrecision = 0;
  TDataType DataType = dtUnknown;
  TDataType SubDataType = 0;
};

// The mark "the statement has to apply the record again" of an application
// record. It reads and is set as a bool; a record made, and every setting
// of the mark, counts as a change of the record's descriptor
// (TODBCDescriptors::GetRecordChanges), so that a fetch whose descriptor
// counted no change since its records were applied need not look at them.
class TRecordChangeMark {
 public:
  explicit TRecordChangeMark(TODBCDescriptors* owner) : Owner(owner) { Count(); }
  TRecordChangeMark(const TRecordChangeMark&) = delete;
  TRecordChangeMark& operator=(const TRecordChangeMark&) = delete;
  TRecordChangeMark& operator=(bool value) {
    if (value) Count();
    Value = value;
    return *this;
  }
  operator bool() const { return Value; }

 private:
  void Count();

  TODBCDescriptors* Owner;  // not owned; null for a record without a descriptor
  bool Value = true;
};

// An allocator for buffers whose size the application chooses: it asks for
// the memory in the non-throwing form and raises std::bad_alloc itself when
// none is given (a sanitizer run-time told to, allocator_may_return_null,
// answers that form with null where it ends the process on the throwing
// one).
template <class T>
struct TRefusableAllocator {
  using value_type = T;
  TRefusableAllocator() = default;
  template <class U>
  TRefusableAllocator(const TRefusableAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* memory = ::operator new(n * sizeof(T), std::nothrow);
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t) noexcept { ::operator delete(memory); }
  template <class U>
  bool operator==(const TRefusableAllocator<U>&) const noexcept { return true; }
  template <class U>
  bool operator!=(const TRefusableAllocator<U>&) const noexcept { return false; }
};

// A record of an ARD, an APD or an explicit descriptor: the application's
// buffers.
class TAppDesc : public TODBCDescriptor {
 public:
  explicit TAppDesc(TODBCDescriptors* owner) : TODBCDescriptor(owner), Changed(owner) {}
  // No change is counted: the descriptor may be going away with it.
  ~TAppDesc() override { DataPtr = nullptr; }

  bool CopyFrom(const TODBCBaseDescriptor* source) override;
  void ResetDataPointers() override;
  bool IsValidType(SQLSMALLINT type) const override;
  bool IsConsistent(SQLPOINTER newDataPtr) override;
  // A fixed-size C type stores its own size instead of value.
  void SetOctetLength(std::int64_t value) override;

  // Byte distance between rows of the data buffer (column-wise: the size
  // of a fixed-size C type, that of SQL_C_DEFAULT's type once known, else
  // the octet length), and of the indicator and octet-length buffers.
  std::int64_t GetDataStride() const;
  std::int64_t GetIndicatorStride() const;
  // Addresses for row (0-based) with the owner's bind type and bind offset;
  // null when the buffer is not bound.
  SQLPOINTER GetDataPtrForRow(std::uint64_t row) const;
  SQLLEN* GetIndicatorPtrForRow(std::uint64_t row) const;
  SQLLEN* GetOctetLengthPtrForRow(std::uint64_t row) const;

  TRecordChangeMark Changed;  // the statement has to apply the record again
  SQLPOINTER DataPtr = nullptr;
  SQLLEN* IndicatorPtr = nullptr;
  SQLLEN* OctetLengthPtr = nullptr;
  // One per row of a parameter array, as many as the application asks
  // for: an allocation that cannot be had raises std::bad_alloc (HY001).
  std::vector<std::uint8_t, TRefusableAllocator<std::uint8_t>> RowFlags;
  // For SQL_C_DEFAULT: the size of the fixed-size C type the statement
  // reads the value as (set when it chooses the type; 0 for a text or
  // binary type, or before it chooses).
  std::int64_t DefaultTypeSize = 0;

 private:
  SQLPOINTER RowAddress(const void* base, std::int64_t stride, std::uint64_t row) const;
};

// A record of an IPD: a parameter as the server sees it.
class TIPDesc : public TODBCDescriptor {
 public:
  // The internal data type that means "not yet resolved".
  static constexpr TDataType UnresolvedDataType = 255;

  explicit TIPDesc(TODBCDescriptors* owner);
  ~TIPDesc() override { ResetDataPointers(); }

  bool CopyFrom(const TODBCBaseDescriptor* source) override;
  void ResetDataPointers() override;
  bool IsValidType(SQLSMALLINT type) const override;
  bool IsConsistent(SQLPOINTER newDataPtr) override;

  const std::string& GetName() const { return Name; }
  void SetName(const std::string& value) { Name = value; }
  SQLSMALLINT GetParameterType() const { return ParameterType; }
  void SetParameterType(SQLSMALLINT value);
  SQLSMALLINT IsUnnamed() const { return Name.empty() ? SQL_UNNAMED : SQL_NAMED; }
  void SetUnnamed(SQLSMALLINT value);
  SQLSMALLINT GetNullable() const { return SQL_NULLABLE; }
  SQLSMALLINT GetRowVer() const { return SQL_FALSE; }
  SQLSMALLINT IsFixedPrecScale() const;
  // Row of the connection's type-information list; computed once.
  int GetTypeInfoIndex();
  std::string GetTypeName();
  std::string GetLocalTypeName();
  SQLINTEGER IsCaseSensitive();

  // The value buffer: at least size bytes, zeroed; released by
  // ResetDataPointers.
  std::uint8_t* AllocValueBuffer(std::size_t size);
  std::uint8_t* GetValueBuffer() { return ValueBuffer.empty() ? nullptr : ValueBuffer.data(); }
  std::size_t GetValueBufferSize() const { return ValueBuffer.size(); }

 private:
  int TypeInfoIndex = -1;
  std::string Name;
  SQLSMALLINT ParameterType = 0;
  TBytes ValueBuffer;
};

// A record of an IRD: a result column, answered from its field.
class TIRDesc : public TODBCBaseDescriptor {
 public:
  explicit TIRDesc(TODBCDescriptors* owner) : TODBCBaseDescriptor(owner) {}

  bool CopyFrom(const TODBCBaseDescriptor* source) override;
  SQLSMALLINT GetConciseType() const override;
  SQLSMALLINT GetDateTimeIntervalCode() const override;
  std::int64_t GetLength() const override;
  std::int32_t GetNumPrecRadix() const override;
  std::int64_t GetOctetLength() const override;
  // A number's column size, a time's or time stamp's fraction digits, an
  // interval's length; 0 for other types.
  SQLSMALLINT GetPrecision() const override;
  SQLSMALLINT GetScale() const override;
  bool IsSigned() const override;
  std::int32_t GetIntervalPrecision() const override;
  SQLSMALLINT GetType() const override;

  virtual int GetTypeInfoIndex();
  virtual SQLINTEGER IsAutoIncrement() const;
  virtual std::string GetBaseColumnName() const;
  virtual std::string GetBaseTableName() const;
  virtual SQLINTEGER IsCaseSensitive();
  virtual std::string GetCatalogName() const;
  virtual std::int64_t GetDisplaySize() const;
  // The bytes a fetch into the column's default C type transfers at most
  // (ODBC 2's column length): the octet length of character and binary
  // columns and of NUMERIC and DECIMAL (which come as text), the size of
  // the C structure or number otherwise.
  virtual std::int64_t GetTransferOctetLength() const;
  // The C type of the column read or bound as SQL_C_DEFAULT: its data
  // type's, SQL_C_CHAR where that is SQL_C_NUMERIC (exact numbers come as
  // text).
  SQLSMALLINT GetDefaultCType() const;
  virtual SQLSMALLINT IsFixedPrecScale() const;
  virtual std::string GetLabel() const;
  virtual std::string GetLiteralPrefix();
  virtual std::string GetLiteralSuffix();
  virtual std::string GetLocalTypeName();
  virtual std::string GetName() const;
  virtual SQLSMALLINT GetNullable() const;
  virtual SQLSMALLINT GetRowVer() const { return SQL_FALSE; }
  virtual std::string GetSchemaName() const;
  virtual SQLSMALLINT GetSearchable();
  virtual std::string GetTableName() const;
  virtual std::string GetTypeName();
  virtual SQLSMALLINT IsUnnamed() const;
  virtual SQLSMALLINT GetUpdatable() const;

  // The result column's field in the statement's record set (not owned).
  TFieldDesc* GetField() const { return Field; }
  void SetField(TFieldDesc* value);

 protected:
  // The field; raises when the record has none.
  const TFieldDesc& CheckedField() const;
  TDataType GetFieldSubDataType() const;

 private:
  enum TNamePart : std::uint8_t { npName, npSchema, npCatalog };
  std::string GetTableNamePart(TNamePart part) const;

  TFieldDesc* Field = nullptr;
  int TypeInfoIndex = -1;
};

// Record 0 of an IRD while bookmarks are on: constant answers, no field.
class TIBookmarkDesc : public TIRDesc {
 public:
  explicit TIBookmarkDesc(TODBCDescriptors* owner) : TIRDesc(owner) {}

  SQLSMALLINT GetConciseType() const override { return SQL_BINARY; }
  SQLSMALLINT GetDateTimeIntervalCode() const override { return 0; }
  std::int64_t GetLength() const override { return 8; }
  std::int32_t GetNumPrecRadix() const override { return 0; }
  std::int64_t GetOctetLength() const override { return 8; }
  SQLSMALLINT GetPrecision() const override { return 0; }
  SQLSMALLINT GetScale() const override { return 0; }
  bool IsSigned() const override { return false; }
  std::int32_t GetIntervalPrecision() const override { return 0; }
  SQLSMALLINT GetType() const override { return SQL_BINARY; }

  int GetTypeInfoIndex() override { return -1; }
  SQLINTEGER IsAutoIncrement() const override { return 0; }
  std::string GetBaseColumnName() const override { return std::string(); }
  std::string GetBaseTableName() const override { return std::string(); }
  SQLINTEGER IsCaseSensitive() override { return 0; }
  std::string GetCatalogName() const override { return std::string(); }
  std::int64_t GetDisplaySize() const override { return 8; }
  std::int64_t GetTransferOctetLength() const override { return 8; }
  SQLSMALLINT IsFixedPrecScale() const override { return 0; }
  std::string GetLabel() const override { return std::string(); }
  std::string GetLiteralPrefix() override { return std::string(); }
  std::string GetLiteralSuffix() override { return std::string(); }
  std::string GetLocalTypeName() override { return std::string(); }
  std::string GetName() const override { return std::string(); }
  SQLSMALLINT GetNullable() const override { return SQL_NO_NULLS; }
  std::string GetSchemaName() const override { return std::string(); }
  SQLSMALLINT GetSearchable() override { return SQL_PRED_NONE; }
  std::string GetTableName() const override { return std::string(); }
  std::string GetTypeName() override { return std::string(); }
  SQLSMALLINT IsUnnamed() const override { return SQL_UNNAMED; }
  SQLSMALLINT GetUpdatable() const override { return SQL_ATTR_READONLY; }
};

// ---- The descriptor handle ----

class TODBCDescriptors : public TODBCDescriptorsBase {
 public:
  // Raises SInvalidDescriptorType for a kind above dtIPD. Use New, which
  // also creates record 0.
  TODBCDescriptors(TODBCConnectionBase* connection, TODBCDescriptorType kind);
  ~TODBCDescriptors() override;

  // Builds a descriptor of class T owned by connection, runs Init and
  // registers the whole object (its handle is valid from then on). An
  // implicit descriptor names its statement, on which its calls count (so
  // that the statement is not freed under them): before it is registered.
  template <class T>
  static std::unique_ptr<T> New(TODBCConnectionBase* connection, TODBCDescriptorType kind,
                                TODBCStatementBase* statement = nullptr) {
    std::unique_ptr<T> descriptors(new T(connection, kind));
    auto* made = static_cast<TODBCDescriptors*>(descriptors.get());
    made->Init();
    if (statement != nullptr) made->CountCallsOn(statement);
    descriptors->Register();
    return descriptors;
  }
  // The construction step that needs the final class: record 0.
  virtual void Init();
  // The class name used in internal error texts.
  virtual std::string ClassName() const { return "TODBCDescriptors"; }

  // ---- Virtual operations ----
  virtual int GetMaxPrecision() const { return 64; }
  virtual int GetMaxScale() const { return 32; }
  // May change the data type and sub-type a parameter record resolves to.
  virtual void AdjustParamDataType(TODBCStatementBase* statement, int& dataType, int& subType);
  // The sub-type of a field as the type mapping sees it.
  virtual TDataType GetFieldSubDataType(const TFieldDesc& field) const;
  // A record of the IRD's record class.
  virtual std::unique_ptr<TIRDesc> CreateIRDRecord();
  virtual SQLSMALLINT DataTypeToCType(int dataType, int subType) const;
  // Data type -1 when the type has no row.
  virtual void SQLTypeToDataType(int sqlType, int& dataType, int& subType) const;
  virtual SQLSMALLINT DataTypeToSQLType(int dataType, int subType) const;
  // The connection's catalog object; null until the connection has one.
  virtual IODBCTypeCatalog* GetTypeCatalog() const { return nullptr; }

  // ---- Mapping operations ----
  int CTypeToDataType(int cType) const { return ODBC_DataTypeMapping::CTypeToDataType(cType); }
  static int GetCTypeSize(int cType) { return ODBC_DataTypeMapping::GetCTypeSize(cType); }
  static SQLSMALLINT SplitConciseType(int conciseType, Variant& code) {
    return ODBC_DataTypeMapping::SplitConciseType(conciseType, code);
  }
  SQLSMALLINT VersionedDateTimeType(int type) const;
  // The environment's SQL_ATTR_ODBC_VERSION (0 without an environment).
  std::int32_t GetEnvironmentODBCVersion() const;

  // ---- Records ----
  int GetCount() const { return static_cast<int>(Records.size()) - 1; }
  // The changes counted on this descriptor's application records so far
  // (TRecordChangeMark): a record made or marked Changed.
  std::uint64_t GetRecordChanges() const { return RecordChanges; }
  void CountRecordChange() { ++RecordChanges; }
  // Frees the records above n (highest first) or adds fresh records up to n.
  void SetCount(int n);
  // Record index; raises SInvalidDescriptorIndex outside 0 .. COUNT.
  TODBCBaseDescriptor* GetRecord(int index) const;
  // Record index without the range check, for loops bounded by GetCount
  // (0 <= index <= COUNT is the caller's to keep).
  TODBCBaseDescriptor* RecordAt(int index) const noexcept { return Records[static_cast<std::size_t>(index)].get(); }
  // Record index as T; null when it is of another class.
  template <class T>
  T* GetRecordAs(int index) const {
    return QsFunctions::CastTo<T>(GetRecord(index));
  }
  // A new record of this descriptor's record class (not added).
  std::unique_ptr<TODBCBaseDescriptor> CreateRecord();
  TODBCBaseDescriptor* GetBookmarkRecord() const { return BookmarkRecord.get(); }
  // ARD: a TAppDesc; IRD: a TIBookmarkDesc; other kinds raise
  // ClassName() + ": Internal error".
  void EnsureBookmarkRecord();
  void FreeBookmarkRecord() { BookmarkRecord.reset(); }
  // SQLCopyDesc's body: header fields and a fresh copy of every record;
  // false when a record refused its copy.
  bool CopyFrom(const TODBCDescriptors& source);
  // SQL_ATTR_PARAMSET_SIZE on an APD.
  void SetParamsetSize(std::uint64_t n);

  // ---- Statement of an implicit IRD or IPD ----
  TODBCStatementBase* GetStatement() const { return Statement; }
  // The record set whose fields the IRD records describe (not owned).
  TJWRecordSet* GetRecordSet() const { return RecordSet; }
  void SetStatement(TODBCStatementBase* statement, TJWRecordSet* recordSet = nullptr) {
    Statement = statement;
    RecordSet = recordSet;
  }

  SQLSMALLINT GetAllocType() const { return IsAutoAllocated() ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER; }
  // An ARD, an APD or an explicit descriptor.
  bool IsApplicationDescriptor() const {
    return GetKind() != TODBCDescriptorType::dtIRD && GetKind() != TODBCDescriptorType::dtIPD;
  }

  // ---- Field access (bodies in ODBC_DescriptorFields.cpp) ----
  SQLRETURN SqlGetDescField(SQLSMALLINT recNumber, SQLSMALLINT fieldIdentifier, SQLPOINTER value,
                            SQLINTEGER bufferLength, SQLINTEGER* stringLengthPtr) override;
  SQLRETURN SqlSetDescField(SQLSMALLINT recNumber, SQLSMALLINT fieldIdentifier, SQLPOINTER value,
                            SQLINTEGER bufferLength) override;
  SQLRETURN SqlGetDescRec(SQLSMALLINT recNumber, SQLCHAR* name, SQLSMALLINT bufferLength,
                          SQLSMALLINT* stringLengthPtr, SQLSMALLINT* typePtr, SQLSMALLINT* subTypePtr,
                          SQLLEN* lengthPtr, SQLSMALLINT* precisionPtr, SQLSMALLINT* scalePtr,
                          SQLSMALLINT* nullablePtr) override;
  SQLRETURN SqlSetDescRec(SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                          SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER dataPtr, SQLLEN* stringLengthPtr,
                          SQLLEN* indicatorPtr) override;
  SQLRETURN SqlCopyDesc(TODBCDescriptorsBase* source) override;
  // Before an IRD is read: HY007 when its statement has no SQL, a pending
  // preparation run now (a failure posted as HY000 here). False when the
  // read must end with SQL_ERROR. Other kinds: true.
  bool PrepareForReading();

  // ---- Header fields ----
  std::int64_t RowsetSize = 1;             // SQL_ROWSET_SIZE, kept on the ARD
  std::uint64_t ArraySize = 1;             // SQL_DESC_ARRAY_SIZE
  SQLUSMALLINT* ArrayStatusPtr = nullptr;  // SQL_DESC_ARRAY_STATUS_PTR
  SQLLEN* BindOffsetPtr = nullptr;         // SQL_DESC_BIND_OFFSET_PTR
  std::int64_t BindType = SQL_BIND_BY_COLUMN;  // SQL_DESC_BIND_TYPE
  SQLULEN* RowsProcessedPtr = nullptr;     // SQL_DESC_ROWS_PROCESSED_PTR

 private:
  TODBCStatementBase* Statement = nullptr;  // not owned
  TJWRecordSet* RecordSet = nullptr;        // not owned
  std::vector<std::unique_ptr<TODBCBaseDescriptor>> Records;
  std::unique_ptr<TODBCBaseDescriptor> BookmarkRecord;
  std::uint64_t RecordChanges = 0;
};

inline void TRecordChangeMark::Count() {
  if (Owner != nullptr) Owner->CountRecordChange();
}

// The Firebird client library as the access layer sees it.
//
// TGDS loads one client library (libcrypt.so first, then the client) and
// binds the client functions by name into a table of entry points. Every
// slot holds either the client's function or a stub that raises "GDS
// function is not linked", so a call through the table never jumps to a
// null address. TGDSList is the process-wide registry: one TGDS per library
// file name (compared ignoring case), created and bound under the registry's
// lock and kept until the module stops. The cancel mode of the cancel slot
// belongs to each TGDS, so two client libraries never share it.
//
// Statement handles at process exit: the Firebird 3 client crashes in its
// own exit handler when a DSQL statement is still allocated. Every client
// library loaded from a file therefore has its statement calls routed
// through a small registry of live statement handles, and after the library
// is loaded an exit hook is registered (it runs before the client's own
// exit handlers) that drops the handles still live, nothing else. The hook
// does nothing once the registry has been finalised (library unload).
//
// The object interface (IMaster, IStatus, IUtil, ...) is declared here as a
// minimal binary layer over the client's published vtables. Every call
// checks the interface version the client reports, so a method the client
// does not have (Firebird 4 calls on a Firebird 3 client) raises a clear
// error instead of jumping through a slot that does not exist. TOOApi gives
// each caller a status object of its own; no status is shared between
// threads, and errors of conversions are raised, not left behind.
//
// The text routines convert between the client's 8-bit or UTF-8 text and
// this system's strings (UTF-8) and UTF-16; UTF-8 decoding keeps characters
// outside the basic plane as surrogate pairs and reports malformed input.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/RtlTypes.h"
#include "rtl/Sync.h"

// ---- Client types (the client's published C interface, 64-bit) ----

using ISC_STATUS = std::intptr_t;
using ISC_LONG = std::int32_t;
using ISC_ULONG = std::uint32_t;
using ISC_SHORT = std::int16_t;
using ISC_USHORT = std::uint16_t;
using ISC_UCHAR = unsigned char;
using ISC_SCHAR = char;
using ISC_INT64 = std::int64_t;
using ISC_DATE = std::int32_t;
using ISC_TIME = std::uint32_t;
using FB_API_HANDLE = unsigned int;
using isc_db_handle = FB_API_HANDLE;
using isc_tr_handle = FB_API_HANDLE;
using isc_stmt_handle = FB_API_HANDLE;
using isc_blob_handle = FB_API_HANDLE;
using isc_svc_handle = FB_API_HANDLE;
using isc_resv_handle = ISC_LONG;
using ISC_EVENT_CALLBACK = void (*)(void*, ISC_USHORT, const ISC_UCHAR*);

struct ISC_TIMESTAMP {
  ISC_DATE timestamp_date;
  ISC_TIME timestamp_time;
};
struct ISC_QUAD {
  ISC_LONG gds_quad_high;
  ISC_ULONG gds_quad_low;
};
// Time-zone records with the offset the server sends beside the zone ID.
struct ISC_TIME_TZ_EX {
  ISC_TIME utc_time;
  ISC_USHORT time_zone;
  ISC_SHORT ext_offset;
};
struct ISC_TIMESTAMP_TZ_EX {
  ISC_TIMESTAMP utc_timestamp;
  ISC_USHORT time_zone;
  ISC_SHORT ext_offset;
};
static_assert(sizeof(ISC_TIME_TZ_EX) == 8 && sizeof(ISC_TIMESTAMP_TZ_EX) == 12, "client record sizes");

// Cells of a status vector.
constexpr int ISC_STATUS_LENGTH = 20;
using TISCStatusVector = ISC_STATUS[ISC_STATUS_LENGTH];

// ---- Object interface (binary layer over the client's vtables) ----

struct TCloopVTable {
  void* cloopDummy;
  std::uintptr_t version;
};

// Every interface object starts with a dummy word and its vtable pointer.
struct TCloopObject {
  void* cloopDummy;
  const TCloopVTable* cloopVTable;
  // The interface version the client reports; 0 for a missing vtable.
  std::uintptr_t InterfaceVersion() const { return cloopVTable ? cloopVTable->version : 0; }
};

struct IStatus;
struct IUtil;
struct IMessageMetadata;
struct IProvider;
struct IAttachment;
struct ITransaction;
struct IStatement;
struct IResultSet;
struct IMetadataBuilder;

// Raises a plain Exception naming method (obj missing, or its version below
// version); out of line, as it is taken only on failure.
[[noreturn]] void RaiseInterfaceVersion(const TCloopObject* obj, std::uintptr_t version, const char* method);

// Raises a plain Exception when obj is missing or its version is below the
// one that introduced the method. The passing test is inline: every call of
// the client's object interface (one per fetched row) makes it.
inline void RequireInterfaceVersion(const TCloopObject* obj, std::uintptr_t version, const char* method) {
  if (obj == nullptr || obj->cloopVTable == nullptr || obj->cloopVTable->version < version)
    RaiseInterfaceVersion(obj, version, method);
}

struct IStatus : TCloopObject {
  static constexpr unsigned STATE_WARNINGS = 0x1;
  static constexpr unsigned STATE_ERRORS = 0x2;
  struct VTable : TCloopVTable {
    void (*dispose)(IStatus*);
    void (*init)(IStatus*);
    unsigned (*getState)(const IStatus*);
    void (*setErrors2)(IStatus*, unsigned, const std::intptr_t*);
    void (*setWarnings2)(IStatus*, unsigned, const std::intptr_t*);
    void (*setErrors)(IStatus*, const std::intptr_t*);
    void (*setWarnings)(IStatus*, const std::intptr_t*);
    const std::intptr_t* (*getErrors)(const IStatus*);
    const std::intptr_t* (*getWarnings)(const IStatus*);
    IStatus* (*clone)(const IStatus*);
  };
  const VTable* V() const { return static_cast<const VTable*>(cloopVTable); }
  void dispose();
  void init();
  unsigned getState() const;
  const std::intptr_t* getErrors() const;
};

struct IMaster : TCloopObject {
  struct VTable : TCloopVTable {
    IStatus* (*getStatus)(IMaster*);
    IProvider* (*getDispatcher)(IMaster*);
    void* (*getPluginManager)(IMaster*);
    void* (*getTimerControl)(IMaster*);
    void* (*getDtc)(IMaster*);
    void* (*registerAttachment)(IMaster*, void*, void*);
    void* (*registerTransaction)(IMaster*, void*, void*);
    void* (*getMetadataBuilder)(IMaster*, IStatus*, unsigned);
    int (*serverMode)(IMaster*, int);
    IUtil* (*getUtilInterface)(IMaster*);
  };
  const VTable* V() const { return static_cast<const VTable*>(cloopVTable); }
  IStatus* getStatus();
  // A new dispatcher; the caller releases it.
  IProvider* getDispatcher();
  IUtil* getUtilInterface();
};

// Builds a message layout (Firebird 3 and later).
struct IMetadataBuilder : TCloopObject {
  struct VTable : TCloopVTable {
    void (*addRef)(IMetadataBuilder*);
    int (*release)(IMetadataBuilder*);
    void (*setType)(IMetadataBuilder*, IStatus*, unsigned, unsigned);
    void (*setSubType)(IMetadataBuilder*, IStatus*, unsigned, int);
    void (*setLength)(IMetadataBuilder*, IStatus*, unsigned, unsigned);
    void (*setCharSet)(IMetadataBuilder*, IStatus*, unsigned, unsigned);
    void (*setScale)(IMetadataBuilder*, IStatus*, unsigned, int);
    void (*truncate)(IMetadataBuilder*, IStatus*, unsigned);
    void (*moveNameToIndex)(IMetadataBuilder*, IStatus*, const char*, unsigned);
    void (*remove)(IMetadataBuilder*, IStatus*, unsigned);
    unsigned (*addField)(IMetadataBuilder*, IStatus*);
    IMessageMetadata* (*getMetadata)(IMetadataBuilder*, IStatus*);
  };
  const VTable* V() const { return static_cast<const VTable*>(cloopVTable); }
  int release();
  // One column's type (without the NULL bit), sub-type, length, character
  // set and scale.
  void setColumn(IStatus* status, unsigned index, unsigned type, int subType, unsigned length, unsigned charSet,
                 int scale);
  IMessageMetadata* getMetadata(IStatus* status);
};

// The dispatcher (Firebird 3 and later): attaches databases.
struct IProvider : TCloopObject {
  struct VTable : TCloopVTable {
    void (*addRef)(IProvider*);
    int (*release)(IProvider*);
    void (*setOwner)(IProvider*, void*);
    void* (*getOwner)(IProvider*);
    IAttachment* (*attachDatabase)(IProvider*, IStatus*, const char*, unsigned, const unsigned char*);
  };
  const VTable* V() const { return static_cast<const VTable*>(cloopVTable); }
  int release();
  IAttachment* attachDatabase(IStatus* status, const char* fileName, unsigned dpbLength, const unsigned char* dpb);
};

// An attachment. Its legacy handle (fb_get_database_handle) owns the
// reference attachDatabase returned, as isc_attach_database's handle does:
// isc_detach_database on that handle frees the object.
struct IAttachment : TCloopObject {
  struct VTable : TCloopVTable {
    void (*addRef)(IAttachment*);
    int (*release)(IAttachment*);
    void (*getInfo)(IAttachment*, IStatus*, unsigned, const unsigned char*, unsigned, unsigned char*);
    ITransaction* (*startTransaction)(IAttachment*, IStatus*, unsigned, const unsigned char*);
    void* (*reconnectTransaction)(IAttachment*, IStatus*, unsigned, const unsigned char*);
    void* (*compileRequest)(IAttachment*, IStatus*, unsigned, const unsigned char*);
    void (*transactRequest)(IAttachment*, IStatus*, ITransaction*, unsigned, const unsigned char*, unsigned,
                            const unsigned char*, unsigned, unsigned char*);
    void* (*createBlob)(IAttachment*, IStatus*, ITransaction*, ISC_QUAD*, unsigned, const unsigned char*);
    void* (*openBlob)(IAttachment*, IStatus*, ITransaction*, ISC_QUAD*, unsigned, const unsigned char*);
    int (*getSlice)(IAttachment*, IStatus*, ITransaction*, ISC_QUAD*, unsigned, const unsigned char*, unsigned,
                    const unsigned char*, int, unsigned char*);
    void (*putSlice)(IAttachment*, IStatus*, ITransaction*, ISC_QUAD*, unsigned, const unsigned char*, unsigned,
                     const unsigned char*, int, unsigned char*);
    void (*executeDyn)(IAttachment*, IStatus*, ITransaction*, unsigned, const unsigned char*);
    IStatement* (*prepare)(IAttachment*, IStatus*, ITransaction*, unsigned, const char*, unsigned, unsigned);
  };
  const VTable* V() const { return static_cast<const VTable*>(cloopVTable); }
  ITransaction* startTransaction(IStatus* status, unsigned tpbLength, const unsigned char* tpb);
  IStatement* prepare(IStatus* status, ITransaction* transaction, unsigned length, const char* sql,
                      unsigned dialect, unsigned flags);
};

// A transaction. Its legacy handle (fb_get_transaction_handle) owns the
// reference startTransaction returned, as isc_start_transaction's does.
struct ITransaction : TCloopObject {
  struct VTable : TCloopVTable {
    void (*addRef)(ITransaction*);
    int (*release)(ITransaction*);
  };
  const VTable* V() const { return static_cast<const VTable*>(cloopVTable); }
};

// An open cursor. close() frees the object when it succeeds; after a
// failed close the owner releases it.
struct IResultSet : TCloopObject {
  static constexpr int RESULT_OK = 0;
  static constexpr int RESULT_NO_DATA = 1;
  struct VTable : TCloopVTable {
    void (*addRef)(IResultSet*);
    int (*release)(IResultSet*);
    int (*fetchNext)(IResultSet*, IStatus*, void*);
    int (*fetchPrior)(IResultSet*, IStatus*, void*);
    int (*fetchFirst)(IResultSet*, IStatus*, void*);
    int (*fetchLast)(IResultSet*, IStatus*, void*);
    int (*fetchAbsolute)(IResultSet*, IStatus*, int, void*);
    int (*fetchRelative)(IResultSet*, IStatus*, int, void*);
    unsigned char (*isEof)(IResultSet*, IStatus*);
    unsigned char (*isBof)(IResultSet*, IStatus*);
    IMessageMetadata* (*getMetadata)(IResultSet*, IStatus*);
    void (*close)(IResultSet*, IStatus*);
  };
  const VTable* V() const { return static_cast<const VTable*>(cloopVTable); }
  int release();
  // The version is checked when the cursor is opened (CheckVersion), so
  // the per-row call goes straight through the table.
  int fetchNext(IStatus* status, void* message) { return V()->fetchNext(this, status, message); }
  void close(IStatus* status);
  void CheckVersion() const;
};

// DECFLOAT(16), DECFLOAT(34) and INT128 helpers of the client (Firebird 4).
struct IDecFloat16 : TCloopObject {
  struct VTable : TCloopVTable {
    void (*toBcd)(IDecFloat16*, const void*, int*, unsigned char*, int*);
    void (*toString)(IDecFloat16*, IStatus*, const void*, unsigned, char*);
    void (*fromBcd)(IDecFloat16*, int, const unsigned char*, int, void*);
    void (*fromString)(IDecFloat16*, IStatus*, const char*, void*);
  };
  const VTable* V() const { return static_cast<const VTable*>(cloopVTable); }
  void toString(IStatus* status, const void* from, unsigned bufferLength, char* buffer);
  void fromString(IStatus* status, const char* from, void* to);
};
// Same layout as IDecFloat16 with 16-byte values.
using IDecFloat34 = IDecFloat16;

struct IInt128 : TCloopObject {
  struct VTable : TCloopVTable {
    void (*toString)(IInt128*, IStatus*, const void*, int, unsigned, char*);
    void (*fromString)(IInt128*, IStatus*, int, const char*, void*);
  };
  const VTable* V() const { return static_cast<const VTable*>(cloopVTable); }
  void toString(IStatus* status, const void* from, int scale, unsigned bufferLength, char* buffer);
  void fromString(IStatus* status, int scale, const char* from, void* to);
};

struct IUtil : TCloopObject {
  // Interface versions: 2 = Firebird 3, 3 = DECFLOAT and time zones,
  // 4 = INT128 and the extended time-zone records.
  static constexpr std::uintptr_t VERSION_FB3 = 2;
  static constexpr std::uintptr_t VERSION_TZ = 3;
  static constexpr std::uintptr_t VERSION_INT128 = 4;
  struct VTable : TCloopVTable {
    void (*getFbVersion)(IUtil*, IStatus*, void*, void*);
    void (*loadBlob)(IUtil*, IStatus*, ISC_QUAD*, void*, void*, const char*, unsigned char);
    void (*dumpBlob)(IUtil*, IStatus*, ISC_QUAD*, void*, void*, const char*, unsigned char);
    void (*getPerfCounters)(IUtil*, IStatus*, void*, const char*, ISC_INT64*);
    void* (*executeCreateDatabase)(IUtil*, IStatus*, unsigned, const char*, unsigned, unsigned char*);
    void (*decodeDate)(IUtil*, ISC_DATE, unsigned*, unsigned*, unsigned*);
    void (*decodeTime)(IUtil*, ISC_TIME, unsigned*, unsigned*, unsigned*, unsigned*);
    ISC_DATE (*encodeDate)(IUtil*, unsigned, unsigned, unsigned);
    ISC_TIME (*encodeTime)(IUtil*, unsigned, unsigned, unsigned, unsigned);
    unsigned (*formatStatus)(IUtil*, char*, unsigned, IStatus*);
    unsigned (*getClientVersion)(IUtil*);
    void* (*getXpbBuilder)(IUtil*, IStatus*, unsigned, const unsigned char*, unsigned);
    unsigned (*setOffsets)(IUtil*, IStatus*, IMessageMetadata*, void*);
    IDecFloat16* (*getDecFloat16)(IUtil*, IStatus*);
    IDecFloat34* (*getDecFloat34)(IUtil*, IStatus*);
    void (*decodeTimeTz)(IUtil*, IStatus*, const void*, unsigned*, unsigned*, unsigned*, unsigned*, unsigned,
                         char*);
    void (*decodeTimeStampTz)(IUtil*, IStatus*, const void*, unsigned*, unsigned*, unsigned*, unsigned*,
                              unsigned*, unsigned*, unsigned*, unsigned, char*);
    void (*encodeTimeTz)(IUtil*, IStatus*, void*, unsigned, unsigned, unsigned, unsigned, const char*);
    void (*encodeTimeStampTz)(IUtil*, IStatus*, void*, unsigned, unsigned, unsigned, unsigned, unsigned,
                              unsigned, unsigned, const char*);
    IInt128* (*getInt128)(IUtil*, IStatus*);
  };
  const VTable* V() const { return static_cast<const VTable*>(cloopVTable); }
  void decodeDate(ISC_DATE date, unsigned* year, unsigned* month, unsigned* day);
  void decodeTime(ISC_TIME time, unsigned* hours, unsigned* minutes, unsigned* seconds, unsigned* fractions);
  ISC_DATE encodeDate(unsigned year, unsigned month, unsigned day);
  ISC_TIME encodeTime(unsigned hours, unsigned minutes, unsigned seconds, unsigned fractions);
  unsigned getClientVersion();
  IDecFloat16* getDecFloat16(IStatus* status);
  IDecFloat34* getDecFloat34(IStatus* status);
  void decodeTimeTz(IStatus* status, const ISC_TIME_TZ_EX* value, unsigned* hours, unsigned* minutes,
                    unsigned* seconds, unsigned* fractions, unsigned zoneBufferLength, char* zoneBuffer);
  void decodeTimeStampTz(IStatus* status, const ISC_TIMESTAMP_TZ_EX* value, unsigned* year, unsigned* month,
                         unsigned* day, unsigned* hours, unsigned* minutes, unsigned* seconds,
                         unsigned* fractions, unsigned zoneBufferLength, char* zoneBuffer);
  void encodeTimeTz(IStatus* status, ISC_TIME_TZ_EX* value, unsigned hours, unsigned minutes, unsigned seconds,
                    unsigned fractions, const char* zone);
  void encodeTimeStampTz(IStatus* status, ISC_TIMESTAMP_TZ_EX* value, unsigned year, unsigned month,
                         unsigned day, unsigned hours, unsigned minutes, unsigned seconds, unsigned fractions,
                         const char* zone);
  IInt128* getInt128(IStatus* status);
};

struct IMessageMetadata : TCloopObject {
  struct VTable : TCloopVTable {
    void (*addRef)(IMessageMetadata*);
    int (*release)(IMessageMetadata*);
    unsigned (*getCount)(IMessageMetadata*, IStatus*);
    const char* (*getField)(IMessageMetadata*, IStatus*, unsigned);
    const char* (*getRelation)(IMessageMetadata*, IStatus*, unsigned);
    const char* (*getOwner)(IMessageMetadata*, IStatus*, unsigned);
    const char* (*getAlias)(IMessageMetadata*, IStatus*, unsigned);
    unsigned (*getType)(IMessageMetadata*, IStatus*, unsigned);
    unsigned char (*isNullable)(IMessageMetadata*, IStatus*, unsigned);
    int (*getSubType)(IMessageMetadata*, IStatus*, unsigned);
    unsigned (*getLength)(IMessageMetadata*, IStatus*, unsigned);
    int (*getScale)(IMessageMetadata*, IStatus*, unsigned);
    unsigned (*getCharSet)(IMessageMetadata*, IStatus*, unsigned);
    unsigned (*getOffset)(IMessageMetadata*, IStatus*, unsigned);
    unsigned (*getNullOffset)(IMessageMetadata*, IStatus*, unsigned);
    IMetadataBuilder* (*getBuilder)(IMessageMetadata*, IStatus*);
    unsigned (*getMessageLength)(IMessageMetadata*, IStatus*);
  };
  const VTable* V() const { return static_cast<const VTable*>(cloopVTable); }
  unsigned getType(IStatus* status, unsigned index);
  bool isNullable(IStatus* status, unsigned index);
  int getSubType(IStatus* status, unsigned index);
  unsigned getLength(IStatus* status, unsigned index);
  int getScale(IStatus* status, unsigned index);
  unsigned getCharSet(IStatus* status, unsigned index);
  unsigned getOffset(IStatus* status, unsigned index);
  unsigned getNullOffset(IStatus* status, unsigned index);
  unsigned getMessageLength(IStatus* status);
  // A builder holding a copy of this layout (the caller releases it).
  IMetadataBuilder* getBuilder(IStatus* status);
  int release();
  unsigned getCount(IStatus* status);
  const char* getField(IStatus* status, unsigned index);
  const char* getRelation(IStatus* status, unsigned index);
  const char* getOwner(IStatus* status, unsigned index);
  const char* getAlias(IStatus* status, unsigned index);
};

struct IStatement : TCloopObject {
  struct VTable : TCloopVTable {
    void (*addRef)(IStatement*);
    int (*release)(IStatement*);
    void (*getInfo)(IStatement*, IStatus*, unsigned, const unsigned char*, unsigned, unsigned char*);
    unsigned (*getType)(IStatement*, IStatus*);
    const char* (*getPlan)(IStatement*, IStatus*, unsigned char);
    ISC_INT64 (*getAffectedRecords)(IStatement*, IStatus*);
    IMessageMetadata* (*getInputMetadata)(IStatement*, IStatus*);
    IMessageMetadata* (*getOutputMetadata)(IStatement*, IStatus*);
    ITransaction* (*execute)(IStatement*, IStatus*, ITransaction*, IMessageMetadata*, void*, IMessageMetadata*,
                             void*);
    IResultSet* (*openCursor)(IStatement*, IStatus*, ITransaction*, IMessageMetadata*, void*, IMessageMetadata*,
                              unsigned);
    void (*setCursorName)(IStatement*, IStatus*, const char*);
    void (*free)(IStatement*, IStatus*);
  };
  const VTable* V() const { return static_cast<const VTable*>(cloopVTable); }
  int release();
  // The information items of the statement, answered as isc_dsql_sql_info
  // answers them.
  void getInfo(IStatus* status, unsigned itemsLength, const unsigned char* items, unsigned bufferLength,
               unsigned char* buffer);
  // The statement type (isc_info_sql_stmt_*).
  unsigned getType(IStatus* status);
  IMessageMetadata* getInputMetadata(IStatus* status);
  IMessageMetadata* getOutputMetadata(IStatus* status);
  // Opens the cursor with the input message (inMetadata and inBuffer, both
  // null without parameters) and the output layout outMetadata.
  IResultSet* openCursor(IStatus* status, ITransaction* transaction, IMessageMetadata* inMetadata, void* inBuffer,
                         IMessageMetadata* outMetadata);
  // Frees the statement; the object is gone when this succeeds.
  void free(IStatus* status);
};

// ---- Client functions ----

struct TClientFunctions {
  // Error text.
  using Tisc_sqlcode = ISC_LONG (*)(const ISC_STATUS*);
  using Tisc_sql_interprete = void (*)(short, ISC_SCHAR*, short);
  using Tisc_interprete = ISC_LONG (*)(ISC_SCHAR*, ISC_STATUS**);
  using Tfb_interpret = ISC_LONG (*)(ISC_SCHAR*, unsigned int, const ISC_STATUS**);
  using Tfb_sqlstate = void (*)(char*, const ISC_STATUS*);
  // Databases.
  using Tisc_attach_database = ISC_STATUS (*)(ISC_STATUS*, short, const ISC_SCHAR*, isc_db_handle*, short,
                                              const ISC_SCHAR*);
  using Tisc_detach_database = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*);
  using Tisc_drop_database = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*);
  using Tisc_database_info = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, short, const ISC_SCHAR*, short,
                                            ISC_SCHAR*);
  // Transactions.
  using Tisc_start_multiple = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, short, void*);
  using Tisc_tr_call = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*);
  using Tisc_prepare_transaction2 = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, ISC_USHORT, const ISC_UCHAR*);
  using Tisc_transaction_info = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, short, const ISC_SCHAR*, short,
                                               ISC_SCHAR*);
  // Savepoints (InterBase 7.1 and later).
  using Tisc_savepoint = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, const ISC_SCHAR*);
  using Tisc_rollback_savepoint = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, const ISC_SCHAR*, ISC_USHORT);
  // Statements. Descriptor areas are passed as raw addresses (ZQNSQLDA).
  using Tisc_dsql_alloc_statement2 = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, isc_stmt_handle*);
  using Tisc_dsql_prepare = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*, unsigned short,
                                           const ISC_SCHAR*, unsigned short, void*);
  using Tisc_dsql_describe = ISC_STATUS (*)(ISC_STATUS*, isc_stmt_handle*, unsigned short, void*);
  using Tisc_dsql_execute = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*, unsigned short,
                                           const void*);
  using Tisc_dsql_execute2 = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*, unsigned short,
                                            const void*, const void*);
  using Tisc_dsql_execute_immediate = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*,
                                                     unsigned short, const ISC_SCHAR*, unsigned short,
                                                     const void*);
  using Tisc_dsql_fetch = ISC_STATUS (*)(ISC_STATUS*, isc_stmt_handle*, unsigned short, const void*);
  using Tisc_dsql_free_statement = ISC_STATUS (*)(ISC_STATUS*, isc_stmt_handle*, unsigned short);
  using Tisc_dsql_set_cursor_name = ISC_STATUS (*)(ISC_STATUS*, isc_stmt_handle*, const ISC_SCHAR*,
                                                   unsigned short);
  using Tisc_dsql_sql_info = ISC_STATUS (*)(ISC_STATUS*, isc_stmt_handle*, short, const ISC_SCHAR*, short,
                                            ISC_SCHAR*);
  // Batches (InterBase).
  using Tisc_dsql_batch_execute_immed = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*,
                                                       unsigned short, ISC_ULONG, ISC_SCHAR**, ISC_ULONG*);
  using Tisc_dsql_batch_execute = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*, unsigned short,
                                                 void*, unsigned short, void**, ISC_ULONG*);
  // XML fetch (never bound in this build).
  using Tisc_dsql_xml_fetch = int (*)(ISC_STATUS*, isc_stmt_handle*, unsigned short, void*, void*);
  // Blobs.
  using Tisc_open_blob2 = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*, isc_blob_handle*,
                                         ISC_QUAD*, ISC_USHORT, const ISC_UCHAR*);
  using Tisc_create_blob2 = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*, isc_blob_handle*,
                                           ISC_QUAD*, short, const ISC_SCHAR*);
  using Tisc_get_segment = ISC_STATUS (*)(ISC_STATUS*, isc_blob_handle*, unsigned short*, unsigned short,
                                          ISC_SCHAR*);
  using Tisc_put_segment = ISC_STATUS (*)(ISC_STATUS*, isc_blob_handle*, unsigned short, const ISC_SCHAR*);
  using Tisc_blob_call = ISC_STATUS (*)(ISC_STATUS*, isc_blob_handle*);
  using Tisc_seek_blob = ISC_STATUS (*)(ISC_STATUS*, isc_blob_handle*, short, ISC_LONG, ISC_LONG*);
  using Tisc_blob_info = ISC_STATUS (*)(ISC_STATUS*, isc_blob_handle*, short, const ISC_SCHAR*, short,
                                        ISC_SCHAR*);
  // Blob and array descriptors are passed as raw addresses: the plain and
  // the "…2" variants share their slots and differ only in the record.
  using Tisc_blob_default_desc = void (*)(void*, const ISC_UCHAR*, const ISC_UCHAR*);
  using Tisc_blob_gen_bpb = ISC_STATUS (*)(ISC_STATUS*, const void*, const void*, unsigned short, ISC_UCHAR*,
                                           unsigned short*);
  using Tisc_blob_lookup_desc = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*, const ISC_UCHAR*,
                                               const ISC_UCHAR*, void*, ISC_UCHAR*);
  using Tisc_blob_set_desc = ISC_STATUS (*)(ISC_STATUS*, const ISC_UCHAR*, const ISC_UCHAR*, short, short,
                                            short, void*);
  // Arrays.
  using Tisc_array_gen_sdl = ISC_STATUS (*)(ISC_STATUS*, const void*, ISC_SHORT*, ISC_UCHAR*, ISC_SHORT*);
  using Tisc_array_slice = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*, ISC_QUAD*, const void*,
                                          void*, ISC_LONG*);
  using Tisc_array_lookup = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*, const ISC_SCHAR*,
                                           const ISC_SCHAR*, void*);
  using Tisc_array_set_desc = ISC_STATUS (*)(ISC_STATUS*, const ISC_SCHAR*, const ISC_SCHAR*, const short*,
                                             const short*, const short*, void*);
  // Dates.
  using Tisc_decode_date = void (*)(const ISC_QUAD*, void*);
  using Tisc_encode_date = void (*)(const void*, ISC_QUAD*);
  using Tisc_decode_sql_date = void (*)(const ISC_DATE*, void*);
  using Tisc_decode_sql_time = void (*)(const ISC_TIME*, void*);
  using Tisc_encode_sql_date = void (*)(const void*, ISC_DATE*);
  using Tisc_encode_sql_time = void (*)(const void*, ISC_TIME*);
  // Events.
  using Tisc_event_block = ISC_LONG (*)(ISC_UCHAR**, ISC_UCHAR**, ISC_USHORT, ...);
  using Tisc_que_events = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, ISC_LONG*, short, const ISC_UCHAR*,
                                         ISC_EVENT_CALLBACK, void*);
  using Tisc_event_counts = void (*)(ISC_ULONG*, short, ISC_UCHAR*, const ISC_UCHAR*);
  using Tisc_cancel_events = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, ISC_LONG*);
  using Tisc_free = ISC_LONG (*)(ISC_SCHAR*);
  // Services.
  using Tisc_service_attach = ISC_STATUS (*)(ISC_STATUS*, unsigned short, const ISC_SCHAR*, isc_svc_handle*,
                                             unsigned short, const ISC_SCHAR*);
  using Tisc_service_detach = ISC_STATUS (*)(ISC_STATUS*, isc_svc_handle*);
  using Tisc_service_query = ISC_STATUS (*)(ISC_STATUS*, isc_svc_handle*, isc_resv_handle*, unsigned short,
                                            const ISC_SCHAR*, unsigned short, const ISC_SCHAR*, unsigned short,
                                            ISC_SCHAR*);
  using Tisc_service_start = ISC_STATUS (*)(ISC_STATUS*, isc_svc_handle*, isc_resv_handle*, unsigned short,
                                            const ISC_SCHAR*);
  // Client version.
  using Tisc_get_client_version = void (*)(ISC_SCHAR*);
  using Tisc_get_client_int = int (*)();
  // Cancel: fb_cancel_operation(status, db handle, option), or in its place
  // isc_dsql_free_statement(status, statement handle, option).
  using Tcancel_operation = ISC_STATUS (*)(ISC_STATUS*, FB_API_HANDLE*, ISC_USHORT);
  // Other.
  using Tisc_vax_integer = ISC_LONG (*)(const ISC_SCHAR*, short);
  using Tfb_shutdown = int (*)(unsigned int, const int);
  using Tfb_get_master_interface = IMaster* (*)();
  using Tfb_get_statement_interface = ISC_STATUS (*)(ISC_STATUS*, void*, isc_stmt_handle*);
  // Legacy handles of object-interface attachments and transactions
  // (Firebird 3 and later).
  using Tfb_get_database_handle = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, void*);
  using Tfb_get_transaction_handle = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, void*);

  Tisc_sqlcode isc_sqlcode;
  Tisc_sql_interprete isc_sql_interprete;
  Tisc_interprete isc_interprete;
  Tfb_interpret fb_interpret;
  Tfb_sqlstate fb_sqlstate;
  Tisc_attach_database isc_attach_database;
  Tisc_detach_database isc_detach_database;
  Tisc_drop_database isc_drop_database;
  Tisc_database_info isc_database_info;
  Tisc_start_multiple isc_start_multiple;
  Tisc_tr_call isc_commit_transaction;
  Tisc_tr_call isc_commit_retaining;
  Tisc_tr_call isc_rollback_transaction;
  Tisc_tr_call isc_rollback_retaining;
  Tisc_tr_call isc_prepare_transaction;
  Tisc_prepare_transaction2 isc_prepare_transaction2;
  Tisc_transaction_info isc_transaction_info;
  Tisc_savepoint isc_start_savepoint;
  Tisc_savepoint isc_release_savepoint;
  Tisc_rollback_savepoint isc_rollback_savepoint;
  Tisc_dsql_alloc_statement2 isc_dsql_alloc_statement2;
  Tisc_dsql_prepare isc_dsql_prepare;
  Tisc_dsql_describe isc_dsql_describe;
  Tisc_dsql_describe isc_dsql_describe_bind;
  Tisc_dsql_execute isc_dsql_execute;
  Tisc_dsql_execute2 isc_dsql_execute2;
  Tisc_dsql_execute_immediate isc_dsql_execute_immediate;
  Tisc_dsql_fetch isc_dsql_fetch;
  Tisc_dsql_free_statement isc_dsql_free_statement;
  Tisc_dsql_set_cursor_name isc_dsql_set_cursor_name;
  Tisc_dsql_sql_info isc_dsql_sql_info;
  Tisc_dsql_batch_execute_immed isc_dsql_batch_execute_immed;
  Tisc_dsql_batch_execute isc_dsql_batch_execute;
  Tisc_dsql_xml_fetch isc_dsql_xml_fetch;
  Tisc_dsql_xml_fetch isc_dsql_xml_fetch_all;
  Tisc_dsql_xml_fetch isc_dsql_xml_buffer_fetch;
  Tisc_open_blob2 isc_open_blob2;
  Tisc_create_blob2 isc_create_blob2;
  Tisc_get_segment isc_get_segment;
  Tisc_put_segment isc_put_segment;
  Tisc_blob_call isc_close_blob;
  Tisc_blob_call isc_cancel_blob;
  Tisc_seek_blob isc_seek_blob;
  Tisc_blob_info isc_blob_info;
  Tisc_blob_default_desc isc_blob_default_desc;
  Tisc_blob_gen_bpb isc_blob_gen_bpb;
  Tisc_blob_lookup_desc isc_blob_lookup_desc;
  Tisc_blob_set_desc isc_blob_set_desc;
  Tisc_blob_default_desc isc_blob_default_desc2;
  Tisc_blob_gen_bpb isc_blob_gen_bpb2;
  Tisc_blob_lookup_desc isc_blob_lookup_desc2;
  Tisc_blob_set_desc isc_blob_set_desc2;
  Tisc_array_gen_sdl isc_array_gen_sdl;
  Tisc_array_slice isc_array_get_slice;
  Tisc_array_lookup isc_array_lookup_bounds;
  Tisc_array_lookup isc_array_lookup_desc;
  Tisc_array_set_desc isc_array_set_desc;
  Tisc_array_slice isc_array_put_slice;
  Tisc_decode_date isc_decode_date;
  Tisc_encode_date isc_encode_date;
  Tisc_decode_sql_date isc_decode_sql_date;
  Tisc_decode_sql_time isc_decode_sql_time;
  Tisc_encode_sql_date isc_encode_sql_date;
  Tisc_encode_sql_time isc_encode_sql_time;
  Tisc_event_block isc_event_block;
  Tisc_que_events isc_que_events;
  Tisc_event_counts isc_event_counts;
  Tisc_cancel_events isc_cancel_events;
  Tisc_free isc_free;
  Tisc_service_attach isc_service_attach;
  Tisc_service_detach isc_service_detach;
  Tisc_service_query isc_service_query;
  Tisc_service_start isc_service_start;
  Tisc_get_client_version isc_get_client_version;
  Tisc_get_client_int isc_get_client_major_version;
  Tisc_get_client_int isc_get_client_minor_version;
  Tcancel_operation fb_cancel_operation;
  Tisc_vax_integer isc_vax_integer;
  Tfb_shutdown fb_shutdown;
  Tfb_get_master_interface fb_get_master_interface;
  Tfb_get_statement_interface fb_get_statement_interface;
  Tfb_get_database_handle fb_get_database_handle;
  Tfb_get_transaction_handle fb_get_transaction_handle;
};

// The stub of every unbound slot: raises "GDS function is not linked".
template <class F>
struct TGDSStub;
template <class R, class... A>
struct TGDSStub<R (*)(A...)> {
  static R Call(A...);
};
template <class R, class... A>
struct TGDSStub<R (*)(A..., ...)> {
  static R Call(A..., ...);
};
[[noreturn]] void RaiseNotLinked();
template <class R, class... A>
R TGDSStub<R (*)(A...)>::Call(A...) {
  RaiseNotLinked();
}
template <class R, class... A>
R TGDSStub<R (*)(A..., ...)>::Call(A..., ...) {
  RaiseNotLinked();
}

// ---- Client library object ----

struct TClientVersion {
  bool IsFirebird = false;
  std::string Platform;
  char Kind = 0;
  std::string VersionText;
  // The version times 10000 (7.1 = 71000).
  std::int64_t Version = 0;
  std::int32_t Major = 0, Minor = 0, Release = 0, Build = 0;
};

class TGDS;
class TOOApi;
class TZQNObjectCursor;
class TTimeZoneUtils;

enum TOOApiVersion { ooNotSupported = 0, ooVer3 = 1, ooVer4 = 2 };

// Looks a client symbol up by name; nullptr when the library lacks it.
using TGDSSymbolResolver = std::function<void*(const char* name)>;
using TGDSUnloadProc = void (*)(void* data);

class TGDS : public TClientFunctions {
 public:
  static constexpr const char* DefaultLibraryName = "libfbclient.so";
  static constexpr const char* CryptLibraryName = "libcrypt.so";

  // Trims the name and loads the library (libcrypt.so first). Raises a
  // plain Exception "Cannot load library: libcrypt.so" or "Cannot load
  // client library: <name>"; nothing is left behind on failure.
  explicit TGDS(const std::string& libraryName);
  // The same with another name in place of "libcrypt.so".
  TGDS(const std::string& libraryName, const std::string& cryptLibraryName);
  // Binds the table from resolver instead of opening a library (stand-in
  // clients in tests).
  static std::unique_ptr<TGDS> CreateWithResolver(const std::string& libraryName,
                                                  const TGDSSymbolResolver& resolver);
  TGDS(const TGDS&) = delete;
  TGDS& operator=(const TGDS&) = delete;
  // Calls the registered unload callbacks (last first) under the unload
  // lock, then forgets the handles and frees the object interface.
  ~TGDS();

  const std::string& GetLibraryName() const { return LibraryName; }
  const TClientVersion& GetClientVersion() const { return ClientVersion; }
  // 3: the cancel slot holds fb_cancel_operation; 4: it holds
  // isc_dsql_free_statement.
  ISC_USHORT GetCancelOperationMode() const { return CancelOperationMode; }
  TOOApi* GetOOApi() const { return OOApi.get(); }
  TOOApiVersion GetOOApiVersion() const;

  // Whether a slot holds a client function (not the stub).
  template <class F>
  static bool IsLinked(F slot) {
    return slot != nullptr && slot != &TGDSStub<F>::Call;
  }

  // Hooks around every client call; they do nothing.
  void Lock() {}
  void Unlock() {}

  void RegisterUnloadCallback(TGDSUnloadProc proc, void* data);
  void UnregisterUnloadCallback(TGDSUnloadProc proc, void* data);
  int UnloadCallbackCount() const;

  // The status vector's texts: SQLMessage for the SQL code, Msg the
  // messages joined by single carriage returns, iscErrorCode cell 1.
  void GetErrorMessage(int sqlCode, bool isUTF8, int& iscErrorCode, const ISC_STATUS* statusVector,
                       std::string& message, std::string& sqlMessage);
  // The raise sequence for a failed status vector.
  [[noreturn]] void RaiseStatusError(const ISC_STATUS* statusVector);
  // The SQL-standard SQLSTATE of a failed status vector
  // (ZQNError::StandardState of the client's fb_sqlstate and the codes).
  std::string StatusSQLState(const ISC_STATUS* statusVector);
  // Raises when the vector reports an error (cell 0 = 1, cell 1 non-zero).
  void CheckStatus(const ISC_STATUS* statusVector);
  static bool StatusHasError(const ISC_STATUS* statusVector) {
    return statusVector[0] == 1 && statusVector[1] != 0;
  }

  // Parses the lower-cased client version text; the major and minor
  // functions are asked only when "firebird" is not in it.
  static TClientVersion ParseClientVersion(const char* text, int (*majorVersion)(), int (*minorVersion)());

  // Set while a lost connection is being handled.
  std::atomic<bool> HandlingLostConnection{false};

 private:
  struct TUnloadCallback {
    TGDSUnloadProc Proc;
    void* Data;
  };
  struct TResolverTag {};
  TGDS(TResolverTag, const std::string& libraryName);
  void LoadLibrary(const std::string& cryptLibraryName);
  void BindEntryPoints(const TGDSSymbolResolver& resolver);
  void UnloadLibrary();
  void ReleaseAll();

  // Routes the statement calls through the live-statement registry.
  void TrackStatements();
  void UntrackStatements();

  void* CryptLibHandle = nullptr;
  void* ClientLibHandle = nullptr;
  // The registry slot of this library's statement calls, -1 when untracked.
  int TrackingSlot = -1;
  void* XmlLibHandle = nullptr;
  std::vector<TUnloadCallback> UnloadCallbacks;
  TClientVersion ClientVersion;
  std::unique_ptr<TOOApi> OOApi;
  std::string LibraryName;
  ISC_USHORT CancelOperationMode = 3;
};

// The process-wide registry of client-library objects.
class TGDSList {
 public:
  // The object for the name, created (and loaded) on first request; an
  // empty name stands for the first one loaded, else the default library.
  static TGDS* GetGDS(const std::string& libraryName);
  static TGDS* Find(const std::string& libraryName);
  static int Count();
  // Start-up entry: creates the list and the unload lock; shut-down
  // destroys every object in list order, then the lock.
  static void Initialize();
  static void Finalize();
  // Whether the process has begun to exit since a client library was
  // loaded (the exit hook registered after the load has run): the client
  // libraries' exit handlers and finalisers run from then on, and nothing
  // may call into them.
  static bool ExitStarted();
};

// The lock that guards every TGDS's unload callbacks (re-entrant).
TCriticalSection& GDSUnloadLock();

// The live statement handles of the loaded client libraries (allocated and
// not yet dropped, nor freed with their attachment).
namespace GDSStatements {
// The number of live handles allocated through gds.
int LiveCount(const TGDS* gds);
// Whether handle is live in gds's registry.
bool IsLive(const TGDS* gds, isc_stmt_handle handle);
// Drops every live handle (isc_dsql_free_statement with DSQL_drop), last
// allocated first, after freeing the object-interface statements still
// prepared; what the exit hook does. Returns the statements freed.
int DropAll();
// An object-interface statement prepared by cursor, and freed (or
// forgotten) again: the exit hook frees those still prepared (Free), as it
// drops the live isc_ handles.
void ObjectStatementPrepared(TZQNObjectCursor* cursor);
void ObjectStatementFreed(TZQNObjectCursor* cursor);
}  // namespace GDSStatements

// ---- Object-interface access ----

// One status object of the client, owned by one caller and disposed when
// it goes out of scope.
class TOOStatus {
 public:
  explicit TOOStatus(IStatus* status) : Status(status) {}
  TOOStatus(TOOStatus&& other) noexcept : Status(other.Status) { other.Status = nullptr; }
  TOOStatus(const TOOStatus&) = delete;
  TOOStatus& operator=(const TOOStatus&) = delete;
  TOOStatus& operator=(TOOStatus&&) = delete;
  ~TOOStatus();
  IStatus* Get() const { return Status; }
  // Inline: asked after every client call, once per fetched row.
  bool HasErrors() const { return Status && (Status->getState() & IStatus::STATE_ERRORS) != 0; }
  // The error vector, or nullptr.
  const ISC_STATUS* GetErrors() const;

 private:
  IStatus* Status;
};

class TOOApi {
 public:
  TOOApi(TGDS* gds, TOOApiVersion level);
  ~TOOApi();
  TOOApi(const TOOApi&) = delete;
  TOOApi& operator=(const TOOApi&) = delete;

  // Obtains the master interface; false (never an exception) when the
  // client gives none.
  bool Init();
  // Whether attachments, single-database transactions and forward-only
  // cursors go through the object interface: the client has the master
  // interface and fb_get_database_handle / fb_get_transaction_handle
  // (Firebird 3 and later), and the environment variable
  // BRELIX_FB_ISC_ONLY is unset or "0" (it keeps every call on the isc_
  // functions, for tests of that road and for older servers' quirks).
  bool HasObjectRoad() const { return ObjectRoad; }
  // Copies status's errors into statusVector (whole clusters, cut to
  // ISC_STATUS_LENGTH cells, terminated) and returns its cell 1: 0 when
  // status holds no error. Texts the vector points at belong to status and
  // stay valid until status is reused or disposed.
  static ISC_STATUS ToStatusVector(const TOOStatus& status, ISC_STATUS* statusVector);
  TOOApiVersion GetLevel() const { return Level; }
  IMaster* GetMaster() const { return Master; }
  // A fresh, cleared status for the caller alone.
  TOOStatus GetStatus();
  // The client's IUtil, obtained once.
  IUtil* GetUtil();
  // Raises the status's error as EZQNError when it holds one.
  void CheckStatus(const TOOStatus& status);
  // isc_sqlcode of the status's errors; 0 without errors.
  int GetSQLCode(const TOOStatus& status);

  IStatement* GetStatementInterface(ISC_STATUS* statusVector, isc_stmt_handle* statementHandle,
                                    ISC_STATUS& resultCode);
  // The statement's output metadata (the caller releases it), or nullptr.
  IMessageMetadata* GetOutputMetadata(IStatement* statement);

  // DECFLOAT(16) (SQL type 32760) and DECFLOAT(34) (32762) values and INT128
  // values to and from text. Client errors are raised as EZQNError.
  std::string DecFloatToString(const void* value, int sqlType);
  void StringToDecFloat(int sqlType, const std::string& text, void* dest);
  std::string Int128ToString(const void* value, int scale);
  void StringToInt128(int scale, const std::string& text, void* dest);

  TTimeZoneUtils* GetTimeZoneUtils() const { return TimeZoneUtils.get(); }
  void CreateTimeZoneUtils();

  static constexpr int SQL_DEC16 = 32760;
  static constexpr int SQL_DEC34 = 32762;

 private:
  TGDS* GDS;
  TOOApiVersion Level;
  IMaster* Master = nullptr;
  bool ObjectRoad = false;
  IUtil* Util = nullptr;
  TCriticalSection UtilLock;
  std::unique_ptr<TTimeZoneUtils> TimeZoneUtils;
};

// ---- Character sets and text ----

struct TCharsetMap {
  std::uint16_t ID;
  const char* Name;
  std::int32_t BytesPerChar;
  std::uint16_t CodePage;
  std::uint16_t AltCodePage;
};

namespace ZQNCall {

constexpr int CharsetCount = 71;
// The table of Firebird character sets, IDs 0 to 70 in order.
extern const TCharsetMap GDSCharsets[CharsetCount];

// True for IDs 0..70; then codePage is the first (useFirst) or second code
// page. codePage is untouched otherwise.
bool GetCharsetInfo(int id, std::uint16_t& codePage, bool useFirst);

// Decodes UTF-8 into UTF-16 code units (four-byte sequences become
// surrogate pairs). Stops at a zero byte, at sourceBytes, or when the next
// character does not fit in destBytes (a pair is never split). With addNull
// a terminator is stored, in place of the last character when the buffer is
// full. Raises EAssertionFailed for missing buffers and malformed input.
// Returns the bytes written.
int Utf8ToWs(const char* source, int sourceBytes, WideChar* dest, int destBytes, bool addNull);
int Utf8ToWide(const char* source, int sourceBytes, WideChar* dest, int destBytes, bool addNull);
// UTF-8 bytes -> 8-bit text (UTF-8) cut to destChars - 1 bytes, never
// inside a character, zero-terminated. Returns the bytes written including
// the terminator.
int Utf8ToAnsiBuffer(const char* source, int sourceBytes, char* dest, int destChars);
void Utf8ToAnsi(std::string& text, const char* source, int sourceBytes);
// The byte length of a CHAR value of a UTF-8 character set (UNICODE_FSS,
// UTF8) cut to its declared number of characters. The client pads such a
// value with blanks up to its byte length (characters x bytes per
// character); the blanks beyond the first byteLength / bytesPerChar
// characters are dropped. Anything but blanks is never cut: a value with
// other bytes past that point keeps byteLength. Other character sets and
// bytesPerChar below 2 give byteLength unchanged.
int FixedCharByteLength(const char* text, int byteLength, int charsetID, int bytesPerChar);
// The number of characters a fixed value of byteLength bytes declares:
// byteLength / bytesPerChar for the UTF-8 character sets, else byteLength.
int FixedCharCount(int byteLength, int charsetID, int bytesPerChar);

// Zero-terminated UTF-16 / 8-bit text -> at most destBytes UTF-8 bytes (no
// terminator, never a partial character). Returns the bytes written.
int WideToUtf8Buffer(const WideChar* source, char* dest, int destBytes);
int AnsiToUtf8Buffer(const char* source, char* dest, int destBytes);

// Zero-terminated text handed to the client: a copy of the text, as UTF-8
// when isUTF8 (8-bit text is UTF-8 already; malformed bytes become '?').
// The object owns its bytes, so nothing is freed by hand.
class TClientText {
 public:
  TClientText(const std::string& text, bool isUTF8);
  const char* c_str() const { return Bytes.c_str(); }
  int Length() const { return static_cast<int>(Bytes.size()); }

 private:
  std::string Bytes;
};
TClientText StringToClientText(const std::string& text, bool isUTF8);

void ClientBufferToString(std::string& text, const char* buffer, int length, bool isUTF8);
void ClientTextToString(std::string& text, const char* address, bool isUTF8);

}  // namespace ZQNCall

// A command's statement prepared through the client's object interface
// (Firebird 3 and later), and its cursor: the statement is prepared once on
// the attachment's IAttachment, with its type and both layouts in the
// prepare's answer; it is described from those layouts exactly as
// isc_dsql_describe and isc_dsql_describe_bind describe a statement handle,
// asked for information items as isc_dsql_sql_info is asked, opened with
// IStatement::openCursor in the transaction's ITransaction (the input
// message built from the command's input descriptor area, as the client
// builds it for isc_dsql_execute2), and each row comes from
// IResultSet::fetchNext into one message buffer, from where it is copied
// into the command's output descriptor area exactly as isc_dsql_fetch
// would write it (data at sqldata, NULL flag at sqlind). The client then
// skips its handle lookup and descriptor-area conversion per row.
//
// A reader that owns fixed row places (the direct road) plans the copy once
// per layout (PlanRows) and then takes each row with FetchRow straight from
// the message to those places, without pointing any variable anywhere.
//
// Guarantees:
// - The output message is laid out from the descriptor area the rows are
//   read into (each column's type, length, scale and character set as the
//   client itself reads them from an area), so the server converts each
//   value as it does for isc_dsql_fetch and both roads deliver the same
//   bytes; the input message likewise from the input area's variables.
// - Errors come back as an isc_ status vector whose texts stay valid until
//   the next call on this cursor.
// - The client's objects are released only while their attachment is alive
//   (Forget drops them without a call after the attachment went away, as
//   the client itself destroyed them then); the cursor is always closed
//   before its statement is freed, and before its transaction ends
//   (TGDSTransaction closes the cursors registered with it first): the
//   client releases the result sets of a transaction ended through its
//   handle, so a result set is never closed, released or fetched from
//   after that. Each object is released once, by this cursor.
// - FetchRow writes exactly what Fetch would write into variables pointed
//   at the planned places, with the planned widening done, and never more
//   than a column's client bytes (a VARCHAR: its length word and at most
//   its declared length) or its widened size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firebird/ZQNCall.h"

class TGDSTransaction;
class TSQLDA;

class TZQNObjectCursor {
 public:
  explicit TZQNObjectCursor(TOOApi& api);
  // Forgets the objects without calling the client (call Free first while
  // the attachment is alive).
  ~TZQNObjectCursor();
  TZQNObjectCursor(const TZQNObjectCursor&) = delete;
  TZQNObjectCursor& operator=(const TZQNObjectCursor&) = delete;

  // Prepares sql (client text) on attachment once and keeps it, with its
  // type and layouts (one round trip); false when the client failed
  // (errors in statusVector, result their code; what was prepared stays
  // until Free or Forget).
  bool Prepare(IAttachment* attachment, ITransaction* transaction, const char* sql, unsigned length,
               unsigned dialect, ISC_STATUS* statusVector, ISC_STATUS& result);
  bool IsPrepared() const { return Statement != nullptr; }
  // The prepared statement's type (isc_info_sql_stmt_*), 0 unprepared.
  int GetType() const { return Type; }
  // The prepared statement's output layout (owned here), or null.
  IMessageMetadata* GetOutputMetadata() const { return Output; }
  // Describes the prepared statement's input markers (input) or output
  // columns into area as isc_dsql_describe_bind / isc_dsql_describe
  // describe them: its count into SQLD, and every variable when SQLN
  // holds them all. Returns 0, else the client's error code with the
  // errors in statusVector.
  ISC_STATUS Describe(bool input, TSQLDA& area, ISC_STATUS* statusVector);
  // The statement's information items into buffer, as isc_dsql_sql_info
  // answers them. Returns as Describe.
  ISC_STATUS Info(const char* items, unsigned itemsLength, char* buffer, unsigned bufferLength,
                  ISC_STATUS* statusVector);
  // The attachment the statement was prepared on.
  IAttachment* GetAttachment() const { return Attachment; }
  // Lays the output message out as out's variables ask for their columns
  // (types, lengths, scales, character sets), the way the client reads a
  // descriptor area, so the rows arrive as isc_dsql_fetch would deliver
  // them. False (nothing to open) when the client refuses that layout.
  bool LayOut(TSQLDA& out);
  // Opens the cursor in transaction with the last layout (a cursor still
  // open is closed first), its parameters' values taken from in's
  // variables (in: null or without variables for a statement without
  // markers; else it describes them all, laid out and filled as for
  // isc_dsql_execute2).
  ISC_STATUS Open(ITransaction* transaction, TSQLDA* in, ISC_STATUS* statusVector);
  bool IsOpen() const { return Cursor != nullptr; }
  // The open cursor registers with transaction, the owner of the
  // ITransaction it was opened in, until it closes (see
  // TGDSTransaction::ObjectCursorOpened).
  void WatchTransaction(TGDSTransaction* transaction);
  // The transaction is about to end (commit or rollback): the cursor is
  // closed now, while the client still holds its result set (ending the
  // transaction through its handle releases it), and its next fetch fails
  // as a fetch of a closed cursor does.
  void TransactionEnding();
  // The transaction was given up with its lost link: the result set is
  // dropped without a call, as Forget drops it.
  void TransactionLost();
  // The transaction object went away: the cursor no longer unregisters.
  void TransactionGone() { Watched = nullptr; }
  // The next row into out's variables: 0, 100 at the end, else the error
  // code with the errors in statusVector.
  ISC_STATUS Fetch(TSQLDA& out, ISC_STATUS* statusVector);

  // ---- Rows copied by plan ----
  // How FetchRow writes a column's value.
  enum class TRowForm : std::uint8_t {
    AsIs,            // the client's bytes (a VARCHAR: length word, used bytes)
    FloatToDouble,   // a FLOAT written as a double (8 bytes)
    BooleanToShort,  // a BOOLEAN written as a 16-bit 0 or 1
  };
  // Where FetchRow puts one column of a row: its value at Offset from the
  // row's record, or from the row's slot row when InSlot, or, when
  // Application is set, at Application + ApplicationStride * row (an
  // application's buffer, row being the row's index in the caller's
  // rows); its 2-byte indicator at IndicatorOffset from the record.
  struct TRowTarget {
    bool InSlot = false;
    unsigned Offset = 0;
    unsigned IndicatorOffset = 0;
    TRowForm Form = TRowForm::AsIs;
    std::uint8_t* Application = nullptr;
    std::size_t ApplicationStride = 0;
  };
  // Plans FetchRow for the current layout: targets[i] places column i (the
  // caller has checked that each place holds the column's client bytes or
  // widened value). False, and no plan, when there is no layout, the count
  // differs or a form does not suit its column. The plan lasts until the
  // next LayOut.
  bool PlanRows(const std::vector<TRowTarget>& targets);
  bool HasRowPlan() const { return !Plan.empty(); }
  // The next row by the plan (HasRowPlan): each column's indicator at
  // record + IndicatorOffset (-1 for a NULL of a nullable column, else 0),
  // and, unless NULL, its value in its form at record or slotRow + Offset,
  // or in its application buffer of row. Returns as Fetch; nothing is
  // written at the end or on an error.
  ISC_STATUS FetchRow(std::uint8_t* record, std::uint8_t* slotRow, std::size_t row, ISC_STATUS* statusVector);
  // Closes the cursor (nothing without one); the close's error is returned
  // as Fetch's are, and the cursor is gone either way.
  ISC_STATUS Close(ISC_STATUS* statusVector);
  // Closes the cursor and frees the statement, ignoring the client's errors.
  void Free();
  // Drops every object without calling the client: the attachment is gone.
  void Forget();

 private:
  struct TColumn {
    unsigned Offset;
    unsigned NullOffset;
    unsigned Length;
    bool Varying;
    // The variable takes the NULL flag (its type has the NULL bit).
    bool Nullable;
  };
  // One column's copy of FetchRow, decided by PlanRows.
  enum class TCopy : std::uint8_t { Bytes1, Bytes2, Bytes4, Bytes8, Bytes, Varying, FloatToDouble, BooleanToShort };
  struct TCopyStep {
    std::uint32_t From;         // value offset in the message
    std::uint32_t NullFrom;     // NULL flag offset in the message
    std::uint32_t To;           // value offset from the record or slot row
    std::uint32_t IndicatorTo;  // indicator offset from the record
    std::uint32_t Length;       // Bytes: the bytes; Varying: most used bytes
    std::int16_t NullIndicator; // written for a NULL: -1, or 0 (a column that cannot be NULL)
    TCopy Copy;
    std::uint8_t Base;          // 0: from the record, 1: from the slot row, 2: the application's
    std::uint8_t* Application;  // Base 2: row 0's value
    std::size_t Stride;         // Base 2: bytes from row to row
  };
  // The next message from the open cursor: 0, 100 at the end, else the
  // error code with the errors in statusVector (the status is checked
  // after the call, whatever fetchNext answered).
  ISC_STATUS NextMessage(ISC_STATUS* statusVector);
  // The errors of the last client call (in Status) into statusVector; their
  // code, never 0.
  ISC_STATUS Failed(ISC_STATUS* statusVector);
  // The cursor is gone (its transaction ended, or it was never opened):
  // the status vector isc_dsql_fetch gives for a cursor that is not open.
  static ISC_STATUS CursorGone(ISC_STATUS* statusVector);
  // The input message of in's variables: its layout (the caller releases
  // it) with the values in InputMessage; null when the client refused it
  // (errors in Status).
  IMessageMetadata* BuildInput(TSQLDA& in);
  void Unwatch();
  void ReleaseFormat();
  void ReleaseMetadata();

  TOOStatus Status;
  IAttachment* Attachment = nullptr;
  IStatement* Statement = nullptr;
  // The statement's own input and output layouts and the layout of the
  // open cursor.
  IMessageMetadata* Input = nullptr;
  IMessageMetadata* Output = nullptr;
  IMessageMetadata* Format = nullptr;
  IResultSet* Cursor = nullptr;
  std::vector<TColumn> Columns;
  // FetchRow's copy, one step per column; empty without a plan.
  std::vector<TCopyStep> Plan;
  // 8-byte aligned room of one output message.
  std::vector<std::uint64_t> Message;
  // 8-byte aligned room of the input message of the last Open.
  std::vector<std::uint64_t> InputMessage;
  int Type = 0;
  // The transaction the open cursor is registered with.
  TGDSTransaction* Watched = nullptr;
};

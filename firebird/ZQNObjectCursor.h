// A command's forward-only cursor read through the client's object
// interface (Firebird 3 and later): the statement is prepared once more on
// the attachment's IAttachment, opened with IStatement::openCursor in the
// transaction's ITransaction, and each row comes from IResultSet::fetchNext
// into one message buffer, from where it is copied into the command's
// output descriptor area exactly as isc_dsql_fetch would write it (data at
// sqldata, NULL flag at sqlind). The client then skips its handle lookup
// and descriptor-area conversion per row.
//
// Guarantees:
// - The output message is laid out from the descriptor area the rows are
//   read into (each column's type, length, scale and character set as the
//   client itself reads them from an area), so the server converts each
//   value as it does for isc_dsql_fetch and both roads deliver the same
//   bytes.
// - Errors come back as an isc_ status vector whose texts stay valid until
//   the next call on this cursor.
// - The client's objects are released only while their attachment is alive
//   (Forget drops them without a call after the attachment went away, as
//   the client itself destroyed them then); the cursor is always closed
//   before its statement is freed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firebird/ZQNCall.h"

class TSQLDA;

class TZQNObjectCursor {
 public:
  explicit TZQNObjectCursor(TOOApi& api);
  // Forgets the objects without calling the client (call Free first while
  // the attachment is alive).
  ~TZQNObjectCursor();
  TZQNObjectCursor(const TZQNObjectCursor&) = delete;
  TZQNObjectCursor& operator=(const TZQNObjectCursor&) = delete;

  // Prepares sql (client text of a select without input parameters) on
  // attachment once and keeps it; false when the client failed (errors in
  // statusVector, result their code).
  bool Prepare(IAttachment* attachment, ITransaction* transaction, const char* sql, unsigned length,
               unsigned dialect, ISC_STATUS* statusVector, ISC_STATUS& result);
  bool IsPrepared() const { return Statement != nullptr; }
  // The attachment the statement was prepared on.
  IAttachment* GetAttachment() const { return Attachment; }
  // Lays the output message out as out's variables ask for their columns
  // (types, lengths, scales, character sets), the way the client reads a
  // descriptor area, so the rows arrive as isc_dsql_fetch would deliver
  // them. False (nothing to open) when the client refuses that layout.
  bool LayOut(TSQLDA& out);
  // Opens the cursor in transaction with the last layout (a cursor still
  // open is closed first).
  ISC_STATUS Open(ITransaction* transaction, ISC_STATUS* statusVector);
  bool IsOpen() const { return Cursor != nullptr; }
  // The next row into out's variables: 0, 100 at the end, else the error
  // code with the errors in statusVector.
  ISC_STATUS Fetch(TSQLDA& out, ISC_STATUS* statusVector);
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
  void ReleaseFormat();
  void ReleaseMetadata();

  TOOApi& Api;
  TOOStatus Status;
  IAttachment* Attachment = nullptr;
  IStatement* Statement = nullptr;
  // The statement's own output layout and the layout of the open cursor.
  IMessageMetadata* Output = nullptr;
  IMessageMetadata* Format = nullptr;
  IResultSet* Cursor = nullptr;
  std::vector<TColumn> Columns;
  // 8-byte aligned room of one output message.
  std::vector<std::uint64_t> Message;
};

// A command's forward-only cursor through the client's object interface
// (see the header).
#include "firebird/ZQNObjectCursor.h"

#include <cstring>

#include "firebird/ZQNSQLDA.h"

namespace {

constexpr int SqlVarying = 448;
constexpr int SqlText = 452;
// IStatement::PREPARE_PREFETCH_METADATA: type, flags, input and output
// descriptions come with the prepare's answer.
constexpr unsigned PrefetchMetadata = 0x47;

}  // namespace

TZQNObjectCursor::TZQNObjectCursor(TOOApi& api) : Api(api), Status(api.GetStatus()) {}

TZQNObjectCursor::~TZQNObjectCursor() = default;

bool TZQNObjectCursor::Prepare(IAttachment* attachment, ITransaction* transaction, const char* sql,
                               unsigned length, unsigned dialect, TSQLDA& out, ISC_STATUS* statusVector,
                               ISC_STATUS& result) {
  result = 0;
  if (Statement == nullptr) {
    Status.Get()->init();
    IStatement* statement = attachment->prepare(Status.Get(), transaction, length, sql, dialect, PrefetchMetadata);
    if (Status.HasErrors() || statement == nullptr) {
      result = TOOApi::ToStatusVector(Status, statusVector);
      return false;
    }
    Statement = statement;
    Attachment = attachment;
    IMessageMetadata* output = Statement->getOutputMetadata(Status.Get());
    if (Status.HasErrors() || output == nullptr) {
      result = TOOApi::ToStatusVector(Status, statusVector);
      Free();
      return false;
    }
    Output = output;
  }
  // Column by column, the message must hold what the descriptor area asks
  // for, so copying the bytes is all isc_dsql_fetch would have done.
  IStatus* status = Status.Get();
  const unsigned count = Output->getCount(status);
  if (static_cast<int>(count) != out.GetSQLD() || count == 0) return false;
  std::vector<TColumn> columns;
  columns.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    TSQLVARAccessor& var = out.Vars(static_cast<int>(i));
    const int type = var.GetSQLType() & ~1;
    if (type != static_cast<int>(Output->getType(status, i) & ~1u)) return false;
    if (var.GetSQLLen() != static_cast<int>(Output->getLength(status, i))) return false;
    if (var.GetSQLScale() != Output->getScale(status, i)) return false;
    const bool text = type == SqlVarying || type == SqlText;
    if (text && (var.GetSQLSubType() & 0xFF) != static_cast<int>(Output->getCharSet(status, i) & 0xFF)) return false;
    columns.push_back(TColumn{Output->getOffset(status, i), Output->getNullOffset(status, i),
                              Output->getLength(status, i), type == SqlVarying, (var.GetSQLType() & 1) != 0});
  }
  const unsigned messageLength = Output->getMessageLength(status);
  if (Status.HasErrors()) {
    status->init();
    return false;
  }
  Columns = std::move(columns);
  Message.assign((messageLength + 7) / 8, 0);
  return true;
}

ISC_STATUS TZQNObjectCursor::Open(ITransaction* transaction, ISC_STATUS* statusVector) {
  if (Cursor != nullptr) Close(statusVector);
  IStatus* status = Status.Get();
  status->init();
  IResultSet* cursor = Statement->openCursor(status, transaction, Output);
  if (Status.HasErrors() || cursor == nullptr) return TOOApi::ToStatusVector(Status, statusVector);
  cursor->CheckVersion();
  Cursor = cursor;
  return 0;
}

ISC_STATUS TZQNObjectCursor::Fetch(TSQLDA& out, ISC_STATUS* statusVector) {
  auto* message = reinterpret_cast<std::uint8_t*>(Message.data());
  const int code = Cursor->fetchNext(Status.Get(), message);
  if (code == IResultSet::RESULT_NO_DATA) return 100;
  if (code != IResultSet::RESULT_OK) {
    const ISC_STATUS result = TOOApi::ToStatusVector(Status, statusVector);
    return result != 0 ? result : 1;
  }
  const std::size_t count = Columns.size();
  for (std::size_t i = 0; i < count; ++i) {
    const TColumn& column = Columns[i];
    TSQLVARAccessor& var = out.Vars(static_cast<int>(i));
    std::int16_t flag;
    std::memcpy(&flag, message + column.NullOffset, sizeof flag);
    if (column.Nullable) {
      if (std::int16_t* indicator = var.GetSQLInd()) *indicator = flag != 0 ? -1 : 0;
    }
    if (flag != 0) continue;
    const std::uint8_t* value = message + column.Offset;
    unsigned bytes = column.Length;
    if (column.Varying) {
      std::uint16_t used;
      std::memcpy(&used, value, sizeof used);
      bytes = 2 + (used < column.Length ? used : column.Length);
    }
    std::memcpy(var.GetSQLData(), value, bytes);
  }
  return 0;
}

ISC_STATUS TZQNObjectCursor::Close(ISC_STATUS* statusVector) {
  if (Cursor == nullptr) return 0;
  IResultSet* cursor = Cursor;
  Cursor = nullptr;
  IStatus* status = Status.Get();
  status->init();
  cursor->close(status);
  // A successful close frees the object; after a failure (the transaction
  // ended, say) the reference is still ours.
  if (!Status.HasErrors()) return 0;
  cursor->release();
  return statusVector != nullptr ? TOOApi::ToStatusVector(Status, statusVector) : 0;
}

void TZQNObjectCursor::ReleaseMetadata() {
  if (Output != nullptr) Output->release();
  Output = nullptr;
  Columns.clear();
}

void TZQNObjectCursor::Free() {
  Close(nullptr);
  ReleaseMetadata();
  if (Statement != nullptr) {
    IStatement* statement = Statement;
    Statement = nullptr;
    IStatus* status = Status.Get();
    status->init();
    statement->free(status);
    if (Status.HasErrors()) statement->release();
  }
  Attachment = nullptr;
  Status.Get()->init();
}

void TZQNObjectCursor::Forget() {
  Cursor = nullptr;
  Output = nullptr;
  Columns.clear();
  Statement = nullptr;
  Attachment = nullptr;
}

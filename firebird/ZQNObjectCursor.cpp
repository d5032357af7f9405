// A command's statement and cursor through the client's object interface
// (see the header).
#include "firebird/ZQNObjectCursor.h"

#include <cstring>

#include "firebird/ZQNSQLDA.h"
#include "firebird/ZQNTransaction.h"
#include "memdata/MemDataUtils.h"

using MemDataUtils::Load;
using MemDataUtils::Store;

namespace {

// These are the even base codes; a descriptor area marks a nullable column by adding 1, so 449 is
// a nullable 448.
constexpr int SqlVarying = 448;
constexpr int SqlText = 452;
constexpr int SqlBlob = 520;
// IStatement::PREPARE_PREFETCH_METADATA: type, flags, input and output
// descriptions come with the prepare's answer.
constexpr unsigned PrefetchMetadata = 0x47;
// Status vector tags and the client's error codes used here.
constexpr ISC_STATUS ArgEnd = 0;
constexpr ISC_STATUS ArgGds = 1;
constexpr ISC_STATUS BadResultSet = 335545049;     // isc_bad_result_set
constexpr ISC_STATUS CursorError = 335544572;      // isc_dsql_cursor_err
constexpr ISC_STATUS CursorNotOpen = 336003095;    // isc_dsql_cursor_not_open

// One column of a message layout as var asks for it, read as the client
// reads a descriptor area: a text's character set travels in sqlsubtype,
// a blob's in sqlscale.
void SetColumnFrom(IMetadataBuilder* builder, IStatus* status, unsigned index, TSQLVARAccessor& var) {
  const int type = var.GetSQLType();
  const bool text = type == SqlVarying || type == SqlText;
  const bool blob = type == SqlBlob;
  // A field that carries a character set must not also be passed on under its usual meaning, hence
  // the zeros. A text with sqlsubtype 4 becomes subtype 0, character set 4, scale 0; a number with
  // subtype 1 and scale -2 keeps both and gets character set 0.
  builder->setColumn(status, index, static_cast<unsigned>(type), text ? 0 : var.GetSQLSubType(),
                     static_cast<unsigned>(var.GetSQLLen()),
                     static_cast<unsigned>(text ? var.GetSQLSubType() : blob ? var.GetSQLScale() : 0),
                     text || blob ? 0 : var.GetSQLScale());
}

// A name into a descriptor name field, cut to what the field holds with
// room for a terminator, as the client fills one.
void SetName(TSQLVARAccessor& var, int which, const char* name) {
  std::string value = name != nullptr ? name : "";
  // A field of 32 bytes takes 31 characters; a longer name is cut without an error.
  const std::size_t room = static_cast<std::size_t>(TSQLVARAccessor::NameFieldSize(var.GetLayout()) - 1);
  if (value.size() > room) value.resize(room);
  switch (which) {
    case 0: var.SetSQLName(value); break;
    case 1: var.SetRelName(value); break;
    case 2: var.SetOwnName(value); break;
    default: var.SetAliasName(value); break;
  }
}

// The code of the first error of a status, 0 without one.
ISC_STATUS FirstErrorCode(const TOOStatus& status) {
  // The vector starts with a tag, and the code follows only when that tag is ArgGds; an empty or
  // differently tagged vector answers 0.
  const ISC_STATUS* errors = status.HasErrors() ? status.GetErrors() : nullptr;
  return errors != nullptr && errors[0] == ArgGds ? errors[1] : 0;
}

}  // namespace

TZQNObjectCursor::TZQNObjectCursor(TOOApi& api) : Status(api.GetStatus()) {}

// Makes no client call. A cursor, statement or layout still held is not released here, so Free or
// Forget has to run first; only the registrations that point at this object are taken back.
TZQNObjectCursor::~TZQNObjectCursor() {
  Unwatch();
  GDSStatements::ObjectStatementFreed(this);
}

// To be called after Open, since without an open cursor nothing is registered. A second call moves
// the registration, so at most one transaction knows this cursor.
void TZQNObjectCursor::WatchTransaction(TGDSTransaction* transaction) {
  Unwatch();
  if (Cursor == nullptr || transaction == nullptr) return;
  Watched = transaction;
  transaction->ObjectCursorOpened(this);
}

void TZQNObjectCursor::Unwatch() {
  if (Watched != nullptr) Watched->ObjectCursorClosed(this);
  Watched = nullptr;
}

void TZQNObjectCursor::TransactionEnding() {
  // The transaction unregistered the cursor already.
  Watched = nullptr;
  // With Watched already null, the Unwatch inside Close does not call back into the transaction
  // that is just ending. The null vector drops an error of the close.
  Close(nullptr);
}

// Unlike TransactionEnding this makes no client call and just drops the pointer. A later fetch
// then finds no cursor and answers CursorGone.
void TZQNObjectCursor::TransactionLost() {
  Watched = nullptr;
  Cursor = nullptr;
}

bool TZQNObjectCursor::Prepare(IAttachment* attachment, ITransaction* transaction, const char* sql,
                               unsigned length, unsigned dialect, ISC_STATUS* statusVector, ISC_STATUS& result) {
  result = 0;
  // An existing statement is kept and the sql argument ignored, so a new text needs Free first.
  if (Statement != nullptr) return true;
  Status.Get()->init();
  IStatement* statement = attachment->prepare(Status.Get(), transaction, length, sql, dialect, PrefetchMetadata);
  if (Status.HasErrors() || statement == nullptr) {
    result = TOOApi::ToStatusVector(Status, statusVector);
    return false;
  }
  // Recorded before the metadata calls below, so that Free can release the statement even if one
  // of them fails.
  Statement = statement;
  Attachment = attachment;
  GDSStatements::ObjectStatementPrepared(this);
  // All three came with the prepare's answer: no round trip.
  const unsigned type = Statement->getType(Status.Get());
  // Each further call is made only while the status is clean, so the first error is the one
  // reported. Each layout is stored as soon as it arrives, which lets ReleaseMetadata release it
  // after a partial failure.
  IMessageMetadata* input = Status.HasErrors() ? nullptr : Statement->getInputMetadata(Status.Get());
  Input = input;
  IMessageMetadata* output = Status.HasErrors() ? nullptr : Statement->getOutputMetadata(Status.Get());
  Output = output;
  if (Status.HasErrors() || input == nullptr || output == nullptr) {
    // The statement stays for Free: freeing it here would reuse the status
    // whose texts the errors point at.
    result = TOOApi::ToStatusVector(Status, statusVector);
    // A missing layout without an error in the status would otherwise look like success to a
    // caller that reads only the result.
    if (result == 0) result = 1;
    return false;
  }
  Type = static_cast<int>(type);
  return true;
}

// Fills the area from the layouts fetched by Prepare. When it fails in the middle, the columns
// before the failing one are already written.
ISC_STATUS TZQNObjectCursor::Describe(bool input, TSQLDA& area, ISC_STATUS* statusVector) {
  IMessageMetadata* meta = input ? Input : Output;
  if (meta == nullptr) return CursorGone(statusVector);
  IStatus* status = Status.Get();
  status->init();
  const unsigned count = meta->getCount(status);
  if (Status.HasErrors()) return Failed(statusVector);
  area.SetSQLD(static_cast<int>(count));
  // An area that is too small is no error: with 12 columns and room for 10 only SQLD is set, to
  // 12, and no variable is touched. The caller can see the need, enlarge the area and describe
  // again.
  if (area.GetSQLN() < static_cast<int>(count) || area.VarCount() < static_cast<int>(count)) return 0;
  for (unsigned i = 0; i < count; ++i) {
    TSQLVARAccessor& var = area.Vars(static_cast<int>(i));
    const unsigned type = meta->getType(status, i);
    const bool nullable = meta->isNullable(status, i);
    int subType = meta->getSubType(status, i);
    const unsigned length = meta->getLength(status, i);
    int scale = meta->getScale(status, i);
    const unsigned charSet = meta->getCharSet(status, i);
    const char* names[4] = {meta->getField(status, i), meta->getRelation(status, i), meta->getOwner(status, i),
                            meta->getAlias(status, i)};
    if (Status.HasErrors()) return Failed(statusVector);
    // The null bit is split off and set again from isNullable, so 448 and 449 compare alike here
    // and a nullable text ends as 449 whatever the client answered.
    const int plain = static_cast<int>(type) & ~1;
    // The reverse of SetColumnFrom: the character set goes to the field where that function looks
    // for it, so a described area can be turned back into a layout.
    if (plain == SqlText || plain == SqlVarying) subType = static_cast<int>(charSet);
    else if (plain == SqlBlob) scale = static_cast<int>(charSet);
    var.SetSQLType(plain | (nullable ? 1 : 0));
    var.SetSQLSubType(subType);
    var.SetSQLLen(static_cast<int>(length));
    var.SetSQLScale(scale);
    for (int k = 0; k < 4; ++k) SetName(var, k, names[k]);
  }
  return 0;
}

// Needs a prepared statement but no open cursor.
ISC_STATUS TZQNObjectCursor::Info(const char* items, unsigned itemsLength, char* buffer, unsigned bufferLength,
                                  ISC_STATUS* statusVector) {
  if (Statement == nullptr) return CursorGone(statusVector);
  IStatus* status = Status.Get();
  status->init();
  Statement->getInfo(status, itemsLength, reinterpret_cast<const unsigned char*>(items), bufferLength,
                     reinterpret_cast<unsigned char*>(buffer));
  return Status.HasErrors() ? Failed(statusVector) : 0;
}

// Packs the area's values into InputMessage and returns the matching layout, which the caller must
// release. Null means failure, possibly with nothing in the status (a layout that does not fit);
// Failed then still answers a nonzero result. Expects a clean status and a set Input.
IMessageMetadata* TZQNObjectCursor::BuildInput(TSQLDA& in) {
  IStatus* status = Status.Get();
  const unsigned count = static_cast<unsigned>(in.GetSQLD());
  IMetadataBuilder* builder = Input->getBuilder(status);
  if (Status.HasErrors() || builder == nullptr) return nullptr;
  for (unsigned i = 0; i < count && !Status.HasErrors(); ++i) SetColumnFrom(builder, status, i, in.Vars(static_cast<int>(i)));
  IMessageMetadata* format = Status.HasErrors() ? nullptr : builder->getMetadata(status);
  builder->release();
  if (Status.HasErrors() || format == nullptr) {
    if (format != nullptr) format->release();
    return nullptr;
  }
  const unsigned messageLength = format->getMessageLength(status);
  if (Status.HasErrors()) {
    format->release();
    return nullptr;
  }
  // Rounded up to whole 8-byte units, which keeps the buffer aligned: 13 bytes take (13 + 7) / 8 =
  // 2 units. The zero fill is what a null column's value stays at.
  InputMessage.assign((messageLength + 7) / 8, 0);
  auto* message = reinterpret_cast<std::uint8_t*>(InputMessage.data());
  for (unsigned i = 0; i < count; ++i) {
    TSQLVARAccessor& var = in.Vars(static_cast<int>(i));
    const unsigned offset = format->getOffset(status, i);
    const unsigned nullOffset = format->getNullOffset(status, i);
    const unsigned length = format->getLength(status, i);
    const bool varying = var.GetSQLType() == SqlVarying;
    // A varying column's length leaves out its 2-byte count, so one of length 10 at offset 0 needs
    // 12 bytes. No byte is written for a column before its value and its null flag are known to
    // lie inside the message.
    if (Status.HasErrors() || offset + length + (varying ? 2 : 0) > messageLength || nullOffset + 2 > messageLength) {
      format->release();
      return nullptr;
    }
    const std::int16_t* indicator = var.GetSQLInd();
    std::int16_t flag = 0;
    if (var.IsNullable() && indicator != nullptr) std::memcpy(&flag, indicator, sizeof flag);
    // Any negative indicator means null, and the message gets exactly -1 or 0. The flag is written
    // for columns that are not nullable too, as the message has one for each column.
    const std::int16_t nullFlag = flag < 0 ? -1 : 0;
    std::memcpy(message + nullOffset, &nullFlag, sizeof nullFlag);
    const auto* data = static_cast<const std::uint8_t*>(var.GetSQLData());
    // A missing data pointer without a null flag sends the zeros of the fresh buffer, not a null.
    if (nullFlag != 0 || data == nullptr) continue;
    unsigned bytes = length;
    if (varying) {
      std::uint16_t used;
      std::memcpy(&used, data, sizeof used);
      // The stored count is capped by the column: a count of 300 in a column of length 10 copies 2
      // + 10 bytes, so the value cannot run into the next column's place.
      bytes = 2 + (used < length ? used : length);
    }
    std::memcpy(message + offset, data, bytes);
  }
  return format;
}

// Builds the layout that fetched rows arrive in. It has to run before Open, which hands Format to
// the client, and before PlanRows, whose steps are made from Columns. Columns is filled only at
// the end, so after a false answer PlanRows refuses as well.
bool TZQNObjectCursor::LayOut(TSQLDA& out) {
  ReleaseFormat();
  IStatus* status = Status.Get();
  status->init();
  const unsigned count = Output->getCount(status);
  // The area must describe exactly the statement's columns; a statement without output columns is
  // refused too.
  if (Status.HasErrors() || count == 0 || static_cast<int>(count) != out.GetSQLD()) return false;
  // The statement's layout (names, nullability) with each column's type
  // as the area asks for it, read as the client reads a descriptor area.
  IMetadataBuilder* builder = Output->getBuilder(status);
  if (Status.HasErrors() || builder == nullptr) return false;
  for (unsigned i = 0; i < count && !Status.HasErrors(); ++i) SetColumnFrom(builder, status, i, out.Vars(static_cast<int>(i)));
  IMessageMetadata* format = Status.HasErrors() ? nullptr : builder->getMetadata(status);
  builder->release();
  if (Status.HasErrors() || format == nullptr) return false;
  Format = format;
  std::vector<TColumn> columns;
  columns.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    TSQLVARAccessor& var = out.Vars(static_cast<int>(i));
    columns.push_back(TColumn{Format->getOffset(status, i), Format->getNullOffset(status, i),
                              Format->getLength(status, i), var.GetSQLType() == SqlVarying, var.IsNullable()});
    if (Status.HasErrors()) return false;
    // The message must hold what the area holds, byte for byte.
    if (columns.back().Length != static_cast<unsigned>(var.GetSQLLen())) return false;
  }
  const unsigned messageLength = Format->getMessageLength(status);
  if (Status.HasErrors()) return false;
  // Columns and Message change together, once each column has passed, so the offsets used by Fetch
  // and FetchRow always belong to the buffer they read.
  Columns = std::move(columns);
  Message.assign((messageLength + 7) / 8, 0);
  return true;
}

// Needs a statement from Prepare. A cursor still open is closed first, and an error of that close
// does not stop the opening. The caller registers the new cursor with its transaction through
// WatchTransaction.
ISC_STATUS TZQNObjectCursor::Open(ITransaction* transaction, TSQLDA* in, ISC_STATUS* statusVector) {
  if (Cursor != nullptr) Close(statusVector);
  IStatus* status = Status.Get();
  status->init();
  IMessageMetadata* inFormat = nullptr;
  if (in != nullptr && in->GetSQLD() > 0) {
    inFormat = BuildInput(*in);
    if (inFormat == nullptr) return Failed(statusVector);
  }
  // Without parameters both the input layout and the message are null.
  IResultSet* cursor = Statement->openCursor(status, transaction, inFormat,
                                             inFormat != nullptr ? InputMessage.data() : nullptr, Format);
  // Released on success and on failure alike, since BuildInput handed over the reference; the
  // status is still unread here and release does not take it.
  if (inFormat != nullptr) inFormat->release();
  if (Status.HasErrors() || cursor == nullptr) return Failed(statusVector);
  cursor->CheckVersion();
  Cursor = cursor;
  return 0;
}

ISC_STATUS TZQNObjectCursor::Failed(ISC_STATUS* statusVector) {
  const ISC_STATUS result = TOOApi::ToStatusVector(Status, statusVector);
  // Handed on: the status is clean again for the next call.
  Status.Get()->init();
  // Never 0, so a failure that left no error code, such as a null pointer from the client, is
  // still a failure to the caller.
  return result != 0 ? result : 1;
}

// Reads the next row into Message, overwriting the one before. Answers 0 for a row, 100 at the end
// as isc_dsql_fetch does, and an error code otherwise; Fetch and FetchRow pass on anything but 0
// without touching their targets.
ISC_STATUS TZQNObjectCursor::NextMessage(ISC_STATUS* statusVector) {
  if (Cursor == nullptr) return CursorGone(statusVector);
  // The status holds no error here: Open left it clean, and every failure
  // below cleans it after handing its errors on.
  IStatus* status = Status.Get();
  // The client answers a failure through the status (and 0, as for a row,
  // from a failed call): the status decides, the code only after it.
  const int code = Cursor->fetchNext(status, Message.data());
  if (Status.HasErrors()) {
    // The cursor's transaction ended under it: the cursor is gone, as the
    // isc_ functions say.
    if (FirstErrorCode(Status) == BadResultSet) {
      // CursorGone writes its own vector and does not look at the status, so the error is cleared
      // here. Cursor stays set, which lets Close release the reference later.
      status->init();
      return CursorGone(statusVector);
    }
    return Failed(statusVector);
  }
  if (code == IResultSet::RESULT_OK) return 0;
  if (code == IResultSet::RESULT_NO_DATA) return 100;
  // Any other code without an error in the status ends as result 1, so it is never taken for a
  // row.
  return Failed(statusVector);
}

// Builds by hand a vector of two codes and the end tag, so the caller can handle it like one from
// the client. The vector must not be null.
ISC_STATUS TZQNObjectCursor::CursorGone(ISC_STATUS* statusVector) {
  statusVector[0] = ArgGds;
  statusVector[1] = CursorError;
  statusVector[2] = ArgGds;
  statusVector[3] = CursorNotOpen;
  statusVector[4] = ArgEnd;
  return CursorError;
}

// Copies the row column by column into the area's own buffers. The area must have the types and
// lengths LayOut was given, because nothing is checked against it again here.
ISC_STATUS TZQNObjectCursor::Fetch(TSQLDA& out, ISC_STATUS* statusVector) {
  auto* message = reinterpret_cast<std::uint8_t*>(Message.data());
  const ISC_STATUS fetched = NextMessage(statusVector);
  if (fetched != 0) return fetched;
  const std::size_t count = Columns.size();
  for (std::size_t i = 0; i < count; ++i) {
    const TColumn& column = Columns[i];
    TSQLVARAccessor& var = out.Vars(static_cast<int>(i));
    std::int16_t flag;
    std::memcpy(&flag, message + column.NullOffset, sizeof flag);
    if (column.Nullable) {
      // Record indicators need not be aligned.
      const std::int16_t indicator = flag != 0 ? -1 : 0;
      // A nullable variable without an indicator is tolerated: its null then shows nowhere.
      if (void* cell = var.GetSQLInd()) std::memcpy(cell, &indicator, sizeof indicator);
    }
    // The data buffer of a null keeps what it held before; only the indicator tells.
    if (flag != 0) continue;
    const std::uint8_t* value = message + column.Offset;
    unsigned bytes = column.Length;
    if (column.Varying) {
      std::uint16_t used;
      std::memcpy(&used, value, sizeof used);
      // Copies the count and the used text only, so bytes after the text keep their old content.
      bytes = 2 + (used < column.Length ? used : column.Length);
    }
    std::memcpy(var.GetSQLData(), value, bytes);
  }
  return 0;
}

// Works out once per column where and how FetchRow copies, so the choice by type and length is not
// made again for each row. Targets come in column order, one each. A false answer leaves the plan
// empty.
bool TZQNObjectCursor::PlanRows(const std::vector<TRowTarget>& targets) {
  Plan.clear();
  if (Columns.empty() || targets.size() != Columns.size()) return false;
  std::vector<TCopyStep> plan;
  plan.reserve(Columns.size());
  for (std::size_t i = 0; i < Columns.size(); ++i) {
    const TColumn& column = Columns[i];
    const TRowTarget& target = targets[i];
    // The last flag byte picks the base address: 2 is an application buffer, 1 the slot row, 0 the
    // record. An application buffer wins over InSlot. The indicator value for a column that is not
    // nullable is 0, so its indicator can never say null.
    TCopyStep step{column.Offset,
                   column.NullOffset,
                   target.Offset,
                   target.IndicatorOffset,
                   column.Length,
                   static_cast<std::int16_t>(column.Nullable ? -1 : 0),
                   TCopy::Bytes,
                   static_cast<std::uint8_t>(target.Application != nullptr ? 2 : target.InSlot ? 1 : 0),
                   target.Application,
                   target.ApplicationStride};
    switch (target.Form) {
      case TRowForm::FloatToDouble:
        // The conversion reads exactly 4 bytes, so a column of any other size refuses the whole
        // plan; the boolean case below does the same for 1 byte.
        if (column.Varying || column.Length != 4) return false;
        step.Copy = TCopy::FloatToDouble;
        break;
      case TRowForm::BooleanToShort:
        if (column.Varying || column.Length != 1) return false;
        step.Copy = TCopy::BooleanToShort;
        break;
      case TRowForm::AsIs:
        // Lengths other than 1, 2, 4 and 8 keep the general copy set above, so a 16-byte value
        // goes through memcpy.
        if (column.Varying) step.Copy = TCopy::Varying;
        else if (column.Length == 1) step.Copy = TCopy::Bytes1;
        else if (column.Length == 2) step.Copy = TCopy::Bytes2;
        else if (column.Length == 4) step.Copy = TCopy::Bytes4;
        else if (column.Length == 8) step.Copy = TCopy::Bytes8;
        break;
    }
    plan.push_back(step);
  }
  // Stored only when each column has its step, so FetchRow never runs half a plan.
  Plan = std::move(plan);
  return true;
}

ISC_STATUS TZQNObjectCursor::FetchRow(std::uint8_t* record, std::uint8_t* slotRow, std::size_t row,
                                      ISC_STATUS* statusVector) {
  const auto* message = reinterpret_cast<const std::uint8_t*>(Message.data());
  const ISC_STATUS fetched = NextMessage(statusVector);
  if (fetched != 0) return fetched;
  std::uint8_t* const bases[2] = {record, slotRow};
  for (const TCopyStep& step : Plan) {
    // The message is 8-byte aligned and the client aligns each item; the
    // record's places need not be aligned (Store copies bytewise).
    const bool null = Load<std::int16_t>(message + step.NullFrom) != 0;
    // The indicator goes to the record even when the value goes to the slot row or an application
    // buffer. It is written for values too, which clears a null left there by an earlier row.
    Store<std::int16_t>(record + step.IndicatorTo, null ? step.NullIndicator : 0);
    if (null) continue;
    const std::uint8_t* from = message + step.From;
    // The row number matters only for application buffers: with a stride of 8, row 3 lands 24
    // bytes after the start. The other two bases already point at the current row.
    std::uint8_t* to = step.Base == 2 ? step.Application + step.Stride * row : bases[step.Base] + step.To;
    switch (step.Copy) {
      case TCopy::Bytes1: *to = *from; break;
      case TCopy::Bytes2: Store(to, Load<std::uint16_t>(from)); break;
      case TCopy::Bytes4: Store(to, Load<std::uint32_t>(from)); break;
      case TCopy::Bytes8: Store(to, Load<std::uint64_t>(from)); break;
      case TCopy::Bytes: std::memcpy(to, from, step.Length); break;
      case TCopy::Varying: {
        const std::uint16_t used = Load<std::uint16_t>(from);
        std::memcpy(to, from, 2 + (used < step.Length ? used : step.Length));
        break;
      }
      case TCopy::FloatToDouble: Store(to, static_cast<double>(Load<float>(from))); break;
      // Any nonzero byte becomes 1, so the record holds only 0 or 1.
      case TCopy::BooleanToShort: Store<std::int16_t>(to, *from != 0 ? 1 : 0); break;
    }
  }
  return 0;
}

// May be called with no cursor open and then answers 0. With a null vector the error is dropped
// and the answer is 0 as well.
ISC_STATUS TZQNObjectCursor::Close(ISC_STATUS* statusVector) {
  Unwatch();
  if (Cursor == nullptr) return 0;
  IResultSet* cursor = Cursor;
  // Cleared before the client call, so whatever the close answers, this cursor is not closed or
  // released a second time.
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

// The columns and the copy plan hold offsets into Format's message, so they must go with it; a new
// LayOut needs a new PlanRows.
void TZQNObjectCursor::ReleaseFormat() {
  if (Format != nullptr) Format->release();
  Format = nullptr;
  Columns.clear();
  Plan.clear();
}

void TZQNObjectCursor::ReleaseMetadata() {
  ReleaseFormat();
  if (Output != nullptr) Output->release();
  Output = nullptr;
  if (Input != nullptr) Input->release();
  Input = nullptr;
  Type = 0;
}

// Goes from the inside out: cursor, layouts, then the statement they came from. Errors are
// dropped, and afterwards Prepare can be called again.
void TZQNObjectCursor::Free() {
  Close(nullptr);
  ReleaseMetadata();
  if (Statement != nullptr) {
    IStatement* statement = Statement;
    Statement = nullptr;
    IStatus* status = Status.Get();
    status->init();
    statement->free(status);
    // As with a cursor, a successful free takes the reference with it, and only a failed one
    // leaves it to be released here.
    if (Status.HasErrors()) statement->release();
    GDSStatements::ObjectStatementFreed(this);
  }
  Attachment = nullptr;
  Status.Get()->init();
}

// Lets go of everything without a call on the cursor or the statement: their pointers are dropped,
// not closed or released. Free is the way while the attachment can still be used.
void TZQNObjectCursor::Forget() {
  Unwatch();
  // The layouts belong to no attachment.
  ReleaseMetadata();
  // Has to come before Statement is cleared, as the pointer tells whether Prepare registered this
  // object.
  if (Statement != nullptr) GDSStatements::ObjectStatementFreed(this);
  Cursor = nullptr;
  Statement = nullptr;
  Attachment = nullptr;
}

// TGDSRecordSet's description of a result: each column's names, table,
// character set and internal data type (from a mapping rule or the built-in
// defaults), the XSQLVAR adjusted so that the client delivers the value in
// the form the record holds, and the catalog facts a description reads
// (relation aliases, domains, declared precisions, computed columns, tables
// of the SQL text).
//
// Guarantees: as ZQNRecordSet.h states for describing (an exact number
// stored as SMALLINT/INTEGER/BIGINT gets an integer kind at least as wide
// as its storage; a Boolean made from an integer domain is delivered as a
// 16-bit value).
#include <algorithm>
#include <cstring>
#include <set>

#include "access/JWParser.h"
#include "access/JWSQLInfo.h"
#include "base/QsFunctions.h"
#include "firebird/ZQNArray.h"
#include "firebird/ZQNBlob.h"
#include "firebird/ZQNCommand.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNDataTypeMap.h"
#include "firebird/ZQNParamColumns.h"
#include "firebird/ZQNParser.h"
#include "firebird/ZQNRecordSet.h"
#include "firebird/ZQNSQLTypes.h"
#include "firebird/ZQNShared.h"
#include "firebird/ZQNTransaction.h"
#include "memdata/MemDataUtils.h"
#include "rtl/Exceptions.h"
#include "typemap/MapRules.h"

using namespace MemDataUtils;
using namespace ZQNSQLType;

namespace {

// These codes are sent as request items by RequestRelationAliases and compared byte by byte with
// the answer, so they are plain char values and must stay equal to the client protocol's own
// codes.
constexpr char isc_info_end = 1;
constexpr char isc_info_sql_select = 4;
constexpr char isc_info_sql_describe_vars = 7;
constexpr char isc_info_sql_describe_end = 8;
constexpr char isc_info_sql_sqlda_seq = 9;
constexpr char isc_info_sql_relation_alias = 25;
// DetectTextBlobCharset takes this status as "nothing known about the column" and keeps the
// described character set instead of raising.
constexpr ISC_STATUS isc_bad_blob_lookup_desc = 335544396;

// Lexeme codes of the core SQL lexer.
constexpr int cOpen = 8, cClose = 9, cComma = 12, cAs = 102, cFrom = 116, cGroup = 118, cHaving = 119,
              cJoin = 125, cOrder = 135, cSelect = 147, cUnion = 152, cWhere = 155, cWith = 156;

// Gives null for a null pointer as well as for a descriptor of another class, so callers test the
// result before using it.
TZQNFieldDesc* AsZQN(TFieldDesc* field) { return dynamic_cast<TZQNFieldDesc*>(field); }

using ZQNSQLTypes::ShowsString;
using ZQNSQLTypes::TSQLFamily;

// The lowest bit of an SQL type code says whether the column can be NULL. SetDeliveredType puts it
// back after a change of type; without it the client would not be told that an indicator is
// expected.
int NullBit(TSQLVARAccessor& var) { return var.IsNullable() ? 1 : 0; }

// The SQL type of the variable changed, its NULL bit kept.
void SetDeliveredType(TSQLVARAccessor& var, int sqlType) { var.SetSQLType(sqlType | NullBit(var)); }

// Precision of the integer storage of an exact number (2, 4, 8, 16 bytes);
// other values are taken as precisions already.
std::int32_t StoragePrecision(std::int32_t dbLength) {
  // The answer is the number of decimal digits that always fit: a 4-byte integer ends at
  // 2147483647, so 9 digits are certain and a tenth is not. Byte lengths take precedence over
  // precisions, so 8 gives 18, while 12 comes back as 12.
  switch (dbLength) {
    case 2: return 4;
    case 4: return 9;
    case 8: return 18;
    case 16: return 38;
    default: return dbLength;
  }
}

// System-table names come padded to their column width, and the callers compare them for equality
// with the described names. Leading blanks stay, and a text of blanks alone becomes empty.
std::string TrimRightBlanks(const std::string& s) {
  std::size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return s.substr(0, n);
}

}  // namespace

// ---- Describing ----

void TGDSRecordSet::BuildLongNames(std::vector<std::vector<std::string>>& names) {
  // Clearing first means that each early return leaves the list empty. InternalInitFieldDescs then
  // passes a null pointer for the column, and DescribeField takes the names from the XSQLVAR
  // instead.
  names.clear();
  TGDS* gds = GetGDS();
  if (!gds || gds->GetOOApiVersion() < ooVer4 || !gds->GetOOApi()) return;
  IMessageMetadata* meta = GDSCommand->GetOutputMetadata();
  if (!meta) return;
  TOOStatus status = gds->GetOOApi()->GetStatus();
  const unsigned count = meta->getCount(status.Get());
  gds->GetOOApi()->CheckStatus(status);
  const bool unicode = GetUseUnicode();
  names.resize(count);
  for (unsigned i = 0; i < count; ++i) {
    // The order field, relation, owner, alias is a contract with DescribeField, which reads
    // entries 0, 1 and 3 by position. A null part stays an empty string, and an empty relation
    // there means an expression.
    const char* parts[4] = {meta->getField(status.Get(), i), meta->getRelation(status.Get(), i),
                            meta->getOwner(status.Get(), i), meta->getAlias(status.Get(), i)};
    gds->GetOOApi()->CheckStatus(status);
    names[i].resize(4);
    for (int k = 0; k < 4; ++k)
      if (parts[k]) ZQNCall::ClientTextToString(names[i][static_cast<std::size_t>(k)], parts[k], unicode);
  }
}

// Reads the relation alias of each output column from the statement information and stores it in
// RelationAliases, which the caller must have sized beforehand. The answer has a fixed room of
// 1024 bytes; parsing stops where that room or the answer ends, and columns not reached keep an
// empty alias, so DescribeField finds their table by name alone.
void TGDSRecordSet::RequestRelationAliases() {
  static const char items[5] = {isc_info_sql_select, isc_info_sql_describe_vars, isc_info_sql_sqlda_seq,
                                isc_info_sql_relation_alias, isc_info_sql_describe_end};
  char buffer[1024] = {};
  TGDS* gds = GetGDS();
  CheckStatus(GDSCommand->StatementInfo(items, 5, buffer, sizeof buffer));
  if (buffer[0] != isc_info_sql_select || buffer[1] != isc_info_sql_describe_vars) return;
  int pos = 2;
  // A counted integer: 2-byte length, then that many bytes.
  auto counted = [&](int& value) -> bool {
    // The length word and the bytes it announces are both checked against the buffer before they
    // are read. More than 4 bytes would not fit the int result and is refused; a length of 0 gives
    // the value 0.
    if (pos + 2 > static_cast<int>(sizeof buffer)) return false;
    const int len = gds->isc_vax_integer(buffer + pos, 2);
    pos += 2;
    if (len < 0 || len > 4 || pos + len > static_cast<int>(sizeof buffer)) return false;
    value = len > 0 ? gds->isc_vax_integer(buffer + pos, static_cast<short>(len)) : 0;
    pos += len;
    return true;
  };
  int columns = 0;
  if (!counted(columns)) return;
  // The answer may name more columns than the descriptor area has variables, so the count is
  // limited to the variables there are.
  columns = std::min(columns, OutSQLDA->GetSQLN());
  // Stays -1 until a sequence number arrives. An alias that came before one would be counted but
  // stored nowhere.
  int current = -1;
  int read = 0;
  // The loop counts aliases, not sequence items, and each pass consumes at least the item byte, so
  // it always ends. An item it does not handle, such as the end mark of a column, is passed over
  // by that one byte.
  while (read < columns && pos < static_cast<int>(sizeof buffer)) {
    const char item = buffer[pos++];
    if (item == isc_info_end) break;
    if (item == isc_info_sql_sqlda_seq) {
      int seq = 0;
      if (!counted(seq)) break;
      // Sequence numbers start at 1, the variables and RelationAliases at 0: column 3 of the
      // answer goes to index 2.
      current = seq - 1;
    } else if (item == isc_info_sql_relation_alias) {
      if (pos + 2 > static_cast<int>(sizeof buffer)) break;
      const int len = gds->isc_vax_integer(buffer + pos, 2);
      pos += 2;
      // An alias cut off by the end of the buffer is dropped whole rather than stored in part.
      if (len > 0 && pos + len > static_cast<int>(sizeof buffer)) break;
      std::string alias;
      if (len > 0) ZQNCall::ClientBufferToString(alias, buffer + pos, len, GetUseUnicode());
      if (len > 0) pos += len;
      if (current >= 0 && current < OutSQLDA->GetSQLN()) OutSQLDA->Vars(current).LongName.clear();
      if (current >= 0 && current < static_cast<int>(RelationAliases.size()))
        RelationAliases[static_cast<std::size_t>(current)] = alias;
      // An empty alias counts as well, because an expression column has none and would otherwise
      // keep the loop looking for one more.
      ++read;
    }
  }
}

// Describes the output columns into OutSQLDA and fills Fields with one descriptor per column, plus
// the children of object and array fields. The statement is left as it was found: if it was
// inactive, it is prepared here and freed again at the end; otherwise its former cursor state is
// put back. The catalog steps after the column loop depend on the finished descriptors.
void TGDSRecordSet::InternalInitFieldDescs() {
  TGDSCommand& cmd = *GDSCommand;
  const TCursorState oldState = cmd.GetCursorState();
  if (oldState == csInactive) cmd.Prepare();
  std::vector<std::vector<std::string>> longNames;
  // Runs after success and after failure alike, so that the statement's state is restored on both
  // ways out.
  auto finish = [&]() {
    longNames.clear();
    if (oldState != csInactive)
      cmd.SetCursorState(oldState);
    else
      cmd.FreeStatement();
  };
  try {
    if (cmd.GetCursorState() < csPrepared) throw Exception(ZQNRecordSetConsts::SCursorNotOpened);
    TGDS* gds = GetGDS();
    const TXSQLVARType layout = gds->GetClientVersion().Version >= 70000 ? vtGDS7 : vtGDS;
    // The two layouts differ in the structure the client fills, so a change of layout needs a new
    // area. It starts with room for one variable and is enlarged once the column count is known.
    if (!OutSQLDA || OutSQLDA->GetLayout() != layout) {
      OutSQLDA = std::make_unique<TSQLDA>(layout, GetUseUnicode());
      OutSQLDA->AllocSQLDA(1);
    }
    OutSQLDA->SetUseUnicode(GetUseUnicode());
    BuildLongNames(longNames);
    cmd.DescribeOutput(*OutSQLDA);
    // The client reports the full column count in SQLD even when the area is too small. With room
    // for 1 variable and 5 columns, the first call yields SQLD 5, the area grows to 5, and the
    // second call fills in every variable.
    if (OutSQLDA->GetSQLN() < OutSQLDA->GetSQLD()) {
      OutSQLDA->AllocSQLDA(OutSQLDA->GetSQLD());
      cmd.DescribeOutput(*OutSQLDA);
    }
    const int count = OutSQLDA->GetSQLD();
    // The list must have its final size before the request, because RequestRelationAliases stores
    // an alias only into an existing entry.
    RelationAliases.assign(static_cast<std::size_t>(std::max(count, 0)), std::string());
    const bool aliases = IsFirebirdServer() && GetMajorServerVersion() >= 2;
    if (aliases) RequestRelationAliases();
    TJWTablesInfo& tables = GetTablesInfo();
    // Every way out of the block below must reach EndUpdate once, which is why the handler calls
    // it and then raises again.
    tables.BeginUpdate();
    try {
      tables.SetCaseSensitive(true);
      HasWideStrings = false;
      for (int i = 0; i < count; ++i) {
        std::unique_ptr<TFieldDesc> desc = CreateFieldDesc();
        auto* field = AsZQN(desc.get());
        if (!field) AssertionFailed("The record set's descriptors must be TZQNFieldDesc");
        DescribeField(*field, OutSQLDA->Vars(i), i + 1,
                      i < static_cast<int>(longNames.size()) ? &longNames[static_cast<std::size_t>(i)] : nullptr);
        // FieldNo counts the descriptors in Fields, including children added for earlier columns.
        // To find the variable in OutSQLDA use ActualFieldNo, the 0-based column position set by
        // DescribeField.
        field->FieldNo = static_cast<std::uint16_t>(Fields->GetCount() + 1);
        Fields->Add(std::move(desc));
        const TDataType dt = field->DataType();
        if ((dt == dtObject || (dt == dtArray && ComplexArrayFields)) && field->ObjectType())
          CreateObjectFields(field->ObjectType(), field);
      }
      if (!aliases) ParseTablesFromSQL();
      // Domain names come before the Boolean step, which decides by them. InternalQuery holds back
      // the precision and computed-column lookups, so a catalog query does not start catalog
      // queries of its own while it is being described.
      if (DomainNames) FillDomainInfo(false);
      if (BooleanDomainFields) DescribeBooleanField();
      if (!InternalQuery) FillDeclaredPrecisions();
    } catch (...) {
      tables.EndUpdate();
      throw;
    }
    tables.EndUpdate();
    if (DetectReadOnlyFields && !InternalQuery) FillComputedFields();
  } catch (...) {
    // An error while restoring the state is dropped here so that the caller sees the exception
    // that stopped the description.
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  finish();
}

// Fills one descriptor from its variable and changes the variable to the wanted delivery. The
// order matters: the character set and lengths feed DetectFieldType, the resulting type decides on
// heap storage, the final type decides Size, and only then is the delivery type set. Nullable and
// Fixed are read last because they describe the variable as adjusted.
void TGDSRecordSet::DescribeField(TZQNFieldDesc& field, TSQLVARAccessor& var, int index,
                                  const std::vector<std::string>* longNames) {
  const bool useLong = longNames && longNames->size() == 4;
  field.Name = useLong ? (*longNames)[3] : var.GetAliasName();
  field.ActualName = useLong ? (*longNames)[0] : var.GetSQLName();
  const std::string relation = useLong ? (*longNames)[1] : var.GetRelName();
  const std::string effectiveName = field.ActualName.empty() ? field.Name : field.ActualName;
  field.ActualFieldNo = index - 1;
  // A column without a relation is an expression and has nothing to write back to.
  field.ReadOnly = relation.empty();
  field.CharsetID = 0;
  field.CharLength = 1;
  field.Length = 0;
  field.Scale = 0;
  field.SetSubDataType(0);

  // Table.
  TSQLInfo& info = Cmd().GetSQLInfo();
  const std::size_t slot = static_cast<std::size_t>(index - 1);
  const std::string relName = info.QuoteIfNeeded(relation);
  const std::string relAlias =
      info.QuoteIfNeeded(slot < RelationAliases.size() ? RelationAliases[slot] : std::string());
  field.TableInfo = nullptr;
  if (!relation.empty()) {
    TJWTablesInfo& tables = GetTablesInfo();
    // With an alias the table is looked up by name and alias together, so EMP joined to itself as
    // A and B gets two entries and each column points at its own.
    TJWTableInfo* table = relAlias.empty() ? tables.FindByName(relName)
                                           : tables.FindByNameAndAlias(relName, relAlias, true);
    if (!table) {
      table = tables.Add();
      table->SetTableName(relName);
      if (!relAlias.empty()) table->SetTableAlias(relAlias);
    }
    field.TableInfo = table;
  }

  const int sqlType = var.GetSQLType();
  field.DBType = ZQNDataTypeMap::SQLTypeToDBType(sqlType, var.GetSQLSubType());
  field.DBLength = var.GetSQLLen();
  // The client gives the scale as a negative power of ten: a NUMERIC(9,2) arrives as -2 and is
  // kept as 2.
  field.DBScale = std::abs(var.GetSQLScale());
  field.SQLSubType = var.GetSQLSubType();

  // What the SQL type means (ZQNSQLTypes): for text, the DB_KEY column and
  // the character set with its bytes per character; for an integer, its
  // display precision when the server gives no length; for a blob, a text
  // blob's character set under Use Unicode.
  const ZQNSQLTypes::TSQLTypeEntry& typeEntry = ZQNSQLTypes::SQLTypeEntry(sqlType);
  if (typeEntry.Family == TSQLFamily::Text) {
    if (field.ActualName == "DB_KEY" || field.ActualName == "RDB$DB_KEY") {
      // Both names become the real name of the pseudo column. The sub-type set here makes
      // GetDefaultFieldType choose dtBytes, keeps the value out of the heap-held kinds and keeps
      // the field from being Required.
      field.Name = field.ActualName = "RDB$DB_KEY";
      field.SetSubDataType(dtDbKey);
      field.ReadOnly = true;
    }
    // For text, the low byte of the sub-type is the character set and the byte above it the
    // collation, so the collation is masked off.
    field.CharsetID = var.GetSQLSubType() & 255;
    field.CharLength = GDSConnection->GetCharsetBytesPerChar(field.CharsetID, effectiveName);
    if (field.CharLength < 1) field.CharLength = 1;
  }
  field.DBLength = ZQNSQLTypes::DescribedLength(typeEntry, field.DBLength, field.SQLSubType);
  if (typeEntry.Family == TSQLFamily::Blob && GetUseUnicode() && !relation.empty())
    DetectTextBlobCharset(field, relation);
  // The character set the server sends the text in, for reads of another
  // width: the one described (a text blob's in its scale).
  field.TextCharset = ZQNSQLTypes::DescribedTextCharset(var, GDSConnection->GetConnCharsetID());

  TDataType dataType = 0, sub = 0;
  int length = 0, scale = 0;
  bool fixed = false;
  DetectFieldType(field.Name, field.DBType, field.DBLength, field.DBScale, field.SubDataType() == dtDbKey,
                  field.CharsetID, field.CharLength, field.TableInfo != nullptr, dataType, sub, length, scale, fixed);
  // From here DBLength counts characters. DetectFieldType has to run first because it works with
  // bytes: 20 characters of 4 bytes each are described as 80, and 80 / 4 gives 20.
  if (field.DBType == zqnChar || field.DBType == zqnVarchar) field.DBLength /= std::max(field.CharLength, 1);
  if (dataType == dtFloat || dataType == dtBCD || dataType == dtFMTBCD) field.DBLength = length;
  field.SetDataType(dataType);
  // A sub-type already present is dtDbKey from the text step above, and it must not be replaced.
  if (field.SubDataType() == 0) field.SetSubDataType(sub);
  // Length is a 16-bit field, so the 2147483647 that DetectFieldType gives for memos is stored as
  // 65535.
  field.Length = static_cast<std::uint16_t>(std::min(length, 65535));
  field.Scale = static_cast<std::uint16_t>(scale);
  field.Fixed = fixed;

  bool textDelivery = false;
  // A type delivered as text when shown as text (INT128, DECFLOAT, the
  // time-zone values) has its text length.
  const int len = typeEntry.TextLength;
  // Here the client itself formats the value as text of a fixed length. The flag then skips the
  // length changes below, which would otherwise overwrite the length just set.
  if ((FieldsAsString || dataType == dtString || dataType == dtWideString) && len > 0) {
    field.DBLength = len;
    field.Length = static_cast<std::uint16_t>(len);
    SetDeliveredType(var, SQL_TEXT);
    var.SetSQLLen(len);
    textDelivery = true;
  }
  if (!textDelivery) {
    if (FieldsAsString && dataType >= 1 && dataType <= 6) {
      var.SetSQLLen(field.Length);
      SetDeliveredType(var, SQL_TEXT);
    }
    if (field.DataType() == dtWideString || field.SubDataType() == dtWideString ||
        field.SubDataType() == dtFixedWideString)
      var.SetSQLLen(field.Length);
  }

  // Heap strings.
  if ((!FlatBuffers && field.Length >= 32) || (field.DataType() == dtWideString && field.Length > 32765)) {
    // Without FlatBuffers a length of 31 stays in the record and 32 moves to the heap; UTF-16 text
    // longer than 32765 moves in either case. A DB_KEY keeps its dtBytes form in the record.
    switch (field.DataType()) {
      case dtString: field.SetDataType(dtExtString); break;
      case dtWideString: field.SetDataType(dtExtWideString); break;
      case dtBytes:
      case dtVarBytes:
        if (field.SubDataType() != dtDbKey) field.SetDataType(dtExtVarBytes);
        break;
      default: break;
    }
  }
  // Size has to be computed after the heap decision, since a heap-held kind takes a different room
  // than the text itself. A date-time delivered with its time zone needs 12 bytes because the zone
  // follows the time stamp.
  const int deliveredType = var.GetSQLType();
  if (field.DataType() == dtDateTime && (deliveredType == SQL_TIMESTAMP_TZ || deliveredType == SQL_TIMESTAMP_TZ_EX))
    field.Size = 12;
  else
    field.Size = GetBufferSize(field.DataType(), field.Length);

  switch (field.DataType()) {
    case dtFloat:
      // An SQL_FLOAT column keeps its 4-byte delivery and is widened after the fetch. Everything
      // else is converted to a double by the client, which applies the scale itself, so the
      // variable's scale must become 0.
      if (var.GetSQLType() != SQL_FLOAT) {
        SetDeliveredType(var, SQL_DOUBLE);
        var.SetSQLScale(0);
        var.SetSQLLen(8);
      }
      break;
    case dtBCD:
      // The client is asked for a 64-bit integer with four decimal places whatever the column's
      // own scale, so 12.5 arrives as 125000.
      SetDeliveredType(var, SQL_INT64);
      var.SetSQLScale(-4);
      var.SetSQLLen(8);
      break;
    case dtBool: {
      // Only some clients can deliver a Boolean type. Version 25000 gets a 16-bit integer, as does
      // 65000 on a server that is not Firebird, while 30000 on Firebird keeps the described type.
      const std::int64_t client = GetGDS()->GetClientVersion().Version;
      if (client < 70000 && (!IsFirebirdServer() || client < 30000)) {
        SetDeliveredType(var, SQL_SHORT);
        var.SetSQLLen(2);
      }
      break;
    }
    case dtExtVarBytes:
      // The varying form puts a length word before the bytes, which tells how many of them belong
      // to the value.
      SetDeliveredType(var, SQL_VARYING);
      break;
    case dtArray: {
      std::string table = TrimStr(field.GetTableName());
      if (info.IsQuoted(table)) table = info.Unquote(table);
      const RefPtr<TZQNArrayType> type =
          MakeRef<TZQNArrayType>(GDSConnection, GetTransaction(), table, field.ActualName, true);
      field.SetObjectType(type.Get());
      break;
    }
    default:
      break;
  }
  AdjustDelivery(field, var);

  // Replaces the value from DetectFieldType, because what counts is how the client delivers: a
  // number shown as text through SQL_TEXT is now fixed too.
  field.Fixed = var.GetSQLType() == SQL_TEXT;
  field.Nullable = var.IsNullable();
  // A value must be supplied only for a real table column that refuses NULL; expressions and the
  // DB_KEY are left out.
  field.Required = !field.Nullable && !relation.empty() && field.SubDataType() != dtDbKey;
  HasWideStrings = HasWideStrings || field.DataType() == dtWideString;
}

// Makes the client's delivery fit the record's form where the choices above
// leave a mismatch (a chosen kind narrower or other than the column's).
void TGDSRecordSet::AdjustDelivery(TZQNFieldDesc& field, TSQLVARAccessor& var) {
  const int sqlType = var.GetSQLType();
  const bool isText = ZQNSQLTypes::SQLTypeEntry(sqlType).Family == TSQLFamily::Text;
  const TDataType dt = field.DataType();
  // Type and length are changed together so that the client writes exactly the width of the record
  // slot. With a rule that maps an INTEGER column to dtInt64, the type becomes SQL_INT64 and the
  // length 8. The scale is left alone, and a variable already of the right type is not touched.
  auto deliverInteger = [&](int type, int len) {
    if (sqlType == type) return;
    SetDeliveredType(var, type);
    var.SetSQLLen(len);
  };
  switch (dt) {
    // The 8-bit kinds are delivered as 16-bit integers too.
    case dtInt16:
    case dtUInt8:
    case dtInt8:
    case dtUInt16:
      deliverInteger(SQL_SHORT, 2);
      break;
    case dtInt32:
    case dtUInt32:
      deliverInteger(SQL_LONG, 4);
      break;
    case dtInt64:
    case dtUInt64:
      deliverInteger(SQL_INT64, 8);
      break;
    case dtSingle:
      if (sqlType != SQL_FLOAT) {
        SetDeliveredType(var, SQL_FLOAT);
        var.SetSQLScale(0);
        var.SetSQLLen(4);
      }
      break;
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
      // A number or date mapped to text is converted by the client, so its scale no longer applies
      // and the room is the field's length. Columns that are text already keep their delivery.
      if (!isText) {
        SetDeliveredType(var, SQL_TEXT);
        var.SetSQLScale(0);
        var.SetSQLLen(field.Length);
      }
      break;
    case dtMemo:
    case dtWideMemo:
      // A memo that holds a short text value rather than a blob needs text delivery in the same
      // way; a real blob keeps its ID.
      if (ShowsString(field) && !isText) {
        SetDeliveredType(var, SQL_TEXT);
        var.SetSQLLen(field.Length);
      }
      break;
    default:
      break;
  }
}

// Chooses a column's data type, sub-type, length and scale from the database type. A mapping rule
// with a fetch converter comes first, and then FieldsAsString and LongStrings have no say;
// otherwise GetDefaultFieldType proposes a type that those two options may change. The switch at
// the end sets the length each chosen type needs. dbLength is in bytes here.
void TGDSRecordSet::DetectFieldType(const std::string& fieldName, TDataType dbType, std::int32_t dbLength,
                                    std::int32_t dbScale, bool isDbKey, std::int32_t charsetID,
                                    std::int32_t /*charLength*/, bool /*hasTable*/, TDataType& dataType,
                                    TDataType& subDataType, int& length, int& scale, bool& fixed) {
  length = dbLength;
  scale = dbScale;
  int effective = dbLength;
  if (TFetchConverter* converter = FindMappedFetchConverter(fieldName, dbType, dbLength, dbScale, charsetID)) {
    dataType = converter->FieldType;
    if (IsBlobKind(dataType)) length = 0;
    subDataType = converter->DBType;
    effective = dbLength;
  } else {
    GetDefaultFieldType(dbType, dbLength, dbScale, isDbKey, charsetID, dataType, subDataType, length, effective);
    if (IsBlobKind(dataType)) length = 0;
    // The type the field would have had is kept as the sub-type. Blobs and arrays cannot be shown
    // as a string this way, and byte values stay 8-bit even under Use Unicode.
    if (FieldsAsString && !IsBlobKind(dataType) && dataType != dtArray) {
      subDataType = dataType;
      dataType = (GetUseUnicode() && dataType != dtBytes && dataType != dtVarBytes) ? dtWideString : dtString;
    }
    // Without LongStrings a value of 255 bytes stays a string and one of 256 becomes a memo. The
    // string type left in the sub-type marks such a memo, and the switch below gives it its real
    // length instead of the unlimited one.
    if (!LongStrings && effective > 255) {
      if (dataType == dtString) {
        dataType = dtMemo;
        subDataType = dtString;
      } else if (dataType == dtWideString) {
        dataType = dtWideMemo;
        subDataType = dtWideString;
      }
    }
  }
  // Time values carry the server's four fraction digits (1/10,000 s).
  if (dbType == zqnTimeStamp || dbType == zqnTime) scale = 4;
  switch (dataType) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      length = effective;
      break;
    case dtFloat:
      scale = dbScale;
      length = dbType == zqnFloat ? 7 : 20;
      break;
    case dtBCD:
      scale = dbScale;
      length = 19;
      break;
    case dtFMTBCD:
      scale = dbScale;
      // The 16-byte and DECFLOAT types keep the length they came with, since 19 digits would be
      // too few for them.
      if (dbType != zqnInt128 && dbType != zqnDecFloat16 && dbType != zqnDecFloat34) length = 19;
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      if (dataType != dtBlob) length = 2147483647;
      if (subDataType == dtString || subDataType == dtWideString) length = effective;
      break;
    default:
      break;
  }
  // Decided by the database type, so it also holds for a type chosen by a rule. The fixed sub-type
  // is set last and replaces the one recorded for FieldsAsString or for a memo's fallback only
  // where the data type is still a string.
  fixed = dbType == zqnChar || dbType == zqnBinary;
  if (fixed) {
    if (dataType == dtString || dataType == dtExtString) subDataType = dtFixedString;
    if (dataType == dtWideString || dataType == dtExtWideString) subDataType = dtFixedWideString;
  }
}

// Gives the built-in type of a database type. effectiveLength is the room the value needs when it
// is shown as text, which DetectFieldType uses for its string and byte kinds; length counts the
// digits of a number. Without a connection all the options read from it count as off. An unknown
// database type raises.
void TGDSRecordSet::GetDefaultFieldType(TDataType dbType, std::int32_t dbLength, std::int32_t dbScale, bool isDbKey,
                                        std::int32_t charsetID, TDataType& dataType, TDataType& subDataType,
                                        int& length, int& effectiveLength) {
  length = 0;
  subDataType = 0;
  effectiveLength = dbLength;
  const bool simple = GDSConnection && GDSConnection->GetSimpleNumericMap();
  const bool useFMTBCD = GDSConnection && GDSConnection->NumericsAsFMTBCD && GetSQLDialect() != 1;
  const bool useBCD = GDSConnection && GDSConnection->NumericsAsBCD;
  // The digits an integer type can have, or under the simple map those it can hold in full: a
  // 32-bit integer reaches 10 digits, but only 9 of them are free.
  const int w16 = simple ? 4 : 5, w32 = simple ? 9 : 10, w64 = simple ? 18 : 20;
  const bool exact = dbType == zqnDecimal || dbType == zqnNumeric;
  // The integer storage decides the width of an exact number, not its
  // declared precision: a slot is never narrower than the stored value.
  const std::int32_t precision = exact ? StoragePrecision(dbLength) : dbLength;
  // An exact number gets here by a precision above 18, which StoragePrecision gives for 16 bytes.
  // No integer kind below could hold such a value.
  if (dbType == zqnDecFloat16 || dbType == zqnDecFloat34 || dbType == zqnInt128 || (exact && precision > 18)) {
    if (useFMTBCD) {
      dataType = dtFMTBCD;
      length = 41;
    } else {
      dataType = dtFloat;
      length = 8;
    }
    return;
  }
  bool number = false;
  switch (dbType) {
    case zqnBoolean: dataType = dtBool; effectiveLength = 1; return;
    case zqnSmallInt: dataType = dtInt16; length = w16; number = true; break;
    case zqnInteger: dataType = dtInt32; length = w32; number = true; break;
    case zqnBigInt: dataType = dtInt64; length = w64; number = true; break;
    case zqnFloat: dataType = dtFloat; subDataType = dtSingle; effectiveLength = 17; return;
    case zqnDouble: dataType = dtFloat; subDataType = dtFloat; effectiveLength = 17; return;
    case zqnDecimal:
    case zqnNumeric:
      // The precision tested is that of the storage: a DECIMAL stored in 4 bytes gives 9 and
      // becomes dtInt32 even if it declares fewer digits.
      if (precision <= 4) {
        dataType = dtInt16;
        length = w16;
      } else if (precision <= 9) {
        dataType = dtInt32;
        length = w32;
      } else {
        dataType = dtInt64;
        length = w64;
      }
      number = true;
      break;
    case zqnDate: dataType = dtDate; effectiveLength = 11; return;
    case zqnTime: dataType = dtTime; effectiveLength = 13; return;
    case zqnTimeStamp: dataType = dtDateTime; effectiveLength = 25; return;
    case zqnChar:
    case zqnVarchar:
      dataType = isDbKey ? dtBytes : (GetUseUnicode() ? dtWideString : dtString);
      return;
    case zqnBinary: dataType = dtBytes; return;
    case zqnVarbinary: dataType = isDbKey ? dtBytes : dtVarBytes; return;
    case zqnBlob: dataType = dtBlob; return;
    case zqnText: {
      const bool memos = GDSConnection && GDSConnection->GetEnableMemos();
      if (!memos) {
        dataType = dtBlob;
      } else if (!GetUseUnicode()) {
        dataType = dtMemo;
      } else {
        // DescribeField calls DetectTextBlobCharset before this decision. Where that found no
        // answer the set is still 0, which counts as wide.
        const bool wide = charsetID == 3 || charsetID == 4 || charsetID == 0 ||
                          (GetGDS() && GetGDS()->GetClientVersion().Version > 70000 && GDSConnection &&
                           GDSConnection->GetDBCharsetID() == 59);
        dataType = wide ? dtWideMemo : dtMemo;
      }
      return;
    }
    case zqnArray: dataType = dtArray; return;
    case zqnTimeTZ:
    case zqnTimeStampTZ:
    case zqnTimeTZEx:
    case zqnTimeStampTZEx: {
      // Without the time-zone types the field becomes a plain time or date-time, and the sub-type
      // keeps which time-zone kind it came from.
      const bool objects = GDSConnection && GDSConnection->GetUseTimeZoneTypes();
      const TDataType kind = dbType == zqnTimeTZ         ? dtTimeTZ
                             : dbType == zqnTimeStampTZ  ? dtTimeStampTZ
                             : dbType == zqnTimeTZEx     ? dtTimeTZEx
                                                         : dtTimeStampTZEx;
      const bool isTime = dbType == zqnTimeTZ || dbType == zqnTimeTZEx;
      if (objects) {
        dataType = kind;
      } else {
        dataType = isTime ? dtTime : dtDateTime;
        subDataType = kind;
      }
      return;
    }
    default:
      throw Exception(ZQNRecordSetConsts::SDataTypeNotSupported);
  }
  if (number) {
    // Unscaled integers keep their integer type unless the simple map is on. A NUMERIC(10,2)
    // stored in 8 bytes becomes dtBCD with NumericsAsBCD; with scale 6 it becomes dtFMTBCD if that
    // is enabled and dtFloat if not. Under the simple map its 18 digits exceed the 14 allowed for
    // dtBCD, so it passes on to the other two.
    if (dbScale != 0 || (simple && exact)) {
      if (dbScale <= 4 && useBCD && (!simple || length <= 14))
        dataType = dtBCD;
      else if (useFMTBCD)
        dataType = dtFMTBCD;
      else
        dataType = dtFloat;
    }
    // One more character for the sign: with 10 digits, the 11 characters of -2147483648 fit.
    effectiveLength = length + 1;
  }
}

TJWMapRule* TGDSRecordSet::FindFieldMapRule(const std::string& fieldName, TDataType dbType, std::int32_t dbLength,
                                            std::int32_t dbScale, std::int32_t charsetID, bool keyFieldsExcepted) {
  // The description leaves key fields out of the mapping, so they are fetched in their default
  // type. GetFieldMapRule asks without this exception and can still find a rule for them.
  if (keyFieldsExcepted && !GetKeyFields().empty()) {
    std::vector<std::string> keys;
    Cmd().GetSQLInfo().NamesFromList(GetKeyFields(), keys, true);
    if (std::find(keys.begin(), keys.end(), fieldName) != keys.end()) return nullptr;
  }
  TJWConnection* connection = GetConnection();
  // The first match wins, in this order: the record set's rules by field, the connection's by
  // field, the record set's by type, the connection's by type. A connection rule that names the
  // field therefore beats a record set rule for its type.
  if (TJWMapRule* r = GetMapRules().FindRuleForField(fieldName, dbType, dbLength, dbScale)) return r;
  if (connection)
    if (TJWMapRule* r = connection->GetMapRules().FindRuleForField(fieldName, dbType, dbLength, dbScale)) return r;
  if (auto* own = dynamic_cast<TZQNMapRules*>(&GetMapRules()))
    if (TJWMapRule* r = own->FindRuleForType(dbType, dbLength, dbScale, charsetID)) return r;
  if (connection)
    if (auto* rules = dynamic_cast<TZQNMapRules*>(&connection->GetMapRules()))
      return rules->FindRuleForType(dbType, dbLength, dbScale, charsetID);
  return nullptr;
}

TFetchConverter* TGDSRecordSet::FindMappedFetchConverter(const std::string& fieldName, TDataType dbType,
                                                         std::int32_t dbLength, std::int32_t dbScale,
                                                         std::int32_t charsetID) {
  TJWMapRule* rule = FindFieldMapRule(fieldName, dbType, dbLength, dbScale, charsetID, true);
  // Null, here or from the converter manager, sends DetectFieldType to the default type; the rule
  // is then left to GetFieldMapRule.
  if (!rule) return nullptr;
  return ZQNDataTypeMap::ZQNConverterManager().FindFetchConverter(dbType, dbLength, dbScale, rule->FieldType);
}

// Tells whether a described field still needs a conversion when its value is read. If the
// description already gave it the rule's type, both the rule and the converter come back null, so
// the value is not converted twice.
TOnDemandConverter* TGDSRecordSet::GetFieldMapRule(TJWFieldDesc* field, TJWMapRule*& rule) {
  auto* f = AsZQN(field);
  rule = FindFieldMapRule(field->Name, field->DBType, field->DBLength, field->DBScale, f ? f->CharsetID : -1, false);
  if (!rule) return nullptr;
  const TDataType dt = field->DataType();
  const TDataType ft = rule->FieldType;
  // A heap-held string counts as the same type as the string a rule asks for, because only its
  // storage differs.
  const bool same = ft == dt || (ft == dtString && dt == dtExtString) || (ft == dtWideString && dt == dtExtWideString);
  auto* zr = dynamic_cast<TZQNMapRule*>(rule);
  // In a rule, -1 for the length or the scale means that it sets none, so it cannot differ from
  // the field's.
  if (same && (!zr || zr->CharsetID != -1) && (rule->FieldLength == -1 || rule->FieldLength == field->DBLength) &&
      (rule->FieldScale == -1 || rule->FieldScale == field->DBScale)) {
    rule = nullptr;
    return nullptr;
  }
  // The varying byte kinds look up their converters under the plain byte kinds.
  TDataType source = dt;
  if (source == dtVarBytes) source = dtBytes;
  if (source == dtExtVarBytes) source = dtExtBytes;
  return ZQNDataTypeMap::ZQNConverterManager().GetOnDemandConverter(source, ft);
}

std::string TGDSRecordSet::GetArrayFieldName(TObjectType* objectType, int index) {
  auto* type = dynamic_cast<TZQNArrayType*>(objectType);
  // Elements are named by their position in the declared bounds: with a low bound of 1, index 0 is
  // "[1]". Without an array type the count starts at 0.
  return "[" + std::to_string((type ? type->GetLowBound() : 0) + index) + "]";
}

void TGDSRecordSet::DetectTextBlobCharset(TZQNFieldDesc& field, const std::string& tableName) {
  TGDS* gds = GetGDS();
  const std::int64_t client = gds->GetClientVersion().Version;
  // For these clients the set follows from the connection's character set, and the catalog call
  // below is not made.
  if (client >= 21000 && client < 60000) {
    field.CharsetID = GDSConnection->GetConnCharsetID() == 4 ? 4 : 3;
    field.CharLength = GDSConnection->GetCharsetBytesPerChar(field.CharsetID, tableName);
    return;
  }
  TGDSTransaction* transaction = GetTransaction();
  // The lookup needs a transaction handle. Without one the field keeps the character set
  // DescribeField gave it.
  if (!transaction) return;
  // ISC_BLOB_DESC: subtype, charset, segment size (16-bit each), then the
  // field and relation names (32 bytes each).
  alignas(8) std::uint8_t desc[72] = {};
  const bool unicode = GetUseUnicode();
  ZQNCall::TClientText table = ZQNCall::StringToClientText(tableName, unicode);
  ZQNCall::TClientText column = ZQNCall::StringToClientText(field.ActualName, unicode);
  const ISC_STATUS result =
      gds->isc_blob_lookup_desc(GDSCommand->GetStatusVector(), GDSConnection->GetDatabaseHandleCell(),
                                transaction->GetHandleCell(), reinterpret_cast<const ISC_UCHAR*>(table.c_str()),
                                reinterpret_cast<const ISC_UCHAR*>(column.c_str()), desc, nullptr);
  // The client places the error code in the second entry of the status vector, so both it and the
  // returned value are compared. This must come before CheckStatus, which would raise.
  if (result == isc_bad_blob_lookup_desc || GDSCommand->GetStatusVector()[1] == isc_bad_blob_lookup_desc) return;
  CheckStatus(result);
  field.CharsetID = Load<std::int16_t>(desc + 2);
  field.CharLength = GDSConnection->GetCharsetBytesPerChar(field.CharsetID, tableName);
}

std::unique_ptr<TGDSRecordSet> TGDSRecordSet::CreateInternalRecordSet(const std::string& sql) {
  // The query shares this record set's connection and transaction. LongStrings keeps text over 255
  // bytes from turning into a memo, and trimming drops the padding of the CHAR name columns.
  // InternalQuery is not set here: each caller must set it before opening.
  std::unique_ptr<TGDSRecordSet> recordSet = TJWRecordSet::New<TGDSRecordSet>();
  recordSet->SetConnection(GDSConnection);
  recordSet->SetTransaction(GetTransaction());
  recordSet->SetSQL(sql);
  recordSet->SetProp(JWProps::prFlatBuffers, Variant(false));
  recordSet->SetProp(JWProps::prLongStrings, Variant(true));
  recordSet->SetTrimFixedChar(true);
  return recordSet;
}

std::string TGDSRecordSet::GetTableNamesList(bool integersOnly) {
  // The set removes duplicates, so a table joined to itself or giving several columns is named
  // once.
  std::set<std::string> names;
  for (int i = 0; i < Fields->GetCount(); ++i) {
    auto* f = AsZQN(Fields->GetItem(i));
    if (!f || f->HasParent() || !f->TableInfo) continue;
    if (integersOnly && f->DataType() != dtInt16) continue;
    // The system tables hold bare names, so the SQL quotes are removed first; the name is then
    // quoted again as a string literal for the IN list.
    names.insert(ZQNConnection::QuoteSQLString(Cmd().GetSQLInfo().Unquote(f->TableInfo->TableName())));
  }
  return QsFunctions::Join({names.begin(), names.end()}, ", ");
}

namespace {

// Runs an internal record set to its end and hands each row's values.
template <class F>
void ForEachRow(TGDSRecordSet& recordSet, F f) {
  // The vector handed to f is reused for the next row, so f must copy what it wants to keep.
  // GetEOF is tested after each GetNextRecord, and an empty result never calls f.
  recordSet.SetProp(JWProps::prFetchAll, Variant(true));
  recordSet.Open();
  TRecBuf buffer(recordSet);
  recordSet.SetToBegin();
  std::vector<Variant> row(static_cast<std::size_t>(recordSet.Fields->GetCount()));
  for (;;) {
    recordSet.GetNextRecord(buffer.Get());
    if (recordSet.GetEOF()) break;
    for (int i = 0; i < recordSet.Fields->GetCount(); ++i)
      recordSet.GetFieldAsVariant(recordSet.Fields->GetItem(i), buffer.Get(), row[static_cast<std::size_t>(i)]);
    f(row);
  }
  recordSet.Close();
}

// NULL and a blank name both give an empty string.
std::string VarText(const Variant& v) { return v.IsNull() ? std::string() : TrimRightBlanks(v.AsString()); }

}  // namespace

void TGDSRecordSet::FillDomainInfo(bool integersOnly) {
  const std::string list = GetTableNamesList(integersOnly);
  if (list.empty()) return;
  std::unique_ptr<TGDSRecordSet> query = CreateInternalRecordSet(
      "SELECT RDB$RELATION_NAME, RDB$FIELD_NAME, RDB$FIELD_SOURCE FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME "
      "IN (" + list + ")");
  query->InternalQuery = true;
  TSQLInfo& info = Cmd().GetSQLInfo();
  ForEachRow(*query, [&](const std::vector<Variant>& row) {
    const std::string relation = VarText(row[0]), name = VarText(row[1]), source = VarText(row[2]);
    // All fields are searched for each catalog row, because one column can be selected several
    // times. The filters repeat those of GetTableNamesList, and names are compared with their
    // case.
    for (int i = 0; i < Fields->GetCount(); ++i) {
      auto* f = AsZQN(Fields->GetItem(i));
      if (!f || f->HasParent() || !f->TableInfo) continue;
      if (integersOnly && f->DataType() != dtInt16) continue;
      if (f->ActualName == name && info.Unquote(f->TableInfo->TableName()) == relation) f->DomainName = source;
    }
  });
}

namespace {

// A NUMERIC or DECIMAL field, whose declared precision the describe lacks.
bool IsExactField(const TZQNFieldDesc& f) { return f.DBType == zqnNumeric || f.DBType == zqnDecimal; }

// A CHAR or VARCHAR field (its DBLength in characters) the server may have
// described cut to its message's limit: one of several bytes a character
// at that limit.
bool IsCutTextField(const TZQNFieldDesc& f) {
  // The test includes the limit itself, since a cut column and one that really has that many
  // characters look alike. FillDeclaredPrecisions tells them apart by the declared count.
  return (f.DBType == zqnChar || f.DBType == zqnVarchar) && f.CharLength > 1 &&
         f.DBLength >= ZQNSQLTypes::MaxMessageTextChars(f.CharLength);
}

}  // namespace

void TGDSRecordSet::FillDeclaredPrecisions() {
  // The same test picks the tables for the query and the fields for its answers, so no field is
  // filled that did not ask for it.
  const auto wanted = [](const TZQNFieldDesc* f) {
    return f && !f->HasParent() && f->TableInfo && (IsExactField(*f) || IsCutTextField(*f));
  };
  std::set<std::string> names;
  for (int i = 0; i < Fields->GetCount(); ++i) {
    auto* f = AsZQN(Fields->GetItem(i));
    if (!wanted(f)) continue;
    names.insert(ZQNConnection::QuoteSQLString(Cmd().GetSQLInfo().Unquote(f->TableInfo->TableName())));
  }
  if (names.empty()) return;
  const std::string list = QsFunctions::Join({names.begin(), names.end()}, ", ");
  std::unique_ptr<TGDSRecordSet> query = CreateInternalRecordSet(
      "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, F.RDB$FIELD_PRECISION, F.RDB$CHARACTER_LENGTH "
      "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE "
      "(F.RDB$FIELD_PRECISION > 0 OR F.RDB$CHARACTER_LENGTH > 0) AND RF.RDB$RELATION_NAME IN (" + list + ")");
  query->InternalQuery = true;
  TSQLInfo& info = Cmd().GetSQLInfo();
  ForEachRow(*query, [&](const std::vector<Variant>& row) {
    const std::string relation = VarText(row[0]), name = VarText(row[1]);
    const std::int32_t precision = row[2].IsNull() ? 0 : row[2].AsInteger();
    const std::int32_t characters = row[3].IsNull() ? 0 : row[3].AsInteger();
    for (int i = 0; i < Fields->GetCount(); ++i) {
      auto* f = AsZQN(Fields->GetItem(i));
      if (!wanted(f) || f->ActualName != name || info.Unquote(f->TableInfo->TableName()) != relation) continue;
      if (IsExactField(*f))
        f->DeclaredPrecision = precision;
      else if (characters > f->DBLength)
        f->DeclaredLength = characters;
    }
  });
}

int TGDSRecordSet::DeclaredInputPrecision(int index, int scale) {
  if (GDSCommand == nullptr || !GDSCommand->HasStatement() || index < 0) return 0;
  const std::string& sql = GDSCommand->GetSQL();
  // The answers hold as long as the text does, so asking for each marker in turn runs at most one
  // query. A text without markers leaves the list empty and is matched again at each call, but
  // then no table is found and no query runs.
  if (sql != DeclaredInputSQL || DeclaredInputs.empty()) {
    DeclaredInputSQL = sql;
    DeclaredInputs.clear();
    const std::vector<ZQNParamColumns::TMarkerColumn> columns = ZQNParamColumns::MatchMarkers(sql);
    DeclaredInputs.assign(columns.size(), {0, 0});
    std::set<std::string> tables;
    for (const auto& c : columns)
      if (c.Matched()) tables.insert(ZQNConnection::QuoteSQLString(c.Table));
    // The declared precision is an extra fact, so a failed catalog query must not fail the caller;
    // the answers fall back to 0.
    if (!tables.empty()) try {
      const std::string list = QsFunctions::Join({tables.begin(), tables.end()}, ", ");
      std::unique_ptr<TGDSRecordSet> query = CreateInternalRecordSet(
          "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, F.RDB$FIELD_PRECISION, F.RDB$FIELD_SCALE "
          "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
          "WHERE F.RDB$FIELD_PRECISION > 0 AND RF.RDB$RELATION_NAME IN (" + list + ")");
      query->InternalQuery = true;
      ForEachRow(*query, [&](const std::vector<Variant>& row) {
        const std::string relation = VarText(row[0]), name = VarText(row[1]);
        const int precision = row[2].IsNull() ? 0 : row[2].AsInteger();
        // The catalog stores scales as negative numbers, and the caller asks with a positive one:
        // -2 becomes 2.
        const int fieldScale = row[3].IsNull() ? 0 : -row[3].AsInteger();
        for (std::size_t i = 0; i < columns.size(); ++i)
          if (columns[i].Table == relation && columns[i].Column == name) DeclaredInputs[i] = {precision, fieldScale};
      });
    } catch (...) {
      // The storage precision answers instead.
      DeclaredInputs.assign(columns.size(), {0, 0});
    }
  }
  if (static_cast<std::size_t>(index) >= DeclaredInputs.size()) return 0;
  const auto& answer = DeclaredInputs[static_cast<std::size_t>(index)];
  // The scale guards against a wrong match: for a NUMERIC(9,2) column, scale 2 answers 9 and scale
  // 4 answers 0.
  return answer.first > 0 && answer.second == scale ? answer.first : 0;
}

void TGDSRecordSet::DescribeBooleanField() {
  // With DomainNames on, the names were loaded just before. Otherwise they are loaded here for
  // dtInt16 fields alone, so wider integers have an empty domain name and fail the test below.
  if (!DomainNames) FillDomainInfo(true);
  for (int i = 0; i < Fields->GetCount(); ++i) {
    auto* f = AsZQN(Fields->GetItem(i));
    if (!f) continue;
    const TDataType dt = f->DataType();
    if (dt != dtInt16 && dt != dtInt32 && dt != dtInt64) continue;
    // The word may stand anywhere in the domain's name and in any case, so D_Boolean matches as
    // well.
    if (UpperCaseStr(f->DomainName).find("BOOLEAN") == std::string::npos) continue;
    // The integer type must be saved before dtBool replaces it; the sub-type then still tells what
    // the field was made from.
    f->SetSubDataType(dt);
    f->SetDataType(dtBool);
    f->Size = 2;
    if (f->ActualFieldNo >= 0 && f->ActualFieldNo < OutSQLDA->GetSQLN()) AdjustDelivery(*f, OutSQLDA->Vars(f->ActualFieldNo));
  }
}

// Marks the fields that come from computed table columns as read-only. The query returns only
// columns with a computed expression and leaves out views, so each row it gives names a column
// that cannot be written.
void TGDSRecordSet::FillComputedFields() {
  const std::string list = GetTableNamesList(false);
  if (list.empty()) return;
  std::unique_ptr<TGDSRecordSet> query = CreateInternalRecordSet(
      "SELECT RELFL.RDB$FIELD_NAME, RELFL.RDB$RELATION_NAME, FLD.RDB$COMPUTED_BLR FROM RDB$FIELDS FLD JOIN "
      "RDB$RELATION_FIELDS RELFL ON (RELFL.RDB$FIELD_SOURCE = Fld.RDB$FIELD_NAME) JOIN RDB$RELATIONS REL ON "
      "(REL.RDB$RELATION_NAME = RELFL.RDB$RELATION_NAME) WHERE (RELFL.RDB$RELATION_NAME IN (" +
      list + ")) AND (NOT Fld.RDB$COMPUTED_BLR IS NULL) AND (REL.RDB$VIEW_BLR IS NULL)");
  query->InternalQuery = true;
  // Only whether the expression is NULL matters, so its blob contents need not be read.
  query->SetProp(ZQNRecordSetProps::prDeferredBlobRead, Variant(true));
  TSQLInfo& info = Cmd().GetSQLInfo();
  ForEachRow(*query, [&](const std::vector<Variant>& row) {
    if (row[2].IsNull()) return;
    const std::string name = VarText(row[0]), relation = VarText(row[1]);
    for (int i = 0; i < Fields->GetCount(); ++i) {
      auto* f = AsZQN(Fields->GetItem(i));
      if (!f || !f->TableInfo) continue;
      if (f->Name == name && info.Unquote(f->TableInfo->TableName()) == relation) {
        f->ReadOnly = true;
        // Without this flag a later SetFieldReadOnly could make the computed column writable
        // again.
        f->KeepReadOnly = true;
      }
    }
  });
}

// Collects the tables and aliases of the SQL text for servers that do not report relation aliases.
// It walks each FROM list, then the joins, then the FROM of each further UNION part. A table
// already known from the column descriptions gets its name and alias set; others are added.
void TGDSRecordSet::ParseTablesFromSQL() {
  std::unique_ptr<TZQNParser> parser = TParser::New<TZQNParser>(Cmd().GetSQL());
  // Blanks must be seen here, because a blank is what ends a table name made of several lexemes.
  parser->SkipBlanks = false;
  parser->SkipComments = true;
  TSQLInfo& info = Cmd().GetSQLInfo();
  TJWTablesInfo& tables = GetTablesInfo();
  int code = parser->ToOneOfLexems({cSelect, cWith});
  if (code == cWith) code = parser->ToLexem(cSelect, true);
  if (code == 0 || parser->ToLexem(cFrom, true) == 0) return;
  for (;;) {
    std::string text;
    do code = parser->GetNext(text);
    while (code == LexBlank);
    std::string name;
    // The lexemes are joined until a blank, comma, parenthesis or the end of the text, so a name
    // with a dot or quotes comes out whole.
    while (code != 0 && code != cOpen && code != cClose && code != cComma && code != LexBlank) {
      name += text;
      code = parser->GetNext(text);
    }
    std::string alias;
    bool endedAtComma = code == cComma;
    if (code == LexBlank) {
      do code = parser->GetNext(text);
      while (code == LexBlank);
      if (code == cAs) {
        do code = parser->GetNext(text);
        while (code == LexBlank);
      }
      // The lexeme after the alias is read to step over blanks and then put back, so that the
      // search below can find it. For "A X, B" the comma is put back and found there. For "A, B"
      // it is consumed with the name, and endedAtComma skips the search, which would otherwise run
      // past B.
      if (code == LexIdent) {
        alias = text;
        do code = parser->GetNext(text);
        while (code == LexBlank);
        if (code != 0) parser->Back();
      } else if (code == cComma) {
        endedAtComma = true;
      } else if (code != 0) {
        parser->Back();
      }
    }
    if (name.empty()) return;  // a derived table: nothing to record
    const std::string normalized = info.NormalizeName(name);
    const std::string normalizedAlias = alias.empty() ? std::string() : info.NormalizeName(alias);
    TJWTableInfo* table = alias.empty() ? tables.FindByName(normalized)
                                        : tables.FindByNameAndAlias(normalized, normalizedAlias, true);
    if (!table) {
      // The description may have stored the name without quotes, so a second lookup tries that
      // form before a new entry is made.
      const std::string unquoted = info.Unquote(normalized);
      table = alias.empty() ? tables.FindByName(unquoted) : tables.FindByNameAndAlias(unquoted, normalizedAlias, true);
    }
    if (!table) table = tables.Add();
    table->SetTableName(normalized);
    table->SetTableAlias(std::string());
    if (!alias.empty()) table->SetTableAlias(normalizedAlias);
    if (!endedAtComma) {
      code = parser->ToOneOfLexems({cComma, cJoin, cWhere, cHaving, cGroup, cOrder, cUnion});
      // No table names of this SELECT follow these clauses, so the search jumps to the next UNION
      // and from there to its FROM. A comma or JOIN goes straight on to the next table name, and
      // the end of the text ends the method.
      if (code == cWhere || code == cGroup || code == cHaving || code == cOrder) code = parser->ToLexem(cUnion, true);
      if (code == cUnion) code = parser->ToLexem(cFrom, true);
      if (code == 0) return;
    }
  }
}


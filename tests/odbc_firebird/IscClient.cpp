// The client library's own interface for the tests (see IscClient.h): the
// isc_ functions of libfbclient, linked straight into the test program.
// This file is compiled on its own (tests/CMakeLists.txt): ibase.h names
// its type codes as the ODBC headers do.
#include "tests/odbc_firebird/IscClient.h"

#include <ibase.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace IscClient {

namespace {

// The client library's message (and SQLSTATE) of a failed call.
[[noreturn]] void Fail(const ISC_STATUS* status, const std::string& what) {
  // An SQLSTATE has five characters, and the sixth byte ends the string.
  char state[6] = {0};
  fb_sqlstate(state, status);
  std::string text = std::string(state) + " " + what + ":";
  // fb_interpret writes one line of the message per call, moves this cursor along the status
  // vector and answers 0 at its end. The cursor is a copy, so status itself stays at its start.
  const ISC_STATUS* cursor = status;
  char line[1024];
  while (fb_interpret(line, sizeof line, &cursor) > 0) text += std::string(" ") + line;
  throw std::runtime_error(text);
}

// A status vector reports an error when its first element is 1 and its second a nonzero code. A
// vector that holds only warnings has 0 there and passes.
void Check(const ISC_STATUS* status, const std::string& what) {
  if (status[0] == 1 && status[1] != 0) Fail(status, what);
}

// Days since 1858-11-17 (the client's date) from a civil date, and back
// (proleptic Gregorian calendar).
int64_t DaysFromCivil(int y, int m, int d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day is the last day of its year.
  y -= m <= 2;
  // Division truncates toward zero; taking off 399 first makes it round down for negative years,
  // which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year from March 1 as 0: January is month 10 of that count, so January 1 gives (153
  // * 10 + 2) / 5 + 1 - 1 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 40587;  // 1970-01-01 is day 40587
}
// Undoes DaysFromCivil step by step. Day 40587 becomes 719468, which is era 4 and doe 135080, then
// yoe 369 and doy 306, and from these 1970-01-01.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468 - 40587;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365; otherwise the last days of a leap year or of
  // the 400 years would count as the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}
// The client counts a time in 1/10,000 s since midnight: 01:02:03 with Fraction 4 is 3723 * 10000
// + 4 = 37230004. SetTime takes the same number apart again.
ISC_TIME TimeOf(const TIscValue& v) {
  return static_cast<ISC_TIME>(((v.Hour * 60 + v.Minute) * 60 + v.Second) * 10000 + v.Fraction);
}
void SetTime(TIscValue& v, ISC_TIME t) {
  v.Fraction = static_cast<int>(t % 10000);
  t /= 10000;
  v.Second = static_cast<int>(t % 60);
  v.Minute = static_cast<int>(t / 60 % 60);
  v.Hour = static_cast<int>(t / 3600);
}

// Builds the parameter block of an attach call: a version byte, then for each item its code, a
// length byte and the value. The length has one byte, so a value may have at most 255. An empty
// charset leaves its item out.
std::string Dpb(const std::string& user, const std::string& password, const std::string& charset) {
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  auto item = [&dpb](int code, const std::string& value) {
    dpb += static_cast<char>(code);
    dpb += static_cast<char>(value.size());
    dpb += value;
  };
  item(isc_dpb_user_name, user);
  item(isc_dpb_password, password);
  if (!charset.empty()) item(isc_dpb_lc_ctype, charset);
  return dpb;
}

// An XSQLDA of n variables with a buffer for each.
struct TArea {
  // XSQLDA_LENGTH gives the size of the header with n variables behind it. Even a statement
  // without columns or markers gets room for one, and calloc leaves pointers and counts zero.
  explicit TArea(int n) : Memory(static_cast<char*>(std::calloc(1, XSQLDA_LENGTH(n < 1 ? 1 : n)))) {
    Area()->version = SQLDA_VERSION1;
    // sqln is the room there is; a describe call sets sqld to the number of variables the
    // statement has, which may be larger.
    Area()->sqln = static_cast<short>(n < 1 ? 1 : n);
  }
  ~TArea() { std::free(Memory); }
  XSQLDA* Area() { return reinterpret_cast<XSQLDA*>(Memory); }
  // Buffers for every described variable (sqldata and sqlind).
  void Allocate() {
    for (int i = 0; i < Area()->sqld; ++i) {
      XSQLVAR& var = Area()->sqlvar[i];
      // The low bit of sqltype marks a variable that can be null. With it set, sqlind is in use
      // for each column, and Read can test it without looking at the type.
      var.sqltype |= 1;
      // sqllen does not count the two length bytes in front of a VARCHAR's text, so the 8 extra
      // bytes make room for them.
      Buffers.emplace_back(static_cast<std::size_t>(var.sqllen) + 8, '\0');
      Indicators.emplace_back(0);
    }
    // The pointers are taken in a second loop because a growing vector moves its elements, which
    // would leave pointers taken in the first loop dangling.
    for (int i = 0; i < Area()->sqld; ++i) {
      Area()->sqlvar[i].sqldata = &Buffers[static_cast<std::size_t>(i)][0];
      Area()->sqlvar[i].sqlind = &Indicators[static_cast<std::size_t>(i)];
    }
  }
  char* Memory;
  std::vector<std::string> Buffers;
  std::vector<short> Indicators;
};

}  // namespace

// What the methods of one connection share. There is a single transaction handle, so one piece of
// work must be committed or rolled back before the next Start, and the blob calls need a started
// transaction.
struct TIscConnection::TState {
  isc_db_handle Database = 0;
  isc_tr_handle Transaction = 0;

  // Runs work on a statement allocated for it, in a transaction of its
  // own: committed when work returns, rolled back (and the statement
  // freed) when it throws.
  template <typename TWork>
  void OnStatement(TWork work) {
    ISC_STATUS_ARRAY status;
    // Outside the try block: when the start fails there is neither a statement to free nor a
    // transaction to roll back.
    Start();
    isc_stmt_handle statement = 0;
    try {
      isc_dsql_allocate_statement(status, &Database, &statement);
      Check(status, "allocate");
      work(statement, status);
      // Dropping the statement also zeroes its handle, so if Commit throws, the handler below does
      // not free it a second time.
      isc_dsql_free_statement(status, &statement, DSQL_drop);
      Commit();
    } catch (...) {
      // Reusing status is harmless here, as the exception already carries the message as text.
      // Rollback does not throw either, so the first error is the one the caller sees.
      if (statement) isc_dsql_free_statement(status, &statement, DSQL_drop);
      Rollback();
      throw;
    }
  }

  void Start() {
    ISC_STATUS_ARRAY status;
    // Read committed with record versions: each statement sees what other attachments have
    // committed by then, and reads the last committed version of a row that another transaction is
    // changing. With wait, a conflicting update waits for the other transaction to end.
    static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                               isc_tpb_wait};
    isc_start_transaction(status, &Transaction, 1, &Database, static_cast<unsigned short>(sizeof tpb), tpb);
    Check(status, "start transaction");
  }
  void Commit() {
    ISC_STATUS_ARRAY status;
    // A successful commit zeroes the handle, which turns a later Rollback into a no-op. After a
    // failed one the handle stays, and OnStatement rolls back.
    isc_commit_transaction(status, &Transaction);
    Check(status, "commit");
  }
  void Rollback() {
    ISC_STATUS_ARRAY status;
    if (Transaction) isc_rollback_transaction(status, &Transaction);
    // Cleared even if the rollback failed, since Start needs a zero handle.
    Transaction = 0;
  }

  // The bytes of a blob.
  std::string ReadBlob(ISC_QUAD id) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    isc_open_blob2(status, &Database, &Transaction, &blob, &id, 0, nullptr);
    Check(status, "open blob");
    std::string bytes;
    for (;;) {
      char segment[4096];
      unsigned short length = 0;
      // Two nonzero codes are no errors here, so Check would not do: isc_segstr_eof ends the blob,
      // and isc_segment says the segment is longer than the buffer and goes on with the next call.
      // A segment of 10000 bytes arrives as 4096, 4096 and 1808.
      const ISC_STATUS rc = isc_get_segment(status, &blob, &length, sizeof segment, segment);
      if (rc == isc_segstr_eof) break;
      if (rc != 0 && rc != isc_segment) Fail(status, "read blob");
      bytes.append(segment, length);
    }
    isc_close_blob(status, &blob);
    Check(status, "close blob");
    return bytes;
  }
  // Stores the bytes as a new blob in the current transaction and answers its id, which Write
  // binds to the marker in place of the bytes. Empty input makes a blob without segments.
  ISC_QUAD WriteBlob(const std::string& bytes) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    ISC_QUAD id{};
    isc_create_blob2(status, &Database, &Transaction, &blob, &id, 0, nullptr);
    Check(status, "create blob");
    // A segment's length is an unsigned short, so longer values go in pieces: 70000 bytes as
    // 32000, 32000 and 6000.
    for (std::size_t at = 0; at < bytes.size(); at += 32000) {
      const std::size_t n = std::min<std::size_t>(32000, bytes.size() - at);
      isc_put_segment(status, &blob, static_cast<unsigned short>(n), bytes.data() + at);
      Check(status, "write blob");
    }
    isc_close_blob(status, &blob);
    Check(status, "close blob");
    return id;
  }

  // Turns one fetched column into a value that no longer depends on the fetch buffer. It needs the
  // buffers and indicators of TArea::Allocate, and for a blob the transaction the row was fetched
  // in.
  TIscValue Read(const XSQLVAR& var) {
    if (*var.sqlind < 0) return TIscValue::OfNull();
    const char* data = var.sqldata;
    TIscValue v;
    switch (var.sqltype & ~1) {
      // The client's scale is a negative power of ten, TIscValue's a positive one: 12.34 in a
      // NUMERIC(9,2) has sqlscale -2 and is read as Exact 1234, Scale 2.
      case SQL_SHORT: return TIscValue::OfExact(*reinterpret_cast<const ISC_SHORT*>(data), -var.sqlscale);
      case SQL_LONG: return TIscValue::OfExact(*reinterpret_cast<const ISC_LONG*>(data), -var.sqlscale);
      case SQL_INT64: return TIscValue::OfExact(*reinterpret_cast<const ISC_INT64*>(data), -var.sqlscale);
      case SQL_FLOAT: return TIscValue::OfReal(TIscKind::Float, *reinterpret_cast<const float*>(data));
      case SQL_DOUBLE: return TIscValue::OfReal(TIscKind::Double, *reinterpret_cast<const double*>(data));
      case SQL_BOOLEAN: return TIscValue::OfBool(*reinterpret_cast<const FB_BOOLEAN*>(data) != 0);
      // A CHAR comes at its full described length, padding blanks included; a VARCHAR carries its
      // own length in its first two bytes.
      case SQL_TEXT: return TIscValue::OfText(std::string(data, static_cast<std::size_t>(var.sqllen)));
      case SQL_VARYING: {
        const unsigned short length = *reinterpret_cast<const unsigned short*>(data);
        return TIscValue::OfText(std::string(data + 2, length));
      }
      case SQL_BLOB: return TIscValue::OfText(ReadBlob(*reinterpret_cast<const ISC_QUAD*>(data)), TIscKind::Blob);
      case SQL_TYPE_DATE:
        v.Kind = TIscKind::Date;
        CivilFromDays(*reinterpret_cast<const ISC_DATE*>(data), v.Year, v.Month, v.Day);
        return v;
      case SQL_TYPE_TIME:
        v.Kind = TIscKind::Time;
        SetTime(v, *reinterpret_cast<const ISC_TIME*>(data));
        return v;
      case SQL_TIMESTAMP: {
        const ISC_TIMESTAMP& stamp = *reinterpret_cast<const ISC_TIMESTAMP*>(data);
        v.Kind = TIscKind::Stamp;
        CivilFromDays(stamp.timestamp_date, v.Year, v.Month, v.Day);
        SetTime(v, stamp.timestamp_time);
        return v;
      }
      default: throw std::runtime_error("unexpected client type " + std::to_string(var.sqltype));
    }
  }

  // Fills one marker from v. var points into buffer afterwards, so the caller must keep buffer
  // alive and unchanged until the statement has been executed.
  void Write(XSQLVAR& var, const TIscValue& v, std::string& buffer) {
    var.sqltype |= 1;
    // Static because var.sqlind still points at them after the return. As input indicators they
    // are only read, so all markers can share them.
    static short nullFlag = -1, notNull = 0;
    var.sqlind = v.Kind == TIscKind::Null ? &nullFlag : &notNull;
    if (v.Kind == TIscKind::Null) return;
    // Copies the value into the caller's buffer, as the locals it is called with are gone when the
    // statement runs.
    auto put = [&](const void* p, std::size_t n) {
      buffer.assign(static_cast<const char*>(p), n);
      var.sqldata = &buffer[0];
    };
    switch (var.sqltype & ~1) {
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64: {
        // The integer is sent as it stands and the marker's scale gives it its meaning: a 5 of
        // scale 0 at a NUMERIC(9,2) marker would be stored as 0.05. A differing scale is therefore
        // refused, not converted.
        if (v.Kind != TIscKind::Exact || v.Scale != -var.sqlscale)
          throw std::runtime_error("exact value of scale " + std::to_string(-var.sqlscale) + " expected");
        const ISC_SHORT s = static_cast<ISC_SHORT>(v.Exact);
        const ISC_LONG l = static_cast<ISC_LONG>(v.Exact);
        const ISC_INT64 q = v.Exact;
        const int type = var.sqltype & ~1;
        if (type == SQL_SHORT) put(&s, sizeof s);
        else if (type == SQL_LONG) put(&l, sizeof l);
        else put(&q, sizeof q);
        return;
      }
      case SQL_FLOAT: {
        const float f = static_cast<float>(v.Real);
        put(&f, sizeof f);
        return;
      }
      case SQL_DOUBLE: put(&v.Real, sizeof v.Real); return;
      case SQL_BOOLEAN: {
        const FB_BOOLEAN b = v.Bool ? FB_TRUE : FB_FALSE;
        put(&b, sizeof b);
        return;
      }
      case SQL_TEXT:
      case SQL_VARYING:
        // Text is sent as SQL_TEXT of exactly its own length, which needs no length prefix, and
        // the server converts it to the marker's type. The zero byte appended below is not counted
        // in sqllen.
        var.sqltype = static_cast<short>(SQL_TEXT | 1);
        var.sqllen = static_cast<short>(v.Bytes.size());
        buffer = v.Bytes + std::string(1, '\0');
        var.sqldata = &buffer[0];
        return;
      case SQL_BLOB: {
        // The blob is written before the statement runs, in the same transaction, so a rollback
        // takes back both.
        const ISC_QUAD id = WriteBlob(v.Bytes);
        put(&id, sizeof id);
        return;
      }
      case SQL_TYPE_DATE: {
        const ISC_DATE d = static_cast<ISC_DATE>(DaysFromCivil(v.Year, v.Month, v.Day));
        put(&d, sizeof d);
        return;
      }
      case SQL_TYPE_TIME: {
        const ISC_TIME t = TimeOf(v);
        put(&t, sizeof t);
        return;
      }
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP stamp;
        stamp.timestamp_date = static_cast<ISC_DATE>(DaysFromCivil(v.Year, v.Month, v.Day));
        stamp.timestamp_time = TimeOf(v);
        put(&stamp, sizeof stamp);
        return;
      }
      default: throw std::runtime_error("unexpected client type " + std::to_string(var.sqltype));
    }
  }
};

void CreateDatabase(const std::string& path, const std::string& user, const std::string& password,
                    const std::string& charset) {
  ISC_STATUS_ARRAY status;
  isc_db_handle database = 0;
  isc_tr_handle transaction = 0;
  const std::string sql = "CREATE DATABASE '" + path + "' USER '" + user + "' PASSWORD '" + password +
                          "' PAGE_SIZE 8192 DEFAULT CHARACTER SET " + charset;
  // Both handles are zero because the statement itself makes the attachment; 3 is the SQL dialect.
  isc_dsql_execute_immediate(status, &database, &transaction, 0, sql.c_str(), 3, nullptr);
  Check(status, "create database " + path);
  isc_detach_database(status, &database);
  Check(status, "detach");
  // A test database need not survive a crash: no forced writes (the
  // owner's attachment sets it).
  std::string dpb = Dpb(user, password, "");
  // One more item in the form Dpb writes: code, a length of 1, and the value 0 for off.
  dpb += static_cast<char>(isc_dpb_force_write);
  dpb += static_cast<char>(1);
  dpb += static_cast<char>(0);
  isc_attach_database(status, 0, path.c_str(), &database, static_cast<short>(dpb.size()), dpb.data());
  Check(status, "attach " + path);
  isc_detach_database(status, &database);
  Check(status, "detach");
}

void DropDatabase(const std::string& path, const std::string& user, const std::string& password) {
  ISC_STATUS_ARRAY status;
  isc_db_handle database = 0;
  const std::string dpb = Dpb(user, password, "");
  isc_attach_database(status, 0, path.c_str(), &database, static_cast<short>(dpb.size()), dpb.data());
  Check(status, "attach " + path);
  // Dropping needs an attachment and ends it, so no detach follows.
  isc_drop_database(status, &database);
  Check(status, "drop database " + path);
}

TIscConnection::TIscConnection(const std::string& path, const std::string& user, const std::string& password,
                               const std::string& charset)
    : State(new TState) {
  ISC_STATUS_ARRAY status;
  const std::string dpb = Dpb(user, password, charset);
  isc_attach_database(status, 0, path.c_str(), &State->Database, static_cast<short>(dpb.size()), dpb.data());
  // Check is not used because State must be deleted before the throw: the destructor does not run
  // for an object whose constructor throws. The status vector is a local and outlives State.
  if (status[0] == 1 && status[1] != 0) {
    delete State;
    Fail(status, "attach " + path);
  }
}

TIscConnection::~TIscConnection() {
  ISC_STATUS_ARRAY status;
  // An attachment with an open transaction cannot be detached, so the rollback comes first.
  State->Rollback();
  if (State->Database) isc_detach_database(status, &State->Database);
  delete State;
}

void TIscConnection::Execute(const std::string& sql) {
  ISC_STATUS_ARRAY status;
  State->Start();
  isc_dsql_execute_immediate(status, &State->Database, &State->Transaction, 0, sql.c_str(), 3, nullptr);
  if (status[0] == 1 && status[1] != 0) {
    // Rollback has a status vector of its own, so the statement's error is still there for Fail.
    State->Rollback();
    Fail(status, sql);
  }
  State->Commit();
}

std::vector<std::string> TIscConnection::ExecuteEach(const std::vector<std::string>& statements) {
  std::vector<std::string> states;
  State->Start();
  for (const std::string& sql : statements) {
    ISC_STATUS_ARRAY status;
    // A failing statement undoes only its own changes and leaves the transaction usable, so the
    // loop goes on, and later statements see what earlier ones did. An error of the commit itself
    // is thrown, and the states are then lost.
    isc_dsql_execute_immediate(status, &State->Database, &State->Transaction, 0, sql.c_str(), 3, nullptr);
    char state[6] = {0};
    if (status[0] == 1 && status[1] != 0) fb_sqlstate(state, status);
    states.emplace_back(state);
  }
  State->Commit();
  return states;
}

std::vector<std::vector<TIscValue>> TIscConnection::Query(const std::string& sql) {
  std::vector<std::vector<TIscValue>> rows;
  State->OnStatement([&](isc_stmt_handle& statement, ISC_STATUS* status) {
    // Room for one column is enough to learn the number: for a select of three, sqld becomes 3
    // although sqln is 1. The second area is made to that size and described again.
    TArea out(1);
    isc_dsql_prepare(status, &State->Transaction, &statement, 0, sql.c_str(), 3, out.Area());
    Check(status, sql);
    TArea area(out.Area()->sqld);
    isc_dsql_describe(status, &statement, 1, area.Area());
    Check(status, "describe " + sql);
    area.Allocate();
    isc_dsql_execute(status, &State->Transaction, &statement, 1, nullptr);
    Check(status, "execute " + sql);
    for (;;) {
      const ISC_STATUS rc = isc_dsql_fetch(status, &statement, 1, area.Area());
      // 100 is the fetch's answer after the last row, not an error.
      if (rc == 100) break;
      Check(status, "fetch " + sql);
      std::vector<TIscValue> row;
      // Read before the next fetch, which overwrites the same buffers.
      for (int i = 0; i < area.Area()->sqld; ++i) row.push_back(State->Read(area.Area()->sqlvar[i]));
      rows.push_back(std::move(row));
    }
  });
  return rows;
}

void TIscConnection::Insert(const std::string& sql, const std::vector<std::vector<TIscValue>>& rows) {
  State->OnStatement([&](isc_stmt_handle& statement, ISC_STATUS* status) {
    isc_dsql_prepare(status, &State->Transaction, &statement, 0, sql.c_str(), 3, nullptr);
    Check(status, sql);
    TArea probe(1);
    isc_dsql_describe_bind(status, &statement, 1, probe.Area());
    Check(status, "describe markers " + sql);
    const int markers = probe.Area()->sqld;
    for (const std::vector<TIscValue>& row : rows) {
      // Thrown within OnStatement, so the rows already inserted are rolled back too.
      if (static_cast<int>(row.size()) != markers) throw std::runtime_error("marker count of " + sql);
      // Described afresh for each row, because Write changes the type and length of text markers.
      TArea in(markers);
      isc_dsql_describe_bind(status, &statement, 1, in.Area());
      Check(status, "describe markers " + sql);
      // Made at full size before the loop, so the strings stay where they are while the variables
      // point into them.
      std::vector<std::string> buffers(static_cast<std::size_t>(markers));
      for (int i = 0; i < markers; ++i)
        State->Write(in.Area()->sqlvar[i], row[static_cast<std::size_t>(i)], buffers[static_cast<std::size_t>(i)]);
      isc_dsql_execute(status, &State->Transaction, &statement, 1, in.Area());
      Check(status, "execute " + sql);
    }
  });
}

}  // namespace IscClient

// The client library's own attachment for tests (see IscOracle.h): the
// isc_ functions of libfbclient called straight through dlsym. Compiled in a
// unit of its own: <ibase.h> defines names the ODBC headers define too.
#include "IscOracle.h"

#include <dlfcn.h>
#include <ibase.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/firebird/FirebirdTestServer.h"

namespace IscOracle {

namespace {

// The client's entry points this oracle calls.
struct TClient {
  void* Library = nullptr;
  decltype(&isc_attach_database) Attach = nullptr;
  decltype(&isc_detach_database) Detach = nullptr;
  decltype(&isc_start_transaction) Start = nullptr;
  decltype(&isc_commit_transaction) Commit = nullptr;
  decltype(&isc_rollback_transaction) Rollback = nullptr;
  decltype(&isc_dsql_execute_immediate) ExecuteImmediate = nullptr;
  decltype(&isc_dsql_allocate_statement) Allocate = nullptr;
  decltype(&isc_dsql_prepare) Prepare = nullptr;
  decltype(&isc_dsql_describe) Describe = nullptr;
  decltype(&isc_dsql_execute) Execute = nullptr;
  decltype(&isc_dsql_fetch) Fetch = nullptr;
  decltype(&isc_dsql_free_statement) Free = nullptr;
  decltype(&fb_interpret) Interpret = nullptr;
  decltype(&fb_sqlstate) SqlState = nullptr;

  TClient() {
    Library = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
    if (Library == nullptr) Library = dlopen("libfbclient.so", RTLD_NOW | RTLD_LOCAL);
    if (Library == nullptr) return;
    Bind(Attach, "isc_attach_database");
    Bind(Detach, "isc_detach_database");
    Bind(Start, "isc_start_transaction");
    Bind(Commit, "isc_commit_transaction");
    Bind(Rollback, "isc_rollback_transaction");
    Bind(ExecuteImmediate, "isc_dsql_execute_immediate");
    Bind(Allocate, "isc_dsql_allocate_statement");
    Bind(Prepare, "isc_dsql_prepare");
    Bind(Describe, "isc_dsql_describe");
    Bind(Execute, "isc_dsql_execute");
    Bind(Fetch, "isc_dsql_fetch");
    Bind(Free, "isc_dsql_free_statement");
    Bind(Interpret, "fb_interpret");
    Bind(SqlState, "fb_sqlstate");
  }
  template <class F>
  void Bind(F& target, const char* name) {
    target = reinterpret_cast<F>(dlsym(Library, name));
  }
  bool Complete() const {
    return Attach && Detach && Start && Commit && Rollback && ExecuteImmediate && Allocate && Prepare && Describe &&
           Execute && Fetch && Free && Interpret && SqlState;
  }
};

TClient& Client() {
  static TClient client;  // the library stays loaded for the process
  return client;
}

// "SQLSTATE message; message" of a failed call, "" after success.
std::string StatusText(const ISC_STATUS* status) {
  if (status[0] != 1 || status[1] == 0) return std::string();
  char state[6] = {0};
  Client().SqlState(state, status);
  std::string text = state;
  char buffer[1024];
  const ISC_STATUS* vector = status;
  while (Client().Interpret(buffer, sizeof buffer, &vector) > 0) {
    text += ' ';
    text += buffer;
  }
  return text;
}

}  // namespace

TIscConnection::TIscConnection(const std::string& database, const std::string& charset) {
  TClient& client = Client();
  if (!client.Complete()) {
    LastError = "libfbclient could not be loaded";
    return;
  }
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  auto item = [&dpb](char code, const std::string& value) {
    dpb += code;
    dpb += static_cast<char>(value.size());
    dpb += value;
  };
  item(isc_dpb_user_name, FirebirdTestServer::User());
  item(isc_dpb_password, FirebirdTestServer::Password());
  item(isc_dpb_lc_ctype, charset);
  ISC_STATUS status[ISC_STATUS_LENGTH] = {};
  isc_db_handle handle = 0;
  client.Attach(status, static_cast<short>(database.size()), database.c_str(), &handle, static_cast<short>(dpb.size()),
                dpb.data());
  LastError = StatusText(status);
  if (LastError.empty()) Database = handle;
}

TIscConnection::~TIscConnection() {
  if (Database == 0) return;
  ISC_STATUS status[ISC_STATUS_LENGTH] = {};
  isc_db_handle handle = Database;
  Client().Detach(status, &handle);
}

std::string TIscConnection::Execute(const std::string& sql) {
  if (Database == 0) return LastError;
  TClient& client = Client();
  ISC_STATUS status[ISC_STATUS_LENGTH] = {};
  isc_db_handle db = Database;
  isc_tr_handle tr = 0;
  client.Start(status, &tr, 1, &db, 0, nullptr);
  if ((LastError = StatusText(status)).empty()) {
    client.ExecuteImmediate(status, &db, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
    LastError = StatusText(status);
    ISC_STATUS end[ISC_STATUS_LENGTH] = {};
    if (LastError.empty()) {
      client.Commit(end, &tr);
      LastError = StatusText(end);
    } else {
      client.Rollback(end, &tr);
    }
  }
  return LastError;
}

template <class Read>
auto TIscConnection::FirstValue(const std::string& sql, Read read) -> decltype(read(nullptr, 0, 0)) {
  LastError.clear();
  decltype(read(nullptr, 0, 0)) result;
  if (Database == 0) return result;
  TClient& client = Client();
  ISC_STATUS status[ISC_STATUS_LENGTH] = {};
  isc_db_handle db = Database;
  isc_tr_handle tr = 0;
  isc_stmt_handle statement = 0;
  std::vector<char> area(XSQLDA_LENGTH(1), 0);
  auto* out = reinterpret_cast<XSQLDA*>(area.data());
  out->version = SQLDA_VERSION1;
  out->sqln = 1;
  client.Start(status, &tr, 1, &db, 0, nullptr);
  if ((LastError = StatusText(status)).empty()) client.Allocate(status, &db, &statement);
  if (LastError.empty() && (LastError = StatusText(status)).empty())
    client.Prepare(status, &tr, &statement, 0, sql.c_str(), SQL_DIALECT_V6, out);
  if (LastError.empty() && (LastError = StatusText(status)).empty()) {
    XSQLVAR& var = out->sqlvar[0];
    const int type = var.sqltype & ~1;
    if (out->sqld < 1) {
      LastError = "the select has no column";
    } else {
      // Room for the value and, for VARCHAR, its length word.
      std::vector<char> data(static_cast<std::size_t>(var.sqllen) + 2, 0);
      short indicator = 0;
      var.sqldata = data.data();
      var.sqlind = &indicator;
      var.sqltype = static_cast<short>(type | 1);
      client.Execute(status, &tr, &statement, SQL_DIALECT_V6, nullptr);
      if ((LastError = StatusText(status)).empty()) {
        const ISC_STATUS fetched = client.Fetch(status, &statement, SQL_DIALECT_V6, out);
        LastError = fetched == 100 ? std::string() : StatusText(status);
        if (fetched == 0 && indicator != -1) {
          result = read(data.data(), type, var.sqllen);
          if (!result) LastError = "the first column is of another type";
        }
      }
    }
  }
  ISC_STATUS end[ISC_STATUS_LENGTH] = {};
  if (statement != 0) client.Free(end, &statement, DSQL_drop);
  if (tr != 0) client.Commit(end, &tr);
  return result;
}

std::optional<std::string> TIscConnection::Text(const std::string& sql) {
  return FirstValue(sql, [](const char* data, int type, int length) -> std::optional<std::string> {
    if (data == nullptr) return std::nullopt;
    if (type == SQL_VARYING) {
      unsigned short used = 0;
      std::memcpy(&used, data, 2);
      return std::string(data + 2, used);
    }
    if (type == SQL_TEXT) return std::string(data, static_cast<std::size_t>(length));
    return std::nullopt;
  });
}

std::optional<double> TIscConnection::Double(const std::string& sql) {
  return FirstValue(sql, [](const char* data, int type, int) -> std::optional<double> {
    if (data == nullptr) return std::nullopt;
    if (type == SQL_DOUBLE) {
      double value = 0;
      std::memcpy(&value, data, sizeof value);
      return value;
    }
    if (type == SQL_FLOAT) {
      float value = 0;
      std::memcpy(&value, data, sizeof value);
      return static_cast<double>(value);
    }
    return std::nullopt;
  });
}

}  // namespace IscOracle

// What a Firebird attach is given, composed without a server (namespace
// ZQNConnection and TGDSSSLOptions of firebird/ZQNConnection.h): the SSL
// options' path suffix; the database path composed from server, port,
// protocol, IP version and file (classic "host/port:file",
// "\\host@port\file", "host@file", the inet4:// and inet6:// URL forms)
// and split again; the database parameter buffer (DPB) from the
// connection's settings and "name=value" lines; the merge of a
// "Connection Options" text into those lines; SQL string literals.
//
// Guarantees:
// - A requested SSL connection is never dropped in silence: a network path
//   whose form cannot carry the SSL options is refused with a clear error.
// - No DPB item is written whose value does not fit its one-byte length (at
//   most 255 bytes), and no DPB longer than the attach call's 16-bit length
//   is returned: such values are refused, naming the item; an unknown or
//   unsupported item name is refused too.
// - A quoted literal holds the text exactly (every inner quote doubled).
#include "firebird/ZQNConnection.h"

#include "base/QsFunctions.h"
#include "rtl/Exceptions.h"
#include "rtl/FormatSettings.h"

namespace {

const char* const SDPBConstantNotSupported = "Unsupported DPB constant (isc_dpb_%s)";
const char* const SDPBConstantUnknown = "Unknown DPB constant (%s)";
// BuildDPB fills in the item name and the byte count, never the value itself, so a password that
// is too long does not show up in the error text.
const char* const SDPBValueTooLong = "The value of DPB item isc_dpb_%s is %zu bytes long; at most 255 bytes are allowed";
const char* const SSSLPathNotSupported =
    "An SSL connection was requested, but the database path \"%s\" cannot carry the SSL options; "
    "use the TCP protocol with the classic path form and an explicit port";

// DPB item names by code (1-95); codes without a name are empty.
const char* const DPBNames[96] = {
    "",
    "cdd_pathname", "allocation", "journal", "page_size", "num_buffers", "buffer_length", "debug",
    "garbage_collect", "verify", "sweep",
    "enable_journal", "disable_journal", "dbkey_scope", "number_of_users", "trace", "no_garbage_collect",
    "damaged", "license", "sys_user_name", "encrypt_key",
    "activate_shadow", "sweep_interval", "delete_shadow", "force_write", "begin_log", "quit_log", "no_reserve",
    "user_name", "password", "password_enc",
    "sys_user_name_enc", "interp", "online_dump", "old_file_size", "old_num_files", "old_file_name",
    "old_start_page", "old_start_seqno", "old_start_file", "drop_walfile",
    "old_dump_id", "wal_backup_dir", "wal_chkptlen", "wal_numbufs", "wal_bufsize", "wal_grp_cmt_wait",
    "lc_messages", "lc_ctype", "cache_manager", "shutdown",
    "online", "shutdown_delay", "reserved", "overwrite", "sec_attach", "disable_wal", "connect_timeout",
    "dummy_packet_interval", "gbak_attach", "sql_role_name",
    "set_page_buffers", "working_directory", "sql_dialect", "set_db_readonly", "set_db_sql_dialect",
    "gfix_attach", "gstat_attach", "gbak_ods_version", "gbak_ods_minor_version", "set_group_commit",
    "gbak_validate", "no_db_triggers", "trusted_auth", "process_name", "instance_name", "old_overwrite",
    "utf8_filename",
    "", "", "", "", "", "", "",                    // 78-84
    "sys_encrypt_password",                        // 85
    "", "", "", "", "",                            // 86-90
    "session_time_zone",                           // 91
    "",                                            // 92
    "set_bind", "decfloat_round", "decfloat_traps"  // 93-95
};

// The codes below are the indexes of the same names in DPBNames, except this one, which is the
// leading version byte of the buffer and not an item.
constexpr std::uint8_t dpbVersion1 = 1;
constexpr std::uint8_t dpbUserName = 28;
constexpr std::uint8_t dpbPassword = 29;
constexpr std::uint8_t dpbLcCtype = 48;
constexpr std::uint8_t dpbSqlRoleName = 60;
constexpr std::uint8_t dpbSqlDialect = 63;
constexpr std::uint8_t dpbNoDBTriggers = 72;
constexpr std::uint8_t dpbTrustedAuth = 73;
// Slot 87 of DPBNames is empty, so this code is reached only through special cases: DPBName
// answers "config" for it, and BuildDPB maps a "wirecompression" line to it.
constexpr std::uint8_t dpbConfig = 87;
constexpr std::uint8_t dpbConnectTimeout = 57;

// Versions are fixed point x 10000, with the lower bound included and the upper one not: 25000
// (2.5) fails, 30000 and 50000 pass, 60000 fails. A version of 0 fails too.
bool IsConfigVersion(std::int64_t clientVersion) { return clientVersion >= 30000 && clientVersion < 60000; }

// Writes DPB items; refuses values whose length does not fit the item.
class TDPBWriter {
 public:
  // Keeps a reference and appends to the caller's buffer, which must outlive the writer.
  explicit TDPBWriter(TBytes& buffer) : Buffer(buffer) {}
  // Writes code, length and bytes. The length is tested before the first push, so a refused value
  // leaves no half-written item; 255 bytes pass, 256 are refused.
  void Text(std::uint8_t code, const std::string& value) {
    if (value.size() > 255) throw Exception(FormatStr(SDPBValueTooLong, ZQNConnection::DPBName(code).c_str(), value.size()));
    Buffer.push_back(code);
    Buffer.push_back(static_cast<std::uint8_t>(value.size()));
    Buffer.insert(Buffer.end(), value.begin(), value.end());
  }
  void Byte(std::uint8_t code, std::uint8_t value) {
    Buffer.push_back(code);
    Buffer.push_back(1);
    Buffer.push_back(value);
  }
  // Writes a length of 4 and then the value with its lowest byte first, whatever the byte order of
  // the machine: 20000 (hex 4E20) becomes the bytes 32, 78, 0, 0.
  void Int32(std::uint8_t code, std::int32_t value) {
    Buffer.push_back(code);
    Buffer.push_back(4);
    auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) Buffer.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
  }
  void Short(std::uint8_t code, std::uint8_t value) {
    Buffer.push_back(code);
    Buffer.push_back(value);
  }
  // An item that counts by its presence alone: the code and a zero length, with no value bytes.
  void Empty(std::uint8_t code) {
    Buffer.push_back(code);
    Buffer.push_back(0);
  }

 private:
  TBytes& Buffer;
};

// "name=value" -> trimmed, lower-cased name (the whole line without "=").
std::string LineName(const std::string& line) {
  // Only the first "=" splits the line, so a value may contain further ones.
  std::size_t eq = line.find('=');
  return LowerCaseStr(TrimStr(eq == std::string::npos ? line : line.substr(0, eq)));
}

}  // namespace

// ---- SSL options ----

bool TGDSSSLOptions::IsEqual(const TGDSSSLOptions* other) const {
  // A null other is unequal. Texts are compared exactly, case included, and the file options count
  // even while both sides are disabled.
  return other != nullptr && Enabled == other->Enabled && ServerPublicFile == other->ServerPublicFile &&
         ServerPublicPath == other->ServerPublicPath && ClientCertFile == other->ClientCertFile &&
         ClientPassPhraseFile == other->ClientPassPhraseFile && ClientPassPhrase == other->ClientPassPhrase;
}

std::string TGDSSSLOptions::GetPathSuffix() const {
  return ZQNConnection::GetSSLPathSuffix(Enabled, ServerPublicFile, ServerPublicPath, ClientCertFile,
                                         ClientPassPhraseFile, ClientPassPhrase);
}

namespace ZQNConnection {

std::string GetSSLPathSuffix(bool enabled, const std::string& serverPublicFile, const std::string& serverPublicPath,
                             const std::string& clientCertFile, const std::string& clientPassPhraseFile,
                             const std::string& /*clientPassPhrase*/) {
  if (!enabled) return std::string();
  std::string list;
  const std::pair<const char*, const std::string*> options[] = {{"serverPublicFile", &serverPublicFile},
                                                                {"serverPublicPath", &serverPublicPath},
                                                                {"clientCertFile", &clientCertFile},
                                                                {"clientPassPhraseFile", &clientPassPhraseFile}};
  for (const auto& option : options)
    if (!option.second->empty()) list += std::string("?") + option.first + "=" + *option.second;
  return "?ssl=true" + list + "??";
}

bool IsURLPath(const std::string& text) { return text.find("://") != std::string::npos; }

// For "host/3051" and '/' the answer is 5 with "3051" in after. For "host/" it is 0, and after is
// empty because it is cleared before the search.
int SplitAfterSeparator(const std::string& text, char separator, std::string& after) {
  after.clear();
  std::size_t pos = text.find(separator);
  // Only the first separator is looked at: when it opens the text, a later one is not tried, so
  // "/a/b" answers 0.
  if (pos == std::string::npos || pos == 0 || pos + 1 == text.size()) return 0;
  after = text.substr(pos + 1);
  return static_cast<int>(pos) + 1;
}

// When "/" finds a port, "@" is not tried and port keeps the first result; otherwise the second
// call clears port and fills it anew.
bool HasPortSeparator(const std::string& server, std::string& port) {
  return SplitAfterSeparator(server, '/', port) > 0 || SplitAfterSeparator(server, '@', port) > 0;
}

namespace {

// Compares text, not numbers: "3050", "0" and "gds_db" in any case count as default, while "03050"
// does not. An empty port is not covered, so callers test for it themselves.
bool IsDefaultPortText(const std::string& port) {
  return port == "0" || port == "3050" || LowerCaseStr(port) == "gds_db";
}

bool EndsWith(const std::string& text, char ch) { return !text.empty() && text.back() == ch; }

}  // namespace

std::string ComposeDatabasePath(const std::string& server, const std::string& port, _TZQNProtocol protocol,
                                const std::string& database, int ipVersion, const std::string& sslSuffix,
                                bool forceDefaultPort) {
  // A database text that is already a URL is taken as it stands, and server, port and SSL suffix
  // are ignored. For the local protocol a leftover server name is ignored in the same way.
  if (IsURLPath(database) || (protocol == _Local && !server.empty())) return database;
  std::string after;
  // 0 selects inet4 and 1 selects inet6; any other value, such as the connection's initial 2,
  // falls through to the classic forms. The URL forms use neither the protocol nor the SSL suffix.
  if (ipVersion == 0 || ipVersion == 1) {
    std::string result = ipVersion == 0 ? "inet4://" : "inet6://";
    int pos = SplitAfterSeparator(server, '/', after);
    if (pos > 0) return result + server.substr(0, static_cast<std::size_t>(pos) - 1) + ":" + after + "/" + database;
    result += server;
    if (!port.empty()) result += ":" + port;
    if (!server.empty() || !port.empty()) result += "/";
    return result + database;
  }
  // Without a server the classic form is just the file, so port, protocol and SSL suffix have no
  // effect.
  if (server.empty()) return database;
  const bool force = forceDefaultPort;
  std::string result;
  switch (protocol) {
    case _TCP:
      if (HasPortSeparator(server, after))
        result = server + sslSuffix + ":";
      else if (port.empty() || (IsDefaultPortText(port) && !force))
        result = server + ":";
      else if (EndsWith(server, '/'))
        result = server + port + sslSuffix + ":";
      else
        result = server + "/" + port + sslSuffix + ":";
      break;
    case _NetBEUI:
      // The same port rules as for TCP, with "@" as the separator: "\\host@port\file", or
      // "\\host\file" when the port is left out. This form takes no SSL suffix.
      if (HasPortSeparator(server, after) || port.empty() || (IsDefaultPortText(port) && !force))
        result = "\\\\" + server + "\\";
      else if (EndsWith(server, '@'))
        result = "\\\\" + server + port + "\\";
      else
        result = "\\\\" + server + "@" + port + "\\";
      break;
    // This form has no place for a port or an SSL suffix; both are left out.
    case _SPX: result = server + "@"; break;
    case _Local: break;
  }
  return result + database;
}

std::string ComposeSecureDatabasePath(const std::string& server, const std::string& port, _TZQNProtocol protocol,
                                      const std::string& database, int ipVersion, const std::string& sslSuffix,
                                      bool forceDefaultPort) {
  std::string path = ComposeDatabasePath(server, port, protocol, database, ipVersion, sslSuffix, forceDefaultPort);
  // Looks at the finished path instead of repeating the rules of ComposeDatabasePath. Only network
  // paths are refused: a local file such as "C:\data\a.fdb" has no link to protect and passes. The
  // URL test comes first because URLs are not a form FindDatabaseFilePos knows.
  if (!sslSuffix.empty() && path.find(sslSuffix) == std::string::npos &&
      (IsURLPath(path) || FindDatabaseFilePos(path) >= 1))
    throw Exception(FormatStr(SSSLPathNotSupported, path.c_str()));
  return path;
}

// Tests the forms in a fixed order: two leading backslashes, then "@", then a colon. The NetBEUI
// form must come first, since its server part may hold an "@" before the port.
int FindDatabaseFilePos(const std::string& path) {
  const int length = static_cast<int>(path.size());
  if (path.compare(0, 2, "\\\\") == 0) {
    std::size_t pos = path.find('\\', 2);
    // In "\\host\file" the closing backslash is at index 6, so relative is 5 and the answer 8, the
    // "f". Without a closing backslash the answer is 3, and everything behind the two leading ones
    // counts as the file.
    int relative = pos == std::string::npos ? 0 : static_cast<int>(pos) - 1;  // 1-based within path[3..]
    return relative + 3;
  }
  std::size_t at = path.find('@');
  if (at != std::string::npos) return static_cast<int>(at) + 2;
  // Colons inside brackets belong to an IPv6 address: in "[::1]:file" only the colon behind "]"
  // counts, and the answer is 7.
  bool inBrackets = false;
  for (int i = 0; i < length; ++i) {
    char ch = path[static_cast<std::size_t>(i)];
    if (ch == '[')
      inBrackets = true;
    else if (ch == ']')
      inBrackets = false;
    else if (ch == ':' && !inBrackets) {
      int colon = i + 1;  // 1-based
      // Tells a drive letter from a host: a backslash right behind the colon ("C:\a.fdb") means a
      // local path. At least two characters must follow the colon. The first colon outside
      // brackets decides, so "host:C:\a.fdb" answers 6 and keeps the drive in the file part.
      if (colon + 1 >= length || path[static_cast<std::size_t>(colon)] == '\\') return -1;
      return colon + 1;
    }
  }
  return -1;
}

// The inverse of ComposeDatabasePath for the classic forms; filePos is expected to come from
// FindDatabaseFilePos on the same path.
TDatabasePathParts ParseDatabasePath(const std::string& path, bool splitPort, int filePos) {
  TDatabasePathParts parts;
  // A position outside the text marks a local path: the server stays empty and the protocol keeps
  // its initial _TCP. One past the end is allowed and gives an empty file, as for "host@" with
  // position 6.
  if (filePos < 1 || filePos > static_cast<int>(path.size()) + 1) {
    parts.Port = "3050";
    parts.Database = path;
    return parts;
  }
  const std::size_t file = static_cast<std::size_t>(filePos) - 1;  // 0-based start of the file part
  // The character before the file part tells which form the path has. Position 1 has none before
  // it and ends in the last branch.
  const char before = file > 0 ? path[file - 1] : '\0';
  // With splitPort, a port after the separator leaves the server name.
  auto takePort = [&](char separator) {
    if (!splitPort) return;
    std::string after;
    // For the server text "host/3051" pos is 5: the server is cut to its first 4 characters and
    // the port becomes "3051". Without a port, the default set before the call stays.
    const int pos = SplitAfterSeparator(parts.Server, separator, after);
    if (pos > 0) {
      parts.Server.resize(static_cast<std::size_t>(pos) - 1);
      parts.Port = after;
    }
  };
  if (before == ':') {
    parts.Protocol = _TCP;
    parts.Server = path.substr(0, file - 1);
    // Must be set before takePort, which overwrites it only when the server text holds a port.
    parts.Port = "3050";
    takePort('/');
  } else if (before == '@') {
    parts.Protocol = _SPX;
    parts.Server = path.substr(0, file - 1);
  } else if (before == '\\') {
    parts.Protocol = _NetBEUI;
    // Skips the two leading backslashes and stops before the closing one: for "\\host\file" file
    // is 7, so 4 characters from index 2 give "host". The guard keeps file - 3 from wrapping
    // around when there is no closing backslash.
    parts.Server = file >= 3 ? path.substr(2, file - 3) : std::string();
    parts.Port = "gds_db";
    takePort('@');
  } else {
    parts.Port = "3050";
  }
  parts.Database = path.substr(file);
  return parts;
}

// ---- DPB ----

std::string DPBCharsetText(const std::string& charset, bool useUnicode) {
  // "utf8" in any case passes the test and is returned as it was written, not upper-cased.
  if (useUnicode && UpperCaseStr(charset) != "UTF8") return "UNICODE_FSS";
  return charset;
}

std::string DPBName(int code) {
  // Keeps the index inside the table of 96 entries, so any int may be passed.
  if (code < 1 || code > 95) return std::string();
  if (code == dpbConfig) return "config";
  return DPBNames[code];
}

// Writes the version byte, then the items of the settings' own fields, then one item for each
// usable line of Params. Lines are not matched against the fields: a "user_name" line adds an item
// behind the one from Username. Any refusal throws, so no partial buffer is returned.
TBytes BuildDPB(const TZQNDPBSettings& settings) {
  TBytes dpb;
  dpb.reserve(2048);
  dpb.push_back(dpbVersion1);
  TDPBWriter w(dpb);
  if (!settings.Username.empty()) w.Text(dpbUserName, settings.Username);
  if (!settings.Password.empty()) w.Text(dpbPassword, settings.Password);
  if (!settings.CharsetText.empty()) w.Text(dpbLcCtype, settings.CharsetText);
  if (!settings.Role.empty()) w.Text(dpbSqlRoleName, settings.Role);
  if (settings.TrustedAuthentication) w.Byte(dpbTrustedAuth, 0);
  if (settings.NoDBTriggers) w.Byte(dpbNoDBTriggers, 1);
  // With a client outside the range of IsConfigVersion the setting is passed over without an
  // error.
  if (settings.WireCompression && IsConfigVersion(settings.ClientVersion))
    w.Text(dpbConfig, "WireCompression=True");
  w.Byte(dpbSqlDialect, static_cast<std::uint8_t>(settings.SQLDialect));
  if (settings.ConnectTimeout > 0) {
    bool given = false;
    for (const std::string& line : settings.Params) {
      const std::string name = LineName(line);
      given = given || name == "connect_timeout" || name == "isc_dpb_connect_timeout";
    }
    if (!given) w.Int32(dpbConnectTimeout, settings.ConnectTimeout);
  }

  for (const std::string& line : settings.Params) {
    std::size_t eq = line.find('=');
    std::string name = LineName(line);
    if (name.empty()) continue;
    // utf8_filename is the one item without a value, so only it may stand without "="; other such
    // lines are skipped, not refused.
    if (eq == std::string::npos && name != "utf8_filename") continue;
    std::string value = TrimStr(eq == std::string::npos ? line : line.substr(eq + 1));
    // Both spellings, "isc_dpb_lc_ctype" and "lc_ctype", lead to the same code. This must come
    // before the table search, whose names have no prefix.
    if (name.compare(0, 8, "isc_dpb_") == 0) name.erase(0, 8);
    int code = 0;
    if (name == "wirecompression") {
      code = dpbConfig;
      name = "WireCompression";
    } else {
      // The test for an empty slot matters for a line like "isc_dpb_=5": its name is empty once
      // the prefix is gone and would otherwise match the first gap, 78. So it stays at code 0 and
      // is refused as unknown.
      for (int c = 1; c <= 95 && code == 0; ++c)
        if (name == DPBNames[c] && DPBNames[c][0] != '\0') code = c;
    }
    const auto byteCode = static_cast<std::uint8_t>(code);
    // The code alone decides how the value is encoded. A newly supported item needs its name in
    // DPBNames and its code in one of these cases.
    switch (code) {
      case 5: case 9: case 13: case 17: case 24: case 27: case 34: case 54: case 63:
        w.Byte(byteCode, static_cast<std::uint8_t>(StrToInt(value)));
        break;
      // The text behind "=" is not used: the item always carries 2.
      case 10: w.Byte(byteCode, 2); break;
      case 18: case 19: case 20: case 28: case 29: case 30: case 36: case 47: case 48: case 74: case 75: case 85:
      case 60:
        w.Text(byteCode, value);
        break;
      // As with code 10, the line's value is ignored; these items always carry 0.
      case 21: case 23: case 25: case 26: w.Byte(byteCode, 0); break;
      case 22: w.Int32(byteCode, StrToInt(value)); break;
      case 33: case 76: w.Short(byteCode, static_cast<std::uint8_t>(StrToInt(value))); break;
      case 77: w.Empty(byteCode); break;
      // For clients outside the version range these lines are dropped without an error, unlike
      // unknown names.
      case 87: case 91: case 93: case 94: case 95:
        if (IsConfigVersion(settings.ClientVersion))
          w.Text(byteCode, code == dpbConfig ? "WireCompression=" + value : value);
        break;
      // Code 0 means that no name matched. The default case below takes names the table knows but
      // no case encodes, such as "journal".
      case 0: throw Exception(FormatStr(SDPBConstantUnknown, name.c_str()));
      default: throw Exception(FormatStr(SDPBConstantNotSupported, name.c_str()));
    }
  }
  // Checked once at the end: each item is short, but the number of lines has no limit. Exactly
  // 32767 bytes still pass.
  if (dpb.size() > 0x7FFF)
    throw Exception(FormatStr("The database parameter buffer is %zu bytes long; at most 32767 bytes are allowed",
                              dpb.size()));
  return dpb;
}

// Lines are handled in order, so a later one wins. With params "a=1", "b=2" and options "A=3;c=4"
// the result is "b=2", "A=3", "c=4": a replaced line moves to the end.
void ApplyConnectionOptions(const std::string& options, std::vector<std::string>& params) {
  std::string text = options;
  for (char& ch : text)
    if (ch == ';') ch = '\n';
  for (const std::string& rawLine : QsFunctions::SplitString(text, "\n")) {
    std::string line = rawLine;
    // Text with CR LF line ends leaves a CR behind after the split, which would otherwise be
    // stored with the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string name = LineName(line);
    // Skips blank lines and lines that start with "=".
    if (name.empty()) continue;
    for (auto it = params.begin(); it != params.end(); ++it)
      if (LineName(*it) == name) {
        // erase invalidates the iterator, so the loop has to stop here; only the first line of
        // that name is removed.
        params.erase(it);
        break;
      }
    params.push_back(line);
  }
}

// O'Neil becomes 'O''Neil', and an empty text becomes two quotes. Working byte by byte is correct
// for UTF-8, where the quote's byte never occurs inside a longer character.
std::string QuoteSQLString(const std::string& text) {
  std::string result = "'";
  for (char ch : text) {
    result += ch;
    if (ch == '\'') result += '\'';
  }
  return result + "'";
}

}  // namespace ZQNConnection

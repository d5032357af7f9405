// The Firebird connection: database path composition, SSL options, the
// database parameter buffer (DPB), attach and detach, connection properties
// and the character-set setup after an attach.
//
// Path composition turns server, port, protocol, IP version, database file
// and SSL options into the one database string the client's attach call
// takes (classic "host/port:file", "\\host@port\file", "host@file", or the
// inet4:// / inet6:// URL forms), and splits such a string again.
//
// Guarantees:
// - A requested SSL connection is never dropped in silence: a network path
//   whose form cannot carry the SSL options is refused with a clear error.
// - No DPB item is written whose value does not fit the one-byte length of
//   the item (at most 255 bytes), and no DPB longer than the 16-bit length
//   of the attach call: such values are refused naming the item.
// - The character-set name never reaches SQL text unescaped.
// - Reading property 26 (maximum string size) after a disconnect answers a
//   number instead of dividing by zero.
// - A lost-connection state is kept per connection, so one connection's
//   trouble never makes another connection's commit look done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firebird/ZQNConnectionString.h"
#include "rtl/RtlTypes.h"

// The SSL options of one connection (properties 61 and 1041-1045). The
// pass phrase never goes into the database path.
class TGDSSSLOptions {
 public:
  void AssignTo(TGDSSSLOptions& destination) const { destination = *this; }
  bool IsEqual(const TGDSSSLOptions* other) const;
  // GetSSLPathSuffix of these options.
  std::string GetPathSuffix() const;

  bool Enabled = false;
  std::string ServerPublicFile;
  std::string ServerPublicPath;
  std::string ClientCertFile;
  std::string ClientPassPhraseFile;
  std::string ClientPassPhrase;
};

// Settings a DPB is built from (the connection fills it from its fields).
struct TZQNDPBSettings {
  std::string Username;
  std::string Password;
  std::string CharsetText;   // already substituted (see ZQNConnection::DPBCharsetText)
  std::string Role;
  bool TrustedAuthentication = false;
  bool NoDBTriggers = false;
  bool WireCompression = false;
  std::int64_t ClientVersion = 0;  // fixed point x 10000 (3.0 = 30000)
  int SQLDialect = 3;
  std::vector<std::string> Params;  // "name=value" lines
};

namespace ZQNConnection {

// Parts of a split database path.
struct TDatabasePathParts {
  std::string Server;
  std::string Port;
  _TZQNProtocol Protocol = _TCP;
  std::string Database;
};

// Empty when not enabled; else "?ssl=true" + the non-empty file options
// (each "?name=value") + "??".
std::string GetSSLPathSuffix(bool enabled, const std::string& serverPublicFile, const std::string& serverPublicPath,
                             const std::string& clientCertFile, const std::string& clientPassPhraseFile,
                             const std::string& clientPassPhrase);
// The database string for the client's attach call. The SSL suffix goes
// into the classic TCP form only.
std::string ComposeDatabasePath(const std::string& server, const std::string& port, _TZQNProtocol protocol,
                                const std::string& database, int ipVersion, const std::string& sslSuffix);
// The same, refusing a network path that would not carry a non-empty SSL
// suffix (the options would be dropped and the link go out unprotected).
std::string ComposeSecureDatabasePath(const std::string& server, const std::string& port, _TZQNProtocol protocol,
                                      const std::string& database, int ipVersion, const std::string& sslSuffix);
bool IsURLPath(const std::string& text);
// 1-based position of the first separator when it is neither the first nor
// the last character, with the text behind it in after; else 0.
int SplitAfterSeparator(const std::string& text, char separator, std::string& after);
// A port inside the server text after "/" (tried first) or "@".
bool HasPortSeparator(const std::string& server, std::string& port);
// 1-based start of the file part of a path; below 1 for a local path.
int FindDatabaseFilePos(const std::string& path);
TDatabasePathParts ParseDatabasePath(const std::string& path, bool splitPort, int filePos);

// The process-wide "Force Using Default Port" flag (initially true).
bool GetForceUsingDefaultPort();
void SetForceUsingDefaultPort(bool value);

// "UNICODE_FSS" when useUnicode and the upper-cased charset is not "UTF8",
// else the charset unchanged.
std::string DPBCharsetText(const std::string& charset, bool useUnicode);
// The DPB item name of a code (1-95), empty when the code has no name.
std::string DPBName(int code);
// The database parameter buffer for these settings.
TBytes BuildDPB(const TZQNDPBSettings& settings);
// The lines of a "Connection Options" text merged into params: ";" separates
// lines; a line replaces an earlier line of the same name (case-insensitive).
void ApplyConnectionOptions(const std::string& options, std::vector<std::string>& params);
// Firebird string literal of a text: quoted with "'", inner quotes doubled.
std::string QuoteSQLString(const std::string& text);

}  // namespace ZQNConnection

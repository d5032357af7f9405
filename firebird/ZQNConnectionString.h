// The Firebird layer's connection-string keys.
//
// TZQNConnectionStringBuilder declares the server keys (names, aliases,
// property codes, value types and defaults) on top of the data-access core's
// builder, whose parser, writer and priority rules it uses unchanged. The
// ODBC connection attaches it as its extended builder, so one string may mix
// driver keys and these keys. Every value goes to the access-layer
// connection through SetProp with the key's code and comes back through
// GetProp when a string is written.
//
// Also here: the connection property codes of the Firebird layer, which the
// keys feed, and the protocol enumeration of the "Protocol" key (written
// and read without its "_" prefix: "TCP", "NetBEUI", "SPX", "Local"; an
// unknown name gives TCP).
#pragma once

#include <cstdint>

#include "access/JWAccess.h"
#include "access/JWConnectionString.h"

// Network protocols of the classic database path.
enum _TZQNProtocol : std::uint8_t { _TCP = 0, _NetBEUI = 1, _SPX = 2, _Local = 3 };
template <>
struct TEnumNames<_TZQNProtocol> {
  static constexpr const char* Names[] = {"_TCP", "_NetBEUI", "_SPX", "_Local"};
};

// Connection property codes the Firebird connection handles itself (the
// core codes 1-98 are in access/JWAccess.h).
namespace ZQNProps {
constexpr int prUseUnicode = 90;             // Boolean
constexpr int prIPVersion = 80;              // 0 IPv4 URL, 1 IPv6 URL, 2 classic
constexpr int prCharset = 1001;              // text
constexpr int prRole = 1003;                 // text
constexpr int prDBSQLDialect = 1004;         // read: dialect of the database
constexpr int prSQLDialect = 1005;           // integer, requested dialect
constexpr int prCharLength = 1006;           // bytes per character, 0 = automatic
constexpr int prEnableMemos = 1008;          // Boolean: text blobs as memos
constexpr int prClientLibrary = 1022;        // text
constexpr int prSimpleNumericMap = 1023;     // Boolean
constexpr int prProtocol = 1024;             // _TZQNProtocol
constexpr int prTrustedAuthentication = 1034;
constexpr int prNoDBTriggers = 1035;
constexpr int prForceUsingDefaultPort = 1036;  // Boolean, per connection
constexpr int prWireCompression = 1038;
constexpr int prConnectionOptions = 1039;    // text
constexpr int prParams = 1040;               // parameter list as one text
constexpr int prSSLServerPublicFile = 1041;
constexpr int prSSLServerPublicPath = 1042;
constexpr int prSSLClientCertFile = 1043;
constexpr int prSSLClientPassPhraseFile = 1044;
constexpr int prSSLClientPassPhrase = 1045;
constexpr int prUseTimeZoneTypes = 1047;     // Boolean
constexpr int prDowngradeSQLDialect = 1049;  // Boolean
}  // namespace ZQNProps

class TZQNConnectionStringBuilder : public TJWConnectionStringBuilder {
 public:
  using TJWConnectionStringBuilder::TJWConnectionStringBuilder;
  // The class reference the ODBC connection names as its extended builder.
  static const TConnectionStringBuilderClass& Class();

 protected:
  void InitParams() override;
};

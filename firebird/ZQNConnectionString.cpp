// The Firebird server keys of connection strings.
#include "firebird/ZQNConnectionString.h"

#include <string>

// Declares the connection-string keys of the Firebird layer and lets the builder be created
// through a class reference. Class hands out one shared descriptor that pairs the class name with
// a function creating a builder. InitParams fills the key table, each entry tying a key name and
// its aliases to a property code, a value type and a default. Keys with a JWProps code use the
// core's properties, those with a ZQNProps code the Firebird ones.
const TConnectionStringBuilderClass& TZQNConnectionStringBuilder::Class() {
  static const TConnectionStringBuilderClass cls{"TZQNConnectionStringBuilder",
                                                 &CreateBuilderOf<TZQNConnectionStringBuilder>};
  return cls;
}

void TZQNConnectionStringBuilder::InitParams() {
  // The base registration runs first, so the keys below are added to whatever it sets up.
  TJWConnectionStringBuilder::InitParams();
  using namespace ZQNProps;
  // Holds a string of length zero rather than an unassigned Variant, so the default has the same
  // type as the cstString keys that share it.
  const Variant empty{std::string()};
  AddParam(ppNormal, "Data Source", {"Host", "Server"}, JWProps::prServer, cstString, empty);
  AddParam(ppNormal, "Database", {}, JWProps::prDatabase, cstString, empty);
  AddParamWithValues(ppNormal, "Port", {}, JWProps::prPort, cstInteger, Variant(static_cast<std::int32_t>(3050)),
                     {Variant(static_cast<std::int32_t>(0))});
  AddParam(ppNormal, "User ID", {"UserID", "UID", "User", "User Name", "UserName"}, JWProps::prUsername, cstString,
           empty);
  AddParam(ppNormal, "Password", {"PWD"}, JWProps::prPassword, cstString, empty);
  AddParam(ppNormal, "Client Library", {"ClientLibrary"}, prClientLibrary, cstString, empty);
  AddParam(ppNormal, "Character Set", {"CharacterSet", "Charset"}, prCharset, cstString, empty);
  // The default is passed as the enumeration's ordinal, 0 for _TCP, while the type information and
  // the "_" prefix serve to translate names.
  AddParam(ppNormal, "Protocol", {}, prProtocol, cstEnumeration, Variant(static_cast<std::int32_t>(_TCP)),
           &EnumTypeInfoOf<_TZQNProtocol>("_TZQNProtocol"), "_");
  AddParam(ppNormal, "Use SSL", {"UseSSL"}, JWProps::prUseSsl, cstBoolean, Variant(false));
  AddParam(ppNormal, "SSL ServerPublicFile", {"SSL Server Public File", "SSLServerPublicFile"},
           prSSLServerPublicFile, cstString, empty);
  AddParam(ppNormal, "SSL ServerPublicPath", {"SSL Server Public Path", "SSLServerPublicPath"},
           prSSLServerPublicPath, cstString, empty);
  AddParam(ppNormal, "SSL ClientCertFile", {"SSL Client Cert File", "SSLClientCertFile"}, prSSLClientCertFile,
           cstString, empty);
  AddParam(ppNormal, "SSL ClientPassPhraseFile", {"SSL Client Passphrase File", "SSLClientPassPhraseFile"},
           prSSLClientPassPhraseFile, cstString, empty);
  AddParam(ppNormal, "SSL ClientPassPhrase", {"SSL Client Passphrase", "SSLClientPassPhrase"},
           prSSLClientPassPhrase, cstString, empty);
  AddParam(ppNormal, "Role", {}, prRole, cstString, empty);
  AddParam(ppNormal, "SQLDialect", {}, prSQLDialect, cstInteger, Variant(static_cast<std::int32_t>(3)));
  AddParam(ppNormal, "Use Unicode", {"UseUnicode"}, prUseUnicode, cstBoolean, Variant(false));
  AddParam(ppNormal, "Force Using Default Port", {"ForceUsingDefaultPort"}, prForceUsingDefaultPort, cstBoolean,
           Variant(true));
  AddParam(ppNormal, "Connection Options", {"ConnectionOptions"}, prConnectionOptions, cstString, empty);
  AddParam(ppNormal, "Downgrade SQLDialect", {"DowngradeSQLDialect"}, prDowngradeSQLDialect, cstBoolean,
           Variant(true));
}

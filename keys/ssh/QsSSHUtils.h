// The SSH vocabulary shared by the SSH option records and the user accounts
// of the key store: ordered algorithm lists (ciphers, MACs, key exchanges,
// host-key algorithms) whose text form is the comma-separated SSH name-list
// (RFC 4253), the objects that describe a connection, a channel and an SFTP
// exchange to event handlers, the terminal settings of an interactive
// channel, the data-size parser and the identification strings.
//
// Guarantees: a name-list is parsed item by item (each part trimmed and
// lower-cased) against the algorithm tables of CipherFactory; a name that
// is not in its table raises EQsError (seInvalidCipherAlgorithm,
// seInvalidHashAlgorithm, seInvalidKeyExchangeAlgorithm,
// seInvalidPublicKeyAlgorithm) and nothing is guessed. ParseDataSize reads
// numbers with '.' as the decimal separator whatever the process's format
// settings, and refuses values outside the 64-bit range.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/QsLogger.h"
#include "base/QsPersistent.h"
#include "rtl/Object.h"

class TQsTCPConnection;
class TJWVioTcp;

enum TQsSSHProtocol { pSSH2 };
enum TQsChannelType { ctForwardedLocalToRemote, ctForwardedRemoteToLocal, ctSession };
enum TQsSSHAuthentication { atPublicKey, atPassword, atKeyboardInteractive };

// A set of TQsSSHChannelPermission values: bit (1 << value) per member,
// which is also the mask of the user record (1, 2, 4, 8).
using TQsSSHChannelPermissions = std::uint32_t;
constexpr TQsSSHChannelPermissions ChannelPermissionBit(TQsSSHChannelPermission p) { return 1u << p; }
constexpr TQsSSHChannelPermissions AllChannelPermissions = 0xFu;

// ---- Algorithm items and lists ----

// An item holding one algorithm value (Algorithm, read and written
// directly); TSelf is the concrete item class.
template <class TSelf, class E>
class TQsSSHAlgorithmItem : public TQsCollectionItem {
 public:
  using TAlgorithm = E;
  // From an item of the same class: copies Algorithm; else the base.
  void Assign(const TQsCollectionItem& source) override {
    if (auto* item = dynamic_cast<const TSelf*>(&source))
      Algorithm = item->Algorithm;
    else
      TQsCollectionItem::Assign(source);
  }
  E Algorithm{};
};

class TQsSSHCipherItem : public TQsSSHAlgorithmItem<TQsSSHCipherItem, TQsSymmetricAlgorithm> {
 public:
  // The SSH name ("aes256-ctr", ...).
  std::string GetAsString() const override;
  // Trimmed, lower-cased and looked up (ASCII case ignored).
  void SetAsString(const std::string& text) override;
};

class TQsSSHHMacAlgorithmItem : public TQsSSHAlgorithmItem<TQsSSHHMacAlgorithmItem, TQsHMACAlgorithm> {
 public:
  std::string GetAsString() const override;
  void SetAsString(const std::string& text) override;
};

class TQsSSHKeyExchangeAlgorithmItem
    : public TQsSSHAlgorithmItem<TQsSSHKeyExchangeAlgorithmItem, TQsKeyExchangeAlgorithm> {
 public:
  // keCurve25519Sha256 gives both of its names joined by a comma.
  std::string GetAsString() const override;
  // Either curve25519 name gives keCurve25519Sha256.
  void SetAsString(const std::string& text) override;
};

class TQsSSHHostKeyAlgorithmItem
    : public TQsSSHAlgorithmItem<TQsSSHHostKeyAlgorithmItem, TQsAsymmetricAlgorithm> {
 public:
  // "ssh-dss", "ssh-rsa", "ecdsa".
  std::string GetAsString() const override;
  // "ssh-dss"; "ssh-rsa", "rsa-sha2-256", "rsa-sha2-512"; "ssh-ed25519"
  // and names beginning with "ecdsa".
  void SetAsString(const std::string& text) override;
};

// A list of algorithm items; GetAsString / SetAsString (the base's) give
// and take the comma-separated name-list.
template <class TItem>
class TQsSSHAlgorithmList : public TQsCollection {
 public:
  explicit TQsSSHAlgorithmList(TObject* owner)
      : TQsCollection(owner, [] { return std::unique_ptr<TQsCollectionItem>(std::make_unique<TItem>()); }) {}
  TItem* GetItem(int index) const { return static_cast<TItem*>(TQsCollection::GetItem(index)); }
  // Appends an item holding algorithm.
  TItem* AddAlgorithm(typename TItem::TAlgorithm algorithm) {
    BeginUpdate();
    TItem* item = static_cast<TItem*>(Add());
    item->Algorithm = algorithm;
    EndUpdate();
    return item;
  }
};

class TQsSSHCiphers : public TQsSSHAlgorithmList<TQsSSHCipherItem> {
 public:
  using TQsSSHAlgorithmList::TQsSSHAlgorithmList;
};
class TQsSSHHMacAlgorithms : public TQsSSHAlgorithmList<TQsSSHHMacAlgorithmItem> {
 public:
  using TQsSSHAlgorithmList::TQsSSHAlgorithmList;
};
class TQsSSHKeyExchangeAlgorithms : public TQsSSHAlgorithmList<TQsSSHKeyExchangeAlgorithmItem> {
 public:
  using TQsSSHAlgorithmList::TQsSSHAlgorithmList;
};
class TQsSSHHostKeyAlgorithms : public TQsSSHAlgorithmList<TQsSSHHostKeyAlgorithmItem> {
 public:
  using TQsSSHAlgorithmList::TQsSSHAlgorithmList;
};

// ---- Information objects handed to SSH event handlers ----

// What a connection's handlers are told about it. Read-only to handlers;
// the SSH code fills it through TQsSSHConnectionInfoUtils.
class TQsSSHConnectionInfo : public TObject {
 public:
  // Empty texts, all four channel permissions, three empty lists.
  TQsSSHConnectionInfo();
  TQsSSHConnectionInfo(const TQsSSHConnectionInfo&) = delete;
  TQsSSHConnectionInfo& operator=(const TQsSSHConnectionInfo&) = delete;
  // Calls OnDestroy with the object first, then frees what it owns.
  ~TQsSSHConnectionInfo() override;

  const std::string& GetClientVersion() const { return ClientVersion; }
  const std::string& GetServerVersion() const { return ServerVersion; }
  const std::string& GetUserName() const { return UserName; }
  const std::string& GetHostKeyAlgorithmName() const { return HostKeyAlgorithmName; }
  // The account's texts handed over by the user checks of the key store.
  const std::string& GetLogonAttribute() const { return LogonAttribute; }
  const std::string& GetConnectionAttribute() const { return ConnectionAttribute; }
  const std::string& GetExtData() const { return ExtData; }
  // The account allows logging on as an operating-system user.
  bool GetOSAuthentication() const { return OSAuthentication; }
  int GetAuthenticationAttempts() const { return AuthenticationAttempts; }
  std::uint8_t GetProtocolFlags() const { return ProtocolFlags; }
  TQsSSHChannelPermissions GetChannelPermissions() const { return ChannelPermissions; }
  TQsSSHCiphers& GetCiphersClientToServer() { return *CiphersClientToServer; }
  TQsSSHCiphers& GetCiphersServerToClient() { return *CiphersServerToClient; }
  TQsSSHHMacAlgorithms& GetHMacAlgorithms() { return *HMacAlgorithms; }
  // The TCP connection (created on first request unless one was attached).
  TQsTCPConnection& GetTCPConnection();

  // Called by the destructor with the object.
  std::function<void(TQsSSHConnectionInfo* sender)> OnDestroy;

 private:
  friend class TQsSSHConnectionInfoUtils;
  std::string ClientVersion, ServerVersion, UserName, HostKeyAlgorithmName;
  std::string LogonAttribute, ConnectionAttribute, ExtData;
  bool OSAuthentication = false;
  int AuthenticationAttempts = 0;
  std::uint8_t ProtocolFlags = 0;
  TQsSSHChannelPermissions ChannelPermissions = AllChannelPermissions;
  std::unique_ptr<TQsSSHCiphers> CiphersClientToServer;
  std::unique_ptr<TQsSSHCiphers> CiphersServerToClient;
  std::unique_ptr<TQsSSHHMacAlgorithms> HMacAlgorithms;
  std::unique_ptr<TQsTCPConnection> TCPConnection;
};

// The connection information of a client, with one value of its own.
class TQsSSHClientInfo : public TQsSSHConnectionInfo {
 public:
  void* GetData() const { return Data; }
  void SetData(void* value) { Data = value; }

 private:
  void* Data = nullptr;
};

// What a channel's handlers are told about it.
class TQsSSHChannelInfo : public TObject {
 public:
  TQsSSHChannelInfo() = default;
  TQsSSHChannelInfo(const TQsSSHChannelInfo&) = delete;
  TQsSSHChannelInfo& operator=(const TQsSSHChannelInfo&) = delete;
  // Calls OnDestroy with the object.
  ~TQsSSHChannelInfo() override;

  TQsChannelType GetChannelType() const { return ChannelType; }
  std::uint32_t GetLocalChannel() const { return LocalChannel; }
  std::uint32_t GetRemoteChannel() const { return RemoteChannel; }
  const std::string& GetDestHost() const { return DestHost; }
  int GetDestPort() const { return DestPort; }
  const std::string& GetOriginatorIP() const { return OriginatorIP; }
  int GetOriginatorPort() const { return OriginatorPort; }
  const std::string& GetSubsystem() const { return Subsystem; }
  bool GetIsSFTP() const { return IsSFTP; }

  std::function<void(TQsSSHChannelInfo* sender)> OnDestroy;

 private:
  friend class TQsSSHChannelInfoUtils;
  TQsChannelType ChannelType = ctSession;
  std::uint32_t LocalChannel = 0, RemoteChannel = 0;
  std::string DestHost, OriginatorIP, Subsystem;
  int DestPort = 0, OriginatorPort = 0;
  bool IsSFTP = false;
};

// What an SFTP exchange's handlers are told; belongs to a connection's
// information object, whose user name it copies.
class TQsSFTPSessionInfo : public TObject {
 public:
  explicit TQsSFTPSessionInfo(TQsSSHConnectionInfo* connectionInfo);
  TQsSSHConnectionInfo* GetConnectionInfo() const { return ConnectionInfo; }
  const std::string& GetUserName() const { return UserName; }
  int GetVersion() const { return Version; }
  const std::string& GetHomePath() const { return HomePath; }

 private:
  friend class TQsSFTPSessionInfoUtils;
  TQsSSHConnectionInfo* ConnectionInfo;  // not owned
  std::string UserName;
  int Version = 0;
  std::string HomePath;
};

// Setters (and a few getters) of the information objects, one field each.
class TQsSSHConnectionInfoUtils : public TObject {
 public:
  static void SetClientVersion(TQsSSHConnectionInfo& info, const std::string& value) { info.ClientVersion = value; }
  static void SetServerVersion(TQsSSHConnectionInfo& info, const std::string& value) { info.ServerVersion = value; }
  static void SetUserName(TQsSSHConnectionInfo& info, const std::string& value) { info.UserName = value; }
  static void SetHostKeyAlgorithmName(TQsSSHConnectionInfo& info, const std::string& value) {
    info.HostKeyAlgorithmName = value;
  }
  static void SetLogonAttribute(TQsSSHConnectionInfo& info, const std::string& value) { info.LogonAttribute = value; }
  static void SetConnectionAttribute(TQsSSHConnectionInfo& info, const std::string& value) {
    info.ConnectionAttribute = value;
  }
  static void SetExtData(TQsSSHConnectionInfo& info, const std::string& value) { info.ExtData = value; }
  static void SetOSAuthentication(TQsSSHConnectionInfo& info, bool value) { info.OSAuthentication = value; }
  static void SetAuthenticationAttempts(TQsSSHConnectionInfo& info, int value) { info.AuthenticationAttempts = value; }
  static int GetAuthenticationAttempts(const TQsSSHConnectionInfo& info) { return info.AuthenticationAttempts; }
  static void SetProtocolFlags(TQsSSHConnectionInfo& info, std::uint8_t value) { info.ProtocolFlags = value; }
  static void SetChannelPermissions(TQsSSHConnectionInfo& info, TQsSSHChannelPermissions value) {
    info.ChannelPermissions = value & AllChannelPermissions;
  }
  // Assigns the given list's items into the owned list (nothing when it is
  // that very list).
  static void SetCiphersClientToServer(TQsSSHConnectionInfo& info, const TQsSSHCiphers& value);
  static void SetCiphersServerToClient(TQsSSHConnectionInfo& info, const TQsSSHCiphers& value);
  static void SetHMacAlgorithms(TQsSSHConnectionInfo& info, const TQsSSHHMacAlgorithms& value);
  // Frees the previous TCP-connection object and wraps vio (not owned).
  static void SetVio(TQsSSHConnectionInfo& info, TJWVioTcp* vio);
};

class TQsSSHChannelInfoUtils : public TObject {
 public:
  static void SetChannelType(TQsSSHChannelInfo& info, TQsChannelType value) { info.ChannelType = value; }
  static void SetLocalChannel(TQsSSHChannelInfo& info, std::uint32_t value) { info.LocalChannel = value; }
  static void SetRemoteChannel(TQsSSHChannelInfo& info, std::uint32_t value) { info.RemoteChannel = value; }
  static void SetDestHost(TQsSSHChannelInfo& info, const std::string& value) { info.DestHost = value; }
  static void SetDestPort(TQsSSHChannelInfo& info, int value) { info.DestPort = value; }
  static void SetOriginatorIP(TQsSSHChannelInfo& info, const std::string& value) { info.OriginatorIP = value; }
  static void SetOriginatorPort(TQsSSHChannelInfo& info, int value) { info.OriginatorPort = value; }
  static void SetSubsystem(TQsSSHChannelInfo& info, const std::string& value) { info.Subsystem = value; }
  static void SetIsSFTP(TQsSSHChannelInfo& info, bool value) { info.IsSFTP = value; }
};

class TQsSFTPSessionInfoUtils : public TObject {
 public:
  static void SetVersion(TQsSFTPSessionInfo& info, int value) { info.Version = value; }
  static void SetHomePath(TQsSFTPSessionInfo& info, const std::string& value) { info.HomePath = value; }
};

// ---- Terminal settings ----

class TQsTerminalInfo : public TQsPersistent {
 public:
  // Called once per stored property: its name and whether it has a value
  // to write.
  using TDefineProperty = std::function<void(const std::string& name, bool hasData)>;

  // From another terminal-information object: copies all five; else the
  // base assignment (which raises).
  void Assign(const TQsPersistent* source) override;
  // Declares "TerminalType", written only when it differs from "vt100".
  virtual void DefineProperties(const TDefineProperty& define) const;

  int Cols = 80;
  int Rows = 25;
  int Height = 480;
  int Width = 640;
  std::string TerminalType = "vt100";
};

// ---- Identification strings ----

class TSshUtils : public TObject {
 public:
  // "SSH-2.0-Brelix_10.5", or "SSH-1.5-Brelix-1.0" when isSSH1.
  static std::string GetClientVersion(bool isSSH1);
  static std::string GetServerVersion(bool isSSH1);
};

namespace QsSSHUtils {

// The values offered for a data-size setting.
constexpr const char* DataSizeValues[4] = {"256M", "512M", "1G", "2G"};

// A data size in octets: the number before the first "G", else "M", else
// "K" (upper case) times 2^30, 2^20 or 2^10; without a suffix the number
// counts kilobytes. text is cut after the suffix. The number is read with
// '.' as decimal separator and rounded to the nearest integer. Empty text
// gives 0; text that is not a number, or a value outside the 64-bit range,
// raises EConvertError.
std::int64_t ParseDataSize(std::string& text);

}  // namespace QsSSHUtils

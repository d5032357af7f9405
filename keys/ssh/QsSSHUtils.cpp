// SSH algorithm lists, information objects and helpers (see QsSSHUtils.h).
#include "keys/ssh/QsSSHUtils.h"

#include <cmath>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "net/QsTCPServer.h"
#include "rtl/FormatSettings.h"

namespace {

// Blanks trimmed and ASCII letters lower-cased.
std::string Normalised(const std::string& text) {
  const char* blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  // Text that is empty or all blanks gives an empty name, which the callers still pass to the
  // table lookup.
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(blanks);
  std::string out = text.substr(first, last - first + 1);
  // Only A to Z are changed, whatever the locale; other octets pass through. " AES256-CTR\r\n"
  // becomes "aes256-ctr".
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// ---- Items ----

std::string TQsSSHCipherItem::GetAsString() const { return CipherFactory::CipherToSSHName(Algorithm); }
// Algorithm is assigned only after the lookup returns, so a name that raises leaves the previous
// value in place. The other items' setters work the same way.
void TQsSSHCipherItem::SetAsString(const std::string& text) {
  Algorithm = CipherFactory::SSHNameToCipher(Normalised(text));
}

std::string TQsSSHHMacAlgorithmItem::GetAsString() const { return CipherFactory::HMACToSSHName(Algorithm); }
void TQsSSHHMacAlgorithmItem::SetAsString(const std::string& text) {
  Algorithm = CipherFactory::SSHNameToHMAC(Normalised(text));
}

std::string TQsSSHKeyExchangeAlgorithmItem::GetAsString() const {
  return CipherFactory::KeyExchangeToSSHName(Algorithm);
}
void TQsSSHKeyExchangeAlgorithmItem::SetAsString(const std::string& text) {
  Algorithm = CipherFactory::SSHNameToKeyExchange(Normalised(text));
}

std::string TQsSSHHostKeyAlgorithmItem::GetAsString() const {
  return CipherFactory::AsymmetricAlgorithmToSSHName(Algorithm);
}
// Several names share one value, so the text read back can differ from the text set:
// "rsa-sha2-512" comes back as "ssh-rsa".
void TQsSSHHostKeyAlgorithmItem::SetAsString(const std::string& text) {
  Algorithm = CipherFactory::SSHNameToAsymmetricAlgorithm(Normalised(text));
}

// ---- TQsSSHConnectionInfo ----

TQsSSHConnectionInfo::TQsSSHConnectionInfo()
    : CiphersClientToServer(std::make_unique<TQsSSHCiphers>(this)),
      CiphersServerToClient(std::make_unique<TQsSSHCiphers>(this)),
      HMacAlgorithms(std::make_unique<TQsSSHHMacAlgorithms>(this)) {}

TQsSSHConnectionInfo::~TQsSSHConnectionInfo() {
  // Runs before the members are destroyed, so the handler can still read the lists and the TCP
  // connection. The part of a derived class is already gone by then.
  if (OnDestroy) {
    try {
      OnDestroy(this);
    } catch (...) {
      // Nothing may leave a destructor.
    }
  }
}

// The reference is valid until SetVio replaces the object or this information object is destroyed.
// The creation is not locked.
TQsTCPConnection& TQsSSHConnectionInfo::GetTCPConnection() {
  if (!TCPConnection) TCPConnection = std::make_unique<TQsTCPConnection>();
  return *TCPConnection;
}

void TQsSSHConnectionInfoUtils::SetCiphersClientToServer(TQsSSHConnectionInfo& info, const TQsSSHCiphers& value) {
  // The getter hands out the owned list itself, so a caller can pass it straight back; the address
  // comparison skips that case.
  if (&value != info.CiphersClientToServer.get()) info.CiphersClientToServer->Assign(value);
}

void TQsSSHConnectionInfoUtils::SetCiphersServerToClient(TQsSSHConnectionInfo& info, const TQsSSHCiphers& value) {
  if (&value != info.CiphersServerToClient.get()) info.CiphersServerToClient->Assign(value);
}

void TQsSSHConnectionInfoUtils::SetHMacAlgorithms(TQsSSHConnectionInfo& info, const TQsSSHHMacAlgorithms& value) {
  if (&value != info.HMacAlgorithms.get()) info.HMacAlgorithms->Assign(value);
}

void TQsSSHConnectionInfoUtils::SetVio(TQsSSHConnectionInfo& info, TJWVioTcp* vio) {
  // The old object goes before the new one wraps vio, and references from GetTCPConnection() end
  // here. With a null vio nothing is attached, and the next GetTCPConnection() creates a default
  // object.
  info.TCPConnection.reset();
  if (vio) info.TCPConnection = std::make_unique<TQsTCPConnection>(vio, false);
}

// ---- TQsSSHChannelInfo, TQsSFTPSessionInfo ----

TQsSSHChannelInfo::~TQsSSHChannelInfo() {
  if (OnDestroy) {
    try {
      OnDestroy(this);
    } catch (...) {
      // Nothing may leave a destructor.
    }
  }
}

// The user name is copied once, so a later SetUserName on the connection does not show here.
// Without a connection it stays empty.
TQsSFTPSessionInfo::TQsSFTPSessionInfo(TQsSSHConnectionInfo* connectionInfo) : ConnectionInfo(connectionInfo) {
  if (ConnectionInfo) UserName = ConnectionInfo->GetUserName();
}

// ---- TQsTerminalInfo ----

void TQsTerminalInfo::Assign(const TQsPersistent* source) {
  // A null source also fails this cast and goes to the base assignment.
  if (auto* other = dynamic_cast<const TQsTerminalInfo*>(source)) {
    Cols = other->Cols;
    Rows = other->Rows;
    Height = other->Height;
    Width = other->Width;
    TerminalType = other->TerminalType;
    return;
  }
  TQsPersistent::Assign(source);
}

void TQsTerminalInfo::DefineProperties(const TDefineProperty& define) const {
  // Only the name and the flag are passed, not the value: "xterm" gives true, "vt100" false. An
  // empty callback is ignored.
  if (define) define("TerminalType", TerminalType != "vt100");
}

// ---- TSshUtils ----

std::string TSshUtils::GetClientVersion(bool isSSH1) { return isSSH1 ? "SSH-1.5-Brelix-1.0" : "SSH-2.0-Brelix_10.5"; }
std::string TSshUtils::GetServerVersion(bool isSSH1) { return GetClientVersion(isSSH1); }

// ---- ParseDataSize ----

std::int64_t QsSSHUtils::ParseDataSize(std::string& text) {
  // Returns before the number parser would see an empty string.
  if (text.empty()) return 0;
  // Applies when no suffix letter is found: "5" gives 5 * 1024 = 5120.
  double multiplier = 1024.0;
  std::string number = text;
  // The letters are tried in the order G, M, K, not by position in the text. "1K2M" therefore
  // matches M first and leaves "1K2", which is not a number.
  for (const auto& [letter, factor] : {std::pair<char, double>{'G', 1073741824.0}, {'M', 1048576.0}, {'K', 1024.0}}) {
    const std::size_t at = text.find(letter);
    if (at == std::string::npos) continue;
    multiplier = factor;
    // Copied before text is cut: "512MB" gives number "512" and leaves text as "512M". The cut
    // remains even if the conversion below raises.
    number = text.substr(0, at);
    text.erase(at + 1);
    break;
  }
  // A fixed '.' separator: the value of a setting must not change with the
  // locale of the process that reads it.
  const TFormatSettings dot;
  // "1.5G" gives 1.5 * 1073741824 = 1610612736.
  const double value = StrToFloat(number, dot) * multiplier;
  // Rounding comes before the range check, so the check sees the very value that is cast.
  // "0.0005K" is 0.512 and becomes 1.
  const double rounded = std::nearbyint(value);
  // 2^63 itself is out of range; every double below it converts exactly.
  if (!std::isfinite(rounded) || rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0)
    throw EConvertError(FormatStr("\"%s\" is an invalid data size", number.c_str()));
  // The cast is defined only for values in range, so it must stay behind the check. "8589934592G"
  // is 2^33 * 2^30 = 2^63 and has raised by now, while exactly -2^63 passes.
  return static_cast<std::int64_t>(rounded);
}

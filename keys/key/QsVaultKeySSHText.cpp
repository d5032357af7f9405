// The one-line OpenSSH public key text of TQsKey: "<key name> <Base64 of
// the SSH2 public key blob> <comment>" (see QsVaultKey.h).
//
// Guarantees: the comment is kept byte for byte, blanks included; the
// written line always ends in one line feed and never wraps the Base64.
#include "base/QsBase64.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/Stream.h"

TBytes TQsKey::ParseOpenSSHPublicKeyLine(const std::string& line, std::string& comment) {
  comment.clear();
  const std::size_t j = line.find(' ');
  if (j == std::string::npos) return TBytes();
  std::size_t i = line.find(' ', j + 1);
  if (i == std::string::npos) {
    i = line.size();
  } else {
    comment = line.substr(i + 1);
  }
  const std::string field = line.substr(j + 1, i - j - 1);
  return TBase64::Decode(TBytes(field.begin(), field.end()));
}

void TQsKey::WriteOpenSSHPublicKey(TStream& stream, const TBytes& blob, const std::string& comment) {
  if (blob.empty()) QsUtils::RaiseError(seInvalidInputArgs);
  CheckReady();
  std::string name;
  {
    TLock guard(GetLock());
    name = CipherFactory::AsymmetricAlgorithmToSSHKeyName(Algorithm, EC.CurveName);
  }
  const TBytes text = TBase64::Encode(blob);
  std::string line = name + " " + std::string(text.begin(), text.end()) + " " + comment + "\n";
  stream.WriteBuffer(line.data(), static_cast<std::int64_t>(line.size()));
}

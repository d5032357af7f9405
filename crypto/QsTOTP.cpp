// Time-based one-time passwords.
#include "crypto/QsTOTP.h"

#include "base/QsPersistent.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHMAC.h"

int TTOTPToken::Generate(const std::string& secret, int period, int digits, TQsHashAlgorithm hash) {
  return GenerateAt(secret, QsUtils::GetUnixTime(), period, digits, hash);
}

int TTOTPToken::GenerateAt(const std::string& secret, std::int64_t unixTime, int period, int digits,
                           TQsHashAlgorithm hash) {
  static const int PowersOfTen[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  // Besides refusing bad input, this keeps the table index in range and the division by period
  // below from dividing by zero.
  if (digits < 0 || digits > 9 || period < 1) QsUtils::RaiseError(seInvalidInputArgs);
  TBytes key = TBase32::Decode(TBytes(secret.begin(), secret.end()));
  THMAC hmac(CipherFactory::GetHashClass(hash), key);
  // The wipe has to follow the construction of hmac, which takes the key.
  QsCryptoBytes::SecureZero(key.data(), key.size());
  TBytes counter(8);
  // Times within one step share a counter, hence a code: with period 30, seconds 30 to 59 all give
  // 1.
  QsCryptoBytes::Store64BE(counter.data(), static_cast<std::uint64_t>(unixTime / period));
  const TBytes h = hmac.ComputeHash(counter);
  // The low four bits of the last hash byte pick where the four-byte read starts, so 0x5A gives
  // offset 10.
  const int offset = h.back() & 0x0F;
  const std::uint32_t value = (static_cast<std::uint32_t>(h[offset] & 0x7F) << 24) |
                              (static_cast<std::uint32_t>(h[offset + 1]) << 16) |
                              (static_cast<std::uint32_t>(h[offset + 2]) << 8) | h[offset + 3];
  // Leading zeros are lost in the number: value 1000042 with 6 digits returns 42, which a display
  // must pad to 000042.
  return static_cast<int>(value % static_cast<std::uint32_t>(PowersOfTen[digits]));
}

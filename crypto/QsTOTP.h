// TTOTPToken: time-based one-time passwords (RFC 6238: the HOTP truncation
// of RFC 4226 over the count of time steps since 1970) from a Base32
// secret.
//
// The secret is read as RFC 4648 Base32 in upper case: characters outside
// the alphabet (lower-case letters included) are skipped and '=' ends it,
// so a lower-case secret gives an empty key and a wrong code. Callers that
// take secrets from users should upper-case them first.
#pragma once

#include <cstdint>
#include <string>

#include "base/QsLogger.h"

class TTOTPToken {
 public:
  TTOTPToken() = delete;
  // The code for the current time: a number below 10^digits (digits 0..9,
  // else EQsError seInvalidInputArgs; haNone raises seInvalidHashAlgorithm).
  // period must be at least 1 second (seInvalidInputArgs otherwise).
  static int Generate(const std::string& secret, int period, int digits, TQsHashAlgorithm hash);
  // The same for a given Unix time in seconds.
  static int GenerateAt(const std::string& secret, std::int64_t unixTime, int period, int digits,
                        TQsHashAlgorithm hash);
};

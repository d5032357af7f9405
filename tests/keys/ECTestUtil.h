// Helpers of the EC curve-object tests: a named curve as its big-number
// class, numbers from hex and the error code a call throws.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "keys/QsVaultEC.h"

namespace ECTestUtil {

// The named curve as a TQsECCryptographyBI (every named curve is one).
inline std::unique_ptr<TQsECCryptographyBI> Curve(TQsECName name) {
  auto c = TQsCustomECCryptography::CreateNamed(name);
  return std::unique_ptr<TQsECCryptographyBI>(static_cast<TQsECCryptographyBI*>(c.release()));
}

// The number written in hex.
inline std::unique_ptr<TBigInteger> Num(const std::string& hex) { return TBigInteger::CreateFromString(hex, 16); }

// The error code of the EQsError f throws; -1 when it throws none.
inline TQsErrorCode CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQsError& e) {
    return e.ErrorCode;
  }
  return static_cast<TQsErrorCode>(-1);
}

}  // namespace ECTestUtil

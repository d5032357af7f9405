// Helpers of the EC curve-object tests: a named curve as its big-number
// class, numbers from hex and the error code a call throws.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ASN1TestUtil.h"
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "keys/curves/QsVaultEC.h"

namespace ECTestUtil {

// The named curve as a TQsECCryptographyBI (every named curve is one).
inline std::unique_ptr<TQsECCryptographyBI> Curve(TQsECName name) {
  auto c = TQsCustomECCryptography::CreateNamed(name);
  return std::unique_ptr<TQsECCryptographyBI>(static_cast<TQsECCryptographyBI*>(c.release()));
}

// The number written in hex.
inline std::unique_ptr<TBigInteger> Num(const std::string& hex) { return TBigInteger::CreateFromString(hex, 16); }

// The error code a call throws (-1 when none), shared with the ASN.1 tests.
using ASN1TestUtil::CodeOf;

}  // namespace ECTestUtil

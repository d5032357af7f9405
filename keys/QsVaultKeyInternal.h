// Helpers shared by the sources of the key classes (TQsKey's RSA and DSA
// operations); internal to those classes, not part of the keys layer's
// interface.
#pragma once

#include <memory>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsBigInteger.h"

namespace QsVaultKeyInternal {

// a * b mod m (least non-negative residue).
inline std::unique_ptr<TBigInteger> MulMod(const TBigInteger& a, const TBigInteger& b, const TBigInteger& m) {
  return a.Multiply(b)->Modulo(m);
}

// The number a key component holds; seBrokenKey when the component is
// missing.
inline const TBigInteger& Need(const std::unique_ptr<TBigInteger>& n) {
  if (!n) QsUtils::RaiseError(seBrokenKey);
  return *n;
}

}  // namespace QsVaultKeyInternal

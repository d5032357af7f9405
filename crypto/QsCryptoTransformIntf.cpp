// Range checks shared by the byte-array methods of the algorithm interfaces.
#include "crypto/QsCryptoTransformIntf.h"

#include "rtl/Exceptions.h"

namespace QsCryptoTransformIntf {

void CheckRange(std::size_t size, int offset, int count) {
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) > size ||
      static_cast<std::size_t>(count) > size - static_cast<std::size_t>(offset))
    throw EArgumentOutOfRangeException(
        FormatStr("Range %d+%d is outside a buffer of %zu bytes", offset, count, size));
}

}  // namespace QsCryptoTransformIntf

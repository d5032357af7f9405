// Raise operations and the lost-connection test of the Firebird layer.
#include "firebird/ZQNError.h"

#include <algorithm>
#include <iterator>

namespace ZQNError {

void RaiseError(const std::string& message) { throw Exception(message); }

void RaiseZQNError(int errorCode, int iscErrorCode, const std::string& message, const std::string& sqlMessage) {
  throw EZQNError(errorCode, iscErrorCode, message, sqlMessage);
}

bool IsConnectionLost(int iscErrorCode) {
  static const int kLostCodes[] = {335544528, 335544648, 335544721, 335544726,
                                   335544727, 335544741, 335544856};
  return std::find(std::begin(kLostCodes), std::end(kLostCodes), iscErrorCode) != std::end(kLostCodes);
}

}  // namespace ZQNError

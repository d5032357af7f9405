// Raise operations and the lost-connection test of the Firebird layer.
#include "firebird/ZQNError.h"

#include <algorithm>
#include <iterator>

namespace ZQNError {

void RaiseError(const std::string& message) { throw Exception(message); }

void RaiseZQNError(int errorCode, int iscErrorCode, const std::string& message, const std::string& sqlMessage) {
  throw EZQNError(errorCode, iscErrorCode, message, sqlMessage);
}

void RaiseTransliterationError(const std::string& message) {
  throw EZQNError(-802, 335544565, message, "Cannot transliterate character between character sets", "22018");
}

bool IsConnectionLost(int iscErrorCode) {
  static const int kLostCodes[] = {335544528, 335544648, 335544721, 335544726,
                                   335544727, 335544741, 335544856};
  return std::find(std::begin(kLostCodes), std::end(kLostCodes), iscErrorCode) != std::end(kLostCodes);
}

std::vector<int> StatusCodes(const std::intptr_t* statusVector) {
  // Argument tags of a status vector (ibase.h): end, gds, string, cstring,
  // number, interpreted, ..., warning.
  constexpr std::intptr_t kArgEnd = 0, kArgGds = 1, kArgCString = 3, kArgWarning = 18;
  std::vector<int> codes;
  if (statusVector == nullptr) return codes;
  const std::intptr_t* cell = statusVector;
  // A vector is never longer than this many cells; the bound keeps a
  // malformed vector from being read without end.
  constexpr int kMaxCells = 1024;
  for (int read = 0; read < kMaxCells && cell[0] != kArgEnd && cell[0] != kArgWarning;) {
    if (cell[0] == kArgGds) codes.push_back(static_cast<int>(static_cast<std::int32_t>(cell[1])));
    const int step = cell[0] == kArgCString ? 3 : 2;
    cell += step;
    read += step;
  }
  return codes;
}

std::string StandardState(const std::string& clientState, const std::vector<int>& codes) {
  constexpr int kNoPrivilege = 335544352, kCancelled = 335544794, kCursorNotOpen = 336003095;
  for (int code : codes)
    if (IsConnectionLost(code)) return "08006";
  for (int code : codes) {
    if (code == kCancelled) return "HY008";
    if (code == kNoPrivilege) return "42000";
    if (code == kCursorNotOpen) return "24000";
  }
  return clientState.size() == 5 ? clientState : std::string("HY000");
}

}  // namespace ZQNError

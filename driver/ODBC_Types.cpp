// Reading and writing the text arguments of the entry points.
#include "driver/ODBC_Types.h"

#include <cstring>

namespace ODBC_Types {

TSQLState ReadInputString(const SQLCHAR* text, SQLINTEGER length, std::string& value) {
  value.clear();
  if (text == nullptr) return ssHY009;
  const char* chars = reinterpret_cast<const char*>(text);
  if (length == SQL_NTS) {
    value.assign(chars);
    return ssSuccess;
  }
  if (length < 0) return ssHY090;
  value.assign(chars, static_cast<std::size_t>(length));
  return ssSuccess;
}

TSQLState WriteOutputString(const std::string& text, SQLPOINTER buffer, SQLINTEGER bufferLength,
                            SQLINTEGER& fullLength) {
  // A text longer than the 32-bit length can say is reported as the largest length.
  fullLength = text.size() > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<SQLINTEGER>(text.size());
  if (buffer == nullptr) return ssSuccess;
  if (bufferLength < 0) return ssHY090;
  if (bufferLength == 0) return ss01004;
  char* out = static_cast<char*>(buffer);
  if (text.empty()) {
    out[0] = '\0';
    return ssSuccess;
  }
  const std::size_t room = static_cast<std::size_t>(bufferLength) - 1;
  if (text.size() > room) {
    std::memcpy(out, text.data(), room);
    out[room] = '\0';
    return ss01004;
  }
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return ssSuccess;
}

}  // namespace ODBC_Types

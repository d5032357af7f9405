// The status messages of the converter contract. See ConvertInfo.h.
#include "typemap/ConvertInfo.h"

// The entries stand in the order of TConvertStatus. A new status needs its text at the same
// position and a higher ConvertStatusCount; a text left out at the end would compile as a null
// entry.
const char* const ConvertStatusMessages[ConvertStatusCount] = {
    nullptr,
    "Binary value is too long: %s",
    "String value is too long: %s",
    "Date or time value was truncated: %s",
    "Fractional part was truncated: %s",
    "Invalid binary value: %s",
    "Invalid blob value: %s",
    "Value can't be converted: %s",
    "%s has invalid scale",
    "Value is too long: %s",
    "Value is out of range: %s",
    "%s is an invalid boolean value",
    "%s is an invalid GUID value",
    "%s is an invalid Interval value",
    "%s is an invalid date or time value",
    "%s is an invalid SQLTimeStamp value",
    "%s is an invalid integer value",
    "%s is an invalid numeric value",
    "%s holds a character that its character set cannot hold",
};

std::string ConvertStatusMessage(TConvertStatus status, const std::string& valueText) {
  // Returns before the lookup, because the csSuccess entry is null and a std::string cannot be
  // built from it.
  if (status == csSuccess || status >= ConvertStatusCount) return std::string();
  std::string message = ConvertStatusMessages[status];
  const std::size_t p = message.find("%s");
  // Only the first mark is replaced, so a "%s" inside the value text stays as it is.
  if (p != std::string::npos) message.replace(p, 2, valueText);
  return message;
}

// TGUID: the 16-byte globally unique identifier and its text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters, upper-case when
// written, either case when read).
#pragma once

#include <cstdint>
#include <string>

#include "rtl/Exceptions.h"

struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::uint8_t D4[8] = {};

  friend bool operator==(const TGUID& a, const TGUID& b);
  friend bool operator!=(const TGUID& a, const TGUID& b) { return !(a == b); }
};
static_assert(sizeof(TGUID) == 16, "TGUID must be 16 bytes");

std::string GUIDToString(const TGUID& guid);
// Exactly the 38-character braced form; false otherwise (no exception).
bool TryStringToGUID(const std::string& text, TGUID& guid);
// Raises EConvertError "\"%s\" is not a valid GUID value".
TGUID StringToGUID(const std::string& text);
bool IsEqualGUID(const TGUID& a, const TGUID& b);
// A random (version 4, RFC 4122 variant) GUID from the system's random source.
TGUID CreateGUID();
extern const TGUID GUID_NULL;

// GUID text form, comparison and random creation.
#include "rtl/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "rtl/HexText.h"

// Converts 16-byte identifiers to and from braced hexadecimal text, compares them and draws new
// ones from the kernel's random source. One parser does the reading: TryStringToGUID reports
// failure as false, and StringToGUID turns that into an exception. Calls share no mutable state.
const TGUID GUID_NULL{};

// A bytewise compare is enough because the fields fill all 16 bytes, leaving no padding.
bool operator==(const TGUID& a, const TGUID& b) { return std::memcmp(&a, &b, sizeof(TGUID)) == 0; }

bool IsEqualGUID(const TGUID& a, const TGUID& b) { return a == b; }

std::string GUIDToString(const TGUID& g) {
  return FormatStr("{%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X}", g.D1, unsigned(g.D2),
                   unsigned(g.D3), g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6],
                   g.D4[7]);
}

namespace {
// Reads `count` hex digits at text[pos]; false on a non-hex character.
bool ReadHex(const std::string& text, std::size_t pos, int count, std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < count; ++i) {
    int d = HexText::Value(text[pos + std::size_t(i)]);
    if (d < 0) return false;
    // "1F" gives 0x1, then 0x10 | 0xF = 0x1F; eight digits just fill 32 bits.
    value = (value << 4) | std::uint32_t(d);
  }
  return true;
}
}  // namespace

bool TryStringToGUID(const std::string& text, TGUID& guid) {
  // The length is tested first, so every fixed index below is in range.
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-')
    return false;
  TGUID g;
  std::uint32_t v;
  if (!ReadHex(text, 1, 8, v)) return false;
  g.D1 = v;
  if (!ReadHex(text, 10, 4, v)) return false;
  g.D2 = std::uint16_t(v);
  if (!ReadHex(text, 15, 4, v)) return false;
  g.D3 = std::uint16_t(v);
  // Starts of the digit pairs; 22 to 25 steps over the hyphen at 24.
  static const std::size_t bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, bytePos[i], 2, v)) return false;
    g.D4[i] = std::uint8_t(v);
  }
  // Assigned only after every field parsed, so failure leaves the caller's value unchanged.
  guid = g;
  return true;
}

TGUID StringToGUID(const std::string& text) {
  TGUID g;
  if (!TryStringToGUID(text, g))
    throw EConvertError(FormatStr("\"%s\" is not a valid GUID value", text.c_str()));
  return g;
}

TGUID CreateGUID() {
  std::uint8_t b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EOSError(FormatStr("getrandom failed: %s", std::strerror(errno)));
    }
    // getrandom may deliver fewer bytes than asked, so the loop continues after those received.
    got += std::size_t(n);
  }
  TGUID g;
  g.D1 = std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
  g.D2 = std::uint16_t(b[4] << 8 | b[5]);
  // Version 4 replaces the top four bits: 0xABCD becomes 0x4BCD.
  g.D3 = std::uint16_t(((b[6] << 8 | b[7]) & 0x0FFF) | 0x4000);
  std::memcpy(g.D4, b + 8, 8);
  // The variant sets the top two bits to 10: 0xFF becomes 0xBF.
  g.D4[0] = std::uint8_t((g.D4[0] & 0x3F) | 0x80);
  return g;
}

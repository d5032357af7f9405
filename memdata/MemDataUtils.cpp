// Helpers of the record store (see MemDataUtils.h).
#include "memdata/MemDataUtils.h"

#include <string>

#include "base/QsCLRClasses.h"
#include "memdata/Blob.h"
#include "memdata/MemData.h"
#include "rtl/Exceptions.h"

namespace MemDataUtils {

TOwnedBuffer::~TOwnedBuffer() { Marshal::FreeHGlobal(Buf); }

TRecBuf::TRecBuf(const TData& data) : Buf(data.AllocRecBuf()) {}

TRecBuf::~TRecBuf() { TData::FreeRecBuf(Buf); }

TRollbackReads::TRollbackReads(TBlob* blob, bool useRollback) {
  if (useRollback && blob && !blob->GetUseRollback() && blob->HasRollback()) {
    blob->SetUseRollback(true);
    Switched = blob;
  }
}

TRollbackReads::~TRollbackReads() {
  if (Switched) Switched->SetUseRollback(false);
}

namespace {

template <class Ch>
int TrimRight(Ch* buf, int len) {
  int n = len;
  while (n > 0 && (buf[n - 1] == Ch(' ') || buf[n - 1] == Ch(0))) --n;
  buf[n] = Ch(0);
  return n;
}

}  // namespace

int TrimBufferRight(char* buf, int len) { return TrimRight(buf, len); }
int TrimBufferRightW(WideChar* buf, int len) { return TrimRight(buf, len); }

double Power10(unsigned n) {
  static const double table[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                   1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  double r = table[n % 18];
  for (unsigned k = n / 18; k > 0; --k) r *= 1e18;
  return r;
}

TBcd SqlNumericToBcd(const void* numeric) {
  const std::uint8_t* p = Bytes(numeric);
  const int precision = p[0];
  const int scale = static_cast<std::int8_t>(p[1]);
  const bool positive = p[2] == 1;
  unsigned __int128 mag = 0;
  for (int i = 15; i >= 0; --i) mag = (mag << 8) | p[3 + i];
  std::string digits;
  while (mag > 0) {
    digits.insert(digits.begin(), char('0' + int(mag % 10)));
    mag /= 10;
  }
  if (digits.empty()) digits = "0";
  std::string text;
  if (scale <= 0) {
    text = digits + std::string(std::size_t(-scale), '0');
  } else {
    if (int(digits.size()) <= scale) digits.insert(0, std::size_t(scale - int(digits.size()) + 1), '0');
    text = digits.substr(0, digits.size() - std::size_t(scale)) + "." + digits.substr(digits.size() - std::size_t(scale));
  }
  if (!positive && text.find_first_not_of("0.") != std::string::npos) text.insert(0, "-");
  TFormatSettings fs;
  fs.DecimalSeparator = '.';
  TBcd value = StrToBcd(text, fs);
  TBcd shaped;
  if (precision > 0 && scale >= 0 && NormalizeBcd(value, shaped, precision, scale)) return shaped;
  return value;
}

void BcdToSqlNumeric(void* numeric, const TBcd& value) {
  std::uint8_t* p = Bytes(numeric);
  std::memset(p, 0, SqlNumericSize);
  unsigned __int128 mag = 0;
  const unsigned __int128 limit = ~static_cast<unsigned __int128>(0);
  for (int k = 0; k < value.Precision; ++k) {
    const unsigned d = unsigned(value.Digit(k));
    if (mag > (limit - d) / 10) throw Exception("Numeric overflow");
    mag = mag * 10 + d;
  }
  p[0] = value.Precision;
  p[1] = std::uint8_t(value.Places());
  p[2] = (value.IsNegative() && mag != 0) ? 0 : 1;
  for (int i = 0; i < 16; ++i) {
    p[3 + i] = std::uint8_t(mag & 0xFF);
    mag >>= 8;
  }
}

}  // namespace MemDataUtils

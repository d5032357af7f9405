// Format settings (the published immutable default) and the number <-> text
// conversions of the run-time layer. Text is produced and read without the
// C library's locale (std::to_chars / std::from_chars), so a process locale
// set by the host application never changes these forms.
#include "rtl/FormatSettings.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "rtl/HexText.h"

namespace {

// Created on first use, so the default is ready even for code running during static
// initialisation. The pointer is replaced but never null, which lets callers dereference it
// unchecked.
std::shared_ptr<const TFormatSettings>& DefaultSlot() {
  static std::shared_ptr<const TFormatSettings> slot = std::make_shared<const TFormatSettings>();
  return slot;
}
// Holds the separator of the default settings a second time, so that reading it needs no
// shared_ptr copy. It starts as '.', the same as a default-constructed TFormatSettings.
std::atomic<char>& DefaultDecimalSlot() {
  static std::atomic<char> c{'.'};
  return c;
}

// Marked noreturn because the StrToXxx callers return a variable that is set only when parsing
// succeeded.
[[noreturn]] void InvalidInteger(const std::string& text) {
  throw EConvertError(FormatStr("\"%s\" is an invalid integer", text.c_str()));
}

// The unsigned cast matters where char is signed: UTF-8 bytes from 128 up would otherwise be
// negative and count as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Reads an optionally signed integer into a magnitude; false on syntax
// errors or when the magnitude exceeds `limit` for its sign.
bool ParseInteger(const std::string& text, bool& negative, std::uint64_t& magnitude) {
  // Only leading spaces and tabs are skipped. Trailing blanks reach the digit loop and make the
  // text invalid, unlike in ScanDecimalText.
  std::size_t i = 0, n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (i < n && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Rejects empty text as well as a lone sign or prefix, such as "-", "$" or "0x".
  if (i >= n) return false;
  std::uint64_t m = 0;
  for (; i < n; ++i) {
    int d = base == 16 ? HexText::Value(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) return false;
    // Tests before multiplying, since unsigned overflow would wrap silently. In decimal, with m =
    // 1844674407370955161, a next digit of 5 still fits and 6 is refused.
    if (m > (std::numeric_limits<std::uint64_t>::max() - unsigned(d)) / base) return false;
    m = m * base + unsigned(d);
  }
  // Written only on success. The sign stays separate so that each caller can apply the range of
  // its own type.
  magnitude = m;
  return true;
}

// Decimal digits and exponent of a finite non-zero double rounded to
// `precision` significant digits: value = 0.D1D2... * 10^exponent.
void FloatDigits(double value, int precision, std::string& digits, int& exponent) {
  // One digit precedes the point in scientific form, hence precision - 1 decimals. 1234.5 at 15
  // digits gives "1.23450000000000e+03", which becomes digits "12345" and exponent 4, since 1234.5
  // = 0.12345 * 10^4. A carry is already included: 9.99 at 2 digits gives "1" and exponent 2.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific,
                         precision - 1);
  std::string s(buf, r.ptr);
  std::size_t e = s.find('e');
  digits.clear();
  for (std::size_t i = 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  exponent = std::atoi(s.c_str() + e + 1) + 1;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// Expects a non-finite value. NaN has to be tested first, because every ordering comparison with
// it is false and it would come out as "-Inf".
std::string SpecialFloat(double value) {
  if (std::isnan(value)) return "Nan";
  return value > 0 ? "+Inf" : "-Inf";
}

// minDigits only pads and never truncates: 5 with minDigits 2 and plusSign gives "+05", while -123
// gives "-123".
std::string ExponentText(int exp, int minDigits, bool plusSign) {
  std::string r;
  if (exp < 0) r += '-';
  else if (plusSign) r += '+';
  std::string d = std::to_string(exp < 0 ? -exp : exp);
  while (int(d.size()) < minDigits) d.insert(d.begin(), '0');
  return r + d;
}

// General layout of the digits: fixed notation unless the exponent is out
// of [-3, threshold], then d.dddE<exp>.
std::string GeneralLayout(bool negative, const std::string& digits, int exponent, int threshold,
                          int expDigits, char sep) {
  std::string r = negative ? "-" : "";
  // The exponent counts digits before the point, so 0.0001 (digits "1", exponent -3) stays fixed
  // while 0.00001 (exponent -4) becomes "1E-5".
  if (exponent > threshold || exponent < -3) {
    r += digits[0];
    if (digits.size() > 1) {
      r += sep;
      r.append(digits, 1, std::string::npos);
    }
    // Moving the point behind the first digit lowers the exponent by one: 1E20 arrives here as 0.1
    // * 10^21.
    r += 'E';
    r += ExponentText(exponent - 1, expDigits, false);
    return r;
  }
  // The value is below 1, and -exponent zeros go between the point and the first digit: "15" with
  // exponent -1 gives "0.015".
  if (exponent <= 0) {
    r += '0';
    r += sep;
    r.append(std::size_t(-exponent), '0');
    r += digits;
    return r;
  }
  // A whole number whose trailing zeros were stripped gets them back: "12" with exponent 4 becomes
  // "1200".
  if (int(digits.size()) <= exponent) {
    r += digits;
    r.append(std::size_t(exponent) - digits.size(), '0');
    return r;
  }
  r.append(digits, 0, std::size_t(exponent));
  r += sep;
  r.append(digits, std::size_t(exponent), std::string::npos);
  return r;
}

std::string GroupThousands(const std::string& intPart, char thousandSep) {
  if (thousandSep == '\0') return intPart;
  std::string r;
  int n = int(intPart.size());
  for (int i = 0; i < n; ++i) {
    // n - i is the number of digits still to write, so a separator goes in wherever that is a
    // multiple of three: 1234567 becomes 1,234,567. The test on i prevents a leading separator.
    if (i > 0 && (n - i) % 3 == 0) r += thousandSep;
    r += intPart[std::size_t(i)];
  }
  return r;
}

std::string FixedText(double value, int digits, const TFormatSettings& fs, bool thousands) {
  // Large enough for the longest case: 309 integer digits, the point and the 18 decimals that
  // FloatToStrF allows.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, digits);
  std::string s(buf, r.ptr);
  std::size_t dot = s.find('.');
  std::string ip = s.substr(0, dot);
  std::string fp = dot == std::string::npos ? "" : s.substr(dot + 1);
  // Looks at the rounded text and not at the value, so that -0.001 with two decimals gives "0.00"
  // without a sign.
  bool zero = s.find_first_not_of("0.") == std::string::npos;
  std::string out = (value < 0 && !zero) ? "-" : "";
  out += thousands ? GroupThousands(ip, fs.ThousandSeparator) : ip;
  if (!fp.empty()) {
    out += fs.DecimalSeparator;
    out += fp;
  }
  return out;
}

}  // namespace

// ---- Settings ----

TFormatSettings TFormatSettings::Empty() {
  // Starts from the built-in defaults, so a field added to TFormatSettings with a non-zero default
  // must also be cleared here.
  TFormatSettings s;
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 0;
  s.ThousandSeparator = '\0';
  s.DecimalSeparator = '\0';
  s.CurrencyDecimals = 0;
  s.DateSeparator = '\0';
  s.TimeSeparator = '\0';
  s.ListSeparator = '\0';
  s.CurrencyString.clear();
  s.ShortDateFormat.clear();
  s.LongDateFormat.clear();
  s.TimeAMString.clear();
  s.TimePMString.clear();
  s.ShortTimeFormat.clear();
  s.LongTimeFormat.clear();
  for (auto& n : s.ShortMonthNames) n.clear();
  for (auto& n : s.LongMonthNames) n.clear();
  for (auto& n : s.ShortDayNames) n.clear();
  for (auto& n : s.LongDayNames) n.clear();
  s.TwoDigitYearCenturyWindow = 0;
  return s;
}

// The returned pointer keeps its object alive, so a conversion that is already running finishes
// with the settings it started with even if a new default is published.
std::shared_ptr<const TFormatSettings> DefaultFormatSettingsPtr() {
  return std::atomic_load(&DefaultSlot());
}

TFormatSettings DefaultFormatSettings() { return *DefaultFormatSettingsPtr(); }

char DefaultDecimalSeparator() { return DefaultDecimalSlot().load(std::memory_order_acquire); }

// Copies the settings into a new object and leaves the old one to its holders. Both slots have to
// be updated here, because DefaultDecimalSeparator reads only the second.
void SetDefaultFormatSettings(const TFormatSettings& settings) {
  std::atomic_store(&DefaultSlot(), std::shared_ptr<const TFormatSettings>(
                                        std::make_shared<const TFormatSettings>(settings)));
  DefaultDecimalSlot().store(settings.DecimalSeparator, std::memory_order_release);
}

void ResetDefaultFormatSettings() { SetDefaultFormatSettings(TFormatSettings()); }

// ---- Integers ----

std::string IntToStr(std::int64_t value) { return std::to_string(value); }
std::string UIntToStr(std::uint64_t value) { return std::to_string(value); }

std::string IntToHex(std::uint64_t value, int digits) {
  std::string r;
  // The body runs at least once, so zero yields "0" and not an empty text. digits is a minimum:
  // 255 with 4 gives "00FF", and with 1 gives "FF".
  do {
    r.insert(r.begin(), HexText::Upper(static_cast<unsigned>(value & 15)));
    value >>= 4;
  } while (value != 0);
  while (int(r.size()) < digits) r.insert(r.begin(), '0');
  return r;
}

bool TryStrToInt64(const std::string& text, std::int64_t& value) {
  bool neg;
  std::uint64_t m;
  if (!ParseInteger(text, neg, m)) return false;
  if (neg) {
    // The negative range reaches one further than the positive one. A magnitude of exactly 2^63 is
    // mapped to the minimum directly, since it cannot be held as a positive int64 and then
    // negated.
    if (m > std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1) return false;
    value = m == std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                ? std::numeric_limits<std::int64_t>::min()
                : -std::int64_t(m);
  } else {
    if (m > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return false;
    value = std::int64_t(m);
  }
  return true;
}

// Parses at 64 bits and then narrows, so text that is valid but outside the int range also returns
// false and leaves value untouched.
bool TryStrToInt(const std::string& text, int& value) {
  std::int64_t v;
  if (!TryStrToInt64(text, v) || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max())
    return false;
  value = int(v);
  return true;
}

bool TryStrToUInt64(const std::string& text, std::uint64_t& value) {
  bool neg;
  std::uint64_t m;
  // A minus sign is accepted only on zero: "-0" reads as 0, "-1" fails.
  if (!ParseInteger(text, neg, m) || (neg && m != 0)) return false;
  value = m;
  return true;
}

int StrToInt(const std::string& text) {
  int v;
  if (!TryStrToInt(text, v)) InvalidInteger(text);
  return v;
}

std::int64_t StrToInt64(const std::string& text) {
  std::int64_t v;
  if (!TryStrToInt64(text, v)) InvalidInteger(text);
  return v;
}

std::uint64_t StrToUInt64(const std::string& text) {
  std::uint64_t v;
  if (!TryStrToUInt64(text, v)) InvalidInteger(text);
  return v;
}

// The default stands in for numbers outside the int range as well as for malformed text.
int StrToIntDef(const std::string& text, int defaultValue) {
  int v;
  return TryStrToInt(text, v) ? v : defaultValue;
}

// ---- Floats ----

std::string FloatToStr(double value) { return FloatToStr(value, *DefaultFormatSettingsPtr()); }

// The 0 asks for no minimum number of exponent digits, which gives "1E20" and not "1E0020".
std::string FloatToStr(double value, const TFormatSettings& settings) {
  return FloatToStrF(value, TFloatFormat::ffGeneral, 15, 0, settings);
}

std::string FloatToStrShortest(double value, const TFormatSettings& settings) {
  if (!std::isfinite(value)) return SpecialFloat(value);
  if (value == 0) return "0";
  std::string digits;
  int exponent = 0;
  // Tries rising precisions until the text reads back as the same double. 17 significant digits
  // are enough for any double, so the loop ends with a matching text; 0.1 already stops at p = 1.
  for (int p = 1; p <= 17; ++p) {
    FloatDigits(value, p, digits, exponent);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, p - 1);
    double back = 0;
    std::from_chars(buf, r.ptr, back);
    if (back == value) break;
  }
  // The threshold grows with the digit count, so a 17-digit integer is still written in full,
  // whereas 1E15 (one digit, exponent 16) uses the exponent form.
  return GeneralLayout(value < 0, digits, exponent, std::max(15, int(digits.size())), 0,
                       settings.DecimalSeparator);
}

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
  return FloatToStrF(value, format, precision, digits, *DefaultFormatSettingsPtr());
}

// The meaning of digits depends on the format: the minimum number of exponent digits (at most 4)
// for ffGeneral and ffExponent, the number of decimals for the others. Precision is the number of
// significant digits throughout. Both are clamped, not rejected.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings) {
  if (!std::isfinite(value)) return SpecialFloat(value);
  if (precision < 1) precision = 1;
  if (precision > 17) precision = 17;
  if (digits < 0) digits = 0;
  if (digits > 18) digits = 18;
  char sep = settings.DecimalSeparator;
  std::string ds;
  int exponent = 0;
  // Zero has no leading significant digit, so FloatDigits is skipped and ds stays empty. The
  // branches below must handle zero before using ds.
  if (value != 0) FloatDigits(value, precision, ds, exponent);
  switch (format) {
    case TFloatFormat::ffGeneral:
      if (value == 0) return "0";
      return GeneralLayout(value < 0, ds, exponent, precision, digits > 4 ? 4 : digits, sep);
    // Formats afresh instead of using ds because trailing zeros are kept here: 1500 with precision
    // 3 and digits 2 gives "1.50E+03". This also covers zero.
    case TFloatFormat::ffExponent: {
      std::string r = value < 0 ? "-" : "";
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific,
                               precision - 1);
      std::string s(buf, res.ptr);
      std::size_t e = s.find('e');
      std::string mant = s.substr(0, e);
      std::size_t dot = mant.find('.');
      if (dot != std::string::npos) mant[dot] = sep;
      int exp = std::atoi(s.c_str() + e + 1);
      return r + mant + "E" + ExponentText(exp, digits > 4 ? 4 : digits, true);
    }
    case TFloatFormat::ffFixed:
    case TFloatFormat::ffNumber:
    case TFloatFormat::ffCurrency: {
      // More integer digits than the precision can vouch for: the general layout with the same
      // threshold then always picks the exponent form.
      if (value != 0 && exponent > precision)
        return GeneralLayout(value < 0, ds, exponent, precision, 0, sep);
      // Round to the precision first, then lay out with `digits` decimals.
      double rounded = value;
      if (value != 0) {
        // Rebuilds the number from its rounded digits: 12.345 with precision 3 becomes "0.123e2",
        // or 12.3, and prints as "12.30" with two decimals.
        std::string t = (value < 0 ? "-0." : "0.") + ds + "e" + std::to_string(exponent);
        std::from_chars(t.data(), t.data() + t.size(), rounded);
      }
      if (format == TFloatFormat::ffFixed) return FixedText(rounded, digits, settings, false);
      std::string num = FixedText(std::fabs(rounded), digits, settings, true);
      if (format == TFloatFormat::ffNumber) return (rounded < 0 && num.find_first_not_of("0.,") != std::string::npos ? "-" : "") + num;
      std::string cur;
      // Codes 0 and 2 put the currency text in front, 3 puts it behind a space, and everything
      // else, including the default 1, appends it directly: "1.50$".
      switch (settings.CurrencyFormat) {
        case 0: cur = settings.CurrencyString + num; break;
        case 2: cur = settings.CurrencyString + " " + num; break;
        case 3: cur = num + " " + settings.CurrencyString; break;
        default: cur = num + settings.CurrencyString; break;
      }
      return rounded < 0 ? "-" + cur : cur;
    }
  }
  return std::string();
}

// Splits the text without computing a value, so callers can scale exactly. "-12.50e2" gives
// Negative, Digits "1250", Places 2 and Exponent 2. The result is assigned only on success.
bool ScanDecimalText(const std::string& text, char decimalSeparator, TDecimalText& result,
                     bool allowExponent) {
  std::size_t i = 0, n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  while (n > i && IsBlank(text[n - 1])) --n;
  TDecimalText r;
  if (i < n && (text[i] == '-' || text[i] == '+')) {
    r.Negative = text[i] == '-';
    ++i;
  }
  bool seenSep = false;
  for (; i < n; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      r.Digits += c;
      if (seenSep) ++r.Places;
    } else if (c == decimalSeparator && decimalSeparator != '\0' && !seenSep) {
      seenSep = true;
    } else {
      break;
    }
  }
  // At least one digit is needed on either side of the separator: ".5" and "5." pass, "." and "-"
  // do not.
  if (r.Digits.empty()) return false;
  // Whatever stopped the digit loop must be an exponent mark; a second separator or a blank inside
  // the number fails here.
  if (i < n) {
    if (!allowExponent || (text[i] != 'e' && text[i] != 'E')) return false;
    ++i;
    bool eneg = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) {
      eneg = text[i] == '-';
      ++i;
    }
    if (i >= n) return false;
    long e = 0;
    for (; i < n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      // Stops accumulating once e has six digits, which keeps it from overflowing, while the loop
      // goes on checking that the rest are digits.
      if (e < 100000) e = e * 10 + (text[i] - '0');
    }
    r.Exponent = int(eneg ? -e : e);
  }
  result = std::move(r);
  return true;
}

bool TryStrToFloat(const std::string& text, double& value) {
  return TryStrToFloat(text, value, *DefaultFormatSettingsPtr());
}

bool TryStrToFloat(const std::string& text, double& value, const TFormatSettings& settings) {
  TDecimalText d;
  if (!ScanDecimalText(text, settings.DecimalSeparator, d)) return false;
  // The separator is folded into the exponent, so from_chars sees the same form whatever the
  // settings: "1.25" becomes "125e-2".
  std::string t = d.Digits + "e" + std::to_string(long(d.Exponent) - d.Places);
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is not a float.
    if (d.Exponent - d.Places > 0) return false;
    v = 0;
  } else if (r.ec != std::errc()) {
    return false;
  }
  value = d.Negative ? -v : v;
  return true;
}

double StrToFloat(const std::string& text) { return StrToFloat(text, *DefaultFormatSettingsPtr()); }

double StrToFloat(const std::string& text, const TFormatSettings& settings) {
  double v;
  if (!TryStrToFloat(text, v, settings))
    throw EConvertError(FormatStr("\"%s\" is an invalid float", text.c_str()));
  return v;
}

// ---- Currency ----

std::string CurrToStr(Currency value) { return CurrToStr(value, *DefaultFormatSettingsPtr()); }

std::string CurrToStr(Currency value, const TFormatSettings& settings) {
  std::int64_t raw = value.Raw;
  // Negating in unsigned arithmetic also works for the minimum int64, whose magnitude has no
  // signed counterpart.
  std::uint64_t m = raw < 0 ? std::uint64_t(0) - std::uint64_t(raw) : std::uint64_t(raw);
  std::string r = raw < 0 ? "-" : "";
  r += std::to_string(m / 10000);
  unsigned frac = unsigned(m % 10000);
  if (frac != 0) {
    std::string f = std::to_string(frac);
    // Restores the leading zeros lost by to_string before the trailing ones are dropped: raw 10050
    // has frac 50, padded to "0050", and prints as "1.005".
    f.insert(0, 4 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    r += settings.DecimalSeparator;
    r += f;
  }
  return r;
}

bool TryStrToCurr(const std::string& text, Currency& value) {
  return TryStrToCurr(text, value, *DefaultFormatSettingsPtr());
}

// Works on decimal digits throughout, so no binary floating-point error enters the amount. "1.5"
// has Digits "15" and shift 3, giving the raw value 15000.
bool TryStrToCurr(const std::string& text, Currency& value, const TFormatSettings& settings) {
  TDecimalText d;
  if (!ScanDecimalText(text, settings.DecimalSeparator, d)) return false;
  // value * 10^4 = Digits * 10^(Exponent - Places + 4)
  long shift = long(d.Exponent) - d.Places + 4;
  std::string digits = d.Digits;
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    value = Currency::FromRaw(0);
    return true;
  }
  // Leading zeros must go before the length checks below, which treat the digit count as the size
  // of the number.
  digits.erase(0, first);
  if (shift > 0) {
    // Checked before appending, since an exponent such as 1e99999 would otherwise build a huge
    // string only to be refused.
    if (long(digits.size()) + shift > 20) return false;
    digits.append(std::size_t(shift), '0');
  }
  bool roundUp = false;
  if (shift < 0) {
    std::size_t drop = std::size_t(-shift);
    if (drop > digits.size()) {
      digits = "0";  // below a tenth of the last place
    } else {
      // The first dropped digit alone decides rounding half away from zero. "0.00005" leaves "5"
      // with one digit to drop, so digits becomes "0", roundUp is set and the raw value is 1.
      roundUp = digits[digits.size() - drop] >= '5';
      digits.erase(digits.size() - drop);
      if (digits.empty()) digits = "0";
    }
  }
  // Any 19-digit number fits in uint64, even after rounding up, so the accumulation cannot wrap
  // and the exact range test can wait until after it.
  if (digits.size() > 19) return false;
  std::uint64_t m = 0;
  for (char c : digits) m = m * 10 + unsigned(c - '0');
  if (roundUp) ++m;
  std::uint64_t limit = d.Negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
  if (m > limit) return false;
  value = Currency::FromRaw(d.Negative ? std::int64_t(0 - m) : std::int64_t(m));
  return true;
}

Currency StrToCurr(const std::string& text) { return StrToCurr(text, *DefaultFormatSettingsPtr()); }

Currency StrToCurr(const std::string& text, const TFormatSettings& settings) {
  Currency c;
  if (!TryStrToCurr(text, c, settings))
    throw EConvertError(FormatStr("Invalid currency: \"%s\"", text.c_str()));
  return c;
}

Currency DoubleToCurr(double value) {
  double scaled = std::round(value * 10000.0);
  // Written as a negated range so that NaN, which fails both comparisons, raises too. The upper
  // bound is exclusive because 2^63 itself does not fit in int64.
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
    throw EOverflow("Floating point overflow");
  return Currency::FromRaw(std::int64_t(scaled));
}

double CurrToDouble(Currency value) { return double(value.Raw) / 10000.0; }

// ---- Booleans ----

bool TryStrToBool(const std::string& text, bool& value) {
  double d;
  // Uses the built-in settings and not the process default, so a changed default separator does
  // not alter which texts are Booleans.
  TFormatSettings dot;  // numbers are read with '.'
  if (TryStrToFloat(text, d, dot)) {
    value = d != 0.0;
    return true;
  }
  std::string t = UpperCaseStr(text);
  if (t == "TRUE") {
    value = true;
    return true;
  }
  if (t == "FALSE") {
    value = false;
    return true;
  }
  return false;
}

bool StrToBool(const std::string& text) {
  bool v;
  if (!TryStrToBool(text, v))
    throw EConvertError(FormatStr("\"%s\" is not a valid boolean.", text.c_str()));
  return v;
}

// TryStrToBool reads back both forms, "-1" being a non-zero number.
std::string BoolToStr(bool value, bool useBoolStrs) {
  if (useBoolStrs) return value ? "True" : "False";
  return value ? "-1" : "0";
}

// ---- Text helpers ----

bool SameTextAscii(const std::string& a, const std::string& b) {
  // Equal lengths are required first, which lets the loop index both strings with one counter.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string TrimStr(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  // For text made only of blanks, b has reached e and the result is empty.
  return text.substr(b, e - b);
}

std::string UpperCaseStr(const std::string& text) {
  std::string r = text;
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return r;
}

std::string LowerCaseStr(const std::string& text) {
  std::string r = text;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return r;
}

// Compares unsigned bytes after folding to upper case, so non-ASCII bytes sort after all ASCII
// ones and '_' sorts after the letters. When one text is a prefix of the other, the shorter comes
// first.
int CompareTextAscii(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return int(x) - int(y);
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Format settings and the number <-> text conversions that use them.
//
// TFormatSettings is a plain value passed by value or const reference. The
// process-wide default is an immutable object: DefaultFormatSettings()
// hands out a snapshot that stays valid for as long as the caller keeps it,
// and SetDefaultFormatSettings (module start-up only) publishes a new object
// atomically instead of writing into the one readers may hold.
//
// The conversions follow the classic run-time library: integers in decimal
// (or '$'/0x hexadecimal when reading), floats in general format with 15
// significant digits ("0.1", "1E20"), currencies with up to four decimals,
// Booleans as "True"/"False". Failures raise EConvertError with the
// run-time library's texts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/RtlTypes.h"

struct TFormatSettings {
  // Field order follows the classic record: the currency formats and the
  // thousands separator come before the decimal separator.
  std::uint8_t CurrencyFormat = 1;
  std::uint8_t NegCurrFormat = 5;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  std::uint8_t CurrencyDecimals = 2;
  char DateSeparator = '-';
  char TimeSeparator = ':';
  char ListSeparator = ',';
  std::string CurrencyString = "$";
  std::string ShortDateFormat = "d/m/y";
  std::string LongDateFormat = "dd\" \"mmmm\" \"yyyy";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",
                                             "May",     "June",     "July",      "August",
                                             "September", "October", "November", "December"};
  // Sunday first.
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  std::uint16_t TwoDigitYearCenturyWindow = 50;

  // A record with every text empty and every character and number zero.
  static TFormatSettings Empty();
};

// The current process-wide default (a shared immutable snapshot).
std::shared_ptr<const TFormatSettings> DefaultFormatSettingsPtr();
// A copy of the current process-wide default.
TFormatSettings DefaultFormatSettings();
// The default decimal separator (cheap; no copy).
char DefaultDecimalSeparator();
// Publishes a new default. For module start-up only.
void SetDefaultFormatSettings(const TFormatSettings& settings);
// Restores the built-in default (module start-up/shut-down).
void ResetDefaultFormatSettings();

// ---- Integers ----
std::string IntToStr(std::int64_t value);
std::string UIntToStr(std::uint64_t value);
// Hexadecimal with at least `digits` upper-case digits.
std::string IntToHex(std::uint64_t value, int digits);
// Leading blanks are skipped; an optional sign; decimal digits, or '$'/"0x"
// followed by hexadecimal digits. Raise EConvertError "\"%s\" is an invalid integer".
int StrToInt(const std::string& text);
std::int64_t StrToInt64(const std::string& text);
std::uint64_t StrToUInt64(const std::string& text);
bool TryStrToInt(const std::string& text, int& value);
bool TryStrToInt64(const std::string& text, std::int64_t& value);
bool TryStrToUInt64(const std::string& text, std::uint64_t& value);
int StrToIntDef(const std::string& text, int defaultValue);

// ---- Floats ----
enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// General format, 15 significant digits: "0.1", "1E20", "-1.5E-10", "+Inf", "-Inf", "Nan".
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& settings);
// The shortest text that reads back to the same double (general layout).
std::string FloatToStrShortest(double value, const TFormatSettings& settings);
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings);
// Surrounding blanks are ignored; the settings' decimal separator; an
// optional exponent. Raise EConvertError "\"%s\" is an invalid float".
double StrToFloat(const std::string& text);
double StrToFloat(const std::string& text, const TFormatSettings& settings);
bool TryStrToFloat(const std::string& text, double& value);
bool TryStrToFloat(const std::string& text, double& value, const TFormatSettings& settings);

// ---- Currency ----
// Up to four decimals, trailing zeros dropped ("1.5", "-12", "0.0001").
std::string CurrToStr(Currency value);
std::string CurrToStr(Currency value, const TFormatSettings& settings);
// Reads a decimal text (rounded half away from zero to four decimals).
// Raises EConvertError "Invalid currency: \"%s\"" (also when out of range).
Currency StrToCurr(const std::string& text);
Currency StrToCurr(const std::string& text, const TFormatSettings& settings);
bool TryStrToCurr(const std::string& text, Currency& value);
bool TryStrToCurr(const std::string& text, Currency& value, const TFormatSettings& settings);
// Currency <-> double (rounded half away from zero; EOverflow when out of range).
Currency DoubleToCurr(double value);
double CurrToDouble(Currency value);

// ---- Booleans ----
// "True"/"False" in any case, or a number (non-zero is True).
bool TryStrToBool(const std::string& text, bool& value);
// Raises EConvertError "\"%s\" is not a valid boolean."
bool StrToBool(const std::string& text);
// "True"/"False" (useBoolStrs) or "-1"/"0".
std::string BoolToStr(bool value, bool useBoolStrs = false);

// ---- Decimal text scanning shared by the float, currency and BCD readers ----
// Blanks around (codes up to 32), an optional sign, digits with at most one
// decimal separator (at least one digit in all), an optional exponent
// (E or e, optional sign, digits). Digits keeps the digits as written
// (separator removed); the value is Digits * 10^(Exponent - Places).
struct TDecimalText {
  bool Negative = false;
  std::string Digits;
  int Places = 0;
  int Exponent = 0;
};
bool ScanDecimalText(const std::string& text, char decimalSeparator, TDecimalText& result,
                     bool allowExponent = true);

// ---- Text helpers shared by the converters of this layer ----
// Removes leading and trailing characters with codes up to 32.
std::string TrimStr(const std::string& text);
// Whether a and b are equal with ASCII letters compared without case (other
// bytes exactly).
bool SameTextAscii(const std::string& a, const std::string& b);
// ASCII upper / lower case.
std::string UpperCaseStr(const std::string& text);
std::string LowerCaseStr(const std::string& text);
// ASCII case-insensitive comparison (<0, 0, >0).
int CompareTextAscii(const std::string& a, const std::string& b);

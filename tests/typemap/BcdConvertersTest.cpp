// Decimal converters: dtBCD (value times 10000 in 64 bits) and dtFMTBCD
// (TBcd) sources into every target kind, through the registry.
//
// Expected values were computed with Python's decimal module (fitting to
// precision 1..38 and the scales 0, P/2 and P; the dtBCD form; whole parts
// cut toward zero) and its float/struct modules for the float targets.
// Rows whose value the dtBCD form can hold run through both sources.
#include <cmath>
#include <cstdlib>

#include "NumericDateHarness.h"

using namespace numdate;

namespace {

// The default settings are built once and shared, so Packed and PackedText read and print with the
// same separators. The value texts in the tables are written with a decimal point, as Scaled also
// expects, so these defaults have to accept a point.
const TFormatSettings& Plain() {
  static const TFormatSettings fs;
  return fs;
}

// A text that does not parse is recorded as a test failure, but the function still returns r.
// EXPECT is needed here because the ASSERT macros of GoogleTest can only be used in functions that
// return void. The streamed text tells which table row was at fault.
TBcd Packed(const std::string& text) {
  TBcd r;
  EXPECT_TRUE(TryStrToBcd(text, r, Plain())) << text;
  return r;
}

// Results are compared as printed text, so a failure shows readable numbers. The expected strings
// carry no padding: "12.5" fitted to precision 3 and scale 2 has to print as "12.5", not "12.50",
// and a value cut down to nothing as "0".
std::string PackedText(const TBcd& value) { return BcdToStr(value, Plain()); }

// The dtBCD form of a decimal text: false when the text has more than four
// decimals or lies outside the 64-bit range once scaled.
bool Scaled(const std::string& text, std::int64_t& v) {
  // The sign is taken from the text and not from the whole part, because "-0.5" has a whole part
  // of 0 that could not carry it. The parser knows a leading minus, digits and one point; a text
  // with an exponent must not be passed in.
  const bool negative = !text.empty() && text[0] == '-';
  const std::size_t dot = text.find('.');
  // The count has to leave out the minus, since dot is measured from the start of the text. For
  // "-12.1" dot is 3, so two characters are taken from index 1, giving "12". Without a point the
  // rest of the text is the whole part.
  const std::string whole = text.substr(negative ? 1 : 0, dot == std::string::npos ? std::string::npos : dot - (negative ? 1 : 0));
  std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
  // This counts written digits, not significant ones, so even "1.50000" would be refused.
  // "1.23456" is refused here too, which leaves that row with the packed source alone.
  if (frac.size() > 4) return false;
  // Padding to exactly four decimals is what multiplies by 10000: "12.1" becomes "12" and "1000",
  // read together as 121000. Without it the weight of the last digit would depend on how many
  // decimals were written.
  frac.append(4 - frac.size(), '0');
  unsigned __int128 m = 0;
  for (char c : whole + frac) {
    m = m * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit so that the 128-bit accumulator cannot wrap. Before a step m is at
    // most 2^64, so the next value stays below 2^68. A 38-digit text grows to 42 digits with its
    // padding, which 128 bits could not hold. The limit is deliberately wider than the signed
    // range, which is checked once the sign is known.
    if (m > (static_cast<unsigned __int128>(1) << 64)) return false;
  }
  // Negating in 128 bits keeps the lowest value exact. "-922337203685477.5808" gives m =
  // 9223372036854775808, which has no positive counterpart in 64 bits but becomes INT64_MIN here.
  // The same digits without the minus fail the range test below, one above INT64_MAX.
  const __int128 s = negative ? -static_cast<__int128>(m) : static_cast<__int128>(m);
  if (s < INT64_MIN || s > INT64_MAX) return false;
  v = static_cast<std::int64_t>(s);
  return true;
}

// Standard streams have no output for __int128, so IntegerTargets compares these texts and a
// failure can print both numbers. Digits come off the low end and are inserted at the front; zero
// is handled first because the loop would leave an empty string.
std::string I128Text(__int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  // The conversion to unsigned comes before the negation, so the magnitude of the lowest __int128
  // is computed modulo 2^128 instead of overflowing a signed type.
  unsigned __int128 m = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string s;
  for (; m; m /= 10) s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
  return negative ? "-" + s : s;
}

// Both decimal sources of a text (dtBCD only when it holds the value).
struct TDecimalSource {
  // Decides which of the two value fields Data hands out. With dtBCD the packed field is left
  // empty; with dtFMTBCD the scaled one stays 0.
  TDataType Type;
  TBcd PackedValue;
  std::int64_t ScaledValue = 0;
  // The pointer leads into this object, so the source has to outlive the conversion that reads it.
  // One branch is cast to const void* because the two field pointers share no common type for the
  // conditional operator.
  const void* Data() const { return Type == dtBCD ? static_cast<const void*>(&ScaledValue) : &PackedValue; }
};

// The packed source always comes first, and the dtBCD one is added only when Scaled succeeds.
// "12.5" therefore yields two sources and "1.23456" one. Tests that loop over the result demand
// the same value from both, apart from the extended float and the raw bytes.
std::vector<TDecimalSource> SourcesOf(const std::string& text) {
  std::vector<TDecimalSource> r;
  TDecimalSource packed{dtFMTBCD, Packed(text)};
  r.push_back(packed);
  TDecimalSource scaled{dtBCD, TBcd()};
  if (Scaled(text, scaled.ScaledValue)) r.push_back(scaled);
  return r;
}

// ---- FMTBCD fitting: precision P = DestLen, scale S = DestScale ----
struct TFitCase {
  const char* Value;
  int P, S;
  // The two statuses differ when a value has both too many fraction digits and too many whole
  // digits. "-12.1" at precision 1 and scale 0 reports the scale without IgnoreConvertErrors, but
  // the range with it. "123456.7" at precision 5 and scale 2 has no excess fraction digit, so both
  // report the range.
  TConvertStatus Plain, Ignored;  // without / with IgnoreConvertErrors
  // Excess fraction digits are cut, not rounded: "12.17" at scale 1 gives 12.1. Excess whole
  // digits give the largest number of P digits with S of them after the point, under the sign of
  // the source: precision 5 and scale 2 give 999.99 or -999.99, and precision 0 gives 0.
  const char* Result;             // written with IgnoreConvertErrors (and without, on success)
};

// Per precision: the largest value of P fraction digits (S = P), P + 1
// integer digits (S = 0), one fraction digit too many (S = P/2), and a
// negative value with both an extra integer and an extra fraction digit.
const TFitCase FitCases[] = {
    {"0.9", 1, 1, csSuccess, csSuccess, "0.9"},
    {"10", 1, 0, csValueOutOfRange, csValueOutOfRange, "9"},
    {"1.7", 1, 0, csInvalidValueScale, csInvalidValueScale, "1"},
    {"-12.1", 1, 0, csInvalidValueScale, csValueOutOfRange, "-9"},
    {"0.99", 2, 2, csSuccess, csSuccess, "0.99"},
    {"100", 2, 0, csValueOutOfRange, csValueOutOfRange, "99"},
    {"1.17", 2, 1, csInvalidValueScale, csInvalidValueScale, "1.1"},
    {"-12.12", 2, 1, csInvalidValueScale, csValueOutOfRange, "-9.9"},
    {"0.999", 3, 3, csSuccess, csSuccess, "0.999"},
    {"1000", 3, 0, csValueOutOfRange, csValueOutOfRange, "999"},
    {"12.17", 3, 1, csInvalidValueScale, csInvalidValueScale, "12.1"},
    {"-123.12", 3, 1, csInvalidValueScale, csValueOutOfRange, "-99.9"},
    {"0.9999", 4, 4, csSuccess, csSuccess, "0.9999"},
    {"10000", 4, 0, csValueOutOfRange, csValueOutOfRange, "9999"},
    {"12.127", 4, 2, csInvalidValueScale, csInvalidValueScale, "12.12"},
    {"-123.123", 4, 2, csInvalidValueScale, csValueOutOfRange, "-99.99"},
    {"0.99999", 5, 5, csSuccess, csSuccess, "0.99999"},
    {"100000", 5, 0, csValueOutOfRange, csValueOutOfRange, "99999"},
    {"123.127", 5, 2, csInvalidValueScale, csInvalidValueScale, "123.12"},
    {"-1234.123", 5, 2, csInvalidValueScale, csValueOutOfRange, "-999.99"},
    {"0.999999", 6, 6, csSuccess, csSuccess, "0.999999"},
    {"1000000", 6, 0, csValueOutOfRange, csValueOutOfRange, "999999"},
    {"123.1237", 6, 3, csInvalidValueScale, csInvalidValueScale, "123.123"},
    {"-1234.1234", 6, 3, csInvalidValueScale, csValueOutOfRange, "-999.999"},
    {"0.9999999", 7, 7, csSuccess, csSuccess, "0.9999999"},
    {"10000000", 7, 0, csValueOutOfRange, csValueOutOfRange, "9999999"},
    {"1234.1237", 7, 3, csInvalidValueScale, csInvalidValueScale, "1234.123"},
    {"-12345.1234", 7, 3, csInvalidValueScale, csValueOutOfRange, "-9999.999"},
    {"0.99999999", 8, 8, csSuccess, csSuccess, "0.99999999"},
    {"100000000", 8, 0, csValueOutOfRange, csValueOutOfRange, "99999999"},
    {"1234.12347", 8, 4, csInvalidValueScale, csInvalidValueScale, "1234.1234"},
    {"-12345.12345", 8, 4, csInvalidValueScale, csValueOutOfRange, "-9999.9999"},
    {"0.999999999", 9, 9, csSuccess, csSuccess, "0.999999999"},
    {"1000000000", 9, 0, csValueOutOfRange, csValueOutOfRange, "999999999"},
    {"12345.12347", 9, 4, csInvalidValueScale, csInvalidValueScale, "12345.1234"},
    {"-123456.12345", 9, 4, csInvalidValueScale, csValueOutOfRange, "-99999.9999"},
    {"0.9999999999", 10, 10, csSuccess, csSuccess, "0.9999999999"},
    {"10000000000", 10, 0, csValueOutOfRange, csValueOutOfRange, "9999999999"},
    {"12345.123457", 10, 5, csInvalidValueScale, csInvalidValueScale, "12345.12345"},
    {"-123456.123456", 10, 5, csInvalidValueScale, csValueOutOfRange, "-99999.99999"},
    {"0.99999999999", 11, 11, csSuccess, csSuccess, "0.99999999999"},
    {"100000000000", 11, 0, csValueOutOfRange, csValueOutOfRange, "99999999999"},
    {"123456.123457", 11, 5, csInvalidValueScale, csInvalidValueScale, "123456.12345"},
    {"-1234567.123456", 11, 5, csInvalidValueScale, csValueOutOfRange, "-999999.99999"},
    {"0.999999999999", 12, 12, csSuccess, csSuccess, "0.999999999999"},
    {"1000000000000", 12, 0, csValueOutOfRange, csValueOutOfRange, "999999999999"},
    {"123456.1234567", 12, 6, csInvalidValueScale, csInvalidValueScale, "123456.123456"},
    {"-1234567.1234567", 12, 6, csInvalidValueScale, csValueOutOfRange, "-999999.999999"},
    {"0.9999999999999", 13, 13, csSuccess, csSuccess, "0.9999999999999"},
    {"10000000000000", 13, 0, csValueOutOfRange, csValueOutOfRange, "9999999999999"},
    {"1234567.1234567", 13, 6, csInvalidValueScale, csInvalidValueScale, "1234567.123456"},
    {"-12345678.1234567", 13, 6, csInvalidValueScale, csValueOutOfRange, "-9999999.999999"},
    {"0.99999999999999", 14, 14, csSuccess, csSuccess, "0.99999999999999"},
    {"100000000000000", 14, 0, csValueOutOfRange, csValueOutOfRange, "99999999999999"},
    {"1234567.12345677", 14, 7, csInvalidValueScale, csInvalidValueScale, "1234567.1234567"},
    {"-12345678.12345678", 14, 7, csInvalidValueScale, csValueOutOfRange, "-9999999.9999999"},
    {"0.999999999999999", 15, 15, csSuccess, csSuccess, "0.999999999999999"},
    {"1000000000000000", 15, 0, csValueOutOfRange, csValueOutOfRange, "999999999999999"},
    {"12345678.12345677", 15, 7, csInvalidValueScale, csInvalidValueScale, "12345678.1234567"},
    {"-123456789.12345678", 15, 7, csInvalidValueScale, csValueOutOfRange, "-99999999.9999999"},
    {"0.9999999999999999", 16, 16, csSuccess, csSuccess, "0.9999999999999999"},
    {"10000000000000000", 16, 0, csValueOutOfRange, csValueOutOfRange, "9999999999999999"},
    {"12345678.123456787", 16, 8, csInvalidValueScale, csInvalidValueScale, "12345678.12345678"},
    {"-123456789.123456789", 16, 8, csInvalidValueScale, csValueOutOfRange, "-99999999.99999999"},
    {"0.99999999999999999", 17, 17, csSuccess, csSuccess, "0.99999999999999999"},
    {"100000000000000000", 17, 0, csValueOutOfRange, csValueOutOfRange, "99999999999999999"},
    {"123456789.123456787", 17, 8, csInvalidValueScale, csInvalidValueScale, "123456789.12345678"},
    {"-1234567891.123456789", 17, 8, csInvalidValueScale, csValueOutOfRange, "-999999999.99999999"},
    {"0.999999999999999999", 18, 18, csSuccess, csSuccess, "0.999999999999999999"},
    {"1000000000000000000", 18, 0, csValueOutOfRange, csValueOutOfRange, "999999999999999999"},
    {"123456789.1234567897", 18, 9, csInvalidValueScale, csInvalidValueScale, "123456789.123456789"},
    {"-1234567891.1234567891", 18, 9, csInvalidValueScale, csValueOutOfRange, "-999999999.999999999"},
    {"0.9999999999999999999", 19, 19, csSuccess, csSuccess, "0.9999999999999999999"},
    {"10000000000000000000", 19, 0, csValueOutOfRange, csValueOutOfRange, "9999999999999999999"},
    {"1234567891.1234567897", 19, 9, csInvalidValueScale, csInvalidValueScale, "1234567891.123456789"},
    {"-12345678912.1234567891", 19, 9, csInvalidValueScale, csValueOutOfRange, "-9999999999.999999999"},
    {"0.99999999999999999999", 20, 20, csSuccess, csSuccess, "0.99999999999999999999"},
    {"100000000000000000000", 20, 0, csValueOutOfRange, csValueOutOfRange, "99999999999999999999"},
    {"1234567891.12345678917", 20, 10, csInvalidValueScale, csInvalidValueScale, "1234567891.1234567891"},
    {"-12345678912.12345678912", 20, 10, csInvalidValueScale, csValueOutOfRange, "-9999999999.9999999999"},
    {"0.999999999999999999999", 21, 21, csSuccess, csSuccess, "0.999999999999999999999"},
    {"1000000000000000000000", 21, 0, csValueOutOfRange, csValueOutOfRange, "999999999999999999999"},
    {"12345678912.12345678917", 21, 10, csInvalidValueScale, csInvalidValueScale, "12345678912.1234567891"},
    {"-123456789123.12345678912", 21, 10, csInvalidValueScale, csValueOutOfRange, "-99999999999.9999999999"},
    {"0.9999999999999999999999", 22, 22, csSuccess, csSuccess, "0.9999999999999999999999"},
    {"10000000000000000000000", 22, 0, csValueOutOfRange, csValueOutOfRange, "9999999999999999999999"},
    {"12345678912.123456789127", 22, 11, csInvalidValueScale, csInvalidValueScale, "12345678912.12345678912"},
    {"-123456789123.123456789123", 22, 11, csInvalidValueScale, csValueOutOfRange, "-99999999999.99999999999"},
    {"0.99999999999999999999999", 23, 23, csSuccess, csSuccess, "0.99999999999999999999999"},
    {"100000000000000000000000", 23, 0, csValueOutOfRange, csValueOutOfRange, "99999999999999999999999"},
    {"123456789123.123456789127", 23, 11, csInvalidValueScale, csInvalidValueScale, "123456789123.12345678912"},
    {"-1234567891234.123456789123", 23, 11, csInvalidValueScale, csValueOutOfRange, "-999999999999.99999999999"},
    {"0.999999999999999999999999", 24, 24, csSuccess, csSuccess, "0.999999999999999999999999"},
    {"1000000000000000000000000", 24, 0, csValueOutOfRange, csValueOutOfRange, "999999999999999999999999"},
    {"123456789123.1234567891237", 24, 12, csInvalidValueScale, csInvalidValueScale, "123456789123.123456789123"},
    {"-1234567891234.1234567891234", 24, 12, csInvalidValueScale, csValueOutOfRange, "-999999999999.999999999999"},
    {"0.9999999999999999999999999", 25, 25, csSuccess, csSuccess, "0.9999999999999999999999999"},
    {"10000000000000000000000000", 25, 0, csValueOutOfRange, csValueOutOfRange, "9999999999999999999999999"},
    {"1234567891234.1234567891237", 25, 12, csInvalidValueScale, csInvalidValueScale, "1234567891234.123456789123"},
    {"-12345678912345.1234567891234", 25, 12, csInvalidValueScale, csValueOutOfRange, "-9999999999999.999999999999"},
    {"0.99999999999999999999999999", 26, 26, csSuccess, csSuccess, "0.99999999999999999999999999"},
    {"100000000000000000000000000", 26, 0, csValueOutOfRange, csValueOutOfRange, "99999999999999999999999999"},
    {"1234567891234.12345678912347", 26, 13, csInvalidValueScale, csInvalidValueScale, "1234567891234.1234567891234"},
    {"-12345678912345.12345678912345", 26, 13, csInvalidValueScale, csValueOutOfRange, "-9999999999999.9999999999999"},
    {"0.999999999999999999999999999", 27, 27, csSuccess, csSuccess, "0.999999999999999999999999999"},
    {"1000000000000000000000000000", 27, 0, csValueOutOfRange, csValueOutOfRange, "999999999999999999999999999"},
    {"12345678912345.12345678912347", 27, 13, csInvalidValueScale, csInvalidValueScale, "12345678912345.1234567891234"},
    {"-123456789123456.12345678912345", 27, 13, csInvalidValueScale, csValueOutOfRange, "-99999999999999.9999999999999"},
    {"0.9999999999999999999999999999", 28, 28, csSuccess, csSuccess, "0.9999999999999999999999999999"},
    {"10000000000000000000000000000", 28, 0, csValueOutOfRange, csValueOutOfRange, "9999999999999999999999999999"},
    {"12345678912345.123456789123457", 28, 14, csInvalidValueScale, csInvalidValueScale, "12345678912345.12345678912345"},
    {"-123456789123456.123456789123456", 28, 14, csInvalidValueScale, csValueOutOfRange, "-99999999999999.99999999999999"},
    {"0.99999999999999999999999999999", 29, 29, csSuccess, csSuccess, "0.99999999999999999999999999999"},
    {"100000000000000000000000000000", 29, 0, csValueOutOfRange, csValueOutOfRange, "99999999999999999999999999999"},
    {"123456789123456.123456789123457", 29, 14, csInvalidValueScale, csInvalidValueScale, "123456789123456.12345678912345"},
    {"-1234567891234567.123456789123456", 29, 14, csInvalidValueScale, csValueOutOfRange, "-999999999999999.99999999999999"},
    {"0.999999999999999999999999999999", 30, 30, csSuccess, csSuccess, "0.999999999999999999999999999999"},
    {"1000000000000000000000000000000", 30, 0, csValueOutOfRange, csValueOutOfRange, "999999999999999999999999999999"},
    {"123456789123456.1234567891234567", 30, 15, csInvalidValueScale, csInvalidValueScale, "123456789123456.123456789123456"},
    {"-1234567891234567.1234567891234567", 30, 15, csInvalidValueScale, csValueOutOfRange, "-999999999999999.999999999999999"},
    {"0.9999999999999999999999999999999", 31, 31, csSuccess, csSuccess, "0.9999999999999999999999999999999"},
    {"10000000000000000000000000000000", 31, 0, csValueOutOfRange, csValueOutOfRange, "9999999999999999999999999999999"},
    {"1234567891234567.1234567891234567", 31, 15, csInvalidValueScale, csInvalidValueScale, "1234567891234567.123456789123456"},
    {"-12345678912345678.1234567891234567", 31, 15, csInvalidValueScale, csValueOutOfRange, "-9999999999999999.999999999999999"},
    {"0.99999999999999999999999999999999", 32, 32, csSuccess, csSuccess, "0.99999999999999999999999999999999"},
    {"100000000000000000000000000000000", 32, 0, csValueOutOfRange, csValueOutOfRange, "99999999999999999999999999999999"},
    {"1234567891234567.12345678912345677", 32, 16, csInvalidValueScale, csInvalidValueScale, "1234567891234567.1234567891234567"},
    {"-12345678912345678.12345678912345678", 32, 16, csInvalidValueScale, csValueOutOfRange, "-9999999999999999.9999999999999999"},
    {"0.999999999999999999999999999999999", 33, 33, csSuccess, csSuccess, "0.999999999999999999999999999999999"},
    {"1000000000000000000000000000000000", 33, 0, csValueOutOfRange, csValueOutOfRange, "999999999999999999999999999999999"},
    {"12345678912345678.12345678912345677", 33, 16, csInvalidValueScale, csInvalidValueScale, "12345678912345678.1234567891234567"},
    {"-123456789123456789.12345678912345678", 33, 16, csInvalidValueScale, csValueOutOfRange, "-99999999999999999.9999999999999999"},
    {"0.9999999999999999999999999999999999", 34, 34, csSuccess, csSuccess, "0.9999999999999999999999999999999999"},
    {"10000000000000000000000000000000000", 34, 0, csValueOutOfRange, csValueOutOfRange, "9999999999999999999999999999999999"},
    {"12345678912345678.123456789123456787", 34, 17, csInvalidValueScale, csInvalidValueScale, "12345678912345678.12345678912345678"},
    {"-123456789123456789.123456789123456789", 34, 17, csInvalidValueScale, csValueOutOfRange, "-99999999999999999.99999999999999999"},
    {"0.99999999999999999999999999999999999", 35, 35, csSuccess, csSuccess, "0.99999999999999999999999999999999999"},
    {"100000000000000000000000000000000000", 35, 0, csValueOutOfRange, csValueOutOfRange, "99999999999999999999999999999999999"},
    {"123456789123456789.123456789123456787", 35, 17, csInvalidValueScale, csInvalidValueScale, "123456789123456789.12345678912345678"},
    {"-1234567891234567891.123456789123456789", 35, 17, csInvalidValueScale, csValueOutOfRange, "-999999999999999999.99999999999999999"},
    {"0.999999999999999999999999999999999999", 36, 36, csSuccess, csSuccess, "0.999999999999999999999999999999999999"},
    {"1000000000000000000000000000000000000", 36, 0, csValueOutOfRange, csValueOutOfRange, "999999999999999999999999999999999999"},
    {"123456789123456789.1234567891234567897", 36, 18, csInvalidValueScale, csInvalidValueScale, "123456789123456789.123456789123456789"},
    {"-1234567891234567891.1234567891234567891", 36, 18, csInvalidValueScale, csValueOutOfRange, "-999999999999999999.999999999999999999"},
    {"0.9999999999999999999999999999999999999", 37, 37, csSuccess, csSuccess, "0.9999999999999999999999999999999999999"},
    {"10000000000000000000000000000000000000", 37, 0, csValueOutOfRange, csValueOutOfRange, "9999999999999999999999999999999999999"},
    {"1234567891234567891.1234567891234567897", 37, 18, csInvalidValueScale, csInvalidValueScale, "1234567891234567891.123456789123456789"},
    {"-12345678912345678912.1234567891234567891", 37, 18, csInvalidValueScale, csValueOutOfRange, "-9999999999999999999.999999999999999999"},
    {"0.99999999999999999999999999999999999999", 38, 38, csSuccess, csSuccess, "0.99999999999999999999999999999999999999"},
    {"100000000000000000000000000000000000000", 38, 0, csValueOutOfRange, csValueOutOfRange, "99999999999999999999999999999999999999"},
    {"1234567891234567891.12345678912345678917", 38, 19, csInvalidValueScale, csInvalidValueScale, "1234567891234567891.1234567891234567891"},
    {"-12345678912345678912.12345678912345678912", 38, 19, csInvalidValueScale, csValueOutOfRange, "-9999999999999999999.9999999999999999999"},
    // Leading fraction zeros, too many fraction digits, precision 0 with a scale,
    // and the digit span of whole numbers (100 needs precision 3).
    {"0.05", 2, 2, csSuccess, csSuccess, "0.05"},
    {"0.05", 1, 1, csInvalidValueScale, csInvalidValueScale, "0"},
    {"0.0005", 10, 2, csInvalidValueScale, csInvalidValueScale, "0"},
    {"123.456", 5, 2, csInvalidValueScale, csInvalidValueScale, "123.45"},
    {"123456.7", 5, 2, csValueOutOfRange, csValueOutOfRange, "999.99"},
    {"-123456", 5, 2, csValueOutOfRange, csValueOutOfRange, "-999.99"},
    {"5", 0, 2, csValueOutOfRange, csValueOutOfRange, "0"},
    {"12.5", 3, 2, csSuccess, csSuccess, "12.5"},
    {"100", 1, 0, csValueOutOfRange, csValueOutOfRange, "9"},
    {"-0.001", 38, 38, csSuccess, csSuccess, "-0.001"},
};

// ---- dtBCD target: value times 10000, DestLen as precision, DestScale ----
struct TScaledCase {
  const char* Value;
  int P, S;
  TConvertStatus Plain;
  // Kept apart from the status because a failed conversion may still store something.
  // "922337203685477.5808" reports csValueOutOfRange and yet writes the upper bound, while
  // "1.2345" at scale 2 reports its error and writes nothing.
  bool PlainWritten;
  // Read by the test only when PlainWritten is true; the 0 in the other rows is a filler and not
  // an expected result.
  std::int64_t PlainValue;
  TConvertStatus Ignored;
  // The value after cutting to the scale, in units of 1/10000: "1.2345" at scale 2 becomes 1.23
  // and so 12300. A saturated value is cut as well: 9223372036854775807 at scale 0 loses its last
  // four digits and becomes 9223372036854770000, and at scale 1 only the last three.
  std::int64_t IgnoredValue;
};
constexpr bool W = true, U = false;  // written / unchanged without IgnoreConvertErrors
// With precision and scale both 0 the rows expect no scale check, so "1.5" gives 15000; with
// precision 5 and scale 0 the same text is cut to 10000. A scale without a precision is still
// checked, as "-0.0005" at scale 3 shows. The precision does not limit the whole digits: "99.99"
// passes at precision 4 and scale 3. Digits past the fourth decimal report csFractionTruncated
// even where the scale would admit them.
const TScaledCase ScaledCases[] = {
    {"1.23456", 0, 0, csFractionTruncated, U, 0, csFractionTruncated, 12345LL},
    {"-1.23456", 0, 0, csFractionTruncated, U, 0, csFractionTruncated, -12345LL},
    {"1.5", 0, 0, csSuccess, W, 15000LL, csSuccess, 15000LL},
    {"922337203685477.5807", 0, 0, csSuccess, W, 9223372036854775807LL, csSuccess, 9223372036854775807LL},
    // Beyond the range the saturated value is written even without IgnoreConvertErrors...
    {"922337203685477.5808", 0, 0, csValueOutOfRange, W, 9223372036854775807LL, csValueOutOfRange, 9223372036854775807LL},
    {"-922337203685477.5808", 0, 0, csSuccess, W, INT64_MIN, csSuccess, INT64_MIN},
    {"-922337203685477.5809", 0, 0, csValueOutOfRange, W, INT64_MIN, csValueOutOfRange, INT64_MIN},
    {"1000000000000000", 0, 0, csValueOutOfRange, W, 9223372036854775807LL, csValueOutOfRange, 9223372036854775807LL},
    // ... unless the scale check then blocks it.
    {"12345678901234567890123456789012345678", 38, 0, csValueOutOfRange, U, 0, csValueOutOfRange, 9223372036854770000LL},
    {"-1234567890123456789012345678901234567.8", 38, 1, csValueOutOfRange, U, 0, csValueOutOfRange, -9223372036854775000LL},
    {"0.00000000000000000000000000000000000001", 38, 38, csFractionTruncated, U, 0, csFractionTruncated, 0LL},
    {"1.2345", 10, 2, csInvalidValueScale, U, 0, csInvalidValueScale, 12300LL},
    {"-1.2345", 10, 2, csInvalidValueScale, U, 0, csInvalidValueScale, -12300LL},
    {"1.23", 10, 2, csSuccess, W, 12300LL, csSuccess, 12300LL},
    {"1.2345", 0, 4, csSuccess, W, 12345LL, csSuccess, 12345LL},
    {"0.0001", 1, 0, csInvalidValueScale, U, 0, csInvalidValueScale, 0LL},
    {"99.99", 4, 3, csSuccess, W, 999900LL, csSuccess, 999900LL},
    {"922337203685477.5807", 19, 2, csInvalidValueScale, U, 0, csInvalidValueScale, 9223372036854775800LL},
    {"1.5", 5, 0, csInvalidValueScale, U, 0, csInvalidValueScale, 10000LL},
    {"-0.0005", 0, 3, csInvalidValueScale, U, 0, csInvalidValueScale, 0LL},
};

// ---- Integer targets: whole part cut toward zero, range of the kind ----
struct TWholeCase {
  const char* Value;
  TDataType Target;
  TConvertStatus Plain, Ignored;
  // Needs 128 bits because one column holds both INT64_MIN and UINT64_MAX. After an error the
  // value is expected only with IgnoreConvertErrors; without it the target must stay as it was,
  // even when just a fraction was lost.
  __int128 IgnoredValue;  // also the value written without IgnoreConvertErrors on success
};
// The range is judged after the fraction has been cut. For dtInt8 "-128.99" becomes -128 and
// reports only the lost fraction, while "-129" is out of range. In the same way "-0.5" is a valid
// 0 for an unsigned kind, but "-1" is not. Rows come in pairs around each bound, so a limit that
// is off by one shows up.
const TWholeCase WholeCases[] = {
    {"12.75", dtInt16, csFractionTruncated, csFractionTruncated, 12},
    {"-12.75", dtInt16, csFractionTruncated, csFractionTruncated, -12},
    {"70000", dtInt16, csValueOutOfRange, csValueOutOfRange, 32767},
    // Whole digits lost outrank a lost fraction.
    {"-70000.5", dtInt16, csValueOutOfRange, csValueOutOfRange, -32768},
    {"40000.5", dtInt16, csValueOutOfRange, csValueOutOfRange, 32767},
    {"-32768.5", dtInt16, csFractionTruncated, csFractionTruncated, -32768},
    {"12.5", dtInt8, csFractionTruncated, csFractionTruncated, 12},
    {"300", dtInt8, csValueOutOfRange, csValueOutOfRange, 127},
    {"-300.5", dtInt8, csValueOutOfRange, csValueOutOfRange, -128},
    {"-327.68", dtInt8, csValueOutOfRange, csValueOutOfRange, -128},
    {"127", dtInt8, csSuccess, csSuccess, 127},
    {"128", dtInt8, csValueOutOfRange, csValueOutOfRange, 127},
    {"-128.99", dtInt8, csFractionTruncated, csFractionTruncated, -128},
    {"-129", dtInt8, csValueOutOfRange, csValueOutOfRange, -128},
    {"255", dtUInt8, csSuccess, csSuccess, 255},
    {"256", dtUInt8, csValueOutOfRange, csValueOutOfRange, 255},
    {"-0.5", dtUInt8, csFractionTruncated, csFractionTruncated, 0},
    {"-1", dtUInt8, csValueOutOfRange, csValueOutOfRange, 0},
    {"-1", dtUInt16, csValueOutOfRange, csValueOutOfRange, 0},
    {"65535.0001", dtUInt16, csFractionTruncated, csFractionTruncated, 65535},
    {"2147483647", dtInt32, csSuccess, csSuccess, 2147483647},
    {"-2147483648", dtInt32, csSuccess, csSuccess, -2147483648LL},
    {"2147483648", dtInt32, csValueOutOfRange, csValueOutOfRange, 2147483647},
    // Whole parts beyond 64 bits are out of range like any other (no exception).
    {"10000000000000000000000000", dtInt32, csValueOutOfRange, csValueOutOfRange, 2147483647},
    {"4294967295", dtUInt32, csSuccess, csSuccess, 4294967295LL},
    {"4294967296", dtUInt32, csValueOutOfRange, csValueOutOfRange, 4294967295LL},
    {"9223372036854775807", dtInt64, csSuccess, csSuccess, INT64_MAX},
    {"-9223372036854775808", dtInt64, csSuccess, csSuccess, INT64_MIN},
    {"9223372036854775808", dtInt64, csValueOutOfRange, csValueOutOfRange, INT64_MAX},
    {"-99999999999999999999999999999999999999", dtInt64, csValueOutOfRange, csValueOutOfRange, INT64_MIN},
    {"12345678901234567890.5", dtInt64, csValueOutOfRange, csValueOutOfRange, INT64_MAX},
    {"-922337203685477.5808", dtInt64, csFractionTruncated, csFractionTruncated, -922337203685477LL},
    {"922337203685477.5807", dtUInt64, csFractionTruncated, csFractionTruncated, 922337203685477LL},
    {"18446744073709551615", dtUInt64, csSuccess, csSuccess, static_cast<__int128>(UINT64_MAX)},
    {"18446744073709551616", dtUInt64, csValueOutOfRange, csValueOutOfRange, static_cast<__int128>(UINT64_MAX)},
    // A negative whole number is out of range for dtUInt64 as for the narrower unsigned kinds.
    {"-1", dtUInt64, csValueOutOfRange, csValueOutOfRange, 0},
    {"-922337203685477", dtUInt64, csValueOutOfRange, csValueOutOfRange, 0},
    {"-0.9", dtUInt64, csFractionTruncated, csFractionTruncated, 0},
    {"99999999999999999999999999999999999999", dtUInt64, csValueOutOfRange, csValueOutOfRange,
     static_cast<__int128>(UINT64_MAX)},
};

// The width in bytes of the stored integer, used both to read the result and to find the first
// byte behind it. The default stands for the two 64-bit kinds, so pass integer kinds only: another
// type would silently count as 8 bytes.
int IntSize(TDataType t) {
  switch (t) {
    case dtInt8: case dtUInt8: return 1;
    case dtInt16: case dtUInt16: return 2;
    case dtInt32: case dtUInt32: return 4;
    default: return 8;
  }
}
// A kind missing from this list is read as unsigned by ReadInt, so a new signed kind has to be
// added here as well as in IntSize.
bool IntSigned(TDataType t) { return t == dtInt8 || t == dtInt16 || t == dtInt32 || t == dtInt64; }

__int128 ReadInt(const TTarget& d, TDataType t) {
  std::uint64_t bits = 0;
  // Copying into a zeroed 64-bit word avoids alignment and aliasing trouble with the byte buffer.
  // It relies on little-endian order: the one or two bytes of a narrow value must land in the low
  // bits of the word.
  std::memcpy(&bits, d.Buf, static_cast<std::size_t>(IntSize(t)));
  // Returned before any sign handling, so the word widens with zeros and UINT64_MAX stays a large
  // positive number instead of turning into -1.
  if (!IntSigned(t)) return bits;
  // Moves the sign bit of the narrow value to bit 63 and back, so that the signed right shift
  // fills in copies of it. For dtInt8 the shift is 56: the byte 0x80 goes to the top of the word
  // and returns as -128. For dtInt64 the shift is 0 and nothing changes.
  const int shift = 64 - 8 * IntSize(t);
  return static_cast<std::int64_t>(bits << shift) >> shift;
}

// Converts the value from each decimal source that holds it into the
// target with precision p and scale s, without and with
// IgnoreConvertErrors, and hands every call to check(call, ignore, where).
template <class Check>
void ForEachCall(const char* value, TDataType target, std::int32_t p, std::int32_t s, Check check) {
  // The vector returned by SourcesOf lives until the loop ends, so the pointers from src.Data()
  // stay valid through the conversion and the check. A value that both sources can hold leads to
  // four calls, any other to two.
  for (const TDecimalSource& src : SourcesOf(value))
    for (bool ignore : {false, true}) {
      // Call data and target are made anew for each pass. A shared target would still hold the
      // result of the previous call, and Untouched could no longer tell whether this one wrote.
      TCallInfo call;
      call.DestLen = p;
      call.DestScale = s;
      call.Ignore = ignore;
      TConvertCall r(src.Type, target, src.Data(), call);
      // The text names the row, the target and source kinds as enum numbers, the precision, the
      // scale and the mode. All rows run through the same few EXPECT lines, so this is what
      // identifies the failing one.
      check(r, ignore, std::string(value) + " -> " + std::to_string(target) + " P" + std::to_string(p) + " S" +
                           std::to_string(s) + " from " + std::to_string(src.Type) + (ignore ? " ignore" : ""));
    }
}

}  // namespace

TEST(BcdConverters, FmtBcdFittingAtEveryPrecision) {
  // The lambda may capture the row by reference because ForEachCall runs it before returning and
  // does not store it.
  for (const TFitCase& c : FitCases)
    ForEachCall(c.Value, dtFMTBCD, c.P, c.S, [&](const TConvertCall& r, bool ignore, const std::string& where) {
      EXPECT_EQ(r.Status, ignore ? c.Ignored : c.Plain) << where;
      // One expected text serves both modes: without IgnoreConvertErrors a value is written only
      // on success, and then it equals the one written with the flag. Otherwise the target must
      // keep its initial content, so an error that still stores a partly fitted number fails the
      // test.
      if (ignore || c.Plain == csSuccess) EXPECT_EQ(PackedText(r.Target.Value<TBcd>()), c.Result) << where;
      else EXPECT_TRUE(r.Target.Untouched()) << where;
    });
}

TEST(BcdConverters, FmtBcdWithoutPrecisionOrScaleIsCopied) {
  // Precision and places as stored; a value whose places exceed its
  // precision (implied leading fraction zeros) keeps its value.
  for (const char* text : {"0", "-12.50", "12345678901234567890123456789012345678", "0.000001"}) {
    const TBcd src = Packed(text);
    TCallInfo call;
    call.DestLen = 0;
    TConvertCall r(dtFMTBCD, dtFMTBCD, &src, call);
    EXPECT_EQ(r.Status, csSuccess) << text;
    // Compares the numbers and not their digits as text; 0 means equal. The 38-digit row shows
    // that a precision of 0 sets no limit, and "0.000001" that no decimals are cut for want of a
    // scale.
    EXPECT_EQ(BcdCompare(r.Target.Value<TBcd>(), src), 0) << text;
  }
  // Built field by field so that the layout is certain and does not depend on how the parser would
  // store the text. The single digit 5 with four places stands for 5 / 10^4.
  TBcd implied;  // 0.0005 stored as one digit and four places
  implied.Precision = 1;
  implied.SignSpecialPlaces = 4;
  implied.SetDigit(0, 5);
  TCallInfo call;
  call.DestLen = 10;
  call.DestScale = 2;
  TConvertCall cut(dtFMTBCD, dtFMTBCD, &implied, call);
  // Two decimals of 0.0005 are 0.00, so the digit is lost and must be reported. Judged by its
  // precision of 1 alone the value would seem to fit, which is why the places have to count too.
  EXPECT_EQ(cut.Status, csInvalidValueScale);
  TCallInfo unbounded;
  unbounded.DestLen = 0;
  TConvertCall scaled(dtFMTBCD, dtBCD, &implied, unbounded);
  EXPECT_EQ(scaled.Status, csSuccess);
  // 0.0005 times 10000 is 5. Taking the stored digit without regard to the four places would give
  // 50000 instead.
  EXPECT_EQ(scaled.Target.Value<std::int64_t>(), 5);
}

TEST(BcdConverters, ScaledTargetCheck) {
  for (const TScaledCase& c : ScaledCases)
    ForEachCall(c.Value, dtBCD, c.P, c.S, [&](const TConvertCall& r, bool ignore, const std::string& where) {
      EXPECT_EQ(r.Status, ignore ? c.Ignored : c.Plain) << where;
      // The mode is tested first, then PlainWritten and not the status, because rows beyond the
      // 64-bit range fail and are still written. For the rows marked U the check is that nothing
      // was stored.
      if (ignore) EXPECT_EQ(r.Target.Value<std::int64_t>(), c.IgnoredValue) << where;
      else if (c.PlainWritten) EXPECT_EQ(r.Target.Value<std::int64_t>(), c.PlainValue) << where;
      else EXPECT_TRUE(r.Target.Untouched()) << where;
    });
}

TEST(BcdConverters, IntegerTargets) {
  // Precision 64 and scale 0 are the same for each row, so differences between the expected
  // results come from the target kind and the value alone.
  for (const TWholeCase& c : WholeCases)
    ForEachCall(c.Value, c.Target, 64, 0, [&](const TConvertCall& r, bool ignore, const std::string& where) {
      EXPECT_EQ(r.Status, ignore ? c.Ignored : c.Plain) << where;
      if (ignore || c.Plain == csSuccess) {
        EXPECT_EQ(I128Text(ReadInt(r.Target, c.Target)), I128Text(c.IgnoredValue)) << where;
        // The first byte behind the integer must still hold the fill pattern. For dtInt16 that is
        // Buf[2]; a converter that stored a full 32-bit value would change it, although the two
        // bytes read by ReadInt could still be right.
        EXPECT_EQ(r.Target.Buf[IntSize(c.Target)], Fill) << where;
      } else {
        EXPECT_TRUE(r.Target.Untouched()) << where;
      }
    });
}

TEST(BcdConverters, BooleanTargets) {
  // One status covers both modes here, as IgnoreConvertErrors changes only whether the value is
  // stored after a lost fraction. Stored is the 16-bit form, in which true is -1, all bits set.
  struct C { const char* Value; TConvertStatus Status; std::int16_t Stored; };
  // The whole part alone decides, after the fraction has been cut: "0.5" and "-0.9999" become
  // false and "1.0001" true, each reporting the lost fraction. A nonzero value below 1 is
  // therefore not true, and the sign plays no part, as "-2" and "3" show.
  const C cases[] = {{"0.5", csFractionTruncated, 0}, {"-2", csSuccess, -1}, {"0", csSuccess, 0},
                     {"1.0001", csFractionTruncated, -1}, {"-0.9999", csFractionTruncated, 0},
                     {"3", csSuccess, -1}, {"0.4", csFractionTruncated, 0},
                     // Far beyond 64 bits: still just true.
                     {"100000000000000000000000000000000000000", csSuccess, -1}};
  for (const C& c : cases)
    ForEachCall(c.Value, dtBool, 64, 0, [&](const TConvertCall& r, bool ignore, const std::string& where) {
      EXPECT_EQ(r.Status, c.Status) << where;
      // Without IgnoreConvertErrors a lost fraction leaves the target alone, so "1.0001" stores
      // true only in the second mode.
      if (ignore || c.Status == csSuccess) EXPECT_EQ(r.Target.Value<std::int16_t>(), c.Stored) << where;
      else EXPECT_TRUE(r.Target.Untouched()) << where;
    });
}

TEST(BcdConverters, FloatTargets) {
  // float(Decimal(v)) and struct-rounded singles from Python.
  struct C { const char* Value; double D; float F; };
  // The hexadecimal literals spell out the exact bits of the expected double or float, so the
  // tests below can compare for equality without a tolerance. A result that is off by one in the
  // last place fails.
  const C cases[] = {{"0.0001", 0x1.a36e2eb1c432dp-14, 9.999999747378752e-05f},
                     {"-0.0001", -0x1.a36e2eb1c432dp-14, -9.999999747378752e-05f},
                     {"12.5", 12.5, 12.5f},
                     {"1234.5678", 0x1.34a456d5cfaadp+10, 1234.5677490234375f},
                     {"0.0003", 0x1.3a92a30553261p-12, 0.0003000000142492354f},
                     {"922337203685477.5807", 0x1.a36e2eb1c432dp+49, 922337180385280.0f},
                     {"-922337203685477.5808", -0x1.a36e2eb1c432dp+49, -922337180385280.0f},
                     {"0.1", 0x1.999999999999ap-4, 0x1.99999ap-4f},
                     {"12345678901234567890123456789012345678", 0x1.29361ede00466p+123, 0x1.29361ep+123f},
                     {"-0.001", -0x1.0624dd2f1a9fcp-10, -0x1.0624dep-10f},
                     {"123456789.123456789", 0x1.d6f34547e6b75p+26, 0x1.d6f346p+26f}};
  for (const C& c : cases) {
    for (const TDecimalSource& src : SourcesOf(c.Value)) {
      TConvertCall d(src.Type, dtFloat, src.Data());
      EXPECT_EQ(d.Status, csSuccess);
      EXPECT_EQ(d.Target.Value<double>(), c.D) << c.Value << " " << src.Type;
      // The currency target is read back as a double and has to hold the same bits as dtFloat. It
      // is not the scaled 64-bit integer of dtBCD, in spite of the similar purpose.
      TConvertCall cur(src.Type, dtCurrency, src.Data());
      EXPECT_EQ(cur.Target.Value<double>(), c.D) << c.Value;
      TConvertCall s(src.Type, dtSingle, src.Data());
      EXPECT_EQ(s.Status, csSuccess);
      EXPECT_EQ(s.Target.Value<float>(), c.F) << c.Value << " " << src.Type;
      // The expected value depends on the source. For "0.1" the dtBCD path can be no closer than
      // the nearest double, widened unchanged, while the packed path has to reach the nearest
      // extended value, which strtold computes from the text. Using one expectation for both would
      // fail on such fractions.
      TConvertCall x(src.Type, dtExtended, src.Data());
      // dtBCD widens its double; dtFMTBCD rounds its digits to the extended format.
      const long double expected = src.Type == dtBCD ? static_cast<long double>(c.D) : std::strtold(c.Value, nullptr);
      EXPECT_EQ(ReadExtended(x.Target.Buf), expected) << c.Value << " " << src.Type;
      TConvertCall v(src.Type, dtVariant, src.Data());
      EXPECT_EQ(v.Status, csSuccess);
      // The type is checked before the raw value, since RawDouble is meaningful only for a variant
      // that holds a double.
      EXPECT_EQ(v.Target.VariantValue().VarType(), varDouble);
      EXPECT_EQ(v.Target.VariantValue().RawDouble(), c.D) << c.Value;
    }
  }
  // Beyond the single range: reported, the bound stored only when errors are ignored.
  for (const char* text : {"1e39", "-3.5e38"}) {
    // These texts go straight to Packed and not through SourcesOf: Scaled cannot read an exponent,
    // and the values lie far outside the dtBCD range in any case.
    const TBcd big = Packed(text);
    TConvertCall plain(dtFMTBCD, dtSingle, &big);
    EXPECT_EQ(plain.Status, csValueOutOfRange) << text;
    EXPECT_TRUE(plain.Target.Untouched());
    TCallInfo call;
    call.Ignore = true;
    TConvertCall ignored(dtFMTBCD, dtSingle, &big, call);
    EXPECT_EQ(ignored.Status, csValueOutOfRange);
    // FLT_MAX is about 3.4028e38, so "-3.5e38" is only just beyond it. The bound must keep the
    // sign of the source, which is read here from the first character of the text.
    EXPECT_EQ(ignored.Target.Value<float>(), text[0] == '-' ? -FLT_MAX : FLT_MAX);
    // The same numbers lie well within the range of a double, so the wider target must hold the
    // value strtod gives, with no trace of the single limit.
    TConvertCall wide(dtFMTBCD, dtFloat, &big);
    EXPECT_EQ(wide.Target.Value<double>(), std::strtod(text, nullptr));
  }
}

TEST(BcdConverters, TextTargets) {
  // Rows below point to this object, so it has to be declared before them and live as long as they
  // do.
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  struct C {
    const char* Value;
    // SourceScale is a minimum number of decimals: "1.5" at scale 2 is written as "1.50", while
    // "-0.0005" keeps all four. DestLen is the room in characters, and the sign and the separator
    // count towards it.
    std::int32_t SourceScale, DestLen;
    const TFormatSettings* Settings;
    bool Ignore;
    TConvertStatus Status;
    // An empty string is not the same as nullptr: it means that empty text was written. The last
    // row expects this, with no room at all and errors ignored.
    const char* Text;  // nullptr: the target is left as it was
  };
  // The status depends on what is lost. "1.50" in three characters loses only a decimal and
  // reports csStringTruncated; "12345.5" in three loses whole digits and reports csValueOverflow.
  // The padding counts too: 38 digits with two added decimals need 41 characters and do not fit in
  // 40. Other rows fit exactly, such as the 21 characters of "-922337203685477.5808".
  const C cases[] = {
      {"1.5", 2, 10, nullptr, false, csSuccess, "1.50"},
      {"12", 2, 10, nullptr, false, csSuccess, "12.00"},
      {"-0.0005", 2, 10, nullptr, false, csSuccess, "-0.0005"},  // never shortened to the scale
      {"1.5", 2, 3, nullptr, false, csStringTruncated, nullptr},
      {"1.5", 2, 3, nullptr, true, csStringTruncated, "1.5"},
      {"12345.5", 1, 3, nullptr, false, csValueOverflow, nullptr},
      {"12345.5", 1, 3, nullptr, true, csValueOverflow, "123"},
      {"12345.5", 0, 7, nullptr, false, csSuccess, "12345.5"},
      {"12345.5", 0, 6, nullptr, false, csStringTruncated, nullptr},
      {"1.5", 0, 10, &comma, false, csSuccess, "1,5"},
      {"7", 3, 10, &comma, false, csSuccess, "7,000"},
      {"-922337203685477.5808", 0, 21, nullptr, false, csSuccess, "-922337203685477.5808"},
      {"922337203685477.5807", 4, 20, nullptr, false, csSuccess, "922337203685477.5807"},
      {"12345678901234567890123456789012345678", 0, 38, nullptr, false, csSuccess,
       "12345678901234567890123456789012345678"},
      {"12345678901234567890123456789012345678", 2, 40, nullptr, false, csStringTruncated, nullptr},
      {"0.00000000000000000000000000000000000001", 2, 64, nullptr, false, csSuccess,
       "0.00000000000000000000000000000000000001"},
      {"123.4", 3, 10, nullptr, false, csSuccess, "123.400"},
      {"-99.5", 0, 0, nullptr, true, csValueOverflow, ""},
  };
  for (const C& c : cases)
    for (const TDecimalSource& src : SourcesOf(c.Value))
      for (TDataType t : TextTargets) {
        // TextCall takes the capacity before the scale, the reverse of the order in the row. Both
        // are 32-bit integers, so swapping them would compile and quietly test something else.
        const TCallInfo call = TextCall("", c.DestLen, c.SourceScale, c.Ignore, c.Settings);
        // A memo with DestLen 0 has no limit: skip the zero-capacity row there.
        if (c.DestLen == 0 && NumericDateConverters::IsMemoTarget(t)) continue;
        TConvertCall r(src.Type, t, src.Data(), call);
        ExpectTextResult(r, c.Status, c.Text,
                         std::string(c.Value) + " -> " + std::to_string(t) + " from " + std::to_string(src.Type));
      }
}

TEST(BcdConverters, MemoTargetsHaveNoLimitAtZeroCapacity) {
  // DestLen 0 means no limit for a memo, so the scale padding reports nothing.
  for (const TDecimalSource& src : SourcesOf("-1.5"))
    for (TDataType t : {dtMemo, dtWideMemo}) {
      TCallInfo call;
      call.DestLen = 0;
      call.SourceScale = 3;
      TConvertCall r(src.Type, t, src.Data(), call);
      EXPECT_EQ(r.Status, csSuccess) << t;
      EXPECT_EQ(r.Target.Text(), "-1.500") << t;
      // The length reported back counts characters, padding included: "-1.500" has 6. The same
      // number is expected for the wide memo, so it is not a byte count.
      EXPECT_EQ(r.Info.DestLen, 6);
    }
}

TEST(BcdConverters, RawBytesTargets) {
  for (const TDecimalSource& src : SourcesOf("-1234.5678")) {
    // The size of the source as it lies in memory: 8 bytes for the scaled integer and 34 for the
    // packed record. "-1234.5678" has four decimals, so both sources take part.
    const std::int32_t n = src.Type == dtBCD ? 8 : 34;
    // The expected bytes are taken from the source itself, so the test demands a plain copy, with
    // no change of byte order and no conversion to text.
    const Byte* stored = static_cast<const Byte*>(src.Data());
    const TBytes all(stored, stored + n);
    for (TDataType t : {dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes, dtBlob}) {
      TCallInfo room;
      // 40 is more than either source needs, so neither may be cut here.
      room.DestLen = 40;
      TConvertCall whole(src.Type, t, src.Data(), room);
      EXPECT_EQ(whole.Status, csSuccess) << t;
      EXPECT_EQ(whole.Info.SourceLen, n);
      // For dtExtBytes the length comes from the call's own DestLen, which must therefore have
      // been changed from 40 to the stored size; otherwise the arrays would differ in length. The
      // other kinds are read with the known size.
      EXPECT_EQ(whole.Target.Bytes(t == dtExtBytes ? whole.Info.DestLen : n), all) << t;
      for (bool ignore : {false, true}) {
        TCallInfo small;
        // Smaller than both sources, so each one is cut. With errors ignored the first four bytes
        // in memory order are kept; without, nothing may be written, not even the part that fits.
        small.DestLen = 4;
        small.Ignore = ignore;
        TConvertCall cut(src.Type, t, src.Data(), small);
        EXPECT_EQ(cut.Status, csBinaryTruncated) << t;
        if (ignore) EXPECT_EQ(cut.Target.Bytes(4), TBytes(stored, stored + 4)) << t;
        else EXPECT_TRUE(cut.Target.Untouched()) << t;
      }
    }
  }
}

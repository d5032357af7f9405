// The values of the differential value test (DifferentialValuesTest.cpp):
// for a column, its edges and random values of one seed (what the client
// library writes for the driver to read), and the C values and SQL
// literals the driver writes into it, each with what it means.
// Deterministic for a seed: every choice comes from the generator handed in.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/odbc_firebird/DifferentialOracle.h"

namespace DifferentialCases {

using namespace DifferentialOracle;

using TRng = std::mt19937_64;

// Both ends are included and lo must not exceed hi. The distribution is built afresh for each
// call, so no state is kept outside the generator and the draws depend on the order of calls.
// Adding or dropping a call shifts the values that come after it.
inline int64_t Uniform(TRng& rng, int64_t lo, int64_t hi) {
  return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
}
// Draws 0 to 99 and compares, so percent 30 is true for 0 to 29. A draw is used up even when
// percent is 0 or 100.
inline bool Chance(TRng& rng, int percent) { return Uniform(rng, 0, 99) < percent; }

// A random integer in [lo, hi] with a random number of digits, so small
// and large magnitudes both come up.
inline int64_t SpreadInteger(TRng& rng, int64_t lo, int64_t hi) {
  // The count of digits is chosen first and evenly, so short numbers are as likely as long ones; a
  // plain uniform draw over 64 bits would hardly give a small one.
  const int digits = static_cast<int>(Uniform(rng, 1, 19));
  // Nineteen digits reach 9999999999999999999, past what int64_t holds, so the sum is built in 128
  // bits and compared with the range before it is narrowed.
  __int128 v = 0;
  for (int i = 0; i < digits; ++i) v = v * 10 + Uniform(rng, 0, 9);
  if (Chance(rng, 50)) v = -v;
  // A value outside the range is drawn again evenly instead of being clamped, so lo and hi do not
  // pile up. For a range of -32768 to 32767, the digits 1234567 are dropped and a new value in
  // range is taken.
  if (v < lo || v > hi) v = Uniform(rng, lo, hi);
  return static_cast<int64_t>(v);
}

// Characters to draw text from: ASCII, Latin-1, WIN1252's own, other
// characters of the basic plane and four-byte ones.
inline const std::u32string& CharacterPool() {
  // The order matters: Repertoire keeps it, and Generate takes the last character left as the
  // widest one. Put new characters among those of their own width, not at the end.
  static const std::u32string pool =
      U"abcXYZ019 .,;'-_!?" U"\u00E9\u00FC\u00DF\u00FF\u00C4\u00F1\u00D7\u00BD\u00A9\u00A0"
      U"\u20AC\u201A\u0160\u2122\u0178\u0153\u201C\u2014" U"\u03A9\u0416\u4E2D\u30A2" U"\U0001F600\U0001D11E\U00010348";
  return pool;
}
// The pool cut down to what the combination holds, in the pool's order. RandomText draws from the
// result, so it must not be empty there.
inline std::u32string Repertoire(const TCombo& combo) {
  std::u32string chars;
  for (char32_t c : CharacterPool())
    if (combo.Holds(c)) chars += c;
  return chars;
}
// The length counts characters, not bytes or UTF-16 units, so callers with a limit in other units
// must trim the result afterwards. A length of zero or less gives an empty text. The repertoire
// needs at least one character, or the index range would run from 0 to -1.
inline std::u32string RandomText(TRng& rng, const std::u32string& repertoire, int length) {
  std::u32string text;
  for (int i = 0; i < length; ++i) {
    // Half of the characters are printable ASCII without the blank (0x21 to 0x7E), whatever the
    // repertoire, so one- and multi-byte characters mix within a text.
    const bool plain = Chance(rng, 50);
    text += plain ? static_cast<char32_t>(Uniform(rng, 0x21, 0x7E))
                  : repertoire[static_cast<std::size_t>(Uniform(rng, 0, static_cast<int64_t>(repertoire.size()) - 1))];
  }
  return text;
}
// A character the combination's value character set cannot hold, or 0.
inline char32_t Unheld(const TCombo& combo) {
  // The first character that is not held wins, so the euro sign is tried only when the character
  // set holds U+4E2D. The result 0 doubles as false, which lets WriteCases skip its case with a
  // plain if.
  for (char32_t c : {U'\u4E2D', U'\u20AC', U'\U0001F600'})
    if (!DifferentialText::Holds(combo.ValueCharset(), c)) return c;
  return 0;
}

// Keeps the text twice: as characters in Text and as bytes of the value character set in Value.
// WriteCases takes the characters from Text to build its own buffers, and LiteralText quotes the
// bytes.
inline TLogical OfText(const TCombo& combo, const std::u32string& text, TFamily family) {
  TLogical l;
  l.Text = text;
  l.Value = TIscValue::OfText(EncodeOrEmpty(combo.ValueCharset(), text),
                              family == fBlobText ? TIscKind::Blob : TIscKind::Text);
  return l;
}
// Number comes from the value itself and may be unset; WriteCases collects the numbers that are
// set and derives its C values and texts from them.
inline TLogical OfValue(const TIscValue& v) {
  TLogical l;
  l.Value = v;
  l.Number = NumberOf(v);
  return l;
}
// The fraction f counts ten-thousandths of a second, so 9999 is 0.9999 s. Nothing is checked here,
// and fields that the kind does not use are cleared later by Generate.
inline TIscValue DateValue(TIscKind kind, int y, int m, int d, int h = 0, int mi = 0, int s = 0, int f = 0) {
  TIscValue v;
  v.Kind = kind;
  v.Year = y, v.Month = m, v.Day = d, v.Hour = h, v.Minute = mi, v.Second = s, v.Fraction = f;
  return v;
}
// Draws day 1 to 31 for any month and starts over when the date does not exist, such as 31 April,
// so the dates that do exist stay equally likely. A time value gets a date too, which Generate
// clears.
inline TIscValue RandomDate(TRng& rng, TIscKind kind) {
  int y, m, d;
  do {
    y = static_cast<int>(Uniform(rng, 1, 9999));
    m = static_cast<int>(Uniform(rng, 1, 12));
    d = static_cast<int>(Uniform(rng, 1, 31));
  } while (!ValidDate(y, m, d));
  // Nearly a third of the values get a whole second, which a draw over 0 to 9999 would give about
  // once in ten thousand.
  const int f = Chance(rng, 30) ? 0 : static_cast<int>(Uniform(rng, 0, 9999));
  return DateValue(kind, y, m, d, static_cast<int>(Uniform(rng, 0, 23)), static_cast<int>(Uniform(rng, 0, 59)),
                   static_cast<int>(Uniform(rng, 0, 59)), f);
}

// Number text at its edges: more digits than 19, 64 and 300, leading
// zeros, exponents (past every double too), trailing and lone points,
// words that are no number, blanks and tabs around, doubles' halfway
// cases decided by a digit far out.
inline std::vector<std::string> EdgeNumberTexts() {
  // The 64 digits are appended to others below, so that those texts are longer than any 64-bit or
  // 128-bit integer.
  const std::string digits64 = "1234567890123456789012345678901234567890123456789012345678901234";
  // Several entries come in pairs around a halfway case. 9007199254740993 is 2^53 + 1, midway
  // between two doubles, and the next entry adds a 1 far behind the point that puts it above the
  // middle. The long 1.000...3125 is 1 + 2^-53 exactly, and its partner with forty zeros and a 1
  // lies just above. A reader that drops late digits gives both of a pair the same double.
  return {"1.99999999999999999999",
          "-0.99999999999999999999",
          "7640844652560498531.75563",
          "1." + std::string(20, '0') + "1",
          "0." + digits64,
          "-0." + std::string(63, '0') + "5",
          "12." + digits64 + "987654",
          "-" + std::string(30, '0') + "12.5",
          "5" + std::string(300, '0'),
          "0." + std::string(300, '0') + "7",
          std::string(300, '0') + "1",
          "1e-400",
          "-1e-400",
          "-1e-1",
          "1E2",
          "-2.5e-3",
          "1.5E+1",
          "0.0000015e6",
          "123e-2",
          "1e18",
          "-5.",
          ".",
          "-.",
          "1e",
          "1.5.2",
          "inf",
          "-Inf",
          "NaN",
          "infinity",
          "\t12",
          "12\t",
          " \t 7 ",
          "9007199254740993",
          "9007199254740993.00000000000000000000001",
          "1.00000000000000011102230246251565404236316680908203125",
          "1.00000000000000011102230246251565404236316680908203125" + std::string(40, '0') + "1",
          "2.5",
          "-2.5",
          "0.5"};
}

// The values the client library writes into the column for the driver to
// read: the column's edges, NULL, and `count` random ones.
inline std::vector<TLogical> Generate(const TColumn& column, const TCombo& combo, TRng& rng, int count) {
  // NULL comes first for every family. It has no number, text or bytes, so the loops in WriteCases
  // that build buffers from these values skip it.
  std::vector<TLogical> values{OfValue(TIscValue::OfNull())};
  switch (column.Family) {
    case fExact: {
      // The column stores integers scaled by a power of ten, so unit is the number 1. With scale 2
      // it is 100, and the list then holds 99 (0.99), 100 (1.00) and 150 (1.50, from 100 / 2 * 3).
      // A power past 64 bits falls back to 1. Values outside the column's range are dropped, and
      // repeats, as with scale 0 where unit is 1, are kept.
      const int64_t unit = static_cast<int64_t>(Pow10(column.Scale) > INT64_MAX ? 1 : Pow10(column.Scale));
      for (int64_t v : {column.Lo, column.Hi, int64_t{0}, int64_t{1}, int64_t{-1}, column.Hi - 1, column.Lo + 1, unit,
                        -unit, unit - 1, unit / 2 * 3})
        if (v >= column.Lo && v <= column.Hi) values.push_back(OfValue(TIscValue::OfExact(v, column.Scale)));
      // Draws the stored integer, not the number it stands for: 1234 at scale 2 is 12.34.
      for (int i = 0; i < count; ++i)
        values.push_back(OfValue(TIscValue::OfExact(SpreadInteger(rng, column.Lo, column.Hi), column.Scale)));
      break;
    }
    case fFloat:
    case fDouble: {
      const bool single = column.Family == fFloat;
      const TIscKind kind = single ? TIscKind::Float : TIscKind::Double;
      // The lists take the largest, smallest and signed zero values of each width and then numbers
      // next to the limits of other types: 9223372036854775808.0 is one more than INT64_MAX, and
      // 3.5e38 is past FLT_MAX. 16777217.0f is 2^24 + 1, which a single cannot hold, so the
      // literal is already 16777216.
      std::vector<double> edges =
          single ? std::vector<double>{FLT_MAX, -FLT_MAX, FLT_MIN, 1.4e-45, 0.0, -0.0, 1.0, 0.1f, 16777217.0f,
                                       3.40282e38f, 40000.5, -327.68f, 1e10f}
                 : std::vector<double>{DBL_MAX, -DBL_MAX, DBL_MIN, 4.9e-324, 0.0, -0.0, 0.1 + 0.2, 1e300, 3.5e38,
                                       -3000000000.5, 40000.5, -327.68, 9223372036854775808.0, 1e15 + 0.3, 2.5,
                                       -2147483648.5, 255.9};
      // A mantissa in [0.5, 1) times a random power of two spreads the values over magnitudes. The
      // exponents of -60 to 60 for a single and -200 to 200 for a double stay well inside each
      // type, so the later narrowing to float cannot overflow.
      for (int i = 0; i < count; ++i) {
        double d = std::ldexp(std::uniform_real_distribution<double>(0.5, 1.0)(rng),
                              static_cast<int>(Uniform(rng, single ? -60 : -200, single ? 60 : 200)));
        // Four in ten are replaced by a number with at most two decimals, up to 999999.99, as
        // amounts have. Most of these have no exact binary form.
        if (Chance(rng, 40)) d = static_cast<double>(SpreadInteger(rng, -99999999, 99999999)) / 100.0;
        if (Chance(rng, 50)) d = -d;
        edges.push_back(d);
      }
      // A value for a float column is narrowed first, so that what is expected is the single the
      // column can hold and not the double it was drawn as.
      for (double d : edges) values.push_back(OfValue(TIscValue::OfReal(kind, single ? static_cast<float>(d) : d)));
      break;
    }
    case fBool:
      values.push_back(OfValue(TIscValue::OfBool(true)));
      values.push_back(OfValue(TIscValue::OfBool(false)));
      break;
    case fDate:
    case fTime:
    case fStamp: {
      const TIscKind kind =
          column.Family == fDate ? TIscKind::Date : column.Family == fTime ? TIscKind::Time : TIscKind::Stamp;
      // The list serves all three kinds, with every field filled in. 2024-12-31 23:59:59.9995 is
      // there for its carry: rounded to milliseconds it would run over into the next year.
      std::vector<TIscValue> edges = {DateValue(kind, 1, 1, 1),
                                      DateValue(kind, 9999, 12, 31, 23, 59, 59, 9999),
                                      DateValue(kind, 2024, 12, 31, 23, 59, 59, 9995),
                                      DateValue(kind, 2000, 2, 29, 0, 0, 0, 1),
                                      DateValue(kind, 1858, 11, 17, 12, 0, 0, 0),
                                      DateValue(kind, 1899, 12, 30, 0, 0, 1, 0)};
      for (int i = 0; i < count; ++i) edges.push_back(RandomDate(rng, kind));
      // Works on a copy so that the fields a kind lacks can be cleared: a date column's value must
      // not carry a time, nor a time column's value a date. Several edges become equal this way,
      // which does no harm.
      for (TIscValue v : edges) {
        if (kind == TIscKind::Date) v.Hour = v.Minute = v.Second = v.Fraction = 0;
        if (kind == TIscKind::Time) v.Year = v.Month = v.Day = 0;
        values.push_back(OfValue(v));
      }
      break;
    }
    case fText:
    case fBlobText: {
      const std::u32string repertoire = Repertoire(combo);
      // A Length of zero means that the column sets no limit; 300 is then just the size of the
      // test texts.
      const int limit = column.Length > 0 ? column.Length : 300;
      char32_t widest = U'a';
      for (char32_t c : repertoire) widest = c;  // the pool ends with its widest characters
      std::vector<std::u32string> texts = {U"",       U" ",          U"  x  ",      U"it's",      U"42",      U"0.75",
                                           U" -7.5 ", U"1e3",        U"-0",         U"12abc",     U"2024-02-29",
                                           U"2023-02-29", U"2024-01-01 10:20:30", U"0001-01-01", U"9999-12-31",
                                           // date text at its edges
                                           U"12",         U"0",          U" 7 ",        U"10:20:30",
                                           U" 10:20:30.5 ", U"2024-03-01 12", U"\t2024-03-01\t",
                                           U"2024-03-01\t10:00:00"};
      // Number text at its edges, where the column holds it.
      for (const std::string& t : EdgeNumberTexts()) texts.push_back(Ascii(t));
      // The limit is applied here in characters. Where the column counts bytes or other units, a
      // text of wide characters is too long at first and is cut by the loop further down.
      texts.push_back(std::u32string(static_cast<std::size_t>(limit), widest));
      texts.push_back(RandomText(rng, repertoire, limit - 1) + widest);
      // A blob gets one text far beyond the 300 characters of the others.
      if (column.Family == fBlobText) texts.push_back(RandomText(rng, repertoire, 5000));
      for (int i = 0; i < count; ++i) texts.push_back(RandomText(rng, repertoire, static_cast<int>(Uniform(rng, 0, limit))));
      // The texts at the limit keep to it in the column's units.
      for (std::size_t i = texts.size() - static_cast<std::size_t>(count) - 2; column.Length > 0 && i < texts.size(); ++i)
        while (combo.Units(texts[i]) > column.Length) texts[i].pop_back();
      // The fixed texts are dropped and not cut when they are too long, since a shortened number
      // or date would be another value than the one meant.
      for (const std::u32string& t : texts)
        if (column.Length == 0 || combo.Units(t) <= column.Length) values.push_back(OfText(combo, t, column.Family));
      break;
    }
    case fBinary:
    case fBlobBinary: {
      const int limit = column.Length > 0 ? column.Length : 300;
      // The runs of 0x00 and 0xFF fill the column to its limit. Zero bytes at the end show whether
      // a length is honoured or the value is taken to stop at a terminator.
      std::vector<std::string> blobs = {"", std::string(static_cast<std::size_t>(limit), '\0'),
                                        std::string(static_cast<std::size_t>(limit), '\xFF'), "\x01\x00\x02"};
      if (column.Family == fBlobBinary) blobs.push_back(std::string(5000, '\x5A'));
      for (int i = 0; i < count; ++i) {
        std::string b;
        // The length is drawn once, in the loop's start, and may be 0. Every byte value can occur,
        // including those that mean something in text.
        for (int64_t n = Uniform(rng, 0, limit); n > 0; --n) b += static_cast<char>(Uniform(rng, 0, 255));
        blobs.push_back(b);
      }
      for (const std::string& b : blobs) {
        TLogical l;
        // Binary values set neither Text nor Number; what they mean is in the bytes alone.
        l.Value = TIscValue::OfText(b, column.Family == fBlobBinary ? TIscKind::Blob : TIscKind::Text);
        values.push_back(l);
      }
      break;
    }
  }
  return values;
}

// ---- the driver's writes ----------------------------------------------------

template <typename T>
std::string RawBytes(const T& v) {
  // Copies the object as it lies in memory, so the bytes follow this machine's byte order and any
  // padding comes along. T must be trivially copyable.
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// A write of the C buffer bytes, declared as the column's own SQL type.
inline TWriteCase BoundCase(const std::string& name, SQLSMALLINT ctype, const TColumn& c, const std::string& bytes) {
  // The base of the cases built from a C buffer. Kind and Meaning stay at their defaults, so each
  // caller must set them; Declared and the DECIMAL forms later replace the SQL type, size and
  // digits taken from the column here.
  TWriteCase w;
  w.Name = name;
  w.CType = ctype;
  w.SqlType = c.SqlType;
  w.Size = c.Size;
  w.Digits = c.Digits;
  w.Bytes = bytes;
  return w;
}

inline TWriteCase NumberCase(const char* name, SQLSMALLINT ctype, const TColumn& c, const std::string& bytes,
                             const TNumber& n, const std::string& note) {
  // Callers must pass the number that the bytes really hold, since nothing here compares the two.
  // For a float that is the value after narrowing, not the double it came from.
  TWriteCase w = BoundCase(name, ctype, c, bytes);
  w.Kind = TWriteCase::Number;
  w.Meaning.Number = n;
  // An approximate number is kept as a double and an exact one as its decimal text, so its digits
  // do not pass through a binary fraction.
  w.Meaning.Value = n.Approx ? TIscValue::OfReal(TIscKind::Double, n.Real)
                             : TIscValue::OfText(n.Text());
  w.Meaning.Note = note;
  return w;
}

// A text C value (SQL_C_CHAR bytes or SQL_C_WCHAR) that means a number,
// a date or time, or nothing.
inline TWriteCase TextCase(const TColumn& c, const std::string& text, bool wide) {
  // The buffer is wide or narrow, but the meaning is taken from the narrow text in both cases, so
  // the two forms expect the same result. The text must be ASCII for the wide form.
  TWriteCase w = BoundCase(wide ? "SQL_C_WCHAR" : "SQL_C_CHAR", wide ? SQL_C_WCHAR : SQL_C_CHAR, c,
                           wide ? WideOfAscii(text) : text);
  w.Meaning.Value = TIscValue::OfText(text);
  w.Meaning.Note = "text '" + text + "'";
  // For a numeric family, a text that does not parse becomes a NotNumber case instead of being
  // left out. Other families are read as date or time, which is why WriteCases builds the values
  // of text and binary columns by hand.
  if (IsNumber(c.Family)) {
    w.Meaning.Number = ParseNumber(text);
    w.Kind = w.Meaning.Number ? TWriteCase::Number : TWriteCase::NotNumber;
  } else {
    w.Kind = TWriteCase::DateTime;
    w.When = ParseDateTime(text);
  }
  return w;
}

// Pieces of a value sent at execution: cut at random bytes.
inline std::vector<std::size_t> Cut(TRng& rng, std::size_t size) {
  // The pieces are at least one byte each and add up to size. For 10 bytes, a draw of 4 from 1 to
  // 10 and then 6 from 1 to 6 gives {4, 6}. The cuts ignore character borders, so a multi-byte
  // character can be split between two pieces.
  std::vector<std::size_t> pieces;
  if (size == 0) return {0};  // the driver manager wants one SQLPutData
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = static_cast<std::size_t>(Uniform(rng, 1, static_cast<int64_t>(size - at)));
    pieces.push_back(n);
    at += n;
  }
  return pieces;
}
// Takes the case by value, so the caller still has the bound form. Bytes must be final before this
// call, because the pieces are measured from them.
inline TWriteCase AtExecution(TWriteCase w, TRng& rng) {
  w.Name += " at execution";
  w.AtExecution = true;
  w.Pieces = Cut(rng, w.Bytes.size());
  return w;
}

// The value is a sign and a 16-byte magnitude, lowest byte first, with sign 1 for positive and 0
// for negative. For -3.1416 (mantissa -31416, scale 4) the sign is 0 and val begins with 0xB8,
// 0x7A, as 31416 is 0x7AB8. The precision is 38 whatever the number's own digits are.
inline SQL_NUMERIC_STRUCT NumericStruct(const TNumber& n) {
  SQL_NUMERIC_STRUCT s{};
  s.precision = 38;
  s.scale = static_cast<SQLSCHAR>(n.Scale);
  s.sign = n.Mantissa < 0 ? 0 : 1;
  unsigned __int128 m = n.Mantissa < 0 ? static_cast<unsigned __int128>(-n.Mantissa)
                                       : static_cast<unsigned __int128>(n.Mantissa);
  for (int i = 0; i < 16; ++i, m >>= 8) s.val[i] = static_cast<SQLCHAR>(m & 0xFF);
  return s;
}

// Bytes holds SQL text here and not a parameter buffer; the Literal flag tells the two apart.
inline TWriteCase Literal(const std::string& sql, const TLogical& meaning) {
  TWriteCase w;
  w.Name = "literal";
  w.Literal = true;
  w.Bytes = sql;
  w.Meaning = meaning;
  return w;
}

// Doubles each single quote, so it's becomes 'it''s'. Other bytes pass through unchanged, already
// in the value character set.
inline std::string Quoted(const std::string& bytes) {
  std::string out = "'";
  for (char c : bytes) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The case's Kind follows the structure that is sent, while its SQL type is still the column's, so
// a time structure can be aimed at a date column. The caller decides valid, since the fields may
// have been chosen to be wrong.
inline TWriteCase DateCase(const char* name, SQLSMALLINT ctype, const TColumn& c, const std::string& bytes,
                           const TDateTimeText& when, bool valid) {
  TWriteCase w = BoundCase(name, ctype, c, bytes);
  w.Kind = when.Kind == TDateTimeText::Date ? TWriteCase::Date
           : when.Kind == TDateTimeText::Time ? TWriteCase::Time
                                              : TWriteCase::Stamp;
  w.When = when;
  w.Valid = valid;
  char b[96];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d +%ld ns", when.Year, when.Month, when.Day, when.Hour,
                when.Minute, when.Second, when.Nanos);
  w.Meaning.Note = std::string(name) + " " + b;
  return w;
}
// The fields are stored unchecked so that impossible dates reach DateCase as they are. The kind
// comes in as an int and is cast to whatever type the Kind field has.
inline TDateTimeText When(int kind, int y, int m, int d, int h = 0, int mi = 0, int s = 0, long ns = 0) {
  TDateTimeText t;
  t.Kind = static_cast<decltype(t.Kind)>(kind);
  t.Year = y, t.Month = m, t.Day = d, t.Hour = h, t.Minute = mi, t.Second = s, t.Nanos = ns;
  return t;
}
// ValidDate looks at the same numbers that fill the structure, so 2023-02-29 is still sent, marked
// as not valid.
inline TWriteCase DateStruct(const TColumn& c, int y, int m, int d) {
  SQL_DATE_STRUCT s{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
  return DateCase("SQL_C_TYPE_DATE", SQL_C_TYPE_DATE, c, RawBytes(s), When(TDateTimeText::Date, y, m, d),
                  ValidDate(y, m, d));
}
inline TWriteCase TimeStruct(const TColumn& c, int h, int mi, int s) {
  SQL_TIME_STRUCT t{static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s)};
  return DateCase("SQL_C_TYPE_TIME", SQL_C_TYPE_TIME, c, RawBytes(t), When(TDateTimeText::Time, 0, 0, 0, h, mi, s),
                  ValidTime(h, mi, s));
}
// The fraction is in nanoseconds. SQLUINTEGER is unsigned and 32 bits wide, so it can carry
// 4000000000, which is four whole seconds; the check then marks the case as not valid because it
// is not below one second.
inline TWriteCase StampStruct(const TColumn& c, int y, int m, int d, int h, int mi, int s, long ns) {
  SQL_TIMESTAMP_STRUCT t{static_cast<SQLSMALLINT>(y),   static_cast<SQLUSMALLINT>(m),  static_cast<SQLUSMALLINT>(d),
                         static_cast<SQLUSMALLINT>(h),  static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s),
                         static_cast<SQLUINTEGER>(ns)};
  return DateCase("SQL_C_TYPE_TIMESTAMP", SQL_C_TYPE_TIMESTAMP, c, RawBytes(t),
                  When(TDateTimeText::Stamp, y, m, d, h, mi, s, ns),
                  ValidDate(y, m, d) && ValidTime(h, mi, s) && ns >= 0 && ns < 1000000000L);
}

// Writes a value as SQL source. The generator is used for dates and time stamps alone, to choose
// between the typed literal and the ODBC escape, so other kinds leave the sequence untouched.
inline std::string LiteralText(const TColumn& column, const TIscValue& v, TRng& rng) {
  switch (v.Kind) {
    case TIscKind::Exact: return TNumber::Exact(v.Exact, v.Scale).Text();
    case TIscKind::Float:
    case TIscKind::Double: {
      // Seventeen digits after the point make eighteen significant ones, enough for a double to
      // read back unchanged. The longest result, with sign and a three-digit exponent, is 25
      // characters and fits the buffer.
      char b[40];
      std::snprintf(b, sizeof b, "%.17e", v.Real);
      return b;
    }
    case TIscKind::Bool: return v.Bool ? "TRUE" : "FALSE";
    case TIscKind::Date:
      return Chance(rng, 50) ? "DATE '" + DateText(v.Year, v.Month, v.Day) + "'"
                             : "{d '" + DateText(v.Year, v.Month, v.Day) + "'}";
    case TIscKind::Time: return "TIME '" + TimeText(v.Hour, v.Minute, v.Second, v.Fraction) + "'";
    case TIscKind::Stamp: {
      const std::string text = DateText(v.Year, v.Month, v.Day) + " " + TimeText(v.Hour, v.Minute, v.Second, v.Fraction);
      return Chance(rng, 50) ? "TIMESTAMP '" + text + "'" : "{ts '" + text + "'}";
    }
    // Text, blobs and NULL end here. For NULL the result means nothing, and WriteCases replaces it
    // with the keyword.
    default: return IsBinary(column.Family) ? "X'" + OdbcTest::HexBytes(v.Bytes) + "'" : Quoted(v.Bytes);
  }
}

// ---- declared scales and parameter arrays ------------------------------------

// A generator of a column's own for cases added after the ones above, so
// that those keep their values: seeded by the combination, the column's
// name and salt.
inline TRng OwnRng(const TCombo& combo, const TColumn& column, uint64_t salt) {
  // Mixes the column's name byte by byte into the seed, so columns of one combination get
  // different sequences. The cast to unsigned char keeps a byte above 127 from being
  // sign-extended. Each group of cases needs a salt of its own (1 and 4 are taken below), or it
  // would repeat another group's draws for the same column.
  uint64_t h = 1469598103934665603ull;
  for (const char* p = column.Name; *p != '\0'; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  return TRng(h ^ (combo.Seed * 1000003u + static_cast<uint64_t>(combo.Db) * 131u +
                   static_cast<uint64_t>(combo.Conn) * 17u + salt));
}

// A number case declared NUMERIC or DECIMAL of size and digits, in fault
// group `group`.
inline TWriteCase Declared(TWriteCase w, SQLSMALLINT sqlType, int size, int digits, const char* group) {
  // Changes what the parameter is declared as, not its bytes or meaning, so the expected value
  // stays that of the original case. Any type other than SQL_NUMERIC is named DECIMAL.
  w.SqlType = sqlType;
  w.Size = static_cast<SQLULEN>(size);
  w.Digits = static_cast<SQLSMALLINT>(digits);
  w.Name += std::string(" as ") + (sqlType == SQL_NUMERIC ? "NUMERIC(" : "DECIMAL(") + std::to_string(size) + "," +
            std::to_string(digits) + ")";
  w.Group = group;
  return w;
}

// The significant digits of a plain decimal text (0 for one with an
// exponent).
inline int SignificantDigits(const std::string& text) {
  // The result 0 passes every upper limit the caller sets, so a text with an exponent is not
  // turned away for its digits.
  if (text.find_first_of("eE") != std::string::npos) return 0;
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  // Trailing zeros count in a whole number but not behind a point: "100" gives 3 and "100.0" gives
  // 1. In "0.0120" the digits are 00120, the first that counts is at 2 and the last at 3, which
  // gives 2. A text of zeros alone has already returned 1.
  const std::size_t last = text.find('.') == std::string::npos ? digits.size() - 1 : digits.find_last_not_of('0');
  return static_cast<int>(last - first + 1);
}

// Numbers declared NUMERIC or DECIMAL with scales and precisions smaller
// and larger than the column's (from text, doubles and numeric
// structures): the column keeps every place it holds whatever scale was
// declared; a value whose digits at its places pass a 64-bit
// integer is rounded to the column's places once. numbers: the
// column's values.
inline std::vector<TWriteCase> DeclaredScaleCases(const TColumn& column, const TCombo& combo,
                                                  const std::vector<TNumber>& numbers) {
  std::vector<TWriteCase> cases;
  if (column.Family != fExact && column.Family != fFloat && column.Family != fDouble) return cases;
  // Uses its own generator and not the one of WriteCases, so that changes here leave the other
  // cases' values alone.
  TRng rng = OwnRng(combo, column, 1);
  const int c = column.Scale;
  const auto sqlType = [&rng] { return Chance(rng, 50) ? SQL_NUMERIC : SQL_DECIMAL; };
  // Texts of the column's values with places of their own: fewer than the
  // column keeps, as many, and more.
  std::vector<std::string> texts = {"12.5", "0.0001", "-0.5", "12345.5", "1.4999999999999999999",
                                    "99999999999999.49999", "-3.2500000000000000001"};
  for (const TNumber& n : numbers) {
    if (n.Approx) continue;
    const std::string text = n.Text();
    texts.push_back(text);
    // One to three random digits are added to a value, so it has more places than the column
    // keeps. The point is added only when the text has none: 12.50 may become 12.5037, and 7 may
    // become 7.4.
    std::string more = text + (n.Scale == 0 ? "." : "");
    for (int64_t k = Uniform(rng, 1, 3); k > 0; --k) more += static_cast<char>('0' + Uniform(rng, 0, 9));
    texts.push_back(more);
    // Past a 64-bit integer at its places: halfway tails, 20 to 22 digits.
    std::string past = text + (n.Scale == 0 ? "." : "");
    // The first two tails lie just below and just above a half, where rounding twice can differ
    // from rounding once: 0.49 taken first to one place is 0.5 and then 1, but taken at once it is
    // 0.
    const char* const tails[] = {"4999999999999999999999", "5000000000000000000001", "5", "49"};
    const std::string tail = tails[Uniform(rng, 0, 3)];
    int digits = 0;
    for (char ch : past) digits += ch >= '0' && ch <= '9';
    // Nines fill the text up to at least 20 digits. For 12.50 and the tail "5" that is 20 - 4 - 1
    // = 15 nines. With a 22-digit tail the difference is negative, and max turns it into no nines
    // before the cast to an unsigned size.
    past += std::string(static_cast<std::size_t>(std::max(0, 20 - digits - static_cast<int>(tail.size()))), '9') +
            tail;
    texts.push_back(past);
  }
  for (const std::string& text : texts) {
    const std::optional<TNumber> n = ParseNumber(text);
    if (!n || n->Approx) continue;
    const int places = n->Scale;
    const int digits = DeclaredDigits(*n, places);
    // Nineteen digits can still be too many, since INT64_MAX is 9223372036854775807, so the
    // mantissa is compared as well.
    const bool pastInt64 = digits > 19 || (n->Mantissa > INT64_MAX || n->Mantissa < INT64_MIN);
    // Floating columns: the values a double (a single) reads exactly from
    // their text through a 64-bit integer, as the server reads them.
    if (column.Family == fDouble && (SignificantDigits(text) > 15 || pastInt64)) continue;
    // Up to 7 digits survive in a single, as up to 15 do in a double. With longer texts the
    // expected value would depend on how they were rounded on the way.
    if (column.Family == fFloat && (SignificantDigits(text) > 7 || pastInt64)) continue;
    const char* group = pastInt64 ? GroupRoundedOnce : GroupDeclaredScale;
    // The one case is the base for all declarations below, so they send the same bytes and differ
    // in declared type, precision and scale.
    const TWriteCase w = TextCase(column, text, Chance(rng, 30));
    // As Perl's DBD::ODBC declares a typed value: no decimal digits; now
    // and then sent at execution in pieces.
    cases.push_back(Declared(w, sqlType(), std::max(18, digits), 0, group));
    // Takes the case that was pushed just before, so the two lines must stay together. The draw is
    // made for narrow text only.
    if (w.CType == SQL_C_CHAR && Chance(rng, 25)) cases.push_back(AtExecution(cases.back(), rng));
    // One place fewer than the column keeps, precision as the column's.
    if (c > 0) cases.push_back(Declared(w, sqlType(), std::max(static_cast<int>(column.Size), digits), c - 1, group));
    // More places than the column keeps: the value's own (as pyodbc
    // declares a Decimal), or two more than the column's.
    if (places > c && places <= 32) cases.push_back(Declared(w, sqlType(), std::max(digits, places), places, group));
    if (c + 2 <= 32) cases.push_back(Declared(w, sqlType(), std::max(digits, 18) + 2, c + 2, group));
    // A precision below the value's digits (refused: whole digits lost
    // for the declared type) and one far above.
    const int d = std::min(places, c);
    // Counts the digits at the places that both the value and the column have, then declares one
    // fewer. With need 6 and d 1 the declaration is (5,1). The max keeps the precision from
    // falling below the scale.
    const int need = DeclaredDigits(*n, d);
    if (column.Family == fExact && need >= 2 && need <= 18)
      cases.push_back(Declared(w, sqlType(), std::max(need - 1, d), d, group));
    cases.push_back(Declared(w, sqlType(), 38, std::min(c, 32), group));
  }
  // Doubles and numeric structures with places the declaration leaves out.
  if (column.Family == fExact && c > 0) {
    // All three have an exact binary form, so the expected number is not blurred by the double.
    // Declared with no decimal digits, each still has a fraction that the column has places for.
    for (const double d : {12.5, -0.25, 3.125}) {
      TWriteCase w = NumberCase("SQL_C_DOUBLE", SQL_C_DOUBLE, column, RawBytes(d), TNumber::Of(d), "");
      cases.push_back(Declared(w, sqlType(), 18, 0, GroupDeclaredScale));
    }
    // These are 12.5, -3.1416 and 0.007. The structure carries its own scale, which here disagrees
    // with the declared scale of 0.
    for (const TNumber& n : {TNumber::Exact(125, 1), TNumber::Exact(-31416, 4), TNumber::Exact(7, 3)}) {
      TWriteCase w = NumberCase("SQL_C_NUMERIC", SQL_C_NUMERIC, column, RawBytes(NumericStruct(n)), n, "");
      cases.push_back(Declared(w, sqlType(), 18, 0, GroupDeclaredScale));
    }
  }
  return cases;
}

// Numbers declared as numbers (SQL_INTEGER, SQL_DOUBLE, SQL_NUMERIC...)
// into a BOOLEAN, as office suites bind a Boolean column's value: 0 and 1,
// fractions between them and numbers beyond; run on the prepared insert
// and directly.
inline std::vector<TWriteCase> BooleanFromNumberCases(const TColumn& column, const TCombo& combo) {
  std::vector<TWriteCase> cases;
  if (column.Family != fBool) return cases;
  TRng rng = OwnRng(combo, column, 4);
  // Finishes a case and stores it. Whether it runs prepared or directly is drawn for each case, so
  // both ways come up over the list without doubling it.
  auto declared = [&](TWriteCase w, SQLSMALLINT sqlType, const char* typeName, SQLULEN size, SQLSMALLINT digits) {
    w.SqlType = sqlType;
    w.Size = size;
    w.Digits = digits;
    w.Name += std::string(" as ") + typeName;
    w.Group = GroupBooleanFromNumbers;
    w.Direct = Chance(rng, 50);
    if (w.Direct) w.Name += " (SQLExecDirect)";
    cases.push_back(w);
  };
  for (int32_t x : {0, 1, 2, -1, INT32_MAX, static_cast<int32_t>(Uniform(rng, -3, 3))})
    declared(NumberCase("SQL_C_SLONG", SQL_C_SLONG, column, RawBytes(x), TNumber::Exact(x, 0), ""), SQL_INTEGER,
             "INTEGER", 10, 0);
  for (int16_t x : {int16_t{0}, int16_t{1}, int16_t{5}})
    declared(NumberCase("SQL_C_SSHORT", SQL_C_SSHORT, column, RawBytes(x), TNumber::Exact(x, 0), ""), SQL_SMALLINT,
             "SMALLINT", 5, 0);
  for (int64_t x : {int64_t{0}, int64_t{1}, INT64_MIN})
    declared(NumberCase("SQL_C_SBIGINT", SQL_C_SBIGINT, column, RawBytes(x), TNumber::Exact(x, 0), ""), SQL_BIGINT,
             "BIGINT", 19, 0);
  // Holds values close to 0 and to whole numbers without being them: 1e-300 is not zero, and
  // 1.9999999999999998 is the largest double below 2. Negative zero is there for its sign.
  std::vector<double> doubles = {0.0, 1.0, 0.5, 1.5, 2.5, -0.5, 1e300, 1e-300, -0.0, 1.9999999999999998};
  doubles.push_back(static_cast<double>(Uniform(rng, -300, 300)) / 100.0);
  for (double d : doubles) {
    const TWriteCase w = NumberCase("SQL_C_DOUBLE", SQL_C_DOUBLE, column, RawBytes(d), TNumber::Of(d), "");
    declared(w, SQL_DOUBLE, "DOUBLE", 15, 0);
    // The same double is also declared INTEGER, except for 1e300, which is far beyond what that
    // type can hold.
    if (std::fabs(d) < 1e9) declared(w, SQL_INTEGER, "INTEGER", 10, 0);
  }
  // Each text goes in twice: narrow as INTEGER, and narrow or wide as NUMERIC with two places.
  // Texts with blanks, signs, exponents or words share the list with plain digits.
  for (const char* t : {"1", "0", " 1 ", "0.5", "-0.5", "1.25", "2", "abc", "TRUE", "-0", "1e0"}) {
    declared(TextCase(column, t, false), SQL_INTEGER, "INTEGER", 10, 0);
    declared(TextCase(column, t, Chance(rng, 50)), SQL_NUMERIC, "NUMERIC(38,2)", 38, 2);
  }
  for (const TNumber& n : {TNumber::Exact(1, 0), TNumber::Exact(5, 1), TNumber::Exact(125, 2), TNumber::Exact(-1, 0),
                           TNumber::Exact(10, 1)})
    declared(NumberCase("SQL_C_NUMERIC", SQL_C_NUMERIC, column, RawBytes(NumericStruct(n)), n, ""), SQL_NUMERIC,
             "NUMERIC(38,4)", 38, 4);
  return cases;
}

// The C values and literals the driver writes into the column.
inline std::vector<TWriteCase> WriteCases(const TColumn& column, const TCombo& combo, TRng& rng, int count) {
  std::vector<TWriteCase> cases;
  // Uses the generator first, so a change in how many draws Generate makes changes all random
  // choices below, apart from those of the generators made by OwnRng.
  const std::vector<TLogical> values = Generate(column, combo, rng, count);
  // Literals of every value, and NULL through a parameter.
  for (const TLogical& v : values) {
    std::string sql = LiteralText(column, v.Value, rng);
    if (v.Value.Kind == TIscKind::Null) sql = "NULL";
    TWriteCase w = Literal(sql, v);
    // For text columns the comparison needs the characters as well as the bytes, so they are
    // copied into the case.
    if (IsText(column.Family)) {
      w.Kind = TWriteCase::Text;
      w.Chars = v.Text;
    }
    cases.push_back(w);
  }
  {
    // The empty text supplies the C and SQL types for the parameter; the Null flag and the note
    // then mark the case as NULL.
    TWriteCase w = TextCase(column, "", false);
    w.Null = true;
    w.Meaning.Note = "SQL_NULL_DATA";
    cases.push_back(w);
  }
  switch (column.Family) {
    case fExact:
    case fFloat:
    case fDouble:
    case fBool: {
      std::vector<TNumber> numbers;
      for (const TLogical& v : values)
        if (v.Number) numbers.push_back(*v.Number);
      struct {
        SQLSMALLINT CType;
        const char* Name;
      } const integers[] = {{SQL_C_STINYINT, "SQL_C_STINYINT"}, {SQL_C_UTINYINT, "SQL_C_UTINYINT"},
                            {SQL_C_SSHORT, "SQL_C_SSHORT"},     {SQL_C_USHORT, "SQL_C_USHORT"},
                            {SQL_C_SLONG, "SQL_C_SLONG"},       {SQL_C_ULONG, "SQL_C_ULONG"},
                            {SQL_C_SBIGINT, "SQL_C_SBIGINT"},   {SQL_C_UBIGINT, "SQL_C_UBIGINT"}};
      for (const auto& t : integers) {
        __int128 lo, hi;
        int size;
        IntegerRange(t.CType, lo, hi, size);
        std::vector<__int128> picks = {lo, hi, 0, 1};
        if (lo < 0) picks.push_back(-1);
        // A Boolean column gets a short list in place of the full range. For the unsigned types lo
        // is 0, so 0 appears twice.
        if (column.Family == fBool) picks = {0, 1, 2, lo};
        for (const TNumber& n : numbers) {
          // Takes the whole part of a column value where it fits the C type. 22003 is the SQLSTATE
          // for a number out of range; such values are skipped before the draw is made.
          __int128 whole = 0;
          if (!n.Approx && WholePart(n, lo, hi, whole) != "22003" && Chance(rng, 60)) picks.push_back(whole);
        }
        for (__int128 x : picks) {
          // The value is cut to its low bytes: -1 for SQL_C_STINYINT becomes the single byte 0xFF.
          // Taking the first bytes of the 64-bit word relies on a machine that stores the lowest
          // byte first.
          const uint64_t bits = static_cast<uint64_t>(x);
          cases.push_back(NumberCase(t.Name, t.CType, column,
                                     std::string(reinterpret_cast<const char*>(&bits), static_cast<std::size_t>(size)),
                                     TNumber::Exact(x, 0), ""));
        }
      }
      std::vector<double> doubles = {40000.5, -3000000000.5, 1e300, -0.0, 0.1, 1e-300, 12345.678901, 0.5, 1.0,
                                     3.5e38, FLT_MAX, DBL_MAX, -327.68};
      for (const TNumber& n : numbers) doubles.push_back(n.ToDouble());
      for (double d : doubles) {
        cases.push_back(NumberCase("SQL_C_DOUBLE", SQL_C_DOUBLE, column, RawBytes(d), TNumber::Of(d), ""));
        // Doubles past FLT_MAX, such as 1e300 and DBL_MAX, are not finite as a float and go in as
        // SQL_C_DOUBLE alone. For the rest, the number expected is that of the rounded float.
        const float f = static_cast<float>(d);
        if (std::isfinite(f))
          cases.push_back(NumberCase("SQL_C_FLOAT", SQL_C_FLOAT, column, RawBytes(f), TNumber::Of(f), ""));
      }
      std::vector<std::string> texts = {"  12  ", "1e2", "-0", "abc", "", "+5", "1.5", "-1.25", "99999999999999999999",
                                        ".5", "5.", "1 2", "0x10", "1e309", "3.4028235e38", "-40000.5", "1,5", "$A"};
      // A float column's number is written as a single. As a double, 0.1f would show as
      // 0.10000000149011612, with digits that come only from widening.
      for (const TNumber& n : numbers)
        texts.push_back(n.Approx ? (column.Family == fFloat ? ShortestText(static_cast<float>(n.Real))
                                                            : ShortestText(n.Real))
                                 : n.Text());

      for (const std::string& t : texts) {
        // The narrow bound form is made for every text, and the others by chance, which keeps the
        // list short while each form still meets many different texts.
        cases.push_back(TextCase(column, t, false));
        if (Chance(rng, 40)) cases.push_back(TextCase(column, t, true));
        if (Chance(rng, 30)) cases.push_back(AtExecution(TextCase(column, t, false), rng));
        if (column.Family == fExact && Chance(rng, 40)) {
          TWriteCase w = TextCase(column, t, false);
          w.Name = "SQL_C_CHAR as DECIMAL(19," + std::to_string(column.Scale) + ")";
          w.SqlType = SQL_DECIMAL;
          w.Size = 19;
          w.Digits = static_cast<SQLSMALLINT>(column.Scale);
          cases.push_back(w);
        }
      }
      // An empty value sent in pieces is always included, since the draw above might pass it over.
      // Cut gives it one piece of length zero.
      cases.push_back(AtExecution(TextCase(column, "", false), rng));
      // Number text at its edges, and the column's values with leading
      // zeros and with tails past 19 digits just below and just above a
      // half: narrow and wide, bound, at execution, declared DECIMAL.
      std::vector<std::string> edges = EdgeNumberTexts();
      for (const TNumber& n : numbers) {
        if (n.Approx) continue;
        const std::string text = n.Text();
        const bool negative = text[0] == '-';
        // The zeros go behind the sign: -1.5 becomes a minus, thirty zeros and 1.5. Zeros before
        // the sign would not be a number.
        edges.push_back((negative ? "-" : "") + std::string(30, '0') + text.substr(negative ? 1 : 0));
        const std::string point = n.Scale == 0 ? "." : "";
        // The added digits start at the first place the column does not keep: 12.50 followed by
        // 4999... stays 12.50 in two places, and followed by 5000...1 it is past the half. The
        // seventy nines make a carry run through every added digit.
        edges.push_back(text + point + "4999999999999999999999999");
        edges.push_back(text + point + "5000000000000000000000001");
        edges.push_back(text + point + std::string(70, '9'));
      }
      for (const std::string& t : edges) {
        std::vector<TWriteCase> forms = {TextCase(column, t, false), TextCase(column, t, true)};
        if (Chance(rng, 30)) forms.push_back(AtExecution(TextCase(column, t, false), rng));
        if (column.Family == fExact) {
          TWriteCase w = TextCase(column, t, false);
          w.Name = "SQL_C_CHAR as DECIMAL(19," + std::to_string(column.Scale) + ")";
          w.SqlType = SQL_DECIMAL;
          w.Size = 19;
          w.Digits = static_cast<SQLSMALLINT>(column.Scale);
          forms.push_back(w);
        }
        for (TWriteCase& w : forms) {
          // The group is set once all forms are built, so the variants made by AtExecution and as
          // DECIMAL get it too.
          w.Group = GroupNumberTextEdges;
          cases.push_back(w);
        }
      }
      // Text declared as pyodbc declares a Decimal: the value's own digits
      // and scale, here with more fraction digits than the column's.
      for (const TNumber& n : numbers) {
        if (n.Approx || column.Family != fExact) continue;
        std::string text = n.Text() + (n.Scale == 0 ? "." : "");
        for (int64_t extra = Uniform(rng, 1, 3); extra > 0; --extra) text += static_cast<char>('0' + Uniform(rng, 0, 9));
        TWriteCase w = TextCase(column, text, false);
        const std::size_t point = text.find('.');
        // Digits counts what follows the point, and Size counts all digits without point and sign.
        // For -1.5037, 7 characters with the point at index 2, that gives 4 and 5, so
        // DECIMAL(5,4).
        w.Digits = static_cast<SQLSMALLINT>(text.size() - point - 1);
        w.Size = static_cast<SQLULEN>(text.size() - 1 - (text[0] == '-' ? 1 : 0));
        w.SqlType = SQL_DECIMAL;
        w.Name = "SQL_C_CHAR as DECIMAL(" + std::to_string(w.Size) + "," + std::to_string(w.Digits) + ")";
        cases.push_back(w);
      }
      std::vector<TNumber> exacts;
      for (const TNumber& n : numbers)
        if (!n.Approx) exacts.push_back(n);
      // Adds a number with two places more than the column keeps, 10^20, which does not fit a
      // 64-bit integer, and -0.5.
      exacts.push_back(TNumber::Exact(12345, 2 + column.Scale));
      exacts.push_back(TNumber::Exact(static_cast<__int128>(Pow10(20)), 0));
      exacts.push_back(TNumber::Exact(-5, 1));
      for (const TNumber& n : exacts)
        cases.push_back(NumberCase("SQL_C_NUMERIC", SQL_C_NUMERIC, column, RawBytes(NumericStruct(n)), n, ""));
      for (int b : {0, 1}) {
        const unsigned char bit = static_cast<unsigned char>(b);
        cases.push_back(NumberCase("SQL_C_BIT", SQL_C_BIT, column, RawBytes(bit), TNumber::Exact(b, 0), ""));
      }
      // Both functions return nothing for families that are not theirs, so they can be called for
      // all four. Having their own generators, they do not disturb the draws made here.
      for (const TWriteCase& w : DeclaredScaleCases(column, combo, numbers)) cases.push_back(w);
      for (const TWriteCase& w : BooleanFromNumberCases(column, combo)) cases.push_back(w);
      break;
    }
    case fDate:
    case fTime:
    case fStamp: {
      for (const TLogical& l : values) {
        const TIscValue& v = l.Value;
        if (v.Kind == TIscKind::Null) continue;
        // A time stamp column passes this test and the one below, so it gets date, time and time
        // stamp structures.
        if (column.Family != fTime) {
          cases.push_back(DateStruct(column, v.Year, v.Month, v.Day));
          // Turns ten-thousandths of a second into nanoseconds: 9999 becomes 999900000. For a date
          // column the time fields were cleared, so the structure is at midnight.
          cases.push_back(StampStruct(column, v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second, v.Fraction * 100000L));
          const std::string date = DateText(v.Year, v.Month, v.Day);
          const std::string text =
              column.Family == fDate ? date : date + " " + TimeText(v.Hour, v.Minute, v.Second, v.Fraction);
          cases.push_back(TextCase(column, text, Chance(rng, 30)));
          if (Chance(rng, 30)) cases.push_back(AtExecution(TextCase(column, text, false), rng));
        }
        if (column.Family != fDate) {
          cases.push_back(TimeStruct(column, v.Hour, v.Minute, v.Second));
          // This text leaves the fraction out, so its meaning is the whole second even where the
          // value has more.
          char b[16];
          std::snprintf(b, sizeof b, "%02d:%02d:%02d", v.Hour, v.Minute, v.Second);
          cases.push_back(TextCase(column, b, Chance(rng, 30)));
        }
      }
      // Values that are no date or time.
      cases.push_back(DateStruct(column, 2023, 2, 29));
      cases.push_back(DateStruct(column, 2024, 13, 1));
      cases.push_back(DateStruct(column, 2024, 4, 31));
      cases.push_back(TimeStruct(column, 24, 0, 0));
      cases.push_back(TimeStruct(column, 12, 60, 0));
      // Both time stamps are valid and differ only in the time, 10:00 and midnight, which matters
      // where a column keeps the date but not the time.
      cases.push_back(StampStruct(column, 2024, 1, 1, 10, 0, 0, 0));
      cases.push_back(StampStruct(column, 2024, 1, 1, 0, 0, 0, 0));
      // Time stamp structures with each field out of range, a fraction of a
      // whole second or more among them.
      cases.push_back(StampStruct(column, 2024, 13, 1, 10, 0, 0, 0));
      cases.push_back(StampStruct(column, 2024, 0, 1, 10, 0, 0, 0));
      cases.push_back(StampStruct(column, 2024, 1, 32, 10, 0, 0, 0));
      cases.push_back(StampStruct(column, 2024, 1, 0, 10, 0, 0, 0));
      cases.push_back(StampStruct(column, 2023, 2, 29, 10, 0, 0, 0));
      cases.push_back(StampStruct(column, 2024, 2, 30, 10, 0, 0, 0));
      cases.push_back(StampStruct(column, 2024, 4, 31, 0, 0, 0, 0));
      cases.push_back(StampStruct(column, 2024, 1, 1, 24, 0, 0, 0));
      cases.push_back(StampStruct(column, 2024, 1, 1, 10, 60, 0, 0));
      cases.push_back(StampStruct(column, 2024, 1, 1, 10, 0, 60, 0));
      cases.push_back(StampStruct(column, 2024, 1, 1, 10, 0, 61, 0));
      // The fraction is exactly one second, the first value out of range. If it were carried over,
      // 23:59:59 would turn into the next day, and in the following case into the next year.
      cases.push_back(StampStruct(column, 2024, 1, 1, 23, 59, 59, 1000000000L));
      cases.push_back(StampStruct(column, 2024, 12, 31, 23, 59, 59, 4000000000L));
      cases.push_back(TimeStruct(column, 10, 0, 60));
      cases.push_back(DateStruct(column, 2024, 1, 32));
      // Date text at its edges: bare small integers (a parser's hour), blanks
      // and tabs around a literal and between its date and time, a date
      // whose hour lacks its ':'.
      for (const char* t : {"2023-02-29", "abc", "", "2024-01-01 00:00:00", "2024-01-01 10:00:00", "12:00:00",
                            "25:00:00", " 2024-03-01 ", "2024-1-1", "42", "0.5", "0", "12", "23", "24", " 7 ",
                            "\t12\t", "\t2024-03-01\t", "2024-03-01\t10:00:00", " \t12:00:00\t ", "2024-03-01 12",
                            "2024-03-01 10"})
        cases.push_back(TextCase(column, t, false));
      for (const char* t : {"12", "\t2024-03-01 10:00:00\t"}) cases.push_back(TextCase(column, t, true));
      cases.push_back(AtExecution(TextCase(column, "", false), rng));
      break;
    }
    case fText:
    case fBlobText: {
      const TCharset vc = combo.ValueCharset();
      std::vector<std::u32string> texts;
      for (const TLogical& l : values)
        if (l.Value.Kind != TIscKind::Null) texts.push_back(l.Text);
      if (column.Length > 0) {
        const std::u32string repertoire = Repertoire(combo);
        // One character more than the column's length. The text after it is also too long, but
        // what goes past the limit is blanks, so cutting it there loses nothing but blanks.
        texts.push_back(RandomText(rng, repertoire, column.Length) + U"x");
        texts.push_back(U"ab" + std::u32string(static_cast<std::size_t>(column.Length), U' '));
      }
      for (const std::u32string& t : texts) {
        // Set up field by field, since TextCase would read the text as a number or a date. Value
        // gets the encoded bytes and Chars the characters they stand for.
        TWriteCase w;
        w.Name = "SQL_C_CHAR";
        w.CType = SQL_C_CHAR;
        w.SqlType = column.SqlType;
        w.Size = column.Size;
        w.Bytes = EncodeOrEmpty(vc, t);
        w.Kind = TWriteCase::Text;
        w.Chars = t;
        w.Meaning.Text = t;
        w.Meaning.Value = TIscValue::OfText(w.Bytes);
        cases.push_back(w);
        if (Chance(rng, 40)) cases.push_back(AtExecution(w, rng));
        if (Chance(rng, 40)) {
          // The same bytes under a binary C type. Kind stays Text, so the result is still judged
          // as characters.
          TWriteCase b = w;
          b.Name = "SQL_C_BINARY";
          b.CType = SQL_C_BINARY;
          cases.push_back(b);
        }
        // Made from the narrow case so that the meaning is shared; the buffer is UTF-16 instead,
        // where a character such as U+1F600 takes two units. The declared type becomes the wide
        // one that matches the column: long, fixed or varying.
        TWriteCase wide = w;
        wide.Name = "SQL_C_WCHAR";
        wide.CType = SQL_C_WCHAR;
        wide.SqlType = column.Family == fBlobText ? SQL_WLONGVARCHAR : column.Fixed ? SQL_WCHAR : SQL_WVARCHAR;
        wide.Bytes = WideBytes(Utf16(t));
        cases.push_back(wide);
      }
      if (const char32_t c = Unheld(combo)) {
        TWriteCase wide;
        wide.Name = "SQL_C_WCHAR";
        wide.CType = SQL_C_WCHAR;
        wide.SqlType = column.Family == fBlobText ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
        wide.Size = column.Size;
        // An ordinary letter comes before the character that does not fit, so the loss concerns
        // part of the text and not all of it.
        wide.Chars = std::u32string(U"a") + c;
        wide.Bytes = WideBytes(Utf16(wide.Chars));
        wide.Kind = TWriteCase::Text;
        wide.Unrepresentable = true;
        wide.Meaning.Text = wide.Chars;
        // The value character set has no bytes for this text, so Value gets a printable form in
        // place of an encoding.
        wide.Meaning.Value = TIscValue::OfText(Printable(wide.Chars));
        cases.push_back(wide);
      }
      for (int32_t x : {0, -1, 123456, INT32_MIN, INT32_MAX}) {
        TWriteCase w = NumberCase("SQL_C_SLONG", SQL_C_SLONG, column, RawBytes(x), TNumber::Exact(x, 0), "");
        // NumberCase has set the kind to Number. In a text column the result is characters, so
        // kind and expected text are replaced: INT32_MIN must arrive as the 11 characters
        // -2147483648.
        w.Kind = TWriteCase::Text;
        w.Chars = Ascii(std::to_string(x));
        cases.push_back(w);
      }
      {
        // Bytes is left empty, so the case sends one piece of length zero.
        TWriteCase w;
        w.Name = "SQL_C_CHAR";
        w.SqlType = column.SqlType;
        w.Size = column.Size;
        w.Kind = TWriteCase::Text;
        cases.push_back(AtExecution(w, rng));
      }
      break;
    }
    case fBinary:
    case fBlobBinary: {
      std::vector<std::string> blobs;
      for (const TLogical& l : values)
        if (l.Value.Kind != TIscKind::Null) blobs.push_back(l.Value.Bytes);
      // One byte more than the column holds.
      if (column.Length > 0) blobs.push_back(std::string(static_cast<std::size_t>(column.Length) + 1, '\x11'));
      for (const std::string& b : blobs) {
        TWriteCase w;
        w.Name = "SQL_C_BINARY";
        w.CType = SQL_C_BINARY;
        w.SqlType = column.SqlType;
        w.Size = column.Size;
        w.Bytes = b;
        w.Kind = TWriteCase::Bytes_;
        w.Meaning.Value = TIscValue::OfText(b);
        cases.push_back(w);
        if (Chance(rng, 30)) cases.push_back(AtExecution(w, rng));
        // The same value as hexadecimal text, two characters for each byte. Meaning is kept from
        // the binary case, so both forms must store the same bytes.
        TWriteCase hex = w;
        hex.Name = "SQL_C_CHAR (hexadecimal)";
        hex.CType = SQL_C_CHAR;
        hex.Bytes = OdbcTest::HexBytes(b);
        // Lower-case digits are used for half of the values, the whole text at a time. The wide
        // form below is made from the result and has the same case.
        if (Chance(rng, 50))
          for (char& ch : hex.Bytes) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        cases.push_back(hex);
        if (Chance(rng, 40)) {
          TWriteCase wide = hex;
          wide.Name = "SQL_C_WCHAR (hexadecimal)";
          wide.CType = SQL_C_WCHAR;
          wide.Bytes = WideOfAscii(hex.Bytes);
          cases.push_back(wide);
        }
      }
      break;
    }
  }
  return cases;
}

}  // namespace DifferentialCases

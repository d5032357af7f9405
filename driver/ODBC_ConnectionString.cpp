// The driver's connection-string builder, its lexer, the protected-value form
// and the splitting of an input string into routing keys and the rest.
#include "driver/ODBC_ConnectionString.h"

#include <array>

#include "access/RNConsts.h"
#include "base/QsFunctions.h"
#include "rtl/FormatSettings.h"
#include "rtl/HexText.h"

namespace {

// ---- The fixed scrambling of the protected form ----
// Shared by every component that reads or writes data sources, so the
// seed, the permutation and the position shift must never change.

constexpr std::uint32_t kCheckSeed = 0x2A6D3E1Bu;
constexpr int kPrintableCount = 95;  // codes 32 .. 126

// Entries are offsets from code 32, so they run from 0 to 94. Backward undoes Forward:
// Backward[Forward[x]] == x for each x in that range.
struct TSubstitution {
  std::array<std::uint8_t, kPrintableCount> Forward{};
  std::array<std::uint8_t, kPrintableCount> Backward{};
};

// A fixed permutation of the printable characters (Fisher-Yates over a
// 32-bit linear congruential sequence) and its inverse; built at compile
// time, so the table exists for the whole life of the library.
constexpr TSubstitution MakeSubstitution() {
  TSubstitution s;
  for (int i = 0; i < kPrintableCount; ++i) s.Forward[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  std::uint32_t state = 0x6C8E9CF5u;
  // Slot i is settled by a swap with some j in 0 .. i. The loop stops at 1 because slot 0 could
  // only swap with itself.
  for (int i = kPrintableCount - 1; i > 0; --i) {
    // Unsigned arithmetic wraps modulo 2^32, and the sequence depends on that wrap. A wider or
    // signed type would give a different table.
    state = state * 1664525u + 1013904223u;
    // The lowest eight bits are dropped because the low bits of a power-of-two congruential
    // generator repeat after short periods.
    const int j = static_cast<int>((state >> 8) % static_cast<std::uint32_t>(i + 1));
    const std::uint8_t t = s.Forward[static_cast<std::size_t>(i)];
    s.Forward[static_cast<std::size_t>(i)] = s.Forward[static_cast<std::size_t>(j)];
    s.Forward[static_cast<std::size_t>(j)] = t;
  }
  for (int i = 0; i < kPrintableCount; ++i)
    s.Backward[s.Forward[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(i);
  return s;
}

constexpr TSubstitution kSubstitution = MakeSubstitution();

// The position-dependent shift applied before the permutation.
int PositionShift(std::size_t position) { return static_cast<int>((position * 7u + 3u) % kPrintableCount); }

// The unit must lie in 32 .. 126, otherwise the index can leave the table; EncodeProtectedValue
// checks this first. Example: 'A' (65) at position 0 gives 33 + 3 = 36, so Forward[36] is written.
char ScrambleChar(char16_t unit, std::size_t position) {
  const int index = (static_cast<int>(unit) - 32 + PositionShift(position)) % kPrintableCount;
  return static_cast<char>(32 + kSubstitution.Forward[static_cast<std::size_t>(index)]);
}

// Reverses ScrambleChar in the opposite order: first the permutation, then the shift. The position
// must be the one used when writing, and ch must be in 32 .. 126 or the table is read out of
// range.
char16_t UnscrambleChar(char ch, std::size_t position) {
  const int index = kSubstitution.Backward[static_cast<std::size_t>(static_cast<unsigned char>(ch) - 32)];
  // The difference can be negative, so 95 is added before the remainder is taken. Example: index 2
  // at position 0 gives 2 - 3 + 95 = 94, which is code 126.
  return static_cast<char16_t>(32 + (index - PositionShift(position) + kPrintableCount) % kPrintableCount);
}

// Folds both halves of the check into 16 bits, so the reader can rebuild the mask from the stored
// check alone. Example: 0x12345678 gives 0x5678 ^ 0x1234 = 0x444C.
std::uint16_t UnitMask(std::uint32_t check) { return static_cast<std::uint16_t>((check & 0xFFFFu) ^ (check >> 16)); }

bool IsPrintableUnit(char16_t unit) { return unit >= 32 && unit <= 126; }

// Two hexadecimal digits per byte, the bytes given in order.
void AppendHexByte(std::string& text, unsigned byte) {
  text.push_back(HexText::Upper(byte >> 4));
  text.push_back(HexText::Upper(byte));
}

// Reads `count` bytes written as hexadecimal pairs from text[start], least
// significant first; false when a character is not a hexadecimal digit.
bool ReadHexLittleEndian(const std::string& text, std::size_t start, int count, std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < count; ++i) {
    const int high = HexText::Value(text[start + static_cast<std::size_t>(2 * i)]);
    const int low = HexText::Value(text[start + static_cast<std::size_t>(2 * i + 1)]);
    if (high < 0 || low < 0) return false;
    value |= static_cast<std::uint32_t>(high * 16 + low) << (8 * i);
  }
  return true;
}

std::uint32_t CheckOf(const std::string& plain) { return QsFunctions::HashString(plain, kCheckSeed); }

// The cast matters where char is signed: without it, bytes from 128 up in UTF-8 text would be
// negative and count as blanks.
bool IsControlOrBlank(char ch) { return static_cast<unsigned char>(ch) <= 32; }

// Looks only at the two ends, not at what lies between, so "{}" counts as braced with an empty
// inside. The size test also keeps front() and back() off an empty string.
bool IsBraced(const std::string& text) { return text.size() > 1 && text.front() == '{' && text.back() == '}'; }

}  // namespace

// ---- TODBCConnectionStringParser ----

const TParserClass& TODBCConnectionStringParser::Class() {
  static const TParserClass cls{"TODBCConnectionStringParser", &CreateParserOf<TODBCConnectionStringParser>};
  return cls;
}

int TODBCConnectionStringParser::GetNext(std::string& text) {
  const int code = TConnectionStringParser::GetNext(text);
  // Recorded after the base has read the lexeme, so during that read IsStringQuote still sees the
  // lexeme before it. Blanks are not recorded, so a brace in "PWD= {a}" still counts as coming
  // right after "=".
  if (code != LexBlank) LastSignificant = code;
  return code;
}

// Steps over "}}" as a pair, so in "a}}b}" the last brace is the one found. Without a closing
// brace the result is TextLength + 1. When "}" is the last character, CharAt is asked for the
// position just past the text.
int TODBCConnectionStringParser::FindClosingBrace(int position) const {
  while (position <= TextLength) {
    if (CharAt(position) == '}') {
      if (CharAt(position + 1) != '}') return position;
      position += 2;
    } else {
      ++position;
    }
  }
  return position;
}

bool TODBCConnectionStringParser::IsStringQuote(char ch) const {
  if (ch != '{') return TConnectionStringParser::IsStringQuote(ch);
  // A brace quotes only a whole value: it opens the value (right after "=")
  // and its closing brace ends it (only blanks before ";" or the end).
  // Elsewhere, or unclosed, it is an ordinary character, so it cannot
  // swallow the keys that follow.
  if (LastSignificant != lxEqual) return false;
  // Pos is on the opening brace here, so the search starts one further. In "PWD={a;b}" the brace
  // quotes the value; in "PWD={a}b;DSN=x" it does not, because "b" follows the closing brace.
  int position = FindClosingBrace(Pos + 1);
  if (position > TextLength) return false;
  ++position;
  while (position <= TextLength && static_cast<unsigned char>(CharAt(position)) <= 32) ++position;
  return position > TextLength || CharAt(position) == ';';
}

// For "{" the target is the matching closing brace, not another "{". Pos ends on that brace, or
// just past the text if there is none.
void TODBCConnectionStringParser::SkipToChar(char ch) {
  if (ch == '{')
    Pos = FindClosingBrace(Pos);
  else
    TConnectionStringParser::SkipToChar(ch);
}

// ---- TODBCConnectionStringBuilder ----

TODBCConnectionStringBuilder::TODBCConnectionStringBuilder(TGetPropFunc getProp, TSetPropFunc setProp,
                                                           TGetDefaultFunc getDefault)
    : TJWConnectionStringBuilder(std::move(getProp), std::move(setProp), std::move(getDefault)) {
  // Both hooks capture this, so they must not be called after the builder is destroyed.
  SetConvertStrToValueHook([this](int propCode, const std::string& text) { return StrToValueHook(propCode, text); });
  SetConvertValueToStrHook([this](int propCode, const std::string& text) { return ValueToStrHook(propCode, text); });
}

const TConnectionStringBuilderClass& TODBCConnectionStringBuilder::Class() {
  // The factory goes through CreateWithDefaults, so builders made from this reference have
  // ProtectValues set, while the plain constructor leaves it false.
  static const TConnectionStringBuilderClass cls{"TODBCConnectionStringBuilder",
                                                 &CreateODBCBuilderOf<TODBCConnectionStringBuilder>};
  return cls;
}

void TODBCConnectionStringBuilder::InitParams() {
  TJWConnectionStringBuilder::InitParams();
  const Variant empty{std::string()};
  AddParam(ppHigh, "DRIVER", {}, ODBCProp::Driver, cstString, empty);
  AddParam(ppHigh, "DSN", {}, ODBCProp::DSN, cstString, empty);
  AddParam(ppHigh, "FILEDSN", {}, ODBCProp::FileDSN, cstString, empty);
  AddParam(ppHigh, "SAVEFILE", {}, ODBCProp::SaveFile, cstString, empty);
  AddParam(ppHigh, "Description", {}, ODBCProp::Description, cstString, empty);
  AddParam(ppNormal, "AllowNullStringsInMetadata", {}, ODBCProp::AllowNullStringsInMetadata, cstBoolean, Variant(true));
  AddParam(ppNormal, "EmptyStringsAsNullInMetadata", {}, ODBCProp::EmptyStringsAsNullInMetadata, cstBoolean,
           Variant(false));
  AddParam(ppNormal, "RegionalNumberSettings", {}, ODBCProp::RegionalNumberSettings, cstBoolean, Variant(false));
  AddParam(ppNormal, "RegionalDateTimeSettings", {}, ODBCProp::RegionalDateTimeSettings, cstBoolean, Variant(false));
  // The "stm" prefix lets ConvertStrToVariant accept both "stmAnsi" and the shorter "Ansi".
  AddParam(ppNormal, "String Types", {"StringTypes"}, ODBCProp::StringTypes, cstEnumeration,
           Variant(static_cast<std::int32_t>(stmDefault)), &EnumTypeInfoOf<TStringTypesMode>("TStringTypesMode"),
           "stm");
  AddParam(ppNormal, "ODBC Behavior", {"ODBCBehavior", "ODBC Behaviour", "ODBCBehaviour"}, ODBCProp::ODBCBehavior,
           cstInteger, Variant(static_cast<std::int32_t>(0)));
  AddParam(ppNormal, "ConfigLibrary", {"Config Library"}, ODBCProp::ConfigLibrary, cstString, empty);
}

std::unique_ptr<TParser> TODBCConnectionStringBuilder::CreateParser(const std::string& text) const {
  return TODBCConnectionStringParser::Class().Create(text);
}

void TODBCConnectionStringBuilder::ParseConnectionString(const std::string& value) {
  // Cleared before the base parse because SkipParam sets it again during parsing.
  UnknownKeySeen = false;
  try {
    TJWConnectionStringBuilder::ParseConnectionString(value);
  } catch (const EConnectionStringError& error) {
    // A refused value of a protected key (of any builder of the chain):
    // the message names the key but not the secret.
    for (const TConnectionStringParam* param : GetAllParams()) {
      if (!IsProtectedKey(param->PropCode)) continue;
      // Formatting with an empty value yields the message up to where the value would stand. The
      // match relies on the value coming last in that format.
      const std::string prefix = FormatStr(RNConsts::sinvalidconnectparamvalue, param->Name.c_str(), "");
      if (error.Message.compare(0, prefix.size(), prefix) == 0) throw EConnectionStringError(prefix + "***");
    }
    throw;
  }
  // Reached only when the parse succeeds; after an exception Complete keeps its earlier value.
  Complete = !IsIncomplete();
}

bool TODBCConnectionStringBuilder::IsQuotedValue(const std::string& text) const {
  return IsBraced(text) || TJWConnectionStringBuilder::IsQuotedValue(text);
}

std::string TODBCConnectionStringBuilder::GetSpecialChars() const {
  return TJWConnectionStringBuilder::GetSpecialChars() + "{}";
}

bool TODBCConnectionStringBuilder::SkipParam(const std::string&, const std::string&) {
  // The flag stays set until the next ParseConnectionString, so one unknown key is enough whatever
  // known keys follow.
  UnknownKeySeen = true;
  return true;
}

// Trims first and then reduces doubled braces: "{ a}}b }" becomes "a}}b" and then "a}b". An inside
// made only of blanks gives an empty result, still reported as quoted.
std::string TODBCConnectionStringBuilder::UnquoteValue(const std::string& text, bool& wasQuoted) const {
  if (!IsBraced(text)) return TJWConnectionStringBuilder::UnquoteValue(text, wasQuoted);
  wasQuoted = true;
  std::size_t begin = 1;
  std::size_t end = text.size() - 1;
  while (begin < end && IsControlOrBlank(text[begin])) ++begin;
  while (end > begin && IsControlOrBlank(text[end - 1])) --end;
  std::string result;
  result.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    result.push_back(text[i]);
    // Skips the second brace of a pair, while a single "}" is copied as it is. The bound keeps the
    // value's own closing brace from being taken as a partner.
    if (text[i] == '}' && i + 1 < end && text[i + 1] == '}') ++i;
  }
  return result;
}

Variant TODBCConnectionStringBuilder::ConvertStrToVariant(const TConnectionStringParam& param,
                                                          const std::string& text) {
  if (param.DataType == cstEnumeration && param.EnumTypeInfo != nullptr) {
    // The check runs on the text after the hook, but the base is handed the original text, as for
    // any other type.
    const std::string value = StrToValueHook(param.PropCode, text);
    if (param.EnumTypeInfo->GetValue(value) < 0 &&
        (param.EnumPrefix.empty() || param.EnumTypeInfo->GetValue(param.EnumPrefix + value) < 0))
      throw EConvertError(FormatStr("\"%s\" is not a valid value", value.c_str()));
  }
  return TJWConnectionStringBuilder::ConvertStrToVariant(param, text);
}

// One filled key is enough: if two keys are required and only one has a value, the result is
// already false. Names without a registered parameter are passed over.
bool TODBCConnectionStringBuilder::IsIncomplete() {
  for (const std::string& name : GetRequiredKeys()) {
    const TConnectionStringParam* param = FindParamByName(name);
    if (param == nullptr) continue;
    const Variant value = GetParamValue(*param);
    if (!value.IsNull() && !value.IsEmpty() && !VarToStr(value).empty()) return false;
  }
  return true;
}

// This list steers decoding, encoding and the masking of error messages together, so adding a code
// here changes all three.
bool TODBCConnectionStringBuilder::IsProtectedKey(int propCode) {
  return propCode == 2 || propCode == 53 || propCode == 58 || propCode == 75 || propCode == 79;
}

std::string TODBCConnectionStringBuilder::StrToValueHook(int propCode, const std::string& text) const {
  if (!text.empty() && ProtectValues && IsProtectedKey(propCode)) {
    std::string plain = DecodeProtectedValue(text);
    // An empty result means the text was not in the protected form, so a password typed in plain
    // is used as it stands.
    if (!plain.empty()) return plain;
  }
  return text;
}

std::string TODBCConnectionStringBuilder::ValueToStrHook(int propCode, const std::string& text) const {
  if (text.empty() || !IsProtectedKey(propCode)) return text;
  // Without this test a protected text would be wrapped a second time, and a single decoding would
  // return the inner protected text instead of the password. ProtectValues plays no part in
  // writing.
  if (!DecodeProtectedValue(text).empty()) return text;
  std::string encoded = EncodeProtectedValue(text);
  // A value that would not read back (bytes that are not UTF-8) stays plain
  // rather than being written as a text that decodes to something else.
  return DecodeProtectedValue(encoded) == text ? encoded : text;
}

std::string TODBCConnectionStringBuilder::DecodeProtectedValue(const std::string& text) {
  const std::size_t length = text.size();
  // The frame takes 12 characters: the opening "$", "$" with the marker, eight check digits and
  // the final "$". A payload of at least one character therefore needs 13. Fields are located from
  // the end, so a "$" inside the payload does no harm.
  if (length <= 12 || text[0] != '$' || text[length - 11] != '$' || text[length - 1] != '$') return std::string();
  std::uint32_t check = 0;
  if (!ReadHexLittleEndian(text, length - 9, 4, check)) return std::string();
  const char marker = text[length - 10];
  const std::string payload = text.substr(1, length - 12);
  WideString units;
  if (marker == 'A') {
    units.reserve(payload.size());
    for (std::size_t i = 0; i < payload.size(); ++i) {
      const char ch = payload[i];
      // Must come before UnscrambleChar, which uses the code minus 32 as a table index.
      if (static_cast<unsigned char>(ch) < 32 || static_cast<unsigned char>(ch) > 126) return std::string();
      units.push_back(UnscrambleChar(ch, i));
    }
  } else if (marker == 'W') {
    // Each 16-bit unit takes four digits, so another length cannot be a complete payload and would
    // make the reads below run past its end.
    if (payload.size() % 4 != 0) return std::string();
    const std::uint16_t mask = UnitMask(check);
    for (std::size_t i = 0; i < payload.size(); i += 4) {
      std::uint32_t unit = 0;
      if (!ReadHexLittleEndian(payload, i, 2, unit)) return std::string();
      units.push_back(static_cast<char16_t>(unit ^ mask));
    }
  } else {
    return std::string();
  }
  std::string plain = QsFunctions::Utf8Encode(units);
  // The check covers the UTF-8 bytes of the plain value, so it can only be compared after the
  // units are encoded again. It also turns away ordinary text that merely has the right shape.
  if (CheckOf(plain) != check) return std::string();
  return plain;
}

std::string TODBCConnectionStringBuilder::EncodeProtectedValue(const std::string& value) {
  // Taken from the original bytes, not from the decoded units. If decoding loses something, the
  // check no longer fits on reading, which is what ValueToStrHook tests for.
  const std::uint32_t check = CheckOf(value);
  const WideString units = QsFunctions::Utf8Decode(value);
  bool printable = true;
  // One unit outside 32 .. 126 moves the whole value to the hexadecimal form, since the
  // permutation covers only printable characters.
  for (char16_t unit : units) printable = printable && IsPrintableUnit(unit);
  std::string text = "$";
  if (printable) {
    for (std::size_t i = 0; i < units.size(); ++i) text.push_back(ScrambleChar(units[i], i));
    text += "$A";
  } else {
    const std::uint16_t mask = UnitMask(check);
    for (char16_t unit : units) {
      // Low byte first, as ReadHexLittleEndian expects. Example: unit 0x00E9 with mask 0x444C
      // gives 0x44A5, written as "A544".
      const unsigned masked = static_cast<unsigned>(unit ^ mask);
      AppendHexByte(text, masked & 0xFF);
      AppendHexByte(text, masked >> 8);
    }
    text += "$W";
  }
  // The check is also written low byte first: 0x12345678 becomes "78563412".
  for (int i = 0; i < 4; ++i) AppendHexByte(text, (check >> (8 * i)) & 0xFF);
  text += '$';
  return text;
}

// ---- Splitting ----

namespace ODBC_ConnectionString {

void SplitConnectionString(TConnectionStringBuilder& builder, const std::string& input, std::string& driver,
                           std::string& dsn, std::string& fileDsn, std::string& saveFile, std::string& rest) {
  // The outputs are cleared before input is read, so input must not be the same string as one of
  // them.
  driver.clear();
  dsn.clear();
  fileDsn.clear();
  saveFile.clear();
  rest.clear();
  std::unique_ptr<TStrValueStringList> pairs = builder.ParseToList(input);
  for (int i = 0; i < pairs->GetCount(); ++i) {
    // Upper case serves only the comparison; the rest keeps each key as it was spelled.
    const std::string name = UpperCaseStr(pairs->GetKey(i));
    std::string value = pairs->GetValueAt(i);
    if (name == "DRIVER") {
      // There is no continue here, so DRIVER is also written to the rest, even when empty. If the
      // list holds a routing key twice, the later value is the one returned.
      driver = value;
    } else if (name == "DSN") {
      dsn = value;
      continue;
    } else if (name == "FILEDSN") {
      fileDsn = value;
      continue;
    } else if (name == "SAVEFILE") {
      saveFile = value;
      continue;
    } else if (value.empty()) {
      continue;
    } else if (IsBraced(value)) {
      // Only the outer braces go: "{a;b}" becomes "a;b", and AppendNameValue then applies the
      // builder's own quoting.
      value = value.substr(1, value.size() - 2);
    }
    builder.AppendNameValue(rest, pairs->GetKey(i), value);
  }
}

TSplitConnectionString SplitConnectionString(TConnectionStringBuilder& builder, const std::string& input) {
  TSplitConnectionString result;
  // The five outputs have the same type, so a swapped argument would still compile; keep them in
  // the order of the parameters.
  SplitConnectionString(builder, input, result.Driver, result.DSN, result.FileDSN, result.SaveFile, result.Rest);
  return result;
}

}  // namespace ODBC_ConnectionString

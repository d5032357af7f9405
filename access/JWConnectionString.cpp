// Connection-string builder: key table, grammar, assignment and writing.
#include "access/JWConnectionString.h"

#include "access/RNConsts.h"
#include "rtl/FormatSettings.h"

namespace {

// AssignParams and BuildParams both walk this array, so assigning and writing follow the same
// order. A new priority has to be added here too, because keys holding a priority absent from this
// list would be neither assigned nor written.
constexpr TConnectionStringParamPriotity PrioritiesHighestFirst[] = {ppHighest, ppHigh, ppNormal, ppLow, ppLowest};

// The unsigned 64-bit type is printed through its own path because values above
// 9223372036854775807 do not fit the signed type used for the other ordinals.
std::string OrdinalText(const Variant& value) {
  return value.VarType() == varUInt64 ? UIntToStr(value.AsUInt64()) : IntToStr(value.AsInt64());
}

}  // namespace

// ---- TEnumTypeInfo ----

std::string TEnumTypeInfo::GetName(int ordinal) const {
  // The negative test has to come before the cast, since -1 turned into an unsigned index would be
  // huge. An ordinal out of range gives an empty name, not an exception.
  if (ordinal < 0 || ordinal >= static_cast<int>(Names.size())) return std::string();
  return Names[static_cast<std::size_t>(ordinal)];
}

// Searches from ordinal 0 upward, so when two names differ only in ASCII case the lower ordinal is
// returned.
int TEnumTypeInfo::GetValue(const std::string& name) const {
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (SameTextAscii(Names[i], name)) return static_cast<int>(i);
  return -1;
}

// ---- TConnectionStringParam ----

std::string TConnectionStringParam::ValueToString(const Variant& value) const {
  // The three valueless types are refused before DataType is looked at, so callers with an
  // optional value must test for Null first, as AppendParam does.
  const TVarType type = value.VarType();
  if (type == varEmpty) throw Exception(RNConsts::svaluecantbeempty);
  if (type == varNull) throw Exception(RNConsts::svaluecantbenull);
  if (type == varUnknown) throw Exception(RNConsts::svaluecantbeunknown);
  switch (DataType) {
    case cstInteger:
      // A value that is already text passes through without being parsed, here and in the boolean
      // and enumeration cases. An integer key whose property holds "abc" is therefore written as
      // abc.
      if (value.IsStr()) return value.AsString();
      if (value.IsOrdinal()) return OrdinalText(value);
      throw Exception(RNConsts::scantconverttoordinal);
    case cstBoolean:
      if (value.IsStr()) return value.AsString();
      if (type == varBoolean) return BoolToStr(value.AsBoolean(), true);
      throw Exception(RNConsts::scantconverttoboolean);
    case cstString:
      return VarToStr(value);
    case cstEnumeration:
      if (value.IsStr()) return value.AsString();
      if (value.IsOrdinal()) return GetEnumName(static_cast<int>(value.AsInt64()));
      throw Exception(RNConsts::scantconverttoenum);
    default:
      throw Exception(RNConsts::sunknownparamtype);
  }
}

Variant TConnectionStringParam::StringToValue(const std::string& text) const {
  switch (DataType) {
    case cstInteger:
      // Integer keys carry 32-bit values; the parsed number is narrowed to that size.
      return Variant(static_cast<std::int32_t>(StrToInt(text)));
    case cstBoolean:
      return Variant(StrToBool(text));
    case cstString:
      return Variant(text);
    case cstEnumeration:
      // Unlike the integer and boolean cases, a text that names no enumeration value gives
      // DefaultValue and raises nothing.
      return GetEnumValue(text);
    default:
      throw Exception(RNConsts::sunknownparamtype);
  }
}

// The comparison is exact, so the caller must pass text already put through UpperCaseStr; mixed
// case would not match.
bool TConnectionStringParam::IsName(const std::string& upperText) const {
  if (upperText == UpperName) return true;
  for (const std::string& alias : UpperAliases)
    if (upperText == alias) return true;
  return false;
}

Variant TConnectionStringParam::GetEnumValue(const std::string& text) const {
  if (EnumTypeInfo != nullptr) {
    int ordinal = EnumTypeInfo->GetValue(text);
    // The bare text is tried first, then the text with the prefix. With prefix "md" and a name
    // "mdFast", both "mdFast" and "fast" find the same ordinal, because the lookup ignores ASCII
    // case.
    if (ordinal < 0 && !EnumPrefix.empty()) ordinal = EnumTypeInfo->GetValue(EnumPrefix + text);
    if (ordinal >= 0) return Variant(static_cast<std::int32_t>(ordinal));
  }
  return DefaultValue;
}

std::string TConnectionStringParam::GetEnumName(int ordinal) const {
  std::string name = EnumTypeInfo != nullptr ? EnumTypeInfo->GetName(ordinal) : std::string();
  // The prefix is removed only when the name starts with it in the same case. A name shorter than
  // the prefix compares as different and is kept whole.
  if (!EnumPrefix.empty() && name.compare(0, EnumPrefix.size(), EnumPrefix) == 0) name.erase(0, EnumPrefix.size());
  return name;
}

// ---- TConnectionStringParser ----

const TParserClass& TConnectionStringParser::Class() {
  // The static local is built on the first call and lives until the program ends, so the returned
  // reference can be kept.
  static const TParserClass cls{"TConnectionStringParser", &CreateParserOf<TConnectionStringParser>};
  return cls;
}

void TConnectionStringParser::InitParser() {
  // The inherited setup runs first so that the settings below are the ones that remain.
  TParser::InitParser();
  // A connection string has no comments: "/*" inside an unquoted value is
  // text, so it cannot hide the keys that follow.
  BlockCommentStart.clear();
  BlockCommentEnd.clear();
  NoInlineComments = true;
}

// An apostrophe is ordinary text here, so a semicolon between two apostrophes still ends the
// value.
bool TConnectionStringParser::IsStringQuote(char ch) const { return ch == '"'; }

// ---- TConnectionStringBuilder ----

TConnectionStringBuilder::TConnectionStringBuilder(TGetPropFunc getProp, TSetPropFunc setProp,
                                                   TGetDefaultFunc getDefault)
    : GetPropFunc(std::move(getProp)), SetPropFunc(std::move(setProp)), GetDefaultFunc(std::move(getDefault)) {
  // The members are tested, not the parameters, which have already been moved from. An empty
  // getDefault is accepted because GetParamDefault tests it before calling.
  if (!GetPropFunc || !SetPropFunc) throw EArgumentException("Connection string builder needs both property callbacks");
}

// Inside a destructor the virtual call resolves to this class's FreeExtBuilder; an override in a
// subclass is not reached from here.
TConnectionStringBuilder::~TConnectionStringBuilder() { FreeExtBuilder(); }

void TConnectionStringBuilder::StoreParam(std::unique_ptr<TConnectionStringParam> param) {
  // The property code identifies a key. Registering a code again replaces the entry at its old
  // index, so a subclass can redefine an inherited key and keep its place in the written string.
  const int index = IndexOfProp(param->PropCode);
  if (index >= 0)
    Params.SetItem(index, std::move(param));
  else
    Params.Add(std::move(param));
}

void TConnectionStringBuilder::AddParam(TConnectionStringParamPriotity priority, const std::string& name,
                                        const std::vector<std::string>& aliases, int propCode,
                                        std::uint16_t dataType, const Variant& defaultValue,
                                        const TEnumTypeInfo* enumTypeInfo, const std::string& enumPrefix) {
  auto param = std::make_unique<TConnectionStringParam>();
  param->Priority = priority;
  param->Name = name;
  // The upper-case copies of name and aliases are made once here, so later lookups only convert
  // the text they search for. Code that changes Name or Aliases afterwards must update these
  // copies as well.
  param->UpperName = UpperCaseStr(name);
  param->Aliases = aliases;
  for (const std::string& alias : aliases) param->UpperAliases.push_back(UpperCaseStr(alias));
  param->PropCode = propCode;
  param->DataType = dataType;
  param->DefaultValue = defaultValue;
  param->EnumTypeInfo = enumTypeInfo;
  param->EnumPrefix = enumPrefix;
  StoreParam(std::move(param));
}

void TConnectionStringBuilder::AddParamWithValues(TConnectionStringParamPriotity priority, const std::string& name,
                                                  const std::vector<std::string>& aliases, int propCode,
                                                  std::uint16_t dataType, const Variant& defaultValue,
                                                  const std::vector<Variant>& values,
                                                  const TEnumTypeInfo* enumTypeInfo, const std::string& enumPrefix) {
  AddParam(priority, name, aliases, propCode, dataType, defaultValue, enumTypeInfo, enumPrefix);
  // The entry is looked up again because AddParam may have replaced an old one or appended a new
  // one. Calling plain AddParam later for the same code creates a fresh entry, whose OtherDefaults
  // is Null again.
  Params.GetItem(IndexOfProp(propCode))->OtherDefaults = VarArrayOf(values);
}

void TConnectionStringBuilder::DeleteParam(int propCode) {
  for (int i = 0; i < Params.GetCount(); ++i)
    if (Params.GetItem(i)->PropCode == propCode) {
      // Returning at once is enough, since StoreParam keeps one entry per code, and it avoids
      // using an index that the deletion has shifted. An unknown code changes nothing.
      Params.Delete(i);
      return;
    }
}

int TConnectionStringBuilder::IndexOfProp(int propCode) const {
  for (int i = Params.GetCount() - 1; i >= 0; --i)
    if (Params.GetItem(i)->PropCode == propCode) return i;
  return -1;
}

int TConnectionStringBuilder::IndexOfName(const std::string& name) const {
  const std::string upper = UpperCaseStr(name);
  // If two keys share a name or alias, the one registered earlier is found.
  for (int i = 0; i < Params.GetCount(); ++i)
    if (Params.GetItem(i)->IsName(upper)) return i;
  return -1;
}

int TConnectionStringBuilder::IndexOfNameAtPriority(TConnectionStringParamPriotity priority,
                                                    const std::string& name) const {
  const std::string upper = UpperCaseStr(name);
  for (int i = 0; i < Params.GetCount(); ++i) {
    const TConnectionStringParam* param = Params.GetItem(i);
    if (param->Priority == priority && param->IsName(upper)) return i;
  }
  return -1;
}

TConnectionStringParam* TConnectionStringBuilder::FindParamByProp(int propCode) const {
  // A key of this builder hides one with the same code in the extended builder. The returned
  // pointer is borrowed from the table, so do not delete it or keep it after the entry is replaced
  // or removed.
  const int index = IndexOfProp(propCode);
  if (index >= 0) return Params.GetItem(index);
  return FExtBuilder ? FExtBuilder->FindParamByProp(propCode) : nullptr;
}

TConnectionStringParam* TConnectionStringBuilder::FindParamByName(const std::string& name) const {
  const int index = IndexOfName(name);
  if (index >= 0) return Params.GetItem(index);
  return FExtBuilder ? FExtBuilder->FindParamByName(name) : nullptr;
}

std::vector<TConnectionStringParam*> TConnectionStringBuilder::GetAllParams() const {
  std::vector<TConnectionStringParam*> result;
  for (const TConnectionStringBuilder* builder = this; builder != nullptr; builder = builder->FExtBuilder.get())
    for (int i = 0; i < builder->Params.GetCount(); ++i) result.push_back(builder->Params.GetItem(i));
  return result;
}

void TConnectionStringBuilder::SetExtBuilderClass(const TConnectionStringBuilderClass* builderClass) {
  // The old extended builder goes first, together with pointers obtained from its table. Passing
  // null then just detaches it.
  FreeExtBuilder();
  FExtBuilderClass = builderClass;
  if (builderClass == nullptr) return;
  // Both builders share the same property callbacks, so one owner receives the values of both key
  // sets. The default callback is handed over only after creation.
  FExtBuilder = builderClass->Create(GetPropFunc, SetPropFunc, nullptr);
  FExtBuilder->GetDefaultFunc = GetDefaultFunc;
  // Hooks set on this builder before the attachment would otherwise not apply to the extended
  // keys; hooks set later are forwarded by the two setters below.
  FExtBuilder->SetConvertStrToValueHook(StrToValueHook);
  FExtBuilder->SetConvertValueToStrHook(ValueToStrHook);
}

void TConnectionStringBuilder::SetExtBuilderClassIfChanged(const TConnectionStringBuilderClass* builderClass) {
  // Class references are compared by address. When the class is the same, the attached builder
  // stays, along with changes made to its key table.
  if (builderClass != FExtBuilderClass) SetExtBuilderClass(builderClass);
}

void TConnectionStringBuilder::FreeExtBuilder() { FExtBuilder.reset(); }

void TConnectionStringBuilder::SetConvertStrToValueHook(TConvertValueHook hook) {
  // The hook is copied here before the parameter is moved on, and each extended builder repeats
  // the step for its own. An empty hook switches the conversion off along the chain.
  StrToValueHook = hook;
  if (FExtBuilder) FExtBuilder->SetConvertStrToValueHook(std::move(hook));
}

void TConnectionStringBuilder::SetConvertValueToStrHook(TConvertValueHook hook) {
  ValueToStrHook = hook;
  if (FExtBuilder) FExtBuilder->SetConvertValueToStrHook(std::move(hook));
}

// ---- Values ----

Variant TConnectionStringBuilder::GetParamValue(const TConnectionStringParam& param) {
  return GetPropFunc(param.PropCode);
}

void TConnectionStringBuilder::SetParamValue(const TConnectionStringParam& param, const Variant& value) {
  SetPropFunc(param.PropCode, value);
}

Variant TConnectionStringBuilder::GetParamDefault(const TConnectionStringParam& param) {
  // The callback receives a copy already holding the registered default. It may replace it or
  // leave it, and the key table stays unchanged either way.
  Variant value = param.DefaultValue;
  if (GetDefaultFunc) GetDefaultFunc(param.PropCode, value);
  return value;
}

std::string TConnectionStringBuilder::ConvertVariantToStr(const TConnectionStringParam& param, const Variant& value) {
  std::string text = param.ValueToString(value);
  // The hook sees the finished text here, while in ConvertStrToVariant it runs before the text is
  // converted. The two hooks should be inverses, or a written value will not read back the same.
  if (ValueToStrHook) text = ValueToStrHook(param.PropCode, text);
  return text;
}

Variant TConnectionStringBuilder::ConvertStrToVariant(const TConnectionStringParam& param, const std::string& text) {
  if (StrToValueHook) return param.StringToValue(StrToValueHook(param.PropCode, text));
  return param.StringToValue(text);
}

void TConnectionStringBuilder::SetParamStrValue(const TConnectionStringParam& param, const std::string& text) {
  // Conversion and property errors are rethrown with the key name and text in front and the
  // original message on a second line. An EConnectionStringError passes unchanged, so a message is
  // not wrapped twice.
  std::string reason;
  try {
    SetParamValue(param, ConvertStrToVariant(param, text));
    return;
  } catch (const EConnectionStringError&) {
    throw;
  } catch (const std::exception& e) {
    reason = e.what();
  }
  throw EConnectionStringError(FormatStr(RNConsts::sinvalidconnectparamvalue, param.Name.c_str(), text.c_str()) +
                               "\r\n" + reason);
}

void TConnectionStringBuilder::SetDefaultValues() {
  for (int i = 0; i < Params.GetCount(); ++i) {
    const TConnectionStringParam& param = *Params.GetItem(i);
    if (IgnoreParam(param.PropCode)) continue;
    const Variant value = GetParamDefault(param);
    // A Null default means the key has no reset value: the owner's property keeps what it held
    // before.
    if (!value.IsNull()) SetParamValue(param, value);
  }
}

bool TConnectionStringBuilder::IgnoreParam(int) { return false; }

// ---- Strings ----

std::string TConnectionStringBuilder::GetConnectionString() {
  std::string text;
  // The builders share one text, so separators come out right across them. The second pass starts
  // after the whole chain has written its keys, which places extra parameters at the end of the
  // string.
  for (TConnectionStringBuilder* builder = this; builder != nullptr; builder = builder->FExtBuilder.get())
    builder->BuildParams(text);
  for (TConnectionStringBuilder* builder = this; builder != nullptr; builder = builder->FExtBuilder.get())
    builder->AppendExtraParams(text);
  return text;
}

void TConnectionStringBuilder::ApplyConnectionString(const std::string& value) {
  // The chain is gathered into a vector because the links run one way only and the defaults are
  // applied backwards. When two builders cover the same property code, the default of the outer
  // builder is set last and stands.
  std::vector<TConnectionStringBuilder*> chain;
  for (TConnectionStringBuilder* builder = this; builder != nullptr; builder = builder->FExtBuilder.get())
    chain.push_back(builder);
  // Extended builders first, this one last.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->SetDefaultValues();
  ParseConnectionString(value);
}

void TConnectionStringBuilder::SetConnectionString(const std::string& value) {
  // Taken before anything changes, since it is both the equality test and the restore point. If
  // reading it fails, the owner has not been touched yet.
  const std::string previous = GetConnectionString();
  if (value == previous) return;
  try {
    ApplyConnectionString(value);
  } catch (...) {
    // By now the defaults and some of the new values may already be set, so the former string is
    // applied over them. A second failure is swallowed here.
    try {
      ApplyConnectionString(previous);
    } catch (...) {
      // The original failure is the one to report.
    }
    // The inner handler has finished at this point, so this rethrows the exception that came from
    // applying the new value.
    throw;
  }
}

std::unique_ptr<TParser> TConnectionStringBuilder::CreateParser(const std::string& text) const {
  return TConnectionStringParser::Class().Create(text);
}

std::unique_ptr<TStrValueStringList> TConnectionStringBuilder::ParseToList(const std::string& value) {
  auto pairs = std::make_unique<TStrValueStringList>();
  std::unique_ptr<TParser> parser = CreateParser(TrimStr(value));
  // CreateParser is virtual and may return another lexer, so the options the loops below depend on
  // are set here. Blanks are kept for names such as "Data Source", comments count as text, quotes
  // stay for UnquoteValue to see, and letter case is preserved.
  parser->NoInlineComments = true;
  parser->SkipBlanks = false;
  parser->SkipComments = false;
  parser->KeepQuotes = true;
  parser->UpperKeywords = false;
  std::string lexem;
  // Any code other than LexEnd would do; it only lets the loop start. For A=1;B="x;y" the first
  // round adds A with 1, and the second adds B with x;y because the quoted part arrives as one
  // lexem.
  int code = LexBlank;
  while (code != LexEnd) {
    std::string name;
    for (;;) {
      code = parser->GetNext(lexem);
      if (code == lxSemicolon || code == lxEqual || code == LexEnd) break;
      name += lexem;
    }
    name = TrimStr(name);
    // Text such as "=5" is refused here, before the test below could take it for an empty segment.
    if (code == lxEqual && name.empty()) throw EConnectionStringError(RNConsts::sconnectparamnamemissing);
    if (name.empty()) continue;  // empty segment: ";;" or a final ";"
    // A segment without "=" would otherwise take the next segment's value.
    if (code != lxEqual) throw EConnectionStringError(FormatStr(RNConsts::sconnectparamvaluemissing, name.c_str()));
    std::string rawValue;
    // Only a semicolon or the end stops this loop, so a further equals sign belongs to the value:
    // A=b=c gives b=c. An empty value, as in "A=;", is allowed.
    for (;;) {
      code = parser->GetNext(lexem);
      if (code == lxSemicolon || code == LexEnd) break;
      rawValue += lexem;
    }
    bool wasQuoted = false;
    // Trimming comes before unquoting, so blanks around the quotes are dropped and blanks inside
    // them survive.
    const std::string unquoted = UnquoteValue(TrimStr(rawValue), wasQuoted);
    // Subclasses can reject a pair here by raising. No property has been assigned yet, and
    // wasQuoted lets them tell a quoted value from the same text without quotes.
    CheckParamValue(name, unquoted, wasQuoted);
    pairs->Add(name, unquoted);
  }
  return pairs;
}

void TConnectionStringBuilder::AssignParams(TStrValueStringList& pairs) {
  for (TConnectionStringParamPriotity priority : PrioritiesHighestFirst) {
    // Each priority makes a full pass over the remaining pairs. With Q above P, the string
    // P=1;Q=2;P=3 sets Q to 2, then P to 1 and then to 3.
    int i = 0;
    while (i < pairs.GetCount()) {
      const int index = IndexOfNameAtPriority(priority, pairs.GetKey(i));
      if (index < 0) {
        ++i;
        continue;
      }
      // The text is copied before its pair is deleted. The index is not advanced afterwards,
      // because the next pair has moved into this position.
      const std::string text = pairs.GetValueAt(i);
      pairs.Delete(i);
      const TConnectionStringParam& param = *Params.GetItem(index);
      if (!IgnoreParam(param.PropCode)) SetParamStrValue(param, text);
    }
  }
}

void TConnectionStringBuilder::ParseConnectionString(const std::string& value) {
  std::unique_ptr<TStrValueStringList> pairs = ParseToList(value);
  // Each builder removes the pairs it recognises, so a name known to both goes to the outer one.
  // FilterParams runs only after the whole chain has had its turn and sees just the unclaimed
  // pairs.
  for (TConnectionStringBuilder* builder = this; builder != nullptr; builder = builder->FExtBuilder.get())
    builder->AssignParams(*pairs);
  for (TConnectionStringBuilder* builder = this; builder != nullptr; builder = builder->FExtBuilder.get())
    builder->FilterParams(*pairs);
  // Only the first remaining name is reported. The known keys are already assigned by then;
  // SetConnectionString undoes that, but a direct caller of this method gets no rollback.
  if (pairs->GetCount() > 0)
    throw EConnectionStringError(FormatStr(RNConsts::sconnectparamnameunknown, pairs->GetKey(0).c_str()));
}

void TConnectionStringBuilder::AppendParam(std::string& text, const TConnectionStringParam& param) {
  std::string reason;
  try {
    const Variant value = GetParamValue(param);
    if (value.IsNull()) return;
    // An empty text in a non-string property counts as not set, since an empty number or boolean
    // could not be converted on reading. An empty string key goes on and is written as Name= when
    // its default differs.
    if (param.DataType != cstString && value.IsStr() && value.AsString().empty()) return;
    const std::string valueText = ConvertVariantToStr(param, value);
    const Variant defaultValue = GetParamDefault(param);
    // Values are compared as converted text, so the number 15 and the text "15" match for an
    // integer key. The comparison is case-sensitive, and both sides pass through the same hook.
    if (!defaultValue.IsNull() && valueText == ConvertVariantToStr(param, defaultValue)) return;
    const Variant& others = param.OtherDefaults;
    if (others.IsArray()) {
      // The loop uses the array's own bounds, so it does not depend on the index base, and an
      // empty array makes no rounds.
      const int low = VarArrayLowBound(others, 1);
      const int high = VarArrayHighBound(others, 1);
      for (int i = low; i <= high; ++i)
        if (valueText == ConvertVariantToStr(param, others.GetElement({i}))) return;
    } else if (!others.IsNull() && valueText == ConvertVariantToStr(param, others)) {
      return;
    }
    AppendNameValue(text, param.Name, valueText);
    return;
  } catch (const EConnectionStringError&) {
    throw;
  } catch (const std::exception& e) {
    reason = e.what();
  }
  throw EConnectionStringError(FormatStr(RNConsts::sconnectparaminternalerror, param.Name.c_str()) + "\r\n" + reason);
}

void TConnectionStringBuilder::BuildParams(std::string& text) {
  // Within one priority, keys appear in table order. Registering a low key A and then high keys B
  // and C gives B, C, A.
  for (TConnectionStringParamPriotity priority : PrioritiesHighestFirst)
    for (int i = 0; i < Params.GetCount(); ++i) {
      const TConnectionStringParam& param = *Params.GetItem(i);
      if (param.Priority == priority && !IgnoreParam(param.PropCode)) AppendParam(text, param);
    }
}

void TConnectionStringBuilder::AppendNameValue(std::string& text, const std::string& name,
                                               const std::string& value) const {
  // The name is written as it stands; only the value is quoted. Adding B with x;y to A=1 gives
  // A=1;B="x;y".
  if (!text.empty()) text += ';';
  text += name;
  text += '=';
  text += QuoteValue(value);
}

void TConnectionStringBuilder::AppendExtraParams(std::string&) {}

void TConnectionStringBuilder::CheckParamValue(const std::string&, const std::string&, bool) {}

// Returning true for an unclaimed pair drops it quietly; the false given here leaves it to be
// reported as an unknown name.
bool TConnectionStringBuilder::SkipParam(const std::string&, const std::string&) { return false; }

void TConnectionStringBuilder::FilterParams(TStrValueStringList& pairs) {
  int i = 0;
  while (i < pairs.GetCount()) {
    if (SkipParam(pairs.GetKey(i), pairs.GetValueAt(i)))
      pairs.Delete(i);
    else
      ++i;
  }
}

bool TConnectionStringBuilder::IsQuotedValue(const std::string& text) const {
  // The length test keeps a lone double quote from counting as both the opening and the closing
  // one.
  return text.size() > 1 && text.front() == '"' && text.back() == '"';
}

std::string TConnectionStringBuilder::GetSpecialChars() const { return "\";="; }

bool TConnectionStringBuilder::NeedQuotes(const std::string& text) const {
  return text.find_first_of(GetSpecialChars()) != std::string::npos;
}

std::string TConnectionStringBuilder::QuoteValue(const std::string& text) const {
  // With the default special characters the first test already covers enclosed text. The second
  // matters when a subclass overrides GetSpecialChars and leaves out the double quote.
  bool quote = NeedQuotes(text) || IsQuotedValue(text);
  // The empty case must be excluded because front and back need at least one character. An empty
  // value is written without quotes.
  if (!quote && !text.empty()) {
    // Blanks at either end would be trimmed away, control characters are
    // not accepted outside quotes.
    quote = static_cast<unsigned char>(text.front()) <= 32 || static_cast<unsigned char>(text.back()) <= 32;
    // The cast matters where char is signed: bytes from 128 up would be negative and look like
    // control characters. A blank is 32 and passes this test, so "a b" stays unquoted.
    for (std::size_t i = 0; !quote && i < text.size(); ++i) quote = static_cast<unsigned char>(text[i]) < 32;
  }
  if (!quote) return text;
  std::string result = "\"";
  for (char c : text) {
    result.push_back(c);
    // Doubling marks an inner quote as text: a"b becomes "a""b", which UnquoteValue turns back
    // into a"b.
    if (c == '"') result.push_back('"');
  }
  result.push_back('"');
  return result;
}

std::string TConnectionStringBuilder::UnquoteValue(const std::string& text, bool& wasQuoted) const {
  wasQuoted = false;
  // A quote at one end only is part of the value, and the text is returned as it is.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
  wasQuoted = true;
  std::string result;
  const std::size_t last = text.size() - 1;
  for (std::size_t i = 1; i < last; ++i) {
    result.push_back(text[i]);
    // After the first quote of a pair is kept, the second is skipped. In "a""b" last is 5: the
    // quote at 2 is kept, 3 is skipped and b at 4 follows. The bound keeps the closing quote from
    // being taken as half of a pair.
    if (text[i] == '"' && i + 1 < last && text[i + 1] == '"') ++i;
  }
  return result;
}

bool TConnectionStringBuilder::TextInList(const std::string& text, const std::vector<std::string>& strings) {
  for (const std::string& s : strings)
    if (SameTextAscii(text, s)) return true;
  return false;
}

// ---- TJWConnectionStringBuilder ----

void TJWConnectionStringBuilder::InitParams() {}

// A subclass that overrides this to ignore more codes must also call this version, or -8 will be
// handled like any other key.
bool TJWConnectionStringBuilder::IgnoreParam(int propCode) { return propCode == -8; }

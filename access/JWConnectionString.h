// Parsing and writing of name=value;name=value connection strings.
//
// TConnectionStringBuilder holds a table of known keys (name, aliases,
// owner property code, value type, default, priority) registered by
// subclasses in InitParams. Parsing assigns each value to the owner through
// a property-code callback, highest priority first, the last of repeated
// keys winning; writing reads the owner's values back and leaves out those
// equal to their defaults. An extended builder (another class's key table)
// can be attached so one string carries both sets of keys.
//
// Guarantees:
// - A value in double quotes is taken exactly as written between the quotes
//   (a doubled quote stands for one); ";" and "=" inside it do not separate.
// - Comment markers have no meaning in a connection string, so no value can
//   hide the keys after it.
// - A segment without "=" is rejected instead of borrowing the next
//   segment's value.
// - The writer quotes every value that would not read back unchanged, so
//   parsing a written string gives back the same values.
// Messages are the named RNConsts texts; failures raise EConnectionStringError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/JWParser.h"
#include "base/QsTypes.h"
#include "rtl/EnumNames.h"
#include "rtl/Exceptions.h"
#include "rtl/Object.h"
#include "rtl/Variant.h"

BRELIX_DECLARE_EXCEPTION(EConnectionStringError, Exception);

// Key priorities; keys are assigned and written highest first.
enum TConnectionStringParamPriotity { ppLowest, ppLow, ppNormal, ppHigh, ppHighest };

// Value types of keys.
constexpr std::uint16_t cstInteger = 3;
constexpr std::uint16_t cstBoolean = 11;
constexpr std::uint16_t cstString = 256;
constexpr std::uint16_t cstEnumeration = 511;

// The names of an enumeration's values by ordinal (its type information).
struct TEnumTypeInfo {
  const char* TypeName;
  std::vector<std::string> Names;
  std::string GetName(int ordinal) const;
  // Ordinal of the name (ASCII case-insensitive), -1 when none.
  int GetValue(const std::string& name) const;
};

// The type information of an enumeration that publishes TEnumNames<E>.
template <class E>
const TEnumTypeInfo& EnumTypeInfoOf(const char* typeName) {
  static const TEnumTypeInfo info{typeName, std::vector<std::string>(std::begin(TEnumNames<E>::Names),
                                                                     std::end(TEnumNames<E>::Names))};
  return info;
}

// One known key.
class TConnectionStringParam : public TObject {
 public:
  TConnectionStringParamPriotity Priority = ppNormal;
  std::string Name;
  std::string UpperName;
  std::vector<std::string> Aliases;
  std::vector<std::string> UpperAliases;
  int PropCode = 0;
  std::uint16_t DataType = cstString;
  Variant DefaultValue;
  Variant OtherDefaults = Variant::Null();  // Null, one value, or an array of values
  const TEnumTypeInfo* EnumTypeInfo = nullptr;
  std::string EnumPrefix;

  // The text of a value, by DataType (raises Exception with the
  // conversion messages).
  std::string ValueToString(const Variant& value) const;
  // The value of a text, by DataType.
  Variant StringToValue(const std::string& text) const;
  // upperText equals UpperName or one of UpperAliases.
  bool IsName(const std::string& upperText) const;
  // The ordinal named text (with or without EnumPrefix, any case), or
  // DefaultValue when none.
  Variant GetEnumValue(const std::string& text) const;
  // The ordinal's name without EnumPrefix.
  std::string GetEnumName(int ordinal) const;
};

using TGetPropFunc = std::function<Variant(int propCode)>;
using TSetPropFunc = std::function<void(int propCode, const Variant& value)>;
using TGetDefaultFunc = std::function<void(int propCode, Variant& value)>;
using TConvertValueHook = std::function<std::string(int propCode, const std::string& text)>;

class TConnectionStringBuilder;

// Class reference of a builder: Create builds one and registers its keys.
struct TConnectionStringBuilderClass {
  const char* ClassName;
  std::unique_ptr<TConnectionStringBuilder> (*Create)(const TGetPropFunc& getProp, const TSetPropFunc& setProp,
                                                      const TGetDefaultFunc& getDefault);
};

// The lexer of connection strings: the base lexer with the double quote as
// its only string quote and no comments.
class TConnectionStringParser : public TParser {
 public:
  using TParser::TParser;
  static const TParserClass& Class();
  void InitParser() override;
  bool IsStringQuote(char ch) const override;
};

class TConnectionStringBuilder : public TObject {
 public:
  // Both callbacks are required; getDefault is optional.
  TConnectionStringBuilder(TGetPropFunc getProp, TSetPropFunc setProp, TGetDefaultFunc getDefault = nullptr);
  ~TConnectionStringBuilder() override;
  TConnectionStringBuilder(const TConnectionStringBuilder&) = delete;
  TConnectionStringBuilder& operator=(const TConnectionStringBuilder&) = delete;

  // Builds a builder of class T and registers its keys (InitParams).
  template <class T>
  static std::unique_ptr<T> New(TGetPropFunc getProp, TSetPropFunc setProp, TGetDefaultFunc getDefault = nullptr) {
    std::unique_ptr<T> builder(new T(std::move(getProp), std::move(setProp), std::move(getDefault)));
    static_cast<TConnectionStringBuilder*>(builder.get())->InitParams();
    return builder;
  }

  // ---- Key table ----
  void AddParam(TConnectionStringParamPriotity priority, const std::string& name,
                const std::vector<std::string>& aliases, int propCode, std::uint16_t dataType,
                const Variant& defaultValue, const TEnumTypeInfo* enumTypeInfo = nullptr,
                const std::string& enumPrefix = std::string());
  // The same with further values that count as default (not written).
  void AddParamWithValues(TConnectionStringParamPriotity priority, const std::string& name,
                          const std::vector<std::string>& aliases, int propCode, std::uint16_t dataType,
                          const Variant& defaultValue, const std::vector<Variant>& values,
                          const TEnumTypeInfo* enumTypeInfo = nullptr, const std::string& enumPrefix = std::string());
  void DeleteParam(int propCode);
  TConnectionStringParam* GetParam(int index) const { return Params.GetItem(index); }
  int GetParamCount() const { return Params.GetCount(); }
  int IndexOfProp(int propCode) const;
  int IndexOfName(const std::string& name) const;
  int IndexOfNameAtPriority(TConnectionStringParamPriotity priority, const std::string& name) const;
  // This builder first, then the extended builder (recursively).
  TConnectionStringParam* FindParamByProp(int propCode) const;
  TConnectionStringParam* FindParamByName(const std::string& name) const;
  std::vector<TConnectionStringParam*> GetAllParams() const;

  // ---- Extended builder and hooks ----
  virtual void SetExtBuilderClass(const TConnectionStringBuilderClass* builderClass);
  void SetExtBuilderClassIfChanged(const TConnectionStringBuilderClass* builderClass);
  virtual void FreeExtBuilder();
  TConnectionStringBuilder* ExtBuilder() const { return FExtBuilder.get(); }
  const TConnectionStringBuilderClass* ExtBuilderClass() const { return FExtBuilderClass; }
  void SetConvertStrToValueHook(TConvertValueHook hook);
  void SetConvertValueToStrHook(TConvertValueHook hook);

  // ---- Values ----
  virtual Variant GetParamValue(const TConnectionStringParam& param);
  virtual void SetParamValue(const TConnectionStringParam& param, const Variant& value);
  virtual Variant GetParamDefault(const TConnectionStringParam& param);
  virtual std::string ConvertVariantToStr(const TConnectionStringParam& param, const Variant& value);
  virtual Variant ConvertStrToVariant(const TConnectionStringParam& param, const std::string& text);
  virtual void SetParamStrValue(const TConnectionStringParam& param, const std::string& text);
  virtual void SetDefaultValues();
  // An ignored key is never written, defaulted or assigned; a pair naming
  // it is consumed silently.
  virtual bool IgnoreParam(int propCode);

  // ---- Strings ----
  std::string GetConnectionString();
  // Resets every key to its default and applies value; on failure the
  // previous string is applied again and the failure raised. A value equal
  // to the current string changes nothing.
  void SetConnectionString(const std::string& value);
  virtual void ParseConnectionString(const std::string& value);
  // The (name, value) pairs of a string, in order, values unquoted.
  std::unique_ptr<TStrValueStringList> ParseToList(const std::string& value);
  virtual void AppendParam(std::string& text, const TConnectionStringParam& param);
  void BuildParams(std::string& text);
  // Appends name=value (value quoted when needed), ";" before it when text
  // is not empty.
  void AppendNameValue(std::string& text, const std::string& name, const std::string& value) const;
  virtual void AppendExtraParams(std::string& text);
  virtual void CheckParamValue(const std::string& name, const std::string& value, bool wasQuoted);
  virtual bool SkipParam(const std::string& name, const std::string& value);
  virtual void FilterParams(TStrValueStringList& pairs);

  // ---- Quoting (class-level rules) ----
  // More than one character, enclosed in double quotes.
  virtual bool IsQuotedValue(const std::string& text) const;
  // The characters that make a value need quotes: '"', ';', '='.
  virtual std::string GetSpecialChars() const;
  // The text contains a special character.
  bool NeedQuotes(const std::string& text) const;
  // The text as it must be written so that it reads back unchanged: quoted
  // (inner double quotes doubled) when it holds a special character, is
  // itself enclosed in quotes, has blanks or control characters at either
  // end or holds a control character; else unchanged.
  std::string QuoteValue(const std::string& text) const;
  // The inner text of a quoted value, doubled quotes made single, exactly
  // as written (not trimmed); else the text unchanged.
  virtual std::string UnquoteValue(const std::string& text, bool& wasQuoted) const;
  static bool TextInList(const std::string& text, const std::vector<std::string>& strings);

 protected:
  // Registers the keys of this class (subclasses call the inherited one
  // first). Run once by New / the class reference.
  virtual void InitParams() = 0;
  // The lexer that splits a connection string.
  virtual std::unique_ptr<TParser> CreateParser(const std::string& text) const;
  // Assigns the pairs that name keys of this builder (consuming them).
  void AssignParams(TStrValueStringList& pairs);

  TJWObjectListOf<TConnectionStringParam> Params;
  TGetPropFunc GetPropFunc;
  TSetPropFunc SetPropFunc;
  TGetDefaultFunc GetDefaultFunc;
  TConvertValueHook StrToValueHook;
  TConvertValueHook ValueToStrHook;

 private:
  void StoreParam(std::unique_ptr<TConnectionStringParam> param);
  void ApplyConnectionString(const std::string& value);

  const TConnectionStringBuilderClass* FExtBuilderClass = nullptr;
  std::unique_ptr<TConnectionStringBuilder> FExtBuilder;
};

// The data-access library's builder: no keys of its own (subclasses call
// its InitParams first and add theirs); property code -8 is ignored.
class TJWConnectionStringBuilder : public TConnectionStringBuilder {
 public:
  using TConnectionStringBuilder::TConnectionStringBuilder;
  bool IgnoreParam(int propCode) override;

 protected:
  void InitParams() override;
};

// The class-reference Create of a builder class T.
template <class T>
std::unique_ptr<TConnectionStringBuilder> CreateBuilderOf(const TGetPropFunc& getProp, const TSetPropFunc& setProp,
                                                          const TGetDefaultFunc& getDefault) {
  return TConnectionStringBuilder::New<T>(getProp, setProp, getDefault);
}

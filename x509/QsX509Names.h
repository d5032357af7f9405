// X.501 attributes and names: single typed values, multi-valued (CMS and
// PKCS #9) attributes, relative distinguished names, distinguished names
// and the X.509 GeneralName choice.
//
// Every class reads itself from a decoded template tree, writes DER
// through a built-in template (attributes and names) and prints a display
// text. Nothing parses a name from text and nothing re-sorts SET elements:
// values are written in the order and with the string type they carry.
// Equality is exact per string type (see IsEqualValue).
#pragma once

#include <memory>
#include <string>

#include "base/QsPersistent.h"
#include "base/QsTypes.h"
#include "keys/asn1/QsASN1.h"
#include "x509/QsOIdNames.h"

// One typed attribute value: type OID, universal type and content octets.
class TQsASN1Attribute : public TQsPersistent {
 public:
  TQsASN1Attribute() = default;
  TQsASN1Attribute(const std::string& oid, const TBytes& value, TQsASN1DataType dataType);
  // The value bytes made from text by the data type's conversion.
  static std::unique_ptr<TQsASN1Attribute> CreateFromText(const std::string& oid, const std::string& text,
                                                          TQsASN1DataType dataType);

  TQsOId& GetOId() { return OId; }
  const TQsOId& GetOId() const { return OId; }
  TQsASN1DataType GetDataType() const { return DataType; }
  const TBytes& GetValue() const { return Value; }
  void SetOId(const TQsOId& oid) { OId.Assign(&oid); }

  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
  // Same data type and identical content octets.
  bool IsEqualValue(const TQsASN1Attribute& other) const;
  // DER of the type OID followed by the value (no enclosing SEQUENCE).
  TBytes Encode() const;
  // The value as text by its data type.
  std::string GetValueText() const;

 private:
  TQsOId OId;
  TQsASN1DataType DataType = dtAny;
  TBytes Value;
};

class TQsASN1Attributes : public TQsPersistentObjectListOf<TQsASN1Attribute> {
 public:
  TQsASN1Attribute* GetAttribute(int index) const { return GetItem(index); }
  // nullptr raises seInvalidInputArgs.
  void SetAttribute(int index, std::unique_ptr<TQsASN1Attribute> attribute);
};

// A CMS/PKCS #9 attribute: one type, several values.
class TQsPKCS7Attribute : public TQsPersistent {
 public:
  TQsOId& GetOId() { return OId; }
  const TQsOId& GetOId() const { return OId; }
  void SetOId(const TQsOId& oid) { OId.Assign(&oid); }
  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
  // From a decoded Attribute SEQUENCE ("Type", "Values").
  void ReadLexem(TQsLexemInfo* lexem);
  TBytes Encode() const;
  // nullptr raises seInvalidInputArgs; the list takes ownership.
  void AddValue(std::unique_ptr<TQsASN1Attribute> value);
  void AddValueBytes(const TBytes& bytes, TQsASN1DataType dataType);
  void AddValueText(const std::string& text, TQsASN1DataType dataType);
  void ClearValues() { Values.Clear(); }
  void DeleteValue(int index) { Values.Delete(index); }
  int GetValueCount() const { return Values.GetCount(); }
  TQsASN1Attribute* GetValue(int index) const { return Values.GetAttribute(index); }
  void SetValue(int index, std::unique_ptr<TQsASN1Attribute> value) { Values.SetAttribute(index, std::move(value)); }

 private:
  TQsOId OId;
  TQsASN1Attributes Values;
};

class TQsPKCS7Attributes : public TQsPersistentObjectListOf<TQsPKCS7Attribute> {
 public:
  // The template of the whole set (CMS signed/unsigned lists override it).
  virtual TQsASN1Description GetASN1Description() const { return asn1_ATTRIBUTES_DESC; }
  // Clears the list and appends one attribute per element of the set.
  void ReadLexem(TQsLexemInfo* lexem);
  TBytes Encode() const;
  TQsPKCS7Attribute* GetAttribute(int index) const { return GetItem(index); }
  // nullptr raises seInvalidInputArgs.
  void SetAttribute(int index, std::unique_ptr<TQsPKCS7Attribute> attribute);
};

class TQsRelativeDistinguishedName : public TQsPersistent {
 public:
  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
  // From a decoded RDN SET ("Attr" elements); nullptr leaves it empty.
  void ReadLexem(TQsLexemInfo* lexem);
  TBytes Encode() const;
  // "type=value" pairs joined with ", ".
  std::string GetText() const;
  void Add(std::unique_ptr<TQsASN1Attribute> attribute) { Attributes.Add(std::move(attribute)); }
  void AddAttribute(const std::string& oid, const std::string& text, TQsASN1DataType dataType);
  void Clear() { Attributes.Clear(); }
  void Delete(int index) { Attributes.Delete(index); }
  int GetCount() const { return Attributes.GetCount(); }
  TQsASN1Attribute* GetAttribute(int index) const { return Attributes.GetAttribute(index); }
  // First attribute whose dotted type or type name equals oidOrName (ASCII
  // case folded); -1 when none.
  int IndexOf(const std::string& oidOrName) const;
  // Deletes the first match; no match does nothing.
  void Remove(const std::string& oidOrName);
  std::string GetAttributeName(int index) const { return GetAttribute(index)->GetOId().GetName(); }
  std::string GetAttributeValue(int index) const { return GetAttribute(index)->GetValueText(); }
  // seDistinguishedNameNotFound when absent.
  std::string GetValueByOId(const std::string& oidOrName) const;
  bool IsEqual(const TQsRelativeDistinguishedName* other) const;

 private:
  TQsASN1Attributes Attributes;
};

class TQsDistinguishedName : public TQsPersistent {
 public:
  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
  // From a decoded SEQUENCE OF RDN sets ("Attrs"); nullptr leaves it empty.
  void ReadLexem(TQsLexemInfo* lexem);
  // Decodes DER; bytes that are not a name leave it unchanged.
  void Decode(const TBytes& data, std::int64_t offset, std::int64_t count);
  TBytes Encode() const;
  // RDN texts joined with "; ".
  std::string GetText() const;
  void AddRDN(std::unique_ptr<TQsRelativeDistinguishedName> rdn) { RDNs.Add(std::move(rdn)); }
  // Appends an RDN holding that one attribute.
  void AddAttribute(const std::string& oid, const std::string& text, TQsASN1DataType dataType);
  void Clear() { RDNs.Clear(); }
  void Delete(int index) { RDNs.Delete(index); }
  int GetCount() const { return RDNs.GetCount(); }
  TQsRelativeDistinguishedName* GetRDN(int index) const { return RDNs.GetItem(index); }
  int GetAttributeCount() const;
  // Position counted over the attributes of all RDNs; -1 when none.
  int IndexOf(const std::string& oidOrName) const;
  // EListError "List index out of bounds (%d)" past the end.
  std::string GetAttributeName(int index) const;
  std::string GetAttributeValue(int index) const;
  std::string GetValueByOId(const std::string& oidOrName) const;
  bool IsEqual(const TQsDistinguishedName* other) const;

 private:
  const TQsASN1Attribute* AttributeAt(int index) const;
  TJWObjectListOf<TQsRelativeDistinguishedName> RDNs;
};

class TQsDistinguishedNameList : public TQsPersistentObjectListOf<TQsDistinguishedName> {
 public:
  TQsDistinguishedName* GetName(int index) const { return GetItem(index); }
  // nullptr raises seInvalidInputArgs.
  void SetName(int index, std::unique_ptr<TQsDistinguishedName> name);
};

// A GeneralName held as text: the alternative's name and its value.
class TQsGeneralName : public TQsPersistent {
 public:
  std::string Kind;
  std::string Value;

  std::unique_ptr<TQsPersistent> Clone() const override;
  void Assign(const TQsPersistent* source) override;
  // From the chosen alternative of a GeneralName CHOICE.
  void ReadLexem(TQsLexemInfo* lexem);
  std::string GetText() const;
  bool IsEqual(const TQsGeneralName* other) const;
  bool SameDirectoryName(const TQsDistinguishedName* name) const;
  const TQsDistinguishedName& GetDirectoryName() const { return DirectoryName; }
  void SetDirectoryName(const TQsDistinguishedName& name) { DirectoryName.Assign(&name); }

 private:
  TQsDistinguishedName DirectoryName;
};

class TQsGeneralNames : public TQsPersistentObjectListOf<TQsGeneralName> {
 public:
  TQsGeneralName* GetName(int index) const { return GetItem(index); }
  // nullptr raises seInvalidInputArgs.
  void SetName(int index, std::unique_ptr<TQsGeneralName> name);
  // Appends one name per element ("Name") of a decoded list; an absent
  // list changes nothing.
  void ReadLexem(TQsLexemInfo* lexem);
  TQsGeneralName* FindByKind(const std::string& kind) const;
  bool IsEqual(const TQsGeneralNames* other) const;
  bool ContainsDirectoryName(const TQsDistinguishedName* name) const;
  // Name texts joined with "; ".
  std::string GetText() const;
};

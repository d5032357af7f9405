// The ASN.1 template engine: every ASN.1 structure of the transport library
// is read and written through one of 80 built-in templates.
//
// A template text is compiled once per process into a read-only tree of
// nodes (lexems) kept in a cache; each compiler works on its own clone. The
// clone is either bound to BER/DER input (ParseBytes/ParseBuffer/
// ParseStream) and read through typed getters, or filled through typed
// setters and encoded as definite-length DER (Build). Callers find nodes by
// the names written in the templates.
//
// Guarantees: input that does not fit a template gives False; structural
// defects (tags or lengths past the end, more than 8 length octets) raise
// EQsError seWrongDataFormat. BER input (the default) may use indefinite
// lengths and the constructed form of OCTET STRING, BIT STRING and the
// character strings, whose value is the concatenation of its primitive
// segments (nesting at most 32 deep, total bounded by the element's own
// length); a compiler set to DER refuses both. Every length is checked against the octets
// left in its enclosing element before anything is read, so no input can
// make the decoder read outside it, allocate more than a bounded multiple
// of its size (the nodes copied for array elements are bounded by 65536
// plus 2 per input octet; past that seWrongDataFormat), or recurse deeper
// than the template (indefinite-length
// content of an ANY is skipped by an iterative scan with a nesting limit).
// The template cache is written only under its lock with fully compiled
// trees; later readers take the stored pointer without locking.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/QsUtils.h"
#include "rtl/DateTime.h"
#include "rtl/ModuleList.h"
#include "rtl/Object.h"
#include "rtl/RtlTypes.h"
#include "rtl/Stream.h"

// Kind of a node (ordinals 0..25).
enum TQsASN1DataType : std::uint8_t {
  dtAny, dtImplicitArray, dtChoice, dtSimpleChoice, dtBoolean, dtInteger, dtBit, dtOctetString, dtNull,
  dtObjectIdentifier, dtEnumerated, dtUTF8String, dtNumericString, dtPrintableString, dtTeletexString,
  dtVideotexString, dtIA5String, dtGraphicString, dtVisibleString, dtGeneralString, dtUniversalString,
  dtBMPString, dtUTCTime, dtGeneralizedTime, dtSequence, dtSet
};

// Status flags of a node (one octet).
enum TQsLexemStatusFlag : std::uint8_t {
  lsIsEncodedData = 0x01,  // Value is a complete encoding set by the caller
  lsIsNull = 0x02,         // the node holds no value
  lsIsImplicit = 0x04,     // written IMPLICIT
  lsIsOptional = 0x08,     // written OPTIONAL
  lsIsPreDefined = 0x10,   // content length declared, content supplied outside Build
  lsIsConstructed = 0x20,  // bound to a constructed (segmented) string; Value holds its joined content
};
using TQsLexemStatus = std::uint8_t;

// The 80 built-in templates, in ordinal order.
enum TQsASN1Description : int {
  asn1_CERTIFICATE_DESC, asn1_EC_SIGN_DESC, asn1_X25519_PUBLIC_KEY_PARAMS_DESC, asn1_EC_DOMAIN_PARAMS_DESC,
  asn1_RSA_PUBLIC_KEY_PKCS1_DESC, asn1_RSA_PRIVATE_KEY_PKCS1_DESC, asn1_DSA_PUBLIC_KEY_PKCS1_DESC,
  asn1_DSA_PRIVATE_KEY_PKCS1_DESC, asn1_EC_PUBLIC_KEY_DESC, asn1_EC_POINT_DESC, asn1_EC_PRIVATE_KEY_DESC,
  asn1_RSA_PKCS8_KEY_DESC, asn1_DSA_PKCS8_KEY_DESC, asn1_Ed25519_PKCS8_KEY_DESC, asn1_EC_PKCS8_KEY_DESC,
  asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC, asn1_RSAES_OAEP_PARAMS_DESC, asn1_RSASSA_PSS_PARAMS_DESC,
  asn1_ATTR_AND_VALUE_DESC, asn1_ATTRIBUTE_DESC, asn1_RDN_FORMAT, asn1_DISTINGUISHED_NAME_FORMAT,
  asn1_ISSUER_AND_SERIAL_NUMBER_DESC, asn1_SUBJECT_KEY_IDENTIFIER_DESC, asn1_RECIPIENT_KEY_IDENTIFIER_DESC,
  asn1_PUBLIC_KEY_DESC, asn1_SMIME_ATTRIBUTE_DESC, asn1_SIGNER_INFO_DESC, asn1_SIGNED_DATA_DESC,
  asn1_KEY_TRANS_RECIPIENT_INFO_DESC, asn1_KEY_AGREE_RECIPIENT_INFO_DESC, asn1_KEK_RECIPIENT_INFO_DESC,
  asn1_PASSWORD_RECIPIENT_INFO_DESC, asn1_ENVELOPED_DATA_DESC, asn1_DISTINGUISHED_NAMES,
  asn1_EC_PK_RESTRICTIONS_DESC, asn1_RSA_PUBLIC_KEY_OPENSSL_DESC, asn1_RSA_PUBLIC_KEY_OPENSSL_DESC2,
  asn1_DSA_PUBLIC_KEY_OPENSSL_DESC, asn1_RSA_PRIVATE_KEY_OPENSSL_DESC, asn1_DSA_PRIVATE_KEY_OPENSSL_DESC,
  asn1_DSA_CERT_PUBLIC_KEY_DESC, asn1_DSA_TRUNC_PUBLIC_KEY_PKCS1_DESC, asn1_PKCS8_KEY_DESC,
  asn1_DSA_PRIVATE_KEY_PKCS8_DESC, asn1_PRIVATE_KEY_PKCS8ENC_DESC, asn1_PBES2_PARAMS_DESC,
  asn1_PBES1_PARAMS_DESC, asn1_PKCS12_PBE_PARAMS_DESC, asn1_BASIC_CONSTRAINTS_EXTENSION_DESC,
  asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC, asn1_KEY_USAGE_EXTENSION_DESC, asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC,
  asn1_SUBJECT_KEY_ID_EXTENSION_DESC, asn1_CERTIFICATE_POLICIES_EXTENSION_DESC,
  asn1_POLICY_MAPPINGS_EXTENSION_DESC, asn1_ALTERNATIVE_NAME_EXTENSION_DESC,
  asn1_SUBJECT_DIRECTORY_ATTRIBUTES_EXTENSION_DESC, asn1_CRL_DISTRIBUTION_POINTS_EXTENSION_DESC,
  asn1_AUTHORITY_INFO_ACCESS_EXTENSION_DESC, asn1_SUBJECT_INFO_ACCESS_EXTENSION_DESC,
  asn1_CRL_NUMBER_EXTENSION_DESC, asn1_CRL_ISSUING_DISTRIBUTION_POINT_EXTENSION_DESC,
  asn1_CRL_REASON_EXTENSION_DESC, asn1_CRL_INVALIDITY_DATE_EXTENSION_DESC,
  asn1_CRL_CERTIFICATE_ISSUER_EXTENSION_DESC, asn1_SIGNED_CERTIFICATE_TIMESTAMP_LIST_DESC,
  asn1_CERTIFICATE_LIST_DESC, asn1_PARTIAL_CERTIFICATE_LIST_DESC, asn1_EXTENSIONS_DESC,
  asn1_AUTHORITY_KEY_ID_EXTENSION_DESC, asn1_AUTHORITY_KEY_ID_EXTENSION_DESC2, asn1_ATTRIBUTES_DESC,
  asn1_SIGNED_ATTRS_DESC, asn1_UNSIGNED_ATTRS_DESC, asn1_PFX_DESC, asn1_AUTH_SAFE_DESC_EX,
  asn1_ENCRYPTED_DATA_DESC, asn1_SAFE_CONTENTS_DESC_EX, asn1_SAFE_BAG_VALUE_DESC
};
constexpr int QsASN1DescriptionCount = 80;

// Class of a node; lcOwn in Clone means the node's own class.
enum TQsLexemClass { lcOwn, lcPlain, lcOid, lcComplex, lcArray, lcRoot };

class TQsRootLexemInfo;

// A node of a compiled template.
class TQsLexemInfo : public TObject {
 public:
  TQsLexemInfo() = default;
  TQsLexemInfo(const TQsLexemInfo&) = delete;
  TQsLexemInfo& operator=(const TQsLexemInfo&) = delete;

  TBytes Value;                  // content octets set by a setter, or a complete encoding
  std::int64_t Offset = 0;       // bound: stream position of the first tag octet; built: first content octet
  std::int64_t Size = 0;         // content length
  std::int32_t HeaderSize = 0;   // tag and length octets (both pairs under an explicit tag)
  TQsASN1DataType DataType = dtAny;
  bool Indefinite = false;
  TQsLexemInfo* Parent = nullptr;  // not owned
  std::string Name;
  TQsLexemStatus Status = lsIsNull;
  std::uint32_t ChoiceTypes = 0;   // bit per TQsASN1DataType, for dtSimpleChoice
  std::uint8_t Tag = 0;
  bool IsItemContainer = false;    // an element container of an array node

  virtual TQsLexemClass GetClass() const { return lcPlain; }
  // Array access: GetItem raises seInvalidInputArgs here.
  virtual TQsLexemInfo* GetItem(int index) const;
  virtual int GetCount() const { return 0; }
  // seCannotConvert here.
  virtual void SetCount(int count);
  // Copies the common fields (not Value, not Indefinite).
  virtual void CopyTo(TQsLexemInfo& target) const;
  // A new node of cls (own class for lcOwn) with CopyTo applied, Parent =
  // this node; complex nodes clone their children (not array items).
  virtual std::unique_ptr<TQsLexemInfo> Clone(TQsLexemClass cls = lcOwn) const;
  // Search by name (ASCII case-insensitive); seLexemNotFound when absent.
  virtual TQsLexemInfo* InternalGetLexem(const std::string& name);
  // The chosen alternative of a dtChoice node with one, else the node.
  virtual TQsLexemInfo* GetChosenLexem() { return this; }
  // seInvalidInputArgs here.
  virtual void SelectChoice(const std::string& name);

  // InternalGetLexem, then the chosen alternative when the node found is a
  // dtChoice with one.
  TQsLexemInfo* GetLexem(const std::string& name);
  // Gives a dtAny node its type; seDataTypeIsSet for any other node.
  void SetDataType(TQsASN1DataType dataType);
  TQsASN1DataType GetDataType() const { return DataType; }
  bool GetIsNull() const { return (Status & lsIsNull) != 0; }
  // True when the node was bound to a string in the constructed form.
  bool GetIsConstructed() const { return (Status & lsIsConstructed) != 0; }
  std::int64_t GetOffset() const { return Offset; }
  // Removes lsIsNull from every ancestor (not from the node).
  void ClearNullFlags();

  // ---- Values (getters read the bound input; setters store Value) ----
  // The root of the tree (nullptr when the top ancestor is no root).
  TQsRootLexemInfo* FindRoot() const;
  TBytes GetAsBytes() const;
  void SetAsBytes(const TBytes& value);
  std::string GetAsString() const;
  void SetAsString(const std::string& value);
  WideString GetAsWideString() const;
  void SetAsWideString(const WideString& value);
  bool GetAsBoolean() const;
  void SetAsBoolean(bool value);
  std::int64_t GetAsInteger() const;
  void SetAsInteger(std::int64_t value);
  TBytes GetAsBigInteger() const;
  void SetAsBigInteger(const TBytes& magnitude);
  std::string GetAsOId() const;
  void SetAsOId(const std::string& oid);
  TDateTime GetAsDateTime() const;
  void SetAsDateTime(TDateTime value);
  // The node's complete encoding from the input (HeaderSize + Size octets).
  TBytes GetEncodedData() const;
  void SetEncodedData(const TBytes& data);
  // The stream, content position and content length of a bound node;
  // seCannotConvert for a constructed string (its content is not one run
  // of the input: read GetContent).
  void GetDataInfo(TStream*& stream, std::int64_t& position, std::int64_t& length) const;
  // Declares Length content octets supplied outside Build.
  void SetDataSize(std::int64_t length);
  // The content octets: Value when set (or joined from the segments of a
  // constructed string), else read from the bound input.
  TBytes GetContent() const;
  // Stores content octets as they are (no unused-bits octet is added for
  // a BIT STRING).
  void SetContent(const TBytes& content) { SetValueInternal(content); }

 protected:
  void SetValueInternal(TBytes value);
  void RequireType(bool ok) const;
};

class TQsOidLexemInfo : public TQsLexemInfo {
 public:
  std::string PredefinedOId;
  TQsLexemClass GetClass() const override { return lcOid; }
  void CopyTo(TQsLexemInfo& target) const override;
};

class TQsComplexLexemInfo : public TQsLexemInfo {
 public:
  std::vector<std::unique_ptr<TQsLexemInfo>> Children;  // owned
  int ChosenIndex = -1;

  TQsLexemClass GetClass() const override { return lcComplex; }
  void CopyTo(TQsLexemInfo& target) const override;
  std::unique_ptr<TQsLexemInfo> Clone(TQsLexemClass cls = lcOwn) const override;
  TQsLexemInfo* InternalGetLexem(const std::string& name) override;
  TQsLexemInfo* GetChosenLexem() override;
  void SelectChoice(const std::string& name) override;
  // Appends a node of the class the keyword rule gives, Parent = this.
  TQsLexemInfo* AddChild(TQsASN1DataType dataType, bool isArray);

 protected:
  TQsLexemInfo* Search(const std::string& name);
};

class TQsArrayLexemInfo : public TQsComplexLexemInfo {
 public:
  // Element containers; absent (nullptr) until the first element exists.
  std::unique_ptr<std::vector<std::unique_ptr<TQsLexemInfo>>> Items;

  TQsLexemClass GetClass() const override { return lcArray; }
  TQsLexemInfo* GetItem(int index) const override;
  int GetCount() const override { return Items ? static_cast<int>(Items->size()) : 0; }
  // Only for dtImplicitArray, dtSequence and dtSet array nodes.
  void SetCount(int count) override;
};

class TQsRootLexemInfo : public TQsArrayLexemInfo {
 public:
  TStream* Stream = nullptr;  // not owned
  TQsLexemClass GetClass() const override { return lcRoot; }
};

// Keyword and tag lookups of the type table.
namespace QsASN1Types {
// seWrongDataFormat for an unknown keyword.
TQsASN1DataType KeywordToDataType(const std::string& keyword);
// First row whose tag octet equals tag; dtSet when none.
TQsASN1DataType TagToDataType(std::uint8_t tag);
std::uint8_t DataTypeToTag(TQsASN1DataType dataType);
const char* DataTypeToKeyword(TQsASN1DataType dataType);
// The template text with its fragments written out.
std::string TemplateText(TQsASN1Description description);
}  // namespace QsASN1Types

// Converters between content octets and typed values.
class TQsASN1Reader {
 public:
  TQsASN1Reader() = delete;
  static bool ReadBoolean(const TBytes& content);
  // Unsigned big-endian, at most 8 octets (seCannotConvert otherwise).
  static std::int64_t ReadInteger(const TBytes& content);
  static TBytes ReadBigInteger(const TBytes& content);
  // Dotted text; seWrongDataFormat for content that ends inside an arc or
  // an arc beyond 64 bits.
  static std::string ReadOId(const TBytes& content);
  static TDateTime ReadDateTime(const TBytes& content, TQsASN1DataType dataType);
  static std::string ReadString(const TBytes& content, TQsASN1DataType dataType);
  static WideString ReadWideString(const TBytes& content, TQsASN1DataType dataType);
};

class TQsASN1Writer {
 public:
  TQsASN1Writer() = delete;
  static TBytes WriteBoolean(bool value);
  static TBytes WriteInteger(std::int64_t value);
  static TBytes WriteBigInteger(const TBytes& magnitude);
  // seCannotConvert for text that is not a valid dotted OID.
  static TBytes WriteOId(const std::string& oid);
  static TBytes WriteDateTime(TDateTime value, TQsASN1DataType dataType);
  static TBytes WriteString(const std::string& text, TQsASN1DataType dataType);
  static TBytes WriteWideString(const WideString& text, TQsASN1DataType dataType);
  // One whole DER element: the one-octet tag, the definite length in its
  // shortest form, then the content.
  static TBytes WriteElement(Byte tag, const TBytes& content);
};

// Compiles a template, binds it to input or builds an encoding.
class TQsASN1Compiler : public TObject {
 public:
  TQsASN1Compiler() = default;
  TQsASN1Compiler(const TQsASN1Compiler&) = delete;
  TQsASN1Compiler& operator=(const TQsASN1Compiler&) = delete;
  ~TQsASN1Compiler() override;

  // A fresh clone without input (to fill and Build); True.
  bool Parse(TQsASN1Description description);
  // Copies the data into an owned stream and decodes it.
  bool ParseBytes(TQsASN1Description description, const TBytes& data);
  bool ParseBuffer(TQsASN1Description description, const TBytes& buffer, std::int64_t offset, std::int64_t count);
  // Binds to the stream from its position to its end (borrowed: it must
  // stay unchanged while values are read). True when the input fits.
  bool ParseStream(TQsASN1Description description, TStream& stream);
  // DER of the tree; seInternalError without a tree or an empty root.
  TBytes Build();

  // The first top-level item; nullptr before the first parse.
  TQsLexemInfo* GetRoot() const;
  // nullptr before the first parse; otherwise GetLexem on the root.
  TQsLexemInfo* GetLexem(const std::string& name) const;
  TQsRootLexemInfo* GetTree() const { return Root.get(); }

  // Encoding rules of later parses: False (the default) takes BER; True
  // takes DER only, so an indefinite length raises seWrongDataFormat and a
  // constructed string does not match (False).
  void SetDerOnly(bool value) { DerOnly = value; }
  bool GetDerOnly() const { return DerOnly; }

 private:
  void InstallTree(TQsASN1Description description);
  std::unique_ptr<TQsRootLexemInfo> Root;
  std::unique_ptr<TStream> OwnedStream;
  bool DerOnly = false;
};

namespace QsASN1 {
// The compiled template of description, compiled on first use under the
// cache's lock; never modified afterwards. The cache is the module's (see
// ModuleEntry): outside start-up and shut-down EQsError seInternalError.
const TQsRootLexemInfo* CompiledTemplate(TQsASN1Description description);
// Compiles a template text into a new root (seWrongDataFormat on syntax).
std::unique_ptr<TQsRootLexemInfo> CompileText(const std::string& text);
// Start-up entry: makes the (empty) template cache; its finalisation frees
// it with the compiled templates.
TModuleEntry ModuleEntry();
}  // namespace QsASN1

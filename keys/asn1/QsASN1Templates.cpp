// The texts of the 80 built-in ASN.1 templates and the type table.
//
// Recurring parts are written once as fragments ($Name) and written out in
// place when a text is asked for. The texts are exact apart from the blanks
// and commas between items; the node names in them are what callers look
// up.
#include <cstring>
#include <string>

#include "base/QsConsts.h"
#include "keys/asn1/QsASN1.h"

namespace {

// One row ties a data type to the keyword that template texts use for it and to its tag octet. The
// lookups in QsASN1Types read all three columns, in both directions.
struct TTypeRow {
  // Has to equal the row's position in the table, because DataTypeToTag and DataTypeToKeyword use
  // the type as an index and never look at this field.
  TQsASN1DataType Type;
  // Matched exactly and with case by KeywordToDataType. Two rows may share a keyword, and then the
  // earlier one is found.
  const char* Keyword;
  // The whole identifier octet, constructed bit included: SEQ is 0x30, that is number 0x10 plus
  // 0x20. TagFits in the decoder depends on that bit being clear for the string types, since only
  // then does it also accept the constructed form.
  std::uint8_t Tag;
};

// Row order carries meaning in two ways. Row n must describe the type whose enumerator value is n,
// so the rows cannot be sorted by tag (UTCTIME, 0x17, stands after BMPSTR, 0x1E). Searches also
// stop at the first hit: 0x3F appears in the first four rows and is found as dtAny, and CHOICE is
// found as dtChoice.
const TTypeRow TypeTable[] = {
    {dtAny, "ANY", 0x3F},
    {dtImplicitArray, "ARRAY", 0x3F},
    {dtChoice, "CHOICE", 0x3F},
    {dtSimpleChoice, "CHOICE", 0x3F},
    {dtBoolean, "BOOL", 0x01},
    {dtInteger, "INT", 0x02},
    {dtBit, "BIT", 0x03},
    {dtOctetString, "OCTSTR", 0x04},
    {dtNull, "NULL", 0x05},
    {dtObjectIdentifier, "OID", 0x06},
    {dtEnumerated, "ENUM", 0x0A},
    {dtUTF8String, "UTF8STR", 0x0C},
    {dtNumericString, "NUMERICSTR", 0x12},
    {dtPrintableString, "PRINTABLESTR", 0x13},
    {dtTeletexString, "TELETEXSTR", 0x14},
    {dtVideotexString, "VIDEOTEXSTR", 0x15},
    {dtIA5String, "IA5STR", 0x16},
    {dtGraphicString, "GRAPHICSTR", 0x19},
    {dtVisibleString, "VISIBLESTR", 0x1A},
    {dtGeneralString, "GENERALSTR", 0x1B},
    {dtUniversalString, "UNIVERSALSTR", 0x1C},
    {dtBMPString, "BMPSTR", 0x1E},
    {dtUTCTime, "UTCTIME", 0x17},
    {dtGeneralizedTime, "GENTIME", 0x18},
    {dtSequence, "SEQ", 0x30},
    {dtSet, "SET", 0x31},
};

// A named piece of template text. Expand replaces each reference to the name with the text, so a
// change here reaches every template that uses it, directly or through another fragment.
struct TFragment {
  // Written without the dollar sign, and made only of characters that IsFragmentChar accepts; with
  // another character in it, a reference would be cut short and not found.
  const char* Name;
  // May refer to further fragments, in any table order, because each reference is looked up at the
  // time of expansion.
  const char* Text;
};

// A fragment is pasted in as plain text, so whatever stands before the reference applies to the
// first item of the fragment: [0] IMPLICIT $Attributes tags the outer SET. Most fragments start
// with a type and leave the node name to the place of use, but OtherKeyAttribute brings its own
// name and OPTIONAL and is therefore written bare in a member list. Names have to stay unique, as
// a later row would silently win over an earlier one.
const TFragment Fragments[] = {
    {"AlgId", R"(SEQ {"Algorithm" OID, "Parameters" OPTIONAL ANY})"},
    {"Name", R"(SEQ[] {"Attrs" SET[] {"Attr" SEQ {"AttrType" OID, "AttrValue" ANY}}})"},
    {"Time", R"(CHOICE {UTCTIME, GENTIME})"},
    {"Extensions", R"(SEQ[] {SEQ {"ExtnID" OID, "Critical" OPTIONAL BOOL, "ExtnValue" OCTSTR}})"},
    {"Attributes", R"(SET[] {SEQ {"Type" OID, "Values" SET[] {"Value" ANY}}})"},
    {"GeneralName",
     R"(CHOICE {"OtherName" [0] IMPLICIT SEQ {"TypeId" OID, "Value" [0] ANY},"Rfc822Name" [1] IMPLICIT IA5STR,"DNSName" [2] IMPLICIT IA5STR,"X400Address" [3] IMPLICIT SEQ {ANY},"DirectoryName" [4] $Name,"EdiPartyName" [5] IMPLICIT SEQ {"NameAssigner" OPTIONAL [0] ANY, "PartyName" [1] ANY},"URL" [6] IMPLICIT IA5STR,"IPAddress" [7] IMPLICIT OCTSTR,"RegisteredID" [8] IMPLICIT OID})"},
    {"ECParameters",
     R"(CHOICE {"Named" OID,"Specified" SEQ {"Version" INT,"FieldID" SEQ {"FieldType" OID,"Params" CHOICE {"PrimeP" INT, "CharacteristicTwo" SEQ {"M" INT,"Basis" OID,"Params" CHOICE {"NULL" NULL,"Trinomial" INT,"Pentanomial" SEQ {"k1" INT,"k2" INT,"k3" INT},"Other" ANY}}}},"Curve" SEQ {"A" OCTSTR,"B" OCTSTR,"Seed" OPTIONAL BIT,},"Base" OCTSTR,"Order" INT,"Cofactor" OPTIONAL INT,"Hash" OPTIONAL $AlgId},"ImplicitCA" NULL})"},
    {"Certificate",
     R"(SEQ {"TBSCertificate" SEQ {"Version" OPTIONAL [0] INT,"SerialNumber" INT,"Signature" $AlgId,"Issuer" $Name,"Validity" SEQ {"NotBefore" $Time, "NotAfter" $Time},"Subject" $Name,"SubjectPublicKeyInfo" SEQ {"Algorithm" $AlgId, "SubjectPublicKey" BIT},"IssuerUniqueID" OPTIONAL [1] IMPLICIT BIT,"SubjectUniqueID" OPTIONAL [2] IMPLICIT BIT,"Extensions" OPTIONAL [3] $Extensions},"SignatureAlgorithm" $AlgId,"SignatureValue" BIT})"},
    {"CertificateList",
     R"(SEQ {"TBSCertList" SEQ {"Version" OPTIONAL INT,"Signature" $AlgId,"Issuer" $Name,"ThisUpdate" $Time,"NextUpdate" OPTIONAL $Time,"RevokedCertificates" OPTIONAL SEQ[] {SEQ {"UserCertificate" INT,"RevocationDate" $Time,"CrlEntryExtensions" OPTIONAL ANY}},"CrlExtensions" OPTIONAL [0] $Extensions},"SignatureAlgorithm" $AlgId,"SignatureValue" BIT})"},
    {"IssuerAndSerialNumber", R"(SEQ {"Issuer" $Name,  "SerialNumber" INT})"},
    {"OtherKeyAttribute", R"("OtherKeyAttribute" OPTIONAL SEQ {"KeyAttrId" OID,"KeyAttr" OPTIONAL ANY})"},
    {"DistributionPointName",
     R"(CHOICE {"FullName" [0] IMPLICIT SEQ[] {"Name" $GeneralName},"NameRelativeToCRLIssuer" [1] IMPLICIT SET[] {"Attr" SEQ {"AttrType" OID, "AttrValue" ANY}}})"},
};

// The certificate-set and CRL-set choices shared by SignedData and the
// originator info of EnvelopedData (written out in both texts).
#define QS_CERT_SET                                                                                               \
  R"(SET[] {"CertificateDesc" CHOICE {"Certificate" $Certificate,"ExtendedCertificate" [0] IMPLICIT SEQ {"ExtendedCertificateInfo" SEQ {"Version" INT,"Certificate" $Certificate,"Attributes" $Attributes},"SignatureAlgorithm" $AlgId,"Signature" BIT},"v1AttrCert" [1] IMPLICIT SEQ {ANY},"v2AttrCert" [2] IMPLICIT SEQ {"Acinfo" ANY,"SignatureAlgorithm" $AlgId,"SignatureValue" BIT},"Other" [3] IMPLICIT SEQ {"OtherCertFormat" OID, "OtherCert" ANY}}})"
// The decoder picks the alternative by tag alone: a plain SEQUENCE is a CertificateList, and the
// [1] marks the other format. An alternative added here needs a tag that differs from both. The
// tag of the set itself is written where the macro is used.
#define QS_CRL_SET \
  R"(SET[] {CHOICE {"Crl" $CertificateList, "Other" [1] IMPLICIT SEQ {"OtherRevInfoFormat" OID, "OtherRevInfo" ANY}}})"
// Being a macro, this is joined to the neighbouring literals at compile time, while the $
// reference inside it stays in the text until Expand runs. It serves both the signer info and the
// key transport recipient, so the node names are the same in both.
#define QS_SID R"(CHOICE {"IssuerAndSerialNumber" $IssuerAndSerialNumber,"SubjectKeyIdentifier" [0] IMPLICIT OCTSTR})"
// The body has no outer tag: template 30 puts [1] before it, and the RecipientInfo choice in
// template 33 puts the same tag after the name "kari". Keep the two in step. Inside, the [0] on
// Originator and the [0] on SubjectKeyIdentifier do not clash, because Resolve opens the outer tag
// first and compares only the next tag with the alternatives.
#define QS_KARI_BODY                                                                                              \
  R"(SEQ {"Version" INT,"Originator" [0] CHOICE {"IssuerAndSerialNumber" $IssuerAndSerialNumber,"SubjectKeyIdentifier" [0] IMPLICIT OCTSTR,"PublicKey" [1] SEQ {"Algorithm" $AlgId,"PublicKey" BIT}},"Ukm" OPTIONAL [1] OCTSTR,"KeyEncryptionAlgorithm" $AlgId,"RecipientEncryptedKeys" SEQ[] {"RecipientEncryptedKey" SEQ {"Rid" CHOICE {"IssuerAndSerialNumber" $IssuerAndSerialNumber,"KeyId" [0] IMPLICIT SEQ {"SubjectKeyIdentifier" OCTSTR,"Date" OPTIONAL GENTIME,$OtherKeyAttribute}},"EncryptedKey" OCTSTR}}})"
// Date and the other-key attribute are both optional and are told apart by tag, 18 against 30 hex.
// If KeyIdentifier is the last element, fewer than two octets remain and DecodeList passes over
// both. Template 31 and the "kekri" alternative add the tag [2].
#define QS_KEKRI_BODY \
  R"(SEQ {"Version" INT,"KEKIdentifier" SEQ {"KeyIdentifier" OCTSTR,"Date" OPTIONAL GENTIME,$OtherKeyAttribute},"KeyEncryptionAlgorithm" $AlgId,"EncryptedKey" OCTSTR})"
// Both algorithms have the same structure, so the [0] on the optional first one is what shows its
// absence. Without it, an input holding only the second would be bound to the first and then fail
// at the missing mandatory one. Template 32 and the "pwri" alternative add the tag [3].
#define QS_PWRI_BODY \
  R"(SEQ {"Version" INT,"KeyDerivationAlgorithm" OPTIONAL [0] $AlgId,"KeyEncryptionAlgorithm" $AlgId,"EncryptedKey" OCTSTR})"
// Unlike the other recipient bodies this one gets no tag, neither in template 29 nor as "ktri" in
// template 33, so in the choice it is the alternative recognised by the plain SEQUENCE tag.
#define QS_KTRI_BODY \
  R"(SEQ {"Version" INT,"RecipientIdentifier" )" QS_SID R"(,"KeyEncryptionAlgorithm" $AlgId,"EncryptedKey" OCTSTR})"
// Used alone as template 27 and as the element of SignerInfos in template 28, so a signer info has
// the same node names either way. The two attribute sets share one structure and differ only by
// tag. When SignedAttrs is absent, the next tag is 30 hex, which does not fit [0], and the decoder
// moves on to SignatureAlgorithm.
#define QS_SIGNER_INFO_BODY                                                                                      \
  R"(SEQ {"Version" INT,"Sid" )" QS_SID                                                                         \
  R"(,"DigestAlgorithm" $AlgId,"SignedAttrs" OPTIONAL [0] IMPLICIT $Attributes,"SignatureAlgorithm" $AlgId,"Signature" OCTSTR,"UnsignedAttrs" OPTIONAL [1] IMPLICIT $Attributes})"
// Starts with its own node name, so it can stand directly as a member. Template 78 uses it twice,
// inside an OCTET STRING and bare, and the tag (04 or 30 hex) decides which is bound. BagValue is
// an ANY under a context tag, so its content is the complete inner element with its own tag and
// length.
#define QS_SAFE_BAGS \
  R"("SafeBags" SEQ[] { SEQ {"BagID" OID,"BagValue" [0] ANY,"BagAttributes" OPTIONAL SET[] { SEQ {"AttrId" OID,"AttrValues" SET[] {"AttrValue" ANY}}}}})"
// Template 76 offers this inside an OCTET STRING or bare, in the same way as the safe bags.
// Content is again an ANY under [0], left undivided for a later decoding step chosen by
// ContentType.
#define QS_AUTH_SAFES R"("AuthSafes" SEQ[] {"AuthSafei"SEQ {"ContentType" OID,"Content" [0] ANY}})"

// The description value is the index, so the position of a text is its identity: inserting or
// removing one in the middle shifts all that follow. The numbers in the comments are only a
// reading aid. Some texts are equal, such as 47 and 48 or 9 and 66, but each keeps its own slot
// because callers ask by number. A slot without an initializer would be a null pointer, which
// Expand cannot take.
const char* const Templates[QsASN1DescriptionCount] = {
    /* 0 */ R"($Certificate)",
    /* 1 */ R"(SEQ {"R" INT, "S" INT})",
    /* 2 */ R"("Parameters" ENUM)",
    /* 3 */ R"($ECParameters)",
    /* 4 */ R"(SEQ {"PubMod" INT, "PubExp" INT})",
    /* 5 */ R"(SEQ {"Version" INT, "PubMod" INT, "PubExp" INT, "D" INT, "P" INT, "Q" INT, "DP" INT, "DQ" INT, "U" INT})",
    /* 6 */ R"(SEQ {"P" INT, "Q" INT, "G" INT, "Y" INT})",
    /* 7 */ R"(SEQ {"Version" INT, "P" INT, "Q" INT, "G" INT, "Y" INT, "X" INT})",
    /* 8 */ R"(SEQ {"Algorithm" $AlgId,"SubjectPublicKey" BIT})",
    /* 9 */ R"(OCTSTR)",
    /* 10 */ R"(SEQ {"Version" INT,"PrivateKey" OCTSTR,"Params" OPTIONAL [0] $ECParameters,"PublicKey" OPTIONAL [1] BIT})",
    /* 11 */
    R"(SEQ {"Version" INT,"PrivateKeyAlgorithm" SEQ {"Algorithm" OID(1.2.840.113549.1.1.1), "Parameters" NULL},"PrivateKey" OCTSTR {SEQ {"Version" INT, "PubMod" INT, "PubExp" INT, "D" INT, "P" INT, "Q" INT, "DP" INT, "DQ" INT, "U" INT}}})",
    /* 12 */
    R"(SEQ {"Version" INT,"PrivateKeyAlgorithm" SEQ {"Algorithm" OID(1.2.840.10040.4.1), "Parameters" SEQ {"P" INT, "Q" INT, "G" INT}},"PrivateKey" OCTSTR {"X" INT}})",
    /* 13 */
    // Ed25519 identifiers carry no parameters (RFC 8410), so they are
    // optional here; a mandatory ANY would refuse every standard key.
    R"(SEQ {"Version" INT,"PrivateKeyAlgorithm" SEQ {"Algorithm" OID(1.3.101.112), "Parameters" OPTIONAL ANY},"PrivateKey" OCTSTR {"PrivateKeyPoint" OCTSTR}})",
    /* 14 */
    R"(SEQ {"Version" INT,"PrivateKeyAlgorithm" SEQ {"Algorithm" OID(1.2.840.10045.2.1), "Parameters" ANY},"PrivateKey" OCTSTR {SEQ {"Version" INT,"PrivateKey" OCTSTR,"Params" OPTIONAL [0] $ECParameters,"PublicKey" OPTIONAL [1] BIT}}})",
    /* 15 */
    // PBKDF2-params (RFC 8018): keyLength and the PRF are optional; an
    // absent PRF means hmacWithSHA1.
    R"(SEQ {"EncryptionAlgorithm" SEQ {"Algorithm" OID(1.2.840.113549.1.5.13),"Parameters" SEQ {"KeyDerivationFunc"  SEQ {OID(1.2.840.113549.1.5.12), SEQ {"Salt" OCTSTR, "Iters" INT, "KeyLength" OPTIONAL INT, "Prf" OPTIONAL SEQ {"PrfAlgorithm" OID, "PrfParameters" OPTIONAL ANY}}},"EncryptionScheme" SEQ {"Algo" OID, "IV" OCTSTR}}},"EncryptedData" OCTSTR})",
    /* 16 */
    R"(SEQ {"HashAlgorithm" OPTIONAL [0] $AlgId,"MaskGenAlgorithm" OPTIONAL [1] SEQ {"Algorithm" OID, "Parameters" OPTIONAL $AlgId},"PSourceAlgorithm" OPTIONAL [2] ANY})",
    /* 17 */
    R"(SEQ {"HashAlgorithm" OPTIONAL [0] $AlgId,"MaskGenAlgorithm" OPTIONAL [1] SEQ {"Algorithm" OID, "Parameters" OPTIONAL $AlgId},"SaltLength" OPTIONAL [2] INT,"TrailerField" OPTIONAL [3] INT})",
    /* 18 */ R"("AttrType" OID, "AttrValue" ANY)",
    /* 19 */ R"(SEQ {"Type" OID, "Values" SET[] {"Value" ANY}})",
    /* 20 */ R"(SET[] {"Attr" SEQ {"AttrType" OID, "AttrValue" ANY}})",
    /* 21 */ R"($Name)",
    /* 22 */ R"($IssuerAndSerialNumber)",
    /* 23 */ R"([0] IMPLICIT OCTSTR)",
    /* 24 */ R"([0] IMPLICIT SEQ {"SubjectKeyIdentifier" OCTSTR,"Date" OPTIONAL GENTIME,$OtherKeyAttribute})",
    /* 25 */ R"([1] SEQ {"Algorithm" $AlgId,"PublicKey" BIT})",
    /* 26 */ R"("Attrs" ARRAY[] {SEQ {"AttrType" OID, "AttrValue" OPTIONAL ANY}})",
    /* 27 */ QS_SIGNER_INFO_BODY,
    /* 28 */
    R"(SEQ {"ContentType" OID,"Content" [0] SEQ {"Version" INT,"DigestAlgorithms" SET[] {$AlgId},"EncapContentInfo" SEQ {"eContentType" OID,"eContent" OPTIONAL [0] OCTSTR},"Certificates" OPTIONAL [0] IMPLICIT )" QS_CERT_SET
    R"(,"Crls" OPTIONAL [1] IMPLICIT )" QS_CRL_SET R"(,"SignerInfos" SET[] {)" QS_SIGNER_INFO_BODY R"(}}})",
    /* 29 */ QS_KTRI_BODY,
    /* 30 */ "[1] " QS_KARI_BODY,
    /* 31 */ "[2] " QS_KEKRI_BODY,
    /* 32 */ "[3] " QS_PWRI_BODY,
    /* 33 */
    R"(SEQ {"ContentType" OID,"Content" [0] SEQ {"Version" INT,"OriginatorInfo" OPTIONAL [0] IMPLICIT SEQ {"Certificates" OPTIONAL [0] IMPLICIT )" QS_CERT_SET
    R"(,"Crls" OPTIONAL [1] IMPLICIT )" QS_CRL_SET R"(},"RecipientInfos" SET[] {"RecipientInfo" CHOICE {"ktri" )" QS_KTRI_BODY
    R"(,"kari" [1] )" QS_KARI_BODY R"(,"kekri" [2] )" QS_KEKRI_BODY R"(,"pwri" [3] )" QS_PWRI_BODY
    R"(,"ori" [4] SEQ {"OriType" OID,"OriValue" ANY}}},"EncryptedContentInfo" SEQ {"ContentType" OID,"ContentEncryptionAlgorithm" $AlgId,"EncryptedContent" OPTIONAL [0] IMPLICIT OCTSTR},"UnprotectedAttributes" OPTIONAL [1] IMPLICIT $Attributes}})",
    /* 34 */ R"("Names" $Name)",
    /* 35 */ R"(SEQ {"EcDomain" $ECParameters,"EccAlgorithms" SEQ[] {$AlgId}})",
    /* 36 */ R"(SEQ {SEQ {OID(1.2.840.113549.1.1.1), NULL},OCTSTR {SEQ {"Version" INT, "PubMod" INT, "PubExp" INT}}})",
    /* 37 */ R"(SEQ {SEQ {OID(1.2.840.113549.1.1.1), NULL},BIT {SEQ {"PubMod" INT, "PubExp" INT}}})",
    /* 38 */ R"(SEQ {SEQ {OID(1.2.840.10040.4.1), SEQ {"P" INT, "Q" INT, "G" INT}}BIT {"Y" INT}})",
    /* 39 */
    R"(SEQ {SEQ {OID(1.2.840.113549.1.1.1), NULL},OCTSTR {SEQ {"Version" INT, "PubMod" INT, "PubExp" INT, "D" INT, "P" INT, "Q" INT, "DP" INT, "DQ" INT, "U" INT}}})",
    /* 40 */ R"(SEQ {SEQ {OID(1.2.840.10040.4.1), SEQ {"P" INT, "Q" INT, "G" INT}},OCTSTR {"X" INT}})",
    /* 41 */ R"("Y" INT)",
    /* 42 */ R"(SEQ {"P" INT, "Q" INT, "G" INT})",
    /* 43 */ R"(SEQ {"Version" INT,"PrivateKeyAlgorithm" $AlgId,"PrivateKey" OCTSTR })",
    /* 44 */ R"("X" INT)",
    /* 45 */ R"(SEQ {"EncryptionAlgorithm" $AlgId,"EncryptedData" OCTSTR})",
    /* 46 */
    R"(SEQ {"KeyDerivationFunc"  SEQ {OID(1.2.840.113549.1.5.12), SEQ {"Salt" OCTSTR, "Iters" INT, "KeyLength" OPTIONAL INT, "Prf" OPTIONAL SEQ {"PrfAlgorithm" OID, "PrfParameters" OPTIONAL ANY}}},"EncryptionScheme" SEQ {"Algo" OID, "IV" OCTSTR}})",
    /* 47 */ R"(SEQ {"Salt" OCTSTR,"Iters" INT})",
    /* 48 */ R"(SEQ {"Salt" OCTSTR,"Iters" INT})",
    /* 49 */ R"("Info" SEQ {"SubjectType" OPTIONAL BIT, "Len" OPTIONAL INT})",
    /* 50 */ R"("Info" SEQ {"CA" OPTIONAL BOOL, "Len" OPTIONAL INT})",
    /* 51 */ R"("Data" BIT)",
    /* 52 */ R"("Usage" SEQ[] {"ID" OID})",
    /* 53 */ R"("Data" OCTSTR)",
    /* 54 */
    R"("Policies" SEQ[] {SEQ {"Identifier" OID,"Qualifiers" OPTIONAL SEQ[] {SEQ {"QualifierId" OID, "Qualifier" CHOICE {"CPSuri" IA5STR,"UserNotice" SEQ {"NoticeRef" OPTIONAL SEQ {"Organization" CHOICE {IA5STR, VISIBLESTR, BMPSTR, UTF8STR},"NoticeNumbers" SEQ[] {INT}}, "ExplicitText" OPTIONAL CHOICE {IA5STR, VISIBLESTR, BMPSTR, UTF8STR}}}}}}})",
    /* 55 */ R"("PolicyMappings" SEQ[] {SEQ {"IssuerDomainPolicy" OID,"SubjectDomainPolicy" OID}})",
    /* 56 */ R"("GeneralNames" SEQ[] {"Name" $GeneralName})",
    /* 57 */ R"("Attributes" $Attributes)",
    /* 58 */
    R"("CRLDistributionPoints" SEQ[] {SEQ {"DistributionPoint" OPTIONAL [0] $DistributionPointName,"Reasons" OPTIONAL [1] IMPLICIT BIT,"CRLIssuer" OPTIONAL [2] IMPLICIT SEQ[] {"Name" $GeneralName}}})",
    /* 59 */ R"("AuthorityInfoAccess" SEQ[] { "AccessDescription" SEQ {"AccessMethod" OID,"AccessLocation" $GeneralName}})",
    /* 60 */ R"("SubjectInfoAccess" SEQ[] { "AccessDescription" SEQ {"AccessMethod" OID,"AccessLocation" $GeneralName}})",
    /* 61 */ R"("CRLNumber" INT)",
    /* 62 */
    R"("IssuingDistributionPoint" SEQ {"DistributionPoint" OPTIONAL [0] $DistributionPointName,"OnlyContainsUserCerts" OPTIONAL [1] IMPLICIT BOOL,"OnlyContainsCACerts" OPTIONAL [2] IMPLICIT BOOL,"OnlySomeReasons" OPTIONAL [3] IMPLICIT BIT,"IndirectCRL" OPTIONAL [4] IMPLICIT BOOL,"OnlyContainsAttributeCerts" OPTIONAL [5] IMPLICIT BOOL,}})",
    /* 63 */ R"("CRLReason" ENUM)",
    /* 64 */ R"("InvalidityDate" $Time)",
    /* 65 */ R"("CertificateIssuer" SEQ[] {"Name" $GeneralName})",
    /* 66 */ R"(OCTSTR)",
    /* 67 */ R"($CertificateList)",
    /* 68 */
    R"(SEQ {"TBSCertList" SEQ {"Version" OPTIONAL INT,"Signature" $AlgId,"Issuer" $Name,"ThisUpdate" $Time,"NextUpdate" OPTIONAL $Time,"RevokedCertificates" OPTIONAL ANY,"CrlExtensions" OPTIONAL [0] $Extensions},"SignatureAlgorithm" $AlgId,"SignatureValue" BIT})",
    /* 69 */ R"($Extensions)",
    /* 70 */
    R"(SEQ {"KeyID" OPTIONAL [0] IMPLICIT OCTSTR,"Issuer" OPTIONAL [1] IMPLICIT SEQ[] {"Name" $GeneralName},"SerialNumber" OPTIONAL [2] IMPLICIT INT})",
    /* 71 */
    R"(SEQ {"KeyID" OPTIONAL [0] IMPLICIT OCTSTR,"Issuer" OPTIONAL [1] IMPLICIT SEQ[] {"DirectoryName" $Name},"SerialNumber" OPTIONAL [2] IMPLICIT INT})",
    /* 72 */ R"($Attributes)",
    /* 73 */ R"([0] IMPLICIT $Attributes)",
    /* 74 */ R"([1] IMPLICIT $Attributes)",
    /* 75 */
    R"(SEQ {"Version" INT,"AuthSafe" SEQ {"ContentType" OID,"Content" [0] ANY},"MacData" OPTIONAL SEQ {"Mac" SEQ {"DigestAlgorithm" $AlgId,"Digest" OCTSTR},"MacSalt" OCTSTR,"Iters" OPTIONAL INT}})",
    /* 76 */ "CHOICE {OCTSTR {" QS_AUTH_SAFES "}, " QS_AUTH_SAFES "}",
    /* 77 */
    R"(SEQ {"Version" INT,"EncryptedContentInfo" SEQ {"ContentType" OID,"ContentEncryptionAlgorithm" $AlgId,"EncryptedContent" OPTIONAL [0] IMPLICIT OCTSTR}})",
    /* 78 */ "CHOICE {OCTSTR {" QS_SAFE_BAGS "}, " QS_SAFE_BAGS "}",
    /* 79 */ R"(SEQ {"TypeID" OID,"Value" [0] CHOICE{OCTSTR, IA5STR, ANY}})",
};

// Decides where a reference ends: at the first character that is no ASCII letter or digit. Since
// the longest run is taken, $CertificateList is never read as $Certificate followed by "List", and
// a reference must not be followed directly by a letter or digit.
bool IsFragmentChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Writes out $Fragment references; fragments may hold fragments (the
// table has no cycles, and the depth is capped regardless).
std::string Expand(const std::string& text, int depth) {
  // The template itself is depth 0, so eight nested references are allowed. The deepest chain in
  // use is three: DistributionPointName, GeneralName, Name, as in template 58. A cycle added by
  // mistake would end here with an exception instead of exhausting the stack.
  if (depth > 8) throw EQsError(seWrongDataFormat);
  std::string out;
  // Only a starting guess; the string grows as needed, since a short reference can stand for a
  // text many times its length.
  out.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size();) {
    // Quotes are not treated specially, so a dollar sign inside a node name would also start a
    // reference.
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && IsFragmentChar(text[j])) ++j;
    // Empty when the dollar sign is followed by no letter or digit; no row has an empty name, so
    // such a text is refused below.
    const std::string name = text.substr(i + 1, j - i - 1);
    const TFragment* found = nullptr;
    for (const TFragment& f : Fragments)
      if (name == f.Name) found = &f;
    // An unknown name is an error and not copied through, so a misspelt reference shows up when
    // its template is first asked for.
    if (found == nullptr) throw EQsError(seWrongDataFormat);
    // The fragment comes back fully written out, so the loop never has to scan the inserted text
    // again.
    out += Expand(found->Text, depth + 1);
    // Continues right after the name in the source text; the character that ended the name is
    // still to be copied.
    i = j;
  }
  return out;
}

}  // namespace

namespace QsASN1Types {

// Gives the type for a keyword of a template text. CHOICE gives dtChoice, never dtSimpleChoice, so
// a caller that needs the simple kind has to tell the two apart by other means.
TQsASN1DataType KeywordToDataType(const std::string& keyword) {
  for (const TTypeRow& row : TypeTable)
    if (keyword == row.Keyword) return row.Type;
  throw EQsError(seWrongDataFormat);
}

// Expects a whole tag octet and compares it as it is, so 0x24 is not recognised as an OCTET STRING
// here; UniversalType in the decoder clears the constructed bit first for that case. 0x3F gives
// dtAny, which MatchType refuses as the type of an ANY's content.
TQsASN1DataType TagToDataType(std::uint8_t tag) {
  for (const TTypeRow& row : TypeTable)
    if (row.Tag == tag) return row.Type;
  // An octet without a row ends up here too, so dtSet does not prove that the tag was 0x31. An ANY
  // holding an element with tag 0x0D, for example, takes the type dtSet. Code that must know the
  // difference has to compare the tag itself.
  return dtSet;
}

// Direct indexing without a range check: the argument must be one of the enumerators that have a
// row. The encoder writes the result as the universal tag octet, so a SEQUENCE comes out as 0x30
// with its constructed bit already set. ANY, ARRAY and both choices give the shared 0x3F.
std::uint8_t DataTypeToTag(TQsASN1DataType dataType) { return TypeTable[dataType].Tag; }

// Not a full inverse of KeywordToDataType: dtSimpleChoice gives CHOICE, which leads back to
// dtChoice. The pointer refers to a string literal, so it stays valid for the whole run and must
// not be freed.
const char* DataTypeToKeyword(TQsASN1DataType dataType) { return TypeTable[dataType].Keyword; }

// Builds the text anew on each call and returns it by value. Nothing is cached, so a caller that
// needs a large template often may want to keep the result.
std::string TemplateText(TQsASN1Description description) {
  // Has to come before the table access; valid values run from 0 to QsASN1DescriptionCount - 1.
  if (description < 0 || description >= QsASN1DescriptionCount) throw EQsError(seInvalidInputArgs);
  return Expand(Templates[description], 0);
}

}  // namespace QsASN1Types

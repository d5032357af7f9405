// TQsKey and the DER key structures: elliptic-curve domain parameters
// (named, explicit prime field, explicit binary field), the SEC1
// ECPrivateKey, the Curve25519 private value and mode parameter, the
// algorithm DER of RSA, DSA and EC keys (PKCS#1, the DSA sequences, SEC1 and
// SubjectPublicKeyInfo), the two older OpenSSL layouts, the setters the
// certificate code uses, and the ImportFromBytes / GetSubjectPublicKeyInfo
// entry points (see QsVaultKey.h).
//
// Guarantees:
// - Every structure is read and written through the built-in ASN.1
//   templates; input that does not fit leaves the key not Ready.
// - A key is filled through InstallRSA / InstallDSA / InstallEC, so it
//   becomes Ready only when its numbers make a consistent key; readers
//   build the record aside and install it whole.
// - Explicit curve parameters are bounded before any arithmetic: field of
//   at most 1024 bits, binary-field exponents inside (0, M), an order no
//   longer than the field plus one bit; an EC private value must lie in
//   [1, N - 1]. So no input costs more than a named curve of that size.
#include <climits>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsBigInteger.h"
#include "keys/asn1/QsASN1.h"
#include "keys/key/QsVaultKey.h"
#include "keys/key/QsVaultKeyInternal.h"

namespace {

using namespace QsVaultKeyInternal;

// The two field OIDs are both matched on reading and written by WriteECParametersOf, so a change
// here affects both directions.
const char* const OidPrimeField = "1.2.840.10045.1.1";
const char* const OidBinaryField = "1.2.840.10045.1.2";
// The basis OIDs are only written. ParseECParameters tells the two bases apart by the name of the
// template alternative that was chosen, not by comparing these strings.
const char* const OidTrinomial = "1.2.840.10045.1.2.3.2";
const char* const OidPentanomial = "1.2.840.10045.1.2.3.3";
// Only accepted on reading, in DecodeDER, where the curve sits inside a restrictions structure.
// EncodeDER writes other EC keys under OidECPublicKey.
const char* const OidECRestricted = "1.2.840.10045.2.2";
// EncodeDER writes this OID for both Curve25519 modes, which is why the mode has to travel in the
// parameters. DecodeDER also accepts OidX25519 and OidEd25519.
const char* const OidCurve25519Own = "1.3.101.100";

// Largest explicit field accepted (bits).
constexpr int MaxExplicitFieldBits = 1024;

// The complete encoding of an optional node; empty when absent.
TBytes EncodingOf(const TQsLexemInfo* n) { return n->GetIsNull() ? TBytes() : n->GetEncodedData(); }

// A small INTEGER of the parameters (seUnknownECParametersFormat when it
// does not fit 31 bits).
int SmallInt(const TQsLexemInfo* n) {
  // A value that cannot be read as a 64-bit integer and one outside 0 to INT_MAX end in the same
  // error, so callers see one failure for a bad parameter. Zero passes here; callers that need
  // more, such as the exponent checks in ParseECParameters, test it themselves.
  std::int64_t v = 0;
  try {
    v = n->GetAsInteger();
  } catch (const EQsError&) {
    QsUtils::RaiseError(seUnknownECParametersFormat);
  }
  if (v < 0 || v > INT_MAX) QsUtils::RaiseError(seUnknownECParametersFormat);
  return static_cast<int>(v);
}

// The named curve whose parameters explicit equals (field, a, b, order,
// generator and cofactor, which RFC 3279 2.3.5 requires);
// seUnsupportedECParameters when there is none or the cofactor is absent.
TQsECName NamedCurveOf(const TQsECCryptographyBI& explicitCurve) {
  // The caller must have filled P, A, B, N and a finite G first, since they are dereferenced
  // without a check. ParseECParameters therefore calls this as its last test.
  const TQsECPointBI& g = *explicitCurve.G;
  if (explicitCurve.Cofactor <= 0) QsUtils::RaiseError(seUnsupportedECParameters);
  // The search starts after x25519 and relies on the enumeration running without gaps in meaning
  // up to sect571k1: a curve placed outside that range would never be matched.
  for (int c = x25519 + 1; c <= sect571k1; ++c) {
    const auto name = static_cast<TQsECName>(c);
    std::unique_ptr<TQsCustomECCryptography> named;
    try {
      named = TQsCustomECCryptography::CreateNamed(name);
    } catch (const EQsError&) {
      // A name for which no curve object can be made is passed over, so it does not end the search
      // for the others.
      continue;
    }
    const auto* bi = dynamic_cast<const TQsECCryptographyBI*>(named.get());
    if (!bi || !bi->P || !bi->A || !bi->B || !bi->N || !bi->G || !bi->G->X || !bi->G->Y) continue;
    // The comparison is between numbers, not encodings, so leading zero octets in the file's A, B
    // or base point do not matter. The field kind is compared as well as P, because the same
    // integer could be read as a prime or as a polynomial.
    if (bi->IsBinaryField() != explicitCurve.IsBinaryField() || !bi->P->Equals(explicitCurve.P.get()) ||
        !bi->A->Equals(explicitCurve.A.get()) || !bi->B->Equals(explicitCurve.B.get()) ||
        !bi->N->Equals(explicitCurve.N.get()) || !bi->G->X->Equals(g.X.get()) || !bi->G->Y->Equals(g.Y.get()))
      continue;
    {
      // The named rows carry no cofactor: it is the group size over N
      // rounded, (q + 1 + N/2) div N with q the field size (Hasse's bound
      // leaves one choice for the orders of these curves).
      std::unique_ptr<TBigInteger> q;
      if (bi->IsBinaryField()) {
        // For a binary field P is the reduction polynomial, one bit longer than the degree. With
        // sect163k1 it has 164 bits, so q = 2^163.
        q = TBigInteger::CreateFromInt(1)->ShiftLeft(bi->P->BitCount() - 1);
      } else {
        q = TBigInteger::CreateCopy(*bi->P);
      }
      // Adding half of N before the division turns truncation into rounding. For sect163k1, q is
      // 2^163 and N is just above 2^162, so the quotient is 2, the cofactor the file must state.
      const auto h = q->AddInt(1)->Add(*bi->N->ShiftRight(1))->Divide(*bi->N);
      if (!h->Equals(TBigInteger::CreateFromInt(explicitCurve.Cofactor).get())) continue;
    }
    return name;
  }
  QsUtils::RaiseError(seUnsupportedECParameters);
}

// The curve of a decoded ECParameters node into record.
void ParseECParameters(TQsLexemInfo* lexem, TQsECKeyRecord& record) {
  // Fills only CurveName and Curve of the record; the key values are the callers' work. Each
  // failure raises, and Curve is assigned only at the end of a branch, so callers pass a local
  // record and copy from it after success.
  if (!lexem) QsUtils::RaiseError(seUnknownECParametersFormat);
  // The node may be the choice itself or an alternative already taken out of it. A choice that
  // returns itself as its chosen lexem has nothing selected and is refused on the next line.
  TQsLexemInfo* alt = lexem->GetDataType() == dtChoice ? lexem->GetChosenLexem() : lexem;
  if (alt == lexem && lexem->GetDataType() == dtChoice) QsUtils::RaiseError(seUnknownECParametersFormat);
  if (SameTextAscii(alt->Name, "Named")) {
    const std::string oid = alt->GetAsOId();
    // Unlike NamedCurveOf this search includes x25519, since only the OID is compared and no curve
    // numbers are needed.
    for (int c = x25519; c <= sect571k1; ++c) {
      const auto name = static_cast<TQsECName>(c);
      if (CipherFactory::ECNameToOId(name) == oid) {
        record.CurveName = name;
        record.Curve = TQsCustomECCryptography::CreateNamed(name);
        return;
      }
    }
    QsUtils::RaiseError(seUnknownEllipticCurveId);
  }
  if (!SameTextAscii(alt->Name, "Specified")) QsUtils::RaiseError(seUnknownECParametersFormat);

  std::unique_ptr<TQsECCryptographyBI> curve;
  std::unique_ptr<TBigInteger> field;
  const std::string fieldType = alt->GetLexem("FieldType")->GetAsOId();
  TQsLexemInfo* fieldParams = alt->GetLexem("FieldID")->InternalGetLexem("Params")->GetChosenLexem();
  // Both the OID and the alternative the template picked must agree. A prime-field OID followed by
  // binary-field parameters fits neither branch and is refused.
  if (fieldType == OidPrimeField && SameTextAscii(fieldParams->Name, "PrimeP")) {
    field = Int(fieldParams);
    if (field->BitCount() > MaxExplicitFieldBits) QsUtils::RaiseError(seUnsupportedECParameters);
    curve = TQsECCryptographyFp::Create();
  } else if (fieldType == OidBinaryField && SameTextAscii(fieldParams->Name, "CharacteristicTwo")) {
    const int m = SmallInt(fieldParams->GetLexem("M"));
    if (m < 2) QsUtils::RaiseError(seUnknownECParametersFormat);
    // The polynomial has M + 1 bits, so this matches the prime-field limit: M = 1023 gives 1024
    // bits and passes, M = 1024 would give 1025 and is refused. The test stands before SetBit so
    // the number is never grown to a size the file chose.
    if (m >= MaxExplicitFieldBits) QsUtils::RaiseError(seUnsupportedECParameters);
    TQsLexemInfo* basis = fieldParams->InternalGetLexem("Params")->GetChosenLexem();
    std::vector<int> bits;
    if (SameTextAscii(basis->Name, "Trinomial")) {
      bits.push_back(SmallInt(basis));
    } else if (SameTextAscii(basis->Name, "Pentanomial")) {
      bits.push_back(SmallInt(basis->GetLexem("k1")));
      bits.push_back(SmallInt(basis->GetLexem("k2")));
      bits.push_back(SmallInt(basis->GetLexem("k3")));
    } else {
      QsUtils::RaiseError(seUnknownECParametersFormat);
    }
    // Builds the reduction polynomial as an integer whose set bits are the exponents. For M = 163
    // and k = 3, 6, 7 the bits 163, 7, 6, 3 and 0 are set. The constant term comes from starting
    // at 1, which is why an exponent of 0 or M is refused: it would vanish into a bit already set.
    field = TBigInteger::CreateFromInt(1);
    field->SetBit(m);
    for (int k : bits) {
      if (k <= 0 || k >= m) QsUtils::RaiseError(seUnknownECParametersFormat);
      field->SetBit(k);
    }
    curve = TQsECCryptographyF2m::Create();
  } else {
    QsUtils::RaiseError(seUnknownECParametersFormat);
  }
  const int fieldBits = field->BitCount();
  // The width in octets is rounded up: a 521-bit prime gives (521 + 7) / 8 = 66.
  curve->SetSize((fieldBits + 7) / 8);
  curve->P = std::move(field);
  curve->A = TBigInteger::CreateFromBytes(alt->GetLexem("A")->GetAsBytes());
  curve->B = TBigInteger::CreateFromBytes(alt->GetLexem("B")->GetAsBytes());
  TQsLexemInfo* seed = alt->GetLexem("Seed");
  if (!seed->GetIsNull()) curve->Seed = seed->GetAsBytes();
  curve->N = Int(alt->GetLexem("Order"));
  // The lower bound rejects orders 0 and 1. The extra bit above is needed because a curve's order
  // can slightly exceed its field size, so a 256-bit prime field admits an N of up to 257 bits.
  if (curve->N->BitCount() < 2 || curve->N->BitCount() > fieldBits + 1) QsUtils::RaiseError(seUnknownECParametersFormat);
  TQsLexemInfo* cofactor = alt->GetLexem("Cofactor");
  if (!cofactor->GetIsNull()) curve->Cofactor = SmallInt(cofactor);
  // The field, coefficients and order must be in place by now, and the generator can only be
  // decoded afterwards, because DecodePoint works on this curve object.
  curve->CheckParams();
  const TBytes base = alt->GetLexem("Base")->GetAsBytes();
  std::unique_ptr<TQsCustomECPoint> g = curve->DecodePoint(base, 0, static_cast<int>(base.size()));
  auto* gp = dynamic_cast<TQsECPointBI*>(g.get());
  if (!gp || gp->IsInfinity()) QsUtils::RaiseError(seUnknownECParametersFormat);
  // gp and g point to the same object. Releasing g before G takes the pointer leaves it with
  // exactly one owner; without the release it would be deleted twice.
  g.release();
  curve->G.reset(gp);
  // Explicit parameters stand for the named curve they equal (field, a, b,
  // order, generator, and the cofactor when given); any other curve is
  // refused, so a key never runs on parameters of the file's choosing.
  // The curve object keeps the parameters as given, so the key is written
  // back in the form it was read.
  record.CurveName = NamedCurveOf(*curve);
  record.Curve = std::move(curve);
}

// Reads a complete DER encoding and passes the root to ParseECParameters. The compiler owns the
// tree and is local, so nothing in the record may keep pointers to its nodes.
void ParseECParametersDER(const TBytes& der, TQsECKeyRecord& record) {
  TQsASN1Compiler c;
  if (!Fits(c, asn1_EC_DOMAIN_PARAMS_DESC, der)) QsUtils::RaiseError(seUnknownECParametersFormat);
  ParseECParameters(c.GetRoot(), record);
}

// The inverse of ParseECParameters. A curve object that reports itself as named is written as an
// OID taken from name; otherwise the numbers held in the object are written and name is not used.
// A key read with explicit parameters thus keeps them, although NamedCurveOf gave it a name.
TBytes WriteECParametersOf(TQsCustomECCryptography* curve, TQsECName name) {
  if (!curve) QsUtils::RaiseError(seBrokenKey);
  TQsASN1Compiler c;
  c.Parse(asn1_EC_DOMAIN_PARAMS_DESC);
  TQsLexemInfo* root = c.GetRoot();
  if (curve->GetNamedCurve() && !IsCurve25519(curve)) {
    root->SelectChoice("Named");
    root->GetChosenLexem()->SetAsOId(CipherFactory::ECNameToOId(name));
    return c.Build();
  }
  auto* bi = dynamic_cast<TQsECCryptographyBI*>(curve);
  if (!bi || !bi->P || !bi->A || !bi->B || !bi->N || !bi->G) QsUtils::RaiseError(seUnsupportedECParameters);
  root->SelectChoice("Specified");
  TQsLexemInfo* sp = root->GetChosenLexem();
  sp->GetLexem("Version")->SetAsInteger(1);
  TQsLexemInfo* fieldParams = sp->GetLexem("FieldID")->InternalGetLexem("Params");
  if (!bi->IsBinaryField()) {
    sp->GetLexem("FieldType")->SetAsOId(OidPrimeField);
    fieldParams->SelectChoice("PrimeP");
    TBytes p;
    bi->IntegerToOctets(*bi->P, p);
    fieldParams->GetChosenLexem()->SetAsBigInteger(p);
  } else {
    std::vector<int> bits;  // set bits of the polynomial, highest first
    for (int i = static_cast<const TBigInteger&>(*bi->P).BitCount() - 1; i >= 0; --i)
      if (bi->P->TestBit(i)) bits.push_back(i);
    // A trinomial has three set bits and a pentanomial five, counting the top and the constant
    // term. Other counts have no alternative in the template.
    if (bits.size() != 3 && bits.size() != 5) QsUtils::RaiseError(seUnsupportedECParameters);
    sp->GetLexem("FieldType")->SetAsOId(OidBinaryField);
    fieldParams->SelectChoice("CharacteristicTwo");
    TQsLexemInfo* two = fieldParams->GetChosenLexem();
    two->GetLexem("M")->SetAsInteger(bits[0]);
    TQsLexemInfo* basis = two->InternalGetLexem("Params");
    if (bits.size() == 3) {
      two->GetLexem("Basis")->SetAsOId(OidTrinomial);
      basis->SelectChoice("Trinomial");
      basis->GetChosenLexem()->SetAsInteger(bits[1]);
    } else {
      two->GetLexem("Basis")->SetAsOId(OidPentanomial);
      basis->SelectChoice("Pentanomial");
      TQsLexemInfo* penta = basis->GetChosenLexem();
      // The list runs from the highest bit down while k1 is the smallest exponent, so the indexes
      // go backwards. For bits 163, 7, 6, 3, 0 this writes M = 163, k1 = 3, k2 = 6 and k3 = 7.
      penta->GetLexem("k1")->SetAsInteger(bits[3]);
      penta->GetLexem("k2")->SetAsInteger(bits[2]);
      penta->GetLexem("k3")->SetAsInteger(bits[1]);
    }
  }
  // Field elements at the field's width (X9.62 FieldElement), as peers
  // write them; readers take any width.
  TBytes a, b;
  bi->IntegerToOctets(*bi->A, a);
  bi->IntegerToOctets(*bi->B, b);
  sp->GetLexem("A")->SetAsBytes(a);
  sp->GetLexem("B")->SetAsBytes(b);
  if (!bi->Seed.empty()) sp->GetLexem("Seed")->SetAsBytes(bi->Seed);
  sp->GetLexem("Base")->SetAsBytes(bi->EncodePoint(bi->G.get()));
  SetInt(sp->GetLexem("Order"), *bi->N);
  if (bi->Cofactor > 0) sp->GetLexem("Cofactor")->SetAsInteger(bi->Cofactor);  // absent when the source had none
  return c.Build();
}

// Mode 1 is Ed25519; every other value is stored as 0, X25519, so an unexpected mode from a caller
// does not raise.
std::unique_ptr<TQsECCryptographyX25519> NewCurve25519(int mode) {
  auto curve = TQsECCryptographyX25519::Create();
  curve->Mode = static_cast<std::uint8_t>(mode == 1 ? 1 : 0);
  return curve;
}

// The mode an ENUMERATED parameter names (1 X25519, 2 Ed25519).
int ModeOfParams(const TBytes& params) {
  TQsASN1Compiler c;
  if (!Fits(c, asn1_X25519_PUBLIC_KEY_PARAMS_DESC, params)) QsUtils::RaiseError(seUnknownECParametersFormat);
  std::int64_t v = 0;
  try {
    v = c.GetLexem("Parameters")->GetAsInteger();
  } catch (const EQsError&) {
    QsUtils::RaiseError(seUnknownECParametersFormat);
  }
  // The encoded value is the internal mode plus one. GetCurve25519Params writes the reverse, and
  // the two must change together.
  if (v == 1) return 0;
  if (v == 2) return 1;
  QsUtils::RaiseError(seUnknownECParametersFormat);
}

// A SEC1 ECPrivateKey into record; False when the template does not fit.
bool ParseECPrivateKey(const TBytes& der, const TBytes& external, TQsECKeyRecord& record) {
  TQsASN1Compiler c;
  // False is returned only here, before the record is touched. Later problems raise instead, which
  // lets DecodeDER try the Curve25519 form after a False without cleaning the record, and keeps a
  // damaged SEC1 key from being tried as something else.
  if (!Fits(c, asn1_EC_PRIVATE_KEY_DESC, der)) return false;
  TQsLexemInfo* params = c.GetTree()->InternalGetLexem("Params");
  // Parameters inside the key win; external ones are used only when the optional field is absent.
  // With neither there is no curve to compute on, hence the error.
  if (!params->GetIsNull()) {
    ParseECParameters(params, record);
  } else {
    if (external.empty()) QsUtils::RaiseError(seUnknownECParametersFormat);
    ParseECParametersDER(external, record);
  }
  auto* curve = dynamic_cast<TQsECCryptographyBI*>(record.Curve.get());
  if (!curve) QsUtils::RaiseError(seUnknownECParametersFormat);
  curve->CheckParams();
  auto d = TBigInteger::CreateFromBytes(c.GetLexem("PrivateKey")->GetAsBytes());
  // A value of 0 or N would give the point at infinity as public key, and a larger one would
  // repeat a key that a smaller value already gives.
  if (d->IsZero() || !d->LessThan(*curve->N)) QsUtils::RaiseError(seBrokenKey);
  // The public point is computed from the private value, and the optional public key in the
  // structure is not read, so the two halves cannot disagree. It must be computed before d is
  // moved into the record.
  record.PublicPoint = curve->MulPoint(curve->G.get(), d.get());
  record.PrivateValue = std::move(d);
  return true;
}

// An OCTET STRING of 32 octets as a Curve25519 private value; False when
// it is anything else.
bool ParseCurve25519PrivateKey(const TBytes& der, int mode, TQsECKeyRecord& record) {
  TQsASN1Compiler c;
  if (!Fits(c, asn1_EC_POINT_DESC, der)) return false;
  const TBytes value = c.GetRoot()->GetAsBytes();
  // The length is the only thing tested on the value, as there is no OID in this form. The mode
  // therefore has to come from the caller.
  if (value.size() != 32) return false;
  auto curve = NewCurve25519(mode);
  auto priv = T32BytesField::CreateFromBytes(value);
  // Both the curve and the private value are used here, so they are moved into the record only
  // afterwards.
  record.PublicPoint = curve->ComputePublicKey(*priv);
  record.PrivateValue = std::move(priv);
  record.CurveName = x25519;
  record.Curve = std::move(curve);
  return true;
}

}  // namespace

// ---- elliptic-curve key data

void TQsKey::ReadECParametersDER(const TBytes& der) {
  TLock guard(GetLock());
  // Parameters can be set only on a key without a curve; replacing one under existing key values
  // would leave them belonging to another curve. Parsing goes to a local record, so a failure
  // leaves EC as it was.
  if (EC.Curve) QsUtils::RaiseError(seInvalidInputArgs);
  TQsECKeyRecord record;
  ParseECParametersDER(der, record);
  EC.CurveName = record.CurveName;
  EC.Curve = std::move(record.Curve);
}

// The same as ReadECParametersDER, for a node that is already part of a decoded tree. The tree
// stays with the caller.
void TQsKey::ReadECParameters(TQsLexemInfo* lexem) {
  TLock guard(GetLock());
  if (EC.Curve) QsUtils::RaiseError(seInvalidInputArgs);
  TQsECKeyRecord record;
  ParseECParameters(lexem, record);
  EC.CurveName = record.CurveName;
  EC.Curve = std::move(record.Curve);
}

// EncodeDER calls this while it holds the key's lock, so the lock has to allow being taken again
// by the same thread.
TBytes TQsKey::WriteECParameters() {
  TLock guard(GetLock());
  return WriteECParametersOf(EC.Curve.get(), EC.CurveName);
}

// The old key is dropped before parsing. A structure that does not fit returns quietly with an
// empty EC key that is not Ready, whereas bad parameters or an out-of-range private value raise;
// callers have to handle both outcomes.
void TQsKey::ReadECPrivateKey(const TBytes& der, const TBytes& externalParams) {
  TLock guard(GetLock());
  SetReady(false);
  FreeData();
  Algorithm = aaEC;
  TQsECKeyRecord record;
  if (ParseECPrivateKey(der, externalParams, record)) InstallEC(std::move(record));
}

// Anything but an OCTET STRING of 32 octets leaves the key empty and not Ready without raising.
void TQsKey::ReadCurve25519PrivateKey(const TBytes& der, int mode) {
  TLock guard(GetLock());
  SetReady(false);
  FreeData();
  Algorithm = aaEC;
  TQsECKeyRecord record;
  if (ParseCurve25519PrivateKey(der, mode, record)) InstallEC(std::move(record));
}

void TQsKey::SetCurve25519Params(const TBytes& params, int mode) {
  TLock guard(GetLock());
  // Encoded parameters override the mode argument, which counts only when params is empty.
  // ModeOfParams raises on bad input before EC is changed.
  if (!params.empty()) mode = ModeOfParams(params);
  EC.CurveName = x25519;
  EC.Curve = NewCurve25519(mode);
}

TBytes TQsKey::GetCurve25519Params() {
  TLock guard(GetLock());
  if (!IsCurve25519(EC.Curve.get())) QsUtils::RaiseError(seUnsupportedECParameters);
  const int mode = static_cast<TQsECCryptographyX25519&>(*EC.Curve).Mode;
  // The mode is checked before writing because the expression below would otherwise encode any
  // value other than 1 as X25519.
  if (mode != 0 && mode != 1) QsUtils::RaiseError(seUnsupportedECParameters);
  TQsASN1Compiler c;
  c.Parse(asn1_X25519_PUBLIC_KEY_PARAMS_DESC);
  c.GetLexem("Parameters")->SetAsInteger(mode == 1 ? 2 : 1);
  return c.Build();
}

// ---- algorithm DER

bool TQsKey::DetectDER(const TBytes& der, TQsAsymmetricAlgorithm& algorithm, bool& publicOnly) {
  struct TProbe {
    TQsASN1Description Template;
    TQsAsymmetricAlgorithm Algorithm;
    bool PublicOnly;
  };
  static const TProbe probes[] = {
      {asn1_RSA_PRIVATE_KEY_PKCS1_DESC, aaRSA, false}, {asn1_DSA_PRIVATE_KEY_PKCS1_DESC, aaDSA, false},
      {asn1_DSA_PUBLIC_KEY_PKCS1_DESC, aaDSA, true},   {asn1_RSA_PUBLIC_KEY_PKCS1_DESC, aaRSA, true},
      {asn1_EC_PRIVATE_KEY_DESC, aaEC, false},         {asn1_EC_PUBLIC_KEY_DESC, aaEC, true}};
  // The first template that fits decides, so the order of the table is part of the result. Only
  // the structure is tested, not the numbers; DecodeDER does that later. When nothing fits, both
  // output arguments keep their old values.
  for (const TProbe& p : probes) {
    TQsASN1Compiler c;
    if (Fits(c, p.Template, der)) {
      algorithm = p.Algorithm;
      publicOnly = p.PublicOnly;
      return true;
    }
  }
  return false;
}

// Input that does not fit its template returns quietly with the key cleared and not Ready, while
// unusable EC parameters raise. ImportFromBytes follows the call with RaiseIfBroken for this
// reason; other callers must look at Ready.
void TQsKey::DecodeDER(const TBytes& der, TQsAsymmetricAlgorithm algorithm, bool publicOnly) {
  TLock guard(GetLock());
  SetReady(false);
  FreeData();
  Algorithm = algorithm;
  TQsASN1Compiler c;
  switch (algorithm) {
    case aaRSA: {
      TQsRSANumbers n;
      TBytes pssParams;
      bool pss = false;
      if (publicOnly) {
        if (!Fits(c, asn1_RSA_PUBLIC_KEY_PKCS1_DESC, der)) {
          // Else a SubjectPublicKeyInfo of an id-RSASSA-PSS key (as openssl
          // writes the "PUBLIC KEY" of an RSA-PSS key); its parameters are
          // checked before the key is installed.
          TQsASN1Compiler spki;
          if (!Fits(spki, asn1_EC_PUBLIC_KEY_DESC, der)) return;
          TQsLexemInfo* id = spki.GetLexem("Algorithm");
          // Only the PSS OID is taken on this path; a SubjectPublicKeyInfo with another algorithm
          // OID leaves the key not Ready.
          if (id->GetLexem("Algorithm")->GetAsOId() != OidRSASSAPSS) return;
          pssParams = EncodingOf(id->GetLexem("Parameters"));
          // Absent parameters are valid and mean that the key carries no restriction on hash or
          // salt, so there is nothing to check.
          if (!pssParams.empty()) {
            try {
              TQsPSSParams check;
              DecodeRSAPSSKeyParameters(pssParams, check);
            } catch (const EQsError&) {
              return;
            }
          }
          // The bit string holds a plain PKCS#1 public key. Loading it into c lets the PubMod and
          // PubExp reads below serve both layouts.
          if (!Fits(c, asn1_RSA_PUBLIC_KEY_PKCS1_DESC, spki.GetLexem("SubjectPublicKey")->GetAsBytes())) return;
          pss = true;
        }
      } else {
        if (!Fits(c, asn1_RSA_PRIVATE_KEY_PKCS1_DESC, der)) return;
        n.D = Int(c.GetLexem("D"));
        n.P = Int(c.GetLexem("P"));
        n.Q = Int(c.GetLexem("Q"));
        n.InvQ = Int(c.GetLexem("U"));
      }
      n.N = Int(c.GetLexem("PubMod"));
      n.E = Int(c.GetLexem("PubExp"));
      InstallRSA(std::move(n));
      // The restriction is added once InstallRSA has put the numbers in place.
      if (pss) SetRSAPSSRestriction(true, pssParams);
      return;
    }
    case aaDSA: {
      TQsDSANumbers n;
      if (!Fits(c, publicOnly ? asn1_DSA_PUBLIC_KEY_PKCS1_DESC : asn1_DSA_PRIVATE_KEY_PKCS1_DESC, der)) return;
      n.P = Int(c.GetLexem("P"));
      n.Q = Int(c.GetLexem("Q"));
      n.G = Int(c.GetLexem("G"));
      n.Y = Int(c.GetLexem("Y"));
      if (!publicOnly) n.X = Int(c.GetLexem("X"));
      InstallDSA(std::move(n));
      return;
    }
    case aaEC: {
      TQsECKeyRecord record;
      if (!publicOnly) {
        // SEC1 is tried first, and the second parser runs only when the first returns False. The
        // bare 32-octet form says nothing about its use, so it is read with mode 0, X25519.
        if (ParseECPrivateKey(der, TBytes(), record) || ParseCurve25519PrivateKey(der, 0, record))
          InstallEC(std::move(record));
        return;
      }
      if (!Fits(c, asn1_EC_PUBLIC_KEY_DESC, der)) return;
      TQsLexemInfo* id = c.GetLexem("Algorithm");
      const std::string oid = id->GetLexem("Algorithm")->GetAsOId();
      const TBytes params = EncodingOf(id->GetLexem("Parameters"));
      if (oid == OidECPublicKey) {
        ParseECParametersDER(params, record);
      } else if (oid == OidECRestricted) {
        TQsASN1Compiler r;
        if (!Fits(r, asn1_EC_PK_RESTRICTIONS_DESC, params)) QsUtils::RaiseError(seUnknownECParametersFormat);
        ParseECParameters(r.GetTree()->InternalGetLexem("EcDomain"), record);
      } else if (oid == OidCurve25519Own || oid == OidX25519 || oid == OidEd25519) {
        record.CurveName = x25519;
        // When parameters are present they decide the mode, whatever the OID. Without them
        // OidEd25519 gives 1 and the other two OIDs give 0.
        record.Curve = NewCurve25519(params.empty() ? (oid == OidEd25519 ? 1 : 0) : ModeOfParams(params));
      } else {
        QsUtils::RaiseError(seUnknownECParametersFormat);
      }
      const TBytes point = c.GetLexem("SubjectPublicKey")->GetAsBytes();
      // The point can be decoded only by the curve it belongs to, so the parameters have to be
      // read first.
      record.PublicPoint = record.Curve->DecodePoint(point, 0, static_cast<int>(point.size()));
      InstallEC(std::move(record));
      return;
    }
  }
}

// Writes the forms DecodeDER reads, apart from a private Curve25519 key. The password and cipher
// are passed on only for that one; they have no effect on the other encodings.
TBytes TQsKey::EncodeDER(bool publicOnly, const std::string& password, TQsSymmetricAlgorithm cipher) {
  if (!GetReady()) QsUtils::RaiseError(seKeyNotReady);
  TLock guard(GetLock());
  if (!publicOnly && !GetIsPrivate()) QsUtils::RaiseError(seBrokenKey);
  TQsASN1Compiler c;
  switch (Algorithm) {
    case aaRSA:
      if (publicOnly) {
        c.Parse(asn1_RSA_PUBLIC_KEY_PKCS1_DESC);
      } else {
        c.Parse(asn1_RSA_PRIVATE_KEY_PKCS1_DESC);
        c.GetLexem("Version")->SetAsInteger(0);
        SetRSAPrivateInts(c, RSA);
      }
      // Both RSA templates use the same names for the modulus and exponent, so these lines serve
      // the public and the private form. The DSA case shares P, Q, G and Y in the same way.
      SetInt(c.GetLexem("PubMod"), Need(RSA.N));
      SetInt(c.GetLexem("PubExp"), Need(RSA.E));
      break;
    case aaDSA:
      if (publicOnly) {
        c.Parse(asn1_DSA_PUBLIC_KEY_PKCS1_DESC);
      } else {
        c.Parse(asn1_DSA_PRIVATE_KEY_PKCS1_DESC);
        c.GetLexem("Version")->SetAsInteger(0);
        SetInt(c.GetLexem("X"), Need(DSA.X));
      }
      SetInt(c.GetLexem("P"), Need(DSA.P));
      SetInt(c.GetLexem("Q"), Need(DSA.Q));
      SetInt(c.GetLexem("G"), Need(DSA.G));
      SetInt(c.GetLexem("Y"), Need(DSA.Y));
      break;
    case aaEC: {
      if (!EC.Curve || !EC.PublicPoint) QsUtils::RaiseError(seBrokenKey);
      const bool c25519 = IsCurve25519(EC.Curve.get());
      // Leaves the function early: this key type is written by the OpenSSH writer and not through
      // the template in c.
      if (!publicOnly && c25519) return WriteOpenSSHPrivateKey(password, cipher);
      const TBytes point = EC.Curve->EncodePoint(EC.PublicPoint.get());
      if (publicOnly) {
        c.Parse(asn1_EC_PUBLIC_KEY_DESC);
        TQsLexemInfo* id = c.GetLexem("Algorithm");
        id->GetLexem("Algorithm")->SetAsOId(c25519 ? OidCurve25519Own : OidECPublicKey);
        // The parameters arrive as finished DER and are inserted as they are, so both helpers must
        // return one complete element.
        id->GetLexem("Parameters")->SetEncodedData(c25519 ? GetCurve25519Params() : WriteECParameters());
        c.GetLexem("SubjectPublicKey")->SetAsBytes(point);
      } else {
        // The private value is held through a general type; a Curve25519 value is not a big
        // integer, but that case has already returned above.
        auto* d = dynamic_cast<const TBigInteger*>(EC.PrivateValue.get());
        if (!d) QsUtils::RaiseError(seBrokenKey);
        TBytes octets;
        EC.Curve->IntegerToOctets(*d, octets);
        c.Parse(asn1_EC_PRIVATE_KEY_DESC);
        c.GetLexem("Version")->SetAsInteger(1);
        c.GetLexem("PrivateKey")->SetAsBytes(octets);
        c.GetTree()->InternalGetLexem("Params")->SetEncodedData(WriteECParameters());
        c.GetLexem("PublicKey")->SetAsBytes(point);
      }
      break;
    }
  }
  try {
    return c.Build();
  } catch (const EQsError&) {
    QsUtils::RaiseError(seWrongDataFormat);
  }
}

// Tries the RSA layouts before the DSA one and returns with the key empty and not Ready when none
// fits. There is no elliptic-curve form here.
void TQsKey::DecodeOpenSSLDER(const TBytes& der, bool publicOnly) {
  TLock guard(GetLock());
  SetReady(false);
  FreeData();
  TQsASN1Compiler c;
  bool rsa = false;
  if (publicOnly) {
    // Two RSA public layouts are accepted; both provide PubMod and PubExp, so the code below need
    // not know which one matched.
    rsa = Fits(c, asn1_RSA_PUBLIC_KEY_OPENSSL_DESC, der) || Fits(c, asn1_RSA_PUBLIC_KEY_OPENSSL_DESC2, der);
    if (!rsa && !Fits(c, asn1_DSA_PUBLIC_KEY_OPENSSL_DESC, der)) return;
  } else {
    rsa = Fits(c, asn1_RSA_PRIVATE_KEY_OPENSSL_DESC, der);
    if (!rsa && !Fits(c, asn1_DSA_PRIVATE_KEY_OPENSSL_DESC, der)) return;
  }
  if (rsa) {
    TQsRSANumbers n;
    if (!publicOnly) {
      n.D = Int(c.GetLexem("D"));
      n.P = Int(c.GetLexem("P"));
      n.Q = Int(c.GetLexem("Q"));
      n.InvQ = Int(c.GetLexem("U"));
    }
    n.N = Int(c.GetLexem("PubMod"));
    n.E = Int(c.GetLexem("PubExp"));
    InstallRSA(std::move(n));
  } else {
    TQsDSANumbers n;
    n.P = Int(c.GetLexem("P"));
    n.Q = Int(c.GetLexem("Q"));
    n.G = Int(c.GetLexem("G"));
    // Each DSA layout supplies one half: the public one sets Y, the private one sets X and leaves
    // Y empty for InstallDSA to deal with.
    if (publicOnly) n.Y = Int(c.GetLexem("Y"));
    else n.X = Int(c.GetLexem("X"));
    InstallDSA(std::move(n));
  }
}

// The form follows the key: with a private part the result is the private encoding, otherwise the
// public one.
TBytes TQsKey::GetKeyDER() {
  if (!GetReady()) QsUtils::RaiseError(seKeyNotReady);
  return EncodeDER(!GetIsPrivate());
}

// ---- public keys from certificate pieces

void TQsKey::SetDSAPublicKey(const TBytes& y, const TBytes& params) {
  TLock guard(GetLock());
  SetReady(false);
  FreeData();
  TQsASN1Compiler cy, cp;
  // A certificate splits the key in two, Y as the key itself and P, Q and G as algorithm
  // parameters, so both must fit before any number is read. Unlike DecodeDER, a mismatch raises
  // here.
  if (!Fits(cy, asn1_DSA_CERT_PUBLIC_KEY_DESC, y) || !Fits(cp, asn1_DSA_TRUNC_PUBLIC_KEY_PKCS1_DESC, params))
    QsUtils::RaiseError(seBrokenKey);
  TQsDSANumbers n;
  n.Y = Int(cy.GetLexem("Y"));
  n.P = Int(cp.GetLexem("P"));
  n.Q = Int(cp.GetLexem("Q"));
  n.G = Int(cp.GetLexem("G"));
  InstallDSA(std::move(n));
}

// Takes the raw encoded point and the curve parameters as separate pieces. The old key is already
// gone when parsing starts, so an error leaves the key empty.
void TQsKey::SetECPublicKey(const TBytes& point, const TBytes& params) {
  TLock guard(GetLock());
  SetReady(false);
  FreeData();
  TQsECKeyRecord record;
  ParseECParametersDER(params, record);
  record.PublicPoint = record.Curve->DecodePoint(point, 0, static_cast<int>(point.size()));
  InstallEC(std::move(record));
}

// The curve is fixed, so only the mode is needed in place of parameters.
void TQsKey::SetCurve25519PublicKey(const TBytes& point, int mode) {
  TLock guard(GetLock());
  SetReady(false);
  FreeData();
  TQsECKeyRecord record;
  record.CurveName = x25519;
  record.Curve = NewCurve25519(mode);
  record.PublicPoint = record.Curve->DecodePoint(point, 0, static_cast<int>(point.size()));
  InstallEC(std::move(record));
}

// ---- entry points of the key access interface

void TQsKey::ImportFromBytes(const TBytes& data, TQsKeyExFormat format, TQsAsymmetricAlgorithm algorithm,
                             bool publicOnly) {
  TLock guard(GetLock());
  SetReady(false);
  FreeData();
  // The algorithm argument matters only for kefDefault, and publicOnly only for kefDefault and
  // kefOpenSSL; the other two formats state their own content. The readers called here lock the
  // key again under this guard.
  switch (format) {
    case kefDefault: DecodeDER(data, algorithm, publicOnly); break;
    case kefPKCS8: DecodePKCS8(data); break;
    case kefOpenSSL: DecodeOpenSSLDER(data, publicOnly); break;
    case kefPVK: ImportCryptoAPIBlob(data); break;
    default: QsUtils::RaiseError(seWrongDataFormat);
  }
  // Several readers return quietly on input that does not fit, so the outcome is checked once here
  // for all formats.
  RaiseIfBroken();
}

TBytes TQsKey::GetSubjectPublicKeyInfo() { return GetKeyDER(); }

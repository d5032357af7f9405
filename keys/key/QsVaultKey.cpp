// TQsKey: data, life cycle, copying, comparison, fingerprints, MGF1 and the
// signing, verification and encryption entry points (see QsVaultKey.h).
// Generation is in QsVaultKeyGen.cpp, the RSA blocks in QsVaultKeyRSA.cpp and
// DSA in QsVaultKeyDSA.cpp.
#include "keys/key/QsVaultKey.h"

#include <algorithm>
#include <mutex>

#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsCryptoBytes.h"
#include "crypto/QsHashAlgorithm.h"
#include "keys/asn1/QsASN1.h"
#include "rtl/FormatSettings.h"
#include "rtl/HexText.h"

namespace {

// Holds the numbers of one RSA, DSA or elliptic curve key and routes signing, verification,
// encryption, comparison and fingerprinting to the code for its algorithm. New RSA and DSA numbers
// pass through InstallRSA or InstallDSA, which check them, derive what can be derived and only
// then mark the key ready; the public setters save and notify the owners afterwards. Size and
// privacy queries answer 0 or false while the key is not ready. Nested calls take the key's lock
// again, so it must be re-entrant.
std::unique_ptr<TBigInteger> CopyOf(const std::unique_ptr<TBigInteger>& n) {
  return n ? TBigInteger::CreateCopy(*n) : nullptr;
}

bool SameNumber(const std::unique_ptr<TBigInteger>& a, const std::unique_ptr<TBigInteger>& b) {
  // Two absent numbers count as equal, an absent and a present one do not.
  if (!a || !b) return !a && !b;
  return a->Equals(b.get());
}

int BitsOf(const std::unique_ptr<TBigInteger>& n) { return n ? static_cast<const TBigInteger&>(*n).BitCount() : 0; }

// SSH2 wire fields (RFC 4251 5): uint32 length and octets; mpint with a
// zero octet in front when the top bit is set.
void WriteString(TBytes& out, const TBytes& data) {
  Byte len[4];
  QsConsts::WriteUInt32BE(static_cast<std::uint32_t>(data.size()), len, 0);
  out.insert(out.end(), len, len + 4);
  out.insert(out.end(), data.begin(), data.end());
}

void WriteText(TBytes& out, const std::string& text) { WriteString(out, TBytes(text.begin(), text.end())); }

void WriteMPInt(TBytes& out, const TBigInteger& n) {
  // Zero is written as a string of length 0, the form SSH2 prescribes, whatever GetBytes would
  // give for it.
  TBytes bytes = n.IsZero() ? TBytes() : n.GetBytes();
  // Without the extra octet a reader would take the number as negative: 128 is the single octet 80
  // and goes out as 00 00 00 02 00 80.
  if (!bytes.empty() && (bytes[0] & 0x80)) bytes.insert(bytes.begin(), 0);
  WriteString(out, bytes);
}

}  // namespace

// ---- construction and storage item

TQsKey::TQsKey(TQsStorageList* list)
    : TQsStorageItem(list), PSSParams(std::make_unique<TQsPSSParams>()),
      OAEPParams(std::make_unique<TQsOAEPParams>()) {}

TQsKey::~TQsKey() {
  TLock guard(GetLock());
  FreeData();
}

std::unique_ptr<TQsStorageItem> TQsKey::NewItem(TQsStorageList* list) const { return std::make_unique<TQsKey>(list); }

// The dynamic_cast also accepts classes derived from TQsKey, and gives false for a null source.
bool TQsKey::IsOwnClass(const TQsPersistent* source) const { return dynamic_cast<const TQsKey*>(source) != nullptr; }

void TQsKey::SetStorageList(TQsStorageList* list) {
  // A key that belongs to a certificate cannot move to another list on its own; setting the list
  // it already has passes.
  if (list != GetStorageList())
    for (IQsKeyOwner* owner : Owners)
      if (owner->GetKeyOwnerKind() == okCertificate) QsUtils::RaiseError(seCertStorageCannotBeChanged);
  TQsStorageItem::SetStorageList(list);
}

void TQsKey::SaveToStorage() {
  TQsStorageItem::SaveToStorage();
  // The loop runs over a copy, because KeyChanged may attach or detach owners and so change Owners
  // during the iteration.
  const std::vector<IQsKeyOwner*> owners = Owners;
  for (IQsKeyOwner* owner : owners) owner->KeyChanged(*this);
}

void TQsKey::AttachOwner(TObject* owner) {
  auto* keyOwner = dynamic_cast<IQsKeyOwner*>(owner);
  // An object that does not implement IQsKeyOwner is ignored without an error.
  if (!keyOwner) return;
  if (std::find(OwnerObjects.begin(), OwnerObjects.end(), owner) != OwnerObjects.end()) return;
  // Owners and OwnerObjects run in parallel: the same index means the same owner in both.
  // DetachOwner relies on this, so both must change together.
  Owners.push_back(keyOwner);
  OwnerObjects.push_back(owner);
}

void TQsKey::DetachOwner(TObject* owner) {
  // The search compares TObject pointers and needs no dynamic_cast, which would no longer find the
  // interface once the derived part of an owner is destroyed.
  auto it = std::find(OwnerObjects.begin(), OwnerObjects.end(), owner);
  if (it == OwnerObjects.end()) return;
  Owners.erase(Owners.begin() + (it - OwnerObjects.begin()));
  OwnerObjects.erase(it);
}

void TQsKey::FreeData() {
  // Algorithm, the ready flag and the PSS and OAEP parameters are left alone here; callers that
  // replace the key set what they need.
  TLock guard(GetLock());
  DSA = TQsDSANumbers();
  RSA = TQsRSANumbers();
  EC.Curve.reset();
  EC.PublicPoint.reset();
  EC.PrivateValue.reset();
  // The blinding pair belongs to the old modulus, so it goes with the numbers, and is overwritten
  // before the memory is given back.
  QsCryptoBytes::SecureZero(BlindA.data(), BlindA.size());
  QsCryptoBytes::SecureZero(BlindAInv.data(), BlindAInv.size());
  BlindA.clear();
  BlindAInv.clear();
  BlindingUses = 0;
  RSAPSSKey = false;
  RSAPSSKeyParameters.clear();
}

void TQsKey::InternalAssign(const TQsPersistent* source) {
  const auto* key = dynamic_cast<const TQsKey*>(source);
  if (!key)
    throw EQsError::CreateFmt(seInvalidObjectClass, QsConsts::sinvalidobjectclass, "TQsKey",
                              source ? QsFunctions::ClassNameOf(source).c_str() : "nil");
  // Both locks at once (deadlock-free whatever order another thread uses).
  std::scoped_lock guard(GetLock(), key->GetLock());
  // The old material goes first, blinding values and PSS restriction included, so nothing of it
  // can mix with the copied key.
  FreeData();
  Algorithm = key->Algorithm;
  DSA.X = CopyOf(key->DSA.X);
  DSA.G = CopyOf(key->DSA.G);
  DSA.P = CopyOf(key->DSA.P);
  DSA.Q = CopyOf(key->DSA.Q);
  DSA.Y = CopyOf(key->DSA.Y);
  RSA.D = CopyOf(key->RSA.D);
  RSA.P = CopyOf(key->RSA.P);
  RSA.Q = CopyOf(key->RSA.Q);
  RSA.InvQ = CopyOf(key->RSA.InvQ);
  RSA.DP = CopyOf(key->RSA.DP);
  RSA.DQ = CopyOf(key->RSA.DQ);
  RSA.E = CopyOf(key->RSA.E);
  RSA.N = CopyOf(key->RSA.N);
  CopyECRecord(key->EC, EC);
  RSAPSSKey = key->RSAPSSKey;
  RSAPSSKeyParameters = key->RSAPSSKeyParameters;
  // A restriction with parameters brings the PSS parameters it fixes.
  if (RSAPSSKey && !RSAPSSKeyParameters.empty()) {
    PSSParams->Assign(key->PSSParams.get());
    PSSParamsGiven = true;
  }
  // Readiness comes last and is taken from the source, so a copy of an unready key is unready too.
  MarkReady(key->GetReady());
}

// ---- accessors

int TQsKey::GetBitCount() const {
  if (!GetReady()) return 0;
  switch (Algorithm) {
    // The size of a DSA key is that of its prime P, not of the much shorter Q.
    case aaDSA: return BitsOf(DSA.P);
    case aaRSA: return BitsOf(RSA.N);
    case aaEC: return EC.Curve ? EC.Curve->GetBitCount() : 0;
  }
  return 0;
}

int TQsKey::GetKeySize() const {
  if (!GetReady()) return 0;
  if (Algorithm == aaEC) return EC.Curve ? EC.Curve->GetSize() : 0;
  // Rounds up to whole octets: 2048 bits give 256, 1025 bits give 129.
  return (GetBitCount() + 7) / 8;
}

bool TQsKey::GetIsPrivate() const {
  if (!GetReady()) return false;
  switch (Algorithm) {
    // The private number alone decides, so a key holding only public numbers reports false.
    case aaDSA: return DSA.X != nullptr;
    case aaRSA: return RSA.D != nullptr;
    case aaEC: return EC.PrivateValue != nullptr;
  }
  return false;
}

void TQsKey::SetPSSParams(const TQsPSSParams* params) {
  // Assign raises on nullptr before the flag is set, so a failed call does not count as parameters
  // given.
  PSSParams->Assign(params);
  PSSParamsGiven = true;
}

TQsPSSParams TQsKey::SignaturePSSParams(TQsHashAlgorithm hash, int hashLength, bool forVerify) const {
  TQsPSSParams params;
  params.Assign(PSSParams.get());
  // Parameters given by any route are enforced as they stand, defaults
  // included; only absent ones follow the caller's hash.
  if (PSSParamsGiven || hash == haNone) return params;
  params.HashAlgorithm = hash;
  params.MaskGenHashAlgorithm = hash;
  // With SHA-256 and a hashLength of 32, signing asks for a 32-octet salt; verification gets -1,
  // which is not a length, in its place.
  params.SaltLength = forVerify ? -1 : hashLength;
  return params;
}

void TQsKey::SetOAEPParams(const TQsOAEPParams* params) { OAEPParams->Assign(params); }

void TQsKey::DecodeRSAPSSKeyParameters(const TBytes& parameters, TQsPSSParams& decoded) {
  // Strict DER and nothing but RSASSA-PSS-params: the lenient reader of
  // the parameters would take unknown elements as defaults.
  TQsASN1Compiler c;
  c.SetDerOnly(true);
  bool whole = false;
  try {
    // The root must start at offset 0 and its header and content must cover the input exactly,
    // which rules out octets after the structure.
    whole = c.ParseBytes(asn1_RSASSA_PSS_PARAMS_DESC, parameters) && c.GetRoot() != nullptr &&
            c.GetRoot()->GetOffset() == 0 &&
            c.GetRoot()->HeaderSize + c.GetRoot()->Size == static_cast<std::int64_t>(parameters.size());
  } catch (const EQsError&) {
    // A parser error is treated like any other mismatch, so the caller sees seWrongDataFormat in
    // both cases.
    whole = false;
  }
  // The reader passes over elements it does not know: every element of
  // the SEQUENCE must be one of the tagged fields [0]..[3], in order.
  if (whole) {
    // Reads a DER length at position at and moves past it. Values below 0x80 stand for themselves;
    // otherwise the low seven bits give the number of length octets, so 82 01 05 yields 261.
    auto length = [&](std::size_t& at, std::size_t& value) {
      if (at >= parameters.size()) return false;
      const Byte first = parameters[at++];
      if (first < 0x80) {
        value = first;
        return true;
      }
      const int count = first & 0x7F;
      // A count of 0 is the indefinite form, which DER forbids. At most three octets keep the
      // value below 16777216, so the sum of position and size below cannot overflow.
      if (count == 0 || count > 3) return false;
      value = 0;
      for (int i = 0; i < count; ++i) {
        if (at >= parameters.size()) return false;
        value = value << 8 | parameters[at++];
      }
      return true;
    };
    // Starts behind the tag octet. For 30 05 A2 03 02 01 20 the outer length is 5 and at becomes
    // 2, which together make the full 7 octets.
    std::size_t at = 1, size = 0;
    whole = parameters[0] == 0x30 && length(at, size) && at + size == parameters.size();
    int lastTag = -1;
    while (whole && at < parameters.size()) {
      const int tag = parameters[at++];
      std::size_t elementSize = 0;
      // The tag must be strictly greater than the last one, which refuses repeated fields as well
      // as reordered ones. In the example A2 has size 3, exactly the 3 octets left, and the walk
      // ends at 7.
      whole = tag >= 0xA0 && tag <= 0xA3 && tag > lastTag && length(at, elementSize) &&
              elementSize <= parameters.size() - at;
      lastTag = tag;
      at += elementSize;
    }
  }
  if (!whole) QsUtils::RaiseError(seWrongDataFormat);
  decoded.Decode(parameters);
}

void TQsKey::SetRSAPSSRestriction(bool restricted, const TBytes& parameters) {
  TLock guard(GetLock());
  if (!restricted) {
    RSAPSSKey = false;
    RSAPSSKeyParameters.clear();
    return;
  }
  if (Algorithm != aaRSA) QsUtils::RaiseError(seInvalidInputArgs);
  TQsPSSParams decoded;
  // Decoding into a local comes before any member changes, so malformed parameters raise and leave
  // the previous restriction in force.
  if (!parameters.empty()) DecodeRSAPSSKeyParameters(parameters, decoded);
  RSAPSSKey = true;
  RSAPSSKeyParameters = parameters;
  // Empty parameters restrict the key to PSS without fixing a hash or salt, so PSSParams stays
  // untouched.
  if (!parameters.empty()) {
    PSSParams->Assign(&decoded);
    PSSParamsGiven = true;
  }
}

// ---- key material

void TQsKey::RaiseIfBroken() const {
  if (!GetReady()) QsUtils::RaiseError(seBrokenKey);
}

void TQsKey::NormalizeRSACRT() {
  TLock guard(GetLock());
  if (!RSA.P || !RSA.Q || !RSA.D || !RSA.InvQ) QsUtils::RaiseError(seBrokenKey);
  const TBigInteger& p = *RSA.P;
  const TBigInteger& q = *RSA.Q;
  // The coefficient must be the inverse of Q modulo P. With P=11, Q=3 and InvQ=4 the product 12
  // leaves 1, so the order is right.
  auto product = RSA.InvQ->Multiply(q)->Modulo(p);
  if (!product->Equals(TBigInteger::CreateFromInt(1).get())) {
    // Some sources name the primes the other way round. For P=3, Q=11, InvQ=4 the first test gives
    // 44 mod 3 = 2, this one 12 mod 11 = 1, so the primes are swapped and the coefficient kept.
    auto other = RSA.InvQ->Multiply(p)->Modulo(q);
    if (!other->Equals(TBigInteger::CreateFromInt(1).get())) QsUtils::RaiseError(seBrokenKey);
    std::swap(RSA.P, RSA.Q);
  }
  // Computed after the swap and from the fields, because p and q still refer to the numbers in
  // their earlier roles. With D=7, P=11 and Q=3 the exponents are 7 and 1.
  RSA.DP = RSA.D->Modulo(*RSA.P->SubtractInt(1));
  RSA.DQ = RSA.D->Modulo(*RSA.Q->SubtractInt(1));
}

void TQsKey::ComputeDSAPublicKey() {
  TLock guard(GetLock());
  if (!DSA.G || !DSA.P || !DSA.X) QsUtils::RaiseError(seBrokenKey);
  // Y is G to the power X modulo P: G=4, X=3, P=23 gives 64 mod 23 = 18.
  DSA.Y = DSA.G->ModPow(*DSA.X, *DSA.P);
}

void TQsKey::InstallRSA(TQsRSANumbers&& numbers) {
  // The caller holds the lock. The key stays unready until every check has passed, and the numbers
  // it had before are not restored on failure.
  SetReady(false);
  Algorithm = aaRSA;
  RSA = std::move(numbers);
  try {
    // An odd modulus excludes zero and even values; the bit count excludes 1, which is odd as
    // well.
    if (!RSA.E || !RSA.N || RSA.E->IsNonPositive() || !RSA.N->IsOdd() || RSA.N->BitCount() < 2)
      QsUtils::RaiseError(seBrokenKey);
    // One private number requires them all: D without both primes is refused, and the primes must
    // multiply to N.
    if (RSA.D || RSA.P || RSA.Q) {
      if (!RSA.D || !RSA.P || !RSA.Q || !RSA.P->Multiply(*RSA.Q)->Equals(RSA.N.get()))
        QsUtils::RaiseError(seBrokenKey);
      // A given coefficient is kept, since NormalizeRSACRT uses it to find the order of the
      // primes. DP and DQ are recomputed there in either case.
      if (!RSA.InvQ) RSA.InvQ = RSA.Q->ModInverse(*RSA.P);
      NormalizeRSACRT();
    } else {
      // A public key keeps no stray CRT values that came along with the numbers.
      RSA.InvQ.reset();
      RSA.DP.reset();
      RSA.DQ.reset();
    }
  } catch (const Exception&) {
    // Whatever failed, the half-installed numbers are dropped and the caller gets the single error
    // seBrokenKey.
    FreeData();
    QsUtils::RaiseError(seBrokenKey);
  }
  MarkReady(true);
}

void TQsKey::InstallDSA(TQsDSANumbers&& numbers) {
  SetReady(false);
  Algorithm = aaDSA;
  DSA = std::move(numbers);
  try {
    if (!DSA.G || !DSA.P || !DSA.Q || (!DSA.Y && !DSA.X) || DSA.P->BitCount() < 2 || DSA.Q->BitCount() < 2 ||
        !DSA.Q->LessThan(*DSA.P) || DSA.G->IsNonPositive() || !DSA.G->LessThan(*DSA.P))
      QsUtils::RaiseError(seBrokenKey);
    // The arithmetic's work grows with P's length squared times Q's: both
    // are bounded before any of it (the public key below among it).
    if (DSA.P->BitCount() > MaxDSAPrimeBits || DSA.Q->BitCount() > MaxDSASubprimeBits)
      QsUtils::RaiseError(seBrokenKey);
    if (DSA.X) {
      // X must lie in 1 to Q-1.
      if (DSA.X->IsNonPositive() || !DSA.X->LessThan(*DSA.Q)) QsUtils::RaiseError(seBrokenKey);
      // The public value is derived from X even when a Y was supplied, so the two halves always
      // belong together.
      ComputeDSAPublicKey();
    }
  } catch (const Exception&) {
    FreeData();
    QsUtils::RaiseError(seBrokenKey);
  }
  MarkReady(true);
}

void TQsKey::SetRSAKey(TQsRSANumbers&& numbers) {
  {
    // The inner scope releases this lock before SaveToStorage, which calls back into the owners.
    // If the installation raises, nothing is saved and no owner is notified.
    TLock guard(GetLock());
    InstallRSA(std::move(numbers));
  }
  SaveToStorage();
}

void TQsKey::SetDSAKey(TQsDSANumbers&& numbers) {
  {
    TLock guard(GetLock());
    InstallDSA(std::move(numbers));
  }
  SaveToStorage();
}

void TQsKey::EncodeSSH2ECBlob(TBytes& blob) const {
  if (!EC.Curve || !EC.PublicPoint) QsUtils::RaiseError(seBrokenKey);
  WriteText(blob, CipherFactory::AsymmetricAlgorithmToSSHKeyName(aaEC, EC.CurveName));
  // For x25519 the point follows the algorithm name directly; for other curves the curve name
  // stands between them.
  if (EC.CurveName != x25519) WriteText(blob, CipherFactory::ECNameToSSHName(EC.CurveName));
  WriteString(blob, EC.Curve->EncodePoint(EC.PublicPoint.get()));
}

// ---- SSH2 public key blob import

namespace {

// Reads the fields of an SSH2 blob (RFC 4251 5); reading past the end
// raises seUnexpectedEOP.
class TBlobReader {
 public:
  // Keeps a reference, not a copy, so the data must outlive the reader.
  explicit TBlobReader(const TBytes& data) : Data(data) {}
  TBytes ReadString() {
    // Pos never exceeds the size, so this subtraction cannot wrap around.
    if (Data.size() - Pos < 4) QsUtils::RaiseError(seUnexpectedEOP);
    const std::uint32_t length = QsConsts::ReadUInt32BE(Data.data(), Pos);
    Pos += 4;
    // Comparing with what is left avoids adding a length from the input to Pos before it is known
    // to fit.
    if (Data.size() - Pos < length) QsUtils::RaiseError(seUnexpectedEOP);
    TBytes out(Data.begin() + static_cast<std::ptrdiff_t>(Pos), Data.begin() + static_cast<std::ptrdiff_t>(Pos + length));
    Pos += length;
    return out;
  }
  // A non-negative mpint (a negative one is a broken key).
  std::unique_ptr<TBigInteger> ReadMPInt() {
    const TBytes bytes = ReadString();
    if (!bytes.empty() && (bytes[0] & 0x80)) QsUtils::RaiseError(seBrokenKey);
    // The empty string is the SSH2 form of zero and is turned into one zero octet for the
    // conversion.
    return TBigInteger::CreateFromBytes(bytes.empty() ? TBytes(1, 0) : bytes);
  }
  bool AtEnd() const { return Pos == Data.size(); }

 private:
  const TBytes& Data;
  std::size_t Pos = 0;
};

}  // namespace

void TQsKey::ImportSSH2PublicKeyBlob(const TBytes& blob) {
  TLock guard(GetLock());
  // A blob that turns out truncated or malformed further on leaves the key unready.
  SetReady(false);
  TBlobReader reader(blob);
  const TBytes nameBytes = reader.ReadString();
  const TQsAsymmetricAlgorithm algorithm =
      CipherFactory::SSHNameToAsymmetricAlgorithm(std::string(nameBytes.begin(), nameBytes.end()));
  if (algorithm == aaRSA) {
    TQsRSANumbers n;
    // The wire order is E before N for RSA and P, Q, G, Y for DSA, the order
    // EncodeSSH2PublicKeyBlob writes.
    n.E = reader.ReadMPInt();
    n.N = reader.ReadMPInt();
    // Octets after the last field are refused, and this happens before the numbers are installed.
    if (!reader.AtEnd()) QsUtils::RaiseError(seBrokenKey);
    InstallRSA(std::move(n));
  } else if (algorithm == aaDSA) {
    TQsDSANumbers n;
    n.P = reader.ReadMPInt();
    n.Q = reader.ReadMPInt();
    n.G = reader.ReadMPInt();
    n.Y = reader.ReadMPInt();
    if (!reader.AtEnd()) QsUtils::RaiseError(seBrokenKey);
    InstallDSA(std::move(n));
  } else {
    const std::string name(nameBytes.begin(), nameBytes.end());
    const bool ed25519 = SameTextAscii(name, "ssh-ed25519");
    TBytes curve;
    // Only ssh-ed25519 has no curve field; reading one there would consume the point.
    if (!ed25519) curve = reader.ReadString();
    const TBytes point = reader.ReadString();
    if (!reader.AtEnd()) QsUtils::RaiseError(seBrokenKey);
    ImportSSH2ECBlob(ed25519, std::string(curve.begin(), curve.end()), point);
  }
}

void TQsKey::SetSSHPublicKeyBlob(const TBytes& blob) {
  {
    TLock guard(GetLock());
    ImportSSH2PublicKeyBlob(blob);
  }
  SaveToStorage();
}

// ---- comparison

bool TQsKey::IsEqualDSA(const TQsKey& o, bool publicOnly) const {
  if (!SameNumber(DSA.G, o.DSA.G) || !SameNumber(DSA.P, o.DSA.P) || !SameNumber(DSA.Q, o.DSA.Q) ||
      !SameNumber(DSA.Y, o.DSA.Y))
    return false;
  // X matters only when both keys are private; IsEqual works that out and passes it as publicOnly.
  return publicOnly || SameNumber(DSA.X, o.DSA.X);
}

bool TQsKey::IsEqualRSA(const TQsKey& o, bool publicOnly) const {
  if (!SameNumber(RSA.E, o.RSA.E) || !SameNumber(RSA.N, o.RSA.N)) return false;
  // DP and DQ are not compared because they follow from D and the primes.
  return publicOnly || (SameNumber(RSA.D, o.RSA.D) && SameNumber(RSA.P, o.RSA.P) && SameNumber(RSA.Q, o.RSA.Q) &&
                        SameNumber(RSA.InvQ, o.RSA.InvQ));
}

bool TQsKey::IsEqual(const TQsPersistent* other) {
  auto* key = dynamic_cast<TQsKey*>(const_cast<TQsPersistent*>(other));
  if (!key) return false;
  CheckReady();
  key->CheckReady();
  // Returning here also keeps the code below from locking one and the same lock twice.
  if (key == this) return true;
  std::scoped_lock guard(GetLock(), key->GetLock());
  if (Algorithm != key->Algorithm) return false;
  // If either key lacks its private part only the public numbers count, so a private key equals
  // its own public key.
  const bool publicOnly = !(GetIsPrivate() && key->GetIsPrivate());
  switch (Algorithm) {
    case aaDSA: return IsEqualDSA(*key, publicOnly);
    case aaRSA: return IsEqualRSA(*key, publicOnly);
    case aaEC: return IsEqualEC(*key, publicOnly);
  }
  return false;
}

// ---- SSH2 public key blob, fingerprints, MGF1

TBytes TQsKey::EncodeSSH2PublicKeyBlob() {
  CheckReady();
  TLock guard(GetLock());
  TBytes blob;
  switch (Algorithm) {
    case aaDSA:
      if (!DSA.P || !DSA.Q || !DSA.G || !DSA.Y) QsUtils::RaiseError(seBrokenKey);
      WriteText(blob, "ssh-dss");
      WriteMPInt(blob, *DSA.P);
      WriteMPInt(blob, *DSA.Q);
      WriteMPInt(blob, *DSA.G);
      WriteMPInt(blob, *DSA.Y);
      break;
    case aaRSA:
      if (!RSA.E || !RSA.N) QsUtils::RaiseError(seBrokenKey);
      WriteText(blob, "ssh-rsa");
      WriteMPInt(blob, *RSA.E);
      WriteMPInt(blob, *RSA.N);
      break;
    case aaEC:
      EncodeSSH2ECBlob(blob);
      break;
  }
  return blob;
}

TBytes TQsKey::GetFingerprint(TQsHashAlgorithm hash) {
  // The digest covers only the public SSH2 encoding, so a private key and its public counterpart
  // share a fingerprint.
  const TBytes blob = EncodeSSH2PublicKeyBlob();
  return CipherFactory::CreateHash(hash)->ComputeHash(blob);
}

std::string TQsKey::GetFingerprintString(TQsHashAlgorithm hash) {
  return HexText::Encode(GetFingerprint(hash), HexText::Letters::Lower, ":");
}

TBytes TQsKey::MGF1(const TBytes& seed, int length, TQsHashAlgorithm hash) {
  TBytes out;
  if (length <= 0) return out;
  std::unique_ptr<THashAlgorithm> h = CipherFactory::CreateHash(hash);
  TBytes buffer(seed);
  // The last four octets, behind the seed, are the counter and are overwritten in each round.
  buffer.resize(seed.size() + 4);
  // The spare 64 octets leave room for the final digest to overshoot the requested length.
  out.reserve(static_cast<std::size_t>(length) + 64);
  for (std::uint32_t counter = 0; out.size() < static_cast<std::size_t>(length); ++counter) {
    QsConsts::WriteUInt32BE(counter, buffer.data(), seed.size());
    // One hash object serves all rounds and must be reset before each.
    h->Initialize();
    const TBytes digest = h->ComputeHash(buffer);
    out.insert(out.end(), digest.begin(), digest.end());
  }
  // Cuts the surplus of the last digest: 48 octets with SHA-256 take two rounds, 64 octets, of
  // which 16 are dropped.
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// ---- entry points

namespace {

TBytes HashOf(const TBytes& data, TQsHashAlgorithm hash) {
  // With haNone the data goes on unchanged, so the caller passes what is to be signed or verified
  // directly.
  if (hash == haNone) return data;
  return CipherFactory::CreateHash(hash)->ComputeHash(data);
}

}  // namespace

TBytes TQsKey::Sign(const TBytes& data, TQsHashAlgorithm hash, TQsPaddingMode padding) {
  return SignHash(HashOf(data, hash), hash, padding);
}

TBytes TQsKey::SignHash(const TBytes& hash, TQsHashAlgorithm hashAlgorithm, TQsPaddingMode padding) {
  CheckReady();
  TLock guard(GetLock());
  if (!GetIsPrivate()) QsUtils::RaiseError(seCannotSignData);
  // A restricted key raises here, whereas VerifyHashSign answers false for the same mismatch.
  if (RSAPSSKey && padding != TQsPaddingMode::pmPSS) QsUtils::RaiseError(seImproperPaddingMode);
  switch (Algorithm) {
    // The padding and the hash algorithm matter to RSA only; DSA and EC get just the digest.
    case aaDSA: return SignHashDSA(hash);
    case aaRSA: return SignHashRSA(hash, hashAlgorithm, padding);
    case aaEC: return SignHashEC(hash);
  }
  QsUtils::RaiseError(seUnknownAlgorithm);
}

bool TQsKey::VerifySign(const TBytes& data, const TBytes& signature, TQsHashAlgorithm hash,
                        TQsPaddingMode padding) {
  return VerifyHashSign(HashOf(data, hash), signature, hash, padding);
}

bool TQsKey::VerifyHashSign(const TBytes& hash, const TBytes& signature, TQsHashAlgorithm hashAlgorithm,
                            TQsPaddingMode padding) {
  CheckReady();
  TLock guard(GetLock());
  // No private part is asked for, since the public numbers are enough to verify.
  if (RSAPSSKey && padding != TQsPaddingMode::pmPSS) return false;
  switch (Algorithm) {
    case aaDSA: return VerifyHashSignDSA(hash, signature);
    case aaRSA: return VerifyHashSignRSA(hash, signature, hashAlgorithm, padding);
    case aaEC: return VerifyHashSignEC(hash, signature);
  }
  QsUtils::RaiseError(seUnknownAlgorithm);
}

namespace {

void CheckEncryptionAlgorithm(TQsAsymmetricAlgorithm algorithm) {
  if (algorithm == aaDSA) QsUtils::RaiseError(seDSACannotEncrypt);
  if (algorithm == aaEC) QsUtils::RaiseError(seECCannotEncrypt);
}

void CheckEncryptionPadding(TQsPaddingMode padding) {
  // PKCS1 and PSS are refused because they serve signatures here.
  if (padding != TQsPaddingMode::pmPKCS2 && padding != TQsPaddingMode::pmOAEP && padding != TQsPaddingMode::pmNone)
    QsUtils::RaiseError(seImproperPaddingMode);
}

}  // namespace

TBytes TQsKey::Encrypt(const TBytes& data, TQsPaddingMode padding) {
  CheckReady();
  CheckEncryptionAlgorithm(Algorithm);
  CheckEncryptionPadding(padding);
  // A key restricted to PSS is for signatures only, so every encryption padding is refused, not
  // just some.
  if (RSAPSSKey) QsUtils::RaiseError(seImproperPaddingMode);
  TLock guard(GetLock());
  return RSAPublicOperation(EncodeEncryptionBlock(data, padding));
}

TBytes TQsKey::Decrypt(const TBytes& data, TQsPaddingMode padding) {
  CheckReady();
  // Comes before the private key test, so a DSA or EC key gets the error naming its algorithm.
  CheckEncryptionAlgorithm(Algorithm);
  if (!GetIsPrivate()) QsUtils::RaiseError(seCannotDecryptData);
  CheckEncryptionPadding(padding);
  if (RSAPSSKey) QsUtils::RaiseError(seImproperPaddingMode);
  // The ciphertext must be exactly as long as the modulus: 256 octets for a 2048-bit key, neither
  // shorter nor padded.
  if (static_cast<int>(data.size()) != GetKeySize())
    throw EQsError::CreateFmt(seErrorEncryptingData, QsConsts::ErrorMessage(seErrorEncryptingData),
                              QsConsts::sinvalidmessagelength);
  TLock guard(GetLock());
  TBytes block = RSAPrivateOperation(data);
  TBytes message = DecodeEncryptionBlock(block, padding);
  QsCryptoBytes::SecureZero(block.data(), block.size());
  return message;
}

// ---- IQsKeyAccess

void TQsKey::SetRSAParameters(TQsRSAParameters&& parameters) {
  // The numbers are moved out, so the caller's structure is left empty. SetRSAKey then validates
  // them, recomputes both exponents and puts the primes in the order the coefficient demands.
  TQsRSANumbers n;
  n.D = std::move(parameters.PrivateExponent);
  n.P = std::move(parameters.Prime1);
  n.Q = std::move(parameters.Prime2);
  n.InvQ = std::move(parameters.Coefficient);
  n.DP = std::move(parameters.Exponent1);
  n.DQ = std::move(parameters.Exponent2);
  n.E = std::move(parameters.PublicExponent);
  n.N = std::move(parameters.Modulus);
  SetRSAKey(std::move(n));
}

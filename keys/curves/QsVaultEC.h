// Elliptic-curve objects of the key classes (module QsVault): points,
// private values, the curve classes over prime fields, binary fields and
// Curve25519, and the EC record a key keeps.
//
// A curve object knows its domain parameters and does everything a key and
// the TLS key exchange need of a curve: key-pair generation, scalar
// multiplication, the SEC 1 uncompressed point encoding, ECDSA (or Ed25519)
// signing and verification.
//
// Guarantees:
// - Every random value is drawn from the operating system's generator: a
//   given IQsRandom is used as it is, a null one means the OS source.
// - Private values are uniform in [1, N-1] (rejection sampling), and ECDSA
//   nonces are the deterministic nonces of RFC 6979 (HMAC-DRBG over the
//   private value and the hash), so no nonce bias can leak the key.
// - MulPoint (the operation for secret scalars: key generation, key
//   agreement, signing) and the ECDSA s value run on the constant-time
//   fixed-width fields of keys/curves/QsECFieldCurve: fixed signed 4-bit windows,
//   masked table scans, masked special cases of the additions and a
//   constant-time inversion, so neither the sequence of operations nor the
//   memory they touch depends on the scalar. Public scalars (signature
//   verification) use width-5 NAFs in variable time.
// - P-256 (see IsP256) runs on dedicated constant-time arithmetic: fixed
//   4-bit windows, masked table scans, complete point formulas, and k^-1 by
//   a constant-time exponentiation; verification there is variable time.
// - DecodePoint accepts only the uncompressed form (or 00 for infinity) of
//   a point on the curve; malformed input raises EQsError, never crashes.
// - Objects own their numbers and points (unique_ptr); nothing here is
//   shared between threads and nothing takes a lock. A curve object belongs
//   to one key, whose lock covers it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/QsLogger.h"
#include "base/QsPersistent.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsBigInteger.h"
#include "rtl/RtlTypes.h"

class IQsRandom;
class TQsCustomECPoint;
class TQsCustomECCryptography;
struct TQsECKeyRecord;

// ---- class references (static descriptors whose Create builds an object)

struct TQsECPointClassInfo {
  const char* ClassName;
  std::unique_ptr<TQsCustomECPoint> (*Create)();
};
using TQsECPointClass = const TQsECPointClassInfo*;

// The private-value class of a curve: TBigInteger or T32BytesField.
struct TQsECPrivateValueClassInfo {
  const char* ClassName;
  std::unique_ptr<TQsPersistent> (*Create)();
};
using TQsECPrivateValueClass = const TQsECPrivateValueClassInfo*;

struct TQsECCryptographyClassInfo {
  const char* ClassName;
  // An empty curve object (explicit parameters to be filled by a reader).
  std::unique_ptr<TQsCustomECCryptography> (*Create)();
  // A curve object from a row of the named-curve table.
  std::unique_ptr<TQsCustomECCryptography> (*CreateWithParams)(const TNamedCurveParameters& row);
};
using TQsECCryptographyClass = const TQsECCryptographyClassInfo*;

// ---- points

// Abstract point. Assign of another point class raises EQsError
// seAssignError "Cannot assign a <source> to a <target>"; a null source does
// nothing.
class TQsCustomECPoint : public TQsPersistent {
 public:
  // Same class and same stored value.
  virtual bool IsEqual(const TQsCustomECPoint* other) const = 0;
  virtual TQsECPointClass ClassType() const = 0;
};

// A point of a big-number curve. Z = 1: affine (x = X, y = Y); Z = 0: the
// point at infinity; any other Z: projective (Jacobian on prime curves,
// x = X/Z^2, y = Y/Z^3; Lopez-Dahab on binary curves, x = X/Z, y = Y/Z^2).
// Any coordinate may be absent (nullptr).
class TQsECPointBI : public TQsCustomECPoint {
 public:
  static const TQsECPointClassInfo ClassInfo;
  TQsECPointClass ClassType() const override { return &ClassInfo; }

  // Copies the coordinates the source holds; an absent one stays absent.
  void Assign(const TQsPersistent* source) override;
  std::unique_ptr<TQsPersistent> Clone() const override;
  // False unless other is a TQsECPointBI; then every coordinate this point
  // holds must equal other's, compared as stored (no normalising).
  bool IsEqual(const TQsCustomECPoint* other) const override;
  // Z present and zero.
  bool IsInfinity() const;
  // A new affine point (Z = 1) with copies of x and y.
  static std::unique_ptr<TQsECPointBI> CreateAffine(const TBigInteger& x, const TBigInteger& y);

  std::unique_ptr<TBigInteger> X, Y, Z;
};

// An X25519 u-coordinate or an Ed25519 encoded public key: 32 octets.
class TQsECPointX25519 : public TQsCustomECPoint {
 public:
  static const TQsECPointClassInfo ClassInfo;
  TQsECPointClass ClassType() const override { return &ClassInfo; }

  TQsECPointX25519();  // 32 zero octets
  // The first 32 octets of data (32 zero octets when data is shorter).
  explicit TQsECPointX25519(const TBytes& data);
  void Assign(const TQsPersistent* source) override;
  std::unique_ptr<TQsPersistent> Clone() const override;
  bool IsEqual(const TQsCustomECPoint* other) const override;
  // A new 32-octet array.
  TBytes GetBytes() const { return Data; }

  TBytes Data;  // always 32 octets
};

// ---- private value of Curve25519 keys

// A 32-octet private value: the X25519 scalar or the Ed25519 seed. The
// octets are wiped when the object is destroyed.
class T32BytesField : public TQsPersistent {
 public:
  static const TQsECPrivateValueClassInfo ClassInfo;

  T32BytesField();  // 32 zero octets
  ~T32BytesField() override;
  // The first 32 octets of data when it has at least 32, else 32 zero octets.
  static std::unique_ptr<T32BytesField> CreateFromBytes(const TBytes& data);
  // Copies a T32BytesField; any other source (nullptr too) raises
  // seAssignError.
  void Assign(const TQsPersistent* source) override;
  std::unique_ptr<TQsPersistent> Clone() const override;
  // Same class and the same 32 octets (compared without early exit).
  bool IsEqual(const TQsPersistent* other) const;
  // A new 32-octet array.
  TBytes GetBytes() const { return Data; }

 private:
  TBytes Data;
};

// The private-value class of the big-number curves.
extern const TQsECPrivateValueClassInfo BigIntegerPrivateValueClass;

// ---- the EC record of a key

// What a key holds for an EC key. GenerateKeyPair fills PublicPoint and
// PrivateValue (a TBigInteger for the big-number curves, a T32BytesField for
// Curve25519); a public-only key has no PrivateValue.
struct TQsECKeyRecord {
  TQsECName CurveName = secp256r1;
  std::unique_ptr<TQsCustomECCryptography> Curve;
  std::unique_ptr<TQsCustomECPoint> PublicPoint;
  std::unique_ptr<TQsPersistent> PrivateValue;
};

// ---- curves

// Abstract curve. Operations that are given objects of the wrong class
// (a point or private value of another curve family, or nullptr) raise
// EQsError seInvalidInputArgs.
class TQsCustomECCryptography : public TObject {
 public:
  TQsCustomECCryptography() = default;
  TQsCustomECCryptography(const TQsCustomECCryptography&) = delete;
  TQsCustomECCryptography& operator=(const TQsCustomECCryptography&) = delete;

  virtual TQsECCryptographyClass ClassType() const = 0;

  // Makes a new key pair: the record's PrivateValue and PublicPoint are
  // replaced. A null random means the operating system's generator.
  virtual void GenerateKeyPair(TQsECKeyRecord& record, IQsRandom* random) = 0;
  // Bit length of P (a binary curve of degree m answers m + 1); 256 for
  // Curve25519.
  virtual int GetBitCount() const = 0;
  // Copies the parameters of a curve of the same class (null: nothing;
  // another class: seAssignError). The base copies the named-curve flag and
  // the size.
  virtual void AssignParams(const TQsCustomECCryptography* source);
  // Same class and size (and, for big-number curves, equal P, A, B, N, G).
  virtual bool IsEqualParams(const TQsCustomECCryptography* other) const;
  virtual TQsECPointClass GetPointClass() const = 0;
  virtual TQsECPrivateValueClass GetPrivateKeyClass() const = 0;
  // A new affine point scalar * point, for secret scalars (see the head
  // comment). Raises sePointInfinitive when the result is infinity.
  virtual std::unique_ptr<TQsCustomECPoint> MulPoint(const TQsCustomECPoint* point, const TQsPersistent* scalar) = 0;
  // Reads length octets from offset: a new point; EQsError
  // seWrongECPointFormat for a wrong form, length or a point off the curve
  // (and for a range outside data).
  virtual std::unique_ptr<TQsCustomECPoint> DecodePoint(const TBytes& data, int offset, int length) = 0;
  // The octets of an affine point (00 for infinity).
  virtual TBytes EncodePoint(const TQsCustomECPoint* point) = 0;
  // The signature of a hash (ECDSA: DER ECDSA-Sig-Value; Ed25519: the 64
  // octets of the signature of hash as the message).
  virtual TBytes SignHash(const TBytes& hash, const TQsPersistent* privateValue,
                          const TQsCustomECPoint* publicPoint) = 0;
  // Whether signature is a valid signature of hash under publicPoint.
  virtual bool VerifySign(const TBytes& hash, const TBytes& signature, const TQsCustomECPoint* publicPoint) = 0;

  // Value as big-endian octets (its hexadecimal digits paired from the
  // right), left-padded with zeros to Size; a longer result stays as it is.
  void IntegerToOctets(const TBigInteger& value, TBytes& octets) const;

  bool GetNamedCurve() const { return NamedCurve; }
  // Octets of one field element (32 for Curve25519).
  int GetSize() const { return Size; }
  // For the readers of explicit parameters.
  void SetSize(int size) { Size = size; }

  // The class of the named curve's row (by its kind).
  static TQsECCryptographyClass ClassForCurve(TQsECName curve);
  // A new curve object for the named curve.
  static std::unique_ptr<TQsCustomECCryptography> CreateNamed(TQsECName curve);

 protected:
  bool NamedCurve = false;
  int Size = 0;
};

// Curves whose numbers are TBigInteger values (prime and binary fields).
class TQsECCryptographyBI : public TQsCustomECCryptography {
 public:
  // Digits of a width-5 NAF of k >= 0, least significant first (each odd in
  // -15..15 or 0); EQsError sewNAFError when the recoding goes wrong.
  static std::vector<int> ComputeWNAF(const TBigInteger& k);

  void GenerateKeyPair(TQsECKeyRecord& record, IQsRandom* random) override;
  int GetBitCount() const override;
  void AssignParams(const TQsCustomECCryptography* source) override;
  bool IsEqualParams(const TQsCustomECCryptography* other) const override;
  TQsECPointClass GetPointClass() const override { return &TQsECPointBI::ClassInfo; }
  TQsECPrivateValueClass GetPrivateKeyClass() const override { return &BigIntegerPrivateValueClass; }
  std::unique_ptr<TQsCustomECPoint> MulPoint(const TQsCustomECPoint* point, const TQsPersistent* scalar) override;
  std::unique_ptr<TQsCustomECPoint> DecodePoint(const TBytes& data, int offset, int length) override;
  TBytes EncodePoint(const TQsCustomECPoint* point) override;
  TBytes SignHash(const TBytes& hash, const TQsPersistent* privateValue, const TQsCustomECPoint* publicPoint) override;
  bool VerifySign(const TBytes& hash, const TBytes& signature, const TQsCustomECPoint* publicPoint) override;

  // Prepares the curve for arithmetic; seECCryptographyNotInitialized when
  // a needed parameter is absent.
  virtual void CheckParams() = 0;
  // point := -point.
  virtual void NegatePoint(TQsECPointBI& point) = 0;
  // r := p1 + p2; r may be p1 or p2.
  virtual void AddPoints(const TQsECPointBI& p1, const TQsECPointBI& p2, TQsECPointBI& r) = 0;
  // r := 2 * p1; r may be p1.
  virtual void DoublePoint(const TQsECPointBI& p1, TQsECPointBI& r) = 0;
  // To affine form in place; sePointInfinitive for infinity.
  virtual void NormalizePoint(TQsECPointBI& point) = 0;
  virtual bool IsBinaryField() const = 0;
  // Whether the affine X, Y satisfy the curve equation (Z ignored); False
  // when a coordinate or parameter is absent.
  virtual bool CheckPoint(const TQsECPointBI& point) const = 0;

  // Z := 0 (a new 0 when absent).
  static void SetInfinity(TQsECPointBI& point);
  // target's coordinates := copies of source's (nothing when the same).
  static void CopyPoint(const TQsECPointBI& source, TQsECPointBI& target);
  // For the AddPoints of the curve classes: when p1 or p2 is infinity (Z
  // absent or zero), r := a copy of the other one and true; false otherwise
  // (r untouched).
  static bool AddInfinityOperand(const TQsECPointBI& p1, const TQsECPointBI& p2, TQsECPointBI& r);

  // A private value uniform in [1, N-1] (rejection sampling over the bit
  // length of N). Null random: the operating system's generator.
  std::unique_ptr<TBigInteger> GeneratePrivateValue(IQsRandom* random) const;
  // A new affine k * point by the width-5 NAF (variable time: public k
  // only). sePointInfinitive when the result is infinity; point must be
  // affine (seInvalidInputArgs).
  std::unique_ptr<TQsECPointBI> MulPointPublic(const TQsECPointBI& point, const TBigInteger& k);
  // The RFC 6979 nonce for private value d and the hash under the hash
  // class used for HMAC (the hash function that made hash).
  std::unique_ptr<TBigInteger> DeterministicNonce(const TBigInteger& d, const TBytes& hash, THashClass hmacHash,
                                                   int attempt) const;
  // SignHash with the RFC 6979 nonce of the given HMAC hash class (SignHash
  // picks it from the hash's length: 20 SHA-1, 28 SHA-224, 32 SHA-256, 48
  // SHA-384, 64 SHA-512, otherwise SHA-256).
  TBytes SignHashWith(const TBytes& hash, const TBigInteger& d, THashClass hmacHash);
  // The hash as a number: its first Size octets, big-endian.
  std::unique_ptr<TBigInteger> HashToInteger(const TBytes& hash) const;
  // Whether this is a prime curve whose P, A, B, N and G equal the P-256
  // (secp256r1) row of the named-curve table, named or explicit, and
  // GenericOnly is not set: MulPoint, key-pair generation, signing and
  // verification then run on the dedicated constant-time P-256 arithmetic
  // (keys/curves/QsP256) with results identical to the generic path's.
  bool IsP256() const;

  // When set, P-256 keeps the generic big-number path (for comparisons).
  bool GenericOnly = false;

  std::unique_ptr<TBigInteger> P, A, B, N;
  std::unique_ptr<TQsECPointBI> G;
  TBytes Seed;
  int Cofactor = 0;

 protected:
  // Builds P, A, B, N and G from the row's hexadecimal texts.
  void LoadRow(const TNamedCurveParameters& row);
};

// y^2 = x^3 + A x + B over GF(P), Jacobian coordinates.
class TQsECCryptographyFp : public TQsECCryptographyBI {
 public:
  static const TQsECCryptographyClassInfo ClassInfo;
  TQsECCryptographyClass ClassType() const override { return &ClassInfo; }
  static std::unique_ptr<TQsECCryptographyFp> Create();
  static std::unique_ptr<TQsECCryptographyFp> CreateWithParams(const TNamedCurveParameters& row);

  void CheckParams() override;
  void NegatePoint(TQsECPointBI& point) override;
  void AddPoints(const TQsECPointBI& p1, const TQsECPointBI& p2, TQsECPointBI& r) override;
  void DoublePoint(const TQsECPointBI& p1, TQsECPointBI& r) override;
  void NormalizePoint(TQsECPointBI& point) override;
  bool IsBinaryField() const override { return false; }
  bool CheckPoint(const TQsECPointBI& point) const override;

 private:
  // A = P - 3 (the NIST curves): the cheaper doubling; set by CheckParams.
  bool AIsMinus3 = false;
};

// y^2 + x y = x^3 + A x^2 + B over GF(2^m), P the reduction polynomial;
// Lopez-Dahab coordinates when A is 0 or 1, affine otherwise.
class TQsECCryptographyF2m : public TQsECCryptographyBI {
 public:
  static const TQsECCryptographyClassInfo ClassInfo;
  TQsECCryptographyClass ClassType() const override { return &ClassInfo; }
  static std::unique_ptr<TQsECCryptographyF2m> Create();
  static std::unique_ptr<TQsECCryptographyF2m> CreateWithParams(const TNamedCurveParameters& row);

  void CheckParams() override;
  void NegatePoint(TQsECPointBI& point) override;
  // With A-kind 0 or 1, p2 must be affine (seInvalidInputArgs otherwise).
  void AddPoints(const TQsECPointBI& p1, const TQsECPointBI& p2, TQsECPointBI& r) override;
  void DoublePoint(const TQsECPointBI& p1, TQsECPointBI& r) override;
  void NormalizePoint(TQsECPointBI& point) override;
  bool IsBinaryField() const override { return true; }
  bool CheckPoint(const TQsECPointBI& point) const override;

  // Bit length of A (0 for A = 0, 1 for A = 1); set by CheckParams.
  int AKind = 0;
};

// Curve25519: X25519 key agreement (mode 0) and Ed25519 signatures (mode 1).
// Points are TQsECPointX25519, private values T32BytesField.
class TQsECCryptographyX25519 : public TQsCustomECCryptography {
 public:
  static const TQsECCryptographyClassInfo ClassInfo;
  TQsECCryptographyClass ClassType() const override { return &ClassInfo; }
  TQsECCryptographyX25519();  // size 32, mode 0
  static std::unique_ptr<TQsECCryptographyX25519> Create();

  // 32 random octets as the private value, ComputePublicKey as the public.
  void GenerateKeyPair(TQsECKeyRecord& record, IQsRandom* random) override;
  int GetBitCount() const override { return 8 * Size; }
  TQsECPointClass GetPointClass() const override { return &TQsECPointX25519::ClassInfo; }
  TQsECPrivateValueClass GetPrivateKeyClass() const override { return &T32BytesField::ClassInfo; }
  // X25519(scalar, u) whatever the mode.
  std::unique_ptr<TQsCustomECPoint> MulPoint(const TQsCustomECPoint* point, const TQsPersistent* scalar) override;
  // Length must be 32 (seWrongECPointFormat); any 32 octets are taken.
  std::unique_ptr<TQsCustomECPoint> DecodePoint(const TBytes& data, int offset, int length) override;
  TBytes EncodePoint(const TQsCustomECPoint* point) override;
  // Ed25519 signature of hash as the message with the seed and public key.
  TBytes SignHash(const TBytes& hash, const TQsPersistent* privateValue, const TQsCustomECPoint* publicPoint) override;
  // Ed25519 verification; False for a malformed signature or key.
  bool VerifySign(const TBytes& hash, const TBytes& signature, const TQsCustomECPoint* publicPoint) override;

  // Mode 0: X25519(privateValue, 9); mode 1: the Ed25519 public key of the
  // seed.
  std::unique_ptr<TQsECPointX25519> ComputePublicKey(const T32BytesField& privateValue) const;

  std::uint8_t Mode = 0;
};

// TQsKey: one asymmetric key (RSA, DSA or elliptic curve), public-only or
// with its private part, as a storage item of the key stores; its
// generation, comparison, fingerprints, MGF1, the RSA operations (raw
// public/private, PKCS#1 v1.5, OAEP and PSS blocks) and DSA, and the six
// entry points Sign, SignHash, VerifySign, VerifyHashSign, Encrypt, Decrypt.
// Elliptic-curve keys hand their arithmetic to their curve object
// (keys/curves/QsVaultEC.h).
//
// Guarantees:
// - Every operation that reads or changes the key material makes the key
//   Ready first (CheckReady) and holds the key's lock; the lock is released
//   on every path. Generation and imports replace the key as a whole: the
//   key is cleared first and becomes Ready only when complete.
// - Every random value (primes, DSA secrets and nonces, padding, salts,
//   RSA blinding) is drawn from the operating system's generator, through
//   the given IQsRandom or the module's global source.
// - The RSA private operation is blinded, uses the constant-time modular
//   exponentiation of TBigInteger with CRT, and its result is checked
//   against the public operation before it is released.
// - PKCS#1 v1.5 type 2 and OAEP decoding examine the whole block without
//   secret-dependent branches or early exits and report every malformed
//   block with the one error seIPCorruptData.
// - DSA nonces and private values are uniform in [1, Q - 1]; the hash is
//   cut to the bit length of Q (FIPS 186-4); a signature with r or s
//   outside (0, Q) verifies as False.
// - Numbers are TBigInteger objects, whose memory is wiped when released.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/QsConsts.h"
#include "base/QsLogger.h"
#include "crypto/QsBigInteger.h"
#include "crypto/QsKeyDerivation.h"
#include "crypto/QsKeyStoreAccess.h"
#include "keys/key/QsRSAParams.h"
#include "keys/curves/QsVaultEC.h"
#include "keys/key/QsVaultStorageItem.h"

class IQsRandom;
class TQsKey;
class TStream;
class TQsLexemInfo;

// The objects that refer to a key (users and certificates of the key
// store) implement this; the key tells them when it was saved.
enum TQsKeyOwnerKind { okUser, okCertificate };

class IQsKeyOwner {
 public:
  virtual ~IQsKeyOwner() = default;
  virtual TQsKeyOwnerKind GetKeyOwnerKind() const = 0;
  // After the key was saved: a user saves itself again; a certificate takes
  // the new key material or refuses it (seCertKeyCannotBeChanged).
  virtual void KeyChanged(TQsKey& key) = 0;
};

// The DSA numbers of a key (any may be empty; a public key has G, P, Q, Y).
struct TQsDSANumbers {
  std::unique_ptr<TBigInteger> X;  // private value
  std::unique_ptr<TBigInteger> G;  // generator
  std::unique_ptr<TBigInteger> P;  // prime modulus
  std::unique_ptr<TBigInteger> Q;  // prime divisor of P - 1
  std::unique_ptr<TBigInteger> Y;  // public value G^X mod P
};

// The RSA numbers of a key (a public key has E and N).
struct TQsRSANumbers {
  std::unique_ptr<TBigInteger> D;     // private exponent
  std::unique_ptr<TBigInteger> P;     // prime factors
  std::unique_ptr<TBigInteger> Q;
  std::unique_ptr<TBigInteger> InvQ;  // Q^-1 mod P
  std::unique_ptr<TBigInteger> DP;    // D mod (P - 1)
  std::unique_ptr<TBigInteger> DQ;    // D mod (Q - 1)
  std::unique_ptr<TBigInteger> E;     // public exponent
  std::unique_ptr<TBigInteger> N;     // modulus
};

// A sieve of the odd numbers below a bound: the small primes of the DSA
// prime search.
class TPrimeSieve {
 public:
  // W = (bound - 3) div 64 words (a bound below 4 counts as 4).
  explicit TPrimeSieve(int bound);
  // 2 for n <= 1, 3 for n = 2, else the smallest prime of the sieve above
  // n; 0 when there is none in the sieve.
  int NextPrime(int n) const;
  // 2 and every prime of the sieve, ascending.
  std::vector<int> Primes() const;
  // The largest odd number the sieve covers.
  int LastOdd() const { return 2 * static_cast<int>(Bits.size()) * 32 + 1; }

 private:
  bool IsComposite(int index) const { return (Bits[index / 32] >> (index % 32)) & 1u; }
  std::vector<std::uint32_t> Bits;
};

// The formats ExportToStream writes (see TQsKey::ExportToStream).
enum TQsKeyFormat : int {
  kfDefault,   // PEM of the algorithm's DER (OpenSSH container for Curve25519); one-line OpenSSH public key
  kfDER,       // PKCS#8 PrivateKeyInfo as raw DER; public: SubjectPublicKeyInfo as raw DER
  kfPKCS8,     // PEM "PRIVATE KEY"; public: PEM "PUBLIC KEY" (SubjectPublicKeyInfo)
  kfPKCS8enc,  // PEM "ENCRYPTED PRIVATE KEY", PBES2 (private keys only)
  kfIETF,      // RFC 4716 blocks: ssh.com private key blob or SSH2 public key blob
  kfPKCS1      // as kfDefault for private keys; PEM of the algorithm's public DER
};

class TQsKey : public TQsStorageItem, public IQsKeyAccess {
 public:
  // Not Ready, algorithm aaRSA, PSS and OAEP parameters at their defaults;
  // joins list when given.
  explicit TQsKey(TQsStorageList* list = nullptr);
  ~TQsKey() override;

  // ---- storage item
  std::unique_ptr<TQsStorageItem> NewItem(TQsStorageList* list) const override;
  bool IsOwnClass(const TQsPersistent* source) const override;
  // seCertStorageCannotBeChanged when a certificate refers to the key and
  // list is another list.
  void SetStorageList(TQsStorageList* list) override;
  // The base save, then every owner is told (KeyChanged).
  void SaveToStorage() override;
  // False for another class; both keys made Ready; same algorithm; public
  // numbers equal, and private numbers too when both keys are private.
  bool IsEqual(const TQsPersistent* other) override;

  // ---- owners (users and certificates referring to the key; not owned)
  // Adds owner when it implements IQsKeyOwner; anything else is ignored.
  void AttachOwner(TObject* owner);
  void DetachOwner(TObject* owner);
  int GetOwnerCount() const { return static_cast<int>(Owners.size()); }

  // ---- accessors (no lock; 0 or False for a key that is not Ready)
  TQsAsymmetricAlgorithm GetAlgorithm() const { return Algorithm; }
  // Octets: DSA ceil(bits(P)/8), RSA ceil(bits(N)/8).
  int GetKeySize() const;
  int GetBitCount() const;
  bool GetIsPrivate() const;
  const TQsDSANumbers& GetDSANumbers() const { return DSA; }
  const TQsRSANumbers& GetRSANumbers() const { return RSA; }
  // The EC record (curve name, curve object, public point, private value).
  const TQsECKeyRecord& GetECRecord() const { return EC; }
  TQsECName GetCurveName() const { return EC.CurveName; }
  // The key's RSASSA-PSS parameters for the caller to set: from this call
  // on they count as given, whatever values they keep (the defaults too),
  // and PSS signatures use them (SignaturePSSParams).
  TQsPSSParams& GetPSSParams() {
    PSSParamsGiven = true;
    return *PSSParams;
  }
  // The same parameters to read; reading does not make them given. While
  // none were given (this class's mutable GetPSSParams, SetPSSParams or a
  // restriction with parameters), a PSS signature follows the caller's
  // hash instead (SignaturePSSParams).
  const TQsPSSParams& GetPSSParams() const { return *PSSParams; }
  TQsOAEPParams& GetOAEPParams() { return *OAEPParams; }
  // Copy into the key's own parameters, which from then on fix the MGF1
  // hash and salt length of PSS signatures; null raises seInvalidInputArgs.
  void SetPSSParams(const TQsPSSParams* params);
  // The PSS parameters a signature with hash (hashLength octets) uses: the
  // key's own when they were given (even when equal to the defaults) or
  // hash is haNone; otherwise MGF1 with hash and a salt of hashLength
  // octets (RFC 8017 9.1 note 4, the TLS 1.3 rule), and for verifying
  // (forVerify) any salt length the signature carries (SaltLength -1), as
  // openssl does by default.
  TQsPSSParams SignaturePSSParams(TQsHashAlgorithm hash, int hashLength, bool forVerify) const;
  void SetOAEPParams(const TQsOAEPParams* params);

  // ---- RSASSA-PSS keys (RFC 4055 1.2): an RSA key whose algorithm
  // identifier is id-RSASSA-PSS (1.2.840.113549.1.1.10) may only sign and
  // verify with RSASSA-PSS; PKCS#1 v1.5 signing and every encryption are
  // refused with seImproperPaddingMode, a PKCS#1 v1.5 signature verifies as
  // False. The restriction is kept by Assign and cleared with the key data
  // (FreeData); SubjectPublicKeyInfo and PKCS#8 readers set it, EncodePKCS8
  // writes it back under the same identifier.
  // Whether the key is restricted to RSASSA-PSS.
  bool GetIsRSAPSSKey() const { return RSAPSSKey; }
  // The DER RSASSA-PSS-params of the restriction as read (empty when the
  // identifier had none: any hash and salt length).
  const TBytes& GetRSAPSSKeyParameters() const { return RSAPSSKeyParameters; }
  // Restricts an RSA key to RSASSA-PSS with parameters (DER, may be empty),
  // or lifts the restriction (restricted false: parameters ignored). Given
  // parameters are decoded first (DecodeRSAPSSKeyParameters' errors, nothing
  // changed) and become the key's PSSParams. seInvalidInputArgs for a
  // restriction of a key that is not RSA. Under the lock; not saved.
  void SetRSAPSSRestriction(bool restricted, const TBytes& parameters = TBytes());
  // The RSASSA-PSS-params of an id-RSASSA-PSS key identifier into decoded:
  // strict DER of that structure and nothing after it (seWrongDataFormat
  // otherwise), then TQsPSSParams::Decode (its errors).
  static void DecodeRSAPSSKeyParameters(const TBytes& parameters, TQsPSSParams& decoded);

  // ---- key material from importers
  // Returns when Ready, else seBrokenKey.
  void RaiseIfBroken() const;
  // SetRSAKey with the numbers of the access interface.
  void SetRSAParameters(TQsRSAParameters&& parameters) final;
  // Clears the key and reads data: kefDefault DecodeDER, kefPKCS8
  // DecodePKCS8, kefOpenSSL DecodeOpenSSLDER, kefPVK ImportCryptoAPIBlob;
  // another format seWrongDataFormat; seBrokenKey when not Ready after.
  // GetSubjectPublicKeyInfo is GetKeyDER (QsVaultKeyDER.cpp).
  void ImportFromBytes(const TBytes& data, TQsKeyExFormat format, TQsAsymmetricAlgorithm algorithm,
                       bool publicOnly) final;
  TBytes GetSubjectPublicKeyInfo() final;
  void ImportCryptoAPIBlob(const TBytes& blob) final;
  // Replaces the key by an RSA key of these numbers (E and N required; D
  // with P and Q for a private key; missing InvQ, DP, DQ are computed):
  // cleared first, Ready when complete, then saved. Inconsistent numbers
  // raise seBrokenKey and leave the key cleared.
  void SetRSAKey(TQsRSANumbers&& numbers);
  // The same for DSA (G, P, Q and Y or X required; Y computed from X). A P
  // above MaxDSAPrimeBits or a Q above MaxDSASubprimeBits (the longest of
  // FIPS 186-4) is seBrokenKey: no key file or peer decides how long the
  // key's arithmetic runs.
  void SetDSAKey(TQsDSANumbers&& numbers);
  static constexpr int MaxDSAPrimeBits = 10000;
  static constexpr int MaxDSASubprimeBits = 256;
  // The same for EC: the record's curve object and public point are
  // required; the public point must be on the curve (seBrokenKey).
  void SetECKey(TQsECKeyRecord&& record);
  // When InvQ is not Q^-1 mod P but P^-1 mod Q, swaps P and Q; otherwise
  // seBrokenKey. Then DP := D mod (P - 1), DQ := D mod (Q - 1).
  void NormalizeRSACRT();
  // Y := G^X mod P.
  void ComputeDSAPublicKey();

  // ---- generation
  // aaRSA or aaDSA of BitCount bits (a positive multiple of 128). aaEC
  // raises seUseGenerateECMethod, a bad count seBitCountMultiple, both
  // before the key is touched. Null random: the global source.
  void Generate(TQsAsymmetricAlgorithm algorithm, int bitCount, IQsRandom* random = nullptr);
  // A new key pair on a named curve (x25519: an X25519 key, mode 0). A
  // failure of the curve object leaves the key cleared. Null random: the
  // global source.
  void GenerateEC(TQsECName name, IQsRandom* random = nullptr);

  // ---- comparison and fingerprints
  // The SSH2 public key blob (RFC 4253 6.6) of an RSA or DSA key.
  TBytes EncodeSSH2PublicKeyBlob();
  TBytes GetSSHPublicKeyBlob() final { return EncodeSSH2PublicKeyBlob(); }
  // Replaces the key by the public key of an SSH2 blob (RSA "ssh-rsa",
  // "rsa-sha2-256/512"; DSA "ssh-dss"; EC "ecdsa-..." with a curve name,
  // "ssh-ed25519"): seInvalidPublicKeyAlgorithm for another name,
  // seUnknownEllipticCurveId for an unknown curve, seWrongECPointFormat
  // for a point that does not decode, seUnexpectedEOP for a short blob,
  // seBrokenKey for octets left over or numbers that make no key; Ready
  // only when complete.
  void ImportSSH2PublicKeyBlob(const TBytes& blob);
  // ImportSSH2PublicKeyBlob under the lock, then SaveToStorage.
  void SetSSHPublicKeyBlob(const TBytes& blob) final;
  // The digest of the SSH2 public key blob.
  TBytes GetFingerprint(TQsHashAlgorithm hash);
  // The fingerprint as lower-case hex pairs joined by ':'.
  std::string GetFingerprintString(TQsHashAlgorithm hash);
  // RFC 8017 B.2.1 MGF1: length octets of mask from seed (0: empty).
  static TBytes MGF1(const TBytes& seed, int length, TQsHashAlgorithm hash);

  // ---- key files: one-line SSH public keys, ssh.com private key blobs,
  // PuTTY private key files, CryptoAPI blobs, PEM and RFC 4716 blocks
  // Forward to SetSSHPublicKeyBlob and EncodeSSH2PublicKeyBlob.
  void SetSSH2PublicKeyBlob(const TBytes& blob) { SetSSHPublicKeyBlob(blob); }
  TBytes EncodeIETFPublicKey() { return EncodeSSH2PublicKeyBlob(); }
  // The blob and comment of "<name> <base64> <comment>": the Base64 field
  // lies between the first blank and the next (or the end); the comment is
  // everything after that blank, unchanged (empty when there is none). A
  // line without a blank gives an empty blob.
  static TBytes ParseOpenSSHPublicKeyLine(const std::string& line, std::string& comment);
  // Writes "<key's SSH key name> <base64 of blob> <comment>\n" (UTF-8);
  // the blank before the comment is written also for an empty comment. An
  // empty blob raises seInvalidInputArgs; a key that is not Ready raises.
  void WriteOpenSSHPublicKey(TStream& stream, const TBytes& blob, const std::string& comment);
  // Replaces the key by the RSA or DSA key of an ssh.com private key blob,
  // plain ("none") or triple-DES encrypted ("3des-cbc") under password.
  // False (key cleared, not Ready) for a blob of another kind (magic, key
  // type or cipher); seUnexpectedEOP for a short blob; seBrokenKey for
  // numbers that make no key (a wrong password shows so). Saved when read.
  bool ReadIETFPrivateKey(const TBytes& blob, const std::string& password);
  // The ssh.com private key blob of a Ready private RSA or DSA key, triple-
  // DES encrypted when password is not empty. seNotCompatibleFormatWithECKey
  // for an EC key, seKeyNotPrivate for a public key.
  TBytes WriteIETFPrivateKey(const std::string& password);
  // Replaces the key by the key of a PuTTY private key file (versions 2 and
  // 3, its text split into lines) and returns the file's comment. The MAC is
  // compared in constant time; Argon2 costs above the key's limits
  // (GetKDFLimits: by default PuTTY's own memory, 8 MiB, work of 5,000,000
  // KiB x passes, 610 passes over 8 MiB, and 16 lanes) are refused with
  // seUnsupportedKeyEncryption naming the cost,
  // costs below 1 with seUnsupportedKeyEncryption too, before any work.
  // Errors: seBrokenKey (line counts, missing public blob, MAC mismatch or
  // wrong password), seUnknownAlgorithm, sePasswordNotSpecified,
  // seUnsupportedKeyEncryption, seInvalidCipherAlgorithm, seUnexpectedEOP;
  // the key is then cleared.
  std::string ReadPuTTYKey(const std::vector<std::string>& lines, const std::string& password);
  // The Argon2 memory and work (memory in KiB times passes) a PuTTY file
  // may ask for: by default what puttygen writes at ten times its default
  // time on a machine up to some 2.5 times as fast as one where it chooses
  // 233 passes (8 MiB, up to 610 passes; see TQsKDFLimits), raised up to
  // the hard caps by SetKDFLimits or SetPuTTYArgon2Limits (for files made
  // with larger costs on purpose). The hard caps: 256 MiB, and the work of
  // 256 passes over it.
  static constexpr int DefaultPuTTYArgon2MemoryKiB = 8192;
  static constexpr std::int64_t DefaultPuTTYArgon2Work = 5000000;
  static constexpr int MaxPuTTYArgon2MemoryKiB = 262144;  // 256 MiB
  static constexpr std::int64_t MaxPuTTYArgon2Work = std::int64_t{MaxPuTTYArgon2MemoryKiB} * 256;
  static constexpr int MaxPuTTYArgon2Lanes = 16;
  // The costs the key files this key reads may ask for (TQsKDFLimits: the
  // iteration count of an encrypted PKCS#8 key, the bcrypt rounds of an
  // OpenSSH key, the Argon2 memory, work and lanes of a PuTTY file),
  // checked before any derivation runs. SetKDFLimits raises
  // seInvalidInputArgs for a limit below 1 or an Argon2 limit above its
  // hard cap (the limits stay as they were).
  void SetKDFLimits(const TQsKDFLimits& limits);
  TQsKDFLimits GetKDFLimits() const;
  // Sets the Argon2 memory (KiB) and work (KiB x passes) limits alone, as
  // SetKDFLimits does.
  void SetPuTTYArgon2Limits(int memoryKiB, std::int64_t work);
  int GetPuTTYArgon2MemoryLimit() const { return static_cast<int>(GetKDFLimits().MaxArgon2MemoryKiB); }
  std::int64_t GetPuTTYArgon2WorkLimit() const { return GetKDFLimits().MaxArgon2Work; }
  // Offsets and widths (octets) of the numbers of a CryptoAPI RSA blob of L
  // bits: k = ceil(L / 8), h = ceil(L / 16); computed in 64 bits.
  struct TCryptoAPIRSALayout {
    std::uint64_t ModulusSize, HalfSize;
    std::uint64_t Exponent, Modulus, Prime1, Prime2, Exponent1, Exponent2, Coefficient, PrivateExponent;
    std::uint64_t PublicEnd, PrivateEnd;  // blob lengths the two blob types need
  };
  // The same for a DSS blob: a = ceil(L / 8), the size of P.
  struct TCryptoAPIDSSLayout {
    std::uint64_t PSize;
    std::uint64_t P, Q, G, YOrX;
    std::uint64_t PublicEnd, PrivateEnd;  // including counter and seed
  };
  static TCryptoAPIRSALayout GetRSABlobLayout(std::uint32_t bits);
  static TCryptoAPIDSSLayout GetDSSBlobLayout(std::uint32_t bits);
  // Fills the key from a CryptoAPI PUBLICKEYBLOB or PRIVATEKEYBLOB (RSA1,
  // RSA2, DSS1, DSS2): seBrokenKey for fewer than 16 octets or a magic that
  // does not fit the blob type, seWrongDataFormat for another blob type or
  // algorithm, seInvalidInputArgs when the blob is shorter than its layout;
  // Ready only when complete.
  void DecodeCryptoAPIBlob(const TBytes& blob);
  // The body and "Comment:" header of a PEM or RFC 4716 block whose BEGIN
  // line is lines[0] and whose END line is endLine (matched ASCII case-
  // insensitively at the start of a trimmed line). Headers are skipped,
  // backslash-continued headers joined; seBrokenKey without the END line.
  static TBytes ReadArmoredBlock(const std::vector<std::string>& lines, const std::string& endLine,
                                 std::string& comment);
  // ReadArmoredBlock, decrypting a body that carries "Proc-Type:
  // 4,ENCRYPTED" and "DEK-Info:" as the second and third lines. A CBC body
  // must end in valid PKCS#7 padding, checked in constant time and removed
  // (seBrokenKey otherwise, the usual sign of a wrong password); an unknown
  // or missing cipher raises seCipherNotSupported, a bad IV seBrokenKey.
  static TBytes ReadOpenSSLEncryptedPEM(const std::vector<std::string>& lines, const std::string& password,
                                        const std::string& endLine, std::string& comment);
  // Writes "Proc-Type: 4,ENCRYPTED", "DEK-Info: <name>,<iv hex>" and an
  // empty line, and encrypts body in place under a fresh random IV (a CBC
  // body gets PKCS#7 padding first). seCipherNotSupported for Blowfish and
  // CAST-128.
  static void WriteOpenSSLEncryptedPEM(TStream& stream, const std::string& password, TQsSymmetricAlgorithm cipher,
                                       TBytes& body);
  // ---- key files: EC parameters, DER key structures, PKCS#8, OpenSSH
  // The readers replace the key as a whole and leave it Ready only when it
  // is complete and consistent. Input that does not fit the expected
  // structure leaves the key not Ready without an error (the callers turn
  // that into seBrokenKey); the errors named below propagate.
  //
  // DER ECParameters (named, explicit prime or binary field) into the key's
  // curve; seUnknownECParametersFormat when it does not decode,
  // seUnknownEllipticCurveId for an unknown named curve,
  // seUnsupportedECParameters for an explicit field above 1024 bits or
  // explicit parameters that are not those of a named curve (field, a, b,
  // generator, order and cofactor; without a cofactor they are refused as
  // well); explicit parameters of
  // a named curve make a key of that curve (GetCurveName), kept in the
  // explicit form for writing back.
  void ReadECParametersDER(const TBytes& der);
  // The same from a decoded ECParameters node (the CHOICE or its chosen
  // alternative). The key must have no curve object yet.
  void ReadECParameters(TQsLexemInfo* lexem);
  // DER ECParameters of the key's curve: Named for a named-curve object,
  // else Specified; seUnsupportedECParameters for Curve25519 or a binary
  // polynomial that is neither a trinomial nor a pentanomial.
  TBytes WriteECParameters();
  // A SEC1 ECPrivateKey; its own [0] parameters, else externalParams (DER
  // ECParameters; empty: seUnknownECParametersFormat). The public point is
  // always recomputed from the private value.
  void ReadECPrivateKey(const TBytes& der, const TBytes& externalParams);
  // An OCTET STRING of exactly 32 octets as the private value of an X25519
  // (mode 0) or Ed25519 (mode 1) key.
  void ReadCurve25519PrivateKey(const TBytes& der, int mode);
  // Makes the key's curve a Curve25519 object in mode; non-empty params
  // (ENUMERATED 1 X25519, 2 Ed25519) decide the mode instead.
  void SetCurve25519Params(const TBytes& params, int mode);
  // The ENUMERATED parameter of the key's Curve25519 curve.
  TBytes GetCurve25519Params();
  // Which algorithm DER (PKCS#1 RSA, DSA sequence, SEC1 or
  // SubjectPublicKeyInfo EC) the bytes hold; False when none fits.
  bool DetectDER(const TBytes& der, TQsAsymmetricAlgorithm& algorithm, bool& publicOnly);
  // Reads the algorithm DER of algorithm (public or private form); a public
  // aaRSA key may also be the SubjectPublicKeyInfo of an id-RSASSA-PSS key,
  // which then becomes an RSASSA-PSS key.
  void DecodeDER(const TBytes& der, TQsAsymmetricAlgorithm algorithm, bool publicOnly);
  // The algorithm DER of the key (seKeyNotReady unless Ready). A Curve25519
  // private key gives an "openssh-key-v1" container (password and cipher
  // apply only there); its public key a SubjectPublicKeyInfo under
  // 1.3.101.100 with the ENUMERATED mode.
  TBytes EncodeDER(bool publicOnly, const std::string& password = std::string(),
                   TQsSymmetricAlgorithm cipher = saAES256_ctr);
  // The OpenSSL layouts of an RSA or DSA key (public or private).
  void DecodeOpenSSLDER(const TBytes& der, bool publicOnly);
  // EncodeDER of the private form when the key has one, else the public.
  TBytes GetKeyDER();
  // Public keys from the pieces of a SubjectPublicKeyInfo: DSA Y (DER
  // INTEGER) with the DER P, Q, G; an EC point with DER ECParameters; a
  // 32-octet Curve25519 point (mode 0 X25519, 1 Ed25519). seBrokenKey for
  // pieces that do not decode.
  void SetDSAPublicKey(const TBytes& y, const TBytes& params);
  void SetECPublicKey(const TBytes& point, const TBytes& params);
  void SetCurve25519PublicKey(const TBytes& point, int mode);
  // PKCS#8 PrivateKeyInfo (RSA, DSA, EC, X25519, Ed25519); an RSA key
  // under id-RSASSA-PSS becomes an RSASSA-PSS key (parameters that do not
  // decode leave it not Ready).
  void DecodePKCS8(const TBytes& der);
  // The public key as an X.509 SubjectPublicKeyInfo (RFC 5280 4.1.2.7), the
  // form openssl's "PUBLIC KEY" carries: rsaEncryption with NULL (an
  // RSASSA-PSS key: id-RSASSA-PSS with its parameters as read), id-dsa with
  // Dss-Parms and INTEGER y (RFC 3279), id-ecPublicKey with the curve, and
  // id-X25519 / id-Ed25519 with the 32 raw octets (RFC 8410).
  // seKeyNotReady unless Ready.
  TBytes EncodeSubjectPublicKeyInfo();
  // EncryptedPrivateKeyInfo (PBES1, PBES2, PKCS#12 PBE); a wrong password
  // leaves the key not Ready. An iteration count above the key's limit
  // (GetKDFLimits) raises seUnsupportedKeyEncryption naming it, before any
  // derivation.
  void DecodeEncryptedPKCS8(const TBytes& der, const std::string& password);
  // The same, returning why no key came out: seSuccess (Ready),
  // seWrongDataFormat (not an EncryptedPrivateKeyInfo),
  // seUnsupportedKeyEncryption (a scheme, key derivation or cipher not
  // decrypted here, e.g. scrypt), sePasswordNotSpecified (no password and
  // the data did not decrypt without one) or seBrokenKey (decrypted into no
  // key: a wrong password or damaged data). A count above the limit raises,
  // as above.
  TQsErrorCode DecodeEncryptedPKCS8Reason(const TBytes& der, const std::string& password);
  // PrivateKeyInfo of a Ready private key (seKeyNotReady, seBrokenKey for
  // a public one). X25519 keys carry 1.3.101.110, Ed25519 1.3.101.112,
  // RSASSA-PSS keys 1.2.840.113549.1.1.10 with their parameters as read.
  TBytes EncodePKCS8();
  // PBES2 with PBKDF2 (10000 iterations, random salt and IV of one block;
  // HMAC-SHA-256 named in the structure for 32-octet keys, else the
  // default HMAC-SHA-1) and PKCS#7 padding; ciphers AES-128/192/256-CBC
  // and 3DES-CBC (seCipherNotSupported otherwise).
  TBytes EncodeEncryptedPKCS8(const std::string& password, TQsSymmetricAlgorithm cipher);
  // An "openssh-key-v1" container (RSA, Ed25519, ECDSA; plain or bcrypt
  // with any cipher of the SSH list): seWrongDataFormat for a bad
  // container (0 bcrypt rounds included), an unsupported key type or a
  // wrong password, sePasswordNotSpecified, seUnsupportedKeyEncryption
  // (another KDF, or more bcrypt rounds than the key's limit, refused
  // before any derivation), seInvalidCipherAlgorithm, seUnexpectedEOP for
  // a short one.
  void ReadOpenSSHPrivateKey(const TBytes& data, const std::string& password);
  // The container of a Ready Curve25519 private key, encrypted with
  // cipher under bcrypt-pbkdf (16 rounds) when password is not empty.
  TBytes WriteOpenSSHPrivateKey(const std::string& password, TQsSymmetricAlgorithm cipher);

  // ---- import and export entry points (QsVaultKeyImport.cpp)
  // The most octets ImportFromStream reads; the rest of a stream is ignored.
  static constexpr std::int64_t MaxImportSize = 0x100000;
  // Replaces the key by the key file at the stream's position and returns
  // its comment (empty when the format has none). The format is told by
  // the first line (after any text before a PEM or RFC 4716 BEGIN line):
  // PuTTY files, one-line OpenSSH public keys, PEM / RFC 4716 blocks by
  // their exact BEGIN line; anything else is probed as DER (algorithm DER,
  // then PKCS#8, then SubjectPublicKeyInfo, then encrypted PKCS#8, then
  // the key store's record; an
  // EncryptedPrivateKeyInfo that does not decrypt, DER or PEM, raises its
  // reason: seUnsupportedKeyEncryption, sePasswordNotSpecified, or
  // seBrokenKey "Key is broken: wrong password or damaged data"; a cost
  // above the key's derivation limits raises seUnsupportedKeyEncryption
  // naming it, whatever the format, before any derivation). At most
  // MaxImportSize octets
  // are read. Runs under the key's lock; any failure leaves the key without
  // data: the reader's own error, or seBrokenKey when no reader made the
  // key Ready (": Stream.Position = Stream.Size" added for an exhausted
  // stream). A Ready key is then saved (SaveToStorage).
  std::string ImportFromStream(TStream& stream, const std::string& password);
  void ImportFromStreamWithPassword(TStream& stream, const std::string& password) {
    ImportFromStream(stream, password);
  }
  // ImportFromStream of the file (opened for reading, closed afterwards).
  std::string ImportFromFile(const std::string& fileName, const std::string& password);
  void ImportFromFileWithPassword(const std::string& fileName, const std::string& password) {
    ImportFromFile(fileName, password);
  }
  // Writes the key in format (see TQsKeyFormat) at the stream's position;
  // a password or comment counts when not empty. Refused before anything is
  // written: seKeyNotReady; for publicOnly kfPKCS8enc
  // (seNotCompatibleFormatWithPublicKeyOnly) or a password
  // (seNotCompatibleFormatWithPassphrase); a private export of a public key
  // (seKeyNotPrivate); a password with kfDER or kfPKCS8 (seNotCompatible-
  // FormatWithPassphrase); a comment with a private export other than kfIETF
  // (seNotCompatibleFormatWithComment); a private kfIETF export of an EC key
  // (seNotCompatibleFormatWithECKey) or with a password and a cipher other
  // than saTripleDES_cbc (seCipherNotSupported). kfDefault and kfPKCS1
  // private keys with a password get the legacy PEM encryption (Curve25519
  // keys: the OpenSSH container's own). A public kfDER / kfPKCS8 export
  // writes EncodeSubjectPublicKeyInfo (raw / PEM "PUBLIC KEY"), the form
  // other applications read; kfPKCS1 keeps the algorithm's own DER. The key
  // is left unchanged.
  void ExportToStream(TStream& stream, bool publicOnly, const std::string& password, TQsSymmetricAlgorithm cipher,
                      TQsKeyFormat format, const std::string& comment);
  // ExportToStream into the file: the export is made in memory first, so a
  // refused export leaves an existing file untouched; the file is then
  // created or emptied and written. Private key files get mode 0600 (also
  // when the file existed), public ones 0644 when created.
  void ExportToFile(const std::string& fileName, bool publicOnly, const std::string& password,
                    TQsSymmetricAlgorithm cipher, TQsKeyFormat format, const std::string& comment);

  // ---- signing, verification, encryption
  // Hash = digest of data (data itself for haNone), then SignHash.
  TBytes Sign(const TBytes& data, TQsHashAlgorithm hash, TQsPaddingMode padding);
  // seCannotSignData for a public key; DSA ignores hash and padding.
  TBytes SignHash(const TBytes& hash, TQsHashAlgorithm hashAlgorithm, TQsPaddingMode padding);
  bool VerifySign(const TBytes& data, const TBytes& signature, TQsHashAlgorithm hash, TQsPaddingMode padding);
  bool VerifyHashSign(const TBytes& hash, const TBytes& signature, TQsHashAlgorithm hashAlgorithm,
                      TQsPaddingMode padding);
  // RSA only (seDSACannotEncrypt / seECCannotEncrypt); padding pmPKCS2,
  // pmOAEP or pmNone (seImproperPaddingMode).
  TBytes Encrypt(const TBytes& data, TQsPaddingMode padding);
  // Also seCannotDecryptData for a public key, "Invalid message length"
  // (seErrorEncryptingData) unless data has GetKeySize octets, and
  // RSAPrivateOperation's error for a ciphertext of N or more.
  TBytes Decrypt(const TBytes& data, TQsPaddingMode padding);

  // ---- RSA building blocks (key Ready, lock held by the caller)
  // The work a key may ask of the RSA operations: a modulus of at most
  // MaxRSAModulusBits, and above MaxRSASmallModulusBits a public exponent
  // of at most MaxRSALargeModulusExponentBits (a certificate or key file
  // past them would cost minutes); refused before any arithmetic with
  // seErrorEncryptingData naming the bound.
  static constexpr int MaxRSAModulusBits = 16384;
  static constexpr int MaxRSASmallModulusBits = 3072;
  static constexpr int MaxRSALargeModulusExponentBits = 64;
  // m^E mod N as k octets; an input of N or more is refused (never
  // reduced): seErrorEncryptingData "message representative out of range";
  // a key past the bounds above as said there.
  TBytes RSAPublicOperation(const TBytes& input);
  // c^D mod N as k octets: blinded CRT, checked against the public
  // operation (seBrokenKey when the check fails); an input of N or more is
  // refused: seErrorEncryptingData "ciphertext representative out of
  // range"; a key past the bounds above as said there.
  TBytes RSAPrivateOperation(const TBytes& input);
  TBytes EncodeEncryptionBlock(const TBytes& message, TQsPaddingMode padding);
  TBytes DecodeEncryptionBlock(const TBytes& block, TQsPaddingMode padding);
  TBytes EncodeSignatureBlock(const TBytes& hash, TQsHashAlgorithm hashAlgorithm, TQsPaddingMode padding);
  bool CheckSignatureBlock(const TBytes& hash, const TBytes& block, TQsHashAlgorithm hashAlgorithm,
                           TQsPaddingMode padding);
  TBytes SignHashRSA(const TBytes& hash, TQsHashAlgorithm hashAlgorithm, TQsPaddingMode padding);
  bool VerifyHashSignRSA(const TBytes& hash, const TBytes& signature, TQsHashAlgorithm hashAlgorithm,
                         TQsPaddingMode padding);
  // The DER DigestInfo prefix of RFC 8017 9.2 (empty for haNone;
  // seInvalidHashAlgorithm for others).
  static TBytes GetDigestInfoPrefix(TQsHashAlgorithm hash);

  // ---- DSA building blocks (key Ready, lock held by the caller)
  // r || s, each half max(length(hash), octets(Q)) long.
  TBytes SignHashDSA(const TBytes& hash, IQsRandom* random = nullptr);
  bool VerifyHashSignDSA(const TBytes& hash, const TBytes& signature);

  // ---- EC building blocks (key Ready, lock held by the caller): the curve
  // object's SignHash with the private value and public point, and its
  // VerifySign with the public point.
  TBytes SignHashEC(const TBytes& hash);
  bool VerifyHashSignEC(const TBytes& hash, const TBytes& signature);

 protected:
  void InternalAssign(const TQsPersistent* source) override;
  void FreeData() override;

 private:
  void GenerateRSA(int bitCount, IQsRandom* random);
  void GenerateDSA(int bitCount, IQsRandom* random);
  static void GenerateDSAPrimes(int l, int n, IQsRandom* random, std::unique_ptr<TBigInteger>& p,
                                std::unique_ptr<TBigInteger>& q);
  static std::unique_ptr<TBigInteger> GenerateDSAGenerator(const TBigInteger& q, const TBigInteger& p,
                                                           IQsRandom* random);
  // The private operation; checkResult compares the result's public
  // operation with the input (the signing path verifies the whole
  // signature instead).
  TBytes PrivateOperation(const TBytes& input, bool checkResult);
  // Fill the key from numbers, check them and set Ready (no lock, no save);
  // seBrokenKey (key cleared) when they make no key.
  void InstallRSA(TQsRSANumbers&& numbers);
  void InstallDSA(TQsDSANumbers&& numbers);
  void InstallEC(TQsECKeyRecord&& record);
  // An EC key from the fields of an SSH2 blob: Ed25519 (no curve name) or
  // the curve's SSH name, and the encoded public point.
  void ImportSSH2ECBlob(bool ed25519, const std::string& curveName, const TBytes& point);
  void EncodeSSH2ECBlob(TBytes& blob) const;
  bool IsEqualEC(const TQsKey& other, bool publicOnly) const;
  // target := a copy of source (curve object of the same class with the
  // same parameters and mode, point and private value copied).
  static void CopyECRecord(const TQsECKeyRecord& source, TQsECKeyRecord& target);
  bool IsEqualDSA(const TQsKey& other, bool publicOnly) const;
  bool IsEqualRSA(const TQsKey& other, bool publicOnly) const;

  std::vector<IQsKeyOwner*> Owners;
  std::vector<TObject*> OwnerObjects;  // the same owners as attached
  TQsAsymmetricAlgorithm Algorithm = aaRSA;
  std::unique_ptr<TQsPSSParams> PSSParams;
  // Set by SetPSSParams, the mutable GetPSSParams and a restriction with
  // parameters; cleared only with the whole object.
  bool PSSParamsGiven = false;
  std::unique_ptr<TQsOAEPParams> OAEPParams;
  // Set only on aaRSA keys; RSAPSSKeyParameters empty unless RSAPSSKey.
  bool RSAPSSKey = false;
  // The key-file readers' derivation limits (SetKDFLimits), under the
  // key's lock.
  TQsKDFLimits KDFLimits;
  TBytes RSAPSSKeyParameters;
  TQsDSANumbers DSA;
  TQsRSANumbers RSA;
  TQsECKeyRecord EC;
  // RSA blinding pair for N: A = r^E and AInv = r^-1 (mod N) as octets of
  // N's length in the form TBigInteger::RSABlindingForm gives (empty until
  // drawn), squared before each further use and
  // drawn afresh every BlindingUses operations; wiped with the key
  // material.
  TBytes BlindA, BlindAInv;
  int BlindingUses = 0;
};

namespace QsVaultKey {
// A uniform random number in [1, bound - 1] (bound > 2), drawn by rejection
// from random.
std::unique_ptr<TBigInteger> RandomBelow(const TBigInteger& bound, IQsRandom* random);

// The constant-time checks of the decryption blocks: they read every octet
// of their input and have no branch or memory access that depends on it.
// Both return all ones for a well-formed block and zero otherwise, and give
// the position where the message starts.
// PKCS#1 v1.5 type 2: 00 02, at least eight non-zero octets, 00 (length >= 11).
std::uint32_t CheckPKCS1Type2(const Byte* block, std::uint32_t length, std::uint32_t& messageStart);
// OAEP: first is the block's first octet; db (dbLength octets) must start
// with lHash (hLength octets), then zero octets and 01.
std::uint32_t CheckOAEP(Byte first, const Byte* db, std::uint32_t dbLength, const Byte* lHash, std::uint32_t hLength,
                        std::uint32_t& messageStart);
}  // namespace QsVaultKey

// TQsPKCS12Processor: the reader of password-protected PKCS#12 files (PFX,
// RFC 7292). It sorts a file's safe bags into four lists (private keys,
// certificates, CRLs, secrets), each bag with its friendly name and local
// key identifier, and gives every certificate the private key whose bag
// carries the same local key identifier. There is no writer.
//
// Guarantees:
// - When the file carries MAC data, the HMAC over the authenticated safe is
//   checked (compared in constant time) before any bag is decrypted or
//   decoded; a wrong password or a damaged file is sePKCS12DataBroken and
//   yields no bag at all.
// - Encrypted contents and shrouded key bags must decrypt to well-formed
//   PKCS#7 padding (block ciphers) and to what they hold (a SafeContents, a
//   PKCS#8 PrivateKeyInfo) before anything of them is read or handed on,
//   so a wrong password on a file without MAC is an error
//   (sePKCS12DataBroken) every time, also when the padding checks by
//   chance, never garbage keys.
// - Work and memory are bounded by the input: the file is read up to
//   MaxPFXSize octets; each key-derivation iteration count is at most
//   MaxIterations and their sum over one import (both tries of an empty
//   password together) at most MaxTotalIterations; PBES1 with MD2 counts
//   eight times (TQsKeyDerivationProcessor::IterationWeight)
//   (seUnsupportedKeyEncryption naming the count and the limit beyond
//   either). The counts a file shows in the clear (the MAC's, the
//   encrypted contents', the shrouded key bags' outside encrypted
//   contents: all of them in the files openssl writes) are summed before
//   the first derivation, so such a file past a limit is refused before
//   any derivation runs; a count inside encrypted contents is charged
//   before its own derivation, so the work never passes the limits;
//   safe-contents bags nest at most MaxNestingDepth levels
//   (seWrongPKCS12Context deeper).
// - Decrypted key material is wiped once it has been decoded.
// - Every failure is an EQsError; bags finished before it stay in the lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "keys/key/QsVaultKey.h"
#include "keys/key/QsVaultStorageItem.h"
#include "rtl/Object.h"
#include "rtl/RtlTypes.h"
#include "rtl/Stream.h"
#include "x509/QsVaultCRL.h"
#include "x509/QsVaultCertificate.h"

class TQsLexemInfo;

// One decoded safe bag.
class TQsPKCS12Bag : public TObject {
 public:
  // The decoded TQsKey, TQsCertificate or TQsCRL, owned by the bag until a
  // consumer moves it out; null for a secret bag.
  std::unique_ptr<TQsStorageItem> Item;
  // The friendlyName attribute (1.2.840.113549.1.9.20) as UTF-8, else empty.
  std::string FriendlyName;
  // The localKeyId attribute (1.2.840.113549.1.9.21), else empty.
  TBytes LocalKeyId;
  // Secret bags: the type OID and the value octets.
  std::string SecretTypeId;
  TBytes SecretValue;

  // Item seen as its class; null when the bag holds none or another class.
  TQsKey* GetKey() const { return dynamic_cast<TQsKey*>(Item.get()); }
  TQsCertificate* GetCertificate() const { return dynamic_cast<TQsCertificate*>(Item.get()); }
  TQsCRL* GetCRL() const { return dynamic_cast<TQsCRL*>(Item.get()); }
};

// Bags in file order.
using TQsPKCS12BagList = std::vector<std::unique_ptr<TQsPKCS12Bag>>;

class TQsPKCS12Processor : public TObject {
 public:
  // The most octets ImportFromStream reads (64 MiB).
  static constexpr std::int64_t MaxPFXSize = std::int64_t{64} << 20;
  // How deep safeContents bags may nest inside one SafeContents.
  static constexpr int MaxNestingDepth = 8;
  // Default limits of the key-derivation work of one import: one
  // derivation may take the key readers' default (TQsKDFLimits, about 1.8 s
  // at the dearest), and so may the whole import, whatever number of
  // derivations the file asks for. A file openssl pkcs12 writes with ten
  // times its default count (20,480 for the MAC and each encrypted bag)
  // spends some 100,000 of it.
  static constexpr std::int64_t DefaultMaxIterations = 2000000;
  static constexpr std::int64_t DefaultMaxTotalIterations = 2000000;

  TQsPKCS12Processor() = default;
  TQsPKCS12Processor(const TQsPKCS12Processor&) = delete;
  TQsPKCS12Processor& operator=(const TQsPKCS12Processor&) = delete;
  ~TQsPKCS12Processor() override;

  // The results of the last import (see the head comment).
  TQsPKCS12BagList Keys;
  TQsPKCS12BagList Certificates;
  TQsPKCS12BagList CRLs;
  TQsPKCS12BagList Secrets;

  // A certificate with private key for envelopedData contents, and one that
  // checks signedData authenticated safes; not owned, null by default.
  TQsCertificate* CertificateEnc = nullptr;
  TQsCertificate* CertificateSign = nullptr;

  // Frees every bag (with its item), each list from its last bag to its first.
  void Clear();

  // Clear, then decodes the PFX from the stream's position (from the start
  // when the position is at the end). Errors: seWrongPKCS12Context (not a
  // PFX, version other than 3, undecodable or unknown contents, unknown PBE
  // scheme, wrong certificate/CRL bag type, an iteration count below 1,
  // the nesting limit), seUnsupportedKeyEncryption (iteration limits),
  // sePKCS12DataBroken (MAC mismatch, bad padding after decryption, or
  // decrypted content that is no SafeContents or PrivateKeyInfo),
  // seInvalidHashAlgorithm (MAC digest unknown), seCertificateSignNotSet /
  // seCertificateEncNotSet (signed or enveloped contents without the
  // certificate), seWrongCertContext / seWrongCRLContext (bag contents),
  // the key decoder's errors, seCertKeyCannotBeChanged (a private key that
  // does not match the certificate with its local key identifier).
  void ImportFromStream(TStream& stream, const std::string& password);
  // ImportFromStream on the file opened for reading.
  void ImportFromFile(const std::string& fileName, const std::string& password);
  // Decodes the bags of one SafeContents into the lists (safeContents bags
  // flattened in file order, at most MaxNestingDepth levels); unknown bag
  // types are skipped. A failure frees the bag being built and propagates.
  void ParseSafeContents(const TBytes& safeContents, const std::string& password);

  // The key-derivation limits: a count per derivation (1 .. 2^31 - 1) and
  // a sum over one import (positive); seInvalidInputArgs otherwise.
  void SetIterationLimits(std::int64_t maxIterations, std::int64_t maxTotalIterations);
  std::int64_t GetMaxIterations() const { return MaxIterations; }
  std::int64_t GetMaxTotalIterations() const { return MaxTotalIterations; }

  // ---- container header: a password stored ahead of a PKCS#12 body.
  // Layout: A1 F8 4E, a version character "6" or "7", 00 00 00 06 00 00 00,
  // then a form marker and its part:
  // - "!" 06 (AES form): a 16-byte key and one 16-byte block, AES-128-CBC
  //   under that key with HeaderIV; the 16 decrypted bytes are the password
  //   (nothing removed);
  // - "A5" (DES form): 16 hexadecimal characters (an 8-byte key) and 48
  //   (24 encrypted bytes), single DES in CBC mode with an IV of zeros; the
  //   decrypted bytes less their PKCS#5 padding (1 .. 8) are the password.
  static constexpr int HeaderSize = 13;
  static constexpr Byte HeaderIV[16] = {0x51, 0x73, 0x50, 0x4B, 0x43, 0x53, 0x31, 0x32,
                                        0x48, 0x65, 0x61, 0x64, 0x65, 0x72, 0x49, 0x56};
  // Reads the header at the stream's position into password and leaves the
  // stream at the body that follows. Reads only the header's own bytes
  // (13 + 32 or 13 + 64), never more. sePKCS12DataBroken (password
  // untouched) when the stream holds fewer than 46 bytes, the header is
  // short, a signature, the version or the marker is wrong, the hex text is
  // not hexadecimal, the DES padding is wrong, or no body follows.
  static void ReadHeaderPassword(TStream& stream, std::string& password);

  // The one step from a PKCS#8 PrivateKeyInfo (RFC 5208) to a key: a new
  // Ready private key, or the key decoder's error (seBrokenKey for a
  // structure it does not take). A null result leaves the bag without key.
  virtual std::unique_ptr<TQsKey> DecodePrivateKeyInfo(const TBytes& privateKeyInfo);

 private:
  // ImportFromStream after reading: decodes the PFX bytes into the lists.
  void ImportPFX(const TBytes& pfx, const std::string& password);
  void ParseSafeContentsAt(const TBytes& safeContents, const std::string& password, int depth);
  // Charges one derivation of iterations, each counting weight times, to
  // this import's budget (seUnsupportedKeyEncryption beyond a limit).
  void ChargeIterations(std::int64_t iterations, std::int64_t weight = 1);
  // Charges the iteration count a PBE scheme's parameters name (twice for
  // the PKCS#12 schemes that derive key and IV); seWrongPKCS12Context when
  // the parameters do not show a count.
  void ChargePBE(const std::string& algorithmOID, const TBytes& parameters);
  // Before the first derivation of a try: charges, in file order, every
  // count the file shows in the clear (the MAC's, each encrypted content's,
  // each shrouded key bag's in a SafeContents that is not encrypted, nested
  // ones within MaxNestingDepth) and raises as the import would
  // (seUnsupportedKeyEncryption) when one is past a limit; then gives the
  // charge back. What it cannot read is left to the import.
  void CheckIterationsAhead(bool hasMac, std::int64_t macIterations, TQsLexemInfo& authSafes);
  void SafeContentsAhead(const TBytes& safeContents, int depth);
  // Runs step; errors other than seUnsupportedKeyEncryption are dropped.
  template <class F>
  void Ahead(F step);
  // Decrypts data with the scheme; block ciphers' padding checked and
  // removed (sePKCS12DataBroken), seWrongPKCS12Context for an unknown scheme.
  TBytes DecryptContent(const std::string& algorithmOID, const TBytes& parameters, const TBytes& data,
                        const std::string& password);
  // The bag value's handlers.
  std::unique_ptr<TQsStorageItem> DecodeShroudedKeyBag(const TBytes& value, const std::string& password);
  void VerifyMac(const TBytes& authSafes, const std::string& digestOID, const TBytes& salt, const TBytes& digest,
                 std::int64_t iterations, const std::string& password);
  // Gives each certificate the first key bag with the same local key id.
  void PairKeys();

  // The empty password's derivation form in use (see ImportFromStream).
  bool TerminateEmptyPassword = false;
  std::int64_t MaxIterations = DefaultMaxIterations;
  std::int64_t MaxTotalIterations = DefaultMaxTotalIterations;
  std::int64_t IterationsSpent = 0;
};

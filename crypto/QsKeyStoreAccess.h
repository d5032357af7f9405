// Access classes of the key store: TQsKeyUtils, TQsStorageUtils and
// TQsCertificateUtils are the route by which modules outside the key store
// reach operations that the key, key-storage and certificate classes keep
// out of their public interface.
//
// The key store's classes live in higher layers (keys/, x509/), so this
// module states what it needs of them as three abstract classes:
// IQsKeyAccess (implemented by TQsKey), IQsStorageAccess (TQsStorage) and
// IQsCertificateAccess (TQsCertificate). Their operations are private and
// granted to the matching access class only; an implementing class
// overrides them (TQsKey and TQsCertificate mark theirs final, as the key
// store calls one fixed operation; TQsStorage::Invalidate stays open to
// overrides of storage classes).
//
// Guarantees: every access operation forwards its arguments after the first
// unchanged and in order to the named operation of the first argument and
// returns its result; nothing is tested, converted, cached or caught on the
// way, and no lock is taken here. The first argument must be a live object:
// that is the caller's obligation.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/QsLogger.h"
#include "rtl/Object.h"
#include "rtl/RtlTypes.h"

class TBigInteger;
// The information about a connecting SSH client handed to the storage's
// user checks; defined by the SSH layer, only passed through here.
class TQsSSHClientInfo;

// Formats of key data read by IQsKeyAccess::ImportFromBytes (an int, so a
// value outside the list can reach the key and be refused there).
enum TQsKeyExFormat : int {
  kefDefault,  // the algorithm's own DER form
  kefPKCS8,    // PKCS#8 private key
  kefOpenSSL,  // OpenSSL DER layout of an RSA or DSA key
  kefPVK       // CryptoAPI key blob
};

// The eight numbers of an RSA key, in the key's field order; any may be
// empty (a public key has only the last two). The key takes them over.
struct TQsRSAParameters {
  std::unique_ptr<TBigInteger> PrivateExponent;
  std::unique_ptr<TBigInteger> Prime1;
  std::unique_ptr<TBigInteger> Prime2;
  std::unique_ptr<TBigInteger> Coefficient;
  std::unique_ptr<TBigInteger> Exponent1;
  std::unique_ptr<TBigInteger> Exponent2;
  std::unique_ptr<TBigInteger> PublicExponent;
  std::unique_ptr<TBigInteger> Modulus;
};

// Release callback of a certificate's outside context (empty: none).
using TQsReleaseContextEvent = std::function<void(void* context)>;

// What the access classes need of a key (TQsKey).
class IQsKeyAccess {
 public:
  virtual ~IQsKeyAccess() = default;

 private:
  friend class TQsKeyUtils;
  // Replaces the key by the public key of an SSH2 public-key blob and saves
  // it through its storage; a blob that does not decode raises and leaves
  // the key not ready and unsaved.
  virtual void SetSSHPublicKeyBlob(const TBytes& blob) = 0;
  // The SSH2 public-key blob; a key that is not ready is loaded through its
  // storage first (EQsError seStorageNoSet when that is impossible).
  virtual TBytes GetSSHPublicKeyBlob() = 0;
  // Clears the key and decodes data in the format; EQsError seBrokenKey
  // when the key is not ready afterwards.
  virtual void ImportFromBytes(const TBytes& data, TQsKeyExFormat format, TQsAsymmetricAlgorithm algorithm,
                               bool publicOnly) = 0;
  // The key in its default encoding (public or private form); EQsError
  // seKeyNotReady at once for a key that is not ready.
  virtual TBytes GetSubjectPublicKeyInfo() = 0;
  // Clears the key and decodes a CryptoAPI public- or private-key blob.
  virtual void ImportCryptoAPIBlob(const TBytes& blob) = 0;
  // Frees the key's data, takes the numbers over, becomes a ready aaRSA key.
  virtual void SetRSAParameters(TQsRSAParameters&& parameters) = 0;
};

// What the access classes need of a key storage (TQsStorage).
class IQsStorageAccess {
 public:
  virtual ~IQsStorageAccess() = default;

 private:
  friend class TQsStorageUtils;
  // When accept is true on entry the client's user checks the password and
  // sets accept; then the OnCheckUserPass handler, when set, may change it.
  virtual void DoCheckUserPass(TQsSSHClientInfo& clientInfo, const std::string& password, bool& accept) = 0;
  // The same with the user's public-key check and OnCheckUserKey.
  virtual void DoCheckUserKey(TQsSSHClientInfo& clientInfo, IQsKeyAccess& key, bool& accept) = 0;
  // Frees the key, user, certificate and CRL lists; each is read again on
  // its next use. Storage classes may override it.
  virtual void Invalidate() = 0;
};

// What the access classes need of a certificate (TQsCertificate).
class IQsCertificateAccess {
 public:
  virtual ~IQsCertificateAccess() = default;

 private:
  friend class TQsCertificateUtils;
  // Hands a stored context to its stored callback (when both are set), then
  // stores the new pair (either may be empty).
  virtual void SetContext(void* context, TQsReleaseContextEvent release) = 0;
};

class TQsKeyUtils : public TObject {
 public:
  TQsKeyUtils() = delete;
  static void SetSSHPublicKeyBlob(IQsKeyAccess& key, const TBytes& blob);
  static TBytes GetSSHPublicKeyBlob(IQsKeyAccess& key);
  static void ImportFromBytes(IQsKeyAccess& key, const TBytes& data, TQsKeyExFormat format,
                              TQsAsymmetricAlgorithm algorithm, bool publicOnly);
  static TBytes GetSubjectPublicKeyInfo(IQsKeyAccess& key);
  static void ImportCryptoAPIBlob(IQsKeyAccess& key, const TBytes& blob);
  static void SetRSAParameters(IQsKeyAccess& key, TQsRSAParameters&& parameters);
};

class TQsStorageUtils : public TObject {
 public:
  TQsStorageUtils() = delete;
  static void DoCheckUserPass(IQsStorageAccess& storage, TQsSSHClientInfo& clientInfo, const std::string& password,
                              bool& accept);
  static void DoCheckUserKey(IQsStorageAccess& storage, TQsSSHClientInfo& clientInfo, IQsKeyAccess& key, bool& accept);
  static void Invalidate(IQsStorageAccess& storage);
};

class TQsCertificateUtils : public TObject {
 public:
  TQsCertificateUtils() = delete;
  static void SetContext(IQsCertificateAccess& certificate, void* context, TQsReleaseContextEvent release);
};

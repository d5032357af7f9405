// The concatenated MD5 and SHA-1 hash of SSL 3.0, TLS 1.0 and TLS 1.1
// handshakes and signatures, and the SSL 3.0 handshake MAC step it uses.
//
// Guarantees:
// - The digest is 36 bytes: the MD5 digest, then the SHA-1 digest of the
//   same bytes. With Protocol spSsl3 each half is first passed through the
//   SSL 3.0 handshake MAC (TSsl3HandshakeMac) keyed with the master secret.
// - The stored master secret is a copy of its own, zero-filled when it is
//   replaced and when the object is destroyed.
// - No lock: one thread at a time.
#pragma once

#include <memory>

#include "crypto/QsHash.h"
#include "crypto/QsHashAlgorithm.h"
#include "tls/QsSSLTypes.h"

// Finishes a running MD5 or SHA-1 hash through the SSL 3.0 handshake MAC
// (TSsl3HandshakeMac of QsSSL3HandshakeLayer, the one implementation):
// feeds master secret + pad_1 into the running hash, finishes it as the
// inner hash, re-initialises it and returns
// hash(master secret + pad_2 + inner). Any other hash raises
// seInvalidHashAlgorithm, an empty master secret seInvalidInputArgs.
TBytes Ssl3HandshakeMacFinish(THashAlgorithm& running, TQsHashAlgorithm hash, const TBytes& masterSecret);

class TMD5SHA1CryptoServiceProvider : public THashAlgorithm {
 public:
  QS_DECLARE_HASH_CLASS()
  TMD5SHA1CryptoServiceProvider();
  ~TMD5SHA1CryptoServiceProvider() override;
  static int DigestSize() { return 36; }

  // Restarts both hashes.
  void Initialize() override;
  // Stores a copy (the previous one is wiped); used only with spSsl3.
  void SetMasterSecret(const TBytes& value);

  // The protocol in use; spTls1 after creation.
  TQsSSLProtocol Protocol = spTls1;

 protected:
  // Feeds the same bytes to both hashes.
  void HashCore(const Byte* data, std::size_t count) override;
  TBytes HashFinal() override;

 private:
  std::unique_ptr<THash_MD5> MD5;
  std::unique_ptr<THash_SHA1> SHA1;
  TBytes MasterSecret;
};

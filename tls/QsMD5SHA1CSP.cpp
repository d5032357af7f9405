// The MD5+SHA-1 handshake hash (see QsMD5SHA1CSP.h).
#include "tls/QsMD5SHA1CSP.h"

#include "base/QsUtils.h"
#include "crypto/QsCryptoBytes.h"
#include "tls/QsSSL3HandshakeLayer.h"

// Feeds the same bytes to an MD5 and a SHA-1 object and joins their digests, MD5 first, when the
// hash is finished. Protocol is looked at only in that last step, where spSsl3 sends both halves
// through the handshake MAC, so Protocol and the master secret must be set before it.
QS_DEFINE_HASH_CLASS(TMD5SHA1CryptoServiceProvider);

TBytes Ssl3HandshakeMacFinish(THashAlgorithm& running, TQsHashAlgorithm hash, const TBytes& masterSecret) {
  TSsl3HandshakeMac mac(hash, running, masterSecret);
  // The empty final block is what completes the MAC; the digest is copied out first because the
  // MAC object's own copy is zero-filled next.
  mac.TransformFinalBuffer(nullptr, 0);
  TBytes digest = mac.HashValue;
  QsCryptoBytes::SecureZero(mac.HashValue.data(), mac.HashValue.size());
  return digest;
}

TMD5SHA1CryptoServiceProvider::TMD5SHA1CryptoServiceProvider()
    : MD5(std::make_unique<THash_MD5>()), SHA1(std::make_unique<THash_SHA1>()) {}

TMD5SHA1CryptoServiceProvider::~TMD5SHA1CryptoServiceProvider() {
  if (!MasterSecret.empty()) QsCryptoBytes::SecureZero(MasterSecret.data(), MasterSecret.size());
}

void TMD5SHA1CryptoServiceProvider::Initialize() {
  MD5->Initialize();
  SHA1->Initialize();
}

void TMD5SHA1CryptoServiceProvider::SetMasterSecret(const TBytes& value) {
  // Without this test, passing the stored array itself would wipe the value before it is copied.
  if (&value == &MasterSecret) return;
  if (!MasterSecret.empty()) QsCryptoBytes::SecureZero(MasterSecret.data(), MasterSecret.size());
  MasterSecret = value;
}

void TMD5SHA1CryptoServiceProvider::HashCore(const Byte* data, std::size_t count) {
  MD5->Update(data, count);
  SHA1->Update(data, count);
}

TBytes TMD5SHA1CryptoServiceProvider::HashFinal() {
  TBytes md5;
  TBytes sha1;
  if (Protocol == spSsl3) {
    md5 = Ssl3HandshakeMacFinish(*MD5, haMD5, MasterSecret);
    sha1 = Ssl3HandshakeMacFinish(*SHA1, haSHA1, MasterSecret);
  } else {
    MD5->TransformFinalBuffer(nullptr, 0);
    SHA1->TransformFinalBuffer(nullptr, 0);
    md5 = MD5->HashValue;
    sha1 = SHA1->HashValue;
  }
  TBytes digest(md5);
  digest.insert(digest.end(), sha1.begin(), sha1.end());
  return digest;
}

// The MD5+SHA-1 handshake hash (see QsMD5SHA1CSP.h).
#include "tls/QsMD5SHA1CSP.h"

#include "base/QsUtils.h"
#include "crypto/QsCryptoBytes.h"

QS_DEFINE_HASH_CLASS(TMD5SHA1CryptoServiceProvider);

TBytes Ssl3HandshakeMacFinish(THashAlgorithm& running, TQsHashAlgorithm hash, const TBytes& masterSecret) {
  std::size_t padLength;
  if (hash == haMD5) padLength = 48;
  else if (hash == haSHA1) padLength = 40;
  else QsUtils::RaiseError(seInvalidHashAlgorithm);
  const TBytes pad1(padLength, 0x36);
  const TBytes pad2(padLength, 0x5C);
  running.Update(masterSecret.data(), masterSecret.size());
  running.TransformFinalBuffer(pad1.data(), pad1.size());
  const TBytes inner = running.HashValue;
  running.Initialize();
  running.Update(masterSecret.data(), masterSecret.size());
  running.Update(pad2.data(), pad2.size());
  return running.ComputeHash(inner);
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

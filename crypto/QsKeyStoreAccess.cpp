// Access classes of the key store: each operation forwards to the matching
// operation of its first argument, unchanged, and returns its result.
#include "crypto/QsKeyStoreAccess.h"

#include <utility>

// Static entry points through which code outside the key store calls private virtuals of keys,
// storages and certificates. Each call compiles only because the interface names that utility
// class as a friend, so another operation needs its virtual in the matching interface too.
void TQsKeyUtils::SetSSHPublicKeyBlob(IQsKeyAccess& key, const TBytes& blob) { key.SetSSHPublicKeyBlob(blob); }

TBytes TQsKeyUtils::GetSSHPublicKeyBlob(IQsKeyAccess& key) { return key.GetSSHPublicKeyBlob(); }

void TQsKeyUtils::ImportFromBytes(IQsKeyAccess& key, const TBytes& data, TQsKeyExFormat format,
                                  TQsAsymmetricAlgorithm algorithm, bool publicOnly) {
  key.ImportFromBytes(data, format, algorithm, publicOnly);
}

TBytes TQsKeyUtils::GetSubjectPublicKeyInfo(IQsKeyAccess& key) { return key.GetSubjectPublicKeyInfo(); }

void TQsKeyUtils::ImportCryptoAPIBlob(IQsKeyAccess& key, const TBytes& blob) { key.ImportCryptoAPIBlob(blob); }

void TQsKeyUtils::SetRSAParameters(IQsKeyAccess& key, TQsRSAParameters&& parameters) {
  // The named parameter is an lvalue here; without std::move it would not bind to the rvalue
  // reference the key takes.
  key.SetRSAParameters(std::move(parameters));
}

void TQsStorageUtils::DoCheckUserPass(IQsStorageAccess& storage, TQsSSHClientInfo& clientInfo,
                                      const std::string& password, bool& accept) {
  storage.DoCheckUserPass(clientInfo, password, accept);
}

void TQsStorageUtils::DoCheckUserKey(IQsStorageAccess& storage, TQsSSHClientInfo& clientInfo, IQsKeyAccess& key,
                                     bool& accept) {
  storage.DoCheckUserKey(clientInfo, key, accept);
}

void TQsStorageUtils::Invalidate(IQsStorageAccess& storage) { storage.Invalidate(); }

void TQsCertificateUtils::SetContext(IQsCertificateAccess& certificate, void* context, TQsReleaseContextEvent release) {
  // release arrived by value, so moving it passes the callback on without copying what it
  // captured.
  certificate.SetContext(context, std::move(release));
}

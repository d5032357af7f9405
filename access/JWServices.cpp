// The encryptor's routines bound to an encryptor object.
#include "access/JWServices.h"

namespace TJWEncryptorUtils {

// The lambda holds a plain pointer: copies of the routine share one encryptor and none keeps it
// alive.
TEncryptionMethod GetEncryptionMethod(TJWEncryptor& encryptor) {
  TJWEncryptor* target = &encryptor;
  return [target](Variant& result, const void* source, TDataType kind, std::int32_t& length) {
    target->EncryptValue(result, source, kind, length);
  };
}

TDecryptionMethod GetDecryptionMethod(TJWEncryptor& encryptor) {
  TJWEncryptor* target = &encryptor;
  // length and status go by reference, so the encryptor's answers reach the caller.
  return [target](void* value, TDataType kind, std::int32_t& length, TJWDecryptedDataType& status) {
    target->DecryptValue(value, kind, length, status);
  };
}

}  // namespace TJWEncryptorUtils

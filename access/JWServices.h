// What the data-access core uses of the field encryption and of the
// network transport.
//
// TJWEncryptor is the interface of a field encryptor: one routine encrypts
// a plain field value, one decrypts a stored value in place. The record set
// holds an encryptor without owning it and hands its two routines, bound to
// it (TJWEncryptorUtils), to parameters and field descriptors. The cipher
// work belongs to the encryptor implementation.
//
// TSSLOptions, TSSHOptions, THttpOptions and TProxyOptions are the
// transport library's option records; every connection owns one of each and
// exposes them through its property codes 50-79; the connection only stores
// values in them and copies them (Assign copies every field). Passwords are
// kept as given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "memdata/DataTypes.h"
#include "net/QsVio.h"
#include "rtl/Object.h"
#include "rtl/Variant.h"

enum TJWDecryptedDataType : std::uint8_t { ddtDecrypted, ddtNonEncrypted, ddtError };

// Encrypts one plain value: source points at `length` bytes of the kind
// (dtString, dtWideString, dtBytes, dtBlob, dtMemo, dtWideMemo); the
// encrypted value goes to result. A length of 0 on return means "keep the
// plain value".
using TEncryptionMethod =
    std::function<void(Variant& result, const void* source, TDataType kind, std::int32_t& length)>;
// Decrypts one stored value in place: value points at the data (for blob
// kinds, at the TBlob), length is the stored length on entry and the
// decrypted length on return; the outcome goes to status. Damaged data
// raises.
using TDecryptionMethod =
    std::function<void(void* value, TDataType kind, std::int32_t& length, TJWDecryptedDataType& status)>;

class TJWEncryptor : public TObject {
 public:
  virtual void EncryptValue(Variant& result, const void* source, TDataType kind, std::int32_t& length) = 0;
  virtual void DecryptValue(void* value, TDataType kind, std::int32_t& length, TJWDecryptedDataType& status) = 0;
};

namespace TJWEncryptorUtils {
// The encryptor's routines bound to it (the encryptor must outlive them).
TEncryptionMethod GetEncryptionMethod(TJWEncryptor& encryptor);
TDecryptionMethod GetDecryptionMethod(TJWEncryptor& encryptor);
}  // namespace TJWEncryptorUtils

// ---- Transport-option records ----
//
// The records are the transport library's own (net/QsVio.h): one
// declaration of TSSLOptions, TSSHOptions, THttpOptions, TProxyOptions and
// TJWSocksVersion serves both libraries.

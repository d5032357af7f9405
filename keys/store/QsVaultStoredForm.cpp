// The stored form of key-store items and the item cipher (see
// QsVaultStoredForm.h).
#include "keys/store/QsVaultStoredForm.h"

#include <algorithm>
#include <cstring>

#include "base/QsBase64.h"
#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "base/QsUtils.h"
#include "crypto/QsAlgorithmSupport.h"
#include "crypto/QsHash.h"
#include "keys/key/QsVaultKey.h"
#include "keys/store/QsVaultStorage.h"

namespace {

// ReadRecord finds the end of the body by counting this many bytes back from the end, because a
// record stores no body length.
constexpr std::size_t DigestSize = 20;
// The most a stored item (other than certificates and CRLs, which their
// readers bound) may take: larger input is refused before it is read.
constexpr std::int64_t MaxItemSize = 1 << 20;

TBytes Sha1(const TBytes& data) {
  THash_SHA1 hash;
  return hash.ComputeHash(data);
}

// Gathers the differences of all bytes in diff and has no early exit. Both sides must hold at
// least DigestSize bytes; ReadRecord makes sure of that with its size check.
bool SameDigest(const TBytes& a, const Byte* b) {
  Byte diff = 0;
  for (std::size_t i = 0; i < DigestSize; ++i) diff |= static_cast<Byte>(a[i] ^ b[i]);
  return diff == 0;
}

// The stream's rest, bounded by MaxItemSize.
TBytes ReadRest(TStream& stream) {
  const std::int64_t rest = stream.GetSize() - stream.GetPosition();
  // An exhausted stream gives an empty array and no error, so the callers decide what empty input
  // means: the user reader refuses it, while ReadKey hands it to the key import.
  if (rest <= 0) return TBytes();
  // Checked before the array is allocated, so a huge stream costs no memory. A rest of exactly
  // 1,048,576 bytes still passes.
  if (rest > MaxItemSize) QsUtils::RaiseError(seWrongDataFormat);
  TBytes data(static_cast<std::size_t>(rest));
  stream.ReadBuffer(data.data(), rest);
  return data;
}

// Connects the store's generic item interface to the key functions of QsStoredForm. The static
// casts need item to be a TQsKey; the store keeps to this by picking the class through KindOfItem.
// The last flag of WriteData, about user passwords, has no meaning for keys and is ignored.
class TKeyItemClass final : public TQsStorageItemClass {
 public:
  std::unique_ptr<TQsStorageItem> NewItem() const override { return std::make_unique<TQsKey>(); }
  bool IsInstance(const TQsPersistent* object) const override {
    return dynamic_cast<const TQsKey*>(object) != nullptr;
  }
  std::string GetClassName() const override { return "TQsKey"; }
  void WriteData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm algorithm, const std::string& password,
                 bool) const override {
    QsStoredForm::WriteKey(stream, static_cast<TQsKey&>(item), algorithm, password);
  }
  void ReadData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm algorithm,
                const std::string& password) const override {
    QsStoredForm::ReadKey(stream, static_cast<TQsKey&>(item), algorithm, password);
  }
};

}  // namespace

namespace QsStoredForm {

const TQsStorageItemClass& KeyItemClass() {
  static const TKeyItemClass keyClass;  // immutable
  return keyClass;
}

void WriteRecord(TStream& stream, const TBytes& body, TQsSymmetricAlgorithm algorithm, const std::string& password) {
  TBytes data = body;
  // Must be taken before the encryption: version 2 promises a digest of the plain body, and
  // ReadRecord compares it after decrypting.
  const TBytes digest = Sha1(body);
  std::string magic = "KVP2";
  if (!password.empty()) {
    std::unique_ptr<TSymmetricAlgorithm> cipher = TQsStorage::CreateItemCipher(algorithm, password);
    // Encrypts in place and keeps the length, so the body and digest can still be split by size
    // when read.
    if (!data.empty()) cipher->Encrypt(data.data(), data.data(), data.size());
    magic = "KVE2";
  }
  // Appended after the encryption, so the digest itself is stored unencrypted. A body of 10 bytes
  // gives 30 bytes here, which become 40 Base64 characters and, with the magic, one line of 44.
  data.insert(data.end(), digest.begin(), digest.end());
  const TBytes text = TBase64::Encode(data);
  TBytes all(magic.begin(), magic.end());
  all.insert(all.end(), text.begin(), text.end());
  std::fill(data.begin(), data.end(), 0);
  TQsStorageItem::WriteLines(stream, all, 64, false);
}

bool HasRecordMagic(const TBytes& data) {
  // Keeps memcmp inside the data. A false result is not always an error: ReadKey then takes the
  // data for a key file.
  if (data.size() < 4) return false;
  static const char* const magics[4] = {"KVE1", "KVP1", "KVE2", "KVP2"};
  for (const char* magic : magics)
    if (std::memcmp(data.data(), magic, 4) == 0) return true;
  return false;
}

TBytes ReadRecord(const TBytes& data, TQsSymmetricAlgorithm algorithm, const std::string& password) {
  if (!HasRecordMagic(data)) QsUtils::RaiseError(seWrongDataFormat);
  // The third and fourth characters of the magic carry the two choices: "KVE1" means an encrypted
  // body with a digest of the stored bytes, "KVP2" a plain body with a digest of the plain bytes.
  const bool encrypted = data[2] == 'E';
  const bool digestOfStored = data[3] == '1';
  // Starts behind the magic. The line feeds that WriteRecord put in are still in this range and
  // are left to the decoder.
  TBytes decoded = TBase64::DecodeRange(data, 4, static_cast<int>(data.size()) - 4);
  // Demands a body of at least five bytes: 24 decoded bytes are refused, 25 leave a body of 5. It
  // also keeps the subtraction below from wrapping around.
  if (decoded.size() <= DigestSize + 4) QsUtils::RaiseError(seWrongDataFormat);
  const std::size_t bodySize = decoded.size() - DigestSize;
  TBytes body(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(bodySize));
  const Byte* stored = decoded.data() + bodySize;
  // Version 1 is checked before decryption, so damage is found even without the password, but a
  // match says nothing about whether the password is right.
  if (digestOfStored && !SameDigest(Sha1(body), stored)) QsUtils::RaiseError(seWrongDataFormat);
  // Both conditions count: a plain record is read as it is even when a password is given.
  if (!password.empty() && encrypted) {
    std::unique_ptr<TSymmetricAlgorithm> cipher = TQsStorage::CreateItemCipher(algorithm, password);
    cipher->Decrypt(body.data(), body.data(), body.size());
  }
  // Version 2 is checked after decryption, so a wrong or absent password for an encrypted record
  // also ends here. The body is zeroed before the error leaves.
  if (!digestOfStored && !SameDigest(Sha1(body), stored)) {
    std::fill(body.begin(), body.end(), 0);
    QsUtils::RaiseError(seWrongDataFormat);
  }
  return body;
}

void WriteKey(TStream& stream, TQsKey& key, TQsSymmetricAlgorithm algorithm, const std::string& password) {
  ExportKeyFile(stream, key, algorithm, password);
}

void ReadKey(TStream& stream, TQsKey& key, TQsSymmetricAlgorithm algorithm, const std::string& password) {
  // The format is chosen from the bytes, not by the caller: a KV magic leads to the record path,
  // anything else to the key import.
  TBytes data = ReadRest(stream);
  if (!HasRecordMagic(data)) {
    ImportKeyFile(data, key, password);
    return;
  }
  TBytes body = ReadRecord(data, algorithm, password);
  // From here on a failure leaves the key not ready. A record that fails in ReadRecord has not yet
  // touched the key.
  key.SetReady(false);
  // The body is a byte that must be 1, a byte that is non-zero for a private key, then the key
  // blob. A body starting 1, 0 therefore holds a public key from its third byte on.
  if (body.size() < 2 || body[0] != 1) QsUtils::RaiseError(seWrongDataFormat);
  const bool isPrivate = body[1] != 0;
  TBytes blob(body.begin() + 2, body.end());
  std::fill(body.begin(), body.end(), 0);
  if (isPrivate)
    ReadIETFPrivateKey(blob, key);
  else
    key.ImportSSH2PublicKeyBlob(blob);
  std::fill(blob.begin(), blob.end(), 0);
  // The ReadIETFPrivateKey wrapper drops the result of the key's own method, so this is the one
  // check made after the blob has been read.
  key.RaiseIfBroken();
}

void ReadKeyItem(TStream& stream, TQsKey& key, TQsSymmetricAlgorithm algorithm, const std::string& password) {
  if (stream.GetSize() - stream.GetPosition() <= 4) QsUtils::RaiseError(seWrongDataFormat);
  if (key.GetLoading()) return;
  // Clears the loading mark on errors too; otherwise later reads of this key would return at once.
  // It is set up after the early return so that a nested read does not clear the mark of the outer
  // one.
  struct TLoadingGuard {
    TQsKey& Key;
    ~TLoadingGuard() { Key.SetLoading(false); }
  } guard{key};
  key.SetLoading(true);
  ReadKey(stream, key, algorithm, password);
}

// ---- key file formats ----
// The only places the stored form calls the key import and export.

void ExportKeyFile(TStream& stream, TQsKey& key, TQsSymmetricAlgorithm algorithm, const std::string& password) {
  if (key.GetIsPrivate())
    key.ExportToStream(stream, false, password, algorithm, kfPKCS8enc, std::string());
  else
    key.ExportToStream(stream, true, std::string(), algorithm, kfPKCS1, std::string());
}

void ImportKeyFile(const TBytes& data, TQsKey& key, const std::string& password) {
  TBytesStream stream(data);
  key.ImportFromStreamWithPassword(stream, password);
}

void ReadIETFPrivateKey(const TBytes& blob, TQsKey& key) { key.ReadIETFPrivateKey(blob, std::string()); }

}  // namespace QsStoredForm

std::unique_ptr<TSymmetricAlgorithm> TQsStorage::CreateItemCipher(TQsSymmetricAlgorithm algorithm,
                                                                  const std::string& password) {
  // The 20 digest bytes are fitted to the cipher's key size: a 32-byte key gets 12 zero bytes at
  // its end, a 16-byte key loses the last 4 digest bytes. Reader and writer both come through
  // here, so any change makes stored records unreadable.
  TBytes key = Sha1(TBytes(password.begin(), password.end()));
  key.resize(static_cast<std::size_t>(CipherFactory::GetKeySize(algorithm)), 0);
  const TBytes iv(static_cast<std::size_t>(CipherFactory::GetBlockSize(algorithm)), 0);
  std::unique_ptr<TSymmetricAlgorithm> cipher;
  try {
    cipher = CipherFactory::CreateCipher(algorithm, key, iv);
  } catch (...) {
    // Zeroes the derived key on the failing path as well, then passes the original error on.
    std::fill(key.begin(), key.end(), 0);
    throw;
  }
  std::fill(key.begin(), key.end(), 0);
  return cipher;
}

void TQsStorage::WriteItemData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm algorithm,
                               const std::string& password) {
  if (!item.GetReady())
    throw EQsError::CreateFmt(seObjNotReady, QsConsts::sobjnotready, QsFunctions::ClassNameOf(&item).c_str());
  const int kind = KindOfItem(&item);
  // A negative kind means that no item class fits, so it must be refused before the cast to the
  // enumeration.
  if (kind < 0) QsUtils::RaiseError(seInvalidInputArgs);
  GetItemClass(static_cast<TQsStorageKind>(kind)).WriteData(stream, item, algorithm, password, StoreUserPassword);
}

void TQsStorage::ReadItemData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm algorithm,
                              const std::string& password) {
  if (stream.GetSize() - stream.GetPosition() <= 4) QsUtils::RaiseError(seWrongDataFormat);
  if (item.GetLoading()) return;
  // Works as in ReadKeyItem: the mark is removed on every way out, including the error for an
  // unknown kind below.
  struct TLoadingGuard {
    TQsStorageItem& Item;
    ~TLoadingGuard() { Item.SetLoading(false); }
  } guard{item};
  item.SetLoading(true);
  const int kind = KindOfItem(&item);
  if (kind < 0) QsUtils::RaiseError(seInvalidInputArgs);
  GetItemClass(static_cast<TQsStorageKind>(kind)).ReadData(stream, item, algorithm, password);
}

void TQsUserItemClass::WriteData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm algorithm,
                                 const std::string& password, bool storeUserPassword) const {
  // The item supplies the body through IQsStorageUser, and this class adds only the KV frame and
  // the encryption, so it does not depend on a concrete user type.
  auto* user = dynamic_cast<IQsStorageUser*>(&item);
  if (!user) QsUtils::RaiseError(seInvalidInputArgs);
  TBytes body = user->WriteRecord(storeUserPassword);
  QsStoredForm::WriteRecord(stream, body, algorithm, password);
  std::fill(body.begin(), body.end(), 0);
}

void TQsUserItemClass::ReadData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm algorithm,
                                const std::string& password) const {
  auto* user = dynamic_cast<IQsStorageUser*>(&item);
  if (!user) QsUtils::RaiseError(seInvalidInputArgs);
  const TBytes data = ReadRest(stream);
  // Unlike keys, users have no second format to fall back on, so data without a magic is an error.
  if (!QsStoredForm::HasRecordMagic(data)) QsUtils::RaiseError(seWrongDataFormat);
  TBytes body = QsStoredForm::ReadRecord(data, algorithm, password);
  user->ReadRecord(body);
  std::fill(body.begin(), body.end(), 0);
}

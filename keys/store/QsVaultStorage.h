// The key store: TQsStorage owns the four storage lists (keys, users,
// certificates, revocation lists), creates each on first use, and gives
// them a back end through six abstract operations; TQsMemoryStorage keeps
// items in memory only. The stored form of items (QsVaultStoredForm.cpp)
// and the file back end (QsVaultFileStorage.h) build on it.
//
// Guarantees:
// - Every change (save, delete, rename, drop) on a read-only store raises
//   seChangingReadOnlyStorage before the back end is touched; loading is
//   allowed.
// - Back-end calls run under the store's recursive lock, taken after the
//   item's lock (the lock order of QsVaultStorageLists.h: list, item,
//   store), so that loading or saving one item from two threads, or moving
//   items between stores, cannot deadlock.
// - Invalidate detaches the lists under the lock and frees them after
//   leaving it; items obtained before must not be used afterwards.
// - PKCS#12 import names items only with names the back end accepts
//   (IsValidItemName): a friendly name it refuses (a path, for the file
//   store) is replaced by the kind-word name, so no outside name reaches a
//   file path.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/QsLogger.h"
#include "crypto/QsKeyStoreAccess.h"
#include "crypto/QsSymmetricAlgorithm.h"
#include "keys/store/QsVaultStorageLists.h"
#include "rtl/Object.h"
#include "rtl/Stream.h"
#include "rtl/Sync.h"

class TQsKey;
class TQsStorage;

// What the store needs of a user item (the user class implements it).
class IQsStorageUser {
 public:
  virtual ~IQsStorageUser() = default;
  // The user as record bytes; the password only when storePassword.
  virtual TBytes WriteRecord(bool storePassword) = 0;
  // Replaces the user by a record's content (raises on a bad record).
  virtual void ReadRecord(const TBytes& record) = 0;
  // The user's own checks: set accept.
  virtual void CheckPassword(TQsSSHClientInfo& clientInfo, const std::string& password, bool& accept) = 0;
  virtual void CheckKey(TQsSSHClientInfo& clientInfo, TQsKey& key, bool& accept) = 0;
};

// The item class of users: items implement IQsStorageUser; users are
// stored as KV records. The user layer derives it and names the user of a
// client.
class TQsUserItemClass : public TQsStorageItemClass {
 public:
  // The user name a client logs in with.
  virtual std::string GetClientUserName(const TQsSSHClientInfo& clientInfo) const = 0;
  void WriteData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm algorithm, const std::string& password,
                 bool storeUserPassword) const override;
  void ReadData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm algorithm,
                const std::string& password) const override;
};

// One bag of a decoded PKCS#12 file: an item (or none) and its friendly
// name.
struct TQsImportedBag {
  std::unique_ptr<TQsStorageItem> Item;
  std::string FriendlyName;
};
// The three bag lists of a PKCS#12 file.
struct TQsImportedContents {
  std::vector<TQsImportedBag> Keys;
  std::vector<TQsImportedBag> Certificates;
  std::vector<TQsImportedBag> CRLs;
};
// Decodes a PKCS#12 stream with a password (raises on failure).
using TQsPKCS12Decoder = std::function<TQsImportedContents(TStream& stream, const std::string& password)>;

using TQsCheckUserPass = std::function<void(TObject* sender, TQsSSHClientInfo& clientInfo,
                                            const std::string& password, bool& accept)>;
using TQsCheckUserKey =
    std::function<void(TObject* sender, TQsSSHClientInfo& clientInfo, TQsKey& key, bool& accept)>;

class TQsStorage : public TObject, public IQsStorageAccess {
 public:
  TQsStorage();
  TQsStorage(const TQsStorage&) = delete;
  TQsStorage& operator=(const TQsStorage&) = delete;
  ~TQsStorage() override;

  // The lists, each created (and filled from the back end) on first use.
  virtual TQsKeyList* GetKeys();
  virtual TQsCustomStorageList* GetUsers();
  // The user list, typed (its items are TQsUser objects once the user
  // class is installed, keys/store/QsVaultUser.h).
  TQsUserList* GetUserList() { return static_cast<TQsUserList*>(GetList(skUser)); }
  virtual TQsCustomStorageList* GetCertificates();
  virtual TQsCustomStorageList* GetCRLs();
  TQsCustomStorageList* GetList(TQsStorageKind kind);
  // Frees the four lists; the next access reads the back end again.
  void Invalidate() override;

  bool GetReadOnly() const;
  // A change frees the lists.
  void SetReadOnly(bool value);
  // seChangingReadOnlyStorage while read-only.
  virtual void CheckReadOnly();
  bool GetStoreUserPassword() const { return StoreUserPassword; }
  // true: user records keep the user's password in clear as well as its
  // hash. false (the default): only the hash, which is all a password check
  // needs; records written with a password are still read.
  void SetStoreUserPassword(bool value) { StoreUserPassword = value; }

  // The item classes of users, certificates and CRLs (keys are built in).
  // Set before the list is first used. nullptr: none (adding fails).
  void SetItemClass(TQsStorageKind kind, std::shared_ptr<const TQsStorageItemClass> itemClass);
  // The class of a kind; seInvalidObjectClass when none was given.
  const TQsStorageItemClass& GetItemClass(TQsStorageKind kind) const;
  // The kind whose class item belongs to; -1 when none.
  int KindOfItem(const TQsPersistent* item) const;

  // Back-end access (the locked forms of the Internal operations).
  void LoadItem(TQsStorageItem& item);
  void SaveItem(TQsStorageItem& item);
  void DeleteItem(TQsStorageItem& item);
  void RenameItem(TQsStorageItem& item, const std::string& newName, bool mustExist);
  // The names the back end holds for a kind (names emptied first).
  void GetNames(TQsStorageKind kind, std::vector<std::string>& names);
  // Removes every item of the back end.
  void DropStorage();
  // False for names the back end cannot store safely (base: non-empty).
  virtual bool IsValidItemName(const std::string& name) const { return !name.empty(); }
  // True for stores whose lists are never refilled from a back end.
  virtual bool IsMemoryStorage() const { return false; }

  // The stored form (QsVaultStoredForm.cpp): writes / reads the item with
  // the cipher algorithm and password (empty: no protection).
  void WriteItemData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm algorithm,
                     const std::string& password);
  void ReadItemData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm algorithm,
                    const std::string& password);
  // The item cipher: key = SHA-1 of the password cut or zero-extended to
  // the algorithm's key size, zero IV. Kept for the stored files' sake.
  static std::unique_ptr<TSymmetricAlgorithm> CreateItemCipher(TQsSymmetricAlgorithm algorithm,
                                                               const std::string& password);

  // User checks (see IQsStorageAccess).
  void DoCheckUserPass(TQsSSHClientInfo& clientInfo, const std::string& password, bool& accept) override;
  void DoCheckUserKey(TQsSSHClientInfo& clientInfo, IQsKeyAccess& key, bool& accept) override;
  TQsCheckUserPass OnCheckUserPass;
  TQsCheckUserKey OnCheckUserKey;

  // PKCS#12 import through the decoder (the PKCS#12 processor of the
  // certificate layer); seInvalidInputArgs when none was set.
  void SetPKCS12Decoder(TQsPKCS12Decoder decoder) { PKCS12Decoder = std::move(decoder); }
  void ImportFromPKCS12File(const std::string& fileName, const std::string& password);
  void ImportFromPKCS12Stream(TStream& stream, const std::string& password);
  // Adds the decoded bags: keys, certificates, CRLs in that order; items
  // the list already holds an equal of are skipped (they stay in the bag).
  void ImportPKCS12Contents(TQsImportedContents& contents);

  TCriticalSection& GetLock() const { return Lock; }

 protected:
  virtual void InternalLoad(TQsStorageItem& item) = 0;
  virtual void InternalSave(TQsStorageItem& item) = 0;
  virtual void InternalDelete(TQsStorageItem& item) = 0;
  virtual void InternalRename(TQsStorageItem& item, const std::string& newName, bool mustExist) = 0;
  virtual void InternalGetNames(TQsStorageKind kind, std::vector<std::string>& names) = 0;
  virtual void InternalDropStorage() = 0;

 private:
  void ImportBags(std::vector<TQsImportedBag>& bags, TQsCustomStorageList& list);

  mutable TCriticalSection Lock;
  std::unique_ptr<TQsCustomStorageList> Lists[4];  // under Lock
  std::shared_ptr<const TQsStorageItemClass> Classes[4];
  bool ReadOnly = false;
  bool StoreUserPassword = false;
  TQsPKCS12Decoder PKCS12Decoder;
  TCriticalSection CheckLock;  // serialises the user checks (before any list)
};

// A store without back end: items live in its lists only.
class TQsMemoryStorage : public TQsStorage {
 public:
  bool IsMemoryStorage() const override { return true; }

 protected:
  // seObjectNotFound: there is nothing to load from.
  void InternalLoad(TQsStorageItem& item) override;
  void InternalSave(TQsStorageItem&) override {}
  void InternalDelete(TQsStorageItem&) override {}
  void InternalRename(TQsStorageItem&, const std::string&, bool) override {}
  void InternalGetNames(TQsStorageKind, std::vector<std::string>&) override {}
  // Clears the four lists.
  void InternalDropStorage() override;
};

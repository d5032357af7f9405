// The named collections of a key store: TQsCustomStorageList holds the
// items of one class by name (the names compared without regard to case),
// creates the items it knows only by name on first access and loads them
// from its store; TQsKeyList, TQsUserList, TQsCertificateStorageList and
// TQsCRLStorageList are its four kinds (the certificate layer's own
// TQsCertificateList and TQsCRLList are other classes).
//
// The item classes of certificates, revocation lists and users live above
// this layer; a list reaches them through a TQsStorageItemClass, which the
// store is given (TQsStorage::SetItemClass). Keys are built in.
//
// Ownership: an item in a list belongs to the list and is freed with it.
// RemoveItem and detaching (SetStorageList(nullptr)) hand the item back to
// the caller; an item added by AddItem or SetStorageList(list) is handed to
// the list.
//
// Lock order (the one order of the whole key store): list locks first (two
// lists, when an item moves between them, in the order of their addresses),
// then the item's lock, then the store's lock. LoadItem, SaveItem,
// DeleteItem and RenameInStorage take no list lock: they are reached with
// an item's lock held and only forward to the store, whose operations take
// the item's lock before the store's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/QsLogger.h"
#include "keys/key/QsVaultStorageItem.h"

class TQsStorage;

// The four item kinds of a store, in the store's order.
enum TQsStorageKind : int { skKey, skUser, skCertificate, skCRL };

// Describes one item class to a store: how to make an item, how to tell
// its items, and how an item becomes bytes and back (the stored form used
// by stores that keep bytes). Shared, immutable after construction.
class TQsStorageItemClass {
 public:
  virtual ~TQsStorageItemClass() = default;
  // A new item without list and data.
  virtual std::unique_ptr<TQsStorageItem> NewItem() const = 0;
  // True when object is an item of the class (or derived from it).
  virtual bool IsInstance(const TQsPersistent* object) const = 0;
  // The class name ("TQsKey"); the type word of messages drops "TQs".
  virtual std::string GetClassName() const = 0;
  // Writes the ready item's stored form at the stream's position.
  // storeUserPassword: whether a user record keeps the user's password.
  virtual void WriteData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm algorithm, const std::string& password,
                         bool storeUserPassword) const = 0;
  // Reads the stored form from the stream's position to its end into item.
  virtual void ReadData(TStream& stream, TQsStorageItem& item, TQsSymmetricAlgorithm algorithm, const std::string& password) const = 0;
  // The type word ("Key").
  std::string GetTypeName() const;
};

// The shared machinery of the four lists.
class TQsCustomStorageList : public TQsStorageList {
 public:
  // store may be nullptr (a list of its own); no store access here.
  TQsCustomStorageList(TQsStorage* store, TQsStorageKind kind);
  TQsCustomStorageList(const TQsCustomStorageList&) = delete;
  TQsCustomStorageList& operator=(const TQsCustomStorageList&) = delete;
  // Frees every item it holds (each detaches itself).
  ~TQsCustomStorageList() override;

  TQsStorage* GetStorage() const { return Store; }
  TQsStorageKind GetKind() const { return Kind; }
  // The kind word ("key", "usr", "crt", "crl").
  std::string GetItemKind() const;
  // The item class (from the store; keys also without a store).
  // seInvalidObjectClass when the store was given no class of the kind.
  const TQsStorageItemClass& GetItemClass() const;

  int GetCount() const;
  // The index-th item; an entry known by name only gets a new item, which
  // is loaded from the store. seInvalidInputArgs outside the entries.
  TQsStorageItem* GetItem(int index);
  // Assigns item (of the list's class) into the index-th item.
  void SetItem(int index, const TQsStorageItem& item);
  // The item of that name (case ignored), or nullptr.
  TQsStorageItem* FindItem(const std::string& name);
  // FindItem, or seObjectNotFound "<Type> "<name>" not found".
  TQsStorageItem* GetItemByName(const std::string& name);
  // The names of all entries, in entry order.
  std::vector<std::string> GetItemNames() const;
  // Index of the entry holding item, or -1.
  int IndexOfItem(const TQsStorageItem* item) const;
  // seObjNameMissing for an empty name (in a list with a store);
  // seDuplicateObjName for a name in use when checkDuplicates.
  void CheckItemName(const std::string& name, bool checkDuplicates);
  // Takes item into the list (see the item's SetStorageList): the class
  // check (seInvalidObjectClass), the name check, the item made ready, saved
  // to this list's store; an item coming from another list leaves a clone
  // in its former entry. The list then owns item.
  void AddItem(TQsStorageItem& item, bool checkDuplicates) override;
  // AddItem for an item the caller owns; returns it.
  TQsStorageItem* AddItem(std::unique_ptr<TQsStorageItem> item, bool checkDuplicates = true);
  // Renames item's entry and stored form to newName (duplicate check).
  void RenameItem(TQsStorageItem& item, const std::string& newName) override;
  // Deletes item's stored form and entry; the caller owns item afterwards.
  std::unique_ptr<TQsStorageItem> RemoveItem(TQsStorageItem* item);
  // Removes (deleting from the store) and frees every item.
  void Clear();
  // Frees every item and reads the names from the store again (nothing for
  // a list without store or of a memory store).
  void Refresh();
  // True when some item answers IsEqual for item.
  bool ContainsEqual(const TQsStorageItem& item);

  // Forwarders to the store (nothing without a store); no list lock.
  void LoadItem(TQsStorageItem& item) override;
  void SaveItem(TQsStorageItem& item) override;
  void DeleteItem(TQsStorageItem& item);
  void RenameInStorage(TQsStorageItem& item, const std::string& newName, bool mustExist);
  void CheckStorageReadOnly();
  void ReleaseItem(TQsStorageItem& item) override;

  TCriticalSection& GetLock() const { return Lock; }

 private:
  struct TEntry {
    std::string Name;
    TQsStorageItem* Item = nullptr;  // owned by the list when set
  };
  int FindIndex(const std::string& name) const;
  TQsStorageItem* ItemAt(int index);
  // Puts a clone of item into its entry (item leaves; under Lock).
  void LeaveClone(TQsStorageItem& item);

  TQsStorage* const Store;
  const TQsStorageKind Kind;
  mutable TCriticalSection Lock;
  std::vector<TEntry> Entries;  // names unique without regard to case
};

// Typed forwarders of the four lists.
template <class TItem, TQsStorageKind K>
class TQsTypedStorageList : public TQsCustomStorageList {
 public:
  explicit TQsTypedStorageList(TQsStorage* store) : TQsCustomStorageList(store, K) {}
  TItem* GetItem(int index) { return static_cast<TItem*>(TQsCustomStorageList::GetItem(index)); }
  TItem* FindItem(const std::string& name) { return static_cast<TItem*>(TQsCustomStorageList::FindItem(name)); }
  TItem* GetItemByName(const std::string& name) {
    return static_cast<TItem*>(TQsCustomStorageList::GetItemByName(name));
  }
  void CheckItemName(const std::string& name) { TQsCustomStorageList::CheckItemName(name, true); }
};

class TQsKey;
// Items of the user, certificate and CRL lists are of classes defined in
// higher layers; those lists hand out TQsStorageItem pointers that the
// caller casts to its class (the store checked the class on adding).
using TQsKeyList = TQsTypedStorageList<TQsKey, skKey>;
class TQsUser;
// The user list: its items are TQsUser objects (keys/store/QsVaultUser.h, which
// defines these forwarders).
class TQsUserList : public TQsTypedStorageList<TQsUser, skUser> {
 public:
  using TQsTypedStorageList::TQsTypedStorageList;
  TQsUser* GetUser(int index);
  // Assigns user into the index-th user.
  void SetUser(int index, const TQsUser& user);
  // seObjNameMissing / seDuplicateObjName as CheckItemName.
  void CheckUserName(const std::string& name);
  // The user of that name (case ignored), or nullptr.
  TQsUser* FindUser(const std::string& name);
  // FindUser, or seObjectNotFound.
  TQsUser* GetUserByName(const std::string& name);
  std::vector<std::string> GetUserNames() const { return GetItemNames(); }
};
using TQsCertificateStorageList = TQsTypedStorageList<TQsStorageItem, skCertificate>;
using TQsCRLStorageList = TQsTypedStorageList<TQsStorageItem, skCRL>;

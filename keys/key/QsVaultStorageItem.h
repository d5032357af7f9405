// TQsStorageItem: the base of the objects a key store holds (keys, users,
// certificates, revocation lists): a name, the storage list it belongs to,
// its own recursive lock and a Ready flag telling whether its data is in
// memory.
//
// The storage lists and stores are reached through the abstract
// TQsStorageList below; this module has no storage back-end of its own. An
// item outside any list is Ready or not by its own content: making it Ready
// (SetReady(true), CheckReady) then fails with seStorageNoSet /
// seObjNotReady instead of loading.
//
// Lock order (one for the whole key store, so that no two threads wait on
// each other): list locks (two lists in the order of their addresses), then
// the item's lock, then the store's lock. An item never calls into its list
// while it holds its own lock except for loading, which reaches only the
// store (LoadItem takes no list lock).
//
// Guarantees: SetReady(false) drops the data (FreeData) under the item's
// lock; SaveToStorage writes only a Ready, named item that is not being
// loaded and belongs to a list; Assign copies only from an item of the
// item's own class and clears the item first, so a failed copy leaves it
// cleared, never half-filled and Ready.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/QsPersistent.h"
#include "rtl/RtlTypes.h"
#include "rtl/Stream.h"
#include "rtl/Sync.h"

class TQsStorageItem;

// What a storage item needs of the list that holds it. The key-store lists
// implement it; their locks and store access are theirs.
class TQsStorageList {
 public:
  virtual ~TQsStorageList() = default;
  // Loads the item's data from the list's store (nothing without a store).
  // Called with the item's lock held: must not take the list's lock.
  virtual void LoadItem(TQsStorageItem& item) = 0;
  // Writes the item to the list's store (nothing without a store).
  virtual void SaveItem(TQsStorageItem& item) = 0;
  // Takes the item into the list (duplicate name check when asked); the
  // list sets the item's list through TQsStorageItem::BindList.
  virtual void AddItem(TQsStorageItem& item, bool checkDuplicates) = 0;
  // The entry of the item keeps its name but loses its object; the item's
  // list becomes none. Called without the item's lock held.
  virtual void ReleaseItem(TQsStorageItem& item) = 0;
  // Renames the item's entry and stored form (before the item's name changes).
  virtual void RenameItem(TQsStorageItem& item, const std::string& newName) = 0;
};

class TQsStorageItem : public TQsPersistent {
 public:
  // Not Ready, unnamed; joins list when one is given (list->AddItem is not
  // called: the list is being filled by its owner).
  explicit TQsStorageItem(TQsStorageList* list = nullptr);
  TQsStorageItem(const TQsStorageItem&) = delete;
  TQsStorageItem& operator=(const TQsStorageItem&) = delete;
  // Leaves the list (its entry keeps the name). Derived classes free their
  // data in their own destructors (FreeData is not virtual-callable here).
  ~TQsStorageItem() override;

  // A new item of the same class without list and data (the virtual
  // constructor of the item classes).
  virtual std::unique_ptr<TQsStorageItem> NewItem(TQsStorageList* list) const = 0;
  // True when source is of this item's class (or derived from it).
  virtual bool IsOwnClass(const TQsPersistent* source) const = 0;

  // The name (a copy: another thread may rename the item meanwhile).
  std::string GetItemName() const;
  // Nothing for the same name; otherwise the list renames first.
  virtual void SetItemName(const std::string& name);
  TQsStorageList* GetStorageList() const { return StorageList.load(); }
  // Nothing for the current list; a list given adds the item (its
  // AddItem); null leaves the current list.
  virtual void SetStorageList(TQsStorageList* list);
  // Called by a list that takes or drops the item: stores the pointer only.
  void BindList(TQsStorageList* list) { StorageList.store(list); }
  // Stores the name only (for lists that keep the entry's name in step).
  void BindName(const std::string& name);

  bool GetReady() const { return Ready; }
  // True: loads through the list (seStorageNoSet without a list or when the
  // load leaves the item not Ready). False: FreeData, not Ready.
  void SetReady(bool value);
  // SetReady(true) unless Ready; seObjNotReady "<class> is not ready" when
  // the item stays not Ready.
  void CheckReady();
  // For loaders and importers of derived classes: marks the data present.
  void MarkReady(bool value) { Ready = value; }
  bool GetLoading() const { return Loading.load(); }
  void SetLoading(bool value) { Loading = value; }

  // Writes the item through its list when Ready, named, listed, not loading.
  virtual void SaveToStorage();
  // From an item of the own class: SetReady(false), InternalAssign,
  // SaveToStorage; any other source (or none) raises seAssignError.
  void Assign(const TQsPersistent* source) override;
  // A new item of the same class, without list, same name and data.
  std::unique_ptr<TQsPersistent> Clone() const override;
  // Base: true for an item of the own class.
  virtual bool IsEqual(const TQsPersistent* other);

  // The item's recursive lock (taken by operations on the item's data).
  TCriticalSection& GetLock() const { return Lock; }

  // The text between the BEGIN and END lines of label ("-----BEGIN <label>
  // -----") in text, blanks and line breaks around it trimmed; empty when
  // there is no BEGIN line; seUnexpectedEndStorageContent when the END line
  // after it is missing.
  static std::string ExtractPEM(const std::string& text, const std::string& label);
  // Writes bytes to stream in lines of lineLength bytes, each ended by a
  // line feed (the last, shorter one too). With backslash every full line
  // but the last carries one data byte less and a backslash before its line
  // feed. Lines are gathered in a 64 KB buffer. lineLength below 2 raises
  // seInvalidInputArgs.
  static void WriteLines(TStream& stream, const TBytes& bytes, int lineLength, bool backslash);
  // The class name without its first three letters ("Key" for TQsKey).
  static std::string GetItemTypeName(const TObject* item);

 protected:
  // Copies the data of another item of the same class.
  virtual void InternalAssign(const TQsPersistent* source) = 0;
  // Drops the data (the Ready flag is the base's business).
  virtual void FreeData() = 0;

 private:
  std::atomic<TQsStorageList*> StorageList{nullptr};
  mutable TCriticalSection Lock;
  std::string Name;  // changed and read under Lock
  std::atomic<bool> Ready{false};
  std::atomic<bool> Loading{false};
};

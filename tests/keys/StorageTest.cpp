// Storage items, storage lists and the memory store: names, moves between
// lists, detaching, user checks, PKCS#12 import naming, and the lock order
// under threads.
#include <gtest/gtest.h>

#include <thread>

#include "StorageTestUtil.h"
#include "base/QsConsts.h"
#include "keys/store/QsVaultFileStorage.h"

// This file's own names: test files compile several to one translation unit.
namespace storage_test {

using namespace StorageTestUtil;

namespace {

TEST(Storage, NewMemoryStoreHasEmptyListsAndKeepsAddedKeys) {
  TQsMemoryStorage store;
  GiveClasses(store);
  EXPECT_EQ(store.GetKeys()->GetCount(), 0);
  EXPECT_EQ(store.GetUsers()->GetCount(), 0);
  EXPECT_EQ(store.GetCertificates()->GetCount(), 0);
  EXPECT_EQ(store.GetCRLs()->GetCount(), 0);

  auto key = PublicKey();
  key->SetItemName("k1");
  TQsKey* added = static_cast<TQsKey*>(store.GetKeys()->AddItem(std::move(key)));
  EXPECT_EQ(store.GetKeys()->GetItemByName("K1"), added);
  EXPECT_EQ(store.GetKeys()->GetItem(0), added);
  EXPECT_EQ(store.GetKeys()->GetItemNames(), std::vector<std::string>{"k1"});
  EXPECT_EQ(added->GetStorageList(), store.GetKeys());

  // Names are unique without regard to case.
  auto other = PublicKey(1);
  other->SetItemName("K1");
  EXPECT_EQ(CodeOf([&] { store.GetKeys()->AddItem(*other, true); }), seDuplicateObjName);
  EXPECT_EQ(other->GetStorageList(), nullptr);

  try {
    store.GetKeys()->GetItemByName("nothing");
    FAIL();
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seObjectNotFound);
    EXPECT_STREQ(e.what(), "Key \"nothing\" not found");
  }
}

TEST(Storage, ListChecksClassesAndNames) {
  TQsMemoryStorage store;
  GiveClasses(store);
  auto user = User("u", "p");
  user->SetItemName("k9");
  try {
    store.GetKeys()->AddItem(*user, true);
    FAIL();
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seInvalidObjectClass);
    EXPECT_NE(std::string(e.what()).find("TQsKey expected"), std::string::npos);
  }
  auto unnamed = PublicKey();
  EXPECT_EQ(CodeOf([&] { store.GetKeys()->AddItem(*unnamed, true); }), seObjNameMissing);
  // A list without a class for its kind refuses items.
  auto text = std::make_unique<TTestText>();
  text->Set("x");
  text->SetItemName("r");
  EXPECT_EQ(CodeOf([&] { store.GetCRLs()->AddItem(*text, true); }), seInvalidObjectClass);
  // An item without list and data cannot be added (it cannot be loaded).
  TQsKey empty;
  empty.SetItemName("e");
  EXPECT_EQ(CodeOf([&] { store.GetKeys()->AddItem(empty, true); }), seStorageNoSet);
  // Renaming to a name in use.
  auto ua = User("a", "1");
  ua->SetItemName("a");
  TQsStorageItem* a = store.GetUsers()->AddItem(std::move(ua));
  auto ub = User("b", "2");
  ub->SetItemName("b");
  store.GetUsers()->AddItem(std::move(ub));
  EXPECT_EQ(CodeOf([&] { a->SetItemName("B"); }), seDuplicateObjName);
  a->SetItemName("c");
  EXPECT_EQ(store.GetUsers()->FindItem("c"), a);
  EXPECT_EQ(store.GetUsers()->FindItem("a"), nullptr);
}

TEST(Storage, MovingAnItemLeavesAnEqualCopyInTheFormerList) {
  TQsMemoryStorage first, second;
  auto key = PublicKey();
  key->SetItemName("k1");
  TQsStorageItem* moved = first.GetKeys()->AddItem(std::move(key));
  moved->SetStorageList(second.GetKeys());
  EXPECT_EQ(moved->GetStorageList(), second.GetKeys());
  EXPECT_EQ(second.GetKeys()->GetItemByName("k1"), moved);
  TQsStorageItem* copy = first.GetKeys()->GetItemByName("k1");
  ASSERT_NE(copy, moved);
  EXPECT_TRUE(copy->IsEqual(moved));
  EXPECT_EQ(copy->GetStorageList(), first.GetKeys());
  EXPECT_TRUE(first.GetKeys()->ContainsEqual(*moved));
}

TEST(Storage, DetachingKeepsTheNameAndTheNextAccessLoads) {
  TQsMemoryStorage store;
  auto key = PublicKey();
  key->SetItemName("k1");
  TQsStorageItem* item = store.GetKeys()->AddItem(std::move(key));
  item->SetStorageList(nullptr);
  std::unique_ptr<TQsStorageItem> owned(item);  // detached: ours again
  EXPECT_EQ(store.GetKeys()->GetCount(), 1);
  EXPECT_EQ(store.GetKeys()->IndexOfItem(item), -1);
  // A memory store has nothing to load from.
  EXPECT_EQ(CodeOf([&] { store.GetKeys()->GetItem(0); }), seObjectNotFound);
  EXPECT_EQ(CodeOf([&] { owned->CheckReady(); }), seSuccess);  // still ready: its data stayed
}

TEST(Storage, RemoveHandsTheItemBackAndClearEmptiesTheStore) {
  TQsMemoryStorage store;
  GiveClasses(store);
  auto first = User("x", "y");
  first->SetItemName("u0");
  TQsStorageItem* u = store.GetUsers()->AddItem(std::move(first), false);
  EXPECT_EQ(CodeOf([&] { u->SetItemName("u1"); }), seSuccess);
  std::unique_ptr<TQsStorageItem> back = store.GetUsers()->RemoveItem(u);
  EXPECT_EQ(back.get(), u);
  EXPECT_EQ(u->GetStorageList(), nullptr);
  EXPECT_EQ(store.GetUsers()->GetCount(), 0);
  for (const char* name : {"a", "b", "c"}) {
    auto user = User(name, "p");
    user->SetItemName(name);
    store.GetUsers()->AddItem(std::move(user));
  }
  store.DropStorage();
  EXPECT_EQ(store.GetUsers()->GetCount(), 0);
}

TEST(Storage, ReadOnlySwitchFreesListsOnlyOnChangeAndRefusesChanges) {
  TQsMemoryStorage store;
  GiveClasses(store);
  auto key = PublicKey();
  key->SetItemName("k1");
  store.GetKeys()->AddItem(std::move(key));
  store.SetReadOnly(false);
  EXPECT_EQ(store.GetKeys()->GetCount(), 1);
  store.SetReadOnly(true);
  EXPECT_EQ(store.GetKeys()->GetCount(), 0);  // freed, and a memory store has no back end
  auto other = PublicKey();
  other->SetItemName("k2");
  EXPECT_EQ(CodeOf([&] { store.GetKeys()->AddItem(*other, true); }), seChangingReadOnlyStorage);
  EXPECT_EQ(CodeOf([&] { store.DropStorage(); }), seChangingReadOnlyStorage);
}

TEST(Storage, UserChecksLookUpOnlyWhenAcceptedAndAlwaysAskTheHandler) {
  TQsMemoryStorage store;
  auto userClass = std::make_shared<TTestUserClass>();
  store.SetItemClass(skUser, userClass);
  auto user = User("alice", "secret");
  user->SetItemName("alice");
  store.GetUsers()->AddItem(std::move(user));
  int calls = 0;
  store.OnCheckUserPass = [&](TObject* sender, TQsSSHClientInfo&, const std::string&, bool&) {
    EXPECT_EQ(sender, &store);
    ++calls;
  };
  TQsSSHClientInfo client;
  TQsSSHConnectionInfoUtils::SetUserName(client, "alice");
  struct Case {
    std::string user, password;
    bool acceptIn, acceptOut;
    int lookups;
  } cases[] = {
      {"alice", "secret", true, true, 1},
      {"alice", "wrong", true, false, 1},
      {"bob", "secret", true, false, 1},
      {"alice", "secret", false, false, 0},
  };
  for (const Case& c : cases) {
    TQsSSHConnectionInfoUtils::SetUserName(client, c.user);
    userClass->Lookups = 0;
    bool accept = c.acceptIn;
    TQsStorageUtils::DoCheckUserPass(store, client, c.password, accept);
    EXPECT_EQ(accept, c.acceptOut) << c.user << "/" << c.password;
    EXPECT_EQ(userClass->Lookups, c.lookups) << c.user;
  }
  EXPECT_EQ(calls, 4);
  // The handler decides last.
  store.OnCheckUserPass = [](TObject*, TQsSSHClientInfo&, const std::string&, bool& accept) { accept = true; };
  bool accept = false;
  TQsStorageUtils::DoCheckUserPass(store, client, "x", accept);
  EXPECT_TRUE(accept);
}

TEST(Storage, PKCS12ImportNamesItemsAndSkipsEqualOnes) {
  TQsMemoryStorage store;
  GiveClasses(store);
  for (const char* name : {"key0", "key1"}) {
    auto key = PublicKey(name[3] == '0' ? 0 : 1);
    key->SetItemName(name);
    store.GetKeys()->AddItem(std::move(key));
  }
  auto decode = [](TStream&, const std::string& password) {
    EXPECT_EQ(password, "pw");
    TQsImportedContents contents;
    contents.Keys.push_back({PublicKey(2), ""});
    contents.Keys.push_back({PublicKey(0), "friend"});  // equal to key0: skipped
    auto cert = std::make_unique<TTestText>();
    cert->Set("cert body");
    contents.Certificates.push_back({std::move(cert), "  my cert  "});
    auto cert2 = std::make_unique<TTestText>();
    cert2->Set("other body");
    contents.Certificates.push_back({std::move(cert2), "my cert"});  // name taken: crt1
    contents.Certificates.push_back({nullptr, "none"});
    return contents;
  };
  store.SetPKCS12Decoder(decode);
  TMemoryStream input;
  store.ImportFromPKCS12Stream(input, "pw");
  EXPECT_EQ(store.GetKeys()->GetItemNames(), (std::vector<std::string>{"key0", "key1", "key2"}));
  EXPECT_EQ(store.GetCertificates()->GetItemNames(), (std::vector<std::string>{"my cert", "crt1"}));
  // The same file again adds nothing.
  store.ImportFromPKCS12Stream(input, "pw");
  EXPECT_EQ(store.GetKeys()->GetCount(), 3);
  EXPECT_EQ(store.GetCertificates()->GetCount(), 2);

  TQsMemoryStorage bare;
  EXPECT_EQ(CodeOf([&] { bare.ImportFromPKCS12Stream(input, "pw"); }), seInvalidInputArgs);
}

TEST(StorageItem, WriteLinesCutsLinesWithAndWithoutBackslash) {
  TBytes data(130);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<Byte>('A' + i % 26);
  struct Case {
    std::size_t size;
    int length;
    bool backslash;
    std::vector<std::size_t> lines;  // data bytes per line
  } cases[] = {
      {130, 64, false, {64, 64, 2}},
      {130, 64, true, {63, 63, 4}},
      {128, 64, false, {64, 64}},
      {5, 64, true, {5}},
  };
  for (const Case& c : cases) {
    TMemoryStream out;
    TQsStorageItem::WriteLines(out, TBytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.size)),
                               c.length, c.backslash);
    const std::string text(out.Bytes().begin(), out.Bytes().end());
    std::string expected;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      expected.append(data.begin() + static_cast<std::ptrdiff_t>(pos),
                      data.begin() + static_cast<std::ptrdiff_t>(pos + c.lines[i]));
      pos += c.lines[i];
      if (c.backslash && i + 1 < c.lines.size()) expected += '\\';
      expected += '\n';
    }
    EXPECT_EQ(text, expected) << c.size << "/" << c.backslash;
  }
  // A buffer of many lines (more than 64 KB) comes out whole.
  TBytes big(200000, 'x');
  TMemoryStream out;
  TQsStorageItem::WriteLines(out, big, 64, false);
  EXPECT_EQ(out.GetSize(), 200000 + (200000 + 63) / 64);
}

TEST(StorageItem, ExtractPEMFindsTheTextBetweenTheMarkers) {
  EXPECT_EQ(TQsStorageItem::ExtractPEM("x\n-----BEGIN A-----\n  abc\ndef \n-----END A-----\n", "A"), "abc\ndef");
  EXPECT_EQ(TQsStorageItem::ExtractPEM("-----BEGIN B-----\nabc\n-----END B-----", "A"), "");
  EXPECT_EQ(CodeOf([] { TQsStorageItem::ExtractPEM("-----BEGIN A-----\nabc\n-----END B-----", "A"); }),
            seUnexpectedEndStorageContent);
}

// Lock order: two threads moving items between two lists in opposite
// directions, and several threads loading and reading one store, finish.
TEST(StorageLocks, OppositeMovesAndSharedLoadsDoNotDeadlock) {
  TQsMemoryStorage left, right;
  GiveClasses(left);
  GiveClasses(right);
  constexpr int Items = 8;
  std::vector<TQsStorageItem*> fromLeft, fromRight;
  for (int i = 0; i < Items; ++i) {
    auto a = User("l" + std::to_string(i), "p");
    a->SetItemName("l" + std::to_string(i));
    fromLeft.push_back(left.GetUsers()->AddItem(std::move(a)));
    auto b = User("r" + std::to_string(i), "p");
    b->SetItemName("r" + std::to_string(i));
    fromRight.push_back(right.GetUsers()->AddItem(std::move(b)));
  }
  std::thread t1([&] {
    for (TQsStorageItem* item : fromLeft) item->SetStorageList(right.GetUsers());
  });
  std::thread t2([&] {
    for (TQsStorageItem* item : fromRight) item->SetStorageList(left.GetUsers());
  });
  std::thread t3([&] {
    for (int n = 0; n < 200; ++n) {
      left.GetUsers()->FindItem("l1");
      right.GetUsers()->GetItemNames();
    }
  });
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(left.GetUsers()->GetCount(), 2 * Items);
  EXPECT_EQ(right.GetUsers()->GetCount(), 2 * Items);
}

TEST(StorageLocks, OneItemLoadedFromTwoThreads) {
  TScratch scratch;
  TQsFileStorage store;
  GiveClasses(store);
  store.SetPath(scratch.Dir);
  for (int i = 0; i < 4; ++i) {
    auto user = User("u" + std::to_string(i), "p");
    user->SetItemName("u" + std::to_string(i));
    store.GetUsers()->AddItem(std::move(user));
  }
  for (int round = 0; round < 20; ++round) {
    store.Invalidate();
    TQsCustomStorageList* users = store.GetUsers();
    TQsStorageItem* first = users->GetItem(0);
    first->SetReady(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&] {
        first->CheckReady();
        for (int i = 0; i < users->GetCount(); ++i) users->GetItem(i)->CheckReady();
        first->SaveToStorage();
      });
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(first->GetReady());
  }
}

}  // namespace

}  // namespace storage_test

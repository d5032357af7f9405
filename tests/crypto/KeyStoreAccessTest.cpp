// The key-store access classes against a small in-test key store that
// implements the access interfaces the way the key, storage and certificate
// classes do: each access operation must give the same result, effect and
// exception as the operation called directly, pass in/out arguments by
// reference and dispatch Invalidate virtually.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/QsUtils.h"
#include "crypto/QsBigInteger.h"
#include "crypto/QsKeyStoreAccess.h"
#include "rtl/Sync.h"
#include "tests/crypto/CryptoTestUtil.h"

// The SSH layer's client information, as far as the user checks use it.
class TQsSSHClientInfo {
 public:
  std::string UserName;
  std::string Filled;  // set by a user's check from the user's settings
};

namespace {

// Declared ahead because a key points to its storage while the storage's methods take keys.
// TTestKey::GetSSHPublicKeyBlob calls Load, so its body has to stand after the full storage class.
class TTestStorage;

// The first 11 bytes are a four-byte length of 7 and the name "ssh-rsa"; a field of length 1 with
// the value 3 follows, 16 bytes in all. SetSSHPublicKeyBlob checks the prefix and then this exact
// size.
const TBytes SSHBlob = {0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a', 0, 0, 0, 1, 3};

// A key: ready or not, optionally named in a storage.
class TTestKey final : public IQsKeyAccess {
 public:
  bool Ready = false;
  std::string Name;
  // Not owned. Null stands for a key without storage, so the storage has to outlive the keys that
  // point to it.
  TTestStorage* Storage = nullptr;
  TBytes Data;
  std::string Form;  // how the data was imported
  TQsAsymmetricAlgorithm Algorithm = aaDSA;
  TQsRSAParameters Rsa;
  // Counts blob imports that succeeded while the key had both a name and a storage. It stands in
  // for writing the key back.
  int Saves = 0;

  // Joins readiness, form, algorithm number, data size and saves, so that two keys can be compared
  // as text. A one-byte public EC key gives "1|der-public|2|1|0". The data's content is not part
  // of it, just its length.
  std::string State() const {
    return std::to_string(Ready) + "|" + Form + "|" + std::to_string(Algorithm) + "|" + std::to_string(Data.size()) +
           "|" + std::to_string(Saves);
  }

  // The key is cleared before the blob is checked, so a refused blob leaves it empty and not ready
  // instead of keeping the old value.
  void SetSSHPublicKeyBlob(const TBytes& blob) override {
    Clear();
    // The size test comes first because the comparison reads 11 bytes of the blob.
    if (blob.size() < 11 || !std::equal(SSHBlob.begin(), SSHBlob.begin() + 11, blob.begin()))
      QsUtils::RaiseError(seWrongDataFormat);
    if (blob.size() != SSHBlob.size()) QsUtils::RaiseError(seBrokenKey);  // bytes left over
    Data = blob;
    Form = "ssh";
    Algorithm = aaRSA;
    Ready = true;
    // Reached after both checks have passed, so a refused blob never counts as a save.
    if (Storage && !Name.empty()) ++Saves;
  }
  TBytes GetSSHPublicKeyBlob() override;
  // Which arguments matter depends on the format: kefDefault uses both algorithm and publicOnly,
  // kefOpenSSL just publicOnly, and kefPKCS8 and kefPVK neither. Form records what was used, which
  // lets a test see whether an argument arrived.
  void ImportFromBytes(const TBytes& data, TQsKeyExFormat format, TQsAsymmetricAlgorithm algorithm,
                       bool publicOnly) override {
    Clear();
    switch (format) {
      case kefDefault:
        Form = std::string("der-") + (publicOnly ? "public" : "private");
        Algorithm = algorithm;
        break;
      case kefPKCS8:
        Form = "pkcs8";
        break;
      case kefOpenSSL:
        Form = std::string("openssl-") + (publicOnly ? "public" : "private");
        break;
      case kefPVK:
        // The blob's own first byte decides between public and private here, whatever publicOnly
        // says. That method also sets data, algorithm and readiness, hence the return.
        ImportCryptoAPIBlob(data);
        return;
      default:
        QsUtils::RaiseError(seWrongDataFormat);
    }
    Data = data;
    // Empty data is refused after Form has been set, so the failed key still shows the format it
    // was given, as in "0|pkcs8|0|0|0".
    Ready = !data.empty();
    if (!Ready) QsUtils::RaiseError(seBrokenKey);
  }
  // Unlike GetSSHPublicKeyBlob, this never asks the storage for a key that is not ready. The added
  // byte 0x30 is the character '0', so the data "stored" comes back as "stored0" and can't be
  // mistaken for the plain blob.
  TBytes GetSubjectPublicKeyInfo() override {
    if (!Ready) QsUtils::RaiseError(seKeyNotReady);
    TBytes r = Data;
    r.push_back(0x30);
    return r;
  }
  void ImportCryptoAPIBlob(const TBytes& blob) override {
    Clear();
    // Checked before the type byte is read, which also covers an empty blob. A blob that is both
    // too short and of a wrong type therefore reports seBrokenKey.
    if (blob.size() < 16) QsUtils::RaiseError(seBrokenKey);
    if (blob[0] != 6 && blob[0] != 7) QsUtils::RaiseError(seWrongDataFormat);
    Data = blob;
    Form = blob[0] == 6 ? "capi-public" : "capi-private";
    Algorithm = aaRSA;
    Ready = true;
  }
  // Takes the numbers over by move, so the big integer objects keep their addresses. Data stays
  // empty and State reports size 0.
  void SetRSAParameters(TQsRSAParameters&& parameters) override {
    Clear();
    Rsa = std::move(parameters);
    Form = "rsa-parameters";
    Algorithm = aaRSA;
    Ready = true;
  }

 private:
  // Name, Storage, Algorithm and Saves are kept. A failed import thus still shows the earlier
  // algorithm, and a named key can still be loaded from its storage afterwards.
  void Clear() {
    Ready = false;
    Data.clear();
    Form.clear();
    Rsa = TQsRSAParameters();
  }
};

struct TTestUser {
  std::string Password;
  bool AllowPassword = true;
  TBytes Key;
};

// Both checks and Invalidate take Lock, and the user list is a cached copy of BackEndUsers that
// lives until Invalidate drops it. The counters let tests see how often the list was read or
// dropped.
class TTestStorage : public IQsStorageAccess {
 public:
  std::map<std::string, TBytes> StoredKeys;  // the back end
  std::map<std::string, TTestUser> BackEndUsers;
  std::unique_ptr<std::map<std::string, TTestUser>> Users;  // read on first use
  int UserListReads = 0;
  int Invalidations = 0;
  // Called at the end of DoCheckUserPass with the storage's own verdict in the last argument,
  // which the handler may overwrite. It runs while Lock is held.
  std::function<void(IQsStorageAccess*, TQsSSHClientInfo&, const std::string&, bool&)> OnCheckUserPass;
  std::function<void(IQsStorageAccess*, TQsSSHClientInfo&, IQsKeyAccess&, bool&)> OnCheckUserKey;
  TCriticalSection Lock;

  // Leaves the key untouched when the name is unknown, so the caller has to look at Ready again to
  // learn whether it worked.
  void Load(TTestKey& key) {
    auto it = StoredKeys.find(key.Name);
    if (it != StoredKeys.end()) {
      key.Data = it->second;
      key.Form = "loaded";
      key.Ready = true;
    }
  }
  // Copies the back end on first use. Users added to BackEndUsers later stay unseen until
  // Invalidate resets the pointer. It takes no lock itself; the two checks call it with Lock
  // already held.
  std::map<std::string, TTestUser>& GetUsers() {
    if (!Users) {
      Users = std::make_unique<std::map<std::string, TTestUser>>(BackEndUsers);
      ++UserListReads;
    }
    return *Users;
  }

  void DoCheckUserPass(TQsSSHClientInfo& clientInfo, const std::string& password, bool& accept) override {
    TLock guard(Lock);
    // A request already refused by the caller skips the lookup, so the user list is not even read.
    // The handler below still runs and can turn the answer round.
    if (accept) {
      auto& users = GetUsers();
      auto it = users.find(clientInfo.UserName);
      if (it == users.end()) {
        accept = false;
      } else {
        // Set for a known user before the password is judged, so a wrong or disallowed password
        // still leaves the name filled in.
        clientInfo.Filled = "password:" + it->first;
        accept = it->second.AllowPassword && it->second.Password == password;
      }
    }
    if (OnCheckUserPass) OnCheckUserPass(this, clientInfo, password, accept);
  }
  void DoCheckUserKey(TQsSSHClientInfo& clientInfo, IQsKeyAccess& key, bool& accept) override {
    TLock guard(Lock);
    if (accept) {
      auto& users = GetUsers();
      auto it = users.find(clientInfo.UserName);
      // The blob is fetched after the user has been found, because && stops early for an unknown
      // name. Fetching may load a key that is not ready, or raise an error, in which case Filled
      // stays as it was.
      accept = it != users.end() && it->second.Key == TQsKeyUtils::GetSSHPublicKeyBlob(key);
      if (it != users.end()) clientInfo.Filled = "key:" + it->first;
    }
    if (OnCheckUserKey) OnCheckUserKey(this, clientInfo, key, accept);
  }
  void Invalidate() override {
    TLock guard(Lock);
    Users.reset();
    ++Invalidations;
  }
};

// A storage class that overrides Invalidate.
class TOverridingStorage : public TTestStorage {
 public:
  int OwnInvalidations = 0;
  // Counts its own call and then runs the inherited one, so a test can tell a virtual call (both
  // counters rise) from one bound to the base class (just the inherited counter rises).
  void Invalidate() override {
    ++OwnInvalidations;
    TTestStorage::Invalidate();
  }
};

// Loads the key on demand. A missing storage and a storage that doesn't hold the name end in the
// same error, seStorageNoSet.
TBytes TTestKey::GetSSHPublicKeyBlob() {
  if (!Ready) {
    if (!Storage) QsUtils::RaiseError(seStorageNoSet);
    Storage->Load(*this);
    if (!Ready) QsUtils::RaiseError(seStorageNoSet);
  }
  return Data;
}

class TTestCertificate final : public IQsCertificateAccess {
 public:
  ~TTestCertificate() override { SetContext(nullptr, nullptr); }  // freeing the data releases the context
  void* Context = nullptr;
  TQsReleaseContextEvent Release;

  // The old context goes to the old callback while both are still stored; the new pair replaces
  // them afterwards. Nothing is called if either the old context or the old callback is null.
  void SetContext(void* context, TQsReleaseContextEvent release) override {
    if (Context && Release) Release(Context);
    Context = context;
    Release = std::move(release);
  }
};

// "ok:<result>" or "error:<code>", followed by the key's state.
template <class F>
std::string Outcome(TTestKey& key, F f) {
  std::string r;
  try {
    r = "ok:" + f();
  } catch (const EQsError& e) {
    r = "error:" + std::to_string(e.ErrorCode);
  }
  // The state is read after the operation, even a failed one, so partial effects such as a cleared
  // key count in the comparison. Exceptions other than EQsError pass through to the test.
  return r + " " + key.State();
}

std::string Str(const TBytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(KeyStoreAccessTest, KeyOperationsMatchDirectCalls) {
  const TBytes capiPublic = {6, 2, 0, 0, 0, 0xA4, 0, 0, 'R', 'S', 'A', '1', 0, 4, 0, 0, 1};
  const TBytes capiBadType = {5, 2, 0, 0, 0, 0xA4, 0, 0, 'R', 'S', 'A', '1', 0, 4, 0, 0};
  TBytes longBlob = SSHBlob;
  // One byte more than the expected 16: the prefix check passes and the size check fails, giving
  // seBrokenKey rather than seWrongDataFormat.
  longBlob.push_back(0);
  using TOp = std::function<std::string(TTestKey&, bool viaUtils)>;
  // Each entry does one operation either directly or through TQsKeyUtils, chosen by the flag, and
  // returns its result as text. Operations without a result return an empty string.
  const std::vector<std::pair<const char*, TOp>> ops = {
      {"set blob",
       [&](TTestKey& k, bool u) {
         u ? TQsKeyUtils::SetSSHPublicKeyBlob(k, SSHBlob) : k.SetSSHPublicKeyBlob(SSHBlob);
         return std::string();
       }},
      {"set blob with bytes left",
       [&](TTestKey& k, bool u) {
         u ? TQsKeyUtils::SetSSHPublicKeyBlob(k, longBlob) : k.SetSSHPublicKeyBlob(longBlob);
         return std::string();
       }},
      {"get blob",
       [](TTestKey& k, bool u) { return Str(u ? TQsKeyUtils::GetSSHPublicKeyBlob(k) : k.GetSSHPublicKeyBlob()); }},
      {"spki", [](TTestKey& k,
                  bool u) { return Str(u ? TQsKeyUtils::GetSubjectPublicKeyInfo(k) : k.GetSubjectPublicKeyInfo()); }},
      {"capi",
       [&](TTestKey& k, bool u) {
         u ? TQsKeyUtils::ImportCryptoAPIBlob(k, capiPublic) : k.ImportCryptoAPIBlob(capiPublic);
         return std::string();
       }},
      {"capi bad type",
       [&](TTestKey& k, bool u) {
         u ? TQsKeyUtils::ImportCryptoAPIBlob(k, capiBadType) : k.ImportCryptoAPIBlob(capiBadType);
         return std::string();
       }},
  };
  // Each operation on a ready key, a not-ready key in a storage that has it,
  // and a not-ready key without storage.
  for (const auto& op : ops) {
    for (int setup = 0; setup < 3; ++setup) {
      TTestStorage storage;
      storage.StoredKeys["k"] = CryptoTest::Bytes("stored");
      std::string outcomes[2];
      // Index 0 is the direct call and index 1 the one through the utility class. Each gets a
      // fresh key, since the operations change it; the storage can be shared because these
      // operations just read its StoredKeys.
      for (int viaUtils = 0; viaUtils < 2; ++viaUtils) {
        TTestKey key;
        key.Name = "k";
        key.Storage = setup == 2 ? nullptr : &storage;
        if (setup == 0) key.ImportFromBytes(CryptoTest::Bytes("der"), kefDefault, aaEC, true);
        // For "set blob" with setup 1 both sides give "ok: 1|ssh|1|16|1"; with setup 2 the last
        // number is 0, as there is no storage to save to.
        outcomes[viaUtils] = Outcome(key, [&] { return op.second(key, viaUtils != 0); });
      }
      EXPECT_EQ(outcomes[1], outcomes[0]) << op.first << " setup " << setup;
    }
  }
}

TEST(KeyStoreAccessTest, ImportFromBytesPassesEveryArgument) {
  const TBytes capi = {7, 2, 0, 0, 0, 0xA4, 0, 0, 'R', 'S', 'A', '2', 0, 4, 0, 0};
  const struct {
    TBytes Data;
    TQsKeyExFormat Format;
    TQsAsymmetricAlgorithm Algorithm;
    bool PublicOnly;
    // The direct call is held against this text and the utility call against the direct one. The
    // rows vary format, algorithm and flag so that a dropped or swapped argument shows up: kefPVK
    // with publicOnly true still yields "capi-private", since the blob starts with 7.
    const char* Expected;
  } rows[] = {
      {CryptoTest::Bytes("d"), kefDefault, aaEC, true, "ok: 1|der-public|2|1|0"},
      {CryptoTest::Bytes("d"), kefDefault, aaRSA, false, "ok: 1|der-private|1|1|0"},
      {CryptoTest::Bytes("d"), kefPKCS8, aaEC, true, "ok: 1|pkcs8|0|1|0"},
      {CryptoTest::Bytes("d"), kefOpenSSL, aaEC, false, "ok: 1|openssl-private|0|1|0"},
      {capi, kefPVK, aaDSA, true, "ok: 1|capi-private|1|16|0"},
      {TBytes(), kefPKCS8, aaRSA, true, "error:143 0|pkcs8|0|0|0"},
      {CryptoTest::Bytes("d"), static_cast<TQsKeyExFormat>(4), aaRSA, true, "error:166 0||0|0|0"},
  };
  for (const auto& r : rows) {
    std::string outcomes[2];
    for (int viaUtils = 0; viaUtils < 2; ++viaUtils) {
      TTestKey key;
      outcomes[viaUtils] = Outcome(key, [&] {
        if (viaUtils)
          TQsKeyUtils::ImportFromBytes(key, r.Data, r.Format, r.Algorithm, r.PublicOnly);
        else
          key.ImportFromBytes(r.Data, r.Format, r.Algorithm, r.PublicOnly);
        return std::string();
      });
    }
    EXPECT_EQ(outcomes[0], r.Expected) << r.Format;
    EXPECT_EQ(outcomes[1], outcomes[0]) << r.Format;
  }
}

TEST(KeyStoreAccessTest, NotReadyKeyIsLoadedOnlyForTheSSHBlob) {
  TTestStorage storage;
  storage.StoredKeys["k"] = CryptoTest::Bytes("stored");
  TTestKey key;
  key.Name = "k";
  key.Storage = &storage;
  try {
    // Has to come before the blob is fetched, because that call loads the key and would make this
    // one succeed.
    TQsKeyUtils::GetSubjectPublicKeyInfo(key);
    ADD_FAILURE() << "no exception";
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seKeyNotReady);
    EXPECT_EQ(e.Message, "Key is not ready");
  }
  EXPECT_FALSE(key.Ready);  // no attempt to load
  EXPECT_EQ(Str(TQsKeyUtils::GetSSHPublicKeyBlob(key)), "stored");
  EXPECT_TRUE(key.Ready);
  EXPECT_EQ(Str(TQsKeyUtils::GetSubjectPublicKeyInfo(key)), "stored0");
}

TEST(KeyStoreAccessTest, SetRSAParametersHandsTheNumbersOver) {
  TTestKey key;
  TQsRSAParameters parameters;
  parameters.PublicExponent = TBigInteger::CreateFromInt(65537);
  parameters.Modulus = TBigInteger::CreateFromString("C5A1F3", 16);
  // Remembered before the move, since parameters no longer holds the number afterwards. Equal
  // addresses show that the object was handed over, not copied.
  const TBigInteger* modulus = parameters.Modulus.get();
  TQsKeyUtils::SetRSAParameters(key, std::move(parameters));
  EXPECT_TRUE(key.Ready);
  EXPECT_EQ(key.Algorithm, aaRSA);
  EXPECT_EQ(key.Rsa.Modulus.get(), modulus);  // the same object, now owned by the key
  EXPECT_EQ(key.Rsa.PublicExponent->ToInt64(), 65537);
  // A number that was never set stays null after the hand-over.
  EXPECT_EQ(key.Rsa.PrivateExponent, nullptr);
}

TEST(KeyStoreAccessTest, CheckUserPassPassesAcceptBothWays) {
  const struct {
    const char* User;
    const char* Password;
    bool AcceptIn;
    bool Handler;  // a handler that turns accept to true
    bool AcceptOut;
    int ListReads;
    const char* Filled;
  } rows[] = {
      {"alice", "secret", true, false, true, 1, "password:alice"},
      {"alice", "wrong", true, false, false, 1, "password:alice"},
      {"bob", "secret", true, false, false, 1, ""},                  // no such user
      {"alice", "secret", false, false, false, 0, ""},               // the user list is not read
      {"alice", "wrong", false, true, true, 0, ""},                  // the handler still runs
      {"carol", "secret", true, false, false, 1, "password:carol"},  // password not allowed
  };
  for (const auto& r : rows) {
    for (int viaUtils = 0; viaUtils < 2; ++viaUtils) {
      // A new storage for each run, because UserListReads is compared as an absolute count and a
      // list cached by the previous run would make it 0.
      TTestStorage storage;
      storage.BackEndUsers["alice"] = {"secret", true, {}};
      storage.BackEndUsers["carol"] = {"secret", false, {}};
      int handlerCalls = 0;
      storage.OnCheckUserPass = [&](IQsStorageAccess* sender, TQsSSHClientInfo& info, const std::string& password,
                                    bool& accept) {
        ++handlerCalls;
        EXPECT_EQ(sender, &storage);
        EXPECT_EQ(info.UserName, r.User);
        EXPECT_EQ(password, r.Password);
        if (r.Handler) accept = true;
      };
      TQsSSHClientInfo info;
      info.UserName = r.User;
      bool accept = r.AcceptIn;
      if (viaUtils)
        TQsStorageUtils::DoCheckUserPass(storage, info, r.Password, accept);
      else
        storage.DoCheckUserPass(info, r.Password, accept);
      EXPECT_EQ(accept, r.AcceptOut) << r.User << " " << viaUtils;
      EXPECT_EQ(storage.UserListReads, r.ListReads) << r.User;
      EXPECT_EQ(info.Filled, r.Filled) << r.User;
      // The handler runs exactly once in every row, also where the user is unknown or accept came
      // in as false.
      EXPECT_EQ(handlerCalls, 1);
    }
  }
}

TEST(KeyStoreAccessTest, CheckUserKeyAndHandlerException) {
  TTestStorage storage;
  // The empty password and the disallowed password login play no part here; the key check compares
  // the stored blob alone.
  storage.BackEndUsers["alice"] = {"", false, SSHBlob};
  TTestKey key;
  TQsKeyUtils::SetSSHPublicKeyBlob(key, SSHBlob);
  TQsSSHClientInfo info;
  info.UserName = "alice";
  bool accept = true;
  TQsStorageUtils::DoCheckUserKey(storage, info, key, accept);
  EXPECT_TRUE(accept);
  EXPECT_EQ(info.Filled, "key:alice");
  // A handler's exception reaches the caller unchanged and the storage's
  // lock is free again.
  storage.OnCheckUserKey = [&](IQsStorageAccess*, TQsSSHClientInfo&, IQsKeyAccess& k, bool& a) {
    // Same address, so the handler sees the caller's key itself and not a copy.
    EXPECT_EQ(&k, static_cast<IQsKeyAccess*>(&key));
    // Set before the throw, so that the check of accept below proves the change reached the
    // caller's variable even though the call ended in an exception.
    a = false;
    throw EQsError(seUserNameMissing);
  };
  accept = true;
  try {
    TQsStorageUtils::DoCheckUserKey(storage, info, key, accept);
    ADD_FAILURE() << "no exception";
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seUserNameMissing);
  }
  EXPECT_FALSE(accept);
  // Runs on another thread because a lock that lets its owner enter again would hide a missing
  // release here. If the lock were still held, the join would not return.
  std::thread other([&] { TQsStorageUtils::Invalidate(storage); });
  other.join();
  EXPECT_EQ(storage.Invalidations, 1);
}

TEST(KeyStoreAccessTest, InvalidateDispatchesVirtually) {
  TOverridingStorage storage;
  storage.BackEndUsers["alice"] = {"secret", true, {}};
  // Fills the cache first, so that there is a list for Invalidate to drop.
  storage.GetUsers();
  TQsStorageUtils::Invalidate(storage);
  EXPECT_EQ(storage.OwnInvalidations, 1);
  EXPECT_EQ(storage.Invalidations, 1);
  EXPECT_EQ(storage.Users, nullptr);
  storage.GetUsers();  // read again on the next use
  // One read before Invalidate and one after it.
  EXPECT_EQ(storage.UserListReads, 2);
}

TEST(KeyStoreAccessTest, SetContextReleasesThePreviousContext) {
  std::vector<std::string> log;
  // These and the log live outside the inner block, because the certificate's destructor still
  // passes a context to a callback that reads the number and writes the log.
  int first = 1, second = 2;
  auto callback = [&log](const char* name) {
    return [&log, name](void* context) {
      log.push_back(std::string(name) + ":" + std::to_string(*static_cast<int*>(context)));
    };
  };
  {
    TTestCertificate certificate;
    TQsCertificateUtils::SetContext(certificate, &first, callback("a"));
    EXPECT_TRUE(log.empty());
    // The first context goes to the first callback before the new pair is
    // stored.
    TQsCertificateUtils::SetContext(certificate, &second, [&](void* context) {
      log.push_back("b:" + std::to_string(*static_cast<int*>(context)));
      // Shows the order inside SetContext: while the old callback runs, the certificate still
      // holds the old context.
      EXPECT_EQ(certificate.Context, &second);
    });
    EXPECT_EQ(log, (std::vector<std::string>{"a:1"}));
    EXPECT_EQ(certificate.Context, &second);
    // A context without callback is stored and never released.
    TQsCertificateUtils::SetContext(certificate, &first, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:2"}));
    TQsCertificateUtils::SetContext(certificate, &second, callback("c"));
    // Still two entries: the context being replaced had no callback, and "c" waits for its own
    // context to be released.
    EXPECT_EQ(log.size(), 2u);
  }
  // Destroying the certificate releases the stored context.
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:2", "c:2"}));
}

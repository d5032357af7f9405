// The peer chain check: ordering of the received list, anchoring in a
// configured CA, a trust storage (a folder of hash.0 links made by
// `openssl rehash`) or among roots that share a subject, the cross-signed
// ISRG root, the host-name, key-usage and extended-key-usage checks, each
// chain also run through `openssl verify -x509_strict`; MatchHostName as a
// table of the usual wildcard cases; the system trust store read only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "keys/ASN1TestUtil.h"
#include "keys/store/QsVaultFileStorage.h"
#include "keys/store/QsVaultStorageLists.h"
#include "tls/QsLayersCertChain.h"
#include "x509/QsVaultStorageX509.h"

namespace {

// The test PKI: roots, intermediates and leaves made by openssl.
const char* const MakePKI = R"SH(set -e
ca() { printf 'basicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n'; }
root() { openssl req -x509 -newkey rsa:2048 -nodes -keyout $1.key -out $1.pem -days 30 -subj "$2" \
  -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign; }
# sign NAME SUBJECT ISSUER EXTENSIONS [KEY]
sign() { key=${5:-$1.key}; [ -f $key ] || openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out $key
  openssl req -new -key $key -out $1.csr -subj "$2"
  printf "$4" > $1.ext
  openssl x509 -req -in $1.csr -CA $3.pem -CAkey $3.key -CAcreateserial -days 30 -out $1.pem -extfile $1.ext; }
LEAF='subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\nbasicConstraints=CA:false\n'
root root '/O=Test PKI/CN=Test Root'
sign inter '/O=Test PKI/CN=Test Intermediate' root "$(ca)"
sign good '/CN=server.test' inter "${LEAF}subjectAltName=DNS:server.test,DNS:*.wild.test\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n" leaf.key
sign ipcn '/CN=server.test' inter "${LEAF}subjectAltName=IP:127.0.0.1\n" leaf.key
sign dnsother '/CN=server.test' inter "${LEAF}subjectAltName=DNS:other.test\n" leaf.key
sign ekuclient '/CN=server.test' inter "${LEAF}subjectAltName=DNS:server.test\nextendedKeyUsage=clientAuth\n" leaf.key
sign ekuclientcrit '/CN=server.test' inter "${LEAF}subjectAltName=DNS:server.test\nextendedKeyUsage=critical,clientAuth\n" leaf.key
sign kuenc '/CN=server.test' inter "${LEAF}subjectAltName=DNS:server.test\nkeyUsage=critical,keyEncipherment\n" leaf.key
openssl req -x509 -key leaf.key -out self.pem -days 30 -subj /CN=server.test -addext subjectAltName=DNS:server.test
# Key rollover: a second root with the same subject and a new key.
root root2 '/O=Test PKI/CN=Test Root'
sign inter2 '/O=Test PKI/CN=Test Intermediate 2' root2 "$(ca)"
sign rolled '/CN=server.test' inter2 "${LEAF}subjectAltName=DNS:server.test\n" leaf.key
# The cross-signed ISRG root: the same subject and key as a self-signed
# root, issued by "DST Root CA X3".
root dst '/O=Test/CN=DST Root CA X3'
root isrg '/O=Test/CN=ISRG Root X1'
sign isrgx '/O=Test/CN=ISRG Root X1' dst "$(ca)" isrg.key
sign isrginter '/O=Test/CN=Test R3' isrg "$(ca)"
sign isrgleaf '/CN=server.test' isrginter "${LEAF}subjectAltName=DNS:server.test\n" leaf.key
mkdir anchors && cp root.pem isrg.pem anchors/ && openssl rehash anchors
)SH";

// The PKI is built once for the whole suite and shared through the statics, because generating RSA
// keys is slow; the tests only read it. Certificates are loaded anew for each test into Owned, so
// the raw pointers handed to the chain check stay valid until that test's fixture object is
// destroyed.
class CertificateChain : public ::testing::Test {
 protected:
  // Ready turns true only when the whole script succeeded: `set -e` ends it with a non-zero status
  // at the first failing command, and a script file that can't be opened skips the run altogether.
  static void SetUpTestSuite() {
    Dir = new ASN1TestUtil::TScratch();
    const std::string script = Dir->Path("pki.sh");
    FILE* f = fopen(script.c_str(), "w");
    if (f != nullptr) {
      fputs(MakePKI, f);
      fclose(f);
      Ready = Dir->Run("sh pki.sh") == 0;
    }
    // The anchors folder is made by the last line of the script, so the storage is set up only
    // after a full success. Until then Anchors stays null.
    if (Ready) {
      Anchors = new TQsFileStorage();
      Anchors->SetPath(Dir->Path("anchors"));
      // `openssl rehash` numbers links with the same subject hash .0, .1 and so on. The two
      // certificates in the folder, root.pem and isrg.pem, have different subjects, so each gets a
      // .0 link and this one extension finds both. root2 and dst are deliberately not among them.
      Anchors->SetCertificateExt("0");
      QsVaultStorageX509::InstallX509Classes(*Anchors);
    }
  }
  // The storage goes before the scratch folder its path points into. Deleting Anchors is also fine
  // when the script failed, as it is null then.
  static void TearDownTestSuite() {
    delete Anchors;
    Anchors = nullptr;
    delete Dir;
    Dir = nullptr;
  }
  void SetUp() override {
    // Test bodies use Dir's files and pass Anchors on without checking either, so they depend on
    // this check coming first.
    REQUIRE_PEER(Ready, "openssl could not make the test PKI");
  }
  // Loads NAME.pem and labels it with the same name, which lets tests tell by GetItemName() which
  // certificates ended up in a chain and where. Two calls with one name give two separate objects.
  // The returned pointer is owned by the fixture and must not be deleted.
  TQsCertificate* Cert(const std::string& name) {
    auto c = std::make_unique<TQsCertificate>();
    c->ImportFromFile(Dir->Path(name + ".pem"));
    c->SetItemName(name);
    // Growth of the vector moves the unique_ptrs, not the certificates, so pointers returned by
    // earlier calls remain good.
    Owned.push_back(std::move(c));
    return Owned.back().get();
  }
  // Keeps the order of the names, which stands for the order in which a peer sent its
  // certificates.
  std::vector<TQsCertificate*> Certs(const std::vector<std::string>& names) {
    std::vector<TQsCertificate*> out;
    for (const std::string& n : names) out.push_back(Cert(n));
    return out;
  }
  // openssl verify's verdict on leaf with the untrusted certificates and
  // the trusted ones (file names without ".pem").
  static bool OpensslAccepts(const std::string& leaf, const std::vector<std::string>& untrusted,
                             const std::vector<std::string>& trusted, const std::string& purpose,
                             const std::string& host) {
    // Starting from /dev/null gives cat an input even when there are no untrusted certificates;
    // with no file at all it would wait on standard input. For good, {inter}, {root} the command
    // begins `cat /dev/null inter.pem > untrusted.pem && cat root.pem > trusted.pem && openssl
    // verify`.
    std::string cmd = "cat /dev/null";
    for (const auto& u : untrusted) cmd += " " + u + ".pem";
    cmd += " > untrusted.pem && cat";
    // This second cat has no such fallback, so trusted must name at least one certificate.
    for (const auto& t : trusted) cmd += " " + t + ".pem";
    cmd += " > trusted.pem && openssl verify -x509_strict -purpose " + purpose + " -CAfile trusted.pem";
    if (!untrusted.empty()) cmd += " -untrusted untrusted.pem";
    // An empty host leaves the name check out, as is wanted when the peer is a client.
    if (!host.empty()) cmd += " -verify_hostname " + host;
    cmd += " " + leaf + ".pem";
    // The parts are joined by &&, so a missing .pem file also counts as "not accepted", not only a
    // refusal by openssl verify.
    return Dir->Run(cmd) == 0;
  }

  static ASN1TestUtil::TScratch* Dir;
  static TQsFileStorage* Anchors;
  static bool Ready;
  std::vector<std::unique_ptr<TQsCertificate>> Owned;
};
ASN1TestUtil::TScratch* CertificateChain::Dir = nullptr;
TQsFileStorage* CertificateChain::Anchors = nullptr;
bool CertificateChain::Ready = false;

// Turns a status set into text so that a failed comparison prints flag names. The names are
// indexed by the flag's numeric value, so the array must keep the order of
// TQsCertificateStatusFlag and grow along with the loop bound of 16. Flags come out in that order
// however the set was filled: {csUntrustedRoot, csInvalidSubjectName} gives
// "{InvalidSubjectName,UntrustedRoot}", and an empty set gives "{}".
std::string Flags(TQsCertificateStatus s) {
  static const char* const names[] = {"Valid", "OtherError", "Expired", "InsecureSignature", "ForbiddenSignature",
                                      "InvalidPolicies", "UnknownCriticalExtension", "CRLNotFound", "CRLIsNotValid",
                                      "CertificateIsRevoked", "InvalidBasicConstraints", "InvalidKeyUsage",
                                      "IssuerNotEqualSubject", "InvalidSubjectName", "UntrustedRoot",
                                      "InvalidSignature"};
  std::string out;
  for (int i = 0; i < 16; ++i)
    if (s.Contains(static_cast<TQsCertificateStatusFlag>(i))) out += std::string(out.empty() ? "" : ",") + names[i];
  return "{" + out + "}";
}

// Each leaf arrives with the intermediate and is anchored by the root in the storage, so whatever
// is reported must come from the leaf itself. The expected set is compared exactly; openssl's
// verdict is a second opinion on whether there should be any finding at all.
TEST_F(CertificateChain, LeafChecksAgreeWithOpensslVerify) {
  const struct {
    const char* Leaf;
    const char* Host;
    TQsSSLConnectionEnd End;  // the checking end
    TQsCertificateStatus Expected;
    // False for the rows where openssl's rules differ from the ones expected here, as their own
    // remarks explain; comparing those would fail although the status is as wanted.
    bool CompareWithOpenssl;
  } cases[] = {
      {"good", "server.test", ceClient, {}, true},
      {"good", "SERVER.Test.", ceClient, {}, false},  // openssl takes no trailing dot
      {"good", "www.wild.test", ceClient, {}, true},
      {"good", "a.www.wild.test", ceClient, {csInvalidSubjectName}, true},
      {"good", "wild.test", ceClient, {csInvalidSubjectName}, true},
      {"good", "other.test", ceClient, {csInvalidSubjectName}, true},
      {"ipcn", "server.test", ceClient, {}, true},               // no DNS name: the common name counts
      {"dnsother", "server.test", ceClient, {csInvalidSubjectName}, true},  // a DNS name: the CN does not
      {"ekuclient", "server.test", ceClient, {csInvalidKeyUsage}, true},
      {"ekuclientcrit", "server.test", ceClient, {csInvalidKeyUsage}, true},
      {"ekuclient", "", ceServer, {}, true},
      {"good", "", ceServer, {csInvalidKeyUsage}, true},          // serverAuth only: no client certificate
      {"kuenc", "server.test", ceClient, {csInvalidKeyUsage}, false},  // openssl also takes keyEncipherment
  };
  for (const auto& c : cases) {
    TQsSecurityOptions options;
    options.SortRemoteCertificates = true;
    options.TrustStorage = Anchors;
    options.ExpectedHostName = c.Host;
    // ConnectionEnd is the side doing the check, so the leaf is judged for the opposite role:
    // ceClient needs a server certificate, ceServer a client one. That is why the openssl purpose
    // below is sslserver for ceClient and sslclient for ceServer.
    options.ConnectionEnd = c.End;
    // Loaded anew for each case, since the check takes the list by reference and may reorder it.
    std::vector<TQsCertificate*> received = Certs({c.Leaf, "inter"});
    const TQsCertificateStatus status = TQsTLSCertificateChain::VerifyCertificateChain(received, options);
    EXPECT_EQ(Flags(status), Flags(c.Expected)) << c.Leaf << " for " << c.Host;
    if (c.CompareWithOpenssl) {
      const bool accepted =
          OpensslAccepts(c.Leaf, {"inter"}, {"root"}, c.End == ceClient ? "sslserver" : "sslclient", c.Host);
      // openssl answers only yes or no, so its verdict is held against "no flags". For ekuclient
      // checked by a client, openssl refuses and the status holds csInvalidKeyUsage, false on both
      // sides; checked by a server, both are true.
      EXPECT_EQ(accepted, status.Empty()) << c.Leaf << " for " << c.Host;
    }
  }
}

TEST_F(CertificateChain, OrderingAnchorsAndSelfSignedLeaves) {
  // Received leaf, root, intermediate: sorted to leaf, intermediate, root;
  // the chain checked is leaf, intermediate (then the stored anchor).
  {
    TQsSecurityOptions options;
    options.SortRemoteCertificates = true;
    options.TrustStorage = Anchors;
    std::vector<TQsCertificate*> seen;
    // The callback is the way to see the chain that was really checked. The pointers it copies
    // belong to Owned, so they can still be read after the call returns.
    options.OnRemoteCertificateValidation = [&](TObject*, TQsCertificate*, const std::vector<TQsCertificate*>& chain,
                                                TQsCertificateStatus&) { seen = chain; };
    std::vector<TQsCertificate*> received = Certs({"good", "root", "inter"});
    EXPECT_TRUE(TQsTLSCertificateChain::VerifyCertificateChain(received, options).Empty());
    // An ASSERT, because seen[1] is read next. The size is 2 and not 3: the root the peer sent is
    // sorted to the end of received but left out of the checked chain.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1]->GetItemName(), "inter");
    EXPECT_EQ(received[1]->GetItemName(), "inter");
    EXPECT_EQ(received[2]->GetItemName(), "root");
  }
  // These cases vary only where trust comes from. The same good and inter pair passes or fails by
  // the configured CA, the storage or neither, and the self-signed leaf passes only through its
  // own option, even without a storage.
  const struct {
    const char* Name;
    std::vector<std::string> Received;
    const char* CA;         // Options.CACertificate, or none
    bool UseAnchors;        // Options.TrustStorage
    bool TrustSelfSigned;
    TQsCertificateStatus Expected;
  } cases[] = {
      {"no anchor anywhere", {"good", "inter"}, nullptr, false, false, {csUntrustedRoot}},
      {"a peer-sent root is no anchor", {"good", "inter", "root"}, nullptr, false, false, {csUntrustedRoot}},
      {"configured CA", {"good", "inter"}, "root", false, false, {}},
      {"configured CA wins over the storage", {"good", "inter"}, "dst", true, false, {csUntrustedRoot}},
      {"lone self-signed leaf", {"self"}, nullptr, true, false, {csOtherError, csUntrustedRoot}},
      {"lone self-signed leaf, trusted", {"self"}, nullptr, false, true, {}},
  };
  for (const auto& c : cases) {
    TQsSecurityOptions options;
    options.SortRemoteCertificates = true;
    options.TrustSelfSignedCertificate = c.TrustSelfSigned;
    if (c.UseAnchors) options.TrustStorage = Anchors;
    // With dst configured, the storage still holds the root that would anchor this chain. The
    // result must nevertheless be a failure, which shows that the storage is no fallback for a
    // configured CA.
    if (c.CA != nullptr) options.CACertificate = Cert(c.CA);
    std::vector<TQsCertificate*> received = Certs(c.Received);
    // Of the six cases only "configured CA wins over the storage" has both a CA and an expected
    // finding, so it alone takes the looser test below, where one of three flags is enough. The
    // others must match exactly.
    const TQsCertificateStatus status = TQsTLSCertificateChain::VerifyCertificateChain(received, options);
    // The configured CA may add findings of its own; the root flag decides.
    if (c.CA != nullptr && !c.Expected.Empty())
      EXPECT_TRUE(status.Contains(csUntrustedRoot) || status.Contains(csInvalidSignature) ||
                  status.Contains(csIssuerNotEqualSubject))
          << c.Name << ": " << Flags(status);
    else
      EXPECT_EQ(Flags(status), Flags(c.Expected)) << c.Name;
  }
  // An empty list is an error by exception and not a status flag, so callers can't mistake it for
  // a clean result. ADD_FAILURE is reached only if the call returns normally.
  std::vector<TQsCertificate*> none;
  TQsSecurityOptions options;
  try {
    TQsTLSCertificateChain::VerifyCertificateChain(none, options);
    ADD_FAILURE() << "empty list accepted";
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seCertificateNotExists);
  }
}

// root and root2 have one subject but different keys; good descends from the first, rolled from
// the second. A lookup that stopped at the first subject match would fail for rolled with the old
// root in front and for good with the new one in front, so both orders are tried with both leaves.
TEST_F(CertificateChain, RootsSharingASubjectAnchorByTheirKey) {
  for (const bool oldFirst : {true, false}) {
    TQsMemoryStorage store;
    QsVaultStorageX509::InstallX509Classes(store);
    for (const char* name : oldFirst ? std::vector<const char*>{"root", "root2"} : std::vector<const char*>{"root2", "root"}) {
      auto c = std::make_unique<TQsCertificate>();
      c->ImportFromFile(Dir->Path(std::string(name) + ".pem"));
      c->SetItemName(name);
      // The storage takes over the certificate, which is why these are made here and not through
      // Cert(), whose objects belong to the fixture.
      store.GetCertificates()->AddItem(std::move(c));
    }
    for (const char* leaf : {"good", "rolled"}) {
      TQsSecurityOptions options;
      options.SortRemoteCertificates = true;
      options.TrustStorage = &store;
      options.ExpectedHostName = "server.test";
      // Each leaf needs the intermediate that signed it: inter was issued by root, inter2 by
      // root2.
      const std::string inter = std::string(leaf) == "good" ? "inter" : "inter2";
      std::vector<TQsCertificate*> received = Certs({leaf, inter});
      EXPECT_EQ(Flags(TQsTLSCertificateChain::VerifyCertificateChain(received, options)), "{}")
          << leaf << (oldFirst ? ", old root first" : ", new root first");
      EXPECT_TRUE(OpensslAccepts(leaf, {inter}, {"root", "root2"}, "sslserver", "server.test")) << leaf;
    }
  }
}

// isrgx has the subject and key of the stored isrg root, but its issuer is dst, which the storage
// lacks. Following isrgx upwards would therefore end at an unknown root. The chain holds only if
// isrgx gives way to the stored self-signed certificate, which verifies isrginter equally well
// because the key is the same.
TEST_F(CertificateChain, CrossSignedIsrgRootIsDroppedForTheStoredOne) {
  TQsSecurityOptions options;
  options.SortRemoteCertificates = true;
  options.TrustStorage = Anchors;
  options.ExpectedHostName = "server.test";
  std::vector<std::string> checked;
  options.OnRemoteCertificateValidation = [&](TObject*, TQsCertificate*, const std::vector<TQsCertificate*>& chain,
                                              TQsCertificateStatus&) {
    for (TQsCertificate* c : chain) checked.push_back(c->GetItemName());
  };
  // The cross-signed certificate also arrives before the intermediate, so sorting has to work
  // along with the dropping.
  std::vector<TQsCertificate*> received = Certs({"isrgleaf", "isrgx", "isrginter"});
  EXPECT_EQ(Flags(TQsTLSCertificateChain::VerifyCertificateChain(received, options)), "{}");
  // An empty status alone wouldn't show how the chain was built; the names prove that isrgx was
  // left out.
  EXPECT_EQ(checked, (std::vector<std::string>{"isrgleaf", "isrginter"}));
  EXPECT_TRUE(OpensslAccepts("isrgleaf", {"isrginter", "isrgx"}, {"isrg"}, "sslserver", "server.test"));
}

// The status reaches the callback by reference, and what the callback leaves in it is what the
// caller gets. Here it clears two real findings and the check then returns an empty status.
TEST_F(CertificateChain, CallbackMayChangeTheStatus) {
  TQsSecurityOptions options;
  options.SortRemoteCertificates = true;
  options.ExpectedHostName = "other.test";
  TQsCertificate* leafSeen = nullptr;
  options.OnRemoteCertificateValidation = [&](TObject*, TQsCertificate* leaf, const std::vector<TQsCertificate*>&,
                                              TQsCertificateStatus& status) {
    leafSeen = leaf;
    // Both findings must already be there when the callback runs: the wrong host name, and the
    // untrusted root that comes from setting neither a CA nor a storage.
    EXPECT_EQ(Flags(status), Flags({csInvalidSubjectName, csUntrustedRoot}));
    status = TQsCertificateStatus{};
  };
  std::vector<TQsCertificate*> received = Certs({"good", "inter"});
  EXPECT_TRUE(TQsTLSCertificateChain::VerifyCertificateChain(received, options).Empty());
  // The callback gets the caller's own leaf object, not a copy. The line also fails if the
  // callback never ran, as leafSeen would still be null.
  EXPECT_EQ(leafSeen, received[0]);
}

// Host is the name being connected to and Name the one in the certificate, and only Name may carry
// a wildcard. For "a.b.c" the star in "*.b.c" stands for "a"; "*.c" would have to cover "a.b" and
// is refused. Case and one trailing dot on either side make no difference.
TEST(CertificateChainHostName, WildcardsCoverOneWholeLeftMostLabel) {
  const struct {
    const char* Host;
    const char* Name;
    bool Match;
  } cases[] = {
      {"a.b.c", "*.b.c", true},
      {"a.b.c", "*.c", false},
      {"a.b.c", "b.c", false},
      {"A.B.C", "a.b.c", true},
      {"a.b.c.", "a.b.c", true},
      {"a.b.c", "a.b.c.", true},
      {"www.example.com", "*.example.com", true},
      {"WWW.Example.COM", "*.EXAMPLE.com", true},
      {"example.com", "*.example.com", false},      // the wildcard needs a label
      {"a.b.example.com", "*.example.com", false},  // never across dots
      {"foo.com", "*.com", false},                  // a whole top-level domain
      {"com", "*", false},
      {"www.example.com", "w*.example.com", false},  // only a whole label
      {"www.example.com", "*w.example.com", false},
      {"www.example.com", "www.*.com", false},       // only the left-most label
      {"www.example.com", "*.*.com", false},
      {"a.example.com", "?.example.com", false},     // no file masks
      {"a.example.com", "[a-z].example.com", false},
      {"a..b.c", "a..b.c", false},
      {"", "", false},
      {".", ".", false},
      {"xn--bcher-kva.example", "*.example", false},  // two labels only: a top-level wildcard
      {"xn--bcher-kva.example.com", "*.example.com", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TQsTLSCertificateChain::MatchHostName(c.Host, c.Name), c.Match) << c.Host << " vs " << c.Name;
}

TEST(CertificateChainSystemStore, ReadsTheHashedLinksOfTheSystemFolder) {
  // Read-only: the store is over /etc/ssl/certs and lists its hash.0 links.
  bool anyLink = false;
  // Despite its name, anyLink says only that the folder can be read, not that links were found in
  // it.
  for (const char* probe : {"/etc/ssl/certs"}) anyLink = access(probe, R_OK) == 0;
  TQsStorage& store = QsLayersCertChain::SystemTrustStore();
  auto* file = dynamic_cast<TQsFileStorage*>(&store);
  // The pointer form of dynamic_cast gives null for another storage type, so the test must stop
  // here before file is used.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetPath(), "/etc/ssl/certs");
  EXPECT_EQ(file->GetCertificateExt(), "0");
  // Placed after the path and extension checks, so those still run on a machine without the
  // folder; only the listing needs it.
  if (!anyLink) GTEST_SKIP() << "no /etc/ssl/certs";
  const int count = store.GetCertificates()->GetCount();
  EXPECT_GT(count, 0);
  // Item names come without the extension: a link "hash.0" is listed as "hash", so a dot left in a
  // name would mean it wasn't stripped.
  for (const std::string& name : store.GetCertificates()->GetItemNames()) EXPECT_EQ(name.find('.'), std::string::npos);
}

}  // namespace

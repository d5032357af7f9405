// The TLS client over the HTTP tunnel and with revocation lists fetched
// over HTTP, against real peers: lighttpd runs the tunnel script
// (tests/net/tunnel/tunnel.php) with php-cgi and serves a CRL that
// `openssl ca` made; openssl s_server answers with certificates of that
// CA whose CRL distribution point names the web server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestSupport.h"
#include "keys/store/QsVaultStorage.h"
#include "net/HttpPeerRig.h"
#include "net/QsVioHttp.h"
#include "tls/QsSSLClient.h"
#include "tls/TlsPeerRig.h"
#include "x509/QsVaultCertificate.h"
#include "x509/QsVaultStorageX509.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_tunnel_tls_test {

namespace {

// Runs TQsSSLClient against openssl s_server, once through an HTTP tunnel script and otherwise on
// a direct connection with HTTP loading of revocation lists on or off. The suite setup starts the
// web server before it makes the CA, because the certificates must carry that server's address for
// the CRL. Each test then starts its own s_server, prepares a client with the suite's shared key
// store, connects, and switches to TLS as a separate step, which is where a certificate is
// refused.
TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

// A CA with a CRL (serial 1001 revoked) and two server certificates for
// 127.0.0.1, "good" and "revoked", naming crlUrl as distribution point.
std::string PkiScript(const std::string& crlUrl) {
  return "set -e\n"
         "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tunnel Test CA' "
         "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null\n"
         "printf 'basicConstraints=CA:FALSE\\nkeyUsage=digitalSignature,keyEncipherment\\n"
         "extendedKeyUsage=serverAuth\\nsubjectAltName=IP:127.0.0.1\\ncrlDistributionPoints=URI:" +
         crlUrl +
         "\\n' > ext.cnf\n"
         "mkdir -p db && : > db/index.txt && echo 1000 > db/serial && echo 1000 > db/crlnumber\n"
         "printf '[ca]\\ndefault_ca = test\\n[test]\\ndatabase = db/index.txt\\nnew_certs_dir = db\\n"
         "certificate = ca.pem\\nprivate_key = ca.key\\nserial = db/serial\\ncrlnumber = db/crlnumber\\n"
         "unique_subject = no\\ndefault_md = sha256\\ndefault_days = 2\\ndefault_crl_days = 2\\npolicy = any\\n"
         "[any]\\ncommonName = supplied\\n' > ca.cnf\n"
         "for n in good revoked; do\n"
         "  openssl req -newkey rsa:2048 -nodes -keyout $n.key -out $n.csr -subj /CN=127.0.0.1 2>/dev/null\n"
         "  openssl ca -batch -config ca.cnf -in $n.csr -out $n.pem -extfile ext.cnf -notext 2>/dev/null\n"
         "done\n"
         "openssl ca -config ca.cnf -revoke revoked.pem 2>/dev/null\n"
         "openssl ca -config ca.cnf -gencrl -out ca.crl 2>/dev/null\n";
}

class TunnelAndCrlPeers : public httptest::TWebServerSuite {
 protected:
  static void SetUpTestSuite() {
    TWebServerSuite::SetUpTestSuite();
    // An early return leaves Pki or Keys null, or Pki not ready; SetUp turns that into a skip or
    // failure for each test.
    if (!Server->Ready()) return;
    const std::string base = Server->DocumentRoot() + "/..";
    Server->AddScript("tunnel.php", httptest::ReadFile(TestSupport::SourceDir() + "/tests/net/tunnel/tunnel.php"));
    Server->AddFile("tunnel.ini", "state = \"" + base + "/state\"\nlog = \"" + base + "/tunnel.log\"\n");
    Pki = new tlsrig::TPki(PkiScript(Server->Url("/ca.crl")).c_str());
    if (!Pki->Ready) return;
    // The CRL can be published only now: its address had to be in the certificates before the CA
    // could sign them and write the list.
    Server->AddFile("ca.crl", tlsrig::ReadFile(Pki->Path("ca.crl")));
    Keys = tlsrig::CertificateStore({{"ca", Pki->Path("ca.pem")}}).release();
  }
  // The suite owns both raw pointers; deleting them is harmless when the setup stopped early and
  // left them null.
  static void TearDownTestSuite() {
    delete Keys;
    Keys = nullptr;
    delete Pki;
    Pki = nullptr;
    TWebServerSuite::TearDownTestSuite();
  }
  void SetUp() override {
    NETTEST_REQUIRE_PROGRAM(httptest::kLighttpd, "lighttpd");
    NETTEST_REQUIRE_PROGRAM(httptest::kOpenSsl, "openssl");
    // Checked before the PKI, because Pki is still null when the web server did not become ready.
    HTTPTEST_REQUIRE_READY(*Server);
    TLSRIG_REQUIRE_PKI(*Pki);
  }

  // openssl s_server with name.pem answering lines reversed.
  static std::unique_ptr<tlsrig::TPeerServer> StartServer(const std::string& name) {
    // The default count of one applies, so this server takes a single connection and every client
    // needs a server of its own.
    return std::make_unique<tlsrig::TPeerServer>(tlsrig::OpenSslServerArgs(*Pki, name, {}), "ACCEPT",
                                                 Pki->Path(name + "-server.out"), true);
  }

  static void Prepare(TQsSSLClient& client, int port) {
    // The host name has to match the certificates' subjectAltName, IP:127.0.0.1.
    client.SetHostName("127.0.0.1");
    client.SetPort(port);
    client.SetStorage(Keys);
    client.SetCACertName("ca");
    client.SetTimeout(20);
  }

  // Expects one line with its line break at the end. The peer reverses the text but keeps the
  // break last, so the answer is as long as the question: "checked\n" and "dekcehc\n" are both 8
  // bytes. A failed or short read gives a shorter string, which the caller's comparison reports.
  static std::string Exchange(TQsSSLClient& client, const std::string& line) {
    const TBytes out = Bytes(line);
    EXPECT_EQ(client.WriteBuffer(out, 0, static_cast<int>(out.size())), static_cast<int>(out.size()));
    TBytes in(out.size());
    const int n = client.ReadFull(in, 0, static_cast<int>(in.size()));
    return std::string(in.begin(), in.begin() + (n > 0 ? n : 0));
  }

  static tlsrig::TPki* Pki;
  static TQsMemoryStorage* Keys;
};

tlsrig::TPki* TunnelAndCrlPeers::Pki = nullptr;
TQsMemoryStorage* TunnelAndCrlPeers::Keys = nullptr;

TEST_F(TunnelAndCrlPeers, TlsThroughTheHttpTunnel) {
  auto server = StartServer("good");
  ASSERT_EQ(server->Error, "");
  TQsSSLClient client;
  Prepare(client, server->Port);
  // A reference into the client, so these settings take effect without being handed back; they
  // have to be in place before Connect.
  THttpOptions& http = client.GetHttpOptions();
  http.Enabled = true;
  http.Url = Server->Url("/tunnel.php");
  client.Connect();
  ASSERT_TRUE(client.GetConnected());
  ASSERT_NO_THROW(client.SetIsSecure(true)) << server->Log();
  EXPECT_EQ(Exchange(client, "through the tunnel\n"), "lennut eht hguorht\n");
  std::string line(3000, 'a');
  // A repeating alphabet instead of equal letters makes lost or swapped pieces show up. The last
  // index, 2999, gives 'j' (2999 % 26 = 9), so the answer must begin with "jihg".
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
  const std::string reversed(line.rbegin(), line.rend());
  EXPECT_EQ(Exchange(client, line + "\n"), reversed + "\n");
  client.Disconnect();
  // The exchanges would succeed over a direct connection too; the script's log shows that the
  // traffic took the HTTP route.
  const std::string log = httptest::ReadFile(Server->DocumentRoot() + "/../tunnel.log");
  EXPECT_NE(log.find("c 0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("w "), std::string::npos) << log;
}

TEST_F(TunnelAndCrlPeers, CrlFromTheDistributionPointDecides) {
  const struct {
    const char* Certificate;
    bool Accepted;
  } cases[] = {{"good", true}, {"revoked", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Certificate);
    auto server = StartServer(c.Certificate);
    ASSERT_EQ(server->Error, "");
    TQsSSLClient client;
    Prepare(client, server->Port);
    // Prepare leaves this option alone, so the test relies on its default being on.
    ASSERT_TRUE(client.GetSecurityOptions().AllowLoadCRLByHttp);
    client.Connect();
    if (c.Accepted) {
      ASSERT_NO_THROW(client.SetIsSecure(true)) << server->Log();
      EXPECT_EQ(Exchange(client, "checked\n"), "dekcehc\n");
    } else {
      // Caught by hand so that the error code can be checked, not just the fact that something was
      // thrown.
      try {
        client.SetIsSecure(true);
        ADD_FAILURE() << "a revoked certificate was accepted";
      } catch (const EQsError& e) {
        EXPECT_EQ(e.ErrorCode, seCertificateIsRevoked) << e.what();
      }
    }
    client.Disconnect();
  }
}

TEST_F(TunnelAndCrlPeers, WithoutHttpLoadingTheCrlIsNotFetched) {
  // The revoked certificate passes when the client may not fetch the list
  // and nobody else supplies one: the refusal above came from the download.
  auto server = StartServer("revoked");
  ASSERT_EQ(server->Error, "");
  TQsSSLClient client;
  Prepare(client, server->Port);
  client.GetSecurityOptions().AllowLoadCRLByHttp = false;
  client.Connect();
  // Only the revocation code sets this; a completed handshake or a different EQsError leaves it
  // false.
  bool refusedAsRevoked = false;
  try {
    client.SetIsSecure(true);
  } catch (const EQsError& e) {
    refusedAsRevoked = e.ErrorCode == seCertificateIsRevoked;
  }
  EXPECT_FALSE(refusedAsRevoked);
  client.Disconnect();
}

}  // namespace

}  // namespace qs_tunnel_tls_test

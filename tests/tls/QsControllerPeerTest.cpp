// The secure controller against openssl s_server on loopback: a scripted
// client handshake (MiniClientHandshake.h) runs through the controller's
// send and receive callbacks over a TCP socket, so the handshake layer
// base, the protocol services with their key schedules (TLS 1.3 HKDF, the
// TLS 1.0-1.2 PRFs with and without the extended master secret), the
// certificate chain check and the record layer meet a real peer. Each case
// handshakes, exchanges a line with the server (which answers it reversed),
// under TLS 1.3 also updates the keys, and closes with close_notify both
// ways; the secrets our key schedule derived (master secret, or the TLS 1.3
// handshake and application traffic secrets) are those s_server wrote to
// its -keylogfile; a server certificate for another host name, or one from a CA the
// client does not trust, ends the handshake with bad_certificate and the
// error stays stored in the closed controller.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../keys/ASN1TestUtil.h"
#include "net/NetTestUtil.h"
#include "tls/MiniClientHandshake.h"
#include "tls/QsLayersController.h"
#include "tls/TlsPeerRig.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_controller_peer_test {

namespace {

using ASN1TestUtil::ToHex;

// A CA and three server certificates it signed: RSA and P-256 ECDSA for
// localhost, RSA for another host.
const std::string MakePKI = tlsrig::CaAndLeafScript("Peer Test CA") + R"SH(
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key
cp rsa.key other.key
leaf rsa localhost digitalSignature,keyEncipherment serverAuth
leaf ec localhost digitalSignature serverAuth
leaf other other.test digitalSignature,keyEncipherment serverAuth
)SH";

struct PeerCase {
  const char* Name;
  TQsSSLProtocol Protocol;
  TQsSSLCipherAlgorithm Suite;
  TQsKExNamedGroupType Group;  // TLS 1.3 only
  const char* Certificate;     // rsa, ec or other
  std::vector<std::string> ServerArgs;
  TQsErrorCode Error;  // seSuccess: the handshake completes
  bool WithCA = true;  // the test CA is Options.CACertificate
  bool ExtendedMasterSecret = true;  // below TLS 1.3: offered by the client
};

const PeerCase Cases[] = {
    {"Tls13Aes128X25519", spTls13, caAES_128_GCM_SHA256, kex_x25519, "rsa",
     {"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256", "-groups", "X25519"}, seSuccess},
    {"Tls13Aes256P256Ecdsa", spTls13, caAES_256_GCM_SHA384, kex_secp256r1, "ec",
     {"-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384", "-groups", "P-256"}, seSuccess},
    {"Tls12RsaAes128Gcm", spTls12, caRSA_AES_128_GCM_SHA256, kex_x25519, "rsa",
     {"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, seSuccess},
    {"Tls12RsaAes128Cbc", spTls12, caRSA_AES_128_CBC_SHA, kex_x25519, "rsa",
     {"-tls1_2", "-cipher", "AES128-SHA"}, seSuccess},
    {"Tls11RsaAes128Cbc", spTls11, caRSA_AES_128_CBC_SHA, kex_x25519, "rsa",
     {"-tls1_1", "-cipher", "AES128-SHA@SECLEVEL=0"}, seSuccess},
    {"Tls10RsaAes128Cbc", spTls1, caRSA_AES_128_CBC_SHA, kex_x25519, "rsa",
     {"-tls1", "-cipher", "AES128-SHA@SECLEVEL=0"}, seSuccess},
    {"Tls13OtherHostName", spTls13, caAES_128_GCM_SHA256, kex_x25519, "other",
     {"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256", "-groups", "X25519"}, seInvalidSubjectName},
    {"Tls12UntrustedRoot", spTls12, caRSA_AES_128_GCM_SHA256, kex_x25519, "rsa",
     {"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, seCertNotTrusted, false},
    {"Tls12RsaAes256GcmWithoutEms", spTls12, caRSA_AES_256_GCM_SHA384, kex_x25519, "rsa",
     {"-tls1_2", "-cipher", "AES256-GCM-SHA384"}, seSuccess, true, false},
    {"Tls10RsaAes256CbcWithoutEms", spTls1, caRSA_AES_256_CBC_SHA, kex_x25519, "rsa",
     {"-tls1", "-cipher", "AES256-SHA@SECLEVEL=0"}, seSuccess, true, false},
};

class ControllerPeer : public tlsrig::TPkiSuite<ControllerPeer>, public ::testing::WithParamInterface<PeerCase> {
 public:
  // The script of the suite's PKI.
  static const std::string& PkiScript() { return MakePKI; }
};

// A started s_server (one connection, each line answered reversed) and a
// client controller connected to it over TCP.
struct Connection {
  Connection(const tlsrig::TPki& pki, const PeerCase& c)
      : KeyLogPath(pki.Path(std::string(c.Name) + ".keylog")),
        Peer(tlsrig::OpenSslServerArgs(pki, c.Certificate, WithKeyLog(c.ServerArgs, KeyLogPath)), "ACCEPT",
             pki.Path("server.out"), true) {
    if (!Peer.Error.empty()) return;
    Socket = nettest::ConnectTo(Peer.Port);
    if (c.WithCA) {
      CA.ImportFromFile(pki.Path("ca.pem"));
      Options.CACertificate = &CA;
    }
    Hello.GetOrAdd<TTLSServerNameExtension>()->ServerNames = {"localhost"};
    if (c.Protocol == spTls13) {
      Hello.GetOrAdd<TTLSSupportedVersionsExtension>()->Versions = TQsSSLProtocols{spTls13};
      Hello.GetOrAdd<TTLSSupportedGroupsExtension>()->AddGroup(c.Group);
      Hello.GetOrAdd<TTLSKeyShareExtension>()->AddGroup(c.Group);
    } else if (c.ExtendedMasterSecret) {
      Hello.GetOrAdd<TTLSExtendedMasterSecretExtension>();
    }
    if (c.Protocol >= spTls12) Hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    Options.ConnectionEnd = ceClient;
    Options.Protocols = TQsSSLProtocols{c.Protocol};
    Options.CipherSuites = {c.Suite};
    Options.ClientHelloExtensions = &Hello;
    Controller = std::make_unique<TSecureController>(Options, [](TRecordLayer& r, TQsSecurityOptions& o) {
      return std::unique_ptr<THandshakeLayer>(std::make_unique<minitls::TMiniClientHandshake>(r, o));
    });
    // Nothing within ten seconds counts as a closed transport: no hang.
    tlsrig::AttachToSocket(*Controller, Socket.Get(), 10000);
  }
  // The handshake fails with error: the alert error ends Start and stays
  // stored in the closed controller.
  void ExpectRefused(TQsErrorCode error) {
    try {
      Controller->Start();
      ADD_FAILURE() << "the handshake succeeded";
    } catch (const EQsAlertError& e) {
      EXPECT_EQ(e.ErrorCode, error);
    }
    EXPECT_TRUE(Controller->IsClosed());
    const auto* stored = dynamic_cast<EQsAlertError*>(Controller->GetLastError());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->ErrorCode, error);
  }

  static std::vector<std::string> WithKeyLog(std::vector<std::string> args, const std::string& path) {
    std::remove(path.c_str());
    args.insert(args.end(), {"-keylogfile", path});
    return args;
  }

  std::string KeyLogPath;  // s_server's key log
  tlsrig::TPeerServer Peer;
  nettest::Fd Socket;
  TQsCertificate CA;
  TTLSHelloExtensions Hello;
  TQsSecurityOptions Options;
  std::unique_ptr<TSecureController> Controller;
};

TEST_P(ControllerPeer, HandshakeDataKeyUpdateAndClose) {
  const PeerCase& c = GetParam();
  Connection connection(*Keys, c);
  ASSERT_EQ(connection.Peer.Error, "");
  ASSERT_NE(connection.Socket.Get(), -1);
  TSecureController& controller = *connection.Controller;
  tlsrig::TPeerServer& server = connection.Peer;

  if (c.Error != seSuccess) {
    connection.ExpectRefused(c.Error);
    // The bad_certificate alert reached the server (TLS 1.3 takes every
    // alert as fatal; an older server goes on after a warning).
    if (c.Protocol == spTls13) {
      server.Child->WaitExit(3000);
      EXPECT_NE(server.Log().find("bad certificate"), std::string::npos) << server.Log();
    }
    return;
  }

  ASSERT_NO_THROW(controller.Start()) << server.Log();
  THandshakeLayer& handshake = controller.GetRecordLayer().GetHandshakeLayer();
  EXPECT_FALSE(handshake.IsNegotiating());
  EXPECT_EQ(controller.GetSessionInfo().Protocol, c.Protocol);
  EXPECT_EQ(controller.GetSessionInfo().CipherAlgorithm, c.Suite);
  ASSERT_NE(controller.GetPeerCertificate(), nullptr);
  if (c.Protocol != spTls13) {
    EXPECT_EQ(handshake.IsExtendedMasterSecretUsed(), c.ExtendedMasterSecret);
  }

  EXPECT_TRUE(tlsrig::SendText(controller, "hello controller\n"));
  EXPECT_EQ(tlsrig::ReadLine(controller), "rellortnoc olleh\n");
  // Our key schedule against the secrets s_server logged for this
  // handshake (the lines of our client random; all are written once the
  // server answered).
  const auto& secrets = dynamic_cast<minitls::TMiniClientHandshake&>(handshake).Secrets;
  const TBytes clientRandom(handshake.GetRandoms().begin(), handshake.GetRandoms().begin() + 32);
  const std::string keyLog = tlsrig::ReadFile(connection.KeyLogPath);
  EXPECT_EQ(secrets.size(), c.Protocol == spTls13 ? 4u : 1u);
  for (const auto& [label, secret] : secrets) {
    ASSERT_FALSE(secret.empty()) << label;
    EXPECT_EQ(ToHex(secret), ToHex(tlsrig::KeyLogSecret(keyLog, label, clientRandom))) << label << "\n" << keyLog;
  }

  if (c.Protocol == spTls13) {
    // A KeyUpdate asking for the server's: its answer comes before the
    // reply, which then opens only under the server's next keys.
    controller.Renegotiate();
    EXPECT_TRUE(handshake.IsRenegotiationPending());
    EXPECT_EQ(controller.GetRecordLayer().WriteSequence(), 0u);  // new write keys
    EXPECT_TRUE(tlsrig::SendText(controller, "after the key update\n"));
    EXPECT_EQ(tlsrig::ReadLine(controller), "etadpu yek eht retfa\n");
    EXPECT_FALSE(handshake.IsRenegotiationPending());
  }

  EXPECT_TRUE(tlsrig::SendText(controller, "one more line\n"));
  EXPECT_EQ(tlsrig::ReadLine(controller), "enil erom eno\n");

  // close_notify both ways: the server answers ours, Receive then ends.
  controller.Shutdown();
  EXPECT_EQ(handshake.GetState(), htShuttdownSent);
  TBytes rest(64);
  EXPECT_EQ(controller.Receive(rest, 0, static_cast<int>(rest.size())), 0);
  EXPECT_EQ(handshake.GetState(), htShuttedDown);
  EXPECT_TRUE(controller.IsClosed());
  EXPECT_EQ(controller.GetLastError(), nullptr);
  EXPECT_TRUE(server.Child->WaitExit(5000)) << server.Log();
}

// RFC 8446 section 6.2: under TLS 1.3 every error alert goes out with
// level fatal. s_server -msg shows the level of the alert it received.
TEST_F(ControllerPeer, Tls13ErrorAlertsAreSentFatal) {
  PeerCase c = Cases[6];
  ASSERT_EQ(std::string(c.Name), "Tls13OtherHostName");
  c.ServerArgs.push_back("-msg");
  Connection connection(*Keys, c);
  ASSERT_EQ(connection.Peer.Error, "");
  ASSERT_NE(connection.Socket.Get(), -1);
  connection.ExpectRefused(seInvalidSubjectName);
  connection.Peer.Child->WaitExit(3000);
  const std::string log = connection.Peer.Log();
  EXPECT_NE(log.find("Alert [length 0002], fatal bad_certificate"), std::string::npos) << log;
  EXPECT_EQ(log.find("warning bad_certificate"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(OpenSSL, ControllerPeer, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.Name); });

}  // namespace

}  // namespace qs_controller_peer_test

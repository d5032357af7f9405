// Hello extensions against a real peer: openssl s_server and s_client run
// a handshake on a loopback port with -msg, every hello-side message of the
// dump (ClientHello, ServerHello and HelloRetryRequest, EncryptedExtensions,
// TLS 1.3 CertificateRequest and NewSessionTicket) is decoded with the
// extension classes and written back, and the written bytes must equal the
// peer's. Where this side writes a fixed form, the expected bytes are the
// peer's with that form: ec_point_formats offers only the uncompressed
// format, a ClientHello lists the versions as 03 04, 7F 1C, 03 03, scheme and
// group lists keep the values known here, and a ClientHello without
// pre_shared_key is padded to 512 bytes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HelloExtensionsTestUtil.h"
#include "tls/QsCipherSuites.h"
#include "tls/QsSSLExtensions.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_ssl_extensions_peer_test {

using namespace HelloExtTest;

namespace {

// ---------------------------------------------------------------------------
// Running the peers

// A scratch folder removed with its files at the end.
class TScratch {
 public:
  TScratch() {
    char pattern[] = "/tmp/brelix-tlsext-XXXXXX";
    if (const char* dir = mkdtemp(pattern)) Dir = dir;
  }
  ~TScratch() {
    if (!Dir.empty()) Run("rm -rf '" + Dir + "'");
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;

  int Run(const std::string& command) const {
    return std::system(("cd '" + Dir + "' && (" + command + ") >/dev/null 2>&1").c_str());
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Dir + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Dir;
};

// A loopback port that was free a moment ago.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Runs s_server (one connection per client run, answering HTTP) and one or
// two s_client runs (the second resumes the first's session) and returns
// the clients' -msg output. The server is stopped by its process id; a
// server that could not take its port is tried again on another.
std::string RunPeers(const TScratch& scratch, const std::string& serverOptions, const std::string& clientOptions,
                     bool resume) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string port = std::to_string(FreePort());
    const std::string client = "printf 'GET / HTTP/1.0\\r\\n\\r\\n' | timeout 20 openssl s_client -connect 127.0.0.1:" +
                               port + " -msg -ign_eof " + clientOptions;
    const std::string script =
        "rm -f server.log client1.log client2.log sess.pem\n"
        "openssl s_server -accept 127.0.0.1:" + port + " -cert cert.pem -key key.pem -www -msg -naccept " +
        (resume ? "2 " : "1 ") + serverOptions + " </dev/null >server.log 2>&1 &\n" +
        "SP=$!\n"
        "i=0; while [ $i -lt 100 ] && ! grep -q ACCEPT server.log && kill -0 $SP 2>/dev/null; do\n"
        "  sleep 0.1; i=$((i+1)); done\n"
        "if grep -q ACCEPT server.log; then\n" +
        client + " -sess_out sess.pem >client1.log 2>&1\n" +
        (resume ? client + " -sess_in sess.pem >client2.log 2>&1\n" : std::string()) +
        "fi\n"
        "kill $SP 2>/dev/null; wait $SP\n";
    std::ofstream(scratch.Dir + "/peers.sh") << script;
    scratch.Run("sh peers.sh");
    if (scratch.Read("server.log").find("ACCEPT") != std::string::npos)
      return scratch.Read("client1.log") + scratch.Read("client2.log");
  }
  return std::string();
}

// ---------------------------------------------------------------------------
// The dump

struct TDumpedMessage {
  bool FromClient = false;
  bool Tls13 = false;
  std::string Name;
  TBytes Bytes;
};

bool IsHexLine(const std::string& line) {
  if (line.size() < 6 || line.compare(0, 4, "    ") != 0) return false;
  for (std::size_t i = 4; i < line.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(line[i])) && line[i] != ' ') return false;
  return true;
}

// The handshake messages of an openssl -msg dump, in order.
std::vector<TDumpedMessage> ParseDump(const std::string& text) {
  std::vector<TDumpedMessage> messages;
  std::istringstream in(text);
  std::string line;
  bool inMessage = false;
  while (std::getline(in, line)) {
    const std::size_t marker = line.find("Handshake [length ");
    if ((line.rfind(">>> ", 0) == 0 || line.rfind("<<< ", 0) == 0) && marker != std::string::npos) {
      TDumpedMessage m;
      m.FromClient = line[0] == '>';
      m.Tls13 = line.find("TLS 1.3") != std::string::npos;
      const std::size_t comma = line.find("], ", marker);
      m.Name = comma == std::string::npos ? std::string() : line.substr(comma + 3);
      messages.push_back(m);
      inMessage = true;
    } else if (inMessage && IsHexLine(line)) {
      const TBytes bytes = Hex(line);
      messages.back().Bytes.insert(messages.back().Bytes.end(), bytes.begin(), bytes.end());
    } else {
      inMessage = false;
    }
  }
  return messages;
}

// ---------------------------------------------------------------------------
// The expected form of a block

struct TItem {
  std::uint16_t Code;
  TBytes Body;
};

std::vector<TItem> ParseBlock(const TBytes& block) {
  std::vector<TItem> items;
  for (std::size_t i = 2; i + 4 <= block.size();) {
    const std::size_t length = static_cast<std::size_t>(block[i + 2] << 8 | block[i + 3]);
    items.push_back({static_cast<std::uint16_t>(block[i] << 8 | block[i + 1]),
                     TBytes(block.begin() + static_cast<std::ptrdiff_t>(i + 4),
                            block.begin() + static_cast<std::ptrdiff_t>(i + 4 + length))});
    i += 4 + length;
  }
  return items;
}

// A 2-byte-length list of 16-bit codes with only the codes known here.
TBytes KnownCodes(const TBytes& body, const std::function<bool(std::uint16_t)>& known) {
  TBytes codes;
  for (std::size_t i = 2; i + 1 < body.size(); i += 2) {
    const std::uint16_t code = static_cast<std::uint16_t>(body[i] << 8 | body[i + 1]);
    if (known(code)) codes.insert(codes.end(), {body[i], body[i + 1]});
  }
  TBytes out(2 + codes.size());
  out[0] = static_cast<Byte>(codes.size() >> 8);
  out[1] = static_cast<Byte>(codes.size());
  std::copy(codes.begin(), codes.end(), out.begin() + 2);
  return out;
}

// The block this side writes for the peer's block.
TBytes ExpectedBlock(const TBytes& peerBlock, bool clientHello, std::size_t prefixLength) {
  std::vector<TItem> items;
  bool psk = false;
  for (TItem item : ParseBlock(peerBlock)) {
    switch (item.Code) {
      case 0x000b:  // ec_point_formats: uncompressed only
        item.Body = Hex("0100");
        break;
      case 0x000d:
      case 0x0032:
        item.Body = KnownCodes(item.Body, [](std::uint16_t c) { return TCipherSuites::CodeToSignatureScheme(c) < 15; });
        break;
      case 0x000a:
        item.Body = KnownCodes(item.Body, [](std::uint16_t c) {
          TQsKExNamedGroupType g;
          return TCipherSuites::TryCodeToNamedGroup(c, g);
        });
        break;
      case 0x002b:
        if (clientHello) {
          const std::string offered = ToHex(item.Body);
          std::string list;
          if (offered.find("0304") != std::string::npos) list += "03047f1c";
          if (offered.find("0303") != std::string::npos) list += "0303";
          item.Body = Hex(ToHex({static_cast<Byte>(list.size() / 2)}) + list);
        }
        break;
      case 0x0015:  // padding: made again below
        continue;
      case 0x0029:
        psk = true;
        if (clientHello) {
          // The binders are left as zeros for the key schedule to fill in.
          std::size_t i = 2 + static_cast<std::size_t>(item.Body[0] << 8 | item.Body[1]) + 2;
          while (i < item.Body.size()) {
            const std::size_t length = item.Body[i];
            std::fill(item.Body.begin() + static_cast<std::ptrdiff_t>(i + 1),
                      item.Body.begin() + static_cast<std::ptrdiff_t>(i + 1 + length), 0);
            i += 1 + length;
          }
        }
        break;
      default:
        break;
    }
    items.push_back(item);
  }
  TBytes inner;
  for (const TItem& item : items) {
    inner.insert(inner.end(), {static_cast<Byte>(item.Code >> 8), static_cast<Byte>(item.Code),
                               static_cast<Byte>(item.Body.size() >> 8), static_cast<Byte>(item.Body.size())});
    inner.insert(inner.end(), item.Body.begin(), item.Body.end());
  }
  if (clientHello && !psk) {
    const int pad = 512 - static_cast<int>(4 + prefixLength + 2 + inner.size() + 4);
    if (pad > 0) {
      inner.insert(inner.end(), {0x00, 0x15, static_cast<Byte>(pad >> 8), static_cast<Byte>(pad)});
      inner.insert(inner.end(), static_cast<std::size_t>(pad), 0);
    }
  }
  // An empty list writes no block at all (the message writer adds the
  // zero length where its message needs one).
  if (inner.empty()) return TBytes();
  TBytes block{static_cast<Byte>(inner.size() >> 8), static_cast<Byte>(inner.size())};
  block.insert(block.end(), inner.begin(), inner.end());
  return block;
}

// ---------------------------------------------------------------------------
// Decoding and writing back

struct TDecoded {
  std::string Name;
  std::unique_ptr<TTLSHelloExtensions> List;
  std::set<std::uint16_t> Codes;
};

// Where the extensions block of a message starts (body offset); -1 for a
// message without one.
int BlockOffset(const TDumpedMessage& m) {
  const TBytes& b = m.Bytes;
  auto at = [&b](std::size_t i) { return i < b.size() ? static_cast<std::size_t>(b[i]) : std::size_t{0}; };
  switch (b[0]) {
    case 1: {  // ClientHello
      std::size_t p = 4 + 34;
      p += 1 + at(p);
      p += 2 + (at(p) << 8 | at(p + 1));
      p += 1 + at(p);
      return static_cast<int>(p - 4);
    }
    case 2: {  // ServerHello
      std::size_t p = 4 + 34;
      p += 1 + at(p);
      return static_cast<int>(p + 3 - 4);
    }
    case 8:  // EncryptedExtensions
      return 0;
    case 13:  // CertificateRequest (TLS 1.3)
      return m.Tls13 ? static_cast<int>(1 + at(4)) : -1;
    case 4: {  // NewSessionTicket (TLS 1.3)
      if (!m.Tls13) return -1;
      std::size_t p = 4 + 8;
      p += 1 + at(p);
      p += 2 + (at(p) << 8 | at(p + 1));
      return static_cast<int>(p - 4);
    }
    default:
      return -1;
  }
}

// Decodes the message's extensions, writes them back and compares; the
// decoded list for the case's own checks.
void CheckMessage(const TDumpedMessage& m, std::vector<TDecoded>& decoded) {
  const int offset = BlockOffset(m);
  if (offset < 0) return;
  SCOPED_TRACE(m.Name);
  const TQsHandshakeType type = TQsLayersHelper::HandshakeTypeFromCode(m.Bytes[0]);
  const bool clientHello = type == htClientHello;
  const TBytes body(m.Bytes.begin() + 4, m.Bytes.end());
  const TBytes prefix(body.begin(), body.begin() + offset);
  const TBytes peerBlock(body.begin() + offset, body.end());

  TDecoded d;
  d.Name = m.Name;
  d.List = std::make_unique<TTLSHelloExtensions>();
  auto read = THandshakeMessage::CreateForReading(m.Bytes, 0);
  read->Skip(offset);
  ASSERT_NO_THROW(d.List->ReadExtensions(*read, clientHello));
  EXPECT_EQ(read->Remaining(), 0);
  for (const TItem& item : ParseBlock(peerBlock)) d.Codes.insert(item.Code);
  ASSERT_EQ(static_cast<std::size_t>(d.List->GetCount()), d.Codes.size());

  // Written back from the decoded list; its key shares send the peer's own
  // data (the padding extension is made again by the list itself).
  if (auto* keyShare = d.List->Find<TTLSKeyShareExtension>()) AdoptPeerShares(*keyShare);
  // Offered identities: the ticket's age and age_add give the obfuscated
  // age that was read (the age is taken now, so the write is repeated if
  // the clock ticked meanwhile); the binder hash has the binders' size.
  auto* psk = clientHello ? d.List->Find<TTLSPreSharedKeyExtension>() : nullptr;
  if (psk && psk->IdentityCount() > 0)
    psk->BinderHash = psk->GetIdentity(0)->Binder.size() == 48 ? haSHA2_384 : haSHA2_256;
  // A client writes its hello with a protocol below TLS 1.3 (nothing is
  // left out); a server writes with the negotiated one.
  const TQsSSLProtocol protocol = !clientHello && (m.Tls13 || d.Codes.count(0x002b) != 0) ? spTls13 : spTls12;
  std::unique_ptr<THandshakeMessage> written;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::int64_t now = QsUtils::GetLocalUnixTime();
    std::vector<std::uint32_t> ages;
    for (int i = 0; psk && i < psk->IdentityCount(); ++i) {
      TQsNewSessionTicket* identity = psk->GetIdentity(i);
      ages.push_back(identity->Lifetime);
      identity->AgeAdd = identity->Lifetime;
      identity->CreationTime = static_cast<std::uint32_t>(now);
      identity->Lifetime = 600;
    }
    written = WriteMessage(type);
    written->WriteBytes(prefix);
    d.List->WriteExtensions(*written, !clientHello, protocol);
    for (int i = 0; psk && i < psk->IdentityCount(); ++i) psk->GetIdentity(i)->Lifetime = ages[i];
    if (QsUtils::GetLocalUnixTime() == now) break;
  }
  EXPECT_EQ(ToHex(BodyOf(*written)), ToHex(prefix) + ToHex(ExpectedBlock(peerBlock, clientHello, prefix.size())));
  decoded.push_back(std::move(d));
}

// The decoded list of the n-th message named name (nullptr when absent).
TTLSHelloExtensions* Decoded(const std::vector<TDecoded>& decoded, const std::string& name, int n = 0) {
  for (const TDecoded& d : decoded)
    if (d.Name == name && n-- == 0) return d.List.get();
  return nullptr;
}

struct TPeerCase {
  const char* Name;
  const char* ServerOptions;
  const char* ClientOptions;
  bool Resume;
  std::function<void(const std::vector<TDecoded>&)> Check;
};

std::vector<TPeerCase> PeerCases() {
  return {
      {"TLS 1.3 with server name, ALPN and padding", "-alpn h2", "-servername localhost -alpn h2,http/1.1 -bugs",
       false,
       [](const std::vector<TDecoded>& decoded) {
         TTLSHelloExtensions* hello = Decoded(decoded, "ClientHello");
         ASSERT_NE(hello, nullptr);
         ASSERT_NE(hello->Find<TTLSServerNameExtension>(), nullptr);
         EXPECT_EQ(hello->Find<TTLSServerNameExtension>()->ServerNames, std::vector<std::string>{"localhost"});
         EXPECT_EQ(hello->Find<TTLSApplicationLayerProtocolNegotiationExtension>()->Protocols,
                   (std::vector<std::string>{"h2", "http/1.1"}));
         EXPECT_TRUE(hello->Find<TTLSSupportedVersionsExtension>()->Versions.Contains(spTls13));
         TTLSKeyShareExtension* share = hello->Find<TTLSKeyShareExtension>();
         ASSERT_EQ(share->GetCount(), 1);
         EXPECT_EQ(share->GetGroup(0), kex_x25519);
         ASSERT_NE(share->GetPeerPoint(0), nullptr);
         TTLSHelloExtensions* encrypted = Decoded(decoded, "EncryptedExtensions");
         ASSERT_NE(encrypted, nullptr);
         EXPECT_EQ(encrypted->Find<TTLSApplicationLayerProtocolNegotiationExtension>()->Protocols,
                   std::vector<std::string>{"h2"});
       }},
      {"TLS 1.3 with a P-256 share", "", "-groups P-256", false,
       [](const std::vector<TDecoded>& decoded) {
         for (const char* name : {"ClientHello", "ServerHello"}) {
           TTLSHelloExtensions* hello = Decoded(decoded, name);
           ASSERT_NE(hello, nullptr) << name;
           TTLSKeyShareExtension* share = hello->Find<TTLSKeyShareExtension>();
           ASSERT_EQ(share->GetCount(), 1) << name;
           EXPECT_EQ(share->GetGroup(0), kex_secp256r1);
           EXPECT_NE(dynamic_cast<TQsECPointBI*>(share->GetPeerPoint(0)), nullptr);
         }
       }},
      {"HelloRetryRequest, then resumption with a pre-shared key", "-groups P-256", "-groups X25519:P-256", true,
       [](const std::vector<TDecoded>& decoded) {
         TTLSHelloExtensions* retry = Decoded(decoded, "ServerHello");
         ASSERT_NE(retry, nullptr);
         TTLSKeyShareExtension* group = retry->Find<TTLSKeyShareExtension>();
         ASSERT_EQ(group->GetCount(), 1);
         EXPECT_EQ(group->GetGroup(0), kex_secp256r1);
         EXPECT_EQ(group->GetPeerPoint(0), nullptr);
         TTLSHelloExtensions* second = Decoded(decoded, "ClientHello", 1);
         ASSERT_NE(second, nullptr);
         EXPECT_EQ(second->Find<TTLSKeyShareExtension>()->GetGroup(0), kex_secp256r1);
         TTLSHelloExtensions* resumed = Decoded(decoded, "ClientHello", 2);
         ASSERT_NE(resumed, nullptr);
         TTLSPreSharedKeyExtension* psk = resumed->Find<TTLSPreSharedKeyExtension>();
         ASSERT_NE(psk, nullptr);
         ASSERT_EQ(psk->IdentityCount(), 1);
         EXPECT_FALSE(psk->GetIdentityBytes(0).empty());
         EXPECT_EQ(psk->GetIdentity(0)->Binder.size(), 48u);  // TLS_AES_256_GCM_SHA384
         EXPECT_EQ(resumed->Find<TTLSPskKeyExchangeModesExtension>()->Modes,
                   TQsPskKeyExchangeModes{kemPskWithECDHE});
         bool selected = false;
         for (int n = 0; TTLSHelloExtensions* answer = Decoded(decoded, "ServerHello", n); ++n)
           if (auto* chosen = answer->Find<TTLSPreSharedKeyExtension>()) selected = chosen->SelectedIdentity == 0;
         EXPECT_TRUE(selected);
       }},
      {"TLS 1.3 with an ffdhe2048 share", "-groups ffdhe2048", "-groups ffdhe2048", false,
       [](const std::vector<TDecoded>& decoded) {
         for (const char* name : {"ClientHello", "ServerHello"}) {
           TTLSHelloExtensions* hello = Decoded(decoded, name);
           ASSERT_NE(hello, nullptr) << name;
           TTLSKeyShareExtension* share = hello->Find<TTLSKeyShareExtension>();
           EXPECT_EQ(share->GetGroup(0), kex_ffDHE2048);
           ASSERT_NE(share->GetPublicValue(0), nullptr);
           EXPECT_GT(share->GetPublicValue(0)->BitCount(), 1000);
         }
       }},
      {"TLS 1.2 with a session ticket and resumption", "", "-tls1_2 -servername localhost -status", true,
       [](const std::vector<TDecoded>& decoded) {
         TTLSHelloExtensions* answer = Decoded(decoded, "ServerHello");
         ASSERT_NE(answer, nullptr);
         EXPECT_NE(answer->Find<TTLSRenegotiationIndicationExtension>(), nullptr);
         EXPECT_NE(answer->Find<TTLSExtendedMasterSecretExtension>(), nullptr);
         EXPECT_NE(answer->Find<TTLSSessionTicketExtension>(), nullptr);
         TTLSHelloExtensions* hello = Decoded(decoded, "ClientHello");
         EXPECT_NE(hello->Find<TTLSCertificateStatusRequestExtension>(), nullptr);
         EXPECT_EQ(hello->Find<TTLSSupportedVersionsExtension>(), nullptr);
         TTLSHelloExtensions* resumed = Decoded(decoded, "ClientHello", 1);
         ASSERT_NE(resumed, nullptr);
         EXPECT_FALSE(resumed->Find<TTLSSessionTicketExtension>()->Ticket.empty());
       }},
      {"certificate request, max_fragment_length, post-handshake auth", "-verify 1",
       "-maxfraglen 1024 -enable_pha", false,
       [](const std::vector<TDecoded>& decoded) {
         TTLSHelloExtensions* hello = Decoded(decoded, "ClientHello");
         ASSERT_NE(hello, nullptr);
         EXPECT_EQ(hello->Find<TTLSMaxFragmentLengthExtension>()->MaxFragmentLength, mfl_2_10);
         EXPECT_NE(hello->Find<TTLSPostHandshakeAuthExtension>(), nullptr);
         TTLSHelloExtensions* encrypted = Decoded(decoded, "EncryptedExtensions");
         EXPECT_EQ(encrypted->Find<TTLSMaxFragmentLengthExtension>()->GetFragmentLength(), 1024);
         TTLSHelloExtensions* request = Decoded(decoded, "CertificateRequest");
         ASSERT_NE(request, nullptr);
         EXPECT_GT(request->Find<TTLSSignatureAlgorithmsExtension>()->GetCount(), 5);
       }},
  };
}

class HelloExtensionsPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Scratch = new TScratch();
    Ready = !Scratch->Dir.empty() &&
            Scratch->Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -keyout key.pem "
                         "-out cert.pem -days 2 -nodes -subj /CN=localhost") == 0;
  }
  static void TearDownTestSuite() {
    delete Scratch;
    Scratch = nullptr;
  }
  static TScratch* Scratch;
  static bool Ready;
};
TScratch* HelloExtensionsPeer::Scratch = nullptr;
bool HelloExtensionsPeer::Ready = false;

TEST_F(HelloExtensionsPeer, OpenSSLHellosDecodeAndWriteBackByteForByte) {
  ASSERT_TRUE(Ready) << "openssl could not make a test certificate";
  std::set<std::uint16_t> seen;
  for (const TPeerCase& c : PeerCases()) {
    SCOPED_TRACE(c.Name);
    const std::vector<TDumpedMessage> messages = ParseDump(RunPeers(*Scratch, c.ServerOptions, c.ClientOptions,
                                                                    c.Resume));
    ASSERT_FALSE(messages.empty()) << "no handshake in the dump";
    std::vector<TDecoded> decoded;
    for (const TDumpedMessage& m : messages) CheckMessage(m, decoded);
    EXPECT_GE(decoded.size(), 3u);
    for (const TDecoded& d : decoded) seen.insert(d.Codes.begin(), d.Codes.end());
    c.Check(decoded);
  }
  // Every extension kind the peer sends came by at least once: server_name,
  // max_fragment_length, status_request, supported_groups,
  // ec_point_formats, signature_algorithms, ALPN, padding,
  // encrypt_then_mac (an unknown one here), extended_master_secret,
  // session_ticket, pre_shared_key, supported_versions,
  // psk_key_exchange_modes, post_handshake_auth, key_share,
  // renegotiation_info.
  for (std::uint16_t code : {0x0000, 0x0001, 0x0005, 0x000a, 0x000b, 0x000d, 0x0010, 0x0015, 0x0016, 0x0017, 0x0023,
                             0x0029, 0x002b, 0x002d, 0x0031, 0x0033, 0xff01})
    EXPECT_EQ(seen.count(code), 1u) << std::hex << code;
}

}  // namespace

}  // namespace qs_ssl_extensions_peer_test

// The answer to a Digest challenge: the examples of RFC 7616 section 3.9
// with their client nonces, the challenges that are not answered, the
// random client nonce, and answers accepted by lighttpd's mod_auth over
// loopback for MD5, SHA-256 and SHA-512-256.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "NetTestUtil.h"
#include "net/QsHttp.h"
#include "net/QsHttpParser.h"

namespace {

// Builds a nonce source that ignores the algorithm and gives the same client nonce on every call,
// which makes the whole answer reproducible. The lambda holds its own copy of the text.
QsHttpDigest::TClientNonceSource Fixed(const std::string& cnonce) {
  return [cnonce](TQsDigestAlgorithm) { return cnonce; };
}

// RFC 7616 section 3.9.1: user Mufasa, password "Circle of Life", GET
// /dir/index.html, the published client nonce and responses.
const char* const Rfc391Challenge =
    "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=%s, "
    "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
// Rfc391Answer spells this nonce out again, so the two have to change together.
const char* const Rfc391Cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

// The header is compared as one string, so the order of the fields and their quoting count too:
// qop, nc and algorithm stand without quotes. The algorithm passed in is the canonical name, not
// the spelling used in the challenge.
std::string Rfc391Answer(const char* algorithm, const char* response) {
  return std::string("Digest username=\"Mufasa\", realm=\"http-auth@example.org\", uri=\"/dir/index.html\", "
                     "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", qop=auth, nc=00000001, "
                     "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", response=\"") +
         response + "\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", algorithm=" + algorithm;
}

TEST(HttpDigest, Rfc7616Example391) {
  // The third case writes the algorithm in lower case and still expects the canonical name with
  // the same response. The challenge offers both auth and auth-int; auth is answered.
  const struct {
    const char* Written;
    const char* Canonical;
    TQsDigestAlgorithm Algorithm;
    const char* Response;
  } cases[] = {{"MD5", "MD5", daMD5, "8ca523f5e9506fed4657c9700eebdbec"},
               {"SHA-256", "SHA-256", daSHA256, "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
               {"sha-256", "SHA-256", daSHA256, "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}};
  for (const auto& c : cases) {
    std::string header;
    TQsDigestAlgorithm algorithm = daMD5;
    ASSERT_TRUE(QsHttpDigest::Answer(FormatStr(Rfc391Challenge, c.Written), "Mufasa", "Circle of Life", "GET",
                                     "/dir/index.html", Fixed(Rfc391Cnonce), header, algorithm))
        << c.Written;
    EXPECT_EQ(header, Rfc391Answer(c.Canonical, c.Response));
    EXPECT_EQ(algorithm, c.Algorithm);
  }
}

// RFC 7616 section 3.9.2: SHA-512-256 with user-name hashing for a UTF-8
// user name. The user-name hash and the response printed there cannot be
// reproduced from the example's inputs; the values here are those inputs
// run through Python's hashlib (sha512_256), with the user name hashed
// after the other hash calculations as section 3.4.4 asks (A1 holds the
// name itself).
TEST(HttpDigest, Rfc7616Example392UserHash) {
  const std::string challenge =
      "Digest realm=\"api@example.org\", qop=\"auth\", algorithm=SHA-512-256, "
      "nonce=\"5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK\", "
      "opaque=\"HRPCssKJSGjCrkzDg8OhwpzCiGPChXYjwrI2QmXDnsOS\", charset=UTF-8, userhash=true";
  std::string header;
  TQsDigestAlgorithm algorithm = daMD5;
  // With userhash=true the username field carries the hash of "name:realm" instead of the name,
  // which the last check repeats on its own. The name is passed as its UTF-8 bytes, and charset is
  // not echoed in the answer.
  ASSERT_TRUE(QsHttpDigest::Answer(challenge, "J\xC3\xA4s\xC3\xB8n Doe", "Secret, or not?", "GET", "/doe.json",
                                   Fixed("NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v"), header, algorithm));
  EXPECT_EQ(algorithm, daSHA512_256);
  EXPECT_EQ(header,
            "Digest username=\"793263caabb707a56211940d90411ea4a575adeccb7e360aeb624ed06ece9b0b\", "
            "realm=\"api@example.org\", uri=\"/doe.json\", nonce=\"5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK\", "
            "qop=auth, nc=00000001, cnonce=\"NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v\", "
            "response=\"3798d4131c277846293534c3edc11bd8a5e4cdcbff78b05db9d95eeb1cec68a5\", "
            "opaque=\"HRPCssKJSGjCrkzDg8OhwpzCiGPChXYjwrI2QmXDnsOS\", algorithm=SHA-512-256, userhash=true");
  EXPECT_EQ(QsHttpDigest::Hash(daSHA512_256, "J\xC3\xA4s\xC3\xB8n Doe:api@example.org"),
            "793263caabb707a56211940d90411ea4a575adeccb7e360aeb624ed06ece9b0b");
}

TEST(HttpDigest, ChallengesThatAreNotAnswered) {
  // Refused are another scheme, a bare scheme word, a missing or empty qop, auth-int ahead of
  // auth, the -sess algorithms, SHA-1, and a scheme that merely begins with Digest. The last three
  // hold a CR or LF in a value, which would break the header line if it were copied into the
  // answer.
  const char* const refused[] = {
      "Basic realm=\"r\"",
      "Digest",
      "Digest ",
      "Digest realm=\"r\", nonce=\"n\"",
      "Digest realm=\"r\", nonce=\"n\", qop=\"\"",
      "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int,auth\"",
      "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=MD5-sess",
      "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SHA-256-sess",
      "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SHA-1",
      "Digestive realm=\"r\", nonce=\"n\", qop=\"auth\"",
      "Digest realm=\"r\r\nX-Injected: 1\", nonce=\"n\", qop=\"auth\"",
      "Digest realm=\"r\", nonce=\"n\nX\", qop=\"auth\"",
      "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", opaque=\"\r\"",
  };
  for (const char* challenge : refused) {
    // header and algorithm start with values that a refusal must leave alone, and the counter
    // shows that the challenge is refused before a client nonce is drawn.
    std::string header = "unchanged";
    TQsDigestAlgorithm algorithm = daSHA256;
    int nonces = 0;
    auto source = [&](TQsDigestAlgorithm) {
      ++nonces;
      return std::string("c");
    };
    EXPECT_FALSE(QsHttpDigest::Answer(challenge, "u", "p", "GET", "/", source, header, algorithm)) << challenge;
    EXPECT_EQ(header, "unchanged");
    EXPECT_EQ(algorithm, daSHA256);
    EXPECT_EQ(nonces, 0);
  }
  std::string header;
  TQsDigestAlgorithm algorithm;
  // This challenge is acceptable in itself, so the three refusals below come from a line break in
  // the user name, the target and the client nonce.
  const std::string ok = "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"";
  EXPECT_FALSE(QsHttpDigest::Answer(ok, "u\r\n", "p", "GET", "/", Fixed("c"), header, algorithm));
  EXPECT_FALSE(QsHttpDigest::Answer(ok, "u", "p", "GET", "/\n", Fixed("c"), header, algorithm));
  EXPECT_FALSE(QsHttpDigest::Answer(ok, "u", "p", "GET", "/", Fixed("c\r\n"), header, algorithm));
}

TEST(HttpDigest, AnswerDetails) {
  std::string header;
  // Starts as something other than MD5, so the check below proves that Answer set it.
  TQsDigestAlgorithm algorithm = daSHA256;
  // No algorithm in the challenge: MD5, and none named in the answer; the
  // scheme word in any case; qop written in another case is answered as
  // "auth" on both sides of the hash.
  ASSERT_TRUE(QsHttpDigest::Answer("DIGEST realm=\"r\", nonce=\"n\", qop=\"Auth\"", "u", "p", "POST", "/x?y=1",
                                   Fixed("c"), header, algorithm));
  EXPECT_EQ(algorithm, daMD5);
  // The expected response is built step by step: ha1 from user, realm and password, ha2 from
  // method and target, then both joined with nonce, count, client nonce and qop. The challenge has
  // no opaque, and the answer ends with an empty one.
  const std::string ha1 = QsHttpDigest::Hash(daMD5, "u:r:p");
  const std::string ha2 = QsHttpDigest::Hash(daMD5, "POST:/x?y=1");
  EXPECT_EQ(header, "Digest username=\"u\", realm=\"r\", uri=\"/x?y=1\", nonce=\"n\", qop=auth, nc=00000001, "
                    "cnonce=\"c\", response=\"" +
                        QsHttpDigest::Hash(daMD5, ha1 + ":n:00000001:c:auth:" + ha2) + "\", opaque=\"\"");

  // Quotes and backslashes inside quoted values are escaped; the hashes
  // use the values themselves.
  ASSERT_TRUE(QsHttpDigest::Answer("Digest realm=\"r\", nonce=\"n\", qop=auth", "a\"b\\c", "p", "GET", "/",
                                   Fixed("c"), header, algorithm));
  // Position 7 is right behind "Digest ", so username must be the first field.
  EXPECT_EQ(header.find("username=\"a\\\"b\\\\c\""), 7u) << header;
  const std::string expected = QsHttpDigest::Hash(
      daMD5, QsHttpDigest::Hash(daMD5, "a\"b\\c:r:p") + ":n:00000001:c:auth:" + QsHttpDigest::Hash(daMD5, "GET:/"));
  EXPECT_NE(header.find(", response=\"" + expected + "\", "), std::string::npos) << header;

  // Known digests of "abc" check Hash by itself, since the expected values above were computed
  // with it.
  EXPECT_EQ(QsHttpDigest::Hash(daMD5, "abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(QsHttpDigest::Hash(daSHA256, "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(QsHttpDigest::Hash(daSHA512_256, "abc"), "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23");
}

TEST(HttpDigest, TwoAnswersDifferOnlyInNonceAndResponse) {
  const std::string challenge = FormatStr(Rfc391Challenge, "SHA-256");
  std::string first, second;
  TQsDigestAlgorithm algorithm;
  ASSERT_TRUE(QsHttpDigest::Answer(challenge, "Mufasa", "Circle of Life", "GET", "/dir/index.html",
                                   QsHttpDigest::RandomClientNonce, first, algorithm));
  ASSERT_TRUE(QsHttpDigest::Answer(challenge, "Mufasa", "Circle of Life", "GET", "/dir/index.html",
                                   QsHttpDigest::RandomClientNonce, second, algorithm));
  // Drops the seven characters of "Digest " and leaves the parameter list.
  auto a = TQsHttpParser::ParseParams(first.substr(7));
  auto b = TQsHttpParser::ParseParams(second.substr(7));
  // The ten are username, realm, uri, nonce, qop, nc, cnonce, response, opaque and algorithm.
  ASSERT_EQ(a->GetCount(), 10);
  ASSERT_EQ(b->GetCount(), 10);
  for (int i = 0; i < a->GetCount(); ++i) {
    const std::string& name = a->GetKey(i);
    EXPECT_EQ(b->GetKey(i), name);
    // Only the client nonce is drawn anew, and the response changes because it is hashed over it.
    // The server's nonce stays the same, and so does nc, which is 00000001 in both answers.
    if (name == "cnonce" || name == "response") {
      EXPECT_NE(a->GetValueAt(i), b->GetValueAt(i)) << name;
    } else {
      EXPECT_EQ(a->GetValueAt(i), b->GetValueAt(i)) << name;
    }
  }
  const std::string cnonce = a->GetValue("cnonce");
  // Two hex digits for each byte of the digest: 64 for the 32 bytes of SHA-256, and below 32 for
  // the 16 bytes of MD5.
  EXPECT_EQ(cnonce.size(), 64u);
  EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(QsHttpDigest::RandomClientNonce(daMD5).size(), 32u);
}

// lighttpd with mod_auth (Digest, a plain user file) on a free loopback
// port; /md5/, /sha256/ and /sha512/ ask for one algorithm each.
class Lighttpd {
 public:
  // The port has to be known before the configuration is written, as lighttpd reads it from there;
  // the process starts last, once its files are in place.
  Lighttpd() : Port(nettest::ClosedPort()) {
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    char dir[] = "/tmp/brelix-lighttpd-XXXXXX";
    Folder = mkdtemp(dir) ? dir : "";
    mkdir((Folder + "/doc").c_str(), 0700);
    for (const char* sub : {"md5", "sha256", "sha512"}) {
      mkdir((Folder + "/doc/" + sub).c_str(), 0700);
      // The temporary stream closes at the end of the statement, so the file is complete before
      // lighttpd starts; the two files below rely on the same.
      std::ofstream(Folder + "/doc/" + sub + "/index.html") << "ok " << sub;
    }
    std::ofstream(Folder + "/users") << "Mufasa:Circle of Life\nJ\xC3\xA4s\xC3\xB8n Doe:Secret, or not?\n";
    std::ofstream(Folder + "/lighttpd.conf")
        << "server.port = " << Port << "\nserver.bind = \"127.0.0.1\"\n"
        << "server.document-root = \"" << Folder << "/doc\"\n"
        << "server.errorlog = \"" << Folder << "/error.log\"\n"
        << "server.modules += (\"mod_auth\", \"mod_authn_file\")\nindex-file.names = (\"index.html\")\n"
        << "auth.backend = \"plain\"\nauth.backend.plain.userfile = \"" << Folder << "/users\"\n"
        << "auth.require = (\"/md5/\" => (\"method\" => \"digest\", \"realm\" => \"brelix\", "
           "\"require\" => \"valid-user\", \"algorithm\" => \"MD5\"),\n"
        << "  \"/sha256/\" => (\"method\" => \"digest\", \"realm\" => \"brelix\", "
           "\"require\" => \"valid-user\", \"algorithm\" => \"SHA-256\"),\n"
        << "  \"/sha512/\" => (\"method\" => \"digest\", \"realm\" => \"brelix\", "
           "\"require\" => \"valid-user\", \"algorithm\" => \"SHA-512-256\"))\n";
    // -D keeps lighttpd in the foreground, so the pid that PeerProcess stops is the server's own.
    Process = std::make_unique<nettest::PeerProcess>(
        std::vector<std::string>{"/usr/sbin/lighttpd", "-D", "-f", Folder + "/lighttpd.conf"});
    Ready = nettest::WaitForPort(Port);
  }
  // Stopping comes first: the reset waits until lighttpd has ended, so it no longer uses the
  // folder. rmdir removes only empty directories, hence files before folders and inner folders
  // before outer ones; a file added in the constructor must be removed here too, or the folder
  // stays behind.
  ~Lighttpd() {
    Process.reset();
    for (const char* sub : {"md5", "sha256", "sha512"}) {
      unlink((Folder + "/doc/" + sub + "/index.html").c_str());
      rmdir((Folder + "/doc/" + sub).c_str());
    }
    rmdir((Folder + "/doc").c_str());
    for (const char* file : {"/users", "/lighttpd.conf", "/error.log"}) unlink((Folder + file).c_str());
    rmdir(Folder.c_str());
  }

  // One GET of path with an optional "Authorization" value: the status
  // code, the "WWW-Authenticate" value and the body.
  int Get(const std::string& path, const std::string& authorization, std::string& challenge, std::string& body) {
    nettest::Fd fd = nettest::ConnectTo(Port);
    // -1 stands for no usable answer: no connection, an incomplete send, or a reply without a
    // complete HTTP/1.1 head. challenge and body are then left as they were.
    if (fd.Get() == -1) return -1;
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
    request += "\r\n";
    if (send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      return -1;
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd.Get(), buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    std::size_t end = reply.find("\r\n\r\n");
    if (reply.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return -1;
    body = reply.substr(end + 4);
    challenge.clear();
    // The leading CR LF ties the match to the start of a line, and the comparison with end keeps
    // text in the body from counting as a header.
    const std::string field = "\r\nWWW-Authenticate: ";
    std::size_t at = reply.find(field);
    if (at != std::string::npos && at < end) {
      at += field.size();
      challenge = reply.substr(at, reply.find("\r\n", at) - at);
    }
    // The code starts after the nine characters of "HTTP/1.1 ", and atoi stops at the space behind
    // it: "HTTP/1.1 401 Unauthorized" gives 401.
    return std::atoi(reply.c_str() + 9);
  }

  int Port;
  bool Ready = false;
  std::string Folder;
  std::unique_ptr<nettest::PeerProcess> Process;
};

TEST(HttpDigest, LighttpdAcceptsTheAnswers) {
  NETTEST_REQUIRE_PROGRAM("/usr/sbin/lighttpd", "lighttpd");
  Lighttpd server;
  ASSERT_TRUE(server.Ready) << "lighttpd did not start";
  const struct {
    const char* Path;
    TQsDigestAlgorithm Algorithm;
  } paths[] = {{"/md5/", daMD5}, {"/sha256/", daSHA256}, {"/sha512/", daSHA512_256}};
  // The third entry has a known name but a password that differs in case. Answer still succeeds,
  // as it has nothing to check the password against; the expected 401 shows that the server does
  // verify the response.
  const struct {
    const char* User;
    const char* Password;
    int Status;
  } users[] = {{"Mufasa", "Circle of Life", 200},
               {"J\xC3\xA4s\xC3\xB8n Doe", "Secret, or not?", 200},
               {"Mufasa", "circle of life", 401}};
  for (const auto& p : paths) {
    for (const auto& u : users) {
      SCOPED_TRACE(std::string(p.Path) + " " + u.User + "/" + u.Password);
      std::string challenge, body, header;
      // Each round first asks without credentials, so its answer is computed from a challenge just
      // received.
      ASSERT_EQ(server.Get(p.Path, "", challenge, body), 401);
      TQsDigestAlgorithm algorithm = daMD5;
      ASSERT_TRUE(QsHttpDigest::Answer(challenge, u.User, u.Password, "GET", p.Path, QsHttpDigest::RandomClientNonce,
                                       header, algorithm))
          << challenge;
      EXPECT_EQ(algorithm, p.Algorithm);
      EXPECT_EQ(server.Get(p.Path, header, challenge, body), u.Status) << header;
      // Takes the slashes off: "/md5/" has 5 characters, so 3 from position 1 give "md5", the name
      // written into that folder's page.
      const std::string folder = std::string(p.Path).substr(1, std::strlen(p.Path) - 2);
      if (u.Status == 200) {
        EXPECT_EQ(body, "ok " + folder);
      }
    }
  }
}

}  // namespace

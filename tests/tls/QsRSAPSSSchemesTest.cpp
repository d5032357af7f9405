// RSA signature schemes by the certificate key's kind in the TLS 1.2
// service (RFC 8446 4.2.3): an id-RSASSA-PSS key signs and is checked only
// under rsa_pss_pss, an rsaEncryption key never under it, whatever signed
// the certificate; openssl s_server's ServerKeyExchange with an RSA-PSS key
// checked here, and our signatures checked by openssl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "../keys/ASN1TestUtil.h"
#include "CertificateFolderSuite.h"
#include "ServiceTestLayer.h"
#include "TlsPeerRig.h"
#include "keys/key/QsVaultKey.h"
#include "tls/QsSSLExtensions.h"
#include "tls/QsSignatureKeyKind.h"
#include "tls/QsTLS1HandshakeLayer.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_rsapss_schemes_test {

using ASN1TestUtil::CodeOf;

namespace {

TBytes Pattern(std::size_t n, int salt) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<Byte>(i * 7 + static_cast<std::size_t>(salt));
  return b;
}

TBytes Message(TQsHandshakeType type, const TBytes& body) {
  return tlsrig::Concat({HandshakeTypeCodes[type], static_cast<Byte>(body.size() >> 16),
                        static_cast<Byte>(body.size() >> 8), static_cast<Byte>(body.size())},
                       body);
}

void WriteFile(const std::string& path, const TBytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Certificates with keys, one folder each (cert.pem, key.pem, pub.pem):
// "pss" an id-RSASSA-PSS key without parameters, "pss384" one restricted to
// SHA-384 (salt 48), "rsa" an rsaEncryption key, "pss_signed" an
// rsaEncryption key in a certificate signed with RSASSA-PSS.
class Tls12RsaPss : public tlsrig::TCertificateFolderSuite<Tls12RsaPss> {
 public:
  // The four folders in dir; whether openssl made them all.
  static bool MakeCertificates(const ASN1TestUtil::TScratch& dir) {
    auto make = [&dir](const std::string& name, const std::string& args) {
      return dir.Run("mkdir " + name + " && cd " + name + " && " +
                     tlsrig::SelfSignedCommand(args, "key.pem", "cert.pem", "localhost", "pub.pem")) == 0;
    };
    return make("pss", "-newkey rsa-pss -pkeyopt rsa_keygen_bits:2048") &&
            make("pss384",
                 "-newkey rsa-pss -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_pss_keygen_md:sha384 -pkeyopt "
                 "rsa_pss_keygen_mgf1_md:sha384 -pkeyopt rsa_pss_keygen_saltlen:48") &&
            make("rsa", "-newkey rsa:2048") &&
            make("pss_signed", "-newkey rsa:2048 -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32");
  }

 protected:
  // A certificate of the folder name, with its private key when withKey.
  static std::unique_ptr<TQsCertificate> Load(const std::string& name, bool withKey) {
    return tlsrig::LoadCertificate(Dir->Path(name + "/cert.pem"), withKey ? Dir->Path(name + "/key.pem") : "");
  }
};

TEST_F(Tls12RsaPss, SchemeFitsTheKeysIdentifier) {
  auto pss = Load("pss", false), pss384 = Load("pss384", false), rsa = Load("rsa", false),
       pssSigned = Load("pss_signed", false);
  using QsSignatureKeyKind::RsaSchemeFitsCertificate;
  struct Case {
    const char* Name;
    TQsCertificate* Certificate;
    TQsSSLSignatureScheme Scheme;
    bool Fits;
  } cases[] = {
      {"pss / pss_sha256", pss.get(), ssRSA_PSS_PSS_SHA256, true},
      {"pss / pss_sha512", pss.get(), ssRSA_PSS_PSS_SHA512, true},
      {"pss / rsae_sha256", pss.get(), ssRSA_PSS_RSAE_SHA256, false},
      {"pss / pkcs1_sha256", pss.get(), ssRSA_PKCS1_SHA256, false},
      {"pss384 / pss_sha384", pss384.get(), ssRSA_PSS_PSS_SHA384, true},
      {"pss384 / pss_sha256", pss384.get(), ssRSA_PSS_PSS_SHA256, false},
      {"rsa / rsae_sha256", rsa.get(), ssRSA_PSS_RSAE_SHA256, true},
      {"rsa / pkcs1_sha384", rsa.get(), ssRSA_PKCS1_SHA384, true},
      {"rsa / pss_sha256", rsa.get(), ssRSA_PSS_PSS_SHA256, false},
      {"pss_signed / rsae_sha256", pssSigned.get(), ssRSA_PSS_RSAE_SHA256, true},
      {"pss_signed / pss_sha256", pssSigned.get(), ssRSA_PSS_PSS_SHA256, false},
      {"pss / ecdsa (not RSA: the caller's check)", pss.get(), ssECDSA_SECP256r1_SHA256, true},
  };
  for (const Case& c : cases) EXPECT_EQ(RsaSchemeFitsCertificate(c.Scheme, *c.Certificate), c.Fits) << c.Name;
  EXPECT_EQ(QsSignatureKeyKind::DefaultRsaPssScheme(*pss), ssRSA_PSS_PSS_SHA256);
  EXPECT_EQ(QsSignatureKeyKind::DefaultRsaPssScheme(*pss384), ssRSA_PSS_PSS_SHA384);
  EXPECT_EQ(QsSignatureKeyKind::DefaultRsaPssScheme(*pssSigned), ssRSA_PSS_RSAE_SHA256);
  EXPECT_TRUE(pss384->GetKeyIsRSAPSS());
  EXPECT_FALSE(pssSigned->GetKeyIsRSAPSS());
}

// CertificateVerify: the scheme from the peer's list that fits the key's
// kind, checked by our verifier; lists without one are refused.
TEST_F(Tls12RsaPss, CertificateVerifyByKeyKind) {
  const TBytes transcript = Pattern(900, 3);
  struct Case {
    const char* Name;
    std::vector<std::uint16_t> Requested;
    int SignCode;
    std::uint16_t Scheme;
  } cases[] = {
      {"pss", {0x0804, 0x0401, 0x0809}, -1, 0x0809},
      {"pss", {0x0809, 0x080A}, -1, 0x0809},
      {"pss", {0x0804, 0x0401}, seCertificateNotCorrespondToCertificateRequest, 0},
      {"pss384", {0x0809, 0x080A}, -1, 0x080A},
      {"pss_signed", {0x0809, 0x0804}, -1, 0x0804},
      {"pss_signed", {0x080B, 0x0601}, -1, 0x0601},
      {"rsa", {0x0809}, seCertificateNotCorrespondToCertificateRequest, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Scheme));
    TServiceRig client(spTls12, ceClient, caRSA_AES_128_GCM_SHA256), server(spTls12, ceServer, caRSA_AES_128_GCM_SHA256);
    for (TServiceRig* r : {&client, &server})
      r->Service().AppendTranscript(transcript.data(), static_cast<int>(transcript.size()));
    TBytes list = {0, static_cast<Byte>(c.Requested.size() * 2)};
    for (std::uint16_t code : c.Requested) list.insert(list.end(), {static_cast<Byte>(code >> 8), static_cast<Byte>(code)});
    const TBytes request = Message(htCertificateRequest, list);
    THandshakeMessage r(request, 0);
    client.Service().ReadSignatureAlgorithms(r);
    auto cert = Load(c.Name, true);
    THandshakeMessage m;
    m.Init(htCertificateVerify);
    EXPECT_EQ(CodeOf([&] { client.Service().SignCertificateVerify(m, cert.get()); }), c.SignCode);
    if (c.SignCode != -1) {
      EXPECT_EQ(client.LastAlert(), adUnsupportedCertificate);
      continue;
    }
    m.Finish();
    const TBytes message(m.GetData().begin(), m.GetData().begin() + m.GetEndPosition());
    EXPECT_EQ(message[4] << 8 | message[5], c.Scheme);
    THandshakeMessage read(message, 0);
    auto publicOnly = Load(c.Name, false);
    EXPECT_EQ(CodeOf([&] { server.Service().VerifyCertificateVerify(read, publicOnly.get()); }), -1);
  }
  // The verifier refuses a scheme of the other kind before any signature.
  auto pss = Load("pss", false), rsa = Load("rsa", false);
  for (const auto& [code, certificate] : std::vector<std::pair<std::uint16_t, TQsCertificate*>>{
           {0x0804, pss.get()}, {0x0401, pss.get()}, {0x0809, rsa.get()}}) {
    TServiceRig verifier(spTls12, ceServer);
    const TBytes bytes = Message(htCertificateVerify, {static_cast<Byte>(code >> 8), static_cast<Byte>(code), 0, 2, 1, 2});
    THandshakeMessage m(bytes, 0);
    // A copy: lambdas capture no structured bindings before C++20.
    TQsCertificate* const target = certificate;
    EXPECT_EQ(CodeOf([&] { verifier.Service().VerifyCertificateVerify(m, target); }),
              seCertificateNotCorrespondToRequiredSignatureAlgorithms)
        << code;
    EXPECT_EQ(verifier.LastAlert(), adDecryptError);
  }
}

// ServerKeyExchange with an RSA-PSS key: rsa_pss_pss by default (never
// PKCS#1 v1.5), the fitting scheme of the client's list; openssl verifies
// the signature with the certificate's public key and our client accepts
// it, but not under a scheme of the other kind.
TEST_F(Tls12RsaPss, SignKeyExchangeWithAnRsaPssKey) {
  NETTEST_REQUIRE_PROGRAM("/usr/bin/openssl", "openssl");
  struct Case {
    const char* Name;
    std::vector<TQsSSLSignatureScheme> Offered;  // empty: no extension
    std::uint16_t Expected;
    const char* Digest;
    int Salt;
  } cases[] = {
      {"pss", {}, 0x0809, "sha256", 32},
      {"pss", {ssRSA_PKCS1_SHA256, ssRSA_PSS_RSAE_SHA384, ssRSA_PSS_PSS_SHA512}, 0x080B, "sha512", 64},
      {"pss384", {}, 0x080A, "sha384", 48},
      {"pss384", {ssRSA_PSS_PSS_SHA256, ssRSA_PSS_PSS_SHA384}, 0x080A, "sha384", 48},
      {"pss_signed", {ssRSA_PSS_PSS_SHA256, ssRSA_PSS_RSAE_SHA256}, 0x0804, "sha256", 32},
  };
  const TBytes randoms = Pattern(64, 11), params = Pattern(69, 12);
  WriteFile(Dir->Path("data"), tlsrig::Concat(randoms, params));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Expected));
    auto cert = Load(c.Name, true);
    const TBytes message = SignedServerKeyExchange(*cert, c.Offered, randoms, params);
    const std::size_t at = 4 + params.size();
    EXPECT_EQ(message[at] << 8 | message[at + 1], c.Expected);
    WriteFile(Dir->Path("sig"), TBytes(message.begin() + static_cast<std::ptrdiff_t>(at + 4), message.end()));
    EXPECT_EQ(Dir->Run(std::string("openssl pkeyutl -verify -pubin -inkey ") + c.Name + "/pub.pem -rawin -digest " +
                       c.Digest + " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:" + std::to_string(c.Salt) +
                       " -in data -sigfile sig"),
              0)
        << "openssl refused our signature";

    auto publicOnly = Load(c.Name, false);
    EXPECT_EQ(CodeOf([&] { VerifyServerKeyExchange(message, params.size(), *publicOnly, randoms); }), -1);
    // The same signature presented under a scheme of the other kind.
    TBytes other = message;
    const bool pssKind = c.Expected >= 0x0809;
    other[at] = 0x08;
    other[at + 1] = pssKind ? 0x04 : 0x09;
    EXPECT_EQ(CodeOf([&] { VerifyServerKeyExchange(other, params.size(), *publicOnly, randoms); }),
              seHashVerificationNotCorrespond);
  }
}

using tlsrig::PlainHandshake;

// openssl s_server -tls1_2 with an RSA-PSS certificate signs its
// ServerKeyExchange under rsa_pss_pss; our client checks it.
TEST_F(Tls12RsaPss, OpensslServerKeyExchangeWithAnRsaPssKeyVerifies) {
  NETTEST_REQUIRE_PROGRAM("/usr/bin/openssl", "openssl");
  for (const char* name : {"pss", "pss384"}) {
    SCOPED_TRACE(name);
    tlsrig::PairOptions o;
    o.ServerArgs = {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"};
    o.ClientArgs = {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"};
    o.ClientInput = "abc\n";
    o.ExpectedOutput = "cba";
    tlsrig::Capture cap;
    ASSERT_EQ(tlsrig::RunPair(Dir->Path(name), o, cap), "");
    const auto c2s = tlsrig::SplitRecords(cap.ClientToServer), s2c = tlsrig::SplitRecords(cap.ServerToClient);
    TBytes ske;
    for (const TBytes& m : PlainHandshake(s2c))
      if (m[0] == 12) ske = m;
    ASSERT_FALSE(ske.empty());
    TServiceRig client(spTls12, ceClient, caECDHE_RSA_AES_128_GCM_SHA256);
    TTLSHelloExtensions all;
    all.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    client.Options.ClientHelloExtensions = &all;
    client.Layer->SetRandoms(tlsrig::Concat(tlsrig::HelloRandom(c2s), tlsrig::HelloRandom(s2c)));
    THandshakeMessage m(ske, 0);
    m.ReadUInt8();               // curve_type
    m.ReadUInt16();              // named_curve
    m.ReadBytes(m.ReadUInt8());  // public point
    const std::size_t at = static_cast<std::size_t>(m.GetReadPosition());
    EXPECT_EQ(ske[at] << 8 | ske[at + 1], std::string(name) == "pss" ? 0x0809 : 0x080A);
    auto cert = Load(name, false);
    EXPECT_EQ(CodeOf([&] { client.Service().VerifyKeyExchange(m, cert.get()); }), -1);
  }
}

}  // namespace

}  // namespace qs_rsapss_schemes_test

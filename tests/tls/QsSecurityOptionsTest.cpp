// Security options: the defaults, copying, the tolerated chain problems,
// the enabled groups, the ticket-lifetime cap and the compression wish.
#include <gtest/gtest.h>

#include "base/QsUtils.h"
#include "tls/QsSSLExtensions.h"
#include "tls/QsSecurityOptions.h"

namespace {

// Pins the values of a freshly constructed options object, with nothing set beforehand. The later
// tests build on them: the copy test moves fields away from these defaults so that a skipped one
// shows, and the tolerance and compression tests start from the cleared flags and csNone checked
// here. A changed default therefore has to be changed here as well.
TEST(SecurityOptions, Defaults) {
  TQsSecurityOptions o;
  EXPECT_TRUE(o.CipherSuites.empty());
  EXPECT_EQ(o.GetCompression(), csNone);
  EXPECT_TRUE(o.Protocols.Empty());
  EXPECT_EQ(o.ConnectionEnd, ceClient);
  // The callbacks are joined with ||, so a single one set by default fails the check, though the
  // message does not say which.
  EXPECT_FALSE(o.OnCertificateRequest || o.OnRemoteCertificateValidation || o.OnObtainCRL ||
               o.OnBeforeCertificateValidation || o.OnCheckClientHello || o.OnSealTicket || o.OnOpenTicket ||
               o.OnGetTicketKeys || o.OnFindTicketKey);
  EXPECT_EQ(o.CACertificate, nullptr);
  EXPECT_EQ(o.TrustStorage, nullptr);
  EXPECT_EQ(o.ClientHelloExtensions, nullptr);
  EXPECT_EQ(o.ServerHelloExtensions, nullptr);
  EXPECT_EQ(o.SessionInfo, nullptr);
  EXPECT_EQ(o.CertificateRequestCAs, nullptr);
  for (bool flag : {o.IgnoreRemoteCertificateConstraints, o.IgnoreRemoteCertificateInsecurity,
                    o.IgnoreRemoteCertificateValidity, o.TrustSelfSignedCertificate, o.TrustRemoteCertificate,
                    o.SortRemoteCertificates, o.DisableInsertEmptyFragment, o.DisableCloseSocketOnShutdownAlert,
                    o.KeepConnectionOnFree, o.ReaderThreadMode, o.DeferServerStart, o.UseClientInitiatedRenegotiation,
                    o.AllowServerRenegotiation, o.RequestClientCertificate})
    EXPECT_FALSE(flag);
  EXPECT_TRUE(o.ExpectedHostName.empty());
  EXPECT_EQ(o.MinDHEKeyLength, 1024);
  EXPECT_EQ(o.TimeoutMs, 0);
  EXPECT_EQ(o.HandshakeTimeoutMs, 60000);
  EXPECT_EQ(o.ReceiveWindow, 262144);
  EXPECT_EQ(o.ExtendedMasterSecretMode, emsmAllow);
  EXPECT_EQ(o.RecordSizeLimit, 0);
  EXPECT_EQ(o.TicketLifetime, 600);
  EXPECT_EQ(o.NewSessionTicketCount, 0);
  // The mask has bits 0, 8 to 11 and 20 to 30 set, sixteen groups in all. Comparing the whole mask
  // also catches a group that is switched on by accident.
  EXPECT_EQ(o.EnabledGroups.GetBits(), 0x7FF00F01u);
}

TEST(SecurityOptions, EnabledGroups) {
  TQsSecurityOptions o;
  // A sample from the default mask, asked for by name. Streaming g puts the failing group's number
  // in the message.
  for (TQsKExNamedGroupType g : {kex_x25519, kex_secp256r1, kex_secp384r1, kex_secp521r1, kex_sect571k1,
                                 kex_ffDHE2048, kex_ffDHE8192})
    EXPECT_TRUE(o.IsGroupEnabled(g)) << g;
  for (TQsKExNamedGroupType g : {kex_secp160r1, kex_secp192r1, kex_secp224r1, kex_secp224k1, kex_sect163k1,
                                 kex_sect239k1})
    EXPECT_FALSE(o.IsGroupEnabled(g)) << g;
}

TEST(SecurityOptions, AssignCopiesValuesAndSharesReferences) {
  // Declared before the options objects, which hold plain pointers to both locals, so these
  // outlive every copy made below.
  TTLSHelloExtensions clientHello;
  TQsSSLSessionInfo session;
  TQsSecurityOptions source;
  source.SetCipherSuites({caAES_128_GCM_SHA256, caECDHE_RSA_AES_128_GCM_SHA256});
  source.Protocols = TQsSSLProtocols{spTls12, spTls13};
  source.ConnectionEnd = ceServer;
  source.ClientHelloExtensions = &clientHello;
  source.SessionInfo = &session;
  source.ExpectedHostName = "example.org";
  source.TicketLifetime = 1234;
  source.EnabledGroups = TQsKExNamedGroupTypes{kex_x25519};
  int calls = 0;
  // The lambda captures the counter by reference, so a call through the copied callback still
  // counts in this local.
  source.OnCheckClientHello = [&calls](TObject*, bool&) { ++calls; };

  TQsSecurityOptions target;
  source.AssignTo(&target);
  EXPECT_EQ(target.CipherSuites, source.CipherSuites);
  EXPECT_EQ(target.Protocols, source.Protocols);
  EXPECT_EQ(target.ConnectionEnd, ceServer);
  EXPECT_EQ(target.SessionInfo, &session);
  EXPECT_EQ(target.ExpectedHostName, "example.org");
  EXPECT_EQ(target.TicketLifetime, 1234);
  // kex_x25519 alone is bit 0, hence 1; a target that kept its default would give 0x7FF00F01.
  EXPECT_EQ(target.EnabledGroups.GetBits(), 1u);
  bool cancel = false;
  target.OnCheckClientHello(nullptr, cancel);
  EXPECT_EQ(calls, 1);

  // The suites are the target's own; the extension list is shared.
  source.CipherSuites[0] = caNone;
  // Two probes of shared storage: the element write above would show as caNone in the target, this
  // replacement as a size of 0.
  source.SetCipherSuites({});
  EXPECT_EQ(target.CipherSuites.size(), 2u);
  EXPECT_EQ(target.CipherSuites[0], caAES_128_GCM_SHA256);
  // Added after the copy was made, so the target can find it only through the same list object.
  clientHello.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  // ASSERT rather than EXPECT, because the next line dereferences the pointer.
  ASSERT_EQ(target.ClientHelloExtensions, &clientHello);
  EXPECT_NE(target.ClientHelloExtensions->Find<TTLSExtendedMasterSecretExtension>(), nullptr);

  std::unique_ptr<TQsPersistent> clone = target.Clone();
  // Clone returns the base type, so the cast is needed to reach the field. The clone of a copy
  // still points at the first list.
  EXPECT_EQ(static_cast<TQsSecurityOptions*>(clone.get())->ClientHelloExtensions, &clientHello);
  TQsSSLSessionInfo other;
  // Another persistent class compiles as an argument but is refused at run time, in both
  // directions.
  EXPECT_THROW(source.AssignTo(&other), EQsError);
  EXPECT_THROW(target.Assign(&other), EQsError);
}

TEST(SecurityOptions, ToleratedChainProblems) {
  struct TCase {
    bool Validity, Constraints, Insecurity;
    // The expected set as a mask, with each status at the bit of its enum value. It is compared
    // for equality, so a flag that tolerates more than its own statuses fails too.
    std::uint32_t Bits;
  } cases[] = {
      {false, false, false, 0},
      {true, false, false, (1u << csOtherError) | (1u << csExpired)},
      {false, true, false, (1u << csInvalidBasicConstraints) | (1u << csInvalidKeyUsage)},
      {false, false, true, 1u << csInsecureSignature},
  };
  for (const TCase& c : cases) {
    // A new object for each row keeps one row's flags out of the next.
    TQsSecurityOptions o;
    o.IgnoreRemoteCertificateValidity = c.Validity;
    o.IgnoreRemoteCertificateConstraints = c.Constraints;
    o.IgnoreRemoteCertificateInsecurity = c.Insecurity;
    EXPECT_EQ(o.ToleratedStatuses().GetBits(), c.Bits);
  }
}

TEST(SecurityOptions, TicketLifetimeCap) {
  TQsSecurityOptions o;
  o.TicketLifetime = 1000000;
  // The field itself takes any value; the limit applies only when this is called, and cuts 1000000
  // down to 604800, seven days in seconds.
  o.CapTicketLifetime();
  EXPECT_EQ(o.TicketLifetime, 604800);
  o.TicketLifetime = 600;
  o.CapTicketLifetime();
  EXPECT_EQ(o.TicketLifetime, 600);
}

// Records are never compressed: a wish to allow it keeps csNone, a demand
// for it is refused.
TEST(SecurityOptions, CompressionIsNeverRequested) {
  TQsSecurityOptions o;
  o.SetCompression(csAllowed);
  EXPECT_EQ(o.GetCompression(), csNone);
  // Caught by hand because the error code matters, not just the type. FAIL leaves the test if
  // nothing is thrown.
  try {
    o.SetCompression(csRequired);
    FAIL();
  } catch (const EQsError& e) {
    EXPECT_EQ(e.ErrorCode, seInvalidCompressionAlgorithm);
  }
  // The refused demand must also leave the stored value as it was.
  EXPECT_EQ(o.GetCompression(), csNone);
}

}  // namespace

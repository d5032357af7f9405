// The TLS vocabulary: code tables, version and compression helpers, session
// and ticket objects, the asynchronous result and the RFC 7919 groups
// (checked against openssl's built-in groups).
#include <gtest/gtest.h>

#include <thread>

#include "../keys/ASN1TestUtil.h"
#include "crypto/QsBigInteger.h"
#include "tls/QsSSLTypes.h"

// This file's own names: test files compile several to one translation unit.
namespace qs_ssl_types_test {

using ASN1TestUtil::CodeOf;
using ASN1TestUtil::Hex;
using ASN1TestUtil::ToHex;

namespace {

TEST(SSLTypes, ReverseCodeTables) {
  // Every byte: the handshake types come back for their codes, anything
  // else is htNothing; content types likewise.
  for (int b = 0; b < 256; ++b) {
    const TQsHandshakeType t = TQsLayersHelper::HandshakeTypeFromCode(static_cast<Byte>(b));
    if (t != htNothing) {
      // The code tables are indexed by the enum value, so a type found for a byte must lead back
      // to that same byte.
      EXPECT_EQ(HandshakeTypeCodes[t], b);
    }
    const TQsContentType c = TQsLayersHelper::ContentTypeFromCode(static_cast<Byte>(b));
    if (c != ctUnknown) {
      EXPECT_EQ(ContentTypeCodes[c], b);
    }
    // Content types are known for exactly the codes 20 to 24; any other byte has to give
    // ctUnknown.
    EXPECT_EQ(c != ctUnknown, b >= 20 && b <= 24) << b;
  }
  // The opposite direction: had two of these types shared a code, one of them would come back as
  // the other.
  for (int t = 0; t < 20; ++t)
    EXPECT_EQ(TQsLayersHelper::HandshakeTypeFromCode(HandshakeTypeCodes[t]), t);
  const std::pair<int, TQsHandshakeType> rows[] = {{3, htNothing},         {254, htMessageHash}, {201, htShuttdownSent},
                                                   {204, htChangeCipherSpec}, {255, htNothing},  {24, htKeyUpdate},
                                                   {20, htFinished},       {16, htClientKeyExchange}};
  for (const auto& r : rows) EXPECT_EQ(TQsLayersHelper::HandshakeTypeFromCode(static_cast<Byte>(r.first)), r.second);
  // A few alert codes of RFC 8446 section 6.
  EXPECT_EQ(AlertDescriptionCodes[adCloseNotify], 0);
  EXPECT_EQ(AlertDescriptionCodes[adInappropriateFallback], 86);
  EXPECT_EQ(AlertDescriptionCodes[adCertificateRequired], 116);
  EXPECT_EQ(AlertDescriptionCodes[adNoApplicationProtocol], 120);
  EXPECT_EQ(NamedGroupCodes[kex_x25519], 29);
  EXPECT_EQ(NamedGroupCodes[kex_secp256r1], 23);
  EXPECT_EQ(NamedGroupCodes[kex_ffDHE8192], 260);
  EXPECT_EQ(DefaultSSLProtocols.GetBits(), 12u);
}

TEST(SSLTypes, VersionChoice) {
  using P = TQsSSLProtocols;
  // The result column counts only where ok is true; in the failing rows it is just a filler.
  struct Case {
    P set;
    TQsSSLProtocol requested;
    bool ok;
    TQsSSLProtocol result;
  };
  const Case cases[] = {
      {P{spTls11, spTls12}, spTls13, true, spTls12}, {P{spTls1}, spTls11, true, spTls1},
      {P{spTls12}, spTls1, false, spSsl3},           {P{spTls13, spTls12}, spTls13, true, spTls13},
      {P{spTls13}, spTls12, false, spSsl3},          {P{spSsl3}, spSsl3, true, spSsl3},
      {P{}, spTls13, false, spSsl3},                 {P{spSsl3, spTls12}, spTls11, true, spSsl3},
  };
  for (const Case& c : cases) {
    TQsSSLProtocol got = spTls13;
    // The choice is the highest enabled version that is not above the requested one. With TLS 1.1
    // and 1.2 enabled, a request for 1.3 gives 1.2. With SSL 3 and TLS 1.2, a request for 1.1
    // falls past the gap to SSL 3. If only higher versions are enabled, or none at all, there is
    // no result.
    EXPECT_EQ(TQsSSLVersionHelper::TryNegotiate(c.set, c.requested, got), c.ok)
        << c.set.GetBits() << "/" << int(c.requested);
    if (c.ok) {
      EXPECT_EQ(got, c.result);
      EXPECT_EQ(TQsSSLVersionHelper::Negotiate(c.set, c.requested), c.result);
    } else {
      // Negotiate follows the same rule but throws where TryNegotiate returns false.
      EXPECT_EQ(CodeOf([&] { TQsSSLVersionHelper::Negotiate(c.set, c.requested); }), seNotAgreeOnProtocol);
    }
  }
  // An empty set gives spSsl3 from both helpers, the same answer as a set that really holds it, so
  // a caller who cares must test for emptiness first.
  EXPECT_EQ(TQsSSLVersionHelper::HighestProtocol(P{}), spSsl3);
  EXPECT_EQ(TQsSSLVersionHelper::LowestProtocol(P{}), spSsl3);
  EXPECT_EQ(TQsSSLVersionHelper::HighestProtocol(P{spSsl3, spTls1}), spTls1);
  EXPECT_EQ(TQsSSLVersionHelper::LowestProtocol(P{spTls11, spTls13}), spTls11);

  // Unknown version bytes go to the nearest end of the range and are not refused: 2.0 and 0.0 give
  // SSL 3, while 3.4 and 4.0 give TLS 1.2. TLS 1.3 is never the answer for these pairs.
  const std::pair<TQsProtocolVersion, TQsSSLProtocol> bytes[] = {
      {{3, 0}, spSsl3}, {{3, 1}, spTls1}, {{3, 2}, spTls11}, {{3, 3}, spTls12}, {{3, 4}, spTls12}, {{2, 0}, spSsl3},
      {{4, 0}, spTls12}, {{0, 0}, spSsl3}};
  for (const auto& b : bytes)
    EXPECT_EQ(TQsSSLVersionHelper::VersionToProtocol(b.first.Major, b.first.Minor), b.second)
        << int(b.first.Major) << "." << int(b.first.Minor);
  for (int p = spSsl3; p <= spTls13; ++p) {
    const TQsProtocolVersion v = TQsSSLVersionHelper::ProtocolToVersion(static_cast<TQsSSLProtocol>(p));
    EXPECT_EQ(v.Major, 3);
    // TLS 1.3 is written as 3.3, the same bytes as TLS 1.2, because its version fields are frozen
    // and the real version is negotiated in an extension. Converting there and back therefore
    // turns spTls13 into spTls12.
    EXPECT_EQ(v.Minor, p == spTls13 ? 3 : p);
  }
}

TEST(SSLTypes, CompressionOffersOnlyNull) {
  EXPECT_EQ(TQsCompressionHelper::MethodToCompression(0), csNone);
  EXPECT_EQ(TQsCompressionHelper::MethodToCompression(1), csRequired);
  for (int m : {2, 64, 255})
    EXPECT_EQ(CodeOf([&] { TQsCompressionHelper::MethodToCompression(static_cast<Byte>(m)); }),
              seInvalidCompressionAlgorithm);
  for (TQsCompression c : {csNone, csAllowed, csRequired}) {
    // The list starts with three junk entries to show that the call replaces the contents and does
    // not append. Even csRequired ends up offering only method 0.
    TBytes methods{9, 9, 9};
    TQsCompressionHelper::CompressionToMethods(c, methods);
    EXPECT_EQ(methods, TBytes{0}) << c;
  }
}

// A ticket subclass, as the extension-carrying tickets are.
class TTaggedTicket : public TQsNewSessionTicket {
 public:
  // Overridden so that a copy made through a base pointer keeps the class and its Tag. A subclass
  // that left this out would be copied as a plain ticket.
  std::unique_ptr<TQsPersistent> Clone() const override {
    auto copy = std::make_unique<TTaggedTicket>();
    copy->Assign(this);
    return copy;
  }
  void Assign(const TQsPersistent* source) override {
    // The base runs first and throws seAssignError for a source that is not a ticket, so Tag is
    // not touched in that case. A plain ticket is accepted and leaves Tag as it was.
    TQsNewSessionTicket::Assign(source);
    if (auto* t = dynamic_cast<const TTaggedTicket*>(source)) Tag = t->Tag;
  }
  int Tag = 0;
};

TEST(SSLTypes, SessionInfoCopiesAndWipes) {
  TQsSSLSessionInfo info;
  info.SetResumable(true);
  info.CipherAlgorithm = caECDHE_RSA_AES_128_GCM_SHA256;
  info.Protocol = spTls12;
  info.Compression = csNone;
  info.SessionID = Hex("0102");
  info.SetMasterSecret(TBytes(48, 0xAB));
  info.ExtendedMasterSecret = true;
  info.TicketCounter = 3;
  auto plain = std::make_unique<TQsNewSessionTicket>();
  plain->Lifetime = 7200;
  plain->AgeAdd = 0x01020304;
  plain->Nonce = Hex("00");
  plain->Ticket = Hex("DEADBEEF");
  // The list takes over the ticket, so plain must not be used after this.
  info.Tickets.Add(std::move(plain));
  auto tagged = std::make_unique<TTaggedTicket>();
  tagged->Tag = 42;
  tagged->Binder = Hex("BB");
  info.Tickets.Add(std::move(tagged));

  TQsSSLSessionInfo copy;
  copy.Assign(&info);
  EXPECT_TRUE(copy.GetResumable());
  EXPECT_EQ(copy.CipherAlgorithm, caECDHE_RSA_AES_128_GCM_SHA256);
  EXPECT_EQ(copy.Protocol, spTls12);
  EXPECT_EQ(copy.SessionID, Hex("0102"));
  EXPECT_EQ(copy.GetMasterSecret(), TBytes(48, 0xAB));
  // The secret must have storage of its own, otherwise wiping the original further down would wipe
  // the copy as well.
  EXPECT_NE(copy.GetMasterSecret().data(), info.GetMasterSecret().data());
  EXPECT_TRUE(copy.ExtendedMasterSecret);
  EXPECT_EQ(copy.TicketCounter, 3);
  ASSERT_EQ(copy.Tickets.GetCount(), 2);
  EXPECT_NE(copy.Tickets.GetItem(0), info.Tickets.GetItem(0));
  EXPECT_EQ(copy.Tickets.GetItem(0)->Lifetime, 7200u);
  EXPECT_EQ(copy.Tickets.GetItem(0)->AgeAdd, 0x01020304u);
  EXPECT_EQ(copy.Tickets.GetItem(0)->Ticket, Hex("DEADBEEF"));
  auto* t = dynamic_cast<TTaggedTicket*>(copy.Tickets.GetItem(1));
  ASSERT_NE(t, nullptr);  // made through the source ticket's class
  EXPECT_EQ(t->Tag, 42);
  EXPECT_EQ(t->Binder, Hex("BB"));

  // Not resumable any more: secret, EMS flag and tickets go; the copy keeps
  // its own.
  info.SetResumable(false);
  EXPECT_TRUE(info.GetMasterSecret().empty());
  EXPECT_FALSE(info.ExtendedMasterSecret);
  EXPECT_EQ(info.Tickets.GetCount(), 0);
  EXPECT_EQ(copy.GetMasterSecret(), TBytes(48, 0xAB));
  TQsSSLSessionInfo again;
  again.SetMasterSecret(TBytes(48, 1));
  // Assigning replaces and does not merge: the secret set just before has to vanish because the
  // source no longer has one.
  again.Assign(&info);
  EXPECT_TRUE(again.GetMasterSecret().empty());
  EXPECT_EQ(again.Tickets.GetCount(), 0);

  std::unique_ptr<TQsPersistent> clone = copy.Clone();
  ASSERT_NE(dynamic_cast<TQsSSLSessionInfo*>(clone.get()), nullptr);
  EXPECT_EQ(static_cast<TQsSSLSessionInfo*>(clone.get())->Tickets.GetCount(), 2);
  // Null and objects of an unrelated class are both refused, and the next checks try a ticket and
  // a session info in both directions.
  EXPECT_EQ(CodeOf([&] { copy.Assign(nullptr); }), seAssignError);
  TQsNewSessionTicket notInfo;
  EXPECT_EQ(CodeOf([&] { copy.Assign(&notInfo); }), seAssignError);
  EXPECT_EQ(CodeOf([&] { notInfo.Assign(&copy); }), seAssignError);
}

TEST(SSLTypes, AsyncResultCompletesOnce) {
  TObject state;
  TCriticalSection lock;
  int calls = 0;
  // The completed state is set before the callback runs, so a callback may already rely on it.
  TQsAsyncResult r(&state, [&](IQsAsyncResult* result) {
    ++calls;
    EXPECT_TRUE(result->IsCompleted());
  }, &lock);
  EXPECT_EQ(r.AsyncState(), &state);
  EXPECT_FALSE(r.IsCompleted());
  // Asked for before completion, so the event starts unsignalled and Complete has to set it.
  TEvent* event = r.AsyncWaitHandle();
  EXPECT_FALSE(event->IsSet());
  // The wait is bounded so that a missing signal fails the test instead of hanging it at the join.
  std::thread waiter([&] { EXPECT_EQ(event->WaitFor(10000), TWaitResult::wrSignaled); });
  r.Complete(std::make_unique<EQsError>(seConnectionClosed));
  waiter.join();
  // The first completion wins. This second one must neither call back again nor replace the stored
  // error with success, which the checks below confirm.
  r.Complete(nullptr);  // ignored
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(r.IsCompleted());
  // Raising hands the stored error over, so it is thrown once; CodeOf gives -1 when nothing is
  // thrown.
  EXPECT_EQ(CodeOf([&] { r.RaiseStoredError(); }), seConnectionClosed);
  EXPECT_EQ(CodeOf([&] { r.RaiseStoredError(); }), -1);  // forgotten

  // A failing callback: its error reaches the completer, and waiters still
  // wake (an event asked for afterwards is born signalled).
  TQsAsyncResult f(nullptr, [](IQsAsyncResult*) { throw EQsError(seInternalError); });
  EXPECT_EQ(CodeOf([&] { f.Complete(nullptr); }), seInternalError);
  EXPECT_TRUE(f.IsCompleted());
  EXPECT_TRUE(f.AsyncWaitHandle()->IsSet());
  // The callback's error went straight to the caller of Complete and was not stored as the
  // operation's own result, which was success.
  EXPECT_EQ(CodeOf([&] { f.RaiseStoredError(); }), -1);
}

TEST(SSLTypes, FiniteFieldGroupsMatchOpenSSL) {
  ASN1TestUtil::TScratch dir;
  // The order must match TQsFiniteFieldGroupType, because the loop index is cast to that enum to
  // fetch the prime.
  const char* names[] = {"ffdhe2048", "ffdhe3072", "ffdhe4096", "ffdhe6144", "ffdhe8192"};
  const int bits[] = {2048, 3072, 4096, 6144, 8192};
  for (int i = 0; i < 5; ++i) {
    const std::string file = std::string(names[i]) + ".pem";
    ASSERT_EQ(dir.Run("openssl genpkey -genparam -algorithm DH -pkeyopt group:" + std::string(names[i]) + " -out " +
                      file),
              0);
    // The DER of the parameters: SEQUENCE { INTEGER p, INTEGER g }.
    ASSERT_EQ(dir.Run("openssl pkeyparam -in " + file + " -noout -text | grep -q " + names[i]), 0);
    // Turns the PEM file into raw DER, so that the numbers can be searched for as bytes.
    ASSERT_EQ(dir.Run("openssl asn1parse -in " + file + " -out params.der"), 0);
    const TBytes der = ASN1TestUtil::ReadFile(dir.Path("params.der"));
    // Stops here if the output is empty or cut short, before the search gives a less telling
    // failure.
    ASSERT_GT(der.size(), 16u);
    const TBigInteger& p = GetFFDHEPrime(static_cast<TQsFiniteFieldGroupType>(i));
    EXPECT_EQ(p.BitCount(), bits[i]);
    const TBytes pBytes = p.GetBytes();
    // The INTEGER holds a leading zero before the 0xFF... prime.
    const std::string derHex = ToHex(der);
    // The bytes after the prime, 02 01 02, are an INTEGER of length 1 with value 2. One search
    // thus checks the whole prime and, right behind it, the generator. The leading zero is there
    // because DER integers are signed and the prime's top bit is set.
    EXPECT_NE(derHex.find("00" + ToHex(pBytes) + "020102"), std::string::npos) << names[i];
  }
  EXPECT_EQ(GetFFDHEGenerator().ToString(), "2");
  // Both calls must return the same object, so a reference to a prime can be kept and the number
  // is not built anew for each call.
  EXPECT_EQ(&GetFFDHEPrime(ffDHE2048), &GetFFDHEPrime(ffDHE2048));
}

}  // namespace

}  // namespace qs_ssl_types_test

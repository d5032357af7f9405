// Certificate, CRL and CRL-entry extensions: read from certificates and a
// CRL that openssl makes with every kind of extension, written back byte
// for byte, compared with `openssl x509 -text` / `openssl crl -text`, and
// fed malformed values and lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "../keys/ASN1TestUtil.h"
#include "base/QsConsts.h"
#include "base/QsFunctions.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "x509/QsCertificateExts.h"

using namespace ASN1TestUtil;

namespace {

// Changes ASCII letters alone and does not depend on the locale. Key identifiers are held in lower
// case here, while openssl prints upper case.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The hex octets openssl prints after a label ("AB:CD:..."), colons removed.
std::string OpensslHexAfter(const std::string& text, const std::string& label) {
  std::smatch m;
  // The label becomes part of the pattern, so characters special to regular expressions would need
  // escaping. \s* also crosses a line break, since openssl often prints the value on the next
  // line. With no match the result is "?", which is no hex digit and so cannot pass as a value.
  if (!std::regex_search(text, m, std::regex(label + "\\s*([0-9A-F:]+)"))) return "?";
  std::string s = m[1];
  // remove moves the kept characters to the front and erase cuts off the rest: "AB:CD" becomes
  // "ABCD".
  s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
  return s;
}

// One file drives all the openssl commands: req and x509 pick their extensions by section name,
// and ca reads [myca]. The plain CRL gets crl_ext from there, and the delta names delta_ext on the
// command line. The values the tests expect, including counts and the order of names, follow from
// these sections, so a change here must be made there too.
const char* const Config = R"([req]
distinguished_name=dn
[dn]
[ca_ext]
basicConstraints=critical,CA:TRUE,pathlen:2
keyUsage=critical,keyCertSign,cRLSign,digitalSignature,decipherOnly,keyAgreement
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always,issuer:always
policyConstraints=requireExplicitPolicy:1
policyMappings=1.2.3.4:1.2.3.5,2.5.29.32.0:1.2.3.6
nameConstraints=permitted;DNS:.example
[leaf_ext]
basicConstraints=CA:FALSE
keyUsage=digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth,clientAuth,1.2.3.99
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
subjectAltName=DNS:host.example,IP:192.168.1.1,email:a@b.example,URI:http://x.example/
issuerAltName=DNS:issuer.example
crlDistributionPoints=dp1,dp2,dp3
freshestCRL=URI:http://crl.example/delta.crl
authorityInfoAccess=OCSP;URI:http://ocsp.example/,caIssuers;URI:http://ca.example/ca.crt
subjectInfoAccess=1.3.6.1.5.5.7.48.5;URI:http://repo.example/
certificatePolicies=ia5org,2.5.29.32.0,@pol1,1.2.3.7
1.2.3.4.5=critical,DER:0101FF
2.5.29.9=DER:30173015060A0992268993F22C64010131070C0576616C7565
[dp1]
fullname=URI:http://crl.example/a.crl
[dp2]
fullname=URI:http://crl.example/b.crl
reasons=keyCompromise,CACompromise,AACompromise
CRLissuer=dirName:issuer_dn
[dp3]
relativename=rel_rdn
[rel_rdn]
CN=Rel Name
[issuer_dn]
CN=CRL Issuer
[pol1]
policyIdentifier=1.2.3.8
CPS.1=http://cps.example/
userNotice.1=@notice
[notice]
explicitText="Explicit words"
organization="Org Name"
noticeNumbers=1,2
[ca]
default_ca=myca
[myca]
database=index.txt
crlnumber=crlnumber
default_md=sha256
default_crl_days=3
crl_extensions=crl_ext
[crl_ext]
authorityKeyIdentifier=keyid
issuingDistributionPoint=@idp
[idp]
fullname=URI:http://crl.example/a.crl
onlysomereasons=keyCompromise,superseded
onlyuser=TRUE
indirectCRL=TRUE
[delta_ext]
authorityKeyIdentifier=keyid
deltaCRL=critical,DER:02020A1A
freshestCRL=URI:http://crl.example/delta.crl
)";

// The certificates and CRLs are made once and shared by the tests of this fixture, which only read
// them. The shared state is the scratch folder S and the flag Ready.
class CertificateExts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    S = new TScratch();
    FILE* f = fopen(S->Path("ext.cnf").c_str(), "w");
    if (f == nullptr) return;
    fputs(Config, f);
    fclose(f);
    // The order of the commands decides what the CRLs hold. The leaf is revoked before the first
    // CRL, which so has one entry; the second certificate is revoked after it, so the delta lists
    // two. The numbering starts at 0A1B and goes up by one with each CRL, giving 0A1B and 0A1C.
    // The && chain stops at the first failure, Ready stays false, and each test then fails at its
    // first assertion.
    Ready = S->Run("openssl req -x509 -new -newkey rsa:1024 -nodes -keyout ca.key -subj /CN=CA -days 3 "
                   "-config ext.cnf -extensions ca_ext -outform DER -out ca.der && "
                   "openssl req -new -newkey rsa:1024 -nodes -keyout l.key -subj /CN=leaf -config ext.cnf -out l.csr && "
                   "openssl x509 -req -in l.csr -CA ca.der -CAform DER -CAkey ca.key -set_serial 0x1234 -days 3 "
                   "-extfile ext.cnf -extensions leaf_ext -outform DER -out leaf.der && "
                   "openssl x509 -inform DER -in leaf.der -out leaf.pem && openssl x509 -inform DER -in ca.der -out ca.pem && "
                   "touch index.txt && echo 0A1B > crlnumber && "
                   "openssl ca -config ext.cnf -cert ca.pem -keyfile ca.key -revoke leaf.pem -crl_reason superseded && "
                   "openssl ca -config ext.cnf -cert ca.pem -keyfile ca.key -gencrl -out crl.pem && "
                   "openssl crl -in crl.pem -outform DER -out crl.der && "
                   "openssl req -new -newkey rsa:1024 -nodes -keyout l2.key -subj /CN=leaf2 -config ext.cnf -out l2.csr && "
                   "openssl x509 -req -in l2.csr -CA ca.pem -CAkey ca.key -set_serial 0x55 -days 3 -out l2.pem && "
                   "openssl ca -config ext.cnf -cert ca.pem -keyfile ca.key -revoke l2.pem -crl_compromise 20260102030405Z && "
                   "openssl ca -config ext.cnf -cert ca.pem -keyfile ca.key -gencrl -crlexts delta_ext -out delta.pem && "
                   "openssl crl -in delta.pem -outform DER -out delta.der") == 0;
  }
  // Deletes the scratch object after the last test and clears the pointer, so the suite can be set
  // up again.
  static void TearDownTestSuite() {
    delete S;
    S = nullptr;
  }

  // The extensions of a DER certificate and the DER of its extension list.
  static void ReadCertificate(const std::string& file, TQsExtensions& exts, TBytes& listDer) {
    TQsASN1Compiler c;
    ASSERT_TRUE(c.ParseBytes(asn1_CERTIFICATE_DESC, ReadFile(S->Path(file))));
    // The node belongs to the compiler c, so everything needed from it is taken before this
    // function returns.
    TQsLexemInfo* node = c.GetLexem("Extensions");
    exts.ParseExtensions(node);
    listDer = node->GetEncodedData();  // [3] { SEQUENCE OF Extension }: drop the [3] header
    // Finds the length of the outer header, which has one tag byte. If the top bit of the next
    // byte is set, its low seven bits tell how many length bytes follow: A3 82 01 F0 gives 2 + 2 =
    // 4. A short form such as A3 50 gives 2.
    const std::size_t outer = (listDer[1] & 0x80) ? 2 + (listDer[1] & 0x7F) : 2;
    listDer.erase(listDer.begin(), listDer.begin() + static_cast<std::ptrdiff_t>(outer));
  }

  // Every extension's class builds its value again from its fields, and the
  // list writes the octets it read.
  static void ExpectRoundTrip(const TQsExtensions& exts, const TBytes& listDer) {
    // Checks the list as a whole first, then each value built from the fields of its class. The
    // second check finds a field that was lost in decoding, which the first could miss if the list
    // wrote back stored octets.
    EXPECT_EQ(ToHex(exts.SaveToDER()), ToHex(listDer));
    for (int i = 0; i < exts.GetCount(); ++i)
      EXPECT_EQ(ToHex(exts.GetExtension(i)->EncodeValue()), ToHex(exts.GetExtension(i)->GetValue()))
          << exts.GetExtension(i)->GetOId().GetValue();
    TQsExtensions again;
    again.LoadFromDER(exts.SaveToDER());
    // Must stop here on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(again.GetCount(), exts.GetCount());
    for (int i = 0; i < exts.GetCount(); ++i) {
      // typeid on a reference to a polymorphic object gives its real class, so the comparison
      // shows that reading again picked the same extension class.
      const auto& reread = *again.GetExtension(i);
      const auto& written = *exts.GetExtension(i);
      EXPECT_EQ(typeid(reread), typeid(written));
      EXPECT_EQ(again.GetExtension(i)->GetStringValue(), exts.GetExtension(i)->GetStringValue());
    }
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite; null outside that span.
  static TScratch* S;
  // Becomes true only when the last openssl command has succeeded, so a test that sees it can rely
  // on all the files.
  static bool Ready;
};
TScratch* CertificateExts::S = nullptr;
bool CertificateExts::Ready = false;

TEST_F(CertificateExts, CaCertificate) {
  ASSERT_TRUE(Ready);
  TQsExtensions exts;
  TBytes listDer;
  ReadCertificate("ca.der", exts, listDer);
  // One for each line of [ca_ext]. Extensions without a class of their own are counted too.
  ASSERT_EQ(exts.GetCount(), 7);
  ExpectRoundTrip(exts, listDer);
  const std::string text = S->Capture("openssl x509 -in ca.pem -noout -text");

  auto* bc = exts.Find<TQsCertBasicConstraintsExtension>();
  ASSERT_NE(bc, nullptr);
  EXPECT_TRUE(bc->GetCritical());
  EXPECT_TRUE(bc->CA);
  // The presence of a path length is held apart from its value, because 0 is a real limit and
  // cannot stand for "none".
  EXPECT_TRUE(bc->HasPathLengthConstraint);
  EXPECT_EQ(bc->PathLengthConstraint, 2);
  EXPECT_EQ(bc->GetStringValue(), "Subject Type=CA; Path Length Constraint=2");

  auto* ku = exts.Find<TQsCertKeyUsageExtension>();
  ASSERT_NE(ku, nullptr);
  EXPECT_TRUE(ku->GetCritical());
  EXPECT_EQ(ku->KeyUsage, TQsKeyUsageFlags({kfDigitalSignature, kfKeyAgreement, kfKeyCertSign, kfCRLSign, kfDecipherOnly}));
  // The names follow the bit order of the key usage, not the order of the configuration, where
  // keyCertSign comes first.
  EXPECT_EQ(ku->GetStringValue(), "Digital Signature, Key Agreement, Certificate Signing, CRL Signing, Decipher Only");

  auto* ski = exts.Find<TQsCertSubjectKeyIdExtension>();
  ASSERT_NE(ski, nullptr);
  EXPECT_EQ(ski->KeyIdentifier, Lower(OpensslHexAfter(text, "Subject Key Identifier:")));
  // The hash option produces a SHA-1 value: 20 bytes, 40 hex digits.
  EXPECT_EQ(ski->KeyIdentifier.size(), 40u);

  auto* aki = exts.Find<TQsCertAuthorityKeyIdExtension>();
  ASSERT_NE(aki, nullptr);
  // The certificate is self-signed, so the issuer's key is its own and both identifiers agree.
  EXPECT_EQ(aki->KeyIdentifier, ski->KeyIdentifier);
  // The serial keeps its DER content (openssl prints the number).
  EXPECT_EQ(aki->CertSerialNumber, OpensslIntegerContent(OpensslHexAfter(text, "serial:")));
  // issuer:always makes openssl add the issuer name and serial beside the key identifier, so all
  // three fields are filled here. The leaf below shows the form with the key identifier alone.
  ASSERT_EQ(aki->CertIssuer.GetCount(), 1);
  EXPECT_EQ(aki->CertIssuer.GetName(0)->Value, "CN=CA");
  EXPECT_EQ(aki->GetStringValue(), "KeyID=" + ski->KeyIdentifier + "; \r\nCertificate Issuer: \r\nDirectory Address: CN=CA" +
                                       "; \r\nCertificate SerialNumber=" + aki->CertSerialNumber);

  auto* pm = exts.Find<TQsCertPolicyMappingsExtension>();
  ASSERT_NE(pm, nullptr);
  // The OID 2.5.29.32.0 is replaced by its well-known name, while the others are printed as
  // numbers.
  EXPECT_EQ(pm->GetStringValue(),
            "Issuer Domain Policy=1.2.3.4, Subject Domain Policy=1.2.3.5; \r\n"
            "Issuer Domain Policy=All issuance policies, Subject Domain Policy=1.2.3.6");

  // Policy constraints and name constraints have no class: kept as bytes.
  for (const char* oid : {"2.5.29.36", "2.5.29.30"}) {
    TQsCertificateExtension* e = exts.FindExtensionByOId(oid);
    ASSERT_NE(e, nullptr) << oid;
    // The class must be exactly the base class. Such an extension keeps its octets unread and
    // prints them as hex.
    EXPECT_EQ(typeid(*e), typeid(TQsCertificateExtension));
    EXPECT_EQ(e->GetStringValue(), QsFunctions::BytesToHex(e->GetValue()));
  }
  // The critical extensions here are basic constraints and key usage, and both have a class. The
  // two without one are not marked critical in the configuration, so they are not reported.
  EXPECT_EQ(exts.FindUnknownCritical(), nullptr);
}

TEST_F(CertificateExts, LeafCertificate) {
  ASSERT_TRUE(Ready);
  TQsExtensions exts;
  TBytes listDer;
  ReadCertificate("leaf.der", exts, listDer);
  // Again one for each line of the section, here [leaf_ext]. The two entries given directly by OID
  // count like the rest.
  ASSERT_EQ(exts.GetCount(), 14);
  ExpectRoundTrip(exts, listDer);
  const std::string text = S->Capture("openssl x509 -in leaf.pem -noout -text");

  auto* bc = exts.Find<TQsCertBasicConstraintsExtension>();
  ASSERT_NE(bc, nullptr);
  EXPECT_FALSE(bc->GetCritical());
  // CA:FALSE is the default value, which DER leaves out, so the extension is an empty SEQUENCE.
  // The text must still say End Entity.
  EXPECT_EQ(bc->GetStringValue(), "Subject Type=End Entity; Path Length Constraint=None");

  EXPECT_EQ(exts.Find<TQsCertKeyUsageExtension>()->GetStringValue(), "Digital Signature, Key Encipherment");

  auto* eku = exts.Find<TQsCertExtendedKeyUsageExtension>();
  ASSERT_NE(eku, nullptr);
  EXPECT_TRUE(eku->HasUsage("1.3.6.1.5.5.7.3.1"));
  // This is the code signing usage, which the certificate does not list; the query must not answer
  // true merely because the extension exists.
  EXPECT_FALSE(eku->HasUsage("1.3.6.1.5.5.7.3.3"));
  // A usage without a known name has its OID printed twice, once in place of the name and once in
  // brackets.
  EXPECT_EQ(eku->GetStringValue(),
            "Server Authentication (1.3.6.1.5.5.7.3.1), Client Authentication (1.3.6.1.5.5.7.3.2), 1.2.3.99 (1.2.3.99)");

  auto* aki = exts.Find<TQsCertAuthorityKeyIdExtension>();
  ASSERT_NE(aki, nullptr);
  EXPECT_EQ(aki->KeyIdentifier, Lower(OpensslHexAfter(text, "Authority Key Identifier:")));
  // authorityKeyIdentifier=keyid asks for the key identifier alone, so the issuer and serial are
  // absent and the text has no empty parts for them.
  EXPECT_EQ(aki->CertIssuer.GetCount(), 0);
  EXPECT_EQ(aki->GetStringValue(), "KeyID=" + aki->KeyIdentifier);

  auto* san = exts.Find<TQsCertSubjectAlternativeNameExtension>();
  ASSERT_NE(san, nullptr);
  EXPECT_EQ(san->GetStringValue(),
            "DNSName=host.example; IPAddress=c0 a8 01 01; Rfc822Name=a@b.example; URL=http://x.example/");
  ASSERT_NE(exts.Find<TQsCertIssuerAlternativeNameExtension>(), nullptr);
  EXPECT_EQ(exts.Find<TQsCertIssuerAlternativeNameExtension>()->GetStringValue(), "DNSName=issuer.example");
  EXPECT_EQ(exts.Find<TQsCertAlternativeNameExtension>(), nullptr);  // exact class only

  // Distribution points: the first lookup never finds the freshest-CRL one.
  auto* dp = exts.Find<TQsCertCRLDistributionPointsExtension>();
  // The freshest-CRL class is derived from the distribution point class and has the same fields.
  // Find compares the exact class, so each of the two lookups returns its own extension, as the
  // OID and the number of points confirm.
  auto* fresh = exts.Find<TQsCertFreshestCRLExtension>();
  ASSERT_NE(dp, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(dp->GetOId().GetValue(), "2.5.29.31");
  ASSERT_EQ(dp->DistributionPoints.GetCount(), 3);
  // The second point is the one with all three parts, name, reasons and CRL issuer, so it shows
  // that each part is read into its own field.
  EXPECT_EQ(dp->DistributionPoints.GetPoint(1)->Reasons,
            TQsCRLReasons({crKeyCompromise, crCACompromise, crAACompromise}));
  EXPECT_EQ(dp->DistributionPoints.GetPoint(1)->CRLIssuer.GetName(0)->Value, "CN=CRL Issuer");
  // A relative name is one RDN and not a full GeneralName, so it has a kind of its own to keep the
  // two forms apart.
  EXPECT_EQ(dp->DistributionPoints.GetPoint(2)->DistributionPointName.GetName(0)->Kind, "Relative Name");
  EXPECT_EQ(dp->GetStringValue(),
            "[1]CRL Distribution Point \r\nDistribution Point Name: \r\nURL=http://crl.example/a.crl; \r\n"
            "[2]CRL Distribution Point \r\nDistribution Point Name: \r\nURL=http://crl.example/b.crl; \r\n"
            "CRL Reasons=Key Compromise, CA Compromise, AA Compromise; \r\nCRL Issuer: \r\n"
            "Directory Address: CN=CRL Issuer; \r\n"
            "[3]CRL Distribution Point \r\nDistribution Point Name: \r\nRelative Name: CN=Rel Name");
  // This text has the same heading as an ordinary distribution point, so the text alone does not
  // tell the two extensions apart.
  EXPECT_EQ(fresh->GetStringValue(),
            "[1]CRL Distribution Point \r\nDistribution Point Name: \r\nURL=http://crl.example/delta.crl");

  // Each access method is printed with its name and its OID, and the entries are numbered from 1
  // in the order they are encoded.
  EXPECT_EQ(exts.Find<TQsCertAuthorityInfoAccessExtension>()->GetStringValue(),
            "[1]Authority Info Access \r\nAccess Method=On-line Certificate Status Protocol (1.3.6.1.5.5.7.48.1); "
            "\r\nAlternative Name: URL=http://ocsp.example/; \r\n"
            "[2]Authority Info Access \r\nAccess Method=Certification Authority Issuer (1.3.6.1.5.5.7.48.2); \r\n"
            "Alternative Name: URL=http://ca.example/ca.crt");
  EXPECT_EQ(exts.Find<TQsCertSubjectInfoAccessExtension>()->GetStringValue(),
            "[1]Subject Info Access \r\nAccess Method=CA Repository (1.3.6.1.5.5.7.48.5); \r\n"
            "Alternative Name: URL=http://repo.example/");

  auto* pol = exts.Find<TQsCertPoliciesExtension>();
  ASSERT_NE(pol, nullptr);
  // ia5org is an option that sets the string type of the organization and adds no policy, so three
  // of the four items in that line count.
  ASSERT_EQ(pol->Policies.GetCount(), 3);
  EXPECT_EQ(pol->Policies.GetPolicy(1)->Qualifiers.size(), 2u);
  // Qualifiers are numbered within their policy, as in [2,1] and [2,2]. The notice numbers 1 and 2
  // do not appear in the text, but the round trip above needs them to be kept.
  EXPECT_EQ(pol->GetStringValue(),
            "[1]Certificate Policy: \r\nPolicy Identifier=All issuance policies; \r\n"
            "[2]Certificate Policy: \r\nPolicy Identifier=1.2.3.8; \r\n"
            "[2,1]Policy Qualifier Info: \r\nPolicy Qualifier Id=CPS; Qualifier: http://cps.example/; \r\n"
            "[2,2]Policy Qualifier Info: \r\nPolicy Qualifier Id=User Notice; Qualifier: Organization=Org Name; "
            "Explicit Text=Explicit words; \r\n"
            "[3]Certificate Policy: \r\nPolicy Identifier=1.2.3.7");

  auto* dir = exts.Find<TQsCertSubjectDirectoryAttributesExtension>();
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->Attributes.GetCount(), 1);
  // The attribute type 0.9.2342.19200300.100.1.1 is printed by its name, and the UTF8String inside
  // the SET as plain text.
  EXPECT_EQ(dir->GetStringValue(), "userID: value");

  // The critical extension no class interprets is the one a verifier flags.
  TQsCertificateExtension* unknown = exts.FindUnknownCritical();
  ASSERT_NE(unknown, nullptr);
  // Of the critical extensions in this certificate, key usage is none, so 1.2.3.4.5 alone is
  // marked critical. Its value is a BOOLEAN that is kept as octets and printed in hex.
  EXPECT_EQ(unknown->GetOId().GetValue(), "1.2.3.4.5");
  EXPECT_EQ(unknown->GetStringValue(), "0101ff");
}

TEST_F(CertificateExts, CrlAndEntryExtensions) {
  ASSERT_TRUE(Ready);
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_CERTIFICATE_LIST_DESC, ReadFile(S->Path("crl.der"))));
  const std::string text = S->Capture("openssl crl -in crl.pem -noout -text");
  TQsExtensions exts;
  exts.ParseExtensions(c.GetLexem("CrlExtensions"));
  // Two come from [crl_ext], and openssl adds the CRL number from the crlnumber file.
  ASSERT_EQ(exts.GetCount(), 3);
  TBytes again = exts.SaveToDER();
  // The node's encoding includes the context tag around the list while SaveToDER writes the bare
  // SEQUENCE, so the result is looked for inside the longer text.
  EXPECT_NE(ToHex(c.GetLexem("CrlExtensions")->GetEncodedData()).find(ToHex(again)), std::string::npos);

  auto* number = exts.Find<TQsCRLNumberExtension>();
  ASSERT_NE(number, nullptr);
  // CRL numbers are kept as the hex of their content octets, which has room for numbers larger
  // than an int. openssl prints the same number in decimal: 0x0A1B is 10 * 256 + 27 = 2587.
  EXPECT_EQ(number->CRLNumber, "0A1B");
  EXPECT_EQ(number->GetStringValue(), "CRL Number: 0A1B");
  EXPECT_EQ(ToHex(number->EncodeValue()), ToHex(number->GetValue()));
  EXPECT_NE(text.find("X509v3 CRL Number: \n                2587"), std::string::npos) << text;

  auto* idp = exts.Find<TQsCRLIssuingDistributionPointExtension>();
  ASSERT_NE(idp, nullptr);
  EXPECT_TRUE(idp->OnlyContainsUserCerts);
  EXPECT_TRUE(idp->IndirectCRL);
  // This flag is missing from the encoding because false is its default, and decoding must still
  // give it that value.
  EXPECT_FALSE(idp->OnlyContainsCACerts);
  EXPECT_EQ(idp->OnlySomeReasons, TQsCRLReasons({crKeyCompromise, crSuperseded}));
  EXPECT_EQ(idp->GetStringValue(),
            "Issuing CRL Distribution Point \r\nDistribution Point Name: \r\nURL=http://crl.example/a.crl\r\n"
            "Only Contains User Certs=True; \r\nOnly Contains CA Certs=False; \r\n"
            "Only Some Reasons=Key Compromise, Superseded; \r\nIndirect CRL=True; \r\n"
            "Only Contains Attribute Certs=False");

  // The revoked entry's extensions come as an ANY: read through LoadFromDER.
  TQsLexemInfo* entries = c.GetLexem("RevokedCertificates");
  // At the time of this CRL only the leaf had been revoked.
  ASSERT_EQ(entries->GetCount(), 1);
  TQsLexemInfo* entryExts = entries->GetItem(0)->GetLexem("CrlEntryExtensions");
  TQsExtensions entry;
  entry.LoadFromDER(entryExts->GetEncodedData());
  // The list read from the ANY must write back the same octets, which also shows that
  // GetEncodedData returned the whole element with its header.
  EXPECT_EQ(ToHex(entry.SaveToDER()), ToHex(entryExts->GetEncodedData()));
  auto* reason = entry.Find<TQsCRLReasonCodeExtension>();
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(reason->Reason, crSuperseded);
  EXPECT_EQ(reason->GetStringValue(), "CRL Reason: Superseded");
  EXPECT_NE(text.find("Superseded"), std::string::npos);
}

// A delta CRL: its indicator (critical), freshest-CRL pointer and number,
// and entry extensions with a reason code and an invalidity date.
TEST_F(CertificateExts, DeltaCrlAndEntryDates) {
  ASSERT_TRUE(Ready);
  TQsASN1Compiler c;
  ASSERT_TRUE(c.ParseBytes(asn1_CERTIFICATE_LIST_DESC, ReadFile(S->Path("delta.der"))));
  const std::string text = S->Capture("openssl crl -in delta.pem -noout -text");
  TQsExtensions exts;
  exts.ParseExtensions(c.GetLexem("CrlExtensions"));
  // Three come from [delta_ext] and the fourth is the number openssl adds.
  ASSERT_EQ(exts.GetCount(), 4);
  auto* delta = exts.Find<TQsCRLDeltaIndicatorExtension>();
  ASSERT_NE(delta, nullptr);
  EXPECT_TRUE(delta->GetCritical());
  // The base number comes from the configuration as the INTEGER 0A1A, which is 2586. It is not
  // derived from the first CRL, whose number is 0A1B.
  EXPECT_EQ(delta->BaseCRLNumber, "0A1A");
  EXPECT_EQ(delta->GetStringValue(), "Base CRL Number: 0A1A");
  EXPECT_NE(text.find("X509v3 Delta CRL Indicator: critical\n                2586"), std::string::npos) << text;
  // The second CRL made from the same counter, hence one above 0A1B, which is 2588 in decimal.
  EXPECT_EQ(exts.Find<TQsCRLNumberExtension>()->CRLNumber, "0A1C");
  EXPECT_NE(text.find("X509v3 CRL Number: \n                2588"), std::string::npos);
  ASSERT_NE(exts.Find<TQsCertFreshestCRLExtension>(), nullptr);
  EXPECT_EQ(exts.Find<TQsCertFreshestCRLExtension>()->DistributionPoints.GetPoint(0)->DistributionPointName.GetText(),
            "URL=http://crl.example/delta.crl");
  // The delta indicator is critical but has a class, so it is not among the unknown ones.
  EXPECT_EQ(exts.FindUnknownCritical(), nullptr);

  TQsLexemInfo* entries = c.GetLexem("RevokedCertificates");
  ASSERT_EQ(entries->GetCount(), 2);
  int seen = 0;
  for (int i = 0; i < entries->GetCount(); ++i) {
    TQsExtensions entry;
    entry.LoadFromDER(entries->GetItem(i)->GetLexem("CrlEntryExtensions")->GetEncodedData());
    // The entries are told apart by serial number, because their order in the CRL is not part of
    // what this test checks.
    const std::string serial = ToHex(entries->GetItem(i)->GetLexem("UserCertificate")->GetContent());
    if (serial == "55") {
      ++seen;
      ASSERT_EQ(entry.GetCount(), 2);
      // The openssl option -crl_compromise sets the reason keyCompromise and adds the given time
      // as the invalidity date, which accounts for the two extensions.
      EXPECT_EQ(entry.Find<TQsCRLReasonCodeExtension>()->Reason, crKeyCompromise);
      auto* date = entry.Find<TQsCRLInvalidityDateExtension>();
      ASSERT_NE(date, nullptr);
      // The date is the whole part of a TDateTime and the time its fraction, so adding the two
      // gives the full moment, here in UTC.
      EXPECT_DOUBLE_EQ(date->InvalidityDate, EncodeDate(2026, 1, 2) + EncodeTime(3, 4, 5, 0));
      EXPECT_NE(text.find("Invalidity Date: \n                Jan  2 03:04:05 2026 GMT"), std::string::npos);
    } else if (serial == "1234") {
      ++seen;
      EXPECT_EQ(entry.Find<TQsCRLReasonCodeExtension>()->Reason, crSuperseded);
    }
  }
  // Counts the branches that ran. An entry with an unexpected serial would otherwise pass through
  // the loop without being checked.
  EXPECT_EQ(seen, 2);
}

// Values of every decoder, from hand-made DER: class, text, and the value
// its fields build again (where the class builds one).
TEST(CertificateExtValues, DecodeAndPrint) {
  struct TCase {
    const char* OId;
    const char* Hex;
    const char* Text;
  };
  // In 030205A0 the 05 says that five bits are unused, and A0 sets bits 0 and 2: digital signature
  // and key encipherment. In 03030780 80 bit 0 and bit 8 are set, so the usage needs a second
  // byte. Reason codes that have no meaning, such as 7, 11 and -1 (FF), decode to Unspecified and
  // are not errors, and 0A020001 is accepted as 1 in spite of its extra zero byte.
  const TCase cases[] = {
      {"2.5.29.19", "30030101FF", "Subject Type=CA; Path Length Constraint=None"},
      {"2.5.29.19", "3000", "Subject Type=End Entity; Path Length Constraint=None"},
      {"2.5.29.19", "30060101FF020100", "Subject Type=CA; Path Length Constraint=0"},
      // A path length beyond 32 bits (more than eight octets too) means no
      // practical limit.
      {"2.5.29.19", "300E0101FF0209010000000000000000", "Subject Type=CA; Path Length Constraint=2147483647"},
      {"2.5.29.10", "3004030207 80", "Subject Type=CA; Path Length Constraint=None"},
      {"2.5.29.10", "3003030100", "Subject Type=End Entity; Path Length Constraint=None"},
      {"2.5.29.15", "030205A0", "Digital Signature, Key Encipherment"},
      {"2.5.29.15", "03030780 80", "Digital Signature, Decipher Only"},
      {"2.5.29.15", "030100", ""},
      {"2.5.29.37", "301406082B0601050507030106082B06010505070302",
       "Server Authentication (1.3.6.1.5.5.7.3.1), Client Authentication (1.3.6.1.5.5.7.3.2)"},
      {"2.5.29.14", "0403010203", "010203"},
      {"2.5.29.35", "3009800101820400FF0102", "KeyID=01; \r\nCertificate SerialNumber=00FF0102"},
      {"2.5.29.20", "020100", "CRL Number: 00"},
      {"2.5.29.27", "02020100", "Base CRL Number: 0100"},
      {"2.5.29.21", "0A0101", "CRL Reason: Key Compromise"},
      {"2.5.29.21", "0A0107", "CRL Reason: Unspecified"},
      {"2.5.29.21", "0A010B", "CRL Reason: Unspecified"},
      {"2.5.29.21", "0A0108", "CRL Reason: Remove From CRL"},
      {"2.5.29.21", "0A0109", "CRL Reason: Privilege Withdrawn"},
      {"2.5.29.21", "0A020001", "CRL Reason: Key Compromise"},
      {"2.5.29.21", "0A01FF", "CRL Reason: Unspecified"},
      {"2.5.29.24", "180F32303236303130323033303430355A", ""},
      {"2.5.29.24", "170D3236303130323033303430355A", ""},
      {"2.5.29.29", "300E820C6973737565722E6C6F63616C", "Certificate Issuer: \r\nDNSName=issuer.local"},
      {"2.5.29.32", "3006300406025504", "[1]Certificate Policy: \r\nPolicy Identifier=2.5.4"},
      // A user notice without organization prints only its text.
      {"2.5.29.32", "301C301A060455040A00301230100608 2B06010505070202 30041A024869",
       "[1]Certificate Policy: \r\nPolicy Identifier=2.5.4.10.0; \r\n[1,1]Policy Qualifier Info: \r\n"
       "Policy Qualifier Id=User Notice; Qualifier: Explicit Text=Hi"},
      {"1.2.3.4", "30030101FF", "30030101ff"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(std::string(k.OId) + " " + k.Hex);
    std::unique_ptr<TQsCertificateExtension> e;
    // CodeOf gives -1 when nothing was raised. The result is assigned inside the lambda, so e is
    // filled only if Create succeeded, and the assertion protects the uses below.
    ASSERT_EQ(CodeOf([&] { e = TQsCertificateExtension::Create(k.OId, false, Hex(k.Hex)); }), -1);
    EXPECT_FALSE(e->GetCritical());
    // The two rows hold the same moment as GeneralizedTime and as UTCTime. Their text depends on
    // the date format in force, so it is computed here and the table leaves it empty.
    if (std::string(k.OId) == "2.5.29.24") {
      // The date as encoded, printed in the default date-time format.
      const TDateTime when = EncodeDate(2026, 1, 2) + EncodeTime(3, 4, 5, 0);
      // The cast is unchecked and relies on Create having chosen the class by this OID.
      EXPECT_DOUBLE_EQ(static_cast<TQsCRLInvalidityDateExtension*>(e.get())->InvalidityDate, when);
      EXPECT_EQ(e->GetStringValue(), "Invalidity Date: " + DateTimeToStr(when));
      continue;
    }
    EXPECT_EQ(e->GetStringValue(), k.Text);
    const std::string oid = k.OId;
    // Among the basic constraints rows only the nine-octet path length has more than 20 hex
    // digits: it has 32, and the next longest has 16. Its value was reduced to 2147483647 and so
    // cannot produce the original octets.
    if (oid == "2.5.29.19" && std::string(k.Hex).size() > 20) continue;  // clamped: not the same octets
    // This holds for the unusual reason codes as well: 0A0107 prints as Unspecified but must come
    // back as 0A0107, and 0A020001 with its extra zero byte.
    EXPECT_EQ(ToHex(e->EncodeValue()), ToHex(Hex(k.Hex)));
  }
}

TEST(CertificateExtValues, MalformedValuesRaise) {
  struct TCase {
    const char* OId;
    const char* Hex;
  };
  // Each value breaks one rule, so that a failing row points at one check. In 3005 0101FF 020180
  // the path length 80 is -128. In 30030101FF 00 the SEQUENCE is valid and ends before the last
  // octet. In the last row the OCTET STRING announces a list of one byte, too short for the
  // two-byte length that each list entry begins with.
  const TCase cases[] = {
      {"2.5.29.19", ""},                       // empty
      {"2.5.29.19", "30030101"},               // truncated
      {"2.5.29.19", "3103 0101FF"},            // SET instead of SEQUENCE
      {"2.5.29.19", "3005 0101FF 020180"},     // negative path length
      {"2.5.29.19", "30FF0101FF"},             // length past the end
      {"2.5.29.15", "0402 05A0"},              // OCTET STRING for a BIT STRING
      {"2.5.29.37", "3003 020101"},            // INTEGER for an OID
      {"2.5.29.14", "0305 00"},                // BIT STRING, bad length
      {"2.5.29.35", "3003 800201"},            // truncated key id
      {"2.5.29.19", "30030101FF 00"},          // octets after the value
      {"2.5.29.15", "030205A0 030100"},        // a second element
      {"2.5.29.17", "3004 8A020000"},          // no GeneralName alternative [10]
      {"2.5.29.31", "3005 3003 A101"},         // truncated point
      {"2.5.29.32", "3003 020101"},            // policy is no SEQUENCE
      {"2.5.29.32", "300A 3008 0602 5504 3002 3000"},  // qualifier without id
      // A CPS qualifier must be an IA5String.
      {"2.5.29.32", "3016 3014 0602 5504 300E 300C 0608 2B06010505070201 0C00"},
      {"2.5.29.20", "0400"},
      {"2.5.29.21", "0201 01"},
      {"2.5.29.24", "1703 313233"},
      {"1.3.6.1.4.1.11129.2.4.2", "0403 000100"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(std::string(k.OId) + " " + k.Hex);
    // Create must raise at once and not return an object with half-read fields. The critical flag
    // is set here but has no part in the refusal, which concerns the value.
    const int code = CodeOf([&] { TQsCertificateExtension::Create(k.OId, true, Hex(k.Hex)); });
    // The code depends on which step meets the defect first, the parser, the class or a
    // conversion, so any of the three is accepted. A value of -1, meaning that nothing was raised,
    // fails.
    EXPECT_TRUE(code == seWrongExtensionData || code == seWrongDataFormat || code == seCannotConvert) << code;
  }
}

// A policy qualifier of a kind nothing here knows is kept by its id; the
// certificate's other extensions stay readable.
TEST(CertificateExtValues, UnknownPolicyQualifierIsKept) {
  // policy 1.2.3 with qualifiers {1.2.3.4.9: INTEGER 5} and a CPS.
  const TBytes value = Hex("3027 3025 0602 2A03 301F 3008 0603 2A0304 020105 3013 0608 2B06010505070201 1607 687474703A2F2F");
  std::unique_ptr<TQsCertificateExtension> e;
  ASSERT_EQ(CodeOf([&] { e = TQsCertificateExtension::Create("2.5.29.32", false, value); }), -1);
  auto* pol = dynamic_cast<TQsCertPoliciesExtension*>(e.get());
  ASSERT_NE(pol, nullptr);
  ASSERT_EQ(pol->Policies.GetCount(), 1);
  const TQsPolicy* p = pol->Policies.GetPolicy(0);
  // Both are kept in their encoded order, so the numbering in the text matches the certificate.
  ASSERT_EQ(p->Qualifiers.size(), 2u);
  EXPECT_EQ(p->Qualifiers[0].QualifierId, "1.2.3.4");
  // The content of an unknown kind is not put into the field of a known one, so the address stays
  // empty and the text shows nothing after "Qualifier: ".
  EXPECT_EQ(p->Qualifiers[0].CPSuri, "");
  EXPECT_EQ(p->Qualifiers[1].CPSuri, "http://");
  EXPECT_EQ(pol->GetStringValue(),
            "[1]Certificate Policy: \r\nPolicy Identifier=1.2.3; \r\n[1,1]Policy Qualifier Info: \r\n"
            "Policy Qualifier Id=1.2.3.4; Qualifier: ; \r\n[1,2]Policy Qualifier Info: \r\n"
            "Policy Qualifier Id=CPS; Qualifier: http://");
}

TEST(CertificateExtList, MalformedListsRaise) {
  // The critical flag takes three bytes, 0101FF, and the value sits inside an OCTET STRING. The
  // length adds up as 5 for the OID, 3 for the flag and 4 for the value, 12 or 0C.
  const TBytes ext1 = Hex("300C 0603 551D13 0101FF 0402 3000");       // basic constraints, critical
  const TBytes ext2 = Hex("300E 0603 551D0F 0101FF 0404 030205A0");   // key usage
  const TBytes ext3bad = Hex("300B 0603 551D0E 0404 03020000");       // SKI holding a BIT STRING
  // SEQUENCE { parts } (short form), built at its final size.
  auto list = [](std::initializer_list<TBytes> parts) {
    std::size_t n = 0;
    for (const TBytes& p : parts) n += p.size();
    TBytes out(2 + n);
    out[0] = 0x30;
    // One length byte is enough while the parts stay below 128 bytes together. The longest list
    // here is 14 + 16 + 14 = 44.
    out[1] = static_cast<Byte>(n);
    std::size_t at = 2;
    for (const TBytes& p : parts) {
      std::copy(p.begin(), p.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
      at += p.size();
    }
    return out;
  };
  struct TCase {
    const char* Name;
    TBytes Data;
    int Code;
  };
  TBytes truncated = list({ext1, ext2});
  // The lengths at the front still announce the three bytes that were cut off, so the parser runs
  // out of input inside the second extension.
  truncated.resize(truncated.size() - 3);
  TBytes badLength = list({ext1});
  // Bytes 0 and 1 are the list's header and byte 2 is the tag of the extension, so byte 3 is its
  // length. It now claims 64 bytes where 12 follow.
  badLength[3] = 0x40;
  TBytes wrongTag = list({ext1});
  // Changes the extension's own tag from SEQUENCE to SET and leaves all lengths right, so the tag
  // is the one defect.
  wrongTag[2] = 0x31;
  // The codes separate two kinds of failure: seWrongDataFormat when the list itself cannot be
  // parsed, and seWrongExtensionData when the structure is right but an extension is repeated or
  // its value cannot be decoded.
  const TCase cases[] = {
      {"truncated", truncated, seWrongDataFormat},
      {"inner length past the end", badLength, seWrongDataFormat},
      {"SET for an extension", wrongTag, seWrongDataFormat},
      {"OCTET STRING for the list", Hex("0400"), seWrongDataFormat},
      {"empty input", TBytes(), seWrongDataFormat},
      {"duplicate extnID", list({ext1, ext2, ext1}), seWrongExtensionData},
      {"undecodable value", list({ext1, ext2, ext3bad}), seWrongExtensionData},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TQsExtensions exts;
    const int code = CodeOf([&] { exts.LoadFromDER(k.Data); });
    // The engine reports some structural defects as a mismatch, others as
    // seWrongDataFormat; both are refusals.
    EXPECT_EQ(code, k.Code);
    // Both rows with this code have two good extensions before the bad one. LoadFromDER adds them
    // one by one and does not empty the list when it raises, so after an error a caller must not
    // take the list for complete.
    if (k.Code == seWrongExtensionData) {
      // The extensions before the failing one stay in the list.
      EXPECT_EQ(exts.GetCount(), 2);
    }
  }
  TQsExtensions ok;
  // The same helper with two good parts must load, which shows that the failures above come from
  // the defects and not from the way the lists are built.
  ok.LoadFromDER(list({ext1, ext2}));
  EXPECT_EQ(ToHex(ok.SaveToDER()), ToHex(list({ext1, ext2})));
  EXPECT_TRUE(ok.GetExtension(0)->GetCritical());
  // A null extension is refused, so code that walks the list can use each item without a test for
  // null.
  EXPECT_EQ(CodeOf([&] { ok.SetExtension(0, nullptr); }), seInvalidInputArgs);
  TQsExtensions empty;
  // A null node stands for a certificate or CRL without extensions. It gives an empty list and no
  // error, and the list is written as an empty SEQUENCE.
  empty.ParseExtensions(nullptr);
  EXPECT_EQ(empty.GetCount(), 0);
  EXPECT_EQ(ToHex(empty.SaveToDER()), "3000");
}

TEST(CertificateExtList, CloneAndAssignDecodeAgain) {
  // One distribution point, from outside in: the list, the point, [0] for its name, [0] for the
  // full name and [6] for a URI. The URI has 20 characters, hex 14, and each enclosing header adds
  // two bytes: 16, 18, 1A, 1C.
  const TBytes dp = Hex("301C301AA018A0168614687474703A2F2F782E6578616D706C652F612E63");
  std::unique_ptr<TQsCertificateExtension> fresh = TQsCertificateExtension::Create("2.5.29.46", true, dp);
  // Clone is called through the extension base class and returns a still more general pointer, so
  // the class of the copy has to be checked before it is cast.
  std::unique_ptr<TQsPersistent> copy = fresh->Clone();
  const auto& copied = *copy;
  ASSERT_EQ(typeid(copied), typeid(TQsCertFreshestCRLExtension));
  // The assertion on the exact class just above makes this unchecked cast valid. The copy variable
  // still owns the object.
  auto* c = static_cast<TQsCertFreshestCRLExtension*>(copy.get());
  EXPECT_TRUE(c->GetCritical());
  EXPECT_EQ(c->GetStringValue(), fresh->GetStringValue());
  // The count shows that the clone has its decoded fields too, not merely the raw value and the
  // flag.
  EXPECT_EQ(c->DistributionPoints.GetCount(), 1);
  // The same bytes under 2.5.29.31 give the parent class with the same text.
  std::unique_ptr<TQsCertificateExtension> plain = TQsCertificateExtension::Create("2.5.29.31", false, dp);
  const auto& plainExt = *plain;
  // The OID alone decides the class: the octets are the same as for the freshest-CRL extension,
  // but this object has the parent class.
  EXPECT_EQ(typeid(plainExt), typeid(TQsCertCRLDistributionPointsExtension));
  EXPECT_EQ(plain->GetStringValue(), fresh->GetStringValue());
  EXPECT_EQ(plain->GetStringValue(),
            "[1]CRL Distribution Point \r\nDistribution Point Name: \r\nURL=http://x.example/a.c");
  // Assign keeps the target's class and decodes with it.
  TQsCertificateExtension generic;
  generic.Assign(fresh.get());
  // The target is of the base class and has no decoder, so after Assign it prints the octets in
  // hex although the source could print them as a distribution point.
  EXPECT_EQ(generic.GetStringValue(), QsFunctions::BytesToHex(dp));
  EXPECT_EQ(CodeOf([&] { generic.Assign(nullptr); }), seAssignError);
  // Assigning undecodable bytes to a typed extension raises.
  std::unique_ptr<TQsCertificateExtension> ku = TQsCertificateExtension::Create("2.5.29.15", false, Hex("030205A0"));
  // The target stays a key usage extension and expects a BIT STRING, but the assigned octets begin
  // with a SEQUENCE, so decoding raises. Code that assigns between extensions of different classes
  // has to be ready for this error.
  EXPECT_EQ(CodeOf([&] { ku->Assign(fresh.get()); }), seWrongExtensionData);
}

}  // namespace

// Certificate policies, policy mappings, CRL distribution points (and the
// freshest CRL) and the issuing distribution point (see
// QsCertificateExts.h).
//
// Policies are read element by element so that a qualifier of a kind no
// class here knows is kept by its id instead of making the whole value
// fail; CPS and user-notice qualifiers are checked against their own
// structure.
#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "rtl/FormatSettings.h"
#include "x509/QsCertificateExts.h"
#include "x509/QsCertificateExtsInternal.h"

using namespace QsCertificateExtsInternal;

namespace {

// These ids steer both decoding and text: DecodeValue reads a qualifier's content only when its id
// equals one of the first two, and GetStringValue tests the same two to choose what to print.
// AnyPolicy only serves as a filler policy id in ReadUserNotice.
const char* const CPSQualifier = "1.3.6.1.5.5.7.2.1";
const char* const UserNoticeQualifier = "1.3.6.1.5.5.7.2.2";
const char* const AnyPolicy = "2.5.29.32.0";

// The elements of a SEQUENCE OF SEQUENCE { OID, ANY OPTIONAL } given as the
// DER of the whole SEQUENCE: each element's OID and the complete encoding
// of its second field (empty when absent). seWrongExtensionData when der
// is not of that form.
std::vector<std::pair<std::string, TBytes>> ReadOIdAnyPairs(const TBytes& der) {
  TBytes content;
  // The outer SEQUENCE is taken off first because the template is run over the elements alone. A
  // wrong tag, or octets after the SEQUENCE, already fails here.
  if (!SplitElement(der, 0x30, content)) WrongData();
  std::vector<std::pair<std::string, TBytes>> out;
  // An empty SEQUENCE gives an empty list without running the template, so a value of 30 00 is
  // accepted and means no entries.
  if (content.empty()) return out;
  TQsASN1Compiler c;
  ParseValue(c, asn1_SMIME_ATTRIBUTE_DESC, content);
  TQsLexemInfo* list = c.GetLexem("Attrs");
  for (int i = 0; i < list->GetCount(); ++i) {
    TQsLexemInfo* item = list->GetItem(i);
    TQsLexemInfo* second = item->GetLexem("AttrValue");
    // A missing second field becomes an empty TBytes. A field that is there keeps its tag and
    // length, so it can never look empty, and callers can split or parse it again as an element of
    // its own.
    out.emplace_back(item->GetLexem("AttrType")->GetAsOId(), Present(second) ? second->GetEncodedData() : TBytes());
  }
  return out;
}

// Reads a user notice (its complete encoding) through the policies
// template, wrapped as the only qualifier of one policy.
void ReadUserNotice(const TBytes& notice, TQsQualifier& q) {
  // The template describes a whole policies value, so the notice is wrapped from the inside out:
  // the qualifier id plus notice in a SEQUENCE, that in the list of qualifiers, then after a
  // policy id in one policy, and finally in the list of policies. The wrapping is dropped after
  // parsing; only q receives anything.
  TBytes qualifier = Tlv(0x06, TQsASN1Writer::WriteOId(UserNoticeQualifier));
  Append(qualifier, notice);
  TBytes policy = Tlv(0x06, TQsASN1Writer::WriteOId(AnyPolicy));
  Append(policy, Tlv(0x30, Tlv(0x30, qualifier)));
  TQsASN1Compiler c;
  ParseValue(c, asn1_CERTIFICATE_POLICIES_EXTENSION_DESC, Tlv(0x30, Tlv(0x30, policy)));
  // The fixed index 0 at both levels is valid because the wrapper built above holds exactly one
  // policy with one qualifier.
  TQsLexemInfo* chosen = c.GetLexem("Policies")->GetItem(0)->GetLexem("Qualifiers")->GetItem(0)->GetLexem("Qualifier");
  // The notice must have matched the user notice alternative of the template. A match with another
  // alternative, or none, is refused, since the fields read below belong to this one.
  if (chosen == nullptr || !SameTextAscii(chosen->Name, "UserNotice")) WrongData();
  TQsLexemInfo* organization = chosen->GetLexem("Organization");
  // Both parts of a notice are optional. An absent one leaves its field in q as it was, which is
  // the fresh state for the caller in this file.
  if (Present(organization)) q.Organization = organization->GetAsString();
  TQsLexemInfo* text = chosen->GetLexem("ExplicitText");
  if (Present(text)) q.ExplicitText = text->GetAsString();
}

void WritePointName(std::string& s, const TQsGeneralNames& names) {
  const std::string text = names.GetText();
  // Nothing is written for an empty name list, so a point without a name gets no heading.
  if (!text.empty()) s += "Distribution Point Name: \r\n" + text;
}

}  // namespace

// ---- Policies ----

std::unique_ptr<TQsPersistent> TQsPolicy::Clone() const {
  auto copy = std::make_unique<TQsPolicy>();
  copy->Assign(this);
  return copy;
}

void TQsPolicy::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsPolicy*>(source);
  // The cast also gives null for a null source, so that case and a source of another class both
  // end in RaiseAssignError before any field changes.
  if (other == nullptr) RaiseAssignError(source, this);
  PolicyIdentifier = other->PolicyIdentifier;
  Qualifiers = other->Qualifiers;
}

void TQsPolicyList::SetPolicy(int index, std::unique_ptr<TQsPolicy> policy) {
  // A null pointer is refused before the list is touched, so the item already at index stays in
  // place.
  if (!policy) throw EQsError(seInvalidInputArgs);
  SetItem(index, std::move(policy));
}

void TQsCertPoliciesExtension::DecodeValue(const TBytes& value) {
  // Old entries go first, so decoding a second value does not add to the first. A policy joins the
  // list only after all its qualifiers were read; if one raises, the policies before it remain and
  // the failing one is freed.
  Policies.Clear();
  for (const auto& policyPair : ReadOIdAnyPairs(value)) {
    auto policy = std::make_unique<TQsPolicy>();
    policy->PolicyIdentifier = policyPair.first;
    // The optional second field is itself a SEQUENCE of id and value pairs, so the same reader
    // serves both levels: first for policies, then for the qualifiers of one policy.
    if (!policyPair.second.empty()) {
      for (const auto& qualifierPair : ReadOIdAnyPairs(policyPair.second)) {
        TQsQualifier q;
        q.QualifierId = qualifierPair.first;
        const TBytes& qualifier = qualifierPair.second;
        if (q.QualifierId == CPSQualifier) {
          TBytes text;
          // 0x16 is the IA5String tag. A CPS qualifier without a value arrives as empty octets,
          // which hold no element, so it is refused here too.
          if (!SplitElement(qualifier, 0x16, text)) WrongData();
          q.CPSuri = TQsASN1Reader::ReadString(text, dtIA5String);
        } else if (q.QualifierId == UserNoticeQualifier) {
          // A user notice id without a notice is an error, whereas an empty notice SEQUENCE still
          // has its two header octets and passes this test.
          if (qualifier.empty()) WrongData();
          ReadUserNotice(qualifier, q);
        }
        // Any other kind of qualifier is kept by its id only.
        policy->Qualifiers.push_back(q);
      }
    }
    Policies.Add(std::move(policy));
  }
}

std::string TQsCertPoliciesExtension::GetStringValue() const {
  std::vector<std::string> parts;
  for (int i = 0; i < Policies.GetCount(); ++i) {
    const TQsPolicy* p = Policies.GetPolicy(i);
    // Numbers in the text start at 1. The second qualifier of the first policy is headed [1,2],
    // from i = 0 and j = 1.
    const std::string n = std::to_string(i + 1);
    std::string s = "[" + n + "]Certificate Policy: \r\nPolicy Identifier=" + OIdName(p->PolicyIdentifier);
    for (std::size_t j = 0; j < p->Qualifiers.size(); ++j) {
      const TQsQualifier& q = p->Qualifiers[j];
      s += "; \r\n[" + n + "," + std::to_string(j + 1) + "]Policy Qualifier Info: \r\nPolicy Qualifier Id=" +
           OIdName(q.QualifierId) + "; Qualifier: ";
      // A qualifier of another kind adds nothing here, so its text ends after "Qualifier: ".
      if (q.QualifierId == CPSQualifier) {
        s += q.CPSuri;
      } else if (q.QualifierId == UserNoticeQualifier) {
        if (!q.Organization.empty()) s += "Organization=" + q.Organization + "; ";
        s += "Explicit Text=" + q.ExplicitText;
      }
    }
    parts.push_back(s);
  }
  return Join(parts, "; \r\n");
}

// ---- Policy mappings ----

std::unique_ptr<TQsPolicyMapping> TQsPolicyMapping::CreateWithPolicies(const std::string& issuerDomainPolicy,
                                                                       const std::string& subjectDomainPolicy) {
  auto m = std::make_unique<TQsPolicyMapping>();
  // SetValue also looks up the display name, so both identifiers carry their friendly names from
  // the start.
  m->IssuerDomainPolicy.SetValue(issuerDomainPolicy);
  m->SubjectDomainPolicy.SetValue(subjectDomainPolicy);
  return m;
}

std::unique_ptr<TQsPersistent> TQsPolicyMapping::Clone() const {
  auto copy = std::make_unique<TQsPolicyMapping>();
  copy->Assign(this);
  return copy;
}

void TQsPolicyMapping::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsPolicyMapping*>(source);
  if (other == nullptr) RaiseAssignError(source, this);
  // This test must come before the two calls below: TQsOId::Assign checks the read-only flag
  // before it looks for self-assignment, so a read-only identifier would raise even when nothing
  // is to change.
  if (other == this) return;
  // The identifiers are assigned through their own Assign, which fires their change notifications
  // and raises when the target is read-only. If the second one raises, the first has already been
  // changed.
  IssuerDomainPolicy.Assign(&other->IssuerDomainPolicy);
  SubjectDomainPolicy.Assign(&other->SubjectDomainPolicy);
}

void TQsPolicyMappingList::SetMapping(int index, std::unique_ptr<TQsPolicyMapping> mapping) {
  if (!mapping) throw EQsError(seInvalidInputArgs);
  SetItem(index, std::move(mapping));
}

void TQsCertPolicyMappingsExtension::DecodeValue(const TBytes& value) {
  PolicyMappings.Clear();
  TQsASN1Compiler c;
  ParseValue(c, asn1_POLICY_MAPPINGS_EXTENSION_DESC, value);
  TQsLexemInfo* list = c.GetLexem("PolicyMappings");
  for (int i = 0; i < list->GetCount(); ++i) {
    TQsLexemInfo* item = list->GetItem(i);
    // Pairs are added in the order of the encoding, with no comparison between them.
    PolicyMappings.Add(TQsPolicyMapping::CreateWithPolicies(item->GetLexem("IssuerDomainPolicy")->GetAsOId(),
                                                            item->GetLexem("SubjectDomainPolicy")->GetAsOId()));
  }
}

std::string TQsCertPolicyMappingsExtension::GetStringValue() const {
  std::vector<std::string> parts;
  for (int i = 0; i < PolicyMappings.GetCount(); ++i) {
    const TQsPolicyMapping* m = PolicyMappings.GetMapping(i);
    parts.push_back("Issuer Domain Policy=" + OIdName(m->IssuerDomainPolicy.GetValue()) +
                    ", Subject Domain Policy=" + OIdName(m->SubjectDomainPolicy.GetValue()));
  }
  return Join(parts, "; \r\n");
}

// ---- Distribution points ----

std::unique_ptr<TQsPersistent> TQsCRLDistributionPoint::Clone() const {
  auto copy = std::make_unique<TQsCRLDistributionPoint>();
  copy->Assign(this);
  return copy;
}

void TQsCRLDistributionPoint::Assign(const TQsPersistent* source) {
  const auto* other = dynamic_cast<const TQsCRLDistributionPoint*>(source);
  if (other == nullptr) RaiseAssignError(source, this);
  if (other == this) return;
  DistributionPointName.Assign(&other->DistributionPointName);
  Reasons = other->Reasons;
  CRLIssuer.Assign(&other->CRLIssuer);
}

void TQsCRLDistributionPoint::ReadReasons(TQsLexemInfo* lexem, TQsCRLReasons& reasons) {
  // The set is emptied before the presence test, so an absent field gives an empty set and not the
  // reasons of an earlier decode.
  reasons = TQsCRLReasons();
  if (!Present(lexem)) return;
  const TBytes bits = lexem->GetAsBytes();
  for (int i = 0; i < QsCRLReasonCount; ++i) {
    const auto reason = static_cast<TQsCRLReason>(i);
    // The loop runs over the reasons, not the bits, so set bits that belong to no known reason are
    // ignored. A negative result marks a reason that has no flag.
    const int bit = QsCertificateExts::ReasonFlagBit(reason);
    if (bit < 0) continue;
    const std::size_t octet = static_cast<std::size_t>(bit / 8);
    // Bit 0 is the highest bit of the first octet. An octet of 0x60 therefore sets bits 1 and 2,
    // while bit 8 is tested in octet 1 with mask 0x80. Trailing octets may be left out of the
    // encoding, so a bit past the end counts as clear.
    if (octet < bits.size() && (bits[octet] & (0x80 >> (bit % 8))) != 0) reasons.Include(reason);
  }
}

std::string TQsCRLDistributionPoint::ReasonsToText(const TQsCRLReasons& reasons) {
  std::vector<std::string> parts;
  for (int i = 0; i < QsCRLReasonCount; ++i)
    if (reasons.Contains(static_cast<TQsCRLReason>(i)))
      parts.push_back(QsCertificateExts::CRLReasonText(static_cast<TQsCRLReason>(i)));
  // An empty set gives an empty string, which the callers use to leave out the whole reasons line.
  return Join(parts, ", ");
}

void TQsCRLDistributionPoint::ReadPointName(TQsLexemInfo* lexem, TQsGeneralNames& names) {
  // Names are only added here, never cleared, so the caller must pass an empty list. An absent
  // name returns at once and leaves the list as it is.
  if (!Present(lexem)) return;
  TQsLexemInfo* chosen = lexem->GetChosenLexem();
  if (chosen == nullptr || chosen == lexem) return;
  if (SameTextAscii(chosen->Name, "FullName")) {
    names.ReadLexem(chosen);
  } else if (SameTextAscii(chosen->Name, "NameRelativeToCRLIssuer")) {
    TQsRelativeDistinguishedName rdn;
    rdn.ReadLexem(chosen);
    auto name = std::make_unique<TQsGeneralName>();
    // A relative name is not a general name, so it is stored under a Kind of its own with the text
    // of the RDN as its value. It is not joined with the issuer's name, so the value is only a
    // fragment of a distinguished name.
    name->Kind = "Relative Name";
    name->Value = rdn.GetText();
    names.Add(std::move(name));
  }
}

void TQsCRLDistributionPointList::SetPoint(int index, std::unique_ptr<TQsCRLDistributionPoint> point) {
  if (!point) throw EQsError(seInvalidInputArgs);
  SetItem(index, std::move(point));
}

void TQsCertCRLDistributionPointsExtension::DecodeValue(const TBytes& value) {
  DistributionPoints.Clear();
  TQsASN1Compiler c;
  ParseValue(c, asn1_CRL_DISTRIBUTION_POINTS_EXTENSION_DESC, value);
  TQsLexemInfo* list = c.GetLexem("CRLDistributionPoints");
  for (int i = 0; i < list->GetCount(); ++i) {
    auto point = std::make_unique<TQsCRLDistributionPoint>();
    TQsCRLDistributionPoint* p = point.get();
    // The list takes over the pointer, and p keeps access to the same object for the reads that
    // follow.
    DistributionPoints.Add(std::move(point));
    TQsLexemInfo* item = list->GetItem(i);
    TQsCRLDistributionPoint::ReadPointName(item->InternalGetLexem("DistributionPoint"), p->DistributionPointName);
    TQsCRLDistributionPoint::ReadReasons(item->GetLexem("Reasons"), p->Reasons);
    p->CRLIssuer.ReadLexem(item->GetLexem("CRLIssuer"));
  }
}

std::string TQsCertCRLDistributionPointsExtension::GetStringValue() const {
  std::vector<std::string> parts;
  for (int i = 0; i < DistributionPoints.GetCount(); ++i) {
    const TQsCRLDistributionPoint* p = DistributionPoints.GetPoint(i);
    std::string s = "[" + std::to_string(i + 1) + "]CRL Distribution Point \r\n";
    WritePointName(s, p->DistributionPointName);
    const std::string reasons = TQsCRLDistributionPoint::ReasonsToText(p->Reasons);
    // The separator goes in front of each optional part, so leaving one out leaves no stray
    // separator behind.
    if (!reasons.empty()) s += "; \r\nCRL Reasons=" + reasons;
    const std::string issuer = p->CRLIssuer.GetText();
    if (!issuer.empty()) s += "; \r\nCRL Issuer: \r\n" + issuer;
    parts.push_back(s);
  }
  return Join(parts, "; \r\n");
}

// ---- Issuing distribution point ----

void TQsCRLIssuingDistributionPointExtension::DecodeValue(const TBytes& value) {
  // Every field is reset before parsing: ReadPointName appends to the names, and a value that
  // fails to parse must not leave the flags of an earlier one.
  DistributionPointName.Clear();
  OnlySomeReasons = TQsCRLReasons();
  IndirectCRL = OnlyContainsUserCerts = OnlyContainsCACerts = OnlyContainsAttributeCerts = false;
  TQsASN1Compiler c;
  ParseValue(c, asn1_CRL_ISSUING_DISTRIBUTION_POINT_EXTENSION_DESC, value);
  TQsLexemInfo* root = c.GetLexem("IssuingDistributionPoint");
  TQsCRLDistributionPoint::ReadPointName(root->InternalGetLexem("DistributionPoint"), DistributionPointName);
  TQsCRLDistributionPoint::ReadReasons(root->GetLexem("OnlySomeReasons"), OnlySomeReasons);
  auto flag = [&](const char* name) {
    TQsLexemInfo* l = root->GetLexem(name);
    // An absent flag counts as False, which is its default in the standard, so only an encoded
    // True sets the field.
    return Present(l) && l->GetAsBoolean();
  };
  IndirectCRL = flag("IndirectCRL");
  OnlyContainsUserCerts = flag("OnlyContainsUserCerts");
  OnlyContainsCACerts = flag("OnlyContainsCACerts");
  OnlyContainsAttributeCerts = flag("OnlyContainsAttributeCerts");
}

std::string TQsCRLIssuingDistributionPointExtension::GetStringValue() const {
  std::string s = "Issuing CRL Distribution Point \r\n";
  const std::string names = DistributionPointName.GetText();
  // Names and reasons are printed only when there are some, while the four flags always appear, as
  // True or False.
  if (!names.empty()) s += "Distribution Point Name: \r\n" + names + "\r\n";
  s += "Only Contains User Certs=" + std::string(OnlyContainsUserCerts ? "True" : "False") + "; \r\n";
  s += "Only Contains CA Certs=" + std::string(OnlyContainsCACerts ? "True" : "False") + "; \r\n";
  const std::string reasons = TQsCRLDistributionPoint::ReasonsToText(OnlySomeReasons);
  if (!reasons.empty()) s += "Only Some Reasons=" + reasons + "; \r\n";
  s += "Indirect CRL=" + std::string(IndirectCRL ? "True" : "False") + "; \r\n";
  s += "Only Contains Attribute Certs=" + std::string(OnlyContainsAttributeCerts ? "True" : "False");
  return s;
}

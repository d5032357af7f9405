// libFuzzer target over the ASN.1 decoder: the first input octet picks one
// of the 80 templates (octet modulo 80) and the rules (160 and above: DER
// only, else BER), the rest is decoded. A decoded tree is read through
// every getter, copied into a fresh tree and built again, and certificate,
// name and general-name input goes through the X.509 name classes. Any
// failure must be an EQsError or a run-time exception; a crash, hang, leak
// or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_modules.h"
#include "keys/asn1/QsASN1.h"
#include "rtl/Exceptions.h"
#include "x509/QsAlgorithmIdentifier.h"
#include "x509/QsX509Names.h"

namespace {

// Visits a node and, recursively, what lies under it; the values are discarded because only the
// calls matter. Null nodes are skipped with their subtrees, and the depth check bounds the
// recursion: depths 0 to 100 are read.
void ReadAll(TQsLexemInfo* node, int depth) {
  if (depth > 100 || node->GetIsNull()) return;
  // A getter that raises ends the remaining getters of this node only; the catch sits before the
  // descent, so the children are still read.
  try {
    node->GetAsString();
    node->GetEncodedData();
    node->GetContent();
    switch (node->GetDataType()) {
      case dtInteger:
        node->GetAsBigInteger();
        node->GetAsInteger();
        break;
      case dtObjectIdentifier: node->GetAsOId(); break;
      case dtUTCTime:
      case dtGeneralizedTime: node->GetAsDateTime(); break;
      case dtBoolean: node->GetAsBoolean(); break;
      default: node->GetAsWideString(); break;
    }
  } catch (const Exception&) {
  }
  // Must come before the cast: only classes from lcComplex up are treated as having children.
  if (node->GetClass() < lcComplex) return;
  auto* complex = static_cast<TQsComplexLexemInfo*>(node);
  if (node->GetDataType() == dtChoice) {
    if (complex->ChosenIndex >= 0) ReadAll(complex->Children[complex->ChosenIndex].get(), depth + 1);
    return;
  }
  // The items themselves are not passed to ReadAll, only their children. An array without Items
  // falls through to the plain child loop.
  if (node->GetClass() == lcArray && static_cast<TQsArrayLexemInfo*>(node)->Items) {
    for (auto& item : *static_cast<TQsArrayLexemInfo*>(node)->Items)
      for (auto& c : static_cast<TQsComplexLexemInfo*>(item.get())->Children) ReadAll(c.get(), depth + 1);
    return;
  }
  for (auto& c : complex->Children) ReadAll(c.get(), depth + 1);
}

// Walks both trees in step and fills d from s. The branches mostly test d and then cast s to
// match, so both trees must come from the same description. A null source leaves its target
// untouched, except for dtNull, which goes on to be written.
void Copy(TQsLexemInfo* s, TQsLexemInfo* d, int depth) {
  if (depth > 100 || (s->GetIsNull() && s->GetDataType() != dtNull)) return;
  if (d->GetDataType() == dtAny || d->GetDataType() == dtSimpleChoice) {
    // The tag decides whether the header octets go along: a Tag of 0xA0 takes the content alone,
    // while 0x30 or 0xFF takes the whole encoding.
    d->SetEncodedData((d->Tag >= 0x80 && d->Tag != 0xFF) ? s->GetContent() : s->GetEncodedData());
    return;
  }
  if (d->GetDataType() == dtChoice) {
    auto* sc = static_cast<TQsComplexLexemInfo*>(s);
    auto* dc = static_cast<TQsComplexLexemInfo*>(d);
    if (sc->ChosenIndex < 0) return;
    // Has to be set before the recursion, which picks the target child by dc's own index.
    dc->ChosenIndex = sc->ChosenIndex;
    Copy(sc->Children[sc->ChosenIndex].get(), dc->Children[dc->ChosenIndex].get(), depth + 1);
    return;
  }
  if (d->GetClass() == lcArray) {
    // Sizes the target first, since the loop fetches its items up to the source's count.
    d->SetCount(s->GetCount());
    for (int i = 0; i < s->GetCount(); ++i) {
      auto* si = static_cast<TQsComplexLexemInfo*>(s->GetItem(i));
      auto* di = static_cast<TQsComplexLexemInfo*>(d->GetItem(i));
      for (std::size_t k = 0; k < si->Children.size(); ++k)
        Copy(si->Children[k].get(), di->Children[k].get(), depth + 1);
    }
    return;
  }
  // A complex node without children is copied as raw content below.
  if (d->GetClass() >= lcComplex && !static_cast<TQsComplexLexemInfo*>(d)->Children.empty()) {
    auto* sc = static_cast<TQsComplexLexemInfo*>(s);
    auto* dc = static_cast<TQsComplexLexemInfo*>(d);
    for (std::size_t k = 0; k < sc->Children.size(); ++k) Copy(sc->Children[k].get(), dc->Children[k].get(), depth + 1);
    return;
  }
  d->SetContent(s->GetContent());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartX509Modules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // With 80 templates, octet 85 gives template 5 under BER and octet 165 gives template 5 under
  // DER only.
  const auto description = static_cast<TQsASN1Description>(data[0] % QsASN1DescriptionCount);
  const TBytes input(data + 1, data + size);
  try {
    TQsASN1Compiler c;
    c.SetDerOnly(data[0] >= 2 * QsASN1DescriptionCount);
    if (!c.ParseBytes(description, input)) return 0;
    for (auto& top : c.GetTree()->Children) ReadAll(top.get(), 0);
    TQsASN1Compiler out;
    // Lays out the same template without input, so Copy can index both trees alike.
    out.Parse(description);
    for (std::size_t k = 0; k < c.GetTree()->Children.size(); ++k)
      Copy(c.GetTree()->Children[k].get(), out.GetTree()->Children[k].get(), 0);
    // A refused build is caught here so that the name classes below still run on the tree in c.
    try {
      out.Build();
    } catch (const Exception&) {
    }
    if (description == asn1_CERTIFICATE_DESC) {
      TQsDistinguishedName subject;
      subject.ReadLexem(c.GetLexem("Subject"));
      subject.GetText();
      subject.Encode();
      TQsSignatureAlgorithmIdentifier sig;
      try {
        sig.Decode(c.GetLexem("SignatureAlgorithm"));
      } catch (const Exception&) {
      }
    } else if (description == asn1_DISTINGUISHED_NAMES) {
      TQsDistinguishedName name;
      name.ReadLexem(c.GetLexem("Names"));
      name.GetText();
      name.Encode();
    } else if (description == asn1_ALTERNATIVE_NAME_EXTENSION_DESC) {
      TQsGeneralNames names;
      names.ReadLexem(c.GetRoot());
      names.GetText();
    } else if (description == asn1_RSASSA_PSS_PARAMS_DESC) {
      TQsPSSParams p;
      // Decodes the raw octets again instead of c's tree, so the DER-only choice made on c is not
      // passed on.
      p.Decode(input);
      p.Encode();
    }
  } catch (const Exception&) {
  }
  return 0;
}

// Binding BER/DER input to a compiled template tree, and building DER from
// a filled tree (see QsASN1.h).
//
// The decoder walks the template, not the input: its recursion is bounded
// by the template's depth. Every tag and length is read against the end of
// its enclosing element; a length is compared with the octets that remain
// before any position moves past it. Indefinite-length content of an ANY
// is skipped by an iterative scan with a nesting limit. Primitive elements
// in the indefinite form are refused (X.690 allows it only for constructed
// ones). In BER (the default) a string element may also come in the
// constructed form: its primitive segments are joined into the node's
// Value by an iterative walk with a nesting limit, so the joined value is
// never longer than the element. A DER-only decoder refuses indefinite
// lengths (seWrongDataFormat) and constructed strings (no match).
#include <vector>

#include "base/QsConsts.h"
#include "keys/asn1/QsASN1.h"

namespace {

constexpr int MaxTemplateDepth = 64;
constexpr int MaxScanDepth = 1024;
constexpr int MaxSegmentDepth = 32;
// Array elements are copies of the element template, so a short element
// can stand for a large subtree (an element of a certificate set copies
// two certificate templates). The nodes made for elements are bounded by
// a fixed allowance plus two per input octet: the densest valid forms (a
// name of one-attribute RDNs, SET OF ANY) make about one per octet, while
// tiny elements of a large template would make hundreds.
constexpr std::int64_t NodeAllowance = 65536;
constexpr std::int64_t NodesPerOctet = 2;
constexpr std::uint8_t NoTag = 0xFF;
constexpr std::uint8_t ConstructedBit = 0x20;

bool IsOptional(const TQsLexemInfo* n) { return (n->Status & lsIsOptional) != 0; }
bool IsChoice(TQsASN1DataType t) { return t == dtChoice || t == dtSimpleChoice; }
void ClearNull(TQsLexemInfo* n) { n->Status &= static_cast<TQsLexemStatus>(~lsIsNull); }

// Types that BER lets an encoder split into segments (X.690 8.6, 8.7,
// 8.23): BIT STRING, OCTET STRING and the restricted character strings.
bool IsSegmentable(TQsASN1DataType t) {
  switch (t) {
    case dtBit:
    case dtOctetString:
    case dtUTF8String:
    case dtNumericString:
    case dtPrintableString:
    case dtTeletexString:
    case dtVideotexString:
    case dtIA5String:
    case dtGraphicString:
    case dtVisibleString:
    case dtGeneralString:
    case dtUniversalString:
    case dtBMPString: return true;
    default: return false;
  }
}

// The universal type of a tag octet, constructed string forms included
// when ber is set (24 hex gives dtOctetString); dtSet when none.
TQsASN1DataType UniversalType(std::uint8_t tag, bool ber) {
  if (ber && tag < 0x40 && (tag & ConstructedBit) != 0) {
    const TQsASN1DataType t = QsASN1Types::TagToDataType(static_cast<std::uint8_t>(tag & ~ConstructedBit));
    if (IsSegmentable(t) && QsASN1Types::DataTypeToTag(t) == (tag & ~ConstructedBit)) return t;
  }
  return QsASN1Types::TagToDataType(tag);
}

// Whether the tag octet read fits the node's Tag: equal, or (ber) the
// constructed form of a primitive string tag.
bool TagFits(const TQsLexemInfo* n, std::uint8_t tag, bool ber) {
  if (n->Tag == tag) return true;
  return ber && n->Tag != NoTag && (n->Tag & ConstructedBit) == 0 && tag == (n->Tag | ConstructedBit) &&
         IsSegmentable(n->DataType);
}

// An explicit tag around the element being read: where it ends (definite)
// or that end-of-contents octets must follow the element (indefinite).
struct TWrapper {
  bool Indefinite;
  std::int64_t End;
};

class TDecoder {
 public:
  TDecoder(TStream& stream, bool derOnly, std::int64_t inputSize)
      : Stream(stream), Ber(!derOnly), NodesLeft(NodeAllowance + NodesPerOctet * inputSize) {
    if (auto* mem = dynamic_cast<TMemoryStream*>(&stream)) Mem = mem->Memory();
  }

  bool DecodeList(TQsComplexLexemInfo* node, std::int64_t& pos, int depth);

 private:
  Byte Octet(std::int64_t abs) {
    if (Mem != nullptr) return Mem[abs];
    Byte b = 0;
    Stream.SetPosition(abs);
    Stream.ReadBuffer(&b, 1);
    return b;
  }

  std::uint8_t ReadTag(std::int64_t base, std::int64_t limit, std::int64_t& pos) {
    if (pos >= limit) throw EQsError(seWrongDataFormat);
    return Octet(base + pos++);
  }

  void ReadLength(std::int64_t base, std::int64_t limit, std::int64_t& pos, std::int64_t& len, bool& indef) {
    if (pos >= limit) throw EQsError(seWrongDataFormat);
    const Byte first = Octet(base + pos++);
    indef = false;
    len = 0;
    if (first == 0x80) {
      if (!Ber) throw EQsError(seWrongDataFormat);
      indef = true;
      return;
    }
    if (first < 0x80) {
      len = first;
      return;
    }
    const int n = first & 0x7F;
    if (n > 8 || n > limit - pos) throw EQsError(seWrongDataFormat);
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | Octet(base + pos++);
    if (v >> 63) {
      if (!Ber) throw EQsError(seWrongDataFormat);
      indef = true;
    } else len = static_cast<std::int64_t>(v);
  }

  // Octets from start (relative to base) up to and including the
  // end-of-contents octets that close an indefinite element; -1 when the
  // input ends first or holds a primitive element in the indefinite form.
  std::int64_t ScanIndefinite(std::int64_t base, std::int64_t start, std::int64_t limit) {
    std::int64_t p = start;
    int open = 1;
    while (open > 0) {
      if (limit - p < 2) return -1;
      const std::uint8_t tag = Octet(base + p++);
      if ((tag & 0x1F) == 0x1F) {
        int guard = 0;
        for (;;) {
          if (p >= limit || ++guard > 8) return -1;
          if ((Octet(base + p++) & 0x80) == 0) break;
        }
      }
      std::int64_t len;
      bool indef;
      ReadLength(base, limit, p, len, indef);
      if (indef) {
        if ((tag & 0x20) == 0) return -1;
        if (++open > MaxScanDepth) throw EQsError(seWrongDataFormat);
      } else if (tag == 0 && len == 0) {
        --open;
      } else {
        if (len > limit - p) return -1;
        p += len;
      }
    }
    return p - start;
  }

  // Joins the primitive segments of a constructed string whose content
  // starts at contentPos (relative to base) and has length len, or ends
  // with end-of-contents octets (indef) before limit. Segments are OCTET
  // STRINGs (BIT STRINGs for a BIT STRING, whose joined value starts with
  // the unused-bits octet of the last segment). Returns the content
  // octets consumed, or -1 when the content is no valid segment list.
  std::int64_t JoinSegments(TQsASN1DataType type, std::int64_t base, std::int64_t contentPos, std::int64_t len,
                            bool indef, std::int64_t limit, TBytes& out);

  bool Resolve(TQsLexemInfo* choice, TQsLexemInfo*& cur, std::uint8_t& tag, std::int64_t& len, bool& indef,
               std::int64_t base, std::int64_t& limit, std::int64_t& pos, std::vector<TWrapper>& wraps);
  bool DecodeElement(TQsLexemInfo* child, TQsLexemInfo* cur, std::uint8_t tag, std::int64_t len, bool indef,
                     std::int64_t base, std::int64_t limit, std::int64_t nodeSize, std::int64_t tagPos,
                     std::int64_t& pos, std::vector<TWrapper>& wraps, int depth);
  // The element's effective type into eff: the template's (implicit), the
  // tag's (ANY, which takes it), or the tag's after opening a context tag
  // around it (explicit; the tag and length read become the inner
  // element's, the context tag goes onto wraps). False when the element
  // does not match the template.
  bool MatchType(TQsLexemInfo* cur, std::uint8_t& tag, std::int64_t& len, bool& indef, std::int64_t base,
                 std::int64_t& limit, std::int64_t& pos, std::vector<TWrapper>& wraps, TQsASN1DataType& eff);
  // The content of a matched element of type eff in primitive or definite
  // form (or a structure with children): the length rules of each type, a
  // predefined OID, and the children of a BIT STRING, an array or a
  // structure. An indefinite structure's size and pos become those up to
  // its end-of-contents octets. False when the content does not match.
  bool DecodeContent(TQsLexemInfo* cur, TQsASN1DataType eff, std::int64_t len, bool indef, bool hasChildren,
                     std::int64_t base, std::int64_t contentPos, std::int64_t& pos, int depth);
  // Closes the explicit tags around an element, innermost first; the
  // end-of-contents octets of an indefinite tag must lie inside the nearest
  // definite tag around it (or the enclosing element of size nodeSize).
  bool CloseWraps(const std::vector<TWrapper>& wraps, std::int64_t nodeSize, std::int64_t base, std::int64_t& pos);
  bool DecodeArray(TQsArrayLexemInfo* node, std::int64_t start, std::int64_t length, bool indef, int depth,
                   std::int64_t& used);

  TStream& Stream;
  bool Ber;
  std::int64_t NodesLeft;  // nodes array elements may still make
  const Byte* Mem = nullptr;
};

// Nodes in the subtree below n (n itself not counted); the template's
// depth bounds the recursion.
std::int64_t CountBelow(const TQsLexemInfo* n) {
  if (n->GetClass() < lcComplex) return 0;
  std::int64_t count = 0;
  for (const auto& c : static_cast<const TQsComplexLexemInfo*>(n)->Children) count += 1 + CountBelow(c.get());
  return count;
}

std::int64_t TDecoder::JoinSegments(TQsASN1DataType type, std::int64_t base, std::int64_t contentPos,
                                    std::int64_t len, bool indef, std::int64_t limit, TBytes& out) {
  struct TFrame {
    bool Indefinite;
    std::int64_t End;  // definite: end of the content; indefinite: the bound of the enclosing frame
  };
  const bool bit = type == dtBit;
  const std::uint8_t segmentTag = bit ? 0x03 : 0x04;
  std::vector<TFrame> frames;
  frames.push_back({indef, indef ? limit : contentPos + len});
  std::int64_t p = contentPos;
  int lastUnused = -1;  // unused bits of the last BIT STRING segment so far
  TBytes joined;
  joined.reserve(static_cast<std::size_t>(frames.back().End - contentPos));  // the value is never longer
  while (!frames.empty()) {
    const TFrame top = frames.back();
    if (!top.Indefinite && p == top.End) {
      frames.pop_back();
      continue;
    }
    if (top.End - p < 2) return -1;
    if (top.Indefinite && Octet(base + p) == 0 && Octet(base + p + 1) == 0) {
      p += 2;
      frames.pop_back();
      continue;
    }
    const std::uint8_t tag = Octet(base + p++);
    if ((tag & ~ConstructedBit) != segmentTag) return -1;
    std::int64_t segLen;
    bool segIndef;
    ReadLength(base, top.End, p, segLen, segIndef);
    if (!segIndef && segLen > top.End - p) return -1;
    if ((tag & ConstructedBit) != 0) {
      if (static_cast<int>(frames.size()) >= MaxSegmentDepth) return -1;
      frames.push_back({segIndef, segIndef ? top.End : p + segLen});
      continue;
    }
    if (segIndef) return -1;
    std::int64_t data = p;
    std::int64_t n = segLen;
    if (bit) {
      // Only the last segment may leave bits unused (X.690 8.6.4).
      if (segLen < 1 || lastUnused > 0) return -1;
      lastUnused = Octet(base + p);
      if (lastUnused > 7 || (segLen == 1 && lastUnused != 0)) return -1;
      ++data;
      --n;
    }
    if (Mem != nullptr) {
      joined.insert(joined.end(), Mem + base + data, Mem + base + data + n);
    } else {
      for (std::int64_t k = 0; k < n; ++k) joined.push_back(Octet(base + data + k));
    }
    p += segLen;
  }
  if (bit) {
    out.clear();
    out.reserve(joined.size() + 1);
    out.push_back(static_cast<Byte>(lastUnused < 0 ? 0 : lastUnused));
    out.insert(out.end(), joined.begin(), joined.end());
  } else {
    out = std::move(joined);
  }
  return p - contentPos;
}

bool TDecoder::Resolve(TQsLexemInfo* choice, TQsLexemInfo*& cur, std::uint8_t& tag, std::int64_t& len,
                       bool& indef, std::int64_t base, std::int64_t& limit, std::int64_t& pos,
                       std::vector<TWrapper>& wraps) {
  if (choice->Tag >= 0x40 && choice->Tag != NoTag) {
    wraps.push_back({indef, indef ? -1 : pos + len});
    if (!indef) limit = pos + len;
    tag = ReadTag(base, limit, pos);
    ReadLength(base, limit, pos, len, indef);
    if (!indef && len > limit - pos) return false;
  }
  if (choice->DataType == dtSimpleChoice) {
    const TQsASN1DataType t = UniversalType(tag, Ber);
    if ((choice->ChoiceTypes & (1u << t)) == 0) return false;
    choice->DataType = t;
    cur = choice;
    return true;
  }
  auto* complex = static_cast<TQsComplexLexemInfo*>(choice);
  for (std::size_t k = 0; k < complex->Children.size(); ++k)
    if (TagFits(complex->Children[k].get(), tag, Ber)) {
      complex->ChosenIndex = static_cast<int>(k);
      cur = complex->Children[k].get();
      return true;
    }
  return false;
}

bool TDecoder::DecodeArray(TQsArrayLexemInfo* node, std::int64_t start, std::int64_t length, bool indef, int depth,
                           std::int64_t& used) {
  if (length > 0 || indef) node->Items = std::make_unique<std::vector<std::unique_ptr<TQsLexemInfo>>>();
  std::int64_t off = 0;
  bool ended = !indef;
  const std::int64_t perElement = 1 + CountBelow(node);
  while (off < length) {
    if (indef && length - off >= 2 && Octet(start + off) == 0 && Octet(start + off + 1) == 0) {
      off += 2;
      ended = true;
      break;
    }
    NodesLeft -= perElement;
    if (NodesLeft < 0) throw EQsError(seWrongDataFormat);
    std::unique_ptr<TQsLexemInfo> item = node->Clone(lcComplex);
    auto* container = static_cast<TQsComplexLexemInfo*>(item.get());
    container->IsItemContainer = true;
    container->Parent = node;
    container->Offset = start + off;
    container->HeaderSize = 0;
    container->Size = length - off;
    container->Indefinite = false;
    ClearNull(container);
    node->Items->push_back(std::move(item));
    std::int64_t p = 0;
    if (!DecodeList(container, p, depth + 1) || p <= 0) return false;
    container->Size = p;
    off += p;
  }
  if (!ended) return false;
  used = off;
  return true;
}

bool TDecoder::MatchType(TQsLexemInfo* cur, std::uint8_t& tag, std::int64_t& len, bool& indef, std::int64_t base,
                         std::int64_t& limit, std::int64_t& pos, std::vector<TWrapper>& wraps,
                         TQsASN1DataType& eff) {
  if ((cur->Status & lsIsImplicit) != 0) {
    eff = cur->DataType;
    return true;
  }
  if (cur->DataType == dtAny) {
    eff = tag < 0x40 ? UniversalType(tag, true) : dtPrintableString;
    // DER has no constructed strings, not even inside an ANY.
    if (!Ber && tag < 0x40 && (tag & ConstructedBit) != 0 && IsSegmentable(eff)) return false;
    if (eff == dtAny) throw EQsError(seWrongDataFormat);
    cur->DataType = eff;
    return true;
  }
  if (tag >= 0x40) {
    wraps.push_back({indef, indef ? -1 : pos + len});
    if (!indef) limit = pos + len;
    tag = ReadTag(base, limit, pos);
    ReadLength(base, limit, pos, len, indef);
    if (!indef && len > limit - pos) return false;
  }
  if (UniversalType(tag, Ber) != cur->DataType) return false;
  eff = cur->DataType;
  return true;
}

bool TDecoder::DecodeContent(TQsLexemInfo* cur, TQsASN1DataType eff, std::int64_t len, bool indef, bool hasChildren,
                             std::int64_t base, std::int64_t contentPos, std::int64_t& pos, int depth) {
  switch (eff) {
    case dtBoolean:
      return !indef && len == 1;
    case dtInteger:
    case dtEnumerated:
    case dtUTCTime:
    case dtGeneralizedTime:
      return !indef && len != 0;
    case dtNull:
      return !indef && len == 0;
    case dtObjectIdentifier:
      if (indef || len == 0) return false;
      return !(cur->GetClass() == lcOid && !static_cast<TQsOidLexemInfo*>(cur)->PredefinedOId.empty() &&
               cur->GetAsOId() != static_cast<TQsOidLexemInfo*>(cur)->PredefinedOId);
    case dtUTF8String:
    case dtNumericString:
    case dtPrintableString:
    case dtTeletexString:
    case dtVideotexString:
    case dtIA5String:
    case dtGraphicString:
    case dtVisibleString:
    case dtGeneralString:
    case dtUniversalString:
    case dtBMPString:
      return !indef;
    case dtBit:
      if (indef) return false;
      if (hasChildren) {
        if (len == 0) throw EQsError(seWrongDataFormat);
        std::int64_t p = 1;
        return DecodeList(static_cast<TQsComplexLexemInfo*>(cur), p, depth + 1);
      }
      return len != 0;
    case dtImplicitArray:
    case dtOctetString:
    case dtSequence:
    case dtSet:
      break;
    default: throw EQsError(seWrongDataFormat);
  }
  // An OCTET STRING, a structure or an array.
  if (eff == dtOctetString && indef) return false;
  if (!hasChildren) return true;
  if (cur->GetClass() == lcArray) {
    std::int64_t used = 0;
    if (!DecodeArray(static_cast<TQsArrayLexemInfo*>(cur), base + contentPos, cur->Size, indef, depth, used))
      return false;
    if (indef) {
      cur->Size = used;
      cur->Indefinite = false;
      pos = contentPos + used;
    }
    return true;
  }
  std::int64_t p = 0;
  if (!DecodeList(static_cast<TQsComplexLexemInfo*>(cur), p, depth + 1)) return false;
  if (indef) {
    std::int64_t q = p;
    const std::int64_t end = cur->Size;
    const std::uint8_t t = ReadTag(base + contentPos, end, q);
    if (q >= end) throw EQsError(seWrongDataFormat);
    const Byte l = Octet(base + contentPos + q);
    ++q;
    if (t != 0 || l != 0) return false;
    cur->Size = q;
    cur->Indefinite = false;
    pos = contentPos + q;
  }
  return true;
}

bool TDecoder::CloseWraps(const std::vector<TWrapper>& wraps, std::int64_t nodeSize, std::int64_t base,
                          std::int64_t& pos) {
  for (std::size_t k = wraps.size(); k-- > 0;) {
    if (wraps[k].Indefinite) {
      std::int64_t bound = nodeSize;
      for (std::size_t j = k; j-- > 0;)
        if (!wraps[j].Indefinite) {
          bound = wraps[j].End;
          break;
        }
      if (bound - pos < 2) throw EQsError(seWrongDataFormat);
      if (Octet(base + pos) != 0 || Octet(base + pos + 1) != 0) return false;
      pos += 2;
    } else if (pos != wraps[k].End) {
      return false;
    }
  }
  return true;
}

bool TDecoder::DecodeElement(TQsLexemInfo* child, TQsLexemInfo* cur, std::uint8_t tag, std::int64_t len, bool indef,
                             std::int64_t base, std::int64_t limit, std::int64_t nodeSize, std::int64_t tagPos,
                             std::int64_t& pos, std::vector<TWrapper>& wraps, int depth) {
  const bool wasAny = cur->DataType == dtAny;
  TQsASN1DataType eff;
  if (!MatchType(cur, tag, len, indef, base, limit, pos, wraps, eff)) return false;
  // A string in the constructed form (only BER lets it match this far); an
  // ANY under a context tag keeps that whole element as it is.
  const bool segmented = (tag & ConstructedBit) != 0 && IsSegmentable(eff) && !(wasAny && tag >= 0x40);

  // Record the match.
  const std::int64_t contentPos = pos;
  cur->Offset = base + tagPos;
  cur->HeaderSize = static_cast<std::int32_t>(pos - tagPos);
  cur->Size = indef ? limit - pos : len;
  cur->Indefinite = indef;
  ClearNull(cur);
  if (!indef) pos += len;

  // Content.
  const bool complex = cur->GetClass() >= lcComplex;
  const bool hasChildren = complex && !static_cast<TQsComplexLexemInfo*>(cur)->Children.empty();
  if (segmented) {
    // Encapsulated structures are bound in place, so they must be one run.
    if (hasChildren) return false;
    TBytes joined;
    const std::int64_t n = JoinSegments(eff, base, contentPos, len, indef, limit, joined);
    if (n < 0 || (!indef && n != len)) return false;
    cur->Value = std::move(joined);
    cur->Status |= lsIsConstructed;
    cur->Size = n;
    cur->Indefinite = false;
    pos = contentPos + n;
  } else if (indef && (wasAny || ((eff == dtSequence || eff == dtSet) && !hasChildren))) {
    if ((tag & 0x20) == 0) return false;  // only constructed elements may be indefinite
    const std::int64_t n = ScanIndefinite(base, contentPos, limit);
    if (n < 0) return false;
    cur->Size = n;
    cur->Indefinite = false;
    pos = contentPos + n;
  } else if (!DecodeContent(cur, eff, len, indef, hasChildren, base, contentPos, pos, depth)) {
    return false;
  }
  if (child != cur) {
    ClearNull(child);
    child->Offset = cur->Offset;
  }
  return CloseWraps(wraps, nodeSize, base, pos);
}

bool TDecoder::DecodeList(TQsComplexLexemInfo* node, std::int64_t& pos, int depth) {
  if (depth > MaxTemplateDepth) throw EQsError(seWrongDataFormat);
  const std::int64_t base = node->Offset + node->HeaderSize;
  const std::int64_t size = node->Size;
  auto& children = node->Children;
  const std::size_t n = children.size();
  std::size_t i = 0;
  while (i < n) {
    TQsLexemInfo* child = children[i].get();
    if (size - pos < 2) {
      if (IsOptional(child)) {
        ++i;
        continue;
      }
      return false;
    }
    if (child->DataType == dtImplicitArray) {
      child->Offset = base + pos;
      child->HeaderSize = 0;
      child->Size = size - pos;
      child->Indefinite = false;
      ClearNull(child);
      if (child->GetClass() == lcArray && !static_cast<TQsArrayLexemInfo*>(child)->Children.empty()) {
        std::int64_t used = 0;
        if (!DecodeArray(static_cast<TQsArrayLexemInfo*>(child), base + pos, size - pos, false, depth, used))
          return false;
      }
      pos = size;
      ++i;
      continue;
    }
    const std::int64_t tagPos = pos;
    std::uint8_t tag = ReadTag(base, size, pos);
    std::int64_t len;
    bool indef;
    ReadLength(base, size, pos, len, indef);
    if (node->Indefinite && tag == 0 && !indef && len == 0) {
      for (std::size_t j = i; j < n; ++j)
        if (!IsOptional(children[j].get())) return false;
      pos = tagPos;
      return true;
    }
    if (!indef && len > size - pos) return false;
    // Skip OPTIONAL children that the element does not match.
    for (;;) {
      bool matches;
      if (IsChoice(child->DataType)) matches = child->Tag < 0x40 || child->Tag == tag;
      else if (child->DataType == dtAny && child->Tag == NoTag) matches = true;
      else matches = TagFits(child, tag, Ber);
      if (matches) break;
      if (!IsOptional(child)) return false;
      if (++i == n) {
        pos = tagPos;
        return true;
      }
      child = children[i].get();
    }
    std::vector<TWrapper> wraps;
    std::int64_t limit = size;
    TQsLexemInfo* cur = child;
    if (IsChoice(child->DataType)) {
      if (!Resolve(child, cur, tag, len, indef, base, limit, pos, wraps)) return false;
      if (cur->DataType == dtChoice) {
        TQsLexemInfo* inner = cur;
        if (!Resolve(inner, cur, tag, len, indef, base, limit, pos, wraps)) return false;
      }
    }
    if (!DecodeElement(child, cur, tag, len, indef, base, limit, size, tagPos, pos, wraps, depth)) return false;
    ++i;
  }
  return true;
}

}  // namespace
bool TQsASN1Compiler::ParseStream(TQsASN1Description description, TStream& stream) {
  if (OwnedStream.get() != &stream) OwnedStream.reset();
  InstallTree(description);
  const std::int64_t start = stream.GetPosition();
  Root->Offset = start;
  Root->HeaderSize = 0;
  Root->Size = stream.GetSize() - start;
  if (Root->Size < 0) Root->Size = 0;
  Root->Stream = &stream;
  TDecoder decoder(stream, DerOnly, Root->Size);
  std::int64_t pos = 0;
  return decoder.DecodeList(Root.get(), pos, 0);
}

// ---- Encoding ----

namespace {

int LengthOctets(std::int64_t n) {
  if (n < 128) return 1;
  int k = 0;
  for (std::uint64_t v = static_cast<std::uint64_t>(n); v != 0; v >>= 8) ++k;
  return 1 + k;
}

void WriteLength(TBytes& out, std::int64_t n) {
  if (n < 128) {
    out.push_back(static_cast<Byte>(n));
    return;
  }
  const int k = LengthOctets(n) - 1;
  out.push_back(static_cast<Byte>(0x80 | k));
  for (int i = k - 1; i >= 0; --i) out.push_back(static_cast<Byte>(static_cast<std::uint64_t>(n) >> (i * 8)));
}

bool IsNullNode(const TQsLexemInfo* n) { return (n->Status & lsIsNull) != 0 && n->DataType != dtNull; }
bool IsEncoded(const TQsLexemInfo* n) { return (n->Status & lsIsEncodedData) != 0; }
bool IsPreDefined(const TQsLexemInfo* n) { return (n->Status & lsIsPreDefined) != 0; }
bool HasExplicitTag(const TQsLexemInfo* n) {
  return n->Tag >= 0x80 && n->Tag != NoTag && (n->Status & lsIsImplicit) == 0;
}
bool HasImplicitTag(const TQsLexemInfo* n) {
  return n->Tag >= 0x80 && n->Tag != NoTag && (n->Status & lsIsImplicit) != 0;
}
bool IsHeaderless(const TQsLexemInfo* n) { return n->GetClass() == lcRoot || n->IsItemContainer; }

class TEncoder {
 public:
  // Content sizes bottom-up; returns the node's encoded size (0 when the
  // node is not written).
  std::int64_t Measure(TQsLexemInfo* node, int depth) {
    if (depth > MaxTemplateDepth) throw EQsError(seInternalError);
    if (IsNullNode(node) && !IsHeaderless(node)) return 0;
    if (IsHeaderless(node)) {
      if (IsEncoded(node)) return node->Size = static_cast<std::int64_t>(node->Value.size());
      std::int64_t sum = 0;
      for (auto& c : static_cast<TQsComplexLexemInfo*>(node)->Children) sum += Measure(c.get(), depth + 1);
      return node->Size = sum;
    }
    const TQsASN1DataType t = node->DataType;
    std::int64_t size = 0;
    if (t == dtChoice && !IsEncoded(node)) {
      auto* choice = static_cast<TQsComplexLexemInfo*>(node);
      if (choice->ChosenIndex < 0 || choice->ChosenIndex >= static_cast<int>(choice->Children.size()))
        throw EQsError(seChoiceLexemNotDefined);
      TQsLexemInfo* alt = choice->Children[choice->ChosenIndex].get();
      const std::int64_t altSize = Measure(alt, depth + 1);
      node->Status = static_cast<TQsLexemStatus>((node->Status & ~(lsIsNull | lsIsEncodedData)) |
                                                 (alt->Status & (lsIsNull | lsIsEncodedData)));
      if (IsNullNode(alt)) return 0;
      node->Size = altSize;
      node->HeaderSize = 0;
      if (node->Tag >= 0x80 && node->Tag != NoTag) return 1 + LengthOctets(altSize) + altSize;
      return altSize;
    }
    switch (t) {
      case dtNull: size = 0; break;
      case dtBoolean:
      case dtUTCTime:
      case dtGeneralizedTime: size = static_cast<std::int64_t>(node->Value.size()); break;
      case dtInteger:
      case dtEnumerated:
        if (node->Value.empty()) node->Value = TBytes{0};
        size = static_cast<std::int64_t>(node->Value.size());
        break;
      case dtObjectIdentifier:
        if (node->Value.empty() && node->GetClass() == lcOid &&
            !static_cast<TQsOidLexemInfo*>(node)->PredefinedOId.empty())
          node->Value = TQsASN1Writer::WriteOId(static_cast<TQsOidLexemInfo*>(node)->PredefinedOId);
        size = static_cast<std::int64_t>(node->Value.size());
        break;
      default:
        if (IsPreDefined(node)) {
          size = node->Size;
        } else if (!node->Value.empty() || node->GetClass() < lcComplex) {
          size = static_cast<std::int64_t>(node->Value.size());
        } else if (node->GetClass() == lcArray && static_cast<TQsArrayLexemInfo*>(node)->Items) {
          for (auto& item : *static_cast<TQsArrayLexemInfo*>(node)->Items) size += Measure(item.get(), depth + 1);
        } else {
          auto* complex = static_cast<TQsComplexLexemInfo*>(node);
          for (auto& c : complex->Children) size += Measure(c.get(), depth + 1);
          if (t == dtBit && !complex->Children.empty()) size += 1;
        }
        break;
    }
    node->Size = size;
    if (IsEncoded(node)) {
      node->HeaderSize = 0;
      return HasExplicitTag(node) ? 1 + LengthOctets(size) + size : size;
    }
    if (t == dtImplicitArray) {
      node->HeaderSize = 0;
      return size;
    }
    const std::int64_t header = 1 + LengthOctets(size);
    if (HasExplicitTag(node)) {
      node->HeaderSize = static_cast<std::int32_t>(header);
      return 1 + LengthOctets(header + size) + header + size;
    }
    node->HeaderSize = static_cast<std::int32_t>(header);
    return header + size;
  }

  void Write(TQsLexemInfo* node) {
    if (IsNullNode(node) && !IsHeaderless(node)) return;
    if (IsHeaderless(node)) {
      node->Offset = static_cast<std::int64_t>(Out.size());
      if (IsEncoded(node)) Out.insert(Out.end(), node->Value.begin(), node->Value.end());
      else
        for (auto& c : static_cast<TQsComplexLexemInfo*>(node)->Children) Write(c.get());
      return;
    }
    const TQsASN1DataType t = node->DataType;
    if (t == dtChoice && !IsEncoded(node)) {
      auto* choice = static_cast<TQsComplexLexemInfo*>(node);
      if (node->Tag >= 0x80 && node->Tag != NoTag) {
        Out.push_back(node->Tag);
        WriteLength(Out, node->Size);
      }
      node->Offset = static_cast<std::int64_t>(Out.size());
      Write(choice->Children[choice->ChosenIndex].get());
      return;
    }
    if (IsEncoded(node)) {
      if (HasExplicitTag(node)) {
        Out.push_back(node->Tag);
        WriteLength(Out, node->Size);
      }
      node->Offset = static_cast<std::int64_t>(Out.size());
      if (!IsPreDefined(node)) Out.insert(Out.end(), node->Value.begin(), node->Value.end());
      return;
    }
    const std::uint8_t universal = QsASN1Types::DataTypeToTag(t);
    if (t != dtImplicitArray) {
      if (HasExplicitTag(node)) {
        Out.push_back(node->Tag);
        WriteLength(Out, node->HeaderSize + node->Size);
        Out.push_back(universal);
        WriteLength(Out, node->Size);
      } else if (HasImplicitTag(node)) {
        Out.push_back(node->Tag);
        WriteLength(Out, node->Size);
      } else {
        Out.push_back(universal);
        WriteLength(Out, node->Size);
      }
    }
    node->Offset = static_cast<std::int64_t>(Out.size());
    if (IsPreDefined(node)) return;
    if (!node->Value.empty() || node->GetClass() < lcComplex) {
      Out.insert(Out.end(), node->Value.begin(), node->Value.end());
    } else if (node->GetClass() == lcArray && static_cast<TQsArrayLexemInfo*>(node)->Items) {
      for (auto& item : *static_cast<TQsArrayLexemInfo*>(node)->Items) Write(item.get());
    } else {
      auto* complex = static_cast<TQsComplexLexemInfo*>(node);
      if (t == dtBit && !complex->Children.empty()) Out.push_back(0);
      for (auto& c : complex->Children) Write(c.get());
    }
  }

  TBytes Out;
};

}  // namespace

TBytes TQsASN1Compiler::Build() {
  if (!Root || Root->Children.empty()) throw EQsError(seInternalError);
  TEncoder encoder;
  const std::int64_t total = encoder.Measure(Root.get(), 0);
  encoder.Out.reserve(static_cast<std::size_t>(total));
  encoder.Write(Root.get());
  return std::move(encoder.Out);
}

// The nine SQLGetInfo sequence matchers.
#include "driver/ODBC_ClientDetection.h"

#include <vector>

namespace {

// How a matcher treats a type other than the one it expects.
enum TStrayRule : std::uint8_t {
  srIgnore,      // other types between the steps are ignored
  srOneBetween,  // one stray forgiven between two steps; the last step is a fixed type, strays ignored
  srOneOverall,  // one stray forgiven over the whole sequence
  srNone,        // any stray ends the matcher
};

struct TMatcherDef {
  TStrayRule Rule;
  unsigned Flag;
  std::vector<std::uint16_t> Sequence;
};

// Indexed by TMatcherId.
const TMatcherDef& Definition(TMatcherId id) {
  static const TMatcherDef defs[MatcherCount] = {
      {srIgnore, cfCompatA, {23, 24, 81, 79, 83, 78, 81, 72, 82, 44, 43, 144, 150, 167, 146, 151, 168, 111, 16}},
      {srOneBetween, cfCompatB, {23,  24,  81,  79,  83,  78,  81, 72, 82, 44, 43, 144,
                                 150, 167, 146, 151, 168, 111, 16, 23, 24, 46, 17, 93}},
      {srOneOverall, cfCompatC, {23, 24, 81, 46, 23, 17, 18, 7, 152, 118, 92}},
      {srNone, cfCompatD, {23, 24, 81, 111, 39, 29, 17, 18, 13, 16, 6}},
      {srNone, cfCompatD, {23, 24, 81, 1750, 6, 1, 17, 23, 24, 81}},
      {srNone, cfCompatE, {23, 24, 81, 52, 105, 17}},
      {srNone, cfCompatE, {52, 105, 17}},
      {srNone, cfCompatF, {77, 1, 23, 24, 81, 6, 7}},
      {srNone, cfCompatG, {23, 24, 81, 18, 7, 17, 6, 47}},
  };
  return defs[id];
}

}  // namespace

unsigned TClientDetector::Advance(TMatcherId id, std::uint16_t infoType) {
  TSequenceMatcher& m = Matchers[id];
  if (m.Step < 0) return 0;
  const TMatcherDef& def = Definition(id);
  const auto length = static_cast<std::int32_t>(def.Sequence.size());
  const bool match = infoType == def.Sequence[static_cast<std::size_t>(m.Step)];
  if (def.Rule == srOneBetween && m.Step == length - 1) {
    // The final type completes; anything else waits.
    if (!match) return 0;
  } else if (!match) {
    switch (def.Rule) {
      case srIgnore:
        break;
      case srOneBetween:
        if (m.Misses >= 1)
          m.Step = -1;
        else
          ++m.Misses;
        break;
      case srOneOverall:
        if (++m.Misses > 1) m.Step = -1;
        break;
      case srNone:
        m.Step = -1;
        break;
    }
    return 0;
  }
  ++m.Step;
  if (def.Rule == srOneBetween) m.Misses = 0;
  if (m.Step < length) return 0;
  m.Step = -1;
  return def.Flag;
}

unsigned TClientDetector::DetectClientA(std::uint16_t infoType) {
  return Advance(miA1, infoType) | Advance(miA2, infoType);
}

unsigned TClientDetector::DetectClientB(std::uint16_t infoType) { return Advance(miB, infoType); }

unsigned TClientDetector::DetectClientC(std::uint16_t infoType) {
  return Advance(miC1, infoType) | Advance(miC2, infoType);
}

unsigned TClientDetector::DetectClientD(std::uint16_t infoType) {
  return Advance(miD1, infoType) | Advance(miD2, infoType);
}

unsigned TClientDetector::DetectClientE(std::uint16_t infoType) { return Advance(miE, infoType); }

unsigned TClientDetector::DetectClientF(std::uint16_t infoType) { return Advance(miF, infoType); }

unsigned TClientDetector::Detect(std::uint16_t infoType) {
  return DetectClientA(infoType) | DetectClientB(infoType) | DetectClientC(infoType) | DetectClientD(infoType) |
         DetectClientE(infoType) | DetectClientF(infoType);
}

void TClientDetector::Reset() { Matchers.fill(TSequenceMatcher{}); }

namespace ODBC_ClientDetection {

bool IsJetClientName(const std::string& name) { return name == "Microsoft Jet"; }

}  // namespace ODBC_ClientDetection

// Recognition of client applications by the order of their SQLGetInfo
// requests.
//
// A connection keeps one TClientDetector: nine sequence matchers, each a step
// counter (the index of the next expected information type, -1 once the
// matcher has completed or given up) and a miss counter. Every SQLGetInfo
// call feeds its information type to the six Detect operations in order; a
// matcher that sees its whole sequence reports the compatibility flag it
// stands for, and the connection sets that flag on itself. The
// matchers differ in how they treat a type that is not the next expected
// one: ignored (A1), one stray forgiven between two steps (A2), one stray
// forgiven over the whole sequence (B), or none (C1 .. F). Reset starts all
// matchers over.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Compatibility flags of a connection, as bits of a detection result.
enum TCompatFlag : unsigned {
  cfCompatA = 1u << 0,
  cfCompatB = 1u << 1,
  cfCompatC = 1u << 2,
  cfCompatD = 1u << 3,
  cfCompatE = 1u << 4,
  cfCompatF = 1u << 5,
  cfCompatG = 1u << 6,
};

// The progress of one matcher.
struct TSequenceMatcher {
  std::int32_t Step = 0;    // next expected index; -1 when ended
  std::int32_t Misses = 0;  // stray types seen
};

// The matchers, in the order of their counters.
enum TMatcherId : std::uint8_t { miA1, miA2, miB, miC1, miC2, miD1, miD2, miE, miF, MatcherCount };

class TClientDetector {
 public:
  // Each advances its matchers with one information type and answers the
  // flags (TCompatFlag bits) of the matchers that completed with it.
  unsigned DetectClientA(std::uint16_t infoType);  // A1, A2
  unsigned DetectClientB(std::uint16_t infoType);  // B
  unsigned DetectClientC(std::uint16_t infoType);  // C1, C2
  unsigned DetectClientD(std::uint16_t infoType);  // D1, D2
  unsigned DetectClientE(std::uint16_t infoType);  // E
  unsigned DetectClientF(std::uint16_t infoType);  // F
  // All six in order.
  unsigned Detect(std::uint16_t infoType);
  // Every counter back to 0.
  void Reset();

  const TSequenceMatcher& Matcher(TMatcherId id) const { return Matchers[id]; }

 private:
  unsigned Advance(TMatcherId id, std::uint16_t infoType);

  std::array<TSequenceMatcher, MatcherCount> Matchers{};
};

namespace ODBC_ClientDetection {

// The application name (connection attribute 30002) that asks for Jet
// compatibility: exactly "Microsoft Jet".
bool IsJetClientName(const std::string& name);

}  // namespace ODBC_ClientDetection

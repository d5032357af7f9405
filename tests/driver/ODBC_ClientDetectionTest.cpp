// The SQLGetInfo sequence matchers: each known order sets its flag, the
// stray rules of each matcher, and starting over after Reset.
#include <gtest/gtest.h>

#include <vector>

#include "driver/ODBC_ClientDetection.h"

namespace {

using TTypes = std::vector<std::uint16_t>;

// Shared start of the long cases. It holds 81 twice, so a step is identified by its place in the
// order and not by the type alone.
const TTypes kA1 = {23, 24, 81, 79, 83, 78, 81, 72, 82, 44, 43, 144, 150, 167, 146, 151, 168, 111, 16};

// Takes the first list by value, so extending it leaves the shared constant untouched and calls
// can be nested.
TTypes Concat(TTypes a, const TTypes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Merges the flags of all calls, so a test learns that a flag was raised but not at which type.
// The detector is passed by reference, so its progress carries over into the next call.
unsigned Feed(TClientDetector& detector, const TTypes& types) {
  unsigned flags = 0;
  for (std::uint16_t type : types) flags |= detector.Detect(type);
  return flags;
}

TEST(ODBCClientDetection, Sequences) {
  struct TCase {
    const char* Name;
    TTypes Types;
    unsigned Flags;
  };
  TTypes a1WithStrays;
  for (std::uint16_t type : kA1) a1WithStrays.insert(a1WithStrays.end(), {type, 10, 4});
  TTypes a2Strays;  // one stray between steps is forgiven
  for (std::uint16_t type : Concat(kA1, {23, 24, 46, 17})) a2Strays.insert(a2Strays.end(), {9, type});
  // Stray rules differ. "A2 one stray per step" passes with many strays in total, while "B two
  // strays" fails although its two strays sit at different steps.
  const TCase cases[] = {
      {"A1 alone", kA1, cfCompatA},
      {"A1 with other types between", a1WithStrays, cfCompatA},
      {"A2 ends on 93", Concat(Concat(kA1, {23, 24, 46, 17}), {5, 6, 93}), cfCompatA | cfCompatB},
      {"A2 without 93", Concat(kA1, {23, 24, 46, 17}), cfCompatA},
      {"A2 one stray per step", Concat(a2Strays, {93}), cfCompatA | cfCompatB},
      {"A2 two strays", Concat(Concat({23, 24, 9, 9}, TTypes(kA1.begin() + 2, kA1.end())), {23, 24, 46, 17, 93}),
       cfCompatA},
      {"B", {23, 24, 81, 46, 23, 17, 18, 7, 152, 118, 92}, cfCompatC},
      {"B one stray", {23, 24, 81, 46, 1, 23, 17, 18, 7, 152, 118, 92}, cfCompatC},
      {"B two strays", {23, 24, 1, 81, 46, 1, 23, 17, 18, 7, 152, 118, 92}, 0},
      {"C1", {23, 24, 81, 111, 39, 29, 17, 18, 13, 16, 6}, cfCompatD},
      {"C2", {23, 24, 81, 1750, 6, 1, 17, 23, 24, 81}, cfCompatD},
      {"D1", {23, 24, 81, 52, 105, 17}, cfCompatE},
      {"D2", {52, 105, 17}, cfCompatE},
      {"D2 not first", {1, 52, 105, 17}, 0},
      {"E", {77, 1, 23, 24, 81, 6, 7}, cfCompatF},
      {"E with a stray", {77, 1, 23, 24, 2, 81, 6, 7}, 0},
      {"F", {23, 24, 81, 18, 7, 17, 6, 47}, cfCompatG},
      {"nothing", {1, 2, 3, 4, 5, 6, 7, 8}, 0},
  };
  for (const TCase& c : cases) {
    // A new detector per case, since leftover progress would break cases such as "D2 not first",
    // where position from the start matters.
    TClientDetector detector;
    EXPECT_EQ(Feed(detector, c.Types), c.Flags) << c.Name;
  }
}

TEST(ODBCClientDetection, CompletedAndEndedMatchersStayEndedUntilReset) {
  TClientDetector detector;
  EXPECT_EQ(Feed(detector, {52, 105, 17}), cfCompatE);
  // Step -1 marks an ended matcher, which is why the same three types raise nothing the second
  // time.
  EXPECT_EQ(detector.Matcher(miD2).Step, -1);
  EXPECT_EQ(Feed(detector, {52, 105, 17}), 0u);
  detector.Reset();
  for (int id = 0; id < MatcherCount; ++id) {
    EXPECT_EQ(detector.Matcher(static_cast<TMatcherId>(id)).Step, 0);
    EXPECT_EQ(detector.Matcher(static_cast<TMatcherId>(id)).Misses, 0);
  }
  EXPECT_EQ(Feed(detector, {52, 105, 17}), cfCompatE);
}

TEST(ODBCClientDetection, JetClientName) {
  // The match is exact: case and a trailing blank both count.
  EXPECT_TRUE(ODBC_ClientDetection::IsJetClientName("Microsoft Jet"));
  EXPECT_FALSE(ODBC_ClientDetection::IsJetClientName("microsoft jet"));
  EXPECT_FALSE(ODBC_ClientDetection::IsJetClientName("Microsoft Jet "));
}

}  // namespace

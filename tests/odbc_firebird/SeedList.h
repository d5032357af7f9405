// The seeds a seeded test runs, from the text of an environment variable:
// a count ("40": seeds 1 to 40), a range ("100-140") or a list of both
// ("7,9,20-22"). Shared by the seeded tests of this folder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace OdbcTest {

// The seeds text names (see above); text without ',' or '-' is a count.
inline std::vector<std::uint64_t> ParseSeeds(const std::string& text) {
  std::vector<std::uint64_t> seeds;
  if (text.find_first_of(",-") == std::string::npos) {
    for (std::uint64_t s = 1; s <= std::stoull(text); ++s) seeds.push_back(s);
    return seeds;
  }
  std::stringstream list(text);
  for (std::string item; std::getline(list, item, ',');) {
    const std::size_t dash = item.find('-');
    if (dash == std::string::npos) {
      seeds.push_back(std::stoull(item));
    } else {
      for (std::uint64_t s = std::stoull(item.substr(0, dash)); s <= std::stoull(item.substr(dash + 1)); ++s)
        seeds.push_back(s);
    }
  }
  return seeds;
}

// The seeds the environment variable name chooses, fallback when it is unset.
inline std::vector<std::uint64_t> SeedsFromEnvironment(const char* name, const char* fallback) {
  const char* given = std::getenv(name);
  return ParseSeeds(given != nullptr && *given != 0 ? given : fallback);
}

}  // namespace OdbcTest

// The folders' include direction: a source file of a layer includes headers
// of its own folder and of the layers it is built on (the brelix_layer lines
// of CMakeLists.txt, followed through), never of a layer above it. The
// driver library's composition file (driver/DriverLibrary.cpp, built into
// the shared library only) is the one file that sees every layer. The tests
// of a layer (tests/<layer>/ with its subfolders) follow the same rule, a
// test helper of tests/<layer>/ counting as that layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

using TLayerMap = std::map<std::string, std::vector<std::string>>;

// The layers and the layers each is built on, from CMakeLists.txt.
TLayerMap ReadLayers(const fs::path& root) {
  std::ifstream in(root / "CMakeLists.txt");
  TLayerMap layers;
  const std::regex line(R"(^\s*brelix_layer\(([a-z0-9_]+)((?:\s+[a-z0-9_]+)*)\s*\))");
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    std::istringstream below(m[2].str());
    std::vector<std::string>& list = layers[m[1].str()];
    for (std::string name; below >> name;) list.push_back(name);
  }
  return layers;
}

void Below(const TLayerMap& layers, const std::string& layer, std::set<std::string>& reached) {
  const auto found = layers.find(layer);
  if (found == layers.end()) return;
  for (const std::string& lower : found->second)
    if (reached.insert(lower).second) Below(layers, lower, reached);
}

// Checks the includes of one source file against the layers allowed to it;
// answers false for a file that is not C++ source.
bool CheckFile(const fs::path& root, const fs::path& file, const TLayerMap& layers,
               const std::set<std::string>& allowed) {
  if (file.extension() != ".h" && file.extension() != ".cpp") return false;
  static const std::regex include(R"(^\s*#\s*include\s*"(?:\.\./)?([a-z0-9_]+)/)");
  std::ifstream in(file);
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    std::smatch m;
    if (!std::regex_search(text, m, include)) continue;
    const std::string target = m[1].str();
    if (layers.count(target) == 0) continue;
    EXPECT_EQ(allowed.count(target), 1u) << file.lexically_relative(root).string() << ":" << number
                                         << " includes a header of the higher layer " << target;
  }
  return true;
}

TEST(Layering, IncludesPointDown) {
  const fs::path root(TestSupport::SourceDir());
  const TLayerMap layers = ReadLayers(root);
  ASSERT_GE(layers.size(), 12u);
  ASSERT_EQ(layers.count("driver"), 1u);
  ASSERT_EQ(layers.count("odbc_firebird"), 1u);
  std::size_t files = 0, testFiles = 0;
  for (const auto& [layer, lower] : layers) {
    std::set<std::string> allowed{layer};
    Below(layers, layer, allowed);
    const fs::path folder = root / layer;
    if (fs::is_directory(folder))
      for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "DriverLibrary.cpp" && CheckFile(root, entry.path(), layers, allowed)) ++files;
    const fs::path tests = root / "tests" / layer;
    if (fs::is_directory(tests))
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tests))
        if (entry.is_regular_file() && CheckFile(root, entry.path(), layers, allowed)) ++testFiles;
  }
  EXPECT_GT(files, 100u);
  EXPECT_GT(testFiles, 100u);
}

}  // namespace

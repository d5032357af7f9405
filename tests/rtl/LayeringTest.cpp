// The folders' include direction: a source file of a layer includes headers
// of its own folder and of the layers it is built on (the brelix_layer lines
// of CMakeLists.txt, followed through), never of a layer above it. The
// driver library's composition file (driver/DriverLibrary.cpp, built into
// the shared library only) is the one file that sees every layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

TEST(Layering, IncludesPointDown) {
  const fs::path root(BRELIX_SOURCE_DIR);
  const TLayerMap layers = ReadLayers(root);
  ASSERT_GE(layers.size(), 12u);
  ASSERT_EQ(layers.count("driver"), 1u);
  ASSERT_EQ(layers.count("odbc_firebird"), 1u);
  const std::regex include(R"(^\s*#\s*include\s*"([a-z0-9_]+)/)");
  std::size_t files = 0;
  for (const auto& [layer, lower] : layers) {
    const fs::path folder = root / layer;
    if (!fs::is_directory(folder)) continue;
    std::set<std::string> allowed{layer};
    Below(layers, layer, allowed);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      const fs::path& file = entry.path();
      if (file.extension() != ".h" && file.extension() != ".cpp") continue;
      if (file.filename() == "DriverLibrary.cpp") continue;
      ++files;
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
    }
  }
  EXPECT_GT(files, 100u);
}

}  // namespace

// The folders' include direction: a source file of a layer includes headers
// of its own folder and of the layers it is built on (the brelix_layer lines
// of CMakeLists.txt, followed through), never of a layer above it. A layer
// folder split into parts (keys/) holds one subfolder per part, and its
// brelix_layer_part lines give each part the parts and layers it is built
// on: a file of a part includes its own part and those, and the files at
// the top of such a folder include any of its parts. The driver library's
// composition file (driver/DriverLibrary.cpp, built into the shared library
// only) is the one file that sees every layer. The tests of a layer
// (tests/<layer>/ with its subfolders) follow the layer's rule, a test
// helper of tests/<layer>/ counting as that layer.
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

// Layers ("keys") and parts ("keys/asn1"), each with what it is built on.
using TLayerMap = std::map<std::string, std::vector<std::string>>;

struct TRules {
  TLayerMap built;                                       // layers and parts
  std::map<std::string, std::vector<std::string>> parts;  // layer -> its parts
};

// The layer a layer or part name belongs to ("keys/asn1" -> "keys").
std::string LayerOf(const std::string& name) { return name.substr(0, name.find('/')); }

// The layers and parts and what each is built on, from CMakeLists.txt.
TRules ReadRules(const fs::path& root) {
  std::ifstream in(root / "CMakeLists.txt");
  TRules rules;
  const std::regex line(R"(^\s*brelix_layer(_part)?\(([a-z0-9_]+(?:/[a-z0-9_]+)?)((?:\s+[a-z0-9_/]+)*)\s*\))");
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    const std::string name = m[2].str();
    if (m[1].matched != (name.find('/') != std::string::npos)) {
      ADD_FAILURE() << "CMakeLists.txt: a layer line names a part or a part line a layer: " << text;
      continue;
    }
    if (m[1].matched) rules.parts[LayerOf(name)].push_back(name);
    std::istringstream below(m[3].str());
    std::vector<std::string>& list = rules.built[name];
    for (std::string lower; below >> lower;) list.push_back(lower);
  }
  return rules;
}

void Below(const TLayerMap& built, const std::string& name, std::set<std::string>& reached) {
  const auto found = built.find(name);
  if (found == built.end()) return;
  for (const std::string& lower : found->second)
    if (reached.insert(lower).second) Below(built, lower, reached);
}

// What the files of a layer's top folder (and its tests) or of one part may
// include: the name itself, what it is built on, and for a layer all of its
// parts.
std::set<std::string> Allowed(const TRules& rules, const std::string& name) {
  std::set<std::string> allowed{name};
  Below(rules.built, name, allowed);
  const auto parts = rules.parts.find(name);
  if (parts != rules.parts.end()) allowed.insert(parts->second.begin(), parts->second.end());
  return allowed;
}

// Includes against the order of a layer's parts that the tree has and
// keeps; the test fails when one of them is gone, so the list stays true.
struct TCrossing {
  const char* file;
  const char* header;
  const char* reason;
};
const TCrossing Crossings[] = {
    {"keys/asn1/QsReaderWriter.cpp", "keys/ssh/QsSSH2DataHandler.h",
     "TSSH2DataReader::CreateFromPacket reads the payload of an SSH2 packet"},
    {"keys/key/QsVaultKeyImport.cpp", "keys/store/QsVaultStoredForm.h",
     "a key import falls back to reading an unprotected key record of the key store"},
    {"keys/store/QsVaultUser.h", "keys/ssh/QsSSHUtils.h",
     "a user account's channel permissions and connection information are SSH types"},
};

// The includes of the layer folders and tests: for each including name (a
// layer or part), the names its files include.
using TEdges = std::map<std::string, std::set<std::string>>;

class TChecker {
 public:
  TChecker(const fs::path& root, const TRules& rules) : Root(root), Rules(rules) {}

  // Checks the includes of one file of name (a layer's top folder or tests,
  // or a part); answers false for a file that is not C++ source.
  bool CheckFile(const fs::path& file, const std::string& name) {
    if (file.extension() != ".h" && file.extension() != ".cpp") return false;
    static const std::regex include(R"(^\s*#\s*include\s*"(?:\.\./)?([a-z0-9_]+)/(?:([a-z0-9_]+)/)?)");
    const std::string relative = file.lexically_relative(Root).generic_string();
    const std::set<std::string> allowed = Allowed(Rules, name);
    std::ifstream in(file);
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
      std::smatch m;
      if (!std::regex_search(text, m, include)) continue;
      std::string target = m[1].str();
      if (Rules.built.count(target) == 0) continue;
      const std::string part = target + "/" + m[2].str();
      // A part is a name of its own inside its layer; outside, its layer is.
      if (m[2].matched && Rules.built.count(part) == 1 && LayerOf(name) == target) target = part;
      Edges[name].insert(target);
      if (allowed.count(target) == 1) continue;
      if (IsCrossing(relative, text)) continue;
      ADD_FAILURE() << relative << ":" << number << " includes a header of " << target << ", which " << name
                    << " is not built on";
    }
    return true;
  }

  // The listed crossings that no file has (any more).
  std::vector<std::string> UnseenCrossings() const {
    std::vector<std::string> unseen;
    for (const TCrossing& crossing : Crossings)
      if (Seen.count(crossing.file + std::string(" ") + crossing.header) == 0)
        unseen.push_back(std::string(crossing.file) + " -> " + crossing.header + " (" + crossing.reason + ")");
    return unseen;
  }

  const TEdges& GetEdges() const { return Edges; }

 private:
  bool IsCrossing(const std::string& relative, const std::string& text) {
    for (const TCrossing& crossing : Crossings)
      if (relative == crossing.file && text.find(std::string("\"") + crossing.header + "\"") != std::string::npos) {
        Seen.insert(relative + " " + crossing.header);
        return true;
      }
    return false;
  }

  const fs::path Root;
  const TRules& Rules;
  TEdges Edges;
  std::set<std::string> Seen;
};

TEST(Layering, IncludesPointDown) {
  const fs::path root(TestSupport::SourceDir());
  const TRules rules = ReadRules(root);
  ASSERT_GE(rules.built.size(), 12u);
  ASSERT_EQ(rules.built.count("driver"), 1u);
  ASSERT_EQ(rules.built.count("odbc_firebird"), 1u);
  ASSERT_EQ(rules.parts.count("keys"), 1u);
  TChecker checker(root, rules);
  std::size_t files = 0, testFiles = 0;
  for (const auto& [name, lower] : rules.built) {
    if (name != LayerOf(name)) continue;
    const std::string& layer = name;
    const fs::path folder = root / layer;
    if (fs::is_directory(folder))
      for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_directory()) {
          // Every subfolder of a layer folder is one of its parts.
          const std::string part = layer + "/" + entry.path().filename().string();
          if (rules.built.count(part) == 0) {
            ADD_FAILURE() << part << " has no brelix_layer_part line in CMakeLists.txt";
            continue;
          }
          for (const fs::directory_entry& inner : fs::recursive_directory_iterator(entry.path())) {
            EXPECT_FALSE(inner.is_directory()) << inner.path() << ": a part holds no subfolders";
            if (inner.is_regular_file() && checker.CheckFile(inner.path(), part)) ++files;
          }
        } else if (entry.path().filename() != "DriverLibrary.cpp" && checker.CheckFile(entry.path(), layer)) {
          ++files;
        }
      }
    const fs::path tests = root / "tests" / layer;
    if (fs::is_directory(tests))
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tests))
        if (entry.is_regular_file() && checker.CheckFile(entry.path(), layer)) ++testFiles;
  }
  EXPECT_GT(files, 100u);
  EXPECT_GT(testFiles, 100u);
  for (const std::string& crossing : checker.UnseenCrossings())
    ADD_FAILURE() << "the listed crossing " << crossing << " is gone: drop it from the list";

  // A part lists each layer outside its own because it uses it: of keys/,
  // only the SSH part uses net/.
  for (const auto& [layer, parts] : rules.parts)
    for (const std::string& part : parts)
      for (const std::string& lower : rules.built.at(part)) {
        if (LayerOf(lower) == layer) continue;
        const auto used = checker.GetEdges().find(part);
        EXPECT_TRUE(used != checker.GetEdges().end() && used->second.count(lower) == 1)
            << part << " is listed as built on " << lower << " but includes none of its headers";
      }
}

}  // namespace

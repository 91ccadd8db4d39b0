// Keeps the folder dependency table of README.md true: every
// `#include "folder/..."` under src/ must name the including file's own
// folder or one that the table lets it include.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "testing/temp_dir.h"

namespace brimol {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = BRIMOL_SOURCE_DIR;

using FolderTable = std::map<std::string, std::set<std::string>>;

// The rows of the table that follows "| folder | may include |" in the
// README: each folder with the folders named in its second cell.
FolderTable readTable(const fs::path& readme) {
  std::ifstream in(readme);
  FolderTable table;
  std::string line;
  bool inTable = false;
  static const std::regex row(R"(^\|\s*([a-z_]+)\s*\|([^|]*)\|\s*$)");
  static const std::regex word("[a-z_]+");
  while (std::getline(in, line)) {
    if (line.rfind("| folder | may include |", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    std::smatch m;
    if (!std::regex_match(line, m, row)) break;
    std::set<std::string>& allowed = table[m[1]];
    const std::string cell = m[2];
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), word); it != std::sregex_iterator(); ++it) {
      allowed.insert(it->str());
    }
  }
  return table;
}

// Test code: the tests themselves, their fixtures and peers in testdata/,
// and the test support in testing/.
bool isTestCode(const fs::path& relative) {
  const std::string name = relative.filename().string();
  return name.find("_test") != std::string::npos || *relative.begin() == "testing" ||
         relative.generic_string().find("/testdata/") != std::string::npos;
}

struct Violation {
  std::string where;  // "folder/file.cpp:12"
  std::string text;
};

// Every include of a folder of ours in `root` that `table` does not allow.
// A folder missing from the table may include nothing of ours.
std::vector<Violation> violations(const fs::path& root, const FolderTable& table) {
  static const std::regex include(R"(^\s*#\s*include\s+"([a-z_]+)/)");
  std::vector<Violation> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const fs::path relative = fs::relative(entry.path(), root);
    if (relative.begin() == relative.end() || std::next(relative.begin()) == relative.end()) continue;
    const std::string folder = relative.begin()->string();
    std::set<std::string> allowed = table.contains(folder) ? table.at(folder) : std::set<std::string>{};
    allowed.insert(folder);
    // Test support is for tests alone: no row of product code names it.
    // Tests may also use the real seams, to run a reference peer.
    if (isTestCode(relative)) allowed.insert({"testing", "platform"});
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      if (std::regex_search(line, m, include) && fs::is_directory(root / m[1].str()) && !allowed.contains(m[1])) {
        found.push_back({relative.generic_string() + ":" + std::to_string(number), line});
      }
    }
  }
  return found;
}

TEST(FolderLayeringTest, EveryIncludeUnderSrcIsAllowedByTheReadmeTable) {
  const FolderTable table = readTable(kSourceRoot.parent_path() / "README.md");
  ASSERT_TRUE(table.contains("app") && table.contains("common")) << "no folder table in README.md";
  std::ostringstream report;
  for (const Violation& v : violations(kSourceRoot, table)) report << v.where << ": " << v.text << "\n";
  EXPECT_EQ(report.str(), "") << "includes the README's folder table does not allow";
}

TEST(FolderLayeringTest, ReportsAForbiddenIncludeWithFileAndLine) {
  const TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "agent");
  fs::create_directories(root / "monitor");
  fs::create_directories(root / "common");
  fs::create_directories(root / "testing");
  std::ofstream(root / "agent" / "agent.h") << "#pragma once\n#include \"common/x.h\"\n#include \"monitor/m.h\"\n";
  std::ofstream(root / "monitor" / "m_test.cpp") << "#include \"agent/agent.h\"\n#include \"testing/fake.h\"\n";
  std::ofstream(root / "monitor" / "m.cpp") << "#include \"testing/fake.h\"\n";
  std::ofstream(root / "common" / "x.h") << "#include <vector>\n";
  std::ofstream(root / "testing" / "fake.h") << "#include \"monitor/m.h\"\n";
  const FolderTable table = {{"agent", {"common"}},
                             {"monitor", {"agent", "common"}},
                             {"common", {}},
                             {"testing", {"agent", "monitor", "common"}}};
  std::vector<Violation> found = violations(root, table);
  std::sort(found.begin(), found.end(), [](const Violation& a, const Violation& b) { return a.where < b.where; });
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].where, "agent/agent.h:3");
  EXPECT_EQ(found[0].text, "#include \"monitor/m.h\"");
  // Product code never includes test support, though tests beside it do.
  EXPECT_EQ(found[1].where, "monitor/m.cpp:1");
  EXPECT_EQ(found[1].text, "#include \"testing/fake.h\"");
}

}  // namespace
}  // namespace brimol

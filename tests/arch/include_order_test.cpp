// The folder order of ARCHITECTURE.md, checked on every "folder/..." include of the program's
// source folders: a folder includes only itself and folders below it; the subsystems of one tier
// may include each other as long as no cycle forms between them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Higher includes lower; equal tiers only within the subsystems.
const std::map<std::string, int> tiers = {
    {"app", 6},       {"server", 5},   {"jobs", 4},      {"chat", 4},     {"bot", 4},  {"maps", 4},
    {"gamefiles", 4}, {"gameproc", 4}, {"heartbeat", 4}, {"install", 4},  {"rat", 4},  {"live", 4},
    {"history", 4},   {"audit", 4},    {"notify", 4},
    {"activity", 3},  {"config", 2},   {"platform", 1},  {"core", 0},
};
constexpr int subsystemTier = 4;

struct Include {
  std::string from;    // folder of the including file
  std::string to;      // first path segment of the include
  std::string where;   // "file:line"
};

// Every #include "a/b" of the source folders, with its folder pair.
std::vector<Include> scanIncludes(const fs::path& root) {
  std::vector<Include> out;
  for (const auto& [folder, tier] : tiers) {
    const fs::path dir = root / folder;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      std::ifstream in(entry.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        const size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, 8, "#include") != 0) continue;
        const size_t open = line.find('"', at);
        if (open == std::string::npos) continue;
        const size_t slash = line.find('/', open);
        const size_t close = line.find('"', open + 1);
        if (slash == std::string::npos || close == std::string::npos || slash > close) continue;
        out.push_back({folder, line.substr(open + 1, slash - open - 1),
                       fs::relative(entry.path(), root).string() + ":" + std::to_string(n)});
      }
    }
  }
  return out;
}

// The folders on a cycle of the graph, as "a -> b -> a", or empty.
std::string findCycle(const std::map<std::string, std::set<std::string>>& edges) {
  std::map<std::string, int> state;  // 0 new, 1 on the path, 2 done
  std::vector<std::string> path;
  std::string found;
  std::function<bool(const std::string&)> visit = [&](const std::string& node) {
    state[node] = 1;
    path.push_back(node);
    if (auto it = edges.find(node); it != edges.end()) {
      for (const std::string& next : it->second) {
        if (state[next] == 1) {
          bool on = false;
          for (const std::string& p : path) {
            on = on || p == next;
            if (on) found += p + " -> ";
          }
          found += next;
          return true;
        }
        if (state[next] == 0 && visit(next)) return true;
      }
    }
    path.pop_back();
    state[node] = 2;
    return false;
  };
  for (const auto& [node, targets] : edges) {
    if (state[node] == 0 && visit(node)) return found;
  }
  return {};
}

TEST(IncludeOrder, EveryIncludeGoesDownTheFolderOrder) {
  const std::vector<Include> includes = scanIncludes(TVN_SOURCE_DIR);
  ASSERT_FALSE(includes.empty());
  for (const Include& inc : includes) {
    auto to = tiers.find(inc.to);
    if (inc.to == inc.from) continue;
    ASSERT_NE(to, tiers.end()) << inc.where << ": includes from \"" << inc.to << "/\", which is no source folder";
    const int fromTier = tiers.at(inc.from);
    EXPECT_TRUE(to->second < fromTier || (to->second == fromTier && fromTier == subsystemTier))
        << inc.where << ": " << inc.from << "/ must not include " << inc.to << "/";
  }
}

TEST(IncludeOrder, NoCycleBetweenFolders) {
  std::map<std::string, std::set<std::string>> edges;
  for (const Include& inc : scanIncludes(TVN_SOURCE_DIR)) {
    if (inc.to != inc.from && tiers.count(inc.to)) edges[inc.from].insert(inc.to);
  }
  EXPECT_EQ(findCycle(edges), "");
}

TEST(IncludeOrder, CycleFinderSeesACycle) {
  EXPECT_EQ(findCycle({{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}), "a -> b -> c -> a");
  EXPECT_EQ(findCycle({{"a", {"b", "c"}}, {"b", {"c"}}}), "");
}

}  // namespace

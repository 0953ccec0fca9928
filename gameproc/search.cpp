// The search for game folders for the first-run setup.
#include <algorithm>
#include <array>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "gameproc/process.h"
#include "platform/platform.h"

namespace tvn {

namespace fs = std::filesystem;

namespace {

// Never entered anywhere (compared with the lower-cased folder name).
constexpr std::array<std::string_view, 8> skippedEverywhere = {
    "windows", "$recycle.bin", "system volume information", "programdata",
    "users",   "appdata",      "windowsapps",               "msocache"};

// Never entered directly below "/" (compared as spelled).
constexpr std::array<std::string_view, 19> skippedBelowRoot = {
    "proc", "sys",  "dev",  "run",  "usr",  "lib",  "lib32", "lib64", "libx32",     "bin",
    "sbin", "etc",  "boot", "var",  "tmp",  "snap", "lost+found", "home", "root"};

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// How many folder levels below a Wine prefix's drive_c are read, below a Wine manager's root.
constexpr int prefixDepth = 4;

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

struct Search {
  const SearchOptions& opt;
  std::chrono::steady_clock::time_point deadline;
  std::vector<std::string> found;
  std::set<std::string> foundLower;
  std::map<platform::FolderId, int> visitedDepth;  // the most depth a folder was entered with

  std::chrono::steady_clock::time_point now() const {
    return opt.now ? opt.now() : std::chrono::steady_clock::now();
  }

  bool remote(const fs::path& dir) const { return opt.remote ? opt.remote(dir) : platform::onRemoteFileSystem(dir); }

  // manager: below a Wine manager's root, where each prefix's drive_c is read 4 levels deep.
  void visit(const fs::path& dir, int depth, bool throughLink, bool systemRoot, bool manager) {
    if (now() >= deadline || found.size() > 12) return;
    // Before anything else is asked of it: a folder there may block every call for minutes.
    if (remote(dir)) return;
    std::optional<platform::FolderId> id = platform::folderId(dir);
    if (!id) return;
    // A link never leads back into a folder seen before (a loop of links would otherwise eat
    // the deadline); any folder is entered again only with more depth left than before.
    auto seen = visitedDepth.find(*id);
    if (seen != visitedDepth.end() && (throughLink || seen->second >= depth)) return;
    visitedDepth[*id] = depth;

    Result<std::vector<platform::DirEntry>> read = platform::listDir(dir);
    if (read.err) return;
    std::vector<platform::DirEntry>* entries = &read.value;
    std::sort(entries->begin(), entries->end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
    for (const auto& e : *entries) {
      if (e.isDir || asciiLower(e.name) != "jointops.exe") continue;
      std::string spelled = platform::pathText(dir);
      if (foundLower.insert(asciiLower(spelled)).second) found.push_back(std::move(spelled));
      break;
    }
    if (depth == 0) return;
    for (const auto& e : *entries) {
      if (!e.isDir) continue;
      const std::string lower = asciiLower(e.name);
      if (listed(skippedEverywhere, lower)) continue;
      if (systemRoot && listed(skippedBelowRoot, e.name)) continue;
      const bool steam = lower == "steamapps" || lower == "common" || lower.find("steam") != std::string::npos;
      int below = steam ? depth : depth - 1;
      if (manager && lower == "drive_c") below = std::max(below, prefixDepth);
      visit(dir / platform::pathFromText(e.name), below, e.isLink, false, manager);
    }
  }
};

// The one search that runs, for sharedSearch. Made once and never destroyed: a search left to
// end alone may outlive every caller.
struct SharedSearch {
  std::mutex searchMu;  // guards running
  std::optional<std::shared_future<std::vector<std::string>>> running;
};

SharedSearch& sharedSearchState() {
  static SharedSearch* s = new SharedSearch;
  return *s;
}

}  // namespace

std::vector<std::string> sharedSearch(const SearchOptions& opt) {
  SharedSearch& shared = sharedSearchState();
  std::shared_future<std::vector<std::string>> answer;
  {
    std::lock_guard lock(shared.searchMu);
    if (shared.running) {
      answer = *shared.running;
    } else {
      auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
      answer = promise->get_future().share();
      shared.running = answer;
      std::thread([opt, promise, &shared] {
        std::vector<std::string> found;
        try {
          found = findJOCandidates(opt);
        } catch (...) {
          // Out of memory or the like: an empty answer, and the next search may start.
        }
        {
          std::lock_guard ended(shared.searchMu);
          shared.running.reset();
        }
        promise->set_value(std::move(found));
      }).detach();
    }
  }
  if (answer.wait_for(opt.limit + opt.limit / 10) != std::future_status::ready) return {};
  return answer.get();
}

SearchOptions defaultSearch() {
  SearchOptions opt;
  for (const platform::SearchStart& s : platform::gameSearchStarts()) {
    opt.roots.push_back({s.dir, s.depth, s.systemRoot, s.wineManager});
  }
  return opt;
}

std::vector<std::string> findJOCandidates() { return sharedSearch(defaultSearch()); }

std::vector<std::string> findJOCandidates(const SearchOptions& opt) {
  Search s{opt, {}, {}, {}, {}};
  s.deadline = s.now() + opt.limit;
  for (const SearchRoot& root : opt.roots) s.visit(root.dir, root.depth, false, root.systemRoot, root.wineManager);
  return s.found;
}

}  // namespace tvn

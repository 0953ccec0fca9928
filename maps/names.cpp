#include "maps/names.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>

#include "activity/log.h"
#include "config/config.h"
#include "core/pattern.h"
#include "core/text.h"
#include "platform/platform.h"

namespace tvn {

namespace fs = std::filesystem;

namespace {

const Pattern bangs("!");
const Pattern unsafeRun(R"([^A-Za-z0-9_.\-()]+)");
const Pattern underscoreRun("_+");
const Pattern mapName(R"(^#?[A-Za-z0-9_.\-()]+\.(bms|BMS)$)");
// Characters that would end or garble a line of the rename log: the C0 and C1 controls, DEL, and
// the Unicode line and paragraph separators.
const Pattern logBreaking(R"([\x00-\x1f\x7f\x{80}-\x{9f}\x{2028}\x{2029}])");

// A name from a folder listing that is no plain name (it would reach outside the folder).
bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

// Letter case by ASCII only, as names in the game folder are told apart: other characters (the
// Kelvin sign, whose Unicode lower case is "k") are compared as they are.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool asciiLowerEqual(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The name without its extension (the text before the last "."); the whole name when it has none.
std::string_view stemOf(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string_view extensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string logHeader() {
  std::tm t = platform::localTimeNow();
  return fmt::format("--- {:04}-{:02}-{:02} {:02}:{:02}\r\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min);
}

// A file name as the rename log shows it: every character that could break the line is a "?".
std::string logName(std::string_view name) { return patternReplaceAll(logBreaking, name, "?"); }

// Notes the first failure to write the rename log; the log is not written to after it.
void logFailed(FixReport& report, bool& logOpen, const Err& e) {
  logOpen = false;
  if (report.logError.empty()) report.logError = e.text;
}

std::vector<platform::DirEntry> sortedEntries(std::vector<platform::DirEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

// One fixing run: renames within dir, the rename log, and what happened.
struct FixRun {
  fs::path dir;
  bool logOpen = false;
  FixReport report;
  std::map<std::string, std::string> moved;  // old file name -> new one, this run

  enum class Outcome { renamed, taken, failed };

  Outcome rename(const std::string& from, const std::string& to) {
    Err e = platform::renameNoReplace(dir / platform::pathFromText(from), dir / platform::pathFromText(to));
    if (!e) {
      moved[from] = to;
      if (logOpen) {
        const std::string line = logName(from) + " -> " + logName(to) + "\r\n";
        if (Err logged = platform::appendFile(dir / renameLogName, line, 0644)) logFailed(report, logOpen, logged);
      }
      return Outcome::renamed;
    }
    if (e.code == std::errc::file_exists) {
      report.kept.push_back(from);
      return Outcome::taken;
    }
    report.failed.push_back(from);
    report.errors.push_back(e.text);
    return Outcome::failed;
  }
};

}  // namespace

Json toJson(const MapFile& m) {
  Json j = Json::object();
  j["base"] = m.Base;
  j["file"] = m.File;
  j["fixed"] = m.Fixed;
  j["need_fix"] = m.NeedFix;
  j["clash"] = m.Clash;
  return j;
}

std::string fixedName(std::string_view base) {
  std::string s = patternReplaceAll(bangs, foldAccents(base), "");
  s = patternReplaceAll(unsafeRun, s, "_");
  s = patternReplaceAll(underscoreRun, s, "_");
  size_t first = s.find_first_not_of('_');
  if (first == std::string::npos) return {};
  size_t last = s.find_last_not_of('_');
  return s.substr(first, last - first + 1);
}

bool isMapName(std::string_view entry) { return patternMatches(mapName, entry); }

namespace {

// The map files of dir (see scanMaps).
Result<std::vector<MapFile>> scanMapsIn(const std::string& dir) {
  Result<std::vector<MapFile>> r;
  if (dir.empty()) {
    r.err = error("no JO folder is set up");
    return r;
  }
  Result<std::vector<platform::DirEntry>> listed = platform::listDir(platform::pathFromText(dir));
  if (listed.err) {
    r.err = listed.err;
    return r;
  }
  std::vector<platform::DirEntry> entries = sortedEntries(std::move(listed.value));

  // How many entries have each lower-cased name: a clash needs another entry than the map itself.
  std::map<std::string, int> lowerNames;
  for (const auto& e : entries) ++lowerNames[asciiLower(e.name)];

  for (const auto& e : entries) {
    if (e.isDir || !plainName(e.name) || e.name.size() < 4) continue;
    std::string_view ext = std::string_view(e.name).substr(e.name.size() - 4);
    if (!asciiLowerEqual(ext, ".bms")) continue;
    MapFile m;
    m.File = e.name;
    m.Base = e.name.substr(0, e.name.size() - 4);
    std::string base = fixedName(m.Base);
    bool extOk = ext == ".bms" || ext == ".BMS";
    if (base.empty()) {
      m.NeedFix = true;  // nothing safe is left of the name: it must be renamed by hand
    } else {
      m.Fixed = base + std::string(extOk ? ext : ".bms");
      m.NeedFix = base != m.Base || !extOk;
      if (m.NeedFix) {
        std::string lowerFixed = asciiLower(m.Fixed);
        auto it = lowerNames.find(lowerFixed);
        int others = it == lowerNames.end() ? 0 : it->second;
        if (asciiLower(m.File) == lowerFixed) --others;
        m.Clash = others > 0;
      }
    }
    r.value.push_back(std::move(m));
  }
  std::vector<std::pair<std::string, MapFile>> keyed;
  keyed.reserve(r.value.size());
  for (auto& m : r.value) keyed.emplace_back(toLower(m.Base), std::move(m));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.File < b.second.File;
  });
  r.value.clear();
  for (auto& [key, m] : keyed) r.value.push_back(std::move(m));
  return r;
}

}  // namespace

Result<std::vector<MapFile>> scanMaps() { return scanMapsIn(confView()->JODir); }

// The renames themselves; fixMapNames logs their outcome.
static Result<FixReport> runFixMapNames() {
  Result<FixReport> r;
  const std::string dir = confView()->JODir;
  Result<std::vector<MapFile>> scan = scanMapsIn(dir);
  if (scan.err) {
    r.err = scan.err;
    return r;
  }
  FixRun run;
  run.dir = platform::pathFromText(dir);
  Result<std::vector<platform::DirEntry>> listed = platform::listDir(run.dir);
  std::vector<platform::DirEntry> entries = listed.err ? std::vector<platform::DirEntry>{}
                                                       : sortedEntries(std::move(listed.value));
  Err header = platform::appendFile(run.dir / renameLogName, logHeader(), 0644);
  run.logOpen = !header;
  if (header) logFailed(run.report, run.logOpen, header);

  std::map<std::string, std::string> newNames;  // ASCII-lower-cased old map file name -> new name
  for (const MapFile& m : scan.value) {
    if (!m.NeedFix) continue;
    if (m.Fixed.empty()) {
      run.report.unfixable.push_back(m.File);
      continue;
    }
    if (m.Clash) {
      run.report.skipped.push_back(m.Base);
      continue;
    }
    // The map file first: its companions follow only a map that got its new name.
    std::string newMapName;
    if (auto done = run.moved.find(m.File); done != run.moved.end()) {
      newMapName = done->second;  // already renamed as a companion of an earlier map
    } else if (run.rename(m.File, m.Fixed) == FixRun::Outcome::renamed) {
      newMapName = m.Fixed;
    } else {
      continue;
    }
    ++run.report.renamed;
    newNames[asciiLower(m.File)] = newMapName;

    std::string newBase = m.Fixed.substr(0, m.Fixed.size() - 4);
    for (const auto& e : entries) {
      if (e.isDir || !plainName(e.name) || e.name == m.File || run.moved.count(e.name) != 0) continue;
      if (asciiLower(stemOf(e.name)) != asciiLower(m.Base)) continue;
      std::string to = newBase + std::string(extensionOf(e.name));
      if (to == e.name) continue;
      run.rename(e.name, to);
    }
  }

  if (!newNames.empty()) {
    Err saved = updateConf([&](Config& c) {
      if (!c.Rotation) return;
      for (std::string& entry : *c.Rotation) {
        std::string_view t = trimSpace(entry);
        if (t.starts_with('#')) continue;  // a skipped entry stays as the user wrote it
        auto it = newNames.find(asciiLower(t));
        if (it != newNames.end()) entry = it->second;
      }
    });
    if (saved) run.report.saveError = "The maps were renamed, but the rotation list could not be saved: " + saved.text;
  }
  r.value = std::move(run.report);
  return r;
}

std::string fixMessage(const FixReport& r) {
  auto joined = [](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
  };
  std::string msg =
      r.logError.empty()
          ? fmt::format("Renamed {} map(s). A list is saved in renamed-maps.txt in your JO folder", r.renamed)
          : fmt::format("Renamed {} map(s). The list could not be saved in renamed-maps.txt ({})", r.renamed,
                        r.logError);
  if (!r.skipped.empty()) {
    msg += fmt::format(". Skipped {} because a file with the new name already exists: {}", r.skipped.size(),
                       joined(r.skipped));
  }
  if (!r.kept.empty()) {
    msg += fmt::format(". Kept the name of {} file(s) because the new name was taken while renaming: {}",
                       r.kept.size(), joined(r.kept));
  }
  if (!r.failed.empty()) {
    msg += fmt::format(". Could not rename {} file(s): {}", r.failed.size(), joined(r.failed));
  }
  if (!r.unfixable.empty()) {
    msg += fmt::format(". No safe name can be made for {} map(s); rename them by hand: {}", r.unfixable.size(),
                       joined(r.unfixable));
  }
  return msg;
}

Json fixSkips(const FixReport& r) {
  Json out = Json::array();
  auto add = [&out](const std::string& name, const std::string& reason) {
    out.push_back(Json{{"name", name}, {"reason", reason}});
  };
  for (const std::string& n : r.skipped) add(n, "a file with the new name already exists");
  for (const std::string& n : r.kept) add(n, "the new name was taken while renaming");
  for (size_t i = 0; i < r.failed.size(); ++i) {
    add(r.failed[i], i < r.errors.size() ? "could not be renamed: " + r.errors[i] : "could not be renamed");
  }
  for (const std::string& n : r.unfixable) add(n, "no safe name can be made; rename it by hand");
  return out;
}

Result<FixReport> fixMapNames() {
  Result<FixReport> r = runFixMapNames();
  if (r.err) return r;
  for (const std::string& why : r.value.errors) logf("err", "{}", why);
  logf("ok", "{}", fixMessage(r.value));
  if (!r.value.saveError.empty()) logf("err", "{}", r.value.saveError);
  return r;
}

}  // namespace tvn

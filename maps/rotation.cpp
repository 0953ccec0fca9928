/*
 * Checks the map rotation and the named presets and writes them to the settings. The check
 * functions return trimmed copies, while the save functions store what they are given without
 * checking it, so a caller checks first and saves the returned value. Writes go through updateConf
 * and are logged only after it reports no error.
 */
#include "maps/rotation.h"

#include <fmt/format.h>

#include "activity/log.h"
#include "config/config.h"
#include "core/pattern.h"
#include "core/text.h"
#include "maps/names.h"

namespace tvn {

namespace {

const Pattern presetNameDrop(R"([^\w .!()\-\[\]])");

std::vector<std::string> trimmedEntries(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const std::string& e : entries) {
    std::string_view t = trimSpace(e);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// The text in double quotes, with double quotes and backslashes in it escaped.
std::string quoteEntry(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

const Err errPresetsFull = badInput("You can keep up to 30 presets. Delete one first.");

Result<std::vector<std::string>> checkRotation(const std::vector<std::string>& entries) {
  Result<std::vector<std::string>> r;
  r.value = trimmedEntries(entries);
  for (const std::string& e : r.value) {
    // Names are checked before the count, so an overlong list with a bad name reports the name.
    if (!isMapName(e)) {
      r.err = badInput(quoteEntry(e) + " is not a valid map file name. Use names like Vex_CQB_TR.bms, without spaces.");
      return r;
    }
  }
  if (r.value.size() > rotationLimit) r.err = badInput("The rotation can hold up to 400 maps.");
  return r;
}

Err saveRotation(const std::vector<std::string>& entries) {
  if (Err e = updateConf([&](Config& c) { c.Rotation = entries; })) return e;
  logf("ok", "Rotation list saved ({} maps)", entries.size());
  return {};
}

Result<std::string> presetName(std::string_view raw) {
  Result<std::string> r;
  // Deleting comes before trimming because a deleted character can expose a space: "# Night"
  // becomes " Night", then "Night".
  r.value = std::string(trimSpace(patternReplaceAll(presetNameDrop, raw, "")));
  if (r.value.empty() || r.value.size() > presetNameLimit) r.err = badInput("Give the preset a name (up to 40 letters)");
  return r;
}

Result<std::vector<std::string>> checkPresetMaps(const std::vector<std::string>& entries) {
  Result<std::vector<std::string>> r;
  r.value = trimmedEntries(entries);
  for (const std::string& e : r.value) {
    if (!isMapName(e)) {
      r.err = badInput(e + " is not a valid map file name");
      return r;
    }
  }
  // Unlike the rotation, a preset may not be empty, and entries of blanks alone count as none.
  if (r.value.empty() || r.value.size() > rotationLimit) r.err = badInput("A preset holds 1 to 400 maps");
  return r;
}

Err savePreset(const std::string& name, const std::vector<std::string>& maps) {
  bool full = false;
  Err saved = updateConf([&](Config& c) {
    // The count is tested inside the update, against the settings being changed. At 30 presets a
    // known name still passes, since replacing adds nothing.
    if (c.Presets.size() >= presetLimit && c.Presets.count(name) == 0) {
      full = true;
      return;
    }
    c.Presets[name] = maps;
  });
  // The callback has no way to return a refusal, so it leaves through this flag, which is looked
  // at before the result of updateConf.
  if (full) return errPresetsFull;
  if (saved) return saved;
  logf("ok", "Preset saved: {} ({} maps)", name, maps.size());
  return {};
}

Err deletePreset(const std::string& name) {
  if (Err e = updateConf([&](Config& c) { c.Presets.erase(name); })) return e;
  logf("ok", "Preset deleted: {}", name);
  return {};
}

Json presetList() {
  // Holding the pointer keeps the settings object alive while c refers into it.
  const std::shared_ptr<const Config> held = confView();
  const Config& c = *held;
  Json list = Json::array();
  for (const auto& [name, maps] : c.Presets) {  // std::map: names in byte order
    Json p = Json::object();
    p["name"] = name;
    p["maps"] = maps ? Json(*maps) : Json::array();
    list.push_back(std::move(p));
  }
  return list;
}

}  // namespace tvn

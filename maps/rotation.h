#pragma once
// The rotation list and the saved rotations ("presets") kept in the settings.
#include <string>
#include <string_view>
#include <vector>

#include "core/err.h"
#include "core/json.h"

namespace tvn {

inline constexpr size_t rotationLimit = 400;   // entries of the rotation list or of one preset
inline constexpr size_t presetLimit = 30;      // presets kept at most
inline constexpr size_t presetNameLimit = 40;  // bytes of a preset name

// Trims every entry and drops empty ones. Refuses (with the message the user sees) the first
// entry that is no map file name, and more than 400 entries.
Result<std::vector<std::string>> checkRotation(const std::vector<std::string>& entries);
// Stores the entries as the rotation list and logs it.
Err saveRotation(const std::vector<std::string>& entries);

// The preset name rule: every character other than ASCII letters, digits, "_", space and
// ".!()-[]" deleted, white space at both ends removed. Refuses a result that is empty or longer
// than 40 bytes.
Result<std::string> presetName(std::string_view raw);
// Trims and checks the entries of a preset: 1 to 400 map file names.
Result<std::vector<std::string>> checkPresetMaps(const std::vector<std::string>& entries);

// Refusal of savePreset when 30 presets are kept and the name is new. Every refusal of this file
// has the kind badInput.
extern const Err errPresetsFull;
// Stores the maps under the name, replacing an older list of that name. With 30 presets kept, a
// new name is refused with errPresetsFull and nothing changes; any other error means the
// settings could not be saved. Logs what it saved.
Err savePreset(const std::string& name, const std::vector<std::string>& maps);
// Removes the preset of that name (a name that is not there is no error) and logs it.
Err deletePreset(const std::string& name);

// The presets for the page: [{"name", "maps"}], by name in byte order; an empty list when none.
Json presetList();

}  // namespace tvn

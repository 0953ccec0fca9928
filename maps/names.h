#pragma once
// The map files of the game folder: which names the game's rotation cannot take, and the run that
// renames them (with their companion files) to a safe form.
#include <string>
#include <string_view>
#include <vector>

#include "core/err.h"
#include "core/json.h"

namespace tvn {

struct MapFile {
  std::string Base;    // the file name without its four-character extension
  std::string File;    // the file name exactly as on disk
  std::string Fixed;   // the name the fixing run gives it; empty when no safe name can be made
  bool NeedFix = false;  // the name cannot enter the rotation as it is
  bool Clash = false;    // only with NeedFix: another entry of the folder already has the name Fixed (any case)
};

// Keys: base, file, fixed, need_fix, clash.
Json toJson(const MapFile& m);

// The safe base name: letters with accents made plain (foldAccents: é gives e, ß gives ss), "!"
// deleted, every run of other characters than ASCII letters, digits and "_.-()" made one "_",
// runs of "_" made one, "_" removed at both ends. May give an empty text.
std::string fixedName(std::string_view base);

// Whether a rotation or preset entry is a map file name the game takes: an optional "#", then
// ASCII letters, digits and "_.-()", then ".bms" or ".BMS".
bool isMapName(std::string_view entry);

// The map files (".bms" in any letter case, not folders) of the game folder that the settings
// name, sorted by lower-cased base name (then by file name). Fails when the folder cannot be read.
Result<std::vector<MapFile>> scanMaps();

struct FixReport {
  int renamed = 0;                   // maps whose own file got its new name
  std::vector<std::string> skipped;  // base names left alone because the new name already existed
  std::vector<std::string> kept;     // file names kept because the new name was taken while renaming
  std::vector<std::string> failed;   // file names the system refused to rename (for another reason)
  std::vector<std::string> errors;   // the system's text for each of failed
  std::vector<std::string> unfixable;  // map file names from which no safe name can be made
  std::string logError;  // why renamed-maps.txt could not be written (the first failure); empty when it was
  std::string saveError;  // why the rotation list could not be saved with the new names; empty when it was
};

// Renames every map that needs it, and the files of the same base name (letter case compared by
// ASCII only) beside it, within the game folder; never replaces an existing entry. Appends one header and one line per renamed file
// to renamed-maps.txt, with every character of a name that could break the line (controls, line
// breaks) written as "?". The log is written only when it is a regular file of its own (never
// through a link); one that cannot be written does not stop the run and its error is reported in
// logError. Changes the rotation entries of renamed maps to the new names ("#" entries stay as
// they are); when the list cannot be saved, the report says why in saveError.
// The caller makes sure the game is not running. Fails only when the folder cannot be read
// (nothing is renamed then). Logs each error, the summary (fixMessage) and a failed save.
Result<FixReport> fixMapNames();

// The answer to a fixing run, as the user reads it.
std::string fixMessage(const FixReport& r);

// Every name a fixing run left as it was, with why, for the page to list until the next run:
// [{"name", "reason"}, ...] in the order skipped (clash), kept, failed (the system's text),
// unfixable; an empty list when every map got its new name.
Json fixSkips(const FixReport& r);

// The name of the rename log in the game folder.
inline constexpr const char* renameLogName = "renamed-maps.txt";

}  // namespace tvn

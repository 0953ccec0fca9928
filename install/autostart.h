#pragma once
// Start at log-in: a systemd user unit "tolvane.service" and its link in
// graphical-session.target.wants, the same files `systemctl --user enable` makes (on Windows the "Run" value "Tolvane" of the
// user's registry). The entry itself is written by platform/; this file chooses the program.
#include <chrono>
#include <filesystem>
#include <string>

#include "core/err.h"

namespace tvn {

// Where the unit lives: $XDG_CONFIG_HOME/systemd/user, else $HOME/.config/systemd/user; empty
// when neither is set.
std::filesystem::path systemdUserDir();

// The program path the unit starts, given the running program file and the folder the program
// is installed to: a program in that folder is named there (also when its file was replaced by
// an upgrade while it runs); a program anywhere else (a build folder, a portable copy) is named
// where it lies.
std::filesystem::path autostartProgram(const std::filesystem::path& running, const std::filesystem::path& installBindir);

// The unit's text for that program; an error when the path cannot be written into a unit (a
// line break in it). Quotes, backslashes, '%' and '$' in the path are escaped.
Result<std::string> autostartUnit(const std::filesystem::path& program);

// Writes the unit for program into unitDir and links it from graphical-session.target.wants (on),
// or removes the link and the unit (off; missing ones are fine); either way the link of the
// earlier form, in default.target.wants, goes. reload: ask the user's systemd to
// read its units again afterwards (best effort, its failure is ignored). Forgets the kept fact
// of autostartKnown. Changes run one at a time; a second one waits for the first.
Err setAutostartPath(const std::filesystem::path& program, bool on, const std::filesystem::path& unitDir, bool reload);

// setAutostartPath for the running program, in systemdUserDir, with the reload.
Err setAutostart(bool on);

// Whether the link graphical-session.target.wants/tolvane.service (or that of the earlier form,
// default.target.wants/tolvane.service) exists in systemdUserDir, asked afresh; the answer is
// kept for autostartKnown.
bool autostartEnabled();
bool autostartEnabledIn(const std::filesystem::path& unitDir);

// Whether the unit in systemdUserDir and its link are exactly what setAutostart(true) writes now:
// false for a unit of an earlier form or one that names another program. Asked afresh.
bool autostartCurrent();

// autostartEnabled as last learned: the kept answer while it is younger than the fact's age
// (5 s), was asked for the same systemdUserDir and no setAutostartPath came since; otherwise
// autostartEnabled() afresh. For the polled state.
bool autostartKnown();

// How long autostartKnown keeps an answer; tests shorten it. Returns the previous age.
std::chrono::milliseconds setAutostartFactAge(std::chrono::milliseconds age);

}  // namespace tvn

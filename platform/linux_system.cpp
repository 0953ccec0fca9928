// Linux backend of the OS layer: paths as text, file stamps, reading a file in pieces, and the
// systemd user unit that starts the program at log-in.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace tvn::platform {

namespace fs = std::filesystem;

namespace {

constexpr char unitName[] = "tolvane.service";

Err systemFailure(const char* op, const fs::path& path, int err) {
  std::string msg = std::strerror(err);
  if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  return systemError(std::string(op) + " " + path.string() + ": " + msg, std::error_code(err, std::generic_category()));
}

// The unit starts with the graphical session, so the game it starts has the session's display.
fs::path linkIn(const fs::path& unitDir) { return unitDir / "graphical-session.target.wants" / unitName; }
// Where units written before that were linked: at the user manager's start, without a display.
fs::path earlierLinkIn(const fs::path& unitDir) { return unitDir / "default.target.wants" / unitName; }

// Removes a file or link (a dangling link too); a missing one is fine.
Err removePresent(const fs::path& p) {
  std::error_code ec;
  if (fs::symlink_status(p, ec).type() == fs::file_type::not_found) return {};
  if (!fs::remove(p, ec) && ec) return systemError("could not remove " + p.string() + ": " + ec.message(), ec);
  return {};
}

// Whether the path leads to a folder (a link to one too).
bool isFolder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders directly in dir (links to folders too), in byte order of their names; none when
// dir cannot be read.
std::vector<fs::path> foldersIn(const fs::path& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<fs::path> out;
  for (const std::string& name : names) {
    if (isFolder(dir / name)) out.push_back(dir / name);
  }
  return out;
}

}  // namespace

std::string pathText(const fs::path& path) { return path.native(); }

fs::path pathFromText(std::string_view text) { return fs::path(std::string(text)); }

std::optional<FileStamp> fileStamp(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  FileStamp stamp;
  stamp.size = static_cast<unsigned long long>(st.st_size);
  stamp.modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return stamp;
}

Err readFilePieces(const fs::path& file, size_t pieceBytes, const std::function<bool(std::string_view)>& each) {
  if (pieceBytes == 0) pieceBytes = 1;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemFailure("open", file, errno);
  std::vector<char> piece(pieceBytes);
  Err err;
  for (;;) {
    const ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = systemFailure("read", file, errno);
      break;
    }
    if (n == 0 || !each(std::string_view(piece.data(), static_cast<size_t>(n)))) break;
  }
  ::close(fd);
  return err;
}

fs::path autostartPlace() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return fs::path(xdg) / "systemd" / "user";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".config" / "systemd" / "user";
  return {};
}

Result<std::string> autostartEntry(const fs::path& program) {
  Result<std::string> r;
  const std::string path = program.string();
  std::string quoted, condition;
  for (char c : path) {
    if (c == '\n' || c == '\r' || c == '\0') {
      r.err = error("the program's path cannot be written into the autostart unit: " + path);
      return r;
    }
    // systemd reads '\' and '"' as escapes inside quotes, '%' as a specifier and '$' as a variable;
    // a condition's path is taken as it stands, but for its specifiers.
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '%') quoted += '%';
    if (c == '$') quoted += '$';
    quoted += c;
    if (c == '%') condition += '%';
    condition += c;
  }
  // The graphical session's target: the unit starts once the session is there (the game window
  // needs its display) and stops with it. ConditionPathExists: once the program is removed, the
  // unit is skipped quietly instead of failing at every log-in.
  // KillMode=process: when the program ends (a quit, a crash before its restart) systemd stops only
  // the program. The game it started lives in the same unit and must keep running.
  r.value = "[Unit]\nDescription=Tolvane\nAfter=graphical-session.target\nPartOf=graphical-session.target\n"
            "ConditionPathExists=" + condition + "\n\n[Service]\nExecStart=\"" + quoted +
            "\" --background\nRestart=on-failure\nKillMode=process\n\n[Install]\nWantedBy=graphical-session.target\n";
  return r;
}

Err setAutostartIn(const fs::path& program, bool on, const fs::path& unitDir, bool reload) {
  if (unitDir.empty()) return error("neither XDG_CONFIG_HOME nor HOME is set, so there is no place for the autostart unit");
  const fs::path unit = unitDir / unitName;
  const fs::path link = linkIn(unitDir);
  Err err;
  if (on) {
    Result<std::string> text = autostartEntry(program);
    if (text.err) return text.err;
    if ((err = makeDirs(link.parent_path(), 0755))) return err;
    const fs::path tmp = unit.string() + ".tmp";
    if ((err = writeFile(tmp, text.value, 0644))) return err;
    if ((err = replaceFile(tmp, unit))) return err;
    // A unit written before starts no longer without a display.
    if ((err = removePresent(earlierLinkIn(unitDir)))) return err;
    // Only a link to this unit counts as ours: anything else in its place is replaced.
    if ((err = removePresent(link))) return err;
    std::error_code ec;
    fs::create_symlink(unit, link, ec);
    if (ec) return systemError("could not link " + link.string() + ": " + ec.message(), ec);
  } else {
    // The links first: without them the unit no longer starts at log-in.
    if ((err = removePresent(link))) return err;
    if ((err = removePresent(earlierLinkIn(unitDir)))) return err;
    if ((err = removePresent(unit))) return err;
  }
  if (reload) (void)runQuiet({"systemctl", "--user", "daemon-reload"}, std::chrono::seconds(5));
  return {};
}

bool autostartEnabledIn(const fs::path& unitDir) {
  if (unitDir.empty()) return false;
  for (const fs::path& link : {linkIn(unitDir), earlierLinkIn(unitDir)}) {
    std::error_code ec;
    if (fs::symlink_status(link, ec).type() != fs::file_type::not_found && !ec) return true;
  }
  return false;
}

bool autostartCurrentIn(const fs::path& program, const fs::path& unitDir) {
  if (unitDir.empty()) return false;
  Result<std::string> want = autostartEntry(program);
  Result<std::string> have = readFile(unitDir / unitName);
  if (want.err || have.err || have.value != want.value) return false;
  std::error_code ec;
  if (fs::read_symlink(linkIn(unitDir), ec) != unitDir / unitName || ec) return false;
  return fs::symlink_status(earlierLinkIn(unitDir), ec).type() == fs::file_type::not_found;
}

std::vector<SearchStart> gameSearchStarts() {
  std::vector<SearchStart> starts;
  const char* home = std::getenv("HOME");
  if (home && *home) {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    const fs::path base(h);
    starts.push_back({base, 3, false});
    const fs::path driveC = base / ".wine" / "drive_c";
    if (isFolder(driveC)) starts.push_back({driveC, 3, false});
    // The prefixes of the common Wine managers; a game there lies deeper below the home folder
    // than its search reaches.
    constexpr int prefixDepth = 4;
    for (const fs::path& prefix : foldersIn(base / "Games")) {
      if (isFolder(prefix / "drive_c")) starts.push_back({prefix / "drive_c", prefixDepth, false});
    }
    const fs::path lutris = base / ".local" / "share" / "lutris";
    if (isFolder(lutris)) starts.push_back({lutris, prefixDepth, false, true});
    for (const fs::path& bottle : foldersIn(base / ".local" / "share" / "bottles" / "bottles")) {
      if (isFolder(bottle / "drive_c")) starts.push_back({bottle / "drive_c", prefixDepth, false});
    }
    for (const fs::path& app : foldersIn(base / ".var" / "app")) {
      if (isFolder(app / "data")) starts.push_back({app / "data", prefixDepth, false, true});
    }
  }
  starts.push_back({"/", 3, true});
  return starts;
}

std::vector<std::string> programArgs(int argc, char** argv) {
  if (argc <= 1 || !argv) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace tvn::platform

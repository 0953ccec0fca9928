// Linux backend of the OS layer: reading and writing files, and the game's program file in its folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/writes.h"
#include "platform/platform.h"

namespace tvn::platform {

namespace fs = std::filesystem;

namespace {

Err osError(const char* op, const fs::path& path, int err) {
  std::string msg = std::strerror(err);
  if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  return systemError(std::string(op) + " " + path.string() + ": " + msg, std::error_code(err, std::generic_category()));
}

// Closes the descriptor when it goes out of scope, unless it was closed already.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and gives the error of close, 0 when it succeeded.
  int close() {
    int rc = ::close(fd);
    fd = -1;
    return rc == 0 ? 0 : errno;
  }
};

// Writes all bytes at the offset; 0 or the errno of the failing write.
int writeAll(int fd, std::string_view bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Flushes the file's data to disk; 0 or the errno.
int syncFd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Flushes the folder's entries (a rename or a new name in it) to disk.
Err syncDir(const fs::path& dir) {
  const fs::path d = dir.empty() ? fs::path(".") : dir;
  Fd f{::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (f.fd < 0) return osError("open", d, errno);
  if (int e = syncFd(f.fd)) return osError("fsync", d, e);
  return {};
}

// Reserves room for size bytes in the file, so later writes up to that size cannot run out of
// space. File systems that cannot reserve room are let through.
int reserve(int fd, size_t size) {
  if (size == 0) return 0;
  while (::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0) {
    if (errno == EINTR) continue;
    return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
  }
  return 0;
}

}  // namespace

Err makeDirs(const fs::path& dir, unsigned mode) {
  if (dir.empty()) return {};
  std::string path = dir.string();
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return osError("mkdir", part, errno);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return osError("mkdir", path, errno);
  if (!S_ISDIR(st.st_mode)) return osError("mkdir", path, ENOTDIR);
  return {};
}

Err writeFile(const fs::path& file, std::string_view bytes, unsigned mode, ExistingMode existing) {
  WriteInFlight counted;  // the quit waits for this write to end
  // The mode given to open applies only when the file is created, and the umask is taken off it.
  Fd f{::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode & 07777))};
  if (f.fd < 0) return osError("open", file, errno);
  // fchmod is not masked by the umask; it runs before the new bytes are in the file.
  if (existing == ExistingMode::force && ::fchmod(f.fd, static_cast<mode_t>(mode & 07777)) != 0) {
    return osError("chmod", file, errno);
  }
  if (int e = writeAll(f.fd, bytes, 0)) return osError("write", file, e);
  if (int e = syncFd(f.fd)) return osError("fsync", file, e);
  if (int e = f.close()) return osError("close", file, e);
  return {};
}

Err writeFileAtomic(const fs::path& file, std::string_view bytes, unsigned mode, ExistingMode existing) {
  WriteInFlight counted;  // the quit waits for this write to end
  fs::path tmp = file;
  tmp += ".tmp";
  // A temporary file left by a killed save would otherwise lend its permissions to the new one.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return osError("remove", tmp, errno);

  struct stat old {};
  const bool replacing = ::stat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode & 07777))};
  if (f.fd < 0) return osError("open", tmp, errno);
  // fchmod is not masked by the umask: the file gets exactly the permissions chosen here.
  if (existing == ExistingMode::force) {
    if (::fchmod(f.fd, static_cast<mode_t>(mode & 07777)) != 0) return osError("chmod", tmp, errno);
  } else if (replacing && ::fchmod(f.fd, old.st_mode & 07777) != 0) {
    return osError("chmod", tmp, errno);
  }
  if (int e = writeAll(f.fd, bytes, 0)) return osError("write", tmp, e);
  if (int e = syncFd(f.fd)) return osError("fsync", tmp, e);
  if (int e = f.close()) return osError("close", tmp, e);
  if (Err e = replaceFile(tmp, file)) return e;
  return syncDir(file.parent_path());
}

Err createFile(const fs::path& file, std::string_view bytes, unsigned mode) {
  WriteInFlight counted;  // the quit waits for this write to end
  // O_EXCL: an entry of that name, a dangling link included, fails the open with EEXIST.
  Fd f{::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode & 07777))};
  if (f.fd < 0) return osError("create", file, errno);
  const char* op = nullptr;
  int e = writeAll(f.fd, bytes, 0);
  if (e) op = "write";
  if (!e && (e = syncFd(f.fd))) op = "fsync";
  if (!e && (e = f.close())) op = "close";
  if (e) {
    ::unlink(file.c_str());  // the name was free before this call: only our own partial file goes
    return osError(op, file, e);
  }
  if (Err synced = syncDir(file.parent_path())) {
    ::unlink(file.c_str());
    return synced;
  }
  return {};
}

Err rewriteFile(const fs::path& file, std::string_view bytes, unsigned mode) {
  WriteInFlight counted;  // the quit waits for this write to end
  const bool existed = ::access(file.c_str(), F_OK) == 0;
  Fd f{::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode & 07777))};
  if (f.fd < 0) return osError("open", file, errno);
  if (int e = reserve(f.fd, bytes.size())) return osError("write", file, e);
  if (int e = writeAll(f.fd, bytes, 0)) return osError("write", file, e);
  while (::ftruncate(f.fd, static_cast<off_t>(bytes.size())) != 0) {
    if (errno != EINTR) return osError("truncate", file, errno);
  }
  if (int e = syncFd(f.fd)) return osError("fsync", file, e);
  if (int e = f.close()) return osError("close", file, e);
  if (!existed) return syncDir(file.parent_path());
  return {};
}

Result<unsigned> fileMode(const fs::path& file) {
  Result<unsigned> r;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    r.err = osError("stat", file, errno);
    return r;
  }
  r.value = st.st_mode & 07777;
  return r;
}

bool isMissing(const Err& err) { return err && err.code == std::errc::no_such_file_or_directory; }

Err replaceFile(const fs::path& from, const fs::path& to) {
  WriteInFlight counted;  // the quit waits for this write to end
  if (::rename(from.c_str(), to.c_str()) != 0) return osError("rename", from, errno);
  return {};
}

Result<std::string> readFile(const fs::path& file) {
  Result<std::string> r;
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    r.err = osError("open", file, errno);
    return r;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.err = osError("read", file, errno);
      break;
    }
    if (n == 0) break;
    r.value.append(buf, static_cast<size_t>(n));
  }
  return r;
}

fs::path gameProgram(const fs::path& folder) {
  static constexpr std::string_view name = "JointOps.exe";
  const fs::path usual = folder / std::string(name);
  // A file (or a link to one) that is there and is no folder.
  auto isProgram = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  };
  if (isProgram(usual)) return usual;
  auto sameName = [](std::string_view a) {
    if (a.size() != name.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      char w = name[i];
      if (w >= 'A' && w <= 'Z') w = static_cast<char>(w - 'A' + 'a');
      if (c != w) return false;
    }
    return true;
  };
  std::vector<std::string> spellings;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      if (sameName(e->d_name)) spellings.emplace_back(e->d_name);
    }
    ::closedir(dir);
  }
  std::sort(spellings.begin(), spellings.end());
  for (const std::string& s : spellings) {
    if (isProgram(folder / s)) return folder / s;
  }
  return usual;
}

}  // namespace tvn::platform

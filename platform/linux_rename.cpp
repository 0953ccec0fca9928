// Linux backend: folder listing, renames that never replace an existing entry, appending.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>  // RENAME_NOREPLACE
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace tvn::platform {

namespace fs = std::filesystem;

namespace {

Err fileError(const char* op, const fs::path& path, int err) {
  std::string msg = std::strerror(err);
  if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  return systemError(std::string(op) + " " + path.string() + ": " + msg, std::error_code(err, std::generic_category()));
}

// renameat2 through the system call: older C libraries lack the wrapper.
int renameNoReplaceCall(const char* from, const char* to) {
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
}

}  // namespace

Err renameNoReplace(const fs::path& from, const fs::path& to) {
  if (renameNoReplaceCall(from.c_str(), to.c_str()) == 0) return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return fileError("rename", from, err);
  // The file system cannot rename without replacing: a hard link fails when the name is taken,
  // and only then is the old name removed.
  if (::link(from.c_str(), to.c_str()) != 0) return fileError("rename", from, errno);
  if (::unlink(from.c_str()) != 0) {
    err = errno;
    ::unlink(to.c_str());
    return fileError("rename", from, err);
  }
  return {};
}

Err appendFile(const fs::path& file, std::string_view bytes, unsigned mode, bool flush) {
  // O_NOFOLLOW: a link in the file's place fails the open (ELOOP) instead of leading elsewhere.
  // O_NONBLOCK: opening a pipe does not wait for a reader (it fails, or opens and is refused below).
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP) {
      return systemError("open " + file.string() + ": it is a link, not a file",
                         std::error_code(err, std::generic_category()));
    }
    return fileError("open", file, err);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fileError("stat", file, err);
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    const char* what = !S_ISREG(st.st_mode) ? "it is not a regular file" : "it has other names (hard links)";
    return systemError("open " + file.string() + ": " + what,
                       std::make_error_code(std::errc::operation_not_permitted));
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fileError("write", file, err);
    }
    if (n == 0) {
      ::close(fd);
      return fileError("write", file, EIO);
    }
    done += static_cast<size_t>(n);
  }
  if (flush && ::fdatasync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fileError("flush", file, err);
  }
  if (::close(fd) != 0) return fileError("close", file, errno);
  return {};
}

}  // namespace tvn::platform

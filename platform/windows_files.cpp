// Windows backend of the OS layer: reading and writing files, folders and their listings.
//
// Files carry no permission bits on Windows: who may read or write one is the access list it
// inherits from its folder. The mode arguments therefore only decide the read-only attribute of
// a new file (a mode without any write bit), and fileMode reports 0444 or 0666 from it.
#include "platform/windows_common.h"

#include <winioctl.h>

#include <optional>
#include <utility>
#include <vector>

#include "core/writes.h"
#include "platform/platform.h"

namespace tvn::platform {

namespace fs = std::filesystem;
using win::fileError;
using win::Handle;
using win::wpath;

namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD newFileAttributes(unsigned mode) {
  return (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

// Opens for writing; the handle is never inherited (no security attributes ask for it).
HANDLE openForWrite(const fs::path& file, DWORD disposition, DWORD attributes, DWORD access = GENERIC_WRITE) {
  return ::CreateFileW(wpath(file).c_str(), access, shareAll, nullptr, disposition, attributes, nullptr);
}

// Writes all bytes at the handle's position; 0 or the error.
DWORD writeAll(HANDLE h, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD part = bytes.size() - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size() - done);
    DWORD wrote = 0;
    if (!::WriteFile(h, bytes.data() + done, part, &wrote, nullptr)) return ::GetLastError();
    if (wrote == 0) return ERROR_WRITE_FAULT;
    done += wrote;
  }
  return 0;
}

// Ends the file at size bytes.
DWORD setEnd(HANDLE h, size_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) ? 0 : ::GetLastError();
}

DWORD flush(HANDLE h) { return ::FlushFileBuffers(h) ? 0 : ::GetLastError(); }

// Writes bytes into an open file from its start, ends it there and flushes it.
Err writeWhole(HANDLE h, const fs::path& file, std::string_view bytes) {
  if (DWORD e = writeAll(h, bytes)) return fileError("write", file, e);
  if (DWORD e = setEnd(h, bytes.size())) return fileError("truncate", file, e);
  if (DWORD e = flush(h)) return fileError("flush", file, e);
  return {};
}

bool isFolder(const fs::path& p) {
  const DWORD a = ::GetFileAttributesW(wpath(p).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A handle to the file or folder itself, links followed, for reading its information only.
HANDLE openInfo(const fs::path& p) {
  return ::CreateFileW(wpath(p).c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

Err makeDirs(const fs::path& dir, unsigned /*mode*/) {
  if (dir.empty()) return {};
  fs::path part;
  for (const fs::path& piece : dir) {
    part /= piece;
    // The drive ("C:"), the root ("\") and a share ("\\server\share") are there or not; only the
    // folders below them are made.
    if (!part.has_relative_path() || piece == L"." || piece == L"..") continue;
    if (!::CreateDirectoryW(wpath(part).c_str(), nullptr)) {
      const DWORD e = ::GetLastError();
      if (e != ERROR_ALREADY_EXISTS && e != ERROR_ACCESS_DENIED) return fileError("mkdir", part, e);
      if (e == ERROR_ACCESS_DENIED && !isFolder(part)) return fileError("mkdir", part, e);
    }
  }
  if (!isFolder(dir)) {
    const DWORD a = ::GetFileAttributesW(wpath(dir).c_str());
    return fileError("mkdir", dir, a == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_DIRECTORY);
  }
  return {};
}

// Gives an existing file exactly the attributes that mode stands for (the read-only one or none),
// before its content changes; a missing file is fine.
Err forceAttributes(const fs::path& file, unsigned mode) {
  const DWORD old = ::GetFileAttributesW(wpath(file).c_str());
  if (old == INVALID_FILE_ATTRIBUTES || (old & FILE_ATTRIBUTE_DIRECTORY)) return {};
  const DWORD want = (old & ~FILE_ATTRIBUTE_READONLY & ~FILE_ATTRIBUTE_NORMAL) |
                     ((mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : 0);
  if (want != old && !::SetFileAttributesW(wpath(file).c_str(), want ? want : FILE_ATTRIBUTE_NORMAL)) {
    return fileError("chmod", file, ::GetLastError());
  }
  return {};
}

Err writeFile(const fs::path& file, std::string_view bytes, unsigned mode, ExistingMode existing) {
  WriteInFlight counted;  // the quit waits for this write to end
  if (existing == ExistingMode::force) {
    if (Err e = forceAttributes(file, mode | 0200)) return e;  // writable while it is written
  }
  // OPEN_ALWAYS and an explicit end rather than CREATE_ALWAYS: an existing file keeps its
  // attributes (CREATE_ALWAYS refuses a hidden one and drops others).
  Err written;
  {
    Handle f(openForWrite(file, OPEN_ALWAYS, newFileAttributes(mode)));
    if (!f.valid()) return fileError("open", file, ::GetLastError());
    written = writeWhole(f.h, file, bytes);
  }
  if (!written && existing == ExistingMode::force) return forceAttributes(file, mode);
  return written;
}

Err createFile(const fs::path& file, std::string_view bytes, unsigned mode) {
  WriteInFlight counted;  // the quit waits for this write to end
  // CREATE_NEW fails on any entry of that name, a link included (it is not followed).
  Handle f(::CreateFileW(wpath(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         newFileAttributes(mode) | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f.valid()) {
    DWORD e = ::GetLastError();
    if (e == ERROR_FILE_EXISTS) e = ERROR_ALREADY_EXISTS;
    return fileError("create", file, e);
  }
  Err err = writeWhole(f.h, file, bytes);
  if (err) {
    ::CloseHandle(f.h);
    f.h = nullptr;
    ::DeleteFileW(wpath(file).c_str());
  }
  return err;
}

Err writeFileAtomic(const fs::path& file, std::string_view bytes, unsigned mode, ExistingMode existing) {
  WriteInFlight counted;  // the quit waits for this write to end
  fs::path tmp = file;
  tmp += L".tmp";
  // A temporary file left by a killed save is removed first.
  if (!::DeleteFileW(wpath(tmp).c_str())) {
    const DWORD e = ::GetLastError();
    if (e != ERROR_FILE_NOT_FOUND) return fileError("remove", tmp, e);
  }
  // The new file takes the attributes of the one it replaces (read-only aside, which would
  // refuse the replacement) and, like any new file, the folder's access list.
  DWORD attributes = newFileAttributes(mode);
  const DWORD old = ::GetFileAttributesW(wpath(file).c_str());
  if (existing == ExistingMode::keep && old != INVALID_FILE_ATTRIBUTES && !(old & FILE_ATTRIBUTE_DIRECTORY)) {
    attributes = old & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  }
  {
    Handle f(openForWrite(tmp, CREATE_NEW, attributes));
    if (!f.valid()) return fileError("open", tmp, ::GetLastError());
    if (Err e = writeWhole(f.h, tmp, bytes)) return e;
  }
  // MoveFileExW with WRITE_THROUGH returns once the new name is on disk: no folder flush needed.
  return replaceFile(tmp, file);
}

Err rewriteFile(const fs::path& file, std::string_view bytes, unsigned mode) {
  WriteInFlight counted;  // the quit waits for this write to end
  Handle f(openForWrite(file, OPEN_ALWAYS, newFileAttributes(mode), GENERIC_WRITE | GENERIC_READ));
  if (!f.valid()) return fileError("open", file, ::GetLastError());
  // Room for the new size first: a full disk fails here, before any byte changed.
  FILE_STANDARD_INFO now{};
  if (!::GetFileInformationByHandleEx(f.h, FileStandardInfo, &now, sizeof now)) return fileError("stat", file, ::GetLastError());
  if (static_cast<unsigned long long>(now.AllocationSize.QuadPart) < bytes.size()) {
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes.size());
    if (!::SetFileInformationByHandle(f.h, FileAllocationInfo, &room, sizeof room)) {
      const DWORD e = ::GetLastError();
      // File systems that cannot reserve room are let through; a full disk is not.
      if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL) return fileError("write", file, e);
    }
  }
  return writeWhole(f.h, file, bytes);
}

Result<unsigned> fileMode(const fs::path& file) {
  const DWORD a = ::GetFileAttributesW(wpath(file).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return fileError("stat", file, ::GetLastError());
  // No group or other bits: who else may open the file is the folder's access list, and the
  // folders this program keeps private (below the user's profile) are the user's own.
  return (a & FILE_ATTRIBUTE_READONLY) ? 0400u : 0600u;
}

bool isMissing(const Err& err) {
  if (!err) return false;
  if (err.code == std::errc::no_such_file_or_directory) return true;
  return err.code.category() == std::system_category() &&
         (err.code.value() == ERROR_FILE_NOT_FOUND || err.code.value() == ERROR_PATH_NOT_FOUND ||
          err.code.value() == ERROR_INVALID_DRIVE || err.code.value() == ERROR_BAD_NETPATH);
}

Err replaceFile(const fs::path& from, const fs::path& to) {
  WriteInFlight counted;  // the quit waits for this write to end
  // A C rename fails when the target exists on Windows; this replaces it in one step.
  if (!::MoveFileExW(wpath(from).c_str(), wpath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fileError("rename", from, ::GetLastError());
  }
  return {};
}

Result<std::string> readFile(const fs::path& file) {
  Result<std::string> r;
  Err err = readFilePieces(file, 65536, [&](std::string_view piece) {
    r.value.append(piece);
    return true;
  });
  if (err) r.err = std::move(err);
  return r;
}

Err readFilePieces(const fs::path& file, size_t pieceBytes, const std::function<bool(std::string_view)>& each) {
  if (pieceBytes == 0) pieceBytes = 1;
  if (pieceBytes > 0x40000000) pieceBytes = 0x40000000;
  Handle f(::CreateFileW(wpath(file).c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return fileError("open", file, ::GetLastError());
  std::vector<char> piece(pieceBytes);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(f.h, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr)) return fileError("read", file, ::GetLastError());
    if (got == 0 || !each(std::string_view(piece.data(), got))) return {};
  }
}

std::optional<FileStamp> fileStamp(const fs::path& file) {
  Handle f(openInfo(file));
  if (!f.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(f.h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  FileStamp stamp;
  stamp.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified = static_cast<long long>((static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                          info.ftLastWriteTime.dwLowDateTime);
  return stamp;
}

namespace {

// The volume and index of a file or folder (links followed); nothing when it cannot be opened.
std::optional<std::pair<DWORD, unsigned long long>> fileIndex(const fs::path& p) {
  Handle f(openInfo(p));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!f.valid() || !::GetFileInformationByHandle(f.h, &info)) return std::nullopt;
  return std::make_pair(info.dwVolumeSerialNumber, (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

}  // namespace

Err renameNoReplace(const fs::path& from, const fs::path& to) {
  // A name that differs only in letter case names the same file: that is a change of its
  // spelling, made through a temporary name (some file systems keep the old spelling when asked
  // to move a file onto itself).
  if (from.parent_path() == to.parent_path() && from.filename() != to.filename()) {
    const std::wstring a = from.filename().native();
    const std::wstring b = to.filename().native();
    const auto same = fileIndex(from);
    if (same && ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL &&
        fileIndex(to) == same) {
      fs::path step = from;
      step += L".tvn-rename";
      if (!::MoveFileExW(wpath(from).c_str(), wpath(step).c_str(), MOVEFILE_WRITE_THROUGH)) return fileError("rename", from, ::GetLastError());
      if (!::MoveFileExW(wpath(step).c_str(), wpath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD e = ::GetLastError();
        ::MoveFileExW(wpath(step).c_str(), wpath(from).c_str(), MOVEFILE_WRITE_THROUGH);
        return fileError("rename", from, e);
      }
      return {};
    }
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken (ERROR_ALREADY_EXISTS,
  // which reads as std::errc::file_exists).
  if (::MoveFileExW(wpath(from).c_str(), wpath(to).c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  DWORD e = ::GetLastError();
  if (e == ERROR_FILE_EXISTS) e = ERROR_ALREADY_EXISTS;
  return fileError("rename", from, e);
}

Err appendFile(const fs::path& file, std::string_view bytes, unsigned mode, bool flush) {
  // The link itself is opened, never what it points to; it is then refused like a folder, a
  // device or a file with further names.
  Handle f(::CreateFileW(wpath(file).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_ALWAYS,
                         newFileAttributes(mode) | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!f.valid()) return fileError("open", file, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(f.h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(f.h, &info)) {
    return fileError("append to", file, ERROR_INVALID_FUNCTION);
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return fileError("append to", file, ERROR_INVALID_FUNCTION);
  }
  if (info.nNumberOfLinks != 1) return fileError("append to", file, ERROR_INVALID_FUNCTION);
  if (DWORD e = writeAll(f.h, bytes)) return fileError("write", file, e);
  if (flush && !::FlushFileBuffers(f.h)) return fileError("flush", file, ::GetLastError());
  return {};
}

Result<std::vector<DirEntry>> listDir(const fs::path& dir) {
  win::NoDriveDialogs quiet;
  const fs::path pattern = dir / L"*";
  WIN32_FIND_DATAW found{};
  HANDLE h = ::FindFirstFileExW(wpath(pattern).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND && isFolder(dir)) return std::vector<DirEntry>{};  // an empty drive root
    return fileError("open", dir, e);
  }
  std::vector<DirEntry> out;
  for (;;) {
    const std::wstring_view name(found.cFileName);
    if (name != L"." && name != L"..") {
      DirEntry entry;
      entry.name = win::utf8(name);
      const bool reparse = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
      entry.isLink = reparse && (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
      if (entry.isLink) {
        // Where the link leads decides: a folder link to a missing folder is no folder.
        Handle target(openInfo(dir / std::wstring(name)));
        BY_HANDLE_FILE_INFORMATION info{};
        entry.isDir = target.valid() && ::GetFileInformationByHandle(target.h, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
      } else {
        entry.isDir = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      }
      out.push_back(std::move(entry));
    }
    if (!::FindNextFileW(h, &found)) {
      const DWORD e = ::GetLastError();
      ::FindClose(h);
      if (e != ERROR_NO_MORE_FILES) return fileError("read", dir, e);
      break;
    }
  }
  return out;
}

fs::path gameProgram(const fs::path& folder) { return folder / L"JointOps.exe"; }

std::optional<FolderId> folderId(const fs::path& dir) {
  win::NoDriveDialogs quiet;
  Handle f(openInfo(dir));
  if (!f.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(f.h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  return FolderId{info.dwVolumeSerialNumber,
                  (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool onRemoteFileSystem(const fs::path& dir) {
  std::error_code ec;
  const fs::path full = dir.is_absolute() ? dir : fs::absolute(dir, ec);
  if (ec) return false;
  std::wstring root = full.root_path().wstring();  // "C:\" or "\\server\share\"
  if (root.empty()) return false;
  if (root.back() != L'\\' && root.back() != L'/') root.push_back(L'\\');
  return ::GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
}

}  // namespace tvn::platform

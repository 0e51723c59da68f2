/*
 * Implements part of the Win32 API on Linux over POSIX calls: a per-thread last error, file
 * handles backed by a file-descriptor wrapper, helpers for '/'-separated paths, clock and id
 * queries, and module lookup through the dynamic loader. Errors come from errno through
 * Win32ErrorFromErrno. The zv functions return them as a DWORD, and the Win32-named functions
 * report them with SetLastError beside a FALSE, zero or invalid return, mostly through Fail. A
 * HANDLE from CreateFileA is a heap-allocated zv::File that CloseHandle closes and deletes. Module
 * version strings sit in one process-wide table behind a mutex, filled and emptied by
 * ModuleVersionRegistration objects.
 */
#include "platform/Windows.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "platform/AsciiText.h"

// ---------------------------------------------------------------- last error
namespace {
// Kept per thread, so a failure in one thread never changes what GetLastError reads in another.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() noexcept { return t_lastError; }
void SetLastError(DWORD error) noexcept { t_lastError = error; }

namespace zv {

// errno values not listed all become ERROR_GEN_FAILURE; several errno values share one code, e.g.
// ENOSPC and EDQUOT both give ERROR_DISK_FULL.
DWORD Win32ErrorFromErrno(int error) noexcept {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ETXTBSY:
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case EFAULT: return ERROR_NOACCESS;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ELOOP: return ERROR_BAD_PATHNAME;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace zv

namespace {

// Lets a BOOL-returning function record the error and return FALSE in one statement.
BOOL Fail(DWORD error) noexcept {
  SetLastError(error);
  return FALSE;
}

// Copies text and its terminator into a caller's buffer of `size` characters
// with the return convention of GetCurrentDirectoryA: the length on success,
// the size needed (terminator included) when the buffer is too small.
DWORD CopyOut(const std::string& text, DWORD size, LPSTR buffer) noexcept {
  // The comparison leaves room for the terminator: for "abc", a buffer of 3 returns 4 (the size
  // needed) and a buffer of 4 receives the copy and returns 3; a null buffer always gets the size
  // needed.
  if (buffer == nullptr || text.size() >= size) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// Copies text into a MAX_PATH buffer; false (and the buffer left alone) when it
// does not fit.
bool CopyToMaxPath(const std::string& text, LPSTR buffer) noexcept {
  // MAX_PATH counts the terminator, so text of at most MAX_PATH - 1 characters fits.
  if (text.size() >= MAX_PATH) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- files
namespace zv {

// The moved-from object holds -1, so its destructor closes nothing.
File::File(File&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor already held is closed first; an error from that close is not reported.
    Close();
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

File::~File() { Close(); }

// Maps each Mode to an access right and creation disposition for the general Open; an out-of-range
// Mode gives ERROR_INVALID_PARAMETER.
DWORD File::Open(const std::string& path, Mode mode, bool* existed) {
  switch (mode) {
    case Mode::CreateAlways: return Open(path, GENERIC_WRITE, CREATE_ALWAYS, existed);
    case Mode::CreateNew: return Open(path, GENERIC_WRITE, CREATE_NEW, existed);
    case Mode::AppendExisting: return Open(path, FILE_APPEND_DATA, OPEN_EXISTING, existed);
    case Mode::AppendAlways: return Open(path, FILE_APPEND_DATA, OPEN_ALWAYS, existed);
  }
  return ERROR_INVALID_PARAMETER;
}

// Any descriptor already held is closed first, so a failed open leaves the object closed; *existed
// stays false unless the open succeeds.
DWORD File::Open(const std::string& path, DWORD desiredAccess, DWORD creationDisposition, bool* existed) {
  Close();
  if (existed != nullptr) *existed = false;
  // An embedded NUL would cut the path short at the system call, so such a path is refused.
  if (path.empty() || path.find('\0') != std::string::npos) return ERROR_PATH_NOT_FOUND;

  const bool read = (desiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
  const bool write = (desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
  // FILE_APPEND_DATA means append mode only when no plain write right is asked; together with
  // GENERIC_WRITE the file is written normally.
  const bool append = !write && (desiredAccess & FILE_APPEND_DATA) != 0;
  int flags = O_CLOEXEC;
  if ((write || append) && read)
    flags |= O_RDWR;
  else if (write || append)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  if (append) flags |= O_APPEND;

  int fd = -1;
  bool wasThere = false;
  constexpr mode_t kMode = 0666;  // narrowed by the process's umask
  switch (creationDisposition) {
    case CREATE_NEW:
      fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, kMode);
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: {
      // CREATE_ALWAYS empties an existing file; OPEN_ALWAYS keeps its content.
      const int extra = creationDisposition == CREATE_ALWAYS ? O_TRUNC : 0;
      // Try to create first, so that we know whether the file was there.
      fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, kMode);
      // Only EEXIST falls back to opening the existing file; any other error of the first open is
      // reported below.
      if (fd < 0 && errno == EEXIST) {
        wasThere = true;
        fd = ::open(path.c_str(), flags | extra);
      }
      break;
    }
    case OPEN_EXISTING:
      fd = ::open(path.c_str(), flags);
      wasThere = true;
      break;
    case TRUNCATE_EXISTING:
      // Truncating needs a write right; a read-only request is refused before the file is touched.
      if (!(write || append)) return ERROR_INVALID_PARAMETER;
      fd = ::open(path.c_str(), flags | O_TRUNC);
      wasThere = true;
      break;
    default:
      return ERROR_INVALID_PARAMETER;
  }
  if (fd < 0) {
    const int e = errno;
    // A missing folder on the way to a file that would be created.
    if (e == ENOENT && creationDisposition != OPEN_EXISTING && creationDisposition != TRUNCATE_EXISTING)
      return ERROR_PATH_NOT_FOUND;
    return Win32ErrorFromErrno(e);
  }
  struct stat st {};
  // Linux lets a directory be opened read-only; it is refused here, and its descriptor closed so
  // it does not leak.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  m_fd = fd;
  if (existed != nullptr) *existed = wasThere;
  return ERROR_SUCCESS;
}

// Loops because write may take fewer bytes than offered; *written gets the count done even on
// failure, so a caller sees partial progress.
DWORD File::Write(const void* data, std::size_t size, std::size_t* written) noexcept {
  std::size_t done = 0;
  DWORD result = ERROR_SUCCESS;
  if (m_fd < 0) {
    result = ERROR_INVALID_HANDLE;
  } else if (data == nullptr && size != 0) {
    // Null data with a nonzero size is refused; null data with size 0 writes nothing and succeeds.
    result = ERROR_NOACCESS;
  } else {
    const char* p = static_cast<const char*>(data);
    while (done < size) {
      const ssize_t n = ::write(m_fd, p + done, size - done);
      if (n < 0) {
        // A write interrupted by a signal is retried, so EINTR never reaches the caller.
        if (errno == EINTR) continue;
        if (errno == EBADF)
          result = ERROR_ACCESS_DENIED;  // not opened for writing
        else if (errno == ENOSPC || errno == EDQUOT)
          result = ERROR_DISK_FULL;
        else
          result = ERROR_WRITE_FAULT;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (written != nullptr) *written = done;
  return result;
}

// Retries fsync when interrupted; other failures map to disk-full or a write fault.
DWORD File::Flush() noexcept {
  if (m_fd < 0) return ERROR_INVALID_HANDLE;
  while (::fsync(m_fd) != 0) {
    if (errno == EINTR) continue;
    // Devices and pipes cannot be synchronised; there is nothing to commit.
    if (errno == EINVAL || errno == EROFS) return ERROR_SUCCESS;
    return errno == ENOSPC || errno == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
  }
  return ERROR_SUCCESS;
}

// Reports st_size from fstat, so a file grown by another writer shows its current size.
DWORD File::Size(std::uint64_t& size) const noexcept {
  if (m_fd < 0) return ERROR_INVALID_HANDLE;
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return Win32ErrorFromErrno(errno);
  size = static_cast<std::uint64_t>(st.st_size);
  return ERROR_SUCCESS;
}

DWORD File::Close() noexcept {
  if (m_fd < 0) return ERROR_SUCCESS;
  // m_fd becomes -1 before close, so a second Close or the destructor never closes a descriptor
  // number that may since have been reused.
  const int fd = std::exchange(m_fd, -1);
  // The descriptor is released even when close reports an error.
  if (::close(fd) != 0 && errno != EINTR) return ERROR_WRITE_FAULT;
  return ERROR_SUCCESS;
}

}  // namespace zv

namespace {

// Null and INVALID_HANDLE_VALUE give null; any other value is taken as a File made by CreateFileA,
// without a check.
zv::File* FileOf(HANDLE h) noexcept {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  return static_cast<zv::File*>(h);
}

}  // namespace

// Share mode, security attributes, flags and template are ignored. On success the handle is a
// heap-allocated File, and the last error is ERROR_ALREADY_EXISTS when CREATE_ALWAYS or
// OPEN_ALWAYS found the file already there, ERROR_SUCCESS otherwise.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
  if (lpFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  zv::File file;
  bool existed = false;
  const DWORD error = file.Open(lpFileName, dwDesiredAccess, dwCreationDisposition, &existed);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // Only these two dispositions report an existing file; a successful OPEN_EXISTING clears the
  // last error.
  const bool reportsExisting = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return new zv::File(std::move(file));
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  // Zeroed first, so the caller reads 0 after an early failure such as a bad handle.
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
  zv::File* file = FileOf(hFile);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (lpOverlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
  std::size_t written = 0;
  const DWORD error = file->Write(lpBuffer, nNumberOfBytesToWrite, &written);
  // The partial count is reported even when the write failed; it never exceeds the DWORD request,
  // so the cast keeps it whole.
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = static_cast<DWORD>(written);
  if (error != ERROR_SUCCESS) return Fail(error);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  zv::File* file = FileOf(hFile);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  const DWORD error = file->Flush();
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

// Returns the low 32 bits and stores the high ones: a 5 GiB file (0x140000000) gives 1 in
// *lpFileSizeHigh and 0x40000000 as the result.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  zv::File* file = FileOf(hFile);
  std::uint64_t size = 0;
  const DWORD error = file == nullptr ? ERROR_INVALID_HANDLE : file->Size(size);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_FILE_SIZE;
  }
  if (lpFileSizeHigh != nullptr) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(NO_ERROR);  // INVALID_FILE_SIZE can be a true low part
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  zv::File* file = FileOf(hFile);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (lpFileSize == nullptr) return Fail(ERROR_NOACCESS);
  std::uint64_t size = 0;
  const DWORD error = file->Size(size);
  if (error != ERROR_SUCCESS) return Fail(error);
  lpFileSize->QuadPart = static_cast<LONGLONG>(size);
  return TRUE;
}

// The File is deleted even when close reports an error, so after any call the handle must not be
// used again.
BOOL CloseHandle(HANDLE hObject) {
  zv::File* file = FileOf(hObject);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  const DWORD error = file->Close();
  delete file;
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

// ---------------------------------------------------------------- paths
namespace zv {

namespace {

// Only a leading '/' makes a path absolute; backslashes and drive letters have no meaning here.
bool IsAbsolute(std::string_view path) noexcept { return !path.empty() && path.front() == '/'; }

}  // namespace

// Splits at '/', drops empty and "." parts and lets ".." remove the part before it: "/a/./b/../c/"
// gives "/a/c", relative "../x/.." gives "..", and "/../a" gives "/a". Empty input gives "".
std::string PathCanonicalize(std::string_view path) {
  const bool absolute = IsAbsolute(path);
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  // Running to pos == size makes the part after the last '/' count; pos = end + 1 then ends the
  // loop.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." after a kept ".." stacks, so "../.." stays "../..".
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);  // nothing to go up from: keep it
      continue;
    }
    parts.push_back(part);
  }
  // An absolute path with no parts left, such as "/./..", gives "/".
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += '/';
    result += parts[i];
  }
  return result;
}

// An absolute file replaces dir: ("/a", "b/../c") gives "/a/c" but ("/a", "/x") gives "/x"; an
// empty side yields the other, canonicalized.
std::string PathCombine(std::string_view dir, std::string_view file) {
  if (IsAbsolute(file) || dir.empty()) return PathCanonicalize(file);
  if (file.empty()) return PathCanonicalize(dir);
  std::string joined(dir);
  joined += '/';
  joined += file;
  return PathCanonicalize(joined);
}

// Leading slashes of more are stripped so it always lands under path: ("/a", "/b") gives "/a/b",
// where PathCombine would give "/b".
std::string PathAppend(std::string_view path, std::string_view more) {
  while (!more.empty() && more.front() == '/') more.remove_prefix(1);
  return PathCombine(path, more);
}

// stat follows symbolic links, so a link whose target is gone reports false.
bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool PathIsRelative(std::string_view path) noexcept { return !IsAbsolute(path); }

// Keeps what comes before the last '/': "/a/b" gives "/a", "/a" gives "/", "a" gives "" and "/a/"
// gives "/a".
std::string PathRemoveFileSpec(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// "/a/b" gives "b" and "/a/b/" gives "b/"; a path of one character, such as "/", is returned as it
// is.
std::string_view PathFileName(std::string_view path) noexcept {
  if (path.size() <= 1) return path;
  // A trailing '/' belongs to the last component.
  const std::size_t slash = path.rfind('/', path.size() - 2);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension begins at the last '.' within the last component, dot included: "x.tar.gz" gives
// ".gz", "/a.b/c" gives an empty view at the end of the path, so the A wrappers then point at the
// terminator.
std::string_view PathExtension(std::string_view path) noexcept {
  const std::size_t slash = path.rfind('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < start) return path.substr(path.size());
  return path.substr(dot);
}

// Starts with 256 bytes and doubles on ERANGE until the path fits or the buffer passes 1 MiB.
std::optional<std::string> GetCurrentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      // Linux marks a directory that cannot be reached from the root this way.
      if (!IsAbsolute(buffer)) return std::nullopt;
      return buffer;
    }
    // errno is left as getcwd set it, so GetCurrentDirectoryA can translate it.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

bool SetCurrentDirectory(const std::string& path) { return !path.empty() && ::chdir(path.c_str()) == 0; }

std::optional<std::string> AbsolutePath(std::string_view path) {
  if (IsAbsolute(path)) return PathCanonicalize(path);
  std::optional<std::string> cwd = GetCurrentDirectory();
  if (!cwd) return std::nullopt;
  return PathCombine(*cwd, path);
}

}  // namespace zv

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  // Cleared so that an unreachable directory, which fails without any errno, maps to
  // ERROR_PATH_NOT_FOUND.
  errno = 0;
  std::optional<std::string> cwd = zv::GetCurrentDirectory();
  if (!cwd) {
    SetLastError(errno != 0 ? zv::Win32ErrorFromErrno(errno) : ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return CopyOut(*cwd, nBufferLength, lpBuffer);
}

BOOL SetCurrentDirectoryA(LPCSTR lpPathName) {
  if (lpPathName == nullptr || *lpPathName == '\0') return Fail(ERROR_INVALID_PARAMETER);
  // ENOTDIR becomes ERROR_DIRECTORY here, not the ERROR_PATH_NOT_FOUND that Win32ErrorFromErrno
  // gives.
  if (::chdir(lpPathName) != 0) return Fail(errno == ENOTDIR ? ERROR_DIRECTORY : zv::Win32ErrorFromErrno(errno));
  return TRUE;
}

// Returns the canonical absolute path with the size convention of CopyOut: with cwd "/home/u",
// "x/../y.txt" gives "/home/u/y.txt" and *lpFilePart points at "y.txt" inside lpBuffer.
DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
  if (lpFilePart != nullptr) *lpFilePart = nullptr;
  if (lpFileName == nullptr || *lpFileName == '\0') {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::optional<std::string> full = zv::AbsolutePath(lpFileName);
  if (!full) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // The canonical form drops a trailing '/', which says there is no file part.
  const std::string_view name = lpFileName;
  // back() is valid because the empty name was refused above; the root keeps its single '/'.
  const bool endsInSlash = name.back() == '/' && *full != "/";
  if (endsInSlash) *full += '/';
  const DWORD result = CopyOut(*full, nBufferLength, lpBuffer);
  // A result below nBufferLength means the text was copied (a length, not a size needed), so
  // lpBuffer holds it and the pointer is valid.
  if (result < nBufferLength && lpFilePart != nullptr && !endsInSlash && *full != "/")
    *lpFilePart = lpBuffer + full->rfind('/') + 1;
  return result;
}

// The result must fit MAX_PATH; when it does not, or both inputs are null, lpszDest is emptied and
// null is returned.
LPSTR PathCombineA(LPSTR lpszDest, LPCSTR lpszDir, LPCSTR lpszFile) {
  if (lpszDest == nullptr) return nullptr;
  if (lpszDir == nullptr && lpszFile == nullptr) {
    lpszDest[0] = '\0';
    return nullptr;
  }
  const std::string combined =
      zv::PathCombine(lpszDir != nullptr ? lpszDir : "", lpszFile != nullptr ? lpszFile : "");
  if (!CopyToMaxPath(combined, lpszDest)) {
    lpszDest[0] = '\0';
    return nullptr;
  }
  return lpszDest;
}

BOOL PathAppendA(LPSTR pszPath, LPCSTR pszMore) {
  if (pszPath == nullptr || pszMore == nullptr) return FALSE;
  // When the result does not fit MAX_PATH, pszPath is left as it was and FALSE returned.
  return CopyToMaxPath(zv::PathAppend(pszPath, pszMore), pszPath) ? TRUE : FALSE;
}

BOOL PathFileExistsA(LPCSTR pszPath) { return pszPath != nullptr && zv::PathExists(pszPath) ? TRUE : FALSE; }

// A null path counts as relative.
BOOL PathIsRelativeA(LPCSTR pszPath) { return pszPath == nullptr || pszPath[0] != '/' ? TRUE : FALSE; }

BOOL PathRemoveFileSpecA(LPSTR pszPath) {
  if (pszPath == nullptr) return FALSE;
  const std::string shorter = zv::PathRemoveFileSpec(pszPath);
  // An unchanged length means nothing was removed, as for "/", and FALSE is returned; "a" becomes
  // "" and returns TRUE.
  if (shorter.size() == std::strlen(pszPath)) return FALSE;
  std::memcpy(pszPath, shorter.c_str(), shorter.size() + 1);
  return TRUE;
}

LPCSTR PathFindFileNameA(LPCSTR pszPath) {
  if (pszPath == nullptr) return nullptr;
  // The view's data points into the caller's string, so the result is a pointer inside pszPath.
  return zv::PathFileName(pszPath).data();
}

LPSTR PathFindFileNameA(LPSTR pszPath) {
  return const_cast<LPSTR>(PathFindFileNameA(static_cast<LPCSTR>(pszPath)));
}

LPCSTR PathFindExtensionA(LPCSTR pszPath) {
  if (pszPath == nullptr) return nullptr;
  return zv::PathExtension(pszPath).data();
}

LPSTR PathFindExtensionA(LPSTR pszPath) {
  return const_cast<LPSTR>(PathFindExtensionA(static_cast<LPCSTR>(pszPath)));
}

// ---------------------------------------------------------------- time
namespace {

// tm counts years from 1900 and months from 0; milliseconds come from the nanosecond part, so
// 999999999 ns gives 999.
void FillSystemTime(const std::tm& tm, long nanoseconds, SYSTEMTIME* st) noexcept {
  st->wYear = static_cast<WORD>(tm.tm_year + 1900);
  st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st->wDay = static_cast<WORD>(tm.tm_mday);
  st->wHour = static_cast<WORD>(tm.tm_hour);
  st->wMinute = static_cast<WORD>(tm.tm_min);
  // A leap second shows as the last second of the minute.
  st->wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  st->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

void GetTime(SYSTEMTIME* st, bool local) noexcept {
  if (st == nullptr) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm tm{};
  if ((local ? ::localtime_r(&now.tv_sec, &tm) : ::gmtime_r(&now.tv_sec, &tm)) == nullptr) {
    *st = SYSTEMTIME{1970, 1, 4, 1, 0, 0, 0, 0};
    return;
  }
  FillSystemTime(tm, now.tv_nsec, st);
}

}  // namespace

void GetLocalTime(LPSYSTEMTIME lpSystemTime) { GetTime(lpSystemTime, true); }
void GetSystemTime(LPSYSTEMTIME lpSystemTime) { GetTime(lpSystemTime, false); }

// The count is steady-clock nanoseconds, so QueryPerformanceFrequency is fixed at 1e9 and a
// difference of 1500000 counts is 1.5 ms.
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (lpPerformanceCount == nullptr) return Fail(ERROR_NOACCESS);
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  lpPerformanceCount->QuadPart = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (lpFrequency == nullptr) return Fail(ERROR_NOACCESS);
  lpFrequency->QuadPart = 1000000000;
  return TRUE;
}

// ---------------------------------------------------------------- ids
DWORD GetCurrentProcessId() noexcept { return static_cast<DWORD>(::getpid()); }

// A pseudo-handle with all bits set; GetProcessId recognizes only this value.
HANDLE GetCurrentProcess() noexcept { return reinterpret_cast<HANDLE>(~std::uintptr_t{0}); }

DWORD GetProcessId(HANDLE hProcess) noexcept {
  if (hProcess == GetCurrentProcess()) return GetCurrentProcessId();
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

DWORD GetCurrentThreadId() noexcept {
  // thread_local keeps each thread's id after its first call, so gettid runs once per thread.
  thread_local const DWORD id = static_cast<DWORD>(::gettid());
  return id;
}

// ---------------------------------------------------------------- modules
namespace zv {

// The load base of the object holding the address serves as the HMODULE, so any address inside a
// library gives the same module.
HMODULE ModuleFromAddress(const void* address) noexcept {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

namespace {

// AT_PHDR lies inside the executable's own mapping, so its base is the program's module.
HMODULE ProgramModule() noexcept {
  return ModuleFromAddress(reinterpret_cast<const void*>(::getauxval(AT_PHDR)));
}

// readlink neither terminates nor reports truncation, so a result filling the buffer is taken as
// cut short and the buffer is doubled, up to past 1 MiB.
std::optional<std::string> ProgramPath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    if (buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

// Null means the program. Otherwise the handle must be exactly a load base: dli_fbase has to equal
// it, so an address inside a module is rejected.
std::optional<std::string> ModulePath(HMODULE module) {
  if (module == nullptr) return ProgramPath();
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr ||
      info.dli_fbase != module)
    return std::nullopt;
  // The program's own entry has no name.
  if (map->l_name == nullptr || map->l_name[0] == '\0') return ProgramPath();
  const std::string name = map->l_name;
  if (!PathIsRelative(name)) return name;
  // Loaded through a relative search path: resolve it as the loader did.
  char resolved[PATH_MAX];
  // realpath resolves against the current directory; when it fails the relative name is returned
  // unchanged.
  if (::realpath(name.c_str(), resolved) != nullptr) return std::string(resolved);
  return name;
}

namespace {

// Maps each module's load base to its version strings; the mutex guards every lookup and change.
struct VersionTable {
  std::mutex mutex;
  std::unordered_map<HMODULE, VersionStrings> modules;
};

VersionTable& Versions() {
  // Never destroyed: modules unregister from their own static destructors,
  // which may run after ours.
  static VersionTable* table = new VersionTable;
  return *table;
}

}  // namespace

void RegisterModuleVersionStrings(HMODULE module, VersionStrings strings) {
  if (module == nullptr) return;
  VersionTable& table = Versions();
  std::lock_guard lock(table.mutex);
  // Registering the same module again replaces its earlier strings.
  table.modules[module] = std::move(strings);
}

void UnregisterModuleVersionStrings(HMODULE module) {
  VersionTable& table = Versions();
  std::lock_guard lock(table.mutex);
  table.modules.erase(module);
}

std::optional<std::string> GetModuleVersionString(HMODULE module, std::string_view name) {
  VersionTable& table = Versions();
  std::lock_guard lock(table.mutex);
  const auto it = table.modules.find(module);
  if (it == table.modules.end()) return std::nullopt;
  // Linear scan with a case-insensitive name match; the first match in the stored order wins.
  for (const auto& [key, value] : it->second)
    if (EqualsNoCase(key, name)) return value;
  return std::nullopt;
}

ModuleVersionRegistration::ModuleVersionRegistration(VersionStrings strings)
    : m_module(ModuleFromAddress(this)) {
  RegisterModuleVersionStrings(m_module, std::move(strings));
}

ModuleVersionRegistration::~ModuleVersionRegistration() {
  if (m_module != nullptr) UnregisterModuleVersionStrings(m_module);
}

}  // namespace zv

// Supports only GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS and a null name for the program; other
// flags are not consulted and no reference count is kept.
BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) {
  if (phModule == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *phModule = nullptr;
  HMODULE module = nullptr;
  if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0) {
    module = zv::ModuleFromAddress(lpModuleName);
  } else if (lpModuleName == nullptr) {
    module = zv::ProgramModule();
  } else {
    return Fail(ERROR_NOT_SUPPORTED);
  }
  if (module == nullptr) return Fail(ERROR_MOD_NOT_FOUND);
  *phModule = module;
  return TRUE;
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::optional<std::string> path = zv::ModulePath(hModule);
  if (!path) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // A missing buffer is reported only after the module was found, so an unknown module gives
  // ERROR_MOD_NOT_FOUND first.
  if (lpFilename == nullptr || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path->size() < nSize) {
    std::memcpy(lpFilename, path->c_str(), path->size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path->size());
  }
  // Truncates to nSize - 1 characters plus a terminator and returns nSize: a 10-character path
  // with nSize 8 copies 7 characters and returns 8.
  std::memcpy(lpFilename, path->data(), nSize - 1);
  lpFilename[nSize - 1] = '\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return nSize;
}

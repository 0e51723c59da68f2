// Windows helpers on Linux, under the platform's names where the platform has
// one and as plain functions in namespace zv where a C++ form reads better.
// All text is 8-bit; paths use '/' as the separator.
//
//   files            CreateFileA, WriteFile, FlushFileBuffers, GetFileSize(Ex),
//                    CloseHandle, and the RAII class zv::File underneath them
//   last error       GetLastError / SetLastError: one slot per thread
//   directories      GetCurrentDirectoryA, SetCurrentDirectoryA, GetFullPathNameA
//   shell paths      PathCombineA, PathAppendA, PathFileExistsA, PathIsRelativeA,
//                    PathRemoveFileSpecA, PathFindFileNameA, PathFindExtensionA
//   time             GetLocalTime, GetSystemTime, QueryPerformanceCounter,
//                    QueryPerformanceFrequency
//   ids              GetCurrentProcessId, GetCurrentProcess, GetProcessId,
//                    GetCurrentThreadId
//   modules          GetModuleHandleExA (from an address), GetModuleFileNameA, and
//                    the version strings a module registers at load in place of a
//                    version resource
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ComTypes.h"

// ---------------------------------------------------------------- basic types
using HANDLE = void*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;

constexpr DWORD MAX_PATH = 260;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1-12
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;        // 1-31
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

// Accepted for the signatures' sake; security attributes and overlapped I/O
// are not supported (pass null).
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// ---------------------------------------------------------------- error codes
// (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_INVALID_DATA, ERROR_INVALID_PARAMETER, ERROR_MORE_DATA and
// ERROR_NO_MORE_ITEMS come with ComTypes.h.)
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_BADKEY = 1010;
constexpr DWORD ERROR_CANTOPEN = 1011;
constexpr DWORD ERROR_CANTREAD = 1012;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_REGISTRY_CORRUPT = 1015;
constexpr DWORD ERROR_REGISTRY_IO_FAILED = 1016;
constexpr DWORD ERROR_KEY_DELETED = 1018;

// The calling thread's last-error slot.
DWORD GetLastError() noexcept;
void SetLastError(DWORD error) noexcept;

namespace zv {
// The platform error code closest to a POSIX errno value (ERROR_GEN_FAILURE
// for anything without a near equivalent).
DWORD Win32ErrorFromErrno(int error) noexcept;
}  // namespace zv

// ---------------------------------------------------------------- files
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

namespace zv {

// An open file, closed when the object goes. Writes go straight to the
// operating system (no buffering of our own), so Size() always counts every
// byte written. Every operation answers ERROR_SUCCESS or a platform error code.
class File {
 public:
  enum class Mode {
    CreateAlways,      // create, or truncate an existing file; write only
    CreateNew,         // create; ERROR_FILE_EXISTS when it exists
    AppendExisting,    // open an existing file; every write goes to its end
    AppendAlways,      // as AppendExisting, creating the file when missing
  };

  File() noexcept = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // Closes what this object held, then opens path. A directory is refused with
  // ERROR_ACCESS_DENIED. *existed (when given) tells whether the file was there.
  DWORD Open(const std::string& path, Mode mode, bool* existed = nullptr);
  // The general form behind CreateFileA: access bits (GENERIC_*, FILE_*_DATA)
  // and a creation disposition (CREATE_NEW ... TRUNCATE_EXISTING).
  DWORD Open(const std::string& path, DWORD desiredAccess, DWORD creationDisposition, bool* existed = nullptr);

  bool IsOpen() const noexcept { return m_fd >= 0; }
  int Descriptor() const noexcept { return m_fd; }

  // Writes all of data (retrying partial writes); *written receives the count
  // that reached the file, also on failure.
  DWORD Write(const void* data, std::size_t size, std::size_t* written = nullptr) noexcept;
  DWORD Write(std::string_view text) noexcept { return Write(text.data(), text.size()); }
  // Commits what was written to the storage device.
  DWORD Flush() noexcept;
  DWORD Size(std::uint64_t& size) const noexcept;
  DWORD Close() noexcept;

 private:
  int m_fd = -1;
};

}  // namespace zv

// The platform's file functions over zv::File. Share modes, security attributes,
// templates and attribute flags are accepted and ignored; overlapped I/O is
// refused. CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed with the
// last error ERROR_ALREADY_EXISTS, as on the platform.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
BOOL FlushFileBuffers(HANDLE hFile);
// Low 32 bits of the size; the high part goes to *lpFileSizeHigh when given.
// INVALID_FILE_SIZE with a last error other than NO_ERROR on failure.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
// Closes a handle of CreateFileA. Other handles are not supported.
BOOL CloseHandle(HANDLE hObject);

// ---------------------------------------------------------------- directories
// Length without the terminator on success; when the buffer is too small, the
// size needed including the terminator (the buffer is left alone); 0 on failure.
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
BOOL SetCurrentDirectoryA(LPCSTR lpPathName);
// The absolute, canonical form of a path (relative paths are taken from the
// current directory); return values as GetCurrentDirectoryA. *lpFilePart (when
// given) points at the file name inside lpBuffer, or is null when the path
// ends with '/'.
DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart);

// ---------------------------------------------------------------- shell paths
// Buffers hold MAX_PATH characters including the terminator. A result that
// would not fit is refused (FALSE or null, and the destination of PathCombineA
// is set to the empty string); it is never cut short.
//
// Canonical form, applied by PathCombineA and PathAppendA: repeated '/' become
// one, "." components are dropped, ".." removes the component before it (at the
// root it is dropped; a leading ".." of a relative path stays), and there is no
// trailing '/' except for the root itself. This is done on the text, without
// looking at the file system (symbolic links are not followed).
//
// PathCombineA: lpszFile when it is absolute, else lpszDir and lpszFile joined
// with one '/'; either may be null or empty. Both null: null. lpszDest may be
// the same buffer as lpszDir.
LPSTR PathCombineA(LPSTR lpszDest, LPCSTR lpszDir, LPCSTR lpszFile);
// Appends pszMore to pszPath in place; leading '/' of pszMore are skipped, so
// the result always stays below pszPath.
BOOL PathAppendA(LPSTR pszPath, LPCSTR pszMore);
// TRUE when a file or folder exists at the path.
BOOL PathFileExistsA(LPCSTR pszPath);
// TRUE unless the path begins with '/'; the empty path is relative.
BOOL PathIsRelativeA(LPCSTR pszPath);
// Removes the last component and the '/' before it ("/a/b" -> "/a", "/a" -> "/",
// "a" -> "", "a/b/" -> "a/b"); FALSE when nothing was removed.
BOOL PathRemoveFileSpecA(LPSTR pszPath);
// Points at the last component ("/a/b.txt" -> "b.txt", "/a/b/" -> "b/").
LPSTR PathFindFileNameA(LPSTR pszPath);
LPCSTR PathFindFileNameA(LPCSTR pszPath);
// Points at the last '.' of the last component, or at the terminator when the
// last component has none ("run.log" -> ".log", "/x.d/run" -> "").
LPSTR PathFindExtensionA(LPSTR pszPath);
LPCSTR PathFindExtensionA(LPCSTR pszPath);

namespace zv {

// The same rules on strings of any length.
std::string PathCanonicalize(std::string_view path);
std::string PathCombine(std::string_view dir, std::string_view file);
std::string PathAppend(std::string_view path, std::string_view more);
bool PathExists(const std::string& path);
bool PathIsRelative(std::string_view path) noexcept;
std::string PathRemoveFileSpec(std::string_view path);
std::string_view PathFileName(std::string_view path) noexcept;
std::string_view PathExtension(std::string_view path) noexcept;

// The current directory; nullopt when it cannot be read (for example when it
// was removed).
std::optional<std::string> GetCurrentDirectory();
bool SetCurrentDirectory(const std::string& path);
// The canonical absolute form of path (relative to the current directory);
// nullopt when it is relative and the current directory cannot be read.
std::optional<std::string> AbsolutePath(std::string_view path);

}  // namespace zv

// ---------------------------------------------------------------- time
// The current local (GetLocalTime) or UTC (GetSystemTime) date and time with
// milliseconds.
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
// A monotonic, high-resolution counter (the steady clock, in nanoseconds) and
// its frequency in counts per second (1000000000). Both always succeed.
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

// ---------------------------------------------------------------- ids
DWORD GetCurrentProcessId() noexcept;
// The pseudo handle of the current process (the value -1, as on the platform);
// GetProcessId knows only that handle and answers 0 with
// ERROR_INVALID_HANDLE for any other.
HANDLE GetCurrentProcess() noexcept;
DWORD GetProcessId(HANDLE hProcess) noexcept;
// The kernel's identifier of the calling thread: unique among the threads
// alive in the system.
DWORD GetCurrentThreadId() noexcept;

// ---------------------------------------------------------------- modules
// A module handle is the address at which a shared object (or the program) is
// loaded. Handles are not counted: the module stays loaded as long as the
// loader keeps it.
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS: the module that contains the
// address lpModuleName; with a null lpModuleName and no flag: the program.
// Looking a module up by name is not supported (ERROR_NOT_SUPPORTED).
BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule);
// The absolute path of the module's file (null: the program). When the buffer is
// too small the path is cut to nSize - 1 characters plus the terminator, nSize
// is returned and the last error is ERROR_INSUFFICIENT_BUFFER. 0 when the
// module is unknown.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

namespace zv {

// The module that contains address; null when no loaded module does.
HMODULE ModuleFromAddress(const void* address) noexcept;
// The absolute path of the module's file (null: the program); nullopt when the
// module is unknown.
std::optional<std::string> ModulePath(HMODULE module);
inline std::optional<std::string> ModulePathFromAddress(const void* address) {
  HMODULE m = ModuleFromAddress(address);
  if (m == nullptr) return std::nullopt;
  return ModulePath(m);
}

// Version strings of a module, in place of a version resource: the module
// registers them while it loads ("CompanyName", "FileVersion", "ProductName",
// ...). Names are matched without regard to ASCII case. A second registration
// for the same module replaces the first.
using VersionStrings = std::vector<std::pair<std::string, std::string>>;
void RegisterModuleVersionStrings(HMODULE module, VersionStrings strings);
void UnregisterModuleVersionStrings(HMODULE module);
// nullopt when the module registered no strings or not that one.
std::optional<std::string> GetModuleVersionString(HMODULE module, std::string_view name);

// Registers the strings of the module that contains the object itself for as
// long as it lives; meant as a static object of the module:
//   static zv::ModuleVersionRegistration versionInfo{{{"CompanyName", "..."}}};
class ModuleVersionRegistration {
 public:
  explicit ModuleVersionRegistration(VersionStrings strings);
  ModuleVersionRegistration(const ModuleVersionRegistration&) = delete;
  ModuleVersionRegistration& operator=(const ModuleVersionRegistration&) = delete;
  ~ModuleVersionRegistration();
  HMODULE Module() const noexcept { return m_module; }

 private:
  HMODULE m_module;
};

}  // namespace zv

// The registry on Linux: an in-memory tree of keys and typed values under the
// platform's names and error codes, kept in a text file.
//
// Roots: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER; HKEY_CLASSES_ROOT is a view
// of HKEY_LOCAL_MACHINE\SOFTWARE\Classes (per-user classes are not merged into
// it: per-user registration writes under HKEY_CURRENT_USER\Software\Classes
// itself). Key and value names are matched without regard to case (ASCII and
// ISO-8859-1 letters) and keep the case they were created with; subkeys
// enumerate in case-insensitive name order, values in the order they were
// first set. Path components are separated by '\'. Data is stored as the bytes
// given, for every type (a REG_SZ is stored with the terminator the caller
// passed). All functions are safe to call from any thread: one mutex guards
// the whole registry.
//
// Access rights of a handle are checked as on the platform: reading values and
// RegQueryInfoKeyA need KEY_QUERY_VALUE, enumerating subkeys
// KEY_ENUMERATE_SUB_KEYS, setting and deleting values KEY_SET_VALUE, and
// RegCreateKeyExA needs KEY_CREATE_SUB_KEY on its parent handle when it creates
// a key. There are no per-user permissions: every key is writable. Volatile
// keys, security descriptors, key classes and last-write times are not kept
// (classes read as empty, times as zero).
//
// Persistence. The file is the one named by the environment variable
// ZVSCOPE_REGISTRY_FILE; when that is not set, $XDG_CONFIG_HOME/zvscope/registry.txt,
// or $HOME/.config/zvscope/registry.txt when XDG_CONFIG_HOME is not set (a
// relative path in either is ignored). The first registry call of the process
// reads the file; a missing file is an empty registry, and reading never
// creates it. Every call that changes something (a key created, a value set,
// anything deleted) writes the whole file again at once: into a temporary file
// beside it, then renamed over it, so a reader never sees half a file. Folders
// on the way are created (mode 0700); a new file is readable by its owner only,
// an existing one keeps its mode. A file that cannot be read or parsed puts
// the registry out of service for the process: every call then fails with
// ERROR_REGISTRY_IO_FAILED or ERROR_REGISTRY_CORRUPT, nothing is written over
// the file, and zv::RegistryErrorText() tells the file, the line and the fault.
// When writing the file fails, the call that made the change fails with
// ERROR_REGISTRY_IO_FAILED; the change stays in memory and is written with the
// next successful change or RegFlushKey.
//
// File format (text, one entry per line, LF or CR LF line ends):
//
//   zvscope-registry 1
//   # comment
//   key "HKEY_LOCAL_MACHINE" "SOFTWARE" "IVI"
//   value "IviStandardRootDir" sz "/usr/local/share/ivi"
//   value "" sz "the default value"
//   value "Count" dword 42
//   value "Big" qword 0x100000000
//   value "Blob" binary "0102ff"
//   value "Odd" raw 1 "41"
//
// The first line that is not blank or a comment ('#' first) is the header
// "zvscope-registry 1"; a file with no such line at all is an empty registry. A key line names a root (HKEY_LOCAL_MACHINE or
// HKEY_CURRENT_USER) and the key's path one component per string; it creates
// the key and its parents, and the value lines after it belong to it. A value
// line has the name (the empty name is the key's default value), a kind and the
// data:
//   sz, expand_sz, multi_sz  REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ: the data is
//                            the string's bytes followed by one 0 byte (a
//                            REG_MULTI_SZ "a\x00b\x00" stores a, b and the end)
//   dword, qword             REG_DWORD (4 bytes), REG_QWORD (8 bytes), little
//                            endian; the number in decimal or with 0x in hex
//   binary                   REG_BINARY: hex digits, two per byte
//   raw <type>               any type number with data in hex; written for
//                            data that does not fit the forms above
// Strings are in double quotes with the escapes \\, \", \n, \r, \t and \xHH;
// the file is written in ASCII (every other byte as \xHH). A line that does not
// follow this form, a value line before the first key line, a value named twice
// in one key or an unknown root is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ComTypes.h"
#include "platform/Windows.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;
constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

// Options and dispositions of RegCreateKeyExA.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
constexpr DWORD REG_OPTION_VOLATILE = 0x1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Creates the key and every missing key on its path, or opens it when it
// exists; an empty lpSubKey gives a new handle to hKey's key. Only
// REG_OPTION_NON_VOLATILE is supported (ERROR_INVALID_PARAMETER otherwise).
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
// ERROR_FILE_NOT_FOUND when the key does not exist.
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Closing one of the predefined roots is allowed and does nothing.
LSTATUS RegCloseKey(HKEY hKey);
// A null or empty value name is the key's default value.
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
// With lpData null: the size in *lpcbData. With a buffer too small:
// ERROR_MORE_DATA and the size needed in *lpcbData.
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some); an
// empty lpSubKey deletes hKey's own key. The predefined roots cannot be deleted.
LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
// Deletes the subkey with everything below it; with a null or empty lpSubKey,
// every subkey and value of hKey's key (the key itself stays).
LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);
// *lpcchName: the buffer's size in characters on entry, the name's length
// without the terminator on return; ERROR_MORE_DATA when it does not fit,
// ERROR_NO_MORE_ITEMS past the last subkey.
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// Name as RegEnumKeyExA, data as RegQueryValueExA.
LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Counts and the longest subkey name, value name (characters, without the
// terminator) and value data (bytes).
LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime);
// Writes the file now when a change has not been written yet.
LSTATUS RegFlushKey(HKEY hKey);

namespace zv {

// An open key, closed when the object goes.
class RegKey {
 public:
  RegKey() noexcept = default;
  explicit RegKey(HKEY key) noexcept : m_key(key) {}
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  RegKey(RegKey&& other) noexcept : m_key(other.Release()) {}
  RegKey& operator=(RegKey&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~RegKey() { Reset(); }

  HKEY Get() const noexcept { return m_key; }
  HKEY* Put() noexcept {
    Reset();
    return &m_key;
  }
  HKEY Release() noexcept {
    HKEY key = m_key;
    m_key = nullptr;
    return key;
  }
  void Reset(HKEY key = nullptr) noexcept {
    if (m_key != nullptr) RegCloseKey(m_key);
    m_key = key;
  }
  explicit operator bool() const noexcept { return m_key != nullptr; }

 private:
  HKEY m_key = nullptr;
};

// The text of a REG_SZ or REG_EXPAND_SZ value (not expanded), up to its first
// 0 byte; nullopt when the key or value is missing, the value has another type
// or the registry cannot be read.
std::optional<std::string> RegGetString(HKEY key, std::string_view subKey, std::string_view valueName);

// The file that the environment names (see above); empty when no location can
// be formed.
std::string DefaultRegistryFilePath();
// Forgets the registry in memory and every open key handle (they become
// invalid) and clears a load failure; the next registry call reads `file`, or
// the file that the environment names when `file` is empty. For tests and tools.
void ResetRegistry(std::string file = {});
// The file in use or about to be used.
std::string RegistryFilePath();
// Why the file could not be read or written the last time that failed; empty
// when it never did.
std::string RegistryErrorText();

}  // namespace zv

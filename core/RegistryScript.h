// Registry scripts: the text form in which a COM module describes the
// registry entries of its registration, and the registrar that writes them
// into the registry and removes them again.
//
// Syntax (tokens are separated by white space; a name is a bare word or a
// text in single quotes, in which '' stands for one quote):
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {1797827D-3DA3-4004-AD00-936509A0454C} = s 'ZorvekScope Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Both'
//               }
//           }
//       }
//   }
//
// - A root is HKCR, HKCU or HKLM (or HKEY_CLASSES_ROOT, HKEY_CURRENT_USER,
//   HKEY_LOCAL_MACHINE), followed by its keys in braces.
// - A key is [ForceRemove | NoRemove | Delete] name [= type value] [{ ... }].
//   "= type value" sets the key's default value; the braces hold its subkeys
//   and its named values, "val name = type value".
// - Types: s (REG_SZ, text) and d (REG_DWORD: decimal, or hexadecimal with
//   0x, up to 0xFFFFFFFF).
// - Keywords (roots, ForceRemove, NoRemove, Delete, val, s, d) are bare words
//   matched without regard to case; a quoted word is always a name or value.
// - %NAME% anywhere in a name or value stands for the registrar's replacement
//   of that name (matched without regard to case); %% is one '%'. A
//   replacement is data of the one name or value it appears in: its text never
//   changes the structure of the script, whatever characters it holds.
//
// Registration creates the keys and sets the values; a ForceRemove key is
// deleted with everything below it first, so it is replaced whole; a Delete
// key is deleted with everything below it and not created. Unregistration
// deletes a ForceRemove key whole, leaves Delete keys alone, keeps NoRemove
// keys (and their default value) while it processes what the script lists
// inside them, and for any other key deletes the values the script lists and
// then the key itself, unless something the script does not describe is left
// in it. Missing keys and values are skipped. Unregistration goes on after a
// failure and returns the first one; registration stops at the first failure.
//
// A whole script is read and its replacements made before the registry is
// touched, so a malformed script writes and removes nothing.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ComTypes.h"
#include "platform/Registry.h"

namespace zv {

// The result of a malformed script, an unknown replacement or an invalid value.
inline constexpr HRESULT kRegistryScriptInvalid = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

enum class RegistryKeyFlag { kNone, kForceRemove, kNoRemove, kDelete };

struct RegistryScriptValue {
  std::string name;  // empty: the key's default value
  DWORD type = REG_SZ;  // REG_SZ or REG_DWORD
  std::string data;  // as written in the script, before replacements
};

struct RegistryScriptKey {
  RegistryKeyFlag flag = RegistryKeyFlag::kNone;
  std::string name;  // as written in the script, before replacements
  std::vector<RegistryScriptValue> values;
  std::vector<RegistryScriptKey> subkeys;
};

struct RegistryScriptRoot {
  HKEY root = nullptr;  // HKEY_CLASSES_ROOT, HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE
  std::vector<RegistryScriptKey> keys;
};

// A parsed script.
struct RegistryScript {
  std::vector<RegistryScriptRoot> roots;
};

// Reads a script. On failure: kRegistryScriptInvalid and, when error is
// given, the line and the reason ("line 4: '=' must be followed by s or d").
HRESULT ParseRegistryScript(std::string_view text, RegistryScript& script, std::string* error = nullptr);

// Writes scripts into the registry and removes them again, with the
// replacements the caller adds.
class Registrar {
 public:
  // Adds or replaces the replacement of %name%.
  void AddReplacement(std::string_view name, std::string_view text);
  void ClearReplacements() noexcept { m_replacements.clear(); }
  // Per-user registration: the keys of HKCR go under
  // HKEY_CURRENT_USER\Software\Classes instead of the machine's classes.
  void SetPerUser(bool perUser) noexcept { m_perUser = perUser; }
  bool IsPerUser() const noexcept { return m_perUser; }

  HRESULT StringRegister(std::string_view text);
  HRESULT StringUnregister(std::string_view text);
  HRESULT Register(const RegistryScript& script);
  HRESULT Unregister(const RegistryScript& script);

  // Why the last call failed: the script's line and reason, or the registry
  // operation and key; empty after a call that succeeded.
  const std::string& ErrorText() const noexcept { return m_error; }

 private:
  HRESULT Apply(const RegistryScript& script, bool bRegister);

  std::vector<std::pair<std::string, std::string>> m_replacements;
  bool m_perUser = false;
  std::string m_error;
};

}  // namespace zv

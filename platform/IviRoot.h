// The IVI root folder and the IVI data folder on this system.
//
// IviStandardRootDir(), first found of:
//   1. the registry value "IviStandardRootDir" under HKEY_LOCAL_MACHINE
//      "SOFTWARE\IVI" (REG_SZ or REG_EXPAND_SZ, taken as written, not expanded);
//   2. the environment variable IVIROOTDIR;
//   3. "/usr/local/share/ivi".
// An empty value counts as not set. Shared IVI components keep their files in
// the folder's "Components" folder.
//
// IviDataDir(), where the IVI configuration store keeps its master file
// "IviConfigurationStore.xml": the registry value "IviDataDir" under
// HKEY_LOCAL_MACHINE "SOFTWARE\IVI" when set, else the "Data" folder of the IVI
// root folder.
//
// Both are read anew on every call.
#pragma once

#include <string>

namespace zv {

inline constexpr const char* kIviRegistryKey = "SOFTWARE\\IVI";
inline constexpr const char* kIviRootValueName = "IviStandardRootDir";
inline constexpr const char* kIviDataValueName = "IviDataDir";
inline constexpr const char* kIviRootEnvironmentVariable = "IVIROOTDIR";
inline constexpr const char* kDefaultIviRootDir = "/usr/local/share/ivi";

std::string IviStandardRootDir();
std::string IviDataDir();

}  // namespace zv

/*
 * Looks up the IVI root and data folders, trying the registry first and falling back to the
 * environment or defaults.
 */
#include "platform/IviRoot.h"

#include <cstdlib>

#include "platform/Registry.h"
#include "platform/Windows.h"

namespace zv {

namespace {

// A missing registry value and an empty one both come back empty, so callers treat them alike.
std::string RegistryValue(const char* name) {
  std::optional<std::string> value = RegGetString(HKEY_LOCAL_MACHINE, kIviRegistryKey, name);
  return value ? *value : std::string();
}

}  // namespace

std::string IviStandardRootDir() {
  std::string root = RegistryValue(kIviRootValueName);
  if (!root.empty()) return root;
  if (const char* env = ::secure_getenv(kIviRootEnvironmentVariable); env != nullptr && *env != '\0') return env;
  return kDefaultIviRootDir;
}

std::string IviDataDir() {
  std::string data = RegistryValue(kIviDataValueName);
  if (!data.empty()) return data;
  return PathAppend(IviStandardRootDir(), "Data");
}

}  // namespace zv

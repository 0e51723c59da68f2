// A test's own files and environment: a temporary folder removed at the end,
// whole-file reads and writes, environment variables set for a while, and a
// test environment that keeps the registry of the whole run in a temporary
// folder, away from the user's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Registry.h"

namespace zv::test {

// A folder of the test's own under the system's temporary folder, its name
// made by mkdtemp from `prefix`, removed with everything in it at the end.
// Its path is canonical.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return m_path; }
  // The path of `name` (which may hold folders) in the folder.
  std::string operator/(const std::string& name) const { return m_path.string() + "/" + name; }

 private:
  std::filesystem::path m_path;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Sets or unsets environment variables for the life of the object, which
// then puts back what they were.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

  // A null value unsets the variable.
  void Set(const char* name, const char* value) {
    Remember(name);
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  void Set(const char* name, const std::optional<std::string>& value) {
    Set(name, value ? value->c_str() : nullptr);
  }

 private:
  void Remember(const char* name) {
    const char* old = std::getenv(name);
    m_saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The registry of the whole run is the file registry.txt of a temporary
// folder. Registered by a test program with
//   ::testing::AddGlobalTestEnvironment(new zv::test::TempRegistryEnvironment("prefix")).
class TempRegistryEnvironment : public ::testing::Environment {
 public:
  explicit TempRegistryEnvironment(std::string prefix) : m_prefix(std::move(prefix)) {}

  void SetUp() override {
    m_dir = std::make_unique<TempDir>(m_prefix);
    ::setenv("ZVSCOPE_REGISTRY_FILE", (m_dir->Path() / "registry.txt").c_str(), 1);
    zv::ResetRegistry();
  }
  void TearDown() override {
    zv::ResetRegistry();
    m_dir.reset();
  }

 private:
  std::string m_prefix;
  std::unique_ptr<TempDir> m_dir;
};

}  // namespace zv::test

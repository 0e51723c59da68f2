#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "platform/IviRoot.h"
#include "tests/support/TempFiles.h"

namespace fs = std::filesystem;

namespace {

using zv::test::ReadAll;
using zv::test::ScopedEnv;
using zv::test::TempDir;
using zv::test::WriteAll;

// The key each writer thread of the concurrency test owns.
std::string ThreadKeyPath(int thread) {
  std::string path = "Software\\Threads\\T";
  path.append(std::to_string(thread));
  return path;
}

// The name of a writer thread's i-th value.
std::string ValueName(int i) {
  std::string name(1, 'v');
  name.append(std::to_string(i));
  return name;
}

// Keeps every test away from the user's own registry file: the default file is
// one in a temporary folder for the whole run.
class RegistryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_dir = std::make_unique<TempDir>("zvregistry");
    ::setenv("ZVSCOPE_REGISTRY_FILE", (*m_dir / "default-registry.txt").c_str(), 1);
    zv::ResetRegistry();
  }
  void TearDown() override { m_dir.reset(); }

 private:
  std::unique_ptr<TempDir> m_dir;
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new RegistryEnvironment);

std::string Bytes(const void* data, std::size_t size) { return {static_cast<const char*>(data), size}; }
std::string Le32(std::uint32_t v) { return Bytes(&v, 4); }  // the machine is little-endian
std::string Le64(std::uint64_t v) { return Bytes(&v, 8); }

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_file = m_dir / "registry.txt";
    zv::ResetRegistry(m_file);
  }
  void TearDown() override { zv::ResetRegistry(); }

  // Reads the file again, as a new process would.
  void Reload() { zv::ResetRegistry(m_file); }

  static HKEY Create(HKEY root, const char* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    return key;
  }
  static LSTATUS Open(HKEY root, const char* path, HKEY* key, REGSAM sam = KEY_READ) {
    return RegOpenKeyExA(root, path, 0, sam, key);
  }
  static LSTATUS Set(HKEY key, const char* name, DWORD type, const std::string& data) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
  }
  static LSTATUS SetSz(HKEY key, const char* name, const std::string& text) {
    return Set(key, name, REG_SZ, std::string(text) + '\0');
  }
  // Type and bytes of a value; nullopt when the query fails.
  static std::optional<std::pair<DWORD, std::string>> Get(HKEY key, const char* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::string data(size, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
      return std::nullopt;
    data.resize(size);
    return std::make_pair(type, data);
  }
  static std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD cch = sizeof name;
      const LSTATUS s = RegEnumKeyExA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
      if (s == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(s, ERROR_SUCCESS);
      if (s != ERROR_SUCCESS || i > 1000) break;
      names.emplace_back(name, cch);
    }
    return names;
  }
  static std::vector<std::string> ValueNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD cch = sizeof name;
      const LSTATUS s = RegEnumValueA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
      if (s == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(s, ERROR_SUCCESS);
      if (s != ERROR_SUCCESS || i > 1000) break;
      names.emplace_back(name, cch);
    }
    return names;
  }

  TempDir m_dir{"zvregistry"};
  std::string m_file;
};

// ---------------------------------------------------------------- persistence

TEST_F(RegistryTest, ReadsNeverCreateTheFile) {
  HKEY key = nullptr;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegQueryValueExA(HKEY_CURRENT_USER, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(zv::RegGetString(HKEY_CLASSES_ROOT, "CLSID", ""), std::nullopt);
  EXPECT_EQ(SubkeyNames(HKEY_CURRENT_USER), std::vector<std::string>{});
  EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(zv::IviStandardRootDir().empty(), false);
  EXPECT_FALSE(fs::exists(m_file));
  EXPECT_EQ(zv::RegistryFilePath(), m_file);
}

TEST_F(RegistryTest, ReadsAndReopeningLeaveAnExistingFileAlone) {
  const std::string text =
      "zvscope-registry 1\n"
      "key \"HKEY_LOCAL_MACHINE\" \"SOFTWARE\" \"IVI\"\n"
      "value \"IviStandardRootDir\" sz \"/opt/ivi\"\n";
  WriteAll(m_file, text);
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(zv::RegGetString(key, "", "IviStandardRootDir"), "/opt/ivi");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(ReadAll(m_file), text);
}

struct StoredValue {
  const char* name;
  DWORD type;
  std::string data;
};

std::vector<StoredValue> AwkwardValues() {
  return {
      {"IviStandardRootDir", REG_SZ, std::string("/opt/ivi\0", 9)},
      {"", REG_SZ, std::string("ZorvekScope Class\0", 18)},
      {"Quote\"Back\\slash", REG_EXPAND_SZ, std::string("%ROOT%\\x\0", 9)},
      {"Line\nBreak\tTab\r", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
      {"Latin-1 \xE9", REG_SZ, std::string("caf\xE9 \x01\x7F\0", 8)},
      {"NoTerminator", REG_SZ, "abc"},
      {"Embedded", REG_SZ, std::string("a\0b\0", 4)},
      {"Empty", REG_SZ, ""},
      {"Dword", REG_DWORD, Le32(0xDEADBEEFu)},
      {"Qword", REG_QWORD, Le64((std::uint64_t{1} << 40) + 5)},
      {"ShortDword", REG_DWORD, "\x01\x02"},
      {"Blob", REG_BINARY, std::string("\x00\xFF\x10", 3)},
      {"EmptyBlob", REG_BINARY, ""},
      {"None", REG_NONE, "x"},
      {"BigEndian", REG_DWORD_BIG_ENDIAN, "\x00\x00\x00\x2A"},
  };
}

TEST_F(RegistryTest, EveryKindOfValueSurvivesTheFile) {
  const std::vector<StoredValue> values = AwkwardValues();
  {
    zv::RegKey key(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI"));
    for (const StoredValue& v : values) ASSERT_EQ(Set(key.Get(), v.name, v.type, v.data), ERROR_SUCCESS) << v.name;
    zv::RegKey odd(Create(HKEY_CURRENT_USER, "Software\\Odd \"Name\" \xC9\\Empty Leaf"));
    ASSERT_EQ(SetSz(HKEY_LOCAL_MACHINE, "OnTheRoot", "root value"), ERROR_SUCCESS);
  }
  const std::string written = ReadAll(m_file);
  for (const char c : written) {
    const auto u = static_cast<unsigned char>(c);
    ASSERT_TRUE(u == '\n' || (u >= 0x20 && u < 0x7F)) << "byte " << static_cast<int>(u) << " in\n" << written;
  }
  // The documented line forms.
  EXPECT_NE(written.find("\nkey \"HKEY_LOCAL_MACHINE\" \"SOFTWARE\" \"IVI\"\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\nvalue \"IviStandardRootDir\" sz \"/opt/ivi\"\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\nvalue \"Dword\" dword 3735928559\n"), std::string::npos) << written;

  Reload();
  HKEY key = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", &key), ERROR_SUCCESS);
  std::vector<std::string> expectedNames;
  for (const StoredValue& v : values) {
    expectedNames.emplace_back(v.name);
    const auto got = Get(key, v.name);
    ASSERT_TRUE(got) << v.name;
    EXPECT_EQ(got->first, v.type) << v.name;
    EXPECT_EQ(got->second, v.data) << v.name;
  }
  EXPECT_EQ(ValueNames(key), expectedNames);
  RegCloseKey(key);
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Odd \"Name\" \xC9\\Empty Leaf", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(zv::RegGetString(HKEY_LOCAL_MACHINE, "", "OnTheRoot"), "root value");

  // Writing the same registry again gives the same file.
  ASSERT_EQ(SetSz(HKEY_LOCAL_MACHINE, "OnTheRoot", "root value"), ERROR_SUCCESS);
  EXPECT_EQ(ReadAll(m_file), written);
}

TEST_F(RegistryTest, AHandWrittenFileIsRead) {
  WriteAll(m_file,
           "# made by hand\r\n"
           "\r\n"
           "zvscope-registry 1\r\n"
           "   # indented comment\n"
           "key \"HKEY_CURRENT_USER\" \"Software\" \"Classes\" \"CLSID\"\n"
           "\tvalue \"Hex\"  dword\t0x2A\n"
           "value \"Max\" qword 18446744073709551615\n"
           "value \"Esc\" sz \"q\\\"b\\\\n\\nt\\tx\\x41\\xe9\"\n"
           "value \"Bin\" binary \"0aFF\"\n"
           "value \"Raw\" raw 4660 \"\"\n"
           "key \"HKEY_LOCAL_MACHINE\"\n"
           "value \"\" expand_sz \"%X%\"\n"
           "key \"HKEY_CURRENT_USER\" \"software\"\n"
           "value \"Later\" multi_sz \"a\\x00\"\n");
  HKEY key = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Classes\\CLSID", &key), ERROR_SUCCESS) << zv::RegistryErrorText();
  EXPECT_EQ(Get(key, "Hex"), std::make_pair(REG_DWORD, Le32(42)));
  EXPECT_EQ(Get(key, "Max"), std::make_pair(REG_QWORD, Le64(~std::uint64_t{0})));
  EXPECT_EQ(Get(key, "Esc"), std::make_pair(REG_SZ, std::string("q\"b\\n\nt\tx" "A\xE9", 11) + '\0'));
  EXPECT_EQ(Get(key, "Bin"), std::make_pair(REG_BINARY, std::string("\x0A\xFF", 2)));
  EXPECT_EQ(Get(key, "Raw"), std::make_pair(DWORD{4660}, std::string()));
  RegCloseKey(key);
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, nullptr), std::make_pair(REG_EXPAND_SZ, std::string("%X%\0", 4)));
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software", &key), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, "Later"), std::make_pair(REG_MULTI_SZ, std::string("a\0\0", 3)));
  RegCloseKey(key);
}

TEST_F(RegistryTest, AnEmptyFileIsAnEmptyRegistry) {
  for (const char* text : {"", "\n\n", "# nothing yet\n"}) {
    WriteAll(m_file, text);
    Reload();
    EXPECT_EQ(SubkeyNames(HKEY_LOCAL_MACHINE), std::vector<std::string>{}) << text;
    EXPECT_EQ(zv::RegistryErrorText(), "") << text;
  }
}

TEST_F(RegistryTest, AMalformedFileIsReportedAndNeverOverwritten) {
  struct Case {
    const char* text;
    int line;
  };
  const Case cases[] = {
      {"hello\n", 1},
      {"zvscope-registry 2\n", 1},
      {"\n# c\nzvscope-registry 1 extra\n", 3},
      {"zvscope-registry 1\nvalue \"a\" sz \"b\"\n", 2},
      {"zvscope-registry 1\nkey \"HKEY_CLASSES_ROOT\" \"CLSID\"\n", 2},
      {"zvscope-registry 1\nkey HKEY_LOCAL_MACHINE\n", 2},
      {"zvscope-registry 1\nkey \"HKEY_LOCAL_MACHINE\" \"open\n", 2},
      {"zvscope-registry 1\nkey \"HKEY_LOCAL_MACHINE\" \"a\"\"b\"\n", 2},
      {"zvscope-registry 1\nkey \"HKEY_LOCAL_MACHINE\" \"a\\\\b\"\n", 2},
      {"zvscope-registry 1\nkey \"HKEY_LOCAL_MACHINE\" \"\"\n", 2},
      {"zvscope-registry 1\nkey \"HKEY_LOCAL_MACHINE\"\nvalue \"a\" sz \"\\q\"\n", 3},
      {"zvscope-registry 1\nkey \"HKEY_LOCAL_MACHINE\"\nvalue \"a\" sz \"\\x4\"\n", 3},
      {"zvscope-registry 1\nkey \"HKEY_LOCAL_MACHINE\"\nvalue \"a\" dword 4294967296\n", 3},
      {"zvscope-registry 1\nkey \"HKEY_LOCAL_MACHINE\"\nvalue \"a\" dword -1\n", 3},
      {"zvscope-registry 1\nkey \"HKEY_LOCAL_MACHINE\"\nvalue \"a\" qword 18446744073709551616\n", 3},
      {"zvscope-registry 1\nkey \"HKEY_LOCAL_MACHINE\"\nvalue \"a\" binary \"abc\"\n", 3},
      {"zvscope-registry 1\nkey \"HKEY_LOCAL_MACHINE\"\nvalue \"a\" binary \"zz\"\n", 3},
      {"zvscope-registry 1\nkey \"HKEY_LOCAL_MACHINE\"\nvalue \"a\" text \"x\"\n", 3},
      {"zvscope-registry 1\nkey \"HKEY_LOCAL_MACHINE\"\nvalue \"a\" sz\n", 3},
      {"zvscope-registry 1\nkey \"HKEY_LOCAL_MACHINE\"\nvalue \"a\" sz \"x\" \"y\"\n", 3},
      {"zvscope-registry 1\nkey \"HKEY_LOCAL_MACHINE\"\nvalue \"a\" raw \"1\" \"00\"\n", 3},
      {"zvscope-registry 1\nkey \"HKEY_LOCAL_MACHINE\"\nvalue \"A\" sz \"x\"\nvalue \"a\" sz \"y\"\n", 4},
      {"zvscope-registry 1\nkeys \"HKEY_LOCAL_MACHINE\"\n", 2},
  };
  for (const Case& c : cases) {
    WriteAll(m_file, c.text);
    Reload();
    HKEY key = nullptr;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, nullptr, &key), ERROR_REGISTRY_CORRUPT) << c.text;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_REGISTRY_CORRUPT)
        << c.text;
    EXPECT_EQ(SetSz(HKEY_CURRENT_USER, "v", "x"), ERROR_REGISTRY_CORRUPT) << c.text;
    EXPECT_EQ(zv::RegGetString(HKEY_LOCAL_MACHINE, "", ""), std::nullopt);
    const std::string error = zv::RegistryErrorText();
    EXPECT_NE(error.find(m_file + ": line " + std::to_string(c.line) + ": "), std::string::npos)
        << c.text << " gave: " << error;
    EXPECT_EQ(ReadAll(m_file), c.text);
  }
}

TEST_F(RegistryTest, AnUnreadableFileIsAnIoFailure) {
  fs::create_directory(m_file);  // a folder where the file should be
  Reload();
  HKEY key = nullptr;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, nullptr, &key), ERROR_REGISTRY_IO_FAILED);
  EXPECT_EQ(SetSz(HKEY_LOCAL_MACHINE, "v", "x"), ERROR_REGISTRY_IO_FAILED);
  EXPECT_NE(zv::RegistryErrorText().find(m_file), std::string::npos);
  EXPECT_TRUE(fs::is_directory(m_file));
}

TEST_F(RegistryTest, AWriteCreatesTheFoldersOfTheFile) {
  const std::string nested = m_dir / "a/b/registry.txt";
  zv::ResetRegistry(nested);
  ASSERT_EQ(SetSz(HKEY_CURRENT_USER, "v", "x"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(nested));
  EXPECT_EQ(fs::status(m_dir / "a").permissions() & fs::perms::all, fs::perms::owner_all);
  zv::ResetRegistry(nested);
  EXPECT_EQ(zv::RegGetString(HKEY_CURRENT_USER, "", "v"), "x");
}

TEST_F(RegistryTest, AFailedWriteIsReportedAndKeptInMemory) {
  WriteAll(m_dir / "plain", "");
  const std::string impossible = m_dir / "plain/registry.txt";  // below a plain file
  zv::ResetRegistry(impossible);
  EXPECT_EQ(SetSz(HKEY_CURRENT_USER, "v", "x"), ERROR_REGISTRY_IO_FAILED);
  EXPECT_NE(zv::RegistryErrorText().find(impossible), std::string::npos) << zv::RegistryErrorText();
  EXPECT_EQ(zv::RegGetString(HKEY_CURRENT_USER, "", "v"), "x");
  EXPECT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_REGISTRY_IO_FAILED);
}

TEST_F(RegistryTest, TheFileComesFromTheEnvironment) {
  struct Case {
    const char* file;
    const char* xdg;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"/x/reg.txt", "/cfg", "/home/u", "/x/reg.txt"},
      {nullptr, "/cfg", "/home/u", "/cfg/zvscope/registry.txt"},
      {"", "/cfg/", "/home/u", "/cfg/zvscope/registry.txt"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/zvscope/registry.txt"},
      {nullptr, "relative/cfg", "/home/u", "/home/u/.config/zvscope/registry.txt"},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.Set("ZVSCOPE_REGISTRY_FILE", c.file);
    env.Set("XDG_CONFIG_HOME", c.xdg);
    env.Set("HOME", c.home);
    EXPECT_EQ(zv::DefaultRegistryFilePath(), c.expected) << (c.file ? c.file : "-") << " " << (c.xdg ? c.xdg : "-");
  }

  ScopedEnv env;
  const std::string named = m_dir / "named.txt";
  env.Set("ZVSCOPE_REGISTRY_FILE", named.c_str());
  zv::ResetRegistry();
  EXPECT_EQ(zv::RegistryFilePath(), named);
  ASSERT_EQ(SetSz(HKEY_CURRENT_USER, "v", "x"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(named));
  EXPECT_FALSE(fs::exists(m_file));
}

// ---------------------------------------------------------------- keys and values

TEST_F(RegistryTest, NamesMatchWithoutRegardToCaseAndKeepTheirOwn) {
  zv::RegKey key(Create(HKEY_CURRENT_USER, "Software\\ZorvekScope\\\xC9t\xE9"));
  ASSERT_EQ(SetSz(key.Get(), "ThreadingModel", "Both"), ERROR_SUCCESS);

  HKEY other = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "SOFTWARE\\zorvekscope\\\xE9T\xC9", &other, KEY_ALL_ACCESS), ERROR_SUCCESS);
  EXPECT_EQ(zv::RegGetString(other, "", "THREADINGMODEL"), "Both");
  ASSERT_EQ(SetSz(other, "threadingmodel", "Apartment"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(other), std::vector<std::string>{"ThreadingModel"});
  EXPECT_EQ(zv::RegGetString(key.Get(), "", "ThreadingModel"), "Apartment");
  RegCloseKey(other);

  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "software\\ZORVEKSCOPE", 0, nullptr, 0, KEY_READ, nullptr, &other,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(SubkeyNames(other), std::vector<std::string>{"\xC9t\xE9"});
  RegCloseKey(other);
  EXPECT_EQ(SubkeyNames(HKEY_CURRENT_USER), std::vector<std::string>{"Software"});
}

TEST_F(RegistryTest, EnumerationOrderSizesAndLimits) {
  zv::RegKey key(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum"));
  for (const char* name : {"b", "A", "cc"}) zv::RegKey child(Create(key.Get(), name));
  for (const char* name : {"zeta", "Alpha", ""}) ASSERT_EQ(SetSz(key.Get(), name, name), ERROR_SUCCESS);

  EXPECT_EQ(SubkeyNames(key.Get()), (std::vector<std::string>{"A", "b", "cc"}));
  EXPECT_EQ(ValueNames(key.Get()), (std::vector<std::string>{"zeta", "Alpha", ""}));

  char name[8];
  DWORD cch = 2;  // "cc" needs three characters with its terminator
  EXPECT_EQ(RegEnumKeyExA(key.Get(), 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = 3;
  EXPECT_EQ(RegEnumKeyExA(key.Get(), 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(cch, 2u);
  EXPECT_STREQ(name, "cc");
  cch = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key.Get(), 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD type = 0;
  BYTE data[8];
  DWORD size = 2;  // "zeta" needs five bytes
  cch = sizeof name;
  EXPECT_EQ(RegEnumValueA(key.Get(), 0, name, &cch, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(name, "zeta");
  size = sizeof data;
  cch = sizeof name;
  EXPECT_EQ(RegEnumValueA(key.Get(), 1, name, &cch, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string("Alpha", 6));
  cch = sizeof name;
  EXPECT_EQ(RegEnumValueA(key.Get(), 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD subkeys = 0, maxSubkey = 0, values = 0, maxValueName = 0, maxValue = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, &subkeys, &maxSubkey, nullptr, &values,
                             &maxValueName, &maxValue, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 3u);
  EXPECT_EQ(maxSubkey, 2u);
  EXPECT_EQ(values, 3u);
  EXPECT_EQ(maxValueName, 5u);
  EXPECT_EQ(maxValue, 6u);
}

TEST_F(RegistryTest, QueryFollowsTheBufferConventions) {
  zv::RegKey key(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Query"));
  ASSERT_EQ(SetSz(key.Get(), nullptr, "default"), ERROR_SUCCESS);
  EXPECT_EQ(Get(key.Get(), ""), std::make_pair(REG_SZ, std::string("default", 8)));

  DWORD type = 0;
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key.Get(), "", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  char small[4] = {'k', 'e', 'e', 'p'};
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(key.Get(), "", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(RegQueryValueExA(key.Get(), "", nullptr, &type, reinterpret_cast<BYTE*>(small), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key.Get(), "", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key.Get(), "missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegSetValueExA(key.Get(), "x", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  EXPECT_EQ(RegSetValueExA(key.Get(), "x", 1, REG_BINARY, nullptr, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExA(key.Get(), "x", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(Get(key.Get(), "x"), std::make_pair(REG_BINARY, std::string()));
}

TEST_F(RegistryTest, RegGetStringReadsOnlyStrings) {
  zv::RegKey key(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Strings"));
  ASSERT_EQ(Set(key.Get(), "expand", REG_EXPAND_SZ, std::string("%HOME%/x\0", 9)), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.Get(), "bare", REG_SZ, "no terminator"), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.Get(), "number", REG_DWORD, Le32(7)), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.Get(), "binary", REG_BINARY, "text\0"), ERROR_SUCCESS);
  EXPECT_EQ(zv::RegGetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Strings", "expand"), "%HOME%/x");
  EXPECT_EQ(zv::RegGetString(HKEY_LOCAL_MACHINE, "software\\strings", "bare"), "no terminator");
  EXPECT_EQ(zv::RegGetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Strings", "number"), std::nullopt);
  EXPECT_EQ(zv::RegGetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Strings", "binary"), std::nullopt);
  EXPECT_EQ(zv::RegGetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", "bare"), std::nullopt);
}

TEST_F(RegistryTest, DeletingKeysValuesAndTrees) {
  {
    zv::RegKey leaf(Create(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32"));
    ASSERT_EQ(SetSz(leaf.Get(), "ThreadingModel", "Both"), ERROR_SUCCESS);
    zv::RegKey sibling(Create(HKEY_CLASSES_ROOT, "CLSID\\{Y}"));
  }
  HKEY inner = nullptr;
  ASSERT_EQ(Open(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32", &inner, KEY_ALL_ACCESS), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{X}"), ERROR_ACCESS_DENIED);  // it has a subkey
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{Z}"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(inner, "Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID\\{Z}"), ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "clsid\\{x}"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(Open(HKEY_CLASSES_ROOT, "CLSID\\{X}", &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), std::vector<std::string>{"CLSID"});
  // A handle to a deleted key stays a valid handle of a deleted key.
  EXPECT_EQ(RegQueryValueExA(inner, "ThreadingModel", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(SetSz(inner, "v", "x"), ERROR_KEY_DELETED);
  HKEY below = nullptr;
  EXPECT_EQ(RegCreateKeyExA(inner, "below", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(inner), ERROR_SUCCESS);

  // The key itself through an empty subkey; the predefined roots never.
  HKEY y = nullptr;
  ASSERT_EQ(Open(HKEY_CLASSES_ROOT, "CLSID\\{Y}", &y), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(y, ""), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(y, ""), ERROR_KEY_DELETED);
  RegCloseKey(y);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);

  // A tree without a subkey: everything below the key, the key stays.
  zv::RegKey app(Create(HKEY_CURRENT_USER, "Software\\App"));
  zv::RegKey(Create(app.Get(), "a\\b"));
  ASSERT_EQ(SetSz(app.Get(), "v", "x"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeA(app.Get(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(app.Get()), std::vector<std::string>{});
  EXPECT_EQ(ValueNames(app.Get()), std::vector<std::string>{});
  EXPECT_EQ(SetSz(app.Get(), "still", "there"), ERROR_SUCCESS);

  Reload();
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{X}", &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{Y}", &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(zv::RegGetString(HKEY_CURRENT_USER, "Software\\App", "still"), "there");
  EXPECT_EQ(zv::RegGetString(HKEY_CURRENT_USER, "Software\\App", "v"), std::nullopt);
}

TEST_F(RegistryTest, ClassesRootIsTheMachineClassesKey) {
  zv::RegKey progId(Create(HKEY_CLASSES_ROOT, "ZorvekScope.ZorvekScope\\CurVer"));
  ASSERT_EQ(SetSz(progId.Get(), nullptr, "ZorvekScope.ZorvekScope.1"), ERROR_SUCCESS);
  EXPECT_EQ(zv::RegGetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\ZorvekScope.ZorvekScope\\CurVer", ""),
            "ZorvekScope.ZorvekScope.1");
  EXPECT_EQ(zv::RegGetString(HKEY_CURRENT_USER, "Software\\Classes\\ZorvekScope.ZorvekScope\\CurVer", ""),
            std::nullopt);

  zv::RegKey perUser(Create(HKEY_CURRENT_USER, "Software\\Classes\\ZorvekScope.ZorvekScope\\CurVer"));
  ASSERT_EQ(SetSz(perUser.Get(), nullptr, "per user"), ERROR_SUCCESS);
  EXPECT_EQ(zv::RegGetString(HKEY_CLASSES_ROOT, "ZorvekScope.ZorvekScope\\CurVer", ""), "ZorvekScope.ZorvekScope.1");
}

TEST_F(RegistryTest, HandlesHonourTheirAccessRights) {
  zv::RegKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Rights\\Existing"));
  HKEY reader = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Rights", &reader, KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(SetSz(reader, "v", "x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(reader, "v"), ERROR_ACCESS_DENIED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyExA(reader, "New", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr), ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegCreateKeyExA(reader, "Existing", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr), ERROR_SUCCESS);
  RegCloseKey(child);
  EXPECT_EQ(SubkeyNames(reader), std::vector<std::string>{"Existing"});
  RegCloseKey(reader);

  HKEY writer = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Rights", &writer, KEY_WRITE), ERROR_SUCCESS);
  EXPECT_EQ(SetSz(writer, "v", "x"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(writer, "v", nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  char name[16];
  DWORD cch = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(writer, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(writer);

  HKEY generic = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Rights", &generic, GENERIC_READ), ERROR_SUCCESS);
  EXPECT_EQ(zv::RegGetString(generic, "", "v"), "x");
  EXPECT_EQ(SetSz(generic, "v", "y"), ERROR_ACCESS_DENIED);
  RegCloseKey(generic);
}

TEST_F(RegistryTest, BadHandlesPathsAndOptions) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Handles\\");  // one trailing backslash is fine
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetSz(key, "v", "x"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

  HKEY out = reinterpret_cast<HKEY>(std::uintptr_t{1});
  for (const char* bad : {"\\Software", "Software\\\\Handles", "Software\\\\"}) {
    EXPECT_EQ(Open(HKEY_CURRENT_USER, bad, &out), ERROR_BAD_PATHNAME) << bad;
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Volatile", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &out, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

  HKEY stale = Create(HKEY_CURRENT_USER, "Software\\Handles");
  zv::ResetRegistry(m_file);
  EXPECT_EQ(SetSz(stale, "v", "x"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(stale), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, ConcurrentWritersAllLand) {
  constexpr int kThreads = 4;
  constexpr int kValues = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string path = ThreadKeyPath(t);
      HKEY key = nullptr;
      if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
          ERROR_SUCCESS)
        return;
      for (int i = 0; i < kValues; ++i) {
        const std::uint32_t v = static_cast<std::uint32_t>(t * 100 + i);
        RegSetValueExA(key, ValueName(i).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
      }
      RegCloseKey(key);
    });
  }
  for (std::thread& th : threads) th.join();

  Reload();
  for (int t = 0; t < kThreads; ++t) {
    HKEY key = nullptr;
    const std::string path = ThreadKeyPath(t);
    ASSERT_EQ(Open(HKEY_CURRENT_USER, path.c_str(), &key), ERROR_SUCCESS) << path;
    for (int i = 0; i < kValues; ++i)
      EXPECT_EQ(Get(key, ValueName(i).c_str()),
                std::make_pair(REG_DWORD, Le32(static_cast<std::uint32_t>(t * 100 + i))));
    RegCloseKey(key);
  }
}

// ---------------------------------------------------------------- the IVI root folder

TEST_F(RegistryTest, IviRootComesFromTheRegistryThenTheEnvironmentThenTheDefault) {
  struct Case {
    const char* what;
    std::optional<std::pair<DWORD, std::string>> value;  // "IviStandardRootDir"
    const char* env;                                     // IVIROOTDIR
    std::string expected;
  };
  const Case cases[] = {
      {"nothing", std::nullopt, nullptr, "/usr/local/share/ivi"},
      {"empty environment", std::nullopt, "", "/usr/local/share/ivi"},
      {"environment", std::nullopt, "/env/ivi", "/env/ivi"},
      {"registry first", std::make_pair(REG_SZ, std::string("/reg/ivi\0", 9)), "/env/ivi", "/reg/ivi"},
      {"not expanded", std::make_pair(REG_EXPAND_SZ, std::string("%ROOT%/ivi\0", 11)), nullptr, "%ROOT%/ivi"},
      {"not a string", std::make_pair(REG_DWORD, Le32(1)), "/env/ivi", "/env/ivi"},
      {"empty string", std::make_pair(REG_SZ, std::string("\0", 1)), "/env/ivi", "/env/ivi"},
  };
  for (const Case& c : cases) {
    zv::ResetRegistry(m_dir / (std::string(c.what) + ".txt"));
    if (c.value) {
      zv::RegKey key(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI"));
      ASSERT_EQ(Set(key.Get(), "IviStandardRootDir", c.value->first, c.value->second), ERROR_SUCCESS);
    }
    ScopedEnv env;
    env.Set("IVIROOTDIR", c.env);
    EXPECT_EQ(zv::IviStandardRootDir(), c.expected) << c.what;
    EXPECT_EQ(zv::IviDataDir(), c.expected + "/Data") << c.what;
  }
}

TEST_F(RegistryTest, IviDataFolderHasItsOwnRegistryValue) {
  zv::RegKey key(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI"));
  ASSERT_EQ(SetSz(key.Get(), "IviStandardRootDir", "/reg/ivi"), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(key.Get(), "IviDataDir", "/var/lib/ivi"), ERROR_SUCCESS);
  EXPECT_EQ(zv::IviDataDir(), "/var/lib/ivi");
}

TEST_F(RegistryTest, ACorruptRegistryFallsBackToTheEnvironmentForTheIviRoot) {
  WriteAll(m_file, "not a registry\n");
  Reload();
  ScopedEnv env;
  env.Set("IVIROOTDIR", "/env/ivi");
  EXPECT_EQ(zv::IviStandardRootDir(), "/env/ivi");
}

}  // namespace

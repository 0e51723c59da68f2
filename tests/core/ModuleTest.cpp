/*
 * Tests the module that serves the driver and channel classes: loading, handing out class
 * factories, unload checks, the global interface table, registration into the registry,
 * DllInstall's command line, failed initialisation, and the registry-script language the
 * registration runs on. The process-wide _AtlModule is built once before any test runs, so the
 * load tests read the start counters it left behind. Tests that touch the registry use
 * RegistryFixture, which gives each of them an empty registry in its own file and resets the
 * per-user flag before and after. Tests that build a CZorvekScopeModule of their own use separate
 * classes and counters, so _AtlModule's counts stay as loading left them.
 */
#include "core/Module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/Guids.h"
#include "core/RegistryScript.h"
#include "platform/Guid.h"
#include "platform/Registry.h"

// ---------------------------------------------------------------- test classes
// Stand-ins for the driver and channel classes, entered into the module's
// object map as the real classes enter themselves.
namespace {

// Interface of the creatable test class; Ping's fixed answer lets a test confirm that the object
// it got back is a CTestDriver.
struct ITestDriver : IUnknown {
  virtual int Ping() = 0;

 protected:
  // Protected and non-virtual, so code cannot delete an object through an ITestDriver pointer; its
  // lifetime goes through Release.
  ~ITestDriver() = default;
};
// A fixed IID of this test interface only; the bytes carry no meaning beyond being distinct from
// kUnknownClsid and the CLSIDs below.
inline constexpr IID IID_ITestDriver{0x5E0C7A11, 0x41B2, 0x4C3D, {0x9E, 0x8F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};

}  // namespace

// Ties the interface type to IID_ITestDriver, so the COM map entry and CComPtr<ITestDriver> below
// have an IID to ask for.
ZV_DECLARE_IID(ITestDriver, IID_ITestDriver)

namespace {

// Counts of ObjectMain calls for the two mapped classes. Nothing resets them, so they hold what
// _AtlModule's loading and any ending did in the whole process; the load test expects exactly one
// start each and no stops.
std::atomic<int> g_driverStarts{0};
std::atomic<int> g_driverStops{0};
std::atomic<int> g_channelStarts{0};
std::atomic<int> g_channelStops{0};

// The creatable class: it has a COM map and a registry script, and its factory hands out objects
// that answer ITestDriver.
class CTestDriver : public ITestDriver, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  // The script the registration runs for CLSID_ZorvekScope; the load test reads the ProgIDs it
  // names back from the class table.
  DECLARE_REGISTRY_RESOURCEID(IDR_ZORVEKSCOPE)
  BEGIN_COM_MAP(CTestDriver)
  COM_INTERFACE_ENTRY(ITestDriver)
  END_COM_MAP()

  static void ObjectMain(bool starting) { ++(starting ? g_driverStarts : g_driverStops); }
  // The value every test checks after creating a driver.
  int Ping() override { return 42; }
};
// Enters the class into the object map as creatable; the load test expects it as the first entry.
OBJECT_ENTRY_AUTO(CLSID_ZorvekScope, CTestDriver)

class CTestChannel {
 public:
  // The channel has a registry script, so it is registered and named by ProgID, but it has no COM
  // map or factory.
  DECLARE_REGISTRY_RESOURCEID(IDR_ZORVEKSCOPECHANNEL)
  static void ObjectMain(bool starting) { ++(starting ? g_channelStarts : g_channelStops); }
};
// A non-creatable entry: the class is started and registered, but CoCreateInstance and
// DllGetClassObject answer CLASS_E_CLASSNOTAVAILABLE for it.
OBJECT_ENTRY_NON_CREATEABLE_EX_AUTO(CLSID_ZorvekScopeChannel, CTestChannel)

constexpr CLSID kUnknownClsid{0x5E0C7A12, 0x41B2, 0x4C3D, {0x9E, 0x8F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x66}};

// Placed in out-parameters before a call, so a test can see that a failing call writes nullptr
// over it rather than leaving it unchanged.
void* const kGarbage = reinterpret_cast<void*>(0x1234);

// The path of this program: what %MODULE% stands for when the module is linked into it.
std::string ProgramPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// ---------------------------------------------------------------- registry helpers
std::optional<std::string> Get(HKEY root, const std::string& path, const std::string& name = "") {
  // An empty name reads the key's default value. Tests treat an empty optional as "key or value
  // absent".
  return zv::RegGetString(root, path, name);
}

// Any failure to open for reading counts as absent. RegKey closes the handle when it goes out of
// scope.
bool KeyExists(HKEY root, const std::string& path) {
  zv::RegKey key;
  return RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
}

// Creates every missing key along the path. An ASSERT failure here returns from this helper only,
// and the calling test goes on with the failure recorded.
void Put(HKEY root, const std::string& path, const std::string& name, const std::string& text) {
  zv::RegKey key;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            key.Put(), nullptr),
            ERROR_SUCCESS);
  // The size counts the terminating NUL, as REG_SZ data does: "abc" is stored as 4 bytes.
  ASSERT_EQ(RegSetValueExA(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
}

// Lists subkeys in the order of their enumeration index, stopping at the first call that does not
// succeed; a key that cannot be opened gives an empty list.
std::vector<std::string> SubkeyNames(HKEY root, const std::string& path) {
  std::vector<std::string> names;
  zv::RegKey key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return names;
  char name[256];
  for (DWORD i = 0;; ++i) {
    // Reset on each pass because the call overwrites size with the length it wrote; without the
    // reset, each later name would be limited to the length of the one before.
    DWORD size = sizeof name;
    if (RegEnumKeyExA(key.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // The returned size excludes the NUL, so the string holds exactly the name's characters.
    names.emplace_back(name, size);
  }
  return names;
}

// Same walk over value names; the default value shows up as an empty name, as the tests'
// ElementsAre("") expects.
std::vector<std::string> ValueNames(HKEY root, const std::string& path) {
  std::vector<std::string> names;
  zv::RegKey key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return names;
  char name[256];
  for (DWORD i = 0;; ++i) {
    // Reset for the same reason as in SubkeyNames.
    DWORD size = sizeof name;
    if (RegEnumValueA(key.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  return names;
}

// Each test has a registry of its own in a fresh folder, and the module
// registers for the machine unless the test switches it.
class RegistryFixture : public ::testing::Test {
 protected:
  // The registry file lies one folder below the test folder, so AFailedInstallTakesAwayWhatItWrote
  // can swap that folder for a plain file.
  void SetUp() override {
    // The registry writes its file through at every change; tests need no
    // durability, so the file goes to memory when the machine offers it.
    const std::string base = std::filesystem::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0
                                 ? std::string("/dev/shm/")
                                 : ::testing::TempDir();
    // mkdtemp replaces the six X's in place, which is why pattern must be a writable buffer; it
    // returns nullptr if no folder could be made.
    std::string pattern = base + "zvmoduleXXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    // The file is not created here; tests expect it to appear only at the first write.
    m_file = m_dir + "/registry/registry.txt";
    // Every test starts from a registry that holds nothing and is bound to this test's file.
    zv::ResetRegistry(m_file);
    // The per-user choice is held by the process-wide module, and DllInstall leaves it set for the
    // rest of the process, so each test starts from machine registration.
    _AtlModule.SetPerUserRegistration(false);
  }
  // Repeats the reset so that a per-user test cannot leak into the tests after it, including tests
  // that do not use the fixture. The registry is reset before the folder is removed.
  void TearDown() override {
    _AtlModule.SetPerUserRegistration(false);
    zv::ResetRegistry(m_file);
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(m_dir, ignored);
  }

  // The registry file as written now.
  std::string Snapshot() const {
    // Flushing first makes the file hold every change made so far; whole-file equality is how the
    // unregistration tests prove nothing else changed.
    EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    std::ifstream in(m_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // False until the registry first writes its file.
  bool FileExists() const { return std::filesystem::exists(m_file); }

  // What other software has registered: the shared containers and entries of
  // their own.
  static void PutForeignEntries() {
    // Entries in the same containers the module writes to (CLSID, AppID, the user's classes, the
    // configuration store), so unregistration tests can show they survive.
    Put(HKEY_CLASSES_ROOT, "CLSID\\{0B5A1C2D-3E4F-4061-8273-94A5B6C7D8E9}\\InprocServer32", "", "/opt/other/libother.so");
    Put(HKEY_CLASSES_ROOT, "AppID\\{0B5A1C2D-3E4F-4061-8273-94A5B6C7D8EA}", "", "OtherLib");
    Put(HKEY_CLASSES_ROOT, "Other.Thing", "", "Other Thing");
    Put(HKEY_CURRENT_USER, "Software\\Classes\\Other.Thing", "", "Other Thing");
    Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", "IviStandardRootDir", "/opt/ivi");
  }

  // The per-test folder, removed whole in TearDown.
  std::string m_dir;
  // The registry's file inside m_dir.
  std::string m_file;
};

// ---------------------------------------------------------------- load
TEST(ModuleLoadTest, TheModuleStartsEveryClassOfItsMapAndEntersItIntoTheClassTable) {
  // Read from the module as it was built at program start, before any test ran.
  EXPECT_EQ(_AtlModule.GetInitResult(), S_OK);
  EXPECT_EQ(_AtlModule.m_libid, LIBID_ZorvekScopeLib);
  // One start per class shows the module started each mapped class once; no stops, since
  // _AtlModule is never ended while tests run.
  EXPECT_EQ(g_driverStarts, 1);
  EXPECT_EQ(g_channelStarts, 1);
  EXPECT_EQ(g_driverStops + g_channelStops, 0);

  // The test expects the map in the order the entries are declared above: driver, then channel.
  const std::vector<const zv::ObjectMapEntry*> map = _AtlModule.GetObjectMap();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(*map[0]->pclsid, CLSID_ZorvekScope);
  EXPECT_EQ(*map[1]->pclsid, CLSID_ZorvekScopeChannel);

  // The ProgIDs come from the classes' registry scripts.
  struct Case {
    const CLSID* clsid;
    std::u16string versioned;
    std::u16string versionIndependent;
  };
  // For each class the versioned ProgID is what ProgIDFromCLSID returns, and both the versioned
  // and version-independent names lead back to the class.
  for (const Case& c : {Case{&CLSID_ZorvekScope, u"ZorvekScope.ZorvekScope.1", u"ZorvekScope.ZorvekScope"},
                        Case{&CLSID_ZorvekScopeChannel, u"ZorvekScope.ZorvekScopeChannel.1",
                             u"ZorvekScope.ZorvekScopeChannel"}}) {
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(*c.clsid, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), c.versioned);
    // The caller owns the returned string and frees it with CoTaskMemFree.
    CoTaskMemFree(progId);
    for (const std::u16string& name : {c.versioned, c.versionIndependent}) {
      CLSID found{};
      EXPECT_EQ(CLSIDFromProgID(name.c_str(), &found), S_OK);
      EXPECT_EQ(found, *c.clsid);
    }
  }
}

TEST(ModuleLoadTest, CoCreateInstanceMakesTheDriverClassOnly) {
  // S_OK, not S_FALSE, means this thread had no COM initialisation left over from an earlier test.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CComPtr<ITestDriver> driver;
  EXPECT_EQ(driver.CoCreateInstance(CLSID_ZorvekScope), S_OK);
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->Ping(), 42);
  driver.Release();
  CComPtr<IUnknown> channel;
  // The channel is in the class table for its ProgIDs but has no factory, so creating it fails and
  // the pointer stays empty.
  EXPECT_EQ(channel.CoCreateInstance(CLSID_ZorvekScopeChannel), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_FALSE(channel);
  CoUninitialize();
}

// ---------------------------------------------------------------- DllGetClassObject
struct ClassObjectCase {
  const char* name;
  const CLSID* clsid;
  const IID* iid;
  HRESULT expected;
};

// Runs once for each ClassObjectCase below.
class DllGetClassObjectTest : public ::testing::TestWithParam<ClassObjectCase> {};

TEST_P(DllGetClassObjectTest, HandsOutFactoriesOfCreatableClassesOnly) {
  const ClassObjectCase& c = GetParam();
  // If the call fails, pv must be overwritten with nullptr rather than left at kGarbage.
  void* pv = kGarbage;
  EXPECT_EQ(DllGetClassObject(*c.clsid, *c.iid, &pv), c.expected);
  if (SUCCEEDED(c.expected)) {
    ASSERT_NE(pv, nullptr);
    // A successful call returns one reference, which is released here so DllCanUnloadNow tests see
    // no live factory.
    static_cast<IUnknown*>(pv)->Release();
  } else {
    EXPECT_EQ(pv, nullptr);
  }
}

// The driver's factory answers IClassFactory and IUnknown but not ITestDriver, because the factory
// is not the object. The channel, a CLSID in no map, and the application ID all answer
// CLASS_E_CLASSNOTAVAILABLE.
INSTANTIATE_TEST_SUITE_P(
    Classes, DllGetClassObjectTest,
    ::testing::Values(
        ClassObjectCase{"DriverFactory", &CLSID_ZorvekScope, &IID_IClassFactory, S_OK},
        ClassObjectCase{"DriverFactoryAsIUnknown", &CLSID_ZorvekScope, &IID_IUnknown, S_OK},
        ClassObjectCase{"DriverFactoryLacksTheObjectsInterface", &CLSID_ZorvekScope, &IID_ITestDriver,
                        E_NOINTERFACE},
        ClassObjectCase{"Channel", &CLSID_ZorvekScopeChannel, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        ClassObjectCase{"UnknownClass", &kUnknownClsid, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        ClassObjectCase{"ApplicationIdIsNoClass", &APPID_ZorvekScope, &IID_IClassFactory,
                        CLASS_E_CLASSNOTAVAILABLE}),
    [](const ::testing::TestParamInfo<ClassObjectCase>& info) { return std::string(info.param.name); });

// A null out-pointer is refused with E_POINTER.
TEST(DllGetClassObjectCallTest, NullOutPointerIsRefused) {
  EXPECT_EQ(DllGetClassObject(CLSID_ZorvekScope, IID_IClassFactory, nullptr), E_POINTER);
}

// The factory makes working driver objects but refuses any outer object; on refusal the
// out-pointer is set to nullptr.
TEST(DllGetClassObjectCallTest, TheFactoryCreatesDriverObjectsWithoutAggregation) {
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_ZorvekScope, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  CComPtr<ITestDriver> driver;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestDriver, reinterpret_cast<void**>(&driver)), S_OK);
  EXPECT_EQ(driver->Ping(), 42);

  // The driver itself serves as the outer object; any non-null outer is expected to be refused.
  CComPtr<IUnknown> outer(driver);
  void* pv = kGarbage;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &pv), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(pv, nullptr);
}

// ---------------------------------------------------------------- DllCanUnloadNow
TEST(DllCanUnloadNowTest, AnswersFromLiveObjectsAndServerLocks) {
  // Expects no object or lock left over in the process from earlier tests.
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_ZorvekScope, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  // A live factory does not keep the module loaded; a live object does, even after its factory is
  // gone.
  EXPECT_EQ(DllCanUnloadNow(), S_OK) << "a factory alone does not hold the module";

  CComPtr<ITestDriver> driver;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestDriver, reinterpret_cast<void**>(&driver)), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  factory.Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the object still lives";
  driver.Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  ASSERT_EQ(DllGetClassObject(CLSID_ZorvekScope, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  // The lock keeps the module loaded after the factory is released. It is undone through a second
  // factory, so the lock count belongs to the module, not to one factory.
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  ASSERT_EQ(DllGetClassObject(CLSID_ZorvekScope, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// ---------------------------------------------------------------- global interface table
TEST(ModuleGitTest, HandsOutOneCountedReferenceToTheProcessTable) {
  // A null out-pointer is refused.
  EXPECT_EQ(_AtlModule.GetGITPtr(nullptr), E_POINTER);
  CComPtr<IGlobalInterfaceTable> first;
  CComPtr<IGlobalInterfaceTable> second;
  CComPtr<IGlobalInterfaceTable> process;
  ASSERT_EQ(_AtlModule.GetGITPtr(&first), S_OK);
  ASSERT_EQ(_AtlModule.GetGITPtr(&second), S_OK);
  ASSERT_EQ(zv::GetGlobalInterfaceTable(&process), S_OK);
  // Both calls and the process table give the same pointer; each call hands out its own reference,
  // which each CComPtr releases.
  EXPECT_EQ(first.p, second.p);
  EXPECT_EQ(first.p, process.p);

  // A driver registered through it comes back from it.
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_ZorvekScope, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  CComPtr<IUnknown> driver;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&driver)), S_OK);
  DWORD cookie = 0;
  // Registering through one reference and reading through another shows both reach the same table.
  ASSERT_EQ(first->RegisterInterfaceInGlobal(driver, IID_IUnknown, &cookie), S_OK);
  CComPtr<IUnknown> back;
  EXPECT_EQ(second->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back.p, driver.p);
  // The table holds a reference to the registered driver until the cookie is revoked; a live
  // driver would keep DllCanUnloadNow at S_FALSE.
  EXPECT_EQ(first->RevokeInterfaceFromGlobal(cookie), S_OK);
}

// ---------------------------------------------------------------- registration
using RegistrationTest = RegistryFixture;

// One registry value that DllRegisterServer is expected to write.
struct ExpectedValue {
  std::string path;  // under the classes root
  std::string name;  // "" for the default value
  std::string text;
};

// Everything DllRegisterServer writes under the classes root.
std::vector<ExpectedValue> ExpectedRegistration() {
  // The braced text form of a GUID, as it appears in key names and values.
  const std::string appId = zv::FormatGuid(APPID_ZorvekScope);
  // The application's own rows; every class key below points back to appId.
  std::vector<ExpectedValue> rows = {
      {"AppID\\" + appId, "", "ZorvekScopeLib"},
      {"AppID\\zvscope.dll", "AppID", appId},
  };
  struct Class {
    const char* name;
    const CLSID* clsid;
  };
  // Twelve rows per class for two classes, plus the two AppID rows: 26 rows in all.
  for (const Class& c : {Class{"ZorvekScope", &CLSID_ZorvekScope}, Class{"ZorvekScopeChannel", &CLSID_ZorvekScopeChannel}}) {
    const std::string name = c.name;
    const std::string description = name + " Class";
    // Version 1 is the only version; CurVer under the version-independent name points to it.
    const std::string versioned = "ZorvekScope." + name + ".1";
    const std::string independent = "ZorvekScope." + name;
    const std::string clsid = zv::FormatGuid(*c.clsid);
    const std::string classKey = "CLSID\\" + clsid;
    const std::vector<ExpectedValue> classRows = {
        {versioned, "", description},
        {versioned + "\\CLSID", "", clsid},
        {independent, "", description},
        {independent + "\\CLSID", "", clsid},
        {independent + "\\CurVer", "", versioned},
        {classKey, "", description},
        {classKey, "AppID", appId},
        {classKey + "\\ProgID", "", versioned},
        {classKey + "\\VersionIndependentProgID", "", independent},
        {classKey + "\\InprocServer32", "", ProgramPath()},
        {classKey + "\\InprocServer32", "ThreadingModel", "Both"},
        {classKey + "\\TypeLib", "", zv::FormatGuid(LIBID_ZorvekScopeLib)},
    };
    // Class rows follow the AppID rows, in the order of the list above.
    rows.insert(rows.end(), classRows.begin(), classRows.end());
  }
  return rows;
}

// Machine registration: each row reads the same through the classes root and through
// SOFTWARE\Classes of the local machine.
TEST_F(RegistrationTest, RegisterWritesTheApplicationIdAndBothClassesForTheMachine) {
  EXPECT_FALSE(FileExists()) << "nothing is written before a registration";
  ASSERT_EQ(DllRegisterServer(), S_OK);
  for (const ExpectedValue& row : ExpectedRegistration()) {
    EXPECT_EQ(Get(HKEY_CLASSES_ROOT, row.path, row.name), row.text) << row.path << " value '" << row.name << "'";
    // The classes root is the machine's.
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + row.path, row.name), row.text) << row.path;
  }
  // Nothing goes to the user's classes while per-user registration is off.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI")) << "no configuration-store entries";
}

TEST_F(RegistrationTest, TheVersionIndependentProgIdLeadsThroughCurVerToTheDriverClass) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  // The default value of the CurVer subkey names the current versioned ProgID.
  const std::optional<std::string> current = Get(HKEY_CLASSES_ROOT, "ZorvekScope.ZorvekScope\\CurVer");
  ASSERT_EQ(current, "ZorvekScope.ZorvekScope.1");
  const std::optional<std::string> clsid = Get(HKEY_CLASSES_ROOT, *current + "\\CLSID");
  ASSERT_TRUE(clsid);
  EXPECT_EQ(zv::ParseGuid(*clsid), CLSID_ZorvekScope);
  // The chain ends at the server path of this program.
  EXPECT_EQ(Get(HKEY_CLASSES_ROOT, "CLSID\\" + *clsid + "\\InprocServer32"), ProgramPath());
}

// Foreign entries are put in first; after registering and unregistering, the file must be byte for
// byte as before. A second unregistration finds nothing and must still return S_OK without
// changing the file.
TEST_F(RegistrationTest, UnregisterRemovesWhatRegistrationWroteAndNothingElse) {
  PutForeignEntries();
  const std::string before = Snapshot();

  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_NE(Snapshot(), before);
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_EQ(Snapshot(), before);

  // Unregistering what is not registered changes nothing.
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_EQ(Snapshot(), before);
}

// A value added by someone else keeps the ProgID key alive, with only that value left and no
// subkeys. The class key goes whole, even with a subkey added after registration.
TEST_F(RegistrationTest, UnregisterKeepsKeysThatHoldForeignEntriesButRemovesTheClassKeyWhole) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  Put(HKEY_CLASSES_ROOT, "ZorvekScope.ZorvekScope", "Owner", "someone else");
  Put(HKEY_CLASSES_ROOT, "CLSID\\" + zv::FormatGuid(CLSID_ZorvekScope) + "\\Extra", "", "added later");

  ASSERT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_THAT(ValueNames(HKEY_CLASSES_ROOT, "ZorvekScope.ZorvekScope"), ::testing::ElementsAre("Owner"));
  EXPECT_THAT(SubkeyNames(HKEY_CLASSES_ROOT, "ZorvekScope.ZorvekScope"), ::testing::IsEmpty());
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + zv::FormatGuid(CLSID_ZorvekScope)));
  // The containers are never removed.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "AppID"));
}

// A class key left by an older registration is replaced whole: its extra subkey is gone and both
// InprocServer32 values are rewritten.
TEST_F(RegistrationTest, RegisterReplacesAStaleClassKeyWhole) {
  const std::string classKey = "CLSID\\" + zv::FormatGuid(CLSID_ZorvekScope);
  Put(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "", "/old/place/libZorvekScope.so");
  Put(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "ThreadingModel", "Apartment");
  Put(HKEY_CLASSES_ROOT, classKey + "\\Stale", "", "left over");

  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, classKey + "\\Stale"));
  EXPECT_EQ(Get(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32"), ProgramPath());
  EXPECT_EQ(Get(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "ThreadingModel"), "Both");
}

TEST_F(RegistrationTest, TheCallersThreadLocaleComesBackAndRegistrationRunsInTheCLocale) {
  // A module over no classes whose replacements record the thread's locale.
  class CLocaleModule : public CZorvekScopeModule {
   public:
    // An empty object map: no classes are started, yet registration still runs the common
    // replacements, which is where the override below runs.
    CLocaleModule() : CZorvekScopeModule(std::span<const zv::ObjectMapEntry* const>{}) {}
    // Records the thread's locale while registration is running, then calls the base so the
    // replacements still get added.
    void AddCommonRGSReplacements(zv::Registrar& registrar) override {
      decimalPoint = ::localeconv()->decimal_point;
      // uselocale with a zero argument returns the thread's current locale without changing it.
      localeDuring = ::uselocale(static_cast<locale_t>(0));
      CZorvekScopeModule::AddCommonRGSReplacements(registrar);
    }
    std::string decimalPoint;
    locale_t localeDuring = static_cast<locale_t>(0);
  } module;

  // A comma-decimal locale when the machine has one, else another "C" object.
  locale_t callers = ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  // Whether the machine has a German locale; without one, the decimal-point checks that need a
  // comma are skipped.
  const bool comma = callers != static_cast<locale_t>(0);
  // A fresh "C" object is still a distinct locale object, so the identity checks below hold on any
  // machine.
  if (!comma) callers = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  ASSERT_NE(callers, static_cast<locale_t>(0));
  // uselocale sets the locale of this thread only; original is kept to put back at the end.
  const locale_t original = ::uselocale(callers);

  EXPECT_EQ(module.DllRegisterServer(), S_OK);
  // After registration the thread holds the same locale object it had before, not just an equal
  // one.
  EXPECT_EQ(::uselocale(static_cast<locale_t>(0)), callers);
  // During registration another locale was in effect, one whose decimal point is a dot.
  EXPECT_NE(module.localeDuring, callers);
  EXPECT_EQ(module.decimalPoint, ".");
  if (comma) {
    // Only with the German locale is the caller's comma still in effect after the call.
    EXPECT_STREQ(::localeconv()->decimal_point, ",");
  }
  EXPECT_EQ(module.DllUnregisterServer(), S_OK);
  EXPECT_EQ(::uselocale(static_cast<locale_t>(0)), callers);

  ::uselocale(original);
  ::freelocale(callers);
}

// ---------------------------------------------------------------- DllInstall
struct InstallCase {
  const char* name;
  const char16_t* commandLine;
  bool perUser;
};

// Registry tests run once for each InstallCase.
class DllInstallTest : public RegistryFixture, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(DllInstallTest, RegistersPerUserOnlyForUserInAnyCase) {
  const InstallCase& c = GetParam();
  // Per-user registration goes under the user's Software\Classes; machine registration goes
  // through the classes root.
  const HKEY where = c.perUser ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT;
  const HKEY elsewhere = c.perUser ? HKEY_CLASSES_ROOT : HKEY_CURRENT_USER;
  const std::string prefix = c.perUser ? "Software\\Classes\\" : "";
  const std::string otherPrefix = c.perUser ? "" : "Software\\Classes\\";

  ASSERT_EQ(DllInstall(TRUE, c.commandLine), S_OK);
  // The module keeps the choice made from the command line after the call.
  EXPECT_EQ(_AtlModule.GetPerUserRegistration(), c.perUser);
  for (const ExpectedValue& row : ExpectedRegistration()) {
    EXPECT_EQ(Get(where, prefix + row.path, row.name), row.text) << row.path;
    // Nothing of the registration appears in the other place.
    EXPECT_FALSE(Get(elsewhere, otherPrefix + row.path, row.name)) << row.path;
  }

  // Uninstalling with the same command line clears the keys from where they were written.
  ASSERT_EQ(DllInstall(FALSE, c.commandLine), S_OK);
  EXPECT_FALSE(KeyExists(where, prefix + "ZorvekScope.ZorvekScope"));
  EXPECT_FALSE(KeyExists(where, prefix + "CLSID\\" + zv::FormatGuid(CLSID_ZorvekScope)));
  EXPECT_FALSE(KeyExists(where, prefix + "AppID\\" + zv::FormatGuid(APPID_ZorvekScope)));
}

// Only the word user, in any case, selects per-user registration; a longer or shorter word, a
// leading blank, an empty text and a null pointer all give machine registration.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, DllInstallTest,
    ::testing::Values(InstallCase{"user", u"user", true}, InstallCase{"USER", u"USER", true},
                      InstallCase{"MixedCase", u"uSeR", true}, InstallCase{"users", u"users", false},
                      InstallCase{"use", u"use", false}, InstallCase{"LeadingBlank", u" user", false},
                      InstallCase{"Empty", u"", false}, InstallCase{"None", nullptr, false}),
    [](const ::testing::TestParamInfo<InstallCase>& info) { return std::string(info.param.name); });

// After DllInstall selects per-user, plain DllUnregisterServer and DllRegisterServer work on the
// user's classes too; the uninstall with no command line is still expected to clear the user's
// keys.
TEST_F(RegistrationTest, PerUserRegistrationLastsForTheRestOfTheProcess) {
  ASSERT_EQ(DllInstall(TRUE, u"User"), S_OK);
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\ZorvekScope.ZorvekScope"));
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Classes\\ZorvekScope.ZorvekScope\\CurVer"), "ZorvekScope.ZorvekScope.1");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "ZorvekScope.ZorvekScope"));
  ASSERT_EQ(DllInstall(FALSE, nullptr), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\ZorvekScope.ZorvekScope"));
}

// Foreign entries and a snapshot come first, so the end of the test can show the registry is
// exactly as before.
TEST_F(RegistrationTest, AFailedInstallTakesAwayWhatItWrote) {
  PutForeignEntries();
  const std::string before = Snapshot();
  const std::string appKey = "AppID\\" + zv::FormatGuid(APPID_ZorvekScope);

  // From here on the registry file cannot be written: a plain file stands
  // where its folder was. Changes still reach the registry in memory.
  const std::filesystem::path folder = std::filesystem::path(m_file).parent_path();
  const std::filesystem::path saved = m_dir + "/saved";
  std::filesystem::rename(folder, saved);
  std::ofstream(folder).put('x');
  // The error the tests expect from every call that tries to write the file.
  const HRESULT ioFailure = HRESULT_FROM_WIN32(ERROR_REGISTRY_IO_FAILED);

  // DllRegisterServer alone stops at the failure and leaves what it wrote.
  EXPECT_EQ(DllRegisterServer(), ioFailure);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, appKey));
  // Unregistration also reports the write failure, but still takes the keys out of the registry in
  // memory.
  EXPECT_EQ(DllUnregisterServer(), ioFailure);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, appKey));

  // DllInstall returns the registration's failure after unregistering again.
  EXPECT_EQ(DllInstall(TRUE, nullptr), ioFailure);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, appKey));

  // Once the folder is back, a flush writes the in-memory registry, which must match the state
  // before the test.
  std::filesystem::remove(folder);
  std::filesystem::rename(saved, folder);
  EXPECT_EQ(Snapshot(), before);
}

// ---------------------------------------------------------------- initialisation failure
constexpr CLSID kLocalClsid{0x5E0C7A13, 0x41B2, 0x4C3D, {0x9E, 0x8F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x67}};
// CLSIDs in no object map of _AtlModule, used for modules built inside the tests.
constexpr CLSID kBadClsid{0x5E0C7A14, 0x41B2, 0x4C3D, {0x9E, 0x8F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x68}};

// Counters for LocalMain; reset by each test that uses them.
std::atomic<int> g_localStarts{0};
std::atomic<int> g_localStops{0};
void LocalMain(bool starting) { ++(starting ? g_localStarts : g_localStops); }

// A creatable entry for kLocalClsid with resource ID 0 that makes CTestDriver objects;
// ModuleLifetimeTest shows a module of this entry alone starts with S_OK.
constexpr zv::ObjectMapEntry kLocalEntry{&kLocalClsid, 0, &CComCreator<CComObject<CTestDriver>>::CreateInstance,
                                         &LocalMain};

struct InitFailureCase {
  const char* name;
  // An entry that makes the module's start fail.
  zv::ObjectMapEntry bad;
  HRESULT expected;
};

// Adds COM initialisation for CoCreateInstance and resets the local counters before each case.
class ModuleInitFailureTest : public RegistryFixture, public ::testing::WithParamInterface<InitFailureCase> {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    g_localStarts = 0;
    g_localStops = 0;
  }
  // Undoes SetUp in reverse order.
  void TearDown() override {
    CoUninitialize();
    RegistryFixture::TearDown();
  }
};

TEST_P(ModuleInitFailureTest, AModuleWhoseInitialisationFailedBehavesAsNotLoaded) {
  const InitFailureCase& c = GetParam();
  // The good entry is listed first, so it is started before the bad one makes initialisation fail.
  const zv::ObjectMapEntry* entries[] = {&kLocalEntry, &c.bad};
  const HRESULT notLoaded = HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED);
  {
    CZorvekScopeModule module(entries);
    EXPECT_EQ(module.GetInitResult(), c.expected);
    // Once initialisation has failed, every entry point answers notLoaded.
    EXPECT_TRUE(module.InitFailed());

    // Its classes are out of the class table again; both classes were
    // started and are ended again.
    CComPtr<IUnknown> object;
    // The good class was entered into the class table and is taken out again.
    EXPECT_EQ(object.CoCreateInstance(kLocalClsid), REGDB_E_CLASSNOTREG);
    // Both entries use LocalMain, so two starts and two stops mean both classes were started and
    // both ended.
    EXPECT_EQ(g_localStarts, 2);
    EXPECT_EQ(g_localStops, 2);

    void* pv = kGarbage;
    EXPECT_EQ(module.DllGetClassObject(kLocalClsid, IID_IClassFactory, &pv), notLoaded);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(module.DllRegisterServer(), notLoaded);
    EXPECT_EQ(module.DllUnregisterServer(), notLoaded);
    EXPECT_EQ(module.DllInstall(TRUE, u"user"), notLoaded);
    // No registration call reaches the registry, so its file is never written.
    EXPECT_FALSE(FileExists()) << "the registry is not touched";
  }
  // The module's destructor does not end the classes a second time.
  EXPECT_EQ(g_localStops, 2) << "ended once only";
}

// Four ways to fail: no script under ID 999, the driver's script naming another class, the
// application script naming no class, and CLSID_NULL, which the class table refuses.
INSTANTIATE_TEST_SUITE_P(
    Entries, ModuleInitFailureTest,
    ::testing::Values(
        InitFailureCase{"MissingScript", {&kBadClsid, 999, nullptr, &LocalMain},
                        HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND)},
        InitFailureCase{"ScriptOfAnotherClass", {&kBadClsid, IDR_ZORVEKSCOPE, nullptr, &LocalMain}, SELFREG_E_CLASS},
        InitFailureCase{"ScriptWithoutClasses", {&kBadClsid, IDR_ZORVEKSCOPEAPP, nullptr, &LocalMain},
                        SELFREG_E_CLASS},
        InitFailureCase{"ClassTableRefusesTheClass", {&CLSID_NULL, 0, nullptr, &LocalMain}, E_INVALIDARG}),
    [](const ::testing::TestParamInfo<InitFailureCase>& info) { return std::string(info.param.name); });

// Runs without the registry fixture because it only creates objects and factories.
TEST(ModuleLifetimeTest, AModuleServesItsClassesWhileItLivesAndEndsThem) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  g_localStarts = 0;
  g_localStops = 0;
  const zv::ObjectMapEntry* entries[] = {&kLocalEntry};
  {
    CZorvekScopeModule module(entries);
    EXPECT_EQ(module.GetInitResult(), S_OK);
    EXPECT_EQ(g_localStarts, 1);
    CComPtr<ITestDriver> object;
    EXPECT_EQ(object.CoCreateInstance(kLocalClsid), S_OK);
    CComPtr<IClassFactory> factory;
    // The module's own DllGetClassObject hands out the factory of its class.
    EXPECT_EQ(module.DllGetClassObject(kLocalClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(g_localStops, 0);
  }
  // Destroying the module ends its class once and takes it out of the class table, so creation
  // then fails.
  EXPECT_EQ(g_localStops, 1);
  CComPtr<IUnknown> object;
  EXPECT_EQ(object.CoCreateInstance(kLocalClsid), REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

// ---------------------------------------------------------------- registry scripts
class RegistryScriptTest : public RegistryFixture {
 protected:
  // A fresh registrar for each test, with no replacements added.
  zv::Registrar m_registrar;
};

struct MalformedCase {
  const char* name;
  const char* script;
  const char* reason;  // part of the error text
};

class MalformedScriptTest : public RegistryFixture, public ::testing::WithParamInterface<MalformedCase> {};

// The parser and the registrar refuse a malformed script with the same code and the same reason in
// the error text, and nothing is written.
TEST_P(MalformedScriptTest, IsRefusedWithItsLineAndWritesNothing) {
  const MalformedCase& c = GetParam();
  zv::RegistryScript script;
  std::string error;
  EXPECT_EQ(zv::ParseRegistryScript(c.script, script, &error), zv::kRegistryScriptInvalid);
  EXPECT_THAT(error, ::testing::HasSubstr(c.reason));
  zv::Registrar registrar;
  EXPECT_EQ(registrar.StringRegister(c.script), zv::kRegistryScriptInvalid);
  EXPECT_THAT(registrar.ErrorText(), ::testing::HasSubstr(c.reason));
  EXPECT_FALSE(FileExists());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, MalformedScriptTest,
    ::testing::Values(
        MalformedCase{"UnknownType", "HKCU\n{\n  First = s 'a'\n  Key = x 'v'\n}\n", "line 4: '=' must be followed by s or d"},
        MalformedCase{"UnclosedQuote", "HKCU\n{\n  Key = s 'open\n}\n", "line 3: a quoted text has no closing quote"},
        MalformedCase{"UnknownRoot", "HKEY_USERS\n{\n}\n", "line 1: 'HKEY_USERS' is not a registry root"},
        MalformedCase{"UnclosedKey", "HKCU\n{\n  Key\n  {\n}\n", "'}' is missing"},
        MalformedCase{"ValueOutsideAKey", "HKCU\n{\n  val Name = s 'v'\n}\n", "line 3: a named value must be inside a key"},
        MalformedCase{"DeleteWithBody", "HKCU\n{\n  Delete Old\n  {\n  }\n}\n", "line 3: a Delete key takes no value"},
        MalformedCase{"MissingName", "HKCU\n{\n  = s 'v'\n}\n", "line 3: unexpected '='"},
        MalformedCase{"MissingBrace", "HKCU Key = s 'v'", "line 1: '{' expected"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// Replacement text is put in after the script is parsed, so quotes, braces and percent signs in it
// become plain data. %% stands for one percent sign, and names match in any case: MODULE fills
// %MODULE% and appid fills %AppId%.
TEST_F(RegistryScriptTest, ValuesTakeTheirReplacementsAsPlainData) {
  // Text that would end the quoted value and open keys of its own if it were
  // pasted into the script.
  const std::string hostile = "/opt/it's here' } val Evil = s 'x' { \\ %APPID%";
  m_registrar.AddReplacement("MODULE", hostile);
  m_registrar.AddReplacement("appid", "{id}");
  ASSERT_EQ(m_registrar.StringRegister("HKCU\n{\n  Key = s '%MODULE%'\n  {\n    val Share = s '100%% %AppId%'\n  }\n}\n"),
            S_OK)
      << m_registrar.ErrorText();
  // Equal to the replacement text exactly, so the %APPID% inside it was not replaced again.
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Key"), hostile);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Key", "Share"), "100% {id}");
  // Only the default value and Share exist, and no keys were added, so the replacement opened
  // nothing of its own.
  EXPECT_THAT(ValueNames(HKEY_CURRENT_USER, "Key"), ::testing::ElementsAre("", "Share"));
  EXPECT_THAT(SubkeyNames(HKEY_CURRENT_USER, "Key"), ::testing::IsEmpty());
}

// A key name taken from a missing replacement, or one that is empty or holds a backslash, refuses
// the whole script; the valid line before it is not written either.
TEST_F(RegistryScriptTest, AReplacementThatFailsWritesNothingOfTheScript) {
  struct Case {
    const char* replacement;  // the text of %NAME%
    const char* reason;
  };
  for (const Case& c : {Case{nullptr, "no replacement for %NAME%"},
                        Case{"a\\b", "a key name must be one non-empty name"},
                        Case{"", "a key name must be one non-empty name"}}) {
    zv::Registrar registrar;
    if (c.replacement != nullptr) registrar.AddReplacement("NAME", c.replacement);
    EXPECT_EQ(registrar.StringRegister("HKCU\n{\n  First = s 'a'\n  '%NAME%' = s 'b'\n}\n"), zv::kRegistryScriptInvalid);
    EXPECT_THAT(registrar.ErrorText(), ::testing::HasSubstr(c.reason));
    EXPECT_FALSE(FileExists());
  }
  // A single percent sign with no closing one is an error rather than literal text.
  EXPECT_EQ(m_registrar.StringRegister("HKCU\n{\n  Key = s '50%'\n}\n"), zv::kRegistryScriptInvalid);
  EXPECT_THAT(m_registrar.ErrorText(), ::testing::HasSubstr("is not closed"));
}

// DWORD values are accepted in decimal, in hex with 0x, up to 4294967295, and unquoted.
TEST_F(RegistryScriptTest, DwordValuesAreStoredAsFourLittleEndianBytes) {
  ASSERT_EQ(m_registrar.StringRegister("HKCU\n{\n  Key\n  {\n    val Decimal = d '4096'\n    val Hex = d '0x1F'\n"
                                       "    val Max = d '4294967295'\n    val Zero = d 0\n  }\n}\n"),
            S_OK)
      << m_registrar.ErrorText();
  zv::RegKey key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Key", 0, KEY_READ, key.Put()), ERROR_SUCCESS);
  struct Case {
    const char* name;
    std::uint32_t value;
  };
  for (const Case& c : {Case{"Decimal", 4096}, Case{"Hex", 0x1F}, Case{"Max", 0xFFFFFFFFu}, Case{"Zero", 0}}) {
    DWORD type = REG_NONE;
    BYTE data[8] = {};
    DWORD size = sizeof data;
    ASSERT_EQ(RegQueryValueExA(key.Get(), c.name, nullptr, &type, data, &size), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, REG_DWORD) << c.name;
    ASSERT_EQ(size, 4u) << c.name;
    // Rebuilt from little-endian bytes; data[3] is widened first because shifting a byte of 128 or
    // more left by 24 as an int would overflow. Example: 4096 is stored as 00 10 00 00, and 0x10
    // << 8 gives 4096.
    const std::uint32_t v = data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t{data[3]} << 24);
    EXPECT_EQ(v, c.value) << c.name;
  }
  // Refused: one past the 32-bit maximum, a negative, trailing letters, 0x with no digits, and an
  // empty text; each leaves no key.
  for (const char* bad : {"4294967296", "-1", "12abc", "0x", ""}) {
    const std::string script = std::string("HKCU\n{\n  Bad\n  {\n    val N = d '") + bad + "'\n  }\n}\n";
    EXPECT_EQ(m_registrar.StringRegister(script), zv::kRegistryScriptInvalid) << bad;
    EXPECT_THAT(m_registrar.ErrorText(), ::testing::HasSubstr("is not a DWORD")) << bad;
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Bad")) << bad;
  }
}

// Root names, keywords and type letters match in any case; a quoted word is always a name, even
// one that reads as a keyword, and two quotes inside quotes stand for one.
TEST_F(RegistryScriptTest, KeywordsIgnoreCaseAndQuotedWordsAreNames) {
  ASSERT_EQ(m_registrar.StringRegister("hkey_current_user\n{\n  NOREMOVE Top\n  {\n    'NoRemove' = S 'named'\n"
                                       "    'It''s' = s 'a''b'\n    forceremove Fresh\n  }\n}\n"),
            S_OK)
      << m_registrar.ErrorText();
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Top\\NoRemove"), "named");
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Top\\It's"), "a'b");
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Top\\Fresh"));
}

// The same script run both ways: registering deletes Obsolete and replaces Fresh whole;
// unregistering removes Fresh and what the script added under Shared, but keeps Shared itself, its
// default value and the foreign subkey.
TEST_F(RegistryScriptTest, ForceRemoveNoRemoveAndDeleteOnBothRoads) {
  Put(HKEY_CURRENT_USER, "Software\\Obsolete\\Deep", "", "old");
  Put(HKEY_CURRENT_USER, "Software\\Fresh\\Old", "", "old");
  Put(HKEY_CURRENT_USER, "Software\\Shared\\Foreign", "", "theirs");
  constexpr const char* kScript =
      "HKCU\n"
      "{\n"
      "  NoRemove Software\n"
      "  {\n"
      "    NoRemove Shared = s 'kept'\n"
      "    {\n"
      "      Ours = s 'ours'\n"
      "      val Named = s 'n'\n"
      "    }\n"
      "    ForceRemove Fresh = s 'new'\n"
      "    {\n"
      "      Sub = s 'x'\n"
      "    }\n"
      "    Delete Obsolete\n"
      "  }\n"
      "}\n";

  // Fresh had the subkey Old before; only the script's Sub is left after ForceRemove.
  ASSERT_EQ(m_registrar.StringRegister(kScript), S_OK) << m_registrar.ErrorText();
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Obsolete"));
  EXPECT_THAT(SubkeyNames(HKEY_CURRENT_USER, "Software\\Fresh"), ::testing::ElementsAre("Sub"));
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Fresh"), "new");
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Shared"), "kept");
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Shared", "Named"), "n");
  EXPECT_THAT(SubkeyNames(HKEY_CURRENT_USER, "Software\\Shared"), ::testing::ElementsAre("Foreign", "Ours"));

  // Unregistering removes keys the script wrote unless they are marked NoRemove; a Delete key that
  // is already gone is no error.
  ASSERT_EQ(m_registrar.StringUnregister(kScript), S_OK) << m_registrar.ErrorText();
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Fresh"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Obsolete"));
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Shared"), "kept");
  EXPECT_THAT(ValueNames(HKEY_CURRENT_USER, "Software\\Shared"), ::testing::ElementsAre(""));
  EXPECT_THAT(SubkeyNames(HKEY_CURRENT_USER, "Software\\Shared"), ::testing::ElementsAre("Foreign"));
}

// With per-user set, only the classes root moves to the user's Software\Classes; the local machine
// root is written where it is.
TEST_F(RegistryScriptTest, PerUserPutsTheClassesRootUnderTheUsersClasses) {
  m_registrar.SetPerUser(true);
  ASSERT_EQ(m_registrar.StringRegister("HKCR\n{\n  Thing = s 'v'\n}\nHKLM\n{\n  Machine = s 'm'\n}\n"), S_OK);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Classes\\Thing"), "v");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Thing"));
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, "Machine"), "m") << "other roots stay where they are";
}

}  // namespace

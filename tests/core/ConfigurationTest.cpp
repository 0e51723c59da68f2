// Initialize's configuration step against store files written by the test:
// no store, a driver session named by the resource name, the driver's own
// software module, neither; the switch and DriverSetup precedence; virtual
// names with their ranges and the "!!" rule; initial settings of each type;
// and what the readers do with failures of the configuration server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Driver.h"
#include "core/ErrorReporter.h"
#include "core/MethodInfo.h"
#include "platform/ComBstr.h"
#include "platform/ComRuntime.h"
#include "platform/IviConfigStore.h"
#include "platform/OleAuto.h"
#include "platform/Registry.h"
#include "tests/core/DriverTestSupport.h"
#include "tests/support/TempFiles.h"

namespace {

namespace fs = std::filesystem;

// The CLSID the error reporter is constructed with; its value is used nowhere else in this file.
constexpr CLSID kUnregisteredClsid{0x0BADC0DE, 0x0033, 0x0044, {0, 1, 2, 3, 4, 5, 6, 7}};
// Expected results, each checked together with the description the error object carries:
// kCannotRecover with "Unrecoverable failure.", kCannotOpenFile with "Cannot open file.",
// kInvalidValue with an "Invalid value ..." text and kInvalidFileFormat with "Invalid file
// format.".
constexpr HRESULT kCannotRecover = static_cast<HRESULT>(0x80047000);
constexpr HRESULT kCannotOpenFile = static_cast<HRESULT>(0x80047002);
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010);
constexpr HRESULT kInvalidFileFormat = static_cast<HRESULT>(0x8004705C);
// The detail line of the description when the store has neither a matching session nor a software
// module with the driver's prefix.
constexpr char kNoModuleDetail[] = "Software module could not be loaded from the IVI Configuration Store.";

// A stand-alone driver whose errors go through a CZorvekScopeErrorReporter bound to it, so the
// tests can read the resulting error object back with GetErrorInfo.
class TestDriver final : public zv::test::StandAloneDriver {
 public:
  IErrorReporter* GetErrorReporter() override { return &m_reporter; }

 private:
  CZorvekScopeErrorReporter m_reporter{kUnregisteredClsid, *this};
};

// ---------------------------------------------------------------- environment
using zv::test::ScopedEnv;
using zv::test::TempDir;

// Registered during static initialisation, before any test runs; Google Test takes ownership of
// the environment object.
const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new zv::test::TempRegistryEnvironment("zvconfiguration"));

// GetErrorInfo hands over the thread's error object and clears it, so each call sees only errors
// set since the previous one. The result is nullopt when no error object is set.
std::optional<std::string> TakeErrorDescription() {
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return std::nullopt;
  CComBSTR text;
  EXPECT_EQ(info->GetDescription(&text), S_OK);
  return BstrToAnsi(text);
}

// Builds the two-line description the reporter produces: Message("Cannot open file.", "x") gives
// "ZorvekScope: Cannot open file.\r\nx". The null-object test compares a one-line form with no
// detail.
std::string Message(const std::string& text, const std::string& detail) {
  return "ZorvekScope: " + text + "\r\n" + detail;
}

// ---------------------------------------------------------------- store files
// A complete store: module zvscope (physical name C for
// Channel, initial setting Model empty), session BenchScopeSession with the
// logical name Scope1.
constexpr std::string_view kExampleStore = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<IviConfigStore xmlns:dt="urn:schemas-microsoft-com:datatypes">
  <Name>IVI Configuration Server</Name>
  <SoftwareModules>
    <IviSoftwareModule id="p5">
      <Name>zvscope</Name>
      <DataComponents>
        <IviStructure id="p6">
          <Name>Configurable Initial Settings</Name>
          <ReadOnly>1</ReadOnly>
          <UsedInSession>Required</UsedInSession>
          <Type>Structure</Type>
          <DataComponents>
            <IviString id="p7">
              <Name>Model</Name>
              <ReadOnly>1</ReadOnly>
              <UsedInSession>Required</UsedInSession>
              <Type>String</Type>
              <SoftwareModuleKey>model</SoftwareModuleKey>
              <Value></Value>
            </IviString>
          </DataComponents>
        </IviStructure>
      </DataComponents>
      <Prefix>zvscope</Prefix>
      <PhysicalNames>
        <IviPhysicalName id="p8">
          <Name>C</Name>
          <RCName>Channel</RCName>
          <PhysicalNames/>
          <PhysicalRanges>
            <IviPhysicalRange id="p9"><Name>C 1-8</Name><Max>8</Max><Min>1</Min></IviPhysicalRange>
          </PhysicalRanges>
        </IviPhysicalName>
      </PhysicalNames>
    </IviSoftwareModule>
  </SoftwareModules>
  <HardwareAssets>
    <IviHardwareAsset id="p10">
      <Name>BenchScope</Name>
      <DataComponents/>
      <IOResourceDescriptor>TCPIP0::192.0.2.10::inst0::INSTR</IOResourceDescriptor>
    </IviHardwareAsset>
  </HardwareAssets>
  <DriverSessions>
    <IviDriverSession id="p11">
      <Name>BenchScopeSession</Name>
      <DataComponents>
        <IviStructure id="p12">
          <Name>Configurable Initial Settings</Name>
          <Type>Structure</Type>
          <DataComponents>
            <IviString id="p13">
              <Name>Model</Name>
              <Type>String</Type>
              <Value>MODEL-A</Value>
            </IviString>
          </DataComponents>
        </IviStructure>
      </DataComponents>
      <IviHardwareAsset idref="p10"/>
      <IviSoftwareModuleRef idref="p5"/>
      <VirtualNames>
        <IviVirtualName id="p14"><Name>Probe</Name><MapTo>C1</MapTo><VirtualRanges/></IviVirtualName>
        <IviVirtualName id="p15">
          <Name>CH</Name>
          <MapTo>C</MapTo>
          <VirtualRanges>
            <IviVirtualRange id="p16"><Name>CH 1-4</Name><Max>4</Max><Min>1</Min><StartingPhysicalIndex>5</StartingPhysicalIndex></IviVirtualRange>
          </VirtualRanges>
        </IviVirtualName>
      </VirtualNames>
      <SoftwareModuleName>zvscope</SoftwareModuleName>
      <Cache>1</Cache>
      <DriverSetup>Model=MODEL-A, Trace=false</DriverSetup>
      <InterchangeCheck>0</InterchangeCheck>
      <QueryInstrStatus>1</QueryInstrStatus>
      <RangeCheck>1</RangeCheck>
      <RecordCoercions>0</RecordCoercions>
      <Simulate>0</Simulate>
    </IviDriverSession>
  </DriverSessions>
  <LogicalNames>
    <IviLogicalName id="p17"><Name>Scope1</Name><IviDriverSession idref="p11"/></IviLogicalName>
  </LogicalNames>
</IviConfigStore>
)XML";

// One driver session S (asset descriptor "GPIB0::5::INSTR") with the given
// content, and a software module zvscope with one physical name.
std::string StoreWithSession(std::string_view sessionContent) {
  // The session is named S with id s, and the content goes right after its Name element. Asset a
  // is referenced only when the content holds idref="a"; without it, the session names no asset.
  return R"(<IviConfigStore>
  <SoftwareModules><IviSoftwareModule id="m"><Name>zvscope</Name><PhysicalNames>
    <IviPhysicalName><Name>Channel!!C1</Name><RCName>Channel</RCName></IviPhysicalName>
  </PhysicalNames></IviSoftwareModule></SoftwareModules>
  <HardwareAssets><IviHardwareAsset id="a"><Name>A</Name><IOResourceDescriptor>GPIB0::5::INSTR</IOResourceDescriptor></IviHardwareAsset></HardwareAssets>
  <DriverSessions><IviDriverSession id="s"><Name>S</Name>)" +
         std::string(sessionContent) + "</IviDriverSession></DriverSessions>\n</IviConfigStore>\n";
}

// Wraps the components in the structure named Configurable Initial Settings, the one the readers
// take initial settings from. Components under any other name are ignored, as
// ASessionMayLackAnAssetOrItsSettings shows.
std::string Settings(std::string_view components) {
  return "<DataComponents><IviStructure><Name>Configurable Initial Settings</Name><DataComponents>" +
         std::string(components) + "</DataComponents></IviStructure></DataComponents>";
}

// Range(1, 4, 5) writes Min 1, Max 4 and StartingPhysicalIndex 5, which maps the indices 1 to 4
// onto 5 to 8.
std::string Range(long long min, long long max, long long start) {
  return "<IviVirtualRange><Min>" + std::to_string(min) + "</Min><Max>" + std::to_string(max) +
         "</Max><StartingPhysicalIndex>" + std::to_string(start) + "</StartingPhysicalIndex></IviVirtualRange>";
}

// With no ranges, the name itself maps to mapTo as a whole, as Probe maps to C1 in the example
// store.
std::string VirtualName(std::string_view name, std::string_view mapTo, std::string_view ranges = {}) {
  return "<IviVirtualName><Name>" + std::string(name) + "</Name><MapTo>" + std::string(mapTo) +
         "</MapTo><VirtualRanges>" + std::string(ranges) + "</VirtualRanges></IviVirtualName>";
}

// The six switches: cache, interchange check, query instrument status, range
// check, record coercions, simulate.
using Switches = std::array<bool, 6>;

// ---------------------------------------------------------------- fixture
class ConfigurationTest : public ::testing::Test {
 protected:
  // Gives each test a fresh state with no store: IVIROOTDIR points into the temporary directory,
  // and the default-store variable stays unset until UseStore names a file. The pushed Initialize
  // record is the method that errors are reported for. The trailing TakeErrorDescription discards
  // any error object left on the thread.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    m_env.Set("IVIROOTDIR", (m_dir.Path() / "root").string());
    m_env.Set(zv::kIviConfigServerDefaultVariable, std::nullopt);
    zv::ResetRegistry();
    driver.m_driverDescription.m_driverPrefix = "zvscope";
    driver.m_driverDescription.m_defaultModelForSimulation = "DEFAULT-SIM";
    driver.PushCallContext(&m_initialize);
    TakeErrorDescription();
  }
  // Undoes SetUp in reverse order. The error object is taken again so that one left by a failing
  // test does not reach the next test.
  void TearDown() override {
    driver.PopCallContext();
    TakeErrorDescription();
    zv::ResetRegistry();
    CoUninitialize();
  }

  // Makes the store file the process's default store.
  std::string UseStore(std::string_view content) {
    // Every call writes the same path, truncating it, in binary mode so the bytes land as given.
    // The variable then points the next Load at this file.
    m_storePath = (m_dir.Path() / "store.xml").string();
    std::ofstream(m_storePath, std::ios::binary | std::ios::trunc) << content;
    m_env.Set(zv::kIviConfigServerDefaultVariable, m_storePath);
    return m_storePath;
  }

  // Runs the configuration step alone, with both strings passed as BSTRs; the options default to
  // empty.
  HRESULT Load(const char* resourceName, const char* options = "") {
    return driver.LoadConfiguration(CComBSTR(resourceName), CComBSTR(options));
  }

  // Current switch values, in the order of Switches.
  Switches SwitchesNow() const {
    return {driver.m_cache,      driver.m_interchangeCheck, driver.m_queryInstrumentStatus,
            driver.m_rangeCheck, driver.m_recordCoercions,  driver.m_simulate};
  }
  // The configured copies of the same switches. Every Load case here expects them to equal the
  // current ones.
  Switches ConfiguredSwitches() const {
    return {
        driver.m_configuredCache,      driver.m_configuredInterchangeCheck, driver.m_configuredQueryInstrumentStatus,
        driver.m_configuredRangeCheck, driver.m_configuredRecordCoercions,  driver.m_configuredSimulate};
  }

  // The stored initial setting as a VARIANT (VT_EMPTY when absent).
  CComVariant Setting(const char* name) {
    // GetInitialSetting fills the VARIANT. A name with no setting leaves it VT_EMPTY, which the
    // checks for skipped settings rely on.
    CComVariant value;
    driver.GetInitialSetting(name, static_cast<VARIANT*>(&value));
    return value;
  }

  // Copies the map into std::string pairs for comparison; the keys come out lower-cased, as the
  // expectations show.
  std::map<std::string, std::string> VirtualNames() const {
    std::map<std::string, std::string> names;
    for (const auto& [key, value] : driver.m_virtualNames) names[key.Str()] = value.Str();
    return names;
  }

  TempDir m_dir{"zvconfiguration"};
  ScopedEnv m_env;
  std::string m_storePath;
  TestDriver driver;

 private:
  // Pushed in SetUp as the current call and popped in TearDown; it must outlive both, hence a
  // member.
  CMethodInfo m_initialize{IID_NULL, "IIviDriver", "Initialize"};
};

// The switches after a Load with neither store nor options: cache and range check on, the other
// four off.
constexpr Switches kDefaults{true, false, false, true, false, false};

// ---------------------------------------------------------------- the matrix
TEST_F(ConfigurationTest, WithoutAStoreTheResourceNameAndTheOptionStringAreAll) {
  // Without a store, the resource name becomes the descriptor, even Scope1, which the example
  // store would have treated as a logical name. Trace of the second case: Cache=false turns the
  // cache off, RecordCoercions=1 turns coercions on, and the other four keep their defaults.
  const struct {
    const char* label;
    const char* resource;
    const char* options;
    const char* modelBefore;
    Switches switches;
    const char* model;
  } cases[] = {
      {"no options", "TCPIP0::192.0.2.1::INSTR", "", "", kDefaults, ""},
      {"a logical name is just a name",
       "Scope1",
       "Cache=false, RecordCoercions=1",
       "",
       {false, false, false, true, true, false},
       ""},
      {"simulating without a model",
       "Sim",
       "Simulate=true",
       "",
       {true, false, false, true, false, true},
       "DEFAULT-SIM"},
      {"simulating keeps an earlier model",
       "Sim",
       "Simulate=true",
       "OLD",
       {true, false, false, true, false, true},
       "OLD"},
  };
  // Stale values are planted before each Load to show what it clears: the logical name, virtual
  // names and initial settings are emptied, while the software module names are left alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    driver.m_instrumentModel = c.modelBefore;
    driver.m_logicalName = "stale";
    driver.m_virtualNames["stale"] = "x";
    driver.m_initialSettings["stale"] = CComVariant(1);
    driver.m_softwareModuleNames["kept"] = "Channel";
    ASSERT_EQ(Load(c.resource, c.options), S_OK);
    EXPECT_EQ(driver.m_resourceDescriptor, c.resource);
    EXPECT_EQ(driver.m_logicalName, "");
    EXPECT_EQ(driver.m_optionString, c.options);
    EXPECT_EQ(SwitchesNow(), c.switches);
    EXPECT_EQ(ConfiguredSwitches(), c.switches);
    EXPECT_EQ(driver.m_instrumentModel, c.model);
    EXPECT_TRUE(driver.m_virtualNames.empty());
    EXPECT_TRUE(driver.m_initialSettings.empty());
    EXPECT_EQ(driver.m_softwareModuleNames.count("kept"), 1u);  // never emptied here
  }
}

TEST_F(ConfigurationTest, ADriverSessionSuppliesDescriptorSwitchesSetupNamesAndSettings) {
  UseStore(kExampleStore);
  // The session is reached both through the logical name Scope1 and by its own name, with the same
  // result.
  for (const char* resource : {"Scope1", "BenchScopeSession"}) {
    SCOPED_TRACE(resource);
    ASSERT_EQ(Load(resource), S_OK) << TakeErrorDescription().value_or("");
    EXPECT_EQ(driver.m_logicalName, resource);
    EXPECT_EQ(driver.m_resourceDescriptor, "TCPIP0::192.0.2.10::inst0::INSTR");
    // From the example session: Cache 1, InterchangeCheck 0, QueryInstrStatus 1, RangeCheck 1,
    // RecordCoercions 0, Simulate 0.
    const Switches fromSession{true, false, true, true, false, false};
    EXPECT_EQ(SwitchesNow(), fromSession);
    EXPECT_EQ(ConfiguredSwitches(), fromSession);
    EXPECT_EQ(driver.m_driverSetup, "Model=MODEL-A, Trace=false");
    EXPECT_EQ(driver.GetDriverSetupValue("Model"), "MODEL-A");
    EXPECT_EQ(driver.m_instrumentModel, "MODEL-A");
    CString model;
    EXPECT_TRUE(driver.GetInitialSetting("Model", model));
    EXPECT_EQ(model, "MODEL-A");
    // CH's range 1-4 starting at 5 gives ch1 to C5 through ch4 to C8; keys are lower-cased, and
    // values are kept as written.
    EXPECT_EQ(VirtualNames(), (std::map<std::string, std::string>{
                                  {"probe", "C1"}, {"ch1", "C5"}, {"ch2", "C6"}, {"ch3", "C7"}, {"ch4", "C8"}}));
    // The reverse lookup ignores case and answers the virtual name in its stored case: C7 gives
    // CH3, and c1 gives Probe.
    EXPECT_EQ(driver.LookupVirtualName("C7"), "CH3");
    EXPECT_EQ(driver.LookupVirtualName("c1"), "Probe");
    EXPECT_EQ(driver.m_softwareModuleNames["C"], "Channel");
  }
}

TEST_F(ConfigurationTest, WithoutASessionTheDriversSoftwareModuleSuppliesTheSettings) {
  UseStore(kExampleStore);
  // The descriptor matches no session or logical name, so the module named by the prefix supplies
  // the settings.
  ASSERT_EQ(Load("TCPIP0::192.0.2.10::inst0::INSTR", "Simulate=true"), S_OK);
  EXPECT_EQ(driver.m_resourceDescriptor, "TCPIP0::192.0.2.10::inst0::INSTR");
  EXPECT_EQ(driver.m_logicalName, "");
  EXPECT_EQ(SwitchesNow(), (Switches{true, false, false, true, false, true}));
  // The module's empty Model value is stored as an empty BSTR rather than left absent.
  const CComVariant model = Setting("model");
  ASSERT_EQ(model.vt, VT_BSTR);
  EXPECT_EQ(BstrToAnsi(model.bstrVal), "");
  // The module's empty model replaced the model, and simulation took the default.
  EXPECT_EQ(driver.m_instrumentModel, "DEFAULT-SIM");
  EXPECT_TRUE(driver.m_virtualNames.empty());
  EXPECT_EQ(driver.m_softwareModuleNames["C"], "Channel");
}

TEST_F(ConfigurationTest, WithNeitherSessionNorModuleTheStepFails) {
  const struct {
    const char* label;
    std::string store;
    const char* prefix;
  } cases[] = {
      {"no software module", "<IviConfigStore/>", "zvscope"},
      {"a module of another prefix", R"(<IviConfigStore><SoftwareModules>
         <IviSoftwareModule id="m"><Name>otherscope</Name></IviSoftwareModule></SoftwareModules></IviConfigStore>)",
       "zvscope"},
      {"names are compared exactly", R"(<IviConfigStore><SoftwareModules>
         <IviSoftwareModule id="m"><Name>ZVSCOPE</Name></IviSoftwareModule></SoftwareModules></IviConfigStore>)",
       "zvscope"},
  };
  // Each store lacks a module named exactly like the prefix. The Load fails after setting the
  // descriptor but before reaching the option string, so Simulate=true never takes effect.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UseStore(c.store);
    driver.m_driverDescription.m_driverPrefix = c.prefix;
    EXPECT_EQ(Load("TCPIP0::192.0.2.1::INSTR", "Simulate=true"), kCannotRecover);
    EXPECT_EQ(TakeErrorDescription(), Message("Unrecoverable failure.", kNoModuleDetail));
    EXPECT_EQ(driver.m_resourceDescriptor, "TCPIP0::192.0.2.1::INSTR");
    EXPECT_EQ(SwitchesNow(), kDefaults);  // the option string was not reached
    EXPECT_EQ(ConfiguredSwitches(), kDefaults);
  }
}

TEST_F(ConfigurationTest, AStoreThatCannotBeLoadedFailsWithTheStoresOwnDescription) {
  const std::string path = UseStore("<IviConfigStore>\n<Name>x</Nam>\n</IviConfigStore>");
  EXPECT_EQ(Load("Scope1"), kInvalidFileFormat);
  EXPECT_EQ(TakeErrorDescription(),
            Message("Invalid file format.",
                    "IVI configuration store " + path +
                        ", line 2: the end tag </Nam> does not match the start tag <Name> of line 2"));
  EXPECT_EQ(driver.m_resourceDescriptor, "");

  const std::string missing = (m_dir.Path() / "missing.xml").string();
  // Pointing the variable at a file that does not exist gives the open failure instead.
  m_env.Set(zv::kIviConfigServerDefaultVariable, missing);
  EXPECT_EQ(Load("Scope1"), kCannotOpenFile);
  EXPECT_EQ(TakeErrorDescription(), Message("Cannot open file.", "IVI configuration store " + missing +
                                                                     " cannot be read: the file does not exist"));
}

// ---------------------------------------------------------------- precedence
TEST_F(ConfigurationTest, TheOptionStringOverridesTheSessionsSwitchesAndSetup) {
  // The session sets all six switches opposite to kDefaults, and its settings and its DriverSetup
  // name different models, so each result shows which source won.
  const std::string session =
      Settings("<IviString><Name>Model</Name><Value>FROM-SETTINGS</Value></IviString>") +
      "<Cache>0</Cache><InterchangeCheck>1</InterchangeCheck><QueryInstrStatus>1</QueryInstrStatus>"
      "<RangeCheck>0</RangeCheck><RecordCoercions>1</RecordCoercions><Simulate>1</Simulate>"
      "<DriverSetup>Model=FROM-SETUP, NumPhases:3</DriverSetup>";
  UseStore(StoreWithSession(session));
  // Model precedence seen here: the session's initial setting beats the session's DriverSetup, and
  // a DriverSetup in the options beats both. Trace of the second case: Cache, RangeCheck, Simulate
  // and InterchangeCheck come from the options as true, true, false and false, while
  // QueryInstrStatus and RecordCoercions keep the session's true.
  const struct {
    const char* label;
    const char* options;
    Switches switches;
    const char* model;
    const char* driverSetup;
  } cases[] = {
      {"session alone", "", {false, true, true, false, true, true}, "FROM-SETTINGS", "Model=FROM-SETUP, NumPhases:3"},
      {"switches named in the options win",
       "Cache=true, RangeCheck=1, Simulate=false, InterchangeCheck=0",
       {true, false, true, true, true, false},
       "FROM-SETTINGS",
       "Model=FROM-SETUP, NumPhases:3"},
      {"the options' DriverSetup replaces the session's",
       "QueryInstrStatus=0, DriverSetup=Model=FROM-OPTIONS",
       {false, true, false, false, true, true},
       "FROM-OPTIONS",
       "Model=FROM-OPTIONS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Emptied for each case so that a model from an earlier case cannot survive into the next, as
    // an earlier model does when simulating.
    driver.m_instrumentModel.Empty();
    ASSERT_EQ(Load("S", c.options), S_OK) << TakeErrorDescription().value_or("");
    EXPECT_EQ(SwitchesNow(), c.switches);
    EXPECT_EQ(ConfiguredSwitches(), c.switches);
    EXPECT_EQ(driver.m_instrumentModel, c.model);
    EXPECT_EQ(driver.m_driverSetup, c.driverSetup);
    EXPECT_EQ(driver.m_resourceDescriptor, "");  // the session names no hardware asset
    EXPECT_EQ(driver.m_logicalName, "S");
  }
  // After the last case, only the options' setup text is held, so NumPhases from the session's
  // text is no longer found.
  EXPECT_EQ(driver.GetDriverSetupValue("numphases"), "");  // the session's map went with its text
}

// ---------------------------------------------------------------- virtual names
TEST_F(ConfigurationTest, VirtualNamesAndRangesMapBothWaysAndTheBangBangRuleApplies) {
  // Probe and PROBE are one name once case is ignored, None's range has Min above Max, and Far's
  // indices end at the largest 32-bit signed value.
  UseStore(StoreWithSession("<VirtualNames>" + VirtualName("Scope", "Inst!!C1") +
                            VirtualName("CH", "C", Range(1, 4, 1)) +
                            VirtualName("Alt", "C", Range(1, 2, 5) + Range(7, 7, 1)) +
                            VirtualName("Far", "X", Range(2147483646, 2147483647, 2147483647)) +
                            VirtualName("Neg", "N", Range(-2, -1, 0)) + VirtualName("None", "E", Range(3, 2, 0)) +
                            VirtualName("Probe", "P1") + VirtualName("PROBE", "P2") + "</VirtualNames>"));
  ASSERT_EQ(Load("S"), S_OK) << TakeErrorDescription().value_or("");

  // Name + k maps to MapTo + (k - Min + StartingPhysicalIndex), in 64 bits.
  EXPECT_EQ(VirtualNames(), (std::map<std::string, std::string>{{"scope", "Inst!!C1"},
                                                                {"ch1", "C1"},
                                                                {"ch2", "C2"},
                                                                {"ch3", "C3"},
                                                                {"ch4", "C4"},
                                                                {"alt1", "C5"},
                                                                {"alt2", "C6"},
                                                                {"alt7", "C1"},
                                                                {"far2147483646", "X2147483647"},
                                                                {"far2147483647", "X2147483648"},
                                                                {"neg-2", "N0"},
                                                                {"neg-1", "N1"},
                                                                {"probe", "P2"}}));
  // Worked values: Alt7 is 7 - 7 + 1 = 1, so C1; Far2147483647 is 2147483647 - 2147483646 +
  // 2147483647 = 2147483648, one past the 32-bit signed maximum; Neg-2 is -2 - (-2) + 0 = 0, so
  // N0. None yields no names at all.
  const struct {
    const char* name;
    const char* mapped;
  } mapped[] = {{"SCOPE", "C1"},    {"Ch3", "C3"}, {"alt2", "C6"},      {"Far2147483647", "X2147483648"},
                {"none3", "none3"}, {"A!!B", "B"}, {"x!!y!!z", "y!!z"}, {"Probe", "P2"}};
  // Mapping ignores case and then drops everything up to the first "!!": SCOPE maps to Inst!!C1
  // and so to C1, while an unmapped x!!y!!z loses only x!!. A name with no entry, such as none3,
  // comes back unchanged.
  for (const auto& m : mapped) EXPECT_EQ(driver.MapVirtualName(m.name), m.mapped) << m.name;
  EXPECT_EQ(driver.LookupVirtualName("INST!!c1"), "Scope");  // no "!!" rule this way
  EXPECT_EQ(driver.LookupVirtualName("c1"), "Alt7");         // the later pair wins
  EXPECT_EQ(driver.LookupVirtualName("x2147483648"), "Far2147483647");
  EXPECT_EQ(driver.LookupVirtualName("P1"), "Probe");  // the reversed pair of an overwritten name stays
}

TEST_F(ConfigurationTest, VirtualNamesStopAtTheCapWithTheNamesSoFarKept) {
  UseStore(StoreWithSession("<VirtualNames>" + VirtualName("A", "C", Range(1, 65536, 1)) +
                            VirtualName("B", "D", Range(1, 1, 1)) + "</VirtualNames>"));
  // A's 65536 names reach the cap exactly, and B's one more name would pass it. The Load therefore
  // fails, with A's names kept and B's not added.
  EXPECT_EQ(Load("S"), kInvalidValue);
  EXPECT_EQ(TakeErrorDescription(), Message("Invalid value (1-1) for method LoadVirtualNames, parameter VirtualRanges.",
                                            "The virtual names of B would pass the limit of 65536 names."));
  EXPECT_EQ(driver.m_virtualNames.size(), 65536u);
  EXPECT_EQ(driver.MapVirtualName("a65536"), "C65536");
  // An unmapped name comes back as given.
  EXPECT_EQ(driver.MapVirtualName("b1"), "b1");
}

// ---------------------------------------------------------------- initial settings
TEST_F(ConfigurationTest, InitialSettingsOfEachTypeAreStoredByTrimmedLowerCasedName) {
  // Nine components: the string's name carries spaces, Twice and TWICE collide once lower-cased,
  // and a structure and an API reference sit among the plain types.
  UseStore(StoreWithSession(Settings(R"(
      <IviString><Name>  Model  </Name><Value>M-1</Value></IviString>
      <IviInteger><Name>Count</Name><Value>12</Value></IviInteger>
      <IviReal><Name>Level</Name><Value>2.5</Value></IviReal>
      <IviBoolean><Name>On</Name><Value>1</Value></IviBoolean>
      <IviBoolean><Name>Off</Name><Value>false</Value></IviBoolean>
      <IviStructure><Name>Nested</Name><DataComponents><IviInteger><Name>Inner</Name><Value>1</Value></IviInteger></DataComponents></IviStructure>
      <IviAPIReference><Name>Api</Name></IviAPIReference>
      <IviInteger><Name>Twice</Name><Value>1</Value></IviInteger>
      <IviInteger><Name>TWICE</Name><Value>2</Value></IviInteger>
  )")));
  ASSERT_EQ(Load("S"), S_OK) << TakeErrorDescription().value_or("");

  // Six are stored, with each plain type mapped to a VARIANT type: String to VT_BSTR, Integer to
  // VT_I4, Real to VT_R8 and Boolean to VT_I2. The colliding name keeps the later value, 2.
  const struct {
    const char* name;
    VARTYPE vt;
  } stored[] = {{"model", VT_BSTR}, {"count", VT_I4}, {"level", VT_R8},
                {"on", VT_I2},      {"off", VT_I2},   {"twice", VT_I4}};
  EXPECT_EQ(driver.m_initialSettings.size(), std::size(stored));
  for (const auto& s : stored) EXPECT_EQ(Setting(s.name).vt, s.vt) << s.name;
  EXPECT_EQ(BstrToAnsi(Setting("MODEL").bstrVal), "M-1");
  EXPECT_EQ(Setting("count").lVal, 12);
  EXPECT_EQ(Setting("level").dblVal, 2.5);
  // A true Boolean is stored as -1, the VARIANT_BOOL value, and the text "false" is read as 0.
  EXPECT_EQ(Setting("on").iVal, -1);
  EXPECT_EQ(Setting("off").iVal, 0);
  EXPECT_EQ(Setting("twice").lVal, 2);
  // Nested structures are not descended into, so Inner is not stored either.
  for (const char* skipped : {"nested", "inner", "api"}) EXPECT_EQ(Setting(skipped).vt, VT_EMPTY) << skipped;

  // The model is taken from the stored model setting.
  EXPECT_EQ(driver.m_instrumentModel, "M-1");
  bool flag = false;
  EXPECT_TRUE(driver.GetInitialSetting("On", &flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(driver.GetInitialSetting("Off", &flag));
  EXPECT_FALSE(flag);
  CString text;
  // A string read of a Boolean setting fails instead of converting.
  EXPECT_FALSE(driver.GetInitialSetting("On", text));
  LONG count = 0;
  EXPECT_TRUE(driver.GetInitialSetting("Count", &count));
  EXPECT_EQ(count, 12);
}

// Each case leaves part of a session out. The Load still succeeds and overwrites the stale
// descriptor, leaving it empty when no asset is named.
TEST_F(ConfigurationTest, ASessionMayLackAnAssetOrItsSettings) {
  const struct {
    const char* label;
    std::string session;
    const char* descriptor;
  } cases[] = {
      {"no hardware asset, no settings", "", ""},
      {"settings that are no structure",
       "<IviHardwareAsset idref=\"a\"/><DataComponents><IviString><Name>Configurable Initial Settings</Name>"
       "<Value>x</Value></IviString></DataComponents>",
       "GPIB0::5::INSTR"},
      {"other components only",
       "<DataComponents><IviInteger><Name>Other</Name><Value>1</Value></IviInteger></DataComponents>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UseStore(StoreWithSession(c.session));
    driver.m_resourceDescriptor = "stale";
    ASSERT_EQ(Load("S"), S_OK) << TakeErrorDescription().value_or("");
    EXPECT_EQ(driver.m_resourceDescriptor, c.descriptor);
    EXPECT_TRUE(driver.m_initialSettings.empty());
    EXPECT_EQ(TakeErrorDescription(), std::nullopt);  // a missing part leaves no error object behind
  }
}

// ---------------------------------------------------------------- the readers
TEST_F(ConfigurationTest, ReadersReportANullObjectAsAnInvalidValue) {
  // Each reader given a null object fails with kInvalidValue and a one-line description naming the
  // method and the parameter. The three overloads of LoadConfigurableInitialSettings each name
  // their own parameter.
  const struct {
    const char* parameter;
    const char* method;
    std::function<HRESULT()> call;
  } cases[] = {
      {"pDriverSession", "LoadDriverConfiguration", [&] { return driver.LoadDriverConfiguration(nullptr); }},
      {"spDriverSession", "LoadConfigurableInitialSettings",
       [&] { return driver.LoadConfigurableInitialSettings(static_cast<IIviDriverSession*>(nullptr)); }},
      {"spSoftwareModule", "LoadConfigurableInitialSettings",
       [&] { return driver.LoadConfigurableInitialSettings(static_cast<IIviSoftwareModule*>(nullptr)); }},
      {"spConfigSettings", "LoadConfigurableInitialSettings",
       [&] { return driver.LoadConfigurableInitialSettings(static_cast<IIviStructure*>(nullptr)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameter);
    EXPECT_EQ(c.call(), kInvalidValue);
    EXPECT_EQ(TakeErrorDescription(), "ZorvekScope: Invalid value (0) for method " + std::string(c.method) +
                                          ", parameter " + c.parameter + ".");
  }
  CComPtr<IIviDriverSession> session;
  // FindDriverSession with no store answers E_INVALIDARG instead.
  EXPECT_EQ(driver.FindDriverSession(nullptr, CComBSTR("S"), session), E_INVALIDARG);
}

// A driver session that forwards to a real one, except for one member, which
// fails with the given HRESULT or, given S_OK, answers a null interface.
class CFaultySession : public IIviDriverSession, public CComObjectRootEx<CComMultiThreadModel> {
 public:
  // Answers QueryInterface for both session interfaces, so the readers can reach the IIviSession
  // getters through it.
  BEGIN_COM_MAP(CFaultySession)
  COM_INTERFACE_ENTRY(IIviDriverSession)
  COM_INTERFACE_ENTRY(IIviSession)
  END_COM_MAP()

  CComPtr<IIviDriverSession> m_real;
  // The getter to fault, by the name passed to Forward; any other name forwards every call to
  // m_real.
  std::string m_member;
  // Returned by the faulted getter; S_OK makes it a successful call with a null result.
  HRESULT m_hr = E_FAIL;

  // Each getter hands its own member name to Forward, which picks between the real session and the
  // fault.
  HRESULT get_Name(BSTR* v) override { return Forward("Name", v, &IIviSession::get_Name); }
  HRESULT get_Description(BSTR* v) override { return Forward("Description", v, &IIviSession::get_Description); }
  HRESULT get_DataComponents(IIviDataComponentCollection** v) override {
    return Forward("DataComponents", v, &IIviSession::get_DataComponents);
  }
  HRESULT get_HardwareAsset(IIviHardwareAsset** v) override {
    return Forward("HardwareAsset", v, &IIviSession::get_HardwareAsset);
  }
  HRESULT get_SoftwareModule(IIviSoftwareModule** v) override {
    return Forward("SoftwareModule", v, &IIviSession::get_SoftwareModule);
  }
  HRESULT get_SoftwareModuleName(BSTR* v) override {
    return Forward("SoftwareModuleName", v, &IIviSession::get_SoftwareModuleName);
  }
  HRESULT get_VirtualNames(IIviVirtualNameCollection** v) override {
    return Forward("VirtualNames", v, &IIviSession::get_VirtualNames);
  }
  HRESULT get_Cache(VARIANT_BOOL* v) override { return Forward("Cache", v, &IIviDriverSession::get_Cache); }
  HRESULT get_DriverSetup(BSTR* v) override { return Forward("DriverSetup", v, &IIviDriverSession::get_DriverSetup); }
  HRESULT get_InterchangeCheck(VARIANT_BOOL* v) override {
    return Forward("InterchangeCheck", v, &IIviDriverSession::get_InterchangeCheck);
  }
  HRESULT get_QueryInstrStatus(VARIANT_BOOL* v) override {
    return Forward("QueryInstrStatus", v, &IIviDriverSession::get_QueryInstrStatus);
  }
  HRESULT get_RangeCheck(VARIANT_BOOL* v) override {
    return Forward("RangeCheck", v, &IIviDriverSession::get_RangeCheck);
  }
  HRESULT get_RecordCoercions(VARIANT_BOOL* v) override {
    return Forward("RecordCoercions", v, &IIviDriverSession::get_RecordCoercions);
  }
  HRESULT get_Simulate(VARIANT_BOOL* v) override { return Forward("Simulate", v, &IIviDriverSession::get_Simulate); }

 private:
  template <class T, class Owner>
  HRESULT Forward(const char* member, T* out, HRESULT (Owner::*getter)(T*)) {
    // Compares the member name and, when it is not the faulted one, calls the same getter on
    // m_real through the member pointer.
    if (m_member != member) return (m_real.p->*getter)(out);
    // Pointer outputs, interfaces and BSTRs alike, are nulled so that S_OK returns a null object;
    // a VARIANT_BOOL output is left unwritten.
    if constexpr (std::is_pointer_v<T>) *out = nullptr;
    return m_hr;
  }
};

TEST_F(ConfigurationTest, ServerFailuresAreCaughtOrPassedOnAsEachReaderSays) {
  // The session has an asset, one setting and one virtual name, so each reader reaches the member
  // that a case faults.
  UseStore(StoreWithSession("<IviHardwareAsset idref=\"a\"/>" +
                            Settings("<IviInteger><Name>N</Name><Value>1</Value></IviInteger>") + "<VirtualNames>" +
                            VirtualName("V", "C1") + "</VirtualNames>"));
  // The real session is looked up once and wrapped afresh for every case.
  CComPtr<IIviConfigStore> store;
  ASSERT_EQ(driver.OpenConfigStore(store), S_OK);
  CComPtr<IIviDriverSession> real;
  ASSERT_EQ(driver.FindDriverSession(store, CComBSTR("S"), real), S_OK);
  ASSERT_TRUE(real);

  // A failure code that none of the other expectations use, so a result equal to it shows the
  // server's code came through unchanged.
  constexpr HRESULT kServerFault = static_cast<HRESULT>(0x80041234);
  enum Outcome { kReturns, kThrows };
  // A null VirtualNames collection is returned as E_POINTER, and the thrown cases carry the
  // server's code in the CAtlException.
  const struct {
    const char* member;
    HRESULT hr;  // S_OK: a null interface
    std::function<HRESULT(IIviDriverSession*)> reader;
    Outcome outcome;
    HRESULT expected;
  } cases[] = {
      // LoadDriverConfiguration returns what the virtual names return, and lets the rest pass.
      {"VirtualNames", kServerFault, [&](IIviDriverSession* s) { return driver.LoadDriverConfiguration(s); }, kReturns,
       kServerFault},
      {"VirtualNames", S_OK, [&](IIviDriverSession* s) { return driver.LoadDriverConfiguration(s); }, kReturns,
       E_POINTER},
      {"HardwareAsset", kServerFault, [&](IIviDriverSession* s) { return driver.LoadDriverConfiguration(s); }, kThrows,
       kServerFault},
      {"Simulate", kServerFault, [&](IIviDriverSession* s) { return driver.LoadDriverConfiguration(s); }, kThrows,
       kServerFault},
      {"DriverSetup", kServerFault, [&](IIviDriverSession* s) { return driver.LoadDriverConfiguration(s); }, kThrows,
       kServerFault},
      // The session's settings: a failure counts as "no settings".
      {"DataComponents", kServerFault, [&](IIviDriverSession* s) { return driver.LoadConfigurableInitialSettings(s); },
       kReturns, S_OK},
      {"DataComponents", S_OK, [&](IIviDriverSession* s) { return driver.LoadConfigurableInitialSettings(s); },
       kReturns, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + (c.hr == S_OK ? " null" : " fails"));
    CComObjectNoLock<CFaultySession>* faulty = nullptr;
    // CComObjectNoLock starts at a reference count of zero; the CComPtr takes the first reference
    // and releases the wrapper at the end of each pass.
    ASSERT_EQ(CComObjectNoLock<CFaultySession>::CreateInstance(&faulty), S_OK);
    CComPtr<IIviDriverSession> session(faulty);
    faulty->m_real = real;
    faulty->m_member = c.member;
    faulty->m_hr = c.hr;
    // Cleared so that the empty-settings check reflects only this pass.
    driver.m_initialSettings.clear();
    if (c.outcome == kThrows) {
      // A reader that returns instead of throwing fails the case; only CAtlException is caught.
      try {
        c.reader(session);
        ADD_FAILURE() << "no exception";
      } catch (const CAtlException& e) {
        EXPECT_EQ(e.m_hr, c.expected);
      }
    } else {
      EXPECT_EQ(c.reader(session), c.expected);
      if (std::string(c.member) == "DataComponents") {
        EXPECT_TRUE(driver.m_initialSettings.empty());
      }
    }
  }
}

}  // namespace

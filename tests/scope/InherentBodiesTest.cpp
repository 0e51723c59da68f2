// The bodies of the driver's IVI inherent interfaces: the interfaces handed
// out by IIviDriver's getters, the switch setters the driver writes itself,
// and the driver's own Reset and ResetWithDefaults (framework reset, then the
// default setup "VBS 'app.SetToDefaultSetup'", then capability detection,
// each only after the step before succeeded; nothing at all while
// simulating). Simulated calls go through the COM interfaces; the I/O of the
// resets is checked over a recording session and against the instrument
// emulator on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/CacheEntry.h"
#include "core/MethodInfo.h"
#include "scope/ZorvekScope.h"
#include "scope/ZorvekScopeChannel.h"
#include "tests/core/LifecycleTestSupport.h"
#include "tools/emulator/Emulator.h"

using namespace std::chrono_literals;
using lifecycle::Bstr;
using lifecycle::TakeErrorText;
using ::testing::ElementsAre;

namespace {

// Cache key of an attribute on the driver object; the tests set and read its entry through
// FindOrCreateCacheEntry.
constexpr char kRecordLengthKey[] = "IIviScopeAcquisition.RecordLength";
// Cache key of an attribute on a channel node, used to check that switching the cache off reaches
// child nodes too.
constexpr char kRangeKey[] = "IIviScopeChannel.Range";

// The call identity the reset bodies run under when the tests call them directly, so they see the
// same call context as a call through IIviDriverUtility::Reset.
const CMethodInfo kResetCall(IID_IIviDriverUtility, "IIviDriverUtility", "Reset");

// The reference count of a COM object, read by an AddRef/Release pair.
ULONG RefCount(IUnknown* unknown) {
  // AddRef and then Release leave the count unchanged, and Release returns the count after the
  // pair, so the result is the count held before the call.
  unknown->AddRef();
  return unknown->Release();
}

// Recovers the C++ driver behind a COM pointer through IPersonalityHost, casting by way of
// CDriver. It returns nullptr when that interface is not offered. The host reference is dropped on
// return, so the pointer is only usable while the caller holds its own reference.
ZorvekScope* ObjectOf(IUnknown* unknown) {
  CComPtr<IPersonalityHost> host;
  if (FAILED(unknown->QueryInterface(IID_IPersonalityHost, reinterpret_cast<void**>(&host.p)))) return nullptr;
  return static_cast<ZorvekScope*>(static_cast<CDriver*>(host.p));
}

template <class I>
CComPtr<I> As(IUnknown* unknown) {
  CComPtr<I> result;
  unknown->QueryInterface(zv::IidOf<I>::value, reinterpret_cast<void**>(&result.p));
  return result;
}

// ---------------------------------------------------------------- simulated, through COM

class SimulatedBodiesTest : public ::testing::Test {
 protected:
  // Initializes with Simulate=True and with neither ID query nor reset, so the session does no
  // I/O; the resource name is only stored.
  void SetUp() override {
    lifecycle::UseNoInstalledConfiguration();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ZorvekScope, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDriver,
                                     reinterpret_cast<void**>(&m_driver.p)));
    m_object = ObjectOf(m_driver);
    ASSERT_NE(m_object, nullptr);
    const Bstr name("TCPIP0::127.0.0.1::1::SOCKET");
    const Bstr options("Simulate=True");
    ASSERT_EQ(S_OK, m_driver->Initialize(name.value, VARIANT_FALSE, VARIANT_FALSE, options.value));
    m_operation = As<IIviDriverOperation>(m_driver);
    m_utility = As<IIviDriverUtility>(m_driver);
    ASSERT_NE(m_operation.p, nullptr);
    ASSERT_NE(m_utility.p, nullptr);
  }
  void TearDown() override {
    if (m_object->IsInitialized()) {
      EXPECT_EQ(S_OK, m_driver->Close());
    }
    // The interfaces are released before CoUninitialize so the object is destroyed while COM is
    // still initialized on this thread.
    m_operation.Release();
    m_utility.Release();
    m_driver.Release();
    CoUninitialize();
  }

  // The first child node of the channel class; at(0) throws if the driver created no channel.
  CNode* FirstChannel() { return m_object->m_childMap[ZorvekScopeChannel::GetClassNameStatic()].at(0); }

  CComPtr<IIviDriver> m_driver;
  CComPtr<IIviDriverOperation> m_operation;
  CComPtr<IIviDriverUtility> m_utility;
  ZorvekScope* m_object = nullptr;
};

TEST_F(SimulatedBodiesTest, TheInterfaceGettersHandOutTheObjectsOwnInterfacesWithAReferenceAdded) {
  // Each getter must add one reference to the same object, so three getters raise the count by 3.
  // Releasing each one brings it back to this baseline.
  const ULONG before = RefCount(m_driver);

  IIviDriverOperation* operation = nullptr;
  ASSERT_EQ(S_OK, m_driver->get_DriverOperation(&operation));
  EXPECT_EQ(operation, m_operation.p);
  IIviDriverIdentity* identity = nullptr;
  ASSERT_EQ(S_OK, m_driver->get_Identity(&identity));
  EXPECT_EQ(identity, As<IIviDriverIdentity>(m_driver).p);
  IIviDriverUtility* utility = nullptr;
  ASSERT_EQ(S_OK, m_driver->get_Utility(&utility));
  EXPECT_EQ(utility, m_utility.p);
  EXPECT_EQ(RefCount(m_driver), before + 3);

  operation->Release();
  identity->Release();
  utility->Release();
  EXPECT_EQ(RefCount(m_driver), before);
}

TEST_F(SimulatedBodiesTest, ResetAndResetWithDefaultsLeaveASimulatedSessionAsItIs) {
  using Reset = HRESULT (IIviDriverUtility::*)();
  for (Reset reset : {&IIviDriverUtility::Reset, &IIviDriverUtility::ResetWithDefaults}) {
    // Remembered state, a cached attribute and a channel field are set away from their defaults on
    // every pass. After either reset each must be unchanged, because a simulated reset touches
    // nothing.
    m_object->m_triggerType = 5;
    m_object->m_acquisitionType = 4;
    m_object->m_referenceLevelHigh = 80.0;
    FindOrCreateCacheEntry<LONG>(m_object, kRecordLengthKey).Set(1234);
    auto* channel = static_cast<ZorvekScopeChannel*>(FirstChannel());
    channel->m_inputImpedance = 50.0;

    EXPECT_EQ(S_OK, (m_utility.p->*reset)());

    EXPECT_EQ(m_object->m_triggerType, 5);
    EXPECT_EQ(m_object->m_acquisitionType, 4);
    EXPECT_EQ(m_object->m_referenceLevelHigh, 80.0);
    LONG recordLength = 0;
    EXPECT_TRUE(FindOrCreateCacheEntry<LONG>(m_object, kRecordLengthKey).Get(&recordLength));
    EXPECT_EQ(recordLength, 1234);
    EXPECT_EQ(channel->m_inputImpedance, 50.0);
  }
}

TEST_F(SimulatedBodiesTest, SwitchingTheCacheOffForgetsEveryCachedAttributeAndSwitchingItOnKeepsThem) {
  CNode* channel = FirstChannel();
  // One cached entry on the driver and one on a channel, so the test shows that
  // put_Cache(VARIANT_FALSE) invalidates across the whole node tree.
  FindOrCreateCacheEntry<LONG>(m_object, kRecordLengthKey).Set(1234);
  FindOrCreateCacheEntry<double>(channel, kRangeKey).Set(8.0);

  ASSERT_EQ(S_OK, m_operation->put_Cache(VARIANT_TRUE));
  EXPECT_TRUE(FindOrCreateCacheEntry<LONG>(m_object, kRecordLengthKey).IsValid());
  EXPECT_TRUE(FindOrCreateCacheEntry<double>(channel, kRangeKey).IsValid());
  VARIANT_BOOL cache = VARIANT_FALSE;
  ASSERT_EQ(S_OK, m_operation->get_Cache(&cache));
  EXPECT_EQ(cache, VARIANT_TRUE);

  ASSERT_EQ(S_OK, m_operation->put_Cache(VARIANT_FALSE));
  EXPECT_FALSE(FindOrCreateCacheEntry<LONG>(m_object, kRecordLengthKey).IsValid());
  EXPECT_FALSE(FindOrCreateCacheEntry<double>(channel, kRangeKey).IsValid());
  ASSERT_EQ(S_OK, m_operation->get_Cache(&cache));
  EXPECT_EQ(cache, VARIANT_FALSE);
}

// Any non-zero VARIANT_BOOL switches on, as the framework's setters do.
TEST_F(SimulatedBodiesTest, TheSwitchesTheDriverStoresItselfTakeAnyNonZeroValueAsTrue) {
  using Put = HRESULT (IIviDriverOperation::*)(VARIANT_BOOL);
  using Get = HRESULT (IIviDriverOperation::*)(VARIANT_BOOL*);
  // One row per switch the driver stores itself. Writing 1 or VARIANT_TRUE (-1) must read back
  // VARIANT_TRUE, and VARIANT_FALSE must read back VARIANT_FALSE.
  const struct {
    const char* name;
    Put put;
    Get get;
  } switches[] = {
      {"Cache", &IIviDriverOperation::put_Cache, &IIviDriverOperation::get_Cache},
      {"RangeCheck", &IIviDriverOperation::put_RangeCheck, &IIviDriverOperation::get_RangeCheck},
      {"RecordCoercions", &IIviDriverOperation::put_RecordCoercions, &IIviDriverOperation::get_RecordCoercions},
  };
  for (const auto& s : switches) {
    for (const VARIANT_BOOL value : {VARIANT_BOOL(1), VARIANT_TRUE, VARIANT_FALSE}) {
      ASSERT_EQ(S_OK, (m_operation.p->*s.put)(value)) << s.name;
      // The value starts at 7 so that a getter that writes nothing cannot pass.
      VARIANT_BOOL read = 7;
      ASSERT_EQ(S_OK, (m_operation.p->*s.get)(&read)) << s.name;
      // For example, writing 1 must read back -1, not 1.
      EXPECT_EQ(read, value == VARIANT_FALSE ? VARIANT_FALSE : VARIANT_TRUE) << s.name << " " << value;
    }
  }
}

TEST_F(SimulatedBodiesTest, TheOtherBodiesAnswerWithTheFrameworksOperations) {
  LONG result = -1;
  BSTR message = nullptr;
  // In simulation the self-test reports 0 with a fixed message; the caller owns the returned BSTR
  // and frees it.
  ASSERT_EQ(S_OK, m_utility->SelfTest(&result, &message));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(lifecycle::Text(message), "Selftest passed");
  SysFreeString(message);
  EXPECT_EQ(S_OK, m_utility->Disable());

  // Interchange checking is not supported; simulation cannot be switched off.
  EXPECT_TRUE(FAILED(m_operation->put_InterchangeCheck(VARIANT_TRUE)));
  // TakeErrorText returns the error description left by the failing put_InterchangeCheck call.
  EXPECT_THAT(TakeErrorText(), ::testing::HasSubstr("VARIANT_TRUE"));
  EXPECT_TRUE(FAILED(m_operation->put_Simulate(VARIANT_FALSE)));
  EXPECT_EQ(TakeErrorText(), "ZorvekScope: The simulation state cannot be changed.");

  BSTR text = nullptr;
  ASSERT_EQ(S_OK, m_operation->get_IoResourceDescriptor(&text));
  // The descriptor returned is the one passed to Initialize, even though no session was opened.
  EXPECT_EQ(lifecycle::Text(text), "TCPIP0::127.0.0.1::1::SOCKET");
  SysFreeString(text);
  text = nullptr;
  ASSERT_EQ(S_OK, m_operation->GetNextCoercionRecord(&text));
  // With no coercion recorded, the next record comes back as empty text rather than an error.
  EXPECT_EQ(lifecycle::Text(text), "");
  SysFreeString(text);
}

// ---------------------------------------------------------------- the resets' I/O over a recording session

// The driver with its I/O replaced by the recording session, as if a session
// to an instrument were open.
class RecordingScope : public ZorvekScope {
 public:
  // Every I/O call of the driver goes to the FakeSession. It records each call as text in calls
  // and returns queued results set with Fail.
  IIoSession* GetIoSession() override { return &session; }
  lifecycle::FakeSession session;
};

class ResetIoTest : public ::testing::Test {
 protected:
  // The object is built with CComObject instead of CoCreateInstance so the test can reach
  // RecordingScope. The AddRef here is balanced by the Release in TearDown. m_initialized and the
  // model are set by hand so the resets run as if connected. m_triggerType = 5 is remembered
  // state, used to see whether the framework reset cleared it.
  void SetUp() override {
    lifecycle::UseNoInstalledConfiguration();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    CComObject<RecordingScope>* object = nullptr;
    ASSERT_EQ(S_OK, CComObject<RecordingScope>::CreateInstance(&object));
    m_scope = object;
    m_scope->AddRef();
    m_scope->m_initialized = true;
    m_scope->m_instrumentModel = "FT9100";
    m_scope->m_triggerType = 5;
  }
  void TearDown() override {
    m_scope->Release();
    CoUninitialize();
  }

  // Runs a reset body inside a Reset call context, as a call through COM would.
  HRESULT InResetCall(HRESULT (ZorvekScope::*body)()) {
    zv::CallContextScope scope(m_scope, kResetCall);
    return (m_scope->*body)();
  }

  RecordingScope* m_scope = nullptr;
};

// The recorded texts hold the method, the quoted command and its two extra arguments, and must
// match the session's recording exactly.
constexpr char kResetQuery[] = "QueryNumber(\"*RST;*OPC?\", true, 30000)";
constexpr char kDefaultSetup[] = "WriteString(\"VBS 'app.SetToDefaultSetup'\", true, -2)";

TEST_F(ResetIoTest, AFailedInstrumentResetSendsNoDefaultSetup) {
  constexpr HRESULT kFailure = static_cast<HRESULT>(0x80044214);
  for (auto body : {&ZorvekScope::IIviDriverUtility_ResetImpl, &ZorvekScope::IIviDriverUtility_ResetWithDefaultsImpl}) {
    m_scope->session.calls.clear();
    // The reset query fails, so both bodies must return its error and record nothing after it.
    m_scope->session.Fail("QueryNumber", kFailure);
    EXPECT_EQ(kFailure, InResetCall(body));
    EXPECT_THAT(m_scope->session.calls, ElementsAre(kResetQuery));
  }
}

// Here the reset query succeeds and the default setup fails. Nothing may follow the two recorded
// calls, so the capability detection is skipped.
TEST_F(ResetIoTest, AFailedDefaultSetupSkipsTheCapabilityDetection) {
  constexpr HRESULT kFailure = static_cast<HRESULT>(0x80044215);
  for (auto body : {&ZorvekScope::IIviDriverUtility_ResetImpl, &ZorvekScope::IIviDriverUtility_ResetWithDefaultsImpl}) {
    m_scope->session.calls.clear();
    m_scope->session.Fail("WriteString", kFailure);
    EXPECT_EQ(kFailure, InResetCall(body));
    EXPECT_THAT(m_scope->session.calls, ElementsAre(kResetQuery, kDefaultSetup));
    // The framework's reset has forgotten the remembered state all the same.
    EXPECT_EQ(m_scope->m_triggerType, -1);
    // Restores the remembered state so the next body's pass can show the clearing again.
    m_scope->m_triggerType = 5;
  }
}

TEST_F(ResetIoTest, ResetWithDefaultsSendsTheDefaultSetupAfterTheConfiguredSettings) {
  // A session configured with QueryInstrumentStatus on: re-applying it clears the status ("*CLS").
  m_scope->m_configuredQueryInstrumentStatus = true;
  // Results are queued per call in order: the first WriteString ("*CLS") succeeds and the second
  // (the default setup) fails, so the reset stops there with that error.
  m_scope->session.Fail("WriteString", S_OK);
  m_scope->session.Fail("WriteString", static_cast<HRESULT>(0x80044215));
  EXPECT_EQ(static_cast<HRESULT>(0x80044215), InResetCall(&ZorvekScope::IIviDriverUtility_ResetWithDefaultsImpl));
  EXPECT_THAT(m_scope->session.calls, ElementsAre(kResetQuery, "WriteString(\"*CLS\", true, -2)", kDefaultSetup));
}

// ---------------------------------------------------------------- against the instrument emulator

class ResetEmulatorTest : public ::testing::Test {
 protected:
  // The emulator answers the settings queried at Initialize, and the rule answers every
  // "$$OP_PRESENT? " query with "0". Initialize then runs with ID query on, reset off and no
  // options, over real I/O.
  void SetUp() override {
    lifecycle::UseNoInstalledConfiguration();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // A Feltran model: no family query and no capability detection at Initialize.
    m_emulator.SetIdn("ZORVEK,FT9100,EMU00001,9.1.0");
    m_emulator.SetSetting("app.ExecsNameCx", "C1,C2");
    m_emulator.SetSetting("app.Display.NumFunctions", "0");
    m_emulator.SetSetting("app.Display.NumMemories", "0");
    m_emulator.SetSetting("app.Display.NumZooms", "0");
    m_emulator.SetSetting("app.Acquisition.TriggerMode", "Auto");
    m_emulator.SetSetting("app.Acquisition.Trigger.Source", "C1");
    m_emulator.SetSetting("app.Acquisition.Trigger.Type", "Edge");
    m_emulator.AddRule([](const std::string& text) { return text.starts_with("$$OP_PRESENT? "); },
                       [](const zv::emu::Command&) { return zv::emu::Reply::Text("0"); });
    // The port is the emulator's, read at run time.
    const std::string resource = "TCPIP0::127.0.0.1::" + std::to_string(m_emulator.Port()) + "::SOCKET";
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ZorvekScope, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDriver,
                                     reinterpret_cast<void**>(&m_driver.p)));
    m_object = ObjectOf(m_driver);
    const Bstr name(resource.c_str());
    const Bstr options("");
    // The error text is streamed into the message so that a failed Initialize shows the driver's
    // reason.
    ASSERT_EQ(S_OK, m_driver->Initialize(name.value, VARIANT_TRUE, VARIANT_FALSE, options.value)) << TakeErrorText();
    m_utility = As<IIviDriverUtility>(m_driver);
  }
  void TearDown() override {
    if (m_object && m_object->IsInitialized()) {
      EXPECT_EQ(S_OK, m_driver->Close());
    }
    m_utility.Release();
    m_driver.Release();
    CoUninitialize();
  }

  // The texts of the commands the emulator logged, in the order it received them.
  std::vector<std::string> Commands() {
    std::vector<std::string> texts;
    for (const zv::emu::LogEntry& entry : m_emulator.Log()) texts.push_back(entry.text);
    return texts;
  }

  zv::emu::Emulator m_emulator;
  CComPtr<IIviDriver> m_driver;
  CComPtr<IIviDriverUtility> m_utility;
  ZorvekScope* m_object = nullptr;
};

TEST_F(ResetEmulatorTest, ResetPutsTheInstrumentInItsDefaultSetupAndDetectsTheCapabilitiesAgain) {
  // The log is cleared so that only commands sent by the reset are counted.
  m_emulator.ClearLog();
  m_object->m_triggerType = 5;
  const HRESULT reset = m_utility->Reset();

  // Waits up to 10 s for the default setup to show up in the emulator's log before the log is
  // read.
  ASSERT_TRUE(m_emulator.WaitForCommand("VBS 'app.SetToDefaultSetup'", 10s)) << TakeErrorText();
  const std::vector<std::string> commands = Commands();
  // The reset query sends "*RST" and "*OPC?" as two commands, and the default setup follows;
  // whatever comes after them belongs to the detection.
  ASSERT_GE(commands.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(commands.begin(), commands.begin() + 3),
              ElementsAre("*RST", "*OPC?", "VBS 'app.SetToDefaultSetup'"));

  // Reset ends with the capability detection: its result is the detection's
  // on the instrument as it now is.
  m_emulator.ClearLog();
  // The detection is repeated alone, from the state the reset left, in the same call context. Its
  // result and its commands must equal those at the end of the reset, which shows that the reset
  // ends with exactly this detection.
  m_object->m_triggerType = -1;  // as the reset left it: the type is asked again
  HRESULT detected = E_FAIL;
  {
    zv::CallContextScope scope(m_object, kResetCall);
    detected = m_object->DetectCapabilities();
  }
  EXPECT_EQ(reset, detected);
  // The reset's commands after the first three must equal the commands of the lone detection.
  EXPECT_EQ(std::vector<std::string>(commands.begin() + 3, commands.end()), Commands());
}

}  // namespace

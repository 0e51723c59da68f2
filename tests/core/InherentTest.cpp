// The inherent capabilities of a driver session over a fake I/O session and
// in simulation: identity and switch properties with their null checks and
// side effects, Disable, Reset, ResetWithDefaults (the configured switches
// re-applied through the driver's own interface), SelfTest, the default
// ErrorQuery, the unsupported operations, the coercion records and the
// default instrument status poll.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/CacheEntry.h"
#include "tests/core/LifecycleTestSupport.h"

using namespace lifecycle;
using nodetest::Cfg;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Checks the inherent driver capabilities against the driver's own recording session (session()).
// That session logs each I/O call as a formatted text in calls, answers reads from replies and
// numbers, and makes a named call return an error after Fail. The Initialize helper supplies the
// identification reply and then clears calls and Cfg().events, so each test sees only its own
// traffic. Cfg().events records node resets and personality notifications in order, and
// m_driver->entries records calls made through the driver's own interface entries. Tables of
// getter member pointers let one loop cover every property in both an instrument session and
// simulation.
constexpr HRESULT kInstrumentStatus = static_cast<HRESULT>(0x80047001);
constexpr HRESULT kMethodNotSupported = static_cast<HRESULT>(0x80047011);
constexpr HRESULT kPropertyNotSupported = static_cast<HRESULT>(0x80047012);
constexpr HRESULT kValueNotSupported = static_cast<HRESULT>(0x80047013);
constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058);
constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059);
constexpr HRESULT kCannotChangeSimulation = static_cast<HRESULT>(0x80047062);
constexpr HRESULT kIoTimeout = static_cast<HRESULT>(0x80044215);

// Passed to every Initialize; get_IoResourceDescriptor must echo it unchanged in both modes.
constexpr char kResource[] = "TCPIP0::192.0.2.7::inst0::INSTR";

class InherentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseNoInstalledConfiguration();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Cfg().Reset();
    Cfg().descriptors["TestDriver"] = {&nodetest::kChannelDescriptor};
    Cfg().physicalNames["TestChannel"] = {"C1", "C2"};
    m_driver = NewLifecycleDriver();
    ASSERT_NE(m_driver, nullptr);
  }
  void TearDown() override {
    // Tests that Close the session themselves leave IsInitialized false, so Close runs here only
    // for sessions that are still open.
    if (m_driver->IsInitialized()) {
      EXPECT_EQ(S_OK, Call([&] { return driver().Close(); }));
    }
    m_driver->DestroyNodeTree();
    m_driver->Release();
    EXPECT_EQ(Cfg().live, 0);
    CoUninitialize();
  }

  CDriver& driver() { return *m_driver; }
  FakeSession& session() { return m_driver->fakeSession; }

  // Runs an operation inside a call context with the thread's error object cleared.
  HRESULT Call(const std::function<HRESULT()>& operation) {
    SetErrorInfo(0, nullptr);
    return InCall(m_driver, kUtilityCall, operation);
  }

  // Initializes on the fake session (the reply to "*IDN?" given) and forgets the calls so far.
  void Initialize(const char* options, const char* idn = "ZORVEK,Ostrel,SN77,5.4.3") {
    // The first reply answers the identification query Initialize sends, and its fields feed the
    // identity getters.
    session().replies = {idn};
    const Bstr name(kResource);
    const Bstr text(options);
    ASSERT_EQ(S_OK, InCall(m_driver, kInitializeCall, [&] {
                return driver().Initialize(name.value, VARIANT_TRUE, VARIANT_FALSE, text.value);
              }));
    // Clearing here means every later expectation on calls and events starts after Initialize's
    // own traffic.
    session().calls.clear();
    Cfg().events.clear();
  }
  void Simulate() { Initialize("Simulate=true"); }

  // Returns the getter's text and frees the BSTR; a failing getter is reported but the test goes
  // on with an empty string.
  std::string Get(HRESULT (CDriver::*getter)(BSTR*)) {
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, (driver().*getter)(&text));
    std::string result = Text(text);
    SysFreeString(text);
    return result;
  }
  bool Get(HRESULT (CDriver::*getter)(VARIANT_BOOL*)) {
    // Starts at 1, which is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that
    // writes nothing or writes a raw non-zero value fails the check below.
    VARIANT_BOOL value = 1;
    EXPECT_EQ(S_OK, (driver().*getter)(&value));
    EXPECT_TRUE(value == VARIANT_TRUE || value == VARIANT_FALSE) << value;
    return value == VARIANT_TRUE;
  }

  LifecycleDriver* m_driver = nullptr;
};

// ---------------------------------------------------------------- identity

struct TextGetter {
  // Name printed when a row fails and used in the null-pointer message.
  const char* method;
  HRESULT (CDriver::*getter)(BSTR*);
  // Expected text after an Initialize against an instrument.
  const char* withInstrument;
  // Expected text after a simulated Initialize.
  const char* simulating;
};

// Only firmware revision and manufacturer differ between the two columns: with an instrument both
// come from the identification reply, while simulating they are fixed texts.
const TextGetter kTextGetters[] = {
    {"get_Description", &CDriver::get_Description,
     "IVI-COM/IVI-C driver for Zorvek oscilloscopes. [Compiled for 64-bit.]",
     "IVI-COM/IVI-C driver for Zorvek oscilloscopes. [Compiled for 64-bit.]"},
    {"get_Revision", &CDriver::get_Revision, "3.2.9.0", "3.2.9.0"},
    {"get_Vendor", &CDriver::get_Vendor, "Zorvek", "Zorvek"},
    {"get_GroupCapabilities", &CDriver::get_GroupCapabilities, "IviScopeBase,IviScopeInterpolation",
     "IviScopeBase,IviScopeInterpolation"},
    {"get_Identifier", &CDriver::get_Identifier, "ZorvekScope", "ZorvekScope"},
    {"get_InstrumentFirmwareRevision", &CDriver::get_InstrumentFirmwareRevision, "5.4.3", "Sim3.2.9.0"},
    {"get_InstrumentManufacturer", &CDriver::get_InstrumentManufacturer, "ZORVEK", "Zorvek"},
    // A simulated session after one with an instrument keeps the instrument's model.
    {"get_InstrumentModel", &CDriver::get_InstrumentModel, "Ostrel", "Ostrel"},
    {"get_SupportedInstrumentModels", &CDriver::get_SupportedInstrumentModels, "Kelvane,Ostrel,Brimlo",
     "Kelvane,Ostrel,Brimlo"},
    {"get_LogicalName", &CDriver::get_LogicalName, "", ""},
    {"get_IoResourceDescriptor", &CDriver::get_IoResourceDescriptor, kResource, kResource},
    {"get_DriverSetup", &CDriver::get_DriverSetup, "", ""},
};

TEST_F(InherentTest, TextPropertiesAnswerTheIdentityAndTheSessionWithAndWithoutAnInstrument) {
  Initialize("");
  for (const TextGetter& g : kTextGetters) EXPECT_EQ(Get(g.getter), g.withInstrument) << g.method;
  // Closed so the simulated Initialize below starts a new session on the same driver object, which
  // is how the model carries over.
  ASSERT_EQ(S_OK, Call([&] { return driver().Close(); }));
  Simulate();
  for (const TextGetter& g : kTextGetters) EXPECT_EQ(Get(g.getter), g.simulating) << g.method;
}

TEST_F(InherentTest, DriverSetupIsTheLastTextReceivedUnchanged) {
  // Everything after "DriverSetup=" is kept as received, including the leading blank and the
  // commas, rather than split into further options.
  Initialize("Simulate=true,DriverSetup= Model=Brimlo, NumPhases:3");
  EXPECT_EQ(Get(&CDriver::get_DriverSetup), " Model=Brimlo, NumPhases:3");
}

TEST_F(InherentTest, IdentityNumbersAndTheInitializedFlagAnswerAlsoBeforeInitialize) {
  LONG value = -1;
  // The version numbers are constants (3 and 0) and answer without any session.
  EXPECT_EQ(S_OK, driver().get_SpecificationMajorVersion(&value));
  EXPECT_EQ(value, 3);
  EXPECT_EQ(S_OK, driver().get_SpecificationMinorVersion(&value));
  EXPECT_EQ(value, 0);
  // False before any Initialize, true after a simulated one.
  EXPECT_FALSE(Get(&CDriver::get_Initialized));
  Simulate();
  EXPECT_TRUE(Get(&CDriver::get_Initialized));
}

TEST_F(InherentTest, EveryGetterReportsANullOutPointerUnderItsOwnName) {
  Simulate();
  struct NullCase {
    const char* method;
    std::function<HRESULT(CDriver&)> call;
  };
  std::vector<NullCase> cases;
  // Each row is captured by value, so the lambda stays valid after the loop variable goes away.
  for (const TextGetter& g : kTextGetters) cases.push_back({g.method, [g](CDriver& d) { return (d.*g.getter)(nullptr); }});
  const std::pair<const char*, HRESULT (CDriver::*)(VARIANT_BOOL*)> switches[] = {
      {"get_Initialized", &CDriver::get_Initialized},
      {"get_Cache", &CDriver::get_Cache},
      {"get_InterchangeCheck", &CDriver::get_InterchangeCheck},
      {"get_QueryInstrumentStatus", &CDriver::get_QueryInstrumentStatus},
      {"get_RangeCheck", &CDriver::get_RangeCheck},
      {"get_RecordCoercions", &CDriver::get_RecordCoercions},
      {"get_Simulate", &CDriver::get_Simulate},
  };
  for (const auto& [method, getter] : switches)
    cases.push_back({method, [getter](CDriver& d) { return (d.*getter)(nullptr); }});
  cases.push_back({"get_SpecificationMajorVersion", [](CDriver& d) { return d.get_SpecificationMajorVersion(nullptr); }});
  cases.push_back({"get_SpecificationMinorVersion", [](CDriver& d) { return d.get_SpecificationMinorVersion(nullptr); }});
  cases.push_back({"GetNextCoercionRecord", [](CDriver& d) { return d.GetNextCoercionRecord(nullptr); }});
  cases.push_back({"get_NativeCHandle", [](CDriver& d) { return d.get_NativeCHandle(nullptr); }});

  for (const NullCase& c : cases) {
    // Text, switch, number and handle getters all fail with the same code and all name the
    // parameter val; get_NativeCHandle reports the null before its not-supported error.
    EXPECT_EQ(kNullPointer, Call([&] { return c.call(driver()); })) << c.method;
    EXPECT_EQ(TakeErrorText(), "ZorvekScope: Null pointer passed for method " + std::string(c.method) + ", parameter val.");
  }
}

// ---------------------------------------------------------------- switches

TEST_F(InherentTest, SwitchPropertiesAnswerWhatWasConfiguredAndStoreWhatIsPut) {
  // Three switches come from the options; InterchangeCheck, QueryInstrumentStatus and Simulate
  // keep their default of false.
  Initialize("Cache=false,RangeCheck=false,RecordCoercions=true");
  EXPECT_FALSE(Get(&CDriver::get_Cache));
  EXPECT_FALSE(Get(&CDriver::get_InterchangeCheck));
  EXPECT_FALSE(Get(&CDriver::get_QueryInstrumentStatus));
  EXPECT_FALSE(Get(&CDriver::get_RangeCheck));
  EXPECT_TRUE(Get(&CDriver::get_RecordCoercions));
  EXPECT_FALSE(Get(&CDriver::get_Simulate));

  // Any non-zero value means true.
  EXPECT_EQ(S_OK, driver().put_Cache(1));
  EXPECT_EQ(S_OK, driver().put_RangeCheck(VARIANT_TRUE));
  EXPECT_EQ(S_OK, driver().put_RecordCoercions(VARIANT_FALSE));
  // Cache was put as 1 yet must read back as VARIANT_TRUE, which the Get helper checks.
  EXPECT_TRUE(Get(&CDriver::get_Cache));
  EXPECT_TRUE(Get(&CDriver::get_RangeCheck));
  EXPECT_FALSE(Get(&CDriver::get_RecordCoercions));
  // Putting these three switches sends nothing to the instrument.
  EXPECT_THAT(session().calls, IsEmpty());
}

TEST_F(InherentTest, CacheOffInvalidatesEveryCachedValueAndCacheOnOnlySetsTheSwitch) {
  Simulate();
  // at(1) is the second channel, so the test shows invalidation reaching child nodes and not only
  // the driver node.
  CNode* channel = nodetest::Children(m_driver, "TestChannel").at(1);
  auto& onDriver = FindOrCreateCacheEntry<LONG>(m_driver, "IIviScopeAcquisition.RecordLength");
  auto& onChannel = FindOrCreateCacheEntry<double>(channel, "IIviScopeChannel.Range");
  onDriver.Set(5000);
  onChannel.Set(2.5);

  // Switching on leaves entries that are already cached valid.
  EXPECT_EQ(S_OK, driver().put_Cache(VARIANT_TRUE));
  EXPECT_TRUE(onDriver.IsValid());
  EXPECT_TRUE(onChannel.IsValid());

  // Switching off invalidates entries on both the driver node and the channel.
  EXPECT_EQ(S_OK, driver().put_Cache(VARIANT_FALSE));
  EXPECT_FALSE(Get(&CDriver::get_Cache));
  EXPECT_FALSE(onDriver.IsValid());
  EXPECT_FALSE(onChannel.IsValid());
}

TEST_F(InherentTest, InterchangeCheckCannotBeSwitchedOnWhenTheDriverDoesNotSupportIt) {
  Simulate();
  // Refused while the driver description says the feature is unsupported, and the stored value
  // stays false.
  EXPECT_EQ(kValueNotSupported, Call([&] { return driver().put_InterchangeCheck(VARIANT_TRUE); }));
  EXPECT_EQ(TakeErrorText(),
            "ZorvekScope: Does not support this class-compliant feature: (enumeration) value VARIANT_TRUE passed as the "
            "value for parameter val in method put_InterchangeCheck.");
  EXPECT_FALSE(Get(&CDriver::get_InterchangeCheck));
  // False is always accepted.
  EXPECT_EQ(S_OK, Call([&] { return driver().put_InterchangeCheck(VARIANT_FALSE); }));

  // Flipping only the description flag makes true accepted, so the refusal depends on that flag
  // alone.
  m_driver->m_driverDescription.m_interchangeCheckSupported = true;
  EXPECT_EQ(S_OK, Call([&] { return driver().put_InterchangeCheck(VARIANT_TRUE); }));
  EXPECT_TRUE(Get(&CDriver::get_InterchangeCheck));
}

TEST_F(InherentTest, QueryInstrumentStatusOnClearsTheInstrumentAndThenPollsIt) {
  Initialize("");
  // The reply "0" answers the "*ESR?" poll that follows "*CLS".
  session().replies = {"0"};
  EXPECT_EQ(S_OK, Call([&] { return driver().put_QueryInstrumentStatus(VARIANT_TRUE); }));
  // The poll's own write and read go through the NoPoll calls.
  EXPECT_THAT(session().calls,
              ElementsAre("WriteString(\"*CLS\", true, -2)", "WriteStringNoPoll(\"*ESR?\", true, -2)", "ReadStringNoPoll(-2)"));
  EXPECT_TRUE(Get(&CDriver::get_QueryInstrumentStatus));

  session().calls.clear();
  // Switching off sends nothing.
  EXPECT_EQ(S_OK, Call([&] { return driver().put_QueryInstrumentStatus(VARIANT_FALSE); }));
  EXPECT_THAT(session().calls, IsEmpty());

  // A failing write is the result; the switch is set all the same.
  session().Fail("WriteString", kIoTimeout);
  // The failed "*CLS" write is returned, yet the switch was already on.
  EXPECT_EQ(kIoTimeout, Call([&] { return driver().put_QueryInstrumentStatus(VARIANT_TRUE); }));
  EXPECT_TRUE(Get(&CDriver::get_QueryInstrumentStatus));
}

TEST_F(InherentTest, QueryInstrumentStatusOnOnlySetsTheSwitchWhenSimulating) {
  Simulate();
  // Simulating, switching on sends neither "*CLS" nor a poll.
  EXPECT_EQ(S_OK, driver().put_QueryInstrumentStatus(VARIANT_TRUE));
  EXPECT_TRUE(Get(&CDriver::get_QueryInstrumentStatus));
  EXPECT_THAT(session().calls, IsEmpty());
}

TEST_F(InherentTest, SimulationCanBeSwitchedOnButNotOffAfterASimulatedInitialize) {
  // After an Initialize against an instrument, simulation can be switched on and back off.
  Initialize("");
  EXPECT_EQ(S_OK, Call([&] { return driver().put_Simulate(VARIANT_TRUE); }));
  EXPECT_TRUE(driver().IsSimulating());
  EXPECT_EQ(S_OK, Call([&] { return driver().put_Simulate(VARIANT_FALSE); }));
  EXPECT_FALSE(driver().IsSimulating());
  ASSERT_EQ(S_OK, Call([&] { return driver().Close(); }));

  Simulate();
  // After a simulated Initialize, switching off is refused with its own code, while putting true
  // again is still accepted.
  EXPECT_EQ(kCannotChangeSimulation, Call([&] { return driver().put_Simulate(VARIANT_FALSE); }));
  EXPECT_EQ(TakeErrorText(), "ZorvekScope: The simulation state cannot be changed.");
  EXPECT_TRUE(driver().IsSimulating());
  EXPECT_EQ(S_OK, Call([&] { return driver().put_Simulate(VARIANT_TRUE); }));
}

// ---------------------------------------------------------------- Disable, Reset, ResetWithDefaults

TEST_F(InherentTest, DisableResetsTheInstrumentWithTheDisableTimeOutThenTellsThePersonalities) {
  Initialize("");
  // The personality records its notifications in Cfg().events.
  AddActivePersonality(m_driver, "p");
  EXPECT_EQ(S_OK, Call([&] { return driver().Disable(); }));
  // One combined reset and operation-complete query with a 32000 timeout, where Reset uses 33000.
  EXPECT_THAT(session().calls, ElementsAre("QueryNumber(\"*RST;*OPC?\", true, 32000)"));
  // Disable resets no node; the only event is the personality's.
  EXPECT_THAT(Cfg().events, ElementsAre("personality:disable"));

  // A failed query is the result and no personality is told.
  Cfg().events.clear();
  session().Fail("QueryNumber", kIoTimeout);
  // The query's error is returned unchanged, and the personality is skipped.
  EXPECT_EQ(kIoTimeout, Call([&] { return driver().Disable(); }));
  EXPECT_THAT(Cfg().events, IsEmpty());
}

TEST_F(InherentTest, ResetResetsTheInstrumentTheNodesAndTheCacheEvenWhenTheQueryFails) {
  Initialize("");
  auto& cached = FindOrCreateCacheEntry<LONG>(nodetest::Children(m_driver, "TestChannel").at(0), "IIviScopeChannel.X");
  cached.Set(1);
  AddActivePersonality(m_driver, "p");

  EXPECT_EQ(S_OK, Call([&] { return driver().Reset(); }));
  // A single query with a 33000 timeout.
  EXPECT_THAT(session().calls, ElementsAre("QueryNumber(\"*RST;*OPC?\", true, 33000)"));
  // Order: the driver node, each channel in the order C1, C2, then the personality.
  EXPECT_THAT(Cfg().events, ElementsAre("reset:driver", "reset:C1", "reset:C2", "personality:reset"));
  EXPECT_FALSE(cached.IsValid());

  Cfg().events.clear();
  cached.Set(2);
  session().Fail("QueryNumber", kIoTimeout);
  // On a failed query the nodes are still reset and the cache invalidated; only the personality is
  // skipped and the I/O error returned.
  EXPECT_EQ(kIoTimeout, Call([&] { return driver().Reset(); }));
  EXPECT_THAT(Cfg().events, ElementsAre("reset:driver", "reset:C1", "reset:C2"));
  EXPECT_FALSE(cached.IsValid());
}

TEST_F(InherentTest, SimulatedResetSendsNothingButStillResetsTheNodesAndTheCache) {
  Simulate();
  auto& cached = FindOrCreateCacheEntry<LONG>(m_driver, "IIviScopeAcquisition.RecordLength");
  cached.Set(1);
  // Reset and ResetWithDefaults each reset the driver and both channels, while Disable resets no
  // node, so three calls give six events.
  EXPECT_EQ(S_OK, Call([&] { return driver().Reset(); }));
  EXPECT_EQ(S_OK, Call([&] { return driver().ResetWithDefaults(); }));
  EXPECT_EQ(S_OK, Call([&] { return driver().Disable(); }));
  EXPECT_THAT(session().calls, IsEmpty());
  EXPECT_THAT(Cfg().events, ElementsAre("reset:driver", "reset:C1", "reset:C2", "reset:driver", "reset:C1", "reset:C2"));
  EXPECT_FALSE(cached.IsValid());
}

TEST_F(InherentTest, ResetWithDefaultsReappliesTheConfiguredSwitchesThroughTheDriversOwnEntries) {
  Initialize("QueryInstrStatus=true,RangeCheck=false,RecordCoercions=true");
  // Called through the interface, as a client would at run time, before entries is cleared below.
  EXPECT_EQ(S_OK, static_cast<IIviDriverOperation*>(m_driver)->put_Cache(VARIANT_FALSE));  // at run time
  EXPECT_EQ(S_OK, driver().put_RangeCheck(VARIANT_TRUE));
  // Set directly on the driver, so ResetWithDefaults has to switch it back on.
  driver().SetQueryInstrumentStatus(false);
  session().calls.clear();
  m_driver->entries.clear();
  AddActivePersonality(m_driver, "p");
  // Answers the poll that runs when status queries are switched back on.
  session().replies = {"0"};

  EXPECT_EQ(S_OK, Call([&] { return driver().ResetWithDefaults(); }));
  // Six setters in a fixed order, each given the value from the Initialize options or its default:
  // Cache returns to true although it was put false, and RangeCheck returns to false although it
  // was put true.
  EXPECT_THAT(m_driver->entries,
              ElementsAre("IIviDriverOperation.put_Cache(true)", "IIviDriverOperation.put_InterchangeCheck(false)",
                          "IIviDriverOperation.put_QueryInstrumentStatus(true)", "IIviDriverOperation.put_RangeCheck(false)",
                          "IIviDriverOperation.put_RecordCoercions(true)", "IIviDriverOperation.put_Simulate(false)"));
  // The reset, then the "*CLS" of switching status queries on, with its poll.
  EXPECT_THAT(session().calls, ElementsAre("QueryNumber(\"*RST;*OPC?\", true, 33000)", "WriteString(\"*CLS\", true, -2)",
                                           "WriteStringNoPoll(\"*ESR?\", true, -2)", "ReadStringNoPoll(-2)"));
  EXPECT_TRUE(Get(&CDriver::get_Cache));
  EXPECT_FALSE(Get(&CDriver::get_RangeCheck));
  EXPECT_TRUE(Get(&CDriver::get_QueryInstrumentStatus));
  // The personality is told last, after the switches are applied.
  EXPECT_EQ(Cfg().events.back(), "personality:resetwithdefaults");
}

TEST_F(InherentTest, ApplyInitialSettingsStopsAtTheFirstFailingSetter) {
  Simulate();
  m_driver->entries.clear();
  // Makes one entry fail, so the test can see where ResetWithDefaults stops.
  m_driver->entryFailures["put_QueryInstrumentStatus"] = E_ACCESSDENIED;
  AddActivePersonality(m_driver, "p");
  EXPECT_EQ(E_ACCESSDENIED, Call([&] { return driver().ResetWithDefaults(); }));
  // Setters after the failing one are never called.
  EXPECT_THAT(m_driver->entries,
              ElementsAre("IIviDriverOperation.put_Cache(true)", "IIviDriverOperation.put_InterchangeCheck(false)",
                          "IIviDriverOperation.put_QueryInstrumentStatus(false)"));
  // The node resets ran, but the personality never got resetwithdefaults.
  EXPECT_EQ(Cfg().events.back(), "reset:C2");  // no personality was told
}

// ---------------------------------------------------------------- SelfTest

TEST_F(InherentTest, SelfTestAsksTheInstrumentWithTheSelfTestTimeOut) {
  Initialize("");
  struct Case {
    LONG number;
    const char* message;
  };
  // The number from "*TST?" is stored unchanged; any non-zero value, 5 or -1, gives the failed
  // message.
  for (const Case& c : {Case{0, "Selftest passed"}, Case{5, "Selftest failed"}, Case{-1, "Selftest failed"}}) {
    session().calls.clear();
    session().numbers = {c.number};
    LONG result = 99;
    BSTR message = AnsiToBstr("old message");  // in/out: freed by the operation
    EXPECT_EQ(S_OK, Call([&] { return driver().SelfTest(&result, &message); }));
    EXPECT_EQ(result, c.number);
    EXPECT_EQ(Text(message), c.message);
    SysFreeString(message);
    // Sent with a 31000 timeout.
    EXPECT_THAT(session().calls, ElementsAre("QueryNumber(\"*TST?\", true, 31000)"));
  }
}

TEST_F(InherentTest, AFailedSelfTestQueryLeavesNoMessage) {
  Initialize("");
  session().Fail("QueryNumber", kIoTimeout);
  LONG result = 99;
  BSTR message = AnsiToBstr("old");
  EXPECT_EQ(kIoTimeout, Call([&] { return driver().SelfTest(&result, &message); }));
  // On a failed query the caller's old message is replaced by null and the result set to 0.
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(result, 0);
}

TEST_F(InherentTest, SimulatedSelfTestPasses) {
  Simulate();
  LONG result = 99;
  BSTR message = nullptr;
  EXPECT_EQ(S_OK, Call([&] { return driver().SelfTest(&result, &message); }));
  // Simulating sends nothing and always passes with result 0.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Text(message), "Selftest passed");
  SysFreeString(message);
  EXPECT_THAT(session().calls, IsEmpty());
}

TEST_F(InherentTest, SelfTestAndErrorQueryCheckTheMessageFirstThenFreeItThenCheckTheNumber) {
  Simulate();
  struct Case {
    const char* method;
    std::function<HRESULT(CDriver&, LONG*, BSTR*)> call;
    const char* numberName;
    const char* messageName;
  };
  const Case cases[] = {
      {"SelfTest", [](CDriver& d, LONG* n, BSTR* m) { return d.SelfTest(n, m); }, "TestResult", "TestMessage"},
      {"ErrorQuery", [](CDriver& d, LONG* n, BSTR* m) { return d.ErrorQuery(n, m); }, "ErrorCode", "ErrorMessage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // With both pointers null, the message parameter is reported first although it comes second in
    // the call.
    EXPECT_EQ(kNullPointer, Call([&] { return c.call(driver(), nullptr, nullptr); }));
    EXPECT_EQ(TakeErrorText(), "ZorvekScope: Null pointer passed for method " + std::string(c.method) + ", parameter " +
                                   c.messageName + ".");
    BSTR message = AnsiToBstr("held by the caller");
    // With only the number null, the caller's message is freed and set to null before the number
    // error is raised.
    EXPECT_EQ(kNullPointer, Call([&] { return c.call(driver(), nullptr, &message); }));
    EXPECT_EQ(TakeErrorText(), "ZorvekScope: Null pointer passed for method " + std::string(c.method) + ", parameter " +
                                   c.numberName + ".");
    EXPECT_EQ(message, nullptr);
  }
}

// ---------------------------------------------------------------- ErrorQuery

TEST_F(InherentTest, ErrorQueryReadsCodeAndMessageWithoutPollingAndStripsQuotesAndBlanks) {
  // Status queries are on so the test can show the query runs without a poll.
  Initialize("QueryInstrStatus=true");
  struct Case {
    const char* reply;
    const char* message;
  };
  // Outer blanks go first, then all leading and trailing quotes, then blanks inside them; quotes
  // inside the text stay, and an empty reply gives an empty message.
  const Case cases[] = {
      {"\"Undefined header\"", "Undefined header"},
      {"  \" Data out of range \"  ", "Data out of range"},
      {"\"\"\"quoted twice\"\"\"", "quoted twice"},
      {"No error", "No error"},
      {"\"a \"quote\" inside\"", "a \"quote\" inside"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    session().calls.clear();
    // numbers answers the code and replies answers the message text of the single Queryf.
    session().numbers = {-113};
    session().replies = {c.reply};
    LONG code = 7;
    BSTR message = AnsiToBstr("old");
    EXPECT_EQ(S_OK, Call([&] { return driver().ErrorQuery(&code, &message); }));
    EXPECT_EQ(code, -113);
    EXPECT_EQ(Text(message), c.message);
    SysFreeString(message);
    // The query's own poll ran with status queries off: nothing asked for "*ESR?".
    EXPECT_THAT(session().calls, ElementsAre("Queryf(\":SYST:ERR?\", \"%d,%$Ct\")"));
    // The switch that was off during the query is back on afterwards.
    EXPECT_TRUE(driver().IsQueryInstrumentStatusEnabled());
  }
}

TEST_F(InherentTest, AFailedErrorQueryIsAnUnexpectedResponseAndRestoresTheSwitch) {
  Initialize("QueryInstrStatus=true");
  session().Fail("Queryf", kIoTimeout);
  LONG code = 7;
  BSTR message = nullptr;
  // A failed Queryf, here a timeout, comes back as the unexpected-response code and not as the I/O
  // error.
  EXPECT_EQ(kUnexpectedResponse, Call([&] { return driver().ErrorQuery(&code, &message); }));
  EXPECT_EQ(TakeErrorText(), "ZorvekScope: Unexpected response from the instrument.");
  EXPECT_EQ(message, nullptr);
  // The switch is restored on the failure path too.
  EXPECT_TRUE(driver().IsQueryInstrumentStatusEnabled());
}

TEST_F(InherentTest, SimulatedErrorQueryAnswersNoError) {
  Simulate();
  LONG code = 7;
  BSTR message = nullptr;
  EXPECT_EQ(S_OK, Call([&] { return driver().ErrorQuery(&code, &message); }));
  // Simulating answers code 0 with a fixed message.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Text(message), "No error.");
  SysFreeString(message);
}

// ---------------------------------------------------------------- unsupported operations

TEST_F(InherentTest, UnsupportedOperationsReportTheirMethod) {
  Simulate();
  struct Case {
    const char* method;
    std::function<HRESULT(CDriver&)> call;
  };
  // Each case must fail with the method-not-supported code, and its message must name that method.
  const Case cases[] = {
      {"LockObject", [](CDriver& d) { return d.LockObject(); }},
      {"UnlockObject", [](CDriver& d) { return d.UnlockObject(); }},
      {"ClearInterchangeWarnings", [](CDriver& d) { return d.ClearInterchangeWarnings(); }},
      {"ResetInterchangeCheck", [](CDriver& d) { return d.ResetInterchangeCheck(); }},
      {"AttachToExistingCSession", [](CDriver& d) { return d.AttachToExistingCSession(12); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kMethodNotSupported, Call([&] { return c.call(driver()); })) << c.method;
    EXPECT_EQ(TakeErrorText(),
              "ZorvekScope: Does not support this class-compliant feature: method " + std::string(c.method) + ".");
  }
}

TEST_F(InherentTest, GetNextInterchangeWarningClearsItsOutStringAndIsNotSupported) {
  Simulate();
  EXPECT_EQ(kNullPointer, Call([&] { return driver().GetNextInterchangeWarning(nullptr); }));
  EXPECT_EQ(TakeErrorText(), "ZorvekScope: Null pointer passed for method GetNextInterchangeWarning, parameter pbstrWarning.");
  // A non-null pointer to itself stands in for anything the caller left in the slot.
  BSTR warning = reinterpret_cast<BSTR>(&warning);  // whatever the caller left there is not freed
  EXPECT_EQ(kMethodNotSupported, Call([&] { return driver().GetNextInterchangeWarning(&warning); }));
  // The out string is set to null before the not-supported error is returned.
  EXPECT_EQ(warning, nullptr);
  EXPECT_EQ(TakeErrorText(),
            "ZorvekScope: Does not support this class-compliant feature: method GetNextInterchangeWarning.");
}

TEST_F(InherentTest, NativeCHandleStoresZeroAndIsNotSupported) {
  Simulate();
  LONG handle = 1234;
  EXPECT_EQ(kPropertyNotSupported, Call([&] { return driver().get_NativeCHandle(&handle); }));
  // The handle is set to 0 before the property-not-supported error.
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(TakeErrorText(), "ZorvekScope: Does not support this class-compliant feature: property get_NativeCHandle.");
}

TEST_F(InherentTest, CoercionRecordsComeOutOldestFirstOnlyWhileRecordingIsOn) {
  Simulate();
  CCoercionRecordQueue* records = driver().GetCoercionRecords();
  ASSERT_NE(records, nullptr);
  records->Add("first");
  records->Add("second");
  auto next = [&] {
    // Non-null sentinel, so a getter that leaves the slot untouched fails the check below.
    BSTR record = reinterpret_cast<BSTR>(&record);
    EXPECT_EQ(S_OK, driver().GetNextCoercionRecord(&record));
    EXPECT_NE(record, nullptr);  // an empty string, not a null one
    std::string text = Text(record);
    SysFreeString(record);
    return text;
  };
  // While recording is off the queue is not read, so both records are still there once it is
  // switched on.
  EXPECT_EQ(next(), "");  // recording is off
  EXPECT_EQ(S_OK, driver().put_RecordCoercions(VARIANT_TRUE));
  EXPECT_EQ(next(), "first");
  EXPECT_EQ(next(), "second");
  // An empty queue gives an empty string, not an error.
  EXPECT_EQ(next(), "");
}

TEST_F(InherentTest, InvalidateAllAttributesInvalidatesEveryNodeAndTellsThePersonalities) {
  Simulate();
  auto& onChannel = FindOrCreateCacheEntry<LONG>(nodetest::Children(m_driver, "TestChannel").at(0), "I.P");
  onChannel.Set(3);
  RecordingPersonality* personality = AddActivePersonality(m_driver, "p");
  personality->m_failing = "invalidate";
  personality->m_failure = E_ACCESSDENIED;
  // The personality's failure is returned, and the channel's cache is invalid all the same.
  EXPECT_EQ(E_ACCESSDENIED, driver().InvalidateAllAttributes());
  EXPECT_FALSE(onChannel.IsValid());
  // Invalidation resets no node; the only event is the personality's.
  EXPECT_THAT(Cfg().events, ElementsAre("personality:invalidate"));
}

// ---------------------------------------------------------------- the default status poll

TEST_F(InherentTest, StatusPollFailsOnTheErrorBitsOfTheEventStatusRegister) {
  Initialize("QueryInstrStatus=true");
  struct Case {
    const char* reply;
    bool fails;
  };
  // A reply fails when its leading number has any of the bits 4, 8, 16 or 32; for example "+36abc"
  // reads as 36, which is 32 plus 4, so it fails, " 193\n" reads as 193, which is 128 plus 64 plus
  // 1, so it passes, "abc" reads as 0 and passes, and -1 has every bit set and fails.
  const Case cases[] = {
      {"0", false},  {"1", false},   {"4", true},       {"8", true},     {"16", true},
      {"32", true},  {"64", false},  {"128", false},    {"+36abc", true}, {" 193\n", false},
      {"abc", false}, {"-1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    session().calls.clear();
    session().replies = {c.reply};
    const HRESULT hr = Call([&] { return driver().PollInstrumentStatus(); });
    EXPECT_EQ(hr, c.fails ? kInstrumentStatus : S_OK);
    EXPECT_EQ(TakeErrorText(), c.fails ? "ZorvekScope: Instrument error detected.  Use ErrorQuery() to determine error(s)." : "");
    // Every poll is one NoPoll write and one NoPoll read, with no Clear when both succeed.
    EXPECT_THAT(session().calls, ElementsAre("WriteStringNoPoll(\"*ESR?\", true, -2)", "ReadStringNoPoll(-2)"));
  }
}

TEST_F(InherentTest, StatusPollClearsTheDeviceWhenItsWriteOrReadFails) {
  Initialize("QueryInstrStatus=true");
  // A failed write clears the device and returns the status code instead of the timeout.
  session().Fail("WriteStringNoPoll", kIoTimeout);
  EXPECT_EQ(kInstrumentStatus, Call([&] { return driver().PollInstrumentStatus(); }));
  EXPECT_THAT(session().calls, ElementsAre("WriteStringNoPoll(\"*ESR?\", true, -2)", "Clear()"));

  session().calls.clear();
  // A failed read also clears the device and returns the status code.
  session().Fail("ReadStringNoPoll", kIoTimeout);
  EXPECT_EQ(kInstrumentStatus, Call([&] { return driver().PollInstrumentStatus(); }));
  EXPECT_THAT(session().calls, ElementsAre("WriteStringNoPoll(\"*ESR?\", true, -2)", "ReadStringNoPoll(-2)", "Clear()"));
}

TEST_F(InherentTest, StatusPollAsksNothingWhileStatusQueriesAreOff) {
  Initialize("");
  // With status queries off the poll sends nothing and succeeds.
  EXPECT_EQ(S_OK, driver().PollInstrumentStatus());
  EXPECT_THAT(session().calls, IsEmpty());
}

}  // namespace

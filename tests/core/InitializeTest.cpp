// Initialize and Close as a state machine over a fake I/O session: the road
// of a successful Initialize and of Close, every failure of Initialize with
// its message and the state it leaves (no open session, no node tree holding
// the driver, a driver that initialises again), the identification reply and
// its fields, the model check, simulation, and Close twice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/CacheEntry.h"
#include "core/TraceLog.h"
#include "tests/core/LifecycleTestSupport.h"

using namespace lifecycle;
using nodetest::Cfg;
using nodetest::RefCount;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// kIoTimeout and kHookFailure are codes the tests inject into the fakes; the others are the
// results the driver is expected to return for each refusal, and the tests only compare them for
// equality.
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010);
constexpr HRESULT kBadOptionValue = static_cast<HRESULT>(0x8004704C);
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701D);
constexpr HRESULT kIdQueryFailed = static_cast<HRESULT>(0x8004705E);
constexpr HRESULT kResetFailed = static_cast<HRESULT>(0x8004705F);
constexpr HRESULT kResourceUnknown = static_cast<HRESULT>(0x80047060);
constexpr HRESULT kAlreadyInitialized = static_cast<HRESULT>(0x80047061);
constexpr HRESULT kIoTimeout = static_cast<HRESULT>(0x80044215);
constexpr HRESULT kHookFailure = static_cast<HRESULT>(0x80040201);

// Default resource for Initialize; the recorded Open call and GetResourceDescriptor are both
// checked against this exact string.
constexpr char kResource[] = "TCPIP0::192.0.2.7::inst0::INSTR";
// Four comma-separated fields; the tests expect the second field to become the model and the third
// to become the serial number, and the model here passes the check made when IdQuery is on.
constexpr char kIdn[] = "ZORVEK,Kelvane,SN0042,7.1.0";

// One driver with two channels, C1 and C2, over the fake session.
class Harness {
 public:
  // Fills the shared configuration the fake node tree reads: the driver's descriptor list and the
  // two physical names of the channel type. It then points the session's event log at the same
  // events list, so session events such as io:Open land in one ordered list with the hook events.
  Harness() {
    Cfg().descriptors["TestDriver"] = {&nodetest::kChannelDescriptor};
    Cfg().physicalNames["TestChannel"] = {"C1", "C2"};
    driver = NewLifecycleDriver();
    session().events = &Cfg().events;
  }
  // Destroys the node tree before dropping the test's reference; TearDown expects Cfg().live to be
  // zero, so every node, including the driver, must be gone once the harness is destroyed.
  ~Harness() {
    driver->DestroyNodeTree();
    driver->Release();
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // The fake session lives inside the driver, so replies, injected failures and recorded calls are
  // set and read through the driver.
  FakeSession& session() { return driver->fakeSession; }
  CDriver& base() { return *driver; }

  // The BSTRs live until the call returns. The thread's error object is cleared first so
  // TakeErrorText sees only what this call reports, and the call goes through InCall tagged
  // kInitializeCall. The defaults are kResource, IdQuery on, no reset and an empty option string.
  HRESULT Initialize(const char* resource = kResource, bool idQuery = true, bool reset = false,
                     const char* options = "") {
    const Bstr name(resource);
    const Bstr text(options);
    SetErrorInfo(0, nullptr);
    return InCall(driver, kInitializeCall, [&] {
      return base().Initialize(name.value, idQuery ? VARIANT_TRUE : VARIANT_FALSE, reset ? VARIANT_TRUE : VARIANT_FALSE,
                               text.value);
    });
  }
  // Clears the error object for the same reason as Initialize, so a second Close reports its own
  // text.
  HRESULT Close() {
    SetErrorInfo(0, nullptr);
    return InCall(driver, kCloseCall, [&] { return base().Close(); });
  }
  // Starts at VARIANT_TRUE, so a getter that leaves the value untouched reads as initialized and
  // fails any test that expects false.
  bool Initialized() {
    VARIANT_BOOL value = VARIANT_TRUE;
    EXPECT_EQ(S_OK, base().get_Initialized(&value));
    return value == VARIANT_TRUE;
  }

  // The one reference the test holds: created in the constructor and released in the destructor.
  LifecycleDriver* driver = nullptr;
};

class InitializeTest : public ::testing::Test {
 protected:
  // Cfg().Reset() runs before each test so events, failure injections and live counts from earlier
  // tests do not carry over.
  void SetUp() override {
    UseNoInstalledConfiguration();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Cfg().Reset();
  }
  // A live count above zero means some node outlived its harness.
  void TearDown() override {
    EXPECT_EQ(Cfg().live, 0);
    CoUninitialize();
  }
};

// ---------------------------------------------------------------- the successful road

TEST_F(InitializeTest, InitializeOpensTheSessionIdentifiesTheInstrumentAndBuildsTheTree) {
  Harness h;
  h.session().replies = {kIdn};
  // The identification reply is queued before Initialize because the query is answered from
  // replies in order.
  ASSERT_EQ(S_OK, h.Initialize());

  // With reset off, the session sees exactly two calls: Open, then the identification query.
  EXPECT_THAT(h.session().calls, ElementsAre("Open(\"TCPIP0::192.0.2.7::inst0::INSTR\")", "QueryString(\"*IDN?\", -2)"));
  // The session polls through the driver, reports through its reporter and converts enums with it.
  EXPECT_EQ(h.session().poller, static_cast<IInstrErrorPoller*>(h.driver));
  EXPECT_EQ(h.session().reporter, h.driver->GetErrorReporter());
  EXPECT_EQ(h.session().formatter, static_cast<IEnumFormatter*>(h.driver));
  EXPECT_TRUE(h.Initialized());
  EXPECT_EQ(h.driver->GetModel(), "Kelvane");
  EXPECT_EQ(h.driver->GetResourceDescriptor(), kResource);
  // The session opens first. Reset hooks then run for the driver and each channel, and after them
  // the init hooks run in the same order.
  EXPECT_THAT(Cfg().events, ElementsAre("io:Open", "reset:driver", "reset:C1", "reset:C2", "init:driver", "init:C1",
                                        "init:C2"));
  EXPECT_EQ(nodetest::Children(h.driver, "TestChannel").size(), 2u);
  EXPECT_THAT(h.driver->entries, IsEmpty());  // no reset asked for
  // Three live nodes: the driver and its two channels.
  EXPECT_EQ(Cfg().live, 3);
}

TEST_F(InitializeTest, CloseClosesTheSessionBeforeTheHooksAndTearsTheTreeDown) {
  Harness h;
  h.session().replies = {kIdn};
  ASSERT_EQ(S_OK, h.Initialize());
  // A cache entry and an active personality are created here so the test can show that Close
  // clears both.
  FindOrCreateCacheEntry<LONG>(h.driver, "IIviScopeAcquisition.RecordLength").Set(5000);
  RecordingPersonality* personality = AddActivePersonality(h.driver, "scope");
  ASSERT_NE(personality, nullptr);
  // Clearing the events leaves only what Close produces to compare.
  Cfg().events.clear();

  EXPECT_EQ(S_OK, h.Close());
  EXPECT_FALSE(h.Initialized());
  EXPECT_EQ(h.driver->GetModel(), "");
  // The personality closes first and the session next. Close hooks then run for the children
  // before the driver, the reverse of the init order for the driver.
  EXPECT_THAT(Cfg().events, ElementsAre("personality:close", "io:Close", "close:C1", "close:C2", "close:driver"));
  EXPECT_TRUE(h.driver->m_activePersonalities.empty());
  EXPECT_TRUE(h.driver->m_cacheEntries.empty());
  EXPECT_EQ(h.session().opens, 1);
  EXPECT_EQ(h.session().closes, 1);
  // Only the driver itself remains alive after Close.
  EXPECT_EQ(Cfg().live, 1);  // the children are gone
  // The tree no longer holds any reference to the driver.
  EXPECT_EQ(RefCount(h.driver), 1u);
}

TEST_F(InitializeTest, ResetAtInitializePassesTheDriversOwnUtilityEntryAfterTheTreeIsBuilt) {
  Harness h;
  h.session().replies = {kIdn};
  // The third argument asks for a reset during Initialize.
  ASSERT_EQ(S_OK, h.Initialize(kResource, true, true));
  EXPECT_THAT(h.driver->entries, ElementsAre("IIviDriverUtility.Reset"));
  // The reset command is sent as a third session call, after identification.
  EXPECT_THAT(h.session().calls, ElementsAre("Open(\"TCPIP0::192.0.2.7::inst0::INSTR\")", "QueryString(\"*IDN?\", -2)",
                                             "QueryNumber(\"*RST;*OPC?\", true, 33000)"));
  // A second round of reset hooks, driver then channels, follows the init hooks, so the reset runs
  // on the fully built tree.
  EXPECT_THAT(Cfg().events, ElementsAre("io:Open", "reset:driver", "reset:C1", "reset:C2", "init:driver", "init:C1",
                                        "init:C2", "reset:driver", "reset:C1", "reset:C2"));
  EXPECT_TRUE(h.driver->GetResetFlag());
  EXPECT_TRUE(h.driver->GetIdQueryFlag());
}

TEST_F(InitializeTest, CloseTwiceReportsThatNoConnectionIsEstablished) {
  Harness h;
  h.session().replies = {kIdn};
  ASSERT_EQ(S_OK, h.Initialize());
  ASSERT_EQ(S_OK, h.Close());
  // Snapshot taken so the test can prove the second Close sends nothing to the session.
  const std::vector<std::string> callsAfterFirstClose = h.session().calls;

  EXPECT_EQ(kNotInitialized, h.Close());
  EXPECT_EQ(TakeErrorText(), "ZorvekScope: A connection to the instrument has not been established.");
  EXPECT_EQ(h.session().calls, callsAfterFirstClose);
  EXPECT_FALSE(h.Initialized());
}

TEST_F(InitializeTest, InitializeOnAnInitializedDriverIsRefusedAndChangesNothing) {
  Harness h;
  h.session().replies = {kIdn};
  ASSERT_EQ(S_OK, h.Initialize());
  // Snapshot of the session calls, used to show the refused call reaches nothing.
  const std::vector<std::string> calls = h.session().calls;

  // Every argument differs from the first call, so any argument that leaked through would show in
  // the resource descriptor, the simulate switch or the reset flag.
  EXPECT_EQ(kAlreadyInitialized, h.Initialize("GPIB0::1::INSTR", false, true, "Simulate=true"));
  EXPECT_EQ(TakeErrorText(), "ZorvekScope: The driver is already initialized.");
  EXPECT_EQ(h.session().calls, calls);
  EXPECT_TRUE(h.Initialized());
  EXPECT_EQ(h.driver->GetResourceDescriptor(), kResource);
  EXPECT_FALSE(h.driver->IsSimulating());
  EXPECT_FALSE(h.driver->GetResetFlag());
}

// ---------------------------------------------------------------- every failure of Initialize

struct FailureCase {
  const char* name;
  // Runs after the harness queues the default reply, so it can replace that reply or inject a
  // failure into the session, the shared configuration or the driver.
  std::function<void(Harness&)> arrange;
  // May be nullptr, which is passed straight to Initialize as the resource name.
  const char* resource;
  bool reset;
  const char* options;
  HRESULT expected;
  const char* text;     // the error object's text; "" when the fake session reports nothing
  // Decides the expected open count, and whether the last recorded session call must be Close().
  bool sessionOpened;   // the failure comes after the session was opened
};

std::vector<FailureCase> FailureCases() {
  auto none = [](Harness&) {};
  // Each case injects one failure. Cases with sessionOpened false fail during argument or option
  // checks or at Open itself; the rest fail after the session is open. The last case throws
  // instead of returning a code, and it must be cleaned up the same way.
  return {
      {"null resource name", none, nullptr, false, "", kInvalidValue,
       "ZorvekScope: Invalid value (0) for method Initialize, parameter ResourceName.", false},
      {"invalid option value", none, kResource, false, "Cache=maybe", kBadOptionValue,
       "ZorvekScope: The maybe value in the option string is unknown.", false},
      {"interchange check asked for", none, kResource, false, "InterchangeCheck=true", kBadOptionValue,
       "ZorvekScope: The True value in the option string is unknown.\r\n"
       "Interchange checking is not supported by the driver.",
       false},
      {"session reports an unknown resource", [](Harness& h) { h.session().Fail("Open", kResourceUnknown); },
       "GPIB0::7::INSTR", false, "", kResourceUnknown,
       "ZorvekScope: Unknown resource.\r\nResource descriptor = GPIB0::7::INSTR.", false},
      {"other open failure", [](Harness& h) { h.session().Fail("Open", E_ACCESSDENIED); }, kResource, false, "",
       E_ACCESSDENIED, "", false},
      {"identification query fails", [](Harness& h) { h.session().Fail("QueryString", kIoTimeout); }, kResource,
       false, "", kIoTimeout, "", true},
      {"model not supported", [](Harness& h) { h.session().replies = {"ZORVEK,Nope,SN1,1.0"}; }, kResource, false, "",
       kIdQueryFailed, "ZorvekScope: Instrument ID query failed.\r\nUnrecognized model: Nope.", true},
      {"physical names fail", [](Harness&) { Cfg().physicalNamesFailure["TestChannel"] = E_OUTOFMEMORY; },
       kResource, false, "", E_OUTOFMEMORY, "", true},
      {"driver hook fails", [](Harness&) { Cfg().initializeFailure["driver"] = kHookFailure; }, kResource, false, "",
       kHookFailure, "", true},
      {"child hook fails", [](Harness&) { Cfg().initializeFailure["C2"] = kHookFailure; }, kResource, false, "",
       kHookFailure, "", true},
      {"reset body fails", [](Harness& h) { h.driver->entryFailures["Reset"] = E_FAIL; }, kResource, true, "",
       kResetFailed, "ZorvekScope: Instrument reset failed.", true},
      {"reset query fails", [](Harness& h) { h.session().Fail("QueryNumber", kIoTimeout); }, kResource, true, "",
       kResetFailed, "ZorvekScope: Instrument reset failed.", true},
      {"a late step throws", [](Harness& h) { h.session().Throw("QueryString", E_OUTOFMEMORY); }, kResource, false,
       "", E_OUTOFMEMORY, "", true},
  };
}

TEST_F(InitializeTest, EveryFailureLeavesAnUninitializedDriverWithoutSessionOrTreeThatInitializesAgain) {
  for (const FailureCase& c : FailureCases()) {
    SCOPED_TRACE(c.name);
    // The arrange steps write into the shared configuration, so it is reset before each case.
    Cfg().Reset();
    {
      Harness h;
      h.session().replies = {kIdn};
      c.arrange(h);

      // IdQuery is always on here; the model case depends on it.
      EXPECT_EQ(c.expected, h.Initialize(c.resource, true, c.reset, c.options));
      EXPECT_EQ(TakeErrorText(), c.text);
      EXPECT_FALSE(h.Initialized());
      // No session stays open: one opened by this Initialize is closed again;
      // one that never opened is not touched.
      EXPECT_FALSE(h.session().open);
      EXPECT_EQ(h.session().opens, c.sessionOpened ? 1 : 0);
      // Whatever happened, every open is matched by a close.
      EXPECT_EQ(h.session().closes, h.session().opens);
      // The empty check guards back() for cases where no session call was made.
      const bool closeCalled = !h.session().calls.empty() && h.session().calls.back() == "Close()";
      EXPECT_EQ(closeCalled, c.sessionOpened);
      // No tree holds the driver: the test's reference is the only one and no child lives.
      EXPECT_EQ(RefCount(h.driver), 1u);
      EXPECT_EQ(Cfg().live, 1);

      // The next Initialize goes the whole road.
      Cfg().physicalNamesFailure.clear();
      Cfg().initializeFailure.clear();
      h.driver->entryFailures.clear();
      h.session().replies = {kIdn};
      EXPECT_EQ(S_OK, h.Initialize(kResource, true, c.reset, ""));
      EXPECT_TRUE(h.Initialized());
      EXPECT_TRUE(h.session().open);
      EXPECT_EQ(nodetest::Children(h.driver, "TestChannel").size(), 2u);
      EXPECT_EQ(S_OK, h.Close());
      EXPECT_EQ(h.session().closes, h.session().opens);
    }
    // Checked outside the inner scope, after the harness is destroyed.
    EXPECT_EQ(Cfg().live, 0);
  }
}

// The reset fails only after the init hooks have run. Cleanup then closes the session and runs the
// close hooks, children before the driver, just as a normal Close would.
TEST_F(InitializeTest, AFailedResetClosesTheFullyInitializedTreeThroughItsCloseHooks) {
  Harness h;
  h.session().replies = {kIdn};
  h.driver->entryFailures["Reset"] = E_FAIL;
  ASSERT_EQ(kResetFailed, h.Initialize(kResource, true, true));
  EXPECT_THAT(Cfg().events, ElementsAre("io:Open", "reset:driver", "reset:C1", "reset:C2", "init:driver", "init:C1",
                                        "init:C2", "io:Close", "close:C1", "close:C2", "close:driver"));
}

// closeReport makes closing the session report an error too; the text checked is still the one
// from the model check.
TEST_F(InitializeTest, TheFailureKeepsItsErrorObjectWhenClosingTheSessionReportsToo) {
  Harness h;
  h.session().replies = {"ZORVEK,Nope,SN1,1.0"};
  h.session().closeReport = E_FAIL;
  EXPECT_EQ(kIdQueryFailed, h.Initialize());
  EXPECT_EQ(TakeErrorText(), "ZorvekScope: Instrument ID query failed.\r\nUnrecognized model: Nope.");
}

// ---------------------------------------------------------------- trace file

// A fresh folder under the system's temporary folder, removed with its files afterwards.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the XXXXXX in place. If it fails, m_path stays empty, and every test using
    // this folder asserts that it is not empty.
    std::string pattern = (std::filesystem::temp_directory_path() / "zv-lifecycle-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TempFolder() {
    // The error_code overload keeps remove_all from throwing inside the destructor.
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

std::string ReadFile(const std::string& path) {
  // Binary mode keeps CRLF line ends intact; a missing file reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(InitializeTest, ATraceFileOpenedByAFailedInitializeIsClosedAndTheNextInitializeTracesAgain) {
  TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string file = folder.Path() + "/session.xml";
  // The trace file takes TraceName plus ".xml", which is the file path built just above.
  const std::string options = "DriverSetup=Trace=true,TraceName=" + folder.Path() + "/session";
  Harness h;
  CTraceLog* log = h.driver->GetTraceLog();
  ASSERT_NE(log, nullptr);

  h.session().replies = {"ZORVEK,Nope,SN1,1.0"};
  // The model check fails after tracing has started, so the trace file exists and must be closed
  // by the cleanup.
  ASSERT_EQ(kIdQueryFailed, h.Initialize(kResource, true, false, options.c_str()));
  EXPECT_FALSE(log->IsFileOpen());
  EXPECT_EQ(log->m_state, TraceNotOpen);
  const std::string closed = ReadFile(file);
  EXPECT_NE(closed.find("<TraceRecords"), std::string::npos) << closed;
  // The file ending in CRLF shows the closing root element was written.
  EXPECT_EQ(closed.substr(closed.size() - 2), "\r\n") << closed;  // the root element was ended

  // The next Initialize opens the file again and traces into it.
  h.session().replies = {kIdn};
  ASSERT_EQ(S_OK, h.Initialize(kResource, true, false, options.c_str()));
  EXPECT_TRUE(log->IsFileOpen());
  EXPECT_EQ(log->m_state, TraceOpen);

  // Close leaves the file to the trace record of the Close call itself.
  ASSERT_EQ(S_OK, h.Close());
  // Close only marks the log for closing. The test then closes it itself so the file is shut
  // before the temporary folder is removed; the harness, declared later, is destroyed before the
  // folder.
  EXPECT_TRUE(log->m_closeRequested);
  log->Close();
}

TEST_F(InitializeTest, AFailureBeforeTracingStartsLeavesTheTraceAlone) {
  TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  // The bad Cache value comes before DriverSetup, so option parsing fails before any trace file is
  // opened.
  const std::string options = "Cache=maybe,DriverSetup=Trace=true,TraceName=" + folder.Path() + "/early";
  Harness h;
  EXPECT_EQ(kBadOptionValue, h.Initialize(kResource, true, false, options.c_str()));
  EXPECT_FALSE(h.driver->GetTraceLog()->IsFileOpen());
  EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/early.xml"));
}

// ---------------------------------------------------------------- identification

struct IdentityCase {
  const char* reply;
  const char* manufacturer;
  const char* model;
  const char* serial;
  const char* firmware;
};

TEST_F(InitializeTest, TheIdentificationReplySkipsEmptyFieldsAndTrimsEachField) {
  // The cases cover: empty fields skipped before the model is taken, leading empty fields, spaces,
  // tabs and a trailing CR trimmed, fields beyond the fourth ignored, and missing fields read as
  // empty.
  const IdentityCase cases[] = {
      {"A,,B,C", "A", "B", "C", ""},
      {",,ZORVEK , Ostrel ,\tSN 9 , 1.0 ,extra", "ZORVEK", "Ostrel", "SN 9", "1.0"},
      {"ZORVEK", "ZORVEK", "", "", ""},
      {"", "", "", "", ""},
      {" ZORVEK,Brimlo,SN1,2.0\r", "ZORVEK", "Brimlo", "SN1", "2.0"},
  };
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(c.reply);
    Cfg().Reset();
    Harness h;
    h.session().replies = {c.reply};
    // IdQuery off: any model is accepted. The DriverSetup model is replaced even by an empty one.
    ASSERT_EQ(S_OK, h.Initialize(kResource, false, false, "DriverSetup=Model=Ostrel"));
    // One BSTR variable is reused for all three getters and freed after each check.
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, h.base().get_InstrumentManufacturer(&text));
    EXPECT_EQ(Text(text), c.manufacturer);
    SysFreeString(text);
    EXPECT_EQ(S_OK, h.base().get_InstrumentModel(&text));
    EXPECT_EQ(Text(text), c.model);
    SysFreeString(text);
    EXPECT_EQ(S_OK, h.base().get_InstrumentFirmwareRevision(&text));
    EXPECT_EQ(Text(text), c.firmware);
    SysFreeString(text);
    EXPECT_EQ(h.driver->GetSerialNumber(), c.serial);
    // The stored reply is the raw text, untrimmed.
    EXPECT_EQ(h.driver->m_identificationReply, c.reply);
    EXPECT_EQ(S_OK, h.Close());
  }
}

TEST_F(InitializeTest, WithoutIdQueryAnUnsupportedModelIsAccepted) {
  Harness h;
  h.session().replies = {"ACME,Nope,1,2"};
  EXPECT_EQ(S_OK, h.Initialize(kResource, false));
  EXPECT_EQ(h.driver->GetModel(), "Nope");
}

// The first session fills the fields. The second Initialize then fails at the identification
// query, and the test checks that the fields keep the first session's values.
TEST_F(InitializeTest, AFailedIdentificationQueryLeavesTheFieldsAsTheyWere) {
  Harness h;
  h.session().replies = {kIdn};
  ASSERT_EQ(S_OK, h.Initialize());
  ASSERT_EQ(S_OK, h.Close());
  h.session().Fail("QueryString", kIoTimeout);
  EXPECT_EQ(kIoTimeout, h.Initialize());
  EXPECT_EQ(h.driver->m_instrumentModel, "Kelvane");
  EXPECT_EQ(h.driver->GetSerialNumber(), "SN0042");
  EXPECT_EQ(h.driver->m_identificationReply, kIdn);
}

// ---------------------------------------------------------------- simulation

TEST_F(InitializeTest, SimulationTouchesNoInstrumentAndTakesTheDefaultModel) {
  Harness h;
  // With Simulate on, any resource string is accepted, and no session call is made during
  // Initialize.
  ASSERT_EQ(S_OK, h.Initialize("anything", true, false, "Simulate=true"));
  EXPECT_THAT(h.session().calls, IsEmpty());
  EXPECT_TRUE(h.Initialized());
  // With no reply, the model and manufacturer fall back to the driver's defaults.
  EXPECT_EQ(h.driver->GetModel(), "Kelvane");
  BSTR text = nullptr;
  EXPECT_EQ(S_OK, h.base().get_InstrumentManufacturer(&text));
  EXPECT_EQ(Text(text), "Zorvek");
  SysFreeString(text);
  EXPECT_EQ(nodetest::Children(h.driver, "TestChannel").size(), 2u);

  // Close still closes the session object, whatever the simulate switch says.
  EXPECT_EQ(S_OK, h.Close());
  EXPECT_THAT(h.session().calls, ElementsAre("Close()"));
}

// A simulated session takes its model from DriverSetup. Later, after a real session has identified
// a different model, a simulated Initialize without a DriverSetup model keeps that model instead
// of the default.
TEST_F(InitializeTest, SimulationKeepsTheModelOfDriverSetupOrOfAnEarlierSession) {
  Harness h;
  ASSERT_EQ(S_OK, h.Initialize("anything", true, false, "Simulate=true,DriverSetup=Model=Ostrel"));
  EXPECT_EQ(h.driver->GetModel(), "Ostrel");
  ASSERT_EQ(S_OK, h.Close());

  h.session().replies = {"ZORVEK,Brimlo,SN7,3.0"};
  ASSERT_EQ(S_OK, h.Initialize());
  ASSERT_EQ(S_OK, h.Close());
  ASSERT_EQ(S_OK, h.Initialize("anything", true, false, "Simulate=true"));
  EXPECT_EQ(h.driver->GetModel(), "Brimlo");
}

TEST_F(InitializeTest, WithoutASessionObjectOpeningReportsThatNoConnectionIsEstablished) {
  Harness h;
  // With no session object at all, Initialize stops with the same error that a second Close
  // reports.
  h.driver->m_session = nullptr;
  EXPECT_EQ(kNotInitialized, h.Initialize());
  EXPECT_EQ(TakeErrorText(), "ZorvekScope: A connection to the instrument has not been established.");
  EXPECT_FALSE(h.Initialized());
}

}  // namespace

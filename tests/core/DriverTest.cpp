// The driver session object: configuration look-ups and virtual names, the
// initial settings and their conversions, the model while uninitialised, the
// call-context stack, final construction and release, the coercion records,
// the node report helpers and the tree's one lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "core/MethodInfo.h"
#include "platform/ComRuntime.h"
#include "platform/OleAuto.h"
#include "tests/core/NodeTestSupport.h"
#include "tests/support/MockErrorReporter.h"

using namespace nodetest;
using ::testing::_;
using ::testing::Eq;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrEq;
using ::testing::Truly;

namespace {

class DriverTest : public ::testing::Test {
 protected:
  // Reset runs before NewDriver, so configuration left by an earlier test (descriptors, physical
  // names, the live count) cannot reach this test's driver.
  void SetUp() override {
    Cfg().Reset();
    m_driver = NewDriver();
    ASSERT_NE(m_driver, nullptr);
    // The reporter is wired in after construction, and the report helpers below route through this
    // pointer. Being a NiceMock, it answers calls a test does not expect with defaults.
    m_driver->m_reporter = &m_reporter;
  }
  // The tree is destroyed before the release so that children drop their hold on the driver. The
  // live-count check then shows that every node made during the test was freed.
  void TearDown() override {
    m_driver->DestroyNodeTree();
    m_driver->Release();
    EXPECT_EQ(Cfg().live, 0);
  }

  TestDriver* m_driver = nullptr;
  NiceMock<MockErrorReporter> m_reporter;
};

// ---------------------------------------------------------------- configuration look-ups

TEST_F(DriverTest, OptionAndDriverSetupValuesAreLookedUpLowerCased) {
  // Keys are stored lower case and lookups lower the requested name. An unknown key such as
  // "cache" or "Trace" answers an empty string.
  m_driver->m_optionMap["simulate"] = "true";
  m_driver->m_driverSetupMap["model"] = "Ostrel";
  EXPECT_EQ(m_driver->GetOptionValue("SiMuLaTe"), "true");
  EXPECT_EQ(m_driver->GetOptionValue("cache"), "");
  EXPECT_EQ(m_driver->GetDriverSetupValue("MODEL"), "Ostrel");
  EXPECT_EQ(m_driver->GetDriverSetupValue("Trace"), "");
}

// One input name and the result a name-mapping call should give for it.
struct NameCase {
  const char* name;
  const char* expected;
};

// "SCOPE1" finds the lower-cased key, and its value "Scope1!!C1" is cut after the first "!!" to
// give "C1". A value without "!!", such as "C3", is kept whole. An unmapped name is cut the same
// way, so "x!!y!!z" keeps "y!!z". Names without "!!", including the empty one, come back
// unchanged.
TEST_F(DriverTest, MapVirtualNameKeepsTheTextAfterTheFirstDoubleBang) {
  m_driver->m_virtualNames["scope1"] = "Scope1!!C1";
  m_driver->m_virtualNames["front"] = "C3";
  const NameCase cases[] = {
      {"SCOPE1", "C1"}, {"Front", "C3"}, {"A!!B", "B"}, {"x!!y!!z", "y!!z"}, {"Plain", "Plain"}, {"", ""},
  };
  for (const NameCase& c : cases) EXPECT_EQ(m_driver->MapVirtualName(c.name), c.expected) << c.name;
}

// The reverse map is also keyed by the lower-cased physical name. An unknown name is returned
// exactly as given, "!!" included.
TEST_F(DriverTest, LookupVirtualNameNeverStripsDoubleBang) {
  m_driver->m_physicalToVirtualNames["c1"] = "Scope1";
  const NameCase cases[] = {{"C1", "Scope1"}, {"A!!B", "A!!B"}, {"C2", "C2"}};
  for (const NameCase& c : cases) EXPECT_EQ(m_driver->LookupVirtualName(c.name), c.expected) << c.name;
}

// The key is the class name, "!!" and the physical name, matched case-sensitively. On a miss the
// physical name comes back as passed, so "c1" stays lower case.
TEST_F(DriverTest, MapRepCapNameLooksTheKeyUpExactly) {
  m_driver->m_softwareModuleNames["Channel!!C1"] = "Input1";
  EXPECT_EQ(m_driver->MapRepCapName("Channel", "C1"), "Input1");
  EXPECT_EQ(m_driver->MapRepCapName("channel", "C1"), "C1");
  EXPECT_EQ(m_driver->MapRepCapName("Channel", "c1"), "c1");
  EXPECT_EQ(m_driver->MapRepCapName("Channel", "C2"), "C2");
}

// GetModel is gated on m_initialized and does not clear the stored model, so the same value
// returns whenever the flag is set again.
TEST_F(DriverTest, ModelIsEmptyUnlessInitialised) {
  m_driver->m_instrumentModel = "Quillet";
  EXPECT_EQ(m_driver->GetModel(), "");
  m_driver->m_initialized = true;
  EXPECT_EQ(m_driver->GetModel(), "Quillet");
  m_driver->m_initialized = false;
  EXPECT_EQ(m_driver->GetModel(), "");
  EXPECT_EQ(m_driver->m_instrumentModel, "Quillet");
}

// ---------------------------------------------------------------- initial settings

class InitialSettingTest : public DriverTest {
 protected:
  // Seeds text, long, double, bool and short variants under lower-case keys, so the tests below
  // can look them up with mixed case.
  void SetUp() override {
    DriverTest::SetUp();
    auto& settings = m_driver->m_initialSettings;
    settings["count"] = CComVariant(u"12");
    settings["word"] = CComVariant(u"abc");
    settings["number"] = CComVariant(static_cast<LONG>(7));
    settings["zero"] = CComVariant(static_cast<LONG>(0));
    settings["level"] = CComVariant(1.5);
    settings["flag"] = CComVariant(true);
    settings["odd"] = CComVariant(static_cast<SHORT>(5));
  }
};

// The text "12" converts to 12, and 1.5 is expected to give 2, so the conversion rounds. The text
// "abc" and a missing name return false and leave the sentinel -99 untouched.
TEST_F(InitialSettingTest, LongForm) {
  struct Case {
    const char* name;
    bool found;
    LONG value;
  };
  const Case cases[] = {{"COUNT", true, 12}, {"number", true, 7}, {"level", true, 2},
                        {"word", false, -99}, {"missing", false, -99}};
  for (const Case& c : cases) {
    LONG value = -99;
    EXPECT_EQ(m_driver->GetInitialSetting(c.name, &value), c.found) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

// The double form also converts the text "12". On failure the output keeps its earlier value,
// which is why value is reset to -1 first.
TEST_F(InitialSettingTest, DoubleForm) {
  double value = -1;
  EXPECT_TRUE(m_driver->GetInitialSetting("Level", &value));
  EXPECT_EQ(value, 1.5);
  EXPECT_TRUE(m_driver->GetInitialSetting("count", &value));
  EXPECT_EQ(value, 12.0);
  value = -1;
  EXPECT_FALSE(m_driver->GetInitialSetting("word", &value));
  EXPECT_EQ(value, -1);
}

// The short 5 and the long 7 read as true and the long 0 as false, so any numeric variant
// converts. Non-numeric text and a missing name give false.
TEST_F(InitialSettingTest, BoolFormTakesAnyNonZeroValueAsTrue) {
  struct Case {
    const char* name;
    bool found;
    bool value;
  };
  const Case cases[] = {{"flag", true, true}, {"odd", true, true}, {"number", true, true},
                        {"zero", true, false}, {"word", false, false}, {"missing", false, false}};
  for (const Case& c : cases) {
    bool value = false;
    EXPECT_EQ(m_driver->GetInitialSetting(c.name, &value), c.found) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

// The text form does no conversion: the long setting "number" fails and leaves the string as it
// was.
TEST_F(InitialSettingTest, TextFormOnlyForSettingsHeldAsText) {
  CString text("untouched");
  EXPECT_TRUE(m_driver->GetInitialSetting("WORD", text));
  EXPECT_EQ(text, "abc");
  text = "untouched";
  EXPECT_FALSE(m_driver->GetInitialSetting("number", text));
  EXPECT_EQ(text, "untouched");
  EXPECT_FALSE(m_driver->GetInitialSetting("missing", text));
}

// The pointer comparison shows a deep copy. The returned BSTR is a separate allocation with the
// same text, so freeing copy leaves the stored setting intact.
TEST_F(InitialSettingTest, VariantFormCopiesTheStoredValue) {
  CComVariant copy;
  ASSERT_TRUE(m_driver->GetInitialSetting("Word", static_cast<VARIANT*>(&copy)));
  ASSERT_EQ(copy.vt, VT_BSTR);
  EXPECT_NE(copy.bstrVal, m_driver->m_initialSettings["word"].bstrVal);
  EXPECT_EQ(BstrToAnsi(copy.bstrVal), "abc");
  EXPECT_FALSE(m_driver->GetInitialSetting("missing", static_cast<VARIANT*>(&copy)));
}

TEST_F(InitialSettingTest, VariantFormRaisesTheFailureOfTheCopy) {
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x0FFF;  // no type a VARIANT can hold
  m_driver->m_initialSettings["bad"] = CComVariant();
  // Assigning through VARIANT& writes the raw struct in place and avoids CComVariant's own copy,
  // which would fail on this tag.
  static_cast<VARIANT&>(m_driver->m_initialSettings["bad"]) = bad;

  CComVariant out;
  try {
    m_driver->GetInitialSetting("bad", static_cast<VARIANT*>(&out));
    ADD_FAILURE() << "a failing copy must throw";
  } catch (const CAtlException& e) {
    // The failing copy is raised as CAtlException, and the output variant is left as VT_ERROR
    // carrying the same code.
    EXPECT_TRUE(FAILED(e.m_hr));
    EXPECT_EQ(out.vt, VT_ERROR);
    EXPECT_EQ(out.scode, e.m_hr);
  }
  LONG number = 0;
  // The numeric form throws for this value too, rather than returning false.
  EXPECT_THROW(m_driver->GetInitialSetting("bad", &number), CAtlException);
  // Setting the tag back to VT_EMPTY lets the settings map be destroyed without clearing an
  // unknown type.
  static_cast<VARIANT&>(m_driver->m_initialSettings["bad"]).vt = VT_EMPTY;
}

// ---------------------------------------------------------------- call context

const CMethodInfo kOuter(IID_IIviDriver, "IIviDriver", "Initialize");
// kInner's full name is expected as "IIviScopeTrigger.Coupling", so the "get_" prefix is dropped
// from the method name.
const CMethodInfo kInner(IID_IIviScopeTrigger, "IIviScopeTrigger", "get_Coupling");

// Passes only when call throws CAtlException carrying E_FAIL; a normal return is recorded as a
// failure.
void ExpectFail(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "expected CAtlException(E_FAIL)";
  } catch (const CAtlException& e) {
    EXPECT_EQ(e.m_hr, E_FAIL);
  }
}

// Reading or popping an empty stack throws E_FAIL. After two pushes the last one is current, and
// popping exposes the earlier one.
TEST_F(DriverTest, CallContextStackAnswersTheInnermostCall) {
  ExpectFail([&] { m_driver->GetCurrentCallContext(); });
  ExpectFail([&] { m_driver->PopCallContext(); });

  m_driver->PushCallContext(&kOuter);
  m_driver->PushCallContext(&kInner);
  EXPECT_EQ(m_driver->GetCurrentCallContext(), &kInner);
  EXPECT_EQ(m_driver->GetCurrentCallContext()->GetFullName(), "IIviScopeTrigger.Coupling");
  m_driver->PopCallContext();
  EXPECT_EQ(m_driver->GetCurrentCallContext(), &kOuter);
  m_driver->PopCallContext();
  ExpectFail([&] { m_driver->GetCurrentCallContext(); });
}

// The scope pushes in its constructor and pops in its destructor, so unwinding from the throw
// still empties the stack.
TEST_F(DriverTest, CallContextScopePopsAlsoWhenTheCallThrows) {
  try {
    zv::CallContextScope scope(m_driver, kOuter);
    EXPECT_TRUE(scope.Attached());
    EXPECT_EQ(m_driver->GetCurrentCallContext(), &kOuter);
    throw CAtlException(E_OUTOFMEMORY);
  } catch (const CAtlException&) {
  }
  EXPECT_TRUE(m_driver->m_callContextStack.empty());
}

// One channel class with the single physical name "C1" yields one child. The extra reference keeps
// that child alive after the tree is destroyed.
TEST_F(DriverTest, CallContextScopeOfAChildUsesTheRootsStackAndNoneWhenDetached) {
  Cfg().descriptors["TestDriver"] = {&kChannelDescriptor};
  Cfg().physicalNames[kChannelClass] = {"C1"};
  ASSERT_EQ(m_driver->BuildNodeTree(m_driver, nullptr), S_OK);
  TestChild* channel = Child(m_driver, kChannelClass, 0);
  channel->AddRef();
  {
    // A scope on a child pushes onto the driver's stack, and the child reports the driver's
    // current context.
    zv::CallContextScope scope(channel, kInner);
    EXPECT_EQ(scope.Driver(), m_driver);
    EXPECT_EQ(m_driver->GetCurrentCallContext(), &kInner);
    EXPECT_EQ(channel->GetCurrentCallContext(), &kInner);
  }
  EXPECT_TRUE(m_driver->m_callContextStack.empty());

  ASSERT_EQ(m_driver->DestroyNodeTree(), S_OK);
  {
    // Once the tree is gone the child has no driver. The scope then attaches to nothing and pushes
    // nothing, without throwing.
    zv::CallContextScope scope(channel, kInner);
    EXPECT_FALSE(scope.Attached());
    EXPECT_TRUE(m_driver->m_callContextStack.empty());
  }
  channel->Release();
}

// ---------------------------------------------------------------- construction and release

TEST_F(DriverTest, FinalConstructionMakesTheQueueWhateverTheHookReturns) {
  // A newly created driver already owns a record queue, here with capacity 3.
  ASSERT_NE(m_driver->GetCoercionRecords(), nullptr);
  EXPECT_EQ(m_driver->GetCoercionRecords()->GetCapacity(), 3u);

  // Running final construction again with a failing hook result still rebuilds the queue at the
  // new capacity of 5, and the hook's result is returned unchanged.
  m_driver->m_finalConstructResult = static_cast<HRESULT>(0x80040001);
  m_driver->m_driverDescription.m_coercionRecordCapacity = 5;
  EXPECT_EQ(m_driver->FinalConstructNode(), static_cast<HRESULT>(0x80040001));
  ASSERT_NE(m_driver->GetCoercionRecords(), nullptr);
  EXPECT_EQ(m_driver->GetCoercionRecords()->GetCapacity(), 5u);
}

class FailingDriver : public TestDriver {
 public:
  FailingDriver() { m_finalConstructResult = E_OUTOFMEMORY; }
};

TEST_F(DriverTest, FailedFinalConstructionFailsTheCreation) {
  CComObject<FailingDriver>* driver = nullptr;
  // CreateInstance passes the hook's failure on and nulls the out pointer. The live count shows
  // the half-built object was freed.
  EXPECT_EQ(CComObject<FailingDriver>::CreateInstance(&driver), E_OUTOFMEMORY);
  EXPECT_EQ(driver, nullptr);
  EXPECT_EQ(Cfg().live, 1);  // only the fixture's driver
}

// Events are cleared after NewDriver, so only what the last Release records remains: exactly one
// final-release event.
TEST_F(DriverTest, LastReleaseRunsTheFinalReleaseHook) {
  TestDriver* driver = NewDriver();
  Cfg().events.clear();
  driver->Release();
  EXPECT_THAT(Cfg().events, ::testing::ElementsAre("finalrelease:driver"));
}

// With capacity 2, adding "c" evicts the oldest record, "a". On an empty queue RemoveOldest
// returns false and leaves the out string at its last value. A capacity of 0 stores nothing.
TEST(CoercionRecordQueueTest, KeepsTheNewestRecordsUpToItsCapacity) {
  CCoercionRecordQueue queue(2);
  CString record;
  EXPECT_FALSE(queue.RemoveOldest(record));
  queue.Add("a");
  queue.Add("b");
  queue.Add("c");
  EXPECT_EQ(queue.GetCount(), 2u);
  ASSERT_TRUE(queue.RemoveOldest(record));
  EXPECT_EQ(record, "b");
  ASSERT_TRUE(queue.RemoveOldest(record));
  EXPECT_EQ(record, "c");
  EXPECT_FALSE(queue.RemoveOldest(record));
  EXPECT_EQ(record, "c");

  CCoercionRecordQueue none(0);
  none.Add("x");
  EXPECT_TRUE(none.IsEmpty());
}

// Each query reads its field, and fields left at their defaults read false. The driver counts as
// its own driver and root and reports itself available.
TEST_F(DriverTest, SwitchesAndFlagsAnswerTheirFields) {
  m_driver->m_cache = true;
  m_driver->m_rangeCheck = true;
  m_driver->m_simulate = true;
  m_driver->m_resetFlag = true;
  m_driver->m_serialNumber = "SN42";
  EXPECT_TRUE(m_driver->IsCacheEnabled());
  EXPECT_FALSE(m_driver->IsInterchangeCheckEnabled());
  EXPECT_FALSE(m_driver->IsQueryInstrumentStatusEnabled());
  EXPECT_TRUE(m_driver->IsRangeCheckEnabled());
  EXPECT_FALSE(m_driver->IsRecordCoercionsEnabled());
  EXPECT_TRUE(m_driver->IsSimulating());
  EXPECT_TRUE(m_driver->GetResetFlag());
  EXPECT_FALSE(m_driver->GetIdQueryFlag());
  EXPECT_EQ(m_driver->GetSerialNumber(), "SN42");
  m_driver->SetQueryInstrumentStatus(true);
  EXPECT_TRUE(m_driver->IsQueryInstrumentStatusEnabled());
  EXPECT_TRUE(m_driver->IsAvailable());
  EXPECT_EQ(m_driver->CheckAvailable(), S_OK);
  EXPECT_EQ(m_driver->GetDriver(), m_driver);
  EXPECT_EQ(m_driver->GetRoot(), m_driver);
}

// ---------------------------------------------------------------- report helpers

const HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010);

// InSequence requires the calls below to match in this order. BYTE and SHORT widen to LONG with
// "%d", while float and double widen to double with "%.15g", so 0.1f arrives as its widened double
// value. Text takes an overload with no format argument.
TEST_F(DriverTest, InvalidValueReportsWidenTheValueAndPickItsFormat) {
  ::testing::InSequence order;
  EXPECT_CALL(m_reporter, ReportInvalidValue(Eq(CString("Initialize")), Eq(CString("ResourceName")), ::testing::TypedEq<LONG>(0),
                                             Eq(CString("%d")), Eq(CString(""))))
      .WillOnce(Return(kInvalidValue));
  EXPECT_CALL(m_reporter, ReportInvalidValue(_, _, ::testing::TypedEq<LONG>(200), Eq(CString("%d")), Eq(CString(""))))
      .WillOnce(Return(kInvalidValue));
  EXPECT_CALL(m_reporter, ReportInvalidValue(_, _, ::testing::TypedEq<LONG>(-1), Eq(CString("%d")), Eq(CString(""))))
      .WillOnce(Return(kInvalidValue));
  EXPECT_CALL(m_reporter, ReportInvalidValue(_, _, ::testing::TypedEq<double>(static_cast<double>(0.1f)), Eq(CString("%.15g")),
                                             Eq(CString(""))))
      .WillOnce(Return(kInvalidValue));
  EXPECT_CALL(m_reporter, ReportInvalidValue(_, _, ::testing::TypedEq<double>(2.5), Eq(CString("%.15g")), Eq(CString(""))))
      .WillOnce(Return(kInvalidValue));
  EXPECT_CALL(m_reporter, ReportInvalidValue(_, _, ::testing::Matcher<const char*>(StrEq("abc")), Eq(CString(""))))
      .WillOnce(Return(kInvalidValue));
  EXPECT_CALL(m_reporter,
              ReportInvalidValue(_, _, ::testing::Matcher<const char*>(StrEq("x\xE9y")), Eq(CString(""))))
      .WillOnce(Return(kInvalidValue));

  EXPECT_EQ(m_driver->ReportInvalidValue("Initialize", "ResourceName", LONG{0}), kInvalidValue);
  EXPECT_EQ(m_driver->ReportInvalidValue("M", "P", BYTE{200}), kInvalidValue);
  EXPECT_EQ(m_driver->ReportInvalidValue("M", "P", SHORT{-1}), kInvalidValue);
  EXPECT_EQ(m_driver->ReportInvalidValue("M", "P", 0.1f), kInvalidValue);
  EXPECT_EQ(m_driver->ReportInvalidValue("M", "P", 2.5), kInvalidValue);
  EXPECT_EQ(m_driver->ReportInvalidValue("M", "P", "abc"), kInvalidValue);
  // The BSTR overload hands the reporter narrow text, which the matcher compares with "x\xE9y".
  BSTR text = SysAllocString(u"x\u00E9y");
  EXPECT_EQ(m_driver->ReportInvalidValue("M", "P", text), kInvalidValue);
  SysFreeString(text);
}

TEST_F(DriverTest, ReportErrorHandsTheInsertsOn) {
  // Matches arguments that still hold exactly two unconsumed inserts.
  auto twoInserts = Truly([](zv::FormatArgs& args) { return args.Remaining() == 2; });
  EXPECT_CALL(m_reporter, ReportMessageV(22u, twoInserts)).WillOnce(Return(static_cast<HRESULT>(0x80047058)));
  EXPECT_CALL(m_reporter, ReportMessageWithDetailV(2u, Eq(CString("why")), twoInserts)).WillOnce(Return(E_FAIL));
  // The message id and inserts are passed to the reporter as given, and its result is returned
  // unchanged.
  EXPECT_EQ(m_driver->ReportError(22, "SelfTest", "TestMessage"), static_cast<HRESULT>(0x80047058));
  EXPECT_EQ(m_driver->ReportErrorWithDetail(2, "why", "a", "b"), E_FAIL);
}

// A report helper under test: a display name, a call on a node, and whether it reports a timeout
// rather than a general I/O error.
struct IoReportCase {
  const char* name;
  HRESULT (*helper)(CNode*);
  bool timeout;
};
void PrintTo(const IoReportCase& c, std::ostream* os) { *os << c.name; }

class IoReportTest : public DriverTest, public ::testing::WithParamInterface<IoReportCase> {
 protected:
  void SetUp() override {
    // COM is set up for this thread before the driver exists, because the tests use the thread's
    // error-info object. TearDown uninitialises COM only after the driver is released.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DriverTest::SetUp();
  }
  void TearDown() override {
    DriverTest::TearDown();
    CoUninitialize();
  }
  // Expects the one reporter call matching the parameter, with this detail, and sets the result
  // that call returns.
  void ExpectDetail(const CString& detail) {
    if (GetParam().timeout)
      EXPECT_CALL(m_reporter, ReportIoTimeout(Eq(detail))).WillOnce(Return(static_cast<HRESULT>(0x80044215)));
    else
      EXPECT_CALL(m_reporter, ReportIoGeneral(Eq(detail))).WillOnce(Return(static_cast<HRESULT>(0x80044214)));
  }
  HRESULT Expected() const {
    return static_cast<HRESULT>(GetParam().timeout ? 0x80044215 : 0x80044214);
  }
};

// A pending error description becomes the detail. GetErrorInfo then answers S_FALSE, showing the
// helper took the pending error.
TEST_P(IoReportTest, PendingDescriptionBecomesTheDetailAndIsTaken) {
  CComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(u"VISA: timeout expired"));
  CComQIPtr<IErrorInfo> info(create);
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);

  ExpectDetail("VISA: timeout expired");
  EXPECT_EQ(GetParam().helper(m_driver), Expected());
  CComPtr<IErrorInfo> left;
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);
}

TEST_P(IoReportTest, NoPendingErrorGivesAnEmptyDetail) {
  // Clearing the thread's error info makes the detail empty.
  SetErrorInfo(0, nullptr);
  ExpectDetail("");
  EXPECT_EQ(GetParam().helper(m_driver), Expected());
}

const IoReportCase kIoReports[] = {
    {"General", [](CNode* node) { return node->ReportIoGeneral(); }, false},
    {"Timeout", [](CNode* node) { return node->ReportIoTimeout(); }, true},
};
INSTANTIATE_TEST_SUITE_P(Helpers, IoReportTest, ::testing::ValuesIn(kIoReports),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the tree's lock

TEST_F(DriverTest, ChildrenTakeTheDriversLockWhenAttached) {
  // A rep-cap child made outside any tree has its own shared lock state.
  CNode* loose = TestChild::CreateRepCap();
  loose->AddRef();
  auto* looseChild = static_cast<TestChild*>(loose);
  EXPECT_NE(looseChild->GetTreeShared(), m_driver->GetTreeShared());
  loose->Release();

  Cfg().descriptors["TestDriver"] = {&kChannelDescriptor};
  Cfg().physicalNames[kChannelClass] = {"C1", "C2"};
  ASSERT_EQ(m_driver->BuildNodeTree(m_driver, nullptr), S_OK);
  TestChild* c1 = Child(m_driver, kChannelClass, 0);
  TestChild* c2 = Child(m_driver, kChannelClass, 1);
  EXPECT_EQ(c1->GetTreeShared(), m_driver->GetTreeShared());
  EXPECT_EQ(c2->GetTreeShared(), m_driver->GetTreeShared());

  // While this thread holds the driver's lock, no other thread gets a channel's.
  {
    // The guard holds the driver's lock, which c1 shares, so TryLock on this thread succeeds
    // re-entrantly. A second thread's TryLock on c2 fails until the guard ends.
    TestDriver::ObjectLock held(m_driver);
    EXPECT_TRUE(c1->TryLock());  // re-entrant on the same thread
    c1->Unlock();
    // launch::async runs the attempt on another thread, and get waits for it while the lock is
    // still held.
    auto other = std::async(std::launch::async, [c2] {
      const bool got = c2->TryLock();
      if (got) c2->Unlock();
      return got;
    });
    EXPECT_FALSE(other.get());
  }
  auto other = std::async(std::launch::async, [c2] {
    const bool got = c2->TryLock();
    if (got) c2->Unlock();
    return got;
  });
  EXPECT_TRUE(other.get());
}

TEST_F(DriverTest, ADetachedChildKeepsAUsableLockAfterTheDriverIsGone) {
  Cfg().descriptors["TestDriver"] = {&kChannelDescriptor};
  Cfg().physicalNames[kChannelClass] = {"C1"};
  ASSERT_EQ(m_driver->BuildNodeTree(m_driver, nullptr), S_OK);
  TestChild* channel = Child(m_driver, kChannelClass, 0);
  channel->AddRef();
  ASSERT_EQ(m_driver->DestroyNodeTree(), S_OK);
  // After replacing the fixture's driver, a live count of 2 means the new driver plus the kept
  // channel, so the old driver was freed.
  m_driver->Release();
  m_driver = NewDriver();  // the fixture's teardown releases this one
  EXPECT_EQ(Cfg().live, 2);

  {
    TestChild::ObjectLock lock(channel);
    // The detached child can still be locked, and it reports itself as not initialised.
    EXPECT_FALSE(channel->IsInitialized());
  }
  // Dropping the last reference lets the teardown's live count reach zero.
  channel->Release();
}

}  // namespace

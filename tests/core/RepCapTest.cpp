// Repeated-capability nodes: an attached child answers as its driver does, a
// child that a client still holds after the tree is torn down gives the
// detached answers and refuses with message 12 without crashing, and the full
// name is built from the class name and the virtual name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "core/ErrorReporter.h"
#include "core/MethodInfo.h"
#include "platform/ComRuntime.h"
#include "platform/OleAuto.h"
#include "tests/core/NodeTestSupport.h"
#include "tests/support/MockErrorReporter.h"

using namespace nodetest;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::NiceMock;
using ::testing::Return;

namespace {

// Both a detached child with no reporter and the full reporter are expected to produce this value
// for CheckAvailable and ReportError(12).
const HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701D);

class RepCapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Cfg().Reset();
    m_driver = NewDriver();
    ASSERT_NE(m_driver, nullptr);
    m_driver->m_reporter = &m_reporter;
  }
  // The client reference on the channel is dropped before the tree goes. Cfg().live must then
  // reach zero, so even a child that outlived its tree is freed.
  void TearDown() override {
    if (m_channel) m_channel->Release();
    m_driver->DestroyNodeTree();
    m_driver->Release();
    EXPECT_EQ(Cfg().live, 0);
  }

  // Builds the driver with the channels C1 and C2 and keeps a client reference on C1.
  void BuildChannels() {
    // The driver's descriptor list decides which child class it gets, and the physical-name list
    // gives it two instances. Child(..., 0) is C1.
    Cfg().descriptors["TestDriver"] = {&kChannelDescriptor};
    Cfg().physicalNames[kChannelClass] = {"C1", "C2"};
    ASSERT_EQ(m_driver->BuildNodeTree(m_driver, nullptr), S_OK);
    m_channel = Child(m_driver, kChannelClass, 0);
    // This extra reference acts as the client that keeps C1 alive after DestroyNodeTree, which is
    // what lets the detached tests still query it.
    m_channel->AddRef();
  }

  void ConfigureSession() {
    CDriver& d = *m_driver;
    // Most fields get values unlike the detached answers, so an attached child that answered like
    // a detached one would fail. For example, simulate true gives "true" where detached gives
    // "false".
    d.m_initialized = true;
    d.m_simulate = true;
    d.m_cache = true;
    d.m_interchangeCheck = false;
    d.m_queryInstrumentStatus = true;
    d.m_rangeCheck = true;
    d.m_recordCoercions = true;
    d.m_instrumentModel = "Kelvane";
    d.m_resourceDescriptor = "TCPIP0::127.0.0.1::inst0::INSTR";
    d.m_optionMap["foo"] = "bar";
    d.m_driverSetupMap["model"] = "Kelvane";
    d.m_initialSettings["points"] = CComVariant(static_cast<LONG>(500));
    d.m_virtualNames["front"] = "Scope!!C2";
    // The key is lowercase while the tests ask for "C2"; the driver's own look-up still finds
    // "Front", so that look-up ignores case.
    d.m_physicalToVirtualNames["c2"] = "Front";
    d.m_softwareModuleNames["Channel!!C1"] = "Input1";
  }

  TestDriver* m_driver = nullptr;
  TestChild* m_channel = nullptr;
  NiceMock<MockErrorReporter> m_reporter;
};

// One forwarded question, its answer rendered as text.
struct Question {
  const char* name;
  // Rendering every answer as a string lets bools, strings and pointers all be compared with one
  // EXPECT_EQ.
  std::function<std::string(CNode*)> ask;
  const char* detached;  // the answer of a detached child
};
// gtest prints only the question's name instead of the raw bytes of the struct.
void PrintTo(const Question& c, std::ostream* os) { *os << c.name; }

std::string Bool(bool value) { return value ? "true" : "false"; }

const Question kQuestions[] = {
    {"IsSimulating", [](CNode* n) { return Bool(n->IsSimulating()); }, "false"},
    {"IsCacheEnabled", [](CNode* n) { return Bool(n->IsCacheEnabled()); }, "false"},
    {"IsInterchangeCheckEnabled", [](CNode* n) { return Bool(n->IsInterchangeCheckEnabled()); }, "false"},
    {"IsQueryInstrumentStatusEnabled", [](CNode* n) { return Bool(n->IsQueryInstrumentStatusEnabled()); }, "false"},
    {"IsRangeCheckEnabled", [](CNode* n) { return Bool(n->IsRangeCheckEnabled()); }, "false"},
    {"IsRecordCoercionsEnabled", [](CNode* n) { return Bool(n->IsRecordCoercionsEnabled()); }, "false"},
    {"IsInitialized", [](CNode* n) { return Bool(n->IsInitialized()); }, "false"},
    {"IsAvailable", [](CNode* n) { return Bool(n->IsAvailable()); }, "false"},
    {"GetModel", [](CNode* n) { return std::string(n->GetModel()); }, ""},
    {"GetResourceDescriptor", [](CNode* n) { return std::string(n->GetResourceDescriptor()); }, ""},
    {"GetOptionValue", [](CNode* n) { return std::string(n->GetOptionValue("FOO")); }, ""},
    {"GetDriverSetupValue", [](CNode* n) { return std::string(n->GetDriverSetupValue("Model")); }, ""},
    {"MapVirtualName", [](CNode* n) { return std::string(n->MapVirtualName("Front")); }, ""},
    {"MapRepCapName", [](CNode* n) { return std::string(n->MapRepCapName("Channel", "C1")); }, ""},
    {"GetInitialSettingLong",
     [](CNode* n) {
       // The out-value starts at a known -7, so a detached child that returns false and leaves it
       // alone reads "false:-7". The text variant works the same way with "untouched".
       LONG value = -7;
       const bool found = n->GetInitialSetting("Points", &value);
       return Bool(found) + ":" + std::to_string(value);
     },
     "false:-7"},
    {"GetInitialSettingText",
     [](CNode* n) {
       CString value("untouched");
       const bool found = n->GetInitialSetting("points", value);
       return Bool(found) + ":" + value.GetString();
     },
     "false:untouched"},
    {"GetCoercionRecords", [](CNode* n) { return Bool(n->GetCoercionRecords() != nullptr); }, "false"},
    {"GetDriver", [](CNode* n) { return Bool(n->GetDriver() != nullptr); }, "false"},
};

class ForwardingTest : public RepCapTest, public ::testing::WithParamInterface<Question> {};

// While attached, the child must give the driver's own answer. After the tree is destroyed, the
// still-held child must give the detached answer.
TEST_P(ForwardingTest, AttachedChildAnswersAsTheDriverAndDetachedGivesTheEmptyAnswer) {
  BuildChannels();
  ConfigureSession();
  const Question& q = GetParam();
  EXPECT_EQ(q.ask(m_channel), q.ask(m_driver));

  ASSERT_EQ(m_driver->DestroyNodeTree(), S_OK);
  EXPECT_EQ(q.ask(m_channel), q.detached);
}

// The generator names each case after the question, for example
// Questions/ForwardingTest.IsSimulating/….
INSTANTIATE_TEST_SUITE_P(Questions, ForwardingTest, ::testing::ValuesIn(kQuestions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RepCapTest, ForwardedAnswersFollowTheDriver) {
  BuildChannels();
  ConfigureSession();
  EXPECT_EQ(m_channel->GetCoercionRecords(), m_driver->GetCoercionRecords());
  EXPECT_EQ(m_channel->GetTraceLog(), m_driver->GetTraceLog());
  EXPECT_EQ(m_channel->GetRoot(), m_driver);
  EXPECT_EQ(m_channel->CheckAvailable(), S_OK);
  // The child reads the driver's field at call time rather than keeping a copy, so a later change
  // shows through at once.
  m_driver->m_simulate = false;
  EXPECT_FALSE(m_channel->IsSimulating());
}

TEST_F(RepCapTest, LookupVirtualNameAnswersTheRootsMapping) {
  BuildChannels();
  ConfigureSession();
  // The driver's own look-up finds the virtual name of C2; the child answers
  // with the root's mapping of the name, which leaves a physical name alone.
  EXPECT_EQ(m_driver->LookupVirtualName("C2"), "Front");
  // "front" maps to "Scope!!C2", and the child's answer for "Front" is "C2", the part after "!!".
  // A name with no mapping comes back as it is.
  EXPECT_EQ(m_channel->LookupVirtualName("C2"), m_driver->MapVirtualName("C2"));
  EXPECT_EQ(m_channel->LookupVirtualName("Front"), "C2");
}

TEST_F(RepCapTest, StatusPollGoesToTheDriverWhileAttachedOnly) {
  BuildChannels();
  // The poll reaches the driver while attached, and m_polls counts it. Once detached, the child
  // answers S_OK and the count stays at 1.
  m_driver->m_pollResult = static_cast<HRESULT>(0x80047001);
  EXPECT_EQ(m_channel->PollInstrumentStatus(), static_cast<HRESULT>(0x80047001));
  EXPECT_EQ(m_driver->m_polls, 1);

  ASSERT_EQ(m_driver->DestroyNodeTree(), S_OK);
  EXPECT_EQ(m_channel->PollInstrumentStatus(), S_OK);
  EXPECT_EQ(m_driver->m_polls, 1);
}

TEST_F(RepCapTest, CallContextComesFromTheRootsStackAndNoneWhenDetached) {
  BuildChannels();
  // The child reads the top of the root's call-context stack. Reading an empty stack throws
  // CAtlException while attached, but a detached child returns nullptr instead.
  const CMethodInfo info(IID_IIviScopeChannel, "IIviScopeChannel", "get_Range");
  m_driver->PushCallContext(&info);
  EXPECT_EQ(m_channel->GetCurrentCallContext(), &info);
  m_driver->PopCallContext();
  EXPECT_THROW(m_channel->GetCurrentCallContext(), CAtlException);

  ASSERT_EQ(m_driver->DestroyNodeTree(), S_OK);
  EXPECT_EQ(m_channel->GetCurrentCallContext(), nullptr);
}

TEST_F(RepCapTest, NewInstanceHasNoNameAndIndexZero) {
  // The AddRef and Release pair owns and then frees the bare instance. A fresh instance has an
  // empty physical name, index 0 and is not initialized.
  CNode* node = TestChild::CreateRepCap();
  ASSERT_NE(node, nullptr);
  node->AddRef();
  auto* child = static_cast<TestChild*>(node);
  EXPECT_EQ(child->m_physicalName, "");
  EXPECT_EQ(child->m_index, 0u);
  EXPECT_FALSE(child->IsInitialized());
  node->Release();
}

// ---------------------------------------------------------------- full names

TEST_F(RepCapTest, FullNameIsClassNameAndNameInBracketsBuiltOnce) {
  // The driver's full name is empty, and a child's is "ClassName[name]". The name is built on the
  // first call and kept, so the mapping added for "c1" afterwards is not picked up. C2 is first
  // asked only after "c2" maps to "Other!!C7", so it shows C7.
  BuildChannels();
  EXPECT_EQ(m_driver->GetFullName(), "");
  EXPECT_EQ(m_channel->GetFullName(), "TestChannel[C1]");
  m_driver->m_virtualNames["c1"] = "Other!!C9";
  EXPECT_EQ(m_channel->GetFullName(), "TestChannel[C1]");  // kept from the first call

  // A name built after a mapping exists shows the root's mapping of the physical name.
  m_driver->m_virtualNames["c2"] = "Other!!C7";
  EXPECT_EQ(Child(m_driver, kChannelClass, 1)->GetFullName(), "TestChannel[C7]");
}

TEST_F(RepCapTest, FullNameOfAGrandchildStartsWithItsParents) {
  // A group holds one leaf. The leaf's full name joins its parent's full name with a ".", while
  // GetDriver and GetRoot both skip the group to reach the top driver.
  Cfg().descriptors["TestDriver"] = {&kGroupDescriptor};
  Cfg().descriptors[kGroupClass] = {&kLeafDescriptor};
  Cfg().physicalNames[kGroupClass] = {"G1"};
  Cfg().physicalNames[kLeafClass] = {"L1"};
  ASSERT_EQ(m_driver->BuildNodeTree(m_driver, nullptr), S_OK);
  TestChild* leaf = Child(Child(m_driver, kGroupClass, 0), kLeafClass, 0);
  EXPECT_EQ(leaf->GetFullName(), "TestGroup[G1].TestLeaf[L1]");
  EXPECT_EQ(leaf->GetDriver(), m_driver);
  EXPECT_EQ(leaf->GetRoot(), m_driver);
  EXPECT_EQ(leaf->m_pParent, Child(m_driver, kGroupClass, 0));
}

// ---------------------------------------------------------------- a detached child's refusals

TEST_F(RepCapTest, DetachedChildWithoutReporterStillAnswersMessage12) {
  // No detached-reporter factory is set here, so the detached child has no reporter and no I/O
  // session, yet it still returns kNotInitialized.
  BuildChannels();
  ASSERT_EQ(m_driver->DestroyNodeTree(), S_OK);
  EXPECT_EQ(m_channel->GetErrorReporter(), nullptr);
  EXPECT_EQ(m_channel->GetIoSession(), nullptr);
  EXPECT_EQ(m_channel->CheckAvailable(), kNotInitialized);
  EXPECT_EQ(m_channel->ReportError(12), kNotInitialized);
}

TEST_F(RepCapTest, DetachedChildReportsThroughItsOwnReporter) {
  auto detached = std::make_shared<NiceMock<MockErrorReporter>>();
  ICallContextProvider* givenProvider = nullptr;
  // The lambda captures by reference so the test can check afterwards that the factory was handed
  // the child itself as its call-context provider.
  m_driver->GetTreeShared()->SetDetachedReporterFactory([&](ICallContextProvider* provider) {
    givenProvider = provider;
    return std::shared_ptr<IErrorReporter>(detached);
  });
  BuildChannels();
  EXPECT_EQ(m_channel->GetErrorReporter(), &m_reporter);  // attached: the driver's

  ASSERT_EQ(m_driver->DestroyNodeTree(), S_OK);
  // Once detached, the child reports through the reporter the factory made, with an empty CString,
  // and the driver's mock must stay unused.
  EXPECT_CALL(*detached, ReportNotInitialized(Eq(CString("")))).WillOnce(Return(kNotInitialized));
  EXPECT_CALL(m_reporter, ReportNotInitialized).Times(0);
  EXPECT_EQ(m_channel->CheckAvailable(), kNotInitialized);
  EXPECT_EQ(givenProvider, static_cast<ICallContextProvider*>(m_channel));
}

TEST_F(RepCapTest, DetachedChildOutlivingItsDriverSetsTheMessage12ErrorObject) {
  // COM is started so the reporter below can set a thread error object. The factory builds a full
  // reporter bound to the child's call-context provider.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  m_driver->GetTreeShared()->SetDetachedReporterFactory([](ICallContextProvider* provider) {
    return std::make_shared<CZorvekScopeErrorReporter>(CLSID_NULL, *provider);
  });
  BuildChannels();
  ASSERT_EQ(m_driver->DestroyNodeTree(), S_OK);
  m_driver->Release();
  m_driver = NewDriver();  // the one that held the channel is gone
  // The held channel stays live after the driver that built it is released, and live then reads 2.
  EXPECT_EQ(Cfg().live, 2);

  // Clearing the thread's error object first means GetErrorInfo can only find the one that
  // ReportError sets.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(m_channel->ReportError(12), kNotInitialized);
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  BSTR description = nullptr;
  ASSERT_EQ(info->GetDescription(&description), S_OK);
  EXPECT_THAT(BstrToAnsi(description), HasSubstr("A connection to the instrument has not been established."));
  // GetDescription hands the BSTR to the caller, who must free it.
  SysFreeString(description);
  CoUninitialize();
}

}  // namespace

// The steps of the COM entry frame, over a small driver and channel class
// whose entries are written out here: the order of the checks, what each
// step leaves behind, the simulation branch, the command template push and
// the exception boundary of the forwarders.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/TraceLog.h"
#include "tests/com/StandIns.h"
#include "tests/core/TraceTestSupport.h"

namespace {

using entrytest::Bodies;
using entrytest::ErrorText;

// HRESULTs the frame's checks are expected to return, in the order they run: not initialised, null
// pointer, and an invalid value from template formatting. Tests compare entry results against them
// exactly.
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701D);
constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058);
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010);

// Declared ahead because FrameDriver's base template takes the channel class as its argument
// before FrameChannel is defined.
class FrameChannel;

// The test driver and its entries. Each entry is one Run over the frame, as
// the generated ones are; its body is the recording stand-in body.
class FrameDriver : public entrytest::DriverBase<FrameChannel> {
 public:
  // CComObject<FrameDriver> in SetUp needs this map for QueryInterface. The driver answers for
  // IPersonalityHost.
  BEGIN_COM_MAP(FrameDriver)
  COM_INTERFACE_ENTRY(IPersonalityHost)
  END_COM_MAP()

  // get_Level: init; null(val); sim default 0.5; "LEVEL?" with "%lg".
  static HRESULT GetLevel(FrameDriver* p, double* val) {
    // A function-local static, so every call reuses one info object. Its method name is what the
    // null-pointer error text and SeenBy report, e.g. "get_Level".
    static const CMethodInfo info(IID_IIviScopeTrigger, "IIviScopeTrigger", "get_Level");
    // Run takes, in order: the object, the info, the init-check choice, the simulation handler,
    // the command template, the body and the parameter descriptors. For get_Level the init check
    // comes first, then the null check of val. In simulation, SimulatedGet answers from the cache
    // or with 0.5 and the body never runs. Otherwise "LEVEL?" and "%lg" are pushed, the body runs,
    // and both are popped.
    return zv::entry::Run(
        p, info, zv::entry::kInitCheck, zv::entry::SimulatedGet<double>{val, 0.5},
        zv::entry::MakeCommand(
            [&](CString& c, IEnumFormatter* f) { return CFormattedIo::FormatToString(&c, f, "LEVEL?"); }, "%lg"),
        [&] { return entrytest::RunBody(p, "get_Level", std::forward_as_tuple(val)); },
        zv::entry::Out<double>{"val", val, true});
  }
  // put_Level: init; sim; "LEVEL %.15lg" (val).
  static HRESULT PutLevel(FrameDriver* p, double val) {
    static const CMethodInfo info(IID_IIviScopeTrigger, "IIviScopeTrigger", "put_Level");
    // The template formats val with %.15lg, so the tests see 5e-7 as "LEVEL 5e-007" and 2.5 as
    // "LEVEL 2.5". A nullptr response format leaves the body seeing an empty one.
    return zv::entry::Run(
        p, info, zv::entry::kInitCheck, zv::entry::SimulatedPut<double>{val},
        zv::entry::MakeCommand(
            [&](CString& c, IEnumFormatter* f) { return CFormattedIo::FormatToString(&c, f, "LEVEL %.15lg", val); },
            nullptr),
        [&] { return entrytest::RunBody(p, "put_Level", std::forward_as_tuple(val)); },
        zv::entry::In<double>{"val", val});
  }
  // put_Slope: init; sim; an enum template.
  static HRESULT PutSlope(FrameDriver* p, IviScopeTriggerSlopeEnum val) {
    static const CMethodInfo info(IID_IIviScopeTriggerEdge, "IIviScopeTriggerEdge", "put_Slope");
    // The enum reaches the formatter as a LONG through a named conversion. Positive slope yields
    // "SLOPE \"IviScopeTriggerSlopeEnum:1\"", and a value in m_refusedValues makes formatting fail
    // with kInvalidValue before the body runs.
    return zv::entry::Run(
        p, info, zv::entry::kInitCheck, zv::entry::SimulatedPut<IviScopeTriggerSlopeEnum>{val},
        zv::entry::MakeCommand(
            [&](CString& c, IEnumFormatter* f) {
              return CFormattedIo::FormatToString(&c, f, "SLOPE \"%{IviScopeTriggerSlopeEnum}s\"",
                                                  static_cast<LONG>(val));
            },
            nullptr),
        [&] { return entrytest::RunBody(p, "put_Slope", std::forward_as_tuple(val)); },
        zv::entry::In<IviScopeTriggerSlopeEnum>{"val", val});
  }
  static HRESULT GetSlope(FrameDriver* p, IviScopeTriggerSlopeEnum* val) {
    static const CMethodInfo info(IID_IIviScopeTriggerEdge, "IIviScopeTriggerEdge", "get_Slope");
    // No template here (kNoCommand), so a live call pushes nothing. In simulation the cache
    // answers, even with a value put_Slope stored that the instrument would refuse.
    return zv::entry::Run(
        p, info, zv::entry::kInitCheck,
        zv::entry::SimulatedGet<IviScopeTriggerSlopeEnum>{val, IviScopeTriggerSlopePositive}, zv::entry::kNoCommand,
        [&] { return entrytest::RunBody(p, "get_Slope", std::forward_as_tuple(val)); },
        zv::entry::Out<IviScopeTriggerSlopeEnum>{"val", val, true});
  }
  // Source: a string property, default "C1".
  static HRESULT PutSource(FrameDriver* p, BSTR val) {
    static const CMethodInfo info(IID_IIviScopeTrigger, "IIviScopeTrigger", "put_Source");
    // Without a template, a simulated put only stores val in the cache. The cache keeps its own
    // copy, so the caller may free its string right after the call.
    return zv::entry::Run(p, info, zv::entry::kInitCheck, zv::entry::SimulatedPut<BSTR>{val}, zv::entry::kNoCommand,
                          [&] { return entrytest::RunBody(p, "put_Source", std::forward_as_tuple(val)); },
                          zv::entry::In<BSTR>{"val", val});
  }
  static HRESULT GetSource(FrameDriver* p, BSTR* val) {
    static const CMethodInfo info(IID_IIviScopeTrigger, "IIviScopeTrigger", "get_Source");
    // Each simulated get hands out a new string that the caller frees: first "C1", then whatever
    // was put. Two gets return distinct pointers.
    return zv::entry::Run(p, info, zv::entry::kInitCheck, zv::entry::SimulatedGet<BSTR>{val, u"C1"},
                          zv::entry::kNoCommand,
                          [&] { return entrytest::RunBody(p, "get_Source", std::forward_as_tuple(val)); },
                          zv::entry::Out<BSTR>{"val", val, true});
  }
  // SelfTest: init; two out parameters that keep the caller's values.
  static HRESULT SelfTest(FrameDriver* p, LONG* TestResult, BSTR* TestMessage) {
    static const CMethodInfo info(IID_IIviDriverUtility, "IIviDriverUtility", "SelfTest");
    // Both outs pass false as the third field, so the caller's values are left untouched before
    // the body. Null checks follow parameter order, so the first null parameter is the one named
    // in the error.
    return zv::entry::Run(
        p, info, zv::entry::kInitCheck, zv::entry::kNoSimulation, zv::entry::kNoCommand,
        [&] { return entrytest::RunBody(p, "SelfTest", std::forward_as_tuple(TestResult, TestMessage)); },
        zv::entry::Out<LONG>{"TestResult", TestResult, false}, zv::entry::Out<BSTR>{"TestMessage", TestMessage, false});
  }
  // get_Vendor: no init check.
  static HRESULT GetVendor(FrameDriver* p, BSTR* val) {
    static const CMethodInfo info(IID_IIviComponentIdentity, "IIviComponentIdentity", "get_Vendor");
    // kNoInitCheck lets this run without a session. val is still null-checked and zeroed before
    // the body, like the other outs whose flag is true.
    return zv::entry::Run(p, info, zv::entry::kNoInitCheck, zv::entry::kNoSimulation, zv::entry::kNoCommand,
                          [&] { return entrytest::RunBody(p, "get_Vendor", std::forward_as_tuple(val)); },
                          zv::entry::Out<BSTR>{"val", val, true});
  }
};

// A child object whose templates use its own m_index and m_physicalName. Its command and
// response-format pushes go on its own stacks, while the method the body sees still comes from the
// root's call context.
class FrameChannel : public _RepCap<FrameChannel> {
 public:
  // The map exposes ISupportErrorInfo, and InterfaceSupportsErrorInfo answers S_OK for any IID.
  BEGIN_COM_MAP(FrameChannel)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
  const CString& GetClassName() override {
    // A function-local static, so the returned reference stays valid after the call.
    static const CString kName("ZorvekScopeChannel");
    return kName;
  }

  // get_Range: "C%d:VDIV?" (index + 1), "%lg", default 0.4.
  static HRESULT GetRange(FrameChannel* p, double* val) {
    static const CMethodInfo info(IID_IIviScopeChannel, "IIviScopeChannel", "get_Range");
    return zv::entry::Run(
        p, info, zv::entry::kInitCheck, zv::entry::SimulatedGet<double>{val, 0.4},
        zv::entry::MakeCommand(
            [&](CString& c, IEnumFormatter* f) {
              // m_index is zero-based and the command counts from 1: the channel at index 2 gives
              // "C3:VDIV?".
              return CFormattedIo::FormatToString(&c, f, "C%d:VDIV?", static_cast<LONG>(p->m_index + 1));
            },
            "%lg"),
        [&] { return entrytest::RunBody(p, "get_Range", std::forward_as_tuple(val)); },
        zv::entry::Out<double>{"val", val, true});
  }
  // put_Range: "%s:VDIV %.15lg" (name, val).
  static HRESULT PutRange(FrameChannel* p, double val) {
    static const CMethodInfo info(IID_IIviScopeChannel, "IIviScopeChannel", "put_Range");
    return zv::entry::Run(p, info, zv::entry::kInitCheck, zv::entry::SimulatedPut<double>{val},
                          zv::entry::MakeCommand(
                              [&](CString& c, IEnumFormatter* f) {
                                // This template uses the physical name rather than the index:
                                // channel F1 with 0.05 gives "F1:VDIV 0.05".
                                return CFormattedIo::FormatToString(&c, f, "%s:VDIV %.15lg", p->m_physicalName, val);
                              },
                              nullptr),
                          [&] { return entrytest::RunBody(p, "put_Range", std::forward_as_tuple(val)); },
                          zv::entry::In<double>{"val", val});
  }
};

// A string pointer that no entry hands out.
BSTR SweepSentinel() { return zv::entry::SweepValues::TextSentinel(); }

// A null result is shown as "(null)", so it never compares equal to an empty or real text.
std::string Text(BSTR text) { return text ? BstrToAnsi(text) : std::string("(null)"); }

// Leaves an error object of its own on the thread.
void SetSentinelErrorObject() {
  CComPtr<ICreateErrorInfo> create;
  // On failure the ASSERT returns only from this helper, not from the calling test.
  ASSERT_EQ(S_OK, CreateErrorInfo(&create.p));
  create->SetDescription(const_cast<LPOLESTR>(u"sentinel"));
  CComQIPtr<IErrorInfo> info(create);
  // Installs the object as the thread's error info. ErrorText then reads its "sentinel"
  // description unless the frame clears or replaces it.
  SetErrorInfo(0, info);
}

class EntryFrameTest : public ::testing::Test {
 protected:
  // Bodies is reset first, so calls recorded by an earlier test don't count here.
  void SetUp() override {
    Bodies().Reset();
    ASSERT_EQ(S_OK, CComObject<FrameDriver>::CreateInstance(&m_object));
    // CreateInstance returns the object with a reference count of zero; this AddRef holds it until
    // TearDown's Release.
    m_object->AddRef();
    m_driver = m_object;
  }
  void TearDown() override {
    // Some tests never start a session and one ends it itself, so EndSession runs only if one is
    // still open.
    if (m_driver->IsInitialized()) m_driver->EndSession();
    m_object->Release();
    Bodies().Reset();
    // Clears the thread's error object, so the next test's ErrorText does not see this test's
    // error.
    SetErrorInfo(0, nullptr);
  }

  // Nothing of any call is left on the driver's and channels' stacks.
  void ExpectStacksEmpty() {
    // The call-context stack exists only on the driver; channels have command and response-format
    // stacks only.
    EXPECT_TRUE(m_driver->m_callContextStack.empty());
    EXPECT_TRUE(m_driver->m_commandStack.empty());
    EXPECT_TRUE(m_driver->m_responseFormatStack.empty());
    for (FrameChannel* channel : m_driver->Channels()) {
      EXPECT_TRUE(channel->m_commandStack.empty());
      EXPECT_TRUE(channel->m_responseFormatStack.empty());
    }
  }

  // Runs hook as every body, with what the body saw.
  struct Seen {
    std::string method;
    std::string command;
    std::string responseFormat;
  };
  // Reads the tops of the object's stacks while a body runs. With no call context pushed, the
  // method reads "(none)".
  Seen SeenBy(CNode* object) {
    const CMethodInfo* info = object->GetCurrentCallContext();
    return {info ? info->GetMethodName().GetString() : "(none)", object->GetCurrentCommand().GetString(),
            object->GetCurrentResponseFormat().GetString()};
  }

  // m_object owns the reference taken in SetUp; m_driver is the same object seen as a
  // FrameDriver*.
  CComObject<FrameDriver>* m_object = nullptr;
  FrameDriver* m_driver = nullptr;
  // Out targets for SelfTest calls whose values the test doesn't inspect.
  LONG m_result = 0;
  BSTR m_message = nullptr;
};

// ---------------------------------------------------------------- the checks before the body

TEST_F(EntryFrameTest, UninitialisedObjectIsRefusedBeforeTheNullCheckAndOutValuesStayAlone) {
  double level = 3.25;
  // The init check runs before the null check, so a null val on an uninitialised object still gets
  // kNotInitialized.
  EXPECT_EQ(kNotInitialized, FrameDriver::GetLevel(m_driver, nullptr));
  EXPECT_EQ("ZorvekScope: A connection to the instrument has not been established.", ErrorText());
  EXPECT_EQ(kNotInitialized, FrameDriver::GetLevel(m_driver, &level));
  // A refused call never zeroes or writes the caller's out value.
  EXPECT_EQ(3.25, level);
  LONG result = 17;
  EXPECT_EQ(kNotInitialized, FrameDriver::SelfTest(m_driver, &result, nullptr));
  EXPECT_EQ(17, result);
  EXPECT_TRUE(Bodies().calls.empty());
  ExpectStacksEmpty();
}

TEST_F(EntryFrameTest, EntryWithoutInitCheckRunsOnAnUninitialisedObject) {
  // callerValue keeps the caller's pointer, because the entry zeroes vendor without freeing it;
  // the test frees it itself.
  BSTR vendor = SysAllocString(u"left by the caller");
  BSTR callerValue = vendor;
  Bodies().hook = [&](CNode*, const std::string&) {
    EXPECT_EQ(nullptr, vendor);  // zeroed before the body runs
    return S_OK;
  };
  EXPECT_EQ(S_OK, FrameDriver::GetVendor(m_driver, &vendor));
  ASSERT_EQ(1u, Bodies().calls.size());
  SysFreeString(callerValue);
  // Without an init check the null check is the first check, so it names get_Vendor and val.
  EXPECT_EQ(kNullPointer, FrameDriver::GetVendor(m_driver, nullptr));
  EXPECT_EQ("ZorvekScope: Null pointer passed for method get_Vendor, parameter val.", ErrorText());
}

TEST_F(EntryFrameTest, NullOutPointerNamesTheMethodAndTheFirstNullParameter) {
  m_driver->StartSession(/*simulate=*/false);
  struct Case {
    bool resultNull;
    bool messageNull;
    const char* text;
  };
  // When both pointers are null the error names TestResult, the earlier parameter.
  const Case cases[] = {
      {true, true, "ZorvekScope: Null pointer passed for method SelfTest, parameter TestResult."},
      {true, false, "ZorvekScope: Null pointer passed for method SelfTest, parameter TestResult."},
      {false, true, "ZorvekScope: Null pointer passed for method SelfTest, parameter TestMessage."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LONG result = 17;
    // A pointer no entry hands out, so any write to message shows up as a difference.
    BSTR message = SweepSentinel();
    EXPECT_EQ(kNullPointer,
              FrameDriver::SelfTest(m_driver, c.resultNull ? nullptr : &result, c.messageNull ? nullptr : &message));
    EXPECT_EQ(c.text, ErrorText());
    EXPECT_EQ(17, result);
    EXPECT_EQ(SweepSentinel(), message);
  }
  EXPECT_EQ(kNullPointer, FrameDriver::GetLevel(m_driver, nullptr));
  EXPECT_EQ("ZorvekScope: Null pointer passed for method get_Level, parameter val.", ErrorText());
  EXPECT_TRUE(Bodies().calls.empty());
  ExpectStacksEmpty();
}

TEST_F(EntryFrameTest, OnlyTheValueNamedValIsZeroedBeforeTheBody) {
  m_driver->StartSession(/*simulate=*/false);
  double level = 3.25;
  LONG result = 17;
  BSTR message = SweepSentinel();
  Bodies().hook = [&](CNode*, const std::string& body) {
    if (body == "get_Level") {
      EXPECT_EQ(0.0, level);
    }
    if (body == "SelfTest") {
      EXPECT_EQ(17, result);
      EXPECT_EQ(SweepSentinel(), message);
    }
    // The body fails without writing, so any change to an out value after the call comes from the
    // frame's zeroing.
    return E_FAIL;  // fails without writing
  };
  EXPECT_EQ(E_FAIL, FrameDriver::GetLevel(m_driver, &level));
  // level was zeroed before the body and stays 0.0 even though the call failed.
  EXPECT_EQ(0.0, level);
  EXPECT_EQ(E_FAIL, FrameDriver::SelfTest(m_driver, &result, &message));
  EXPECT_EQ(17, result);
  EXPECT_EQ(SweepSentinel(), message);
}

TEST_F(EntryFrameTest, ErrorObjectIsClearedOnlyOnceTheInitCheckPassed) {
  SetSentinelErrorObject();
  double level = 0;
  // The init check fails, so the sentinel error object is replaced by the not-established text.
  EXPECT_EQ(kNotInitialized, FrameDriver::GetLevel(m_driver, &level));
  EXPECT_EQ("ZorvekScope: A connection to the instrument has not been established.", ErrorText());

  m_driver->StartSession(/*simulate=*/false);
  // With the init check passed, the frame clears the sentinel; a successful call then leaves no
  // error object ("(none)").
  SetSentinelErrorObject();
  EXPECT_EQ(S_OK, FrameDriver::GetLevel(m_driver, &level));
  EXPECT_EQ("(none)", ErrorText());
}

// ---------------------------------------------------------------- template push, body and pops

TEST_F(EntryFrameTest, BodySeesItsCommandResponseFormatAndMethodAndTheStacksAreBalancedAfter) {
  m_driver->StartSession(/*simulate=*/false);
  std::vector<Seen> seen;
  Bodies().hook = [&](CNode* object, const std::string&) {
    seen.push_back(SeenBy(object));
    return S_OK;
  };
  double level = 0;
  EXPECT_EQ(S_OK, FrameDriver::GetLevel(m_driver, &level));
  EXPECT_EQ(S_OK, FrameDriver::PutLevel(m_driver, 5e-7));
  EXPECT_EQ(S_OK, FrameDriver::PutSlope(m_driver, IviScopeTriggerSlopePositive));
  EXPECT_EQ(S_OK, FrameDriver::SelfTest(m_driver, &m_result, &m_message));
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ("get_Level", seen[0].method);
  EXPECT_EQ("LEVEL?", seen[0].command);
  EXPECT_EQ("%lg", seen[0].responseFormat);
  EXPECT_EQ("put_Level", seen[1].method);
  // 5e-7 through %.15lg comes out as "5e-007" here.
  EXPECT_EQ("LEVEL 5e-007", seen[1].command);
  EXPECT_EQ("", seen[1].responseFormat);
  EXPECT_EQ("SLOPE \"IviScopeTriggerSlopeEnum:1\"", seen[2].command);
  // An entry without a template pushes nothing.
  EXPECT_EQ("SelfTest", seen[3].method);
  // SelfTest has no template, so the command seen is empty: nothing was pushed.
  EXPECT_EQ("", seen[3].command);
  ExpectStacksEmpty();
}

TEST_F(EntryFrameTest, NestedCallsSeeTheirOwnCommandAndMethodAndTheOuterOneGetsItsBack) {
  m_driver->StartSession(/*simulate=*/false);
  std::vector<std::pair<std::string, Seen>> seen;
  Bodies().hook = [&](CNode* object, const std::string& body) {
    seen.push_back({body + " before", SeenBy(object)});
    if (body == "put_Level") {
      double inner = 0;
      // The inner get_Level pushes its own context, command and format and pops them before
      // returning.
      EXPECT_EQ(S_OK, FrameDriver::GetLevel(m_driver, &inner));
      seen.push_back({body + " after", SeenBy(object)});
    }
    return S_OK;
  };
  EXPECT_EQ(S_OK, FrameDriver::PutLevel(m_driver, 2.5));
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("put_Level", seen[0].second.method);
  EXPECT_EQ("LEVEL 2.5", seen[0].second.command);
  EXPECT_EQ("get_Level", seen[1].second.method);
  EXPECT_EQ("LEVEL?", seen[1].second.command);
  EXPECT_EQ("%lg", seen[1].second.responseFormat);
  EXPECT_EQ("put_Level after", seen[2].first);
  EXPECT_EQ("put_Level", seen[2].second.method);
  EXPECT_EQ("LEVEL 2.5", seen[2].second.command);
  // Back in put_Level, the empty response format is put_Level's own, not the inner "%lg" left
  // behind.
  EXPECT_EQ("", seen[2].second.responseFormat);
  ExpectStacksEmpty();
}

TEST_F(EntryFrameTest, FailedTemplateFormattingSkipsTheBodyAndStillPops) {
  m_driver->StartSession(/*simulate=*/false);
  // Listing 5 makes the enum formatting fail for that value, so Run returns before the body and
  // still pops what it pushed.
  m_driver->m_refusedValues = {5};
  EXPECT_EQ(kInvalidValue, FrameDriver::PutSlope(m_driver, static_cast<IviScopeTriggerSlopeEnum>(5)));
  // The parameter named is nVal, which comes from the formatter's error text rather than the
  // entry's "val" descriptor.
  EXPECT_EQ("ZorvekScope: Invalid value (5) for method put_Slope, parameter nVal.", ErrorText());
  EXPECT_TRUE(Bodies().calls.empty());
  ExpectStacksEmpty();
}

TEST_F(EntryFrameTest, ChannelTemplatesNameTheChannelAndUseItsOwnStacks) {
  m_driver->StartSession(/*simulate=*/false);
  // Index 2 is the channel named F1, so GetRange builds "C3" while PutRange uses "F1".
  FrameChannel* f1 = m_driver->Channels().at(2);  // "F1", index 2
  std::vector<Seen> seen;
  Bodies().hook = [&](CNode* object, const std::string&) {
    EXPECT_EQ(f1, object);
    // A channel call pushes nothing onto the driver's command stack.
    EXPECT_TRUE(m_driver->m_commandStack.empty());
    seen.push_back(SeenBy(object));
    return S_OK;
  };
  double range = 0;
  EXPECT_EQ(S_OK, FrameChannel::GetRange(f1, &range));
  EXPECT_EQ(S_OK, FrameChannel::PutRange(f1, 0.05));
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("get_Range", seen[0].method);  // the channel's call context is on its root
  EXPECT_EQ("C3:VDIV?", seen[0].command);
  EXPECT_EQ("%lg", seen[0].responseFormat);
  EXPECT_EQ("F1:VDIV 0.05", seen[1].command);
  ExpectStacksEmpty();
}

TEST_F(EntryFrameTest, DetachedChannelIsRefusedAsNotInitialised) {
  m_driver->StartSession(/*simulate=*/false);
  // hold keeps the channel object alive after EndSession, so the raw pointer c1 below stays
  // usable.
  CComPtr<IUnknown> hold(m_driver->Channels().at(0)->GetUnknown());
  FrameChannel* c1 = m_driver->Channels().at(0);
  m_driver->EndSession();
  double range = 1.5;
  // A channel left detached by EndSession fails the init check; range and the driver's context
  // stack stay untouched.
  EXPECT_EQ(kNotInitialized, FrameChannel::GetRange(c1, &range));
  EXPECT_EQ(1.5, range);
  EXPECT_TRUE(Bodies().calls.empty());
  EXPECT_TRUE(m_driver->m_callContextStack.empty());
}

// ---------------------------------------------------------------- exceptions

TEST_F(EntryFrameTest, ExceptionFromABodyLeavesEverythingReleasedAndBecomesTheForwardersResult) {
  m_driver->StartSession(/*simulate=*/false);
  struct Case {
    const char* name;
    std::function<void()> raise;
    HRESULT expected;
  };
  // How Forward maps an escaping exception: bad_alloc becomes E_OUTOFMEMORY, an AtlThrow failure
  // code passes through unchanged, an AtlThrow success code becomes E_FAIL, and anything else
  // becomes E_UNEXPECTED.
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"framework failure", [] { AtlThrow(E_ACCESSDENIED); }, E_ACCESSDENIED},
      {"framework success code", [] { AtlThrow(S_FALSE); }, E_FAIL},
      {"anything else", [] { throw std::runtime_error("x"); }, E_UNEXPECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hook captures c by reference and is reassigned for each case.
    Bodies().hook = [&](CNode*, const std::string& body) -> HRESULT {
      if (body == "get_Level") c.raise();
      double inner = 0;  // the outer call nests get_Level
      // Every outer body nests get_Level, whose body throws. The exception then unwinds through
      // two frames, and the test checks that both released their stack entries and the lock.
      return FrameDriver::GetLevel(m_driver, &inner);
    };
    double level = 0;
    EXPECT_EQ(c.expected, zv::entry::Forward([&] { return FrameDriver::GetLevel(m_driver, &level); }));
    EXPECT_EQ(c.expected, zv::entry::Forward([&] { return FrameDriver::PutLevel(m_driver, 1.0); }));
    ExpectStacksEmpty();
    // The lock was left: another thread takes it at once.
    std::atomic<bool> taken{false};
    std::thread other([&] {
      // TryLockTree from a second thread fails if the unwinding left the tree lock held.
      if (m_driver->TryLockTree()) {
        taken = true;
        m_driver->UnlockTree();
      }
    });
    other.join();
    EXPECT_TRUE(taken);
  }
}

// ---------------------------------------------------------------- trace

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  // The search resumes at at + 1, so overlapping matches are counted too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST_F(EntryFrameTest, OnlyCallsPastTheChecksAreTracedWithTheResultTheClientGets) {
  tracetest::ScratchFolder folder;
  tracetest::FixedClock clock;
  CTraceLog& log = *m_driver->GetTraceLog();
  tracetest::OpenWithClock(log, clock, "entries");

  double level = 0;
  // Refused at the init check and therefore not traced, like the null-pointer call after it.
  EXPECT_EQ(kNotInitialized, FrameDriver::GetLevel(m_driver, &level));
  m_driver->StartSession(/*simulate=*/false);
  EXPECT_EQ(kNullPointer, FrameDriver::GetLevel(m_driver, nullptr));
  Bodies().hook = [](CNode*, const std::string& body) -> HRESULT {
    if (body == "put_Level") throw std::bad_alloc();
    return S_OK;
  };
  EXPECT_EQ(S_OK, FrameDriver::GetLevel(m_driver, &level));
  EXPECT_EQ(E_OUTOFMEMORY, zv::entry::Forward([&] { return FrameDriver::PutLevel(m_driver, 1.5); }));
  // The log is closed before reading, so everything written is in the file.
  log.Close();

  const std::string file = tracetest::ReadFile(std::string(log.GetFileName().View()));
  // Only the two calls that passed the checks appear: one per method name, each with one HRESULT
  // element carrying the result its client got.
  EXPECT_EQ(2u, Count(file, "<Method ")) << file;
  EXPECT_EQ(1u, Count(file, "Name=\"get_Level\"")) << file;
  EXPECT_EQ(1u, Count(file, "Name=\"put_Level\"")) << file;
  EXPECT_EQ(1u, Count(file, "<HRESULT Value=\"0x00000000\"")) << file;
  EXPECT_EQ(1u, Count(file, "<HRESULT Value=\"0x8007000E\"")) << file;
}

// ---------------------------------------------------------------- simulation

TEST_F(EntryFrameTest, SimulatedGetterAnswersItsDefaultThenTheStoredValueThenTheDefaultAgain) {
  m_driver->StartSession(/*simulate=*/true);
  double level = 9;
  EXPECT_EQ(S_OK, FrameDriver::GetLevel(m_driver, &level));
  // Before any put, the getter answers its default 0.5, not the caller's 9.
  EXPECT_EQ(0.5, level);
  EXPECT_EQ(S_OK, FrameDriver::PutLevel(m_driver, -1234.5));
  EXPECT_EQ(S_OK, FrameDriver::GetLevel(m_driver, &level));
  EXPECT_EQ(-1234.5, level);
  // Dropping the cache makes the next simulated get answer the default again.
  m_driver->InvalidateCache();
  EXPECT_EQ(S_OK, FrameDriver::GetLevel(m_driver, &level));
  EXPECT_EQ(0.5, level);
  // Nothing ran and nothing was pushed.
  EXPECT_TRUE(Bodies().calls.empty());
  ExpectStacksEmpty();
}

TEST_F(EntryFrameTest, SimulatedSetterStoresAValueTheInstrumentWouldRefuse) {
  m_driver->StartSession(/*simulate=*/true);
  m_driver->m_refusedValues = {7};
  // Simulation skips template formatting, so the refused value 7 is stored rather than rejected.
  EXPECT_EQ(S_OK, FrameDriver::PutSlope(m_driver, static_cast<IviScopeTriggerSlopeEnum>(7)));
  IviScopeTriggerSlopeEnum slope = IviScopeTriggerSlopeNegative;
  EXPECT_EQ(S_OK, FrameDriver::GetSlope(m_driver, &slope));
  EXPECT_EQ(7, slope);
}

TEST_F(EntryFrameTest, SimulatedStringsAreCopiesForTheCaller) {
  m_driver->StartSession(/*simulate=*/true);
  BSTR source = nullptr;
  EXPECT_EQ(S_OK, FrameDriver::GetSource(m_driver, &source));
  EXPECT_EQ("C1", Text(source));
  SysFreeString(source);

  BSTR ext = SysAllocString(u"Ext");
  EXPECT_EQ(S_OK, FrameDriver::PutSource(m_driver, ext));
  SysFreeString(ext);  // the cache keeps its own copy
  BSTR first = nullptr;
  BSTR second = nullptr;
  EXPECT_EQ(S_OK, FrameDriver::GetSource(m_driver, &first));
  EXPECT_EQ(S_OK, FrameDriver::GetSource(m_driver, &second));
  EXPECT_EQ("Ext", Text(first));
  EXPECT_EQ("Ext", Text(second));
  // Each get allocates its own copy, so the two strings must be freed separately.
  EXPECT_NE(first, second);
  SysFreeString(first);
  SysFreeString(second);
}

TEST_F(EntryFrameTest, EachChannelKeepsItsOwnSimulatedValues) {
  m_driver->StartSession(/*simulate=*/true);
  FrameChannel* c1 = m_driver->Channels().at(0);
  FrameChannel* c2 = m_driver->Channels().at(1);
  EXPECT_EQ(S_OK, FrameChannel::PutRange(c1, 2.0));
  double range = 0;
  // c2 has its own cache, so c1's put leaves c2 at the default 0.4.
  EXPECT_EQ(S_OK, FrameChannel::GetRange(c2, &range));
  EXPECT_EQ(0.4, range);
  EXPECT_EQ(S_OK, FrameChannel::GetRange(c1, &range));
  EXPECT_EQ(2.0, range);
  // The driver's invalidation reaches its channels.
  m_driver->InvalidateCache();
  EXPECT_EQ(S_OK, FrameChannel::GetRange(c1, &range));
  EXPECT_EQ(0.4, range);
}

}  // namespace

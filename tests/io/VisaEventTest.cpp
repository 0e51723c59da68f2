// Events, asynchronous transfers and session information of the VISA session:
// over a recording stand-in of the VISA library (the event-type, mechanism and
// interface-type maps in both directions, the refusals of values outside them,
// argument passing, the array write that keeps its bytes until the transfer is
// complete), then through the library's socket backend against the instrument
// emulator on 127.0.0.1 (waiting for an I/O completion, a handler, discarding).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "io/VisaSession.h"
#include "io/ZorvekScopeIoProvider.h"
#include "platform/OleAuto.h"
#include "tests/io/SessionTestSupport.h"
#include "tests/io/VisaStandInSupport.h"
#include "tests/support/MockErrorReporter.h"
#include "tools/emulator/Emulator.h"

namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Return;
using ::testing::ReturnArg;
using ::testing::StrictMock;
using namespace std::chrono_literals;
using zv::test::DescriptionOf;
using zv::test::Hex;
using zv::test::NoEnums;
using zv::test::NoPoll;

// HRESULTs of the messages the session reports.
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701Du);  // message 12
constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058u);     // message 22
constexpr HRESULT kIoGeneral = static_cast<HRESULT>(0x80044214u);       // message 45
constexpr HRESULT kIoTimeout = static_cast<HRESULT>(0x80044215u);       // message 46
// The status rule's results: severity bit, low twelve bits, 0x40000.
constexpr HRESULT kCompletedAtOnce = 0x0004009B;                        // VI_SUCCESS_SYNC
constexpr HRESULT kQueueEmpty = 0x00040004;                             // VI_SUCCESS_QUEUE_EMPTY
// Failures keep the severity bit: the low twelve bits are 0x01D here and 0x03E for kIoError. The
// fixture's ReportHresult hands these back unchanged.
constexpr HRESULT kAttributeUnsupported = static_cast<HRESULT>(0x8004001Du);  // VI_ERROR_NSUP_ATTR
constexpr HRESULT kIoError = static_cast<HRESULT>(0x8004003Eu);               // VI_ERROR_IO

// The texts the session passes to ReportIoGeneral when it refuses an event type or a mechanism.
constexpr const char* kEventType = "Unsupported VISA event type.";
constexpr const char* kMechanism = "Unsupported VISA event mechanism.";

constexpr const char* kInstrument = "TCPIP0::10.0.0.5::inst0::INSTR";
constexpr LONG kGenerous = 10000;  // ms, for waits that are expected to succeed

ViStatus TestHandler(ViSession, ViEventType, ViEvent, ViAddr) { return VI_SUCCESS; }

// What one viWaitOnEvent answers.
struct WaitOutcome {
  // The defaults describe a successful I/O completion with context 301, the context the tests
  // script first.
  ViStatus status = VI_SUCCESS;
  ViEventType occurred = VI_EVENT_IO_COMPLETION;
  ViEvent context = 301;
};

// A stand-in for the VISA library: records every call as text and answers
// from a script. Event contexts count from 301, asynchronous jobs from 71.
class RecordingVisa : public zv::test::RecordingVisaBase<RecordingVisa> {
 public:
  // Adds the attribute, event, wait and asynchronous entries to the base's open and close table.
  // Each entry is a captureless lambda, as a plain function pointer requires. It records its call
  // as text and answers from the script.
  zv::VisaApi Api() const {
    zv::VisaApi api = OpenCloseApi();
    api.viGetAttribute = [](ViObject vi, ViAttr attr, void* value) { return A().GetAttribute(vi, attr, value); };
    api.viSetAttribute = [](ViObject vi, ViAttr attr, ViAttrState value) {
      A().Record("viSetAttribute(" + std::to_string(vi) + "," + Hex(attr) + "," + std::to_string(value) + ")");
      return A().Next("viSetAttribute");
    };
    api.viEnableEvent = [](ViSession vi, ViEventType type, ViUInt16 mechanism, ViEventFilter filter) {
      A().Record("viEnableEvent(" + std::to_string(vi) + "," + Hex(type) + "," + Hex(mechanism) + "," +
                 std::to_string(filter) + ")");
      return A().Next("viEnableEvent");
    };
    api.viDisableEvent = [](ViSession vi, ViEventType type, ViUInt16 mechanism) {
      A().Record("viDisableEvent(" + std::to_string(vi) + "," + Hex(type) + "," + Hex(mechanism) + ")");
      return A().Next("viDisableEvent");
    };
    api.viDiscardEvents = [](ViSession vi, ViEventType type, ViUInt16 mechanism) {
      A().Record("viDiscardEvents(" + std::to_string(vi) + "," + Hex(type) + "," + Hex(mechanism) + ")");
      return A().Next("viDiscardEvents");
    };
    api.viInstallHandler = [](ViSession vi, ViEventType type, ViHndlr handler, ViAddr user) {
      A().Record("viInstallHandler(" + std::to_string(vi) + "," + Hex(type) + "," + A().Name(handler, user) + ")");
      return A().Next("viInstallHandler");
    };
    api.viUninstallHandler = [](ViSession vi, ViEventType type, ViHndlr handler, ViAddr user) {
      A().Record("viUninstallHandler(" + std::to_string(vi) + "," + Hex(type) + "," + A().Name(handler, user) +
                 ")");
      return A().Next("viUninstallHandler");
    };
    api.viWaitOnEvent = [](ViSession vi, ViEventType type, ViUInt32 timeout, ViPEventType occurred,
                           ViPEvent context) {
      return A().WaitOnEvent(vi, type, timeout, occurred, context);
    };
    // A read takes the next job id before its status is known, whatever status is scripted.
    api.viReadAsync = [](ViSession vi, ViPBuf buf, ViUInt32 count, ViPJobId jobId) {
      A().Record("viReadAsync(" + std::to_string(vi) + "," + std::to_string(count) + "," +
                 (jobId ? "job" : "null") + ")");
      // Kept so that tests can see which memory the session handed over, and can read it after the
      // caller has freed its own.
      A().lastBuffer = buf;
      if (jobId) *jobId = A().nextJob++;
      return A().Next("viReadAsync");
    };
    api.viWriteAsync = [](ViSession vi, ViConstBuf buf, ViUInt32 count, ViPJobId jobId) {
      A().Record("viWriteAsync(" + std::to_string(vi) + "," + std::to_string(count) + "," +
                 (jobId ? "job" : "null") + ")");
      A().lastBuffer = buf;
      A().lastCount = count;
      const ViStatus status = A().Next("viWriteAsync");
      // Unlike a read, a write takes an id only when it succeeds, so a failing write leaves the
      // caller's job id as it was.
      if (jobId && status >= VI_SUCCESS) *jobId = A().nextJob++;
      return status;
    };
    return api;
  }

  // The next call of the function answers this status (queued per function;
  // unscripted calls succeed).
  void Script(const std::string& function, ViStatus status) { statuses_[function].push_back(status); }
  // The next viWaitOnEvent answers this (unscripted waits run out of time).
  void ScriptWait(WaitOutcome outcome) { waits_.push_back(outcome); }

  // Numeric attributes of the instrument session, with the bytes the library writes for each.
  std::map<ViAttr, std::pair<ViUInt64, std::size_t>> attributes = {
      {VI_ATTR_INTF_TYPE, {VI_INTF_TCPIP, 2}},    {VI_ATTR_INTF_NUM, {7, 2}},
      {VI_ATTR_RSRC_MANF_ID, {0x0FFF, 2}},        {VI_ATTR_MAX_QUEUE_LENGTH, {50, 4}}};
  // String attributes are copied with their terminator and are looked up before the numeric map.
  std::map<ViAttr, std::string> texts = {{VI_ATTR_RSRC_CLASS, "INSTR"},
                                         {VI_ATTR_RSRC_NAME, kInstrument},
                                         {VI_ATTR_INTF_INST_NAME, "TCPIP0"},
                                         {VI_ATTR_RSRC_MANF_NAME, "Recording VISA"}};
  // Attributes in this set fail with VI_ERROR_NSUP_ATTR on any object, whether a session or an
  // event context.
  std::set<ViAttr> failingAttributes;
  // The job id of each event context.
  std::map<ViEvent, ViJobId> jobOfContext;
  // Shared by reads and writes: the first asynchronous call gets 71, the next 72.
  ViJobId nextJob = 71;
  // The buffer and count of the last asynchronous transfer.
  const ViByte* lastBuffer = nullptr;
  ViUInt32 lastCount = 0;
  // The handler and user handle the tests install.
  ViAddr userHandle = reinterpret_cast<ViAddr>(0x5000);

 private:
  // Each scripted status is used once, in order; an empty queue answers VI_SUCCESS.
  ViStatus Next(const std::string& function) {
    auto& queue = statuses_[function];
    if (queue.empty()) return VI_SUCCESS;
    const ViStatus status = queue.front();
    queue.pop_front();
    return status;
  }
  // Shows whether the session passed the tests' handler and user handle through unchanged.
  std::string Name(ViHndlr handler, ViAddr user) const {
    return std::string(handler == &TestHandler ? "handler" : "?") + "," + (user == userHandle ? "user" : "?");
  }

  // A failing attribute fails on any object. Otherwise, object 201 is the instrument session, and
  // any other object is taken as an event context.
  ViStatus GetAttribute(ViObject vi, ViAttr attr, void* value) {
    Record("viGetAttribute(" + std::to_string(vi) + "," + Hex(attr) + ")");
    if (failingAttributes.count(attr)) return VI_ERROR_NSUP_ATTR;
    if (vi != 201) {  // an event context
      // at() throws for a context the test did not map to a job, so such a read cannot pass
      // quietly.
      const ViJobId job = jobOfContext.at(vi);
      std::memcpy(value, &job, sizeof job);
      return VI_SUCCESS;
    }
    if (auto text = texts.find(attr); text != texts.end()) {
      std::memcpy(value, text->second.c_str(), text->second.size() + 1);
      return VI_SUCCESS;
    }
    // at() throws for an attribute in neither map.
    const auto& [number, size] = attributes.at(attr);
    std::memcpy(value, &number, size);  // little-endian: the low bytes
    return VI_SUCCESS;
  }

  // Clears the context first, so a failed or timed-out wait hands out VI_NULL; with no outcome
  // queued, the wait times out. On success it writes the type unconditionally, so the session must
  // pass its own storage when the caller wants no type.
  ViStatus WaitOnEvent(ViSession vi, ViEventType type, ViUInt32 timeout, ViPEventType occurred, ViPEvent context) {
    Record("viWaitOnEvent(" + std::to_string(vi) + "," + Hex(type) + "," + std::to_string(timeout) + "," +
           (context ? "context" : "null") + ")");
    if (context) *context = VI_NULL;
    if (waits_.empty()) return VI_ERROR_TMO;
    const WaitOutcome outcome = waits_.front();
    waits_.pop_front();
    // A failure returns before the type is written.
    if (outcome.status < VI_SUCCESS) return outcome.status;
    *occurred = outcome.occurred;
    if (context) *context = outcome.context;
    return outcome.status;
  }

  // Scripted status queues, keyed by function name.
  std::map<std::string, std::deque<ViStatus>> statuses_;
  std::deque<WaitOutcome> waits_;
};

class VisaEventTest : public ::testing::Test {
 protected:
  VisaEventTest() {
    // ReportHresult answers the HRESULT it is given, so a library failure comes back as its
    // converted status. Strictness still demands an EXPECT_CALL for each report a test expects.
    ON_CALL(reporter, ReportHresult(_, _)).WillByDefault(ReturnArg<0>());
    ON_CALL(reporter, ReportIoTimeout(_)).WillByDefault(Return(kIoTimeout));
    ON_CALL(reporter, ReportIoGeneral(_)).WillByDefault(Return(kIoGeneral));
    ON_CALL(reporter, ReportNullPointer(_, _, _)).WillByDefault(Return(kNullPointer));
    ON_CALL(reporter, ReportNotInitialized(_)).WillByDefault(Return(kNotInitialized));
  }

  // Opens the instrument and forgets the calls that took.
  void Open() {
    ASSERT_EQ(S_OK, session.Open(kInstrument, &poller, &reporter, &formatter));
    // Forgets the calls made while opening, so each test lists only its own.
    visa.calls.clear();
  }

  RecordingVisa visa;
  zv::VisaApi api = visa.Api();
  StrictMock<MockErrorReporter> reporter;
  NoPoll poller;
  NoEnums formatter;
  CVisaCSession session{api};
};

// ---------------------------------------------------------------- event-type map, both directions

struct EventTypeCase {
  // An enum value of the session and the VISA event type it must map to.
  LONG value;
  ViEventType visa;
};

class EventTypeMapTest : public VisaEventTest, public ::testing::WithParamInterface<EventTypeCase> {};

// All five event operations pass the mapped type to the library, and a wait's answer maps back to
// the same enum value.
TEST_P(EventTypeMapTest, GoesToTheLibraryAsItsVisaTypeAndComesBackFromIt) {
  const auto type = static_cast<VisaEventTypeEnum>(GetParam().value);
  const std::string visaType = Hex(GetParam().visa);
  Open();
  EXPECT_EQ(S_OK, session.EnableEvent(type, VisaEventMechanismQueue));
  EXPECT_EQ(S_OK, session.DisableEvent(type, VisaEventMechanismQueue));
  EXPECT_EQ(S_OK, session.DiscardEvents(type, VisaEventMechanismQueue));
  EXPECT_EQ(S_OK, session.InstallHandler(type, &TestHandler, visa.userHandle));
  EXPECT_EQ(S_OK, session.UninstallHandler(type, &TestHandler, visa.userHandle));

  // The library answers a wait for any enabled event with this type.
  visa.ScriptWait({VI_SUCCESS, GetParam().visa, 301});
  // Starts outside the enum, so the check shows that the wait wrote it.
  auto occurred = static_cast<VisaEventTypeEnum>(-1);
  EXPECT_EQ(S_OK, session.WaitOnEvent(250, VisaEventAllEnabled, &occurred, nullptr));
  EXPECT_EQ(type, occurred);

  EXPECT_THAT(visa.calls, ElementsAre("viEnableEvent(201," + visaType + ",0x1,0)",
                                      "viDisableEvent(201," + visaType + ",0x1)",
                                      "viDiscardEvents(201," + visaType + ",0x1)",
                                      "viInstallHandler(201," + visaType + ",handler,user)",
                                      "viUninstallHandler(201," + visaType + ",handler,user)",
                                      "viWaitOnEvent(201,0x3FFF7FFF,250,null)"));
}

// Enum value 3 has no VISA type and is among the refused values below; 14 maps to the all-enabled
// type that every wait here sends.
INSTANTIATE_TEST_SUITE_P(
    Values, EventTypeMapTest,
    ::testing::Values(EventTypeCase{0, 0x3FFF2009}, EventTypeCase{1, 0xBFFF200A}, EventTypeCase{2, 0x3FFF200B},
                      EventTypeCase{4, 0xBFFF200E}, EventTypeCase{5, 0x3FFF2012}, EventTypeCase{6, 0x3FFF2013},
                      EventTypeCase{7, 0x3FFF2014}, EventTypeCase{8, 0x3FFF201D}, EventTypeCase{9, 0x3FFF201E},
                      EventTypeCase{10, 0x3FFF2020}, EventTypeCase{11, 0xBFFF2021}, EventTypeCase{12, 0x3FFF2036},
                      EventTypeCase{13, 0x3FFF2037}, EventTypeCase{14, 0x3FFF7FFF}));

class UnsupportedEventTypeTest : public VisaEventTest, public ::testing::WithParamInterface<LONG> {};

// Each of the six operations reports the event-type text once and returns that report's answer.
// None of them reaches the library, and the out type stays as it was.
TEST_P(UnsupportedEventTypeTest, IsRefusedByEveryOperationWithoutALibraryCall) {
  const auto type = static_cast<VisaEventTypeEnum>(GetParam());
  Open();
  // The type is looked at first: an unsupported mechanism too is not reported.
  const auto badMechanism = static_cast<VisaEventMechanismEnum>(9);
  EXPECT_CALL(reporter, ReportIoGeneral(CString(kEventType))).Times(6);
  EXPECT_EQ(kIoGeneral, session.EnableEvent(type, badMechanism));
  EXPECT_EQ(kIoGeneral, session.DisableEvent(type, VisaEventMechanismQueue));
  EXPECT_EQ(kIoGeneral, session.DiscardEvents(type, VisaEventMechanismAll));
  EXPECT_EQ(kIoGeneral, session.InstallHandler(type, &TestHandler, nullptr));
  EXPECT_EQ(kIoGeneral, session.UninstallHandler(type, &TestHandler, nullptr));
  auto occurred = VisaEventTrigger;
  EXPECT_EQ(kIoGeneral, session.WaitOnEvent(100, type, &occurred, nullptr));
  EXPECT_EQ(VisaEventTrigger, occurred);
  EXPECT_THAT(visa.calls, IsEmpty());
}

// The gap at 3, the two values just past the map, and the signed extremes.
INSTANTIATE_TEST_SUITE_P(Values, UnsupportedEventTypeTest, ::testing::Values(3, 15, 16, -1, INT32_MAX, INT32_MIN));

class UnlistedVisaTypeTest : public VisaEventTest, public ::testing::WithParamInterface<ViEventType> {};

// The wait does reach the library, but an answered type outside the map is refused afterwards, and
// the out type is left as it was.
TEST_P(UnlistedVisaTypeTest, IsRefusedAfterTheWait) {
  Open();
  visa.ScriptWait({VI_SUCCESS, GetParam(), 301});
  EXPECT_CALL(reporter, ReportIoGeneral(CString(kEventType)));
  auto occurred = VisaEventTrigger;
  ViEvent context = 0;
  EXPECT_EQ(kIoGeneral, session.WaitOnEvent(100, VisaEventAllEnabled, &occurred, &context));
  EXPECT_EQ(VisaEventTrigger, occurred);
  EXPECT_EQ(301u, context);  // the library's context is the caller's to close, either way
  EXPECT_THAT(visa.calls, ElementsAre("viWaitOnEvent(201,0x3FFF7FFF,100,context)"));
}

// Library types the map leaves out, zero, a value inside the map's range that the map skips, and
// all bits set.
INSTANTIATE_TEST_SUITE_P(Values, UnlistedVisaTypeTest,
                         ::testing::Values(VI_EVENT_CLEAR, VI_EVENT_PXI_INTR, 0u, 0x3FFF2010u, 0xFFFFFFFFu));

// ---------------------------------------------------------------- mechanism map

struct MechanismCase {
  // An enum value of the mechanism and the VISA mechanism bits it maps to.
  LONG value;
  ViUInt16 visa;
};

class MechanismMapTest : public VisaEventTest, public ::testing::WithParamInterface<MechanismCase> {};

// The event types are fixed, so only the mechanism varies in the recorded calls.
TEST_P(MechanismMapTest, GoesToTheLibraryAsItsVisaMechanism) {
  const auto mechanism = static_cast<VisaEventMechanismEnum>(GetParam().value);
  const std::string visaMechanism = Hex(GetParam().visa);
  Open();
  EXPECT_EQ(S_OK, session.EnableEvent(VisaEventServiceRequest, mechanism));
  EXPECT_EQ(S_OK, session.DisableEvent(VisaEventTrigger, mechanism));
  EXPECT_EQ(S_OK, session.DiscardEvents(VisaEventAllEnabled, mechanism));
  EXPECT_THAT(visa.calls, ElementsAre("viEnableEvent(201,0x3FFF200B," + visaMechanism + ",0)",
                                      "viDisableEvent(201,0xBFFF200A," + visaMechanism + ")",
                                      "viDiscardEvents(201,0x3FFF7FFF," + visaMechanism + ")"));
}

// Values 0, 1 and 2 map to the single bits 1, 2 and 4; value 3 maps to 0xFFFF.
INSTANTIATE_TEST_SUITE_P(Values, MechanismMapTest,
                         ::testing::Values(MechanismCase{0, 1}, MechanismCase{1, 2}, MechanismCase{2, 4},
                                           MechanismCase{3, 0xFFFF}));

class UnsupportedMechanismTest : public VisaEventTest, public ::testing::WithParamInterface<LONG> {};

TEST_P(UnsupportedMechanismTest, IsRefusedWithoutALibraryCall) {
  const auto mechanism = static_cast<VisaEventMechanismEnum>(GetParam());
  Open();
  // One report per operation. The event types are valid, so the mechanism is what gets refused.
  EXPECT_CALL(reporter, ReportIoGeneral(CString(kMechanism))).Times(3);
  EXPECT_EQ(kIoGeneral, session.EnableEvent(VisaEventServiceRequest, mechanism));
  EXPECT_EQ(kIoGeneral, session.DisableEvent(VisaEventIoCompletion, mechanism));
  EXPECT_EQ(kIoGeneral, session.DiscardEvents(VisaEventAllEnabled, mechanism));
  EXPECT_THAT(visa.calls, IsEmpty());
}

// 0xFFFF is refused even though it is what mechanism 3 maps to: as input, only the enum values 0
// to 3 are accepted.
INSTANTIATE_TEST_SUITE_P(Values, UnsupportedMechanismTest, ::testing::Values(4, 5, -1, 0xFFFF, INT32_MIN));

// ---------------------------------------------------------------- waiting

TEST_F(VisaEventTest, AWaitHandsOutTheTypeAndTheContextAsked) {
  Open();
  // Two waits are scripted: a plain success, then a success saying that more events are still
  // queued.
  visa.ScriptWait({VI_SUCCESS, VI_EVENT_SERVICE_REQ, 305});
  visa.ScriptWait({VI_SUCCESS_QUEUE_NEMPTY, VI_EVENT_SERVICE_REQ, 306});
  auto occurred = VisaEventTrigger;
  ViEvent context = 0;
  // VI_TMO_INFINITE passes through unchanged and shows in the record as 4294967295. Passing a
  // context pointer records "context".
  EXPECT_EQ(S_OK, session.WaitOnEvent(VI_TMO_INFINITE, VisaEventServiceRequest, &occurred, &context));
  EXPECT_EQ(VisaEventServiceRequest, occurred);
  EXPECT_EQ(305u, context);
  // A completion code is passed on as a success code; the out type may be left out.
  EXPECT_EQ(0x00040080, session.WaitOnEvent(0, VisaEventServiceRequest, nullptr, nullptr));
  EXPECT_THAT(visa.calls, ElementsAre("viWaitOnEvent(201,0x3FFF200B,4294967295,context)",
                                      "viWaitOnEvent(201,0x3FFF200B,0,null)"));
}

TEST_F(VisaEventTest, AWaitThatRunsOutIsTheTimeoutReport) {
  Open();
  EXPECT_CALL(reporter, ReportIoTimeout(CString()));
  auto occurred = VisaEventTrigger;
  EXPECT_EQ(kIoTimeout, session.WaitOnEvent(10, VisaEventIoCompletion, &occurred, nullptr));
  EXPECT_EQ(VisaEventTrigger, occurred);
}

TEST_F(VisaEventTest, QueueLengthIsTheSessionAttribute) {
  Open();
  EXPECT_EQ(S_OK, session.SetMaxQueueLength(0xFFFFFFFFu));
  ULONG length = 0;
  EXPECT_EQ(S_OK, session.GetMaxQueueLength(&length));
  EXPECT_EQ(50u, length);
  EXPECT_THAT(visa.calls, ElementsAre("viSetAttribute(201,0x3FFF0005,4294967295)", "viGetAttribute(201,0x3FFF0005)"));
}

// ---------------------------------------------------------------- asynchronous transfers

TEST_F(VisaEventTest, BufferFormsPassTheCallersMemoryAndJobId) {
  Open();
  BYTE buffer[8] = {};
  ViJobId readJob = 0;
  // A read the library finishes at once comes back as the converted success code.
  visa.Script("viReadAsync", VI_SUCCESS_SYNC);
  EXPECT_EQ(kCompletedAtOnce, session.ReadAsync(buffer, 8, &readJob));
  // The caller's buffer itself is passed to the library, not a copy.
  EXPECT_EQ(buffer, visa.lastBuffer);
  EXPECT_EQ(71u, readJob);

  const BYTE message[] = "*TRG\n";
  ViJobId writeJob = 0;
  EXPECT_EQ(S_OK, session.WriteAsync(message, 5, &writeJob));
  EXPECT_EQ(message, visa.lastBuffer);  // the caller's own memory, which it keeps until the completion
  // Ids come from one counter: the read took 71, so this write gets 72.
  EXPECT_EQ(72u, writeJob);
  EXPECT_EQ(S_OK, session.WriteAsync(message, 5, nullptr));
  EXPECT_THAT(visa.calls, ElementsAre("viReadAsync(201,8,job)", "viWriteAsync(201,5,job)", "viWriteAsync(201,5,null)"));
}

// An array of bytes holding the text.
SAFEARRAY* BytesOf(const std::string& text) {
  // The bytes are written into pvData directly, and the returned array is the caller's to destroy.
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(text.size()));
  std::memcpy(array->pvData, text.data(), text.size());
  return array;
}

TEST_F(VisaEventTest, AnArrayWriteKeepsItsBytesUntilTheTransferIsComplete) {
  Open();
  SAFEARRAY* array = BytesOf("C1:TRA ON\n");
  ViJobId job = 0;
  // The library starts the transfer and returns before it is done.
  EXPECT_EQ(S_OK, session.WriteAsync(&array, 10, &job));
  EXPECT_EQ(71u, job);
  // Checked before lastBuffer is read for that many bytes below.
  ASSERT_EQ(10u, visa.lastCount);

  // The caller may change and free its array at once: it is not left locked,
  // and the library goes on reading bytes that are still there.
  std::memset(array->pvData, 'x', 10);
  EXPECT_EQ(S_OK, SafeArrayDestroy(array));
  // The bytes survive the overwrite and the destroy, so what the library was given is memory the
  // session holds, not the caller's array.
  EXPECT_EQ("C1:TRA ON\n", std::string(reinterpret_cast<const char*>(visa.lastBuffer), visa.lastCount));

  // The completion comes by: the session learns its job from the event's
  // context, which it opens and closes itself when the caller wants none.
  visa.jobOfContext[301] = 71;
  visa.ScriptWait({VI_SUCCESS, VI_EVENT_IO_COMPLETION, 301});
  auto occurred = VisaEventTrigger;
  EXPECT_EQ(S_OK, session.WaitOnEvent(1000, VisaEventIoCompletion, &occurred, nullptr));
  EXPECT_EQ(VisaEventIoCompletion, occurred);

  // Nothing is pending any more: the next wait asks for no context.
  visa.ScriptWait({VI_SUCCESS, VI_EVENT_IO_COMPLETION, 302});
  EXPECT_EQ(S_OK, session.WaitOnEvent(1000, VisaEventIoCompletion, &occurred, nullptr));
  // While the write is pending, the wait asks for a context even though the caller passed none.
  // The session reads the context's job id and closes the context itself. Once the write is no
  // longer pending, no context is asked for.
  EXPECT_THAT(visa.calls, ElementsAre("viWriteAsync(201,10,job)", "viWaitOnEvent(201,0x3FFF2009,1000,context)",
                                      "viGetAttribute(301,0x3FFF4006)", "viClose(301)",
                                      "viWaitOnEvent(201,0x3FFF2009,1000,null)"));
}

TEST_F(VisaEventTest, ACompletionOfAnotherJobKeepsTheBytesAndTheCallersContextStaysOpen) {
  Open();
  SAFEARRAY* array = BytesOf("*OPC\n");
  EXPECT_EQ(S_OK, session.WriteAsync(&array, 5, nullptr));  // job 71, no job id wanted
  EXPECT_EQ(S_OK, SafeArrayDestroy(array));

  // The completion of an unrelated job: the session must keep its copy of the bytes.
  visa.jobOfContext[301] = 99;
  visa.ScriptWait({VI_SUCCESS, VI_EVENT_IO_COMPLETION, 301});
  ViEvent context = 0;
  // The caller asks for the context, so the session hands it out and does not close it.
  EXPECT_EQ(S_OK, session.WaitOnEvent(1000, VisaEventIoCompletion, nullptr, &context));
  EXPECT_EQ(301u, context);  // the caller's context: the caller closes it
  EXPECT_EQ("*OPC\n", std::string(reinterpret_cast<const char*>(visa.lastBuffer), visa.lastCount));

  visa.jobOfContext[302] = 71;
  visa.ScriptWait({VI_SUCCESS, VI_EVENT_IO_COMPLETION, 302});
  // Job 71 now completes. The caller wants no context, so the session closes 302 itself.
  EXPECT_EQ(S_OK, session.WaitOnEvent(1000, VisaEventIoCompletion, nullptr, nullptr));
  // The still-pending write makes the second wait ask for a context too; only 302 is closed.
  EXPECT_THAT(visa.calls, ElementsAre("viWriteAsync(201,5,job)", "viWaitOnEvent(201,0x3FFF2009,1000,context)",
                                      "viGetAttribute(301,0x3FFF4006)", "viWaitOnEvent(201,0x3FFF2009,1000,context)",
                                      "viGetAttribute(302,0x3FFF4006)", "viClose(302)"));
}

TEST_F(VisaEventTest, AnArrayWriteThatEndedAtOnceOrFailedKeepsNothing) {
  Open();
  SAFEARRAY* array = BytesOf("*CLS\n");
  // The write completes at once: the array form still answers S_OK and keeps no copy.
  visa.Script("viWriteAsync", VI_SUCCESS_SYNC);
  ViJobId job = 0;
  EXPECT_EQ(S_OK, session.WriteAsync(&array, 5, &job));
  EXPECT_EQ(71u, job);

  visa.Script("viWriteAsync", VI_ERROR_IO);
  // The failure reaches the reporter as the converted HRESULT, with the library's description of
  // the status.
  EXPECT_CALL(reporter, ReportHresult(kIoError, CString(DescriptionOf(VI_ERROR_IO))));
  // Preset, so the check below shows that a failed write leaves the id alone.
  job = 1234;
  EXPECT_EQ(kIoError, session.WriteAsync(&array, 5, &job));
  EXPECT_EQ(1234u, job);
  EXPECT_EQ(S_OK, SafeArrayDestroy(array));

  // No write is pending: a wait asks for no context.
  visa.ScriptWait({VI_SUCCESS, VI_EVENT_IO_COMPLETION, 301});
  EXPECT_EQ(S_OK, session.WaitOnEvent(1000, VisaEventIoCompletion, nullptr, nullptr));
  // Only the last call is checked: neither write left anything pending.
  EXPECT_EQ("viWaitOnEvent(201,0x3FFF2009,1000,null)", visa.calls.back());
}

TEST_F(VisaEventTest, AnArrayWriteNeverReadsPastTheArray) {
  Open();
  SAFEARRAY* array = BytesOf("ABCD");
  // Five bytes asked from a four-byte array are refused with one report, before any library call.
  EXPECT_CALL(reporter, ReportHresult(E_INVALIDARG, _));
  EXPECT_EQ(E_INVALIDARG, session.WriteAsync(&array, 5, nullptr));
  EXPECT_THAT(visa.calls, IsEmpty());

  // The size counts bytes: two 16-bit elements hold four.
  SAFEARRAY* words = SafeArrayCreateVector(VT_UI2, 0, 2);
  // Two VT_UI2 elements are four bytes, so a count of four is accepted.
  EXPECT_EQ(S_OK, session.WriteAsync(&words, 4, nullptr));
  EXPECT_EQ(4u, visa.lastCount);

  // A null array is the platform's refusal, without a report.
  SAFEARRAY* none = nullptr;
  // The expectation above allows only one report, so this refusal must come with none.
  EXPECT_EQ(E_INVALIDARG, session.WriteAsync(&none, 0, nullptr));
  EXPECT_EQ(S_OK, SafeArrayDestroy(array));
  EXPECT_EQ(S_OK, SafeArrayDestroy(words));
}

// ---------------------------------------------------------------- session information

struct InterfaceTypeCase {
  ViUInt16 visa;
  VisaInterfaceTypeEnum expected;
};

class InterfaceTypeMapTest : public VisaEventTest, public ::testing::WithParamInterface<InterfaceTypeCase> {};

TEST_P(InterfaceTypeMapTest, ComesFromTheVisaInterfaceType) {
  Open();
  visa.attributes[VI_ATTR_INTF_TYPE] = {GetParam().visa, 2};
  auto type = static_cast<VisaInterfaceTypeEnum>(-1);
  EXPECT_EQ(S_OK, session.GetInterfaceType(&type));
  EXPECT_EQ(GetParam().expected, type);
}

// Values 1 to 7 map to their named types; 0 and anything above 7 map to Other.
INSTANTIATE_TEST_SUITE_P(
    Values, InterfaceTypeMapTest,
    ::testing::Values(InterfaceTypeCase{1, VisaInterfaceTypeGpib}, InterfaceTypeCase{2, VisaInterfaceTypeVxi},
                      InterfaceTypeCase{3, VisaInterfaceTypeGpibVxi}, InterfaceTypeCase{4, VisaInterfaceTypeSerial},
                      InterfaceTypeCase{5, VisaInterfaceTypePxi}, InterfaceTypeCase{6, VisaInterfaceTypeTcpip},
                      InterfaceTypeCase{7, VisaInterfaceTypeUsb}, InterfaceTypeCase{0, VisaInterfaceTypeOther},
                      InterfaceTypeCase{8, VisaInterfaceTypeOther}, InterfaceTypeCase{9, VisaInterfaceTypeOther},
                      InterfaceTypeCase{0xFFFF, VisaInterfaceTypeOther}));

// Each getter reads one attribute of the instrument session, in the order the getters are called.
TEST_F(VisaEventTest, SessionInformationReadsItsAttributes) {
  Open();
  CString name;
  EXPECT_EQ(S_OK, session.GetInterfaceName(name));
  EXPECT_EQ("TCPIP0", name);
  EXPECT_EQ(S_OK, session.GetResourceManufacturerName(name));
  EXPECT_EQ("Recording VISA", name);
  USHORT number = 0;
  EXPECT_EQ(S_OK, session.GetInterfaceNumber(&number));
  EXPECT_EQ(7, number);
  USHORT id = 0;
  EXPECT_EQ(S_OK, session.GetManufacturerId(&id));
  EXPECT_EQ(0x0FFF, id);
  // The manufacturer id is the resource's (VI_ATTR_RSRC_MANF_ID, 0x3FFF0175).
  EXPECT_THAT(visa.calls, ElementsAre("viGetAttribute(201,0xBFFF00E9)", "viGetAttribute(201,0xBFFF0174)",
                                      "viGetAttribute(201,0x3FFF0176)", "viGetAttribute(201,0x3FFF0175)"));
}

// Each of the five getters reports the unsupported-attribute status once. The text outputs are
// left alone, the numbers are zeroed, and the interface type falls back to Other.
TEST_F(VisaEventTest, FailedSessionInformationLeavesTheDocumentedValues) {
  Open();
  visa.failingAttributes = {VI_ATTR_INTF_INST_NAME, VI_ATTR_RSRC_MANF_NAME, VI_ATTR_INTF_NUM, VI_ATTR_RSRC_MANF_ID,
                            VI_ATTR_INTF_TYPE};
  EXPECT_CALL(reporter, ReportHresult(kAttributeUnsupported, _)).Times(5);
  CString name("before");
  EXPECT_EQ(kAttributeUnsupported, session.GetInterfaceName(name));
  EXPECT_EQ(kAttributeUnsupported, session.GetResourceManufacturerName(name));
  EXPECT_EQ("before", name);
  USHORT number = 9;
  EXPECT_EQ(kAttributeUnsupported, session.GetInterfaceNumber(&number));
  EXPECT_EQ(0, number);
  USHORT id = 9;
  EXPECT_EQ(kAttributeUnsupported, session.GetManufacturerId(&id));
  EXPECT_EQ(0, id);
  auto type = VisaInterfaceTypeGpib;
  EXPECT_EQ(kAttributeUnsupported, session.GetInterfaceType(&type));
  EXPECT_EQ(VisaInterfaceTypeOther, type);
}

TEST_F(VisaEventTest, TheSessionHandleIsTheInstrumentSessionWhileOpen) {
  // Before Open the getter already succeeds, and it writes 0 over the 5.
  ViSession handle = 5;
  EXPECT_EQ(S_OK, session.GetSessionHandle(&handle));
  EXPECT_EQ(0u, handle);
  // The strict reporter would fail the test on any report made here.
  EXPECT_EQ(E_POINTER, session.GetSessionHandle(nullptr));  // no report
  Open();
  EXPECT_EQ(S_OK, session.GetSessionHandle(&handle));
  EXPECT_EQ(201u, handle);
  EXPECT_EQ(S_OK, session.Close());
  EXPECT_EQ(S_OK, session.GetSessionHandle(&handle));
  EXPECT_EQ(0u, handle);
  EXPECT_THAT(visa.calls, ElementsAre("viClose(101)"));
}

// ---------------------------------------------------------------- null pointers, closed session

struct NullCase {
  // The method name and parameter name the report must carry, and the call that passes the null
  // pointer.
  const char* method;
  const char* parameter;
  std::function<HRESULT(CVisaCSession&)> operation;
};

class EventNullPointerTest : public VisaEventTest, public ::testing::WithParamInterface<NullCase> {};

TEST_P(EventNullPointerTest, IsReportedWithoutALibraryCall) {
  Open();
  // The third argument of the report is always empty.
  EXPECT_CALL(reporter, ReportNullPointer(CString(GetParam().method), CString(GetParam().parameter), CString()));
  EXPECT_EQ(kNullPointer, GetParam().operation(session));
  EXPECT_THAT(visa.calls, IsEmpty());
}

// The casts choose between the byte form and the array form of WriteAsync. A null pointer passed
// to GetMaxQueueLength is reported under GetAttribute, with pulValue as the parameter.
INSTANTIATE_TEST_SUITE_P(
    OutPointers, EventNullPointerTest,
    ::testing::Values(
        NullCase{"ReadAsync", "pBuf", [](CVisaCSession& s) { return s.ReadAsync(nullptr, 4, nullptr); }},
        NullCase{"WriteAsync", "pBuf",
                 [](CVisaCSession& s) { return s.WriteAsync(static_cast<const BYTE*>(nullptr), 4, nullptr); }},
        NullCase{"WriteAsync", "ppsaBuf",
                 [](CVisaCSession& s) { return s.WriteAsync(static_cast<SAFEARRAY**>(nullptr), 4, nullptr); }},
        NullCase{"GetAttribute", "pulValue", [](CVisaCSession& s) { return s.GetMaxQueueLength(nullptr); }},
        NullCase{"GetInterfaceNumber", "pusNumber", [](CVisaCSession& s) { return s.GetInterfaceNumber(nullptr); }},
        NullCase{"GetManufacturerId", "pusId", [](CVisaCSession& s) { return s.GetManufacturerId(nullptr); }}));

TEST_F(VisaEventTest, AClosedSessionAnswersNotInitializedWithoutALibraryCall) {
  BYTE bytes[4] = {};
  SAFEARRAY* array = BytesOf("ABCD");
  ULONG length = 0;
  USHORT number = 0;
  CString text;
  const std::vector<std::function<HRESULT()>> operations = {
      [&] { return session.SetMaxQueueLength(5); },
      [&] { return session.GetMaxQueueLength(&length); },
      [&] { return session.EnableEvent(VisaEventIoCompletion, VisaEventMechanismQueue); },
      [&] { return session.DisableEvent(VisaEventIoCompletion, VisaEventMechanismQueue); },
      [&] { return session.DiscardEvents(VisaEventIoCompletion, VisaEventMechanismQueue); },
      [&] { return session.InstallHandler(VisaEventIoCompletion, &TestHandler, nullptr); },
      [&] { return session.UninstallHandler(VisaEventIoCompletion, &TestHandler, nullptr); },
      [&] { return session.WaitOnEvent(0, VisaEventIoCompletion, nullptr, nullptr); },
      [&] { return session.ReadAsync(bytes, 4, nullptr); },
      [&] { return session.WriteAsync(static_cast<const BYTE*>(bytes), 4, nullptr); },
      [&] { return session.WriteAsync(&array, 4, nullptr); },
      [&] { return session.GetInterfaceName(text); },
      [&] { return session.GetInterfaceNumber(&number); },
      [&] { return session.GetResourceManufacturerName(text); },
      [&] { return session.GetManufacturerId(&number); },
  };
  // The index names the failing operation.
  for (std::size_t i = 0; i < operations.size(); ++i) EXPECT_EQ(kNotInitialized, operations[i]()) << "operation " << i;
  EXPECT_THAT(visa.calls, IsEmpty());
  EXPECT_EQ(S_OK, SafeArrayDestroy(array));
}

// ---------------------------------------------------------------- through the socket backend

// What a handler saw, for the test thread to wait on.
struct HandlerLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ViJobId> jobs;
  std::vector<ViUInt32> counts;
};

// Logs the job id and the transferred count of each I/O completion, and skips other events and
// completions whose attributes cannot be read. It answers VI_SUCCESS in every case.
ViStatus RecordCompletion(ViSession, ViEventType type, ViEvent event, ViAddr user) {
  auto* log = static_cast<HandlerLog*>(user);
  ViJobId job = 0;
  ViUInt32 count = 0;
  if (type != VI_EVENT_IO_COMPLETION || viGetAttribute(event, VI_ATTR_JOB_ID, &job) < VI_SUCCESS ||
      viGetAttribute(event, VI_ATTR_RET_COUNT_32, &count) < VI_SUCCESS) {
    return VI_SUCCESS;
  }
  std::lock_guard<std::mutex> lock(log->mutex);
  log->jobs.push_back(job);
  log->counts.push_back(count);
  log->changed.notify_all();
  return VI_SUCCESS;
}

// The real VISA library, through its socket backend, against the instrument emulator on a local
// port.
class SocketEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ON_CALL(reporter, ReportIoTimeout(_)).WillByDefault(Return(kIoTimeout));
    // Uses the emulator's own port, so the tests do not depend on a fixed one.
    resource = "TCPIP0::127.0.0.1::" + std::to_string(emulator.Port()) + "::SOCKET";
    ASSERT_EQ(S_OK, session.Open(resource.c_str(), &poller, &reporter, &formatter));
    // Kept for reading attributes from the library directly.
    ASSERT_EQ(S_OK, session.GetSessionHandle(&handle));
  }
  void TearDown() override { EXPECT_EQ(S_OK, session.Close()); }

  // A numeric attribute of an event context, read from the library directly.
  static ViUInt32 ContextAttribute(ViEvent context, ViAttr attribute) {
    // A failed read fails the test and yields 0.
    ViUInt32 value = 0;
    EXPECT_GE(viGetAttribute(context, attribute, &value), VI_SUCCESS);
    return value;
  }

  // Declared first, so it is listening before SetUp opens the session, and it is destroyed after
  // the session.
  zv::emu::Emulator emulator;
  StrictMock<MockErrorReporter> reporter;
  NoPoll poller;
  NoEnums formatter;
  CZorvekScopeIoProvider session;
  std::string resource;
  ViSession handle = 0;
};

TEST_F(SocketEventTest, AsynchronousWriteAndReadEndInCompletionEventsOfTheirJobs) {
  ASSERT_EQ(S_OK, session.EnableEvent(VisaEventIoCompletion, VisaEventMechanismQueue));

  SAFEARRAY* query = BytesOf("*IDN?\n");
  ViJobId writeJob = 0;
  // With the queue mechanism enabled, the completion waits in the queue for the wait below.
  ASSERT_EQ(S_OK, session.WriteAsync(&query, 6, &writeJob));
  EXPECT_EQ(S_OK, SafeArrayDestroy(query));  // the caller's array is its own again at once
  // Makes sure the bytes actually reached the instrument before the completion is taken.
  ASSERT_TRUE(emulator.WaitForCommand("*IDN?", 10s));

  auto occurred = VisaEventTrigger;
  ViEvent context = VI_NULL;
  ASSERT_EQ(S_OK, session.WaitOnEvent(kGenerous, VisaEventIoCompletion, &occurred, &context));
  EXPECT_EQ(VisaEventIoCompletion, occurred);
  // The context describes this write: its job id, a success status and all 6 bytes.
  EXPECT_EQ(writeJob, ContextAttribute(context, VI_ATTR_JOB_ID));
  EXPECT_EQ(static_cast<ViUInt32>(VI_SUCCESS), ContextAttribute(context, VI_ATTR_STATUS));
  EXPECT_EQ(6u, ContextAttribute(context, VI_ATTR_RET_COUNT_32));
  // The caller asked for the context, so the caller closes it.
  EXPECT_EQ(VI_SUCCESS, viClose(context));

  // The reply, read asynchronously: the stand-in finishes it before returning.
  const std::string expected = std::string(zv::emu::kDefaultIdn) + "\n";
  BYTE reply[256] = {};
  ViJobId readJob = 0;
  // kCompletedAtOnce means the read ended within the call, yet its completion event is still
  // queued for the wait below.
  ASSERT_EQ(kCompletedAtOnce, session.ReadAsync(reply, sizeof reply, &readJob));
  EXPECT_NE(writeJob, readJob);
  // Waiting on all enabled events also returns the read's completion, carrying the read's own job
  // id.
  ASSERT_EQ(S_OK, session.WaitOnEvent(kGenerous, VisaEventAllEnabled, &occurred, &context));
  EXPECT_EQ(VisaEventIoCompletion, occurred);
  EXPECT_EQ(readJob, ContextAttribute(context, VI_ATTR_JOB_ID));
  const ViUInt32 count = ContextAttribute(context, VI_ATTR_RET_COUNT_32);
  EXPECT_EQ(VI_SUCCESS, viClose(context));
  // Only the transferred bytes are compared; the rest of the buffer stays zero.
  EXPECT_EQ(expected, std::string(reinterpret_cast<const char*>(reply), count));
}

TEST_F(SocketEventTest, AnInstalledHandlerIsCalledWithTheCompletion) {
  HandlerLog log;
  ASSERT_EQ(S_OK, session.InstallHandler(VisaEventIoCompletion, &RecordCompletion, &log));
  ASSERT_EQ(S_OK, session.EnableEvent(VisaEventIoCompletion, VisaEventMechanismHandler));

  const BYTE command[] = "*CLS\n";
  ViJobId job = 0;
  // With the socket backend, the byte form finishes at once.
  ASSERT_EQ(kCompletedAtOnce, session.WriteAsync(command, 5, &job));
  {
    std::unique_lock<std::mutex> lock(log.mutex);
    // The handler may run on another thread. The wait ends at the first logged job, or fails after
    // ten seconds.
    ASSERT_TRUE(log.changed.wait_for(lock, 10s, [&] { return !log.jobs.empty(); }));
    EXPECT_EQ(std::vector<ViJobId>{job}, log.jobs);
    EXPECT_EQ(std::vector<ViUInt32>{5}, log.counts);
  }
  EXPECT_TRUE(emulator.WaitForCommand("*CLS", 10s));

  // Once the handler is gone, a later write reaches nobody.
  ASSERT_EQ(S_OK, session.DisableEvent(VisaEventIoCompletion, VisaEventMechanismHandler));
  ASSERT_EQ(S_OK, session.UninstallHandler(VisaEventIoCompletion, &RecordCompletion, &log));
  ASSERT_EQ(kCompletedAtOnce, session.WriteAsync(command, 5, nullptr));
  std::lock_guard<std::mutex> lock(log.mutex);
  // Still one entry: the second completion reached no handler.
  EXPECT_EQ(1u, log.jobs.size());
}

TEST_F(SocketEventTest, DiscardedCompletionsAreNotWaitedFor) {
  ASSERT_EQ(S_OK, session.EnableEvent(VisaEventIoCompletion, VisaEventMechanismQueue));
  const BYTE command[] = "*CLS\n";
  ASSERT_EQ(kCompletedAtOnce, session.WriteAsync(command, 5, nullptr));
  ASSERT_EQ(kCompletedAtOnce, session.WriteAsync(command, 5, nullptr));

  // The first discard removes both queued completions.
  EXPECT_EQ(S_OK, session.DiscardEvents(VisaEventIoCompletion, VisaEventMechanismQueue));
  // A second discard of all enabled events finds nothing left and answers the queue-empty success
  // code.
  EXPECT_EQ(kQueueEmpty, session.DiscardEvents(VisaEventAllEnabled, VisaEventMechanismQueue));
  EXPECT_CALL(reporter, ReportIoTimeout(CString()));
  // A wait with a zero time-out then finds nothing and is reported as a time-out.
  EXPECT_EQ(kIoTimeout, session.WaitOnEvent(0, VisaEventIoCompletion, nullptr, nullptr));
}

TEST_F(SocketEventTest, SessionInformationOfASocketResource) {
  CString text;
  EXPECT_EQ(S_OK, session.GetInterfaceName(text));
  // The name and the number 0 match the TCPIP0 prefix of the resource.
  EXPECT_EQ("TCPIP0", text);
  USHORT number = 99;
  EXPECT_EQ(S_OK, session.GetInterfaceNumber(&number));
  EXPECT_EQ(0, number);

  // The same values the library gives for the session handle handed out.
  char manufacturer[256] = {};
  ViUInt16 id = 0;
  // Read straight from the library on the handed-out handle, to compare with what the session
  // answers.
  ASSERT_EQ(VI_SUCCESS, viGetAttribute(handle, VI_ATTR_RSRC_MANF_NAME, manufacturer));
  ASSERT_EQ(VI_SUCCESS, viGetAttribute(handle, VI_ATTR_RSRC_MANF_ID, &id));
  EXPECT_EQ(S_OK, session.GetResourceManufacturerName(text));
  EXPECT_EQ(CString(manufacturer), text);
  USHORT sessionId = 0xFFFF;
  EXPECT_EQ(S_OK, session.GetManufacturerId(&sessionId));
  EXPECT_EQ(id, sessionId);
}

}  // namespace

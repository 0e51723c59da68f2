// The VISA session over a recording stand-in of the VISA library: the status
// rule, the termination choice after Open, the open and close sequences, the
// refusals of values outside the enumerations, the unbuffered transfers and
// attribute access.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "io/VisaSession.h"
#include "io/ZorvekScopeIoProvider.h"
#include "platform/OleAuto.h"
#include "tests/io/SessionTestSupport.h"
#include "tests/io/VisaStandInSupport.h"
#include "tests/support/MockErrorReporter.h"

namespace {

using ::testing::_;
using ::testing::An;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Return;
using ::testing::ReturnArg;
using ::testing::StrictMock;
using zv::test::NoEnums;
using zv::test::NoPoll;

// HRESULTs of the messages the session reports.
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701Du);  // message 12
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010u);    // message 8
constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058u);     // message 22
constexpr HRESULT kUnknownResource = static_cast<HRESULT>(0x80047060u); // message 29
constexpr HRESULT kIoGeneral = static_cast<HRESULT>(0x80044214u);       // message 45
constexpr HRESULT kIoTimeout = static_cast<HRESULT>(0x80044215u);       // message 46

// The default resource. With the fake's default interface (TCPIP) and class ("SOCKET"), opening it
// sets line-feed termination, so every default open records three viSetAttribute calls after its
// attribute reads.
constexpr const char* kSocket = "TCPIP0::127.0.0.1::5025::SOCKET";

// Formats the value as "0x" plus eight uppercase hex digits, the form the recorded call strings
// use. For example, 0x3FFF001A prints as "0x3FFF001A": ten characters plus the terminator, which
// fit the 16-byte buffer.
std::string Hex(ViUInt32 value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// The description the stand-in gives of a status.
std::string DescriptionOf(ViStatus status) { return "<description of " + Hex(static_cast<ViUInt32>(status)) + ">"; }

// A stand-in for the VISA library: records every call as text and answers
// from a script. Resource manager handles count from 101, instrument
// sessions from 201.
class FakeVisa {
 public:
  // Registers this instance as the one the static entry points forward to. Only one FakeVisa may
  // be alive at a time, and the destructor unregisters it so no entry point reaches a dead fake.
  FakeVisa() { active_ = this; }
  ~FakeVisa() { active_ = nullptr; }

  // The table of entry points that lead here; any entry point the session is
  // not expected to use fails the test.
  zv::VisaApi Api() const {
    // Each lambda below captures nothing and finds the fake through Active(). The table therefore
    // works only while this fake is the registered one.
    zv::VisaApi api = zv::test::RefusingVisaApi();
    api.viOpenDefaultRM = [](ViPSession rm) { return Active().OpenDefaultRM(rm); };
    api.viOpen = [](ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) {
      return Active().Open(rm, name, mode, timeout, vi);
    };
    api.viClose = [](ViObject vi) { return Active().Close(vi); };
    api.viGetAttribute = [](ViObject vi, ViAttr attr, void* value) { return Active().GetAttribute(vi, attr, value); };
    api.viSetAttribute = [](ViObject vi, ViAttr attr, ViAttrState value) {
      return Active().SetAttribute(vi, attr, value);
    };
    api.viStatusDesc = [](ViObject vi, ViStatus status, ViChar desc[]) {
      return Active().StatusDesc(vi, status, desc);
    };
    api.viRead = [](ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 retCount) {
      return Active().Read(vi, buf, count, retCount);
    };
    api.viWrite = [](ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount) {
      return Active().Write(vi, buf, count, retCount);
    };
    api.viReadSTB = [](ViSession vi, ViPUInt16 status) {
      Active().Record("viReadSTB(" + std::to_string(vi) + ")");
      *status = Active().statusByte;
      return Active().Next("viReadSTB");
    };
    api.viClear = [](ViSession vi) {
      Active().Record("viClear(" + std::to_string(vi) + ")");
      return Active().Next("viClear");
    };
    api.viAssertTrigger = [](ViSession vi, ViUInt16 protocol) {
      Active().Record("viAssertTrigger(" + std::to_string(vi) + "," + std::to_string(protocol) + ")");
      return Active().Next("viAssertTrigger");
    };
    api.viLock = [](ViSession vi, ViAccessMode type, ViUInt32 timeout, ViConstKeyId key, ViChar granted[]) {
      return Active().Lock(vi, type, timeout, key, granted);
    };
    api.viUnlock = [](ViSession vi) {
      Active().Record("viUnlock(" + std::to_string(vi) + ")");
      return Active().Next("viUnlock");
    };
    return api;
  }

  // The next call of the function answers this status (queued per function;
  // unscripted calls succeed).
  void Script(const std::string& function, ViStatus status) { statuses_[function].push_back(status); }
  // Reads of this attribute fail with VI_ERROR_NSUP_ATTR.
  void FailAttribute(ViAttr attr) { failingAttributes_.insert(attr); }
  // The next viRead delivers these bytes (at most its count) with this status.
  void QueueRead(std::string bytes, ViStatus status) { reads_.push_back({std::move(bytes), status}); }

  // The calls made so far, oldest first.
  std::vector<std::string> calls;
  // The calls other than viStatusDesc.
  std::vector<std::string> CallsWithoutDescriptions() const {
    // rfind(prefix, 0) == 0 is a starts-with test. Dropping the description calls lets a failure
    // path be compared whether or not it asked for a text.
    std::vector<std::string> out;
    for (const auto& call : calls) {
      if (call.rfind("viStatusDesc", 0) != 0) out.push_back(call);
    }
    return out;
  }

  // The resource that viOpen opens.
  ViUInt16 interfaceType = VI_INTF_TCPIP;
  // GetAttribute answers VI_ATTR_RSRC_CLASS and VI_ATTR_RSRC_NAME from these two strings, with
  // their terminators. It answers VI_ATTR_INTF_TYPE from interfaceType, not from the map below.
  std::string resourceClass = "SOCKET";
  std::string resourceName = kSocket;
  // Numeric attributes of the instrument session (the library's defaults).
  std::map<ViAttr, ViUInt64> attributes = {{VI_ATTR_TMO_VALUE, 2000},   {VI_ATTR_TERMCHAR, 0x0A},
                                           {VI_ATTR_TERMCHAR_EN, 0},    {VI_ATTR_SEND_END_EN, 1},
                                           {VI_ATTR_IO_PROT, 1},        {VI_ATTR_TCPIP_PORT, 5025}};
  // What viReadSTB hands back, whatever status is scripted.
  ViUInt16 statusByte = 0;
  // Copied, with its terminator, into the caller's buffer when a lock succeeds.
  std::string grantedKey = "granted-key";
  std::string written;            // every byte viWrite took
  // ~0u means no limit. Lowering it makes viWrite report a short write while still succeeding.
  ViUInt32 writeLimit = ~0u;      // viWrite takes at most this many bytes

 private:
  // One scripted viRead answer: the bytes to deliver and the status to return with them.
  struct ReadStep {
    std::string bytes;
    ViStatus status;
  };

  // Returns the fake the constructor registered.
  static FakeVisa& Active() { return *active_; }
  void Record(std::string call) { calls.push_back(std::move(call)); }
  // Statuses are consumed in the order scripted. For example, after Script("viClear",
  // VI_ERROR_IO), the first viClear fails and the next succeeds, because an empty queue answers
  // VI_SUCCESS.
  ViStatus Next(const std::string& function) {
    auto& queue = statuses_[function];
    if (queue.empty()) return VI_SUCCESS;
    const ViStatus status = queue.front();
    queue.pop_front();
    return status;
  }

  // Bytes the library writes for an attribute of this id: its VISA type's size.
  static std::size_t AttributeSize(ViAttr attr) {
    switch (attr) {
      case VI_ATTR_TERMCHAR: return 1;
      case VI_ATTR_TERMCHAR_EN:
      case VI_ATTR_SEND_END_EN:
      case VI_ATTR_IO_PROT:
      case VI_ATTR_INTF_TYPE:
      case VI_ATTR_TCPIP_PORT: return 2;
      case VI_ATTR_TMO_VALUE: return 4;
      default: return 8;
    }
  }

  // A handle is handed out only for a status at or above VI_SUCCESS, warnings included. Handles
  // count up from 101, so a second open of the manager yields 102.
  ViStatus OpenDefaultRM(ViPSession rm) {
    Record("viOpenDefaultRM()");
    const ViStatus status = Next("viOpenDefaultRM");
    if (status >= VI_SUCCESS) *rm = ++lastManager_;
    return status;
  }
  // Mode and timeout are recorded as numbers, so a default open reads "viOpen(101,<name>,0,2000)".
  ViStatus Open(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) {
    Record("viOpen(" + std::to_string(rm) + "," + name + "," + std::to_string(mode) + "," + std::to_string(timeout) +
           ")");
    const ViStatus status = Next("viOpen");
    if (status >= VI_SUCCESS) *vi = ++lastSession_;
    return status;
  }
  ViStatus Close(ViObject vi) {
    Record("viClose(" + std::to_string(vi) + ")");
    return Next("viClose");
  }
  // A failing attribute is checked before the script, so FailAttribute never consumes a scripted
  // viGetAttribute status. A numeric attribute that is not in the map and is not the interface
  // type makes attributes.at throw std::out_of_range.
  ViStatus GetAttribute(ViObject vi, ViAttr attr, void* value) {
    Record("viGetAttribute(" + std::to_string(vi) + "," + Hex(attr) + ")");
    if (failingAttributes_.count(attr)) return VI_ERROR_NSUP_ATTR;
    const ViStatus status = Next("viGetAttribute");
    if (status < VI_SUCCESS) return status;
    const std::string* text = attr == VI_ATTR_RSRC_CLASS  ? &resourceClass
                              : attr == VI_ATTR_RSRC_NAME ? &resourceName
                                                          : nullptr;
    if (text) {
      std::memcpy(value, text->c_str(), text->size() + 1);
      return status;
    }
    const ViUInt64 number = attr == VI_ATTR_INTF_TYPE ? interfaceType : attributes.at(attr);
    std::memcpy(value, &number, AttributeSize(attr));  // little-endian: the low bytes
    return status;
  }
  // The value is stored only on success, so a later read returns what the session last set. The
  // timeout tests use this to check the restored value in the map.
  ViStatus SetAttribute(ViObject vi, ViAttr attr, ViAttrState value) {
    Record("viSetAttribute(" + std::to_string(vi) + "," + Hex(attr) + "," + std::to_string(value) + ")");
    const ViStatus status = Next("viSetAttribute");
    if (status >= VI_SUCCESS) attributes[attr] = value;
    return status;
  }
  // The recorded object shows whether the session asked the resource manager, the instrument
  // session, or object 0 for the text.
  ViStatus StatusDesc(ViObject vi, ViStatus status, ViChar desc[]) {
    Record("viStatusDesc(" + std::to_string(vi) + "," + Hex(static_cast<ViUInt32>(status)) + ")");
    const ViStatus result = Next("viStatusDesc");
    if (result < VI_SUCCESS) return result;  // a refusal writes nothing
    const std::string text = DescriptionOf(status);
    std::memcpy(desc, text.c_str(), text.size() + 1);
    return result;
  }
  // With nothing queued, the read times out with a count of zero. The bytes are capped at count;
  // for example, 12 queued bytes read with a count of 10 deliver 10 and still return the queued
  // status.
  ViStatus Read(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 retCount) {
    Record("viRead(" + std::to_string(vi) + "," + std::to_string(count) + ")");
    if (reads_.empty()) {
      *retCount = 0;
      return VI_ERROR_TMO;
    }
    ReadStep step = std::move(reads_.front());
    reads_.pop_front();
    const std::size_t n = std::min<std::size_t>(count, step.bytes.size());
    std::memcpy(buf, step.bytes.data(), n);
    *retCount = static_cast<ViUInt32>(n);
    return step.status;
  }
  // On a failed status nothing is taken and the count is 0, but that status is still returned. On
  // success the take is min(count, writeLimit); for example, 5 bytes with a limit of 3 report 3.
  ViStatus Write(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount) {
    Record("viWrite(" + std::to_string(vi) + "," + std::to_string(count) + ")");
    const ViStatus status = Next("viWrite");
    const ViUInt32 taken = status >= VI_SUCCESS ? std::min(count, writeLimit) : 0;
    written.append(reinterpret_cast<const char*>(buf), taken);
    *retCount = taken;
    return status;
  }
  // A null key is recorded as "(null)" and an empty key as nothing, as in "viLock(201,1,100,)".
  // The granted key is copied out only on success.
  ViStatus Lock(ViSession vi, ViAccessMode type, ViUInt32 timeout, ViConstKeyId key, ViChar granted[]) {
    Record("viLock(" + std::to_string(vi) + "," + std::to_string(type) + "," + std::to_string(timeout) + "," +
           (key ? key : "(null)") + ")");
    const ViStatus status = Next("viLock");
    if (status >= VI_SUCCESS) std::memcpy(granted, grantedKey.c_str(), grantedKey.size() + 1);
    return status;
  }

  static inline FakeVisa* active_ = nullptr;
  std::map<std::string, std::deque<ViStatus>> statuses_;
  std::set<ViAttr> failingAttributes_;
  std::deque<ReadStep> reads_;
  // Counters hold the last handle given, so the first resource manager is 101 and the first
  // instrument session is 201.
  ViSession lastManager_ = 100;
  ViSession lastSession_ = 200;
};

// The reporter is a StrictMock, so any report a test does not expect fails it. ReportHresult
// returns its first argument, so a session result equal to a reported HRESULT shows the reported
// value was passed on. Each other report returns one of the kinds of constants above.
class VisaSessionTest : public ::testing::Test {
 protected:
  VisaSessionTest() {
    ON_CALL(reporter, ReportHresult(_, _)).WillByDefault(ReturnArg<0>());
    ON_CALL(reporter, ReportIoTimeout(_)).WillByDefault(Return(kIoTimeout));
    ON_CALL(reporter, ReportIoGeneral(_)).WillByDefault(Return(kIoGeneral));
    ON_CALL(reporter, ReportNullPointer(_, _, _)).WillByDefault(Return(kNullPointer));
    ON_CALL(reporter, ReportResourceUnknown(_)).WillByDefault(Return(kUnknownResource));
    ON_CALL(reporter, ReportNotInitialized(_)).WillByDefault(Return(kNotInitialized));
    // An<const char*>() selects the ReportInvalidValue overload whose third parameter is a const
    // char*.
    ON_CALL(reporter, ReportInvalidValue(_, _, An<const char*>(), _)).WillByDefault(Return(kInvalidValue));
  }

  // Opens with the fixture's poller, reporter and formatter. Tests that need a missing piece call
  // session.Open directly.
  HRESULT Open(const char* resource = kSocket) { return session.Open(resource, &poller, &reporter, &formatter); }

  // Opens the socket resource and forgets the calls that took.
  void OpenQuietly() {
    // A failed ASSERT here leaves only this helper. The calling test goes on, with the calls of
    // the failed open still recorded.
    ASSERT_EQ(S_OK, Open());
    visa.calls.clear();
  }

  // Members are built in declaration order: the fake first, then the table from it, then the
  // session over the table. The session is destroyed first, while the fake is still registered.
  FakeVisa visa;
  zv::VisaApi api = visa.Api();
  StrictMock<MockErrorReporter> reporter;
  NoPoll poller;
  NoEnums formatter;
  CVisaCSession session{api};
};

// ---------------------------------------------------------------- status rule

struct StatusCase {
  ViStatus status;
  HRESULT expected;
  // Selects which reporter call the parameterized test expects for the status.
  enum Report { None, Description, Timeout, UnknownResource } report;
};

class VisaStatusRuleTest : public VisaSessionTest, public ::testing::WithParamInterface<StatusCase> {};

// Clear stands for any call that passes a library status through the session's mapping. Each case
// also checks whether a description was requested.
TEST_P(VisaStatusRuleTest, MapsTheStatusOfAClear) {
  const StatusCase& c = GetParam();
  OpenQuietly();
  const std::string description = DescriptionOf(c.status);
  switch (c.report) {
    case StatusCase::None: break;
    case StatusCase::Description: EXPECT_CALL(reporter, ReportHresult(c.expected, CString(description))); break;
    case StatusCase::Timeout: EXPECT_CALL(reporter, ReportIoTimeout(CString())); break;
    case StatusCase::UnknownResource: EXPECT_CALL(reporter, ReportResourceUnknown(CString(description))); break;
  }
  visa.Script("viClear", c.status);
  EXPECT_EQ(c.expected, session.Clear());
  // The description, when one is needed, is asked of the instrument session.
  if (c.report == StatusCase::Description || c.report == StatusCase::UnknownResource) {
    // The description is asked of the instrument session (201), not of the resource manager (101).
    EXPECT_THAT(visa.calls, ElementsAre("viClear(201)", "viStatusDesc(201," + Hex(c.status) + ")"));
  } else {
    EXPECT_THAT(visa.calls, ElementsAre("viClear(201)"));
  }
}

// Success and warning statuses become positive HRESULTs 0x0004xxxx with no report. For example,
// 0x3FFFF07F keeps only 0x07F and gives 0x0004007F. Errors become 0x8004xxxx with the same low
// twelve bits, as 0xBFFF3FFF gives 0x80040FFF, and are reported with the library's text. A timeout
// instead goes to ReportIoTimeout with no text, and the two unknown-resource statuses go to
// ReportResourceUnknown.
INSTANTIATE_TEST_SUITE_P(
    Statuses, VisaStatusRuleTest,
    ::testing::Values(
        StatusCase{VI_SUCCESS, S_OK, StatusCase::None},
        StatusCase{VI_SUCCESS_TERM_CHAR, 0x00040005, StatusCase::None},
        StatusCase{VI_SUCCESS_MAX_CNT, 0x00040006, StatusCase::None},
        StatusCase{VI_SUCCESS_NESTED_SHARED, 0x00040099, StatusCase::None},
        StatusCase{VI_WARN_UNKNOWN_STATUS, 0x00040085, StatusCase::None},
        // Only the severity bit and the low twelve bits of the status count.
        StatusCase{static_cast<ViStatus>(0x3FFFF07Fu), 0x0004007F, StatusCase::None},
        StatusCase{VI_ERROR_TMO, kIoTimeout, StatusCase::Timeout},
        StatusCase{VI_ERROR_SYSTEM_ERROR, static_cast<HRESULT>(0x80040000u), StatusCase::Description},
        StatusCase{VI_ERROR_IO, static_cast<HRESULT>(0x8004003Eu), StatusCase::Description},
        StatusCase{VI_ERROR_CONN_LOST, static_cast<HRESULT>(0x800400A6u), StatusCase::Description},
        StatusCase{VI_ERROR_NSUP_OPER, static_cast<HRESULT>(0x80040067u), StatusCase::Description},
        StatusCase{static_cast<ViStatus>(0xBFFF3FFFu), static_cast<HRESULT>(0x80040FFFu), StatusCase::Description},
        StatusCase{VI_ERROR_RSRC_NFOUND, kUnknownResource, StatusCase::UnknownResource},
        StatusCase{VI_ERROR_INV_RSRC_NAME, kUnknownResource, StatusCase::UnknownResource}));

// When viStatusDesc itself fails, the report carries "VISA status " plus the status in eight hex
// digits. The result is still the mapped HRESULT of the original error.
TEST_F(VisaSessionTest, AStatusTheLibraryCannotDescribeGetsAFallbackText) {
  OpenQuietly();
  visa.Script("viStatusDesc", VI_ERROR_INV_OBJECT);
  EXPECT_CALL(reporter, ReportHresult(static_cast<HRESULT>(0x8004003Eu), CString("VISA status 0xBFFF003E")));
  visa.Script("viClear", VI_ERROR_IO);
  EXPECT_EQ(static_cast<HRESULT>(0x8004003Eu), session.Clear());
}

// ---------------------------------------------------------------- termination choice

struct TerminationCase {
  // Names the instantiated test.
  const char* label;
  ViUInt16 interfaceType;
  const char* resourceClass;  // nullptr: the read fails
  const char* resourceName;   // nullptr: the read fails
  // Whether the open must set line-feed termination.
  bool configured;
};

class VisaTerminationTest : public VisaSessionTest, public ::testing::WithParamInterface<TerminationCase> {};

// Only the viSetAttribute calls are compared, since the reads made during the open vary with the
// case.
TEST_P(VisaTerminationTest, SetsLineFeedTerminationOnlyForSerialAndSocketResources) {
  const TerminationCase& c = GetParam();
  visa.interfaceType = c.interfaceType;
  if (c.resourceClass) {
    visa.resourceClass = c.resourceClass;
  } else {
    visa.FailAttribute(VI_ATTR_RSRC_CLASS);
  }
  if (c.resourceName) {
    visa.resourceName = c.resourceName;
  } else {
    visa.FailAttribute(VI_ATTR_RSRC_NAME);
  }
  // A failed class or name read is reported like any failure and then forgotten.
  const int failedReads = (c.resourceClass ? 0 : 1) + (c.resourceName ? 0 : 1);
  // 0x8004001D is how the session maps VI_ERROR_NSUP_ATTR, which the fake returns for failing
  // attributes. An unreadable class or name costs a report but not the open.
  EXPECT_CALL(reporter, ReportHresult(static_cast<HRESULT>(0x8004001Du), _)).Times(failedReads);

  ASSERT_EQ(S_OK, Open());

  std::vector<std::string> settings;
  for (const auto& call : visa.calls) {
    if (call.rfind("viSetAttribute", 0) == 0) settings.push_back(call);
  }
  if (c.configured) {
    // A line-feed termination character (10) on the instrument session, then two further
    // attributes set to 1, in this order.
    EXPECT_THAT(settings, ElementsAre("viSetAttribute(201,0x3FFF0018,10)", "viSetAttribute(201,0x3FFF0038,1)",
                                      "viSetAttribute(201,0x3FFF0016,1)"));
  } else {
    EXPECT_THAT(settings, IsEmpty());
  }
}

// Serial resources are configured whatever their class. Under TCPIP, the class must be exactly
// "SOCKET" ("socket" does not count), or the name must end in "::SOCKET" in any case. One readable
// witness is enough: with both unreadable there is none. GPIB and unknown interface types are
// never configured, even when named like a socket.
INSTANTIATE_TEST_SUITE_P(
    Resources, VisaTerminationTest,
    ::testing::Values(
        TerminationCase{"Serial", VI_INTF_ASRL, "INSTR", "ASRL1::INSTR", true},
        TerminationCase{"Socket", VI_INTF_TCPIP, "SOCKET", "TCPIP0::10.0.0.2::5025::SOCKET", true},
        TerminationCase{"LowerCaseSuffix", VI_INTF_TCPIP, "INSTR", "tcpip0::10.0.0.2::5025::socket", true},
        TerminationCase{"ClassUnreadable", VI_INTF_TCPIP, nullptr, "TCPIP::10.0.0.2::5025::SOCKET", true},
        TerminationCase{"NameUnreadable", VI_INTF_TCPIP, "SOCKET", nullptr, true},
        TerminationCase{"BothUnreadable", VI_INTF_TCPIP, nullptr, nullptr, false},
        TerminationCase{"LowerCaseClass", VI_INTF_TCPIP, "socket", "TCPIP0::10.0.0.2::inst0::INSTR", false},
        TerminationCase{"TcpipInstrument", VI_INTF_TCPIP, "INSTR", "TCPIP0::10.0.0.2::inst0::INSTR", false},
        TerminationCase{"Gpib", VI_INTF_GPIB, "INSTR", "GPIB0::7::INSTR", false},
        TerminationCase{"GpibNamedLikeASocket", VI_INTF_GPIB, "SOCKET", "GPIB0::7::SOCKET", false},
        TerminationCase{"Usb", VI_INTF_USB, "INSTR", "USB0::0x1234::0x5678::SN1::INSTR", false},
        TerminationCase{"UnknownInterface", 9, "SOCKET", "TCPIP0::10.0.0.2::5025::SOCKET", false}),
    [](const auto& info) { return std::string(info.param.label); });

// Unlike the class and name, the interface type is required. Its failure ends the open after a
// single read, and only the resource manager (101) is closed.
TEST_F(VisaSessionTest, AnUnreadableInterfaceTypeFailsTheOpen) {
  visa.FailAttribute(VI_ATTR_INTF_TYPE);
  EXPECT_CALL(reporter, ReportHresult(static_cast<HRESULT>(0x8004001Du), _));
  EXPECT_EQ(static_cast<HRESULT>(0x8004001Du), Open());
  EXPECT_THAT(visa.CallsWithoutDescriptions(),
              ElementsAre("viOpenDefaultRM()", "viOpen(101," + std::string(kSocket) + ",0,2000)",
                          "viGetAttribute(201,0x3FFF0171)", "viClose(101)"));
}

// ---------------------------------------------------------------- open and close sequences

TEST_F(VisaSessionTest, OpenAndCloseMakeTheirCallsInOrder) {
  // The open sequence: the manager, then the resource with mode 0 and a 2000 ms open timeout, then
  // the interface type, class and name reads, then the three termination settings.
  ASSERT_EQ(S_OK, Open());
  EXPECT_THAT(visa.calls, ElementsAre("viOpenDefaultRM()", "viOpen(101," + std::string(kSocket) + ",0,2000)",
                                      "viGetAttribute(201,0x3FFF0171)", "viGetAttribute(201,0xBFFF0001)",
                                      "viGetAttribute(201,0xBFFF0002)", "viSetAttribute(201,0x3FFF0018,10)",
                                      "viSetAttribute(201,0x3FFF0038,1)", "viSetAttribute(201,0x3FFF0016,1)"));
  visa.calls.clear();

  // Closing makes one call, on the resource manager.
  EXPECT_EQ(S_OK, session.Close());
  EXPECT_THAT(visa.calls, ElementsAre("viClose(101)"));
  visa.calls.clear();

  // A second Close makes no library call, and neither does an operation on the closed session.
  EXPECT_EQ(S_OK, session.Close());
  // Once closed, operations answer kNotInitialized without reaching the library.
  EXPECT_EQ(kNotInitialized, session.Clear());
  EXPECT_THAT(visa.calls, IsEmpty());
}

TEST_F(VisaSessionTest, CloseOfASessionNeverOpenedMakesNoCall) {
  EXPECT_EQ(S_OK, session.Close());
  EXPECT_THAT(visa.calls, IsEmpty());
}

TEST_F(VisaSessionTest, AFailedCloseStillForgetsTheSession) {
  OpenQuietly();
  // VI_ERROR_CLOSING_FAILED maps to 0x80040016 and is reported, but the session still drops its
  // handles.
  visa.Script("viClose", VI_ERROR_CLOSING_FAILED);
  EXPECT_CALL(reporter, ReportHresult(static_cast<HRESULT>(0x80040016u), _));
  EXPECT_EQ(static_cast<HRESULT>(0x80040016u), session.Close());
  visa.calls.clear();

  EXPECT_EQ(S_OK, session.Close());
  EXPECT_EQ(kNotInitialized, session.Clear());  // the buffered side is closed too: no reporter is left
  EXPECT_THAT(visa.calls, IsEmpty());
}

// Here a warning yields S_OK, whereas Clear passes warnings on as positive codes.
TEST_F(VisaSessionTest, AWarningOfTheOpenIsNotPassedOn) {
  visa.Script("viOpen", VI_WARN_CONFIG_NLOADED);
  EXPECT_EQ(S_OK, Open());
}

// With no manager open, the description is asked of object 0. Since that request fails too, the
// fallback text is used.
TEST_F(VisaSessionTest, AResourceManagerThatCannotOpenIsReportedWithAFallbackText) {
  visa.Script("viOpenDefaultRM", VI_ERROR_SYSTEM_ERROR);
  visa.Script("viStatusDesc", VI_ERROR_INV_OBJECT);
  EXPECT_CALL(reporter, ReportHresult(static_cast<HRESULT>(0x80040000u), CString("VISA status 0xBFFF0000")));
  EXPECT_EQ(static_cast<HRESULT>(0x80040000u), Open());
  EXPECT_THAT(visa.calls, ElementsAre("viOpenDefaultRM()", "viStatusDesc(0,0xBFFF0000)"));
  visa.calls.clear();

  EXPECT_EQ(kNotInitialized, session.Clear());
  EXPECT_THAT(visa.calls, IsEmpty());
}

class VisaUnknownResourceTest : public VisaSessionTest, public ::testing::WithParamInterface<ViStatus> {};

// The unknown-resource statuses from viOpen are reported through ReportResourceUnknown with the
// library's text, and the manager is closed so nothing stays open.
TEST_P(VisaUnknownResourceTest, IsReportedAsUnknownAndLeavesNothingOpen) {
  visa.Script("viOpen", GetParam());
  EXPECT_CALL(reporter, ReportResourceUnknown(CString(DescriptionOf(GetParam()))));
  EXPECT_EQ(kUnknownResource, Open("TCPIP0::192.0.2.1::hislip0::INSTR"));
  // The description comes from the resource manager, the only session there is.
  EXPECT_THAT(visa.calls, ElementsAre("viOpenDefaultRM()", "viOpen(101,TCPIP0::192.0.2.1::hislip0::INSTR,0,2000)",
                                      "viStatusDesc(101," + Hex(GetParam()) + ")", "viClose(101)"));
  visa.calls.clear();

  // Nothing is open, so Clear fails uninitialized and Close has nothing to do.
  EXPECT_EQ(kNotInitialized, session.Clear());
  EXPECT_EQ(S_OK, session.Close());
  EXPECT_THAT(visa.calls, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, VisaUnknownResourceTest,
                         ::testing::Values(VI_ERROR_RSRC_NFOUND, VI_ERROR_INV_RSRC_NAME));

// Reopening first closes the earlier manager and then opens fresh handles (102, 202). The later
// Close therefore closes 102.
TEST_F(VisaSessionTest, OpenOverAnOpenSessionClosesTheFirstOne) {
  OpenQuietly();
  ASSERT_EQ(S_OK, Open());
  EXPECT_THAT(visa.calls, ::testing::IsSupersetOf({"viClose(101)", "viOpenDefaultRM()"}));
  EXPECT_EQ("viClose(101)", visa.calls.front());
  visa.calls.clear();

  EXPECT_EQ(S_OK, session.Close());
  EXPECT_THAT(visa.calls, ElementsAre("viClose(102)"));
}

// A null poller fails with E_POINTER before any library call or report, since the strict reporter
// expects none. The session already open keeps working.
TEST_F(VisaSessionTest, OpenWithoutAPollerKeepsTheOpenSession) {
  OpenQuietly();
  EXPECT_EQ(E_POINTER, session.Open(kSocket, nullptr, &reporter, &formatter));
  EXPECT_THAT(visa.calls, IsEmpty());
  EXPECT_EQ(S_OK, session.Clear());
  EXPECT_THAT(visa.calls, ElementsAre("viClear(201)"));
}

// ---------------------------------------------------------------- operations on a closed session

TEST_F(VisaSessionTest, AClosedSessionAnswersNotInitializedWithoutALibraryCall) {
  // Out arguments for the operations below. The timeout -2 asks for no per-call timeout change.
  BYTE bytes[4] = {};
  ULONG count = 0;
  ULONG number = 0;
  CString text;
  SHORT statusByte = 0;
  const std::vector<std::function<HRESULT()>> operations = {
      [&] { return session.Clear(); },
      [&] { return session.ReadStatusBte(&statusByte); },
      [&] { return session.SetTimeout(100); },
      [&] { return session.LowLevelReadNoPoll(bytes, 4, &count, -2); },
      [&] { return session.LowLevelWriteNoPoll(bytes, 4, &count, -2); },
      [&] { return session.LowLevelReadStringNoPoll(text, 4, -2); },
      [&] { return session.GetAttribute(VI_ATTR_TMO_VALUE, &number); },
      [&] { return session.Lock(SessionAccessModeExclusive, 0, CString(), text); },
      [&] { return session.Unlock(); },
      [&] { return session.AssertTrigger(VisaTriggerProtocolDefault); },
  };
  for (std::size_t i = 0; i < operations.size(); ++i) {
    // The index in the message names the operation that failed.
    EXPECT_EQ(kNotInitialized, operations[i]()) << "operation " << i;
  }
  EXPECT_THAT(visa.calls, IsEmpty());
}

// ---------------------------------------------------------------- refusals of values outside the enumerations

struct RefusalCase {
  const char* label;
  std::function<HRESULT(CVisaCSession&)> operation;
  const char* detail;
};

class VisaRefusalTest : public VisaSessionTest, public ::testing::WithParamInterface<RefusalCase> {};

// Values outside the enumerations are refused with ReportIoGeneral and kIoGeneral on an open
// session, before any library call.
TEST_P(VisaRefusalTest, ReportsAnIoErrorWithoutALibraryCall) {
  OpenQuietly();
  EXPECT_CALL(reporter, ReportIoGeneral(CString(GetParam().detail)));
  EXPECT_EQ(kIoGeneral, GetParam().operation(session));
  EXPECT_THAT(visa.calls, IsEmpty());
}

// Gives the captureless lambdas in the parameter list an lvalue CString to pass as Lock's out key.
CString g_key;  // out key of the refused locks

// Accepted values are listed in the mapping test further down. Here, mode 2, trigger protocol 4
// and I/O protocol 5 are each just past their accepted range, and -1 is just below it.
INSTANTIATE_TEST_SUITE_P(
    Values, VisaRefusalTest,
    ::testing::Values(
        RefusalCase{"LockMode2",
                    [](CVisaCSession& s) { return s.Lock(static_cast<SessionAccessModeEnum>(2), 0, "", g_key); },
                    "Unsupported VISA session access mode."},
        RefusalCase{"LockModeMinus1",
                    [](CVisaCSession& s) { return s.Lock(static_cast<SessionAccessModeEnum>(-1), 0, "", g_key); },
                    "Unsupported VISA session access mode."},
        RefusalCase{"Trigger4",
                    [](CVisaCSession& s) { return s.AssertTrigger(static_cast<VisaTriggerProtocolEnum>(4)); },
                    "Unsupported VISA trigger protocol."},
        RefusalCase{"TriggerMinus1",
                    [](CVisaCSession& s) { return s.AssertTrigger(static_cast<VisaTriggerProtocolEnum>(-1)); },
                    "Unsupported VISA trigger protocol."},
        RefusalCase{"Protocol5",
                    [](CVisaCSession& s) { return s.SetProtocol(static_cast<VisaIoProtocolEnum>(5)); },
                    "Unsupported VISA I/O protocol."},
        RefusalCase{"ProtocolMinus1",
                    [](CVisaCSession& s) { return s.SetProtocol(static_cast<VisaIoProtocolEnum>(-1)); },
                    "Unsupported VISA I/O protocol."}),
    [](const auto& info) { return std::string(info.param.label); });

// The library's value is read first and then refused when it is 0 or 6, with the same text as a
// refused SetProtocol. The caller's protocol stays untouched.
TEST_F(VisaSessionTest, AnUnknownProtocolFromTheLibraryIsRefusedAfterTheRead) {
  OpenQuietly();
  for (ViUInt64 value : {0u, 6u}) {
    visa.attributes[VI_ATTR_IO_PROT] = value;
    VisaIoProtocolEnum protocol = VisaIoProtocolHs488;
    EXPECT_CALL(reporter, ReportIoGeneral(CString("Unsupported VISA I/O protocol.")));
    EXPECT_EQ(kIoGeneral, session.GetProtocol(&protocol));
    EXPECT_EQ(VisaIoProtocolHs488, protocol);
  }
}

// Exclusive and Shared lock modes go out as 1 and 2. Trigger protocols Default, On, Off and Sync
// go out as 0, 1, 2 and 5. I/O protocols 0 to 4 go out as 1 to 5, and GetProtocol maps each back.
TEST_F(VisaSessionTest, MapsTheEnumerationsToTheirVisaValues) {
  OpenQuietly();
  CString key;
  EXPECT_EQ(S_OK, session.Lock(SessionAccessModeExclusive, 100, "", key));
  EXPECT_EQ(S_OK, session.Lock(SessionAccessModeShared, 200, "shared-key", key));
  EXPECT_EQ(S_OK, session.AssertTrigger(VisaTriggerProtocolDefault));
  EXPECT_EQ(S_OK, session.AssertTrigger(VisaTriggerProtocolOn));
  EXPECT_EQ(S_OK, session.AssertTrigger(VisaTriggerProtocolOff));
  EXPECT_EQ(S_OK, session.AssertTrigger(VisaTriggerProtocolSync));
  for (LONG protocol = 0; protocol <= 4; ++protocol) {
    EXPECT_EQ(S_OK, session.SetProtocol(static_cast<VisaIoProtocolEnum>(protocol)));
    VisaIoProtocolEnum back = static_cast<VisaIoProtocolEnum>(-1);
    EXPECT_EQ(S_OK, session.GetProtocol(&back));
    EXPECT_EQ(protocol, back);
  }
  std::vector<std::string> calls;
  // The reads GetProtocol makes are dropped, leaving only the calls that carry a mapped value.
  for (const auto& call : visa.calls) {
    if (call.rfind("viGetAttribute", 0) != 0) calls.push_back(call);
  }
  EXPECT_THAT(calls, ElementsAre("viLock(201,1,100,)", "viLock(201,2,200,shared-key)", "viAssertTrigger(201,0)",
                                 "viAssertTrigger(201,1)", "viAssertTrigger(201,2)", "viAssertTrigger(201,5)",
                                 "viSetAttribute(201,0x3FFF001C,1)", "viSetAttribute(201,0x3FFF001C,2)",
                                 "viSetAttribute(201,0x3FFF001C,3)", "viSetAttribute(201,0x3FFF001C,4)",
                                 "viSetAttribute(201,0x3FFF001C,5)"));
}

// ---------------------------------------------------------------- null pointers

struct NullCase {
  std::function<HRESULT(CVisaCSession&)> operation;
  const char* method;
  const char* parameter;
};

class VisaNullPointerTest : public VisaSessionTest, public ::testing::WithParamInterface<NullCase> {};

// The session is open, so the out-pointer check alone stops the call. The report names the method
// and the parameter, with an empty third text.
TEST_P(VisaNullPointerTest, IsReportedWithoutALibraryCall) {
  OpenQuietly();
  EXPECT_CALL(reporter, ReportNullPointer(CString(GetParam().method), CString(GetParam().parameter), CString()));
  EXPECT_EQ(kNullPointer, GetParam().operation(session));
  EXPECT_THAT(visa.calls, IsEmpty());
}

// GetSendEndEnabled reports under GetAttribute and pbValue, the same names as the bool
// GetAttribute overload.
INSTANTIATE_TEST_SUITE_P(
    OutPointers, VisaNullPointerTest,
    ::testing::Values(
        NullCase{[](CVisaCSession& s) { return s.ReadStatusBte(nullptr); }, "ReadStatusBte", "psStatusByte"},
        NullCase{[](CVisaCSession& s) { return s.GetTimeout(nullptr); }, "GetTimeout", "plTimeout"},
        NullCase{[](CVisaCSession& s) { return s.GetTerminationCharacter(nullptr); }, "GetTerminationCharacter",
                 "pcTermChar"},
        NullCase{[](CVisaCSession& s) { return s.GetTerminationCharacterEnabled(nullptr); },
                 "GetTerminationCharacterEnabled", "pbEnabled"},
        NullCase{[](CVisaCSession& s) { return s.GetSendEndEnabled(nullptr); }, "GetAttribute", "pbValue"},
        NullCase{[](CVisaCSession& s) { return s.GetProtocol(nullptr); }, "GetProtocol", "peProtocol"},
        NullCase{[](CVisaCSession& s) { return s.GetInterfaceType(nullptr); }, "GetInterfaceType", "peType"},
        NullCase{[](CVisaCSession& s) { return s.GetAttribute(1, static_cast<bool*>(nullptr)); }, "GetAttribute",
                 "pbValue"},
        NullCase{[](CVisaCSession& s) { return s.GetAttribute(1, static_cast<ULONGLONG*>(nullptr)); },
                 "GetAttribute", "pullValue"},
        NullCase{[](CVisaCSession& s) { return s.GetAttribute(1, static_cast<ULONG*>(nullptr)); }, "GetAttribute",
                 "pulValue"},
        NullCase{[](CVisaCSession& s) { return s.GetAttribute(1, static_cast<USHORT*>(nullptr)); }, "GetAttribute",
                 "pusValue"},
        NullCase{[](CVisaCSession& s) { return s.GetAttribute(1, static_cast<BYTE*>(nullptr)); }, "GetAttribute",
                 "puchValue"},
        NullCase{[](CVisaCSession& s) { return s.LowLevelReadNoPoll(static_cast<BYTE*>(nullptr), 4, nullptr, -2); },
                 "LowLevelReadNoPoll", "pBuf"},
        NullCase{[](CVisaCSession& s) { return s.LowLevelReadNoPoll(static_cast<SAFEARRAY**>(nullptr), 4, -2); },
                 "LowLevelReadNoPoll", "ppsaBuf"},
        NullCase{[](CVisaCSession& s) { return s.LowLevelReadStringNoPoll(static_cast<BSTR*>(nullptr), 4, -2); },
                 "LowLevelReadStringNoPoll", "pbstrBuf"},
        NullCase{
            [](CVisaCSession& s) { return s.LowLevelWriteNoPoll(static_cast<const BYTE*>(nullptr), 4, nullptr, -2); },
            "LowLevelWriteNoPoll", "pBuf"},
        NullCase{
            [](CVisaCSession& s) { return s.LowLevelWriteNoPoll(static_cast<SAFEARRAY*>(nullptr), 4, nullptr, -2); },
            "LowLevelWriteNoPoll", "psaBuf"},
        NullCase{[](CVisaCSession& s) { return s.LowLevelWriteStringNoPoll(static_cast<BSTR>(nullptr), nullptr, -2); },
                 "LowLevelWriteStringNoPoll", "bstrBuf"}));

// ---------------------------------------------------------------- unbuffered reads

struct ReadCase {
  const char* label;
  std::string bytes;
  ViStatus status;
  ULONG count;
  HRESULT expected;
  ULONG expectedCount;
};

class VisaReadTest : public VisaSessionTest, public ::testing::WithParamInterface<ReadCase> {};

// VI_SUCCESS_MAX_CNT becomes S_MORE_DATA because the message may continue. A termination character
// or an end becomes S_OK. A timeout still reports the bytes that arrived.
TEST_P(VisaReadTest, TellsWhetherTheMessageEnded) {
  const ReadCase& c = GetParam();
  OpenQuietly();
  if (c.status == VI_ERROR_TMO) EXPECT_CALL(reporter, ReportIoTimeout(CString()));
  if (c.status == VI_ERROR_CONN_LOST) EXPECT_CALL(reporter, ReportHresult(c.expected, _));
  visa.QueueRead(c.bytes, c.status);
  BYTE buffer[16] = {};
  // Preset so that a count left unwritten would show.
  ULONG count = 12345;
  EXPECT_EQ(c.expected, session.LowLevelReadNoPoll(buffer, c.count, &count, -2));
  EXPECT_EQ(c.expectedCount, count);
  // The buffer must hold exactly the delivered prefix.
  EXPECT_EQ(c.bytes.substr(0, count), std::string(reinterpret_cast<const char*>(buffer), count));
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, VisaReadTest,
    ::testing::Values(ReadCase{"CountReached", "ABCD", VI_SUCCESS_MAX_CNT, 4, S_MORE_DATA, 4},
                      ReadCase{"TerminationCharacter", "1.5\n", VI_SUCCESS_TERM_CHAR, 16, S_OK, 4},
                      ReadCase{"End", "OK", VI_SUCCESS, 16, S_OK, 2},
                      ReadCase{"TimeOutKeepsTheCount", "1.2", VI_ERROR_TMO, 16, kIoTimeout, 3},
                      ReadCase{"ConnectionLost", "", VI_ERROR_CONN_LOST, 16, static_cast<HRESULT>(0x800400A6u), 0}),
    [](const auto& info) { return std::string(info.param.label); });

struct TimeoutCase {
  LONG timeout;
  std::vector<std::string> calls;
};

class VisaReadTimeoutTest : public VisaSessionTest, public ::testing::WithParamInterface<TimeoutCase> {};

// A timeout of -2 or -5 makes no attribute calls. -1 is sent as 4294967295, while 0 and 500 are
// sent as they are. In each case the current timeout is read first and written back after the
// read.
TEST_P(VisaReadTimeoutTest, AppliesTheTimeoutForTheCallOnly) {
  OpenQuietly();
  visa.QueueRead("x\n", VI_SUCCESS_TERM_CHAR);
  BYTE buffer[8];
  EXPECT_EQ(S_OK, session.LowLevelReadNoPoll(buffer, 8, nullptr, GetParam().timeout));
  EXPECT_EQ(GetParam().calls, visa.calls);
  // The map is back at the library default, so the restore used the saved value.
  EXPECT_EQ(2000u, visa.attributes[VI_ATTR_TMO_VALUE]);
}

// The save is a read of the timeout attribute; the restore writes back the 2000 the fake's default
// gives.
const std::string kSaveTimeout = "viGetAttribute(201,0x3FFF001A)";
const std::string kRestoreTimeout = "viSetAttribute(201,0x3FFF001A,2000)";

INSTANTIATE_TEST_SUITE_P(
    Timeouts, VisaReadTimeoutTest,
    ::testing::Values(TimeoutCase{-2, {"viRead(201,8)"}}, TimeoutCase{-5, {"viRead(201,8)"}},
                      TimeoutCase{-1,
                                  {kSaveTimeout, "viSetAttribute(201,0x3FFF001A,4294967295)", "viRead(201,8)",
                                   kRestoreTimeout}},
                      TimeoutCase{0,
                                  {kSaveTimeout, "viSetAttribute(201,0x3FFF001A,0)", "viRead(201,8)",
                                   kRestoreTimeout}},
                      TimeoutCase{500,
                                  {kSaveTimeout, "viSetAttribute(201,0x3FFF001A,500)", "viRead(201,8)",
                                   kRestoreTimeout}}));

// With nothing queued the read times out, yet restoring the timeout is still the last call.
TEST_F(VisaSessionTest, ATimedOutReadStillRestoresTheTimeout) {
  OpenQuietly();
  EXPECT_CALL(reporter, ReportIoTimeout(CString()));
  BYTE buffer[8];
  EXPECT_EQ(kIoTimeout, session.LowLevelReadNoPoll(buffer, 8, nullptr, 300));
  EXPECT_EQ(kRestoreTimeout, visa.calls.back());
}

// The array gets one element per byte that arrived. Four bytes with a count of 10 give an upper
// bound of 3 (indices 0 to 3).
TEST_F(VisaSessionTest, ArrayReadIsShortenedToWhatArrived) {
  OpenQuietly();
  visa.QueueRead("ABCD", VI_SUCCESS);
  SAFEARRAY* array = nullptr;
  ASSERT_EQ(S_OK, session.LowLevelReadNoPoll(&array, 10, -2));
  ASSERT_NE(nullptr, array);
  LONG upper = -1;
  SafeArrayGetUBound(array, 1, &upper);
  EXPECT_EQ(3, upper);
  EXPECT_EQ(0, std::memcmp(array->pvData, "ABCD", 4));
  SafeArrayDestroy(array);

  // A filled array says so by its size: S_MORE_DATA is not passed on.
  visa.QueueRead("ABCDEFGHIJKL", VI_SUCCESS_MAX_CNT);
  ASSERT_EQ(S_OK, session.LowLevelReadNoPoll(&array, 10, -2));
  SafeArrayGetUBound(array, 1, &upper);
  EXPECT_EQ(9, upper);
  SafeArrayDestroy(array);

  // A failed read hands out no array.
  EXPECT_CALL(reporter, ReportIoTimeout(CString()));
  // A non-null sentinel, so a null afterwards shows the session cleared the out pointer itself.
  array = reinterpret_cast<SAFEARRAY*>(&upper);
  EXPECT_EQ(kIoTimeout, session.LowLevelReadNoPoll(&array, 10, -2));
  EXPECT_EQ(nullptr, array);
}

TEST_F(VisaSessionTest, StringReadsPassTheBytesAndTheMessageState) {
  OpenQuietly();
  // The BSTR form widens ISO-8859-1 byte for byte; no bytes still give a BSTR.
  visa.QueueRead("caf\xE9", VI_SUCCESS_MAX_CNT);
  BSTR text = nullptr;
  ASSERT_EQ(S_MORE_DATA, session.LowLevelReadStringNoPoll(&text, 4, -2));
  EXPECT_EQ(std::u16string(u"caf\u00e9"), std::u16string(text, SysStringLen(text)));
  SysFreeString(text);
  // An empty read still yields a non-null BSTR of length zero.
  visa.QueueRead("", VI_SUCCESS);
  ASSERT_EQ(S_OK, session.LowLevelReadStringNoPoll(&text, 4, -2));
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(0u, SysStringLen(text));
  SysFreeString(text);

  // A long read takes its storage from the heap.
  visa.QueueRead(std::string(3000, 'x') + "\n", VI_SUCCESS_TERM_CHAR);
  // The 3001 bytes end in the termination character, so the result is S_OK.
  CString reply;
  ASSERT_EQ(S_OK, session.LowLevelReadStringNoPoll(reply, 5000, -2));
  EXPECT_EQ(std::string(3000, 'x') + "\n", reply.Str());

  // A failed read leaves the text as it was.
  EXPECT_CALL(reporter, ReportIoTimeout(CString()));
  EXPECT_EQ(kIoTimeout, session.LowLevelReadStringNoPoll(reply, 10, -2));
  EXPECT_EQ(std::string(3000, 'x') + "\n", reply.Str());
}

// ---------------------------------------------------------------- unbuffered writes

TEST_F(VisaSessionTest, WritesSendTheBytesAsGivenAndCountThemOnlyOnSuccess) {
  // A CString is sent as its bytes. A BSTR is narrowed unit by unit, so "café" is four bytes
  // ending in 0xE9.
  OpenQuietly();
  ULONG count = 0;
  EXPECT_EQ(S_OK, session.LowLevelWriteStringNoPoll(CString("*IDN?"), &count, -2));
  EXPECT_EQ(5u, count);
  BSTR wide = SysAllocString(u"caf\u00e9");
  EXPECT_EQ(S_OK, session.LowLevelWriteStringNoPoll(wide, &count, -2));
  SysFreeString(wide);
  EXPECT_EQ(4u, count);
  EXPECT_EQ("*IDN?caf\xE9", visa.written);  // no terminator added

  // A partial write is still S_OK. The count reports the 3 bytes the library took, not the 5
  // offered.
  visa.writeLimit = 3;
  const BYTE bytes[] = {'A', 'B', 'C', 'D', 'E'};
  EXPECT_EQ(S_OK, session.LowLevelWriteNoPoll(bytes, 5, &count, -2));
  EXPECT_EQ(3u, count);  // what the library took

  // On failure the caller's count keeps its old value.
  visa.Script("viWrite", VI_ERROR_CONN_LOST);
  EXPECT_CALL(reporter, ReportHresult(static_cast<HRESULT>(0x800400A6u), _));
  count = 77;
  EXPECT_EQ(static_cast<HRESULT>(0x800400A6u), session.LowLevelWriteNoPoll(bytes, 5, &count, -2));
  EXPECT_EQ(77u, count);
}

// A count within the array's four elements sends that many leading bytes.
TEST_F(VisaSessionTest, ArrayWriteNeverReadsPastTheArray) {
  OpenQuietly();
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
  std::memcpy(array->pvData, "WXYZ", 4);
  ULONG count = 0;
  EXPECT_EQ(S_OK, session.LowLevelWriteNoPoll(array, 3, &count, -2));
  EXPECT_EQ("WXY", visa.written);
  EXPECT_EQ(3u, count);

  visa.calls.clear();
  // A count of 5 against a four-element array is refused through ReportInvalidValue, with the
  // count as text, before any library call.
  EXPECT_CALL(reporter, ReportInvalidValue(CString("LowLevelWriteNoPoll"), CString("count"),
                                           ::testing::Matcher<const char*>(::testing::StrEq("5")), CString()));
  EXPECT_EQ(kInvalidValue, session.LowLevelWriteNoPoll(array, 5, &count, -2));
  EXPECT_THAT(visa.calls, IsEmpty());
  SafeArrayDestroy(array);
}

// ---------------------------------------------------------------- attributes

TEST_F(VisaSessionTest, TimeoutTravelsAsTheValuesBits) {
  OpenQuietly();
  LONG timeout = 0;
  EXPECT_EQ(S_OK, session.SetTimeout(-1));
  EXPECT_EQ(0xFFFFFFFFu, visa.attributes[VI_ATTR_TMO_VALUE]);
  EXPECT_EQ(S_OK, session.GetTimeout(&timeout));
  EXPECT_EQ(-1, timeout);
  EXPECT_EQ(S_OK, session.SetTimeout(0));
  EXPECT_EQ(0u, visa.attributes[VI_ATTR_TMO_VALUE]);
}

// Each overload widens without sign extension, so USHORT 0xFFFF arrives as 65535 and true as 1.
// The 64-bit value keeps its high bit, giving 4294967297.
TEST_F(VisaSessionTest, SetAttributePassesTheValueZeroExtended) {
  OpenQuietly();
  EXPECT_EQ(S_OK, session.SetAttribute(0x3FFF7000u, static_cast<ULONGLONG>(0x100000001ull)));
  EXPECT_EQ(S_OK, session.SetAttribute(0x3FFF7001u, static_cast<ULONG>(0xFFFFFFFFu)));
  EXPECT_EQ(S_OK, session.SetAttribute(0x3FFF7002u, static_cast<USHORT>(0xFFFF)));
  EXPECT_EQ(S_OK, session.SetAttribute(0x3FFF7003u, static_cast<BYTE>(0xFF)));
  EXPECT_EQ(S_OK, session.SetAttribute(0x3FFF7004u, true));
  EXPECT_EQ(S_OK, session.SetAttribute(0x3FFF7005u, false));
  EXPECT_THAT(visa.calls, ElementsAre("viSetAttribute(201,0x3FFF7000,4294967297)",
                                      "viSetAttribute(201,0x3FFF7001,4294967295)",
                                      "viSetAttribute(201,0x3FFF7002,65535)", "viSetAttribute(201,0x3FFF7003,255)",
                                      "viSetAttribute(201,0x3FFF7004,1)", "viSetAttribute(201,0x3FFF7005,0)"));
}

// No report is expected either: the strict reporter would fail on one.
TEST_F(VisaSessionTest, StringSetAttributeIsNotImplementedAndCallsNothing) {
  OpenQuietly();
  EXPECT_EQ(E_NOTIMPL, session.SetAttribute(VI_ATTR_RSRC_NAME, CString("name")));
  EXPECT_THAT(visa.calls, IsEmpty());
}

TEST_F(VisaSessionTest, AttributeReadsTakeOnlyTheBytesTheLibraryWrote) {
  OpenQuietly();
  // One byte written, four asked for: the other bytes are zero, not left over.
  ULONG termChar = 0xFFFFFFFFu;
  EXPECT_EQ(S_OK, session.GetAttribute(VI_ATTR_TERMCHAR, &termChar));
  EXPECT_EQ(0x0Au, termChar);

  // Four bytes written, one asked for: nothing lands beside the caller's byte.
  struct {
    BYTE value = 0;
    BYTE guard[7] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  } narrow;
  EXPECT_EQ(S_OK, session.GetAttribute(VI_ATTR_TMO_VALUE, &narrow.value));
  // 2000 is 0x7D0, so the low byte 0xD0 (208) is all that reaches the caller.
  EXPECT_EQ(2000 & 0xFF, narrow.value);
  for (BYTE b : narrow.guard) EXPECT_EQ(0xAA, b);

  USHORT port = 0;
  EXPECT_EQ(S_OK, session.GetAttribute(VI_ATTR_TCPIP_PORT, &port));
  EXPECT_EQ(5025, port);
  // Two bytes written into a 64-bit value preset to all ones must still read back as exactly 1.
  ULONGLONG wide = ~0ull;
  EXPECT_EQ(S_OK, session.GetAttribute(VI_ATTR_SEND_END_EN, &wide));
  EXPECT_EQ(1u, wide);
}

// On failure the termination character becomes 0 and its enabled flag false. The timeout and the
// resource name keep what the caller had.
TEST_F(VisaSessionTest, FailedAttributeReadsLeaveTheDocumentedValues) {
  OpenQuietly();
  visa.FailAttribute(VI_ATTR_TERMCHAR);
  visa.FailAttribute(VI_ATTR_TERMCHAR_EN);
  visa.FailAttribute(VI_ATTR_TMO_VALUE);
  visa.FailAttribute(VI_ATTR_RSRC_NAME);
  EXPECT_CALL(reporter, ReportHresult(static_cast<HRESULT>(0x8004001Du), _)).Times(4);

  char termChar = 'x';
  EXPECT_EQ(static_cast<HRESULT>(0x8004001Du), session.GetTerminationCharacter(&termChar));
  EXPECT_EQ(0, termChar);
  bool enabled = true;
  EXPECT_EQ(static_cast<HRESULT>(0x8004001Du), session.GetTerminationCharacterEnabled(&enabled));
  EXPECT_FALSE(enabled);
  LONG timeout = 1234;
  EXPECT_EQ(static_cast<HRESULT>(0x8004001Du), session.GetTimeout(&timeout));
  EXPECT_EQ(1234, timeout);
  CString name("before");
  EXPECT_EQ(static_cast<HRESULT>(0x8004001Du), session.GetResourceName(name));
  EXPECT_EQ("before", name);
}

// A USB resource is opened without termination settings. Its interface type maps to
// VisaInterfaceTypeUsb, and its class and name are read back from the library.
TEST_F(VisaSessionTest, SessionInformationOfTheOpenResource) {
  visa.interfaceType = VI_INTF_USB;
  visa.resourceClass = "INSTR";
  visa.resourceName = "USB0::0x1234::0x5678::SN1::INSTR";
  ASSERT_EQ(S_OK, Open(visa.resourceName.c_str()));
  VisaInterfaceTypeEnum type = VisaInterfaceTypeOther;
  EXPECT_EQ(S_OK, session.GetInterfaceType(&type));
  EXPECT_EQ(VisaInterfaceTypeUsb, type);
  CString text;
  EXPECT_EQ(S_OK, session.GetResourceClass(text));
  EXPECT_EQ("INSTR", text);
  EXPECT_EQ(S_OK, session.GetResourceName(text));
  EXPECT_EQ("USB0::0x1234::0x5678::SN1::INSTR", text);
}

// ---------------------------------------------------------------- status byte, lock

TEST_F(VisaSessionTest, StatusByteClearAndUnlockReachTheInstrumentSession) {
  OpenQuietly();
  visa.statusByte = 0x51;
  SHORT statusByte = 0;
  // The status byte 0x51 arrives in the caller's SHORT unchanged.
  EXPECT_EQ(S_OK, session.ReadStatusBte(&statusByte));
  EXPECT_EQ(0x51, statusByte);
  EXPECT_EQ(S_OK, session.Clear());
  EXPECT_EQ(S_OK, session.Unlock());
  // Each of the three calls goes to the instrument session, 201.
  EXPECT_THAT(visa.calls, ElementsAre("viReadSTB(201)", "viClear(201)", "viUnlock(201)"));
}

// A successful lock replaces the key with the one the library granted.
TEST_F(VisaSessionTest, LockHandsOutTheGrantedKeyOnlyOnSuccess) {
  OpenQuietly();
  CString key("old");
  EXPECT_EQ(S_OK, session.Lock(SessionAccessModeShared, 500, "wanted", key));
  EXPECT_EQ("granted-key", key);

  key = "old";
  visa.Script("viLock", VI_ERROR_RSRC_LOCKED);
  // VI_ERROR_RSRC_LOCKED maps to 0x8004000F and is reported. The caller's key stays as it was.
  EXPECT_CALL(reporter, ReportHresult(static_cast<HRESULT>(0x8004000Fu), _));
  EXPECT_EQ(static_cast<HRESULT>(0x8004000Fu), session.Lock(SessionAccessModeExclusive, 500, "", key));
  EXPECT_EQ("old", key);
}

// ---------------------------------------------------------------- the driver's provider

TEST(ZorvekScopeIoProviderTest, IsAVisaSessionWithNothingOfItsOwn) {
  // Equal sizes show the provider adds no data members to the session it derives from.
  static_assert(std::is_base_of_v<CVisaCSession, CZorvekScopeIoProvider>);
  static_assert(sizeof(CZorvekScopeIoProvider) == sizeof(CVisaCSession));
  CZorvekScopeIoProvider provider;
  IIoSession& io = provider;
  EXPECT_EQ(S_OK, io.Close());  // never opened: no library call, nothing to close
  IVisaCSession& visa = provider;
  // Each accessor returns the provider itself, viewed as the requested interface.
  EXPECT_EQ(static_cast<IVisaCLowLevelIo*>(&provider), visa.GetLowLevelIo());
  EXPECT_EQ(static_cast<IVisaCSessionInfo*>(&provider), visa.GetSessionInfo());
  EXPECT_EQ(static_cast<IVisaCMemoryIo*>(&provider), visa.GetMemoryIo());
  EXPECT_EQ(static_cast<IVisaCDirectIo*>(&provider), visa.GetDirectIo());
  EXPECT_EQ(static_cast<IVisaCEventManager*>(&provider), visa.GetEventManager());
}

}  // namespace

// The driver's instrument status poll ("*ESR?;DDR?;CMR?;EXR?"), its
// instrument error queue and the ErrorQuery body: over a scripted session
// (the calls made, each register value and reply shape), against the
// instrument emulator on 127.0.0.1 (the registers as the instrument reports
// them, a reply of three fields, a reply that never comes), and through the
// COM ErrorQuery of a simulated session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/MessageTable.h"
#include "core/MethodInfo.h"
#include "platform/ComRuntime.h"
#include "platform/OleAuto.h"
#include "scope/ZorvekScope.h"
#include "tests/support/NotImplIoSession.h"
#include "tools/emulator/Emulator.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The result the poll returns when the reply does not hold exactly four fields. An ESR error bit
// among the first four fields outranks it: "16;0;0;0;0" returns E_FAIL, yet the device clear is
// still sent.
constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059);
// A transfer failure the scripted session is told to return; the tests expect the poll to pass it
// back unchanged.
constexpr HRESULT kIoGeneral = static_cast<HRESULT>(0x80044214);
// How PollSession records the poll's one write. All four queries go in a single message, with the
// end flag set and timeout -2; Escaped has turned the newline into the two characters \n.
constexpr char kPollWrite[] = "WriteStringNoPoll(\"*ESR?;DDR?;CMR?;EXR?\\n\", end, -2)";
// The record of the single read that follows the write, using the same timeout.
constexpr char kPollRead[] = "ReadStringNoPoll(-2)";
// The COM error description that the poll leaves on the thread when the field count is wrong.
// TakeErrorText compares against it.
constexpr char kFieldCountText[] =
    "ZorvekScope: Unexpected response from the instrument.\r\n"
    "The register query returned an expected number of register values.";

// Both Poll and ErrorQuery run their call context under IIviDriverUtility's ErrorQuery, so both
// fixtures share this one method info.
const CMethodInfo kErrorQueryCall(IID_IIviDriverUtility, "IIviDriverUtility", "ErrorQuery");

// One instrument error as the queue holds it.
struct Entry {
  ULONG code;
  std::string message;
  // The defaulted equality lets whole vectors of entries be compared with EXPECT_EQ.
  bool operator==(const Entry&) const = default;
};

// Lets gtest print an entry's code and message when an expectation on entries fails.
void PrintTo(const Entry& entry, std::ostream* os) { *os << "{" << entry.code << ", \"" << entry.message << "\"}"; }

// The text of the calling thread's COM error object, taken; empty when there is none.
std::string TakeErrorText() {
  CComPtr<IErrorInfo> info;
  // GetErrorInfo returns S_FALSE when no error object is set, so anything but S_OK means there is
  // no text. A successful call also clears the thread's error object, so a second call returns
  // empty.
  if (GetErrorInfo(0, &info.p) != S_OK || !info) return std::string();
  BSTR description = nullptr;
  info->GetDescription(&description);
  std::string text = BstrToAnsi(description);
  SysFreeString(description);
  return text;
}

// A session that answers the poll's two transfers from a script and records
// every call; any other transfer fails with E_NOTIMPL.
class PollSession : public NotImplIoSession {
 public:
  // Each write, read and clear in the order the driver made them, formatted to match kPollWrite,
  // kPollRead and "Clear".
  std::vector<std::string> calls;
  // One reply per read.
  std::deque<std::string> replies;
  // Returned from every write and read; a test sets one of these to make the poll's transfer fail.
  HRESULT writeResult = S_OK;
  HRESULT readResult = S_OK;

  HRESULT WriteStringNoPoll(const char* text, bool end, LONG timeout) override {
    calls.push_back("WriteStringNoPoll(\"" + Escaped(text) + "\", " + (end ? "end" : "no end") + ", " +
                    std::to_string(timeout) + ")");
    return writeResult;
  }
  HRESULT ReadStringNoPoll(CString& reply, LONG timeout) override {
    calls.push_back("ReadStringNoPoll(" + std::to_string(timeout) + ")");
    // A failed read leaves the caller's reply untouched and uses up no scripted reply.
    if (FAILED(readResult)) return readResult;
    // With the script exhausted, the reply keeps whatever the caller passed in, and readResult is
    // still returned.
    if (!replies.empty()) {
      reply = replies.front().c_str();
      replies.pop_front();
    }
    return readResult;
  }
  // Records the device clear that the poll sends after a failed transfer or a bad field count.
  HRESULT Clear() override {
    calls.push_back("Clear");
    return S_OK;
  }

 private:
  static std::string Escaped(const char* text) {
    std::string out;
    // Only the newline is escaped, so the recorded write text stays on one line and compares equal
    // to kPollWrite.
    for (const char* c = text; *c != '\0'; ++c) out += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    return out;
  }
};

// The driver with its session replaced by the scripted one.
class PollScope : public ZorvekScope {
 public:
  // Every transfer the driver makes goes to the scripted session owned by this object, never to a
  // real instrument.
  IIoSession* GetIoSession() override { return &session; }
  PollSession session;
};

// Copies m_errorQueue oldest first into comparable entries, without taking any of them out.
std::vector<Entry> QueueOf(const ZorvekScope& scope) {
  std::vector<Entry> entries;
  for (const ErrorQueueEntry& entry : scope.m_errorQueue) entries.push_back({entry.m_code, entry.m_message.Str()});
  return entries;
}

// ---------------------------------------------------------------- scripted session

class StatusPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(S_OK, CComObject<PollScope>::CreateInstance(&m_scope));
    m_scope->AddRef();
    // The poll only talks to the instrument with this flag set; some tests turn it off to check
    // that no I/O happens.
    m_scope->m_queryInstrumentStatus = true;
    // Drops any error object left on the thread, so TakeErrorText sees only what this test's poll
    // set.
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    // CreateInstance hands out the object with a reference count of zero, so releasing the one
    // AddRef destroys it.
    m_scope->Release();
    CoUninitialize();
  }

  // The poll as the session runs it after an operation of a COM call.
  HRESULT Poll() {
    zv::CallContextScope call(m_scope, kErrorQueryCall);
    return m_scope->PollInstrumentStatus();
  }

  // ErrorQuery's body, as its COM entry calls it.
  Entry ErrorQuery() {
    zv::CallContextScope call(m_scope, kErrorQueryCall);
    // Starts at -1 so that a code ErrorQuery never wrote cannot pass as 0.
    LONG code = -1;
    BSTR message = nullptr;
    EXPECT_EQ(S_OK, m_scope->IIviDriverUtility_ErrorQueryImpl(&code, &message));
    // "<null>" keeps a message that was never written apart from an empty one.
    Entry answer{static_cast<ULONG>(code), message == nullptr ? "<null>" : BstrToAnsi(message)};
    SysFreeString(message);
    return answer;
  }

  PollSession& session() { return m_scope->session; }

  CComObject<PollScope>* m_scope = nullptr;
};

struct RegisterCase {
  const char* reply;
  HRESULT result;
  std::vector<Entry> queued;
  // For example, "0;0;0" and "0;0;0;0;0" both set this, while "0;0;0;0" does not.
  bool clears;  // a reply without exactly four fields: message 23 and a device clear
};

void PrintTo(const RegisterCase& c, std::ostream* os) { *os << '"' << c.reply << '"'; }

class StatusPollRegisterTest : public StatusPollTest, public ::testing::WithParamInterface<RegisterCase> {};

// Each case scripts a single reply. The session must see exactly the write and the read, plus a
// Clear only when the field count is wrong.
TEST_P(StatusPollRegisterTest, DecodesTheFourRegisters) {
  const RegisterCase& c = GetParam();
  session().replies.push_back(c.reply);

  EXPECT_EQ(c.result, Poll());

  std::vector<std::string> calls{kPollWrite, kPollRead};
  if (c.clears) calls.push_back("Clear");
  EXPECT_EQ(calls, session().calls);
  EXPECT_EQ(c.queued, QueueOf(*m_scope));
  // Cases that do not clear must leave no COM error object, so ESR error bits fail the poll
  // silently.
  EXPECT_EQ(c.clears ? kFieldCountText : "", TakeErrorText());
}

// The DDR messages for bits 1 and 2, reused below; "0;3;0;0" sets both bits and queues both
// entries in bit order.
const Entry kChannel1Overload{1, "Channel 1 overload condition detected."};
const Entry kChannel2Overload{2, "Channel 2 overload condition detected."};

// Worked example: "0;129;13;21" has ESR 0, so the poll succeeds. DDR 129 splits into bits 1 and
// 128, queued in bit order, and then come CMR 13 and EXR 21. In "4;0;2;0", ESR bit 4 fails the
// poll, yet the CMR entry is still queued. "0;112;-3;-21" has DDR bits 16, 32 and 64, none of
// which has a message.
INSTANTIATE_TEST_SUITE_P(
    Replies, StatusPollRegisterTest,
    ::testing::Values(
        RegisterCase{"0;0;0;0", S_OK, {}, false},
        // Operation complete (1) and power on (128) are no errors.
        RegisterCase{"129;0;0;0", S_OK, {}, false},
        // Query, device-dependent, execution and command error each fail the poll, without a report.
        RegisterCase{"4;0;0;0", E_FAIL, {}, false}, RegisterCase{"8;0;0;0", E_FAIL, {}, false},
        RegisterCase{"16;0;0;0", E_FAIL, {}, false}, RegisterCase{"32;0;0;0", E_FAIL, {}, false},
        // Device-dependent errors alone queue their entries but do not fail the poll.
        RegisterCase{"0;3;0;0", S_OK, {kChannel1Overload, kChannel2Overload}, false},
        RegisterCase{"4;0;2;0", E_FAIL, {{2, "Illegal header path."}}, false},
        // Values without a message make no entry.
        RegisterCase{"0;0;8;0", S_OK, {}, false}, RegisterCase{"0;0;0;52", S_OK, {}, false},
        RegisterCase{"0;112;-3;-21", S_OK, {}, false},
        // The three registers together, in DDR, CMR, EXR order.
        RegisterCase{"0;129;13;21",
                     S_OK,
                     {kChannel1Overload,
                      {128, "External input overload condition detected."},
                      {13, "Extra bytes detected during definite length data block transfer."},
                      {21, "Permission error. The command cannot be executed in local mode."}},
                     false},
        // Fields are read as atoi does; runs of separators count as one.
        RegisterCase{" +32xyz;0;0;0", E_FAIL, {}, false}, RegisterCase{";;0;;1;0;;0;", S_OK, {kChannel1Overload}, false},
        // Fewer than four fields: message 23, a device clear, nothing evaluated.
        RegisterCase{"0;0;0", kUnexpectedResponse, {}, true}, RegisterCase{"32;1;0", kUnexpectedResponse, {}, true},
        RegisterCase{"", kUnexpectedResponse, {}, true},
        // More than four: message 23 and a device clear, then the first four count.
        RegisterCase{"0;0;0;0;0", kUnexpectedResponse, {}, true},
        RegisterCase{"0;1;0;0;7", kUnexpectedResponse, {kChannel1Overload}, true},
        RegisterCase{"16;0;0;0;0", E_FAIL, {}, true}));

// Every register value in a range, against the message tables of the
// instrument's manual: each value with a message makes exactly that entry.
struct TableCase {
  const char* name;
  // A DDR value is taken as a bit index, so each register value tried has exactly one bit set.
  int field;  // 1 = DDR (one bit at a time), 2 = CMR, 3 = EXR
  // The inclusive range of values tried; for DDR it is bit indexes 0 to 30, so the shifted value
  // stays a positive LONG.
  LONG first;
  LONG last;
  // The whole message table. Any value in the range that is not listed here must queue nothing.
  std::vector<Entry> messages;
};

class StatusPollMessageTableTest : public StatusPollTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(StatusPollMessageTableTest, EachValueMakesItsMessageOrNone) {
  const TableCase& c = GetParam();
  for (LONG value = c.first; value <= c.last; ++value) {
    // Worked example: for DDR, value 7 gives register 128 and the external input message, while
    // value 4 gives 16, which has no message.
    const LONG registerValue = c.field == 1 ? (LONG{1} << value) : value;
    LONG fields[4] = {0, 0, 0, 0};
    // Only the field under test is set and ESR stays 0, so every poll here must return S_OK.
    fields[c.field] = registerValue;
    char reply[64];
    std::snprintf(reply, sizeof reply, "%d;%d;%d;%d", fields[0], fields[1], fields[2], fields[3]);
    session().replies.push_back(reply);
    // Empties the queue on each pass, so each value's entries are judged on their own.
    m_scope->ClearErrorQueue();

    EXPECT_EQ(S_OK, Poll()) << reply;
    std::vector<Entry> expected;
    for (const Entry& entry : c.messages) {
      // At most one table entry can match, since the expected entries are selected by comparing
      // each entry's code with the single register value.
      if (static_cast<LONG>(entry.code) == registerValue) expected.push_back(entry);
    }
    EXPECT_EQ(expected, QueueOf(*m_scope)) << reply;
  }
}

// Names each instantiated test after its register, such as DeviceDependent.
INSTANTIATE_TEST_SUITE_P(
    Registers, StatusPollMessageTableTest,
    ::testing::Values(
        TableCase{"DeviceDependent",
                  1,
                  0,
                  30,
                  {{1, "Channel 1 overload condition detected."},
                   {2, "Channel 2 overload condition detected."},
                   {4, "Channel 3 overload condition detected."},
                   {8, "Channel 4 overload condition detected."},
                   {128, "External input overload condition detected."},
                   {256, "Channel 1 hardware failure detected."},
                   {512, "Channel 2 hardware failure detected."},
                   {1024, "Channel 3 hardware failure detected."},
                   {2048, "Channel 4 hardware failure detected."},
                   {4096, "Trigger hardware failure detected."},
                   {8192, "Timebase hardware failure detected."}}},
        TableCase{"Command",
                  2,
                  -2,
                  20,
                  {{1, "Unrecognized command/query header."},
                   {2, "Illegal header path."},
                   {3, "Illegal number."},
                   {4, "Illegal number suffix."},
                   {5, "Unrecognized keyword."},
                   {6, "String error."},
                   {7, "GET embedded in another message."},
                   {10, "Arbitrary data block expected."},
                   {11, "Non-digit character in byte count field of arbitrary data block."},
                   {12, "EOI detected during definite length data block transfer."},
                   {13, "Extra bytes detected during definite length data block transfer."}}},
        TableCase{"Execution",
                  3,
                  -2,
                  70,
                  {{21, "Permission error. The command cannot be executed in local mode."},
                   {22,
                    "Environment error. The oscilloscope is not configured to correctly process a command. For "
                    "instance, the oscilloscope cannot be set to RIS at a slow timebase."},
                   {23, "Option error. The command applies to an option which has not been installed."},
                   {24, "Unresolved parsing error."},
                   {25, "Parameter error. Too many parameters specified."},
                   {26, "Non-implemented command."},
                   {27, "Parameter missing. A parameter was expected by the command."},
                   {30, "Hex data error. A non-hexadecimal character has been detected in a hex data block."},
                   {31, "Waveform error. The amount of data received does not correspond to descriptor indicators."},
                   {32, "Waveform descriptor error. An invalid waveform descriptor has been detected."},
                   {33, "Waveform text error. A corrupted waveform user text has been detected."},
                   {34, "Waveform time error. Invalid RIS or TRIG time data has been detected."},
                   {35, "Waveform data error. Invalid waveform data have been detected."},
                   {36, "Panel setup error. An invalid panel setup data block has been detected."},
                   {50, "No mass storage present when user attempted to access it."},
                   {51, "Mass storage not formatted when user attempted to access it."},
                   {53,
                    "Mass storage was write protected when user attempted to create a file, to delete a file, or to "
                    "format the device."},
                   {54, "Bad mass storage detected during formatting."},
                   {55, "Mass storage root directory full. Cannot add directory."},
                   {56, "Mass storage full when user attempted to write to it."},
                   {57, "Mass storage file sequence numbers exhausted (999 reached)."},
                   {58, "Mass storage file not found."},
                   {59, "Requested directory not found."},
                   {61, "Mass storage filename not DOS compatible, or illegal filename."},
                   {62, "Cannot write on mass storage because filename already exists."}}}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// A reply that would fail the poll and queue an entry is ignored: with the flag off, the poll
// makes no call and returns S_OK.
TEST_F(StatusPollTest, WithQueryInstrumentStatusOffThePollDoesNothing) {
  m_scope->m_queryInstrumentStatus = false;
  session().replies.push_back("32;1;0;0");
  EXPECT_EQ(S_OK, Poll());
  EXPECT_THAT(session().calls, IsEmpty());
  EXPECT_THAT(QueueOf(*m_scope), IsEmpty());
}

// The write's failure is returned as it is, a device clear follows, and no read is attempted.
TEST_F(StatusPollTest, AFailedWriteClearsTheDeviceAndReadsNothing) {
  session().writeResult = kIoGeneral;
  EXPECT_EQ(kIoGeneral, Poll());
  EXPECT_THAT(session().calls, ElementsAre(kPollWrite, "Clear"));
}

// A failed read is followed by a clear, and no register is evaluated, so nothing is queued.
TEST_F(StatusPollTest, AFailedReadClearsTheDevice) {
  session().readResult = kIoGeneral;
  EXPECT_EQ(kIoGeneral, Poll());
  EXPECT_THAT(session().calls, ElementsAre(kPollWrite, kPollRead, "Clear"));
  EXPECT_THAT(QueueOf(*m_scope), IsEmpty());
}

// ---------------------------------------------------------------- the bounded queue

TEST_F(StatusPollTest, AFullQueueDropsItsOldestEntriesAndCountsThem) {
  // The fill loop and the later checks use this capacity so that they need no fixed size.
  const std::size_t capacity = ZorvekScope::kMaxErrorQueueEntries;
  // Codes 0 to capacity-1 fill the queue, so after two drops the oldest remaining code is 2.
  for (std::size_t i = 0; i < capacity; ++i) m_scope->AddErrorQueueEntry(static_cast<ULONG>(i), "old");
  EXPECT_EQ(capacity, m_scope->GetErrorQueueCount());
  EXPECT_EQ(0u, m_scope->GetDroppedErrorCount());

  // A poll that finds two more errors pushes the two oldest out.
  session().replies.push_back("0;3;0;0");
  // The two DDR entries push out codes 0 and 1. The count stays at capacity, and the dropped count
  // becomes 2.
  EXPECT_EQ(S_OK, Poll());
  EXPECT_EQ(capacity, m_scope->GetErrorQueueCount());
  EXPECT_EQ(2u, m_scope->GetDroppedErrorCount());
  EXPECT_EQ(2u, m_scope->m_errorQueue.front().m_code);
  EXPECT_EQ(kChannel2Overload, (Entry{m_scope->m_errorQueue.back().m_code, m_scope->m_errorQueue.back().m_message.Str()}));

  // ResetState empties the queue and forgets the count.
  m_scope->ResetState();
  EXPECT_EQ(0u, m_scope->GetErrorQueueCount());
  EXPECT_EQ(0u, m_scope->GetDroppedErrorCount());
}

// Entries come out first in, first out. On an empty queue the call returns false and leaves the
// out-parameter as it was, as the 99 shows.
TEST_F(StatusPollTest, TakeErrorQueueEntryHandsOutTheOldestFirst) {
  m_scope->AddErrorQueueEntry(7, "seventh");
  m_scope->AddErrorQueueEntry(2, "second");
  ErrorQueueEntry entry;
  ASSERT_TRUE(m_scope->TakeErrorQueueEntry(entry));
  EXPECT_EQ(7u, entry.m_code);
  EXPECT_EQ("seventh", entry.m_message);
  ASSERT_TRUE(m_scope->TakeErrorQueueEntry(entry));
  EXPECT_EQ(2u, entry.m_code);
  entry = ErrorQueueEntry{99, "untouched"};
  EXPECT_FALSE(m_scope->TakeErrorQueueEntry(entry));
  EXPECT_EQ(99u, entry.m_code);
}

// ---------------------------------------------------------------- ErrorQuery

const Entry kNoError{0, "No error."};

// ESR 8 fails ErrorQuery's own poll, but the DDR entry is queued first and handed straight out. No
// clear is sent, because ESR errors do not trigger one.
TEST_F(StatusPollTest, ErrorQueryHandsOutTheEntryItsOwnFailingPollQueued) {
  session().replies.push_back("8;1;0;0");
  EXPECT_EQ(kChannel1Overload, ErrorQuery());
  EXPECT_THAT(session().calls, ElementsAre(kPollWrite, kPollRead));
  EXPECT_THAT(QueueOf(*m_scope), IsEmpty());
}

// Entries survive in the queue between calls. Each ErrorQuery polls once more and then takes a
// single entry.
TEST_F(StatusPollTest, ErrorQueryHandsOutEntriesAnEarlierPollQueuedOneAtATime) {
  // An operation's poll found two device-dependent errors; it did not fail.
  session().replies.push_back("0;3;0;0");
  ASSERT_EQ(S_OK, Poll());

  // ErrorQuery's own polls find nothing new: the queued entries still come out, oldest first.
  session().replies.assign({"0;0;0;0", "0;0;0;0", "0;0;0;0"});
  EXPECT_EQ(kChannel1Overload, ErrorQuery());
  EXPECT_EQ(kChannel2Overload, ErrorQuery());
  // With the queue empty, ErrorQuery answers code 0 and "No error.".
  EXPECT_EQ(kNoError, ErrorQuery());
  // Four writes in all: one from the earlier Poll and one from each ErrorQuery.
  EXPECT_EQ(4u, std::count(session().calls.begin(), session().calls.end(), std::string(kPollWrite)));
}

// The read failure stays set for both calls, yet each ErrorQuery returns S_OK. The entry queued
// beforehand comes out first, and then "No error.".
TEST_F(StatusPollTest, ErrorQuerySucceedsWhateverItsPollReturned) {
  m_scope->AddErrorQueueEntry(4, "Illegal number suffix.");
  session().readResult = kIoGeneral;
  EXPECT_EQ((Entry{4, "Illegal number suffix."}), ErrorQuery());
  EXPECT_EQ(kNoError, ErrorQuery());
  EXPECT_THAT(QueueOf(*m_scope), IsEmpty());
}

// With the flag off, ErrorQuery neither writes nor reads, yet queued entries are still handed out.
TEST_F(StatusPollTest, ErrorQueryWithQueryInstrumentStatusOffAsksNothing) {
  m_scope->m_queryInstrumentStatus = false;
  EXPECT_EQ(kNoError, ErrorQuery());
  m_scope->AddErrorQueueEntry(12, "EOI detected during definite length data block transfer.");
  EXPECT_EQ((Entry{12, "EOI detected during definite length data block transfer."}), ErrorQuery());
  EXPECT_THAT(session().calls, IsEmpty());
}

// Simulation skips the poll even with the flag on, so the scripted failing reply is never read and
// nothing is queued.
TEST_F(StatusPollTest, ErrorQueryWhileSimulatingAsksNothing) {
  m_scope->m_simulate = true;
  session().replies.push_back("32;1;0;0");
  EXPECT_EQ(kNoError, ErrorQuery());
  EXPECT_THAT(session().calls, IsEmpty());
}

// ---------------------------------------------------------------- against the emulator

// The driver's VISA session, counting the device clears the driver sends.
class CountingProvider : public CZorvekScopeIoProvider {
 public:
  // Counts the clear and then forwards it to the real provider, so the device still receives it.
  HRESULT Clear() override {
    ++clears;
    return CZorvekScopeIoProvider::Clear();
  }
  std::atomic<int> clears{0};
};

class EmulatorScope : public ZorvekScope {
 public:
  // A real session to the emulator, with the clear counter wrapped around it.
  IIoSession* GetIoSession() override { return &provider; }
  CountingProvider provider;
};

class StatusPollEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(S_OK, CComObject<EmulatorScope>::CreateInstance(&m_scope));
    m_scope->AddRef();
    m_scope->m_queryInstrumentStatus = true;
    // A socket resource on the emulator's own port.
    const std::string resource = "TCPIP0::127.0.0.1::" + std::to_string(m_emulator.Port()) + "::SOCKET";
    // The session is opened directly here instead of through Initialize.
    ASSERT_EQ(S_OK, m_scope->provider.Open(resource.c_str(), m_scope, m_scope->GetErrorReporter(), m_scope));
    ASSERT_EQ(S_OK, m_scope->provider.SetTimeout(10000));
  }
  void TearDown() override {
    // The session is closed while the scope still exists, before the last reference is released.
    m_scope->provider.Close();
    m_scope->Release();
    CoUninitialize();
  }

  HRESULT Poll() {
    // This fixture's SetUp does not clear the thread's error object, so each Poll clears it here.
    SetErrorInfo(0, nullptr);
    zv::CallContextScope call(m_scope, kErrorQueryCall);
    return m_scope->PollInstrumentStatus();
  }

  // Sets the values the emulator reports for its next register queries.
  void SetRegisters(std::int32_t esr, std::int32_t ddr, std::int32_t cmr, std::int32_t exr) {
    zv::emu::Registers registers;
    registers.esr = esr;
    registers.ddr = ddr;
    registers.cmr = cmr;
    registers.exr = exr;
    m_emulator.SetRegisters(registers);
  }

  zv::emu::Emulator m_emulator;
  CComObject<EmulatorScope>* m_scope = nullptr;
};

TEST_F(StatusPollEmulatorTest, ReadsTheFourRegistersInOneQuery) {
  struct Row {
    std::int32_t esr, ddr, cmr, exr;
    HRESULT result;
    std::vector<Entry> queued;
  };
  const Row rows[] = {
      {0, 0, 0, 0, S_OK, {}},
      {32, 0, 0, 0, E_FAIL, {}},
      {0, 3, 0, 0, S_OK, {kChannel1Overload, kChannel2Overload}},
      {4, 0, 2, 0, E_FAIL, {{2, "Illegal header path."}}},
  };
  for (const Row& row : rows) {
    SetRegisters(row.esr, row.ddr, row.cmr, row.exr);
    // Clears the log and the queue on each row, so they hold only this row's query and entries.
    m_emulator.ClearLog();
    m_scope->ClearErrorQueue();

    EXPECT_EQ(row.result, Poll()) << row.esr << ";" << row.ddr << ";" << row.cmr << ";" << row.exr;
    EXPECT_EQ(row.queued, QueueOf(*m_scope));
    // One program message of four queries; the instrument clears the registers it reads.
    std::vector<std::string> message;
    for (const zv::emu::LogEntry& entry : m_emulator.Log()) message.push_back(entry.raw);
    // The emulator logs each query of the one message separately, which is why there are four
    // entries for a single write.
    EXPECT_THAT(message, ElementsAre("*ESR?;", "DDR?;", "CMR?;", "EXR?\n"));
    // After the poll, all four registers read back as zero.
    EXPECT_EQ(zv::emu::Registers{}, m_emulator.GetRegisters());
  }
  // No row, not even the failing ESR ones, makes the driver clear the device.
  EXPECT_EQ(0, m_scope->provider.clears.load());
}

TEST_F(StatusPollEmulatorTest, AReplyOfThreeFieldsIsReportedAndClearsTheDevice) {
  // An instrument that does not know EXR? answers three fields.
  m_emulator.AddRule("EXR?", zv::emu::Reply::None());
  // Although ESR 32 and DDR 1 are set, nothing is evaluated for a three-field reply, so no entry
  // is queued.
  SetRegisters(32, 1, 0, 0);

  EXPECT_EQ(kUnexpectedResponse, Poll());
  EXPECT_EQ(kFieldCountText, TakeErrorText());
  EXPECT_EQ(1, m_scope->provider.clears.load());
  EXPECT_THAT(QueueOf(*m_scope), IsEmpty());
}

TEST_F(StatusPollEmulatorTest, AFailedReadClearsTheDeviceAndReturnsTheFailure) {
  zv::emu::ReplyFaults closeInstead;
  closeInstead.close = zv::emu::ReplyFaults::Close::BeforeReply;
  // The emulator drops the connection instead of replying, so the read fails.
  m_emulator.FaultNextReply(closeInstead);

  const HRESULT hr = Poll();
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  // The read's own failure is returned, not the field-count result.
  EXPECT_NE(kUnexpectedResponse, hr);
  EXPECT_EQ(1, m_scope->provider.clears.load());
  EXPECT_THAT(QueueOf(*m_scope), IsEmpty());
}

TEST_F(StatusPollEmulatorTest, ErrorQueryHandsOutTheInstrumentsErrorsOldestFirst) {
  auto errorQuery = [&] {
    zv::CallContextScope call(m_scope, kErrorQueryCall);
    LONG code = -1;
    BSTR message = nullptr;
    EXPECT_EQ(S_OK, m_scope->IIviDriverUtility_ErrorQueryImpl(&code, &message));
    // Unlike the fixture's version, this lambda expects a message and does not check for null.
    Entry answer{static_cast<ULONG>(code), BstrToAnsi(message)};
    SysFreeString(message);
    return answer;
  };
  // A failed operation left a device-dependent and an execution error.
  SetRegisters(8 | 16, 1, 0, 23);
  ASSERT_EQ(E_FAIL, Poll());
  // A later command error, flagged in CMR only.
  SetRegisters(0, 0, 5, 0);

  EXPECT_EQ(kChannel1Overload, errorQuery());
  EXPECT_EQ((Entry{23, "Option error. The command applies to an option which has not been installed."}), errorQuery());
  EXPECT_EQ((Entry{5, "Unrecognized keyword."}), errorQuery());
  EXPECT_EQ(kNoError, errorQuery());
}

// ---------------------------------------------------------------- through the COM entry

TEST(StatusPollComTest, ErrorQueryOfASimulatedSessionAnswersNoErrorThenQueuedEntries) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CComObject<ZorvekScope>* scope = nullptr;
  ASSERT_EQ(S_OK, CComObject<ZorvekScope>::CreateInstance(&scope));
  scope->AddRef();
  {
    // The cast selects one base so the pointer converts unambiguously; each CComQIPtr then queries
    // for its own interface.
    CComQIPtr<IIviDriver> driver(static_cast<IIviDriverUtility*>(scope));
    CComQIPtr<IIviDriverUtility> utility(static_cast<IIviDriverUtility*>(scope));
    ASSERT_TRUE(driver && utility);
    const CComBSTR resource("TCPIP0::127.0.0.1::1::SOCKET");
    // Simulate=True makes Initialize succeed with no instrument on port 1, and ErrorQuery then
    // makes no I/O.
    const CComBSTR options("Simulate=True");
    // The COM path requires an initialized session before ErrorQuery, unlike the Impl calls above.
    ASSERT_EQ(S_OK, driver->Initialize(resource, VARIANT_FALSE, VARIANT_FALSE, options));

    LONG code = -1;
    CComBSTR message;
    EXPECT_EQ(S_OK, utility->ErrorQuery(&code, &message));
    EXPECT_EQ(0, code);
    EXPECT_EQ("No error.", BstrToAnsi(message));

    // What a poll left in the queue is handed out, without any I/O.
    scope->AddErrorQueueEntry(1, "Channel 1 overload condition detected.");
    CComBSTR queued;
    EXPECT_EQ(S_OK, utility->ErrorQuery(&code, &queued));
    EXPECT_EQ(1, code);
    EXPECT_EQ("Channel 1 overload condition detected.", BstrToAnsi(queued));

    EXPECT_EQ(S_OK, driver->Close());
  }
  scope->Release();
  CoUninitialize();
}

}  // namespace

// The session core over a scripted bus: open and close, the not-open answer,
// terminators, the per-call time-out, the poll rules of every transfer form,
// the string and byte transfers, and the recovery from a reply that arrives
// after its read timed out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "io/IoSession.h"
#include "platform/OleAuto.h"
#include "tests/io/TransferTestSupport.h"

namespace {

using ::testing::_;
using ::testing::Return;
using zv::test::CountingPoller;
using zv::test::ScriptedIoSession;
using zv::test::ScriptedLowLevelIo;
using zv::test::ScriptedSessionTest;

// The session passes on whatever the mocked reporter returns, so these codes are simply the
// defaults set in SetUp; kInstrumentError is what a failing poller hands back, and kTimeout is the
// scripted bus's own time-out result.
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701Du);
constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80047058u);
constexpr HRESULT kInstrumentError = static_cast<HRESULT>(0x80047001u);
constexpr HRESULT kTimeout = ScriptedLowLevelIo::kTimeout;

class IoSessionTest : public ScriptedSessionTest<> {
 protected:
  void SetUp() override {
    // ON_CALL only sets a default return value. Tests that don't care about the argument still get
    // these codes, and tests that check the parameter name add their own EXPECT_CALL.
    ON_CALL(reporter, ReportNullPointerForCurrentMethod(_, _)).WillByDefault(Return(kNullPointer));
    ON_CALL(reporter, ReportNotInitialized(_)).WillByDefault(Return(kNotInitialized));
  }
};

// Operations that need the buffer, each called once.
const std::vector<std::pair<const char*, std::function<HRESULT(ScriptedIoSession&)>>>& BufferOperations() {
  // The list is built once, as a function-local static. Each entry calls one buffer-backed method
  // with -2 as its time-out, so the same list can check both a never-opened session and a closed
  // one.
  static const std::vector<std::pair<const char*, std::function<HRESULT(ScriptedIoSession&)>>> operations = {
      {"FlushWrite", [](ScriptedIoSession& s) { return s.FlushWrite(true, -2); }},
      {"DiscardRead", [](ScriptedIoSession& s) { return s.DiscardRead(-2); }},
      {"PollStatus", [](ScriptedIoSession& s) { return s.PollStatus(); }},
      {"SetBufferSize", [](ScriptedIoSession& s) { return s.SetBufferSize(2, 100); }},
      {"GetReadBufferSize",
       [](ScriptedIoSession& s) {
         // The out-pointer points at a real variable, so a kNotInitialized answer can't be
         // confused with a null-pointer answer.
         LONG c = 0;
         return s.GetReadBufferSize(&c);
       }},
      {"GetWriteBufferSize",
       [](ScriptedIoSession& s) {
         LONG c = 0;
         return s.GetWriteBufferSize(&c);
       }},
      {"WriteString", [](ScriptedIoSession& s) { return s.WriteString("*CLS", true, -2); }},
      {"WriteBytesNoPoll", [](ScriptedIoSession& s) { return s.WriteBytesNoPoll('x', true, -2); }},
      {"ReadString",
       [](ScriptedIoSession& s) {
         CString r;
         return s.ReadString(r, -2);
       }},
      {"ReadStringNoPoll<BSTR>",
       [](ScriptedIoSession& s) {
         BSTR r = nullptr;
         return s.ReadStringNoPoll(&r, -2);
       }},
      {"ReadBytes<char>",
       [](ScriptedIoSession& s) {
         char c = 0;
         return s.ReadBytes(&c, -2);
       }},
      {"QueryString",
       [](ScriptedIoSession& s) {
         CString r;
         return s.QueryString("*IDN?", r, -2);
       }},
      {"LowLevelRead",
       [](ScriptedIoSession& s) {
         BYTE b[4];
         ULONG n = 0;
         return s.LowLevelRead(b, 4, &n, -2);
       }},
      {"LowLevelWriteString", [](ScriptedIoSession& s) { return s.LowLevelWriteString(CString("X"), nullptr, -2); }},
  };
  return operations;
}

// Before Open, the session reports line-feed terminators and big-endian order. SetBigEndian is
// ignored because there is no buffer to hold the setting.
TEST_F(IoSessionTest, NewSessionHasLineFeedTerminatorsAndAnswersNotOpen) {
  EXPECT_EQ(session.GetReadTerminator(), CString("\n"));
  EXPECT_EQ(session.GetWriteTerminator(), CString("\n"));
  EXPECT_TRUE(session.GetBigEndian());
  session.SetBigEndian(false);  // no buffer to keep it: harmless
  EXPECT_TRUE(session.GetBigEndian());

  for (const auto& [name, call] : BufferOperations()) {
    // The operation's name is streamed into the failure message, so a failure in the loop shows
    // which entry failed.
    EXPECT_EQ(call(session), kNotInitialized) << name;
  }
  // Every operation failed before it touched the bus, the time-out setter or the poller.
  EXPECT_TRUE(session.io.calls.empty()) << "nothing reached the bus";
  EXPECT_TRUE(session.timeoutCalls.empty());
  EXPECT_EQ(poller.polls, 0);
}

TEST_F(IoSessionTest, ClosedSessionAnswersNotOpen) {
  Open();
  // Without the end flag, the text stays in the write buffer. This is what lets the test see Close
  // discard it rather than send it.
  ASSERT_EQ(session.WriteString("PENDING", false, -2), S_OK);
  EXPECT_EQ(session.Close(), S_OK);
  for (const auto& [name, call] : BufferOperations()) {
    EXPECT_EQ(call(session), kNotInitialized) << name;
  }
  EXPECT_TRUE(session.io.writes.empty()) << "Close drops pending output";
}

TEST_F(IoSessionTest, OpenWithANullArgumentLeavesAnOpenSessionAlone) {
  Open();
  ASSERT_EQ(session.WriteString("PEND", false, -2), S_OK);
  // The answer is plain E_POINTER, not the reporter's kNullPointer. Each call nulls a different
  // one of the last three arguments, and none of them disturbs the open session or its pending
  // "PEND".
  EXPECT_EQ(session.Open("X", &poller, &reporter, nullptr), E_POINTER);
  EXPECT_EQ(session.Open("X", nullptr, &reporter, &enums), E_POINTER);
  EXPECT_EQ(session.Open("X", &poller, nullptr, &enums), E_POINTER);
  EXPECT_EQ(session.FlushWrite(true, -2), S_OK);
  EXPECT_EQ(session.io.Written(), "PEND\n");
}

TEST_F(IoSessionTest, ReopenDropsPendingOutputAndRestoresDefaults) {
  Open();
  // This moves the buffer state away from the defaults, so the checks after the second Open show
  // that the defaults were restored.
  ASSERT_EQ(session.SetBufferSize(2, 100), S_OK);
  session.SetBigEndian(false);
  ASSERT_EQ(session.WriteString("PEND", false, -2), S_OK);
  Open();
  LONG readCapacity = 0;
  LONG writeCapacity = 0;
  EXPECT_EQ(session.GetReadBufferSize(&readCapacity), S_OK);
  EXPECT_EQ(session.GetWriteBufferSize(&writeCapacity), S_OK);
  EXPECT_EQ(readCapacity, 4096);
  EXPECT_EQ(writeCapacity, 4096);
  EXPECT_TRUE(session.GetBigEndian());
  // The flush sends nothing, so the second Open discarded "PEND" instead of keeping it or sending
  // it.
  EXPECT_EQ(session.FlushWrite(true, -2), S_OK);
  EXPECT_TRUE(session.io.writes.empty());
}

TEST_F(IoSessionTest, TerminatorsSetWhileClosedApplyAtTheNextOpen) {
  session.SetReadTerminator("\r\n");
  session.SetWriteTerminator("\r\n");
  Open();
  // Term-char handling on the scripted bus is off. Getting "AB" back therefore shows that the
  // session stripped the "\r\n" read terminator itself.
  session.io.termCharEnabled = false;
  // The reply is queued as soon as the command is written, like an instrument that answers
  // immediately.
  session.io.onWrite = [this](const std::string&) { session.io.QueueReply("AB\r\n", true); };
  CString reply;
  EXPECT_EQ(session.QueryStringNoPoll("Q", reply, -2), S_OK);
  EXPECT_EQ(reply, CString("AB"));
  EXPECT_EQ(session.io.Written(), "Q\r\n");

  // Changed while open, they take effect at once.
  session.SetWriteTerminator(";");
  EXPECT_EQ(session.WriteString("X", true, -2), S_OK);
  EXPECT_EQ(session.io.writes.back().bytes, "X;");
}

struct TimeoutCase {
  // The time-out passed to the call, together with the exact sequence of time-out getter and
  // setter calls the session is expected to make.
  LONG requested;
  std::vector<std::string> calls;
};

TEST_F(IoSessionTest, CallTimeoutCoversTheTransferAndIsRestoredAlsoAfterAFailure) {
  Open();
  // -2 and -5 leave the time-out alone, so there are no calls. -1 and 500 are applied. For
  // example, 500 gives Get, Set(500), and then Set(2000) to restore the session's value.
  const TimeoutCase cases[] = {
      {-2, {}},
      {-5, {}},
      {-1, {"Get", "Set(-1)", "Set(2000)"}},
      {500, {"Get", "Set(500)", "Set(2000)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    LONG inForce = 0;
    session.io.onWrite = [&](const std::string&) { inForce = session.timeout; };
    session.timeoutCalls.clear();
    EXPECT_EQ(session.WriteString("X", true, c.requested), S_OK);
    EXPECT_EQ(session.timeoutCalls, c.calls);
    // This is the value in force during the write: the requested one for -1 and above, and the
    // session's 2000 for anything lower.
    EXPECT_EQ(inForce, c.requested > -2 ? c.requested : 2000);
    // The buffered write is recorded with -2. The per-call value is applied by changing the
    // session's time-out around the transfer, not by passing it down.
    EXPECT_EQ(session.io.writes.back().timeout, -2) << "the buffer keeps the session's time-out";

    // A read that times out restores the previous value all the same.
    session.timeoutCalls.clear();
    CString reply;
    // Nothing is queued, so the read fails with kTimeout. The same Get/Set/restore sequence still
    // runs.
    EXPECT_EQ(session.ReadStringNoPoll(reply, c.requested), kTimeout);
    EXPECT_EQ(session.timeoutCalls, c.calls);
    EXPECT_EQ(session.timeout, 2000);
  }
}

// ---------------------------------------------------------------- poll rules

struct PollCase {
  // The arrange step prepares the bus and poller. polls and result are the expected poll count and
  // return value of the call.
  const char* name;
  std::function<void(ScriptedIoSession&, CountingPoller&)> arrange;
  std::function<HRESULT(ScriptedIoSession&)> call;
  int polls;
  HRESULT result;
};

// A poll runs once after a successful transfer that ends a message: a write with the end flag, or
// a read that reaches or discards to the message end. NoPoll forms, unfinished messages and failed
// transfers never poll, and a failing poll's error becomes the call's result.
std::vector<PollCase> PollCases() {
  auto reply10 = [](ScriptedIoSession& s, CountingPoller&) { s.io.QueueReply("0123456789\n", false); };
  auto nothing = [](ScriptedIoSession&, CountingPoller&) {};
  auto failWrite = [](ScriptedIoSession& s, CountingPoller&) { s.io.FailNextWrite(kTimeout); };
  auto pollFails = [](ScriptedIoSession& s, CountingPoller& p) {
    s.io.QueueReply("1\n", false);
    p.result = kInstrumentError;
  };
  // The array is static so the capture-less lambdas can refer to it, and it outlives this
  // function.
  static const BYTE bytes[] = {'A', 'B'};
  return {
      {"WriteString end", nothing, [](ScriptedIoSession& s) { return s.WriteString("*CLS", true, -2); }, 1, S_OK},
      {"WriteString no end", nothing, [](ScriptedIoSession& s) { return s.WriteString("*CLS", false, -2); }, 0, S_OK},
      {"WriteString failed", failWrite, [](ScriptedIoSession& s) { return s.WriteString("*CLS", true, -2); }, 0,
       kTimeout},
      {"WriteString<BSTR> end", nothing,
       [](ScriptedIoSession& s) {
         BSTR text = AnsiToBstr("*CLS");
         const HRESULT hr = s.WriteString(text, true, -2);
         SysFreeString(text);
         return hr;
       },
       1, S_OK},
      {"WriteString<CString> end", nothing,
       [](ScriptedIoSession& s) { return s.WriteString(CString("*CLS"), true, -2); }, 1, S_OK},
      {"WriteStringNoPoll end", nothing, [](ScriptedIoSession& s) { return s.WriteStringNoPoll("*CLS", true, -2); }, 0,
       S_OK},
      {"WriteBytes<BYTE*> end", nothing, [](ScriptedIoSession& s) { return s.WriteBytes(bytes, 2, nullptr, true, -2); },
       1, S_OK},
      {"WriteBytes<BYTE*> no end", nothing,
       [](ScriptedIoSession& s) { return s.WriteBytes(bytes, 2, nullptr, false, -2); }, 0, S_OK},
      {"WriteBytes<char> end", nothing, [](ScriptedIoSession& s) { return s.WriteBytes('A', true, -2); }, 1, S_OK},
      {"WriteBytes<SAFEARRAY> end", nothing,
       [](ScriptedIoSession& s) {
         // This is a two-byte vector with lower bound 0. The caller still owns it and destroys it
         // after the write.
         SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 2);
         const HRESULT hr = s.WriteBytes(array, 2, nullptr, true, -2);
         SafeArrayDestroy(array);
         return hr;
       },
       1, S_OK},
      {"ReadBytes<BYTE*> no discard", reply10,
       [](ScriptedIoSession& s) {
         // Only 3 of the 10 queued characters fit. Without discard the message stays open
         // (S_MORE_DATA, no poll); with discard the rest is dropped and the call polls once.
         BYTE b[3];
         return s.ReadBytes(b, 3, nullptr, false, -2);
       },
       0, S_MORE_DATA},
      {"ReadBytes<BYTE*> discard", reply10,
       [](ScriptedIoSession& s) {
         BYTE b[3];
         return s.ReadBytes(b, 3, nullptr, true, -2);
       },
       1, S_OK},
      {"ReadBytes<SAFEARRAY> discard", reply10,
       [](ScriptedIoSession& s) {
         SAFEARRAY* array = nullptr;
         const HRESULT hr = s.ReadBytes(&array, 3, true, -2);
         SafeArrayDestroy(array);
         return hr;
       },
       1, S_OK},
      {"ReadBytes<char> mid-message", reply10,
       [](ScriptedIoSession& s) {
         // Even though the message continues, the polling char form returns S_OK and polls. The
         // NoPoll form below reports S_MORE_DATA instead.
         char c = 0;
         return s.ReadBytes(&c, -2);
       },
       1, S_OK},
      {"ReadBytesNoPoll<char> mid-message", reply10,
       [](ScriptedIoSession& s) {
         char c = 0;
         return s.ReadBytesNoPoll(&c, -2);
       },
       0, S_MORE_DATA},
      {"ReadString", reply10,
       [](ScriptedIoSession& s) {
         CString r;
         return s.ReadString(r, -2);
       },
       1, S_OK},
      {"ReadString timed out", nothing,
       [](ScriptedIoSession& s) {
         CString r;
         return s.ReadString(r, -2);
       },
       0, kTimeout},
      {"ReadString poll fails", pollFails,
       [](ScriptedIoSession& s) {
         CString r;
         return s.ReadString(r, -2);
       },
       1, kInstrumentError},
      {"QueryStringNoPoll", reply10,
       [](ScriptedIoSession& s) {
         CString r;
         return s.QueryStringNoPoll("Q?", r, -2);
       },
       0, S_OK},
      {"LowLevelRead", reply10,
       [](ScriptedIoSession& s) {
         // Reading 3 of the 10 characters still polls once, because low-level transfers poll after
         // any success.
         BYTE b[3];
         ULONG n = 0;
         return s.LowLevelRead(b, 3, &n, -2);
       },
       1, S_OK},
      {"LowLevelReadString<CString>", reply10,
       [](ScriptedIoSession& s) {
         CString r;
         return s.LowLevelReadString(r, 3, -2);
       },
       1, S_OK},
      {"LowLevelWrite", nothing,
       [](ScriptedIoSession& s) {
         ULONG n = 0;
         return s.LowLevelWrite(bytes, 2, &n, -2);
       },
       1, S_OK},
      {"LowLevelWriteString<CString>", nothing,
       [](ScriptedIoSession& s) { return s.LowLevelWriteString(CString("AB"), nullptr, -2); }, 1, S_OK},
      {"LowLevelWrite failed", failWrite,
       [](ScriptedIoSession& s) {
         ULONG n = 0;
         return s.LowLevelWrite(bytes, 2, &n, -2);
       },
       0, kTimeout},
  };
}

TEST_F(IoSessionTest, PollRunsAfterASuccessThatCompletesTheMessage) {
  for (const auto& c : PollCases()) {
    SCOPED_TRACE(c.name);
    Open();
    // Reopening resets the session. DropInput also empties the scripted bus, so a reply left
    // unread by a previous case can't feed this one.
    session.io.DropInput();
    // A fresh poller, so neither the count nor a failure result carries over from the previous
    // case.
    poller = CountingPoller();
    c.arrange(session, poller);
    EXPECT_EQ(c.call(session), c.result);
    EXPECT_EQ(poller.polls, c.polls);
  }
}

TEST_F(IoSessionTest, PollIsOutsideTheCallTimeout) {
  Open();
  LONG atPoll = 0;
  poller.onPoll = [&] { atPoll = session.timeout; };
  EXPECT_EQ(session.WriteString("X", true, 500), S_OK);
  // The poll sees 2000, so the per-call 500 was already restored before polling.
  EXPECT_EQ(atPoll, 2000);
}

// ---------------------------------------------------------------- transfers

TEST_F(IoSessionTest, WriteStringEndsTheMessageInOneTransferThenPolls) {
  Open();
  std::size_t writesAtPoll = 0;
  poller.onPoll = [&] { writesAtPoll = session.io.writes.size(); };
  EXPECT_EQ(session.WriteString("*CLS", true, -2), S_OK);
  ASSERT_EQ(session.io.writes.size(), 1u);
  EXPECT_EQ(session.io.writes[0].bytes, "*CLS\n");
  EXPECT_TRUE(session.io.writes[0].end);
  // The poll ran after the single write that carried the text together with its terminator.
  EXPECT_EQ(writesAtPoll, 1u);

  EXPECT_EQ(session.WriteString("*RST\n", true, -2), S_OK);
  // The text already ends with the write terminator, so none is appended.
  EXPECT_EQ(session.io.writes.back().bytes, "*RST\n") << "no second terminator";
}

// The 10001 bytes (text plus "\n") arrive as 4096 + 4096 + 1809. Every read asks for the full
// 4096-byte capacity.
TEST_F(IoSessionTest, ReadStringReadsALongReplyInCapacityChunks) {
  Open();
  std::string text(10000, 'x');
  // A repeating digit pattern makes misordered or repeated chunks visible in the comparison.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('0' + i % 10);
  session.io.QueueReply(text + "\n", false);
  CString reply;
  EXPECT_EQ(session.ReadStringNoPoll(reply, -2), S_OK);
  EXPECT_EQ(reply.Str(), text);
  ASSERT_EQ(session.io.reads.size(), 3u);
  for (const auto& read : session.io.reads) EXPECT_EQ(read.count, 4096u);
}

TEST_F(IoSessionTest, ReadStringKeepsTheTextBeforeAZeroByte) {
  Open();
  // The length is given explicitly because the literal contains a zero byte. The reply ends at
  // that byte and "CD" is dropped.
  session.io.QueueReply(std::string("AB\0CD\n", 6), false);
  CString reply;
  EXPECT_EQ(session.ReadStringNoPoll(reply, -2), S_OK);
  EXPECT_EQ(reply, CString("AB"));
}

TEST_F(IoSessionTest, ReadStringInBstrForm) {
  Open();
  // The byte above 0x7F checks that the text survives the conversion to a BSTR and back.
  session.io.QueueReply("caf\xE9\n", false);
  BSTR reply = nullptr;
  EXPECT_EQ(session.ReadString(&reply, -2), S_OK);
  EXPECT_EQ(BstrToAnsi(reply), "caf\xE9");
  SysFreeString(reply);

  // The null out-pointer is reported with the parameter name "pbstrResult", and the call returns
  // whatever the reporter returns.
  EXPECT_CALL(reporter, ReportNullPointerForCurrentMethod(CString("pbstrResult"), _)).WillOnce(Return(kNullPointer));
  EXPECT_EQ(session.ReadStringNoPoll(static_cast<BSTR*>(nullptr), -2), kNullPointer);
}

TEST_F(IoSessionTest, ReadBytesTakesPartOfTheMessageOrDropsTheRest) {
  Open();
  session.io.QueueReply("0123456789\n", false);
  session.io.QueueReply("NEXT\n", false);
  BYTE data[3] = {};
  LONG n = 0;
  // "012" is taken and "3456789\n" stays buffered. The next call takes "345", and its discard
  // drops the rest, so the following read starts at "NEXT".
  EXPECT_EQ(session.ReadBytesNoPoll(data, 3, &n, false, -2), S_MORE_DATA);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 3), "012");
  EXPECT_EQ(session.ReadBytes(data, 3, &n, true, -2), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 3), "345");
  // Only the polling ReadBytes call polled; the NoPoll call before it did not.
  EXPECT_EQ(poller.polls, 1);
  CString next;
  EXPECT_EQ(session.ReadStringNoPoll(next, -2), S_OK);
  EXPECT_EQ(next, CString("NEXT"));
}

TEST_F(IoSessionTest, ReadCharPollsAfterEveryCharacterAndReportsThePoll) {
  Open();
  session.io.QueueReply("AB\n", false);
  char ch = 0;
  EXPECT_EQ(session.ReadBytes(&ch, -2), S_OK);
  EXPECT_EQ(ch, 'A');
  EXPECT_EQ(session.ReadBytes(&ch, -2), S_OK);
  EXPECT_EQ(ch, 'B');
  EXPECT_EQ(poller.polls, 2);
  // One bus read filled the buffer, and both characters were served from it, each followed by a
  // poll.
  EXPECT_EQ(session.io.reads.size(), 1u);
}

TEST_F(IoSessionTest, QueryStringSendsTheCommandReadsTheReplyAndPollsOnce) {
  Open();
  AnswerEveryCommandWith("ZORVEK,ZS-8,123,1.0\n");
  std::size_t readsAtPoll = 0;
  poller.onPoll = [&] { readsAtPoll = session.io.reads.size(); };
  CString reply;
  EXPECT_EQ(session.QueryString("*IDN?", reply, -2), S_OK);
  EXPECT_EQ(reply, CString("ZORVEK,ZS-8,123,1.0"));
  ASSERT_EQ(session.io.writes.size(), 1u);
  EXPECT_EQ(session.io.writes[0].bytes, "*IDN?\n");
  EXPECT_TRUE(session.io.writes[0].end);
  EXPECT_EQ(poller.polls, 1);
  // The poll saw one completed read, so it runs after the reply is read, not between the write and
  // the read.
  EXPECT_EQ(readsAtPoll, 1u) << "the poll follows the read";

  BSTR bstrReply = nullptr;
  EXPECT_EQ(session.QueryString("*IDN?", &bstrReply, -2), S_OK);
  EXPECT_EQ(BstrToAnsi(bstrReply), "ZORVEK,ZS-8,123,1.0");
  SysFreeString(bstrReply);
}

TEST_F(IoSessionTest, QueryWithoutAPlaceForTheReplySendsNothing) {
  Open();
  // Both forms report the missing out-pointer before anything is written, so the bus sees no
  // command.
  EXPECT_CALL(reporter, ReportNullPointerForCurrentMethod(CString("pbstrResult"), _))
      .Times(2)
      .WillRepeatedly(Return(kNullPointer));
  EXPECT_EQ(session.QueryString("*IDN?", static_cast<BSTR*>(nullptr), -2), kNullPointer);
  EXPECT_EQ(session.QueryStringNoPoll("*IDN?", static_cast<BSTR*>(nullptr), -2), kNullPointer);
  EXPECT_TRUE(session.io.writes.empty());
}

TEST_F(IoSessionTest, LowLevelTransfersBypassTheBuffer) {
  Open();
  ASSERT_EQ(session.WriteString("PENDING", false, -2), S_OK);
  ULONG n = 0;
  EXPECT_EQ(session.LowLevelWriteString(CString("RAW"), &n, -2), S_OK);
  // n counts the three bytes of "RAW" written straight to the bus.
  EXPECT_EQ(n, 3u);
  // "PENDING" is still in the buffer and is neither flushed first nor mixed into the raw write.
  EXPECT_EQ(session.io.Written(), "RAW") << "pending output is not sent first";
}

TEST_F(IoSessionTest, LateReplyIsNotTakenAsTheAnswerToTheNextQuery) {
  Open();
  CString reply;
  // The read times out after 500 ms, and the reply is queued only afterwards, like a late answer.
  EXPECT_EQ(session.QueryString("*IDN?", reply, 500), kTimeout);  // the instrument is slow ...
  session.io.QueueReply("ZORVEK,ZS-8,123,1.0\n", false);          // ... and answers after all

  AnswerEveryCommandWith("1\n");
  EXPECT_EQ(session.QueryString("*OPC?", reply, -2), S_OK);
  EXPECT_EQ(reply, CString("1"));
  // A single clear before the next command drops the late reply, so "1" is read instead of the
  // stale answer.
  EXPECT_EQ(session.clears, 1);
  EXPECT_EQ(session.io.writes.back().bytes, "*OPC?\n");

  EXPECT_EQ(session.QueryString("*OPC?", reply, -2), S_OK);
  // The clear happens only on the first message after the failure; later queries don't clear.
  EXPECT_EQ(session.clears, 1) << "only the first message after the failure clears";
}

TEST_F(IoSessionTest, ClearDropsBothSidesOfTheBuffer) {
  Open();
  session.io.QueueReply("OLD\n", false);
  char ch = 0;
  // Reading one character leaves "LD\n" buffered, and "STALE" waits in the write buffer. Clear
  // must drop both.
  ASSERT_EQ(session.ReadBytesNoPoll(&ch, -2), S_MORE_DATA);
  ASSERT_EQ(session.WriteString("STALE", false, -2), S_OK);
  ASSERT_EQ(session.Clear(), S_OK);
  AnswerEveryCommandWith("NEW\n");
  CString reply;
  EXPECT_EQ(session.QueryStringNoPoll("Q", reply, -2), S_OK);
  EXPECT_EQ(reply, CString("NEW"));
  // Only "Q\n" reached the bus, so the stale pending text was never sent.
  EXPECT_EQ(session.io.Written(), "Q\n");
}

TEST_F(IoSessionTest, QueriesFromTwoThreadsEachGetTheirOwnReply) {
  Open();
  // The instrument echoes each command as its reply.
  session.io.onWrite = [this](const std::string& command) { session.io.QueueReply(command, false); };
  // Each thread runs 300 queries. A reply that is missing, fails, or belongs to the other thread
  // counts as a mismatch, so any interleaving of one query's write and read with the other's would
  // show up.
  auto client = [this](const char* command, int* mismatches) {
    for (int i = 0; i < 300; ++i) {
      CString reply;
      if (session.QueryStringNoPoll(command, reply, -2) != S_OK || reply != CString(command)) ++*mismatches;
    }
  };
  int mismatchesA = 0;
  int mismatchesB = 0;
  std::thread a(client, "CHANNEL_A?", &mismatchesA);
  std::thread b(client, "CHANNEL_B?", &mismatchesB);
  a.join();
  b.join();
  EXPECT_EQ(mismatchesA, 0);
  EXPECT_EQ(mismatchesB, 0);
}

}  // namespace

// The formatted writes, reads and queries of the session over a scripted bus:
// what goes out as one message, what is left of a reply afterwards, which
// time-out each step runs under, when the status poll runs, and the session
// that is not open. One query of each kind also goes through the socket
// backend to the instrument emulator on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "io/IoSession.h"
#include "io/ZorvekScopeIoProvider.h"
#include "tests/io/TransferTestSupport.h"
#include "tools/emulator/Emulator.h"

namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using zv::test::NoEnums;
using zv::test::NoPoll;
using zv::test::ScriptedIoSession;
using zv::test::ScriptedLowLevelIo;
using zv::test::ScriptedSessionTest;
using namespace std::chrono_literals;

constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8004701Du);
constexpr HRESULT kInstrumentError = static_cast<HRESULT>(0x80047001u);
constexpr HRESULT kTimeout = ScriptedLowLevelIo::kTimeout;
// The time-out ScriptedIoSession opens with; every expected "Set(2000)" in the time-out logs below
// is this value being put back when a scope ends.
constexpr LONG kSessionTimeout = 2000;  // ScriptedIoSession's own

// A scripted session that notes the session time-out in force at every
// transfer on the bus.
class TimeoutRecordingSession : public ScriptedIoSession {
 public:
  // Each entry is the session's own `timeout` member at the moment a bus transfer starts, not the
  // per-call `t` argument, so the vectors show which time-out scope was in force around the
  // transfer.
  std::vector<LONG> readTimeouts;
  std::vector<LONG> writeTimeouts;

  // Records before forwarding, so the value noted is the one in force when the transfer begins;
  // the base result is returned unchanged.
  HRESULT LowLevelReadNoPoll(BYTE* buffer, ULONG count, ULONG* countRead, LONG t) override {
    readTimeouts.push_back(timeout);
    return ScriptedIoSession::LowLevelReadNoPoll(buffer, count, countRead, t);
  }
  // The CString and BSTR string reads are recorded as well, so whichever read form the session
  // uses shows up in readTimeouts.
  HRESULT LowLevelReadStringNoPoll(CString& text, ULONG count, LONG t) override {
    readTimeouts.push_back(timeout);
    return ScriptedIoSession::LowLevelReadStringNoPoll(text, count, t);
  }
  HRESULT LowLevelReadStringNoPoll(BSTR* text, ULONG count, LONG t) override {
    readTimeouts.push_back(timeout);
    return ScriptedIoSession::LowLevelReadStringNoPoll(text, count, t);
  }
  // Writes are recorded apart from reads so a query can be checked for one write under the call's
  // time-out.
  HRESULT LowLevelWriteNoPoll(const BYTE* buffer, ULONG count, ULONG* countWritten, LONG t) override {
    writeTimeouts.push_back(timeout);
    return ScriptedIoSession::LowLevelWriteNoPoll(buffer, count, countWritten, t);
  }
};

// Runs every test on a TimeoutRecordingSession, so each one can inspect the per-transfer time-outs
// next to the bus log and the poll count.
class FormattedTransferTest : public ScriptedSessionTest<TimeoutRecordingSession> {
 protected:
  void SetUp() override {
    // The not-open checks compare results exactly, so the reporter must hand back a fixed code
    // instead of the NiceMock default.
    ON_CALL(reporter, ReportNotInitialized(_)).WillByDefault(Return(kNotInitialized));
    // Each poll records the time-out in force while it runs, which tells a poll under the
    // session's time-out from one inside a call's scope.
    poller.onPoll = [this] { pollTimeouts.push_back(session.timeout); };
  }
  std::vector<LONG> pollTimeouts;
};

// ---------------------------------------------------------------- not open

TEST_F(FormattedTransferTest, NotOpenEveryFormOfTheThreeFamiliesAnswersMessage12AndLeavesTheArgumentsAlone) {
  using Call = std::function<HRESULT(ScriptedIoSession&, zv::FormatArgs&)>;
  // `w` takes one integer and `r` stores into a LONG, so one argument list can feed either family;
  // both are captured by reference in the lambdas below.
  const CString w("C%d:VDIV?");
  const CString r("%ld");
  // Every form of the Printf, Scanf and Queryf families, named for SCOPED_TRACE; the Timed and V
  // forms pass 500 so a time-out scope would show in timeoutCalls if one were opened.
  const std::vector<std::pair<const char*, Call>> calls = {
      {"Printf", [&](ScriptedIoSession& s, zv::FormatArgs& a) { return s.Printf(w, a); }},
      {"PrintfNoPoll", [&](ScriptedIoSession& s, zv::FormatArgs& a) { return s.PrintfNoPoll(w, a); }},
      {"VPrintf", [&](ScriptedIoSession& s, zv::FormatArgs& a) { return s.VPrintf(w, a, 500); }},
      {"VPrintfNoPoll", [&](ScriptedIoSession& s, zv::FormatArgs& a) { return s.VPrintfNoPoll(w, a, 500); }},
      {"Scanf", [&](ScriptedIoSession& s, zv::FormatArgs& a) { return s.Scanf(r, a); }},
      {"ScanfNoPoll", [&](ScriptedIoSession& s, zv::FormatArgs& a) { return s.ScanfNoPoll(r, a); }},
      {"TimedScanf", [&](ScriptedIoSession& s, zv::FormatArgs& a) { return s.TimedScanf(r, 500, a); }},
      {"TimedScanfNoPoll", [&](ScriptedIoSession& s, zv::FormatArgs& a) { return s.TimedScanfNoPoll(r, 500, a); }},
      {"VScanf", [&](ScriptedIoSession& s, zv::FormatArgs& a) { return s.VScanf(r, a, 500); }},
      {"VScanfNoPoll", [&](ScriptedIoSession& s, zv::FormatArgs& a) { return s.VScanfNoPoll(r, a, 500); }},
      {"Queryf", [&](ScriptedIoSession& s, zv::FormatArgs& a) { return s.Queryf(w, r, a); }},
      {"QueryfNoPoll", [&](ScriptedIoSession& s, zv::FormatArgs& a) { return s.QueryfNoPoll(w, r, a); }},
      {"TimedQueryf", [&](ScriptedIoSession& s, zv::FormatArgs& a) { return s.TimedQueryf(w, r, 500, a); }},
      {"TimedQueryfNoPoll",
       [&](ScriptedIoSession& s, zv::FormatArgs& a) { return s.TimedQueryfNoPoll(w, r, 500, a); }},
      {"VQueryf", [&](ScriptedIoSession& s, zv::FormatArgs& a) { return s.VQueryf(w, r, a, 500); }},
      {"VQueryfNoPoll", [&](ScriptedIoSession& s, zv::FormatArgs& a) { return s.VQueryfNoPoll(w, r, a, 500); }},
  };
  // The first pass uses a session never opened, the second one opened and then closed; both must
  // refuse in the same way.
  for (const bool afterClose : {false, true}) {
    if (afterClose) {
      Open();
      ASSERT_EQ(session.Close(), S_OK);
    }
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(name);
      // Starts at 7 so that a read form storing into it before refusing would be caught.
      LONG value = 7;
      // A fresh list for each call, so Consumed() starts at zero and any argument taken before the
      // refusal would show.
      const zv::FormatArg list[] = {zv::FormatArg(2), zv::FormatArg(&value)};
      zv::FormatArgs args{std::span<const zv::FormatArg>(list)};
      EXPECT_EQ(call(session, args), kNotInitialized);
      EXPECT_EQ(args.Consumed(), 0u);
      EXPECT_EQ(value, 7);
    }
  }
  // Checked once after both passes: across all 32 calls nothing reached the bus, no time-out was
  // read or set and no poll ran.
  EXPECT_TRUE(session.io.calls.empty()) << "nothing reached the bus";
  EXPECT_TRUE(session.timeoutCalls.empty());
  EXPECT_EQ(poller.polls, 0);
}

// ---------------------------------------------------------------- writes

TEST_F(FormattedTransferTest, PrintfWithoutItemsSendsTheTextWithTerminatorAndEndThenPolls) {
  Open();
  // With no items the format is the whole text; Printf appends the write terminator, sends it with
  // END and then polls.
  EXPECT_EQ(session.Printf("*CLS"), S_OK);
  ASSERT_EQ(session.io.writes.size(), 1u);
  EXPECT_EQ(session.io.writes[0].bytes, "*CLS\n");
  EXPECT_TRUE(session.io.writes[0].end);
  EXPECT_EQ(poller.polls, 1);
  EXPECT_TRUE(session.timeoutCalls.empty()) << "no time-out of its own";
}

TEST_F(FormattedTransferTest, PrintfNoPollThenPrintfSendOneMessageWithOneTerminator) {
  Open();
  // "C%d:VDIV " with 2 gives "C2:VDIV ", which stays pending without a terminator.
  ASSERT_EQ(session.PrintfNoPoll("C%d:VDIV ", 2), S_OK);
  EXPECT_TRUE(session.io.writes.empty()) << "PrintfNoPoll leaves its text pending";
  EXPECT_EQ(poller.polls, 0);
  // "%.15g" of 0.05 gives "0.05"; it joins the pending text and the flush sends "C2:VDIV 0.05\n"
  // as one transfer.
  ASSERT_EQ(session.Printf("%.15g", 0.05), S_OK);
  ASSERT_EQ(session.io.writes.size(), 1u);
  EXPECT_EQ(session.io.writes[0].bytes, "C2:VDIV 0.05\n");
  EXPECT_TRUE(session.io.writes[0].end);
  EXPECT_EQ(poller.polls, 1);
}

TEST_F(FormattedTransferTest, VPrintfFormatsAndFlushesUnderTheCallsTimeoutAndPollsUnderTheSessions) {
  Open();
  const zv::FormatArg list[] = {zv::FormatArg(3)};
  zv::FormatArgs args{std::span<const zv::FormatArg>(list)};
  ASSERT_EQ(session.VPrintf("C%d:TRA ON", args, 500), S_OK);
  EXPECT_EQ(session.io.Written(), "C3:TRA ON\n");
  // The flush ran inside the call's scope (500) while the poll ran after the scope ended (2000).
  EXPECT_EQ(session.writeTimeouts, std::vector<LONG>{500});
  EXPECT_EQ(pollTimeouts, std::vector<LONG>{kSessionTimeout});
  EXPECT_EQ(session.timeout, kSessionTimeout);

  // VPrintfNoPoll: nothing sent, nothing polled, the time-out back afterwards.
  session.timeoutCalls.clear();
  // A new FormatArgs over the same list, because the first one has already been consumed.
  zv::FormatArgs again{std::span<const zv::FormatArg>(list)};
  ASSERT_EQ(session.VPrintfNoPoll("C%d:TRA OFF", again, 500), S_OK);
  // The scope reads the time-out, sets the call's 500 and restores 2000, even though nothing is
  // sent.
  EXPECT_EQ(session.timeoutCalls, (std::vector<std::string>{"Get", "Set(500)", "Set(2000)"}));
  // Still the one transfer from VPrintf: the NoPoll text is only pending.
  EXPECT_EQ(session.io.writes.size(), 1u);
  EXPECT_EQ(poller.polls, 1);
  // Ending the message sends the pending text with its terminator.
  ASSERT_EQ(session.FlushWrite(true, -2), S_OK);
  EXPECT_EQ(session.io.writes.back().bytes, "C3:TRA OFF\n");
}

TEST_F(FormattedTransferTest, AFailedStepEndsAWriteWithoutTheStepsAfterIt) {
  Open();
  // A formatting failure: no flush, no poll.
  EXPECT_TRUE(FAILED(session.Printf("C%d:VDIV", 0.5)));  // a real where an integer is due
  EXPECT_TRUE(session.io.writes.empty());
  EXPECT_EQ(poller.polls, 0);
  // A discard still succeeds after the failed formatting.
  EXPECT_EQ(session.DiscardRead(-2), S_OK);

  // A flush failure: no poll.
  Open();  // a fresh buffer
  session.io.FailNextWrite(kTimeout);
  // The flush failure is Printf's result and the poll is skipped.
  EXPECT_EQ(session.Printf("*CLS"), kTimeout);
  EXPECT_EQ(poller.polls, 0);

  // A poll failure is the result.
  poller.result = kInstrumentError;
  EXPECT_EQ(session.Printf("*CLS"), kInstrumentError);
  EXPECT_EQ(poller.polls, 1);
}

// ---------------------------------------------------------------- reads

TEST_F(FormattedTransferTest, ScanfDropsTheRestOfTheReplyWhileScanfNoPollLeavesItForTheNextRead) {
  Open();
  // Queued without END, so only the "\n" terminator ends the message.
  session.io.QueueReply("1,2,3\n", false);
  LONG value = 0;
  // Scanf stops after "1", drops ",2,3" and the terminator, then polls.
  EXPECT_EQ(session.Scanf("%ld", &value), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(poller.polls, 1);
  session.io.QueueReply("9\n", false);
  // Had the rest of the first reply stayed, the next message would begin with ",2,3".
  EXPECT_EQ(NextMessage(), "9") << "the rest of the first reply was dropped";

  session.io.QueueReply("1,2,3\n", false);
  // S_MORE_DATA because ",2,3\n" of the message is still unread.
  EXPECT_EQ(session.ScanfNoPoll("%ld", &value), S_MORE_DATA);
  EXPECT_EQ(value, 1);
  LONG second = 0;
  LONG third = 0;
  // The second scan continues in the same message and reaches the terminator, so the message ends
  // with S_OK.
  EXPECT_EQ(session.ScanfNoPoll(",%ld,%ld", &second, &third), S_OK);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(third, 3);
  EXPECT_EQ(poller.polls, 1) << "the NoPoll reads do not poll";
}

TEST_F(FormattedTransferTest, ScanfDropsTheRestEvenWhenItHasNotArrivedYet) {
  Open();
  // With two bytes per read, only "10" has arrived when the scan stops, so Scanf's discard has to
  // fetch ",20,30,40\n" from the bus.
  session.io.SetChunkSize(2);  // the reply comes two bytes at a time
  session.io.QueueReply("10,20,30,40\n", false);
  LONG value = 0;
  EXPECT_EQ(session.Scanf("%ld", &value), S_OK);
  EXPECT_EQ(value, 10);
  EXPECT_EQ(session.io.QueuedInput(), 0u) << "the discard read the rest off the bus";
}

TEST_F(FormattedTransferTest, AFailedScanNeitherDiscardsNorPolls) {
  Open();
  session.io.QueueReply("abc\n", false);
  LONG value = 5;
  // "abc" does not match %ld: E_UNEXPECTED, the value untouched, and neither the discard nor the
  // poll runs.
  EXPECT_EQ(session.Scanf("%ld", &value), E_UNEXPECTED);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(poller.polls, 0);
  // What the scan did not consume is still there for the next read.
  EXPECT_EQ(NextMessage(), "abc");
}

TEST_F(FormattedTransferTest, APollThatFailsReplacesTheStatusOfARead) {
  Open();
  poller.result = kInstrumentError;
  session.io.QueueReply("1\n", false);
  LONG value = 0;
  // The scan succeeded and stored 1, but the poll's failure replaces its S_OK.
  EXPECT_EQ(session.Scanf("%ld", &value), kInstrumentError);
  EXPECT_EQ(value, 1);
}

// ---------------------------------------------------------------- queries

TEST_F(FormattedTransferTest, QueryfDropsTheUnreadRestOfAnEarlierReplyBeforeSending) {
  Open();
  session.io.SetChunkSize(2);  // part of the earlier reply is still on the bus
  session.io.QueueReply("1,2,3,4,5\n", false);
  LONG value = 0;
  // Only "1," has come in; the rest of the reply waits on the bus.
  ASSERT_EQ(session.ScanfNoPoll("%ld", &value), S_MORE_DATA);

  // 99 tells whether the hook ran at all.
  std::size_t queuedAtWrite = 99;
  // Runs at the command's write: it notes what input was still queued and then queues the reply,
  // the way the instrument answers a command.
  session.io.onWrite = [&](const std::string&) {
    queuedAtWrite = session.io.QueuedInput();
    session.io.QueueReply("42\n", false);
  };
  EXPECT_EQ(session.Queryf("MEAS?", "%ld", &value), S_OK);
  // Zero means Queryf read off "2,3,4,5\n" before sending MEAS?, so the answer cannot be mixed
  // with the old reply.
  EXPECT_EQ(queuedAtWrite, 0u) << "the earlier reply was read off before the command went out";
  EXPECT_EQ(value, 42);
  EXPECT_EQ(session.io.Written(), "MEAS?\n");
  EXPECT_EQ(poller.polls, 1);
}

TEST_F(FormattedTransferTest, OneArgumentListFeedsTheWriteFormatThenTheReadFormat) {
  Open();
  // The fixture queues this reply at every write, so each query finds its answer after the command
  // goes out.
  AnswerEveryCommandWith("5.0E-01\n");
  double volts = 0;
  // 2 is taken by "C%d:VDIV?" and &volts by "%lf"; Consumed() of 2 shows the read format continued
  // where the write format stopped.
  const zv::FormatArg list[] = {zv::FormatArg(2), zv::FormatArg(&volts)};
  zv::FormatArgs args{std::span<const zv::FormatArg>(list)};
  EXPECT_EQ(session.Queryf("C%d:VDIV?", "%lf", args), S_OK);
  EXPECT_EQ(session.io.Written(), "C2:VDIV?\n");
  EXPECT_EQ(volts, 0.5);
  EXPECT_EQ(args.Consumed(), 2u);
}

TEST_F(FormattedTransferTest, AQueryLeavesTheRestOfItsReplyUnread) {
  Open();
  AnswerEveryCommandWith("1,2\n");
  LONG first = 0;
  // The reply's ",2\n" is left, so the NoPoll query reports S_MORE_DATA and does not poll.
  EXPECT_EQ(session.QueryfNoPoll("LIST?", "%ld", &first), S_MORE_DATA);
  EXPECT_EQ(poller.polls, 0);
  LONG second = 0;
  EXPECT_EQ(session.ScanfNoPoll(",%ld", &second), S_OK);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);

  // The polling form reports the poll's S_OK.
  EXPECT_EQ(session.Queryf("LIST?", "%ld", &first), S_OK);
  EXPECT_EQ(poller.polls, 1);
  EXPECT_EQ(session.ScanfNoPoll(",%ld", &second), S_OK) << "the rest stays also after the poll";
}

TEST_F(FormattedTransferTest, AFailedQueryStepEndsTheQuery) {
  Open();
  // The command cannot be formatted: nothing is sent, nothing read.
  LONG value = 0;
  // 0.5 for %d again: the query ends before its write, so its read never happens.
  EXPECT_TRUE(FAILED(session.Queryf("C%d:VDIV?", "%ld", 0.5, &value)));
  EXPECT_TRUE(session.io.writes.empty());
  EXPECT_TRUE(session.io.reads.empty());

  // The command cannot be sent: nothing is read, no poll.
  Open();
  // The reply is queued, but with the send failing the query returns kTimeout without reading or
  // polling.
  session.io.FailNextWrite(kTimeout);
  session.io.QueueReply("1\n", false);
  EXPECT_EQ(session.Queryf("X?", "%ld", &value), kTimeout);
  EXPECT_TRUE(session.io.reads.empty());
  EXPECT_EQ(poller.polls, 0);
}

// ---------------------------------------------------------------- time-out scopes

struct ScopeCase {
  const char* name;
  std::function<HRESULT(ScriptedIoSession&, LONG*)> call;
  bool writes;     // the form sends a command
  // 2000 for the V forms, whose poll runs after their scope; 500 for the Timed forms, whose poll
  // runs inside it.
  LONG pollUnder;  // the time-out in force during the poll; 0: no poll
  // Number of Get/Set(500)/Set(2000) triples expected in timeoutCalls.
  int scopes;      // time-out scopes opened (VScanf discards in a scope of its own)
};

TEST_F(FormattedTransferTest, TheTimedAndVFormsRunUnderTheCallsTimeoutAndRestoreIt) {
  // VScanf alone counts two scopes, one for the read and one for its discard; every NoPoll form
  // has pollUnder 0 because it does not poll.
  const ScopeCase cases[] = {
      {"TimedScanf", [](ScriptedIoSession& s, LONG* v) { return s.TimedScanf("%ld", 500, v); }, false, 500, 1},
      {"TimedScanfNoPoll", [](ScriptedIoSession& s, LONG* v) { return s.TimedScanfNoPoll("%ld", 500, v); }, false,
       0, 1},
      {"VScanf",
       [](ScriptedIoSession& s, LONG* v) {
         // CallWithFormatArgs packs `v` into a FormatArgs so the V form can be called with a plain
         // pointer.
         return zv::CallWithFormatArgs([&](zv::FormatArgs& a) { return s.VScanf("%ld", a, 500); }, v);
       },
       false, kSessionTimeout, 2},
      {"VScanfNoPoll",
       [](ScriptedIoSession& s, LONG* v) {
         return zv::CallWithFormatArgs([&](zv::FormatArgs& a) { return s.VScanfNoPoll("%ld", a, 500); }, v);
       },
       false, 0, 1},
      {"TimedQueryf", [](ScriptedIoSession& s, LONG* v) { return s.TimedQueryf("Q?", "%ld", 500, v); }, true, 500, 1},
      {"TimedQueryfNoPoll", [](ScriptedIoSession& s, LONG* v) { return s.TimedQueryfNoPoll("Q?", "%ld", 500, v); },
       true, 0, 1},
      {"VQueryf",
       [](ScriptedIoSession& s, LONG* v) {
         return zv::CallWithFormatArgs([&](zv::FormatArgs& a) { return s.VQueryf("Q?", "%ld", a, 500); }, v);
       },
       true, kSessionTimeout, 1},
      {"VQueryfNoPoll",
       [](ScriptedIoSession& s, LONG* v) {
         return zv::CallWithFormatArgs([&](zv::FormatArgs& a) { return s.VQueryfNoPoll("Q?", "%ld", a, 500); }, v);
       },
       true, 0, 1},
  };
  Open();
  // Two bytes per read leave most of "11,22,33\n" on the bus, so the polling forms' discard makes
  // bus reads that must also run under 500.
  session.io.SetChunkSize(2);  // the discard of the polling reads has to go to the bus
  for (const ScopeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Query forms need the reply to appear at their write; read forms need it queued beforehand.
    if (c.writes)
      AnswerEveryCommandWith("11,22,33\n");
    else
      session.io.QueueReply("11,22,33\n", false);
    // Every log is cleared per case so each expectation reflects only that case's call.
    session.timeoutCalls.clear();
    session.readTimeouts.clear();
    session.writeTimeouts.clear();
    pollTimeouts.clear();

    LONG value = 0;
    EXPECT_TRUE(SUCCEEDED(c.call(session, &value)));
    EXPECT_EQ(value, 11);
    // The inner steps keep the time-out of the scope around them.
    std::vector<std::string> scopes;
    // One Get, Set(500), Set(2000) triple per scope the form opens.
    for (int i = 0; i < c.scopes; ++i) scopes.insert(scopes.end(), {"Get", "Set(500)", "Set(2000)"});
    EXPECT_EQ(session.timeoutCalls, scopes);
    // Each(500) alone would pass on an empty log; the next line makes sure reads were actually
    // recorded.
    EXPECT_THAT(session.readTimeouts, ::testing::Each(500));
    EXPECT_FALSE(session.readTimeouts.empty());
    EXPECT_EQ(session.writeTimeouts, c.writes ? std::vector<LONG>{500} : std::vector<LONG>{});
    EXPECT_EQ(pollTimeouts, c.pollUnder != 0 ? std::vector<LONG>{c.pollUnder} : std::vector<LONG>{});
    EXPECT_EQ(session.timeout, kSessionTimeout);

    // Cleanup must not queue more replies, so the hook goes first; the discard drops what a NoPoll
    // form left and DropInput empties the bus queue for the next case.
    session.io.onWrite = nullptr;
    ASSERT_EQ(session.DiscardRead(-2), S_OK);  // what the NoPoll forms left
    session.io.DropInput();
  }
}

TEST_F(FormattedTransferTest, TimedScanfRestoresTheTimeoutAfterAFailure) {
  Open();
  LONG value = 0;
  // Nothing is queued, so the read runs out of time inside the 500 scope.
  EXPECT_EQ(session.TimedScanf("%ld", 500, &value), kTimeout);  // nothing arrives
  // The scope restores 2000 on the failure path too, and a failed read does not poll.
  EXPECT_EQ(session.timeoutCalls, (std::vector<std::string>{"Get", "Set(500)", "Set(2000)"}));
  EXPECT_EQ(session.timeout, kSessionTimeout);
  EXPECT_EQ(poller.polls, 0);
}

TEST_F(FormattedTransferTest, QueryfAndScanfKeepTheSessionsTimeout) {
  Open();
  AnswerEveryCommandWith("1\n");
  LONG value = 0;
  EXPECT_EQ(session.Queryf("Q?", "%ld", &value), S_OK);
  session.io.onWrite = nullptr;
  session.io.QueueReply("2\n", false);
  EXPECT_EQ(session.Scanf("%ld", &value), S_OK);
  // The plain forms open no scope of their own and run under the session's time-out.
  EXPECT_TRUE(session.timeoutCalls.empty());
}

// ---------------------------------------------------------------- through the socket backend

TEST(TypedTransferEmulatorTest, ANumberQueryAndAFormattedQueryReachTheInstrumentAndReadItsReplies) {
  zv::emu::Emulator emulator;
  // The emulator answers "C2:VDIV?" with "5.0E-01"; *RST, *OPC? and *IDN? are answered without a
  // rule here.
  emulator.AddRule("C2:VDIV?", zv::emu::Reply::Text("5.0E-01"));
  NiceMock<MockErrorReporter> reporter;
  NoPoll poller;
  NoEnums formatter;
  CZorvekScopeIoProvider session;
  // The socket resource names the emulator's port on the loopback address.
  const std::string resource = "TCPIP0::127.0.0.1::" + std::to_string(emulator.Port()) + "::SOCKET";
  ASSERT_EQ(S_OK, session.Open(resource.c_str(), &poller, &reporter, &formatter));
  // A large time-out so that a slow machine does not turn into a time-out failure.
  constexpr LONG kGenerous = 10000;

  LONG complete = 0;
  // "*RST;*OPC?" goes out as one line; the emulator logs two commands and *OPC? answers 1.
  EXPECT_EQ(S_OK, session.QueryNumber(CString("*RST;*OPC?"), &complete, true, kGenerous));
  EXPECT_EQ(complete, 1);

  double volts = 0;
  // The 2 fills %d of the command and &volts receives 0.5 from "5.0E-01".
  EXPECT_EQ(S_OK, session.TimedQueryf("C%d:VDIV?", "%lf", kGenerous, 2, &volts));
  EXPECT_EQ(volts, 0.5);

  // The number query left nothing behind: the identity query answers at once.
  CString idn;
  EXPECT_EQ(S_OK, session.QueryString("*IDN?", idn, kGenerous));
  EXPECT_EQ(idn.Str(), zv::emu::kDefaultIdn);
  std::vector<std::string> commands;
  // The emulator log lists the commands in arrival order, with the compound line already split at
  // ';'.
  for (const zv::emu::LogEntry& entry : emulator.Log()) commands.push_back(entry.text);
  EXPECT_EQ(commands, (std::vector<std::string>{"*RST", "*OPC?", "C2:VDIV?", "*IDN?"}));
  EXPECT_EQ(S_OK, session.Close());
}

}  // namespace

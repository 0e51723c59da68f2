// The VISA session through the library's socket backend against the
// instrument emulator on 127.0.0.1: replies in many TCP segments, a reply
// that stalls half-way, a peer that closes, and a device clear.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "io/ZorvekScopeIoProvider.h"
#include "tests/io/SessionTestSupport.h"
#include "tests/support/MockErrorReporter.h"
#include "tools/emulator/Emulator.h"

namespace {

using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::StrictMock;
using namespace std::chrono_literals;
using zv::test::NoEnums;
using zv::test::NoPoll;

// Integration tests that open a CZorvekScopeIoProvider on a socket resource served by an
// in-process emulator, then check its termination settings, reads, timeouts, error reports and
// Clear. SetUp opens the session and waits until the emulator has accepted the connection, and
// TearDown expects Close to succeed. Each test arms a fault with FaultNextReply or adds a rule
// before it sends a command. The strict mock reporter fails on any call the test did not allow.
// Its ReportHresult default copies every report into reports, which the tests inspect after the
// call.
constexpr HRESULT kIoTimeout = static_cast<HRESULT>(0x80044215u);  // "IO timeout error: %1."
constexpr HRESULT kConnectionLost = static_cast<HRESULT>(0x800400A6u);
constexpr LONG kGenerous = 10000;  // ms, for operations that are expected to succeed

// One captured ReportHresult call: the code and its message text, copied into a std::string.
struct Report {
  HRESULT hr;
  std::string text;
};

class VisaSessionIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session's timeout path returns whatever ReportIoTimeout gives, so tests compare against
    // kIoTimeout; each test that hits it still needs an EXPECT_CALL because the mock is strict.
    ON_CALL(reporter, ReportIoTimeout(_)).WillByDefault(Return(kIoTimeout));
    ON_CALL(reporter, ReportHresult(_, _)).WillByDefault(Invoke([this](HRESULT hr, const CString& text) {
      reports.push_back({hr, text.Str()});
      return hr;
    }));
    resource = "TCPIP0::127.0.0.1::" + std::to_string(emulator.Port()) + "::SOCKET";
    ASSERT_EQ(S_OK, session.Open(resource.c_str(), &poller, &reporter, &formatter));
    // Faults armed later only apply to this connection, so it must exist before any test body
    // runs.
    ASSERT_TRUE(emulator.WaitForAcceptedConnections(1, 10s));
  }
  void TearDown() override { EXPECT_EQ(S_OK, session.Close()); }

  // Declared before session, so the emulator is constructed first and destroyed after the session.
  zv::emu::Emulator emulator;
  StrictMock<MockErrorReporter> reporter;
  NoPoll poller;
  NoEnums formatter;
  CZorvekScopeIoProvider session;
  std::string resource;
  std::vector<Report> reports;
  // Holds no line feed; the unbuffered read below compares against idn + "\n".
  const std::string idn = zv::emu::kDefaultIdn;
};

TEST_F(VisaSessionIntegrationTest, OpensASocketResourceWithLineFeedTermination) {
  char termChar = 0;
  bool termCharEnabled = false;
  bool sendEnd = false;
  VisaInterfaceTypeEnum type = VisaInterfaceTypeOther;
  EXPECT_EQ(S_OK, session.GetTerminationCharacter(&termChar));
  EXPECT_EQ(S_OK, session.GetTerminationCharacterEnabled(&termCharEnabled));
  EXPECT_EQ(S_OK, session.GetSendEndEnabled(&sendEnd));
  EXPECT_EQ(S_OK, session.GetInterfaceType(&type));
  EXPECT_EQ('\n', termChar);
  EXPECT_TRUE(termCharEnabled);
  EXPECT_TRUE(sendEnd);
  EXPECT_EQ(VisaInterfaceTypeTcpip, type);
}

// The parameter is the size in bytes of each TCP piece the emulator sends.
class VisaSegmentedReplyTest : public VisaSessionIntegrationTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(VisaSegmentedReplyTest, IdentityQueryAnswerArrivesWhole) {
  zv::emu::ReplyFaults pieces;
  pieces.pieceSize = GetParam();
  // With a piece size of 7, the reply leaves in 7-byte pieces 200 microseconds apart.
  pieces.pieceGap = 200us;
  emulator.FaultNextReply(pieces);
  CString reply;
  // QueryString drops the terminator, so the reply equals idn exactly.
  ASSERT_EQ(S_OK, session.QueryString("*IDN?", reply, kGenerous));
  EXPECT_EQ(idn, reply.Str());

  // The unbuffered read ends at the line feed however the reply was cut.
  emulator.FaultNextReply(pieces);
  ULONG written = 0;
  ASSERT_EQ(S_OK, session.LowLevelWriteStringNoPoll(CString("*IDN?\n"), &written, kGenerous));
  // Six bytes: the five of "*IDN?" plus the line feed.
  EXPECT_EQ(6u, written);
  CString raw;
  // 1000 is far above the reply length, so only the line feed can end this read.
  ASSERT_EQ(S_OK, session.LowLevelReadStringNoPoll(raw, 1000, kGenerous));
  EXPECT_EQ(idn + "\n", raw.Str());
}

INSTANTIATE_TEST_SUITE_P(PieceSizes, VisaSegmentedReplyTest, ::testing::Values(1u, 2u, 3u, 7u, 16u));

TEST_F(VisaSessionIntegrationTest, AStalledReplyTimesOutWithTheCountAndRestoresTheTimeout) {
  LONG before = 0;
  ASSERT_EQ(S_OK, session.GetTimeout(&before));

  zv::emu::ReplyFaults stall;
  stall.stallHalfway = true;
  emulator.FaultNextReply(stall);
  ASSERT_EQ(S_OK, session.LowLevelWriteStringNoPoll(CString("*IDN?\n"), nullptr, kGenerous));
  // The read below must start only after half the reply is already in flight.
  ASSERT_TRUE(emulator.WaitForStall(10s));

  EXPECT_CALL(reporter, ReportIoTimeout(CString()));
  BYTE buffer[256] = {};
  ULONG received = 0;
  constexpr LONG kTimeout = 300;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kIoTimeout, session.LowLevelReadNoPoll(buffer, sizeof buffer, &received, kTimeout));
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_GE(elapsed, std::chrono::milliseconds(kTimeout));  // not before the deadline
  // The stalled emulator has sent this many bytes; for a 41-character idn, (41 + 1) / 2 gives 21.
  const std::size_t half = (idn.size() + 1) / 2;
  EXPECT_EQ(half, received);
  EXPECT_EQ(idn.substr(0, half), std::string(reinterpret_cast<const char*>(buffer), received));
  LONG after = 0;
  EXPECT_EQ(S_OK, session.GetTimeout(&after));
  // The 300 ms per-call timeout must not stay in place as the session timeout.
  EXPECT_EQ(before, after);
  // Lets the emulator finish the reply, so the test can end and TearDown can close the session.
  emulator.ReleaseStall();
}

TEST_F(VisaSessionIntegrationTest, AStalledQueryGivesTheTimeoutMessage) {
  LONG before = 0;
  ASSERT_EQ(S_OK, session.GetTimeout(&before));
  zv::emu::ReplyFaults stall;
  stall.stallHalfway = true;
  emulator.FaultNextReply(stall);

  EXPECT_CALL(reporter, ReportIoTimeout(CString()));
  CString reply("unchanged");
  // A query whose reply stalls fails with the timeout code, again with a 300 ms limit.
  EXPECT_EQ(kIoTimeout, session.QueryString("*IDN?", reply, 300));
  LONG after = 0;
  EXPECT_EQ(S_OK, session.GetTimeout(&after));
  EXPECT_EQ(before, after);
  emulator.ReleaseStall();
}

TEST_F(VisaSessionIntegrationTest, APeerThatClosesGivesAConnectionErrorAndNoSigpipe) {
  // With SIGPIPE at its default, a write to the closed peer without
  // MSG_NOSIGNAL would end this process.
  struct sigaction current {};
  ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &current));
  // The test depends on SIGPIPE having its default action, which ends the process.
  ASSERT_EQ(SIG_DFL, current.sa_handler);

  zv::emu::ReplyFaults closeInstead;
  closeInstead.close = zv::emu::ReplyFaults::Close::BeforeReply;
  emulator.FaultNextReply(closeInstead);
  // One report comes from the failed query, and at least one more from the writes below.
  EXPECT_CALL(reporter, ReportHresult(_, _)).Times(::testing::AtLeast(2));

  CString reply;
  EXPECT_EQ(kConnectionLost, session.QueryString("*IDN?", reply, kGenerous));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(kConnectionLost, reports.front().hr);
  // rfind with start 0 returns 0 only when the text begins with the prefix.
  EXPECT_EQ(0u, reports.front().text.rfind("VI_ERROR_CONN_LOST", 0)) << reports.front().text;

  // Once the peer's socket is gone, writes to it fail (the first may still be
  // taken by the kernel) and the process lives on.
  ASSERT_TRUE(emulator.WaitForOpenConnections(0, 10s));
  HRESULT written = S_OK;
  // Stops at the first failure; up to 50 tries, since the kernel may still take early writes.
  for (int attempt = 0; attempt < 50 && SUCCEEDED(written); ++attempt) {
    written = session.WriteString("*IDN?", true, kGenerous);
  }
  EXPECT_TRUE(FAILED(written));
  for (const Report& report : reports) {
    EXPECT_TRUE(FAILED(report.hr));
    // Every report, from the query or from a write, must carry a VI_ERROR_ message.
    EXPECT_EQ(0u, report.text.rfind("VI_ERROR_", 0)) << report.text;
  }
}

TEST_F(VisaSessionIntegrationTest, ClearDropsAnUnreadReplyBeforeTheNextQuery) {
  emulator.AddRule("LATE?", zv::emu::Reply::Text("stale reply"));
  ASSERT_EQ(S_OK, session.LowLevelWriteStringNoPoll(CString("LATE?\n"), nullptr, kGenerous));
  // Take the head of the reply, so the rest is known to have arrived.
  BYTE head[3];
  ULONG received = 0;
  // S_MORE_DATA with 3 bytes: the buffer filled before the terminator arrived.
  ASSERT_EQ(S_MORE_DATA, session.LowLevelReadNoPoll(head, sizeof head, &received, kGenerous));
  ASSERT_EQ(3u, received);

  // Clear must discard the rest of "stale reply", or the next query would read it instead of idn.
  EXPECT_EQ(S_OK, session.Clear());
  CString reply;
  ASSERT_EQ(S_OK, session.QueryString("*IDN?", reply, kGenerous));
  EXPECT_EQ(idn, reply.Str());
}

TEST_F(VisaSessionIntegrationTest, ClearDropsAReplyHeldInTheSessionBuffer) {
  emulator.AddRule("LATE?", zv::emu::Reply::Text("stale reply"));
  ASSERT_EQ(S_OK, session.WriteStringNoPoll("LATE?", true, kGenerous));
  // The first byte brings the whole reply into the session's read buffer.
  BYTE head[3];
  LONG received = 0;
  // Three bytes fill the buffer, so S_MORE_DATA signals that the rest is held back.
  ASSERT_EQ(S_MORE_DATA, session.ReadBytesNoPoll(head, sizeof head, &received, false, kGenerous));
  ASSERT_EQ(3, received);

  EXPECT_EQ(S_OK, session.Clear());
  ASSERT_EQ(S_OK, session.WriteStringNoPoll("*IDN?", true, kGenerous));
  CString reply;
  // Without the Clear, this read would return the buffered tail of the stale reply.
  ASSERT_EQ(S_OK, session.ReadStringNoPoll(reply, kGenerous));
  EXPECT_EQ(idn, reply.Str());
}

}  // namespace

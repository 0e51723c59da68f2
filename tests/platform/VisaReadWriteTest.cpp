// Reads and writes of the VISA library over TCP sockets against a scripted
// loopback instrument, and of its message layer over a stream that returns
// exactly the pieces it is given.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include "platform/visa/MessageChannel.h"
#include "platform/visa/visa.h"
#include "tests/platform/VisaTestPeer.h"

namespace {

using zvtest::LoopbackPeer;

// A resource manager and one session to the peer, closed at the end.
class VisaSessionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (rm_ != VI_NULL) viClose(rm_);
  }

  void Open(const LoopbackPeer& peer, ViUInt32 timeoutMs = 5000) {
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm_, peer.Resource().c_str(), VI_NO_LOCK, 2000, &vi_), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, timeoutMs), VI_SUCCESS);
  }

  ViStatus Write(const std::string& text, ViUInt32* sent = nullptr) {
    return viWrite(vi_, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), sent);
  }

  // One viRead of at most `count` bytes.
  ViStatus Read(std::size_t count, std::string& data) {
    buffer_.assign(count, 0);
    ViUInt32 got = 0xDEADBEEF;
    const ViStatus status = viRead(vi_, buffer_.data(), static_cast<ViUInt32>(count), &got);
    data.assign(reinterpret_cast<const char*>(buffer_.data()), got <= count ? got : 0);
    EXPECT_LE(got, count);
    return status;
  }

  static void ExpectPeerDone(LoopbackPeer& peer) {
    peer.Release();
    EXPECT_TRUE(peer.WaitDone());
    EXPECT_TRUE(peer.Failures().empty()) << peer.Failures().front();
  }

  ViSession rm_ = VI_NULL;
  ViSession vi_ = VI_NULL;
  std::vector<ViByte> buffer_;
};

// ------------------------------------------------------------ termination table

// One read of the plan with what it must return.
struct ExpectedRead {
  std::size_t count;
  ViStatus status;
  std::string data;
};

// The stream and reads for piece size k. Terminators fall on the last byte of
// a piece, on the first byte of the next one and two bytes before a boundary;
// an empty message and a long message spanning many pieces are added. Reads
// alternate between a large count (received straight into the caller's
// buffer), counts of 3 (served from the staging buffer), a count equal to the
// message length (terminator and count together: the terminator wins) and a
// count one short of it.
struct TerminationScript {
  std::string stream;
  std::vector<ExpectedRead> reads;
};

TerminationScript BuildTerminationScript(std::size_t k) {
  std::vector<std::string> messages;
  std::size_t pos = 0;
  auto addMessage = [&](std::size_t length) {
    std::string m;
    for (std::size_t i = 0; i + 1 < length; ++i) m.push_back(static_cast<char>('A' + (pos + i) % 26));
    m.push_back('\n');
    messages.push_back(m);
    pos += length;
  };
  for (int round = 0; round < 2; ++round) {
    for (long offset : {-1L, 0L, -2L}) {  // last byte of a piece, first of the next, before a boundary
      long target = static_cast<long>(((pos + k) / k) * k) + offset;  // index of the terminator
      while (target < static_cast<long>(pos)) target += static_cast<long>(k);
      addMessage(static_cast<std::size_t>(target) - pos + 1);
    }
  }
  addMessage(1);             // an empty message: the terminator alone
  addMessage(5000 + k);      // spans many pieces and several direct receives
  addMessage(k);             // one piece exactly

  TerminationScript script;
  for (const std::string& m : messages) script.stream += m;

  // The oracle: the first terminator within the count ends the read, else the
  // count does.
  std::size_t at = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::size_t end = at + messages[i].size();
    bool first = true;
    while (at < end) {
      const std::size_t left = end - at;
      std::size_t count = 65536;
      switch (i % 4) {
        case 1: count = 3; break;
        case 2: count = first ? left : 65536; break;
        case 3: count = first && left > 1 ? left - 1 : 65536; break;
        default: break;
      }
      first = false;
      const std::string window = script.stream.substr(at, count);
      const std::size_t term = window.find('\n');
      ExpectedRead r{count, VI_SUCCESS_MAX_CNT, window};
      if (term != std::string::npos) r = {count, VI_SUCCESS_TERM_CHAR, window.substr(0, term + 1)};
      at += r.data.size();
      script.reads.push_back(std::move(r));
    }
  }
  return script;
}

// A stream that hands out exactly the given pieces, one per Receive, and then
// times out: piece boundaries are exact, unlike on a real socket.
class PieceStream final : public zv::visa::Stream {
 public:
  PieceStream(const std::string& data, std::size_t piece) {
    for (std::size_t at = 0; at < data.size(); at += piece) pieces_.push_back(data.substr(at, piece));
  }
  zv::visa::IoResult Receive(std::uint8_t* dst, std::size_t capacity, const zv::visa::Deadline&,
                             std::size_t& received) override {
    received = 0;
    if (pieces_.empty()) return zv::visa::IoResult::Timeout;
    std::string& front = pieces_.front();
    received = std::min(capacity, front.size());
    std::copy_n(front.data(), received, dst);
    front.erase(0, received);
    if (front.empty()) pieces_.pop_front();
    return zv::visa::IoResult::Ok;
  }
  zv::visa::IoResult Send(const std::uint8_t*, std::size_t count, const zv::visa::Deadline&,
                          std::size_t& sent) override {
    sent = count;
    return zv::visa::IoResult::Ok;
  }
  void Shutdown() noexcept override {}

 private:
  std::deque<std::string> pieces_;
};

class TerminationTable : public VisaSessionTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(TerminationTable, ExactPiecesThroughTheMessageLayer) {
  const std::size_t k = GetParam();
  const TerminationScript script = BuildTerminationScript(k);
  PieceStream stream(script.stream, k);
  zv::visa::MessageChannel channel(stream);
  zv::visa::ReadSettings settings;
  settings.termCharEnabled = true;
  for (std::size_t i = 0; i < script.reads.size(); ++i) {
    const ExpectedRead& r = script.reads[i];
    std::vector<std::uint8_t> buf(r.count);
    std::size_t got = 0;
    const ViStatus status =
        channel.Read(buf.data(), r.count, settings, zv::visa::Deadline::After(std::chrono::milliseconds(0)), got);
    ASSERT_EQ(status, r.status) << "k=" << k << " read " << i << " count " << r.count;
    ASSERT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(got)), r.data) << "k=" << k << " read " << i;
  }
  EXPECT_EQ(channel.PendingBytes(), 0u);
}

TEST_P(TerminationTable, PiecesOverLoopback) {
  const std::size_t k = GetParam();
  const TerminationScript script = BuildTerminationScript(k);
  LoopbackPeer peer;
  peer.Serve({LoopbackPeer::Send(script.stream, k), LoopbackPeer::Hold()});
  Open(peer);
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  for (std::size_t i = 0; i < script.reads.size(); ++i) {
    const ExpectedRead& r = script.reads[i];
    std::string data;
    ASSERT_EQ(Read(r.count, data), r.status) << "k=" << k << " read " << i << " count " << r.count;
    ASSERT_EQ(data, r.data) << "k=" << k << " read " << i;
  }
  ExpectPeerDone(peer);
}

INSTANTIATE_TEST_SUITE_P(PieceSizes, TerminationTable, ::testing::Range<std::size_t>(1, 18));

// ------------------------------------------------------------ counts and binary data

std::string BinaryPattern(std::size_t n, bool withLineFeeds) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
    if (!withLineFeeds && c == '\n') c = 'n';
  }
  return s;
}

TEST_F(VisaSessionTest, ReadsStopOnlyAtTheCountWhenTheTerminatorIsOff) {
  const std::string data = BinaryPattern(20000, true);
  ASSERT_NE(data.find('\n'), std::string::npos);
  LoopbackPeer peer;
  peer.Serve({LoopbackPeer::Send(data, 1000), LoopbackPeer::Hold()});
  Open(peer);
  std::size_t at = 0;
  for (std::size_t count : {1u, 7u, 100u, 5000u, 14892u}) {
    std::string got;
    ASSERT_EQ(Read(count, got), VI_SUCCESS_MAX_CNT) << count;
    ASSERT_EQ(got, data.substr(at, count)) << count;
    at += count;
  }
  ASSERT_EQ(at, data.size());
  ExpectPeerDone(peer);
}

TEST_F(VisaSessionTest, LargeReadsFillTheCallersBuffer) {
  const std::string block = BinaryPattern(1 << 20, false);
  LoopbackPeer peer;
  peer.Serve({LoopbackPeer::Send(block), LoopbackPeer::Send(block + "\n"), LoopbackPeer::Hold()});
  Open(peer);
  // The first copy by count, in two reads that end on the count.
  std::string first, second;
  ASSERT_EQ(Read(300000, first), VI_SUCCESS_MAX_CNT);
  ASSERT_EQ(Read(block.size() - 300000, second), VI_SUCCESS_MAX_CNT);
  EXPECT_TRUE(first + second == block);
  // The second copy with the terminator on, in one read larger than the message.
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  std::string whole;
  ASSERT_EQ(Read(block.size() + 100, whole), VI_SUCCESS_TERM_CHAR);
  EXPECT_TRUE(whole == block + "\n");
  ExpectPeerDone(peer);
}

TEST_F(VisaSessionTest, ReadWithoutSuppressedEndEndsWhenNothingMoreIsReady) {
  LoopbackPeer peer;
  peer.Serve({LoopbackPeer::Send("abc"), LoopbackPeer::Hold()});
  Open(peer);
  ViBoolean suppress = 0;
  ASSERT_EQ(viGetAttribute(vi_, VI_ATTR_SUPPRESS_END_EN, &suppress), VI_SUCCESS);
  EXPECT_EQ(suppress, VI_TRUE);
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_SUPPRESS_END_EN, VI_FALSE), VI_SUCCESS);
  std::string got;
  EXPECT_EQ(Read(100, got), VI_SUCCESS);
  EXPECT_EQ(got, "abc");
  ExpectPeerDone(peer);
}

// ------------------------------------------------------------ time-out, lost connection, clear

TEST_F(VisaSessionTest, TimeOutReportsTheBytesReceivedAndComesNotBeforeTheDeadline) {
  LoopbackPeer peer;
  peer.Serve({LoopbackPeer::Send("12345"), LoopbackPeer::Hold()});
  Open(peer, 300);
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  const auto start = std::chrono::steady_clock::now();
  std::string got;
  EXPECT_EQ(Read(100, got), VI_ERROR_TMO);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(got, "12345");

  // VI_TMO_IMMEDIATE does not wait for data that is not there.
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
  EXPECT_EQ(Read(100, got), VI_ERROR_TMO);
  EXPECT_EQ(got, "");
  ExpectPeerDone(peer);
}

std::atomic<int> g_sigpipes{0};
void CountSigpipe(int) { ++g_sigpipes; }

TEST_F(VisaSessionTest, PeerCloseIsALostConnectionAndRaisesNoSigpipe) {
  struct sigaction count {}, previous{};
  count.sa_handler = CountSigpipe;
  sigemptyset(&count.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &count, &previous), 0);
  g_sigpipes = 0;

  LoopbackPeer peer;
  peer.Serve({LoopbackPeer::Send("abc"), LoopbackPeer::Close()});
  Open(peer);
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  std::string got;
  EXPECT_EQ(Read(100, got), VI_ERROR_CONN_LOST);
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(Read(100, got), VI_ERROR_CONN_LOST);

  // The first writes may still be taken by the kernel; a reset follows.
  ViStatus status = VI_SUCCESS;
  for (int i = 0; i < 1000 && status == VI_SUCCESS; ++i) status = Write("*IDN?\n");
  EXPECT_EQ(status, VI_ERROR_CONN_LOST);
  EXPECT_EQ(g_sigpipes.load(), 0);
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_TRUE(peer.WaitDone());
}

TEST_F(VisaSessionTest, ClearDropsAStaleReplySoTheNextQueryGetsItsOwn) {
  LoopbackPeer peer;
  peer.Serve({LoopbackPeer::Expect("A?\n"), LoopbackPeer::Send("ANSWER-A\nMORE-A\n"), LoopbackPeer::Expect("B?\n"),
              LoopbackPeer::Send("ANSWER-B\n"), LoopbackPeer::Hold()});
  Open(peer);
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  ViUInt32 sent = 0;
  ASSERT_EQ(Write("A?\n", &sent), VI_SUCCESS);
  EXPECT_EQ(sent, 3u);
  std::string got;
  ASSERT_EQ(Read(3, got), VI_SUCCESS_MAX_CNT);  // the rest of the reply is left unread
  EXPECT_EQ(got, "ANS");
  ASSERT_EQ(viClear(vi_), VI_SUCCESS);
  ASSERT_EQ(Write("B?\n"), VI_SUCCESS);
  EXPECT_EQ(Read(100, got), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(got, "ANSWER-B\n");
  ExpectPeerDone(peer);
}

TEST_F(VisaSessionTest, WritesSendEveryByteOrTellHowManyLeft) {
  const std::string big = BinaryPattern(8 << 20, true);
  LoopbackPeer peer;
  peer.Serve({LoopbackPeer::Expect(big), LoopbackPeer::Hold()});  // reads the first write, then nothing
  Open(peer);
  ViUInt32 sent = 0;
  ASSERT_EQ(Write(big, &sent), VI_SUCCESS);
  EXPECT_EQ(sent, big.size());
  ASSERT_TRUE(peer.Failures().empty()) << peer.Failures().front();

  // Nobody reads the second one: far more than the socket buffers hold.
  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
  const std::string huge(64 << 20, 'x');
  sent = 0;
  EXPECT_EQ(Write(huge, &sent), VI_ERROR_TMO);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, huge.size());
  ExpectPeerDone(peer);
}

TEST_F(VisaSessionTest, ClosingASessionWakesAReadBlockedOnAnotherThread) {
  LoopbackPeer peer;
  peer.Serve({LoopbackPeer::Hold()});
  Open(peer, VI_TMO_INFINITE);
  const ViSession vi = vi_;
  auto reader = std::async(std::launch::async, [vi] {
    ViByte buf[16];
    return viRead(vi, buf, sizeof buf, nullptr);
  });
  ASSERT_EQ(viClose(vi_), VI_SUCCESS);
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const ViStatus status = reader.get();
  // Aborted while waiting, or refused when the close came first.
  EXPECT_TRUE(status == VI_ERROR_ABORT || status == VI_ERROR_INV_OBJECT) << std::hex << status;
  ExpectPeerDone(peer);
}

// ------------------------------------------------------------ IEEE-488.2 strings protocol

TEST_F(VisaSessionTest, StatusByteAndTriggerNeedTheStringsProtocol) {
  LoopbackPeer peer;
  peer.Serve({LoopbackPeer::Expect("*STB?\n"), LoopbackPeer::Send("+72\r\n"), LoopbackPeer::Expect("*TRG\n"),
              LoopbackPeer::Expect("*STB?\n"), LoopbackPeer::Send("bad\n"), LoopbackPeer::Hold()});
  Open(peer);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi_, &stb), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viAssertTrigger(vi_, VI_TRIG_PROT_DEFAULT), VI_ERROR_NSUP_OPER);

  ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
  ASSERT_EQ(viReadSTB(vi_, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 72);
  EXPECT_EQ(viAssertTrigger(vi_, VI_TRIG_PROT_ON), VI_ERROR_INV_PROT);
  EXPECT_EQ(viAssertTrigger(vi_, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(viReadSTB(vi_, &stb), VI_ERROR_INP_PROT_VIOL);
  ExpectPeerDone(peer);
}

}  // namespace

// The instrument emulator, spoken to over plain POSIX sockets on 127.0.0.1.
// Every wait is bounded; nothing sleeps to wait for something.
#include "tools/emulator/Emulator.h"
#include "tools/emulator/MessageFramer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zv::emu::Block;
using zv::emu::ByteOrder;
using zv::emu::Emulator;
using zv::emu::LogEntry;
using zv::emu::Registers;
using zv::emu::Reply;
using zv::emu::ReplyFaults;
using ::testing::ElementsAre;

// Used as the limit for every wait on the emulator, so a missing reply fails the test rather than
// hanging it.
constexpr auto kWait = 10s;  // generous bound of every wait

// ------------------------------------------------------------------ client

int Connect(std::uint16_t port, int* error = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // On failure the errno is handed to the caller, which lets a test tell a refused connection from
  // other errors.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = errno;
    ::close(fd);
    return -1;
  }
  // TCP_NODELAY makes small commands leave at once instead of being held back to join later bytes.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Complete: the wanted piece arrived; Closed: the peer closed first; TimedOut: the time limit
// passed; Failed: recv reported an error.
enum class End { Complete, Closed, TimedOut, Failed };

struct Received {
  std::string data;
  End end = End::Failed;
};

// Bytes received past the piece a read wanted are kept in pending_, so data arriving together in
// one recv is not lost between reads.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(Connect(port)) {}
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool Send(std::string_view bytes) {
    // send may take only part of the bytes, so it is repeated until all are gone; an error or a
    // send of 0 gives false.
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Everything up to and including the first "\n".
  Received ReadLine() {
    return ReadUntil([](const std::string& s) { return s.find('\n'); });
  }
  // Exactly `count` bytes.
  Received ReadExact(std::size_t count) {
    // The piece is complete once count bytes are there; its last byte is at index count - 1.
    return ReadUntil([count](const std::string& s) { return s.size() >= count ? count - 1 : std::string::npos; });
  }
  // Everything until the emulator closes the connection.
  Received ReadToEnd() {
    // The predicate never completes, so the read ends only as Closed, Failed or TimedOut, carrying
    // everything received.
    return ReadUntil([](const std::string&) { return std::string::npos; });
  }
  // A query: the reply line without its "\n", or a marker when none came.
  std::string Query(std::string_view message) {
    if (!Send(std::string(message) + "\n")) return "<send failed>";
    Received r = ReadLine();
    if (r.end != End::Complete) return "<no reply>";
    // The reply's final "\n" is dropped; a "\r" before it would stay.
    r.data.pop_back();
    return r.data;
  }
  // Whether bytes are waiting right now.
  bool HasData() const {
    if (!pending_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    // A poll with a zero time-out only checks, never waits; bytes already in pending_ count as
    // waiting too.
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  // Reads until `complete` answers the index of the last byte of the wanted
  // piece; bytes past it stay for the next read.
  template <class Complete>
  Received ReadUntil(Complete complete) {
    Received r;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // Leftover bytes from the last read are checked before any waiting. Example: "1\n2\n" in one
    // recv gives ReadLine "1\n", and the next ReadLine returns "2\n" from pending_ at once.
    std::string buf = std::move(pending_);
    pending_.clear();
    for (;;) {
      const std::size_t last = complete(buf);
      if (last != std::string::npos) {
        r.data = buf.substr(0, last + 1);
        pending_ = buf.substr(last + 1);
        r.end = End::Complete;
        return r;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        r.data = std::move(buf);
        r.end = End::TimedOut;
        return r;
      }
      pollfd p{fd_, POLLIN, 0};
      const int pr = ::poll(&p, 1, static_cast<int>(left.count()));
      if (pr < 0 && errno == EINTR) continue;
      // A poll time-out or other failure loops back to the deadline check, which ends the read as
      // TimedOut.
      if (pr <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        r.data = std::move(buf);
        // recv of 0 means the emulator closed the connection in an orderly way.
        r.end = n == 0 ? End::Closed : End::Failed;
        return r;
      }
      buf.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int fd_;
  std::string pending_;
};

class EmulatorTest : public ::testing::Test {
 protected:
  // emu is declared before client, so it is built first and its port exists when client connects,
  // and it is destroyed after client.
  Emulator emu;
  Client client{emu.Port()};

  void SetUp() override { ASSERT_TRUE(client.Connected()); }
};

// The expected bytes of a block of 16-bit samples, by a plain loop.
std::string ExpectedSamples(std::uint64_t count, std::int16_t (*sample)(std::uint64_t), ByteOrder order) {
  std::string out;
  out.reserve(count * 2);
  // Each sample is taken as its unsigned 16-bit value and split into high and low bytes. Example:
  // Ramp(0) is 13, 0x000D, giving "\x00\x0D" big-endian and "\x0D\x00" little-endian.
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto v = static_cast<std::uint16_t>(sample(i));
    const char hi = static_cast<char>(v >> 8);
    const char lo = static_cast<char>(v & 0xFF);
    if (order == ByteOrder::BigEndian) {
      out += hi;
      out += lo;
    } else {
      out += lo;
      out += hi;
    }
  }
  return out;
}

// Values wrap modulo 2^16 and so cover the whole range; example: i = 1 gives 7932, 0x1EFC.
std::int16_t Ramp(std::uint64_t i) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(i * 7919u + 13u)); }

// ------------------------------------------------------------------ message framing

struct FramingCase {
  const char* name;
  std::string stream;
  std::vector<std::vector<std::string>> messages;
};

TEST(MessageFramer, CutsMessagesAndCommandsWhateverThePieceSize) {
  // Each inner vector is one message, a message ending at a newline outside quotes or block data;
  // its strings are the commands, each ending at ';' or that newline, with the terminator kept.
  const std::vector<FramingCase> cases = {
      {"single query", "*IDN?\n", {{"*IDN?\n"}}},
      {"status poll", "*ESR?;DDR?;CMR?;EXR?\n", {{"*ESR?;", "DDR?;", "CMR?;", "EXR?\n"}}},
      {"two messages", "*RST\n*OPC?\n", {{"*RST\n"}, {"*OPC?\n"}}},
      {"single quotes keep ;", "VBS 'a=1;b=2'\nX\n", {{"VBS 'a=1;b=2'\n"}, {"X\n"}}},
      {"double quotes keep ;", "MSG \"x;y\";Z\n", {{"MSG \"x;y\";", "Z\n"}}},
      {"doubled quote stays inside", "MSG 'it''s;ok';Z\n", {{"MSG 'it''s;ok';", "Z\n"}}},
      {"unclosed quote ends at newline", "MSG 'oops\n*OPC?\n", {{"MSG 'oops\n"}, {"*OPC?\n"}}},
      {"block data holds ; and newline", "WF #14;\n#9;*OPC?\n", {{"WF #14;\n#9;", "*OPC?\n"}}},
      {"block header of two digits", "WF #210abcdefghi\n\n", {{"WF #210abcdefghi\n\n"}}},
      {"empty block", "WF #10;A\n", {{"WF #10;", "A\n"}}},
      {"indefinite block runs to newline", "WF #0a;b'c\nA\n", {{"WF #0a;b'c\n"}, {"A\n"}}},
      {"# without digits is no block", "*ESE #H20;A\n", {{"*ESE #H20;", "A\n"}}},
      {"bad length digit is no block", "X #2a;B\n", {{"X #2a;", "B\n"}}},
      {"empty message and empty command", "\nA;;B\n", {{"\n"}, {"A;", ";", "B\n"}}},
      {"carriage return stays in the bytes", "*IDN?\r\n", {{"*IDN?\r\n"}}},
  };
  for (const FramingCase& c : cases) {
    for (std::size_t k = 1; k <= 17; ++k) {
      SCOPED_TRACE(::testing::Message() << c.name << ", pieces of " << k);
      zv::emu::MessageFramer framer;
      std::vector<std::vector<std::string>> got;
      // The stream is fed k bytes at a time and drained after each piece, so splits fall inside
      // quotes, block headers and block data.
      for (std::size_t at = 0; at < c.stream.size(); at += k) {
        framer.Append(std::string_view(c.stream).substr(at, k));
        while (auto m = framer.Next()) got.push_back(*m);
      }
      EXPECT_EQ(got, c.messages);
      // Nothing may be left over once the last message is taken.
      EXPECT_EQ(framer.Pending(), 0u);
    }
  }
}

TEST(MessageFramer, KeepsAnUnfinishedMessage) {
  zv::emu::MessageFramer framer;
  // "#15" announces one length digit and 5 data bytes; only "ab\n" of them came, so all 9 bytes of
  // "WF #15ab\n" stay pending. "c\n" completes the data and the last "\n" ends the message.
  framer.Append("*OPC?\nWF #15ab\n");
  ASSERT_TRUE(framer.Next());
  EXPECT_FALSE(framer.Next());  // two data bytes and the terminator are still missing
  EXPECT_EQ(framer.Pending(), 9u);
  framer.Append("c\n\n");
  const auto m = framer.Next();
  ASSERT_TRUE(m);
  EXPECT_THAT(*m, ElementsAre("WF #15ab\nc\n\n"));
}

// ------------------------------------------------------------------ IEEE-488.2 basics

TEST_F(EmulatorTest, AnswersTheIeee4882Basics) {
  emu.SetIdn("ZORVEK,KELVANE 4104,LCRY0001,9.2.0");
  // Status byte 64 is what *STB? is expected to report below.
  emu.SetRegisters(Registers{.stb = 64});
  struct Case {
    const char* query;
    const char* reply;
  };
  // Headers match regardless of case and surrounding spaces, and several commands in one message
  // answer in one line.
  for (const Case& c : {Case{"*IDN?", "ZORVEK,KELVANE 4104,LCRY0001,9.2.0"}, Case{"*idn?", "ZORVEK,KELVANE 4104,LCRY0001,9.2.0"},
                        Case{"*OPC?", "1"}, Case{"*TST?", "0"}, Case{"*STB?", "64"}, Case{"  *OPC?  ", "1"},
                        Case{"*RST;*OPC?", "1"}, Case{"*TRG;*WAI;*OPC?", "1"}}) {
    EXPECT_EQ(client.Query(c.query), c.reply) << c.query;
  }
  emu.SetSelfTestResult("1");
  EXPECT_EQ(client.Query("*TST?"), "1");
}

TEST_F(EmulatorTest, DefaultIdentityAndProgramOptions) {
  EXPECT_EQ(client.Query("*IDN?"), zv::emu::kDefaultIdn);
  Emulator other(Emulator::Options{.port = 0, .idn = "A,B,C,D"});
  Client c(other.Port());
  ASSERT_TRUE(c.Connected());
  EXPECT_EQ(c.Query("*IDN?"), "A,B,C,D");
  EXPECT_NE(other.Port(), emu.Port());
}

TEST_F(EmulatorTest, StatusPollReadsFourRegistersAndClearsThem) {
  emu.SetRegisters(Registers{.esr = 32, .stb = 16, .ddr = 3, .cmr = 2, .exr = 21});
  EXPECT_EQ(client.Query("*ESR?;DDR?;CMR?;EXR?"), "32;3;2;21");
  EXPECT_EQ(client.Query("*ESR?;DDR?;CMR?;EXR?"), "0;0;0;0");  // reading clears, as on the instrument
  EXPECT_EQ(client.Query("*STB?"), "16");
  EXPECT_EQ(client.Query("*STB?"), "16");  // *STB? does not clear

  emu.SetClearRegistersOnRead(false);
  emu.SetRegisters(Registers{.esr = 4, .ddr = 1});
  EXPECT_EQ(client.Query("*ESR?;DDR?;CMR?;EXR?"), "4;1;0;0");
  EXPECT_EQ(client.Query("*ESR?;DDR?;CMR?;EXR?"), "4;1;0;0");

  emu.SetRegisters(Registers{.esr = 4, .stb = 96, .ddr = 1, .cmr = 3, .exr = 25});
  // After *CLS all five fields read 0, *STB? included, and the emulator's registers equal a
  // default Registers value.
  EXPECT_EQ(client.Query("*CLS;*ESR?;DDR?;CMR?;EXR?;*STB?"), "0;0;0;0;0");
  EXPECT_EQ(emu.GetRegisters(), Registers{});

  EXPECT_EQ(client.Query("*OPC;*ESR?"), "1");  // *OPC sets the operation-complete bit
}

TEST_F(EmulatorTest, LogsEveryCommandWithItsExactBytes) {
  // The "\r" plus the "\n" added by Query ends the last command, so EXR?'s raw bytes are
  // "EXR?\r\n"; text drops spaces and terminators while raw keeps them.
  ASSERT_EQ(client.Query("*ESR?;DDR?; CMR? ;EXR?\r"), "0;0;0;0");
  ASSERT_TRUE(client.Send("*RST\n"));
  // *RST has no reply, so waiting for its log entry is the only way to know it was handled.
  ASSERT_TRUE(emu.WaitForCommand("*RST", kWait));
  const std::vector<LogEntry> log = emu.Log();
  ASSERT_EQ(log.size(), 5u);
  const char* texts[] = {"*ESR?", "DDR?", "CMR?", "EXR?", "*RST"};
  const char* raws[] = {"*ESR?;", "DDR?;", " CMR? ;", "EXR?\r\n", "*RST\n"};
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].text, texts[i]) << i;
    EXPECT_EQ(log[i].raw, raws[i]) << i;
    // The first four commands came in message 0 and *RST in message 1, all on connection 1, the
    // fixture's client.
    EXPECT_EQ(log[i].message, i < 4 ? 0u : 1u) << i;
    EXPECT_EQ(log[i].connection, 1u) << i;
  }
}

TEST_F(EmulatorTest, UnknownQueriesAndCommandsAnswerNothing) {
  // Each message's reply must be the next line: an unknown query adds nothing.
  ASSERT_TRUE(client.Send("FOO?\nBAR\n\n*OPC?\n"));
  const Received r = client.ReadLine();
  EXPECT_EQ(r.data, "1\n");
  EXPECT_TRUE(emu.WaitForCommandCount(4, kWait));
  EXPECT_EQ(emu.Log()[2].text, "");  // an empty message is logged too
  EXPECT_EQ(client.Query("FOO?;*OPC?"), "1");
}

// ------------------------------------------------------------------ rules

TEST_F(EmulatorTest, RulesAnswerBeforeTheBuiltInsNewestFirst) {
  const auto idn = emu.AddRule("*IDN?", Reply::Text("RULE,1"));
  EXPECT_EQ(client.Query("*IDN?"), "RULE,1");
  EXPECT_NE(client.Query("*idn?"), "RULE,1");  // exact text is case-sensitive

  const auto newer = emu.AddRule(std::regex(R"(\*IDN\?)"), Reply::Text("RULE,2"));
  EXPECT_EQ(client.Query("*IDN?"), "RULE,2");
  emu.RemoveRule(newer);
  EXPECT_EQ(client.Query("*IDN?"), "RULE,1");
  emu.RemoveRule(idn);
  EXPECT_EQ(client.Query("*IDN?"), zv::emu::kDefaultIdn);

  // Fields of the status poll can be suppressed or added, for malformed replies.
  emu.AddRule("EXR?", Reply::None());
  EXPECT_EQ(client.Query("*ESR?;DDR?;CMR?;EXR?"), "0;0;0");
  emu.AddRule("EXR?", Reply::Text("0;0"));
  EXPECT_EQ(client.Query("*ESR?;DDR?;CMR?;EXR?"), "0;0;0;0;0");
  emu.ClearRules();
  EXPECT_EQ(client.Query("*ESR?;DDR?;CMR?;EXR?"), "0;0;0;0");
}

TEST_F(EmulatorTest, PatternAndPredicateRulesCallBack) {
  emu.AddRule(std::regex(R"((C[1-8]):VDIV\?)"), [](const zv::emu::Command& c) {
    // groups.at(1) is the first capture group, "C3"; the fixture's client is connection 1.
    return Reply::Text(c.groups.at(1) + "=" + std::to_string(c.connection));
  });
  EXPECT_EQ(client.Query("C3:VDIV?"), "C3=1");
  // C9 is outside [1-8], so no rule matches, nothing is stored, and only *OPC? answers.
  EXPECT_EQ(client.Query("C9:VDIV?;*OPC?"), "1");  // no match, no stored value: no reply

  // A callback may call the emulator (no lock is held while it runs).
  emu.AddRule([](const std::string& text) { return text.rfind("LOAD ", 0) == 0; },
              [this](const zv::emu::Command& c) {
                emu.SetSetting("LOADED", c.text.substr(5));
                return Reply::Text(emu.GetSetting("LOADED").value_or("?"));
              });
  EXPECT_EQ(client.Query("LOAD panel7"), "panel7");

  // A throwing callback answers nothing.
  emu.AddRule("BOOM?", [](const zv::emu::Command&) -> Reply { throw std::runtime_error("test"); });
  // The throwing rule adds no field, so the line holds only *OPC?'s answer.
  EXPECT_EQ(client.Query("BOOM?;*OPC?"), "1");
}

TEST_F(EmulatorTest, RawReplyIsSentAsIs) {
  emu.AddRule("RAW?", Reply::Raw("no terminator"));
  ASSERT_TRUE(client.Send("RAW?\n"));
  // 13 is the length of "no terminator"; Raw sends the bytes without a "\n".
  EXPECT_EQ(client.ReadExact(13).data, "no terminator");
  ASSERT_TRUE(emu.WaitForCommand("RAW?", kWait));
  // Once RAW? is logged and nothing more is waiting, no terminator was added after the raw bytes.
  EXPECT_FALSE(client.HasData());
  EXPECT_EQ(client.Query("*OPC?"), "1");
}

// ------------------------------------------------------------------ settings

TEST_F(EmulatorTest, SettingsAreStoredByCommandsAndReadByQueries) {
  struct Case {
    const char* message;
    const char* reply;
  };
  // Header settings are matched regardless of case and spaces; VBS assignments are stored under
  // their property path and read back by VBS? regardless of case, with a missing closing quote
  // accepted.
  for (const Case& c : {Case{"C1:VDIV 0.5;C1:VDIV?", "0.5"}, Case{"c1:vdiv?", "0.5"},
                        Case{"TRMD   AUTO ;TRMD?", "AUTO"},
                        Case{"VBS 'app.Acquisition.C1.VerScale = 0.25';VBS? 'return=app.Acquisition.C1.VerScale'", "0.25"},
                        Case{"VBS 'app.Acquisition.Trigger.Source = \"C2\"'", nullptr},
                        Case{"VBS? 'return=app.acquisition.trigger.source'", "C2"},
                        Case{"VBS?'return = app.Acquisition.Trigger.Source", "C2"}}) {
    if (c.reply) {
      EXPECT_EQ(client.Query(c.message), c.reply) << c.message;
    } else {
      ASSERT_TRUE(client.Send(std::string(c.message) + "\n"));
    }
  }
  EXPECT_EQ(emu.GetSetting("C1:VDIV"), "0.5");
  EXPECT_EQ(emu.GetSetting("app.Acquisition.Trigger.Source"), "C2");

  // Values given by the test answer the queries of the identification, and *RST restores them.
  emu.SetSetting("app.InstrumentFamily", "Kelvane");
  emu.SetSetting("app.ExecsNameCx", "C1,C2,C3,C4");
  EXPECT_EQ(client.Query("VBS? 'return=app.InstrumentFamily'"), "Kelvane");
  EXPECT_EQ(client.Query("VBS? 'return=app.ExecsNameCx"), "C1,C2,C3,C4");  // no closing quote
  EXPECT_EQ(client.Query("VBS 'app.InstrumentFamily = \"Other\"';VBS? 'return=app.InstrumentFamily'"), "Other");
  // *RST brings back the value set by the test and drops C1:VDIV, so its query answers nothing and
  // the line is "Kelvane;1".
  EXPECT_EQ(client.Query("*RST;VBS? 'return=app.InstrumentFamily';C1:VDIV?;*OPC?"), "Kelvane;1");
  EXPECT_EQ(emu.GetSetting("C1:VDIV"), std::nullopt);
}

// ------------------------------------------------------------------ blocks

struct BlockCase {
  const char* name;
  ByteOrder order;
  std::optional<std::uint8_t> first;
  std::optional<std::uint8_t> last;
};

class BlockTest : public EmulatorTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockTest, MillionSamplesArriveExactly) {
  const BlockCase& c = GetParam();
  constexpr std::uint64_t kCount = 1'000'000;
  Block block = zv::emu::Int16Block(kCount, Ramp, c.order);
  block.firstByte = c.first;
  block.lastByte = c.last;
  emu.AddRule("C1:WF? DAT1", Reply::OfBlock(block));

  std::string data = ExpectedSamples(kCount, Ramp, c.order);
  if (c.first) data.front() = static_cast<char>(*c.first);
  if (c.last) data.back() = static_cast<char>(*c.last);
  // 1,000,000 samples are 2,000,000 bytes: seven length digits, hence "#7" followed by "2000000".
  // A 0x0A at the first or last data byte checks that a newline inside the data is not taken as
  // the end.
  const std::string expected = "#72000000" + data + "\n";

  ASSERT_TRUE(client.Send("C1:WF? DAT1\n"));
  const Received r = client.ReadExact(expected.size());
  ASSERT_EQ(r.end, End::Complete);
  EXPECT_EQ(r.data.substr(0, 9), "#72000000");
  // Compared with == so a failure does not print two megabytes.
  EXPECT_TRUE(r.data == expected) << "block data differs from the generator";
  if (c.first) {
    EXPECT_EQ(r.data[9], static_cast<char>(*c.first));
  }
  // If anything followed the block, this reply would not be the next line.
  EXPECT_EQ(client.Query("*OPC?"), "1");  // nothing trails the block
}

INSTANTIATE_TEST_SUITE_P(Orders, BlockTest,
                         ::testing::Values(BlockCase{"BigEndianFirst0A", ByteOrder::BigEndian, 0x0A, std::nullopt},
                                           BlockCase{"LittleEndianFirst0A", ByteOrder::LittleEndian, 0x0A, std::nullopt},
                                           BlockCase{"BigEndianLast0A", ByteOrder::BigEndian, std::nullopt, 0x0A},
                                           BlockCase{"LittleEndianPlain", ByteOrder::LittleEndian, std::nullopt,
                                                     std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatorTest, BlockUnitsJoinLikeTextUnits) {
  emu.AddRule("BLK?", Reply::OfBlock(zv::emu::BytesBlock("a\n;b"), "DAT1,"));
  emu.AddRule("NIL?", Reply::OfBlock(zv::emu::BytesBlock("")));
  ASSERT_TRUE(client.Send("*OPC?;BLK?;NIL?;*OPC?\n"));
  // "a\n;b" is 4 bytes, so "#14" heads it and the empty block is "#10"; units are joined by ';'
  // like text, the prefix "DAT1," precedes its header, and one "\n" ends the line.
  const std::string expected = "1;DAT1,#14a\n;b;#10;1\n";
  EXPECT_EQ(client.ReadExact(expected.size()).data, expected);
  Block tooLarge;
  tooLarge.size = zv::emu::kMaxBlockSize + 1;
  tooLarge.fill = [](std::uint64_t, std::span<std::uint8_t>) {};
  EXPECT_THROW(Reply::OfBlock(tooLarge), std::length_error);
  // Nine length digits is the most a header holds, so the largest block is 999,999,999 bytes and
  // one byte more throws.
  EXPECT_EQ(zv::emu::BlockHeader(zv::emu::kMaxBlockSize), "#9999999999");
}

TEST_F(EmulatorTest, BlockWritesAreOneCommandWithTheirData) {
  const std::string data("x;\n\n;#9", 7);
  // "#17" announces 7 data bytes, which hold ';' and newlines, yet the block and its header stay
  // one command ending at the following ';'.
  ASSERT_TRUE(client.Send("WF #17" + data + ";*OPC?\n"));
  EXPECT_EQ(client.ReadLine().data, "1\n");
  const auto entry = emu.WaitForCommand([](const LogEntry& e) { return e.text.rfind("WF ", 0) == 0; }, kWait);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->raw, "WF #17" + data + ";");
}

TEST_F(EmulatorTest, HugeBlocksAreStreamedNotBuiltFirst) {
  constexpr std::uint64_t kSize = 900'000'000;
  auto highest = std::make_shared<std::atomic<std::uint64_t>>(0);
  Block block;
  block.size = kSize;
  // The fill callback records how far filling has reached, showing whether the block is generated
  // as the socket takes it.
  block.fill = [highest](std::uint64_t offset, std::span<std::uint8_t> out) {
    std::memset(out.data(), 0x55, out.size());
    highest->store(offset + out.size());
  };
  emu.AddRule("BIG?", Reply::OfBlock(block));
  ASSERT_TRUE(client.Send("BIG?\n"));
  const Received head = client.ReadExact(11);
  ASSERT_EQ(head.end, End::Complete);
  // 900,000,000 has nine digits, so the header is "#9" plus "900000000", 11 bytes.
  EXPECT_EQ(head.data, "#9900000000");
  // We read 11 bytes of 900 MB: the emulator waits on the socket, far from the end.
  EXPECT_LT(highest->load(), kSize);
  // Closing the connections ends the send blocked on the unread socket.
  emu.DropConnections();
  EXPECT_TRUE(emu.WaitForOpenConnections(0, kWait));
}

// ------------------------------------------------------------------ faults

TEST_F(EmulatorTest, SplitRepliesArriveWhole) {
  emu.SetIdn("ZORVEK,KELVANE,SPLIT,1.0");
  Block block = zv::emu::Int16Block(5000, Ramp, ByteOrder::BigEndian);
  block.firstByte = 0x0A;
  emu.AddRule("WF?", Reply::OfBlock(block));
  std::string expectedBlock = ExpectedSamples(5000, Ramp, ByteOrder::BigEndian);
  expectedBlock.front() = '\n';
  // 5000 samples are 10,000 bytes, so the header is "#5" plus "10000"; the first data byte is the
  // 0x0A set above.
  expectedBlock = "#510000" + expectedBlock + "\n";
  for (std::size_t k : {1u, 2u, 3u, 7u, 4096u}) {
    SCOPED_TRACE(k);
    // Replies are sent in pieces of k bytes, yet must arrive whole, the block included.
    emu.FaultAllReplies(ReplyFaults{.pieceSize = k});
    EXPECT_EQ(client.Query("*IDN?"), "ZORVEK,KELVANE,SPLIT,1.0");
    ASSERT_TRUE(client.Send("WF?\n"));
    EXPECT_TRUE(client.ReadExact(expectedBlock.size()).data == expectedBlock);
  }
  // The same with a 100 µs gap between one-byte pieces.
  emu.FaultAllReplies(ReplyFaults{.pieceSize = 1, .pieceGap = 100us});
  EXPECT_EQ(client.Query("*IDN?"), "ZORVEK,KELVANE,SPLIT,1.0");
}

TEST_F(EmulatorTest, NextReplyFaultHitsOneReplyAllRepliesFaultHitsEach) {
  // The fault waits for the next reply; *RST has none, so it hits *OPC?'s and the connection
  // closes before a byte is sent.
  emu.FaultNextReply(ReplyFaults{.close = ReplyFaults::Close::BeforeReply});
  ASSERT_TRUE(client.Send("*RST\n"));  // no reply: the fault waits for one
  ASSERT_TRUE(client.Send("*OPC?\n"));
  Received r = client.ReadToEnd();
  EXPECT_EQ(r.end, End::Closed);
  EXPECT_EQ(r.data, "");
  EXPECT_TRUE(emu.WaitForCommand("*OPC?", kWait));  // logged although unanswered

  Client second(emu.Port());
  ASSERT_TRUE(second.Connected());
  EXPECT_EQ(second.Query("*OPC?"), "1");

  // This fault holds for every reply on every connection until ClearFaults.
  emu.FaultAllReplies(ReplyFaults{.close = ReplyFaults::Close::BeforeReply});
  for (int i = 0; i < 2; ++i) {
    Client c(emu.Port());
    ASSERT_TRUE(c.Connected());
    ASSERT_TRUE(c.Send("*OPC?\n"));
    EXPECT_EQ(c.ReadToEnd().end, End::Closed) << i;
  }
  emu.ClearFaults();
  Client third(emu.Port());
  EXPECT_EQ(third.Query("*OPC?"), "1");
}

TEST_F(EmulatorTest, DelayedReplyWaitsAndCanBeCutShort) {
  emu.FaultNextReply(ReplyFaults{.delay = 20ms});
  EXPECT_EQ(client.Query("*OPC?"), "1");

  // A one-hour delay; the logged command with no data waiting shows the reply is being held.
  emu.FaultNextReply(ReplyFaults{.delay = 1h});
  ASSERT_TRUE(client.Send("*IDN?\n"));
  ASSERT_TRUE(emu.WaitForCommand("*IDN?", kWait));
  EXPECT_FALSE(client.HasData());
  emu.DropConnections();  // a delay does not hold the connection against a close
  const Received r = client.ReadToEnd();
  EXPECT_EQ(r.end, End::Closed);
  EXPECT_EQ(r.data, "");
}

TEST_F(EmulatorTest, StalledReplySendsHalfAndTheRestOnRelease) {
  emu.AddRule("WF?", Reply::OfBlock(zv::emu::BytesBlock(std::string(99'990, 'w'))));
  // 7 header bytes, 99,990 data bytes and the "\n" make 99,998, so half is 49,999.
  const std::string expected = "#599990" + std::string(99'990, 'w') + "\n";  // 99998 bytes
  emu.FaultNextReply(ReplyFaults{.pieceSize = 1000, .stallHalfway = true});
  ASSERT_TRUE(client.Send("WF?\n"));
  const Received half = client.ReadExact(expected.size() / 2);
  ASSERT_EQ(half.end, End::Complete);
  // Waiting for the stall makes sure the emulator has stopped sending before HasData checks.
  ASSERT_TRUE(emu.WaitForStall(kWait));
  EXPECT_FALSE(client.HasData());
  // ReleaseStall reports how many stalled replies it released: this one.
  EXPECT_EQ(emu.ReleaseStall(), 1u);
  const Received rest = client.ReadExact(expected.size() - half.data.size());
  ASSERT_EQ(rest.end, End::Complete);
  EXPECT_TRUE(half.data + rest.data == expected);
  EXPECT_EQ(client.Query("*OPC?"), "1");  // the fault was for one reply
}

TEST_F(EmulatorTest, StalledReplyEndsWhenThePeerCloses) {
  emu.FaultNextReply(ReplyFaults{.stallHalfway = true});
  ASSERT_TRUE(client.Send("*IDN?\n"));
  ASSERT_TRUE(emu.WaitForStall(kWait));
  client.Close();
  EXPECT_TRUE(emu.WaitForOpenConnections(0, kWait));
  // The stalled reply ended with its connection, so nothing is left to release.
  EXPECT_EQ(emu.ReleaseStall(), 0u);
  Client next(emu.Port());
  EXPECT_EQ(next.Query("*OPC?"), "1");
}

TEST_F(EmulatorTest, CloseHalfWaySendsExactlyHalf) {
  emu.FaultNextReply(ReplyFaults{.close = ReplyFaults::Close::Halfway});
  emu.SetIdn("0123456789");
  ASSERT_TRUE(client.Send("*IDN?\n"));
  const Received r = client.ReadToEnd();
  EXPECT_EQ(r.end, End::Closed);
  // Integer half of 11 bytes is 5.
  EXPECT_EQ(r.data, "01234");  // 11 bytes with the terminator, 5 of them sent
  Client next(emu.Port());
  EXPECT_EQ(next.Query("*IDN?"), "0123456789");
}

TEST_F(EmulatorTest, RefusesConnectionsWhileNotListening) {
  const std::uint16_t port = emu.Port();
  // Waiting for the fixture's client to be accepted keeps it from being reset with the backlog
  // when listening stops.
  ASSERT_TRUE(emu.WaitForAcceptedConnections(1, kWait));  // not left in the backlog, which a close resets
  emu.StopListening();
  EXPECT_FALSE(emu.IsListening());
  int error = 0;
  const int fd = Connect(port, &error);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(error, ECONNREFUSED);
  EXPECT_EQ(client.Query("*OPC?"), "1");  // an open connection stays

  ASSERT_TRUE(emu.StartListening());
  // Listening again reuses the same port.
  EXPECT_EQ(emu.Port(), port);
  Client again(port);
  ASSERT_TRUE(again.Connected());
  EXPECT_EQ(again.Query("*OPC?"), "1");
}

TEST_F(EmulatorTest, DropConnectionsClosesThemAndLaterOnesWork) {
  Client other(emu.Port());
  ASSERT_TRUE(other.Connected());
  ASSERT_TRUE(emu.WaitForAcceptedConnections(2, kWait));
  emu.DropConnections();
  EXPECT_EQ(client.ReadToEnd().end, End::Closed);
  EXPECT_EQ(other.ReadToEnd().end, End::Closed);
  EXPECT_TRUE(emu.WaitForOpenConnections(0, kWait));
  Client next(emu.Port());
  EXPECT_EQ(next.Query("*OPC?"), "1");
  // The fixture's client, other and next make three accepted connections.
  EXPECT_EQ(emu.AcceptedConnections(), 3u);
}

TEST_F(EmulatorTest, ServesConnectionsSideBySide) {
  Client other(emu.Port());
  ASSERT_TRUE(other.Connected());
  ASSERT_TRUE(other.Send("*OPC?\n"));
  EXPECT_EQ(client.Query("*TST?"), "0");
  EXPECT_EQ(other.ReadLine().data, "1\n");
  const auto first = emu.WaitForCommand("*TST?", kWait);
  const auto second = emu.WaitForCommand("*OPC?", kWait);
  ASSERT_TRUE(first && second);
  // The two commands came from different connections and are logged with different connection
  // numbers.
  EXPECT_NE(first->connection, second->connection);
  EXPECT_EQ(emu.OpenConnections(), 2u);
}

TEST_F(EmulatorTest, WaitForCommandLooksFromAPositionAndGivesUp) {
  // Log positions: "A 1" 0, "A?" 1, "A 2" 2, "A?" 3.
  EXPECT_EQ(client.Query("A 1;A?"), "1");
  EXPECT_EQ(client.Query("A 2;A?"), "2");
  const auto second = emu.WaitForCommand("A 2", kWait);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->message, 1u);
  // Searching from position 2 cannot find "A 1" at position 0; the 1 ms limits show that a failed
  // wait gives up.
  EXPECT_FALSE(emu.WaitForCommand("A 1", 1ms, 2));  // only before position 2
  EXPECT_FALSE(emu.WaitForCommand("NEVER", 1ms));
  EXPECT_FALSE(emu.WaitForCommandCount(5, 1ms));
  EXPECT_TRUE(emu.WaitForCommandCount(4, kWait));
  emu.ClearLog();
  EXPECT_TRUE(emu.Log().empty());
}

TEST(Emulator, ShutsDownWithStalledAndOpenConnections) {
  auto emu = std::make_unique<Emulator>();
  Client stalled(emu->Port());
  Client idle(emu->Port());
  ASSERT_TRUE(stalled.Connected() && idle.Connected());
  ASSERT_TRUE(emu->WaitForAcceptedConnections(2, kWait));
  emu->FaultAllReplies(ReplyFaults{.stallHalfway = true});
  ASSERT_TRUE(stalled.Send("*IDN?\n"));
  ASSERT_TRUE(emu->WaitForStall(kWait));
  // Destroying the emulator must close both the connection with a stalled reply and the idle one.
  emu.reset();
  EXPECT_EQ(stalled.ReadToEnd().end, End::Closed);
  EXPECT_EQ(idle.ReadToEnd().end, End::Closed);
}

}  // namespace

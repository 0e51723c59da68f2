// An instrument on a loopback TCP port, for tests and benchmarks of the driver's
// I/O. It listens on 127.0.0.1 only, serves every accepted connection on a
// thread of its own (so a new connection works while or after another one is
// open or closed), reads program messages ending in "\n" whose commands are
// separated by ";", and answers them:
//
//  1. rules added by the test, newest first (exact text, regular expression or
//     predicate on the command text -> fixed reply or callback);
//  2. the IEEE-488.2 basics: *IDN? (settable), *RST, *CLS, *OPC, *OPC? ("1"),
//     *TST? (settable, "0" by default), *ESR?, *STB?, *TRG, *WAI and the
//     instrument's error registers DDR?, CMR?, EXR? (settable; "*ESR?;DDR?;CMR?;EXR?"
//     answers "4;0;2;0\n" style);
//  3. generic settings: "HEADER args" stores args under HEADER and "HEADER?"
//     answers them; "VBS 'name = value'" stores value under name and
//     "VBS? 'return=name'" answers it (the closing quote may be missing).
//     Names compare without regard to case.
//  Anything else is logged and answers nothing (an unknown query gets no reply).
//
// Register reads: *ESR?, DDR?, CMR? and EXR? clear the register they read, as
// the instrument does (SetClearRegistersOnRead(false) keeps them); *STB? does
// not clear. *CLS clears all five registers. *OPC sets ESR bit 0.
// *RST puts the settings back to the values the test gave with SetSetting.
//
// Every command is logged with its exact bytes after it has taken effect and
// before its reply is sent; tests wait on the log (WaitForCommand...), never on
// sleeps. Faults are injected per next reply or for all replies.
//
// Every member function is thread-safe. No member writes to stdout or stderr.
// The destructor stops every thread and closes every socket; a reply that is
// stalled or delayed is abandoned.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/emulator/Reply.h"

namespace zv::emu {

inline constexpr const char* kDefaultIdn = "ZORVEK,KELVANE-EMU,EMU00001,1.0.0";

// One command of a program message, as a rule's callback sees it.
struct Command {
  std::string text;                 // white space at both ends and the separator removed
  std::string raw;                  // the exact bytes received, separator or terminator included
  std::vector<std::string> groups;  // a pattern rule's matches: [0] the whole text, then the groups
  std::size_t connection = 0;       // 1 for the first accepted connection, 2 for the next, ...
};

struct LogEntry {
  std::string text;
  std::string raw;                 // concatenating the raws of one message gives the message's bytes
  std::size_t message = 0;         // number of the program message (0, 1, ...), across connections
  std::size_t connection = 0;
};

struct Registers {
  std::int32_t esr = 0;  // standard event status register
  std::int32_t stb = 0;  // status byte
  std::int32_t ddr = 0;  // device-dependent error register
  std::int32_t cmr = 0;  // command error register
  std::int32_t exr = 0;  // execution error register
  bool operator==(const Registers&) const = default;
};

// How a reply is sent. Fields combine: a delay, then the reply in pieces, with
// a stall or a close half-way. "Half-way" is after Size() / 2 bytes.
struct ReplyFaults {
  enum class Close { Never, BeforeReply, Halfway };

  std::size_t pieceSize = 0;                 // > 0: pieces of this many bytes, one send() each
  std::chrono::microseconds pieceGap{0};     // pause between two pieces
  std::chrono::milliseconds delay{0};        // pause before the first byte
  bool stallHalfway = false;                 // send half, hold the rest until ReleaseStall() or a close
  Close close = Close::Never;                // BeforeReply: close instead of replying
};

class Emulator {
 public:
  using Clock = std::chrono::steady_clock;
  using Timeout = std::chrono::milliseconds;
  using RuleId = std::uint64_t;
  using Handler = std::function<Reply(const Command&)>;
  using Matcher = std::function<bool(const std::string& text)>;

  struct Options {
    std::uint16_t port = 0;  // 0: any free port, see Port()
    std::string idn = kDefaultIdn;
  };

  // Binds 127.0.0.1:port and starts listening; throws std::system_error when it cannot.
  Emulator();
  explicit Emulator(Options options);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  std::uint16_t Port() const;

  // ---- identity and registers
  void SetIdn(std::string idn);
  std::string Idn() const;
  void SetSelfTestResult(std::string reply);  // the reply to *TST?
  void SetRegisters(const Registers& registers);
  Registers GetRegisters() const;
  void SetClearRegistersOnRead(bool clear);

  // ---- settings
  // Sets the value now and as the value *RST restores.
  void SetSetting(std::string_view name, std::string value);
  std::optional<std::string> GetSetting(std::string_view name) const;
  void ClearSettings();

  // ---- rules: the newest matching rule answers; a handler runs on the
  // connection's thread with no lock held (it may call this object).
  // Pattern rules must match the whole command text (std::regex_match); for
  // very long commands (block writes) prefer a Matcher, as std::regex recurses
  // per character.
  RuleId AddRule(std::string exactText, Reply reply);
  RuleId AddRule(std::string exactText, Handler handler);
  RuleId AddRule(std::regex pattern, Reply reply);
  RuleId AddRule(std::regex pattern, Handler handler);
  RuleId AddRule(Matcher matcher, Handler handler);
  void RemoveRule(RuleId id);
  void ClearRules();

  // ---- faults
  void FaultNextReply(const ReplyFaults& faults);  // the next reply sent on any connection
  void FaultAllReplies(const ReplyFaults& faults);  // every reply until ClearFaults()
  void ClearFaults();
  // Lets every stalled reply go on; answers how many were stalled.
  std::size_t ReleaseStall();
  // Waits until at least one reply is stalled.
  bool WaitForStall(Timeout timeout) const;
  // Closes every open connection now (a reply being sent is cut off).
  void DropConnections();
  // Closes the listening socket: new connections are refused. Accepted ones
  // stay; one still waiting in the backlog is reset (WaitForAcceptedConnections first).
  void StopListening();
  // Listens again on the same port; false when the port cannot be bound.
  bool StartListening();
  bool IsListening() const;

  // ---- connections
  std::size_t AcceptedConnections() const;  // since construction
  std::size_t OpenConnections() const;
  bool WaitForAcceptedConnections(std::size_t count, Timeout timeout) const;
  bool WaitForOpenConnections(std::size_t count, Timeout timeout) const;  // exactly count open

  // ---- command log: one entry per command (an empty message or an empty
  // command between two ";" gives an entry with empty text). Entries keep every
  // byte received, block data included: clear the log between large transfers.
  std::vector<LogEntry> Log() const;
  void ClearLog();
  // The first entry at position `from` or later of the log whose text equals `text`
  // (or that satisfies `predicate`), waiting for it up to `timeout`.
  std::optional<LogEntry> WaitForCommand(std::string_view text, Timeout timeout, std::size_t from = 0) const;
  std::optional<LogEntry> WaitForCommand(const std::function<bool(const LogEntry&)>& predicate, Timeout timeout,
                                         std::size_t from = 0) const;
  // Waits until the log holds at least `count` entries.
  bool WaitForCommandCount(std::size_t count, Timeout timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::emu

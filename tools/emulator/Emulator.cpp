/*
 * A loopback TCP server that answers text commands for tests, with replies from registered rules
 * or from built-in handling of star commands, register queries and named settings. One accept
 * thread takes connections and gives each its own thread. That thread feeds received bytes to a
 * MessageFramer, evaluates each command of a message, logs it and sends the joined replies, with
 * optional faults such as delays, small pieces, a stall at the halfway point or an early close.
 * All shared state sits under one mutex, and every change is signalled on one condition variable
 * that the public Wait methods sleep on. Shutdown sets the stop flag and joins the accept thread
 * before it wakes and joins the connection threads.
 */
#include "tools/emulator/Emulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "tools/emulator/MessageFramer.h"

namespace zv::emu {

namespace {

// Size of outBuffer: each read from the reply stream takes at most this many bytes before they are
// sent.
constexpr std::size_t kSendChunk = 256 * 1024;
// Size of inBuffer, so each recv takes at most this many bytes.
constexpr std::size_t kReceiveChunk = 256 * 1024;

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Removes white space at both ends, e.g. "  A? \n" gives "A?".
std::string Trim(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Casting to unsigned char keeps toupper defined for bytes above 127.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// substr clamps, so a string shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The command without its separator or terminator and without surrounding white space.
std::string CommandText(std::string_view raw) {
  // Only one trailing character is removed: "A;" and "A\n" both become "A".
  if (!raw.empty() && (raw.back() == '\n' || raw.back() == ';')) raw.remove_suffix(1);
  return Trim(raw);
}

// Removes one leading and one trailing single quote (either may be missing).
std::string Unquote(std::string_view s) {
  // E.g. "  'x = 1' " gives "x = 1".
  std::string t = Trim(s);
  if (!t.empty() && t.front() == '\'') t.erase(0, 1);
  if (!t.empty() && t.back() == '\'') t.pop_back();
  return Trim(t);
}

// Reads errno at the call, so call it right after the failing system call.
[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// A file descriptor that wakes a poll() from another thread.
class WakeFd {
 public:
  // The eventfd counter adds up every Wake, so one readable event and one Drain cover any number
  // of wake-ups; non-blocking keeps Drain from hanging when none is pending.
  WakeFd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) ThrowErrno("eventfd");
  }
  ~WakeFd() { ::close(fd_); }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  int fd() const { return fd_; }
  void Wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
  }
  // One read returns the whole counter and resets it to zero.
  void Drain() const {
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &value, sizeof value);
  }

 private:
  int fd_;
};

// A listening socket on 127.0.0.1:port; `port` receives the bound port.
int OpenListener(std::uint16_t& port) {
  // Non-blocking, so accept4 in Accept returns at once if a connection vanished between poll and
  // accept.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) ThrowErrno("socket");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below writes the chosen port back.
  addr.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "bind/listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "getsockname");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// All state behind Emulator: the fields under mu are shared by the caller, accept and connection
// threads, while stop, port, listenFd and the wake-up belong to the accept machinery.
struct Emulator::Impl {
  // A rule of one of three kinds; a rule with a handler calls it, otherwise its fixed reply is
  // returned. The id is set by AddRule.
  struct Rule {
    enum class Kind { Exact, Pattern, Predicate };
    RuleId id = 0;
    Kind kind = Kind::Exact;
    std::string text;
    std::regex pattern;
    Matcher matcher;
    // Held by shared_ptr so Evaluate can copy it under mu and call it after unlocking, even if
    // RemoveRule erases the rule meanwhile.
    std::shared_ptr<const Handler> handler;  // or a fixed reply:
    Reply reply;
  };

  // Ok means carry on, Closed means the peer left or the socket failed, Stopped means shutdown or
  // DropConnections.
  enum class Io { Ok, Closed, Stopped };

  // One accepted connection, served by its own thread.
  struct Connection {
    // The number is accepted + 1, so the first connection is 1; it goes into each Command and log
    // entry.
    Connection(Impl& owner, std::size_t number, int fd) : impl(owner), id(number), sock(fd) {}

    Impl& impl;
    const std::size_t id;
    const int sock;
    WakeFd wake;
    // Set by DropConnections and read by Stopping without the lock.
    std::atomic<bool> drop{false};
    // Set last by Run; the accept loop joins and frees only connections with done set.
    bool done = false;  // under impl.mu
    std::thread thread;
    MessageFramer framer;
    // Allocated up front; CloseSocket also reuses it to discard unread input.
    std::vector<std::uint8_t> inBuffer = std::vector<std::uint8_t>(kReceiveChunk);
    // Sized on the first reply that has bytes to send.
    std::vector<std::uint8_t> outBuffer;

    void Run();
    void Serve();
    bool HandleMessage(const MessageFramer::Message& message);
    bool Send(ReplyStream& stream, const ReplyFaults& faults);
    bool SendPieces(const std::uint8_t* data, std::size_t size, const ReplyFaults& faults, bool& anySent);
    bool SendAll(const std::uint8_t* data, std::size_t size);
    bool Stall();
    bool Stopping() const { return impl.stop.load() || drop.load(); }
    Io PollOnce(bool wantWrite, const timespec* timeout, bool* writable);
    Io WaitFor(std::optional<Clock::time_point> deadline, const std::function<bool()>& done);
    void CloseSocket();
  };

  // The listener opens before Start, so Port() is known when the constructor returns and a bind
  // failure throws out of Emulator's constructor.
  explicit Impl(Options options) : idn(std::move(options.idn)), port(options.port) {
    listenFd = OpenListener(port);
    listening = true;
  }
  // Normally Shutdown has already closed the listener and set it to -1.
  ~Impl() {
    if (listenFd >= 0) ::close(listenFd);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // ---- state shared by the threads, guarded by mu
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::string idn;
  // The answer to *TST?.
  std::string selfTest = "0";
  Registers registers;
  // When true, ReadRegister zeroes a register after reporting it.
  bool clearOnRead = true;
  // settings holds the current values and defaults the values that *RST restores; only SetSetting
  // writes defaults, while client writes change settings only.
  std::map<std::string, std::string> settings;  // upper-case names
  std::map<std::string, std::string> defaults;
  std::vector<Rule> rules;
  RuleId nextRuleId = 1;
  // The one-shot nextFaults takes precedence over allFaults; see TakeFaults.
  std::optional<ReplyFaults> nextFaults;
  std::optional<ReplyFaults> allFaults;
  // Count of connections waiting in Stall. Each remembers releaseGeneration on entry and leaves
  // once ReleaseStall changes it, so a release frees only those already stalled.
  std::size_t stalled = 0;
  std::uint64_t releaseGeneration = 0;
  // One entry per command, in the order they were evaluated across all connections.
  std::vector<LogEntry> log;
  // Next message number; all commands of one message share it.
  std::size_t messages = 0;
  std::size_t accepted = 0;
  std::size_t open = 0;
  // Handshake for Stop/StartListening: callers set listenWanted or pendingListenFd, and the accept
  // thread applies them and reports through listening.
  bool listenWanted = true;
  bool listening = false;
  int pendingListenFd = -1;
  std::list<std::unique_ptr<Connection>> connections;

  // Atomic so connection threads can test it without taking mu.
  std::atomic<bool> stop{false};
  std::uint16_t port;
  int listenFd = -1;  // owned by the accept thread once it runs
  WakeFd acceptWake;
  std::thread acceptThread;

  // Runs only after Impl is fully built, since the thread uses every member.
  void Start() { acceptThread = std::thread([this] { AcceptLoop(); }); }
  void Shutdown();
  void AcceptLoop();
  void Accept();

  // Ids start at 1 and grow, so a removed id is never reused.
  RuleId AddRule(Rule rule) {
    std::lock_guard lock(mu);
    rule.id = nextRuleId++;
    rules.push_back(std::move(rule));
    return rules.back().id;
  }

  Reply Evaluate(Command& command);
  Reply BuiltIn(const std::string& text);                       // mu held
  Reply Setting(const std::string& text, const std::string& up);  // mu held
  // E.g. esr 5 with clearOnRead gives "5" and leaves 0, so the next *ESR? gives "0".
  Reply ReadRegister(std::int32_t& reg) {                       // mu held
    const std::int32_t value = reg;
    if (clearOnRead) reg = 0;
    return Reply::Text(std::to_string(value));
  }
  // Called only for messages that have reply bytes, so commands without a reply leave a pending
  // one-shot fault in place.
  ReplyFaults TakeFaults() {
    std::lock_guard lock(mu);
    if (nextFaults) {
      const ReplyFaults f = *nextFaults;
      nextFaults.reset();
      return f;
    }
    return allFaults.value_or(ReplyFaults{});
  }

  template <class Pred>
  bool WaitUntil(Timeout timeout, Pred pred) const {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, timeout, pred);
  }
};

// ------------------------------------------------------------------ evaluation

Reply Emulator::Impl::Evaluate(Command& command) {
  // The handler is copied out so it runs without mu held and does not block other threads.
  std::shared_ptr<const Handler> handler;
  {
    std::unique_lock lock(mu);
    // Newest rule first: if two Exact rules for "A?" have ids 1 and 2, rule 2 answers.
    for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
      bool match = false;
      switch (it->kind) {
        case Rule::Kind::Exact:
          // Compared against the trimmed text, case-sensitive.
          match = command.text == it->text;
          break;
        case Rule::Kind::Pattern: {
          std::smatch m;
          // The whole text must match; groups[0] is the full text, then one entry per capture,
          // with "" for a group that did not take part.
          match = std::regex_match(command.text, m, it->pattern);
          if (match) {
            command.groups.clear();
            for (const auto& g : m) command.groups.push_back(g.str());
          }
          break;
        }
        case Rule::Kind::Predicate:
          match = it->matcher(command.text);
          break;
      }
      if (!match) continue;
      // A fixed reply is copied out while the lock is still held.
      if (!it->handler) return it->reply;
      handler = it->handler;
      break;
    }
    // With no matching rule, BuiltIn runs here, still under mu as it requires.
    if (!handler) return BuiltIn(command.text);
  }
  try {
    return (*handler)(command);
  } catch (...) {
    return Reply::None();  // a failing handler answers nothing; the client sees a time-out
  }
}

Reply Emulator::Impl::BuiltIn(const std::string& text) {
  // Compared upper-cased, so "*idn?" works too.
  const std::string up = Upper(text);
  if (up == "*IDN?") return Reply::Text(idn);
  if (up == "*RST") {
    // Restores the SetSetting values and drops any setting that only a client wrote.
    settings = defaults;
    return Reply::None();
  }
  if (up == "*CLS") {
    // Zeroes every register, including stb.
    registers = Registers{};
    return Reply::None();
  }
  if (up == "*OPC?") return Reply::Text("1");
  if (up == "*OPC") {
    // Sets bit 0 of esr.
    registers.esr |= 1;
    return Reply::None();
  }
  if (up == "*TST?") return Reply::Text(selfTest);
  if (up == "*ESR?") return ReadRegister(registers.esr);
  // Unlike the other register queries, the status byte is never cleared by reading.
  if (up == "*STB?") return Reply::Text(std::to_string(registers.stb));
  if (up == "DDR?") return ReadRegister(registers.ddr);
  if (up == "CMR?") return ReadRegister(registers.cmr);
  if (up == "EXR?") return ReadRegister(registers.exr);
  if (up == "*TRG" || up == "*WAI") return Reply::None();
  // The original text is passed on so that setting values keep their case.
  return Setting(text, up);
}

Reply Emulator::Impl::Setting(const std::string& text, const std::string& up) {
  // E.g. "VBS? 'return=app.x'" gives body "return=app.x", rest "=app.x" and the key "APP.X".
  if (StartsWith(up, "VBS?")) {
    // VBS? 'return=name'
    const std::string body = Unquote(std::string_view(text).substr(4));
    if (!StartsWith(Upper(body), "RETURN")) return Reply::None();
    // RETURN has six letters, so the rest starts after them in the unchanged body.
    const std::string rest = Trim(std::string_view(body).substr(6));
    if (rest.empty() || rest.front() != '=') return Reply::None();
    const auto it = settings.find(Upper(Trim(std::string_view(rest).substr(1))));
    return it == settings.end() ? Reply::None() : Reply::Text(it->second);
  }
  // A space or quote must follow VBS, so a header such as "VBSX 1" takes the generic path below.
  if (StartsWith(up, "VBS") && up.size() > 3 && (IsSpace(up[3]) || up[3] == '\'')) {
    // VBS 'name = value'
    const std::string body = Unquote(std::string_view(text).substr(3));
    const std::size_t eq = body.find('=');
    if (eq == std::string::npos) return Reply::None();
    const std::string name = Trim(std::string_view(body).substr(0, eq));
    std::string value = Trim(std::string_view(body).substr(eq + 1));
    // One pair of double quotes is stripped: "\"on\"" becomes on.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // An empty name stores nothing; a set never replies either way.
    if (!name.empty()) settings[Upper(name)] = std::move(value);
    return Reply::None();
  }
  // The generic form splits the header from its arguments at the first white space.
  const auto space = std::find_if(text.begin(), text.end(), IsSpace);
  if (space == text.end()) {
    // HEADER?
    if (text.size() < 2 || text.back() != '?') return Reply::None();
    // E.g. "tdiv?" looks up "TDIV".
    const auto it = settings.find(up.substr(0, up.size() - 1));
    return it == settings.end() ? Reply::None() : Reply::Text(it->second);
  }
  // HEADER args
  const std::string header = up.substr(0, static_cast<std::size_t>(space - text.begin()));
  std::string args = Trim(std::string_view(text).substr(header.size()));
  // A query with arguments, or a header with none, changes nothing.
  if (header.back() != '?' && !args.empty()) settings[header] = std::move(args);
  return Reply::None();
}

// ------------------------------------------------------------------ connection

void Emulator::Impl::Connection::Run() {
  // Exceptions stop here, so one broken connection never ends the process.
  try {
    Serve();
  } catch (...) {
    // A generator or allocation failure ends this connection only.
  }
  // The socket is closed before done is set, so the accept loop frees the Connection only after
  // its descriptor is gone.
  CloseSocket();
  {
    std::lock_guard lock(impl.mu);
    --impl.open;
    done = true;
  }
  impl.changed.notify_all();
  // Wakes the accept loop so it joins this thread soon.
  impl.acceptWake.Wake();
}

void Emulator::Impl::Connection::Serve() {
  for (;;) {
    // Handles every complete message already framed before waiting for more input.
    while (auto message = framer.Next()) {
      if (!HandleMessage(*message) || Stopping()) return;
    }
    // Waits with no time-out; PollOnce appends any new input to the framer.
    if (PollOnce(false, nullptr, nullptr) != Io::Ok) return;
  }
}

bool Emulator::Impl::Connection::HandleMessage(const MessageFramer::Message& message) {
  std::size_t number;
  {
    std::lock_guard lock(impl.mu);
    // Taken once, so every command of this message logs the same number.
    number = impl.messages++;
  }
  std::vector<Reply> replies;
  replies.reserve(message.size());
  for (const std::string& raw : message) {
    // Fields are the trimmed text, the raw text, empty groups (filled by a Pattern rule) and this
    // connection's number.
    Command command{CommandText(raw), raw, {}, id};
    replies.push_back(impl.Evaluate(command));
    {
      std::lock_guard lock(impl.mu);
      // Logged after evaluation, so a waiter sees a command only once its reply has been worked
      // out, though not yet sent.
      impl.log.push_back(LogEntry{std::move(command.text), raw, number, id});
    }
    impl.changed.notify_all();
  }
  // The replies of one message go out as one stream with one set of faults.
  ReplyStream stream(replies);
  // Nothing to send: no faults are taken and the connection stays open.
  if (stream.Empty()) return true;
  return Send(stream, impl.TakeFaults());
}

bool Emulator::Impl::Connection::Send(ReplyStream& stream, const ReplyFaults& faults) {
  // The delay is served before any byte; stop, drop or a peer close during it ends the connection.
  if (faults.delay.count() > 0 && WaitFor(Clock::now() + faults.delay, nullptr) != Io::Ok) return false;
  // Returning false makes Serve return and Run close the socket, so the client gets no reply at
  // all.
  if (faults.close == ReplyFaults::Close::BeforeReply) return false;

  const std::uint64_t total = stream.Size();
  // E.g. total 11 gives half 5: five bytes go out, then the stall or close. With total 1, half is
  // 0 and nothing is sent first.
  const std::uint64_t half = total / 2;
  bool holdAtHalf = faults.stallHalfway || faults.close == ReplyFaults::Close::Halfway;
  if (outBuffer.empty()) outBuffer.resize(kSendChunk);
  std::uint64_t sent = 0;
  bool anySent = false;
  while (sent < total) {
    // Capping reads at half makes exactly half the reply leave before the hold.
    const std::uint64_t limit = holdAtHalf ? half : total;
    if (sent == limit) {
      // A halfway close ends here; a stall waits for ReleaseStall and then sends the rest.
      if (faults.close == ReplyFaults::Close::Halfway || !Stall()) return false;
      holdAtHalf = false;
      continue;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(outBuffer.size(), limit - sent));
    const std::size_t n = stream.Read(std::span(outBuffer.data(), want));
    // Stops once the stream yields no more bytes.
    if (n == 0) break;
    if (!SendPieces(outBuffer.data(), n, faults, anySent)) return false;
    sent += n;
  }
  return true;
}

bool Emulator::Impl::Connection::SendPieces(const std::uint8_t* data, std::size_t size, const ReplyFaults& faults,
                                            bool& anySent) {
  // pieceSize 0 sends each chunk in one go.
  const std::size_t piece = faults.pieceSize > 0 ? faults.pieceSize : size;
  for (std::size_t at = 0; at < size; at += piece) {
    // anySent carries across chunks, so the gap falls between every two pieces of the reply but
    // never before the first. E.g. 10 bytes with pieces of 4 go out as 4, 4 and 2 with two gaps.
    if (anySent && faults.pieceGap.count() > 0 && WaitFor(Clock::now() + faults.pieceGap, nullptr) != Io::Ok) {
      return false;
    }
    if (!SendAll(data + at, std::min(piece, size - at))) return false;
    anySent = true;
  }
  return true;
}

bool Emulator::Impl::Connection::SendAll(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE.
    const ssize_t n = ::send(sock, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Waits until writable; PollOnce keeps reading input meanwhile, so the peer cannot block on
    // its own sending.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      bool writable = false;
      while (!writable) {
        if (PollOnce(true, nullptr, &writable) != Io::Ok) return false;
      }
      continue;
    }
    // A zero return or any other error counts as a failed send.
    return false;
  }
  return true;
}

bool Emulator::Impl::Connection::Stall() {
  std::uint64_t generation;
  {
    std::lock_guard lock(impl.mu);
    generation = impl.releaseGeneration;
    // Counted under mu before the notify, so WaitForStall sees it.
    ++impl.stalled;
  }
  impl.changed.notify_all();
  // No deadline: the thread sleeps in ppoll until ReleaseStall's wake-up makes the predicate see a
  // new generation, or stop, drop or close ends the wait.
  const Io result = WaitFor(std::nullopt, [&] {
    std::lock_guard lock(impl.mu);
    return impl.releaseGeneration != generation;
  });
  {
    std::lock_guard lock(impl.mu);
    // Undone on every path, including stop and close.
    --impl.stalled;
  }
  impl.changed.notify_all();
  return result == Io::Ok;
}

// Waits for the socket (input, and output when asked) or a wake-up, whichever
// comes first. Input is read into the framer as it arrives, so the peer can
// never block on a full buffer and a close is seen at once.
Emulator::Impl::Io Emulator::Impl::Connection::PollOnce(bool wantWrite, const timespec* timeout, bool* writable) {
  // Slot 0 is the socket and slot 1 the wake-up; a null timeout waits indefinitely.
  pollfd fds[2] = {{sock, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}, {wake.fd(), POLLIN, 0}};
  const int r = ::ppoll(fds, 2, timeout, nullptr);
  // An interrupted wait counts as Ok, and callers loop around it.
  if (r < 0) return errno == EINTR ? Io::Ok : Io::Closed;
  // Drained before the stop test, so a pending wake-up does not make the next poll return at once.
  if (fds[1].revents & POLLIN) wake.Drain();
  if (Stopping()) return Io::Stopped;
  const short ev = fds[0].revents;
  if (ev & (POLLERR | POLLNVAL)) return Io::Closed;
  // POLLHUP is included so recv returns 0 and a hang-up is reported as Closed.
  if (ev & (POLLIN | POLLHUP)) {
    const ssize_t n = ::recv(sock, inBuffer.data(), inBuffer.size(), MSG_DONTWAIT);
    if (n == 0) return Io::Closed;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Io::Closed;
    if (n > 0) framer.Append(std::string_view(reinterpret_cast<const char*>(inBuffer.data()), static_cast<std::size_t>(n)));
  }
  // Callers that ask for write readiness loop until this becomes true.
  if (writable) *writable = (ev & POLLOUT) != 0;
  return Io::Ok;
}

Emulator::Impl::Io Emulator::Impl::Connection::WaitFor(std::optional<Clock::time_point> deadline,
                                                      const std::function<bool()>& done) {
  for (;;) {
    if (Stopping()) return Io::Stopped;
    // done is checked before every poll, so a wake-up leads to a fresh check.
    if (done && done()) return Io::Ok;
    timespec ts{};
    const timespec* timeout = nullptr;
    if (deadline) {
      const auto left = *deadline - Clock::now();
      // A passed deadline counts as success, which ends the delay or gap.
      if (left <= Clock::duration::zero()) return Io::Ok;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      // E.g. 1.5 s left gives tv_sec 1 and tv_nsec 500000000.
      ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      timeout = &ts;
    }
    const Io r = PollOnce(false, timeout, nullptr);
    if (r != Io::Ok) return r;
  }
}

void Emulator::Impl::Connection::CloseSocket() {
  // Send our FIN first and drop unread input, so the peer gets every byte sent
  // so far followed by an orderly end rather than a reset.
  ::shutdown(sock, SHUT_WR);
  // At most 64 reads, so a peer that keeps sending cannot hold the thread here.
  for (int i = 0; i < 64; ++i) {
    if (::recv(sock, inBuffer.data(), inBuffer.size(), MSG_DONTWAIT) <= 0) break;
  }
  ::close(sock);
}

// ------------------------------------------------------------------ accept loop

void Emulator::Impl::AcceptLoop() {
  for (;;) {
    // Finished connections are moved out under mu and joined after the lock is released.
    std::list<std::unique_ptr<Connection>> finished;
    {
      std::lock_guard lock(mu);
      // A listener from StartListening is adopted, or closed if one is still open; either way
      // listening becomes true, which the notify below reports.
      if (pendingListenFd >= 0) {
        if (listenFd >= 0) {
          ::close(pendingListenFd);
        } else {
          listenFd = pendingListenFd;
        }
        pendingListenFd = -1;
        listening = true;
      }
      // The listener closes on StopListening or on stop; listening turns false for StopListening's
      // wait.
      if ((!listenWanted || stop.load()) && listenFd >= 0) {
        ::close(listenFd);
        listenFd = -1;
        listening = false;
      }
      for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->done) {
          finished.push_back(std::move(*it));
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Reports listener and connection changes to all waiters.
    changed.notify_all();
    for (auto& c : finished) c->thread.join();
    // Stop is checked after the cleanup; connections still running are joined by Shutdown.
    if (stop.load()) return;

    pollfd fds[2] = {{listenFd, POLLIN, 0}, {acceptWake.fd(), POLLIN, 0}};
    // No time-out: only a connection or acceptWake ends the wait.
    const int r = ::poll(fds, 2, -1);  // a negative fd is ignored by poll
    // A failed poll, such as an interrupted one, is retried.
    if (r < 0) continue;
    if (fds[1].revents & POLLIN) acceptWake.Drain();
    if (listenFd >= 0 && (fds[0].revents & POLLIN)) Accept();
  }
}

void Emulator::Impl::Accept() {
  // A failed accept is skipped and the loop polls again.
  const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  {
    std::lock_guard lock(mu);
    // Without a wake-up descriptor or a thread this one connection is refused.
    try {
      // The Connection does not own fd, so each failure path below closes it itself.
      connections.push_back(std::make_unique<Connection>(*this, accepted + 1, fd));
    } catch (...) {
      ::close(fd);
      return;
    }
    Connection& c = *connections.back();
    try {
      // The thread holds a reference to the Connection; its unique_ptr stays in the list until the
      // accept loop or Shutdown joins the thread.
      c.thread = std::thread([&c] { c.Run(); });
    } catch (...) {
      connections.pop_back();
      ::close(fd);
      return;
    }
    // Counters grow only once the thread runs, so a refused connection is never counted.
    ++accepted;
    ++open;
  }
  changed.notify_all();
}

void Emulator::Impl::Shutdown() {
  // Set first, so every loop sees it as soon as it wakes.
  stop.store(true);
  acceptWake.Wake();
  // Joining the accept thread first means no connection can be added while the list is taken.
  if (acceptThread.joinable()) acceptThread.join();
  std::list<std::unique_ptr<Connection>> all;
  {
    std::lock_guard lock(mu);
    // Swapped under mu but joined outside it, since each connection thread takes mu at its end.
    all.swap(connections);
    if (pendingListenFd >= 0) ::close(pendingListenFd);
    pendingListenFd = -1;
  }
  // All are woken before any join, so they stop together.
  for (auto& c : all) c->wake.Wake();
  for (auto& c : all) c->thread.join();
  // Closed here only if still open.
  if (listenFd >= 0) ::close(listenFd);
  listenFd = -1;
}

// ------------------------------------------------------------------ public API

Emulator::Emulator() : Emulator(Options{}) {}

// The accept thread starts only after Impl is built and listening.
Emulator::Emulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) { impl_->Start(); }

// Every thread is joined before impl_ is destroyed.
Emulator::~Emulator() { impl_->Shutdown(); }

// Read without the lock, since only the Impl constructor writes port.
std::uint16_t Emulator::Port() const { return impl_->port; }

void Emulator::SetIdn(std::string idn) {
  std::lock_guard lock(impl_->mu);
  impl_->idn = std::move(idn);
}

std::string Emulator::Idn() const {
  std::lock_guard lock(impl_->mu);
  return impl_->idn;
}

void Emulator::SetSelfTestResult(std::string reply) {
  std::lock_guard lock(impl_->mu);
  impl_->selfTest = std::move(reply);
}

void Emulator::SetRegisters(const Registers& registers) {
  std::lock_guard lock(impl_->mu);
  impl_->registers = registers;
}

Registers Emulator::GetRegisters() const {
  std::lock_guard lock(impl_->mu);
  return impl_->registers;
}

void Emulator::SetClearRegistersOnRead(bool clear) {
  std::lock_guard lock(impl_->mu);
  impl_->clearOnRead = clear;
}

// Writing defaults as well makes *RST return to this value.
void Emulator::SetSetting(std::string_view name, std::string value) {
  std::lock_guard lock(impl_->mu);
  const std::string key = Upper(name);
  impl_->defaults[key] = value;
  impl_->settings[key] = std::move(value);
}

std::optional<std::string> Emulator::GetSetting(std::string_view name) const {
  std::lock_guard lock(impl_->mu);
  const auto it = impl_->settings.find(Upper(name));
  if (it == impl_->settings.end()) return std::nullopt;
  return it->second;
}

// Defaults go too, so a later *RST leaves no settings at all.
void Emulator::ClearSettings() {
  std::lock_guard lock(impl_->mu);
  impl_->settings.clear();
  impl_->defaults.clear();
}

// Every AddRule overload builds a Rule for Impl::AddRule; later rules take precedence over earlier
// ones.
Emulator::RuleId Emulator::AddRule(std::string exactText, Reply reply) {
  Impl::Rule rule;
  rule.kind = Impl::Rule::Kind::Exact;
  rule.text = std::move(exactText);
  rule.reply = std::move(reply);
  return impl_->AddRule(std::move(rule));
}

Emulator::RuleId Emulator::AddRule(std::string exactText, Handler handler) {
  Impl::Rule rule;
  rule.kind = Impl::Rule::Kind::Exact;
  rule.text = std::move(exactText);
  rule.handler = std::make_shared<const Handler>(std::move(handler));
  return impl_->AddRule(std::move(rule));
}

Emulator::RuleId Emulator::AddRule(std::regex pattern, Reply reply) {
  Impl::Rule rule;
  rule.kind = Impl::Rule::Kind::Pattern;
  rule.pattern = std::move(pattern);
  rule.reply = std::move(reply);
  return impl_->AddRule(std::move(rule));
}

Emulator::RuleId Emulator::AddRule(std::regex pattern, Handler handler) {
  Impl::Rule rule;
  rule.kind = Impl::Rule::Kind::Pattern;
  rule.pattern = std::move(pattern);
  rule.handler = std::make_shared<const Handler>(std::move(handler));
  return impl_->AddRule(std::move(rule));
}

// Predicate rules always carry a handler, never a fixed reply.
Emulator::RuleId Emulator::AddRule(Matcher matcher, Handler handler) {
  Impl::Rule rule;
  rule.kind = Impl::Rule::Kind::Predicate;
  rule.matcher = std::move(matcher);
  rule.handler = std::make_shared<const Handler>(std::move(handler));
  return impl_->AddRule(std::move(rule));
}

// An unknown id does nothing; a handler already running keeps its own shared_ptr.
void Emulator::RemoveRule(RuleId id) {
  std::lock_guard lock(impl_->mu);
  std::erase_if(impl_->rules, [id](const Impl::Rule& r) { return r.id == id; });
}

void Emulator::ClearRules() {
  std::lock_guard lock(impl_->mu);
  impl_->rules.clear();
}

// Replaces any one-shot fault still pending.
void Emulator::FaultNextReply(const ReplyFaults& faults) {
  std::lock_guard lock(impl_->mu);
  impl_->nextFaults = faults;
}

void Emulator::FaultAllReplies(const ReplyFaults& faults) {
  std::lock_guard lock(impl_->mu);
  impl_->allFaults = faults;
}

void Emulator::ClearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->nextFaults.reset();
  impl_->allFaults.reset();
}

// Returns how many were stalled at the call. The new generation releases all of them, and the
// wake-up is needed because each sleeps in ppoll.
std::size_t Emulator::ReleaseStall() {
  std::lock_guard lock(impl_->mu);
  const std::size_t released = impl_->stalled;
  ++impl_->releaseGeneration;
  for (const auto& c : impl_->connections) {
    if (!c->done) c->wake.Wake();
  }
  return released;
}

// True once at least one connection is stalled.
bool Emulator::WaitForStall(Timeout timeout) const {
  return impl_->WaitUntil(timeout, [this] { return impl_->stalled > 0; });
}

// Each live connection sees drop through Stopping, ends and closes its socket.
void Emulator::DropConnections() {
  std::lock_guard lock(impl_->mu);
  for (const auto& c : impl_->connections) {
    if (c->done) continue;
    c->drop.store(true);
    c->wake.Wake();
  }
}

// Blocks until the accept thread has closed the listener; open connections carry on.
void Emulator::StopListening() {
  std::unique_lock lock(impl_->mu);
  impl_->listenWanted = false;
  impl_->acceptWake.Wake();
  impl_->changed.wait(lock, [this] { return !impl_->listening || impl_->stop.load(); });
}

// Opens the socket in the caller's thread so a bind failure returns false, then hands it to the
// accept thread through pendingListenFd.
bool Emulator::StartListening() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->listening) return true;
    if (impl_->stop.load()) return false;
  }
  // The same port is reused, so clients reconnect where they were.
  std::uint16_t port = impl_->port;
  int fd;
  try {
    fd = OpenListener(port);
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock lock(impl_->mu);
  if (impl_->pendingListenFd >= 0) {
    ::close(fd);  // another caller's socket is on its way
  } else {
    impl_->pendingListenFd = fd;
  }
  impl_->listenWanted = true;
  impl_->acceptWake.Wake();
  // Waits for the accept thread to adopt a listener; after stop, returns false.
  impl_->changed.wait(lock, [this] { return impl_->listening || impl_->stop.load(); });
  return impl_->listening;
}

bool Emulator::IsListening() const {
  std::lock_guard lock(impl_->mu);
  return impl_->listening;
}

std::size_t Emulator::AcceptedConnections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

std::size_t Emulator::OpenConnections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->open;
}

bool Emulator::WaitForAcceptedConnections(std::size_t count, Timeout timeout) const {
  return impl_->WaitUntil(timeout, [&] { return impl_->accepted >= count; });
}

bool Emulator::WaitForOpenConnections(std::size_t count, Timeout timeout) const {
  // Tests equality, so a count of 0 waits for every connection to close.
  return impl_->WaitUntil(timeout, [&] { return impl_->open == count; });
}

std::vector<LogEntry> Emulator::Log() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

void Emulator::ClearLog() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

// Matches the trimmed command text exactly, case-sensitive.
std::optional<LogEntry> Emulator::WaitForCommand(std::string_view text, Timeout timeout, std::size_t from) const {
  return WaitForCommand([text](const LogEntry& e) { return e.text == text; }, timeout, from);
}

std::optional<LogEntry> Emulator::WaitForCommand(const std::function<bool(const LogEntry&)>& predicate,
                                                 Timeout timeout, std::size_t from) const {
  std::optional<LogEntry> found;
  // Each wake-up resumes the scan where the last one stopped and returns the first match at or
  // after from.
  std::size_t next = from;  // entries before `next` have been looked at
  impl_->WaitUntil(timeout, [&] {
    const auto& log = impl_->log;
    // E.g. from 5 with the log cleared to 2 entries sets next to 2.
    if (next > log.size()) next = std::min(from, log.size());  // the log was cleared meanwhile
    for (; next < log.size(); ++next) {
      if (predicate(log[next])) {
        found = log[next];
        return true;
      }
    }
    return false;
  });
  return found;
}

bool Emulator::WaitForCommandCount(std::size_t count, Timeout timeout) const {
  // Counts all entries since the last ClearLog, across every connection.
  return impl_->WaitUntil(timeout, [&] { return impl_->log.size() >= count; });
}

}  // namespace zv::emu

// Byte transport of the VISA library: one deadline per operation on the steady
// clock, a byte-stream interface the message layer reads and writes through,
// and its TCP implementation.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zv::visa {

// The end of one operation's time budget. Infinite, or a point on the steady
// clock; a zero budget means "do not wait at all".
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  static Deadline Infinite() noexcept { return Deadline{}; }
  static Deadline After(std::chrono::milliseconds budget) noexcept { return Deadline{Clock::now() + budget}; }
  // VI_TMO_INFINITE (0xFFFFFFFF) waits without limit, VI_TMO_IMMEDIATE (0)
  // never waits, any other value is that many milliseconds from now.
  static Deadline FromVisaTimeout(std::uint32_t ms) noexcept;

  bool IsInfinite() const noexcept { return !end_; }
  bool Expired() const noexcept { return end_ && Clock::now() >= *end_; }
  // Milliseconds for poll(): -1 when infinite, 0 when past, else the time left
  // rounded up so that a wait never ends just before the deadline.
  int PollTimeoutMs() const noexcept;
  std::optional<Clock::time_point> End() const noexcept { return end_; }

 private:
  Deadline() = default;
  explicit Deadline(Clock::time_point end) : end_(end) {}
  std::optional<Clock::time_point> end_;
};

// Outcome of a transport operation. Time-out, a peer that closed the
// connection and any other failure are kept apart.
enum class IoResult { Ok, Timeout, Closed, Error };

// A connected byte stream. Receive waits (until the deadline) for at least one
// byte and returns what is there, up to `capacity`; Send sends every byte or
// reports how many left before the failure.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual IoResult Receive(std::uint8_t* dst, std::size_t capacity, const Deadline& deadline,
                           std::size_t& received) = 0;
  virtual IoResult Send(const std::uint8_t* src, std::size_t count, const Deadline& deadline,
                        std::size_t& sent) = 0;
  // Wakes every waiting operation and makes later ones fail; used when the
  // session is closed by another thread.
  virtual void Shutdown() noexcept = 0;
};

// Why a connection could not be made.
enum class ConnectResult { Ok, NotFound, SystemError };

// A TCP connection. The socket is non-blocking; every wait is a poll() bounded
// by the operation's deadline, EINTR is retried, and writes use MSG_NOSIGNAL
// so a closed peer never raises SIGPIPE.
class TcpTransport final : public Stream {
 public:
  ~TcpTransport() override;
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  // Resolves `host` (a name, an IPv4 literal or an IPv6 literal without
  // brackets) and connects to the first address that accepts within the
  // deadline. The connect's own result is checked (SO_ERROR), and Nagle's
  // algorithm is switched off.
  static ConnectResult Connect(const std::string& host, std::uint16_t port, const Deadline& deadline,
                               std::unique_ptr<TcpTransport>& out);

  IoResult Receive(std::uint8_t* dst, std::size_t capacity, const Deadline& deadline,
                   std::size_t& received) override;
  IoResult Send(const std::uint8_t* src, std::size_t count, const Deadline& deadline, std::size_t& sent) override;
  void Shutdown() noexcept override;

  // Numeric form of the peer's address ("127.0.0.1", "::1").
  const std::string& PeerAddress() const noexcept { return peer_; }
  bool SetNoDelay(bool on) noexcept;
  bool SetKeepAlive(bool on) noexcept;

 private:
  TcpTransport(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}
  int fd_;
  std::string peer_;
};

}  // namespace zv::visa

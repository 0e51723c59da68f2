/*
 * Implements deadlines and a non-blocking TCP stream on POSIX sockets. Every wait goes through
 * WaitFor, which polls with the time the Deadline has left and retries after interrupts and early
 * wakeups. Receive and Send first try the socket without waiting and poll only after EAGAIN.
 * Connect resolves the host, tries each address in turn with ConnectOne under a single deadline,
 * and wraps the first connected socket in a TcpTransport that owns the descriptor. Socket errors
 * are sorted into connection loss, time-out and other failures, which the message layer maps to
 * VISA statuses.
 */
#include "platform/visa/Transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zv::visa {

Deadline Deadline::FromVisaTimeout(std::uint32_t ms) noexcept {
  // Only the all-ones value is infinite; 0 gives a deadline that has already passed.
  if (ms == 0xFFFFFFFFu) return Infinite();
  return After(std::chrono::milliseconds(ms));
}

int Deadline::PollTimeoutMs() const noexcept {
  if (!end_) return -1;
  const auto left = *end_ - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounding up means 1.2 ms left gives 2, so poll does not wake before the deadline and spin.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // Clamps budgets too long for poll's int argument.
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

namespace {

// Waits until `fd` is ready for `events` or the deadline passes. Returns the
// revents (never 0 unless timed out), 0 on time-out, -1 on a poll failure.
int WaitFor(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, deadline.PollTimeoutMs());
    if (n > 0) return p.revents;
    if (n == 0) {
      if (deadline.Expired()) return 0;
      continue;  // woke a little early; wait for the rest
    }
    // EINTR restarts the poll with the time left recomputed; any other poll error returns -1.
    if (errno != EINTR) return -1;
  }
}

// These errno values mean the peer or the path is gone; callers report them as Closed rather than
// Error.
bool IsConnectionLoss(int err) {
  return err == EPIPE || err == ECONNRESET || err == ECONNABORTED || err == ENOTCONN || err == ETIMEDOUT ||
         err == EHOSTUNREACH || err == ENETUNREACH || err == ENETDOWN || err == ESHUTDOWN;
}

std::string NumericAddress(const sockaddr* sa, socklen_t len) {
  char host[NI_MAXHOST] = "";
  // NI_NUMERICHOST avoids a reverse lookup; on failure the peer address is left empty.
  if (::getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return host;
}

// Connects one socket to one address. Returns the connected socket or -1 with
// errno set.
int ConnectOne(const addrinfo* ai, const Deadline& deadline) {
  // The socket is non-blocking from the start, so connect returns at once and the wait is bounded
  // by poll.
  const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EINPROGRESS) {
    // close may change errno, so the connect error is saved and restored.
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (rc != 0) {
    const int ready = WaitFor(fd, POLLOUT, deadline);
    if (ready <= 0) {
      ::close(fd);
      // A poll time-out becomes ETIMEDOUT and a poll failure becomes EIO, neither of which the
      // caller treats as resource exhaustion.
      errno = ready == 0 ? ETIMEDOUT : EIO;
      return -1;
    }
    // poll only says the attempt finished; SO_ERROR says whether it worked.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      ::close(fd);
      errno = err;
      return -1;
    }
  }
  return fd;
}

}  // namespace

ConnectResult TcpTransport::Connect(const std::string& host, std::uint16_t port, const Deadline& deadline,
                                    std::unique_ptr<TcpTransport>& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // The port is passed as digits, so no service lookup is made.
  hints.ai_flags = AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  addrinfo* list = nullptr;
  const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  // Resolution failures other than memory or system errors, such as an unknown name, count as
  // NotFound.
  if (gai != 0) return gai == EAI_MEMORY || gai == EAI_SYSTEM ? ConnectResult::SystemError : ConnectResult::NotFound;

  // Stays NotFound if every address refuses or times out.
  ConnectResult result = ConnectResult::NotFound;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    const int fd = ConnectOne(ai, deadline);
    if (fd >= 0) {
      out.reset(new TcpTransport(fd, NumericAddress(ai->ai_addr, ai->ai_addrlen)));
      out->SetNoDelay(true);
      result = ConnectResult::Ok;
      break;
    }
    // Running out of descriptors or memory would fail for every address, so the loop stops.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      result = ConnectResult::SystemError;
      break;
    }
    // The one deadline covers all attempts together; the remaining addresses are skipped once it
    // passes.
    if (deadline.Expired()) break;
  }
  ::freeaddrinfo(list);
  return result;
}

// The transport owns the descriptor from Connect on and closes it here.
TcpTransport::~TcpTransport() { ::close(fd_); }

// Unlike close, shutdown keeps the descriptor valid while it makes pending polls and later calls
// on it return.
void TcpTransport::Shutdown() noexcept { ::shutdown(fd_, SHUT_RDWR); }

bool TcpTransport::SetNoDelay(bool on) noexcept {
  const int v = on ? 1 : 0;
  return ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0;
}

bool TcpTransport::SetKeepAlive(bool on) noexcept {
  const int v = on ? 1 : 0;
  return ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v) == 0;
}

IoResult TcpTransport::Receive(std::uint8_t* dst, std::size_t capacity, const Deadline& deadline,
                               std::size_t& received) {
  received = 0;
  for (;;) {
    // Tries without waiting first, so data that is already buffered comes back with no poll.
    const ssize_t n = ::recv(fd_, dst, capacity, MSG_DONTWAIT);
    if (n > 0) {
      received = static_cast<std::size_t>(n);
      return IoResult::Ok;
    }
    // recv returning 0 means the peer closed its side.
    if (n == 0) return IoResult::Closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return IsConnectionLoss(errno) ? IoResult::Closed : IoResult::Error;
    const int ready = WaitFor(fd_, POLLIN, deadline);
    if (ready == 0) return IoResult::Timeout;
    // POLLNVAL means the descriptor is not open; POLLERR and POLLHUP loop back so that recv
    // reports the actual error or the end of the stream.
    if (ready < 0 || (ready & POLLNVAL)) return IoResult::Error;
    // Readable, or an error/hang-up that the next recv reports.
  }
}

IoResult TcpTransport::Send(const std::uint8_t* src, std::size_t count, const Deadline& deadline,
                            std::size_t& sent) {
  sent = 0;
  while (sent < count) {
    // Each send runs without blocking; a partial send advances `sent` and the loop sends the rest.
    const ssize_t n = ::send(fd_, src + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return IsConnectionLoss(errno) ? IoResult::Closed : IoResult::Error;
    }
    const int ready = WaitFor(fd_, POLLOUT, deadline);
    // On a time-out, `sent` still holds how many bytes went out.
    if (ready == 0) return IoResult::Timeout;
    if (ready < 0 || (ready & POLLNVAL)) return IoResult::Error;
  }
  return IoResult::Ok;
}

}  // namespace zv::visa

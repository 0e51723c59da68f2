// A small scripted instrument for the VISA tests: a TCP listener on
// 127.0.0.1 (port 0) that, on the first connection it accepts, runs a script
// of steps in its own thread: expect these bytes, send these bytes (split into
// k-byte pieces, one send() each), hold until released, close. Every wait has
// a generous limit so that a broken library fails the test instead of hanging.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zvtest {

constexpr int kPeerWaitMs = 10000;

class LoopbackPeer {
 public:
  using Step = std::function<bool(LoopbackPeer&, int fd)>;

  LoopbackPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 128);  // connections need not be accepted to open
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }

  ~LoopbackPeer() {
    Release();
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  std::string Resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }

  // Runs the steps on the next accepted connection; the connection is closed
  // after the last step.
  void Serve(std::vector<Step> steps) {
    thread_ = std::thread([this, steps = std::move(steps)] {
      const int fd = Accept();
      if (fd < 0) {
        Fail("no connection arrived");
      } else {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (const Step& step : steps) {
          if (!step(*this, fd)) break;
        }
        ::close(fd);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      changed_.notify_all();
    });
  }

  // Waits until the script has run to its end; false when it did not within
  // the limit.
  bool WaitDone() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs), [&] { return done_; });
  }

  // Lets a Hold() step go on.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  std::vector<std::string> Failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }

  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.push_back(what);
  }

  // ------------------------------------------------------------ steps

  static Step Expect(std::string bytes) {
    return [bytes = std::move(bytes)](LoopbackPeer& peer, int fd) {
      std::string got;
      while (got.size() < bytes.size()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPeerWaitMs) <= 0) break;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, bytes.size() - got.size()), 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      if (got != bytes) {
        peer.Fail("expected \"" + bytes + "\", got \"" + got + "\"");
        return false;
      }
      return true;
    };
  }

  // Sends `bytes` in pieces of `piece` bytes (all at once when 0).
  static Step Send(std::string bytes, std::size_t piece = 0) {
    return [bytes = std::move(bytes), piece](LoopbackPeer& peer, int fd) {
      const std::size_t step = piece == 0 ? bytes.size() : piece;
      for (std::size_t at = 0; at < bytes.size(); at += step) {
        if (!SendAll(fd, bytes.data() + at, std::min(step, bytes.size() - at))) {
          peer.Fail("send failed");
          return false;
        }
      }
      return true;
    };
  }

  // Waits until the test calls Release() (or the limit passes).
  static Step Hold() {
    return [](LoopbackPeer& peer, int) {
      std::unique_lock<std::mutex> lock(peer.mutex_);
      peer.changed_.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs), [&] { return peer.released_; });
      return true;
    };
  }

  // Ends the script; the connection is closed.
  static Step Close() {
    return [](LoopbackPeer&, int) { return false; };
  }

  static bool SendAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }

 private:
  int Accept() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kPeerWaitMs) <= 0 || !(p.revents & POLLIN)) return -1;
    return ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool released_ = false;
  std::vector<std::string> failures_;
};

}  // namespace zvtest

// What the socket benchmarks share: a server on a loopback port that runs on
// threads of the benchmark program and answers commands of one line each,
// and the plain socket calls that the driver's transfers are measured against.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace zv::bench {

// Sends all `n` bytes; false when the connection failed first.
inline bool SendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Receives exactly `n` bytes; false when the connection failed first.
inline bool RecvAll(int fd, char* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t k = ::recv(fd, p + got, n - got, 0);
    if (k <= 0) return false;
    got += static_cast<std::size_t>(k);
  }
  return true;
}

inline void SetNoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Serves each connection on its own thread for the life of the program: the
// derived server answers each command line (without its line feed) in
// Answer, whose false ends the connection. The derived constructor calls
// Start once it is ready to answer. Servers are made once and never deleted.
class LoopbackServer {
 public:
  virtual ~LoopbackServer() = default;
  std::uint16_t Port() const { return port_; }
  std::string Resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }

 protected:
  virtual bool Answer(int fd, const std::string& line) = 0;

  void Start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    std::thread([this] {
      for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::thread([this, fd] { Serve(fd); }).detach();
      }
    }).detach();
  }

 private:
  void Serve(int fd) {
    SetNoDelay(fd);
    std::string line;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      if (!Answer(fd, line)) break;
      line.clear();
    }
    ::close(fd);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
};

// A plain socket connected to a loopback port, with TCP_NODELAY; -1 when the
// connection failed.
inline int ConnectRaw(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  SetNoDelay(fd);
  return fd;
}

}  // namespace zv::bench

// Throughput and latency of the VISA library's socket sessions against the
// plain socket calls, on loopback, in one run:
// - a raw recv() loop against viRead() of 1, 20 and 200 MiB (the target is at
//   least 90 % of the raw loop), read by count with the terminator off, and
//   with the terminator on over data that ends in it;
// - a small query round trip, raw send()/recv() against viWrite()/viRead().
// The server is a thread of this program: "SEND n\n" answers n data bytes,
// "SENDT n\n" n data bytes and a line feed, "PING\n" answers "PONG\n".
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/visa/visa.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kMaxTransfer = 200 * kMiB;

bool SendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Serves each connection on its own thread for the life of the program.
class BenchServer {
 public:
  static BenchServer& Instance() {
    static BenchServer* server = new BenchServer;
    return *server;
  }
  std::uint16_t port() const { return port_; }
  std::string Resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }

 private:
  BenchServer() : pattern_(kMiB) {
    for (std::size_t i = 0; i < pattern_.size(); ++i) {
      const char c = static_cast<char>((i * 2654435761u) >> 13);
      pattern_[i] = c == '\n' ? 'n' : c;  // no line feed inside the data
    }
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

  void Serve(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string line;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      bool ok = true;
      if (line == "PING") {
        ok = SendAll(fd, "PONG\n", 5);
      } else if (line.rfind("SEND", 0) == 0) {
        const bool terminated = line.rfind("SENDT ", 0) == 0;
        std::size_t left = std::strtoull(line.c_str() + (terminated ? 6 : 5), nullptr, 10);
        while (ok && left > 0) {
          const std::size_t n = std::min(left, pattern_.size());
          ok = SendAll(fd, pattern_.data(), n);
          left -= n;
        }
        if (ok && terminated) ok = SendAll(fd, "\n", 1);
      }
      if (!ok) break;
      line.clear();
    }
    ::close(fd);
  }

  std::vector<char> pattern_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

// One destination buffer for every transfer, touched once so that page faults
// are not measured.
std::vector<char>& Destination() {
  static std::vector<char> buffer(kMaxTransfer + 16, 1);
  return buffer;
}

int ConnectRaw() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(BenchServer::Instance().port());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

struct VisaConnection {
  ViSession rm = VI_NULL;
  ViSession vi = VI_NULL;
  VisaConnection() {
    viOpenDefaultRM(&rm);
    if (viOpen(rm, BenchServer::Instance().Resource().c_str(), VI_NO_LOCK, 2000, &vi) != VI_SUCCESS) vi = VI_NULL;
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20000);
  }
  ~VisaConnection() { viClose(rm); }
  bool Write(const std::string& text) {
    ViUInt32 sent = 0;
    return viWrite(vi, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &sent) ==
               VI_SUCCESS &&
           sent == text.size();
  }
};

void RawRecvLoop(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  char* dst = Destination().data();
  const int fd = ConnectRaw();
  if (fd < 0) return state.SkipWithError("connect failed");
  const std::string request = "SEND " + std::to_string(size) + "\n";
  for (auto _ : state) {
    if (!SendAll(fd, request.data(), request.size())) return state.SkipWithError("send failed");
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::recv(fd, dst + got, size - got, 0);
      if (n <= 0) return state.SkipWithError("recv failed");
      got += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(dst);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

// viRead of the whole transfer in one call: by count with the terminator off
// (range 1 == 0), or with the terminator on over data that ends in it.
void VisaRead(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const bool terminated = state.range(1) != 0;
  ViByte* dst = reinterpret_cast<ViByte*>(Destination().data());
  VisaConnection c;
  if (c.vi == VI_NULL) return state.SkipWithError("viOpen failed");
  viSetAttribute(c.vi, VI_ATTR_TERMCHAR_EN, terminated ? VI_TRUE : VI_FALSE);
  const std::string request = (terminated ? "SENDT " : "SEND ") + std::to_string(size) + "\n";
  const std::size_t expected = size + (terminated ? 1 : 0);
  const ViStatus expectedStatus = terminated ? VI_SUCCESS_TERM_CHAR : VI_SUCCESS_MAX_CNT;
  for (auto _ : state) {
    if (!c.Write(request)) return state.SkipWithError("viWrite failed");
    ViUInt32 got = 0;
    const ViStatus status = viRead(c.vi, dst, static_cast<ViUInt32>(expected + (terminated ? 16 : 0)), &got);
    if (status != expectedStatus || got != expected) return state.SkipWithError("viRead failed");
    benchmark::DoNotOptimize(dst);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(expected));
}

void RawPingPong(benchmark::State& state) {
  const int fd = ConnectRaw();
  if (fd < 0) return state.SkipWithError("connect failed");
  char reply[16];
  for (auto _ : state) {
    if (!SendAll(fd, "PING\n", 5)) return state.SkipWithError("send failed");
    std::size_t got = 0;
    while (got == 0 || reply[got - 1] != '\n') {
      const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
      if (n <= 0) return state.SkipWithError("recv failed");
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
}

void VisaQueryRoundTrip(benchmark::State& state) {
  VisaConnection c;
  if (c.vi == VI_NULL) return state.SkipWithError("viOpen failed");
  viSetAttribute(c.vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
  ViByte reply[4096];
  for (auto _ : state) {
    if (!c.Write("PING\n")) return state.SkipWithError("viWrite failed");
    ViUInt32 got = 0;
    if (viRead(c.vi, reply, sizeof reply, &got) != VI_SUCCESS_TERM_CHAR || got != 5) {
      return state.SkipWithError("viRead failed");
    }
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(RawRecvLoop)->Arg(1 * kMiB)->Arg(20 * kMiB)->Arg(200 * kMiB)->Apply(Sizes);
BENCHMARK(VisaRead)
    ->ArgNames({"bytes", "termchar"})
    ->Args({1 * kMiB, 0})
    ->Args({20 * kMiB, 0})
    ->Args({200 * kMiB, 0})
    ->Args({1 * kMiB, 1})
    ->Args({20 * kMiB, 1})
    ->Args({200 * kMiB, 1})
    ->Apply(Sizes);
BENCHMARK(RawPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(VisaQueryRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

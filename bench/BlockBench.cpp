// Waveform-sized binary-block reads through the instrument session against
// the plain socket calls, on loopback, in one run:
// - a raw recv() loop taking the whole reply (header, 16-bit samples,
//   terminator) into a ready buffer;
// - ReadBinaryBlock of the same reply into a caller's array, with and without
//   byte swapping, after the query went out with WriteString (target: within
//   1.2 times the raw loop);
// - the same into a new SAFEARRAY, the driver's waveform path.
// Each for 1 M and 10 M samples. The server is a thread of this program:
// "WAV n\n" answers a definite-length block of n samples and a line feed.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/ErrorReporter.h"
#include "io/ZorvekScopeIoProvider.h"
#include "platform/OleAuto.h"

namespace {

constexpr std::int64_t kMega = 1'000'000;
constexpr std::int64_t kMostSamples = 10 * kMega;
constexpr LONG kTimeoutMs = 20000;

bool SendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

std::string BlockHeader(std::int64_t bytes) {
  const std::string digits = std::to_string(bytes);
  return "#" + std::to_string(digits.size()) + digits;
}

// Serves each connection on its own thread for the life of the program.
class BlockServer {
 public:
  static BlockServer& Instance() {
    static BlockServer* server = new BlockServer;
    return *server;
  }
  std::string Resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }
  std::uint16_t Port() const { return port_; }

 private:
  BlockServer() : samples_(static_cast<std::size_t>(kMostSamples) * 2) {
    for (std::size_t i = 0; i < samples_.size(); ++i) samples_[i] = static_cast<char>((i * 2654435761u) >> 13);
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
      if (line.rfind("WAV ", 0) == 0) {
        const std::int64_t n = std::min<std::int64_t>(std::strtoll(line.c_str() + 4, nullptr, 10), kMostSamples);
        const std::string header = BlockHeader(n * 2);
        if (!SendAll(fd, header.data(), header.size()) ||
            !SendAll(fd, samples_.data(), static_cast<std::size_t>(n) * 2) || !SendAll(fd, "\n", 1))
          break;
      }
      line.clear();
    }
    ::close(fd);
  }

  std::vector<char> samples_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

// One destination for every transfer into a caller's array, touched once so
// that page faults are not measured.
std::vector<SHORT>& Destination() {
  static std::vector<SHORT> buffer(static_cast<std::size_t>(kMostSamples) + 16, 1);
  return buffer;
}

int ConnectRaw() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(BlockServer::Instance().Port());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

class NoPoll : public IInstrErrorPoller {
 public:
  HRESULT PollInstrumentStatus() override { return S_OK; }
};

class NoEnums : public IEnumFormatter {
 public:
  HRESULT FormatEnum(const CString&, LONG, CString&) override { return E_NOTIMPL; }
  HRESULT ParseEnum(const CString&, const CString&, LONG*) override { return E_NOTIMPL; }
  LONG GetMaxEnumLength(const CString&) override { return 0; }
};

// No COM call is in progress here.
class NoCallContext : public ICallContextProvider {
 public:
  const CMethodInfo* GetCurrentCallContext() override { AtlThrow(E_FAIL); }
};

// An open session to the server, with the byte order of the case.
struct SessionConnection {
  NoPoll poller;
  NoEnums enums;
  NoCallContext context;
  CZorvekScopeErrorReporter reporter{CLSID{}, context};
  CZorvekScopeIoProvider session;
  bool open = false;

  explicit SessionConnection(bool bigEndian) {
    open = session.Open(BlockServer::Instance().Resource().c_str(), &poller, &reporter, &enums) == S_OK &&
           session.SetTimeout(kTimeoutMs) == S_OK;
    session.SetBigEndian(bigEndian);
  }
  ~SessionConnection() { session.Close(); }
};

void RawRecvLoop(benchmark::State& state) {
  const std::int64_t samples = state.range(0);
  const std::size_t total = BlockHeader(samples * 2).size() + static_cast<std::size_t>(samples) * 2 + 1;
  char* dst = reinterpret_cast<char*>(Destination().data());
  const int fd = ConnectRaw();
  if (fd < 0) return state.SkipWithError("connect failed");
  const std::string request = "WAV " + std::to_string(samples) + "\n";
  for (auto _ : state) {
    if (!SendAll(fd, request.data(), request.size())) return state.SkipWithError("send failed");
    std::size_t got = 0;
    while (got < total) {
      const ssize_t n = ::recv(fd, dst + got, total - got, 0);
      if (n <= 0) return state.SkipWithError("recv failed");
      got += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(dst);
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
}

// ReadBinaryBlock into the caller's array; range 1: byte swapping.
void ReadBlockIntoArray(benchmark::State& state) {
  const std::int64_t samples = state.range(0);
  SessionConnection c(state.range(1) != 0);
  if (!c.open) return state.SkipWithError("session did not open");
  SHORT* dst = Destination().data();
  const CString request(("WAV " + std::to_string(samples)).c_str());
  for (auto _ : state) {
    if (c.session.WriteString(request, true, -2) != S_OK) return state.SkipWithError("write failed");
    LONG read = 0;
    if (c.session.ReadBinaryBlock(dst, static_cast<LONG>(samples), &read, false, true, -2) != S_OK || read != samples)
      return state.SkipWithError("block read failed");
    benchmark::DoNotOptimize(dst);
  }
  state.SetBytesProcessed(state.iterations() * samples * 2);
}

// ReadBinaryBlock into a new SAFEARRAY; range 1: byte swapping.
void ReadBlockIntoSafeArray(benchmark::State& state) {
  const std::int64_t samples = state.range(0);
  SessionConnection c(state.range(1) != 0);
  if (!c.open) return state.SkipWithError("session did not open");
  const CString request(("WAV " + std::to_string(samples)).c_str());
  for (auto _ : state) {
    if (c.session.WriteString(request, true, -2) != S_OK) return state.SkipWithError("write failed");
    SAFEARRAY* psa = nullptr;
    if (c.session.ReadBinaryBlock(&psa, ListElementShort, true, true, -2) != S_OK)
      return state.SkipWithError("block read failed");
    benchmark::DoNotOptimize(psa);
    SafeArrayDestroy(psa);
  }
  state.SetBytesProcessed(state.iterations() * samples * 2);
}

void Options(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }

BENCHMARK(RawRecvLoop)->ArgName("samples")->Arg(1 * kMega)->Arg(10 * kMega)->Apply(Options);
BENCHMARK(ReadBlockIntoArray)
    ->ArgNames({"samples", "swap"})
    ->ArgsProduct({{1 * kMega, 10 * kMega}, {0, 1}})
    ->Apply(Options);
BENCHMARK(ReadBlockIntoSafeArray)
    ->ArgNames({"samples", "swap"})
    ->ArgsProduct({{1 * kMega, 10 * kMega}, {0, 1}})
    ->Apply(Options);

}  // namespace

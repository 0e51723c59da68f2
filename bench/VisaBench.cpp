// Throughput and latency of the VISA library's socket sessions against the
// plain socket calls, on loopback, in one run:
// - a raw recv() loop against viRead() of 1, 20 and 200 MiB (the target is at
//   least 90 % of the raw loop), read by count with the terminator off, and
//   with the terminator on over data that ends in it;
// - a small query round trip, raw send()/recv() against viWrite()/viRead().
// The server is a thread of this program: "SEND n\n" answers n data bytes,
// "SENDT n\n" n data bytes and a line feed, "PING\n" answers "PONG\n".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/LoopbackServer.h"
#include "platform/visa/visa.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kMaxTransfer = 200 * kMiB;

using zv::bench::SendAll;

// The server of this program, answering the commands at the top of the file.
class BenchServer : public zv::bench::LoopbackServer {
 public:
  static BenchServer& Instance() {
    static BenchServer* server = new BenchServer;
    return *server;
  }

 private:
  BenchServer() : pattern_(kMiB) {
    for (std::size_t i = 0; i < pattern_.size(); ++i) {
      const char c = static_cast<char>((i * 2654435761u) >> 13);
      pattern_[i] = c == '\n' ? 'n' : c;  // no line feed inside the data
    }
    Start();
  }

  bool Answer(int fd, const std::string& line) override {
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
    return ok;
  }

  std::vector<char> pattern_;
};

// One destination buffer for every transfer, touched once so that page faults
// are not measured.
std::vector<char>& Destination() {
  static std::vector<char> buffer(kMaxTransfer + 16, 1);
  return buffer;
}

int ConnectRaw() { return zv::bench::ConnectRaw(BenchServer::Instance().Port()); }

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
    if (!zv::bench::RecvAll(fd, dst, size)) return state.SkipWithError("recv failed");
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
